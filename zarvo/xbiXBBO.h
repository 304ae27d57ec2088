// The begin options: how a unit of work begins.
#ifndef ZARVO_XBIXBBO_H
#define ZARVO_XBIXBBO_H

#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBBO {
  int32_t Options = XBBO_NONE;
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`; the library may change the options, which come back.
void copyBOtoC(const XBBO& r, ::XBBO* c);
void copyBOfromC(XBBO& r, const ::XBBO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBBO_H
