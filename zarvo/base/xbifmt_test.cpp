#include "zarvo/base/xbifmt.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <map>
#include <string>
#include <unordered_map>
#include <vector>

namespace zarvo {
namespace {

struct Case {
  std::string got;
  std::string want;
};

void check(const std::vector<Case>& cases) {
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE("case " + std::to_string(i) + ": want " + cases[i].want);
    EXPECT_EQ(cases[i].got, cases[i].want);
  }
}

TEST(FormatTest, Integers) {
  check({
      {Format("%d", 42), "42"},
      {Format("%d", -42), "-42"},
      {Format("%v", 7), "7"},
      {Format("%5d|", 42), "   42|"},
      {Format("%-5d|", 42), "42   |"},
      {Format("%05d", -42), "-0042"},
      {Format("%+d", 3), "+3"},
      {Format("%+v", 3), "3"},
      {Format("%o", 8), "10"},
      {Format("%#o", 8), "010"},
      {Format("%x", 255), "ff"},
      {Format("%X", 255), "FF"},
      {Format("%#x", 24580), "0x6004"},
      {Format("%b", 5), "101"},
      {Format("%.3d", 7), "007"},
      {Format("%d", INT64_MIN), "-9223372036854775808"},
      {Format("%d", UINT64_MAX), "18446744073709551615"},
      {Format("%x", -1), "-1"},
      {Format("%d", static_cast<int32_t>(-2)), "-2"},
      {Format("%d", static_cast<uint8_t>(200)), "200"},
  });
}

TEST(FormatTest, FloatsAndBooleans) {
  check({
      {Format("%f", 1.5), "1.500000"},
      {Format("%.2f", 3.14159), "3.14"},
      {Format("%8.3f|", -2.5), "  -2.500|"},
      {Format("%08.2f", 2.5), "00002.50"},
      {Format("%v", 5400.0), "5400"},
      {Format("%v", 0.1), "0.1"},
      {Format("%e", 1234.5), "1.234500e+03"},
      {Format("%g", 1e21), "1e+21"},
      {Format("%.0f", 2.5), "2"},
      {Format("%f", 1e300).size() > 300 ? std::string("long") : std::string("short"), "long"},
      {Format("%v", std::nan("")), "NaN"},
      {Format("%v", -INFINITY), "-Inf"},
      {Format("%t", true), "true"},
      {Format("%v", false), "false"},
      {Format("%6t|", true), "  true|"},
  });
}

TEST(FormatTest, Texts) {
  const std::string s = "QM1";
  const std::string_view sv = "APP.*";
  check({
      {Format("%s", s), "QM1"},
      {Format("%v", sv), "APP.*"},
      {Format("%s", "lit"), "lit"},
      {Format("%-32s|", "ZARVO_GLOBAL_LOGLEVEL"), "ZARVO_GLOBAL_LOGLEVEL           |"},
      {Format("%6s|", "ab"), "    ab|"},
      {Format("%.2s", "abcdef"), "ab"},
      {Format("%q", "say \"hi\"\n"), R"("say \"hi\"\n")"},
      {Format("%q", std::string("tab\there\x01")), R"("tab\there\x01")"},
      {Format("%q", "caf\xc3\xa9"), "\"caf\xc3\xa9\""},
      {Format("%q", "bad\xff"), R"("bad\xff")"},
      {Format("%x", "AB"), "4142"},
      {Format("%X", "\xfe"), "FE"},
      // A width counts characters, not bytes.
      {Format("%4s|", "\xc3\xa9"), "   \xc3\xa9|"},
      {Format("%s", static_cast<const char*>(nullptr)), "<nil>"},
      {Format("%v", nullptr), "<nil>"},
  });
}

TEST(FormatTest, ErrorsPrintTheirText) {
  const Error msg = Error::Message("Invalid value put for queue subscription selector");
  const Error none;
  const Error ret = Error::FromReturn({2, 2033, "XBGET"});
  check({
      {Format("%v", msg), "Invalid value put for queue subscription selector"},
      {Format("%s", msg), "Invalid value put for queue subscription selector"},
      {Format("%+v", msg), "Invalid value put for queue subscription selector"},
      {Format("Error: %v", ret),
       "Error: XBGET: XBCC = XBCC_FAILED [2] XBRC = XBRC_NO_MSG_AVAILABLE [2033]"},
      {Format("with error %v", none), "with error <nil>"},
      {Format("%q", msg), R"("Invalid value put for queue subscription selector")"},
  });
}

TEST(FormatTest, PercentAndLiteralText) {
  check({
      {Format("100%%"), "100%"},
      {Format("no directives"), "no directives"},
      {Format(""), ""},
      {Format("> [%s] : Type: %d Patterns: %s", "inquireObjects", 1, "A*,B"),
       "> [inquireObjects] : Type: 1 Patterns: A*,B"},
  });
}

TEST(FormatTest, MistakesPrintVisibleMarkers) {
  check({
      {Format("%z", 5), "%!z(bad verb for int: 5)"},
      {Format("%d", "abc"), "%!d(bad verb for text: abc)"},
      {Format("%s", 5), "%!s(bad verb for int: 5)"},
      {Format("%t", 1), "%!t(bad verb for int: 1)"},
      {Format("%f", true), "%!f(bad verb for bool: true)"},
      {Format("%d and %s", 1), "1 and %!s(missing)"},
      {Format("%d", 1, "x", 2.5), "1%!(extra text=x, float=2.5)"},
      {Format("ends with %"), "ends with %!(no verb)"},
      {Format("ends with %-5"), "ends with %!(no verb)"},
  });
}

struct Inner {
  std::string name;
  int depth = 0;
};
void describeFields(FieldWriter& w, const Inner& r) {
  w.field("Name", r.name).field("Depth", r.depth);
}

struct Outer {
  std::string qmgr;
  bool connected = false;
  Inner inner;
  std::vector<std::string> queues;
  std::string password;
};
void describeFields(FieldWriter& w, const Outer& r) {
  w.field("QMgr", r.qmgr)
      .field("Connected", r.connected)
      .field("Inner", r.inner)
      .field("Queues", r.queues)
      .field("Password", maskSecret(r.password));
}

enum class Colour { kRed = 2 };

struct Duration {
  int64_t ns;
};
std::string toText(const Duration& d) {
  return std::to_string(d.ns / 1000000000) + "s";
}

TEST(FormatTest, RecordsWithAndWithoutFieldNames) {
  const Outer o{"QM1", true, {"APP.ONE", 5000}, {"A", "B"}, "secret"};
  check({
      {Format("%+v", o),
       "{QMgr:QM1 Connected:true Inner:{Name:APP.ONE Depth:5000} Queues:[A B] Password:********}"},
      {Format("%v", o), "{QM1 true {APP.ONE 5000} [A B] ********}"},
      {Format("%+v", Inner{}), "{Name: Depth:0}"},
  });
  EXPECT_EQ(Format("%+v", o).find("secret"), std::string::npos);
}

TEST(FormatTest, ListsMapsEnumsAndTextValues) {
  const std::vector<int> ints{1, 2, 3};
  const std::vector<std::string> names{"a", "b"};
  const std::map<std::string, int> ordered{{"b", 2}, {"a", 1}};
  const std::unordered_map<std::string, bool> hashed{{"z", true}, {"m", false}, {"a", true}};
  const std::vector<int> empty;
  check({
      {Format("%v", ints), "[1 2 3]"},
      {Format("%x", std::vector<int>{10, 255}), "[a ff]"},
      {Format("%q", names), R"(["a" "b"])"},
      {Format("%v", empty), "[]"},
      {Format("%v", ordered), "[a:1 b:2]"},
      {Format("%v", hashed), "[a:true m:false z:true]"},
      {Format("%d", Colour::kRed), "2"},
      {Format("%v and %q", Duration{5000000000}, Duration{60000000000}), "5s and \"60s\""},
  });
}

TEST(FormatTest, ArgumentsAreViewsOfTheCallersValues) {
  // Args built by hand and formatted later refer to the same objects.
  const std::string text = "QM1";
  const int n = 3;
  const Arg args[] = {Arg(text), Arg(n)};
  EXPECT_EQ(VFormat("%s has %d", args), "QM1 has 3");
  EXPECT_EQ(args[0].kind(), Arg::Kind::kText);
  EXPECT_EQ(args[1].kind(), Arg::Kind::kInt);
}

TEST(FormatTest, MaskSecret) {
  EXPECT_EQ(maskSecret(""), "");
  EXPECT_EQ(maskSecret("pw"), "********");
}

}  // namespace
}  // namespace zarvo
