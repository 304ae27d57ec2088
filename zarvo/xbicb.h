// The callback registry: which function to call when the library delivers a
// message or an event for a (connection, object) pair.
//
// One process-wide map from makeKey(connection handle, object handle) to a
// registration, guarded by one mutex. Callbacks arrive on the library's
// threads, so every access takes the lock; it is held only for lookups,
// inserts, deletes and updates, never while a callback runs or the library is
// called. Disc removes a connection's registrations, Close an object's.
#ifndef ZARVO_XBICB_H
#define ZARVO_XBICB_H

#include <any>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>

#include "zarvo/xbi.h"
#include "zarvo/xbistr.h"

namespace zarvo {

// The callback context handed to a callback function.
struct XBCBC {
  int32_t CallType = 0;
  std::any CallbackArea;
  std::any ConnectionArea;
  int32_t State = 0;
  int32_t DataLength = 0;
  int32_t BufferLength = 0;
  int32_t Flags = 0;
  int32_t ReconnectDelay = 0;
};

// A message consumer or event handler.
using XBCallback = std::function<void(XBQueueManager&, XBObject&, XBMD&, XBGMO&,
                                      std::span<const uint8_t>, XBCBC&, const XBReturn&)>;

// One registration.
struct cbInfo {
  XBObject object;  // the object the callback is for (nameless for a connection)
  XBCallback callbackFunction;
  std::any callbackArea;
  std::any connectionArea;
};

// "5/12" for connection 5 and object 12; a connection-level registration uses
// object handle 0.
std::string makeKey(int32_t hConn, int32_t hObj);
// "5/": the prefix of every key of connection 5.
std::string makePartialKey(int32_t hConn);

// Take and release the registry's mutex, for code that works on
// globals::callbackMap() directly.
void mapLock();
void mapUnlock();

// The operations below take the lock themselves.
void addCallback(const std::string& key, cbInfo info);
// True when a registration was removed.
bool removeCallback(const std::string& key);
// Removes every registration of the connection; returns how many.
size_t removeConnectionCallbacks(int32_t hConn);
// A copy of the registration under `key`, if any.
std::optional<cbInfo> findCallback(const std::string& key);

}  // namespace zarvo

#endif  // ZARVO_XBICB_H
