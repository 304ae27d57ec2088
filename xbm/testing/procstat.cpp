#include "procstat.h"

#include <unistd.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace xbmtest {

ProcessUsage UsageOf(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The command name in parentheses may hold blanks: fields count from
  // after its closing parenthesis, the state being the third.
  const size_t paren = stat.rfind(')');
  if (paren == std::string::npos) return {};
  std::istringstream fields(stat.substr(paren + 2));
  std::string f;
  ProcessUsage u;
  unsigned long long ticks = 0;
  for (int i = 3; i <= 15 && fields >> f; i++) {
    if (i == 10 || i == 12) u.faults += std::stoll(f);  // minflt, majflt
    if (i == 14 || i == 15) ticks += std::stoull(f);    // utime, stime
  }
  u.cpuMs = static_cast<double>(ticks) * 1000 / static_cast<double>(sysconf(_SC_CLK_TCK));
  return u;
}

double StatusMB(pid_t pid, const char* field) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind(field, 0) == 0) return std::stod(line.substr(std::strlen(field))) / 1024;
  }
  return 0;
}

}  // namespace xbmtest
