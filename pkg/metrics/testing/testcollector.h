// A collector for tests: describes what it is given and sends what a
// function sends.
#ifndef PKG_METRICS_TESTING_TESTCOLLECTOR_H
#define PKG_METRICS_TESTING_TESTCOLLECTOR_H

#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "pkg/metrics/metric.h"

namespace metrics {

// The two halves are independent: emit may send descriptors that were not described, which is how
// tests provoke refusals at gather time. An empty list makes an unchecked collector.
class TestCollector : public Collector {
 public:
  explicit TestCollector(std::vector<DescPtr> described,
                         std::function<void(MetricSink&)> emit = nullptr)
      : described_(std::move(described)), emit_(std::move(emit)) {}
  void describe(std::vector<DescPtr>& descs) override {
    // Appends, leaving whatever descs already holds in place.
    descs.insert(descs.end(), described_.begin(), described_.end());
  }
  void collect(MetricSink& sink) override {
    // Calling an empty std::function would throw, so a collector made without emit sends nothing.
    if (emit_) emit_(sink);
  }

 private:
  std::vector<DescPtr> described_;
  std::function<void(MetricSink&)> emit_;
};

inline std::shared_ptr<TestCollector> testCollector(
    std::vector<DescPtr> described, std::function<void(MetricSink&)> emit = nullptr) {
  return std::make_shared<TestCollector>(std::move(described), std::move(emit));
}

}  // namespace metrics

#endif  // PKG_METRICS_TESTING_TESTCOLLECTOR_H
