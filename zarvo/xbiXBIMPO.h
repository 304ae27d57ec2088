// The inquire-property options: which property an inquiry returns, and the
// name and type of the one it returned.
#ifndef ZARVO_XBIXBIMPO_H
#define ZARVO_XBIXBIMPO_H

#include <cstdint>
#include <string>

#include "xbm.h"

namespace zarvo {

struct XBIMPO {
  int32_t Options = XBIMPO_INQ_FIRST;
  std::string ReturnedName;  // output: the name of the property returned
  std::string TypeString;    // output, 8 characters
};

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from
// `r`: numbers wanted in the native encoding and texts in the application's
// character set, and an output buffer of kCharVOutputSize bytes for the
// returned name.
void copyIMPOtoC(const XBIMPO& r, ::XBIMPO* c);
// Copies the options, the type string and the returned name back and
// releases the name's buffer.
void copyIMPOfromC(XBIMPO& r, ::XBIMPO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBIMPO_H
