// qmgr_services_bench - speed of the command server and the statistics
// publisher over a large queue manager, in process (no client library).
//
//   build/bench/xbm/qmgr/qmgr_services_bench [QUEUES]    default 10000
//
// Prints, for the median of five runs: the time until every reply of an
// inquire-queue-status for "*" is on the reply queue, and the time one
// statistics interval takes with a subscriber for every queue's statistics.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>

#include "cmdserver/cmdserver.h"
#include "pcf/simpcf.h"
#include "qmgr.h"
#include "stats/publisher.h"

namespace {

using Ms = std::chrono::duration<double, std::milli>;

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 10000;
  xbqm::ScenarioQMgr sc;
  sc.info.name = "QMB";
  sc.info.commandLevel = 940;
  for (int i = 0; i < n; ++i) {
    xbqm::QueueDef d;
    char name[32];
    std::snprintf(name, sizeof name, "BENCH.Q.%06d", i);
    d.name = name;
    sc.queues.push_back(d);
  }
  xbqm::QueueDef sink;
  sink.name = "BENCH.SINK";
  sink.maxDepth = 10 * n + 1000;
  sc.queues.push_back(sink);
  xbqm::QueueManagerCore core(sc, YAML::Node());
  auto world = std::make_shared<xbqm::world::World>();
  auto server = xbqm::MakeCommandServer(world);
  if (std::string err = server->Start(core); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }

  xbqm::pcf::Writer w;
  w.String(XBCA_Q_NAME, "*");
  w.Int(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS);
  xbqm::pcf::Header h;
  h.type = XBCFT_COMMAND_XR;
  h.command = XBCMD_INQUIRE_Q_STATUS;
  const std::vector<uint8_t> request = w.Finish(h);
  const size_t expected = static_cast<size_t>(n) + 2;  // the sink and the command queue too
  std::vector<double> qstatus;
  for (int run = 0; run < 5; ++run) {
    core.ClearQueue("BENCH.SINK");
    xbqm::Message m;
    m.md.format = "XBADMIN";
    m.md.msgType = XBMT_REQUEST;
    m.md.replyToQ = "BENCH.SINK";
    m.data = request;
    const auto start = std::chrono::steady_clock::now();
    core.PutMessage(core.QueueManager().commandQueue, &m, xbqm::PutOptions{});
    while (static_cast<size_t>(core.Queue("BENCH.SINK")->currentDepth) < expected) {
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    qstatus.push_back(Ms(std::chrono::steady_clock::now() - start).count());
  }

  core.ClearQueue("BENCH.SINK");
  core.DefineSubscription("BENCH.ALL.QUEUES", "$SYS/XB/INFO/QMGR/QMB/Monitor/STATQ/#",
                          "BENCH.SINK");
  std::vector<double> interval;
  int published = 0;
  const xbqm::world::Objects objects;
  for (int run = 0; run < 5; ++run) {
    core.ClearQueue("BENCH.SINK");
    const auto start = std::chrono::steady_clock::now();
    published = xbqm::PublishStatisticsInterval(core, objects);
    interval.push_back(Ms(std::chrono::steady_clock::now() - start).count());
  }
  std::printf("queues: %d\n", n);
  std::printf("inquire queue status '*': %zu replies on the reply queue in %.1f ms (median of 5)\n",
              expected, Median(qstatus));
  std::printf("statistics interval: %d publications in %.1f ms (median of 5)\n", published,
              Median(interval));
  core.BeginShutdown();
  server->Stop();
  return 0;
}
