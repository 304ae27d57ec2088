// The exposition handler: the answer to one request of the metrics path.
//
// The HTTP server owns one HttpResponse per connection and hands it to the
// handler for every request, so a small body's buffer is reused from scrape
// to scrape; a large one is freed once written and the next scrape's body
// starts with room for as much. The handler may block for as long as a collection takes; the server
// calls it off its network threads, possibly from several threads at once.
#ifndef PKG_METRICS_HANDLER_H
#define PKG_METRICS_HANDLER_H

#include <functional>
#include <string>
#include <string_view>

namespace metrics {

struct HttpResponse {
  unsigned status = 200;
  std::string contentType;      // the Content-Type header; none when empty
  std::string contentEncoding;  // "gzip", or empty for an identity body
  std::string body;             // cleared and refilled by the handler
};

// Serves one request. `acceptEncoding` is the request's Accept-Encoding
// header, empty when it has none.
using MetricsHandler = std::function<void(std::string_view acceptEncoding, HttpResponse& response)>;

}  // namespace metrics

#endif  // PKG_METRICS_HANDLER_H
