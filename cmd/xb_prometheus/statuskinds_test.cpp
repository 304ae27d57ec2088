// The rows of the status kinds: each kind's label values line up with its
// label names, and the words and lists find every kind.
#include "cmd/xb_prometheus/statuskinds.h"

#include <gtest/gtest.h>
#include <xbmc.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "cmd/xb_prometheus/exporter.h"
#include "cmd/xb_prometheus/testing/fakelibrary.h"

namespace xbprom {
namespace {

using testing::FakeLibrary;

// One object of a kind: the texts and numbers its set holds under the
// object's key, and the value each label must show. Every value differs
// from the others, so that two values added in the wrong order show.
struct AlignmentCase {
  // An xbmetric::OBJ_ value; it selects both the row under test and the set of the fake library
  // that gets filled.
  int kind;
  // The object's key in the set. It need not be its name: the topic case keys by name plus a type
  // suffix, and the subscription case by its subid.
  std::string key;
  // Raw attribute values as the set holds them. Some are padded on purpose: " RQM1 " must come out
  // as the label value "RQM1".
  std::vector<std::pair<std::string, std::string>> texts;
  // Numeric attributes, which the builder has to turn into words: XBCHT_SENDER is expected as
  // "SENDER".
  std::vector<std::pair<std::string, int64_t>> numbers;
  std::map<std::string, std::string> want;  // label name -> value
};

// One case per kind. Labels that appear in neither texts nor numbers, such as description, usage,
// cluster and hostname, come from the look-up tables that the fixture fills. The queue manager's
// case must stay at index 4, where another test picks it up.
std::vector<AlignmentCase> alignmentCases() {
  return {
      {xbmetric::OBJ_CHANNEL,
       "CH1/conn1/RQM1/job1",
       {{"name", "CH1"}, {"rqmname", " RQM1 "}, {"connname", "conn1"}, {"jobname", "job1"}},
       {{"type", XBCHT_SENDER}},
       {{"qmgr", "QM1"},
        {"platform", "UNIX"},
        {"channel", "CH1"},
        {"description", "channel CH1"},
        {"type", "SENDER"},
        {"rqmname", "RQM1"},
        {"connname", "conn1"},
        {"jobname", "job1"}}},
      {xbmetric::OBJ_QUEUE,
       "Q1",
       {{"name", "Q1"}},
       {},
       {{"qmgr", "QM1"},
        {"platform", "UNIX"},
        {"queue", "Q1"},
        {"usage", "XMITQ"},
        {"description", "queue Q1"},
        {"cluster", "CL1"}}},
      {xbmetric::OBJ_TOPIC,
       "price[!pub!]",
       {{"name", "price"}, {"type", "publishers"}},
       {},
       {{"qmgr", "QM1"}, {"platform", "UNIX"}, {"topic", "price"}, {"type", "publishers"}}},
      {xbmetric::OBJ_SUBSCRIPTION,
       "ab12",
       {{"name", "SUB1"}, {"subid", "ab12"}, {"topic", "price/fruit"}},
       {{"type", XBSUBTYPE_ADMIN}},
       {{"qmgr", "QM1"},
        {"platform", "UNIX"},
        {"subscription", "SUB1"},
        {"subid", "ab12"},
        {"topic", "price/fruit"},
        {"type", "ADMIN"}}},
      {xbmetric::OBJ_QMGR,
       "QM1",
       {},
       {},
       {{"qmgr", "QM1"},
        {"platform", "UNIX"},
        {"description", "queue manager QM1"},
        {"hostname", "host1"}}},
      {xbmetric::OBJ_CLUSTER,
       "CL1",
       {{"name", "CL1"}},
       {{"qmtype", 1}},
       {{"qmgr", "QM1"}, {"platform", "UNIX"}, {"cluster", "CL1"}, {"qmtype", "FULL"}}},
      {xbmetric::OBJ_BUFFER_POOL,
       "4",
       {{"id", "4"}, {"location", "ABOVE"}, {"pageclass", "4KB"}},
       {},
       {{"qmgr", "QM1"},
        {"platform", "UNIX"},
        {"bufferpool", "4"},
        {"location", "ABOVE"},
        {"pageclass", "4KB"}}},
      {xbmetric::OBJ_PAGE_SET,
       "3",
       {{"id", "3"}, {"bufferpool", "7"}},
       {},
       {{"qmgr", "QM1"}, {"platform", "UNIX"}, {"pageset", "3"}, {"bufferpool", "7"}}},
      {xbmetric::OBJ_AMQP_CHANNEL,
       "AM1/10.0.0.9/web-1",
       {{"name", "AM1"}, {"clientid", "web-1"}, {"connname", " 10.0.0.9 "}},
       {},
       {{"qmgr", "QM1"},
        {"platform", "UNIX"},
        {"description", "amqp AM1"},
        {"channel", "AM1"},
        {"clientid", "web-1"},
        {"connname", "10.0.0.9"}}},
  };
}

// Holds the fake library and runs a kind's row builder against it. GoogleTest makes a new fixture
// for each test, so one test may clear a table without affecting the next.
class StatusKindsTest : public ::testing::Test {
 protected:
  StatusKindsTest() {
    lib_.descriptions[{xbmetric::OBJ_CHANNEL, "CH1"}] = "channel CH1";
    lib_.descriptions[{xbmetric::OBJ_QUEUE, "Q1"}] = "queue Q1";
    // The queue manager's description sits under an empty name because the fake library replaces
    // the name with "" for OBJ_QMGR.
    lib_.descriptions[{xbmetric::OBJ_QMGR, ""}] = "queue manager QM1";
    lib_.descriptions[{xbmetric::OBJ_AMQP_CHANNEL, "AM1"}] = "amqp AM1";
    lib_.usages["Q1"] = XBUS_TRANSMISSION;
    lib_.clusters["Q1"] = "CL1";
    lib_.hostName = "host1";
  }

  // The label values of the case's object, by label name, as the kind's
  // builder adds them.
  std::map<std::string, std::string> labelsOf(const StatusKindRow& k, const AlignmentCase& c,
                                              bool hostname) {
    // The attribute has to be added before its value: setString looks it up with at(), which
    // throws for an unknown name.
    for (const auto& [attr, text] : c.texts) {
      lib_.addAttribute(c.kind, attr, 0, true);
      lib_.setString(c.kind, attr, c.key, text);
    }
    for (const auto& [attr, number] : c.numbers) {
      lib_.addAttribute(c.kind, attr, 0, true);
      lib_.setInt(c.kind, attr, c.key, number);
    }
    // The queue manager's name is passed twice, plain and with the configured padding; the
    // expected qmgr label is the plain "QM1" for every kind.
    const RowContext context{lib_, "QM1", qmgrName_, "UNIX", hostname};
    LabelRow row;
    k.buildRow(context, lib_.sets[c.kind], c.key, row);
    // The row is sealed before its values are read through view.
    row.seal();
    // EXPECT rather than ASSERT, since a fatal assertion cannot be used in a function that returns
    // a value.
    EXPECT_TRUE(row.report);
    // The expected names are the kind's own labels, with "hostname" last when the kind carries
    // that label and the flag is set. For kinds without it the flag changes nothing.
    std::vector<std::string> names(k.labels.begin(), k.labels.end());
    if (k.hostnameLabel && hostname) names.emplace_back("hostname");
    EXPECT_EQ(row.count, names.size()) << "one value per label name";
    // labelCount must agree with what the builder really added, for either value of the flag.
    EXPECT_EQ(row.count, k.labelCount(hostname));
    std::map<std::string, std::string> got;
    // A wrong count has only been reported so far, so the loop stops at the shorter of the two
    // lists and reads past neither.
    for (size_t i = 0; i < std::min(row.count, names.size()); i++) {
      got[names[i]] = std::string(row.view[i]);
    }
    return got;
  }

  // Sets filled for one case stay filled for the later cases of the same test.
  FakeLibrary lib_;
  const std::string qmgrName_ = " QM1 ";  // as configured
};

// Works in both directions: each case must find its kind in the emit order, and each kind in the
// emit order must have a case, so a newly added kind fails here until it gets one.
TEST_F(StatusKindsTest, EveryKindsLabelValuesLineUpWithItsLabelNames) {
  std::set<int> tested;
  for (const AlignmentCase& c : alignmentCases()) {
    const StatusKindRow* k = nullptr;
    for (const StatusKindRow* r : kindsInEmitOrder()) {
      if (r->kind == c.kind) k = r;
    }
    // Fatal, because the next lines dereference k.
    ASSERT_NE(k, nullptr) << c.kind;
    SCOPED_TRACE(std::string(k->objectWord));
    EXPECT_EQ(labelsOf(*k, c, true), c.want);
    tested.insert(c.kind);
  }
  for (const StatusKindRow* k : kindsInEmitOrder()) {
    EXPECT_TRUE(tested.contains(k->kind)) << k->objectWord << " has no alignment case";
  }
}

// The library still knows "host1" here, so a missing hostname label can only be the effect of the
// flag.
TEST_F(StatusKindsTest, QueueManagerRowsCarryTheHostNameOnlyWhenDecided) {
  AlignmentCase c = alignmentCases()[4];
  // Guards the fixed index: reordering the cases stops the test here instead of checking another
  // kind.
  ASSERT_EQ(c.kind, xbmetric::OBJ_QMGR);
  c.want.erase("hostname");
  EXPECT_EQ(labelsOf(*kindOfWord("qmgr"), c, false), c.want);
}

// A queue that is not monitored has no usage: its series are left out.
TEST_F(StatusKindsTest, AQueueWithoutUsageIsNotReported) {
  // With the table empty, GetQueueUsage returns nullopt for Q1.
  lib_.usages.clear();
  const RowContext context{lib_, "QM1", qmgrName_, "UNIX", false};
  LabelRow row;
  kindOfWord("queue")->buildRow(context, lib_.sets[xbmetric::OBJ_QUEUE], "Q1", row);
  EXPECT_FALSE(row.report);
  // A row that is not reported must also hold no values, not a partly filled list.
  EXPECT_EQ(row.count, 0u);
}

// Checks the look-up by word, the platforms of each kind and which configured patterns it reads.
TEST(StatusKindRowTest, WordsPlatformsAndPatternsOfTheKinds) {
  struct Case {
    std::string word;
    int kind;
    bool onUnix, onVantor;
    std::string patterns;  // in the configuration below
  };
  // Buffer pools and page sets exist on XBPL_VANTOR only, and AMQP channels on XBPL_UNIX only. An
  // empty pattern means that the kind takes none from the configuration.
  const Case cases[] = {
      {"channel", xbmetric::OBJ_CHANNEL, true, true, "CH.*"},
      {"queue", xbmetric::OBJ_QUEUE, true, true, "Q.*"},
      {"topic", xbmetric::OBJ_TOPIC, true, true, "price/#"},
      {"subscription", xbmetric::OBJ_SUBSCRIPTION, true, true, "SUB.*"},
      {"qmgr", xbmetric::OBJ_QMGR, true, true, ""},
      {"cluster", xbmetric::OBJ_CLUSTER, true, true, ""},
      {"bufferpool", xbmetric::OBJ_BUFFER_POOL, false, true, ""},
      {"pageset", xbmetric::OBJ_PAGE_SET, false, true, ""},
      {"amqp", xbmetric::OBJ_AMQP_CHANNEL, true, false, "AMQP.*"},
  };
  config::Config cf;
  // Each pattern is different, so a kind that read another kind's setting would show.
  cf.MonitoredChannels = "CH.*";
  cf.MonitoredQueues = "Q.*";
  cf.MonitoredTopics = "price/#";
  cf.MonitoredSubscriptions = "SUB.*";
  cf.MonitoredAMQPChannels = "AMQP.*";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    const StatusKindRow* k = kindOfWord(c.word);
    ASSERT_NE(k, nullptr);
    EXPECT_EQ(k->kind, c.kind);
    EXPECT_EQ(k->onPlatform(XBPL_UNIX), c.onUnix);
    EXPECT_EQ(k->onPlatform(XBPL_VANTOR), c.onVantor);
    EXPECT_EQ(k->patternsIn(cf), c.patterns);
  }
  // An unknown or empty word gives a null pointer, not a default kind.
  EXPECT_EQ(kindOfWord("listener"), nullptr);
  EXPECT_EQ(kindOfWord(""), nullptr);
}

}  // namespace
}  // namespace xbprom
