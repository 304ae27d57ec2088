/*
 * Checks parseDuration through two tables, one of accepted texts with their nanosecond counts and
 * one of refused texts with the exact error. Both loops preset the target to an odd value: the
 * first shows that success overwrites it, the second that failure does not. The tables meet at the
 * edges of the range, one nanosecond or one hour on either side of the limit.
 */
#include "pkg/config/duration.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <limits>

namespace config {
namespace {

constexpr int64_t kSec = 1000000000;

TEST(DurationTest, Valid) {
  struct Case {
    const char* text;
    int64_t ns;
  };
  // The long sum is 3661 s plus 1001001 ns; 0.000000001s is the fraction 1 over 10^9 times the
  // unit, exactly 1 ns.
  const Case cases[] = {
      {"0", 0},
      {"-0", 0},
      {"+0", 0},
      {"0s", 0},
      {"5s", 5 * kSec},
      {"1h30m", 5400 * kSec},
      {"2.5s", 2500000000},
      {".5s", 500000000},
      {"5.s", 5 * kSec},
      {"-1.5h", -5400 * kSec},
      {"+3m", 180 * kSec},
      {"1ns", 1},
      {"1us", 1000},
      {"1\xc2\xb5s", 1000},
      {"1\xce\xbcs", 1000},
      {"15ms", 15000000},
      {"1h1m1s1ms1us1ns", 3661001001001},
      {"0.000000001s", 1},
      {"9223372036854775807ns", std::numeric_limits<int64_t>::max()},
      {"-9223372036854775808ns", std::numeric_limits<int64_t>::min()},
      {"2562047h", 2562047LL * 3600 * kSec},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::chrono::nanoseconds ns{-12345};
    const zarvo::Error err = parseDuration(c.text, &ns);
    // Stops the test here, as the count would mean nothing after an error.
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(ns.count(), c.ns);
  }
}

TEST(DurationTest, Invalid) {
  struct Case {
    const char* text;
    const char* error;
  };
  // 99999999999999999999s fails while its digits are read, 2562048h before it is multiplied by its
  // unit, and 5000000h5000000h in its first term, as 5000000 exceeds the 2562047 whole hours that
  // fit.
  const Case cases[] = {
      {"", R"(invalid duration "")"},
      {"abc", R"(invalid duration "abc")"},
      {"-", R"(invalid duration "-")"},
      {".", R"(invalid duration ".")"},
      {".s", R"(invalid duration ".s")"},
      {"5", R"(missing unit in duration "5")"},
      {"1h5", R"(missing unit in duration "1h5")"},
      {"5x", R"(unknown unit "x" in duration "5x")"},
      {"5S", R"(unknown unit "S" in duration "5S")"},
      {"1h-5m", R"(unknown unit "h-" in duration "1h-5m")"},
      {"1 s", R"(unknown unit " s" in duration "1 s")"},
      {"s5", R"(invalid duration "s5")"},
      {"9223372036854775808ns", R"(invalid duration "9223372036854775808ns")"},
      {"2562048h", R"(invalid duration "2562048h")"},
      {"99999999999999999999s", R"(invalid duration "99999999999999999999s")"},
      {"5000000h5000000h", R"(invalid duration "5000000h5000000h")"},
      // Terms that each fit but whose sum passes 2^64 must not wrap round.
      {"9223372036854775808ns9223372036854775808ns",
       R"(invalid duration "9223372036854775808ns9223372036854775808ns")"},
      {"-9223372036854775808ns9223372036854775808ns1ns",
       R"(invalid duration "-9223372036854775808ns9223372036854775808ns1ns")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    std::chrono::nanoseconds ns{77};
    const zarvo::Error err = parseDuration(c.text, &ns);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(ns.count(), 77) << "a failed parse leaves the target alone";
  }
}

}  // namespace
}  // namespace config
