/*
 * Stores callback registrations in a shared map under text keys made of both handles. The mutex is
 * not recursive, so code between mapLock and mapUnlock must use the map directly and not call the
 * operations here that lock.
 */
#include "zarvo/xbicb.h"

#include <mutex>
#include <utility>

#include "zarvo/xbiglobals.h"

namespace zarvo {

std::string makeKey(int32_t hConn, int32_t hObj) {
  return std::to_string(hConn) + "/" + std::to_string(hObj);
}

std::string makePartialKey(int32_t hConn) {
  return std::to_string(hConn) + "/";
}

void mapLock() {
  globals::callbackMapMutex().lock();
}
void mapUnlock() {
  globals::callbackMapMutex().unlock();
}

void addCallback(const std::string& key, cbInfo info) {
  std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
  // A second registration under the same key replaces the first.
  globals::callbackMap().insert_or_assign(key, std::move(info));
}

bool removeCallback(const std::string& key) {
  std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
  return globals::callbackMap().erase(key) > 0;
}

size_t removeConnectionCallbacks(int32_t hConn) {
  const std::string prefix = makePartialKey(hConn);
  std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
  return std::erase_if(globals::callbackMap(),
                       [&](const auto& entry) { return entry.first.starts_with(prefix); });
}

std::optional<cbInfo> findCallback(const std::string& key) {
  std::lock_guard<std::mutex> lock(globals::callbackMapMutex());
  const auto& map = globals::callbackMap();
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  // The copy is made before the lock is released, so a later removal cannot affect it.
  return it->second;
}

}  // namespace zarvo
