// Durations written as texts: an optionally signed sequence of decimal
// numbers, each with an optional fraction and a unit (ns, us or µs, ms, s, m,
// h), such as 1h30m or -2.5s; "0" alone means zero. Held as nanoseconds
// (std::chrono::nanoseconds, 64 bits).
#ifndef CONFIG_DURATION_H
#define CONFIG_DURATION_H

#include <chrono>
#include <string_view>

#include "zarvo/base/xbierror.h"

namespace config {

// Parses `text` into `*out`; leaves it alone on error. Errors: invalid
// duration "T", missing unit in duration "T", unknown unit "U" in duration
// "T" (also for values beyond the range of 64-bit nanoseconds, about 292
// years, which are invalid).
[[nodiscard]] zarvo::Error parseDuration(std::string_view text, std::chrono::nanoseconds* out);

}  // namespace config

#endif  // CONFIG_DURATION_H
