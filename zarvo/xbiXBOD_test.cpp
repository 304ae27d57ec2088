/*
 * Checks how an object descriptor travels through Open. The caller's record is copied into the
 * library's structure, the fake records that and may change it through a hook, and the outcome is
 * copied back into the same record and used for the object returned. One call can therefore be
 * checked in three places: the recorded structure, the caller's descriptor and the object. The
 * fixture resets the shared fake first, since the tests read the first recorded open.
 */
#include "zarvo/xbiXBOD.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbi.h"

namespace zarvo {
namespace {

using xbmtest::Fake;

// Takes the array by reference so that N is its width, and keeps all N characters, zeros included,
// so the padding is compared as well. The field needs no terminator.
template <size_t N>
std::string field(const XBCHAR (&f)[N]) {
  return std::string(f, N);
}
// s must be no longer than width, or the unsigned subtraction wraps. padded("QM1", 48) is 3
// characters and 45 zeros.
std::string padded(const std::string& s, size_t width) {
  return s + std::string(width - s.size(), '\0');
}

class OpenTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::get().reset();
    qMgr.hConn = 7;
    qMgr.Name = "QM1";
  }
  XBQueueManager qMgr;
};

TEST(XBODRecordTest, Defaults) {
  const XBOD od = NewXBOD();
  EXPECT_EQ(od.Version, 1);
  EXPECT_EQ(od.ObjectType, XBOT_Q);
  EXPECT_EQ(od.DynamicQName, "AXB.*");
  EXPECT_EQ(od.AlternateSecurityId, std::vector<uint8_t>(40, 0));
  EXPECT_EQ(od.ResolvedType, 0);
  EXPECT_TRUE(od.ObjectName.empty() && od.ObjectString.empty());
}

TEST_F(OpenTest, DescriptorGoingIn) {
  XBOD od = NewXBOD();
  od.ObjectName = "SYSTEM.ADMIN.COMMAND.QUEUE";
  od.ObjectQMgrName = "QM1";
  od.AlternateUserId = "alice";
  // The first and last bytes are marked, so that a copy that is too short or shifted shows.
  od.AlternateSecurityId[0] = 0xAB;
  od.AlternateSecurityId[39] = 0xCD;
  od.ResolvedType = 3;
  auto object = qMgr.Open(od, 0x20);
  ASSERT_TRUE(object.ok()) << object.error().text();
  ASSERT_EQ(Fake::get().open.size(), 1u);
  const auto& call = Fake::get().open[0];
  EXPECT_EQ(call.hConn, 7);
  // Open adds 0x2000 to the 0x20 asked for.
  EXPECT_EQ(call.options, 0x2020);
  const ::XBOD& c = call.od;
  EXPECT_EQ(std::string(c.StrucId, 4), "OD  ");
  EXPECT_EQ(c.Version, 1);
  EXPECT_EQ(c.ObjectType, 1);
  EXPECT_EQ(field(c.ObjectName), padded("SYSTEM.ADMIN.COMMAND.QUEUE", 48));
  EXPECT_EQ(field(c.ObjectQMgrName), padded("QM1", 48));
  EXPECT_EQ(field(c.DynamicQName), padded("AXB.*", 48));
  EXPECT_EQ(field(c.AlternateUserId), padded("alice", 12));
  EXPECT_EQ(c.AlternateSecurityId[0], 0xAB);
  EXPECT_EQ(c.AlternateSecurityId[39], 0xCD);
  EXPECT_EQ(c.RecsPresent, 0);
  EXPECT_EQ(c.ObjectRecPtr, nullptr);
  EXPECT_EQ(c.ResponseRecPtr, nullptr);
  EXPECT_EQ(c.ResolvedType, 3);
  // Empty variable-length strings are output buffers of 10240 zero bytes.
  for (const xbmtest::CharV* v :
       {&call.objectString, &call.selectionString, &call.resObjectString}) {
    EXPECT_TRUE(v->hasPtr);
    EXPECT_EQ(v->bufSize, 10240);
    EXPECT_EQ(v->length, 0);
    EXPECT_EQ(v->offset, 0);
    EXPECT_EQ(v->ccsid, XBCCSI_APPL);
    EXPECT_TRUE(v->outputBufferZero);
  }
}

TEST_F(OpenTest, VersionRaisedForStrings) {
  struct Case {
    int32_t version;
    std::string objectString, selectionString;
    // Either string raises the version to at least 4, and without one it stays: with a string 1
    // and 2 become 4, while 5 remains 5.
    int32_t want;
  } cases[] = {
      {1, "", "", 1}, {1, "$SYS/XB/#", "", 4}, {2, "", "colour = 'red'", 4}, {5, "t", "", 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.objectString + "|" + c.selectionString);
    Fake::get().reset();
    XBOD od = NewXBOD();
    od.Version = c.version;
    od.ObjectType = XBOT_TOPIC;
    od.ObjectString = c.objectString;
    od.SelectionString = c.selectionString;
    auto object = qMgr.Open(od, 0);
    const auto& call = Fake::get().open.at(0);
    EXPECT_EQ(call.od.Version, c.want);
    if (!c.objectString.empty()) {
      EXPECT_EQ(call.objectString.text, c.objectString);
      EXPECT_EQ(call.objectString.length, static_cast<int32_t>(c.objectString.size()));
      // A string that has text is passed for reading, so it offers no buffer space, unlike the
      // empty ones in DescriptorGoingIn.
      EXPECT_EQ(call.objectString.bufSize, 0);
      EXPECT_TRUE(call.objectString.terminated);
    }
  }
}

TEST_F(OpenTest, ModelQueueReturnsTheDynamicName) {
  // The hook plays a library that replaces the model queue's name with that of the queue it made.
  // Both od and the returned object have to take the new name.
  Fake::get().onOpen = [](::XBOD* od, XBHOBJ* h, XBLONG*, XBLONG*) {
    xbmtest::fillField(od->ObjectName, "AXB.6541F0A2012D0040");
    xbmtest::fillField(od->ResolvedQName, "AXB.6541F0A2012D0040");
    xbmtest::fillField(od->ResolvedQMgrName, "QM1");
    od->ResolvedType = XBOT_Q;
    *h = 55;
  };
  XBOD od = NewXBOD();
  od.ObjectName = "SYSTEM.DEFAULT.MODEL.QUEUE";
  auto object = qMgr.Open(od, XBOO_INPUT_EXCLUSIVE);
  ASSERT_TRUE(object.ok());
  EXPECT_EQ(object.value().Name, "AXB.6541F0A2012D0040");
  EXPECT_EQ(object.value().hObj, 55);
  EXPECT_EQ(object.value().qMgr, &qMgr);
  EXPECT_EQ(od.ObjectName, "AXB.6541F0A2012D0040");
  EXPECT_EQ(od.ResolvedQName, "AXB.6541F0A2012D0040");
  EXPECT_EQ(od.ResolvedQMgrName, "QM1");
  EXPECT_EQ(od.ResolvedType, XBOT_Q);
  EXPECT_EQ(od.DynamicQName, "AXB.*");
}

TEST_F(OpenTest, TopicIsNamedByItsTopicString) {
  Fake::get().onOpen = [](::XBOD* od, XBHOBJ*, XBLONG*, XBLONG*) {
    xbmtest::fillCharV(&od->ResObjectString, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES");
  };
  XBOD od = NewXBOD();
  od.ObjectType = XBOT_TOPIC;
  od.ObjectString = "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES";
  auto object = qMgr.Open(od, 0);
  ASSERT_TRUE(object.ok());
  // ObjectName is empty here, so the name has to come from a topic string.
  EXPECT_EQ(object.value().Name, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES");
  EXPECT_EQ(od.ResObjectString, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES");
  EXPECT_EQ(od.ObjectString, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES");
  // The raised version stays in the caller's descriptor after the call.
  EXPECT_EQ(od.Version, 4);
}

TEST_F(OpenTest, FailureKeepsTheNameAskedForButCopiesBack) {
  Fake::get().onOpen = [](::XBOD* od, XBHOBJ*, XBLONG* cc, XBLONG* rc) {
    xbmtest::fillField(od->ObjectName, "OTHER");
    *cc = XBCC_FAILED;
    *rc = 2085;
  };
  XBOD od = NewXBOD();
  od.ObjectName = "MISSING.QUEUE";
  auto object = qMgr.Open(od, 0);
  ASSERT_TRUE(object.failed());
  EXPECT_EQ(object.error().text(),
            "XBOPEN: XBCC = XBCC_FAILED [2] XBRC = XBRC_UNKNOWN_OBJECT_NAME [2085]");
  // On failure the object keeps the name passed in, although od already holds OTHER from the copy
  // back.
  EXPECT_EQ(object.value().Name, "MISSING.QUEUE");
  EXPECT_EQ(od.ObjectName, "OTHER");
}

TEST_F(OpenTest, TextWidthsAndByteFieldLengths) {
  XBOD od = NewXBOD();
  od.ObjectName = std::string(48, 'Q');
  // 60 characters are cut to the field's 48, and a full field has no room for a terminator. The
  // 39-byte id below is filled up with a zero and returns as 40 bytes.
  od.ObjectQMgrName = std::string(60, 'M');
  od.AlternateSecurityId = std::vector<uint8_t>(39, 0x11);
  auto object = qMgr.Open(od, 0);
  const ::XBOD& c = Fake::get().open.at(0).od;
  EXPECT_EQ(field(c.ObjectName), std::string(48, 'Q'));
  EXPECT_EQ(field(c.ObjectQMgrName), std::string(48, 'M'));
  EXPECT_EQ(c.AlternateSecurityId[38], 0x11);
  EXPECT_EQ(c.AlternateSecurityId[39], 0);
  // Coming back: the full-width name unchanged, the byte field at 40 bytes.
  EXPECT_EQ(od.ObjectName, std::string(48, 'Q'));
  EXPECT_EQ(object.value().Name, std::string(48, 'Q'));
  EXPECT_EQ(od.ObjectQMgrName, std::string(48, 'M'));
  EXPECT_EQ(od.AlternateSecurityId.size(), 40u);
}

}  // namespace
}  // namespace zarvo
