#include "zarvo/xbiglobals.h"

#include "zarvo/xbiattrs.h"
#include "zarvo/xbicb.h"

namespace zarvo::globals {

std::unordered_map<int32_t, int32_t>& charAttrLengths() {
  static std::unordered_map<int32_t, int32_t> table = internal::builtInCharAttrLengths();
  return table;
}

std::once_flag& charAttrsExtended() {
  static std::once_flag flag;
  return flag;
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
