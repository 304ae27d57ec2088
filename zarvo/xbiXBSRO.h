// The subscription request options, and what a request for the retained
// publications of a subscription sent.
#ifndef ZARVO_XBIXBSRO_H
#define ZARVO_XBIXBSRO_H

#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBSRO {
  int32_t Options = XBSRO_NONE;  // XBSRO_FAIL_IF_QUIESCING is always added, also here
  int32_t NumPubs = 0;           // publications sent
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`, adding XBSRO_FAIL_IF_QUIESCING.
void copySROtoC(const XBSRO& r, ::XBSRO* c);
void copySROfromC(XBSRO& r, const ::XBSRO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBSRO_H
