/*
 * Stands in for the client library in tests: the extern "C" verbs record their arguments and talk
 * to no queue manager. All state sits in the one Fake that Fake::get() returns, as the C
 * signatures have no room for a context. A verb first records its input, then gives handles and
 * lengths their defaults and reports success, and last runs the test's hook, if set, which can
 * overwrite the outputs. Structures are copied shallowly, so text and buffers they point to are
 * copied separately where a test needs them after the call. Fake::reset() restores the starting
 * state between tests.
 */
#include "zarvo/testing/xbmfake.h"

#include <cstdlib>
#include <cstring>

#include "zarvo/xbiglue.h"

namespace zarvo::xbmtest {

namespace {

// A plain function, because the observer is registered as a callback; it passes the pointer on to
// the single Fake.
void onRelease(const void* p) {
  Fake::get().released(p);
}

// Null and zero length both give an empty vector, so a verb that must tell them apart records a
// separate null flag, as XBSETMP does.
std::vector<uint8_t> bytes(const void* p, XBLONG length) {
  if (p == nullptr || length <= 0) return {};
  const auto* b = static_cast<const uint8_t*>(p);
  return std::vector<uint8_t>(b, b + length);
}

// Keeps null apart from empty: a null pointer gives nullopt, while a non-null pointer with a
// length of 0 or less gives "".
std::optional<std::string> text(const void* p, XBLONG length) {
  if (p == nullptr) return std::nullopt;
  return std::string(static_cast<const char*>(p), length > 0 ? static_cast<size_t>(length) : 0);
}

// Copies what a variable-length string holds at the time of the call. The text is taken from
// VSPtr; VSOffset is only noted. With a null VSPtr the text, terminator and buffer checks keep
// their defaults.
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
    // Looks at the byte just after the text, so the caller's storage must reach at least VSLength
    // + 1 bytes.
    r.terminated = p[v.VSLength] == '\0';
  }
  if (v.VSBufSize > 0) {
    r.outputBufferZero = true;
    // One non-zero byte settles the result: bytes 0, 0, 0 leave it true, while 0, 7, 0 turn it
    // false for good. The whole VSBufSize range must be readable.
    for (XBLONG i = 0; i < v.VSBufSize; i++) r.outputBufferZero &= p[i] == '\0';
  }
  return r;
}

// Called before the hook in every verb; called after it, it would wipe out a failure that the hook
// reports.
void ok(XBLONG* cc, XBLONG* rc) {
  *cc = XBCC_OK;
  *rc = XBRC_NONE;
}

}  // namespace

// Notes only the address, length and label; the bytes themselves are read when the address is
// released. Watching the same address again replaces the earlier entry.
void watchSecret(const void* p, size_t length, const char* name) {
  if (p != nullptr) Fake::get().watchedSecrets_[p] = {name, length};
}

// Built on the first call and kept until the program ends, so the lists and hooks carry over from
// one test to the next unless reset() is called.
Fake& Fake::get() {
  static Fake fake;
  return fake;
}

Fake::Fake() {
  // Registered once, on construction, so a release that happens before the first Fake::get() is
  // not seen. reset() leaves the registration in place.
  xbiSetReleaseObserver(onRelease);
}

// A new verb needs its list and its hook cleared here, or one test's calls and behaviour leak into
// the next. Its list also belongs in the sum in calls().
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
  f.put1.clear();
  f.set.clear();
  f.subrq.clear();
  f.begin.clear();
  f.cmit.clear();
  f.back.clear();
  f.stat.clear();
  f.crtmh.clear();
  f.dltmh.clear();
  f.setmp.clear();
  f.inqmp.clear();
  f.dltmp.clear();
  f.cb.clear();
  f.ctl.clear();
  f.onConnx = nullptr;
  f.onDisc = nullptr;
  f.onOpen = nullptr;
  f.onClose = nullptr;
  f.onSub = nullptr;
  f.onPut = nullptr;
  f.onGet = nullptr;
  f.onInq = nullptr;
  f.onPut1 = nullptr;
  f.onSet = nullptr;
  f.onSubRq = nullptr;
  f.onBegin = nullptr;
  f.onCmit = nullptr;
  f.onBack = nullptr;
  f.onStat = nullptr;
  f.onCrtMH = nullptr;
  f.onDltMH = nullptr;
  f.onSetMP = nullptr;
  f.onDltMP = nullptr;
  f.onInqMP = nullptr;
  f.onCB = nullptr;
  f.onCtl = nullptr;
  f.releasedSecrets.clear();
  f.watchedSecrets_.clear();
  // Separate starting points make a mixed-up handle easy to spot: after a reset the first
  // connection is 1, the first object 100 and the first message handle 1000.
  f.nextHConn = 1;
  f.nextHObj = 100;
  f.nextHMsg = 1000;
}

size_t Fake::calls() const {
  return connx.size() + disc.size() + open.size() + close.size() + sub.size() + put.size() +
         gets.size() + inq.size() + put1.size() + set.size() + subrq.size() + begin.size() +
         cmit.size() + back.size() + stat.size() + crtmh.size() + dltmh.size() + setmp.size() +
         inqmp.size() + dltmp.size() + cb.size() + ctl.size();
}

// Captures the bytes a watched secret holds at the moment of release, so a test can see whether
// they were overwritten beforehand. The memory must still be readable when the observer runs. Two
// releases under one label leave only the later bytes.
void Fake::released(const void* p) {
  const auto it = watchedSecrets_.find(p);
  if (it == watchedSecrets_.end()) return;
  const auto* bytes = static_cast<const uint8_t*>(p);
  releasedSecrets[it->second.first] = std::vector<uint8_t>(bytes, bytes + it->second.second);
  // Forgotten once released, because the allocator may hand out the same address again for
  // unrelated data.
  watchedSecrets_.erase(it);
}

// For hooks that return a string: copies what fits but reports the full length, as a truncated
// result needs. With 10 characters and a VSBufSize of 4, 4 bytes are copied and VSLength becomes
// 10. A negative VSBufSize counts as 0, and no terminator is written.
void fillCharV(::XBCHARV* v, std::string_view s) {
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
  // Read during the call, so the record shows the variable as it stood at connect time; it stays
  // unset when the variable is absent.
  if (const char* env = std::getenv("XBS_NO_SYNC_SIGNAL_HANDLING")) call.signalHandlingEnv = env;
  // The pointers inside this copy may dangle once the call returns, so the blocks and texts they
  // lead to are copied below while they are still valid.
  call.cno = *pConnectOpts;
  if (pConnectOpts->ClientConnPtr != nullptr) {
    const auto* b = static_cast<const uint8_t*>(pConnectOpts->ClientConnPtr);
    // Copies XBCD_ALLOCATION bytes, not sizeof(XBCD), so the block behind ClientConnPtr must be at
    // least that large.
    call.cdBlock.emplace(b, b + XBCD_ALLOCATION);
    const auto* cd = static_cast<const ::XBCD*>(pConnectOpts->ClientConnPtr);
    call.sslPeerName = zarvo::xbmtest::text(cd->SSLPeerNamePtr, cd->SSLPeerNameLength);
  }
  if (pConnectOpts->SSLConfigPtr != nullptr) {
    const auto* sco = static_cast<const ::XBSCO*>(pConnectOpts->SSLConfigPtr);
    call.sco = *sco;
    call.keyRepoPassword =
        zarvo::xbmtest::text(sco->KeyRepoPasswordPtr, sco->KeyRepoPasswordLength);
    // The text above was copied at connect time; watching the same pointer adds a second snapshot
    // at release, for comparing the two.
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
    zarvo::xbmtest::watchSecret(csp->CSPPasswordPtr, csp->CSPPasswordLength, "password");
    zarvo::xbmtest::watchSecret(csp->InitialKeyPtr, csp->InitialKeyLength, "initialKey");
    zarvo::xbmtest::watchSecret(csp->TokenPtr, csp->TokenLength, "token");
  }
  // Later fields are read only when Version says the caller's structure has them: at version 5
  // ccdtUrl stays unset whatever the pointer holds, and BalanceParmsPtr needs version 8.
  if (pConnectOpts->Version >= XBCNO_VERSION_6) {
    call.ccdtUrl = zarvo::xbmtest::text(pConnectOpts->CCDTUrlPtr, pConnectOpts->CCDTUrlLength);
  }
  if (pConnectOpts->Version >= XBCNO_VERSION_8 && pConnectOpts->BalanceParmsPtr != nullptr) {
    call.bno = *static_cast<const ::XBBNO*>(pConnectOpts->BalanceParmsPtr);
  }
  // Stored before the hook runs, so a hook can already find its own call at the back of the list.
  f.connx.push_back(std::move(call));
  *pHconn = f.nextHConn++;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onConnx) f.onConnx(pConnectOpts, pHconn, pCompCode, pReason);
}

void XBDISC(XBHCONN* pHconn, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  // The handle is recorded first, because the next step overwrites the caller's copy with the
  // unusable value. XBCLOSE and XBDLTMH keep the same order.
  f.disc.push_back(*pHconn);
  *pHconn = XBHC_UNUSABLE_HCONN_VALUE;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onDisc) f.onDisc(pHconn, pCompCode, pReason);
}

void XBOPEN(XBHCONN Hconn, XBOD* pObjDesc, XBLONG Options, XBHOBJ* pHobj, XBLONG* pCompCode,
            XBLONG* pReason) {
  Fake& f = Fake::get();
  // ResObjectString is recorded as it came in, which shows whether the caller handed over a zeroed
  // output buffer before a hook fills it.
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
  // *pHobj is recorded as input and left as it is; only a hook changes it. The subscription handle
  // comes from the same counter as XBOPEN's, so an open followed by a subscribe gives 100 and then
  // 101.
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
  // The null flag tells a put without a buffer from one with a buffer of length 0; the data is
  // empty in both cases.
  f.put.push_back({Hconn, Hobj, *pMsgDesc, *pPutMsgOpts, BufferLength, pBuffer == nullptr, data});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onPut) f.onPut(pMsgDesc, pPutMsgOpts, pCompCode, pReason);
}

// Without a hook every get succeeds with a length of 0 and leaves the buffer alone. Code that gets
// until a failure therefore needs an onGet that fails in the end, or it never stops.
void XBGET(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBGMO* pGetMsgOpts, XBLONG BufferLength,
           XBPTR pBuffer, XBLONG* pDataLength, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  f.gets.push_back({Hconn, Hobj, *pMsgDesc, *pGetMsgOpts, BufferLength, pBuffer == nullptr});
  *pDataLength = 0;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onGet) {
    // BufferLength is passed on because the hook writes straight into the caller's buffer and has
    // to stay within it.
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
  // Attribute buffers are recorded only by size and null flag, since they are outputs; without a
  // hook they keep what the caller put there.
  f.inq.push_back({Hconn, Hobj, selectors, IntAttrCount, pIntAttrs == nullptr, CharAttrLength,
                   pCharAttrs == nullptr});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onInq) f.onInq(pIntAttrs, pCharAttrs, CharAttrLength, pCompCode, pReason);
}

}  // extern "C"

extern "C" {

void XBPUT1(XBHCONN Hconn, XBOD* pObjDesc, XBMD* pMsgDesc, XBPMO* pPutMsgOpts, XBLONG BufferLength,
            XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  // There is no null flag here, so a null buffer and an empty one look the same in the record.
  f.put1.push_back({Hconn, *pObjDesc, *pMsgDesc, *pPutMsgOpts, BufferLength,
                    zarvo::xbmtest::bytes(pBuffer, BufferLength),
                    zarvo::xbmtest::record(pObjDesc->ObjectString)});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onPut1) f.onPut1(pObjDesc, pMsgDesc, pPutMsgOpts, pCompCode, pReason);
}

void XBSET(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors,
           XBLONG IntAttrCount, XBLONG* pIntAttrs, XBLONG CharAttrLength, XBCHAR* pCharAttrs,
           XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  // Unlike in XBINQ, the attributes are input here, so their values are copied. The counts must
  // match the arrays, as they are used unchecked for non-null pointers.
  zarvo::xbmtest::SetCall call{Hconn, Hobj, {}, {}, IntAttrCount, {}, pCharAttrs == nullptr};
  if (pSelectors != nullptr) call.selectors.assign(pSelectors, pSelectors + SelectorCount);
  if (pIntAttrs != nullptr) call.ints.assign(pIntAttrs, pIntAttrs + IntAttrCount);
  if (pCharAttrs != nullptr) call.chars.assign(pCharAttrs, static_cast<size_t>(CharAttrLength));
  f.set.push_back(std::move(call));
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onSet) f.onSet(pCompCode, pReason);
}

void XBSUBRQ(XBHCONN Hconn, XBHOBJ Hsub, XBLONG Action, XBSRO* pSubRqOpts, XBLONG* pCompCode,
             XBLONG* pReason) {
  Fake& f = Fake::get();
  f.subrq.push_back({Hconn, Hsub, Action, *pSubRqOpts});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onSubRq) f.onSubRq(pSubRqOpts, pCompCode, pReason);
}

void XBBEGIN(XBHCONN Hconn, XBBO* pBeginOptions, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  f.begin.push_back({Hconn, *pBeginOptions});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onBegin) f.onBegin(pBeginOptions, pCompCode, pReason);
}

void XBCMIT(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  f.cmit.push_back(Hconn);
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onCmit) f.onCmit(pCompCode, pReason);
}

void XBBACK(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  f.back.push_back(Hconn);
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onBack) f.onBack(pCompCode, pReason);
}

void XBSTAT(XBHCONN Hconn, XBLONG Type, XBSTS* pStatus, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  // Both strings are recorded before onStat can fill them, so the record holds the caller's
  // request and not the answer.
  f.stat.push_back({Hconn, Type, *pStatus, zarvo::xbmtest::record(pStatus->ObjectString),
                    zarvo::xbmtest::record(pStatus->SubName)});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onStat) f.onStat(pStatus, pCompCode, pReason);
}

void XBCRTMH(XBHCONN Hconn, XBCMHO* pCrtMsgHOpts, XBHMSG* pHmsg, XBLONG* pCompCode,
             XBLONG* pReason) {
  Fake& f = Fake::get();
  f.crtmh.push_back({Hconn, *pCrtMsgHOpts});
  *pHmsg = f.nextHMsg++;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onCrtMH) f.onCrtMH(pCrtMsgHOpts, pHmsg, pCompCode, pReason);
}

void XBDLTMH(XBHCONN Hconn, XBHMSG* pHmsg, XBDMHO* pDltMsgHOpts, XBLONG* pCompCode,
             XBLONG* pReason) {
  Fake& f = Fake::get();
  f.dltmh.push_back({Hconn, *pHmsg, *pDltMsgHOpts});
  *pHmsg = XBHM_UNUSABLE_HMSG;
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onDltMH) f.onDltMH(pDltMsgHOpts, pHmsg, pCompCode, pReason);
}

void XBSETMP(XBHCONN Hconn, XBHMSG Hmsg, XBSMPO* pSetPropOpts, XBCHARV* pName, XBPD* pPropDesc,
             XBLONG Type, XBLONG ValueLength, XBPTR pValue, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  // The name is copied by record(), because pName and its text belong to the caller and may be
  // gone when the test looks.
  f.setmp.push_back({Hconn, Hmsg, *pSetPropOpts, zarvo::xbmtest::record(*pName), *pPropDesc, Type,
                     ValueLength, pValue == nullptr, zarvo::xbmtest::bytes(pValue, ValueLength)});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onSetMP) f.onSetMP(pCompCode, pReason);
}

void XBINQMP(XBHCONN Hconn, XBHMSG Hmsg, XBIMPO* pInqPropOpts, XBCHARV* pName, XBPD* pPropDesc,
             XBLONG* pType, XBLONG ValueLength, XBPTR pValue, XBLONG* pDataLength,
             XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  f.inqmp.push_back({Hconn, Hmsg, *pInqPropOpts, zarvo::xbmtest::record(*pName),
                     zarvo::xbmtest::record(pInqPropOpts->ReturnedName), *pPropDesc, ValueLength,
                     pValue == nullptr});
  *pType = XBTYPE_NULL;
  *pDataLength = 0;
  zarvo::xbmtest::ok(pCompCode, pReason);
  // The default answer is a property of type XBTYPE_NULL and length 0; a hook that returns a value
  // has to set the type and the length as well as the bytes.
  if (f.onInqMP) {
    f.onInqMP(pInqPropOpts, pType, static_cast<uint8_t*>(pValue), ValueLength, pDataLength,
              pCompCode, pReason);
  }
}

void XBDLTMP(XBHCONN Hconn, XBHMSG Hmsg, XBDMPO* pDltPropOpts, XBCHARV* pName, XBLONG* pCompCode,
             XBLONG* pReason) {
  Fake& f = Fake::get();
  f.dltmp.push_back({Hconn, Hmsg, *pDltPropOpts, zarvo::xbmtest::record(*pName)});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onDltMP) f.onDltMP(pCompCode, pReason);
}

void XBCB(XBHCONN Hconn, XBLONG Operation, XBCBD* pCallbackDesc, XBHOBJ Hobj, XBMD* pMsgDesc,
          XBGMO* pGetMsgOpts, XBLONG* pCompCode, XBLONG* pReason) {
  Fake& f = Fake::get();
  // The message descriptor and get options may be null here and then stay nullopt. The callback
  // descriptor is dereferenced without a test, so it must be given.
  zarvo::xbmtest::CBCall call{Hconn, Operation, *pCallbackDesc, Hobj, std::nullopt, std::nullopt};
  if (pMsgDesc != nullptr) call.md = *pMsgDesc;
  if (pGetMsgOpts != nullptr) call.gmo = *pGetMsgOpts;
  f.cb.push_back(call);
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onCB) f.onCB(pCompCode, pReason);
}

void XBCTL(XBHCONN Hconn, XBLONG Operation, XBCTLO* pControlOpts, XBLONG* pCompCode,
           XBLONG* pReason) {
  Fake& f = Fake::get();
  // Only the request is recorded; no callback registered through XBCB is run from here, so a test
  // that wants one called must do it itself, for example in onCtl.
  f.ctl.push_back({Hconn, Operation, *pControlOpts});
  zarvo::xbmtest::ok(pCompCode, pReason);
  if (f.onCtl) f.onCtl(pCompCode, pReason);
}

}  // extern "C"
