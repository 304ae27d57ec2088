// simworld.h - the scenario objects that only the command server and the
// statistics publisher use: channels and their instances, AMQP channels,
// listeners, topics, clusters, the recovery log, buffer pools and page sets,
// native HA replicas, the host name and the statistics settings.
//
// The objects are loaded once from the scenario's sections and then only
// read; their figures are pure functions of the time asked for, so counters
// grow and indicators move without a timer, and two threads can ask at
// once. The few changes made while running (a channel stopped or started
// through the control command) go through World, whose mutex guards them.
#ifndef XBM_QMGR_WORLD_SIMWORLD_H
#define XBM_QMGR_WORLD_SIMWORLD_H

#include <yaml-cpp/yaml.h>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services.h"

namespace xbqm::world {

// Texts of dates and times as status replies carry them, in local time.
std::string DateText(TimePoint t);  // yyyy-mm-dd
std::string TimeText(TimePoint t);  // hh.mm.ss

// A generic name is text followed by one "*" as its last character and
// matches every name that begins with the text; any other pattern matches
// only itself.
bool GenericMatch(std::string_view pattern, std::string_view name);
bool IsGeneric(std::string_view pattern);

// Parses "10s", "500ms", "2m", "1h30m" or a plain number of seconds.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text);

// Seconds as a double between two time points.
double Seconds(TimePoint from, TimePoint to);

// A counter that grows at `perSecond` on average with a slow swing, so that
// the increase between two intervals differs; never decreasing.
int64_t Grow(double perSecond, double elapsedSeconds, uint32_t seed);
// A value that moves around `base` by up to `swing` (a fraction), slowly.
int64_t Wave(double base, double swing, double atSeconds, uint32_t seed);

struct ChannelDef {
  std::string name;
  int32_t type = XBCHT_SENDER;
  std::string description;
  int32_t maxInstances = 999999999;
  int32_t maxInstancesPerClient = 999999999;
  std::string connectionName;  // senders: the partner's address
  std::string remoteQMgr;
  std::string xmitQueue;
};

struct ChannelInstance {
  std::string channel;  // a ChannelDef name
  int32_t type = XBCHT_SENDER;
  std::string connectionName;
  std::string remoteQMgr;
  std::string jobName;
  int32_t status = XBCHS_RUNNING;
  double msgsPerSecond = 1;
  int32_t bytesPerMsg = 1024;
  int32_t batchSize = 50;
  TimePoint started;
  TimePoint stopped;  // when status is not running: counters stand still from here
  uint32_t seed = 0;
};

// The figures of a channel instance at one time.
struct ChannelFigures {
  int64_t msgs = 0, bytesSent = 0, bytesRcvd = 0, buffersSent = 0, buffersRcvd = 0, batches = 0;
  int32_t substate = XBCHSSTATE_OTHER;
  TimePoint lastMsg;              // never when no message moved
  int32_t netTime[2] = {0, 0};    // microseconds, short and long term
  int32_t batchSize[2] = {0, 0};  // average batch size, short and long term
  int32_t xmitqTime[2] = {0, 0};  // microseconds, short and long term; -1 when not a sender
};
ChannelFigures FiguresAt(const ChannelInstance& in, TimePoint now);

struct AmqpInstance {
  std::string channel;
  std::string clientId;
  std::string connectionName;
  double msgsSentPerSecond = 1;
  double msgsRcvdPerSecond = 1;
  int32_t status = XBCHS_RUNNING;
  TimePoint started;
  uint32_t seed = 0;
};

struct Listener {
  std::string name;
  int32_t port = 0;
  bool running = true;
  TimePoint started;
};

struct TopicDef {
  std::string topicString;
  int32_t publishers = 0;
  double publishesPerSecond = 0;  // all publishers together
  uint32_t seed = 0;
};

struct ClusterMember {
  std::string qmgr;
  bool fullRepository = false;
  bool suspended = false;
  int32_t channelStatus = XBCHS_RUNNING;
};

struct Cluster {
  std::string name;
  bool fullRepository = false;  // this queue manager's own role
  bool suspended = false;
  int32_t channelStatus = XBCHS_RUNNING;
  std::vector<ClusterMember> members;  // other queue managers of the cluster
};

struct RecoveryLog {
  int64_t firstExtent = 1;
  double extentsPerHour = 6;
  int64_t restartLag = 3;  // extents between restart and current
  int64_t mediaLag = 8;
  int64_t archiveLag = 1;
  int64_t extentSizeMB = 64;
  int64_t reusableExtents = 4;
};

struct LogFigures {
  int64_t current = 0, restart = 0, media = 0, archive = 0;
  int64_t restartSizeMB = 0, mediaSizeMB = 0, archiveSizeMB = 0, reusableSizeMB = 0;
};
LogFigures FiguresAt(const RecoveryLog& log, double uptimeSeconds);
std::string ExtentName(int64_t number);  // S0000123.LOG

struct BufferPool {
  int32_t id = 0;
  int32_t location = XBBPLOCATION_BELOW;
  int32_t pageClass = XBPAGECLAS_4KB;
  int32_t totalBuffers = 1000;
  double freePercent = 80;
};

struct PageSet {
  int32_t id = 0;
  int32_t bufferPool = 0;
  int32_t totalPages = 1000;
  double usedPercent = 10;
  int32_t status = XBUSAGE_PS_AVAILABLE;
  int32_t expansions = 0;
};

struct PageSetFigures {
  int32_t totalPages = 0, unused = 0, persistent = 0, nonPersistent = 0, expansions = 0;
};
PageSetFigures FiguresAt(const PageSet& ps, double atSeconds);

struct NhaReplica {
  std::string name;
  double syncBytesPerSecond = 100000;
  double asyncBytesPerSecond = 0;
  double backlogBytes = 0;
  double ackLatencyMicros = 800;
  bool inSync = true;
  uint32_t seed = 0;
};

struct StatisticsSettings {
  std::chrono::milliseconds interval{10000};
  std::string metadataRoot = "$SYS/XB";
  std::vector<std::string> locales = {"de_DE"};
};

// Everything the scenario says about these objects. Plain data.
struct Objects {
  std::string hostName;
  StatisticsSettings statistics;
  std::vector<ChannelDef> channels;
  std::vector<ChannelInstance> instances;
  std::vector<ChannelDef> amqpChannels;
  std::vector<AmqpInstance> amqpInstances;
  std::vector<Listener> listeners;
  std::vector<TopicDef> topics;
  std::vector<Cluster> clusters;
  RecoveryLog log;
  std::vector<BufferPool> bufferPools;
  std::vector<PageSet> pageSets;
  std::vector<NhaReplica> replicas;
};

// Reads the sections from a scenario document. Times given as "ago" are
// taken back from `start` (the queue manager's start). Returns an error
// text naming the section and the fault, empty on success. A null or
// missing section leaves the defaults.
std::string LoadObjects(const YAML::Node& scenario, TimePoint start, Objects* out);

// The shared, guarded set of objects.
class World {
 public:
  World() = default;
  void Set(Objects objects);
  // A consistent copy taken under the lock.
  Objects Snapshot() const;
  // Stops or starts every instance of a channel at `now`. False when the
  // channel has no instance.
  bool SetChannelRunning(std::string_view channel, bool running, TimePoint now);

 private:
  mutable std::mutex mu_;  // guards objects_
  Objects objects_;
};

}  // namespace xbqm::world

#endif  // XBM_QMGR_WORLD_SIMWORLD_H
