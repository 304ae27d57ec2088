// The exposition handler of a registry: what the metrics path answers.
//
// Every call is one collection: it gathers the registry (its collectors see
// the request's scrape timeout in their sink's context) and renders the text
// format, with the Content-Type of the format, into the bodies the request
// asks for: uncompressed, gzip-compressed, or both, each made once. When the
// gather reports an error the answer is 500 with the error's text, as plain
// text in `identity`, and none of the series.
//
// The bodies are written straight into storage that the handler reuses:
// once the last response that uses an answer is done with it, its bodies'
// storage goes back to the handler, and the next collection writes its
// bodies there instead of allocating (and faulting in) storage afresh. A
// body still in use is never written again; a collection that finds no
// storage free allocates its own, with room for a little more than the last
// body of its kind. The gzip body is one gzip member: compressed from the
// uncompressed body when the collection makes one, else from the text
// rendered piece by piece, which is then never held whole.
//
// A handler may be called from several threads at once; each call gathers on
// its own. Between calls it keeps at most one set of gather and compression
// buffers, and one body's storage of each kind (with room for at most twice
// the last body of its kind); more concurrent calls make their own.
#ifndef PKG_METRICS_EXPOSITION_H
#define PKG_METRICS_EXPOSITION_H

#include <string_view>

#include "pkg/metrics/handler.h"
#include "pkg/metrics/registry.h"
#include "zarvo/base/xbierror.h"

namespace metrics {

// The handler of `registry`, which must outlive it.
MetricsHandler NewHandler(Registry& registry);

// Whether an Accept-Encoding header accepts gzip: a "gzip" (or "x-gzip")
// coding with a q-value above 0, or else a "*" with a q-value above 0. Coding
// names are compared without regard to case; an element with a malformed
// q-value is ignored.
bool AcceptsGzip(std::string_view acceptEncoding);

}  // namespace metrics

#endif  // PKG_METRICS_EXPOSITION_H
