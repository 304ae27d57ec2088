// xbmetric_collect_bench - the collection library against a large simulated queue
// manager, through the client library (not a test).
//
//   build/bench/xbmetric/xbmetric_collect_bench [QUEUES]    default 10000
//
// Starts xbqmsim with a scenario of QUEUES queues (xbm/scenarios/generate.sh)
// and prints:
//   - the time DiscoverAndSubscribe takes and the handles it leaves open;
//   - ProcessPublications over one statistics interval against a loop that
//     only gets the same messages, in the same run (median of 5 rounds that
//     alternate the two), in elapsed time and in this thread's CPU time;
//   - CollectQueueStatus for "*" against an exchange of the same command
//     that decodes nothing, measured the same way;
//   - the same decoding alone, in process, over copies of those publications
//     and replies (median of 5), which the machine's load disturbs least;
//   - the heap and resident memory the library's state takes.
#include <malloc.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simqmgr.h"
#include "xbmetric/globals.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/metadata.h"
#include "xbmetric/publications.h"
#include "xbmetric/queue.h"
#include "xbmetric/xbif.h"

namespace {

using Clock = std::chrono::steady_clock;
using xbmetric::globals;

double seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// This thread's CPU time in seconds.
double cpuNow() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

// Elapsed and CPU seconds of a run of `fn`.
struct Timing {
  std::vector<double> wall, cpu;
  template <typename Fn>
  void run(Fn&& fn) {
    const auto start = Clock::now();
    const double cpuStart = cpuNow();
    fn();
    cpu.push_back(cpuNow() - cpuStart);
    wall.push_back(seconds(start));
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Bytes of heap in use.
size_t heapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

// Resident set size in bytes.
size_t resident() {
  std::ifstream statm("/proc/self/statm");
  size_t pages = 0, rss = 0;
  statm >> pages >> rss;
  return rss * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// The scenario of generate.sh with its statistics published only on
// request and a model reply queue deep enough for one interval.
std::string scenario(int queues) {
  const std::string cmd =
      std::string(XB_SCENARIO_DIR) + "/generate.sh " + std::to_string(queues) + " 0 QMBIG";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string text;
  char buf[65536];
  for (size_t n; (n = fread(buf, 1, sizeof buf, p)) > 0;) text.append(buf, n);
  if (pclose(p) != 0) return "";
  const size_t interval = text.find("interval: 60s");
  if (interval != std::string::npos) text.replace(interval, 13, "interval: 24h");
  const size_t q = text.find("queues:\n");
  if (q != std::string::npos) {
    text.insert(q + 8, "  - {name: XB.REPLY.MODEL, type: model, maxDepth: 999999999}\n");
  }
  return text;
}

int openHandles(const xbmtest::SimulatedQMgr& sim) {
  std::string out;
  sim.Ctl({"connections"}, &out);
  const size_t at = out.find("handles=");
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 8);
}

void publishInterval(const xbmtest::SimulatedQMgr& sim) {
  std::string out;
  sim.Ctl({"publish-stats"}, &out);
}

// As the exporter empties them before each pass (clear keeps the buckets).
void emptyValues() {
  for (auto& [ci, cl] : globals().metrics.Classes) {
    for (auto& [ti, ty] : cl.Types) {
      for (auto& [ei, el] : ty.Elements) el.Values.clear();
    }
  }
}

// Gets every waiting publication and does nothing with it.
int drainOnly() {
  int n = 0;
  while (xbmetric::getMessage(false).ok()) n++;
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int queues = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::string text = scenario(queues);
  if (text.empty()) {
    std::fprintf(stderr, "cannot generate the scenario\n");
    return 1;
  }
  xbmtest::SimulatedQMgr sim;
  xbmtest::SimulatedQMgr::Options o;
  o.name = "QMBIG";
  o.scenario = text;
  o.tcp = false;
  if (std::string err = sim.Start(o); !err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  sim.UseForLocalConnections();

  const size_t heapBefore = heapInUse();
  const size_t rssBefore = resident();
  xbmetric::ConnectionConfig cc;
  cc.UsePublications = true;
  cc.UseStatus = true;
  cc.WaitInterval = 30;
  if (zarvo::Error err = xbmetric::InitConnection("QMBIG", "XB.REPLY.MODEL", "", cc);
      err.failed()) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  const xbmetric::DiscoverySettings settings{"", "BENCH.*", true, ""};
  auto start = Clock::now();
  if (zarvo::Error err = xbmetric::DiscoverAndSubscribe(settings); err.failed()) {
    std::fprintf(stderr, "%s\n", err.text().c_str());
    return 1;
  }
  const double discovery = seconds(start);
  const int handles = openHandles(sim);

  // The first pass after subscribing leaves queue values out; it is not timed.
  publishInterval(sim);
  (void)xbmetric::ProcessPublications();

  constexpr int kRounds = 5;
  Timing process, bare;
  int processed = 0, got = 0;
  for (int run = 0; run < kRounds; run++) {
    publishInterval(sim);
    emptyValues();
    zarvo::Error err;
    process.run([&] { err = xbmetric::ProcessPublications(); });
    if (err.failed()) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      return 1;
    }
    processed = xbmetric::GetProcessPublicationCount();
    publishInterval(sim);
    bare.run([&] { got = drainOnly(); });
  }

  const xbmetric::StatusCommand all{XBCMD_INQUIRE_Q_STATUS,
                                    {xbmetric::pcfString(XBCA_Q_NAME, "*"),
                                     xbmetric::pcfInt(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)}};
  Timing collect, exchange;
  int replies = 0;
  for (int run = 0; run < kRounds; run++) {
    zarvo::Error err;
    collect.run([&] { err = xbmetric::CollectQueueStatus("*"); });
    if (err.failed()) {
      std::fprintf(stderr, "%s\n", err.text().c_str());
      return 1;
    }
    exchange.run([&] {
      (void)xbmetric::statusExchange(
          all, [](const zarvo::XBCFH&, std::span<const uint8_t>) {}, &replies);
    });
  }
  // The state as a collection leaves it: the model with one interval's
  // values, the subscriptions, the queue table and the status values.
  const size_t heapAfter = heapInUse();
  const size_t rssAfter = resident();

  // Copies of one interval's publications and of one set of replies, for
  // the decoding alone.
  publishInterval(sim);
  std::vector<std::vector<uint8_t>> publications;
  for (auto got = xbmetric::getMessage(false); got.ok(); got = xbmetric::getMessage(false)) {
    publications.emplace_back(got.value().begin(), got.value().end());
  }
  std::vector<std::pair<zarvo::XBCFH, std::vector<uint8_t>>> statusReplies;
  (void)xbmetric::statusExchange(all, [&](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
    statusReplies.emplace_back(h, std::vector<uint8_t>(data.begin(), data.end()));
  });
  Timing applyOnly, decodeOnly;
  std::vector<zarvo::PCFParameter> params;
  for (int run = 0; run < kRounds; run++) {
    emptyValues();
    applyOnly.run([&] {
      for (const auto& m : publications) {
        xbmetric::parsePCFResponse(m, params);
        xbmetric::applyPublication(params);
      }
    });
    decodeOnly.run([&] {
      for (const auto& [h, data] : statusReplies)
        xbmetric::parseQData(xbmetric::OBJ_QUEUE, &h, data);
    });
  }

  const double p = median(process.wall), b = median(bare.wall);
  const double c = median(collect.wall), e = median(exchange.wall);
  std::printf("queues: %d\n", queues);
  std::printf("DiscoverAndSubscribe: %.2f s, %d handles open afterwards\n", discovery, handles);
  std::printf("ProcessPublications: %d publications in %.3f s (%.0f/s), CPU %.3f s\n", processed, p,
              processed / p, median(process.cpu));
  std::printf("get only, same messages: %d publications in %.3f s (%.0f/s), CPU %.3f s\n", got, b,
              got / b, median(bare.cpu));
  std::printf("  rate ratio ProcessPublications / get only: %.2f\n", (processed / p) / (got / b));
  std::printf("CollectQueueStatus(\"*\"): %.3f s, CPU %.3f s\n", c, median(collect.cpu));
  std::printf("the same exchange without decoding (%d replies): %.3f s, CPU %.3f s\n", replies, e,
              median(exchange.cpu));
  std::printf("  time ratio CollectQueueStatus / exchange only: %.2f\n", c / e);
  const double a = median(applyOnly.wall), d = median(decodeOnly.wall);
  std::printf("in process: %zu publications decoded and applied in %.3f s (%.2f us each)\n",
              publications.size(), a, 1e6 * a / static_cast<double>(publications.size()));
  std::printf("  get only plus this: rate ratio %.2f\n", b / (b + a));
  std::printf("in process: %zu status replies decoded in %.3f s (%.2f us each)\n",
              statusReplies.size(), d, 1e6 * d / static_cast<double>(statusReplies.size()));
  std::printf("  exchange only plus this: time ratio %.2f\n", (e + d) / e);
  std::printf("library state: heap %.1f MiB, resident %.1f MiB (grown from connect to here)\n",
              static_cast<double>(heapAfter - heapBefore) / 1048576.0,
              static_cast<double>(rssAfter - rssBefore) / 1048576.0);
  xbmetric::EndConnection();
  return 0;
}
