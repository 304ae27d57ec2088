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
// connection. The decoder writes only into the target and sums it is given.
#ifndef XBMETRIC_TOPIC_H
#define XBMETRIC_TOPIC_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "xbmetric/status.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

void TopicInitAttributes();
// The kind's attribute table.
std::span<const StatusAttributeSpec> TopicTable();

// The sums of the replies of one view's command by key, which the decoder
// adds up: kept from one command to the next, so that their storage is
// reused. One per connection (and per target of a test); a collection
// begins with none.
struct TopicSums {
  struct Sum {
    StatusAttribute* attr = nullptr;  // of the set the sums are for
    int64_t raw = 0;                  // of this command's replies so far
    std::optional<int64_t> previous;  // a delta counter's sum of the last collection
  };
  struct KeySums {
    uint64_t command = 0;  // the command whose replies are summed
    std::vector<Sum> sums;
  };
  uint64_t command = 0;  // counts the commands sent
  std::unordered_map<std::string, KeySums, TextHash, std::equal_to<>> byKey;
};
// One collection; every pattern gets all three views, and its error is the
// first among them. The collection's error is the last pattern's.
zarvo::Error CollectTopicStatus(const std::string& patterns);
// One view (XBIACF_TOPIC_SUB, XBIACF_TOPIC_PUB or XBIACF_TOPIC_STATUS).
zarvo::Error collectTopicStatus(const std::string& pattern, int32_t statusType);
// Stores one reply of a view, of the command `sums` counts last; returns its
// key as the set holds it (statusKeyText), empty when nothing was stored.
const std::string& parseTopicData(DecodeTarget& out, TopicSums& sums, int32_t statusType,
                                  const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                  std::chrono::system_clock::time_point now);
// The same into the current connection's target and sums.
const std::string& parseTopicData(
    int32_t statusType, const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

inline double TopicNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric

#endif  // XBMETRIC_TOPIC_H
