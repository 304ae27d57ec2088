/*
 * Runs FilterRegExp over one fixed list of names with a table of pattern lists, without a queue
 * manager.
 */
#include "xbmetric/objects.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace xbmetric {
namespace {

TEST(FilterTest, InclusionsAndExclusions) {
  const std::vector<std::string> names = {"APP.ONE",    "APP.TEST1", "APP.TWO",
                                          " SYSTEM.X ", "",          "OTHER"};
  // Results keep the order of the names, not of the patterns: "OTHER,APP.ONE" gives APP.ONE first.
  // A list without inclusions, even " , ", passes whatever is not excluded.
  const struct {
    const char* patterns;
    std::vector<std::string> want;
  } cases[] = {
      {"APP.*, !APP.TEST*", {"APP.ONE", "APP.TWO"}},
      {"!SYSTEM.*", {"APP.ONE", "APP.TEST1", "APP.TWO", "OTHER"}},
      {"OTHER,APP.ONE", {"APP.ONE", "OTHER"}},
      {" , ", {"APP.ONE", "APP.TEST1", "APP.TWO", "SYSTEM.X", "OTHER"}},
      {"!APP.*,!OTHER", {"SYSTEM.X"}},
      {"NOTHING", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patterns);
    EXPECT_EQ(FilterRegExp(c.patterns, names), c.want);
  }
}

}  // namespace
}  // namespace xbmetric
