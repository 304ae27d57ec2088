#include "zarvo/xbiglobals.h"

#include <cstdlib>
#include <cstring>

#include "zarvo/xbiattrs.h"
#include "zarvo/xbicb.h"

namespace zarvo::globals {

namespace {

constexpr const char* kSignalHandlingVar = "XBS_NO_SYNC_SIGNAL_HANDLING";

bool signalHandlingIsOff() {
  const char* v = std::getenv(kSignalHandlingVar);
  return v != nullptr && std::strcmp(v, "true") == 0;
}

void setSignalHandlingOff() {
  if (!signalHandlingIsOff()) setenv(kSignalHandlingVar, "true", 1);
}

// Before the static objects of the program are initialised (priority 101),
// so before main and any thread it starts.
__attribute__((constructor(101))) void setSignalHandlingOffAtStart() {
  setSignalHandlingOff();
}

// Guards the writes of the variable; readers elsewhere take no lock.
std::mutex& signalHandlingMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

void ensureNoSyncSignalHandling() {
  std::lock_guard<std::mutex> lock(signalHandlingMutex());
  setSignalHandlingOff();
}

std::unordered_map<int32_t, int32_t>& charAttrLengths() {
  static std::unordered_map<int32_t, int32_t> table = internal::builtInCharAttrLengths();
  return table;
}

std::once_flag& charAttrsExtended() {
  static std::once_flag flag;
  return flag;
}

const uint8_t*& pcfTracedMessageEnd() {
  thread_local const uint8_t* end = nullptr;
  return end;
}

std::atomic<void (*)(std::string_view line)>& pcfDiagnostics() {
  static std::atomic<void (*)(std::string_view line)> report{nullptr};
  return report;
}

std::unordered_map<std::string, cbInfo>& callbackMap() {
  static std::unordered_map<std::string, cbInfo> map;
  return map;
}

std::mutex& callbackMapMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace zarvo::globals
