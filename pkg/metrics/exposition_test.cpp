#include "pkg/metrics/exposition.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "pkg/metrics/gauge.h"
#include "pkg/metrics/testing/testcollector.h"
#include "pkg/metrics/text.h"

namespace metrics {
namespace {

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

std::string gunzip(const std::string& in) {
  z_stream zs{};
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buf[16384];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  EXPECT_EQ(rc, Z_STREAM_END);
  inflateEnd(&zs);
  return out;
}

class HandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DescPtr d;
    ASSERT_TRUE(NewDesc("zarvo_queue_depth", "Queue depth", {"queue"}, {}, &d).ok());
    vec_ = std::make_shared<GaugeVec>(d);
    for (int i = 0; i < 300; i++) ASSERT_TRUE(vec_->set({"QUEUE." + std::to_string(i)}, i).ok());
    ASSERT_TRUE(registry_.registerCollector(vec_).ok());
    Gathered g;
    ASSERT_TRUE(registry_.gather(g).ok());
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
    EXPECT_EQ(e->identity, c.identity || !c.gzip ? text_ : "");
    if (c.gzip) {
      EXPECT_LT(e->gzip.size(), text_.size() / 4);
      EXPECT_EQ(gunzip(e->gzip), text_);
    } else {
      EXPECT_EQ(e->gzip, "");
    }
  }
}

TEST_F(HandlerTest, BodiesHoldLittleMoreThanTheirSize) {
  const MetricsHandler handler = NewHandler(registry_);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    const ExpositionPtr e = handler(asking(true, true));
    EXPECT_LE(e->identity.capacity(), e->identity.size() + e->identity.size() / 4);
    EXPECT_LE(e->gzip.capacity(), e->gzip.size() + 16);
  }
}

TEST_F(HandlerTest, HandsTheScrapeTimeoutToTheCollectors) {
  std::vector<std::chrono::milliseconds> seen;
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
  auto broken = testCollector({bad}, [bad](MetricSink& s) { s.gauge(bad, {"\xff"}, 1); });
  ASSERT_TRUE(registry_.registerCollector(broken).ok());
  const MetricsHandler handler = NewHandler(registry_);
  ExpositionPtr e = handler(asking(false, true));
  EXPECT_EQ(e->status, 500u);
  EXPECT_EQ(e->contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(e->gzip, "");
  EXPECT_EQ(e->identity,
            "An error has occurred while serving metrics:\n\n"
            "value \"\\xff\" of label \"q\" of metric \"zarvo_bad\" is not valid UTF-8\n");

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
  EXPECT_TRUE(desc.expired());
  EXPECT_EQ(handler(asking(true, false))->identity, "");
}

TEST_F(HandlerTest, ServesSeveralCallsAtOnce) {
  const MetricsHandler handler = NewHandler(registry_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 25; i++) {
        const bool gzip = t % 2 == 0;
        const ExpositionPtr e = handler(asking(!gzip, gzip));
        ASSERT_EQ(e->status, 200u);
        EXPECT_EQ(gzip ? gunzip(e->gzip) : e->identity, text_);
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(GzipCompress, RoundTripsAndReplacesTheOutput) {
  std::string out = "old";
  ASSERT_TRUE(GzipCompress("", out).ok());
  EXPECT_EQ(gunzip(out), "");
  const std::string text(100000, 'x');
  ASSERT_TRUE(GzipCompress(text, out).ok());
  EXPECT_EQ(gunzip(out), text);
}

TEST(GzipWriter, CompressesTextGivenInPieces) {
  std::string text;
  for (int i = 0; i < 200000; i++)
    text.append("zarvo_queue_depth{queue=\"Q")
        .append(std::to_string(i * 7919 % 100003))
        .append("\"} 1\n");
  std::string out = "old";
  GzipWriter gz(out);
  for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 3 + 1) {
    ASSERT_TRUE(gz.write(std::string_view(text).substr(at, n)));
  }
  ASSERT_TRUE(gz.finish().ok());
  EXPECT_LT(out.size(), text.size() / 3);
  EXPECT_EQ(gunzip(out), text);
}

}  // namespace
}  // namespace metrics
