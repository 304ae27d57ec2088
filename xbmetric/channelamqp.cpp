/*
 * Collects the status of AMQP channels into rows keyed by channel, connection and client
 * identifier, and keeps the number of instances per channel in the attribute cache. A collection
 * clears those numbers, sends an inquiry for each pattern and decodes each reply into a row,
 * counting its instance on the way. It then prunes what was not seen and copies limits and counts
 * from the cache to the rows. The attribute functions that fill the cache hand their work to the
 * general channel code, with the AMQP type as a filter.
 */
#include "xbmetric/channelamqp.h"

#include "xbmetric/channel.h"
#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/status.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// The pseudo columns have no reply parameter; the decoder fills them with the parts of the key.
// The last four rows name no parameter either: time_since_msg is worked out while decoding, and
// the limits and cur_inst are attached at the end of a collection.
constexpr Column kAMQPChannelTable[] = {
    {"name", "Channel Name", kNoPCFAttr, Column::kPseudo},
    {"clientid", "Client ID", kNoPCFAttr, Column::kPseudo},
    {"connname", "Connection Name", kNoPCFAttr, Column::kPseudo},
    {"messages_rcvd", "Messages Received", XBIACH_MSGS_RCVD, Column::kDelta},
    {"messages_sent", "Messages Sent", XBIACH_MSGS_SENT, Column::kDelta},
    {"connection_count", "Connections", XBIACF_CONNECTION_COUNT},
    {"status", "Channel Status", XBIACH_CHANNEL_STATUS},
    {"time_since_msg", "Time Since Msg"},
    {"attribute_max_inst", "MaxInst"},
    {"attribute_max_instc", "MaxInstC"},
    {"cur_inst", "Current Instances"},
};

}  // namespace

void ChannelAMQPInitAttributes() {
  TraceScope trace("ChannelAMQPInitAttributes");
  statusInitAttributes(OBJ_AMQP_CHANNEL, kAMQPChannelTable);
}

std::span<const StatusAttributeSpec> AMQPChannelTable() {
  return kAMQPChannelTable;
}

zarvo::Error CollectAMQPChannelStatus(const std::string& patterns) {
  TraceScope trace("CollectAMQPChannelStatus");
  StatusSet& set = statusBeginCollection(OBJ_AMQP_CHANNEL, kAMQPChannelTable, true);
  ObjTable& channels = globals().amqpChannelObjects;
  // The decoder just adds to these counts, so without the reset three steady instances would read
  // 3, then 6, then 9.
  for (auto& [name, info] : channels) info.AttrCurInst = 0;
  const zarvo::Error err = statusForEachPattern(patterns, [](const std::string& pattern) {
    return collectAMQPChannelStatus(pattern, XBOT_CURRENT_CHANNEL);
  });
  // Pruning and attaching run even when a pattern failed; the error is kept and returned
  // afterwards. The limits come last because cur_inst has to be the count after every pattern.
  statusPruneUnseen(OBJ_AMQP_CHANNEL);
  channelAttachInstanceLimits(set, channels);
  return trace.exit(err);
}

zarvo::Error collectAMQPChannelStatus(const std::string& pattern, int32_t instanceType) {
  TraceScope trace("collectAMQPChannelStatus", "Pattern: %s", pattern);
  // The instance type is not a parameter of this inquiry; only the decoder
  // is told it.
  const StatusCommand command{
      XBCMD_INQUIRE_CHANNEL_STATUS,
      {pcfString(XBCACH_CHANNEL_NAME, pattern), pcfInt(XBIACH_CHANNEL_TYPE, XBCHT_AMQP),
       pcfString(XBCACH_CLIENT_ID, "*")}};
  // The target and the cache are looked up once, before the exchange, so all its replies go to the
  // same set.
  DecodeTarget target = currentTarget(OBJ_AMQP_CHANNEL);
  ObjTable& channels = globals().amqpChannelObjects;
  return trace.exit(statusExchange(command, [&](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
    statusMarkSeen(target, parseAMQPChlData(target, channels, instanceType, &h, b,
                                            std::chrono::system_clock::now()));
  }));
}

// The returned reference outlives the local target, because it points to the key held by the set
// or to the shared empty key.
const std::string& parseAMQPChlData(int32_t instanceType, const zarvo::XBCFH* header,
                                    std::span<const uint8_t> parameters,
                                    std::chrono::system_clock::time_point now) {
  DecodeTarget target = currentTarget(OBJ_AMQP_CHANNEL);
  return parseAMQPChlData(target, globals().amqpChannelObjects, instanceType, header, parameters,
                          now);
}

const std::string& parseAMQPChlData(DecodeTarget& out, ObjTable& channels, int32_t /*instanceType*/,
                                    const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                    std::chrono::system_clock::time_point now) {
  TraceScope trace("parseAMQPChlData");
  const std::span<const zarvo::PCFRecord> params =
      statusObjectRecords(out.scratch, header, parameters);
  if (params.empty()) {
    trace.exitAt(1);
    return statusNoKey();
  }
  // These are views and not copies, so the reply and its records must stay unchanged until the
  // values are stored.
  std::string_view name, connName, clientId;
  for (const zarvo::PCFRecord& p : params) {
    if (p.Parameter == XBCACH_CHANNEL_NAME) name = trimmedString(p);
    if (p.Parameter == XBCACH_CONNECTION_NAME) connName = trimmedString(p);
    if (p.Parameter == XBCACH_CLIENT_ID) clientId = trimmedString(p);
  }
  // An empty connection name becomes "-", but an empty client identifier stays empty, which gives
  // a key such as AMQP.APPS/-/.
  if (connName.empty()) connName = "-";
  // The row's key and, when client identifiers are hidden and the instances
  // of one connection share a row, the instance's own key.
  std::string& built = out.scratch.key;
  std::string& instance = out.scratch.instance;
  built.assign(name).append("/").append(connName).append("/");
  // The scratch strings are reused from reply to reply, so an instance key left from an earlier
  // one has to go.
  instance.clear();
  if (out.facts.hideAMQPClientId) {
    instance.assign(built).append(clientId);
    clientId = "-";
  }
  built.append(clientId);
  StatusSet& set = out.set;
  const std::string& key = statusKeyText(set, built);
  logDebug("AMQP status    - key: %s", key);

  statusSetString(set, "name", key, name);
  statusSetString(set, "connname", key, connName);
  statusSetString(set, "clientid", key, clientId);

  channelStoreCounts(out, params, key, instance, now);
  // Counted once per reply and not per row, so hidden clients that share a row still count
  // separately.
  channelCountInstance(channels, name);
  trace.exitF("Key: %s", key);
  return key;
}

zarvo::Error inquireAMQPChannelAttributes(const std::string& patterns, ObjTable& channels) {
  TraceScope trace("inquireAMQPChannelAttributes", "Pattern: %s", patterns);
  return trace.exit(
      inquireChannelLikeAttributes(patterns, {pcfInt(XBIACH_CHANNEL_TYPE, XBCHT_AMQP)}, channels));
}

// The rules of the general decoder hold here too, such as making no entry from zero limits and an
// empty description.
void parseAMQPChannelAttrData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                              ObjTable& channels) {
  parseChannelAttrData(header, parameters, channels);
}

}  // namespace xbmetric
