// cpus.h - separate processors for a benchmark's processes, as on a real
// host, where the queue manager and its applications do not share a core.
//
// A plan names two distinct processors of those this process may run on:
// one for the queue manager, one for the application (the exporter, or the
// benchmark's own client). Processes started by a thread inherit its
// processors, so a benchmark moves its thread onto a processor, starts the
// process there, and moves on:
//
//   const xbmtest::CpuPlan cpus = xbmtest::CpuPlan::Choose();
//   std::printf("%s\n", cpus.Describe().c_str());
//   cpus.RunOnQueueManagerCpu();   // then start xbqmsim
//   cpus.RunOnApplicationCpu();    // then start the exporter, or call it here
//   cpus.RunOnOtherCpus();         // the HTTP client, off both
//
// With one processor allowed nothing is pinned (Describe says so). Not
// thread-safe: each call changes the calling thread only.
#ifndef XBM_TESTING_CPUS_H
#define XBM_TESTING_CPUS_H

#include <sched.h>

#include <string>
#include <vector>

namespace xbmtest {

class CpuPlan {
 public:
  // The two least busy of the allowed processors over a short sample of
  // /proc/stat (a shared machine's other work stays off them as far as it
  // can be seen); `pin` false makes a plan that pins nothing.
  static CpuPlan Choose(bool pin = true);

  [[nodiscard]] bool pinned() const { return queueManager_ >= 0; }
  [[nodiscard]] int queueManager() const { return queueManager_; }
  [[nodiscard]] int application() const { return application_; }
  // "queue manager on CPU 3, application on CPU 7 (of 0-14)", or why
  // nothing is pinned.
  [[nodiscard]] std::string Describe() const;

  void RunOnQueueManagerCpu() const;
  void RunOnApplicationCpu() const;
  // Every allowed processor but the two (all of them when no other is left).
  void RunOnOtherCpus() const;

 private:
  std::vector<int> allowed_;
  int queueManager_ = -1, application_ = -1;
  std::string note_;
};

// The processors of `set` in increasing order.
std::vector<int> CpusOf(const cpu_set_t& set);
// The busy time (user, nice, system, irq, softirq, steal) of each processor
// so far, in clock ticks, indexed by processor number.
std::vector<long long> CpuBusyTicks();

}  // namespace xbmtest

#endif  // XBM_TESTING_CPUS_H
