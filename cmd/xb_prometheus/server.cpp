// The server's composition: the security loaded, the listener opened, the
// connections accepted. What each piece does is in its own file: the routes
// and their answers (routes.h), the connections and their deadlines
// (httpconnection.h), the listener, the accept loop and the network threads
// (listener.h).
#include "cmd/xb_prometheus/server.h"

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <memory>

#include "cmd/xb_prometheus/httpconnection.h"
#include "cmd/xb_prometheus/listener.h"
#include "cmd/xb_prometheus/websecurity.h"
#include "pkg/config/log.h"
#include "zarvo/base/xbifmt.h"

namespace xbprom {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

[[noreturn]] void failServing(const zarvo::Error& err) {
  config::logFatal("Metrics Error: Failed to handle metrics request: %v", err);
}

}  // namespace

ServerSettings serverSettingsOf(const xbExporterConfig& cfg) {
  ServerSettings s;
  s.listenHost = cfg.httpListenHost;
  s.listenPort = cfg.httpListenPort;
  s.metricPath = cfg.httpMetricPath;
  s.webConfigFile = cfg.webConfigFile;
  s.certFile = cfg.httpsCertFile;
  s.keyFile = cfg.httpsKeyFile;
  s.health = [qmgr = cfg.cf.QMgrName](HealthPath p) {
    return answerHealth(p, processState(), qmgr);
  };
  if (cfg.scrapeTimeoutDuration > std::chrono::nanoseconds::zero()) {
    s.scrapeTimeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(cfg.scrapeTimeoutDuration);
  }
  return s;
}

void startServer(const ServerSettings& settings, StartSignal& signal,
                 metrics::MetricsHandler handler) {
  // Loaded before the wait, so that a configuration that does not load ends
  // the process at once. Never destroyed: SIGHUP may reload it while the
  // process ends.
  EndpointSecurity* security = nullptr;
  {
    std::unique_ptr<EndpointSecurity> loaded;
    if (zarvo::Error err = EndpointSecurity::Load(
            {settings.webConfigFile, settings.certFile, settings.keyFile}, &loaded);
        err.failed()) {
      config::logFatal("%v", err);
    }
    security = loaded.release();
  }
  setProcessSecurity(security);

  config::logDebug("HTTP server - waiting until XB connection ready");
  if (!signal.receive().has_value()) return;

  const bool https = security->tls();
  ListenAddress address;
  const zarvo::Error badPort =
      parseListenAddress(settings.listenHost, settings.listenPort, &address);
  if (https) {
    config::logInfo("Listening on https address %s", address.text);
  } else {
    config::logInfo("Listening on http address %s", address.text);
  }
  if (badPort.failed()) failServing(badPort);

  const int threads = std::max(settings.networkThreads, 1);
  asio::io_context ioc(threads);
  tcp::acceptor acceptor(ioc);
  if (zarvo::Error err = openListener(ioc, address, acceptor); err.failed()) failServing(err);
  if (address.port == 0) {
    error_code ec;
    config::logInfo("HTTP server - the system chose port %d", acceptor.local_endpoint(ec).port());
  }

  ServerCore core(settings, *security, std::move(handler));
  acceptConnections(ioc, acceptor, core, https, address.text, threads);
  failServing(zarvo::Error::Message(zarvo::Format("serve %s: the server stopped", address.text)));
}

}  // namespace xbprom
