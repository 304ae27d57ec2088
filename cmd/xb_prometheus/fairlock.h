// fairlock.h - a mutual-exclusion lock that is handed out in the order it
// was asked for. The connection loop releases collectionLock after a failed
// attempt and asks for it again at once; with a plain mutex it can win the
// lock again and again while a scrape waits, so that the scrape waits for
// many reconnect intervals instead of at most one attempt. With this lock
// a waiting scrape runs before the loop's next attempt.
//
// Meets the standard's Lockable requirements (lock, try_lock, unlock), and
// is a capability of the thread-safety analysis: hold it with a
// FairLockHolder, whose scope the analysis follows (std::lock_guard and
// std::unique_lock are not annotated, so the analysis would not see them
// take it).
#ifndef XB_PROMETHEUS_FAIRLOCK_H
#define XB_PROMETHEUS_FAIRLOCK_H

#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "cmd/xb_prometheus/thread_annotations.h"

namespace xbprom {

class XB_CAPABILITY("mutex") FairLock {
 public:
  void lock() XB_ACQUIRE() {
    std::unique_lock<std::mutex> l(mu_);
    const uint64_t ticket = next_++;
    turn_.wait(l, [&] { return serving_ == ticket; });
  }
  bool try_lock() XB_TRY_ACQUIRE(true) {
    std::lock_guard<std::mutex> l(mu_);
    if (serving_ != next_) return false;  // held, or others wait for it
    next_++;
    return true;
  }
  void unlock() XB_RELEASE() {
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
  // Guarded by mu_ (a std::mutex, which the analysis does not know).
  uint64_t next_ = 0;     // the ticket of the next caller
  uint64_t serving_ = 0;  // the ticket that holds or may take the lock
};

// Holds a FairLock from its construction to its end, or to unlock().
class XB_SCOPED_CAPABILITY FairLockHolder {
 public:
  explicit FairLockHolder(FairLock& lock) XB_ACQUIRE(lock) : lock_(&lock) { lock.lock(); }
  ~FairLockHolder() XB_RELEASE() {
    if (lock_ != nullptr) lock_->unlock();
  }
  FairLockHolder(const FairLockHolder&) = delete;
  FairLockHolder& operator=(const FairLockHolder&) = delete;

  // Gives the lock back before the holder ends.
  void unlock() XB_RELEASE() {
    lock_->unlock();
    lock_ = nullptr;
  }
  // Lets go of the lock without giving it back: it stays held for the rest
  // of the process, which must end at once (the standby exit: no scrape may
  // run against a standby queue manager). The analysis is told that the
  // holder let go, since nothing that the lock guards may be touched after
  // this; the lock itself is not released, hence no analysis inside.
  void keepHeldUntilExit() XB_RELEASE() XB_NO_THREAD_SAFETY_ANALYSIS { lock_ = nullptr; }

 private:
  FairLock* lock_;  // null once given back or let go
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_FAIRLOCK_H
