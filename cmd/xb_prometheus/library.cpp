/*
 * Binds the collection interface to the xbmetric library: the overrides forward their arguments
 * and hand back the library's result or error unchanged, adding no state, lock or log line. Calls
 * about one status collection go through the function pointers in its StatusCollection, so no
 * switch over kinds is needed here. Serialising the calls is left to the callers.
 */
#include "cmd/xb_prometheus/library.h"

#include "xbmetric/globals.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/objects.h"
#include "xbmetric/publications.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"

namespace xbprom {

namespace {

// The default connection: every call goes to the xbmetric function of the
// same name, or to the status collection's entry point.
class DefaultConnectionLibrary final : public CollectionLibrary {
 public:
  xbmetric::AllMetrics& GetPublishedMetrics() override { return xbmetric::GetPublishedMetrics(""); }
  xbmetric::StatusSet* GetObjectStatus(int kind) override {
    return xbmetric::GetObjectStatus("", kind);
  }

  // The pointer is called unchecked and is null by default in StatusCollection, so a collection
  // must have it set before it gets here; the same holds for `collect` below.
  void InitAttributes(const StatusCollection& c) override { c.initAttributes(); }

  int32_t GetPlatform() override { return xbmetric::GetPlatform(); }
  int32_t GetCommandLevel() override { return xbmetric::GetCommandLevel(); }
  int GetProcessPublicationCount() override { return xbmetric::GetProcessPublicationCount(); }

  std::string GetObjectDescription(const std::string& name, int kind) override {
    return xbmetric::GetObjectDescription(name, kind);
  }
  std::string GetQueueAttribute(const std::string& queueName, int32_t attribute) override {
    return xbmetric::GetQueueAttribute(queueName, attribute);
  }
  std::string GetQueueManagerAttribute(const std::string& qMgrName, int32_t attribute) override {
    return xbmetric::GetQueueManagerAttribute(qMgrName, attribute);
  }
  std::optional<int64_t> GetQueueUsage(const std::string& queueName) override {
    return xbmetric::GetQueueUsage(queueName);
  }

  zarvo::Error ProcessPublications() override { return xbmetric::ProcessPublications(); }
  zarvo::Error CollectStatus(const StatusCollection& c, const std::string& patterns) override {
    return c.collect(patterns);
  }
  zarvo::Error RediscoverAndSubscribe(const xbmetric::DiscoverySettings& settings) override {
    return xbmetric::RediscoverAndSubscribe(settings);
  }
  zarvo::Error RediscoverAttributes(int kind, const std::string& patterns) override {
    return xbmetric::RediscoverAttributes(kind, patterns);
  }
};

}  // namespace

CollectionLibrary& realLibrary() {
  // Only the pointer is static: the object is never deleted, so the reference stays valid while
  // the process runs its exit destructors.
  static CollectionLibrary* const lib = new DefaultConnectionLibrary;
  return *lib;
}

}  // namespace xbprom
