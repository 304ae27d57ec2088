// Queue commands: names, attributes, status and reset statistics, all from
// the queue manager's live queues.
#include <algorithm>
#include <cmath>

#include "cmdserver/commands.h"

namespace xbqm::cmd {
namespace {

// Turns queue requests into replies built from the ServiceHost's queue snapshots. A shared
// selection step looks a specific name up directly and scans all queues for a generic one,
// filtering both by type. Names go out as one list in a single record, while attributes, status
// and statistics take one record per queue. Status and reset look a specific name up themselves
// first, because an empty selection does not tell an unknown queue from one of the wrong type.
// Reset then calls the host again for each selected name.
bool TypeMatches(int64_t wanted, const QueueInfo& q) {
  return wanted == XBQT_ALL || wanted == q.def.type;
}

// The queues a name or generic name selects, of one type (XBQT_ALL: any).
std::vector<QueueInfo> Select(Context& ctx, std::string_view pattern, int64_t type) {
  std::vector<QueueInfo> out;
  // A specific name yields at most one queue; one of another type gives the same empty result as
  // an unknown name.
  if (!world::IsGeneric(pattern)) {
    if (auto q = ctx.host.Queue(pattern); q && TypeMatches(type, *q)) out.push_back(std::move(*q));
    return out;
  }
  // Matching entries are moved out, not copied, which relies on Queues() handing over a snapshot
  // of its own.
  for (QueueInfo& q : ctx.host.Queues()) {
    if (TypeMatches(type, q) && world::GenericMatch(pattern, q.def.name))
      out.push_back(std::move(q));
  }
  return out;
}

int64_t AgeSeconds(TimePoint from, TimePoint now) {
  // An unset time point means "never" and gives 0; otherwise the age would be counted from the
  // clock's epoch.
  if (from == TimePoint{}) return 0;
  // Fractions are dropped, so 59.9 seconds give 59, and a time later than now gives 0.
  return std::max<int64_t>(0, static_cast<int64_t>(world::Seconds(from, now)));
}

}  // namespace

void InquireQueueNames(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCA_Q_NAME);
  const int64_t type = a.Int(XBIA_Q_TYPE).value_or(XBQT_ALL);
  std::vector<std::string> names;
  for (const QueueInfo& q : Select(ctx, pattern, type)) names.push_back(q.def.name);
  // Only a specific name fails here. A generic name without matches succeeds with an empty list.
  if (names.empty() && !world::IsGeneric(pattern)) {
    out.Fail(XBRC_UNKNOWN_OBJECT_NAME);
    return;
  }
  out.Item().StringList(XBCACF_Q_NAMES, names, 48);
}

void InquireQueue(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCA_Q_NAME);
  std::vector<int64_t> attrs = a.List(XBIACF_Q_ATTRS);
  for (int64_t s : attrs) {
    // All selectors are checked before any queue is read, so one bad value fails the whole
    // command. 1 and 4000 pass, 0 and 4001 do not; XBIACF_ALL is exempt from the range.
    if (s != XBIACF_ALL && (s < 1 || s > 4000)) {
      out.Fail(XBRCCF_PARM_VALUE_ERROR);
      return;
    }
  }
  const bool all =
      attrs.empty() || std::find(attrs.begin(), attrs.end(), XBIACF_ALL) != attrs.end();
  auto want = [&](int32_t s) {
    return all || std::find(attrs.begin(), attrs.end(), s) != attrs.end();
  };
  const auto queues = Select(ctx, pattern, a.Int(XBIA_Q_TYPE).value_or(XBQT_ALL));
  if (queues.empty()) {
    out.Fail(NotFound(pattern, XBRC_UNKNOWN_OBJECT_NAME));
    return;
  }
  for (const QueueInfo& q : queues) {
    pcf::Writer& w = out.Item();
    // Name and type are written whatever was asked for, so every record can be identified. A valid
    // selector that no line below tests adds nothing and is no error.
    w.String(XBCA_Q_NAME, q.def.name);
    w.Int(XBIA_Q_TYPE, q.def.type);
    if (want(XBCA_Q_DESC)) w.String(XBCA_Q_DESC, q.def.description);
    if (want(XBIA_MAX_Q_DEPTH)) w.Int(XBIA_MAX_Q_DEPTH, q.def.maxDepth);
    if (want(XBIA_USAGE)) w.Int(XBIA_USAGE, q.def.usage);
    if (want(XBCA_CLUSTER_NAME)) w.String(XBCA_CLUSTER_NAME, q.def.clusterName);
    if (want(XBIA_DEFINITION_TYPE)) w.Int(XBIA_DEFINITION_TYPE, q.def.definitionType);
    // Depth and open counts are left out for other queue types even when they are requested by
    // selector.
    if (q.def.type == XBQT_LOCAL) {
      if (want(XBIA_CURRENT_Q_DEPTH)) w.Int(XBIA_CURRENT_Q_DEPTH, q.currentDepth);
      if (want(XBIA_OPEN_INPUT_COUNT)) w.Int(XBIA_OPEN_INPUT_COUNT, q.openInputCount);
      if (want(XBIA_OPEN_OUTPUT_COUNT)) w.Int(XBIA_OPEN_OUTPUT_COUNT, q.openOutputCount);
    }
  }
}

void InquireQueueStatus(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCA_Q_NAME);
  if (a.Int(XBIACF_Q_STATUS_TYPE).value_or(XBIACF_Q_STATUS) != XBIACF_Q_STATUS) {
    out.Fail(XBRCCF_PARM_VALUE_ERROR);
    return;
  }
  // Gives a specific name its precise failure, unknown or not local, before the selection below
  // merges both into an empty result.
  if (!world::IsGeneric(pattern)) {
    const auto q = ctx.host.Queue(pattern);
    if (!q) {
      out.Fail(XBRC_UNKNOWN_OBJECT_NAME);
      return;
    }
    if (q->def.type != XBQT_LOCAL) {
      out.Fail(XBRCCF_Q_TYPE_ERROR);
      return;
    }
  }
  // Reads the host a second time, so a specific queue deleted since the check above ends as "none
  // found".
  const auto queues = Select(ctx, pattern, XBQT_LOCAL);
  if (queues.empty()) {
    out.Fail(XBRCCF_NONE_FOUND);
    return;
  }
  const double at = world::Seconds(TimePoint{}, ctx.now);
  for (const QueueInfo& q : queues) {
    pcf::Writer& w = out.Item();
    w.String(XBCA_Q_NAME, q.def.name);
    w.Int(XBIA_CURRENT_Q_DEPTH, q.currentDepth);
    w.Int(XBIA_OPEN_INPUT_COUNT, q.openInputCount);
    w.Int(XBIA_OPEN_OUTPUT_COUNT, q.openOutputCount);
    // Vantor reports only whether uncommitted messages exist.
    w.Int(XBIACF_UNCOMMITTED_MSGS, ctx.vantor() ? (q.uncommitted > 0 ? 1 : 0) : q.uncommitted);
    // An empty queue has age 0 whatever its oldest put time still holds.
    const int64_t age = q.currentDepth > 0 ? AgeSeconds(q.oldestPutTime, ctx.now) : 0;
    w.Int(XBIACF_OLDEST_MSG_AGE, static_cast<int32_t>(std::min<int64_t>(age, 999999999)));
    // The time messages wait: about how long the backlog takes to drain,
    // moving a little from one poll to the next.
    int32_t qtime[2] = {0, 0};
    // A queue that is empty and was never read keeps both indicators at 0.
    if (q.currentDepth > 0 || q.lastGet != TimePoint{}) {
      // Grows with the backlog: a depth of 10 gives 150 + 400 = 550.
      const double base = 150.0 + 40.0 * q.currentDepth;
      // Hashing the name gives a queue the same seed at every poll while the process runs, so its
      // figures follow one curve.
      const uint32_t seed = static_cast<uint32_t>(std::hash<std::string>{}(q.def.name));
      qtime[0] = static_cast<int32_t>(world::Wave(base, 0.3, at, seed));
      // The second value runs at a quarter of the speed and with a smaller variation than the
      // first.
      qtime[1] = static_cast<int32_t>(world::Wave(base, 0.05, at / 4, seed));
    }
    w.IntList(XBIACF_Q_TIME_INDICATOR, qtime);
    PutDateTime(w, XBCACF_LAST_PUT_DATE, XBCACF_LAST_PUT_TIME, q.lastPut);
    PutDateTime(w, XBCACF_LAST_GET_DATE, XBCACF_LAST_GET_TIME, q.lastGet);
    // Only distributed queue managers report file sizes. Integer division drops partial megabytes:
    // 1,000 messages give 1, and 3,072 give 1 + 3 = 4.
    if (!ctx.vantor()) {
      // Queue file sizes in megabytes: one for the file itself, then about
      // one kilobyte for every message held.
      w.Int(XBIACF_CUR_Q_FILE_SIZE, 1 + (q.currentDepth + q.uncommitted) / 1024);
      w.Int(XBIACF_CUR_MAX_FILE_SIZE, 2088960);
    }
  }
}

void ResetQueueStatistics(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCA_Q_NAME);
  std::vector<std::string> names;
  if (!world::IsGeneric(pattern)) {
    const auto q = ctx.host.Queue(pattern);
    if (!q) {
      out.Fail(XBRC_UNKNOWN_OBJECT_NAME);
      return;
    }
    if (q->def.type != XBQT_LOCAL) {
      out.Fail(XBRCCF_Q_TYPE_ERROR);
      return;
    }
    names.push_back(q->def.name);
  } else {
    // Only names are kept, because the figures are read again when each queue is reset.
    for (const QueueInfo& q : Select(ctx, pattern, XBQT_LOCAL)) names.push_back(q.def.name);
  }
  for (const std::string& name : names) {
    // The record is filled from this call's result and not from the earlier lookup, which may be
    // out of date by now.
    const auto q = ctx.host.ResetQueueStatistics(name);
    if (!q) continue;  // deleted meanwhile
    pcf::Writer& w = out.Item();
    w.String(XBCA_Q_NAME, q->def.name);
    w.Int(XBIA_HIGH_Q_DEPTH, q->highDepth);
    w.Int(XBIA_MSG_ENQ_COUNT, static_cast<int32_t>(std::min<int64_t>(q->enqueueCount, INT32_MAX)));
    w.Int(XBIA_MSG_DEQ_COUNT, static_cast<int32_t>(std::min<int64_t>(q->dequeueCount, INT32_MAX)));
    w.Int(XBIA_TIME_SINCE_RESET, static_cast<int32_t>(AgeSeconds(q->statisticsReset, ctx.now)));
  }
  // Covers a generic name that selected nothing as well as queues that all disappeared before
  // their reset.
  if (out.size() == 0) out.Fail(XBRCCF_NONE_FOUND);
}

}  // namespace xbqm::cmd
