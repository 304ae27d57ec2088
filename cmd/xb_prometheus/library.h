// The collection library as the gauges and the scrapes see it.
//
// The exporter reaches the collection library only through this interface:
// the real one (realLibrary) calls the xbmetric functions of the same names
// on the default connection; tests hand the exporter a fake with a model and
// status sets of their own. The status collections are called by kind: the
// exporter's row of a kind (statuskinds.h) names the library's entry points
// of its collection, which the real library calls and a fake records. The
// value normalisers are not here: they are pure functions of xbmetric that
// the exporter calls directly.
//
// Like the library itself, an implementation is called by one task at a
// time: the exporter holds its collection lock around every call.
#ifndef XB_PROMETHEUS_LIBRARY_H
#define XB_PROMETHEUS_LIBRARY_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "xbmetric/lifecycle.h"
#include "xbmetric/status.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

// The collection library's entry points for the statuses of one
// collection: one kind's, or the usage command's buffer pools and page
// sets.
struct StatusCollection {
  std::string_view step;  // "channel", ..., "usage": its word in the step families
  // Builds its attribute tables, once per connection.
  void (*initAttributes)() = nullptr;
  // One collection over the comma-separated patterns (ignored by a
  // collection that takes none).
  zarvo::Error (*collect)(const std::string& patterns) = nullptr;
};

class CollectionLibrary {
 public:
  virtual ~CollectionLibrary() = default;

  // The published metric model and the status set of a kind; both live as
  // long as the library. Null for a kind without a set.
  virtual xbmetric::AllMetrics& GetPublishedMetrics() = 0;
  virtual xbmetric::StatusSet* GetObjectStatus(int kind) = 0;

  // The attribute tables of a status collection, built once per connection.
  virtual void InitAttributes(const StatusCollection& c) = 0;

  // Facts of the connected queue manager; 0 without one.
  virtual int32_t GetPlatform() = 0;
  virtual int32_t GetCommandLevel() = 0;
  // The publications read by the latest ProcessPublications.
  virtual int GetProcessPublicationCount() = 0;

  // Label values: "-" when there is nothing to say.
  virtual std::string GetObjectDescription(const std::string& name, int kind) = 0;
  virtual std::string GetQueueAttribute(const std::string& queueName, int32_t attribute) = 0;
  virtual std::string GetQueueManagerAttribute(const std::string& qMgrName, int32_t attribute) = 0;
  // The usage of a monitored queue from its attributes; none for a queue
  // that is not monitored.
  virtual std::optional<int64_t> GetQueueUsage(const std::string& queueName) = 0;

  // One collection's calls, in the order a scrape makes them.
  virtual zarvo::Error ProcessPublications() = 0;
  virtual zarvo::Error CollectStatus(const StatusCollection& c, const std::string& patterns) = 0;
  virtual zarvo::Error RediscoverAndSubscribe(const xbmetric::DiscoverySettings& settings) = 0;
  virtual zarvo::Error RediscoverAttributes(int kind, const std::string& patterns) = 0;
};

// The collection library of the default connection. Never destroyed.
CollectionLibrary& realLibrary();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_LIBRARY_H
