/*
 * Converts subscription request options both ways; the caller's own record gains the quiescing
 * flag only when copySROfromC runs.
 */
#include "zarvo/xbiXBSRO.h"

#include <cstring>

namespace zarvo::internal {

void copySROtoC(const XBSRO& r, ::XBSRO* c) {
  std::memcpy(c->StrucId, XBSRO_STRUC_ID, sizeof c->StrucId);
  c->Version = XBSRO_VERSION_1;
  c->Options = r.Options | XBSRO_FAIL_IF_QUIESCING;
  c->NumPubs = r.NumPubs;
}

void copySROfromC(XBSRO& r, const ::XBSRO* c) {
  r.Options = c->Options;
  r.NumPubs = c->NumPubs;
}

}  // namespace zarvo::internal
