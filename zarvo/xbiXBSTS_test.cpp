/*
 * Checks the status record's round trip without a queue manager: a zeroed structure is prepared, a
 * helper plays the library by filling it at a chosen version, and the copy back is compared field
 * by field. Versions 1 and 2 differ in which fields arrive, while the buffers are released in
 * both.
 */
#include "zarvo/xbiXBSTS.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbiutil.h"

namespace zarvo {
namespace {

using xbmtest::fillCharV;
using xbmtest::fillField;

TEST(XBSTSRecordTest, OutputBuffersWhateverTheRecordHolds) {
  ::XBSTS c{};
  internal::copySTStoC(&c);
  EXPECT_EQ(std::string(c.StrucId, 4), "STAT");
  EXPECT_EQ(c.Version, XBSTS_VERSION_2);
  for (const ::XBCHARV* v : {&c.ObjectString, &c.SubName}) {
    ASSERT_NE(v->VSPtr, nullptr);
    EXPECT_EQ(v->VSBufSize, static_cast<XBLONG>(internal::kCharVOutputSize));
    EXPECT_EQ(v->VSLength, 0);
    EXPECT_EQ(v->VSCCSID, XBCCSI_APPL);
  }
  // Copying back releases the buffers even when nothing was written into them.
  XBSTS r;
  internal::copySTSfromC(r, &c);
  EXPECT_EQ(c.ObjectString.VSPtr, nullptr) << "released";
  EXPECT_EQ(c.SubName.VSPtr, nullptr) << "released";
}

// What a library writes into the status record, at the version it returns.
::XBSTS filledStatus(XBLONG version) {
  ::XBSTS c{};
  // The preparation comes first: it provides the buffers the strings below go into, and it sets
  // version 2, which the next line replaces.
  internal::copySTStoC(&c);
  c.Version = version;
  c.CompCode = XBCC_FAILED;
  c.Reason = XBRC_Q_FULL;
  c.PutSuccessCount = 7;
  c.PutWarningCount = 1;
  c.PutFailureCount = 2;
  c.ObjectType = XBOT_Q;
  fillField(c.ObjectName, "TINY");
  fillField(c.ObjectQMgrName, "QM1");
  fillField(c.ResolvedObjectName, "TINY.LOCAL");
  fillField(c.ResolvedQMgrName, "QM2");
  fillCharV(&c.ObjectString, "price/fruit");
  fillCharV(&c.SubName, "SUB.ONE");
  c.OpenOptions = XBOO_OUTPUT;
  c.SubOptions = XBSO_CREATE;
  return c;
}

TEST(XBSTSRecordTest, EverythingComesBackFromVersionTwo) {
  ::XBSTS c = filledStatus(XBSTS_VERSION_2);
  XBSTS r;
  // Old text that version 2 must replace, here with "price/fruit".
  r.ObjectString = "left over";
  internal::copySTSfromC(r, &c);
  EXPECT_EQ(r.CompCode, XBCC_FAILED);
  EXPECT_EQ(r.Reason, XBRC_Q_FULL);
  EXPECT_EQ(r.PutSuccessCount, 7);
  EXPECT_EQ(r.PutWarningCount, 1);
  EXPECT_EQ(r.PutFailureCount, 2);
  EXPECT_EQ(r.ObjectType, XBOT_Q);
  EXPECT_EQ(r.ObjectName, "TINY");
  EXPECT_EQ(r.ObjectQMgrName, "QM1");
  EXPECT_EQ(r.ResolvedObjectName, "TINY.LOCAL");
  EXPECT_EQ(r.ResolvedQMgrName, "QM2");
  EXPECT_EQ(r.ObjectString, "price/fruit");
  EXPECT_EQ(r.SubName, "SUB.ONE");
  EXPECT_EQ(r.OpenOptions, XBOO_OUTPUT);
  EXPECT_EQ(r.SubOptions, XBSO_CREATE);
}

TEST(XBSTSRecordTest, VersionOneLeavesTheLaterFieldsAndReleasesTheBuffers) {
  ::XBSTS c = filledStatus(XBSTS_VERSION_1);
  XBSTS r;
  // Values the copy must not touch: the structure does hold "price/fruit" and XBOO_OUTPUT, but at
  // version 1 they are not passed on.
  r.ObjectString = "mine";
  r.OpenOptions = 5;
  internal::copySTSfromC(r, &c);
  EXPECT_EQ(r.PutSuccessCount, 7);
  EXPECT_EQ(r.ObjectName, "TINY");
  EXPECT_EQ(r.ObjectString, "mine");
  EXPECT_EQ(r.SubName, "");
  EXPECT_EQ(r.OpenOptions, 5);
  EXPECT_EQ(c.ObjectString.VSPtr, nullptr);
  EXPECT_EQ(c.SubName.VSPtr, nullptr);
}

}  // namespace
}  // namespace zarvo
