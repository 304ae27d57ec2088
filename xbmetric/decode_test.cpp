// Every status kind's decoder writes into the target it is given, and into
// nothing else: decoded into sets of the test's own, with no connection,
// and interleaved between two targets, the replies give each target what
// they give it alone, and the current connection's sets stay as they were.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"
#include "xbmetric/cluster.h"
#include "xbmetric/globals.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"
#include "xbmetric/sub.h"
#include "xbmetric/testing/owntarget.h"
#include "xbmetric/testing/replies.h"
#include "xbmetric/topic.h"
#include "xbmetric/usage.h"

namespace xbmetric {
namespace {

using testing::OwnTarget;
using testing::ReplyBuilder;

const auto kNow = std::chrono::system_clock::from_time_t(1714558522);

// One line per value, previous raw value and object seen.
void addLines(const StatusSet& set, const ValueMap<bool>* seen, std::vector<std::string>& out) {
  for (const auto& [name, attr] : set.Attributes) {
    for (const auto& [key, v] : attr.Values) {
      out.push_back(std::string(name).append(" ").append(key).append(" = ").append(
          v.IsInt64 ? std::to_string(v.ValueInt64) : v.ValueString));
    }
    for (const auto& [key, raw] : attr.prevValues) {
      out.push_back(
          std::string(name).append(" ").append(key).append(" was ").append(std::to_string(raw)));
    }
  }
  if (seen != nullptr) {
    for (const auto& [key, s] : *seen) out.push_back("seen " + key);
  }
}

std::vector<std::string> contents(const OwnTarget& t) {
  std::vector<std::string> out;
  addLines(t.set, &t.seen, out);
  addLines(t.secondSet, &t.secondSeen, out);
  for (const auto& [name, info] : t.objects) {
    out.push_back("cache " + name + " " + std::to_string(info.AttrCurInst));
  }
  out.push_back("host " + t.qmgr.HostName);
  std::sort(out.begin(), out.end());
  return out;
}

// What a collection's beginning does to a target: this collection's values,
// the objects seen and the topic sums go (the previous raw values stay),
// and its topic view is a new command.
void beginCollection(OwnTarget& t) {
  for (StatusSet* set : {&t.set, &t.secondSet}) {
    for (auto& [name, attr] : set->Attributes) attr.Values.clear();
  }
  t.seen.clear();
  t.secondSeen.clear();
  t.sums.byKey.clear();
  t.sums.command++;
}

// What the current connection's sets and objects seen hold.
std::vector<std::string> connectionSets() {
  std::vector<std::string> out;
  for (int kind = 0; kind < OBJ_KIND_COUNT; kind++) {
    if (const StatusSet* s = GetObjectStatus("", kind)) {
      addLines(*s, &currentConnection().objectStatus[kind].objectSeen, out);
    }
  }
  std::sort(out.begin(), out.end());
  return out;
}

struct KindCase {
  const char* name;
  std::span<const StatusAttributeSpec> (*table)();
  std::span<const StatusAttributeSpec> (*secondTable)();
  // Decodes one reply into `t`; the key stored.
  std::function<std::string(OwnTarget& t, const ReplyBuilder& r)> decode;
  // The replies of one collection about one object, with a counter.
  std::vector<ReplyBuilder> (*collection)(int64_t count);
  std::string key;
  const char* counter;  // its value after collections of 10 and 15: 5, or 15 unless a delta
};

// Two instances of one server connection, folded into one row.
std::vector<ReplyBuilder> channelReplies(int64_t count) {
  std::vector<ReplyBuilder> replies;
  for (const char* job : {"00001234000000AB", "00001234000000AC"}) {
    ReplyBuilder& r = replies.emplace_back(XBCMD_INQUIRE_CHANNEL_STATUS);
    r.str(XBCACH_CHANNEL_NAME, "APP.SVRCONN", 20)
        .integer(XBIACH_CHANNEL_TYPE, XBCHT_SVRCONN)
        .str(XBCACH_CONNECTION_NAME, "10.1.0.1", 264)
        .str(XBCACH_MCA_JOB_NAME, job, 28)
        .integer(XBIACH_MSGS, job[15] == 'B' ? count : 1)
        .integer(XBIACH_CHANNEL_STATUS, XBCHS_RUNNING);
  }
  return replies;
}

// Two clients of one connection, folded into one row.
std::vector<ReplyBuilder> amqpReplies(int64_t count) {
  std::vector<ReplyBuilder> replies;
  for (const char* client : {"client-a", "client-b"}) {
    ReplyBuilder& r = replies.emplace_back(XBCMD_INQUIRE_CHANNEL_STATUS);
    r.str(XBCACH_CHANNEL_NAME, "AMQP.APP", 20)
        .str(XBCACH_CONNECTION_NAME, "10.0.0.1", 264)
        .str(XBCACH_CLIENT_ID, client, 48)
        .integer(XBIACH_MSGS_SENT, client[7] == 'a' ? count : 1);
  }
  return replies;
}

// Two publishers of one topic string, whose counts add up.
std::vector<ReplyBuilder> topicReplies(int64_t count) {
  std::vector<ReplyBuilder> replies;
  for (int64_t published : {count, int64_t{1}}) {
    replies.emplace_back(XBCMD_INQUIRE_TOPIC_STATUS)
        .str(XBCA_TOPIC_STRING, "price/fruit")
        .integer(XBIACF_PUBLISH_COUNT, published);
  }
  return replies;
}

std::vector<ReplyBuilder> subReplies(int64_t count) {
  std::vector<ReplyBuilder> replies;
  replies.emplace_back(XBCMD_INQUIRE_SUB_STATUS)
      .str(XBCACF_SUB_NAME, "SUB.A", 48)
      .bytes(XBBACF_SUB_ID, "\x0a")
      .integer(XBIACF_MESSAGE_COUNT, count);
  return replies;
}

ReplyBuilder queueReply(int64_t count) {
  ReplyBuilder r(XBCMD_INQUIRE_Q_STATUS);
  r.str(XBCA_Q_NAME, "APP.A", 48).integer(XBIA_OPEN_INPUT_COUNT, count);
  return r;
}

ReplyBuilder qmgrReply(int64_t count) {
  ReplyBuilder r(XBCMD_INQUIRE_Q_MGR_STATUS);
  r.str(XBCA_Q_MGR_NAME, "QMA", 48)
      .integer(XBIACF_CONNECTION_COUNT, count)
      .str(XBCACF_HOST_NAME, "host-" + std::to_string(count));
  return r;
}

ReplyBuilder clusterReply(int64_t count) {
  ReplyBuilder r(XBCMD_INQUIRE_CLUSTER_Q_MGR);
  r.str(XBCA_CLUSTER_NAME, "CLUS.A", 48).integer(XBIACF_SUSPEND, count);
  return r;
}

// A buffer pool's record and a page set's, which go to two sets.
std::vector<ReplyBuilder> usageReplies(int64_t count) {
  std::vector<ReplyBuilder> replies;
  replies.emplace_back(XBCMD_INQUIRE_USAGE, XBCFT_XR_ITEM)
      .integer(XBIACF_USAGE_TYPE, XBIACF_USAGE_BUFFER_POOL)
      .integer(XBIACF_BUFFER_POOL_ID, 2)
      .integer(XBIACF_USAGE_FREE_BUFF, count);
  replies.emplace_back(XBCMD_INQUIRE_USAGE, XBCFT_XR_ITEM)
      .integer(XBIACF_USAGE_TYPE, XBIACF_USAGE_PAGESET)
      .integer(XBIA_PAGESET_ID, 3)
      .integer(XBIACF_USAGE_TOTAL_PAGES, count);
  return replies;
}

// A kind whose collection is one reply.
template <ReplyBuilder (*Reply)(int64_t)>
std::vector<ReplyBuilder> one(int64_t count) {
  return {Reply(count)};
}

std::span<const StatusAttributeSpec> noTable() {
  return {};
}

const KindCase kKinds[] = {
    {"channel", ChannelTable, noTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseChlData(t.target, t.objects, XBOT_CURRENT_CHANNEL, &r.header(), r.parameters(),
                           kNow);
     },
     channelReplies, "APP.SVRCONN/10.1.0.1/-/-", "messages"},
    {"AMQP channel", AMQPChannelTable, noTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseAMQPChlData(t.target, t.objects, XBOT_CURRENT_CHANNEL, &r.header(),
                               r.parameters(), kNow);
     },
     amqpReplies, "AMQP.APP/10.0.0.1/-", "messages_sent"},
    {"topic", TopicTable, noTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseTopicData(t.target, t.sums, XBIACF_TOPIC_PUB, &r.header(), r.parameters(), kNow);
     },
     topicReplies, "price/fruit[!pub!]", "messages_published"},
    {"subscription", SubTable, noTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseSubData(t.target, &r.header(), r.parameters(), kNow);
     },
     subReplies, "0a", "messsages_received"},
    {"queue", QueueTable, noTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseQData(t.target, t.objects, OBJ_QUEUE, &r.header(), r.parameters(), kNow);
     },
     one<queueReply>, "APP.A", "input_handles"},
    {"queue manager", QueueManagerTable, noTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseQMgrData(t.target, t.qmgr, OBJ_QMGR, &r.header(), r.parameters(), kNow);
     },
     one<qmgrReply>, "QMA", "connection_count"},
    {"cluster", ClusterTable, noTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseClusterData(t.target, &r.header(), r.parameters());
     },
     one<clusterReply>, "CLUS.A", "suspend"},
    {"usage", BufferPoolTable, PageSetTable,
     [](OwnTarget& t, const ReplyBuilder& r) {
       return parseUsageData(t.target, t.secondTarget, &r.header(), r.parameters());
     },
     usageReplies, "2", "buffers_free"},
};

// Two connections see the same objects with other figures: decoded into
// targets of their own, reply by reply in turn, each target ends as it
// would alone.
TEST(DecodeTargetTest, EachKindDecodesIntoItsTargetAloneAndReentrantly) {
  connectionInfo facts;  // of two connections that fold instances into rows
  facts.si.platform = XBPL_UNIX;
  facts.hideSvrConnJobname = true;
  facts.hideAMQPClientId = true;
  for (const KindCase& c : kKinds) {
    SCOPED_TRACE(c.name);
    const std::vector<std::string> before = connectionSets();
    const std::vector<std::vector<ReplyBuilder>> first = {c.collection(10), c.collection(100)};
    const std::vector<std::vector<ReplyBuilder>> second = {c.collection(15), c.collection(107)};

    std::vector<std::vector<std::string>> alone;
    for (size_t t = 0; t < 2; t++) {
      OwnTarget own(c.table(), c.secondTable(), facts);
      for (const ReplyBuilder& r : first[t]) EXPECT_FALSE(c.decode(own, r).empty());
      beginCollection(own);
      for (const ReplyBuilder& r : second[t]) EXPECT_FALSE(c.decode(own, r).empty());
      alone.push_back(contents(own));
    }

    OwnTarget x(c.table(), c.secondTable(), facts), y(c.table(), c.secondTable(), facts);
    OwnTarget* targets[] = {&x, &y};
    for (const auto* collection : {&first, &second}) {
      for (size_t i = 0; i < (*collection)[0].size(); i++) {
        for (size_t t = 0; t < 2; t++) (void)c.decode(*targets[t], (*collection)[t][i]);
      }
      if (collection == &first) {
        beginCollection(x);
        beginCollection(y);
      }
    }
    EXPECT_EQ(contents(x), alone[0]);
    EXPECT_EQ(contents(y), alone[1]);
    const StatusAttribute& counter = x.set.Attributes.at(c.counter);
    const auto value = counter.Values.find(c.key);
    ASSERT_NE(value, counter.Values.end());
    EXPECT_EQ(value->second.ValueInt64, counter.delta ? 5 : 15);
    EXPECT_EQ(connectionSets(), before) << "the current connection's sets stay";
  }
}

// The caches a decoder is given are its own too.
TEST(DecodeTargetTest, TheCachesAreTheOnesGiven) {
  OwnTarget channels(ChannelTable());
  channels.objects["APP.SVRCONN"].exists = true;
  for (const ReplyBuilder& r : channelReplies(1)) {
    (void)parseChlData(channels.target, channels.objects, XBOT_CURRENT_CHANNEL, &r.header(),
                       r.parameters(), kNow);
  }
  EXPECT_EQ(channels.objects.at("APP.SVRCONN").AttrCurInst, 2);

  OwnTarget queues(QueueTable());
  queues.objects["APP.A"].AttrMaxDepth = 777;
  const ReplyBuilder q = queueReply(1);
  (void)parseQData(queues.target, queues.objects, OBJ_QUEUE, &q.header(), q.parameters(), kNow);
  EXPECT_EQ(queues.set.Attributes.at("attribute_max_depth").Values.find("APP.A")->second.ValueInt64,
            777);

  OwnTarget qmgr(QueueManagerTable());
  const ReplyBuilder m = qmgrReply(7);
  (void)parseQMgrData(qmgr.target, qmgr.qmgr, OBJ_QMGR, &m.header(), m.parameters(), kNow);
  EXPECT_EQ(qmgr.qmgr.HostName, "host-7");
}

}  // namespace
}  // namespace xbmetric
