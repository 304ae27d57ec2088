// services.h - the in-process interface between the simulated queue manager
// (xbqmsim) and the services that run inside it: the command server, the
// statistics publisher, workload generators.
//
// A service is a class derived from `Service`. xbqmsim's main creates every
// service listed in `CreateServices()` (services_registry.cpp, the one
// registration point), hands each the `ServiceHost` once the scenario is
// loaded, and stops them in reverse order at shutdown.
//
// Locking contract
//   - Every method of ServiceHost is thread-safe and takes the queue
//     manager's lock itself, for the duration of the call only. A service
//     never sees that lock and can call the host from any of its threads.
//   - The host never calls into a service while holding its lock: control
//     verbs and periodic tasks run with no lock held, so they may call the
//     host freely.
//   - Snapshot methods return copies that are consistent with each other
//     within one call (taken under one lock); two calls may see different
//     states.
//   - Only `GetMessage` blocks (up to its wait, or until shutdown). Every
//     other method returns promptly.
//
// Errors are reason codes of the messaging interface (XBRC_ values of
// xbmc.h), 0 on success. No method throws; a service must not let an
// exception escape into the host either (the host catches and logs them as
// a service fault).
#ifndef XBM_QMGR_SERVICES_SERVICES_H
#define XBM_QMGR_SERVICES_SERVICES_H

#include <yaml-cpp/yaml.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "xbmc.h"

namespace xbqm {

using Reason = int32_t;  // an XBRC_ value; 0 (XBRC_NONE) is success
using Clock = std::chrono::system_clock;
using TimePoint = Clock::time_point;   // the epoch (TimePoint{}) means "never"
using Id24 = std::array<uint8_t, 24>;  // MsgId, CorrelId, SubId, ConnectionId

// One property of a message, as set with XBSETMP: its name, its XBTYPE_ code
// and its value in the client's native encoding.
struct MessageProperty {
  std::string name;
  int32_t type = XBTYPE_STRING;
  std::vector<uint8_t> value;
};

// The message descriptor fields that a service reads or sets. Texts are held
// trimmed of trailing blanks and NULs; Format is at most 8 characters
// ("XBADMIN", "XBSTR", "" for none).
struct MessageDesc {
  int32_t report = XBRO_NONE;
  int32_t msgType = XBMT_DATAGRAM;
  int32_t expiry = XBEI_UNLIMITED;  // tenths of a second
  int32_t feedback = XBFB_NONE;
  int32_t encoding = XBENC_NATIVE;
  int32_t codedCharSetId = 1208;
  std::string format;
  int32_t priority = 0;
  int32_t persistence = XBPER_NOT_PERSISTENT;
  Id24 msgId{};
  Id24 correlId{};
  int32_t backoutCount = 0;
  std::string replyToQ;
  std::string replyToQMgr;
  std::string userIdentifier;
  int32_t putApplType = XBAT_UNIX;
  std::string putApplName;
  std::string putDate;  // YYYYMMDD, UTC; set by the put
  std::string putTime;  // HHMMSSTH, UTC; set by the put
};

struct Message {
  MessageDesc md;
  std::vector<uint8_t> data;
  std::vector<MessageProperty> properties;
};

// A waiting or non-waiting destructive get.
struct GetRequest {
  std::chrono::milliseconds wait{0};  // 0: no wait
  std::optional<Id24> msgId;          // match this MsgId when set
  std::optional<Id24> correlId;       // match this CorrelId when set
};

// How a service's put fills the descriptor.
struct PutOptions {
  bool newMsgId = true;      // generate a MsgId (also when md.msgId is zero)
  bool newCorrelId = false;  // generate a CorrelId
  // false: the put application name is "xbqmsim" and the user the queue
  // manager's own; true: md.putApplName and md.userIdentifier are kept.
  bool setAllContext = false;
};

// Definition of a queue, for DefineQueue and as part of QueueInfo.
struct QueueDef {
  std::string name;
  int32_t type = XBQT_LOCAL;                  // XBQT_LOCAL or XBQT_MODEL
  int32_t usage = XBUS_NORMAL;                // XBUS_NORMAL or XBUS_TRANSMISSION
  int32_t definitionType = XBQDT_PREDEFINED;  // for a model: the type of queue it creates
  int32_t maxDepth = 5000;
  int32_t maxMsgLength = 4194304;
  int32_t defPersistence = XBPER_NOT_PERSISTENT;
  std::string description;
  std::string clusterName;
  bool getInhibited = false;
  bool putInhibited = false;
  std::string triggerData;  // set by applications (XBSET), empty at definition
};

// A queue with its live figures.
struct QueueInfo {
  QueueDef def;  // for a dynamic queue definitionType says which kind it is
  TimePoint created;
  int32_t currentDepth = 0;  // every message on the queue, those in units of work included
  int32_t uncommitted = 0;   // puts and gets in units of work not yet committed
  int32_t openInputCount = 0;
  int32_t openOutputCount = 0;
  TimePoint oldestPutTime;  // put time of the oldest message; never when empty
  TimePoint lastPut;        // last successful put; never when none
  TimePoint lastGet;        // last successful destructive get; never when none
  // Counted since the queue was defined or since ResetQueueStatistics.
  int32_t highDepth = 0;
  int64_t enqueueCount = 0;
  int64_t dequeueCount = 0;
  TimePoint statisticsReset;  // start of the counting period
  // Messages that found the queue full (puts refused with XBRC_Q_FULL,
  // publications not delivered), since the queue was defined.
  int64_t fullCount = 0;
};

// The queue manager object.
struct QMgrInfo {
  std::string name;
  std::string description;
  std::string identifier;  // name + "_" + start time in hex
  int32_t platform = XBPL_UNIX;
  int32_t commandLevel = 940;
  int32_t maxHandles = 256;
  int32_t performanceEvent = XBEVR_DISABLED;
  // Channel limits: all channels, those active at once, those over TCP.
  // (Live client connections are in Connections().)
  int32_t maxChannels = 200;
  int32_t activeChannels = 200;
  int32_t tcpChannels = 200;
  std::string commandQueue;  // "SYSTEM.ADMIN.COMMAND.QUEUE" or, on Vantor, "SYSTEM.COMMAND.INPUT"
  std::string deadLetterQueue;
  TimePoint started;
  std::string startDate;  // yyyy-mm-dd, local time
  std::string startTime;  // hh.mm.ss, local time
  bool standby = false;
  int32_t tcpPort = 0;  // the port client connections use; 0 when none
                        // (known once xbqmsim listens, after Service::Start)
};

struct SubscriptionInfo {
  std::string name;         // the SubName; generated for unnamed subscriptions
  std::string topicString;  // the resolved topic string, wildcards included
  bool durable = false;
  int32_t subType = XBSUBTYPE_API;  // XBSUBTYPE_API or XBSUBTYPE_ADMIN
  std::string destination;          // destination queue name
  bool managed = false;             // the destination was created by the queue manager
  Id24 subId{};
  std::string subUser;  // user that made it
  TimePoint created;
  TimePoint lastMessage;  // last publication delivered; never when none
  int64_t messagesDelivered = 0;
  bool inUse = false;  // a connection has a handle to it
};

// One connection of an application, as the queue manager sees it.
struct ConnectionInfo {
  Id24 connectionId{};
  std::string applName;  // from the connect options, else the program name
  int32_t applType = XBAT_UNIX;
  std::string userId;          // the authenticated user, else the client process's user
  std::string connectionName;  // client connections: "127.0.0.1(54012)"; local: empty
  std::string channelName;     // client connections: the channel name; local: empty
  int32_t pid = 0;             // the application's process id as it reported it
  TimePoint connected;
  int32_t openHandles = 0;  // objects and subscriptions open
  bool inUnitOfWork = false;
};

// Activity counters. Arrays indexed [0] non-persistent, [1] persistent.
struct QueueActivity {
  int64_t opens = 0, closes = 0, inquires = 0, sets = 0;
  int64_t puts[2] = {0, 0}, put1s[2] = {0, 0}, putBytes[2] = {0, 0};
  int64_t putsFailed = 0;
  int64_t gets[2] = {0, 0}, getBytes[2] = {0, 0}, getsFailed = 0;
  int64_t browses[2] = {0, 0}, browseBytes[2] = {0, 0}, browsesFailed = 0;
  int64_t expired = 0, purged = 0;
  int32_t minDepth = 0, maxDepth = 0;  // depth range in the interval
};

struct QMgrActivity {
  int64_t connects = 0, connectsFailed = 0, disconnects = 0;
  int32_t connectionsHigh = 0;  // most concurrent connections in the interval
  int64_t opens = 0, opensFailed = 0, closes = 0, closesFailed = 0;
  int64_t inquires = 0, inquiresFailed = 0, sets = 0, setsFailed = 0;
  int64_t puts[2] = {0, 0}, put1s[2] = {0, 0}, putBytes[2] = {0, 0};
  int64_t putsFailed = 0, put1sFailed = 0;
  int64_t gets[2] = {0, 0}, getBytes[2] = {0, 0}, getsFailed = 0;
  int64_t browses[2] = {0, 0}, browseBytes[2] = {0, 0}, browsesFailed = 0;
  int64_t commits = 0, commitsFailed = 0, backouts = 0;
  int64_t expired = 0, purged = 0;
  int64_t subscribeCreates[2] = {0, 0};  // [0] non-durable, [1] durable
  int64_t subscribeResumes = 0, subscribeAlters = 0, subscribesFailed = 0;
  int64_t subscriptionDeletes[2] = {0, 0};  // [0] non-durable, [1] durable
  int64_t subRequests = 0;
  int64_t publishes[2] = {0, 0}, publishBytes[2] = {0, 0};  // publications put to topics
  int64_t publishesNoSubscriber = 0;
  int64_t deliveries = 0;  // messages given to subscriptions
};

// One statistics interval: from `start` to `end`, the counters of the
// queue manager and of every queue that existed at `end`.
struct ActivitySnapshot {
  TimePoint start;
  TimePoint end;
  QMgrActivity qmgr;
  std::unordered_map<std::string, QueueActivity> queues;
};

// What a control verb answers: an exit status for xbqmctl (0 success) and
// the text it prints.
struct ControlResult {
  int status = 0;
  std::string output;
};
using ControlHandler = std::function<ControlResult(const std::vector<std::string>& args)>;

enum class LogLevel { kError, kWarn, kInfo, kDebug };

// True when a subscription to `pattern` receives publications on `topic`.
// "#" stands for any number of levels (none included), "+" for exactly one;
// both only as a whole level. Never backtracks: the cost is linear in the
// topic for a given pattern, so it may run for every publication.
bool TopicMatches(std::string_view pattern, std::string_view topic);

// What a service can see of and do to the queue manager.
class ServiceHost {
 public:
  virtual ~ServiceHost() = default;

  // --- messages -----------------------------------------------------------

  // Takes the first message of the named queue that matches the request,
  // waiting up to req.wait for one to arrive. Returns XBRC_NO_MSG_AVAILABLE
  // when none came, XBRC_UNKNOWN_OBJECT_NAME for a queue that does not
  // exist, XBRC_Q_DELETED when it was deleted during the wait,
  // XBRC_Q_MGR_STOPPING when the queue manager began to stop, and
  // XBRC_GET_INHIBITED. Expired messages are discarded, never returned.
  virtual Reason GetMessage(std::string_view queue, const GetRequest& req, Message* out) = 0;

  // Puts a message on the named queue (a local or dynamic queue; the name
  // of a model queue is unknown). Fills md.msgId, md.correlId as options
  // ask, and md.putDate/putTime. Returns XBRC_UNKNOWN_OBJECT_NAME,
  // XBRC_Q_FULL, XBRC_PUT_INHIBITED or XBRC_MSG_TOO_BIG_FOR_Q.
  virtual Reason PutMessage(std::string_view queue, Message* msg, const PutOptions& opts) = 0;

  // Publishes on a topic string (no wildcards) to every matching
  // subscription; `retain` keeps it as the topic's retained publication,
  // replacing the previous one, and delivers it to later subscriptions at
  // once. `delivered` (optional) receives the number of subscriptions that
  // got it. Returns XBRC_TOPIC_STRING_ERROR for an empty or wildcard topic.
  virtual Reason Publish(std::string_view topic, const Message& msg, bool retain,
                         int32_t* delivered) = 0;

  // True when at least one subscription would receive a publication on
  // `topic`. Cheap enough to be asked for every queue every interval.
  virtual bool HasSubscriber(std::string_view topic) = 0;

  // --- snapshots ----------------------------------------------------------

  virtual QMgrInfo QueueManager() = 0;
  // Every queue (local, model and dynamic), in name order.
  virtual std::vector<QueueInfo> Queues() = 0;
  virtual std::optional<QueueInfo> Queue(std::string_view name) = 0;
  // Every subscription, in name order.
  virtual std::vector<SubscriptionInfo> Subscriptions() = 0;
  virtual std::vector<ConnectionInfo> Connections() = 0;

  // Returns the queue's figures as they stood and starts a new counting
  // period: high depth becomes the current depth, enqueue and dequeue
  // counts 0. Returns nothing for an unknown queue.
  virtual std::optional<QueueInfo> ResetQueueStatistics(std::string_view name) = 0;

  // The activity counted since the previous call that reset them (or
  // since the start); with `reset` a new interval begins at once, so no
  // activity falls between two intervals.
  virtual ActivitySnapshot Activity(bool reset) = 0;

  // --- objects ------------------------------------------------------------

  // Defines a local or model queue. XBRC_OBJECT_ALREADY_EXISTS when the name
  // is taken and !replace; with replace an existing queue of the same type
  // keeps its messages and takes the new attributes (XBRC_OBJECT_TYPE_ERROR
  // for one of another type).
  virtual Reason DefineQueue(const QueueDef& def, bool replace) = 0;
  // Deletes a queue. XBRC_OBJECT_IN_USE while a handle is open on it,
  // XBRC_Q_NOT_EMPTY when it holds messages and !purge,
  // XBRC_UNKNOWN_OBJECT_NAME when there is none.
  virtual Reason DeleteQueue(std::string_view name, bool purge) = 0;
  // Removes every committed message. XBRC_OBJECT_IN_USE when uncommitted
  // messages exist.
  virtual Reason ClearQueue(std::string_view name) = 0;

  // Defines an administrative durable subscription (XBSUBTYPE_ADMIN).
  // XBRC_SUB_ALREADY_EXISTS, XBRC_UNKNOWN_OBJECT_NAME for a missing queue.
  virtual Reason DefineSubscription(std::string_view name, std::string_view topic,
                                    std::string_view destination) = 0;
  // Deletes a subscription by name. XBRC_NO_SUBSCRIPTION when there is
  // none, XBRC_SUBSCRIPTION_IN_USE while a connection has it open (a
  // non-durable one always is: it ends with its handle). A managed
  // destination queue goes with it.
  virtual Reason DeleteSubscription(std::string_view name) = 0;

  // --- scenario, control, housekeeping ------------------------------------

  // The whole scenario document (a null node when xbqmsim was started with a
  // name only). A service reads its own top-level sections in Start and
  // must catch YAML::Exception itself; once every service has started the
  // document is dropped and this gives a null node.
  virtual const YAML::Node& Scenario() = 0;

  // Registers a verb of the control command (xbqmctl VERB ARGS...). The
  // handler runs on the control thread with no lock held. Names are
  // lower-case words ("publish-stats"); a verb registered twice replaces the
  // first registration.
  virtual void AddControlVerb(std::string verb, std::string usage, ControlHandler handler) = 0;

  // Runs `task` every `interval` on the host's timer thread until shutdown
  // (first run one interval after the call). Tasks of all services share that
  // thread, so a task must not block for long; one that needs to should run
  // its own thread and stop it in Service::Stop.
  virtual void AddPeriodicTask(std::string name, std::chrono::milliseconds interval,
                               std::function<void()> task) = 0;

  // True once shutdown has begun.
  virtual bool Stopping() = 0;

  // The queue manager's clock: the system clock or, when the scenario
  // freezes it (`clock: {frozenAt: ...}`), always that one instant. A frozen
  // queue manager runs no periodic task (time does not pass), and a service
  // then reports only what follows from the scenario and the calls made:
  // never the machine's own figures, nor when a call was made.
  virtual TimePoint Now() = 0;
  virtual bool ClockFrozen() = 0;

  // Writes one line to the simulator's log (standard error).
  virtual void Log(LogLevel level, std::string_view service, std::string_view text) = 0;
};

// A service of the simulated queue manager.
class Service {
 public:
  virtual ~Service() = default;
  [[nodiscard]] virtual std::string_view Name() const = 0;
  // Called once, after the scenario is loaded and before applications can
  // connect. A non-empty result is an error text (for example a bad scenario
  // section): xbqmsim logs it and exits with status 2.
  // REQUIRES: `host` outlives the service.
  virtual std::string Start(ServiceHost& host) = 0;
  // Called once at shutdown, after Stopping() turned true, every blocked
  // GetMessage returned XBRC_Q_MGR_STOPPING and the timer thread ended (no
  // periodic task runs any more). Services stop in reverse start order. Must
  // join every thread the service started.
  virtual void Stop() = 0;
};

// The registration point: the services xbqmsim starts, in start order.
// Defined in services_registry.cpp.
std::vector<std::unique_ptr<Service>> CreateServices();

}  // namespace xbqm

#endif  // XBM_QMGR_SERVICES_SERVICES_H
