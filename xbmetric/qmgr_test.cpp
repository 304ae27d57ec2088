#include "xbmetric/qmgr.h"

#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/testing/replies.h"
#include "xbmetric/testing/statusvalues.h"

namespace xbmetric {
namespace {

using Clock = std::chrono::system_clock;
using testing::intValue;
using testing::ReplyBuilder;
using testing::textValue;

// A fixed "now", passed to the parser so that uptime comes out exact.
const Clock::time_point kNow = Clock::from_time_t(1714558522);

// Row names in sorted order, so that they can be compared with a literal list.
std::vector<std::string> tableKeys() {
  std::vector<std::string> keys;
  for (const auto& [key, attr] : testing::statusSet(OBJ_QMGR).Attributes) keys.push_back(key);
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(QueueManagerTableTest, ThePlatformChoosesTheRows) {
  initConnection("");
  currentConnection().si.platform = XBPL_VANTOR;
  QueueManagerInitAttributes();
  EXPECT_EQ(tableKeys(), (std::vector<std::string>{"max_active_channels", "max_channels",
                                                   "max_tcp_channels", "name", "status"}));

  // A new connection is needed here: the table is built once per connection, so changing the
  // platform alone would keep the Vantor rows.
  initConnection("");
  currentConnection().si.platform = XBPL_UNIX;
  QueueManagerInitAttributes();
  const std::vector<std::string> dist = tableKeys();
  // The table's 18 rows less the 3 that are for Vantor only. With the size fixed, finding the 15
  // names below proves there are no others.
  EXPECT_EQ(dist.size(), 15u);
  for (const char* row :
       {"uptime", "connection_count", "channel_initiator_status", "command_server_status",
        "active_listeners", "log_extent_current", "log_extent_media", "log_extent_archive",
        "log_extent_restart", "log_size_media", "log_size_archive", "log_size_restart",
        "log_size_reusable", "status", "name"}) {
    SCOPED_TRACE(row);
    EXPECT_TRUE(std::find(dist.begin(), dist.end(), row) != dist.end());
  }
  const StatusSet& set = testing::statusSet(OBJ_QMGR);
  EXPECT_TRUE(set.Attributes.at("name").Pseudo);
  EXPECT_EQ(set.Attributes.at("log_size_archive").pcfAttr, XBIACF_ARCHIVE_LOG_SIZE);
  // Uptime has no PCF attribute but is still a real value, unlike the pseudo row "name"; the two
  // properties are independent.
  EXPECT_EQ(set.Attributes.at("uptime").pcfAttr, kNoPCFAttr);
  EXPECT_FALSE(set.Attributes.at("uptime").Pseudo);
}

// Gives each test an unopened default connection with the distributed table and no remembered
// queue manager.
class QueueManagerStatusTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initConnection("");
    currentConnection().si.platform = XBPL_UNIX;
    // This object belongs to the globals and not to the connection, so a host name from an earlier
    // test is cleared by hand.
    globals().queueManagerObject = ObjInfo{};
    QueueManagerInitAttributes();
  }
  // An empty optional means the attribute holds no value for QM1, which differs from a stored 0.
  static std::optional<int64_t> num(const std::string& attr) {
    return intValue(OBJ_QMGR, attr, "QM1");
  }
};

TEST_F(QueueManagerStatusTest, AStatusReplyFillsTheRow) {
  const auto [date, time] = testing::localStamp(kNow - std::chrono::hours(26));
  ReplyBuilder r(XBCMD_INQUIRE_Q_MGR_STATUS);
  r.str(XBCA_Q_MGR_NAME, "QM1", 48)
      .integer(XBIACF_Q_MGR_STATUS, XBQMSTA_RUNNING)
      .integer(XBIACF_CONNECTION_COUNT, 23)
      .integer(XBIACF_CHINIT_STATUS, 2)
      .integer(XBIACF_CMD_SERVER_STATUS, 2)
      .str(XBCACF_Q_MGR_START_DATE, date, 12)
      .str(XBCACF_Q_MGR_START_TIME, time, 8)
      .str(XBCACF_HOST_NAME, "qm1.example", 256)
      .str(XBCACF_CURRENT_LOG_EXTENT_NAME, "S0001234.LOG", 24)
      .str(XBCACF_RESTART_LOG_EXTENT_NAME, "S0001231.LOG", 24)
      .str(XBCACF_MEDIA_LOG_EXTENT_NAME, "S0001224.LOG", 24)
      .str(XBCACF_ARCHIVE_LOG_EXTENT_NAME, "", 24)
      .integer(XBIACF_ARCHIVE_LOG_SIZE, 2)
      .integer(XBIACF_MEDIA_LOG_SIZE, 640)
      .integer(XBIACF_RESTART_LOG_SIZE, 192)
      .integer(XBIACF_REUSABLE_LOG_SIZE, 256);
  EXPECT_EQ(parseQMgrData(OBJ_QMGR, &r.header(), r.parameters(), kNow), "QM1");
  EXPECT_EQ(textValue(OBJ_QMGR, "name", "QM1"), "QM1");
  const struct {
    const char* attr;
    int64_t want;
  } want[] = {
      {"status", XBQMSTA_RUNNING},  {"connection_count", 23},   {"channel_initiator_status", 2},
      {"command_server_status", 2}, {"uptime", 26L * 3600},     {"log_extent_current", 1234},
      {"log_extent_restart", 1231}, {"log_extent_media", 1224}, {"log_extent_archive", 0},
      {"log_size_archive", 2},      {"log_size_media", 640},    {"log_size_restart", 192},
      {"log_size_reusable", 256},
  };
  for (const auto& w : want) {
    SCOPED_TRACE(w.attr);
    EXPECT_EQ(num(w.attr), w.want);
  }
  EXPECT_EQ(GetQueueManagerAttribute("ignored", XBCACF_HOST_NAME), "qm1.example");
  EXPECT_EQ(GetQueueManagerAttribute("QM1", XBCA_Q_MGR_DESC), "-");
}

TEST_F(QueueManagerStatusTest, MissingStartAndHostGiveZeroAndADash) {
  // A leftover value, to show that a reply without a host name replaces it instead of keeping it.
  globals().queueManagerObject.HostName = "old.example";
  ReplyBuilder r(XBCMD_INQUIRE_Q_MGR_STATUS);
  r.str(XBCA_Q_MGR_NAME, "QM1", 48).integer(XBIACF_Q_MGR_STATUS, XBQMSTA_RUNNING);
  EXPECT_EQ(parseQMgrData(OBJ_QMGR, &r.header(), r.parameters(), kNow), "QM1");
  EXPECT_EQ(num("uptime"), 0);
  // Uptime is stored by every accepted reply, but an extent only when its parameter is present.
  EXPECT_EQ(num("log_extent_current"), std::nullopt);
  EXPECT_EQ(GetQueueManagerAttribute("QM1", XBCACF_HOST_NAME), "-");
}

TEST_F(QueueManagerStatusTest, TheHostNameIsDashBeforeAnyReply) {
  EXPECT_EQ(GetQueueManagerAttribute("QM1", XBCACF_HOST_NAME), "-");
  // Blanks count as no name, because the text is trimmed before it is tested.
  globals().queueManagerObject.HostName = "   ";
  EXPECT_EQ(GetQueueManagerAttribute("QM1", XBCACF_HOST_NAME), "-");
}

TEST_F(QueueManagerStatusTest, AFailedReplyStoresNothing) {
  ReplyBuilder r(XBCMD_INQUIRE_Q_MGR_STATUS);
  // The reply still carries a usable name, so it is the failure alone that keeps the row from
  // being created.
  r.str(XBCA_Q_MGR_NAME, "QM1", 48).failed(XBRCCF_CFH_COMMAND_ERROR);
  EXPECT_EQ(parseQMgrData(OBJ_QMGR, &r.header(), r.parameters(), kNow), "");
  EXPECT_TRUE(testing::keysOf(OBJ_QMGR).empty());
}

TEST_F(QueueManagerStatusTest, EveryListenerRecordCounts) {
  ReplyBuilder listener(XBCMD_INQUIRE_LISTENER_STATUS);
  listener.str(XBCACH_LISTENER_NAME, "LISTENER.TCP", 48).integer(XBIACH_LISTENER_STATUS, 2);
  EXPECT_TRUE(parseQMgrListeners(&listener.header(), listener.parameters()));
  ReplyBuilder bare(XBCMD_INQUIRE_LISTENER_STATUS);
  // A record with neither name nor status still counts as a listener.
  bare.integer(XBIACH_PORT, 1414);
  EXPECT_TRUE(parseQMgrListeners(&bare.header(), bare.parameters())) << "values are not read";
  const ReplyBuilder empty(XBCMD_INQUIRE_LISTENER_STATUS);
  EXPECT_FALSE(parseQMgrListeners(&empty.header(), empty.parameters()));
  // The same reply that was accepted above, now marked as failed, so nothing but the completion
  // code can explain the refusal.
  listener.failed(XBRCCF_NONE_FOUND);
  EXPECT_FALSE(parseQMgrListeners(&listener.header(), listener.parameters()));
}

TEST_F(QueueManagerStatusTest, AnUnopenedQueueManagerFailsTheInquiryFirst) {
  // The fixture never opens the queue manager object, so the first step fails. The verb in the
  // error shows that it came from the inquiry, and the empty set that nothing was stored.
  const zarvo::Error err = CollectQueueManagerStatus();
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err.xbReturn()->verb, "XBINQ");
  EXPECT_TRUE(testing::keysOf(OBJ_QMGR).empty());
}

TEST(LogExtentTest, OnlyExtentFileNamesHaveANumber) {
  // The wrong prefix, the wrong suffix, no digits, letters in place of digits and an empty name
  // all give 0. The mixed-case suffix in the last row must still be accepted.
  const struct {
    const char* name;
    int64_t want;
  } cases[] = {
      {"S0000123.LOG", 123},
      {"s0000042.log", 42},
      {"L0000042.LOG", 0},
      {"S0000042.DAT", 0},
      {"S.LOG", 0},
      {"SABC.LOG", 0},
      {"", 0},
      {"S9999999.LoG", 9999999},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(logExtent(c.name), c.want);
  }
}

TEST(QueueManagerNormaliseTest, LogSizesAreBytes) {
  // Covers each log size, then attributes outside the range. The last two rows sit one below and
  // one above it, so a shifted bound would scale a neighbour. Negative input gives 0 both with and
  // without scaling.
  const struct {
    int32_t pcfAttr;
    int64_t raw;
    double want;
  } cases[] = {
      {XBIACF_ARCHIVE_LOG_SIZE, 2, 2097152},
      {XBIACF_MEDIA_LOG_SIZE, 2, 2097152},
      {XBIACF_RESTART_LOG_SIZE, 3, 3145728},
      {XBIACF_REUSABLE_LOG_SIZE, 1, 1048576},
      {XBIACF_REUSABLE_LOG_SIZE, -1, 0},
      {XBIACF_CONNECTION_COUNT, 2, 2},
      {kNoPCFAttr, 7, 7},
      {XBIACF_Q_MGR_STATUS, -2, 0},
      {XBIACF_ARCHIVE_LOG_SIZE - 1, 2, 2},
      {XBIACF_REUSABLE_LOG_SIZE + 1, 2, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pcfAttr);
    // Comparing doubles for equality is exact here, since all the values are small whole numbers.
    EXPECT_EQ(QueueManagerNormalise(newStatusAttribute("x", "", c.pcfAttr), c.raw), c.want);
  }
}

}  // namespace
}  // namespace xbmetric
