// The status model and the command exchange that every object kind shares.
//
// A kind's polled values live in its StatusSet: one StatusAttribute per
// column, each holding this collection's values by object key (the text that
// identifies one object of the kind, such as a queue name). Pseudo attributes
// hold texts that the exporter uses as labels; the others hold integers that
// it publishes as gauges after the kind's normaliser.
//
// Every operation works on the current connection (globals.h): its command
// queue, its status reply queue, its reply wait interval and its time-zone
// offset; the decoders only on the target they are given. The library holds
// no locks; one status command is in flight per connection at a time, and
// the caller serialises all calls.
//
// Adding a kind (see queue.cpp for a complete one):
//   1. Write its attribute table once, as data: a constant array of
//      StatusAttributeSpec in table order, with the flags and the inclusion
//      conditions of each column.
//   2. Its table builder calls statusInitAttributes(kind, table).
//   3. Its collection calls statusBeginCollection, then for each pattern
//      (statusForEachPattern) runs statusExchange with its command and
//      parameters and its reply decoder; kinds with per-instance deltas mark
//      the keys they stored (statusMarkSeen) and end with statusPruneUnseen.
//   4. Its decoder takes the DecodeTarget it writes into (the collection
//      passes the current connection's, currentTarget; a test its own),
//      decodes the reply once into the target's scratch
//      (statusObjectRecords), reads the identity texts (first pass), stores
//      them under the key, offers every parameter to statusGetIntAttributes
//      (second pass), reads what is left (dates, times) and stores the
//      values it derives. It keeps nothing of its own between replies.
//   5. Its normaliser is statusNormalise unless the kind has rules of its own.
// What is truly the kind's own (its key, its derived values, its extra
// commands) stays in its file.
#ifndef XBMETRIC_STATUS_H
#define XBMETRIC_STATUS_H

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "xbmetric/values.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbiresult.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

struct connectionInfo;

// One value of one attribute for one object: an integer or a text.
struct StatusValue {
  bool IsInt64 = false;
  int64_t ValueInt64 = 0;
  std::string ValueString;
};

StatusValue newStatusValueInt64(int64_t v);
StatusValue newStatusValueString(std::string s);

// The PCF parameter of an attribute that the kind's decoder fills itself
// (pseudo attributes, computed and copied values).
constexpr int32_t kNoPCFAttr = -1;

// One column of a kind's status table. Values and prevValues read like hash
// maps from object key (values.h); in a set they number their keys in the
// set's keys.
struct StatusAttribute {
  std::string Description;  // the metric's help text
  std::string MetricName;   // equal to the attribute's key in its set
  bool Pseudo = false;      // a label text, never published as a gauge
  int32_t pcfAttr = kNoPCFAttr;
  bool squash = false;           // published in simplified form (channel status)
  bool delta = false;            // the increase since the previous collection
  int index = -1;                // -1: the first integer; n: element n of a list
  ValueMap<StatusValue> Values;  // this collection's
  ValueMap<int64_t> prevValues;  // delta: raw values last seen
};

StatusAttribute newStatusAttribute(std::string metricName, std::string description,
                                   int32_t pcfAttr);
StatusAttribute newPseudoStatusAttribute(std::string metricName, std::string description);

// One kind's status table, by attribute key.
struct StatusSet {
  std::unordered_map<std::string, StatusAttribute, TextHash, std::equal_to<>> Attributes;
  // The object keys of the attributes' values, numbered once for all of them.
  std::shared_ptr<ObjectKeys> keys = std::make_shared<ObjectKeys>();
  // The attributes that each PCF parameter fills. Built with the table;
  // built again when Attributes is found changed in size or place.
  std::unordered_map<int32_t, std::vector<StatusAttribute*>> byParameter;
  const void* indexedAttributes = nullptr;
  size_t indexedCount = 0;
};

// One row of a kind's attribute table, written once as data.
struct StatusAttributeSpec {
  enum Flag : uint8_t { kPseudo = 1, kDelta = 2, kSquash = 4 };

  const char* key;  // also the metric name
  const char* description;
  int32_t pcfAttr = kNoPCFAttr;
  uint8_t flags = 0;
  int index = -1;
  // The column exists only when this holds for the connection at the
  // table's first build; null: always.
  bool (*include)(const connectionInfo&) = nullptr;
};

// Builds `set` afresh from `table`, with the columns whose conditions hold
// for `ci`; `set` holds no values afterwards.
void statusBuildSet(StatusSet& set, std::span<const StatusAttributeSpec> table,
                    const connectionInfo& ci);
// Builds the kind's table from `table` unless it was built on this
// connection already, and returns the kind's set.
StatusSet& statusInitAttributes(int kind, std::span<const StatusAttributeSpec> table);

// The facts of a connection that a kind's decoder reads.
struct DecodeFacts {
  int32_t platform = 0;             // the queue manager's, an XBPL_ value
  double tzOffsetSecs = 0;          // added to the ages of status time stamps
  bool hideSvrConnJobname = false;  // the instances of a server connection share a row
  bool hideAMQPClientId = false;    // the AMQP instances of a connection share a row
};
DecodeFacts decodeFactsOf(const connectionInfo& ci);

// What decoders reuse from one reply to the next, so that decoding
// allocates nothing once it has grown to fit: the reply's parameters and
// the texts of the keys being built. One per connection; one decoder uses
// it at a time.
struct DecodeScratch {
  std::vector<zarvo::PCFRecord> records;
  std::string key;
  std::string instance;
};

// What a kind's decoder writes into and reads, and nothing else of a
// connection: the set of its kind, the scratch, the connection's facts and,
// for the kinds that forget the objects a collection did not see, the
// objects seen so far (in the set's keys). A decoder's own attribute cache,
// where it has one, is a parameter of its own. The references must outlive
// the target's use.
struct DecodeTarget {
  StatusSet& set;
  DecodeScratch& scratch;
  DecodeFacts facts;
  ValueMap<bool>* seen = nullptr;
};
// The current connection's target of a kind (the lookup, in one place).
DecodeTarget currentTarget(int kind);

// Starts one collection of a kind: builds its table, gives every attribute
// empty Values (prevValues stay) and, when `tracksSeen`, empties the kind's
// set of objects seen.
StatusSet& statusBeginCollection(int kind, std::span<const StatusAttributeSpec> table,
                                 bool tracksSeen);
// Runs `run` for each item; the error is that of the last item run (none
// when there was no item). A collection over several patterns or names
// returns the error of the last one, a success included.
template <typename Items, typename Run>
zarvo::Error statusRunEach(Items&& items, Run&& run) {
  zarvo::Error last;
  for (const auto& item : items) last = run(item);
  return last;
}
// statusRunEach over the trimmed, non-empty items of a comma-separated list.
zarvo::Error statusForEachPattern(std::string_view patterns,
                                  const std::function<zarvo::Error(const std::string&)>& run);
// Notes an object key that this collection stored; empty keys are ignored,
// as are targets that track no objects.
void statusMarkSeen(int kind, std::string_view key);
void statusMarkSeen(DecodeTarget& out, std::string_view key);
// Forgets the previous raw values of the kind's delta attributes for every
// object not noted by statusMarkSeen in this collection.
void statusPruneUnseen(int kind);

// The longest message the library receives.
inline constexpr size_t kLargestMessage = 104857600;  // 100 MiB
// The size a receive buffer starts with and returns to.
inline constexpr size_t kInitialReceiveBuffer = 32768;
// Makes room in a receive buffer for a message that did not fit: twice the
// size (the new bytes zeroed), but no more than `largest`; false when it
// holds that much already.
bool growReceiveBuffer(std::vector<uint8_t>& buf, size_t largest);

// The next message of a queue, whatever its size up to 100 MiB, received
// into the connection's growing buffer. The bytes are valid until the next
// receive into that buffer.
struct ReceivedMessage {
  std::span<const uint8_t> bytes;
  int32_t dataLength = 0;
  zarvo::Error err;
};
ReceivedMessage getWithoutTruncation(zarvo::XBObject& queue);

// Removes every message from the status reply queue.
void statusClearReplyQ();
// Removes every message from an open queue: destructive gets without wait,
// accepting truncation, until one fails.
void clearQ(zarvo::XBObject& queue);

// A status command being built: the descriptor and put options it is put
// with, its header, and its parameters so far.
struct StatusCommandHeaders {
  zarvo::XBMD md;
  zarvo::XBPMO pmo;
  zarvo::XBCFH cfh;
  std::vector<uint8_t> parameters;

  // Appends the parameter's encoding and counts it in the header.
  void add(const zarvo::PCFParameter& p);
  // The header followed by the parameters.
  [[nodiscard]] std::vector<uint8_t> message() const;
};

// A request framed for the command server: reply-to the status reply queue,
// format "XBADMIN", request, pass discard and expiry; a new message and
// correlation id; header of a command with Command 0 and no parameters.
StatusCommandHeaders statusSetCommandHeaders();

// Parameters of a command.
zarvo::PCFParameter pcfString(int32_t id, std::string_view value);
zarvo::PCFParameter pcfInt(int32_t id, int64_t value);
zarvo::PCFParameter pcfIntList(int32_t id, std::vector<int64_t> values);

// One reply read from the status reply queue.
struct StatusReply {
  std::optional<zarvo::XBCFH> header;  // none after a failed get
  // The bytes after the header, only for a data reply (no error reason,
  // neither a message nor a summary). They are valid until the next get.
  std::optional<std::span<const uint8_t>> data;
  bool allReceived = false;  // the last reply of the set, or the get failed
  zarvo::Error err;          // the get's error
};

// Waits up to the connection's wait interval (or `waitMillis`) for the next
// reply correlated with `correlId`. A failed get other than "no message
// available" is logged.
StatusReply statusGetReply(const std::vector<uint8_t>& correlId,
                           std::optional<int32_t> waitMillis = std::nullopt);

// Hands one data reply to a kind's decoder.
using StatusReplyDecoder =
    std::function<void(const zarvo::XBCFH& header, std::span<const uint8_t> parameters)>;

// One command as a kind sends it.
struct StatusCommand {
  int32_t command = 0;
  std::vector<zarvo::PCFParameter> parameters;  // in the order they are sent
  bool clearReplyQueue = true;                  // empty the reply queue first
};

// A command put to the command queue: its code, and the message id that its
// replies are correlated with.
struct SentCommand {
  int32_t command = 0;
  std::vector<uint8_t> msgId;
};

// The two halves of an exchange, for callers that treat a failed send apart
// from a failed reply loop: statusPutCommand empties the reply queue (when
// asked) and puts the command; statusReadReplies reads the replies of the
// command sent. A failed put gives no command.
zarvo::Result<SentCommand> statusPutCommand(const StatusCommand& command);
zarvo::Error statusReadReplies(const SentCommand& sent, const StatusReplyDecoder& decode,
                               int* dataReplies = nullptr);

// Sends the command and reads its replies until the last of the set, handing
// each data reply to `decode`. Returns the put's error (no reply is read), or
// the error of the last reply get (none when the set ended with its last
// reply). `dataReplies`, when given, counts the replies handed to `decode`.
//
// A failed put or get comes back as an error that names the command, the
// queue manager and what the failure means for the command server, such as
// "the command server of QM1 did not answer INQUIRE_CHANNEL_STATUS within
// 3s: ...", with the call's completion and reason codes kept.
//
// Replies that the status reply queue did not take (it was full) are said
// in one line naming the queue and its maximum depth: logged at error level
// with their number when the set still ended with its last reply; else the
// error says so in place of "did not answer", and comes without waiting out
// the wait interval: once replies are lost, or the set has brought as many
// as the queue holds, each further reply is awaited for a second at most.
zarvo::Error statusExchange(const StatusCommand& command, const StatusReplyDecoder& decode,
                            int* dataReplies = nullptr);

// What the failure `err` of a call of the exchange of `command` means: of
// the put (`sending`) or of a reply get. `err` must carry an XBReturn; its
// codes are kept.
zarvo::Error statusCommandError(int32_t command, const zarvo::Error& err, bool sending);

// The parameters of a reply for a decoder's passes: decoded from the start
// while bytes remain, none when the header reports XBCC_FAILED.
std::vector<zarvo::PCFParameter> statusReplyParameters(const zarvo::XBCFH& header,
                                                       std::span<const uint8_t> bytes);
// The same into the records of `scratch` (the current connection's when not
// given), so that decoding allocates nothing once they have grown to fit the
// replies. Valid until the next decoding into that scratch.
std::span<const zarvo::PCFRecord> statusReplyRecords(DecodeScratch& scratch,
                                                     const zarvo::XBCFH& header,
                                                     std::span<const uint8_t> bytes);
std::span<const zarvo::PCFRecord> statusReplyRecords(const zarvo::XBCFH& header,
                                                     std::span<const uint8_t> bytes);
// The same for a kind's decoder: also none without a header or when it counts
// no parameters, so that an empty result means the reply describes no object.
std::span<const zarvo::PCFRecord> statusObjectRecords(DecodeScratch& scratch,
                                                      const zarvo::XBCFH* header,
                                                      std::span<const uint8_t> bytes);
std::span<const zarvo::PCFRecord> statusObjectRecords(const zarvo::XBCFH* header,
                                                      std::span<const uint8_t> bytes);
// The first string of a parameter, or an empty text.
std::string_view firstString(const zarvo::PCFParameter& p);
std::string_view firstString(const zarvo::PCFRecord& p);
// The first integer of a parameter, or 0.
int64_t firstInt(const zarvo::PCFRecord& p);
// The first string without leading and trailing white space, as the
// blank-padded names of replies are compared and stored.
std::string trimmedString(const zarvo::PCFParameter& p);
std::string_view trimmedString(const zarvo::PCFRecord& p);

// The attributes of `set` that the PCF parameter `parameter` fills.
const std::vector<StatusAttribute*>& statusAttributesFilledBy(StatusSet& set, int32_t parameter);
// The increase of a counter from its previous raw value: 0 at first sight
// (no previous value), the new raw value when the counter went down (it was
// reset).
int64_t statusIncrease(std::optional<int64_t> previous, int64_t raw);

// Stores an integer parameter into every attribute of `set` that takes it,
// under `key`; false when the parameter is not of an integer type. A list
// too short for an attribute's index fills nothing for that attribute.
bool statusGetIntAttributes(StatusSet& set, const zarvo::PCFParameter& p, std::string_view key);
bool statusGetIntAttributes(StatusSet& set, const zarvo::PCFRecord& p, std::string_view key);
// The same for one of several instances that share the row `key` (folded
// rows): a delta attribute keeps its previous raw value under the instance's
// own key `instance` and adds the instance's increase to what the row holds
// in this collection, so the row shows the sum of its instances' deltas.
// The caller marks `instance` seen as well as `key`.
bool statusGetIntAttributesOfInstance(StatusSet& set, const zarvo::PCFRecord& p,
                                      std::string_view key, std::string_view instance);

// Stores a value under `key` in the attribute of that key, if the table has
// it. An integer value has an empty text and a text value the integer 0, as
// newStatusValueInt64 and newStatusValueString make them.
void statusSetInt(StatusSet& set, std::string_view attribute, std::string_view key, int64_t v);
void statusSetString(StatusSet& set, std::string_view attribute, std::string_view key,
                     std::string_view v);
// The text of `key` as the set holds it: valid until the kind's next
// collection begins.
const std::string& statusKeyText(StatusSet& set, std::string_view key);
// The empty key that a decoder returns for a reply that stores nothing.
const std::string& statusNoKey();

// Whole seconds from a status date ("YYYY-MM-DD") and time ("HH.MM.SS" or
// "HH:MM:SS"), read in the local time zone, to `now`, plus the time-zone
// offset of `facts` (of the current connection when not given). 0 for texts
// that do not parse and for times in the future; a time more than 300
// seconds ahead is reported once per process. May be called from several
// threads: each caches the zone's offsets of its own.
int64_t statusTimeDiff(const DecodeFacts& facts, std::chrono::system_clock::time_point now,
                       std::string_view date, std::string_view time);
int64_t statusTimeDiff(std::chrono::system_clock::time_point now, std::string_view date,
                       std::string_view time);

// The published form of a value: negative values become 0.
double statusNormalise(const StatusAttribute& attr, int64_t v);

}  // namespace xbmetric

#endif  // XBMETRIC_STATUS_H
