// Tests of the HTTP(S) endpoint. The pieces that stand alone are tested in
// this process; the server itself as a black box: xb_server_testprog runs
// startServer with a test metrics handler on a loopback port that the system
// chose, and the tests speak HTTP, TLS and raw TCP to it.
#include "cmd/xb_prometheus/server.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"

namespace {

using namespace servertest;
using namespace std::chrono_literals;

// The page that the server tests compare byte for byte. `metricPath` goes in as it stands, without
// HTML escaping. LandingPageTest ties this form to literal text, so the other tests can take both
// the body and its Content-Length from here.
std::string expectedPage(const std::string& metricPath) {
  return "<html>\n<head><title>Zarvo metrics exporter for Prometheus</title></head>\n<body>\n"
         "<h1>Zarvo metrics exporter for Prometheus</h1>\n<p><a href='" +
         metricPath + "'>Metrics</a></p>\n</body>\n</html>\n";
}

// What the test program's handler writes for its scrape number `n`.
std::string exposition(int n) {
  // The last sample carries `n`, so a body tells which scrape produced it. A test that starts a
  // fresh process counts from 1, and a scrape that was run twice or skipped shows as a wrong
  // number in the next body.
  return "# HELP xb_test_up Whether the test collector answered.\n"
         "# TYPE xb_test_up gauge\n"
         "xb_test_up{platform=\"UNIX\",qmgr=\"QM1\"} 1\n"
         "# HELP xb_test_scrapes The scrapes served so far, this one included.\n"
         "# TYPE xb_test_scrapes gauge\n"
         "xb_test_scrapes{qmgr=\"QM1\"} " +
         std::to_string(n) + "\n";
}

// Compared as a whole string, so a change in the order or spacing of the parameters fails the
// tests as well.
const std::string kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// Waits until `path` has at least `n` lines.
bool waitForLines(const std::string& path, int n) {
  // The steady clock keeps the bound right when the wall clock is set. Lines already there pass at
  // once, more than `n` lines pass too, and false comes back only after kBound has run out.
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (lineCount(path) < n) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// ---------------------------------------------------------------------------
// The pieces that stand alone.

TEST(LandingPageTest, IsTheFixedPageAroundTheMetricsPath) {
  // The page is written out here instead of calling expectedPage, so that a slip in that helper
  // cannot hide the same slip in the server. The second check then ties the helper to the server
  // for another path.
  EXPECT_EQ(xbprom::landingPage("/metrics"),
            "<html>\n<head><title>Zarvo metrics exporter for Prometheus</title></head>\n"
            "<body>\n<h1>Zarvo metrics exporter for Prometheus</h1>\n"
            "<p><a href='/metrics'>Metrics</a></p>\n</body>\n</html>\n");
  EXPECT_EQ(xbprom::landingPage("/a/b"), expectedPage("/a/b"));
}

TEST(RouteTest, OnlyTheExactMetricsPathIsTheMetricsRoute) {
  struct Case {
    const char* target;
    const char* metricPath;
    bool metrics;
  };
  const Case cases[] = {
      {"/metrics", "/metrics", true},
      {"/metrics?name[]=up", "/metrics", true},
      {"/metrics#top", "/metrics", true},
      {"/metrics/", "/metrics", false},
      {"/metricsx", "/metrics", false},
      {"/METRICS", "/metrics", false},
      {"/", "/metrics", false},
      {"/index.html", "/metrics", false},
      {"*", "/metrics", false},
      {"http://host:9157/metrics?a=1", "/metrics", true},
      {"HTTPS://host/metrics", "/metrics", true},
      {"http://host/other", "/metrics", false},
      {"http://host", "/", true},
      {"http://host?q", "/", true},
      {"/", "/", true},
      {"/?q=1", "/", true},
      {"/other", "/", false},
      {"/metrics", "", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.target) + " with metrics path " + c.metricPath);
    EXPECT_EQ(xbprom::isMetricsTarget(c.target, c.metricPath), c.metrics);
  }
}

TEST(ListenAddressTest, HostAndPortFormTheAddress) {
  struct Case {
    const char* host;
    const char* port;
    const char* text;
    const char* wantHost;
    int wantPort;
    const char* error;  // empty: none
  };
  // Rows with an error leave wantHost and wantPort unchecked. Brackets are dropped from the host
  // but stay in the text, and a bare "::1" is taken too, giving the text "::1:9157". "0009157" is
  // refused although its value would be a valid port, so the digits matter and not just the
  // number.
  const Case cases[] = {
      {"", "9157", ":9157", "", 9157, ""},
      {"127.0.0.1", "80", "127.0.0.1:80", "127.0.0.1", 80, ""},
      {"localhost", "65535", "localhost:65535", "localhost", 65535, ""},
      {"[::1]", "9157", "[::1]:9157", "::1", 9157, ""},
      {"::1", "9157", "::1:9157", "::1", 9157, ""},
      {"", "", ":", "", 0, ""},
      {"", "0", ":0", "", 0, ""},
      {"", "65536", ":65536", "", 0, "listen tcp :65536: invalid port \"65536\""},
      {"h", "http", "h:http", "h", 0, "listen tcp h:http: invalid port \"http\""},
      {"", "-1", ":-1", "", 0, "listen tcp :-1: invalid port \"-1\""},
      {"", "+80", ":+80", "", 0, "listen tcp :+80: invalid port \"+80\""},
      {"", " 80", ": 80", "", 0, "listen tcp : 80: invalid port \" 80\""},
      {"", "0009157", ":0009157", "", 0, "listen tcp :0009157: invalid port \"0009157\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("host '") + c.host + "' port '" + c.port + "'");
    xbprom::ListenAddress a;
    const zarvo::Error err = xbprom::parseListenAddress(c.host, c.port, &a);
    // The text is checked for failures too, because the error message quotes it. Host and port are
    // looked at only on success.
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(err.text(), c.error);
    if (err.ok()) {
      EXPECT_EQ(a.host, c.wantHost);
      EXPECT_EQ(a.port, c.wantPort);
    }
  }
}

TEST(HttpDateTest, IsTheFixedFormInGreenwichTime) {
  // The cases cover zero padding ("01 Jan"), the leap day of 2000, a century year that has one
  // because 400 divides it, and the last second of 2099. That last value, 4102444799, is above
  // 2147483647 and so does not fit a signed 32-bit time.
  EXPECT_EQ(xbprom::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(xbprom::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  EXPECT_EQ(xbprom::httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  EXPECT_EQ(xbprom::httpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

TEST(ServerSettingsTest, TakeTheEndpointSettingsOfTheConfiguration) {
  // Each field gets a value of its own, so that two settings copied the wrong way round, such as
  // certificate and key, show up. The header timeout is not set here and must come out as the
  // default guard.
  xbprom::xbExporterConfig cfg;
  cfg.httpListenHost = "host.example";
  cfg.httpListenPort = "9200";
  cfg.httpMetricPath = "/stats";
  cfg.httpsCertFile = "/c.pem";
  cfg.httpsKeyFile = "/k.pem";
  const xbprom::ServerSettings s = xbprom::serverSettingsOf(cfg);
  EXPECT_EQ(s.listenHost, "host.example");
  EXPECT_EQ(s.listenPort, "9200");
  EXPECT_EQ(s.metricPath, "/stats");
  EXPECT_EQ(s.certFile, "/c.pem");
  EXPECT_EQ(s.keyFile, "/k.pem");
  EXPECT_EQ(s.headerTimeout, std::chrono::minutes(2));
}

// ---------------------------------------------------------------------------
// The server as a black box.

class ServerTest : public ::testing::Test {
 protected:
  // Starts the test program with `args` and waits for the port it got.
  void Start(const std::vector<std::string>& args) {
    // A failed ASSERT leaves only this helper, not the test that called it. Callers therefore wrap
    // the call in ASSERT_NO_FATAL_FAILURE, or they would go on with port_ still unset.
    ASSERT_EQ(proc_.start(args), "");
    port_ = proc_.port();
    ASSERT_GT(port_, 0) << proc_.log();
  }
  // Makes a certificate and returns the flags that select HTTPS with it.
  std::vector<std::string> TlsFlags() {
    // EXPECT instead of ASSERT, because a fatal assertion of GoogleTest can be used only in a
    // function that returns void. The flags are returned even after a failure.
    EXPECT_EQ(makeCertificate(dir_.path()), "");
    return {"--cert=" + cert(), "--key=" + key()};
  }
  // These two names are the ones makeCertificate uses when it gets no name of its own. The files
  // exist only after TlsFlags or makeCertificate has run.
  std::string cert() const { return dir_.file("server.cert.pem"); }
  std::string key() const { return dir_.file("server.key.pem"); }

  // Members are destroyed in reverse order, so proc_ goes before the directory whose certificate,
  // gate and log files the process may still be using. Keep dir_ first.
  TempDir dir_;
  ServerProcess proc_;
  // Set by Start alone; it stays 0 in tests that start proc_ themselves.
  int port_ = 0;
};

TEST_F(ServerTest, NothingListensBeforeTheStartSignal) {
  // The port is chosen in advance because the test must probe it while the server is still waiting
  // and has not reported one.
  const int port = freePort();
  ASSERT_GT(port, 0);
  ASSERT_EQ(proc_.start({"--port=" + std::to_string(port), "--release=stdin"}), "");
  // Once this line is logged the server has reached its wait. Without it, a refused connection
  // below could merely mean that the program was still starting up.
  ASSERT_TRUE(proc_.waitForLog("HTTP server - waiting until XB connection ready")) << proc_.log();
  EXPECT_FALSE(accepts(port));
  EXPECT_FALSE(contains(proc_.log(), "Listening on"));

  ASSERT_TRUE(proc_.writeLine());
  ASSERT_TRUE(proc_.waitForLog(
      "level=info msg=\"Listening on http address 127.0.0.1:" + std::to_string(port) + "\""))
      << proc_.log();
  // The log line comes before the port is open: ListenFailuresEndTheProcessWithStatusOne finds it
  // even when the bind fails. Connecting is therefore retried, and if the time runs out the
  // request below reports the failure.
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!accepts(port) && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(5ms);
  HttpClient client(port);
  const Reply r = client.request({});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body, expectedPage("/metrics"));
}

TEST_F(ServerTest, AClosedStartSignalEndsTheTaskWithoutListening) {
  ASSERT_EQ(proc_.start({"--release=stdin"}), "");
  ASSERT_TRUE(proc_.waitForLog("waiting until XB connection ready")) << proc_.log();
  // The input ends without a line, which stands for a start signal closed without a value.
  // startServer then returns and the program ends with status 0, in contrast to the 1 of a fatal
  // error.
  proc_.closeInput();
  EXPECT_EQ(proc_.waitExit(), 0);
  EXPECT_FALSE(contains(proc_.log(), "Listening on")) << proc_.log();
}

TEST_F(ServerTest, EveryOtherPathAndMethodAnswersTheLandingPage) {
  // With a path of its own configured, "/metrics" becomes an ordinary path that must answer with
  // the landing page.
  ASSERT_NO_FATAL_FAILURE(Start({"--path=/custom/stats"}));
  struct Case {
    const char* method;
    const char* target;
    const char* body;
    bool metrics;
  };
  const Case cases[] = {
      {"GET", "/", "", false},
      {"GET", "/index.html", "", false},
      {"POST", "/", "a=1&b=2", false},
      {"GET", "/metrics", "", false},
      {"PUT", "/custom/stats/", "x", false},
      {"DELETE", "/custom", "", false},
      {"GET", "/custom/stats?format=text", "", true},
      {"POST", "/custom/stats", "", true},
  };
  HttpClient client(port_);  // one connection for all: keep-alive
  // Counts only the rows that should reach the handler: 1 for the GET with a query, 2 for the
  // POST. If one of the landing page rows ran the handler as well, the numbers would no longer
  // agree.
  int scrapes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Request req;
    req.method = c.method;
    req.target = c.target;
    req.body = c.body;
    const Reply r = client.request(req);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200u);
    EXPECT_FALSE(r.header("date").empty());
    // HTTP/1.1 keeps a connection open by default, so no Connection header is expected as long as
    // the server does not mean to close.
    EXPECT_FALSE(r.has("connection"));
    if (c.metrics) {
      EXPECT_EQ(r.header("content-type"), kExpositionType);
      EXPECT_EQ(r.body, exposition(++scrapes));
    } else {
      EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
      EXPECT_EQ(r.header("content-length"), std::to_string(expectedPage("/custom/stats").size()));
      EXPECT_EQ(r.body, expectedPage("/custom/stats"));
    }
  }
}

TEST_F(ServerTest, HeadAnswersHeadersWithoutTheBody) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  HttpClient client(port_);
  Request head;
  head.method = "HEAD";
  const Reply h = client.request(head);
  ASSERT_EQ(h.error, "");
  EXPECT_EQ(h.status, 200u);
  // A HEAD answer announces the length that the same GET would have, though no body follows.
  EXPECT_EQ(h.header("content-length"), std::to_string(expectedPage("/metrics").size()));
  EXPECT_EQ(h.body, "");
  // No body bytes were left on the connection to spoil the next response.
  const Reply g = client.request({});
  ASSERT_EQ(g.error, "");
  EXPECT_EQ(g.body, expectedPage("/metrics"));
}

TEST_F(ServerTest, AMetricsPathOfRootTakesOnlyTheRoot) {
  // The landing page still answers the other paths, and its link then points at "/".
  ASSERT_NO_FATAL_FAILURE(Start({"--path=/"}));
  HttpClient client(port_);
  Reply r = client.request({});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.header("content-type"), kExpositionType);
  EXPECT_EQ(r.body, exposition(1));
  Request other;
  other.target = "/index.html";
  r = client.request(other);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.body, expectedPage("/"));
}

TEST_F(ServerTest, TheMetricsHandlerChoosesGzipOrIdentityPerRequest) {
  ASSERT_NO_FATAL_FAILURE(Start({"--handler=gzip"}));
  HttpClient client(port_);  // one connection: its response buffer is reused
  Request gz;
  gz.target = "/metrics";
  gz.headers = {{"Accept-Encoding", "gzip, deflate"}};
  Request plain;
  plain.target = "/metrics";

  Reply r = client.request(gz);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.header("content-encoding"), "gzip");
  EXPECT_EQ(r.header("content-type"), kExpositionType);
  EXPECT_EQ(r.header("vary"), "Accept-Encoding");
  // The unpacked text is compared, not the compressed bytes, which depend on the compression
  // library and its level.
  bool ok = false;
  EXPECT_EQ(gunzip(r.body, &ok), exposition(1));
  EXPECT_TRUE(ok);

  // A plain scrape straight after a compressed one: neither the Content-Encoding header nor bytes
  // of the earlier body may remain in what the connection reuses.
  r = client.request(plain);
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.has("content-encoding")) << r.header("content-encoding");
  EXPECT_EQ(r.body, exposition(2));

  r = client.request(gz);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.header("content-encoding"), "gzip");
  EXPECT_EQ(gunzip(r.body, &ok), exposition(3));

  Request split = plain;  // header lines of one name are one list
  // "identity" stands first on purpose: a server that looked only at the first of the two lines
  // would answer uncompressed.
  split.headers = {{"Accept-Encoding", "identity"}, {"Accept-Encoding", "gzip"}};
  r = client.request(split);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.header("content-encoding"), "gzip");
  EXPECT_EQ(gunzip(r.body, &ok), exposition(4));
}

// The exposition of the test program with --series=N.
std::string expositionWithSeries(int scrape, long series) {
  // Each sample's value equals its label number, so a lost, repeated or misplaced line in a large
  // body shows as a mismatch. With `series` 0 only the HELP and TYPE lines are added.
  std::string out = exposition(scrape);
  out += "# HELP xb_test_series One series per number.\n# TYPE xb_test_series gauge\n";
  for (long i = 0; i < series; i++) {
    out +=
        "xb_test_series{n=\"" + std::to_string(i) + "\",qmgr=\"QM1\"} " + std::to_string(i) + "\n";
  }
  return out;
}

TEST_F(ServerTest, BodiesLargerThanTheKeptBufferAreWholeScrapeAfterScrape) {
  // About 1.7 MB: freed after each write, the next scrape reserves as much.
  constexpr long kSeries = 40000;
  ASSERT_NO_FATAL_FAILURE(Start({"--handler=gzip", "--series=" + std::to_string(kSeries)}));
  HttpClient client(port_);
  Request plain;
  plain.target = "/metrics";
  Request gz = plain;
  gz.headers = {{"Accept-Encoding", "gzip"}};
  for (int scrape = 1; scrape <= 4; scrape++) {
    SCOPED_TRACE(scrape);
    // The order is plain, plain, gzip, plain, so a large plain body follows both another plain one
    // and a compressed one on the same client.
    const bool gzip = scrape == 3;
    const Reply r = client.request(gzip ? gz : plain);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200u);
    bool ok = true;
    const std::string body = gzip ? gunzip(r.body, &ok) : r.body;
    EXPECT_TRUE(ok);
    // Keeps the premise of the test. A line with a five-digit number takes 43 bytes, so 40000
    // series give about 1.7 MB; with 20000 the body would be near 0.84 MB and this check would
    // fail.
    EXPECT_GT(body.size(), size_t{1} << 20);
    EXPECT_EQ(body, expositionWithSeries(scrape, kSeries));
  }
}

TEST_F(ServerTest, AFailingMetricsHandlerAnswers500AndServingGoesOn) {
  ASSERT_NO_FATAL_FAILURE(Start({"--handler=throw"}));
  HttpClient client(port_);
  Request scrape;
  scrape.target = "/metrics";
  Reply r = client.request(scrape);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.status, 500u);
  EXPECT_EQ(r.body, "500 Internal Server Error\n");
  // The exception's own text goes to the log, while the client gets only the general body checked
  // above.
  EXPECT_TRUE(proc_.waitForLog(
      "level=error msg=\"HTTP server - the metrics handler failed: the test collector failed\""))
      << proc_.log();
  r = client.request({});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.body, expectedPage("/metrics"));
}

TEST_F(ServerTest, OversizedAndMalformedRequestsAreAnsweredAndClosed) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // The limits of ServerSettings are 64 * 1024 = 65536 bytes each for header and body, so 70000
  // bytes exceed either one.
  const std::string bigHeader =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n";
  const std::string bigBody =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'b');
  std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // A chunk size is hexadecimal: "1000" means 4096 bytes, and 20 chunks make 81920, above the
  // limit of 65536. No Content-Length announces the total, so the server can find the excess only
  // while the body arrives.
  for (int i = 0; i < 20; i++) chunked += "1000\r\n" + std::string(4096, 'c') + "\r\n";
  chunked += "0\r\n\r\n";
  struct Case {
    const char* name;
    std::string request;
    const char* statusLine;
  };
  const Case cases[] = {
      {"header above the limit", bigHeader, "HTTP/1.1 431 Request Header Fields Too Large\r\n"},
      {"body above the limit", bigBody, "HTTP/1.1 413 Payload Too Large\r\n"},
      {"chunked body above the limit", chunked, "HTTP/1.1 413 Payload Too Large\r\n"},
      {"not a request line", "NOT HTTP\r\n\r\n", "HTTP/1.1 400 Bad Request\r\n"},
      {"bad content length", "GET / HTTP/1.1\r\nHost: x\r\nContent-Length: x\r\n\r\n",
       "HTTP/1.1 400 Bad Request\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A connection for each case, since every one of these answers closes it. The raw form lets
    // the test send bytes that are not valid HTTP.
    RawConnection conn;
    ASSERT_EQ(conn.connect(port_), "");
    ASSERT_TRUE(conn.sendAll(c.request));
    bool closed = false;
    const std::string answer = conn.readUntilClosed(&closed);
    EXPECT_TRUE(closed);
    // rfind with position 0 tries only the start of the answer, so this checks that the answer
    // begins with the status line.
    EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
    EXPECT_TRUE(contains(answer, "\r\nConnection: close\r\n")) << answer;
  }
  // The server goes on serving.
  HttpClient client(port_);
  EXPECT_EQ(client.request({}).status, 200u);
}

TEST_F(ServerTest, ConnectionsBeyondTheLimitAreRefusedAndLogged) {
  ASSERT_NO_FATAL_FAILURE(Start({"--max-connections=3"}));
  std::vector<RawConnection> held(3);
  for (RawConnection& c : held) ASSERT_EQ(c.connect(port_), "");
  RawConnection extra;
  // Connecting succeeds even beyond the limit, because the system completes the TCP handshake
  // before the server sees the connection. The refusal shows as a close without a single byte of
  // answer.
  ASSERT_EQ(extra.connect(port_), "");
  bool closed = false;
  EXPECT_EQ(extra.readUntilClosed(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(
      proc_.waitForLog("level=warn msg=\"HTTP server - 3 connections are open, the limit: refusing "
                       "new connections\""))
      << proc_.log();
  for (RawConnection& c : held) EXPECT_FALSE(c.hasData()) << "a held connection was closed";

  held[0].close();
  // The server notices the close on its own time: retry until it serves.
  Reply r;
  const auto end = std::chrono::steady_clock::now() + kBound;
  // A new client for each try, because a refused connection is closed and cannot be used again.
  do {
    HttpClient client(port_);
    r = client.request({});
  } while (r.status != 200 && std::chrono::steady_clock::now() < end);
  EXPECT_EQ(r.body, expectedPage("/metrics"));
  // Matched only up to "refusing ", since the number of tries refused in the loop above differs
  // from run to run.
  EXPECT_TRUE(proc_.waitForLog("HTTP server - accepting connections again after refusing "))
      << proc_.log();
  EXPECT_TRUE(proc_.running());
}

TEST_F(ServerTest, AnEmptyHostListensOnIPv4AndIPv6) {
  ASSERT_NO_FATAL_FAILURE(Start({"--host="}));
  // The address is logged as configured: an empty host, ":" and an empty port give ":". The port
  // that the system chose is not part of this text.
  EXPECT_TRUE(contains(proc_.log(), "msg=\"Listening on http address :\"")) << proc_.log();
  HttpClient v4(port_, "", "127.0.0.1");
  EXPECT_EQ(v4.request({}).body, expectedPage("/metrics"));
  // The IPv4 half has already been checked at this point, so a machine without IPv6 skips only the
  // rest.
  if (!haveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  HttpClient v6(port_, "", "::1");
  EXPECT_EQ(v6.request({}).body, expectedPage("/metrics"));
}

// ---------------------------------------------------------------------------
// HTTPS.

TEST_F(ServerTest, HttpsServesWithTheCertificateFromTheFiles) {
  ASSERT_NO_FATAL_FAILURE(Start(TlsFlags()));
  EXPECT_TRUE(contains(proc_.log(), "msg=\"Listening on https address 127.0.0.1:\""))
      << proc_.log();
  HttpClient client(port_, cert());  // trusts only the generated certificate
  Reply r = client.request({});
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.body, expectedPage("/metrics"));
  Request m;
  m.target = "/metrics";
  r = client.request(m);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.body, exposition(1));

  HttpClient plain(port_);
  EXPECT_NE(plain.request({}).error, "") << "plain HTTP on the HTTPS port";
}

TEST_F(ServerTest, HttpsAcceptsTls12And13AndRefusesTls11) {
  ASSERT_NO_FATAL_FAILURE(Start(TlsFlags()));
  struct Case {
    const char* flag;
    bool accepted;
    const char* expect;  // in the output of openssl s_client
  };
  const Case cases[] = {
      {"-tls1_3", true, "Protocol version: TLSv1.3"},
      {"-tls1_2", true, "Protocol version: TLSv1.2"},
      // The client's security level is lowered so that it can offer TLS 1.1
      // at all: the refusal is then the server's.
      {"-tls1_1", false, "alert protocol version"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flag);
    std::string out;
    const int status = runCommand(
        {"openssl", "s_client", "-brief", "-connect", "127.0.0.1:" + std::to_string(port_), c.flag,
         "-cipher", "DEFAULT@SECLEVEL=0", "-CAfile", cert()},
        "", &out);
    // s_client exits with a status other than 0 when the handshake fails. The text looked for next
    // tells why: the version agreed on, or the server's alert about it.
    EXPECT_EQ(status == 0, c.accepted) << out;
    EXPECT_TRUE(contains(out, c.expect)) << out;
  }
}

TEST_F(ServerTest, HttpsFilesThatDoNotLoadEndTheProcessWithStatusOne) {
  ASSERT_EQ(makeCertificate(dir_.path()), "");
  // A second, valid pair. Its key is sound PEM but does not belong to the first certificate, which
  // is a different failure from a file that cannot be parsed.
  ASSERT_EQ(makeCertificate(dir_.path(), "other"), "");
  const std::string garbage = dir_.file("garbage.pem");
  // The temporary stream is closed at the end of this statement, so the content is on file before
  // a server reads it.
  std::ofstream(garbage) << "not a PEM file\n";
  const std::string missing = dir_.file("missing.pem");
  struct Case {
    const char* name;
    std::string cert;
    std::string key;
    std::string message;
  };
  // Either file alone already selects HTTPS. The other name is then empty and opened as such,
  // hence "open : No such file or directory". A key that does not match is reported against the
  // key file, not the certificate.
  const Case cases[] = {
      {"key file alone", "", key(), "msg=\"open : No such file or directory\""},
      {"certificate file alone", cert(), "", "msg=\"open : No such file or directory\""},
      {"missing certificate", missing, key(), "open " + missing + ": No such file or directory"},
      {"missing key", cert(), missing, "open " + missing + ": No such file or directory"},
      {"certificate not PEM", garbage, key(), "tls: failed to load the certificate of " + garbage},
      {"key not PEM", cert(), garbage, "tls: failed to load the private key of " + garbage},
      {"key of another certificate", cert(), dir_.file("other.key.pem"),
       "tls: failed to load the private key of " + dir_.file("other.key.pem")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess p;
    std::vector<std::string> args;
    if (!c.cert.empty()) args.push_back("--cert=" + c.cert);
    if (!c.key.empty()) args.push_back("--key=" + c.key);
    ASSERT_EQ(p.start(args), "");
    EXPECT_EQ(p.waitExit(), 1) << p.log();
    EXPECT_TRUE(contains(p.log(), "level=fatal")) << p.log();
    EXPECT_TRUE(contains(p.log(), c.message)) << p.log();
    // The files are loaded before the address is announced, so a failure here leaves no "Listening
    // on" line.
    EXPECT_FALSE(contains(p.log(), "Listening on")) << p.log();
  }
}

TEST_F(ServerTest, ListenFailuresEndTheProcessWithStatusOne) {
  // Keeps its port taken until the test ends, so the bind of the first case has to fail.
  HeldPort held;
  ASSERT_GT(held.port(), 0);
  const std::string inUse = std::to_string(held.port());
  struct Case {
    std::string host;
    std::string port;
    std::string message;
  };
  // The log puts the message in quotes, so a quote inside it appears with a backslash, which takes
  // three backslashes in these literals. Names under ".invalid" are reserved and do not resolve;
  // the text after "lookup " is left out because its wording is the resolver's.
  const Case cases[] = {
      {"127.0.0.1", inUse, "listen tcp 127.0.0.1:" + inUse + ": bind: Address already in use"},
      {"127.0.0.1", "70000", "listen tcp 127.0.0.1:70000: invalid port \\\"70000\\\""},
      {"", "metrics", "listen tcp :metrics: invalid port \\\"metrics\\\""},
      {"no-such-host.invalid", "9157", "listen tcp no-such-host.invalid:9157: lookup "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host + ":" + c.port);
    ServerProcess p;
    ASSERT_EQ(p.start({"--host=" + c.host, "--port=" + c.port}), "");
    EXPECT_EQ(p.waitExit(), 1) << p.log();
    // The address is announced before it is checked, so this line is there even for a port that is
    // not a number.
    EXPECT_TRUE(contains(
        p.log(), "level=info msg=\"Listening on http address " + c.host + ":" + c.port + "\""))
        << p.log();
    EXPECT_TRUE(contains(p.log(),
                         "level=fatal msg=\"Metrics Error: Failed to handle metrics "
                         "request: " +
                             c.message))
        << p.log();
  }
}

// ---------------------------------------------------------------------------
// Slow scrapes and slow clients, over HTTP and HTTPS.

class ServerLoadTest : public ServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool tls() const { return GetParam(); }
  std::vector<std::string> Flags(std::vector<std::string> extra) {
    // TlsFlags writes a new certificate on each call. Call Flags once, before Start, so that the
    // file Client trusts is the one the server loaded.
    if (tls()) {
      for (std::string& f : TlsFlags()) extra.push_back(f);
    }
    return extra;
  }
  std::unique_ptr<HttpClient> Client() {
    // Reads port_ at the moment of the call, so it is of use only after Start. An empty
    // certificate path selects plain HTTP.
    return std::make_unique<HttpClient>(port_, tls() ? cert() : "");
  }
  Request Scrape() {
    Request r;
    r.target = "/metrics";
    return r;
  }
};

// Runs each test of the suite twice, with names ending in "Plain" and "Tls".
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ServerLoadTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Tls" : "Plain"; });

TEST_P(ServerLoadTest, ABlockedScrapeDelaysNeitherOtherRequestsNorASecondScrape) {
  // The server is another process, so the two sides talk through files: the handler adds a line to
  // `entered` for each scrape that reaches it, and holds its answer until `gate` exists.
  const std::string gate = dir_.file("gate");
  const std::string entered = dir_.file("entered");
  ASSERT_NO_FATAL_FAILURE(
      Start(Flags({"--handler=block", "--gate=" + gate, "--entered=" + entered, "--serialise"})));

  auto first = Client();
  ASSERT_EQ(first->send(Scrape()), "");
  // Makes sure that the first scrape is inside the handler before the second one is sent.
  ASSERT_TRUE(waitForLines(entered, 1));
  // The second scrape reaches the handler and waits there for the lock that
  // the first holds: the server itself does not serialise scrapes.
  auto second = Client();
  ASSERT_EQ(second->send(Scrape()), "");
  ASSERT_TRUE(waitForLines(entered, 2));

  // While both wait: a new connection (with its handshake) and several
  // requests on another one are served.
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    auto other = Client();
    const Reply r = other->request({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.body, expectedPage("/metrics"));
  }
  auto kept = Client();
  for (int i = 0; i < 3; i++) EXPECT_EQ(kept->request({}).body, expectedPage("/metrics"));
  EXPECT_FALSE(first->hasData()) << "the scrape was answered before its gate opened";
  EXPECT_FALSE(second->hasData()) << "the scrape was answered before its gate opened";

  touch(gate);
  // Which of the two scrapes gets number 1 is not fixed, so the bodies are compared as a set. Two
  // equal bodies would leave one element and fail.
  std::set<std::string> bodies;
  for (HttpClient* c : {first.get(), second.get()}) {
    const Reply r = c->read();
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200u);
    bodies.insert(r.body);
  }
  EXPECT_EQ(bodies, (std::set<std::string>{exposition(1), exposition(2)}));
}

TEST_P(ServerLoadTest, IdleAndSlowHeaderClientsDoNotDelayAScrape) {
  ASSERT_NO_FATAL_FAILURE(Start(Flags({})));
  // With the 20 slow clients this makes 120 open connections, below the default limit of 512. The
  // check for "refusing" at the end confirms that the limit played no part.
  std::vector<RawConnection> idle(100);
  for (RawConnection& c : idle) ASSERT_EQ(c.connect(port_), "");
  // Slow clients: a header begun, then one more byte at a time.
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (int i = 0; i < 20; i++) {
    slow.push_back(Client());
    ASSERT_EQ(slow.back()->writeRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "), "");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> trickleErrors{0};
  std::thread trickle([&] {
    // No blank line is ever sent, so these headers stay incomplete. One byte every 20 ms is at
    // most 50 bytes a second, which reaches neither the 65536 byte limit nor, in a short test, the
    // two minutes of the header timeout.
    while (!stop) {
      for (auto& c : slow) {
        if (!c->writeRaw("a").empty()) trickleErrors++;
      }
      std::this_thread::sleep_for(20ms);
    }
  });

  auto client = Client();
  for (int i = 1; i <= 3; i++) {
    SCOPED_TRACE(i);
    const Reply r = client->request(Scrape());
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.body, exposition(i));
  }
  EXPECT_EQ(Client()->request({}).body, expectedPage("/metrics"));
  stop = true;
  // Joined before the error count is read and before `slow`, which the thread uses, goes out of
  // scope.
  trickle.join();
  EXPECT_EQ(trickleErrors, 0);
  for (RawConnection& c : idle) EXPECT_FALSE(c.hasData()) << "an idle client was closed";
  EXPECT_FALSE(contains(proc_.log(), "refusing")) << proc_.log();
}

TEST_P(ServerLoadTest, AClientWithoutACompleteHeaderIsClosedAfterTheLimit) {
  const std::string gate = dir_.file("gate");
  const std::string entered = dir_.file("entered");
  ASSERT_NO_FATAL_FAILURE(Start(Flags(
      {"--header-timeout-ms=1000", "--handler=block", "--gate=" + gate, "--entered=" + entered})));

  // A scrape that lasts longer than the limit is not cut.
  auto scrape = Client();
  ASSERT_EQ(scrape->send(Scrape()), "");
  ASSERT_TRUE(waitForLines(entered, 1));

  RawConnection silent;  // connects and sends nothing (no TLS handshake either)
  ASSERT_EQ(silent.connect(port_), "");
  auto partial = Client();
  ASSERT_EQ(partial->writeRaw("GET / HTTP/1.1\r\nHost: x\r\n"), "");
  // The limit runs again from each response.
  auto idleAfter = Client();
  EXPECT_EQ(idleAfter->request({}).body, expectedPage("/metrics"));

  bool closed = false;
  // A client that runs out of time gets no answer at all, only the close.
  EXPECT_EQ(silent.readUntilClosed(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(partial->waitClosed());
  // No sleep is needed. This client's limit began with its response, after the scrape had been
  // sent, so once it is closed the scrape is more than 1000 ms old.
  EXPECT_TRUE(idleAfter->waitClosed());

  // By now the scrape's connection is well past the limit too.
  EXPECT_FALSE(scrape->hasData());
  touch(gate);
  const Reply r = scrape->read();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.body, exposition(1));
  EXPECT_TRUE(contains(proc_.log(), "no complete request header within 1000 ms")) << proc_.log();
}

// ---------------------------------------------------------------------------
// A real Prometheus server scrapes the endpoint.

TEST_F(ServerTest, APrometheusServerScrapesTheTestSeries) {
  const std::string prometheus = "/usr/bin/prometheus";
  // A missing program fails the test instead of skipping it, unlike the missing IPv6 loopback
  // above.
  ASSERT_EQ(access(prometheus.c_str(), X_OK), 0)
      << prometheus << " is missing (Debian package prometheus)";
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // Written only after Start, because the target needs the port the server got. The stream closes
  // at the end of the statement, before Prometheus reads the file.
  std::ofstream(dir_.file("prometheus.yml"))
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
      << "scrape_configs:\n  - job_name: xb\n    static_configs:\n"
      << "      - targets: ['127.0.0.1:" << port_ << "']\n";

  // Its web port must be named in advance: retry when another process took it.
  std::unique_ptr<ServerProcess> prom;
  int webPort = 0;
  // webPort stays 0 until a server reports that it is ready, which also ends the loop. After three
  // failed tries `prom` still holds the last process, whose log the assertion prints.
  for (int attempt = 0; attempt < 3 && webPort == 0; attempt++) {
    const int p = freePort();
    prom = std::make_unique<ServerProcess>();
    ASSERT_EQ(prom->start({"--config.file=" + dir_.file("prometheus.yml"),
                           "--storage.tsdb.path=" + dir_.file("data"),
                           "--web.listen-address=127.0.0.1:" + std::to_string(p)},
                          prometheus),
              "");
    if (prom->waitForLog("Server is ready to receive web requests.")) webPort = p;
  }
  ASSERT_GT(webPort, 0) << prom->log();

  std::string body;
  const auto end = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < end) {
    HttpClient api(webPort);
    Request q;
    q.target = "/api/v1/query?query=xb_test_up";
    body = api.request(q).body;
    // Before its first scrape Prometheus already answers "success", with an empty result, so the
    // loop waits for a label of the series itself. On a timeout the checks below fail and print
    // the last answer.
    if (contains(body, "\"qmgr\":\"QM1\"")) break;
    std::this_thread::sleep_for(200ms);
  }
  EXPECT_TRUE(contains(body, "\"status\":\"success\"")) << body;
  EXPECT_TRUE(contains(body, "\"__name__\":\"xb_test_up\"")) << body;
  // Prometheus adds this label from job_name in its configuration; the platform and qmgr labels
  // come from the exposition.
  EXPECT_TRUE(contains(body, "\"job\":\"xb\"")) << body;
  EXPECT_TRUE(contains(body, "\"platform\":\"UNIX\"")) << body;
  EXPECT_TRUE(contains(body, "\"qmgr\":\"QM1\"")) << body;
  // The query API gives a sample as a pair of time and value with the value as a string, so a
  // gauge of 1 ends in ,"1"].
  EXPECT_TRUE(contains(body, ",\"1\"]")) << body;
}

}  // namespace
