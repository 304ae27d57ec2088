// Fuzz target for the PCF decoder: decodes a whole message the way a reply
// is walked, and checks that every step stays inside the buffer and moves
// forward, and that decoding into reused records (kept from one input to
// the next, one per position) gives exactly what ReadPCFParameter gives.
// Run it with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "zarvo/xbiPCF.h"

namespace {

// A decoded group never holds more records than it claimed.
void check(const zarvo::PCFParameter& p, int depth) {
  if (depth > zarvo::kMaxPCFGroupDepth + 1) __builtin_trap();
  if (p.GroupList.size() > static_cast<size_t>(p.ParameterCount > 0 ? p.ParameterCount : 0)) {
    __builtin_trap();
  }
  for (const zarvo::PCFParameter& child : p.GroupList) check(child, depth + 1);
}

void expectSame(const zarvo::PCFParameter& want, const zarvo::PCFRecord& got) {
  if (got.Type != want.Type || got.Parameter != want.Parameter ||
      got.CodedCharSetId != want.CodedCharSetId || got.ParameterCount != want.ParameterCount ||
      got.strucLength() != want.strucLength() || got.stringLength() != want.stringLength()) {
    __builtin_trap();
  }
  const std::span<const int64_t> ints = got.Int64Values();
  if (ints.size() != want.Int64Value.size()) __builtin_trap();
  for (size_t i = 0; i < ints.size(); i++) {
    if (ints[i] != want.Int64Value[i]) __builtin_trap();
  }
  if (got.StringCount() != want.String.size()) __builtin_trap();
  for (size_t i = 0; i < want.String.size(); i++) {
    if (got.String(i) != want.String[i]) __builtin_trap();
  }
  if (got.GroupList().size() != want.GroupList.size()) __builtin_trap();
  for (size_t i = 0; i < want.GroupList.size(); i++)
    expectSame(want.GroupList[i], got.GroupList()[i]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static std::vector<zarvo::PCFRecord> records;
  const std::span<const uint8_t> message(data, size);
  auto [header, offset] = zarvo::ReadPCFHeader(message);
  if (header.has_value() != (size >= 36)) __builtin_trap();
  for (size_t position = 0; offset < size; position++) {
    const std::span<const uint8_t> rest = message.subspan(offset);
    auto [p, used] = zarvo::ReadPCFParameter(rest);
    if (used == 0 || used > size - offset) __builtin_trap();
    check(p, 1);
    if (records.size() == position) records.emplace_back();
    if (zarvo::ReadPCFParameterInto(rest, &records[position]) != used) __builtin_trap();
    expectSame(p, records[position]);
    // Re-encoding what was decoded must be safe too.
    (void)p.Bytes();
    offset += used;
  }
  return 0;
}
