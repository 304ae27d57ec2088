// The exporter's gauges and its scrape collection.
//
// Gauge families: after every successful connection allocateAllGauges builds
// one gauge vector per element of the published metric model and one per
// attribute of every status set, named from the namespace and the element's
// or attribute's metric name, with the label names of its kind. The tables
// keep them by key until the next allocation replaces them.
//
// The collector: an Exporter is registered with the metrics registry for
// each connection. Its collect is one collection: it reads the publications
// that arrived, polls object status when due, rediscovers when due, fills
// every family afresh and sends it, and tells the connection loop through
// the shared flags when the connection has failed.
//
// Every collection, a failed one too, also sends the two step families: for
// each step that ran in it (publications, each status kind, rediscovery),
// whether it succeeded with the reason of a failure, and how long it took.
// A step that did not run (not due, skipped after an earlier failure, not
// configured) has no series in that collection, so that no failure of an
// earlier collection is ever shown as current. A failed collection sends
// nothing else. Published values stay
// in the model until newer publications of their object replace them, and
// status series stay until the next poll, so that every scraper sees every
// family.
//
// Threads: every collection holds the loop's collectionLock for its whole
// run, which also guards everything in ExporterState (the connection loop
// allocates the gauges and registers the collector with that lock held).
// describe takes no lock: the registry runs it while the loop, holding the
// lock, registers or unregisters the collector.
#ifndef XB_PROMETHEUS_EXPORTER_H
#define XB_PROMETHEUS_EXPORTER_H

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "cmd/xb_prometheus/config.h"
#include "cmd/xb_prometheus/globals.h"
#include "cmd/xb_prometheus/library.h"
#include "pkg/metrics/desc.h"
#include "pkg/metrics/gauge.h"
#include "pkg/metrics/metric.h"
#include "xbmetric/status.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

using GaugeVecPtr = std::shared_ptr<metrics::GaugeVec>;
// Families by key: makeKey for published elements, the metric name for
// status attributes.
using GaugeTable = std::unordered_map<std::string, GaugeVecPtr>;

// Class name, "/", type name, "/" and the element's metric name.
std::string makeKey(const xbmetric::MonElement& element);

// The label names of a status family by its object word ("channel",
// "queue", ..., "amqp"), without the hostname that queue manager families
// may carry; empty for an unknown word.
std::span<const std::string_view> objectWordLabels(std::string_view objectWord);

// The platform word of a platform code: its symbolic name without "XBPL_".
std::string platformWord(int32_t platform);
// `text` with every occurrence of `part` removed.
std::string withoutAll(std::string_view text, std::string_view part);

// Appends a label value as the metrics registry takes it: the text unchanged
// when it is valid UTF-8, else with every byte that does not decode (and
// every U+FFFD) replaced by ".".
void appendLabelValue(std::string& out, std::string_view value);

// The word of a step's outcome, the values of the label "reason": "OK" for
// success; for a failure the symbolic name of its reason code
// (XBRC_NO_MSG_AVAILABLE), "UNKNOWN_REASON" for a code without one, and
// "ERROR" for a failure without a reason code.
std::string stepReasonWord(const zarvo::Error& err);

// One step of a collection as the step families report it.
struct StepResult {
  std::string_view step;  // a fixed word: "publications", "channel", ..., "rediscovery"
  std::string reason;     // stepReasonWord
  double seconds = 0;
};

// The label values of one object, found once per collection and shared by
// every series of the object, so that setting a series allocates nothing.
struct LabelRow {
  static constexpr size_t kMaxLabels = 8;

  // Appends a value (see appendLabelValue).
  void add(std::string_view value);
  // Starts the row afresh, keeping its storage.
  void clear();
  // Points the views at the values; after the last add.
  void seal();
  metrics::LabelValues values() const {
    return std::span<const std::string_view>(view.data(), count);
  }
  // Sets the series of these values in `family`, through the row's label
  // set when it fits the family: every family of the object's label names
  // then holds one label set and one rendering of them. The label set is
  // kept from fill to fill while the values stay the same.
  zarvo::Error setIn(metrics::GaugeVec& family, double value);

  std::string text;                         // the values one after another
  std::array<uint32_t, kMaxLabels> ends{};  // of each value in text
  std::array<std::string_view, kMaxLabels> view;
  size_t count = 0;
  bool report = true;           // false: the object's series are left out
  uint64_t fill = 0;            // the fill that found the values
  metrics::LabelSetPtr labels;  // of the values, made for the first family of their layout
  uint64_t labelsFill = 0;      // the fill whose values `labels` was checked against
};

// Label rows by object key, kept from fill to fill so that their storage is
// reused; a row unused for a whole fill is dropped by the next one.
class LabelRows {
 public:
  void beginFill();
  // The row of `key` for this fill; `build` fills a fresh row when it has
  // not been found in this fill yet.
  template <typename Build>
  LabelRow& get(const std::string& key, Build&& build) {
    auto it = rows_.find(key);
    if (it == rows_.end()) it = rows_.try_emplace(key).first;
    return fresh(it->second, build);
  }
  // The same for the key numbered `number` in the keys that every value of
  // this fill passed here is numbered in (a status set's keys), found
  // without hashing the key.
  template <typename Build>
  LabelRow& getNumbered(uint32_t number, Build&& build) {
    if (number >= numbered_.size()) numbered_.resize(number + 1);
    return fresh(numbered_[number], build);
  }
  size_t size() const { return rows_.size(); }

 private:
  template <typename Build>
  LabelRow& fresh(LabelRow& row, Build& build) {
    if (row.fill != fill_) {
      row.clear();
      build(row);
      row.seal();
      row.fill = fill_;
    }
    return row;
  }

  std::unordered_map<std::string, LabelRow> rows_;
  // By key number; a deque, so that a row's views of its text stay valid
  // while rows are added.
  std::deque<LabelRow> numbered_;
  uint64_t fill_ = 0;
};

class Exporter;

// What the gauges and the collections of one process share: the gauge
// tables, the platform word, the hostname decision and the two exporter
// families. The process has one (processExporterState); tests make their
// own over a fake library. Guarded by the loop's collectionLock.
class ExporterState {
 public:
  using Clock = std::chrono::steady_clock;

  ExporterState(CollectionLibrary& lib, const xbExporterConfig& cfg, LoopState& loop);
  ExporterState(const ExporterState&) = delete;
  ExporterState& operator=(const ExporterState&) = delete;

  // Builds every family for the current connection.
  void allocateAllGauges();
  void allocateGauges();
  void allocateChannelStatusGauges();
  void allocateQStatusGauges();
  void allocateTopicStatusGauges();
  void allocateSubStatusGauges();
  void allocateQMgrStatusGauges();
  void allocateClusterStatusGauges();
  void allocateUsageStatusGauges();
  void allocateAMQPStatusGauges();

  // The family of a published element, or of a status attribute of an
  // object word. Null (after an error line) when the metrics module refuses
  // the name.
  GaugeVecPtr newXbGaugeVec(const xbmetric::MonElement& element);
  GaugeVecPtr newXbGaugeVecObj(const std::string& metricName, const std::string& description,
                               std::string_view objectWord);
  // Whether queue manager families carry the hostname label: decided on
  // the first call and kept for the life of this state.
  bool supportsHostnameLabel();

  // A collector over the current model, status sets and families.
  std::shared_ptr<Exporter> newExporter();

  GaugeTable publishedGauges;
  std::array<GaugeTable, xbmetric::OBJ_KIND_COUNT> statusGauges;  // by object kind

  // For collections: the families of the exporter itself, made on first use
  // with the namespace of that time.
  const metrics::DescPtr& publicationsDesc();
  const metrics::DescPtr& collectionTimeDesc();
  const metrics::DescPtr& stepSuccessDesc();
  const metrics::DescPtr& stepDurationDesc();

  // The slowest collection that may pass without a warning when the scrape
  // does not say its own timeout: Prometheus's default scrape timeout.
  static constexpr std::chrono::seconds kDefaultScrapeTimeout{10};

 private:
  friend class Exporter;

  void allocateStatusGauges(int kind, std::string_view objectWord);
  // The clock of the poll and rediscovery decisions; tests may move it.
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

  CollectionLibrary& lib_;
  const xbExporterConfig& cfg_;
  LoopState& loop_;

  std::string platformName_;  // set by describe
  std::optional<bool> hostnameLabel_;
  metrics::DescPtr publicationsDesc_;
  metrics::DescPtr collectionTimeDesc_;
  metrics::DescPtr stepSuccessDesc_;
  metrics::DescPtr stepDurationDesc_;
  bool slowWarned_ = false;
  bool publishedSet_ = false;  // published values were set at least once

  // Label rows of the published keys and of each status kind.
  LabelRows publishedRows_;
  std::array<LabelRows, xbmetric::OBJ_KIND_COUNT> statusRows_;

 public:
  // For tests: the clock of the poll and rediscovery decisions, and the
  // clock that times a collection (its whole seconds).
  std::function<Clock::time_point()> clock_;
};

// The collector of one connection.
class Exporter final : public metrics::Collector {
 public:
  // REQUIRES: `state` outlives the exporter.
  explicit Exporter(ExporterState& state);

  // Sends the descriptors of every family. The list is the one of the first
  // call, the collector's registration: the registry finds a collector by
  // its descriptors, so an exporter keeps describing what it was registered
  // with even after the families were rebuilt for a new connection.
  void describe(std::vector<metrics::DescPtr>& descs) override;
  // One collection (see the top of this file).
  void collect(metrics::MetricSink& sink) override;

 private:
  void reportDisconnected(metrics::MetricSink& out);
  // Every published family without series; they are set again from the
  // model's values, which stay from collection to collection.
  void resetPublishedFamilies();
  void dropPublishedValues();
  bool pollDue();
  zarvo::Error pollStatus();
  void rediscoverWhenDue();
  void emitAll(metrics::MetricSink& out, bool polled, int publications,
               ExporterState::Clock::time_point start);
  void reportError(const zarvo::Error& err);
  // Notes the outcome of a step that ran, timed from `from`.
  void noteStep(std::string_view step, const zarvo::Error& err,
                ExporterState::Clock::time_point from);
  void emitSteps(metrics::MetricSink& out);
  // Tells the readiness check how this collection ended.
  void noteOutcome(const zarvo::Error& err);

  // The series rules of every family.
  void setPublishedSeries();
  void setStatusSeries();
  void setStatusKind(int kind);
  void buildPublishedRow(const std::string& key, LabelRow& row);
  void buildStatusRow(int kind, const xbmetric::StatusSet& set, const std::string& key,
                      LabelRow& row);
  // The queue's usage word, from the attributes that discovery read; false
  // for a queue that is not monitored.
  bool queueUsage(const std::string& queue, std::string_view* word) const;
  void addQMgrLabels(LabelRow& row, std::string_view qmgr);

  // The status set of an object kind (the amqp set for an unknown kind).
  const xbmetric::StatusSet& statusSet(int kind) const;
  void emitFamily(metrics::MetricSink& out, const GaugeVecPtr& family);
  void emitStatusKind(metrics::MetricSink& out, int kind, std::string_view logTemplate);
  void sendDescriptors(std::vector<metrics::DescPtr>& descs);

  ExporterState& st_;
  xbmetric::AllMetrics& metrics_;
  xbmetric::StatusSet& chlStatus_;
  xbmetric::StatusSet& qStatus_;
  xbmetric::StatusSet& topicStatus_;
  xbmetric::StatusSet& subStatus_;
  xbmetric::StatusSet& qMgrStatus_;
  xbmetric::StatusSet& usageBpStatus_;
  xbmetric::StatusSet& usagePsStatus_;
  xbmetric::StatusSet& clusterStatus_;
  xbmetric::StatusSet& amqpStatus_;

  std::optional<std::vector<metrics::DescPtr>> described_;
  std::string qmgrTrimmed_;        // the configured name without surrounding white space
  std::vector<StepResult> steps_;  // of the collection in progress, in order
};

// The collector of the time before the first connection, when the endpoint
// listens from the start: every scrape shows the queue manager's status 0
// under its configured name. Its platform and description are not known
// yet ("-"), nor whether its status family has a host name: the series has
// the labels qmgr, platform and description only.
class WaitingCollector final : public metrics::Collector {
 public:
  explicit WaitingCollector(const xbExporterConfig& cfg);

  void describe(std::vector<metrics::DescPtr>& descs) override;
  void collect(metrics::MetricSink& sink) override;

 private:
  metrics::DescPtr status_;
  std::string qmgr_;
};

// The process's state, over the real collection library, the process's
// configuration and its loop state. Made on first use, never destroyed.
ExporterState& processExporterState();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_EXPORTER_H
