// The process entry of the exporter: banner, configuration, connection loop.
// The process ends only through config::exitProcess, with the loop's status.
#include <malloc.h>

#include <memory>

#include "cmd/xb_prometheus/buildinfo.h"
#include "cmd/xb_prometheus/config.h"
#include "cmd/xb_prometheus/globals.h"
#include "cmd/xb_prometheus/loop.h"
#include "cmd/xb_prometheus/signals.h"
#include "pkg/config/config.h"
#include "pkg/config/log.h"
#include "pkg/config/version.h"
#include "pkg/metrics/registry.h"

#ifndef XB_BUILD_STAMP
#define XB_BUILD_STAMP ""
#endif
#ifndef XB_COMMIT_LEVEL
#define XB_COMMIT_LEVEL ""
#endif
#ifndef XB_BUILD_PLATFORM
#define XB_BUILD_PLATFORM ""
#endif

int main(int argc, char** argv) {
  // Blocks of a scrape's size are mapped on their own and go back to the
  // system when freed. The metrics handler keeps one body of each kind and
  // one set of gather buffers from scrape to scrape (mapped and faulted in
  // afresh, they cost a page fault per 4 KiB each time); what it does not
  // keep, such as a body that a slow client held while the next scrape made
  // its own, is freed whole. Without a fixed threshold the allocator raises
  // it to the size of the first block freed and keeps every later one in its
  // heaps.
  mallopt(M_MMAP_THRESHOLD, 1 << 20);
  // Before any other thread starts: every thread inherits the blocked signal.
  xbprom::handleHangup(xbprom::onHangup);
  config::SetProgramArgs(argc, argv);
  config::SetVersionText(xbprom::versionText());
  config::PrintInfo("Zarvo metrics exporter for Prometheus monitoring", XB_BUILD_STAMP,
                    XB_COMMIT_LEVEL, XB_BUILD_PLATFORM);

  const xbprom::ConfigError err = xbprom::initConfig();
  if (const int status = xbprom::startupStatus(err, xbprom::exporterConfig()); status >= 0) {
    config::exitProcess(status);
  }
  // In every scrape from the first on, whatever the connection.
  if (zarvo::Error reg = metrics::DefaultRegistry()
                             .registerCollector(std::make_shared<xbprom::BuildInfoCollector>(
                                 xbprom::exporterConfig().namespace_))
                             .error();
      reg.failed()) {
    config::logError("Cannot register the build information with the metrics registry: %v", reg);
  }
  // Never destroyed: the server task may use the operations while the process ends.
  xbprom::LoopOps* ops = xbprom::makeLoopOps().release();
  config::exitProcess(xbprom::runLoop(*ops, xbprom::processState(), xbprom::exporterConfig()));
}
