/*
 * Exercises the flag parser, its listing and the text conversions, mostly with tables run through
 * one loop per test. The fixture keeps one set with a text, an int and a boolean flag and may call
 * parse on it many times, so a test that compares targets has to restore them itself. The secret
 * and listing tests build their own sets: a secret must start from a known value, and the listing
 * needs defaults of several kinds. The last tests call valueProblem, parseBoolText and
 * parseIntText directly.
 */
#include "pkg/config/flags.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarvo/base/xbisecret.h"

namespace config {
namespace {

// A small set with one flag of each kind.
class FlagSetTest : public ::testing::Test {
 protected:
  // The set stores the addresses of the members below, so tests can change and read them directly;
  // a new fixture object is made for every test, with the values given there.
  void SetUp() override {
    flags_.addString("zarvo.queueManager", &qmgr_, "Queue Manager name");
    flags_.addInt("zarvo.waitInterval", &wait_, "Maximum wait time for queue manager responses");
    flags_.addBool("zarvo.client", &client_, "Connect as XB client");
  }
  // The vector converts to the span that parse takes. What the set keeps afterwards is copied, so
  // a temporary list may be passed.
  FlagSet::Outcome parse(const std::vector<std::string>& args) { return flags_.parse(args); }

  std::string qmgr_;
  int wait_ = 3;
  bool client_ = false;
  FlagSet flags_;
};

TEST_F(FlagSetTest, Syntax) {
  struct Case {
    std::vector<std::string> args;
    std::string qmgr;
    int wait;
    bool client;
    std::vector<std::string> remaining;
  };
  // Beyond spelling, the rows fix who owns a dash: a non-boolean flag takes the next argument
  // whatever it looks like (-7, -zarvo.client), while the first argument that is no flag ends
  // parsing and is left over with what follows it. When a flag is repeated, the last value wins.
  const Case cases[] = {
      {{}, "", 3, false, {}},
      {{"-zarvo.queueManager", "QM1"}, "QM1", 3, false, {}},
      {{"--zarvo.queueManager", "QM1"}, "QM1", 3, false, {}},
      {{"-zarvo.queueManager=QM1"}, "QM1", 3, false, {}},
      {{"--zarvo.queueManager=QM=1"}, "QM=1", 3, false, {}},
      {{"-zarvo.queueManager="}, "", 3, false, {}},
      {{"-zarvo.queueManager", "-zarvo.client"}, "-zarvo.client", 3, false, {}},
      {{"-zarvo.waitInterval", "-7"}, "", -7, false, {}},
      {{"-zarvo.waitInterval=+12"}, "", 12, false, {}},
      {{"-zarvo.client"}, "", 3, true, {}},
      {{"-zarvo.client=false"}, "", 3, false, {}},
      {{"-zarvo.client=T"}, "", 3, true, {}},
      // A boolean takes no separate value: "false" is the first non-flag.
      {{"-zarvo.client", "false"}, "", 3, true, {"false"}},
      {{"QM1", "-zarvo.client"}, "", 3, false, {"QM1", "-zarvo.client"}},
      {{"-zarvo.client", "--", "-zarvo.waitInterval", "5"},
       "",
       3,
       true,
       {"-zarvo.waitInterval", "5"}},
      {{"-", "-zarvo.client"}, "", 3, false, {"-", "-zarvo.client"}},
      {{"-zarvo.waitInterval", "1", "-zarvo.waitInterval", "2"}, "", 2, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    // Back to the state before any parse, because a row that gives no flag expects the untouched
    // values.
    qmgr_.clear();
    wait_ = 3;
    client_ = false;
    const FlagSet::Outcome o = parse(c.args);
    EXPECT_EQ(o.status, FlagSet::Outcome::kOk) << o.message;
    EXPECT_EQ(qmgr_, c.qmgr);
    EXPECT_EQ(wait_, c.wait);
    EXPECT_EQ(client_, c.client);
    EXPECT_EQ(flags_.remaining(), c.remaining);
  }
}

TEST_F(FlagSetTest, Errors) {
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // A message names the flag with one dash however it was typed, as in -nope for --nope=1; bad
  // syntax shows the argument whole.
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-zarvo.queueManager"}, "flag needs an argument: -zarvo.queueManager"},
      {{"-zarvo.waitInterval", "abc"},
       R"(invalid value "abc" for flag -zarvo.waitInterval: parse error)"},
      {{"-zarvo.waitInterval=1.5"},
       R"(invalid value "1.5" for flag -zarvo.waitInterval: parse error)"},
      {{"-zarvo.waitInterval=99999999999"},
       R"(invalid value "99999999999" for flag -zarvo.waitInterval: value out of range)"},
      {{"-zarvo.client=yes"}, R"(invalid boolean value "yes" for -zarvo.client: parse error)"},
      {{"---zarvo.client"}, "bad flag syntax: ---zarvo.client"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const FlagSet::Outcome o = parse(c.args);
    EXPECT_EQ(o.status, FlagSet::Outcome::kError);
    EXPECT_EQ(o.message, c.message);
  }
}

TEST_F(FlagSetTest, HelpAndSetFlags) {
  for (const char* h : {"-h", "-help", "--help", "--h"}) {
    SCOPED_TRACE(h);
    EXPECT_EQ(parse({h}).status, FlagSet::Outcome::kHelp);
  }
  for (const char* v : {"-version", "--version"}) {
    SCOPED_TRACE(v);
    // Flags before the request are processed first; the request then ends the parse.
    EXPECT_EQ(parse({"-zarvo.client", v}).status, FlagSet::Outcome::kVersion);
  }
  EXPECT_EQ(parse({"-zarvo.queueManager", "-version"}).status, FlagSet::Outcome::kOk)
      << "a value, not a request";
  // Both values equal the fixture's defaults, which shows that isSet records the appearance of a
  // flag and not a change.
  ASSERT_EQ(parse({"-zarvo.client=false", "-zarvo.waitInterval=3"}).status, FlagSet::Outcome::kOk);
  EXPECT_TRUE(flags_.isSet("zarvo.client"));
  EXPECT_TRUE(flags_.isSet("zarvo.waitInterval"));
  EXPECT_FALSE(flags_.isSet("zarvo.queueManager"));
  // A new parse forgets what the last one saw.
  ASSERT_EQ(parse({}).status, FlagSet::Outcome::kOk);
  EXPECT_FALSE(flags_.isSet("zarvo.client"));
}

TEST(SecretFlagTest, TheValueGoesIntoTheSecret) {
  struct Case {
    std::vector<std::string> args;
    std::string want;
    std::string message;  // the error, if any
  };
  // The last row fails before setValue is reached, so the secret still holds its starting value;
  // the row with nothing after the = does store an empty one.
  const Case cases[] = {
      {{"-zarvo.password", "pw"}, "pw", ""},
      {{"--zarvo.password=a=b"}, "a=b", ""},
      {{"-zarvo.password="}, "", ""},
      {{"-zarvo.password", "-zarvo.client"}, "-zarvo.client", ""},
      {{"-zarvo.password", "first", "-zarvo.password", "second"}, "second", ""},
      {{"-zarvo.password"}, "before", "flag needs an argument: -zarvo.password"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    zarvo::Secret secret("before");
    bool client = false;
    FlagSet f;
    f.addSecret("zarvo.password", &secret, "Password for XB connection");
    f.addBool("zarvo.client", &client, "Connect as XB client");
    const FlagSet::Outcome o = f.parse(c.args);
    EXPECT_EQ(o.message, c.message);
    EXPECT_EQ(o.status, c.message.empty() ? FlagSet::Outcome::kOk : FlagSet::Outcome::kError);
    EXPECT_TRUE(secret == c.want) << secret.view();
    EXPECT_EQ(f.isSet("zarvo.password"), c.message.empty());
    // In the row where -zarvo.client is the password's value, the boolean flag must not take
    // effect as well.
    EXPECT_FALSE(client);
  }
}

TEST(FlagListingTest, Layout) {
  // These values are read when the flags are added: the empty text, 0 and false give no default in
  // the listing, and the secret gives none although it holds a value.
  std::string text = "SYSTEM.DEFAULT.MODEL.QUEUE";
  std::string empty;
  zarvo::Secret secret("pw");
  std::string quoted = "a\"b";
  int three = 3;
  int zero = 0;
  bool yes = true;
  bool no = false;
  FlagSet f;
  f.addString("zarvo.replyQueue", &text, "Reply Queue to collect data");
  f.addString("f", &empty, "Configuration file");
  f.addSecret("zarvo.password", &secret, "Password for XB connection");
  f.addString("q", &quoted, "Two\nlines");
  f.addInt("zarvo.waitInterval", &three, "Maximum wait time for queue manager responses");
  f.addInt("n", &zero, "Zero");
  f.addBool("zarvo.usePublications", &yes, "Use resource publications");
  f.addBool("zarvo.client", &no, "Connect as XB client");
  // Names come out in byte order, not in the order of the calls above: f, n and q precede the
  // zarvo names.
  EXPECT_EQ(f.defaults(),
            "  -f string\n"
            "    \tConfiguration file\n"
            "  -n int\n"
            "    \tZero\n"
            "  -q string\n"
            "    \tTwo\n"
            "    \tlines (default \"a\\\"b\")\n"
            "  -zarvo.client\n"
            "    \tConnect as XB client\n"
            "  -zarvo.password string\n"
            "    \tPassword for XB connection\n"
            "  -zarvo.replyQueue string\n"
            "    \tReply Queue to collect data (default \"SYSTEM.DEFAULT.MODEL.QUEUE\")\n"
            "  -zarvo.usePublications\n"
            "    \tUse resource publications (default true)\n"
            "  -zarvo.waitInterval int\n"
            "    \tMaximum wait time for queue manager responses (default 3)\n");
}

// Where each value of a secret was found, so that it can be overwritten in
// the process's own arguments.
TEST(SecretFlagTest, ThePositionsOfItsValues) {
  struct Case {
    std::vector<std::string> args;
    std::vector<FlagSet::Position> want;
  };
  // --zarvo.password= is 2 + 14 + 1 = 17 characters, so the value starts at 17; with one dash it
  // is 16. A value in its own argument is at offset 0, and nothing after -- is examined.
  const Case cases[] = {
      {{"-zarvo.password", "pw"}, {{1, 0}}},
      {{"--zarvo.password=a=b"}, {{0, 17}}},
      {{"-zarvo.client", "-zarvo.password=pw", "-zarvo.password", "again"}, {{1, 16}, {3, 0}}},
      {{"-zarvo.client"}, {}},
      {{"-zarvo.client", "--", "-zarvo.password=pw"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    zarvo::Secret secret;
    bool client = false;
    FlagSet f;
    f.addSecret("zarvo.password", &secret, "Password for XB connection");
    f.addBool("zarvo.client", &client, "Connect as XB client");
    ASSERT_EQ(f.parse(c.args).status, FlagSet::Outcome::kOk);
    EXPECT_EQ(f.secretValues(), c.want);
    if (!c.want.empty()) {
      // With several values the last one stored is what the secret holds, so just the last
      // position can be compared with it.
      const FlagSet::Position& last = c.want.back();
      EXPECT_EQ(c.args[last.arg].substr(last.offset), secret.view()) << "the value the secret has";
    }
  }
}

// The values that a flag refuses, as every source of the parameter refuses
// them.
TEST(ValueProblemTest, TheSameRefusalForEverySource) {
  struct Case {
    int kind;
    const char* text;
    const char* problem;
  };
  // 2147483648 is the first number past INT_MAX, and -99999999999 shows that the same reason
  // covers the low end. A lone - has no digits and is a parse error, not a range error.
  const Case cases[] = {
      {ParmTypeInt, "12", ""},
      {ParmTypeInt, "-2147483648", ""},
      {ParmTypeInt, "abc", "parse error"},
      {ParmTypeInt, "", "parse error"},
      {ParmTypeInt, "-", "parse error"},
      {ParmTypeInt, "1.5", "parse error"},
      {ParmTypeInt, "2147483648", "value out of range"},
      {ParmTypeInt, "-99999999999", "value out of range"},
      {ParmTypeBool, "True", ""},
      {ParmTypeBool, "0", ""},
      {ParmTypeBool, "maybe", "parse error"},
      {ParmTypeBool, "yes", "parse error"},
      {ParmTypeString, "anything at all", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.kind) + " " + c.text);
    EXPECT_EQ(valueProblem(c.kind, c.text), c.problem);
  }
}

TEST(TextConversionTest, BoolAndInt) {
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // Starts as the opposite of the expected result, so that a true return without a write is
    // caught.
    bool b = false;
    EXPECT_TRUE(parseBoolText(t, &b) && b) << t;
  }
  for (const char* t : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool b = true;
    EXPECT_TRUE(parseBoolText(t, &b) && !b) << t;
  }
  for (const char* t : {"", "yes", "no", "tRUE", " true", "2"}) {
    bool b = true;
    EXPECT_FALSE(parseBoolText(t, &b)) << t;
    EXPECT_TRUE(b) << "untouched on failure: " << t;
  }
  struct IntCase {
    const char* text;
    bool ok;
    int value;
  };
  // The smallest int is written as -2147483647 - 1 because 2147483648 alone does not fit an int.
  const IntCase ints[] = {{"10", true, 10},
                          {"-5", true, -5},
                          {"+5", true, 5},
                          {"0", true, 0},
                          {"2147483647", true, 2147483647},
                          {"-2147483648", true, -2147483647 - 1},
                          {"2147483648", false, 0},
                          {"", false, 0},
                          {"-", false, 0},
                          {"abc", false, 0},
                          {"1e3", false, 0},
                          {" 1", false, 0},
                          {"0x10", false, 0}};
  for (const IntCase& c : ints) {
    SCOPED_TRACE(c.text);
    // No row expects 99, so it shows whether a refused text left v alone.
    int v = 99;
    EXPECT_EQ(parseIntText(c.text, &v), c.ok);
    EXPECT_EQ(v, c.ok ? c.value : 99);
  }
}

}  // namespace
}  // namespace config
