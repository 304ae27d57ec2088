// AMQP channel status and its attribute inquiry against the demo and Vantor queue managers.
#include <gtest/gtest.h>

#include "xbmetric/channelamqp.h"
#include "xbmetric/globals.h"
#include "xbmetric/lifecycle.h"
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

// The attributes are discovered before the status is collected, because the limits on the rows
// come from the cache that discovery fills.
TEST_F(DemoTest, AMQPInstancesWithClientIdsAndLimits) {
  ASSERT_TRUE(RediscoverAttributes(OBJ_AMQP_CHANNEL, "AMQP.*").ok());
  const ObjTable& channels = globals().amqpChannelObjects;
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels.at("AMQP.APPS").AttrMaxInst, 100);
  EXPECT_EQ(channels.at("AMQP.APPS").AttrChlType, XBCHT_AMQP);
  EXPECT_EQ(channels.at("AMQP.APPS").Description, "AMQP applications");

  ASSERT_TRUE(CollectAMQPChannelStatus("AMQP.*").ok());
  const std::vector<std::string> keys = {"AMQP.APPS/10.2.0.21/orders-web-1",
                                         "AMQP.APPS/10.2.0.22/orders-web-2",
                                         "AMQP.APPS/10.2.0.30/stock-sync"};
  EXPECT_EQ(keysOf(OBJ_AMQP_CHANNEL), keys);
  // The counters are 0 because this is the first collection. The three instances belong to one
  // channel, so each row shows a cur_inst of 3.
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_sent", key), 0);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "status", key), XBCHS_RUNNING);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "cur_inst", key), 3);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "attribute_max_instc", key), 10);
  }
  // The flag takes effect with the next collection, which starts a fresh set of rows. The count
  // stays at 3 because the row key still holds the address, and the three addresses differ.
  currentConnection().hideAMQPClientId = true;
  ASSERT_TRUE(CollectAMQPChannelStatus("AMQP.*").ok());
  EXPECT_EQ(keysOf(OBJ_AMQP_CHANNEL).size(), 3u) << "each has its own connection";
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "clientid", "AMQP.APPS/10.2.0.30/-"), "-");
}

TEST_F(DemoTest, AMQPCountersOfInstancesNotSeenAreForgotten) {
  // Collected for two objects, then for one of them only.
  (void)CollectAMQPChannelStatus("AMQP.*");
  const StatusAttribute& counter = statusSet(OBJ_AMQP_CHANNEL).Attributes.at("messages_sent");
  const size_t before = counter.prevValues.size();
  EXPECT_GE(before, 2u);
  (void)CollectAMQPChannelStatus("NONE.*");
  // The second pattern does not match the AMQP channels seen before, so their instances go
  // unmarked and their raw values are pruned.
  EXPECT_LT(counter.prevValues.size(), before);
  // Client identifiers are not hidden here, so raw values and rows share the same keys and can be
  // compared directly.
  for (const auto& [key, raw] : counter.prevValues) {
    EXPECT_TRUE(counter.Values.contains(key)) << key << " was not seen in the last collection";
  }
}

}  // namespace
}  // namespace xbmetric
