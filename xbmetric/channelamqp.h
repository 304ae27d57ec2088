// AMQP channel status: one row per channel, connection name and client
// identifier, with the messages sent and received as deltas per instance
// (pruned to the instances of the latest collection) and the instance limits
// of the AMQP channel attribute cache (amqpChannelObjects). Values are
// published through ChannelNormalise (channel.h).
//
// Not thread-safe: the caller runs one operation at a time on the current
// connection. The decoder writes only into the target and the cache it is
// given.
#ifndef XBMETRIC_CHANNELAMQP_H
#define XBMETRIC_CHANNELAMQP_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "xbmetric/status.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

void ChannelAMQPInitAttributes();
// The kind's attribute table.
std::span<const StatusAttributeSpec> AMQPChannelTable();
zarvo::Error CollectAMQPChannelStatus(const std::string& patterns);
zarvo::Error collectAMQPChannelStatus(const std::string& pattern, int32_t instanceType);
// Stores one status reply into `out` and counts the instance in `channels`
// (the attribute cache); returns its key as the set holds it (see
// statusKeyText), empty when nothing was stored.
const std::string& parseAMQPChlData(DecodeTarget& out, ObjTable& channels, int32_t instanceType,
                                    const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                    std::chrono::system_clock::time_point now);
// The same into the current connection's target and amqpChannelObjects.
const std::string& parseAMQPChlData(
    int32_t instanceType, const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// Fills `channels` with the facts of every AMQP channel that matches the
// comma-separated patterns. Reports only failures to send.
zarvo::Error inquireAMQPChannelAttributes(const std::string& patterns, ObjTable& channels);
void parseAMQPChannelAttrData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                              ObjTable& channels);

}  // namespace xbmetric

#endif  // XBMETRIC_CHANNELAMQP_H
