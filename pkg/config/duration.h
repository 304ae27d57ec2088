// Durations written as texts: an optionally signed sequence of decimal
// numbers, each with an optional fraction and a unit (ns, us or µs, ms, s, m,
// h), such as 1h30m or -2.5s; "0" alone means zero. Held as nanoseconds.
#ifndef CONFIG_DURATION_H
#define CONFIG_DURATION_H

#include <cstdint>
#include <string_view>

#include "zarvo/base/xbierror.h"

namespace config {

// Parses `text` into `*ns`. Errors: invalid duration "T", missing unit in
// duration "T", unknown unit "U" in duration "T" (also for values beyond
// the range of 64-bit nanoseconds, about 292 years, which are invalid).
zarvo::Error parseDuration(std::string_view text, int64_t* ns);

}  // namespace config

#endif  // CONFIG_DURATION_H
