// Messages consumed per second through a callback, beside the same messages
// read by a plain loop of non-waiting gets (the baseline), from one running
// simulated queue manager. Each iteration consumes a batch of 100-byte
// messages put beforehand (the puts are not timed); the time of a callback
// batch runs from the start of consumption to the return of the batch's last
// callback. At the end the program prints the two rates over all iterations
// and their ratio. Run it from an optimised build, for instance
//   build/bench/zarvo/zarvo_xbicb_bench --benchmark_repetitions=5
//       --benchmark_enable_random_interleaving=true
// (one command line).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include "simqmgr.h"
#include "zarvo/testing/qmsession.h"
#include "zarvo/xbi.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kBatch = 10000;
const std::string kText(100, 'm');

// The queue manager, its connection and the queue of the messages, for the
// whole run.
struct Setup {
  xbmtest::SimulatedQMgr sim;
  zarvo::XBQueueManager qm;
  zarvo::XBObject out, in;
  std::string error;

  Setup() {
    error = zarvo::qmtest::StartLocal(sim,
                                      "queueManager: {name: QM1}\nqueues:\n"
                                      "  - {name: BENCH.Q, maxDepth: 100000}\n");
    if (!error.empty()) return;
    auto qm0 = zarvo::Connx("QM1", nullptr);
    qm = qm0.value();
    if (qm0.failed()) error = qm0.error().text();
    auto out0 = zarvo::qmtest::OpenQueue(qm, "BENCH.Q", XBOO_OUTPUT);
    auto in0 = zarvo::qmtest::OpenQueue(qm, "BENCH.Q", XBOO_INPUT_SHARED);
    out = out0.value();
    in = in0.value();
    if (out0.failed() || in0.failed()) error = out0.error().text() + in0.error().text();
  }
  ~Setup() { (void)qm.Disc(); }
};

Setup& setup() {
  static Setup s;
  return s;
}

// Messages and seconds of every timed batch of one kind.
struct Totals {
  double messages = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? messages / seconds : 0; }
};
Totals getTotals, callbackTotals;

bool fill(benchmark::State& state) {
  Setup& s = setup();
  for (int i = 0; i < kBatch; ++i) {
    zarvo::XBMD md = zarvo::NewXBMD();
    zarvo::XBPMO pmo = zarvo::NewXBPMO();
    pmo.Options = XBPMO_NO_SYNCPOINT;
    const zarvo::Error err = s.out.Put(md, pmo, zarvo::qmtest::AsBytes(kText));
    if (err.failed()) {
      state.SkipWithError(err.text().c_str());
      return false;
    }
  }
  return true;
}

void finish(benchmark::State& state, Totals& totals, Clock::duration took, int consumed) {
  const double seconds = std::chrono::duration<double>(took).count();
  state.SetIterationTime(seconds);
  totals.messages += consumed;
  totals.seconds += seconds;
  if (consumed != kBatch) state.SkipWithError("a batch was not consumed whole");
}

void BM_GetLoop(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::vector<uint8_t> buffer(1024);
  for (auto _ : state) {
    if (!fill(state)) return;
    int consumed = 0;
    const auto start = Clock::now();
    for (;;) {
      zarvo::XBMD md = zarvo::NewXBMD();
      zarvo::XBGMO gmo = zarvo::NewXBGMO();
      gmo.Options = XBGMO_NO_SYNCPOINT;
      gmo.WaitInterval = 0;
      gmo.MatchOptions = XBMO_NONE;
      auto length = s.in.Get(md, gmo, buffer);
      if (length.failed()) break;
      benchmark::DoNotOptimize(length.value());
      ++consumed;
    }
    finish(state, getTotals, Clock::now() - start, consumed);
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_GetLoop)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Callback(benchmark::State& state) {
  Setup& s = setup();
  if (!s.error.empty()) return state.SkipWithError(s.error.c_str());
  std::mutex mu;
  std::condition_variable cv;
  int consumed = 0;
  zarvo::XBCBD cbd;
  cbd.CallbackFunction = [&](zarvo::XBQueueManager&, zarvo::XBObject&, zarvo::XBMD&, zarvo::XBGMO&,
                             std::span<const uint8_t> data, zarvo::XBCBC& ctx,
                             const zarvo::XBReturn&) {
    if (ctx.CallType != XBCBCT_MSG_REMOVED) return;
    benchmark::DoNotOptimize(data.data());
    std::lock_guard<std::mutex> lock(mu);
    if (++consumed == kBatch) cv.notify_all();
  };
  zarvo::XBMD md = zarvo::NewXBMD();
  zarvo::XBGMO gmo = zarvo::NewXBGMO();
  gmo.Options = XBGMO_NO_SYNCPOINT;
  gmo.MatchOptions = XBMO_NONE;
  if (zarvo::Error e = s.in.CB(XBOP_REGISTER, cbd, md, gmo); e.failed()) {
    return state.SkipWithError(e.text().c_str());
  }
  for (auto _ : state) {
    if (!fill(state)) break;
    consumed = 0;
    const auto start = Clock::now();
    if (zarvo::Error e = s.qm.Ctl(XBOP_START, zarvo::XBCTLO{}); e.failed()) {
      state.SkipWithError(e.text().c_str());
      break;
    }
    Clock::duration took{};
    {
      std::unique_lock<std::mutex> lock(mu);
      cv.wait_for(lock, std::chrono::seconds(60), [&] { return consumed == kBatch; });
      took = Clock::now() - start;
    }
    (void)s.qm.Ctl(XBOP_STOP, zarvo::XBCTLO{});
    finish(state, callbackTotals, took, consumed);
  }
  (void)s.in.CB(XBOP_DEREGISTER, cbd, md, gmo);
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_Callback)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (getTotals.rate() > 0 && callbackTotals.rate() > 0) {
    std::printf("get loop: %.0f messages/s, callback: %.0f messages/s, get loop / callback: %.3f\n",
                getTotals.rate(), callbackTotals.rate(), getTotals.rate() / callbackTotals.rate());
  }
  return 0;
}
