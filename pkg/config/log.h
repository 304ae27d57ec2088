// The process-wide leveled logger.
//
// Every message is one line on standard error, in logfmt form (the default):
//   time=2026-01-02T15:04:05Z level=info msg="Connected to queue manager QM1"
// (UTC, whole seconds; msg quoted and escaped when it needs it), or as one
// JSON object with the same three fields:
//   {"time":"2026-01-02T15:04:05Z","level":"info","msg":"Connected to ..."}
// A message is written when its level is the configured one or more severe;
// logOperatorWarn writes whatever the level. A fatal message ends the process
// with status 1 after it is written, a panic message aborts it.
//
// All functions may be called from any thread; lines never interleave.
#ifndef CONFIG_LOG_H
#define CONFIG_LOG_H

#include <array>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include "zarvo/base/xbifmt.h"

namespace config {

// From the most severe to the most verbose.
enum class Level { kPanic, kFatal, kError, kWarn, kInfo, kDebug, kTrace };

// "panic", "fatal", "error", "warn", "info", "debug", "trace".
std::string_view levelName(Level level);
// Case-insensitive; "warning" is accepted for warn. False for an unknown name.
bool parseLevel(std::string_view name, Level* level);

// Until setLevel is called the level is info.
void setLevel(Level level);
Level logLevel();
bool logEnabled(Level level);

enum class LogFormat { kLogfmt, kJSON };
// "logfmt" or "json"; the empty text is logfmt. False for any other name.
bool parseLogFormat(std::string_view name, LogFormat* format);
// Until setLogFormat is called the format is logfmt.
void setLogFormat(LogFormat format);

// Ends the process with `status`: flushes standard output and standard error
// and exits without running the destructors of process-wide objects, which
// other threads may still be using. A line being written by another thread is
// finished first.
[[noreturn]] void exitProcess(int status);

// Formats and writes one message (see the top of this file).
void vlog(Level level, std::string_view format, zarvo::Args args);

template <typename... T>
void logAt(Level level, std::string_view format, const T&... args) {
  if (!logEnabled(level) && level != Level::kFatal && level != Level::kPanic) return;
  const std::array<zarvo::Arg, sizeof...(T)> a{zarvo::Arg(args)...};
  vlog(level, format, a);
}
template <typename... T>
void logTrace(std::string_view format, const T&... args) {
  logAt(Level::kTrace, format, args...);
}
template <typename... T>
void logDebug(std::string_view format, const T&... args) {
  logAt(Level::kDebug, format, args...);
}
template <typename... T>
void logInfo(std::string_view format, const T&... args) {
  logAt(Level::kInfo, format, args...);
}
template <typename... T>
void logWarn(std::string_view format, const T&... args) {
  logAt(Level::kWarn, format, args...);
}
template <typename... T>
void logError(std::string_view format, const T&... args) {
  logAt(Level::kError, format, args...);
}
// A warning about what the operator gave or did (the configuration, a
// signal), written at warn level whatever the configured level: the level
// comes from that same configuration, and these lines say how to mend it.
void vlogOperatorWarn(std::string_view format, zarvo::Args args);
template <typename... T>
void logOperatorWarn(std::string_view format, const T&... args) {
  const std::array<zarvo::Arg, sizeof...(T)> a{zarvo::Arg(args)...};
  vlogOperatorWarn(format, a);
}
template <typename... T>
[[noreturn]] void logFatal(std::string_view format, const T&... args) {
  logAt(Level::kFatal, format, args...);
  exitProcess(1);  // not reached: vlog ends the process
}

// Writes `msg` at `level` as every message is written, without allocating:
// for the paths where memory or threads ran out. `msg` is a fixed text that
// needs no escaping (no '"', '\\' or control characters); more than 400
// bytes of it are cut.
void logWithoutAllocating(Level level, std::string_view msg) noexcept;

// One log line, line end included, for the time `t` (seconds since the epoch).
std::string formatLogLine(std::time_t t, Level level, std::string_view msg);
// The same line as a JSON object; msg is escaped as logfmtValue escapes a
// quoted value, and always quoted.
std::string formatJSONLogLine(std::time_t t, Level level, std::string_view msg);
// `value` as logfmt writes it: as it stands when it needs no quotes, else in
// double quotes with \" \\ \n \r \t, \u00XX for other control characters and
// \ufffd for bytes that are not UTF-8.
std::string logfmtValue(std::string_view value);

// Sends the lines to `sink` instead of standard error; an empty function
// restores standard error. For tests.
void setLogOutput(std::function<void(std::string_view line)> sink);

}  // namespace config

#endif  // CONFIG_LOG_H
