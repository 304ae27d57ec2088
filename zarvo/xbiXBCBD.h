// The callback descriptor: the function that consumes the messages of an
// object or handles the events of a connection, and what that function is
// handed on each call.
#ifndef ZARVO_XBIXBCBD_H
#define ZARVO_XBIXBCBD_H

#include <any>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "xbm.h"
#include "zarvo/base/xbistr.h"
#include "zarvo/xbiXBGMO.h"
#include "zarvo/xbiXBMD.h"

namespace zarvo {

struct XBQueueManager;
struct XBObject;

// The context of one call of a callback function, filled from the library's.
struct XBCBC {
  int32_t CallType = 0;  // XBCBCT_
  std::any CallbackArea;
  std::any ConnectionArea;
  int32_t State = 0;
  int32_t DataLength = 0;  // of the whole message
  int32_t BufferLength = 0;
  int32_t Flags = 0;
  int32_t ReconnectDelay = 0;
};

// A message consumer or event handler. It runs on a thread of the client
// library, with (the connection, the object, the message's descriptor and
// get options, its data, the context, the completion and reason of the
// delivery with the verb "XBCALLBACK"). For a call without a message the
// descriptor and options are defaults and the data is empty. Everything it is
// handed lives only for the call.
using XBCallback = std::function<void(XBQueueManager&, XBObject&, XBMD&, XBGMO&,
                                      std::span<const uint8_t>, XBCBC&, const XBReturn&)>;

struct XBCBD {
  int32_t CallbackType = XBCBT_MESSAGE_CONSUMER;
  int32_t Options = XBCBDO_NONE;  // XBCBDO_FAIL_IF_QUIESCING is always added
  std::any CallbackArea;          // handed back in the context of every call
  XBCallback CallbackFunction;
  std::string CallbackName;   // 128 bytes in the library's descriptor
  int32_t MaxMsgLength = -1;  // the longest message handed over; -1 any
};

namespace internal {

// Fills the library's descriptor `c`, which the caller has zero-filled, from
// `r`, adding XBCBDO_FAIL_IF_QUIESCING. The library's function is always the
// binding's entry point XBCALLBACK_C, and its callback area none: the
// binding keeps the function and the area. Nothing comes back.
void copyCBDtoC(const XBCBD& r, ::XBCBD* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBCBD_H
