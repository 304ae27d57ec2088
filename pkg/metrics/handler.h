// The exposition handler's side of a scrape: what the HTTP server asks of one
// collection and what it gets back.
//
// The server runs one collection for every group of requests of the metrics
// path that wait for it and hands all of them its one answer. An Exposition
// is immutable once made and shared by reference count: however many
// clients wait, a collection's body is held once, and it is released when
// the last response that uses it has been written or abandoned: its storage
// then goes back to the handler that made it, for a later collection.
//
// The handler may block for as long as a collection takes; the server calls
// it off its network threads.
#ifndef PKG_METRICS_HANDLER_H
#define PKG_METRICS_HANDLER_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace metrics {

// What one collection serves.
struct ScrapeRequest {
  // The shortest scrape timeout of the requests it serves: a scraper's
  // X-Prometheus-Scrape-Timeout-Seconds, else the server's configured bound.
  std::chrono::milliseconds timeout{0};
  bool identity = false;  // some request takes the body uncompressed
  bool gzip = false;      // some request accepts gzip
};

// One collection's answer. `gzip` is the compressed body, made when asked
// for and the answer is the metrics; empty otherwise. `identity` is the body
// uncompressed, made when asked for and whenever `gzip` is empty, so that
// every request has a body: a request that accepts gzip gets `gzip` when it
// is not empty, every other one `identity`.
struct Exposition {
  unsigned status = 200;
  std::string contentType;
  std::string identity;
  std::string gzip;
};
using ExpositionPtr = std::shared_ptr<const Exposition>;

// Makes the answer of one collection; never returns null.
using MetricsHandler = std::function<ExpositionPtr(const ScrapeRequest& request)>;

}  // namespace metrics

#endif  // PKG_METRICS_HANDLER_H
