// xbmetric_status_bench - the status collectors against a generated queue manager of
// 10,000 queues and 2,000 channel instances (with AMQP channels, topics,
// subscriptions, clusters and listeners added), each collection beside the
// bare get loop of the same commands: the same puts and the same gets into
// the same buffer, without decoding or storing anything.
//
//   build/bench/xbmetric/xbmetric_status_bench [benchmark flags]
//
// Counters per benchmark: replies per iteration, allocations per reply, and
// for the collections the values stored per reply. After the run it prints
// each collection's time as a ratio to its bare loop.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "simqmgr.h"
#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"
#include "xbmetric/cluster.h"
#include "xbmetric/globals.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"
#include "xbmetric/status.h"
#include "xbmetric/sub.h"
#include "xbmetric/topic.h"
#include "zarvo/testing/pcfsamples.h"

namespace {

std::atomic<uint64_t> gAllocations{0};

}  // namespace

// The replaced operator new allocates with malloc and the replaced operator
// delete frees with free; g++ does not see that they are a pair when it
// inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  gAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

using namespace xbmetric;

constexpr int kQueues = 10000;
constexpr int kChannelInstances = 2000;

// What the generated scenario lacks for the other kinds.
std::string extraSections() {
  std::string y = "amqpChannels:\n";
  for (int c = 0; c < 2; c++) {
    y += "  - name: BENCH.AMQP." + std::to_string(c) + "\n    maxInstances: 500\n    instances:\n";
    for (int i = 0; i < 100; i++) {
      y += "      - {clientId: client-" + std::to_string(c * 100 + i) + ", connectionName: 10.9." +
           std::to_string(c) + "." + std::to_string(i) + ", startedAgo: 1h}\n";
    }
  }
  y += "topics:\n";
  for (int t = 0; t < 50; t++) {
    y += "  - {topicString: bench/t" + std::to_string(t) +
         ", publishers: 2, publishesPerSecond: 4}\n";
  }
  y += "subscriptions:\n";
  for (int s = 0; s < 50; s++) {
    char dest[32];
    std::snprintf(dest, sizeof dest, "BENCH.Q.%06d", s + 1);
    y += "  - {name: BENCH.SUB." + std::to_string(s) + ", topic: bench/t" + std::to_string(s) +
         ", destination: " + dest + "}\n";
  }
  y += "listeners:\n  - {name: L1, port: 1414}\n  - {name: L2, port: 1415}\n";
  y += "clusters:\n  - {name: BENCH.C1, repository: FULL}\n  - {name: BENCH.C2}\n";
  return y;
}

// The one queue manager of the run, started on first use.
struct Bench {
  xbmtest::SimulatedQMgr sim;
  std::string error;

  Bench() {
    const std::string file = "/tmp/xbmetric_status_bench_" + std::to_string(getpid()) + ".yaml";
    const std::string cmd = std::string(XB_SCENARIO_DIR) + "/generate.sh " +
                            std::to_string(kQueues) + " " + std::to_string(kChannelInstances) +
                            " QMBIG > " + file;
    if (std::system(cmd.c_str()) != 0) {
      error = "generate.sh failed";
      return;
    }
    std::ofstream(file, std::ios::app) << extraSections();
    xbmtest::SimulatedQMgr::Options o;
    o.name = "QMBIG";
    o.scenarioFile = file;
    error = sim.Start(o);
    std::remove(file.c_str());
    if (!error.empty()) return;
    sim.UseForLocalConnections();
    ConnectionConfig cc;
    cc.UseStatus = true;
    cc.WaitInterval = 30;
    if (const zarvo::Error err = InitConnection("QMBIG", "SYSTEM.DEFAULT.MODEL.QUEUE", "", cc);
        err.failed()) {
      error = err.text();
    }
  }
};

Bench& bench() {
  static Bench* b = new Bench;
  return *b;
}

// One command as the collector sends it, and the replies read back with no
// decoding at all. Returns the number of replies.
int bareExchange(const StatusCommand& command) {
  statusClearReplyQ();
  StatusCommandHeaders h = statusSetCommandHeaders();
  h.cfh.Command = command.command;
  for (const zarvo::PCFParameter& p : command.parameters) h.add(p);
  const std::vector<uint8_t> message = h.message();
  connectionInfo& ci = currentConnection();
  if (ci.si.cmdQObj.Put(h.md, h.pmo, message).failed()) return 0;
  std::vector<uint8_t> buf(10240);
  int replies = 0;
  while (true) {
    zarvo::XBMD md = zarvo::NewXBMD();
    zarvo::XBGMO gmo = zarvo::NewXBGMO();
    gmo.Options = XBGMO_WAIT | XBGMO_NO_SYNCPOINT | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    gmo.WaitInterval = ci.waitInterval * 1000;
    gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
    gmo.Version = XBGMO_VERSION_2;
    md.CorrelId = h.md.MsgId;
    const zarvo::Result<int32_t> got = ci.si.statusReplyQObj.Get(md, gmo, buf);
    if (got.failed() || got.value() < 36) return replies;
    replies++;
    if (buf[20] == XBCFC_LAST) return replies;  // the header's Control, little-endian
  }
}

using Commands = std::vector<StatusCommand>;

Commands channelCommands() {
  return {{XBCMD_INQUIRE_CHANNEL_STATUS,
           {pcfString(XBCACH_CHANNEL_NAME, "*"),
            pcfInt(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL)}}};
}
Commands queueCommands() {
  return {{XBCMD_INQUIRE_Q_STATUS,
           {pcfString(XBCA_Q_NAME, "*"), pcfInt(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)}}};
}
Commands amqpCommands() {
  return {{XBCMD_INQUIRE_CHANNEL_STATUS,
           {pcfString(XBCACH_CHANNEL_NAME, "*"), pcfInt(XBIACH_CHANNEL_TYPE, XBCHT_AMQP),
            pcfString(XBCACH_CLIENT_ID, "*")}}};
}
Commands topicCommands() {
  Commands c;
  for (int32_t view : {XBIACF_TOPIC_SUB, XBIACF_TOPIC_PUB, XBIACF_TOPIC_STATUS}) {
    c.push_back({XBCMD_INQUIRE_TOPIC_STATUS,
                 {pcfString(XBCA_TOPIC_STRING, "#"), pcfInt(XBIACF_TOPIC_STATUS_TYPE, view)}});
  }
  return c;
}
Commands subCommands() {
  return {{XBCMD_INQUIRE_SUB_STATUS, {pcfString(XBCACF_SUB_NAME, "*")}}};
}
Commands clusterCommands() {
  return {{XBCMD_INQUIRE_CLUSTER_Q_MGR,
           {pcfString(XBCA_CLUSTER_Q_MGR_NAME, currentConnection().si.resolvedQMgrName)}}};
}
Commands qmgrCommands() {
  return {{XBCMD_INQUIRE_LISTENER_STATUS, {pcfString(XBCACH_LISTENER_NAME, "*")}},
          {XBCMD_INQUIRE_Q_MGR_STATUS, {}}};
}

struct Kind {
  const char* name;
  Commands (*commands)();
  zarvo::Error (*collect)();
  std::vector<int> sets;  // the kinds whose values are counted
  bool inquiresObject;    // the collection also inquires the queue manager object
};

const std::vector<Kind>& kinds() {
  static const std::vector<Kind> k = {
      {"channel", channelCommands, [] { return CollectChannelStatus("*"); }, {OBJ_CHANNEL}, false},
      {"queue", queueCommands, [] { return CollectQueueStatus("*"); }, {OBJ_QUEUE}, false},
      {"amqp",
       amqpCommands,
       [] { return CollectAMQPChannelStatus("*"); },
       {OBJ_AMQP_CHANNEL},
       false},
      {"topic", topicCommands, [] { return CollectTopicStatus("#"); }, {OBJ_TOPIC}, false},
      {"sub", subCommands, [] { return CollectSubStatus("*"); }, {OBJ_SUBSCRIPTION}, false},
      {"cluster", clusterCommands, CollectClusterStatus, {OBJ_CLUSTER}, false},
      {"qmgr", qmgrCommands, CollectQueueManagerStatus, {OBJ_QMGR}, true},
  };
  return k;
}

int bareKind(const Kind& k) {
  int replies = 0;
  if (k.inquiresObject) {
    auto values = currentConnection().si.qMgrObject.Inq({XBCA_Q_MGR_NAME, XBCA_Q_MGR_DESC});
    benchmark::DoNotOptimize(values);
  }
  for (const StatusCommand& c : k.commands()) replies += bareExchange(c);
  return replies;
}

size_t valuesStored(const Kind& k) {
  size_t n = 0;
  for (int kind : k.sets) {
    for (const auto& [name, attr] : GetObjectStatus("", kind)->Attributes) n += attr.Values.size();
  }
  return n;
}

bool ready(benchmark::State& state) {
  if (!bench().error.empty()) {
    state.SkipWithError(bench().error.c_str());
    return false;
  }
  return true;
}

void report(benchmark::State& state, uint64_t allocations, int64_t replies) {
  const double perIteration = static_cast<double>(state.iterations());
  state.counters["replies"] = static_cast<double>(replies) / perIteration;
  state.counters["allocs_per_reply"] =
      replies > 0 ? static_cast<double>(allocations) / static_cast<double>(replies) : 0;
}

void BM_Bare(benchmark::State& state, const Kind* k) {
  if (!ready(state)) return;
  int64_t replies = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) replies += bareKind(*k);
  report(state, gAllocations.load() - before, replies);
}

void BM_Collect(benchmark::State& state, const Kind* k) {
  if (!ready(state)) return;
  // The first collection builds the table and sees every object for the
  // first time; the measured ones are the steady state.
  (void)k->collect();
  const int perCollection = bareKind(*k);  // the same replies, counted
  size_t values = 0;
  const uint64_t before = gAllocations.load();
  for (auto _ : state) {
    const zarvo::Error err = k->collect();
    if (err.failed()) state.SkipWithError(err.text().c_str());
    values += valuesStored(*k);
  }
  const uint64_t allocations = gAllocations.load() - before;
  const auto replies = static_cast<int64_t>(perCollection) * state.iterations();
  report(state, allocations, replies);
  state.counters["values_per_reply"] =
      replies > 0 ? static_cast<double>(values) / static_cast<double>(replies) : 0;
}

void BM_BareFullPoll(benchmark::State& state) {
  if (!ready(state)) return;
  for (auto _ : state) {
    for (const Kind& k : kinds()) benchmark::DoNotOptimize(bareKind(k));
  }
}

void BM_CollectFullPoll(benchmark::State& state) {
  if (!ready(state)) return;
  for (const Kind& k : kinds()) (void)k.collect();
  for (auto _ : state) {
    for (const Kind& k : kinds()) {
      if (const zarvo::Error err = k.collect(); err.failed())
        state.SkipWithError(err.text().c_str());
    }
  }
}

// Decoding alone, without a queue manager: one collection's worth of
// server-connection channel status replies (41 parameters each, a job name
// of their own) decoded and stored, on a connection of its own.
void BM_DecodeChannelReplies(benchmark::State& state) {
  const std::string saved = globals().currentConnectionKey;
  globals().currentConnectionKey = "decode";
  initConnection("decode");
  ChannelInitAttributes();
  std::vector<std::vector<uint8_t>> replies;
  for (int i = 0; i < kChannelInstances; i++) {
    std::vector<uint8_t> r = zarvo::xbmtest::channelStatusReply();
    // The job name's last eight characters, at its place in the sample.
    const std::string job = "00001234000000AB";
    const auto at = std::search(r.begin(), r.end(), job.begin(), job.end());
    char unique[9];
    std::snprintf(unique, sizeof unique, "%08X", i);
    std::copy(unique, unique + 8, at + 8);
    replies.push_back(std::move(r));
  }
  const auto now = std::chrono::system_clock::now();
  auto collect = [&] {
    statusBeginCollection(OBJ_CHANNEL, {}, true);
    for (const std::vector<uint8_t>& r : replies) {
      const auto [header, used] = zarvo::ReadPCFHeader(r);
      statusMarkSeen(OBJ_CHANNEL, parseChlData(XBOT_CURRENT_CHANNEL, &*header,
                                               std::span<const uint8_t>(r).subspan(used), now));
    }
    statusPruneUnseen(OBJ_CHANNEL);
  };
  collect();
  const uint64_t before = gAllocations.load();
  for (auto _ : state) collect();
  const auto decoded = static_cast<double>(state.iterations()) * kChannelInstances;
  state.counters["allocs_per_reply"] = static_cast<double>(gAllocations.load() - before) / decoded;
  state.counters["per_reply_us"] =
      benchmark::Counter(decoded, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  globals().connectionRegistry.erase("decode");
  globals().currentConnectionKey = saved;
}

// Keeps every result's time so that the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nTime of each collection as a ratio to its bare get loop:\n");
    for (const auto& [name, t] : times_) {
      const std::string::size_type at = name.find("Collect");
      if (at == std::string::npos || name.ends_with("_mean") || name.ends_with("_stddev") ||
          name.ends_with("_cv")) {
        continue;
      }
      std::string bare = name;
      bare.replace(at, 7, "Bare");
      const auto b = times_.find(bare);
      if (b == times_.end() || b->second <= 0) continue;
      std::printf("  %-28s %10.3f ms / %10.3f ms = %.2fx\n", name.c_str(), t, b->second,
                  t / b->second);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  for (const Kind& k : kinds()) {
    benchmark::RegisterBenchmark((std::string("BM_Bare/") + k.name).c_str(), BM_Bare, &k)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("BM_Collect/") + k.name).c_str(), BM_Collect, &k)
        ->Unit(benchmark::kMillisecond);
  }
  benchmark::RegisterBenchmark("BM_DecodeChannelReplies", BM_DecodeChannelReplies)
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_BareFullPoll", BM_BareFullPoll)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("BM_CollectFullPoll", BM_CollectFullPoll)
      ->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  EndConnection();
  bench().sim.Stop();
  return 0;
}
