/*
 * Checks the logger from the pure formatting functions up to the end of the process. The layout
 * tests pass a fixed time and compare whole lines, while the LoggerOutputTest fixture puts a sink
 * in place of standard error and collects what the logging calls deliver. The death tests need the
 * real standard error and a real exit, so they run without that sink. Level, format and sink are
 * process-wide: the fixture puts back the level and the sink, and a test that switches to JSON
 * sets logfmt again itself.
 */
#include "pkg/config/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace config {
namespace {

// The three messages take the three ways through logfmtValue: quoted for its blanks, bare, and
// quoted because it is empty. Time 0 pins the epoch in UTC.
TEST(LogLineTest, Layout) {
  // 2026-01-02T15:04:05Z
  const std::time_t t = 1767366245;
  EXPECT_EQ(formatLogLine(t, Level::kInfo, "Connected to queue manager QM1"),
            "time=2026-01-02T15:04:05Z level=info msg=\"Connected to queue manager QM1\"\n");
  EXPECT_EQ(formatLogLine(t, Level::kError, "Done."),
            "time=2026-01-02T15:04:05Z level=error msg=Done.\n");
  EXPECT_EQ(formatLogLine(0, Level::kTrace, ""),
            "time=1970-01-01T00:00:00Z level=trace msg=\"\"\n");
}

TEST(LogLineTest, LogfmtQuoting) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {"Done.", "Done."},
      {"", R"("")"},
      {"a b", R"("a b")"},
      {"k=v", R"("k=v")"},
      {"say \"x\"", R"("say \"x\"")"},
      {"back\\slash", R"(back\slash)"},
      {"back\\ and space", R"("back\\ and space")"},
      {"two\nlines", R"("two\nlines")"},
      {"tab\tcr\r", R"("tab\tcr\r")"},
      {"bell\x07", R"("bell\u0007")"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},
      {"bad\xff", R"("bad\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(logfmtValue(c.in), c.out);
  }
}

TEST(LogLineTest, JSONLayoutAndEscapes) {
  const std::time_t t = 1767366245;
  struct Case {
    const char* msg;
    const char* json;  // the msg field
  };
  // Unlike logfmt, JSON always quotes, so "Done." gains quotes here and the backslash is doubled
  // even with no blank in the text.
  const Case cases[] = {
      {"Done.", R"("Done.")"},
      {"", R"("")"},
      {"say \"x\" k=v", R"("say \"x\" k=v")"},
      {"back\\slash", R"("back\\slash")"},
      {"two\nlines\tand\r", R"("two\nlines\tand\r")"},
      {"bell\x07 del\x7f", R"("bell\u0007 del\u007f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},
      {"bad\xff", R"("bad\ufffd")"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.msg);
    EXPECT_EQ(
        formatJSONLogLine(t, Level::kWarn, c.msg),
        std::string(R"({"time":"2026-01-02T15:04:05Z","level":"warn","msg":)") + c.json + "}\n");
  }
}

TEST(LogFormatTest, Names) {
  struct Case {
    const char* name;
    bool ok;
    LogFormat format;
  };
  // For a refused name the last column is the value `f` starts with, so these rows also check that
  // a failure writes nothing.
  const Case cases[] = {{"logfmt", true, LogFormat::kLogfmt},
                        {"", true, LogFormat::kLogfmt},
                        {"json", true, LogFormat::kJSON},
                        {"JSON", false, LogFormat::kLogfmt},
                        {"text", false, LogFormat::kLogfmt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogFormat f = LogFormat::kLogfmt;
    EXPECT_EQ(parseLogFormat(c.name, &f), c.ok);
    EXPECT_EQ(f, c.format);
  }
}

TEST(LogLevelTest, NamesAndParsing) {
  const std::vector<std::string> names = {"panic", "fatal", "error", "warn",
                                          "info",  "debug", "trace"};
  // Pins the order of the names to the numeric values of the enum, on which both levelName and
  // parseLevel depend.
  for (int i = 0; i < 7; i++) EXPECT_EQ(levelName(static_cast<Level>(i)), names[i]);
  struct Case {
    const char* name;
    bool ok;
    Level level;
  };
  // Refused names expect kInfo, the value `l` is set to before the call. The row " debug" shows
  // that blanks are not trimmed.
  const Case cases[] = {
      {"debug", true, Level::kDebug}, {"DEBUG", true, Level::kDebug},
      {"Info", true, Level::kInfo},   {"warning", true, Level::kWarn},
      {"WARN", true, Level::kWarn},   {"trace", true, Level::kTrace},
      {"panic", true, Level::kPanic}, {"fatal", true, Level::kFatal},
      {"error", true, Level::kError}, {"verbose", false, Level::kInfo},
      {"", false, Level::kInfo},      {" debug", false, Level::kInfo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Level l = Level::kInfo;
    EXPECT_EQ(parseLevel(c.name, &l), c.ok);
    EXPECT_EQ(l, c.level);
  }
}

// Splits "time=YYYY-MM-DDTHH:MM:SSZ level=L msg=M\n" into L and M; false for
// any other layout.
bool splitLine(const std::string& line, std::string* level, std::string* msg) {
  // A 'd' in the shape stands for any digit and every other character for itself; this works
  // because the fixed words contain no 'd'.
  const std::string shape = "time=dddd-dd-ddTdd:dd:ddZ level=";
  if (line.size() < shape.size() || line.back() != '\n') return false;
  for (size_t i = 0; i < shape.size(); i++) {
    const bool ok = shape[i] == 'd' ? (line[i] >= '0' && line[i] <= '9') : line[i] == shape[i];
    if (!ok) return false;
  }
  // The search starts behind the time and takes the first " msg=", so the same text inside the
  // message does no harm. Those 5 characters and the line feed make the 6 taken off the length
  // below. Quotes around the message are kept in M.
  const size_t sp = line.find(" msg=", shape.size());
  if (sp == std::string::npos) return false;
  *level = line.substr(shape.size(), sp - shape.size());
  *msg = line.substr(sp + 5, line.size() - sp - 6);
  return true;
}

// Collects each line in `lines_` as the logger delivers it, line end included, and brings back the
// level found at the start.
class LoggerOutputTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = logLevel();
    // The line is a view of a buffer that belongs to the logging call, so it is copied before the
    // sink returns.
    setLogOutput([this](std::string_view line) { lines_.emplace_back(line); });
  }
  void TearDown() override {
    // The sink holds `this`; left in place it would be called after the fixture is gone.
    setLogOutput(nullptr);
    setLevel(saved_);
  }
  Level saved_ = Level::kInfo;
  std::vector<std::string> lines_;
};

TEST_F(LoggerOutputTest, LevelFiltersAndFormats) {
  // Of the five calls below only warn and error pass, hence two lines. Their messages contain
  // blanks, so the expected texts include the quotes.
  setLevel(Level::kWarn);
  logTrace("t");
  logDebug("d");
  logInfo("i");
  logWarn("Warning %d", 1);
  logError("Connection to %s has failed. %v", "QM1", zarvo::Error::Message("no"));
  ASSERT_EQ(lines_.size(), 2u);
  std::string level, msg;
  ASSERT_TRUE(splitLine(lines_[0], &level, &msg)) << lines_[0];
  EXPECT_EQ(level, "warn");
  EXPECT_EQ(msg, "\"Warning 1\"");
  ASSERT_TRUE(splitLine(lines_[1], &level, &msg)) << lines_[1];
  EXPECT_EQ(level, "error");
  EXPECT_EQ(msg, "\"Connection to QM1 has failed. no\"");

  lines_.clear();
  setLevel(Level::kTrace);
  logTrace("t");
  EXPECT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(logEnabled(Level::kPanic));
  // With panic configured even fatal is filtered. This asks logEnabled rather than calling
  // logFatal, which would end the test process whatever the level.
  setLevel(Level::kPanic);
  EXPECT_FALSE(logEnabled(Level::kFatal));
}

TEST_F(LoggerOutputTest, OperatorWarningsPassEveryLevelAndTheFormatApplies) {
  // At this level logWarn is dropped while both operator warnings come through; the info line
  // follows only after the level is lowered, which makes three lines.
  setLevel(Level::kPanic);
  logWarn("filtered");
  logOperatorWarn("Unknown key %q", "prot");
  setLogFormat(LogFormat::kJSON);
  logOperatorWarn("as %s", "json");
  setLevel(Level::kInfo);
  logInfo("info too");
  // Back to logfmt before the checks, since a failing ASSERT leaves the test at once and TearDown
  // does not reset the format.
  setLogFormat(LogFormat::kLogfmt);
  ASSERT_EQ(lines_.size(), 3u);
  std::string level, msg;
  ASSERT_TRUE(splitLine(lines_[0], &level, &msg)) << lines_[0];
  EXPECT_EQ(level, "warn");
  EXPECT_EQ(msg, R"("Unknown key \"prot\"")");
  // splitLine knows only logfmt, and the time is the current one, so JSON lines are compared from
  // the end of the time onward.
  EXPECT_NE(lines_[1].find(R"(","level":"warn","msg":"as json"})"), std::string::npos) << lines_[1];
  EXPECT_NE(lines_[2].find(R"(","level":"info","msg":"info too"})"), std::string::npos)
      << lines_[2];
}

TEST_F(LoggerOutputTest, AFixedMessageIsWrittenAsEveryMessageIs) {
  setLevel(Level::kError);
  logWithoutAllocating(Level::kWarn, "not written");
  logWithoutAllocating(Level::kError, "HTTP server - out of memory in a scrape: answered 503");
  // 600 characters are cut to 400, and the line must still end with its closing quote and line
  // feed, or splitLine would refuse it.
  logWithoutAllocating(Level::kError, std::string(600, 'x'));
  ASSERT_EQ(lines_.size(), 2u);
  std::string level, msg;
  ASSERT_TRUE(splitLine(lines_[0], &level, &msg)) << lines_[0];
  EXPECT_EQ(level, "error");
  EXPECT_EQ(msg, "\"HTTP server - out of memory in a scrape: answered 503\"");
  ASSERT_TRUE(splitLine(lines_[1], &level, &msg)) << lines_[1];
  EXPECT_EQ(msg, "\"" + std::string(400, 'x') + "\"");
  setLogFormat(LogFormat::kJSON);
  // On this path a line feed becomes a blank, where formatJSONLogLine would write \n; quotes are
  // escaped on both.
  logWithoutAllocating(Level::kError, "a \"quoted\"\nword");
  setLogFormat(LogFormat::kLogfmt);
  ASSERT_EQ(lines_.size(), 3u);
  EXPECT_NE(lines_[2].find(R"(","level":"error","msg":"a \"quoted\" word"})"), std::string::npos)
      << lines_[2];
}

TEST(LoggerDeathTest, FatalEndsWithStatusOne) {
  // The statement runs in a child process, so neither the exit nor the level it sets reaches the
  // other tests. The last argument is matched against what the child wrote to standard error.
  EXPECT_EXIT(
      {
        setLevel(Level::kInfo);
        logFatal("Cannot listen on %s", ":9157");
      },
      ::testing::ExitedWithCode(1), "level=fatal msg=\"Cannot listen on :9157\"");
}

TEST(LoggerDeathTest, ExitProcessFlushesBufferedOutput) {
  // Text still in the stdio buffer of standard error must come out.
  EXPECT_EXIT(
      {
        std::fputs("buffered tail", stderr);
        exitProcess(7);
      },
      ::testing::ExitedWithCode(7), "buffered tail");
}

}  // namespace
}  // namespace config
