// Lengths of the character attributes that an inquiry returns.
//
// The binding holds one process-wide table from character attribute selector
// to the number of bytes the library returns for it. It starts with the
// built-in entries; on first use the C side adds the attributes of newer
// interface levels (addNewCharAttrs), exactly once whichever thread comes
// first. After that the table is only read, from any thread.
#ifndef ZARVO_XBIATTRS_H
#define ZARVO_XBIATTRS_H

#include "xbm.h"

/* Room that addNewCharAttrs has in each of its two arrays. */
#define MAX_NEW_XBCA_ATTRS 32

#ifdef __cplusplus
extern "C" {
#endif

/* Fills selectors[i] and lengths[i] for the character attributes to add to
 * the table. Returns how many it filled, or -1 when MAX_NEW_XBCA_ATTRS is too
 * small. REQUIRES: both arrays hold MAX_NEW_XBCA_ATTRS entries. */
int addNewCharAttrs(XBLONG* selectors, XBLONG* lengths);

#ifdef __cplusplus
}  // extern "C"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace zarvo {

// Selectors 1 to 2000 are integer attributes, 2001 to 4000 character ones.
inline bool isIntAttr(int32_t selector) {
  return selector >= 1 && selector <= 2000;
}
inline bool isCharAttr(int32_t selector) {
  return selector >= 2001 && selector <= 4000;
}

// The length of a character attribute; 0 for a selector not in the table.
int32_t getAttrLength(int32_t selector);

// What an inquiry of `selectors` needs: the integer attributes (1 to 2000,
// not in the table), and the character attributes found in the table with
// the sum of their lengths. Character selectors missing from the table count
// for nothing.
struct AttrInfo {
  int32_t intAttrCount = 0;
  int32_t charAttrCount = 0;
  int32_t charAttrLength = 0;
};
AttrInfo getAttrInfo(const std::vector<int32_t>& selectors);

// Adds the entries of addNewCharAttrs to the table the first time it is
// called in the process; later calls return at once. Ends the process with
// status 1 when addNewCharAttrs reports that its arrays were too small.
void extendCharAttrs();

namespace internal {
// The table as the binding starts with it.
std::unordered_map<int32_t, int32_t> builtInCharAttrLengths();
}  // namespace internal

}  // namespace zarvo

#endif  // __cplusplus

#endif  // ZARVO_XBIATTRS_H
