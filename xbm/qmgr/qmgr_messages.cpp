// qmgr_messages.cpp - messages: puts and gets of the sessions, the queue
// order, matching, units of work and expiry.
#include "qmgr.h"

#include "qmgr_internal.h"
#include "util.h"

namespace xbqm {

namespace {

// Moves messages into and out of local queues for sessions, groups that work into units of work
// and drops expired messages. Put and Put1 take mu_, then publish or hand the message to
// PutLocked, which validates, stamps and enqueues it. Get scans the same list and removes,
// reserves or merely copies a message. A message in an open unit of work stays listed with putUow
// or getUow set to the connection's id, which hides it until EndUowLocked clears the mark or
// removes the message. The helpers ending in Locked expect mu_ to be held.
bool SyncpointWanted(int32_t options, int32_t platform, int32_t yes, int32_t no, Reason* r) {
  // The false returned for this contradiction is also a valid answer, so callers have to check *r
  // before they use the result.
  if ((options & yes) != 0 && (options & no) != 0) {
    *r = XBRC_OPTIONS_ERROR;
    return false;
  }
  *r = XBRC_NONE;
  if ((options & yes) != 0) return true;
  if ((options & no) != 0) return false;
  // With neither option given the platform decides: XBPL_VANTOR works inside a unit of work by
  // default, other platforms outside one.
  return platform == XBPL_VANTOR;
}

}  // namespace

// Takes ownership of m. The caller sets expiresAtMs and seq first and under the same lock, because
// the count below reads the one and browse cursors rely on the other rising within a priority.
void QueueManagerCore::EnqueueLocked(LocalQueue& q, std::unique_ptr<StoredMsg> m) {
  // Priority descending, arrival order within a priority: search from the
  // back, where a message of equal priority usually is.
  auto it = q.msgs.end();
  // With priorities 5, 5, 3 queued, a new 5 steps over the 3, stops at the second 5 and lands
  // between them.
  while (it != q.msgs.begin()) {
    auto prev = std::prev(it);
    if ((*prev)->md.priority >= m->md.priority) break;
    it = prev;
  }
  // Paired with the decrement in RemoveMessageLocked; Housekeeping skips a queue whose count is
  // zero, so expiresAtMs must not change sign while the message is listed.
  if (m->expiresAtMs >= 0) ++q.expiring;
  q.msgs.insert(it, std::move(m));
  NoteDepth(q);
}

// Finds the message by address and destroys it, so m dangles afterwards. Callers copy what they
// still need beforehand.
void QueueManagerCore::RemoveMessageLocked(LocalQueue& q, StoredMsg* m) {
  for (auto it = q.msgs.begin(); it != q.msgs.end(); ++it) {
    if (it->get() == m) {
      if (m->expiresAtMs >= 0) --q.expiring;
      q.msgs.erase(it);
      break;
    }
  }
  NoteDepth(q);
}

// Both identifiers must agree when both options are set. An option whose identifier is all zero
// places no restriction, so a request left at zeros takes the first available message.
bool QueueManagerCore::Matches(const StoredMsg& m, const GetReq& req) const {
  if ((req.matchOptions & XBMO_MATCH_MSG_ID) != 0 && !IsZero(req.md.msgId) &&
      m.md.msgId != req.md.msgId) {
    return false;
  }
  if ((req.matchOptions & XBMO_MATCH_CORREL_ID) != 0 && !IsZero(req.md.correlId) &&
      m.md.correlId != req.md.correlId) {
    return false;
  }
  return true;
}

// Returns the first available match in queue order, or null. With a handle in after, the search
// starts behind its browse cursor. Expired messages met before the match are removed as a side
// effect; those further back wait for a later scan or for Housekeeping.
StoredMsg* QueueManagerCore::FindMessageLocked(LocalQueue& q, const GetReq& req, int64_t nowMs,
                                               const Handle* after) {
  // Collected first and removed after the loop, because erasing inside it would pull the list from
  // under the iteration.
  std::vector<StoredMsg*> expired;
  StoredMsg* found = nullptr;
  for (auto& up : q.msgs) {
    StoredMsg* m = up.get();
    // This hides uncommitted work from everyone, including the connection that did it.
    if (m->putUow != 0 || m->getUow != 0) continue;
    // The cursor is a priority and a seq, not a pointer, so browsing goes on after the message
    // under it is gone. From priority 5, seq 12, a 5 with seq 13 or a message of priority 4
    // qualifies, while a 5 with seq 11 does not.
    if (after != nullptr &&
        !(m->md.priority < after->cursorPriority ||
          (m->md.priority == after->cursorPriority && m->seq > after->cursorSeq))) {
      continue;
    }
    if (m->expiresAtMs >= 0 && m->expiresAtMs <= nowMs) {
      expired.push_back(m);
      continue;
    }
    if (Matches(*m, req)) {
      found = m;
      break;
    }
  }
  for (StoredMsg* m : expired) {
    RemoveMessageLocked(q, m);
    ++q.act.expired;
    ++act_.expired;
  }
  return found;
}

// Fills in who put the message and when. XBPMO_SET_ALL_CONTEXT keeps the caller's values
// untouched, and XBPMO_SET_IDENTITY_CONTEXT keeps just the user identifier. Without a connection
// the process's own user and a fixed application name stand in.
void QueueManagerCore::FillContext(MessageDesc* md, int32_t pmoOptions, Conn* c) {
  TimePoint now = Now();
  bool setAll = (pmoOptions & XBPMO_SET_ALL_CONTEXT) != 0;
  bool setIdentity = (pmoOptions & XBPMO_SET_IDENTITY_CONTEXT) != 0;
  bool noContext = (pmoOptions & XBPMO_NO_CONTEXT) != 0;
  if (setAll) return;
  if (!setIdentity) {
    md->userIdentifier = noContext ? "" : Cut(c != nullptr ? c->info.userId : ProcessUser(), 12);
  }
  if (noContext) {
    md->putApplType = XBAT_NO_CONTEXT;
    md->putApplName.clear();
    md->putDate.clear();
    md->putTime.clear();
    return;
  }
  md->putApplType = XBAT_UNIX;
  md->putApplName = Cut(c != nullptr ? c->info.applName : std::string("xbqmsim"), 28);
  md->putDate = FormatPutDate(now);
  md->putTime = FormatPutTime(now);
}

// Checks come first, so a refused message leaves the list unchanged. The request's descriptor is
// edited in place, which lets the caller see the identifiers, priority and context that were
// settled here.
Reason QueueManagerCore::PutLocked(LocalQueue& q, PutReq* req, Conn* c, bool syncpoint, bool put1) {
  if (q.deleted) return XBRC_Q_DELETED;
  if (q.def.putInhibited) return XBRC_PUT_INHIBITED;
  MessageDesc& md = req->md;
  if (md.persistence == XBPER_PERSISTENCE_AS_Q_DEF) md.persistence = q.def.defPersistence;
  if (md.persistence != XBPER_PERSISTENT && md.persistence != XBPER_NOT_PERSISTENT) {
    return XBRC_PERSISTENCE_ERROR;
  }
  if (md.expiry <= 0 && md.expiry != XBEI_UNLIMITED) return XBRC_EXPIRY_ERROR;
  if (md.msgType == XBMT_REQUEST && md.replyToQ.empty()) return XBRC_MISSING_REPLY_TO_Q;
  if (md.priority == XBPRI_PRIORITY_AS_Q_DEF) md.priority = 0;
  if (md.priority < 0) return XBRC_PRIORITY_ERROR;
  // A priority above 9 is lowered rather than refused, so 12 is stored as 9.
  if (md.priority > 9) md.priority = 9;
  auto len = static_cast<int64_t>(req->data.size());
  if (len > maxMsgLength_) return XBRC_MSG_TOO_BIG_FOR_Q_MGR;
  if (len > q.def.maxMsgLength) return XBRC_MSG_TOO_BIG_FOR_Q;
  // The list size includes messages in open units of work, so a get under syncpoint frees no room
  // until it is committed.
  if (static_cast<int64_t>(q.msgs.size()) >= q.def.maxDepth) {
    ++q.fullCount;
    return XBRC_Q_FULL;
  }

  if ((req->pmoOptions & XBPMO_NEW_MSG_ID) != 0 || IsZero(md.msgId)) md.msgId = NewCoreId();
  if ((req->pmoOptions & XBPMO_NEW_CORREL_ID) != 0) md.correlId = NewCoreId();
  FillContext(&md, req->pmoOptions, c);

  auto m = std::make_unique<StoredMsg>();
  m->md = md;
  m->data = req->data;
  m->props = req->props;
  m->putTime = Now();
  m->seq = nextSeq_++;
  // Expiry counts tenths of a second: 50 gives 50 * 100 = 5000 ms after the put. Widening to 64
  // bits before multiplying prevents overflow for large values.
  if (md.expiry != XBEI_UNLIMITED) m->expiresAtMs = ToMs(m->putTime) + int64_t{md.expiry} * 100;
  // The unique_ptr is moved away below, but the message keeps its address inside the list, so this
  // pointer serves the unit of work and the statistics.
  StoredMsg* raw = m.get();
  int p = IsPersistent(*m) ? 1 : 0;
  if (syncpoint && c != nullptr) {
    m->putUow = c->id;
    ++q.uncommitted;
  }
  EnqueueLocked(q, std::move(m));
  // An uncommitted put wakes nobody, since no getter could see it; EndUowLocked notifies at
  // commit.
  if (syncpoint && c != nullptr) {
    c->uow.push_back(UowEntry{FindQueue(q.def.name), raw, true});
  } else {
    q.cv.notify_one();
  }
  q.lastPut = raw->putTime;
  ++q.enqCount;
  if (put1) {
    ++q.act.put1s[p];
    ++act_.put1s[p];
  } else {
    ++q.act.puts[p];
    ++act_.puts[p];
  }
  q.act.putBytes[p] += len;
  act_.putBytes[p] += len;
  return XBRC_NONE;
}

// Checks the handle and the options, then publishes for a topic handle or stores for a queue
// handle.
Reason QueueManagerCore::Put(Conn& c, int32_t hobj, PutReq* req, std::string* resolvedQ) {
  Lock lk(mu_);
  auto it = c.handles.find(hobj);
  Reason r = XBRC_NONE;
  if (it == c.handles.end()) {
    r = XBRC_HOBJ_ERROR;
  } else if ((it->second.options & XBOO_OUTPUT) == 0) {
    r = XBRC_NOT_OPEN_FOR_OUTPUT;
  }
  if (r != XBRC_NONE) {
    ++act_.putsFailed;
    return r;
  }
  Handle& h = it->second;
  bool sync =
      SyncpointWanted(req->pmoOptions, qm_.platform, XBPMO_SYNCPOINT, XBPMO_NO_SYNCPOINT, &r);
  if (r != XBRC_NONE) {
    ++act_.putsFailed;
    return r;
  }
  if (h.kind == Handle::Kind::kTopic) {
    // Context and identifier are settled before the descriptor is copied into msg, so that
    // subscribers and the caller both see them.
    FillContext(&req->md, req->pmoOptions, &c);
    if (IsZero(req->md.msgId) || (req->pmoOptions & XBPMO_NEW_MSG_ID) != 0)
      req->md.msgId = NewCoreId();
    Message msg{req->md, req->data, req->props};
    return PublishLocked(h.topic, msg, (req->pmoOptions & XBPMO_RETAIN) != 0, nullptr,
                         req->md.persistence == XBPER_PERSISTENT);
  }
  // Resolved whatever the outcome: the status of asynchronous puts names
  // the queue of a failed one.
  *resolvedQ = h.queue->def.name;
  r = PutLocked(*h.queue, req, &c, sync, false);
  if (r != XBRC_NONE) {
    ++act_.putsFailed;
    ++h.queue->act.putsFailed;
    return r;
  }
  return XBRC_NONE;
}

// A put without a handle: the target is resolved from od, and the resolved names are written back
// to it.
Reason QueueManagerCore::Put1(Conn& c, ObjDesc* od, PutReq* req) {
  Lock lk(mu_);
  Reason r = XBRC_NONE;
  bool sync =
      SyncpointWanted(req->pmoOptions, qm_.platform, XBPMO_SYNCPOINT, XBPMO_NO_SYNCPOINT, &r);
  if (r != XBRC_NONE) return r;
  std::string objName = TrimRight(od->objectName);
  std::string objQMgr = TrimRight(od->objectQMgrName);
  od->resolvedQMgrName = qm_.name;
  if (od->objectType == XBOT_TOPIC) {
    if (!objName.empty() && objName != "SYSTEM.BASE.TOPIC") return XBRC_UNKNOWN_OBJECT_NAME;
    std::string topic = od->objectString;
    if (topic.empty() || HasWildcard(topic)) return XBRC_TOPIC_STRING_ERROR;
    FillContext(&req->md, req->pmoOptions, &c);
    if (IsZero(req->md.msgId) || (req->pmoOptions & XBPMO_NEW_MSG_ID) != 0)
      req->md.msgId = NewCoreId();
    Message msg{req->md, req->data, req->props};
    od->resObjectString = topic;
    od->resolvedType = XBOT_TOPIC;
    return PublishLocked(topic, msg, (req->pmoOptions & XBPMO_RETAIN) != 0, nullptr,
                         req->md.persistence == XBPER_PERSISTENT);
  }
  if (od->objectType != XBOT_Q) return XBRC_OBJECT_TYPE_ERROR;
  // Just an empty name or this queue manager's own is accepted; nothing is routed elsewhere.
  if (!objQMgr.empty() && objQMgr != qm_.name) return XBRC_UNKNOWN_REMOTE_Q_MGR;
  auto q = FindQueue(objName);
  if (!q || q->def.type == XBQT_MODEL) {
    ++act_.put1sFailed;
    return q ? XBRC_OBJECT_TYPE_ERROR : XBRC_UNKNOWN_OBJECT_NAME;
  }
  od->resolvedQName = q->def.name;
  od->resolvedType = XBOT_Q;
  r = PutLocked(*q, req, &c, sync, true);
  if (r != XBRC_NONE) {
    ++act_.put1sFailed;
    ++q->act.putsFailed;
    return r;
  }
  return XBRC_NONE;
}

// Makes one step of a wait. XBRC_NONE means look at the queue again, not that a message has
// arrived.
Reason QueueManagerCore::AwaitMessageLocked(Lock& lk, const Conn& c, LocalQueue& q,
                                            const GetReq& req,
                                            std::chrono::steady_clock::time_point deadline) {
  if (stopping_) return XBRC_Q_MGR_STOPPING;
  if (c.dropped) return XBRC_CONNECTION_BROKEN;
  auto slice = kWaitSlice;
  // The deadline uses the steady clock, so a frozen or adjusted core clock does not affect
  // waiting. With 500 ms left and no wake-up the sleeps are about 200, 200 and 100 ms.
  if (req.waitInterval != XBWI_UNLIMITED) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return XBRC_NO_MSG_AVAILABLE;
    slice = std::min(slice, left);
  }
  // The lock is released during the sleep, so the caller has to check queue and handle afresh.
  // Sleeping in slices also covers a notification that went to a waiter with a different match.
  q.cv.wait_for(lk, slice);
  return XBRC_NONE;
}

// Validates the request once, then loops over scan, take and wait until there is a result.
// Failures go through fail, which keeps getsFailed in step with them.
Reason QueueManagerCore::Get(Conn& c, int32_t hobj, const GetReq& req, GetResult* out,
                             const std::function<bool()>& alive) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.getsFailed;
    return r;
  };
  auto it = c.handles.find(hobj);
  if (it == c.handles.end() || it->second.kind != Handle::Kind::kQueue)
    return fail(XBRC_HOBJ_ERROR);
  const int32_t browseOpts = XBGMO_BROWSE_FIRST | XBGMO_BROWSE_NEXT | XBGMO_BROWSE_MSG_UNDER_CURSOR;
  bool browse = (req.gmoOptions & browseOpts) != 0;
  bool underCursor = (req.gmoOptions & XBGMO_MSG_UNDER_CURSOR) != 0;
  // The cursor options each name a different message to fetch, so at most one may be set.
  int nb = ((req.gmoOptions & XBGMO_BROWSE_FIRST) != 0) +
           ((req.gmoOptions & XBGMO_BROWSE_NEXT) != 0) +
           ((req.gmoOptions & XBGMO_BROWSE_MSG_UNDER_CURSOR) != 0) + (underCursor ? 1 : 0);
  if (nb > 1) return fail(XBRC_OPTIONS_ERROR);
  {
    Handle& h = it->second;
    if (browse && (h.options & XBOO_BROWSE) == 0) return fail(XBRC_NOT_OPEN_FOR_BROWSE);
    if (!browse &&
        (h.options & (XBOO_INPUT_AS_Q_DEF | XBOO_INPUT_SHARED | XBOO_INPUT_EXCLUSIVE)) == 0) {
      return fail(XBRC_NOT_OPEN_FOR_INPUT);
    }
  }
  Reason r = XBRC_NONE;
  bool sync = !browse && SyncpointWanted(req.gmoOptions, qm_.platform, XBGMO_SYNCPOINT,
                                         XBGMO_NO_SYNCPOINT, &r);
  if (r != XBRC_NONE) return fail(r);
  bool wait = (req.gmoOptions & XBGMO_WAIT) != 0;
  if (wait && req.waitInterval < XBWI_UNLIMITED) return fail(XBRC_WAIT_INTERVAL_ERROR);
  if (req.bufferLength < 0) return fail(XBRC_BUFFER_LENGTH_ERROR);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(req.waitInterval);
  // This shared pointer keeps the queue object alive through the wait, even if the queue is
  // deleted or the handle closed meanwhile.
  std::shared_ptr<LocalQueue> q = it->second.queue;

  for (;;) {
    if (q->deleted) return fail(XBRC_Q_DELETED);
    if (!browse && q->def.getInhibited) return fail(XBRC_GET_INHIBITED);
    // The handle may have been closed while we waited (connection dropped).
    auto hit = c.handles.find(hobj);
    if (hit == c.handles.end()) return fail(XBRC_CONNECTION_BROKEN);
    Handle& h = hit->second;
    int64_t now = ToMs(Now());
    StoredMsg* m = nullptr;
    // The message is looked up again by seq. If it was removed or reserved since it was browsed,
    // the call fails at once, even with the wait option.
    if (underCursor || (req.gmoOptions & XBGMO_BROWSE_MSG_UNDER_CURSOR) != 0) {
      if (!h.browseStarted) return fail(XBRC_NO_MSG_UNDER_CURSOR);
      for (auto& up : q->msgs) {
        if (up->seq == h.cursorSeq && up->putUow == 0 && up->getUow == 0) m = up.get();
      }
      if (m == nullptr) return fail(XBRC_NO_MSG_UNDER_CURSOR);
    } else if (browse) {
      // A browse-next on a handle that has not browsed yet starts at the front.
      const bool first = (req.gmoOptions & XBGMO_BROWSE_FIRST) != 0 || !h.browseStarted;
      m = FindMessageLocked(*q, req, now, first ? nullptr : &h);
    } else {
      m = FindMessageLocked(*q, req, now);
    }
    if (m != nullptr) {
      out->md = m->md;
      out->dataLength = static_cast<int32_t>(m->data.size());
      // A 10-byte message with a 4-byte buffer yields dataLength 10 and 4 bytes of data, so the
      // caller learns the size it needs. The byte statistics count the 4.
      size_t n = std::min(m->data.size(), static_cast<size_t>(req.bufferLength));
      out->data.assign(m->data.begin(), m->data.begin() + static_cast<std::ptrdiff_t>(n));
      if (req.wantProps) out->props = m->props;
      out->resolvedQName = q->def.name;
      bool truncated = m->data.size() > static_cast<size_t>(req.bufferLength);
      bool accept = (req.gmoOptions & XBGMO_ACCEPT_TRUNCATED_MSG) != 0;
      int p = IsPersistent(*m) ? 1 : 0;
      auto len = static_cast<int64_t>(n);
      if (browse) {
        // The cursor moves before the truncation check, so a failed browse still leaves it on this
        // message.
        h.browseStarted = true;
        h.cursorPriority = m->md.priority;
        h.cursorSeq = m->seq;
        if (truncated && !accept) return fail(XBRC_TRUNCATED_MSG_FAILED);
        ++q->act.browses[p];
        q->act.browseBytes[p] += len;
        ++act_.browses[p];
        act_.browseBytes[p] += len;
        return truncated ? XBRC_TRUNCATED_MSG_ACCEPTED : XBRC_NONE;
      }
      // Failing before the message is reserved or removed leaves it available for another try with
      // a larger buffer.
      if (truncated && !accept) return fail(XBRC_TRUNCATED_MSG_FAILED);
      if ((req.gmoOptions & XBGMO_SYNCPOINT_IF_PERSISTENT) != 0 && IsPersistent(*m)) sync = true;
      if (sync) {
        m->getUow = c.id;
        ++q->uncommitted;
        c.uow.push_back(UowEntry{q, m, false});
      } else {
        // This destroys the message; p, len and the output were taken from it above.
        RemoveMessageLocked(*q, m);
      }
      q->lastGet = Now();
      ++q->deqCount;
      ++q->act.gets[p];
      q->act.getBytes[p] += len;
      ++act_.gets[p];
      act_.getBytes[p] += len;
      return truncated ? XBRC_TRUNCATED_MSG_ACCEPTED : XBRC_NONE;
    }
    if (!wait) return fail(XBRC_NO_MSG_AVAILABLE);
    if (Reason w = AwaitMessageLocked(lk, c, *q, req, deadline); w != XBRC_NONE) return fail(w);
    // Runs with mu_ held, after each wait; an empty function skips the check.
    if (alive && !alive()) return fail(XBRC_CONNECTION_BROKEN);
  }
}

// Refused also when syncpoint puts or gets have already opened a unit of work without this call.
Reason QueueManagerCore::Begin(Conn& c) {
  Lock lk(mu_);
  if (c.uowBegun || !c.uow.empty()) return XBRC_UOW_IN_PROGRESS;
  c.uowBegun = true;
  return XBRC_NONE;
}

Reason QueueManagerCore::Commit(Conn& c) {
  Lock lk(mu_);
  EndUowLocked(c, true);
  ++act_.commits;
  return XBRC_NONE;
}

Reason QueueManagerCore::Backout(Conn& c) {
  Lock lk(mu_);
  EndUowLocked(c, false);
  ++act_.backouts;
  return XBRC_NONE;
}

// A committed get and a backed-out put remove the message; the other two cases clear the mark and
// wake a waiter. The raw pointers in the entries stay valid because scans and expiry pass over
// marked messages.
void QueueManagerCore::EndUowLocked(Conn& c, bool commit) {
  for (auto& e : c.uow) {
    LocalQueue& q = *e.queue;
    --q.uncommitted;
    if (e.isPut) {
      if (commit) {
        e.msg->putUow = 0;
        q.cv.notify_one();
      } else {
        RemoveMessageLocked(q, e.msg);
      }
    } else {
      if (commit) {
        RemoveMessageLocked(q, e.msg);
      } else {
        // The message did not leave the list, so it reappears at its old position, with the raised
        // count telling the next reader.
        e.msg->getUow = 0;
        ++e.msg->md.backoutCount;
        q.cv.notify_one();
      }
    }
  }
  c.uow.clear();
  c.uowBegun = false;
}

// Expires messages on queues that nobody reads, by the same test as FindMessageLocked. Messages in
// a unit of work are spared, as its entries still point to them.
void QueueManagerCore::Housekeeping() {
  Lock lk(mu_);
  int64_t now = ToMs(Now());
  for (auto& [name, q] : queues_) {
    if (q->expiring == 0) continue;
    std::vector<StoredMsg*> expired;
    for (auto& m : q->msgs) {
      if (m->putUow == 0 && m->getUow == 0 && m->expiresAtMs >= 0 && m->expiresAtMs <= now) {
        expired.push_back(m.get());
      }
    }
    for (StoredMsg* m : expired) {
      RemoveMessageLocked(*q, m);
      ++q->act.expired;
      ++act_.expired;
    }
  }
}

}  // namespace xbqm
