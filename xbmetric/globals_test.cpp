/*
 * Checks how connection keys select the connection state, the status sets and the metric model,
 * and what a fresh state holds. The tests work on the one state behind globals() and have no
 * fixture that resets it, so what one test registers is still there for the next in the same
 * process.
 */
#include "xbmetric/globals.h"

#include <gtest/gtest.h>

namespace xbmetric {
namespace {

TEST(GlobalsTest, AnEmptyKeyNamesTheDefaultConnection) {
  initConnection("");
  connectionInfo* ci = findCurrentConnection();
  ASSERT_NE(ci, nullptr);
  EXPECT_EQ(globals().connectionRegistry.at("@defaultConnection").get(), ci);
  initConnection("@defaultConnection");
  EXPECT_NE(findCurrentConnection(), nullptr);
  // An entry under the empty text would give the default connection a second, separate state.
  EXPECT_EQ(globals().connectionRegistry.count(""), 0u);
  EXPECT_EQ(globals().connectionRegistry.count("@defaultConnection"), 1u);
}

TEST(GlobalsTest, AFreshStateHasTheDocumentedDefaults) {
  initConnection("");
  const connectionInfo& ci = *findCurrentConnection();
  EXPECT_TRUE(ci.usePublications);
  EXPECT_FALSE(ci.useStatus);
  EXPECT_FALSE(ci.useResetQStats);
  EXPECT_FALSE(ci.useDepthFromStatus);
  EXPECT_FALSE(ci.discoveryDone);
  EXPECT_FALSE(ci.si.qmgrConnected);
  EXPECT_FALSE(ci.si.queuesOpened);
  EXPECT_FALSE(ci.si.subsOpened);
  EXPECT_EQ(ci.publicationCount, 0);
  // The constructor fills the slots from 1 on, so slot 0 stays empty.
  EXPECT_FALSE(ci.objectStatus[0].s.has_value());
  for (int kind = 1; kind < OBJ_KIND_COUNT; kind++) {
    SCOPED_TRACE(kind);
    EXPECT_FALSE(ci.objectStatus[kind].init);
    ASSERT_TRUE(ci.objectStatus[kind].s.has_value());
    EXPECT_TRUE(ci.objectStatus[kind].s->Attributes.empty());
  }
  EXPECT_EQ(globals().sharedGetBuffer.size(), 32768u);
}

TEST(GlobalsTest, TheDefaultConnectionsStatusSetsAreProcessWide) {
  const int withSets[] = {OBJ_QUEUE,    OBJ_QMGR,         OBJ_CHANNEL,
                          OBJ_TOPIC,    OBJ_SUBSCRIPTION, OBJ_BUFFER_POOL,
                          OBJ_PAGE_SET, OBJ_CLUSTER,      OBJ_AMQP_CHANNEL};
  for (int kind : withSets) {
    SCOPED_TRACE(kind);
    StatusSet* s = GetObjectStatus("", kind);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(GetObjectStatus("@defaultConnection", kind), s);
    initConnection("");
    EXPECT_EQ(GetObjectStatus("", kind), s) << "a new connection keeps the set the exporter holds";
  }
  // The values -1 and OBJ_KIND_COUNT lie just outside the table; the other three are in range but
  // have no process-wide set.
  for (int kind : {0, 2, OBJ_NHA_REPLICA, OBJ_KIND_COUNT, -1}) {
    SCOPED_TRACE(kind);
    EXPECT_EQ(GetObjectStatus("", kind), nullptr);
  }
}

TEST(GlobalsTest, OtherKeysHaveTheirOwnSetsAndModel) {
  EXPECT_EQ(GetObjectStatus("never.connected", OBJ_QUEUE), nullptr);
  initConnection("second");
  StatusSet* s = GetObjectStatus("second", OBJ_QUEUE);
  ASSERT_NE(s, nullptr);
  EXPECT_NE(s, GetObjectStatus("", OBJ_QUEUE));
  // The same kind gives null for the default connection, but another connection has a set for each
  // kind from 1 on.
  EXPECT_NE(GetObjectStatus("second", OBJ_NHA_REPLICA), nullptr);
  EXPECT_EQ(GetObjectStatus("second", OBJ_KIND_COUNT), nullptr);

  globals().currentConnectionKey = "second";
  EXPECT_EQ(&currentMetrics(), &globals().connectionRegistry.at("second")->publishedMetrics);
  // The key is process-wide, so leaving it at "second" would carry over into later tests.
  globals().currentConnectionKey = "";
  EXPECT_EQ(&currentMetrics(), &globals().metrics);
}

TEST(GlobalsTest, AnOperationBeforeAnyConnectGetsAnUnconnectedState) {
  // Earlier tests may have registered states, so the registry is emptied to get the null result.
  globals().connectionRegistry.clear();
  EXPECT_EQ(findCurrentConnection(), nullptr);
  connectionInfo& ci = currentConnection();
  EXPECT_FALSE(ci.si.qmgrConnected);
  EXPECT_EQ(findCurrentConnection(), &ci);
}

}  // namespace
}  // namespace xbmetric
