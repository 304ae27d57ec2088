// Topic strings against subscription patterns.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "services.h"

namespace xbqm {
namespace {

TEST(Topics, MatchWholeLevels) {
  struct Case {
    const char* pattern;
    const char* topic;
    bool match;
  };
  // A level may be empty, so "a/+" matches "a/": the text after the last slash counts as a level.
  // A wildcard inside a longer level is plain text, which is why "a#" and "a/b+" match nothing
  // here.
  const Case cases[] = {
      {"a/b", "a/b", true},
      {"a/b", "a/b/c", false},
      {"a/#", "a", true},
      {"a/#", "a/b/c", true},
      {"#", "a", true},
      {"#", "a/b/c", true},
      {"#/c", "a/b/c", true},
      {"#/c", "a/b/d", false},
      {"a/+/c", "a/b/c", true},
      {"a/+/c", "a/c", false},
      {"a/+/c", "a/b/x/c", false},
      {"+", "a", true},
      {"+", "a/b", false},
      {"a/+", "a/", true},
      {"a/#/c", "a/c", true},
      {"a/#/c", "a/b/x/c", true},
      {"a/#/c", "a/b/x", false},
      {"a/#/b/#", "a/x/b/y/z", true},
      {"a/#/b/#/c", "a/b/c", true},
      {"a/#/b/b", "a/b/b/b", true},
      {"a#", "a/b", false},
      {"a/b+", "a/bc", false},
      {"a/b#", "a/bxyz", false},
      {"$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/#",
       "$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/QM1_B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.topic);
    EXPECT_EQ(TopicMatches(c.pattern, c.topic), c.match);
  }
}

// Keeps empty levels, as the matcher does: "a/" gives "a" and "", and an empty string gives one
// empty level.
std::vector<std::string> Split(const std::string& s) {
  std::vector<std::string> out;
  size_t from = 0;
  for (;;) {
    const size_t slash = s.find('/', from);
    out.push_back(s.substr(from, slash == std::string::npos ? std::string::npos : slash - from));
    if (slash == std::string::npos) return out;
    from = slash + 1;
  }
}

// The rule written as a table over level positions: reference for the
// matcher on random patterns.
bool Reference(const std::string& pattern, const std::string& topic) {
  const auto p = Split(pattern), t = Split(topic);
  // m[i][j]: the first i pattern levels match the first j topic levels.
  std::vector<std::vector<bool>> m(p.size() + 1, std::vector<bool>(t.size() + 1, false));
  // The rest of row 0 stays false: a pattern with no levels left cannot take a topic level.
  m[0][0] = true;
  for (size_t i = 1; i <= p.size(); ++i) {
    for (size_t j = 0; j <= t.size(); ++j) {
      if (p[i - 1] == "#") {
        // "#" takes either no level (the row above) or one more (the cell to the left), so j must
        // ascend. For "a/#" and "a/b", m[1][1] gives m[2][1], which gives m[2][2].
        m[i][j] = m[i - 1][j] || (j > 0 && m[i][j - 1]);
      } else if (j > 0) {
        m[i][j] = m[i - 1][j - 1] && (p[i - 1] == "+" || p[i - 1] == t[j - 1]);
      }
    }
  }
  return m[p.size()][t.size()];
}

TEST(Topics, AgreeWithTheRuleOnRandomPatterns) {
  std::mt19937 rng(20261223);
  const char* levels[] = {"a", "b", "", "#", "+"};
  auto make = [&](bool wildcards, size_t n) {
    std::string s;
    for (size_t i = 0; i < n; ++i) {
      if (i > 0) s += '/';
      // Topics draw from the first three entries only, so the wildcards must stay last in the
      // array.
      s += levels[rng() % (wildcards ? 5 : 3)];
    }
    return s;
  };
  for (int i = 0; i < 20000; ++i) {
    const std::string pattern = make(true, 1 + rng() % 6);
    const std::string topic = make(false, 1 + rng() % 7);
    SCOPED_TRACE(::testing::Message() << pattern << " vs " << topic);
    ASSERT_EQ(TopicMatches(pattern, topic), Reference(pattern, topic));
  }
}

// Many "#" levels against a long topic that does not match: a matcher that
// tries every way to share the levels among the "#"s never ends here.
TEST(Topics, ManyLevelsAndWildcardsStayCheap) {
  std::string pattern, topic;
  // The last "#" is followed by the run "a/b". The 39 single "a" runs before it settle on the
  // first 39 topic levels, and "a/b" is then compared with the last two levels only.
  for (int i = 0; i < 40; ++i) pattern += "#/a/";
  pattern += "b";
  for (int i = 0; i < 200; ++i) topic += "a/";
  topic += "c";
  EXPECT_FALSE(TopicMatches(pattern, topic));
  // Changes only the last level, so the same long topic now ends in "a/b" and matches.
  topic.back() = 'b';
  EXPECT_TRUE(TopicMatches(pattern, topic));
}

}  // namespace
}  // namespace xbqm
