// The operations of the connection loop in this build. The collection
// library's calls are the real ones: the loop connects, discovers,
// subscribes and then holds the connection. The gauges, the scrape
// collector and the HTTP server are not part of this build yet: no gauge is
// built, the collector records nothing, and the server task only takes its
// start signal.
#include <chrono>
#include <thread>

#include "cmd/xb_prometheus/loop.h"
#include "xbmetric/discover.h"
#include "xbmetric/xbif.h"

namespace xbprom {

namespace {

class Ops : public LoopOps {
 public:
  void startServerTask(StartSignal& signal) override {
    std::thread([&signal] { signal.receive(); }).detach();
  }

  void EndConnection() override { xbmetric::EndConnection(); }
  zarvo::Error InitConnection(const std::string& qmgrName, const std::string& replyQ,
                              const std::string& replyQ2,
                              xbmetric::ConnectionConfig& cc) override {
    return xbmetric::InitConnection(qmgrName, replyQ, replyQ2, cc);
  }
  void SetLocale(const std::string& locale) override { xbmetric::SetLocale(locale); }
  zarvo::Error DiscoverAndSubscribe(const xbmetric::DiscoverySettings& settings) override {
    return xbmetric::DiscoverAndSubscribe(settings);
  }
  zarvo::Error RediscoverAttributes(int objectKind, const std::string& patterns) override {
    return xbmetric::RediscoverAttributes(objectKind, patterns);
  }
  Verdict VerifyConfig() override {
    auto [severity, err] = xbmetric::VerifyConfig();
    return {severity, std::move(err)};
  }

  void allocateAllGauges() override {}
  std::shared_ptr<Collector> newExporter() override { return nullptr; }
  zarvo::Error registerCollector(const std::shared_ptr<Collector>&) override { return {}; }
  bool unregisterCollector(Collector&) override { return true; }
  void unregisterRuntimeCollector() override {}

  void sleepFor(int64_t ns) override { std::this_thread::sleep_for(std::chrono::nanoseconds(ns)); }
};

}  // namespace

std::unique_ptr<LoopOps> makeLoopOps() {
  return std::make_unique<Ops>();
}

}  // namespace xbprom
