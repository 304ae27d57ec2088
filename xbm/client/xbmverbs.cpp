// The data verbs: open, close, put, get, inquire, set, subscribe, units of
// work and status.
#include <algorithm>
#include <cstring>

#include "descriptors.h"
#include "xbmclient.h"

using namespace xbclient;

namespace {

// The argument checks that XBINQ and XBSET share; XBRC_NONE when they pass.
XBLONG CheckAttrArgs(XBLONG selectorCount, const XBLONG* selectors, XBLONG intAttrCount,
                     const XBLONG* intAttrs, XBLONG charAttrLength, const XBCHAR* charAttrs) {
  // Each count is checked before its array, so a null pointer passes when its count is zero and is
  // refused only when the caller claims entries behind it. Zero selectors are allowed and 256 is
  // the last accepted count; 257 is refused. Because negative counts stop here, XBINQ and XBSET
  // can cast the counts to size_t without a wrap to a huge value.
  if (selectorCount < 0 || selectorCount > 256) return XBRC_SELECTOR_COUNT_ERROR;
  if (selectorCount > 0 && selectors == nullptr) return XBRC_SELECTOR_ERROR;
  if (intAttrCount < 0) return XBRC_INT_ATTR_COUNT_ERROR;
  if (intAttrCount > 0 && intAttrs == nullptr) return XBRC_INT_ATTRS_ARRAY_ERROR;
  if (charAttrLength < 0) return XBRC_CHAR_ATTR_LENGTH_ERROR;
  if (charAttrLength > 0 && charAttrs == nullptr) return XBRC_CHAR_ATTRS_ERROR;
  return XBRC_NONE;
}

// The descriptor of a put or a get as it travels.
xbwire::MsgDesc ToWire(const XBMD& md) {
  // Text fields go through FromField with the width of the caller's array, so each width here must
  // match the declared field. XBMD's AccountingToken, ApplIdentityData, ApplOriginData and version
  // 2 fields are not carried over.
  xbwire::MsgDesc w;
  w.report = md.Report;
  w.msgType = md.MsgType;
  w.expiry = md.Expiry;
  w.feedback = md.Feedback;
  w.encoding = md.Encoding;
  w.codedCharSetId = md.CodedCharSetId;
  w.format = FromField(md.Format, 8);
  w.priority = md.Priority;
  w.persistence = md.Persistence;
  // The identifiers are copied as 24 raw bytes and not as text, since a zero byte inside one is
  // part of its value.
  std::memcpy(w.msgId.data(), md.MsgId, 24);
  std::memcpy(w.correlId.data(), md.CorrelId, 24);
  w.backoutCount = md.BackoutCount;
  w.replyToQ = FromField(md.ReplyToQ, 48);
  w.replyToQMgr = FromField(md.ReplyToQMgr, 48);
  w.userIdentifier = FromField(md.UserIdentifier, 12);
  w.putApplType = md.PutApplType;
  w.putApplName = FromField(md.PutApplName, 28);
  w.putDate = FromField(md.PutDate, 8);
  w.putTime = FromField(md.PutTime, 8);
  return w;
}

// Copies a descriptor that came back into the caller's. `all`: every field
// (a get); otherwise only what a put fills in (identifiers and context).
void FromWire(const xbwire::MsgDesc& in, XBMD* md, bool all) {
  std::memcpy(md->MsgId, in.msgId.data(), 24);
  std::memcpy(md->CorrelId, in.correlId.data(), 24);
  ToField(md->UserIdentifier, 12, in.userIdentifier);
  md->PutApplType = in.putApplType;
  ToField(md->PutApplName, 28, in.putApplName);
  ToField(md->PutDate, 8, in.putDate);
  ToField(md->PutTime, 8, in.putTime);
  // A put stops here, so Format, Expiry, the reply-to names and the other fields below keep what
  // the caller supplied, and the same descriptor can be used for the next put.
  if (!all) return;
  md->Report = in.report;
  md->MsgType = in.msgType;
  md->Expiry = in.expiry;
  md->Feedback = in.feedback;
  md->Encoding = in.encoding;
  md->CodedCharSetId = in.codedCharSetId;
  ToField(md->Format, 8, in.format);
  md->Priority = in.priority;
  md->Persistence = in.persistence;
  md->BackoutCount = in.backoutCount;
  ToField(md->ReplyToQ, 48, in.replyToQ);
  ToField(md->ReplyToQMgr, 48, in.replyToQMgr);
  // The reply supplies no value for these three fields. A get still clears them, so that a
  // descriptor used again does not show values from an earlier call as if they belonged to this
  // message.
  std::memset(md->AccountingToken, 0, sizeof md->AccountingToken);
  ToField(md->ApplIdentityData, 32, "");
  ToField(md->ApplOriginData, 4, "");
  // These fields exist for the caller only from version 2 on; a version 1 descriptor is left
  // untouched beyond its own fields. The values are constants and not taken from the reply:
  // sequence number 1, offset 0, no flags.
  if (md->Version >= XBMD_VERSION_2) {
    std::memset(md->GroupId, 0, sizeof md->GroupId);
    md->MsgSeqNumber = 1;
    md->Offset = 0;
    md->MsgFlags = 0;
    md->OriginalLength = XBOL_UNDEFINED;
  }
}

// Checks and writes the object descriptor's inputs. Returns a reason.
XBLONG WriteOD(Writer& w, const XBOD& od) {
  // The structure is dereferenced at once, so callers must have ruled out a null pointer, as
  // XBOPEN and XBPUT1 do. A version outside the known range is refused because the version decides
  // which fields may be read here and written later in CopyOdBack.
  if (!IdIs(od.StrucId, XBOD_STRUC_ID) || od.Version < XBOD_VERSION_1 ||
      od.Version > XBOD_CURRENT_VERSION) {
    return XBRC_OD_ERROR;
  }
  xbwire::ObjDesc out;
  // Only version 4 carries an object string. For a lower version the short circuit skips the read
  // and the string goes out empty.
  if (od.Version >= XBOD_VERSION_4 && !ReadCharV(&od, od.ObjectString, &out.objectString, 10240)) {
    return XBRC_OBJECT_STRING_ERROR;
  }
  out.objectType = od.ObjectType;
  out.objectName = FromField(od.ObjectName, 48);
  out.objectQMgrName = FromField(od.ObjectQMgrName, 48);
  out.dynamicQName = FromField(od.DynamicQName, 48);
  // Nothing is written until all checks have passed, and callers drop the Writer on a reason other
  // than XBRC_NONE, so no half-built request is sent.
  xbwire::WriteObjDesc(w, out);
  return XBRC_NONE;
}

// Copies what an open or a put resolved into the caller's descriptor;
// `objectName` is the name of a dynamic queue the open created (else empty).
void CopyOdBack(XBOD* od, const std::string& objectName, const xbwire::Resolved& res) {
  // DoPut passes an empty name, so a put1 leaves ObjectName as the caller set it.
  if (!objectName.empty()) ToNameField(od->ObjectName, 48, objectName);
  // The version the caller declared limits what may be written: a version 1 or 2 descriptor gets
  // no resolved names, version 3 gets the two names, and version 4 also the resolved string and
  // type.
  if (od->Version >= XBOD_VERSION_3) {
    ToNameField(od->ResolvedQName, 48, res.qName);
    ToNameField(od->ResolvedQMgrName, 48, res.qMgrName);
  }
  if (od->Version >= XBOD_VERSION_4) {
    WriteCharV(od, &od->ResObjectString, res.objectString);
    od->ResolvedType = res.type;
  }
}

}  // namespace

// The request is built and checked before the connection is locked, then sent and answered under
// the lock. Nothing in the caller's structures changes until the whole reply has been read and
// found well formed.
XBM_EXPORT void XBOPEN(XBHCONN Hconn, XBOD* pObjDesc, XBLONG Options, XBHOBJ* pHobj,
                       XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pObjDesc == nullptr) return Fail(pCompCode, pReason, XBRC_OD_ERROR);
  if (pHobj == nullptr) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
  Writer w;
  w.Start(Op::kOpen);
  if (XBLONG r = WriteOD(w, *pObjDesc); r != XBRC_NONE) return Fail(pCompCode, pReason, r);
  w.I32(Options);
  // The lock is held across the request and its reply, so another thread using the same connection
  // handle cannot slip its own request in between and read the wrong answer. The other verbs that
  // talk to the queue manager do the same.
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  XBHOBJ hobj = r.I32();
  std::string objectName = r.Str();
  xbwire::Resolved res;
  xbwire::ReadResolved(r, &res);
  // The reply must be used up exactly. Bytes left over mean the two sides disagree about its
  // layout, so nothing later on this connection can be relied on; it is marked broken and the
  // values just read are dropped.
  if (!r.AtEnd()) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (rep.cc != XBCC_FAILED) {
    CopyOdBack(pObjDesc, objectName, res);
    *pHobj = hobj;
  } else {
    *pHobj = XBHO_UNUSABLE_HOBJ;
  }
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

// Works in two steps: the queue manager closes the object first, and only if that did not fail is
// the local consumer entry removed and the caller's handle made unusable. After a failed close the
// handle and its consumer stay as they were.
XBM_EXPORT void XBCLOSE(XBHCONN Hconn, XBHOBJ* pHobj, XBLONG Options, XBLONG* pCompCode,
                        XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pHobj == nullptr) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
  Writer w;
  w.Start(Op::kClose);
  w.I32(*pHobj);
  w.I32(Options);
  {
    // The block ends before cbMu is taken, so this function never holds both locks of the
    // connection at once.
    std::lock_guard<std::mutex> lk(c->mu);
    Reply rep;
    if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
    if (!rep.r->AtEnd()) {
      MarkBroken(*c);
      return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
    }
    Set(pCompCode, pReason, rep.cc, rep.reason);
    if (rep.cc == XBCC_FAILED) return;
  }
  {
    // Consumers are keyed by the object handle, so the entry has to go while *pHobj still holds
    // the old value; the line after this block overwrites it. Erasing a handle that has no
    // consumer does nothing.
    std::lock_guard<std::mutex> lk(c->cbMu);
    c->consumers.erase(*pHobj);
  }
  *pHobj = XBHO_UNUSABLE_HOBJ;
}

namespace {

// Puts and put1s share the descriptor checks and the reply.
void DoPut(Conn& c, Writer& w, XBOD* od, XBMD* md, XBPMO* pmo, XBLONG len, XBPTR buf, XBLONG* cc,
           XBLONG* rc) {
  // A message the queue manager cannot take would not fit in its frames:
  // refuse it here, with the reason the queue manager would give.
  if (len > c.maxMsgLength) return Fail(cc, rc, XBRC_MSG_TOO_BIG_FOR_Q_MGR);
  // The properties are copied under g_mu, which is released at the end of the inner block, before
  // c.mu is taken. XBGET takes g_mu while it holds the connection's lock, so holding them here in
  // the opposite order could deadlock. The copy also means that changes to the handle during the
  // exchange do not affect this message. No handle sends an empty list.
  std::vector<Property> props;
  if (pmo->Version >= XBPMO_VERSION_3 && pmo->OriginalMsgHandle != XBHM_NONE) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto* p = HandleProps(pmo->OriginalMsgHandle);
    if (p == nullptr) return Fail(cc, rc, XBRC_HMSG_ERROR);
    props = *p;
  }
  // The Writer already holds the operation and its target, an object handle from XBPUT or an
  // object descriptor from XBPUT1. What follows is common to both, and the order is part of the
  // wire format.
  xbwire::WriteMsgDesc(w, ToWire(*md));
  w.I32(pmo->Options);
  w.Bytes(buf, static_cast<size_t>(len));
  xbwire::WriteProperties(w, props);
  std::lock_guard<std::mutex> lk(c.mu);
  Reply rep;
  if (!Call(c, w, &rep)) return Fail(cc, rc, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  // Descriptor and resolved names are read whatever the completion code, because the check for the
  // end of the reply expects them to have been consumed even when the put failed.
  xbwire::MsgDesc out;
  xbwire::ReadMsgDesc(r, &out);
  xbwire::Resolved res;
  xbwire::ReadResolved(r, &res);
  if (!r.AtEnd()) {
    MarkBroken(c);
    return Fail(cc, rc, XBRC_CONNECTION_BROKEN);
  }
  // A failed put leaves the caller's descriptor and options unchanged. XBPUT passes a null od,
  // since its object was resolved when it was opened.
  if (rep.cc != XBCC_FAILED) {
    FromWire(out, md, false);
    ToNameField(pmo->ResolvedQName, 48, res.qName);
    ToNameField(pmo->ResolvedQMgrName, 48, res.qMgrName);
    if (od != nullptr) CopyOdBack(od, std::string(), res);
  }
  // The call still waits for the reply, but the caller sees XBCC_OK even if the put failed.
  // Argument errors and a broken connection have returned above; they are reported directly and
  // not counted.
  if ((pmo->Options & XBPMO_ASYNC_RESPONSE) != 0) {
    // The outcome of an asynchronous put is reported by XBSTAT.
    if (rep.cc == XBCC_OK) {
      ++c.asyncOk;
    } else {
      if (rep.cc == XBCC_WARNING) {
        ++c.asyncWarn;
      } else {
        ++c.asyncFail;
      }
      // Only the first outcome that is not OK is kept, until XBSTAT resets it. For example, an OK,
      // then a warning, then a failure give counts of 1, 1 and 1, while firstCC and firstReason
      // stay those of the warning.
      if (c.firstCC == XBCC_OK) {
        c.firstCC = rep.cc;
        c.firstReason = rep.reason;
        c.firstObject = res.qName;
      }
    }
    return Set(cc, rc, XBCC_OK, XBRC_NONE);
  }
  Set(cc, rc, rep.cc, rep.reason);
}

// Checks run in a fixed order, descriptor, options, length, buffer, so the first error found
// decides the reason. A length of zero with a null buffer is a valid empty message. DoPut relies
// on these checks: it dereferences both structures and casts the length to size_t.
XBLONG CheckPutArgs(const XBMD* md, const XBPMO* pmo, XBLONG len, XBPTR buf) {
  if (md == nullptr || !IdIs(md->StrucId, XBMD_STRUC_ID) || md->Version < 1 ||
      md->Version > XBMD_CURRENT_VERSION) {
    return XBRC_MD_ERROR;
  }
  if (pmo == nullptr || !IdIs(pmo->StrucId, XBPMO_STRUC_ID) || pmo->Version < 1 ||
      pmo->Version > XBPMO_CURRENT_VERSION) {
    return XBRC_PMO_ERROR;
  }
  if (len < 0) return XBRC_BUFFER_LENGTH_ERROR;
  if (len > 0 && buf == nullptr) return XBRC_BUFFER_ERROR;
  return XBRC_NONE;
}

}  // namespace

XBM_EXPORT void XBPUT(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBPMO* pPutMsgOpts,
                      XBLONG BufferLength, XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (XBLONG r = CheckPutArgs(pMsgDesc, pPutMsgOpts, BufferLength, pBuffer); r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kPut);
  w.I32(Hobj);
  DoPut(*c, w, nullptr, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, pCompCode, pReason);
}

// Opens nothing that the caller would have to close: the object descriptor travels in place of a
// handle, and DoPut writes the resolved names back into it.
XBM_EXPORT void XBPUT1(XBHCONN Hconn, XBOD* pObjDesc, XBMD* pMsgDesc, XBPMO* pPutMsgOpts,
                       XBLONG BufferLength, XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pObjDesc == nullptr) return Fail(pCompCode, pReason, XBRC_OD_ERROR);
  if (XBLONG r = CheckPutArgs(pMsgDesc, pPutMsgOpts, BufferLength, pBuffer); r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kPut1);
  if (XBLONG r = WriteOD(w, *pObjDesc); r != XBRC_NONE) return Fail(pCompCode, pReason, r);
  DoPut(*c, w, pObjDesc, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, pCompCode, pReason);
}

XBM_EXPORT void XBGET(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBGMO* pGetMsgOpts,
                      XBLONG BufferLength, XBPTR pBuffer, XBLONG* pDataLength, XBLONG* pCompCode,
                      XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  XBMD* md = pMsgDesc;
  XBGMO* gmo = pGetMsgOpts;
  if (md == nullptr || !IdIs(md->StrucId, XBMD_STRUC_ID) || md->Version < 1 ||
      md->Version > XBMD_CURRENT_VERSION) {
    return Fail(pCompCode, pReason, XBRC_MD_ERROR);
  }
  if (gmo == nullptr || !IdIs(gmo->StrucId, XBGMO_STRUC_ID) || gmo->Version < 1 ||
      gmo->Version > XBGMO_CURRENT_VERSION) {
    return Fail(pCompCode, pReason, XBRC_GMO_ERROR);
  }
  if (BufferLength < 0) return Fail(pCompCode, pReason, XBRC_BUFFER_LENGTH_ERROR);
  if (BufferLength > 0 && pBuffer == nullptr) return Fail(pCompCode, pReason, XBRC_BUFFER_ERROR);
  if (pDataLength == nullptr) return Fail(pCompCode, pReason, XBRC_DATA_LENGTH_ERROR);
  // Options below version 4 have no message handle field, so the field is not read for them and
  // the message's properties are not delivered to a handle.
  XBHMSG hmsg = gmo->Version >= XBGMO_VERSION_4 ? gmo->MsgHandle : XBHM_NONE;
  if (hmsg != XBHM_NONE) {
    // A bad handle is refused before the request goes out; found later, it would cost the caller a
    // message already taken off the queue. The lock is dropped again before c->mu is taken.
    std::lock_guard<std::mutex> lk(g_mu);
    if (HandleProps(hmsg) == nullptr) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  }
  // Version 1 options have no MatchOptions, so both identifiers from the descriptor are used for
  // matching.
  XBLONG match = gmo->Version >= XBGMO_VERSION_2 ? gmo->MatchOptions
                                                 : (XBMO_MATCH_MSG_ID | XBMO_MATCH_CORREL_ID);
  Writer w;
  w.Start(Op::kGet);
  w.I32(Hobj);
  w.Bytes(md->MsgId, 24);
  w.Bytes(md->CorrelId, 24);
  w.I32(gmo->Options);
  w.I32(gmo->WaitInterval);
  w.I32(match);
  w.I32(BufferLength);
  w.U8(hmsg != XBHM_NONE ? 1 : 0);
  int64_t extra = 0;
  // The extra time given to Call follows the wait asked for: 5000 stays 5000, a negative interval
  // becomes -1, and without XBGMO_WAIT it is 0 whatever WaitInterval says.
  if ((gmo->Options & XBGMO_WAIT) != 0) extra = gmo->WaitInterval < 0 ? -1 : gmo->WaitInterval;
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep, extra)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  XBLONG dataLength = r.I32();
  bool hasMsg = r.U8() != 0;
  xbwire::MsgDesc out;
  // A span only refers to bytes held elsewhere, so the data has to be copied to the caller's
  // buffer before the reply goes away.
  std::span<const uint8_t> data;
  std::vector<Property> props;
  std::string resolvedQ;
  // These parts are present only when the flag is set; reading them without it would run past the
  // end of the reply.
  if (hasMsg) {
    xbwire::ReadMsgDesc(r, &out);
    data = r.Bytes();
    xbwire::ReadProperties(r, &props);
    resolvedQ = r.Str();
  }
  // The data that arrived must fit the buffer, or the copy below would write beyond it. The
  // reported length may be larger: with a buffer of 100, a reply of 100 bytes and a dataLength of
  // 250 is accepted, and the caller learns the full size.
  if (!r.AtEnd() || data.size() > static_cast<size_t>(BufferLength) || dataLength < 0) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  // The flag decides here and not the completion code, so a message that comes with a warning is
  // still delivered.
  if (hasMsg) {
    FromWire(out, md, true);
    // An empty message may go with a null pBuffer, which memcpy must not be given even for zero
    // bytes.
    if (!data.empty()) std::memcpy(pBuffer, data.data(), data.size());
    ToNameField(gmo->ResolvedQName, 48, resolvedQ);
    if (gmo->Version >= XBGMO_VERSION_2) {
      gmo->GroupStatus = ' ';
      gmo->SegmentStatus = ' ';
      gmo->Segmentation = ' ';
    }
    // ReturnedLength is the number of bytes placed in the buffer, while *pDataLength is the length
    // the queue manager reported; the two differ when the message did not fit.
    if (gmo->Version >= XBGMO_VERSION_3) {
      std::memset(gmo->MsgToken, 0, sizeof gmo->MsgToken);
      gmo->ReturnedLength = static_cast<XBLONG>(data.size());
    }
    if (hmsg != XBHM_NONE && rep.cc != XBCC_FAILED) {
      std::lock_guard<std::mutex> glk(g_mu);
      // The handle is looked up again because g_mu was free during the exchange and another thread
      // may have deleted it; the properties are then dropped. Otherwise they replace the old ones,
      // and the cursor returns to the start because its old position belonged to the old list.
      if (auto it = g_msgs.find(hmsg); it != g_msgs.end()) {
        it->second.props.clear();
        for (auto& p : props) {
          // Properties the queue manager adds to publications stay visible;
          // nothing else is filtered.
          it->second.props.push_back(std::move(p));
        }
        it->second.cursor = 0;
      }
    }
  }
  *pDataLength = dataLength;
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBINQ(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors,
                      XBLONG IntAttrCount, XBLONG* pIntAttrs, XBLONG CharAttrLength,
                      XBCHAR* pCharAttrs, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (XBLONG r = CheckAttrArgs(SelectorCount, pSelectors, IntAttrCount, pIntAttrs, CharAttrLength,
                               pCharAttrs);
      r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kInq);
  w.I32(Hobj);
  w.I32List({pSelectors, static_cast<size_t>(SelectorCount)});
  w.I32(IntAttrCount);
  // Only the sizes of the caller's two arrays are sent; the values come back in the reply.
  w.I32(CharAttrLength);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  std::vector<int32_t> ints = r.I32List();
  auto chars = r.Bytes();
  // A reply with more values than the caller has room for is treated as a broken connection,
  // whatever its completion code, so the copies below cannot overrun.
  if (!r.AtEnd() || ints.size() > static_cast<size_t>(IntAttrCount) ||
      chars.size() > static_cast<size_t>(CharAttrLength)) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (rep.cc != XBCC_FAILED) {
    // Only what arrived is copied. With room for 2 integers and 1 in the reply, the second element
    // keeps its old value.
    std::copy(ints.begin(), ints.end(), pIntAttrs);
    if (!chars.empty()) std::memcpy(pCharAttrs, chars.data(), chars.size());
  }
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBSET(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors,
                      XBLONG IntAttrCount, XBLONG* pIntAttrs, XBLONG CharAttrLength,
                      XBCHAR* pCharAttrs, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (XBLONG r = CheckAttrArgs(SelectorCount, pSelectors, IntAttrCount, pIntAttrs, CharAttrLength,
                               pCharAttrs);
      r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kSet);
  w.I32(Hobj);
  w.I32List({pSelectors, static_cast<size_t>(SelectorCount)});
  // Unlike XBINQ, the values themselves go out with the selectors, and the caller's arrays are
  // only read.
  w.I32List({pIntAttrs, static_cast<size_t>(IntAttrCount)});
  w.Bytes(pCharAttrs, static_cast<size_t>(CharAttrLength));
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBSUB(XBHCONN Hconn, XBSD* pSubDesc, XBHOBJ* pHobj, XBHOBJ* pHsub,
                      XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  XBSD* sd = pSubDesc;
  if (sd == nullptr || !IdIs(sd->StrucId, XBSD_STRUC_ID) || sd->Version != XBSD_VERSION_1) {
    return Fail(pCompCode, pReason, XBRC_SD_ERROR);
  }
  if (pHobj == nullptr || pHsub == nullptr) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
  std::string objectString, subName, userData;
  // All three strings are read from the caller's memory before anything is sent, so a bad one
  // fails without creating a subscription.
  if (!ReadCharV(sd, sd->ObjectString, &objectString, 10240))
    return Fail(pCompCode, pReason, XBRC_OBJECT_STRING_ERROR);
  if (!ReadCharV(sd, sd->SubName, &subName, 10240))
    return Fail(pCompCode, pReason, XBRC_SUB_NAME_ERROR);
  if (!ReadCharV(sd, sd->SubUserData, &userData, 10240))
    return Fail(pCompCode, pReason, XBRC_SD_ERROR);
  Writer w;
  w.Start(Op::kSub);
  w.I32(sd->Options);
  w.Str(FromField(sd->ObjectName, 48));
  w.Str(objectString);
  w.Str(subName);
  w.Str(userData);
  w.Bytes(sd->SubCorrelId, 24);
  w.I32(sd->PubPriority);
  // A managed subscription has no queue from the caller, so 0 is sent and the old content of
  // *pHobj is ignored. Otherwise *pHobj is an input and must be set.
  w.I32((sd->Options & XBSO_MANAGED) != 0 ? 0 : *pHobj);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  XBHOBJ hobj = r.I32();
  XBHOBJ hsub = r.I32();
  std::string resolved = r.Str();
  if (!r.AtEnd()) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (rep.cc != XBCC_FAILED) {
    // For a managed subscription the returned handle is the caller's new queue. Otherwise a 0 in
    // the reply leaves the caller's own handle in place.
    if ((sd->Options & XBSO_MANAGED) != 0 || hobj != 0) *pHobj = hobj;
    *pHsub = hsub;
    WriteCharV(sd, &sd->ResObjectString, resolved);
  } else {
    *pHsub = XBHO_UNUSABLE_HOBJ;
  }
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBSUBRQ(XBHCONN Hconn, XBHOBJ Hsub, XBLONG Action, XBSRO* pSubRqOpts,
                        XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  // The options may be null, because they are only used to return the number of publications; when
  // given, their identifier must match.
  if (pSubRqOpts != nullptr && !IdIs(pSubRqOpts->StrucId, XBSRO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_SRO_ERROR);
  }
  Writer w;
  w.Start(Op::kSubRq);
  w.I32(Hsub);
  w.I32(Action);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  int32_t n = rep.r->I32();
  if (!rep.r->AtEnd()) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (pSubRqOpts != nullptr) pSubRqOpts->NumPubs = n;
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

namespace {

// Serves requests that consist of the operation alone: begin, commit and backout differ only in
// the Op they pass, and the outcome is the reply's completion code and reason.
void SimpleCall(XBHCONN Hconn, Op op, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  Writer w;
  w.Start(op);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

}  // namespace

XBM_EXPORT void XBBEGIN(XBHCONN Hconn, XBBO* pBeginOptions, XBLONG* pCompCode, XBLONG* pReason) {
  if (pBeginOptions != nullptr && !IdIs(pBeginOptions->StrucId, XBBO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_OPTIONS_ERROR);
  }
  SimpleCall(Hconn, Op::kBegin, pCompCode, pReason);
}

XBM_EXPORT void XBCMIT(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason) {
  SimpleCall(Hconn, Op::kCommit, pCompCode, pReason);
}

XBM_EXPORT void XBBACK(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason) {
  SimpleCall(Hconn, Op::kBackout, pCompCode, pReason);
}

XBM_EXPORT void XBSTAT(XBHCONN Hconn, XBLONG Type, XBSTS* pStatus, XBLONG* pCompCode,
                       XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pStatus == nullptr || !IdIs(pStatus->StrucId, XBSTS_STRUC_ID) || pStatus->Version < 1 ||
      pStatus->Version > XBSTS_CURRENT_VERSION) {
    return Fail(pCompCode, pReason, XBRC_STS_ERROR);
  }
  if (Type != XBSTAT_TYPE_ASYNC_ERROR && Type != XBSTAT_TYPE_RECONNECTION &&
      Type != XBSTAT_TYPE_RECONNECTION_ERROR) {
    return Fail(pCompCode, pReason, XBRC_STS_ERROR);
  }
  // No request is sent: the answer comes from counters that DoPut keeps in the connection. The
  // lock stops a put on another thread from changing them between the reading and the reset.
  std::lock_guard<std::mutex> lk(c->mu);
  XBSTS& s = *pStatus;
  s.CompCode = XBCC_OK;
  s.Reason = XBRC_NONE;
  s.PutSuccessCount = s.PutWarningCount = s.PutFailureCount = 0;
  s.ObjectType = XBOT_Q;
  ToNameField(s.ObjectName, 48, "");
  ToNameField(s.ObjectQMgrName, 48, "");
  ToNameField(s.ResolvedObjectName, 48, "");
  ToNameField(s.ResolvedQMgrName, 48, "");
  if (Type == XBSTAT_TYPE_ASYNC_ERROR) {
    // These fields describe the earlier puts, whereas pCompCode and pReason tell how this call
    // itself went.
    s.CompCode = c->firstCC;
    s.Reason = c->firstReason;
    s.PutSuccessCount = c->asyncOk;
    s.PutWarningCount = c->asyncWarn;
    s.PutFailureCount = c->asyncFail;
    ToNameField(s.ObjectName, 48, c->firstObject);
    ToNameField(s.ResolvedObjectName, 48, c->firstObject);
    ToNameField(s.ObjectQMgrName, 48, c->qmgrName);
    ToNameField(s.ResolvedQMgrName, 48, c->qmgrName);
    // Reading the status clears it, so a second call with no put in between reports zero counts
    // and XBCC_OK, and the next put that is not OK becomes the new first one.
    c->asyncOk = c->asyncWarn = c->asyncFail = 0;
    c->firstCC = XBCC_OK;
    c->firstReason = XBRC_NONE;
    c->firstObject.clear();
  }
  if (s.Version >= XBSTS_VERSION_2) {
    WriteCharV(&s, &s.ObjectString, "");
    WriteCharV(&s, &s.SubName, "");
    s.OpenOptions = 0;
    s.SubOptions = 0;
  }
  // The status is filled in even on a broken connection, so the outcomes of earlier puts are still
  // available together with the failure.
  Set(pCompCode, pReason, c->broken ? XBCC_FAILED : XBCC_OK,
      c->broken ? XBRC_CONNECTION_BROKEN : XBRC_NONE);
}
