// Message handles and properties through the binding, against the real
// client library and a running simulated queue manager: properties of every
// type travel with a message, are found by name and by wildcard, and reach a
// consumer's callback. Every test starts its own queue manager.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "zarvo/testing/qmsession.h"
#include "zarvo/xbi.h"

namespace zarvo {
namespace {

using qmtest::OpenQueue;
using qmtest::StartLocal;
using xbmtest::SimulatedQMgr;

// A property set on a message, and the value an inquiry gives back.
struct Property {
  // `back` differs from `set` for app.uint8 alone: the byte 0xC8 is 200 unsigned and -56 signed.
  const char* name;
  XBPropertyValue set;
  XBPropertyValue back;
};

// One of each type. An unsigned 8-bit value goes as an 8-bit integer and
// comes back signed.
const Property kProperties[] = {
    {"app.int32", int32_t{-123456}, int32_t{-123456}},
    {"app.int64", int64_t{1} << 40, int64_t{1} << 40},
    {"app.int8", int8_t{-7}, int8_t{-7}},
    {"app.uint8", uint8_t{200}, int8_t{-56}},
    {"app.int16", int16_t{-30000}, int16_t{-30000}},
    {"app.float32", 0.25f, 0.25f},
    {"app.float64", -1e300, -1e300},
    {"app.text", std::string("K\xC3\xB6ln"), std::string("K\xC3\xB6ln")},
    {"app.empty", std::string(), std::string()},
    {"app.true", true, true},
    {"app.false", false, false},
    {"app.bytes", std::vector<uint8_t>{0, 1, 0xFF}, std::vector<uint8_t>{0, 1, 0xFF}},
    {"app.null", std::monostate{}, std::monostate{}},
};

// Gives each test a queue manager with one queue, open for both putting and getting, so a test can
// read back its own message. A fatal failure in SetUp skips the test body, but TearDown still
// runs.
class QMgrProperties : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartLocal(sim_, "queueManager: {name: QM1}\nqueues:\n  - {name: APP.IN}\n"), "");
    auto qm = Connx("QM1", nullptr);
    ASSERT_TRUE(qm.ok()) << qm.error().text();
    // Handles are created from this member and store its address, not that of the local result, so
    // they stay usable throughout the test.
    qm_ = qm.value();
    auto q = OpenQueue(qm_, "APP.IN", XBOO_OUTPUT | XBOO_INPUT_SHARED);
    ASSERT_TRUE(q.ok()) << q.error().text();
    q_ = q.value();
  }
  void TearDown() override {
    // Disconnects while the queue manager is still running, then stops it; its log is printed if
    // it did not end with 0.
    EXPECT_TRUE(qm_.Disc().ok());
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Log();
  }

  XBMessageHandle handle() {
    XBCMHO cmho;
    auto h = qm_.CrtMH(cmho);
    // An EXPECT, because gtest's ASSERT macros return without a value and so cannot be used in a
    // function that returns one.
    EXPECT_TRUE(h.ok()) << h.error().text();
    return h.value();
  }
  // Puts "payload" with the properties of `props`.
  void putWith(XBMessageHandle& props) {
    XBMD md = NewXBMD();
    XBPMO pmo = NewXBPMO();
    pmo.Options = XBPMO_NO_SYNCPOINT;
    // The properties travel through the put options; the body stays plain "payload".
    pmo.OriginalMsgHandle = props;
    const std::string text = "payload";
    const Error err = q_.Put(md, pmo, qmtest::AsBytes(text));
    // Ends this helper only; the calling test runs on after a failure.
    ASSERT_TRUE(err.ok()) << err.text();
  }
  static XBGMO getOptionsInto(XBMessageHandle& h) {
    XBGMO gmo = NewXBGMO();
    // Asks for the properties in the handle, so the buffer receives just the body.
    gmo.Options = XBGMO_NO_SYNCPOINT | XBGMO_PROPERTIES_IN_HANDLE;
    // The message was put before, so the get does not have to wait for it.
    gmo.WaitInterval = 0;
    gmo.MatchOptions = XBMO_NONE;
    gmo.MsgHandle = h;
    return gmo;
  }
  // Gets the next message with its properties into `into`.
  void getInto(XBMessageHandle& into) {
    XBMD md = NewXBMD();
    XBGMO gmo = getOptionsInto(into);
    std::vector<uint8_t> buffer(64);
    auto length = q_.Get(md, gmo, buffer);
    ASSERT_TRUE(length.ok()) << length.error().text();
    // Only the returned length counts; the rest of the 64 bytes is not part of the message.
    EXPECT_EQ(std::string(buffer.begin(), buffer.begin() + length.value()), "payload");
  }

  SimulatedQMgr sim_;
  XBQueueManager qm_;
  XBObject q_;
};

TEST_F(QMgrProperties, EveryTypeTravelsWithTheMessage) {
  XBMessageHandle put = handle();
  for (const Property& p : kProperties) {
    SCOPED_TRACE(p.name);
    const Error err = put.SetMP(XBSMPO{}, p.name, XBPD{}, p.set);
    ASSERT_TRUE(err.ok()) << err.text();
  }
  putWith(put);
  // A second, empty handle: what is found in it can only have come with the message.
  XBMessageHandle got = handle();
  getInto(got);
  for (const Property& p : kProperties) {
    SCOPED_TRACE(p.name);
    XBIMPO impo;
    const Result<XBProperty> found = got.InqMP(impo, XBPD{}, p.name);
    ASSERT_TRUE(found.ok()) << found.error().text();
    EXPECT_EQ(found.value().name, p.name);
    // Variants are equal only when their types match too, so an int32_t returned for an int64_t
    // would fail even with the same number.
    EXPECT_EQ(found.value().value, p.back);
  }
}

TEST_F(QMgrProperties, AWildcardNameWalksThePropertiesInOrder) {
  XBMessageHandle put = handle();
  // The second name does not match "app.%", so the walk has to step over it.
  for (const char* name : {"app.first", "other.skipped", "app.second", "app.third"}) {
    ASSERT_TRUE(put.SetMP(XBSMPO{}, name, XBPD{}, std::string(name)).ok());
  }
  putWith(put);
  XBMessageHandle got = handle();
  getInto(got);
  std::vector<std::string> names;
  // One record serves the whole walk; each inquiry overwrites its ReturnedName, and a name left in
  // it is not sent.
  XBIMPO impo;
  impo.Options = XBIMPO_INQ_FIRST;
  for (;;) {
    const Result<XBProperty> found = got.InqMP(impo, XBPD{}, "app.%");
    // The walk ends with a failure and not with an empty property, so the reason is checked to
    // tell the end from a real error.
    if (found.failed()) {
      EXPECT_EQ(found.error(),
                Error::FromReturn({XBCC_FAILED, XBRC_PROPERTY_NOT_AVAILABLE, "XBINQMP"}));
      break;
    }
    // Each property was set to its own name, so a value paired with the wrong name shows.
    EXPECT_EQ(found.value().value, XBPropertyValue(found.value().name))
        << "each with its own value";
    names.push_back(found.value().name);
    // Set after the first hit; with XBIMPO_INQ_FIRST still in place the loop would find app.first
    // again and not end.
    impo.Options = XBIMPO_INQ_NEXT;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"app.first", "app.second", "app.third"}));
}

TEST_F(QMgrProperties, DeletingPropertiesAndHandles) {
  XBMessageHandle h = handle();
  ASSERT_TRUE(h.SetMP(XBSMPO{}, "app.city", XBPD{}, std::string("Lyon")).ok());
  // SetMP refuses this itself, as uint32_t has no property type; the inquiry below confirms that
  // nothing was set.
  EXPECT_EQ(h.SetMP(XBSMPO{}, "app.wide", XBPD{}, uint32_t{7}),
            Error::FromReturn({XBCC_FAILED, XBRC_PROPERTY_TYPE_ERROR, "XBSETMP"}));
  XBIMPO impo;
  EXPECT_TRUE(h.InqMP(impo, XBPD{}, "app.wide").error().hasReason(XBRC_PROPERTY_NOT_AVAILABLE))
      << "a refused value is not set";
  ASSERT_TRUE(h.DltMP(XBDMPO{}, "app.city").ok());
  EXPECT_TRUE(h.InqMP(impo, XBPD{}, "app.city").error().hasReason(XBRC_PROPERTY_NOT_AVAILABLE));
  EXPECT_EQ(h.DltMP(XBDMPO{}, "app.city"),
            Error::FromReturn({XBCC_FAILED, XBRC_PROPERTY_NOT_AVAILABLE, "XBDLTMP"}));

  // Taken before the deletion, so it keeps the number that DltMH replaces with 0 in `h`.
  XBMessageHandle copy = h;
  XBDMHO dmho;
  ASSERT_TRUE(h.DltMH(dmho).ok());
  EXPECT_EQ(h.hMsg, 0);
  EXPECT_TRUE(
      copy.SetMP(XBSMPO{}, "app.city", XBPD{}, std::string("Lyon")).hasReason(XBRC_HMSG_ERROR))
      << "a copy refers to the same library handle";
  EXPECT_TRUE(copy.DltMH(dmho).hasReason(XBRC_HMSG_ERROR));
}

// A consumer's get options carry a message handle: the callback finds the
// message's properties in it, through the handle's connection.
TEST_F(QMgrProperties, ACallbackFindsTheMessagesProperties) {
  XBMessageHandle put = handle();
  ASSERT_TRUE(put.SetMP(XBSMPO{}, "app.order", XBPD{}, int64_t{4711}).ok());
  putWith(put);
  XBMessageHandle into = handle();
  // The callback may run on another thread, so the three results below are written and read under
  // this mutex.
  std::mutex mu;
  std::condition_variable cv;
  bool called = false;
  XBPropertyValue found;
  XBQueueManager* handleConnection = nullptr;
  XBCBD cbd;
  // Captures the test's locals by reference, so consumption has to be stopped before they go out
  // of scope.
  cbd.CallbackFunction = [&](XBQueueManager&, XBObject&, XBMD&, XBGMO& gmo,
                             std::span<const uint8_t>, XBCBC& ctx, const XBReturn&) {
    // Other kinds of call bring no message to look into and are passed over.
    if (ctx.CallType != XBCBCT_MSG_REMOVED) return;
    XBIMPO impo;
    const Result<XBProperty> order = gmo.MsgHandle.InqMP(impo, XBPD{}, "app.order");
    std::lock_guard<std::mutex> lock(mu);
    // On a failure the error's text takes the value's place, so the comparison at the end prints
    // the reason.
    found = order.ok() ? order.value().value : XBPropertyValue(order.error().text());
    handleConnection = gmo.MsgHandle.qMgr;
    called = true;
    cv.notify_all();
  };
  XBMD md = NewXBMD();
  XBGMO gmo = getOptionsInto(into);
  ASSERT_TRUE(q_.CB(XBOP_REGISTER, cbd, md, gmo).ok());
  // Registering alone delivers nothing; messages start to flow with this call.
  ASSERT_TRUE(qm_.Ctl(XBOP_START, XBCTLO{}).ok());
  {
    std::unique_lock<std::mutex> lock(mu);
    // The predicate covers a callback that finished before the wait began, and wake-ups without
    // cause. The 60 seconds are only an upper limit.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(60), [&] { return called; }));
  }
  ASSERT_TRUE(qm_.Ctl(XBOP_STOP, XBCTLO{}).ok());
  std::lock_guard<std::mutex> lock(mu);
  EXPECT_EQ(found, XBPropertyValue(int64_t{4711}));
  // The handle in the callback's options has to name the test's own connection, since InqMP makes
  // its call through that pointer.
  EXPECT_EQ(handleConnection, &qm_);
}

}  // namespace
}  // namespace zarvo
