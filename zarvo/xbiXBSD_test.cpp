/*
 * Checks what Sub sends, returns and refuses. The descriptor is copied in, and the outcome is
 * spread over three places: the subscription object returned, the caller's descriptor and the
 * queue object passed in. Hooks on the shared fake play the library's answer, and the fixture
 * resets the fake before each test. Two of the byte fields have their lengths checked before the
 * library is reached, so a refused call leaves no record.
 */
#include "zarvo/xbiXBSD.h"

#include <gtest/gtest.h>

#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbi.h"

namespace zarvo {
namespace {

using xbmtest::Fake;

// Returns the whole field without stopping at the first zero, so that the padding is compared too.
template <size_t N>
std::string field(const XBCHAR (&f)[N]) {
  return std::string(f, N);
}
// Needs s to be no longer than width, because the subtraction is unsigned. padded("bob", 12) adds
// 9 zeros.
std::string padded(const std::string& s, size_t width) {
  return s + std::string(width - s.size(), '\0');
}

class SubTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::get().reset();
    qMgr.hConn = 3;
    queue.hObj = 21;
    queue.Name = "AXB.REPLY";
  }
  // Leaves out XBSO_FAIL_IF_QUIESCING, so that the tests can see Sub add it. The byte fields keep
  // their full default lengths, which Sub accepts.
  XBSD statsDescriptor() {
    XBSD sd = NewXBSD();
    sd.Options = XBSO_CREATE | XBSO_MANAGED;
    sd.ObjectName = "ADMIN.TOPIC";
    sd.ObjectString = "$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary";
    return sd;
  }
  XBQueueManager qMgr;
  XBObject queue;  // its qMgr is set by a successful Sub
};

TEST(XBSDRecordTest, Defaults) {
  const XBSD sd = NewXBSD();
  EXPECT_EQ(sd.Version, 1);
  EXPECT_EQ(sd.Options, 0);
  EXPECT_EQ(sd.SubExpiry, -1);
  EXPECT_EQ(sd.PubPriority, XBPRI_PRIORITY_AS_PUBLISHED);
  EXPECT_EQ(sd.SubLevel, 1);
  EXPECT_EQ(sd.AlternateSecurityId, std::vector<uint8_t>(40, 0));
  EXPECT_EQ(sd.SubCorrelId, std::vector<uint8_t>(24, 0));
  EXPECT_EQ(sd.PubAccountingToken, std::vector<uint8_t>(32, 0));
}

TEST_F(SubTest, DescriptorGoingIn) {
  XBSD sd = statsDescriptor();
  sd.AlternateUserId = "bob";
  sd.SubName = "EXPORTER_CPU";
  sd.SubCorrelId[23] = 9;
  sd.PubApplIdentityData = "identity";
  sd.SubExpiry = 600;
  auto subscription = qMgr.Sub(sd, queue);
  ASSERT_TRUE(subscription.ok()) << subscription.error().text();
  ASSERT_EQ(Fake::get().sub.size(), 1u);
  const auto& call = Fake::get().sub[0];
  EXPECT_EQ(call.hConn, 3);
  // The queue's current handle goes in, although the library may put another in its place, as
  // OutputsComeBack shows.
  EXPECT_EQ(call.queueHandle, 21);
  const ::XBSD& c = call.sd;
  EXPECT_EQ(std::string(c.StrucId, 4), "SD  ");
  EXPECT_EQ(c.Version, 1);
  EXPECT_EQ(c.Options, XBSO_CREATE | XBSO_MANAGED | XBSO_FAIL_IF_QUIESCING);
  EXPECT_EQ(field(c.ObjectName), padded("ADMIN.TOPIC", 48));
  EXPECT_EQ(field(c.AlternateUserId), padded("bob", 12));
  EXPECT_EQ(field(c.PubApplIdentityData), padded("identity", 32));
  EXPECT_EQ(c.SubExpiry, 600);
  EXPECT_EQ(c.SubCorrelId[23], 9);
  // -3 is XBPRI_PRIORITY_AS_PUBLISHED, the default that statsDescriptor leaves alone.
  EXPECT_EQ(c.PubPriority, -3);
  EXPECT_EQ(c.SubLevel, 1);
  EXPECT_EQ(call.objectString.text, "$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary");
  EXPECT_TRUE(call.objectString.terminated);
  EXPECT_EQ(call.objectString.ccsid, XBCCSI_APPL);
  EXPECT_EQ(call.subName.text, "EXPORTER_CPU");
  EXPECT_EQ(call.subName.bufSize, 0);
  for (const xbmtest::CharV* v :
       {&call.subUserData, &call.selectionString, &call.resObjectString}) {
    EXPECT_EQ(v->bufSize, 10240);
    EXPECT_EQ(v->length, 0);
    EXPECT_TRUE(v->outputBufferZero);
  }
}

TEST_F(SubTest, OutputsComeBack) {
  // Two handles come back and must not be swapped: 89 becomes the hObj of the subscription, and 88
  // replaces the 21 that the queue held.
  Fake::get().onSub = [](::XBSD* sd, XBHOBJ* hObj, XBHOBJ* hSub, XBLONG*, XBLONG*) {
    *hObj = 88;  // a managed destination queue
    *hSub = 89;
    xbmtest::fillCharV(&sd->ResObjectString, "$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary");
    sd->SubCorrelId[0] = 0x42;
  };
  XBSD sd = statsDescriptor();
  auto subscription = qMgr.Sub(sd, queue);
  ASSERT_TRUE(subscription.ok());
  EXPECT_EQ(subscription.value().hObj, 89);
  EXPECT_EQ(subscription.value().qMgr, &qMgr);
  // Built as ObjectName followed by ObjectString in brackets.
  EXPECT_EQ(subscription.value().Name,
            "ADMIN.TOPIC[$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary]");
  EXPECT_EQ(queue.hObj, 88);
  EXPECT_EQ(queue.qMgr, &qMgr);
  EXPECT_EQ(sd.ResObjectString, "$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary");
  EXPECT_EQ(sd.SubCorrelId[0], 0x42);
  EXPECT_EQ(sd.SubCorrelId.size(), 24u);
  EXPECT_EQ(sd.Options & XBSO_FAIL_IF_QUIESCING, XBSO_FAIL_IF_QUIESCING);
  EXPECT_EQ(sd.ObjectName, "ADMIN.TOPIC");
}

TEST_F(SubTest, FailureReturnsTheSubscriptionObjectAndLeavesTheQueue) {
  Fake::get().onSub = [](::XBSD*, XBHOBJ*, XBHOBJ*, XBLONG* cc, XBLONG* rc) {
    *cc = XBCC_FAILED;
    *rc = XBRC_HANDLE_NOT_AVAILABLE;
  };
  XBSD sd = statsDescriptor();
  auto subscription = qMgr.Sub(sd, queue);
  EXPECT_TRUE(subscription.error().hasReason(XBRC_HANDLE_NOT_AVAILABLE));
  EXPECT_EQ(subscription.error().xbReturn()->verb, "XBSUB");
  EXPECT_EQ(subscription.value().Name,
            "ADMIN.TOPIC[$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary]");
  // The fixture leaves queue.qMgr unset, so null here shows that the failed Sub did not attach the
  // queue to the connection.
  EXPECT_EQ(queue.qMgr, nullptr);
}

TEST_F(SubTest, WrongByteFieldLengthsAreRefusedWithoutACall) {
  struct Case {
    const char* name;
    // Each case pairs one wrong length with a right one: 40 bytes for the security id, 32 for the
    // token.
    size_t securityId, accountingToken;
  } cases[] = {{"security id of 39", 39, 32},
               {"security id of 41", 41, 32},
               {"accounting token of 31", 40, 31},
               {"empty accounting token", 40, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XBSD sd = statsDescriptor();
    sd.AlternateSecurityId.resize(c.securityId);
    sd.PubAccountingToken.resize(c.accountingToken);
    auto subscription = qMgr.Sub(sd, queue);
    // The refusal reads like a failure of XBSUB itself, and the object still gets its name but no
    // handle.
    EXPECT_EQ(subscription.error().text(),
              "XBSUB: XBCC = XBCC_FAILED [2] XBRC = XBRC_SD_ERROR [2424]");
    EXPECT_EQ(subscription.value().Name,
              "ADMIN.TOPIC[$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary]");
    EXPECT_EQ(subscription.value().hObj, 0);
    EXPECT_EQ(Fake::get().calls(), 0u);
  }
}

TEST_F(SubTest, SubCorrelIdOfAnotherLengthIsCutOrPadded) {
  XBSD sd = statsDescriptor();
  // Unlike the fields in the test above, this one is accepted at a wrong length: of 30 bytes the
  // first 24 go out, and the descriptor comes back with 24.
  sd.SubCorrelId = std::vector<uint8_t>(30, 0x77);
  auto subscription = qMgr.Sub(sd, queue);
  ASSERT_TRUE(subscription.ok());
  const ::XBSD& c = Fake::get().sub.at(0).sd;
  EXPECT_EQ(c.SubCorrelId[23], 0x77);
  EXPECT_EQ(sd.SubCorrelId, std::vector<uint8_t>(24, 0x77));
}

}  // namespace
}  // namespace zarvo
