// The collection library's process-wide state, all in one place: the
// registry of connection states, and, for the default connection, the
// published metric model, the status sets, the object tables and the shared
// receive buffer.
//
// Nothing here is locked. The library is called by one task at a time (the
// exporter holds its collection lock around every call); the application
// reads the model, the sets and the tables only while it holds that lock.
#ifndef XBMETRIC_GLOBALS_H
#define XBMETRIC_GLOBALS_H

#include <array>
#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xbmetric/status.h"
#include "xbmetric/topic.h"
#include "xbmetric/values.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbifmt.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// The name under which an empty connection key is registered.
inline constexpr const char* kDefaultConnectionKey = "@defaultConnection";

// The queue manager side of a connection. The objects refer to `qMgr`, so a
// sessionInfo stays where it was made (connectionInfo is never moved).
struct sessionInfo {
  zarvo::XBQueueManager qMgr;
  zarvo::XBObject cmdQObj;              // the command queue, open for output
  zarvo::XBObject replyQObj;            // the publication reply queue
  zarvo::XBObject qMgrObject;           // the queue manager object, open for inquiry
  std::string replyQBaseName;           // the reply queue name as given
  std::string replyQ2BaseName;          // the second reply queue name as given
  zarvo::XBObject statusReplyQObj;      // the reply-to queue of every command
  std::vector<uint8_t> statusReplyBuf;  // growing receive buffer, made at first use
  std::vector<uint8_t> statusGetBuf;    // the buffer of one command reply
  // The descriptor and get options of each get of the status paths, reset
  // before every get (ResetXBMD), so that a get allocates no records.
  zarvo::XBMD getMD;
  zarvo::XBGMO getGMO;
  int32_t platform = 0;
  int32_t commandLevel = 0;
  int32_t maxHandles = 0;
  std::string resolvedQMgrName;
  bool qmgrConnected = false;
  bool queuesOpened = false;
  bool subsOpened = false;
};

// One kind's bookkeeping on a connection (a slot of objectStatus).
struct objectStatusSlot {
  bool init = false;  // the kind's table is built
  // The objects that this collection stored, numbered in the kind's set's
  // keys once a collection has begun.
  ValueMap<bool> objectSeen;
  std::optional<StatusSet> s;  // the set of a connection other than the default
};

// What publication processing reuses from one publication to the next.
struct PublicationScratch {
  std::vector<zarvo::PCFRecord> records;            // the publication's parameters
  std::vector<std::pair<int32_t, int64_t>> values;  // element id -> value, latest wins
  std::string key;                                  // the object key of its values
};

// One connection's whole state.
struct connectionInfo {
  connectionInfo();
  connectionInfo(const connectionInfo&) = delete;
  connectionInfo& operator=(const connectionInfo&) = delete;

  sessionInfo si;
  double tzOffsetSecs = 0;
  bool usePublications = true;
  bool useStatus = false;
  bool useResetQStats = false;
  bool useDepthFromStatus = false;
  bool showInactiveChannels = false;
  bool hideSvrConnJobname = false;
  bool hideAMQPClientId = false;
  std::string durableSubPrefix;
  bool globalSlashWarning = false;
  bool localSlashWarning = false;
  bool discoveryDone = false;
  int publicationCount = 0;
  uint64_t publicationPass = 0;    // counts the publication processing passes
  uint64_t passAtRediscovery = 0;  // the pass of the latest rediscovery
  int waitInterval = 0;            // seconds
  std::array<objectStatusSlot, OBJ_KIND_COUNT> objectStatus;  // by kind code
  DecodeScratch decodeScratch;            // of the status decoders of this connection
  TopicSums topicSums;                    // of the topic views' replies
  PublicationScratch publicationScratch;  // of publication processing
  AllMetrics publishedMetrics;            // the model of a connection other than the default
};

// Prints the facts of the state record (no handles' internals, no secrets).
void describeFields(zarvo::FieldWriter& w, const connectionInfo& c);

// Everything that lives for the process. Created at first use, never
// destroyed.
struct LibraryState {
  std::unordered_map<std::string, std::unique_ptr<connectionInfo>, TextHash, std::equal_to<>>
      connectionRegistry;
  std::string currentConnectionKey;  // empty: the default connection

  // The default connection's model and status sets (null for the kinds that
  // have none).
  AllMetrics metrics;
  std::array<std::unique_ptr<StatusSet>, OBJ_KIND_COUNT> statusSets;

  ObjTable queueObjects;
  ObjTable channelObjects;
  ObjTable amqpChannelObjects;
  ObjTable replicaObjects;
  ObjInfo queueManagerObject;

  std::string descriptionLocale;
  std::vector<uint8_t> sharedGetBuffer;  // 32768 bytes
  // The records of the gets into sharedGetBuffer, reset before each.
  zarvo::XBMD sharedGetMD;
  zarvo::XBGMO sharedGetGMO;
  // A status time far in the future has been reported (once per process).
  std::atomic<bool> futureTimeWarned{false};
};

LibraryState& globals();

// The registry key of a connection key.
std::string_view registryKey(std::string_view key);
// The current connection's state, or null before the first initConnection.
connectionInfo* findCurrentConnection();
// The current connection's state, made fresh (unconnected) when none exists,
// so that an operation before the first connect fails on its handles.
connectionInfo& currentConnection();
// The metric model of the current connection.
AllMetrics& currentMetrics();

// The status set of a kind: for an empty key or "@defaultConnection" the
// process-wide one, null for the kinds without one; for another key that
// connection's set (null for a key never connected or a kind out of range).
StatusSet* GetObjectStatus(std::string_view key, int kind);

}  // namespace xbmetric

#endif  // XBMETRIC_GLOBALS_H
