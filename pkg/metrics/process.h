// The collector of the process's own statistics, read from the proc file
// system on every collect:
//   process_cpu_seconds_total         user and system CPU time (counter)
//   process_open_fds                  open file descriptors
//   process_max_fds                   the soft limit of open files
//   process_virtual_memory_bytes      virtual memory size
//   process_virtual_memory_max_bytes  the soft limit of the address space
//   process_resident_memory_bytes     resident set size
//   process_start_time_seconds        start time, in seconds since the epoch
// A statistic that cannot be read is left out of that collect; a limit that
// is "unlimited" is the largest 64-bit unsigned number.
#ifndef PKG_METRICS_PROCESS_H
#define PKG_METRICS_PROCESS_H

#include <memory>
#include <string>

#include "pkg/metrics/metric.h"

namespace metrics {

// `procRoot` is the proc file system; the process is `procRoot`/`pid`.
std::shared_ptr<Collector> NewProcessCollector(std::string procRoot = "/proc",
                                               const std::string& pid = "self");

}  // namespace metrics

#endif  // PKG_METRICS_PROCESS_H
