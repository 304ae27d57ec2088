/*
 * Turns counted activity and host figures into statistics publications and sends them through a
 * ServiceHost. MakeInterval takes one snapshot of the host's state, walks the catalogue and hands
 * topic and data to a sink. Publish sends them straight on, while Flood stores them first and
 * replays them. StatisticsPublisher wires this to a periodic task and control verbs. Start must
 * run before any of them, since it sets the host they use. Taking an interval resets the activity
 * counters, so runs share state and the service serialises them with a mutex.
 */
#include "stats/publisher.h"

#include <atomic>
#include <functional>
#include <map>
#include <mutex>

#include "stats/publications.h"

namespace xbqm {
namespace {

using stats::ClassDef;
using stats::Scope;
using stats::TypeDef;

using Sink = std::function<void(const std::string& topic, std::vector<uint8_t> data)>;

// Makes one interval's resource publications and hands each to `sink`.
void MakeInterval(ServiceHost& host, const world::Objects& objects, stats::HostSampler& sampler,
                  const Sink& publish) {
  const TimePoint now = host.Now();
  // Passing true starts a new counting period. This happens before any subscriber check, so
  // activity nobody subscribed to is dropped, not carried into the next interval.
  const ActivitySnapshot act = host.Activity(true);
  const QMgrInfo qm = host.QueueManager();
  const bool frozen = host.ClockFrozen();
  const stats::HostFigures hf = frozen ? stats::FrozenHostFigures() : sampler.Sample(".");
  const std::vector<SubscriptionInfo> subs = host.Subscriptions();
  const std::vector<ConnectionInfo> conns = host.Connections();

  stats::ValueContext base;
  // The context points at locals of this call and at the caller's `objects`, so the values must be
  // computed before this function returns.
  base.qmgr = &act.qmgr;
  base.host = &hf;
  base.objects = &objects;
  // A frozen clock measures no interval: each one is the scenario's.
  base.interval = frozen ? std::chrono::duration<double>(objects.statistics.interval).count()
                         : std::max(0.001, world::Seconds(act.start, act.end));
  // Clamped so that a clock reading earlier than the start time gives an uptime of 0, not a
  // negative one.
  base.uptime = std::max(0.0, world::Seconds(qm.started, now));
  base.at = world::Seconds(TimePoint{}, now);
  base.connections = static_cast<int32_t>(conns.size());
  for (const SubscriptionInfo& s : subs) ++(s.durable ? base.durableSubs : base.nonDurableSubs);
  // A 10 s interval becomes 10,000,000 microseconds; the 0.001 s floor for a running clock becomes
  // 1,000, so the published interval is not zero there.
  const int64_t micros = static_cast<int64_t>(base.interval * 1e6);
  const std::string& root = objects.statistics.metadataRoot;

  std::vector<QueueInfo> queues;
  std::map<std::string, int32_t> apps;
  const QueueActivity idle;
  for (const ClassDef& c : stats::Catalogue()) {
    // The queue list is fetched when the first queue class comes up and reused for later types, so
    // they all describe the same set of queues.
    if (c.scope == Scope::kQueue && queues.empty()) queues = host.Queues();
    if (c.scope == Scope::kApplication && apps.empty()) {
      for (const ConnectionInfo& ci : conns) ++apps[ci.applName];
    }
    for (const TypeDef& t : c.types) {
      const std::string pattern = stats::ObjectTopic(root, qm.name, c, t);
      // Queue manager topics need no "%s". `at` is then npos, `head` is the whole pattern and
      // `tail` is empty, so the +2 that skips the placeholder is not evaluated.
      const size_t at = pattern.find("%s");
      const std::string head = pattern.substr(0, at);
      const std::string tail = at == std::string::npos ? "" : pattern.substr(at + 2);
      auto topicOf = [&](std::string_view name) {
        return std::string(head).append(name).append(tail);
      };
      switch (c.scope) {
        case Scope::kQueueManager:
          // Checking for a subscriber first avoids building a publication that nobody would
          // receive.
          if (host.HasSubscriber(pattern)) {
            publish(pattern, stats::ResourcePublication(c, t, base, 0, "", micros));
          }
          break;
        case Scope::kQueue:
          for (const QueueInfo& q : queues) {
            if (q.def.type != XBQT_LOCAL) continue;
            // The topic may carry "&" for "/", but the publication itself gets the unchanged queue
            // name: APP/ORDERS is published under APP&ORDERS and still names APP/ORDERS inside.
            const std::string topic = topicOf(stats::TopicName(q.def.name, qm.commandLevel));
            if (!host.HasSubscriber(topic)) continue;
            stats::ValueContext ctx = base;
            const auto a = act.queues.find(q.def.name);
            // A queue without counted activity is missing from the map. It is still published,
            // with the figures of an empty QueueActivity.
            ctx.queue = a == act.queues.end() ? &idle : &a->second;
            ctx.queueInfo = &q;
            publish(topic, stats::ResourcePublication(c, t, ctx, XBCA_Q_NAME, q.def.name, micros));
          }
          break;
        case Scope::kReplica:
          for (const world::NhaReplica& r : objects.replicas) {
            const std::string topic = topicOf(r.name);
            if (!host.HasSubscriber(topic)) continue;
            stats::ValueContext ctx = base;
            ctx.replica = &r;
            publish(topic, stats::ResourcePublication(c, t, ctx, XBCACF_NHA_INSTANCE_NAME, r.name,
                                                      micros));
          }
          break;
        case Scope::kApplication:
          for (const auto& [name, n] : apps) {
            // An empty name would leave an empty topic level, "/" would add levels, and "#" and
            // "+" are wildcards, so such applications get no publication.
            if (name.empty() || name.find_first_of("/#+") != std::string::npos) continue;
            const std::string topic = topicOf(name);
            if (!host.HasSubscriber(topic)) continue;
            stats::ValueContext ctx = base;
            ctx.appInstances = n;
            publish(topic, stats::ResourcePublication(c, t, ctx, XBCA_APPL_ID, name, micros));
          }
          break;
      }
    }
  }
}

int Publish(ServiceHost& host, const world::Objects& objects, stats::HostSampler& sampler) {
  Message msg;
  msg.md.format = "XBADMIN";
  msg.md.msgType = XBMT_DATAGRAM;
  int count = 0;
  MakeInterval(host, objects, sampler, [&](const std::string& topic, std::vector<uint8_t> data) {
    msg.data = std::move(data);
    // Counts publications the host accepted, whether or not a subscription's queue got a copy;
    // Flood counts more strictly.
    if (host.Publish(topic, msg, false, nullptr) == XBRC_NONE) ++count;
  });
  return count;
}

// Publishes `total` publications at once: the publications of one interval
// over and over. Returns the number that reached a subscription's queue.
int64_t Flood(ServiceHost& host, const world::Objects& objects, stats::HostSampler& sampler,
              int64_t total) {
  // The interval is made once and kept, because making it again would reset the counters and give
  // different data on each pass.
  std::vector<std::pair<std::string, std::vector<uint8_t>>> one;
  MakeInterval(host, objects, sampler, [&](const std::string& topic, std::vector<uint8_t> data) {
    one.emplace_back(topic, std::move(data));
  });
  if (one.empty()) return 0;
  Message msg;
  msg.md.format = "XBADMIN";
  msg.md.msgType = XBMT_DATAGRAM;
  int64_t delivered = 0;
  for (int64_t i = 0; i < total && !host.Stopping(); ++i) {
    // Cycles through the stored set in order. With two publications and a total of 5001, the first
    // goes out 2501 times and the second 2500.
    const auto& [topic, data] = one[static_cast<size_t>(i) % one.size()];
    msg.data = data;
    int32_t n = 0;
    if (host.Publish(topic, msg, false, &n) == XBRC_NONE && n > 0) ++delivered;
  }
  return delivered;
}

// Accepts plain decimal digits only, so signs and spaces fail. Twelve digits at most keep `v`
// below 10^12, far from overflow, before the comparison with `most`. `*out` is left alone on
// failure.
bool ParseCount(const std::string& s, int64_t most, int64_t* out) {
  if (s.empty() || s.size() > 12) return false;
  int64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v > most) return false;
  *out = v;
  return true;
}

// The service keeps a raw pointer to the host, and the callbacks it registers capture `this`, so
// both objects must outlive any call of those callbacks.
class StatisticsPublisher : public Service {
 public:
  explicit StatisticsPublisher(std::shared_ptr<world::World> world) : world_(std::move(world)) {}

  [[nodiscard]] std::string_view Name() const override { return "statistics"; }

  // Publishes the retained metadata before registering the periodic task, so subscribers can look
  // up elements before values arrive. Returns an empty string on success; the first metadata topic
  // that fails ends the start with its reason.
  std::string Start(ServiceHost& host) override {
    host_ = &host;
    const world::Objects objects = world_->Snapshot();
    const QMgrInfo qm = host.QueueManager();
    for (const std::string& l : objects.statistics.locales) {
      if (l != stats::kGermanLocale) {
        host.Log(LogLevel::kWarn, Name(), "no translated descriptions for locale " + l);
      }
    }
    Message msg;
    msg.md.format = "XBADMIN";
    msg.md.msgType = XBMT_DATAGRAM;
    for (stats::Publication& p : stats::MetadataPublications(objects.statistics.metadataRoot,
                                                             qm.name, objects.statistics.locales)) {
      msg.data = std::move(p.data);
      if (const Reason r = host.Publish(p.topic, msg, true, nullptr); r != XBRC_NONE) {
        return "cannot publish " + p.topic + ": reason " + std::to_string(r);
      }
    }
    // Count the first interval from now.
    host.Activity(true);
    // The period comes from the snapshot taken above and is handed over once, here.
    host.AddPeriodicTask("statistics", objects.statistics.interval, [this] { PublishNow(); });
    host.AddControlVerb("publish-stats", "publish-stats   publish one statistics interval now",
                        [this](const std::vector<std::string>& args) -> ControlResult {
                          if (!args.empty()) return {2, "usage: publish-stats\n"};
                          return {0, "published " + std::to_string(PublishNow()) + "\n"};
                        });
    host.AddControlVerb(
        "stats", "stats stop|start                      stop or resume publishing statistics",
        [this](const std::vector<std::string>& args) -> ControlResult {
          if (args.size() != 1 || (args[0] != "stop" && args[0] != "start")) {
            return {2, "usage: stats stop|start\n"};
          }
          stopped_ = args[0] == "stop";
          return {0, stopped_ ? "statistics stopped\n" : "statistics started\n"};
        });
    host.AddControlVerb("stats-flood",
                        "stats-flood N                         publish N publications at once",
                        [this](const std::vector<std::string>& args) -> ControlResult {
                          int64_t n = 0;
                          if (args.size() != 1 || !ParseCount(args[0], 10000000, &n)) {
                            return {2, "usage: stats-flood N (0 to 10000000)\n"};
                          }
                          std::lock_guard lock(mu_);
                          const int64_t got = Flood(*host_, world_->Snapshot(), sampler_, n);
                          return {0, "delivered " + std::to_string(got) + " of " +
                                         std::to_string(n) + " publications\n"};
                        });
    return "";
  }

  void Stop() override {}

 private:
  // Nothing is published while stopped, on request or by the interval.
  int PublishNow() {
    // Returning before Publish leaves the activity counters untouched, so stopping alone does not
    // reset them: the first interval after a restart also covers the stopped time.
    if (stopped_) return 0;
    std::lock_guard lock(mu_);
    return Publish(*host_, world_->Snapshot(), sampler_);
  }

  std::shared_ptr<world::World> world_;
  ServiceHost* host_ = nullptr;
  std::mutex mu_;  // guards sampler_ and keeps two intervals from overlapping
  stats::HostSampler sampler_;
  // Atomic because the "stats" verb sets it and PublishNow reads it without holding mu_.
  std::atomic<bool> stopped_{false};
};

}  // namespace

std::unique_ptr<Service> MakeStatisticsPublisher(std::shared_ptr<world::World> world) {
  return std::make_unique<StatisticsPublisher>(std::move(world));
}

// The sampler is new on each call, so with a running clock the CPU percentages cover the time
// since boot or process start, not since the previous call.
int PublishStatisticsInterval(ServiceHost& host, const world::Objects& objects) {
  stats::HostSampler sampler;
  return Publish(host, objects, sampler);
}

}  // namespace xbqm
