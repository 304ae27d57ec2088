// The process entry's logic: the outcome of loading the configuration and the
// connection loop.
//
// The loop reaches the collection library, the gauge set-up, the metrics
// registry and the HTTP server only through LoopOps, so that it runs the same
// against the real operations and against a test's fake.
#ifndef XB_PROMETHEUS_LOOP_H
#define XB_PROMETHEUS_LOOP_H

#include <chrono>
#include <memory>
#include <string>

#include "cmd/xb_prometheus/config.h"
#include "cmd/xb_prometheus/globals.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

// Exit statuses of the process.
constexpr int kExitOK = 0;
constexpr int kExitUsage = 2;  // as for a command line that does not parse
constexpr int kExitFailure = 10;
constexpr int kExitStandby = 30;
constexpr int kExitNoQMgrName = 72;

// The operations the loop calls, in the order of a connection attempt.
class LoopOps {
 public:
  virtual ~LoopOps() = default;

  // Starts the HTTP server as a task of its own, which waits on `signal`
  // before it serves; returns at once. Called once.
  virtual void startServerTask(StartSignal& signal) = 0;

  // The collection library. `cc` may be updated by InitConnection.
  virtual void EndConnection() = 0;
  virtual zarvo::Error InitConnection(const std::string& qmgrName, const std::string& replyQ,
                                      const std::string& replyQ2,
                                      xbmetric::ConnectionConfig& cc) = 0;
  virtual void SetLocale(const std::string& locale) = 0;
  virtual zarvo::Error DiscoverAndSubscribe(const xbmetric::DiscoverySettings& settings) = 0;
  virtual zarvo::Error RediscoverAttributes(int objectKind, const std::string& patterns) = 0;
  struct Verdict {
    int severity = 0;  // 0 nothing to say, 1 warning, 2 error
    zarvo::Error err;
  };
  virtual Verdict VerifyConfig() = 0;

  // Builds every gauge family afresh.
  virtual void allocateAllGauges() = 0;
  // A new scrape collector over the current gauges.
  virtual std::shared_ptr<Collector> newExporter() = 0;
  // The collector of the time before the first connection, when the
  // endpoint listens from the start (startBeforeQueueManager).
  virtual std::shared_ptr<Collector> newWaitingCollector() = 0;
  // The metrics registry. Registration must succeed for the process to go on;
  // unregistering says whether the registry found the collector.
  virtual zarvo::Error registerCollector(const std::shared_ptr<Collector>& c) = 0;
  virtual bool unregisterCollector(Collector& c) = 0;
  // Removes the registry's language-runtime collector; harmless when absent.
  virtual void unregisterRuntimeCollector() = 0;

  virtual void sleepFor(std::chrono::nanoseconds interval) = 0;
};

// What main does after initConfig: logs a refused configuration and returns
// the status to end with (72, 10, or 2 for a setting's value), or -1 to go on.
int startupStatus(const ConfigError& initError, const xbExporterConfig& cfg);

// Starts the server task and runs the connection loop until it ends; returns
// the exit status (0, 10, or 30 for a standby queue manager). After a 30 the
// collection lock is still held: the caller must end the process at once.
//
// With startBeforeQueueManager the server is released at once, with the
// waiting collector registered, and failed attempts before the first
// connection are retried instead of ending the loop: after the reconnect
// interval, then after twice as long each time, up to a minute
// (retryDelay).
int runLoop(LoopOps& ops, LoopState& state, xbExporterConfig& cfg);

// The wait before the next attempt after `failures` (1 or more) failed
// attempts in a row before the first connection: `interval`, doubled for
// each failure after the first, at most a minute or `interval` when that is
// longer.
std::chrono::nanoseconds retryDelay(std::chrono::nanoseconds interval, int failures);

// The operations of this build (see loop_ops.cpp).
std::unique_ptr<LoopOps> makeLoopOps();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_LOOP_H
