// The descriptors' codec: what one end writes the other reads back, texts
// trimmed, and a text longer than its field fails the reader.
#include <gtest/gtest.h>

#include <functional>

#include "descriptors.h"

namespace {

// Drops the first 8 bytes of the finished frame (4 of length, 2 of version, 2 of operation),
// leaving what ParseHeader would hand on as the fields. The result is a copy that the caller must
// keep in a variable, because Reader holds only a span over it.
std::vector<uint8_t> Fields(xbwire::Writer& w) {
  const auto& frame = w.Finish();
  return std::vector<uint8_t>(frame.begin() + 8, frame.end());
}

// Every text fits its field and has no trailing blanks, so trimming changes nothing and the record
// can be compared whole after a round trip. The date and time fill their 8 bytes exactly, which
// shows that the limit itself is accepted.
xbwire::MsgDesc SampleMD() {
  xbwire::MsgDesc md;
  md.report = 1;
  md.msgType = 2;
  md.expiry = 3;
  md.feedback = 4;
  md.encoding = 5;
  md.codedCharSetId = 1208;
  md.format = "XBADMIN";
  md.priority = 7;
  md.persistence = 1;
  // One id is marked in its first byte and the other in its last, so swapped or shifted ids would
  // compare unequal.
  md.msgId[0] = 0xAA;
  md.correlId[23] = 0xBB;
  md.backoutCount = 9;
  md.replyToQ = "REPLY.Q";
  md.replyToQMgr = "QM1";
  md.userIdentifier = "app";
  md.putApplType = 6;
  md.putApplName = "tester";
  md.putDate = "20260101";
  md.putTime = "12000000";
  return md;
}

// Compares field by field without stopping at the first difference. A field added to MsgDesc needs
// a line here and a non-default value in SampleMD, or its loss on the wire would go unnoticed.
void ExpectSame(const xbwire::MsgDesc& a, const xbwire::MsgDesc& b) {
  EXPECT_EQ(a.report, b.report);
  EXPECT_EQ(a.msgType, b.msgType);
  EXPECT_EQ(a.expiry, b.expiry);
  EXPECT_EQ(a.feedback, b.feedback);
  EXPECT_EQ(a.encoding, b.encoding);
  EXPECT_EQ(a.codedCharSetId, b.codedCharSetId);
  EXPECT_EQ(a.format, b.format);
  EXPECT_EQ(a.priority, b.priority);
  EXPECT_EQ(a.persistence, b.persistence);
  EXPECT_EQ(a.msgId, b.msgId);
  EXPECT_EQ(a.correlId, b.correlId);
  EXPECT_EQ(a.backoutCount, b.backoutCount);
  EXPECT_EQ(a.replyToQ, b.replyToQ);
  EXPECT_EQ(a.replyToQMgr, b.replyToQMgr);
  EXPECT_EQ(a.userIdentifier, b.userIdentifier);
  EXPECT_EQ(a.putApplType, b.putApplType);
  EXPECT_EQ(a.putApplName, b.putApplName);
  EXPECT_EQ(a.putDate, b.putDate);
  EXPECT_EQ(a.putTime, b.putTime);
}

TEST(Descriptors, MessageDescriptorRoundTrips) {
  xbwire::Writer w;
  w.Start(xbwire::Op::kPut);
  xbwire::WriteMsgDesc(w, SampleMD());
  auto fields = Fields(w);
  xbwire::Reader r(fields);
  xbwire::MsgDesc back;
  xbwire::ReadMsgDesc(r, &back);
  // AtEnd needs both a reader that has not failed and no bytes left over, so a field written but
  // never read fails here too.
  EXPECT_TRUE(r.AtEnd());
  ExpectSame(back, SampleMD());
}

TEST(Descriptors, MessageDescriptorTextsAreTrimmedAndBounded) {
  struct Case {
    const char* what;
    std::function<void(xbwire::MsgDesc&)> change;
    bool ok;
  };
  // Each case changes one field of a valid record, so the outcome rests on that field alone. The
  // rejected texts are one byte over their limit, such as 49 for 48. The NUL case passes its
  // length of 6 because a plain literal would end at the NUL; trimming leaves "R".
  const Case cases[] = {
      {"blank-padded format", [](xbwire::MsgDesc& m) { m.format = "XBSTR   "; }, true},
      {"NUL-padded reply queue", [](xbwire::MsgDesc& m) { m.replyToQ = std::string("R\0junk", 6); },
       true},
      {"format of 9", [](xbwire::MsgDesc& m) { m.format = "XBADMINXX"; }, false},
      {"reply queue of 49", [](xbwire::MsgDesc& m) { m.replyToQ = std::string(49, 'Q'); }, false},
      {"reply queue manager of 49",
       [](xbwire::MsgDesc& m) { m.replyToQMgr = std::string(49, 'M'); }, false},
      {"user of 13", [](xbwire::MsgDesc& m) { m.userIdentifier = std::string(13, 'u'); }, false},
      {"application of 29", [](xbwire::MsgDesc& m) { m.putApplName = std::string(29, 'a'); },
       false},
      {"date of 9", [](xbwire::MsgDesc& m) { m.putDate = "202601011"; }, false},
      {"time of 9", [](xbwire::MsgDesc& m) { m.putTime = "120000001"; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xbwire::MsgDesc md = SampleMD();
    c.change(md);
    xbwire::Writer w;
    w.Start(xbwire::Op::kPut);
    xbwire::WriteMsgDesc(w, md);
    auto fields = Fields(w);
    xbwire::Reader r(fields);
    xbwire::MsgDesc back;
    xbwire::ReadMsgDesc(r, &back);
    // The writer does not check lengths, so an overlong text crosses intact and the reader fails
    // only in the size check after the last field.
    EXPECT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(r.AtEnd());
      EXPECT_EQ(back.format.find(' '), std::string::npos);
      EXPECT_EQ(back.replyToQ.find('\0'), std::string::npos);
    }
  }
}

TEST(Descriptors, ObjectDescriptorRoundTripsAndIsBounded) {
  xbwire::ObjDesc od;
  od.objectType = 8;
  // These 20 characters come back as 17, since names are trimmed while the topic string below is
  // not.
  od.objectName = "SYSTEM.BASE.TOPIC   ";
  od.objectQMgrName = "QM1";
  od.dynamicQName = "AXB.*";
  od.objectString = "a/b/ ";  // a topic string keeps its blanks
  xbwire::Writer w;
  w.Start(xbwire::Op::kOpen);
  xbwire::WriteObjDesc(w, od);
  auto fields = Fields(w);
  xbwire::Reader r(fields);
  xbwire::ObjDesc back;
  xbwire::ReadObjDesc(r, &back);
  ASSERT_TRUE(r.AtEnd());
  EXPECT_EQ(back.objectType, 8);
  EXPECT_EQ(back.objectName, "SYSTEM.BASE.TOPIC");
  EXPECT_EQ(back.objectQMgrName, "QM1");
  EXPECT_EQ(back.dynamicQName, "AXB.*");
  EXPECT_EQ(back.objectString, "a/b/ ");

  // Each change makes one text a single byte too long: 49 for the names, 10241 for the topic
  // string.
  for (const auto& change : std::vector<std::function<void(xbwire::ObjDesc&)>>{
           [](xbwire::ObjDesc& o) { o.objectName = std::string(49, 'N'); },
           [](xbwire::ObjDesc& o) { o.objectQMgrName = std::string(49, 'M'); },
           [](xbwire::ObjDesc& o) { o.dynamicQName = std::string(49, 'D'); },
           [](xbwire::ObjDesc& o) { o.objectString = std::string(10241, 't'); }}) {
    xbwire::ObjDesc bad = od;
    change(bad);
    xbwire::Writer wb;
    wb.Start(xbwire::Op::kOpen);
    xbwire::WriteObjDesc(wb, bad);
    auto f = Fields(wb);
    xbwire::Reader rb(f);
    xbwire::ObjDesc out;
    xbwire::ReadObjDesc(rb, &out);
    EXPECT_FALSE(rb.ok());
  }
}

TEST(Descriptors, ResolvedNamesRoundTrip) {
  xbwire::Writer w;
  w.Start(xbwire::Op::kOpen);
  // The values are matched to the members of Resolved by position, so reordering its three strings
  // would still compile but change what is tested.
  xbwire::WriteResolved(w, {"AXB.1", "QM1", "a/b", 8});
  auto fields = Fields(w);
  xbwire::Reader r(fields);
  xbwire::Resolved back;
  xbwire::ReadResolved(r, &back);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(back.qName, "AXB.1");
  EXPECT_EQ(back.qMgrName, "QM1");
  EXPECT_EQ(back.objectString, "a/b");
  EXPECT_EQ(back.type, 8);
}

}  // namespace
