// A gauge vector: one family of gauges, one series per distinct list of label
// values, and the collector of that family.
//
// Made for a scrape that resets and refills large families every time:
//   - set() of a series that exists allocates nothing; a new series is
//     checked (number of values, UTF-8) and rendered once, when it is made,
//     or takes a label set made elsewhere (shared by the families of one
//     object, so the object's label texts are held and rendered once);
//   - a series is a label set reference, a value and a fill number in one
//     flat array, found through an index of positions;
//   - reset() removes every series but keeps the storage of the series of
//     the last fill, so refilling the same label sets allocates nothing
//     either (storage of a series that stays absent for a whole fill is
//     freed by the next reset);
//   - collect() sends the series in order of their label values, sorted
//     again only after new series were made, and shares their label sets
//     with the gather result instead of copying them.
//
// All member functions may be called from any thread at once.
#ifndef PKG_METRICS_GAUGE_H
#define PKG_METRICS_GAUGE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "pkg/metrics/desc.h"
#include "pkg/metrics/metric.h"
#include "zarvo/base/xbierror.h"

namespace metrics {

class GaugeVec final : public Collector {
 public:
  // REQUIRES: desc is not null.
  explicit GaugeVec(DescPtr desc);

  const DescPtr& desc() const { return desc_; }

  // Sets the series of `labelValues` to `value`, making it when absent.
  // Refused when the number of values differs from the label names or, for
  // a new series, a value is not valid UTF-8.
  zarvo::Error set(LabelValues labelValues, double value);
  // Sets the series of the values of `labels` to `value`; a new series keeps
  // `labels` as its label set. Refused when `labels` is null, not made for a
  // descriptor of this family's label layout (LabelSet::fits) or not valid.
  zarvo::Error setShared(const LabelSetPtr& labels, double value);
  // The value of the series of `labelValues`; false when there is none.
  bool get(LabelValues labelValues, double* value) const;
  // Removes every series.
  void reset();
  // The number of series.
  size_t size() const;

  void describe(std::vector<DescPtr>& descs) override;
  void collect(MetricSink& sink) override;

 private:
  struct Series {
    LabelSetPtr labels;
    double value = 0;
    uint64_t fill = 0;  // the fill it was last set in; live when it is the current one
  };
  static constexpr uint32_t kEmpty = UINT32_MAX;  // an empty place of the index

  // Label values in the order of the sorted label names.
  bool less(const Series& a, const Series& b) const;
  void sortLocked();
  // The position of the series whose label set `same` accepts among those
  // of `hash`; kEmpty when there is none.
  template <typename Same>
  uint32_t findLocked(size_t hash, Same&& same) const;
  void indexLocked(uint32_t position);
  // Makes the index anew for the series of order_, with room for `count`.
  void reindexLocked(size_t count);
  void addLocked(LabelSetPtr labels);
  void markLocked(Series& s, double value);

  const DescPtr desc_;
  std::vector<uint32_t> sortedVars_;  // variable label indexes by label name
  mutable std::mutex mu_;
  // Guarded by mu_.
  std::vector<Series> order_;    // live and dormant series, sorted while !unsorted_
  std::vector<uint32_t> index_;  // positions in order_: a power of two in size, at most half full
  bool unsorted_ = false;
  uint64_t fill_ = 1;
  size_t live_ = 0;
};

// A gauge vector with a new descriptor (see NewDesc for what is refused).
zarvo::Error NewGaugeVec(std::string fqName, std::string help, std::vector<std::string> labelNames,
                         std::shared_ptr<GaugeVec>* out);

}  // namespace metrics

#endif  // PKG_METRICS_GAUGE_H
