/*
 * xbimem.h - unmanaged memory: what the binding hands to the client library
 * for one call, and the storage of secrets.
 *
 * Memory is allocated with xbiAllocUnmanaged or xbiCopyUnmanaged and given
 * back with xbiFreeUnmanaged, or xbiFreeSecret for secrets, which are
 * overwritten with zeros first. It needs no client library.
 *
 * Safe to call from any thread on distinct blocks.
 */
#ifndef ZARVO_XBIMEM_H
#define ZARVO_XBIMEM_H

#include <stddef.h>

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

#ifdef __cplusplus
}
#endif

#endif /* ZARVO_XBIMEM_H */
