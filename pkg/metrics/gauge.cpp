/*
 * Stores one gauge family as a flat array of series plus a hash index of positions in it. Setting
 * a value looks the series up by its label values, adds it when absent and stamps it with the
 * current fill number. A reset only moves to the next fill, which leaves the series dormant until
 * they are set again or the following reset drops them. Collecting sorts when needed and sends the
 * live series. One mutex guards the array, the index and the counters, and the methods ending in
 * Locked expect it to be held.
 */
#include "pkg/metrics/gauge.h"

#include <algorithm>
#include <string_view>

#include "zarvo/base/xbifmt.h"

namespace metrics {

GaugeVec::GaugeVec(DescPtr desc) : desc_(std::move(desc)) {
  for (const Desc::Slot& s : desc_->sortedSlots()) {
    // Constant labels are the same in every series of the family, so they can't affect the order.
    if (!s.isConst) sortedVars_.push_back(s.index);
  }
}

// Linear probing from the hash. It ends because the index is at most half full, so an empty place
// is always met. The full hash is compared first, which spares most calls of `same`.
template <typename Same>
uint32_t GaugeVec::findLocked(size_t hash, Same&& same) const {
  // An index of size 0 would give a mask of all ones and a read out of bounds.
  if (index_.empty()) return kEmpty;
  const size_t mask = index_.size() - 1;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint32_t at = index_[i];
    if (at == kEmpty) return kEmpty;
    const LabelSet& labels = *order_[at].labels;
    if (labels.hash() == hash && same(labels)) return at;
  }
}

// The series must not be in the index yet, and a free place must exist.
void GaugeVec::indexLocked(uint32_t position) {
  const size_t mask = index_.size() - 1;
  size_t i = order_[position].labels->hash() & mask;
  while (index_[i] != kEmpty) i = (i + 1) & mask;
  index_[i] = position;
}

void GaugeVec::reindexLocked(size_t count) {
  // The size stays a power of two because the mask depends on it. A count of 8 gives 16 places, a
  // count of 9 gives 32.
  size_t size = 16;
  while (size < 2 * count) size *= 2;
  index_.assign(size, kEmpty);
  for (size_t i = 0; i < order_.size(); i++) indexLocked(static_cast<uint32_t>(i));
}

void GaugeVec::addLocked(LabelSetPtr labels) {
  order_.push_back(Series{std::move(labels)});
  // The new series is already counted: the ninth makes 18 > 16, so the index grows to 32 before it
  // could be more than half full.
  if (2 * order_.size() > index_.size()) {
    reindexLocked(order_.size());
  } else {
    indexLocked(static_cast<uint32_t>(order_.size() - 1));
  }
  unsorted_ = true;
}

void GaugeVec::markLocked(Series& s, double value) {
  // Counts a series once per fill, however often it is set. A new series has fill 0 and fill_
  // starts at 1, so it is counted too.
  if (s.fill != fill_) {
    s.fill = fill_;
    live_++;
  }
  s.value = value;
}

zarvo::Error GaugeVec::set(LabelValues labelValues, double value) {
  if (zarvo::Error err = CheckLabelCount(*desc_, labelValues.size()); err.failed()) return err;
  const size_t hash = HashLabelValues(labelValues);
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t at =
      findLocked(hash, [&](const LabelSet& labels) { return labels.equals(labelValues); });
  if (at == kEmpty) {
    auto made = std::make_shared<const LabelSet>(*desc_, labelValues);
    // Only a new series needs this check, as a stored one passed it before. Failing here leaves
    // the array and index untouched.
    if (zarvo::Error err = CheckLabelSet(*desc_, *made); err.failed()) return err;
    addLocked(std::move(made));
    at = static_cast<uint32_t>(order_.size() - 1);
  }
  markLocked(order_[at], value);
  return {};
}

zarvo::Error GaugeVec::setShared(const LabelSetPtr& labels, double value) {
  if (labels == nullptr) {
    return zarvo::Error::Message(
        zarvo::Format("metric %q was given no label set", desc_->fqName()));
  }
  // Must precede the lookup, which compares values position by position and so needs the same
  // labels in the same order.
  if (!labels->fits(*desc_)) {
    return zarvo::Error::Message(
        zarvo::Format("metric %q was given a label set of other label names", desc_->fqName()));
  }
  if (zarvo::Error err = CheckLabelSet(*desc_, *labels); err.failed()) return err;
  std::lock_guard<std::mutex> lock(mu_);
  uint32_t at = findLocked(labels->hash(), [&](const LabelSet& have) {
    if (&have == labels.get()) return true;
    for (size_t j = 0; j < have.size(); j++) {
      if (have.value(j) != labels->value(j)) return false;
    }
    return true;
  });
  if (at == kEmpty) {
    addLocked(labels);
    at = static_cast<uint32_t>(order_.size() - 1);
  }
  markLocked(order_[at], value);
  return {};
}

bool GaugeVec::get(LabelValues labelValues, double* value) const {
  if (labelValues.size() != desc_->variableLabels().size()) return false;
  const size_t hash = HashLabelValues(labelValues);
  std::lock_guard<std::mutex> lock(mu_);
  const uint32_t at =
      findLocked(hash, [&](const LabelSet& labels) { return labels.equals(labelValues); });
  // A dormant series is still found by the index but counts as absent.
  if (at == kEmpty || order_[at].fill != fill_) return false;
  *value = order_[at].value;
  return true;
}

void GaugeVec::reset() {
  std::lock_guard<std::mutex> lock(mu_);
  // Series absent from the fill that ends now were absent from two fills.
  if (live_ != order_.size()) {
    // Erasing keeps the order of the rest, so a sorted array stays sorted, but positions shift and
    // the index has to be rebuilt.
    std::erase_if(order_, [&](const Series& s) { return s.fill != fill_; });
    // The index keeps its size: the next fill is likely as large.
    reindexLocked(index_.size() / 2);
  }
  // Makes every remaining series dormant at once, without visiting them.
  fill_++;
  live_ = 0;
}

size_t GaugeVec::size() const {
  std::lock_guard<std::mutex> lock(mu_);
  return live_;
}

bool GaugeVec::less(const Series& a, const Series& b) const {
  for (uint32_t i : sortedVars_) {
    const int c = a.labels->value(i).compare(b.labels->value(i));
    if (c != 0) return c < 0;
  }
  return false;
}

void GaugeVec::sortLocked() {
  // Dormant series are sorted along, so one that is set again needs no new sort.
  std::sort(order_.begin(), order_.end(),
            [this](const Series& a, const Series& b) { return less(a, b); });
  // Positions moved.
  reindexLocked(index_.size() / 2);
  unsorted_ = false;
}

void GaugeVec::describe(std::vector<DescPtr>& descs) {
  descs.push_back(desc_);
}

void GaugeVec::collect(MetricSink& sink) {
  // Held while the sink receives the series, so writers wait, and the sink must not call back into
  // this vector.
  std::lock_guard<std::mutex> lock(mu_);
  if (live_ == 0) return;
  if (unsorted_) sortLocked();
  sink.beginOrderedRun();
  for (const Series& s : order_) {
    if (s.fill != fill_) continue;
    // Shares the label set: it outlives a reset.
    sink.series(desc_, MetricType::kGauge, s.labels, s.value);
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
