/*
 * Checks the text and the level of what reaches the logger callbacks, and what happens when
 * callbacks or the whole table are absent. The LoggerTest fixture installs a table that records
 * formatted messages in lines_, which the tests then compare; the fallback tests manage the logger
 * themselves and capture standard output.
 */
#include "xbmetric/log.h"

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "zarvo/xbiPCF.h"

namespace xbmetric {
namespace {

struct Captured {
  std::string level;
  std::string text;
};

// Installs a table whose every callback records the formatted message.
class LoggerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Builds one callback per level. It keeps the level pointer, which is fine for the literals
    // passed below, and formats at once because the arguments may refer to temporaries of the
    // caller.
    auto rec = [this](const char* level) {
      return [this, level](std::string_view f, zarvo::Args a) {
        lines_.push_back({level, zarvo::VFormat(f, a)});
      };
    };
    // The last member, TraceEnabled, is left empty, so trace lines are wanted unless a test sets
    // it.
    table_ = Logger{rec("trace"), rec("debug"), rec("info"),  rec("warn"),
                    rec("error"), rec("fatal"), rec("panic"), {}};
    SetLogger(&table_);
  }
  // SetLogger keeps just a pointer, so the table has to be uninstalled before the fixture and its
  // table_ are destroyed.
  void TearDown() override { SetLogger(nullptr); }

  // Tests may change its callbacks after SetUp: the library reads this very object, not a copy.
  Logger table_;
  std::vector<Captured> lines_;
};

TEST_F(LoggerTest, TraceFormats) {
  traceEntry("getMessage");
  traceEntryF("initConnectionKey", "QMgrName %s", "QM1");
  traceExit("getMessage", 0);
  traceExitF("statusGetReply", 2, "BufSize %d Error %v", 32768, zarvo::Error::Message("bad"));
  traceExitErr("discoverQueues", 0, zarvo::Error());
  traceExitErr("discoverQueues", 1, zarvo::Error::FromReturn({2, 2033, "XBGET"}));
  const std::vector<std::string> want = {
      "> [getMessage]",
      "> [initConnectionKey] : QMgrName QM1",
      "< [getMessage] rp: 0",
      "< [statusGetReply] rp: 2 BufSize 32768 Error bad",
      "< [discoverQueues] rp: 0 Error: nil",
      // NOLINTNEXTLINE(bugprone-suspicious-missing-comma): one line, split for width
      "< [discoverQueues] rp: 1 Error: XBGET: XBCC = XBCC_FAILED [2] XBRC = "
      "XBRC_NO_MSG_AVAILABLE [2033]",
  };
  ASSERT_EQ(lines_.size(), want.size());
  for (size_t i = 0; i < want.size(); i++) {
    EXPECT_EQ(lines_[i].level, "trace");
    EXPECT_EQ(lines_[i].text, want[i]);
  }
}

// An operation with two early ways out, as the library's operations trace.
int returnPointOf(int way, zarvo::Error* err) {
  TraceScope trace("operation", "Way: %d", way);
  // Sets the return point only; the destructor writes the exit line.
  if (way == 1) {
    trace.exitAt(1);
    return 1;
  }
  // exit() writes the line itself and hands the error back, so tracing and returning it fit in one
  // expression.
  if (way == 2) {
    *err = trace.exitAt(2).exit(zarvo::Error::Message("bad"));
    return 2;
  }
  if (way == 3) {
    trace.exitAt(3).exitF("Key: %s", "K");
    return 3;
  }
  return 0;
}

TEST_F(LoggerTest, ATraceScopeWritesOneExitLineOnEveryWayOut) {
  const struct {
    int way;
    const char* exit;
  } cases[] = {
      {0, "< [operation] rp: 0"},
      {1, "< [operation] rp: 1"},
      {2, "< [operation] rp: 2 Error: bad"},
      {3, "< [operation] rp: 3 Key: K"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way);
    lines_.clear();
    zarvo::Error err;
    EXPECT_EQ(returnPointOf(c.way, &err), c.way);
    // One entry and one exit line. If the destructor wrote again after exit() or exitF(), there
    // would be three.
    ASSERT_EQ(lines_.size(), 2u);
    EXPECT_EQ(lines_[0].text, "> [operation] : Way: " + std::to_string(c.way));
    EXPECT_EQ(lines_[1].text, c.exit);
  }
  lines_.clear();
  {
    // The inner block ends the scope before the count below, so a second exit line from the
    // destructor would show up.
    TraceScope trace("plain");
    EXPECT_EQ(trace.exit({}), zarvo::Error());
  }
  EXPECT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_.back().text, "< [plain] rp: 0 Error: nil");
}

// Counts how often it is printed.
struct Printed {
  // A pointer, so that printing a const or copied Printed still counts in the test's own variable.
  int* count;
};
void describeFields(zarvo::FieldWriter& w, const Printed& p) {
  ++*p.count;
  w.field("n", *p.count);
}

TEST_F(LoggerTest, NothingIsFormattedWhileTraceLinesAreNotWanted) {
  bool wanted = false;
  int asked = 0;
  // Captured by reference, so flipping `wanted` later takes effect without installing the table
  // again.
  table_.TraceEnabled = [&] {
    asked++;
    return wanted;
  };
  int printed = 0;
  {
    // Entry, middle and exit lines each carry a Printed, so formatting any one of them would raise
    // `printed` above 0.
    TraceScope trace("operation", "%+v", Printed{&printed});
    traceF("%+v", Printed{&printed});
    trace.exitF("%+v", Printed{&printed});
  }
  EXPECT_FALSE(tracing());
  EXPECT_EQ(printed, 0);
  EXPECT_TRUE(lines_.empty());
  EXPECT_GT(asked, 0) << "the level is asked each time";
  logDebug("debug lines do not depend on it");
  EXPECT_EQ(lines_.size(), 1u);

  wanted = true;
  { TraceScope trace("operation", "%+v", Printed{&printed}); }
  // Just the entry line carries a Printed; the exit line comes from the destructor without
  // arguments. Together with the debug line that makes three lines.
  EXPECT_EQ(printed, 1);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_EQ(lines_[1].text, "> [operation] : {n:1}");
  EXPECT_EQ(lines_[2].text, "< [operation] rp: 0");
}

TEST_F(LoggerTest, LevelsGoToTheirCallbacks) {
  // The function called picks the level, not the text: this one begins with "Warning:" and still
  // arrives as an error.
  logError("Warning: Cannot subscribe to queue containing '/': %s", "A/B");
  logWarn("w %d", 1);
  logInfo("i");
  logDebug("d %q", "x");
  ASSERT_EQ(lines_.size(), 4u);
  EXPECT_EQ(lines_[0].level, "error");
  EXPECT_EQ(lines_[0].text, "Warning: Cannot subscribe to queue containing '/': A/B");
  EXPECT_EQ(lines_[1].level, "warn");
  EXPECT_EQ(lines_[2].level, "info");
  EXPECT_EQ(lines_[3].level, "debug");
  EXPECT_EQ(lines_[3].text, "d \"x\"");
}

TEST_F(LoggerTest, EmptyCallbacksAreSkipped) {
  table_.Trace = nullptr;
  table_.Debug = nullptr;
  EXPECT_FALSE(tracing());
  traceEntryF("f", "%d", 1);
  logDebug("never");
  EXPECT_TRUE(lines_.empty());
}

TEST_F(LoggerTest, WhatThePCFDecoderCannotDecodeIsADebugLine) {
  // A message of two structures of an unknown type.
  zarvo::XBCFH h = zarvo::NewXBCFH();
  h.ParameterCount = 2;
  std::vector<uint8_t> m = h.Bytes();
  // Each structure is three 32-bit integers, low byte first: type 99, length 12 and the value i.
  // The length matches the 3 * 4 bytes written.
  for (int i = 0; i < 2; i++) {
    for (int32_t v : {99, 12, i}) {
      for (int b = 0; b < 4; b++) m.push_back(static_cast<uint8_t>(v >> (8 * b)));
    }
  }
  ::testing::internal::CaptureStdout();
  auto [header, offset] = zarvo::ReadPCFHeader(m);
  // The second member of the result is the number of bytes used, which leads from one structure to
  // the next.
  while (offset < m.size()) {
    offset += zarvo::ReadPCFParameter(std::span<const uint8_t>(m).subspan(offset)).second;
  }
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
  // Two unknown structures give one line, as further ones in the same message go unreported.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_EQ(lines_[0].level, "debug");
  EXPECT_EQ(lines_[0].text,
            "xbiPCF: Skipped a PCF structure of unknown type 99 (12 bytes); further ones in the "
            "same message are skipped unreported");
  SetLogger(nullptr);
  // Starts again from the header, so the line count stays at 1 because the logger is gone and not
  // because this message was already reported.
  offset = zarvo::ReadPCFHeader(m).second;
  (void)zarvo::ReadPCFParameter(std::span<const uint8_t>(m).subspan(offset));
  EXPECT_EQ(lines_.size(), 1u) << "nothing without a logger";
}

TEST(LoggerFallbackTest, ErrorGoesToStandardOutputWithoutLogger) {
  SetLogger(nullptr);
  ::testing::internal::CaptureStdout();
  logError("no logger %d", 7);
  logInfo("dropped");
  traceEntry("silent");
  const std::string out = ::testing::internal::GetCapturedStdout();
  // The info and trace lines leave nothing, and the error gets no line end added.
  EXPECT_EQ(out, "no logger 7");
}

TEST(LoggerFallbackTest, ErrorGoesToStandardOutputWithoutErrorCallback) {
  // Has Trace but no Error: the fallback depends on the single callback, not on whether a table is
  // installed.
  Logger partial;
  std::string traced;
  partial.Trace = [&](std::string_view f, zarvo::Args a) { traced = zarvo::VFormat(f, a); };
  SetLogger(&partial);
  ::testing::internal::CaptureStdout();
  logError("plain %s\n", "text");
  const std::string out = ::testing::internal::GetCapturedStdout();
  traceExit("f", 3);
  // Needed before `partial` goes out of scope, as no fixture removes the pointer here.
  SetLogger(nullptr);
  EXPECT_EQ(out, "plain text\n");
  EXPECT_EQ(traced, "< [f] rp: 3");
}

}  // namespace
}  // namespace xbmetric
