// Discovery: the published metric model read from the queue manager's
// metadata topics, the monitored queues resolved from their patterns, the
// resource subscriptions made for them, and the processing of the
// publications those subscriptions deliver.
//
// Every operation works on the current connection and the process-wide
// object tables (globals.h); the caller serialises all calls.
//
// A pattern list is a text of items separated by ","; each item is trimmed of
// blanks and empty items are ignored. An item is a name, a generic name (text
// followed by one "*" as its last character) or, for queues only, an exclusion
// ("!" first, then a name or a generic name).
#ifndef XBMETRIC_DISCOVER_H
#define XBMETRIC_DISCOVER_H

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbmetric/xbif.h"
#include "zarvo/xbiPCF.h"
#include "zarvo/xbierror.h"
#include "zarvo/xbifmt.h"
#include "zarvo/xbiresult.h"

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

// Checks the syntax of a pattern list: at most one "*", as the last character
// of an item, and, when `allowExclusions`, at most one "!", as its first
// character. The first bad item is named in the error.
zarvo::Error verifyObjectPatterns(std::string_view patterns, bool allowExclusions);
// Queue patterns (exclusions allowed) and the other kinds' (not examined).
zarvo::Error VerifyQueuePatterns(std::string_view patterns);
zarvo::Error VerifyPatterns(std::string_view patterns);

// Reads a file of patterns, one a line, into one pattern list: the lines are
// joined with "," as they stand (a carriage return before the line feed is
// dropped); empty lines at the start leave no trace, later ones give empty
// items. A line of 64 KiB or more is a read error, and reading stops at that
// length, so a line that never ends (a file such as /dev/zero) takes no more
// memory than the limit.
zarvo::Result<std::string> ReadPatterns(const std::string& fileName);

// --- The metric model -----------------------------------------------------

// One PCF message: its parameters (exactly the header's count, as far as the
// bytes go) and whether it is the last of its set. No header: none, and last.
std::pair<std::vector<zarvo::PCFParameter>, bool> parsePCFResponse(std::span<const uint8_t> bytes);
// The same into `params`, whose capacity is reused; returns `last`.
bool parsePCFResponse(std::span<const uint8_t> bytes, std::vector<zarvo::PCFParameter>& params);
// The same into records kept in `records` from one message to the next, so
// that decoding allocates nothing once they have grown to fit: the first
// `*count` of them are the message's parameters.
bool parsePCFResponse(std::span<const uint8_t> bytes, std::vector<zarvo::PCFRecord>& records,
                      size_t* count);

// Rebuilds the current connection's model from the metadata topics under
// `metaPrefix` (empty: the standard root), leaving out the queue statistics
// types that `queueSubscriptionSelector` does not name.
zarvo::Error discoverStats(const DiscoverySettings& settings);
// The four metadata readers.
zarvo::Error discoverClasses(const std::string& metaPrefix);
zarvo::Error discoverTypes(MonClass& cl, const std::string& queueSubscriptionSelector);
zarvo::Error discoverElements(MonType& ty);
zarvo::Error discoverElementsNLS(MonType& ty, const std::string& locale);
// What the readers take from one metadata message.
zarvo::Error readClasses(AllMetrics& model, const std::vector<zarvo::PCFParameter>& params);
zarvo::Error readTypes(MonClass& cl, const std::vector<zarvo::PCFParameter>& params,
                       const std::string& queueSubscriptionSelector);
zarvo::Error readElements(MonType& ty, const std::vector<zarvo::PCFParameter>& params);
void readElementsNLS(MonType& ty, const std::vector<zarvo::PCFParameter>& params);

// The metric name of an element, derived from its description and unit.
std::string formatDescription(const MonElement& element);
// Every element's metric name must be unique among the queue manager's own
// elements, among the per-object ones, and among the replicas' ones. The
// error names the last duplicate found.
zarvo::Error checkUniqueMetricNames(const AllMetrics& model);

// --- Queue names ----------------------------------------------------------

// Whether one pattern item (a name, or a generic name ending in "*")
// matches a name. Case-sensitive.
bool patternMatches(std::string_view item, std::string_view name);
// The names (trimmed, non-empty, in their order) that pass a pattern list
// with inclusions and exclusions ("!" first).
std::vector<std::string> FilterRegExp(std::string_view patterns,
                                      const std::vector<std::string>& names);
// Asks the queue manager for the names of the local queues matching each
// item of `patterns`. On error, the names found so far come with it.
zarvo::Result<std::vector<std::string>> inquireObjectsWithFilter(const std::string& patterns);
// How a discovery pass records the queues it resolves.
enum class QueuePass {
  // The first after a connect, into an empty table: every name found, even
  // when the inquiry failed part of the way.
  kFirst,
  // A rediscovery: only an inquiry that the queue manager answered for every
  // item marks the table's queues found or not (RediscoverAndSubscribe then
  // removes the others); after a failed one the table stays as it was.
  kAgain,
};
// Resolves `patterns` into queueObjects; fails when no name was found, and
// in a rediscovery whenever the inquiry failed. An item that names a queue
// which does not exist matches nothing.
zarvo::Error discoverQueues(const std::string& patterns, QueuePass pass = QueuePass::kFirst);

// The longest message the library receives.
inline constexpr size_t kLargestMessage = 104857600;  // 100 MiB

// The next message of a queue, whatever its size up to 100 MiB, received
// into the connection's growing buffer. The bytes are valid until the next
// receive into that buffer.
struct ReceivedMessage {
  std::span<const uint8_t> bytes;
  int32_t dataLength = 0;
  zarvo::Error err;
};
ReceivedMessage getWithoutTruncation(zarvo::XBObject& queue);

// The description label of an object of a kind: its cached description, or
// "-" when there is none.
std::string GetObjectDescription(const std::string& name, int kind);

// --- Discovery and subscriptions ------------------------------------------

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
// Checks the queue manager against the configuration after discovery.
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

// --- Publications -----------------------------------------------------------

// Reads every publication waiting on the publication reply queue and stores
// its element values in the model under "@self", the queue's name or
// "@NATIVEHA@" and the replica's name. Each call is one pass: an object's
// first publication of a type in a pass replaces the values an earlier pass
// left for it, and the delta elements of the pass's later publications of
// it add up. Values of objects without publications in the pass stay.
zarvo::Error ProcessPublications();
// The next publication on the publication reply queue, without waiting, in
// the shared receive buffer, which grows (to at most `largest` bytes) until
// the publication fits; a longer one is taken off the queue and skipped
// with a warning. The bytes are valid until the next receive.
zarvo::Result<std::span<const uint8_t>> receivePublication(size_t largest = kLargestMessage);
// Starts a pass (ProcessPublications does).
void beginPublicationPass();
// Forgets the values of objects that are gone: queues no longer in
// queueObjects, and objects without a publication since the previous call.
// RediscoverAndSubscribe calls it.
void forgetPublishedValuesGone();
// Applies one decoded publication to the current model.
void applyPublication(const std::vector<zarvo::PCFParameter>& params);
void applyPublication(std::span<const zarvo::PCFRecord> params);

}  // namespace xbmetric

#endif  // XBMETRIC_DISCOVER_H
