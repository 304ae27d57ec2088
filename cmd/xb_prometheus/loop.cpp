#include "cmd/xb_prometheus/loop.h"

#include <xbmc.h>

#include <algorithm>
#include <string>

#include "cmd/xb_prometheus/connhint.h"
#include "cmd/xb_prometheus/statuskinds.h"
#include "pkg/config/log.h"
#include "zarvo/base/xbifmt.h"

namespace xbprom {

int startupStatus(const ConfigError& initError, const xbExporterConfig& cfg) {
  if (initError.ok() && cfg.cf.QMgrName.empty()) {
    config::logError("Must provide a queue manager name to connect to.");
    return kExitNoQMgrName;
  }
  if (initError.usage) {
    config::logError("%v", initError.err);
    return kExitUsage;
  }
  if (initError.err.failed()) {
    config::logError("%v", initError.err);
    config::logInfo("Done.");
    return kExitFailure;
  }
  return -1;
}

namespace {

xbmetric::DiscoverySettings discoverySettingsOf(const config::Config& cf) {
  xbmetric::DiscoverySettings d;
  d.MetaPrefix = cf.MetaPrefix;
  d.QueueList = cf.MonitoredQueues;
  d.CheckQueueList = cf.MetaPrefix.empty();
  d.QueueSubscriptionSelector = cf.QueueSubscriptionSelector;
  std::transform(d.QueueSubscriptionSelector.begin(), d.QueueSubscriptionSelector.end(),
                 d.QueueSubscriptionSelector.begin(), [](char c) {
                   // Converts ASCII letters only, whatever the locale: "put,Get" becomes "PUT,GET"
                   // and other bytes stay as they are.
                   return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
                 });
  return d;
}

// Unregisters the collector of the last connection (or the waiting one).
void dropCollector(LoopOps& ops, LoopState& st) XB_REQUIRES(st.collectionLock) {
  if (!st.registeredCollector) return;
  st.setCollectorSilent(true);
  if (!ops.unregisterCollector(*st.registeredCollector)) {
    config::logDebug("The previous collector was not registered any more");
  }
  st.setCollectorSilent(false);
  st.registeredCollector.reset();
}

// Registers `c` as the registry's collector; an error only when the registry
// refuses it.
zarvo::Error addCollector(LoopOps& ops, LoopState& st, std::shared_ptr<Collector> c)
    XB_REQUIRES(st.collectionLock) {
  if (zarvo::Error err = ops.registerCollector(c); err.failed()) return err;
  st.registeredCollector = std::move(c);
  ops.unregisterRuntimeCollector();
  return {};
}

// The part of a successful attempt that replaces the collector.
zarvo::Error installCollector(LoopOps& ops, LoopState& st) XB_REQUIRES(st.collectionLock) {
  ops.allocateAllGauges();
  dropCollector(ops, st);
  std::shared_ptr<Collector> c = ops.newExporter();
  st.setFirstCollection(true);
  st.setLastCollection({});
  return addCollector(ops, st, std::move(c));
}

// Clears the loop's flags and starts the server task. With
// startBeforeQueueManager the waiting collector is registered and the
// server released at once; whether it was.
bool startServing(LoopOps& ops, LoopState& st, const xbExporterConfig& cfg) {
  st.setConnectedOnce(false);
  st.setConnectedQMgr(false);
  st.setCollectorEnd(false);
  st.setCollectorSilent(false);
  st.setFirstCollection(false);
  ops.startServerTask(st.startSignal);
  if (!cfg.startBeforeQueueManager) return false;

  // Scrapes see the queue manager as disconnected until the first
  // connection succeeds.
  FairLockHolder lock(st.collectionLock);
  if (zarvo::Error reg = addCollector(ops, st, ops.newWaitingCollector()); reg.failed()) {
    config::logError("Cannot register the collector with the metrics registry: %v", reg);
  }
  lock.unlock();
  st.startSignal.send(true);
  return true;
}

// What a new connection needs before its collector is installed: the
// locale, discovery and subscriptions, the attributes of the first
// collection, and the configuration verified against what was discovered.
zarvo::Error discoverAndVerify(LoopOps& ops, LoopState& st, const config::Config& cf)
    XB_REQUIRES(st.collectionLock) {
  ops.SetLocale(cf.Locale);
  st.discoverySettings = discoverySettingsOf(cf);
  zarvo::Error err = ops.DiscoverAndSubscribe(st.discoverySettings);
  // The channels' and the AMQP channels' attributes (instance limits,
  // descriptions) are there for the first collection, as they are
  // after each rediscovery.
  for (const StatusKindRow* k : kindsReadingAttributes()) {
    const zarvo::Error rediscovery = ops.RediscoverAttributes(k->kind, k->patternsIn(cf));
    config::logDebug("Returned from RediscoverAttributes with error %v", rediscovery);
  }
  if (err.failed()) return err;

  LoopOps::Verdict v = ops.VerifyConfig();
  if (v.severity == 1) {
    config::logInfo("%v", v.err);
    return {};
  }
  return v.err;
}

void logConnectionFailure(const config::Config& cf, const zarvo::Error& err) {
  config::logError("Connection to %s has failed. %v%s", cf.QMgrName, err,
                   explainConnectionFailure(cf, err, systemProbe()));
}

// "5s", "200ms", "1m0s" for a delay, as the log shows it.
std::string delayText(std::chrono::nanoseconds delay) {
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
  if (ms >= 60000) return zarvo::Format("%dm%ds", ms / 60000, ms % 60000 / 1000);
  if (ms % 1000 == 0) return zarvo::Format("%ds", ms / 1000);
  return zarvo::Format("%dms", ms);
}

}  // namespace

std::chrono::nanoseconds retryDelay(std::chrono::nanoseconds interval, int failures) {
  constexpr std::chrono::nanoseconds kMost = std::chrono::minutes(1);
  std::chrono::nanoseconds delay = interval;
  for (int i = 1; i < failures && delay < kMost; i++) delay *= 2;
  return std::max(std::min(delay, kMost), interval);
}

int runLoop(LoopOps& ops, LoopState& st, xbExporterConfig& cfg) {
  config::Config& cf = cfg.cf;
  bool released = startServing(ops, st, cfg);  // the server task

  int failuresBeforeFirst = 0;  // attempts in a row, before the first connection
  zarvo::Error err;
  while (!st.isCollectorEnd()) {
    config::logDebug("In main loop: qMgrConnected=%v", st.isConnectedQMgr());
    if (st.isConnectedQMgr()) {
      config::logDebug("Sleeping a bit while connected");
      ops.sleepFor(cfg.reconnectIntervalDuration);
      err = {};
      continue;
    }

    FairLockHolder lock(st.collectionLock);
    ops.EndConnection();
    cf.CC.SingleConnect = cfg.keepRunning;
    err = ops.InitConnection(cf.QMgrName, cf.ReplyQ, cf.ReplyQ2, cf.CC);
    if (err.isMetricError() && err.reason() == XBRC_STANDBY_Q_MGR) {
      config::logError("%v", err);
      // Scrapes must not run against a standby queue manager while the
      // process ends: the lock stays held.
      lock.keepHeldUntilExit();
      return kExitStandby;
    }
    if (err.isMetricError() && err.compCode() == XBCC_WARNING) {
      config::logInfo("Connected to queue manager %s", cf.QMgrName);
      config::logError("%v", err);
      err = {};
    } else if (err.ok()) {
      config::logInfo("Connected to queue manager %s", cf.QMgrName);
    }

    if (err.ok()) err = discoverAndVerify(ops, st, cf);

    if (err.ok()) {
      if (zarvo::Error reg = installCollector(ops, st); reg.failed()) {
        // Without its collector the process has nothing to serve, and a
        // refused registration does not heal by retrying.
        config::logError("Cannot register the collector with the metrics registry: %v", reg);
        err = reg;
        st.setCollectorEnd(true);
      } else {
        st.setConnectedQMgr(true);
        if (!released) {
          st.startSignal.send(true);
          released = true;
        }
        st.setConnectedOnce(true);
      }
    } else if (st.isConnectedOnce() && cfg.keepRunning) {
      config::logDebug("Sleeping a bit after a failure");
      // Without the lock: scrapes during the outage answer at once, with the
      // queue manager's status at 0, instead of waiting for the next attempt.
      lock.unlock();
      ops.sleepFor(cfg.reconnectIntervalDuration);
    } else if (!st.isConnectedOnce() && cfg.startBeforeQueueManager) {
      const std::chrono::nanoseconds delay =
          retryDelay(cfg.reconnectIntervalDuration, ++failuresBeforeFirst);
      logConnectionFailure(cf, err);
      config::logInfo(
          "Trying again in %s: the endpoint reports queue manager %s as disconnected "
          "meanwhile",
          delayText(delay), cf.QMgrName);
      // Without the lock, for the same reason: the waiting collector
      // answers meanwhile.
      lock.unlock();
      ops.sleepFor(delay);
    } else {
      logConnectionFailure(cf, err);
      st.setCollectorEnd(true);
    }
  }

  config::logInfo("Done.");
  return err.failed() ? kExitFailure : kExitOK;
}

}  // namespace xbprom
