/*
 * xbiattrs.c - character attributes added to the binding's length table on
 * first use: those of interface levels newer than the built-in table.
 */
#include "zarvo/xbiattrs.h"

struct newCharAttr {
  XBLONG selector;
  XBLONG length;
};

static const struct newCharAttr newCharAttrs[] = {
    {XBCA_SSL_KEY_REPO_PASSWORD, 1536},
    {XBCA_INITIAL_KEY, 256},
    {XBCA_STREAM_QUEUE_NAME, 48},
};

int addNewCharAttrs(XBLONG* selectors, XBLONG* lengths) {
  const int count = (int)(sizeof newCharAttrs / sizeof newCharAttrs[0]);
  if (count > MAX_NEW_XBCA_ATTRS) return -1;
  for (int i = 0; i < count; i++) {
    selectors[i] = newCharAttrs[i].selector;
    lengths[i] = newCharAttrs[i].length;
  }
  return count;
}
