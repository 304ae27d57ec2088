/*
 * Checks the callback descriptor's defaults and its translation by copyCBDtoC, with no connection
 * or library call involved.
 */
#include "zarvo/xbiXBCBD.h"

#include <gtest/gtest.h>

#include <string>

#include "zarvo/xbicb.h"

namespace zarvo {
namespace {

TEST(XBCBDRecordTest, TheLibraryGetsTheEntryPointAndNoArea) {
  XBCBD r;
  r.CallbackType = XBCBT_EVENT_HANDLER;
  r.Options = XBCBDO_START_CALL;
  // A real address is set here so that the null area expected below proves the caller's area was
  // dropped, not merely absent.
  int area = 0;
  r.CallbackArea = &area;
  r.CallbackFunction = [](XBQueueManager&, XBObject&, XBMD&, XBGMO&, std::span<const uint8_t>,
                          XBCBC&, const XBReturn&) {};
  // Two characters more than the 128-byte field holds: the copy must stop at 128 and fill the
  // field with no terminating zero.
  r.CallbackName = std::string(130, 'f');
  r.MaxMsgLength = 4096;
  ::XBCBD c{};
  internal::copyCBDtoC(r, &c);
  EXPECT_EQ(std::string(c.StrucId, 4), "CBD ");
  EXPECT_EQ(c.Version, 1);
  EXPECT_EQ(c.CallbackType, XBCBT_EVENT_HANDLER);
  EXPECT_EQ(c.Options, XBCBDO_START_CALL | XBCBDO_FAIL_IF_QUIESCING);
  EXPECT_EQ(c.CallbackArea, nullptr);
  EXPECT_EQ(c.CallbackFunction, reinterpret_cast<XBPTR>(&XBCALLBACK_C));
  EXPECT_EQ(std::string(c.CallbackName, sizeof c.CallbackName), std::string(128, 'f'));
  EXPECT_EQ(c.MaxMsgLength, 4096);
}

TEST(XBCBDRecordTest, Defaults) {
  const XBCBD r;
  EXPECT_EQ(r.CallbackType, XBCBT_MESSAGE_CONSUMER);
  EXPECT_EQ(r.Options, XBCBDO_NONE);
  EXPECT_EQ(r.MaxMsgLength, -1);
  EXPECT_FALSE(r.CallbackArea.has_value());
  EXPECT_FALSE(r.CallbackFunction);
}

}  // namespace
}  // namespace zarvo
