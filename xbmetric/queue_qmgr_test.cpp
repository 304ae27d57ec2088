// Queue status, reset statistics and attributes against a running simulated
// queue manager.
#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/queue.h"
#include "xbmetric/testing/qmfixture.h"

namespace xbmetric {
namespace {

using testing::DefaultConfig;
using testing::QMgrTest;

// APP.TWO and OTHER.Q give no maxDepth, and the tests expect 5000 for OTHER.Q. APP.MODEL matches
// APP.* as well, yet the status tests expect no row for it.
const char* kScenario = R"(
queueManager: {name: QM1, platform: UNIX, commandLevel: 940}
statistics: {interval: 1h}
queues:
  - {name: APP.ONE, maxDepth: 300, description: First queue, cluster: CLUS.A}
  - {name: APP.TWO, description: Second queue, usage: transmission}
  - {name: APP.MODEL, type: model}
  - {name: OTHER.Q}
)";

// The platform is what brings in the reset statistics columns, so the counter test needs this
// scenario rather than kScenario.
const char* kVantor = R"(
queueManager: {name: QMV1, platform: VANTOR, commandLevel: 930, performanceEvents: true}
queues:
  - {name: PAYROLL.IN}
  - {name: PAYROLL.OUT}
)";

class QueueStatusTest : public QMgrTest {
 protected:
  // Enters a queue in the cache by hand, in place of discovery. The depth starts at the default,
  // so a later 300 can only have come from an inquiry.
  static void Known(const std::string& name, bool exists = true) {
    ObjInfo info;
    info.exists = exists;
    info.AttrMaxDepth = kDefaultMaxDepth;
    globals().queueObjects[name] = info;
  }
  static const StatusSet& Set() { return *GetObjectStatus("", OBJ_QUEUE); }
  // The keys are sorted because the tests compare them with an ordered list. A column that is not
  // in the table throws out of at() and fails the test.
  static std::vector<std::string> Keys(const std::string& attr) {
    std::vector<std::string> keys;
    for (const auto& [k, v] : Set().Attributes.at(attr).Values) keys.push_back(k);
    std::sort(keys.begin(), keys.end());
    return keys;
  }
  // A missing column or queue throws instead of reading as 0, so an expected 0 is a value that was
  // really stored.
  static int64_t Int(const std::string& attr, const std::string& key) {
    return Set().Attributes.at(attr).Values.at(key).ValueInt64;
  }
  // The cache is global and would otherwise carry queues from one test into the next.
  void SetUp() override { globals().queueObjects.clear(); }
};

TEST_F(QueueStatusTest, AttributesAndStatusOfTheQueuesAPatternSelects) {
  StartQMgr(kScenario);
  ASSERT_EQ(Ctl({"put", "APP.ONE", "m", "count=3"}), "put 3 messages\n");
  ConnectionConfig cc = DefaultConfig();
  // Without publications the table has a depth column, which the depth checks below read.
  cc.UsePublications = false;
  ASSERT_TRUE(Connect(cc).ok());
  // APP.TWO is left out on purpose: APP.* selects it, but the inquiry must not add it to the
  // cache, and its status row then has no attribute_max_depth.
  Known("APP.ONE");
  Known("OTHER.Q");

  // The blanks around the patterns must be trimmed before they are sent.
  EXPECT_TRUE(inquireQueueAttributes(" APP.* , OTHER.Q").ok());
  const ObjInfo& one = globals().queueObjects.at("APP.ONE");
  EXPECT_EQ(one.AttrMaxDepth, 300);
  EXPECT_EQ(one.AttrUsage, XBUS_NORMAL);
  EXPECT_EQ(one.Description, "First queue");
  EXPECT_EQ(one.Cluster, "CLUS.A");
  EXPECT_EQ(globals().queueObjects.at("OTHER.Q").AttrMaxDepth, 5000);
  EXPECT_EQ(globals().queueObjects.count("APP.TWO"), 0u);
  EXPECT_EQ(GetQueueAttribute("APP.ONE", XBCA_CLUSTER_NAME), "CLUS.A");

  const zarvo::Error err = CollectQueueStatus("APP.*");
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(Keys("name"), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
  EXPECT_EQ(Int("depth", "APP.ONE"), 3);
  EXPECT_EQ(Int("depth", "APP.TWO"), 0);
  EXPECT_EQ(Int("attribute_max_depth", "APP.ONE"), 300);
  EXPECT_EQ(Keys("attribute_max_depth"), std::vector<std::string>{"APP.ONE"});
  EXPECT_GE(Int("time_since_put", "APP.ONE"), 0);
  EXPECT_EQ(Int("time_since_get", "APP.ONE"), 0) << "never got";
  EXPECT_EQ(Int("qfile_max_size", "APP.ONE"), 2088960);
  EXPECT_EQ(Set().Attributes.at("uncommitted_messages").Description,
            "Uncommitted Messages (Count)");

  // Values hold only the latest collection.
  ASSERT_TRUE(CollectQueueStatus("OTHER.Q").ok());
  // statusBeginCollection empties the columns first, so the APP rows are gone.
  EXPECT_EQ(Keys("name"), std::vector<std::string>{"OTHER.Q"});
}

TEST_F(QueueStatusTest, AnExclusionAsksForEachDiscoveredQueueByName) {
  StartQMgr(kScenario);
  ASSERT_TRUE(Connect().ok());
  // With an exclusion the cached names are asked for instead of the patterns, which is why OTHER.Q
  // gets a row though APP.* does not match it. APP.TWO is both excluded and marked as not
  // existing, and the empty name must yield no row.
  Known("APP.ONE");
  Known("APP.TWO", false);
  Known("OTHER.Q");
  Known("");
  ASSERT_TRUE(CollectQueueStatus("APP.*, !APP.TWO").ok());
  EXPECT_EQ(Keys("name"), (std::vector<std::string>{"APP.ONE", "OTHER.Q"}));
  EXPECT_EQ(Set().Attributes.count("depth"), 0u) << "publications carry the depth";
}

TEST_F(QueueStatusTest, TheLastCommandDecidesTheError) {
  StartQMgr(kScenario);
  ASSERT_TRUE(Connect().ok());
  // The injected failure hits the next put, the command for APP.ONE; the one for OTHER.Q then
  // succeeds and its result is returned.
  ASSERT_EQ(Ctl({"inject", "XBPUT", "2051"}), "injected\n");
  EXPECT_EQ(CollectQueueStatus("APP.ONE,OTHER.Q").ok(), true) << "a later success replaces it";
  EXPECT_EQ(Keys("name"), std::vector<std::string>{"OTHER.Q"});
  ASSERT_EQ(Ctl({"inject", "XBPUT", "2051"}), "injected\n");
  // With one pattern there is no later command to replace the failure.
  const zarvo::Error err = CollectQueueStatus("APP.ONE");
  EXPECT_EQ(err.reason(), XBRC_PUT_INHIBITED);
}

TEST_F(QueueStatusTest, ResetStatisticsOnVantorCountSinceTheLastCollection) {
  StartQMgr(kVantor, "QMV1");
  ConnectionConfig cc = DefaultConfig();
  cc.UseResetQStats = true;
  ASSERT_TRUE(Connect(cc).ok());
  ASSERT_EQ(Ctl({"put", "PAYROLL.IN", "m", "count=5"}), "put 5 messages\n");
  ASSERT_TRUE(CollectQueueStatus("PAYROLL.*").ok());
  EXPECT_EQ(Keys("name"), (std::vector<std::string>{"PAYROLL.IN", "PAYROLL.OUT"}));
  EXPECT_EQ(Int("xbput_xbput1_count", "PAYROLL.IN"), 5);
  EXPECT_EQ(Int("hi_depth", "PAYROLL.IN"), 5);
  EXPECT_EQ(Int("depth", "PAYROLL.IN"), 5);
  EXPECT_EQ(Set().Attributes.at("uncommitted_messages").Description,
            "Uncommitted Messages (Yes/No)");
  // Reading the counters also resets them: the first collection took the 5 puts, and nothing was
  // put since, so this one stores 0.
  ASSERT_TRUE(CollectQueueStatus("PAYROLL.*").ok());
  EXPECT_EQ(Int("xbput_xbput1_count", "PAYROLL.IN"), 0);
  EXPECT_EQ(Int("xbget_count", "PAYROLL.IN"), 0);
}

TEST_F(QueueStatusTest, TheAttributeInquiryReportsOnlyAFailedSend) {
  StartQMgr(kScenario);
  ASSERT_TRUE(Connect().ok());
  Known("APP.ONE");
  // The failed answer for the unknown queue is not reported and does not keep APP.ONE from being
  // refreshed.
  EXPECT_TRUE(inquireQueueAttributes("NO.SUCH.QUEUE,APP.ONE").ok());
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").AttrMaxDepth, 300);
  EXPECT_TRUE(inquireQueueAttributes("").ok());
  ASSERT_EQ(Ctl({"inject", "XBPUT", "2051"}), "injected\n");
  EXPECT_EQ(inquireQueueAttributes("APP.ONE").reason(), XBRC_PUT_INHIBITED);
}

}  // namespace
}  // namespace xbmetric
