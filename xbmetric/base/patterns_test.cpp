/*
 * Tests the pattern functions against exact results and error texts. The syntax and matching tests
 * work on strings alone. The file tests share a fixture that gives each one its own temporary
 * directory; most write content there, read it back with ReadPatterns and compare the joined list
 * or the message. The size tests sit right at each limit, with input that just fits and input a
 * byte or two longer.
 */
#include "xbmetric/base/patterns.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace xbmetric {
namespace {

// A non-empty error field holds the item that the message must quote, not the message itself.
struct PatternCase {
  const char* patterns;
  const char* queueError;    // VerifyQueuePatterns; empty for success
  const char* channelError;  // VerifyPatterns
};

TEST(PatternTest, Verify) {
  const std::string star = "' is not valid. '*' must be last character in a pattern";
  const std::string bang = "' is not valid. '!' must be first character in a pattern";
  const PatternCase cases[] = {
      {"", "", ""},
      {"*", "", ""},
      {"APP.*", "", ""},
      {"APP.*, !APP.TEST*", "", ""},
      {" A , ,B,", "", ""},
      {"!X*", "", ""},
      {"A*B", "A*B", "A*B"},
      {"**", "**", "**"},
      {"OK,  BAD*X  ,A*B", "BAD*X", "BAD*X"},
      // Channels do not examine "!".
      {"A!B", "A!B", ""},
      {"!!A", "!!A", ""},
      // For the same item the "!" error replaces the "*" one.
      {"A!*B", "A!*B", "A!*B"},
  };
  for (const PatternCase& c : cases) {
    SCOPED_TRACE(c.patterns);
    const zarvo::Error q = VerifyQueuePatterns(c.patterns);
    const zarvo::Error ch = VerifyPatterns(c.patterns);
    if (*c.queueError == 0) {
      EXPECT_TRUE(q.ok()) << q.text();
    } else {
      // The item itself selects the expected message: a "!" in it means the "!" one. This holds
      // for the rows above; a row such as "!A*B", which fails for its "*", would need another way
      // to choose.
      const bool bangCase = std::string(c.queueError).find('!') != std::string::npos;
      EXPECT_EQ(q.text(),
                "Object pattern '" + std::string(c.queueError) + (bangCase ? bang : star));
    }
    if (*c.channelError == 0) {
      EXPECT_TRUE(ch.ok()) << ch.text();
    } else {
      EXPECT_EQ(ch.text(), "Object pattern '" + std::string(c.channelError) + star);
    }
  }
}

TEST(PatternTest, VerifyObjectPatternsSwitch) {
  EXPECT_TRUE(verifyObjectPatterns("X!", false).ok());
  EXPECT_FALSE(verifyObjectPatterns("X!", true).ok());
}

class ReadPatternsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the final name into this array, so it cannot be a string literal.
    char tmpl[] = "/tmp/xbpatternsXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    std::string cmd = "rm -rf '" + dir_ + "'";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
  }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    // The temporary stream closes at the end of this statement, so the content is in the file
    // before the path is returned.
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(ReadPatternsTest, JoinsLines) {
  struct Case {
    const char* content;
    const char* want;
  };
  // "A\n\n\n" is three lines, "A" and two empty ones, hence two commas; the last line feed opens
  // no fourth. Blanks around an item stay, since ReadPatterns does not trim.
  const Case cases[] = {
      {"A\n\nB\n", "A,,B"},
      {"A\r\nB\r\n", "A,B"},
      {"A\nB", "A,B"},
      {"\n\nA\nB", "A,B"},
      {"  APP.*  \n!APP.TEST*\n", "  APP.*  ,!APP.TEST*"},
      {"", ""},
      {"A\n\n\n", "A,,"},
      {"last\r", "last"},
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content);
    const std::string path = write("f" + std::to_string(i++), c.content);
    const zarvo::Result<std::string> got = ReadPatterns(path);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_EQ(got.value(), c.want);
  }
}

TEST_F(ReadPatternsTest, MissingFile) {
  const std::string path = dir_ + "/missing.txt";
  const zarvo::Result<std::string> got = ReadPatterns(path);
  EXPECT_FALSE(got.hasValue());
  EXPECT_EQ(got.error().text(), "Error Opening file " + path + ": No such file or directory");
}

TEST_F(ReadPatternsTest, ReadErrors) {
  const std::string longest(64 * 1024 - 1, 'Q');
  const std::string path = write("long", "A\n" + longest + "\n");
  zarvo::Result<std::string> got = ReadPatterns(path);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), "A," + longest);

  // The carriage return before the line feed does not count.
  const std::string crlf = write("crlf", longest + "\r\nB\r\n");
  got = ReadPatterns(crlf);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(got.value(), longest + ",B");

  // 65536 bytes still fit in the reader's loop and are refused once the line feed comes; the "A"
  // already read is not returned.
  const std::string tooLong = write("toolong", "A\n" + longest + "Q\nB\n");
  got = ReadPatterns(tooLong);
  EXPECT_FALSE(got.hasValue());
  EXPECT_EQ(got.error().text(), "Error Reading from " + tooLong + ": line too long");

  // 65537 bytes with no line end: refused inside the loop, at the last byte.
  const std::string tooLongLast = write("toolonglast", longest + "QQ");
  EXPECT_EQ(ReadPatterns(tooLongLast).error().text(),
            "Error Reading from " + tooLongLast + ": line too long");
}

// Lines that never end, endless lines that do, a FIFO whose writer never
// comes: none of them is read, and refusing a FIFO does not wait for a writer
// (the test would hang).
TEST_F(ReadPatternsTest, OnlyARegularFileIsRead) {
  const std::string fifo = dir_ + "/endless";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path :
       {dir_, fifo, std::string("/dev/zero"), std::string("/dev/urandom")}) {
    SCOPED_TRACE(path);
    const zarvo::Result<std::string> got = ReadPatterns(path);
    // The opening message, not the reading one, shows that the refusal comes before the first byte
    // is read.
    EXPECT_EQ(got.error().text(), "Error Opening file " + path + ": not a regular file");
    EXPECT_FALSE(got.hasValue());
  }
}

TEST_F(ReadPatternsTest, AFileIsNotReadPastSixteenMiB) {
  // Lines of 1 KiB, line feed included, up to 16 MiB: the largest file read.
  const std::string line(1023, 'Q');
  std::string content;
  content.reserve(16 << 20);
  while (content.size() < (16u << 20)) content.append(line).push_back('\n');
  const std::string largest = write("largest", content);
  const zarvo::Result<std::string> got = ReadPatterns(largest);
  ASSERT_TRUE(got.ok());
  // 16384 lines of 1023 bytes and 16383 commas make 16777215.
  EXPECT_EQ(got.value().size(), (16u << 20) - 1);  // one "," for each line end but the last

  // One byte more, on a short line of its own, so that the file limit and not the line limit
  // refuses it.
  const std::string larger = write("larger", content + "Q");
  const zarvo::Result<std::string> refused = ReadPatterns(larger);
  EXPECT_EQ(refused.error().text(), "Error Reading from " + larger + ": file larger than 16 MiB");
  EXPECT_FALSE(refused.hasValue());
}

TEST(FilterTest, PatternsMatchNamesAndGenericNames) {
  // The "*" may stand for nothing ("APP."), but the text before it must be whole: "APPX" lacks the
  // dot. Without a "*" the item is no prefix, so "APP.ONE.X" does not match.
  const struct {
    const char* item;
    const char* name;
    bool match;
  } cases[] = {
      {"*", "ANY.QUEUE", true},        {"APP.*", "APP.ONE", true},   {"APP.*", "APP.", true},
      {"APP.*", "APPX", false},        {"APP.ONE", "APP.ONE", true}, {"APP.ONE", "app.one", false},
      {"APP.ONE", "APP.ONE.X", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.item) + " " + c.name);
    EXPECT_EQ(patternMatches(c.item, c.name), c.match);
  }
}

}  // namespace
}  // namespace xbmetric
