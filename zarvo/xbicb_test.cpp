/*
 * Checks that entries stored under keys of two numbers joined by a slash can be added, found and
 * removed, singly or all at once by their first number. The tests share one map reached through
 * globals, so the fixture empties it before and after each test.
 */
#include "zarvo/xbicb.h"

#include <gtest/gtest.h>

#include <string>

#include "zarvo/xbiglobals.h"

namespace zarvo {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    mapLock();
    globals::callbackMap().clear();
    mapUnlock();
  }
};

TEST_F(RegistryTest, Keys) {
  EXPECT_EQ(makeKey(5, 12), "5/12");
  EXPECT_EQ(makeKey(5, 0), "5/0");
  EXPECT_EQ(makeKey(-1, 3), "-1/3");
  EXPECT_EQ(makePartialKey(5), "5/");
  EXPECT_TRUE(makeKey(5, 12).starts_with(makePartialKey(5)));
  // The trailing slash in 5/ is what keeps 50/1 from matching; a bare 5 would match both.
  EXPECT_FALSE(makeKey(50, 1).starts_with(makePartialKey(5)));
}

TEST_F(RegistryTest, AddFindRemove) {
  cbInfo info;
  info.object.hObj = 12;
  info.object.Name = "Q1";
  info.callbackArea = std::string("area");
  addCallback(makeKey(5, 12), info);
  const auto found = findCallback("5/12");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->object.Name, "Q1");
  EXPECT_EQ(std::any_cast<std::string>(found->callbackArea), "area");
  EXPECT_FALSE(findCallback("5/1").has_value());
  EXPECT_TRUE(removeCallback("5/12"));
  EXPECT_FALSE(removeCallback("5/12"));
  EXPECT_FALSE(findCallback("5/12").has_value());
}

TEST_F(RegistryTest, RemoveAConnectionsRegistrations) {
  // Two of these keys begin with 5/. The others hold a 5 after a longer number, in second place or
  // behind a minus sign, so they must survive.
  for (const char* key : {"5/12", "5/0", "50/1", "6/5", "-5/1"}) addCallback(key, cbInfo{});
  EXPECT_EQ(removeConnectionCallbacks(5), 2u);
  EXPECT_FALSE(findCallback("5/12").has_value());
  EXPECT_FALSE(findCallback("5/0").has_value());
  EXPECT_TRUE(findCallback("50/1").has_value());
  EXPECT_TRUE(findCallback("6/5").has_value());
  EXPECT_TRUE(findCallback("-5/1").has_value());
}

}  // namespace
}  // namespace zarvo
