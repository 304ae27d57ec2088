// The benchmarks' processor plan: two distinct allowed processors, threads
// and children that follow it, and the fallback on one processor.
#include "cpus.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

namespace {

// Pid 0 asks for the calling thread's mask, so this must run on the very thread whose processors
// are being checked.
std::vector<int> ThisThreadCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  EXPECT_EQ(::sched_getaffinity(0, sizeof set, &set), 0);
  return xbmtest::CpusOf(set);
}

// Runs `f` on a thread of its own, whose processors the test may change.
template <typename F>
void OnOwnThread(F f) {
  // The new thread starts with the caller's mask and takes its own changes with it when it ends,
  // so one test's pinning does not reach the next. Joining at once keeps the steps in order.
  std::thread t(f);
  t.join();
}

TEST(CpuPlan, TwoDistinctAllowedProcessorsThatThreadsAndChildrenFollow) {
  if (ThisThreadCpus().size() < 2) GTEST_SKIP() << "one processor: see the fallback";
  OnOwnThread([] {
    const std::vector<int> allowed = ThisThreadCpus();
    const xbmtest::CpuPlan plan = xbmtest::CpuPlan::Choose();
    ASSERT_TRUE(plan.pinned()) << plan.Describe();
    EXPECT_NE(plan.queueManager(), plan.application());
    for (int c : {plan.queueManager(), plan.application()}) {
      EXPECT_NE(std::find(allowed.begin(), allowed.end(), c), allowed.end()) << c;
    }
    EXPECT_NE(plan.Describe().find("queue manager on CPU " + std::to_string(plan.queueManager())),
              std::string::npos)
        << plan.Describe();
    plan.RunOnQueueManagerCpu();
    EXPECT_EQ(ThisThreadCpus(), std::vector<int>{plan.queueManager()});
    // A child started now runs there too.
    const pid_t child = ::fork();
    // The child reports through its exit status alone: a failed expectation recorded in its copy
    // of the memory would not reach the parent. It leaves by _exit, so it neither runs the
    // remaining tests nor flushes the parent's buffered output.
    if (child == 0) {
      cpu_set_t set;
      CPU_ZERO(&set);
      const bool there = ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) == 1 &&
                         CPU_ISSET(plan.queueManager(), &set);
      ::_exit(there ? 0 : 1);
    }
    int status = -1;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child was elsewhere";
    plan.RunOnApplicationCpu();
    EXPECT_EQ(ThisThreadCpus(), std::vector<int>{plan.application()});
    plan.RunOnOtherCpus();
    const std::vector<int> rest = ThisThreadCpus();
    // With 4 allowed processors, 2 must remain and neither may be a planned one. With exactly 2,
    // none would remain, so the plan has to give back both.
    if (allowed.size() > 2) {
      EXPECT_EQ(rest.size(), allowed.size() - 2);
      for (int c : rest) EXPECT_TRUE(c != plan.queueManager() && c != plan.application()) << c;
    } else {
      EXPECT_EQ(rest, allowed);
    }
  });
}

TEST(CpuPlan, OneProcessorOrNoPinningPinsNothingAndSaysSo) {
  OnOwnThread([] {
    // Narrowing the thread to one processor before Choose reaches the fallback even on a host with
    // many. Any allowed processor would do; the first is sure to exist.
    const int only = ThisThreadCpus().front();
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(only, &one);
    ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
    const xbmtest::CpuPlan plan = xbmtest::CpuPlan::Choose();
    EXPECT_FALSE(plan.pinned());
    EXPECT_EQ(plan.Describe(),
              "only CPU " + std::to_string(only) +
                  " allowed: not pinned, the queue manager and the application share it");
    // An unpinned plan must leave the mask alone.
    plan.RunOnApplicationCpu();
    EXPECT_EQ(ThisThreadCpus(), std::vector<int>{only}) << "left as it was";
  });
  OnOwnThread([] {
    const std::vector<int> allowed = ThisThreadCpus();
    const xbmtest::CpuPlan plan = xbmtest::CpuPlan::Choose(false);
    EXPECT_FALSE(plan.pinned());
    EXPECT_EQ(plan.Describe(), "not pinned (on request)");
    // The mask was never narrowed here, so a change would show on a host with several processors.
    plan.RunOnQueueManagerCpu();
    EXPECT_EQ(ThisThreadCpus(), allowed);
  });
}

}  // namespace
