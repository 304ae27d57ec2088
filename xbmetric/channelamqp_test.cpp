/*
 * Checks the AMQP status decoder on built replies: the row key, the stored columns, the deltas and
 * the instance counts, with client identifiers shown and hidden. The fixture gives each of its
 * tests a new connection, an empty cache and a fresh attribute table. Tests of deltas repeat the
 * steps of a collection by hand: begin, decode and mark, prune. The two tests at the end check the
 * attribute table itself and which object kinds accept an attribute inquiry.
 */
#include "xbmetric/channelamqp.h"

#include <gtest/gtest.h>

#include "xbmetric/attributes.h"
#include "xbmetric/channel.h"
#include "xbmetric/globals.h"
#include "xbmetric/testing/logcapture.h"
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

class AMQPChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initConnection("");
    globals().amqpChannelObjects.clear();
    ChannelAMQPInitAttributes();
  }
  // Builds a running instance of AMQP.APPS. An empty client or connection name is still written to
  // the reply, so the decoder meets an empty value and not a missing parameter.
  static ReplyBuilder reply(const std::string& client, const std::string& conn, int64_t sent,
                            int64_t rcvd) {
    ReplyBuilder r(XBCMD_INQUIRE_CHANNEL_STATUS);
    r.str(XBCACH_CHANNEL_NAME, "AMQP.APPS", 20)
        .integer(XBIACH_CHANNEL_TYPE, XBCHT_AMQP)
        .str(XBCACH_CONNECTION_NAME, conn, 264)
        .str(XBCACH_CLIENT_ID, client, 256)
        .integer(XBIACH_CHANNEL_STATUS, XBCHS_RUNNING)
        .integer(XBIACF_CONNECTION_COUNT, 1)
        .integer(XBIACH_MSGS_SENT, sent)
        .integer(XBIACH_MSGS_RCVD, rcvd);
    return r;
  }
  static std::string parse(const ReplyBuilder& r) {
    return parseAMQPChlData(XBOT_CURRENT_CHANNEL, &r.header(), r.parameters(), kNow);
  }
};

TEST_F(AMQPChannelTest, TheKeyIsChannelConnectionAndClient) {
  // The capture has to exist before the reply is decoded. The comparison further down expects one
  // debug line, so it comes before the second reply.
  testing::LogCapture log;
  // Three seconds before kNow in local time, which must come back as a time_since_msg of 3.
  const auto [date, time] = testing::localStamp(kNow - std::chrono::seconds(3));
  ReplyBuilder r = reply("orders-web-1", "10.2.0.21", 4, 2);
  r.str(XBCACH_LAST_MSG_DATE, date, 12).str(XBCACH_LAST_MSG_TIME, time, 8);
  const std::string key = parse(r);
  EXPECT_EQ(key, "AMQP.APPS/10.2.0.21/orders-web-1");
  EXPECT_EQ(log.at("debug"), std::vector<std::string>{"AMQP status    - key: " + key});
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "name", key), "AMQP.APPS");
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "connname", key), "10.2.0.21");
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "clientid", key), "orders-web-1");
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "status", key), XBCHS_RUNNING);
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "connection_count", key), 1);
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "time_since_msg", key), 3);
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_sent", key), 0) << "first sight";
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_rcvd", key), 0) << "first sight";

  // The two empty fields are treated differently: the connection becomes "-", while the client
  // stays empty in the key and in its column. The key therefore ends with a slash.
  const std::string noConn = parse(reply("", "", 1, 1));
  EXPECT_EQ(noConn, "AMQP.APPS/-/");
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "connname", noConn), "-");
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "clientid", noConn), "");
}

// Two clients at one address give one row but two instances, so counting rows would give the wrong
// cur_inst.
TEST_F(AMQPChannelTest, HiddenClientsShareOneRowAndAreStillCounted) {
  currentConnection().hideAMQPClientId = true;
  globals().amqpChannelObjects["AMQP.APPS"] = testing::cachedChannel(100, 10, XBCHT_AMQP);
  EXPECT_EQ(parse(reply("orders-web-1", "10.2.0.21", 4, 2)), "AMQP.APPS/10.2.0.21/-");
  EXPECT_EQ(parse(reply("orders-web-2", "10.2.0.21", 7, 1)), "AMQP.APPS/10.2.0.21/-");
  EXPECT_EQ(keysOf(OBJ_AMQP_CHANNEL), std::vector<std::string>{"AMQP.APPS/10.2.0.21/-"});
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "clientid", "AMQP.APPS/10.2.0.21/-"), "-");
  EXPECT_EQ(globals().amqpChannelObjects.at("AMQP.APPS").AttrCurInst, 2);
  // Decoding raises the count in the cache but does not put it on the row, so this step is called
  // by hand, as a collection would do at its end.
  channelAttachInstanceLimits(*GetObjectStatus("", OBJ_AMQP_CHANNEL), globals().amqpChannelObjects);
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "cur_inst", "AMQP.APPS/10.2.0.21/-"), 2);
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "attribute_max_inst", "AMQP.APPS/10.2.0.21/-"), 100);
  EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "attribute_max_instc", "AMQP.APPS/10.2.0.21/-"), 10);
}

// Each client is compared with its own earlier count. In the second step 6 - 4 = 2 and 7030 - 7000
// = 30 make 32. Then web-2 is gone and web-1 adds 9 - 6 = 3. When web-2 returns with 2 it is new
// and adds nothing, so the row shows 10 - 9 = 1. The last step adds 1 and 2.
TEST_F(AMQPChannelTest, HiddenClientsAddTheirOwnDeltasToTheirRow) {
  currentConnection().hideAMQPClientId = true;
  const std::string row = "AMQP.APPS/10.2.0.21/-";
  // Messages sent by two clients of one address; -1: not connected.
  const struct {
    int64_t web1, web2, wantSent;
  } steps[] = {{4, 7000, 0}, {6, 7030, 32}, {9, -1, 3}, {10, 2, 1}, {11, 4, 3}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.web1);
    statusBeginCollection(OBJ_AMQP_CHANNEL, {}, true);
    for (const auto& [client, sent] :
         {std::pair{"orders-web-1", s.web1}, std::pair{"orders-web-2", s.web2}}) {
      // A client that is not connected is neither decoded nor marked, so the pruning below forgets
      // its count. Kept, the old 7030 would make the later 2 look like a restarted counter and add
      // 2 to the row.
      if (sent >= 0) statusMarkSeen(OBJ_AMQP_CHANNEL, parse(reply(client, "10.2.0.21", sent, 1)));
    }
    statusPruneUnseen(OBJ_AMQP_CHANNEL);
    EXPECT_EQ(keysOf(OBJ_AMQP_CHANNEL), std::vector<std::string>{row});
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_sent", row), s.wantSent);
    // Each reply says 1 message received. An unchanged count gives a delta of 0, and so does a
    // first sight.
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_rcvd", row), 0) << "no client received any";
  }
}

// The two directions are tracked apart: 12 - 10 = 2 sent and 160 - 100 = 60 received. In the last
// step both raw values have dropped, so the counters have restarted and the new values 1 and 3 are
// the deltas.
TEST_F(AMQPChannelTest, MessageCountsAreDeltasPerInstance) {
  const std::string key = "AMQP.APPS/10.2.0.30/stock-sync";
  const struct {
    int64_t sent, rcvd, wantSent, wantRcvd;
  } steps[] = {{10, 100, 0, 0}, {12, 160, 2, 60}, {1, 3, 1, 3}};
  for (const auto& s : steps) {
    SCOPED_TRACE(s.sent);
    statusBeginCollection(OBJ_AMQP_CHANNEL, {}, true);
    statusMarkSeen(OBJ_AMQP_CHANNEL, parse(reply("stock-sync", "10.2.0.30", s.sent, s.rcvd)));
    statusPruneUnseen(OBJ_AMQP_CHANNEL);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_sent", key), s.wantSent);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_rcvd", key), s.wantRcvd);
  }
}

// The reply carries a complete instance, so the empty result comes from the failure reason and not
// from missing data.
TEST_F(AMQPChannelTest, AFailedReplyStoresNothing) {
  ReplyBuilder r = reply("c", "h", 1, 1);
  r.failed(XBRCCF_CHL_STATUS_NOT_FOUND);
  EXPECT_EQ(parse(r), "");
  EXPECT_TRUE(keysOf(OBJ_AMQP_CHANNEL).empty());
}

// Walks the whole attribute set, so a column added to the table later is checked too: its metric
// name must equal its key, and a further delta column fails the test until it is named here.
TEST(AMQPChannelTableTest, NothingIsSquashed) {
  initConnection("");
  ChannelAMQPInitAttributes();
  for (const auto& [key, attr] : testing::statusSet(OBJ_AMQP_CHANNEL).Attributes) {
    SCOPED_TRACE(key);
    EXPECT_FALSE(attr.squash);
    EXPECT_EQ(attr.MetricName, key);
    EXPECT_EQ(attr.delta, key == "messages_sent" || key == "messages_rcvd");
  }
  const StatusAttribute& status = testing::statusSet(OBJ_AMQP_CHANNEL).Attributes.at("status");
  // Both channel kinds share ChannelNormalise. With no squash flag the raw status code must come
  // through unchanged.
  EXPECT_EQ(ChannelNormalise(status, XBCHS_RETRYING), XBCHS_RETRYING);
}

// A kind without attributes is refused with its number in the text.
TEST(ObjectAttributesTest, OnlyChannelKindsHaveAttributeTables) {
  initConnection("");
  ObjTable table;
  const zarvo::Error err = inquireObjectAttributes(OBJ_QUEUE, "*", table);
  EXPECT_EQ(err.text(), "Unsupported object type: 1");
  // Both channel kinds send their inquiry: nothing is open, so the put fails.
  for (int kind : {OBJ_CHANNEL, OBJ_AMQP_CHANNEL}) {
    SCOPED_TRACE(kind);
    const zarvo::Error sendErr = inquireObjectAttributes(kind, "APP.*", table);
    ASSERT_TRUE(sendErr.failed());
    // The verb shows how far the call got: the inquiry was built and failed when it was put.
    EXPECT_EQ(sendErr.xbReturn()->verb, "XBPUT");
    // The list holds nothing but blanks around a comma. With no pattern left nothing is sent, so
    // the call succeeds even though no connection is open.
    EXPECT_TRUE(inquireObjectAttributes(kind, " , ", table).ok()) << "no pattern, no command";
  }
  // None of the calls above, refused, failed or empty, may leave an entry behind.
  EXPECT_TRUE(table.empty());
}

}  // namespace
}  // namespace xbmetric
