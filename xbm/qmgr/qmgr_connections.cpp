// qmgr_connections.cpp - connections and their object handles: connect,
// disconnect, open, close, injected failures, breaking every connection
// and shutdown.
#include "qmgr.h"

#include "qmgr_internal.h"
#include "util.h"

namespace xbqm {

// Keeps the table of connections and, in each connection, the table of open handles, along with
// the use counts on queues that follow from them. Connect enters a connection, Open adds handles
// to it, Close gives up one and Disconnect the rest, both through ReleaseHandleLocked, so that the
// counts raised by Open are lowered in one place. That step also deletes queues and subscriptions
// whose life ends with the handle. Shared state is guarded by mu_, which the functions ending in
// Locked expect to be held already.
std::shared_ptr<Conn> QueueManagerCore::Connect(const ConnectReq& req, Reason* reason) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.connectsFailed;
    *reason = r;
    return nullptr;
  };
  if (stopping_) return fail(XBRC_Q_MGR_STOPPING);
  // An injected warning connects all the same and is reported with the
  // connection, as a connect that completes with a warning is.
  Reason warning = XBRC_NONE;
  // The injection is used up before the checks below, so an injected warning is spent even if the
  // connect then fails for another reason. While the queue manager is stopping, it is not touched.
  if (auto it = injections_.find("XBCONNX"); it != injections_.end() && it->second.count > 0) {
    Reason r = it->second.reason;
    if (--it->second.count == 0) injections_.erase(it);
    if (CompCodeFor(r) != XBCC_WARNING) return fail(r);
    warning = r;
  }
  if (qm_.standby) return fail(XBRC_STANDBY_Q_MGR);
  std::string name = TrimRight(req.qmgrName);
  // A blank name or one that starts with an asterisk matches whatever queue manager this is. On
  // QM1, "*ANY" and "" pass while "QM2" is refused.
  if (!name.empty() && name[0] != '*' && name != qm_.name) return fail(XBRC_Q_MGR_NAME_ERROR);
  if (static_cast<int32_t>(conns_.size()) >= maxConnections_) {
    return fail(XBRC_MAX_CONNS_LIMIT_REACHED);
  }
  std::string user = req.processUser;
  if (req.hasCsp && !req.cspUser.empty()) {
    user = req.cspUser;
    // A password is checked if the scenario lists users or demands authentication. Otherwise the
    // given user name is taken as it is.
    if (!scenario_.users.empty() || scenario_.requireAuthentication) {
      const UserEntry* entry = nullptr;
      for (const auto& u : scenario_.users) {
        if (u.name == user) entry = &u;
      }
      // Compare even for an unknown user, so that timing tells nothing.
      bool good = SecretEquals(entry != nullptr ? entry->password.view() : std::string_view(),
                               req.cspPassword.view());
      if (entry == nullptr || !good) return fail(XBRC_NOT_AUTHORIZED);
    }
  } else {
    // Without a user and password in the request, the process user counts only if authentication
    // is optional and that name is not listed.
    if (scenario_.requireAuthentication) return fail(XBRC_NOT_AUTHORIZED);
    for (const auto& u : scenario_.users) {
      if (u.name == user) return fail(XBRC_NOT_AUTHORIZED);  // listed user, no password
    }
  }
  auto c = std::make_shared<Conn>();
  c->id = nextConnId_++;
  c->info.connectionId = NewCoreId();
  c->info.applName = req.applName;
  c->info.userId = user;
  c->info.connectionName = req.client ? req.connectionName : std::string();
  c->info.channelName = req.client ? req.channelName : std::string();
  c->info.pid = req.pid;
  c->info.connected = Now();
  c->drop = req.drop;
  conns_.emplace(c->id, c);
  ++act_.connects;
  // Taken after the new entry is in the table, so the high-water mark includes this connection.
  act_.connectionsHigh = std::max(act_.connectionsHigh, static_cast<int32_t>(conns_.size()));
  *reason = warning;
  return c;
}

// Ends the unit of work first, while the handles and their queues still exist, then releases the
// handles. A second call for the same connection finds it gone from the table and does nothing, so
// the counts are not lowered twice.
void QueueManagerCore::Disconnect(Conn& c, bool normal) {
  Lock lk(mu_);
  if (conns_.count(c.id) == 0) return;
  EndUowLocked(c, normal);
  // Releasing leaves the entry in the map, which keeps this loop valid; the map is cleared
  // afterwards. XBCO_NONE means that durable subscriptions and permanent dynamic queues outlive
  // the connection.
  for (auto& [hobj, h] : c.handles) ReleaseHandleLocked(c, hobj, h, XBCO_NONE);
  c.handles.clear();
  // Non-durable subscriptions end with their connection even when no handle
  // refers to them any more.
  std::vector<std::shared_ptr<Subscription>> owned;
  // Collected first and removed in a second loop, so that subs_ is not changed while it is being
  // walked.
  for (auto& [name, s] : subs_) {
    if (!s->info.durable && s->ownerConn == c.id) owned.push_back(s);
  }
  for (auto& s : owned) RemoveSubscriptionLocked(s);
  conns_.erase(c.id);
  ++act_.disconnects;
}

// Hands out the injected reason for a verb and uses up one of its count. After an injection with
// count 2, two calls return the reason and the third returns XBRC_NONE.
Reason QueueManagerCore::TakeInjected(const std::string& verb) {
  Lock lk(mu_);
  auto it = injections_.find(verb);
  if (it == injections_.end()) return XBRC_NONE;
  Reason r = it->second.reason;
  if (--it->second.count <= 0) injections_.erase(it);
  return r;
}

// A new injection replaces the one pending for that verb, it does not add to it; a count of zero
// or less cancels it.
void QueueManagerCore::Inject(const std::string& verb, Reason reason, int32_t count) {
  Lock lk(mu_);
  if (count <= 0) {
    injections_.erase(verb);
  } else {
    injections_[verb] = Injection{reason, count};
  }
}

void QueueManagerCore::ClearInjections() {
  Lock lk(mu_);
  injections_.clear();
}

// Checks the request, fills in the resolved names in `od` and records a handle. The queue's counts
// are raised only once nothing more can be refused, so a failed open has no counts to take back.
// `hobj` is written only on success.
Reason QueueManagerCore::Open(Conn& c, ObjDesc* od, int32_t options, int32_t* hobj) {
  Lock lk(mu_);
  Reason r = XBRC_NONE;
  auto done = [&](Reason rr) {
    if (rr == XBRC_NONE) {
      ++act_.opens;
    } else {
      ++act_.opensFailed;
    }
    return rr;
  };
  if (static_cast<int32_t>(c.handles.size()) >= qm_.maxHandles)
    return done(XBRC_HANDLE_NOT_AVAILABLE);
  const int32_t inputOpts = XBOO_INPUT_AS_Q_DEF | XBOO_INPUT_SHARED | XBOO_INPUT_EXCLUSIVE;
  const int32_t access = inputOpts | XBOO_BROWSE | XBOO_OUTPUT | XBOO_INQUIRE | XBOO_SET;
  if ((options & access) == 0) return done(XBRC_OPTIONS_ERROR);
  // Counts the input modes asked for, at most one being allowed. Shared with exclusive gives 2 and
  // is refused; shared with browse gives 1 and passes.
  int inputs = ((options & XBOO_INPUT_AS_Q_DEF) != 0) + ((options & XBOO_INPUT_SHARED) != 0) +
               ((options & XBOO_INPUT_EXCLUSIVE) != 0);
  if (inputs > 1) return done(XBRC_OPTIONS_ERROR);

  Handle h;
  h.options = options;
  std::string objName = TrimRight(od->objectName);
  std::string objQMgr = TrimRight(od->objectQMgrName);
  od->resolvedQMgrName = qm_.name;
  switch (od->objectType) {
    case XBOT_Q_MGR: {
      if (!objName.empty() && objName != qm_.name) return done(XBRC_UNKNOWN_OBJECT_NAME);
      if ((options & (inputOpts | XBOO_BROWSE | XBOO_OUTPUT)) != 0) {
        return done(XBRC_OPTION_NOT_VALID_FOR_TYPE);
      }
      h.kind = Handle::Kind::kQMgr;
      od->resolvedQName.clear();
      od->resolvedType = XBOT_Q_MGR;
      break;
    }
    case XBOT_TOPIC: {
      if ((options & (inputOpts | XBOO_BROWSE)) != 0) return done(XBRC_OPTION_NOT_VALID_FOR_TYPE);
      if (!objName.empty() && objName != "SYSTEM.BASE.TOPIC") return done(XBRC_UNKNOWN_OBJECT_NAME);
      const std::string& topic = od->objectString;
      if (topic.empty() && objName.empty()) return done(XBRC_UNKNOWN_OBJECT_NAME);
      // Reached with an empty topic string only when the base topic was named. A wildcard is
      // refused too, since a handle stands for one definite topic.
      if (topic.empty() || HasWildcard(topic)) return done(XBRC_TOPIC_STRING_ERROR);
      h.kind = Handle::Kind::kTopic;
      h.topic = topic;
      od->resObjectString = topic;
      od->resolvedType = XBOT_TOPIC;
      break;
    }
    case XBOT_Q: {
      if (!objQMgr.empty() && objQMgr != qm_.name) return done(XBRC_UNKNOWN_REMOTE_Q_MGR);
      auto q = FindQueue(objName);
      if (!q) return done(XBRC_UNKNOWN_OBJECT_NAME);
      // Opening a model queue creates a dynamic queue from it and opens that instead. The new name
      // is written back to objectName, where the caller learns it.
      if (q->def.type == XBQT_MODEL) {
        std::shared_ptr<LocalQueue> dyn;
        r = CreateDynamic(*q, od->dynamicQName, &dyn);
        if (r != XBRC_NONE) return done(r);
        q = dyn;
        od->objectName = q->def.name;
      }
      bool input = (options & inputOpts) != 0;
      bool exclusive = (options & XBOO_INPUT_EXCLUSIVE) != 0;
      // Exclusive input shuts out other input in both directions. With two shared readers an
      // exclusive open is refused and a third shared one passes; with an exclusive reader both are
      // refused. Browsing and output are not affected.
      if (input && (q->exclusiveInput || (exclusive && q->openInput > 0))) {
        return done(XBRC_OBJECT_IN_USE);
      }
      h.kind = Handle::Kind::kQueue;
      h.queue = q;
      ++q->handles;
      if (input) {
        ++q->openInput;
        if (exclusive) q->exclusiveInput = true;
      }
      if ((options & XBOO_OUTPUT) != 0) ++q->openOutput;
      if ((options & XBOO_BROWSE) != 0) ++q->openBrowse;
      ++q->act.opens;
      od->resolvedQName = q->def.name;
      od->resolvedType = XBOT_Q;
      break;
    }
    default:
      return done(XBRC_OBJECT_TYPE_ERROR);
  }
  int32_t id = c.nextHobj++;
  // The first handle on a temporary dynamic queue becomes its owner, and closing that handle
  // deletes the queue. The key joins connection and handle because handle numbers are counted per
  // connection: connection 1 with handle 2 gives 1048578. ReleaseHandleLocked must build it in the
  // same way.
  if (h.kind == Handle::Kind::kQueue && h.queue->def.definitionType == XBQDT_TEMPORARY_DYNAMIC &&
      h.queue->ownerHandle == 0 && !h.queue->managed) {
    h.queue->ownerHandle = (c.id << 20) ^ id;
  }
  c.handles.emplace(id, std::move(h));
  *hobj = id;
  return done(XBRC_NONE);
}

// Checks all options before changing anything, so a refused close leaves the handle open and
// usable.
Reason QueueManagerCore::Close(Conn& c, int32_t hobj, int32_t options) {
  Lock lk(mu_);
  auto it = c.handles.find(hobj);
  if (it == c.handles.end()) {
    ++act_.closesFailed;
    return XBRC_HOBJ_ERROR;
  }
  const int32_t valid =
      XBCO_DELETE | XBCO_DELETE_PURGE | XBCO_KEEP_SUB | XBCO_REMOVE_SUB | XBCO_QUIESCE;
  if ((options & ~valid) != 0 ||
      ((options & XBCO_KEEP_SUB) != 0 && (options & XBCO_REMOVE_SUB) != 0) ||
      ((options & XBCO_DELETE) != 0 && (options & XBCO_DELETE_PURGE) != 0)) {
    ++act_.closesFailed;
    return XBRC_OPTIONS_ERROR;
  }
  Handle& h = it->second;
  if ((options & (XBCO_DELETE | XBCO_DELETE_PURGE)) != 0) {
    if (h.kind != Handle::Kind::kQueue || h.queue->def.definitionType == XBQDT_PREDEFINED) {
      ++act_.closesFailed;
      return XBRC_OPTION_NOT_VALID_FOR_TYPE;
    }
    // A plain delete needs a permanent dynamic queue to be empty, and messages not yet committed
    // count as content. XBCO_DELETE_PURGE skips this check.
    if ((options & XBCO_DELETE) != 0 && h.queue->def.definitionType == XBQDT_PERMANENT_DYNAMIC &&
        (!h.queue->msgs.empty() || h.queue->uncommitted > 0)) {
      ++act_.closesFailed;
      return XBRC_Q_NOT_EMPTY;
    }
  }
  if ((options & (XBCO_KEEP_SUB | XBCO_REMOVE_SUB)) != 0 && h.kind != Handle::Kind::kSub) {
    ++act_.closesFailed;
    return XBRC_OPTION_NOT_VALID_FOR_TYPE;
  }
  // The handle is erased only after its release, because `h` refers to the entry in the map.
  ReleaseHandleLocked(c, hobj, h, options);
  c.handles.erase(it);
  ++act_.closes;
  return XBRC_NONE;
}

// Undoes what Open counted, going by the options kept in the handle; `options` are those of the
// close. The caller holds mu_ and takes the entry out of the handle table itself.
void QueueManagerCore::ReleaseHandleLocked(Conn& c, int32_t hobj, Handle& h, int32_t options) {
  switch (h.kind) {
    case Handle::Kind::kQueue: {
      auto& q = h.queue;
      --q->handles;
      bool input =
          (h.options & (XBOO_INPUT_AS_Q_DEF | XBOO_INPUT_SHARED | XBOO_INPUT_EXCLUSIVE)) != 0;
      if (input) {
        --q->openInput;
        // An exclusive handle is the only input handle on its queue, so the flag can be cleared
        // without looking for others.
        if ((h.options & XBOO_INPUT_EXCLUSIVE) != 0) q->exclusiveInput = false;
      }
      if ((h.options & XBOO_OUTPUT) != 0) --q->openOutput;
      if ((h.options & XBOO_BROWSE) != 0) --q->openBrowse;
      ++q->act.closes;
      int64_t key = (c.id << 20) ^ hobj;
      const bool ownTemporary =
          q->def.definitionType == XBQDT_TEMPORARY_DYNAMIC && q->ownerHandle == key && !q->managed;
      // The count was lowered above, so zero means that this was the last handle. A managed queue
      // goes only when its subscription has ended as well.
      const bool managedGone = q->managed && q->subscriptionGone && q->handles == 0;
      const bool deletedPermanent = q->def.definitionType == XBQDT_PERMANENT_DYNAMIC &&
                                    (options & (XBCO_DELETE | XBCO_DELETE_PURGE)) != 0;
      if (ownTemporary || managedGone || deletedPermanent) DeleteQueueLocked(q);
      break;
    }
    case Handle::Kind::kSub: {
      auto& s = h.sub;
      s->info.inUse = false;
      // A non-durable subscription ends with its handle; a durable one stays unless the close asks
      // for its removal.
      if (!s->info.durable || (options & XBCO_REMOVE_SUB) != 0) RemoveSubscriptionLocked(s);
      break;
    }
    case Handle::Kind::kQMgr:
    case Handle::Kind::kTopic:
      break;
  }
}

// Marks each connection as dropped and calls its drop function if it has one. The entries stay in
// the table, and count towards the connection limit, until Disconnect removes them. The return
// value is the number of connections marked.
int32_t QueueManagerCore::DropAllConnections() {
  Lock lk(mu_);
  int32_t n = 0;
  for (auto& [id, c] : conns_) {
    c->dropped = true;
    if (c->drop) c->drop();
    ++n;
  }
  // Wakes threads waiting on a queue, which would otherwise sleep on without noticing the mark.
  for (auto& [name, q] : queues_) q->cv.notify_all();
  return n;
}

void QueueManagerCore::SetStandby(bool standby) {
  {
    // The inner block gives up the lock before DropAllConnections takes it. Setting the flag first
    // means that a client dropped here cannot connect again in between.
    Lock lk(mu_);
    qm_.standby = standby;
  }
  if (standby) (void)DropAllConnections();
}

void QueueManagerCore::SetTcpPort(int32_t port) {
  Lock lk(mu_);
  qm_.tcpPort = port;
}

void QueueManagerCore::BeginShutdown() {
  // Set before waiting for the lock, so the flag is already up when the waiters are woken. From
  // then on Connect refuses with XBRC_Q_MGR_STOPPING.
  stopping_ = true;
  Lock lk(mu_);
  for (auto& [name, q] : queues_) q->cv.notify_all();
}

}  // namespace xbqm
