// What the exporter knows of its own build.
#ifndef XB_PROMETHEUS_BUILDINFO_H
#define XB_PROMETHEUS_BUILDINFO_H

#include <string>
#include <string_view>

namespace xbprom {

// The exporter's version, such as "1.0.0".
std::string_view exporterVersion();
// The commit of the source tree it was built from, or "unknown".
std::string_view exporterRevision();
// What -version prints: "xb_prometheus version 1.0.0 (revision 0123456789ab)"
// and a line end.
std::string versionText();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_BUILDINFO_H
