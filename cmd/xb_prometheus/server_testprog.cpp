// Runs startServer with a test metrics handler, for the server's black-box
// tests and its benchmark. Logs at debug level on standard error.
//
//   xb_server_testprog [--host=H] [--port=P] [--path=P] [--cert=F] [--key=F]
//       [--web-config=F] [--handler=plain|gzip|block|throw|oom|registry] [--series=N]
//       [--entered=FILE] [--gate=FILE] [--block-ms=N]
//       [--release=now|stdin] [--request-timeout-ms=N] [--scrape-timeout-ms=N]
//       [--write-margin-ms=N] [--max-connections=N] [--max-per-client=N]
//       [--max-handshakes=N]
//
// SIGHUP is handled as the exporter handles it.
//
// The host defaults to 127.0.0.1 and the port to one the system chooses.
// --release=stdin sends on the start signal only when a line arrives on
// standard input (end of input closes the signal instead).
//
// Handlers: plain writes a small exposition text, whose xb_test_scrapes is
// the number of the collection; gzip also compresses it when a request
// accepts gzip; block waits until the --gate file exists or for --block-ms,
// then answers as gzip does; throw throws an exception instead of answering, oom throws
// std::bad_alloc; registry answers through the metrics module's own handler
// for a registry of --series series. Each handler appends a line to the
// --entered file when a collection begins: "enter" and the bodies that it
// makes ("identity", "gzip" or both).
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include "cmd/xb_prometheus/server.h"
#include "cmd/xb_prometheus/signals.h"
#include "pkg/config/log.h"
#include "pkg/metrics/exposition.h"
#include "pkg/metrics/gauge.h"
#include "pkg/metrics/gzip.h"
#include "pkg/metrics/registry.h"

namespace {

struct Options {
  std::map<std::string, std::string> values;
  [[nodiscard]] bool has(const std::string& k) const { return values.count(k) != 0; }
  [[nodiscard]] std::string get(const std::string& k, const std::string& def = "") const {
    auto it = values.find(k);
    return it == values.end() ? def : it->second;
  }
  [[nodiscard]] long number(const std::string& k, long def) const {
    return has(k) ? std::strtol(get(k).c_str(), nullptr, 10) : def;
  }
};

const char* const kKnown[] = {"host",
                              "port",
                              "path",
                              "cert",
                              "key",
                              "web-config",
                              "handler",
                              "series",
                              "entered",
                              "gate",
                              "block-ms",
                              "release",
                              "request-timeout-ms",
                              "scrape-timeout-ms",
                              "write-margin-ms",
                              "max-connections",
                              "max-per-client",
                              "max-handshakes"};

bool parse(int argc, char** argv, Options* o) {
  for (int i = 1; i < argc; i++) {
    std::string_view a = argv[i];
    if (a.substr(0, 2) != "--") return false;
    a.remove_prefix(2);
    const std::size_t eq = a.find('=');
    const std::string name(a.substr(0, eq));
    bool known = false;
    for (const char* k : kKnown) known = known || name == k;
    if (!known) return false;
    o->values[name] = eq == std::string_view::npos ? "" : std::string(a.substr(eq + 1));
  }
  return true;
}

std::atomic<long> scrapes{0};

void writeExposition(long series, std::string& out) {
  const long n = ++scrapes;
  out += "# HELP xb_test_up Whether the test collector answered.\n";
  out += "# TYPE xb_test_up gauge\n";
  out += "xb_test_up{platform=\"UNIX\",qmgr=\"QM1\"} 1\n";
  out += "# HELP xb_test_scrapes The scrapes served so far, this one included.\n";
  out += "# TYPE xb_test_scrapes gauge\n";
  out += "xb_test_scrapes{qmgr=\"QM1\"} " + std::to_string(n) + "\n";
  if (series > 0) {
    out += "# HELP xb_test_series One series per number.\n# TYPE xb_test_series gauge\n";
    for (long i = 0; i < series; i++) {
      out += "xb_test_series{n=\"" + std::to_string(i) + "\",qmgr=\"QM1\"} " + std::to_string(i) +
             "\n";
    }
  }
}

void appendLine(const std::string& path, std::string_view line) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd < 0) return;
  if (write(fd, line.data(), line.size()) < 0) std::perror("write");
  close(fd);
}

// Until `gate` exists (at most two minutes), or for `ms`.
void block(const std::string& gate, long ms) {
  using Clock = std::chrono::steady_clock;
  if (gate.empty()) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
    return;
  }
  const Clock::time_point end = Clock::now() + std::chrono::minutes(2);
  while (access(gate.c_str(), F_OK) != 0 && Clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The metrics module's handler for a registry of `series` series.
metrics::MetricsHandler registryHandler(long series) {
  static metrics::Registry registry;
  std::shared_ptr<metrics::GaugeVec> vec;
  if (metrics::NewGaugeVec("xb_test_series", "One series per number.", {"n", "qmgr"}, &vec)
          .failed() ||
      registry.registerCollector(vec).failed()) {
    std::fprintf(stderr, "cannot build the test registry\n");
    std::exit(2);
  }
  for (long i = 0; i < series; i++) {
    (void)vec->set({std::to_string(i), "QM1"}, static_cast<double>(i));
  }
  return metrics::NewHandler(registry);
}

metrics::MetricsHandler baseHandler(const Options& o) {
  const std::string kind = o.get("handler", "plain");
  const long series = o.number("series", 0);
  if (kind == "registry") return registryHandler(series);
  const std::string gate = o.get("gate");
  const long ms = o.number("block-ms", 0);
  return [=](const metrics::ScrapeRequest& request) {
    if (kind == "throw") throw std::runtime_error("the test collector failed");
    if (kind == "oom") throw std::bad_alloc();
    if (kind == "block") block(gate, ms);
    auto e = std::make_shared<metrics::Exposition>();
    e->contentType = "text/plain; version=0.0.4; charset=utf-8";
    writeExposition(series, e->identity);
    if ((kind == "gzip" || kind == "block") && request.gzip &&
        metrics::GzipCompress(e->identity, e->gzip).failed()) {
      e->status = 500;
      e->identity = "gzip failed\n";
    }
    return metrics::ExpositionPtr(std::move(e));
  };
}

// Every handler notes each collection in the --entered file when it begins.
metrics::MetricsHandler makeHandler(const Options& o) {
  metrics::MetricsHandler base = baseHandler(o);
  const std::string entered = o.get("entered");
  if (entered.empty()) return base;
  return [entered, base](const metrics::ScrapeRequest& request) {
    appendLine(entered, request.gzip ? (request.identity ? "enter identity gzip\n" : "enter gzip\n")
                                     : "enter identity\n");
    return base(request);
  };
}

xbprom::ServerSettings settingsOf(const Options& o) {
  xbprom::ServerSettings s;
  s.listenHost = o.get("host", "127.0.0.1");
  s.listenPort = o.get("port");
  s.metricPath = o.get("path", "/metrics");
  s.certFile = o.get("cert");
  s.keyFile = o.get("key");
  s.webConfigFile = o.get("web-config");
  auto ms = [&](const char* name, std::chrono::milliseconds def) {
    return std::chrono::milliseconds(o.number(name, def.count()));
  };
  s.requestTimeout = ms("request-timeout-ms", s.requestTimeout);
  s.scrapeTimeout = ms("scrape-timeout-ms", s.scrapeTimeout);
  s.writeMargin = ms("write-margin-ms", s.writeMargin);
  s.maxConnections =
      static_cast<std::size_t>(o.number("max-connections", static_cast<long>(s.maxConnections)));
  s.maxConnectionsPerClient = static_cast<std::size_t>(
      o.number("max-per-client", static_cast<long>(s.maxConnectionsPerClient)));
  s.maxHandshakes =
      static_cast<std::size_t>(o.number("max-handshakes", static_cast<long>(s.maxHandshakes)));
  return s;
}

}  // namespace

int main(int argc, char** argv) {
  xbprom::handleHangup(xbprom::onHangup);
  Options o;
  if (!parse(argc, argv, &o)) {
    std::fprintf(stderr, "usage: see the top of server_testprog.cpp\n");
    return 2;
  }
  config::setLevel(config::Level::kDebug);
  static xbprom::StartSignal signal;  // outlives the releasing thread
  const bool onInput = o.get("release", "now") == "stdin";
  std::thread([onInput] {
    std::string line;
    if (onInput && !std::getline(std::cin, line)) {
      signal.close();
      return;
    }
    signal.send(true);
  }).detach();
  xbprom::startServer(settingsOf(o), signal, makeHandler(o));
  return 0;
}
