// qmgr.cpp - the queue manager core: its construction, its queues
// and the helpers the verbs share under the lock.
#include "qmgr.h"

#include <malloc.h>
#include <unistd.h>

#include <cstdio>

#include "qmgr_internal.h"
#include "util.h"

namespace xbqm {

// Sets up the queue manager's starting state and provides the steps other methods build on:
// finding, creating, measuring, describing and deleting queues. The constructor settles the start
// time and identity first, then defines queues, then the subscriptions that name them as
// destinations. Queues live in `queues_` under shared ownership, so a deleted queue leaves the map
// at once while its object lasts as long as anyone holds it. Apart from NewCoreId, which uses an
// atomic counter, the helpers that touch queues or the name counter rely on the caller for the
// lock.
int32_t CompCodeFor(Reason r) {
  switch (r) {
    case XBRC_NONE:
      return XBCC_OK;
    // The call still did its work with these: Inq, for example, fills its outputs and returns
    // XBRC_CHAR_ATTRS_TOO_SHORT. A reason not listed counts as a failure, so a new warning has to
    // be added here.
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

QueueManagerCore::QueueManagerCore(ScenarioQMgr scenario, const YAML::Node& document)
    : scenario_(std::move(scenario)), document_(document) {
  qm_ = scenario_.info;
  maxMsgLength_ = scenario_.maxMsgLength;
  maxConnections_ = scenario_.maxConnections;
  qm_.started = Now();
  idStart_ = static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(qm_.started.time_since_epoch())
          .count());
  idPid_ = ClockFrozen() ? 0 : static_cast<uint64_t>(getpid());
  qm_.startDate = FormatLocalDate(qm_.started);
  qm_.startTime = FormatLocalTime(qm_.started);
  char idbuf[32];
  // The suffix takes 17 characters, so a name of up to 31 keeps it whole within the 48.
  std::snprintf(idbuf, sizeof idbuf, "_%016llX",
                static_cast<unsigned long long>(ToMs(qm_.started)));
  qm_.identifier = Cut(qm_.name + idbuf, 48);
  // Both default names must be settled before the system queues are listed below, which creates
  // queues under them.
  if (qm_.commandQueue.empty()) {
    qm_.commandQueue =
        qm_.platform == XBPL_VANTOR ? "SYSTEM.COMMAND.INPUT" : "SYSTEM.ADMIN.COMMAND.QUEUE";
  }
  if (qm_.deadLetterQueue.empty()) qm_.deadLetterQueue = "SYSTEM.DEAD.LETTER.QUEUE";
  actStart_ = qm_.started;
  // The low 16 bits are left for counting: a start at 1000 ms gives 0x3E80000, and the first
  // suffix is 0000000003E80001.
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
  // The returned reasons are discarded, so a refused definition does not stop construction.
  for (const auto& d : system) (void)DefineQueue(d, true);
  for (const auto& d : scenario_.queues) (void)DefineQueue(d, true);
  for (const auto& s : scenario_.subscriptions)
    (void)DefineSubscription(s.name, s.topic, s.destination);
  // Defined now: the lists are not needed again.
  scenario_.queues = {};
  scenario_.subscriptions = {};
}

QueueManagerCore::~QueueManagerCore() = default;

Id24 QueueManagerCore::NewCoreId() {
  // Relaxed order is enough, as identifiers need distinct counter values and nothing else is
  // published through the counter.
  return MakeId(idStart_, idPid_, idCounter_.fetch_add(1, std::memory_order_relaxed));
}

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

// Turns "AXB.*" into "AXB." plus 16 hex digits; a pattern without an asterisk is used as the name
// itself. The lock must be held throughout, so that the name stays free between the check and the
// insertion.
Reason QueueManagerCore::CreateDynamic(const LocalQueue& model, const std::string& pattern,
                                       std::shared_ptr<LocalQueue>* out) {
  std::string name = pattern;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.pop_back();
  if (name.empty() || name[0] == '*') return XBRC_DYNAMIC_Q_NAME_ERROR;
  size_t star = name.find('*');
  if (star != std::string::npos) {
    // The first asterisk must also be the last character, so "A*B*" is refused: 1 is not 3.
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
  // The copied definition still says model, and Inq answers -1 for the live figures of a model
  // queue.
  q->def.type = XBQT_LOCAL;
  q->def.definitionType = model.def.definitionType == XBQDT_PERMANENT_DYNAMIC
                              ? XBQDT_PERMANENT_DYNAMIC
                              : XBQDT_TEMPORARY_DYNAMIC;
  q->created = Now();
  q->statsReset = q->created;
  queues_.emplace(name, q);
  *out = q;
  return XBRC_NONE;
}

// Call this after the message list has changed, as it reads the new size.
void QueueManagerCore::NoteDepth(LocalQueue& q) {
  auto depth = static_cast<int32_t>(q.msgs.size());
  q.highDepth = std::max(q.highDepth, depth);
  q.act.maxDepth = std::max(q.act.maxDepth, depth);
  q.act.minDepth = std::min(q.act.minDepth, depth);
}

// `q` must not refer to the map's own element: erasing would destroy that pointer before its last
// use here.
void QueueManagerCore::DeleteQueueLocked(const std::shared_ptr<LocalQueue>& q) {
  if (q->deleted) return;
  q->deleted = true;
  auto it = queues_.find(q->def.name);
  // The name may by now belong to a different queue, which must stay.
  if (it != queues_.end() && it->second == q) queues_.erase(it);
  q->cv.notify_all();
}

QueueInfo QueueManagerCore::InfoLocked(const LocalQueue& q) const {
  QueueInfo i;
  i.def = q.def;
  i.created = q.created;
  i.currentDepth = static_cast<int32_t>(q.msgs.size());
  i.uncommitted = q.uncommitted;
  i.openInputCount = q.openInput;
  i.openOutputCount = q.openOutput;
  // Queue order is by priority first, so the front message need not be the oldest. An empty queue
  // leaves the time at TimePoint{}.
  for (const auto& m : q.msgs) {
    if (i.oldestPutTime == TimePoint{} || m->putTime < i.oldestPutTime)
      i.oldestPutTime = m->putTime;
  }
  i.lastPut = q.lastPut;
  i.lastGet = q.lastGet;
  i.highDepth = q.highDepth;
  i.enqueueCount = q.enqCount;
  i.dequeueCount = q.deqCount;
  i.fullCount = q.fullCount;
  i.statisticsReset = q.statsReset;
  return i;
}

int32_t QueueManagerCore::MaxFrameLength() const {
  // Added in 64 bits so that a large limit cannot overflow. The default 4194304 gives 5242880;
  // limits from 104 MiB up give the 105 MiB cap.
  int64_t n = int64_t{maxMsgLength_} + int64_t{1024} * 1024;
  return static_cast<int32_t>(std::min<int64_t>(n, int64_t{105} * 1024 * 1024));
}

// Scenario() returns a reference to `document_` without locking, so no one may still be reading it
// when this runs.
void QueueManagerCore::EndStartUp() {
  {
    Lock lk(mu_);
    document_.reset();  // reset: assigning would empty the node that others share
  }
  // Hand what the document held back to the system.
  ::malloc_trim(0);
}

}  // namespace xbqm
