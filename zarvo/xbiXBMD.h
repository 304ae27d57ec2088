// The message descriptor: the control information that travels with a
// message. Every field goes to the library and comes back.
#ifndef ZARVO_XBIXBMD_H
#define ZARVO_XBIXBMD_H

#include <cstdint>
#include <string>
#include <vector>

#include "xbm.h"
#include "zarvo/xbiutil.h"

namespace zarvo {

struct XBMD {
  int32_t Version = XBMD_VERSION_1;
  int32_t Report = XBRO_NONE;
  int32_t MsgType = XBMT_DATAGRAM;
  int32_t Expiry = XBEI_UNLIMITED;
  int32_t Feedback = XBFB_NONE;
  int32_t Encoding = XBENC_NATIVE;
  int32_t CodedCharSetId = XBCCSI_Q_MGR;
  std::string Format = "        ";  // blank-padded to 8 going in
  int32_t Priority = XBPRI_PRIORITY_AS_Q_DEF;
  int32_t Persistence = XBPER_PERSISTENCE_AS_Q_DEF;
  std::vector<uint8_t> MsgId = std::vector<uint8_t>(24);
  std::vector<uint8_t> CorrelId = std::vector<uint8_t>(24);
  int32_t BackoutCount = 0;
  std::string ReplyToQ;
  std::string ReplyToQMgr;
  std::string UserIdentifier;
  std::vector<uint8_t> AccountingToken = std::vector<uint8_t>(32);
  std::string ApplIdentityData;
  int32_t PutApplType = XBAT_NO_CONTEXT;
  std::string PutApplName;
  std::string PutDate;
  std::string PutTime;
  // Not a field of the library's descriptor. Going in, when set, it replaces
  // PutDate and PutTime; coming back it is read from them (UTC).
  XBTime PutDateTime;
  std::string ApplOriginData;
  std::vector<uint8_t> GroupId = std::vector<uint8_t>(24);
  int32_t MsgSeqNumber = 1;
  int32_t Offset = 0;
  int32_t MsgFlags = 0;
  int32_t OriginalLength = XBOL_UNDEFINED;
};

XBMD NewXBMD();
// Gives `md` the values of NewXBMD in the storage it has, so that a
// descriptor kept for get after get allocates nothing; returns `md`.
XBMD& ResetXBMD(XBMD& md);

namespace internal {

// Fills the library's descriptor `c`, which the caller has zero-filled, from
// `r`; a set PutDateTime first replaces r's PutDate and PutTime.
void copyMDtoC(XBMD& r, ::XBMD* c);
void copyMDfromC(XBMD& r, const ::XBMD* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBMD_H
