/*
 * Turns label values into rendered, hashed label sets and builds series from them, either kept as
 * constant metrics or passed straight to a sink. The number of values has to be checked before a
 * label set is made, because its constructor indexes the values by the descriptor's slots. UTF-8
 * validity is found while rendering and only remembered; a later check turns it into an error.
 */
#include "pkg/metrics/metric.h"

#include <functional>
#include <utility>

#include "pkg/metrics/text.h"
#include "zarvo/base/xbifmt.h"

namespace metrics {

std::string_view typeName(MetricType type) {
  return type == MetricType::kCounter ? "counter" : "gauge";
}

size_t HashLabelValues(LabelValues values) {
  size_t h = 0xcbf29ce484222325ULL;
  for (std::string_view v : values) {
    // Each value is hashed by itself and mixed with the running hash, so both order and boundaries
    // count: "a", "bc" and "ab", "c" feed in different hashes. Different lists may still collide,
    // which is why equals() compares the texts.
    h ^= std::hash<std::string_view>()(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

LabelSet::LabelSet(const Desc& desc, LabelValues values)
    : spans_(values.size()), layout_(desc.sharedLabelLayout()), hash_(HashLabelValues(values)) {
  // Slots come in the order of the rendering, while a slot's index points back into the
  // descriptor's order. With variable labels queue, qmgr and values A, QM1 the text is
  // {qmgr="QM1",queue="A"}, spans_[1] is offset 7, length 3, and spans_[0] is offset 19, length 1.
  const auto& slots = desc.sortedSlots();
  if (slots.empty()) return;
  bool escaped = false;
  text_.push_back('{');
  for (size_t i = 0; i < slots.size(); i++) {
    const Desc::Slot& s = slots[i];
    if (i > 0) text_.push_back(',');
    text_.append(desc.slotName(s)).append("=\"");
    const std::string_view v =
        s.isConst ? std::string_view(desc.constLabels()[s.index].second) : values[s.index];
    const size_t start = text_.size();
    AppendEscapedLabelValue(text_, v);
    if (!s.isConst) {
      spans_[s.index] = {static_cast<uint32_t>(start), static_cast<uint32_t>(text_.size() - start)};
      // A changed length is the sign that escaping altered the value. One such value makes raw_
      // keep all of them, since value() reads either raw_ or the spans for the whole set.
      escaped = escaped || text_.size() - start != v.size();
      valid_ = valid_ && IsValidUTF8(v);
    }
    text_.push_back('"');
  }
  text_.push_back('}');
  if (escaped) raw_.assign(values.begin(), values.end());
}

bool LabelSet::equals(LabelValues values) const {
  if (values.size() != size()) return false;
  for (size_t i = 0; i < values.size(); i++) {
    if (values[i] != value(i)) return false;
  }
  return true;
}

size_t LabelSet::firstInvalid() const {
  for (size_t i = 0; i < size(); i++) {
    if (!IsValidUTF8(value(i))) return i;
  }
  return size();
}

zarvo::Error CheckLabelCount(const Desc& desc, size_t labelValues) {
  const size_t want = desc.variableLabels().size();
  if (labelValues == want) return {};
  return zarvo::Error::Message(
      zarvo::Format("metric %q takes %d label values, not %d", desc.fqName(), want, labelValues));
}

zarvo::Error CheckLabelSet(const Desc& desc, const LabelSet& labels) {
  // The count goes first so that the index from firstInvalid() also names a variable label of this
  // descriptor.
  if (zarvo::Error err = CheckLabelCount(desc, labels.size()); err.failed()) return err;
  if (labels.valid()) return {};
  const size_t i = labels.firstInvalid();
  return zarvo::Error::Message(zarvo::Format("value %q of label %q of metric %q is not valid UTF-8",
                                             labels.value(i), desc.variableLabels()[i],
                                             desc.fqName()));
}

zarvo::Error NewConstMetric(DescPtr desc, MetricType type, double value, LabelValues labelValues,
                            ConstMetric* out) {
  if (zarvo::Error err = CheckLabelCount(*desc, labelValues.size()); err.failed()) return err;
  auto labels = std::make_shared<const LabelSet>(*desc, labelValues);
  if (zarvo::Error err = CheckLabelSet(*desc, *labels); err.failed()) return err;
  // Nothing is written to the output before this point, so a refused metric leaves it as it was.
  // The descriptor is moved only now because the checks above still read it.
  out->desc_ = std::move(desc);
  out->type_ = type;
  out->labels_ = std::move(labels);
  out->value_ = value;
  return {};
}

zarvo::Error NewConstGauge(DescPtr desc, double value, LabelValues labelValues, ConstMetric* out) {
  return NewConstMetric(std::move(desc), MetricType::kGauge, value, labelValues, out);
}

const GatherContext& MetricSink::context() const {
  // One shared instance with a zero timeout, so the returned reference outlives any sink.
  static const GatherContext none;
  return none;
}

void MetricSink::sendValues(const DescPtr& desc, MetricType type, LabelValues labelValues,
                            double value) {
  // A wrong count ends in one fail() and no series; for example, three values for two labels never
  // reach the constructor.
  if (zarvo::Error err = CheckLabelCount(*desc, labelValues.size()); err.failed()) {
    fail(std::move(err));
    return;
  }
  // Validity is checked by the receiver, as for every series.
  series(desc, type, std::make_shared<const LabelSet>(*desc, labelValues), value);
}

}  // namespace metrics
