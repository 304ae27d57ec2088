// Discovery, its subscriptions, rediscovery and the check of the
// configuration against a running simulated queue manager.
#include <gtest/gtest.h>

#include <set>

#include "xbmetric/lifecycle.h"
#include "xbmetric/metadata.h"
#include "xbmetric/objects.h"
#include "xbmetric/publications.h"
#include "xbmetric/queue.h"
#include "xbmetric/testing/discoveryfixture.h"
#include "xbmetric/testing/logcapture.h"

namespace xbmetric {
namespace {

using testing::DefaultConfig;
using testing::DiscoveryTest;
using testing::LogCapture;
using testing::queueNames;
using testing::scenario;
using testing::settings;

TEST_F(DiscoveryTest, TheQueueManagerEveryQueueAndTheReplicasAreSubscribed) {
  ConnectTo(scenario());
  const zarvo::Error err = DiscoverAndSubscribe(settings("APP*"));
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.TWO", "APP/EU/ORDERS"}));
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").AttrMaxDepth, 300) << "attributes were read";
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").Description, "First queue");
  ASSERT_EQ(globals().replicaObjects.size(), 1u);
  EXPECT_TRUE(globals().replicaObjects.at("#").exists);

  // TopicsTo must give a sorted list, since the checks below use binary_search.
  const std::vector<std::string> topics = TopicsTo(Conn().si.replyQObj.Name);
  const std::string root = "$SYS/XB/INFO/QMGR/QM1/Monitor/";
  // The queue with slashes appears with '&' in its topic, because scenario() runs at a command
  // level above 929, while queueNames() still shows its real name.
  for (const std::string& want : {root + "STATQ/APP.ONE/PUT", root + "STATQ/APP&EU&ORDERS/GENERAL",
                                  root + "STATQ/APP.TWO/GET", root + "NHAREPLICA/REPLICATION/#",
                                  root + "STATMQI/PUT", root + "CPU/SystemSummary"}) {
    EXPECT_TRUE(std::binary_search(topics.begin(), topics.end(), want)) << want;
  }
  // 13 queue manager types, 5 queue types for 3 queues, one replica type.
  EXPECT_EQ(topics.size(), 13u + 15u + 1u);
  EXPECT_FALSE(Conn().useDepthFromStatus);
  // Each queue waits one pass before its values count.
  EXPECT_TRUE(globals().queueObjects.at("APP.TWO").firstCollection);
}

TEST_F(DiscoveryTest, ALiteralListIsTakenAsItStands) {
  ConnectTo(scenario(920));
  // With CheckQueueList false the names are split and trimmed but not looked up. The blank before
  // APP/EU/ORDERS is removed, and the comma at the end adds an empty name.
  DiscoverySettings s{"", "APP.ONE, APP/EU/ORDERS,", false, ""};
  ASSERT_TRUE(DiscoverAndSubscribe(s).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"", "APP.ONE", "APP/EU/ORDERS"}));
  const std::vector<std::string> topics = TopicsTo(Conn().si.replyQObj.Name);
  EXPECT_TRUE(std::binary_search(topics.begin(), topics.end(),
                                 "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP/EU/ORDERS/PUT"))
      << "below level 930 the name goes into the topic as it is";
  // Two named queues with 5 types each, beside the 13 queue manager types and the replica type,
  // make 24.
  EXPECT_EQ(topics.size(), 13u + 10u + 1u) << "the empty name is never subscribed";
}

TEST_F(DiscoveryTest, RediscoveryFollowsTheQueuesThatComeAndGo) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  // One pass of publications clears firstCollection on the queues found so far, so at the end only
  // a queue subscribed since then can still have it set.
  ASSERT_TRUE(ProcessPublications().ok());
  const std::string replyQ = Conn().si.replyQObj.Name;
  const size_t before = TopicsTo(replyQ).size();
  // The queues already have a subscription for each type, so this pass must not add a second one.
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(TopicsTo(replyQ).size(), before) << "nothing new to subscribe";

  // One queue comes and one goes, so the number of topics is the same as before and only the names
  // tell the change.
  ASSERT_EQ(Ctl({"define-queue", "APP.THREE"}), "defined APP.THREE\n");
  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  LogCapture log;
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.THREE", "APP/EU/ORDERS"}));
  const std::vector<std::string> topics = TopicsTo(replyQ);
  EXPECT_EQ(topics.size(), before);
  EXPECT_TRUE(std::binary_search(topics.begin(), topics.end(),
                                 "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP.THREE/PUT"));
  EXPECT_FALSE(std::binary_search(topics.begin(), topics.end(),
                                  "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP.TWO/PUT"));
  EXPECT_TRUE(log.has("debug", "Closing subscription {hObj:"));
  EXPECT_TRUE(globals().queueObjects.at("APP.THREE").firstCollection);
  EXPECT_FALSE(globals().queueObjects.at("APP.ONE").firstCollection);
}

TEST_F(DiscoveryTest, AFailedNamesInquiryKeepsTheQueuesAsTheyWere) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  // Clears firstCollection, so that the loop below can tell a queue subscribed a second time.
  ASSERT_TRUE(ProcessPublications().ok());
  const std::string replyQ = Conn().si.replyQObj.Name;
  const std::vector<std::string> topics = TopicsTo(replyQ);
  const std::vector<std::string> queues = queueNames();

  ASSERT_EQ(Ctl({"inject", "XBPUT", "2051", "1"}), "injected\n");  // the names inquiry fails
  // The failed inquiry ends discoverAndSubscribe before createSubscriptions, and no queue is
  // marked as gone, so the removal steps afterwards find nothing to do.
  EXPECT_EQ(RediscoverAndSubscribe(settings("APP*")).reason(), XBRC_PUT_INHIBITED);
  EXPECT_EQ(queueNames(), queues);
  EXPECT_EQ(TopicsTo(replyQ), topics);
  for (const auto& [name, info] : globals().queueObjects) {
    EXPECT_TRUE(info.exists) << name;
    EXPECT_FALSE(info.firstCollection) << name << " was not subscribed again";
  }

  // A queue deleted meanwhile goes with its subscriptions at the next
  // rediscovery that is answered.
  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP/EU/ORDERS"}));
  // Subscriptions are checked by topic text, with slashes on both sides so that only the complete
  // name matches.
  for (const std::string& topic : TopicsTo(replyQ)) {
    EXPECT_EQ(topic.find("/APP.TWO/"), std::string::npos) << topic;
  }
}

TEST_F(DiscoveryTest, ANamedQueueThatIsGoneLeavesTheOtherItemsFound) {
  ConnectTo(scenario());
  const DiscoverySettings named = settings("APP.ONE, APP.TWO, OTHER.Q");
  ASSERT_TRUE(DiscoverAndSubscribe(named).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.TWO", "OTHER.Q"}));
  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  // An item that finds nothing is no error as long as other items find queues.
  EXPECT_TRUE(RediscoverAndSubscribe(named).ok()) << "names were found";
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "OTHER.Q"}));
  // APP.TWO takes its 5 topics with it, so 13 + 3 * 5 + 1 = 29 becomes 24.
  EXPECT_EQ(TopicsTo(Conn().si.replyQObj.Name).size(), 13u + 10u + 1u);
}

TEST_F(DiscoveryTest, SubscriptionsOfQueuesNoLongerInTheTableAreRemoved) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  const std::string replyQ = Conn().si.replyQObj.Name;
  ASSERT_EQ(TopicsTo(replyQ).size(), 13u + 15u + 1u);
  // A queue that left the table while its subscriptions stayed.
  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  // With the entry taken out by hand, the walk in subscribeObjects cannot meet the queue. Only
  // unsubscribeQueuesGone, which starts from the subscriptions, can find what is left.
  globals().queueObjects.erase("APP.TWO");
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(TopicsTo(replyQ).size(), 13u + 10u + 1u);
  // The map in the model is checked as well as the queue manager, because an entry left in subHobj
  // would keep a queue of the same name from being subscribed later.
  for (const auto& [id, cl] : globals().metrics.Classes) {
    for (const auto& [tid, ty] : cl.Types) EXPECT_FALSE(ty.subHobj.contains("APP.TWO")) << ty.Name;
  }
}

TEST_F(DiscoveryTest, DurableSubscriptionsAreNamedAndEndWithTheConnection) {
  ConnectionConfig cc = DefaultConfig();
  cc.DurableSubPrefix = "XBTEST";
  // Three queues would need 45 handles and the limit is 40, so discovery succeeds only because a
  // durable prefix skips the check.
  ConnectTo(scenario(940, 40), cc, "MON.REPLY", "MON.REPLY2");
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok()) << "no handle check for durable ones";
  // Durable names go to the object-level types only: 3 queues with 5 types make 15, and the
  // replica type makes 16. The other 13 of the 29 topics are queue manager types with plain
  // subscriptions.
  EXPECT_EQ(Subscriptions("XBTEST_$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/").size(), 15u);
  EXPECT_EQ(Subscriptions("XBTEST_").size(), 16u) << "with the replicas'";
  EXPECT_EQ(TopicsTo("MON.REPLY").size(), 29u);
  EndConnection();
  // Ending the connection must remove the durable subscriptions too, not only the plain ones.
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});
}

TEST_F(DiscoveryTest, TooFewHandlesForTheQueues) {
  // The limit is one below the 45 that three queues need, so this tests the exact boundary.
  ConnectTo(scenario(940, 44));
  const zarvo::Error err = DiscoverAndSubscribe(settings("APP*"));
  EXPECT_EQ(err.text(),
            "MAXHANDS attribute on queue manager needs increasing. Current value = 44. "
            "Recommended minimum based on number of monitored queues = 45");
  EXPECT_EQ(TopicsTo(Conn().si.replyQObj.Name), std::vector<std::string>{});
}

TEST_F(DiscoveryTest, QueueDepthFromStatusWhenThePublicationsDoNotCarryIt) {
  ConnectTo(scenario());
  // The selector holds neither GENERAL nor GET, so depthFromStatusFor gives true.
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.ONE", "PUT,OPENCLOSE")).ok());
  EXPECT_TRUE(Conn().useDepthFromStatus);
  QueueInitAttributes();
  EXPECT_EQ(GetObjectStatus("", OBJ_QUEUE)->Attributes.count("depth"), 1u);
}

TEST_F(DiscoveryTest, OnVantorQueuesAreFoundWithoutPublications) {
  StartQMgr(R"(
queueManager: {name: QMV1, platform: VANTOR, commandLevel: 930}
queues:
  - {name: PAYROLL.IN, maxDepth: 50000}
  - {name: PAYROLL.OUT}
  - {name: ACCOUNTS.REQ}
)",
            "QMV1");
  ASSERT_TRUE(Connect().ok());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("PAYROLL.*, ACCOUNTS.*")).ok());
  // With no classes in the model createSubscriptions has nothing to walk, so the queues are found
  // but nothing is subscribed.
  EXPECT_TRUE(globals().metrics.Classes.empty());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"ACCOUNTS.REQ", "PAYROLL.IN", "PAYROLL.OUT"}));
  EXPECT_EQ(globals().queueObjects.at("PAYROLL.IN").AttrMaxDepth, 50000);
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});
  EXPECT_EQ(VerifyConfig().severity, 0);
}

TEST_F(DiscoveryTest, VerifyConfigLooksAtTheReplyQueue) {
  StartQMgr(scenario());
  ASSERT_TRUE(Connect().ok());
  // Connected but not discovered yet: discoveryDone is still false, so the reply queue is not
  // inquired at all.
  const ConfigFinding early = VerifyConfig();
  EXPECT_EQ(early.severity, 2);
  EXPECT_EQ(early.err.text(), "Error: Need to call DiscoverAndSubscribe first");
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(VerifyConfig().severity, 0);
  EndConnection();

  // One predefined queue cannot serve as both reply queues: the second
  // exclusive open already fails.
  EXPECT_EQ(Connect(DefaultConfig(), "MON.REPLY").text(),
            "Cannot open queue MON.REPLY : XBOPEN: XBCC = XBCC_FAILED [2] XBRC = "
            "XBRC_OBJECT_IN_USE [2042]");
  EndConnection();

  // The maximum depth of 100 is below the 30 * 3 + 120 = 210 wanted for three queues. Discovery
  // does not look at this depth, so it still succeeds and only VerifyConfig warns.
  ASSERT_TRUE(Connect(DefaultConfig(), "MON.SMALL", "MON.REPLY2").ok());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  const ConfigFinding small = VerifyConfig();
  EXPECT_EQ(small.severity, 1);
  EXPECT_EQ(small.err.text(),
            "Warning: Maximum queue depth on MON.SMALL may be too low. Current value = 100. "
            "Suggested depth based on queue count is at least 210");
}

TEST_F(DiscoveryTest, RediscoverAttributesKnowsTwoKinds) {
  ConnectTo(scenario());
  // An entry that belongs to no channel tells a table that was rebuilt from one that was only
  // added to.
  globals().channelObjects["OLD.CHANNEL"].exists = true;
  EXPECT_TRUE(RediscoverAttributes(OBJ_CHANNEL, "*").ok());
  EXPECT_EQ(globals().channelObjects.count("OLD.CHANNEL"), 0u) << "the table is rebuilt";
  EXPECT_TRUE(RediscoverAttributes(OBJ_AMQP_CHANNEL, "*").ok());
  // An unsupported kind returns before a table is touched, so this entry must stay.
  globals().queueObjects["KEPT"].exists = true;
  EXPECT_EQ(RediscoverAttributes(OBJ_QUEUE, "*").text(), "Unsupported object type: 1");
  EXPECT_EQ(globals().queueObjects.count("KEPT"), 1u);
}

// Every operation traces its entry and each of its exits, so entries and
// exits nest like the calls.
TEST_F(DiscoveryTest, TracesNestLikeTheCalls) {
  StartQMgr(scenario());
  // Capture starts before Connect, so that the entries of connecting are recorded with their
  // exits.
  LogCapture log(true);
  ASSERT_TRUE(Connect().ok());
  SetLocale("de_DE");
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  PublishStats();
  ASSERT_TRUE(ProcessPublications().ok());
  ASSERT_TRUE(CollectQueueStatus("APP*").ok());
  EXPECT_EQ(VerifyConfig().severity, 0);
  EXPECT_EQ(GetObjectDescription("APP.ONE", OBJ_QUEUE), "First queue");
  EndConnection();

  std::vector<std::string> open;
  for (const std::string& line : log.at("trace")) {
    // For "> [Foo]" close is 6, and substr(3, 3) gives "Foo". An entry is pushed, and an exit must
    // name the one on top.
    const size_t close = line.find(']');
    if (line.rfind("> [", 0) == 0) {
      open.push_back(line.substr(3, close - 3));
    } else if (line.rfind("< [", 0) == 0) {
      ASSERT_FALSE(open.empty()) << line;
      ASSERT_EQ(line.substr(3, close - 3), open.back()) << line;
      ASSERT_NE(line.find("] rp: "), std::string::npos) << line;
      open.pop_back();
    }
  }
  // The message with open.back() is evaluated only when the check fails, so it is not called on an
  // empty vector.
  EXPECT_TRUE(open.empty()) << "not left: " << open.back();
  for (const char* exit :
       {"< [DiscoverAndSubscribe] rp: 0 Error: nil", "< [ProcessPublications] rp: 0",
        "< [CollectQueueStatus] rp: 0 Error: nil", "< [EndConnection] rp: 0",
        "< [discoverElementsNLS] rp: 0 Error: nil", "< [parseQData] rp: 0 Key: APP.ONE"}) {
    EXPECT_TRUE(log.has("trace", exit)) << exit;
  }
  EXPECT_TRUE(log.has("trace",
                      "< [initConnectionKey] rp: 0 initConnectionKey: Queue manager "
                      "resolved info - {QMgrName:QM1 ResolvedQMgrName:QM1 Platform:3"));
  EXPECT_TRUE(log.has("trace", "> [inquireObjects] : Type: 1 Patterns: APP*"));
}

TEST_F(DiscoveryTest, AfterTheQueueManagerStopsAPassFailsWithTheReason) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  // The connection is left open while the queue manager goes away, so the calls below meet a
  // broken connection.
  ASSERT_EQ(sim_.Stop(), 0);
  const zarvo::Error publications = ProcessPublications();
  EXPECT_EQ(publications.compCode(), XBCC_FAILED);
  EXPECT_EQ(publications.reason(), XBRC_CONNECTION_BROKEN) << publications.text();
  const zarvo::Error status = CollectQueueStatus("APP.*");
  EXPECT_EQ(status.reason(), XBRC_CONNECTION_BROKEN) << status.text();
  // RediscoverAndSubscribe still runs its removal steps after the error and must return that first
  // error.
  const zarvo::Error rediscovery = RediscoverAndSubscribe(settings("APP*"));
  EXPECT_EQ(rediscovery.reason(), XBRC_CONNECTION_BROKEN) << rediscovery.text();
  // Must also cope with a queue manager that is no longer there.
  EndConnection();
}

}  // namespace
}  // namespace xbmetric
