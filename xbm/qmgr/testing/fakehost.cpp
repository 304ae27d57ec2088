/*
 * Keeps queues, subscriptions and retained publications in memory behind one mutex, so a service
 * can run without a real queue manager. Puts and publications meet in PutLocked: Publish matches
 * the topic against the subscriptions, DeliverLocked copies the message to the destination queue,
 * and the put wakes threads waiting in GetMessage. Functions whose names end in Locked expect the
 * caller to hold mu, which is not recursive. BeginStop sets the stop flag and wakes the waiters,
 * which then return a stopping reason.
 */
#include "testing/fakehost.h"

#include <algorithm>

#include "world/simworld.h"

namespace xbqm::testing {

// The start lies an hour back and the activity window covers the last ten seconds, so uptimes and
// rates have non-zero spans without further set-up.
FakeHost::FakeHost() {
  qmgr.name = "QM1";
  qmgr.platform = XBPL_UNIX;
  qmgr.commandQueue = "SYSTEM.ADMIN.COMMAND.QUEUE";
  qmgr.started = Clock::now() - std::chrono::hours(1);
  qmgr.maxHandles = 50000;
  activity.start = Clock::now() - std::chrono::seconds(10);
  activity.end = Clock::now();
}

void FakeHost::AddQueue(const QueueDef& def, int depth, std::chrono::seconds age) {
  std::lock_guard lock(mu);
  Q& q = queues_[def.name];
  q.info.def = def;
  q.info.created = Clock::now() - age;
  for (int i = 0; i < depth; ++i) q.msgs.push_back(Message{});
  q.info.currentDepth = depth;
  q.info.highDepth = depth;
  q.info.enqueueCount = depth;
  if (depth > 0) q.info.oldestPutTime = q.info.lastPut = Clock::now() - age;
}

// The reference points into subs_, so it holds only until the next add or delete moves the
// elements.
SubscriptionInfo& FakeHost::AddSubscription(const std::string& name, const std::string& topic,
                                            const std::string& destination, bool durable) {
  std::lock_guard lock(mu);
  SubscriptionInfo s;
  s.name = name;
  s.topicString = topic;
  s.destination = destination;
  s.durable = durable;
  s.created = Clock::now();
  s.subId[0] = 0x41;
  s.subId[23] = static_cast<uint8_t>(nextId_++);
  subs_.push_back(s);
  std::sort(subs_.begin(), subs_.end(),
            [](const SubscriptionInfo& a, const SubscriptionInfo& b) { return a.name < b.name; });
  // Sorting moves the new element, so it is looked up again by name before retained messages are
  // delivered through it.
  auto it = std::find_if(subs_.begin(), subs_.end(),
                         [&](const SubscriptionInfo& x) { return x.name == name; });
  for (const auto& [t, m] : retained_) {
    if (TopicMatches(topic, t)) DeliverLocked(*it, t, m);
  }
  return *it;
}

std::vector<Message> FakeHost::Drain(const std::string& queue) {
  std::lock_guard lock(mu);
  std::vector<Message> out;
  auto it = queues_.find(queue);
  if (it == queues_.end()) return out;
  for (Message& m : it->second.msgs) out.push_back(std::move(m));
  it->second.msgs.clear();
  it->second.info.currentDepth = 0;
  return out;
}

ControlResult FakeHost::Control(const std::string& verb, const std::vector<std::string>& args) {
  ControlHandler h;
  {
    std::lock_guard lock(mu);
    auto it = verbs.find(verb);
    if (it == verbs.end()) return {2, "unknown verb"};
    // The handler is copied out and called after the lock is gone, because it may call host
    // methods that take mu themselves.
    h = it->second;
  }
  return h(args);
}

void FakeHost::BeginStop() {
  stopping = true;
  cv_.notify_all();
}

// Takes the first message that fits both optional filters; without filters that is the head of the
// queue. Stop flag and queue are looked up again after a wake-up, since the wait releases the lock
// and the queue may be deleted meanwhile.
Reason FakeHost::GetMessage(std::string_view queue, const GetRequest& req, Message* out) {
  std::unique_lock lock(mu);
  // The deadline is fixed once, so wake-ups for messages that do not fit cannot lengthen the wait.
  const auto deadline = std::chrono::steady_clock::now() + req.wait;
  while (true) {
    if (stopping) return XBRC_Q_MGR_STOPPING;
    auto it = queues_.find(queue);
    if (it == queues_.end()) return XBRC_UNKNOWN_OBJECT_NAME;
    auto& msgs = it->second.msgs;
    auto m = std::find_if(msgs.begin(), msgs.end(), [&](const Message& x) {
      return (!req.msgId || x.md.msgId == *req.msgId) &&
             (!req.correlId || x.md.correlId == *req.correlId);
    });
    if (m != msgs.end()) {
      *out = std::move(*m);
      msgs.erase(m);
      it->second.info.currentDepth = static_cast<int32_t>(msgs.size());
      it->second.info.lastGet = Clock::now();
      ++it->second.info.dequeueCount;
      return XBRC_NONE;
    }
    if (cv_.wait_until(lock, deadline) == std::cv_status::timeout) {
      if (stopping) return XBRC_Q_MGR_STOPPING;
      return XBRC_NO_MSG_AVAILABLE;
    }
  }
}

// Refuses a queue that is not local or is full before touching the message or the counters. The
// queue stores a copy, while a new identifier is written into the caller's message too.
Reason FakeHost::PutLocked(std::string_view queue, Message* msg, const PutOptions& opts) {
  auto it = queues_.find(queue);
  if (it == queues_.end() || it->second.info.def.type != XBQT_LOCAL)
    return XBRC_UNKNOWN_OBJECT_NAME;
  Q& q = it->second;
  if (q.info.currentDepth >= q.info.def.maxDepth) return XBRC_Q_FULL;
  if (opts.newMsgId) {
    msg->md.msgId = {};
    const uint32_t id = nextId_++;
    // The counter goes in lowest byte first: id 258 puts 2 in byte 20 and 1 in byte 21.
    for (int i = 0; i < 4; ++i) msg->md.msgId[20 + i] = static_cast<uint8_t>(id >> (8 * i));
    msg->md.msgId[0] = 0x4d;
  }
  q.msgs.push_back(*msg);
  q.info.currentDepth = static_cast<int32_t>(q.msgs.size());
  q.info.highDepth = std::max(q.info.highDepth, q.info.currentDepth);
  q.info.lastPut = Clock::now();
  if (q.info.currentDepth == 1) q.info.oldestPutTime = q.info.lastPut;
  ++q.info.enqueueCount;
  // Waiters may filter on different identifiers, so all are woken; waking just one could pick a
  // thread that this message does not fit.
  cv_.notify_all();
  return XBRC_NONE;
}

Reason FakeHost::PutMessage(std::string_view queue, Message* msg, const PutOptions& opts) {
  std::lock_guard lock(mu);
  return PutLocked(queue, msg, opts);
}

// Works on its own copy, because PutLocked may write an identifier into the message. A refused put
// leaves the subscription's counters alone.
void FakeHost::DeliverLocked(SubscriptionInfo& sub, std::string_view, const Message& msg) {
  Message copy = msg;
  if (PutLocked(sub.destination, &copy, PutOptions{}) == XBRC_NONE) {
    ++sub.messagesDelivered;
    sub.lastMessage = Clock::now();
  }
}

Reason FakeHost::Publish(std::string_view topic, const Message& msg, bool retain,
                         int32_t* delivered) {
  if (topic.empty() || topic.find_first_of("#+") != std::string_view::npos) {
    return XBRC_TOPIC_STRING_ERROR;
  }
  std::lock_guard lock(mu);
  ++publications;
  int32_t n = 0;
  for (SubscriptionInfo& s : subs_) {
    if (TopicMatches(s.topicString, topic)) {
      DeliverLocked(s, topic, msg);
      ++n;
    }
  }
  // Stored under the exact topic, so a later retained publication replaces this one;
  // AddSubscription delivers it to newcomers.
  if (retain) retained_[std::string(topic)] = msg;
  if (delivered) *delivered = n;
  return XBRC_NONE;
}

bool FakeHost::HasSubscriber(std::string_view topic) {
  std::lock_guard lock(mu);
  return std::any_of(subs_.begin(), subs_.end(),
                     [&](const SubscriptionInfo& s) { return TopicMatches(s.topicString, topic); });
}

QMgrInfo FakeHost::QueueManager() {
  std::lock_guard lock(mu);
  return qmgr;
}

std::vector<QueueInfo> FakeHost::Queues() {
  std::lock_guard lock(mu);
  // Runs with mu held, so the hook must not call host methods that lock it.
  if (snapshotFault) snapshotFault();
  std::vector<QueueInfo> out;
  for (const auto& [name, q] : queues_) out.push_back(q.info);
  return out;
}

std::optional<QueueInfo> FakeHost::Queue(std::string_view name) {
  std::lock_guard lock(mu);
  if (snapshotFault) snapshotFault();
  auto it = queues_.find(name);
  if (it == queues_.end()) return std::nullopt;
  return it->second.info;
}

std::vector<SubscriptionInfo> FakeHost::Subscriptions() {
  std::lock_guard lock(mu);
  return subs_;
}

std::vector<ConnectionInfo> FakeHost::Connections() {
  std::lock_guard lock(mu);
  return connections;
}

// Returns the figures as they stood before the reset. The high depth restarts at the current
// depth, not at zero: with 3 messages queued after a peak of 10, the caller gets 10 and the queue
// keeps 3.
std::optional<QueueInfo> FakeHost::ResetQueueStatistics(std::string_view name) {
  std::lock_guard lock(mu);
  auto it = queues_.find(name);
  if (it == queues_.end()) return std::nullopt;
  QueueInfo before = it->second.info;
  it->second.info.highDepth = it->second.info.currentDepth;
  it->second.info.enqueueCount = 0;
  it->second.info.dequeueCount = 0;
  it->second.info.statisticsReset = Clock::now();
  return before;
}

ActivitySnapshot FakeHost::Activity(bool reset) {
  std::lock_guard lock(mu);
  ActivitySnapshot out = activity;
  if (reset) {
    activity = ActivitySnapshot{};
    // The new window begins where the returned one ended, so consecutive windows leave no gap.
    activity.start = out.end;
    activity.end = out.end;
  }
  return out;
}

Reason FakeHost::DefineQueue(const QueueDef& def, bool replace) {
  std::lock_guard lock(mu);
  if (queues_.count(def.name) && !replace) return XBRC_OBJECT_ALREADY_EXISTS;
  // With replace, just the definition changes; messages and statistics of an existing queue stay.
  queues_[def.name].info.def = def;
  return XBRC_NONE;
}

Reason FakeHost::DeleteQueue(std::string_view name, bool) {
  std::lock_guard lock(mu);
  auto it = queues_.find(name);
  if (it == queues_.end()) return XBRC_UNKNOWN_OBJECT_NAME;
  queues_.erase(it);
  return XBRC_NONE;
}

Reason FakeHost::ClearQueue(std::string_view name) {
  std::lock_guard lock(mu);
  auto it = queues_.find(name);
  if (it == queues_.end()) return XBRC_UNKNOWN_OBJECT_NAME;
  it->second.msgs.clear();
  it->second.info.currentDepth = 0;
  return XBRC_NONE;
}

Reason FakeHost::DefineSubscription(std::string_view name, std::string_view topic,
                                    std::string_view destination) {
  {
    // AddSubscription takes mu itself, so the checks hold the lock in an inner scope that ends
    // before the call.
    std::lock_guard lock(mu);
    for (const auto& s : subs_) {
      if (s.name == name) return XBRC_SUB_ALREADY_EXISTS;
    }
    if (!queues_.count(destination)) return XBRC_UNKNOWN_OBJECT_NAME;
  }
  AddSubscription(std::string(name), std::string(topic), std::string(destination), true).subType =
      XBSUBTYPE_ADMIN;
  return XBRC_NONE;
}

Reason FakeHost::DeleteSubscription(std::string_view name) {
  std::lock_guard lock(mu);
  auto it = std::find_if(subs_.begin(), subs_.end(),
                         [&](const SubscriptionInfo& s) { return s.name == name; });
  if (it == subs_.end()) return XBRC_NO_SUBSCRIPTION;
  if (it->inUse) return XBRC_SUBSCRIPTION_IN_USE;
  subs_.erase(it);
  return XBRC_NONE;
}

void FakeHost::AddControlVerb(std::string verb, std::string, ControlHandler handler) {
  std::lock_guard lock(mu);
  verbs[std::move(verb)] = std::move(handler);
}

// Records the task without running it; a test calls it from tasks when it wants a tick.
void FakeHost::AddPeriodicTask(std::string, std::chrono::milliseconds interval,
                               std::function<void()> task) {
  std::lock_guard lock(mu);
  tasks.emplace_back(interval, std::move(task));
}

void FakeHost::Log(LogLevel, std::string_view service, std::string_view text) {
  std::lock_guard lock(mu);
  logs.push_back(std::string(service) + ": " + std::string(text));
}

}  // namespace xbqm::testing
