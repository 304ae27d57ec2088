/*
 * Loads the scenario's objects into a shared World when the service starts, then registers two
 * control verbs that act on it. Start stores the host first, because the verb handlers later ask
 * it for the time. A load error is returned as text, with World left as it was and no verb added.
 */
#include "world/objects_service.h"

namespace xbqm {
namespace {

class ScenarioObjects : public Service {
 public:
  explicit ScenarioObjects(std::shared_ptr<world::World> world) : world_(std::move(world)) {}

  [[nodiscard]] std::string_view Name() const override { return "scenario objects"; }

  std::string Start(ServiceHost& host) override {
    host_ = &host;
    world::Objects objects;
    std::string err = world::LoadObjects(host.Scenario(), host.QueueManager().started, &objects);
    if (!err.empty()) return err;
    world_->Set(std::move(objects));
    // The handlers capture this, so the service must outlive their use by the host.
    for (const bool running : {false, true}) {
      host.AddControlVerb(running ? "channel-start" : "channel-stop",
                          running ? "channel-start CHANNEL" : "channel-stop CHANNEL",
                          [this, running](const std::vector<std::string>& args) {
                            return SetRunning(args, running);
                          });
    }
    return "";
  }

  void Stop() override {}

 private:
  ControlResult SetRunning(const std::vector<std::string>& args, bool running) {
    // Code 2 means wrong usage, 1 no instance of that channel, 0 done, even if it already was in
    // that state.
    if (args.size() != 1)
      return {2, "usage: channel-" + std::string(running ? "start" : "stop") + " CHANNEL\n"};
    if (!world_->SetChannelRunning(args[0], running, host_->Now())) {
      return {1, "channel " + args[0] + " has no instance\n"};
    }
    return {0, "channel " + args[0] + (running ? " started\n" : " stopped\n")};
  }

  std::shared_ptr<world::World> world_;
  ServiceHost* host_ = nullptr;
};

}  // namespace

std::unique_ptr<Service> MakeScenarioObjects(std::shared_ptr<world::World> world) {
  return std::make_unique<ScenarioObjects>(std::move(world));
}

}  // namespace xbqm
