// The callback registry: which function to call when the library delivers a
// message or an event for a (connection, object) pair, and the dispatcher
// that the library's calls go through.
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
#include <optional>
#include <string>

#include "zarvo/base/xbistr.h"
#include "zarvo/xbi.h"

namespace zarvo {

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
// Stores `info` under `key`; returns the registration it replaced, if any.
std::optional<cbInfo> exchangeCallback(const std::string& key, cbInfo info);
// Puts back what exchangeCallback replaced: `previous`, or no registration.
void restoreCallback(const std::string& key, std::optional<cbInfo> previous);
// Gives every registration of the connection `area`; returns how many.
size_t setConnectionArea(int32_t hConn, const std::any& area);
// The registration that a call of the library for (hConn, hObj) goes to: the
// one under their key; failing that, for an event call of the connection
// (XBCBCT_EVENT_CALL with object handle 0), the first registration of the
// connection met in the registry, with a new nameless object of its
// connection.
std::optional<cbInfo> callbackFor(int32_t hConn, int32_t hObj, int32_t callType);

namespace internal {

// The binding's side of every call of the library: the descriptor and get
// options from the library's (defaults when absent), the context with the
// registration's areas, the completion and reason as an XBReturn of
// "XBCALLBACK", and the message's data (DataLength bytes, but never more than
// the BufferLength bytes the library passed). Calls the registered function,
// without the registry's lock; without a registration calls nothing.
void dispatchCallback(XBHCONN hConn, const ::XBMD* md, const ::XBGMO* gmo, const void* buffer,
                      const ::XBCBC* context);

}  // namespace internal

}  // namespace zarvo

// The function the library calls for every registration made through the
// binding; it hands the call to the dispatcher.
extern "C" XBCALLBACK XBCALLBACK_C;

#endif  // ZARVO_XBICB_H
