// Channel status and the channel attribute inquiry against the demo and Vantor queue managers.
#include <gtest/gtest.h>

#include <map>

#include "xbmetric/channel.h"
#include "xbmetric/globals.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/testing/scenariotest.h"
#include "xbmetric/testing/statusvalues.h"

namespace xbmetric {
namespace {

using testing::DemoTest;
using testing::intValue;
using testing::keysOf;
using testing::statusSet;
using testing::textValue;
using testing::VantorTest;

TEST_F(DemoTest, ChannelInstancesOfEveryStateAndType) {
  ASSERT_TRUE(CollectChannelStatus("QM*, APP.*, CLUS.*").ok());
  const StatusAttribute& squash = statusSet(OBJ_CHANNEL).Attributes.at("status_squash");
  const struct {
    const char* channel;
    int64_t type;
    int64_t status;
    // What ChannelNormalise should return for the raw status in the row before it.
    double published;
  } want[] = {
      {"QM1.TO.QM2", XBCHT_SENDER, XBCHS_RUNNING, 2},
      {"QM1.TO.QM3", XBCHT_SENDER, XBCHS_STOPPED, 0},
      {"QM2.TO.QM1", XBCHT_RECEIVER, XBCHS_RUNNING, 2},
      {"QM4.TO.QM1", XBCHT_REQUESTER, XBCHS_RETRYING, 1},
      {"CLUS.SALES.QM1", XBCHT_CLUSRCVR, XBCHS_RUNNING, 2},
      {"CLUS.SALES.QM5", XBCHT_CLUSSDR, XBCHS_RUNNING, 2},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.channel);
    const std::vector<std::string> rows = RowsOf(OBJ_CHANNEL, w.channel);
    // Must stop the test on failure, since the checks below index the first row.
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "type", rows[0]), w.type);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "status", rows[0]), w.status);
    // The set holds the raw status even in the squashed column. The 0, 1 or 2 appears only once
    // ChannelNormalise has run.
    EXPECT_EQ(ChannelNormalise(squash, *intValue(OBJ_CHANNEL, "status_squash", rows[0])),
              w.published);
    // A counter needs an earlier value to give a delta, so the first collection shows 0 however
    // much traffic the channel has had.
    EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", rows[0]), 0) << "first sight";
    EXPECT_TRUE(intValue(OBJ_CHANNEL, "time_since_msg", rows[0]).has_value());
  }
  // Compares only the part before the job name. The 25 characters are 11 for the channel, 10 for
  // the connection and 4 for the queue manager, slashes included.
  EXPECT_EQ(RowsOf(OBJ_CHANNEL, "QM2.TO.QM1")[0].substr(0, 25), "QM2.TO.QM1/10.20.0.2/QM2/");
  // The retrying requester reports no remote queue manager, so the key has the "-" placeholder
  // there.
  EXPECT_EQ(RowsOf(OBJ_CHANNEL, "QM4.TO.QM1")[0].substr(0, 36),
            "QM4.TO.QM1/qm4.demo.example(1414)/-/");
  // Without folding each job has its own row. The first two share a connection and differ only in
  // the job, whose leading zeros are kept.
  EXPECT_EQ(RowsOf(OBJ_CHANNEL, "APP.SVRCONN"),
            (std::vector<std::string>{"APP.SVRCONN/10.1.0.11/-/00001A2B00000001",
                                      "APP.SVRCONN/10.1.0.11/-/00001A2B00000002",
                                      "APP.SVRCONN/10.1.0.12/-/00002C3D00000001"}));
  EXPECT_EQ(RowsOf(OBJ_CHANNEL, "MONITOR.SVRCONN").size(), 0u) << "no instance, not asked";
  const std::string sender = RowsOf(OBJ_CHANNEL, "QM1.TO.QM2")[0];
  EXPECT_GT(intValue(OBJ_CHANNEL, "nettime_short", sender), 0);
  EXPECT_GT(intValue(OBJ_CHANNEL, "xmitq_time_long", sender), 0);
  EXPECT_GT(intValue(OBJ_CHANNEL, "batchsz_short", sender), 0);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "instance_type", sender), XBOT_CURRENT_CHANNEL);
}

TEST_F(DemoTest, AttributeInquiryFillsTheCacheForLimitsAndInactiveRows) {
  // The pattern that matches nothing stands last because a pattern without a reply ends the
  // inquiry, and those after it would not be asked.
  ASSERT_TRUE(RediscoverAttributes(OBJ_CHANNEL, "APP.*, MONITOR.*, QM1.TO.QM2, NONE.*").ok());
  const ObjTable& channels = globals().channelObjects;
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels.at("APP.SVRCONN").AttrMaxInst, 200);
  EXPECT_EQ(channels.at("APP.SVRCONN").AttrMaxInstC, 20);
  EXPECT_EQ(channels.at("APP.SVRCONN").AttrChlType, XBCHT_SVRCONN);
  EXPECT_EQ(channels.at("APP.SVRCONN").Description, "Application clients");
  EXPECT_EQ(channels.at("MONITOR.SVRCONN").AttrMaxInst, 10);
  EXPECT_EQ(channels.at("QM1.TO.QM2").AttrChlType, XBCHT_SENDER);
  for (const auto& [name, info] : channels) EXPECT_TRUE(info.exists) << name;

  // Inactive rows are built from the cache, so the inquiry above has to come before this
  // collection.
  currentConnection().showInactiveChannels = true;
  ASSERT_TRUE(CollectChannelStatus("*").ok());
  EXPECT_EQ(RowsOf(OBJ_CHANNEL, "MONITOR.SVRCONN"),
            std::vector<std::string>{"MONITOR.SVRCONN/-/-/-"});
  const std::string idle = "MONITOR.SVRCONN/-/-/-";
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status", idle), XBCHS_INACTIVE);
  // The squashed column holds the raw inactive status, not the published 0.
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", idle), XBCHS_INACTIVE);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "type", idle), XBCHT_SVRCONN);
  EXPECT_EQ(textValue(OBJ_CHANNEL, "connname", idle), "-");
  EXPECT_EQ(intValue(OBJ_CHANNEL, "attribute_max_inst", idle), 10);
  // The count was reset when the collection began and no reply raised it. The row still gets it,
  // as limits are attached after the inactive rows are added.
  EXPECT_EQ(intValue(OBJ_CHANNEL, "cur_inst", idle), 0);
  EXPECT_EQ(RowsOf(OBJ_CHANNEL, "APP.SVRCONN").size(), 3u) << "running: no inactive row";
  for (const std::string& key : RowsOf(OBJ_CHANNEL, "APP.SVRCONN")) {
    SCOPED_TRACE(key);
    // The count belongs to the channel, so each of the three rows shows 3 and not 1.
    EXPECT_EQ(intValue(OBJ_CHANNEL, "cur_inst", key), 3);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "attribute_max_instc", key), 20);
  }
  EXPECT_EQ(intValue(OBJ_CHANNEL, "cur_inst", RowsOf(OBJ_CHANNEL, "QM1.TO.QM2")[0]), 1);
}

TEST_F(DemoTest, FoldedClientJobs) {
  currentConnection().hideSvrConnJobname = true;
  ASSERT_TRUE(CollectChannelStatus("APP.SVRCONN").ok());
  // Three jobs make two rows: two of them share the first connection, and the job part is "-" in
  // both keys.
  const std::vector<std::string> rows = {"APP.SVRCONN/10.1.0.11/-/-", "APP.SVRCONN/10.1.0.12/-/-"};
  EXPECT_EQ(keysOf(OBJ_CHANNEL), rows);
  // Each job keeps its own previous count, under its own key.
  const StatusAttribute& messages = statusSet(OBJ_CHANNEL).Attributes.at("messages");
  std::map<std::string, int64_t> first;
  // Takes copies, because the next collection overwrites the previous values that the sums below
  // are measured against.
  for (const auto& [key, raw] : messages.prevValues) first[key] = raw;
  ASSERT_EQ(first.size(), 3u);
  EXPECT_TRUE(first.contains("APP.SVRCONN/10.1.0.11/-/00001A2B00000002"));
  for (const std::string& row : rows) EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", row), 0);

  // A row's count is the sum of its jobs' own increases.
  ASSERT_TRUE(CollectChannelStatus("APP.SVRCONN").ok());
  std::map<std::string, int64_t> sums;
  for (const auto& [key, raw] : messages.prevValues) {
    // Cuts the job off at the last slash and puts "-" in its place, so "A/B/-/J1" is added to row
    // "A/B/-/-". Jobs that rose by 3 and 4 on one connection make the row 7.
    sums[key.substr(0, key.rfind('/')) + "/-"] += raw - first.at(key);
  }
  for (const std::string& row : rows) {
    SCOPED_TRACE(row);
    // Holds only if each delta is taken per job before adding. A single previous value for the
    // whole row would mix the counters of different jobs.
    EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", row), sums[row]);
  }
}

TEST_F(DemoTest, AChannelStoppedAndRestartedCountsAfresh) {
  // Returns the key by value, or an empty string if there is no row, so that a failed expectation
  // does not lead to indexing an empty list.
  auto collect = [&] {
    EXPECT_TRUE(CollectChannelStatus("QM1.TO.QM2").ok());
    const std::vector<std::string> keys = keysOf(OBJ_CHANNEL);
    EXPECT_EQ(keys.size(), 1u);
    return keys.empty() ? std::string() : keys[0];
  };
  const std::string key = collect();
  const StatusAttribute& messages = statusSet(OBJ_CHANNEL).Attributes.at("messages");
  // Copied as a number, since the entry behind this key changes with each collection.
  const int64_t before = messages.prevValues.at(key);
  EXPECT_GT(before, 100000) << "six hours of traffic";
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", key), XBCHS_RUNNING);

  MustCtl({"channel-stop", "QM1.TO.QM2"});
  // The key has to stay the same over the stop and the restart. Under a new key the counter would
  // have no previous value and the deltas below could not be tested.
  EXPECT_EQ(collect(), key);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", key), XBCHS_STOPPED);
  const int64_t stopped = messages.prevValues.at(key);
  // Stopping does not reset the counter, so this is still the plain difference from the earlier
  // collection.
  EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", key), stopped - before);

  MustCtl({"channel-start", "QM1.TO.QM2"});
  EXPECT_EQ(collect(), key);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", key), XBCHS_RUNNING);
  const int64_t restarted = messages.prevValues.at(key);
  EXPECT_LT(restarted, stopped) << "the counter began again";
  // When a counter falls below its previous value, the new raw value is the delta: 500 followed by
  // 20 gives 20, not -480.
  EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", key), restarted) << "the raw value, not negative";
}

TEST_F(VantorTest, ClientJobsAreTheirStartAndTheSetEndsOnItsSummary) {
  ASSERT_TRUE(CollectChannelStatus("*").ok());
  const std::vector<std::string> clients = RowsOf(OBJ_CHANNEL, "TELLER.SVRCONN");
  ASSERT_EQ(clients.size(), 2u);
  for (const std::string& key : clients) {
    SCOPED_TRACE(key);
    const std::string job = *textValue(OBJ_CHANNEL, "jobname", key);
    // Ten characters of date, a colon and eight of time, as appendJobName joins them for client
    // channels on Vantor.
    ASSERT_EQ(job.size(), 19u);
    EXPECT_EQ(job[4], '-');
    EXPECT_EQ(job[10], ':');
    EXPECT_EQ(job[13], '.');
  }
  EXPECT_EQ(RowsOf(OBJ_CHANNEL, "QMV1.TO.QMV2").size(), 1u);
}

TEST_F(DemoTest, ChannelCountersOfInstancesNotSeenAreForgotten) {
  // Collected for two objects, then for one of them only.
  (void)CollectChannelStatus("QM1.TO.QM2, QM2.TO.QM1");
  // The reference is used across both collections, so it shows the previous values as the second
  // one leaves them.
  const StatusAttribute& counter = statusSet(OBJ_CHANNEL).Attributes.at("messages");
  const size_t before = counter.prevValues.size();
  EXPECT_GE(before, 2u);
  (void)CollectChannelStatus("QM2.TO.QM1");
  EXPECT_LT(counter.prevValues.size(), before);
  for (const auto& [key, raw] : counter.prevValues) {
    // Row key and counter key are the same here because these channels are not folded. With folded
    // clients the previous values would be under instance keys that are not rows.
    EXPECT_TRUE(counter.Values.contains(key)) << key << " was not seen in the last collection";
  }
}

}  // namespace
}  // namespace xbmetric
