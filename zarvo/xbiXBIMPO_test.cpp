/*
 * Carries one record through copyIMPOtoC and copyIMPOfromC by hand, with the test itself playing
 * the library between the two calls, so both directions are checked without a connection.
 */
#include "zarvo/xbiXBIMPO.h"

#include <gtest/gtest.h>

#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbiutil.h"

namespace zarvo {
namespace {

TEST(XBIMPORecordTest, GoingInAndComingBack) {
  XBIMPO r;
  r.Options = XBIMPO_INQ_NEXT;
  r.ReturnedName = "stale";
  ::XBIMPO c{};
  internal::copyIMPOtoC(r, &c);
  EXPECT_EQ(std::string(c.StrucId, 4), "IMPO");
  EXPECT_EQ(c.Version, 1);
  EXPECT_EQ(c.Options, XBIMPO_INQ_NEXT);
  EXPECT_EQ(c.RequestedEncoding, 546);
  EXPECT_EQ(c.RequestedCCSID, -3);
  EXPECT_EQ(c.ReturnedEncoding, 546);
  EXPECT_EQ(c.ReturnedCCSID, 0);
  ASSERT_NE(c.ReturnedName.VSPtr, nullptr);
  EXPECT_EQ(c.ReturnedName.VSBufSize, 10240) << "an output buffer, whatever the record holds";
  EXPECT_EQ(c.ReturnedName.VSLength, 0);

  // The test now fills in an inquiry's answer. The same `c` has to go back, because copyIMPOfromC
  // releases the name buffer that copyIMPOtoC put there.
  c.Options = XBIMPO_INQ_NEXT | XBIMPO_QUERY_LENGTH;
  xbmtest::fillField(c.TypeString, "XBSTR");
  xbmtest::fillCharV(&c.ReturnedName, "app.city");
  internal::copyIMPOfromC(r, &c);
  EXPECT_EQ(r.Options, XBIMPO_INQ_NEXT | XBIMPO_QUERY_LENGTH);
  EXPECT_EQ(r.TypeString, "XBSTR");
  EXPECT_EQ(r.ReturnedName, "app.city");
  EXPECT_EQ(c.ReturnedName.VSPtr, nullptr) << "released";
}

}  // namespace
}  // namespace zarvo
