// Topic status: each topic string pattern is asked for three views, the
// subscribers', the publishers' and the overall status, and each view of a
// topic string T is its own object, keyed T[!sub!], T[!pub!] and T[!status!]
// ("_" stands for an empty topic string). A view answers with one reply per
// publisher (or subscriber) of a topic string: the counts of one key's
// replies are added up, and the published and received message counts are
// deltas of those sums per key, pruned to the keys of the latest collection.
// A key that two patterns of one collection match keeps the figures of the
// first.
//
// Not thread-safe: the caller runs one operation at a time on the current
// connection.
#ifndef XBMETRIC_TOPIC_H
#define XBMETRIC_TOPIC_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "xbmetric/status.h"
#include "zarvo/xbiPCF.h"
#include "zarvo/xbierror.h"

namespace xbmetric {

void TopicInitAttributes();
// One collection; every pattern gets all three views, and its error is the
// first among them. The collection's error is the last pattern's.
zarvo::Error CollectTopicStatus(const std::string& patterns);
// One view (XBIACF_TOPIC_SUB, XBIACF_TOPIC_PUB or XBIACF_TOPIC_STATUS).
zarvo::Error collectTopicStatus(const std::string& pattern, int32_t statusType);
// Stores one reply of a view; returns its key as the set holds it
// (statusKeyText), empty when nothing was stored.
const std::string& parseTopicData(
    int32_t statusType, const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

inline double TopicNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric

#endif  // XBMETRIC_TOPIC_H
