/*
 * Converts a duration text to nanoseconds by eating it from the front through a shrinking view.
 * After the sign, a loop reads one term at a time (whole digits, fraction digits, unit name),
 * turns it into an unsigned count and adds it to a running total. The bound is checked before
 * whole digits or units are multiplied and before the sum, and the sign decides at the end which
 * range applies. The target is written just before a successful return.
 */
#include "pkg/config/duration.h"

#include <limits>
#include <string>

#include "zarvo/base/xbifmt.h"

namespace config {

namespace {

struct Unit {
  std::string_view name;
  // Must not be 0, which the lookup in parseDuration takes to mean that no name matched.
  uint64_t ns;
};
constexpr Unit kUnits[] = {
    {"ns", 1},           {"us", 1000},      {"\xc2\xb5s", 1000},  // U+00B5 micro sign
    {"\xce\xbcs", 1000},                                          // U+03BC Greek small letter mu
    {"ms", 1000000},     {"s", 1000000000}, {"m", 60ULL * 1000000000}, {"h", 3600ULL * 1000000000},
};

// Magnitudes are summed as unsigned values up to this bound; the sign is
// applied at the end, so the most negative duration is representable.
constexpr uint64_t kLimit = static_cast<uint64_t>(std::numeric_limits<int64_t>::max()) + 1;

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

}  // namespace

zarvo::Error parseDuration(std::string_view text, std::chrono::nanoseconds* out) {
  const auto invalid = [&] {
    return zarvo::Error::Message(zarvo::Format("invalid duration %q", text));
  };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Tested after the sign is removed, so -0 and +0 pass too; 00 still needs a unit.
  if (s == "0") {
    *out = std::chrono::nanoseconds::zero();
    return {};
  }
  if (s.empty()) return invalid();
  uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    // Whole part.
    uint64_t whole = 0;
    size_t i = 0;
    for (; i < s.size() && isDigit(s[i]); i++) {
      const auto d = static_cast<uint64_t>(s[i] - '0');
      // Same as whole * 10 + d > kLimit, without the overflow: after 922337203685477580 the digit
      // 8 passes and 9 fails.
      if (whole > (kLimit - d) / 10) return invalid();
      whole = whole * 10 + d;
    }
    const bool hasWhole = i > 0;
    s.remove_prefix(i);
    // Fraction: digits beyond what 64 bits hold are dropped.
    uint64_t frac = 0;
    double scale = 1;
    bool hasFrac = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      bool overflow = false;
      for (i = 0; i < s.size() && isDigit(s[i]); i++) {
        // At most 19 digits are kept. Surplus ones still advance i, or the unit scan would meet
        // them and find no name.
        if (overflow) continue;
        if (frac > (std::numeric_limits<uint64_t>::max() / 10) - 9 || scale > 1e18) {
          overflow = true;
          continue;
        }
        frac = frac * 10 + static_cast<uint64_t>(s[i] - '0');
        scale *= 10;
      }
      hasFrac = i > 0;
      s.remove_prefix(i);
    }
    if (!hasWhole && !hasFrac) return invalid();
    // Unit: everything up to the next number.
    i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) i++;
    const std::string_view unitName = s.substr(0, i);
    s.remove_prefix(i);
    if (unitName.empty()) {
      return zarvo::Error::Message(zarvo::Format("missing unit in duration %q", text));
    }
    uint64_t unit = 0;
    for (const Unit& u : kUnits) {
      if (u.name == unitName) unit = u.ns;
    }
    if (unit == 0) {
      return zarvo::Error::Message(zarvo::Format("unknown unit %q in duration %q", unitName, text));
    }
    if (whole > kLimit / unit) return invalid();
    uint64_t value = whole * unit;
    if (frac > 0) {
      // For 2.5s, 5 * (1000000000 / 10) adds 500000000. The cast cuts off what is below a
      // nanosecond.
      const double extra = static_cast<double>(frac) * (static_cast<double>(unit) / scale);
      value += static_cast<uint64_t>(extra);
      if (value > kLimit) return invalid();
    }
    // Checked before adding: two terms of 2^63 would wrap round to 0.
    if (value > kLimit - total) return invalid();
    total += value;
  }
  // A negative total may reach 2^63, a positive one just 2^63 - 1.
  if (!negative && total > kLimit - 1) return invalid();
  *out = std::chrono::nanoseconds(negative ? static_cast<int64_t>(0 - total)
                                           : static_cast<int64_t>(total));
  return {};
}

}  // namespace config
