/*
 * Pins down the checks that compare a connection's settings with what monitoring needs. The tests
 * change fields of the shared connection from initConnection and pass it to checkHandleLimit and
 * verifyFindings, while depthFromStatusFor takes just the selector text. Expected messages are
 * compared whole, so wording, numbers and line ends all count.
 */
#include "xbmetric/lifecycle.h"

#include <gtest/gtest.h>

#include "xbmetric/globals.h"

namespace xbmetric {
namespace {

TEST(ChecksTest, TheHandleLimitCoversFiveHandlesAQueueAndThirtyMore) {
  initConnection("");
  connectionInfo& ci = currentConnection();
  // 100 queues need 100 * 5 + 30 = 530 handles, so 529 is the highest failing value and 530 the
  // lowest passing one.
  ci.usePublications = true;
  ci.si.maxHandles = 529;
  EXPECT_EQ(checkHandleLimit(ci, 100).text(),
            "MAXHANDS attribute on queue manager needs increasing. Current value = 529. "
            "Recommended minimum based on number of monitored queues = 530");
  ci.si.maxHandles = 530;
  EXPECT_TRUE(checkHandleLimit(ci, 100).ok());
  ci.si.maxHandles = 10;
  ci.durableSubPrefix = "XB";
  EXPECT_TRUE(checkHandleLimit(ci, 100).ok()) << "durable subscriptions hold no handles";
  ci.durableSubPrefix = "";
  ci.usePublications = false;
  EXPECT_TRUE(checkHandleLimit(ci, 100).ok()) << "no subscriptions without publications";
}

TEST(ChecksTest, TheSelectorDecidesWhereQueueDepthComesFrom) {
  const struct {
    const char* selector;
    // The true cases are non-empty selectors naming neither GET nor GENERAL. An empty selector
    // expects false: readTypes filters out no queue type for it.
    bool fromStatus;
  } cases[] = {{"PUT,OPENCLOSE", true}, {"INQSET", true},  {"NONE", true}, {"", false},
               {"PUT,GET", false},      {"GENERAL", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(depthFromStatusFor(c.selector), c.fromStatus);
  }
}

TEST(ChecksTest, TheReplyQueueMustHoldWhatArrives) {
  initConnection("");
  connectionInfo& ci = currentConnection();
  ci.usePublications = true;
  ci.si.replyQBaseName = "XB.REPLY.MODEL";
  const struct {
    const char* name;
    int64_t depth;
    size_t queues, channels;
    int64_t defType;
    std::string replyQ2;
    // Expected severity: 0 for no finding, 1 for a warning, 2 for an error.
    int code;
    std::string text;
  } cases[] = {
      {"depth for 10 queues", 420, 10, 0, XBQDT_TEMPORARY_DYNAMIC, "", 0, ""},
      {"one short", 419, 10, 0, XBQDT_TEMPORARY_DYNAMIC, "", 1,
       "Warning: Maximum queue depth on XB.REPLY.MODEL may be too low. Current value = 419. "
       "Suggested depth based on queue count is at least 420"},
      {"channels replace the queue finding", 100, 10, 81, XBQDT_TEMPORARY_DYNAMIC, "", 1,
       "Warning: Maximum queue depth on XB.REPLY.MODEL may be too low. Current value = 100. "
       "Suggested depth based on channel count is at least 101\n"},
      {"enough for the channels", 120, 0, 100, XBQDT_TEMPORARY_DYNAMIC, "", 0, ""},
      {"a predefined queue for both", 5000, 10, 0, XBQDT_PREDEFINED, "", 2,
       "Error: ReplyQ parameter XB.REPLY.MODEL must refer to a MODEL queue,"},
      {"the same queue named twice", 5000, 10, 0, XBQDT_PREDEFINED, "XB.REPLY.MODEL", 2,
       "Error: ReplyQ parameter XB.REPLY.MODEL must refer to a MODEL queue,"},
      {"a second queue", 5000, 10, 0, XBQDT_PREDEFINED, "XB.REPLY.2", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ci.si.replyQ2BaseName = c.replyQ2;
    // A single finding comes back. With depth 100, 10 queues and 81 channels both counts ask for
    // more, yet the channel text (at least 101) is the one expected.
    const ConfigFinding f = verifyFindings(ci, {c.depth, c.defType}, c.queues, c.channels);
    EXPECT_EQ(f.severity, c.code);
    EXPECT_EQ(f.err.text(), c.text);
  }
  // Depth 10 is far below the 420 wanted for 10 queues above, so severity 0 here comes from the
  // switch alone.
  ci.usePublications = false;
  EXPECT_EQ(verifyFindings(ci, {10, XBQDT_TEMPORARY_DYNAMIC}, 10, 0).severity, 0)
      << "without publications the queue count does not matter";
}

}  // namespace
}  // namespace xbmetric
