// qmgr_pubsub.cpp - publish/subscribe: subscriptions and their index,
// publications, retained publications and their delivery.
#include "qmgr.h"

#include "qmgr_internal.h"
#include "util.h"

namespace xbqm {

// Turns publications into messages on the queues of matching subscriptions. PublishLocked finds
// the subscriptions through exactSubs_ and wildcardSubs_, and DeliverLocked builds a separate
// message for each one. Sub creates or resumes a subscription and gives the connection a handle on
// it; new subscriptions and SubRq draw on retained_, which keeps the latest retained publication
// of a topic. The indexes hold raw pointers while subs_ holds owning ones, so a subscription has
// to leave the indexes before it leaves subs_. This state is guarded by mu_.
void QueueManagerCore::DeliverLocked(Subscription& s, const std::string& topic, const Message& msg,
                                     bool retained) {
  auto& q = s.dest;
  if (!q || q->deleted) return;
  // A full queue loses just this copy: fullCount records it and other subscriptions still get
  // theirs.
  if (static_cast<int64_t>(q->msgs.size()) >= q->def.maxDepth) {
    ++q->fullCount;
    return;
  }
  auto m = std::make_unique<StoredMsg>();
  m->md = msg.md;
  // Every copy gets its own message identifier; the correlation identifier is what ties it to the
  // subscription.
  m->md.msgId = NewCoreId();
  m->md.correlId = s.deliveryCorrelId;
  m->md.msgType = XBMT_DATAGRAM;
  // A negative pubPriority keeps the publisher's priority. The clamp is needed because this path
  // does not pass through PutLocked: -1 becomes 0 and 12 becomes 9.
  if (s.pubPriority >= 0) m->md.priority = s.pubPriority;
  m->md.priority = std::clamp(m->md.priority, 0, 9);
  m->data = msg.data;
  m->props = msg.properties;
  // The topic travels as a property, so a reader behind a wildcard subscription can tell which
  // topic matched.
  MessageProperty tp;
  tp.name = "XBTopicString";
  tp.type = XBTYPE_STRING;
  tp.value.assign(topic.begin(), topic.end());
  m->props.push_back(std::move(tp));
  if (retained) {
    MessageProperty rp;
    rp.name = "XBIsRetained";
    rp.type = XBTYPE_BOOLEAN;
    rp.value = {1, 0, 0, 0};
    m->props.push_back(std::move(rp));
  }
  m->putTime = Now();
  m->seq = nextSeq_++;
  // Expiry runs from this delivery, so a retained publication with expiry 50 gets a full 5 seconds
  // on each queue it reaches.
  if (m->md.expiry > 0) m->expiresAtMs = ToMs(m->putTime) + int64_t{m->md.expiry} * 100;
  // Read before the move below, after which m is empty.
  auto len = static_cast<int64_t>(m->data.size());
  int p = IsPersistent(*m) ? 1 : 0;
  EnqueueLocked(*q, std::move(m));
  q->cv.notify_one();
  q->lastPut = Now();
  ++q->enqCount;
  ++q->act.puts[p];
  q->act.putBytes[p] += len;
  ++s.info.messagesDelivered;
  s.info.lastMessage = q->lastPut;
  ++act_.deliveries;
}

// Delivers to the matching subscriptions and then retains the message if asked. The count goes to
// delivered, which may be null; having no subscriber is no error.
Reason QueueManagerCore::PublishLocked(const std::string& topic, const Message& msg, bool retain,
                                       int32_t* delivered, bool persistent) {
  if (topic.empty() || HasWildcard(topic)) return XBRC_TOPIC_STRING_ERROR;
  int32_t n = 0;
  // A subscription sits in one of the two indexes, so it cannot be served twice. Exact topics cost
  // one lookup, while wildcard ones are tested in turn.
  auto it = exactSubs_.find(topic);
  if (it != exactSubs_.end()) {
    for (Subscription* s : it->second) {
      if (s->onRequestOnly) continue;
      DeliverLocked(*s, topic, msg, false);
      ++n;
    }
  }
  for (Subscription* s : wildcardSubs_) {
    if (s->onRequestOnly || !TopicMatches(s->info.topicString, topic)) continue;
    DeliverLocked(*s, topic, msg, false);
    ++n;
  }
  // Replaces an earlier retained publication of the same topic.
  if (retain) retained_[topic] = msg;
  int p = persistent ? 1 : 0;
  ++act_.publishes[p];
  act_.publishBytes[p] += static_cast<int64_t>(msg.data.size());
  if (n == 0) ++act_.publishesNoSubscriber;
  if (delivered != nullptr) *delivered = n;
  return XBRC_NONE;
}

// Stores a raw pointer, so the subscription must be unindexed before its last owner lets go.
void QueueManagerCore::IndexSubscription(const std::shared_ptr<Subscription>& s) {
  if (s->wildcard) {
    wildcardSubs_.push_back(s.get());
  } else {
    exactSubs_[s->info.topicString].push_back(s.get());
  }
}

void QueueManagerCore::UnindexSubscription(Subscription* s) {
  if (s->wildcard) {
    std::erase(wildcardSubs_, s);
    return;
  }
  auto it = exactSubs_.find(s->info.topicString);
  if (it == exactSubs_.end()) return;
  std::erase(it->second, s);
  // Dropping the empty list keeps exactSubs_ from growing with topics nobody subscribes to any
  // more.
  if (it->second.empty()) exactSubs_.erase(it);
}

// The caller passes a shared_ptr of its own, not the one stored in subs_, because s is still read
// after the erase.
void QueueManagerCore::RemoveSubscriptionLocked(const std::shared_ptr<Subscription>& s) {
  auto it = subs_.find(s->info.name);
  // Comparing the pointer makes a repeated removal harmless and protects a newer subscription that
  // has taken the same name.
  if (it == subs_.end() || it->second != s) return;
  UnindexSubscription(s.get());
  subs_.erase(it);
  ++act_.subscriptionDeletes[s->info.durable ? 1 : 0];
  if (s->info.managed && s->dest) {
    // A managed queue goes with its subscription, but while handles are open it is just flagged.
    s->dest->subscriptionGone = true;
    if (s->dest->handles == 0) DeleteQueueLocked(s->dest);
  }
}

// The handle of a managed subscription's destination on `c`: inquire,
// browse and shared input. Returns its number.
int32_t QueueManagerCore::OpenManagedQueueLocked(Conn& c, const std::shared_ptr<LocalQueue>& q) {
  Handle hq;
  hq.kind = Handle::Kind::kQueue;
  hq.options = XBOO_INPUT_SHARED | XBOO_BROWSE | XBOO_INQUIRE;
  hq.queue = q;
  // These counts mirror the options granted above, and handles keeps RemoveSubscriptionLocked from
  // deleting the queue.
  ++q->handles;
  ++q->openInput;
  ++q->openBrowse;
  int32_t qh = c.nextHobj++;
  c.handles.emplace(qh, std::move(hq));
  return qh;
}

// Takes up an existing subscription that no one is using. A non-durable one can be resumed only by
// the connection that created it. A managed one gets a fresh handle on its queue.
Reason QueueManagerCore::ResumeSubLocked(Conn& c, SubReq* req, Subscription& s) {
  if ((req->options & (XBSO_RESUME | XBSO_ALTER)) == 0) return XBRC_SUB_ALREADY_EXISTS;
  if (s.info.inUse || (!s.info.durable && s.ownerConn != c.id)) return XBRC_SUBSCRIPTION_IN_USE;
  if (s.info.managed) {
    if (!s.dest || s.dest->deleted) return XBRC_Q_DELETED;
    req->hobj = OpenManagedQueueLocked(c, s.dest);
  }
  ++act_.subscribeResumes;
  return XBRC_NONE;
}

// Settles the destination first, then builds, registers and indexes the subscription. A managed
// one gets a new dynamic queue; otherwise req->hobj must be an open queue handle.
Reason QueueManagerCore::CreateSubLocked(Conn& c, SubReq* req, std::string name,
                                         std::shared_ptr<Subscription>* out) {
  const int32_t opts = req->options;
  bool durable = (opts & XBSO_DURABLE) != 0;
  bool managed = (opts & XBSO_MANAGED) != 0;
  const std::string& topic = req->objectString;
  if (topic.empty()) return XBRC_TOPIC_STRING_ERROR;
  std::shared_ptr<LocalQueue> dest;
  int32_t managedHobj = 0;
  if (managed) {
    auto model = FindQueue(durable ? "SYSTEM.DURABLE.MODEL.QUEUE" : "SYSTEM.NDURABLE.MODEL.QUEUE");
    if (!model) return XBRC_UNKNOWN_OBJECT_NAME;
    Reason r = CreateDynamic(
        *model, durable ? "SYSTEM.MANAGED.DURABLE.*" : "SYSTEM.MANAGED.NDURABLE.*", &dest);
    if (r != XBRC_NONE) return r;
    dest->managed = true;
    managedHobj = OpenManagedQueueLocked(c, dest);
  } else {
    auto hit = c.handles.find(req->hobj);
    if (hit == c.handles.end() || hit->second.kind != Handle::Kind::kQueue) {
      return XBRC_HOBJ_ERROR;
    }
    dest = hit->second.queue;
    // A durable subscription is not tied to the connection, so a temporary queue is refused as its
    // destination.
    if (durable && dest->def.definitionType == XBQDT_TEMPORARY_DYNAMIC) {
      return XBRC_INVALID_DESTINATION;
    }
  }
  auto s = std::make_shared<Subscription>();
  s->info.subId = NewCoreId();
  if (name.empty()) {
    name = "SYSTEM.SUB." + HexId(s->info.subId);
    while (subs_.count(name) != 0) name += "X";
  }
  s->info.name = name;
  s->info.topicString = topic;
  s->info.durable = durable;
  s->info.subType = XBSUBTYPE_API;
  s->info.destination = dest->def.name;
  s->info.managed = managed;
  s->info.subUser = c.info.userId;
  s->info.created = Now();
  s->dest = dest;
  s->deliveryCorrelId = (opts & XBSO_SET_CORREL_ID) != 0 ? req->subCorrelId : s->info.subId;
  s->onRequestOnly = (opts & XBSO_PUBLICATIONS_ON_REQUEST) != 0;
  s->pubPriority = req->pubPriority;
  // Zero marks a subscription that belongs to no connection.
  s->ownerConn = durable ? 0 : c.id;
  s->wildcard = HasWildcard(topic);
  s->userData = req->subUserData;
  subs_.emplace(name, s);
  IndexSubscription(s);
  if (managed) req->hobj = managedHobj;
  ++act_.subscribeCreates[durable ? 1 : 0];
  // Indexing and this delivery happen under one lock, so a concurrent publication is neither
  // missed nor received twice.
  if ((opts & XBSO_NEW_PUBLICATIONS_ONLY) == 0 && !s->onRequestOnly) {
    if (s->wildcard) {
      for (auto& [t, m] : retained_) {
        if (TopicMatches(topic, t)) DeliverLocked(*s, t, m, true);
      }
    } else if (auto rit = retained_.find(topic); rit != retained_.end()) {
      DeliverLocked(*s, topic, rit->second, true);
    }
  }
  *out = std::move(s);
  return XBRC_NONE;
}

// Finds the subscription by name and resumes it, or creates one, then opens a handle on it. With
// both create and resume options an existing name is resumed and a new one created.
Reason QueueManagerCore::Sub(Conn& c, SubReq* req) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.subscribesFailed;
    return r;
  };
  const int32_t opts = req->options;
  bool durable = (opts & XBSO_DURABLE) != 0;
  bool managed = (opts & XBSO_MANAGED) != 0;
  bool create = (opts & XBSO_CREATE) != 0;
  bool resume = (opts & (XBSO_RESUME | XBSO_ALTER)) != 0;
  if (!create && !resume) return fail(XBRC_OPTIONS_ERROR);
  // A managed subscription opens its queue as well. With 255 handles open and a limit of 256, an
  // unmanaged one fits while a managed one is refused before anything is made.
  int32_t needed = managed ? 2 : 1;
  if (static_cast<int32_t>(c.handles.size()) + needed > qm_.maxHandles) {
    return fail(XBRC_HANDLE_NOT_AVAILABLE);
  }
  std::string objName = TrimRight(req->objectName);
  if (!objName.empty() && objName != "SYSTEM.BASE.TOPIC") return fail(XBRC_UNKNOWN_OBJECT_NAME);
  std::string name = req->subName;
  if (durable && name.empty()) return fail(XBRC_SUB_NAME_ERROR);
  if (name.size() > 10240) return fail(XBRC_SUB_NAME_ERROR);

  std::shared_ptr<Subscription> s;
  if (!name.empty()) {
    auto it = subs_.find(name);
    if (it != subs_.end()) s = it->second;
  }
  if (s) {
    if (Reason r = ResumeSubLocked(c, req, *s); r != XBRC_NONE) return fail(r);
  } else {
    if (!create) return fail(XBRC_NO_SUBSCRIPTION);
    if (Reason r = CreateSubLocked(c, req, std::move(name), &s); r != XBRC_NONE) return fail(r);
  }
  // From here ResumeSubLocked refuses the subscription to others.
  s->info.inUse = true;
  Handle hs;
  hs.kind = Handle::Kind::kSub;
  hs.options = XBOO_INQUIRE;
  hs.sub = s;
  int32_t id = c.nextHobj++;
  c.handles.emplace(id, std::move(hs));
  req->hsub = id;
  req->resObjectString = s->info.topicString;
  return XBRC_NONE;
}

// Sends the retained publications matching the subscription again, including to one marked
// on-request, which PublishLocked passes over. No match gives XBRC_NO_RETAINED_MSG and a count of
// zero.
Reason QueueManagerCore::SubRq(Conn& c, int32_t hsub, int32_t action, int32_t* numPubs) {
  Lock lk(mu_);
  *numPubs = 0;
  auto it = c.handles.find(hsub);
  if (it == c.handles.end() || it->second.kind != Handle::Kind::kSub) return XBRC_HOBJ_ERROR;
  if (action != XBSR_ACTION_PUBLICATION) return XBRC_OPTIONS_ERROR;
  auto& s = it->second.sub;
  ++act_.subRequests;
  int32_t n = 0;
  if (s->wildcard) {
    for (auto& [t, m] : retained_) {
      if (TopicMatches(s->info.topicString, t)) {
        DeliverLocked(*s, t, m, true);
        ++n;
      }
    }
  } else if (auto rit = retained_.find(s->info.topicString); rit != retained_.end()) {
    DeliverLocked(*s, rit->first, rit->second, true);
    ++n;
  }
  *numPubs = n;
  return n == 0 ? XBRC_NO_RETAINED_MSG : XBRC_NONE;
}

}  // namespace xbqm
