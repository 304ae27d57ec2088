/*
 * Translates consumption control options one way, adding XBCTLO_FAIL_IF_QUIESCING to the copy and
 * leaving the caller's record unchanged.
 */
#include "zarvo/xbiXBCTLO.h"

#include <cstring>

namespace zarvo::internal {

void copyCTLOtoC(const XBCTLO& r, ::XBCTLO* c) {
  std::memcpy(c->StrucId, XBCTLO_STRUC_ID, sizeof c->StrucId);
  c->Version = XBCTLO_VERSION_1;
  c->Options = r.Options | XBCTLO_FAIL_IF_QUIESCING;
  c->ConnectionArea = nullptr;
}

}  // namespace zarvo::internal
