// Queue status, reset statistics and the queue attribute cache (object kind
// OBJ_QUEUE; the object key is the queue name).
//
// Each collection inquires the status of every configured queue pattern (or,
// when the patterns hold an exclusion, of every discovered queue by name)
// and, with reset statistics in use, resets and reads the queue's statistics
// counters. Queue discovery fills the attribute cache (maximum depth, usage,
// description, cluster) in queueObjects through inquireQueueAttributes.
#ifndef XBMETRIC_QUEUE_H
#define XBMETRIC_QUEUE_H

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "xbmetric/status.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// Builds the queue status table (once per connection).
void QueueInitAttributes();
// The kind's attribute table.
std::span<const StatusAttributeSpec> QueueTable();
// One collection over comma-separated queue patterns. The error is that of
// the last command sent.
zarvo::Error CollectQueueStatus(const std::string& patterns);
// The status of the queues one pattern or name selects.
zarvo::Error collectQueueStatus(const std::string& pattern, int objectKind);
// Resets the statistics of the queues one pattern or name selects and
// stores the counts since the previous reset.
zarvo::Error collectResetQStats(const std::string& pattern);
// Refreshes the attribute cache of the queues in queueObjects that the
// comma-separated patterns (or one name) select. Reports only failures to
// send a command.
zarvo::Error inquireQueueAttributes(const std::string& patterns);

// Reply decoders. The first two store into `out` (the queue status decoder
// with the limits `queues` caches) and return the object key as the set
// holds it (see statusKeyText), empty when nothing was stored; without a
// target, into the current connection's (the table built first) and with
// queueObjects.
const std::string& parseQData(DecodeTarget& out, const ObjTable& queues, int objectKind,
                              const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                              std::chrono::system_clock::time_point now);
const std::string& parseQData(int objectKind, const zarvo::XBCFH* header,
                              std::span<const uint8_t> parameters);
const std::string& parseResetQStatsData(DecodeTarget& out, const zarvo::XBCFH* header,
                                        std::span<const uint8_t> parameters);
const std::string& parseResetQStatsData(const zarvo::XBCFH* header,
                                        std::span<const uint8_t> parameters);
void parseQAttrData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters);

// A label value from the attribute cache: the cluster name for
// XBCA_CLUSTER_NAME; "-" for an unknown queue, another attribute or a blank
// value.
std::string GetQueueAttribute(const std::string& queueName, int32_t attribute);
// The usage (XBUS_NORMAL or XBUS_TRANSMISSION) of a monitored queue as
// discovery read it; none for a queue that is not monitored.
std::optional<int64_t> GetQueueUsage(const std::string& queueName);

double QueueNormalise(const StatusAttribute& attr, int64_t v);

}  // namespace xbmetric

#endif  // XBMETRIC_QUEUE_H
