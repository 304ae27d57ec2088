/*
 * xbiglue.h - the C side of the binding: the functions that fill the
 * version-dependent parts of the connection structures, in memory of
 * xbimem.h (given back with xbiFreeSecret for copies of secrets). The set and
 * free functions below take ownership of the text they are given: it is
 * released by the matching free function (for the application name, at
 * once).
 *
 * Safe to call from any thread on distinct structures.
 */
#ifndef ZARVO_XBIGLUE_H
#define ZARVO_XBIGLUE_H

#include <stddef.h>

#include "xbm.h"
#include "zarvo/base/xbimem.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Connection options */
void setCnoCCDTUrl(XBCNO* cno, char* url, XBLONG length);
void freeCnoCCDTUrl(XBCNO* cno);
void setCnoApplName(XBCNO* cno, char* name, XBLONG length);
void setCnoBalanceParms(XBCNO* cno, XBLONG applType, XBLONG timeout, XBLONG options);
void freeCnoBalanceParms(XBCNO* cno);

/* Security parameters */
void setCspInitialKey(XBCSP* csp, char* key, XBLONG length);
void freeCspInitialKey(XBCSP* csp);
void setCspToken(XBCSP* csp, char* token, XBLONG length);
void freeCspToken(XBCSP* csp);

/* TLS options */
void setScoKeyRepoPassword(XBSCO* sco, char* password, XBLONG length);
void freeScoKeyRepoPassword(XBSCO* sco);

/* Sizes allocated for the structures that the connection options point to. */
XBLONG getMaxCDLength(void);
XBLONG getMaxSCOLength(void);
XBLONG getMaxCSPLength(void);

#ifdef __cplusplus
}
#endif

#endif /* ZARVO_XBIGLUE_H */
