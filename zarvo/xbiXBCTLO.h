// The control options of asynchronous consumption on a connection.
#ifndef ZARVO_XBIXBCTLO_H
#define ZARVO_XBIXBCTLO_H

#include <any>
#include <cstdint>

#include "xbm.h"

namespace zarvo {

struct XBCTLO {
  // Handed to every callback of the connection; the binding keeps it, the
  // library gets none.
  std::any ConnectionArea;
  int32_t Options = XBCTLO_NONE;  // XBCTLO_FAIL_IF_QUIESCING is always added
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`, adding XBCTLO_FAIL_IF_QUIESCING. Nothing comes back.
void copyCTLOtoC(const XBCTLO& r, ::XBCTLO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBCTLO_H
