// The options of setting a message property.
#ifndef ZARVO_XBIXBSMPO_H
#define ZARVO_XBIXBSMPO_H

#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBSMPO {
  int32_t Options = XBSMPO_NONE;
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`.
void copySMPOtoC(const XBSMPO& r, ::XBSMPO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBSMPO_H
