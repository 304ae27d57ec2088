// qmgr_internal.h - what the sources of the queue manager core share
// besides qmgr.h: small helpers of no use outside the core.
#ifndef XBM_QMGR_QMGR_INTERNAL_H
#define XBM_QMGR_QMGR_INTERNAL_H

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <string_view>

#include "qmgr.h"

namespace xbqm {

// The longest a waiting get sleeps before it looks again at the queue, the
// connection and shutdown.
inline constexpr auto kWaitSlice = std::chrono::milliseconds(200);

inline bool IsZero(const Id24& id) {
  return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

inline std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

inline int64_t ToMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

inline bool IsPersistent(const StoredMsg& m) {
  return m.md.persistence == XBPER_PERSISTENT;
}

inline std::string ProcessUser() {
  passwd pw{};
  passwd* res = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr) return pw.pw_name;
  return "xbqmsim";
}

inline bool ValidObjectChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '.' || ch == '/' || ch == '_' || ch == '%';
}

inline bool HasWildcard(std::string_view topic) {
  size_t start = 0;
  while (start <= topic.size()) {
    size_t end = topic.find('/', start);
    if (end == std::string_view::npos) end = topic.size();
    std::string_view level = topic.substr(start, end - start);
    if (level == "#" || level == "+") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace xbqm

#endif  // XBM_QMGR_QMGR_INTERNAL_H
