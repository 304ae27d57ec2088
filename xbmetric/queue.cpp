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

// The keys the decoders store under, made once.
const std::string kName = "name";
const std::string kTimeSincePut = "time_since_put";
const std::string kTimeSinceGet = "time_since_get";
const std::string kAttrMaxDepth = "attribute_max_depth";
const std::string kAttrUsage = "attribute_usage";

StatusSet& queueSet() {
  return statusInitAttributes(OBJ_QUEUE, kQueueTable);
}

// The queue name of a reply: the first pass of every queue decoder.
std::string queueKey(const std::vector<zarvo::PCFParameter>& params) {
  std::string key;
  for (const zarvo::PCFParameter& p : params) {
    if (p.Parameter == XBCA_Q_NAME) key = trimToNull(firstString(p));
  }
  return key;
}

// The first pass of the queue status decoders: the reply's parameters into
// `params` and its queue name, stored as the label. An empty key when the
// reply stores nothing; `function` has then traced its exit.
std::string openQueueReply(const char* function, const zarvo::XBCFH* header,
                           std::span<const uint8_t> parameters,
                           std::vector<zarvo::PCFParameter>& params) {
  if (header == nullptr || header->ParameterCount == 0) {
    traceExit(function, 1);
    return "";
  }
  params = statusReplyParameters(*header, parameters);
  std::string key = queueKey(params);
  if (key.empty()) {
    traceExit(function, 2);
    return key;
  }
  statusSetString(queueSet(), kName, key, key);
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
  auto [msgId, err] = statusPutCommand(
      {XBCMD_INQUIRE_Q_STATUS,
       {pcfString(XBCA_Q_NAME, pattern), pcfInt(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)}});
  if (err.failed()) {
    traceExitErr("collectQueueStatus", 1, err);
    return err;
  }
  int replies = 0;
  err = statusReadReplies(
      msgId,
      [&](const zarvo::XBCFH& h, std::span<const uint8_t> data) { parseQData(objectKind, &h, data); },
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

std::string parseQData(int /*objectKind*/, const zarvo::XBCFH* header,
                       std::span<const uint8_t> parameters) {
  traceEntry("parseQData");
  std::vector<zarvo::PCFParameter> params;
  const std::string key = openQueueReply("parseQData", header, parameters, params);
  if (key.empty()) return key;
  StatusSet& set = queueSet();
  std::string putDate, putTime, getDate, getTime;
  for (const zarvo::PCFParameter& p : params) {
    if (statusGetIntAttributes(set, p, key)) continue;
    switch (p.Parameter) {
      case XBCACF_LAST_PUT_DATE:
        putDate = trimToNull(firstString(p));
        break;
      case XBCACF_LAST_PUT_TIME:
        putTime = trimToNull(firstString(p));
        break;
      case XBCACF_LAST_GET_DATE:
        getDate = trimToNull(firstString(p));
        break;
      case XBCACF_LAST_GET_TIME:
        getTime = trimToNull(firstString(p));
        break;
      default:
        break;
    }
  }
  const auto now = std::chrono::system_clock::now();
  statusSetInt(set, kTimeSincePut, key, statusTimeDiff(now, putDate, putTime));
  statusSetInt(set, kTimeSinceGet, key, statusTimeDiff(now, getDate, getTime));
  const ObjTable& queues = globals().queueObjects;
  if (const auto it = queues.find(key); it != queues.end()) {
    statusSetInt(set, kAttrMaxDepth, key, it->second.AttrMaxDepth);
    statusSetInt(set, kAttrUsage, key, it->second.AttrUsage);
  }
  traceExitF("parseQData", 0, "Key: %s", key);
  return key;
}

std::string parseResetQStatsData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters) {
  traceEntry("parseResetQStatsData");
  std::vector<zarvo::PCFParameter> params;
  const std::string key = openQueueReply("parseResetQStatsData", header, parameters, params);
  if (key.empty()) return key;
  StatusSet& set = queueSet();
  for (const zarvo::PCFParameter& p : params) (void)statusGetIntAttributes(set, p, key);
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
    auto [msgId, err] = statusPutCommand(
        {XBCMD_INQUIRE_Q,
         {pcfString(XBCA_Q_NAME, item),
          pcfIntList(XBIACF_Q_ATTRS, {XBIA_MAX_Q_DEPTH, XBIA_USAGE, XBCA_Q_DESC, XBCA_CLUSTER_NAME})},
         false});
    if (err.failed()) {
      putErr = err;
      stopped = true;
      return err;
    }
    // Without a reply (or with a failed get) the remaining items would only
    // wait as long again.
    stopped = statusReadReplies(msgId, [](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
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
  const std::vector<zarvo::PCFParameter> params = statusReplyParameters(*header, parameters);
  const auto it = globals().queueObjects.find(queueKey(params));
  if (it == globals().queueObjects.end()) {
    traceExit("parseQAttrData", 2);
    return;
  }
  ObjInfo& info = it->second;
  for (const zarvo::PCFParameter& p : params) {
    const int64_t v = p.Int64Value.empty() ? 0 : p.Int64Value[0];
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

double QueueNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric
