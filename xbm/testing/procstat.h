// procstat.h - what /proc says of a process, for the benchmarks: its CPU
// time and page faults so far, and its memory figures.
#ifndef XBM_TESTING_PROCSTAT_H
#define XBM_TESTING_PROCSTAT_H

#include <sys/types.h>

namespace xbmtest {

struct ProcessUsage {
  double cpuMs = 0;      // user and system, in clock ticks' steps
  long long faults = 0;  // minor and major page faults
};

// Zeros when the process cannot be read.
ProcessUsage UsageOf(pid_t pid);

// A field of /proc/PID/status given in kB ("VmRSS:", "VmHWM:"), in MB; 0
// when absent.
double StatusMB(pid_t pid, const char* field);

}  // namespace xbmtest

#endif  // XBM_TESTING_PROCSTAT_H
