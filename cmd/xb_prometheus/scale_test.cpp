// The exporter at scale, through the built programs: a queue manager of
// 50,000 queues whose model queue holds one statistics interval, and the
// scrape after that interval carries every per-queue family of it, each
// with a series for every queue.
//
// About 35 s in the sanitizer build and 11 s in the Release build on
// these machines; CTest label "scale" (ctest -L scale runs it alone).
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>

#include "cmd/xb_prometheus/server_testing.h"
#include "cmd/xb_prometheus/testing/benchconfig.h"
#include "xbm/testing/simqmgr.h"

namespace {

const std::string kExporter = XB_PROMETHEUS_BIN;

// A queue manager of `queues` queues BENCH.Q.1 ... and the benchmarks' model
// queue for the exporter's reply queues, deep enough for an interval's
// publications (about five a queue); statistics published on request only.
std::string scenario(int queues) {
  std::ostringstream s;
  s << "queueManager: {name: QMBIG, platform: UNIX, commandLevel: 940, maxHandles: 999999999}\n"
    << "statistics: {interval: 24h}\nqueues:\n"
    << "  - {name: " << xbprom::testing::kBenchReplyModel
    << ", type: model, maxDepth: " << 30 * queues + 1000 << "}\n";
  for (int i = 1; i <= queues; i++) s << "  - {name: BENCH.Q." << i << "}\n";
  return s.str();
}

// Series per family of an exposition text, and whether it has a queue label.
struct Family {
  size_t series = 0;
  bool perQueue = false;
};
std::map<std::string, Family, std::less<>> familiesOf(std::string_view text) {
  std::map<std::string, Family, std::less<>> out;
  std::istringstream in{std::string(text)};
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line[0] == '#') continue;
    Family& f = out[line.substr(0, line.find_first_of("{ "))];
    f.series++;
    f.perQueue = f.perQueue || line.find("queue=\"") != std::string::npos;
  }
  return out;
}

struct Interval {
  std::map<std::string, size_t> perQueue;  // published per-queue family -> series
  std::string exporterLog;
};

servertest::Reply scrape(int port) {
  servertest::HttpClient client(port);
  servertest::Request r;
  r.target = "/metrics";
  r.headers = {{"X-Prometheus-Scrape-Timeout-Seconds", "300"}};  // a slow build's scrape
  EXPECT_EQ(client.send(r), "");
  return client.read(std::chrono::minutes(5));
}

// The per-queue families that one statistics interval brings to the scrape
// of an exporter of the queues BENCH.*.
Interval oneInterval(int queues) {
  Interval got;
  servertest::TempDir dir;
  xbmtest::SimulatedQMgr qm;
  xbmtest::SimulatedQMgr::Options o;
  o.name = "QMBIG";
  o.scenario = scenario(queues);
  EXPECT_EQ(qm.Start(o), "");
  qm.UseForLocalConnections();
  const std::string config = dir.file("exporter.yaml");
  std::ofstream(config) << xbprom::testing::benchConfigText();
  servertest::ServerProcess exporter;
  EXPECT_EQ(exporter.start({"-f", config, "-log.level=info"}, kExporter), "");
  const int port = exporter.port();
  EXPECT_GT(port, 0) << exporter.log();
  if (port <= 0) return got;
  // The first pass after subscribing drops the queues' values; the
  // families of the scrape after it are those without publications.
  servertest::Reply before = scrape(port);
  EXPECT_EQ(before.status, 200u) << before.error << exporter.log();
  const auto statusFamilies = familiesOf(before.body);
  std::string out;
  EXPECT_EQ(qm.Ctl({"publish-stats"}, &out), 0) << out;
  const servertest::Reply after = scrape(port);
  EXPECT_EQ(after.status, 200u) << after.error << exporter.log();
  for (const auto& [name, f] : familiesOf(after.body)) {
    if (f.perQueue && !statusFamilies.contains(name)) got.perQueue[name] = f.series;
  }
  got.exporterLog = exporter.log();
  return got;
}

TEST(Scale, FiftyThousandQueuesBringEveryPerQueueFamilyOfAnIntervalToTheScrape) {
  const Interval few = oneInterval(3);
  ASSERT_GT(few.perQueue.size(), 10u) << few.exporterLog;
  for (const auto& [name, series] : few.perQueue) EXPECT_EQ(series, 3u) << name;

  constexpr int kQueues = 50000;
  const Interval many = oneInterval(kQueues);
  std::set<std::string> missing, incomplete;
  for (const auto& [name, series] : few.perQueue) {
    const auto it = many.perQueue.find(name);
    if (it == many.perQueue.end()) {
      missing.insert(name);
    } else if (it->second != static_cast<size_t>(kQueues)) {
      incomplete.insert(name + " " + std::to_string(it->second));
    }
  }
  EXPECT_EQ(many.perQueue.size(), few.perQueue.size());
  EXPECT_TRUE(missing.empty()) << ::testing::PrintToString(missing);
  EXPECT_TRUE(incomplete.empty()) << ::testing::PrintToString(incomplete);
  EXPECT_EQ(many.exporterLog.find("lost"), std::string::npos) << many.exporterLog;
}

}  // namespace
