// objects_service.h - the service that loads the scenario objects of the
// command server and the statistics publisher, and lets the control command
// stop and start channels ("channel-stop NAME", "channel-start NAME").
#ifndef XBM_QMGR_WORLD_OBJECTS_SERVICE_H
#define XBM_QMGR_WORLD_OBJECTS_SERVICE_H

#include <memory>

#include "services.h"
#include "world/simworld.h"

namespace xbqm {

// Start it before the services that read `world`.
std::unique_ptr<Service> MakeScenarioObjects(std::shared_ptr<world::World> world);

}  // namespace xbqm

#endif  // XBM_QMGR_WORLD_OBJECTS_SERVICE_H
