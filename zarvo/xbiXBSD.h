// The subscription descriptor: the topic a subscription selects and how its
// publications are delivered.
#ifndef ZARVO_XBIXBSD_H
#define ZARVO_XBIXBSD_H

#include <cstdint>
#include <string>
#include <vector>

#include "xbm.h"

namespace zarvo {

struct XBSD {
  int32_t Version = XBSD_VERSION_1;
  int32_t Options = 0;  // XBSO_FAIL_IF_QUIESCING is always added, also here
  std::string ObjectName;
  std::string AlternateUserId;
  std::vector<uint8_t> AlternateSecurityId = std::vector<uint8_t>(40);
  int32_t SubExpiry = -1;
  std::string ObjectString;
  std::string SubName;
  std::string SubUserData;
  std::vector<uint8_t> SubCorrelId = std::vector<uint8_t>(24);
  int32_t PubPriority = XBPRI_PRIORITY_AS_PUBLISHED;
  std::vector<uint8_t> PubAccountingToken = std::vector<uint8_t>(32);
  std::string PubApplIdentityData;
  std::string SelectionString;
  int32_t SubLevel = 1;
  std::string ResObjectString;
};

XBSD NewXBSD();

namespace internal {

// Fills the library's descriptor `c`, which the caller has zero-filled, from
// `r`, adding XBSO_FAIL_IF_QUIESCING. Empty variable-length strings get
// output buffers.
void copySDtoC(const XBSD& r, ::XBSD* c);
// Copies every field back into `r` and releases the variable-length string
// buffers.
void copySDfromC(XBSD& r, ::XBSD* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBSD_H
