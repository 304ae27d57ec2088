// The registry: the collectors whose series one scrape exposes.
//
// Registration runs the collector's describe and checks its descriptors:
//   - a collector may not describe one descriptor (name and constant labels)
//     twice, nor one that another registered collector describes;
//   - every descriptor of one fully-qualified name, among all registered
//     collectors, has the same help text and the same set of label names.
// A registered collector is identified by the set of descriptors that its
// describe reports at the time of the call: a collector whose descriptors are
// the same set as a registered one's is that collector, so registering it is
// refused as "already registered" (isAlreadyRegistered()) and unregistering it
// removes the registered one. A collector that describes nothing is
// unchecked and identified by its object alone.
// A name is bound to its help text and label names only while a registered
// collector describes it: once the last one is unregistered, the name may be
// registered again with other ones.
//
// gather collects every registered collector and checks every series:
//   - a checked collector sends only series of descriptors it described;
//   - the label values are as many as the descriptor's variable labels and
//     valid UTF-8;
//   - every series of one name has one type, one help text and one set of
//     label names, and no two series of one name have the same labels.
// A series that fails a check is left out and the gather reports an error
// that names every failure (the first ten of them); everything else is
// gathered all the same. Families are sorted by name, series by their label
// values (label by label, in the order of the sorted label names); a family
// without series is left out.
//
// All member functions may be called from any thread at once. Collectors are
// collected one after another on the gathering thread, outside the
// registry's lock, so a collector may take as long as it needs without
// holding up registration or another gather.
#ifndef PKG_METRICS_REGISTRY_H
#define PKG_METRICS_REGISTRY_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "pkg/metrics/desc.h"
#include "pkg/metrics/metric.h"
#include "zarvo/base/xbierror.h"

namespace metrics {

// The outcome of a registration: empty on success.
class [[nodiscard]] RegisterError {
 public:
  RegisterError() = default;
  static RegisterError AlreadyRegistered(std::string text);
  static RegisterError Invalid(std::string text);

  [[nodiscard]] bool ok() const { return error_.ok(); }
  [[nodiscard]] bool failed() const { return error_.failed(); }
  // The collector, or one with the same descriptors, is registered already.
  [[nodiscard]] bool isAlreadyRegistered() const { return alreadyRegistered_; }
  [[nodiscard]] const zarvo::Error& error() const { return error_; }
  [[nodiscard]] std::string text() const { return error_.text(); }

 private:
  zarvo::Error error_;
  bool alreadyRegistered_ = false;
};

// One series of a gather result.
class Sample {
 public:
  Sample(const Desc* desc, LabelSetPtr labels, double value)
      : labels_(std::move(labels)), value_(value), desc_(desc) {}
  [[nodiscard]] const LabelSet& labels() const { return *labels_; }
  [[nodiscard]] std::string_view labelText() const { return labels_->text(); }
  [[nodiscard]] double value() const { return value_; }

 private:
  friend class Gathered;
  friend class Gatherer;
  LabelSetPtr labels_;
  double value_;
  const Desc* desc_;  // kept live by the Gathered
};

// The series of one name.
class Family {
 public:
  [[nodiscard]] const std::string& name() const { return desc_->fqName(); }
  [[nodiscard]] const std::string& help() const { return desc_->help(); }
  [[nodiscard]] MetricType type() const { return type_; }
  [[nodiscard]] std::span<const Sample> samples() const { return samples_; }

 private:
  friend class Gathered;
  friend class Gatherer;
  DescPtr desc_;  // the first descriptor gathered under the name
  MetricType type_ = MetricType::kGauge;
  std::vector<Sample> samples_;
  uint64_t run_ = 0;     // the ordered run that sent every sample so far; 0 for none
  bool ordered_ = true;  // every sample came in that one ordered run
  bool used_ = false;    // has samples in this gather
};

// The result of a gather. Reused from gather to gather, it keeps its buffers,
// so a steady series count allocates nothing per series. It keeps every
// label set and descriptor it refers to live. One thread at a time.
class Gathered {
 public:
  Gathered() = default;
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;

  // Sorted by name.
  std::span<const Family* const> families() const { return sorted_; }
  // Every sample, for tests and tallies.
  size_t sampleCount() const;
  // Drops every family and the label sets and descriptors it keeps live,
  // keeping the buffers for the next gather.
  void clear();

 private:
  friend class Registry;
  friend class Gatherer;
  struct NameHash {
    using is_transparent = void;
    size_t operator()(std::string_view s) const { return std::hash<std::string_view>()(s); }
  };
  std::unordered_map<std::string, std::unique_ptr<Family>, NameHash, std::equal_to<>> byName_;
  std::vector<const Family*> sorted_;
  std::vector<DescPtr> pinned_;  // every descriptor that samples point at
};

class Registry {
 public:
  Registry() = default;
  Registry(const Registry&) = delete;
  Registry& operator=(const Registry&) = delete;

  // See the top of this file. The registry keeps `collector` until it is
  // unregistered.
  RegisterError registerCollector(std::shared_ptr<Collector> collector);
  // Runs describe of `collector` and removes the registered collector that
  // it identifies; false when there is none.
  bool unregisterCollector(Collector& collector);

  // Replaces the contents of `out` with the series of every registered
  // collector; the error names every series left out. Collectors see
  // `context` through their sink.
  zarvo::Error gather(Gathered& out, const GatherContext& context = {}) const;

 private:
  struct Entry;
  using EntryPtr = std::shared_ptr<const Entry>;

  // Finds the registered entry that `descs` (of `collector`) identify.
  std::vector<EntryPtr>::iterator findLocked(const Collector& collector,
                                             const std::vector<std::string>& ids);

  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<EntryPtr> entries_;
  std::unordered_set<std::string> descIds_;  // of every registered descriptor
  struct Dims {
    std::string dims;
    size_t count = 0;  // registered descriptors of the name
  };
  std::unordered_map<std::string, Dims> dimsByName_;
};

// The process's registry, with the process collector registered. Made on
// first use and never destroyed (other threads may gather while the process
// ends).
Registry& DefaultRegistry();

// There is no collector of language-runtime statistics: this removes nothing
// and returns false. Kept so that callers that remove it elsewhere can do so
// here too.
bool UnregisterRuntimeCollector(Registry& registry);

}  // namespace metrics

#endif  // PKG_METRICS_REGISTRY_H
