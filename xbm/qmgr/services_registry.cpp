// The services that xbqmsim starts, in start order. Add a service by adding
// its factory call here.
#include "cmdserver/cmdserver.h"
#include "services.h"
#include "stats/publisher.h"
#include "world/objects_service.h"
#include "world/workload_service.h"

namespace xbqm {

std::vector<std::unique_ptr<Service>> CreateServices() {
  std::vector<std::unique_ptr<Service>> services;
  // The scenario objects first: the command server and the statistics
  // publisher read them from their start on.
  auto objects = std::make_shared<world::World>();
  services.push_back(MakeScenarioObjects(objects));
  services.push_back(MakeCommandServer(objects));
  services.push_back(MakeStatisticsPublisher(objects));
  services.push_back(MakeWorkload());
  return services;
}

}  // namespace xbqm
