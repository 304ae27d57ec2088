// What a decoder test writes into without a connection: a status set built
// from a kind's table (and a second one, for the usage records of two
// kinds), with scratch, objects seen, the facts a decoder reads and the
// caches that some decoders fill, all of the test's own.
//
// Not thread-safe; a plain value that must not move once made (the targets
// refer to its members).
#ifndef XBMETRIC_TESTING_OWNTARGET_H
#define XBMETRIC_TESTING_OWNTARGET_H

#include <span>

#include "xbmetric/globals.h"
#include "xbmetric/status.h"
#include "xbmetric/topic.h"
#include "xbmetric/xbif.h"

namespace xbmetric::testing {

class OwnTarget {
 public:
  // The columns are those that `conditions` (a connection's facts, not a
  // connection) includes.
  explicit OwnTarget(std::span<const StatusAttributeSpec> table,
                     std::span<const StatusAttributeSpec> second = {},
                     const connectionInfo& conditions = connectionInfo()) {
    statusBuildSet(set, table, conditions);
    statusBuildSet(secondSet, second, conditions);
    seen = ValueMap<bool>(set.keys);
    secondSeen = ValueMap<bool>(secondSet.keys);
    target.facts = decodeFactsOf(conditions);
    secondTarget.facts = target.facts;
  }
  OwnTarget(const OwnTarget&) = delete;
  OwnTarget& operator=(const OwnTarget&) = delete;

  StatusSet set, secondSet;
  DecodeScratch scratch;
  ValueMap<bool> seen, secondSeen;
  DecodeTarget target{set, scratch, {}, &seen};
  DecodeTarget secondTarget{secondSet, scratch, {}, &secondSeen};
  ObjTable objects;  // the kind's attribute cache
  ObjInfo qmgr;      // the queue manager record
  TopicSums sums;
};

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_OWNTARGET_H
