/*
 * Carries a subscription descriptor into the library's C structure and back. Text and byte fields
 * have fixed widths, while the variable-length strings go through buffers that are released on the
 * way out. That makes the two functions a pair: a structure filled by the first has to go through
 * the second, also after a failed call.
 */
#include "zarvo/xbiXBSD.h"

#include <cstring>

#include "zarvo/xbiutil.h"

namespace zarvo {

XBSD NewXBSD() {
  return XBSD{};
}

namespace internal {

void copySDtoC(const XBSD& r, ::XBSD* c) {
  // Copies just the array's width, so no terminating zero is written.
  std::memcpy(c->StrucId, XBSD_STRUC_ID, sizeof c->StrucId);
  c->Version = r.Version;
  c->Options = r.Options | XBSO_FAIL_IF_QUIESCING;
  setXBIString(c->ObjectName, r.ObjectName, sizeof c->ObjectName);
  setXBIString(c->AlternateUserId, r.AlternateUserId, sizeof c->AlternateUserId);
  setBytes(c->AlternateSecurityId, sizeof c->AlternateSecurityId, r.AlternateSecurityId);
  c->SubExpiry = r.SubExpiry;
  setCharV(&c->ObjectString, r.ObjectString);
  setCharV(&c->SubName, r.SubName);
  setCharV(&c->SubUserData, r.SubUserData);
  setBytes(c->SubCorrelId, sizeof c->SubCorrelId, r.SubCorrelId);
  c->PubPriority = r.PubPriority;
  setBytes(c->PubAccountingToken, sizeof c->PubAccountingToken, r.PubAccountingToken);
  setXBIString(c->PubApplIdentityData, r.PubApplIdentityData, sizeof c->PubApplIdentityData);
  setCharV(&c->SelectionString, r.SelectionString);
  c->SubLevel = r.SubLevel;
  // An output of the call: left empty by the caller, it gets a buffer the library can write the
  // resolved topic string into.
  setCharV(&c->ResObjectString, r.ResObjectString);
}

void copySDfromC(XBSD& r, ::XBSD* c) {
  r.Version = c->Version;
  r.Options = c->Options;
  r.ObjectName = trimStringN(c->ObjectName, sizeof c->ObjectName);
  r.AlternateUserId = trimStringN(c->AlternateUserId, sizeof c->AlternateUserId);
  r.AlternateSecurityId = getBytes(c->AlternateSecurityId, sizeof c->AlternateSecurityId);
  r.SubExpiry = c->SubExpiry;
  r.ObjectString = takeCharV(&c->ObjectString);
  r.SubName = takeCharV(&c->SubName);
  r.SubUserData = takeCharV(&c->SubUserData);
  r.SubCorrelId = getBytes(c->SubCorrelId, sizeof c->SubCorrelId);
  r.PubPriority = c->PubPriority;
  r.PubAccountingToken = getBytes(c->PubAccountingToken, sizeof c->PubAccountingToken);
  r.PubApplIdentityData = trimStringN(c->PubApplIdentityData, sizeof c->PubApplIdentityData);
  r.SelectionString = takeCharV(&c->SelectionString);
  r.SubLevel = c->SubLevel;
  r.ResObjectString = takeCharV(&c->ResObjectString);
}

}  // namespace internal

}  // namespace zarvo
