#include "zarvo/base/xbisecret.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "zarvo/base/testing/releasewatch.h"

namespace zarvo {
namespace {

using xbmtest::ReleaseWatch;

// The bytes of the storage behind `s`, including those beyond its size.
std::string storage(const Secret& s) {
  return s.capacity() == 0 ? std::string() : std::string(s.data(), s.capacity());
}

TEST(SecretTest, HoldsWhatItIsGiven) {
  Secret s;
  EXPECT_TRUE(s.empty());
  EXPECT_EQ(s.view(), "");
  EXPECT_EQ(s.capacity(), 0u);
  s = "pass";
  s.append("word");
  s.push_back('!');
  EXPECT_EQ(s, "password!");
  EXPECT_EQ(s.size(), 9u);
  s.resize(4);
  EXPECT_EQ(s, "pass");
  s.resize(6);
  EXPECT_EQ(s.view(), std::string_view("pass\0\0", 6));
  s = std::string("other");
  EXPECT_EQ(s, "other");
  const Secret copy(s);
  EXPECT_EQ(copy, s);
  Secret longer(std::string(1000, 'x'));
  longer = copy;
  EXPECT_EQ(longer, "other");
  s = s.view().substr(1);  // a value taken from its own storage
  EXPECT_EQ(s, "ther");
  s.append(s.view());
  EXPECT_EQ(s, "therther");
}

TEST(SecretTest, AMovedFromValueKeepsNothing) {
  Secret a("hunter2");
  const char* storageBefore = a.data();
  Secret b(std::move(a));
  EXPECT_EQ(b, "hunter2");
  EXPECT_EQ(b.data(), storageBefore);  // the storage moved, its bytes were not copied
  EXPECT_TRUE(a.empty());              // NOLINT(bugprone-use-after-move): checked on purpose
  EXPECT_EQ(a.capacity(), 0u);
  Secret c("x");
  c = std::move(b);
  EXPECT_EQ(c, "hunter2");
  EXPECT_EQ(b.capacity(), 0u);  // NOLINT(bugprone-use-after-move)
}

TEST(SecretTest, TheObjectItselfHoldsNoSecretBytes) {
  // A short value must not sit inside the object, where a copy of the object
  // (a move, a temporary on the stack) would leave it unwiped.
  const Secret s("pw12");
  std::string object(sizeof s, '\0');
  std::memcpy(object.data(), static_cast<const void*>(&s), sizeof s);
  EXPECT_EQ(object.find("pw12"), std::string::npos);
}

TEST(SecretTest, DroppedBytesAreWipedInPlace) {
  Secret s(std::string(40, 'S'));
  const size_t capacity = s.capacity();
  s = "short";
  ASSERT_EQ(s.capacity(), capacity);
  EXPECT_EQ(storage(s), "short" + std::string(capacity - 5, '\0'));
  s.resize(2);
  EXPECT_EQ(storage(s), "sh" + std::string(capacity - 2, '\0'));
  s.clear();
  EXPECT_EQ(storage(s), std::string(capacity, '\0'));
}

TEST(SecretTest, EveryReleasedStorageIsWiped) {
  ReleaseWatch watch;
  {
    Secret s;
    for (int i = 0; i < 1000; i++) s.push_back(static_cast<char>('a' + i % 26));
    s.assign(std::string(5000, 'B'));  // grows past its storage once more
    Secret copy = s;
    copy = Secret(std::string(9000, 'C'));
  }
  // The value grew several times and each storage it left, the last ones
  // included, was zero when it was given back.
  EXPECT_GE(watch.released(), 5u);
  EXPECT_EQ(watch.releasedWithData(), 0u);
}

}  // namespace
}  // namespace zarvo
