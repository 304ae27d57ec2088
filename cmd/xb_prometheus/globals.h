// Process-wide state of the exporter application, shared by the connection
// loop, the HTTP server task and the scrapes.
//
// The five flags are read without a lock (the loop reads connectedQMgr and
// collectorEnd between attempts, Describe reads collectorSilent on a task of
// the registry), so they are atomic. Everything else in LoopState that may
// change after start is guarded by collectionLock (XB_GUARDED_BY, which
// clang's thread-safety analysis checks), but the outcome of the latest
// collection, which has a lock of its own.
#ifndef XB_PROMETHEUS_GLOBALS_H
#define XB_PROMETHEUS_GLOBALS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "cmd/xb_prometheus/fairlock.h"
#include "cmd/xb_prometheus/thread_annotations.h"
#include "pkg/metrics/metric.h"
#include "xbmetric/lifecycle.h"

namespace xbprom {

// A collector registered with the metrics registry: the loop keeps,
// registers and unregisters the scrape collector (an Exporter) as one.
using Collector = metrics::Collector;

// A one-shot hand-off without buffering: send blocks until a receiver has
// taken the value. close releases every waiter (the process itself never
// closes it; tests do).
class StartSignal {
 public:
  // True once a receiver took `value`; false when the signal was closed.
  bool send(bool value);
  // The value of a sender; none once the signal is closed.
  std::optional<bool> receive();
  void close();

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  // Guarded by mu_.
  bool pending_ = false;
  bool value_ = false;
  bool closed_ = false;
  uint64_t sent_ = 0;
  uint64_t taken_ = 0;
};

// How the latest collection of a connection ended, for the readiness check.
struct CollectionOutcome {
  bool failed = false;
  std::string step;    // the step that failed, such as "queue"
  std::string reason;  // its reason, such as "XBRC_NO_MSG_AVAILABLE"
};

// The state that the connection loop owns.
class LoopState {
 public:
  using Clock = std::chrono::steady_clock;

  bool isConnectedOnce() const { return connectedOnce_.load(); }
  void setConnectedOnce(bool v) { connectedOnce_.store(v); }
  bool isConnectedQMgr() const { return connectedQMgr_.load(); }
  void setConnectedQMgr(bool v) { connectedQMgr_.store(v); }
  bool isCollectorEnd() const { return collectorEnd_.load(); }
  void setCollectorEnd(bool v) { collectorEnd_.store(v); }
  bool isCollectorSilent() const { return collectorSilent_.load(); }
  void setCollectorSilent(bool v) { collectorSilent_.store(v); }
  bool isFirstCollection() const { return firstCollection_.load(); }
  void setFirstCollection(bool v) { firstCollection_.store(v); }

  // Held by a connection attempt and by every scrape for their whole run;
  // handed out in the order asked for, so that a waiting scrape runs before
  // the loop's next attempt.
  FairLock collectionLock;
  // Releases the HTTP server task after the first successful connection.
  StartSignal startSignal;

  // The outcome of the latest collection since the last connection; none
  // failed before the first one. Read without collectionLock (by the
  // readiness check), so it has a lock of its own.
  CollectionOutcome lastCollection() const {
    std::lock_guard<std::mutex> lock(outcomeMu_);
    return outcome_;
  }
  void setLastCollection(CollectionOutcome o) {
    std::lock_guard<std::mutex> lock(outcomeMu_);
    outcome_ = std::move(o);
  }

  // At most one collector is registered.
  std::shared_ptr<Collector> registeredCollector XB_GUARDED_BY(collectionLock);
  // Built on every successful connection, kept for the scrapes' rediscovery.
  xbmetric::DiscoverySettings discoverySettings XB_GUARDED_BY(collectionLock);
  Clock::time_point lastPollTime XB_GUARDED_BY(collectionLock) = Clock::now();
  std::optional<Clock::time_point> lastRediscoverTime XB_GUARDED_BY(collectionLock);

 private:
  std::atomic<bool> connectedOnce_{false};
  std::atomic<bool> connectedQMgr_{false};
  std::atomic<bool> collectorEnd_{false};
  std::atomic<bool> collectorSilent_{false};
  std::atomic<bool> firstCollection_{false};
  mutable std::mutex outcomeMu_;
  CollectionOutcome outcome_;  // guarded by outcomeMu_
};

// The process's state: created before main runs, never destroyed (threads may
// use it while the process ends).
LoopState& processState();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_GLOBALS_H
