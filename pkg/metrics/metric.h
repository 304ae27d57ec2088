// Series, collectors and the sink that a collector sends its series to.
//
// A series is a descriptor, a label set and a value. A LabelSet is made once
// per series (checked and rendered then) and shared, immutable, between the
// gauge vector that owns it and every gather result that refers to it, so
// gathering and rendering never copy label texts.
#ifndef PKG_METRICS_METRIC_H
#define PKG_METRICS_METRIC_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/metrics/desc.h"
#include "zarvo/base/xbierror.h"

namespace metrics {

enum class MetricType : uint8_t { kGauge, kCounter };

// "gauge" or "counter", as the TYPE line says.
std::string_view typeName(MetricType type);

// The values of the variable labels of one series, in the descriptor's
// order. A view: the texts must stay live for the call that takes it.
class LabelValues {
 public:
  LabelValues(std::span<const std::string_view> values) : values_(values) {}
  LabelValues(std::initializer_list<std::string_view> values)
      : values_(values.begin(), values.size()) {}
  LabelValues(const std::vector<std::string_view>& values) : values_(values) {}

  [[nodiscard]] size_t size() const { return values_.size(); }
  std::string_view operator[](size_t i) const { return values_[i]; }
  [[nodiscard]] auto begin() const { return values_.begin(); }
  [[nodiscard]] auto end() const { return values_.end(); }

 private:
  std::span<const std::string_view> values_;
};

// The hash of a list of label values, as LabelSet::hash() has it.
size_t HashLabelValues(LabelValues values);

// The labels of one series: the values of the variable labels and their
// rendering, `{name="value",...}` with every label of the descriptor
// (constant ones included) sorted by name and the values escaped, or empty
// when the descriptor has no labels.
//
// A label set made for one descriptor serves every descriptor with the same
// label layout (Desc::labelLayout(): the same variable label names in the
// same order and the same constant labels), so the families of one object
// may share one label set and its rendering.
class LabelSet {
 public:
  // REQUIRES: values.size() == desc.variableLabels().size().
  LabelSet(const Desc& desc, LabelValues values);

  [[nodiscard]] size_t size() const { return spans_.size(); }
  // HashLabelValues of the values.
  [[nodiscard]] size_t hash() const { return hash_; }
  // Whether the label set serves the series of `desc`.
  [[nodiscard]] bool fits(const Desc& desc) const {
    return layout_ == desc.sharedLabelLayout() || *layout_ == desc.labelLayout();
  }
  // Whether the values are `values`, in order.
  [[nodiscard]] bool equals(LabelValues values) const;
  // The value of variable label `i`, as given.
  [[nodiscard]] std::string_view value(size_t i) const {
    const Span& s = spans_[i];
    return raw_.empty() ? std::string_view(text_).substr(s.offset, s.length)
                        : std::string_view(raw_[i]);
  }
  [[nodiscard]] std::string_view text() const { return text_; }
  // Every value is valid UTF-8; a series whose labels are not is refused.
  [[nodiscard]] bool valid() const { return valid_; }
  // Index of the first value that is not valid UTF-8; size() when none.
  [[nodiscard]] size_t firstInvalid() const;

 private:
  struct Span {
    uint32_t offset;
    uint32_t length;
  };
  std::string text_;
  std::vector<Span> spans_;       // of each variable value within text_
  std::vector<std::string> raw_;  // the values as given, kept only when one needed escaping
  std::shared_ptr<const std::string> layout_;  // of the descriptor it was made for
  size_t hash_ = 0;
  bool valid_ = true;
};
using LabelSetPtr = std::shared_ptr<const LabelSet>;

// Checks a label list for a series of `desc`: `labelValues` must be as many
// as its variable labels, and `labels` (when given) valid.
zarvo::Error CheckLabelCount(const Desc& desc, size_t labelValues);
zarvo::Error CheckLabelSet(const Desc& desc, const LabelSet& labels);

// A series made once and sent as it is: a constant gauge.
class ConstMetric {
 public:
  [[nodiscard]] const DescPtr& desc() const { return desc_; }
  [[nodiscard]] MetricType type() const { return type_; }
  [[nodiscard]] const LabelSetPtr& labels() const { return labels_; }
  [[nodiscard]] double value() const { return value_; }

 private:
  friend zarvo::Error NewConstMetric(DescPtr, MetricType, double, LabelValues, ConstMetric*);
  DescPtr desc_;
  MetricType type_ = MetricType::kGauge;
  LabelSetPtr labels_;
  double value_ = 0;
};

// Refused when the number of label values differs from the descriptor's
// variable labels or a value is not valid UTF-8. `*out` is set on success.
zarvo::Error NewConstMetric(DescPtr desc, MetricType type, double value, LabelValues labelValues,
                            ConstMetric* out);
zarvo::Error NewConstGauge(DescPtr desc, double value, LabelValues labelValues, ConstMetric* out);

// What a gather serves, for the collectors that care.
struct GatherContext {
  // The shortest scrape timeout of the requests that the gather answers (a
  // scraper's own, else the server's bound); zero outside a scrape.
  std::chrono::milliseconds scrapeTimeout{0};
};

// Where a collector sends its series during a gather. The receiver checks
// every series (see Registry::gather); a series it refuses is a gather error.
class MetricSink {
 public:
  virtual ~MetricSink() = default;

  // The gather's context; an empty one unless the receiver was given one.
  [[nodiscard]] virtual const GatherContext& context() const;

  // One series. `labels` must not be null.
  virtual void series(const DescPtr& desc, MetricType type, LabelSetPtr labels, double value) = 0;
  // A failure of the collector itself; it makes the gather fail.
  virtual void fail(zarvo::Error err) = 0;

  void send(const ConstMetric& m) { series(m.desc(), m.type(), m.labels(), m.value()); }
  // One series of a constant gauge or counter made here; a wrong number of
  // label values is reported through fail().
  void gauge(const DescPtr& desc, LabelValues labelValues, double value) {
    sendValues(desc, MetricType::kGauge, labelValues, value);
  }
  void counter(const DescPtr& desc, LabelValues labelValues, double value) {
    sendValues(desc, MetricType::kCounter, labelValues, value);
  }

 private:
  friend class GaugeVec;
  // The series sent between the two calls are of one descriptor, in order
  // of their label values (compared label by label in the order of the
  // sorted label names) and never the same twice: the receiver need neither
  // sort nor compare them.
  virtual void beginOrderedRun() {}
  virtual void endOrderedRun() {}

  void sendValues(const DescPtr& desc, MetricType type, LabelValues labelValues, double value);
};

// A source of series. The registry calls describe when the collector is
// registered or unregistered and collect on every gather, possibly from
// several threads at once: an implementation that cannot run concurrently
// serialises itself.
class Collector {
 public:
  virtual ~Collector() = default;
  // Appends every descriptor that collect may use. A collector that appends
  // none is unchecked: the registry then takes whatever it collects.
  virtual void describe(std::vector<DescPtr>& descs) = 0;
  virtual void collect(MetricSink& sink) = 0;
};

}  // namespace metrics

#endif  // PKG_METRICS_METRIC_H
