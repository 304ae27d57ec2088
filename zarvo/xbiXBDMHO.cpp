/*
 * Copies delete-handle options to the library and back, overwriting the caller's Options with the
 * result.
 */
#include "zarvo/xbiXBDMHO.h"

#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copyDMHOtoC(const XBDMHO& r, ::XBDMHO* c) {
  setOptionsStruc(c, XBDMHO_STRUC_ID, XBDMHO_VERSION_1, r.Options);
}

void copyDMHOfromC(XBDMHO& r, const ::XBDMHO* c) {
  r.Options = c->Options;
}

}  // namespace zarvo::internal
