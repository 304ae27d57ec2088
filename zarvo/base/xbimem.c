/*
 * xbimem.c - unmanaged memory, and the wiping of secrets in it.
 */
#include "zarvo/base/xbimem.h"

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Set only by instrumentation; read on every release. */
static _Atomic(xbiReleaseObserver) releaseObserver; /* null at start */

xbiReleaseObserver xbiSetReleaseObserver(xbiReleaseObserver observer) {
  return atomic_exchange(&releaseObserver, observer);
}

void* xbiAllocUnmanaged(size_t n) {
  void* p = calloc(n > 0 ? n : 1, 1);
  if (p == NULL) {
    fprintf(stderr, "xbiglue: cannot allocate %zu bytes\n", n);
    abort();
  }
  return p;
}

char* xbiCopyUnmanaged(const char* text, size_t len) {
  char* p = (char*)xbiAllocUnmanaged(len + 1);
  if (len > 0) memcpy(p, text, len);
  return p;
}

void xbiFreeUnmanaged(void* p) {
  if (p == NULL) return;
  xbiReleaseObserver observer = atomic_load(&releaseObserver);
  if (observer != NULL) observer(p);
  free(p);
}

void xbiFreeSecret(void* p, size_t len) {
  if (p == NULL) return;
  explicit_bzero(p, len);
  xbiFreeUnmanaged(p);
}
