// The put-message options: how a put is made and what it resolved.
#ifndef ZARVO_XBIXBPMO_H
#define ZARVO_XBIXBPMO_H

#include <cstdint>
#include <string>

#include "xbm.h"
#include "zarvo/xbiXBMH.h"

namespace zarvo {

struct XBObject;

struct XBPMO {
  int32_t Version = XBPMO_VERSION_1;  // raised to 3 for a message handle
  int32_t Options = 0;                // XBPMO_FAIL_IF_QUIESCING is always added, also here
  int32_t Timeout = -1;
  const XBObject* Context = nullptr;  // not owned; goes in as its handle
  int32_t KnownDestCount = 0;
  int32_t UnknownDestCount = 0;
  int32_t InvalidDestCount = 0;
  std::string ResolvedQName;
  std::string ResolvedQMgrName;
  XBMessageHandle OriginalMsgHandle;  // goes in when set, always comes back
  XBMessageHandle NewMsgHandle;       // goes in when set, always comes back
  int32_t Action = XBACTP_NEW;
  int32_t PubLevel = 9;
};

XBPMO NewXBPMO();

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from `r`,
// adding XBPMO_FAIL_IF_QUIESCING.
void copyPMOtoC(const XBPMO& r, ::XBPMO* c);
void copyPMOfromC(XBPMO& r, const ::XBPMO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBPMO_H
