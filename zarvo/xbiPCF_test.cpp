/*
 * Checks that PCF headers and parameters encode to exact little-endian bytes, that the decoder
 * reads such bytes back, and that damaged input ends in a bounded result. Expected bytes come from
 * a small hand-written builder, so an error shared by encoder and decoder cannot hide itself.
 * Decoding is a walk: the header yields a starting offset, then each parameter read returns how
 * many bytes it used, and the caller adds that to the offset until the buffer ends. The later
 * tests decode the same bytes into reused records and compare them with freshly built parameters.
 * Reports of unknown types go through one process-wide callback, which a scoped object installs
 * and removes.
 */
#include "zarvo/xbiPCF.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "xbmc.h"
#include "zarvo/testing/pcfsamples.h"

namespace zarvo {
namespace {

using Bytes = std::vector<uint8_t>;

// Builds wire bytes by hand, little-endian, so that the tests state the
// layout independently of the encoder.
class Wire {
 public:
  // The wide argument lets callers pass negative and oversized values alike; the cast keeps the
  // low 32 bits. For -2 the bytes are FE FF FF FF, and 4294967297 would come out as 01 00 00 00.
  Wire& i32(int64_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) b_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // Same scheme over eight bytes, lowest first, with negative values in two's complement.
  Wire& i64(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; i++) b_.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  // Adds the characters alone. Length fields and padding to a multiple of four are up to the
  // caller, which is what lets the damaged cases state lengths that do not match the text.
  Wire& text(std::string_view s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Wire& raw(std::initializer_list<uint8_t> bytes) {
    b_.insert(b_.end(), bytes);
    return *this;
  }
  Wire& append(const Bytes& bytes) {
    b_.insert(b_.end(), bytes.begin(), bytes.end());
    return *this;
  }
  // The reference lives only as long as the builder. A chain on a temporary Wire must therefore be
  // copied into a Bytes value in the same statement, while a named Wire may be read by reference
  // as long as it stays in scope.
  [[nodiscard]] const Bytes& bytes() const { return b_; }

 private:
  Bytes b_;
};

// A single integer is held as a one-element Int64Value, the same field that holds the values of an
// integer list.
PCFParameter integer(int32_t parameter, int64_t value) {
  PCFParameter p;
  p.Type = XBCFT_INTEGER;
  p.Parameter = parameter;
  p.Int64Value = {value};
  return p;
}

// A single string is likewise a one-element String. CodedCharSetId is left as the default.
PCFParameter text(int32_t parameter, std::string value) {
  PCFParameter p;
  p.Type = XBCFT_STRING;
  p.Parameter = parameter;
  p.String = {std::move(value)};
  return p;
}

// The lines the decoder reports while one is alive; nothing is reported
// without it.
class Diagnostics {
 public:
  // The list is shared by all instances, so it is emptied first; otherwise lines from an earlier
  // test would be counted here. Only one instance should be alive at a time, since a second one
  // would clear the lines and replace the callback of the first.
  Diagnostics() {
    lines().clear();
    SetPCFDiagnostics(&record);
  }
  ~Diagnostics() { SetPCFDiagnostics(nullptr); }
  // The callback is a static function with no object to write to, so the lines sit in static
  // storage. They outlive the instance and stay readable until the next one is constructed.
  static std::vector<std::string>& lines() {
    static std::vector<std::string> l;
    return l;
  }

 private:
  // The view is copied into an owned string, because the text behind it need not exist once the
  // callback has returned.
  static void record(std::string_view line) { lines().emplace_back(line); }
};

// Compares the encoder with hand-built bytes. StrucLength covers the padding: "QUEUE" has a fixed
// part of 20 bytes plus 5 letters rounded up to 8, giving 28, while the length field still says 5.
// A group states only its own 16 bytes, so the extent of its children has to be found through the
// count.
TEST(PCFEncodeTest, Structures) {
  PCFParameter emptyList;
  emptyList.Type = XBCFT_INTEGER_LIST;
  emptyList.Parameter = 1003;
  PCFParameter list = emptyList;
  // 4294967297 is 2^32 + 1, so its low 32 bits leave 1 as the last value on the wire.
  list.Int64Value = {1, -2, 4294967297};
  PCFParameter group;
  group.Type = XBCFT_GROUP;
  group.Parameter = 8001;
  group.ParameterCount = 7;  // not used: the count is that of GroupList
  group.GroupList = {integer(1, 5), integer(2, 6)};
  PCFParameter withCcsid = text(3, "abc");
  withCcsid.CodedCharSetId = 1208;  // not encoded: the default is always written

  struct Case {
    const char* name;
    PCFParameter p;
    Bytes want;
  } cases[] = {
      {"integer", integer(3, 42), Wire().i32(3).i32(16).i32(3).i32(42).bytes()},
      {"integer cut to 32 bits", integer(3, 4294967297),
       Wire().i32(3).i32(16).i32(3).i32(1).bytes()},
      {"negative integer", integer(3, -1),
       Wire().i32(3).i32(16).i32(3).raw({0xFF, 0xFF, 0xFF, 0xFF}).bytes()},
      {"empty string", text(2016, ""), Wire().i32(4).i32(20).i32(2016).i32(0).i32(0).bytes()},
      {"five letters", text(2016, "QUEUE"),
       Wire().i32(4).i32(28).i32(2016).i32(0).i32(5).text("QUEUE").raw({0, 0, 0}).bytes()},
      {"eight letters", text(2016, "ABCDEFGH"),
       Wire().i32(4).i32(28).i32(2016).i32(0).i32(8).text("ABCDEFGH").bytes()},
      {"coded character set ignored", withCcsid,
       Wire().i32(4).i32(24).i32(3).i32(0).i32(3).text("abc").raw({0}).bytes()},
      {"empty integer list", emptyList, Wire().i32(5).i32(16).i32(1003).i32(0).bytes()},
      {"integer list", list, Wire().i32(5).i32(28).i32(1003).i32(3).i32(1).i32(-2).i32(1).bytes()},
      {"group of two integers", group,
       Wire()
           .i32(20)
           .i32(16)
           .i32(8001)
           .i32(2)
           .i32(3)
           .i32(16)
           .i32(1)
           .i32(5)
           .i32(3)
           .i32(16)
           .i32(2)
           .i32(6)
           .bytes()},
  };
  for (const Case& c : cases) {
    // Names the row in any failure message. The check below is an EXPECT, so one bad row does not
    // hide the ones after it.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.p.Bytes(), c.want);
  }
}

// With Int64Value and String left empty there is no first element to take, yet the structure must
// still be complete: 16 bytes with value 0, and 20 bytes with length 0.
TEST(PCFEncodeTest, MissingValuesEncodeAsZeroAndEmpty) {
  PCFParameter i;
  i.Type = XBCFT_INTEGER;
  i.Parameter = 9;
  EXPECT_EQ(i.Bytes(), Wire().i32(3).i32(16).i32(9).i32(0).bytes());
  PCFParameter s;
  s.Type = XBCFT_STRING;
  s.Parameter = 9;
  EXPECT_EQ(s.Bytes(), Wire().i32(4).i32(20).i32(9).i32(0).i32(0).bytes());
}

TEST(PCFEncodeTest, TypesThatAreNotEncoded) {
  // Several of these types can be decoded although they have no encoding here. Both value fields
  // are filled below, so an empty result is due to the type and not to a missing value.
  for (int32_t type : {XBCFT_STRING_LIST, XBCFT_BYTE_STRING, XBCFT_INTEGER64, XBCFT_INTEGER64_LIST,
                       XBCFT_INTEGER_FILTER, XBCFT_NONE, 99}) {
    SCOPED_TRACE(type);
    PCFParameter p;
    p.Type = type;
    p.Int64Value = {1};
    p.String = {"x"};
    // The encoder reports on standard output, unlike the decoder, whose lines go to the
    // diagnostics callback.
    testing::internal::CaptureStdout();
    const Bytes b = p.Bytes();
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "xbiPCF: Trying to serialise PCF parameter. Unknown PCF type " +
                  std::to_string(type) + "\n");
    EXPECT_TRUE(b.empty());
  }
}

// A child that is not encoded is not counted either: a count that included it
// would make the decoder take the next structure as part of the group.
TEST(PCFEncodeTest, GroupCountsOnlyTheChildrenItEncodes) {
  PCFParameter bad;
  bad.Type = XBCFT_INTEGER64;
  PCFParameter inner;
  inner.Type = XBCFT_GROUP;
  inner.Parameter = 8002;
  inner.GroupList = {bad};
  PCFParameter group;
  group.Type = XBCFT_GROUP;
  group.Parameter = 8001;
  // The unsupported child occurs twice, once directly and once inside the inner group, hence two
  // reported lines. The outer count becomes 2 (the integer and the inner group) and the inner
  // count becomes 0, although the inner group itself is still written.
  group.GroupList = {integer(1, 5), bad, inner};
  testing::internal::CaptureStdout();
  const Bytes b = group.Bytes();
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "xbiPCF: Trying to serialise PCF parameter. Unknown PCF type 23\n"
            "xbiPCF: Trying to serialise PCF parameter. Unknown PCF type 23\n");
  EXPECT_EQ(b, Wire()
                   .i32(20)
                   .i32(16)
                   .i32(8001)
                   .i32(2)
                   .i32(3)
                   .i32(16)
                   .i32(1)
                   .i32(5)
                   .i32(20)
                   .i32(16)
                   .i32(8002)
                   .i32(0)
                   .bytes());

  // Followed by another parameter, the group decodes as it was meant.
  Bytes body = b;
  const Bytes next = integer(2, 6).Bytes();
  body.insert(body.end(), next.begin(), next.end());
  // The group takes 48 bytes: its own header, one integer and the empty inner group, 16 bytes
  // apiece. Had the outer count been 3, the integer that follows would have been swallowed as a
  // third child and used would be 64.
  auto [g, used] = ReadPCFParameter(body);
  EXPECT_EQ(used, b.size());
  ASSERT_EQ(g.GroupList.size(), 2u);
  EXPECT_TRUE(g.GroupList[1].GroupList.empty());
  auto [p, rest] = ReadPCFParameter(std::span(body).subspan(used));
  EXPECT_EQ(p.Parameter, 2);
  EXPECT_EQ(p.Int64Value, std::vector<int64_t>{6});
}

TEST(PCFHeaderTest, NewHeaderAndItsBytes) {
  // A new header is usable as a single, final message: sequence number 1, marked as last, and a
  // length of 36 for its nine 4-byte fields. Type and Version are set by the test before it
  // encodes.
  XBCFH h = NewXBCFH();
  EXPECT_EQ(h.StrucLength, 36);
  EXPECT_EQ(h.MsgSeqNumber, 1);
  EXPECT_EQ(h.Control, XBCFC_LAST);
  EXPECT_EQ(h.Command, 0);
  EXPECT_EQ(h.CompCode, 0);
  EXPECT_EQ(h.Reason, 0);
  EXPECT_EQ(h.ParameterCount, 0);

  h.Type = XBCFT_COMMAND_XR;
  h.Version = 3;
  h.Command = 42;
  h.ParameterCount = 2;
  h.Reason = -7;
  EXPECT_EQ(h.Bytes(),
            Wire().i32(16).i32(36).i32(3).i32(42).i32(1).i32(1).i32(0).i32(-7).i32(2).bytes());

  // The encoded size follows StrucLength, not the number of fields: with 40, four zero bytes come
  // after the nine fields.
  h.StrucLength = 40;
  const Bytes longer = h.Bytes();
  ASSERT_EQ(longer.size(), 40u);
  EXPECT_EQ(Bytes(longer.begin() + 36, longer.end()), Bytes(4, 0));
}

TEST(PCFHeaderTest, Read) {
  const Bytes wire =
      Wire().i32(18).i32(99).i32(3).i32(42).i32(2).i32(0).i32(2).i32(3008).i32(5).bytes();
  // 35 bytes is one short of a full header. The result is then empty with 0 bytes used, so a
  // caller has to test it before reading fields or starting a walk.
  auto [none, zero] = ReadPCFHeader(std::span(wire).first(35));
  EXPECT_FALSE(none.has_value());
  EXPECT_EQ(zero, 0u);
  EXPECT_EQ(ReadPCFHeader({}).second, 0u);

  auto [h, used] = ReadPCFHeader(wire);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(used, 36u);  // the header's own StrucLength (99) is not used
  EXPECT_EQ(h->Type, XBCFT_XR_ITEM);
  EXPECT_EQ(h->StrucLength, 99);
  EXPECT_EQ(h->Version, 3);
  EXPECT_EQ(h->Command, 42);
  EXPECT_EQ(h->MsgSeqNumber, 2);
  EXPECT_EQ(h->Control, XBCFC_NOT_LAST);
  EXPECT_EQ(h->CompCode, 2);
  EXPECT_EQ(h->Reason, 3008);
  EXPECT_EQ(h->ParameterCount, 5);
}

// Well-formed input for the types the decoder understands, except groups. Integers are widened
// with their sign, text is cut at a NUL and trimmed, and byte strings become lowercase hex. In the
// string list the fixed part is 24 bytes and three names of 48 follow, giving 168; a name that
// fills all 48 has no terminator. The single 64-bit integer starts at byte 16, after four bytes
// that are skipped whatever they hold.
TEST(PCFDecodeTest, Structures) {
  struct Case {
    const char* name;
    Bytes wire;
    size_t used;
    int32_t type;
    int32_t parameter;
    std::vector<int64_t> ints;
    std::vector<std::string> strings;
    // Rows that leave this out expect 0, either because their wire value is 0 or because the type
    // carries no character set.
    int32_t ccsid = 0;
  } cases[] = {
      {"integer -1 is sign-extended",
       Wire().i32(3).i32(16).i32(1).i32(-1).bytes(),
       16,
       3,
       1,
       {-1},
       {}},
      {"name padded with blanks",
       Wire().i32(4).i32(28).i32(3501).i32(1208).i32(8).text("ABC     ").bytes(),
       28,
       4,
       3501,
       {},
       {"ABC"},
       1208},
      {"name cut at a NUL",
       Wire().i32(4).i32(28).i32(3501).i32(0).i32(8).text("ABC").raw({0}).text("DEFG").bytes(),
       28,
       4,
       3501,
       {},
       {"ABC"}},
      {"string skipped by its StrucLength",
       Wire().i32(4).i32(32).i32(3501).i32(0).i32(2).text("QM").raw({0, 0}).i32(0).i32(0).bytes(),
       32,
       4,
       3501,
       {},
       {"QM"}},
      {"integer list",
       Wire().i32(5).i32(28).i32(7).i32(3).i32(1).i32(-2).i32(3).bytes(),
       28,
       5,
       7,
       {1, -2, 3},
       {}},
      {"string list of three names",
       Wire()
           .i32(6)
           .i32(168)
           .i32(3131)
           .i32(37)
           .i32(3)
           .i32(48)
           .text(std::string("Q1") + std::string(46, ' '))
           .text(std::string("  Q2") + std::string(44, '\0'))
           .text(std::string(48, 'Q'))
           .bytes(),
       168,
       6,
       3131,
       {},
       {"Q1", "Q2", std::string(48, 'Q')},
       37},
      {"byte string in hex",
       Wire().i32(9).i32(20).i32(7016).i32(2).raw({0x01, 0xAB, 0, 0}).bytes(),
       20,
       9,
       7016,
       {},
       {"01ab"}},
      {"64-bit integer",
       Wire().i32(23).i32(24).i32(31).raw({9, 9, 9, 9}).i64(-5000000000).bytes(),
       24,
       23,
       31,
       {-5000000000},
       {}},
      {"64-bit integer list",
       Wire().i32(25).i32(32).i32(32).i32(2).i64(1).i64(INT64_MIN).bytes(),
       32,
       25,
       32,
       {1, INT64_MIN},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Trailing bytes of a following structure must not change anything.
    Bytes buffer = c.wire;
    buffer.insert(buffer.end(), {3, 0, 0, 0, 16, 0, 0, 0});
    auto [p, used] = ReadPCFParameter(buffer);
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(p.Type, c.type);
    EXPECT_EQ(p.Parameter, c.parameter);
    EXPECT_EQ(p.Int64Value, c.ints);
    EXPECT_EQ(p.String, c.strings);
    EXPECT_EQ(p.CodedCharSetId, c.ccsid);
    EXPECT_EQ(p.strucLength(), static_cast<int32_t>(c.used));
    EXPECT_TRUE(p.GroupList.empty());
  }
}

TEST(PCFDecodeTest, NestedGroups) {
  const Bytes wire = Wire()
                         .i32(20)
                         .i32(16)
                         .i32(8001)
                         .i32(2)  // outer group
                         .i32(3)
                         .i32(16)
                         .i32(1)
                         .i32(5)  // integer
                         .i32(20)
                         .i32(16)
                         .i32(8002)
                         .i32(1)  // inner group
                         .i32(4)
                         .i32(24)
                         .i32(2)
                         .i32(0)
                         .i32(4)
                         .text("NAME")
                         .i32(3)
                         .i32(16)
                         .i32(99)
                         .i32(0)  // next top-level structure
                         .bytes();
  auto [p, used] = ReadPCFParameter(wire);
  // The group's StrucLength is 16, so the distance moved has to come from decoding the children:
  // 72 of the 88 bytes. The last 16 belong to the next top-level structure and must stay unread.
  EXPECT_EQ(used, 16u + 16u + 16u + 24u);
  EXPECT_EQ(p.Type, XBCFT_GROUP);
  EXPECT_EQ(p.Parameter, 8001);
  EXPECT_EQ(p.ParameterCount, 2);
  ASSERT_EQ(p.GroupList.size(), 2u);
  EXPECT_EQ(p.GroupList[0].Int64Value, std::vector<int64_t>{5});
  const PCFParameter& inner = p.GroupList[1];
  EXPECT_EQ(inner.Parameter, 8002);
  ASSERT_EQ(inner.GroupList.size(), 1u);
  EXPECT_EQ(inner.GroupList[0].String, std::vector<std::string>{"NAME"});
}

TEST(PCFDecodeTest, UnknownTypeIsReportedAndSkipped) {
  // An integer filter: Type, StrucLength, Parameter, Operator, Value.
  const Bytes wire = Wire().i32(13).i32(20).i32(1).i32(4).i32(7).i32(3).i32(16).bytes();
  // Must be installed before the read, or the report would be lost. The input holds 28 bytes while
  // StrucLength is 20, so the last 8 show that the skip stops at the end of the unknown structure.
  Diagnostics d;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  auto [p, used] = ReadPCFParameter(wire);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(Diagnostics::lines(),
            std::vector<std::string>{"xbiPCF: Skipped a PCF structure of unknown type 13 (20 "
                                     "bytes); further ones in the same message are skipped "
                                     "unreported"});
  EXPECT_EQ(used, 20u);
  EXPECT_EQ(p.Type, XBCFT_INTEGER_FILTER);
  // The wire holds 1 in this place, but nothing after the length is interpreted for an unknown
  // type. Only Type is kept, so that a caller can tell what was skipped.
  EXPECT_EQ(p.Parameter, 0);
  EXPECT_TRUE(p.Int64Value.empty());
  EXPECT_TRUE(p.String.empty());
}

// However many unknown structures a message holds, it draws one line, and
// nothing goes to standard output or standard error.
TEST(PCFDecodeTest, OneLinePerMessage) {
  // A 36-byte header followed by the given number of 12-byte structures of type 99. The third word
  // differs from one to the next, though the decoder does not interpret it.
  const auto message = [](int unknown) {
    XBCFH h = NewXBCFH();
    h.ParameterCount = unknown;
    Wire w;
    w.append(h.Bytes());
    for (int i = 0; i < unknown; i++) w.i32(99).i32(12).i32(i);
    return w.bytes();
  };
  // Walks the message `times` times, as the collectors walk the replies
  // they receive into one buffer; returns the lines reported.
  const auto walk = [](const Bytes& m, int times) {
    // A fresh recorder for each walk starts from an empty list, so the sizes checked below belong
    // to that walk alone. The lines are returned by value.
    Diagnostics d;
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    for (int i = 0; i < times; i++) {
      // Reading the header marks the start of a message and allows one more report. That is why
      // walking the same 50-structure buffer twice gives 2 lines rather than 1 or 100. A collector
      // that skipped this call would lose the reports for later messages.
      auto [h, offset] = ReadPCFHeader(m);
      while (offset < m.size()) offset += ReadPCFParameter(std::span(m).subspan(offset)).second;
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    return Diagnostics::lines();
  };
  EXPECT_EQ(walk(message(1), 1).size(), 1u);
  const std::vector<std::string> fifty = walk(message(50), 1);
  ASSERT_EQ(fifty.size(), 1u);
  EXPECT_NE(fifty[0].find("unknown type 99 (12 bytes)"), std::string::npos) << fifty[0];
  EXPECT_EQ(walk(message(50), 2).size(), 2u) << "each message read into the same buffer";
  EXPECT_EQ(walk(message(0), 3).size(), 0u);
}

TEST(PCFRoundTripTest, CommandMessage) {
  XBCFH h = NewXBCFH();
  h.Type = XBCFT_COMMAND_XR;
  h.Version = 3;
  h.Command = 42;
  PCFParameter list;
  list.Type = XBCFT_INTEGER_LIST;
  list.Parameter = 1405;
  list.Int64Value = {1501, 1502, -3};
  PCFParameter group;
  group.Type = XBCFT_GROUP;
  group.Parameter = 8001;
  group.GroupList = {text(3501, "SYSTEM.DEF.SVRCONN"), integer(1511, 6)};
  const std::vector<PCFParameter> params = {text(3501, "*"), integer(1511, -1), list, group};

  // The parameters are encoded before the header because ParameterCount is only complete after
  // this loop. Encoding the header first would write a count of 0.
  Bytes body;
  for (const PCFParameter& p : params) {
    h.ParameterCount++;
    const Bytes b = p.Bytes();
    body.insert(body.end(), b.begin(), b.end());
  }
  Bytes message = h.Bytes();
  message.insert(message.end(), body.begin(), body.end());

  auto [hdr, offset] = ReadPCFHeader(message);
  ASSERT_TRUE(hdr.has_value());
  EXPECT_EQ(hdr->ParameterCount, 4);
  std::vector<PCFParameter> got;
  while (offset < message.size()) {
    auto [p, used] = ReadPCFParameter(std::span(message).subspan(offset));
    // A used count of 0 would leave the offset in place and the loop would not end, so this stops
    // the test at once.
    ASSERT_GT(used, 0u);
    offset += used;
    got.push_back(std::move(p));
  }
  EXPECT_EQ(offset, message.size());
  ASSERT_EQ(got.size(), params.size());
  for (size_t i = 0; i < params.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(got[i].Type, params[i].Type);
    EXPECT_EQ(got[i].Parameter, params[i].Parameter);
    EXPECT_EQ(got[i].Int64Value, params[i].Int64Value);
    EXPECT_EQ(got[i].String, params[i].String);
    // Only the number of children is compared here; their contents are covered by the re-encoding
    // check.
    EXPECT_EQ(got[i].GroupList.size(), params[i].GroupList.size());
    // Re-encoding what was decoded gives the same bytes.
    EXPECT_EQ(got[i].Bytes(), params[i].Bytes());
  }
  // The source group left ParameterCount unset. The 2 comes from the wire, where the encoder wrote
  // the size of GroupList.
  EXPECT_EQ(got[3].ParameterCount, 2);
  EXPECT_EQ(got[3].GroupList[0].String, std::vector<std::string>{"SYSTEM.DEF.SVRCONN"});
}

// Damaged and hostile structures: what is read, and how far the walk moves.
TEST(PCFDecodeTest, DamagedStructures) {
  // Lengths and counts on the wire are claims, limited by the bytes present. A string with
  // StrucLength 1000 in a 24-byte buffer uses 24, and one with StrucLength 0 still uses its fixed
  // 20. An integer list claiming INT32_MAX values reads the two that are there and also consumes
  // the odd trailing byte, 16 + 8 + 1 = 25. A cut integer yields 0 instead of a partial value.
  // Zero-length list entries yield no strings, so a huge count cannot turn into a huge list.
  struct Case {
    const char* name;
    Bytes wire;
    size_t used;
    int32_t parameter;
    std::vector<int64_t> ints;
    std::vector<std::string> strings;
    // Rows without a group rely on this default, which also checks that other types leave
    // GroupList empty.
    size_t groupSize = 0;
  } cases[] = {
      {"integer cut after its type", Wire().i32(3).bytes(), 4, 0, {0}, {}},
      {"integer cut inside its value",
       Wire().i32(3).i32(16).i32(7).raw({1, 2}).bytes(),
       14,
       7,
       {0},
       {}},
      {"string with StrucLength 0 moves past its fixed part",
       Wire().i32(4).i32(0).i32(7).i32(0).i32(0).i32(3).i32(16).bytes(),
       20,
       7,
       {},
       {""}},
      {"string with a negative StrucLength",
       Wire().i32(4).i32(-8).i32(7).i32(0).i32(2).text("ab").bytes(),
       20,
       7,
       {},
       {""}},
      {"string longer than the buffer",
       Wire().i32(4).i32(1000).i32(7).i32(0).i32(900).text("QMGR").bytes(),
       24,
       7,
       {},
       {"QMGR"}},
      {"string longer than its structure does not reach into the next",
       Wire().i32(4).i32(24).i32(7).i32(0).i32(8).text("ABCD").i32(3).i32(16).bytes(),
       24,
       7,
       {},
       {"ABCD"}},
      {"string with a negative length",
       Wire().i32(4).i32(24).i32(7).i32(0).i32(-1).text("ABCD").bytes(),
       24,
       7,
       {},
       {""}},
      {"integer list claiming 2^31 values",
       Wire().i32(5).i32(16).i32(7).i32(INT32_MAX).i32(1).i32(2).raw({9}).bytes(),
       25,
       7,
       {1, 2},
       {}},
      {"integer list with a negative count",
       Wire().i32(5).i32(16).i32(7).i32(-4).i32(1).bytes(),
       16,
       7,
       {},
       {}},
      {"64-bit list claiming 2^31 values",
       Wire().i32(25).i32(16).i32(7).i32(INT32_MIN + 1).i64(1).bytes(),
       16,
       7,
       {},
       {}},
      {"64-bit list cut inside a value",
       Wire().i32(25).i32(32).i32(7).i32(2).i64(8).i32(1).bytes(),
       28,
       7,
       {8},
       {}},
      {"string list claiming 2^31 strings of 4 bytes",
       Wire().i32(6).i32(INT32_MAX).i32(7).i32(0).i32(INT32_MAX).i32(4).text("AAAABBBBCC").bytes(),
       34,
       7,
       {},
       {"AAAA", "BBBB"}},
      {"string list with zero-length strings",
       Wire().i32(6).i32(24).i32(7).i32(0).i32(INT32_MAX).i32(0).bytes(),
       24,
       7,
       {},
       {}},
      {"string list longer than its structure",
       Wire().i32(6).i32(28).i32(7).i32(0).i32(2).i32(4).text("AAAABBBB").bytes(),
       28,
       7,
       {},
       {"AAAA"}},
      {"byte string longer than the buffer",
       Wire().i32(9).i32(64).i32(7).i32(64).raw({0xDE, 0xAD}).bytes(),
       18,
       7,
       {},
       {"dead"}},
      {"64-bit integer cut inside its value",
       Wire().i32(23).i32(24).i32(7).i32(0).i32(1).bytes(),
       20,
       7,
       {0},
       {}},
      {"group claiming more structures than present",
       Wire().i32(20).i32(16).i32(7).i32(1000).i32(3).i32(16).i32(1).i32(1).bytes(),
       32,
       7,
       {},
       {},
       1},
      {"group claiming 2^31 structures cut inside the first",
       Wire().i32(20).i32(16).i32(7).i32(INT32_MAX).i32(3).i32(16).bytes(),
       24,
       7,
       {},
       {},
       1},
      {"group with a negative count",
       Wire().i32(20).i32(16).i32(7).i32(-1).i32(3).i32(16).bytes(),
       16,
       7,
       {},
       {},
       0},
      {"group cut inside its header", Wire().i32(20).i32(16).i32(7).bytes(), 12, 7, {}, {}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto [p, used] = ReadPCFParameter(c.wire);
    // The used count is checked along with the values because the next read starts there: too
    // small and leftovers are taken for a structure, too large and the walk leaves the buffer.
    EXPECT_EQ(used, c.used);
    EXPECT_EQ(p.Parameter, c.parameter);
    EXPECT_EQ(p.Int64Value, c.ints);
    EXPECT_EQ(p.String, c.strings);
    EXPECT_EQ(p.GroupList.size(), c.groupSize);
  }
}

TEST(PCFDecodeTest, UnknownTypesWithDamagedLengths) {
  // For an unknown type the only guide is StrucLength, which is bounded on both sides. A length of
  // 0 still moves 8 bytes, past type and length; 4096 stops at the 12 bytes present. With just two
  // bytes the type cannot be read and counts as 0, and both bytes are used up.
  struct Case {
    const char* name;
    Bytes wire;
    size_t used;
  } cases[] = {
      {"StrucLength 0 still moves past type and length",
       Wire().i32(99).i32(0).i32(1).i32(2).bytes(), 8},
      {"StrucLength past the end", Wire().i32(14).i32(4096).i32(1).bytes(), 12},
      {"fewer than four bytes: type 0", Bytes{0x03, 0}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Diagnostics d;
    ReadPCFHeader({});  // each case is a message of its own
    auto [p, used] = ReadPCFParameter(c.wire);
    EXPECT_EQ(used, c.used);
    // The reported size is the number of bytes really skipped, not the claimed StrucLength: the
    // second row reports 12, not 4096.
    EXPECT_EQ(Diagnostics::lines(),
              std::vector<std::string>{"xbiPCF: Skipped a PCF structure of unknown type " +
                                       std::to_string(p.Type) + " (" + std::to_string(c.used) +
                                       " bytes); further ones in the same message are skipped "
                                       "unreported"});
  }
}

TEST(PCFDecodeTest, DeeplyNestedGroupsAreBounded) {
  // GroupList holds its records by value, so destroying a result recurses once for each level
  // kept. Without a limit, the depth of that recursion would be set by the input.
  constexpr int kDepth = 100000;
  Wire w;
  for (int i = 0; i < kDepth; i++) w.i32(20).i32(16).i32(i).i32(1);
  w.i32(3).i32(16).i32(1).i32(1);
  const Bytes& wire = w.bytes();

  auto [p, used] = ReadPCFParameter(wire);
  // All 1,600,016 bytes count as used even though the deeper levels are not decoded. Otherwise the
  // caller would resume in the middle of the group and take its inner parts for top-level
  // structures.
  EXPECT_EQ(used, wire.size());
  const PCFParameter* g = &p;
  // Starts at 1 for the outermost group. Groups are numbered from 0 on the wire, so the innermost
  // one kept has Parameter kMaxPCFGroupDepth and is level kMaxPCFGroupDepth + 1.
  int levels = 1;
  while (!g->GroupList.empty()) {
    ASSERT_EQ(g->GroupList.size(), 1u);
    g = &g->GroupList[0];
    levels++;
  }
  // The innermost group decoded keeps its header but not its contents.
  EXPECT_EQ(levels, kMaxPCFGroupDepth + 1);
  EXPECT_EQ(g->Type, XBCFT_GROUP);
  EXPECT_EQ(g->Parameter, kMaxPCFGroupDepth);
  // The count remains as the wire states it while GroupList is empty, so ParameterCount must not
  // be used as the bound when indexing GroupList.
  EXPECT_EQ(g->ParameterCount, 1);
}

TEST(PCFDecodeTest, GroupsAtTheDepthLimitAreDecoded) {
  Wire w;
  // One level fewer than the first group to lose its contents: the groups are numbered 0 to
  // kMaxPCFGroupDepth - 1, and the integer inside the last of them must still be decoded.
  for (int i = 0; i < kMaxPCFGroupDepth; i++) w.i32(20).i32(16).i32(i).i32(1);
  w.i32(3).i32(16).i32(1).i32(77);
  auto [p, used] = ReadPCFParameter(w.bytes());
  EXPECT_EQ(used, w.bytes().size());
  const PCFParameter* g = &p;
  for (int i = 0; i < kMaxPCFGroupDepth; i++) {
    ASSERT_EQ(g->GroupList.size(), 1u) << "level " << i;
    g = &g->GroupList[0];
  }
  EXPECT_EQ(g->Int64Value, std::vector<int64_t>{77});
}

// Every truncation and many single-byte corruptions of a realistic message:
// the walk always moves forward and stays inside the buffer (the sanitizer
// build checks the reads).
TEST(PCFDecodeTest, WalkOfDamagedMessagesTerminates) {
  PCFParameter list;
  list.Type = XBCFT_INTEGER_LIST;
  list.Parameter = 1405;
  list.Int64Value = {1, 2, 3};
  PCFParameter group;
  group.Type = XBCFT_GROUP;
  group.Parameter = 8001;
  group.GroupList = {text(3501, "CHANNEL.ONE"), integer(1511, 6), list};
  Wire w;
  // The first three structures come from the encoder. The byte string, string list and 64-bit
  // integer below are written by hand, since the encoder does not produce those types.
  w.append(text(2015, "QM1").Bytes()).append(integer(1, 2).Bytes()).append(group.Bytes());
  w.i32(9).i32(20).i32(7016).i32(3).raw({1, 2, 3, 0});
  w.i32(6).i32(32).i32(3131).i32(0).i32(2).i32(4).text("AAAABBBB");
  w.i32(23).i32(24).i32(2).i32(0).i64(12345);
  const Bytes original = w.bytes();

  // An ASSERT returns from the function it is in, so the lambda has to return void, and a failure
  // ends this walk but not the test. The two bounds together prove that the loop ends: each step
  // moves at least one byte and none goes past the buffer.
  auto walk = [](const Bytes& b) {
    size_t offset = 0;
    while (offset < b.size()) {
      auto [p, used] = ReadPCFParameter(std::span(b).subspan(offset));
      ASSERT_GE(used, 1u);
      ASSERT_LE(used, b.size() - offset);
      offset += used;
    }
  };
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (size_t n = 0; n <= original.size(); n++) {
    // The prefix is copied into a vector of its own, so the cut is also the end of the data and a
    // read beyond it can be seen by the sanitizer. A span over the original would hide such a
    // read.
    walk(Bytes(original.begin(), original.begin() + static_cast<ptrdiff_t>(n)));
  }
  // The fixed seed makes the random values the same on every run, so a failure can be repeated.
  std::mt19937 rng(20240501);
  for (size_t i = 0; i < original.size(); i++) {
    // 0x7F and 0x80 lie on either side of the sign bit. In the top byte of a length or count, they
    // turn it into a huge positive or a negative number.
    for (uint8_t v :
         {uint8_t{0}, uint8_t{0x7F}, uint8_t{0x80}, uint8_t{0xFF}, static_cast<uint8_t>(rng())}) {
      Bytes b = original;
      b[i] = v;
      walk(b);
    }
  }
  // The text itself does not matter, but a capture has to be ended before another test can start
  // one.
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
}

// The sample reply that the benchmark decodes, walked as the status
// collectors walk their replies.
TEST(PCFDecodeTest, ChannelStatusReply) {
  const Bytes reply = xbmtest::channelStatusReply();
  auto [h, offset] = ReadPCFHeader(reply);
  ASSERT_TRUE(h.has_value());
  EXPECT_EQ(h->Type, XBCFT_XR_ITEM);
  EXPECT_EQ(h->Command, XBCMD_INQUIRE_CHANNEL_STATUS);
  std::vector<PCFParameter> params;
  while (offset < reply.size()) {
    auto [p, used] = ReadPCFParameter(std::span(reply).subspan(offset));
    offset += used;
    params.push_back(std::move(p));
  }
  EXPECT_EQ(offset, reply.size());
  // ParameterCount covers top-level structures only: the group at index 40 counts once, and its
  // three children are not included.
  ASSERT_EQ(params.size(), static_cast<size_t>(h->ParameterCount));
  EXPECT_EQ(params[0].String, std::vector<std::string>{"SYSTEM.DEF.SVRCONN"});
  EXPECT_EQ(params[0].CodedCharSetId, 1208);
  EXPECT_EQ(params[1].String, std::vector<std::string>{"192.168.10.20(51234)"});
  // stringLength keeps the length stated on the wire, 264, while the trimmed text has only 20
  // characters. Use the size of the string for the text and this value for the layout.
  EXPECT_EQ(params[1].stringLength(), 264);
  // A string that trims to nothing is still one element, so params[2].String[0] exists and is
  // empty.
  EXPECT_EQ(params[2].String, std::vector<std::string>{""});
  const PCFParameter& bytesSent = params[35];
  EXPECT_EQ(bytesSent.Type, XBCFT_INTEGER64);
  // The value is above 2^32, so it would not survive being read as 32 bits.
  EXPECT_EQ(bytesSent.Int64Value, std::vector<int64_t>{9876543210});
  EXPECT_EQ(params[38].Int64Value, (std::vector<int64_t>{1200, 950}));
  const PCFParameter& group = params[40];
  ASSERT_EQ(group.GroupList.size(), 3u);
  EXPECT_EQ(group.GroupList[2].Int64Value, std::vector<int64_t>{42});
}

// Every field of a record decoded into reused storage against the record
// that ReadPCFParameter builds from the same bytes.
void expectSameRecord(const PCFParameter& want, const PCFRecord& got, const std::string& where) {
  // Traces add up through the recursion below, so a failure in a child names the whole path, such
  // as "message 3 position 2/0".
  SCOPED_TRACE(where);
  EXPECT_EQ(got.Type, want.Type);
  EXPECT_EQ(got.Parameter, want.Parameter);
  EXPECT_EQ(got.CodedCharSetId, want.CodedCharSetId);
  EXPECT_EQ(got.ParameterCount, want.ParameterCount);
  EXPECT_EQ(got.strucLength(), want.strucLength());
  EXPECT_EQ(got.stringLength(), want.stringLength());
  // The record offers views and indexed access in place of vectors, so values are copied out here
  // to be compared as a whole. The sizes are thereby checked too, which would expose values left
  // over from an earlier message.
  const std::span<const int64_t> ints = got.Int64Values();
  EXPECT_EQ(std::vector<int64_t>(ints.begin(), ints.end()), want.Int64Value);
  std::vector<std::string> texts;
  for (size_t i = 0; i < got.StringCount(); i++) texts.emplace_back(got.String(i));
  EXPECT_EQ(texts, want.String);
  // Must stop this call on a mismatch, because the loop below indexes both lists up to the wanted
  // size.
  ASSERT_EQ(got.GroupList().size(), want.GroupList.size());
  for (size_t i = 0; i < want.GroupList.size(); i++) {
    expectSameRecord(want.GroupList[i], got.GroupList()[i], where + "/" + std::to_string(i));
  }
}

// Sample messages, each cut short at many points and with many single bytes
// changed, decoded one after the other into the same records: each record
// holds what the message before left in it, of another shape, when it is
// decoded into again.
TEST(PCFRecordTest, DecodesWhatReadPCFParameterDecodes) {
  std::vector<Bytes> messages;
  for (const Bytes& seed : xbmtest::pcfSeeds()) {
    messages.push_back(seed);
    // Cuts start after the 36-byte header. A step of 5 moves through all positions within a 4-byte
    // field: 36, 41, 46 and 51 leave remainders 0, 1, 2 and 3.
    for (size_t n = 36; n < seed.size(); n += 5)
      messages.emplace_back(seed.begin(), seed.begin() + static_cast<std::ptrdiff_t>(n));
  }
  const Bytes reply = xbmtest::channelStatusReply();
  std::mt19937 rng(7);
  for (size_t i = 36; i < reply.size(); i += 3) {
    for (uint8_t v : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(rng())}) {
      Bytes b = reply;
      b[i] = v;
      messages.push_back(b);
    }
    // A different shape in between, so that records are reused across kinds.
    messages.push_back(xbmtest::pcfSeeds()[i % xbmtest::pcfSeeds().size()]);
  }

  // Kept across all messages and indexed by position within the message, so the first parameter of
  // each message is decoded into the same record. Declaring it inside the loop would remove the
  // reuse that this test is about.
  std::vector<PCFRecord> records;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  for (size_t m = 0; m < messages.size(); m++) {
    const std::span<const uint8_t> message(messages[m]);
    size_t offset = 36;
    for (size_t position = 0; offset < message.size(); position++) {
      // The list grows only when a message is longer than those before it. Growing may move the
      // records, so the address is taken afterwards, for each call anew.
      if (records.size() == position) records.emplace_back();
      // The reference is built from nothing each time, so it cannot carry old state. Any
      // difference therefore points to what the reused record kept.
      auto [want, used] = ReadPCFParameter(message.subspan(offset));
      ASSERT_EQ(ReadPCFParameterInto(message.subspan(offset), &records[position]), used);
      expectSameRecord(want, records[position],
                       "message " + std::to_string(m) + " position " + std::to_string(position));
      offset += used;
    }
  }
  testing::internal::GetCapturedStderr();
  testing::internal::GetCapturedStdout();
}

TEST(PCFRecordTest, AnEmptyBufferLeavesAnEmptyRecord) {
  PCFRecord r;
  // Fills the record first, so that the empty read below has something to clear. The input bytes
  // are gone when this statement ends, so the check of String(0) relies on the record not reading
  // from them.
  ASSERT_EQ(
      ReadPCFParameterInto(Wire().i32(4).i32(24).i32(7).i32(0).i32(4).text("ABCD").bytes(), &r),
      24u);
  EXPECT_EQ(r.String(0), "ABCD");
  // Nothing is used, yet the record is reset. A caller that looks at it after a 0 result sees type
  // 0 and no values, not the previous string.
  EXPECT_EQ(ReadPCFParameterInto({}, &r), 0u);
  EXPECT_EQ(r.Type, 0);
  EXPECT_EQ(r.Parameter, 0);
  EXPECT_EQ(r.StringCount(), 0u);
  EXPECT_TRUE(r.Int64Values().empty());
}

TEST(TrimToNullTest, Cases) {
  // The text is cut at the first NUL before blanks are trimmed: "  \0QM1" becomes empty and does
  // not reach QM1. White space includes the multi-byte UTF-8 spaces, removed only as complete
  // sequences, so a lone \xA0 or a trailing \xE2\x80 stays. Blanks between letters are kept.
  struct Case {
    // Both fields are std::string because some rows contain a NUL. Those rows also pass an
    // explicit size, as a plain literal would end at the NUL: 3 + 1 + 4 = 8 for "QM1\0junk".
    std::string in;
    std::string want;
  } cases[] = {
      {"", ""},
      {"QM1", "QM1"},
      {"  QM1 \t\r\n\v\f", "QM1"},
      {std::string("QM1\0junk", 8), "QM1"},
      {std::string("  \0QM1", 6), ""},
      {std::string(48, ' '), ""},
      {"A B", "A B"},
      {"\xC2\xA0QM1\xC2\x85", "QM1"},          // no-break space, next line
      {"\xE3\x80\x80QM1\xE2\x80\x8A", "QM1"},  // ideographic space, hair space
      {"\xE1\x9A\x80X\xE2\x80\xA8\xE2\x80\xA9\xE2\x80\xAF\xE2\x81\x9F", "X"},
      {"\xE2\x80\x8BQM1", "\xE2\x80\x8BQM1"},  // zero-width space is not white space
      {"\xC2QM1\xE2\x80", "\xC2QM1\xE2\x80"},  // broken sequences are kept
      {"\xA0QM1", "\xA0QM1"},
  };
  for (const Case& c : cases) {
    // Printed in escaped form, since many of these inputs are invisible or not valid text.
    SCOPED_TRACE(testing::PrintToString(c.in));
    EXPECT_EQ(trimToNull(c.in), c.want);
  }
}

TEST(RoundTo4Test, Cases) {
  // Multiples of four, 0 included, stay as they are and other values go up to the next one: 5
  // gives 8, 264 stays 264. Encoded strings depend on this for their padding.
  const std::pair<int64_t, int64_t> cases[] = {{0, 0}, {1, 4}, {3, 4},    {4, 4},
                                               {5, 8}, {8, 8}, {264, 264}};
  for (auto [n, want] : cases) {
    SCOPED_TRACE(n);
    EXPECT_EQ(roundTo4(n), want);
  }
}

}  // namespace
}  // namespace zarvo
