// The exposition handler of a registry: what the metrics path answers.
//
// Every call is one collection: it gathers the registry (its collectors see
// the request's scrape timeout in their sink's context) and renders the text
// format, with the Content-Type of the format, into the bodies the request
// asks for: uncompressed, gzip-compressed, or both, each made once. When the
// gather reports an error the answer is 500 with the error's text, as plain
// text in `identity`, and none of the series.
//
// A handler may be called from several threads at once; each call gathers on
// its own. Between calls it keeps a few gather and compression buffers for
// reuse, except those of a gather of more than 50,000 series: memory of that
// size is not held while no scrape runs. Each body is allocated once, at the
// size of the last one of its kind, and holds no more than a little slack.
#ifndef PKG_METRICS_EXPOSITION_H
#define PKG_METRICS_EXPOSITION_H

#include <string>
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

// Replaces the contents of `out` with `in` in the gzip format.
zarvo::Error GzipCompress(std::string_view in, std::string& out);

// Compresses text given piece by piece into `out` (cleared; its buffer is
// reused) in the gzip format. `out` holds the whole gzip stream once
// finish() succeeded; after a failure it is empty.
class GzipWriter {
 public:
  explicit GzipWriter(std::string& out);
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // False once compression has failed.
  bool write(std::string_view text);
  zarvo::Error finish();

 private:
  bool deflateSome(std::string_view in, int flush);

  std::string& out_;
  void* stream_ = nullptr;  // the z_stream
  size_t used_ = 0;         // bytes of out_ written
  zarvo::Error err_;
};

}  // namespace metrics

#endif  // PKG_METRICS_EXPOSITION_H
