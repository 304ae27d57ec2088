/*
 * Moves a status record between the binding's form and the C library's. One function prepares the
 * C structure and gives it two output buffers, the other copies the results out and takes those
 * buffers back, so a prepared structure has to go through the copy back.
 */
#include "zarvo/xbiXBSTS.h"

#include <cstring>
#include <utility>

#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copySTStoC(::XBSTS* c) {
  std::memcpy(c->StrucId, XBSTS_STRUC_ID, sizeof c->StrucId);
  c->Version = XBSTS_VERSION_2;
  setCharVBuffer(&c->ObjectString, kCharVOutputSize);
  setCharVBuffer(&c->SubName, kCharVOutputSize);
}

void copySTSfromC(XBSTS& r, ::XBSTS* c) {
  r.CompCode = c->CompCode;
  r.Reason = c->Reason;
  r.PutSuccessCount = c->PutSuccessCount;
  r.PutWarningCount = c->PutWarningCount;
  r.PutFailureCount = c->PutFailureCount;
  r.ObjectType = c->ObjectType;
  r.ObjectName = trimStringN(c->ObjectName, sizeof c->ObjectName);
  r.ObjectQMgrName = trimStringN(c->ObjectQMgrName, sizeof c->ObjectQMgrName);
  r.ResolvedObjectName = trimStringN(c->ResolvedObjectName, sizeof c->ResolvedObjectName);
  r.ResolvedQMgrName = trimStringN(c->ResolvedQMgrName, sizeof c->ResolvedQMgrName);
  // The buffers are released whatever the version that came back.
  std::string objectString = takeCharV(&c->ObjectString);
  std::string subName = takeCharV(&c->SubName);
  // A version 1 structure stops before these fields, so the record keeps what it held: OpenOptions
  // 5 stays 5.
  if (c->Version < XBSTS_VERSION_2) return;
  r.ObjectString = std::move(objectString);
  r.SubName = std::move(subName);
  r.OpenOptions = c->OpenOptions;
  r.SubOptions = c->SubOptions;
}

}  // namespace zarvo::internal
