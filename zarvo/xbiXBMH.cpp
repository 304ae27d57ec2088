/*
 * Creates and deletes message handles, and sets, inquires and deletes the properties behind them.
 * The verbs share one path: option records are copied into zeroed C structures, the library is
 * called on the connection, options that can change are copied back, and the completion and reason
 * codes become the Error. For values, encode turns the variant into a property type and bytes for
 * SetMP, and decode does the reverse for InqMP.
 */
#include "zarvo/xbiXBMH.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string_view>

#include "zarvo/xbi.h"
#include "zarvo/xbiglue.h"
#include "zarvo/xbiutil.h"

namespace zarvo {

namespace {

using internal::callResult;

// The output buffer given for an empty property name.
constexpr size_t kNameBufferSize = 1024;
// The most bytes of a property's value that an inquiry asks for.
constexpr size_t kValueOffered = 1024;

// A property name as the library takes it, released when it goes: a copy
// of the name with its length as buffer size, or an output buffer for an
// empty one.
class PropertyName {
 public:
  explicit PropertyName(std::string_view name) {
    if (name.empty()) {
      internal::setCharVBuffer(&v_, kNameBufferSize);
      return;
    }
    internal::setCharV(&v_, name);
    v_.VSBufSize = v_.VSLength;
  }
  ~PropertyName() { xbiFreeUnmanaged(v_.VSPtr); }
  // A copy would hold the same VSPtr, and both destructors would release it.
  PropertyName(const PropertyName&) = delete;
  PropertyName& operator=(const PropertyName&) = delete;
  ::XBCHARV* get() { return &v_; }

 private:
  ::XBCHARV v_{};
};

XBHCONN connectionOf(const XBMessageHandle& h) {
  return internal::connectionOf(h.qMgr);
}

// A value as XBSETMP takes it: its property type and its bytes. A value of
// fixed length is held here; a text or bytes are referred to.
struct EncodedValue {
  bool typed = true;  // false: the value has no property type
  XBLONG type = XBTYPE_NULL;
  std::array<uint8_t, 8> fixed{};
  size_t length = 0;
  const uint8_t* variable = nullptr;
};

// T decides how many bytes the library gets, so it has to match the width of the property type: an
// int16_t gives a length of 2.
template <typename T>
EncodedValue fixedValue(XBLONG type, T v) {
  static_assert(sizeof(T) <= 8);
  EncodedValue e;
  e.type = type;
  std::memcpy(e.fixed.data(), &v, sizeof v);
  e.length = sizeof v;
  return e;
}

// Keeps only the pointer, so `data` has to outlive the result. In SetMP it lies in the caller's
// value.
EncodedValue variableValue(XBLONG type, const void* data, size_t length) {
  EncodedValue e;
  e.type = type;
  e.variable = static_cast<const uint8_t*>(data);
  e.length = length;
  return e;
}

template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

// A bool goes as a 4-byte 1 or 0. A uint8_t shares XBTYPE_INT8, so 200 keeps its bits, 0xC8, and
// reads back as -56. The generic case catches the wider unsigned types; without it a uint16_t
// would be promoted to int32_t and pass as one.
EncodedValue encode(const XBPropertyValue& value) {
  return std::visit(
      Overloaded{
          [](std::monostate) { return EncodedValue{}; },
          [](bool v) { return fixedValue<int32_t>(XBTYPE_BOOLEAN, v ? 1 : 0); },
          [](int8_t v) { return fixedValue(XBTYPE_INT8, v); },
          [](uint8_t v) { return fixedValue(XBTYPE_INT8, v); },
          [](int16_t v) { return fixedValue(XBTYPE_INT16, v); },
          [](int32_t v) { return fixedValue(XBTYPE_INT32, v); },
          [](int64_t v) { return fixedValue(XBTYPE_INT64, v); },
          [](float v) { return fixedValue(XBTYPE_FLOAT32, v); },
          [](double v) { return fixedValue(XBTYPE_FLOAT64, v); },
          [](const std::string& v) { return variableValue(XBTYPE_STRING, v.data(), v.size()); },
          [](const std::vector<uint8_t>& v) {
            return variableValue(XBTYPE_BYTE_STRING, v.data(), v.size());
          },
          [](auto) {
            EncodedValue e;
            e.typed = false;
            return e;
          },
      },
      value);
}

// Too few bytes give no value instead of a partly filled one, and bytes past sizeof(T) are
// ignored. The memcpy is there because `p` need not be aligned for T.
template <typename T>
XBPropertyValue number(const uint8_t* p, size_t n) {
  if (n < sizeof(T)) return std::monostate{};
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// The value of a property of `type` whose `n` bytes are at `p`.
XBPropertyValue decode(XBLONG type, const uint8_t* p, size_t n) {
  switch (type) {
    case XBTYPE_BOOLEAN: {
      // Read at the 4-byte width that encode uses for a bool; anything but 0 is true.
      const XBPropertyValue v = number<int32_t>(p, n);
      if (const auto* i = std::get_if<int32_t>(&v)) return *i != 0;
      return std::monostate{};
    }
    case XBTYPE_BYTE_STRING:
      return std::vector<uint8_t>(p, p + n);
    case XBTYPE_INT8:
      return number<int8_t>(p, n);
    case XBTYPE_INT16:
      return number<int16_t>(p, n);
    case XBTYPE_INT32:
      return number<int32_t>(p, n);
    case XBTYPE_INT64:
      return number<int64_t>(p, n);
    case XBTYPE_FLOAT32:
      return number<float>(p, n);
    case XBTYPE_FLOAT64:
      return number<double>(p, n);
    case XBTYPE_STRING:
      return std::string(reinterpret_cast<const char*>(p), n);
    default:
      return std::monostate{};
  }
}

}  // namespace

// The handle keeps `this` for its later calls, so this object has to stay at its address while the
// handle is in use. The result carries the handle beside the error, even when the call fails.
Result<XBMessageHandle> XBQueueManager::CrtMH(XBCMHO& cmho) {
  XBMessageHandle h;
  h.qMgr = this;
  ::XBCMHO c{};
  internal::copyCMHOtoC(cmho, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBCRTMH(hConn, &c, &h.hMsg, &cc, &rc);
  internal::copyCMHOfromC(cmho, &c);
  return {h, callResult(cc, rc, "XBCRTMH")};
}

Error XBMessageHandle::DltMH(XBDMHO& dmho) {
  ::XBDMHO c{};
  internal::copyDMHOtoC(dmho, &c);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBDLTMH(connectionOf(*this), &hMsg, &c, &cc, &rc);
  internal::copyDMHOfromC(dmho, &c);
  // Clears this record alone; copies made earlier keep the old number.
  if (cc == XBCC_OK) hMsg = XBHM_NONE;
  return callResult(cc, rc, "XBDLTMH");
}

Error XBMessageHandle::SetMP(const XBSMPO& smpo, std::string_view name, const XBPD& pd,
                             const XBPropertyValue& value) {
  // For a number, `data` below points into `e`, so `e` has to live until the call returns.
  EncodedValue e = encode(value);
  if (!e.typed) return internal::refused(XBRC_PROPERTY_TYPE_ERROR, "XBSETMP");
  ::XBSMPO csmpo{};
  ::XBPD cpd{};
  internal::copySMPOtoC(smpo, &csmpo);
  internal::copyPDtoC(pd, &cpd);
  PropertyName cname(name);
  // A text or bytes go as an unmanaged copy, a number from here, no value
  // as none.
  void* copy = e.variable != nullptr
                   ? xbiCopyUnmanaged(reinterpret_cast<const char*>(e.variable), e.length)
                   : nullptr;
  void* data = copy;
  if (data == nullptr && e.length > 0) data = e.fixed.data();
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBSETMP(connectionOf(*this), hMsg, &csmpo, cname.get(), &cpd, e.type,
          static_cast<XBLONG>(e.length), data, &cc, &rc);
  xbiFreeUnmanaged(copy);
  return callResult(cc, rc, "XBSETMP");
}

Result<XBProperty> XBMessageHandle::InqMP(XBIMPO& impo, const XBPD& pd, std::string_view name) {
  ::XBIMPO cimpo{};
  ::XBPD cpd{};
  internal::copyIMPOtoC(impo, &cimpo);
  internal::copyPDtoC(pd, &cpd);
  PropertyName cname(name);
  std::array<uint8_t, kValueOffered> value{};
  XBLONG type = 0;
  XBLONG dataLength = 0;
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBINQMP(connectionOf(*this), hMsg, &cimpo, cname.get(), &cpd, &type,
          static_cast<XBLONG>(value.size()), value.data(), &dataLength, &cc, &rc);
  // Comes before the failure check so that the name buffer from copyIMPOtoC is released on both
  // ways out. It also fills impo.ReturnedName, which the result is built from.
  internal::copyIMPOfromC(impo, &cimpo);
  Error err = callResult(cc, rc, "XBINQMP");
  if (cc == XBCC_FAILED) return err;
  // dataLength is the library's figure and need not fit the buffer: -1 becomes 0 and 3000 becomes
  // 1024, so decode never reads beyond `value`.
  const auto n = std::clamp<size_t>(static_cast<size_t>(std::max(dataLength, 0)), 0, value.size());
  return {XBProperty{impo.ReturnedName, decode(type, value.data(), n)}, std::move(err)};
}

// The options only go in, so nothing is copied back; `cname` releases the name after the call,
// when the method returns.
Error XBMessageHandle::DltMP(const XBDMPO& dmpo, std::string_view name) {
  ::XBDMPO c{};
  internal::copyDMPOtoC(dmpo, &c);
  PropertyName cname(name);
  XBLONG cc = XBCC_OK;
  XBLONG rc = XBRC_NONE;
  XBDLTMP(connectionOf(*this), hMsg, &c, cname.get(), &cc, &rc);
  return callResult(cc, rc, "XBDLTMP");
}

}  // namespace zarvo
