// Fuzz target for the PCF decoder: decodes a whole message the way a reply
// is walked, and checks that every step stays inside the buffer and moves
// forward. Run it with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <span>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> message(data, size);
  auto [header, offset] = zarvo::ReadPCFHeader(message);
  if (header.has_value() != (size >= 36)) __builtin_trap();
  while (offset < size) {
    auto [p, used] = zarvo::ReadPCFParameter(message.subspan(offset));
    if (used == 0 || used > size - offset) __builtin_trap();
    check(p, 1);
    // Re-encoding what was decoded must be safe too.
    (void)p.Bytes();
    offset += used;
  }
  return 0;
}
