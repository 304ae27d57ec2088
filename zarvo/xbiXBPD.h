// The property descriptor: how a message property is to be treated.
#ifndef ZARVO_XBIXBPD_H
#define ZARVO_XBIXBPD_H

#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBPD {
  int32_t Options = XBPD_NONE;
  int32_t Support = XBPD_SUPPORT_OPTIONAL;
  int32_t Context = XBPD_NO_CONTEXT;
  int32_t CopyOptions = 0;
};

namespace internal {

// Fills the library's descriptor `c`, which the caller has zero-filled, from
// `r`. Nothing comes back.
void copyPDtoC(const XBPD& r, ::XBPD* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBPD_H
