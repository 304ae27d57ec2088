// The message descriptor and the get and put options, through Put and Get.
#include "zarvo/xbiXBMD.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiXBGMO.h"
#include "zarvo/xbiXBPMO.h"

namespace zarvo {
namespace {

using namespace std::chrono;
using xbmtest::Fake;

// Takes the array by reference so that N is its real size: all N characters are kept, trailing
// blanks and NULs included, which a plain conversion from a char pointer would not do.
template <size_t N>
std::string field(const XBCHAR (&f)[N]) {
  return std::string(f, N);
}

// The connection and the queue are plain records given made-up handle numbers, so no connect or
// open comes first. Put and Get then reach the fake, which records the structures it was handed
// and runs a hook, if one is set, in the library's place.
class MessageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is shared by the whole process; without a reset the calls recorded by an earlier
    // test would still be counted here.
    Fake::get().reset();
    qMgr.hConn = 4;
    queue.hObj = 12;
    queue.qMgr = &qMgr;
  }
  XBQueueManager qMgr;
  XBObject queue;
};

// Compares with literal numbers instead of the constants' names, so a constant whose value changes
// fails here as well as a changed default.
TEST(MessageRecordsTest, Defaults) {
  const XBMD md = NewXBMD();
  EXPECT_EQ(md.Version, 1);
  EXPECT_EQ(md.Report, 0);
  EXPECT_EQ(md.MsgType, 8);
  EXPECT_EQ(md.Expiry, -1);
  EXPECT_EQ(md.Encoding, 546);
  EXPECT_EQ(md.CodedCharSetId, 0);
  EXPECT_EQ(md.Format, "        ");
  EXPECT_EQ(md.Priority, -1);
  EXPECT_EQ(md.Persistence, 2);
  EXPECT_EQ(md.MsgId.size(), 24u);
  EXPECT_EQ(md.AccountingToken.size(), 32u);
  EXPECT_EQ(md.GroupId.size(), 24u);
  EXPECT_EQ(md.MsgSeqNumber, 1);
  EXPECT_EQ(md.OriginalLength, -1);
  EXPECT_FALSE(md.PutDateTime.has_value());

  const XBGMO gmo = NewXBGMO();
  EXPECT_EQ(gmo.WaitInterval, -1);
  EXPECT_EQ(gmo.MatchOptions, 3);
  EXPECT_EQ(gmo.GroupStatus, ' ');
  EXPECT_EQ(gmo.Reserved1, ' ');
  EXPECT_EQ(gmo.MsgToken, std::vector<uint8_t>(16, 0));
  EXPECT_EQ(gmo.ReturnedLength, -1);
  EXPECT_EQ(gmo.MsgHandle.hMsg, 0);

  const XBPMO pmo = NewXBPMO();
  EXPECT_EQ(pmo.Timeout, -1);
  EXPECT_EQ(pmo.Context, nullptr);
  EXPECT_EQ(pmo.Action, 0);
  EXPECT_EQ(pmo.PubLevel, 9);
}

// Compares the whole structure, so a byte that no assertion names still has to be right. Fields
// not set in `want`, such as Feedback and UserIdentifier, are expected as zero.
TEST_F(MessageTest, PutDescriptorByteForByte) {
  XBMD md = NewXBMD();
  md.Format = "XBADMIN";
  md.MsgType = 1;
  md.Report = 4;
  md.Expiry = 300;
  md.ReplyToQ = "AXB.REPLY.QUEUE";
  md.ReplyToQMgr = "QM1";
  md.CorrelId[0] = 0xC0;
  md.AccountingToken[31] = 0xAC;
  md.GroupId[5] = 0x65;
  md.PutApplName = "xb_prometheus";
  // The 125 ms are finer than the descriptor can hold: PutTime ends in hundredths, so 07:08:09.125
  // is expected as "07080912", the last 5 ms dropped.
  md.PutDateTime = sys_days{2023y / May / 4} + 7h + 8min + 9s + 125ms;
  md.MsgSeqNumber = 3;
  md.OriginalLength = 77;
  XBPMO pmo = NewXBPMO();
  const std::vector<uint8_t> body = {1, 2, 3, 4, 5};
  ASSERT_TRUE(queue.Put(md, pmo, body).ok());
  ASSERT_EQ(Fake::get().put.size(), 1u);
  const auto& call = Fake::get().put[0];

  ::XBMD want{};
  std::memcpy(want.StrucId, "MD  ", 4);
  want.Version = 1;
  want.Report = 4;
  want.MsgType = 1;
  want.Expiry = 300;
  want.Encoding = 546;
  // Format is the field padded with a blank; the names below are copied without their terminator
  // and rest on the zero fill of `want`.
  std::memcpy(want.Format, "XBADMIN ", 8);
  want.Priority = -1;
  want.Persistence = 2;
  want.CorrelId[0] = 0xC0;
  std::memcpy(want.ReplyToQ, "AXB.REPLY.QUEUE", 15);
  std::memcpy(want.ReplyToQMgr, "QM1", 3);
  want.AccountingToken[31] = 0xAC;
  std::memcpy(want.PutApplName, "xb_prometheus", 13);
  std::memcpy(want.PutDate, "20230504", 8);
  std::memcpy(want.PutTime, "07080912", 8);
  want.GroupId[5] = 0x65;
  want.MsgSeqNumber = 3;
  want.OriginalLength = 77;
  const auto* got = reinterpret_cast<const uint8_t*>(&call.md);
  const auto* exp = reinterpret_cast<const uint8_t*>(&want);
  // Stops at the first differing byte, whose offset tells which field is wrong.
  for (size_t i = 0; i < sizeof want; i++) ASSERT_EQ(got[i], exp[i]) << "at byte " << i;

  EXPECT_EQ(call.hConn, 4);
  EXPECT_EQ(call.hObj, 12);
  EXPECT_EQ(call.bufferLength, 5);
  EXPECT_EQ(call.data, body);
  // The put date and time replaced the record's own.
  EXPECT_EQ(md.PutDate, "20230504");
  EXPECT_EQ(md.PutTime, "07080912");
}

TEST_F(MessageTest, PutOptionsAndTheGeneratedMessageId) {
  // Stands in for the library during the put: it writes into the structures the binding passed,
  // and the assertions on `md` and `pmo` further down look for these values.
  Fake::get().onPut = [](::XBMD* md, ::XBPMO* pmo, XBLONG*, XBLONG*) {
    // Bytes 1 to 24, all different, so a shifted or shortened copy of the id shows.
    for (int i = 0; i < 24; i++) md->MsgId[i] = static_cast<XBBYTE>(i + 1);
    xbmtest::fillField(pmo->ResolvedQName, "SYSTEM.ADMIN.COMMAND.QUEUE");
    pmo->NewMsgHandle = 0;
  };
  XBObject context;
  context.hObj = 31;
  XBMD md = NewXBMD();
  XBPMO pmo = NewXBPMO();
  pmo.Options = XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID;
  pmo.Context = &context;
  // Too large for 32 bits, so a handle narrowed on its way would not compare equal.
  pmo.NewMsgHandle.hMsg = 5000000000;
  ASSERT_TRUE(queue.Put(md, pmo, {}).ok());
  const auto& call = Fake::get().put.at(0);
  // An empty body is passed as a null buffer of length 0.
  EXPECT_TRUE(call.bufferNull);
  EXPECT_EQ(call.bufferLength, 0);
  EXPECT_EQ(std::string(call.pmo.StrucId, 4), "PMO ");
  EXPECT_EQ(call.pmo.Version, 3);  // raised for the message handle
  // The caller set two options; Put adds XBPMO_FAIL_IF_QUIESCING itself.
  EXPECT_EQ(call.pmo.Options, XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID | XBPMO_FAIL_IF_QUIESCING);
  // The record points to an object, while the structure carries that object's handle, 31. Without
  // a context it carries 0, as the last line of this test checks.
  EXPECT_EQ(call.pmo.Context, 31);
  EXPECT_EQ(call.pmo.Timeout, -1);
  EXPECT_EQ(call.pmo.NewMsgHandle, 5000000000);
  EXPECT_EQ(call.pmo.OriginalMsgHandle, 0);
  EXPECT_EQ(call.pmo.PubLevel, 9);
  EXPECT_EQ(call.pmo.RecsPresent, 0);
  EXPECT_EQ(call.pmo.PutMsgRecPtr, nullptr);

  std::vector<uint8_t> wantId(24);
  for (int i = 0; i < 24; i++) wantId[i] = static_cast<uint8_t>(i + 1);
  EXPECT_EQ(md.MsgId, wantId);
  EXPECT_EQ(pmo.ResolvedQName, "SYSTEM.ADMIN.COMMAND.QUEUE");
  // The added option and the raised version stay in the caller's record, so a second put with it
  // starts from them.
  EXPECT_EQ(pmo.Options & XBPMO_FAIL_IF_QUIESCING, XBPMO_FAIL_IF_QUIESCING);
  EXPECT_EQ(pmo.Version, 3);
  EXPECT_EQ(pmo.NewMsgHandle.hMsg, 0);  // always copied back

  // With no message handle in the options the version stays at 1, which shows that the 3 above
  // came from the handle.
  Fake::get().reset();
  XBPMO plain = NewXBPMO();
  ASSERT_TRUE(queue.Put(md, plain, {}).ok());
  EXPECT_EQ(Fake::get().put.at(0).pmo.Version, 1);
  EXPECT_EQ(Fake::get().put.at(0).pmo.Context, 0);
}

// Every row spoils one new descriptor and names the reason expected from Put, Get and checkMD
// alike; just the verb in the error differs.
TEST_F(MessageTest, DescriptorChecksRefuseWithoutACall) {
  struct Case {
    const char* name;
    void (*damage)(XBMD&);
    int32_t reason;
  } cases[] = {
      {"MsgId of 23", [](XBMD& m) { m.MsgId.resize(23); }, XBRC_MSG_ID_ERROR},
      {"CorrelId of 25", [](XBMD& m) { m.CorrelId.resize(25); }, XBRC_CORREL_ID_ERROR},
      {"empty GroupId", [](XBMD& m) { m.GroupId.clear(); }, XBRC_GROUP_ID_ERROR},
      {"AccountingToken of 31", [](XBMD& m) { m.AccountingToken.resize(31); }, XBRC_MD_ERROR},
      {"PutDate of 7", [](XBMD& m) { m.PutDate = "2023050"; }, XBRC_MD_ERROR},
      {"PutTime of 9", [](XBMD& m) { m.PutTime = "070809120"; }, XBRC_MD_ERROR},
      {"the last failing check decides",
       [](XBMD& m) {
         // MsgId alone would give XBRC_MSG_ID_ERROR. The checks do not stop at the first failure,
         // so the token's reason replaces it.
         m.MsgId.resize(23);
         m.AccountingToken.resize(31);
       },
       XBRC_MD_ERROR},
      {"MsgId and CorrelId",
       [](XBMD& m) {
         // Of these two the CorrelId check comes later, so its reason wins.
         m.MsgId.resize(1);
         m.CorrelId.resize(1);
       },
       XBRC_CORREL_ID_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    XBMD md = NewXBMD();
    c.damage(md);
    XBPMO pmo = NewXBPMO();
    const Error put = queue.Put(md, pmo, std::vector<uint8_t>{1});
    EXPECT_EQ(put, Error::FromReturn({XBCC_FAILED, c.reason, "XBPUT"}));
    XBGMO gmo = NewXBGMO();
    std::vector<uint8_t> buffer(16);
    auto length = queue.Get(md, gmo, buffer);
    // A refused Get still carries a value, a length of 0, beside its error.
    EXPECT_EQ(length.value(), 0);
    EXPECT_EQ(length.error(), Error::FromReturn({XBCC_FAILED, c.reason, "XBGET"}));
    EXPECT_EQ(checkMD(md, "XBCB"), Error::FromReturn({XBCC_FAILED, c.reason, "XBCB"}));
  }
  // The fake is not reset inside the loop, so this one count covers both the Put and the Get of
  // every row.
  EXPECT_EQ(Fake::get().calls(), 0u);
  XBMD good = NewXBMD();
  // Lengths of exactly 8 pass, as do the empty strings of a new descriptor; 7 and 9 were refused
  // above.
  good.PutDate = "20230504";
  good.PutTime = "07080912";
  EXPECT_TRUE(checkMD(good, "XBPUT").ok());
}

TEST_F(MessageTest, MessageTokenCheck) {
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  // One byte short of the 16 that a new record has. The token belongs to the get options, so the
  // reason is XBRC_GMO_ERROR and not one of the descriptor's.
  gmo.MsgToken.resize(15);
  std::vector<uint8_t> buffer(16);
  auto length = queue.Get(md, gmo, buffer);
  EXPECT_EQ(length.error().text(), "XBGET: XBCC = XBCC_FAILED [2] XBRC = XBRC_GMO_ERROR [2186]");
  EXPECT_EQ(length.value(), 0);
  EXPECT_EQ(Fake::get().calls(), 0u);
}

TEST_F(MessageTest, GetOptionsGoingInAndBack) {
  // Answers the get by changing fields the caller should see, plus a message handle that it should
  // not.
  Fake::get().onGet = [](::XBMD*, ::XBGMO* gmo, XBLONG, uint8_t*, XBLONG* n, XBLONG*, XBLONG*) {
    xbmtest::fillField(gmo->ResolvedQName, "AXB.REPLY");
    gmo->GroupStatus = 'L';
    gmo->ReturnedLength = 3;
    gmo->MsgHandle = 99;  // not read back below version 4
    *n = 3;
  };
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  gmo.Options = XBGMO_NO_WAIT | XBGMO_CONVERT;
  gmo.WaitInterval = 5000;
  // The last of the 16 bytes, so a copy that stops early is noticed.
  gmo.MsgToken[15] = 0x0F;
  std::vector<uint8_t> buffer(8);
  auto length = queue.Get(md, gmo, buffer);
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(length.value(), 3);
  const ::XBGMO& c = Fake::get().gets.at(0).gmo;
  EXPECT_EQ(std::string(c.StrucId, 4), "GMO ");
  EXPECT_EQ(c.Version, 1);
  // XBGMO_NO_WAIT is missing from the expected value although the caller gave it, which holds
  // because that constant sets no bit.
  EXPECT_EQ(c.Options, XBGMO_CONVERT | XBGMO_FAIL_IF_QUIESCING);
  EXPECT_EQ(c.WaitInterval, 5000);
  EXPECT_EQ(c.MatchOptions, 3);
  EXPECT_EQ(c.GroupStatus, ' ');
  EXPECT_EQ(c.SegmentStatus, ' ');
  EXPECT_EQ(c.Segmentation, ' ');
  EXPECT_EQ(c.Reserved1, ' ');
  EXPECT_EQ(c.MsgToken[15], 0x0F);
  EXPECT_EQ(c.ReturnedLength, -1);
  EXPECT_EQ(c.MsgHandle, 0);

  EXPECT_EQ(gmo.Options, XBGMO_CONVERT | XBGMO_FAIL_IF_QUIESCING);
  EXPECT_EQ(gmo.ResolvedQName, "AXB.REPLY");
  EXPECT_EQ(gmo.GroupStatus, 'L');
  EXPECT_EQ(gmo.ReturnedLength, 3);
  // The hook's 99 is ignored: no handle was given, so the version stayed at 1.
  EXPECT_EQ(gmo.MsgHandle.hMsg, 0);
}

TEST_F(MessageTest, MessageHandleInGetOptions) {
  Fake::get().onGet = [](::XBMD*, ::XBGMO* gmo, XBLONG, uint8_t*, XBLONG*, XBLONG*, XBLONG*) {
    gmo->MsgHandle = 1234;
  };
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  // A handle that is not 0 makes Get raise the version to 4. From then on the handle is also read
  // back, so the record ends with the hook's 1234 in place of 77.
  gmo.MsgHandle.hMsg = 77;
  std::vector<uint8_t> buffer(8);
  auto length = queue.Get(md, gmo, buffer);
  ASSERT_TRUE(length.ok());
  EXPECT_EQ(Fake::get().gets.at(0).gmo.Version, 4);
  EXPECT_EQ(Fake::get().gets.at(0).gmo.MsgHandle, 77);
  EXPECT_EQ(gmo.Version, 4);
  EXPECT_EQ(gmo.MsgHandle.hMsg, 1234);
}

// The date and time come back as text and are combined into PutDateTime only when both are
// complete; otherwise it is empty and the get still succeeds.
TEST_F(MessageTest, DescriptorComingBack) {
  struct Case {
    const char* name;
    const char* date;
    const char* time;
    XBTime want;
  } cases[] = {
      {"put date and time", "20230504", "07080912",
       sys_days{2023y / May / 4} + 7h + 8min + 9s + 120ms},
      {"put time of 7 characters", "20230504", "0708091", std::nullopt},
      {"no put date", "", "", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake::get().reset();
    const std::string date = c.date;
    const std::string time = c.time;
    // Holds `date` and `time` by reference, so it may run only within this pass of the loop.
    Fake::get().onGet = [&](::XBMD* md, ::XBGMO*, XBLONG, uint8_t*, XBLONG*, XBLONG*, XBLONG*) {
      // Cleared first because the texts can be shorter than the field: "0708091" then ends in a
      // NUL and is read as 7 characters.
      std::memset(md->PutDate, 0, 8);
      std::memset(md->PutTime, 0, 8);
      std::memcpy(md->PutDate, date.data(), date.size());
      std::memcpy(md->PutTime, time.data(), time.size());
      std::memcpy(md->Format, "XBADMIN ", 8);
      xbmtest::fillField(md->PutApplName, "qmgr");
      md->MsgId[0] = 0x11;
      md->CorrelId[23] = 0x22;
      md->BackoutCount = 2;
      md->Encoding = 273;
    };
    XBMD md = NewXBMD();
    XBGMO gmo = NewXBGMO();
    std::vector<uint8_t> buffer(8);
    auto length = queue.Get(md, gmo, buffer);
    ASSERT_TRUE(length.ok());
    // The hundredths "12" come back as 120 ms, so a time put with 125 ms does not return exactly.
    EXPECT_EQ(md.PutDateTime, c.want);
    EXPECT_EQ(md.PutDate, c.date);
    // The blank that pads the field going in is trimmed coming back.
    EXPECT_EQ(md.Format, "XBADMIN");
    EXPECT_EQ(md.PutApplName, "qmgr");
    EXPECT_EQ(md.MsgId[0], 0x11);
    EXPECT_EQ(md.CorrelId[23], 0x22);
    EXPECT_EQ(md.BackoutCount, 2);
    EXPECT_EQ(md.Encoding, 273);
  }
}

// Records kept from get to get, as the status and publication reads keep
// them: what comes back replaces every field, and a reset gives back the
// defaults going in, whatever an earlier get left.
TEST_F(MessageTest, RecordsKeptFromGetToGetHoldOnlyTheLastGet) {
  Fake::get().onGet = [](::XBMD* c, ::XBGMO* cgmo, XBLONG, uint8_t*, XBLONG*, XBLONG*, XBLONG*) {
    xbmtest::fillField(c->ReplyToQ, "A.REPLY.QUEUE.NAME.LONGER.THAN.SHORT.TEXTS");
    xbmtest::fillField(c->PutApplName, "a put application name");
    xbmtest::fillField(c->PutDate, "20270102");
    // Eight digits, read as 20:15:00.00, so that PutDateTime is set and the reset at the end has
    // something to clear.
    xbmtest::fillField(c->PutTime, "20150000");
    std::memset(c->MsgId, 0x33, sizeof c->MsgId);
    c->MsgType = XBMT_REPLY;
    xbmtest::fillField(cgmo->ResolvedQName, "A.RESOLVED.QUEUE.LONGER.THAN.SHORT.TEXTS");
  };
  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  std::vector<uint8_t> buffer(8);
  ASSERT_TRUE(queue.Get(md, gmo, buffer).ok());
  ASSERT_EQ(md.ReplyToQ, "A.REPLY.QUEUE.NAME.LONGER.THAN.SHORT.TEXTS");
  ASSERT_TRUE(md.PutDateTime.has_value());

  // Without a reset: shorter and empty texts, no leftovers of the longer ones.
  Fake::get().onGet = [](::XBMD* c, ::XBGMO* cgmo, XBLONG, uint8_t*, XBLONG*, XBLONG*, XBLONG*) {
    xbmtest::fillField(c->ReplyToQ, "Q");
    std::memset(c->PutApplName, 0, sizeof c->PutApplName);
    // Writes just 12 of the 24 bytes. The others keep the 0x33 that the first get left in `md`,
    // since the descriptor is sent with its current values on each get.
    std::memset(c->MsgId, 0x44, 12);
    std::memset(cgmo->ResolvedQName, ' ', sizeof cgmo->ResolvedQName);
  };
  ASSERT_TRUE(queue.Get(md, gmo, buffer).ok());
  EXPECT_EQ(md.ReplyToQ, "Q");
  EXPECT_EQ(md.PutApplName, "");
  ASSERT_EQ(md.MsgId.size(), 24u);
  EXPECT_EQ(md.MsgId[11], 0x44);
  EXPECT_EQ(md.MsgId[12], 0x33);
  EXPECT_EQ(gmo.ResolvedQName, "");

  // A reset record goes in as a new one does, field for field.
  Fake::get().reset();
  XBMD fresh = NewXBMD();
  XBGMO freshGMO = NewXBGMO();
  ASSERT_TRUE(queue.Get(fresh, freshGMO, buffer).ok());
  // Both records are dirty from the gets above; the reset functions return the record itself, so
  // they can stand in the call.
  ASSERT_TRUE(queue.Get(ResetXBMD(md), ResetXBGMO(gmo), buffer).ok());
  ASSERT_EQ(Fake::get().gets.size(), 2u);
  // Binding to a const reference keeps the temporary pair, and so both copies of the recorded
  // calls, alive to the end of the test.
  const auto& [a, b] = std::pair(Fake::get().gets[0], Fake::get().gets[1]);
  EXPECT_EQ(std::memcmp(&a.md, &b.md, sizeof a.md), 0);
  EXPECT_EQ(std::memcmp(&a.gmo, &b.gmo, sizeof a.gmo), 0);
  EXPECT_FALSE(md.PutDateTime.has_value());
}

// Covers a name one short of 8, an empty one, a shorter one and one of 10 characters, which loses
// its last two.
TEST_F(MessageTest, FormatIsBlankPaddedOrCut) {
  const std::pair<std::string, std::string> cases[] = {
      {"XBADMIN", "XBADMIN "}, {"", "        "}, {"XBSTR", "XBSTR   "}, {"LONGFORMAT", "LONGFORM"}};
  for (const auto& [format, want] : cases) {
    SCOPED_TRACE(format);
    Fake::get().reset();
    XBMD md = NewXBMD();
    md.Format = format;
    XBPMO pmo = NewXBPMO();
    ASSERT_TRUE(queue.Put(md, pmo, {}).ok());
    EXPECT_EQ(field(Fake::get().put.at(0).md.Format), want);
  }
}

}  // namespace
}  // namespace zarvo
