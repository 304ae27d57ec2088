/*
 * Implements the C entry points XBCONNX to XBINQ with no queue manager behind them. Each call
 * appends its arguments to the one process-wide Fake, sets successful default results, and then
 * runs the test's hook, if set, which may overwrite those results. Recording comes first, so
 * records show what the caller passed, and a hook can already find its own call in them. Secrets
 * passed to XBCONNX are also tracked by address, so that their bytes can be captured when the
 * memory is released. Since the state is shared, tests call reset() between cases.
 */
#include "zarvo/testing/xbmfake.h"

#include <cstdlib>
#include <cstring>

#include "zarvo/xbiglue.h"

namespace zarvo::xbmtest {

namespace {

// The observer is a plain function pointer and carries no context, so this forwards to the single
// Fake.
void onRelease(const void* p) {
  Fake::get().released(p);
}

std::optional<std::string> text(const void* p, XBLONG length) {
  // Keeps a null pointer (nullopt) apart from a non-null pointer with length 0 (an empty string).
  // A negative length is taken as 0.
  if (p == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(p), length > 0 ? static_cast<size_t>(length) : 0);
}

// Copies the text out, because the caller's buffer may be gone by the time a test looks at the
// record.
CharV record(const ::XBCHARV& v) {
  CharV r;
  r.hasPtr = v.VSPtr != nullptr;
  r.offset = v.VSOffset;
  r.bufSize = v.VSBufSize;
  r.length = v.VSLength;
  r.ccsid = v.VSCCSID;
  if (v.VSPtr == nullptr) return r;
  const auto* p = static_cast<const char*>(v.VSPtr);
  if (v.VSLength > 0) {
    r.text.assign(p, static_cast<size_t>(v.VSLength));
    // Looks at the byte just after the text, p[3] for "ABC", so the caller's block must hold at
    // least VSLength + 1 bytes.
    r.terminated = p[v.VSLength] == '\0';
  }
  if (v.VSBufSize > 0) {
    // Starts true and turns false at the first non-zero byte in all of VSBufSize. It is set only
    // when there is an output buffer.
    r.outputBufferZero = true;
    for (XBLONG i = 0; i < v.VSBufSize; i++) r.outputBufferZero &= p[i] == '\0';
  }
  return r;
}

void ok(XBLONG* cc, XBLONG* rc) {
  *cc = XBCC_OK;
  *rc = XBRC_NONE;
}

}  // namespace

void watchSecret(const void* p, size_t length, const char* name) {
  // Keyed by address: watching the same address again replaces the earlier name and length.
  if (p != nullptr) Fake::get().watchedSecrets_[p] = {name, length};
}

Fake& Fake::get() {
  static Fake fake;
  return fake;
}

Fake::Fake() {
  // Installed when Fake::get() is first called; blocks released before that are not seen.
  xbiSetReleaseObserver(onRelease);
}

void Fake::reset() {
  Fake& f = *this;
  f.connx.clear();
  f.disc.clear();
  f.open.clear();
  f.close.clear();
  f.sub.clear();
  f.put.clear();
  f.gets.clear();
  f.inq.clear();
  f.onConnx = nullptr;
  f.onDisc = nullptr;
  f.onOpen = nullptr;
  f.onClose = nullptr;
  f.onSub = nullptr;
  f.onPut = nullptr;
  f.onGet = nullptr;
  f.onInq = nullptr;
  f.releasedSecrets.clear();
  // Secrets still held from an earlier test are forgotten, so their later release does not show up
  // in the next test's results.
  f.watchedSecrets_.clear();
  // Connections count from 1. Objects and subscriptions share the counter from 100, so an open
  // followed by a subscribe yields 100 and 101.
  f.nextHConn = 1;
  f.nextHObj = 100;
}

size_t Fake::calls() const {
  return connx.size() + disc.size() + open.size() + close.size() + sub.size() + put.size() +
         gets.size() + inq.size();
}

// Runs while the block is still readable and copies the bytes as the caller left them, so a wiped
// secret shows up as zeros. A second release under the same name replaces the first.
void Fake::released(const void* p) {
  const auto it = watchedSecrets_.find(p);
  if (it == watchedSecrets_.end()) return;
  const auto* bytes = static_cast<const uint8_t*>(p);
  releasedSecrets[it->second.first] = std::vector<uint8_t>(bytes, bytes + it->second.second);
  // The allocator may hand this address out again for unrelated data, so the watch ends with the
  // release.
  watchedSecrets_.erase(it);
}

void fillCharV(::XBCHARV* v, std::string_view s) {
  // Copies what fits but reports the full length, so callers can detect truncation: "ABCDEF" into
  // a VSBufSize of 4 stores "ABCD" and sets VSLength to 6. No terminator is added.
  const size_t n = std::min(s.size(), static_cast<size_t>(std::max(v->VSBufSize, 0)));
  if (n > 0) std::memcpy(v->VSPtr, s.data(), n);
  v->VSLength = static_cast<XBLONG>(s.size());
}

}  // namespace zarvo::xbmtest

using zarvo::xbmtest::Fake;

extern "C" {

void XBCONNX(const XBCHAR* pQMgrName, XBCNO* pConnectOpts, XBHCONN* pHconn, XBLONG* pCompCode,
             XBLONG* pReason) {
  Fake& f = Fake::get();
  zarvo::xbmtest::ConnxCall call{};
  call.qMgrName = pQMgrName;
  if (const char* env = std::getenv("XBS_NO_SYNC_SIGNAL_HANDLING")) call.signalHandlingEnv = env;
  call.cno = *pConnectOpts;
  if (pConnectOpts->ClientConnPtr != nullptr) {
    const auto* b = static_cast<const uint8_t*>(pConnectOpts->ClientConnPtr);
    // Always copies XBCD_ALLOCATION bytes, so the caller's block must be at least that long.
    call.cdBlock.emplace(b, b + XBCD_ALLOCATION);
    const auto* cd = static_cast<const ::XBCD*>(pConnectOpts->ClientConnPtr);
    call.sslPeerName = zarvo::xbmtest::text(cd->SSLPeerNamePtr, cd->SSLPeerNameLength);
  }
  if (pConnectOpts->SSLConfigPtr != nullptr) {
    const auto* sco = static_cast<const ::XBSCO*>(pConnectOpts->SSLConfigPtr);
    call.sco = *sco;
    call.keyRepoPassword =
        zarvo::xbmtest::text(sco->KeyRepoPasswordPtr, sco->KeyRepoPasswordLength);
    zarvo::xbmtest::watchSecret(sco->KeyRepoPasswordPtr, sco->KeyRepoPasswordLength,
                                "keyRepoPassword");
  }
  if (pConnectOpts->SecurityParmsPtr != nullptr) {
    const auto* csp = static_cast<const ::XBCSP*>(pConnectOpts->SecurityParmsPtr);
    call.csp = *csp;
    call.userId = zarvo::xbmtest::text(csp->CSPUserIdPtr, csp->CSPUserIdLength);
    call.password = zarvo::xbmtest::text(csp->CSPPasswordPtr, csp->CSPPasswordLength);
    call.initialKey = zarvo::xbmtest::text(csp->InitialKeyPtr, csp->InitialKeyLength);
    call.token = zarvo::xbmtest::text(csp->TokenPtr, csp->TokenLength);
    // The user id is recorded above but not watched; only these three and the key repository
    // password are tracked to their release.
    zarvo::xbmtest::watchSecret(csp->CSPPasswordPtr, csp->CSPPasswordLength, "password");
    zarvo::xbmtest::watchSecret(csp->InitialKeyPtr, csp->InitialKeyLength, "initialKey");
    zarvo::xbmtest::watchSecret(csp->TokenPtr, csp->TokenLength, "token");
  }
  // Later fields are read only if Version says the structure has them: at XBCNO_VERSION_6 the URL
  // is recorded but the balance options are not.
  if (pConnectOpts->Version >= XBCNO_VERSION_6) {
    call.ccdtUrl = zarvo::xbmtest::text(pConnectOpts->CCDTUrlPtr, pConnectOpts->CCDTUrlLength);
  }
  if (pConnectOpts->Version >= XBCNO_VERSION_8 && pConnectOpts->BalanceParmsPtr != nullptr) {
    call.bno = *static_cast<const ::XBBNO*>(pConnectOpts->BalanceParmsPtr);
  }
  f.connx.push_back(std::move(call));
  *pHconn = f.nextHConn++;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onConnx) f.onConnx(pConnectOpts, pHconn, pCompCode, pReason);
}

void XBDISC(XBHCONN* pHconn, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  // Must precede the overwrite of the handle below, or the record would hold the unusable value.
  f.disc.push_back(*pHconn);
  *pHconn = XBHC_UNUSABLE_HCONN_VALUE;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onDisc) f.onDisc(pHconn, pCompCode, pReason);
}

void XBOPEN(XBHCONN Hconn, XBOD* pObjDesc, XBLONG Options, XBHOBJ* pHobj, XBLONG* pCompCode,
            XBLONG* pReason) {
  Fake& f = Fake::get();
  // Copying the descriptor copies only the pointers in its strings, so their contents are recorded
  // separately.
  f.open.push_back({Hconn, *pObjDesc, Options, zarvo::xbmtest::record(pObjDesc->ObjectString),
                    zarvo::xbmtest::record(pObjDesc->SelectionString),
                    zarvo::xbmtest::record(pObjDesc->ResObjectString)});
  *pHobj = f.nextHObj++;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onOpen) f.onOpen(pObjDesc, pHobj, pCompCode, pReason);
}

void XBCLOSE(XBHCONN Hconn, XBHOBJ* pHobj, XBLONG Options, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  f.close.push_back({Hconn, *pHobj, Options});
  *pHobj = XBHO_UNUSABLE_HOBJ_VALUE;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onClose) f.onClose(pHobj, pCompCode, pReason);
}

void XBSUB(XBHCONN Hconn, XBSD* pSubDesc, XBHOBJ* pHobj, XBHOBJ* pHsub, XBLONG* pCompCode,
           XBLONG* pReason) {
  Fake& f = Fake::get();
  // The object handle is recorded as passed in and, unlike pHsub, gets no default; a test that
  // needs a new one sets it in onSub.
  f.sub.push_back({Hconn, *pSubDesc, *pHobj, zarvo::xbmtest::record(pSubDesc->ObjectString),
                   zarvo::xbmtest::record(pSubDesc->SubName),
                   zarvo::xbmtest::record(pSubDesc->SubUserData),
                   zarvo::xbmtest::record(pSubDesc->SelectionString),
                   zarvo::xbmtest::record(pSubDesc->ResObjectString)});
  *pHsub = f.nextHObj++;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onSub) f.onSub(pSubDesc, pHobj, pHsub, pCompCode, pReason);
}

void XBPUT(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBPMO* pPutMsgOpts, XBLONG BufferLength,
           XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  std::vector<uint8_t> data;
  if (pBuffer != nullptr && BufferLength > 0) {
    const auto* b = static_cast<const uint8_t*>(pBuffer);
    data.assign(b, b + BufferLength);
  }
  // The null flag tells a put without a buffer from one with an empty buffer, as data is empty in
  // both cases.
  f.put.push_back({Hconn, Hobj, *pMsgDesc, *pPutMsgOpts, BufferLength, pBuffer == nullptr, data});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onPut) f.onPut(pMsgDesc, pPutMsgOpts, pCompCode, pReason);
}

void XBGET(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBGMO* pGetMsgOpts, XBLONG BufferLength,
           XBPTR pBuffer, XBLONG* pDataLength, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  f.gets.push_back({Hconn, Hobj, *pMsgDesc, *pGetMsgOpts, BufferLength, pBuffer == nullptr});
  *pDataLength = 0;
  zarvo::xbmtest::ok(pCompCode, pReason);
  // Without a hook every get succeeds with length 0 and leaves the buffer untouched, so code that
  // reads until a get fails needs an onGet that eventually fails.
  if (f.onGet) {
    f.onGet(pMsgDesc, pGetMsgOpts, BufferLength, static_cast<uint8_t*>(pBuffer), pDataLength,
            pCompCode, pReason);
  }
}

void XBINQ(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors,
           XBLONG IntAttrCount, XBLONG* pIntAttrs, XBLONG CharAttrLength, XBCHAR* pCharAttrs,
           XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  std::vector<XBLONG> selectors;
  if (pSelectors != nullptr) selectors.assign(pSelectors, pSelectors + SelectorCount);
  f.inq.push_back({Hconn, Hobj, selectors, IntAttrCount, pIntAttrs == nullptr, CharAttrLength,
                   pCharAttrs == nullptr});
  zarvo::xbmtest::ok(pCompCode, pReason);
  // The hook is not given IntAttrCount; it can take it from the record just added to f.inq.
  // Without a hook the attribute arrays stay as the caller left them.
  if (f.onInq) f.onInq(pIntAttrs, pCharAttrs, CharAttrLength, pCompCode, pReason);
}

}  // extern "C"
