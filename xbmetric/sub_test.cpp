/*
 * Feeds hand-built replies to parseSubData and reads back the row each one stores, with no queue
 * manager involved. SetUp starts a new connection and builds the subscription table, which must
 * exist before the first reply is parsed. The clock is a fixed argument, so ages are exact. Rows
 * land in the process-wide set, where the shared helpers look them up by key.
 */
#include "xbmetric/sub.h"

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

const Clock::time_point kNow = Clock::from_time_t(1714558522);
// The identifier is binary and has a zero byte third, so the length is given explicitly; without
// it the string would end after two bytes. Each byte becomes two lower-case hexadecimal digits, 12
// in all.
const std::string kSubId("\x41\x4d\x00\xab\xff\x10", 6);
constexpr const char* kKey = "414d00abff10";

class SubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initConnection("");
    SubInitAttributes();
  }
  static ReplyBuilder reply(int64_t count, const std::string& date = "",
                            const std::string& time = "") {
    ReplyBuilder r(XBCMD_INQUIRE_SUB_STATUS);
    r.str(XBCACF_SUB_NAME, "PRICE.FRUIT.SUB1", 48)
        .bytes(XBBACF_SUB_ID, kSubId)
        .str(XBCA_TOPIC_STRING, "price/fruit")
        .integer(XBIACF_SUB_TYPE, XBSUBTYPE_ADMIN)
        .integer(XBIACF_MESSAGE_COUNT, count)
        .str(XBCACF_LAST_MSG_DATE, date, 12)
        .str(XBCACF_LAST_MSG_TIME, time, 8);
    return r;
  }
  static std::string parse(const ReplyBuilder& r) {
    // The returned reference points to the key held by the set; returning std::string takes a copy
    // for the test.
    return parseSubData(&r.header(), r.parameters(), kNow);
  }
};

TEST_F(SubTest, TheSubscriptionIdIsTheKey) {
  // The stamp is written in the local zone because statusTimeDiff reads it there, so the age is
  // 300 in whatever zone the test runs.
  const auto [date, time] = testing::localStamp(kNow - std::chrono::seconds(300));
  EXPECT_EQ(parse(reply(17, date, time)), kKey);
  EXPECT_EQ(keysOf(OBJ_SUBSCRIPTION), std::vector<std::string>{kKey});
  EXPECT_EQ(textValue(OBJ_SUBSCRIPTION, "subid", kKey), kKey);
  EXPECT_EQ(textValue(OBJ_SUBSCRIPTION, "name", kKey), "PRICE.FRUIT.SUB1");
  EXPECT_EQ(textValue(OBJ_SUBSCRIPTION, "topic", kKey), "price/fruit");
  EXPECT_EQ(intValue(OBJ_SUBSCRIPTION, "type", kKey), XBSUBTYPE_ADMIN);
  EXPECT_EQ(intValue(OBJ_SUBSCRIPTION, "time_since_message_published", kKey), 300);
  // The column has no parameter of its own and is computed from the date and time, yet it is not
  // marked pseudo as the text columns are.
  EXPECT_FALSE(
      testing::statusSet(OBJ_SUBSCRIPTION).Attributes.at("time_since_message_published").Pseudo);
}

TEST_F(SubTest, MessagesReceivedIsADeltaKeptFromCollectionToCollection) {
  const struct {
    int64_t count;
    int64_t want;
  } steps[] = {{500, 0}, {530, 30}, {530, 0}, {2, 2}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.count);
    // An empty table is enough here, since SetUp has already built the columns. The call empties
    // Values and keeps the previous readings.
    statusBeginCollection(OBJ_SUBSCRIPTION, {}, false);
    parse(reply(s.count));
    EXPECT_EQ(intValue(OBJ_SUBSCRIPTION, "messsages_received", kKey), s.want);
    // These replies carry an empty date and time, which do not parse, so the age is stored as 0.
    EXPECT_EQ(intValue(OBJ_SUBSCRIPTION, "time_since_message_published", kKey), 0);
  }
  statusBeginCollection(OBJ_SUBSCRIPTION, {}, false);
  EXPECT_EQ(
      testing::statusSet(OBJ_SUBSCRIPTION).Attributes.at("messsages_received").prevValues.at(kKey),
      2);
}

TEST_F(SubTest, RepliesWithoutASubscriptionStoreNothing) {
  ReplyBuilder noId(XBCMD_INQUIRE_SUB_STATUS);
  noId.str(XBCACF_SUB_NAME, "X").integer(XBIACF_MESSAGE_COUNT, 1);
  EXPECT_EQ(parse(noId), "");
  // This reply does have an identifier; its failure alone keeps it from being stored.
  ReplyBuilder failed = reply(1);
  failed.failed(XBRCCF_NO_SUBSCRIPTION);
  EXPECT_EQ(parse(failed), "");
  EXPECT_EQ(parse(ReplyBuilder(XBCMD_INQUIRE_SUB_STATUS)), "");
  EXPECT_TRUE(keysOf(OBJ_SUBSCRIPTION).empty());
}

}  // namespace
}  // namespace xbmetric
