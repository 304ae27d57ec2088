// fakehost.h - an in-memory ServiceHost for the unit tests of services.
//
// Queues hold messages in order; publications go to every subscription whose
// topic pattern matches, retained ones also to later subscriptions. The
// figures that a real queue manager keeps (connections, activity, queue
// statistics) are fields the test sets. Thread-safe like the real host:
// every method takes `mu`; tests set the public fields before starting a
// service or under `mu`.
#ifndef XBM_QMGR_TESTING_FAKEHOST_H
#define XBM_QMGR_TESTING_FAKEHOST_H

#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>

#include "services.h"

namespace xbqm::testing {

class FakeHost : public ServiceHost {
 public:
  FakeHost();

  // --- what a test arranges -------------------------------------------
  std::mutex mu;
  QMgrInfo qmgr;
  std::vector<ConnectionInfo> connections;
  ActivitySnapshot activity;
  YAML::Node scenario;
  std::map<std::string, ControlHandler> verbs;
  std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> tasks;
  std::vector<std::string> logs;
  std::atomic<bool> stopping{false};
  int64_t publications = 0;           // publications made through Publish
  std::optional<TimePoint> frozenAt;  // the clock, when a test freezes it
  // When set, Queue() and Queues() call it first (under mu): a test makes it
  // throw, as a snapshot that runs out of memory would.
  std::function<void()> snapshotFault;

  // A local queue with `depth` messages put `age` ago.
  void AddQueue(const QueueDef& def, int depth = 0, std::chrono::seconds age = {});
  // A subscription; retained publications that match are delivered at once.
  SubscriptionInfo& AddSubscription(const std::string& name, const std::string& topic,
                                    const std::string& destination, bool durable);
  // Takes every message of a queue.
  std::vector<Message> Drain(const std::string& queue);
  ControlResult Control(const std::string& verb, const std::vector<std::string>& args);
  // Ends every wait, as a stopping queue manager does.
  void BeginStop();

  // --- ServiceHost -------------------------------------------------------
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
  const YAML::Node& Scenario() override { return scenario; }
  void AddControlVerb(std::string verb, std::string usage, ControlHandler handler) override;
  void AddPeriodicTask(std::string name, std::chrono::milliseconds interval,
                       std::function<void()> task) override;
  bool Stopping() override { return stopping; }
  TimePoint Now() override { return frozenAt ? *frozenAt : Clock::now(); }
  bool ClockFrozen() override { return frozenAt.has_value(); }
  void Log(LogLevel level, std::string_view service, std::string_view text) override;

 private:
  struct Q {
    QueueInfo info;
    std::deque<Message> msgs;
  };
  Reason PutLocked(std::string_view queue, Message* msg, const PutOptions& opts);
  void DeliverLocked(SubscriptionInfo& sub, std::string_view topic, const Message& msg);

  std::map<std::string, Q, std::less<>> queues_;
  std::vector<SubscriptionInfo> subs_;
  std::map<std::string, Message, std::less<>> retained_;
  std::condition_variable cv_;
  uint32_t nextId_ = 1;
};

}  // namespace xbqm::testing

#endif  // XBM_QMGR_TESTING_FAKEHOST_H
