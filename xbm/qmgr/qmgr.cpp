#include "qmgr.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>
#include <unordered_set>

#include "attrs.h"
#include "util.h"

namespace xbqm {

namespace {

constexpr auto kWaitSlice = std::chrono::milliseconds(200);

bool IsZero(const Id24& id) {
  return std::all_of(id.begin(), id.end(), [](uint8_t b) { return b == 0; });
}

std::string Cut(std::string s, size_t n) {
  if (s.size() > n) s.resize(n);
  return s;
}

int64_t ToMs(TimePoint t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

bool IsPersistent(const StoredMsg& m) { return m.md.persistence == XBPER_PERSISTENT; }

std::string ProcessUser() {
  passwd pw{};
  passwd* res = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr) return pw.pw_name;
  return "xbqmsim";
}

bool ValidObjectChar(char ch) {
  return (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
         ch == '.' || ch == '/' || ch == '_' || ch == '%';
}

bool HasWildcard(std::string_view topic) {
  size_t start = 0;
  while (start <= topic.size()) {
    size_t end = topic.find('/', start);
    if (end == std::string_view::npos) end = topic.size();
    std::string_view level = topic.substr(start, end - start);
    if (level == "#" || level == "+") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int32_t CompCodeFor(Reason r) {
  switch (r) {
    case XBRC_NONE:
      return XBCC_OK;
    case XBRC_ALREADY_CONNECTED:
    case XBRC_TRUNCATED_MSG_ACCEPTED:
    case XBRC_CHAR_ATTRS_TOO_SHORT:
    case XBRC_INT_ATTR_COUNT_TOO_SMALL:
    case XBRC_SELECTOR_NOT_FOR_TYPE:
      return XBCC_WARNING;
    default:
      return XBCC_FAILED;
  }
}

QueueManagerCore::QueueManagerCore(ScenarioQMgr scenario, YAML::Node document)
    : scenario_(std::move(scenario)), document_(std::move(document)) {
  qm_ = scenario_.info;
  maxMsgLength_ = scenario_.maxMsgLength;
  maxConnections_ = scenario_.maxConnections;
  qm_.started = Clock::now();
  qm_.startDate = FormatLocalDate(qm_.started);
  qm_.startTime = FormatLocalTime(qm_.started);
  char idbuf[32];
  std::snprintf(idbuf, sizeof idbuf, "_%016llX",
                static_cast<unsigned long long>(ToMs(qm_.started)));
  qm_.identifier = Cut(qm_.name + idbuf, 48);
  if (qm_.commandQueue.empty()) {
    qm_.commandQueue =
        qm_.platform == XBPL_VANTOR ? "SYSTEM.COMMAND.INPUT" : "SYSTEM.ADMIN.COMMAND.QUEUE";
  }
  if (qm_.deadLetterQueue.empty()) qm_.deadLetterQueue = "SYSTEM.DEAD.LETTER.QUEUE";
  actStart_ = qm_.started;
  uniqueCounter_ = static_cast<uint64_t>(ToMs(qm_.started)) << 16;

  auto local = [](std::string name, int32_t depth, std::string desc) {
    QueueDef d;
    d.name = std::move(name);
    d.maxDepth = depth;
    d.description = std::move(desc);
    return d;
  };
  auto model = [](std::string name, int32_t defType, std::string desc) {
    QueueDef d;
    d.name = std::move(name);
    d.type = XBQT_MODEL;
    d.definitionType = defType;
    d.maxDepth = 100000;
    d.description = std::move(desc);
    return d;
  };
  std::vector<QueueDef> system = {
      model("SYSTEM.DEFAULT.MODEL.QUEUE", XBQDT_TEMPORARY_DYNAMIC, "Default model queue"),
      model("SYSTEM.DURABLE.MODEL.QUEUE", XBQDT_PERMANENT_DYNAMIC,
            "Model for managed durable subscriptions"),
      model("SYSTEM.NDURABLE.MODEL.QUEUE", XBQDT_TEMPORARY_DYNAMIC,
            "Model for managed non-durable subscriptions"),
      local(qm_.commandQueue, 3000, "Command server input queue"),
      local(qm_.deadLetterQueue, 100000, "Dead-letter queue"),
      local("SYSTEM.DEFAULT.LOCAL.QUEUE", 5000, "Default local queue"),
  };
  for (const auto& d : system) (void)DefineQueue(d, true);
  for (const auto& d : scenario_.queues) (void)DefineQueue(d, true);
  for (const auto& s : scenario_.subscriptions) (void)DefineSubscription(s.name, s.topic, s.destination);
}

QueueManagerCore::~QueueManagerCore() = default;

// ---------------------------------------------------------------------------
// Helpers under the lock

std::shared_ptr<LocalQueue> QueueManagerCore::FindQueue(std::string_view name) {
  auto it = queues_.find(name);
  return it == queues_.end() ? nullptr : it->second;
}

std::string QueueManagerCore::UniqueSuffix() {
  char buf[24];
  std::snprintf(buf, sizeof buf, "%016llX", static_cast<unsigned long long>(++uniqueCounter_));
  return buf;
}

Reason QueueManagerCore::CheckQueueName(const std::string& name) const {
  if (name.empty() || name.size() > 48) return XBRC_UNKNOWN_OBJECT_NAME;
  for (char ch : name) {
    if (!ValidObjectChar(ch)) return XBRC_UNKNOWN_OBJECT_NAME;
  }
  return XBRC_NONE;
}

Reason QueueManagerCore::CreateDynamic(const LocalQueue& model, const std::string& pattern,
                                       std::shared_ptr<LocalQueue>* out) {
  std::string name = pattern;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  if (name.empty() || name[0] == '*') return XBRC_DYNAMIC_Q_NAME_ERROR;
  size_t star = name.find('*');
  if (star != std::string::npos) {
    if (star != name.size() - 1) return XBRC_DYNAMIC_Q_NAME_ERROR;
    name = Cut(name.substr(0, star) + UniqueSuffix(), 48);
  }
  if (name.size() > 48) return XBRC_DYNAMIC_Q_NAME_ERROR;
  for (char ch : name) {
    if (!ValidObjectChar(ch)) return XBRC_DYNAMIC_Q_NAME_ERROR;
  }
  if (queues_.count(name) != 0) return XBRC_OBJECT_ALREADY_EXISTS;
  auto q = std::make_shared<LocalQueue>();
  q->def = model.def;
  q->def.name = name;
  q->def.type = XBQT_LOCAL;
  q->def.definitionType = model.def.definitionType == XBQDT_PERMANENT_DYNAMIC
                              ? XBQDT_PERMANENT_DYNAMIC
                              : XBQDT_TEMPORARY_DYNAMIC;
  q->created = Clock::now();
  q->statsReset = q->created;
  queues_.emplace(name, q);
  *out = q;
  return XBRC_NONE;
}

void QueueManagerCore::NoteDepth(LocalQueue& q) {
  auto depth = static_cast<int32_t>(q.msgs.size());
  q.highDepth = std::max(q.highDepth, depth);
  q.act.maxDepth = std::max(q.act.maxDepth, depth);
  q.act.minDepth = std::min(q.act.minDepth, depth);
}

void QueueManagerCore::EnqueueLocked(LocalQueue& q, std::unique_ptr<StoredMsg> m) {
  // Priority descending, arrival order within a priority: search from the
  // back, where a message of equal priority usually is.
  auto it = q.msgs.end();
  while (it != q.msgs.begin()) {
    auto prev = std::prev(it);
    if ((*prev)->md.priority >= m->md.priority) break;
    it = prev;
  }
  if (m->expiresAtMs >= 0) ++q.expiring;
  q.msgs.insert(it, std::move(m));
  NoteDepth(q);
}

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

StoredMsg* QueueManagerCore::FindMessageLocked(LocalQueue& q, const GetReq& req, int64_t nowMs) {
  std::vector<StoredMsg*> expired;
  StoredMsg* found = nullptr;
  for (auto& up : q.msgs) {
    StoredMsg* m = up.get();
    if (m->putUow != 0 || m->getUow != 0) continue;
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

void QueueManagerCore::FillContext(MessageDesc* md, int32_t pmoOptions, Conn* c) {
  TimePoint now = Clock::now();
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

Reason QueueManagerCore::PutLocked(LocalQueue& q, PutReq* req, Conn* c, bool syncpoint,
                                   bool put1) {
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
  if (md.priority > 9) md.priority = 9;
  auto len = static_cast<int64_t>(req->data.size());
  if (len > maxMsgLength_) return XBRC_MSG_TOO_BIG_FOR_Q_MGR;
  if (len > q.def.maxMsgLength) return XBRC_MSG_TOO_BIG_FOR_Q;
  if (static_cast<int64_t>(q.msgs.size()) >= q.def.maxDepth) return XBRC_Q_FULL;

  if ((req->pmoOptions & XBPMO_NEW_MSG_ID) != 0 || IsZero(md.msgId)) md.msgId = NewId();
  if ((req->pmoOptions & XBPMO_NEW_CORREL_ID) != 0) md.correlId = NewId();
  FillContext(&md, req->pmoOptions, c);

  auto m = std::make_unique<StoredMsg>();
  m->md = md;
  m->data = req->data;
  m->props = req->props;
  m->putTime = Clock::now();
  m->seq = nextSeq_++;
  if (md.expiry != XBEI_UNLIMITED) m->expiresAtMs = ToMs(m->putTime) + int64_t{md.expiry} * 100;
  StoredMsg* raw = m.get();
  int p = IsPersistent(*m) ? 1 : 0;
  if (syncpoint && c != nullptr) {
    m->putUow = c->id;
    ++q.uncommitted;
  }
  EnqueueLocked(q, std::move(m));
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

void QueueManagerCore::DeliverLocked(Subscription& s, const std::string& topic,
                                     const Message& msg, bool retained) {
  auto& q = s.dest;
  if (!q || q->deleted) return;
  if (static_cast<int64_t>(q->msgs.size()) >= q->def.maxDepth) return;
  auto m = std::make_unique<StoredMsg>();
  m->md = msg.md;
  m->md.msgId = NewId();
  m->md.correlId = s.deliveryCorrelId;
  m->md.msgType = XBMT_DATAGRAM;
  if (s.pubPriority >= 0) m->md.priority = s.pubPriority;
  m->md.priority = std::clamp(m->md.priority, 0, 9);
  m->data = msg.data;
  m->props = msg.properties;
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
  m->putTime = Clock::now();
  m->seq = nextSeq_++;
  if (m->md.expiry > 0) m->expiresAtMs = ToMs(m->putTime) + int64_t{m->md.expiry} * 100;
  auto len = static_cast<int64_t>(m->data.size());
  int p = IsPersistent(*m) ? 1 : 0;
  EnqueueLocked(*q, std::move(m));
  q->cv.notify_one();
  q->lastPut = Clock::now();
  ++q->enqCount;
  ++q->act.puts[p];
  q->act.putBytes[p] += len;
  ++s.info.messagesDelivered;
  s.info.lastMessage = q->lastPut;
  ++act_.deliveries;
}

Reason QueueManagerCore::PublishLocked(const std::string& topic, const Message& msg, bool retain,
                                       int32_t* delivered, bool persistent) {
  if (topic.empty() || HasWildcard(topic)) return XBRC_TOPIC_STRING_ERROR;
  int32_t n = 0;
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
  if (retain) retained_[topic] = msg;
  int p = persistent ? 1 : 0;
  ++act_.publishes[p];
  act_.publishBytes[p] += static_cast<int64_t>(msg.data.size());
  if (n == 0) ++act_.publishesNoSubscriber;
  if (delivered != nullptr) *delivered = n;
  return XBRC_NONE;
}

void QueueManagerCore::DeleteQueueLocked(const std::shared_ptr<LocalQueue>& q) {
  if (q->deleted) return;
  q->deleted = true;
  auto it = queues_.find(q->def.name);
  if (it != queues_.end() && it->second == q) queues_.erase(it);
  q->cv.notify_all();
}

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
  if (it->second.empty()) exactSubs_.erase(it);
}

void QueueManagerCore::RemoveSubscriptionLocked(const std::shared_ptr<Subscription>& s) {
  auto it = subs_.find(s->info.name);
  if (it == subs_.end() || it->second != s) return;
  UnindexSubscription(s.get());
  subs_.erase(it);
  ++act_.subscriptionDeletes[s->info.durable ? 1 : 0];
  if (s->info.managed && s->dest) {
    s->dest->subscriptionGone = true;
    if (s->dest->handles == 0) DeleteQueueLocked(s->dest);
  }
}

void QueueManagerCore::ReleaseHandleLocked(Conn& c, int32_t hobj, Handle& h, int32_t options) {
  switch (h.kind) {
    case Handle::Kind::kQueue: {
      auto& q = h.queue;
      --q->handles;
      bool input = (h.options & (XBOO_INPUT_AS_Q_DEF | XBOO_INPUT_SHARED | XBOO_INPUT_EXCLUSIVE)) != 0;
      if (input) {
        --q->openInput;
        if ((h.options & XBOO_INPUT_EXCLUSIVE) != 0) q->exclusiveInput = false;
      }
      if ((h.options & XBOO_OUTPUT) != 0) --q->openOutput;
      if ((h.options & XBOO_BROWSE) != 0) --q->openBrowse;
      ++q->act.closes;
      int64_t key = (c.id << 20) ^ hobj;
      if (q->def.definitionType == XBQDT_TEMPORARY_DYNAMIC && q->ownerHandle == key && !q->managed) {
        DeleteQueueLocked(q);
      } else if (q->managed && q->subscriptionGone && q->handles == 0) {
        DeleteQueueLocked(q);
      } else if (q->def.definitionType == XBQDT_PERMANENT_DYNAMIC &&
                 (options & (XBCO_DELETE | XBCO_DELETE_PURGE)) != 0) {
        DeleteQueueLocked(q);
      }
      break;
    }
    case Handle::Kind::kSub: {
      auto& s = h.sub;
      s->info.inUse = false;
      if (!s->info.durable || (options & XBCO_REMOVE_SUB) != 0) RemoveSubscriptionLocked(s);
      break;
    }
    case Handle::Kind::kQMgr:
    case Handle::Kind::kTopic:
      break;
  }
}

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
        e.msg->getUow = 0;
        ++e.msg->md.backoutCount;
        q.cv.notify_one();
      }
    }
  }
  c.uow.clear();
  c.uowBegun = false;
}

QueueInfo QueueManagerCore::InfoLocked(const LocalQueue& q) const {
  QueueInfo i;
  i.def = q.def;
  i.created = q.created;
  i.currentDepth = static_cast<int32_t>(q.msgs.size());
  i.uncommitted = q.uncommitted;
  i.openInputCount = q.openInput;
  i.openOutputCount = q.openOutput;
  for (const auto& m : q.msgs) {
    if (i.oldestPutTime == TimePoint{} || m->putTime < i.oldestPutTime) i.oldestPutTime = m->putTime;
  }
  i.lastPut = q.lastPut;
  i.lastGet = q.lastGet;
  i.highDepth = q.highDepth;
  i.enqueueCount = q.enqCount;
  i.dequeueCount = q.deqCount;
  i.statisticsReset = q.statsReset;
  return i;
}

// ---------------------------------------------------------------------------
// Verbs of the sessions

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
  if (auto it = injections_.find("XBCONNX"); it != injections_.end() && it->second.count > 0) {
    Reason r = it->second.reason;
    if (--it->second.count == 0) injections_.erase(it);
    if (CompCodeFor(r) != XBCC_WARNING) return fail(r);
    warning = r;
  }
  if (qm_.standby) return fail(XBRC_STANDBY_Q_MGR);
  std::string name = TrimRight(req.qmgrName);
  if (!name.empty() && name[0] != '*' && name != qm_.name) return fail(XBRC_Q_MGR_NAME_ERROR);
  if (static_cast<int32_t>(conns_.size()) >= maxConnections_) {
    return fail(XBRC_MAX_CONNS_LIMIT_REACHED);
  }
  std::string user = req.processUser;
  if (req.hasCsp && !req.cspUser.empty()) {
    user = req.cspUser;
    if (!scenario_.users.empty() || scenario_.requireAuthentication) {
      const UserEntry* entry = nullptr;
      for (const auto& u : scenario_.users) {
        if (u.name == user) entry = &u;
      }
      // Compare even for an unknown user, so that timing tells nothing.
      bool good = SecretEquals(entry != nullptr ? entry->password : std::string(),
                               req.cspPassword);
      if (entry == nullptr || !good) return fail(XBRC_NOT_AUTHORIZED);
    }
  } else {
    if (scenario_.requireAuthentication) return fail(XBRC_NOT_AUTHORIZED);
    for (const auto& u : scenario_.users) {
      if (u.name == user) return fail(XBRC_NOT_AUTHORIZED);  // listed user, no password
    }
  }
  auto c = std::make_shared<Conn>();
  c->id = nextConnId_++;
  c->info.connectionId = NewId();
  c->info.applName = req.applName;
  c->info.userId = user;
  c->info.connectionName = req.client ? req.connectionName : std::string();
  c->info.channelName = req.client ? req.channelName : std::string();
  c->info.pid = req.pid;
  c->info.connected = Clock::now();
  c->drop = req.drop;
  conns_.emplace(c->id, c);
  ++act_.connects;
  act_.connectionsHigh = std::max(act_.connectionsHigh, static_cast<int32_t>(conns_.size()));
  *reason = warning;
  return c;
}

void QueueManagerCore::Disconnect(Conn& c, bool normal) {
  Lock lk(mu_);
  if (conns_.count(c.id) == 0) return;
  EndUowLocked(c, normal);
  for (auto& [hobj, h] : c.handles) ReleaseHandleLocked(c, hobj, h, XBCO_NONE);
  c.handles.clear();
  // Non-durable subscriptions end with their connection even when no handle
  // refers to them any more.
  std::vector<std::shared_ptr<Subscription>> owned;
  for (auto& [name, s] : subs_) {
    if (!s->info.durable && s->ownerConn == c.id) owned.push_back(s);
  }
  for (auto& s : owned) RemoveSubscriptionLocked(s);
  conns_.erase(c.id);
  ++act_.disconnects;
}

Reason QueueManagerCore::TakeInjected(const std::string& verb) {
  Lock lk(mu_);
  auto it = injections_.find(verb);
  if (it == injections_.end()) return XBRC_NONE;
  Reason r = it->second.reason;
  if (--it->second.count <= 0) injections_.erase(it);
  return r;
}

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
  if (static_cast<int32_t>(c.handles.size()) >= qm_.maxHandles) return done(XBRC_HANDLE_NOT_AVAILABLE);
  const int32_t inputOpts = XBOO_INPUT_AS_Q_DEF | XBOO_INPUT_SHARED | XBOO_INPUT_EXCLUSIVE;
  const int32_t access = inputOpts | XBOO_BROWSE | XBOO_OUTPUT | XBOO_INQUIRE | XBOO_SET;
  if ((options & access) == 0) return done(XBRC_OPTIONS_ERROR);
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
      if (q->def.type == XBQT_MODEL) {
        std::shared_ptr<LocalQueue> dyn;
        r = CreateDynamic(*q, od->dynamicQName, &dyn);
        if (r != XBRC_NONE) return done(r);
        q = dyn;
        od->objectName = q->def.name;
      }
      bool input = (options & inputOpts) != 0;
      bool exclusive = (options & XBOO_INPUT_EXCLUSIVE) != 0;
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
  if (h.kind == Handle::Kind::kQueue && h.queue->def.definitionType == XBQDT_TEMPORARY_DYNAMIC &&
      h.queue->ownerHandle == 0 && !h.queue->managed) {
    h.queue->ownerHandle = (c.id << 20) ^ id;
  }
  c.handles.emplace(id, std::move(h));
  *hobj = id;
  return done(XBRC_NONE);
}

Reason QueueManagerCore::Close(Conn& c, int32_t hobj, int32_t options) {
  Lock lk(mu_);
  auto it = c.handles.find(hobj);
  if (it == c.handles.end()) {
    ++act_.closesFailed;
    return XBRC_HOBJ_ERROR;
  }
  const int32_t valid = XBCO_DELETE | XBCO_DELETE_PURGE | XBCO_KEEP_SUB | XBCO_REMOVE_SUB | XBCO_QUIESCE;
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
  ReleaseHandleLocked(c, hobj, h, options);
  c.handles.erase(it);
  ++act_.closes;
  return XBRC_NONE;
}

namespace {

bool SyncpointWanted(int32_t options, int32_t platform, int32_t yes, int32_t no, Reason* r) {
  if ((options & yes) != 0 && (options & no) != 0) {
    *r = XBRC_OPTIONS_ERROR;
    return false;
  }
  *r = XBRC_NONE;
  if ((options & yes) != 0) return true;
  if ((options & no) != 0) return false;
  return platform == XBPL_VANTOR;
}

}  // namespace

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
  bool sync = SyncpointWanted(req->pmoOptions, qm_.platform, XBPMO_SYNCPOINT, XBPMO_NO_SYNCPOINT, &r);
  if (r != XBRC_NONE) {
    ++act_.putsFailed;
    return r;
  }
  if (h.kind == Handle::Kind::kTopic) {
    FillContext(&req->md, req->pmoOptions, &c);
    if (IsZero(req->md.msgId) || (req->pmoOptions & XBPMO_NEW_MSG_ID) != 0) req->md.msgId = NewId();
    Message msg{req->md, req->data, req->props};
    return PublishLocked(h.topic, msg, (req->pmoOptions & XBPMO_RETAIN) != 0, nullptr,
                         req->md.persistence == XBPER_PERSISTENT);
  }
  r = PutLocked(*h.queue, req, &c, sync, false);
  if (r != XBRC_NONE) {
    ++act_.putsFailed;
    ++h.queue->act.putsFailed;
    return r;
  }
  *resolvedQ = h.queue->def.name;
  return XBRC_NONE;
}

Reason QueueManagerCore::Put1(Conn& c, ObjDesc* od, PutReq* req) {
  Lock lk(mu_);
  Reason r = XBRC_NONE;
  bool sync = SyncpointWanted(req->pmoOptions, qm_.platform, XBPMO_SYNCPOINT, XBPMO_NO_SYNCPOINT, &r);
  if (r != XBRC_NONE) return r;
  std::string objName = TrimRight(od->objectName);
  std::string objQMgr = TrimRight(od->objectQMgrName);
  od->resolvedQMgrName = qm_.name;
  if (od->objectType == XBOT_TOPIC) {
    if (!objName.empty() && objName != "SYSTEM.BASE.TOPIC") return XBRC_UNKNOWN_OBJECT_NAME;
    std::string topic = od->objectString;
    if (topic.empty() || HasWildcard(topic)) return XBRC_TOPIC_STRING_ERROR;
    FillContext(&req->md, req->pmoOptions, &c);
    if (IsZero(req->md.msgId) || (req->pmoOptions & XBPMO_NEW_MSG_ID) != 0) req->md.msgId = NewId();
    Message msg{req->md, req->data, req->props};
    od->resObjectString = topic;
    od->resolvedType = XBOT_TOPIC;
    return PublishLocked(topic, msg, (req->pmoOptions & XBPMO_RETAIN) != 0, nullptr,
                         req->md.persistence == XBPER_PERSISTENT);
  }
  if (od->objectType != XBOT_Q) return XBRC_OBJECT_TYPE_ERROR;
  if (!objQMgr.empty() && objQMgr != qm_.name) return XBRC_UNKNOWN_REMOTE_Q_MGR;
  auto q = FindQueue(objName);
  if (!q || q->def.type == XBQT_MODEL) {
    ++act_.put1sFailed;
    return q ? XBRC_OBJECT_TYPE_ERROR : XBRC_UNKNOWN_OBJECT_NAME;
  }
  r = PutLocked(*q, req, &c, sync, true);
  if (r != XBRC_NONE) {
    ++act_.put1sFailed;
    ++q->act.putsFailed;
    return r;
  }
  od->resolvedQName = q->def.name;
  od->resolvedType = XBOT_Q;
  return XBRC_NONE;
}

Reason QueueManagerCore::Get(Conn& c, int32_t hobj, const GetReq& req, GetResult* out,
                             const std::function<bool()>& alive) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.getsFailed;
    return r;
  };
  auto it = c.handles.find(hobj);
  if (it == c.handles.end() || it->second.kind != Handle::Kind::kQueue) return fail(XBRC_HOBJ_ERROR);
  const int32_t browseOpts = XBGMO_BROWSE_FIRST | XBGMO_BROWSE_NEXT | XBGMO_BROWSE_MSG_UNDER_CURSOR;
  bool browse = (req.gmoOptions & browseOpts) != 0;
  bool underCursor = (req.gmoOptions & XBGMO_MSG_UNDER_CURSOR) != 0;
  int nb = ((req.gmoOptions & XBGMO_BROWSE_FIRST) != 0) + ((req.gmoOptions & XBGMO_BROWSE_NEXT) != 0) +
           ((req.gmoOptions & XBGMO_BROWSE_MSG_UNDER_CURSOR) != 0) + (underCursor ? 1 : 0);
  if (nb > 1) return fail(XBRC_OPTIONS_ERROR);
  {
    Handle& h = it->second;
    if (browse && (h.options & XBOO_BROWSE) == 0) return fail(XBRC_NOT_OPEN_FOR_BROWSE);
    if (!browse && (h.options & (XBOO_INPUT_AS_Q_DEF | XBOO_INPUT_SHARED | XBOO_INPUT_EXCLUSIVE)) == 0) {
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
  std::shared_ptr<LocalQueue> q = it->second.queue;

  for (;;) {
    if (q->deleted) return fail(XBRC_Q_DELETED);
    if (!browse && q->def.getInhibited) return fail(XBRC_GET_INHIBITED);
    // The handle may have been closed while we waited (connection dropped).
    auto hit = c.handles.find(hobj);
    if (hit == c.handles.end()) return fail(XBRC_CONNECTION_BROKEN);
    Handle& h = hit->second;
    int64_t now = ToMs(Clock::now());
    StoredMsg* m = nullptr;
    if (underCursor || (req.gmoOptions & XBGMO_BROWSE_MSG_UNDER_CURSOR) != 0) {
      if (!h.browseStarted) return fail(XBRC_NO_MSG_UNDER_CURSOR);
      for (auto& up : q->msgs) {
        if (up->seq == h.cursorSeq && up->putUow == 0 && up->getUow == 0) m = up.get();
      }
      if (m == nullptr) return fail(XBRC_NO_MSG_UNDER_CURSOR);
    } else if (browse) {
      bool first = (req.gmoOptions & XBGMO_BROWSE_FIRST) != 0 || !h.browseStarted;
      std::vector<StoredMsg*> expired;
      for (auto& up : q->msgs) {
        StoredMsg* cand = up.get();
        if (cand->putUow != 0 || cand->getUow != 0) continue;
        if (!first && !(cand->md.priority < h.cursorPriority ||
                        (cand->md.priority == h.cursorPriority && cand->seq > h.cursorSeq))) {
          continue;
        }
        if (cand->expiresAtMs >= 0 && cand->expiresAtMs <= now) {
          expired.push_back(cand);
          continue;
        }
        if (Matches(*cand, req)) {
          m = cand;
          break;
        }
      }
      for (StoredMsg* e : expired) {
        RemoveMessageLocked(*q, e);
        ++q->act.expired;
        ++act_.expired;
      }
    } else {
      m = FindMessageLocked(*q, req, now);
    }
    if (m != nullptr) {
      out->md = m->md;
      out->dataLength = static_cast<int32_t>(m->data.size());
      size_t n = std::min(m->data.size(), static_cast<size_t>(req.bufferLength));
      out->data.assign(m->data.begin(), m->data.begin() + static_cast<std::ptrdiff_t>(n));
      if (req.wantProps) out->props = m->props;
      out->resolvedQName = q->def.name;
      bool truncated = m->data.size() > static_cast<size_t>(req.bufferLength);
      bool accept = (req.gmoOptions & XBGMO_ACCEPT_TRUNCATED_MSG) != 0;
      int p = IsPersistent(*m) ? 1 : 0;
      auto len = static_cast<int64_t>(n);
      if (browse) {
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
      if (truncated && !accept) return fail(XBRC_TRUNCATED_MSG_FAILED);
      if ((req.gmoOptions & XBGMO_SYNCPOINT_IF_PERSISTENT) != 0 && IsPersistent(*m)) sync = true;
      if (sync) {
        m->getUow = c.id;
        ++q->uncommitted;
        c.uow.push_back(UowEntry{q, m, false});
      } else {
        RemoveMessageLocked(*q, m);
      }
      q->lastGet = Clock::now();
      ++q->deqCount;
      ++q->act.gets[p];
      q->act.getBytes[p] += len;
      ++act_.gets[p];
      act_.getBytes[p] += len;
      return truncated ? XBRC_TRUNCATED_MSG_ACCEPTED : XBRC_NONE;
    }
    if (!wait) return fail(XBRC_NO_MSG_AVAILABLE);
    if (stopping_) return fail(XBRC_Q_MGR_STOPPING);
    if (c.dropped) return fail(XBRC_CONNECTION_BROKEN);
    auto slice = kWaitSlice;
    if (req.waitInterval != XBWI_UNLIMITED) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                        std::chrono::steady_clock::now());
      if (left.count() <= 0) return fail(XBRC_NO_MSG_AVAILABLE);
      slice = std::min(slice, left);
    }
    q->cv.wait_for(lk, slice);
    if (alive && !alive()) return fail(XBRC_CONNECTION_BROKEN);
  }
}

Reason QueueManagerCore::Inq(Conn& c, int32_t hobj, const std::vector<int32_t>& selectors,
                             int32_t intCount, int32_t charLength, std::vector<int32_t>* ints,
                             std::string* chars) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.inquiresFailed;
    return r;
  };
  auto it = c.handles.find(hobj);
  if (it == c.handles.end()) return fail(XBRC_HOBJ_ERROR);
  Handle& h = it->second;
  if ((h.options & XBOO_INQUIRE) == 0 && h.kind != Handle::Kind::kSub) return fail(XBRC_NOT_OPEN_FOR_INQUIRE);
  if (selectors.size() > 256) return fail(XBRC_SELECTOR_COUNT_ERROR);
  if (intCount < 0) return fail(XBRC_INT_ATTR_COUNT_ERROR);
  if (charLength < 0) return fail(XBRC_CHAR_ATTR_LENGTH_ERROR);
  Reason warn = XBRC_NONE;
  ints->clear();
  chars->clear();
  // Validate every selector first: an unknown one fails the call.
  for (int32_t s : selectors) {
    if (IsIntSelector(s)) {
      if (!KnownIntSelector(s)) return fail(XBRC_SELECTOR_ERROR);
    } else if (IsCharSelector(s)) {
      if (CharAttrLength(s) == 0) return fail(XBRC_SELECTOR_ERROR);
    } else {
      return fail(XBRC_SELECTOR_ERROR);
    }
  }
  QueueInfo qi;
  if (h.kind == Handle::Kind::kQueue) qi = InfoLocked(*h.queue);
  for (int32_t s : selectors) {
    if (!IsIntSelector(s)) continue;
    std::optional<int32_t> v;
    if (h.kind == Handle::Kind::kQMgr) {
      switch (s) {
        case XBIA_COMMAND_LEVEL: v = qm_.commandLevel; break;
        case XBIA_PLATFORM: v = qm_.platform; break;
        case XBIA_MAX_HANDLES: v = qm_.maxHandles; break;
        case XBIA_PERFORMANCE_EVENT: v = qm_.performanceEvent; break;
        case XBIA_MAX_CHANNELS: v = qm_.maxChannels; break;
        case XBIA_ACTIVE_CHANNELS: v = qm_.activeChannels; break;
        case XBIA_TCP_CHANNELS: v = qm_.tcpChannels; break;
        case XBIA_MAX_MSG_LENGTH: v = maxMsgLength_; break;
        case XBIA_CODED_CHAR_SET_ID: v = 1208; break;
        default: break;
      }
    } else if (h.kind == Handle::Kind::kQueue) {
      bool model = qi.def.type == XBQT_MODEL;
      switch (s) {
        case XBIA_Q_TYPE: v = qi.def.type; break;
        case XBIA_DEFINITION_TYPE: v = qi.def.definitionType; break;
        case XBIA_USAGE: v = qi.def.usage; break;
        case XBIA_MAX_Q_DEPTH: v = qi.def.maxDepth; break;
        case XBIA_MAX_MSG_LENGTH: v = qi.def.maxMsgLength; break;
        case XBIA_DEF_PERSISTENCE: v = qi.def.defPersistence; break;
        case XBIA_INHIBIT_GET: v = qi.def.getInhibited ? 1 : 0; break;
        case XBIA_INHIBIT_PUT: v = qi.def.putInhibited ? 1 : 0; break;
        case XBIA_QSG_DISP: v = XBQSGD_Q_MGR; break;
        case XBIA_CURRENT_Q_DEPTH: if (!model) v = qi.currentDepth; break;
        case XBIA_OPEN_INPUT_COUNT: if (!model) v = qi.openInputCount; break;
        case XBIA_OPEN_OUTPUT_COUNT: if (!model) v = qi.openOutputCount; break;
        default: break;
      }
    }
    if (!v) {
      v = -1;
      warn = XBRC_SELECTOR_NOT_FOR_TYPE;
    }
    ints->push_back(*v);
  }
  for (int32_t s : selectors) {
    if (!IsCharSelector(s)) continue;
    std::optional<std::string> v;
    if (h.kind == Handle::Kind::kQMgr) {
      switch (s) {
        case XBCA_Q_MGR_NAME: v = qm_.name; break;
        case XBCA_Q_MGR_DESC: v = qm_.description; break;
        case XBCA_COMMAND_INPUT_Q_NAME: v = qm_.commandQueue; break;
        case XBCA_DEAD_LETTER_Q_NAME: v = qm_.deadLetterQueue; break;
        case XBCA_Q_MGR_IDENTIFIER: v = qm_.identifier; break;
        case XBCA_VERSION: v = "09040000"; break;
        default: break;
      }
    } else if (h.kind == Handle::Kind::kQueue) {
      switch (s) {
        case XBCA_Q_NAME: v = qi.def.name; break;
        case XBCA_Q_DESC: v = qi.def.description; break;
        case XBCA_CLUSTER_NAME: v = qi.def.clusterName; break;
        case XBCA_CREATION_DATE: v = FormatLocalDate(qi.created); break;
        case XBCA_CREATION_TIME: v = FormatLocalTime(qi.created); break;
        default: break;
      }
    }
    if (!v) {
      v = std::string();
      warn = XBRC_SELECTOR_NOT_FOR_TYPE;
    }
    std::string field = *v;
    field.resize(static_cast<size_t>(CharAttrLength(s)), ' ');
    chars->append(field);
  }
  ++act_.inquires;
  if (h.kind == Handle::Kind::kQueue) ++h.queue->act.inquires;
  if (static_cast<int32_t>(ints->size()) > intCount) {
    ints->resize(static_cast<size_t>(intCount));
    warn = XBRC_INT_ATTR_COUNT_TOO_SMALL;
  }
  if (static_cast<int32_t>(chars->size()) > charLength) {
    chars->resize(static_cast<size_t>(charLength));
    warn = XBRC_CHAR_ATTRS_TOO_SHORT;
  }
  return warn;
}

Reason QueueManagerCore::Set(Conn& c, int32_t hobj, const std::vector<int32_t>& selectors,
                             const std::vector<int32_t>& ints, const std::string& chars) {
  Lock lk(mu_);
  auto fail = [&](Reason r) {
    ++act_.setsFailed;
    return r;
  };
  auto it = c.handles.find(hobj);
  if (it == c.handles.end()) return fail(XBRC_HOBJ_ERROR);
  Handle& h = it->second;
  if ((h.options & XBOO_SET) == 0) return fail(XBRC_NOT_OPEN_FOR_SET);
  if (selectors.empty() || selectors.size() > 256) return fail(XBRC_SELECTOR_COUNT_ERROR);
  size_t ni = 0;
  for (int32_t s : selectors) {
    if (h.kind != Handle::Kind::kQueue) return fail(XBRC_SELECTOR_ERROR);
    if (s != XBIA_INHIBIT_GET && s != XBIA_INHIBIT_PUT) return fail(XBRC_SELECTOR_ERROR);
    if (ni >= ints.size()) return fail(XBRC_INT_ATTR_COUNT_ERROR);
    int32_t v = ints[ni++];
    if (v != 0 && v != 1) return fail(XBRC_INHIBIT_VALUE_ERROR);
  }
  (void)chars;
  ni = 0;
  for (int32_t s : selectors) {
    int32_t v = ints[ni++];
    if (s == XBIA_INHIBIT_GET) h.queue->def.getInhibited = v == 1;
    if (s == XBIA_INHIBIT_PUT) h.queue->def.putInhibited = v == 1;
  }
  ++act_.sets;
  ++h.queue->act.sets;
  return XBRC_NONE;
}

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
  Handle hs;
  hs.kind = Handle::Kind::kSub;
  hs.options = XBOO_INQUIRE;
  if (s) {
    if (!resume) return fail(XBRC_SUB_ALREADY_EXISTS);
    if (s->info.inUse || (!s->info.durable && s->ownerConn != c.id)) {
      return fail(XBRC_SUBSCRIPTION_IN_USE);
    }
    if (s->info.managed) {
      if (!s->dest || s->dest->deleted) return fail(XBRC_Q_DELETED);
      Handle hq;
      hq.kind = Handle::Kind::kQueue;
      hq.options = XBOO_INPUT_SHARED | XBOO_BROWSE | XBOO_INQUIRE;
      hq.queue = s->dest;
      ++s->dest->handles;
      ++s->dest->openInput;
      ++s->dest->openBrowse;
      int32_t qh = c.nextHobj++;
      c.handles.emplace(qh, std::move(hq));
      req->hobj = qh;
    }
    ++act_.subscribeResumes;
  } else {
    if (!create) return fail(XBRC_NO_SUBSCRIPTION);
    const std::string& topic = req->objectString;
    if (topic.empty()) return fail(XBRC_TOPIC_STRING_ERROR);
    std::shared_ptr<LocalQueue> dest;
    int32_t managedHobj = 0;
    if (managed) {
      auto model = FindQueue(durable ? "SYSTEM.DURABLE.MODEL.QUEUE" : "SYSTEM.NDURABLE.MODEL.QUEUE");
      if (!model) return fail(XBRC_UNKNOWN_OBJECT_NAME);
      Reason r = CreateDynamic(*model, durable ? "SYSTEM.MANAGED.DURABLE.*" : "SYSTEM.MANAGED.NDURABLE.*",
                               &dest);
      if (r != XBRC_NONE) return fail(r);
      dest->managed = true;
      Handle hq;
      hq.kind = Handle::Kind::kQueue;
      hq.options = XBOO_INPUT_SHARED | XBOO_BROWSE | XBOO_INQUIRE;
      hq.queue = dest;
      ++dest->handles;
      ++dest->openInput;
      ++dest->openBrowse;
      managedHobj = c.nextHobj++;
      c.handles.emplace(managedHobj, std::move(hq));
    } else {
      auto hit = c.handles.find(req->hobj);
      if (hit == c.handles.end() || hit->second.kind != Handle::Kind::kQueue) {
        return fail(XBRC_HOBJ_ERROR);
      }
      dest = hit->second.queue;
      if (durable && dest->def.definitionType == XBQDT_TEMPORARY_DYNAMIC) {
        return fail(XBRC_INVALID_DESTINATION);
      }
    }
    s = std::make_shared<Subscription>();
    s->info.subId = NewId();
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
    s->info.created = Clock::now();
    s->dest = dest;
    s->deliveryCorrelId = (opts & XBSO_SET_CORREL_ID) != 0 ? req->subCorrelId : s->info.subId;
    s->onRequestOnly = (opts & XBSO_PUBLICATIONS_ON_REQUEST) != 0;
    s->pubPriority = req->pubPriority;
    s->ownerConn = durable ? 0 : c.id;
    s->wildcard = HasWildcard(topic);
    s->userData = req->subUserData;
    subs_.emplace(name, s);
    IndexSubscription(s);
    if (managed) req->hobj = managedHobj;
    ++act_.subscribeCreates[durable ? 1 : 0];
    if ((opts & XBSO_NEW_PUBLICATIONS_ONLY) == 0 && !s->onRequestOnly) {
      if (s->wildcard) {
        for (auto& [t, m] : retained_) {
          if (TopicMatches(topic, t)) DeliverLocked(*s, t, m, true);
        }
      } else if (auto rit = retained_.find(topic); rit != retained_.end()) {
        DeliverLocked(*s, topic, rit->second, true);
      }
    }
  }
  s->info.inUse = true;
  hs.sub = s;
  int32_t id = c.nextHobj++;
  c.handles.emplace(id, std::move(hs));
  req->hsub = id;
  req->resObjectString = s->info.topicString;
  return XBRC_NONE;
}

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

int32_t QueueManagerCore::DropAllConnections() {
  Lock lk(mu_);
  int32_t n = 0;
  for (auto& [id, c] : conns_) {
    c->dropped = true;
    if (c->drop) c->drop();
    ++n;
  }
  for (auto& [name, q] : queues_) q->cv.notify_all();
  return n;
}

void QueueManagerCore::SetStandby(bool standby) {
  {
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
  stopping_ = true;
  Lock lk(mu_);
  for (auto& [name, q] : queues_) q->cv.notify_all();
}

int32_t QueueManagerCore::MaxFrameLength() const {
  int64_t n = int64_t{maxMsgLength_} + 1024 * 1024;
  return static_cast<int32_t>(std::min<int64_t>(n, 105 * 1024 * 1024));
}

void QueueManagerCore::Housekeeping() {
  Lock lk(mu_);
  int64_t now = ToMs(Clock::now());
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

// ---------------------------------------------------------------------------
// ServiceHost

Reason QueueManagerCore::GetMessage(std::string_view queue, const GetRequest& req, Message* out) {
  Lock lk(mu_);
  auto q = FindQueue(queue);
  if (!q || q->def.type == XBQT_MODEL) return XBRC_UNKNOWN_OBJECT_NAME;
  GetReq g;
  g.matchOptions = 0;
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
    if (stopping_) return XBRC_Q_MGR_STOPPING;
    if (q->deleted) return XBRC_Q_DELETED;
    if (q->def.getInhibited) return XBRC_GET_INHIBITED;
    StoredMsg* m = FindMessageLocked(*q, g, ToMs(Clock::now()));
    if (m != nullptr) {
      out->md = m->md;
      out->data = std::move(m->data);
      out->properties = std::move(m->props);
      int p = IsPersistent(*m) ? 1 : 0;
      auto len = static_cast<int64_t>(out->data.size());
      RemoveMessageLocked(*q, m);
      q->lastGet = Clock::now();
      ++q->deqCount;
      ++q->act.gets[p];
      q->act.getBytes[p] += len;
      return XBRC_NONE;
    }
    auto left = deadline - std::chrono::steady_clock::now();
    if (left <= std::chrono::steady_clock::duration::zero()) return XBRC_NO_MSG_AVAILABLE;
    q->cv.wait_for(lk, std::min<std::chrono::steady_clock::duration>(left, kWaitSlice));
  }
}

Reason QueueManagerCore::PutMessage(std::string_view queue, Message* msg, const PutOptions& opts) {
  Lock lk(mu_);
  auto q = FindQueue(queue);
  if (!q || q->def.type == XBQT_MODEL) return XBRC_UNKNOWN_OBJECT_NAME;
  PutReq req;
  req.md = msg->md;
  req.data = msg->data;
  req.props = msg->properties;
  if (opts.newMsgId) req.pmoOptions |= XBPMO_NEW_MSG_ID;
  if (opts.newCorrelId) req.pmoOptions |= XBPMO_NEW_CORREL_ID;
  if (opts.setAllContext) {
    // Keep the service's identity and application, stamp the time of the put.
    req.pmoOptions |= XBPMO_SET_ALL_CONTEXT;
    TimePoint now = Clock::now();
    req.md.putDate = FormatPutDate(now);
    req.md.putTime = FormatPutTime(now);
  }
  Reason r = PutLocked(*q, &req, nullptr, false, false);
  if (r != XBRC_NONE) return r;
  msg->md = req.md;
  return XBRC_NONE;
}

Reason QueueManagerCore::Publish(std::string_view topic, const Message& msg, bool retain,
                                 int32_t* delivered) {
  Lock lk(mu_);
  Message m = msg;
  if (m.md.putApplName.empty()) m.md.putApplName = "xbqmsim";
  TimePoint now = Clock::now();
  m.md.putDate = FormatPutDate(now);
  m.md.putTime = FormatPutTime(now);
  return PublishLocked(std::string(topic), m, retain, delivered,
                       m.md.persistence == XBPER_PERSISTENT);
}

bool QueueManagerCore::HasSubscriber(std::string_view topic) {
  Lock lk(mu_);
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
    i.inUnitOfWork = c->uowBegun || !c->uow.empty();
    v.push_back(std::move(i));
  }
  return v;
}

std::optional<QueueInfo> QueueManagerCore::ResetQueueStatistics(std::string_view name) {
  Lock lk(mu_);
  auto q = FindQueue(name);
  if (!q) return std::nullopt;
  QueueInfo before = InfoLocked(*q);
  q->highDepth = static_cast<int32_t>(q->msgs.size());
  q->enqCount = 0;
  q->deqCount = 0;
  q->statsReset = Clock::now();
  return before;
}

ActivitySnapshot QueueManagerCore::Activity(bool reset) {
  Lock lk(mu_);
  ActivitySnapshot snap;
  snap.start = actStart_;
  snap.end = Clock::now();
  snap.qmgr = act_;
  snap.queues.reserve(queues_.size());
  for (auto& [name, q] : queues_) snap.queues.emplace(name, q->act);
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
  if (def.maxDepth < 0 || def.maxMsgLength < 0) return XBRC_Q_TYPE_ERROR;
  auto q = FindQueue(def.name);
  if (q) {
    if (!replace) return XBRC_OBJECT_ALREADY_EXISTS;
    if (q->def.type != def.type) return XBRC_OBJECT_TYPE_ERROR;
    int32_t defType = q->def.definitionType;
    q->def = def;
    if (def.type == XBQT_LOCAL) q->def.definitionType = defType;
    return XBRC_NONE;
  }
  auto nq = std::make_shared<LocalQueue>();
  nq->def = def;
  if (def.type == XBQT_LOCAL) nq->def.definitionType = XBQDT_PREDEFINED;
  if (def.type == XBQT_MODEL && def.definitionType != XBQDT_PERMANENT_DYNAMIC) {
    nq->def.definitionType = XBQDT_TEMPORARY_DYNAMIC;
  }
  nq->created = Clock::now();
  nq->statsReset = nq->created;
  queues_.emplace(def.name, std::move(nq));
  return XBRC_NONE;
}

Reason QueueManagerCore::DeleteQueue(std::string_view name, bool purge) {
  Lock lk(mu_);
  auto q = FindQueue(name);
  if (!q) return XBRC_UNKNOWN_OBJECT_NAME;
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
  if (q->uncommitted > 0) return XBRC_OBJECT_IN_USE;
  auto n = static_cast<int64_t>(q->msgs.size());
  q->msgs.clear();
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
  s->info.subId = NewId();
  s->info.subUser = ProcessUser();
  s->info.created = Clock::now();
  s->dest = q;
  s->deliveryCorrelId = s->info.subId;
  s->wildcard = HasWildcard(topic);
  subs_.emplace(s->info.name, s);
  IndexSubscription(s);
  ++act_.subscribeCreates[1];
  return XBRC_NONE;
}

Reason QueueManagerCore::DeleteSubscription(std::string_view name) {
  Lock lk(mu_);
  auto it = subs_.find(name);
  if (it == subs_.end()) return XBRC_NO_SUBSCRIPTION;
  auto s = it->second;
  if (s->info.inUse) return XBRC_SUBSCRIPTION_IN_USE;
  RemoveSubscriptionLocked(s);
  return XBRC_NONE;
}

void QueueManagerCore::AddControlVerb(std::string verb, std::string usage, ControlHandler handler) {
  Lock lk(mu_);
  verbs_[std::move(verb)] = ControlVerb{std::move(usage), std::move(handler)};
}

void QueueManagerCore::AddPeriodicTask(std::string name, std::chrono::milliseconds interval,
                                       std::function<void()> task) {
  Lock lk(mu_);
  tasks_.push_back(PeriodicTask{std::move(name), interval, std::move(task)});
}

std::map<std::string, QueueManagerCore::ControlVerb> QueueManagerCore::ControlVerbs() {
  Lock lk(mu_);
  return verbs_;
}

std::vector<QueueManagerCore::PeriodicTask> QueueManagerCore::TakePeriodicTasks() {
  Lock lk(mu_);
  std::vector<PeriodicTask> out;
  out.swap(tasks_);
  return out;
}

void QueueManagerCore::Log(LogLevel level, std::string_view service, std::string_view text) {
  LogLine(level, service, text);
}

}  // namespace xbqm
