/*
 * xbiglue.c - the version-dependent parts of the connection structures.
 */
#include "zarvo/xbiglue.h"

#include <string.h>

/* A length from a structure's field, as a byte count. */
static size_t byteCount(XBLONG length) {
  /* A negative length counts as 0; cast directly, -1 would become the largest size_t. */
  return length > 0 ? (size_t)length : 0;
}

/* Only ever raises: asked for 6, version 1 becomes 6 and 8 stays 8. */
static void raiseVersion(XBLONG* version, XBLONG atLeast) {
  if (*version < atLeast) *version = atLeast;
}

void setCnoCCDTUrl(XBCNO* cno, char* url, XBLONG length) {
  raiseVersion(&cno->Version, XBCNO_VERSION_6);
  cno->CCDTUrlOffset = 0;
  cno->CCDTUrlLength = length;
  if (url != NULL && length > 0) {
    cno->CCDTUrlPtr = url;
  } else {
    /* Not referenced by the structure, so nothing would release it later. */
    cno->CCDTUrlPtr = NULL;
    xbiFreeUnmanaged(url);
  }
}

void freeCnoCCDTUrl(XBCNO* cno) {
  xbiFreeUnmanaged(cno->CCDTUrlPtr);
  cno->CCDTUrlPtr = NULL;
}

void setCnoApplName(XBCNO* cno, char* name, XBLONG length) {
  if (name == NULL) return;
  size_t n = byteCount(length);
  if (n > sizeof cno->ApplName) n = sizeof cno->ApplName;
  memset(cno->ApplName, 0, sizeof cno->ApplName);
  /* Stops at the terminator as well as at n: "xb_prometheus" with length 28 copies 13 bytes and
     leaves 15 zeros, without reading past its 14-byte block. */
  memcpy(cno->ApplName, name, strnlen(name, n));
  raiseVersion(&cno->Version, XBCNO_VERSION_7);
  xbiFreeUnmanaged(name);
}

void setCnoBalanceParms(XBCNO* cno, XBLONG applType, XBLONG timeout, XBLONG options) {
  /* The structure owns this block until freeCnoBalanceParms. The pointer is overwritten below, so
     free the old block before setting again. */
  XBBNO* bno = (XBBNO*)xbiAllocUnmanaged(sizeof(XBBNO));
  memcpy(bno->StrucId, XBBNO_STRUC_ID, sizeof bno->StrucId);
  bno->Version = XBBNO_VERSION_1;
  bno->ApplType = applType;
  bno->Timeout = timeout;
  bno->Options = options;
  cno->BalanceParmsOffset = 0;
  cno->BalanceParmsPtr = bno;
  raiseVersion(&cno->Version, XBCNO_VERSION_8);
}

void freeCnoBalanceParms(XBCNO* cno) {
  /* Below version 8 the pointer field is not looked at. setCnoBalanceParms raises the version, so
     a block it stored is found here. */
  if (cno->Version < XBCNO_VERSION_8) return;
  xbiFreeUnmanaged(cno->BalanceParmsPtr);
  cno->BalanceParmsPtr = NULL;
}

void setCspInitialKey(XBCSP* csp, char* key, XBLONG length) {
  raiseVersion(&csp->Version, XBCSP_VERSION_2);
  csp->InitialKeyOffset = 0;
  csp->InitialKeyLength = length;
  if (key != NULL && length > 0) {
    csp->InitialKeyPtr = key;
  } else {
    csp->InitialKeyPtr = NULL;
    /* The length passed is zero or negative and cannot size the wipe, so the terminator does:
       "key" with length 0 has 3 bytes zeroed. */
    if (key != NULL) xbiFreeSecret(key, strlen(key));
  }
}

void freeCspInitialKey(XBCSP* csp) {
  if (csp->Version < XBCSP_VERSION_2) return;
  /* Wipes as many bytes as the length field says, so that field must still match the block when
     this runs. */
  xbiFreeSecret(csp->InitialKeyPtr, byteCount(csp->InitialKeyLength));
  csp->InitialKeyPtr = NULL;
}

void setCspToken(XBCSP* csp, char* token, XBLONG length) {
  raiseVersion(&csp->Version, XBCSP_VERSION_3);
  /* A token also selects the authentication type; setCspInitialKey leaves that field alone. */
  csp->AuthenticationType = XBCSP_AUTH_ID_TOKEN;
  csp->TokenOffset = 0;
  csp->TokenLength = length;
  if (token != NULL && length > 0) {
    csp->TokenPtr = token;
  } else {
    csp->TokenPtr = NULL;
    if (token != NULL) xbiFreeSecret(token, strlen(token));
  }
}

void freeCspToken(XBCSP* csp) {
  if (csp->Version < XBCSP_VERSION_3) return;
  xbiFreeSecret(csp->TokenPtr, byteCount(csp->TokenLength));
  csp->TokenPtr = NULL;
}

void setScoKeyRepoPassword(XBSCO* sco, char* password, XBLONG length) {
  raiseVersion(&sco->Version, XBSCO_VERSION_6);
  sco->KeyRepoPasswordOffset = 0;
  sco->KeyRepoPasswordLength = length;
  if (password != NULL && length > 0) {
    sco->KeyRepoPasswordPtr = password;
  } else {
    sco->KeyRepoPasswordPtr = NULL;
    if (password != NULL) xbiFreeSecret(password, strlen(password));
  }
}

void freeScoKeyRepoPassword(XBSCO* sco) {
  /* No version is tested here, so the pointer must be null or an owned block whatever the version. */
  xbiFreeSecret(sco->KeyRepoPasswordPtr, byteCount(sco->KeyRepoPasswordLength));
  sco->KeyRepoPasswordPtr = NULL;
}

XBLONG getMaxCDLength(void) {
  return XBCD_ALLOCATION;
}
XBLONG getMaxSCOLength(void) {
  return XBSCO_LENGTH;
}
XBLONG getMaxCSPLength(void) {
  return XBCSP_LENGTH;
}
