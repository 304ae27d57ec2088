/*
 * Keeps a map of registered functions in step with the library and turns each call the library
 * makes into a call of one of them. The CB methods convert their records to the C structures and
 * meet in callbackVerb, which changes the map around XBCB; Ctl spreads a connection area over the
 * map before XBCTL. In the other direction XBCALLBACK_C passes the library's arguments to
 * dispatchCallback, which looks up a registration with callbackFor, converts the arguments back
 * and runs the function. The map functions return copies, so nothing they return depends on the
 * lock still being held.
 */
#include "zarvo/xbicb.h"

#include <algorithm>
#include <mutex>
#include <utility>
#include <vector>

#include "zarvo/xbiglobals.h"

namespace zarvo {

namespace {

using Lock = std::lock_guard<std::mutex>;

bool ofConnection(const std::string& key, const std::string& prefix) {
  return key.starts_with(prefix);
}

// Registers, deregisters, suspends or resumes through the library, keeping
// the registry in step with it. A registration is stored before the library
// is asked: the library may call it before XBCB returns (the register call,
// or a message when consumption runs), and a message delivered without a
// registration would be lost. It is taken back unless the library
// registered it.
Error callbackVerb(XBHCONN hConn, const XBObject& object, int32_t operation, const XBCBD& cbd,
                   ::XBMD* md, ::XBGMO* gmo) {
  // Suspend and resume change nothing in the registry, so a suspended registration keeps its
  // function and areas.
  const bool registering = operation == XBOP_REGISTER;
  if (registering && !cbd.CallbackFunction) {
    return internal::refused(XBRC_CALLBACK_ROUTINE_ERROR, "XBCB");
  }
  ::XBCBD c{};
  internal::copyCBDtoC(cbd, &c);
  const std::string key = makeKey(hConn, object.hObj);
  std::optional<cbInfo> previous;
  if (registering) {
    // The connection area starts empty; a later Ctl fills it through setConnectionArea.
    previous = exchangeCallback(key, cbInfo{object, cbd.CallbackFunction, cbd.CallbackArea, {}});
  }
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBCB(hConn, operation, &c, object.hObj, md, gmo, &cc, &rc);
  // A warning counts as not registered here too. If "5/12" already had a function and its
  // replacement is refused, the earlier one is back in place afterwards.
  if (registering && cc != XBCC_OK) restoreCallback(key, std::move(previous));
  // The entry goes after XBCB has returned, because the library may make a deregister call from
  // inside XBCB and that call still has to find its function.
  if (operation == XBOP_DEREGISTER && cc == XBCC_OK) removeCallback(key);
  return internal::callResult(cc, rc, "XBCB");
}

XBCBC contextOf(const ::XBCBC& c) {
  XBCBC r;
  r.CallType = c.CallType;
  r.State = c.State;
  r.DataLength = c.DataLength;
  r.BufferLength = c.BufferLength;
  r.Flags = c.Flags;
  // The field belongs to version 2 of the context, so for a version 1 context it is not read and
  // the result is 0.
  r.ReconnectDelay = c.Version >= XBCBC_VERSION_2 ? c.ReconnectDelay : 0;
  return r;
}

// The message's bytes: DataLength of them, but no more than the library
// passed (a message that was not removed because it did not fit is longer
// than its buffer).
std::vector<uint8_t> messageBytes(const void* buffer, const ::XBCBC& c) {
  if (buffer == nullptr) return {};
  // The clamp to 0 comes before the cast, since a negative length would turn into a huge size_t. A
  // DataLength of 8 with a BufferLength of 4 gives 4 bytes.
  const auto n = static_cast<size_t>(std::max(std::min(c.DataLength, c.BufferLength), 0));
  const auto* p = static_cast<const uint8_t*>(buffer);
  return std::vector<uint8_t>(p, p + n);
}

}  // namespace

std::string makeKey(int32_t hConn, int32_t hObj) {
  return std::to_string(hConn) + "/" + std::to_string(hObj);
}

// The closing slash keeps connections apart: "5/" matches "5/12" but not "51/3".
std::string makePartialKey(int32_t hConn) {
  return std::to_string(hConn) + "/";
}

// The mutex is not recursive: calling addCallback, findCallback or another function that locks for
// itself between mapLock and mapUnlock would block for good.
void mapLock() {
  globals::callbackMapMutex().lock();
}
void mapUnlock() {
  globals::callbackMapMutex().unlock();
}

void addCallback(const std::string& key, cbInfo info) {
  Lock lock(globals::callbackMapMutex());
  globals::callbackMap().insert_or_assign(key, std::move(info));
}

bool removeCallback(const std::string& key) {
  Lock lock(globals::callbackMapMutex());
  return globals::callbackMap().erase(key) > 0;
}

size_t removeConnectionCallbacks(int32_t hConn) {
  const std::string prefix = makePartialKey(hConn);
  Lock lock(globals::callbackMapMutex());
  return std::erase_if(globals::callbackMap(),
                       [&](const auto& entry) { return ofConnection(entry.first, prefix); });
}

std::optional<cbInfo> findCallback(const std::string& key) {
  Lock lock(globals::callbackMapMutex());
  const auto& map = globals::callbackMap();
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// Lookup and replacement share one hold of the lock, so a delivery on another thread finds either
// the old registration or the new one, never a gap.
std::optional<cbInfo> exchangeCallback(const std::string& key, cbInfo info) {
  Lock lock(globals::callbackMapMutex());
  auto& map = globals::callbackMap();
  const auto it = map.find(key);
  if (it == map.end()) {
    map.emplace(key, std::move(info));
    return std::nullopt;
  }
  std::optional<cbInfo> previous = std::move(it->second);
  it->second = std::move(info);
  return previous;
}

void restoreCallback(const std::string& key, std::optional<cbInfo> previous) {
  Lock lock(globals::callbackMapMutex());
  if (previous) {
    globals::callbackMap().insert_or_assign(key, std::move(*previous));
  } else {
    globals::callbackMap().erase(key);
  }
}

size_t setConnectionArea(int32_t hConn, const std::any& area) {
  const std::string prefix = makePartialKey(hConn);
  Lock lock(globals::callbackMapMutex());
  size_t n = 0;
  for (auto& [key, info] : globals::callbackMap()) {
    if (!ofConnection(key, prefix)) continue;
    info.connectionArea = area;
    ++n;
  }
  return n;
}

std::optional<cbInfo> callbackFor(int32_t hConn, int32_t hObj, int32_t callType) {
  Lock lock(globals::callbackMapMutex());
  const auto& map = globals::callbackMap();
  if (const auto it = map.find(makeKey(hConn, hObj)); it != map.end()) return it->second;
  // Without an exact match, a message or an event for a particular object has no receiver, and the
  // dispatcher drops the call.
  if (callType != XBCBCT_EVENT_CALL || hObj != 0) return std::nullopt;
  const std::string prefix = makePartialKey(hConn);
  for (const auto& [key, info] : map) {
    if (!ofConnection(key, prefix)) continue;
    cbInfo found = info;
    // The consumer's own object would suggest that the event concerns its queue, so the copy gets
    // an empty object that keeps just the queue manager.
    found.object = XBObject{};
    found.object.qMgr = info.object.qMgr;
    return found;
  }
  return std::nullopt;
}

Error XBObject::CB(int32_t operation, const XBCBD& cbd, XBMD& md, XBGMO& gmo) {
  if (Error e = checkMD(md, "XBCB"); e.failed()) return e;
  if (Error e = checkGMO(gmo, "XBCB"); e.failed()) return e;
  ::XBMD cmd{};
  ::XBGMO cgmo{};
  internal::copyMDtoC(md, &cmd);
  internal::copyGMOtoC(gmo, &cgmo);
  return callbackVerb(internal::connectionOf(qMgr), *this, operation, cbd, &cmd, &cgmo);
}

Error XBQueueManager::CB(int32_t operation, const XBCBD& cbd) {
  XBObject connection;
  connection.qMgr = this;
  // The object is left with handle 0, so the registration of connection 5 is stored under "5/0".
  // There is no message descriptor or get options at this level.
  return callbackVerb(hConn, connection, operation, cbd, nullptr, nullptr);
}

Error XBQueueManager::Ctl(int32_t operation, const XBCTLO& ctlo) {
  // The area is stored first because XBCTL may lead to start or stop calls before it returns, and
  // those should already carry it.
  setConnectionArea(hConn, ctlo.ConnectionArea);
  ::XBCTLO c{};
  internal::copyCTLOtoC(ctlo, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBCTL(hConn, operation, &c, &cc, &rc);
  return internal::callResult(cc, rc, "XBCTL");
}

namespace internal {

void dispatchCallback(XBHCONN hConn, const ::XBMD* md, const ::XBGMO* gmo, const void* buffer,
                      const ::XBCBC* context) {
  if (context == nullptr) return;
  std::optional<cbInfo> reg = callbackFor(hConn, context->Hobj, context->CallType);
  if (!reg || !reg->callbackFunction) return;
  XBMD mdRecord = NewXBMD();
  if (md != nullptr) copyMDfromC(mdRecord, md);
  XBGMO gmoRecord = NewXBGMO();
  if (gmo != nullptr) copyGMOfromC(gmoRecord, gmo);
  gmoRecord.MsgHandle.qMgr = reg->object.qMgr;
  XBCBC cbc = contextOf(*context);
  // Moving is fine here: reg is this call's own copy, and the registry keeps its areas for the
  // next call.
  cbc.CallbackArea = std::move(reg->callbackArea);
  cbc.ConnectionArea = std::move(reg->connectionArea);
  const XBReturn ret{context->CompCode, context->Reason, "XBCALLBACK"};
  const std::vector<uint8_t> data = messageBytes(buffer, *context);
  // An object without a connection record (it cannot have registered, but
  // the function is handed one all the same).
  XBQueueManager unknown;
  unknown.hConn = hConn;
  XBQueueManager& qMgr = reg->object.qMgr != nullptr ? *reg->object.qMgr : unknown;
  // The function runs from the local copy, so it may deregister itself or close its object without
  // destroying the function object being executed. The data lives in a local vector, so the span
  // is valid until the function returns.
  reg->callbackFunction(qMgr, reg->object, mdRecord, gmoRecord, data, cbc, ret);
}

}  // namespace internal

}  // namespace zarvo

extern "C" void XBCALLBACK_C(XBHCONN hConn, XBMD* md, XBGMO* gmo, XBPTR buffer, XBCBC* context) {
  zarvo::internal::dispatchCallback(hConn, md, gmo, buffer, context);
}
