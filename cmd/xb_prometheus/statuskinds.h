// The status kinds as the exporter knows them: one row per kind, with
// everything that is the kind's own (its label names and the builder of
// their values, its normaliser, its poll step with its patterns, its step
// name and its log lines), and the fixed order in which each phase of a
// collection visits the kinds.
//
// Adding a kind touches statuskinds.cpp alone (its labels, its row builder,
// its step and its row side by side, and the row in the phase lists; the
// compile-time checks there refuse a kind left out of a list or with more
// labels than a LabelRow holds) and its case in statuskinds_test.cpp.
//
// The rows are constants: any thread may read them.
#ifndef XB_PROMETHEUS_STATUSKINDS_H
#define XB_PROMETHEUS_STATUSKINDS_H

#include <xbmc.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "cmd/xb_prometheus/library.h"
#include "pkg/config/config.h"
#include "xbmetric/status.h"

namespace xbprom {

struct LabelRow;

// What a row builder reads besides the status set: the collection
// library's look-ups and the facts of the collection in progress.
struct RowContext {
  CollectionLibrary& lib;
  std::string_view qmgr;        // the configured name trimmed, as status series show it
  const std::string& qmgrName;  // as configured: the name the look-ups take
  std::string_view platform;    // the platform word
  bool hostname;                // queue manager series carry the label "hostname"
};

// Adds the queue manager's labels: `qmgr`, the platform, its description
// and, when the context says so, its host name.
void addQMgrLabels(const RowContext& c, LabelRow& row, std::string_view qmgr);
// The usage word of a monitored queue ("XMITQ" or "NORMAL"); false for a
// queue that is not monitored, whose series are left out.
bool queueUsageWord(const RowContext& c, const std::string& queue, std::string_view* word);

// One collection step of a poll.
struct PollStep {
  StatusCollection collection{};                    // its word is the step's name
  std::string config::Config::*patterns = nullptr;  // null: the collection takes none
  bool (*runs)(const config::Config&) = nullptr;    // null: at every poll
  bool failureSkipsLater = true;                    // a failure skips the steps after it
  const char* errorText = "";                       // logged at error level with the error
  const char* doneText = "";                        // logged at debug level on success
};

// The platforms a kind has families and a poll step on.
enum class KindPlatforms { kEvery, kVantorOnly, kNotVantor };

struct StatusKindRow {
  int kind = 0;                   // OBJ_ code: the index of the sets and the tables
  std::string_view objectWord{};  // the families' prefix: "topic"
  // The label names in the order buildRow adds the values, then "hostname"
  // when hostnameLabel is set and the hostname decision says so.
  std::span<const std::string_view> labels{};
  bool hostnameLabel = false;
  KindPlatforms platforms = KindPlatforms::kEvery;
  double (*normalise)(const xbmetric::StatusAttribute&, int64_t) = nullptr;
  // Adds the label values of the object `key` of `set`, or marks the row
  // not reported.
  void (*buildRow)(const RowContext&, const xbmetric::StatusSet&, const std::string& key,
                   LabelRow&) = nullptr;
  // Null for a kind that another kind's step collects and whose tables
  // that step's initialiser builds (page sets, with the buffer pools).
  const PollStep* step = nullptr;
  std::string_view allocatedText{};   // logged at debug level after its families are made
  std::string_view reportTemplate{};  // logged at debug level per emitted family; empty: none
  // The library reads the attributes of its objects (descriptions, instance
  // limits) after each connection and rediscovery, with the step's patterns.
  bool readsAttributes = false;

  [[nodiscard]] constexpr bool onPlatform(int32_t platform) const {
    return platforms == KindPlatforms::kEvery ||
           (platforms == KindPlatforms::kVantorOnly) == (platform == XBPL_VANTOR);
  }
  [[nodiscard]] constexpr size_t labelCount(bool hostname) const {
    return labels.size() + (hostnameLabel && hostname ? 1 : 0);
  }
  // The patterns of its step in `cf`; empty without any.
  [[nodiscard]] const std::string& patternsIn(const config::Config& cf) const;
};

using KindList = std::span<const StatusKindRow* const>;

// Every kind once, in the order in which the families are made (after each
// connection), reset and filled (each poll) and emitted (each collection).
KindList kindsInEmitOrder();
// The order in which Describe sends the families' descriptors.
KindList kindsInDescribeOrder();
// The kinds with a poll step, in the order of a poll's steps.
KindList kindsInPollOrder();
// The kinds whose attributes the library reads (readsAttributes), in order,
// on every platform.
KindList kindsReadingAttributes();

// The row of an object word ("channel", ..., "amqp"); null for any other.
const StatusKindRow* kindOfWord(std::string_view objectWord);

}  // namespace xbprom

#endif  // XB_PROMETHEUS_STATUSKINDS_H
