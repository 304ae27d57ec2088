#include "cmd/xb_prometheus/library.h"

#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"
#include "xbmetric/cluster.h"
#include "xbmetric/globals.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/objects.h"
#include "xbmetric/publications.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"
#include "xbmetric/sub.h"
#include "xbmetric/topic.h"
#include "xbmetric/usage.h"

namespace xbprom {

namespace {

// The default connection: every call goes to the xbmetric function of the
// same name.
class DefaultConnectionLibrary final : public CollectionLibrary {
 public:
  xbmetric::AllMetrics& GetPublishedMetrics() override { return xbmetric::GetPublishedMetrics(""); }
  xbmetric::StatusSet* GetObjectStatus(int kind) override {
    return xbmetric::GetObjectStatus("", kind);
  }

  void ChannelInitAttributes() override { xbmetric::ChannelInitAttributes(); }
  void QueueInitAttributes() override { xbmetric::QueueInitAttributes(); }
  void TopicInitAttributes() override { xbmetric::TopicInitAttributes(); }
  void SubInitAttributes() override { xbmetric::SubInitAttributes(); }
  void QueueManagerInitAttributes() override { xbmetric::QueueManagerInitAttributes(); }
  void ClusterInitAttributes() override { xbmetric::ClusterInitAttributes(); }
  void UsageInitAttributes() override { xbmetric::UsageInitAttributes(); }
  void ChannelAMQPInitAttributes() override { xbmetric::ChannelAMQPInitAttributes(); }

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
  zarvo::Error CollectChannelStatus(const std::string& patterns) override {
    return xbmetric::CollectChannelStatus(patterns);
  }
  zarvo::Error CollectTopicStatus(const std::string& patterns) override {
    return xbmetric::CollectTopicStatus(patterns);
  }
  zarvo::Error CollectSubStatus(const std::string& patterns) override {
    return xbmetric::CollectSubStatus(patterns);
  }
  zarvo::Error CollectQueueStatus(const std::string& patterns) override {
    return xbmetric::CollectQueueStatus(patterns);
  }
  zarvo::Error CollectQueueManagerStatus() override {
    return xbmetric::CollectQueueManagerStatus();
  }
  zarvo::Error CollectClusterStatus() override { return xbmetric::CollectClusterStatus(); }
  zarvo::Error CollectUsageStatus() override { return xbmetric::CollectUsageStatus(); }
  zarvo::Error CollectAMQPChannelStatus(const std::string& patterns) override {
    return xbmetric::CollectAMQPChannelStatus(patterns);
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
  static CollectionLibrary* const lib = new DefaultConnectionLibrary;
  return *lib;
}

}  // namespace xbprom
