// The status record: what the asynchronous activity of a connection (its
// asynchronous puts) or its reconnection came to.
#ifndef ZARVO_XBIXBSTS_H
#define ZARVO_XBIXBSTS_H

#include <cstdint>
#include <string>

#include "xbm.h"

namespace zarvo {

// Every field is an output. The object string and the subscription name
// come back only from a library that returns version 2 or higher.
struct XBSTS {
  int32_t CompCode = XBCC_OK;  // of the first failure
  int32_t Reason = XBRC_NONE;
  int32_t PutSuccessCount = 0;
  int32_t PutWarningCount = 0;
  int32_t PutFailureCount = 0;
  int32_t ObjectType = 0;  // the object of the first failure
  std::string ObjectName;
  std::string ObjectQMgrName;
  std::string ResolvedObjectName;
  std::string ResolvedQMgrName;
  std::string ObjectString;
  std::string SubName;
  int32_t OpenOptions = 0;
  int32_t SubOptions = 0;
};

namespace internal {

// Fills the library's record `c`, which the caller has zero-filled, as
// version 2 with output buffers of kCharVOutputSize bytes for the object
// string and the subscription name (whatever `r` holds: they are outputs).
void copySTStoC(::XBSTS* c);
// Copies the outputs into `r` and releases both buffers.
void copySTSfromC(XBSTS& r, ::XBSTS* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBSTS_H
