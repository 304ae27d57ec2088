#include "cmd/xb_prometheus/collections.h"

#include <pthread.h>

#include <algorithm>
#include <exception>
#include <new>

#include "pkg/config/log.h"

namespace xbprom {

namespace {

// Claimed requests are dropped from the queue once it holds this many, so
// that clients that come and go while a long collection runs leave little
// behind.
constexpr size_t kPruneAt = 1024;

metrics::ExpositionPtr textAnswer(unsigned status, const char* body) {
  auto e = std::make_shared<metrics::Exposition>();
  e->status = status;
  e->contentType = "text/plain; charset=utf-8";
  e->identity = body;
  return e;
}

bool isClaimed(const std::shared_ptr<PendingScrape>& s) {
  return s->claimed();
}

}  // namespace

// Made before memory can run out, never destroyed.
const metrics::ExpositionPtr& CollectionQueue::unavailable() {
  static const auto* e = new metrics::ExpositionPtr(textAnswer(503, "503 Service Unavailable\n"));
  return *e;
}

const metrics::ExpositionPtr& CollectionQueue::internalError() {
  static const auto* e = new metrics::ExpositionPtr(textAnswer(500, "500 Internal Server Error\n"));
  return *e;
}

CollectionQueue::CollectionQueue(metrics::MetricsHandler handler) : handler_(std::move(handler)) {
  (void)unavailable();
  (void)internalError();
}

CollectionQueue::~CollectionQueue() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stopping_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool CollectionQueue::submit(std::shared_ptr<PendingScrape> scrape) noexcept {
  try {
    std::lock_guard<std::mutex> lock(mu_);
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    if (waiting_.size() >= kPruneAt) std::erase_if(waiting_, isClaimed);
    waiting_.push_back(std::move(scrape));
  } catch (const std::bad_alloc&) {
    config::logWithoutAllocating(config::Level::kError,
                                 "HTTP server - out of memory for a scrape: answered 503");
    return false;
  } catch (...) {
    config::logWithoutAllocating(config::Level::kError,
                                 "HTTP server - cannot start the scrape thread: answered 503");
    return false;
  }
  cv_.notify_one();
  return true;
}

void CollectionQueue::run() {
  // Named, so that an operator (top -H) and the tests tell it apart from the
  // threads of the client library and the server's own.
  pthread_setname_np(pthread_self(), "xb_scrape");
  std::vector<std::shared_ptr<PendingScrape>> batch;
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return stopping_ || !waiting_.empty(); });
      if (stopping_) return;
      batch.swap(waiting_);
    }
    std::erase_if(batch, isClaimed);
    if (!batch.empty()) {
      metrics::ScrapeRequest request;
      request.timeout = batch.front()->timeout;
      for (const auto& s : batch) {
        request.timeout = std::min(request.timeout, s->timeout);
        (s->gzip ? request.gzip : request.identity) = true;
      }
      const metrics::ExpositionPtr answer = collect(request);
      collections_++;
      for (const auto& s : batch) {
        try {
          if (auto r = s->recipient.lock()) r->collected(s, answer);
        } catch (...) {
          // Out of memory handing it over: the request's deadline answers it.
        }
      }
    }
    batch.clear();
  }
}

metrics::ExpositionPtr CollectionQueue::collect(const metrics::ScrapeRequest& request) noexcept {
  try {
    metrics::ExpositionPtr answer = handler_(request);
    return answer != nullptr ? answer : internalError();
  } catch (const std::bad_alloc&) {
    config::logWithoutAllocating(
        config::Level::kError,
        "HTTP server - out of memory in a collection: its scrapes are answered 503");
    return unavailable();
  } catch (const std::exception& e) {
    try {
      config::logError("HTTP server - the metrics handler failed: %s", e.what());
    } catch (...) {
    }
    return internalError();
  } catch (...) {
    config::logWithoutAllocating(config::Level::kError, "HTTP server - the metrics handler failed");
    return internalError();
  }
}

}  // namespace xbprom
