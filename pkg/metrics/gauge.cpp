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

GaugeVec::Series* GaugeVec::findLocked(const LabelValues& values, size_t hash) const {
  if (index_.empty()) return nullptr;
  const size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const Slot& slot = index_[i];
    if (slot.series == nullptr) return nullptr;
    if (slot.hash != hash) continue;
    bool equal = true;
    for (size_t j = 0; j < values.size() && equal; j++) {
      equal = values[j] == slot.series->labels.value(j);
    }
    if (equal) return slot.series;
  }
}

void GaugeVec::indexLocked(Series* s) {
  const size_t mask = index_.size() - 1;
  size_t i = s->hash & mask;
  while (index_[i].series != nullptr) i = (i + 1) & mask;
  index_[i] = {s->hash, s};
}

void GaugeVec::reindexLocked(size_t count) {
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  index_.assign(size, Slot{0, nullptr});
  for (const SeriesPtr& s : order_) indexLocked(s.get());
}

zarvo::Error GaugeVec::set(LabelValues labelValues, double value) {
  if (zarvo::Error err = CheckLabelCount(*desc_, labelValues.size()); err.failed()) return err;
  const size_t hash = hashOf(labelValues);
  std::lock_guard<std::mutex> lock(mu_);
  Series* s = findLocked(labelValues, hash);
  if (s == nullptr) {
    auto made = std::make_shared<Series>(*desc_, labelValues, hash);
    if (zarvo::Error err = CheckLabelSet(*desc_, made->labels); err.failed()) return err;
    s = made.get();
    order_.push_back(std::move(made));
    if (2 * order_.size() > index_.size()) {
      reindexLocked(order_.size());
    } else {
      indexLocked(s);
    }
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
  const size_t hash = hashOf(labelValues);
  std::lock_guard<std::mutex> lock(mu_);
  const Series* s = findLocked(labelValues, hash);
  if (s == nullptr || s->fill != fill_) return false;
  *value = s->value;
  return true;
}

void GaugeVec::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  // Series absent from the fill that ends now were absent from two fills.
  if (live_ != order_.size()) {
    std::erase_if(order_, [&](const SeriesPtr& s) { return s->fill != fill_; });
    // The index keeps its size: the next fill is likely as large.
    reindexLocked(index_.size() / 2);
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
  if (zarvo::Error err =
          NewDesc(std::move(fqName), std::move(help), std::move(labelNames), {}, &desc);
      err.failed()) {
    return err;
  }
  *out = std::make_shared<GaugeVec>(std::move(desc));
  return {};
}

}  // namespace metrics
