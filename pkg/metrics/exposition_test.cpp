/*
 * Checks the metrics handler, the reading of Accept-Encoding and both ways to compress with gzip.
 * The fixture registers one family of 300 gauges and renders it once through gather and
 * RenderText, without the handler. Handler tests compare bodies with that text, unpacking them
 * with zlib first where gzip was asked for. Several tests pass one HttpResponse to consecutive
 * calls, so anything left from one answer would show in the next.
 */
#include "pkg/metrics/exposition.h"

#include <gtest/gtest.h>
#include <zlib.h>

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
  // 15 is the largest window and the added 16 makes zlib expect a gzip header and trailer, so a
  // bare zlib or deflate stream fails here.
  EXPECT_EQ(inflateInit2(&zs, 15 + 16), Z_OK);
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int rc = Z_OK;
  // Runs until inflate stops returning Z_OK. A complete stream ends with Z_STREAM_END; a truncated
  // one ends with Z_BUF_ERROR, so the loop still stops and the check after it fails.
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
    // Both g and d end with this function. A reference that outlived it would keep the descriptor
    // from expiring in ReusesTheBodyAndKeepsNothingOfAScrape.
    Gathered g;
    ASSERT_TRUE(registry_.gather(g).ok());
    RenderText(g, text_);
  }
  Registry registry_;
  std::shared_ptr<GaugeVec> vec_;
  std::string text_;
};

TEST_F(HandlerTest, AnswersThePlainText) {
  const MetricsHandler handler = NewHandler(registry_);
  HttpResponse rsp;
  rsp.body = "left from an earlier request";
  rsp.contentEncoding = "gzip";
  handler("", rsp);
  EXPECT_EQ(rsp.status, 200u);
  EXPECT_EQ(rsp.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(rsp.contentEncoding, "");
  EXPECT_EQ(rsp.body, text_);
  handler("gzip;q=0, deflate", rsp);
  EXPECT_EQ(rsp.contentEncoding, "");
  EXPECT_EQ(rsp.body, text_);
}

TEST_F(HandlerTest, GzipsWhenTheRequestAcceptsIt) {
  const MetricsHandler handler = NewHandler(registry_);
  HttpResponse rsp;
  handler("deflate, gzip;q=0.8", rsp);
  EXPECT_EQ(rsp.status, 200u);
  EXPECT_EQ(rsp.contentType, "text/plain; version=0.0.4; charset=utf-8");
  EXPECT_EQ(rsp.contentEncoding, "gzip");
  EXPECT_LT(rsp.body.size(), text_.size() / 4);
  EXPECT_EQ(gunzip(rsp.body), text_);
}

TEST_F(HandlerTest, AnswersAGatherErrorWith500AndItsText) {
  DescPtr bad;
  ASSERT_TRUE(NewDesc("zarvo_bad", "h", {"q"}, {}, &bad).ok());
  // The byte 0xff occurs nowhere in valid UTF-8. One such series fails the whole gather, so the
  // 300 good series are left out of the answer too.
  auto broken = testCollector({bad}, [bad](MetricSink& s) { s.gauge(bad, {"\xff"}, 1); });
  ASSERT_TRUE(registry_.registerCollector(broken).ok());
  const MetricsHandler handler = NewHandler(registry_);
  HttpResponse rsp;
  handler("gzip", rsp);
  EXPECT_EQ(rsp.status, 500u);
  EXPECT_EQ(rsp.contentType, "text/plain; charset=utf-8");
  EXPECT_EQ(rsp.contentEncoding, "");
  EXPECT_EQ(rsp.body,
            "An error has occurred while serving metrics:\n\n"
            "value \"\\xff\" of label \"q\" of metric \"zarvo_bad\" is not valid UTF-8\n");

  ASSERT_TRUE(registry_.unregisterCollector(*broken));
  handler("", rsp);
  EXPECT_EQ(rsp.status, 200u);
  EXPECT_EQ(rsp.body, text_);
}

TEST_F(HandlerTest, ReusesTheBodyAndKeepsNothingOfAScrape) {
  const MetricsHandler handler = NewHandler(registry_);
  HttpResponse rsp;
  handler("", rsp);
  const char* data = rsp.body.data();
  handler("", rsp);
  EXPECT_EQ(rsp.body.data(), data);
  EXPECT_EQ(rsp.body, text_);

  // Once its collector is gone, nothing that the scrapes saw stays live.
  std::weak_ptr<const Desc> desc = vec_->desc();
  // The registry and the fixture both own the vector. Once both have let go, a reference kept in
  // the handler's reused buffers would still hold the descriptor and fail the check below.
  ASSERT_TRUE(registry_.unregisterCollector(*vec_));
  vec_.reset();
  EXPECT_TRUE(desc.expired());
  handler("", rsp);
  EXPECT_EQ(rsp.body, "");
}

TEST_F(HandlerTest, ServesSeveralCallsAtOnce) {
  const MetricsHandler handler = NewHandler(registry_);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      HttpResponse rsp;
      for (int i = 0; i < 25; i++) {
        // Even threads take gzip and odd ones plain text, so both paths run at once on one
        // handler.
        handler(t % 2 == 0 ? "gzip" : "", rsp);
        ASSERT_EQ(rsp.status, 200u);
        EXPECT_EQ(t % 2 == 0 ? gunzip(rsp.body) : rsp.body, text_);
      }
    });
  }
  for (auto& t : threads) t.join();
}

TEST(GzipCompress, RoundTripsAndReplacesTheOutput) {
  std::string out = "old";
  // Empty input still has to give a complete gzip stream: gunzip would not reach Z_STREAM_END on
  // an empty string.
  ASSERT_TRUE(GzipCompress("", out).ok());
  EXPECT_EQ(gunzip(out), "");
  const std::string text(100000, 'x');
  ASSERT_TRUE(GzipCompress(text, out).ok());
  EXPECT_EQ(gunzip(out), text);
}

TEST(GzipWriter, CompressesTextGivenInPieces) {
  std::string text;
  // The multiplier scatters the numbers: i = 1 gives 7919 and i = 13 gives 102947 % 100003 = 2944.
  // The largest product, 199999 * 7919, is about 1.58 billion and fits a 32-bit int.
  for (int i = 0; i < 200000; i++)
    text.append("zarvo_queue_depth{queue=\"Q")
        .append(std::to_string(i * 7919 % 100003))
        .append("\"} 1\n");
  std::string out = "old";
  GzipWriter gz(out);
  // Pieces of 1, 4, 13, 40 bytes and so on start at 0, 1, 5, 18; substr cuts the last one at the
  // end of the text.
  for (size_t at = 0, n = 1; at < text.size(); at += n, n = n * 3 + 1) {
    ASSERT_TRUE(gz.write(std::string_view(text).substr(at, n)));
  }
  ASSERT_TRUE(gz.finish().ok());
  EXPECT_LT(out.size(), text.size() / 3);
  EXPECT_EQ(gunzip(out), text);
}

}  // namespace
}  // namespace metrics
