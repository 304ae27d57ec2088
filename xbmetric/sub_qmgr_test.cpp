// Subscription status against the demo and Vantor queue managers.
#include <gtest/gtest.h>

#include <map>

#include "xbmetric/globals.h"
#include "xbmetric/sub.h"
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

TEST_F(DemoTest, SubscriptionsByIdentifier) {
  ASSERT_TRUE(CollectSubStatus("PRICE.*").ok());
  std::map<std::string, std::string> topicOf;
  for (const std::string& key : keysOf(OBJ_SUBSCRIPTION)) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key.size(), 48u) << "24 bytes in hexadecimal";
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(textValue(OBJ_SUBSCRIPTION, "subid", key), key);
    // This is the first reading of each subscription, so the delta is 0 however many messages it
    // has received.
    EXPECT_EQ(intValue(OBJ_SUBSCRIPTION, "messsages_received", key), 0);
    topicOf[*textValue(OBJ_SUBSCRIPTION, "name", key)] = *textValue(OBJ_SUBSCRIPTION, "topic", key);
  }
  // Comparing the whole map also proves that the pattern brought in no other subscription.
  EXPECT_EQ(topicOf, (std::map<std::string, std::string>{{"PRICE.FRUIT.SUB1", "price/fruit"},
                                                         {"PRICE.FRUIT.SUB2", "price/fruit"},
                                                         {"PRICE.VEG.SUB", "price/veg"}}));
}

// Subscriptions come and go (the exporter's own, one per monitored queue,
// as queues do): the counters of those no longer there are forgotten.
TEST_F(DemoTest, CountersOfSubscriptionsGoneAreForgotten) {
  ASSERT_TRUE(CollectSubStatus("PRICE.*").ok());
  // The reference is held across the later collections. That works because the set is not rebuilt
  // while the connection lives; each collection only empties Values and prunes prevValues.
  const StatusAttribute& counter = statusSet(OBJ_SUBSCRIPTION).Attributes.at("messsages_received");
  const size_t before = counter.prevValues.size();
  EXPECT_EQ(before, 3u);
  MustCtl({"delete-sub", "PRICE.VEG.SUB"});
  ASSERT_TRUE(CollectSubStatus("PRICE.*").ok());
  EXPECT_EQ(counter.prevValues.size(), 2u);
  for (const auto& [key, raw] : counter.prevValues) {
    EXPECT_TRUE(counter.Values.contains(key)) << key << " was not seen in the last collection";
  }
  // PRICE.FRUIT.SUB2 still exists but the narrower pattern does not ask for it, so its counter is
  // dropped too. Pruning follows what the latest collection saw, not what exists, and a later wide
  // collection would start that subscription from 0 again.
  ASSERT_TRUE(CollectSubStatus("PRICE.FRUIT.SUB1").ok());
  EXPECT_EQ(counter.prevValues.size(), 1u);
  EXPECT_LE(statusSet(OBJ_SUBSCRIPTION).keys->size(), before) << "the keys are given back";
}

}  // namespace
}  // namespace xbmetric
