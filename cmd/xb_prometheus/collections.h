// One collection for every request of the metrics path that waits for it.
//
// Requests queue here. One scrape thread takes every request that waits,
// runs one collection for all of them (the metrics handler, asked for each
// body that some of them want) and hands each the one shared answer.
// Requests that arrive while a collection runs wait for the next one, so
// however many clients scrape at once, collections run one after another and
// each request waits for at most the one in progress and its own. A request
// that has been claimed before its collection starts (its client left, or it
// was answered otherwise) is not collected for, and no collection runs for
// none.
//
// Failures fail the requests, never the process: a collection that runs out
// of memory answers its requests 503, one whose handler throws anything else
// 500, each logged (out of memory without allocating); when the scrape thread
// cannot be started, submit refuses the request.
//
// All member functions may be called from any thread.
#ifndef XB_PROMETHEUS_COLLECTIONS_H
#define XB_PROMETHEUS_COLLECTIONS_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "pkg/metrics/handler.h"

namespace xbprom {

class PendingScrape;

// Where the answer of a collection goes: the request's connection.
class ScrapeRecipient {
 public:
  // Called on the scrape thread; the recipient claims `scrape` before it
  // answers. Must not block.
  virtual void collected(const std::shared_ptr<PendingScrape>& scrape,
                         metrics::ExpositionPtr answer) = 0;
  virtual ~ScrapeRecipient() = default;
};

// One request waiting for its collection.
class PendingScrape {
 public:
  PendingScrape(std::weak_ptr<ScrapeRecipient> to, bool acceptsGzip,
                std::chrono::milliseconds scrapeTimeout)
      : recipient(std::move(to)), gzip(acceptsGzip), timeout(scrapeTimeout) {}

  // True for the first caller only: the one that answers the request (the
  // collection's answer, its deadline, or its client leaving).
  bool claim() { return !claimed_.exchange(true); }
  [[nodiscard]] bool claimed() const { return claimed_.load(); }

  const std::weak_ptr<ScrapeRecipient> recipient;
  const bool gzip;                          // the request accepts gzip
  const std::chrono::milliseconds timeout;  // the request's scrape timeout

 private:
  std::atomic<bool> claimed_{false};
};

class CollectionQueue {
 public:
  explicit CollectionQueue(metrics::MetricsHandler handler);
  // Ends the scrape thread after its collection. Only tests end a queue:
  // the server's lives as long as the process.
  ~CollectionQueue();
  CollectionQueue(const CollectionQueue&) = delete;
  CollectionQueue& operator=(const CollectionQueue&) = delete;

  // Queues `scrape` for the next collection, starting the scrape thread
  // when it does not run yet. False (logged without allocating) when it
  // cannot be started or memory ran out: the caller answers 503.
  bool submit(std::shared_ptr<PendingScrape> scrape) noexcept;

  // Collections run so far.
  [[nodiscard]] uint64_t collections() const { return collections_.load(); }

  // The answers of a failed collection.
  static const metrics::ExpositionPtr& unavailable();    // 503
  static const metrics::ExpositionPtr& internalError();  // 500

 private:
  void run();
  metrics::ExpositionPtr collect(const metrics::ScrapeRequest& request) noexcept;

  const metrics::MetricsHandler handler_;
  std::atomic<uint64_t> collections_{0};
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::vector<std::shared_ptr<PendingScrape>> waiting_;
  std::thread thread_;
  bool stopping_ = false;
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_COLLECTIONS_H
