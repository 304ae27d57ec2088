// Cluster status against the demo and Vantor queue managers.
#include <gtest/gtest.h>

#include "xbmetric/cluster.h"
#include "xbmetric/globals.h"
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

// One queue manager can hold a different role in each cluster: here a full repository in
// CLUS.SALES and an ordinary member in CLUS.LOGISTICS. The roles must therefore stay with the
// cluster's key.
TEST_F(DemoTest, TwoClustersWithTheirRepositoryRoles) {
  ASSERT_TRUE(CollectClusterStatus().ok());
  EXPECT_EQ(keysOf(OBJ_CLUSTER), (std::vector<std::string>{"CLUS.LOGISTICS", "CLUS.SALES"}));
  EXPECT_EQ(intValue(OBJ_CLUSTER, "qmtype", "CLUS.SALES"), XBQMT_REPOSITORY);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "qmtype", "CLUS.LOGISTICS"), XBQMT_NORMAL);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "status", "CLUS.SALES"), XBCHS_RUNNING);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "suspend", "CLUS.SALES"), XBSUS_NO);
}

// Belonging to no cluster is a normal state, so the collection has to succeed with an empty set
// and not report a failure.
TEST_F(VantorTest, AQueueManagerInNoClusterHasNoRowsAndNoError) {
  ASSERT_TRUE(CollectClusterStatus().ok());
  EXPECT_TRUE(keysOf(OBJ_CLUSTER).empty());
}

}  // namespace
}  // namespace xbmetric
