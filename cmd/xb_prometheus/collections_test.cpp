/*
 * Drives CollectionQueue with a handler that can be held or made to fail and a recipient that
 * records its answers. Holding one collection keeps the scrape thread busy, so a test can decide
 * which requests are waiting when the next batch is taken. What the handler was asked, the answers
 * and the collection count then show how requests were merged, skipped or failed. Both helpers
 * guard their state with a mutex, since the scrape thread calls them while the test reads.
 */
#include "cmd/xb_prometheus/collections.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "pkg/config/log.h"

namespace xbprom {
namespace {

using namespace std::chrono_literals;

// A metrics handler that records what it was asked and, while held, blocks
// each collection until released.
class Handler {
 public:
  // The returned function keeps a pointer to this object, so the Handler must outlive the queue
  // that calls it.
  metrics::MetricsHandler handler() {
    return [this](const metrics::ScrapeRequest& r) {
      std::unique_lock<std::mutex> lock(mu_);
      // Recorded before the wait, so that waitForCollections also sees a collection that is still
      // held.
      requests_.push_back(r);
      cv_.notify_all();
      // The wait gives up mu_, which lets the test call release or requests meanwhile.
      cv_.wait(lock, [this] { return !held_; });
      if (fail_) fail_();
      auto e = std::make_shared<metrics::Exposition>();
      // A queue runs its collections one after another, so the size is this collection's own
      // number, counted from 1.
      e->identity = "collection " + std::to_string(requests_.size()) + "\n";
      return metrics::ExpositionPtr(std::move(e));
    };
  }
  void hold() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = true;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mu_);
    held_ = false;
    cv_.notify_all();
  }
  // Waits until `n` collections have begun.
  bool waitForCollections(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, 10s, [&] { return requests_.size() >= n; });
  }
  std::vector<metrics::ScrapeRequest> requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }
  void failWith(std::function<void()> f) {
    std::lock_guard<std::mutex> lock(mu_);
    fail_ = std::move(f);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
  std::function<void()> fail_;
  std::vector<metrics::ScrapeRequest> requests_;
};

// A connection: records the answers it gets, claiming each request first as
// a connection does.
class Recipient : public ScrapeRecipient {
 public:
  // A request that is already claimed is not recorded, so answerOf finds nothing for it.
  void collected(const std::shared_ptr<PendingScrape>& scrape,
                 metrics::ExpositionPtr answer) override {
    std::lock_guard<std::mutex> lock(mu_);
    if (!scrape->claim()) return;
    answers_.emplace_back(scrape, std::move(answer));
    cv_.notify_all();
  }
  // The answer of `scrape`, waiting for it; null when none came.
  metrics::ExpositionPtr answerOf(const std::shared_ptr<PendingScrape>& scrape,
                                  std::chrono::milliseconds bound = 10s) {
    std::unique_lock<std::mutex> lock(mu_);
    metrics::ExpositionPtr found;
    cv_.wait_for(lock, bound, [&] {
      for (const auto& [s, a] : answers_) {
        if (s == scrape) found = a;
      }
      return found != nullptr;
    });
    return found;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::pair<std::shared_ptr<PendingScrape>, metrics::ExpositionPtr>> answers_;
};

class CollectionQueueTest : public ::testing::Test {
 protected:
  // The request holds recipient_ only weakly; the fixture's own pointer keeps it alive through the
  // test.
  std::shared_ptr<PendingScrape> scrape(bool gzip, std::chrono::milliseconds timeout = 10s) {
    return std::make_shared<PendingScrape>(recipient_, gzip, timeout);
  }
  Handler handler_;
  std::shared_ptr<Recipient> recipient_ = std::make_shared<Recipient>();
};

TEST_F(CollectionQueueTest, RequestsThatWaitMeanwhileShareTheNextCollection) {
  CollectionQueue queue(handler_.handler());
  handler_.hold();
  const auto first = scrape(false);
  ASSERT_TRUE(queue.submit(first));
  // Once the first collection has begun, its batch is closed, so the two requests that follow must
  // wait for the second.
  ASSERT_TRUE(handler_.waitForCollections(1));
  const auto plain = scrape(false, 20s);
  const auto zipped = scrape(true, 4s);
  ASSERT_TRUE(queue.submit(plain));
  ASSERT_TRUE(queue.submit(zipped));
  handler_.release();

  const metrics::ExpositionPtr a = recipient_->answerOf(first);
  const metrics::ExpositionPtr b = recipient_->answerOf(plain);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->identity, "collection 1\n");
  EXPECT_EQ(b->identity, "collection 2\n");
  EXPECT_EQ(recipient_->answerOf(zipped), b) << "one answer, shared";
  // The queue counts a collection before it hands out the answers, so the number is exact here.
  EXPECT_EQ(queue.collections(), 2u);

  const std::vector<metrics::ScrapeRequest> asked = handler_.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_TRUE(asked[0].identity);
  EXPECT_FALSE(asked[0].gzip);
  // The second serves both: both bodies, and the shorter timeout.
  EXPECT_TRUE(asked[1].identity);
  EXPECT_TRUE(asked[1].gzip);
  EXPECT_EQ(asked[1].timeout, 4s);
}

TEST_F(CollectionQueueTest, ClaimedRequestsAreNotCollectedFor) {
  CollectionQueue queue(handler_.handler());
  handler_.hold();
  const auto first = scrape(false);
  ASSERT_TRUE(queue.submit(first));
  ASSERT_TRUE(handler_.waitForCollections(1));
  std::vector<std::shared_ptr<PendingScrape>> gone;
  // The 50 odd ones ask for the plain body, which `last` does not want, so a second collection
  // asked for it would show that they were counted.
  for (int i = 0; i < 100; i++) {
    gone.push_back(scrape(i % 2 == 0));
    ASSERT_TRUE(queue.submit(gone.back()));
    // Claimed while the first collection is held, so they sit in the queue and are dropped when
    // the next batch is taken.
    ASSERT_TRUE(gone.back()->claim());  // its client left
  }
  const auto last = scrape(true);
  ASSERT_TRUE(queue.submit(last));
  handler_.release();
  ASSERT_NE(recipient_->answerOf(last), nullptr);
  EXPECT_EQ(queue.collections(), 2u);
  EXPECT_EQ(recipient_->answerOf(gone[0], 0ms), nullptr);
  const std::vector<metrics::ScrapeRequest> asked = handler_.requests();
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_FALSE(asked[1].identity) << "only the gone ones wanted it";

  // Nobody waits: no collection.
  const auto alone = scrape(false);
  ASSERT_TRUE(alone->claim());
  // Whether the thread takes this one alone or together with `after`, only one more collection
  // runs, from 2 to 3.
  ASSERT_TRUE(queue.submit(alone));
  const auto after = scrape(false);
  ASSERT_TRUE(queue.submit(after));
  ASSERT_NE(recipient_->answerOf(after), nullptr);
  EXPECT_EQ(queue.collections(), 3u);
}

TEST_F(CollectionQueueTest, AFailingCollectionFailsItsRequestsOnly) {
  struct Case {
    const char* name;
    std::function<void()> fail;
    unsigned status;
    const char* log;  // a line that holds it
  };
  const Case cases[] = {
      {"out of memory", [] { throw std::bad_alloc(); }, 503,
       "level=error msg=\"HTTP server - out of memory in a collection: its scrapes are answered "
       "503\""},
      {"an exception", [] { throw std::runtime_error("no queue manager"); }, 500,
       "msg=\"HTTP server - the metrics handler failed: no queue manager\""},
  };
  std::vector<std::string> lines;
  // The scrape thread adds the lines. The test reads them without a lock once the answer has come,
  // because a failure is logged before its answer is handed over through the recipient's mutex.
  config::setLogOutput([&lines](std::string_view line) { lines.emplace_back(line); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Handler handler;
    handler.failWith(c.fail);
    // Declared after `handler` and so destroyed first: its destructor joins the thread that calls
    // the handler.
    CollectionQueue queue(handler.handler());
    const auto s = scrape(false);
    ASSERT_TRUE(queue.submit(s));
    const metrics::ExpositionPtr answer = recipient_->answerOf(s);
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer->status, c.status);
    EXPECT_EQ(answer->identity,
              std::to_string(c.status) +
                  (c.status == 503 ? " Service Unavailable\n" : " Internal Server Error\n"));
    bool logged = false;
    for (const std::string& l : lines) logged = logged || l.find(c.log) != std::string::npos;
    EXPECT_TRUE(logged) << ::testing::PrintToString(lines);

    // The next collection is served as usual.
    handler.failWith(nullptr);
    const auto next = scrape(false);
    ASSERT_TRUE(queue.submit(next));
    const metrics::ExpositionPtr again = recipient_->answerOf(next);
    ASSERT_NE(again, nullptr);
    EXPECT_EQ(again->status, 200u);
  }
  // The sink refers to the local `lines`, so it is replaced before they go out of scope.
  config::setLogOutput(nullptr);
}

TEST_F(CollectionQueueTest, ARequestWhoseConnectionIsGoneIsSkipped) {
  CollectionQueue queue(handler_.handler());
  auto other = std::make_shared<Recipient>();
  auto orphan = std::make_shared<PendingScrape>(other, false, 10s);
  // The request has only a weak pointer, so this destroys the recipient, and the queue's lock() on
  // it yields null.
  other.reset();  // the connection ended
  const auto kept = scrape(false);
  ASSERT_TRUE(queue.submit(orphan));
  ASSERT_TRUE(queue.submit(kept));
  // Requests are handed over in the order of submission, so the orphan has been passed by when
  // this answer arrives.
  ASSERT_NE(recipient_->answerOf(kept), nullptr);
  EXPECT_FALSE(orphan->claimed());
}

}  // namespace
}  // namespace xbprom
