// Topic strings against subscription patterns.
#include <gtest/gtest.h>

#include <string>

#include "services.h"

namespace xbqm {
namespace {

TEST(Topics, MatchWholeLevels) {
  struct Case {
    const char* pattern;
    const char* topic;
    bool match;
  };
  const Case cases[] = {
      {"a/b", "a/b", true},
      {"a/b", "a/b/c", false},
      {"a/#", "a", true},
      {"a/#", "a/b/c", true},
      {"#", "a", true},
      {"#/c", "a/b/c", true},
      {"#/c", "a/b/d", false},
      {"a/+/c", "a/b/c", true},
      {"a/+/c", "a/c", false},
      {"+", "a", true},
      {"+", "a/b", false},
      {"a/+", "a/", true},
      {"a/#/b/#", "a/x/b/y/z", true},
      {"a#", "a/b", false},
      {"a/b+", "a/bc", false},
      {"$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/#",
       "$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/QM1B", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.topic);
    EXPECT_EQ(TopicMatches(c.pattern, c.topic), c.match);
  }
}

}  // namespace
}  // namespace xbqm
