// Queue manager status against the demo and Vantor queue managers.
#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/testing/scenariotest.h"
#include "xbmetric/testing/statusvalues.h"

namespace xbmetric {
namespace {

using testing::DemoTest;
using testing::intValue;
using testing::keysOf;
using testing::statusSet;
using testing::textValue;
using testing::VantorTest;

// Runs all three steps against the demo queue manager. Figures that depend on its activity are
// checked as bounds, the others exactly.
TEST_F(DemoTest, TheQueueManagerRow) {
  ASSERT_TRUE(CollectQueueManagerStatus().ok());
  EXPECT_EQ(keysOf(OBJ_QMGR), std::vector<std::string>{"QM1"});
  EXPECT_EQ(textValue(OBJ_QMGR, "name", "QM1"), "QM1");
  EXPECT_EQ(intValue(OBJ_QMGR, "status", "QM1"), XBQMSTA_RUNNING);
  EXPECT_EQ(intValue(OBJ_QMGR, "active_listeners", "QM1"), 1) << "one of two is running";
  EXPECT_GE(intValue(OBJ_QMGR, "connection_count", "QM1"), 1) << "this one at least";
  EXPECT_EQ(intValue(OBJ_QMGR, "command_server_status", "QM1"), XBSVC_STATUS_RUNNING);
  // Dereferenced at once, so a missing extent would not show up as an ordinary failed expectation
  // here.
  const int64_t current = *intValue(OBJ_QMGR, "log_extent_current", "QM1");
  EXPECT_GE(current, 1200);
  // A log just started has all its extents at the first one or behind it.
  for (const char* older : {"log_extent_restart", "log_extent_media", "log_extent_archive"}) {
    SCOPED_TRACE(older);
    // intValue gives an optional, and an empty one compares less than any number. This lower bound
    // therefore also proves that the value exists, which the upper bound below would not.
    EXPECT_GE(intValue(OBJ_QMGR, older, "QM1"), 1200);
    EXPECT_LE(intValue(OBJ_QMGR, older, "QM1"), current);
  }
  EXPECT_GT(intValue(OBJ_QMGR, "log_size_media", "QM1"), 0);
  EXPECT_GT(intValue(OBJ_QMGR, "log_size_reusable", "QM1"), 0);
  // Only its presence is checked, since the value depends on when the queue manager started.
  EXPECT_TRUE(intValue(OBJ_QMGR, "uptime", "QM1").has_value());
  EXPECT_EQ(GetQueueManagerAttribute("QM1", XBCACF_HOST_NAME), "qm1.demo.example");
  EXPECT_EQ(globals().queueManagerObject.Description, "Demo queue manager");
  EXPECT_EQ(globals().queueManagerObject.QMgrName, "QM1");
}

TEST_F(VantorTest, TheQueueManagerTableHasItsFiveRows) {
  ASSERT_TRUE(CollectQueueManagerStatus().ok());
  std::vector<std::string> rows;
  for (const auto& [key, attr] : statusSet(OBJ_QMGR).Attributes) rows.push_back(key);
  // Sorted so that the comparison does not depend on the order in which the container yields its
  // rows.
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"max_active_channels", "max_channels",
                                            "max_tcp_channels", "name", "status"}));
  EXPECT_EQ(keysOf(OBJ_QMGR), std::vector<std::string>{"QMV1"});
  // On this platform the value is set by the collector itself once the inquiry succeeds, not read
  // from a reply.
  EXPECT_EQ(intValue(OBJ_QMGR, "status", "QMV1"), XBQMSTA_RUNNING);
  EXPECT_EQ(intValue(OBJ_QMGR, "max_channels", "QMV1"), 500);
  EXPECT_GT(intValue(OBJ_QMGR, "max_active_channels", "QMV1"), 0);
  EXPECT_GT(intValue(OBJ_QMGR, "max_tcp_channels", "QMV1"), 0);
  EXPECT_EQ(globals().queueManagerObject.Description, "Vantor demo queue manager");
}

}  // namespace
}  // namespace xbmetric
