// Secret bytes leave nothing behind: every block given back to the
// allocator is all zeros, whether it was outgrown, assigned over or
// destroyed.
#include "secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "xbmwire.h"

namespace {

// Counts the blocks handed back and those that still held a byte.
struct Returns {
  int blocks = 0;
  int dirty = 0;
};
Returns g_returns;

template <typename T>
struct Recording : std::allocator<T> {
  template <typename U>
  struct rebind {
    using other = Recording<U>;
  };
  Recording() = default;
  template <typename U>
  Recording(const Recording<U>&) {}
  void deallocate(T* p, size_t n) {
    ++g_returns.blocks;
    const auto* b = reinterpret_cast<const unsigned char*>(p);
    if (std::any_of(b, b + n * sizeof(T), [](unsigned char c) { return c != 0; })) {
      ++g_returns.dirty;
    }
    std::allocator<T>::deallocate(p, n);
  }
};

using Secret = xbwire::BasicSecretBytes<Recording<uint8_t>>;

TEST(SecretBytes, EveryBlockGivenBackIsWiped) {
  g_returns = {};
  {
    Secret s(std::string(40, 'p'));
    for (int i = 0; i < 1000; ++i) s.push_back('q');  // grows: many reallocations
    Secret copy = s;
    copy = Secret(std::string(5000, 'r'));  // assigned over
    Secret moved = std::move(s);
    moved = std::string_view("short");
    moved.resize(2);
    EXPECT_EQ(moved.view(), "sh");
    copy.clear();
    EXPECT_TRUE(copy.empty());
  }
  EXPECT_GE(g_returns.blocks, 8);
  EXPECT_EQ(g_returns.dirty, 0);
}

TEST(SecretBytes, ClearAndResizeWipeWhatTheyDrop) {
  xbwire::SecretBytes s(std::string("password"));
  const uint8_t* p = s.data();
  s.resize(4);
  EXPECT_EQ(s.view(), "pass");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p) + 4, 4), std::string(4, '\0'));
  s.clear();
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), 4), std::string(4, '\0'));
}

// A frame that carries a password, built in SecretBytes, leaves no copy
// behind while it grows field by field.
TEST(SecretBytes, AWriterBuildsAFrameInThem) {
  g_returns = {};
  {
    xbwire::BasicWriter<Secret> w;
    w.Start(xbwire::Op::kConnect);
    w.Str("QM1");
    w.Str(std::string(48, 'x'));
    for (int i = 0; i < 100; ++i) w.Str("channel");
    const auto& frame = w.Finish();
    EXPECT_EQ(frame[0] | frame[1] << 8, static_cast<int>(frame.size() - 4));
  }
  EXPECT_GT(g_returns.blocks, 3);
  EXPECT_EQ(g_returns.dirty, 0);
}

}  // namespace
