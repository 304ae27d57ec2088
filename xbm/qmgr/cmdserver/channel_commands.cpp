// Channel commands: definitions, instance status (message channels, client
// connections and AMQP clients) and listener status.
#include <algorithm>

#include "cmdserver/commands.h"

namespace xbqm::cmd {
namespace {

// The optional attributes of a channel definition, in the order InquireChannel writes them. A new
// entry also needs its own branch in that loop, otherwise it is accepted and nothing is written
// for it.
constexpr int32_t kAttrs[] = {XBIACH_MAX_INSTANCES, XBIACH_MAX_INSTS_PER_CLIENT, XBCACH_DESC};

// Definitions of message channels: the scenario's, and a server-connection
// channel for every channel name that a connected client uses without one.
std::vector<world::ChannelDef> Definitions(Context& ctx, const std::vector<ConnectionInfo>& conns) {
  // Works on a copy, so channels derived from clients never enter the scenario's own objects.
  std::vector<world::ChannelDef> defs = ctx.objects.channels;
  for (const ConnectionInfo& c : conns) {
    if (c.channelName.empty()) continue;
    // Searches the growing list rather than the scenario's, so two clients on the same undefined
    // channel add one definition, not two. Only the name is compared: a definition of another type
    // with that name also counts as known.
    const bool known = std::any_of(defs.begin(), defs.end(), [&](const world::ChannelDef& d) {
      return d.name == c.channelName;
    });
    if (!known) {
      world::ChannelDef d;
      d.name = c.channelName;
      d.type = XBCHT_SVRCONN;
      defs.push_back(std::move(d));
    }
  }
  return defs;
}

// A client connection is an instance of its server-connection channel.
std::vector<world::ChannelInstance> Instances(Context& ctx,
                                              const std::vector<ConnectionInfo>& conns) {
  std::vector<world::ChannelInstance> all = ctx.objects.instances;
  for (const ConnectionInfo& c : conns) {
    // Without a channel name there is no channel that this connection could be an instance of.
    if (c.channelName.empty()) continue;
    world::ChannelInstance in;
    in.channel = c.channelName;
    in.type = XBCHT_SVRCONN;
    in.connectionName = c.connectionName;
    // Two groups of eight hex digits and the terminator take 17 of the 20 bytes. Process 4660 with
    // 10 in byte 23 of its connection id gives "000012340000000A".
    char job[20];
    std::snprintf(job, sizeof job, "%08X%08X", static_cast<unsigned>(c.pid),
                  static_cast<unsigned>(c.connectionId[23]));
    in.jobName = job;
    in.started = c.connected;
    // Calls of a client: a few a second, more while it holds objects open.
    in.msgsPerSecond = 1.0 + 0.2 * c.openHandles;
    in.bytesPerMsg = 512;
    in.batchSize = 1;
    // The instance is rebuilt for every inquiry, so the seed comes from values that stay with the
    // connection and is the same each time. The unsigned multiplication wraps around by
    // definition.
    in.seed = static_cast<uint32_t>(c.pid) * 2654435761u + c.connectionId[23];
    all.push_back(std::move(in));
  }
  return all;
}

// Writes one instance into an item that the caller has already opened. All figures come from a
// single FiguresAt call, so they describe the same moment.
void PutInstance(pcf::Writer& w, const world::ChannelInstance& in, TimePoint now) {
  const world::ChannelFigures f = world::FiguresAt(in, now);
  w.String(XBCACH_CHANNEL_NAME, in.channel);
  w.Int(XBIACH_CHANNEL_TYPE, in.type);
  w.Int(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL);
  w.String(XBCACH_CONNECTION_NAME, in.connectionName);
  w.String(XBCA_REMOTE_Q_MGR_NAME, in.remoteQMgr);
  w.String(XBCACH_MCA_JOB_NAME, in.jobName);
  w.Int(XBIACH_CHANNEL_STATUS, in.status);
  w.Int(XBIACH_CHANNEL_SUBSTATE, f.substate);
  PutDateTime(w, XBCACH_CHANNEL_START_DATE, XBCACH_CHANNEL_START_TIME, in.started);
  PutDateTime(w, XBCACH_LAST_MSG_DATE, XBCACH_LAST_MSG_TIME, f.lastMsg);
  // The counter is 64 bits wide but the parameter holds 32, so it stops at the maximum:
  // 3,000,000,000 is reported as 2,147,483,647. A plain cast would turn it negative. The byte
  // counts need no limit because they go out as 64-bit parameters.
  w.Int(XBIACH_MSGS, static_cast<int32_t>(std::min<int64_t>(f.msgs, INT32_MAX)));
  w.Int64(XBIACH_BYTES_SENT, f.bytesSent);
  w.Int64(XBIACH_BYTES_RCVD, f.bytesRcvd);
  w.Int(XBIACH_BATCHES, static_cast<int32_t>(std::min<int64_t>(f.batches, INT32_MAX)));
  w.Int(XBIACH_BUFFERS_SENT, static_cast<int32_t>(std::min<int64_t>(f.buffersSent, INT32_MAX)));
  w.Int(XBIACH_BUFFERS_RCVD, static_cast<int32_t>(std::min<int64_t>(f.buffersRcvd, INT32_MAX)));
  w.IntList(XBIACH_NETWORK_TIME_INDICATOR, f.netTime);
  w.IntList(XBIACH_BATCH_SIZE_INDICATOR, f.batchSize);
  w.IntList(XBIACH_XMITQ_TIME_INDICATOR, f.xmitqTime);
}

// Status of AMQP clients, filtered by channel name and client id together; a request without a
// client id matches every client.
void AmqpStatus(const Args& a, Context& ctx, ReplySet& out, const std::string& pattern) {
  const std::string client = a.Str(XBCACH_CLIENT_ID).value_or("*");
  const TimePoint now = ctx.now;
  for (const world::AmqpInstance& in : ctx.objects.amqpInstances) {
    if (!world::GenericMatch(pattern, in.channel) || !world::GenericMatch(client, in.clientId)) {
      continue;
    }
    // A start time later than now counts as zero seconds of running, not as a negative duration.
    const double t = std::max(0.0, world::Seconds(in.started, now));
    const bool running = in.status == XBCHS_RUNNING;
    // An instance that is not running reports zero messages, which also leaves its last-message
    // time unset below.
    const int64_t sent = running ? world::Grow(in.msgsSentPerSecond, t, in.seed) : 0;
    // The shifted seed keeps the two counters from being computed from identical input when both
    // rates are equal.
    const int64_t rcvd = running ? world::Grow(in.msgsRcvdPerSecond, t, in.seed + 17) : 0;
    pcf::Writer& w = out.Item();
    w.String(XBCACH_CHANNEL_NAME, in.channel);
    w.Int(XBIACH_CHANNEL_TYPE, XBCHT_AMQP);
    w.String(XBCACH_CONNECTION_NAME, in.connectionName);
    w.String(XBCACH_CLIENT_ID, in.clientId);
    w.Int(XBIACH_CHANNEL_STATUS, in.status);
    w.Int(XBIACF_CONNECTION_COUNT, running ? 1 : 0);
    w.Int(XBIACH_MSGS_SENT, static_cast<int32_t>(std::min<int64_t>(sent, INT32_MAX)));
    w.Int(XBIACH_MSGS_RCVD, static_cast<int32_t>(std::min<int64_t>(rcvd, INT32_MAX)));
    PutDateTime(w, XBCACH_CHANNEL_START_DATE, XBCACH_CHANNEL_START_TIME, in.started);
    // The last message is placed one to four seconds before now, fixed by the seed: seed 6 gives 1
    // + 6 % 4 = 3 seconds.
    PutDateTime(w, XBCACH_LAST_MSG_DATE, XBCACH_LAST_MSG_TIME,
                sent + rcvd > 0 ? now - std::chrono::seconds(1 + in.seed % 4) : TimePoint{});
  }
  if (out.size() > 0) return;
  // Only an exact name that no AMQP channel carries is reported as an unknown channel. A generic
  // pattern, or a defined channel whose clients were all filtered out, means there is merely no
  // status.
  const bool defined = std::any_of(ctx.objects.amqpChannels.begin(), ctx.objects.amqpChannels.end(),
                                   [&](const world::ChannelDef& d) { return d.name == pattern; });
  out.Fail(world::IsGeneric(pattern) || defined ? XBRCCF_CHL_STATUS_NOT_FOUND
                                                : XBRCCF_CHANNEL_NOT_FOUND);
}

}  // namespace

// Lists definitions that match name and type. The request must carry a channel name, as there is
// no default for it; a missing type means all types.
void InquireChannel(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCACH_CHANNEL_NAME);
  const int64_t type = a.Int(XBIACH_CHANNEL_TYPE).value_or(XBCHT_ALL);
  const std::vector<int64_t> attrs = a.List(XBIACF_CHANNEL_ATTRS);
  // Checks every selector before the first item is opened, so a bad one yields the failure alone
  // and no partial list. A selector in range but absent from kAttrs passes and adds nothing to the
  // reply.
  for (int64_t s : attrs) {
    if (s != XBIACF_ALL && (s < 1 || s > 4000)) {
      out.Fail(XBRCCF_PARM_VALUE_ERROR);
      return;
    }
  }
  const bool all =
      attrs.empty() || std::find(attrs.begin(), attrs.end(), XBIACF_ALL) != attrs.end();
  // AMQP definitions are kept in a list of their own, which is read only when that type is asked
  // for by name; XBCHT_ALL does not reach it.
  const std::vector<world::ChannelDef> defs =
      type == XBCHT_AMQP ? ctx.objects.amqpChannels : Definitions(ctx, ctx.host.Connections());
  for (const world::ChannelDef& d : defs) {
    if (!world::GenericMatch(pattern, d.name)) continue;
    if (type != XBCHT_ALL && type != d.type) continue;
    pcf::Writer& w = out.Item();
    // Name and type are written whatever attributes were requested, so each item can be
    // identified.
    w.String(XBCACH_CHANNEL_NAME, d.name);
    w.Int(XBIACH_CHANNEL_TYPE, d.type);
    for (int32_t s : kAttrs) {
      if (!all && std::find(attrs.begin(), attrs.end(), s) == attrs.end()) continue;
      if (s == XBCACH_DESC) w.String(XBCACH_DESC, d.description);
      if (s == XBIACH_MAX_INSTANCES) w.Int(s, d.maxInstances);
      if (s == XBIACH_MAX_INSTS_PER_CLIENT) w.Int(s, d.maxInstancesPerClient);
    }
  }
  if (out.size() == 0) out.Fail(NotFound(pattern, XBRCCF_CHANNEL_NOT_FOUND));
}

void InquireChannelStatus(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCACH_CHANNEL_NAME);
  const std::optional<int64_t> type = a.Int(XBIACH_CHANNEL_TYPE);
  // Must come before the checks below, since a client id is valid for AMQP only. A request without
  // a type compares unequal here and goes on.
  if (type == XBCHT_AMQP) {
    AmqpStatus(a, ctx, out, pattern);
    return;
  }
  if (a.Find(XBCACH_CLIENT_ID) != nullptr) {
    out.Fail(XBRCCF_CFST_PARM_ID_ERROR);  // client ids belong to AMQP channels only
    return;
  }
  const int64_t instanceType = a.Int(XBIACH_CHANNEL_INSTANCE_TYPE).value_or(XBOT_CURRENT_CHANNEL);
  if (instanceType != XBOT_CURRENT_CHANNEL && instanceType != XBOT_SAVED_CHANNEL &&
      instanceType != XBOT_SHORT_CHANNEL) {
    out.Fail(XBRCCF_PARM_VALUE_ERROR);
    return;
  }
  // One snapshot serves both the instances and the later check for a definition, so a client that
  // disconnects in between cannot make the two disagree.
  const std::vector<ConnectionInfo> conns = ctx.host.Connections();
  for (const world::ChannelInstance& in : Instances(ctx, conns)) {
    if (!world::GenericMatch(pattern, in.channel)) continue;
    if (type && *type != XBCHT_ALL && *type != in.type) continue;
    PutInstance(out.Item(), in, ctx.now);
  }
  if (out.size() > 0) return;
  // Reached only when nothing matched. Client channels are included, so a client's channel asked
  // for with the wrong type gives "status not found" rather than "channel not found".
  const auto defs = Definitions(ctx, conns);
  const bool defined = std::any_of(defs.begin(), defs.end(),
                                   [&](const world::ChannelDef& d) { return d.name == pattern; });
  out.Fail(world::IsGeneric(pattern) || defined ? XBRCCF_CHL_STATUS_NOT_FOUND
                                                : XBRCCF_CHANNEL_NOT_FOUND);
}

void InquireListenerStatus(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCACH_LISTENER_NAME);
  std::vector<world::Listener> listeners = ctx.objects.listeners;
  if (listeners.empty() && ctx.qmgr.tcpPort > 0) {
    // Without listeners of its own a scenario still has the one that its
    // clients connect through.
    world::Listener l;
    l.name = "SYSTEM.LISTENER.TCP.1";
    l.port = ctx.qmgr.tcpPort;
    l.started = ctx.qmgr.started;
    listeners.push_back(l);
  }
  bool defined = false;
  for (const world::Listener& l : listeners) {
    if (!world::GenericMatch(pattern, l.name)) continue;
    // Set before the running test, so that a stopped listener can be told from an unknown one when
    // the reply turns out empty.
    defined = true;
    if (!l.running) continue;  // a stopped listener has no status
    pcf::Writer& w = out.Item();
    w.String(XBCACH_LISTENER_NAME, l.name);
    w.Int(XBIACH_LISTENER_STATUS, XBSVC_STATUS_RUNNING);
    w.Int(XBIACH_PORT, l.port);
  }
  if (out.size() > 0) return;
  // A pattern names no particular listener, so it gets the general reason; an exact name learns
  // whether the listener is stopped or does not exist.
  if (world::IsGeneric(pattern)) {
    out.Fail(XBRCCF_NONE_FOUND);
  } else {
    out.Fail(defined ? XBRCCF_LISTENER_NOT_STARTED : XBRC_UNKNOWN_OBJECT_NAME);
  }
}

}  // namespace xbqm::cmd
