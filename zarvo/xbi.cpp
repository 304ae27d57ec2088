#include "zarvo/xbi.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "zarvo/xbiPCF.h"
#include "zarvo/xbiattrs.h"
#include "zarvo/xbicb.h"
#include "zarvo/xbiglobals.h"
#include "zarvo/xbiglue.h"
#include "zarvo/xbiutil.h"

namespace zarvo {

// The result 0 is ambiguous: a real zero, an absent selector and a value of another type look
// alike. A caller that must tell them apart has to search the map itself.
int32_t AttrInt(const XBAttrMap& attrs, int32_t selector) {
  const auto it = attrs.find(selector);
  const int32_t* v = it == attrs.end() ? nullptr : std::get_if<int32_t>(&it->second);
  return v != nullptr ? *v : 0;
}

namespace internal {

Error callResult(XBLONG compCode, XBLONG reason, const char* verb) {
  if (compCode == XBCC_OK) return Error();
  return Error::FromReturn(XBReturn{compCode, reason, verb});
}

Error refused(XBLONG reason, std::string_view verb) {
  return Error::FromReturn(XBReturn{XBCC_FAILED, reason, std::string(verb)});
}

XBHCONN connectionOf(const XBQueueManager* qMgr) {
  return qMgr != nullptr ? qMgr->hConn : XBHC_UNUSABLE_HCONN_VALUE;
}

}  // namespace internal

namespace {

using internal::callResult;
using internal::refused;

// The width of each name that an inquiry of XBCA_NAMES returns.
constexpr size_t kNameWidth = 48;

// Clamps instead of casting directly: a size of 3,000,000,000 becomes 2,147,483,647, where a plain
// cast to 32 bits would turn it negative.
XBLONG bufferLength(size_t n) {
  return static_cast<XBLONG>(std::min<size_t>(n, INT32_MAX));
}

XBHCONN connectionOf(const XBObject& o) {
  return internal::connectionOf(o.qMgr);
}

// The message data as the library takes it: none when it is empty (the
// library does not write it).
void* messageData(std::span<const uint8_t> buffer) {
  return buffer.empty() ? nullptr : const_cast<uint8_t*>(buffer.data());
}

// An integer attribute to set as the library takes it.
XBLONG intValue(const XBSetValue& v) {
  if (const auto* i = std::get_if<int32_t>(&v)) return *i;
  if (const auto* l = std::get_if<int64_t>(&v)) return static_cast<XBLONG>(*l);
  return 0;
}

// The shared step of Get and GetSlice: `offered` bytes at `data` (none when
// the length is 0).
Result<int32_t> getInternal(const XBObject& o, XBMD& md, XBGMO& gmo, uint8_t* data,
                            size_t offered) {
  if (Error e = checkMD(md, "XBGET"); e.failed()) return {0, std::move(e)};
  if (Error e = checkGMO(gmo, "XBGET"); e.failed()) return {0, std::move(e)};
  ::XBMD cmd{};
  ::XBGMO cgmo{};
  internal::copyMDtoC(md, &cmd);
  internal::copyGMOtoC(gmo, &cgmo);
  XBLONG dataLength = 0;
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBGET(connectionOf(o), o.hObj, &cmd, &cgmo, bufferLength(offered), offered > 0 ? data : nullptr,
        &dataLength, &cc, &rc);
  internal::copyMDfromC(md, &cmd);
  internal::copyGMOfromC(gmo, &cgmo);
  return {dataLength, callResult(cc, rc, "XBGET")};
}

}  // namespace

Result<XBQueueManager> Connx(std::string_view qMgrName, XBCNO* cno) {
  // Read by the client library while it connects.
  globals::ensureNoSyncSignalHandling();

  XBQueueManager qMgr;
  qMgr.Name = std::string(qMgrName);
  char* name = xbiCopyUnmanaged(qMgrName.data(), qMgrName.size());

  XBCNO defaults;
  defaults.Version = XBCNO_VERSION_1;
  defaults.Options = XBCNO_HANDLE_SHARE_NO_BLOCK;
  if (cno == nullptr) {
    cno = &defaults;
  } else if ((cno->Options & (XBCNO_HANDLE_SHARE_BLOCK | XBCNO_HANDLE_SHARE_NO_BLOCK)) == 0) {
    cno->Options |= XBCNO_HANDLE_SHARE_NO_BLOCK;
  }

  ::XBCNO c{};
  internal::copyCNOtoC(*cno, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBCONNX(name, &c, &qMgr.hConn, &cc, &rc);
  internal::copyCNOfromC(&c);
  xbiFreeUnmanaged(name);
  return {std::move(qMgr), callResult(cc, rc, "XBCONNX")};
}

Error XBQueueManager::Disc() {
  const XBHCONN before = hConn;
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBDISC(&hConn, &cc, &rc);
  if (rc != XBRC_HCONN_ERROR) removeConnectionCallbacks(before);
  return callResult(cc, rc, "XBDISC");
}

Result<XBObject> XBQueueManager::Open(XBOD& od, int32_t openOptions) {
  XBObject object;
  object.qMgr = this;
  object.Name = od.ObjectName;
  ::XBOD c{};
  internal::copyODtoC(od, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBOPEN(hConn, &c, openOptions | XBOO_FAIL_IF_QUIESCING, &object.hObj, &cc, &rc);
  internal::copyODfromC(od, &c);
  if (cc == XBCC_OK) object.Name = od.ObjectType == XBOT_TOPIC ? od.ObjectString : od.ObjectName;
  return {std::move(object), callResult(cc, rc, "XBOPEN")};
}

Result<XBObject> XBQueueManager::Sub(XBSD& sd, XBObject& qObject) {
  XBObject sub;
  sub.hObj = 0;
  sub.qMgr = this;
  sub.Name = sd.ObjectName + "[" + sd.ObjectString + "]";
  if (Error e = checkSD(sd, "XBSUB"); e.failed()) return {std::move(sub), std::move(e)};
  ::XBSD c{};
  internal::copySDtoC(sd, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBSUB(hConn, &c, &qObject.hObj, &sub.hObj, &cc, &rc);
  internal::copySDfromC(sd, &c);
  if (cc == XBCC_OK) qObject.qMgr = this;
  return {std::move(sub), callResult(cc, rc, "XBSUB")};
}

Error XBObject::Close(int32_t closeOptions) {
  const XBHCONN conn = connectionOf(*this);
  const XBHOBJ before = hObj;
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBCLOSE(conn, &hObj, closeOptions, &cc, &rc);
  if (cc == XBCC_OK) removeCallback(makeKey(conn, before));
  return callResult(cc, rc, "XBCLOSE");
}

Error XBObject::Put(XBMD& md, XBPMO& pmo, std::span<const uint8_t> buffer) {
  if (Error e = checkMD(md, "XBPUT"); e.failed()) return e;
  ::XBMD cmd{};
  ::XBPMO cpmo{};
  internal::copyMDtoC(md, &cmd);
  internal::copyPMOtoC(pmo, &cpmo);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBPUT(connectionOf(*this), hObj, &cmd, &cpmo, bufferLength(buffer.size()), messageData(buffer),
        &cc, &rc);
  internal::copyMDfromC(md, &cmd);
  internal::copyPMOfromC(pmo, &cpmo);
  return callResult(cc, rc, "XBPUT");
}

Result<int32_t> XBObject::Get(XBMD& md, XBGMO& gmo, std::span<uint8_t> buffer) {
  return getInternal(*this, md, gmo, buffer.data(), buffer.size());
}

Result<int32_t> XBObject::GetSlice(XBMD& md, XBGMO& gmo, std::vector<uint8_t>& buffer) {
  const size_t capacity = buffer.capacity();
  // The library may fill the whole capacity; make it part of the vector.
  buffer.resize(capacity);
  Result<int32_t> got = getInternal(*this, md, gmo, buffer.data(), capacity);
  buffer.resize(std::min(capacity, static_cast<size_t>(std::max(got.value(), 0))));
  return got;
}

Result<XBAttrMap> XBObject::Inq(const std::vector<int32_t>& selectors) {
  const AttrInfo info = getAttrInfo(selectors);
  std::vector<XBLONG> selectorArray(selectors.begin(), selectors.end());
  std::vector<XBLONG> ints(static_cast<size_t>(info.intAttrCount));
  const size_t charLength = static_cast<size_t>(info.charAttrLength);
  char* chars = charLength > 0 ? static_cast<char*>(xbiAllocUnmanaged(charLength)) : nullptr;

  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBINQ(connectionOf(*this), hObj, static_cast<XBLONG>(selectorArray.size()),
        selectorArray.empty() ? nullptr : selectorArray.data(), info.intAttrCount,
        ints.empty() ? nullptr : ints.data(), info.charAttrLength, chars, &cc, &rc);
  if (cc != XBCC_OK) {
    xbiFreeSecret(chars, charLength);
    return callResult(cc, rc, "XBINQ");
  }

  XBAttrMap values;
  size_t nextInt = 0;
  for (int32_t s : selectors) {
    if (isIntAttr(s) && nextInt < ints.size()) values[s] = static_cast<int32_t>(ints[nextInt++]);
  }
  size_t offset = 0;
  for (int32_t s : selectors) {
    if (!isCharAttr(s)) continue;
    const size_t remaining = charLength - offset;
    if (s == XBCA_NAMES) {
      // Names are returned only with their count, and take 48 bytes each.
      const auto it = values.find(XBIA_NAME_COUNT);
      if (it == values.end()) continue;
      const auto* count = std::get_if<int32_t>(&it->second);
      const size_t wanted = count != nullptr && *count > 0 ? static_cast<size_t>(*count) : 0;
      const size_t n = std::min(wanted, remaining / kNameWidth);
      std::vector<std::string> names;
      names.reserve(n);
      for (size_t i = 0; i < n; i++) {
        names.push_back(trimStringN(chars + offset + i * kNameWidth, kNameWidth));
      }
      offset += n * kNameWidth;
      values[s] = std::move(names);
      continue;
    }
    const size_t length = std::min(static_cast<size_t>(std::max(getAttrLength(s), 0)), remaining);
    const std::string_view field(chars + offset, length);
    offset += length;
    if (s == XBCA_INITIAL_KEY || s == XBCA_SSL_KEY_REPO_PASSWORD) {
      // Only whether a secret is set leaves the binding: its text is never
      // copied out of the buffer, which is wiped below.
      values[s] = std::string(trimmedToNull(field).empty() ? "" : "********");
      continue;
    }
    values[s] = std::string(trimmedToNull(field));
  }
  // The buffer may hold secrets such as the initial key.
  xbiFreeSecret(chars, charLength);
  return values;
}

Result<XBAttrMap> XBObject::InqMap(const std::vector<int32_t>& selectors) {
  return Inq(selectors);
}

Error XBObject::Set(const XBSetMap& values) {
  if (values.empty()) return refused(XBRC_SELECTOR_COUNT_ERROR, "XBSET");
  std::vector<int32_t> selectors;
  selectors.reserve(values.size());
  for (const auto& [s, v] : values) {
    if (isCharAttr(s) && !std::holds_alternative<std::string>(v)) {
      return refused(XBRC_CHAR_ATTRS_ERROR, "XBSET");
    }
    selectors.push_back(s);
  }
  const AttrInfo info = getAttrInfo(selectors);
  std::vector<XBLONG> selectorArray(selectors.begin(), selectors.end());
  std::vector<XBLONG> ints;
  ints.reserve(static_cast<size_t>(info.intAttrCount));
  const size_t charLength = static_cast<size_t>(info.charAttrLength);
  char* chars = charLength > 0 ? static_cast<char*>(xbiAllocUnmanaged(charLength)) : nullptr;
  size_t offset = 0;
  // The same partition as getAttrInfo's: a selector with a length is a text.
  for (const auto& [s, v] : values) {
    if (const int32_t length = getAttrLength(s); length > 0) {
      setXBIString(chars + offset, std::get<std::string>(v), static_cast<size_t>(length));
      offset += static_cast<size_t>(length);
    } else if (isIntAttr(s)) {
      ints.push_back(intValue(v));
    }
  }
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBSET(connectionOf(*this), hObj, static_cast<XBLONG>(selectorArray.size()), selectorArray.data(),
        info.intAttrCount, ints.empty() ? nullptr : ints.data(), info.charAttrLength, chars, &cc,
        &rc);
  // The buffer may hold secrets such as a key repository's password.
  xbiFreeSecret(chars, charLength);
  return callResult(cc, rc, "XBSET");
}

Error XBObject::Subrq(XBSRO& sro, int32_t action) {
  ::XBSRO c{};
  internal::copySROtoC(sro, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBSUBRQ(connectionOf(*this), hObj, action, &c, &cc, &rc);
  internal::copySROfromC(sro, &c);
  return callResult(cc, rc, "XBSUBRQ");
}

Error XBQueueManager::Put1(XBOD& od, XBMD& md, XBPMO& pmo, std::span<const uint8_t> buffer) {
  if (Error e = checkMD(md, "XBPUT1"); e.failed()) return e;
  ::XBOD cod{};
  ::XBMD cmd{};
  ::XBPMO cpmo{};
  internal::copyODtoC(od, &cod);
  internal::copyMDtoC(md, &cmd);
  internal::copyPMOtoC(pmo, &cpmo);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBPUT1(hConn, &cod, &cmd, &cpmo, bufferLength(buffer.size()), messageData(buffer), &cc, &rc);
  internal::copyODfromC(od, &cod);
  internal::copyMDfromC(md, &cmd);
  internal::copyPMOfromC(pmo, &cpmo);
  return callResult(cc, rc, "XBPUT1");
}

Error XBQueueManager::Begin(XBBO& bo) {
  ::XBBO c{};
  internal::copyBOtoC(bo, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBBEGIN(hConn, &c, &cc, &rc);
  internal::copyBOfromC(bo, &c);
  return callResult(cc, rc, "XBBEGIN");
}

Error XBQueueManager::Cmit() {
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBCMIT(hConn, &cc, &rc);
  return callResult(cc, rc, "XBCMIT");
}

Error XBQueueManager::Back() {
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBBACK(hConn, &cc, &rc);
  return callResult(cc, rc, "XBBACK");
}

Error XBQueueManager::Stat(int32_t type, XBSTS& sts) {
  ::XBSTS c{};
  internal::copySTStoC(&c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBSTAT(hConn, type, &c, &cc, &rc);
  internal::copySTSfromC(sts, &c);
  return callResult(cc, rc, "XBSTAT");
}

Error checkMD(const XBMD& md, std::string_view verb) {
  XBLONG reason = XBRC_NONE;
  if (md.MsgId.size() != 24) reason = XBRC_MSG_ID_ERROR;
  if (md.CorrelId.size() != 24) reason = XBRC_CORREL_ID_ERROR;
  if (md.GroupId.size() != 24) reason = XBRC_GROUP_ID_ERROR;
  if (md.AccountingToken.size() != 32) reason = XBRC_MD_ERROR;
  if (!md.PutDate.empty() && md.PutDate.size() != 8) reason = XBRC_MD_ERROR;
  if (!md.PutTime.empty() && md.PutTime.size() != 8) reason = XBRC_MD_ERROR;
  return reason == XBRC_NONE ? Error() : refused(reason, verb);
}

Error checkGMO(const XBGMO& gmo, std::string_view verb) {
  return gmo.MsgToken.size() == 16 ? Error() : refused(XBRC_GMO_ERROR, verb);
}

Error checkSD(const XBSD& sd, std::string_view verb) {
  if (sd.AlternateSecurityId.size() != 40 || sd.PubAccountingToken.size() != 32) {
    return refused(XBRC_SD_ERROR, verb);
  }
  return Error();
}

}  // namespace zarvo
