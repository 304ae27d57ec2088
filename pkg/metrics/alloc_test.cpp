// Allocation counts of the scrape path: this program replaces the global
// operator new and delete with counting ones.
#include <gtest/gtest.h>
#include <malloc.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "pkg/metrics/exposition.h"
#include "pkg/metrics/gauge.h"
#include "pkg/metrics/registry.h"
#include "pkg/metrics/testing/testcollector.h"
#include "pkg/metrics/text.h"

namespace {
std::atomic<long> allocations{0};
std::atomic<long> live{0};
std::atomic<long> liveBytes{0};

void* counted(size_t n) {
  allocations++;
  live++;
  if (void* p = std::malloc(n == 0 ? 1 : n)) {
    liveBytes += static_cast<long>(malloc_usable_size(p));
    return p;
  }
  throw std::bad_alloc();
}
void uncounted(void* p) {
  if (p == nullptr) return;
  live--;
  liveBytes -= static_cast<long>(malloc_usable_size(p));
  std::free(p);
}
}  // namespace

void* operator new(size_t n) {
  return counted(n);
}
void* operator new[](size_t n) {
  return counted(n);
}
void operator delete(void* p) noexcept {
  uncounted(p);
}
void operator delete[](void* p) noexcept {
  uncounted(p);
}
void operator delete(void* p, size_t) noexcept {
  uncounted(p);
}
void operator delete[](void* p, size_t) noexcept {
  uncounted(p);
}

namespace metrics {
namespace {

// A family of ten labels, as the exporter's queue families have.
class Fill {
 public:
  explicit Fill(size_t series, const std::string& prefix = "APP.QUEUE.") {
    DescPtr d;
    EXPECT_TRUE(NewDesc("zarvo_queue_depth", "Current queue depth",
                        {"qmgr", "platform", "queue", "usage", "description", "cluster", "a", "b",
                         "c", "d"},
                        {}, &d)
                    .ok());
    vec = std::make_shared<GaugeVec>(d);
    setNames(series, prefix);
  }
  void setNames(size_t series, const std::string& prefix) {
    names.clear();
    for (size_t i = 0; i < series; i++) names.push_back(prefix + std::to_string(i));
  }
  // Sets every series; returns the allocations it made.
  long set(double value) {
    const long before = allocations;
    for (const std::string& q : names) {
      const std::string_view v[] = {"QM1", "UNIX", q,   "NORMAL", "A queue of the application",
                                    "",    "x",    "y", "z",      "w"};
      EXPECT_TRUE(vec->set(std::span<const std::string_view>(v), value).ok());
    }
    return allocations - before;
  }
  std::shared_ptr<GaugeVec> vec;
  std::vector<std::string> names;
};

TEST(Allocations, SettingExistingSeriesAllocatesNothing) {
  Fill f(1000);
  EXPECT_GT(f.set(1), 1000);
  EXPECT_EQ(f.set(2), 0);
  // A reset and a refill of the same label sets reuse the series' storage.
  f.vec->reset();
  EXPECT_EQ(f.set(3), 0);
  EXPECT_EQ(f.vec->size(), 1000u);
}

// Allocations of one steady scrape: reset, refill, gather, render.
long scrapeAllocations(size_t series) {
  Fill f(series);
  Registry r;
  EXPECT_TRUE(r.registerCollector(f.vec).ok());
  Gathered g;
  std::string out;
  long last = 0;
  for (int round = 0; round < 3; round++) {
    const long before = allocations;
    f.vec->reset();
    f.set(round);
    EXPECT_TRUE(r.gather(g).ok());
    RenderText(g, out);
    last = allocations - before;
  }
  EXPECT_EQ(g.sampleCount(), series);
  return last;
}

TEST(Allocations, ASteadyScrapeAllocatesNothingPerSeries) {
  const long small = scrapeAllocations(20);
  const long large = scrapeAllocations(5000);
  EXPECT_EQ(large, small);
  EXPECT_LE(small, 4);
}

long handlerAllocations(size_t series, bool gzip) {
  Fill f(series);
  Registry r;
  EXPECT_TRUE(r.registerCollector(f.vec).ok());
  const MetricsHandler handler = NewHandler(r);
  ScrapeRequest request;
  request.identity = !gzip;
  request.gzip = gzip;
  long last = 0;
  for (int round = 0; round < 3; round++) {
    f.vec->reset();
    f.set(round);
    const long before = allocations;
    const ExpositionPtr e = handler(request);
    last = allocations - before;
    EXPECT_EQ(e->status, 200u);
  }
  return last;
}

TEST(Allocations, TheHandlerAllocatesNothingPerSeries) {
  for (const bool gzip : {false, true}) {
    SCOPED_TRACE(gzip ? "gzip" : "identity");
    // A large gather too: its buffers are kept like those of a small one.
    EXPECT_EQ(handlerAllocations(60000, gzip), handlerAllocations(20, gzip));
  }
}

// Holds each collection until `n` collections run at once (at most five
// seconds), while armed.
class Overlap {
 public:
  void arm(int n) {
    std::lock_guard<std::mutex> lock(mu_);
    want_ = n;
    in_ = 0;
  }
  void enter() {
    std::unique_lock<std::mutex> lock(mu_);
    if (want_ == 0) return;
    in_++;
    cv_.notify_all();
    EXPECT_TRUE(cv_.wait_for(lock, std::chrono::seconds(5), [this] { return in_ >= want_; }));
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int want_ = 0;
  int in_ = 0;
};

TEST(Allocations, BetweenScrapesTheHandlerKeepsOneGatherAndOneBodyOfEachKind) {
  Fill f(60000);  // a body of about 10 MB
  f.set(1);
  Registry r;
  ASSERT_TRUE(r.registerCollector(f.vec).ok());
  Overlap overlap;
  ASSERT_TRUE(r.registerCollector(testCollector({}, [&](MetricSink&) { overlap.enter(); })).ok());
  const MetricsHandler handler = NewHandler(r);
  ScrapeRequest both;
  both.identity = true;
  both.gzip = true;
  const long before = liveBytes;
  size_t body = 0;
  // Storage grows to the bodies' sizes in the first scrapes, then stays.
  for (int i = 0; i < 3; i++) body = handler(both)->identity.size();
  const long kept = liveBytes - before;
  EXPECT_GT(kept, static_cast<long>(body));
  for (int i = 0; i < 3; i++) (void)handler(both);
  EXPECT_EQ(liveBytes - before, kept);

  // Two answers held at once have bodies of their own; once both are
  // released, one of each kind is kept.
  {
    const ExpositionPtr held = handler(both);
    const ExpositionPtr other = handler(both);
    EXPECT_EQ(other->identity, held->identity);
    EXPECT_GT(liveBytes - before, kept + static_cast<long>(body));
  }
  // One of each kind is kept, the one with less room perhaps (the first
  // body grew to its size, the second was made with room for it), never two.
  auto keepsOneOfEach = [&] {
    const long now = liveBytes - before;
    EXPECT_GT(now, static_cast<long>(body));
    EXPECT_LT(now, kept + static_cast<long>(body / 2));
  };
  keepsOneOfEach();

  // Two collections at once gather into buffers of their own; once both are
  // done, one set is kept.
  overlap.arm(2);
  std::thread other([&] { (void)handler(both); });
  (void)handler(both);
  other.join();
  overlap.arm(0);
  keepsOneOfEach();
}

// Families of one layout fed through one label set per object, as the
// exporter feeds the families of a queue.
struct SharedFill {
  explicit SharedFill(size_t objects) {
    for (const char* name : {"zarvo_queue_depth", "zarvo_queue_age", "zarvo_queue_puts"}) {
      std::shared_ptr<GaugeVec> v;
      EXPECT_TRUE(NewGaugeVec(name, "h", {"qmgr", "queue", "description"}, &v).ok());
      EXPECT_TRUE(registry.registerCollector(v).ok());
      families.push_back(v);
    }
    for (size_t i = 0; i < objects; i++) {
      const std::string q = "APP.QUEUE." + std::to_string(i);
      labels.push_back(std::make_shared<const LabelSet>(
          *families[0]->desc(), LabelValues{"QM1", q, "A queue of the application"}));
    }
  }
  // One scrape: reset, refill, gather, render. Returns the allocations.
  long scrape(double value) {
    const long before = allocations;
    for (const auto& f : families) {
      f->reset();
      for (const LabelSetPtr& l : labels) EXPECT_TRUE(f->setShared(l, value).ok());
    }
    EXPECT_TRUE(registry.gather(gathered).ok());
    RenderText(gathered, out);
    return allocations - before;
  }
  Registry registry;
  std::vector<std::shared_ptr<GaugeVec>> families;
  std::vector<LabelSetPtr> labels;
  Gathered gathered;
  std::string out;
};

TEST(Allocations, SharedLabelSetsAllocateNothingPerSeriesAndNoMemoryGrows) {
  SharedFill small(20), large(5000);
  long smallLast = 0, largeLast = 0, liveAfterSecond = 0;
  for (int round = 0; round < 6; round++) {
    smallLast = small.scrape(round);
    largeLast = large.scrape(round);
    if (round == 1) liveAfterSecond = live;
  }
  EXPECT_EQ(largeLast, smallLast);
  EXPECT_LE(largeLast, 4);
  EXPECT_EQ(live, liveAfterSecond);
  EXPECT_EQ(large.gathered.sampleCount(), 15000u);
  // One label set per object, however many families hold it.
  // the test's, the three series' and their three samples'
  EXPECT_EQ(large.labels[7].use_count(), 1 + 3 + 3);
}

TEST(Allocations, SeriesThatStayAbsentAreFreed) {
  Fill f(200, "GEN0.");
  f.set(0);
  long afterFifth = 0;
  for (int gen = 1; gen <= 10; gen++) {
    // Every fill has label sets of its own, and names of the same length.
    f.setNames(200, "GEN" + std::to_string(gen % 10) + ".");
    f.vec->reset();
    f.set(gen);
    if (gen == 5) afterFifth = live;
  }
  // Had the absent series been kept, five fills of 200 series would remain.
  EXPECT_EQ(live, afterFifth);
  EXPECT_EQ(f.vec->size(), 200u);
}

}  // namespace
}  // namespace metrics
