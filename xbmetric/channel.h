// Channel status: one row per running instance of every channel type but
// AMQP, keyed by channel name, connection name, remote queue manager and job
// name joined with "/". The six traffic counters are deltas per instance,
// pruned to the instances of the latest collection; the instance limits come
// from the channel attribute cache (channelObjects), which the attribute
// inquiry fills when channels are rediscovered.
//
// Like the rest of the library, not thread-safe: the caller runs one
// operation at a time on the current connection. The decoders write only
// into the target and the cache they are given.
#ifndef XBMETRIC_CHANNEL_H
#define XBMETRIC_CHANNEL_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbmetric/status.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// Builds the channel table once per connection.
void ChannelInitAttributes();
// The kind's attribute table.
std::span<const StatusAttributeSpec> ChannelTable();
// One collection over the comma-separated channel patterns; the error is the
// last pattern's. With showInactiveChannels, channels of the attribute cache
// without an instance get a row keyed "NAME/-/-/-" (only when no error).
zarvo::Error CollectChannelStatus(const std::string& patterns);
zarvo::Error collectChannelStatus(const std::string& pattern, int32_t instanceType);
// Stores one status reply into `out` and counts the instance in `channels`
// (the attribute cache); returns its key as the set holds it (see
// statusKeyText), empty when nothing was stored.
const std::string& parseChlData(DecodeTarget& out, ObjTable& channels, int32_t instanceType,
                                const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                std::chrono::system_clock::time_point now);
// The same into the current connection's target and channelObjects.
const std::string& parseChlData(
    int32_t instanceType, const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// The published value of a channel or AMQP channel attribute: the squashed
// status is 2 running, 1 on the way (binding, starting, stopping, retrying,
// requesting, initializing, switching), 0 otherwise; any other value as it
// is, negative ones as 0.
double ChannelNormalise(const StatusAttribute& attr, int64_t v);

// Fills `channels` (channel name -> facts) with the type, instance limits and
// description of every channel that matches the comma-separated patterns.
// Reports only failures to send; a pattern without a reply ends the inquiry.
zarvo::Error inquireChannelAttributes(const std::string& patterns, ObjTable& channels);
void parseChannelAttrData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                          ObjTable& channels);

// What the AMQP channel kind shares with this one.
//
// Runs the channel attribute inquiry with `selection` sent between the name
// and the attribute list.
zarvo::Error inquireChannelLikeAttributes(const std::string& patterns,
                                          const std::vector<zarvo::PCFParameter>& selection,
                                          ObjTable& channels);
// The second pass of a channel kind's decoder: every integer through the
// table, and the age of the last message. `instance`, when not empty, is the
// instance's own key for a row that folds several instances: it is marked
// seen in `out`, and the row's counters are the sum of its instances'
// deltas (statusGetIntAttributesOfInstance).
void channelStoreCounts(DecodeTarget& out, std::span<const zarvo::PCFRecord> params,
                        std::string_view key, std::string_view instance,
                        std::chrono::system_clock::time_point now);
// Counts one instance of a cached channel in this collection.
void channelCountInstance(ObjTable& channels, std::string_view name);
// Stores the cached limits and this collection's instance count under every
// key whose "name" value is a channel of `channels`.
void channelAttachInstanceLimits(StatusSet& set, const ObjTable& channels);

}  // namespace xbmetric

#endif  // XBMETRIC_CHANNEL_H
