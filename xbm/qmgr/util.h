// util.h - small helpers of the simulated queue manager: identifiers, the
// product's date and time texts, secret comparison, the log.
#ifndef XBM_QMGR_UTIL_H
#define XBM_QMGR_UTIL_H

#include <string>
#include <string_view>

#include "services.h"

namespace xbqm {

// A new identifier, unique within this process and across restarts:
// "XBQM", a time stamp taken at start and a counter.
Id24 NewId();
// The identifier of `start` (microseconds), a process id and a counter.
Id24 MakeId(uint64_t start, uint64_t pid, uint64_t n);
std::string HexId(const Id24& id);

// YYYYMMDD and HHMMSSTH in UTC, as a message descriptor carries them.
std::string FormatPutDate(TimePoint t);
std::string FormatPutTime(TimePoint t);
// yyyy-mm-dd and hh.mm.ss in local time, as the queue manager shows them.
std::string FormatLocalDate(TimePoint t);
std::string FormatLocalTime(TimePoint t);

// Removes trailing blanks and NULs.
std::string TrimRight(std::string_view s);

// Compares two secrets in time that depends only on their lengths.
bool SecretEquals(std::string_view a, std::string_view b);

// One line on standard error: time, level, origin and text.
void LogLine(LogLevel level, std::string_view origin, std::string_view text);

}  // namespace xbqm

#endif  // XBM_QMGR_UTIL_H
