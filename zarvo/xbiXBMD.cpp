/*
 * Converts the message descriptor between the C++ record and the library's fixed-size C structure.
 * Numbers are assigned, byte ids go through setBytes and getBytes, and text goes through
 * setXBIString and trimStringN, except that Format is padded by hand on the way in. The record
 * holds the put time twice: copyMDtoC derives the text from a set PutDateTime, and copyMDfromC
 * derives PutDateTime from the text.
 */
#include "zarvo/xbiXBMD.h"

#include <cstring>

namespace zarvo {

XBMD NewXBMD() {
  return XBMD{};
}

namespace internal {

// `r` is not const because the derived strings are stored in it. A PutDateTime left from an
// earlier get therefore wins over a PutDate or PutTime the caller has set since.
void copyMDtoC(XBMD& r, ::XBMD* c) {
  if (r.PutDateTime) {
    // 2023-05-04 07:08:09.125 becomes "20230504" and "07080912": the time ends in hundredths of a
    // second and the last digit is cut.
    auto [date, time] = createCDateTime(*r.PutDateTime);
    r.PutDate = std::move(date);
    r.PutTime = std::move(time);
  }
  std::memcpy(c->StrucId, XBMD_STRUC_ID, sizeof c->StrucId);
  c->Version = r.Version;
  c->Report = r.Report;
  c->MsgType = r.MsgType;
  c->Expiry = r.Expiry;
  c->Feedback = r.Feedback;
  c->Encoding = r.Encoding;
  c->CodedCharSetId = r.CodedCharSetId;
  // The one blank-padded text field: a shorter format name is followed by
  // blanks, never by a NUL.
  const std::string format = (r.Format + "        ").substr(0, sizeof c->Format);
  // memcpy reads the full field width, so the string must be at least that long; the eight added
  // blanks see to that even for an empty Format. "LONGFORMAT" is cut to "LONGFORM".
  std::memcpy(c->Format, format.data(), sizeof c->Format);
  c->Priority = r.Priority;
  c->Persistence = r.Persistence;
  setBytes(c->MsgId, sizeof c->MsgId, r.MsgId);
  setBytes(c->CorrelId, sizeof c->CorrelId, r.CorrelId);
  c->BackoutCount = r.BackoutCount;
  setXBIString(c->ReplyToQ, r.ReplyToQ, sizeof c->ReplyToQ);
  setXBIString(c->ReplyToQMgr, r.ReplyToQMgr, sizeof c->ReplyToQMgr);
  setXBIString(c->UserIdentifier, r.UserIdentifier, sizeof c->UserIdentifier);
  setBytes(c->AccountingToken, sizeof c->AccountingToken, r.AccountingToken);
  setXBIString(c->ApplIdentityData, r.ApplIdentityData, sizeof c->ApplIdentityData);
  c->PutApplType = r.PutApplType;
  setXBIString(c->PutApplName, r.PutApplName, sizeof c->PutApplName);
  setXBIString(c->PutDate, r.PutDate, sizeof c->PutDate);
  setXBIString(c->PutTime, r.PutTime, sizeof c->PutTime);
  setXBIString(c->ApplOriginData, r.ApplOriginData, sizeof c->ApplOriginData);
  setBytes(c->GroupId, sizeof c->GroupId, r.GroupId);
  c->MsgSeqNumber = r.MsgSeqNumber;
  c->Offset = r.Offset;
  c->MsgFlags = r.MsgFlags;
  c->OriginalLength = r.OriginalLength;
}

void copyMDfromC(XBMD& r, const ::XBMD* c) {
  r.Version = c->Version;
  r.Report = c->Report;
  r.MsgType = c->MsgType;
  r.Expiry = c->Expiry;
  r.Feedback = c->Feedback;
  r.Encoding = c->Encoding;
  r.CodedCharSetId = c->CodedCharSetId;
  r.Format = trimStringN(c->Format, sizeof c->Format);
  r.Priority = c->Priority;
  r.Persistence = c->Persistence;
  r.MsgId = getBytes(c->MsgId, sizeof c->MsgId);
  r.CorrelId = getBytes(c->CorrelId, sizeof c->CorrelId);
  r.BackoutCount = c->BackoutCount;
  r.ReplyToQ = trimStringN(c->ReplyToQ, sizeof c->ReplyToQ);
  r.ReplyToQMgr = trimStringN(c->ReplyToQMgr, sizeof c->ReplyToQMgr);
  r.UserIdentifier = trimStringN(c->UserIdentifier, sizeof c->UserIdentifier);
  r.AccountingToken = getBytes(c->AccountingToken, sizeof c->AccountingToken);
  r.ApplIdentityData = trimStringN(c->ApplIdentityData, sizeof c->ApplIdentityData);
  r.PutApplType = c->PutApplType;
  r.PutApplName = trimStringN(c->PutApplName, sizeof c->PutApplName);
  r.PutDate = trimStringN(c->PutDate, sizeof c->PutDate);
  r.PutTime = trimStringN(c->PutTime, sizeof c->PutTime);
  // Must follow the two assignments above, since it reads the strings just copied. A result
  // without a value clears a PutDateTime that went in.
  r.PutDateTime = createGoDateTime(r.PutDate, r.PutTime);
  r.ApplOriginData = trimStringN(c->ApplOriginData, sizeof c->ApplOriginData);
  r.GroupId = getBytes(c->GroupId, sizeof c->GroupId);
  r.MsgSeqNumber = c->MsgSeqNumber;
  r.Offset = c->Offset;
  r.MsgFlags = c->MsgFlags;
  r.OriginalLength = c->OriginalLength;
}

}  // namespace internal

}  // namespace zarvo
