// The exporter under a failing queue manager, as a black box: the built
// exporter with keep-running and a short reconnect interval against a
// simulated queue manager of the demo scenario, driven through one fault
// per test case. For each fault the test checks what the scrapes show while
// it lasts, that the exporter serves everything again once it is over
// (within one reconnect interval plus a bounded margin), and that its file
// descriptors and threads have not grown: the counts after the last round
// are compared with those after the first recovery.
//
// Each case prints one line "fault-matrix: ..." with its figures (recovery
// time, descriptors, threads and resident memory before and after), which
// scripts/faults.sh gathers into a table. XB_FAULT_ROUNDS (default 3) sets
// the rounds of each fault and XB_FAULT_RECONNECTIONS (default 50) the
// reconnections in a row of that case, XB_FAULT_REPLY_DEPTH (default 5000)
// the maximum depth of the reply queues, which the flood and the full
// queue fill.
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"
#include "xbm/testing/simqmgr.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using servertest::contains;
using servertest::HttpClient;
using servertest::readFile;
using servertest::Reply;
using servertest::Request;
using servertest::ServerProcess;
using servertest::TempDir;

const std::string kExporter = XB_PROMETHEUS_BIN;
const std::string kScenarioDir = XB_SCENARIO_DIR;
constexpr auto kReconnectInterval = 500ms;
constexpr int kWaitIntervalSecs = 1;
// How long a fault may take to be over once its cause is gone: one
// reconnect interval, a scrape that may still meet the fault (bounded by
// the wait interval for each of the status kinds) and a sanitized build on
// a busy machine.
constexpr auto kRecoveryBound = 60s;
// Noise in the counts after recovery: the HTTP connection of a scrape that
// the server has not closed yet.
constexpr int kFdNoise = 2;
constexpr int kThreadNoise = 1;

int envInt(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0' ? std::atoi(v) : fallback;
}

// The series lines of the zarvo families that the collection found: all but
// those of every scrape (build information, collection steps).
std::vector<std::string> zarvoSeries(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("zarvo_", 0) == 0 && !servertest::isEveryScrapeLine(line)) out.push_back(line);
  }
  return out;
}

size_t familyCount(const std::string& text) {
  std::vector<std::string> names;
  for (const std::string& line : zarvoSeries(text)) {
    names.push_back(line.substr(0, line.find_first_of("{ ")));
  }
  std::sort(names.begin(), names.end());
  return static_cast<size_t>(std::unique(names.begin(), names.end()) - names.begin());
}

// Connected and polled: the queue manager's status is 2 (running) and the
// other families are there.
bool running(const std::string& body) {
  bool up = false;
  for (const std::string& line : zarvoSeries(body)) {
    up = up || (line.starts_with("zarvo_qmgr_status{") && line.ends_with("} 2"));
  }
  return up && familyCount(body) > 10;
}

// What a scrape shows while the exporter cannot collect: nothing of the
// exporter (the scrape that met the fault), or only the queue manager's
// status at 0 (while disconnected), in the series of the running queue
// manager.
bool disconnected(const std::string& body) {
  const std::vector<std::string> series = zarvoSeries(body);
  if (series.empty()) return true;
  return series.size() == 1 && series[0].starts_with("zarvo_qmgr_status{") &&
         contains(series[0], "hostname=\"qm1.demo.example\"") && series[0].ends_with("} 0");
}

// A published value (from the statistics publications) is in the scrape.
bool published(const std::string& body) {
  return contains(body, "\nzarvo_qmgr_connect_count{");
}

double seriesValue(const std::string& body, const std::string& name) {
  for (const std::string& line : zarvoSeries(body)) {
    if (line.starts_with(name + "{")) return std::atof(line.substr(line.rfind(' ') + 1).c_str());
  }
  return -1;
}

// The publications the scrape's collection read.
double publications(const std::string& body) {
  return seriesValue(body, "zarvo_qmgr_exporter_publications");
}

int entryCount(const std::string& dir) {
  int n = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
  }
  return n;
}

long rssKiB(pid_t pid) {
  std::istringstream in(readFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

struct Usage {
  int fds = 0;
  int threads = 0;
  long rss = 0;
};

std::string configText(const std::string& queues) {
  std::ostringstream y;
  y << "global:\n  useObjectStatus: true\n  usePublications: true\n  useResetQStats: false\n"
    << "  logLevel: info\n  metaprefix: \"\"\n  pollInterval: 0s\n  rediscoverInterval: 1h\n"
    << "  tzOffset: 0h\n  locale: \"\"\n"
    << "connection:\n  queueManager: QM1\n  clientConnection: false\n  connName: \"\"\n"
    << "  channel: \"\"\n  ccdtUrl: \"\"\n  user: \"\"\n  replyQueue: SYSTEM.DEFAULT.MODEL.QUEUE\n"
    << "  replyQueue2: \"\"\n  durableSubPrefix: \"\"\n  waitInterval: " << kWaitIntervalSecs
    << "\nobjects:\n  queues: " << queues << "\n  channels: [\"*\"]\n  amqpChannels: [\"*\"]\n"
    << "  topics: [\"#\"]\n  subscriptions: [\"PRICE.*\"]\n"
    << "filters:\n  hideSvrConnJobname: false\n  hideAMQPClientId: false\n"
    << "  showInactiveChannels: false\n  queueSubscriptionSelector: []\n"
    << "prometheus:\n  port: \"0\"\n  host: 127.0.0.1\n  metricsPath: /metrics\n"
    << "  namespace: zarvo\n  httpsCertFile: \"\"\n  httpsKeyFile: \"\"\n  keepRunning: true\n"
    << "  reconnectInterval: " << kReconnectInterval.count() << "ms\n";
  return y.str();
}

// One queue manager and one exporter.
class Rig {
 public:
  void start() {
    opts_.name = "QM1";
    std::string scenario = readFile(kScenarioDir + "/demo.yaml");
    // Statistics every second, so that publications come within a scrape
    // or two.
    const std::string interval = "statistics: {interval: 10s";
    const size_t at = scenario.find(interval);
    ASSERT_NE(at, std::string::npos);
    scenario.replace(at, interval.size(), "statistics: {interval: 1s");
    // The reply queues' depth bounds the cost of the faults that fill them.
    const std::string queues = "\nqueues:\n";
    const size_t q = scenario.find(queues);
    ASSERT_NE(q, std::string::npos);
    scenario.insert(q + queues.size(),
                    "  - {name: SYSTEM.DEFAULT.MODEL.QUEUE, type: model, maxDepth: " +
                        std::to_string(envInt("XB_FAULT_REPLY_DEPTH", 5000)) + "}\n");
    opts_.scenario = scenario;
    ASSERT_EQ(qm.Start(opts_), "");
    qm.UseForLocalConnections();  // the exporter inherits the runtime directory
    const std::string config = dir_.file("exporter.yaml");
    std::ofstream(config) << configText("[\"APP.*\", \"CLUS.*\", \"QM2\", \"QM3\"]");
    ASSERT_EQ(exporter.start({"-f", config}, kExporter), "");
    port_ = exporter.port();
    ASSERT_GT(port_, 0) << exporter.log();
  }

  // Starts the queue manager again in the same runtime directory, as a
  // restart on the same machine would.
  void restartQMgr() { ASSERT_EQ(qm.Start(opts_), ""); }

  Reply scrape() {
    HttpClient c(port_);
    Request r;
    r.target = "/metrics";
    return c.request(r);
  }

  // Scrapes until `done` holds (at most `bound`); returns the time taken,
  // or -1 ms (with a failure) when it never held.
  std::chrono::milliseconds scrapeUntil(const std::function<bool(const std::string&)>& done,
                                        std::chrono::seconds bound = kRecoveryBound) {
    const auto begin = Clock::now();
    std::string body;
    do {
      const Reply r = scrape();
      EXPECT_EQ(r.error, "") << exporter.log();
      EXPECT_EQ(r.status, 200u) << r.body;
      body = r.body;
      if (done(body)) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - begin);
      }
      std::this_thread::sleep_for(50ms);
    } while (Clock::now() - begin < bound);
    ADD_FAILURE() << "no scrape as expected; the last:\n" << body << "\n" << tail();
    return -1ms;
  }

  int ctl(const std::vector<std::string>& args) {
    std::string out;
    const int status = qm.Ctl(args, &out);
    EXPECT_EQ(status, 0) << out;
    return status;
  }

  // The exporter's descriptors, threads and memory, counted between
  // scrapes once the server has closed the last scrape's connection.
  Usage usage() {
    const pid_t pid = exporter.pid();
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    int fds = entryCount(fdDir);
    for (int i = 0; i < 50; i++) {
      std::this_thread::sleep_for(20ms);
      const int again = entryCount(fdDir);
      const bool steady = again == fds;
      fds = again;
      if (steady) break;
    }
    return {fds, entryCount("/proc/" + std::to_string(pid) + "/task"), rssKiB(pid)};
  }

  int port() const { return port_; }

  std::string tail() const {
    const std::string log = exporter.log();
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
  }

  xbmtest::SimulatedQMgr qm;
  ServerProcess exporter;

 private:
  TempDir dir_;
  xbmtest::SimulatedQMgr::Options opts_;
  int port_ = 0;
};

// A fault that the exporter survives: what starts it, what ends it, the
// scrape that shows it has been met, and what every further scrape shows
// while it lasts.
struct Fault {
  const char* name;
  const char* shows;  // for the table
  std::function<void(Rig&)> begin;
  std::function<void(Rig&)> end;
  std::function<bool(const std::string&)> met;
  std::function<bool(const std::string&)> during;
  // What the scrape shows once the fault is over; everything by default.
  std::function<bool(const std::string&)> recovered = running;
};

std::ostream& operator<<(std::ostream& o, const Fault& f) {
  return o << f.name;
}

void printLine(const std::string& name, const std::string& shows, std::chrono::milliseconds worst,
               const Usage& before, const Usage& after) {
  std::cout << "fault-matrix: " << name << " | " << shows << " | " << worst.count() << " ms | "
            << before.fds << " -> " << after.fds << " | " << before.threads << " -> "
            << after.threads << " | " << before.rss << " -> " << after.rss << " KiB\n"
            << std::flush;
}

class FaultMatrix : public ::testing::TestWithParam<Fault> {};

TEST_P(FaultMatrix, ShowsTheFaultThenRecoversWithoutGrowing) {
  const Fault& f = GetParam();
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(rig.start());
  rig.scrapeUntil(running);

  const int rounds = std::max(2, envInt("XB_FAULT_ROUNDS", 3));
  Usage baseline, last;
  std::chrono::milliseconds worst{0};
  for (int round = 0; round < rounds; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(f.begin(rig));
    ASSERT_GE(rig.scrapeUntil(f.met).count(), 0);
    for (int i = 0; i < 2; i++) {
      const Reply r = rig.scrape();
      ASSERT_EQ(r.status, 200u) << r.error << rig.tail();
      EXPECT_TRUE(f.during(r.body)) << r.body;
    }
    ASSERT_NO_FATAL_FAILURE(f.end(rig));
    const std::chrono::milliseconds took = rig.scrapeUntil(f.recovered);
    ASSERT_GE(took.count(), 0);
    EXPECT_LE(took, kRecoveryBound);
    worst = std::max(worst, took);
    (round == 0 ? baseline : last) = rig.usage();
  }
  EXPECT_TRUE(rig.exporter.running()) << rig.tail();
  EXPECT_LE(last.fds, baseline.fds + kFdNoise);
  EXPECT_LE(last.threads, baseline.threads + kThreadNoise);
  printLine(f.name, f.shows, worst, baseline, last);
}

void nothing(Rig&) {}

Fault ctlFault(const char* name, const char* shows, const std::vector<std::string>& on,
               const std::vector<std::string>& off) {
  return {name,
          shows,
          [on](Rig& r) { ASSERT_EQ(r.ctl(on), 0); },
          [off](Rig& r) { ASSERT_EQ(r.ctl(off), 0); },
          disconnected,
          disconnected};
}

// A reply kind that spoils every reply until "off". The binding reads what
// it can of a malformed reply without failing the scrape: a structure cut
// short keeps 0 in the fields that are missing, the walk follows the bytes
// rather than the header's count, and a structure of an unknown type is
// skipped by its length (so an object whose name came in it is missing).
Fault malformed(const char* name, const char* kind, const char* shows,
                const std::function<bool(const std::string&)>& during) {
  return {name,
          shows,
          [kind](Rig& r) {
            ASSERT_EQ(r.ctl({"cmdserver-malform", kind}), 0);
          },
          [](Rig& r) {
            ASSERT_EQ(r.ctl({"cmdserver-malform", "off"}), 0);
          },
          during,
          during};
}

bool noClusters(const std::string& body) {
  return running(body) && !contains(body, "\nzarvo_cluster_");
}

const Fault kFaults[] = {
    {"KilledMidScrape", "the scrape in progress: nothing; then status 0",
     [](Rig& r) {
       // Replies come late, so that the kill falls into a scrape.
       ASSERT_EQ(r.ctl({"cmdserver-delay", "600"}), 0);
       Reply inFlight;
       std::thread scraper([&] { inFlight = r.scrape(); });
       std::this_thread::sleep_for(300ms);
       r.qm.Kill();
       scraper.join();
       EXPECT_EQ(inFlight.status, 200u) << inFlight.error;
       EXPECT_TRUE(disconnected(inFlight.body)) << inFlight.body;
     },
     [](Rig& r) { r.restartQMgr(); }, disconnected, disconnected},
    {"KilledAndRestarted", "status 0", [](Rig& r) { r.qm.Kill(); }, [](Rig& r) { r.restartQMgr(); },
     disconnected, disconnected},
    ctlFault("CommandServerStopped", "nothing, or status 0 while reconnecting",
             {"cmdserver", "stop"}, {"cmdserver", "start"}),
    ctlFault("RepliesDelayedBeyondTheWaitInterval", "nothing, or status 0 while reconnecting",
             {"cmdserver-delay", std::to_string(kWaitIntervalSecs * 1000 + 1500)},
             {"cmdserver-delay", "0"}),
    malformed("MalformedTruncated", "truncated", "everything; the value cut short reads as 0",
              running),
    malformed("MalformedCount", "count", "everything", running),
    malformed("MalformedType", "type",
              "everything but the objects named in the skipped structure (clusters)", noClusters),
    ctlFault("MalformedCorrelId", "nothing, or status 0 while reconnecting",
             {"cmdserver-malform", "correlid"}, {"cmdserver-malform", "off"}),
    ctlFault("MalformedOversize", "nothing, or status 0 while reconnecting",
             {"cmdserver-malform", "oversize"}, {"cmdserver-malform", "off"}),
    // The published values stay until publications bring newer ones, or a
    // rediscovery finds them stale.
    {"PublicationsStopped", "everything, the published values of before, none read",
     [](Rig& r) {
       ASSERT_GE(r.scrapeUntil(published).count(), 0);
       ASSERT_EQ(r.ctl({"stats", "stop"}), 0);
     },
     [](Rig& r) {
       ASSERT_EQ(r.ctl({"stats", "start"}), 0);
     },
     [](const std::string& b) { return running(b) && published(b) && publications(b) == 0; },
     [](const std::string& b) { return running(b) && published(b) && publications(b) == 0; },
     [](const std::string& b) { return running(b) && published(b) && publications(b) > 0; }},
    {"PublicationsFlooded", "everything, the flood counted in exporter_publications",
     [](Rig& r) {
       ASSERT_EQ(r.ctl({"stats-flood", "100000"}), 0);
     },
     nothing, [](const std::string& b) { return running(b) && publications(b) >= 1000; }, running},
    {"Injected2009", "the scrape that meets it: nothing; then status 0 or everything",
     [](Rig& r) {
       ASSERT_EQ(r.ctl({"inject", "XBGET", "2009", "1"}), 0);
     },
     nothing, [](const std::string& b) { return zarvoSeries(b).empty(); },
     [](const std::string& b) { return disconnected(b) || running(b); }},
    // The exporter empties its reply queue before each command.
    {"ReplyQueueFull", "everything",
     [](Rig& r) {
       ASSERT_EQ(r.ctl({"fill-queue", "AXB.*"}), 0);
     },
     nothing, running, running},
    {"ReplyQueueGetInhibited", "the scrape that meets it: nothing; then everything",
     [](Rig& r) {
       ASSERT_EQ(r.ctl({"inhibit", "AXB.*", "get", "on"}), 0);
     },
     nothing, [](const std::string& b) { return zarvoSeries(b).empty(); },
     [](const std::string& b) { return disconnected(b) || running(b); }},
};

INSTANTIATE_TEST_SUITE_P(Faults, FaultMatrix, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<Fault>& i) {
                           std::string n = i.param.name;
                           n[0] = static_cast<char>(std::toupper(n[0]));
                           return n;
                         });

// Faults that end the process, with the status the connection loop gives.
TEST(FaultsThatEnd, StandbyEndsTheProcessWithStatus30) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(rig.start());
  rig.scrapeUntil(running);
  ASSERT_EQ(rig.ctl({"standby", "on"}), 0);
  // The scrape that meets the broken connection; the reconnection then
  // meets the standby queue manager.
  (void)rig.scrape();
  EXPECT_EQ(rig.exporter.waitExit(), 30) << rig.tail();
  printLine("StandbyEndsTheProcess", "exit 30 at the reconnection", 0ms, {}, {});
}

TEST(FaultsThatEnd, Injected2559EndsTheProcessWithStatus0) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(rig.start());
  rig.scrapeUntil(running);
  ASSERT_EQ(rig.ctl({"inject", "XBGET", "2559", "1"}), 0);
  const Reply ending = rig.scrape();
  EXPECT_TRUE(zarvoSeries(ending.body).empty()) << ending.body;
  EXPECT_EQ(rig.exporter.waitExit(), 0) << rig.tail();
  EXPECT_TRUE(contains(rig.exporter.log(), "Done.")) << rig.tail();
  printLine("Injected2559EndsTheProcess", "nothing; exit 0", 0ms, {}, {});
}

// Reconnections in a row: each broken connection is met by a scrape that
// shows nothing of the exporter, and the next connection serves again.
TEST(Reconnections, InARowLeaveNoDescriptorsOrThreadsBehind) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(rig.start());
  rig.scrapeUntil(running);
  const int count = std::max(2, envInt("XB_FAULT_RECONNECTIONS", 50));
  Usage baseline;
  std::chrono::milliseconds worst{0};
  for (int i = 0; i < count; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(rig.ctl({"drop-connections"}), 0);
    const Reply broken = rig.scrape();
    ASSERT_EQ(broken.status, 200u) << broken.error << rig.tail();
    EXPECT_TRUE(zarvoSeries(broken.body).empty()) << broken.body;
    const std::chrono::milliseconds took = rig.scrapeUntil(running);
    ASSERT_GE(took.count(), 0);
    worst = std::max(worst, took);
    if (i == 0) baseline = rig.usage();
  }
  const Usage last = rig.usage();
  EXPECT_LE(last.fds, baseline.fds + kFdNoise);
  EXPECT_LE(last.threads, baseline.threads + kThreadNoise);
  printLine(std::to_string(count) + "Reconnections", "each: nothing, then everything", worst,
            baseline, last);
}

// A hundred scrapers at once, each on its own connection with three
// requests sent before any answer is read (a scrape, the landing page,
// another scrape): every request is answered with 200, each connection's
// answers come in the order of its requests, and every scrape is whole.
TEST(Load, AHundredScrapersAtOnceAreAllAnsweredInOrder) {
  Rig rig;
  ASSERT_NO_FATAL_FAILURE(rig.start());
  rig.scrapeUntil(running);
  constexpr int kScrapers = 100;
  struct Result {
    std::string error;
    std::vector<Reply> replies;
  };
  std::vector<Result> results(kScrapers);
  std::vector<std::thread> scrapers;
  scrapers.reserve(kScrapers);
  for (int i = 0; i < kScrapers; i++) {
    scrapers.emplace_back([&, i] {
      HttpClient c(rig.port());
      Request metrics, landing;
      metrics.target = "/metrics";
      landing.target = "/";
      for (const Request* r : {&metrics, &landing, &metrics}) {
        const std::string e = c.send(*r);
        if (!e.empty()) {
          results[i].error = e;
          return;
        }
      }
      for (int k = 0; k < 3; k++) results[i].replies.push_back(c.read(120s));
    });
  }
  for (std::thread& t : scrapers) t.join();
  for (int i = 0; i < kScrapers; i++) {
    SCOPED_TRACE("scraper " + std::to_string(i));
    const Result& r = results[i];
    ASSERT_EQ(r.error, "");
    ASSERT_EQ(r.replies.size(), 3u);
    for (const Reply& reply : r.replies) {
      EXPECT_EQ(reply.error, "");
      EXPECT_EQ(reply.status, 200u);
    }
    EXPECT_TRUE(running(r.replies[0].body)) << r.replies[0].body.substr(0, 500);
    EXPECT_TRUE(zarvoSeries(r.replies[1].body).empty());
    EXPECT_TRUE(contains(r.replies[1].body, "/metrics")) << r.replies[1].body;
    EXPECT_TRUE(running(r.replies[2].body)) << r.replies[2].body.substr(0, 500);
  }
  EXPECT_TRUE(rig.exporter.running()) << rig.tail();
}

}  // namespace
