// The published metric model: read from the queue manager's metadata topics
// (classes, their types, the types' elements and their translated
// descriptions), named, and checked.
//
// Every operation works on the current connection's model (globals.h); the
// caller serialises all calls. The readers of one metadata message
// (read*) and the naming work on the records they are given.
#ifndef XBMETRIC_METADATA_H
#define XBMETRIC_METADATA_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// The object keys of published values: the queue manager's own, and the
// prefix of a replica's (its name follows).
inline constexpr std::string_view kSelf = "@self";
inline constexpr std::string_view kReplicaKeyPrefix = "@NATIVEHA@";
// The class of the replicas' statistics, and the object that stands for
// every replica in the table of replicas.
inline constexpr std::string_view kReplicaClass = "NHAREPLICA";
inline constexpr std::string_view kAllReplicas = "#";

// Whether a type's statistics are published per object ("%s" in its topic).
bool isObjectLevel(const MonType& ty);

// One PCF message: its parameters (exactly the header's count, as far as the
// bytes go) and whether it is the last of its set. No header: none, and last.
std::pair<std::vector<zarvo::PCFParameter>, bool> parsePCFResponse(std::span<const uint8_t> bytes);
// The same into `params`, whose capacity is reused; returns `last`.
bool parsePCFResponse(std::span<const uint8_t> bytes, std::vector<zarvo::PCFParameter>& params);
// The same into records kept in `records` from one message to the next, so
// that decoding allocates nothing once they have grown to fit: the first
// `*count` of them are the message's parameters.
bool parsePCFResponse(std::span<const uint8_t> bytes, std::vector<zarvo::PCFRecord>& records,
                      size_t* count);

// Rebuilds the current connection's model from the metadata topics under
// `metaPrefix` (empty: the standard root), leaving out the queue statistics
// types that `queueSubscriptionSelector` does not name.
zarvo::Error discoverStats(const std::string& metaPrefix,
                           const std::string& queueSubscriptionSelector);
// The four metadata readers.
zarvo::Error discoverClasses(const std::string& metaPrefix);
zarvo::Error discoverTypes(MonClass& cl, const std::string& queueSubscriptionSelector);
zarvo::Error discoverElements(MonType& ty);
zarvo::Error discoverElementsNLS(MonType& ty, const std::string& locale);
// What the readers take from one metadata message.
zarvo::Error readClasses(AllMetrics& model, const std::vector<zarvo::PCFParameter>& params);
zarvo::Error readTypes(MonClass& cl, const std::vector<zarvo::PCFParameter>& params,
                       const std::string& queueSubscriptionSelector);
zarvo::Error readElements(MonType& ty, const std::vector<zarvo::PCFParameter>& params);
void readElementsNLS(MonType& ty, const std::vector<zarvo::PCFParameter>& params);

// The metric name of an element, derived from its description and unit.
std::string formatDescription(const MonElement& element);
// Every element's metric name must be unique among the queue manager's own
// elements, among the per-object ones, and among the replicas' ones. The
// error names the last duplicate found.
zarvo::Error checkUniqueMetricNames(const AllMetrics& model);

}  // namespace xbmetric

#endif  // XBMETRIC_METADATA_H
