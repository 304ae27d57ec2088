// Fuzz target for the duration parser. Texts without a fraction are also
// parsed by an exact reference (in 128 bits, saturating), and both must agree
// on whether the text is valid and on its value: sums that pass the range of
// 64-bit nanoseconds must be refused, never wrapped. Run it with
// scripts/fuzz.sh.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "pkg/config/duration.h"

namespace {

using u128 = unsigned __int128;

// Far above any valid sum; every step saturates here.
constexpr u128 kSaturated = u128{1} << 100;

u128 unitOf(std::string_view unit) {
  constexpr uint64_t kSecond = 1000000000;
  if (unit == "ns") return 1;
  if (unit == "us" || unit == "\xc2\xb5s" || unit == "\xce\xbcs") return 1000;
  if (unit == "ms") return 1000000;
  if (unit == "s") return kSecond;
  if (unit == "m") return 60 * kSecond;
  if (unit == "h") return 3600 * kSecond;
  return 0;
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The value of a text without '.', or none when it is not a valid duration.
std::optional<int64_t> reference(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s == "0") return 0;
  if (s.empty()) return std::nullopt;
  u128 total = 0;
  while (!s.empty()) {
    if (!isDigit(s[0])) return std::nullopt;
    u128 whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); i++) {
      whole = whole * 10 + static_cast<u128>(s[i] - '0');
      if (whole > kSaturated) whole = kSaturated;
    }
    s.remove_prefix(i);
    i = 0;
    while (i < s.size() && !isDigit(s[i])) i++;
    const u128 unit = unitOf(s.substr(0, i));
    if (unit == 0) return std::nullopt;
    s.remove_prefix(i);
    total += whole * unit;
    if (total > kSaturated) total = kSaturated;
  }
  const u128 limit = u128{1} << 63;
  if (total > limit || (!negative && total == limit)) return std::nullopt;
  return negative ? static_cast<int64_t>(0 - static_cast<uint64_t>(total))
                  : static_cast<int64_t>(total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::chrono::nanoseconds ns{0};
  const bool ok = config::parseDuration(text, &ns).ok();
  if (text.find('.') != std::string_view::npos) return 0;
  const std::optional<int64_t> want = reference(text);
  if (ok != want.has_value()) __builtin_trap();
  if (ok && ns.count() != *want) __builtin_trap();
  return 0;
}
