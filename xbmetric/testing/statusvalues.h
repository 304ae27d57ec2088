// Readers of a status set for tests: the integer or text that an attribute
// holds for an object, none when it holds nothing; and the date and time
// texts of a moment as status replies carry them (local time).
//
// Not thread-safe: one test thread drives the library.
#ifndef XBMETRIC_TESTING_STATUSVALUES_H
#define XBMETRIC_TESTING_STATUSVALUES_H

#include <algorithm>
#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "xbmetric/globals.h"
#include "xbmetric/status.h"

namespace xbmetric::testing {

inline const StatusSet& statusSet(int kind) {
  return *GetObjectStatus("", kind);
}

inline std::optional<int64_t> intValue(int kind, const std::string& attr, const std::string& key) {
  const auto& values = statusSet(kind).Attributes.at(attr).Values;
  const auto it = values.find(key);
  if (it == values.end() || !it->second.IsInt64) return std::nullopt;
  return it->second.ValueInt64;
}

inline std::optional<std::string> textValue(int kind, const std::string& attr,
                                            const std::string& key) {
  const auto& values = statusSet(kind).Attributes.at(attr).Values;
  const auto it = values.find(key);
  if (it == values.end() || it->second.IsInt64) return std::nullopt;
  return it->second.ValueString;
}

// Every object key that any attribute of the kind holds a value for.
inline std::vector<std::string> keysOf(int kind) {
  std::vector<std::string> keys;
  for (const auto& [name, attr] : statusSet(kind).Attributes) {
    for (const auto& [key, value] : attr.Values) keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end());
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

// A cached channel with its instance limits, as the attribute inquiry
// leaves it.
inline ObjInfo cachedChannel(int64_t maxInst, int64_t maxInstC, int64_t type = 0) {
  ObjInfo info;
  info.exists = true;
  info.AttrMaxInst = maxInst;
  info.AttrMaxInstC = maxInstC;
  info.AttrChlType = type;
  return info;
}

// "YYYY-MM-DD" and "HH.MM.SS" of `t` in the local time zone.
inline std::pair<std::string, std::string> localStamp(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char date[16], time[16];
  std::strftime(date, sizeof date, "%Y-%m-%d", &tm);
  std::strftime(time, sizeof time, "%H.%M.%S", &tm);
  return {date, time};
}

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_STATUSVALUES_H
