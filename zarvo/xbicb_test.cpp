#include "zarvo/xbicb.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbiglobals.h"

namespace zarvo {
namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { clear(); }
  void TearDown() override { clear(); }
  static void clear() {
    mapLock();
    globals::callbackMap().clear();
    mapUnlock();
  }
};

TEST_F(RegistryTest, Keys) {
  EXPECT_EQ(makeKey(5, 12), "5/12");
  EXPECT_EQ(makeKey(5, 0), "5/0");
  EXPECT_EQ(makeKey(-1, 3), "-1/3");
  EXPECT_EQ(makePartialKey(5), "5/");
  EXPECT_TRUE(makeKey(5, 12).starts_with(makePartialKey(5)));
  // The trailing slash in 5/ is what keeps 50/1 from matching; a bare 5 would match both.
  EXPECT_FALSE(makeKey(50, 1).starts_with(makePartialKey(5)));
}

TEST_F(RegistryTest, AddFindRemove) {
  cbInfo info;
  info.object.hObj = 12;
  info.object.Name = "Q1";
  info.callbackArea = std::string("area");
  addCallback(makeKey(5, 12), info);
  const auto found = findCallback("5/12");
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->object.Name, "Q1");
  EXPECT_EQ(std::any_cast<std::string>(found->callbackArea), "area");
  EXPECT_FALSE(findCallback("5/1").has_value());
  EXPECT_TRUE(removeCallback("5/12"));
  EXPECT_FALSE(removeCallback("5/12"));
  EXPECT_FALSE(findCallback("5/12").has_value());
}

TEST_F(RegistryTest, RemoveAConnectionsRegistrations) {
  // Two of these keys begin with 5/. The others hold a 5 after a longer number, in second place or
  // behind a minus sign, so they must survive.
  for (const char* key : {"5/12", "5/0", "50/1", "6/5", "-5/1"}) addCallback(key, cbInfo{});
  EXPECT_EQ(removeConnectionCallbacks(5), 2u);
  EXPECT_FALSE(findCallback("5/12").has_value());
  EXPECT_FALSE(findCallback("5/0").has_value());
  EXPECT_TRUE(findCallback("50/1").has_value());
  EXPECT_TRUE(findCallback("6/5").has_value());
  EXPECT_TRUE(findCallback("-5/1").has_value());
}

}  // namespace
}  // namespace zarvo

namespace zarvo {
namespace {

using xbmtest::Fake;

// One call of a callback function, as the function saw it.
struct Seen {
  XBHCONN hConn = 0;
  XBObject object;
  XBMD md;
  XBGMO gmo;
  std::vector<uint8_t> data;
  XBCBC context;
  XBReturn ret;
};

class CallbackVerbTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    Fake::get().reset();
    qMgr.hConn = 5;
    qMgr.Name = "QM1";
    object.hObj = 12;
    object.qMgr = &qMgr;
    object.Name = "APP.IN";
  }

  // A consumer descriptor whose function records every call in `seen`.
  XBCBD recording(const char* area = "consumer") {
    XBCBD cbd;
    cbd.CallbackArea = std::string(area);
    cbd.CallbackFunction = [this](XBQueueManager& qm, XBObject& o, XBMD& md, XBGMO& gmo,
                                  std::span<const uint8_t> data, XBCBC& ctx, const XBReturn& r) {
      seen.push_back({qm.hConn, o, md, gmo, {data.begin(), data.end()}, ctx, r});
    };
    return cbd;
  }
  Error registerConsumer(const XBCBD& cbd) {
    XBMD md = NewXBMD();
    XBGMO gmo = NewXBGMO();
    return object.CB(XBOP_REGISTER, cbd, md, gmo);
  }
  // A context of the library's for a call on (connection 5, `hObj`).
  static ::XBCBC libraryContext(XBLONG callType, XBHOBJ hObj) {
    ::XBCBC c{};
    std::memcpy(c.StrucId, XBCBC_STRUC_ID, 4);
    c.Version = XBCBC_VERSION_2;
    c.CallType = callType;
    c.Hobj = hObj;
    return c;
  }
  static std::string area(const std::any& a) {
    const auto* s = std::any_cast<std::string>(&a);
    return s != nullptr ? *s : "<none>";
  }

  XBQueueManager qMgr;
  XBObject object;
  std::vector<Seen> seen;
};

TEST_F(CallbackVerbTest, RegisteringAConsumerStoresItsKeyAndCloseRemovesIt) {
  XBCBD cbd = recording();
  cbd.Options = XBCBDO_START_CALL;
  XBMD md = NewXBMD();
  md.Format = "XBSTR";
  XBGMO gmo = NewXBGMO();
  gmo.WaitInterval = 250;
  ASSERT_TRUE(object.CB(XBOP_REGISTER, cbd, md, gmo).ok());
  const auto& call = Fake::get().cb.at(0);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.operation, XBOP_REGISTER);
  EXPECT_EQ(call.hObj, 12);
  EXPECT_EQ(call.cbd.CallbackFunction, reinterpret_cast<XBPTR>(&XBCALLBACK_C));
  EXPECT_EQ(call.cbd.Options, XBCBDO_START_CALL | XBCBDO_FAIL_IF_QUIESCING);
  ASSERT_TRUE(call.md && call.gmo);
  EXPECT_EQ(std::string(call.md->Format, 8), "XBSTR   ");
  EXPECT_EQ(call.gmo->WaitInterval, 250);
  EXPECT_EQ(call.gmo->Options & XBGMO_FAIL_IF_QUIESCING, XBGMO_FAIL_IF_QUIESCING);

  const auto reg = findCallback("5/12");
  ASSERT_TRUE(reg.has_value());
  EXPECT_EQ(reg->object.Name, "APP.IN");
  EXPECT_EQ(reg->object.qMgr, &qMgr);
  EXPECT_EQ(area(reg->callbackArea), "consumer");
  EXPECT_FALSE(reg->connectionArea.has_value());
  EXPECT_TRUE(reg->callbackFunction);

  ASSERT_TRUE(object.Close(XBCO_NONE).ok());
  EXPECT_FALSE(findCallback("5/12").has_value());
}

TEST_F(CallbackVerbTest, DiscRemovesTheConnectionsConsumersAndEventHandlerOnly) {
  ASSERT_TRUE(registerConsumer(recording()).ok());
  ASSERT_TRUE(qMgr.CB(XBOP_REGISTER, recording("events")).ok());
  const auto& call = Fake::get().cb.at(1);
  EXPECT_EQ(call.hObj, 0);
  EXPECT_FALSE(call.md.has_value()) << "an event handler has no descriptor";
  EXPECT_FALSE(call.gmo.has_value());
  const auto events = findCallback("5/0");
  ASSERT_TRUE(events.has_value());
  EXPECT_EQ(events->object.qMgr, &qMgr);
  EXPECT_EQ(events->object.Name, "");
  EXPECT_EQ(events->object.hObj, 0);
  addCallback("50/1", cbInfo{});

  ASSERT_TRUE(qMgr.Disc().ok());
  EXPECT_FALSE(findCallback("5/12").has_value());
  EXPECT_FALSE(findCallback("5/0").has_value());
  EXPECT_TRUE(findCallback("50/1").has_value());
}

TEST_F(CallbackVerbTest, TheRegistryFollowsWhatTheLibraryDid) {
  // A registration the library refuses is not kept.
  Fake::get().onCB = [](XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_CALLBACK_TYPE_ERROR;
  };
  EXPECT_EQ(registerConsumer(recording()),
            Error::FromReturn({2, XBRC_CALLBACK_TYPE_ERROR, "XBCB"}));
  EXPECT_FALSE(findCallback("5/12").has_value());

  // A new registration the library refuses leaves the one before in place.
  Fake::get().onCB = nullptr;
  ASSERT_TRUE(registerConsumer(recording("first")).ok());
  Fake::get().onCB = [](XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_CBD_ERROR;
  };
  EXPECT_TRUE(registerConsumer(recording("second")).failed());
  ASSERT_TRUE(findCallback("5/12").has_value());
  EXPECT_EQ(area(findCallback("5/12")->callbackArea), "first");

  // A deregistration that fails keeps it; suspending and resuming keep it.
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  EXPECT_TRUE(object.CB(XBOP_DEREGISTER, XBCBD{}, md, gmo).failed());
  EXPECT_TRUE(findCallback("5/12").has_value());
  Fake::get().onCB = nullptr;
  EXPECT_TRUE(object.CB(XBOP_SUSPEND, XBCBD{}, md, gmo).ok());
  EXPECT_TRUE(object.CB(XBOP_RESUME, XBCBD{}, md, gmo).ok());
  EXPECT_TRUE(findCallback("5/12").has_value());
  EXPECT_TRUE(object.CB(XBOP_DEREGISTER, XBCBD{}, md, gmo).ok());
  EXPECT_FALSE(findCallback("5/12").has_value());
}

// The library may call a registration before XBCB returns: the register
// call, or a message when consumption already runs.
TEST_F(CallbackVerbTest, ACallDuringTheRegistrationReachesTheFunction) {
  Fake::get().onCB = [](XBLONG*, XBLONG*) {
    const auto& call = Fake::get().cb.back();
    ::XBCBC ctx = libraryContext(XBCBCT_REGISTER_CALL, call.hObj);
    reinterpret_cast<XBCALLBACK*>(call.cbd.CallbackFunction)(call.hConn, nullptr, nullptr, nullptr,
                                                             &ctx);
  };
  XBCBD cbd = recording();
  cbd.Options = XBCBDO_REGISTER_CALL;
  ASSERT_TRUE(registerConsumer(cbd).ok());
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].context.CallType, XBCBCT_REGISTER_CALL);
  EXPECT_EQ(seen[0].object.Name, "APP.IN");
}

TEST_F(CallbackVerbTest, RefusalsWithoutCallingTheLibrary) {
  struct Case {
    const char* name;
    std::function<Error()> call;
    XBLONG reason;
  } cases[] = {
      {"no function", [&] { return registerConsumer(XBCBD{}); }, XBRC_CALLBACK_ROUTINE_ERROR},
      {"event handler without a function", [&] { return qMgr.CB(XBOP_REGISTER, XBCBD{}); },
       XBRC_CALLBACK_ROUTINE_ERROR},
      {"message token of 15 bytes",
       [&] {
         XBMD md = NewXBMD();
         XBGMO gmo = NewXBGMO();
         gmo.MsgToken.resize(15);
         return object.CB(XBOP_REGISTER, recording(), md, gmo);
       },
       XBRC_GMO_ERROR},
      {"put date of 7 characters",
       [&] {
         XBMD md = NewXBMD();
         md.PutDate = "2023050";
         XBGMO gmo = NewXBGMO();
         return object.CB(XBOP_REGISTER, recording(), md, gmo);
       },
       XBRC_MD_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.call(), Error::FromReturn({XBCC_FAILED, c.reason, "XBCB"}));
  }
  EXPECT_EQ(Fake::get().calls(), 0u);
  EXPECT_FALSE(findCallback("5/12").has_value());
  EXPECT_FALSE(findCallback("5/0").has_value());
}

TEST_F(CallbackVerbTest, CtlHandsTheConnectionAreaToTheConnectionsRegistrations) {
  ASSERT_TRUE(registerConsumer(recording()).ok());
  ASSERT_TRUE(qMgr.CB(XBOP_REGISTER, recording("events")).ok());
  cbInfo other;
  other.connectionArea = std::string("theirs");
  addCallback("50/1", other);
  XBCTLO ctlo;
  ctlo.ConnectionArea = std::string("ours");
  ctlo.Options = XBCTLO_THREAD_AFFINITY;
  ASSERT_TRUE(qMgr.Ctl(XBOP_START, ctlo).ok());
  const auto& call = Fake::get().ctl.at(0);
  EXPECT_EQ(call.hConn, 5);
  EXPECT_EQ(call.operation, XBOP_START);
  EXPECT_EQ(call.ctlo.Options, XBCTLO_THREAD_AFFINITY | XBCTLO_FAIL_IF_QUIESCING);
  EXPECT_EQ(call.ctlo.ConnectionArea, nullptr);
  EXPECT_EQ(area(findCallback("5/12")->connectionArea), "ours");
  EXPECT_EQ(area(findCallback("5/0")->connectionArea), "ours");
  EXPECT_EQ(area(findCallback("50/1")->connectionArea), "theirs");

  ::XBCBC ctx = libraryContext(XBCBCT_START_CALL, 12);
  XBCALLBACK_C(5, nullptr, nullptr, nullptr, &ctx);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(area(seen[0].context.ConnectionArea), "ours");
  EXPECT_EQ(area(seen[0].context.CallbackArea), "consumer");

  Fake::get().onCtl = [](XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_CALLBACK_NOT_REGISTERED;
  };
  EXPECT_EQ(qMgr.Ctl(XBOP_STOP, XBCTLO{}),
            Error::FromReturn({XBCC_FAILED, XBRC_CALLBACK_NOT_REGISTERED, "XBCTL"}));
}

TEST_F(CallbackVerbTest, AMessageReachesItsConsumerWithEverythingTheLibraryPassed) {
  ASSERT_TRUE(registerConsumer(recording()).ok());
  ::XBMD md{};
  XBMD record = NewXBMD();
  record.Format = "XBSTR";
  record.MsgId[0] = 0xAB;
  record.BackoutCount = 2;
  internal::copyMDtoC(record, &md);
  ::XBGMO gmo{};
  XBGMO options = NewXBGMO();
  options.MsgHandle.hMsg = 77;
  options.ResolvedQName = "APP.IN";
  internal::copyGMOtoC(options, &gmo);
  ::XBCBC ctx = libraryContext(XBCBCT_MSG_REMOVED, 12);
  ctx.CompCode = XBCC_WARNING;
  ctx.Reason = XBRC_TRUNCATED_MSG_ACCEPTED;
  ctx.State = XBCS_NONE;
  ctx.DataLength = 5;
  ctx.BufferLength = 5;
  ctx.Flags = 3;
  ctx.ReconnectDelay = 250;
  ctx.CallbackArea = &ctx;  // the library's: the binding hands the caller's
  const char text[] = "hello";
  XBCALLBACK_C(5, &md, &gmo, const_cast<char*>(text), &ctx);

  ASSERT_EQ(seen.size(), 1u);
  const Seen& s = seen[0];
  EXPECT_EQ(s.hConn, 5);
  EXPECT_EQ(s.object.hObj, 12);
  EXPECT_EQ(s.object.Name, "APP.IN");
  EXPECT_EQ(s.md.Format, "XBSTR");
  EXPECT_EQ(s.md.MsgId[0], 0xAB);
  EXPECT_EQ(s.md.BackoutCount, 2);
  EXPECT_EQ(s.gmo.ResolvedQName, "APP.IN");
  EXPECT_EQ(s.gmo.MsgHandle.hMsg, 77);
  EXPECT_EQ(s.gmo.MsgHandle.qMgr, &qMgr) << "the handle refers to the connection";
  EXPECT_EQ(std::string(s.data.begin(), s.data.end()), "hello");
  EXPECT_EQ(s.context.CallType, XBCBCT_MSG_REMOVED);
  EXPECT_EQ(s.context.DataLength, 5);
  EXPECT_EQ(s.context.BufferLength, 5);
  EXPECT_EQ(s.context.Flags, 3);
  EXPECT_EQ(s.context.ReconnectDelay, 250);
  EXPECT_EQ(area(s.context.CallbackArea), "consumer");
  EXPECT_EQ(s.ret.XBCC, XBCC_WARNING);
  EXPECT_EQ(s.ret.XBRC, XBRC_TRUNCATED_MSG_ACCEPTED);
  EXPECT_EQ(s.ret.verb, "XBCALLBACK");

  // A context of version 1 has no reconnect delay.
  ctx.Version = XBCBC_VERSION_1;
  XBCALLBACK_C(5, nullptr, nullptr, nullptr, &ctx);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[1].context.ReconnectDelay, 0);
  EXPECT_TRUE(seen[1].data.empty()) << "no buffer, no data";
  EXPECT_EQ(seen[1].md.Format, NewXBMD().Format) << "no descriptor: a default one";
}

// A message that was not removed because it did not fit is longer than the
// buffer the library passes: only the buffer's bytes are read.
TEST_F(CallbackVerbTest, DataIsNeverReadBeyondTheLibrarysBuffer) {
  ASSERT_TRUE(registerConsumer(recording()).ok());
  const std::vector<uint8_t> buffer = {'a', 'b', 'c', 'd'};  // exactly what the library has
  ::XBCBC ctx = libraryContext(XBCBCT_MSG_NOT_REMOVED, 12);
  ctx.DataLength = 100000;
  ctx.BufferLength = static_cast<XBLONG>(buffer.size());
  XBCALLBACK_C(5, nullptr, nullptr, const_cast<uint8_t*>(buffer.data()), &ctx);
  ctx.DataLength = 2;
  XBCALLBACK_C(5, nullptr, nullptr, const_cast<uint8_t*>(buffer.data()), &ctx);
  ctx.DataLength = -1;
  XBCALLBACK_C(5, nullptr, nullptr, const_cast<uint8_t*>(buffer.data()), &ctx);
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0].data, buffer);
  EXPECT_EQ(seen[0].context.DataLength, 100000) << "the context still says how long it is";
  EXPECT_EQ(seen[1].data, (std::vector<uint8_t>{'a', 'b'}));
  EXPECT_TRUE(seen[2].data.empty());
}

TEST_F(CallbackVerbTest, AnEventOfTheConnectionWithoutAnEventHandlerGoesToOneOfItsConsumers) {
  ASSERT_TRUE(registerConsumer(recording()).ok());
  cbInfo other;
  other.callbackFunction = [](XBQueueManager&, XBObject&, XBMD&, XBGMO&, std::span<const uint8_t>,
                              XBCBC&, const XBReturn&) { ADD_FAILURE() << "another connection"; };
  addCallback("50/1", other);
  ::XBCBC ctx = libraryContext(XBCBCT_EVENT_CALL, 0);
  ctx.CompCode = XBCC_FAILED;
  ctx.Reason = XBRC_CONNECTION_BROKEN;
  XBCALLBACK_C(5, nullptr, nullptr, nullptr, &ctx);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].object.hObj, 0) << "a new, nameless object";
  EXPECT_EQ(seen[0].object.Name, "");
  EXPECT_EQ(seen[0].object.qMgr, &qMgr);
  EXPECT_EQ(area(seen[0].context.CallbackArea), "consumer");
  EXPECT_EQ(seen[0].ret.XBRC, XBRC_CONNECTION_BROKEN);

  // Only an event call of the connection takes that way.
  for (XBLONG type : {XBCBCT_MSG_REMOVED, XBCBCT_START_CALL}) {
    ::XBCBC c = libraryContext(type, 0);
    XBCALLBACK_C(5, nullptr, nullptr, nullptr, &c);
  }
  ::XBCBC unknownObject = libraryContext(XBCBCT_EVENT_CALL, 13);
  XBCALLBACK_C(5, nullptr, nullptr, nullptr, &unknownObject);
  ::XBCBC unknownConnection = libraryContext(XBCBCT_EVENT_CALL, 0);
  XBCALLBACK_C(6, nullptr, nullptr, nullptr, &unknownConnection);
  EXPECT_EQ(seen.size(), 1u) << "nothing else was delivered";
}

}  // namespace
}  // namespace zarvo
