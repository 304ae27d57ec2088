/*
 * Picks two processors by measured load and moves the calling thread onto them through its
 * affinity mask. Choose reads the allowed set, samples the busy ticks twice and keeps the two
 * least busy; the RunOn methods then apply that choice. A plan that pins nothing keeps both
 * numbers at -1 and carries its reason in note_, which Describe returns.
 */
#include "cpus.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

namespace xbmtest {

namespace {

void RunOn(const std::vector<int>& cpus) {
  // Pid 0 below means the calling thread, so threads that already run keep their processors.
  if (cpus.empty()) return;
  cpu_set_t set;
  CPU_ZERO(&set);
  for (int c : cpus) CPU_SET(c, &set);
  (void)::sched_setaffinity(0, sizeof set, &set);
}

std::string ListText(const std::vector<int>& cpus) {
  std::string s;
  for (size_t i = 0; i < cpus.size(); ++i) {
    // Stretches j to the end of a consecutive run: {0, 1, 2, 5} gives "0-2,5". The input must be
    // in increasing order, as CpusOf returns it.
    size_t j = i;
    while (j + 1 < cpus.size() && cpus[j + 1] == cpus[j] + 1) ++j;
    if (!s.empty()) s += ",";
    s += std::to_string(cpus[i]);
    if (j > i) s.append("-").append(std::to_string(cpus[j]));
    i = j;
  }
  return s;
}

}  // namespace

std::vector<int> CpusOf(const cpu_set_t& set) {
  std::vector<int> cpus;
  for (int c = 0; c < CPU_SETSIZE; ++c) {
    if (CPU_ISSET(c, &set)) cpus.push_back(c);
  }
  return cpus;
}

std::vector<long long> CpuBusyTicks() {
  std::vector<long long> busy;
  std::ifstream in("/proc/stat");
  for (std::string line; std::getline(in, line);) {
    // The total line, "cpu" and a blank, fails the digit test, so just the numbered lines count.
    if (line.rfind("cpu", 0) != 0 || line.size() < 4 || line[3] < '0' || line[3] > '9') continue;
    std::istringstream f(line.substr(3));
    size_t cpu = 0;
    long long user = 0, nice = 0, sys = 0, idle = 0, iowait = 0, irq = 0, soft = 0, steal = 0;
    f >> cpu >> user >> nice >> sys >> idle >> iowait >> irq >> soft >> steal;
    // Processor numbers may have gaps; a skipped one stays at 0.
    if (busy.size() <= cpu) busy.resize(cpu + 1, 0);
    busy[cpu] = user + nice + sys + irq + soft + steal;
  }
  return busy;
}

CpuPlan CpuPlan::Choose(bool pin) {
  CpuPlan p;
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) != 0) {
    p.note_ = "the allowed processors are unknown: not pinned";
    return p;
  }
  p.allowed_ = CpusOf(set);
  if (!pin) {
    p.note_ = "not pinned (on request)";
    return p;
  }
  if (p.allowed_.size() < 2) {
    p.note_ = "only CPU " + ListText(p.allowed_) +
              " allowed: not pinned, the queue manager and the application share it";
    return p;
  }
  const std::vector<long long> before = CpuBusyTicks();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const std::vector<long long> after = CpuBusyTicks();
  std::vector<std::pair<long long, int>> load;
  for (int c : p.allowed_) {
    const auto i = static_cast<size_t>(c);
    const long long used = i < before.size() && i < after.size() ? after[i] - before[i] : 0;
    load.emplace_back(used, c);
  }
  // Pairs compare by ticks first, then by processor number. With ticks 5, 0, 0, 2 on CPUs 0 to 3,
  // the queue manager gets CPU 1 and the application CPU 2.
  std::stable_sort(load.begin(), load.end());
  p.queueManager_ = load[0].second;
  p.application_ = load[1].second;
  return p;
}

std::string CpuPlan::Describe() const {
  if (!pinned()) return note_;
  return "queue manager on CPU " + std::to_string(queueManager_) + ", application on CPU " +
         std::to_string(application_) + " (of " + ListText(allowed_) + ")";
}

void CpuPlan::RunOnQueueManagerCpu() const {
  if (pinned()) RunOn({queueManager_});
}

void CpuPlan::RunOnApplicationCpu() const {
  if (pinned()) RunOn({application_});
}

void CpuPlan::RunOnOtherCpus() const {
  std::vector<int> rest;
  for (int c : allowed_) {
    if (c != queueManager_ && c != application_) rest.push_back(c);
  }
  // Without pinning, -1 matches no processor, so rest is the whole allowed set.
  RunOn(rest.empty() ? allowed_ : rest);
}

}  // namespace xbmtest
