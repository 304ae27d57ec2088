/*
 * Checks how status columns are built, filled and pruned, how pattern lists run, how a command is
 * framed, and how the local date and time of a reply become an age in seconds. Integer readings
 * pass through an encode and decode round trip before statusGetIntAttributes sees them, so they
 * arrive in the form a reply gives them. Attribute sets, the current connection and the globals
 * belong to the whole process. The fixtures therefore call initConnection before each test, and
 * the next statusInitAttributes builds its set anew. The zone tests also change the process's TZ
 * variable and put it back afterwards.
 */
#include "xbmetric/status.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "xbmetric/globals.h"
#include "xbmetric/testing/logcapture.h"
#include "xbmetric/xbif.h"
#include "zarvo/testing/pcfsamples.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {
namespace {

using Clock = std::chrono::system_clock;
using zarvo::PCFParameter;

// A parameter as a reply carries it: encoded by the binding, decoded again.
PCFParameter onTheWire(const PCFParameter& p) {
  const std::vector<uint8_t> bytes = p.Bytes();
  auto [decoded, used] = zarvo::ReadPCFParameter(bytes);
  // The decoder must consume exactly what the encoder wrote, else the next parameter of a real
  // reply would be read from the wrong place.
  EXPECT_EQ(used, bytes.size());
  return decoded;
}

// 64-bit integers, which commands never carry, as replies encode them.
PCFParameter int64OnTheWire(int32_t id, int64_t v) {
  zarvo::xbmtest::PCFWriter w;
  w.integer64(id, v);
  return zarvo::ReadPCFParameter(w.bytes).first;
}

// A set with the columns the tests need: a delta counter, a status and its
// squashed copy on one parameter, the two elements of an indicator list and
// a label.
constexpr StatusAttributeSpec kTable[] = {
    {"name", "Object Name", kNoPCFAttr, StatusAttributeSpec::kPseudo},
    {"messages", "Messages", 1534, StatusAttributeSpec::kDelta},
    {"bytes", "Bytes", 1535, StatusAttributeSpec::kDelta},
    {"status", "Status", 1527},
    {"status_squash", "Status - Simplified", 1527, StatusAttributeSpec::kSquash},
    {"time_short", "Time Short", 1226, 0, 0},
    {"time_long", "Time Long", 1226, 0, 1},
    {"third", "Third of a list", 1226, 0, 2},
};

// Each test starts on a new connection, so no values or previous counters leak in from an earlier
// one, although the set itself outlives them all.
class StatusTest : public ::testing::Test {
 protected:
  void SetUp() override { initConnection(""); }
  // Only the first call after SetUp builds the table; later calls return the same set with its
  // values intact. That is why tests can open with a bare set() and call it again for every
  // reading.
  StatusSet& set() { return statusInitAttributes(OBJ_CHANNEL, kTable); }
  // Gives nullopt when the attribute holds nothing under the key, which keeps "not stored" apart
  // from a stored 0. An attribute name missing from the table throws from at().
  std::optional<int64_t> value(std::string_view attr, const std::string& key) {
    const auto& values = set().Attributes.at(std::string(attr)).Values;
    const auto it = values.find(key);
    if (it == values.end()) return std::nullopt;
    EXPECT_TRUE(it->second.IsInt64);
    return it->second.ValueInt64;
  }
};

TEST_F(StatusTest, TheTableIsBuiltFromItsSpecificationOncePerConnection) {
  StatusSet& s = set();
  ASSERT_EQ(s.Attributes.size(), std::size(kTable));
  const StatusAttribute& name = s.Attributes.at("name");
  // A pseudo column is given kNoPCFAttr, seen here as -1, so no parameter of a reply is matched to
  // it; its text is stored by the code that parses the reply.
  EXPECT_TRUE(name.Pseudo);
  EXPECT_EQ(name.pcfAttr, -1);
  EXPECT_EQ(name.Description, "Object Name");
  const StatusAttribute& messages = s.Attributes.at("messages");
  EXPECT_EQ(messages.MetricName, "messages");
  EXPECT_FALSE(messages.Pseudo);
  EXPECT_TRUE(messages.delta);
  EXPECT_FALSE(messages.squash);
  // The specification names no list index for this row, and -1 stands for that. Index 0 is a real
  // position, used by time_short.
  EXPECT_EQ(messages.index, -1);
  EXPECT_TRUE(s.Attributes.at("status_squash").squash);
  EXPECT_EQ(s.Attributes.at("time_long").index, 1);

  // Not rebuilt while the connection lives: values and extra columns stay.
  s.Attributes.at("status").Values["x"] = newStatusValueInt64(3);
  // Erasing a column makes a rebuild visible: if the second call went through the table again,
  // "third" would be back and the size would be 8, not 7.
  s.Attributes.erase("third");
  StatusSet& again = statusInitAttributes(OBJ_CHANNEL, kTable);
  EXPECT_EQ(&again, &s);
  EXPECT_EQ(again.Attributes.size(), std::size(kTable) - 1);
  EXPECT_EQ(again.Attributes.at("status").Values.size(), 1u);

  // A new connection builds it afresh in the same process-wide set.
  initConnection("");
  StatusSet& fresh = statusInitAttributes(OBJ_CHANNEL, kTable);
  // The address stays the same across connections, so a reference to the set remains usable, but
  // its contents are replaced.
  EXPECT_EQ(&fresh, &s);
  EXPECT_EQ(fresh.Attributes.size(), std::size(kTable));
  EXPECT_TRUE(fresh.Attributes.at("status").Values.empty());
}

// A row's condition is asked with the connection's facts. This one and its negation below split
// the platforms, so exactly one of two rows sharing a name applies.
bool onVantor(const connectionInfo& ci) {
  return ci.si.platform == XBPL_VANTOR;
}
bool notOnVantor(const connectionInfo& ci) {
  return !onVantor(ci);
}

// Conditions are evaluated when the set is built and not again. The platform must therefore be
// known before the first statusInitAttributes call of a connection.
TEST_F(StatusTest, ConditionsHoldFromTheFirstBuild) {
  static constexpr StatusAttributeSpec conditional[] = {
      {"always", "Always", 3},
      {"uncommitted", "Yes/No", 1027, 0, -1, onVantor},
      {"uncommitted", "Count", 1027, 0, -1, notOnVantor},
  };
  currentConnection().si.platform = XBPL_VANTOR;
  StatusSet& s = statusInitAttributes(OBJ_QUEUE, conditional);
  // Three rows give two attributes, because only one of the "uncommitted" rows meets its
  // condition.
  ASSERT_EQ(s.Attributes.size(), 2u);
  EXPECT_EQ(s.Attributes.at("uncommitted").Description, "Yes/No");
  // Changing the platform on a live connection has no effect on the column already chosen.
  currentConnection().si.platform = XBPL_UNIX;
  EXPECT_EQ(statusInitAttributes(OBJ_QUEUE, conditional).Attributes.at("uncommitted").Description,
            "Yes/No");
  // A new connection makes the next call evaluate the conditions again, now with the other
  // platform.
  initConnection("");
  currentConnection().si.platform = XBPL_UNIX;
  EXPECT_EQ(statusInitAttributes(OBJ_QUEUE, conditional).Attributes.at("uncommitted").Description,
            "Count");
}

TEST_F(StatusTest, DeltaCountersStartAtZeroAndSurviveAReset) {
  set();
  // The first reading has nothing to compare with and gives 0. Then 130 - 100 = 30 and 130 - 130 =
  // 0. A reading of 12 is below the previous 130, which means the counter restarted, so all 12
  // count as new; then 20 - 12 = 8.
  const struct {
    int64_t raw;
    int64_t want;
  } steps[] = {{100, 0}, {130, 30}, {130, 0}, {12, 12}, {20, 8}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.raw);
    EXPECT_TRUE(statusGetIntAttributes(set(), onTheWire(pcfInt(1534, s.raw)), "CHL/a/QM2/1"));
    EXPECT_EQ(value("messages", "CHL/a/QM2/1"), s.want);
  }
  // Another object has its own previous value.
  EXPECT_TRUE(statusGetIntAttributes(set(), onTheWire(pcfInt(1534, 500)), "CHL/b/QM2/1"));
  EXPECT_EQ(value("messages", "CHL/b/QM2/1"), 0);
  // What is remembered is the last raw reading, 20, and not the delta of 8; the readings of the
  // other channel have not touched it.
  EXPECT_EQ(set().Attributes.at("messages").prevValues.at("CHL/a/QM2/1"), 20);
}

TEST_F(StatusTest, SixtyFourBitCountersAreIntegers) {
  set();
  // Both readings are beyond the range of 32 bits, so a narrowed value would show. The stored
  // result is their difference, 9876543310 - 9876543210 = 100.
  EXPECT_TRUE(statusGetIntAttributes(set(), int64OnTheWire(1535, 9876543210), "k"));
  EXPECT_TRUE(statusGetIntAttributes(set(), int64OnTheWire(1535, 9876543310), "k"));
  EXPECT_EQ(value("bytes", "k"), 100);
}

TEST_F(StatusTest, OneParameterFillsEveryAttributeThatTakesIt) {
  set();
  EXPECT_TRUE(statusGetIntAttributes(set(), onTheWire(pcfInt(1527, 3)), "k"));
  EXPECT_EQ(value("status", "k"), 3);
  // The squashed copy holds the same raw 3 as the plain column: storing does not simplify the
  // value.
  EXPECT_EQ(value("status_squash", "k"), 3);
  EXPECT_EQ(value("messages", "k"), std::nullopt);
}

TEST_F(StatusTest, ListElementsGoToTheirIndexes) {
  set();
  // Each row with an index takes that element of the list: 0 gets 1200 and 1 gets 950.
  EXPECT_TRUE(statusGetIntAttributes(set(), onTheWire(pcfIntList(1226, {1200, 950})), "k"));
  EXPECT_EQ(value("time_short", "k"), 1200);
  EXPECT_EQ(value("time_long", "k"), 950);
  // The list has no third element: nothing is read beyond it.
  EXPECT_EQ(value("third", "k"), std::nullopt);
}

TEST_F(StatusTest, AStringParameterIsNotAnInteger) {
  set();
  zarvo::PCFParameter text = onTheWire(pcfString(1527, "RUNNING"));
  // The result says whether the parameter was an integer, not whether anything was stored.
  // parseSubData relies on this: on true it moves to the next parameter, on false it tries the
  // parameter as text.
  EXPECT_FALSE(statusGetIntAttributes(set(), text, "k"));
  EXPECT_EQ(value("status", "k"), std::nullopt);
  // An integer that no attribute takes is still an integer.
  EXPECT_TRUE(statusGetIntAttributes(set(), onTheWire(pcfInt(9999, 1)), "k"));
}

TEST_F(StatusTest, UnseenObjectsLoseTheirPreviousValues) {
  // Two rounds of a collection: both objects are read in the first, only "kept" in the second. The
  // reference stays good because beginning again reuses the same set.
  StatusSet& s = statusBeginCollection(OBJ_CHANNEL, kTable, true);
  EXPECT_TRUE(statusGetIntAttributes(s, onTheWire(pcfInt(1534, 10)), "gone"));
  EXPECT_TRUE(statusGetIntAttributes(s, onTheWire(pcfInt(1534, 10)), "kept"));
  statusBeginCollection(OBJ_CHANNEL, kTable, true);
  EXPECT_TRUE(s.Attributes.at("messages").Values.empty()) << "each collection starts empty";
  // Beginning the second round emptied Values but not prevValues, so this reading still finds the
  // earlier 10 and yields 25 - 10 = 15.
  EXPECT_TRUE(statusGetIntAttributes(s, onTheWire(pcfInt(1534, 25)), "kept"));
  statusMarkSeen(OBJ_CHANNEL, "kept");
  // An empty key is what parsing returns for a reply that stored nothing, so callers may mark it
  // without checking first.
  statusMarkSeen(OBJ_CHANNEL, "");
  // Pruning comes after every object of the round has been marked; one marked later would already
  // have lost its previous value and would start again from 0.
  statusPruneUnseen(OBJ_CHANNEL);
  const auto& prev = s.Attributes.at("messages").prevValues;
  EXPECT_EQ(prev.size(), 1u);
  EXPECT_EQ(prev.at("kept"), 25);
  EXPECT_EQ(value("messages", "kept"), 15);
}

TEST(StatusPatternsTest, EachTrimmedItemRunsAndTheLastResultCounts) {
  std::vector<std::string> ran;
  // Blanks around an item are trimmed and empty items skipped, so six pieces between commas give
  // three calls. The error from BAD does not stop LAST from running.
  const zarvo::Error err = statusForEachPattern(" APP.* ,, ,BAD, LAST ", [&](const std::string& p) {
    ran.push_back(p);
    return p == "BAD" ? zarvo::Error::Message("bad") : zarvo::Error();
  });
  EXPECT_EQ(ran, (std::vector<std::string>{"APP.*", "BAD", "LAST"}));
  EXPECT_TRUE(err.ok()) << "a later success replaces an earlier error";
  EXPECT_EQ(statusForEachPattern(
                "A,B", [](const std::string& p) { return zarvo::Error::Message("failed " + p); })
                .text(),
            "failed B");
  // With no item left after trimming the callback is not called at all, and the result is success.
  EXPECT_TRUE(statusForEachPattern(" , ", [](const std::string&) {
                return zarvo::Error::Message("never");
              }).ok());
}

TEST(StatusNormaliseTest, NegativeValuesBecomeZero) {
  const StatusAttribute a = newStatusAttribute("depth", "Queue depth", 3);
  EXPECT_EQ(statusNormalise(a, -5), 0.0);
  EXPECT_EQ(statusNormalise(a, 0), 0.0);
  EXPECT_EQ(statusNormalise(a, 4096), 4096.0);
}

TEST(StatusCommandTest, TheRequestIsFramedForTheCommandServer) {
  initConnection("");
  // The reply queue must be named before the headers are made, because ReplyToQ is filled from it.
  currentConnection().si.statusReplyQObj.Name = "AXB.REPLY.1";
  StatusCommandHeaders h = statusSetCommandHeaders();
  EXPECT_EQ(h.md.Format, "XBADMIN");
  EXPECT_EQ(h.md.ReplyToQ, "AXB.REPLY.1");
  EXPECT_EQ(h.md.Report, 16384);
  EXPECT_EQ(h.md.MsgType, 1);
  EXPECT_EQ(h.md.Expiry, XBEI_UNLIMITED);
  EXPECT_EQ(h.pmo.Options, 8388);
  h.cfh.Command = 41;
  h.add(pcfString(2016, "APP.*"));
  h.add(pcfInt(1103, 1105));
  // The message is the header followed directly by the parameters, so the count of bytes used by
  // the header is also the offset where the parameters start.
  const std::vector<uint8_t> m = h.message();
  const auto [header, used] = zarvo::ReadPCFHeader(m);
  ASSERT_TRUE(header);
  EXPECT_EQ(header->Type, 16);
  EXPECT_EQ(header->StrucLength, 36);
  EXPECT_EQ(header->Version, 3);
  EXPECT_EQ(header->Command, 41);
  EXPECT_EQ(header->MsgSeqNumber, 1);
  EXPECT_EQ(header->Control, 1);
  // The count follows the two add() calls; the test does not set it itself.
  EXPECT_EQ(header->ParameterCount, 2);
  const std::vector<PCFParameter> params =
      statusReplyParameters(*header, std::span<const uint8_t>(m).subspan(used));
  ASSERT_EQ(params.size(), 2u);
  EXPECT_EQ(params[0].Parameter, 2016);
  EXPECT_EQ(params[0].String, std::vector<std::string>{"APP.*"});
  // An integer of ordinary width also comes back through Int64Value, as a list of one, so readers
  // need only one field.
  EXPECT_EQ(params[1].Int64Value, std::vector<int64_t>{1105});
}

TEST(StatusCommandTest, AFailedReplyHasNoParametersToDecode) {
  zarvo::XBCFH h = zarvo::NewXBCFH();
  h.CompCode = XBCC_FAILED;
  // The same bytes are offered twice. Only the completion code decides: a failure yields no
  // parameters, while a warning still has its data decoded.
  const std::vector<uint8_t> bytes = pcfInt(3, 1).Bytes();
  EXPECT_TRUE(statusReplyParameters(h, bytes).empty());
  h.CompCode = XBCC_WARNING;
  EXPECT_EQ(statusReplyParameters(h, bytes).size(), 1u);
}

TEST(StatusCommandTest, ReplyNamesAreComparedWithoutTheirPadding) {
  // Blanks are removed at both ends, not only the padding at the tail.
  EXPECT_EQ(trimmedString(onTheWire(pcfString(3501, "  APP.SVRCONN        "))), "APP.SVRCONN");
  EXPECT_EQ(trimmedString(onTheWire(pcfString(3501, "    "))), "");
  EXPECT_EQ(trimmedString(onTheWire(pcfInt(1511, 7))), "") << "no string at all";
}

TEST(StatusCommandTest, ACommandThatCannotBeSentReadsNoReply) {
  initConnection("");  // nothing is open: the put fails
  int decoded = 0;
  const zarvo::Error err =
      statusExchange({42, {pcfString(3501, "*")}},
                     [&](const zarvo::XBCFH&, std::span<const uint8_t>) { decoded++; });
  ASSERT_TRUE(err.failed());
  // The error names the call that failed, which proves that the exchange stopped at the put and
  // never went on to wait for a reply.
  EXPECT_EQ(err.xbReturn()->verb, "XBPUT");
  EXPECT_EQ(decoded, 0);
}

// Sets the process's time zone for one test.
class ZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The value is copied at once, because a later setenv may invalidate the pointer from getenv.
    // The optional keeps an unset variable apart from an empty one, which TearDown must restore
    // differently.
    const char* tz = std::getenv("TZ");
    saved_ = tz != nullptr ? std::optional<std::string>(tz) : std::nullopt;
    initConnection("");
    // This flag is process-wide, and once set it silences the warning, so a test expecting the
    // warning needs it cleared.
    globals().futureTimeWarned = false;
  }
  void TearDown() override {
    if (saved_) {
      setenv("TZ", saved_->c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }
  static void zone(const char* tz) {
    setenv("TZ", tz, 1);
    // Changing the variable alone does not make the C library take up the new zone; tzset does.
    tzset();
  }
  std::optional<std::string> saved_;
};

// 2024-05-01 10:15:22 UTC.
const Clock::time_point kStamp = Clock::from_time_t(1714558522);

TEST_F(ZoneTest, DotsAndColonsGiveTheSameAge) {
  zone("UTC");
  // The clock is 125.5 seconds past the stamp; the age is in whole seconds and the fraction is
  // dropped, giving 125.
  const Clock::time_point now = kStamp + std::chrono::milliseconds(125500);
  EXPECT_EQ(statusTimeDiff(now, "2024-05-01", "10.15.22"), 125);
  EXPECT_EQ(statusTimeDiff(now, "2024-05-01", "10:15:22"), 125);
}

TEST_F(ZoneTest, TheTextIsReadInTheLocalZoneAndTheOffsetIsAdded) {
  zone("CET-1CEST,M3.5.0,M10.5.0/3");  // two hours ahead of UTC in May
  const Clock::time_point now = kStamp + std::chrono::seconds(60);
  EXPECT_EQ(statusTimeDiff(now, "2024-05-01", "12.15.22"), 60);
  currentConnection().tzOffsetSecs = -3600.5;
  // 12.15.22 local is 10:15:22 UTC, so the plain difference is 60 + 7200 = 7260 seconds. Adding
  // the offset of -3600.5 gives 3659.5, cut to 3659.
  EXPECT_EQ(statusTimeDiff(now + std::chrono::hours(2), "2024-05-01", "12.15.22"), 3659);
}

TEST_F(ZoneTest, TimesOfOneHourAndAcrossAClockChange) {
  zone("CET-1CEST,M3.5.0,M10.5.0/3");
  // 2024-03-31 02:00:00 UTC, 04:00 local: the clocks went from 02:00 to 03:00.
  const Clock::time_point now = Clock::from_time_t(1711850400);
  // Local times from 03.00 on are two hours ahead of UTC and those before 02.00 one hour: 03.30.00
  // is 01:30 UTC, 1800 seconds ago, and 01.30.00 is 00:30 UTC, 5400 ago. The rows cross the change
  // in both directions, so an offset carried over from the row before would show.
  const struct {
    const char* time;
    int64_t age;
  } cases[] = {
      {"03.30.00", 1800}, {"03.45.10", 890},  {"01.30.00", 5400},
      {"03.00.00", 3600}, {"01.59.59", 3601}, {"03.30.00", 1800},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time);
    EXPECT_EQ(statusTimeDiff(now, "2024-03-31", c.time), c.age);
  }
  zone("UTC");
  EXPECT_EQ(statusTimeDiff(now, "2024-03-31", "01.30.00"), 1800) << "a new zone is taken at once";
}

// Every half hour of a leap year, in zones that change their clocks in
// either half of the year, twice: the second pass from what the first
// remembered. The system's own conversion decides what each text means.
TEST_F(ZoneTest, EveryTimeOfAYearIsReadAsTheSystemClockReadsIt) {
  // The clock lies after every time tested in each zone, since a time in the future would be
  // reported as 0 and hide the comparison.
  const Clock::time_point now = Clock::from_time_t(1735776000);  // 2025-01-02 00:00 UTC
  const std::chrono::sys_days first = std::chrono::year(2024) / 1 / 1;
  for (const char* tz : {"CET-1CEST,M3.5.0,M10.5.0/3", "AEST-10AEDT,M10.1.0,M4.1.0/3", "UTC"}) {
    zone(tz);
    for (int pass = 0; pass < 2; pass++) {
      for (int d = 0; d < 366; d++) {
        const std::chrono::year_month_day ymd(first + std::chrono::days(d));
        char date[32];
        std::snprintf(date, sizeof date, "%04d-%02u-%02u", static_cast<int>(ymd.year()),
                      static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()));
        for (int half = 0; half < 48; half++) {
          std::tm tm{};
          tm.tm_year = 2024 - 1900;
          tm.tm_mon = static_cast<int>(static_cast<unsigned>(ymd.month())) - 1;
          tm.tm_mday = static_cast<int>(static_cast<unsigned>(ymd.day()));
          tm.tm_hour = half / 2;
          tm.tm_min = half % 2 * 30;
          tm.tm_sec = 7;
          // A negative value lets mktime work out whether summer time applies. A fixed 0 or 1
          // would shift the expected time for part of the year.
          tm.tm_isdst = -1;
          const std::time_t expected = std::mktime(&tm);
          char time[32];
          std::snprintf(time, sizeof time, "%02d.%02d.07", half / 2, half % 2 * 30);
          // The assertion ends the test at the first mismatch; there are 3 x 2 x 366 x 48 = 105408
          // comparisons, too many to report one by one.
          ASSERT_EQ(statusTimeDiff(now, date, time), Clock::to_time_t(now) - expected)
              << tz << " " << date << " " << time << " pass " << pass;
        }
      }
    }
  }
}

TEST_F(ZoneTest, TextsThatDoNotParseGiveZero) {
  zone("UTC");
  // The clock is one hour past the stamp, so a text such as "10:15.22" with mixed separators would
  // give 3600 if it were accepted, not 0.
  const Clock::time_point now = kStamp + std::chrono::hours(1);
  const struct {
    const char* date;
    const char* time;
  } cases[] = {
      {"2024-5-01", "10.15.22"},
      {"2024-05-011", "10.15.22"},
      {"2024-05-01", "10.15.2"},
      {"2024-05-01", "10.15.222"},
      {"", ""},
      {"2024/05/01", "10.15.22"},
      {"2024-13-01", "10.15.22"},
      {"2024-02-30", "10.15.22"},
      {"2024-05-01", "24.00.00"},
      {"2024-05-01", "10.60.00"},
      {"2024-05-01", "10:15.22"},
      {"2024-05-0x", "10.15.22"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.date) + " " + c.time);
    EXPECT_EQ(statusTimeDiff(now, c.date, c.time), 0);
  }
  // From 29 February to 1 May is 1 + 31 + 30 = 62 days, and the clock is an hour later in the day.
  // The 29th is accepted here while the 30th above is not.
  EXPECT_EQ(statusTimeDiff(now, "2024-02-29", "10.15.22"), 62 * 86400 + 3600) << "a leap day";
}

TEST_F(ZoneTest, FutureTimesAreZeroAndReportedOnceBeyondFiveMinutes) {
  zone("UTC");
  testing::LogCapture log;
  // 200 seconds ahead is within the five minutes tolerated, so the age is 0 and nothing is logged.
  EXPECT_EQ(statusTimeDiff(kStamp - std::chrono::seconds(200), "2024-05-01", "10.15.22"), 0);
  EXPECT_TRUE(log.lines.empty());
  EXPECT_EQ(statusTimeDiff(kStamp - std::chrono::seconds(400), "2024-05-01", "10.15.22"), 0);
  EXPECT_EQ(log.at("error"),
            std::vector<std::string>{
                "Status reports appear to be from the future. Difference is approximately 400 "
                "seconds. Check the TZ Offset value in the program configuration."});
  ASSERT_EQ(log.at("debug").size(), 1u);
  EXPECT_EQ(log.at("debug")[0],
            "statusTimeDiff d:2024-05-01 t:10.15.22 diff:-400.000000 tzoffset: 0.000000 "
            "err:<nil>\n");
  EXPECT_EQ(statusTimeDiff(kStamp - std::chrono::seconds(900), "2024-05-01", "10.15.22"), 0);
  // The two lines are the error and the debug line from the 400-second case; 900 seconds ahead
  // adds neither.
  EXPECT_EQ(log.lines.size(), 2u) << "the warning is given once per process";
  EXPECT_TRUE(globals().futureTimeWarned);
}

}  // namespace
}  // namespace xbmetric
