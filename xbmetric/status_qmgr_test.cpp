// The status collectors against running simulated queue managers: the demo
// scenario (a distributed queue manager) and the Vantor one. Each test starts
// its own queue manager and connects to it as the library does.
#include <gtest/gtest.h>

#include <map>
#include <memory>

#include "simqmgr.h"
#include "xbmetric/attributes.h"
#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"
#include "xbmetric/cluster.h"
#include "xbmetric/globals.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/sub.h"
#include "xbmetric/testing/statusconn.h"
#include "xbmetric/testing/statusvalues.h"
#include "xbmetric/topic.h"
#include "xbmetric/usage.h"

namespace xbmetric {
namespace {

using testing::intValue;
using testing::keysOf;
using testing::textValue;

class ScenarioTest : public ::testing::Test {
 protected:
  void start(const std::string& name, const std::string& scenario) {
    sim_ = std::make_unique<xbmtest::SimulatedQMgr>();
    xbmtest::SimulatedQMgr::Options o;
    o.name = name;
    o.scenarioFile = std::string(XB_SCENARIO_DIR) + "/" + scenario;
    ASSERT_EQ(sim_->Start(o), "");
    sim_->UseForLocalConnections();
    ASSERT_EQ(testing::connectForStatus(name), "");
    globals().channelObjects.clear();
    globals().amqpChannelObjects.clear();
    globals().queueManagerObject = ObjInfo{};
  }
  void TearDown() override {
    testing::disconnectStatus();
    if (sim_) sim_->Stop();
  }
  void ctl(const std::vector<std::string>& args) {
    std::string out;
    ASSERT_EQ(sim_->Ctl(args, &out), 0) << out;
  }
  // The keys of one channel's rows.
  static std::vector<std::string> rowsOf(int kind, const std::string& channel) {
    std::vector<std::string> rows;
    for (const std::string& key : keysOf(kind)) {
      if (textValue(kind, "name", key) == channel) rows.push_back(key);
    }
    return rows;
  }

  std::unique_ptr<xbmtest::SimulatedQMgr> sim_;
};

class DemoTest : public ScenarioTest {
 protected:
  void SetUp() override { start("QM1", "demo.yaml"); }
};

class VantorTest : public ScenarioTest {
 protected:
  void SetUp() override { start("QMV1", "vantor.yaml"); }
};

TEST_F(DemoTest, ChannelInstancesOfEveryStateAndType) {
  ASSERT_TRUE(CollectChannelStatus("QM*, APP.*, CLUS.*").ok());
  const StatusAttribute& squash = testing::statusSet(OBJ_CHANNEL).Attributes.at("status_squash");
  const struct {
    const char* channel;
    int64_t type;
    int64_t status;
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
    const std::vector<std::string> rows = rowsOf(OBJ_CHANNEL, w.channel);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "type", rows[0]), w.type);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "status", rows[0]), w.status);
    EXPECT_EQ(ChannelNormalise(squash, *intValue(OBJ_CHANNEL, "status_squash", rows[0])),
              w.published);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", rows[0]), 0) << "first sight";
    EXPECT_TRUE(intValue(OBJ_CHANNEL, "time_since_msg", rows[0]).has_value());
  }
  EXPECT_EQ(rowsOf(OBJ_CHANNEL, "QM2.TO.QM1")[0].substr(0, 25), "QM2.TO.QM1/10.20.0.2/QM2/");
  EXPECT_EQ(rowsOf(OBJ_CHANNEL, "QM4.TO.QM1")[0].substr(0, 36),
            "QM4.TO.QM1/qm4.demo.example(1414)/-/");
  EXPECT_EQ(rowsOf(OBJ_CHANNEL, "APP.SVRCONN"),
            (std::vector<std::string>{"APP.SVRCONN/10.1.0.11/-/00001A2B00000001",
                                      "APP.SVRCONN/10.1.0.11/-/00001A2B00000002",
                                      "APP.SVRCONN/10.1.0.12/-/00002C3D00000001"}));
  EXPECT_EQ(rowsOf(OBJ_CHANNEL, "MONITOR.SVRCONN").size(), 0u) << "no instance, not asked";
  const std::string sender = rowsOf(OBJ_CHANNEL, "QM1.TO.QM2")[0];
  EXPECT_GT(intValue(OBJ_CHANNEL, "nettime_short", sender), 0);
  EXPECT_GT(intValue(OBJ_CHANNEL, "xmitq_time_long", sender), 0);
  EXPECT_GT(intValue(OBJ_CHANNEL, "batchsz_short", sender), 0);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "instance_type", sender), XBOT_CURRENT_CHANNEL);
}

TEST_F(DemoTest, AttributeInquiryFillsTheCacheForLimitsAndInactiveRows) {
  ObjTable channels;
  ASSERT_TRUE(
      inquireObjectAttributes(OBJ_CHANNEL, "APP.*, MONITOR.*, QM1.TO.QM2, NONE.*", channels).ok());
  ASSERT_EQ(channels.size(), 3u);
  EXPECT_EQ(channels.at("APP.SVRCONN").AttrMaxInst, 200);
  EXPECT_EQ(channels.at("APP.SVRCONN").AttrMaxInstC, 20);
  EXPECT_EQ(channels.at("APP.SVRCONN").AttrChlType, XBCHT_SVRCONN);
  EXPECT_EQ(channels.at("APP.SVRCONN").Description, "Application clients");
  EXPECT_EQ(channels.at("MONITOR.SVRCONN").AttrMaxInst, 10);
  EXPECT_EQ(channels.at("QM1.TO.QM2").AttrChlType, XBCHT_SENDER);
  for (const auto& [name, info] : channels) EXPECT_TRUE(info.exists) << name;
  globals().channelObjects = channels;

  currentConnection().showInactiveChannels = true;
  ASSERT_TRUE(CollectChannelStatus("*").ok());
  EXPECT_EQ(rowsOf(OBJ_CHANNEL, "MONITOR.SVRCONN"),
            std::vector<std::string>{"MONITOR.SVRCONN/-/-/-"});
  const std::string idle = "MONITOR.SVRCONN/-/-/-";
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status", idle), XBCHS_INACTIVE);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", idle), XBCHS_INACTIVE);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "type", idle), XBCHT_SVRCONN);
  EXPECT_EQ(textValue(OBJ_CHANNEL, "connname", idle), "-");
  EXPECT_EQ(intValue(OBJ_CHANNEL, "attribute_max_inst", idle), 10);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "cur_inst", idle), 0);
  EXPECT_EQ(rowsOf(OBJ_CHANNEL, "APP.SVRCONN").size(), 3u) << "running: no inactive row";
  for (const std::string& key : rowsOf(OBJ_CHANNEL, "APP.SVRCONN")) {
    SCOPED_TRACE(key);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "cur_inst", key), 3);
    EXPECT_EQ(intValue(OBJ_CHANNEL, "attribute_max_instc", key), 20);
  }
  EXPECT_EQ(intValue(OBJ_CHANNEL, "cur_inst", rowsOf(OBJ_CHANNEL, "QM1.TO.QM2")[0]), 1);
}

TEST_F(DemoTest, FoldedClientJobs) {
  currentConnection().hideSvrConnJobname = true;
  ASSERT_TRUE(CollectChannelStatus("APP.SVRCONN").ok());
  EXPECT_EQ(keysOf(OBJ_CHANNEL),
            (std::vector<std::string>{"APP.SVRCONN/10.1.0.11/-/-", "APP.SVRCONN/10.1.0.12/-/-"}));
}

TEST_F(DemoTest, AChannelStoppedAndRestartedCountsAfresh) {
  auto collect = [&] {
    EXPECT_TRUE(CollectChannelStatus("QM1.TO.QM2").ok());
    const std::vector<std::string> keys = keysOf(OBJ_CHANNEL);
    EXPECT_EQ(keys.size(), 1u);
    return keys.empty() ? std::string() : keys[0];
  };
  const std::string key = collect();
  const StatusAttribute& messages = testing::statusSet(OBJ_CHANNEL).Attributes.at("messages");
  const int64_t before = messages.prevValues.at(key);
  EXPECT_GT(before, 100000) << "six hours of traffic";
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", key), XBCHS_RUNNING);

  ctl({"channel-stop", "QM1.TO.QM2"});
  EXPECT_EQ(collect(), key);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", key), XBCHS_STOPPED);
  const int64_t stopped = messages.prevValues.at(key);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", key), stopped - before);

  ctl({"channel-start", "QM1.TO.QM2"});
  EXPECT_EQ(collect(), key);
  EXPECT_EQ(intValue(OBJ_CHANNEL, "status_squash", key), XBCHS_RUNNING);
  const int64_t restarted = messages.prevValues.at(key);
  EXPECT_LT(restarted, stopped) << "the counter began again";
  EXPECT_EQ(intValue(OBJ_CHANNEL, "messages", key), restarted) << "the raw value, not negative";
}

TEST_F(DemoTest, CountersOfObjectsNotSeenAreForgotten) {
  // Each kind is collected for two objects, then for one of them only.
  const struct {
    int kind;
    const char* counter;
    zarvo::Error (*collect)(const std::string&);
    const char* both;
    const char* one;
  } kinds[] = {
      {OBJ_CHANNEL, "messages", CollectChannelStatus, "QM1.TO.QM2, QM2.TO.QM1", "QM2.TO.QM1"},
      {OBJ_AMQP_CHANNEL, "messages_sent", CollectAMQPChannelStatus, "AMQP.*", "NONE.*"},
      {OBJ_TOPIC, "messages_published", CollectTopicStatus, "price/#", "price/veg"},
  };
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.counter);
    (void)k.collect(k.both);
    const auto& prev = testing::statusSet(k.kind).Attributes.at(k.counter).prevValues;
    const size_t before = prev.size();
    EXPECT_GE(before, 2u);
    (void)k.collect(k.one);
    EXPECT_LT(prev.size(), before);
    for (const auto& [key, raw] : prev) {
      EXPECT_TRUE(testing::statusSet(k.kind).Attributes.at(k.counter).Values.contains(key))
          << key << " was not seen in the last collection";
    }
  }
}

TEST_F(DemoTest, AMQPInstancesWithClientIdsAndLimits) {
  ObjTable channels;
  ASSERT_TRUE(inquireObjectAttributes(OBJ_AMQP_CHANNEL, "AMQP.*", channels).ok());
  ASSERT_EQ(channels.size(), 1u);
  EXPECT_EQ(channels.at("AMQP.APPS").AttrMaxInst, 100);
  EXPECT_EQ(channels.at("AMQP.APPS").AttrChlType, XBCHT_AMQP);
  EXPECT_EQ(channels.at("AMQP.APPS").Description, "AMQP applications");
  globals().amqpChannelObjects = channels;

  ASSERT_TRUE(CollectAMQPChannelStatus("AMQP.*").ok());
  const std::vector<std::string> keys = {"AMQP.APPS/10.2.0.21/orders-web-1",
                                         "AMQP.APPS/10.2.0.22/orders-web-2",
                                         "AMQP.APPS/10.2.0.30/stock-sync"};
  EXPECT_EQ(keysOf(OBJ_AMQP_CHANNEL), keys);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "messages_sent", key), 0);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "status", key), XBCHS_RUNNING);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "cur_inst", key), 3);
    EXPECT_EQ(intValue(OBJ_AMQP_CHANNEL, "attribute_max_instc", key), 10);
  }
  currentConnection().hideAMQPClientId = true;
  ASSERT_TRUE(CollectAMQPChannelStatus("AMQP.*").ok());
  EXPECT_EQ(keysOf(OBJ_AMQP_CHANNEL).size(), 3u) << "each has its own connection";
  EXPECT_EQ(textValue(OBJ_AMQP_CHANNEL, "clientid", "AMQP.APPS/10.2.0.30/-"), "-");
}

TEST_F(DemoTest, TheQueueManagerRow) {
  ASSERT_TRUE(CollectQueueManagerStatus().ok());
  EXPECT_EQ(keysOf(OBJ_QMGR), std::vector<std::string>{"QM1"});
  EXPECT_EQ(textValue(OBJ_QMGR, "name", "QM1"), "QM1");
  EXPECT_EQ(intValue(OBJ_QMGR, "status", "QM1"), XBQMSTA_RUNNING);
  EXPECT_EQ(intValue(OBJ_QMGR, "active_listeners", "QM1"), 1) << "one of two is running";
  EXPECT_GE(intValue(OBJ_QMGR, "connection_count", "QM1"), 1) << "this one at least";
  EXPECT_EQ(intValue(OBJ_QMGR, "command_server_status", "QM1"), XBSVC_STATUS_RUNNING);
  const int64_t current = *intValue(OBJ_QMGR, "log_extent_current", "QM1");
  EXPECT_GE(current, 1200);
  // A log just started has all its extents at the first one or behind it.
  for (const char* older : {"log_extent_restart", "log_extent_media", "log_extent_archive"}) {
    SCOPED_TRACE(older);
    EXPECT_GE(intValue(OBJ_QMGR, older, "QM1"), 1200);
    EXPECT_LE(intValue(OBJ_QMGR, older, "QM1"), current);
  }
  EXPECT_GT(intValue(OBJ_QMGR, "log_size_media", "QM1"), 0);
  EXPECT_GT(intValue(OBJ_QMGR, "log_size_reusable", "QM1"), 0);
  EXPECT_TRUE(intValue(OBJ_QMGR, "uptime", "QM1").has_value());
  EXPECT_EQ(GetQueueManagerAttribute("QM1", XBCACF_HOST_NAME), "qm1.demo.example");
  EXPECT_EQ(globals().queueManagerObject.Description, "Demo queue manager");
  EXPECT_EQ(globals().queueManagerObject.QMgrName, "QM1");
}

TEST_F(DemoTest, TopicsInThreeViews) {
  ASSERT_TRUE(CollectTopicStatus("price/#").ok());
  EXPECT_EQ(
      keysOf(OBJ_TOPIC),
      (std::vector<std::string>{"price/fruit[!pub!]", "price/fruit[!status!]", "price/fruit[!sub!]",
                                "price/veg[!pub!]", "price/veg[!status!]", "price/veg[!sub!]"}));
  EXPECT_EQ(intValue(OBJ_TOPIC, "publisher_count", "price/fruit[!status!]"), 2);
  EXPECT_EQ(intValue(OBJ_TOPIC, "subscriber_count", "price/fruit[!status!]"), 2);
  EXPECT_EQ(intValue(OBJ_TOPIC, "subscriber_count", "price/veg[!status!]"), 1);
  EXPECT_EQ(intValue(OBJ_TOPIC, "messages_published", "price/fruit[!pub!]"), 0);
  EXPECT_EQ(textValue(OBJ_TOPIC, "type", "price/veg[!sub!]"), "sub");
  // A topic without subscribers has no subscriber view.
  ASSERT_TRUE(CollectTopicStatus("orders/events").ok()) << "the later views succeed";
  EXPECT_EQ(keysOf(OBJ_TOPIC),
            (std::vector<std::string>{"orders/events[!pub!]", "orders/events[!status!]"}));
}

TEST_F(DemoTest, ATopicPatternReportsTheFirstFailedViewAndStillAsksTheOthers) {
  ctl({"inject", "XBPUT", "2051", "1"});  // the subscriber view cannot be sent
  const zarvo::Error err = CollectTopicStatus("price/#");
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err.reason(), XBRC_PUT_INHIBITED);
  EXPECT_EQ(keysOf(OBJ_TOPIC), (std::vector<std::string>{
                                   "price/fruit[!pub!]", "price/fruit[!status!]",
                                   "price/veg[!pub!]", "price/veg[!status!]"}));
  // A later pattern that succeeds decides the collection's result.
  ctl({"inject", "XBPUT", "2051", "1"});
  EXPECT_TRUE(CollectTopicStatus("price/veg, price/fruit").ok());
  EXPECT_EQ(keysOf(OBJ_TOPIC).size(), 5u) << "all but the subscriber view of price/veg";
}

TEST_F(DemoTest, SubscriptionsByIdentifier) {
  ASSERT_TRUE(CollectSubStatus("PRICE.*").ok());
  std::map<std::string, std::string> topicOf;
  for (const std::string& key : keysOf(OBJ_SUBSCRIPTION)) {
    SCOPED_TRACE(key);
    EXPECT_EQ(key.size(), 48u) << "24 bytes in hexadecimal";
    EXPECT_EQ(key.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(textValue(OBJ_SUBSCRIPTION, "subid", key), key);
    EXPECT_EQ(intValue(OBJ_SUBSCRIPTION, "messsages_received", key), 0);
    topicOf[*textValue(OBJ_SUBSCRIPTION, "name", key)] = *textValue(OBJ_SUBSCRIPTION, "topic", key);
  }
  EXPECT_EQ(topicOf, (std::map<std::string, std::string>{{"PRICE.FRUIT.SUB1", "price/fruit"},
                                                         {"PRICE.FRUIT.SUB2", "price/fruit"},
                                                         {"PRICE.VEG.SUB", "price/veg"}}));
}

TEST_F(DemoTest, TwoClustersWithTheirRepositoryRoles) {
  ASSERT_TRUE(CollectClusterStatus().ok());
  EXPECT_EQ(keysOf(OBJ_CLUSTER), (std::vector<std::string>{"CLUS.LOGISTICS", "CLUS.SALES"}));
  EXPECT_EQ(intValue(OBJ_CLUSTER, "qmtype", "CLUS.SALES"), XBQMT_REPOSITORY);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "qmtype", "CLUS.LOGISTICS"), XBQMT_NORMAL);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "status", "CLUS.SALES"), XBCHS_RUNNING);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "suspend", "CLUS.SALES"), XBSUS_NO);
}

TEST_F(VantorTest, TheQueueManagerTableHasItsFiveRows) {
  ASSERT_TRUE(CollectQueueManagerStatus().ok());
  std::vector<std::string> rows;
  for (const auto& [key, attr] : testing::statusSet(OBJ_QMGR).Attributes) rows.push_back(key);
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (std::vector<std::string>{"max_active_channels", "max_channels",
                                            "max_tcp_channels", "name", "status"}));
  EXPECT_EQ(keysOf(OBJ_QMGR), std::vector<std::string>{"QMV1"});
  EXPECT_EQ(intValue(OBJ_QMGR, "status", "QMV1"), XBQMSTA_RUNNING);
  EXPECT_EQ(intValue(OBJ_QMGR, "max_channels", "QMV1"), 500);
  EXPECT_GT(intValue(OBJ_QMGR, "max_active_channels", "QMV1"), 0);
  EXPECT_GT(intValue(OBJ_QMGR, "max_tcp_channels", "QMV1"), 0);
  EXPECT_EQ(globals().queueManagerObject.Description, "Vantor demo queue manager");
}

TEST_F(VantorTest, ClientJobsAreTheirStartAndTheSetEndsOnItsSummary) {
  ASSERT_TRUE(CollectChannelStatus("*").ok());
  const std::vector<std::string> clients = rowsOf(OBJ_CHANNEL, "TELLER.SVRCONN");
  ASSERT_EQ(clients.size(), 2u);
  for (const std::string& key : clients) {
    SCOPED_TRACE(key);
    const std::string job = *textValue(OBJ_CHANNEL, "jobname", key);
    ASSERT_EQ(job.size(), 19u);
    EXPECT_EQ(job[4], '-');
    EXPECT_EQ(job[10], ':');
    EXPECT_EQ(job[13], '.');
  }
  EXPECT_EQ(rowsOf(OBJ_CHANNEL, "QMV1.TO.QMV2").size(), 1u);
}

TEST_F(VantorTest, AQueueManagerInNoClusterHasNoRowsAndNoError) {
  ASSERT_TRUE(CollectClusterStatus().ok());
  EXPECT_TRUE(keysOf(OBJ_CLUSTER).empty());
}

TEST_F(VantorTest, BufferPoolsAndPageSetsWithDataSetRecordsIgnored) {
  ASSERT_TRUE(CollectUsageStatus().ok());
  EXPECT_EQ(keysOf(OBJ_BUFFER_POOL), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(keysOf(OBJ_PAGE_SET), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(textValue(OBJ_BUFFER_POOL, "location", "2"), "Switching Above");
  EXPECT_EQ(textValue(OBJ_BUFFER_POOL, "pageclass", "1"), "Fixed4KB");
  EXPECT_EQ(intValue(OBJ_BUFFER_POOL, "buffers_total", "1"), 200000);
  EXPECT_EQ(textValue(OBJ_PAGE_SET, "bufferpool", "3"), "2");
  EXPECT_EQ(intValue(OBJ_PAGE_SET, "pages_total", "2"), 200000);
  EXPECT_EQ(intValue(OBJ_PAGE_SET, "expansion_count", "2"), 3);
  EXPECT_EQ(intValue(OBJ_PAGE_SET, "status", "3"), XBUSAGE_PS_SUSPENDED);
}

}  // namespace
}  // namespace xbmetric
