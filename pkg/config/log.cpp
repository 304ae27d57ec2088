/*
 * Turns a level and a message into one finished line, logfmt or JSON, and delivers it to a sink or
 * to standard error. An ordinary message goes from vlog, which checks the level, through
 * writeMessage, which expands the format and takes the time, to writeLine, which sends the bytes
 * while holding one mutex. logWithoutAllocating builds its line in stack buffers instead and joins
 * that path only at writeLine. Level and format are atomics read outside the mutex, while the sink
 * is touched only inside it. exitProcess takes the same mutex for good, so no line can start once
 * the process is ending.
 */
#include "pkg/config/log.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace config {

namespace {

// Relaxed loads and stores are enough for these two: each value stands alone and no other data is
// published through it.
std::atomic<Level> currentLevel{Level::kInfo};
std::atomic<LogFormat> currentFormat{LogFormat::kLogfmt};

// Guards the output sink and the writing of each line. Never destroyed, so that
// a thread may log while the process ends.
std::mutex& outputMutex() {
  static auto* m = new std::mutex;
  return *m;
}
// Use the reference only with outputMutex held. An empty function selects standard error.
std::function<void(std::string_view)>& outputSink() {
  static auto* sink = new std::function<void(std::string_view)>;
  return *sink;
}

// Indexed by the numeric value of Level, so the order must match the enum; parseLevel turns an
// index back into a Level the same way.
constexpr std::string_view kNames[] = {"panic", "fatal", "error", "warn", "info", "debug", "trace"};

void writeLine(std::string_view line) {
  std::lock_guard<std::mutex> lock(outputMutex());
  if (outputSink()) {
    // The sink runs with the mutex held, so it must not log, replace the sink or call exitProcess:
    // each would lock the same mutex again on this thread.
    outputSink()(line);
    return;
  }
  // write() bypasses stdio, so text already buffered in stderr goes out first to keep its place
  // before this line.
  std::fflush(stderr);
  // One write per line, so that lines of other processes sharing the stream
  // do not interleave either.
  while (!line.empty()) {
    // write() may take only part of the line; the loop goes on from the first byte not yet taken.
    const ssize_t n = ::write(STDERR_FILENO, line.data(), line.size());
    if (n <= 0) break;
    line.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::string_view levelName(Level level) {
  return kNames[static_cast<int>(level)];
}

// Folds ASCII letters only, so the result does not depend on the locale. Blanks are not trimmed,
// and `*level` is left alone when the name is unknown.
bool parseLevel(std::string_view name, Level* level) {
  std::string lower(name);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (lower == "warning") lower = "warn";
  for (int i = 0; i < 7; i++) {
    if (lower == kNames[i]) {
      *level = static_cast<Level>(i);
      return true;
    }
  }
  return false;
}

void setLevel(Level level) {
  currentLevel.store(level, std::memory_order_relaxed);
}
Level logLevel() {
  return currentLevel.load(std::memory_order_relaxed);
}
bool logEnabled(Level level) {
  // A smaller number is more severe: with warn (3) configured, error (2) passes and info (4) does
  // not.
  return level <= logLevel();
}

// Unlike parseLevel this compares case exactly, so "JSON" is refused; `*format` then keeps its
// value.
bool parseLogFormat(std::string_view name, LogFormat* format) {
  if (name.empty() || name == "logfmt") {
    *format = LogFormat::kLogfmt;
  } else if (name == "json") {
    *format = LogFormat::kJSON;
  } else {
    return false;
  }
  return true;
}

void setLogFormat(LogFormat format) {
  currentFormat.store(format, std::memory_order_relaxed);
}

namespace {

// Appends `value` between double quotes, escaped as logfmt and JSON both
// escape a text.
void appendQuoted(std::string& out, std::string_view value) {
  static const char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (size_t i = 0; i < value.size();) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c >= 0x80) {
      // Length 0 marks a byte that starts no valid sequence. Only that byte is replaced, so the
      // scan picks up again at the very next one and a valid character after it survives.
      const size_t n = zarvo::utf8SequenceLength(value.substr(i));
      if (n == 0) {
        out.append("\\ufffd");
        i++;
      } else {
        out.append(value.substr(i, n));
        i += n;
      }
      continue;
    }
    i++;
    switch (c) {
      case '"':
        out.append("\\\"");
        break;
      case '\\':
        out.append("\\\\");
        break;
      case '\n':
        out.append("\\n");
        break;
      case '\r':
        out.append("\\r");
        break;
      case '\t':
        out.append("\\t");
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out.append("\\u00").push_back(kHex[c >> 4]);
          out.push_back(kHex[c & 0x0F]);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out.push_back('"');
}

std::string timeStamp(std::time_t t) {
  std::tm tm{};
  // The reentrant form is needed because lines are formatted before the output mutex is taken.
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return stamp;
}

}  // namespace

// A backslash alone does not force quotes: back\slash stays as it is, but once something else,
// such as a blank, calls for quotes, appendQuoted doubles it. An empty value is quoted so that the
// field is still visible.
std::string logfmtValue(std::string_view value) {
  bool needsQuotes = value.empty();
  for (size_t i = 0; i < value.size() && !needsQuotes;) {
    const auto c = static_cast<unsigned char>(value[i]);
    if (c <= ' ' || c == '=' || c == '"' || c == 0x7F) needsQuotes = true;
    const size_t n = zarvo::utf8SequenceLength(value.substr(i));
    if (n == 0) needsQuotes = true;
    i += n == 0 ? 1 : n;
  }
  if (!needsQuotes) return std::string(value);
  std::string out;
  out.reserve(value.size() + 2);
  appendQuoted(out, value);
  return out;
}

std::string formatLogLine(std::time_t t, Level level, std::string_view msg) {
  std::string line = "time=";
  line.append(timeStamp(t)).append(" level=").append(levelName(level)).append(" msg=");
  line.append(logfmtValue(msg)).push_back('\n');
  return line;
}

std::string formatJSONLogLine(std::time_t t, Level level, std::string_view msg) {
  std::string line = "{\"time\":\"";
  line.append(timeStamp(t)).append("\",\"level\":\"").append(levelName(level));
  line.append("\",\"msg\":");
  appendQuoted(line, msg);
  line.append("}\n");
  return line;
}

namespace {

// Does not look at the level; that is left to the caller, which is how vlogOperatorWarn gets past
// the filter. The text is built before writeLine locks, so a long format holds up no other thread.
void writeMessage(Level level, std::string_view format, zarvo::Args args) {
  const std::string msg = zarvo::VFormat(format, args);
  const std::time_t now = std::time(nullptr);
  writeLine(currentFormat.load(std::memory_order_relaxed) == LogFormat::kJSON
                ? formatJSONLogLine(now, level, msg)
                : formatLogLine(now, level, msg));
}

// Copies at most `cap` bytes of `msg` into `out` as the inside of a quoted
// value: quotes and backslashes escaped, control characters as blanks.
size_t copyEscaped(std::string_view msg, char* out, size_t cap) noexcept {
  size_t n = 0;
  for (const char ch : msg) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      // An escape needs both bytes or none: a lone backslash at the cut would escape the closing
      // quote of the field.
      if (n + 2 > cap) break;
      out[n++] = '\\';
      out[n++] = ch;
    } else {
      if (n + 1 > cap) break;
      out[n++] = c < 0x20 || c == 0x7F ? ' ' : ch;
    }
  }
  return n;
}

}  // namespace

void logWithoutAllocating(Level level, std::string_view msg) noexcept {
  if (!logEnabled(level)) return;
  const std::time_t t = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char stamp[32];
  std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%SZ", &tm);
  // 400 bytes of text fit the 512-byte line even in JSON: 32 bytes of fixed layout, 20 of time and
  // at most 5 of level name make 457.
  char text[400];
  // `text` has no terminating NUL; the length passed as the precision of %.*s is what stops
  // snprintf.
  const auto len = static_cast<int>(copyEscaped(msg.substr(0, sizeof text), text, sizeof text));
  const std::string_view name = levelName(level);
  const auto nameLen = static_cast<int>(name.size());
  char line[512];
  const int n = currentFormat.load(std::memory_order_relaxed) == LogFormat::kJSON
                    ? std::snprintf(line, sizeof line,
                                    "{\"time\":\"%s\",\"level\":\"%.*s\",\"msg\":\"%.*s\"}\n",
                                    stamp, nameLen, name.data(), len, text)
                    : std::snprintf(line, sizeof line, "time=%s level=%.*s msg=\"%.*s\"\n", stamp,
                                    nameLen, name.data(), len, text);
  if (n > 0) {
    // snprintf returns the length it wanted to write, so the view is capped at what the buffer
    // holds without its NUL.
    writeLine(std::string_view(line, std::min<size_t>(static_cast<size_t>(n), sizeof line - 1)));
  }
}

void vlog(Level level, std::string_view format, zarvo::Args args) {
  if (logEnabled(level)) writeMessage(level, format, args);
  // Outside the level check on purpose of the contract: with panic configured, a fatal message is
  // not written but the process still ends with status 1.
  if (level == Level::kFatal) exitProcess(1);
  if (level == Level::kPanic) {
    // abort() need not flush stdio buffers, so this is done first.
    std::fflush(stdout);
    std::fflush(stderr);
    std::abort();
  }
}

void vlogOperatorWarn(std::string_view format, zarvo::Args args) {
  writeMessage(Level::kWarn, format, args);
}

void setLogOutput(std::function<void(std::string_view line)> sink) {
  // Waiting for the mutex means that no thread is still inside the old sink when this returns, so
  // what that sink refers to may then be destroyed.
  std::lock_guard<std::mutex> lock(outputMutex());
  outputSink() = std::move(sink);
}

void exitProcess(int status) {
  // Taking the output lock waits for a line in progress and keeps other
  // threads from starting one; it is never released.
  outputMutex().lock();
  // _Exit does not promise to flush stdio, so both streams are flushed before it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(status);
}

}  // namespace config
