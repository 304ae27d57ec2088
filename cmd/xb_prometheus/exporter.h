// The exporter's gauges and its scrape collection.
//
// Gauge families: after every successful connection allocateAllGauges builds
// one gauge vector per element of the published metric model and one per
// attribute of every status set, named from the namespace and the element's
// or attribute's metric name, with the label names of its kind. The tables
// keep them by key until the next allocation replaces them. What differs
// from status kind to status kind is data, in statuskinds.h.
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
// allocates the gauges and registers the collector with that lock held);
// XB_GUARDED_BY and XB_REQUIRES say so to clang's thread-safety analysis.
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
#include "cmd/xb_prometheus/statuskinds.h"
#include "cmd/xb_prometheus/thread_annotations.h"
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

// A poll step as it is run: its kind, whether it ran, its outcome and how
// long it took.
struct StepRun {
  const StatusKindRow* kind = nullptr;
  bool ran = false;
  zarvo::Error err;
  std::chrono::steady_clock::duration took{};
};

// The label values of one object, found once per collection and shared by
// every series of the object, so that setting a series allocates nothing.
struct LabelRow {
  static constexpr size_t kMaxLabels = 8;

  // Appends a value (see appendLabelValue). A value beyond kMaxLabels is
  // refused with an error line, and the row is not reported: its series
  // would carry values under the wrong names.
  void add(std::string_view value);
  // Starts the row afresh, keeping its storage.
  void clear();
  // Points the views at the values; after the last add.
  void seal();
  [[nodiscard]] metrics::LabelValues values() const {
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
  void allocateAllGauges() XB_REQUIRES(loop_.collectionLock);
  void allocateGauges() XB_REQUIRES(loop_.collectionLock);

  // The family of a published element, or of a status attribute of an
  // object word. Null (after an error line) when the metrics module refuses
  // the name.
  GaugeVecPtr newXbGaugeVec(const xbmetric::MonElement& element) XB_REQUIRES(loop_.collectionLock);
  GaugeVecPtr newXbGaugeVecObj(const std::string& metricName, const std::string& description,
                               std::string_view objectWord) XB_REQUIRES(loop_.collectionLock);
  // Whether queue manager families carry the hostname label: decided on
  // the first call and kept for the life of this state.
  bool supportsHostnameLabel() XB_REQUIRES(loop_.collectionLock);

  // A collector over the current model, status sets and families.
  std::shared_ptr<Exporter> newExporter();

  GaugeTable publishedGauges XB_GUARDED_BY(loop_.collectionLock);
  // By object kind.
  std::array<GaugeTable, xbmetric::OBJ_KIND_COUNT> statusGauges XB_GUARDED_BY(loop_.collectionLock);

  // For collections: the families of the exporter itself, made on first use
  // with the namespace of that time.
  const metrics::DescPtr& publicationsDesc() XB_REQUIRES(loop_.collectionLock);
  const metrics::DescPtr& collectionTimeDesc() XB_REQUIRES(loop_.collectionLock);
  const metrics::DescPtr& stepSuccessDesc() XB_REQUIRES(loop_.collectionLock);
  const metrics::DescPtr& stepDurationDesc() XB_REQUIRES(loop_.collectionLock);

  // The slowest collection that may pass without a warning when the scrape
  // does not say its own timeout: Prometheus's default scrape timeout.
  static constexpr std::chrono::seconds kDefaultScrapeTimeout{10};

 private:
  friend class Exporter;

  // The families of one kind's attributes.
  void allocateStatusGauges(const StatusKindRow& k) XB_REQUIRES(loop_.collectionLock);
  // The clock of the poll and rediscovery decisions; tests may move it.
  Clock::time_point now() const { return clock_ ? clock_() : Clock::now(); }

  CollectionLibrary& lib_;
  const xbExporterConfig& cfg_;
  LoopState& loop_;

  std::string platformName_ XB_GUARDED_BY(loop_.collectionLock);  // set by describe
  std::optional<bool> hostnameLabel_ XB_GUARDED_BY(loop_.collectionLock);
  metrics::DescPtr publicationsDesc_ XB_GUARDED_BY(loop_.collectionLock);
  metrics::DescPtr collectionTimeDesc_ XB_GUARDED_BY(loop_.collectionLock);
  metrics::DescPtr stepSuccessDesc_ XB_GUARDED_BY(loop_.collectionLock);
  metrics::DescPtr stepDurationDesc_ XB_GUARDED_BY(loop_.collectionLock);
  bool slowWarned_ XB_GUARDED_BY(loop_.collectionLock) = false;
  // Published values were set at least once.
  bool publishedSet_ XB_GUARDED_BY(loop_.collectionLock) = false;

  // Label rows of the published keys and of each status kind.
  LabelRows publishedRows_ XB_GUARDED_BY(loop_.collectionLock);
  std::array<LabelRows, xbmetric::OBJ_KIND_COUNT> statusRows_ XB_GUARDED_BY(loop_.collectionLock);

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
  // Runs with collectionLock held by the caller of the registry's register
  // or unregister (the loop), which the analysis cannot see through the
  // registry.
  XB_NO_THREAD_SAFETY_ANALYSIS void describe(std::vector<metrics::DescPtr>& descs) override;
  // One collection (see the top of this file).
  void collect(metrics::MetricSink& sink) override;

 private:
  void reportDisconnected(metrics::MetricSink& out) XB_REQUIRES(st_.loop_.collectionLock);
  // Every published family without series; they are set again from the
  // model's values, which stay from collection to collection.
  void resetPublishedFamilies() XB_REQUIRES(st_.loop_.collectionLock);
  void dropPublishedValues() XB_REQUIRES(st_.loop_.collectionLock);
  bool pollDue() XB_REQUIRES(st_.loop_.collectionLock);
  zarvo::Error pollStatus() XB_REQUIRES(st_.loop_.collectionLock);
  // Runs the poll steps `due` (in poll order), each logging how it ended: on
  // the library's status connections at once, one task per connection, or
  // one after another without a pool. A step that fails with
  // failureSkipsLater stops the taking of further steps.
  void runSteps(std::span<StepRun> due) XB_REQUIRES(st_.loop_.collectionLock);
  void rediscoverWhenDue() XB_REQUIRES(st_.loop_.collectionLock);
  void emitAll(metrics::MetricSink& out, bool polled, int publications,
               ExporterState::Clock::time_point start) XB_REQUIRES(st_.loop_.collectionLock);
  void reportError(const zarvo::Error& err) XB_REQUIRES(st_.loop_.collectionLock);
  // Notes the outcome of a step that ran, timed from `from`.
  void noteStep(std::string_view step, const zarvo::Error& err,
                ExporterState::Clock::time_point from) XB_REQUIRES(st_.loop_.collectionLock);
  void emitSteps(metrics::MetricSink& out) XB_REQUIRES(st_.loop_.collectionLock);
  // Tells the readiness check how this collection ended.
  void noteOutcome(const zarvo::Error& err) XB_REQUIRES(st_.loop_.collectionLock);

  // The series rules of every family.
  void setPublishedSeries() XB_REQUIRES(st_.loop_.collectionLock);
  void setStatusSeries() XB_REQUIRES(st_.loop_.collectionLock);
  void setStatusKind(const StatusKindRow& k) XB_REQUIRES(st_.loop_.collectionLock);
  void buildPublishedRow(const RowContext& c, const std::string& key, LabelRow& row);
  // What the row builders read: the library and the facts of this collection.
  RowContext rowContext() XB_REQUIRES(st_.loop_.collectionLock);

  [[nodiscard]] const xbmetric::StatusSet& statusSet(const StatusKindRow& k) const {
    return *sets_[k.kind];
  }
  void emitFamily(metrics::MetricSink& out, const GaugeVecPtr& family);
  void emitStatusKind(metrics::MetricSink& out, const StatusKindRow& k)
      XB_REQUIRES(st_.loop_.collectionLock);
  void sendDescriptors(std::vector<metrics::DescPtr>& descs) XB_REQUIRES(st_.loop_.collectionLock);

  ExporterState& st_;
  xbmetric::AllMetrics& metrics_;
  // The status set of every kind, by kind, taken once by the constructor.
  std::array<const xbmetric::StatusSet*, xbmetric::OBJ_KIND_COUNT> sets_{};

  std::optional<std::vector<metrics::DescPtr>> described_;
  std::string qmgrTrimmed_;  // the configured name without surrounding white space
  // Of the collection in progress, in order.
  std::vector<StepResult> steps_ XB_GUARDED_BY(st_.loop_.collectionLock);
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
