// Topic status against the demo and Vantor queue managers.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

#include "xbmetric/globals.h"
#include "xbmetric/testing/scenariotest.h"
#include "xbmetric/testing/statusvalues.h"
#include "xbmetric/topic.h"

namespace xbmetric {
namespace {

using testing::DemoTest;
using testing::intValue;
using testing::keysOf;
using testing::statusSet;
using testing::textValue;
using testing::VantorTest;

// The pattern matches two topics here, and three views of each make six keys, sorted by keysOf.
TEST_F(DemoTest, TopicsInThreeViews) {
  ASSERT_TRUE(CollectTopicStatus("price/#").ok());
  EXPECT_EQ(
      keysOf(OBJ_TOPIC),
      (std::vector<std::string>{"price/fruit[!pub!]", "price/fruit[!status!]", "price/fruit[!sub!]",
                                "price/veg[!pub!]", "price/veg[!status!]", "price/veg[!sub!]"}));
  EXPECT_EQ(intValue(OBJ_TOPIC, "publisher_count", "price/fruit[!status!]"), 2);
  EXPECT_EQ(intValue(OBJ_TOPIC, "subscriber_count", "price/fruit[!status!]"), 2);
  EXPECT_EQ(intValue(OBJ_TOPIC, "subscriber_count", "price/veg[!status!]"), 1);
  // A delta has nothing to subtract from on first sight, so it starts at 0 whatever the raw count
  // is.
  EXPECT_EQ(intValue(OBJ_TOPIC, "messages_published", "price/fruit[!pub!]"), 0);
  EXPECT_EQ(textValue(OBJ_TOPIC, "type", "price/veg[!sub!]"), "sub");
  // A topic without subscribers has no subscriber view.
  ASSERT_TRUE(CollectTopicStatus("orders/events").ok()) << "the later views succeed";
  // The price keys of the first collection are gone as well: values last for one collection.
  EXPECT_EQ(keysOf(OBJ_TOPIC),
            (std::vector<std::string>{"orders/events[!pub!]", "orders/events[!status!]"}));
}

TEST_F(DemoTest, ATopicWithSeveralPublishersCountsTheMessagesOfAll) {
  // orders/events: three publishers, five messages a second between them,
  // asked for by two patterns (the second must not take its delta again).
  const std::string patterns = "orders/events, orders/#";
  const std::string key = "orders/events[!pub!]";
  ASSERT_TRUE(CollectTopicStatus(patterns).ok());
  EXPECT_EQ(intValue(OBJ_TOPIC, "messages_published", key), 0) << "first sight";
  const auto from = std::chrono::steady_clock::now();
  std::optional<int64_t> published;
  while (std::chrono::steady_clock::now() - from < std::chrono::seconds(5)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    ASSERT_TRUE(CollectTopicStatus(patterns).ok());
    published = intValue(OBJ_TOPIC, "messages_published", key);
    if (published.value_or(0) > 0) break;
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from).count();
  ASSERT_TRUE(published.has_value());
  EXPECT_GT(*published, 0);
  // At most one and a half times the rate, over the time since the first
  // collection.
  EXPECT_LE(*published, 7.5 * seconds + 3);
}

TEST_F(DemoTest, ATopicPatternReportsTheFirstFailedViewAndStillAsksTheOthers) {
  MustCtl({"inject", "XBPUT", "2051", "1"});  // the subscriber view cannot be sent
  const zarvo::Error err = CollectTopicStatus("price/#");
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err.reason(), XBRC_PUT_INHIBITED);
  // One command covers the whole pattern, so its failure costs the sub key of both topics.
  EXPECT_EQ(keysOf(OBJ_TOPIC),
            (std::vector<std::string>{"price/fruit[!pub!]", "price/fruit[!status!]",
                                      "price/veg[!pub!]", "price/veg[!status!]"}));
  // A later pattern that succeeds decides the collection's result.
  MustCtl({"inject", "XBPUT", "2051", "1"});
  EXPECT_TRUE(CollectTopicStatus("price/veg, price/fruit").ok());
  // Two topics in three views make six keys; the one failed command takes price/veg[!sub!] away,
  // which leaves five.
  EXPECT_EQ(keysOf(OBJ_TOPIC).size(), 5u) << "all but the subscriber view of price/veg";
}

TEST_F(DemoTest, CountersOfViewsNotSeenAreForgotten) {
  // Collected for two objects, then for one of them only.
  (void)CollectTopicStatus("price/#");
  // A reference into the live set, so it shows the state after the second collection too; the size
  // has to be copied before that.
  const StatusAttribute& counter = statusSet(OBJ_TOPIC).Attributes.at("messages_published");
  const size_t before = counter.prevValues.size();
  EXPECT_GE(before, 2u);
  (void)CollectTopicStatus("price/veg");
  EXPECT_LT(counter.prevValues.size(), before);
  // A smaller size alone could mean that the wrong key was dropped, so each remaining previous
  // value must belong to a key with a current value.
  for (const auto& [key, raw] : counter.prevValues) {
    EXPECT_TRUE(counter.Values.contains(key)) << key << " was not seen in the last collection";
  }
}

}  // namespace
}  // namespace xbmetric
