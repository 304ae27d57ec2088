#include "cmd/xb_prometheus/fairlock.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace xbprom {
namespace {

void waitUntilQueued(FairLock& l, uint64_t n) {
  while (l.queued() < n) std::this_thread::yield();
}

// The connection loop's case: the holder releases the lock and asks for it
// again at once while a scrape waits; the scrape goes first.
TEST(FairLock, AWaiterGoesBeforeTheHolderThatAsksAgain) {
  FairLock lock;
  std::mutex orderMu;
  std::string order;
  auto note = [&](char c) {
    std::lock_guard<std::mutex> g(orderMu);
    order += c;
  };
  lock.lock();
  std::thread scrape([&] {
    lock.lock();
    note('S');
    lock.unlock();
  });
  waitUntilQueued(lock, 2);
  lock.unlock();
  lock.lock();
  note('L');
  lock.unlock();
  scrape.join();
  EXPECT_EQ(order, "SL");
  EXPECT_EQ(lock.queued(), 0u);
}

TEST(FairLock, WaitersAreServedInTheOrderTheyAsked) {
  FairLock lock;
  std::string order;  // written only by the holder of `lock`
  lock.lock();
  std::vector<std::thread> waiters;
  for (char c : std::string("abcd")) {
    waiters.emplace_back([&, c] {
      lock.lock();
      order += c;
      lock.unlock();
    });
    waitUntilQueued(lock, waiters.size() + 1);
  }
  lock.unlock();
  for (std::thread& t : waiters) t.join();
  EXPECT_EQ(order, "abcd");
}

TEST(FairLock, TryLockFailsWhileHeldOrAwaited) {
  FairLock lock;
  ASSERT_TRUE(lock.try_lock());
  EXPECT_FALSE(lock.try_lock());
  std::thread waiter([&] {
    lock.lock();
    lock.unlock();
  });
  waitUntilQueued(lock, 2);
  lock.unlock();
  waiter.join();
  EXPECT_TRUE(lock.try_lock());
  lock.unlock();
}

// The holder gives the lock back at its end, or earlier with unlock (once
// only); after keepHeldUntilExit the lock stays held past it.
TEST(FairLockHolder, GivesTheLockBackOnceOrKeepsItHeld) {
  FairLock lock;
  {
    FairLockHolder holder(lock);
    EXPECT_EQ(lock.queued(), 1u);
  }
  EXPECT_EQ(lock.queued(), 0u);
  {
    FairLockHolder holder(lock);
    holder.unlock();
    EXPECT_EQ(lock.queued(), 0u);
    ASSERT_TRUE(lock.try_lock()) << "given back";
  }
  EXPECT_EQ(lock.queued(), 1u) << "the holder's end gave nothing back twice";
  lock.unlock();
  {
    FairLockHolder holder(lock);
    holder.keepHeldUntilExit();
  }
  EXPECT_EQ(lock.queued(), 1u);
  EXPECT_FALSE(lock.try_lock());
  lock.unlock();
}

}  // namespace
}  // namespace xbprom
