// publisher.h - the statistics publisher of the simulated queue manager.
//
// At start it publishes the metadata tree as retained publications; then,
// every statistics interval (the scenario's, 10 s by default) and whenever
// the control verb "publish-stats" asks, it publishes one resource
// publication per queue-manager type, per type of every queue whose topic
// has a subscriber, per type of every native HA replica and of every
// application, from the activity counted since the previous interval.
#ifndef XBM_QMGR_STATS_PUBLISHER_H
#define XBM_QMGR_STATS_PUBLISHER_H

#include <memory>

#include "services.h"
#include "world/simworld.h"

namespace xbqm {

// REQUIRES: `world` is filled before the service starts.
std::unique_ptr<Service> MakeStatisticsPublisher(std::shared_ptr<world::World> world);

// Publishes one interval at once through `host`; returns the number of
// publications made. Exposed for the benchmarks.
int PublishStatisticsInterval(ServiceHost& host, const world::Objects& objects);

}  // namespace xbqm

#endif  // XBM_QMGR_STATS_PUBLISHER_H
