// PCF commands to a running simulated queue manager through the binding, sent
// and answered the way the status poller exchanges them: the request built
// with the binding's codec and put with a new MsgId, the replies read by
// CorrelId until the last of the set and decoded with the binding's codec.
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "zarvo/testing/qmsession.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiPCF.h"

namespace zarvo {
namespace {

using qmtest::CommandClient;
using qmtest::Exchange;
using qmtest::Int;
using qmtest::IntParam;
using qmtest::OpenQueue;
using qmtest::Reply;
using qmtest::Str;
using qmtest::StringParam;
using xbmtest::SimulatedQMgr;

const char* kScenario = R"(
queueManager: {name: QM1, platform: UNIX, commandLevel: 940, maxHandles: 64}
host: qm1.test.example
queues:
  - {name: APP.ONE}
  - {name: APP.TWO}
  - {name: APP.MODEL, type: model}
  - {name: OTHER.Q}
  - {name: MON.REPLY}
statistics: {interval: 1h}
recoveryLog: {firstExtent: 1200, extentsPerHour: 0, restartLag: 2, extentSizeMB: 16}
channels:
  - name: QM1.TO.QM2
    type: SENDER
    connectionName: qm2.test.example(1414)
    remoteQMgr: QM2
    xmitQueue: OTHER.Q
    instances: [{msgsPerSecond: 50, bytesPerMsg: 100000, startedAgo: 30d}]
  - name: QM3.TO.QM1
    type: RECEIVER
    instances: [{connectionName: 10.0.0.3, remoteQMgr: QM3, msgsPerSecond: 5, startedAgo: 2h}]
)";

// PAYROLL.* takes two of the three queues, and both page sets draw on buffer pool 0, so the usage
// test can expect page sets 0 and 1 and a single pool of 50000 buffers.
const char* kVantorScenario = R"(
queueManager: {name: QMV1, platform: VANTOR, commandLevel: 930, maxHandles: 64,
               performanceEvents: true}
queues:
  - {name: PAYROLL.IN}
  - {name: PAYROLL.OUT}
  - {name: ACCOUNTS.REQ}
bufferPools:
  - {id: 0, location: BELOW, pageClass: 4KB, buffers: 50000, freePercent: 70}
pageSets:
  - {id: 0, bufferPool: 0, pages: 10000, usedPercent: 12}
  - {id: 1, bufferPool: 0, pages: 50000, usedPercent: 40}
)";

// A connection with the command queue open for output and a status reply
// queue made from the model queue, as the collection library opens them.
class QMgrCommands : public ::testing::Test {
 protected:
  // Starts the scenario, connects and then opens both queues, since the opens need the connection.
  // The command queue is a parameter because its name depends on the platform.
  void Start(const std::string& scenario, const std::string& qmgr,
             const std::string& commandQueue) {
    ASSERT_EQ(qmtest::StartLocal(sim_, scenario, qmgr), "");
    auto qm = Connx(qmgr, nullptr);
    ASSERT_TRUE(qm.ok()) << qm.error().text();
    qm_ = qm.value();
    // Set before the opens, so that TearDown still disconnects when one of them fails and ends
    // Start.
    connected_ = true;
    auto cmd = OpenQueue(qm_, commandQueue, XBOO_OUTPUT | XBOO_FAIL_IF_QUIESCING);
    ASSERT_TRUE(cmd.ok()) << cmd.error().text();
    cmdQ_ = cmd.value();
    auto reply =
        OpenQueue(qm_, "SYSTEM.DEFAULT.MODEL.QUEUE", XBOO_INPUT_EXCLUSIVE | XBOO_FAIL_IF_QUIESCING);
    ASSERT_TRUE(reply.ok()) << reply.error().text();
    // Opening a model queue creates a dynamic queue, so replyQ_.Name is the new queue's name and
    // not the model's; the stale message test relies on that.
    replyQ_ = reply.value();
  }
  void TearDown() override {
    // Without a connection there is nothing to disconnect, and a second failure would hide why
    // Start gave up.
    if (connected_) {
      EXPECT_TRUE(qm_.Disc().ok());
    }
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Log();
  }

  Exchange Run(int32_t command, const std::vector<PCFParameter>& params) {
    // A new client for each command works on the same two handles, so one test can send several
    // commands in turn and share the reply queue.
    CommandClient client(cmdQ_, replyQ_);
    return client.Run(command, params);
  }

  // Puts `n` messages on a queue through a handle that stays open while the
  // returned object does.
  XBObject PutOn(const std::string& queue, int n) {
    auto q = OpenQueue(qm_, queue, XBOO_OUTPUT);
    // EXPECT and not ASSERT: a fatal assertion returns without a value, which this function's
    // return type does not allow.
    EXPECT_TRUE(q.ok()) << q.error().text();
    for (int i = 0; i < n; ++i) {
      XBMD md = NewXBMD();
      XBPMO pmo = NewXBPMO();
      // Outside a syncpoint each message is committed at once, which is why the status test
      // expects the full depth and no uncommitted messages.
      pmo.Options = XBPMO_NO_SYNCPOINT;
      const std::vector<uint8_t> data = {'m', 's', 'g'};
      EXPECT_TRUE(q.value().Put(md, pmo, data).ok());
    }
    return q.value();
  }

  SimulatedQMgr sim_;
  XBQueueManager qm_;
  bool connected_ = false;
  XBObject cmdQ_;
  XBObject replyQ_;
};

// Checks what every reply set shares: correlation with the request, the
// reply descriptor, numbering from 1, only the last reply marked last, and
// data replies decoded to exactly their parameter count.
void ExpectWellFormedSet(const Exchange& ex, int32_t command) {
  // Stops here on a failed or empty exchange, since the checks below would say nothing about it: a
  // loop over no replies passes.
  ASSERT_TRUE(ex.err.ok()) << ex.err.text();
  ASSERT_FALSE(ex.replies.empty());
  ASSERT_EQ(ex.msgId.size(), 24u);
  // Still all zero would mean that the put had not written a new MsgId back, and the CorrelId
  // check below would then tie the replies to nothing.
  EXPECT_NE(ex.msgId, std::vector<uint8_t>(24));
  for (size_t i = 0; i < ex.replies.size(); ++i) {
    SCOPED_TRACE("reply " + std::to_string(i + 1));
    const Reply& r = ex.replies[i];
    EXPECT_EQ(r.md.CorrelId, ex.msgId);
    EXPECT_EQ(r.md.MsgType, XBMT_REPLY);
    EXPECT_EQ(r.md.Format, "XBADMIN");
    EXPECT_EQ(r.header.StrucLength, 36);
    EXPECT_EQ(r.header.Command, command);
    EXPECT_EQ(r.header.MsgSeqNumber, static_cast<int32_t>(i + 1));
    // Of three replies, numbers 1 and 2 carry XBCFC_NOT_LAST and number 3 XBCFC_LAST; the reader
    // needs this mark to know when to stop.
    EXPECT_EQ(r.header.Control, i + 1 == ex.replies.size() ? XBCFC_LAST : XBCFC_NOT_LAST);
    if (r.data) {
      EXPECT_EQ(r.params.size(), static_cast<size_t>(r.header.ParameterCount));
      EXPECT_EQ(r.unread, 0u);
    }
  }
}

// The data replies of a set by the string value of one parameter.
std::map<std::string, const Reply*> ByName(const Exchange& ex, int32_t id) {
  // The map points into `ex`, which must outlive it. Replies that share a name collapse into one
  // entry, the later one winning, so callers compare the map's size as well.
  std::map<std::string, const Reply*> out;
  for (const Reply& r : ex.replies) {
    if (r.data) out[Str(r.params, id)] = &r;
  }
  return out;
}

TEST_F(QMgrCommands, QueueStatusOfAGenericNameAnswersForEachLocalQueue) {
  Start(kScenario, "QM1", "SYSTEM.ADMIN.COMMAND.QUEUE");
  // Kept open until the end: it is the one output handle the status must count for APP.ONE. The
  // handle on OTHER.Q is closed at once, and that queue lies outside the pattern.
  XBObject one = PutOn("APP.ONE", 2);
  EXPECT_TRUE(PutOn("OTHER.Q", 1).Close(XBCO_NONE).ok());
  // A stale reply of an abandoned command is cleared before the request.
  auto self = OpenQueue(qm_, replyQ_.Name, XBOO_OUTPUT);
  ASSERT_TRUE(self.ok()) << self.error().text();
  XBMD stale = NewXBMD();
  // No request has this CorrelId, so reading by CorrelId alone would leave the message on the
  // queue. The depth of 0 checked at the end shows that it was cleared.
  stale.CorrelId = std::vector<uint8_t>(24, 0xEE);
  XBPMO pmo = NewXBPMO();
  ASSERT_TRUE(self.value().Put(stale, pmo, std::vector<uint8_t>(40, 1)).ok());

  const Exchange ex =
      Run(XBCMD_INQUIRE_Q_STATUS,
          {StringParam(XBCA_Q_NAME, "APP.*"), IntParam(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)});
  ExpectWellFormedSet(ex, XBCMD_INQUIRE_Q_STATUS);
  ASSERT_EQ(ex.replies.size(), 2u);
  auto queues = ByName(ex, XBCA_Q_NAME);
  ASSERT_EQ(queues.size(), 2u);
  ASSERT_EQ(queues.count("APP.ONE"), 1u);
  ASSERT_EQ(queues.count("APP.TWO"), 1u);
  for (const Reply& r : ex.replies) {
    EXPECT_EQ(r.header.Type, XBCFT_RESPONSE);
    EXPECT_EQ(r.header.CompCode, XBCC_OK);
    EXPECT_EQ(r.header.Reason, 0);
  }
  const auto& onePs = queues["APP.ONE"]->params;
  const auto& twoPs = queues["APP.TWO"]->params;
  EXPECT_EQ(Int(onePs, XBIA_CURRENT_Q_DEPTH), 2);
  EXPECT_EQ(Int(twoPs, XBIA_CURRENT_Q_DEPTH), 0);
  EXPECT_EQ(Int(onePs, XBIA_OPEN_OUTPUT_COUNT), 1);
  EXPECT_EQ(Int(twoPs, XBIA_OPEN_OUTPUT_COUNT), 0);
  EXPECT_EQ(Int(onePs, XBIACF_UNCOMMITTED_MSGS), 0);
  EXPECT_GE(Int(onePs, XBIACF_OLDEST_MSG_AGE), 0);
  const PCFParameter* qtime = qmtest::Find(onePs, XBIACF_Q_TIME_INDICATOR);
  ASSERT_NE(qtime, nullptr);
  EXPECT_EQ(qtime->Type, XBCFT_INTEGER_LIST);
  EXPECT_EQ(qtime->Int64Value.size(), 2u);
  // Dates and times in the forms the age computation reads.
  EXPECT_EQ(Str(onePs, XBCACF_LAST_PUT_DATE).size(), 10u);
  EXPECT_EQ(Str(onePs, XBCACF_LAST_PUT_TIME).size(), 8u);
  // APP.TWO has had neither a put nor a get in this run, so its dates and times come back empty.
  EXPECT_EQ(Str(twoPs, XBCACF_LAST_PUT_DATE), "");
  EXPECT_EQ(Str(twoPs, XBCACF_LAST_GET_TIME), "");

  // The stale message went with the clearing; the replies were all read.
  EXPECT_EQ(qmtest::QueueDepth(sim_, replyQ_.Name), 0);
  EXPECT_TRUE(one.Close(XBCO_NONE).ok());
}

TEST_F(QMgrCommands, ChannelStatusAnswersForMessageChannelsAndClientConnections) {
  Start(kScenario, "QM1", "SYSTEM.ADMIN.COMMAND.QUEUE");
  // The name pattern is the variable part: first * for the scenario's channels, later MON.* for
  // the client made below.
  const auto inquire = [&](const std::string& pattern) {
    return Run(XBCMD_INQUIRE_CHANNEL_STATUS,
               {StringParam(XBCACH_CHANNEL_NAME, pattern),
                IntParam(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL)});
  };
  const Exchange ex = inquire("*");
  ExpectWellFormedSet(ex, XBCMD_INQUIRE_CHANNEL_STATUS);
  auto channels = ByName(ex, XBCACH_CHANNEL_NAME);
  // The test's own connection is local and uses no channel, so the scenario's two are the whole
  // answer.
  ASSERT_EQ(channels.size(), 2u);
  ASSERT_EQ(channels.count("QM1.TO.QM2"), 1u);
  ASSERT_EQ(channels.count("QM3.TO.QM1"), 1u);
  const auto& sender = channels["QM1.TO.QM2"]->params;
  EXPECT_EQ(Int(sender, XBIACH_CHANNEL_TYPE), XBCHT_SENDER);
  EXPECT_EQ(Int(sender, XBIACH_CHANNEL_INSTANCE_TYPE), XBOT_CURRENT_CHANNEL);
  EXPECT_EQ(Int(sender, XBIACH_CHANNEL_STATUS), XBCHS_RUNNING);
  EXPECT_EQ(Str(sender, XBCACH_CONNECTION_NAME), "qm2.test.example(1414)");
  EXPECT_EQ(Str(sender, XBCA_REMOTE_Q_MGR_NAME), "QM2");
  // The count comes from the same reply as the bytes, so the bounds below hold however long the
  // test takes.
  const int64_t msgs = Int(sender, XBIACH_MSGS);
  EXPECT_GT(msgs, 0);
  // Byte counts are 64-bit parameters; a month of 100000-byte messages is
  // far beyond 32 bits. The sender's payload is its messages' bytes, plus
  // at most 64 bytes of control flow per message and per heartbeat.
  const PCFParameter* sent = qmtest::Find(sender, XBIACH_BYTES_SENT);
  ASSERT_NE(sent, nullptr);
  EXPECT_EQ(sent->Type, XBCFT_INTEGER64);
  ASSERT_EQ(sent->Int64Value.size(), 1u);
  EXPECT_GE(sent->Int64Value[0], msgs * 100000);
  // The extra 10000 leaves room for heartbeats: over 30 days, 2,592,000 seconds, that is one about
  // every 259 seconds.
  EXPECT_LE(sent->Int64Value[0], msgs * 100000 + (msgs + 10000) * 64);
  // 2^32 is about 4.3e9, and the month's 1.3e13 bytes are some three thousand times that, so a
  // value cut to 32 bits would fail.
  EXPECT_GT(sent->Int64Value[0], int64_t{1} << 32);
  EXPECT_EQ(Str(sender, XBCACH_CHANNEL_START_DATE).size(), 10u);
  EXPECT_EQ(Str(sender, XBCACH_CHANNEL_START_TIME).size(), 8u);
  const auto& receiver = channels["QM3.TO.QM1"]->params;
  EXPECT_EQ(Int(receiver, XBIACH_CHANNEL_TYPE), XBCHT_RECEIVER);
  EXPECT_EQ(Str(receiver, XBCA_REMOTE_Q_MGR_NAME), "QM3");

  // A client that connects through a channel is an instance of it.
  XBCNO cno = NewXBCNO();
  cno.Options = XBCNO_CLIENT_BINDING | XBCNO_HANDLE_SHARE_BLOCK;
  XBCD cd = NewXBCD();
  cd.ChannelName = "MON.SVRCONN";
  cd.ConnectionName = sim_.ConnName();
  cno.ClientConn = cd;
  auto client = Connx("QM1", &cno);
  ASSERT_TRUE(client.ok()) << client.error().text();
  const Exchange svrconn = inquire("MON.*");
  ExpectWellFormedSet(svrconn, XBCMD_INQUIRE_CHANNEL_STATUS);
  ASSERT_EQ(svrconn.replies.size(), 1u);
  ASSERT_TRUE(svrconn.replies[0].data);
  const auto& inst = svrconn.replies[0].params;
  EXPECT_EQ(Str(inst, XBCACH_CHANNEL_NAME), "MON.SVRCONN");
  EXPECT_EQ(Int(inst, XBIACH_CHANNEL_TYPE), XBCHT_SVRCONN);
  // rfind from position 0 tests for a prefix, so whatever follows the address is accepted.
  EXPECT_EQ(Str(inst, XBCACH_CONNECTION_NAME).rfind("127.0.0.1", 0), 0u);
  EXPECT_EQ(Str(inst, XBCACH_MCA_JOB_NAME).size(), 16u);
  // TearDown disconnects only qm_, so this connection has to be closed here.
  EXPECT_TRUE(client.value().Disc().ok());
}

TEST_F(QMgrCommands, QueueManagerStatusDescribesTheConnectedQueueManager) {
  Start(kScenario, "QM1", "SYSTEM.ADMIN.COMMAND.QUEUE");
  const Exchange ex = Run(XBCMD_INQUIRE_Q_MGR_STATUS, {});
  ExpectWellFormedSet(ex, XBCMD_INQUIRE_Q_MGR_STATUS);
  ASSERT_EQ(ex.replies.size(), 1u);
  ASSERT_TRUE(ex.replies[0].data);
  const auto& ps = ex.replies[0].params;
  EXPECT_EQ(Str(ps, XBCA_Q_MGR_NAME), "QM1");
  EXPECT_EQ(Int(ps, XBIACF_Q_MGR_STATUS), XBQMSTA_RUNNING);
  EXPECT_EQ(Int(ps, XBIACF_CONNECTION_COUNT), 1);  // this test's own
  EXPECT_EQ(Str(ps, XBCACF_HOST_NAME), "qm1.test.example");
  // Extent 1200 padded to seven digits. As the scenario adds no extents per hour, the restart
  // extent is the same one.
  EXPECT_EQ(Str(ps, XBCACF_CURRENT_LOG_EXTENT_NAME), "S0001200.LOG");
  EXPECT_EQ(Str(ps, XBCACF_RESTART_LOG_EXTENT_NAME), "S0001200.LOG");
  EXPECT_EQ(Int(ps, XBIACF_RESTART_LOG_SIZE), 16);
  EXPECT_EQ(Str(ps, XBCACF_Q_MGR_START_DATE).size(), 10u);
  EXPECT_EQ(Str(ps, XBCACF_Q_MGR_START_TIME).size(), 8u);
}

TEST_F(QMgrCommands, DurableSubscriptionsOfAPrefixAreFoundAndDeleted) {
  Start(kScenario, "QM1", "SYSTEM.ADMIN.COMMAND.QUEUE");
  // A predefined queue, because a durable subscription cannot deliver to the temporary dynamic
  // reply queue.
  auto dest = OpenQueue(qm_, "MON.REPLY", XBOO_INPUT_EXCLUSIVE | XBOO_INQUIRE);
  ASSERT_TRUE(dest.ok()) << dest.error().text();
  const std::string root = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/";
  auto subscribe = [&](const std::string& name, const std::string& topic, bool durable) {
    XBSD sd = NewXBSD();
    // XBSO_RESUME beside XBSO_CREATE lets a durable subscription that already exists be taken up
    // again; the non-durable one is simply created.
    sd.Options = durable ? XBSO_CREATE | XBSO_RESUME | XBSO_DURABLE : XBSO_CREATE;
    sd.ObjectString = topic;
    sd.SubName = name;
    auto sub = qm_.Sub(sd, dest.value());
    EXPECT_TRUE(sub.ok()) << name << ": " << sub.error().text();
    return sub.value();
  };
  for (const char* q : {"APP.ONE", "APP.TWO"}) {
    const std::string topic = root + q + "/PUT";
    // Closing with XBCO_NONE gives back the handle and leaves the durable subscription in place
    // for the inquiry to find.
    EXPECT_TRUE(subscribe("XBPROM_" + topic, topic, true).Close(XBCO_NONE).ok());
  }
  EXPECT_TRUE(
      subscribe("OTHER_" + root + "APP.ONE/PUT", root + "APP.ONE/PUT", true).Close(XBCO_NONE).ok());
  // Shares the prefix but is not durable, so the inquiry must leave it out. Its handle stays open
  // so that it lives to the end of the test.
  XBObject nonDurable = subscribe("XBPROM_nondurable", root + "OTHER.Q/PUT", false);

  const auto inquire = [&] {
    return Run(XBCMD_INQUIRE_SUBSCRIPTION,
               {StringParam(XBCACF_SUB_NAME, "XBPROM_*"),
                IntParam(XBIACF_DURABLE_SUBSCRIPTION, XBSUB_DURABLE_YES)});
  };
  const Exchange found = inquire();
  ExpectWellFormedSet(found, XBCMD_INQUIRE_SUBSCRIPTION);
  std::map<std::string, std::string> ids;
  for (const Reply& r : found.replies) {
    ASSERT_TRUE(r.data);
    const PCFParameter* id = qmtest::Find(r.params, XBBACF_SUB_ID);
    ASSERT_NE(id, nullptr);
    EXPECT_EQ(id->Type, XBCFT_BYTE_STRING);
    // For a byte string Str gives hexadecimal text, so a 24-byte id becomes 48 characters.
    ids[Str(r.params, XBCACF_SUB_NAME)] = Str(r.params, XBBACF_SUB_ID);
    EXPECT_EQ(Int(r.params, XBIACF_DURABLE_SUBSCRIPTION), XBSUB_DURABLE_YES);
  }
  ASSERT_EQ(ids.size(), 2u);
  for (const auto& [name, id] : ids) {
    SCOPED_TRACE(name);
    // The longer prefix also rules out XBPROM_nondurable, which starts with XBPROM_ but not with
    // the topic root.
    EXPECT_EQ(name.rfind("XBPROM_" + root, 0), 0u);
    EXPECT_EQ(id.size(), 48u);  // 24 bytes in hex
    EXPECT_NE(id, std::string(48, '0'));
  }
  // With two entries, begin and rbegin are the two subscriptions, whose ids must differ.
  EXPECT_NE(ids.begin()->second, ids.rbegin()->second);

  for (const auto& [name, id] : ids) {
    const Exchange del = Run(XBCMD_DELETE_SUBSCRIPTION, {StringParam(XBCACF_SUB_NAME, name)});
    ExpectWellFormedSet(del, XBCMD_DELETE_SUBSCRIPTION);
    ASSERT_EQ(del.replies.size(), 1u);
    EXPECT_EQ(del.replies[0].header.CompCode, XBCC_OK);
    EXPECT_EQ(del.replies[0].header.Reason, 0);
  }
  // Really gone, and nothing else went with them.
  const Exchange gone = inquire();
  ExpectWellFormedSet(gone, XBCMD_INQUIRE_SUBSCRIPTION);
  // Finding nothing is a failed command with one reply, not an empty set.
  ASSERT_EQ(gone.replies.size(), 1u);
  EXPECT_EQ(gone.replies[0].header.CompCode, XBCC_FAILED);
  EXPECT_EQ(gone.replies[0].header.Reason, XBRCCF_NONE_FOUND);
  EXPECT_TRUE(qmtest::Subscriptions(sim_, "XBPROM_" + root).empty());
  EXPECT_EQ(qmtest::Subscriptions(sim_, "OTHER_").size(), 1u);
  // The blank after the name ends it, so a longer name would not count.
  EXPECT_EQ(qmtest::Subscriptions(sim_, "XBPROM_nondurable ").size(), 1u);
  // Deleted subscriptions deliver no more: only the other prefix's remains
  // on APP.ONE's topic.
  ASSERT_EQ(qmtest::Ctl(sim_, {"publish-stats"}), "published 2\n");
  // Two publications for the two subscriptions left: OTHER_ on APP.ONE and the non-durable one on
  // OTHER.Q. More than 2 would mean that a deleted one still delivers.
  EXPECT_EQ(qmtest::ClearQueue(dest.value()), 2);
  EXPECT_TRUE(nonDurable.Close(XBCO_REMOVE_SUB).ok());
}

TEST_F(QMgrCommands, FailingCommandAnswersWithItsReasonAndNoObjectData) {
  Start(kScenario, "QM1", "SYSTEM.ADMIN.COMMAND.QUEUE");
  struct Case {
    const char* name;
    int32_t command;
    std::vector<PCFParameter> params;
    int32_t reason;
  };
  // A generic name that matches nothing and an exact name that does not exist fail with different
  // reasons, so both forms are tried for queues.
  const Case cases[] = {
      {"no queue matches the generic name",
       XBCMD_INQUIRE_Q_STATUS,
       {StringParam(XBCA_Q_NAME, "NO.SUCH.*"), IntParam(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)},
       XBRCCF_NONE_FOUND},
      {"no queue of that name",
       XBCMD_INQUIRE_Q_STATUS,
       {StringParam(XBCA_Q_NAME, "NO.SUCH.Q"), IntParam(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)},
       XBRC_UNKNOWN_OBJECT_NAME},
      {"no channel of that name",
       XBCMD_INQUIRE_CHANNEL_STATUS,
       {StringParam(XBCACH_CHANNEL_NAME, "NO.SUCH.CHL"),
        IntParam(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL)},
       XBRCCF_CHANNEL_NOT_FOUND},
      {"no subscription matches",
       XBCMD_INQUIRE_SUBSCRIPTION,
       {StringParam(XBCACF_SUB_NAME, "XBPROM_*"),
        IntParam(XBIACF_DURABLE_SUBSCRIPTION, XBSUB_DURABLE_YES)},
       XBRCCF_NONE_FOUND},
      {"no subscription to delete",
       XBCMD_DELETE_SUBSCRIPTION,
       {StringParam(XBCACF_SUB_NAME, "XBPROM_gone")},
       XBRCCF_NO_SUBSCRIPTION},
  };
  // The cases share one connection and one reply queue, so each failure must leave both usable for
  // the next command.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Exchange ex = Run(c.command, c.params);
    ExpectWellFormedSet(ex, c.command);
    ASSERT_EQ(ex.replies.size(), 1u);
    const Reply& r = ex.replies[0];
    EXPECT_EQ(r.header.Type, XBCFT_RESPONSE);
    EXPECT_EQ(r.header.CompCode, XBCC_FAILED);
    EXPECT_EQ(r.header.Reason, c.reason);
    EXPECT_EQ(r.header.ParameterCount, 0);
    // A header and nothing behind it: 36 bytes is the header's own StrucLength.
    EXPECT_EQ(r.messageLength, 36u);
    EXPECT_FALSE(r.data);
  }
}

TEST_F(QMgrCommands, VantorFramesEachSetWithAMessageAndASummary) {
  Start(kVantorScenario, "QMV1", "SYSTEM.COMMAND.INPUT");
  // This platform has no distributed command queue.
  auto none = OpenQueue(qm_, "SYSTEM.ADMIN.COMMAND.QUEUE", XBOO_OUTPUT);
  EXPECT_EQ(none.error().reason(), XBRC_UNKNOWN_OBJECT_NAME) << none.error().text();

  const Exchange ex =
      Run(XBCMD_INQUIRE_Q_STATUS,
          {StringParam(XBCA_Q_NAME, "PAYROLL.*"), IntParam(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)});
  ExpectWellFormedSet(ex, XBCMD_INQUIRE_Q_STATUS);
  // One message reply, one item for each of PAYROLL.IN and PAYROLL.OUT, and one summary make four.
  ASSERT_EQ(ex.replies.size(), 4u);
  const std::vector<int32_t> types = {ex.replies[0].header.Type, ex.replies[1].header.Type,
                                      ex.replies[2].header.Type, ex.replies[3].header.Type};
  EXPECT_EQ(types,
            (std::vector<int32_t>{XBCFT_XR_MSG, XBCFT_XR_ITEM, XBCFT_XR_ITEM, XBCFT_XR_SUMMARY}));
  EXPECT_FALSE(ex.replies.front().data);
  EXPECT_FALSE(ex.replies.back().data);
  auto queues = ByName(ex, XBCA_Q_NAME);
  EXPECT_EQ(queues.size(), 2u);
  EXPECT_EQ(queues.count("PAYROLL.IN"), 1u);
  EXPECT_EQ(queues.count("PAYROLL.OUT"), 1u);
  for (const Reply& r : ex.replies) EXPECT_EQ(r.header.CompCode, XBCC_OK);

  // A failed command: the framing replies carry the outcome, no item comes.
  const Exchange failed =
      Run(XBCMD_INQUIRE_Q_STATUS,
          {StringParam(XBCA_Q_NAME, "NO.SUCH.*"), IntParam(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)});
  ExpectWellFormedSet(failed, XBCMD_INQUIRE_Q_STATUS);
  ASSERT_EQ(failed.replies.size(), 2u);
  EXPECT_EQ(failed.replies[0].header.Type, XBCFT_XR_MSG);
  EXPECT_EQ(failed.replies[1].header.Type, XBCFT_XR_SUMMARY);
  for (const Reply& r : failed.replies) {
    EXPECT_EQ(r.header.CompCode, XBCC_FAILED);
    EXPECT_EQ(r.header.Reason, XBRCCF_NONE_FOUND);
    EXPECT_EQ(r.messageLength, 36u);
  }

  // Page set and buffer pool usage, one item each.
  const Exchange usage = Run(XBCMD_INQUIRE_USAGE, {});
  ExpectWellFormedSet(usage, XBCMD_INQUIRE_USAGE);
  std::set<int64_t> pageSets, bufferPools;
  for (const Reply& r : usage.replies) {
    // The framing replies have no usage type to read.
    if (!r.data) continue;
    EXPECT_EQ(r.header.Type, XBCFT_XR_ITEM);
    const int64_t kind = Int(r.params, XBIACF_USAGE_TYPE);
    if (kind == XBIACF_USAGE_PAGESET) {
      pageSets.insert(Int(r.params, XBIA_PAGESET_ID));
      // A page set's item names its buffer pool too, so the presence of a pool id does not tell
      // the two kinds of item apart; the usage type does.
      EXPECT_EQ(Int(r.params, XBIACF_BUFFER_POOL_ID), 0);
    }
    if (kind == XBIACF_USAGE_BUFFER_POOL) {
      bufferPools.insert(Int(r.params, XBIACF_BUFFER_POOL_ID));
      EXPECT_EQ(Int(r.params, XBIACF_USAGE_TOTAL_BUFFERS), 50000);
    }
  }
  EXPECT_EQ(pageSets, (std::set<int64_t>{0, 1}));
  EXPECT_EQ(bufferPools, (std::set<int64_t>{0}));
}

}  // namespace
}  // namespace zarvo
