// Records and operations that the collection library shares with the
// application: the connection settings, the object kind codes, the facts kept
// about monitored objects, the published metric model, the subscription
// record, and the connection's entry points.
//
// The records are plain data. The library holds no locks: the caller runs one
// operation at a time (the exporter holds its collection lock around every
// call), and the application reads the model and the object tables only
// between calls.
#ifndef XBMETRIC_XBIF_H
#define XBMETRIC_XBIF_H

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "xbmetric/base/connectionconfig.h"
#include "xbmetric/values.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbifmt.h"
#include "zarvo/base/xbiresult.h"
#include "zarvo/base/xbisecret.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// Object kinds. 1, 5, 6 and 8 are the interface's own object type codes; the
// others are the library's.
constexpr int OBJ_QUEUE = 1;
constexpr int OBJ_QMGR = 5;
constexpr int OBJ_CHANNEL = 6;
constexpr int OBJ_TOPIC = 8;
constexpr int OBJ_SUBSCRIPTION = 15;
constexpr int OBJ_NHA_REPLICA = 16;
constexpr int OBJ_BUFFER_POOL = 17;
constexpr int OBJ_PAGE_SET = 18;
constexpr int OBJ_CLUSTER = 19;
constexpr int OBJ_AMQP_CHANNEL = 20;
constexpr int OBJ_KIND_COUNT = 21;

// The maximum depth a discovered queue is taken to have until its attributes
// have been read.
constexpr int64_t kDefaultMaxDepth = 5000;

// Cached facts about one monitored object (queue, channel, AMQP channel,
// replica or the queue manager), filled by discovery and the attribute
// inquiries.
struct ObjInfo {
  bool exists = false;           // found by the latest discovery pass
  bool firstCollection = false;  // subscribed since the last publication pass
  std::string Description;
  std::string QMgrName;                     // queue manager record
  std::string HostName;                     // queue manager record
  int64_t AttrMaxDepth = kDefaultMaxDepth;  // until the attributes are read
  int64_t AttrUsage = 0;
  std::string Cluster;
  int64_t AttrMaxInst = 0;
  int64_t AttrMaxInstC = 0;
  int64_t AttrCurInst = 0;
  int64_t AttrChlType = 0;
};

// Object name -> its facts; found by std::string_view too.
using ObjTable = std::unordered_map<std::string, ObjInfo, TextHash, std::equal_to<>>;

// One subscription. A durable subscription holds no open handle: its hObj
// is XBHO_UNUSABLE_HOBJ (-1) from the moment it is made.
struct XBTopicDescriptor {
  zarvo::XBObject hObj;
  std::string topic;
  bool durable = false;
  bool managed = false;

  // Removes the subscription; a durable one is resumed first. Reports
  // nothing: failures are traced.
  void unsubscribe();
};

void describeFields(zarvo::FieldWriter& w, const XBTopicDescriptor& d);

// The published metric model: classes, their types, the types' elements.
// The maps own their entries; Parent pointers point into the map that holds
// the parent, whose nodes do not move. The model is rebuilt at each connect;
// between rebuilds only the types' subscriptions and the elements' values
// change.
struct AllMetrics;
struct MonClass;
struct MonType;

struct MonElement {
  MonType* Parent = nullptr;
  std::string Description;     // English, as published
  std::string DescriptionNLS;  // in the configured locale; empty when none was read
  std::string MetricName;      // derived from Description by formatDescription
  int32_t Datatype = 0;        // an XBIAMO_MONITOR_ unit
  // Latest values by object key ("@self", a queue name, "@NATIVEHA@" and a
  // replica name): those of the latest processing pass that brought
  // publications for the object, kept until a later pass brings newer ones
  // and forgotten at a rediscovery once the object is gone. Read like a hash
  // map (values.h); discovery numbers the keys of all the elements of one
  // class together.
  ValueMap<int64_t> Values;
};

struct MonType {
  MonClass* Parent = nullptr;
  std::string Name;
  std::string Description;
  // Where the type's statistics are published; "%s" stands for the object's
  // name when they are per object.
  std::string ObjectTopic;
  std::string elementTopic;
  std::unordered_map<int32_t, MonElement> Elements;
  // Resource subscriptions by object key ("@self" for the queue manager).
  // Read like a hash map (values.h); discovery numbers its keys with those of
  // the class's values.
  ValueMap<XBTopicDescriptor> subHobj;
  // The processing pass that last stored the type's values of each object
  // key, numbered like subHobj.
  ValueMap<uint64_t> storedIn;
};

struct MonClass {
  AllMetrics* Parent = nullptr;
  std::string Name;
  std::string Description;
  std::string typesTopic;
  int32_t flags = 0;
  std::unordered_map<int32_t, MonType> Types;
  // The object keys of its elements' values: its statistics are for one
  // kind of object, so the keys of all its elements are the same few.
  std::shared_ptr<ObjectKeys> valueKeys = std::make_shared<ObjectKeys>();
};

struct AllMetrics {
  std::unordered_map<int32_t, MonClass> Classes;
};

// The connection's entry points. Each works on the current connection (the
// default one).

// Connects the default connection and opens the command queue and both
// reply queues. `replyQ2` may be empty: the status reply queue is then
// opened from `replyQ` too. `config.ClientMode` is set when a CCDT, a
// connection name or a channel is given. The error, if any, is a
// collection-library error; with completion code XBCC_WARNING the
// connection exists but something was not as asked.
//
// With config.StatusConnections above 1 it then opens that many connections
// less one to the same queue manager, each with the command queue, a status
// reply queue (from `replyQ2`, else `replyQ`: a model queue, since each
// opens its own) and the queue manager object: the status pool. A pool
// connection that fails fails the whole call, as the default one would.
zarvo::Error InitConnection(const std::string& qmgrName, const std::string& replyQ,
                            const std::string& replyQ2, ConnectionConfig& config);
// Ends the status pool's connections, then the current connection in order:
// subscriptions, queues, queue manager object, disconnect. Harmless when
// nothing was connected.
void EndConnection();

// The status connections open: the default one and its pool; 1 without a
// pool.
int StatusConnectionCount();
// For its lifetime, runs the status commands of this thread on status
// connection `index` (0: the default connection itself; an index beyond the
// pool also). Their results go where the default connection's go. One
// thread per connection at a time; the collections of different kinds may
// then run at the same time, each kind on one thread.
struct connectionInfo;
class StatusConnectionScope {
 public:
  explicit StatusConnectionScope(int index);
  ~StatusConnectionScope();
  StatusConnectionScope(const StatusConnectionScope&) = delete;
  StatusConnectionScope& operator=(const StatusConnectionScope&) = delete;

 private:
  connectionInfo* previous_;
};

// The locale whose translated metric descriptions discovery reads; empty for
// none.
void SetLocale(const std::string& locale);
// Facts about the current connection's queue manager; 0 without one.
int32_t GetPlatform();
int32_t GetCommandLevel();
// The publications read by the latest ProcessPublications.
int GetProcessPublicationCount();
// The metric model of the connection with this key; the process-wide one for
// an empty key or "@defaultConnection".
AllMetrics& GetPublishedMetrics(const std::string& key);

// Makes a fresh connection state for `key` ("" and "@defaultConnection" name
// the default connection), replacing an earlier one of that key. The
// default connection's process-wide model and status sets stay; its tables
// are rebuilt on first use.
void initConnection(const std::string& key);

// Connects the connection of `key` (see InitConnection).
zarvo::Error initConnectionKey(const std::string& key, const std::string& qmgrName,
                               const std::string& replyQ, const std::string& replyQ2,
                               ConnectionConfig& config);

// The connect options of `config` as initConnectionKey connects with: client
// binding with the channel table, the channel definition or the external
// configuration (setting config.ClientMode), handle sharing, and security
// parameters when a user id is given.
zarvo::XBCNO connectOptions(ConnectionConfig& config);

// One message from an open queue into the shared receive buffer: no
// syncpoint, conversion, any message; with `wait`, up to 30 seconds. The
// bytes are a view of the buffer, valid until the next receive; a failed get
// gives none, a warning gives them with the warning.
zarvo::Result<std::span<const uint8_t>> getMessageWithHObj(bool wait, zarvo::XBObject& object);
// The same from the current connection's publication reply queue.
zarvo::Result<std::span<const uint8_t>> getMessage(bool wait);

// Subscribes to `topic`. Managed: `queueObject` is an empty object that
// receives the queue the queue manager creates; otherwise it is the open
// destination queue. A durable subscription is named from the connection's
// durable prefix and its handle closed at once.
zarvo::Result<XBTopicDescriptor> subscribeWithOptions(const std::string& topic,
                                                      zarvo::XBObject& queueObject, bool managed,
                                                      bool durable);
// The durable subscription name of a topic.
std::string durableSubName(const std::string& prefix, const std::string& topic);
// Deletes every durable subscription whose name starts with prefix + "_".
// Reports nothing: failures are traced.
void clearDurableSubscriptions(const std::string& prefix, zarvo::XBObject& commandQueue,
                               zarvo::XBObject& statusReplyQueue);
// The subscription name and id (as hexadecimal text) of one reply to the
// inquire-subscription command; empty texts when it carries none.
std::pair<std::string, std::string> parseInqSubData(const zarvo::XBCFH* header,
                                                    std::span<const uint8_t> parameters);

// The text before its first NUL byte, without leading and trailing white
// space.
std::string trimToNull(std::string_view text);
// The text unchanged when it is valid UTF-8; otherwise with every byte that
// does not decode, and every U+FFFD, replaced by ".".
std::string printableStringUTF8(std::string_view text);

// The published form of an element's value: a negative value becomes 0,
// then percentages and hundredths are divided by 100, megabytes and
// gigabytes become bytes and microseconds seconds, and kilobytes become
// bytes when the element's metric name ends in "_bytes"; other units stay.
double Normalise(const MonElement& element, int64_t value);

}  // namespace xbmetric

#endif  // XBMETRIC_XBIF_H
