// TEMPORARY: the operations of a build that has no collection library yet.
// Every connection attempt fails with a clear error, so the process entry,
// the configuration and the exit statuses work end to end. Replace this file
// (do not extend it) with the real operations once the collection library,
// the gauges, the collector and the HTTP server exist.
#include <chrono>
#include <thread>

#include "cmd/xb_prometheus/loop.h"

namespace xbprom {

namespace {

class NoConnectionOps : public LoopOps {
 public:
  void startServerTask(StartSignal& signal) override {
    // Never released: no connection ever succeeds.
    std::thread([&signal] { signal.receive(); }).detach();
  }
  void EndConnection() override {}
  zarvo::Error InitConnection(const std::string&, const std::string&, const std::string&,
                              xbmetric::ConnectionConfig&) override {
    return zarvo::Error::Message("This build has no queue manager connection");
  }
  void SetLocale(const std::string&) override {}
  zarvo::Error DiscoverAndSubscribe(const xbmetric::DiscoverySettings&) override { return {}; }
  zarvo::Error RediscoverAttributes(int, const std::string&) override { return {}; }
  Verdict VerifyConfig() override { return {}; }
  void allocateAllGauges() override {}
  std::shared_ptr<Collector> newExporter() override { return nullptr; }
  zarvo::Error registerCollector(const std::shared_ptr<Collector>&) override { return {}; }
  bool unregisterCollector(Collector&) override { return true; }
  void unregisterRuntimeCollector() override {}
  void sleepFor(int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

}  // namespace

std::unique_ptr<LoopOps> makeLoopOps() {
  return std::make_unique<NoConnectionOps>();
}

}  // namespace xbprom
