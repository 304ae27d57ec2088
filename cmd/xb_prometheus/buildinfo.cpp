/*
 * Gives the version and revision fixed at build time, both as text to print and as a gauge of
 * value 1 that carries them as labels.
 */
#include "cmd/xb_prometheus/buildinfo.h"

#include "revision.h"  // generated at every build: XB_REVISION
#include "zarvo/base/xbifmt.h"

namespace xbprom {

std::string_view exporterVersion() {
  return XB_VERSION;
}

std::string_view exporterRevision() {
  return XB_REVISION;
}

std::string versionText() {
  return zarvo::Format("xb_prometheus version %s (revision %s)\n", exporterVersion(),
                       exporterRevision());
}

BuildInfoCollector::BuildInfoCollector(std::string_view ns, std::string_view version,
                                       std::string_view revision)
    : version_(version), revision_(revision) {
  (void)metrics::NewDesc(metrics::BuildFQName(ns, "exporter", "build_info"),
                         "The exporter's version and the revision it was built from; always 1",
                         {"version", "revision"}, {}, &desc_);
}

void BuildInfoCollector::describe(std::vector<metrics::DescPtr>& descs) {
  if (desc_) descs.push_back(desc_);
}

void BuildInfoCollector::collect(metrics::MetricSink& sink) {
  // The values stand in the order of the label names given to NewDesc. With an empty desc_ the
  // collector reports nothing, here and in describe.
  if (desc_) sink.gauge(desc_, {version_, revision_}, 1);
}

}  // namespace xbprom
