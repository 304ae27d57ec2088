// Publish/subscribe commands: topic status in its three views, subscription
// status, subscription inquiry and deletion. Subscriptions are the queue
// manager's real ones (the exporter's own included); topics are those of the
// scenario and every topic string that a subscription names.
#include <algorithm>
#include <map>
#include <vector>

#include "cmdserver/commands.h"

namespace xbqm::cmd {
namespace {

// Answers the commands about subscriptions and topics from what the ServiceHost reports and the
// scenario's topics. Both subscription inquiries run through one shared loop that validates the
// filters, picks the matches and opens a record for each, so they differ only in the parameters
// they write. Deletion bypasses that loop and acts on one specific name. Topic status first merges
// scenario topics and subscriptions into one map, then reports the matching entries in the
// requested view. Name arguments are dereferenced without a test, so the command shapes must mark
// them as required.
bool SubSelected(const Args& a, const SubscriptionInfo& s, const std::string& pattern) {
  if (!world::GenericMatch(pattern, s.name)) return false;
  const int64_t durable = a.Int(XBIACF_DURABLE_SUBSCRIPTION).value_or(XBSUB_DURABLE_ALL);
  if (durable == XBSUB_DURABLE_YES && !s.durable) return false;
  if (durable == XBSUB_DURABLE_NO && s.durable) return false;
  const int64_t type = a.Int(XBIACF_SUB_TYPE).value_or(XBSUBTYPE_ALL);
  if (type == XBSUBTYPE_USER) return s.subType == XBSUBTYPE_API || s.subType == XBSUBTYPE_ADMIN;
  return type == XBSUBTYPE_ALL || type == s.subType;
}

// Checks the filters' values; 0 when they are valid.
int32_t CheckFilters(const Args& a) {
  // The defaults equal those in SubSelected, so an omitted filter passes here and restricts
  // nothing there. Without this check, SubSelected would treat an unknown durability value as
  // "all".
  const int64_t durable = a.Int(XBIACF_DURABLE_SUBSCRIPTION).value_or(XBSUB_DURABLE_ALL);
  if (durable != XBSUB_DURABLE_ALL && durable != XBSUB_DURABLE_YES && durable != XBSUB_DURABLE_NO) {
    return XBRCCF_PARM_VALUE_ERROR;
  }
  const int64_t type = a.Int(XBIACF_SUB_TYPE).value_or(XBSUBTYPE_ALL);
  if (type != XBSUBTYPE_ALL && type != XBSUBTYPE_USER && type != XBSUBTYPE_API &&
      type != XBSUBTYPE_ADMIN && type != XBSUBTYPE_PROXY) {
    return XBRCCF_PARM_VALUE_ERROR;
  }
  return XBRC_NONE;
}

// Calls put(writer, subscription) once for each selected subscription. The record is opened only
// after the selection test, so a rejected subscription leaves no empty record behind.
template <typename Put>
void EachSubscription(const Args& a, Context& ctx, ReplySet& out, Put put) {
  const std::string pattern = *a.Str(XBCACF_SUB_NAME);
  if (const int32_t r = CheckFilters(a); r != XBRC_NONE) {
    out.Fail(r);
    return;
  }
  for (const SubscriptionInfo& s : ctx.host.Subscriptions()) {
    if (SubSelected(a, s, pattern)) put(out.Item(), s);
  }
  // Reached only with valid filters, so an empty set means that nothing matched the name and
  // filters together.
  if (out.size() == 0) out.Fail(NotFound(pattern, XBRCCF_NO_SUBSCRIPTION));
}

}  // namespace

void InquireSubscription(const Args& a, Context& ctx, ReplySet& out) {
  EachSubscription(a, ctx, out, [](pcf::Writer& w, const SubscriptionInfo& s) {
    w.String(XBCACF_SUB_NAME, s.name);
    w.ByteString(XBBACF_SUB_ID, s.subId);
    w.String(XBCA_TOPIC_STRING, s.topicString);
    w.Int(XBIACF_DURABLE_SUBSCRIPTION, s.durable ? XBSUB_DURABLE_YES : XBSUB_DURABLE_NO);
    w.Int(XBIACF_SUB_TYPE, s.subType);
  });
}

void InquireSubStatus(const Args& a, Context& ctx, ReplySet& out) {
  EachSubscription(a, ctx, out, [](pcf::Writer& w, const SubscriptionInfo& s) {
    w.String(XBCACF_SUB_NAME, s.name);
    w.ByteString(XBBACF_SUB_ID, s.subId);
    w.String(XBCA_TOPIC_STRING, s.topicString);
    w.Int(XBIACF_SUB_TYPE, s.subType);
    w.Int(XBIACF_DURABLE_SUBSCRIPTION, s.durable ? XBSUB_DURABLE_YES : XBSUB_DURABLE_NO);
    // The 64-bit count is capped to fit the PCF integer: 3,000,000,000 goes out as 2,147,483,647
    // instead of wrapping to a negative number.
    w.Int(XBIACF_MESSAGE_COUNT,
          static_cast<int32_t>(std::min<int64_t>(s.messagesDelivered, INT32_MAX)));
    PutDateTime(w, XBCACF_LAST_MSG_DATE, XBCACF_LAST_MSG_TIME, s.lastMessage);
  });
}

void DeleteSubscription(const Args& a, Context& ctx, ReplySet& out) {
  const std::string name = *a.Str(XBCACF_SUB_NAME);
  // Empty and generic names are refused before the host is called, so a pattern can never reach
  // the deletion. Success writes no record and leaves the reply set empty but not failed.
  if (name.empty() || world::IsGeneric(name)) {
    out.Fail(XBRCCF_SUB_NAME_ERROR);
    return;
  }
  const Reason r = ctx.host.DeleteSubscription(name);
  // The API reason for a missing subscription is translated to its PCF counterpart; other failures
  // pass through unchanged.
  if (r == XBRC_NO_SUBSCRIPTION) {
    out.Fail(XBRCCF_NO_SUBSCRIPTION);
  } else if (r != XBRC_NONE) {
    out.Fail(r);
  }
}

void InquireTopicStatus(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCA_TOPIC_STRING);
  const int64_t view = a.Int(XBIACF_TOPIC_STATUS_TYPE).value_or(XBIACF_TOPIC_STATUS);
  if (view != XBIACF_TOPIC_STATUS && view != XBIACF_TOPIC_SUB && view != XBIACF_TOPIC_PUB) {
    out.Fail(XBRCCF_PARM_VALUE_ERROR);
    return;
  }
  // The map below stores pointers into this vector, so it must stay alive and unmodified until the
  // handler returns.
  const std::vector<SubscriptionInfo> subs = ctx.host.Subscriptions();
  // Every topic with its subscriptions, found once: a queue manager with
  // many subscriptions has as many topics.
  struct Topic {
    // Stays null for a topic known only through a subscription.
    const world::TopicDef* def = nullptr;
    std::vector<const SubscriptionInfo*> subs;
  };
  std::map<std::string, Topic> topics;
  // Must run before the subscriptions are sorted in, because a wildcard subscription is attached
  // only to an entry that already exists.
  for (const world::TopicDef& t : ctx.objects.topics) topics[t.topicString].def = &t;
  for (const SubscriptionInfo& s : subs) {
    // A plain topic string creates its entry when needed. A wildcard string is looked up with
    // find, so it adds no topic of its own.
    if (s.topicString.find_first_of("#+") == std::string::npos) {
      topics[s.topicString].subs.push_back(&s);
    } else if (const auto it = topics.find(s.topicString); it != topics.end()) {
      it->second.subs.push_back(&s);  // a scenario topic named with a wildcard
    }
  }
  // A start time later than now counts as zero uptime, not as a negative one.
  const double uptime = std::max(0.0, world::Seconds(ctx.qmgr.started, ctx.now));
  bool matched = false;
  for (const auto& [topic, found] : topics) {
    if (!TopicMatches(pattern, topic)) continue;
    matched = true;
    const world::TopicDef* def = found.def;
    const bool scenario = def != nullptr;
    if (view == XBIACF_TOPIC_STATUS) {
      pcf::Writer& w = out.Item();
      w.String(XBCA_TOPIC_STRING, topic);
      w.Int(XBIA_PUB_COUNT, scenario ? def->publishers : 0);
      w.Int(XBIA_SUB_COUNT, static_cast<int32_t>(found.subs.size()));
    } else if (view == XBIACF_TOPIC_SUB) {
      // A matching topic without subscriptions writes nothing in this view, yet still counts as
      // matched.
      for (const SubscriptionInfo* sp : found.subs) {
        const SubscriptionInfo& s = *sp;
        pcf::Writer& w = out.Item();
        w.String(XBCA_TOPIC_STRING, topic);
        w.ByteString(XBBACF_SUB_ID, s.subId);
        w.Int(XBIACF_MESSAGE_COUNT,
              static_cast<int32_t>(std::min<int64_t>(s.messagesDelivered, INT32_MAX)));
        PutDateTime(w, XBCACF_LAST_MSG_DATE, XBCACF_LAST_MSG_TIME, s.lastMessage);
      }
    } else if (scenario) {
      for (int32_t i = 0; i < def->publishers; ++i) {
        // The loop body runs only with at least one publisher, so the divisor is never zero.
        // Twelve publishes per second over 4 publishers give each a rate of 3.
        const double rate = def->publishesPerSecond / def->publishers;
        const int64_t count = world::Grow(rate, uptime, def->seed + static_cast<uint32_t>(i));
        pcf::Writer& w = out.Item();
        w.String(XBCA_TOPIC_STRING, topic);
        w.Int(XBIACF_PUBLISH_COUNT, static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
        // The last publish is placed one interval back, but no further than the uptime. A rate of
        // 0.25 gives 4 seconds ago; a rate of 4 gives 0.25, which truncates to now. A zero count
        // yields the empty time point, reported as "never".
        const TimePoint last = count > 0
                                   ? ctx.now - std::chrono::seconds(static_cast<int64_t>(
                                                   std::min(uptime, rate > 0 ? 1.0 / rate : 0.0)))
                                   : TimePoint{};
        PutDateTime(w, XBCACF_LAST_PUB_DATE, XBCACF_LAST_PUB_TIME, last);
      }
    }
  }
  // Two outcomes are kept apart: no topic matched the string, or topics matched but the chosen
  // view had no records for them.
  if (!matched) {
    out.Fail(XBRCCF_TOPIC_STRING_NOT_FOUND);
  } else if (out.size() == 0) {
    out.Fail(XBRCCF_NONE_FOUND);
  }
}

}  // namespace xbqm::cmd
