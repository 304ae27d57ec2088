// The options of deleting a message handle.
#ifndef ZARVO_XBIXBDMHO_H
#define ZARVO_XBIXBDMHO_H

#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBDMHO {
  int32_t Options = XBDMHO_NONE;
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`; the library may change the options, which come back.
void copyDMHOtoC(const XBDMHO& r, ::XBDMHO* c);
void copyDMHOfromC(XBDMHO& r, const ::XBDMHO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBDMHO_H
