// Decoding speed of the PCF decoder on a channel status reply, walked the
// way the status collectors walk their replies.
#include <benchmark/benchmark.h>

#include <span>

#include "zarvo/testing/pcfsamples.h"
#include "zarvo/xbiPCF.h"

namespace {

void BM_DecodeChannelStatusReply(benchmark::State& state) {
  const std::vector<uint8_t> message = zarvo::xbmtest::channelStatusReply();
  const std::span<const uint8_t> buffer(message);
  int64_t parameters = 0;
  for (auto _ : state) {
    auto [header, offset] = zarvo::ReadPCFHeader(buffer);
    benchmark::DoNotOptimize(header);
    while (offset < buffer.size()) {
      auto [p, used] = zarvo::ReadPCFParameter(buffer.subspan(offset));
      benchmark::DoNotOptimize(p);
      offset += used;
      parameters += 1 + static_cast<int64_t>(p.GroupList.size());
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(message.size()));
  state.SetItemsProcessed(parameters);
  state.counters["bytes"] = static_cast<double>(message.size());
  state.counters["ns_per_param"] = benchmark::Counter(
      static_cast<double>(parameters), benchmark::Counter::kIsRate | benchmark::Counter::kInvert,
      benchmark::Counter::kIs1000);
}
BENCHMARK(BM_DecodeChannelStatusReply);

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
