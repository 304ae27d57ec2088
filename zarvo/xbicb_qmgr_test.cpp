// The binding's asynchronous consumption against the real client library
// and a running simulated queue manager: registrations and the registry,
// messages and events on the library's threads, and callbacks that act on
// their own registration. Every test starts its own queue manager.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "zarvo/testing/qmsession.h"
#include "zarvo/xbi.h"
#include "zarvo/xbicb.h"

namespace zarvo {
namespace {

using qmtest::AsBytes;
using qmtest::OpenQueue;
using qmtest::QueueDepth;
using qmtest::StartLocal;
using xbmtest::SimulatedQMgr;

// The depth of 20000 leaves room for the 10000 messages of the largest test even if the consumer
// lags far behind the puts.
const char* kScenario = R"(
queueManager: {name: QM1, platform: UNIX}
queues:
  - {name: APP.IN, maxDepth: 20000}
  - {name: APP.OTHER}
)";

std::string text(const std::any& a) {
  const auto* s = std::any_cast<std::string>(&a);
  return s != nullptr ? *s : "<none>";
}

// One call of a callback function, as it saw it.
struct Call {
  int32_t callType = 0;
  int32_t hObj = 0;
  std::string objectName;
  std::string data;
  // The length from the context, which can exceed data.size(): a message of 8 bytes cut to 4 has
  // dataLength 8 and four bytes of data.
  int32_t dataLength = 0;
  int32_t compCode = 0;
  int32_t reason = 0;
  std::string verb;
  std::string callbackArea, connectionArea;
  std::thread::id thread;
};

// The calls of the callback functions of a test, shared between the
// library's threads and the test's. A member of the fixture: it outlives the
// consumer thread, which the disconnect in TearDown ends.
class Deliveries {
 public:
  // A function that records each call, then runs `then` (if any) on it.
  XBCallback recorder(
      const std::function<void(XBQueueManager&, XBObject&, XBMD&, XBGMO&)>& then = {}) {
    // The function holds a pointer to this Deliveries, which therefore must neither move nor be
    // destroyed while a registration can still be called.
    return [this, then](XBQueueManager& qm, XBObject& o, XBMD& md, XBGMO& gmo,
                        std::span<const uint8_t> data, XBCBC& ctx, const XBReturn& r) {
      // The values are copied before `then` runs, so a `then` that closes the object or changes
      // the records does not alter what is recorded.
      Call c{ctx.CallType,
             o.hObj,
             o.Name,
             std::string(data.begin(), data.end()),
             ctx.DataLength,
             r.XBCC,
             r.XBRC,
             r.verb,
             text(ctx.CallbackArea),
             text(ctx.ConnectionArea),
             std::this_thread::get_id()};
      // Runs before the call is recorded and without mu_ held. A test that has seen the call in
      // the list thus knows that `then` has finished, and `then` may take locks of its own.
      if (then) then(qm, o, md, gmo);
      std::lock_guard<std::mutex> lock(mu_);
      calls_.push_back(std::move(c));
      cv_.notify_all();
    };
  }
  // Waits up to 60 s for `done` to hold of the calls so far.
  bool waitFor(const std::function<bool(const std::vector<Call>&)>& done) {
    std::unique_lock<std::mutex> lock(mu_);
    // The predicate runs with mu_ held, so `done` has to work on the vector it is given; calling
    // calls() from it would deadlock.
    return cv_.wait_for(lock, std::chrono::seconds(60), [&] { return done(calls_); });
  }
  // Counts removed messages alone, so register, start, stop and event calls do not satisfy the
  // wait.
  bool waitForMessages(size_t n) {
    return waitFor([n](const std::vector<Call>& calls) { return messages(calls).size() >= n; });
  }
  std::vector<Call> calls() {
    std::lock_guard<std::mutex> lock(mu_);
    return calls_;
  }
  // Takes the list as an argument and locks nothing, which lets waitForMessages use it inside the
  // predicate of waitFor.
  static std::vector<Call> messages(const std::vector<Call>& calls) {
    std::vector<Call> m;
    std::copy_if(calls.begin(), calls.end(), std::back_inserter(m),
                 [](const Call& c) { return c.callType == XBCBCT_MSG_REMOVED; });
    return m;
  }
  static std::vector<int32_t> types(const std::vector<Call>& calls) {
    std::vector<int32_t> t;
    t.reserve(calls.size());
    for (const Call& c : calls) t.push_back(c.callType);
    return t;
  }

 private:
  // Guards calls_, which the library's threads append to while the test reads it.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Call> calls_;
};

// Gives each test a fresh queue manager, the connection qm_ whose consumption is tested, and
// APP.IN open as in_. Input is shared so that a test can open the same queue again beside it.
class QMgrCallbacks : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartLocal(sim_, kScenario), "");
    auto qm = Connx("QM1", nullptr);
    ASSERT_TRUE(qm.ok()) << qm.error().text();
    qm_ = qm.value();
    // Set before the queue is opened, so that TearDown still disconnects when the open fails.
    connected_ = true;
    auto in = OpenQueue(qm_, "APP.IN", XBOO_INPUT_SHARED);
    ASSERT_TRUE(in.ok()) << in.error().text();
    in_ = in.value();
  }
  void TearDown() override {
    // The consuming connection ends first, which stops the callbacks before the producers and the
    // queue manager go away. A test that ends qm_ itself clears connected_, or this would
    // disconnect a second time.
    if (connected_) {
      EXPECT_TRUE(qm_.Disc().ok());
    }
    for (auto& p : producers_) EXPECT_TRUE(p->Disc().ok());
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Log();
  }

  // A connection of its own with `queue` open for output.
  XBObject producer(const std::string& queue) {
    // Puts go through a separate connection, which keeps them off the one whose consumption is
    // running.
    auto qm = Connx("QM1", nullptr);
    EXPECT_TRUE(qm.ok()) << qm.error().text();
    // Held by pointer because the opened queue refers to its queue manager: the address has to
    // stay the same when the vector grows.
    producers_.push_back(std::make_unique<XBQueueManager>(qm.value()));
    auto q = OpenQueue(*producers_.back(), queue, XBOO_OUTPUT);
    // EXPECT rather than ASSERT, since a fatal assertion needs a function that returns void.
    EXPECT_TRUE(q.ok()) << q.error().text();
    return q.value();
  }
  static void put(XBObject& q, const std::string& text) {
    XBMD md = NewXBMD();
    XBPMO pmo = NewXBPMO();
    // Outside a unit of work the message is available to consumers at once, with no commit.
    pmo.Options = XBPMO_NO_SYNCPOINT;
    const Error err = q.Put(md, pmo, AsBytes(text));
    ASSERT_TRUE(err.ok()) << err.text();
  }
  XBCBD consumer(XBCallback f, int32_t options = XBCBDO_NONE) {
    XBCBD cbd;
    cbd.CallbackFunction = std::move(f);
    cbd.CallbackArea = std::string("consumer");
    cbd.Options = options;
    return cbd;
  }
  static Error registerOn(XBObject& q, const XBCBD& cbd) {
    XBMD md = NewXBMD();
    XBGMO gmo = NewXBGMO();
    // Outside a unit of work a delivered message is gone from the queue for good, so the depth
    // checks need no commit. With no match options any message qualifies.
    gmo.Options = XBGMO_NO_SYNCPOINT;
    gmo.MatchOptions = XBMO_NONE;
    return q.CB(XBOP_REGISTER, cbd, md, gmo);
  }
  // Each control call passes an area, so a stop without an explicit one replaces the area given at
  // the start with "connection".
  Error control(int32_t operation, const std::string& area = "connection") {
    XBCTLO ctlo;
    ctlo.ConnectionArea = area;
    return qm_.Ctl(operation, ctlo);
  }
  bool registered(const XBObject& o) {
    return findCallback(makeKey(qm_.hConn, o.hObj)).has_value();
  }

  SimulatedQMgr sim_;
  XBQueueManager qm_;
  bool connected_ = false;
  XBObject in_;
  std::vector<std::unique_ptr<XBQueueManager>> producers_;  // the objects refer to them
  Deliveries deliveries_;
  // A list, because recorders keep the address of their Deliveries and elements of a list stay put
  // as others are added.
  std::list<Deliveries> more_;  // of the cases of a test
};

TEST_F(QMgrCallbacks, RegistrationsLiveUntilCloseOrDisc) {
  ASSERT_TRUE(registerOn(in_, consumer(deliveries_.recorder())).ok());
  EXPECT_TRUE(registered(in_));
  // A copy taken before Close, so that the key can still be built from the handle whatever Close
  // does to in_.
  const XBObject closed = in_;
  ASSERT_TRUE(in_.Close(XBCO_NONE).ok());
  EXPECT_FALSE(registered(closed)) << "Close removes the object's registration";

  auto other = OpenQueue(qm_, "APP.OTHER", XBOO_INPUT_SHARED);
  ASSERT_TRUE(other.ok()) << other.error().text();
  ASSERT_TRUE(registerOn(other.value(), consumer(deliveries_.recorder())).ok());
  XBCBD handler = consumer(deliveries_.recorder());
  handler.CallbackType = XBCBT_EVENT_HANDLER;
  ASSERT_TRUE(qm_.CB(XBOP_REGISTER, handler).ok());
  // Handle 0 is the key of a registration made on the connection itself.
  const auto events = findCallback(makeKey(qm_.hConn, 0));
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->object.qMgr, &qm_);
  EXPECT_EQ(events->object.Name, "");

  // A registration of another connection stays when this one ends.
  auto qm2 = Connx("QM1", nullptr);
  ASSERT_TRUE(qm2.ok()) << qm2.error().text();
  auto in2 = OpenQueue(qm2.value(), "APP.IN", XBOO_INPUT_SHARED);
  ASSERT_TRUE(in2.ok()) << in2.error().text();
  ASSERT_TRUE(registerOn(in2.value(), consumer(deliveries_.recorder())).ok());
  // Saved before Disc so that the keys of the ended connection can still be formed.
  const int32_t hConn = qm_.hConn;
  ASSERT_TRUE(qm_.Disc().ok());
  // Tells TearDown that the connection has already been ended.
  connected_ = false;
  EXPECT_FALSE(findCallback(makeKey(hConn, other.value().hObj)).has_value());
  EXPECT_FALSE(findCallback(makeKey(hConn, 0)).has_value());
  EXPECT_TRUE(findCallback(makeKey(qm2.value().hConn, in2.value().hObj)).has_value());
  EXPECT_TRUE(qm2.value().Disc().ok());
  EXPECT_FALSE(findCallback(makeKey(qm2.value().hConn, in2.value().hObj)).has_value());
}

TEST_F(QMgrCallbacks, EveryCallOfAConsumerWithItsAreas) {
  // Asks for the four optional calls; without these options the consumer would not be told of its
  // registration, start, stop or deregistration.
  const int32_t all =
      XBCBDO_REGISTER_CALL | XBCBDO_DEREGISTER_CALL | XBCBDO_START_CALL | XBCBDO_STOP_CALL;
  const XBCBD cbd = consumer(deliveries_.recorder(), all);
  ASSERT_TRUE(registerOn(in_, cbd).ok());
  // Read without waiting: the library makes this call inside XBCB, which shows that the entry was
  // in the registry before the library was asked.
  EXPECT_EQ(Deliveries::types(deliveries_.calls()), std::vector<int32_t>{XBCBCT_REGISTER_CALL})
      << "the register call comes before the registration returns";
  ASSERT_TRUE(control(XBOP_START, "started").ok());
  XBObject out = producer("APP.IN");
  put(out, "hello");
  // The message arrives on another thread, so the test has to see it before it stops consumption.
  ASSERT_TRUE(deliveries_.waitForMessages(1));
  // A different area than at the start, to show that Ctl stores it before XBCTL makes the stop
  // call.
  ASSERT_TRUE(control(XBOP_STOP, "stopped").ok());
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  ASSERT_TRUE(in_.CB(XBOP_DEREGISTER, cbd, md, gmo).ok());
  EXPECT_FALSE(registered(in_));

  const std::vector<Call> calls = deliveries_.calls();
  // Compares the whole sequence. The last call can only arrive if the registration is still in the
  // registry while XBCB deregisters it.
  EXPECT_EQ(Deliveries::types(calls),
            (std::vector<int32_t>{XBCBCT_REGISTER_CALL, XBCBCT_START_CALL, XBCBCT_MSG_REMOVED,
                                  XBCBCT_STOP_CALL, XBCBCT_DEREGISTER_CALL}));
  const Call message = Deliveries::messages(calls).at(0);
  EXPECT_EQ(message.data, "hello");
  EXPECT_EQ(message.dataLength, 5);
  EXPECT_EQ(message.hObj, in_.hObj);
  EXPECT_EQ(message.objectName, "APP.IN");
  EXPECT_EQ(message.verb, "XBCALLBACK");
  EXPECT_EQ(message.compCode, XBCC_OK);
  EXPECT_NE(message.thread, std::this_thread::get_id()) << "on a thread of the library";
  for (const Call& c : calls) {
    SCOPED_TRACE(c.callType);
    EXPECT_EQ(c.callbackArea, "consumer");
  }
  // The register call happened before the first Ctl, the next two under the area "started", and
  // the stop call under its replacement.
  EXPECT_EQ(calls[0].connectionArea, "<none>") << "no connection area before Ctl";
  EXPECT_EQ(calls[1].connectionArea, "started");
  EXPECT_EQ(calls[2].connectionArea, "started");
  EXPECT_EQ(calls[3].connectionArea, "stopped");
}

// Messages put on another connection while the consumer runs: every one
// reaches the callback, none twice.
TEST_F(QMgrCallbacks, AConsumerReceivesTenThousandMessagesEachOnce) {
  constexpr int kMessages = 10000;
  std::mutex mu;
  std::condition_variable cv;
  // One counter for each number put, so losses and duplicates show up separately.
  std::vector<int> seen(kMessages, 0);
  int total = 0;
  int outOfRange = 0;
  const XBCBD cbd = consumer([&](XBQueueManager&, XBObject&, XBMD&, XBGMO&,
                                 std::span<const uint8_t> data, XBCBC& ctx, const XBReturn&) {
    if (ctx.CallType != XBCBCT_MSG_REMOVED) return;
    const int n = std::stoi(std::string(data.begin(), data.end()));
    std::lock_guard<std::mutex> lock(mu);
    // Checked before indexing, since an unexpected number would write outside the vector. It still
    // counts towards total, so the wait ends and the checks below report it.
    if (n < 0 || n >= kMessages) {
      ++outOfRange;
    } else {
      ++seen[static_cast<size_t>(n)];
    }
    ++total;
    cv.notify_all();
  });
  ASSERT_TRUE(registerOn(in_, cbd).ok());
  // A second function, on the other queue, receives nothing of these.
  auto other = OpenQueue(qm_, "APP.OTHER", XBOO_INPUT_SHARED);
  ASSERT_TRUE(other.ok()) << other.error().text();
  // Shares the connection and records into deliveries_, so a message dispatched to the wrong
  // object would be found there at the end.
  ASSERT_TRUE(registerOn(other.value(), consumer(deliveries_.recorder())).ok());
  ASSERT_TRUE(control(XBOP_START).ok());
  XBObject out = producer("APP.IN");
  // Consumption is already running, so puts and deliveries overlap.
  for (int i = 0; i < kMessages; ++i) put(out, std::to_string(i));
  {
    std::unique_lock<std::mutex> lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(120), [&] { return total >= kMessages; }))
        << total << " messages arrived";
  }
  // Stopping comes before the final checks so that a surplus delivery is counted too. The mutex is
  // free meanwhile, because a callback still in progress needs it to finish.
  ASSERT_TRUE(control(XBOP_STOP).ok());
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(total, kMessages);
  EXPECT_EQ(outOfRange, 0);
  // The total alone would not do: with number 7 delivered twice and 8 never, it would still be
  // 10000, but just 9998 counters would equal 1.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), kMessages) << "each message exactly once";
  EXPECT_EQ(QueueDepth(sim_, "APP.IN"), 0);
  EXPECT_TRUE(Deliveries::messages(deliveries_.calls()).empty());
}

// A callback that deregisters itself or closes its object, from inside the
// callback: it returns, is not called again, and consumption can be
// stopped.
TEST_F(QMgrCallbacks, ACallbackThatEndsItsOwnRegistration) {
  struct Case {
    const char* name;
    std::function<Error(XBObject&, XBMD&, XBGMO&)> end;
  } cases[] = {
      {"deregisters itself",
       [](XBObject& o, XBMD& md, XBGMO& gmo) { return o.CB(XBOP_DEREGISTER, XBCBD{}, md, gmo); }},
      {"closes its object", [](XBObject& o, XBMD&, XBGMO&) { return o.Close(XBCO_NONE); }},
  };
  XBObject out = producer("APP.IN");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A recorder for each case, so the message of the first case does not satisfy the wait of the
    // second.
    Deliveries& deliveries = more_.emplace_back();
    auto in = OpenQueue(qm_, "APP.IN", XBOO_INPUT_SHARED);
    ASSERT_TRUE(in.ok()) << in.error().text();
    // All three are on the queue before consumption starts, so the consumer would take the other
    // two if its registration survived the first callback.
    for (const char* t : {"first", "second", "third"}) put(out, t);
    std::mutex mu;
    Error ended;
    bool once = true;
    const XBCBD cbd =
        consumer(deliveries.recorder([&](XBQueueManager&, XBObject& o, XBMD& md, XBGMO& gmo) {
          std::lock_guard<std::mutex> lock(mu);
          // A second call would return here and still be recorded, so the count of messages below
          // would reveal it.
          if (!once) return;
          once = false;
          ended = c.end(o, md, gmo);
        }));
    ASSERT_TRUE(registerOn(in.value(), cbd).ok());
    ASSERT_TRUE(control(XBOP_START).ok());
    // The recorder adds the call after `then` has returned, so by now the registration has been
    // ended from inside the callback.
    ASSERT_TRUE(deliveries.waitForMessages(1)) << "the callback returned";
    ASSERT_TRUE(control(XBOP_STOP).ok());
    {
      std::lock_guard<std::mutex> lock(mu);
      EXPECT_TRUE(ended.ok()) << ended.text();
    }
    EXPECT_EQ(Deliveries::messages(deliveries.calls()).size(), 1u);
    EXPECT_FALSE(registered(in.value()));
    // Three were put and one was taken.
    EXPECT_EQ(QueueDepth(sim_, "APP.IN"), 2) << "nothing more was consumed";
    // Removes the two left over through the fixture's handle, so that the next case starts from an
    // empty queue.
    qmtest::ClearQueue(in_);
    (void)in.value().Close(XBCO_NONE);
  }
}

// Suspended consumers receive nothing while the others go on, until they are
// resumed. The other consumer's second message marks a whole round of the
// consumer thread after the first message was put.
TEST_F(QMgrCallbacks, SuspendedConsumersWaitForTheirResumption) {
  auto marker = OpenQueue(qm_, "APP.OTHER", XBOO_INPUT_SHARED);
  ASSERT_TRUE(marker.ok()) << marker.error().text();
  // The argument of this test rests on the polling order, so it is checked first: in each round
  // the thread must pass in_ before it reaches the marker.
  ASSERT_LT(in_.hObj, marker.value().hObj) << "the suspended consumer is polled first";
  ASSERT_TRUE(registerOn(in_, consumer(deliveries_.recorder())).ok());
  ASSERT_TRUE(registerOn(marker.value(), consumer(deliveries_.recorder())).ok());
  // Suspends both consumers through the connection; the next call resumes the marker alone.
  ASSERT_TRUE(control(XBOP_SUSPEND).ok());
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  ASSERT_TRUE(marker.value().CB(XBOP_RESUME, XBCBD{}, md, gmo).ok());
  ASSERT_TRUE(control(XBOP_START).ok());
  XBObject toIn = producer("APP.IN");
  XBObject toMarker = producer("APP.OTHER");
  put(toIn, "held");
  // Sent one at a time. Once "one" has arrived, "held" is already on its queue, and the thread has
  // to pass in_ again before it can deliver "two".
  for (const char* t : {"one", "two"}) {
    put(toMarker, t);
    ASSERT_TRUE(deliveries_.waitFor([&](const std::vector<Call>& calls) {
      return std::any_of(calls.begin(), calls.end(), [&](const Call& c) { return c.data == t; });
    }));
  }
  for (const Call& c : deliveries_.calls()) EXPECT_NE(c.hObj, in_.hObj) << c.data;
  // The message is still on the queue, so it was neither delivered nor taken and lost.
  EXPECT_EQ(QueueDepth(sim_, "APP.IN"), 1);
  // Resuming the connection lifts the suspension of in_, and the message held back is delivered
  // without another put.
  ASSERT_TRUE(control(XBOP_RESUME).ok());
  ASSERT_TRUE(deliveries_.waitFor([&](const std::vector<Call>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [&](const Call& c) { return c.hObj == in_.hObj && c.data == "held"; });
  }));
  EXPECT_TRUE(control(XBOP_STOP).ok());
}

// A message longer than the consumer's limit stays on the queue; the consumer
// hears of it with what fitted.
TEST_F(QMgrCallbacks, AMessageLongerThanTheLimitIsNotRemoved) {
  XBCBD cbd = consumer(deliveries_.recorder());
  // Half the length of the message put below, so it cannot fit.
  cbd.MaxMsgLength = 4;
  ASSERT_TRUE(registerOn(in_, cbd).ok());
  XBObject out = producer("APP.IN");
  put(out, "abcdefgh");
  ASSERT_TRUE(control(XBOP_START).ok());
  // The consumer asked for no start or register call, so the first call recorded is the one about
  // the message.
  ASSERT_TRUE(deliveries_.waitFor([](const std::vector<Call>& calls) { return !calls.empty(); }));
  ASSERT_TRUE(control(XBOP_STOP).ok());
  // The message stays on the queue and could be reported more than once before the stop, so the
  // test looks at the first call and does not count them.
  const Call c = deliveries_.calls().at(0);
  EXPECT_EQ(c.callType, XBCBCT_MSG_NOT_REMOVED);
  EXPECT_EQ(c.reason, XBRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(c.dataLength, 8) << "the whole message's length";
  // messageBytes takes the smaller of DataLength 8 and the 4 bytes passed.
  EXPECT_EQ(c.data, "abcd") << "only what the library passed";
  EXPECT_EQ(QueueDepth(sim_, "APP.IN"), 1);
}

// An event of the connection for which the binding holds no event handler
// (the library's event handler was registered past the binding) reaches a
// consumer of the connection, with a nameless object.
TEST_F(QMgrCallbacks, AnEventOfTheConnectionReachesAConsumer) {
  ASSERT_TRUE(registerOn(in_, consumer(deliveries_.recorder())).ok());
  ::XBCBD events{};
  // The structure goes straight to the library, so the identifier and version have to be filled in
  // by hand.
  std::memcpy(events.StrucId, XBCBD_STRUC_ID, 4);
  events.Version = XBCBD_VERSION_1;
  events.CallbackType = XBCBT_EVENT_HANDLER;
  // The binding's own entry point, so the event reaches dispatchCallback although the registry has
  // no entry for handle 0.
  events.CallbackFunction = reinterpret_cast<XBPTR>(&XBCALLBACK_C);
  // Neither value is a success, so a call that left them untouched would fail the assertion.
  XBLONG cc = -1;
  XBLONG rc = -1;
  XBCB(qm_.hConn, XBOP_REGISTER, &events, 0, nullptr, nullptr, &cc, &rc);
  ASSERT_EQ(cc, XBCC_OK) << rc;
  // Makes sure that the lookup misses and callbackFor has to fall back to a consumer.
  ASSERT_FALSE(findCallback(makeKey(qm_.hConn, 0)).has_value());
  ASSERT_TRUE(control(XBOP_START).ok());
  // With position 0, rfind matches at the start alone: the reply must not begin with "status".
  ASSERT_EQ(qmtest::Ctl(sim_, {"drop-connections"}).rfind("status", 0), std::string::npos);
  ASSERT_TRUE(deliveries_.waitFor([](const std::vector<Call>& calls) {
    return std::any_of(calls.begin(), calls.end(),
                       [](const Call& c) { return c.callType == XBCBCT_EVENT_CALL; });
  }));
  const std::vector<Call> calls = deliveries_.calls();
  const Call& c = *std::find_if(calls.begin(), calls.end(),
                                [](const Call& k) { return k.callType == XBCBCT_EVENT_CALL; });
  EXPECT_EQ(c.reason, XBRC_CONNECTION_BROKEN);
  EXPECT_EQ(c.compCode, XBCC_FAILED);
  // The registration belongs to in_, but callbackFor hands over an empty object in its place.
  EXPECT_EQ(c.hObj, 0);
  EXPECT_EQ(c.objectName, "");
  EXPECT_EQ(c.callbackArea, "consumer") << "the consumer's registration";
  // The connection is gone: its end reports so.
  EXPECT_TRUE(qm_.Disc().hasReason(XBRC_CONNECTION_BROKEN));
  // Disc has been called already, and TearDown would expect a second one to succeed.
  connected_ = false;
}

}  // namespace
}  // namespace zarvo
