/*
 * Carries put-message options into the library's C structure before a put and back into the
 * caller's record after it. Fixed-width names are converted on the way, and a message handle that
 * is set lifts the version to at least 3.
 */
#include "zarvo/xbiXBPMO.h"

#include <cstring>

#include "zarvo/xbi.h"
#include "zarvo/xbiutil.h"

namespace zarvo {

XBPMO NewXBPMO() {
  return XBPMO{};
}

namespace internal {

void copyPMOtoC(const XBPMO& r, ::XBPMO* c) {
  std::memcpy(c->StrucId, XBPMO_STRUC_ID, sizeof c->StrucId);
  c->Version = r.Version;
  c->Options = r.Options | XBPMO_FAIL_IF_QUIESCING;
  c->Timeout = r.Timeout;
  c->Context = r.Context != nullptr ? r.Context->hObj : 0;
  c->KnownDestCount = r.KnownDestCount;
  c->UnknownDestCount = r.UnknownDestCount;
  c->InvalidDestCount = r.InvalidDestCount;
  setXBIString(c->ResolvedQName, r.ResolvedQName, sizeof c->ResolvedQName);
  setXBIString(c->ResolvedQMgrName, r.ResolvedQMgrName, sizeof c->ResolvedQMgrName);
  // No put-message records: their counts, offsets and pointers stay 0.
  if (r.OriginalMsgHandle.hMsg != XBHM_NONE) {
    c->OriginalMsgHandle = r.OriginalMsgHandle.hMsg;
    // A minimum only: version 1 becomes 3, but a higher one asked for is kept.
    if (c->Version < XBPMO_VERSION_3) c->Version = XBPMO_VERSION_3;
  }
  if (r.NewMsgHandle.hMsg != XBHM_NONE) {
    c->NewMsgHandle = r.NewMsgHandle.hMsg;
    if (c->Version < XBPMO_VERSION_3) c->Version = XBPMO_VERSION_3;
  }
  c->Action = r.Action;
  c->PubLevel = r.PubLevel;
}

// Context is not copied back, so the caller's pointer stays as it was. Options return with the
// quiescing flag added, and a reused record keeps it.
void copyPMOfromC(XBPMO& r, const ::XBPMO* c) {
  r.Version = c->Version;
  r.Options = c->Options;
  r.Timeout = c->Timeout;
  r.KnownDestCount = c->KnownDestCount;
  r.UnknownDestCount = c->UnknownDestCount;
  r.InvalidDestCount = c->InvalidDestCount;
  r.ResolvedQName = trimStringN(c->ResolvedQName, sizeof c->ResolvedQName);
  r.ResolvedQMgrName = trimStringN(c->ResolvedQMgrName, sizeof c->ResolvedQMgrName);
  r.OriginalMsgHandle.hMsg = c->OriginalMsgHandle;
  r.NewMsgHandle.hMsg = c->NewMsgHandle;
  r.Action = c->Action;
  r.PubLevel = c->PubLevel;
}

}  // namespace internal

}  // namespace zarvo
