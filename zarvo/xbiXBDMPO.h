// The options of deleting a message property.
#ifndef ZARVO_XBIXBDMPO_H
#define ZARVO_XBIXBDMPO_H

#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBDMPO {
  int32_t Options = XBDMPO_NONE;
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`.
void copyDMPOtoC(const XBDMPO& r, ::XBDMPO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBDMPO_H
