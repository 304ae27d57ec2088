/*
 * Translates delete-property options one way; the caller's record is only read.
 */
#include "zarvo/xbiXBDMPO.h"

#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copyDMPOtoC(const XBDMPO& r, ::XBDMPO* c) {
  setOptionsStruc(c, XBDMPO_STRUC_ID, XBDMPO_VERSION_1, r.Options);
}

}  // namespace zarvo::internal
