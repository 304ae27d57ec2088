// Captures what the collection library logs, for tests: installs a Logger
// whose every callback records the level and the formatted line, and
// removes it again when it goes out of scope.
//
// Not thread-safe: one test thread drives the library.
#ifndef XBMETRIC_TESTING_LOGCAPTURE_H
#define XBMETRIC_TESTING_LOGCAPTURE_H

#include <string>
#include <string_view>
#include <vector>

#include "xbmetric/log.h"
#include "zarvo/base/xbifmt.h"

namespace xbmetric::testing {

class LogCapture {
 public:
  struct Line {
    std::string level;
    std::string text;
  };

  // `withTrace`: also record trace lines (many per operation).
  explicit LogCapture(bool withTrace = false) {
    auto rec = [this](const char* level) {
      return [this, level](std::string_view f, zarvo::Args a) {
        lines.push_back({level, zarvo::VFormat(f, a)});
      };
    };
    table_ = Logger{withTrace ? rec("trace") : LogFn(),
                    rec("debug"),
                    rec("info"),
                    rec("warn"),
                    rec("error"),
                    rec("fatal"),
                    rec("panic"),
                    {}};
    SetLogger(&table_);
  }
  ~LogCapture() { SetLogger(nullptr); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The lines of one level.
  [[nodiscard]] std::vector<std::string> at(std::string_view level) const {
    std::vector<std::string> out;
    for (const Line& l : lines) {
      if (l.level == level) out.push_back(l.text);
    }
    return out;
  }
  // Whether a line of that level contains `part`.
  [[nodiscard]] bool has(std::string_view level, std::string_view part) const {
    for (const Line& l : lines) {
      if (l.level == level && l.text.find(part) != std::string::npos) return true;
    }
    return false;
  }

  std::vector<Line> lines;

 private:
  Logger table_;
};

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_LOGCAPTURE_H
