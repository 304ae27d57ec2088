/*
 * Copies create-handle options to the library and back, overwriting the caller's Options with what
 * the library left.
 */
#include "zarvo/xbiXBCMHO.h"

#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copyCMHOtoC(const XBCMHO& r, ::XBCMHO* c) {
  setOptionsStruc(c, XBCMHO_STRUC_ID, XBCMHO_VERSION_1, r.Options);
}

void copyCMHOfromC(XBCMHO& r, const ::XBCMHO* c) {
  r.Options = c->Options;
}

}  // namespace zarvo::internal
