/*
 * Builds one error of each kind and checks that the predicates, codes and text agree with it. The
 * carried return is reachable for direct and wrapped errors alike, and is null for success and
 * plain messages.
 */
#include "zarvo/base/xbierror.h"

#include <gtest/gtest.h>

namespace zarvo {
namespace {

TEST(ErrorTest, Kinds) {
  const Error none;
  EXPECT_TRUE(none.ok());
  EXPECT_EQ(none.text(), "");
  EXPECT_EQ(none.xbReturn(), nullptr);
  EXPECT_EQ(none.reason(), 0);

  const Error msg = Error::Message("Invalid value put for queue subscription selector");
  EXPECT_TRUE(msg.failed());
  EXPECT_EQ(msg.text(), "Invalid value put for queue subscription selector");
  EXPECT_EQ(msg.xbReturn(), nullptr);
  // A plain message reports reason 0, yet hasReason(0) is false because it carries no return at
  // all.
  EXPECT_FALSE(msg.hasReason(0));

  const Error ret = Error::FromReturn({2, 2033, "XBGET"});
  EXPECT_TRUE(ret.isXBReturn());
  EXPECT_FALSE(ret.isMetricError());
  EXPECT_TRUE(ret.hasReason(2033));
  EXPECT_EQ(ret.compCode(), 2);
  EXPECT_EQ(ret.text(), "XBGET: XBCC = XBCC_FAILED [2] XBRC = XBRC_NO_MSG_AVAILABLE [2033]");

  const Error metric = Error::Metric("Cannot connect to queue manager QM1", {2, 2543, "XBCONNX"});
  EXPECT_TRUE(metric.isMetricError());
  ASSERT_NE(metric.xbReturn(), nullptr);
  EXPECT_EQ(metric.xbReturn()->XBRC, 2543);
  EXPECT_EQ(metric.message(), "Cannot connect to queue manager QM1");
  EXPECT_EQ(metric.text(),
            "Cannot connect to queue manager QM1 : XBCONNX: XBCC = XBCC_FAILED [2] XBRC = "
            "XBRC_STANDBY_Q_MGR [2543]");

  // The fallback return of the collection library has an empty verb.
  const Error fallback = Error::Metric("", {1, 2012, ""});
  // Both separators survive the empty parts: " : " from the joining, then ": " after the missing
  // verb.
  EXPECT_EQ(fallback.text(), " : : XBCC = XBCC_WARNING [1] XBRC = XBRC_ENVIRONMENT_ERROR [2012]");
  // Equality compares kind, message, both codes and verb.
  EXPECT_EQ(metric, metric);
  EXPECT_FALSE(metric == fallback);
}

}  // namespace
}  // namespace zarvo
