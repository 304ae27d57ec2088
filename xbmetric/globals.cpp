/*
 * Builds the process-wide library state and decides which connection state, metric model or status
 * set a call works on. The registry lookups here first map the empty key to the default name, so
 * both spellings reach one entry. The default connection keeps its model and sets in LibraryState,
 * other connections inside their own connectionInfo. A StatusConnectionScope redirects
 * statusConnection() to a pool connection, for its own thread and lifetime only.
 */
#include "xbmetric/globals.h"

namespace xbmetric {

namespace {

constexpr size_t kSharedGetBufferSize = 32768;

// The kinds whose status the default connection keeps in a process-wide set.
constexpr int kKindsWithSets[] = {OBJ_QUEUE,    OBJ_QMGR,         OBJ_CHANNEL,
                                  OBJ_TOPIC,    OBJ_SUBSCRIPTION, OBJ_BUFFER_POOL,
                                  OBJ_PAGE_SET, OBJ_CLUSTER,      OBJ_AMQP_CHANNEL};

// The pool connection of this thread's StatusConnectionScope; null for
// the current connection.
thread_local connectionInfo* threadStatusConnection = nullptr;

LibraryState* makeState() {
  auto* st = new LibraryState;
  // Slots of kinds not listed stay null, which GetObjectStatus passes on as having no set.
  for (int kind : kKindsWithSets) st->statusSets[kind] = std::make_unique<StatusSet>();
  st->sharedGetBuffer.resize(kSharedGetBufferSize);
  return st;
}

}  // namespace

connectionInfo::connectionInfo() {
  // Slot 0 keeps an empty optional, so GetObjectStatus answers null for kind 0.
  for (int kind = 1; kind < OBJ_KIND_COUNT; kind++) objectStatus[kind].s.emplace();
}

void describeFields(zarvo::FieldWriter& w, const connectionInfo& c) {
  w.field("QMgrName", c.si.qMgr.Name)
      .field("ResolvedQMgrName", c.si.resolvedQMgrName)
      .field("Platform", c.si.platform)
      .field("CommandLevel", c.si.commandLevel)
      .field("MaxHandles", c.si.maxHandles)
      .field("ReplyQ", c.si.replyQObj.Name)
      .field("StatusReplyQ", c.si.statusReplyQObj.Name)
      .field("ReplyQMaxDepth", c.si.replyQMaxDepth)
      .field("StatusReplyQMaxDepth", c.si.statusReplyQMaxDepth)
      .field("QMgrConnected", c.si.qmgrConnected)
      .field("QueuesOpened", c.si.queuesOpened)
      .field("TZOffsetSecs", c.tzOffsetSecs)
      .field("UsePublications", c.usePublications)
      .field("UseStatus", c.useStatus)
      .field("UseResetQStats", c.useResetQStats)
      .field("ShowInactiveChannels", c.showInactiveChannels)
      .field("HideSvrConnJobname", c.hideSvrConnJobname)
      .field("HideAMQPClientId", c.hideAMQPClientId)
      .field("DurableSubPrefix", c.durableSubPrefix)
      .field("WaitInterval", c.waitInterval);
}

LibraryState& globals() {
  // Never destroyed: the application may read it while the process ends.
  static LibraryState* st = makeState();
  return *st;
}

std::string_view registryKey(std::string_view key) {
  return key.empty() ? std::string_view(kDefaultConnectionKey) : key;
}

connectionInfo* findCurrentConnection() {
  LibraryState& g = globals();
  const auto it = g.connectionRegistry.find(registryKey(g.currentConnectionKey));
  return it == g.connectionRegistry.end() ? nullptr : it->second.get();
}

connectionInfo& currentConnection() {
  if (connectionInfo* ci = findCurrentConnection()) return *ci;
  LibraryState& g = globals();
  // The slot holds null here, so no existing state is replaced and earlier references stay valid.
  auto& slot = g.connectionRegistry[std::string(registryKey(g.currentConnectionKey))];
  slot = std::make_unique<connectionInfo>();
  return *slot;
}

connectionInfo& statusConnection() {
  return threadStatusConnection != nullptr ? *threadStatusConnection : currentConnection();
}

StatusConnectionScope::StatusConnectionScope(int index) : previous_(threadStatusConnection) {
  const auto& pool = globals().statusPool;
  // Pool positions count from 1: index 3 selects pool[2]. Zero, a negative index or one past the
  // pool leaves null, which means the current connection.
  threadStatusConnection =
      index > 0 && static_cast<size_t>(index) <= pool.size() ? pool[index - 1].get() : nullptr;
}

StatusConnectionScope::~StatusConnectionScope() {
  // Putting back the earlier pointer, not null, lets scopes nest.
  threadStatusConnection = previous_;
}

int StatusConnectionCount() {
  // The added one is the current connection, index 0 of a scope.
  return static_cast<int>(globals().statusPool.size()) + 1;
}

AllMetrics& currentMetrics() {
  LibraryState& g = globals();
  // Comparing the mapped key sends both an empty key and the default name to the process-wide
  // model.
  if (registryKey(g.currentConnectionKey) == kDefaultConnectionKey) return g.metrics;
  return currentConnection().publishedMetrics;
}

StatusSet* GetObjectStatus(std::string_view key, int kind) {
  if (kind < 0 || kind >= OBJ_KIND_COUNT) return nullptr;
  LibraryState& g = globals();
  const std::string_view k = registryKey(key);
  if (k == kDefaultConnectionKey) return g.statusSets[kind].get();
  const auto it = g.connectionRegistry.find(k);
  // An unknown key gives null and, unlike in currentConnection(), creates no state.
  if (it == g.connectionRegistry.end() || !it->second->objectStatus[kind].s) return nullptr;
  return &*it->second->objectStatus[kind].s;
}

}  // namespace xbmetric
