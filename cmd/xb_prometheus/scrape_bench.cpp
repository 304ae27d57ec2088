// What a scrape costs: generated queue managers of 1,000 and 10,000 queues
// with 2,000 channel instances, each scraped through the built exporter, and
// beside it, in the same run and against the same queue manager, the bare
// collection that the scrape makes: the publication gets and the status
// command exchanges of the collection library, called in this process
// without gauges, rendering or HTTP.
//
// Per scrape it reports the wall time, the exporter's CPU time and the queue
// manager's, and the exporter's resident memory, then the growth from the
// small to the large queue manager and the wall time as a ratio to the bare
// collection's.
//
//   build/bench/cmd/xb_prometheus/xb_prometheus_scrape_bench [SCRAPES [QUEUES...]]
//
// QUEUES replaces the two queue managers' sizes. For a heap profile, the
// exporter runs under the program and arguments of XB_SCRAPE_BENCH_WRAPPER
// (for example "/usr/bin/heaptrack -o /tmp/scrape"); its figures are then
// those of the wrapper and mean little. With XB_SCRAPE_BENCH_GZIP=1 the
// scrapes ask for gzip, as a Prometheus server does (bytes are then the
// compressed ones).
//
// A Release build with -DXB_BENCHMARKS=ON. It measures; it asserts nothing.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"
#include "cmd/xb_prometheus/testing/benchconfig.h"
#include "simqmgr.h"
#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"
#include "xbmetric/cluster.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/publications.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"
#include "xbmetric/sub.h"
#include "xbmetric/topic.h"
#include "xbmetric/xbif.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kExporter = XB_PROMETHEUS_BIN;
const std::string kGenerate = XB_GENERATE_SCRIPT;

using xbprom::testing::kBenchChannels;
using xbprom::testing::kBenchQueues;
// No topics or subscriptions of their own (see benchconfig.h).
const char* const kTopics = "";
const char* const kSubscriptions = "";

double cpuSeconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  unsigned long long utime = 0, stime = 0;
  for (int i = 3; i <= 15 && fields >> f; i++) {
    if (i == 14) utime = std::stoull(f);
    if (i == 15) stime = std::stoull(f);
  }
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double residentMB(pid_t pid, const char* field = "VmRSS:") {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024;
  }
  return 0;
}

std::string generate(int queues, int instances) {
  std::string out;
  if (servertest::runCommand({kGenerate, std::to_string(queues), std::to_string(instances)}, "",
                             &out, std::chrono::minutes(2)) != 0) {
    std::fprintf(stderr, "xb_prometheus_scrape_bench: %s failed: %s\n", kGenerate.c_str(),
                 out.c_str());
    std::exit(1);
  }
  return out;
}

struct Figures {
  double wallMs = 0;
  double ownCpuMs = 0;  // the exporter's, or this process's for the bare collection
  double qmgrCpuMs = 0;
  double connectedMB = 0;  // resident after the connection, before any scrape
  double rssMB = 0;
  double peakMB = 0;
  size_t bytes = 0;
};

// The collection library's calls of one scrape, in this process, with the
// patterns of the exporter's configuration.
Figures bareCollection(const xbmtest::SimulatedQMgr& qm, int rounds) {
  xbmetric::ConnectionConfig cc;
  cc.UsePublications = true;
  cc.UseStatus = true;
  cc.WaitInterval = 30;
  if (zarvo::Error e = xbmetric::InitConnection("QMBIG", "SYSTEM.DEFAULT.MODEL.QUEUE", "", cc);
      e.failed()) {
    std::fprintf(stderr, "xb_prometheus_scrape_bench: connect: %s\n", e.text().c_str());
    std::exit(1);
  }
  xbmetric::DiscoverySettings ds;
  ds.QueueList = kBenchQueues;
  ds.CheckQueueList = true;
  (void)xbmetric::DiscoverAndSubscribe(ds);
  (void)xbmetric::RediscoverAttributes(xbmetric::OBJ_CHANNEL, kBenchChannels);
  xbmetric::ChannelInitAttributes();
  xbmetric::QueueInitAttributes();
  xbmetric::TopicInitAttributes();
  xbmetric::SubInitAttributes();
  xbmetric::QueueManagerInitAttributes();
  xbmetric::ClusterInitAttributes();
  xbmetric::ChannelAMQPInitAttributes();
  auto once = [] {
    (void)xbmetric::ProcessPublications();
    (void)xbmetric::CollectChannelStatus(kBenchChannels);
    (void)xbmetric::CollectTopicStatus(kTopics);
    (void)xbmetric::CollectSubStatus(kSubscriptions);
    (void)xbmetric::CollectQueueStatus(kBenchQueues);
    (void)xbmetric::CollectQueueManagerStatus();
    (void)xbmetric::CollectClusterStatus();
  };
  once();  // warm-up
  const pid_t self = getpid();
  const double cpu0 = cpuSeconds(self), qcpu0 = cpuSeconds(qm.Pid());
  const Clock::time_point t0 = Clock::now();
  for (int i = 0; i < rounds; i++) once();
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  Figures f;
  f.wallMs = wall / rounds;
  f.ownCpuMs = (cpuSeconds(self) - cpu0) * 1000 / rounds;
  f.qmgrCpuMs = (cpuSeconds(qm.Pid()) - qcpu0) * 1000 / rounds;
  xbmetric::EndConnection();
  return f;
}

Figures exporterScrapes(const xbmtest::SimulatedQMgr& qm, const servertest::TempDir& dir,
                        int rounds) {
  const std::string config = dir.file("exporter.yaml");
  std::ofstream(config) << xbprom::testing::benchConfigText();
  servertest::ServerProcess exporter;
  std::vector<std::string> args = {"-f", config, "-log.level=info"};
  std::string program = kExporter;
  if (const char* wrapper = std::getenv("XB_SCRAPE_BENCH_WRAPPER"); wrapper && *wrapper) {
    std::istringstream words(wrapper);
    std::vector<std::string> prefix;
    for (std::string w; words >> w;) prefix.push_back(w);
    program = prefix.front();
    args.insert(args.begin(), kExporter);
    args.insert(args.begin(), prefix.begin() + 1, prefix.end());
  }
  if (std::string err = exporter.start(args, program); !err.empty()) {
    std::fprintf(stderr, "xb_prometheus_scrape_bench: exporter: %s\n", err.c_str());
    std::exit(1);
  }
  const int port = exporter.port();
  if (port == 0) {
    std::fprintf(stderr, "xb_prometheus_scrape_bench: the exporter did not listen:\n%s\n",
                 exporter.log().c_str());
    std::exit(1);
  }
  Figures f;
  f.connectedMB = residentMB(exporter.pid());
  servertest::HttpClient client(port);
  servertest::Request r;
  r.target = "/metrics";
  if (const char* gzip = std::getenv("XB_SCRAPE_BENCH_GZIP"); gzip && *gzip == '1') {
    r.headers = {{"Accept-Encoding", "gzip"}};
  }
  auto scrape = [&] {
    servertest::Reply reply = client.request(r);
    if (reply.status != 200) {
      std::fprintf(stderr, "xb_prometheus_scrape_bench: scrape: %u %s %s\n", reply.status,
                   reply.error.c_str(), reply.body.substr(0, 500).c_str());
      std::exit(1);
    }
    return reply.body.size();
  };
  scrape();  // the first after the connection
  scrape();  // warm-up
  const double cpu0 = cpuSeconds(exporter.pid()), qcpu0 = cpuSeconds(qm.Pid());
  const Clock::time_point t0 = Clock::now();
  size_t bytes = 0;
  for (int i = 0; i < rounds; i++) bytes = scrape();
  const double wall = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  f.wallMs = wall / rounds;
  f.ownCpuMs = (cpuSeconds(exporter.pid()) - cpu0) * 1000 / rounds;
  f.qmgrCpuMs = (cpuSeconds(qm.Pid()) - qcpu0) * 1000 / rounds;
  f.rssMB = residentMB(exporter.pid());
  f.peakMB = residentMB(exporter.pid(), "VmHWM:");
  f.bytes = bytes;
  exporter.kill();
  return f;
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const int instances = 2000;
  struct Row {
    int queues;
    Figures bare, scrape;
  };
  std::vector<int> sizes;
  for (int i = 2; i < argc; i++) sizes.push_back(std::atoi(argv[i]));
  if (sizes.empty()) sizes = {1000, 10000};
  std::vector<Row> rows;
  for (int queues : sizes) {
    servertest::TempDir dir;
    xbmtest::SimulatedQMgr qm;
    xbmtest::SimulatedQMgr::Options o;
    o.name = "QMBIG";
    o.scenario = generate(queues, instances);
    if (std::string err = qm.Start(o); !err.empty()) {
      std::fprintf(stderr, "xb_prometheus_scrape_bench: queue manager: %s\n", err.c_str());
      return 1;
    }
    qm.UseForLocalConnections();
    Row row{queues, bareCollection(qm, rounds), exporterScrapes(qm, dir, rounds)};
    rows.push_back(row);
    qm.Stop();
  }

  std::printf("%d scrapes each, %d channel instances\n", rounds, instances);
  std::printf("%8s  %-8s %10s %10s %10s %8s %8s %8s %10s\n", "queues", "what", "wall ms",
              "own cpu ms", "qm cpu ms", "conn MB", "rss MB", "peak MB", "bytes");
  for (const Row& r : rows) {
    std::printf("%8d  %-8s %10.1f %10.1f %10.1f %8s %8s %8s %10s\n", r.queues, "bare",
                r.bare.wallMs, r.bare.ownCpuMs, r.bare.qmgrCpuMs, "-", "-", "-", "-");
    std::printf("%8d  %-8s %10.1f %10.1f %10.1f %8.1f %8.1f %8.1f %10zu\n", r.queues, "scrape",
                r.scrape.wallMs, r.scrape.ownCpuMs, r.scrape.qmgrCpuMs, r.scrape.connectedMB,
                r.scrape.rssMB, r.scrape.peakMB, r.scrape.bytes);
    std::printf("%8d  scrape wall / bare wall = %.2f\n", r.queues, r.scrape.wallMs / r.bare.wallMs);
  }
  if (rows.size() == 2) {
    const Figures& a = rows[0].scrape;
    const Figures& b = rows[1].scrape;
    std::printf(
        "growth 1,000 -> 10,000 queues (x10): wall %.2fx, exporter cpu %.2fx, "
        "queue manager cpu %.2fx, rss %.2fx\n",
        b.wallMs / a.wallMs, b.ownCpuMs / a.ownCpuMs, b.qmgrCpuMs / a.qmgrCpuMs, b.rssMB / a.rssMB);
  }
  return 0;
}
