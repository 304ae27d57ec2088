/*
 * Checks the connection loop step by step against a scripted fake, and with it the startup status,
 * the retry wait and the start signal. The fixture holds the loop's state, a configuration and the
 * captured log; the fake turns each call of the loop into a line of one event list and answers
 * from results the test sets. runLoop blocks the test until it returns, so a test acts in the
 * middle of a run through the fake's sleep hook, where it clears or sets the flags a scrape would
 * change. A fake must be destroyed before the state it was given, because its destructor closes
 * that state's start signal.
 */
#include "cmd/xb_prometheus/loop.h"

#include <gtest/gtest.h>
#include <xbmc.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "pkg/config/log.h"

namespace xbprom {
namespace {

using std::chrono::nanoseconds;
using std::chrono::seconds;

// The base of the expected waits: connected or retrying after a connection the loop sleeps exactly
// this long, while before the first connection the wait grows from it.
constexpr nanoseconds kInterval = seconds(5);

// Carries nothing but a number, by which the events tell one collector from another. The static
// casts to this type hold because the loop gets its collectors from FakeOps alone.
class FakeCollector : public Collector {
 public:
  explicit FakeCollector(int n) : id(n) {}
  void describe(std::vector<metrics::DescPtr>&) override {}
  void collect(metrics::MetricSink&) override {}
  int id;
};

// A scripted stand-in for the collection library, the gauges, the registry
// and the HTTP server. It records every call in `events`.
class FakeOps : public LoopOps {
 public:
  explicit FakeOps(LoopState& st) : st_(st) {}
  // Closing comes first: it makes the server thread's receive() return empty and so ends its loop,
  // without which the join would wait forever. The join is needed because destroying a joinable
  // std::thread terminates the process.
  ~FakeOps() override {
    st_.startSignal.close();
    if (server_.joinable()) server_.join();
  }

  // Results of the next InitConnection calls; success once they run out.
  std::deque<zarvo::Error> initResults;
  // Unlike initResults, this and the results below are not used up: the same value answers every
  // call. A default error means success.
  zarvo::Error discoverResult;
  zarvo::Error rediscoverResult;
  Verdict verdict;
  zarvo::Error registerResult;
  // Called after each sleep, with the number of sleeps so far; this is where
  // a test plays the scrapes that change the flags.
  std::function<void(int)> onSleep = [this](int) { st_.setCollectorEnd(true); };

  // In call order. Each entry starts with a word for the operation, which count() and the registry
  // filters match as a prefix; arguments and flags follow it.
  std::vector<std::string> events;
  std::vector<nanoseconds> sleeps;
  // One entry for each entry of `sleeps`, taken before onSleep runs, so it shows the lock as the
  // loop left it.
  std::vector<bool> sleptWithLock;
  xbmetric::DiscoverySettings lastSettings;
  // The SingleConnect setting as it stood at each InitConnection call, one entry per attempt.
  std::vector<bool> singleConnect;
  [[nodiscard]] int serverReleases() const { return releases_.load(); }

  void startServerTask(StartSignal& signal) override {
    events.push_back("server");
    // Keeps receiving until the signal is closed, so a further send would raise the count and be
    // seen by the tests that expect exactly one release. The loop tests that a value arrived, not
    // what the value is.
    server_ = std::thread([this, &signal] {
      while (signal.receive()) releases_++;
    });
  }
  void EndConnection() override { events.push_back("end"); }
  zarvo::Error InitConnection(const std::string& qmgr, const std::string& replyQ,
                              const std::string& replyQ2, xbmetric::ConnectionConfig& cc) override {
    events.push_back("init " + qmgr + " " + replyQ + " " + replyQ2);
    singleConnect.push_back(cc.SingleConnect);
    // The limit is on recorded events, not on attempts; an attempt adds several of them.
    if (events.size() > 500) st_.setCollectorEnd(true);  // a runaway loop fails, not hangs
    // A test therefore lists only the attempts it cares about: with {kBroken} the second attempt
    // would already succeed.
    if (initResults.empty()) return {};
    // Copied before the pop, which destroys the element that front() refers to.
    zarvo::Error e = initResults.front();
    initResults.pop_front();
    return e;
  }
  void SetLocale(const std::string& locale) override { events.push_back("locale " + locale); }
  zarvo::Error DiscoverAndSubscribe(const xbmetric::DiscoverySettings& s) override {
    events.push_back("discover");
    lastSettings = s;
    return discoverResult;
  }
  zarvo::Error RediscoverAttributes(int kind, const std::string& patterns) override {
    events.push_back("rediscover " + std::to_string(kind) + " " + patterns);
    return rediscoverResult;
  }
  Verdict VerifyConfig() override {
    events.push_back("verify");
    return verdict;
  }
  void allocateAllGauges() override { events.push_back("gauges"); }
  std::shared_ptr<Collector> newExporter() override {
    // Counts up before use, so exporters are numbered from 1 and 0 stays free for the waiting
    // collector.
    events.push_back("new " + std::to_string(++made_));
    return std::make_shared<FakeCollector>(made_);
  }
  // The waiting collector is number 0.
  std::shared_ptr<Collector> newWaitingCollector() override {
    events.push_back("new waiting");
    return std::make_shared<FakeCollector>(0);
  }
  zarvo::Error registerCollector(const std::shared_ptr<Collector>& c) override {
    // The suffix captures the first-collection flag at the moment of registration, which a check
    // after runLoop could not show.
    events.push_back("register " + idOf(c) + (st_.isFirstCollection() ? " first" : ""));
    return registerResult;
  }
  bool unregisterCollector(Collector& c) override {
    // Likewise records whether collectors were silenced when the old one was taken out; the loop
    // clears that flag again later.
    events.push_back("unregister " + std::to_string(static_cast<const FakeCollector&>(c).id) +
                     (st_.isCollectorSilent() ? " silent" : ""));
    return true;
  }
  void unregisterRuntimeCollector() override { events.push_back("runtime"); }
  // Returns without waiting, so runs with minutes of retry delay finish at once. The interval is
  // stored before the hook is called, so the first sleep passes 1 to onSleep.
  void sleepFor(nanoseconds interval) override {
    sleeps.push_back(interval);
    sleptWithLock.push_back(lockHeld());
    events.push_back("sleep");
    onSleep(static_cast<int>(sleeps.size()));
  }

  // Whether the collection lock is held, asked from another thread as a
  // scrape would.
  bool lockHeld() {
    bool got = false;
    // The loop takes the lock on the test's own thread, and a try_lock from the owner of a
    // standard mutex is undefined, so the question must come from another thread.
    std::thread t([&] {
      got = st_.collectionLock.try_lock();
      // Given back at once, as the probe must leave the lock as it found it.
      if (got) st_.collectionLock.unlock();
    });
    // Besides waiting, the join makes the other thread's write to `got` visible here.
    t.join();
    return !got;
  }
  // Matches at the start of an event only, so "register" does not count "unregister 1", and
  // "discover" does not count "rediscover 6 TO.*".
  [[nodiscard]] int count(const std::string& prefix) const {
    return static_cast<int>(std::count_if(events.begin(), events.end(), [&](const std::string& e) {
      return e.rfind(prefix, 0) == 0;
    }));
  }

 private:
  static std::string idOf(const std::shared_ptr<Collector>& c) {
    return std::to_string(static_cast<const FakeCollector&>(*c).id);
  }
  // Not owned; the destructor still uses it, so the state has to be declared before the fake.
  LoopState& st_;
  std::thread server_;
  // Atomic because the server thread raises it while the test reads it.
  std::atomic<int> releases_{0};
  int made_ = 0;
};

// Gives each test a fresh state and a configuration that would keep running, and captures the log
// for the duration of the test.
class LoopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = config::logLevel();
    // Several tests check debug messages, which a higher level would hold back.
    config::setLevel(config::Level::kDebug);
    // The hook refers to this fixture, so it must be removed again before the fixture goes.
    config::setLogOutput([this](std::string_view l) { log_.emplace_back(l); });
    // The names and patterns all differ, so arguments passed in the wrong place change the
    // recorded events.
    cfg_.cf.QMgrName = "QM1";
    cfg_.cf.ReplyQ = "SYSTEM.DEFAULT.MODEL.QUEUE";
    cfg_.cf.ReplyQ2 = "REPLY2";
    cfg_.cf.MonitoredChannels = "TO.*";
    cfg_.cf.MonitoredAMQPChannels = "AMQP.*";
    cfg_.cf.Locale = "de_DE";
    cfg_.keepRunning = true;
    cfg_.reconnectIntervalDuration = kInterval;
  }
  void TearDown() override {
    // The log output and level are shared by the whole process; left in place, they would reach
    // into later tests, the hook with a pointer to a destroyed fixture.
    config::setLogOutput(nullptr);
    config::setLevel(saved_);
  }
  // The messages of the log, without time and level, for lines at `level`.
  std::vector<std::string> messages(const std::string& level) const {
    std::vector<std::string> out;
    const std::string tag = " level=" + level + " msg=";
    for (const std::string& l : log_) {
      const size_t at = l.find(tag);
      // The 1 taken off drops the character that ends the line, so a line ending in "msg=Done."
      // yields just "Done.".
      if (at != std::string::npos)
        out.push_back(l.substr(at + tag.size(), l.size() - at - tag.size() - 1));
    }
    return out;
  }
  // Compares the whole message, quotes included: the log puts a message with spaces in quotes,
  // while a single word such as Done. stands bare.
  bool logged(const std::string& level, const std::string& msg) const {
    const auto m = messages(level);
    return std::find(m.begin(), m.end(), msg) != m.end();
  }

  LoopState st_;
  xbExporterConfig cfg_;
  std::vector<std::string> log_;
  config::Level saved_ = config::Level::kInfo;
};

// A failed connection whose reason is the standby one, for which the loop ends with 30 instead of
// retrying or returning 10.
const zarvo::Error kStandby = zarvo::Error::Metric("Cannot connect to queue manager QM1",
                                                   {XBCC_FAILED, XBRC_STANDBY_Q_MGR, "XBCONNX"});
// The ordinary failure of these tests: whether it is retried or ends the loop depends on the
// settings and on whether a connection was made before.
const zarvo::Error kBroken =
    zarvo::Error::Metric("Cannot connect to queue manager QM1", {XBCC_FAILED, 2059, "XBCONNX"});
// The line that reports kBroken as the final failure: the error, then the
// address tried and the likely cause.
const std::string kBrokenLine =
    "\"Connection to QM1 has failed. Cannot connect to queue manager QM1 : XBCONNX: XBCC = "
    "XBCC_FAILED [2] XBRC = XBRC_Q_MGR_NOT_AVAILABLE [2059]. Tried the queue manager QM1 on this "
    "machine (a connection by name); likely cause: no queue manager named QM1 runs on this "
    "machine: is it started, and is its name right (names are case-sensitive)? A queue manager "
    "on another machine is reached as a client (connection.clientConnection, connName and "
    "channel)\"";

// The fake's default hook ends the collector at the first sleep, so the run is one attempt and one
// wait.
TEST_F(LoopTest, ASuccessfulConnectionRunsEveryStepInOrder) {
  // Mixed case on purpose: the discovery settings must receive it in capitals, "PUT,GET".
  cfg_.cf.QueueSubscriptionSelector = "put,Get";
  FakeOps ops(st_);
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  const std::vector<std::string> want = {"server",
                                         "end",
                                         "init QM1 SYSTEM.DEFAULT.MODEL.QUEUE REPLY2",
                                         "locale de_DE",
                                         "discover",
                                         "rediscover 6 TO.*",
                                         "rediscover 20 AMQP.*",
                                         "verify",
                                         "gauges",
                                         "new 1",
                                         "register 1 first",
                                         "runtime",
                                         "sleep"};
  EXPECT_EQ(ops.events, want);
  EXPECT_EQ(ops.sleeps, std::vector<nanoseconds>{kInterval});
  EXPECT_EQ(ops.sleptWithLock, std::vector<bool>{false}) << "no lock while connected";
  // Follows keepRunning, which the fixture sets; the next test turns it off and expects false.
  EXPECT_EQ(ops.singleConnect, std::vector<bool>{true});
  EXPECT_EQ(ops.lastSettings.QueueSubscriptionSelector, "PUT,GET");
  EXPECT_TRUE(ops.lastSettings.CheckQueueList);
  EXPECT_TRUE(st_.isConnectedOnce());
  EXPECT_TRUE(st_.isConnectedQMgr());
  EXPECT_TRUE(logged("info", "\"Connected to queue manager QM1\""));
  // The flag is logged on each pass: false before the attempt, then true on the pass that goes to
  // sleep.
  EXPECT_TRUE(logged("debug", "\"In main loop: qMgrConnected=false\""));
  EXPECT_TRUE(logged("debug", "\"In main loop: qMgrConnected=true\""));
  EXPECT_TRUE(logged("debug", "\"Returned from RediscoverAttributes with error <nil>\""));
  EXPECT_EQ(messages("info").back(), "Done.");
  // The send returned, so the server task has taken the signal.
  EXPECT_EQ(ops.serverReleases(), 1);
}

TEST_F(LoopTest, DiscoverySettingsFollowTheConfiguration) {
  cfg_.cf.MetaPrefix = "/custom";
  cfg_.cf.MonitoredQueues = "APP.*,!APP.X";
  cfg_.keepRunning = false;
  FakeOps ops(st_);
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  EXPECT_EQ(ops.lastSettings.MetaPrefix, "/custom");
  EXPECT_EQ(ops.lastSettings.QueueList, "APP.*,!APP.X");
  EXPECT_FALSE(ops.lastSettings.CheckQueueList);
  EXPECT_EQ(ops.singleConnect, std::vector<bool>{false});
  EXPECT_EQ(st_.discoverySettings.MetaPrefix, "/custom") << "kept for rediscovery by scrapes";
}

TEST_F(LoopTest, StandbyQueueManagerEndsWithThirtyHoldingTheLock) {
  for (bool afterSuccess : {false, true}) {
    SCOPED_TRACE(afterSuccess ? "later attempt" : "first attempt");
    log_.clear();
    LoopState st;
    FakeOps ops(st);
    if (afterSuccess) {
      ops.initResults = {zarvo::Error(), kStandby};
      // Dropping the flag in the first sleep makes the loop connect again, which takes kStandby
      // from the script.
      ops.onSleep = [&](int) { st.setConnectedQMgr(false); };
    } else {
      ops.initResults = {kStandby};
    }
    EXPECT_EQ(runLoop(ops, st, cfg_), kExitStandby);
    EXPECT_TRUE(ops.lockHeld()) << "scrapes stay out while the process ends";
    EXPECT_TRUE(logged("error", "\"" + kStandby.text() + "\""));
    EXPECT_FALSE(logged("info", "Done."));
    // The loop returned with the lock held by this thread. It must be released before `st` is
    // destroyed, since destroying a locked mutex is undefined.
    st.collectionLock.unlock();
  }
}

TEST_F(LoopTest, AWarningFromTheConnectionCountsAsSuccess) {
  // The completion code decides, not the presence of an error: with XBCC_WARNING the attempt goes
  // on to registration, though the text is still logged as an error.
  const zarvo::Error warning = zarvo::Error::Metric("", {XBCC_WARNING, XBRC_ENVIRONMENT_ERROR, ""});
  FakeOps ops(st_);
  ops.initResults = {warning};
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  EXPECT_TRUE(logged("info", "\"Connected to queue manager QM1\""));
  EXPECT_TRUE(logged("error", "\"" + warning.text() + "\""));
  EXPECT_EQ(ops.count("register"), 1);
  EXPECT_TRUE(st_.isConnectedQMgr());
}

TEST_F(LoopTest, TheFirstFailureEndsWithTenWhateverKeepRunningSays) {
  for (bool keepRunning : {true, false}) {
    SCOPED_TRACE(keepRunning);
    log_.clear();
    cfg_.keepRunning = keepRunning;
    LoopState st;
    FakeOps ops(st);
    ops.initResults = {kBroken};
    EXPECT_EQ(runLoop(ops, st, cfg_), kExitFailure);
    EXPECT_EQ(ops.count("init"), 1);
    EXPECT_TRUE(ops.sleeps.empty());
    EXPECT_EQ(ops.count("register"), 0);
    // Unlike the standby exit, this one gives the lock back.
    EXPECT_FALSE(ops.lockHeld());
    EXPECT_TRUE(logged("error", kBrokenLine)) << ::testing::PrintToString(messages("error"));
    EXPECT_EQ(messages("info").back(), "Done.");
    // The server was started but never released, so it did not get to serve.
    EXPECT_EQ(ops.serverReleases(), 0);
  }
}

TEST_F(LoopTest, ALaterFailureWithKeepRunningRetriesAfterTheInterval) {
  FakeOps ops(st_);
  ops.initResults = {zarvo::Error(), kBroken, kBroken, zarvo::Error()};
  // Sleep 1 follows the first connection, sleeps 2 and 3 the two failures, and sleep 4 the second
  // connection.
  ops.onSleep = [&](int n) {
    if (n == 1) st_.setConnectedQMgr(false);  // a scrape found the connection broken
    if (n == 4) st_.setCollectorEnd(true);
  };
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  EXPECT_EQ(ops.count("init"), 4);
  EXPECT_EQ(ops.count("end"), 4) << "every attempt ends the earlier connection first";
  // After a first connection the wait does not grow, however many attempts fail in a row.
  EXPECT_EQ(ops.sleeps, (std::vector<nanoseconds>{kInterval, kInterval, kInterval, kInterval}));
  // Connected, failed, failed, connected: no sleep holds the lock, so that
  // scrapes during the outage are answered at once.
  EXPECT_EQ(ops.sleptWithLock, (std::vector<bool>{false, false, false, false}));
  EXPECT_TRUE(logged("debug", "\"Sleeping a bit after a failure\""));
  // A failure that will be retried shows up at debug level only; the error line is kept for the
  // failure that ends the loop.
  EXPECT_TRUE(messages("error").empty()) << ::testing::PrintToString(messages("error"));
  EXPECT_EQ(ops.count("register"), 2);
}

TEST_F(LoopTest, ALaterFailureWithoutKeepRunningEndsWithTen) {
  cfg_.keepRunning = false;
  FakeOps ops(st_);
  ops.initResults = {zarvo::Error(), kBroken};
  ops.onSleep = [&](int) { st_.setConnectedQMgr(false); };
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitFailure);
  EXPECT_EQ(ops.count("init"), 2);
  // The one sleep is that of the first connection; the failed second attempt returns without
  // waiting.
  EXPECT_EQ(ops.sleeps.size(), 1u);
  EXPECT_TRUE(logged("error", kBrokenLine)) << ::testing::PrintToString(messages("error"));
}

TEST_F(LoopTest, AClearedConnectionFlagCausesExactlyOneNewAttempt) {
  FakeOps ops(st_);
  // The flag is cleared once, in sleep 1. The second attempt sets it again, so sleeps 2 and 3 pass
  // without a third.
  ops.onSleep = [&](int n) {
    if (n == 1) st_.setConnectedQMgr(false);
    if (n == 3) st_.setCollectorEnd(true);
  };
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  EXPECT_EQ(ops.count("init"), 2);
  EXPECT_EQ(ops.sleeps.size(), 3u);
}

TEST_F(LoopTest, AScrapeThatEndsTheCollectorEndsTheProcessWithZero) {
  // Reason 2559 in a scrape sets collectorEnd; the loop notices at its next wake-up.
  FakeOps ops(st_);
  // Sleep 1 leaves the flags alone, which shows that a healthy connection is only waited on, not
  // made anew.
  ops.onSleep = [&](int n) {
    if (n == 2) st_.setCollectorEnd(true);
  };
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  EXPECT_EQ(ops.count("init"), 1);
  EXPECT_EQ(ops.sleeps.size(), 2u);
  EXPECT_EQ(messages("info").back(), "Done.");
}

TEST_F(LoopTest, AReconnectionReplacesTheCollectorAndReleasesTheServerOnce) {
  FakeOps ops(st_);
  // Sleeps 1 and 2 each drop the connection and sleep 3 ends the run, which makes three
  // connections and three exporters.
  ops.onSleep = [&](int n) {
    if (n < 3) st_.setConnectedQMgr(false);
    if (n == 3) st_.setCollectorEnd(true);
  };
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  std::vector<std::string> registry;
  for (const std::string& e : ops.events) {
    if (e.rfind("register", 0) == 0 || e.rfind("unregister", 0) == 0 || e == "runtime" ||
        e == "gauges" || e.rfind("new", 0) == 0) {
      registry.push_back(e);
    }
  }
  // The order matters: the gauges are rebuilt first, the old collector leaves while silenced, and
  // only then is its successor made and registered, so the two are never registered together.
  const std::vector<std::string> want = {"gauges",
                                         "new 1",
                                         "register 1 first",
                                         "runtime",
                                         "gauges",
                                         "unregister 1 silent",
                                         "new 2",
                                         "register 2 first",
                                         "runtime",
                                         "gauges",
                                         "unregister 2 silent",
                                         "new 3",
                                         "register 3 first",
                                         "runtime"};
  EXPECT_EQ(registry, want);
  EXPECT_FALSE(st_.isCollectorSilent());
  ASSERT_NE(st_.registeredCollector, nullptr);
  EXPECT_EQ(static_cast<FakeCollector&>(*st_.registeredCollector).id, 3);
  // The server task took the signal once; a second send would block forever.
  for (int i = 0; i < 200 && ops.serverReleases() == 0; i++) {
    // The count is raised on the server thread, so the test polls for it, for about a second at
    // most (200 times 5 ms).
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ops.serverReleases(), 1);
}

TEST_F(LoopTest, DiscoveryAndVerificationOutcomes) {
  struct Case {
    const char* name;
    zarvo::Error discover;
    zarvo::Error rediscover;
    LoopOps::Verdict verdict;
    int status;
    bool verified;
  };
  const zarvo::Error bad = zarvo::Error::Message("Cannot subscribe");
  // Of the three verdicts that carry an error, severity 1 alone lets the attempt go on, with its
  // text logged at info; severity 2 fails it, and so does an error with severity 0.
  const Case cases[] = {
      {"discovery fails", bad, {}, {}, kExitFailure, false},
      {"rediscovery error is only logged", {}, bad, {}, kExitOK, true},
      {"verify warning is ignored",
       {},
       {},
       {1, zarvo::Error::Message("Check the depth")},
       kExitOK,
       true},
      {"verify error fails", {}, {}, {2, bad}, kExitFailure, true},
      {"verify error without severity fails", {}, {}, {0, bad}, kExitFailure, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log_.clear();
    LoopState st;
    FakeOps ops(st);
    ops.discoverResult = c.discover;
    ops.rediscoverResult = c.rediscover;
    ops.verdict = c.verdict;
    EXPECT_EQ(runLoop(ops, st, cfg_), c.status);
    EXPECT_EQ(ops.count("rediscover"), 2) << "called whatever discovery returned";
    // A failed discovery skips the verification, although both rediscoveries have run by then.
    EXPECT_EQ(ops.count("verify"), c.verified ? 1 : 0);
    EXPECT_EQ(ops.count("register"), c.status == kExitOK ? 1 : 0);
    if (c.rediscover.failed()) {
      EXPECT_TRUE(
          logged("debug", "\"Returned from RediscoverAttributes with error Cannot subscribe\""));
    }
    if (c.verdict.severity == 1) {
      EXPECT_TRUE(logged("info", "\"Check the depth\""));
    }
    if (c.status == kExitFailure) {
      EXPECT_TRUE(logged("error", "\"Connection to QM1 has failed. Cannot subscribe\""));
    }
  }
}

// Here the connection itself succeeds; the refusal must still leave the state unconnected, with no
// collector remembered and the server not released.
TEST_F(LoopTest, ARefusedRegistrationEndsTheProcess) {
  FakeOps ops(st_);
  ops.registerResult = zarvo::Error::Message("duplicate metrics collector registration attempted");
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitFailure);
  EXPECT_TRUE(ops.sleeps.empty());
  EXPECT_FALSE(st_.isConnectedQMgr());
  EXPECT_EQ(st_.registeredCollector, nullptr);
  EXPECT_EQ(ops.serverReleases(), 0);
  EXPECT_TRUE(logged("error",
                     "\"Cannot register the collector with the metrics registry: duplicate metrics "
                     "collector registration attempted\""));
}

// Before the queue manager: the server is released at once with the waiting
// collector, failed first attempts are retried after a growing wait, and
// the first connection puts the exporter's collector in its place.
TEST_F(LoopTest, StartingBeforeTheQueueManagerServesAtOnceAndRetriesWithAGrowingWait) {
  cfg_.startBeforeQueueManager = true;
  FakeOps ops(st_);
  // Six failures; the seventh attempt finds the script empty and succeeds.
  ops.initResults = {kBroken, kBroken, kBroken, kBroken, kBroken, kBroken};
  std::vector<bool> connectedOnce;
  ops.onSleep = [&](int n) {
    connectedOnce.push_back(st_.isConnectedOnce());
    if (n == 7) st_.setCollectorEnd(true);  // connected, then ended by a scrape
  };
  EXPECT_EQ(runLoop(ops, st_, cfg_), kExitOK);
  EXPECT_EQ(ops.count("init"), 7);
  // The wait doubles from 5 s to 40 s; the next step, 80 s, is cut to the minute. The last entry
  // is the plain interval of the connected loop.
  EXPECT_EQ(ops.sleeps, (std::vector<nanoseconds>{seconds(5), seconds(10), seconds(20), seconds(40),
                                                  seconds(60), seconds(60), kInterval}));
  EXPECT_EQ(ops.sleptWithLock, std::vector<bool>(7, false)) << "scrapes answer during the waits";
  EXPECT_EQ(connectedOnce, (std::vector<bool>{false, false, false, false, false, false, true}));

  // All events before the first attempt are the set-up, compared as a whole below.
  const auto first = std::find(ops.events.begin(), ops.events.end(),
                               "init QM1 "
                               "SYSTEM.DEFAULT.MODEL.QUEUE "
                               "REPLY2");
  EXPECT_EQ(std::vector<std::string>(ops.events.begin(), first),
            (std::vector<std::string>{"server", "new waiting", "register 0", "runtime", "end"}));
  std::vector<std::string> registry;
  for (const std::string& e : ops.events) {
    if (e.rfind("register", 0) == 0 || e.rfind("unregister", 0) == 0 || e.rfind("new", 0) == 0) {
      registry.push_back(e);
    }
  }
  // The waiting collector is registered without the first-collection flag; the exporter that
  // replaces it has the flag set.
  EXPECT_EQ(registry, (std::vector<std::string>{"new waiting", "register 0", "unregister 0 silent",
                                                "new 1", "register 1 first"}));
  for (int i = 0; i < 200 && ops.serverReleases() == 0; i++) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(ops.serverReleases(), 1) << "released once, before the first attempt";

  const std::vector<std::string> errors = messages("error");
  // Before the first connection every failed attempt is reported in full as an error, unlike the
  // quiet retries after one.
  EXPECT_EQ(std::count(errors.begin(), errors.end(), kBrokenLine), 6)
      << ::testing::PrintToString(errors);
  EXPECT_TRUE(logged("info",
                     "\"Trying again in 5s: the endpoint reports queue manager QM1 as "
                     "disconnected meanwhile\""));
  EXPECT_TRUE(logged("info",
                     "\"Trying again in 1m0s: the endpoint reports queue manager QM1 as "
                     "disconnected meanwhile\""));
}

// Once connected, the loop goes on as without the setting: a later failure
// ends the process without keepRunning; a standby queue manager ends it at
// once, also before the first connection.
TEST_F(LoopTest, StartingBeforeTheQueueManagerChangesNothingAfterTheFirstConnection) {
  cfg_.startBeforeQueueManager = true;
  cfg_.keepRunning = false;
  {
    LoopState st;
    FakeOps ops(st);
    // Failure, wait, connection, and a second wait in which the flag is dropped; the third attempt
    // then fails and ends the loop, as keepRunning is off.
    ops.initResults = {kBroken, zarvo::Error(), kBroken};
    ops.onSleep = [&](int n) {
      if (n == 2) st.setConnectedQMgr(false);
    };
    EXPECT_EQ(runLoop(ops, st, cfg_), kExitFailure);
    EXPECT_EQ(ops.count("init"), 3);
    EXPECT_EQ(ops.sleeps.size(), 2u);
  }
  {
    LoopState st;
    FakeOps ops(st);
    ops.initResults = {kBroken, kStandby};
    // The default hook would end the collector in the first wait, before the standby answer is
    // reached.
    ops.onSleep = [](int) {};
    EXPECT_EQ(runLoop(ops, st, cfg_), kExitStandby);
    EXPECT_EQ(ops.count("init"), 2);
    st.collectionLock.unlock();  // held by the loop that ended with 30
  }
}

TEST(RetryDelayTest, DoublesFromTheIntervalUpToAMinute) {
  const nanoseconds s = seconds(1);
  struct Case {
    nanoseconds interval;
    int failures;
    nanoseconds delay;
  };
  // With 5 s, four failures give 5, 10, 20, 40 and a fifth would give 80, cut to 60. A thousand
  // failures check that the doubling stops at the limit, as 2 to the power 999 fits no integer
  // count. 90 s is above the limit and stays as it is; zero stays zero.
  const Case cases[] = {
      {5 * s, 1, 5 * s},     {5 * s, 2, 10 * s}, {5 * s, 4, 40 * s},    {5 * s, 5, 60 * s},
      {5 * s, 1000, 60 * s}, {s / 5, 1, s / 5},  {s / 5, 3, 4 * s / 5}, {90 * s, 1, 90 * s},
      {90 * s, 4, 90 * s},   {{}, 3, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.interval.count()) + "ns " + std::to_string(c.failures));
    EXPECT_EQ(retryDelay(c.interval, c.failures), c.delay);
  }
}

TEST_F(LoopTest, StartupStatus) {
  // No error and a queue manager name present: -1 tells main to go on, and nothing is logged.
  EXPECT_EQ(startupStatus({}, cfg_), -1);
  EXPECT_TRUE(log_.empty());
  cfg_.cf.QMgrName.clear();
  EXPECT_EQ(startupStatus({}, cfg_), kExitNoQMgrName);
  EXPECT_TRUE(logged("error", "\"Must provide a queue manager name to connect to.\""));
  log_.clear();
  // A plain error converts to a ConfigError with the general failure status; the one made by Usage
  // below leads to 2 instead.
  EXPECT_EQ(startupStatus(
                zarvo::Error::Message("Invalid value put for queue subscription selector"), cfg_),
            kExitFailure);
  EXPECT_EQ(messages("error"),
            std::vector<std::string>{"\"Invalid value put for queue subscription selector\""});
  EXPECT_EQ(messages("info"), std::vector<std::string>{"Done."});

  // A setting that no source may give: the usage status, without "Done.".
  log_.clear();
  EXPECT_EQ(startupStatus(ConfigError::Usage("Invalid namespace"), cfg_), kExitUsage);
  EXPECT_EQ(messages("error"), std::vector<std::string>{"\"Invalid namespace\""});
  EXPECT_TRUE(messages("info").empty());
}

TEST(StartSignalTest, SendWaitsForTheReceiver) {
  StartSignal s;
  std::atomic<bool> sent{false};
  std::thread sender([&] {
    EXPECT_TRUE(s.send(true));
    // Set only once send() has returned, so the flag shows whether the sender is still waiting.
    sent = true;
  });
  // Gives a send that does not wait the time to return and be noticed. A sender that starts late
  // cannot make the check fail.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(sent.load()) << "no buffering: the send waits";
  EXPECT_EQ(s.receive(), std::optional<bool>(true));
  sender.join();
  EXPECT_TRUE(sent.load());
  // After closing, neither side waits: receive() returns empty and send() reports false. The
  // fake's server thread relies on this to end.
  s.close();
  EXPECT_EQ(s.receive(), std::nullopt);
  EXPECT_FALSE(s.send(true));
}

}  // namespace
}  // namespace xbprom
