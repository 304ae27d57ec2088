// The options of creating a message handle.
#ifndef ZARVO_XBIXBCMHO_H
#define ZARVO_XBIXBCMHO_H

#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBCMHO {
  int32_t Options = XBCMHO_NONE;
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`; the library may change the options, which come back.
void copyCMHOtoC(const XBCMHO& r, ::XBCMHO* c);
void copyCMHOfromC(XBCMHO& r, const ::XBCMHO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBCMHO_H
