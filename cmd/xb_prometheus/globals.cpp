/*
 * Holds the one LoopState of the process and implements the thread hand-off of StartSignal, where
 * counters tell a sender that its own value was taken.
 */
#include "cmd/xb_prometheus/globals.h"

namespace xbprom {

namespace {
// Made during static initialisation, so lastPollTime is the process start.
LoopState* const theState = new LoopState;
}  // namespace

LoopState& processState() {
  return *theState;
}

bool StartSignal::send(bool value) {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return !pending_ || closed_; });
  if (closed_) return false;
  pending_ = true;
  value_ = value;
  // Numbers this send: another sender may set pending_ again before this one wakes, so waiting for
  // pending_ to clear could miss the hand-off.
  const uint64_t mine = ++sent_;
  cv_.notify_all();
  cv_.wait(lock, [this, mine] { return taken_ >= mine || closed_; });
  return taken_ >= mine;
}

std::optional<bool> StartSignal::receive() {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait(lock, [this] { return pending_ || closed_; });
  if (!pending_) return std::nullopt;
  pending_ = false;
  taken_++;
  const bool v = value_;
  cv_.notify_all();
  return v;
}

void StartSignal::close() {
  std::lock_guard<std::mutex> lock(mu_);
  closed_ = true;
  cv_.notify_all();
}

}  // namespace xbprom
