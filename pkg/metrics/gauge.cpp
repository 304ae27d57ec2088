#include "pkg/metrics/gauge.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include "zarvo/xbifmt.h"

namespace metrics {

GaugeVec::GaugeVec(DescPtr desc) : desc_(std::move(desc)) {
  for (const Desc::Slot& s : desc_->sortedSlots()) {
    if (!s.isConst) sortedVars_.push_back(s.index);
  }
}

size_t GaugeVec::hashOf(const LabelValues& values) {
  size_t h = 0xcbf29ce484222325ULL;
  for (std::string_view v : values) {
    h ^= std::hash<std::string_view>()(v) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
  }
  return h;
}

bool GaugeVec::Equal::operator()(const Key& k, const SeriesPtr& s) const {
  if (k.hash != s->hash) return false;
  for (size_t i = 0; i < k.values.size(); i++) {
    if (k.values[i] != s->labels.value(i)) return false;
  }
  return true;
}

zarvo::Error GaugeVec::set(LabelValues labelValues, double value) {
  const size_t want = desc_->variableLabels().size();
  if (labelValues.size() != want) {
    return zarvo::Error::Message(zarvo::Format("metric %q takes %d label values, not %d",
                                               desc_->fqName(), want, labelValues.size()));
  }
  const Key key{labelValues, hashOf(labelValues)};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = series_.find(key);
  Series* s;
  if (it != series_.end()) {
    s = it->get();
  } else {
    auto made = std::make_shared<Series>(*desc_, labelValues, key.hash);
    if (!made->labels.valid()) {
      const size_t i = made->labels.firstInvalid();
      return zarvo::Error::Message(zarvo::Format("value %q of label %q of metric %q is not valid UTF-8",
                                                 labelValues[i], desc_->variableLabels()[i],
                                                 desc_->fqName()));
    }
    s = made.get();
    order_.push_back(made);
    series_.insert(std::move(made));
    unsorted_ = true;
  }
  if (s->fill != fill_) {
    s->fill = fill_;
    live_++;
  }
  s->value = value;
  return {};
}

bool GaugeVec::get(LabelValues labelValues, double* value) const {
  if (labelValues.size() != desc_->variableLabels().size()) return false;
  const Key key{labelValues, hashOf(labelValues)};
  std::lock_guard<std::mutex> lock(mu_);
  auto it = series_.find(key);
  if (it == series_.end() || (*it)->fill != fill_) return false;
  *value = (*it)->value;
  return true;
}

void GaugeVec::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  // Series absent from the fill that ends now were absent from two fills.
  if (live_ != series_.size()) {
    std::erase_if(order_, [&](const SeriesPtr& s) { return s->fill != fill_; });
    std::erase_if(series_, [&](const SeriesPtr& s) { return s->fill != fill_; });
  }
  fill_++;
  live_ = 0;
}

size_t GaugeVec::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

bool GaugeVec::less(const Series& a, const Series& b) const {
  for (uint32_t i : sortedVars_) {
    const int c = a.labels.value(i).compare(b.labels.value(i));
    if (c != 0) return c < 0;
  }
  return false;
}

void GaugeVec::sortLocked() {
  std::sort(order_.begin(), order_.end(),
            [this](const SeriesPtr& a, const SeriesPtr& b) { return less(*a, *b); });
  unsorted_ = false;
}

void GaugeVec::describe(std::vector<DescPtr>& descs) {
  descs.push_back(desc_);
}

void GaugeVec::collect(MetricSink& sink) {
  std::lock_guard<std::mutex> lock(mu_);
  if (live_ == 0) return;
  if (unsorted_) sortLocked();
  sink.beginOrderedRun();
  for (const SeriesPtr& s : order_) {
    if (s->fill != fill_) continue;
    // Shares the series' ownership: the label set outlives a reset.
    sink.series(desc_, MetricType::kGauge, LabelSetPtr(s, &s->labels), s->value);
  }
  sink.endOrderedRun();
}

zarvo::Error NewGaugeVec(std::string fqName, std::string help, std::vector<std::string> labelNames,
                         std::shared_ptr<GaugeVec>* out) {
  DescPtr desc;
  if (zarvo::Error err = NewDesc(std::move(fqName), std::move(help), std::move(labelNames), {}, &desc);
      err.failed()) {
    return err;
  }
  *out = std::make_shared<GaugeVec>(std::move(desc));
  return {};
}

}  // namespace metrics
