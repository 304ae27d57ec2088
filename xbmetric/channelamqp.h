// AMQP channel status: one row per channel, connection name and client
// identifier, with the messages sent and received as deltas per instance
// (pruned to the instances of the latest collection) and the instance limits
// of the AMQP channel attribute cache (amqpChannelObjects). Values are
// published through ChannelNormalise (channel.h).
//
// Not thread-safe: the caller runs one operation at a time on the current
// connection.
#ifndef XBMETRIC_CHANNELAMQP_H
#define XBMETRIC_CHANNELAMQP_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

#include "xbmetric/xbif.h"
#include "zarvo/xbiPCF.h"
#include "zarvo/xbierror.h"

namespace xbmetric {

void ChannelAMQPInitAttributes();
zarvo::Error CollectAMQPChannelStatus(const std::string& patterns);
zarvo::Error collectAMQPChannelStatus(const std::string& pattern, int32_t instanceType);
// Stores one status reply; returns its key as the set holds it (see
// statusKeyText), empty when nothing was stored.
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
