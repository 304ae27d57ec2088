// The operations of the connection loop in this build: the collection
// library of the default connection, the exporter's gauges and collector,
// the metrics module's default registry and the HTTP server.
#include <chrono>
#include <thread>

#include "cmd/xb_prometheus/config.h"
#include "cmd/xb_prometheus/exporter.h"
#include "cmd/xb_prometheus/loop.h"
#include "cmd/xb_prometheus/server.h"
#include "pkg/metrics/exposition.h"
#include "pkg/metrics/registry.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/xbif.h"

namespace xbprom {

namespace {

class Ops : public LoopOps {
 public:
  void startServerTask(StartSignal& signal) override {
    // Runs until the process ends; the signal and the registry live as long.
    std::thread([&signal] {
      startServer(serverSettingsOf(exporterConfig()), signal,
                  metrics::NewHandler(metrics::DefaultRegistry()));
    }).detach();
  }

  void EndConnection() override { xbmetric::EndConnection(); }
  zarvo::Error InitConnection(const std::string& qmgrName, const std::string& replyQ,
                              const std::string& replyQ2, xbmetric::ConnectionConfig& cc) override {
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
    xbmetric::ConfigFinding finding = xbmetric::VerifyConfig();
    return {finding.severity, std::move(finding.err)};
  }

  // The loop calls this with its state's collectionLock held (installCollector
  // requires it); its state is processState(), the one processExporterState()
  // is guarded by, which the analysis cannot tell.
  XB_NO_THREAD_SAFETY_ANALYSIS void allocateAllGauges() override {
    processExporterState().allocateAllGauges();
  }
  std::shared_ptr<Collector> newExporter() override { return processExporterState().newExporter(); }
  std::shared_ptr<Collector> newWaitingCollector() override {
    return std::make_shared<WaitingCollector>(exporterConfig());
  }
  zarvo::Error registerCollector(const std::shared_ptr<Collector>& c) override {
    return metrics::DefaultRegistry().registerCollector(c).error();
  }
  bool unregisterCollector(Collector& c) override {
    return metrics::DefaultRegistry().unregisterCollector(c);
  }
  void unregisterRuntimeCollector() override {
    (void)metrics::UnregisterRuntimeCollector(metrics::DefaultRegistry());
  }

  void sleepFor(std::chrono::nanoseconds interval) override {
    std::this_thread::sleep_for(interval);
  }
};

}  // namespace

std::unique_ptr<LoopOps> makeLoopOps() {
  return std::make_unique<Ops>();
}

}  // namespace xbprom
