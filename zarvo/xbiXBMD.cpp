/*
 * Moves a message descriptor between the binding's record, with its strings and vectors, and the
 * library's fixed-size C structure. copyMDtoC prepares the structure for a call and copyMDfromC
 * reads it afterwards into the same record, so what the library changed replaces what the caller
 * sent. Both list the fields in the same order; a field added to one needs its line in the other.
 */
#include "zarvo/xbiXBMD.h"

#include <algorithm>
#include <cstring>

namespace zarvo {

XBMD NewXBMD() {
  return XBMD{};
}

// Copy-assigns from one set of defaults built on the first call, so strings and vectors can keep
// their capacity; assigning a temporary would move its buffers in instead. The defaults are never
// deleted, which leaves them usable while the program exits.
XBMD& ResetXBMD(XBMD& md) {
  static const XBMD* const defaults = new XBMD;
  md = *defaults;
  return md;
}

namespace internal {

void copyMDtoC(XBMD& r, ::XBMD* c) {
  // Has to come before PutDate and PutTime are copied below. The caller's record changes too, not
  // just `c`.
  if (r.PutDateTime) {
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
  const size_t formatLength = std::min(r.Format.size(), sizeof c->Format);
  // All 8 bytes are blanked first, so "XBSTR" ends in three blanks, while "LONGFORMAT" is cut to
  // "LONGFORM".
  std::memset(c->Format, ' ', sizeof c->Format);
  std::memcpy(c->Format, r.Format.data(), formatLength);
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
  assignTrimmedN(r.Format, c->Format, sizeof c->Format);
  r.Priority = c->Priority;
  r.Persistence = c->Persistence;
  assignBytes(r.MsgId, c->MsgId, sizeof c->MsgId);
  assignBytes(r.CorrelId, c->CorrelId, sizeof c->CorrelId);
  r.BackoutCount = c->BackoutCount;
  assignTrimmedN(r.ReplyToQ, c->ReplyToQ, sizeof c->ReplyToQ);
  assignTrimmedN(r.ReplyToQMgr, c->ReplyToQMgr, sizeof c->ReplyToQMgr);
  assignTrimmedN(r.UserIdentifier, c->UserIdentifier, sizeof c->UserIdentifier);
  assignBytes(r.AccountingToken, c->AccountingToken, sizeof c->AccountingToken);
  assignTrimmedN(r.ApplIdentityData, c->ApplIdentityData, sizeof c->ApplIdentityData);
  r.PutApplType = c->PutApplType;
  assignTrimmedN(r.PutApplName, c->PutApplName, sizeof c->PutApplName);
  assignTrimmedN(r.PutDate, c->PutDate, sizeof c->PutDate);
  assignTrimmedN(r.PutTime, c->PutTime, sizeof c->PutTime);
  // Reads the two strings assigned just above. A descriptor that came back with a valid date and
  // is sent again still has PutDateTime set, so an edit to PutDate alone is overwritten by
  // copyMDtoC.
  r.PutDateTime = createGoDateTime(r.PutDate, r.PutTime);
  assignTrimmedN(r.ApplOriginData, c->ApplOriginData, sizeof c->ApplOriginData);
  assignBytes(r.GroupId, c->GroupId, sizeof c->GroupId);
  r.MsgSeqNumber = c->MsgSeqNumber;
  r.Offset = c->Offset;
  r.MsgFlags = c->MsgFlags;
  r.OriginalLength = c->OriginalLength;
}

}  // namespace internal

}  // namespace zarvo
