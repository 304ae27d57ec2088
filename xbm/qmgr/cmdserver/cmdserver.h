// cmdserver.h - the command server of the simulated queue manager.
//
// One thread takes PCF requests from the command queue
// ("SYSTEM.ADMIN.COMMAND.QUEUE", on Vantor "SYSTEM.COMMAND.INPUT") and puts
// the reply set of each on the request's reply-to queue, every reply with
// the request's MsgId as its CorrelId. A request that cannot be answered
// gets a failed reply; nothing a request holds stops the server.
#ifndef XBM_QMGR_CMDSERVER_CMDSERVER_H
#define XBM_QMGR_CMDSERVER_CMDSERVER_H

#include <memory>

#include "services.h"
#include "world/simworld.h"

namespace xbqm {

// REQUIRES: `world` is filled before the service starts (the scenario
// objects service, started first, does that).
std::unique_ptr<Service> MakeCommandServer(std::shared_ptr<world::World> world);

}  // namespace xbqm

#endif  // XBM_QMGR_CMDSERVER_CMDSERVER_H
