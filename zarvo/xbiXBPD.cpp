/*
 * Turns a property descriptor into the library's form, stamping the structure id and version that
 * XBPD does not hold.
 */
#include "zarvo/xbiXBPD.h"

#include <cstring>

namespace zarvo::internal {

void copyPDtoC(const XBPD& r, ::XBPD* c) {
  std::memcpy(c->StrucId, XBPD_STRUC_ID, sizeof c->StrucId);
  c->Version = XBPD_VERSION_1;
  c->Options = r.Options;
  c->Support = r.Support;
  c->Context = r.Context;
  c->CopyOptions = r.CopyOptions;
}

}  // namespace zarvo::internal
