// The whole system end to end, through the built programs only: a simulated
// queue manager (xbqmsim), the exporter binary against it on a free port,
// scrapes over HTTP, promtool and a real Prometheus server.
//
// The golden file: a queue manager of the demo scenario with a frozen clock
// answers the same calls with the same bytes, so the second scrape is
// compared whole with testdata/demo_scrape.golden, less the lines that vary
// from run to run (the process collector's and the collection time). To
// make the file anew after an intended change, run
//   XB_UPDATE_GOLDEN=1 build/asan/cmd/xb_prometheus/xb_prometheus_e2e_test
//     --gtest_filter='*Golden*'
// (one command line) and review its diff.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"
#include "xbm/testing/simqmgr.h"

namespace {

using namespace std::chrono_literals;
using servertest::contains;
using servertest::HttpClient;
using servertest::readFile;
using servertest::Reply;
using servertest::Request;
using servertest::ServerProcess;
using servertest::TempDir;

const std::string kExporter = XB_PROMETHEUS_BIN;
const std::string kScenarioDir = XB_SCENARIO_DIR;
const std::string kGolden = XB_GOLDEN_FILE;
const std::string kPromtool = "/usr/bin/promtool";

// The lines of the zarvo families (series, HELP and TYPE lines).
std::vector<std::string> allZarvoLines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("zarvo_", 0) == 0 || line.rfind("# HELP zarvo_", 0) == 0 ||
        line.rfind("# TYPE zarvo_", 0) == 0) {
      out.push_back(line);
    }
  }
  return out;
}

// The same without the families of every scrape (build information and
// collection steps): what the collection found.
std::vector<std::string> zarvoLines(const std::string& text) {
  std::vector<std::string> out = allZarvoLines(text);
  std::erase_if(out, [](const std::string& l) { return servertest::isEveryScrapeLine(l); });
  return out;
}

// The series of a family in a scrape.
std::vector<std::string> seriesOf(const std::string& text, const std::string& name) {
  std::vector<std::string> out;
  for (const std::string& line : allZarvoLines(text)) {
    if (line.starts_with(name + "{")) out.push_back(line);
  }
  return out;
}

// The names of the zarvo families that have series.
std::set<std::string> families(const std::string& text) {
  std::set<std::string> out;
  for (const std::string& line : zarvoLines(text)) {
    if (line[0] != '#') out.insert(line.substr(0, line.find_first_of("{ ")));
  }
  return out;
}

// The scrape without what varies from run to run: the lines (series, HELP
// and TYPE) of the process collector's families and of the collection time.
bool varies(std::string_view line) {
  for (std::string_view head : {"# HELP ", "# TYPE "}) {
    if (line.starts_with(head)) line.remove_prefix(head.size());
  }
  const std::string_view name = line.substr(0, line.find_first_of(" {"));
  return name.starts_with("process_") || name == "zarvo_qmgr_exporter_collection_time";
}

// The series whose value or label varies, written with a placeholder in its
// place: the steps' durations ("<seconds>") and the revision of the build
// ("<revision>").
std::string withPlaceholders(std::string line) {
  if (line.starts_with("zarvo_qmgr_exporter_step_duration_seconds{")) {
    line = line.substr(0, line.rfind(' ')) + " <seconds>";
  }
  const std::string revision = "revision=\"";
  if (const size_t at = line.find(revision);
      line.starts_with("zarvo_exporter_build_info{") && at != std::string::npos) {
    const size_t from = at + revision.size();
    line.replace(from, line.find('"', from) - from, "<revision>");
  }
  return line;
}

std::string withoutVaryingLines(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!varies(line)) out.append(withPlaceholders(line)).append("\n");
  }
  return out;
}

std::vector<std::string> entries(const std::string& dir) {
  std::vector<std::string> out;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') out.emplace_back(e->d_name);
    }
    closedir(d);
  }
  return out;
}

// What a process's open files are: "socket:[N]" and the like, sorted.
std::vector<std::string> openFiles(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/fd/";
  std::vector<std::string> out;
  for (const std::string& fd : entries(dir)) {
    char target[256] = {};
    const ssize_t n = readlink((dir + fd).c_str(), target, sizeof target - 1);
    out.push_back(fd + " " + std::string(target, n > 0 ? static_cast<size_t>(n) : 0));
  }
  return out;
}

// The threads of the process other than the scrape thread, which starts
// with the first scrape and stays.
int threadCount(pid_t pid) {
  const std::string dir = "/proc/" + std::to_string(pid) + "/task/";
  int n = 0;
  for (const std::string& tid : entries(dir)) {
    std::ifstream comm(dir + tid + "/comm");
    std::string name;
    std::getline(comm, name);
    if (name != "xb_scrape") n++;
  }
  return n;
}

std::string joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) out.append(l).append("\n");
  return out;
}

// What the exporter's configuration file says; every section is written.
struct Settings {
  bool usePublications = true;
  bool keepRunning = true;
  std::string pollInterval = "0s";
  std::string rediscoverInterval = "1h";
  std::string reconnectInterval = "1s";
  bool startBeforeQueueManager = false;
  int waitInterval = 5;
  int statusConnections = 1;
  std::string queues = "[\"APP.*\", \"CLUS.*\", \"QM2\", \"QM3\", \"!APP.IDLE\"]";
  std::string subscriptions = "[\"PRICE.*\"]";
  std::string webConfigFile;
};

std::string configText(const Settings& s) {
  std::ostringstream y;
  y << "global:\n  useObjectStatus: true\n  usePublications: "
    << (s.usePublications ? "true" : "false")
    << "\n  useResetQStats: false\n  logLevel: info\n  metaprefix: \"\"\n"
    << "  pollInterval: " << s.pollInterval << "\n  rediscoverInterval: " << s.rediscoverInterval
    << "\n  tzOffset: 0h\n  locale: \"\"\n"
    << "connection:\n  queueManager: QM1\n  clientConnection: false\n  connName: \"\"\n"
    << "  channel: \"\"\n  ccdtUrl: \"\"\n  user: \"\"\n  replyQueue: SYSTEM.DEFAULT.MODEL.QUEUE\n"
    << "  replyQueue2: \"\"\n  durableSubPrefix: \"\"\n  waitInterval: " << s.waitInterval << "\n"
    << "  statusConnections: " << s.statusConnections << "\n"
    << "objects:\n  queues: " << s.queues << "\n  channels: [\"*\"]\n  amqpChannels: [\"*\"]\n"
    << "  topics: [\"#\"]\n  subscriptions: " << s.subscriptions << "\n"
    << "filters:\n  hideSvrConnJobname: false\n  hideAMQPClientId: false\n"
    << "  showInactiveChannels: false\n  queueSubscriptionSelector: []\n"
    << "prometheus:\n  port: \"0\"\n  host: 127.0.0.1\n  metricsPath: /metrics\n"
    << "  namespace: zarvo\n  httpsCertFile: \"\"\n  httpsKeyFile: \"\"\n  webConfigFile: \""
    << s.webConfigFile << "\"\n  keepRunning: " << (s.keepRunning ? "true" : "false")
    << "\n  reconnectInterval: " << s.reconnectInterval
    << "\n  startBeforeQueueManager: " << (s.startBeforeQueueManager ? "true" : "false") << "\n";
  return y.str();
}

// The answer of `prom` to the instant query `q` (URL-encoded) once it holds
// `expect`; a failure when it never does.
std::string expectQuery(servertest::PrometheusServer& prom, const std::string& q,
                        const std::string& expect) {
  std::string body = prom.queryUntil(q, expect);
  EXPECT_TRUE(contains(body, expect)) << q << " never gave " << expect << ": " << body;
  return body;
}

class EndToEnd : public ::testing::Test {
 protected:
  // A queue manager of a scenario file, with `extra` YAML appended.
  void startQMgr(const std::string& scenario, const std::string& extra = "") {
    xbmtest::SimulatedQMgr::Options o;
    o.name = "QM1";
    o.scenario = readFile(kScenarioDir + "/" + scenario) + "\n" + extra;
    ASSERT_EQ(qm_.Start(o), "");
    qm_.UseForLocalConnections();  // the exporter inherits the runtime directory
  }
  static std::string frozen() { return "clock: {frozenAt: 2100-01-01T00:00:00Z}\n"; }

  void startExporter(const Settings& s = {}) {
    ASSERT_NO_FATAL_FAILURE(startExporterAs(exporter_, "exporter", s, &port_));
  }
  // An exporter of its own, with the configuration file NAME.yaml.
  void startExporterAs(ServerProcess& p, const std::string& name, const Settings& s, int* port) {
    const std::string config = dir_.file(name + ".yaml");
    std::ofstream(config) << configText(s);
    ASSERT_EQ(p.start({"-f", config}, kExporter), "");
    *port = p.port();
    ASSERT_GT(*port, 0) << p.log();
  }

  Reply scrape() {
    HttpClient c(port_);
    return scrapeWith(c);
  }
  // A request of a health path: "status body".
  std::string health(const std::string& path) {
    HttpClient c(port_);
    Request r;
    r.target = path;
    const Reply reply = c.request(r);
    EXPECT_EQ(reply.error, "") << exporter_.log();
    return std::to_string(reply.status) + " " + reply.body;
  }
  // A scrape by a scraper of its own, on its connection.
  Reply scrapeWith(HttpClient& c) {
    Request r;
    r.target = "/metrics";
    Reply reply = c.request(r);
    EXPECT_EQ(reply.error, "") << exporter_.log();
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return reply;
  }

  // Scrapes until `done` holds for a scrape (at most `bound`); the last body.
  std::string scrapeUntil(const std::function<bool(const std::string&)>& done,
                          std::chrono::seconds bound = 30s) {
    const auto end = std::chrono::steady_clock::now() + bound;
    std::string body;
    do {
      body = scrape().body;
      if (done(body)) return body;
      std::this_thread::sleep_for(100ms);
    } while (std::chrono::steady_clock::now() < end);
    ADD_FAILURE() << "no scrape as expected; the last:\n" << body << "\n" << exporter_.log();
    return body;
  }

  // A scrape of a connected exporter that has polled the queue manager: its
  // status is 2 (running).
  static bool running(const std::string& body) {
    bool up = false;
    for (const std::string& line : zarvoLines(body)) {
      up = up || (line.starts_with("zarvo_qmgr_status{") && line.ends_with("} 2"));
    }
    return up && families(body).size() > 10;
  }

  TempDir dir_;
  xbmtest::SimulatedQMgr qm_;
  ServerProcess exporter_;
  int port_ = 0;
};

// The tests that hold for the status connections of one collection after
// another (1, the default) and of a pool that runs them at once (4).
class EndToEndPool : public EndToEnd, public ::testing::WithParamInterface<int> {
 protected:
  Settings pooled() const {
    Settings s;
    s.statusConnections = GetParam();
    return s;
  }
};

INSTANTIATE_TEST_SUITE_P(StatusConnections, EndToEndPool, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& p) {
                           return std::to_string(p.param);
                         });

// The queue manager's series that count the exporter's own traffic, which
// the connections of a pool add to: connections, opens, the gets that empty
// each new reply queue, the bytes of the commands and the file system that
// holds the reply queues.
bool countsOwnTraffic(std::string_view line) {
  static const char* const kFamilies[] = {"zarvo_qmgr_concurrent_connections_high_water_mark",
                                          "zarvo_qmgr_connect_count",
                                          "zarvo_qmgr_connection_count",
                                          "zarvo_qmgr_failed_destructive_get_count",
                                          "zarvo_qmgr_interval_destructive_get_total_bytes",
                                          "zarvo_qmgr_interval_put_total_bytes",
                                          "zarvo_qmgr_open_count",
                                          "zarvo_qmgr_put_non_persistent_messages_bytes",
                                          "zarvo_qmgr_queue_manager_file_system_in_use_bytes"};
  for (std::string_view family : kFamilies) {
    if (line.starts_with(family) && line.substr(family.size()).starts_with("{")) return true;
  }
  return false;
}

std::string withoutOwnTraffic(const std::string& text) {
  std::string out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (!countsOwnTraffic(line)) out.append(line).append("\n");
  }
  return out;
}

// With either, the same file byte for byte; with a pool, but for the
// queue manager's counts of the pool's own connections and traffic.
TEST_P(EndToEndPool, TheSecondScrapeOfTheFrozenDemoMatchesTheGoldenFile) {
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml", frozen()));
  ASSERT_EQ(qm_.Ctl({"put", "APP.ORDERS.IN", "order", "count=3", "persistent"}), 0);
  ASSERT_EQ(qm_.Ctl({"put", "QM2", "to QM2", "count=2"}), 0);
  ASSERT_NO_FATAL_FAILURE(startExporter(pooled()));
  const Reply first = scrape();
  EXPECT_TRUE(contains(first.body, "zarvo_qmgr_exporter_publications{")) << first.body;
  ASSERT_EQ(qm_.Ctl({"publish-stats"}), 0);
  const Reply second = scrape();
  std::string got = withoutVaryingLines(second.body);

  if (std::getenv("XB_UPDATE_GOLDEN") != nullptr && GetParam() == 1) {
    std::ofstream(kGolden, std::ios::binary) << got;
    GTEST_SKIP() << "wrote " << kGolden;
  }
  std::string want = readFile(kGolden);
  if (GetParam() > 1) {
    EXPECT_EQ(seriesOf(second.body, "zarvo_qmgr_connection_count"),
              std::vector<std::string>{"zarvo_qmgr_connection_count{description=\"Demo queue "
                                       "manager\",hostname=\"qm1.demo.example\",platform=\"UNIX\","
                                       "qmgr=\"QM1\"} " +
                                       std::to_string(GetParam())});
    got = withoutOwnTraffic(got);
    want = withoutOwnTraffic(want);
  }
  if (got != want) {
    const std::string gotFile = dir_.file("scrape.txt");
    std::ofstream(gotFile, std::ios::binary) << got;
    std::string diff;
    servertest::runCommand({"diff", "-u", kGolden, gotFile}, "", &diff);
    ADD_FAILURE() << "the scrape differs from " << kGolden << ":\n" << diff;
  }

  // The linter's one complaint: a gauge named "..._count". Such names are
  // fixed (derived from the queue manager's descriptions of its counts, and
  // the status attributes' own names), so each of them draws exactly this
  // warning, and nothing else draws any.
  std::string lint;
  const int status = servertest::runCommand({kPromtool, "check", "metrics"}, second.body, &lint);
  std::set<std::string> warnings;
  std::istringstream in(lint);
  for (std::string line; std::getline(in, line);) warnings.insert(line);
  std::set<std::string> expected;
  for (const std::string& name : families(second.body)) {
    if (name.ends_with("_count")) {
      expected.insert(name +
                      " non-histogram and non-summary metrics should not have \"_count\" suffix");
    }
  }
  EXPECT_GT(expected.size(), 10u);
  EXPECT_EQ(warnings, expected) << lint;
  EXPECT_EQ(status, 3) << lint;  // promtool's status for lint warnings
}

// The series of the status families whose counters are deltas between
// polls, with the other status families of the same objects.
std::vector<std::string> statusLines(const std::string& body) {
  std::vector<std::string> out;
  for (const std::string& line : zarvoLines(body)) {
    for (const char* kind :
         {"zarvo_channel_", "zarvo_topic_", "zarvo_subscription_", "zarvo_amqp_"}) {
      if (line.starts_with(kind)) out.push_back(line);
    }
  }
  return out;
}

bool hasPositiveSeries(const std::vector<std::string>& lines, const std::string& family) {
  for (const std::string& l : lines) {
    if (l.starts_with(family + "{") && std::atof(l.substr(l.rfind(' ') + 1).c_str()) > 0)
      return true;
  }
  return false;
}

TEST_F(EndToEnd, TwoScrapersSeeEveryFamilyInEveryScrapeAndShareEachPoll) {
  // Statistics every second, scrapes every 100 ms by two scrapers; a status
  // poll at most every 2 seconds, and no rediscovery at all.
  std::string scenario = readFile(kScenarioDir + "/demo.yaml");
  const std::string interval = "statistics: {interval: 10s";
  const size_t at = scenario.find(interval);
  ASSERT_NE(at, std::string::npos);
  scenario.replace(at, interval.size(), "statistics: {interval: 1s");
  xbmtest::SimulatedQMgr::Options o;
  o.name = "QM1";
  o.scenario = scenario;
  ASSERT_EQ(qm_.Start(o), "");
  qm_.UseForLocalConnections();
  Settings s;
  s.pollInterval = "2s";
  s.rediscoverInterval = "0s";
  ASSERT_NO_FATAL_FAILURE(startExporter(s));
  HttpClient a(port_), b(port_);

  // The first scrape with published and status families: the AMQP channels'
  // limits are there although nothing rediscovers.
  const std::string full = scrapeUntil([](const std::string& body) {
    return contains(body, "\nzarvo_queue_depth{") && contains(body, "\nzarvo_channel_messages{");
  });
  EXPECT_TRUE(contains(full, "\nzarvo_amqp_attribute_max_inst{")) << full;
  const std::set<std::string> wanted = families(full);

  const auto until = std::chrono::steady_clock::now() + 3500ms;
  int scrapes = 0;
  std::vector<std::string> lacking;  // "scrape N: family", the first few
  while (std::chrono::steady_clock::now() < until) {
    for (HttpClient* c : {&a, &b}) {
      const std::set<std::string> got = families(scrapeWith(*c).body);
      for (const std::string& f : wanted) {
        if (!got.contains(f) && lacking.size() < 20) {
          lacking.push_back("scrape " + std::to_string(scrapes) + ": " + f);
        }
      }
      scrapes++;
    }
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_GE(scrapes, 20);
  EXPECT_EQ(lacking, std::vector<std::string>{});

  // A poll after a quiet while, and the other scraper at once: both see the
  // same figures of that poll.
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    std::this_thread::sleep_for(2200ms);
    const auto from = std::chrono::steady_clock::now();
    const std::vector<std::string> first = statusLines(scrapeWith(a).body);
    const std::vector<std::string> second = statusLines(scrapeWith(b).body);
    ASSERT_LT(std::chrono::steady_clock::now() - from, 2s) << "both within one poll interval";
    EXPECT_TRUE(hasPositiveSeries(first, "zarvo_channel_messages"))
        << "deltas of two seconds of traffic";
    EXPECT_EQ(second, first);
  }
}

TEST_F(EndToEnd, AVantorQueueManagerHasBufferPoolsAndPageSetsButNoAMQP) {
  ASSERT_NO_FATAL_FAILURE(startQMgr("vantor.yaml"));
  ASSERT_NO_FATAL_FAILURE(startExporter());
  const std::string body = scrapeUntil([](const std::string& b) {
    return contains(b, "zarvo_bufferpool_") && contains(b, "zarvo_pageset_");
  });
  const std::set<std::string> names = families(body);
  for (const std::string& n : names) {
    SCOPED_TRACE(n);
    EXPECT_NE(n.rfind("zarvo_amqp_", 0), 0u);
  }
  EXPECT_TRUE(contains(body, "platform=\"VANTOR\"")) << body;
  EXPECT_FALSE(contains(body, "platform=\"UNIX\"")) << body;
}

// With a pool, the reconnection covers each of its connections: every one
// is broken by the queue manager, and none is left behind.
TEST_P(EndToEndPool, ALostQueueManagerShowsAsStoppedUntilTheExporterReconnects) {
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml", frozen()));
  Settings s = pooled();
  s.reconnectInterval = "200ms";
  ASSERT_NO_FATAL_FAILURE(startExporter(s));
  scrapeUntil(running);
  const std::string ready =
      "200 Ready: connected to queue manager QM1, and the last collection succeeded.\n";
  const std::string healthy = "200 Healthy: the exporter serves.\n";
  EXPECT_EQ(health("/-/ready"), ready);
  EXPECT_EQ(health("/-/healthy"), healthy);

  // Down: connections are broken and new ones refused.
  ASSERT_EQ(qm_.Ctl({"inject", "XBCONNX", "2059", "100000"}), 0);
  ASSERT_EQ(qm_.Ctl({"drop-connections"}), 0);
  const std::string down =
      scrapeUntil([](const std::string& b) { return contains(b, "zarvo_qmgr_status{"); });
  EXPECT_EQ(
      zarvoLines(down),
      (std::vector<std::string>{
          "# HELP zarvo_qmgr_status Queue Manager Status", "# TYPE zarvo_qmgr_status gauge",
          "zarvo_qmgr_status{description=\"Demo queue manager\",hostname=\"qm1.demo.example\","
          "platform=\"UNIX\",qmgr=\"QM1\"} 0"}))
      << down;
  // Still serving, not ready; the build information in every scrape.
  EXPECT_EQ(health("/-/ready"), "503 Not ready: no connection to queue manager QM1.\n");
  EXPECT_EQ(health("/-/healthy"), healthy);
  EXPECT_EQ(seriesOf(down, "zarvo_exporter_build_info").size(), 1u) << down;

  // Back: the exporter reconnects and serves everything again.
  ASSERT_EQ(qm_.Ctl({"inject-clear"}), 0);
  scrapeUntil(running);
  EXPECT_EQ(health("/-/ready"), ready);

  // Reconnections leak neither file descriptors nor threads. Each count is
  // taken between scrapes, once the server has closed the scrape's
  // connection.
  auto settled = [&](size_t most) {
    std::vector<std::string> files = openFiles(exporter_.pid());
    for (int i = 0; i < 50; i++) {
      std::this_thread::sleep_for(20ms);
      std::vector<std::string> again = openFiles(exporter_.pid());
      const bool steady = again.size() == files.size() && again.size() <= most;
      files = std::move(again);
      if (steady) break;
    }
    return files;
  };
  const std::vector<std::string> before = settled(SIZE_MAX);
  const int threads = threadCount(exporter_.pid());
  for (int i = 0; i < 20; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(qm_.Ctl({"drop-connections"}), 0);
    // The scrape that meets the broken connection serves nothing of it.
    EXPECT_TRUE(zarvoLines(scrape().body).empty());
    scrapeUntil(running);
  }
  const std::vector<std::string> after = settled(before.size());
  EXPECT_LE(after.size(), before.size()) << "before:\n"
                                         << joined(before) << "after:\n"
                                         << joined(after);
  EXPECT_LE(threadCount(exporter_.pid()), threads);
  EXPECT_TRUE(exporter_.running());
}

// Queue names that come and go: each round 400 new queues, the last round's
// deleted, rediscovered four times a second, with every subscription (the
// exporter's own per-queue ones among them) polled. The exporter's memory
// grows while it first meets the churn, then stays flat: nothing keeps the
// names of objects that are gone.
TEST_F(EndToEnd, MemoryStaysFlatWhileQueueNamesComeAndGo) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow and history make resident memory no measure of the "
                  "heap; the AddressSanitizer build runs this test";
#endif
  constexpr int kRounds = 12, kQueues = 400;
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml"));
  Settings s;
  s.queues = "[\"CHURN.*\"]";
  s.subscriptions = "[\"*\"]";
  s.rediscoverInterval = "250ms";
  auto name = [](int round, int i) {
    return "CHURN.R" + std::to_string(round) + ".Q" + std::to_string(i);
  };
  auto define = [&](int round) {
    for (int i = 1; i <= kQueues; i++) ASSERT_EQ(qm_.Ctl({"define-queue", name(round, i)}), 0);
  };
  ASSERT_NO_FATAL_FAILURE(define(1));  // the exporter starts with queues to monitor
  {
    const servertest::SmallQuarantine quarantine;
    ASSERT_NO_FATAL_FAILURE(startExporter(s));
  }
  std::vector<double> resident;
  for (int round = 1; round <= kRounds; round++) {
    SCOPED_TRACE(round);
    if (round > 1) {
      ASSERT_NO_FATAL_FAILURE(define(round));
      for (int i = 1; i <= kQueues; i++) {
        ASSERT_EQ(qm_.Ctl({"delete-queue", name(round - 1, i), "purge"}), 0);
      }
    }
    // Rediscovered: the new names are served, the old ones gone.
    const std::string now = "queue=\"" + name(round, kQueues) + "\"";
    const std::string before = "queue=\"" + name(round - 1, 1) + "\"";
    scrapeUntil([&](const std::string& b) { return contains(b, now) && !contains(b, before); });
    scrape();  // a collection that rediscovers nothing new
    resident.push_back(servertest::residentBytes(exporter_.pid()));
  }
  std::string rounds;
  for (double r : resident) rounds += " " + std::to_string(static_cast<long>(r / 1024));
  std::printf("[ churn    ] resident KiB by round:%s\n", rounds.c_str());
  // Flat after the first rounds. Keeping each round's names grew it by about
  // 1.7 MB a round (sanitizer build); allow less than half of that, for the
  // allocator's own steps.
  EXPECT_LE(resident.back() - resident[3], 0.75e6 * (kRounds - 4)) << "by round:" << rounds;
  EXPECT_TRUE(exporter_.running());
}

TEST_F(EndToEnd, AnInjectedReasonEndsOrReconnectsTheProcess) {
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml", frozen()));
  ASSERT_NO_FATAL_FAILURE(startExporter());
  scrapeUntil(running);

  // 2009 on the first call of a scrape: the connection is broken, the
  // exporter reconnects. The scrape shows the step that failed, and why.
  ASSERT_EQ(qm_.Ctl({"inject", "XBGET", "2009", "1"}), 0);
  const Reply broken = scrape();
  EXPECT_TRUE(zarvoLines(broken.body).empty()) << broken.body;
  EXPECT_EQ(seriesOf(broken.body, "zarvo_qmgr_exporter_step_success"),
            std::vector<std::string>{"zarvo_qmgr_exporter_step_success{platform=\"UNIX\","
                                     "qmgr=\"QM1\",reason=\"XBRC_CONNECTION_BROKEN\","
                                     "step=\"publications\"} 0"})
      << broken.body;
  scrapeUntil(running);
  EXPECT_TRUE(exporter_.running());

  // 2559: the process ends, with status 0.
  ASSERT_EQ(qm_.Ctl({"inject", "XBGET", "2559", "1"}), 0);
  const Reply ending = scrape();
  EXPECT_TRUE(zarvoLines(ending.body).empty()) << ending.body;
  EXPECT_EQ(exporter_.waitExit(), 0) << exporter_.log();
  EXPECT_TRUE(contains(exporter_.log(), "Done.")) << exporter_.log();
}

// Started before its queue manager: the endpoint answers from the start,
// with the queue manager's status at 0 under its configured name, and the
// real figures once the queue manager is there.
TEST_F(EndToEnd, StartedBeforeTheQueueManagerItReportsItDisconnectedUntilItComes) {
  // The queue manager's runtime directory, for the exporter to inherit,
  // without the queue manager.
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml", frozen()));
  ASSERT_EQ(qm_.Stop(), 0);
  Settings s;
  s.startBeforeQueueManager = true;
  s.reconnectInterval = "200ms";
  ASSERT_NO_FATAL_FAILURE(startExporter(s));

  const std::string waiting = scrape().body;
  EXPECT_EQ(zarvoLines(waiting),
            (std::vector<std::string>{
                "# HELP zarvo_qmgr_status Queue Manager Status", "# TYPE zarvo_qmgr_status gauge",
                "zarvo_qmgr_status{description=\"-\",platform=\"-\",qmgr=\"QM1\"} 0"}))
      << waiting;
  EXPECT_EQ(seriesOf(waiting, "zarvo_exporter_build_info").size(), 1u) << waiting;
  EXPECT_TRUE(seriesOf(waiting, "zarvo_qmgr_exporter_step_success").empty()) << "no step ran";
  EXPECT_EQ(health("/-/healthy"), "200 Healthy: the exporter serves.\n");
  EXPECT_EQ(health("/-/ready"), "503 Not ready: no connection to queue manager QM1.\n");
  EXPECT_TRUE(exporter_.waitForLog("Trying again in 400ms")) << exporter_.log();
  EXPECT_TRUE(contains(exporter_.log(), "Connection to QM1 has failed.")) << exporter_.log();

  xbmtest::SimulatedQMgr::Options o;
  o.name = "QM1";
  o.scenario = readFile(kScenarioDir + "/demo.yaml") + "\n" + frozen();
  ASSERT_EQ(qm_.Start(o), "");
  const std::string up = scrapeUntil(running);
  EXPECT_TRUE(contains(up,
                       "zarvo_qmgr_status{description=\"Demo queue manager\","
                       "hostname=\"qm1.demo.example\",platform=\"UNIX\",qmgr=\"QM1\"} 2"))
      << up;
  EXPECT_FALSE(contains(up, "platform=\"-\"")) << "the waiting report is gone";
  EXPECT_EQ(health("/-/ready"),
            "200 Ready: connected to queue manager QM1, and the last collection succeeded.\n");
  EXPECT_TRUE(exporter_.running());
}

// A stopped command server: the log names the command that was not
// answered, the scrape the step that failed and its reason, and the
// readiness check says so until the command server is back.
TEST_F(EndToEnd, AStoppedCommandServerIsNamedInTheLogAndInTheStepFamilies) {
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml", frozen()));
  Settings s;
  s.waitInterval = 1;
  s.reconnectInterval = "200ms";
  ASSERT_NO_FATAL_FAILURE(startExporter(s));
  scrapeUntil(running);

  ASSERT_EQ(qm_.Ctl({"cmdserver", "stop"}), 0);
  const std::string failed = scrapeUntil([](const std::string& b) {
    return contains(b, "reason=\"XBRC_NO_MSG_AVAILABLE\",step=\"channel\"} 0");
  });
  EXPECT_TRUE(zarvoLines(failed).empty()) << failed;
  EXPECT_TRUE(contains(failed, "reason=\"OK\",step=\"publications\"} 1")) << failed;
  EXPECT_EQ(seriesOf(failed, "zarvo_qmgr_exporter_step_duration_seconds").size(),
            seriesOf(failed, "zarvo_qmgr_exporter_step_success").size());
  EXPECT_TRUE(contains(exporter_.log(),
                       "Error collecting channel status: the command server of QM1 did not answer "
                       "INQUIRE_CHANNEL_STATUS within 1s"))
      << exporter_.log();
  const std::string notReady = health("/-/ready");
  EXPECT_TRUE(notReady.starts_with("503 Not ready: ")) << notReady;

  ASSERT_EQ(qm_.Ctl({"cmdserver", "start"}), 0);
  scrapeUntil(running);
}

TEST_F(EndToEnd, APrometheusServerSeesTheQueueManager) {
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml", frozen()));
  ASSERT_EQ(qm_.Ctl({"put", "APP.BILLING", "invoice", "count=7"}), 0);
  Settings s;
  s.usePublications = false;  // depths from queue status, in every scrape
  ASSERT_NO_FATAL_FAILURE(startExporter(s));
  servertest::PrometheusServer prom;
  ASSERT_EQ(prom.start(dir_, port_, "zarvo"), "");
  auto query = [&](const std::string& q, const std::string& expect) {
    return expectQuery(prom, q, expect);
  };
  const std::string status = query("zarvo_qmgr_status", "\"qmgr\":\"QM1\"");
  EXPECT_TRUE(contains(status, "\"job\":\"zarvo\"")) << status;
  EXPECT_TRUE(contains(status, ",\"2\"]")) << status;

  std::string shown;
  ASSERT_EQ(qm_.Ctl({"queue", "APP.BILLING"}, &shown), 0);
  EXPECT_TRUE(contains(shown, "7")) << shown;
  const std::string depth =
      query("zarvo_queue_depth%7Bqueue%3D%22APP.BILLING%22%7D", "\"queue\":\"APP.BILLING\"");
  EXPECT_TRUE(contains(depth, ",\"7\"]")) << depth;
  const std::string other =
      query("zarvo_queue_depth%7Bqueue%3D%22APP.AUDIT%22%7D", "\"queue\":\"APP.AUDIT\"");
  EXPECT_TRUE(contains(other, ",\"0\"]")) << other;
}

// The web configuration file secures the exporter as it secures any
// Prometheus exporter, with the same scrape jobs: one exporter over HTTPS
// with basic authentication, one that requires a client certificate
// (RequireAndVerifyClientCert). The jobs with the password and with the
// client certificate are up and bring the queue manager's status; the job
// with a wrong password and the one without a certificate are down. A
// certificate replaced on disk is served on the next connection, and the
// scrapes go on.
TEST_F(EndToEnd, APrometheusServerScrapesThroughBasicAuthAndClientCertificates) {
  ASSERT_NO_FATAL_FAILURE(startQMgr("demo.yaml", frozen()));
  const std::string d = dir_.path();
  ASSERT_EQ(servertest::makeCA(d, "ca"), "");
  ASSERT_EQ(servertest::makeSignedCertificate(d, "server", "ca"), "");
  ASSERT_EQ(servertest::makeSignedCertificate(d, "renewed", "ca"), "");
  servertest::CertificateOptions client;
  client.commonName = "prometheus";
  client.altNames = "DNS:prometheus.example.com";
  client.usage = "clientAuth";
  ASSERT_EQ(servertest::makeSignedCertificate(d, "client", "ca", client), "");
  const std::string password = "the-scrapers-password";
  std::ofstream(dir_.file("password")) << password;
  const std::string tls =
      "tls_server_config:\n  cert_file: server.cert.pem\n"
      "  key_file: server.key.pem\n";
  std::ofstream(dir_.file("basic.yml"))
      << tls << "basic_auth_users:\n  prometheus: " << servertest::bcryptHash(password) << "\n";
  std::ofstream(dir_.file("mtls.yml")) << tls
                                       << "  client_auth_type: RequireAndVerifyClientCert\n"
                                          "  client_ca_file: ca.cert.pem\n"
                                          "  client_allowed_sans: [prometheus.example.com]\n";
  Settings s;
  s.usePublications = false;
  s.webConfigFile = dir_.file("basic.yml");
  ASSERT_NO_FATAL_FAILURE(startExporter(s));
  ServerProcess mtls;
  int mtlsPort = 0;
  s.webConfigFile = dir_.file("mtls.yml");
  ASSERT_NO_FATAL_FAILURE(startExporterAs(mtls, "mtls", s, &mtlsPort));

  auto job = [&](const std::string& name, int port, const std::string& auth,
                 const std::string& clientCert) {
    std::string j =
        "  - job_name: " + name +
        "\n    scheme: https\n    tls_config:\n      ca_file: " + dir_.file("ca.cert.pem") +
        "\n      server_name: localhost\n";
    if (!clientCert.empty()) {
      j += "      cert_file: " + dir_.file(clientCert + ".cert.pem") +
           "\n      key_file: " + dir_.file(clientCert + ".key.pem") + "\n";
    }
    j += auth;
    return j + "    static_configs:\n      - targets: ['127.0.0.1:" + std::to_string(port) + "']\n";
  };
  servertest::PrometheusServer prom;
  ASSERT_EQ(
      prom.startWith(
          dir_,
          job("password", port_,
              "    basic_auth:\n      username: prometheus\n      password_file: " +
                  dir_.file("password") + "\n",
              "") +
              job("wrong_password", port_,
                  "    basic_auth:\n      username: prometheus\n      password: not-the-password\n",
                  "") +
              job("client_cert", mtlsPort, "", "client") + job("no_client_cert", mtlsPort, "", "")),
      "");
  auto query = [&](const std::string& q, const std::string& expect) {
    return expectQuery(prom, q, expect);
  };

  for (const char* up : {"password", "client_cert"}) {
    SCOPED_TRACE(up);
    const std::string status =
        query("zarvo_qmgr_status%7Bjob%3D%22" + std::string(up) + "%22%7D", "\"qmgr\":\"QM1\"");
    EXPECT_TRUE(contains(status, ",\"2\"]")) << status;
    query("up%7Bjob%3D%22" + std::string(up) + "%22%7D", ",\"1\"]");
  }
  for (const char* down : {"wrong_password", "no_client_cert"}) {
    SCOPED_TRACE(down);
    query("up%7Bjob%3D%22" + std::string(down) + "%22%7D", ",\"0\"]");
    const std::string none =
        query("zarvo_qmgr_status%7Bjob%3D%22" + std::string(down) + "%22%7D", "\"result\":[]");
    EXPECT_FALSE(contains(none, "\"qmgr\"")) << none;
  }

  // Renewed on disk: the next connection is served the new certificate, and
  // Prometheus goes on scraping through it.
  const std::string before = servertest::servedFingerprint(mtlsPort);
  ASSERT_EQ(before, servertest::fingerprintOf(dir_.file("server.cert.pem")));
  const std::time_t renewedAt = std::time(nullptr);
  for (const char* ext : {".cert.pem", ".key.pem"}) {
    const std::string bytes = readFile(dir_.file(std::string("renewed") + ext));
    std::ofstream(dir_.file(std::string("server") + ext), std::ios::trunc) << bytes;
  }
  const std::string renewed = servertest::fingerprintOf(dir_.file("renewed.cert.pem"));
  const auto end = std::chrono::steady_clock::now() + 30s;
  while (servertest::servedFingerprint(mtlsPort) != renewed &&
         std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(100ms);
  }
  EXPECT_EQ(servertest::servedFingerprint(mtlsPort), renewed) << mtls.log();
  query("timestamp(up%7Bjob%3D%22client_cert%22%7D%20%3D%3D%201)%20%3E%20" +
            std::to_string(renewedAt + 2),
        "\"job\":\"client_cert\"");
  EXPECT_TRUE(mtls.running()) << mtls.log();
  EXPECT_TRUE(exporter_.running()) << exporter_.log();
}

}  // namespace
