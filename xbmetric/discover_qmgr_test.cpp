// Discovery, subscriptions and publications against the retained metadata
// tree, the command server and the statistics of a running simulated queue
// manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "xbmetric/discover.h"
#include "xbmetric/globals.h"
#include "xbmetric/queue.h"
#include "xbmetric/status.h"
#include "xbmetric/testing/logcapture.h"
#include "xbmetric/testing/qmfixture.h"

namespace xbmetric {
namespace {

using testing::DefaultConfig;
using testing::LogCapture;
using testing::QMgrTest;

std::string scenario(int commandLevel = 940, int maxHandles = 500,
                     const std::string& extraQueues = "") {
  return "queueManager: {name: QM1, platform: UNIX, commandLevel: " + std::to_string(commandLevel) +
         ", maxHandles: " + std::to_string(maxHandles) + R"(}
statistics: {interval: 1h, locales: [de_DE]}
queues:
  - {name: APP.ONE, maxDepth: 300, description: First queue}
  - {name: APP.TWO}
  - {name: APP/EU/ORDERS}
  - {name: OTHER.Q}
  - {name: MON.REPLY}
  - {name: MON.REPLY2}
  - {name: MON.SMALL, maxDepth: 100}
)" + extraQueues +
         R"(workload:
  - {queue: APP.ONE, putsPerSecond: 20, getsPerSecond: 10}
nativeHA:
  replicas:
    - {name: QM1_B, syncBytesPerSecond: 1000, backlogBytes: 4096, ackLatencyMicros: 700}
)";
}

// The members are filled by position: metadata prefix, queue list, whether that list holds
// patterns, selector. The literal-list test passes false for the third and so builds its own
// value.
DiscoverySettings settings(const std::string& queues, const std::string& selector = "") {
  return DiscoverySettings{"", queues, true, selector};
}

// Classes are keyed by id, so a name needs a scan. The pointer leads into the default connection's
// model and must not be used after that model is cleared or rebuilt.
const MonClass* classNamed(const std::string& name) {
  for (const auto& [id, cl] : globals().metrics.Classes) {
    if (cl.Name == name) return &cl;
  }
  return nullptr;
}

// A missing class and a missing type both give null, so one null check in a test covers the two.
const MonType* typeNamed(const std::string& cls, const std::string& type) {
  const MonClass* cl = classNamed(cls);
  if (cl == nullptr) return nullptr;
  for (const auto& [id, ty] : cl->Types) {
    if (ty.Name == type) return &ty;
  }
  return nullptr;
}

// Matches the untranslated description, which stays the same whatever locale is set; the metric
// name and the translation are what the tests then check.
const MonElement* elementDescribed(const std::string& cls, const std::string& type,
                                   const std::string& description) {
  const MonType* ty = typeNamed(cls, type);
  if (ty == nullptr) return nullptr;
  for (const auto& [id, el] : ty->Elements) {
    if (el.Description == description) return &el;
  }
  return nullptr;
}

// Puts names in a fixed order, so comparisons do not depend on how a table or the simulator lists
// them. The binary searches on topics need this order too.
std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

std::vector<std::string> queueNames() {
  std::vector<std::string> names;
  for (const auto& [name, info] : globals().queueObjects) names.push_back(name);
  return sorted(names);
}

class DiscoveryTest : public QMgrTest {
 protected:
  void ConnectTo(const std::string& scenarioText, ConnectionConfig cc = DefaultConfig(),
                 const std::string& replyQ = "SYSTEM.DEFAULT.MODEL.QUEUE",
                 const std::string& replyQ2 = "") {
    StartQMgr(scenarioText);
    const zarvo::Error err = Connect(cc, replyQ, replyQ2);
    ASSERT_TRUE(err.ok()) << err.text();
  }
  // The topics subscribed to, by their destination queue.
  std::vector<std::string> TopicsTo(const std::string& queue) {
    std::vector<std::string> topics;
    for (const std::string& line : Subscriptions()) {
      if (line.find(" dest=" + queue + " ") == std::string::npos) continue;
      const size_t at = line.find(" topic=") + 7;
      topics.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return sorted(topics);
  }
  void PublishStats() { ASSERT_EQ(Ctl({"publish-stats"}).rfind("published ", 0), 0u); }
  // Puts a publication of the queue manager's "Open count" on the
  // publication reply queue, `padding` bytes longer than it needs to be.
  void PutOpenCount(int64_t opens, size_t padding) {
    const MonElement* el = elementDescribed("STATMQI", "OPENCLOSE", "Open count");
    ASSERT_NE(el, nullptr);
    std::vector<zarvo::PCFParameter> params;
    for (const auto& [classId, cl] : globals().metrics.Classes) {
      for (const auto& [typeId, ty] : cl.Types) {
        if (&ty != el->Parent) continue;
        params = {pcfInt(XBIAMO_MONITOR_CLASS, classId), pcfInt(XBIAMO_MONITOR_TYPE, typeId)};
        for (const auto& [id, e] : ty.Elements) {
          if (&e == el) params.push_back(pcfInt(id, opens));
        }
      }
    }
    params.push_back(pcfString(XBCA_Q_MGR_NAME, std::string(padding, 'Q')));  // not a value
    zarvo::XBCFH h = zarvo::NewXBCFH();
    h.Type = XBCFT_STATISTICS;
    h.Version = 1;
    h.ParameterCount = static_cast<int32_t>(params.size());
    std::vector<uint8_t> bytes = h.Bytes();
    for (const zarvo::PCFParameter& p : params) {
      const std::vector<uint8_t> b = p.Bytes();
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    zarvo::XBOD od = zarvo::NewXBOD();
    od.ObjectName = Conn().si.replyQObj.Name;
    auto queue = Conn().si.qMgr.Open(od, XBOO_OUTPUT | XBOO_FAIL_IF_QUIESCING);
    ASSERT_TRUE(queue.ok()) << queue.error().text();
    zarvo::XBMD md = zarvo::NewXBMD();
    md.Format = "XBADMIN";
    zarvo::XBPMO pmo = zarvo::NewXBPMO();
    pmo.Options = XBPMO_NO_SYNCPOINT;
    ASSERT_TRUE(queue.value().Put(md, pmo, bytes).ok());
    (void)queue.value().Close(XBCO_NONE);
  }
  static void EmptyValues() {
    for (auto& [ci, cl] : globals().metrics.Classes) {
      for (auto& [ti, ty] : cl.Types) {
        for (auto& [ei, el] : ty.Elements) el.Values.clear();
      }
    }
  }
};

TEST_F(DiscoveryTest, TheModelIsBuiltFromTheRetainedMetadataWithTranslations) {
  ConnectTo(scenario());
  // The locale has to be set before discovery, because the translated descriptions are read along
  // with the model and stored in its elements.
  SetLocale("de_DE");
  const zarvo::Error err = discoverStats(settings(""));
  ASSERT_TRUE(err.ok()) << err.text();
  std::set<std::string> classes;
  for (const auto& [id, cl] : globals().metrics.Classes) classes.insert(cl.Name);
  EXPECT_EQ(classes, (std::set<std::string>{"CPU", "DISK", "STATMQI", "STATQ", "NHAREPLICA"}));
  EXPECT_EQ(classNamed("STATQ")->Types.size(), 5u);
  const MonType* put = typeNamed("STATQ", "PUT");
  ASSERT_NE(put, nullptr);
  // The topic keeps %s where the queue name goes; subscribing fills it in once per queue, giving
  // for example .../STATQ/APP.ONE/PUT.
  EXPECT_EQ(put->ObjectTopic, "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT");
  const MonElement* bytes = elementDescribed("STATQ", "PUT", "Interval total put byte count");
  ASSERT_NE(bytes, nullptr);
  // The metric name is not the description with underscores: "put byte count" turns into
  // put_total_bytes, with the unit moved to the end.
  EXPECT_EQ(bytes->MetricName, "interval_put_total_bytes");
  EXPECT_EQ(bytes->DescriptionNLS, "Gesamtzahl der eingereihten Byte im Intervall");
  EXPECT_EQ(bytes->Datatype, XBIAMO_MONITOR_DELTA);
  const MonElement* cpu = elementDescribed("CPU", "SystemSummary", "User CPU time percentage");
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->MetricName, "user_cpu_time_percentage");
  EXPECT_EQ(cpu->DescriptionNLS, "Prozentsatz der Benutzer-CPU-Zeit");
  EXPECT_TRUE(Conn().si.subsOpened);
  // Every metadata subscription and its queue are gone again.
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});
  EXPECT_EQ(Ctl({"queues"}).find("SYSTEM.MANAGED"), std::string::npos);
}

// The scenario offers de_DE alone. An unknown locale is no error: discovery succeeds and the
// English description is still there to find the element by.
TEST_F(DiscoveryTest, ALocaleWithoutTranslationsLeavesThemEmpty) {
  ConnectTo(scenario());
  SetLocale("fr_FR");
  ASSERT_TRUE(discoverStats(settings("")).ok());
  const MonElement* el = elementDescribed("STATQ", "PUT", "Interval total put byte count");
  ASSERT_NE(el, nullptr);
  EXPECT_EQ(el->DescriptionNLS, "");
}

TEST_F(DiscoveryTest, TheSelectorLeavesOutQueueStatisticsTypes) {
  ConnectTo(scenario());
  // The selector narrows STATQ from five types to one, while the queue manager's own STATMQI types
  // all stay.
  ASSERT_TRUE(discoverStats(settings("", "PUT")).ok());
  EXPECT_EQ(classNamed("STATQ")->Types.size(), 1u);
  EXPECT_NE(typeNamed("STATQ", "PUT"), nullptr);
  EXPECT_EQ(classNamed("STATMQI")->Types.size(), 8u);
}

TEST_F(DiscoveryTest, WithoutPublicationsOnlyAnAlternativeRootIsRead) {
  std::string text = scenario();
  // The 13 characters replaced are exactly "statistics: {", so the new root becomes the first
  // entry of the same map and the interval and locales after it are kept.
  text.replace(text.find("statistics: {"), 13, "statistics: {metadataRoot: $SYS/ELSEWHERE, ");
  ConnectionConfig cc = DefaultConfig();
  cc.UsePublications = false;
  ConnectTo(text, cc);
  // With publications off and no prefix given, discovery succeeds without reading anything: the
  // model stays empty and the subscriptions are not marked open.
  ASSERT_TRUE(discoverStats(settings("")).ok());
  EXPECT_TRUE(globals().metrics.Classes.empty());
  EXPECT_FALSE(Conn().si.subsOpened);

  DiscoverySettings s = settings("");
  // Naming a prefix makes discovery read the metadata although publications are off. The object
  // topics then start with that prefix instead of $SYS/XB.
  s.MetaPrefix = "$SYS/ELSEWHERE";
  const zarvo::Error err = discoverStats(s);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(globals().metrics.Classes.size(), 5u);
  EXPECT_EQ(typeNamed("STATQ", "PUT")->ObjectTopic,
            "$SYS/ELSEWHERE/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT");

  // Without a retained class list the read ends with the receive's error.
  s.MetaPrefix = "$SYS/NOWHERE";
  ASSERT_EQ(Ctl({"inject", "XBGET", "2033"}), "injected\n");
  EXPECT_EQ(discoverStats(s).reason(), XBRC_NO_MSG_AVAILABLE);
  // The previous read left five classes. They must be gone after the failed one, so an error never
  // leaves the model of another root behind.
  EXPECT_TRUE(globals().metrics.Classes.empty());
}

TEST_F(DiscoveryTest, TheQueueManagerEveryQueueAndTheReplicasAreSubscribed) {
  ConnectTo(scenario());
  const zarvo::Error err = DiscoverAndSubscribe(settings("APP*"));
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.TWO", "APP/EU/ORDERS"}));
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").AttrMaxDepth, 300) << "attributes were read";
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").Description, "First queue");
  ASSERT_EQ(globals().replicaObjects.size(), 1u);
  EXPECT_TRUE(globals().replicaObjects.at("#").exists);

  const std::vector<std::string> topics = TopicsTo(Conn().si.replyQObj.Name);
  const std::string root = "$SYS/XB/INFO/QMGR/QM1/Monitor/";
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

TEST_F(DiscoveryTest, QueueAttributesAreReadWithoutObjectStatus) {
  ConnectionConfig cc = DefaultConfig();
  cc.UseStatus = false;
  ConnectTo(scenario(940, 500, "  - {name: APP.XMIT, usage: transmission, cluster: CL1}\n"), cc);
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  const ObjTable& queues = globals().queueObjects;
  EXPECT_EQ(queues.at("APP.XMIT").AttrUsage, XBUS_TRANSMISSION);
  EXPECT_EQ(queues.at("APP.XMIT").Cluster, "CL1");
  EXPECT_EQ(queues.at("APP.ONE").AttrUsage, XBUS_NORMAL);
  EXPECT_EQ(queues.at("APP.ONE").Description, "First queue");
  EXPECT_EQ(GetQueueUsage("APP.XMIT"), XBUS_TRANSMISSION);
  EXPECT_EQ(GetQueueUsage("OTHER.Q"), std::nullopt) << "not monitored";
}

TEST_F(DiscoveryTest, PublishedStatisticsBecomeValuesUnderTheirKeys) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  PublishStats();
  ASSERT_TRUE(ProcessPublications().ok());
  // The count covers messages processed, not values stored: all 29 are counted although the 15 for
  // queues are dropped in this pass.
  EXPECT_EQ(GetProcessPublicationCount(), 13 + 15 + 1);
  const MonElement* opens = elementDescribed("STATMQI", "OPENCLOSE", "Open count");
  ASSERT_NE(opens, nullptr);
  // Values for the queue manager as a whole have no object name, so they are stored under "@self".
  EXPECT_TRUE(opens->Values.contains("@self"));
  const MonElement* depth = elementDescribed("STATQ", "GENERAL", "Queue depth");
  ASSERT_NE(depth, nullptr);
  EXPECT_TRUE(depth->Values.empty()) << "the first pass after subscribing drops queue values";
  const MonElement* backlog = elementDescribed("NHAREPLICA", "REPLICATION", "Backlog byte count");
  ASSERT_NE(backlog, nullptr);
  // Replica values carry the prefix "@NATIVEHA@" before the replica's name, which keeps them apart
  // from a queue of the same name.
  EXPECT_TRUE(backlog->Values.contains("@NATIVEHA@QM1_B"));

  // Without this, keys left by the first pass could be mistaken for results of the second.
  EmptyValues();
  // This queue has no workload, so its depth is exactly the four messages put here. Its slashes
  // also show that the "&" of the topic is turned back before the value is stored.
  ASSERT_EQ(Ctl({"put", "APP/EU/ORDERS", "m", "count=4"}), "put 4 messages\n");
  PublishStats();
  ASSERT_TRUE(ProcessPublications().ok());
  EXPECT_EQ(sorted([&] {
              std::vector<std::string> k;
              for (const auto& [key, v] : depth->Values) k.push_back(key);
              return k;
            }()),
            (std::vector<std::string>{"APP.ONE", "APP.TWO", "APP/EU/ORDERS"}));
  EXPECT_EQ(depth->Values.at("APP/EU/ORDERS"), 4);

  // An empty reply queue is a pass with nothing in it.
  ASSERT_TRUE(ProcessPublications().ok());
  EXPECT_EQ(GetProcessPublicationCount(), 0);
}

TEST_F(DiscoveryTest, EachPassReplacesTheValuesOfTheObjectsItBringsPublicationsFor) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.TWO")).ok());  // a queue without workload
  ASSERT_TRUE(ProcessPublications().ok());  // the queue's first pass drops its values
  const MonElement* puts = elementDescribed("STATQ", "PUT", "Non-persistent message put count");
  const MonElement* depth = elementDescribed("STATQ", "GENERAL", "Queue depth");
  ASSERT_NE(puts, nullptr);
  ASSERT_NE(depth, nullptr);
  ASSERT_EQ(puts->Datatype, XBIAMO_MONITOR_DELTA);

  // A pass over the publications of `intervals` intervals, each with `n`
  // messages put.
  auto pass = [&](int intervals, int n) {
    for (int i = 0; i < intervals; i++) {
      ASSERT_EQ(Ctl({"put", "APP.TWO", "m", "count=" + std::to_string(n)}),
                "put " + std::to_string(n) + " messages\n");
      PublishStats();
    }
    ASSERT_TRUE(ProcessPublications().ok());
  };
  struct Step {
    int intervals, put;
    int64_t puts, depth;
  };
  const Step steps[] = {
      {2, 3, 6, 6},   // the intervals of one pass add up
      {1, 4, 4, 10},  // a newer pass replaces them
      {0, 0, 4, 10},  // a pass without publications leaves them
      {1, 1, 1, 11},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.depth);
    pass(st.intervals, st.put);
    EXPECT_EQ(puts->Values.at("APP.TWO"), st.puts);
    EXPECT_EQ(depth->Values.at("APP.TWO"), st.depth);
  }
}

TEST_F(DiscoveryTest, ValuesOfObjectsGoneAreForgottenAtRediscovery) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  ASSERT_TRUE(ProcessPublications().ok());
  PublishStats();
  ASSERT_TRUE(ProcessPublications().ok());
  const MonElement* depth = elementDescribed("STATQ", "GENERAL", "Queue depth");
  const MonElement* opens = elementDescribed("STATMQI", "OPENCLOSE", "Open count");
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(opens, nullptr);
  ASSERT_TRUE(depth->Values.contains("APP.TWO"));

  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_FALSE(depth->Values.contains("APP.TWO")) << "no longer monitored";
  EXPECT_TRUE(depth->Values.contains("APP.ONE")) << "published since the last rediscovery";
  EXPECT_TRUE(opens->Values.contains("@self"));

  // Nothing published since: at the next rediscovery the values are stale.
  ASSERT_TRUE(ProcessPublications().ok());
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_TRUE(depth->Values.empty());
  EXPECT_TRUE(opens->Values.empty());
}

TEST_F(DiscoveryTest, APublicationLongerThanTheReceiveBufferIsReadWhole) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.ONE")).ok());
  PutOpenCount(77, 100000);
  PutOpenCount(3, 0);
  LogCapture log;
  const zarvo::Error err = ProcessPublications();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(GetProcessPublicationCount(), 2);
  EXPECT_EQ(elementDescribed("STATMQI", "OPENCLOSE", "Open count")->Values.at("@self"), 80);
  EXPECT_TRUE(log.at("warn").empty());
  EXPECT_EQ(globals().sharedGetBuffer.size(), 32768u) << "not kept grown after the pass";
}

TEST_F(DiscoveryTest, APublicationLongerThanTheLargestIsSkippedWithOneWarning) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.ONE")).ok());
  PutOpenCount(77, 50000);
  PutOpenCount(3, 0);
  LogCapture log;
  const zarvo::Result<std::span<const uint8_t>> got = receivePublication(40000);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_LT(got.value().size(), 1000u) << "the short one";
  // 36 bytes of header, three integers of 16 and a string of 20 + 50000.
  EXPECT_EQ(log.at("warn"), std::vector<std::string>{"Skipped a publication of 50104 bytes: "
                                                     "longer than the largest of 40000 bytes"});
  EXPECT_EQ(receivePublication(40000).error().reason(), XBRC_NO_MSG_AVAILABLE);
}

// Names found through a pattern are dropped with a warning when they hold a slash, and are missing
// from the queue table as well. Discovery itself still succeeds.
TEST_F(DiscoveryTest, BelowLevel930NamesWithSlashesAreLeftOut) {
  ConnectTo(scenario(920));
  LogCapture log;
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
  EXPECT_EQ(log.at("error"), std::vector<std::string>{"Warning: Cannot subscribe to queue "
                                                      "containing '/': APP/EU/ORDERS"});
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
  EXPECT_EQ(log.at("error").size(), 1u) << "once per connection";
}

TEST_F(DiscoveryTest, ALiteralListIsTakenAsItStands) {
  ConnectTo(scenario(920));
  // With the third member false the names are not looked up by pattern. Blanks around an item are
  // removed, and the trailing comma yields an empty name that stays in the table. The slash name
  // is kept even at level 920, unlike one found by a pattern.
  DiscoverySettings s{"", "APP.ONE, APP/EU/ORDERS,", false, ""};
  ASSERT_TRUE(DiscoverAndSubscribe(s).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"", "APP.ONE", "APP/EU/ORDERS"}));
  const std::vector<std::string> topics = TopicsTo(Conn().si.replyQObj.Name);
  EXPECT_TRUE(std::binary_search(topics.begin(), topics.end(),
                                 "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP/EU/ORDERS/PUT"))
      << "below level 930 the name goes into the topic as it is";
  // Two named queues with five types each make the 10.
  EXPECT_EQ(topics.size(), 13u + 10u + 1u) << "the empty name is never subscribed";
}

TEST_F(DiscoveryTest, RediscoveryFollowsTheQueuesThatComeAndGo) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  // No statistics were requested yet; the pass serves to use up the first collection of the three
  // queues. That is why APP.ONE's flag is off at the end while the newly found APP.THREE still has
  // it on.
  ASSERT_TRUE(ProcessPublications().ok());
  const std::string replyQ = Conn().si.replyQObj.Name;
  const size_t before = TopicsTo(replyQ).size();
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(TopicsTo(replyQ).size(), before) << "nothing new to subscribe";

  ASSERT_EQ(Ctl({"define-queue", "APP.THREE"}), "defined APP.THREE\n");
  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  LogCapture log;
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.THREE", "APP/EU/ORDERS"}));
  const std::vector<std::string> topics = TopicsTo(replyQ);
  // Five topics go with APP.TWO and five come with APP.THREE, so the total is unchanged. The
  // searches below are needed to tell this from a rediscovery that did nothing.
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
  ASSERT_TRUE(ProcessPublications().ok());
  const std::string replyQ = Conn().si.replyQObj.Name;
  const std::vector<std::string> topics = TopicsTo(replyQ);
  const std::vector<std::string> queues = queueNames();

  ASSERT_EQ(Ctl({"inject", "XBPUT", "2051", "1"}), "injected\n");  // the names inquiry fails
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
  EXPECT_TRUE(RediscoverAndSubscribe(named).ok()) << "names were found";
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "OTHER.Q"}));
  EXPECT_EQ(TopicsTo(Conn().si.replyQObj.Name).size(), 13u + 10u + 1u);
}

TEST_F(DiscoveryTest, SubscriptionsOfQueuesNoLongerInTheTableAreRemoved) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  const std::string replyQ = Conn().si.replyQObj.Name;
  ASSERT_EQ(TopicsTo(replyQ).size(), 13u + 15u + 1u);
  // A queue that left the table while its subscriptions stayed.
  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  globals().queueObjects.erase("APP.TWO");
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(TopicsTo(replyQ).size(), 13u + 10u + 1u);
  for (const auto& [id, cl] : globals().metrics.Classes) {
    for (const auto& [tid, ty] : cl.Types) EXPECT_FALSE(ty.subHobj.contains("APP.TWO")) << ty.Name;
  }
}

TEST_F(DiscoveryTest, DurableSubscriptionsAreNamedAndEndWithTheConnection) {
  ConnectionConfig cc = DefaultConfig();
  cc.DurableSubPrefix = "XBTEST";
  // 40 handles are fewer than the 45 that three queues call for in the handle test, so success
  // here proves that the check is skipped.
  ConnectTo(scenario(940, 40), cc, "MON.REPLY", "MON.REPLY2");
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok()) << "no handle check for durable ones";
  // A durable subscription is named by the prefix, an underscore and its topic. Three queues with
  // five types give 15.
  EXPECT_EQ(Subscriptions("XBTEST_$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/").size(), 15u);
  EXPECT_EQ(Subscriptions("XBTEST_").size(), 16u) << "with the replicas'";
  // All 29 subscriptions feed MON.REPLY, but just 16 bear the prefix: the 13 for the queue
  // manager's own types are not named this way.
  EXPECT_EQ(TopicsTo("MON.REPLY").size(), 29u);
  EndConnection();
  // Durable subscriptions outlive a plain disconnect, so EndConnection has to remove them itself.
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});
}

TEST_F(DiscoveryTest, TooFewHandlesForTheQueues) {
  // 44 is one below the recommended 45 for three queues, which puts the test right at the limit.
  ConnectTo(scenario(940, 44));
  const zarvo::Error err = DiscoverAndSubscribe(settings("APP*"));
  EXPECT_EQ(err.text(),
            "MAXHANDS attribute on queue manager needs increasing. Current value = 44. "
            "Recommended minimum based on number of monitored queues = 45");
  // The failure leaves no subscription on the reply queue, not even those for the queue manager,
  // which need no queue names.
  EXPECT_EQ(TopicsTo(Conn().si.replyQObj.Name), std::vector<std::string>{});
}

TEST_F(DiscoveryTest, QueueDepthFromStatusWhenThePublicationsDoNotCarryIt) {
  ConnectTo(scenario());
  // Depth is published in the GENERAL type, which this selector leaves out, so discovery switches
  // to the depth from the queue status.
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.ONE", "PUT,OPENCLOSE")).ok());
  EXPECT_TRUE(Conn().useDepthFromStatus);
  // Must follow discovery: the attribute table gets its "depth" entry because the flag is already
  // set when the table is built.
  QueueInitAttributes();
  EXPECT_EQ(GetObjectStatus("", OBJ_QUEUE)->Attributes.count("depth"), 1u);
}

TEST_F(DiscoveryTest, NamesAreInquiredPerItem) {
  ConnectTo(scenario());
  const zarvo::Result<std::vector<std::string>> names =
      inquireObjectsWithFilter(" APP.*, NOSUCH.* ,OTHER.Q");
  ASSERT_TRUE(names.hasValue()) << "the names found come with the error";
  EXPECT_EQ(sorted(names.value()), (std::vector<std::string>{"APP.ONE", "APP.TWO", "OTHER.Q"}));
  EXPECT_EQ(names.error().text(), "No objects matching  NOSUCH.* of type 1 exist");
  ASSERT_TRUE(discoverQueues("APP.*,NOSUCH.*").ok()) << "names were found";
  EXPECT_EQ(inquireObjectsWithFilter("APP.*,A*B").error().text(),
            "Object pattern 'A*B' is not valid");
  EXPECT_EQ(inquireObjectsWithFilter("").value(), std::vector<std::string>{});

  globals().queueObjects.clear();
  EXPECT_EQ(discoverQueues("NOSUCH.*").text(), "No objects matching  NOSUCH.* of type 1 exist");
  EXPECT_TRUE(globals().queueObjects.empty());
}

TEST_F(DiscoveryTest, AnExclusionFetchesEveryNameAndFiltersThem) {
  ConnectTo(scenario());
  ASSERT_TRUE(discoverQueues("APP*,!APP.TWO").ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP/EU/ORDERS"}));
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").AttrMaxDepth, 300);
  globals().queueObjects.clear();
  ASSERT_TRUE(discoverQueues("!SYSTEM.*, !MON.*, !AXB.*").ok());
  EXPECT_EQ(queueNames(),
            (std::vector<std::string>{"APP.ONE", "APP.TWO", "APP/EU/ORDERS", "OTHER.Q"}));
}

TEST_F(DiscoveryTest, ALargeNamesReplyGrowsTheBuffer) {
  std::string many;
  for (int i = 0; i < 1500; i++) many += "  - {name: BULK.Q." + std::to_string(i) + "}\n";
  ConnectTo(scenario(940, 500, "  - {name: BULK.FIRST}\n" + many));
  const zarvo::Result<std::vector<std::string>> names = inquireObjectsWithFilter("BULK.*");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(names.value().size(), 1501u);
  EXPECT_EQ(Conn().si.statusReplyBuf.size(), 131072u) << "32768, 65536, then 131072";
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
  EXPECT_TRUE(globals().metrics.Classes.empty());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"ACCOUNTS.REQ", "PAYROLL.IN", "PAYROLL.OUT"}));
  EXPECT_EQ(globals().queueObjects.at("PAYROLL.IN").AttrMaxDepth, 50000);
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});
  EXPECT_EQ(VerifyConfig().severity, 0);
}

TEST_F(DiscoveryTest, VerifyConfigLooksAtTheReplyQueue) {
  StartQMgr(scenario());
  ASSERT_TRUE(Connect().ok());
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
  // A made-up entry that no inquiry can return: it disappears only if the table is emptied before
  // being filled again.
  globals().channelObjects["OLD.CHANNEL"].exists = true;
  EXPECT_TRUE(RediscoverAttributes(OBJ_CHANNEL, "*").ok());
  EXPECT_EQ(globals().channelObjects.count("OLD.CHANNEL"), 0u) << "the table is rebuilt";
  EXPECT_TRUE(RediscoverAttributes(OBJ_AMQP_CHANNEL, "*").ok());
  globals().queueObjects["KEPT"].exists = true;
  // A refused kind must leave its table alone, so the planted queue entry survives.
  EXPECT_EQ(RediscoverAttributes(OBJ_QUEUE, "*").text(), "Unsupported object type: 1");
  EXPECT_EQ(globals().queueObjects.count("KEPT"), 1u);
}

// Every operation traces its entry and each of its exits, so entries and
// exits nest like the calls.
TEST_F(DiscoveryTest, TracesNestLikeTheCalls) {
  StartQMgr(scenario());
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
  // The connection is still held by the library at this point, so the calls below run into a
  // broken one rather than a missing one. Each must hand back the queue manager's reason instead
  // of an empty success.
  ASSERT_EQ(sim_.Stop(), 0);
  const zarvo::Error publications = ProcessPublications();
  EXPECT_EQ(publications.compCode(), XBCC_FAILED);
  EXPECT_EQ(publications.reason(), XBRC_CONNECTION_BROKEN) << publications.text();
  const zarvo::Error status = CollectQueueStatus("APP.*");
  EXPECT_EQ(status.reason(), XBRC_CONNECTION_BROKEN) << status.text();
  const zarvo::Error rediscovery = RediscoverAndSubscribe(settings("APP*"));
  EXPECT_EQ(rediscovery.reason(), XBRC_CONNECTION_BROKEN) << rediscovery.text();
  // Ending must also work on a connection that is already broken.
  EndConnection();
}

}  // namespace
}  // namespace xbmetric
