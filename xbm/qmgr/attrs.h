// attrs.h - the attribute selectors that an inquiry understands: which are
// integers, which are texts and how many bytes each text occupies in the
// caller's buffer.
#ifndef XBM_QMGR_ATTRS_H
#define XBM_QMGR_ATTRS_H

#include <cstdint>

namespace xbqm {

inline bool IsIntSelector(int32_t s) {
  return s >= 1 && s <= 2000;
}
inline bool IsCharSelector(int32_t s) {
  return s >= 2001 && s <= 4000;
}
// True for the integer selectors of the interface.
bool KnownIntSelector(int32_t s);
// The length of a character attribute, 0 for a selector that is not one.
int32_t CharAttrLength(int32_t s);

}  // namespace xbqm

#endif  // XBM_QMGR_ATTRS_H
