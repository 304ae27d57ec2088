#include "xbmetric/sub.h"

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/xbif.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// "messsages_received" is the metric's published name, three s and all.
constexpr Column kSubTable[] = {
    {"subid", "Subscription Id", kNoPCFAttr, Column::kPseudo},
    {"name", "Subscription Name", kNoPCFAttr, Column::kPseudo},
    {"topic", "Topic String", kNoPCFAttr, Column::kPseudo},
    {"type", "Subscription Type", XBIACF_SUB_TYPE},
    {"time_since_message_published", "Time Since Message Received"},
    {"messsages_received", "Messages Received", XBIACF_MESSAGE_COUNT, Column::kDelta},
};

}  // namespace

void SubInitAttributes() {
  TraceScope trace("SubInitAttributes");
  statusInitAttributes(OBJ_SUBSCRIPTION, kSubTable);
}

std::span<const StatusAttributeSpec> SubTable() {
  return kSubTable;
}

zarvo::Error CollectSubStatus(const std::string& patterns) {
  TraceScope trace("CollectSubStatus");
  // A subscription's identifier is never used again once it is gone: the
  // delta counters of subscriptions not seen are dropped, else every
  // subscription ever made (one per monitored queue and statistics type,
  // made anew as queues come and go) would keep its key for the life of the
  // connection.
  statusBeginCollection(OBJ_SUBSCRIPTION, kSubTable, true);
  const zarvo::Error err = statusForEachPattern(patterns, collectSubStatus);
  statusPruneUnseen(OBJ_SUBSCRIPTION);
  return trace.exit(err);
}

zarvo::Error collectSubStatus(const std::string& pattern) {
  TraceScope trace("collectSubStatus", "Pattern: %s", pattern);
  const StatusCommand command{XBCMD_INQUIRE_SUB_STATUS, {pcfString(XBCACF_SUB_NAME, pattern)}};
  DecodeTarget target = currentTarget(OBJ_SUBSCRIPTION);
  return trace.exit(statusExchange(command, [&](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
    statusMarkSeen(target, parseSubData(target, &h, b, std::chrono::system_clock::now()));
  }));
}

const std::string& parseSubData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                std::chrono::system_clock::time_point now) {
  DecodeTarget target = currentTarget(OBJ_SUBSCRIPTION);
  return parseSubData(target, header, parameters, now);
}

const std::string& parseSubData(DecodeTarget& out, const zarvo::XBCFH* header,
                                std::span<const uint8_t> parameters,
                                std::chrono::system_clock::time_point now) {
  TraceScope trace("parseSubData");
  const std::span<const zarvo::PCFRecord> params =
      statusObjectRecords(out.scratch, header, parameters);
  std::string_view id, topic, name, date, time;
  for (const zarvo::PCFRecord& p : params) {
    if (p.Parameter == XBBACF_SUB_ID) id = zarvo::trimmedToNull(firstString(p));
    if (p.Parameter == XBCA_TOPIC_STRING) topic = zarvo::trimmedToNull(firstString(p));
  }
  if (id.empty()) {  // without its identifier a reply names no subscription
    trace.exitAt(1);
    return statusNoKey();
  }
  StatusSet& set = out.set;
  const std::string& key = statusKeyText(set, id);
  statusSetString(set, "subid", key, key);
  for (const zarvo::PCFRecord& p : params) {
    if (statusGetIntAttributes(set, p, key)) continue;
    switch (p.Parameter) {
      case XBCA_TOPIC_STRING:
        topic = zarvo::trimmedToNull(firstString(p));
        break;
      case XBCACF_SUB_NAME:
        name = zarvo::trimmedToNull(firstString(p));
        break;
      case XBCACF_LAST_MSG_TIME:
        time = trimmedString(p);
        break;
      case XBCACF_LAST_MSG_DATE:
        date = trimmedString(p);
        break;
      default:
        break;
    }
  }
  statusSetInt(set, "time_since_message_published", key,
               statusTimeDiff(out.facts, now, date, time));
  statusSetString(set, "topic", key, topic);
  statusSetString(set, "name", key, name);
  trace.exitF("Key: %s", key);
  return key;
}

}  // namespace xbmetric
