/*
 * Creates, resets and converts get-message options. copyGMOtoC runs before a get and copyGMOfromC
 * after it, so the caller's record ends up with the added option and any raised version.
 */
#include "zarvo/xbiXBGMO.h"

#include <cstring>

#include "zarvo/xbiutil.h"

namespace zarvo {

XBGMO NewXBGMO() {
  return XBGMO{};
}

XBGMO& ResetXBGMO(XBGMO& gmo) {
  static const XBGMO* const defaults = new XBGMO;
  // Copy assignment lets the string and vector reuse their storage; assigning a temporary could
  // replace it. The defaults are never destroyed, so they stay usable during exit.
  gmo = *defaults;
  return gmo;
}

namespace internal {

void copyGMOtoC(const XBGMO& r, ::XBGMO* c) {
  std::memcpy(c->StrucId, XBGMO_STRUC_ID, sizeof c->StrucId);
  c->Version = r.Version;
  c->Options = r.Options | XBGMO_FAIL_IF_QUIESCING;
  c->WaitInterval = r.WaitInterval;
  c->Signal1 = r.Signal1;
  c->Signal2 = r.Signal2;
  setXBIString(c->ResolvedQName, r.ResolvedQName, sizeof c->ResolvedQName);
  c->MatchOptions = r.MatchOptions;
  c->GroupStatus = static_cast<XBCHAR>(r.GroupStatus);
  c->SegmentStatus = static_cast<XBCHAR>(r.SegmentStatus);
  c->Segmentation = static_cast<XBCHAR>(r.Segmentation);
  c->Reserved1 = static_cast<XBCHAR>(r.Reserved1);
  setBytes(c->MsgToken, sizeof c->MsgToken, r.MsgToken);
  c->ReturnedLength = r.ReturnedLength;
  c->Reserved2 = r.Reserved2;
  // Version 1 with a handle becomes 4, while a higher version is kept.
  if (r.MsgHandle.hMsg != XBHM_NONE) {
    c->MsgHandle = r.MsgHandle.hMsg;
    if (c->Version < XBGMO_VERSION_4) c->Version = XBGMO_VERSION_4;
  }
}

void copyGMOfromC(XBGMO& r, const ::XBGMO* c) {
  r.Version = c->Version;
  r.Options = c->Options;
  r.WaitInterval = c->WaitInterval;
  r.Signal1 = c->Signal1;
  r.Signal2 = c->Signal2;
  assignTrimmedN(r.ResolvedQName, c->ResolvedQName, sizeof c->ResolvedQName);
  r.MatchOptions = c->MatchOptions;
  // Going through unsigned char keeps bytes above 127 positive where char is signed: 0xE9 gives
  // 233, not -23.
  r.GroupStatus = static_cast<unsigned char>(c->GroupStatus);
  r.SegmentStatus = static_cast<unsigned char>(c->SegmentStatus);
  r.Segmentation = static_cast<unsigned char>(c->Segmentation);
  r.Reserved1 = static_cast<unsigned char>(c->Reserved1);
  assignBytes(r.MsgToken, c->MsgToken, sizeof c->MsgToken);
  r.ReturnedLength = c->ReturnedLength;
  r.Reserved2 = c->Reserved2;
  // Below version 4 the record keeps its own handle.
  if (c->Version >= XBGMO_VERSION_4) r.MsgHandle.hMsg = c->MsgHandle;
}

}  // namespace internal

}  // namespace zarvo
