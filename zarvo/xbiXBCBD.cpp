/*
 * Translates a callback descriptor for the library, substituting XBCALLBACK_C for the user's
 * function.
 */
#include "zarvo/xbiXBCBD.h"

#include <cstring>

#include "zarvo/xbicb.h"
#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copyCBDtoC(const XBCBD& r, ::XBCBD* c) {
  std::memcpy(c->StrucId, XBCBD_STRUC_ID, sizeof c->StrucId);
  c->Version = XBCBD_VERSION_1;
  c->CallbackType = r.CallbackType;
  c->Options = r.Options | XBCBDO_FAIL_IF_QUIESCING;
  c->CallbackArea = nullptr;
  // A std::function cannot be passed as a C function pointer, so the fixed entry point's address
  // goes in instead.
  c->CallbackFunction = reinterpret_cast<XBPTR>(&XBCALLBACK_C);
  setXBIString(c->CallbackName, r.CallbackName, sizeof c->CallbackName);
  c->MaxMsgLength = r.MaxMsgLength;
}

}  // namespace zarvo::internal
