// Queue names resolved by the command server of a running simulated queue
// manager.
#include <gtest/gtest.h>

#include "xbmetric/objects.h"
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
using testing::sorted;

// Usage, cluster and description must reach the table with UseStatus off, so reading them cannot
// depend on object status.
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
  // A queue outside the patterns gives an empty optional, so a caller can tell "not monitored"
  // from normal usage.
  EXPECT_EQ(GetQueueUsage("OTHER.Q"), std::nullopt) << "not monitored";
}

// APP* also matches APP/EU/ORDERS, which is left out at level 920. The message says "Warning" but
// is logged at the error level.
TEST_F(DiscoveryTest, BelowLevel930NamesWithSlashesAreLeftOut) {
  ConnectTo(scenario(920));
  LogCapture log;
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
  EXPECT_EQ(log.at("error"), std::vector<std::string>{"Warning: Cannot subscribe to queue "
                                                      "containing '/': APP/EU/ORDERS"});
  // The same capture spans both calls, so a count of one shows that the rediscovery met the name
  // again without repeating the message.
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
  EXPECT_EQ(log.at("error").size(), 1u) << "once per connection";
}

TEST_F(DiscoveryTest, NamesAreInquiredPerItem) {
  ConnectTo(scenario());
  // The blanks around the items are deliberate: they must not keep APP.* or OTHER.Q from matching.
  const zarvo::Result<std::vector<std::string>> names =
      inquireObjectsWithFilter(" APP.*, NOSUCH.* ,OTHER.Q");
  // A result can hold names and an error together, so this asks hasValue() where ok() would be
  // false.
  ASSERT_TRUE(names.hasValue()) << "the names found come with the error";
  EXPECT_EQ(sorted(names.value()), (std::vector<std::string>{"APP.ONE", "APP.TWO", "OTHER.Q"}));
  // The double blank belongs to the message, not to the item: the inquiry further down without
  // blanks gives the same text.
  EXPECT_EQ(names.error().text(), "No objects matching  NOSUCH.* of type 1 exist");
  ASSERT_TRUE(discoverQueues("APP.*,NOSUCH.*").ok()) << "names were found";
  // The star is accepted at the end of an item but not in the middle, and the valid first item
  // does not hide the error.
  EXPECT_EQ(inquireObjectsWithFilter("APP.*,A*B").error().text(),
            "Object pattern 'A*B' is not valid");
  EXPECT_EQ(inquireObjectsWithFilter("").value(), std::vector<std::string>{});

  // The earlier discovery left APP queues in the process-wide table; without this the check for an
  // empty table would fail.
  globals().queueObjects.clear();
  EXPECT_EQ(discoverQueues("NOSUCH.*").text(), "No objects matching  NOSUCH.* of type 1 exist");
  EXPECT_TRUE(globals().queueObjects.empty());
}

TEST_F(DiscoveryTest, AnExclusionFetchesEveryNameAndFiltersThem) {
  ConnectTo(scenario());
  ASSERT_TRUE(discoverQueues("APP*,!APP.TWO").ok());
  EXPECT_EQ(queueNames(), (std::vector<std::string>{"APP.ONE", "APP/EU/ORDERS"}));
  // Names that pass the filter still get their attributes read.
  EXPECT_EQ(globals().queueObjects.at("APP.ONE").AttrMaxDepth, 300);
  globals().queueObjects.clear();
  // With exclusions alone, every name that none of them matches is kept, OTHER.Q included.
  ASSERT_TRUE(discoverQueues("!SYSTEM.*, !MON.*, !AXB.*").ok());
  EXPECT_EQ(queueNames(),
            (std::vector<std::string>{"APP.ONE", "APP.TWO", "APP/EU/ORDERS", "OTHER.Q"}));
}

TEST_F(DiscoveryTest, ALargeNamesReplyGrowsTheBuffer) {
  std::string many;
  // With BULK.FIRST this makes 1501 names, enough to outgrow the reply buffer twice; the inquiry
  // must still end without an error and with no name lost.
  for (int i = 0; i < 1500; i++) many += "  - {name: BULK.Q." + std::to_string(i) + "}\n";
  ConnectTo(scenario(940, 500, "  - {name: BULK.FIRST}\n" + many));
  const zarvo::Result<std::vector<std::string>> names = inquireObjectsWithFilter("BULK.*");
  ASSERT_TRUE(names.ok()) << names.error().text();
  EXPECT_EQ(names.value().size(), 1501u);
  EXPECT_EQ(Conn().si.statusReplyBuf.size(), 131072u) << "32768, 65536, then 131072";
}

}  // namespace
}  // namespace xbmetric
