// xb_prometheus_hostile_bench - the attacks of the hostile tests against the built exporter
// and a generated queue manager of 10,000 queues and 2,000 channel
// instances: for each attack a real scrape (a fresh connection, as
// Prometheus makes it) is timed alone and then while the attack lasts, in
// the same run, and the exporter's resident memory is sampled throughout.
// The figures are the ratios attacked / alone, and the peak resident memory
// of each attack over that of the exporter scraped and idle.
//
//   build/bench/cmd/xb_prometheus/xb_prometheus_hostile_bench [QUEUES [SCRAPES]]
//
// A Release build with -DXB_BENCHMARKS=ON. It measures; it asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"
#include "cmd/xb_prometheus/testing/benchconfig.h"
#include "simqmgr.h"

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

const std::string kExporter = XB_PROMETHEUS_BIN;
const std::string kGenerate = XB_GENERATE_SCRIPT;
constexpr std::chrono::seconds kScrapeTimeout{60};

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "xb_prometheus_hostile_bench: %s\n", what.c_str());
  std::exit(1);
}

// The exporter, plain or HTTPS, against the queue manager of this process's
// environment.
struct Exporter {
  Exporter(const TempDir& dir, bool tls) {
    std::string cert, key;
    if (tls) {
      if (std::string err = makeCertificate(dir.path()); !err.empty()) fail(err);
      ca = cert = dir.file("server.cert.pem");
      key = dir.file("server.key.pem");
    }
    const std::string config = dir.file(tls ? "tls.yaml" : "plain.yaml");
    std::ofstream(config) << xbprom::testing::benchConfigText(cert, key);
    if (std::string err = proc.start({"-f", config, "-log.level=info"}, kExporter); !err.empty()) {
      fail("exporter: " + err);
    }
    port = proc.port();
    if (port == 0) fail("the exporter did not listen:\n" + proc.log());
  }
  ServerProcess proc;
  int port = 0;
  std::string ca;
  double idleMB = 0;  // resident, scraped and idle
};

// Samples the resident memory of `pid` every 50 ms while it lives.
class MemoryWatch {
 public:
  explicit MemoryWatch(pid_t pid)
      : thread_([this, pid] {
          while (!stop_) {
            peak_ = std::max(peak_.load(), residentBytes(pid));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
          }
        }) {}
  ~MemoryWatch() {
    stop_ = true;
    thread_.join();
  }
  double peak() const { return peak_.load(); }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<double> peak_{0};
  std::thread thread_;
};

Latency scrapes(const Exporter& e, int n, const std::function<void()>& before = nullptr) {
  Latency l;
  for (int i = 0; i < n; i++) {
    if (before) before();
    std::string body;
    const double ms = prometheusScrape(e.port, e.ca, kScrapeTimeout, &body);
    if (ms < 0) fail("a real scrape failed: " + body.substr(0, 300));
    l.ms.push_back(ms);
  }
  std::sort(l.ms.begin(), l.ms.end());
  return l;
}

struct Row {
  std::string attack;
  Latency alone, attacked;
  double peakMB = 0;
  double idleMB = 0;
};

// Times the real scrape alone, then while `attack` holds (it mounts the
// attack and returns what to run before each real scrape, if anything).
Row measure(const std::string& name, Exporter& e, int n,
            const std::function<std::function<void()>()>& attack) {
  Row r;
  r.attack = name;
  r.alone = scrapes(e, n);
  MemoryWatch watch(e.proc.pid());
  const std::function<void()> before = attack();
  r.attacked = scrapes(e, n, before);
  r.peakMB = watch.peak() / 1e6;
  r.idleMB = e.idleMB;
  std::fprintf(stderr, "xb_prometheus_hostile_bench: %s done\n", name.c_str());
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int queues = argc > 1 ? std::atoi(argv[1]) : 10000;
  const int n = argc > 2 ? std::atoi(argv[2]) : 5;
  if (queues <= 0 || n <= 0) fail("usage: xb_prometheus_hostile_bench [QUEUES [SCRAPES]]");
  std::string scenario;
  if (runCommand({kGenerate, std::to_string(queues), "2000"}, "", &scenario,
                 std::chrono::minutes(2)) != 0) {
    fail(kGenerate + " failed: " + scenario);
  }
  xbmtest::SimulatedQMgr qm;
  xbmtest::SimulatedQMgr::Options o;
  o.name = "QMBIG";
  o.scenario = scenario;
  if (std::string err = qm.Start(o); !err.empty()) fail("queue manager: " + err);
  qm.UseForLocalConnections();

  TempDir dir;
  Exporter plain(dir, false);
  Exporter tls(dir, true);
  std::string body;
  for (Exporter* e : {&plain, &tls}) {
    for (int i = 0; i < 2; i++) {  // the first after the connection, then a full one
      if (prometheusScrape(e->port, e->ca, kScrapeTimeout, &body) < 0) fail(body);
    }
    e->idleMB = residentBytes(e->proc.pid()) / 1e6;
  }
  const size_t bodyBytes = body.size();

  std::vector<Row> rows;
  std::unique_ptr<Flood> flood;
  auto holding = [&](Exporter& e, std::string hello, std::string trickle = "") {
    return [&e, &flood, hello, trickle]() -> std::function<void()> {
      flood = std::make_unique<Flood>(e.port, 520, hello, trickle);
      return nullptr;
    };
  };
  rows.push_back(measure(
      "520 body holders", plain, n,
      holding(plain, "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\nabc")));
  flood.reset();
  rows.push_back(measure("520 slowloris", plain, n,
                         holding(plain, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ", "a")));
  flood.reset();
  rows.push_back(measure("520 idle connections", plain, n, holding(plain, "")));
  flood.reset();
  rows.push_back(
      measure("520 half TLS handshakes", tls, n,
              holding(tls, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11))));
  flood.reset();

  // 300 clients of one address, each scraping again as soon as answered.
  std::atomic<bool> stop{false};
  std::atomic<int> heavyFailed{0};
  std::thread load;
  rows.push_back(measure("300 concurrent scrapes", plain, n, [&]() -> std::function<void()> {
    load = std::thread([&] {
      std::vector<std::unique_ptr<HttpClient>> heavy;
      for (int i = 0; i < 300; i++) {
        heavy.push_back(std::make_unique<HttpClient>(plain.port, "", "127.0.0.1", "127.0.0.2"));
      }
      Request r;
      r.target = "/metrics";
      while (!stop) {
        for (auto& c : heavy) heavyFailed += !c->send(r).empty();
        for (auto& c : heavy) heavyFailed += c->read(std::chrono::minutes(2)).status != 200;
      }
    });
    return nullptr;
  }));
  stop = true;
  load.join();

  rows.push_back(measure("100 dropped requests", plain, n, [&]() -> std::function<void()> {
    return [&] {
      for (int i = 0; i < 100; i++) {
        RawConnection c;
        if (c.connect(plain.port, "127.0.0.1", attackerAddress(i)).empty()) {
          (void)c.sendAll("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
        }
      }
    };
  }));

  std::vector<RawConnection> stalled(100);
  rows.push_back(measure("100 clients that never read", plain, n, [&]() -> std::function<void()> {
    for (size_t i = 0; i < stalled.size(); i++) {
      if (stalled[i]
              .connect(plain.port, "127.0.0.1", attackerAddress(static_cast<int>(i)), 4096)
              .empty()) {
        (void)stalled[i].sendAll("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n");
      }
    }
    return nullptr;
  }));
  stalled.clear();

  std::printf(
      "%d queues; the exporter scraped and idle: %.1f MB resident (HTTPS %.1f MB); a body "
      "%.1f MB uncompressed\n",
      queues, plain.idleMB, tls.idleMB, static_cast<double>(bodyBytes) / 1e6);
  std::printf("%-30s %12s %12s %12s %8s %10s %8s\n", "attack", "alone ms", "attacked ms",
              "worst ms", "ratio", "peak MB", "/ idle");
  for (const Row& r : rows) {
    std::printf("%-30s %12.1f %12.1f %12.1f %8.2f %10.1f %8.2f\n", r.attack.c_str(),
                r.alone.median(), r.attacked.median(), r.attacked.worst(),
                r.attacked.median() / r.alone.median(), r.peakMB, r.peakMB / r.idleMB);
  }
  std::printf("heavy scrapes not answered 200: %d\n", heavyFailed.load());
  for (Exporter* e : {&plain, &tls}) {
    if (!e->proc.running()) std::printf("an exporter ended:\n%s\n", e->proc.log().c_str());
  }
  return 0;
}
