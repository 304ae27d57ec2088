// descriptors.h - the message descriptor and the object descriptor on the
// wire. Both ends write and read them through these functions only, so the
// order of the fields and their limits are stated once.
//
// The functions are templates over the record a side keeps: any record with
// the members of MsgDesc (or ObjDesc) of the same names and types. The client
// library converts its C structures to and from MsgDesc and ObjDesc; the
// simulated queue manager passes its own records.
//
// Reading trims every text (trailing blanks and NULs, cut at the first NUL)
// and fails the reader when a text is longer than its field, so a side never
// holds more than the C structure could.
#ifndef XBM_WIRE_DESCRIPTORS_H
#define XBM_WIRE_DESCRIPTORS_H

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "xbmwire.h"

namespace xbwire {

// Field widths of the descriptors' texts.
inline constexpr size_t kFormatLength = 8;
inline constexpr size_t kNameLength = 48;  // queue, queue manager and dynamic queue names
inline constexpr size_t kUserLength = 12;
inline constexpr size_t kApplNameLength = 28;
inline constexpr size_t kDateLength = 8;
inline constexpr size_t kTimeLength = 8;
inline constexpr size_t kObjectStringLength = 10240;

using Id = std::array<uint8_t, 24>;  // MsgId, CorrelId

// Removes trailing blanks and NULs and cuts at the first NUL.
std::string TrimField(std::string_view s);

// The message descriptor fields that travel.
struct MsgDesc {
  int32_t report = 0;
  int32_t msgType = 0;
  int32_t expiry = 0;
  int32_t feedback = 0;
  int32_t encoding = 0;
  int32_t codedCharSetId = 0;
  std::string format;
  int32_t priority = 0;
  int32_t persistence = 0;
  Id msgId{};
  Id correlId{};
  int32_t backoutCount = 0;
  std::string replyToQ;
  std::string replyToQMgr;
  std::string userIdentifier;
  int32_t putApplType = 0;
  std::string putApplName;
  std::string putDate;
  std::string putTime;
};

template <typename MD>
void WriteMsgDesc(Writer& w, const MD& md) {
  w.I32(md.report);
  w.I32(md.msgType);
  w.I32(md.expiry);
  w.I32(md.feedback);
  w.I32(md.encoding);
  w.I32(md.codedCharSetId);
  w.Str(md.format);
  w.I32(md.priority);
  w.I32(md.persistence);
  w.Bytes(md.msgId.data(), md.msgId.size());
  w.Bytes(md.correlId.data(), md.correlId.size());
  w.I32(md.backoutCount);
  w.Str(md.replyToQ);
  w.Str(md.replyToQMgr);
  w.Str(md.userIdentifier);
  w.I32(md.putApplType);
  w.Str(md.putApplName);
  w.Str(md.putDate);
  w.Str(md.putTime);
}

template <typename MD>
void ReadMsgDesc(Reader& r, MD* md) {
  md->report = r.I32();
  md->msgType = r.I32();
  md->expiry = r.I32();
  md->feedback = r.I32();
  md->encoding = r.I32();
  md->codedCharSetId = r.I32();
  md->format = TrimField(r.Str());
  md->priority = r.I32();
  md->persistence = r.I32();
  r.Fixed(md->msgId.data(), md->msgId.size());
  r.Fixed(md->correlId.data(), md->correlId.size());
  md->backoutCount = r.I32();
  md->replyToQ = TrimField(r.Str());
  md->replyToQMgr = TrimField(r.Str());
  md->userIdentifier = TrimField(r.Str());
  md->putApplType = r.I32();
  md->putApplName = TrimField(r.Str());
  md->putDate = TrimField(r.Str());
  md->putTime = TrimField(r.Str());
  if (md->format.size() > kFormatLength || md->replyToQ.size() > kNameLength ||
      md->replyToQMgr.size() > kNameLength || md->userIdentifier.size() > kUserLength ||
      md->putApplName.size() > kApplNameLength || md->putDate.size() > kDateLength ||
      md->putTime.size() > kTimeLength) {
    r.Fail();
  }
}

// The object descriptor's inputs. The topic string is kept as given.
struct ObjDesc {
  int32_t objectType = 0;
  std::string objectName;
  std::string objectQMgrName;
  std::string dynamicQName;
  std::string objectString;
};

template <typename OD>
void WriteObjDesc(Writer& w, const OD& od) {
  w.I32(od.objectType);
  w.Str(od.objectName);
  w.Str(od.objectQMgrName);
  w.Str(od.dynamicQName);
  w.Str(od.objectString);
}

template <typename OD>
void ReadObjDesc(Reader& r, OD* od) {
  od->objectType = r.I32();
  od->objectName = TrimField(r.Str());
  od->objectQMgrName = TrimField(r.Str());
  od->dynamicQName = TrimField(r.Str());
  od->objectString = r.Str();
  if (od->objectName.size() > kNameLength || od->objectQMgrName.size() > kNameLength ||
      od->dynamicQName.size() > kNameLength || od->objectString.size() > kObjectStringLength) {
    r.Fail();
  }
}

// What an open or a put resolved the object descriptor to.
struct Resolved {
  std::string qName;
  std::string qMgrName;
  std::string objectString;
  int32_t type = 0;
};

void WriteResolved(Writer& w, const Resolved& res);
void ReadResolved(Reader& r, Resolved* res);

}  // namespace xbwire

#endif  // XBM_WIRE_DESCRIPTORS_H
