/*
 * Checks the answers of a metrics handler against text rendered straight from the registry. The
 * fixture fills one large gauge family, gathers it once and keeps the rendered text as the
 * expected body. The tests then call handlers, unpack gzip bodies and compare. Several depend on
 * when an answer is released, since that decides whether its storage goes back to the handler for
 * the next call. The header parser is tested apart, without a handler.
 */
#include "pkg/metrics/exposition.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/metrics/gauge.h"
#include "pkg/metrics/testing/gunzip.h"
#include "pkg/metrics/testing/testcollector.h"
#include "pkg/metrics/text.h"

namespace metrics {
namespace {

// When a coding is repeated, the highest q-value counts: "gzip;q=0, gzip;q=0.5" gives 0.5, so gzip
// is accepted.
TEST(AcceptsGzip, ReadsCodingsAndQValues) {
  const struct {
    const char* header;
    bool gzip;
  } cases[] = {
      {"", false},
      {"gzip", true},
      {"GZip", true},
      {"x-gzip", true},
      {"identity", false},
      {"deflate, gzip;q=1.0, *;q=0.5", true},
      {"br,gzip", true},
      {" gzip ; q=0.001 ", true},
      {"gzip;q=0", false},
      {"gzip;Q=0.000", false},
      {"*;q=0, gzip;q=0.2", true},
      {"gzip;q=0, *", false},  // named codings win over "*"
      {"*", true},
      {"*;q=0", false},
      {"identity, *;q=0.1", true},
      {"gzip;q=2", false},  // malformed q-values drop the element
      {"gzip;q=high", false},
      {"gzip;q=", false},
      {"gzip;level=9", true},  // other parameters are not q-values
      {"gzipped", false},
      {"gzip;q=0, gzip;q=0.5", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(AcceptsGzip(c.header), c.gzip);
  }
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DescPtr d;
    ASSERT_TRUE(NewDesc("zarvo_queue_depth", "Queue depth", {"queue"}, {}, &d).ok());
    vec_ = std::make_shared<GaugeVec>(d);
    // A text of several pieces of the streaming compressor (256 KiB).
    for (int i = 0; i < 20000; i++) {
      // The value equals the queue's number, so QUEUE.0 starts at 0. Tests later set it to 42 or
      // 1000 to tell a fresh collection from an old one.
      ASSERT_TRUE(vec_->set({"QUEUE." + std::to_string(i)}, i).ok());
    }
    ASSERT_TRUE(registry_.registerCollector(vec_).ok());
    Gathered g;
    ASSERT_TRUE(registry_.gather(g).ok());
    // Taken before a test changes a gauge, so it stands for the untouched family.
    RenderText(g, text_);
  }
  Registry registry_;
  std::shared_ptr<GaugeVec> vec_;
  std::string text_;
};

ScrapeRequest asking(bool identity, bool gzip) {
  ScrapeRequest r;
  r.timeout = std::chrono::seconds(10);
  r.identity = identity;
  r.gzip = gzip;
  return r;
}

TEST_F(HandlerTest, MakesEveryBodyAskedForAndNoOther) {
  // The streaming path is only exercised across piece borders when the text is longer than one
  // piece; this demands more than three, 786432 bytes.
  ASSERT_GT(text_.size(), 3u * 256 * 1024);
  const MetricsHandler handler = NewHandler(registry_);
  struct Case {
    const char* name;
    bool identity, gzip;
  };
  const Case cases[] = {
      {"identity", true, false},
      {"gzip", false, true},
      {"both", true, true},
      {"neither: identity", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ExpositionPtr e = handler(asking(c.identity, c.gzip));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, 200u);
    EXPECT_EQ(e->contentType, "text/plain; version=0.0.4; charset=utf-8");
    // A request for neither body still gets the uncompressed one, so only a request for gzip alone
    // leaves it empty.
    EXPECT_EQ(e->identity, c.identity || !c.gzip ? text_ : "");
    if (c.gzip) {
      EXPECT_LT(e->gzip.size(), text_.size() / 4);
      EXPECT_EQ(gunzipOneMember(e->gzip), text_);
    } else {
      EXPECT_EQ(e->gzip, "");
    }
  }
}

TEST_F(HandlerTest, WritesEachBodyIntoTheStorageOfAnAnswerReleased) {
  const struct {
    const char* name;
    bool identity, gzip;
  } cases[] = {
      {"identity", true, false},
      {"gzip from the identity body", true, true},
      {"gzip rendered in pieces", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A handler of its own for each case, so that storage kept by one case can't serve the next.
    const MetricsHandler handler = NewHandler(registry_);
    // The first bodies grow to their size; the second have room from then on.
    (void)handler(asking(c.identity, c.gzip));
    // The first body had no earlier size to go by. This one is made knowing that size, so it has
    // at least a sixteenth to spare, and its addresses are the ones that must come back.
    ExpositionPtr e = handler(asking(c.identity, c.gzip));
    const char* identity = c.identity ? e->identity.data() : nullptr;
    const char* gzip = c.gzip ? e->gzip.data() : nullptr;
    // Releasing the last reference is what returns the storage; the addresses are noted before it.
    e.reset();
    for (int i = 0; i < 3; i++) {
      SCOPED_TRACE(i);
      // Going from 0 to 1000 makes the text three bytes longer, well within the spare room, so the
      // body need not move.
      ASSERT_TRUE(vec_->set({"QUEUE.0"}, 1000 + i).ok());
      e = handler(asking(c.identity, c.gzip));
      const std::string text = c.gzip ? gunzipOneMember(e->gzip) : e->identity;
      EXPECT_TRUE(text.find("zarvo_queue_depth{queue=\"QUEUE.0\"} " + std::to_string(1000 + i) +
                            "\n") != std::string::npos);
      if (c.identity) {
        EXPECT_EQ(e->identity.data(), identity);
      }
      if (c.gzip) {
        EXPECT_EQ(e->gzip.data(), gzip);
      }
      if (c.identity && c.gzip) {
        EXPECT_EQ(text, e->identity);
      }
      // Without this the old answer would live until the assignment in the next round, after the
      // handler had already made a new body elsewhere.
      e.reset();
    }
  }
}

TEST_F(HandlerTest, NeverWritesABodyThatAnAnswerStillHolds) {
  const MetricsHandler handler = NewHandler(registry_);
  (void)handler(asking(true, true));  // the handler keeps storage from now on
  const ExpositionPtr held = handler(asking(true, true));
  ASSERT_TRUE(vec_->set({"QUEUE.0"}, 42).ok());
  // The first round finds no storage kept, since the held answer has it, and makes its own. That
  // goes back at the end of the round and is there for the second.
  for (int i = 0; i < 2; i++) {
    const ExpositionPtr next = handler(asking(true, true));
    EXPECT_TRUE(next->identity.find("zarvo_queue_depth{queue=\"QUEUE.0\"} 42\n") !=
                std::string::npos);
  }
  EXPECT_EQ(held->identity, text_);
  EXPECT_EQ(gunzipOneMember(held->gzip), text_);
}

TEST_F(HandlerTest, AnAnswerMayOutliveItsHandler) {
  MetricsHandler handler = NewHandler(registry_);
  const ExpositionPtr e = handler(asking(true, true));
  // Drops the handler's state. The answer refers to it only weakly, so its bodies stay readable,
  // and its deleter later finds no handler to give storage to.
  handler = nullptr;
  EXPECT_EQ(e->identity, text_);
  EXPECT_EQ(gunzipOneMember(e->gzip), text_);
}

TEST_F(HandlerTest, HandsTheScrapeTimeoutToTheCollectors) {
  std::vector<std::chrono::milliseconds> seen;
  // Declares no descriptors and sends no series; it only records the timeout that each gather
  // hands it.
  auto probe =
      testCollector({}, [&seen](MetricSink& s) { seen.push_back(s.context().scrapeTimeout); });
  ASSERT_TRUE(registry_.registerCollector(probe).ok());
  const MetricsHandler handler = NewHandler(registry_);
  ScrapeRequest r = asking(true, false);
  r.timeout = std::chrono::milliseconds(2500);
  (void)handler(r);
  Gathered g;
  ASSERT_TRUE(registry_.gather(g).ok());  // outside a scrape
  EXPECT_EQ(seen, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(2500),
                                                          std::chrono::milliseconds(0)}));
}

TEST_F(HandlerTest, AnswersAGatherErrorWith500AndItsTextUncompressed) {
  DescPtr bad;
  ASSERT_TRUE(NewDesc("zarvo_bad", "h", {"q"}, {}, &bad).ok());
  // The byte 0xff occurs nowhere in valid UTF-8, so the gather reports an error.
  auto broken = testCollector({bad}, [bad](MetricSink& s) { s.gauge(bad, {"\xff"}, 1); });
  ASSERT_TRUE(registry_.registerCollector(broken).ok());
  const MetricsHandler handler = NewHandler(registry_);
  // Asks for gzip alone, yet the error text must arrive in the uncompressed body.
  ExpositionPtr e = handler(asking(false, true));
  EXPECT_EQ(e->status, 500u);
  EXPECT_EQ(e->contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(e->gzip, "");
  EXPECT_EQ(e->identity,
            "An error has occurred while serving metrics:\n\n"
            "value \"\\xff\" of label \"q\" of metric \"zarvo_bad\" is not valid UTF-8\n");

  // The same handler must recover once the broken collector is gone, with nothing of the error
  // left in its reused buffers.
  ASSERT_TRUE(registry_.unregisterCollector(*broken));
  e = handler(asking(true, false));
  EXPECT_EQ(e->status, 200u);
  EXPECT_EQ(e->identity, text_);
}

TEST_F(HandlerTest, EachCallIsACollectionOfItsOwnAndKeepsNothingOfIt) {
  const MetricsHandler handler = NewHandler(registry_);
  const ExpositionPtr first = handler(asking(true, false));
  ASSERT_TRUE(vec_->set({"QUEUE.0"}, 42).ok());
  const ExpositionPtr second = handler(asking(true, false));
  EXPECT_EQ(first->identity, text_);  // an answer never changes once made
  EXPECT_NE(second->identity, text_);
  EXPECT_TRUE(second->identity.find("zarvo_queue_depth{queue=\"QUEUE.0\"} 42\n") !=
              std::string::npos);

  // Once its collector is gone, nothing that the scrapes saw stays live.
  std::weak_ptr<const Desc> desc = vec_->desc();
  ASSERT_TRUE(registry_.unregisterCollector(*vec_));
  vec_.reset();
  // The two answers are still held but own only text. A descriptor alive here would have to be
  // held by the gather buffers that the handler keeps.
  EXPECT_TRUE(desc.expired());
  EXPECT_EQ(handler(asking(true, false))->identity, "");
}

TEST_F(HandlerTest, ServesSeveralCallsAtOnce) {
  const MetricsHandler handler = NewHandler(registry_);
  std::vector<std::thread> threads;
  threads.reserve(4);
  for (int t = 0; t < 4; t++) {
    // The thread number is copied because the loop goes on changing it. Even threads ask for gzip
    // and odd ones for plain text, so both kinds of storage are contended.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 8; i++) {
        const bool gzip = t % 2 == 0;
        const ExpositionPtr e = handler(asking(!gzip, gzip));
        ASSERT_EQ(e->status, 200u);
        EXPECT_EQ(gzip ? gunzipOneMember(e->gzip) : e->identity, text_);
      }
    });
  }
  for (auto& t : threads) t.join();
}

}  // namespace
}  // namespace metrics
