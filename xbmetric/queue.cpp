#include "xbmetric/queue.h"

#include <chrono>

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/xbif.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// This and the next three functions are row conditions of kQueueTable. They look at the connection
// when the table is built, and a row whose condition is false has no column in the set.
bool onVantor(const connectionInfo& ci) {
  return ci.si.platform == XBPL_VANTOR;
}
bool notOnVantor(const connectionInfo& ci) {
  return ci.si.platform != XBPL_VANTOR;
}
// Queue depth comes from status while the publications do not carry it.
bool depthFromStatus(const connectionInfo& ci) {
  // With publications on and useDepthFromStatus off this is false and no depth column exists;
  // switching either setting brings it back.
  return !ci.usePublications || ci.useDepthFromStatus;
}
// The flag alone is not enough: on another platform the two count columns and hi_depth stay out
// even when it is set.
bool resetStatistics(const connectionInfo& ci) {
  return ci.si.platform == XBPL_VANTOR && ci.useResetQStats;
}

// Rows without a parameter id, such as time_since_put, are not filled from a single reply
// parameter; parseQData computes or copies them. The two uncommitted_messages rows share one key,
// so their conditions must stay exact opposites. The last number of the qtime rows picks an
// element of a list parameter: {150, 200} gives qtime_short 150 and qtime_long 200.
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

// The decoders call this for each reply. The table is built once per connection, so values stored
// by earlier replies of the same collection stay in place.
StatusSet& queueSet() {
  return statusInitAttributes(OBJ_QUEUE, kQueueTable);
}

// The queue name of a reply: the first pass of every queue decoder.
std::string_view queueKey(std::span<const zarvo::PCFRecord> params) {
  // The result is a view, not a copy, so it must be used while the reply's text is alive. It stays
  // empty when no name parameter is present, and a repeated one would replace the earlier.
  std::string_view key;
  for (const zarvo::PCFRecord& p : params) {
    if (p.Parameter == XBCA_Q_NAME) key = zarvo::trimmedToNull(firstString(p));
  }
  return key;
}

// The first pass of the queue status decoders: the reply's parameters into
// `params` and its queue name, stored as the label. An empty key when the
// reply stores nothing; the caller's `trace` then has the return point.
const std::string& openQueueReply(TraceScope& trace, DecodeTarget& out, const zarvo::XBCFH* header,
                                  std::span<const uint8_t> parameters,
                                  std::span<const zarvo::PCFRecord>& params) {
  if (header == nullptr || header->ParameterCount == 0) {
    trace.exitAt(1);
    return statusNoKey();
  }
  params = statusReplyRecords(out.scratch, *header, parameters);
  const std::string_view name = queueKey(params);
  if (name.empty()) {
    trace.exitAt(2);
    return statusNoKey();
  }
  StatusSet& set = out.set;
  const std::string& key = statusKeyText(set, name);
  statusSetString(set, "name", key, key);
  return key;
}

zarvo::Error collectBoth(const std::string& name) {
  zarvo::Error err = collectQueueStatus(name, OBJ_QUEUE);
  // The reset runs only after a successful status command. When status fails, the counts are left
  // unread in the queue manager and are reported by a later collection.
  if (err.ok() && currentConnection().useResetQStats) err = collectResetQStats(name);
  return err;
}

}  // namespace

void QueueInitAttributes() {
  TraceScope trace("QueueInitAttributes");
  queueSet();
}

std::span<const StatusAttributeSpec> QueueTable() {
  return kQueueTable;
}

zarvo::Error CollectQueueStatus(const std::string& patterns) {
  TraceScope trace("CollectQueueStatus", "Patterns: %s", patterns);
  statusBeginCollection(OBJ_QUEUE, kQueueTable, false);
  zarvo::Error err;
  if (patterns.find('!') != std::string::npos) {
    // Exclusions are not understood by the queue manager: ask for every
    // discovered queue by its name, the last error kept as statusRunEach
    // keeps it. (A loop, not a filtered view of the table: clang 14 cannot
    // build views of it with libstdc++ 12.)
    for (const auto& [name, queue] : globals().queueObjects) {
      if (!name.empty() && queue.exists) err = collectBoth(name);
    }
  } else {
    err = statusForEachPattern(patterns, collectBoth);
  }
  return trace.exit(std::move(err));
}

zarvo::Error collectQueueStatus(const std::string& pattern, int objectKind) {
  TraceScope trace("collectQueueStatus", "Pattern: %s", pattern);
  const zarvo::Result<SentCommand> sent = statusPutCommand(
      {XBCMD_INQUIRE_Q_STATUS,
       {pcfString(XBCA_Q_NAME, pattern), pcfInt(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)}});
  if (sent.failed()) {
    return trace.exitAt(1).exit(sent.error());
  }
  int replies = 0;
  queueSet();
  DecodeTarget target = currentTarget(OBJ_QUEUE);
  const ObjTable& queues = globals().queueObjects;
  const zarvo::Error err = statusReadReplies(
      sent.value(),
      [&](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
        parseQData(target, queues, objectKind, &h, data, std::chrono::system_clock::now());
      },
      &replies);
  logDebug("collectQueueStatus response count: %d", replies);
  return trace.exit(err);
}

zarvo::Error collectResetQStats(const std::string& pattern) {
  TraceScope trace("collectResetQueueStats", "Pattern: %s", pattern);
  queueSet();
  DecodeTarget target = currentTarget(OBJ_QUEUE);
  return trace.exit(statusExchange({XBCMD_RESET_Q_STATS, {pcfString(XBCA_Q_NAME, pattern)}},
                                   [&](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
                                     parseResetQStatsData(target, &h, data);
                                   }));
}

const std::string& parseQData(int objectKind, const zarvo::XBCFH* header,
                              std::span<const uint8_t> parameters) {
  queueSet();
  DecodeTarget target = currentTarget(OBJ_QUEUE);
  return parseQData(target, globals().queueObjects, objectKind, header, parameters,
                    std::chrono::system_clock::now());
}

const std::string& parseQData(DecodeTarget& out, const ObjTable& queues, int /*objectKind*/,
                              const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                              std::chrono::system_clock::time_point now) {
  TraceScope trace("parseQData");
  std::span<const zarvo::PCFRecord> params;
  const std::string& key = openQueueReply(trace, out, header, parameters, params);
  if (key.empty()) return key;
  StatusSet& set = out.set;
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
  statusSetInt(set, "time_since_put", key, statusTimeDiff(out.facts, now, putDate, putTime));
  statusSetInt(set, "time_since_get", key, statusTimeDiff(out.facts, now, getDate, getTime));
  if (const auto it = queues.find(key); it != queues.end()) {
    statusSetInt(set, "attribute_max_depth", key, it->second.AttrMaxDepth);
    statusSetInt(set, "attribute_usage", key, it->second.AttrUsage);
  }
  trace.exitF("Key: %s", key);
  return key;
}

const std::string& parseResetQStatsData(const zarvo::XBCFH* header,
                                        std::span<const uint8_t> parameters) {
  queueSet();
  DecodeTarget target = currentTarget(OBJ_QUEUE);
  return parseResetQStatsData(target, header, parameters);
}

const std::string& parseResetQStatsData(DecodeTarget& out, const zarvo::XBCFH* header,
                                        std::span<const uint8_t> parameters) {
  TraceScope trace("parseResetQStatsData");
  std::span<const zarvo::PCFRecord> params;
  const std::string& key = openQueueReply(trace, out, header, parameters, params);
  if (key.empty()) return key;
  StatusSet& set = out.set;
  for (const zarvo::PCFRecord& p : params) (void)statusGetIntAttributes(set, p, key);
  trace.exitF("Key: %s", key);
  return key;
}

zarvo::Error inquireQueueAttributes(const std::string& patterns) {
  TraceScope trace("inquireQueueAttributes", "Patterns: %s", patterns);
  statusClearReplyQ();
  zarvo::Error putErr;
  bool stopped = false;
  (void)statusForEachPattern(patterns, [&](const std::string& item) {
    if (stopped) return zarvo::Error();
    const zarvo::Result<SentCommand> sent =
        statusPutCommand({XBCMD_INQUIRE_Q,
                          {pcfString(XBCA_Q_NAME, item),
                           pcfIntList(XBIACF_Q_ATTRS, {XBIA_MAX_Q_DEPTH, XBIA_USAGE, XBCA_Q_DESC,
                                                       XBCA_CLUSTER_NAME})},
                          false});
    if (sent.failed()) {
      putErr = sent.error();
      stopped = true;
      return putErr;
    }
    // Without a reply (or with a failed get) the remaining items would only
    // wait as long again.
    stopped =
        statusReadReplies(sent.value(), [](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
          parseQAttrData(&h, data);
        }).failed();
    return zarvo::Error();
  });
  return trace.exit(std::move(putErr));
}

void parseQAttrData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters) {
  TraceScope trace("parseQAttrData");
  if (header == nullptr || header->ParameterCount == 0) {
    trace.exitAt(1);
    return;
  }
  const std::span<const zarvo::PCFRecord> params = statusReplyRecords(*header, parameters);
  const auto it = globals().queueObjects.find(queueKey(params));
  if (it == globals().queueObjects.end()) {
    trace.exitAt(2);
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
}

std::string GetQueueAttribute(const std::string& queueName, int32_t attribute) {
  TraceScope trace("GetQueueAttribute");
  const ObjTable& queues = globals().queueObjects;
  const auto it = queues.find(queueName);
  if (it == queues.end() || attribute != XBCA_CLUSTER_NAME) {
    trace.exitAt(1);
    return "-";
  }
  const std::string value = trimToNull(it->second.Cluster);
  return value.empty() ? "-" : value;
}

std::optional<int64_t> GetQueueUsage(const std::string& queueName) {
  const ObjTable& queues = globals().queueObjects;
  const auto it = queues.find(queueName);
  if (it == queues.end()) return std::nullopt;
  return it->second.AttrUsage;
}

// Adds nothing of its own for queues: with a default attribute 12 gives 12.0 and -1 gives 0.0.
double QueueNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric
