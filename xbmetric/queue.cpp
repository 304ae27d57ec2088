#include "xbmetric/queue.h"

#include <chrono>

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/xbif.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

bool onVantor(const connectionInfo& ci) {
  return ci.si.platform == XBPL_VANTOR;
}
bool notOnVantor(const connectionInfo& ci) {
  return ci.si.platform != XBPL_VANTOR;
}
// Queue depth comes from status while the publications do not carry it.
bool depthFromStatus(const connectionInfo& ci) {
  return !ci.usePublications || ci.useDepthFromStatus;
}
bool resetStatistics(const connectionInfo& ci) {
  return ci.si.platform == XBPL_VANTOR && ci.useResetQStats;
}

constexpr Column kQueueTable[] = {
    {"name", "Queue Name", kNoPCFAttr, Column::kPseudo},
    {"time_since_put", "Time Since Put"},
    {"time_since_get", "Time Since Get"},
    {"oldest_message_age", "Oldest Message", XBIACF_OLDEST_MSG_AGE},
    {"input_handles", "Input Handles", XBIA_OPEN_INPUT_COUNT},
    {"output_handles", "Output Handles", XBIA_OPEN_OUTPUT_COUNT},
    {"uncommitted_messages", "Uncommitted Messages (Yes/No)", XBIACF_UNCOMMITTED_MSGS, 0, -1,
     onVantor},
    {"uncommitted_messages", "Uncommitted Messages (Count)", XBIACF_UNCOMMITTED_MSGS, 0, -1,
     notOnVantor},
    {"qfile_current_size", "Queue File Current Size", XBIACF_CUR_Q_FILE_SIZE},
    {"qfile_max_size", "Queue File Maximum Size", XBIACF_CUR_MAX_FILE_SIZE},
    {"depth", "Queue depth", XBIA_CURRENT_Q_DEPTH, 0, -1, depthFromStatus},
    {"xbput_xbput1_count", "Put/Put1 Count", XBIA_MSG_ENQ_COUNT, 0, -1, resetStatistics},
    {"xbget_count", "Get Count", XBIA_MSG_DEQ_COUNT, 0, -1, resetStatistics},
    {"hi_depth", "Highest Depth", XBIA_HIGH_Q_DEPTH, 0, -1, resetStatistics},
    {"attribute_max_depth", "Queue Max Depth"},
    {"attribute_usage", "Queue Usage"},
    {"qtime_short", "Queue Time Short", XBIACF_Q_TIME_INDICATOR, 0, 0},
    {"qtime_long", "Queue Time Long", XBIACF_Q_TIME_INDICATOR, 0, 1},
};

StatusSet& queueSet() {
  return statusInitAttributes(OBJ_QUEUE, kQueueTable);
}

// The queue name of a reply: the first pass of every queue decoder.
std::string_view queueKey(std::span<const zarvo::PCFRecord> params) {
  std::string_view key;
  for (const zarvo::PCFRecord& p : params) {
    if (p.Parameter == XBCA_Q_NAME) key = zarvo::trimmedToNull(firstString(p));
  }
  return key;
}

// The first pass of the queue status decoders: the reply's parameters into
// `params` and its queue name, stored as the label. An empty key when the
// reply stores nothing; `function` has then traced its exit.
const std::string& openQueueReply(const char* function, const zarvo::XBCFH* header,
                                  std::span<const uint8_t> parameters,
                                  std::span<const zarvo::PCFRecord>& params) {
  if (header == nullptr || header->ParameterCount == 0) {
    traceExit(function, 1);
    return statusNoKey();
  }
  params = statusReplyRecords(*header, parameters);
  const std::string_view name = queueKey(params);
  if (name.empty()) {
    traceExit(function, 2);
    return statusNoKey();
  }
  StatusSet& set = queueSet();
  const std::string& key = statusKeyText(set, name);
  statusSetString(set, "name", key, key);
  return key;
}

zarvo::Error collectBoth(const std::string& name) {
  zarvo::Error err = collectQueueStatus(name, OBJ_QUEUE);
  if (err.ok() && currentConnection().useResetQStats) err = collectResetQStats(name);
  return err;
}

}  // namespace

void QueueInitAttributes() {
  traceEntry("QueueInitAttributes");
  queueSet();
  traceExit("QueueInitAttributes", 0);
}

zarvo::Error CollectQueueStatus(const std::string& patterns) {
  traceEntryF("CollectQueueStatus", "Patterns: %s", patterns);
  statusBeginCollection(OBJ_QUEUE, kQueueTable, false);
  zarvo::Error err;
  if (patterns.find('!') != std::string::npos) {
    // Exclusions are not understood by the queue manager: ask for every
    // discovered queue by its name.
    for (const auto& [name, info] : globals().queueObjects) {
      if (!name.empty() && info.exists) err = collectBoth(name);
    }
  } else {
    err = statusForEachPattern(patterns, collectBoth);
  }
  traceExitErr("CollectQueueStatus", 0, err);
  return err;
}

zarvo::Error collectQueueStatus(const std::string& pattern, int objectKind) {
  traceEntryF("collectQueueStatus", "Pattern: %s", pattern);
  auto [sent, err] = statusPutCommand(
      {XBCMD_INQUIRE_Q_STATUS,
       {pcfString(XBCA_Q_NAME, pattern), pcfInt(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)}});
  if (err.failed()) {
    traceExitErr("collectQueueStatus", 1, err);
    return err;
  }
  int replies = 0;
  err = statusReadReplies(
      sent,
      [&](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
        parseQData(objectKind, &h, data);
      },
      &replies);
  logDebug("collectQueueStatus response count: %d", replies);
  traceExitErr("collectQueueStatus", 0, err);
  return err;
}

zarvo::Error collectResetQStats(const std::string& pattern) {
  traceEntryF("collectResetQueueStats", "Pattern: %s", pattern);
  const zarvo::Error err = statusExchange(
      {XBCMD_RESET_Q_STATS, {pcfString(XBCA_Q_NAME, pattern)}},
      [](const zarvo::XBCFH& h, std::span<const uint8_t> data) { parseResetQStatsData(&h, data); });
  traceExitErr("collectResetQueueStats", 0, err);
  return err;
}

const std::string& parseQData(int /*objectKind*/, const zarvo::XBCFH* header,
                              std::span<const uint8_t> parameters) {
  traceEntry("parseQData");
  std::span<const zarvo::PCFRecord> params;
  const std::string& key = openQueueReply("parseQData", header, parameters, params);
  if (key.empty()) return key;
  StatusSet& set = queueSet();
  std::string_view putDate, putTime, getDate, getTime;
  for (const zarvo::PCFRecord& p : params) {
    if (statusGetIntAttributes(set, p, key)) continue;
    switch (p.Parameter) {
      case XBCACF_LAST_PUT_DATE:
        putDate = zarvo::trimmedToNull(firstString(p));
        break;
      case XBCACF_LAST_PUT_TIME:
        putTime = zarvo::trimmedToNull(firstString(p));
        break;
      case XBCACF_LAST_GET_DATE:
        getDate = zarvo::trimmedToNull(firstString(p));
        break;
      case XBCACF_LAST_GET_TIME:
        getTime = zarvo::trimmedToNull(firstString(p));
        break;
      default:
        break;
    }
  }
  const auto now = std::chrono::system_clock::now();
  statusSetInt(set, "time_since_put", key, statusTimeDiff(now, putDate, putTime));
  statusSetInt(set, "time_since_get", key, statusTimeDiff(now, getDate, getTime));
  const ObjTable& queues = globals().queueObjects;
  if (const auto it = queues.find(key); it != queues.end()) {
    statusSetInt(set, "attribute_max_depth", key, it->second.AttrMaxDepth);
    statusSetInt(set, "attribute_usage", key, it->second.AttrUsage);
  }
  traceExitF("parseQData", 0, "Key: %s", key);
  return key;
}

const std::string& parseResetQStatsData(const zarvo::XBCFH* header,
                                        std::span<const uint8_t> parameters) {
  traceEntry("parseResetQStatsData");
  std::span<const zarvo::PCFRecord> params;
  const std::string& key = openQueueReply("parseResetQStatsData", header, parameters, params);
  if (key.empty()) return key;
  StatusSet& set = queueSet();
  for (const zarvo::PCFRecord& p : params) (void)statusGetIntAttributes(set, p, key);
  traceExitF("parseResetQStatsData", 0, "Key: %s", key);
  return key;
}

zarvo::Error inquireQueueAttributes(const std::string& patterns) {
  traceEntryF("inquireQueueAttributes", "Patterns: %s", patterns);
  statusClearReplyQ();
  zarvo::Error putErr;
  bool stopped = false;
  (void)statusForEachPattern(patterns, [&](const std::string& item) {
    if (stopped) return zarvo::Error();
    auto [sent, err] =
        statusPutCommand({XBCMD_INQUIRE_Q,
                          {pcfString(XBCA_Q_NAME, item),
                           pcfIntList(XBIACF_Q_ATTRS, {XBIA_MAX_Q_DEPTH, XBIA_USAGE, XBCA_Q_DESC,
                                                       XBCA_CLUSTER_NAME})},
                          false});
    if (err.failed()) {
      putErr = err;
      stopped = true;
      return err;
    }
    // Without a reply (or with a failed get) the remaining items would only
    // wait as long again.
    stopped = statusReadReplies(sent, [](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
                parseQAttrData(&h, data);
              }).failed();
    return zarvo::Error();
  });
  traceExitErr("inquireQueueAttributes", 0, putErr);
  return putErr;
}

void parseQAttrData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters) {
  traceEntry("parseQAttrData");
  if (header == nullptr || header->ParameterCount == 0) {
    traceExit("parseQAttrData", 1);
    return;
  }
  const std::span<const zarvo::PCFRecord> params = statusReplyRecords(*header, parameters);
  const auto it = globals().queueObjects.find(queueKey(params));
  if (it == globals().queueObjects.end()) {
    traceExit("parseQAttrData", 2);
    return;
  }
  ObjInfo& info = it->second;
  for (const zarvo::PCFRecord& p : params) {
    const int64_t v = firstInt(p);
    const std::string_view text = firstString(p);
    switch (p.Parameter) {
      case XBIA_USAGE:
        if (v > 0) info.AttrUsage = v;
        break;
      case XBIA_MAX_Q_DEPTH:
        if (v > 0) info.AttrMaxDepth = v;
        break;
      case XBCA_Q_DESC:
        if (!text.empty()) info.Description = printableStringUTF8(text);
        break;
      case XBCA_CLUSTER_NAME:
        if (!text.empty()) info.Cluster = printableStringUTF8(text);
        break;
      default:
        break;
    }
  }
  traceExit("parseQAttrData", 0);
}

std::string GetQueueAttribute(const std::string& queueName, int32_t attribute) {
  traceEntry("GetQueueAttribute");
  const ObjTable& queues = globals().queueObjects;
  const auto it = queues.find(queueName);
  if (it == queues.end() || attribute != XBCA_CLUSTER_NAME) {
    traceExit("GetQueueAttribute", 1);
    return "-";
  }
  const std::string value = trimToNull(it->second.Cluster);
  traceExit("GetQueueAttribute", 0);
  return value.empty() ? "-" : value;
}

std::optional<int64_t> GetQueueUsage(const std::string& queueName) {
  const ObjTable& queues = globals().queueObjects;
  const auto it = queues.find(queueName);
  if (it == queues.end()) return std::nullopt;
  return it->second.AttrUsage;
}

double QueueNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric
