/*
 * xbiglue.h - the C side of the binding: unmanaged memory handed to the
 * client library, and the functions that fill the version-dependent parts of
 * the connection structures.
 *
 * Memory handed to the library for one call is allocated with
 * xbiAllocUnmanaged or xbiCopyUnmanaged and given back with xbiFreeUnmanaged,
 * or xbiFreeSecret for copies of secrets, which are overwritten with zeros
 * first. The set and free functions below take ownership of the text they are
 * given: it is released by the matching free function (for the application
 * name, at once).
 *
 * Safe to call from any thread on distinct structures.
 */
#ifndef ZARVO_XBIGLUE_H
#define ZARVO_XBIGLUE_H

#include <stddef.h>

#include "xbm.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Zero-filled block of n bytes (at least one). Ends the process when memory
 * is exhausted: a call cannot be made without its structures. */
void* xbiAllocUnmanaged(size_t n);
/* NUL-terminated copy of the first len bytes of text. */
char* xbiCopyUnmanaged(const char* text, size_t len);
/* Releases a block; null is ignored. */
void xbiFreeUnmanaged(void* p);
/* Overwrites the first len bytes of p with zeros in a way the compiler keeps,
 * then releases it; null is ignored. */
void xbiFreeSecret(void* p, size_t len);

/* Called with each block just before it is released, after a secret has been
 * zeroed. For instrumentation only (the tests check what the binding leaves
 * in memory it gives back); null removes the observer. Returns the observer
 * it replaces. */
typedef void (*xbiReleaseObserver)(const void* p);
xbiReleaseObserver xbiSetReleaseObserver(xbiReleaseObserver observer);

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
