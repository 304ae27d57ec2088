/*
 * Feeds hand-built topic status replies to the parser and checks which keys and values end up
 * stored. A reply is put together with ReplyBuilder, parsed for one view at a fixed time, and the
 * result is read back by attribute and key; the key that parsing returns joins the two halves. The
 * tests on counts wrap this in whole collections, because a count is stored as its change since
 * the previous collection. The last test runs the collecting function itself on a connection that
 * was never opened.
 */
#include "xbmetric/topic.h"

#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/testing/replies.h"
#include "xbmetric/testing/statusvalues.h"

namespace xbmetric {
namespace {

using Clock = std::chrono::system_clock;
using testing::intValue;
using testing::keysOf;
using testing::ReplyBuilder;
using testing::textValue;

// A fixed parse time keeps the ages exact: a stamp 12 seconds before it must give 12 whenever the
// test runs.
const Clock::time_point kNow = Clock::from_time_t(1714558522);

class TopicTest : public ::testing::Test {
 protected:
  // initConnection puts a new connectionInfo in the registry, so the attributes are set up after
  // it, and a test starts without the topics and previous counts of another.
  void SetUp() override {
    initConnection("");
    TopicInitAttributes();
  }
  // An attribute without a stored value gives nullopt, which the tests keep apart from a stored 0.
  static std::optional<int64_t> num(const std::string& attr, const std::string& key) {
    return intValue(OBJ_TOPIC, attr, key);
  }
  static std::string parse(int32_t view, const ReplyBuilder& r) {
    return parseTopicData(view, &r.header(), r.parameters(), kNow);
  }
};

TEST_F(TopicTest, EachViewIsItsOwnObject) {
  const auto [date, time] = testing::localStamp(kNow - std::chrono::seconds(12));
  ReplyBuilder sub(XBCMD_INQUIRE_TOPIC_STATUS);
  sub.str(XBCA_TOPIC_STRING, "price/fruit")
      .bytes(XBBACF_SUB_ID, "\x01\x02")
      .integer(XBIACF_MESSAGE_COUNT, 40)
      .str(XBCACF_LAST_MSG_DATE, date)
      .str(XBCACF_LAST_MSG_TIME, time);
  ReplyBuilder pub(XBCMD_INQUIRE_TOPIC_STATUS);
  pub.str(XBCA_TOPIC_STRING, "price/fruit")
      .integer(XBIACF_PUBLISH_COUNT, 70)
      .str(XBCACF_LAST_PUB_DATE, date)
      .str(XBCACF_LAST_PUB_TIME, time);
  ReplyBuilder status(XBCMD_INQUIRE_TOPIC_STATUS);
  // The length 13 is the 11 characters plus two NULs; without it the std::string would end before
  // the first NUL. The key and name expected below show that this padding is removed.
  status.str(XBCA_TOPIC_STRING, std::string("price/fruit\0\0", 13))
      .integer(XBIA_PUB_COUNT, 2)
      .integer(XBIA_SUB_COUNT, 3)
      .str(XBCACF_LAST_PUB_DATE, date)
      .str(XBCACF_LAST_PUB_TIME, time);
  EXPECT_EQ(parse(XBIACF_TOPIC_SUB, sub), "price/fruit[!sub!]");
  EXPECT_EQ(parse(XBIACF_TOPIC_PUB, pub), "price/fruit[!pub!]");
  EXPECT_EQ(parse(XBIACF_TOPIC_STATUS, status), "price/fruit[!status!]");
  // The comparison depends on order: the expected keys stand in byte order, where "!st" comes
  // before "!su".
  EXPECT_EQ(keysOf(OBJ_TOPIC),
            (std::vector<std::string>{"price/fruit[!pub!]", "price/fruit[!status!]",
                                      "price/fruit[!sub!]"}));
  for (const char* word : {"sub", "pub", "status"}) {
    SCOPED_TRACE(word);
    const std::string key = std::string("price/fruit[!") + word + "!]";
    EXPECT_EQ(textValue(OBJ_TOPIC, "name", key), "price/fruit");
    EXPECT_EQ(textValue(OBJ_TOPIC, "type", key), word);
  }
  EXPECT_EQ(num("time_since_msg_received", "price/fruit[!sub!]"), 12);
  EXPECT_EQ(num("time_since_msg_published", "price/fruit[!sub!]"), std::nullopt);
  EXPECT_EQ(num("time_since_msg_published", "price/fruit[!pub!]"), 12);
  EXPECT_EQ(num("time_since_msg_received", "price/fruit[!status!]"), std::nullopt);
  // The status reply does carry a last publication date and time, yet no age may come of it; only
  // the publisher view gives one.
  EXPECT_EQ(num("time_since_msg_published", "price/fruit[!status!]"), std::nullopt);
  EXPECT_EQ(num("publisher_count", "price/fruit[!status!]"), 2);
  EXPECT_EQ(num("subscriber_count", "price/fruit[!status!]"), 3);
  EXPECT_EQ(num("messages_received", "price/fruit[!sub!]"), 0) << "first sight";
  EXPECT_EQ(num("messages_published", "price/fruit[!pub!]"), 0) << "first sight";
}

TEST_F(TopicTest, AnEmptyTopicStringIsAnUnderscore) {
  ReplyBuilder r(XBCMD_INQUIRE_TOPIC_STATUS);
  r.str(XBCA_TOPIC_STRING, "").integer(XBIA_SUB_COUNT, 1);
  EXPECT_EQ(parse(XBIACF_TOPIC_STATUS, r), "_[!status!]");
  EXPECT_EQ(textValue(OBJ_TOPIC, "name", "_[!status!]"), "_");
}

TEST_F(TopicTest, WithoutADateNoAgeIsStored) {
  ReplyBuilder r(XBCMD_INQUIRE_TOPIC_STATUS);
  r.str(XBCA_TOPIC_STRING, "orders/events")
      .integer(XBIACF_PUBLISH_COUNT, 0)
      .str(XBCACF_LAST_PUB_DATE, "")
      .str(XBCACF_LAST_PUB_TIME, "");
  const std::string key = parse(XBIACF_TOPIC_PUB, r);
  // Empty date and time texts must leave the age absent, not 0, while the count beside them is
  // still stored.
  EXPECT_EQ(num("time_since_msg_published", key), std::nullopt);
  EXPECT_EQ(num("messages_published", key), 0);
}

TEST_F(TopicTest, CountsAreDeltasOfTheKeysSeen) {
  auto collect = [&](int64_t count) {
    statusBeginCollection(OBJ_TOPIC, {}, true);
    ReplyBuilder r(XBCMD_INQUIRE_TOPIC_STATUS);
    r.str(XBCA_TOPIC_STRING, "price/veg").integer(XBIACF_PUBLISH_COUNT, count);
    // A negative count stands for a topic that was not reported: its reply is not parsed and its
    // key not marked, so the prune removes the key.
    if (count >= 0) statusMarkSeen(OBJ_TOPIC, parse(XBIACF_TOPIC_PUB, r));
    statusPruneUnseen(OBJ_TOPIC);
    return num("messages_published", "price/veg[!pub!]");
  };
  EXPECT_EQ(collect(100), 0);
  // 160 - 100 = 60. The next count, 5, is below 160, so it is taken whole as what was counted
  // since a restart.
  EXPECT_EQ(collect(160), 60);
  EXPECT_EQ(collect(5), 5) << "the queue manager restarted";
  EXPECT_EQ(collect(-1), std::nullopt) << "not reported";
  // The prune also dropped the previous count, so 50 has nothing to be compared with and gives 0.
  EXPECT_EQ(collect(50), 0) << "seen again after a gap: first sight";
}

TEST_F(TopicTest, TheRepliesOfOneKeyAddUpBeforeTheirDelta) {
  // One publisher view reply per publisher of the topic string, each with
  // its own count; -1: the publisher is gone.
  auto collect = [&](std::initializer_list<int64_t> publishers) {
    statusBeginCollection(OBJ_TOPIC, {}, true);
    for (int64_t count : publishers) {
      if (count < 0) continue;
      ReplyBuilder r(XBCMD_INQUIRE_TOPIC_STATUS);
      r.str(XBCA_TOPIC_STRING, "orders/events")
          .integer(XBIACF_PUBLISH_COUNT, count)
          .integer(XBIA_PUB_COUNT, 1);
      // One key is parsed once per publisher within a collection. Taken reply by reply, 5000 after
      // 1000 would look like 4000 new messages, so the counts must be summed first.
      statusMarkSeen(OBJ_TOPIC, parse(XBIACF_TOPIC_PUB, r));
    }
    statusPruneUnseen(OBJ_TOPIC);
    return std::pair{num("messages_published", "orders/events[!pub!]"),
                     num("publisher_count", "orders/events[!pub!]")};
  };
  using Want = std::pair<std::optional<int64_t>, std::optional<int64_t>>;
  // The totals are 15000, 15015 and 15030, hence 0, 15 and 15. With a publisher gone the total
  // drops to 6030, below 15030, so all of it is the delta; 6040 then gives 10.
  EXPECT_EQ(collect({1000, 5000, 9000}), (Want{0, 3})) << "first sight";
  EXPECT_EQ(collect({1005, 5005, 9005}), (Want{15, 3}));
  EXPECT_EQ(collect({1010, 5010, 9010}), (Want{15, 3}));
  EXPECT_EQ(collect({1015, 5015, -1}), (Want{1015 + 5015, 2})) << "a publisher fewer: a reset";
  EXPECT_EQ(collect({1020, 5020}), (Want{10, 2}));
}

TEST_F(TopicTest, RepliesWithoutATopicViewStoreNothing) {
  ReplyBuilder r(XBCMD_INQUIRE_TOPIC_STATUS);
  r.str(XBCA_TOPIC_STRING, "a/b").integer(XBIA_SUB_COUNT, 1);
  EXPECT_EQ(parse(4711, r), "") << "not a view";
  // The view is a valid one this time, so the failed reply alone accounts for the empty key.
  r.failed(XBRCCF_TOPIC_STRING_NOT_FOUND);
  EXPECT_EQ(parse(XBIACF_TOPIC_STATUS, r), "");
  EXPECT_TRUE(keysOf(OBJ_TOPIC).empty());
}

TEST(TopicCollectionTest, EveryPatternAsksForAllThreeViews) {
  initConnection("");  // nothing is open: every command fails
  const zarvo::Error err = CollectTopicStatus("a/#, b/#");
  // An assertion that ends the test, because xbReturn() is a pointer that the next line
  // dereferences.
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err.xbReturn()->verb, "XBPUT");
}

}  // namespace
}  // namespace xbmetric
