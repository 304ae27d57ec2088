// The exporter's HTTP(S) endpoint: the metrics path and the landing page.
//
// startServer waits until the connection loop releases it, then listens and
// serves until the process ends. Everything network-side is asynchronous on a
// few threads of its own. Requests of the metrics path are answered by
// collections that run one after another on one scrape thread: every request
// that waits is answered by the next collection, all of them from its one
// answer (see collections.h), so that a collection that takes seconds (and
// waits on the collection lock) delays neither other requests, other
// connections nor TLS handshakes, and many scrapes cost one collection.
//
// Routes: the metrics path, compared exactly with the request's path (the
// query is ignored), goes to the metrics handler; then the health paths
// (healthPathOf) answer 200 or 503 with a line that says why; every other
// path and method answers with the landing page. A metrics path of "/"
// therefore takes the root, and every other path still answers with the
// landing page.
//
// Security (websecurity.h): TLS, client certificates, basic authentication
// and response headers come from the web configuration file (webConfigFile),
// else from certFile and keyFile, and are read again when their files change
// or on SIGHUP. With users, every path but the health paths
// (needsCredentials) needs the credentials of one of them, else it is
// answered 401 with a WWW-Authenticate challenge; the slow check of a
// password runs on a thread of its own, a success is remembered. The
// configured headers are set on every response.
//
// Guards beyond plain serving (each a field of ServerSettings):
//   - a client must deliver each complete request, header and body (the TLS
//     handshake included), within requestTimeout of connecting or of its
//     previous response, else the connection is closed;
//   - a request of the metrics path waits for its collection at most its
//     scrape timeout: X-Prometheus-Scrape-Timeout-Seconds when the scraper
//     sends it (at most 10 minutes), else scrapeTimeout; then it is answered
//     503. A request whose client leaves while it waits is not collected
//     for;
//   - a client must take each response within scrapeTimeout plus
//     writeMargin, else the connection is closed and the response's body
//     released;
//   - a request header above maxHeaderBytes answers 431, a body above
//     maxBodyBytes answers 413, a malformed request 400; each closes the
//     connection;
//   - at most maxConnections connections are open, and at most
//     maxConnectionsPerClient of one client; beyond that a new connection
//     takes the slot of the oldest connection that has not completed a
//     request (see slots.h), and is refused only when every slot has a
//     request in progress. The start and end of each period at the limit are
//     logged;
//   - a TLS connection makes its TLS state only once its first bytes arrive,
//     and at most maxHandshakes handshakes are in progress: beyond that the
//     oldest handshake is closed (see tlsstream.h for the memory of a
//     connection);
//   - at most maxPendingChecks password checks wait; a request beyond them
//     is answered 503.
//
// Out of memory or threads fails the request at hand (503, logged without
// allocating), never the process. Failures end the process through the
// fatal log level (status 1): a web configuration file that cannot be read
// or parsed, TLS material that does not load (a certificate or key that is
// unreadable, not a regular file, larger than 16 MiB, or not PEM), an
// invalid port, an address that cannot be listened on, and a listener that
// fails while serving.
#ifndef XB_PROMETHEUS_SERVER_H
#define XB_PROMETHEUS_SERVER_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "cmd/xb_prometheus/config.h"
#include "cmd/xb_prometheus/globals.h"
#include "pkg/metrics/handler.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

// The health paths: "/-/healthy" (the process serves) and "/-/ready"
// (connected to the queue manager, and the last collection succeeded).
enum class HealthPath { kNone, kHealthy, kReady };

// The one list of the health paths: which one the request target names
// (the query is ignored), kNone for every other path.
HealthPath healthPathOf(std::string_view target);

// The answer of a health path: 200 or 503, and one line that says why.
struct HealthAnswer {
  unsigned status = 200;
  std::string body;  // one line and its end
};

// The health of the exporter from the connection loop's state; `qmgr` is the
// queue manager's name as configured.
HealthAnswer answerHealth(HealthPath path, const LoopState& state, std::string_view qmgr);

struct ServerSettings {
  std::string listenHost;  // empty: every interface, IPv4 and IPv6
  std::string listenPort;  // empty or "0": a port that the system chooses
  std::string metricPath = "/metrics";
  std::string webConfigFile;  // wins over certFile and keyFile
  std::string certFile;       // HTTPS when either file is set (PEM)
  std::string keyFile;

  std::chrono::milliseconds requestTimeout = std::chrono::minutes(2);
  // Prometheus's own default scrape timeout.
  std::chrono::milliseconds scrapeTimeout = std::chrono::seconds(10);
  std::chrono::milliseconds writeMargin = std::chrono::seconds(5);
  std::size_t maxHeaderBytes = std::size_t{64} * 1024;
  std::size_t maxBodyBytes = std::size_t{64} * 1024;
  std::size_t maxConnections = 512;
  std::size_t maxConnectionsPerClient = 64;
  std::size_t maxHandshakes = 64;
  std::size_t maxPendingChecks = 64;
  int networkThreads = 2;
  // Answers the health paths; called on a network thread, so it must not
  // block. Null: healthy, and not ready.
  std::function<HealthAnswer(HealthPath)> health;
};

// The settings of the process's configuration, with the default guards.
ServerSettings serverSettingsOf(const xbExporterConfig& cfg);

// Waits on `signal`, then serves as described at the top of this file; never
// returns once it serves. Returns at once when `signal` is closed without a
// value. REQUIRES: `handler` is callable; it is called from several threads.
void startServer(const ServerSettings& settings, StartSignal& signal,
                 metrics::MetricsHandler handler);

// The pieces of the server that stand alone.

// The landing page whose link points at `metricPath`.
std::string landingPage(std::string_view metricPath);

// True when the request target `target` (origin form "/p?q" or absolute
// form "http://host/p?q") names the metrics path.
bool isMetricsTarget(std::string_view target, std::string_view metricPath);

// Whether basic authentication guards the request target `target`: every
// path but the health paths (healthPathOf), which supervisors and load
// balancers probe without credentials; the metrics path always, even when it
// was set to a health path's name. The one rule for every route.
bool needsCredentials(std::string_view target, std::string_view metricPath);

// The scrape timeout of a request whose X-Prometheus-Scrape-Timeout-Seconds
// header is `header` (empty when it has none): its seconds (a fraction
// allowed), rounded up to whole milliseconds and at most 10 minutes; `bound`
// when the header is missing or not a positive number.
std::chrono::milliseconds scrapeTimeoutOf(std::string_view header, std::chrono::milliseconds bound);

// Where to listen. `text` is the address as it is logged: the host, ":" and
// the port, as configured.
struct ListenAddress {
  std::string text;
  std::string host;   // without the brackets of an IPv6 literal; empty: every interface
  uint16_t port = 0;  // 0: the system chooses
};
// Checks the port (decimal, at most 65535; empty means 0). The host is
// resolved only when the listener opens.
zarvo::Error parseListenAddress(std::string_view host, std::string_view port, ListenAddress* out);

// `t` in the form of the HTTP Date header: "Sun, 06 Nov 1994 08:49:37 GMT".
std::string httpDate(std::time_t t);

}  // namespace xbprom

#endif  // XB_PROMETHEUS_SERVER_H
