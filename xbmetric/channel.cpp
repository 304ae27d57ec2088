/*
 * Turns channel status replies into metric rows and channel attribute replies into a cache of
 * types, limits and descriptions. A collection zeroes the cached instance counts, sends one status
 * command per pattern and decodes each reply in two passes: the first gathers the strings that
 * form the row key, the second stores the integers and the message age under it. Decoding also
 * raises the channel's count in the cache, so limits and counts are attached only after the last
 * reply. Limits and inactive rows therefore need the attribute inquiry to have filled the cache
 * beforehand.
 */
#include "xbmetric/channel.h"

#include <algorithm>
#include <unordered_set>

#include "xbmetric/globals.h"
#include "xbmetric/log.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// The first string of each entry is the key under which the code below stores and looks up values,
// so renaming one means changing those calls too. One PCF attribute may feed two entries: the raw
// and the squashed status share one, and each short and long pair differs only in the last number,
// 0 or 1.
constexpr Column kChannelTable[] = {
    {"name", "Channel Name", kNoPCFAttr, Column::kPseudo},
    {"rqmname", "Remote Queue Manager Name", kNoPCFAttr, Column::kPseudo},
    {"jobname", "MCA Job Name", kNoPCFAttr, Column::kPseudo},
    {"connname", "Connection Name", kNoPCFAttr, Column::kPseudo},
    {"messages", "Messages (API Calls for SVRCONN)", XBIACH_MSGS, Column::kDelta},
    {"bytes_sent", "Bytes sent", XBIACH_BYTES_SENT, Column::kDelta},
    {"bytes_rcvd", "Bytes rcvd", XBIACH_BYTES_RCVD, Column::kDelta},
    {"buffers_sent", "Buffers sent", XBIACH_BUFFERS_SENT, Column::kDelta},
    {"buffers_rcvd", "Buffers rcvd", XBIACH_BUFFERS_RCVD, Column::kDelta},
    {"batches", "Completed Batches", XBIACH_BATCHES, Column::kDelta},
    {"status", "Channel Status", XBIACH_CHANNEL_STATUS},
    {"substate", "Channel Substate", XBIACH_CHANNEL_SUBSTATE},
    {"type", "Channel Type", XBIACH_CHANNEL_TYPE},
    {"instance_type", "Channel Instance Type", XBIACH_CHANNEL_INSTANCE_TYPE},
    {"status_squash", "Channel Status - Simplified", XBIACH_CHANNEL_STATUS, Column::kSquash},
    {"nettime_short", "Network Time Short", XBIACH_NETWORK_TIME_INDICATOR, 0, 0},
    {"nettime_long", "Network Time Long", XBIACH_NETWORK_TIME_INDICATOR, 0, 1},
    {"batchsz_short", "Batch Size Average Short", XBIACH_BATCH_SIZE_INDICATOR, 0, 0},
    {"batchsz_long", "Batch Size Average Long", XBIACH_BATCH_SIZE_INDICATOR, 0, 1},
    {"xmitq_time_short", "XmitQ Time Average Short", XBIACH_XMITQ_TIME_INDICATOR, 0, 0},
    {"xmitq_time_long", "XmitQ Time Average Long", XBIACH_XMITQ_TIME_INDICATOR, 0, 1},
    {"time_since_msg", "Time Since Msg"},
    {"attribute_max_inst", "MaxInst"},
    {"attribute_max_instc", "MaxInstC"},
    {"cur_inst", "Current Instances"},
};

// The key part of a channel without a running instance.
constexpr const char* kNoInstance = "/-/-/-";

// The identity of one channel instance, read in the first pass: views of
// the reply's records.
struct ChannelIdentity {
  // The views stay valid only while the records they were read from do. A string the reply lacks
  // stays empty, and the type stays -1.
  std::string_view name, connName, rqmName, jobName, startDate, startTime;
  int64_t type = -1;
};

// Accepts the parameters in whatever order they come. If one is repeated, the last wins.
ChannelIdentity readIdentity(std::span<const zarvo::PCFRecord> params) {
  ChannelIdentity id;
  for (const zarvo::PCFRecord& p : params) {
    switch (p.Parameter) {
      case XBIACH_CHANNEL_TYPE:
        // A type record without values leaves -1 in place instead of reading past the end of an
        // empty list.
        if (!p.Int64Values().empty()) id.type = p.Int64Values()[0];
        break;
      case XBCA_REMOTE_Q_MGR_NAME:
        id.rqmName = trimmedString(p);
        break;
      case XBCACH_CHANNEL_NAME:
        id.name = trimmedString(p);
        break;
      case XBCACH_CONNECTION_NAME:
        id.connName = trimmedString(p);
        break;
      case XBCACH_CHANNEL_START_TIME:
        id.startTime = trimmedString(p);
        break;
      case XBCACH_CHANNEL_START_DATE:
        id.startDate = trimmedString(p);
        break;
      case XBCACH_MCA_JOB_NAME:
        id.jobName = trimmedString(p);
        break;
      default:
        break;
    }
  }
  return id;
}

// A job name of zeros says nothing. Server-connection instances are folded
// when asked; on Vantor their job name is the channel's start instead.
void appendJobName(const ChannelIdentity& id, const DecodeFacts& facts, bool fold,
                   std::string& out) {
  const bool client = id.type == XBCHT_SVRCONN;
  // NOLINTNEXTLINE(bugprone-branch-clone): zeros print "-" too, but after Vantor's case
  if (client && fold) {
    out.append("-");
  } else if (client && facts.platform == XBPL_VANTOR) {
    // A ten-character date and an eight-character time give a job part of 19 characters with the
    // colon at index 10.
    out.append(id.startDate).append(":").append(id.startTime);
  } else if (id.jobName.find_first_not_of('0') == std::string_view::npos) {
    // The search also finds nothing in an empty string, so a reply without a job name gets "-" as
    // well. "00000000" becomes "-", while "00001A2B" is kept whole with its leading zeros.
    out.append("-");
  } else {
    out.append(id.jobName);
  }
}

// The key of a reply: name/connection/remote queue manager/job, built into
// `text` (the target's scratch).
struct InstanceKey {
  // Refers to the caller's string, so the next key built into the same scratch changes what this
  // one shows.
  std::string& text;
  // Offsets rather than views, because the string may move its storage while later parts are
  // appended.
  size_t rqmAt = 0, jobAt = 0;  // where the last two parts start
  [[nodiscard]] std::string_view rqm() const {
    // The extra 1 leaves out the slash before the job. In "A/B/QM2/J1" rqmAt is 4 and jobAt is 8,
    // so the length is 3 and the result "QM2".
    return std::string_view(text).substr(rqmAt, jobAt - rqmAt - 1);
  }
  [[nodiscard]] std::string_view job() const { return std::string_view(text).substr(jobAt); }
};

// Notes where the last two parts start while appending, so a slash inside a channel or connection
// name can't shift them.
InstanceKey buildKey(const ChannelIdentity& id, const DecodeFacts& facts, bool fold,
                     std::string& text) {
  InstanceKey k{text};
  k.text.assign(id.name).append("/").append(id.connName).append("/");
  k.rqmAt = k.text.size();
  // Only the queue manager and the job get a "-" placeholder. An empty channel or connection name
  // leaves its part of the key empty.
  k.text.append(id.rqmName.empty() ? std::string_view("-") : id.rqmName).append("/");
  k.jobAt = k.text.size();
  appendJobName(id, facts, fold, k.text);
  return k;
}

// The row of a reply in the scratch's key, and, when server-connection
// instances are folded into one row, the instance's own key in its instance
// (empty otherwise).
InstanceKey replyKeys(const ChannelIdentity& id, DecodeTarget& out) {
  const bool folded = id.type == XBCHT_SVRCONN && out.facts.hideSvrConnJobname;
  if (folded) {
    // Built without folding so that the real job stays in the key: two jobs of one client share a
    // row but keep separate counters.
    buildKey(id, out.facts, false, out.scratch.instance);
  } else {
    // The scratch outlives a reply. A key left from an earlier folded reply would send this one's
    // counters down the per-instance path in channelStoreCounts.
    out.scratch.instance.clear();
  }
  return buildKey(id, out.facts, folded, out.scratch.key);
}

// The names of the channels with a status row in this collection.
std::unordered_set<std::string> channelsWithStatus(const StatusSet& set) {
  std::unordered_set<std::string> names;
  const auto& status = set.Attributes.at("status").Values;
  const auto& name = set.Attributes.at("name").Values;
  for (const auto& [key, value] : status) {
    // Several instances of a channel collapse to one name here, and a status row without a name
    // value is passed over.
    if (const auto it = name.find(key); it != name.end()) names.insert(it->second.ValueString);
  }
  return names;
}

// Works from the cache, so a channel the attribute inquiry never stored gets no row. The running
// names are gathered before the first row is added, as the new rows have a status too.
void addInactiveRows(StatusSet& set, const ObjTable& channels) {
  const std::unordered_set<std::string> running = channelsWithStatus(set);
  std::string key;
  for (const auto& [name, info] : channels) {
    if (running.contains(name)) continue;
    key.assign(name).append(kNoInstance);
    statusSetString(set, "name", key, name);
    statusSetString(set, "connname", key, "-");
    statusSetString(set, "jobname", key, "-");
    statusSetString(set, "rqmname", key, "-");
    statusSetInt(set, "status", key, XBCHS_INACTIVE);
    // Holds the raw status like any other row. ChannelNormalise turns it into 0 when the value is
    // published.
    statusSetInt(set, "status_squash", key, XBCHS_INACTIVE);
    statusSetInt(set, "type", key, info.AttrChlType);
  }
}

// The published form of a channel status.
int64_t squashStatus(int64_t status) {
  switch (status) {
    case XBCHS_RUNNING:
      return 2;
    case XBCHS_BINDING:
    case XBCHS_STARTING:
    case XBCHS_STOPPING:
    case XBCHS_RETRYING:
    case XBCHS_REQUESTING:
    case XBCHS_INITIALIZING:
    case XBCHS_SWITCHING:
      return 1;
    default:
      // Stopped and inactive channels end here, as does a status not listed above.
      return 0;
  }
}

}  // namespace

void ChannelInitAttributes() {
  TraceScope trace("ChannelInitAttributes");
  statusInitAttributes(OBJ_CHANNEL, kChannelTable);
}

std::span<const StatusAttributeSpec> ChannelTable() {
  return kChannelTable;
}

zarvo::Error CollectChannelStatus(const std::string& patterns) {
  TraceScope trace("CollectChannelStatus");
  StatusSet& set = statusBeginCollection(OBJ_CHANNEL, kChannelTable, true);
  ObjTable& channels = globals().channelObjects;
  // Replies add to these counts one by one, so without the reset they would grow with each
  // collection. Channels outside the patterns are reset too and show 0.
  for (auto& [name, info] : channels) info.AttrCurInst = 0;
  const zarvo::Error err = statusForEachPattern(patterns, [](const std::string& pattern) {
    return collectChannelStatus(pattern, XBOT_CURRENT_CHANNEL);
  });
  // Waits until all patterns are through, since pruning between them would drop the previous
  // counters of instances that a later pattern still reports.
  statusPruneUnseen(OBJ_CHANNEL);
  // After an error a channel without a row may still be running, so its absence proves nothing and
  // no inactive rows are made.
  if (err.ok() && currentConnection().showInactiveChannels) addInactiveRows(set, channels);
  // Comes last so that the inactive rows get their limits too and the instance counts are final.
  channelAttachInstanceLimits(set, channels);
  return trace.exit(err);
}

zarvo::Error collectChannelStatus(const std::string& pattern, int32_t instanceType) {
  TraceScope trace("collectChannelStatus", "Pattern: %s", pattern);
  const StatusCommand command{XBCMD_INQUIRE_CHANNEL_STATUS,
                              {pcfString(XBCACH_CHANNEL_NAME, pattern),
                               pcfInt(XBIACH_CHANNEL_INSTANCE_TYPE, instanceType)}};
  // One target serves all replies to this command, and its scratch is reused from reply to reply.
  DecodeTarget target = currentTarget(OBJ_CHANNEL);
  ObjTable& channels = globals().channelObjects;
  return trace.exit(statusExchange(command, [&](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
    // Marks the row's key as seen. The separate instance key of a folded row is marked in
    // channelStoreCounts.
    statusMarkSeen(target, parseChlData(target, channels, instanceType, &h, b,
                                        std::chrono::system_clock::now()));
  }));
}

// Unlike collectChannelStatus, this leaves marking the returned row key as seen to the caller.
const std::string& parseChlData(int32_t instanceType, const zarvo::XBCFH* header,
                                std::span<const uint8_t> parameters,
                                std::chrono::system_clock::time_point now) {
  DecodeTarget target = currentTarget(OBJ_CHANNEL);
  return parseChlData(target, globals().channelObjects, instanceType, header, parameters, now);
}

const std::string& parseChlData(DecodeTarget& out, ObjTable& channels, int32_t /*instanceType*/,
                                const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                std::chrono::system_clock::time_point now) {
  TraceScope trace("parseChlData");
  const std::span<const zarvo::PCFRecord> params =
      statusObjectRecords(out.scratch, header, parameters);
  // Leaves before the set or the instance count is touched.
  if (params.empty()) {
    trace.exitAt(1);
    return statusNoKey();
  }
  // The key needs strings that may stand anywhere in the reply, so the whole identity is read
  // before any value is stored.
  const ChannelIdentity id = readIdentity(params);
  const InstanceKey row = replyKeys(id, out);
  StatusSet& set = out.set;
  const std::string& key = statusKeyText(set, row.text);
  statusSetString(set, "name", key, id.name);
  statusSetString(set, "connname", key, id.connName);
  // Queue manager and job are cut from the finished key, so the columns show the same
  // placeholders, or the same start time on Vantor, as the key does.
  statusSetString(set, "rqmname", key, row.rqm());
  statusSetString(set, "jobname", key, row.job());

  channelStoreCounts(out, params, key, out.scratch.instance, now);
  // Counts replies, not rows: two jobs folded into one row still give the channel two instances.
  channelCountInstance(channels, id.name);
  trace.exitF("Key: %s", key);
  return key;
}

double ChannelNormalise(const StatusAttribute& attr, int64_t v) {
  // The raw status column has the same PCF attribute, so the squash flag must be tested as well. A
  // running channel gives 2 in one column and its plain status number in the other.
  if (attr.squash && attr.pcfAttr == XBIACH_CHANNEL_STATUS) {
    return static_cast<double>(squashStatus(v));
  }
  return statusNormalise(attr, v);
}

void channelStoreCounts(DecodeTarget& out, std::span<const zarvo::PCFRecord> params,
                        std::string_view key, std::string_view instance,
                        std::chrono::system_clock::time_point now) {
  StatusSet& set = out.set;
  std::string_view lastDate, lastTime;
  if (!instance.empty()) {
    instance = statusKeyText(set, instance);
    // Keeps the instance's previous counters through the pruning, which the row's own key would
    // not do because the counters are held under the instance key.
    statusMarkSeen(out, instance);
  }
  for (const zarvo::PCFRecord& p : params) {
    if (instance.empty() ? statusGetIntAttributes(set, p, key)
                         : statusGetIntAttributesOfInstance(set, p, key, instance)) {
      continue;
    }
    if (p.Parameter == XBCACH_LAST_MSG_TIME) lastTime = trimmedString(p);
    if (p.Parameter == XBCACH_LAST_MSG_DATE) lastDate = trimmedString(p);
  }
  // Date and time are separate records in no assured order, so the age is worked out only after
  // the loop. If either is missing, an empty view is passed.
  statusSetInt(set, "time_since_msg", key, statusTimeDiff(out.facts, now, lastDate, lastTime));
}

void channelCountInstance(ObjTable& channels, std::string_view name) {
  // Looks up without inserting, so a status reply never adds a channel to the attribute cache.
  if (const auto it = channels.find(name); it != channels.end()) it->second.AttrCurInst++;
}

void channelAttachInstanceLimits(StatusSet& set, const ObjTable& channels) {
  const auto name = set.Attributes.find("name");
  if (name == set.Attributes.end()) return;
  // The loop writes to other attributes only, so the map it walks does not change under it.
  for (const auto& [key, value] : name->second.Values) {
    const auto it = channels.find(value.ValueString);
    if (it == channels.end()) continue;
    statusSetInt(set, "attribute_max_instc", key, it->second.AttrMaxInstC);
    statusSetInt(set, "attribute_max_inst", key, it->second.AttrMaxInst);
    // Each row carries the channel's total: three instance rows all show 3.
    statusSetInt(set, "cur_inst", key, it->second.AttrCurInst);
  }
}

zarvo::Error inquireChannelLikeAttributes(const std::string& patterns,
                                          const std::vector<zarvo::PCFParameter>& selection,
                                          ObjTable& channels) {
  statusClearReplyQ();
  zarvo::Error putErr;
  bool stopped = false;
  (void)statusForEachPattern(patterns, [&](const std::string& item) {
    // Later patterns may still be handed in after a stop. They are answered with success and
    // nothing is sent.
    if (stopped) return zarvo::Error();
    StatusCommand command{XBCMD_INQUIRE_CHANNEL, {pcfString(XBCACH_CHANNEL_NAME, item)}, false};
    command.parameters.insert(command.parameters.end(), selection.begin(), selection.end());
    command.parameters.push_back(pcfIntList(
        XBIACF_CHANNEL_ATTRS,
        {XBIACH_MAX_INSTANCES, XBIACH_MAX_INSTS_PER_CLIENT, XBCACH_DESC, XBIACH_CHANNEL_TYPE}));
    const zarvo::Result<SentCommand> sent = statusPutCommand(command);
    if (sent.failed()) {
      // Kept apart from the loop's own result, which is discarded: the patterns skipped afterwards
      // report success and could hide this failure.
      putErr = sent.error();
      stopped = true;
      return putErr;
    }
    // Without a reply the remaining items would only wait as long again.
    stopped =
        statusReadReplies(sent.value(), [&](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
          parseChannelAttrData(&h, b, channels);
        }).failed();
    return zarvo::Error();
  });
  return putErr;
}

zarvo::Error inquireChannelAttributes(const std::string& patterns, ObjTable& channels) {
  TraceScope trace("inquireChannelAttributes", "Pattern: %s", patterns);
  return trace.exit(inquireChannelLikeAttributes(patterns, {}, channels));
}

void parseChannelAttrData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                          ObjTable& channels) {
  TraceScope trace("parseChannelAttrData");
  const std::span<const zarvo::PCFRecord> params = statusObjectRecords(header, parameters);
  std::string name;
  for (const zarvo::PCFRecord& p : params) {
    // The name gets its own pass because attributes may come before it, and they would otherwise
    // be filed under an empty name.
    if (p.Parameter == XBCACH_CHANNEL_NAME) name = trimmedString(p);
  }
  for (const zarvo::PCFRecord& p : params) {
    const int64_t v = firstInt(p);
    int64_t ObjInfo::*field = nullptr;
    switch (p.Parameter) {
      case XBIACH_CHANNEL_TYPE:
        field = &ObjInfo::AttrChlType;
        break;
      case XBIACH_MAX_INSTANCES:
        field = &ObjInfo::AttrMaxInst;
        break;
      case XBIACH_MAX_INSTS_PER_CLIENT:
        field = &ObjInfo::AttrMaxInstC;
        break;
      case XBCACH_DESC:
        // The description is text and is stored here, bypassing the integer step below. A blank
        // one neither creates an entry nor clears an earlier description.
        if (const std::string_view d = trimmedString(p); !d.empty()) {
          ObjInfo& info = channels[name];
          info.Description = printableStringUTF8(d);
          info.exists = true;
        }
        continue;
      default:
        continue;
    }
    // Zero and negative values are not stored, and they do not create a cache entry by themselves.
    if (v > 0) {
      ObjInfo& info = channels[name];
      info.*field = v;
      info.exists = true;
    }
  }
  trace.exitF("Key: %s", name);
}

}  // namespace xbmetric
