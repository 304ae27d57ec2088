/*
 * Checks the encoder and decoder in both directions. Writer output is compared with hand-built
 * bytes or decoded again, while decoder faults are provoked with messages put together from 32-bit
 * words, which can hold lengths and counts that Writer would not produce. The small helpers build
 * those words and a valid header, so each case shows only the parameter that matters. The expected
 * reasons depend on the order of the decoder's checks, so reordering those can change results here
 * even if every message is still refused.
 */
#include "pcf/simpcf.h"

#include <gtest/gtest.h>

#include <cstring>

namespace xbqm::pcf {
namespace {

// Builds the bytes by shifting rather than through Writer, so the expected layout does not rest on
// the code under test.
std::vector<uint8_t> Le(std::initializer_list<int32_t> words) {
  std::vector<uint8_t> out;
  for (int32_t w : words) {
    const uint32_t u = static_cast<uint32_t>(w);
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(u >> (8 * i)));
  }
  return out;
}

void Append(std::vector<uint8_t>* to, const std::vector<uint8_t>& more) {
  to->insert(to->end(), more.begin(), more.end());
}

// The words stand in wire order: type, header length, version, command, sequence number, control,
// completion code, reason, count. The count is not tied to what is appended later, which lets a
// case lie about it.
std::vector<uint8_t> HeaderBytes(int32_t count, int32_t type = XBCFT_COMMAND_XR) {
  return Le({type, 36, 3, XBCMD_INQUIRE_Q_STATUS, 1, 1, 0, 0, count});
}

TEST(SimPcfWriter, WritesTheExactBytesOfEachStructure) {
  Writer w;
  w.Int(XBIACF_Q_STATUS_TYPE, -1);
  w.String(XBCA_Q_NAME, "APPLE");
  const int32_t list[] = {15, 12};
  w.IntList(XBIACF_Q_ATTRS, list);
  Header h;
  // The count is left unset, since Finish fills it in; the expected header below has 3 for the
  // three calls above.
  h.type = XBCFT_RESPONSE;
  h.command = XBCMD_INQUIRE_Q;
  h.msgSeqNumber = 2;
  h.control = XBCFC_NOT_LAST;
  h.compCode = 2;
  h.reason = 4004;
  const std::vector<uint8_t> got = w.Finish(h);

  std::vector<uint8_t> want = Le({XBCFT_RESPONSE, 36, 3, XBCMD_INQUIRE_Q, 2, 0, 2, 4004, 3});
  Append(&want, Le({XBCFT_INTEGER, 16, XBIACF_Q_STATUS_TYPE, -1}));
  // 28 is the 20 fixed bytes plus "APPLE" padded from 5 to 8, hence the three NULs added after the
  // text; the length field still says 5.
  Append(&want, Le({XBCFT_STRING, 28, XBCA_Q_NAME, 0, 5}));
  for (char c : std::string("APPLE")) want.push_back(static_cast<uint8_t>(c));
  want.insert(want.end(), 3, 0);
  Append(&want, Le({XBCFT_INTEGER_LIST, 24, XBIACF_Q_ATTRS, 2, 15, 12}));
  EXPECT_EQ(got, want);
}

// The outer group takes the first integer and the inner group; the string then completes both
// groups at once, so the last integer lands at top level. Five calls thus give a count of 2.
TEST(SimPcfWriter, NestedGroupsCountOnlyTopLevelParameters) {
  Writer w;
  w.Group(XBIAMO_MONITOR_CLASS, 2);
  w.Int(XBIAMO_MONITOR_CLASS, 7);
  w.Group(XBIAMO_MONITOR_TYPE, 1);
  w.String(XBCAMO_MONITOR_DESC, "x");
  w.Int(XBIAMO_MONITOR_FLAGS, 0);
  const auto bytes = w.Finish(Header{});
  DecodeResult r = Decode(bytes);
  ASSERT_TRUE(r.ok()) << r.reason;
  ASSERT_EQ(r.message.header.parameterCount, 2);
  ASSERT_EQ(r.message.params.size(), 2u);
  const Param& g = r.message.params[0];
  EXPECT_EQ(g.type, XBCFT_GROUP);
  ASSERT_EQ(g.group.size(), 2u);
  EXPECT_EQ(g.group[0].ints, std::vector<int64_t>{7});
  ASSERT_EQ(g.group[1].group.size(), 1u);
  EXPECT_EQ(g.group[1].group[0].strings[0], std::string("x"));
  EXPECT_EQ(r.message.params[1].id, XBIAMO_MONITOR_FLAGS);
}

TEST(SimPcfWriter, RoundTripsEveryParameterType) {
  Writer w;
  // A value above 32 bits, so that losing or swapping its two halves would show.
  w.Int64(XBIAMO64_MONITOR_INTERVAL, int64_t{1} << 40);
  const int64_t big[] = {-1, int64_t{5} << 33};
  w.Int64List(XBIACH_NETWORK_TIME_INDICATOR, big);
  w.StringList(XBCACF_Q_NAMES, {"A", "LONGER.NAME"}, 48);
  // The last byte is a NUL on purpose: it is data, and must be told apart from the single NUL of
  // padding that follows it on the wire.
  const uint8_t id[] = {0x01, 0xab, 0x00};
  w.ByteString(XBBACF_SUB_ID, id);
  DecodeResult r = Decode(w.Finish(Header{}));
  ASSERT_TRUE(r.ok()) << r.reason;
  ASSERT_EQ(r.message.params.size(), 4u);
  EXPECT_EQ(r.message.params[0].ints, std::vector<int64_t>{int64_t{1} << 40});
  EXPECT_EQ(r.message.params[1].ints, (std::vector<int64_t>{-1, int64_t{5} << 33}));
  ASSERT_EQ(r.message.params[2].strings.size(), 2u);
  // Decoding keeps the blank padding, so the entry has the full width; callers remove it with
  // TrimText, as the next check does.
  EXPECT_EQ(r.message.params[2].strings[1].size(), 48u);
  EXPECT_EQ(TrimText(r.message.params[2].strings[1]), "LONGER.NAME");
  // The explicit length 3 is needed because a plain literal would end at the NUL.
  EXPECT_EQ(r.message.params[3].strings[0], std::string("\x01\xab\x00", 3));
}

TEST(SimPcfWriter, StringListWidthDefaultsToTheLongestEntry) {
  Writer w;
  w.StringList(XBCACF_Q_NAMES, {"AB", "ABCDE"});
  DecodeResult r = Decode(w.Finish(Header{}));
  ASSERT_TRUE(r.ok());
  // The longest entry has 5 bytes, which rounds up to 8, so both entries come back padded to 8.
  EXPECT_EQ(r.message.params[0].strings, (std::vector<std::string>{"AB      ", "ABCDE   "}));
}

// What the writer writes the decoder reads, a list of empty strings too
// (its entries take four blanks each, within the decoder's bound).
TEST(SimPcfWriter, AListOfEmptyStringsDecodes) {
  // Zero and a negative width both mean that the width is derived from the entries.
  for (int32_t width : {0, -1}) {
    SCOPED_TRACE(width);
    Writer w;
    w.StringList(XBCACF_Q_NAMES, {"", "", ""}, width);
    DecodeResult r = Decode(w.Finish(Header{}));
    ASSERT_TRUE(r.ok()) << r.reason;
    ASSERT_EQ(r.message.params[0].strings.size(), 3u);
    for (const std::string& s : r.message.params[0].strings) EXPECT_EQ(TrimText(s), "");
  }
  // With no entries the width stays 0 and the structure is just its 24 fixed bytes, which the
  // decoder must accept as well.
  Writer none;
  none.StringList(XBCACF_Q_NAMES, {});
  EXPECT_TRUE(Decode(none.Finish(Header{})).ok());
}

TEST(SimPcfDecode, StringDecodesWithinItsStringLength) {
  std::vector<uint8_t> msg = HeaderBytes(1);
  Append(&msg, Le({XBCFT_STRING, 28, XBCA_Q_NAME, 1208, 8}));
  // All 8 bytes belong to the string as far as the decoder is concerned, the NUL and what follows
  // it included; it is TrimText that cuts at the NUL.
  for (char c : std::string("Q1\0ABCDE", 8)) msg.push_back(static_cast<uint8_t>(c));
  DecodeResult r = Decode(msg);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.message.params[0].ccsid, 1208);
  EXPECT_EQ(TrimText(r.message.params[0].strings[0]), "Q1");
}

// Each case is a valid message with one fault put in; the decoder must name
// the fault and never read past the buffer (the sanitizer build checks that).
TEST(SimPcfDecode, ReportsTheFirstFaultOfACorruptMessage) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    int32_t reason;
  };
  // Puts one parameter behind a valid header; the words may disagree with each other and with the
  // number of bytes given.
  auto one = [](std::initializer_list<int32_t> param, int32_t count = 1) {
    std::vector<uint8_t> m = HeaderBytes(count);
    Append(&m, Le(param));
    return m;
  };
  std::vector<uint8_t> shortHeader = HeaderBytes(0);
  shortHeader.pop_back();
  std::vector<uint8_t> badStruc = HeaderBytes(0);
  // Byte 4 is the lowest byte of the header length, so this turns 36 into 40 and leaves the rest
  // intact.
  badStruc[4] = 40;
  std::vector<uint8_t> trailing = one({XBCFT_INTEGER, 16, 1, 1});
  trailing.push_back(0);
  std::vector<uint8_t> cut = one({XBCFT_INTEGER, 16, 1, 1});
  // Leaves 14 bytes of a structure that claims 16. The type is still readable, so the reason
  // expected is the integer one and not a general one.
  cut.resize(cut.size() - 2);
  // Several cases differ only in which check meets them first. A string structure claiming 400
  // bytes fails on its structure length before its string length of 380 is read, while one of 24
  // bytes with a string length of 9 passes that and fails because 20 + 9 exceeds 24. The unknown
  // type has a valid length of 12, so that it reaches the type check itself.
  const std::vector<Case> cases = {
      {"header shorter than 36 bytes", shortHeader, XBRCCF_CFH_LENGTH_ERROR},
      {"header length not 36", badStruc, XBRCCF_CFH_LENGTH_ERROR},
      {"negative parameter count", HeaderBytes(-1), XBRCCF_CFH_PARM_COUNT_ERROR},
      {"count beyond the data", HeaderBytes(2), XBRCCF_PARM_COUNT_TOO_BIG},
      {"bytes after the last parameter", trailing, XBRCCF_PARM_COUNT_TOO_SMALL},
      {"structure cut short", cut, XBRCCF_CFIN_LENGTH_ERROR},
      {"integer of length 20", one({XBCFT_INTEGER, 20, 1, 1, 0}), XBRCCF_CFIN_LENGTH_ERROR},
      {"string longer than its structure", one({XBCFT_STRING, 24, 2016, 0, 9, 0}),
       XBRCCF_CFST_STRING_LENGTH_ERR},
      {"negative string length", one({XBCFT_STRING, 20, 2016, 0, -4}),
       XBRCCF_CFST_STRING_LENGTH_ERR},
      {"string length past the buffer", one({XBCFT_STRING, 400, 2016, 0, 380}),
       XBRCCF_CFST_LENGTH_ERROR},
      {"list count disagrees with length", one({XBCFT_INTEGER_LIST, 20, 1002, 2, 15}),
       XBRCCF_CFIL_LENGTH_ERROR},
      {"negative list count", one({XBCFT_INTEGER_LIST, 16, 1002, -1}), XBRCCF_CFIL_COUNT_ERROR},
      {"huge list count", one({XBCFT_INTEGER_LIST, 16, 1002, 0x7fffffff}),
       XBRCCF_CFIL_LENGTH_ERROR},
      {"string list overruns", one({XBCFT_STRING_LIST, 24, 3011, 0, 1000, 48}),
       XBRCCF_CFSL_LENGTH_ERROR},
      {"group count that cannot fit", one({XBCFT_GROUP, 16, 1, 1000000}),
       XBRCCF_PARM_COUNT_TOO_BIG},
      {"group header of length 20", one({XBCFT_GROUP, 20, 1, 0, 0}), XBRCCF_CFGR_LENGTH_ERROR},
      {"filter structure", one({XBCFT_INTEGER_FILTER, 20, 3, 1, 5}), XBRCCF_STRUCTURE_TYPE_ERROR},
      {"unknown structure type", one({99, 12, 0}), XBRCCF_STRUCTURE_TYPE_ERROR},
      {"length below the fixed part", one({XBCFT_INTEGER, 4, 0, 0}), XBRCCF_CFIN_LENGTH_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Decode(c.bytes).reason, c.reason);
  }
}

// A count from the wire is bounded by the bytes that are present before
// anything is reserved for it: a list of empty strings whose count claims
// two thousand million entries, in a 60-byte message, is a fault.
TEST(SimPcfDecode, CountsAreBoundedByTheBytesPresent) {
  struct Case {
    const char* name;
    std::vector<int32_t> param;
    int32_t reason;
  };
  // The products must be formed in 64 bits to be refused: 2^31-1 members of 16 bytes would wrap in
  // 32. The case of five empty strings is the smallest excess, 5 counted bytes against the 28 - 24
  // = 4 present.
  const std::vector<Case> cases = {
      {"string list of 2^31-1 empty strings",
       {XBCFT_STRING_LIST, 24, 3011, 0, 0x7fffffff, 0},
       XBRCCF_CFSL_LENGTH_ERROR},
      {"string list of 2^31-1 one-byte strings",
       {XBCFT_STRING_LIST, 24, 3011, 0, 0x7fffffff, 1},
       XBRCCF_CFSL_LENGTH_ERROR},
      {"five empty strings in four bytes",
       {XBCFT_STRING_LIST, 28, 3011, 0, 5, 0, 0},
       XBRCCF_CFSL_LENGTH_ERROR},
      {"integer list of 2^31-1",
       {XBCFT_INTEGER_LIST, 16, 1002, 0x7fffffff},
       XBRCCF_CFIL_LENGTH_ERROR},
      {"64-bit list of 2^31-1",
       {XBCFT_INTEGER64_LIST, 16, 1002, 0x7fffffff},
       XBRCCF_CFIL_LENGTH_ERROR},
      {"group of 2^31-1 members", {XBCFT_GROUP, 16, 8001, 0x7fffffff}, XBRCCF_PARM_COUNT_TOO_BIG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<uint8_t> m = HeaderBytes(1);
    // Converted word by word because Le takes a braced list and not a vector.
    for (int32_t w : c.param) Append(&m, Le({w}));
    EXPECT_EQ(Decode(m).reason, c.reason);
  }
  // The bound leaves real lists alone, empty strings included.
  std::vector<uint8_t> m = HeaderBytes(1);
  // Exactly at the limit: four empty strings count as 4 bytes and 4 are present. Those bytes
  // belong to no entry and are skipped through the structure length, so nothing is left over at
  // the end.
  Append(&m, Le({XBCFT_STRING_LIST, 28, 3011, 0, 4, 0, 0}));
  const DecodeResult r = Decode(m);
  ASSERT_TRUE(r.ok()) << r.reason;
  EXPECT_EQ(r.message.params[0].strings, std::vector<std::string>(4));
}

TEST(SimPcfDecode, RejectsGroupsNestedTooDeeply) {
  Writer w;
  // One group more than the limit, each the only member of the one before. The innermost is at
  // depth 8 and is refused; the second half stops one level earlier and must decode.
  for (int i = 0; i <= kMaxGroupDepth; ++i) w.Group(1, 1);
  w.Int(2, 3);
  EXPECT_EQ(Decode(w.Finish(Header{})).reason, XBRCCF_CFGR_LENGTH_ERROR);

  Writer ok;
  for (int i = 0; i < kMaxGroupDepth; ++i) ok.Group(1, 1);
  ok.Int(2, 3);
  EXPECT_TRUE(Decode(ok.Finish(Header{})).ok());
}

TEST(SimPcfDecode, KeepsWhatWasDecodedBeforeAFault) {
  std::vector<uint8_t> m = HeaderBytes(2);
  Append(&m, Le({XBCFT_INTEGER, 16, 7, 42}));
  // Length 12 passes the general minimum but an integer needs 16, so the fault arises in the
  // second parameter after the first was stored.
  Append(&m, Le({XBCFT_INTEGER, 12, 8}));
  DecodeResult r = Decode(m);
  EXPECT_EQ(r.reason, XBRCCF_CFIN_LENGTH_ERROR);
  ASSERT_EQ(r.message.params.size(), 1u);
  EXPECT_EQ(r.message.params[0].ints[0], 42);
}

TEST(SimPcfText, TrimCutsAtNulAndDropsTrailingBlanks) {
  EXPECT_EQ(TrimText("Q1   "), "Q1");
  // The length 8 is given because a view made from the literal alone would end at the NUL and
  // leave nothing to cut.
  EXPECT_EQ(TrimText(std::string_view("Q1\0 junk", 8)), "Q1");
  EXPECT_EQ(TrimText("  lead"), "  lead");
  EXPECT_EQ(TrimText(""), "");
}

}  // namespace
}  // namespace xbqm::pcf
