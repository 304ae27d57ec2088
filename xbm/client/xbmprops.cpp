// Message handles and their properties.
#include <algorithm>
#include <cstring>

#include "xbmclient.h"

using namespace xbclient;

// Creates an empty property list in g_msgs, the map that the other calls here look up under g_mu.
// The handle belongs to a connection, and XBDISC deletes it with that connection, unless it was
// created as unassociated.
XBM_EXPORT void XBCRTMH(XBHCONN Hconn, XBCMHO* pCrtMsgHOpts, XBHMSG* pHmsg, XBLONG* pCompCode,
                        XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  if (pCrtMsgHOpts == nullptr || !IdIs(pCrtMsgHOpts->StrucId, XBCMHO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_CMHO_ERROR);
  }
  if (pHmsg == nullptr) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  // The unassociated value is accepted without a lookup, as there is no connection behind it.
  if (Hconn != XBHC_UNASSOCIATED_HCONN && !FindConn(Hconn))
    return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lk(g_mu);
  XBHMSG h = g_nextHmsg++;
  // Indexing the map inserts the entry; the counter has just moved on, so a deleted handle's
  // number isn't given out again by the next create.
  g_msgs[h].hconn = Hconn;
  *pHmsg = h;
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

// Removes the handle together with its properties. The connection handle isn't checked, so this
// also works for unassociated message handles.
XBM_EXPORT void XBDLTMH(XBHCONN Hconn, XBHMSG* pHmsg, XBDMHO* pDltMsgHOpts, XBLONG* pCompCode,
                        XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  if (pDltMsgHOpts == nullptr || !IdIs(pDltMsgHOpts->StrucId, XBDMHO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_DMHO_ERROR);
  }
  if (pHmsg == nullptr) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  (void)Hconn;
  std::lock_guard<std::mutex> lk(g_mu);
  // The erase count doubles as the existence check: deleting the same handle value twice gives
  // XBRC_HMSG_ERROR the second time.
  if (g_msgs.erase(*pHmsg) == 0) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  *pHmsg = XBHM_UNUSABLE_HMSG;
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

namespace {

// '%' is refused anywhere in a stored name because NameMatches gives it a meaning at the end of a
// search name. The 4095 limit equals the one passed to ReadCharV.
bool ValidPropertyName(const std::string& n) {
  if (n.empty() || n.size() > 4095) return false;
  return n.find('%') == std::string::npos;
}

// Gives the exact byte count for fixed-size types. Two negative results must be kept apart: -1
// means the caller's length decides, -2 means the type is unknown.
int32_t FixedLength(XBLONG type) {
  switch (type) {
    case XBTYPE_BOOLEAN:
      return 4;
    case XBTYPE_INT8:
      return 1;
    case XBTYPE_INT16:
      return 2;
    case XBTYPE_INT32:
      return 4;
    case XBTYPE_INT64:
      return 8;
    case XBTYPE_FLOAT32:
      return 4;
    case XBTYPE_FLOAT64:
      return 8;
    case XBTYPE_NULL:
      return 0;
    case XBTYPE_STRING:
    case XBTYPE_BYTE_STRING:
      return -1;
    default:
      return -2;
  }
}

// "%" at the end of a name matches any rest.
bool NameMatches(const std::string& pattern, const std::string& name) {
  if (!pattern.empty() && pattern.back() == '%') {
    // Compares only the part before '%'. "usr.%" matches "usr.colour" on its first four characters
    // but not the shorter "us"; "%" alone compares zero characters and matches every name. A '%'
    // elsewhere is an ordinary character.
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == name;
}

}  // namespace

// Checks all arguments and copies the value before taking g_mu, so the lock is held only for the
// lookup and the update. The handle itself is therefore checked last.
XBM_EXPORT void XBSETMP(XBHCONN Hconn, XBHMSG Hmsg, XBSMPO* pSetPropOpts, XBCHARV* pName,
                        XBPD* pPropDesc, XBLONG Type, XBLONG ValueLength, XBPTR pValue,
                        XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  (void)Hconn;
  if (pSetPropOpts == nullptr || !IdIs(pSetPropOpts->StrucId, XBSMPO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_SMPO_ERROR);
  }
  if (pPropDesc == nullptr || !IdIs(pPropDesc->StrucId, XBPD_STRUC_ID))
    return Fail(pCompCode, pReason, XBRC_PD_ERROR);
  std::string name;
  if (pName == nullptr || !ReadCharV(pName, *pName, &name, 4095) || !ValidPropertyName(name)) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_NAME_ERROR);
  }
  int32_t fixed = FixedLength(Type);
  if (fixed == -2) return Fail(pCompCode, pReason, XBRC_PROPERTY_TYPE_ERROR);
  size_t len = 0;
  if (fixed >= 0) {
    // The length must match exactly, not merely fit: an XBTYPE_INT64 value given with length 4 is
    // refused.
    if (ValueLength != fixed) return Fail(pCompCode, pReason, XBRC_PROPERTY_VALUE_TOO_BIG);
    len = static_cast<size_t>(fixed);
  } else if (ValueLength == -1 && Type == XBTYPE_STRING && pValue != nullptr) {
    // A length of -1 means NUL-terminated text, and the NUL isn't stored: "red" is kept as 3
    // bytes. It works only for strings with a non-null pointer; otherwise -1 falls to the next
    // test and is refused.
    len = std::strlen(static_cast<const char*>(pValue));
  } else if (ValueLength < 0 || ValueLength > 100 * 1024 * 1024) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_VALUE_TOO_BIG);
  } else {
    len = static_cast<size_t>(ValueLength);
  }
  if (len > 0 && pValue == nullptr) return Fail(pCompCode, pReason, XBRC_BUFFER_ERROR);
  Property p;
  p.name = name;
  p.type = Type;
  const auto* v = static_cast<const uint8_t*>(pValue);
  // The bytes are copied, so the caller may reuse its buffer after the call. A zero-length value
  // stays empty and pValue may then be null.
  if (len > 0) p.value.assign(v, v + len);
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_msgs.find(Hmsg);
  if (it == g_msgs.end()) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  auto& props = it->second.props;
  auto same =
      std::find_if(props.begin(), props.end(), [&](const Property& q) { return q.name == name; });
  // Setting an existing name replaces it in place, so names stay unique and the property keeps its
  // position in the order that XBINQMP walks.
  if (same != props.end()) {
    *same = std::move(p);
  } else {
    props.push_back(std::move(p));
  }
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

// Finds one property by name or trailing-'%' pattern. Repeated calls with XBIMPO_INQ_NEXT step
// through the matches, using a cursor kept in the message handle and not in the caller's options.
XBM_EXPORT void XBINQMP(XBHCONN Hconn, XBHMSG Hmsg, XBIMPO* pInqPropOpts, XBCHARV* pName,
                        XBPD* pPropDesc, XBLONG* pType, XBLONG ValueLength, XBPTR pValue,
                        XBLONG* pDataLength, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  (void)Hconn;
  if (pInqPropOpts == nullptr || !IdIs(pInqPropOpts->StrucId, XBIMPO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_IMPO_ERROR);
  }
  if (pPropDesc == nullptr || !IdIs(pPropDesc->StrucId, XBPD_STRUC_ID))
    return Fail(pCompCode, pReason, XBRC_PD_ERROR);
  if (pType == nullptr || pDataLength == nullptr)
    return Fail(pCompCode, pReason, XBRC_DATA_LENGTH_ERROR);
  // A null buffer is allowed with length 0, as in a call that only asks for the length.
  if (ValueLength < 0 || (ValueLength > 0 && pValue == nullptr))
    return Fail(pCompCode, pReason, XBRC_BUFFER_ERROR);
  std::string pattern;
  if (pName == nullptr || !ReadCharV(pName, *pName, &pattern, 4095) || pattern.empty()) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_NAME_ERROR);
  }
  // Held to the end of the call, because found points into the property vector, which another
  // thread could otherwise change or reallocate.
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_msgs.find(Hmsg);
  if (it == g_msgs.end()) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  MsgHandle& mh = it->second;
  bool next = (pInqPropOpts->Options & XBIMPO_INQ_NEXT) != 0;
  // With properties "a.x", "b.y", "a.z" and pattern "a.%", a first call starts at 0, finds "a.x"
  // and sets the cursor to 1. The next one, with XBIMPO_INQ_NEXT, starts at 1, skips "b.y", finds
  // "a.z" and sets it to 3. A third finds nothing and leaves the cursor there.
  size_t start = next ? mh.cursor : 0;
  const Property* found = nullptr;
  for (size_t i = start; i < mh.props.size(); ++i) {
    if (NameMatches(pattern, mh.props[i].name)) {
      found = &mh.props[i];
      mh.cursor = i + 1;
      break;
    }
  }
  if (found == nullptr) return Fail(pCompCode, pReason, XBRC_PROPERTY_NOT_AVAILABLE);
  *pType = found->type;
  *pDataLength = static_cast<XBLONG>(found->value.size());
  pInqPropOpts->ReturnedEncoding = XBENC_NATIVE;
  pInqPropOpts->ReturnedCCSID = 1208;
  WriteCharV(pInqPropOpts, &pInqPropOpts->ReturnedName, found->name);
  ToField(pInqPropOpts->TypeString, 8, "");
  if ((pInqPropOpts->Options & XBIMPO_QUERY_LENGTH) != 0)
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  // Type, full length and name are already set by now, so a caller with a short buffer learns the
  // size needed. For a 10-byte value and a 4-byte buffer, 4 bytes are copied, the length reads 10
  // and the call fails.
  if (found->value.size() > static_cast<size_t>(ValueLength)) {
    if (ValueLength > 0) std::memcpy(pValue, found->value.data(), static_cast<size_t>(ValueLength));
    return Fail(pCompCode, pReason, XBRC_PROPERTY_VALUE_TOO_BIG);
  }
  if (!found->value.empty()) std::memcpy(pValue, found->value.data(), found->value.size());
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

// Unlike XBSETMP, this accepts '%' in the name, since it is used as a search pattern.
XBM_EXPORT void XBDLTMP(XBHCONN Hconn, XBHMSG Hmsg, XBDMPO* pDltPropOpts, XBCHARV* pName,
                        XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  (void)Hconn;
  if (pDltPropOpts == nullptr || !IdIs(pDltPropOpts->StrucId, XBDMPO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_DMPO_ERROR);
  }
  std::string name;
  if (pName == nullptr || !ReadCharV(pName, *pName, &name, 4095) || name.empty()) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_NAME_ERROR);
  }
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_msgs.find(Hmsg);
  if (it == g_msgs.end()) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  auto& props = it->second.props;
  // Only the first match goes: "a.%" removes one property per call, and a caller clearing a group
  // repeats the call until XBRC_PROPERTY_NOT_AVAILABLE.
  auto same = std::find_if(props.begin(), props.end(),
                           [&](const Property& q) { return NameMatches(name, q.name); });
  if (same == props.end()) return Fail(pCompCode, pReason, XBRC_PROPERTY_NOT_AVAILABLE);
  props.erase(same);
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}
