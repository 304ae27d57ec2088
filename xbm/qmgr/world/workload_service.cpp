/*
 * Turns each scenario entry into a flow that keeps fractional debts of puts and gets, so a rate
 * below one a second still averages out. Start validates the whole list and registers the periodic
 * task only if there is at least one flow. Each tick then adds that second's share to the debts
 * and pays them off in whole messages through the host pointer, which Start sets before
 * registering the task.
 */
#include "world/workload_service.h"

#include <cmath>
#include <mutex>

namespace xbqm {
namespace {

struct Flow {
  std::string queue;  // or the topic, for a publication flow
  bool topic = false;
  double putsPerSecond = 0, getsPerSecond = 0;
  int32_t bytes = 256;
  bool persistent = false;
  double putDue = 0, getDue = 0;  // fractions carried to the next second
  uint32_t wave = 0;
};

class Workload : public Service {
 public:
  [[nodiscard]] std::string_view Name() const override { return "workload"; }

  std::string Start(ServiceHost& host) override {
    host_ = &host;
    try {
      const YAML::Node w = host.Scenario()["workload"];
      if (!w || w.IsNull()) return "";
      if (!w.IsSequence()) return "workload: expected a list";
      for (size_t i = 0; i < w.size(); ++i) {
        const YAML::Node& n = w[i];
        const std::string where = "workload: entry " + std::to_string(i + 1) + ": ";
        Flow f;
        if (n["queue"]) {
          f.queue = n["queue"].as<std::string>();
          if (!host.Queue(f.queue)) return where + "no queue " + f.queue;
        } else if (n["topic"]) {
          f.queue = n["topic"].as<std::string>();
          f.topic = true;
        } else {
          return where + "queue or topic required";
        }
        f.putsPerSecond = n["putsPerSecond"] ? n["putsPerSecond"].as<double>() : 0;
        f.getsPerSecond = n["getsPerSecond"] ? n["getsPerSecond"].as<double>() : 0;
        f.bytes = n["messageBytes"] ? n["messageBytes"].as<int32_t>() : 256;
        f.persistent = n["persistent"] && n["persistent"].as<bool>();
        if (f.putsPerSecond < 0 || f.getsPerSecond < 0 || f.bytes < 0 || f.bytes > 1048576) {
          return where + "rates must not be negative, messageBytes at most 1048576";
        }
        // Phase in radians for the sine in Tick, different for each entry so that the flows do not
        // peak together.
        f.wave = static_cast<uint32_t>(i * 7919);
        flows_.push_back(std::move(f));
      }
    } catch (const YAML::Exception& e) {
      // A value of the wrong type makes as<>() throw; it becomes an error text like the other
      // faults.
      return std::string("workload: ") + e.what();
    }
    if (!flows_.empty()) {
      host.AddPeriodicTask("workload", std::chrono::seconds(1), [this] { Tick(); });
    }
    return "";
  }

  void Stop() override {}

 private:
  void Tick() {
    std::lock_guard lock(mu_);
    const double t = std::chrono::duration<double>(host_->Now().time_since_epoch()).count();
    for (Flow& f : flows_) {
      // Rates swing by half around their mean, so depths rise and fall.
      const double swing = 1 + 0.5 * std::sin(2 * 3.14159265358979 * t / 90 + f.wave);
      // At 2.5 a second and a swing of 1, this tick sends two and carries 0.5; the next reaches
      // 3.0 and sends three.
      f.putDue += f.putsPerSecond * swing;
      // Mirrors the put factor: when puts run at 1.5 times their rate, gets run at 0.5, yet both
      // average their configured rate.
      f.getDue += f.getsPerSecond * (2 - swing);
      Message m;
      m.md.format = "XBSTR";
      m.md.persistence = f.persistent ? XBPER_PERSISTENT : XBPER_NOT_PERSISTENT;
      m.data.assign(static_cast<size_t>(f.bytes), 'w');
      for (; f.putDue >= 1; f.putDue -= 1) {
        if (f.topic) {
          host_->Publish(f.queue, m, false, nullptr);
        } else if (host_->PutMessage(f.queue, &m, PutOptions{}) != XBRC_NONE) {
          f.putDue = 0;  // full or inhibited: try again next second
          break;
        }
      }
      // Runs after the puts, so messages from this tick can be taken at once.
      for (; f.getDue >= 1 && !f.topic; f.getDue -= 1) {
        Message got;
        if (host_->GetMessage(f.queue, GetRequest{}, &got) != XBRC_NONE) {
          // Drops the unmet debt, so that gets missed on an empty queue do not pile up into a
          // later burst.
          f.getDue = 0;
          break;
        }
      }
    }
  }

  ServiceHost* host_ = nullptr;
  std::mutex mu_;  // guards flows_ while a tick runs
  std::vector<Flow> flows_;
};

}  // namespace

std::unique_ptr<Service> MakeWorkload() {
  return std::make_unique<Workload>();
}

}  // namespace xbqm
