/*
 * Keeps the registered collectors and turns their output, on request, into sorted and checked
 * families. Registration builds an entry from a collector's descriptors before taking the lock,
 * then compares and records it under mu_; unregistration derives the same sorted ids to find it. A
 * gather copies the entry list under the lock and hands each collector a Gatherer, the sink that
 * files series by name in the caller's Gathered. The Gatherer needs startCollector before each
 * collector's series and finish after the last one.
 */
#include "pkg/metrics/registry.h"

#include <algorithm>
#include <utility>

#include "pkg/metrics/process.h"
#include "zarvo/base/xbifmt.h"

namespace metrics {

// Shared as const between the registry and running gathers, so an entry that is unregistered
// during a gather lives until that gather ends. The plain pointers in `known` stay valid because
// `descs` owns what they point at.
struct Registry::Entry {
  std::shared_ptr<Collector> collector;
  std::vector<DescPtr> descs;             // as described at registration
  std::vector<std::string> ids;           // of descs, sorted: the collector's identity
  std::unordered_set<const Desc*> known;  // descs, for the check of every series
};

RegisterError RegisterError::AlreadyRegistered(std::string text) {
  RegisterError e;
  e.error_ = zarvo::Error::Message(std::move(text));
  e.alreadyRegistered_ = true;
  return e;
}

RegisterError RegisterError::Invalid(std::string text) {
  RegisterError e;
  e.error_ = zarvo::Error::Message(std::move(text));
  return e;
}

size_t Gathered::sampleCount() const {
  size_t n = 0;
  for (const Family* f : sorted_) n += f->samples_.size();
  return n;
}

// Families stay in the map with used_ false. That flag lets the next gather bind the name to a new
// descriptor and type, and lets finish erase names that were not seen again.
void Gathered::clear() {
  sorted_.clear();
  pinned_.clear();
  for (auto& [name, f] : byName_) {
    f->samples_.clear();
    f->desc_.reset();
    f->used_ = false;
  }
}

// Receives the series of one gather and checks them (see registry.h).
class Gatherer final : public MetricSink {
 public:
  static constexpr size_t kMaxListed = 10;

  Gatherer(Gathered& out, const GatherContext& context) : out_(out), context_(context) {
    out_.clear();
    // clear leaves these two fields alone, so they are reset here. An empty family counts as
    // ordered until a sample proves otherwise.
    for (auto& [name, f] : out_.byName_) {
      f->ordered_ = true;
      f->run_ = 0;
    }
  }

  // The collector whose series come next; null `known` for an unchecked one.
  void startCollector(const std::unordered_set<const Desc*>* known,
                      const std::vector<std::string>* ids) {
    known_ = known;
    ids_ = ids;
    // Forgetting the descriptor sends the first series through switchTo, so one shared with the
    // previous collector is still checked against this collector's own set.
    last_ = nullptr;
  }

  void series(const DescPtr& desc, MetricType type, LabelSetPtr labels, double value) override {
    if (desc == nullptr || labels == nullptr) {
      report("a collector sent a series without a descriptor or labels");
      return;
    }
    // Consecutive series of one descriptor skip the lookups. The type is compared for each series
    // all the same, since one descriptor can arrive with two types.
    if (desc.get() != last_ && !switchTo(desc, type)) return;
    if (type != family_->type_) {
      report(zarvo::Format("metric %q is collected both as a %s and as a %s", desc->fqName(),
                           typeName(family_->type_), typeName(type)));
      return;
    }
    if (!checkLabels(*desc, *labels)) return;
    // A family stays ordered while its samples come from a single run. If run 1 sends the first
    // sample and run 2 a later one, 2 != 1 clears the flag; outside a run, the second sample
    // clears it.
    if (family_->samples_.empty()) {
      family_->run_ = run_;
    } else if (run_ == 0 || run_ != family_->run_) {
      family_->ordered_ = false;
    }
    family_->samples_.emplace_back(desc.get(), std::move(labels), value);
  }

  void fail(zarvo::Error err) override { report(err.text()); }
  [[nodiscard]] const GatherContext& context() const override { return context_; }

  // Sorts what needs it and drops duplicates; returns the gather's error.
  zarvo::Error finish() {
    // This must precede the sort: an unused family has a null desc_, which name() would
    // dereference.
    std::erase_if(out_.byName_, [](const auto& kv) { return !kv.second->used_; });
    for (auto& [name, f] : out_.byName_) {
      if (!f->ordered_) sortAndDedup(*f);
      out_.sorted_.push_back(f.get());
    }
    std::sort(out_.sorted_.begin(), out_.sorted_.end(),
              [](const Family* a, const Family* b) { return a->name() < b->name(); });
    return error();
  }

 private:
  // Numbers start at 1, as 0 means no run. A family fed by one run skips both the sort and the
  // duplicate check, so the sender must deliver that run sorted and without duplicates.
  void beginOrderedRun() override { run_ = ++runs_; }
  void endOrderedRun() override { run_ = 0; }

  // Checks a descriptor that differs from the previous series' and finds its
  // family; false when its series are refused.
  bool switchTo(const DescPtr& desc, MetricType type) {
    // Cleared first so that after a refusal the next series of the same descriptor comes here
    // again and is reported too.
    last_ = nullptr;
    // The pointer lookup settles the usual case. The search by id, which needs ids_ sorted, also
    // accepts a descriptor object built anew with the same identity.
    if (known_ != nullptr && !known_->contains(desc.get()) &&
        !std::binary_search(ids_->begin(), ids_->end(), desc->id())) {
      report(zarvo::Format("metric %q was collected by a collector that did not describe it",
                           desc->fqName()));
      return false;
    }
    auto it = out_.byName_.find(std::string_view(desc->fqName()));
    if (it == out_.byName_.end()) {
      it = out_.byName_.emplace(desc->fqName(), std::make_unique<Family>()).first;
    }
    Family& f = *it->second;
    if (!f.used_) {
      f.used_ = true;
      f.desc_ = desc;
      f.type_ = type;
    } else if (f.desc_ != desc && f.desc_->dims() != desc->dims()) {
      report(zarvo::Format(
          "metric %q is collected with help texts or label names that differ from one another",
          desc->fqName()));
      return false;
    }
    // Samples hold plain pointers, so the descriptor is kept live here. Only the last pin is
    // compared; a descriptor that alternates with another is pinned repeatedly, which is harmless.
    if (out_.pinned_.empty() || out_.pinned_.back() != desc) out_.pinned_.push_back(desc);
    family_ = &f;
    last_ = desc.get();
    return true;
  }

  // CheckLabelSet is called only to word the error once the short test has failed.
  bool checkLabels(const Desc& desc, const LabelSet& labels) {
    if (labels.valid() && labels.size() == desc.variableLabels().size()) return true;
    report(CheckLabelSet(desc, labels).text());
    return false;
  }

  // The value of the label at sorted position `slot`.
  static std::string_view slotValue(const Sample& s, size_t slot) {
    // The index counts within the constant labels or within the variable ones. With variable label
    // q and constant label src, slot 0 reads value(0) and slot 1 reads constLabels()[0].
    const Desc::Slot& sl = s.desc_->sortedSlots()[slot];
    return sl.isConst ? std::string_view(s.desc_->constLabels()[sl.index].second)
                      : s.labels_->value(sl.index);
  }
  static int compare(const Sample& a, const Sample& b) {
    // The slot count of `a` serves for both, because switchTo admits only descriptors with equal
    // dims to a family.
    const size_t n = a.desc_->sortedSlots().size();
    for (size_t i = 0; i < n; i++) {
      if (const int c = slotValue(a, i).compare(slotValue(b, i)); c != 0) return c;
    }
    return 0;
  }

  // The stable sort keeps equal series in the order of arrival and unique keeps the first, so of
  // values 2 and 3 for the same labels, 2 stays. Each dropped sample is reported once.
  void sortAndDedup(Family& f) {
    auto& v = f.samples_;
    std::stable_sort(v.begin(), v.end(),
                     [](const Sample& a, const Sample& b) { return compare(a, b) < 0; });
    auto dup = [&](const Sample& a, const Sample& b) {
      if (compare(a, b) != 0) return false;
      report(
          zarvo::Format("metric %s%s was collected more than once", f.name(), b.labels_->text()));
      return true;
    };
    v.erase(std::unique(v.begin(), v.end(), dup), v.end());
  }

  void report(std::string text) {
    if (errors_ < kMaxListed) listed_.push_back(std::move(text));
    errors_++;
  }

  // A single error is returned bare, without the heading. With 25 errors, ten are listed and the
  // last line counts the other 15.
  zarvo::Error error() const {
    if (errors_ == 0) return {};
    if (errors_ == 1) return zarvo::Error::Message(listed_[0]);
    std::string text = zarvo::Format("%d errors occurred while gathering metrics:", errors_);
    for (const std::string& e : listed_) text.append("\n* ").append(e);
    if (errors_ > listed_.size()) {
      text.append(zarvo::Format("\n* and %d more", errors_ - listed_.size()));
    }
    return zarvo::Error::Message(std::move(text));
  }

  Gathered& out_;
  const GatherContext& context_;
  const std::unordered_set<const Desc*>* known_ = nullptr;
  const std::vector<std::string>* ids_ = nullptr;
  const Desc* last_ = nullptr;  // the descriptor of the previous accepted series
  Family* family_ = nullptr;    // its family
  uint64_t run_ = 0;            // the ordered run in progress; 0 for none
  uint64_t runs_ = 0;
  size_t errors_ = 0;
  std::vector<std::string> listed_;
};

RegisterError Registry::registerCollector(std::shared_ptr<Collector> collector) {
  if (collector == nullptr) return RegisterError::Invalid("cannot register a null collector");
  auto entry = std::make_shared<Entry>();
  collector->describe(entry->descs);
  // The keys are views of names owned by entry->descs, which outlives this map.
  std::unordered_map<std::string_view, const Desc*> ownDims;
  for (const DescPtr& d : entry->descs) {
    if (d == nullptr) return RegisterError::Invalid("a collector described a null descriptor");
    auto [it, fresh] = ownDims.emplace(d->fqName(), d.get());
    if (!fresh && it->second->dims() != d->dims()) {
      return RegisterError::Invalid(zarvo::Format(
          "the collector describes metric %q with different help texts or label names",
          d->fqName()));
    }
    entry->ids.push_back(d->id());
    entry->known.insert(d.get());
  }
  std::sort(entry->ids.begin(), entry->ids.end());
  if (auto dup = std::adjacent_find(entry->ids.begin(), entry->ids.end());
      dup != entry->ids.end()) {
    return RegisterError::Invalid(
        zarvo::Format("the collector describes metric %q with the same constant labels twice",
                      std::string_view(*dup).substr(0, dup->find('\0'))));
  }
  entry->collector = std::move(collector);

  std::lock_guard<std::mutex> lock(mu_);
  // This comes before the check of single descriptors, which would otherwise refuse the same
  // collector as a plain conflict.
  if (findLocked(*entry->collector, entry->ids) != entries_.end()) {
    return RegisterError::AlreadyRegistered("the collector is registered already");
  }
  // All checks run before the first change, so a refusal leaves the registry as it was.
  for (const DescPtr& d : entry->descs) {
    if (descIds_.contains(d->id())) {
      return RegisterError::Invalid(zarvo::Format(
          "metric %q with the same constant labels is described by a registered collector",
          d->fqName()));
    }
    auto it = dimsByName_.find(d->fqName());
    if (it != dimsByName_.end() && it->second.dims != d->dims()) {
      return RegisterError::Invalid(zarvo::Format(
          "metric %q is registered with another help text or other label names", d->fqName()));
    }
  }
  for (const DescPtr& d : entry->descs) {
    descIds_.insert(d->id());
    Dims& dims = dimsByName_[d->fqName()];
    dims.dims = d->dims();
    // Counts descriptors, not collectors: two descriptors of one name in one collector add 2, and
    // unregistering takes both off.
    dims.count++;
  }
  entries_.push_back(std::move(entry));
  return {};
}

// The caller holds mu_. Whole sorted id lists must be equal, so a subset finds nothing; an empty
// list is matched by the object's address.
std::vector<Registry::EntryPtr>::iterator Registry::findLocked(
    const Collector& collector, const std::vector<std::string>& ids) {
  return std::find_if(entries_.begin(), entries_.end(), [&](const EntryPtr& e) {
    return ids.empty() ? e->collector.get() == &collector : e->ids == ids;
  });
}

bool Registry::unregisterCollector(Collector& collector) {
  std::vector<DescPtr> descs;
  collector.describe(descs);
  std::vector<std::string> ids;
  // Registered ids hold no nulls or repeats, so both are removed here to make the lists
  // comparable.
  for (const DescPtr& d : descs) {
    if (d != nullptr) ids.push_back(d->id());
  }
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());

  std::lock_guard<std::mutex> lock(mu_);
  auto it = findLocked(collector, ids);
  if (it == entries_.end()) return false;
  // Walks the descriptors stored at registration, so exactly the counts taken then are given back
  // and the name is sure to be found.
  for (const DescPtr& d : (*it)->descs) {
    descIds_.erase(d->id());
    auto dims = dimsByName_.find(d->fqName());
    if (--dims->second.count == 0) dimsByName_.erase(dims);
  }
  entries_.erase(it);
  return true;
}

zarvo::Error Registry::gather(Gathered& out, const GatherContext& context) const {
  std::vector<EntryPtr> entries;
  {
    std::lock_guard<std::mutex> lock(mu_);
    entries = entries_;
  }
  Gatherer g(out, context);
  for (const EntryPtr& e : entries) {
    // Null sets make switchTo skip the check that the descriptor was described.
    if (e->ids.empty()) {
      g.startCollector(nullptr, nullptr);
    } else {
      g.startCollector(&e->known, &e->ids);
    }
    e->collector->collect(g);
  }
  return g.finish();
}

Registry& DefaultRegistry() {
  // The language runs this initializer once, even when several threads make the first call
  // together.
  static Registry* registry = [] {
    auto* r = new Registry();
    // A fresh registry refuses nothing.
    (void)r->registerCollector(NewProcessCollector());
    return r;
  }();
  return *registry;
}

bool UnregisterRuntimeCollector(Registry&) {
  return false;
}

}  // namespace metrics
