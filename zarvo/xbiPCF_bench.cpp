// Decoding speed of the PCF decoder on a channel status reply, walked the
// way the status collectors walk their replies: into new records
// (ReadPCFParameter) and into records kept from walk to walk
// (ReadPCFParameterInto), side by side with the decoder as it was before
// records could be reused (the baseline), with the heap allocations that each
// walk of the reply makes. Compare the three within one run.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <span>
#include <vector>

#include "zarvo/testing/pcfbaseline.h"
#include "zarvo/testing/pcfsamples.h"
#include "zarvo/xbiPCF.h"

namespace {

// Every allocation of the process, counted.
std::atomic<int64_t> allocations{0};

}  // namespace

// The replaced operator new allocates with malloc and the replaced operator
// delete frees with free; g++ does not see that they are a pair when it
// inlines them.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n > 0 ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
  std::free(p);
}
void operator delete(void* p, size_t) noexcept {
  std::free(p);
}

namespace {

// Runs `walk` (one decoding of the whole reply) for every iteration and
// reports the figures of one walk.
template <typename Walk>
void measure(benchmark::State& state, Walk walk) {
  const std::vector<uint8_t> message = zarvo::xbmtest::channelStatusReply();
  const std::span<const uint8_t> buffer(message);
  walk(buffer);  // warm: records that are reused have grown to fit
  int64_t parameters = 0;
  const int64_t before = allocations.load();
  for (auto _ : state) parameters += walk(buffer);
  const int64_t allocated = allocations.load() - before;
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  state.SetItemsProcessed(parameters);
  state.counters["bytes"] = static_cast<double>(message.size());
  state.counters["allocs_per_reply"] =
      static_cast<double>(allocated) / static_cast<double>(state.iterations());
  state.counters["ns_per_param"] = benchmark::Counter(
      static_cast<double>(parameters), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}

void BM_DecodeChannelStatusReply_Baseline(benchmark::State& state) {
  measure(state, [](std::span<const uint8_t> buffer) {
    int64_t parameters = 0;
    auto [header, offset] = zarvo::ReadPCFHeader(buffer);
    benchmark::DoNotOptimize(header);
    while (offset < buffer.size()) {
      auto [p, used] = zarvo::pcfbaseline::ReadParameter(buffer.subspan(offset));
      benchmark::DoNotOptimize(p);
      offset += used;
      parameters += 1 + static_cast<int64_t>(p.GroupList.size());
    }
    return parameters;
  });
}
BENCHMARK(BM_DecodeChannelStatusReply_Baseline);

void BM_DecodeChannelStatusReply(benchmark::State& state) {
  measure(state, [](std::span<const uint8_t> buffer) {
    int64_t parameters = 0;
    auto [header, offset] = zarvo::ReadPCFHeader(buffer);
    benchmark::DoNotOptimize(header);
    while (offset < buffer.size()) {
      auto [p, used] = zarvo::ReadPCFParameter(buffer.subspan(offset));
      benchmark::DoNotOptimize(p);
      offset += used;
      parameters += 1 + static_cast<int64_t>(p.GroupList.size());
    }
    return parameters;
  });
}
BENCHMARK(BM_DecodeChannelStatusReply);

// One record per position in the reply, kept from walk to walk.
void BM_DecodeChannelStatusReply_Reused(benchmark::State& state) {
  std::vector<zarvo::PCFRecord> records;
  measure(state, [&records](std::span<const uint8_t> buffer) {
    int64_t parameters = 0;
    auto [header, offset] = zarvo::ReadPCFHeader(buffer);
    benchmark::DoNotOptimize(header);
    for (size_t position = 0; offset < buffer.size(); position++) {
      if (records.size() == position) records.emplace_back();
      zarvo::PCFRecord& p = records[position];
      offset += zarvo::ReadPCFParameterInto(buffer.subspan(offset), &p);
      benchmark::DoNotOptimize(p);
      parameters += 1 + static_cast<int64_t>(p.GroupList().size());
    }
    return parameters;
  });
}
BENCHMARK(BM_DecodeChannelStatusReply_Reused);

void BM_EncodeCommand(benchmark::State& state) {
  zarvo::PCFParameter name;
  name.Type = XBCFT_STRING;
  name.Parameter = XBCACH_CHANNEL_NAME;
  name.String = {"SYSTEM.DEF.SVRCONN"};
  zarvo::PCFParameter attrs;
  attrs.Type = XBCFT_INTEGER_LIST;
  attrs.Parameter = 1405;
  attrs.Int64Value = {1501, 1502, 1503, 1504, 1505, 1506};
  for (auto _ : state) {
    zarvo::XBCFH h = zarvo::NewXBCFH();
    h.Type = XBCFT_COMMAND_XR;
    h.Version = 3;
    h.Command = XBCMD_INQUIRE_CHANNEL_STATUS;
    std::vector<uint8_t> body;
    for (const zarvo::PCFParameter* p : {&name, &attrs}) {
      h.ParameterCount++;
      const std::vector<uint8_t> b = p->Bytes();
      body.insert(body.end(), b.begin(), b.end());
    }
    std::vector<uint8_t> message = h.Bytes();
    message.insert(message.end(), body.begin(), body.end());
    benchmark::DoNotOptimize(message);
  }
}
BENCHMARK(BM_EncodeCommand);

}  // namespace

BENCHMARK_MAIN();
