// The connection and the subscriptions against the client library and a
// running simulated queue manager.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "xbmetric/globals.h"
#include "xbmetric/queue.h"
#include "xbmetric/status.h"
#include "xbmetric/testing/logcapture.h"
#include "xbmetric/testing/qmfixture.h"
#include "xbmetric/xbif.h"

namespace xbmetric {
namespace {

using testing::DefaultConfig;
using testing::LogCapture;
using testing::QMgrTest;

// Values the tests read back: level 940 and 200 handles appear in the connection's facts, and the
// two local reply queues let durable subscriptions have a destination that outlives a connection.
// APP.SUB.1 is not the library's, so it adds one to an unfiltered count of subscriptions and must
// survive every clean-up.
const char* kScenario = R"(
queueManager: {name: QM1, platform: UNIX, commandLevel: 940, maxHandles: 200}
statistics: {interval: 1h}
queues:
  - {name: MON.REPLY}
  - {name: MON.REPLY2}
  - {name: APP.ONE}
subscriptions:
  - {name: APP.SUB.1, topic: app/admin, destination: APP.ONE}
)";

// `qmgrLine` is the mapping in braces that follows the key; `extra` is appended as further
// top-level text, so it must start with its own key in the first column and bring its own line
// ends. The result defines no queues, so tests built on it take their reply queues from a model
// queue.
std::string scenarioWith(const std::string& qmgrLine, const std::string& extra = "") {
  return "queueManager: " + qmgrLine + "\nstatistics: {interval: 1h}\n" + extra;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Starts nothing by itself: a test picks its scenario with StartQMgr before it connects.
class ConnectionTest : public QMgrTest {};

TEST_F(ConnectionTest, ALocalConnectionOpensAndEmptiesTheQueuesAndLearnsTheQueueManager) {
  StartQMgr(kScenario);
  // Messages are left on both reply queues before the connect, 3 and 2, so that the depths of 0
  // checked below show that connecting emptied them.
  ASSERT_EQ(Ctl({"put", "MON.REPLY", "stale", "count=3"}), "put 3 messages\n");
  ASSERT_EQ(Ctl({"put", "MON.REPLY2", "stale", "count=2"}), "put 2 messages\n");
  const zarvo::Error err = Connect(DefaultConfig(), "MON.REPLY", "MON.REPLY2");
  ASSERT_TRUE(err.ok()) << err.text();
  // No channel table, connection name or channel was given, so the binding stays local.
  EXPECT_FALSE(cc_.ClientMode);
  EXPECT_EQ(GetPlatform(), XBPL_UNIX);
  EXPECT_EQ(GetCommandLevel(), 940);
  const sessionInfo& si = Conn().si;
  EXPECT_EQ(si.maxHandles, 200);
  EXPECT_EQ(si.resolvedQMgrName, "QM1");
  EXPECT_TRUE(si.qmgrConnected);
  EXPECT_TRUE(si.queuesOpened);
  EXPECT_EQ(si.cmdQObj.Name, "SYSTEM.ADMIN.COMMAND.QUEUE");
  EXPECT_EQ(si.replyQObj.Name, "MON.REPLY");
  EXPECT_EQ(si.statusReplyQObj.Name, "MON.REPLY2");
  EXPECT_EQ(si.replyQBaseName, "MON.REPLY");
  EXPECT_EQ(si.replyQ2BaseName, "MON.REPLY2");
  EXPECT_TRUE(Conn().usePublications);
  EXPECT_TRUE(Conn().useStatus);
  EXPECT_EQ(Conn().waitInterval, 10);
  EXPECT_EQ(QueueDepth("MON.REPLY"), 0);
  EXPECT_EQ(QueueDepth("MON.REPLY2"), 0);
  // The four handles are the command queue, the two reply queues and the queue manager object.
  // RunningOutOfHandlesAdvisesMoreHandles depends on the same count.
  EXPECT_TRUE(contains(Ctl({"connections"}), "handles=4")) << Ctl({"connections"});

  EndConnection();
  EXPECT_EQ(Ctl({"connections"}), "") << "the connection was ended";
  EndConnection();  // twice is harmless
}

TEST_F(ConnectionTest, AModelQueueGivesTwoDynamicReplyQueuesThatGoWithTheConnection) {
  StartQMgr(kScenario);
  ASSERT_TRUE(Connect().ok());
  // The names are copied out now because they are needed after EndConnection, when the depth of a
  // queue that no longer exists reads as -1.
  const std::string reply = Conn().si.replyQObj.Name;
  const std::string status = Conn().si.statusReplyQObj.Name;
  EXPECT_EQ(reply.rfind("AXB.", 0), 0u) << reply;
  EXPECT_EQ(status.rfind("AXB.", 0), 0u) << status;
  EXPECT_NE(reply, status);
  // With no second reply queue configured the base name stays empty, although a status queue was
  // opened, from the first name.
  EXPECT_EQ(Conn().si.replyQ2BaseName, "");
  EXPECT_EQ(QueueDepth(reply), 0);
  EndConnection();
  EXPECT_EQ(QueueDepth(reply), -1);
  EXPECT_EQ(QueueDepth(status), -1);
}

// The status pool: connections of their own with their own reply queues,
// whose collections land in the default connection's sets, ended with it.
TEST_F(ConnectionTest, AStatusPoolHasQueuesOfItsOwnFillsTheDefaultSetsAndGoesWithIt) {
  StartQMgr(kScenario);
  ConnectionConfig cc = DefaultConfig();
  // The count includes the default connection: 3 means a pool of two.
  cc.StatusConnections = 3;
  ASSERT_TRUE(Connect(cc).ok());
  ASSERT_EQ(StatusConnectionCount(), 3);
  // Seeded with the default connection's status queue; the two pool connections add theirs, and a
  // size of 3 shows that no two connections share one. The set also keeps the names for the check
  // after the connections have ended.
  std::set<std::string> replyQueues = {Conn().si.statusReplyQObj.Name};
  for (const auto& ci : globals().statusPool) {
    EXPECT_TRUE(ci->si.qmgrConnected);
    EXPECT_EQ(ci->si.cmdQObj.Name, "SYSTEM.ADMIN.COMMAND.QUEUE");
    EXPECT_EQ(ci->si.statusReplyQObj.Name.rfind("AXB.", 0), 0u) << ci->si.statusReplyQObj.Name;
    replyQueues.insert(ci->si.statusReplyQObj.Name);
  }
  EXPECT_EQ(replyQueues.size(), 3u) << "a reply queue per connection";

  {
    // Index 0 is the default connection, so index 2 selects statusPool[1]. The block matters: the
    // destructor at its end puts the thread back on the previous connection, which the check after
    // it relies on.
    StatusConnectionScope scope(2);
    EXPECT_EQ(&statusConnection(), globals().statusPool[1].get());
    const zarvo::Error err = CollectQueueStatus("APP.ONE");
    ASSERT_TRUE(err.ok()) << err.text();
  }
  EXPECT_EQ(&statusConnection(), &Conn()) << "the scope is over";
  // The empty key names the default connection, so finding APP.ONE here shows that what the pool
  // connection collected went into the default connection's set.
  const StatusSet* queues = GetObjectStatus("", OBJ_QUEUE);
  ASSERT_NE(queues, nullptr);
  EXPECT_TRUE(queues->Attributes.at("name").Values.contains("APP.ONE"));

  EndConnection();
  EXPECT_EQ(StatusConnectionCount(), 1);
  for (const std::string& q : replyQueues) EXPECT_EQ(QueueDepth(q), -1) << q;
}

// A pool connection whose status reply queue cannot be opened (a local
// queue that the default connection holds exclusively) fails the connect.
TEST_F(ConnectionTest, AStatusPoolNeedsAModelQueueForItsReplies) {
  StartQMgr(kScenario);
  ConnectionConfig cc = DefaultConfig();
  // One pool connection besides the default one. Both would have to open MON.REPLY2 itself,
  // whereas a model queue would give each its own queue.
  cc.StatusConnections = 2;
  const zarvo::Error err = Connect(cc, "MON.REPLY", "MON.REPLY2");
  EXPECT_TRUE(err.failed());
  EXPECT_TRUE(contains(err.text(), "Cannot open queue MON.REPLY2")) << err.text();
  EndConnection();
  EXPECT_EQ(StatusConnectionCount(), 1);
}

TEST_F(ConnectionTest, EndConnectionBeforeAnyConnectionDoesNothing) {
  // Drops even the default connection's state, so that EndConnection finds no connection at all
  // rather than one that has already been ended.
  globals().connectionRegistry.clear();
  LogCapture log(true);
  EndConnection();
  // Comparing the whole trace shows that nothing ran between entry and the early return: a close
  // or a disconnect would have added lines.
  ASSERT_EQ(log.at("trace"),
            (std::vector<std::string>{"> [EndConnection]", "< [EndConnection] rp: 1"}));
}

TEST_F(ConnectionTest, ClientConnectionsByNameAndByChannelTable) {
  StartQMgr(kScenario);
  const std::filesystem::path ccdt = std::filesystem::path(sim_.RuntimeDir()) / "ccdt.json";
  // The table's single entry leads to the simulated queue manager under a channel name used
  // nowhere else, MON.SVRCONN. The channel the queue manager reports therefore tells which of the
  // settings was followed.
  std::ofstream(ccdt) << R"({"channels": [{"name": "MON.SVRCONN", "queueManager": "QM1", )"
                      << R"("connectionName": ")" << sim_.ConnName() << R"("}]})";
  // In the second case the connection name and channel are deliberately unusable: had they been
  // taken instead of the table, the connect would fail or another channel would be seen.
  struct Case {
    const char* name;
    std::string ccdtUrl, connName, channel, logLine, channelSeen;
  } cases[] = {
      {"connection name", "", sim_.ConnName(), "APP.SVRCONN",
       "Trying to connect as client using ConnName: " + sim_.ConnName() + ", Channel: APP.SVRCONN",
       "channel=APP.SVRCONN"},
      {"channel table, which wins over a connection name", ccdt.string(), "127.0.0.1(1)",
       "IGNORED.SVRCONN", "Trying to connect as client using CCDT: " + ccdt.string(),
       "channel=MON.SVRCONN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case, since the info lines are compared as a whole list and lines
    // from the case before would break the match.
    LogCapture log;
    ConnectionConfig cc = DefaultConfig();
    cc.CcdtUrl = c.ccdtUrl;
    cc.ConnName = c.connName;
    cc.Channel = c.channel;
    const zarvo::Error err = Connect(cc);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_TRUE(cc_.ClientMode) << "set in the caller's record";
    EXPECT_EQ(log.at("info"), std::vector<std::string>{c.logLine});
    EXPECT_TRUE(log.has("debug", "Connecting to queue manager QM1"));
    EXPECT_TRUE(contains(Ctl({"connections"}), c.channelSeen)) << Ctl({"connections"});
    // Ends the connection before the next case, so that the next listing shows just that case's
    // channel.
    EndConnection();
  }
}

TEST_F(ConnectionTest, AStandbyQueueManagerRefusesTheConnection) {
  StartQMgr(scenarioWith("{name: QM1, standby: true}"));
  const zarvo::Error err = Connect();
  EXPECT_TRUE(err.isMetricError());
  EXPECT_EQ(err.reason(), XBRC_STANDBY_Q_MGR);
  EXPECT_EQ(err.text(),
            "Cannot connect to queue manager QM1 : XBCONNX: XBCC = XBCC_FAILED [2] XBRC = "
            "XBRC_STANDBY_Q_MGR [2543]");
  EXPECT_FALSE(Conn().si.qmgrConnected);
}

TEST_F(ConnectionTest, CredentialsGoWithAUserIdOnly) {
  StartQMgr(scenarioWith("{name: QM1}", R"(security:
  requireAuthentication: true
  users: [{name: app, password: s3cret}]
)"));
  const struct {
    const char* user;
    const char* password;
    // The expected reason; 0 stands for a connect without error.
    int32_t reason;
  } cases[] = {
      {"app", "s3cret", 0},
      {"app", "wrong", XBRC_NOT_AUTHORIZED},
      {"", "s3cret", XBRC_NOT_AUTHORIZED},  // a password alone is not sent
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.user) + "/" + c.password);
    ConnectionConfig cc = DefaultConfig();
    cc.UserId = c.user;
    cc.Password = c.password;
    const zarvo::Error err = Connect(cc);
    EXPECT_EQ(err.reason(), c.reason) << err.text();
    if (c.reason != 0) {
      EXPECT_EQ(err.message(), "Cannot connect to queue manager QM1");
      // The error text is likely to be logged, so it must not carry the password that was tried.
      EXPECT_FALSE(contains(err.text(), c.password));
    }
    EndConnection();
  }
}

TEST_F(ConnectionTest, PublicationsNeedCommandLevel900OrAnAppliance) {
  // The cases sit on both sides of the limit: 899 is refused and 900 accepted, an appliance passes
  // even at 800, and 899 passes once publications are not asked for, with usePublications then
  // false.
  const struct {
    const char* qmgr;
    bool usePublications;
    bool ok;
    bool usesPublications;
  } cases[] = {
      {"{name: QM1, platform: UNIX, commandLevel: 899}", true, false, false},
      {"{name: QM1, platform: UNIX, commandLevel: 900}", true, true, true},
      {"{name: QM1, platform: APPLIANCE, commandLevel: 800}", true, true, true},
      {"{name: QM1, platform: UNIX, commandLevel: 899}", false, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.qmgr + std::string(c.usePublications ? " with" : " without"));
    // Each case needs a queue manager of another level or platform, so it runs its own, which
    // lasts for one pass of the loop. EndConnection at the end of the pass comes while it is still
    // running.
    xbmtest::SimulatedQMgr sim;
    ASSERT_EQ(zarvo::qmtest::StartLocal(sim, scenarioWith(c.qmgr)), "");
    ConnectionConfig cc = DefaultConfig();
    cc.UsePublications = c.usePublications;
    const zarvo::Error err = InitConnection("QM1", "SYSTEM.DEFAULT.MODEL.QUEUE", "", cc);
    if (c.ok) {
      EXPECT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(Conn().usePublications, c.usesPublications);
    } else {
      EXPECT_EQ(err.text(),
                "Unsupported system: Queue manager must be at least V9.0 for full monitoring. "
                "Disable the usePublications attribute for limited capability. : : XBCC = "
                "XBCC_FAILED [2] XBRC = XBRC_ENVIRONMENT_ERROR [2012]");
      // The level is checked before any queue is opened, so a refused connect leaves none open.
      EXPECT_FALSE(Conn().si.queuesOpened);
    }
    EndConnection();
  }
}

TEST_F(ConnectionTest, OnVantorTheCommandQueueDiffersAndPublicationsAreNotUsed) {
  // Level 930 is above the 900 that publications need elsewhere, so it is the platform that turns
  // them off here. Performance events are on because the reset statistics requested below depend
  // on them.
  StartQMgr(
      scenarioWith("{name: QMV1, platform: VANTOR, commandLevel: 930, performanceEvents: true}"),
      "QMV1");
  ConnectionConfig cc = DefaultConfig();
  cc.UseResetQStats = true;
  const zarvo::Error err = Connect(cc);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Conn().si.cmdQObj.Name, "SYSTEM.COMMAND.INPUT");
  EXPECT_FALSE(Conn().usePublications);
  EXPECT_TRUE(Conn().useResetQStats);
}

TEST_F(ConnectionTest, ResetStatisticsNeedPerformanceEventsOnVantor) {
  StartQMgr(scenarioWith("{name: QMV1, platform: VANTOR, performanceEvents: false}"), "QMV1");
  ConnectionConfig cc = DefaultConfig();
  cc.UseResetQStats = true;
  const zarvo::Error err = Connect(cc);
  EXPECT_EQ(err.text(),
            "Requested use of RESET QSTATS but queue manager has PERFMEV(DISABLED) : : XBCC = "
            "XBCC_WARNING [1] XBRC = XBRC_ENVIRONMENT_ERROR [2012]");
  // A warning, not a failure: the connection exists, but the reset statistics it was asked for
  // cannot be had.
  EXPECT_EQ(err.compCode(), XBCC_WARNING);
}

TEST_F(ConnectionTest, AConnectWarningStillOpensTheQueues) {
  StartQMgr(kScenario);
  // Reason 2002 comes with completion code XBCC_WARNING, so the connect yields a usable connection
  // together with an error. Code that treated every error as a failure would stop before opening
  // the queues.
  ASSERT_EQ(Ctl({"inject", "XBCONNX", "2002"}), "injected\n");
  const zarvo::Error err = Connect();
  EXPECT_EQ(err.text(),
            "Cannot connect to queue manager QM1 : XBCONNX: XBCC = XBCC_WARNING [1] XBRC = "
            "XBRC_ALREADY_CONNECTED [2002]");
  EXPECT_TRUE(Conn().si.qmgrConnected);
  EXPECT_TRUE(Conn().si.queuesOpened);
  // The connection works: a command gets its reply.
  int replies = 0;
  // The handler ignores the contents; the reply count alone shows that the command queue and the
  // status reply queue work together.
  const zarvo::Error cmd = statusExchange(
      {XBCMD_INQUIRE_Q_NAMES, {pcfString(XBCA_Q_NAME, "APP.*")}},
      [](const zarvo::XBCFH&, std::span<const uint8_t>) {}, &replies);
  EXPECT_TRUE(cmd.ok()) << cmd.text();
  EXPECT_EQ(replies, 1);
  EndConnection();
  EXPECT_EQ(Ctl({"connections"}), "") << "the connection is ended, not leaked";
}

TEST(NoQMgrTest, NothingListening) {
  // The process id in the name keeps test runs at the same time from sharing the directory.
  const std::filesystem::path empty =
      std::filesystem::temp_directory_path() / ("xbmetric-empty-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  std::filesystem::permissions(empty, std::filesystem::perms::owner_all);
  // Must be set before the connect: pointed at an empty directory, the client finds no queue
  // manager and reports XBRC_Q_MGR_NOT_AVAILABLE.
  setenv("XBM_RUNTIME_DIR", empty.c_str(), 1);
  ConnectionConfig cc = DefaultConfig();
  const zarvo::Error err = InitConnection("QMX", "SYSTEM.DEFAULT.MODEL.QUEUE", "", cc);
  EXPECT_EQ(err.message(), "Cannot connect to queue manager QMX");
  EXPECT_EQ(err.compCode(), XBCC_FAILED);
  EXPECT_EQ(err.reason(), XBRC_Q_MGR_NOT_AVAILABLE);
  EndConnection();
  std::filesystem::remove_all(empty);
}

// The queue manager is started for each test, but connecting is left to the test, because the
// durable prefix and the reply queue are fixed at connect.
class SubscriptionTest : public QMgrTest {
 protected:
  void SetUp() override { StartQMgr(kScenario); }
  // The default reply queue is a local one because a durable subscription cannot deliver to a
  // temporary dynamic queue; FailuresCarryAdvice passes the model queue to provoke that error.
  zarvo::Error ConnectDurable(const std::string& prefix, const std::string& replyQ = "MON.REPLY") {
    ConnectionConfig cc = DefaultConfig();
    cc.DurableSubPrefix = prefix;
    return Connect(cc, replyQ, "MON.REPLY2");
  }
  // Subscribes unmanaged, with the connection's publication reply queue as destination. The call
  // takes a non-const reference, so it is given a local copy of the object.
  zarvo::Result<XBTopicDescriptor> Subscribe(const std::string& topic, bool durable) {
    zarvo::XBObject destination = Conn().si.replyQObj;
    return subscribeWithOptions(topic, destination, false, durable);
  }
};

TEST_F(SubscriptionTest, ADurableSubscriptionHoldsNoHandleAndIsResumedToBeRemoved) {
  ASSERT_TRUE(ConnectDurable("XBTEST").ok());
  auto d = Subscribe("app/events/one", true);
  ASSERT_TRUE(d.ok()) << d.error().text();
  // The handle was closed as soon as the subscription was made, so the descriptor holds the
  // unusable value -1 while the queue manager keeps the subscription.
  EXPECT_EQ(d.value().hObj.hObj, -1);
  EXPECT_TRUE(d.value().durable);
  EXPECT_FALSE(d.value().managed);
  EXPECT_EQ(d.value().topic, "app/events/one");
  // Names are the prefix, an underscore and the topic, so searching for "XBTEST_" leaves out the
  // scenario's APP.SUB.1.
  const std::vector<std::string> subs = Subscriptions("XBTEST_");
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_TRUE(contains(subs[0],
                       "XBTEST_app/events/one topic=app/events/one durable=yes "
                       "dest=MON.REPLY"))
      << subs[0];
  // It delivers without an open handle.
  EXPECT_EQ(Ctl({"publish", "app/events/one", "hello"}), "delivered to 1 subscriptions\n");
  EXPECT_EQ(QueueDepth("MON.REPLY"), 1);

  LogCapture log(true);
  // With no handle to close, removal first resumes the subscription with another XBSUB to get one,
  // then closes that with removal.
  d.value().unsubscribe();
  EXPECT_TRUE(Subscriptions("XBTEST_").empty());
  EXPECT_TRUE(log.has("trace", "Removing subscription for {hObj:{hObj:-1 "));
  EXPECT_TRUE(log.at("debug").empty()) << "the resume worked";
  // A resume that fails leaves the subscription and says why.
  auto again = Subscribe("app/events/one", true);
  ASSERT_TRUE(again.ok()) << again.error().text();
  // Injected after the subscription is made, so that the failure hits the XBSUB that unsubscribe
  // issues to resume it. Injected earlier, it would make Subscribe itself fail.
  ASSERT_EQ(Ctl({"inject", "XBSUB", "2017"}), "injected\n");
  again.value().unsubscribe();
  // unsubscribe returns nothing, so the debug log is where the failed resume can be seen.
  EXPECT_EQ(log.at("debug"),
            std::vector<std::string>{"Resub failed for app/events/one with XBSUB: XBCC = "
                                     "XBCC_FAILED [2] XBRC = XBRC_HANDLE_NOT_AVAILABLE [2017] "
                                     "{hObj:-1 Name:[app/events/one]}"});
  EXPECT_EQ(Subscriptions("XBTEST_").size(), 1u);
}

TEST_F(SubscriptionTest, ANonDurableSubscriptionIsClosedWithRemoval) {
  ASSERT_TRUE(Connect().ok());
  auto d = Subscribe("app/events/two", false);
  ASSERT_TRUE(d.ok()) << d.error().text();
  // A non-durable subscription keeps its handle open, and unsubscribe works through that handle
  // without resuming.
  EXPECT_GT(d.value().hObj.hObj, 0);
  EXPECT_EQ(Subscriptions().size(), 2u) << "with the scenario's own";
  d.value().unsubscribe();
  EXPECT_EQ(Subscriptions().size(), 1u);
}

TEST_F(SubscriptionTest, FailuresCarryAdvice) {
  // The model queue gives a temporary dynamic reply queue, which would vanish with the connection
  // while a durable subscription stayed; the queue manager refuses such a destination.
  ASSERT_TRUE(ConnectDurable("XBTEST", "SYSTEM.DEFAULT.MODEL.QUEUE").ok());
  auto d = Subscribe("app/x", true);
  EXPECT_EQ(d.error().text(),
            "Error subscribing to topic 'app/x': XBSUB: XBCC = XBCC_FAILED [2] XBRC = "
            "XBRC_INVALID_DESTINATION [2522] You cannot use durable subcriptions with temporary "
            "dynamic (model) reply queues. Configure system with predefined reply queues");
  EXPECT_FALSE(d.hasValue()) << "no descriptor";

  // Not durable, so the destination is acceptable and the empty topic is what fails.
  auto none = Subscribe("", false);
  EXPECT_EQ(none.error().text(),
            "Error subscribing to topic '': XBSUB: XBCC = XBCC_FAILED [2] XBRC = "
            "XBRC_TOPIC_STRING_ERROR [2425] ")
      << "no advice: the text ends in a blank";
}

TEST_F(SubscriptionTest, RunningOutOfHandlesAdvisesMoreHandles) {
  // SetUp has already started a queue manager that allows 200 handles; it is stopped so that one
  // with a limit of 5 can take its place.
  sim_.Stop();
  StartQMgr(scenarioWith("{name: QM1, maxHandles: 5}"));
  ASSERT_TRUE(Connect().ok());
  // Connecting takes four handles, so this subscription uses the fifth and last, and the next one
  // fails with XBRC_HANDLE_NOT_AVAILABLE.
  ASSERT_TRUE(Subscribe("app/a", false).ok()) << "the fifth handle";
  EXPECT_EQ(Subscribe("app/b", false).error().text(),
            "Error subscribing to topic 'app/b': XBSUB: XBCC = XBCC_FAILED [2] XBRC = "
            "XBRC_HANDLE_NOT_AVAILABLE [2017] You may need to increase the MAXHANDS attribute on "
            "the queue manager.");
}

TEST_F(SubscriptionTest, DurableSubscriptionsOfAnEarlierRunAreDeletedAtConnect) {
  ASSERT_TRUE(ConnectDurable("XBTEST").ok());
  ASSERT_TRUE(Subscribe("app/a", true).ok());
  ASSERT_TRUE(Subscribe("app/b", true).ok());
  // Changes the prefix on the live connection, so the next durable subscription is named
  // OTHER_app/a. It has the same topic as XBTEST_app/a, which shows that the clean-up chooses by
  // name and not by topic.
  Conn().durableSubPrefix = "OTHER";
  ASSERT_TRUE(Subscribe("app/a", true).ok());
  ASSERT_TRUE(Subscribe("app/c", false).ok());
  // The run ends without removing them.
  ASSERT_TRUE(Conn().si.qMgr.Disc().ok());
  // The queue manager was disconnected directly, not through EndConnection, which would have
  // removed the subscriptions and left the next connect nothing to find.
  ASSERT_EQ(Subscriptions("XBTEST_").size(), 2u);

  {
    LogCapture log;
    ASSERT_TRUE(ConnectDurable("XBTEST").ok());
    std::vector<std::string> deleted = log.at("debug");
    // Connecting writes other debug lines too, so the list is cut down to the deletions, then
    // sorted so that the check does not depend on the order in which the subscriptions were
    // reported.
    std::erase_if(deleted, [](const std::string& l) { return !contains(l, "About to delete"); });
    std::sort(deleted.begin(), deleted.end());
    EXPECT_EQ(deleted, (std::vector<std::string>{"About to delete subscription XBTEST_app/a",
                                                 "About to delete subscription XBTEST_app/b"}));
  }
  EXPECT_TRUE(Subscriptions("XBTEST_").empty());
  EXPECT_EQ(Subscriptions("OTHER_").size(), 1u) << "another prefix is left alone";
  EXPECT_EQ(Subscriptions("APP.SUB.1").size(), 1u) << "so is the administrator's";
  EndConnection();

  LogCapture again;
  // The first clean-up deleted both and no subscription was made since, so this connect has
  // nothing to delete.
  ASSERT_TRUE(ConnectDurable("XBTEST").ok());
  EXPECT_FALSE(again.has("debug", "About to delete")) << "nothing left to delete";
}

TEST_F(SubscriptionTest, NoCleanUpWithoutPublications) {
  ASSERT_TRUE(ConnectDurable("XBTEST").ok());
  ASSERT_TRUE(Subscribe("app/a", true).ok());
  ASSERT_TRUE(Conn().si.qMgr.Disc().ok());
  ConnectionConfig cc = DefaultConfig();
  cc.DurableSubPrefix = "XBTEST";
  // The prefix is the same as before; turning publications off is what makes the connect skip the
  // deletion, so the earlier run's subscription remains.
  cc.UsePublications = false;
  ASSERT_TRUE(Connect(cc, "MON.REPLY", "MON.REPLY2").ok());
  EXPECT_EQ(Subscriptions("XBTEST_").size(), 1u);
}

}  // namespace
}  // namespace xbmetric
