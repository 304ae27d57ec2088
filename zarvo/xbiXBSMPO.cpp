/*
 * Fills the set-property options through the shared helper, which takes id, version and Options.
 */
#include "zarvo/xbiXBSMPO.h"

#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copySMPOtoC(const XBSMPO& r, ::XBSMPO* c) {
  setOptionsStruc(c, XBSMPO_STRUC_ID, XBSMPO_VERSION_1, r.Options);
}

}  // namespace zarvo::internal
