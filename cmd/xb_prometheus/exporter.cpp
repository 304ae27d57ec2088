/*
 * Builds the gauge families of a connection and runs each scrape as one collection. A collection
 * takes the lock, reads publications, polls object status when the interval has passed,
 * rediscovers when due, then fills the families and sends them. Families live in tables of the
 * shared state and are found again through the model's elements and the status attributes, so
 * allocation must come before describe, and describe before collect, which uses the platform word
 * that describe stores. An error in reading or polling skips the families and sets flags for the
 * connection loop, while the step results are still sent.
 */
#include "cmd/xb_prometheus/exporter.h"

#include <xbmc.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <thread>
#include <unordered_set>
#include <utility>

#include "pkg/config/log.h"
#include "pkg/metrics/desc.h"
#include "xbmetric/qmgr.h"
#include "zarvo/base/xbifmt.h"
#include "zarvo/base/xbistr.h"

namespace xbprom {

namespace {

using xbmetric::OBJ_QMGR;

// Published families by the kind of their type's object topic.
constexpr std::string_view kPubQMgrLabels[] = {"qmgr", "platform", "description"};
constexpr std::string_view kPubNHALabels[] = {"qmgr", "platform", "nhainstance"};
constexpr std::string_view kPubQueueLabels[] = {"queue", "qmgr",        "platform",
                                                "usage", "description", "cluster"};
// The queue manager list gets one extra place because labelNames may append "hostname" to it: 3
// names become 4.
static_assert(std::size(kPubQueueLabels) <= LabelRow::kMaxLabels &&
                  std::size(kPubQMgrLabels) + 1 <= LabelRow::kMaxLabels,
              "a published family has more labels than a LabelRow holds");

// The order of names is the order in which label values must later be given, so "hostname" goes
// last and leaves the positions of the others unchanged.
std::vector<std::string> labelNames(std::span<const std::string_view> names, bool hostname) {
  std::vector<std::string> out(names.begin(), names.end());
  if (hostname) out.emplace_back("hostname");
  return out;
}

// A family that could not be made is left out of its table, so that every
// entry of a table can be used; one of an earlier connection is dropped.
void storeFamily(GaugeTable& table, const std::string& key, GaugeVecPtr family) {
  if (family != nullptr) {
    table[key] = std::move(family);
  } else {
    table.erase(key);
  }
}

// Turns a refused family into a logged null, which storeFamily then keeps out of the table;
// callers need no error path of their own.
GaugeVecPtr makeFamily(const std::string& fqName, std::string help,
                       std::vector<std::string> labels) {
  GaugeVecPtr g;
  if (zarvo::Error err = metrics::NewGaugeVec(fqName, std::move(help), std::move(labels), &g);
      err.failed()) {
    config::logError("Cannot create gauge %s: %v", fqName, err);
    return nullptr;
  }
  return g;
}

// Gives callers a set they can loop over without a null test, whether or not the library has one
// for the kind.
xbmetric::StatusSet& setOf(CollectionLibrary& lib, int kind) {
  if (xbmetric::StatusSet* s = lib.GetObjectStatus(kind)) return *s;
  // A kind without a set of its own has no attributes and so no families.
  static xbmetric::StatusSet* const empty = new xbmetric::StatusSet;
  // The empty set is one shared object that is never deleted, so references to it, such as those
  // an Exporter keeps, stay valid until the process ends.
  return *empty;
}

}  // namespace

// A missing type or class leaves its part empty but keeps both slashes, so an element "m" without
// a parent has the key "//m". Allocation, describe, reset and emission all look families up by
// this key and must build it the same way.
std::string makeKey(const xbmetric::MonElement& element) {
  const xbmetric::MonType* type = element.Parent;
  const xbmetric::MonClass* cl = type != nullptr ? type->Parent : nullptr;
  std::string key = cl != nullptr ? cl->Name : std::string();
  key.append("/").append(type != nullptr ? type->Name : std::string());
  key.append("/").append(element.MetricName);
  return key;
}

// The tests run from general to specific: success first, then a failure that carries no reason
// code, and only then the lookup of a name. emitSteps and noteOutcome compare the result with
// "OK", so no failure may produce that word.
std::string stepReasonWord(const zarvo::Error& err) {
  if (err.ok()) return "OK";
  if (err.xbReturn() == nullptr || err.reason() == 0) return "ERROR";
  const std::string_view name = zarvo::XBItoString("RC", err.reason());
  return name.empty() ? "UNKNOWN_REASON" : std::string(name);
}

std::string platformWord(int32_t platform) {
  return withoutAll(zarvo::XBItoString("PL", platform), "XBPL_");
}

ExporterState::ExporterState(CollectionLibrary& lib, const xbExporterConfig& cfg, LoopState& loop)
    : lib_(lib), cfg_(cfg), loop_(loop) {}

// Runs per connection, since the model, the platform and the attributes can differ from the last
// one. Status kinds that do not exist on the platform are passed over here just as they are in
// describe, poll and emission.
void ExporterState::allocateAllGauges() {
  config::logDebug("About to allocate gauges");
  allocateGauges();
  config::logDebug("PubSub Gauges allocated");
  const int32_t platform = lib_.GetPlatform();
  for (const StatusKindRow* k : kindsInEmitOrder()) {
    if (!k->onPlatform(platform)) continue;
    // Must come before allocateStatusGauges, which makes one family for each attribute found in
    // the set. A kind without a poll step has nothing to initialise here.
    if (k->step != nullptr) lib_.InitAttributes(k->step->collection);
    allocateStatusGauges(*k);
    if (!k->allocatedText.empty()) config::logDebug(k->allocatedText);
  }
}

void ExporterState::allocateGauges() {
  for (auto& [classId, cl] : lib_.GetPublishedMetrics().Classes) {
    for (auto& [typeId, type] : cl.Types) {
      for (auto& [elementId, element] : type.Elements) {
        storeFamily(publishedGauges, makeKey(element), newXbGaugeVec(element));
      }
    }
  }
}

// The table key is the attribute's metric name, not its key in the set; attributes that share a
// metric name therefore share one entry, the last one stored.
void ExporterState::allocateStatusGauges(const StatusKindRow& k) {
  for (const auto& [key, attr] : setOf(lib_, k.kind).Attributes) {
    storeFamily(statusGauges[k.kind], attr.MetricName,
                newXbGaugeVecObj(attr.MetricName, attr.Description, k.objectWord));
  }
}

// The object topic decides both the name prefix and the labels. A topic without "%s" names no
// object and belongs to the queue manager; one with "/NHAREPLICA/" gets the instance labels; what
// remains is treated as a queue.
GaugeVecPtr ExporterState::newXbGaugeVec(const xbmetric::MonElement& element) {
  // The two branches have different types, so the result is a temporary string; binding it to a
  // const reference keeps it alive to the end of the function.
  const std::string& topic = element.Parent != nullptr ? element.Parent->ObjectTopic : "";
  std::string_view prefix;
  std::vector<std::string> labels;
  if (topic.find("%s") == std::string::npos) {
    prefix = "qmgr_";
    labels = labelNames(kPubQMgrLabels, supportsHostnameLabel());
  } else if (topic.find("/NHAREPLICA/") != std::string::npos) {
    prefix = "nha_";
    labels = labelNames(kPubNHALabels, false);
  } else {
    // Avoids a doubled prefix: "depth" becomes "queue_depth", while "queue_depth" stays as it is.
    prefix = element.MetricName.starts_with("queue_") ? "" : "queue_";
    labels = labelNames(kPubQueueLabels, false);
  }
  const std::string& help =
      element.DescriptionNLS.empty() ? element.Description : element.DescriptionNLS;
  GaugeVecPtr g = makeFamily(
      metrics::BuildFQName(cfg_.namespace_, "", std::string(prefix) + element.MetricName), help,
      std::move(labels));
  config::logDebug("Created gauge for '%s%s' from '%s'", prefix, element.MetricName,
                   element.Description);
  return g;
}

// The word picks the label names and also becomes the name prefix, so word "channel" and metric
// "status" give "channel_status" after the namespace. An unknown word is logged and leaves the
// family without labels.
GaugeVecPtr ExporterState::newXbGaugeVecObj(const std::string& metricName,
                                            const std::string& description,
                                            std::string_view objectWord) {
  const StatusKindRow* k = kindOfWord(objectWord);
  std::span<const std::string_view> names;
  if (k != nullptr) {
    names = k->labels;
  } else {
    config::logError("Tried to create gauge for unknown object type %s", objectWord);
  }
  // Two conditions must hold: the kind's row asks for the label and the queue manager supports it.
  // The row is tested first, so kinds without the label do not trigger the cached decision.
  const bool hostname = k != nullptr && k->hostnameLabel && supportsHostnameLabel();
  const std::string name = std::string(objectWord) + "_" + metricName;
  GaugeVecPtr g = makeFamily(metrics::BuildFQName(cfg_.namespace_, "", name), description,
                             labelNames(names, hostname));
  config::logDebug("Created gauge for '%s%s' from '%s'", std::string(objectWord) + "_", metricName,
                   description);
  return g;
}

bool ExporterState::supportsHostnameLabel() {
  if (!hostnameLabel_) {
    // The level is compared inclusively: off the excluded platform, 932 gives the label and 931
    // does not. Keeping the first answer holds the label names of a family steady across later
    // allocations.
    hostnameLabel_ = lib_.GetPlatform() != XBPL_VANTOR && lib_.GetCommandLevel() >= 932;
  }
  return *hostnameLabel_;
}

std::shared_ptr<Exporter> ExporterState::newExporter() {
  return std::make_shared<Exporter>(*this);
}

// Made lazily and kept once it is non-null; while it is null, each call tries again. Callers test
// the result before they use it, here and for the three descriptors below.
const metrics::DescPtr& ExporterState::publicationsDesc() {
  if (!publicationsDesc_) {
    (void)metrics::NewDesc(metrics::BuildFQName(cfg_.namespace_, "qmgr", "exporter_publications"),
                           "How many resource publications processed", {"qmgr", "platform"}, {},
                           &publicationsDesc_);
  }
  return publicationsDesc_;
}

const metrics::DescPtr& ExporterState::collectionTimeDesc() {
  if (!collectionTimeDesc_) {
    (void)metrics::NewDesc(
        metrics::BuildFQName(cfg_.namespace_, "qmgr", "exporter_collection_time"),
        "How long the last collection took", {"qmgr", "platform"}, {}, &collectionTimeDesc_);
  }
  return collectionTimeDesc_;
}

const metrics::DescPtr& ExporterState::stepSuccessDesc() {
  if (!stepSuccessDesc_) {
    (void)metrics::NewDesc(
        metrics::BuildFQName(cfg_.namespace_, "qmgr", "exporter_step_success"),
        "Whether each step of this collection succeeded (1) or failed (0), with the reason of a "
        "failure (OK on success)",
        {"qmgr", "platform", "step", "reason"}, {}, &stepSuccessDesc_);
  }
  return stepSuccessDesc_;
}

const metrics::DescPtr& ExporterState::stepDurationDesc() {
  if (!stepDurationDesc_) {
    (void)metrics::NewDesc(
        metrics::BuildFQName(cfg_.namespace_, "qmgr", "exporter_step_duration_seconds"),
        "How long each step of this collection took, in seconds", {"qmgr", "platform", "step"}, {},
        &stepDurationDesc_);
  }
  return stepDurationDesc_;
}

// --- The collector ----------------------------------------------------------

Exporter::Exporter(ExporterState& state)
    : st_(state),
      metrics_(state.lib_.GetPublishedMetrics()),
      qmgrTrimmed_(xbmetric::trimToNull(state.cfg_.cf.QMgrName)) {
  // Kinds without a set point at the shared empty one, so statusSet can dereference the entries
  // filled here without a test.
  for (const StatusKindRow* k : kindsInEmitOrder()) sets_[k->kind] = &setOf(state.lib_, k->kind);
}

// Also stores the platform word that later collections put in their labels, so it must run before
// the first collect. It is refreshed on each call, while the descriptor list is built once.
void Exporter::describe(std::vector<metrics::DescPtr>& descs) {
  st_.platformName_ = platformWord(st_.lib_.GetPlatform());
  if (!st_.loop_.isCollectorSilent()) {
    config::logInfo("ZARVO Describe started");
    config::logInfo("Platform is %s", st_.platformName_);
  }
  if (!described_) {
    described_.emplace();
    sendDescriptors(*described_);
  }
  descs.insert(descs.end(), described_->begin(), described_->end());
}

// Walks the model rather than the tables, so a family is described only if a current element or
// attribute leads to it.
void Exporter::sendDescriptors(std::vector<metrics::DescPtr>& descs) {
  std::unordered_set<const metrics::GaugeVec*> sent;
  // Several elements can lead to the same family through equal keys; the set of pointers lets its
  // descriptor through once.
  auto send = [&](const GaugeVecPtr& g) {
    if (g != nullptr && sent.insert(g.get()).second) descs.push_back(g->desc());
  };
  for (const auto& [classId, cl] : metrics_.Classes) {
    for (const auto& [typeId, type] : cl.Types) {
      for (const auto& [elementId, element] : type.Elements) {
        const auto it = st_.publishedGauges.find(makeKey(element));
        if (it != st_.publishedGauges.end()) send(it->second);
      }
    }
  }
  const int32_t platform = st_.lib_.GetPlatform();
  for (const StatusKindRow* k : kindsInDescribeOrder()) {
    if (!k->onPlatform(platform)) continue;
    const GaugeTable& table = st_.statusGauges[k->kind];
    for (const auto& [key, attr] : statusSet(*k).Attributes) {
      const auto it = table.find(attr.MetricName);
      if (it != table.end()) send(it->second);
    }
  }
  // The exporter's own families: the registry takes from a collector only
  // the series of the descriptors it described.
  for (const metrics::DescPtr* d : {&st_.publicationsDesc(), &st_.collectionTimeDesc(),
                                    &st_.stepSuccessDesc(), &st_.stepDurationDesc()}) {
    if (*d) descs.push_back(*d);
  }
}

// The steps run in a fixed order and share one error: a failed read of publications prevents the
// poll, and a failure in either prevents rediscovery and the sending of families.
void Exporter::collect(metrics::MetricSink& out) {
  FairLockHolder lock(st_.loop_.collectionLock);
  config::logDebug("ZARVO Collect started %o", reinterpret_cast<uintptr_t>(&out));
  const ExporterState::Clock::time_point start = st_.now();

  // Without a connection the library is not asked for anything; the one family sent is the queue
  // manager's status.
  if (!st_.loop_.isConnectedQMgr()) {
    reportDisconnected(out);
    return;
  }

  // The vector outlives a collection, so results of the previous one must go before the first
  // noteStep.
  steps_.clear();
  resetPublishedFamilies();
  const ExporterState::Clock::time_point pubStart = st_.now();
  zarvo::Error err = st_.lib_.ProcessPublications();
  noteStep("publications", err, pubStart);
  int publications = 0;
  if (err.failed()) {
    config::logError("Error processing publications: %v", err);
  } else {
    publications = st_.lib_.GetProcessPublicationCount();
    const auto secs =
        std::chrono::duration_cast<std::chrono::seconds>(st_.now() - pubStart).count();
    config::logDebug("Collected and processed %d resource publications successfully in %d secs",
                     publications, secs);
  }

  bool polled = false;
  if (err.ok()) {
    // Asked only after the publications were read, because pollDue moves the time of the last
    // poll; a failed read thus does not use up the interval.
    polled = pollDue();
    if (polled) err = pollStatus();
  }
  if (err.ok()) {
    // Comes before emitAll so that its outcome is among the step results and its duration is part
    // of the collection time.
    rediscoverWhenDue();
    emitAll(out, polled, publications, start);
  } else {
    reportError(err);
  }
  // Runs after both branches, so the failed step itself is reported with its reason.
  emitSteps(out);
  noteOutcome(err);
}

// The word is kept as a view until the steps are sent, so it must refer to text that lives at
// least that long, such as a literal.
void Exporter::noteStep(std::string_view step, const zarvo::Error& err,
                        ExporterState::Clock::time_point from) {
  const std::chrono::duration<double> took = st_.now() - from;
  steps_.push_back({step, stepReasonWord(err), took.count()});
}

void Exporter::emitSteps(metrics::MetricSink& out) {
  const std::string& qmgr = st_.cfg_.cf.QMgrName;
  const std::string_view platform = st_.platformName_;
  for (const StepResult& s : steps_) {
    const std::string_view step = s.step;
    if (st_.stepSuccessDesc()) {
      // The value is derived from the reason label, so the two cannot disagree: "OK" gives 1 and
      // any other word gives 0.
      out.gauge(st_.stepSuccessDesc(), {qmgr, platform, step, s.reason}, s.reason == "OK" ? 1 : 0);
    }
    if (st_.stepDurationDesc())
      out.gauge(st_.stepDurationDesc(), {qmgr, platform, step}, s.seconds);
  }
}

// Success is judged by the collection's error alone. A failed rediscovery does not reach it, so
// such a collection still clears the last outcome, although its step series shows 0.
void Exporter::noteOutcome(const zarvo::Error& err) {
  if (err.ok()) {
    st_.loop_.setLastCollection({});
    return;
  }
  // The collection's error is that of the last step that failed.
  CollectionOutcome o{true, "", stepReasonWord(err)};
  // Runs to the end on purpose, so the last failed step wins: if the second and fourth steps
  // failed, the fourth is named. This matches pollStatus, which returns the last error.
  for (const StepResult& s : steps_) {
    if (s.reason != "OK") o.step = s.step;
  }
  st_.loop_.setLastCollection(std::move(o));
}

void Exporter::reportDisconnected(metrics::MetricSink& out) {
  config::logInfo("Reporting status as disconnected");
  const auto it = st_.statusGauges[OBJ_QMGR].find("status");
  // Without a status family there is nothing to set to 0, and the scrape gets no series from this
  // collector.
  if (it == st_.statusGauges[OBJ_QMGR].end() || it->second == nullptr) return;
  const GaugeVecPtr& family = it->second;
  // Only the 0 of this report: a series of the last poll would still say
  // that the queue manager runs.
  family->reset();
  // The labels of the running queue manager, its last known host name
  // included, so that its series drops to 0 instead of going stale.
  LabelRow row;
  addQMgrLabels(rowContext(), row, qmgrTrimmed_);
  row.seal();
  if (zarvo::Error err = family->set(row.values(), 0); err.failed()) {
    config::logDebug("Cannot set the disconnected status: %v", err);
  }
  family->collect(out);
}

// Families lose their series but stay in the table. emitAll fills them again from the values in
// the model, so an object that has left the model leaves no old series behind.
void Exporter::resetPublishedFamilies() {
  for (auto& [classId, cl] : metrics_.Classes) {
    for (auto& [typeId, type] : cl.Types) {
      for (auto& [elementId, element] : type.Elements) {
        const auto it = st_.publishedGauges.find(makeKey(element));
        if (it != st_.publishedGauges.end() && it->second != nullptr) it->second->reset();
      }
    }
  }
}

// Clears values only; the elements and their families remain, ready for the next publications.
void Exporter::dropPublishedValues() {
  for (auto& [classId, cl] : metrics_.Classes) {
    for (auto& [typeId, type] : cl.Types) {
      for (auto& [elementId, element] : type.Elements) element.Values.clear();
    }
  }
}

// Not a plain question: a true result also records the poll as started. With an interval of 30
// seconds and a last poll at 100, a scrape at 120 gets false and one at 130 gets true.
bool Exporter::pollDue() {
  const ExporterState::Clock::time_point now = st_.now();
  const auto elapsed = now - st_.loop_.lastPollTime;
  // Within the poll interval a collection serves the status series of the
  // last poll, so that several scrapers share one poll and its deltas.
  if (elapsed < st_.cfg_.cf.PollIntervalDuration) {
    config::logDebug("Skipping poll for object status");
    return false;
  }
  config::logDebug("Polling for object status");
  // Set before the poll runs, so the interval counts from its start and a poll that fails also
  // waits for the next interval.
  st_.loop_.lastPollTime = now;
  return true;
}

namespace {

void resetFamilies(GaugeTable& table) {
  for (auto& [name, family] : table) {
    if (family != nullptr) family->reset();
  }
}

}  // namespace

// Empties the status families, picks the steps that apply, runs them, and then turns their results
// into step entries and one error. Emptying covers every kind of the platform, including those
// whose step is not configured to run.
zarvo::Error Exporter::pollStatus() {
  const int32_t platform = st_.lib_.GetPlatform();
  for (const StatusKindRow* k : kindsInEmitOrder()) {
    if (k->onPlatform(platform)) resetFamilies(st_.statusGauges[k->kind]);
  }
  const config::Config& cf = st_.cfg_.cf;
  std::vector<StepRun> due;
  for (const StatusKindRow* k : kindsInPollOrder()) {
    const PollStep& step = *k->step;
    // A step without a test of the configuration is run whenever its kind exists on the platform.
    if (k->onPlatform(platform) && (step.runs == nullptr || step.runs(cf))) {
      due.push_back(StepRun{.kind = k, .ran = false, .err = {}, .took = {}});
    }
  }
  runSteps(due);
  // The steps' outcomes in poll order, as if they had run one after another.
  zarvo::Error last;  // the error of the last step that failed
  for (StepRun& r : due) {
    if (!r.ran) break;
    // The reason word is taken here because the lines below may move the error out of the entry.
    steps_.push_back({r.kind->step->collection.step, stepReasonWord(r.err),
                      std::chrono::duration<double>(r.took).count()});
    // Returns at the failing step, so a later one that was already running on another connection
    // is not listed, just as if the steps had run in sequence.
    if (r.err.failed() && r.kind->step->failureSkipsLater) return std::move(r.err);
    if (r.err.failed()) last = std::move(r.err);
  }
  return last;
}

void Exporter::runSteps(std::span<StepRun> due) {
  const int connections =
      std::clamp(st_.lib_.StatusConnections(), 1, std::max(static_cast<int>(due.size()), 1));
  // Each task takes the next step in poll order, so every step before one
  // that failed has been taken; after a failure that skips the later steps
  // no task takes another.
  std::atomic<size_t> next{0};
  std::atomic<bool> skipRest{false};
  const config::Config& cf = st_.cfg_.cf;
  auto work = [&, this](int connection) {
    // The atomic increment hands each index to one task, so each entry of due has a single writer
    // and needs no lock. An index past the end just ends the loop.
    for (size_t i = next++; i < due.size() && !skipRest; i = next++) {
      StepRun& r = due[i];
      const PollStep& step = *r.kind->step;
      const ExporterState::Clock::time_point from = st_.now();
      r.err = st_.lib_.CollectStatus(step.collection, r.kind->patternsIn(cf), connection);
      r.took = st_.now() - from;
      r.ran = true;
      if (r.err.failed()) {
        config::logError(step.errorText, r.err);
        // Other tasks see this before they start their next step; a step already in progress is
        // allowed to finish.
        if (step.failureSkipsLater) skipRest = true;
      } else {
        config::logDebug(step.doneText);
      }
    }
  };
  std::vector<std::thread> tasks;
  for (int c = 1; c < connections; c++) tasks.emplace_back(work, c);
  // The calling thread serves connection 0 itself, so with one connection no thread is created.
  work(0);
  // The tasks use references to locals of this function and write into due; joining them keeps
  // those alive long enough and makes the results visible to pollStatus.
  for (std::thread& t : tasks) t.join();
}

// An interval of zero or less turns rediscovery off. With no earlier time recorded, the first call
// runs at once.
void Exporter::rediscoverWhenDue() {
  const std::chrono::nanoseconds interval = st_.cfg_.cf.RediscoverDuration;
  if (interval <= std::chrono::nanoseconds::zero()) return;
  const ExporterState::Clock::time_point now = st_.now();
  std::optional<LoopState::Clock::time_point>& last = st_.loop_.lastRediscoverTime;
  if (last && now - *last < interval) return;
  config::logDebug("Doing queue rediscovery");
  // The collection goes on whatever these calls return; the step families
  // report the first failure among them.
  zarvo::Error err = st_.lib_.RediscoverAndSubscribe(st_.loop_.discoverySettings);
  // Taken after the call returns, so the next interval starts when this discovery ended and a slow
  // one does not eat into the pause.
  last = st_.now();
  for (const StatusKindRow* k : kindsReadingAttributes()) {
    zarvo::Error attrs = st_.lib_.RediscoverAttributes(k->kind, k->patternsIn(st_.cfg_.cf));
    // Keeps the first failure: once err holds one, later results are dropped, but the remaining
    // kinds are still rediscovered.
    if (err.ok()) err = std::move(attrs);
  }
  noteStep("rediscovery", err, now);
}

void Exporter::emitFamily(metrics::MetricSink& out, const GaugeVecPtr& family) {
  if (family != nullptr) family->collect(out);
}

void Exporter::emitStatusKind(metrics::MetricSink& out, const StatusKindRow& k) {
  const GaugeTable& table = st_.statusGauges[k.kind];
  for (const auto& [key, attr] : statusSet(k).Attributes) {
    // Pseudo attributes are in the set, and are described if they have a family, but they are not
    // sent.
    if (attr.Pseudo) continue;
    if (!k.reportTemplate.empty()) config::logDebug(k.reportTemplate, attr.MetricName);
    const auto it = table.find(attr.MetricName);
    if (it != table.end()) emitFamily(out, it->second);
  }
}

// Fills and sends in one pass, with the collection time last so that it covers the work before it.
void Exporter::emitAll(metrics::MetricSink& out, bool polled, int publications,
                       ExporterState::Clock::time_point start) {
  if (st_.loop_.isFirstCollection()) {
    st_.loop_.setFirstCollection(false);
    // The publications read first after a connection are never reported.
    dropPublishedValues();
  } else {
    // Also arms the slow-collection warning below, which therefore cannot fire before published
    // values have been set once.
    st_.publishedSet_ = true;
    setPublishedSeries();
  }

  // Elements with equal keys share a family; sending it for each of them would repeat all its
  // series.
  std::unordered_set<const metrics::GaugeVec*> sent;
  for (const auto& [classId, cl] : metrics_.Classes) {
    for (const auto& [typeId, type] : cl.Types) {
      for (const auto& [elementId, element] : type.Elements) {
        config::logDebug("Reporting gauge for %s", element.MetricName);
        const auto it = st_.publishedGauges.find(makeKey(element));
        if (it != st_.publishedGauges.end() && sent.insert(it->second.get()).second) {
          emitFamily(out, it->second);
        }
      }
    }
  }

  const std::string& qmgr = st_.cfg_.cf.QMgrName;
  const std::string_view platform = st_.platformName_;
  if (st_.publicationsDesc()) out.gauge(st_.publicationsDesc(), {qmgr, platform}, publications);

  // Without a poll the status families still hold the series of the last one, and the loop below
  // sends those again.
  if (polled) setStatusSeries();
  const int32_t platformCode = st_.lib_.GetPlatform();
  for (const StatusKindRow* k : kindsInEmitOrder()) {
    if (k->onPlatform(platformCode)) emitStatusKind(out, *k);
  }

  const ExporterState::Clock::duration took = st_.now() - start;
  // The cast drops the fraction, so 2.9 seconds is reported as 2.
  const int64_t secs = std::chrono::duration_cast<std::chrono::seconds>(took).count();
  config::logDebug("Collection time = %d secs", secs);
  // The scraper's own timeout when its request says it, else Prometheus's
  // default.
  std::chrono::milliseconds timeout = out.context().scrapeTimeout;
  if (timeout <= std::chrono::milliseconds::zero()) timeout = ExporterState::kDefaultScrapeTimeout;
  // Compares the full duration, not the whole seconds: 10.4 seconds against a timeout of 10 warns,
  // although the message says 10. The flag lives in the shared state, so the warning appears once,
  // not once per connection.
  if (took > timeout && !st_.slowWarned_ && st_.publishedSet_) {
    config::logWarn(
        "Collection time (%d secs) has exceeded the scrape timeout of this scrape, %s seconds. "
        "Ensure you have set a larger scrape_timeout for this job.",
        secs, zarvo::Format("%g", std::chrono::duration<double>(timeout).count()));
    st_.slowWarned_ = true;
  }
  if (st_.collectionTimeDesc()) {
    out.gauge(st_.collectionTimeDesc(), {qmgr, platform}, static_cast<double>(secs));
  }
}

// Turns the error into flags for the connection loop. A failure without a reason code leaves the
// connection in use; one with a code marks it as lost, so collections report the disconnected
// status until the flag is set again.
void Exporter::reportError(const zarvo::Error& err) {
  config::logDebug("Exporter Error is %+v", err);
  const int32_t reason = err.reason();
  if (reason == 0) {
    st_.loop_.setConnectedQMgr(true);
  } else if (reason == XBRC_DEF_SYNCPOINT_INHIBITED) {
    // This one reason also ends the collector, in addition to marking the connection as lost.
    st_.loop_.setCollectorEnd(true);
    st_.loop_.setConnectedQMgr(false);
  } else {
    st_.loop_.setConnectedQMgr(false);
  }
}

WaitingCollector::WaitingCollector(const xbExporterConfig& cfg)
    : qmgr_(xbmetric::trimToNull(cfg.cf.QMgrName)) {
  (void)metrics::NewDesc(metrics::BuildFQName(cfg.namespace_, "qmgr", "status"),
                         xbmetric::kQMgrStatusDescription, {"qmgr", "platform", "description"}, {},
                         &status_);
}

void WaitingCollector::describe(std::vector<metrics::DescPtr>& descs) {
  if (status_) descs.push_back(status_);
}

void WaitingCollector::collect(metrics::MetricSink& out) {
  config::logInfo("Reporting status as disconnected");
  // The values follow the label order of the descriptor: the trimmed queue manager name, then "-"
  // for platform and for description.
  if (status_) out.gauge(status_, {qmgr_, "-", "-"}, 0);
}

// The language makes the first call initialise the static once, even with several threads. The
// object is never deleted, so a collection still running at exit does not lose its state.
ExporterState& processExporterState() {
  static ExporterState* const state =
      new ExporterState(realLibrary(), exporterConfig(), processState());
  return *state;
}

}  // namespace xbprom
