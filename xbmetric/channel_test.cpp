/*
 * Feeds built reply messages to the channel status decoder and checks the rows, deltas and cache
 * entries that come out. The fixture resets the connection, the channel cache and the attributes;
 * a test then builds a reply, decodes it with parse() and reads the values back under the returned
 * key. Tests over several collections call statusBeginCollection, decode and mark the replies,
 * then call statusPruneUnseen, because pruning drops the counters of instances that were not
 * marked. The last two tests need no fixture: one checks how raw values are normalised, the other
 * how attribute replies fill a local cache.
 */
#include "xbmetric/channel.h"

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

// A fixed time passed to the decoder in place of the real clock, so that an expected age such as
// 95 seconds is exact however long the test runs.
const Clock::time_point kNow = Clock::from_time_t(1714558522);

class ChannelTest : public ::testing::Test {
 protected:
  // The connection and the cache are global, so rows, flags or cached channels of an earlier test
  // would show up in the next one without this reset.
  void SetUp() override {
    initConnection("");
    globals().channelObjects.clear();
    ChannelInitAttributes();
  }
  // An empty optional means that no value is stored, which differs from a stored 0. The tests rely
  // on this to tell a parameter missing from the reply from a first-sight delta.
  static std::optional<int64_t> num(const std::string& attr, const std::string& key) {
    return intValue(OBJ_CHANNEL, attr, key);
  }
  static std::optional<std::string> text(const std::string& attr, const std::string& key) {
    return textValue(OBJ_CHANNEL, attr, key);
  }
  // Decodes into the current connection's set. The key comes back as a string of its own, so a
  // test can keep it while it decodes further replies.
  static std::string parse(const ReplyBuilder& r, Clock::time_point now = kNow) {
    return parseChlData(XBOT_CURRENT_CHANNEL, &r.header(), r.parameters(), now);
  }
};

// The identity of one instance, as a reply carries it; empty fields are left
// out of the reply.
struct Instance {
  const char* name;
  int64_t type;  // -1: no channel type in the reply
  const char* conn;
  const char* rqm;
  const char* job;
};

// The connection name is written even when it is empty, while an empty remote name or job name
// gives no parameter. The start date and time are the same in every reply, which lets a key built
// from them be written out in the expectations.
ReplyBuilder reply(const Instance& in, int32_t frame = XBCFT_RESPONSE) {
  ReplyBuilder r(XBCMD_INQUIRE_CHANNEL_STATUS, frame);
  r.str(XBCACH_CHANNEL_NAME, in.name, 20);
  if (in.type >= 0) r.integer(XBIACH_CHANNEL_TYPE, in.type);
  r.str(XBCACH_CONNECTION_NAME, in.conn, 264);
  if (*in.rqm != '\0') r.str(XBCA_REMOTE_Q_MGR_NAME, in.rqm, 48);
  if (*in.job != '\0') r.str(XBCACH_MCA_JOB_NAME, in.job, 28);
  r.str(XBCACH_CHANNEL_START_DATE, "2024-04-30", 12);
  r.str(XBCACH_CHANNEL_START_TIME, "23.01.07", 8);
  return r;
}

// The key is channel, connection, remote queue manager and job, joined by slashes. A missing
// remote name or job becomes "-", and so does a job of zeros, but an empty connection name stays
// empty and leaves two slashes together. For client channels, hiding jobs gives "-" on both
// platforms; on Vantor without hiding, the start date and time stand in for the job, so 00001A2B
// becomes 2024-04-30:23.01.07. Other channel types keep their job name whatever the flags are.
TEST_F(ChannelTest, TheKeyNamesTheInstance) {
  const struct {
    const char* what;
    Instance in;
    bool vantor;
    bool hideJobs;
    std::string key;
  } cases[] = {
      {"a sender",
       {"QM1.TO.QM2", XBCHT_SENDER, "qm2(1414)", "QM2", "00001234000000AB"},
       false,
       false,
       "QM1.TO.QM2/qm2(1414)/QM2/00001234000000AB"},
      {"a receiver without a remote name",
       {"QM2.TO.QM1", XBCHT_RECEIVER, "10.0.0.2", "", "0A"},
       false,
       false,
       "QM2.TO.QM1/10.0.0.2/-/0A"},
      {"a job name of zeros",
       {"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", "0000000000000000"},
       false,
       false,
       "APP.SVRCONN/10.1.0.1/-/-"},
      {"no job name",
       {"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", ""},
       false,
       false,
       "APP.SVRCONN/10.1.0.1/-/-"},
      {"folded client jobs",
       {"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", "00001A2B"},
       false,
       true,
       "APP.SVRCONN/10.1.0.1/-/-"},
      {"a client on Vantor",
       {"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", "00001A2B"},
       true,
       false,
       "APP.SVRCONN/10.1.0.1/-/2024-04-30:23.01.07"},
      {"folded clients on Vantor",
       {"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", "0A"},
       true,
       true,
       "APP.SVRCONN/10.1.0.1/-/-"},
      {"a sender on Vantor",
       {"QMV1.TO.QMV2", XBCHT_SENDER, "v2(1414)", "QMV2", "CHIN0001"},
       true,
       true,
       "QMV1.TO.QMV2/v2(1414)/QMV2/CHIN0001"},
      {"no channel type: not a client", {"ODD", -1, "h", "", "J1"}, false, true, "ODD/h/-/J1"},
      {"no connection name",
       {"QM1.TO.QM3", XBCHT_SENDER, "", "QM3", "J2"},
       false,
       false,
       "QM1.TO.QM3//QM3/J2"},
  };
  // The connection is set up again for each case, so the row and flags of the previous one are
  // gone and keysOf can expect exactly one key.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    initConnection("");
    currentConnection().si.platform = c.vantor ? XBPL_VANTOR : XBPL_UNIX;
    currentConnection().hideSvrConnJobname = c.hideJobs;
    ChannelInitAttributes();
    // The Vantor cases send their reply as an item frame, the others as a plain response; the
    // decoder has to accept both.
    const std::string key = parse(reply(c.in, c.vantor ? XBCFT_XR_ITEM : XBCFT_RESPONSE));
    EXPECT_EQ(key, c.key);
    EXPECT_EQ(keysOf(OBJ_CHANNEL), std::vector<std::string>{c.key});
    EXPECT_EQ(text("name", key), c.in.name);
    EXPECT_EQ(text("connname", key), c.in.conn);
    // The job column holds the same text as the last part of the key, including the "-" or start
    // time put in its place. Searching from the end works because no job part contains a slash.
    const size_t at = c.key.rfind('/');
    EXPECT_EQ(text("jobname", key), c.key.substr(at + 1));
    EXPECT_EQ(text("rqmname", key), *c.in.rqm == '\0' ? "-" : c.in.rqm);
  }
}

// Each pair of indicators is split by position: {1200, 950} gives nettime_short 1200 and
// nettime_long 950. The raw value is stored in status_squash as well as in status, since squashing
// is left to ChannelNormalise. A value of -1 is also stored as it came.
TEST_F(ChannelTest, EveryNumberGoesToItsColumn) {
  // The last message is stamped 95 seconds before kNow in local time, the form in which the reply
  // carries it, so time_since_msg must be 95.
  const auto [date, time] = testing::localStamp(kNow - std::chrono::seconds(95));
  ReplyBuilder r = reply({"QM1.TO.QM2", XBCHT_SENDER, "qm2(1414)", "QM2", "J"});
  r.integer(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL)
      .integer(XBIACH_CHANNEL_STATUS, XBCHS_RETRYING)
      .integer(XBIACH_CHANNEL_SUBSTATE, 300)
      .str(XBCACH_LAST_MSG_DATE, date, 12)
      .str(XBCACH_LAST_MSG_TIME, time, 8)
      .list(XBIACH_NETWORK_TIME_INDICATOR, {1200, 950})
      .list(XBIACH_BATCH_SIZE_INDICATOR, {40, 50})
      .list(XBIACH_XMITQ_TIME_INDICATOR, {-1, -1});
  const std::string key = parse(r);
  const struct {
    const char* attr;
    int64_t want;
  } want[] = {
      {"type", XBCHT_SENDER},     {"instance_type", XBOT_CURRENT_CHANNEL},
      {"status", XBCHS_RETRYING}, {"status_squash", XBCHS_RETRYING},
      {"substate", 300},          {"nettime_short", 1200},
      {"nettime_long", 950},      {"batchsz_short", 40},
      {"batchsz_long", 50},       {"xmitq_time_short", -1},
      {"xmitq_time_long", -1},    {"time_since_msg", 95},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.attr);
    EXPECT_EQ(num(w.attr, key), w.want);
  }
  EXPECT_EQ(num("messages", key), std::nullopt) << "the reply had no message count";
}

// With no last message date and time there is nothing to subtract from now, so the column is set
// to 0 rather than left without a value.
TEST_F(ChannelTest, AReplyWithoutALastMessageIsNotAged) {
  const std::string key = parse(reply({"C", XBCHT_SENDER, "h", "Q", "J"}));
  EXPECT_EQ(num("time_since_msg", key), 0);
}

// The first raw value gives 0, since there is nothing to compare it with. Then 1250 - 1000 = 250
// messages and 9876553210 - 9876543210 = 10000 bytes. When the raw value falls from 1250 to 40 the
// counter has started again, so the whole 40 is the delta and no negative number appears.
TEST_F(ChannelTest, CountersAreDeltasOverCollections) {
  const Instance in{"QM1.TO.QM2", XBCHT_SENDER, "qm2(1414)", "QM2", "J"};
  const std::string key = "QM1.TO.QM2/qm2(1414)/QM2/J";
  const struct {
    int64_t msgs, bytes;
    int64_t wantMsgs, wantBytes;
  } steps[] = {
      {1000, 9876543210, 0, 0},        // first sight
      {1250, 9876553210, 250, 10000},  // the increase
      {40, 4096, 40, 4096},            // the channel restarted
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.msgs);
    statusBeginCollection(OBJ_CHANNEL, {}, true);
    ReplyBuilder r = reply(in);
    // The byte counts do not fit in 32 bits, so they go in as a 64-bit parameter; the message
    // counts are plain integers.
    r.integer(XBIACH_MSGS, s.msgs).integer64(XBIACH_BYTES_SENT, s.bytes);
    statusMarkSeen(OBJ_CHANNEL, parse(r));
    statusPruneUnseen(OBJ_CHANNEL);
    EXPECT_EQ(num("messages", key), s.wantMsgs);
    EXPECT_EQ(num("bytes_sent", key), s.wantBytes);
  }
  // An instance missing from a collection starts again from 0.
  statusBeginCollection(OBJ_CHANNEL, {}, true);
  // Nothing was marked in this collection, so pruning drops the previous raw value of 40. Were it
  // kept, the 900 below would give 860 instead of 0.
  statusPruneUnseen(OBJ_CHANNEL);
  ReplyBuilder r = reply(in);
  r.integer(XBIACH_MSGS, 900);
  parse(r);
  EXPECT_EQ(num("messages", key), 0);
}

// Earlier raw values are kept per job although both jobs share one row. In the second step job 1
// adds 1040 - 1000 = 40 and job 2 adds 99080 - 99000 = 80, which makes 120. In the last step the
// two add 1 and 4. One raw value for the whole row would compare the count of one job with that of
// the other.
TEST_F(ChannelTest, AFoldedRowSumsTheDeltasOfItsInstances) {
  currentConnection().hideSvrConnJobname = true;
  const std::string row = "APP.SVRCONN/10.1.0.1/-/-";
  // The message counts of two jobs of one client address; -1: not running.
  const struct {
    int64_t job1, job2, want;
  } steps[] = {
      {1000, 99000, 0},                    // first sight of both
      {1040, 99080, 120}, {1050, -1, 10},  // job 2 ended
      {1060, 5, 10},                       // a new job 2: first sight again
      {1061, 9, 5},
  };
  for (const auto& s : steps) {
    SCOPED_TRACE(s.job1);
    statusBeginCollection(OBJ_CHANNEL, {}, true);
    for (const auto& [job, count] :
         {std::pair{"00001A2B00000001", s.job1}, std::pair{"00001A2B00000002", s.job2}}) {
      // A job that is not running sends no reply, so its earlier count is pruned. That is why the
      // 5 of the new job 2 adds nothing in the fourth step and the row shows just the 10 of job 1.
      if (count < 0) continue;
      ReplyBuilder r = reply({"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", job});
      r.integer(XBIACH_MSGS, count).integer(XBIACH_CHANNEL_STATUS, XBCHS_RUNNING);
      statusMarkSeen(OBJ_CHANNEL, parse(r));
    }
    statusPruneUnseen(OBJ_CHANNEL);
    EXPECT_EQ(keysOf(OBJ_CHANNEL), std::vector<std::string>{row});
    EXPECT_EQ(num("messages", row), s.want);
    // The status is not summed: two running instances still give the running value.
    EXPECT_EQ(num("status", row), XBCHS_RUNNING);
  }
}

// A reply with a failure reason and one without parameters both give the empty key. The first
// carries a full instance, so it is the failure that keeps it from being stored.
TEST_F(ChannelTest, RepliesWithoutAnInstanceStoreNothing) {
  ReplyBuilder failed = reply({"C", XBCHT_SENDER, "h", "Q", "J"});
  failed.failed(XBRCCF_CHL_STATUS_NOT_FOUND);
  EXPECT_EQ(parse(failed), "");
  const ReplyBuilder none(XBCMD_INQUIRE_CHANNEL_STATUS);
  EXPECT_EQ(parse(none), "");
  EXPECT_TRUE(keysOf(OBJ_CHANNEL).empty());
}

// Decoding raises the instance count of a channel that is already in the cache. A channel that is
// not cached gets its row but no cache entry, and therefore no cur_inst value.
TEST_F(ChannelTest, InstancesOfCachedChannelsAreCounted) {
  globals().channelObjects["APP.SVRCONN"] = testing::cachedChannel(200, 20);
  parse(reply({"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", "J1"}));
  parse(reply({"APP.SVRCONN", XBCHT_SVRCONN, "10.1.0.1", "", "J2"}));
  parse(reply({"OTHER", XBCHT_SVRCONN, "10.1.0.1", "", "J3"}));
  EXPECT_EQ(globals().channelObjects.at("APP.SVRCONN").AttrCurInst, 2);
  EXPECT_EQ(globals().channelObjects.count("OTHER"), 0u) << "status adds no cache entries";

  // The limits are attached after all replies are decoded, because each row shows the total of its
  // channel. Attached after the first reply, J1 would have shown 1 instead of 2.
  channelAttachInstanceLimits(*GetObjectStatus("", OBJ_CHANNEL), globals().channelObjects);
  for (const char* key : {"APP.SVRCONN/10.1.0.1/-/J1", "APP.SVRCONN/10.1.0.1/-/J2"}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(num("attribute_max_inst", key), 200);
    EXPECT_EQ(num("attribute_max_instc", key), 20);
    EXPECT_EQ(num("cur_inst", key), 2);
  }
  EXPECT_EQ(num("cur_inst", "OTHER/10.1.0.1/-/J3"), std::nullopt);
}

// With inactive channels shown, a cached channel without an instance could get a row of its own.
// After a failed inquiry it is unknown whether the channel is idle, so no row may appear. The old
// count of 7 is cleared all the same.
TEST_F(ChannelTest, ACollectionThatFailsAddsNoInactiveRows) {
  currentConnection().showInactiveChannels = true;
  globals().channelObjects["IDLE.SVRCONN"] = testing::cachedChannel(10, 2);
  globals().channelObjects["IDLE.SVRCONN"].AttrCurInst = 7;
  const zarvo::Error err = CollectChannelStatus("*");  // nothing is open: the put fails
  EXPECT_TRUE(err.failed());
  EXPECT_TRUE(keysOf(OBJ_CHANNEL).empty());
  EXPECT_EQ(globals().channelObjects.at("IDLE.SVRCONN").AttrCurInst, 0) << "counted afresh";
}

// Running gives 2, and states on the way up or down, such as binding, stopping or retrying, give
// 1. Inactive, stopped, paused and disconnected give 0, as do the codes 10 and 99, which have no
// name here. Without the squash flag the raw code passes through as a double.
TEST(ChannelNormaliseTest, TheSimplifiedStatusHasThreeValues) {
  StatusAttribute squash = newStatusAttribute("status_squash", "", XBIACH_CHANNEL_STATUS);
  squash.squash = true;
  const StatusAttribute status = newStatusAttribute("status", "", XBIACH_CHANNEL_STATUS);
  const struct {
    int64_t raw;
    double squashed;
  } cases[] = {
      {XBCHS_INACTIVE, 0},
      {XBCHS_BINDING, 1},
      {XBCHS_STARTING, 1},
      {XBCHS_RUNNING, 2},
      {XBCHS_STOPPING, 1},
      {XBCHS_RETRYING, 1},
      {XBCHS_STOPPED, 0},
      {XBCHS_REQUESTING, 1},
      {XBCHS_PAUSED, 0},
      {XBCHS_DISCONNECTED, 0},
      {XBCHS_INITIALIZING, 1},
      {XBCHS_SWITCHING, 1},
      {10, 0},
      {99, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    EXPECT_EQ(ChannelNormalise(squash, c.raw), c.squashed);
    EXPECT_EQ(ChannelNormalise(status, c.raw), static_cast<double>(c.raw));
  }
  // A squash flag on another parameter does not squash; negatives become 0.
  StatusAttribute other = newStatusAttribute("x", "", XBIACH_MSGS);
  other.squash = true;
  EXPECT_EQ(ChannelNormalise(other, 3), 3.0);
  // Negatives are cut to 0 at this stage and not while decoding, so the set can still hold a -1
  // that is published as 0.
  EXPECT_EQ(ChannelNormalise(other, -1), 0.0);
  EXPECT_EQ(ChannelNormalise(status, -1), 0.0);
}

// An entry is made once a reply brings a usable fact: a type, a limit above 0 or a description
// that is not empty. The three replies go into one table, which therefore ends with two entries.
TEST(ChannelAttributesTest, PositiveLimitsAndADescriptionAreCached) {
  initConnection("");
  ObjTable channels;
  ReplyBuilder full(XBCMD_INQUIRE_CHANNEL);
  // The description holds the byte \xff, which is never valid in UTF-8; it must come out as a
  // single dot with the text around it unchanged.
  full.str(XBCACH_CHANNEL_NAME, "APP.SVRCONN", 20)
      .integer(XBIACH_CHANNEL_TYPE, XBCHT_SVRCONN)
      .integer(XBIACH_MAX_INSTANCES, 200)
      .integer(XBIACH_MAX_INSTS_PER_CLIENT, 20)
      .str(XBCACH_DESC, "Clients \xff of the shop", 64);
  parseChannelAttrData(&full.header(), full.parameters(), channels);
  // Limits of 0 and an empty description count as nothing known, so QUIET gets no entry at all.
  ReplyBuilder zeros(XBCMD_INQUIRE_CHANNEL);
  zeros.str(XBCACH_CHANNEL_NAME, "QUIET", 20)
      .integer(XBIACH_MAX_INSTANCES, 0)
      .integer(XBIACH_MAX_INSTS_PER_CLIENT, 0)
      .str(XBCACH_DESC, "", 64);
  parseChannelAttrData(&zeros.header(), zeros.parameters(), channels);
  // The channel type alone is enough for an entry; the limits and the description keep their
  // defaults of 0 and empty.
  ReplyBuilder typed(XBCMD_INQUIRE_CHANNEL);
  typed.str(XBCACH_CHANNEL_NAME, "QM1.TO.QM2", 20).integer(XBIACH_CHANNEL_TYPE, XBCHT_SENDER);
  parseChannelAttrData(&typed.header(), typed.parameters(), channels);

  ASSERT_EQ(channels.size(), 2u) << "nothing accepted, no entry";
  const ObjInfo& app = channels.at("APP.SVRCONN");
  EXPECT_TRUE(app.exists);
  EXPECT_EQ(app.AttrChlType, XBCHT_SVRCONN);
  EXPECT_EQ(app.AttrMaxInst, 200);
  EXPECT_EQ(app.AttrMaxInstC, 20);
  EXPECT_EQ(app.Description, "Clients . of the shop");
  const ObjInfo& sender = channels.at("QM1.TO.QM2");
  EXPECT_TRUE(sender.exists);
  EXPECT_EQ(sender.AttrChlType, XBCHT_SENDER);
  EXPECT_EQ(sender.AttrMaxInst, 0);
  EXPECT_EQ(sender.Description, "");
}

}  // namespace
}  // namespace xbmetric
