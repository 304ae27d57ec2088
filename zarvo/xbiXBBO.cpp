/*
 * Copies begin options to the library's structure and back; only the outbound copy sets identifier
 * and version.
 */
#include "zarvo/xbiXBBO.h"

#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copyBOtoC(const XBBO& r, ::XBBO* c) {
  setOptionsStruc(c, XBBO_STRUC_ID, XBBO_VERSION_1, r.Options);
}

void copyBOfromC(XBBO& r, const ::XBBO* c) {
  r.Options = c->Options;
}

}  // namespace zarvo::internal
