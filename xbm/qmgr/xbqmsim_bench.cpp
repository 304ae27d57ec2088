// qmgr_xbqmsim_bench - speed and memory of the client library and the simulated
// queue manager, measured against a real xbqmsim process:
//   0. the baseline: a plain round trip of 100 bytes between two processes
//      over a local socket pair, blocking reads (median of 20,000);
//   1. put and get of a 100-byte message on the local socket, one round
//      trip each (median and 99th percentile of 20,000), and its ratio to
//      two plain round trips, with the CPU time that the client (this
//      thread) and xbqmsim spend per put and get;
//   2. 10,000 queues (resident memory of xbqmsim with and without them) and
//      50,000 durable subscriptions held (resident memory before and after);
//   3. 50,000 waiting messages drained by non-waiting gets.
// The queue manager and the client (and the two ends of the plain round
// trip) run on two separate processors, as on a real host; the first line
// says which (see xbm/testing/cpus.h); --no-pin leaves them where the
// system puts them.
// Run it from an optimised build: build/bench/xbm/qmgr/qmgr_xbqmsim_bench [--no-pin]
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "cpus.h"
#include "procstat.h"
#include "simqmgr.h"
#include "xbmcall.h"

namespace {

using namespace xbmtest;
using Clock = std::chrono::steady_clock;

long RssKb(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

double Us(Clock::duration d) {
  return std::chrono::duration<double, std::micro>(d).count();
}

// CPU time of the calling thread, in microseconds.
double ThreadCpuUs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e6 + static_cast<double>(ts.tv_nsec) / 1e3;
}

// Round trips of 100 bytes to an echoing child process over a socket pair,
// with blocking reads and writes: what the machine gives without any
// spinning. Returns the median in microseconds.
double PlainRoundTripUs(const CpuPlan& cpus, int rounds) {
  int sv[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM, 0, sv) != 0) return -1;
  cpus.RunOnQueueManagerCpu();
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(sv[0]);
    char b[100];
    for (;;) {
      size_t got = 0;
      while (got < sizeof b) {
        const ssize_t n = ::read(sv[1], b + got, sizeof b - got);
        if (n <= 0) ::_exit(0);
        got += static_cast<size_t>(n);
      }
      if (::write(sv[1], b, sizeof b) != static_cast<ssize_t>(sizeof b)) ::_exit(1);
    }
  }
  cpus.RunOnApplicationCpu();
  ::close(sv[1]);
  char b[100] = {};
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(rounds));
  for (int i = 0; i < rounds + 1000; ++i) {
    auto t0 = Clock::now();
    if (::write(sv[0], b, sizeof b) != static_cast<ssize_t>(sizeof b)) break;
    size_t got = 0;
    while (got < sizeof b) {
      const ssize_t n = ::read(sv[0], b + got, sizeof b - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    auto t1 = Clock::now();
    if (i >= 1000) samples.push_back(Us(t1 - t0));
  }
  ::close(sv[0]);
  ::waitpid(child, nullptr, 0);
  if (samples.empty()) return -1;
  std::sort(samples.begin(), samples.end());
  return samples[samples.size() / 2];
}

bool Check(Rc r, const char* what) {
  if (r.cc == XBCC_FAILED) {
    std::fprintf(stderr, "%s failed: %d\n", what, static_cast<int>(r.rc));
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc > 2 || (argc == 2 && std::string(argv[1]) != "--no-pin")) {
    std::fprintf(stderr, "usage: qmgr_xbqmsim_bench [--no-pin]\n");
    return 2;
  }
  const CpuPlan cpus = CpuPlan::Choose(argc == 1);
  std::printf("processors: %s\n", cpus.Describe().c_str());
  const double plain = PlainRoundTripUs(cpus, 20000);
  std::printf("plain round trip, socket pair, 100 bytes: median %.1f us\n", plain);
  // One scenario holds the 10,000 queues; the other figures use DEV.QUEUE.1.
  std::ostringstream sc;
  sc << "queueManager: {name: QM1, maxHandles: 100000}\nqueues:\n  - {name: DEV.QUEUE.1, maxDepth: "
        "100000}\n";
  // The same queue manager without them, for what the queues take.
  long rssWithout = -1;
  cpus.RunOnQueueManagerCpu();
  {
    SimulatedQMgr bare;
    SimulatedQMgr::Options o;
    o.scenario = sc.str();
    if (bare.Start(o).empty()) rssWithout = RssKb(bare.Pid());
  }
  for (int i = 0; i < 10000; ++i) sc << "  - {name: BENCH.Q." << i << ", maxDepth: 5000}\n";
  SimulatedQMgr qm;
  SimulatedQMgr::Options o;
  o.scenario = sc.str();
  std::string err = qm.Start(o);
  cpus.RunOnApplicationCpu();
  if (!err.empty()) {
    std::fprintf(stderr, "%s\n", err.c_str());
    return 1;
  }
  qm.UseForLocalConnections();
  long rssStart = RssKb(qm.Pid());
  std::printf(
      "10,000 queues take %ld kB of xbqmsim's resident memory (%ld kB with them, %ld kB "
      "without)\n",
      rssStart - rssWithout, rssStart, rssWithout);

  XBHCONN h = XBHC_UNUSABLE_HCONN;
  if (!Check(Connect("QM1", &h), "connect")) return 1;
  XBHOBJ out = 0, in = 0;
  if (!Check(OpenQ(h, "DEV.QUEUE.1", XBOO_OUTPUT, &out), "open") ||
      !Check(OpenQ(h, "DEV.QUEUE.1", XBOO_INPUT_SHARED, &in), "open")) {
    return 1;
  }

  // 1. Round trips.
  std::string payload(100, 'p');
  std::vector<char> buf(1024);
  std::vector<double> samples;
  const int kRounds = 20000;
  samples.reserve(kRounds);
  double cpu0 = 0, qmCpu0 = 0;
  for (int i = 0; i < kRounds + 1000; ++i) {
    if (i == 1000) {
      cpu0 = ThreadCpuUs();
      qmCpu0 = UsageOf(qm.Pid()).cpuMs * 1000;
    }
    XBMD md = NewMD();
    XBPMO pmo = NewPMO();
    XBMD gmd = NewMD();
    XBGMO gmo = NewGMO();
    XBLONG cc = 0, rc = 0, len = 0;
    auto t0 = Clock::now();
    XBPUT(h, out, &md, &pmo, 100, payload.data(), &cc, &rc);
    XBGET(h, in, &gmd, &gmo, static_cast<XBLONG>(buf.size()), buf.data(), &len, &cc, &rc);
    auto t1 = Clock::now();
    if (cc != XBCC_OK) {
      std::fprintf(stderr, "round trip failed: %d\n", static_cast<int>(rc));
      return 1;
    }
    if (i >= 1000) samples.push_back(Us(t1 - t0));  // the first thousand warm up
  }
  const double clientCpu = (ThreadCpuUs() - cpu0) / kRounds;
  const double qmCpu = (UsageOf(qm.Pid()).cpuMs * 1000 - qmCpu0) / kRounds;
  std::sort(samples.begin(), samples.end());
  const double median = samples[samples.size() / 2];
  std::printf(
      "put+get round trip, local socket, 100 bytes: median %.1f us, p99 %.1f us (%d samples), "
      "%.2f times two plain round trips; cpu per put+get: client %.1f us, xbqmsim %.1f us\n",
      median, samples[samples.size() * 99 / 100], kRounds, median / (2 * plain), clientCpu, qmCpu);

  // 2. 50,000 durable subscriptions, each closed at once (the subscription
  // stays, the handle goes), on top of the 10,000 queues.
  long rssQueues = RssKb(qm.Pid());
  auto s0 = Clock::now();
  for (int i = 0; i < 50000; ++i) {
    std::string topic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/BENCH.Q." + std::to_string(i % 10000) +
                        "/T" + std::to_string(i / 10000);
    std::string name = "BENCH_" + topic;
    XBSD sd = NewSD(topic.c_str(), XBSO_CREATE | XBSO_DURABLE);
    sd.SubName.VSPtr = name.data();
    sd.SubName.VSLength = static_cast<XBLONG>(name.size());
    XBHOBJ hsub = 0;
    Rc r;
    XBSUB(h, &sd, &in, &hsub, &r.cc, &r.rc);
    if (!Check(r, "subscribe")) return 1;
    if (!Check(Close(h, &hsub), "close subscription")) return 1;
  }
  auto s1 = Clock::now();
  long rssSubs = RssKb(qm.Pid());
  std::printf(
      "xbqmsim resident memory: %ld kB at start with 10,000 queues, %ld kB before and %ld kB after "
      "50,000 subscriptions (%.0f bytes each); made in %.2f s\n",
      rssStart, rssQueues, rssSubs, (rssSubs - rssQueues) * 1024.0 / 50000, Us(s1 - s0) / 1e6);

  // 3. Drain 50,000 messages with non-waiting gets.
  if (qm.Ctl({"put", "DEV.QUEUE.1", std::string(200, 'm'), "count=50000"}) != 0) {
    std::fprintf(stderr, "could not fill the queue\n");
    return 1;
  }
  auto d0 = Clock::now();
  int got = 0;
  for (;;) {
    XBMD md = NewMD();
    XBGMO gmo = NewGMO(XBGMO_NO_WAIT | XBGMO_NO_SYNCPOINT);
    XBLONG cc = 0, rc = 0, len = 0;
    XBGET(h, in, &md, &gmo, static_cast<XBLONG>(buf.size()), buf.data(), &len, &cc, &rc);
    if (rc == XBRC_NO_MSG_AVAILABLE) break;
    if (cc != XBCC_OK) {
      std::fprintf(stderr, "drain failed: %d\n", static_cast<int>(rc));
      return 1;
    }
    ++got;
  }
  auto d1 = Clock::now();
  std::printf("drained %d waiting messages with non-waiting gets in %.3f s\n", got,
              Us(d1 - d0) / 1e6);
  (void)Disconnect(&h);
  return got == 50000 ? 0 : 1;
}
