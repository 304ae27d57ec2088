/*
 * Checks the conversions against exact bytes and time points, mostly through tables of cases that
 * carry the expected result. The variable-length string tests play the library's part themselves:
 * between setCharV and takeCharV they write into the buffer or change the length, then check what
 * is read back. Each of them ends its use of a buffer with takeCharV, which releases it.
 */
#include "zarvo/xbiutil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace zarvo {
namespace {

using namespace std::chrono;

// Builds the UTC time point that the date tests compare with; the arguments must form a real date,
// since nothing here checks them.
system_clock::time_point at(int y, unsigned mo, unsigned d, int h, int mi, int s, int ms) {
  return sys_days{year{y} / month{mo} / day{d}} + hours{h} + minutes{mi} + seconds{s} +
         milliseconds{ms};
}

// Expected values with embedded NULs are built with an explicit length, because a plain literal
// would end at the first NUL and the comparison would miss the rest of the field.
TEST(SetXBIStringTest, Cases) {
  struct Case {
    const char* name;
    std::string text;
    std::string want;  // the whole 8-byte field, which starts as eight '#'
  } cases[] = {
      {"empty sets only the first byte", "", std::string("\0#######", 8)},
      {"short text is NUL-filled", "QM1", std::string("QM1\0\0\0\0\0", 8)},
      {"exact width has no terminator", "ABCDEFGH", "ABCDEFGH"},
      {"longer text is cut", "ABCDEFGHIJ", "ABCDEFGH"},
      {"stops at an embedded NUL", std::string("AB\0CD", 5), std::string("AB\0\0\0\0\0\0", 8)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    char field[9];
    // The '#' fill shows which bytes were written: after an empty text seven of them must survive,
    // after "QM1" none may.
    std::memset(field, '#', sizeof field);
    setXBIString(field, c.text, 8);
    EXPECT_EQ(std::string(field, 8), c.want);
    EXPECT_EQ(field[8], '#');  // nothing written beyond the width
  }
}

// "ABCDEFGH" with width 4 shows that the width alone ends the read when no NUL comes first, and
// the case with "XYZ" shows that bytes behind a NUL are ignored even inside the width.
TEST(TrimStringNTest, Cases) {
  const std::string name48(48, 'Q');
  struct Case {
    std::string bytes;
    size_t width;
    std::string want;
  } cases[] = {
      {name48, 48, name48},
      {"QM1" + std::string(45, ' '), 48, "QM1"},
      {std::string("  QM1\0XYZ", 9), 9, "QM1"},
      {"ABCDEFGH", 4, "ABCD"},
      {std::string(8, ' '), 8, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(trimStringN(c.bytes.data(), c.width), c.want);
  }
}

// Hundredths are cut, not rounded: 125 ms gives "12", and 999 ms gives "99" without carrying into
// the next second. The 1969 case guards the flooring for times before the epoch.
TEST(DateTimeTest, CreateCDateTime) {
  struct Case {
    system_clock::time_point t;
    const char* date;
    const char* time;
  } cases[] = {
      {at(2023, 5, 4, 7, 8, 9, 125), "20230504", "07080912"},
      {at(2023, 12, 31, 23, 59, 59, 999), "20231231", "23595999"},
      {at(2024, 2, 29, 0, 0, 0, 0), "20240229", "00000000"},
      {at(1969, 12, 31, 23, 59, 59, 995), "19691231", "23595999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.date);
    auto [date, time] = createCDateTime(c.t);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
}

// The rejected rows cover each check in turn: wrong lengths, a month or day that does not exist,
// hour 24, minute 60, second 60, and separators in texts that are otherwise 8 characters long.
TEST(DateTimeTest, CreateGoDateTime) {
  struct Case {
    const char* date;
    const char* time;
    XBTime want;
  } cases[] = {
      {"20230504", "07080912", at(2023, 5, 4, 7, 8, 9, 120)},
      {"20240229", "23595999", at(2024, 2, 29, 23, 59, 59, 990)},
      {"20230504", "0708091", std::nullopt},
      {"2023054", "07080912", std::nullopt},
      {"", "", std::nullopt},
      {"20231304", "07080912", std::nullopt},
      {"20230230", "07080912", std::nullopt},
      {"20230504", "24000000", std::nullopt},
      {"20230504", "07600000", std::nullopt},
      {"20230504", "07086000", std::nullopt},
      {"2023-5-4", "07080912", std::nullopt},
      {"20230504", "07:08:09", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    EXPECT_EQ(createGoDateTime(c.date, c.time), c.want);
  }
}

// The trip loses the last millisecond digit: 567 ms is written as "56" and read back as 560 ms.
TEST(DateTimeTest, RoundTripKeepsHundredths) {
  const auto t = at(2001, 9, 8, 1, 46, 40, 567);
  auto [date, time] = createCDateTime(t);
  EXPECT_EQ(createGoDateTime(date, time), at(2001, 9, 8, 1, 46, 40, 560));
}

TEST(CharVTest, NonEmptyTextGoesInAsACopy) {
  ::XBCHARV v{};
  internal::setCharV(&v, "$SYS/XB/INFO/QMGR/QM1/#");
  ASSERT_NE(v.VSPtr, nullptr);
  EXPECT_EQ(v.VSLength, 23);
  EXPECT_EQ(v.VSBufSize, 0);
  EXPECT_EQ(v.VSOffset, 0);
  EXPECT_EQ(v.VSCCSID, XBCCSI_APPL);
  // Comparing as a C string also proves the terminator, which the length of 23 does not count.
  EXPECT_STREQ(static_cast<const char*>(v.VSPtr), "$SYS/XB/INFO/QMGR/QM1/#");
  EXPECT_EQ(internal::takeCharV(&v), "$SYS/XB/INFO/QMGR/QM1/#");
  EXPECT_EQ(v.VSPtr, nullptr);
}

TEST(CharVTest, EmptyTextGetsAnOutputBuffer) {
  ::XBCHARV v{};
  internal::setCharV(&v, "");
  ASSERT_NE(v.VSPtr, nullptr);
  EXPECT_EQ(v.VSBufSize, 10240);
  EXPECT_EQ(v.VSLength, 0);
  EXPECT_EQ(v.VSCCSID, XBCCSI_APPL);
  const char reply[] = "  resolved/topic  ";
  // The reply is copied without its NUL, so VSLength, here 18, has to bound the read; the
  // surrounding blanks are then trimmed.
  std::memcpy(v.VSPtr, reply, sizeof reply - 1);
  v.VSLength = sizeof reply - 1;
  EXPECT_EQ(internal::takeCharV(&v), "resolved/topic");
}

TEST(CharVTest, LengthBeyondTheBufferIsCutToIt) {
  ::XBCHARV v{};
  internal::setCharV(&v, "");
  std::memset(v.VSPtr, 'A', 10240);
  v.VSLength = 20000;  // the whole value was longer than the buffer
  EXPECT_EQ(internal::takeCharV(&v), std::string(10240, 'A'));

  // The same struct can be filled again because takeCharV has already released the first buffer.
  internal::setCharV(&v, "abc");
  v.VSLength = 500;  // an input copy is read only up to its terminator
  EXPECT_EQ(internal::takeCharV(&v), "abc");
}

TEST(BytesTest, CopyInIsCutOrZeroPadded) {
  XBBYTE field[4];
  // A non-zero fill makes sure the trailing zeros come from setBytes and not from the array's
  // earlier contents.
  std::memset(field, 0xEE, sizeof field);
  internal::setBytes(field, 4, {1, 2});
  EXPECT_EQ(internal::getBytes(field, 4), (std::vector<uint8_t>{1, 2, 0, 0}));
  internal::setBytes(field, 4, {1, 2, 3, 4, 5, 6});
  EXPECT_EQ(internal::getBytes(field, 4), (std::vector<uint8_t>{1, 2, 3, 4}));
}

}  // namespace
}  // namespace zarvo
