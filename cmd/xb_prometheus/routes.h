// The server's policy: what each path answers, and which requests need
// credentials. Nothing here touches a socket: the connection
// (httpconnection.h) reads a request, asks these functions what it gets, and
// carries the answer.
//
// The routes are described at the top of server.h: the metrics path goes to
// a collection (collections.h), a health path to the health function, every
// other path and method to the landing page; a rejected request is answered
// with its status and reason as the body.
#ifndef XB_PROMETHEUS_ROUTES_H
#define XB_PROMETHEUS_ROUTES_H

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/status.hpp>
#include <boost/beast/http/string_body.hpp>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/xb_prometheus/server.h"
#include "cmd/xb_prometheus/websecurity.h"

namespace xbprom {

using HttpRequest = boost::beast::http::request<boost::beast::http::string_body>;

// Beast's views as the standard's, and back.
inline std::string_view stdView(boost::beast::string_view v) {
  return {v.data(), v.size()};
}
inline boost::beast::string_view beastView(std::string_view v) {
  return {v.data(), v.size()};
}

// A response whose body is ready. `body` lives in the Routes or in the
// storage that the caller passed, until the response is written.
struct PageAnswer {
  unsigned status = 200;
  std::string_view type;  // the Content-Type
  std::string_view body;
};

// What a request of the metrics path asks of its collection.
struct ScrapeOrder {
  bool gzip = false;                    // the client takes a gzip body
  std::chrono::milliseconds timeout{};  // how long it waits for its collection
};

// The routes of one server. Immutable once made: any thread may ask.
class Routes {
 public:
  explicit Routes(const ServerSettings& settings);

  // True when `req` names the metrics path.
  [[nodiscard]] bool isMetrics(const HttpRequest& req) const;

  // True when `req` must carry the credentials of one of `policy`'s users.
  [[nodiscard]] bool guards(const EndpointPolicy& policy, const HttpRequest& req) const;

  // The answer of an admitted request of any path but the metrics path: a
  // health path's answer (its body kept in `storage`), else the landing page.
  [[nodiscard]] PageAnswer page(const HttpRequest& req, std::string& storage) const;

  // The order of an admitted request of the metrics path.
  [[nodiscard]] ScrapeOrder scrape(const HttpRequest& req) const;

  // The answer of a rejected request: `status`, and its code and reason as
  // the body (kept in `storage`).
  [[nodiscard]] static PageAnswer rejection(boost::beast::http::status status,
                                            std::string& storage);

  // Sets the headers that the policy puts on every response of `status`:
  // the challenge of a 401, and the configured headers.
  static void addPolicyHeaders(boost::beast::http::fields& fields, unsigned status,
                               const EndpointPolicy& policy);

 private:
  std::string metricPath_;
  std::string landing_;
  std::function<HealthAnswer(HealthPath)> health_;
  std::chrono::milliseconds scrapeTimeout_;
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_ROUTES_H
