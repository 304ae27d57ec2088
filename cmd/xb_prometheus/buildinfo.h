// What the exporter knows of its own build.
#ifndef XB_PROMETHEUS_BUILDINFO_H
#define XB_PROMETHEUS_BUILDINFO_H

#include <string>
#include <string_view>
#include <vector>

#include "pkg/metrics/desc.h"
#include "pkg/metrics/metric.h"

namespace xbprom {

// The exporter's version, such as "1.0.0".
std::string_view exporterVersion();
// The commit of the source tree it was built from, or "unknown".
std::string_view exporterRevision();
// What -version prints: "xb_prometheus version 1.0.0 (revision 0123456789ab)"
// and a line end.
std::string versionText();

// The build information in every scrape, whatever the connection:
// <namespace>_exporter_build_info{version="1.0.0",revision="..."} 1.
class BuildInfoCollector final : public metrics::Collector {
 public:
  // REQUIRES: `ns` is a valid metric name.
  explicit BuildInfoCollector(std::string_view ns, std::string_view version = exporterVersion(),
                              std::string_view revision = exporterRevision());

  void describe(std::vector<metrics::DescPtr>& descs) override;
  void collect(metrics::MetricSink& sink) override;

 private:
  metrics::DescPtr desc_;
  std::string version_;
  std::string revision_;
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_BUILDINFO_H
