/*
 * Checks the queue reply decoders, the column table and the cache lookups without a queue manager.
 * Replies are encoded in memory and handed to the decoders, which write into the status set of the
 * connection with the empty key and use the global queueObjects. The tests then read the stored
 * values back by column and queue name. Connection settings must be in place before
 * QueueInitAttributes, because the table is built from them once per connection.
 */
#include "xbmetric/queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ctime>

#include "xbmetric/globals.h"
#include "xbmetric/xbif.h"

namespace xbmetric {
namespace {

using zarvo::PCFParameter;

// A reply as the command server sends it: a header and the parameters, both
// built by the binding's encoder. Names are blank-padded as replies carry
// them.
struct Reply {
  zarvo::XBCFH header;
  std::vector<uint8_t> bytes;
};
// Encodes the parameters back to back behind a response header. The default completion code makes
// a good reply; XBCC_FAILED makes one whose parameters must be ignored.
Reply reply(std::initializer_list<PCFParameter> params, int32_t compCode = XBCC_OK) {
  Reply r{zarvo::NewXBCFH(), {}};
  r.header.Type = XBCFT_RESPONSE;
  r.header.CompCode = compCode;
  for (const PCFParameter& p : params) {
    const std::vector<uint8_t> b = p.Bytes();
    r.bytes.insert(r.bytes.end(), b.begin(), b.end());
    // The count has to match the bytes: statusObjectRecords takes a count of 0 as a reply without
    // data, whatever bytes follow.
    r.header.ParameterCount++;
  }
  return r;
}

// Fills a name up to 48 characters, so "APP.ONE" gets 41 trailing blanks. A longer name would be
// cut.
std::string padded(std::string name) {
  name.resize(48, ' ');
  return name;
}

// The local date and time texts of a moment, as status replies give them.
std::pair<std::string, std::string> localTexts(std::chrono::system_clock::time_point t) {
  // Local time is used because parseLocal reads the texts in the local zone. The time is written
  // with dots, as in 09.05.30, one of the two separators parseLocal accepts.
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  std::strftime(time, sizeof time, "%H.%M.%S", &tm);
  return {date, time};
}

// Starts each test with one cached queue, APP.ONE, whose depth of 20000 and usage of 1 are easy to
// recognise when they turn up in a status column.
class QueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initConnection("");
    globals().queueObjects.clear();
    ObjInfo known;
    known.exists = true;
    known.AttrMaxDepth = 20000;
    known.AttrUsage = 1;
    globals().queueObjects["APP.ONE"] = known;
  }
  StatusSet& set() { return *GetObjectStatus("", OBJ_QUEUE); }
  // Looks up with find, so a missing column and a missing queue both give nullopt and neither is
  // created by the lookup.
  std::optional<StatusValue> value(const std::string& attr, const std::string& key) {
    const auto& a = set().Attributes;
    const auto it = a.find(attr);
    if (it == a.end()) return std::nullopt;
    const auto v = it->second.Values.find(key);
    if (v == it->second.Values.end()) return std::nullopt;
    return v->second;
  }
  // Also fails the test when the column holds a text, whose ValueInt64 would read as 0.
  std::optional<int64_t> number(const std::string& attr, const std::string& key) {
    const auto v = value(attr, key);
    if (!v) return std::nullopt;
    EXPECT_TRUE(v->IsInt64) << attr;
    return v->ValueInt64;
  }
};

// Builds the table under each combination of settings and checks which columns are included. The
// depth column is left out only when publications are on and depth is not taken from status; the
// reset counters need both Vantor and useResetQStats.
TEST_F(QueueTest, TheTableFollowsThePublicationsAndThePlatform) {
  const struct {
    const char* name;
    bool usePublications, depthFromStatus;
    int32_t platform;
    bool resetStats;
    bool hasDepth, hasResetCounts;
    const char* uncommitted;
  } cases[] = {
      {"publications carry depth", true, false, XBPL_UNIX, false, false, false,
       "Uncommitted Messages (Count)"},
      {"depth from status by selector", true, true, XBPL_UNIX, false, true, false,
       "Uncommitted Messages (Count)"},
      {"no publications", false, false, XBPL_UNIX, true, true, false,
       "Uncommitted Messages (Count)"},
      {"Vantor with reset statistics", false, false, XBPL_VANTOR, true, true, true,
       "Uncommitted Messages (Yes/No)"},
      {"Vantor without", false, false, XBPL_VANTOR, false, true, false,
       "Uncommitted Messages (Yes/No)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // statusInitAttributes builds a table once per connection, so each case needs a fresh
    // connection and must change its settings before the table is built.
    initConnection("");
    connectionInfo& ci = currentConnection();
    ci.usePublications = c.usePublications;
    ci.useDepthFromStatus = c.depthFromStatus;
    ci.si.platform = c.platform;
    ci.useResetQStats = c.resetStats;
    QueueInitAttributes();
    const auto& a = set().Attributes;
    EXPECT_EQ(a.count("depth"), c.hasDepth ? 1u : 0u);
    for (const char* k : {"xbput_xbput1_count", "xbget_count", "hi_depth"}) {
      EXPECT_EQ(a.count(k), c.hasResetCounts ? 1u : 0u) << k;
    }
    EXPECT_EQ(a.at("uncommitted_messages").Description, c.uncommitted);
    // There are 13 columns in each case. Vantor with reset statistics adds the depth and three
    // counters, 13 + 1 + 3 = 17; publications that carry the depth leave 13.
    EXPECT_EQ(a.size(), 13u + (c.hasDepth ? 1 : 0) + (c.hasResetCounts ? 3 : 0));
    EXPECT_TRUE(a.at("name").Pseudo);
    EXPECT_EQ(a.at("qtime_long").pcfAttr, XBIACF_Q_TIME_INDICATOR);
    // Both queue time columns read the same list parameter: index 1 takes the second integer, so
    // {150, 200} gives a long time of 200.
    EXPECT_EQ(a.at("qtime_long").index, 1);
    // No reply parameter fills this column; its value is copied from the queue cache.
    EXPECT_EQ(a.at("attribute_max_depth").pcfAttr, -1);
    EXPECT_FALSE(a.at("attribute_max_depth").Pseudo);
    for (const auto& [key, attr] : a) EXPECT_EQ(attr.MetricName, key);
  }
}

TEST_F(QueueTest, AStatusReplyBecomesValuesUnderTheQueueName) {
  // Must come before the table is built, or there would be no depth column to fill.
  currentConnection().usePublications = false;
  QueueInitAttributes();
  // The put lies 100 seconds back. In the reply its date gets two extra blanks, which have to be
  // trimmed because statusTimeDiff accepts exactly 10 characters and gives 0 otherwise.
  const auto [putDate, putTime] =
      localTexts(std::chrono::system_clock::now() - std::chrono::seconds(100));
  const Reply r = reply({
      pcfString(XBCA_Q_NAME, padded("APP.ONE")),
      pcfInt(XBIA_CURRENT_Q_DEPTH, 3),
      pcfInt(XBIA_OPEN_INPUT_COUNT, 1),
      pcfInt(XBIA_OPEN_OUTPUT_COUNT, 2),
      pcfInt(XBIACF_UNCOMMITTED_MSGS, 4),
      pcfInt(XBIACF_OLDEST_MSG_AGE, 42),
      pcfIntList(XBIACF_Q_TIME_INDICATOR, {150, 200}),
      pcfString(XBCACF_LAST_PUT_DATE, putDate + "  "),
      pcfString(XBCACF_LAST_PUT_TIME, putTime),
      pcfString(XBCACF_LAST_GET_DATE, ""),
      pcfString(XBCACF_LAST_GET_TIME, ""),
      pcfInt(XBIACF_CUR_Q_FILE_SIZE, 1),
      pcfInt(XBIACF_CUR_MAX_FILE_SIZE, 2088960),
  });
  // The returned key is the name without its padding, and the values are stored under that same
  // key.
  EXPECT_EQ(parseQData(OBJ_QUEUE, &r.header, r.bytes), "APP.ONE");
  ASSERT_TRUE(value("name", "APP.ONE"));
  EXPECT_FALSE(value("name", "APP.ONE")->IsInt64);
  EXPECT_EQ(value("name", "APP.ONE")->ValueString, "APP.ONE");
  const struct {
    const char* attr;
    int64_t want;
  } wants[] = {{"depth", 3},
               {"input_handles", 1},
               {"output_handles", 2},
               {"uncommitted_messages", 4},
               {"oldest_message_age", 42},
               {"qtime_short", 150},
               {"qtime_long", 200},
               {"qfile_current_size", 1},
               {"qfile_max_size", 2088960},
               {"time_since_get", 0},
               {"attribute_max_depth", 20000},
               {"attribute_usage", 1}};
  // The blank get date and time give time_since_get 0, and the two attribute columns come from the
  // cached APP.ONE, not from the reply.
  for (const auto& w : wants) EXPECT_EQ(number(w.attr, "APP.ONE"), w.want) << w.attr;
  const auto sincePut = number("time_since_put", "APP.ONE");
  ASSERT_TRUE(sincePut);
  // The text drops the fraction of a second, so the difference cannot fall below 100: a put at
  // 20.7 s is written as 20 and read at 120.7 s, giving 100. The upper bound leaves room for a
  // slow run.
  EXPECT_GE(*sincePut, 100);
  EXPECT_LT(*sincePut, 400);
}

// A queue may answer a status command before it is in the cache. Its status is stored all the
// same, but the attribute columns get no row, rather than a made-up limit.
TEST_F(QueueTest, AQueueOutsideTheCacheHasNoCachedAttributes) {
  QueueInitAttributes();
  const Reply r =
      reply({pcfString(XBCA_Q_NAME, padded("APP.NEW")), pcfInt(XBIA_OPEN_INPUT_COUNT, 0)});
  EXPECT_EQ(parseQData(OBJ_QUEUE, &r.header, r.bytes), "APP.NEW");
  EXPECT_EQ(number("input_handles", "APP.NEW"), 0);
  EXPECT_EQ(number("time_since_put", "APP.NEW"), 0) << "no last put date";
  EXPECT_FALSE(value("attribute_max_depth", "APP.NEW"));
  EXPECT_FALSE(value("attribute_usage", "APP.NEW"));
}

TEST_F(QueueTest, RepliesWithoutDataStoreNothing) {
  QueueInitAttributes();
  // Three kinds of reply must store nothing: one without parameters, one without a header, and a
  // failed one that still carries a name and a count.
  Reply empty = reply({});
  EXPECT_EQ(parseQData(OBJ_QUEUE, &empty.header, empty.bytes), "");
  EXPECT_EQ(parseQData(OBJ_QUEUE, nullptr, {}), "");
  const Reply failed = reply(
      {pcfString(XBCA_Q_NAME, padded("APP.ONE")), pcfInt(XBIA_OPEN_INPUT_COUNT, 9)}, XBCC_FAILED);
  EXPECT_EQ(parseQData(OBJ_QUEUE, &failed.header, failed.bytes), "");
  // The same failed reply goes through the statistics decoder, which has to reject it as well.
  EXPECT_EQ(parseResetQStatsData(&failed.header, failed.bytes), "");
  for (const auto& [key, attr] : set().Attributes) EXPECT_TRUE(attr.Values.empty()) << key;
}

TEST_F(QueueTest, ResetStatisticsFillOnlyTheirColumns) {
  connectionInfo& ci = currentConnection();
  // These settings bring in the three counter columns; without them the decoder would have nowhere
  // to store the counts.
  ci.si.platform = XBPL_VANTOR;
  ci.useResetQStats = true;
  ci.usePublications = false;
  QueueInitAttributes();
  const Reply r = reply({pcfString(XBCA_Q_NAME, padded("APP.ONE")), pcfInt(XBIA_HIGH_Q_DEPTH, 17),
                         pcfInt(XBIA_MSG_ENQ_COUNT, 120), pcfInt(XBIA_MSG_DEQ_COUNT, 118),
                         pcfInt(XBIA_TIME_SINCE_RESET, 60)});
  EXPECT_EQ(parseResetQStatsData(&r.header, r.bytes), "APP.ONE");
  EXPECT_EQ(value("name", "APP.ONE")->ValueString, "APP.ONE");
  EXPECT_EQ(number("hi_depth", "APP.ONE"), 17);
  EXPECT_EQ(number("xbput_xbput1_count", "APP.ONE"), 120);
  EXPECT_EQ(number("xbget_count", "APP.ONE"), 118);
  // The name column is shared with the status decoder, but the status columns stay empty until a
  // status reply arrives.
  EXPECT_FALSE(value("time_since_put", "APP.ONE"));
  EXPECT_FALSE(value("attribute_max_depth", "APP.ONE")) << "only the status reply copies the cache";
}

// The cases run in order on one cache entry: the second expects the values the first stored, which
// shows that zeros and blanks do not overwrite them.
TEST_F(QueueTest, AttributeRepliesRefreshTheCacheOfKnownQueues) {
  ObjInfo two;
  two.exists = true;
  two.AttrMaxDepth = kDefaultMaxDepth;
  globals().queueObjects["APP.TWO"] = two;
  const struct {
    const char* name;
    Reply r;
    int64_t maxDepth, usage;
    const char* description;
    const char* cluster;
  } cases[] = {
      {"all four",
       reply({pcfString(XBCA_Q_NAME, padded("APP.TWO")), pcfInt(XBIA_MAX_Q_DEPTH, 300),
              pcfInt(XBIA_USAGE, 1), pcfString(XBCA_Q_DESC, "Caf\xE9 orders"),
              pcfString(XBCA_CLUSTER_NAME, "CLUS.SALES")}),
       300, 1, "Caf. orders", "CLUS.SALES"},
      {"zeros and blanks change nothing",
       reply({pcfString(XBCA_Q_NAME, "APP.TWO"), pcfInt(XBIA_MAX_Q_DEPTH, 0), pcfInt(XBIA_USAGE, 0),
              pcfString(XBCA_Q_DESC, "   "), pcfString(XBCA_CLUSTER_NAME, "")}),
       300, 1, "Caf. orders", "CLUS.SALES"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    parseQAttrData(&c.r.header, c.r.bytes);
    const ObjInfo& info = globals().queueObjects.at("APP.TWO");
    EXPECT_EQ(info.AttrMaxDepth, c.maxDepth);
    EXPECT_EQ(info.AttrUsage, c.usage);
    EXPECT_EQ(info.Description, c.description);
    EXPECT_EQ(info.Cluster, c.cluster);
  }
  // A depth of 0 must not replace the 20000 the fixture cached.
  const Reply fresh = reply({pcfString(XBCA_Q_NAME, "APP.ONE"), pcfInt(XBIA_MAX_Q_DEPTH, 0)});
  parseQAttrData(&fresh.header, fresh.bytes);
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").AttrMaxDepth, 20000);
  // The depth of 9 is dropped, since the queue has no entry to refresh.
  const Reply unknown = reply({pcfString(XBCA_Q_NAME, "APP.UNKNOWN"), pcfInt(XBIA_MAX_Q_DEPTH, 9)});
  parseQAttrData(&unknown.header, unknown.bytes);
  EXPECT_EQ(globals().queueObjects.count("APP.UNKNOWN"), 0u) << "the inquiry never adds queues";
}

TEST_F(QueueTest, TheClusterLabelComesFromTheCache) {
  // The subscript creates the entry, so the cluster is its only field set here. Its blanks are to
  // be trimmed from the label.
  globals().queueObjects["CLUS.ORDERS"].Cluster = " CLUS.SALES ";
  globals().queueObjects["BLANK"].Cluster = "   ";
  EXPECT_EQ(GetQueueAttribute("CLUS.ORDERS", XBCA_CLUSTER_NAME), "CLUS.SALES");
  EXPECT_EQ(GetQueueAttribute("BLANK", XBCA_CLUSTER_NAME), "-");
  // APP.ONE is cached with an empty cluster, which gives the same "-" as a queue that is not
  // cached.
  EXPECT_EQ(GetQueueAttribute("APP.ONE", XBCA_CLUSTER_NAME), "-");
  EXPECT_EQ(GetQueueAttribute("NOT.KNOWN", XBCA_CLUSTER_NAME), "-");
  // The queue has a cluster, but another attribute is asked for, so the cluster must not be
  // returned.
  EXPECT_EQ(GetQueueAttribute("CLUS.ORDERS", XBCA_Q_DESC), "-");
}

// The same rule as statusNormalise: a negative value becomes 0 and others pass unchanged, so -1
// gives 0.0 and 12 gives 12.0.
TEST(QueueNormaliseTest, IsTheDefault) {
  const StatusAttribute a = newStatusAttribute("depth", "Queue depth", XBIA_CURRENT_Q_DEPTH);
  EXPECT_EQ(QueueNormalise(a, -1), 0.0);
  EXPECT_EQ(QueueNormalise(a, 12), 12.0);
}

}  // namespace
}  // namespace xbmetric
