// The queue manager core in process: the service interface as a service
// sees it, topic matching, scenario reading and the small helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "qmgr.h"
#include "scenario.h"
#include "util.h"

namespace xbqm {
namespace {

// Drives the queue manager core in process, without a network, and checks the reason codes,
// messages and snapshots it returns. The plain tests cover the clock, the small helpers, scenario
// parsing and the end of start-up, building a core themselves where they need one. Those on
// CoreTest get a core with the default scenario and act as a service, through PutMessage,
// GetMessage and Publish, or as an application, through a connection with open handles. Text and
// TextOf convert between strings and message data.
Message Text(const std::string& s) {
  Message m;
  m.md.format = "XBSTR";
  m.data.assign(s.begin(), s.end());
  return m;
}

std::string TextOf(const Message& m) {
  return std::string(m.data.begin(), m.data.end());
}

// GoogleTest builds a new fixture for each test, so queues deleted or shutdowns begun in one do
// not reach the next. The empty YAML node means the core has no scenario document.
class CoreTest : public ::testing::Test {
 protected:
  CoreTest() : core_(DefaultScenario("QM1").qmgr, YAML::Node()) {}

  // A connection as a session would make it.
  std::shared_ptr<Conn> Connect() {
    ConnectReq req;
    req.qmgrName = "QM1";
    req.applName = "test";
    req.processUser = "tester";
    // Starts at a value no outcome uses here, so the check proves that Connect set the reason.
    Reason r = -1;
    auto c = core_.Connect(req, &r);
    EXPECT_EQ(r, XBRC_NONE);
    return c;
  }

  QueueManagerCore core_;
};

// With a frozen clock the time stands still and identifiers repeat from run to run, so two cores
// built from one scenario must agree on the subscription's id.
TEST(FrozenClock, StandsStillAndRepeatsIdentifiers) {
  LoadedScenario sc;
  ASSERT_EQ(ParseScenario("queueManager: {name: QM1}\n"
                          "subscriptions: [{name: S1, topic: a/b, destination: Q1}]\n"
                          "queues: [{name: Q1}]\n"
                          "clock: {frozenAt: 2100-01-01T00:00:00Z}\n",
                          &sc),
            "");
  // 4102444800 seconds after the epoch is 2100-01-01 00:00:00 UTC, the instant given in the
  // scenario.
  const TimePoint at = Clock::from_time_t(4102444800);
  ASSERT_EQ(sc.qmgr.frozenAt, at);
  std::string subId;
  // The core is built anew in each pass. The first pass records the id and the second compares
  // against it.
  for (int run = 0; run < 2; run++) {
    QueueManagerCore core(sc.qmgr, sc.document);
    EXPECT_TRUE(core.ClockFrozen());
    EXPECT_EQ(core.Now(), at);
    EXPECT_EQ(core.QueueManager().started, at);
    Message m = Text("x");
    ASSERT_EQ(core.PutMessage("Q1", &m, PutOptions{}), XBRC_NONE);
    EXPECT_EQ(core.Queue("Q1")->lastPut, at);
    const std::vector<SubscriptionInfo> subs = core.Subscriptions();
    ASSERT_EQ(subs.size(), 1u);
    // A second queue manager of the same scenario gives the same identifiers.
    if (run == 0) subId = HexId(subs[0].subId);
    EXPECT_EQ(HexId(subs[0].subId), subId);
  }
  // Without frozenAt the core follows real time. The reading may not precede the one taken here,
  // and the hour above it leaves room for a slow machine.
  const TimePoint before = Clock::now();
  QueueManagerCore live(DefaultScenario("QM1").qmgr, YAML::Node());
  EXPECT_FALSE(live.ClockFrozen());
  EXPECT_GE(live.Now(), before);
  EXPECT_LT(live.Now(), before + std::chrono::hours(1));
}

// The cases are a date without a time, a month 13, an offset instead of Z and a plain word. They
// share one error text, which shows the expected form.
TEST(FrozenClock, NeedsAnInstantInUTC) {
  for (const char* bad :
       {"2100-01-01", "2100-13-01T00:00:00Z", "2100-01-01T00:00:00+01:00", "soon"}) {
    SCOPED_TRACE(bad);
    LoadedScenario sc;
    EXPECT_EQ(
        ParseScenario(
            std::string("queueManager: {name: QM1}\nclock: {frozenAt: \"") + bad + "\"}\n", &sc),
        "clock.frozenAt: not an instant of the form 2100-01-01T00:00:00Z");
  }
  // A misspelt or unsupported key is an error rather than being ignored.
  LoadedScenario sc;
  EXPECT_EQ(ParseScenario("queueManager: {name: QM1}\nclock: {speed: 2}\n", &sc),
            "clock.speed: unknown key");
}

// Equality must cover the full length: a prefix fails in either order, and so does a difference in
// case.
TEST(Helpers, SecretsCompareWhole) {
  EXPECT_TRUE(SecretEquals("pass", "pass"));
  EXPECT_FALSE(SecretEquals("pass", "pas"));
  EXPECT_FALSE(SecretEquals("pas", "pass"));
  EXPECT_FALSE(SecretEquals("pass", "Pass"));
  EXPECT_FALSE(SecretEquals("", "x"));
  EXPECT_TRUE(SecretEquals("", ""));
  // The explicit length keeps the bytes after the NUL. A comparison that stopped there would see
  // "a" twice and call them equal.
  EXPECT_FALSE(SecretEquals(std::string("a\0b", 3), std::string("a\0c", 3)));
}

// Both truncation reasons concern a buffer that is too small. The accepted one is a warning,
// because the caller still gets the message.
TEST(Helpers, CompletionCodes) {
  EXPECT_EQ(CompCodeFor(XBRC_NONE), XBCC_OK);
  EXPECT_EQ(CompCodeFor(XBRC_TRUNCATED_MSG_ACCEPTED), XBCC_WARNING);
  EXPECT_EQ(CompCodeFor(XBRC_TRUNCATED_MSG_FAILED), XBCC_FAILED);
  EXPECT_EQ(CompCodeFor(XBRC_NO_MSG_AVAILABLE), XBCC_FAILED);
}

TEST(Helpers, IdentifiersAreUnique) {
  Id24 a = NewId(), b = NewId();
  EXPECT_NE(a, b);
  // An identifier of 24 bytes gives 48 hex digits, two for each byte.
  EXPECT_EQ(HexId(a).size(), 48u);
  EXPECT_EQ(HexId(a).substr(0, 8), "5842514D") << "XBQM";
}

TEST(Helpers, DateAndTimeTexts) {
  // 2023-05-04 07:08:09.125 UTC
  TimePoint t = Clock::from_time_t(1683184089) + std::chrono::milliseconds(125);
  EXPECT_EQ(FormatPutDate(t), "20230504");
  // The time is hours, minutes, seconds and hundredths: 07, 08, 09 and 12. The 125 ms are cut to
  // 12 hundredths, not rounded up.
  EXPECT_EQ(FormatPutTime(t), "07080912");
  // The local forms depend on the time zone of the machine, so just their length and separator are
  // checked.
  EXPECT_EQ(FormatLocalDate(t).size(), 10u);
  EXPECT_EQ(FormatLocalTime(t).size(), 8u);
  EXPECT_EQ(FormatLocalTime(t)[2], '.');
}

// Reads a document that sets values in the core's sections, then builds a core from it to see what
// the platform and the subscription lead to.
TEST(Scenario, ReadsTheCoreSections) {
  LoadedScenario s;
  ASSERT_EQ(ParseScenario(R"(
queueManager:
  name: QM1
  platform: VANTOR
  commandLevel: 910
  maxHandles: 512
  performanceEvents: true
server: {port: 1414, host: 127.0.0.1, tcp: true}
security:
  users: [{name: app, password: pw}]
queues:
  - {name: A.Q, maxDepth: 10, usage: transmission, description: d, cluster: C1, defPersistence: true}
  - {name: A.MODEL, type: model, definitionType: permanent}
subscriptions:
  - {name: S1, topic: a/b, destination: A.Q}
channels: [{name: ignored.by.the.core}]
)",
                          &s),
            "");
  EXPECT_EQ(s.qmgr.info.platform, XBPL_VANTOR);
  EXPECT_EQ(s.qmgr.info.commandLevel, 910);
  EXPECT_EQ(s.qmgr.info.maxHandles, 512);
  EXPECT_EQ(s.qmgr.info.performanceEvent, XBEVR_ENABLED);
  EXPECT_EQ(s.server.port, 1414);
  ASSERT_EQ(s.qmgr.users.size(), 1u);
  ASSERT_EQ(s.qmgr.queues.size(), 2u);
  // Words in the scenario turn into the constants of the interface, here for usage, persistence
  // and definition type.
  EXPECT_EQ(s.qmgr.queues[0].usage, XBUS_TRANSMISSION);
  EXPECT_EQ(s.qmgr.queues[0].defPersistence, XBPER_PERSISTENT);
  EXPECT_EQ(s.qmgr.queues[1].definitionType, XBQDT_PERMANENT_DYNAMIC);
  EXPECT_TRUE(s.document["channels"]) << "other sections are kept for the services";

  QueueManagerCore core(s.qmgr, s.document);
  // This platform has a command queue of its own; the default scenario in QueueManagerSnapshot
  // shows a different name.
  EXPECT_EQ(core.QueueManager().commandQueue, "SYSTEM.COMMAND.INPUT");
  auto subs = core.Subscriptions();
  ASSERT_EQ(subs.size(), 1u);
  // Subscriptions from a scenario count as administrative and durable, unlike those an application
  // makes through Sub.
  EXPECT_EQ(subs[0].subType, XBSUBTYPE_ADMIN);
  EXPECT_TRUE(subs[0].durable);
}

// Each document has one mistake, and the full error text is compared, so a change of wording has
// to be made here as well. Inside a list the text gives the name of the entry where there is one,
// as in queues[Q].usage.
TEST(Scenario, NamesTheOffendingKey) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  const Case cases[] = {
      {"[1, 2]", "scenario: the document is not a map"},
      {"queueManager: {name: QM1, commandLevel: 5}",
       "queueManager.commandLevel: out of range 100..999"},
      {"queueManager: {name: 'bad name'}", "queueManager.name: not a valid queue manager name"},
      {"queueManager: {name: QM1, platform: MARS}", "queueManager.platform: not an integer"},
      {"queueManager: {name: QM1}\nqueues: [{maxDepth: 3}]", "queues: each queue needs a name"},
      {"queueManager: {name: QM1}\nqueues: [{name: Q, usage: sideways}]",
       "queues[Q].usage: normal or transmission"},
      {"queueManager: {name: QM1}\nsecurity: {users: [{name: u}]}",
       "security.users: each user needs name and password"},
      {"queueManager: {name: QM1}\nserver: {port: 70000}", "server.port: out of range 0..65535"},
  };
  for (const auto& c : cases) {
    // Adds the document to a failure message, since the cases share one assertion.
    SCOPED_TRACE(c.yaml);
    LoadedScenario s;
    EXPECT_EQ(ParseScenario(c.yaml, &s), c.error);
  }
}

// XBM_SCENARIO_DIR has to be defined by the build as a string holding the directory of the
// scenario files. An empty result from LoadScenarioFile means success.
TEST(Scenario, ShippedScenariosLoad) {
  for (const char* name : {"demo.yaml", "reference.yaml"}) {
    SCOPED_TRACE(name);
    LoadedScenario s;
    EXPECT_EQ(LoadScenarioFile(std::string(XBM_SCENARIO_DIR) + "/" + name, &s), "");
    EXPECT_EQ(s.qmgr.info.name, "QM1");
  }
}

// Covers the service calls, which need no connection: an immediate get, a get that waits for
// another thread, a wait that runs out and names that cannot be used.
TEST_F(CoreTest, ServicePutAndWaitingGet) {
  Message m = Text("request");
  ASSERT_EQ(core_.PutMessage("DEV.QUEUE.1", &m, PutOptions{}), XBRC_NONE);
  EXPECT_NE(m.md.msgId, Id24{}) << "a new MsgId";
  EXPECT_EQ(m.md.putDate.size(), 8u);
  // No connection is involved, so FillContext falls back to its fixed application name.
  EXPECT_EQ(m.md.putApplName, "xbqmsim");

  Message got;
  ASSERT_EQ(core_.GetMessage("DEV.QUEUE.1", GetRequest{}, &got), XBRC_NONE);
  EXPECT_EQ(TextOf(got), "request");
  EXPECT_EQ(got.md.msgId, m.md.msgId);

  // A waiting get wakes for a put from another thread.
  std::thread putter([&] {
    // The pause gives the main thread time to be waiting before the put. If it is late, the get
    // finds the message at once and the test still passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Message late = Text("late");
    EXPECT_EQ(core_.PutMessage("DEV.QUEUE.1", &late, PutOptions{}), XBRC_NONE);
  });
  GetRequest wait;
  // Far longer than needed, so a get that is not woken shows up as a delay or a failure rather
  // than as a hang.
  wait.wait = std::chrono::seconds(30);
  EXPECT_EQ(core_.GetMessage("DEV.QUEUE.1", wait, &got), XBRC_NONE);
  putter.join();
  EXPECT_EQ(TextOf(got), "late");

  GetRequest shortWait;
  shortWait.wait = std::chrono::milliseconds(20);
  EXPECT_EQ(core_.GetMessage("DEV.QUEUE.1", shortWait, &got), XBRC_NO_MSG_AVAILABLE);
  EXPECT_EQ(core_.GetMessage("NO.SUCH", GetRequest{}, &got), XBRC_UNKNOWN_OBJECT_NAME);
  EXPECT_EQ(core_.PutMessage("NO.SUCH", &m, PutOptions{}), XBRC_UNKNOWN_OBJECT_NAME);
  // A model queue holds no messages, and the service call reports it as an unknown name.
  EXPECT_EQ(core_.PutMessage("SYSTEM.DEFAULT.MODEL.QUEUE", &m, PutOptions{}),
            XBRC_UNKNOWN_OBJECT_NAME);
}

// First picks a message by correlation identifier, then checks that shutdown ends a long wait.
TEST_F(CoreTest, ServiceGetMatchesCorrelationAndStopsOnShutdown) {
  Message a = Text("a"), b = Text("b");
  b.md.correlId = NewId();
  ASSERT_EQ(core_.PutMessage("DEV.QUEUE.1", &a, PutOptions{}), XBRC_NONE);
  ASSERT_EQ(core_.PutMessage("DEV.QUEUE.1", &b, PutOptions{.newMsgId = true, .newCorrelId = false}),
            XBRC_NONE);
  GetRequest req;
  req.correlId = b.md.correlId;
  Message got;
  // The message a is ahead in the queue, so getting b shows that the match decides and not the
  // position.
  ASSERT_EQ(core_.GetMessage("DEV.QUEUE.1", req, &got), XBRC_NONE);
  EXPECT_EQ(TextOf(got), "b");

  // Atomic because the waiting thread writes it; -1 stands for no result yet.
  std::atomic<Reason> result{-1};
  std::thread waiter([&] {
    GetRequest forever;
    forever.wait = std::chrono::hours(1);
    // The message a is still queued. A fresh identifier that matches nothing keeps the getter
    // waiting in spite of it.
    forever.correlId = NewId();
    Message m;
    result = core_.GetMessage("DEV.QUEUE.1", forever, &m);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  core_.BeginShutdown();
  // Joining before the check ensures that the result has been written. If shutdown did not end the
  // wait, this would block for up to an hour.
  waiter.join();
  EXPECT_EQ(result.load(), XBRC_Q_MGR_STOPPING);
  EXPECT_TRUE(core_.Stopping());
}

// An injected reason applies to the given number of calls, here one. One that maps to a warning is
// reported but still connects, while a failure refuses the connection.
TEST_F(CoreTest, InjectedConnectWarningStillConnects) {
  EXPECT_EQ(CompCodeFor(XBRC_ALREADY_CONNECTED), XBCC_WARNING);
  ConnectReq req;
  req.qmgrName = "QM1";
  req.processUser = "tester";
  core_.Inject("XBCONNX", XBRC_ALREADY_CONNECTED, 1);
  Reason r = -1;
  auto warned = core_.Connect(req, &r);
  ASSERT_NE(warned, nullptr);
  EXPECT_EQ(r, XBRC_ALREADY_CONNECTED);
  EXPECT_EQ(core_.Connections().size(), 1u);

  // A failure-grade reason refuses, once; the next connect is clean.
  core_.Inject("XBCONNX", XBRC_Q_MGR_NOT_AVAILABLE, 1);
  EXPECT_EQ(core_.Connect(req, &r), nullptr);
  EXPECT_EQ(r, XBRC_Q_MGR_NOT_AVAILABLE);
  auto clean = core_.Connect(req, &r);
  ASSERT_NE(clean, nullptr);
  EXPECT_EQ(r, XBRC_NONE);
  // The connection made with the warning is still held, so it counts beside the clean one, and the
  // refused attempt left nothing behind.
  EXPECT_EQ(core_.Connections().size(), 2u);
}

// Follows a queue from definition to deletion, then shows that an open handle prevents deletion.
TEST_F(CoreTest, PutToADeletedQueueFailsCleanly) {
  QueueDef d;
  d.name = "REPLY.Q";
  ASSERT_EQ(core_.DefineQueue(d, false), XBRC_NONE);
  EXPECT_EQ(core_.DefineQueue(d, false), XBRC_OBJECT_ALREADY_EXISTS);
  Message m = Text("x");
  ASSERT_EQ(core_.PutMessage("REPLY.Q", &m, PutOptions{}), XBRC_NONE);
  // The second argument decides what happens to remaining messages: false refuses to delete a
  // queue that holds some, true deletes it with them.
  EXPECT_EQ(core_.DeleteQueue("REPLY.Q", false), XBRC_Q_NOT_EMPTY);
  EXPECT_EQ(core_.DeleteQueue("REPLY.Q", true), XBRC_NONE);
  EXPECT_EQ(core_.PutMessage("REPLY.Q", &m, PutOptions{}), XBRC_UNKNOWN_OBJECT_NAME);
  EXPECT_EQ(core_.DeleteQueue("REPLY.Q", true), XBRC_UNKNOWN_OBJECT_NAME);

  // A queue an application has open cannot be deleted.
  auto c = Connect();
  ObjDesc od;
  od.objectName = "DEV.QUEUE.2";
  int32_t hobj = 0;
  ASSERT_EQ(core_.Open(*c, &od, XBOO_OUTPUT, &hobj), XBRC_NONE);
  // Even with true the deletion is refused here, because the handle and not the contents stands in
  // the way. Disconnecting closes the handle, and the same call then succeeds.
  EXPECT_EQ(core_.DeleteQueue("DEV.QUEUE.2", true), XBRC_OBJECT_IN_USE);
  core_.Disconnect(*c, true);
  EXPECT_EQ(core_.DeleteQueue("DEV.QUEUE.2", true), XBRC_NONE);
}

// Runs a small known load and compares every figure with it: three persistent puts of two bytes,
// one empty non-persistent put under syncpoint, and one get.
TEST_F(CoreTest, SnapshotsShowLiveFigures) {
  auto c = Connect();
  ObjDesc od;
  od.objectName = "DEV.QUEUE.1";
  int32_t in = 0, out = 0;
  ASSERT_EQ(core_.Open(*c, &od, XBOO_INPUT_SHARED, &in), XBRC_NONE);
  ASSERT_EQ(core_.Open(*c, &od, XBOO_OUTPUT, &out), XBRC_NONE);
  TimePoint before = Clock::now();
  for (int i = 0; i < 3; ++i) {
    PutReq p;
    p.md.persistence = XBPER_PERSISTENT;
    p.data = {'a', 'b'};
    std::string resolved;
    ASSERT_EQ(core_.Put(*c, out, &p, &resolved), XBRC_NONE);
  }
  PutReq p;
  // The default platform puts outside a unit of work, so the option has to be given to leave this
  // message uncommitted.
  p.pmoOptions = XBPMO_SYNCPOINT;
  std::string resolved;
  ASSERT_EQ(core_.Put(*c, out, &p, &resolved), XBRC_NONE);
  GetReq g;
  GetResult res;
  g.bufferLength = 100;
  // Takes one of the persistent messages, as gets[1] confirms below. An empty function for alive
  // means there is no peer to check.
  ASSERT_EQ(core_.Get(*c, in, g, &res, nullptr), XBRC_NONE);

  auto q = core_.Queue("DEV.QUEUE.1");
  ASSERT_TRUE(q);
  // Four puts less one get leave 3, and the uncommitted message is part of that because it already
  // sits in the list.
  EXPECT_EQ(q->currentDepth, 3) << "two committed and one uncommitted put";
  EXPECT_EQ(q->uncommitted, 1);
  EXPECT_EQ(q->openInputCount, 1);
  EXPECT_EQ(q->openOutputCount, 1);
  EXPECT_GE(q->oldestPutTime, before);
  EXPECT_GE(q->lastPut, before);
  EXPECT_GE(q->lastGet, before);
  // The depth reached 4 before the get took it down to 3.
  EXPECT_EQ(q->highDepth, 4);
  EXPECT_EQ(q->enqueueCount, 4);
  EXPECT_EQ(q->dequeueCount, 1);

  auto conns = core_.Connections();
  ASSERT_EQ(conns.size(), 1u);
  EXPECT_EQ(conns[0].applName, "test");
  EXPECT_EQ(conns[0].userId, "tester");
  EXPECT_EQ(conns[0].openHandles, 2);
  EXPECT_TRUE(conns[0].inUnitOfWork);

  // Passing true closes the statistics interval, and the next one starts at the moment this one
  // ends.
  ActivitySnapshot a = core_.Activity(true);
  EXPECT_EQ(a.qmgr.connects, 1);
  EXPECT_EQ(a.qmgr.opens, 2);
  EXPECT_EQ(a.qmgr.puts[1], 3);
  EXPECT_EQ(a.qmgr.puts[0], 1);
  // Three persistent messages of two bytes make 6; index 1 is persistent and index 0 is not.
  EXPECT_EQ(a.qmgr.putBytes[1], 6);
  EXPECT_EQ(a.qmgr.gets[1], 1);
  EXPECT_EQ(a.queues["DEV.QUEUE.1"].puts[1], 3);
  EXPECT_EQ(a.queues["DEV.QUEUE.1"].maxDepth, 4);
  ActivitySnapshot b = core_.Activity(false);
  EXPECT_EQ(b.qmgr.puts[1], 0) << "a new interval began";
  EXPECT_EQ(b.start, a.end);
  // The new interval starts from the current depth of 3 and not from zero.
  EXPECT_EQ(b.queues["DEV.QUEUE.1"].minDepth, 3);

  // Returns the figures as they were before the reset. The enqueue count is still 4 here, so it is
  // kept apart from the interval figures that Activity cleared.
  auto reset = core_.ResetQueueStatistics("DEV.QUEUE.1");
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->enqueueCount, 4);
  auto after = core_.Queue("DEV.QUEUE.1");
  EXPECT_EQ(after->enqueueCount, 0);
  // The high-water mark falls back to the present depth, not to zero, as three messages are still
  // there.
  EXPECT_EQ(after->highDepth, 3);
  EXPECT_FALSE(core_.ResetQueueStatistics("NO.SUCH"));
  // A disconnect with false backs out the open unit of work: 3 less the uncommitted put leaves 2.
  core_.Disconnect(*c, false);
  EXPECT_EQ(core_.Queue("DEV.QUEUE.1")->currentDepth, 2) << "the uncommitted put was backed out";
}

// Uses one exact and one wildcard subscription on separate queues, so the place where a
// publication arrives shows which of them matched.
TEST_F(CoreTest, PublishReachesSubscriptionsAndRetains) {
  EXPECT_FALSE(core_.HasSubscriber("$SYS/XB/STATQ/DEV.QUEUE.1/PUT"));
  ASSERT_EQ(core_.DefineSubscription("S.EXACT", "$SYS/XB/STATQ/DEV.QUEUE.1/PUT", "DEV.QUEUE.1"),
            XBRC_NONE);
  ASSERT_EQ(core_.DefineSubscription("S.WILD", "$SYS/XB/STATQ/+/GET", "DEV.QUEUE.2"), XBRC_NONE);
  EXPECT_EQ(core_.DefineSubscription("S.WILD", "x", "DEV.QUEUE.2"), XBRC_SUB_ALREADY_EXISTS);
  EXPECT_EQ(core_.DefineSubscription("S.NOQ", "x", "NO.SUCH"), XBRC_UNKNOWN_OBJECT_NAME);
  EXPECT_TRUE(core_.HasSubscriber("$SYS/XB/STATQ/DEV.QUEUE.1/PUT"));
  EXPECT_TRUE(core_.HasSubscriber("$SYS/XB/STATQ/ANY.Q/GET"));
  // The wildcard covers topics ending in GET, and the exact subscription names another queue, so
  // nothing matches.
  EXPECT_FALSE(core_.HasSubscriber("$SYS/XB/STATQ/ANY.Q/PUT"));

  int32_t n = -1;
  ASSERT_EQ(core_.Publish("$SYS/XB/STATQ/DEV.QUEUE.1/PUT", Text("p1"), false, &n), XBRC_NONE);
  EXPECT_EQ(n, 1);
  // Matches just the wildcard subscription and is retained for the later one.
  ASSERT_EQ(core_.Publish("$SYS/XB/STATQ/X/GET", Text("g1"), true, &n), XBRC_NONE);
  EXPECT_EQ(n, 1);
  // Wildcards are for subscribing; a publication needs one concrete topic that is not empty.
  EXPECT_EQ(core_.Publish("a/#", Text("bad"), false, &n), XBRC_TOPIC_STRING_ERROR);
  EXPECT_EQ(core_.Publish("", Text("bad"), false, &n), XBRC_TOPIC_STRING_ERROR);
  Message got;
  ASSERT_EQ(core_.GetMessage("DEV.QUEUE.1", GetRequest{}, &got), XBRC_NONE);
  EXPECT_EQ(TextOf(got), "p1");
  auto subs = core_.Subscriptions();
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_EQ(subs[0].name, "S.EXACT");
  EXPECT_EQ(got.md.correlId, subs[0].subId) << "publications carry the subscription's id";
  EXPECT_EQ(subs[0].messagesDelivered, 1);
  EXPECT_NE(subs[0].lastMessage, TimePoint{});

  // The retained publication reaches a subscription made later.
  auto c = Connect();
  ObjDesc od;
  od.objectName = "DEV.QUEUE.3";
  int32_t q = 0;
  ASSERT_EQ(core_.Open(*c, &od, XBOO_INPUT_SHARED, &q), XBRC_NONE);
  SubReq sr;
  // Neither managed nor durable, so hobj has to name an open queue and the subscription belongs to
  // this connection. As no name is given, one is generated.
  sr.options = XBSO_CREATE;
  sr.objectString = "$SYS/XB/STATQ/X/GET";
  sr.hobj = q;
  ASSERT_EQ(core_.Sub(*c, &sr), XBRC_NONE);
  ASSERT_EQ(core_.GetMessage("DEV.QUEUE.3", GetRequest{}, &got), XBRC_NONE);
  EXPECT_EQ(TextOf(got), "g1");

  // The third entry is the subscription just made. It cannot be deleted while the connection's
  // handle has it in use.
  EXPECT_EQ(core_.DeleteSubscription(core_.Subscriptions()[2].name), XBRC_SUBSCRIPTION_IN_USE);
  EXPECT_EQ(core_.DeleteSubscription("S.EXACT"), XBRC_NONE);
  EXPECT_EQ(core_.DeleteSubscription("S.EXACT"), XBRC_NO_SUBSCRIPTION);
  EXPECT_FALSE(core_.HasSubscriber("$SYS/XB/STATQ/DEV.QUEUE.1/PUT"));
  core_.Disconnect(*c, true);
  // S.EXACT was deleted above, so S.WILD is the one left.
  EXPECT_EQ(core_.Subscriptions().size(), 1u)
      << "the non-durable subscription ended with its connection";
}

// Once the services have started the scenario document goes; what it
// defined stays, and a queue that held no message takes one as usual.
TEST(CoreStartUp, EndingStartUpDropsTheDocumentOnly) {
  LoadedScenario sc;
  ASSERT_EQ(ParseScenario("queueManager: {name: QM1}\n"
                          "queues: [{name: APP.Q}, {name: APP.DEST}]\n"
                          "subscriptions: [{name: S1, topic: a/b, destination: APP.DEST}]\n"
                          "workload: {anything: 1}\n",
                          &sc),
            "");
  QueueManagerCore core(std::move(sc.qmgr), sc.document);
  // The test gives up its own reference, so what the core returns next is what it holds itself.
  sc.document.reset();
  EXPECT_TRUE(core.Scenario()["workload"]) << "the services read it while they start";
  core.EndStartUp();
  EXPECT_TRUE(core.Scenario().IsNull());
  ASSERT_TRUE(core.Queue("APP.Q"));
  ASSERT_EQ(core.Subscriptions().size(), 1u);
  Message m = Text("first");
  ASSERT_EQ(core.PutMessage("APP.Q", &m, PutOptions{}), XBRC_NONE);
  Message back;
  ASSERT_EQ(core.GetMessage("APP.Q", GetRequest{}, &back), XBRC_NONE);
  EXPECT_EQ(TextOf(back), "first");
  // Clearing a queue that is already empty succeeds, and the queue goes on taking messages.
  EXPECT_EQ(core.ClearQueue("APP.Q"), XBRC_NONE);
  m = Text("again");
  ASSERT_EQ(core.PutMessage("APP.Q", &m, PutOptions{}), XBRC_NONE);
  EXPECT_EQ(core.Queue("APP.Q")->currentDepth, 1);
}

// Checks the descriptive fields of the default queue manager and that standby mode refuses
// connections.
TEST_F(CoreTest, QueueManagerSnapshot) {
  QMgrInfo qm = core_.QueueManager();
  EXPECT_EQ(qm.name, "QM1");
  EXPECT_EQ(qm.commandQueue, "SYSTEM.ADMIN.COMMAND.QUEUE");
  EXPECT_EQ(qm.startDate.size(), 10u);
  EXPECT_EQ(qm.startTime.size(), 8u);
  // Searching backwards from position 0 can match just at the start, so this tests for a prefix.
  EXPECT_EQ(qm.identifier.rfind("QM1_", 0), 0u);
  EXPECT_FALSE(qm.standby);
  core_.SetStandby(true);
  EXPECT_TRUE(core_.QueueManager().standby);
  ConnectReq req;
  req.qmgrName = "QM1";
  Reason r = 0;
  EXPECT_EQ(core_.Connect(req, &r), nullptr);
  EXPECT_EQ(r, XBRC_STANDBY_Q_MGR);
}

// The core stores verbs and tasks for its owner to run and does not run them itself, which is why
// the test calls the handler and the task directly.
TEST_F(CoreTest, ControlVerbsAndTasksAreHandedToMain) {
  core_.AddControlVerb("publish-stats", "publish-stats  publish now",
                       [](const std::vector<std::string>& args) {
                         return ControlResult{0, "published " + std::to_string(args.size())};
                       });
  int runs = 0;
  core_.AddPeriodicTask("stats", std::chrono::seconds(10), [&runs] { ++runs; });
  auto verbs = core_.ControlVerbs();
  ASSERT_EQ(verbs.count("publish-stats"), 1u);
  EXPECT_EQ(verbs["publish-stats"].handler({"a", "b"}).output, "published 2");
  auto tasks = core_.TakePeriodicTasks();
  ASSERT_EQ(tasks.size(), 1u);
  tasks[0].task();
  EXPECT_EQ(runs, 1);
  // Taking the tasks empties the core's list, so a second caller cannot schedule them again.
  EXPECT_TRUE(core_.TakePeriodicTasks().empty()) << "each task is handed over once";
  // The fixture passed an empty node, so there is no document to read.
  EXPECT_TRUE(core_.Scenario().IsNull());
}

}  // namespace
}  // namespace xbqm
