/*
 * Tests the cluster reply parser on hand-built records, without a queue manager. Each test resets
 * the connection and the attribute table first, because the rows live in shared state. Together
 * they cover the key and values of good records, the trace output, and replies that must leave no
 * row.
 */
#include "xbmetric/cluster.h"

#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/testing/logcapture.h"
#include "xbmetric/testing/replies.h"
#include "xbmetric/testing/statusvalues.h"

namespace xbmetric {
namespace {

using testing::intValue;
using testing::keysOf;
using testing::ReplyBuilder;
using testing::textValue;

// Builds a complete record of five parameters; the trace test counts on that number. The frame
// lets a test send the same record as another message type.
ReplyBuilder record(const std::string& cluster, int64_t qmtype, int32_t frame = XBCFT_RESPONSE) {
  ReplyBuilder r(XBCMD_INQUIRE_CLUSTER_Q_MGR, frame);
  r.str(XBCA_CLUSTER_NAME, cluster, 48)
      .str(XBCA_CLUSTER_Q_MGR_NAME, "QM1", 48)
      .integer(XBIACH_CHANNEL_STATUS, XBCHS_RUNNING)
      .integer(XBIACF_SUSPEND, XBSUS_NO)
      .integer(XBIACF_Q_MGR_TYPE, qmtype);
  return r;
}

TEST(ClusterTest, EachClusterIsARow) {
  initConnection("");
  ClusterInitAttributes();
  const ReplyBuilder full = record("CLUS.SALES", XBQMT_REPOSITORY);
  // The explicit length 19 is 14 characters of name, a null byte and 4 of junk; without it the
  // string would end at the null and the cut would not be tested. The different frame type shows
  // that both kinds of reply are stored.
  const ReplyBuilder partial =
      record(std::string("CLUS.LOGISTICS\0junk", 19), XBQMT_NORMAL, XBCFT_XR_ITEM);
  EXPECT_EQ(parseClusterData(&full.header(), full.parameters()), "CLUS.SALES");
  EXPECT_EQ(parseClusterData(&partial.header(), partial.parameters()), "CLUS.LOGISTICS");
  EXPECT_EQ(keysOf(OBJ_CLUSTER), (std::vector<std::string>{"CLUS.LOGISTICS", "CLUS.SALES"}));
  EXPECT_EQ(textValue(OBJ_CLUSTER, "name", "CLUS.LOGISTICS"), "CLUS.LOGISTICS");
  EXPECT_EQ(intValue(OBJ_CLUSTER, "qmtype", "CLUS.SALES"), XBQMT_REPOSITORY);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "qmtype", "CLUS.LOGISTICS"), XBQMT_NORMAL);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "status", "CLUS.SALES"), XBCHS_RUNNING);
  EXPECT_EQ(intValue(OBJ_CLUSTER, "suspend", "CLUS.SALES"), XBSUS_NO);
}

TEST(ClusterTest, EveryParameterIsTraced) {
  initConnection("");
  ClusterInitAttributes();
  // Tracing has to be on, as the parser describes its parameters only then.
  testing::LogCapture log(true);
  const ReplyBuilder r = record("CLUS.SALES", XBQMT_REPOSITORY);
  (void)parseClusterData(&r.header(), r.parameters());
  int looked = 0;
  for (const std::string& line : log.at("trace")) {
    if (line.rfind("parseClusterData - looking at elem {", 0) == 0) looked++;
  }
  // One line for each parameter of the record, the cluster name included.
  EXPECT_EQ(looked, 5);
  EXPECT_TRUE(log.has("trace", "Parameter:1085")) << "the record's fields are named";
  EXPECT_TRUE(log.has("trace", "< [parseClusterData] rp: 0 Key: CLUS.SALES"));
}

TEST(ClusterTest, RepliesWithoutAClusterStoreNothing) {
  initConnection("");
  ClusterInitAttributes();
  ReplyBuilder failed = record("CLUS.SALES", 1);
  failed.failed(XBRCCF_CLUSTER_Q_MGR_NOT_FOUND);
  EXPECT_EQ(parseClusterData(&failed.header(), failed.parameters()), "");
  // A successful reply without a cluster name has nothing to serve as a key, so it is dropped like
  // a failed one.
  ReplyBuilder noName(XBCMD_INQUIRE_CLUSTER_Q_MGR);
  noName.integer(XBIACF_Q_MGR_TYPE, 1);
  EXPECT_EQ(parseClusterData(&noName.header(), noName.parameters()), "");
  EXPECT_TRUE(keysOf(OBJ_CLUSTER).empty());
}

}  // namespace
}  // namespace xbmetric
