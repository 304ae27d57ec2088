/*
 * Supplies identifiers, fixed-width date and time texts, blank trimming, secret comparison and
 * logging. NewId feeds MakeId a time, the process id and a counter, and HexId turns the result
 * into text. The date and time formatters and LogLine share Broken, which picks UTC or local time.
 * Shared state is limited to the first-call time and counter in NewId and the mutex that LogLine
 * holds while it writes.
 */
#include "util.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <mutex>

namespace xbqm {

namespace {

std::mutex g_logMu;  // keeps log lines whole

std::tm Broken(TimePoint t, bool utc) {
  std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  if (utc) {
    gmtime_r(&secs, &tm);
  } else {
    localtime_r(&secs, &tm);
  }
  return tm;
}

// Drops whole seconds, then the last digit: 1234 ms past the epoch gives 234 and so 23.
int Hundredths(TimePoint t) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
  return static_cast<int>((ms % 1000) / 10);
}

}  // namespace

Id24 NewId() {
  // Read once, at the first call; the language guards this initialisation when threads race.
  // Relaxed order is enough for the counter, since only the uniqueness of each increment matters.
  static const uint64_t start = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(Clock::now().time_since_epoch())
          .count());
  static std::atomic<uint64_t> counter{0};
  return MakeId(start, static_cast<uint64_t>(getpid()),
                counter.fetch_add(1, std::memory_order_relaxed));
}

// Big-endian fields at offsets 0, 4, 12 and 16 fill the 24 bytes, so identifiers of one process
// compare bytewise in counter order. Only the low 32 bits of pid are kept.
Id24 MakeId(uint64_t start, uint64_t pid, uint64_t n) {
  Id24 id{};
  const char tag[4] = {'X', 'B', 'Q', 'M'};
  for (size_t i = 0; i < 4; ++i) id[i] = static_cast<uint8_t>(tag[i]);
  for (size_t i = 0; i < 8; ++i) id[4 + i] = static_cast<uint8_t>(start >> (56 - 8 * i));
  for (size_t i = 0; i < 4; ++i) id[12 + i] = static_cast<uint8_t>(pid >> (24 - 8 * i));
  for (size_t i = 0; i < 8; ++i) id[16 + i] = static_cast<uint8_t>(n >> (56 - 8 * i));
  return id;
}

std::string HexId(const Id24& id) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  s.reserve(48);
  for (uint8_t b : id) {
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

std::string FormatPutDate(TimePoint t) {
  std::tm tm = Broken(t, true);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
                tm.tm_mday);
  return buf;
}

std::string FormatPutTime(TimePoint t) {
  std::tm tm = Broken(t, true);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d%02d%02d%02d", tm.tm_hour, tm.tm_min, tm.tm_sec,
                Hundredths(t));
  return buf;
}

std::string FormatLocalDate(TimePoint t) {
  std::tm tm = Broken(t, false);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", (tm.tm_year + 1900) % 10000, tm.tm_mon + 1,
                tm.tm_mday);
  return buf;
}

std::string FormatLocalTime(TimePoint t) {
  std::tm tm = Broken(t, false);
  char buf[48];
  std::snprintf(buf, sizeof buf, "%02d.%02d.%02d", tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

std::string TrimRight(std::string_view s) {
  // The text ends at the first NUL, whatever follows it, and blanks are cut after that: "ab \0cd"
  // becomes "ab".
  size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

bool SecretEquals(std::string_view a, std::string_view b) {
  size_t n = a.size() > b.size() ? a.size() : b.size();
  // Seeded with the lengths, so that "ab" and "ab\0" differ although the missing byte reads as 0
  // below.
  volatile unsigned diff = static_cast<unsigned>(a.size() ^ b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned x = i < a.size() ? static_cast<unsigned char>(a[i]) : 0U;
    unsigned y = i < b.size() ? static_cast<unsigned char>(b[i]) : 0U;
    diff = diff | (x ^ y);
  }
  return diff == 0;
}

void LogLine(LogLevel level, std::string_view origin, std::string_view text) {
  const char* name = "INFO";
  switch (level) {
    case LogLevel::kError:
      name = "ERROR";
      break;
    case LogLevel::kWarn:
      name = "WARN";
      break;
    case LogLevel::kInfo:
      name = "INFO";
      break;
    case LogLevel::kDebug:
      name = "DEBUG";
      break;
  }
  TimePoint now = Clock::now();
  std::tm tm = Broken(now, false);
  auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::lock_guard<std::mutex> lk(g_logMu);
  // The views need not end in NUL, hence the explicit lengths.
  std::fprintf(stderr, "%04d-%02d-%02d %02d:%02d:%02d.%03d xbqmsim %s %.*s: %.*s\n",
               tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec,
               static_cast<int>(ms), name, static_cast<int>(origin.size()), origin.data(),
               static_cast<int>(text.size()), text.data());
}

}  // namespace xbqm
