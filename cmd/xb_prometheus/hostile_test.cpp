// The endpoint under hostile and heavy clients, each attack beside a real
// scrape: the test program runs startServer on loopback with the server's
// default limits (512 connections, 64 per client), a real scrape (a fresh
// connection, Prometheus's headers) is timed alone, the attack is mounted,
// and the same scrape is timed again while it lasts.
//
// The assertions are generous bounds only: every real scrape is answered 200
// within kScrapeBound, collections are shared, memory stays bounded. The
// latency ratios (attacked median / alone median, both measured in the same
// test) are printed for the record.
//
// Attackers come from ten loopback addresses (127.0.0.10 to .19), each
// within the bound of one client, so that together they exceed the slots;
// heavy but honest clients from 127.0.0.2; the real scrape from 127.0.0.1.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"

namespace {

using namespace servertest;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// More than the server's 512 slots.
constexpr int kAttackers = 520;
// The longest that a real scrape may take under any attack: generous, for
// sanitizer builds on a loaded machine; unattacked it takes milliseconds.
constexpr std::chrono::seconds kScrapeBound{10};
constexpr int kRounds = 15;
constexpr double kScrapeBoundMs = std::chrono::duration<double, std::milli>(kScrapeBound).count();

size_t occurrences(const std::string& text, std::string_view part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) n++;
  return n;
}

// The number of the collection in a body of the test program's own handlers.
int scrapeNumber(const std::string& body) {
  const std::string mark = "xb_test_scrapes{qmgr=\"QM1\"} ";
  const size_t at = body.find(mark);
  return at == std::string::npos ? -1 : std::atoi(body.c_str() + at + mark.size());
}

// The test program on loopback, scraped as Prometheus scrapes.
class Target {
 public:
  // An error text, empty on success. `users`: the basic_auth_users of a web
  // configuration file, when not empty.
  std::string start(std::vector<std::string> args, bool tls = false,
                    const std::string& users = "") {
    args.push_back("--entered=" + entered());
    if (tls) {
      if (std::string err = makeCertificate(dir_.path()); !err.empty()) return err;
      ca_ = dir_.file("server.cert.pem");
      args.push_back("--cert=" + ca_);
      args.push_back("--key=" + dir_.file("server.key.pem"));
    }
    if (!users.empty()) {
      std::ofstream(dir_.file("web.yml")) << "basic_auth_users:\n" << users;
      args.push_back("--web-config=" + dir_.file("web.yml"));
    }
    if (std::string err = proc_.start(args); !err.empty()) return err;
    port_ = proc_.port();
    return port_ > 0 ? "" : "no port: " + proc_.log();
  }
  int port() const { return port_; }
  const std::string& ca() const { return ca_; }
  ServerProcess& process() { return proc_; }
  // The Authorization header of the real scrapes.
  void authorize(std::string header) { authorization_ = std::move(header); }
  // Collections begun so far.
  int collections() const { return lineCount(entered()); }

  // One real scrape; its body (decompressed), and its time in `*ms`.
  std::string scrape(double* ms) {
    std::string body;
    *ms = prometheusScrape(port_, ca_, std::chrono::seconds(10), &body, authorization_);
    EXPECT_GE(*ms, 0) << body.substr(0, 200);
    EXPECT_TRUE(contains(body, "xb_test_")) << body.substr(0, 200);
    return body;
  }

  // `n` real scrapes, each within kScrapeBound.
  Latency scrapes(int n) {
    Latency l;
    for (int i = 0; i < n; i++) {
      double ms = 0;
      scrape(&ms);
      EXPECT_LT(ms, kScrapeBoundMs);
      l.ms.push_back(ms);
    }
    std::sort(l.ms.begin(), l.ms.end());
    return l;
  }

 private:
  std::string entered() const { return dir_.file("entered"); }

  TempDir dir_;
  ServerProcess proc_;
  int port_ = 0;
  std::string ca_;
  std::string authorization_;
};

void report(const std::string& attack, const Latency& alone, const Latency& attacked) {
  const double ratio = alone.median() > 0 ? attacked.median() / alone.median() : 0;
  std::printf(
      "[ attack   ] %s: real scrape median %.2f ms alone, %.2f ms attacked (worst %.2f ms): "
      "ratio %.2f\n",
      attack.c_str(), alone.median(), attacked.median(), attacked.worst(), ratio);
  ::testing::Test::RecordProperty(attack, std::to_string(ratio));
}

// Each attack holds connections in some state without ever completing a
// request; together they are more than the slots, and each attacker
// connects again at once when it is closed.
TEST(HostileTest, ConnectionsThatNeverCompleteARequestCannotKeepAScrapeOut) {
  struct Case {
    const char* name;
    bool tls;
    std::string hello;
    std::string trickle;
    const char* limit;  // the log line of the limit that the flood meets
  };
  const char* connections = "connections are open, the limit";
  const Case cases[] = {
      {"body holders", false,
       "POST /metrics HTTP/1.1\r\nHost: x\r\nContent-Length: 60000\r\n\r\nabc", "", connections},
      {"slowloris", false, "GET /metrics HTTP/1.1\r\nHost: x\r\nX-Slow: ", "a", connections},
      {"idle flood", false, "", "", connections},
      // A TLS record header announcing a ClientHello, and its first bytes:
      // the bound of handshakes in progress closes them long before the
      // connections run out.
      {"half TLS handshakes", true, std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11),
       "", "TLS handshakes are in progress, the most"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Target t;
    ASSERT_EQ(t.start({"--handler=registry", "--series=2000"}, c.tls), "");
    const Latency alone = t.scrapes(kRounds);
    Latency attacked;
    {
      Flood flood(t.port(), kAttackers, c.hello, c.trickle);
      ASSERT_TRUE(t.process().waitForLog(c.limit)) << "the flood fell short of the limit";
      attacked = t.scrapes(kRounds);
      EXPECT_GT(flood.reconnects(), 0) << "no attacker was closed";
    }
    report(c.name, alone, attacked);
    EXPECT_TRUE(t.process().running());
  }
}

// 300 clients of one address scrape again and again, each on its own
// kept-alive connection, beside the real scrape; collections of 20 ms, as
// the demo queue manager's take.
TEST(HostileTest, ThreeHundredConcurrentScrapesAreAllAnsweredFromSharedCollections) {
  Target t;
  ASSERT_EQ(t.start({"--handler=block", "--block-ms=20"}), "");
  const Latency alone = t.scrapes(kRounds);

  std::vector<std::unique_ptr<HttpClient>> heavy;
  heavy.reserve(300);
  for (int i = 0; i < 300; i++) {
    heavy.push_back(std::make_unique<HttpClient>(t.port(), "", "127.0.0.1", "127.0.0.2"));
  }
  Request r;
  r.target = "/metrics";
  // One round alone: 300 requests at once share a few collections.
  const int before = t.collections();
  for (auto& c : heavy) ASSERT_EQ(c->send(r), "");
  int failed = 0;
  for (auto& c : heavy) failed += c->read().status != 200;
  EXPECT_EQ(failed, 0);
  EXPECT_LE(t.collections() - before, 10) << "each scrape had a collection of its own";

  // Then round after round beside the real scrape.
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0}, heavyFailed{0};
  std::thread load([&] {
    while (!stop) {
      for (auto& c : heavy) {
        if (!c->send(r).empty()) heavyFailed++;
      }
      for (auto& c : heavy) heavyFailed += c->read().status != 200;
      rounds++;
    }
  });
  while (rounds == 0) std::this_thread::sleep_for(1ms);
  const Latency attacked = t.scrapes(kRounds);
  stop = true;
  load.join();
  EXPECT_EQ(heavyFailed, 0) << "in " << rounds << " rounds of 300";
  report("300 concurrent scrapes", alone, attacked);
  EXPECT_TRUE(t.process().running());
}

// Requests sent and dropped at once, while collections take 200 ms: the real
// scrape that follows them is served by at most one collection beyond the
// one in progress, and the dropped ones are not collected for.
TEST(HostileTest, DroppedRequestsAreNotCollectedFor) {
  Target t;
  ASSERT_EQ(t.start({"--handler=block", "--block-ms=200"}), "");
  const Latency alone = t.scrapes(5);
  Latency attacked;
  for (int round = 0; round < 5; round++) {
    SCOPED_TRACE(round);
    const int before = t.collections();
    for (int i = 0; i < 100; i++) {
      RawConnection c;
      ASSERT_EQ(c.connect(t.port(), "127.0.0.1", attackerAddress(i)), "");
      ASSERT_TRUE(c.sendAll("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
    }  // each closed at once
    double ms = 0;
    const int number = scrapeNumber(t.scrape(&ms));
    attacked.ms.push_back(ms);
    // At most: one for a dropped request that began before its client was
    // seen to leave, and the real scrape's own.
    EXPECT_LE(number, before + 2);
    EXPECT_LE(t.collections(), before + 2);
  }
  std::sort(attacked.ms.begin(), attacked.ms.end());
  report("100 dropped requests", alone, attacked);
}

// Clients that send a request and never read the answer (a receive window of
// 4 KiB against a body of about 11 MB, more than the socket buffers on
// loopback take): they share a few bodies, the server
// closes them after the response deadline, and the resident memory stays
// within twice that of the server scraped once plus one body per
// collection.
TEST(HostileTest, ClientsThatNeverReadHoldNoMoreThanTheSharedBodies) {
  Target t;
  {
    const SmallQuarantine quarantine;
    ASSERT_EQ(t.start({"--handler=registry", "--series=250000", "--scrape-timeout-ms=3000",
                       "--write-margin-ms=1000"}),
              "");
  }
  const pid_t pid = t.process().pid();
  HttpClient once(t.port());
  Request plain;
  plain.target = "/metrics";
  const Reply first = once.request(plain);
  ASSERT_EQ(first.status, 200u);
  const double body = static_cast<double>(first.body.size());
  ASSERT_GT(body, 10e6);
  const Latency alone = t.scrapes(3);
  std::this_thread::sleep_for(200ms);
  const double idle = residentBytes(pid);

  const int before = t.collections();
  std::vector<RawConnection> stalled(100);
  for (size_t i = 0; i < stalled.size(); i++) {
    ASSERT_EQ(stalled[i].connect(t.port(), "127.0.0.1", attackerAddress(static_cast<int>(i)), 4096),
              "");
    ASSERT_TRUE(stalled[i].sendAll("GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n"));
  }
  double peak = 0;
  const Clock::time_point until = Clock::now() + 1500ms;
  while (Clock::now() < until) {
    peak = std::max(peak, residentBytes(pid));
    std::this_thread::sleep_for(20ms);
  }
  const int shared = t.collections() - before;
  EXPECT_LE(shared, 3) << "each request had a collection of its own";
  const Latency attacked = t.scrapes(3);
  const int collections = t.collections() - before;
  peak = std::max(peak, residentBytes(pid));
  std::printf(
      "[ memory   ] idle %.1f MB, peak %.1f MB with 100 clients that never read, %d "
      "collections of %.1f MB bodies: peak / idle %.2f\n",
      idle / 1e6, peak / 1e6, collections, body / 1e6, peak / idle);
  EXPECT_LE(peak, 2 * idle + collections * body);

  // The response deadline closes them and releases the bodies.
  const Clock::time_point deadline = Clock::now() + kBound;
  while (occurrences(t.process().log(), "its response not taken within 4000 ms") < 100 &&
         Clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(occurrences(t.process().log(), "its response not taken within 4000 ms"), 100u);
  for (size_t i = 0; i < stalled.size(); i++) EXPECT_TRUE(stalled[i].waitClosed()) << i;
  report("100 clients that never read", alone, attacked);
  EXPECT_TRUE(t.process().running());
}

// Clients that send wrong passwords as fast as they are answered, beside a
// real scrape whose credentials succeeded once, with bcrypt at cost 8: the
// slow checks run on a thread of their own, at most 64 of them wait (beyond,
// 503), and the real scrape, remembered, waits for none of them.
TEST(HostileTest, WrongPasswordsDoNotDelayARememberedScrape) {
  Target t;
  const std::string password = "the-real-password";
  ASSERT_EQ(t.start({}, false, "  prometheus: " + bcryptHash(password, "$2y$", 8) + "\n"), "");
  t.authorize(basicAuthorization("prometheus", password));
  const Latency alone = t.scrapes(kRounds);

  std::atomic<bool> stop{false};
  std::atomic<int> refused{0}, busy{0}, admitted{0};
  std::vector<std::thread> attackers;
  attackers.reserve(8);
  for (int i = 0; i < 8; i++) {
    attackers.emplace_back([&, i] {
      Request r;
      r.target = "/metrics";
      r.headers = {
          {"Authorization", basicAuthorization("prometheus", "guess" + std::to_string(i))}};
      while (!stop) {
        HttpClient c(t.port(), "", "127.0.0.1", attackerAddress(i));
        const Reply reply = c.request(r);
        refused += reply.status == 401;
        busy += reply.status == 503;
        admitted += reply.status == 200;
      }
    });
  }
  while (refused + busy < 20) std::this_thread::sleep_for(10ms);
  const Latency attacked = t.scrapes(kRounds);
  stop = true;
  for (std::thread& a : attackers) a.join();
  EXPECT_EQ(admitted, 0);
  EXPECT_GT(refused, 0);
  std::printf("[ attack   ] wrong passwords: %d answered 401, %d answered 503\n", refused.load(),
              busy.load());
  report("wrong passwords", alone, attacked);
  EXPECT_TRUE(t.process().running());
}

// The memory of TLS connections: a connection idle after its handshake holds
// its SSL object and little else, and the half handshakes (first bytes sent,
// never completed) in progress are at most 64 whatever their number, so that
// the resident memory stays within twice that of the server scraped once. A
// general-purpose TLS stream held about 90 KB for each connection in a
// release build, and more under AddressSanitizer, whose red zones this
// build's figures include.
TEST(HostileTest, TlsConnectionsHoldLittleMemory) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "ThreadSanitizer's shadow memory is no measure of the heap";
#endif
  Target t;
  {
    const SmallQuarantine quarantine;
    ASSERT_EQ(t.start({}, true), "");
  }
  const pid_t pid = t.process().pid();
  (void)t.scrapes(3);
  std::this_thread::sleep_for(200ms);
  const double idle = residentBytes(pid);

  // 400 connections from ten addresses, each idle after its handshake.
  std::vector<std::unique_ptr<HttpClient>> held;
  for (int i = 0; i < 400; i++) {
    held.push_back(std::make_unique<HttpClient>(t.port(), t.ca(), "127.0.0.1", attackerAddress(i)));
    ASSERT_EQ(held.back()->connect(), "") << i;
  }
  std::this_thread::sleep_for(200ms);
  const double perIdle = (residentBytes(pid) - idle) / 400;
  held.clear();

  double peak = 0;
  {
    Flood flood(t.port(), kAttackers,
                std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11));
    ASSERT_TRUE(t.process().waitForLog("TLS handshakes are in progress, the most"));
    const Clock::time_point until = Clock::now() + 1s;
    while (Clock::now() < until) {
      peak = std::max(peak, residentBytes(pid));
      std::this_thread::sleep_for(20ms);
    }
  }
  std::printf(
      "[ memory   ] idle %.1f MB; %.1f KB for each connection idle after its handshake; peak "
      "%.1f MB with %d half handshakes (%.1f KB for each of them)\n",
      idle / 1e6, perIdle / 1e3, peak / 1e6, kAttackers, (peak - idle) / kAttackers / 1e3);
  EXPECT_LT(perIdle, 70e3);
  EXPECT_LE(peak, 2 * idle);
  EXPECT_TRUE(t.process().running());
}

}  // namespace
