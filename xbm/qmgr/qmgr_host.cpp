// qmgr_host.cpp - the queue manager as the services see it: the methods
// of ServiceHost.
#include "qmgr.h"

#include "qmgr_internal.h"
#include "util.h"

namespace xbqm {

// Gets outside any unit of work: the message is off the queue for good when this returns. With no
// ids given, it takes the first available message in queue order.
Reason QueueManagerCore::GetMessage(std::string_view queue, const GetRequest& req, Message* out) {
  Lock lk(mu_);
  auto q = FindQueue(queue);
  if (!q || q->def.type == XBQT_MODEL) return XBRC_UNKNOWN_OBJECT_NAME;
  GetReq g;
  g.matchOptions = 0;
  // An id that is present but all zero still matches any message, because Matches ignores zero
  // ids.
  if (req.msgId) {
    g.md.msgId = *req.msgId;
    g.matchOptions |= XBMO_MATCH_MSG_ID;
  }
  if (req.correlId) {
    g.md.correlId = *req.correlId;
    g.matchOptions |= XBMO_MATCH_CORREL_ID;
  }
  auto deadline = std::chrono::steady_clock::now() + req.wait;
  for (;;) {
    // These tests are inside the loop because the wait gives up the lock, and the queue can be
    // deleted or inhibited meanwhile. The shared pointer keeps a deleted queue's object valid to
    // look at.
    if (stopping_) return XBRC_Q_MGR_STOPPING;
    if (q->deleted) return XBRC_Q_DELETED;
    if (q->def.getInhibited) return XBRC_GET_INHIBITED;
    StoredMsg* m = FindMessageLocked(*q, g, ToMs(Now()));
    if (m != nullptr) {
      out->md = m->md;
      // The content is moved out because the message is destroyed by the removal below. The length
      // is therefore taken from out, and the persistence is read before the removal.
      out->data = std::move(m->data);
      out->properties = std::move(m->props);
      int p = IsPersistent(*m) ? 1 : 0;
      auto len = static_cast<int64_t>(out->data.size());
      RemoveMessageLocked(*q, m);
      q->lastGet = Now();
      ++q->deqCount;
      ++q->act.gets[p];
      q->act.getBytes[p] += len;
      return XBRC_NONE;
    }
    auto left = deadline - std::chrono::steady_clock::now();
    // A wait of zero still gets one look at the queue before this returns.
    if (left <= std::chrono::steady_clock::duration::zero()) return XBRC_NO_MSG_AVAILABLE;
    // Sleeps in slices, so a 500 ms wait on an idle queue is about 200, 200 and 100 ms. A notify
    // ends a slice early.
    q->cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(left, kWaitSlice));
  }
}

Reason QueueManagerCore::PutMessage(std::string_view queue, Message* msg, const PutOptions& opts) {
  Lock lk(mu_);
  auto q = FindQueue(queue);
  if (!q || q->def.type == XBQT_MODEL) return XBRC_UNKNOWN_OBJECT_NAME;
  PutReq req;
  // The put works on a copy, so a refused put leaves the caller's message as it was. After success
  // the descriptor is copied back, with the ids and context filled in on the way.
  req.md = msg->md;
  req.data = msg->data;
  req.props = msg->properties;
  if (opts.newMsgId) req.pmoOptions |= XBPMO_NEW_MSG_ID;
  if (opts.newCorrelId) req.pmoOptions |= XBPMO_NEW_CORREL_ID;
  if (opts.setAllContext) {
    // Keep the service's identity and application, stamp the time of the put.
    req.pmoOptions |= XBPMO_SET_ALL_CONTEXT;
    // FillContext returns at once when all context is set by the caller, so the date and time have
    // to be stamped here.
    TimePoint now = Now();
    req.md.putDate = FormatPutDate(now);
    req.md.putTime = FormatPutTime(now);
  }
  // Without a connection or syncpoint the message can be got at once, and its context names the
  // process user.
  Reason r = PutLocked(*q, &req, nullptr, false, false);
  if (r != XBRC_NONE) return r;
  msg->md = req.md;
  return XBRC_NONE;
}

Reason QueueManagerCore::Publish(std::string_view topic, const Message& msg, bool retain,
                                 int32_t* delivered) {
  Lock lk(mu_);
  // Defaults and time stamps go into a copy; the caller's message is const and keeps its own
  // values.
  Message m = msg;
  if (m.md.putApplName.empty()) m.md.putApplName = "xbqmsim";
  TimePoint now = Now();
  m.md.putDate = FormatPutDate(now);
  m.md.putTime = FormatPutTime(now);
  return PublishLocked(std::string(topic), m, retain, delivered,
                       m.md.persistence == XBPER_PERSISTENT);
}

bool QueueManagerCore::HasSubscriber(std::string_view topic) {
  Lock lk(mu_);
  // Exact topics are one map lookup, so they are tried before the wildcard subscriptions, which
  // must be matched one by one. Subscriptions that receive on request only do not count in either.
  if (auto it = exactSubs_.find(std::string(topic)); it != exactSubs_.end()) {
    for (Subscription* s : it->second) {
      if (!s->onRequestOnly) return true;
    }
  }
  for (Subscription* s : wildcardSubs_) {
    if (!s->onRequestOnly && TopicMatches(s->info.topicString, topic)) return true;
  }
  return false;
}

QMgrInfo QueueManagerCore::QueueManager() {
  Lock lk(mu_);
  return qm_;
}

std::vector<QueueInfo> QueueManagerCore::Queues() {
  Lock lk(mu_);
  std::vector<QueueInfo> v;
  v.reserve(queues_.size());
  for (auto& [name, q] : queues_) v.push_back(InfoLocked(*q));
  return v;
}

std::optional<QueueInfo> QueueManagerCore::Queue(std::string_view name) {
  Lock lk(mu_);
  auto q = FindQueue(name);
  if (!q) return std::nullopt;
  return InfoLocked(*q);
}

std::vector<SubscriptionInfo> QueueManagerCore::Subscriptions() {
  Lock lk(mu_);
  std::vector<SubscriptionInfo> v;
  v.reserve(subs_.size());
  for (auto& [name, s] : subs_) v.push_back(s->info);
  return v;
}

std::vector<ConnectionInfo> QueueManagerCore::Connections() {
  Lock lk(mu_);
  std::vector<ConnectionInfo> v;
  v.reserve(conns_.size());
  for (auto& [id, c] : conns_) {
    ConnectionInfo i = c->info;
    i.openHandles = static_cast<int32_t>(c->handles.size());
    // A unit of work is open after Begin, or after a put or get under syncpoint without a Begin.
    i.inUnitOfWork = c->uowBegun || !c->uow.empty();
    v.push_back(std::move(i));
  }
  return v;
}

std::optional<QueueInfo> QueueManagerCore::ResetQueueStatistics(std::string_view name) {
  Lock lk(mu_);
  auto q = FindQueue(name);
  if (!q) return std::nullopt;
  // The figures are taken before the reset, so the caller gets the interval that just ended. The
  // high depth restarts at the current depth, not at zero: with 7 messages queued it becomes 7.
  QueueInfo before = InfoLocked(*q);
  q->highDepth = static_cast<int32_t>(q->msgs.size());
  q->enqCount = 0;
  q->deqCount = 0;
  q->statsReset = Now();
  return before;
}

ActivitySnapshot QueueManagerCore::Activity(bool reset) {
  Lock lk(mu_);
  ActivitySnapshot snap;
  snap.start = actStart_;
  snap.end = Now();
  snap.qmgr = act_;
  snap.queues.reserve(queues_.size());
  for (auto& [name, q] : queues_) snap.queues.emplace(name, q->act);
  // Copy and reset happen under one lock, so nothing counted in between is lost. The new interval
  // starts at the end of the old one. Depth limits and the connection peak restart from the
  // present values, so 4 queued messages give a minimum and maximum of 4.
  if (reset) {
    act_ = QMgrActivity{};
    act_.connectionsHigh = static_cast<int32_t>(conns_.size());
    actStart_ = snap.end;
    for (auto& [name, q] : queues_) {
      q->act = QueueActivity{};
      q->act.minDepth = q->act.maxDepth = static_cast<int32_t>(q->msgs.size());
    }
  }
  return snap;
}

Reason QueueManagerCore::DefineQueue(const QueueDef& def, bool replace) {
  Lock lk(mu_);
  Reason r = CheckQueueName(def.name);
  if (r != XBRC_NONE) return r;
  if (def.type != XBQT_LOCAL && def.type != XBQT_MODEL) return XBRC_Q_TYPE_ERROR;
  // Zero is allowed. A maxDepth of 0 makes PutLocked answer XBRC_Q_FULL even on an empty queue.
  if (def.maxDepth < 0 || def.maxMsgLength < 0) return XBRC_Q_TYPE_ERROR;
  auto q = FindQueue(def.name);
  if (q) {
    if (!replace) return XBRC_OBJECT_ALREADY_EXISTS;
    if (q->def.type != def.type) return XBRC_OBJECT_TYPE_ERROR;
    int32_t defType = q->def.definitionType;
    // Replacing changes the definition alone; messages, counts and open handles stay. If the new
    // maxDepth is below the current depth, puts are refused until enough messages are gone. A
    // local queue keeps its definition type, so a dynamic queue stays dynamic.
    q->def = def;
    if (def.type == XBQT_LOCAL) q->def.definitionType = defType;
    return XBRC_NONE;
  }
  auto nq = std::make_shared<LocalQueue>();
  nq->def = def;
  if (def.type == XBQT_LOCAL) nq->def.definitionType = XBQDT_PREDEFINED;
  // A model that does not ask for permanent dynamic queues is made to create temporary ones.
  if (def.type == XBQT_MODEL && def.definitionType != XBQDT_PERMANENT_DYNAMIC) {
    nq->def.definitionType = XBQDT_TEMPORARY_DYNAMIC;
  }
  nq->created = Now();
  nq->statsReset = nq->created;
  queues_.emplace(def.name, std::move(nq));
  return XBRC_NONE;
}

Reason QueueManagerCore::DeleteQueue(std::string_view name, bool purge) {
  Lock lk(mu_);
  auto q = FindQueue(name);
  if (!q) return XBRC_UNKNOWN_OBJECT_NAME;
  // Purge does not override this. Uncommitted work is tested apart from handles because Put1 can
  // leave an uncommitted message with no handle open.
  if (q->handles > 0 || q->uncommitted > 0) return XBRC_OBJECT_IN_USE;
  if (!q->msgs.empty() && !purge && q->def.type == XBQT_LOCAL) return XBRC_Q_NOT_EMPTY;
  act_.purged += static_cast<int64_t>(q->msgs.size());
  DeleteQueueLocked(q);
  return XBRC_NONE;
}

Reason QueueManagerCore::ClearQueue(std::string_view name) {
  Lock lk(mu_);
  auto q = FindQueue(name);
  if (!q || q->def.type == XBQT_MODEL) return XBRC_UNKNOWN_OBJECT_NAME;
  // Units of work hold plain pointers to messages, so the list must not be emptied under them.
  // Open handles are no obstacle.
  if (q->uncommitted > 0) return XBRC_OBJECT_IN_USE;
  auto n = static_cast<int64_t>(q->msgs.size());
  q->msgs.clear();
  // Has to follow the list, because Housekeeping relies on this count to skip queues.
  q->expiring = 0;
  q->act.purged += n;
  act_.purged += n;
  NoteDepth(*q);
  return XBRC_NONE;
}

Reason QueueManagerCore::DefineSubscription(std::string_view name, std::string_view topic,
                                            std::string_view destination) {
  Lock lk(mu_);
  if (name.empty()) return XBRC_SUB_NAME_ERROR;
  if (subs_.count(std::string(name)) != 0) return XBRC_SUB_ALREADY_EXISTS;
  if (topic.empty()) return XBRC_TOPIC_STRING_ERROR;
  auto q = FindQueue(destination);
  if (!q || q->def.type == XBQT_MODEL) return XBRC_UNKNOWN_OBJECT_NAME;
  auto s = std::make_shared<Subscription>();
  s->info.name = std::string(name);
  s->info.topicString = std::string(topic);
  s->info.durable = true;
  s->info.subType = XBSUBTYPE_ADMIN;
  s->info.destination = q->def.name;
  s->info.subId = NewCoreId();
  s->info.subUser = ProcessUser();
  s->info.created = Now();
  s->dest = q;
  s->deliveryCorrelId = s->info.subId;
  s->wildcard = HasWildcard(topic);
  // Both are needed: DeleteSubscription looks the name up in subs_, while HasSubscriber reads the
  // topic indexes.
  subs_.emplace(s->info.name, s);
  IndexSubscription(s);
  ++act_.subscribeCreates[1];
  return XBRC_NONE;
}

Reason QueueManagerCore::DeleteSubscription(std::string_view name) {
  Lock lk(mu_);
  auto it = subs_.find(name);
  if (it == subs_.end()) return XBRC_NO_SUBSCRIPTION;
  // This copy keeps the subscription alive while it is being removed.
  auto s = it->second;
  if (s->info.inUse) return XBRC_SUBSCRIPTION_IN_USE;
  RemoveSubscriptionLocked(s);
  return XBRC_NONE;
}

void QueueManagerCore::AddControlVerb(std::string verb, std::string usage, ControlHandler handler) {
  Lock lk(mu_);
  // Registering a verb again replaces its usage and handler.
  verbs_[std::move(verb)] = ControlVerb{std::move(usage), std::move(handler)};
}

void QueueManagerCore::AddPeriodicTask(std::string name, std::chrono::milliseconds interval,
                                       std::function<void()> task) {
  Lock lk(mu_);
  tasks_.push_back(PeriodicTask{std::move(name), interval, std::move(task)});
}

std::map<std::string, QueueManagerCore::ControlVerb> QueueManagerCore::ControlVerbs() {
  Lock lk(mu_);
  // Returns a copy, so the caller can run handlers without holding mu_.
  return verbs_;
}

std::vector<QueueManagerCore::PeriodicTask> QueueManagerCore::TakePeriodicTasks() {
  Lock lk(mu_);
  std::vector<PeriodicTask> out;
  // The swap empties the list, so a task is handed out once; tasks added later come with the next
  // call.
  out.swap(tasks_);
  return out;
}

void QueueManagerCore::Log(LogLevel level, std::string_view service, std::string_view text) {
  LogLine(level, service, text);
}

}  // namespace xbqm
