// The object descriptor: which object an open names, and what the library
// resolved it to.
#ifndef ZARVO_XBIXBOD_H
#define ZARVO_XBIXBOD_H

#include <cstdint>
#include <string>
#include <vector>

#include "xbm.h"

namespace zarvo {

struct XBOD {
  int32_t Version = XBOD_VERSION_1;  // raised to 4 for an object or selection string
  int32_t ObjectType = XBOT_Q;
  std::string ObjectName;
  std::string ObjectQMgrName;
  std::string DynamicQName = "AXB.*";
  std::string AlternateUserId;
  std::vector<uint8_t> AlternateSecurityId = std::vector<uint8_t>(40);
  std::string ResolvedQName;
  std::string ResolvedQMgrName;
  std::string ObjectString;
  std::string SelectionString;
  std::string ResObjectString;
  int32_t ResolvedType = 0;
};

XBOD NewXBOD();

namespace internal {

// Fills the library's descriptor `c`, which the caller has zero-filled, from
// `r`. Empty variable-length strings get output buffers.
void copyODtoC(const XBOD& r, ::XBOD* c);
// Copies every field back into `r` and releases the variable-length string
// buffers.
void copyODfromC(XBOD& r, ::XBOD* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBOD_H
