// Tests of the HTTP(S) endpoint. The pieces that stand alone are tested in
// this process; the server itself as a black box: xb_server_testprog runs
// startServer with a test metrics handler on a loopback port that the system
// chose, and the tests speak HTTP, TLS and raw TCP to it.
#include "cmd/xb_prometheus/server.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"

namespace {

using namespace servertest;
using namespace std::chrono_literals;

// The landing page as the tests expect it, byte for byte. The path goes into the single-quoted
// href unescaped, and several tests also take this string's size as the expected Content-Length,
// so a change in the server's page has to be made here to the last newline.
std::string expectedPage(const std::string& metricPath) {
  return "<html>\n<head><title>Zarvo metrics exporter for Prometheus</title></head>\n<body>\n"
         "<h1>Zarvo metrics exporter for Prometheus</h1>\n<p><a href='" +
         metricPath + "'>Metrics</a></p>\n</body>\n</html>\n";
}

// What the test program's handler writes for its scrape number `n`.
std::string exposition(int n) {
  // The number `n` is the one part that varies, which lets a test tell from a body which
  // collection made it. Two scrapes that shared a collection carry the same number, and a request
  // that never reached the handler leaves no gap in the count.
  return "# HELP xb_test_up Whether the test collector answered.\n"
         "# TYPE xb_test_up gauge\n"
         "xb_test_up{platform=\"UNIX\",qmgr=\"QM1\"} 1\n"
         "# HELP xb_test_scrapes The scrapes served so far, this one included.\n"
         "# TYPE xb_test_scrapes gauge\n"
         "xb_test_scrapes{qmgr=\"QM1\"} " +
         std::to_string(n) + "\n";
}

// Compared as a whole string, so the order and the spacing of the parameters count as well as
// their values.
const std::string kExpositionType = "text/plain; version=0.0.4; charset=utf-8";

// Waits until `path` has at least `n` lines.
bool waitForLines(const std::string& path, int n) {
  // The deadline is fixed once, before the first look, so the polling is bounded by kBound as a
  // whole and not per line. The count is taken before the clock, so a file that is already long
  // enough succeeds without a sleep.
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
  // Written out in full here instead of through expectedPage, so that the page is pinned by a text
  // that doesn't depend on the helper. The second check then ties the helper to the same function
  // with another path.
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

// The exemption has the same exactness as the metrics route: a query after a health path keeps it
// open, while a trailing slash, another case or a longer path puts the request back behind the
// credentials. The metrics path is an argument because it takes precedence when it is itself named
// like a health path.
TEST(RouteTest, EveryPathButTheHealthPathsNeedsCredentials) {
  struct Case {
    const char* target;
    bool needs;
    // The default lets most rows leave the path out; the last two set it to /-/ready to show that
    // the exemption is then lost for that path alone and /-/healthy stays open.
    const char* metricPath = "/metrics";
  };
  const Case cases[] = {
      {"/metrics", true},
      {"/", true},
      {"/index.html", true},
      {"/-/healthy", false},
      {"/-/ready", false},
      {"/-/healthy?x=1", false},
      {"/-/healthy/", true},
      {"/-/Healthy", true},
      {"/-/reload", true},
      {"http://host:9157/-/ready", false},
      {"/metrics/-/ready", true},
      // A metrics path named as a health path still needs them.
      {"/-/ready", true, "/-/ready"},
      {"/-/healthy", false, "/-/ready"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(xbprom::needsCredentials(c.target, c.metricPath), c.needs);
  }
}

// healthPathOf takes the target alone and knows nothing of the metrics path. A metrics path named
// /-/ready is therefore still kReady here, and whoever routes a request must test for the metrics
// path first.
TEST(RouteTest, TheHealthPathsAreExactlyTwo) {
  using xbprom::HealthPath;
  struct Case {
    const char* target;
    HealthPath path;
  };
  const Case cases[] = {
      {"/-/healthy", HealthPath::kHealthy},
      {"/-/healthy?verbose=1", HealthPath::kHealthy},
      {"http://host:9157/-/ready", HealthPath::kReady},
      {"/-/ready", HealthPath::kReady},
      {"/-/ready/", HealthPath::kNone},
      {"/-/READY", HealthPath::kNone},
      {"/-/", HealthPath::kNone},
      {"/-/reload", HealthPath::kNone},
      {"/healthy", HealthPath::kNone},
      {"/", HealthPath::kNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    EXPECT_EQ(xbprom::healthPathOf(c.target), c.path);
  }
}

// Healthy while the process serves and does not end; ready while connected
// and the latest collection did not fail.
TEST(HealthTest, TheAnswersFollowTheConnectionLoopsState) {
  using xbprom::HealthPath;
  // `healthy` and `ready` are the HTTP statuses of the two answers to one state. They differ on
  // purpose: an outage or a failed collection gives 200 and 503, so a lost queue manager doesn't
  // make the process itself look dead, while an ending process gives 503 on both.
  struct Case {
    const char* name;
    bool connected;
    bool ending;
    xbprom::CollectionOutcome last;
    unsigned healthy;
    unsigned ready;
    std::string readyLine;
  };
  // A default CollectionOutcome counts as one that did not fail, so a connected process is ready
  // before its first collection. The filled one carries the failure flag, the step and the error
  // name, and the last two reappear in the text as \"step cluster (ERROR)\".
  const Case cases[] = {
      {"connected, no collection yet",
       true,
       false,
       {},
       200,
       200,
       "Ready: connected to queue manager QM1, and the last collection succeeded.\n"},
      {"before the first connection or during an outage",
       false,
       false,
       {},
       200,
       503,
       "Not ready: no connection to queue manager QM1.\n"},
      {"the last collection failed",
       true,
       false,
       {true, "cluster", "ERROR"},
       200,
       503,
       "Not ready: the last collection failed in its step cluster (ERROR).\n"},
      {"ending", false, true, {}, 503, 503, "Not ready: no connection to queue manager QM1.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each row, so that no flag or outcome set by an earlier row can decide the
    // answer of a later one.
    xbprom::LoopState st;
    st.setConnectedQMgr(c.connected);
    st.setCollectorEnd(c.ending);
    st.setLastCollection(c.last);
    const xbprom::HealthAnswer healthy = xbprom::answerHealth(HealthPath::kHealthy, st, "QM1");
    EXPECT_EQ(healthy.status, c.healthy);
    // The healthy text hangs on `ending` alone. The outage row has no connection and still expects
    // \"Healthy: the exporter serves.\"
    EXPECT_EQ(healthy.body, c.ending ? "Not healthy: the exporter is ending.\n"
                                     : "Healthy: the exporter serves.\n");
    const xbprom::HealthAnswer ready = xbprom::answerHealth(HealthPath::kReady, st, "QM1");
    EXPECT_EQ(ready.status, c.ready);
    EXPECT_EQ(ready.body, c.readyLine);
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
  // Brackets around an IPv6 host are stripped from `host` but kept in `text`: \"[::1]\" listens on
  // \"::1\" and is shown as \"[::1]:9157\". An empty port means 0, as \"0\" does. The refused
  // ports are 65536, one above the largest, a service name, signs, a leading space, and
  // \"0009157\", whose value would fit but whose length is not accepted.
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
    // The text is checked on refused addresses too, because the error message quotes it. Host and
    // port are compared on success alone, so wantHost and wantPort have no effect in the rows that
    // expect an error.
    EXPECT_EQ(a.text, c.text);
    EXPECT_EQ(err.text(), c.error);
    if (err.ok()) {
      EXPECT_EQ(a.host, c.wantHost);
      EXPECT_EQ(a.port, c.wantPort);
    }
  }
}

TEST(HttpDateTest, IsTheFixedFormInGreenwichTime) {
  EXPECT_EQ(xbprom::httpDate(0), "Thu, 01 Jan 1970 00:00:00 GMT");
  EXPECT_EQ(xbprom::httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
  // 2000 is divisible by 400 and so has a 29 February, which a rule that drops every century's
  // leap day would turn into 1 March.
  EXPECT_EQ(xbprom::httpDate(951782400), "Tue, 29 Feb 2000 00:00:00 GMT");
  // This count of seconds is above 2147483647, the largest signed 32-bit value, so it fails if the
  // time is narrowed to 32 bits on its way through.
  EXPECT_EQ(xbprom::httpDate(4102444799), "Thu, 31 Dec 2099 23:59:59 GMT");
}

TEST(ServerSettingsTest, TakeTheEndpointSettingsOfTheConfiguration) {
  xbprom::xbExporterConfig cfg;
  cfg.httpListenHost = "host.example";
  cfg.httpListenPort = "9200";
  cfg.httpMetricPath = "/stats";
  cfg.httpsCertFile = "/c.pem";
  cfg.httpsKeyFile = "/k.pem";
  // A value that is no whole number of seconds, so that a conversion through seconds would show up
  // as 20000 or 21000 in the check below.
  cfg.scrapeTimeoutDuration = std::chrono::milliseconds(20500);
  xbprom::ServerSettings s = xbprom::serverSettingsOf(cfg);
  EXPECT_EQ(s.listenHost, "host.example");
  EXPECT_EQ(s.listenPort, "9200");
  EXPECT_EQ(s.metricPath, "/stats");
  EXPECT_EQ(s.certFile, "/c.pem");
  EXPECT_EQ(s.keyFile, "/k.pem");
  EXPECT_EQ(s.scrapeTimeout, std::chrono::milliseconds(20500));
  // This and the two connection limits are not set in the configuration above: they are the
  // defaults of ServerSettings, and this test has to change together with them.
  EXPECT_EQ(s.requestTimeout, std::chrono::minutes(2));
  EXPECT_EQ(s.maxConnections, 512u);
  EXPECT_EQ(s.maxConnectionsPerClient, 64u);

  // A zero duration is taken as \"not set\" and replaced by ten seconds. Passed on as zero it
  // would leave a scrape no time at all.
  cfg.scrapeTimeoutDuration = {};  // not parsed yet: the default
  s = xbprom::serverSettingsOf(cfg);
  EXPECT_EQ(s.scrapeTimeout, std::chrono::seconds(10));
}

// The bound is a default and not a ceiling for the header: with 7000 ms configured, \"120\" yields
// 120000 ms. The ceiling is 600000 ms, which \"1e9\", \"inf\" and \"600.001\" all reach. Zero, a
// negative number, \"nan\" and text that isn't a number from its first character to its last
// (\"10s\", \" 10\") fall back to the 7000. \"0.0004\" is 0.4 ms and becomes 1 ms, so a valid
// header never yields a timeout of zero.
TEST(ScrapeTimeoutTest, TheScrapersHeaderElseTheBound) {
  using ms = std::chrono::milliseconds;
  struct Case {
    const char* header;
    ms want;
  };
  const Case cases[] = {
      {"", ms(7000)},      {"10", ms(10000)},       {"9.5", ms(9500)}, {"0.0004", ms(1)},
      {"120", ms(120000)}, {"1e9", ms(600000)},     {"0", ms(7000)},   {"-3", ms(7000)},
      {"ten", ms(7000)},   {"10s", ms(7000)},       {" 10", ms(7000)}, {"nan", ms(7000)},
      {"inf", ms(600000)}, {"600.001", ms(600000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    EXPECT_EQ(xbprom::scrapeTimeoutOf(c.header, ms(7000)), c.want);
  }
}

// ---------------------------------------------------------------------------
// The server as a black box.

class ServerTest : public ::testing::Test {
 protected:
  // Starts the test program with `args` and waits for the port it got.
  void Start(const std::vector<std::string>& args) {
    // A fatal assertion in here returns from Start and not from the test that called it. Callers
    // therefore wrap the call in ASSERT_NO_FATAL_FAILURE; without it they would go on with port 0.
    ASSERT_EQ(proc_.start(args), "");
    port_ = proc_.port();
    ASSERT_GT(port_, 0) << proc_.log();
  }
  // Makes a certificate and returns the flags that select HTTPS with it.
  std::vector<std::string> TlsFlags() {
    // EXPECT and not ASSERT, because a fatal assertion needs a function that returns void. A
    // failure is recorded here, and the flags are returned all the same.
    EXPECT_EQ(makeCertificate(dir_.path()), "");
    return {"--cert=" + cert(), "--key=" + key()};
  }
  std::string cert() const { return dir_.file("server.cert.pem"); }
  std::string key() const { return dir_.file("server.key.pem"); }

  // Members are destroyed in reverse order, so the process object goes before the directory whose
  // certificates, gate and configuration files the server was given. Swapping the two declarations
  // would reverse that.
  TempDir dir_;
  ServerProcess proc_;
  int port_ = 0;
};

TEST_F(ServerTest, NothingListensBeforeTheStartSignal) {
  // The port is chosen by the test instead of by the server, because it has to be probed before
  // the server listens, when no port of the server's own could be known yet.
  const int port = freePort();
  ASSERT_GT(port, 0);
  ASSERT_EQ(proc_.start({"--port=" + std::to_string(port), "--release=stdin"}), "");
  ASSERT_TRUE(proc_.waitForLog("HTTP server - waiting until XB connection ready")) << proc_.log();
  // Two separate proofs: no connection is accepted, and nothing in the log claims that the server
  // listens. The log line waited for above shows that the program has got as far as waiting, so
  // the probe doesn't merely come too early.
  EXPECT_FALSE(accepts(port));
  EXPECT_FALSE(contains(proc_.log(), "Listening on"));

  ASSERT_TRUE(proc_.writeLine());
  ASSERT_TRUE(proc_.waitForLog(
      "level=info msg=\"Listening on http address 127.0.0.1:" + std::to_string(port) + "\""))
      << proc_.log();
  // The log line is written before the socket is bound, as the tests of listen failures show, so
  // having seen it is not enough: the port is polled until it accepts.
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
  // Closing the input without having written a line stands for a start signal that is closed and
  // never given. That is an orderly end, hence status 0 and not the 1 of a failed start.
  proc_.closeInput();
  EXPECT_EQ(proc_.waitExit(), 0);
  EXPECT_FALSE(contains(proc_.log(), "Listening on")) << proc_.log();
}

TEST_F(ServerTest, EveryOtherPathAndMethodAnswersTheLandingPage) {
  // The metrics path is moved away from its usual place, so that /metrics becomes an ordinary path
  // in the table below and must answer the landing page.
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
  // Counts the rows that reached the handler. The two metrics rows expect the numbers 1 and 2; had
  // one of the landing page rows run a collection, the handler's own count would be ahead of this
  // one.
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
    // Keep-alive is the default of HTTP/1.1, so a connection that stays open carries no Connection
    // header. The responses that end it say \"close\", which other tests look for.
    EXPECT_FALSE(r.has("connection"));
    if (c.metrics) {
      EXPECT_EQ(r.header("content-type"), kExpositionType);
      EXPECT_EQ(r.body, exposition(++scrapes));
    } else {
      EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
      // The size depends on the configured path, since the page contains it, so it is computed and
      // not written as a number.
      EXPECT_EQ(r.header("content-length"), std::to_string(expectedPage("/custom/stats").size()));
      EXPECT_EQ(r.body, expectedPage("/custom/stats"));
    }
  }
}

// The health paths answer their line in plain text on any method; the
// paths beside them keep the landing page, and a metrics path configured as
// one of them is the metrics path.
TEST_F(ServerTest, TheHealthPathsAnswerTheirLine) {
  // The metrics path is given the name of a health path, to show that the metrics win on /-/ready
  // while /-/healthy keeps its own answer.
  ASSERT_NO_FATAL_FAILURE(Start({"--path=/-/ready"}));
  struct Case {
    const char* method;
    const char* target;
    unsigned status;
    std::string body;  // empty: the metrics
  };
  const Case cases[] = {
      {"GET", "/-/healthy", 200, "Healthy: the exporter serves.\n"},
      {"POST", "/-/healthy?x=1", 200, "Healthy: the exporter serves.\n"},
      {"HEAD", "/-/healthy", 200, ""},
      {"GET", "/-/healthy/", 200, expectedPage("/-/ready")},
      {"GET", "/-/", 200, expectedPage("/-/ready")},
      {"GET", "/-/ready", 200, ""},
  };
  HttpClient client(port_);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    Request req;
    req.method = c.method;
    req.target = c.target;
    const Reply r = client.request(req);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, c.status);
    // Chosen by target and not by the row's body, which is empty both here and in the HEAD row.
    // The latter must fall through to the plain text branch.
    if (std::string(c.target) == "/-/ready") {
      EXPECT_EQ(r.header("content-type"), kExpositionType);
    } else if (c.body.starts_with("<html>")) {
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
      // \"Healthy: the exporter serves.\" has 29 characters, and the newline makes 30. The HEAD
      // row expects the same 30 with an empty body, since the header tells what a GET would have
      // returned.
      EXPECT_EQ(r.header("content-length"), "30");
      EXPECT_EQ(r.body, c.body);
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
  // A HEAD response gives the length of the body that it leaves out, so the client must not wait
  // for that many bytes.
  EXPECT_EQ(h.header("content-length"), std::to_string(expectedPage("/metrics").size()));
  EXPECT_EQ(h.body, "");
  // No body bytes were left on the connection to spoil the next response.
  const Reply g = client.request({});
  ASSERT_EQ(g.error, "");
  EXPECT_EQ(g.body, expectedPage("/metrics"));
}

TEST_F(ServerTest, AMetricsPathOfRootTakesOnlyTheRoot) {
  // With \"/\" as the metrics path a match by prefix would turn every request into a scrape. The
  // second request, for /index.html, shows that the path is compared whole.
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
  // gunzip reports through this flag whether the stream was sound, separately from the text. It is
  // checked once here, and the later bodies are compared by their text.
  bool ok = false;
  EXPECT_EQ(gunzip(r.body, &ok), exposition(1));
  EXPECT_TRUE(ok);

  // The plain request comes between two compressed ones on the same connection, so that a
  // Content-Encoding header or compressed bytes left over from the response before would show.
  r = client.request(plain);
  ASSERT_EQ(r.error, "");
  EXPECT_FALSE(r.has("content-encoding")) << r.header("content-encoding");
  EXPECT_EQ(r.body, exposition(2));

  r = client.request(gz);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.header("content-encoding"), "gzip");
  EXPECT_EQ(gunzip(r.body, &ok), exposition(3));

  // The line that permits gzip comes second. A server that looked at the first Accept-Encoding
  // line alone would see \"identity\" and answer uncompressed.
  Request split = plain;  // header lines of one name are one list
  split.headers = {{"Accept-Encoding", "identity"}, {"Accept-Encoding", "gzip"}};
  r = client.request(split);
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.header("content-encoding"), "gzip");
  EXPECT_EQ(gunzip(r.body, &ok), exposition(4));
}

// The exposition of the test program with --series=N.
std::string expositionWithSeries(int scrape, long series) {
  // The series follow the fixed metrics in the order of their numbers, 9 before 10, and each has
  // its number as its value. The result is compared byte for byte, so a lost, doubled or displaced
  // piece of a large body is noticed.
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
    // The third scrape is compressed and the others are plain, so the large plain body is produced
    // both before and after a compressed one on the same connection.
    const bool gzip = scrape == 3;
    const Reply r = client.request(gzip ? gz : plain);
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200u);
    // Starts as true because a plain scrape never calls gunzip, and the check below covers both
    // kinds.
    bool ok = true;
    const std::string body = gzip ? gunzip(r.body, &ok) : r.body;
    EXPECT_TRUE(ok);
    // A line with a five-digit number has 43 bytes, and 40000 of them come to about 1.7 million,
    // well above the 1048576 asked for here. The check keeps the test meaningful if the lines or
    // the count of series are ever made smaller.
    EXPECT_GT(body.size(), size_t{1} << 20);
    EXPECT_EQ(body, expositionWithSeries(scrape, kSeries));
  }
}

TEST_F(ServerTest, AFailingCollectionFailsItsScrapeAndServingGoesOn) {
  struct Case {
    const char* handler;
    unsigned status;
    const char* body;
    const char* log;
  };
  // The two failures are told apart by status: an exception of the collector is an internal error,
  // 500, while lack of memory is reported as a passing condition, 503. Both bodies are the bare
  // status line, and the reason goes to the log alone.
  const Case cases[] = {
      {"throw", 500, "500 Internal Server Error\n",
       "level=error msg=\"HTTP server - the metrics handler failed: the test collector failed\""},
      {"oom", 503, "503 Service Unavailable\n",
       "level=error msg=\"HTTP server - out of memory in a collection: its scrapes are answered "
       "503\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.handler);
    // Each row needs a program of its own, because the handler is chosen by a flag at the start.
    // The fixture's process stays unused in this test.
    ServerProcess p;
    ASSERT_EQ(p.start({std::string("--handler=") + c.handler}), "");
    const int port = p.port();
    ASSERT_GT(port, 0) << p.log();
    HttpClient client(port);
    Request scrape;
    scrape.target = "/metrics";
    // Scraped twice through one client: the first failure must neither end the connection nor
    // leave the handler in a state that changes the second answer.
    for (int i = 0; i < 2; i++) {
      const Reply r = client.request(scrape);
      ASSERT_EQ(r.error, "");
      EXPECT_EQ(r.status, c.status);
      EXPECT_EQ(r.body, c.body);
    }
    EXPECT_TRUE(p.waitForLog(c.log)) << p.log();
    const Reply r = client.request({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.body, expectedPage("/metrics"));
    EXPECT_TRUE(p.running());
  }
}

TEST_F(ServerTest, OversizedAndMalformedRequestsAreAnsweredAndClosed) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  // One header line of 70000 characters, with the rest of the request well formed, so that its
  // size is the one reason to refuse it.
  const std::string bigHeader =
      "GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'a') + "\r\n\r\n";
  const std::string bigBody =
      "POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 70000\r\n\r\n" + std::string(70000, 'b');
  std::string chunked = "POST / HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  // The chunk size is hexadecimal: 1000 stands for the 4096 bytes that follow. Twenty chunks make
  // 81920 bytes, above the limit, and with no Content-Length to announce it the server has to
  // notice the excess while it reads.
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
    RawConnection conn;
    ASSERT_EQ(conn.connect(port_), "");
    ASSERT_TRUE(conn.sendAll(c.request));
    bool closed = false;
    const std::string answer = conn.readUntilClosed(&closed);
    EXPECT_TRUE(closed);
    // rfind with position 0 can match at the beginning alone, so this asks whether the answer
    // starts with the status line, without searching the rest of it.
    EXPECT_EQ(answer.rfind(c.statusLine, 0), 0u) << answer;
    // The answer announces the close, and the flag checked above shows that it really came. After
    // such a request the server can't tell where the next one would begin, so the connection must
    // not be used again.
    EXPECT_TRUE(contains(answer, "\r\nConnection: close\r\n")) << answer;
  }
  // The server goes on serving.
  HttpClient client(port_);
  EXPECT_EQ(client.request({}).status, 200u);
}

TEST_F(ServerTest, AtTheLimitTheOldestConnectionWithoutARequestMakesRoom) {
  ASSERT_NO_FATAL_FAILURE(Start({"--max-connections=3"}));
  HttpClient kept(port_);  // completes a request, then stays between requests
  ASSERT_EQ(kept.request({}).body, expectedPage("/metrics"));
  // Together with `kept` these fill the three slots. The order of connecting is the order of age
  // that the loop below relies on.
  std::vector<RawConnection> silent(2);
  for (RawConnection& c : silent) ASSERT_EQ(c.connect(port_), "");

  // Each new connection is served (and kept, so that no slot frees itself);
  // the silent ones make room, oldest first.
  std::vector<std::unique_ptr<HttpClient>> next;
  for (size_t i = 0; i < silent.size(); i++) {
    SCOPED_TRACE(i);
    next.push_back(std::make_unique<HttpClient>(port_));
    // A completed request is the proof that the newcomer got a slot; a TCP connect alone can
    // succeed in the system's queue without the server having accepted it.
    const Reply r = next.back()->request({});
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.body, expectedPage("/metrics"));
    EXPECT_TRUE(silent[i].waitClosed());
    // After the first newcomer the second silent connection must still be open, which shows that
    // one newcomer costs one connection and that the older goes first. The last pass has no
    // younger one to look at.
    if (i + 1 < silent.size()) {
      EXPECT_FALSE(silent[i + 1].hasData()) << "a younger one closed";
    }
  }
  EXPECT_TRUE(proc_.waitForLog(
      "level=warn msg=\"HTTP server - 3 connections are open, the limit: each new one closes the "
      "oldest without a request, else one of a client above its bound\""))
      << proc_.log();
  // The connection between requests was spared while others could go.
  const Reply again = kept.request({});
  ASSERT_EQ(again.error, "");
  EXPECT_EQ(again.body, expectedPage("/metrics"));
}

TEST_F(ServerTest, AConnectionIsRefusedOnlyWhenEverySlotHasARequestInProgress) {
  const std::string gate = dir_.file("gate");
  const std::string entered = dir_.file("entered");
  ASSERT_NO_FATAL_FAILURE(
      Start({"--max-connections=3", "--handler=block", "--gate=" + gate, "--entered=" + entered}));
  std::vector<std::unique_ptr<HttpClient>> waiting;
  Request scrape;
  scrape.target = "/metrics";
  // The handler takes one scrape and blocks in it, while the other two wait for the next
  // collection. All three count as requests in progress, so no slot can be taken from them.
  for (int i = 0; i < 3; i++) {
    waiting.push_back(std::make_unique<HttpClient>(port_));
    ASSERT_EQ(waiting.back()->send(scrape), "");
  }
  // Waits for one line and not three: collections don't run side by side, so no second line can
  // appear while the gate is shut.
  ASSERT_TRUE(waitForLines(entered, 1));
  RawConnection refused;
  ASSERT_EQ(refused.connect(port_), "");
  bool closed = false;
  // The refused client gets no response at all, not even a 503, and finds its connection closed.
  EXPECT_EQ(refused.readUntilClosed(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(proc_.waitForLog(
      "level=warn msg=\"HTTP server - 3 connections are open, the limit, and none can make room: "
      "refusing new connections\""))
      << proc_.log();

  touch(gate);
  for (auto& c : waiting) {
    const Reply r = c->read();
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 200u);
  }
  // Once they are gone, new connections are served and the end of the
  // refusals is logged. A newcomer may come before the server has seen all
  // of them close: it then closes one that has completed its request, so
  // the number closed may be any.
  waiting.clear();
  // Looks for a line of the form \"closing N connections and refusing 1\", where N may be any
  // number. Each occurrence of the beginning is tried in turn, since one that doesn't fit must not
  // end the search.
  auto belowLogged = [&] {
    const std::string log = proc_.log();
    const std::string head = "HTTP server - below the connection limit again, after closing ";
    for (size_t at = log.find(head); at != std::string::npos; at = log.find(head, at + 1)) {
      size_t i = at + head.size();
      const size_t digits = i;
      while (i < log.size() && std::isdigit(static_cast<unsigned char>(log[i]))) i++;
      // At least one digit must have been read, and then the 28 characters of the literal must
      // follow, its closing quote included. The quote ends the number, so \"refusing 10\" would
      // not be taken for \"refusing 1\".
      if (i > digits && log.compare(i, 28, " connections and refusing 1\"") == 0) return true;
    }
    return false;
  };
  const auto end = std::chrono::steady_clock::now() + kBound;
  // Each pass opens a fresh connection and lets it go again, which gives the server repeated
  // occasions to find itself below the limit. The complete request paces the loop, so it needs no
  // sleep.
  while (!belowLogged() && std::chrono::steady_clock::now() < end) {
    HttpClient after(port_);
    EXPECT_EQ(after.request({}).body, expectedPage("/metrics"));
  }
  EXPECT_TRUE(belowLogged()) << proc_.log();
}

TEST_F(ServerTest, AtTheLimitAClientAboveItsBoundGivesBackFirst) {
  // How the six slots move: `other` holds one and the flood five. The next connection of the
  // flooding client costs it flood[0], and three newcomers from other addresses cost it flood[1]
  // to flood[3]. It is then left with flood[4] and `more`, which is its bound of two.
  ASSERT_NO_FATAL_FAILURE(Start({"--max-connections=6", "--max-per-client=2"}));
  RawConnection other;  // the oldest of all, from another client
  // The last argument is the address that the client connects from. Different loopback addresses
  // are different clients to the server, which is how one machine can play several of them.
  ASSERT_EQ(other.connect(port_, "127.0.0.1", "127.0.0.3"), "");
  std::vector<RawConnection> flood(5);  // while slots are free, beyond the bound
  for (RawConnection& c : flood) ASSERT_EQ(c.connect(port_, "127.0.0.1", "127.0.0.2"), "");
  // Full: a newcomer takes from the client above its bound, oldest first,
  // and the flooding client at its bound takes from itself.
  RawConnection more;
  ASSERT_EQ(more.connect(port_, "127.0.0.1", "127.0.0.2"), "");
  EXPECT_TRUE(flood[0].waitClosed());
  std::vector<std::unique_ptr<HttpClient>> scrapers;
  for (int i = 1; i <= 3; i++) {
    SCOPED_TRACE(i);
    const std::string from = "127.0.0." + std::to_string(3 + i);  // three other clients
    scrapers.push_back(std::make_unique<HttpClient>(port_, "", "127.0.0.1", from));
    EXPECT_EQ(scrapers.back()->request({}).body, expectedPage("/metrics"));
    EXPECT_TRUE(flood[i].waitClosed());
  }
  // These three checks show where the taking stops: the flooding client keeps as many as its bound
  // allows, and `other` survives although it is the oldest of all and has sent no request. By age
  // alone it would have been the first to go.
  EXPECT_FALSE(flood[4].hasData());
  EXPECT_FALSE(more.hasData());
  EXPECT_FALSE(other.hasData()) << "a client within its bound lost its connection";
  EXPECT_TRUE(
      proc_.waitForLog("HTTP server - 127.0.0.2 holds 2 connections, the most for one "
                       "client: closed its oldest without a request"))
      << proc_.log();
}

TEST_F(ServerTest, AnEmptyHostListensOnIPv4AndIPv6) {
  ASSERT_NO_FATAL_FAILURE(Start({"--host="}));
  // The log shows the address as it was configured, here with both host and port empty, hence the
  // bare colon before the closing quote. The port that the system chose has to be learned from
  // proc_.
  EXPECT_TRUE(contains(proc_.log(), "msg=\"Listening on http address :\"")) << proc_.log();
  HttpClient v4(port_, "", "127.0.0.1");
  EXPECT_EQ(v4.request({}).body, expectedPage("/metrics"));
  // IPv4 is checked before the skip, so that a machine without an IPv6 loopback still tests that
  // half.
  if (!haveIPv6Loopback()) GTEST_SKIP() << "this machine has no IPv6 loopback";
  HttpClient v6(port_, "", "::1");
  EXPECT_EQ(v6.request({}).body, expectedPage("/metrics"));
}

// ---------------------------------------------------------------------------
// HTTPS.

TEST_F(ServerTest, HttpsServesWithTheCertificateFromTheFiles) {
  // The argument is evaluated before Start runs, so the certificate files exist by the time the
  // server opens them.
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

  // Which error the client sees is left open: what matters is that an unencrypted request gets no
  // response on this port.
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
    // s_client ends with status 0 when the handshake succeeded. For the refused version the text
    // matters as much: the alert in the output shows that the server turned the offer down, and
    // not that the client failed for a reason of its own.
    EXPECT_EQ(status == 0, c.accepted) << out;
    EXPECT_TRUE(contains(out, c.expect)) << out;
  }
}

TEST_F(ServerTest, HttpsFilesThatDoNotLoadEndTheProcessWithStatusOne) {
  ASSERT_EQ(makeCertificate(dir_.path()), "");
  ASSERT_EQ(makeCertificate(dir_.path(), "other"), "");
  const std::string garbage = dir_.file("garbage.pem");
  // The temporary stream is destroyed at the end of the statement, which writes and closes the
  // file before a server is started on it.
  std::ofstream(garbage) << "not a PEM file\n";
  const std::string missing = dir_.file("missing.pem");
  const std::string fifo = dir_.file("fifo.pem");  // no writer: opening it to read would block
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::string cert;
    std::string key;
    std::string message;
  };
  // Each message names the setting and the file (a file set alone once gave
  // "open : No such file or directory").
  const std::string certSetting = "TLS: the certificate (prometheus.httpsCertFile): ";
  const std::string keySetting = "TLS: the private key (prometheus.httpsKeyFile): ";
  // The first two rows set one file of the pair, and the server must not fall back to plain HTTP
  // for them. The FIFO and /dev/zero would keep a reader waiting or reading without end, so they
  // have to be refused by their type. The last row loads both files and fails because they don't
  // belong together.
  const Case cases[] = {
      {"key file alone", "", key(),
       "msg=\"TLS: the private key file is set (prometheus.httpsKeyFile: " + key() +
           ") but not the certificate file (prometheus.httpsCertFile, or the flag "
           "-zarvo.httpsCertFile): set both for HTTPS, or neither for HTTP\""},
      {"certificate file alone", cert(), "",
       "msg=\"TLS: the certificate file is set (prometheus.httpsCertFile: " + cert() +
           ") but not the private key file (prometheus.httpsKeyFile, or the flag "
           "-zarvo.httpsKeyFile): set both for HTTPS, or neither for HTTP\""},
      {"missing certificate", missing, key(),
       certSetting + "open " + missing + ": No such file or directory"},
      {"missing key", cert(), missing,
       keySetting + "open " + missing + ": No such file or directory"},
      {"certificate not PEM", garbage, key(), certSetting + "holds no PEM certificate"},
      {"key not PEM", cert(), garbage,
       keySetting + "holds no PEM private key (or one encrypted with a pass phrase)"},
      {"key a FIFO", cert(), fifo, keySetting + "open " + fifo + ": not a regular file"},
      {"certificate a device", "/dev/zero", key(),
       certSetting + "open /dev/zero: not a regular file"},
      {"key of another certificate", cert(), dir_.file("other.key.pem"),
       keySetting + "does not match the certificate (prometheus.httpsCertFile)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ServerProcess p;
    std::vector<std::string> args;
    // An empty name leaves the flag out altogether, which is how the rows with one file alone are
    // formed.
    if (!c.cert.empty()) args.push_back("--cert=" + c.cert);
    if (!c.key.empty()) args.push_back("--key=" + c.key);
    ASSERT_EQ(p.start(args), "");
    // Waiting for the exit comes first, so that the checks below look at the log of a process that
    // has ended. Without that wait, the absence of \"Listening on\" would prove nothing, as the
    // line might still come.
    EXPECT_EQ(p.waitExit(), 1) << p.log();
    EXPECT_TRUE(contains(p.log(), "level=fatal")) << p.log();
    EXPECT_TRUE(contains(p.log(), c.message)) << p.log();
    EXPECT_FALSE(contains(p.log(), "Listening on")) << p.log();
  }
}

TEST_F(ServerTest, ListenFailuresEndTheProcessWithStatusOne) {
  // Occupies a port for as long as this object lives, which spans the whole loop, so that the row
  // with `inUse` meets a bind that fails.
  HeldPort held;
  ASSERT_GT(held.port(), 0);
  const std::string inUse = std::to_string(held.port());
  struct Case {
    std::string host;
    std::string port;
    std::string message;
  };
  // The backslashes are part of the expected text: the log puts the message in quotes and escapes
  // the quotes inside it, while the error that parseListenAddress returns has plain ones. The name
  // under .invalid, a domain reserved so as never to resolve, fails in the lookup; the row stops
  // after \"lookup \" because the rest is the resolver's wording.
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
    // The address is logged even when its port can't be parsed, ahead of the fatal line.
    // \"Listening on\" thus announces an attempt, and code that waits for it must not conclude
    // that the port is open.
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
// The web configuration file: basic authentication, headers, client
// certificates, TLS settings, rotation.

class WebConfigTest : public ServerTest {
 protected:
  // Writes the web configuration file and returns the flag that names it.
  std::string WebConfig(const std::string& text) const {
    // Replaces the whole content, so a loop over cases can call this again and again. The
    // temporary stream has closed the file by the end of the statement, before the returned flag
    // can reach a server.
    std::ofstream(web(), std::ios::trunc) << text;
    return "--web-config=" + web();
  }
  std::string web() const { return dir_.file("web.yml"); }
  // The TLS section with the test's server certificate.
  static std::string tlsSection() {
    // The names are relative on purpose: they are looked up beside web.yml, in the test's
    // directory, and not in the directory that the server was started from.
    return "tls_server_config:\n  cert_file: server.cert.pem\n  key_file: server.key.pem\n";
  }
};

TEST_F(WebConfigTest, BasicAuthGuardsEveryPathButTheHealthPaths) {
  const std::string password = "Sup3r-Secret-pw";
  // The file gets the hash alone. Both strings are kept, so that the end of the test can search
  // the log for each of them.
  const std::string hash = bcryptHash(password);
  ASSERT_NO_FATAL_FAILURE(
      Start({WebConfig("basic_auth_users:\n  prometheus: " + hash +
                       "\nhttp_server_config:\n  headers:\n    X-Frame-Options: deny\n"
                       "    Content-Security-Policy: \"default-src 'none'\"\n")}));
  EXPECT_TRUE(contains(proc_.log(), "asks for basic authentication over plain HTTP"))
      << proc_.log();
  const std::string right = basicAuthorization("prometheus", password);
  struct Case {
    const char* name;
    std::string target;
    std::string authorization;
    unsigned status;
  };
  const Case cases[] = {
      {"metrics without credentials", "/metrics", "", 401},
      {"metrics, wrong password", "/metrics", basicAuthorization("prometheus", "Sup3r-Secret-pW"),
       401},
      {"metrics, unknown user", "/metrics", basicAuthorization("grafana", password), 401},
      {"metrics, not basic", "/metrics", "Bearer " + password, 401},
      {"metrics, broken base64", "/metrics", "Basic !!" + password, 401},
      {"metrics", "/metrics", right, 200},
      {"metrics again (remembered)", "/metrics", right, 200},
      {"landing page without credentials", "/", "", 401},
      {"landing page", "/index.html", right, 200},
      {"healthy without credentials", "/-/healthy", "", 200},
      {"healthy, wrong password", "/-/healthy", basicAuthorization("prometheus", "Sup3r-Secret-pW"),
       200},
      // The test program knows no readiness: its own answer, not a 401.
      {"ready without credentials", "/-/ready", "", 503},
  };
  // Counts the answers that came from the handler. The five refused requests to /metrics don't
  // move it, so the two accepted ones expect 1 and 2: credentials are checked before a collection
  // is started.
  int scrapes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpClient client(port_);  // a 401 closes its connection
    Request r;
    r.target = c.target;
    if (!c.authorization.empty()) r.headers = {{"Authorization", c.authorization}};
    const Reply reply = client.request(r);
    ASSERT_EQ(reply.error, "");
    EXPECT_EQ(reply.status, c.status);
    // The configured headers are expected in every row, the refusals and the health answers
    // included, and so they are checked before the cases divide.
    EXPECT_EQ(reply.header("x-frame-options"), "deny");
    EXPECT_EQ(reply.header("content-security-policy"), "default-src 'none'");
    if (c.status == 401) {
      EXPECT_EQ(reply.header("www-authenticate"), "Basic");
      EXPECT_EQ(reply.body, "401 Unauthorized\n");
    } else if (c.target == "/metrics") {
      EXPECT_EQ(reply.body, exposition(++scrapes));
    } else if (c.target == "/-/healthy") {
      EXPECT_EQ(reply.body, "Healthy: the exporter serves.\n");
    } else if (c.target == "/-/ready") {
      EXPECT_EQ(reply.body, "Not ready: no readiness known.\n");
    } else {
      EXPECT_EQ(reply.body, expectedPage("/metrics"));
    }
  }
  // The password and the hash stay out of the log, at debug level too.
  EXPECT_TRUE(contains(proc_.log(), "gave no valid credentials")) << proc_.log();
  EXPECT_FALSE(contains(proc_.log(), password)) << proc_.log();
  EXPECT_FALSE(contains(proc_.log(), hash)) << proc_.log();
}

// What each client_auth_type asks of a client's certificate, and
// client_allowed_sans of the names in it.
TEST_F(WebConfigTest, ClientCertificatesAreCheckedAsTheConfigurationSays) {
  ASSERT_EQ(makeCertificate(dir_.path()), "");
  // Two authorities that differ in name, of which the configurations below name `ca` alone. A
  // certificate signed by `rogue` is sound in itself and fails in its issuer only.
  ASSERT_EQ(makeCA(dir_.path(), "ca"), "");
  ASSERT_EQ(makeCA(dir_.path(), "rogue"), "");
  CertificateOptions client;
  client.commonName = "prometheus";
  client.altNames = "DNS:prometheus.example.com";
  client.usage = "clientAuth";
  ASSERT_EQ(makeSignedCertificate(dir_.path(), "good", "ca", client), "");
  // The same options as for `good`, so that the issuer is the one difference between the two.
  // Likewise `other` below changes nothing but the alternative name, which leaves
  // client_allowed_sans as the sole reason to refuse it.
  ASSERT_EQ(makeSignedCertificate(dir_.path(), "stranger", "rogue", client), "");
  CertificateOptions other = client;
  other.altNames = "DNS:grafana.example.com";
  ASSERT_EQ(makeSignedCertificate(dir_.path(), "named-otherwise", "ca", other), "");

  struct Case {
    std::string settings;
    std::string cert;  // empty: none presented
    bool served;
  };
  const std::string verify =
      "  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: ca.cert.pem\n";
  const std::string ifGiven =
      "  client_auth_type: VerifyClientCertIfGiven\n  client_ca_file: ca.cert.pem\n";
  const std::string any = "  client_auth_type: RequireAnyClientCert\n";
  const std::string request = "  client_auth_type: RequestClientCert\n";
  const std::string sans = verify + "  client_allowed_sans: [prometheus.example.com]\n";
  const Case cases[] = {
      {verify, "", false},          {verify, "good", true},
      {verify, "stranger", false},  {verify, "server", false},  // self-signed
      {ifGiven, "", true},          {ifGiven, "good", true},
      {ifGiven, "stranger", false}, {any, "", false},
      {any, "stranger", true},      {request, "", true},
      {request, "stranger", true},  {"", "stranger", true},  // NoClientCert: none is asked for
      {sans, "good", true},         {sans, "named-otherwise", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings + " presenting " + (c.cert.empty() ? "nothing" : c.cert));
    ServerProcess p;
    ASSERT_EQ(p.start({WebConfig(tlsSection() + c.settings)}), "");
    const int port = p.port();
    ASSERT_GT(port, 0) << p.log();
    HttpClient https(port, cert());
    if (!c.cert.empty()) {
      https.useClientCertificate(dir_.file(c.cert + ".cert.pem"), dir_.file(c.cert + ".key.pem"));
    }
    Request m;
    m.target = "/metrics";
    const Reply r = https.request(m);
    // Refusal is judged by the whole exchange and not by the connect: in TLS 1.3 a client can
    // finish its handshake before the server has checked its certificate, so the rejection may
    // first show when the response is read.
    EXPECT_EQ(r.error.empty() && r.status == 200, c.served) << r.error << "\n" << p.log();
    if (c.served) {
      // Every row starts a new process, so the first scrape served there has the number 1.
      EXPECT_EQ(r.body, exposition(1));
    }
  }
}

// The protocol versions, cipher suites and curves of the file, as a client
// sees them.
TEST_F(WebConfigTest, VersionsCipherSuitesAndCurvesAreThoseOfTheFile) {
  ASSERT_EQ(makeCertificate(dir_.path()), "");
  struct Case {
    std::string settings;
    std::vector<std::string> client;  // flags of openssl s_client
    bool accepted;
    std::string expect;  // in its output
  };
  // The cipher rows also hold the version down to TLS 1.2, because the suites named there belong
  // to it and a TLS 1.3 connection would use others. The row with the CBC suite offers a different
  // one, so nothing is shared and the handshake fails. The last row expects no particular text,
  // and its exit status decides.
  const Case cases[] = {
      {"  min_version: TLS13\n", {"-tls1_2"}, false, "alert protocol version"},
      {"  min_version: TLS13\n", {"-tls1_3"}, true, "Protocol version: TLSv1.3"},
      {"  max_version: TLS12\n", {}, true, "Protocol version: TLSv1.2"},
      {"  max_version: TLS12\n  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384]\n",
       {},
       true,
       "Ciphersuite: ECDHE-ECDSA-AES256-GCM-SHA384"},
      {"  max_version: TLS12\n  cipher_suites: [TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA]\n",
       {"-cipher", "ECDHE-ECDSA-AES256-GCM-SHA384"},
       false,
       "handshake failure"},
      {"  curve_preferences: [CurveP384]\n", {}, true, "Server Temp Key: ECDH, secp384r1"},
      {"  curve_preferences: [X25519]\n", {"-groups", "P-256"}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    ServerProcess p;
    ASSERT_EQ(p.start({WebConfig(tlsSection() + c.settings)}), "");
    const int port = p.port();
    ASSERT_GT(port, 0) << p.log();
    std::vector<std::string> argv = {
        "openssl", "s_client", "-brief", "-connect", "127.0.0.1:" + std::to_string(port),
        "-CAfile", cert()};
    // The row's flags go last and narrow what the client offers; where there are none, the outcome
    // is the server's choice among the client's defaults.
    argv.insert(argv.end(), c.client.begin(), c.client.end());
    std::string out;
    const int status = runCommand(argv, "", &out);
    EXPECT_EQ(status == 0, c.accepted) << out;
    EXPECT_TRUE(contains(out, c.expect)) << out;
  }
}

TEST_F(WebConfigTest, ACertificateReplacedOnDiskIsServedOnTheNextConnection) {
  ASSERT_EQ(makeCertificate(dir_.path()), "");
  ASSERT_EQ(makeCertificate(dir_.path(), "next"), "");
  ASSERT_NO_FATAL_FAILURE(Start({WebConfig(tlsSection())}));
  const std::string first = fingerprintOf(cert());
  ASSERT_FALSE(first.empty());
  EXPECT_EQ(servedFingerprint(port_), first);
  // Connected while the first certificate was in force and left unused until the change is
  // complete, to show further down that the exchange of files doesn't disturb a connection that
  // already exists.
  HttpClient kept(port_, cert());  // a connection made before the change
  ASSERT_EQ(kept.connect(), "");

  // Replaced in place, as an operator's cp does; the key a moment later.
  auto replace = [&](const std::string& from, const std::string& to) {
    const std::string bytes = readFile(dir_.file(from));
    std::ofstream(dir_.file(to), std::ios::trunc) << bytes;
  };
  // Between these two lines the certificate on disk doesn't match the key beside it. A server that
  // reads them just then must keep the old pair and look again later, which is why the new
  // certificate is waited for instead of being expected at once.
  replace("next.cert.pem", "server.cert.pem");
  replace("next.key.pem", "server.key.pem");
  const std::string next = fingerprintOf(cert());
  // If the two certificates were the same, the wait below would succeed at once without any
  // reload.
  ASSERT_NE(next, first);
  auto servedBecomes = [&](const std::string& want) {
    const auto end = std::chrono::steady_clock::now() + kBound;
    // Each look makes a new connection, and that is also what leads the server to check its files.
    // A wait that merely slept would never see the change.
    while (servedFingerprint(port_) != want) {
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(50ms);
    }
    return true;
  };
  EXPECT_TRUE(servedBecomes(next)) << proc_.log();
  Request m;
  m.target = "/metrics";
  EXPECT_EQ(kept.request(m).status, 200u) << "a connection keeps what it began with";

  // A certificate that does not load: the one in force stays, and the log
  // says why. The files are looked at when connections come.
  std::ofstream(cert(), std::ios::trunc) << "not a certificate\n";
  const std::string why =
      "failed; the configuration in force is kept: TLS: the certificate "
      "(tls_server_config.cert_file of the web configuration file " +
      web() + "): holds no PEM certificate";
  const auto end = std::chrono::steady_clock::now() + kBound;
  while (!contains(proc_.log(), why) && std::chrono::steady_clock::now() < end) {
    // Does two things: it shows that the last good certificate is still served during the failure,
    // and it supplies the connections without which the server wouldn't look at the broken file.
    EXPECT_EQ(servedFingerprint(port_), next);
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(contains(proc_.log(), why)) << proc_.log();
  EXPECT_EQ(servedFingerprint(port_), next);

  // SIGHUP reads everything again at once.
  replace("next.cert.pem", "server.cert.pem");
  // The broken certificate is back in order at this point; the key had not been touched, so the
  // pair matches again before the signal is sent.
  ASSERT_EQ(kill(proc_.pid(), SIGHUP), 0);
  EXPECT_TRUE(proc_.waitForLog("read the web configuration file " + web() + " again (SIGHUP)"))
      << proc_.log();
  EXPECT_TRUE(
      proc_.waitForLog("Received SIGHUP: the endpoint's TLS and web configuration were "
                       "read again"))
      << proc_.log();
  // The fingerprint is the same as before the signal, because the certificate kept in force and
  // the restored file are one and the same. The two log lines above are what shows that the files
  // were read again.
  EXPECT_EQ(servedFingerprint(port_), next);
}

TEST_F(WebConfigTest, AWebConfigurationThatDoesNotLoadEndsTheProcessWithStatusOne) {
  ASSERT_EQ(makeCertificate(dir_.path()), "");
  struct Case {
    std::string text;  // empty: no file
    std::string message;
  };
  // The messages lead to the cause: a misspelt key is reported with its line and a suggestion, a
  // refused version with the line on which its section begins, and a missing key file with the
  // full path that its relative name was resolved to.
  const Case cases[] = {
      {"", "web configuration file " + web() + ": open " + web() + ": No such file or directory"},
      {"tls_server_config:\n  certfile: server.cert.pem\n",
       "web configuration file " + web() +
           ": line 2: unknown key \\\"certfile\\\" in tls_server_config; did you mean "
           "\\\"cert_file\\\"?"},
      {tlsSection() + "  min_version: TLS11\n",
       "web configuration file " + web() +
           ": line 1: tls_server_config: min_version TLS11 is "
           "refused"},
      {"tls_server_config:\n  cert_file: server.cert.pem\n  key_file: missing.key.pem\n",
       "TLS: the private key (tls_server_config.key_file of the web configuration file " + web() +
           "): open " + dir_.file("missing.key.pem") + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Removes what an earlier row has written, so that the row without text finds no file wherever
    // it stands in the table. Where there is nothing to remove, the call does no harm.
    std::filesystem::remove(web());
    const std::string flag = c.text.empty() ? "--web-config=" + web() : WebConfig(c.text);
    ServerProcess p;
    ASSERT_EQ(p.start({flag}), "");
    EXPECT_EQ(p.waitExit(), 1) << p.log();
    EXPECT_TRUE(contains(p.log(), "level=fatal msg=\"" + c.message)) << p.log();
    EXPECT_FALSE(contains(p.log(), "Listening on")) << p.log();
  }
}

// ---------------------------------------------------------------------------
// Slow scrapes and slow clients, over HTTP and HTTPS.

class ServerLoadTest : public ServerTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool tls() const { return GetParam(); }
  // Takes the list by value and returns it extended. In the TLS run this also makes the
  // certificate, so it has to come before Client(), which reads cert() to decide whom to trust.
  std::vector<std::string> Flags(std::vector<std::string> extra) {
    if (tls()) {
      for (std::string& f : TlsFlags()) extra.push_back(f);
    }
    return extra;
  }
  std::unique_ptr<HttpClient> Client() {
    // An empty certificate file selects plain HTTP, so the same test body serves both runs.
    return std::make_unique<HttpClient>(port_, tls() ? cert() : "");
  }
  Request Scrape() {
    Request r;
    r.target = "/metrics";
    return r;
  }
};

// Bool() runs every test of the suite twice, with false and with true, and the function turns the
// values into the readable names Plain and Tls.
INSTANTIATE_TEST_SUITE_P(PlainAndTls, ServerLoadTest, ::testing::Bool(),
                         [](const auto& p) { return p.param ? "Tls" : "Plain"; });

TEST_P(ServerLoadTest, ScrapesDuringACollectionShareTheNextOneAndDelayNothingElse) {
  const std::string gate = dir_.file("gate");
  const std::string entered = dir_.file("entered");
  // The blocking handler adds a line to `entered` when a collection begins and holds it until the
  // file `gate` exists. The test can thus wait for a collection to be under way and decide itself
  // when it ends, without relying on sleeps.
  ASSERT_NO_FATAL_FAILURE(
      Start(Flags({"--handler=block", "--gate=" + gate, "--entered=" + entered})));

  auto first = Client();
  ASSERT_EQ(first->send(Scrape()), "");
  ASSERT_TRUE(waitForLines(entered, 1));
  // Scrapes that arrive meanwhile wait for the next collection, not in it.
  std::vector<std::unique_ptr<HttpClient>> later;
  for (int i = 0; i < 3; i++) {
    later.push_back(Client());
    Request r = Scrape();
    // One of the three asks for gzip, so that a single collection has to supply both forms of the
    // body.
    if (i == 1) r.headers = {{"Accept-Encoding", "gzip"}};
    ASSERT_EQ(later.back()->send(r), "");
  }

  // While they wait: a new connection (with its handshake) and several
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
  // The three later scrapes must not have started anything of their own while the first was held,
  // since collections run one after another.
  EXPECT_EQ(lineCount(entered), 1) << "a second collection began beside the first";

  touch(gate);
  const Reply r = first->read();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.body, exposition(1));
  for (auto& c : later) {
    const Reply l = c->read();
    ASSERT_EQ(l.error, "");
    EXPECT_EQ(l.status, 200u);
    bool ok = true;
    const bool gzip = l.header("content-encoding") == "gzip";
    // The loop variable is a reference into the vector, so comparing addresses tells which client
    // this is. Only the second one sent Accept-Encoding and may get a compressed answer.
    EXPECT_EQ(gzip, &c == &later[1]);
    // All three carry the number 2. They could not share the first collection, which had begun
    // before they asked, and three separate ones would have given 2, 3 and 4.
    EXPECT_EQ(gzip ? gunzip(l.body, &ok) : l.body, exposition(2));
    EXPECT_TRUE(ok);
  }
  EXPECT_EQ(lineCount(entered), 2);
}

TEST_P(ServerLoadTest, AScrapeThatWaitsLongerThanItsTimeoutIsAnswered503) {
  const std::string gate = dir_.file("gate");
  const std::string entered = dir_.file("entered");
  ASSERT_NO_FATAL_FAILURE(Start(Flags(
      {"--handler=block", "--gate=" + gate, "--entered=" + entered, "--scrape-timeout-ms=1500"})));
  auto blocked = Client();
  ASSERT_EQ(blocked->send(Scrape()), "");
  ASSERT_TRUE(waitForLines(entered, 1));
  // The scraper's own timeout, then the configured one; both short of the
  // gate, which never opens before they are answered.
  Request own = Scrape();
  // 0.3 seconds becomes 300 ms and takes the place of the configured 1500 ms for this request
  // alone; the log lines below name both limits.
  own.headers = {{"X-Prometheus-Scrape-Timeout-Seconds", "0.3"}};
  auto withHeader = Client();
  auto without = Client();
  ASSERT_EQ(withHeader->send(own), "");
  ASSERT_EQ(without->send(Scrape()), "");
  // Read in the order in which the limits are expected to run out: 300 ms first, then the two of
  // 1500 ms. The last is the scrape whose own collection is still held at the gate, so being
  // inside a collection doesn't exempt a scrape from its timeout.
  for (HttpClient* c : {withHeader.get(), without.get(), blocked.get()}) {
    const Reply r = c->read();
    ASSERT_EQ(r.error, "");
    EXPECT_EQ(r.status, 503u);
    EXPECT_EQ(r.body, "503 Service Unavailable\n");
    EXPECT_EQ(r.header("connection"), "close");
  }
  EXPECT_TRUE(proc_.waitForLog("within its scrape timeout of 300 ms")) << proc_.log();
  EXPECT_TRUE(proc_.waitForLog("within its scrape timeout of 1500 ms")) << proc_.log();
  // The scrapes that gave up never got a collection of their own.
  EXPECT_EQ(lineCount(entered), 1);
  touch(gate);
  // Once the gate is open, a new client must be served: the timed-out scrapes must not have left
  // the handler stuck.
  const Reply r = Client()->request(Scrape());
  EXPECT_EQ(r.status, 200u);
}

TEST_P(ServerLoadTest, IdleAndSlowHeaderClientsDoNotDelayAScrape) {
  ASSERT_NO_FATAL_FAILURE(Start(Flags({})));
  // From five clients, each well below the bound of one client.
  std::vector<RawConnection> idle(100);
  for (size_t i = 0; i < idle.size(); i++) {
    ASSERT_EQ(idle[i].connect(port_, "127.0.0.1", "127.0.0." + std::to_string(2 + i % 5)), "");
  }
  // Slow clients: a header begun, then one more byte at a time.
  std::vector<std::unique_ptr<HttpClient>> slow;
  for (int i = 0; i < 20; i++) {
    slow.push_back(Client());
    ASSERT_EQ(slow.back()->writeRaw("GET / HTTP/1.1\r\nHost: x\r\nX-Slow: "), "");
  }
  std::atomic<bool> stop{false};
  std::atomic<int> trickleErrors{0};
  std::thread trickle([&] {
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
  trickle.join();
  EXPECT_EQ(trickleErrors, 0);
  // A closed connection would show as readable too, so this checks that the idle clients were
  // neither answered nor dropped to serve the scrapes.
  for (RawConnection& c : idle) EXPECT_FALSE(c.hasData()) << "an idle client was closed";
  EXPECT_FALSE(contains(proc_.log(), "refusing")) << proc_.log();
}

TEST_P(ServerLoadTest, AClientWithoutACompleteRequestIsClosedAfterTheLimit) {
  const std::string gate = dir_.file("gate");
  const std::string entered = dir_.file("entered");
  ASSERT_NO_FATAL_FAILURE(
      Start(Flags({"--request-timeout-ms=1000", "--handler=block", "--gate=" + gate,
                   "--entered=" + entered, "--scrape-timeout-ms=60000"})));

  // A scrape that lasts longer than the limit is not cut.
  auto scrape = Client();
  ASSERT_EQ(scrape->send(Scrape()), "");
  ASSERT_TRUE(waitForLines(entered, 1));

  RawConnection silent;  // connects and sends nothing (no TLS handshake either)
  ASSERT_EQ(silent.connect(port_), "");
  auto partial = Client();
  ASSERT_EQ(partial->writeRaw("GET / HTTP/1.1\r\nHost: x\r\n"), "");
  // A whole header, and a body that does not come.
  auto body = Client();
  // The announced 60000 bytes are fewer than the 70000 that another test sees refused with 413, so
  // the server has to wait for the body, and the time limit is what ends it.
  ASSERT_EQ(body->writeRaw("POST / HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\nabc"), "");
  // The limit runs again from each response.
  auto idleAfter = Client();
  EXPECT_EQ(idleAfter->request({}).body, expectedPage("/metrics"));

  bool closed = false;
  // No bytes before the close, not even an error response. In the TLS run no handshake was begun
  // either, so the limit must already run from the moment of connecting.
  EXPECT_EQ(silent.readUntilClosed(&closed), "");
  EXPECT_TRUE(closed);
  EXPECT_TRUE(partial->waitClosed());
  EXPECT_TRUE(body->waitClosed());
  EXPECT_TRUE(idleAfter->waitClosed());

  // By now the scrape's connection is well past the limit too.
  EXPECT_FALSE(scrape->hasData());
  touch(gate);
  const Reply r = scrape->read();
  ASSERT_EQ(r.error, "");
  EXPECT_EQ(r.body, exposition(1));
  EXPECT_TRUE(contains(proc_.log(), "no complete request within 1000 ms")) << proc_.log();
}

TEST_F(ServerTest, AClientThatDoesNotTakeItsResponseIsClosed) {
  // About 9 MB: more than the socket buffers take.
  ASSERT_NO_FATAL_FAILURE(
      Start({"--series=200000", "--scrape-timeout-ms=500", "--write-margin-ms=500"}));
  RawConnection stalled;
  ASSERT_EQ(stalled.connect(port_, "127.0.0.1", "", 4096), "");
  ASSERT_TRUE(stalled.sendAll("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  // The 1000 ms are the sum of the two flags, 500 for the scrape and 500 of margin for the
  // writing.
  EXPECT_TRUE(proc_.waitForLog("its response not taken within 1000 ms")) << proc_.log();
  EXPECT_TRUE(stalled.waitClosed());
  // Serving goes on.
  HttpClient client(port_);
  Request scrape;
  scrape.target = "/metrics";
  const Reply r = client.request(scrape);
  ASSERT_EQ(r.error, "");
  // The number is 2 because the stalled client's scrape ran its collection to the end; what was
  // given up is the delivery of its response.
  EXPECT_EQ(r.body, expositionWithSeries(2, 200000));
}

// ---------------------------------------------------------------------------
// A real Prometheus server scrapes the endpoint.

TEST_F(ServerTest, APrometheusServerScrapesTheTestSeries) {
  ASSERT_NO_FATAL_FAILURE(Start({}));
  PrometheusServer prom;
  ASSERT_EQ(prom.start(dir_, port_, "xb"), "");
  // Asks repeatedly, because the series exists in Prometheus only after its first scrape. The
  // answer it returns is then examined in detail below.
  const std::string body = prom.queryUntil("xb_test_up", "\"qmgr\":\"QM1\"");
  EXPECT_TRUE(contains(body, "\"status\":\"success\"")) << body;
  EXPECT_TRUE(contains(body, "\"__name__\":\"xb_test_up\"")) << body;
  EXPECT_TRUE(contains(body, "\"job\":\"xb\"")) << body;
  EXPECT_TRUE(contains(body, "\"platform\":\"UNIX\"")) << body;
  EXPECT_TRUE(contains(body, "\"qmgr\":\"QM1\"")) << body;
  // Prometheus returns a sample as a pair of a timestamp and the value as a string, so this
  // matches the end of a pair whose value is 1, whatever the time.
  EXPECT_TRUE(contains(body, ",\"1\"]")) << body;
}

// The metrics handler's gzip body of a text of many pieces of its streaming
// compressor is one gzip member, which every reader takes whole: curl,
// Python's gzip module, zlib, and a Prometheus server, which asks for gzip in
// every scrape.
TEST_F(ServerTest, EveryReaderTakesTheWholeGzipBody) {
  constexpr int kSeries = 60000;
  const std::string entered = dir_.file("entered");
  ASSERT_NO_FATAL_FAILURE(
      Start({"--handler=registry", "--series=" + std::to_string(kSeries), "--entered=" + entered}));
  HttpClient client(port_);
  Request plain;
  plain.target = "/metrics";
  const Reply identity = client.request(plain);
  ASSERT_EQ(identity.status, 200u) << identity.error;
  // Eight pieces of 256 KiB are 2097152 bytes. The check makes sure that the text really spans
  // several pieces, without which the rest of the test would show little.
  ASSERT_GT(identity.body.size(), 8u * 256 * 1024);

  Request gz = plain;
  gz.headers = {{"Accept-Encoding", "gzip"}};
  const Reply zipped = client.request(gz);
  ASSERT_EQ(zipped.header("content-encoding"), "gzip");
  EXPECT_LT(zipped.body.size(), identity.body.size() / 4);
  bool oneMember = false;
  // Compared inside EXPECT_TRUE, so that a difference doesn't print two texts of megabytes. It
  // also needs a body that is the same from scrape to scrape; the counter in exposition() would
  // break every comparison with `identity` here.
  EXPECT_TRUE(gunzip(zipped.body, &oneMember) == identity.body);
  EXPECT_TRUE(oneMember);

  const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/metrics";
  // curl undoes the compression by itself, so its output can't show whether gzip was used. The
  // response headers that it saves to this file are checked for that after the loop.
  const std::string headers = dir_.file("curl.headers");
  const struct {
    const char* name;
    std::vector<std::string> argv;
  } readers[] = {
      {"curl", {"curl", "-sS", "--compressed", "-D", headers, url}},
      {"python",
       {"/usr/bin/python3", "-c",
        "import gzip, sys, urllib.request\n"
        "r = urllib.request.urlopen(urllib.request.Request(sys.argv[1], "
        "headers={'Accept-Encoding': 'gzip'}))\n"
        "assert r.headers['Content-Encoding'] == 'gzip', r.headers\n"
        "sys.stdout.buffer.write(gzip.decompress(r.read()))\n",
        url}},
  };
  for (const auto& r : readers) {
    SCOPED_TRACE(r.name);
    std::string out;
    EXPECT_EQ(runCommand(r.argv, "", &out), 0) << out.substr(0, 500);
    EXPECT_TRUE(out == identity.body) << out.size() << " bytes, not " << identity.body.size();
  }
  EXPECT_TRUE(contains(readFile(headers), "Content-Encoding: gzip")) << readFile(headers);

  // The collections up to here belong to the test's own readers, one of which asked for the plain
  // text. Counting them before Prometheus starts separates its lines from theirs.
  const int ours = lineCount(entered);
  PrometheusServer prom;
  ASSERT_EQ(prom.start(dir_, port_, "xb"), "");
  const std::string count = prom.queryUntil("count(xb_test_series)", ",\"60000\"]");
  // The count reaches 60000 only if Prometheus took in the whole decompressed body; a reader that
  // stopped after a first part would report fewer series.
  EXPECT_TRUE(contains(count, ",\"60000\"]")) << count;
  // Every collection of Prometheus's scrapes made the gzip body alone.
  std::istringstream lines(readFile(entered));
  int line = 0;
  for (std::string l; std::getline(lines, l);) {
    if (++line > ours) {
      EXPECT_EQ(l, "enter gzip") << line;
    }
  }
  // Without a single line from Prometheus the loop above would have checked nothing and passed.
  EXPECT_GT(line, ours);
}

}  // namespace
