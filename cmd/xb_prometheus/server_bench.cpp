// xb_prometheus_server_bench - scrape latency of the HTTP(S) endpoint with a small
// registry (the test program's handler with 20 extra series), alone and
// beside 100 idle clients and 20 clients that send their request header one
// byte every 20 ms. Rounds of both kinds alternate, so that the machine's
// drift falls on both alike; the figure is the ratio of the loaded latency to
// the one alone, over HTTP and over HTTPS.
//
// Run it from an optimised build with -DXB_BENCHMARKS=ON:
//   build/bench/cmd/xb_prometheus/xb_prometheus_server_bench [rounds] [scrapes per round]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"

namespace {

using namespace servertest;
using Clock = std::chrono::steady_clock;

struct Figures {
  double median = 0, p90 = 0, p99 = 0;
};

Figures figuresOf(std::vector<double> us) {
  std::sort(us.begin(), us.end());
  auto at = [&](double q) {
    return us[static_cast<std::size_t>(q * static_cast<double>(us.size() - 1))];
  };
  return {at(0.5), at(0.9), at(0.99)};
}

// The load: idle connections and slow-header clients trickling bytes from a
// thread of their own while it lives.
class Load {
 public:
  Load(int port, const std::string& ca) {
    for (int i = 0; i < 100; i++) {
      idle_.emplace_back();
      if (!idle_.back().connect(port).empty()) std::fprintf(stderr, "idle connect failed\n");
    }
    for (int i = 0; i < 20; i++) {
      slow_.push_back(std::make_unique<HttpClient>(port, ca));
      if (!slow_.back()->writeRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ").empty()) {
        std::fprintf(stderr, "slow client failed\n");
      }
    }
    trickle_ = std::thread([this] {
      while (!stop_) {
        for (auto& c : slow_) c->writeRaw("a");
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
    });
  }
  ~Load() {
    stop_ = true;
    trickle_.join();
  }

 private:
  std::vector<RawConnection> idle_;
  std::vector<std::unique_ptr<HttpClient>> slow_;
  std::atomic<bool> stop_{false};
  std::thread trickle_;
};

// Microseconds of each of `n` scrapes on one kept-alive connection.
bool measure(HttpClient& client, int n, std::vector<double>* out) {
  Request scrape;
  scrape.target = "/metrics";
  for (int i = 0; i < n; i++) {
    const Clock::time_point t0 = Clock::now();
    const Reply r = client.request(scrape);
    const Clock::time_point t1 = Clock::now();
    if (!r.error.empty() || r.status != 200) {
      std::fprintf(stderr, "scrape failed: %s\n", r.error.c_str());
      return false;
    }
    out->push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  return true;
}

bool run(bool tls, int rounds, int perRound) {
  TempDir dir;
  std::vector<std::string> args = {"--series=20"};
  std::string ca;
  if (tls) {
    if (std::string err = makeCertificate(dir.path()); !err.empty()) {
      std::fprintf(stderr, "%s\n", err.c_str());
      return false;
    }
    ca = dir.file("server.cert.pem");
    args.push_back("--cert=" + ca);
    args.push_back("--key=" + dir.file("server.key.pem"));
  }
  ServerProcess server;
  if (std::string err = server.start(args); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return false;
  }
  const int port = server.port();
  if (port == 0) {
    std::fprintf(stderr, "%s\n", server.log().c_str());
    return false;
  }
  HttpClient client(port, ca);
  std::vector<double> warmup, alone, loaded;
  if (!measure(client, perRound / 4, &warmup)) return false;
  for (int r = 0; r < rounds; r++) {
    if (!measure(client, perRound, &alone)) return false;
    Load load(port, ca);
    if (!measure(client, perRound, &loaded)) return false;
  }
  const Figures a = figuresOf(alone);
  const Figures l = figuresOf(loaded);
  std::printf("%s, %d scrapes of each kind:\n", tls ? "HTTPS" : "HTTP", rounds * perRound);
  std::printf("  alone                    median %8.1f us  p90 %8.1f us  p99 %8.1f us\n", a.median,
              a.p90, a.p99);
  std::printf("  100 idle + 20 slow       median %8.1f us  p90 %8.1f us  p99 %8.1f us\n", l.median,
              l.p90, l.p99);
  std::printf("  loaded / alone           median %8.3f     p90 %8.3f     p99 %8.3f\n",
              l.median / a.median, l.p90 / a.p90, l.p99 / a.p99);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int perRound = argc > 2 ? std::atoi(argv[2]) : 2000;
  if (rounds <= 0 || perRound <= 3) {
    std::fprintf(stderr, "usage: xb_prometheus_server_bench [rounds] [scrapes per round]\n");
    return 2;
  }
  const bool ok = run(false, rounds, perRound) && run(true, rounds, perRound);
  return ok ? 0 : 1;
}
