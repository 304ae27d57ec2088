// workload_service.h - a steady workload inside the simulated queue
// manager, so that depths, ages, counters and statistics move without an
// outside application. The scenario's `workload` section lists queues with
// put and get rates and topics with publication rates; once a second the
// service puts, gets and publishes that many messages.
#ifndef XBM_QMGR_WORLD_WORKLOAD_SERVICE_H
#define XBM_QMGR_WORLD_WORKLOAD_SERVICE_H

#include <memory>

#include "services.h"

namespace xbqm {

std::unique_ptr<Service> MakeWorkload();

}  // namespace xbqm

#endif  // XBM_QMGR_WORLD_WORKLOAD_SERVICE_H
