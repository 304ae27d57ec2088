// The connections of the HTTP server: what they share (ServerCore) and how
// one starts. Each connection reads its requests, asks the routes
// (routes.h) what each gets, and writes the answer, under the deadlines of
// server.h: a complete request within requestTimeout of connecting or of the
// previous response, a collection within the request's scrape timeout (then
// 503), a response taken within writeTimeout(). While a request waits for its
// collection the connection watches its socket, so that a client that leaves
// is not collected for. A TLS connection makes its TLS state only once its
// first bytes arrive (tlsstream.h), under the bound of handshakes.
#ifndef XB_PROMETHEUS_HTTPCONNECTION_H
#define XB_PROMETHEUS_HTTPCONNECTION_H

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <cstdint>

#include "cmd/xb_prometheus/basicauth.h"
#include "cmd/xb_prometheus/collections.h"
#include "cmd/xb_prometheus/routes.h"
#include "cmd/xb_prometheus/server.h"
#include "cmd/xb_prometheus/slots.h"
#include "cmd/xb_prometheus/websecurity.h"
#include "pkg/metrics/handler.h"

namespace xbprom {

// What every connection shares. Lives as long as the server; its members
// may be used from any thread.
struct ServerCore {
  ServerSettings settings;
  Routes routes;
  EndpointSecurity& security;
  CollectionQueue collections;
  ConnectionSlots slots;
  CredentialChecks checks;

  ServerCore(const ServerSettings& s, EndpointSecurity& sec, metrics::MetricsHandler h);

  // How long a client may take to take a response.
  [[nodiscard]] std::chrono::milliseconds writeTimeout() const {
    return settings.scrapeTimeout + settings.writeMargin;
  }

  // Counts a handshake closed to make room for another, and says so at
  // most once a minute.
  void noteHandshakeEvicted();

 private:
  std::atomic<uint64_t> handshakesEvicted_{0};
  std::atomic<int64_t> lastHandshakeWarning_{-60};
};

// Starts serving the connection of `socket` from `peer`, plain or TLS, in
// the slot `slot` that `core.slots` admitted it to; the connection releases
// the slot when it ends. Every step of the connection runs on the executor
// of `socket` (a strand).
void startConnection(ServerCore& core, uint64_t slot, const boost::asio::ip::tcp::endpoint& peer,
                     boost::asio::ip::tcp::socket socket, bool tls);

}  // namespace xbprom

#endif  // XB_PROMETHEUS_HTTPCONNECTION_H
