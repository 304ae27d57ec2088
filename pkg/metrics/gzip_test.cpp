/*
 * Checks that compressed text comes back unchanged through both ways of compressing, a whole text
 * in one call and a text in pieces. Generated inputs cover texts that shrink well and texts that
 * do not shrink at all. Most tests run several texts through one compressor and one output string,
 * so bytes or state left from an earlier text would show up as a mismatch in a later one. Two
 * tests compare the string's data pointer to see that storage reserved beforehand is kept.
 */
#include "pkg/metrics/gzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "pkg/metrics/testing/gunzip.h"

namespace metrics {
namespace {

// Lines as the exposition has them, `count` of them.
std::string expositionLines(int count) {
  std::string text;
  // The queue numbers differ for the first 100003 lines, since 7919 and 100003 are primes. The
  // product must fit an int: 200000 lines reach about 1.58 billion, and an index above 271181
  // would overflow.
  for (int i = 0; i < count; i++) {
    text.append("zarvo_queue_depth{qmgr=\"QM1\",queue=\"APP.Q")
        .append(std::to_string(i * 7919 % 100003))
        .append("\"} ")
        .append(std::to_string(i % 977))
        .push_back('\n');
  }
  return text;
}

// Bytes that do not compress: their gzip form is larger than they are.
std::string noise(size_t bytes) {
  std::string s(bytes, '\0');
  // A fixed seed makes every run see the same bytes. It must not be zero, as the shifts and xors
  // would then yield zero for ever.
  uint64_t x = 88172645463325252ull;
  for (char& c : s) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    c = static_cast<char>(x);
  }
  return s;
}

TEST(GzipCompressor, EveryTextIsOneMemberOfItself) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"empty", ""},
      {"one line", "zarvo_qmgr_status{qmgr=\"QM1\"} 2\n"},
      {"4 MB of lines", expositionLines(80000)},
      // Larger compressed than the room tried first: compressed again.
      {"300 KB of noise", noise(size_t{300} * 1024)},
      {"lines after noise", expositionLines(50)},
  };
  GzipCompressor c;  // one compressor for every text, as a handler uses it
  std::string out = "old";
  for (const auto& t : cases) {
    SCOPED_TRACE(t.name);
    ASSERT_TRUE(c.compress(t.text, out).ok());
    EXPECT_EQ(gunzipOneMember(out), t.text);
  }
}

TEST(GzipCompressor, WritesIntoTheStorageItIsGiven) {
  const std::string text = expositionLines(40000);
  std::string out;
  // A quarter of the text is over 64 KB here, so compress() takes this capacity as its first room
  // instead of working out its own size.
  out.reserve(text.size() / 4);
  const char* storage = out.data();
  GzipCompressor c;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(c.compress(text, out).ok());
    EXPECT_EQ(out.data(), storage);
    EXPECT_LT(out.size(), text.size() / 8);
  }
  EXPECT_EQ(gunzipOneMember(out), text);
}

TEST(GzipCompress, RoundTripsAndReplacesTheOutput) {
  std::string out = "old";
  ASSERT_TRUE(GzipCompress("", out).ok());
  EXPECT_EQ(gunzipOneMember(out), "");
  const std::string text(100000, 'x');
  ASSERT_TRUE(GzipCompress(text, out).ok());
  EXPECT_EQ(gunzipOneMember(out), text);
}

TEST(GzipWriter, CompressesTextsGivenInPiecesEachIntoOneMember) {
  const std::string texts[] = {expositionLines(200000), "", expositionLines(3)};
  GzipWriter gz;  // one writer for every text, as a handler uses it
  std::string out = "old";
  for (const std::string& text : texts) {
    SCOPED_TRACE(text.size());
    gz.start(out);
    // Pieces grow as 1, 4, 13, 40 and so on, mixing tiny and large writes; substr cuts the last
    // one short. The empty text gets no write at all, only start and finish.
    for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 3 + 1) {
      ASSERT_TRUE(gz.write(std::string_view(text).substr(at, n)));
    }
    ASSERT_TRUE(gz.finish().ok());
    EXPECT_EQ(gunzipOneMember(out), text);
  }
}

TEST(GzipWriter, WritesIntoTheStorageItIsGiven) {
  const std::string text = expositionLines(40000);
  std::string out;
  out.reserve(text.size() / 4);
  const char* storage = out.data();
  GzipWriter gz;
  for (int i = 0; i < 2; i++) {
    gz.start(out);
    ASSERT_TRUE(gz.write(text));
    ASSERT_TRUE(gz.finish().ok());
    EXPECT_EQ(out.data(), storage);
    EXPECT_LT(out.size(), text.size() / 4);
  }
  EXPECT_EQ(gunzipOneMember(out), text);
}

}  // namespace
}  // namespace metrics
