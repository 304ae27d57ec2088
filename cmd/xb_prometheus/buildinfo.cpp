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

}  // namespace xbprom
