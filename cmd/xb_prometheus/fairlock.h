// fairlock.h - a mutual-exclusion lock that is handed out in the order it
// was asked for. The connection loop releases collectionLock after a failed
// attempt and asks for it again at once; with a plain mutex it can win the
// lock again and again while a scrape waits, so that the scrape waits for
// many reconnect intervals instead of at most one attempt. With this lock
// a waiting scrape runs before the loop's next attempt.
//
// Meets the standard's Lockable requirements (lock, try_lock, unlock).
#ifndef XB_PROMETHEUS_FAIRLOCK_H
#define XB_PROMETHEUS_FAIRLOCK_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace xbprom {

class FairLock {
 public:
  void lock() {
    std::unique_lock<std::mutex> l(mu_);
    const uint64_t ticket = next_++;
    turn_.wait(l, [&] { return serving_ == ticket; });
  }
  bool try_lock() {
    std::lock_guard<std::mutex> l(mu_);
    if (serving_ != next_) return false;  // held, or others wait for it
    next_++;
    return true;
  }
  void unlock() {
    {
      std::lock_guard<std::mutex> l(mu_);
      serving_++;
    }
    turn_.notify_all();
  }
  // Holder and waiters; for tests.
  uint64_t queued() {
    std::lock_guard<std::mutex> l(mu_);
    return next_ - serving_;
  }

 private:
  std::mutex mu_;
  std::condition_variable turn_;
  uint64_t next_ = 0;     // the ticket of the next caller
  uint64_t serving_ = 0;  // the ticket that holds or may take the lock
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_FAIRLOCK_H
