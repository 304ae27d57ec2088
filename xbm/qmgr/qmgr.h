// qmgr.h - the state of the simulated queue manager: queues and their
// messages, publish/subscribe, connections with their handles and units of
// work, activity counters.
//
// One mutex (`mu_`) guards all of it. Every public method takes it for the
// duration of the call; a waiting get releases it while it waits on its
// queue's condition variable. Nothing is called with the lock held that could
// call back into this class.
#ifndef XBM_QMGR_QMGR_H
#define XBM_QMGR_QMGR_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "secret.h"
#include "services.h"

namespace xbqm {

// Completion code of a reason: 0 for none, 1 for the warnings, else 2.
int32_t CompCodeFor(Reason r);

struct StoredMsg {
  MessageDesc md;
  std::vector<uint8_t> data;
  std::vector<MessageProperty> props;
  TimePoint putTime;
  int64_t expiresAtMs = -1;  // system clock, ms since the epoch; -1 never
  uint64_t seq = 0;          // arrival order
  int64_t putUow = 0;        // connection whose unit of work put it; 0 committed
  int64_t getUow = 0;        // connection whose unit of work took it; 0 none
};

// The messages of a queue, in queue order. The container is made at the
// first message: most queues of a large scenario never hold one. Once made
// it stays (a queue in use empties and fills again) until cleared.
class MessageList {
 public:
  using Deque = std::deque<std::unique_ptr<StoredMsg>>;
  using iterator = Deque::iterator;
  using const_iterator = Deque::const_iterator;

  [[nodiscard]] size_t size() const { return d_ ? d_->size() : 0; }
  [[nodiscard]] bool empty() const { return size() == 0; }
  iterator begin() { return d_ ? d_->begin() : iterator(); }
  iterator end() { return d_ ? d_->end() : iterator(); }
  [[nodiscard]] const_iterator begin() const { return d_ ? d_->cbegin() : const_iterator(); }
  [[nodiscard]] const_iterator end() const { return d_ ? d_->cend() : const_iterator(); }
  // REQUIRES: `at` is an iterator of this list (end() while it is empty).
  iterator insert(const iterator& at, std::unique_ptr<StoredMsg> m) {
    if (!d_) {
      d_ = std::make_unique<Deque>();
      d_->push_back(std::move(m));
      return d_->begin();
    }
    return d_->insert(at, std::move(m));
  }
  iterator erase(const iterator& at) { return d_->erase(at); }
  void clear() { d_.reset(); }

 private:
  std::unique_ptr<Deque> d_;
};

struct LocalQueue {
  QueueDef def;
  TimePoint created;
  MessageList msgs;
  std::condition_variable cv;  // a message became available, or the queue went
  bool deleted = false;
  int32_t openInput = 0, openOutput = 0, openBrowse = 0, handles = 0;
  bool exclusiveInput = false;
  int32_t uncommitted = 0;
  int32_t expiring = 0;           // messages with an expiry
  int64_t ownerHandle = 0;        // temporary dynamic: the creating handle's key
  bool managed = false;           // destination created for a managed subscription
  bool subscriptionGone = false;  // managed: delete once no handle is open
  TimePoint lastPut, lastGet, statsReset;
  int32_t highDepth = 0;
  int64_t enqCount = 0, deqCount = 0;
  // Messages that found the queue full: puts refused with XBRC_Q_FULL and
  // publications not delivered. Never reset.
  int64_t fullCount = 0;
  QueueActivity act;
};

struct Subscription {
  SubscriptionInfo info;
  std::shared_ptr<LocalQueue> dest;
  Id24 deliveryCorrelId{};
  bool onRequestOnly = false;
  int32_t pubPriority = XBPRI_PRIORITY_AS_PUBLISHED;
  int64_t ownerConn = 0;  // non-durable: the connection that made it
  bool wildcard = false;
  std::string userData;
};

struct Handle {
  enum class Kind { kQueue, kQMgr, kTopic, kSub };
  Kind kind = Kind::kQueue;
  int32_t options = 0;
  std::shared_ptr<LocalQueue> queue;
  std::string topic;                  // kTopic: resolved topic string
  std::shared_ptr<Subscription> sub;  // kSub
  int32_t managedQueueHobj = 0;       // kSub: the managed queue's handle
  // The browse cursor: the (priority, seq) of the message under it. Queue
  // order is priority descending, then arrival.
  int32_t cursorPriority = 0;
  uint64_t cursorSeq = 0;
  bool browseStarted = false;
};

struct UowEntry {
  std::shared_ptr<LocalQueue> queue;
  StoredMsg* msg;
  bool isPut;
};

struct Conn {
  int64_t id = 0;
  ConnectionInfo info;
  std::map<int32_t, Handle> handles;
  int32_t nextHobj = 1;
  std::vector<UowEntry> uow;
  bool uowBegun = false;
  std::atomic<bool> dropped{false};
  std::function<void()> drop;  // closes the connection's socket; set at connect, under mu_
};

// The inputs and outputs of the verbs, marshalled by the session.
struct ObjDesc {
  int32_t objectType = XBOT_Q;
  std::string objectName;
  std::string objectQMgrName;
  std::string dynamicQName = "AXB.*";
  std::string objectString;
  // outputs
  std::string resolvedQName, resolvedQMgrName, resObjectString;
  int32_t resolvedType = 0;
};

struct PutReq {
  MessageDesc md;
  int32_t pmoOptions = 0;
  std::vector<uint8_t> data;
  std::vector<MessageProperty> props;
};

struct GetReq {
  MessageDesc md;  // MsgId/CorrelId to match
  int32_t gmoOptions = 0;
  int32_t waitInterval = 0;
  int32_t matchOptions = XBMO_MATCH_MSG_ID | XBMO_MATCH_CORREL_ID;
  int32_t bufferLength = 0;
  bool wantProps = false;
};

struct GetResult {
  MessageDesc md;
  std::vector<uint8_t> data;  // at most bufferLength bytes
  int32_t dataLength = 0;
  std::vector<MessageProperty> props;
  std::string resolvedQName;
};

struct SubReq {
  int32_t options = 0;
  std::string objectName;
  std::string objectString;
  std::string subName;
  std::string subUserData;
  Id24 subCorrelId{};
  int32_t pubPriority = XBPRI_PRIORITY_AS_PUBLISHED;
  int32_t hobj = 0;  // destination queue handle (in), managed queue handle (out)
  // outputs
  int32_t hsub = 0;
  std::string resObjectString;
};

struct ConnectReq {
  std::string qmgrName;
  std::string applName;
  std::string processUser;
  int32_t pid = 0;
  int32_t options = 0;
  bool hasCsp = false;
  std::string cspUser;
  xbwire::SecretBytes cspPassword;
  std::string channelName;
  std::string connectionName;  // peer address, filled by the listener
  bool client = false;
  std::function<void()> drop;  // breaks the connection (the session's socket)
};

struct UserEntry {
  std::string name;
  xbwire::SecretBytes password;
};

struct ScenarioQMgr {
  QMgrInfo info;
  int32_t maxMsgLength = 4194304;
  int32_t maxConnections = 1000;
  bool requireAuthentication = false;
  std::vector<UserEntry> users;
  std::vector<QueueDef> queues;
  struct AdminSub {
    std::string name, topic, destination;
  };
  std::vector<AdminSub> subscriptions;
  std::optional<TimePoint> frozenAt;  // the clock stands still at this instant
};

class QueueManagerCore final : public ServiceHost {
 public:
  // Defines the scenario's queues and subscriptions; keeps `document` for
  // the services until EndStartUp.
  explicit QueueManagerCore(ScenarioQMgr scenario, const YAML::Node& document);
  ~QueueManagerCore() override;

  // --- used by sessions ---------------------------------------------------
  std::shared_ptr<Conn> Connect(const ConnectReq& req, Reason* reason);
  // normal: commit the unit of work (XBDISC); otherwise back it out.
  void Disconnect(Conn& c, bool normal);
  Reason Open(Conn& c, ObjDesc* od, int32_t options, int32_t* hobj);
  Reason Close(Conn& c, int32_t hobj, int32_t options);
  Reason Put(Conn& c, int32_t hobj, PutReq* req, std::string* resolvedQ);
  Reason Put1(Conn& c, ObjDesc* od, PutReq* req);
  // alive() is asked during a wait whether the client is still there.
  Reason Get(Conn& c, int32_t hobj, const GetReq& req, GetResult* out,
             const std::function<bool()>& alive);
  Reason Inq(Conn& c, int32_t hobj, const std::vector<int32_t>& selectors, int32_t intCount,
             int32_t charLength, std::vector<int32_t>* ints, std::string* chars);
  Reason Set(Conn& c, int32_t hobj, const std::vector<int32_t>& selectors,
             const std::vector<int32_t>& ints, const std::string& chars);
  Reason Sub(Conn& c, SubReq* req);
  Reason SubRq(Conn& c, int32_t hsub, int32_t action, int32_t* numPubs);
  Reason Begin(Conn& c);
  Reason Commit(Conn& c);
  Reason Backout(Conn& c);

  // The reason injected for this verb, if any (consumes one call).
  Reason TakeInjected(const std::string& verb);
  void Inject(const std::string& verb, Reason reason, int32_t count);
  void ClearInjections();
  // Breaks every connection, as a restart of the queue manager would.
  int32_t DropAllConnections();
  void SetStandby(bool standby);
  // Inhibits (or allows) gets, or puts when !get, on every queue whose name
  // is `pattern` or, for a pattern ending in "*", begins with what precedes
  // it. Returns the number of queues matched.
  int32_t SetInhibited(std::string_view pattern, bool get, bool inhibited);
  // The TCP port applications reach, once the server listens.
  void SetTcpPort(int32_t port);
  // Begins shutdown: refuses new work and wakes every waiting get.
  void BeginShutdown();
  int32_t MaxFrameLength() const;
  int32_t MaxMsgLength() const { return maxMsgLength_; }
  int32_t MaxConnections() const { return maxConnections_; }
  // Expires messages whose time has passed; run periodically.
  void Housekeeping();
  // Drops the scenario document once every service has started: Scenario()
  // gives a null node from then on.
  void EndStartUp();

  // --- ServiceHost --------------------------------------------------------
  Reason GetMessage(std::string_view queue, const GetRequest& req, Message* out) override;
  Reason PutMessage(std::string_view queue, Message* msg, const PutOptions& opts) override;
  Reason Publish(std::string_view topic, const Message& msg, bool retain,
                 int32_t* delivered) override;
  bool HasSubscriber(std::string_view topic) override;
  QMgrInfo QueueManager() override;
  std::vector<QueueInfo> Queues() override;
  std::optional<QueueInfo> Queue(std::string_view name) override;
  std::vector<SubscriptionInfo> Subscriptions() override;
  std::vector<ConnectionInfo> Connections() override;
  std::optional<QueueInfo> ResetQueueStatistics(std::string_view name) override;
  ActivitySnapshot Activity(bool reset) override;
  Reason DefineQueue(const QueueDef& def, bool replace) override;
  Reason DeleteQueue(std::string_view name, bool purge) override;
  Reason ClearQueue(std::string_view name) override;
  Reason DefineSubscription(std::string_view name, std::string_view topic,
                            std::string_view destination) override;
  Reason DeleteSubscription(std::string_view name) override;
  const YAML::Node& Scenario() override { return document_; }
  void AddControlVerb(std::string verb, std::string usage, ControlHandler handler) override;
  void AddPeriodicTask(std::string name, std::chrono::milliseconds interval,
                       std::function<void()> task) override;
  bool Stopping() override { return stopping_.load(); }
  TimePoint Now() override { return scenario_.frozenAt ? *scenario_.frozenAt : Clock::now(); }
  bool ClockFrozen() override { return scenario_.frozenAt.has_value(); }
  void Log(LogLevel level, std::string_view service, std::string_view text) override;

  // Control verbs and periodic tasks registered by services, read by main.
  struct ControlVerb {
    std::string usage;
    ControlHandler handler;
  };
  // The verbs registered so far (a copy: handlers run without the lock).
  std::map<std::string, ControlVerb> ControlVerbs();
  struct PeriodicTask {
    std::string name;
    std::chrono::milliseconds interval;
    std::function<void()> task;
  };
  // The tasks registered since the previous call.
  std::vector<PeriodicTask> TakePeriodicTasks();

 private:
  using Lock = std::unique_lock<std::mutex>;
  std::shared_ptr<LocalQueue> FindQueue(std::string_view name);
  std::string UniqueSuffix();
  Reason CreateDynamic(const LocalQueue& model, const std::string& pattern,
                       std::shared_ptr<LocalQueue>* out);
  Reason PutLocked(LocalQueue& q, PutReq* req, Conn* c, bool syncpoint, bool put1);
  void FillContext(MessageDesc* md, int32_t pmoOptions, Conn* c);
  Reason PublishLocked(const std::string& topic, const Message& msg, bool retain,
                       int32_t* delivered, bool persistent);
  void DeliverLocked(Subscription& s, const std::string& topic, const Message& msg, bool retained);
  void EnqueueLocked(LocalQueue& q, std::unique_ptr<StoredMsg> m);
  bool Matches(const StoredMsg& m, const GetReq& req) const;
  // The first visible message that matches (after the browse cursor of
  // `after`, when given); expired ones met on the way are removed.
  StoredMsg* FindMessageLocked(LocalQueue& q, const GetReq& req, int64_t nowMs,
                               const Handle* after = nullptr);
  // Waits on `q` for a wait slice, or until the deadline of `req`. Returns
  // why the wait ends instead: the deadline, the end of the queue manager or
  // of the connection.
  Reason AwaitMessageLocked(Lock& lk, const Conn& c, LocalQueue& q, const GetReq& req,
                            std::chrono::steady_clock::time_point deadline);
  void RemoveMessageLocked(LocalQueue& q, StoredMsg* m);
  void DeleteQueueLocked(const std::shared_ptr<LocalQueue>& q);
  void ReleaseHandleLocked(Conn& c, int32_t hobj, Handle& h, int32_t options);
  void RemoveSubscriptionLocked(const std::shared_ptr<Subscription>& s);
  // Sub's two ways: resuming the existing `s`, and creating a subscription
  // named `name` (one is made up when it is empty) into `out`, with its
  // destination (a managed queue made for it, or the queue of req->hobj).
  Reason ResumeSubLocked(Conn& c, SubReq* req, Subscription& s);
  Reason CreateSubLocked(Conn& c, SubReq* req, std::string name,
                         std::shared_ptr<Subscription>* out);
  int32_t OpenManagedQueueLocked(Conn& c, const std::shared_ptr<LocalQueue>& q);
  void IndexSubscription(const std::shared_ptr<Subscription>& s);
  void UnindexSubscription(Subscription* s);
  void EndUowLocked(Conn& c, bool commit);
  QueueInfo InfoLocked(const LocalQueue& q) const;
  void NoteDepth(LocalQueue& q);
  Reason CheckQueueName(const std::string& name) const;

  mutable std::mutex mu_;
  ScenarioQMgr scenario_;
  YAML::Node document_;
  QMgrInfo qm_;  // GUARDED_BY(mu_)
  int32_t maxMsgLength_;
  int32_t maxConnections_;
  std::map<std::string, std::shared_ptr<LocalQueue>, std::less<>> queues_;  // GUARDED_BY(mu_)
  std::map<std::string, std::shared_ptr<Subscription>, std::less<>> subs_;  // GUARDED_BY(mu_)
  std::unordered_map<std::string, std::vector<Subscription*>> exactSubs_;   // GUARDED_BY(mu_)
  std::vector<Subscription*> wildcardSubs_;                                 // GUARDED_BY(mu_)
  std::map<std::string, Message, std::less<>> retained_;                    // GUARDED_BY(mu_)
  std::map<int64_t, std::shared_ptr<Conn>> conns_;                          // GUARDED_BY(mu_)
  int64_t nextConnId_ = 1;
  uint64_t nextSeq_ = 1;
  uint64_t uniqueCounter_ = 0;
  // New identifiers: the start of this core (no process id when the clock
  // is frozen, so that a frozen run repeats them) and a counter.
  Id24 NewCoreId();
  uint64_t idStart_ = 0;
  uint64_t idPid_ = 0;
  std::atomic<uint64_t> idCounter_{0};
  QMgrActivity act_;  // GUARDED_BY(mu_)
  TimePoint actStart_;
  struct Injection {
    Reason reason;
    int32_t count;
  };
  std::map<std::string, Injection> injections_;  // GUARDED_BY(mu_)
  std::map<std::string, ControlVerb> verbs_;     // GUARDED_BY(mu_)
  std::vector<PeriodicTask> tasks_;              // GUARDED_BY(mu_)
  std::atomic<bool> stopping_{false};
  std::mutex logMu_;  // serialises log lines
};

}  // namespace xbqm

#endif  // XBM_QMGR_QMGR_H
