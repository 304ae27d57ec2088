/*
 * Prepares an inquiry's options and collects its results. Follow each copyIMPOtoC with
 * copyIMPOfromC, even after a failed inquiry, or the name's buffer is not released.
 */
#include "zarvo/xbiXBIMPO.h"

#include <cstring>

#include "zarvo/xbiutil.h"

namespace zarvo::internal {

void copyIMPOtoC(const XBIMPO& r, ::XBIMPO* c) {
  std::memcpy(c->StrucId, XBIMPO_STRUC_ID, sizeof c->StrucId);
  c->Version = XBIMPO_VERSION_1;
  c->Options = r.Options;
  c->RequestedEncoding = XBENC_NATIVE;
  c->RequestedCCSID = XBCCSI_APPL;
  c->ReturnedEncoding = XBENC_NATIVE;
  c->ReturnedCCSID = XBCCSI_Q_MGR;
  setCharVBuffer(&c->ReturnedName, kCharVOutputSize);
}

void copyIMPOfromC(XBIMPO& r, ::XBIMPO* c) {
  r.Options = c->Options;
  // Bounded by the field's size, as a full field need not end in zero.
  r.TypeString = trimStringN(c->TypeString, sizeof c->TypeString);
  r.ReturnedName = takeCharV(&c->ReturnedName);
}

}  // namespace zarvo::internal
