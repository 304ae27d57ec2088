/*
 * Converts the object descriptor between the C++ record and the library's C structure. Names go
 * through fixed-width fields, while the object, selection and resolved object strings go through
 * variable-length members by setCharV and takeCharV. After the call copyODfromC refreshes every
 * field of the record that copyODtoC sent.
 */
#include "zarvo/xbiXBOD.h"

#include <cstring>

#include "zarvo/xbiutil.h"

namespace zarvo {

XBOD NewXBOD() {
  return XBOD{};
}

namespace internal {

void copyODtoC(const XBOD& r, ::XBOD* c) {
  std::memcpy(c->StrucId, XBOD_STRUC_ID, sizeof c->StrucId);
  c->Version = r.Version;
  // Either string is enough to lift a version below 4: version 1 with a SelectionString goes in as
  // 4, and with both empty it stays 1. ResObjectString has no say in this. The record keeps its
  // own version until copyODfromC.
  if ((!r.ObjectString.empty() || !r.SelectionString.empty()) && c->Version < XBOD_VERSION_4) {
    c->Version = XBOD_VERSION_4;
  }
  c->ObjectType = r.ObjectType;
  setXBIString(c->ObjectName, r.ObjectName, sizeof c->ObjectName);
  setXBIString(c->ObjectQMgrName, r.ObjectQMgrName, sizeof c->ObjectQMgrName);
  setXBIString(c->DynamicQName, r.DynamicQName, sizeof c->DynamicQName);
  setXBIString(c->AlternateUserId, r.AlternateUserId, sizeof c->AlternateUserId);
  // No distribution lists: the record counts, offsets and pointers stay 0.
  setBytes(c->AlternateSecurityId, sizeof c->AlternateSecurityId, r.AlternateSecurityId);
  setXBIString(c->ResolvedQName, r.ResolvedQName, sizeof c->ResolvedQName);
  setXBIString(c->ResolvedQMgrName, r.ResolvedQMgrName, sizeof c->ResolvedQMgrName);
  setCharV(&c->ObjectString, r.ObjectString);
  setCharV(&c->SelectionString, r.SelectionString);
  setCharV(&c->ResObjectString, r.ResObjectString);
  c->ResolvedType = r.ResolvedType;
}

void copyODfromC(XBOD& r, ::XBOD* c) {
  r.Version = c->Version;
  r.ObjectType = c->ObjectType;
  r.ObjectName = trimStringN(c->ObjectName, sizeof c->ObjectName);
  r.ObjectQMgrName = trimStringN(c->ObjectQMgrName, sizeof c->ObjectQMgrName);
  r.DynamicQName = trimStringN(c->DynamicQName, sizeof c->DynamicQName);
  r.AlternateUserId = trimStringN(c->AlternateUserId, sizeof c->AlternateUserId);
  r.AlternateSecurityId = getBytes(c->AlternateSecurityId, sizeof c->AlternateSecurityId);
  r.ResolvedQName = trimStringN(c->ResolvedQName, sizeof c->ResolvedQName);
  r.ResolvedQMgrName = trimStringN(c->ResolvedQMgrName, sizeof c->ResolvedQMgrName);
  // takeCharV is handed pointers to the members themselves, which is why `c` is not const here.
  r.ObjectString = takeCharV(&c->ObjectString);
  r.SelectionString = takeCharV(&c->SelectionString);
  r.ResObjectString = takeCharV(&c->ResObjectString);
  r.ResolvedType = c->ResolvedType;
}

}  // namespace internal

}  // namespace zarvo
