// The get-message options: how a get waits, matches and what it returns.
#ifndef ZARVO_XBIXBGMO_H
#define ZARVO_XBIXBGMO_H

#include <cstdint>
#include <string>
#include <vector>

#include "xbm.h"
#include "zarvo/xbiXBMH.h"

namespace zarvo {

struct XBGMO {
  int32_t Version = XBGMO_VERSION_1;      // raised to 4 for a message handle
  int32_t Options = 0;                    // XBGMO_FAIL_IF_QUIESCING is always added, also here
  int32_t WaitInterval = XBWI_UNLIMITED;  // milliseconds
  int32_t Signal1 = 0;
  int32_t Signal2 = 0;
  std::string ResolvedQName;
  int32_t MatchOptions = XBMO_MATCH_MSG_ID | XBMO_MATCH_CORREL_ID;
  // One character each in the library's structure.
  int32_t GroupStatus = ' ';
  int32_t SegmentStatus = ' ';
  int32_t Segmentation = ' ';
  int32_t Reserved1 = ' ';
  std::vector<uint8_t> MsgToken = std::vector<uint8_t>(16);
  int32_t ReturnedLength = XBRL_UNDEFINED;
  int32_t Reserved2 = 0;
  // Goes in when set; comes back only when the returned version is 4 or more.
  XBMessageHandle MsgHandle;
};

XBGMO NewXBGMO();
// Gives `gmo` the values of NewXBGMO in the storage it has; returns `gmo`.
XBGMO& ResetXBGMO(XBGMO& gmo);

namespace internal {

// Fills the library's options `c`, which the caller has zero-filled, from `r`,
// adding XBGMO_FAIL_IF_QUIESCING.
void copyGMOtoC(const XBGMO& r, ::XBGMO* c);
void copyGMOfromC(XBGMO& r, const ::XBGMO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBGMO_H
