// The lifecycle of a connection's discovery: the first discovery after a
// connect (the model, the queues, and the resource subscriptions for the
// queue manager, every monitored queue and the replicas), the rediscoveries
// that follow the queues and channels as they come and go, and the check of
// the queue manager against the configuration.
//
// Every operation works on the current connection and the process-wide
// object tables (globals.h); the caller serialises all calls.
#ifndef XBMETRIC_LIFECYCLE_H
#define XBMETRIC_LIFECYCLE_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbifmt.h"

namespace xbmetric {

struct connectionInfo;

// What DiscoverAndSubscribe and RediscoverAndSubscribe are asked to find.
struct DiscoverySettings {
  std::string MetaPrefix;  // replaces the start of the monitoring topics; empty for the standard
  std::string QueueList;   // queue patterns
  bool CheckQueueList = false;            // resolve the patterns against the queue manager
  std::string QueueSubscriptionSelector;  // upper case
};

inline void describeFields(zarvo::FieldWriter& w, const DiscoverySettings& d) {
  w.field("MetaPrefix", d.MetaPrefix)
      .field("QueueList", d.QueueList)
      .field("CheckQueueList", d.CheckQueueList)
      .field("QueueSubscriptionSelector", d.QueueSubscriptionSelector);
}

// The first discovery after a connect: the model, the queues, and the
// subscriptions for the queue manager, every monitored queue and the
// replicas.
zarvo::Error DiscoverAndSubscribe(const DiscoverySettings& settings);
// A later one: queues found again, new ones subscribed, vanished ones
// unsubscribed and forgotten, and every subscription of a queue no longer
// in the table removed. When the queue names cannot be inquired the queues
// stay as they were. The model stays.
zarvo::Error RediscoverAndSubscribe(const DiscoverySettings& settings);
// Rebuilds the channel (OBJ_CHANNEL) or AMQP channel (OBJ_AMQP_CHANNEL)
// table from the patterns.
zarvo::Error RediscoverAttributes(int kind, const std::string& patterns);

// What VerifyConfig finds: severity 0 (nothing to say, or the inquiry failed
// with `err`), 1 (a warning) or 2 (an error), with the finding's text.
struct [[nodiscard]] ConfigFinding {
  int severity = 0;
  zarvo::Error err;
};
// Checks the queue manager against the configuration after discovery, and
// keeps the maximum depth of the publication reply queue (and of the status
// reply queue made from the same model) for the checks of lost messages.
ConfigFinding VerifyConfig();

zarvo::Error discoverAndSubscribe(const DiscoverySettings& settings, bool redo);
zarvo::Error createSubscriptions();

// The checks of discovery and VerifyConfig, on their inputs.
// The handle limit needed for `queueCount` monitored queues, when it applies.
zarvo::Error checkHandleLimit(const connectionInfo& ci, size_t queueCount);
// Whether queue depth must come from queue status with this selector.
bool depthFromStatusFor(std::string_view queueSubscriptionSelector);
struct ReplyQueueFacts {
  int64_t maxDepth = 0;
  int64_t definitionType = 0;
};
ConfigFinding verifyFindings(const connectionInfo& ci, const ReplyQueueFacts& q, size_t queueCount,
                             size_t channelCount);

}  // namespace xbmetric

#endif  // XBMETRIC_LIFECYCLE_H
