/*
 * Exercises the parameter registry, the precedence of its sources, the handling of the password,
 * and the checks that complete a configuration and set up the log. A test usually sets environment
 * variables, then calls parse, which loads the registered targets in cf_, and compares those
 * targets with findParm, cliSet and usageText. The verification tests go on from a parsed
 * configuration: they alter fields, call VerifyConfig or InitLog, and read the captured log lines.
 * The registry, the environment and the logger are shared by the whole process, so the order of
 * the set-up calls matters, and what a test changes in the logger has to be put back.
 */
#include "pkg/config/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

#include "pkg/config/log.h"
#include "pkg/config/testing_env.h"
#include "zarvo/base/testing/releasewatch.h"

namespace config {
namespace {

// The parts are joined as they are, with no special case for empty ones: two empty strings leave
// the prefix's underscore and the separator, hence the double underscore.
TEST(EnvVarKeyTest, UpperCase) {
  EXPECT_EQ(envVarKey("global", "logLevel"), "ZARVO_GLOBAL_LOGLEVEL");
  EXPECT_EQ(envVarKey("prometheus", "metricsPath"), "ZARVO_PROMETHEUS_METRICSPATH");
  EXPECT_EQ(envVarKey("", ""), "ZARVO__");
}

using ConfigTest = RegistryTest;

// The defaults reach the targets through ParseParms, so parse is called even with no arguments. A
// value that is only a default leaves userSet false, and a key that was never registered gives
// null.
TEST_F(ConfigTest, BuiltInDefaults) {
  ASSERT_TRUE(parse({}).ok());
  EXPECT_EQ(cf_.LogLevel, "error");
  EXPECT_EQ(cf_.LogFormat, "logfmt");
  EXPECT_EQ(cf_.QMgrName, "");
  EXPECT_EQ(cf_.ReplyQ, "SYSTEM.DEFAULT.MODEL.QUEUE");
  EXPECT_EQ(cf_.CC.WaitInterval, 3);
  EXPECT_EQ(cf_.MonitoredTopics, "#");
  EXPECT_EQ(cf_.MonitoredSubscriptions, "*");
  EXPECT_TRUE(cf_.CC.UsePublications);
  EXPECT_FALSE(cf_.CC.UseStatus);
  EXPECT_EQ(cf_.TZOffsetString, "0h");
  EXPECT_EQ(cf_.pollInterval, "0s");
  EXPECT_EQ(cf_.rediscoverInterval, "1h");
  const ConfigParm* p = findParm("ZARVO_CONNECTION_QUEUEMANAGER");
  ASSERT_NE(p, nullptr);
  EXPECT_FALSE(p->userSet);
  EXPECT_EQ(p->parmType, ParmTypeString);
  EXPECT_EQ(p->cliName, "zarvo.queueManager");
  EXPECT_EQ(findParm("ZARVO_CONNECTION_WAITINTERVAL")->parmType, ParmTypeInt);
  EXPECT_EQ(findParm("ZARVO_GLOBAL_USEOBJECTSTATUS")->parmType, ParmTypeBool);
  EXPECT_EQ(findParm("ZARVO_NO_SUCH"), nullptr);
}

// An empty variable counts as one that is not set: the wait interval keeps its default 3 and
// userSet stays false. The conversion to an integer takes a sign, so "-12" becomes -12 here; the
// permitted range is VerifyConfig's business, not the parser's.
TEST_F(ConfigTest, EnvironmentValuesAreConverted) {
  struct Case {
    const char* var;
    const char* value;
    std::function<std::string(const Config&)> get;
    std::string want;
    bool userSet;
  };
  // Each getter turns its field into text, so that one table can compare string, boolean and
  // integer targets.
  const auto qmgr = [](const Config& c) { return c.QMgrName; };
  const auto status = [](const Config& c) {
    return std::string(c.CC.UseStatus ? "true" : "false");
  };
  const auto pubs = [](const Config& c) {
    return std::string(c.CC.UsePublications ? "true" : "false");
  };
  const auto wait = [](const Config& c) { return std::to_string(c.CC.WaitInterval); };
  // The value "+2147483647" is the largest 32-bit int and still converts; the test after this one
  // shows 99999999999 refused as out of range.
  const Case cases[] = {
      {"ZARVO_CONNECTION_QUEUEMANAGER", "QM1", qmgr, "QM1", true},
      {"ZARVO_CONNECTION_QUEUEMANAGER", "", qmgr, "", false},
      {"ZARVO_GLOBAL_USEOBJECTSTATUS", "T", status, "true", true},
      {"ZARVO_GLOBAL_USEOBJECTSTATUS", "True", status, "true", true},
      {"ZARVO_GLOBAL_USEPUBLICATIONS", "0", pubs, "false", true},
      {"ZARVO_CONNECTION_WAITINTERVAL", "-12", wait, "-12", true},
      {"ZARVO_CONNECTION_WAITINTERVAL", "+2147483647", wait, "2147483647", true},
      {"ZARVO_CONNECTION_WAITINTERVAL", "", wait, "3", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    clearZarvoEnvironment();
    // A new registry for each case: the environment's value replaces a parameter's default and
    // sets its userSet mark, and neither may carry over to the next case.
    InitConfig(cf_);
    env(c.var, c.value);
    ASSERT_TRUE(parse({}).ok());
    EXPECT_EQ(c.get(cf_), c.want);
    EXPECT_EQ(findParm(c.var)->userSet, c.userSet);
  }
}

// An environment value that the parameter's flag would refuse ends the
// process as the flag's refusal does, naming the variable and the flag.
TEST_F(ConfigTest, EnvironmentValuesThatTheFlagRefusesEndTheProcess) {
  struct Case {
    const char* var;
    const char* value;
    const char* message;
  };
  // The messages are regular expressions matched against standard error, so the parentheses round
  // the flag name are escaped. The leading ^ requires that nothing is printed before the refusal.
  const Case cases[] = {
      {"ZARVO_GLOBAL_USEOBJECTSTATUS", "maybe",
       "^invalid boolean value \"maybe\" for the environment variable "
       "ZARVO_GLOBAL_USEOBJECTSTATUS \\(-zarvo.useStatus\\): parse error; a boolean is one of 1, "
       "t, T, TRUE, true, True, 0, f, F, FALSE, false or False\nUsage of xb_prometheus: \n"},
      {"ZARVO_GLOBAL_USEPUBLICATIONS", "yes", "^invalid boolean value \"yes\" for the environment"},
      {"ZARVO_CONNECTION_WAITINTERVAL", "abc",
       "^invalid value \"abc\" for the environment variable ZARVO_CONNECTION_WAITINTERVAL "
       "\\(-zarvo.waitInterval\\): parse error\nUsage of"},
      {"ZARVO_CONNECTION_WAITINTERVAL", "99999999999",
       "^invalid value \"99999999999\" for the environment variable "
       "ZARVO_CONNECTION_WAITINTERVAL \\(-zarvo.waitInterval\\): value out of range\nUsage of"},
  };
  // The last case's variable is still set after the loop, so the help request that follows meets a
  // wait interval out of range and must still end with status 0.
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.var) + "=" + c.value);
    clearZarvoEnvironment();
    InitConfig(cf_);
    env(c.var, c.value);
    // EXPECT_EXIT runs the statement in a child process. The exit and whatever the child did to
    // the registry stay there, and the loop goes on in the parent.
    EXPECT_EXIT((void)parse({}), ::testing::ExitedWithCode(2), c.message);
    // Also when the flag gives the parameter: every source is checked.
    EXPECT_EXIT(
        (void)parse({"-zarvo.waitInterval=4", "-zarvo.useStatus", "-zarvo.usePublications"}),
        ::testing::ExitedWithCode(2), "^invalid ");
  }
  // A request for help is still answered.
  EXPECT_EXIT((void)parse({"-h"}), ::testing::ExitedWithCode(0), "^Usage of xb_prometheus: \n");
}

// Three situations in one load: the queue manager and the publications switch are given in both
// places and take the flag's value, the wait interval is given only in the environment and keeps
// 10, and the file name comes from the command line alone.
TEST_F(ConfigTest, CommandLineWinsOverEnvironment) {
  env("ZARVO_CONNECTION_QUEUEMANAGER", "QM1");
  env("ZARVO_CONNECTION_WAITINTERVAL", "10");
  env("ZARVO_GLOBAL_USEPUBLICATIONS", "false");
  // One and two dashes are equivalent, and a value may follow as the next argument or after an
  // equals sign.
  ASSERT_TRUE(
      parse({"-zarvo.queueManager", "QM2", "--zarvo.usePublications=true", "-f", "x.yaml"}).ok());
  EXPECT_EQ(cf_.QMgrName, "QM2");
  EXPECT_EQ(cf_.CC.WaitInterval, 10);
  EXPECT_TRUE(cf_.CC.UsePublications);
  EXPECT_EQ(cf_.ConfigFile, "x.yaml");
  // cliSet takes the flag's name without dashes and looks at the command line only, while userSet
  // is true for the environment too. The wait interval shows the difference: cliSet is false and
  // userSet is true.
  EXPECT_TRUE(cliSet("zarvo.queueManager"));
  EXPECT_FALSE(cliSet("zarvo.waitInterval"));
  EXPECT_TRUE(findParm("ZARVO_CONNECTION_WAITINTERVAL")->userSet);
  EXPECT_TRUE(findParm("ZARVO_GLOBAL_CONFIGURATIONFILE")->userSet);
  EXPECT_FALSE(findParm("ZARVO_CONNECTION_CHANNEL")->userSet);
}

// The password reaches its Secret from the environment and from both forms of
// its flag; the registry keeps no copy of it (its default stays the built-in
// one) and the usage text never shows it.
TEST_F(ConfigTest, ThePasswordGoesIntoItsSecretAndNowhereElse) {
  struct Case {
    const char* env;  // null: unset
    std::vector<std::string> args;
    std::string want;
    bool userSet;
  };
  // An empty value given by the flag is still a value: "-zarvo.password=" replaces the one from
  // the environment and sets userSet, unlike an empty environment variable. Only the first equals
  // sign separates name and value, so "pw-from=flag" arrives whole.
  const Case cases[] = {
      {nullptr, {}, "", false},
      {"pw-from-env", {}, "pw-from-env", true},
      {nullptr, {"-zarvo.password", "pw-from-flag"}, "pw-from-flag", true},
      {nullptr, {"--zarvo.password=pw-from=flag"}, "pw-from=flag", true},
      {"pw-from-env", {"-zarvo.password", "pw-from-flag"}, "pw-from-flag", true},
      {"pw-from-env", {"-zarvo.password="}, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args) + (c.env != nullptr ? " with env" : ""));
    clearZarvoEnvironment();
    InitConfig(cf_);
    if (c.env != nullptr) env("ZARVO_CONNECTION_PASSWORD", c.env);
    ASSERT_TRUE(parse(c.args).ok());
    EXPECT_TRUE(cf_.CC.Password == c.want) << cf_.CC.Password.view();
    const ConfigParm* p = findParm("ZARVO_CONNECTION_PASSWORD");
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->userSet, c.userSet);
    EXPECT_EQ(p->parmType, ParmTypeString);
    ASSERT_TRUE(std::holds_alternative<zarvo::Secret*>(p->loc));
    // The registry must point at the Config's own field. A pointer to some other Secret would mean
    // one more place that holds the password.
    EXPECT_EQ(std::get<zarvo::Secret*>(p->loc), &cf_.CC.Password);
    ASSERT_TRUE(std::holds_alternative<zarvo::Secret>(p->defaultValue));
    // For an ordinary text parameter the environment's value would now be the default; for a
    // secret it must still be the empty built-in one, also in the cases that set the variable.
    EXPECT_TRUE(std::get<zarvo::Secret>(p->defaultValue).empty()) << "a copy in the registry";
    // Each non-empty password in the table starts with "pw-from", so this one search covers both
    // the environment's value and the flag's.
    EXPECT_EQ(usageText().find("pw-from"), std::string::npos);
  }
}

// ParseParms leaves the program path and wipes the arguments it read, in the
// registry's own storage of them.
TEST_F(ConfigTest, TheRegistrysCopyOfTheCommandLineIsWipedOnceParsed) {
  // The two passwords differ in length so that both a string with storage of its own on the heap
  // and one short enough for the string object's internal buffer are examined. The later flag
  // wins, so the target ends up with "short-pw".
  SetProgramArgs({"xb_prometheus", "-zarvo.password", "a-password-too-long-for-a-short-string",
                  "--zarvo.password=short-pw", "-f", "x.yaml"});
  // Address and length are noted before the parse, because afterwards the strings are empty and
  // their size no longer tells how many bytes have to be zero.
  struct Held {
    const char* data;
    size_t size;
  };
  std::vector<Held> held;
  // Starts at 1, as the program path in entry 0 is kept; the usage text needs it for its first
  // line.
  for (size_t i = 1; i < programArgs().size(); i++) {
    held.push_back({programArgs()[i].data(), programArgs()[i].size()});
  }
  ASSERT_TRUE(ParseParms().ok());
  EXPECT_TRUE(cf_.CC.Password == "short-pw");
  EXPECT_EQ(cf_.ConfigFile, "x.yaml");
  // The arguments are emptied, not removed: the number of entries stays the same, and held[i]
  // belongs to entry i + 1.
  ASSERT_EQ(programArgs().size(), held.size() + 1);
  EXPECT_EQ(programArgs()[0], "xb_prometheus");
  for (size_t i = 0; i < held.size(); i++) {
    SCOPED_TRACE(i + 1);
    const std::string& arg = programArgs()[i + 1];
    EXPECT_EQ(arg, "");
    // Only storage the string still owns is read.
    ASSERT_EQ(arg.data(), held[i].data);
    ASSERT_GE(arg.capacity(), held[i].size);
    EXPECT_EQ(std::string(held[i].data, held[i].size), std::string(held[i].size, '\0'));
  }
  EXPECT_EQ(usageText().rfind("Usage of xb_prometheus: \n", 0), 0u);
}

// Given the process's own argument memory, ParseParms overwrites there the
// values of the password's flag, and nothing else of the command line, and
// keeps a warning for InitLog.
TEST_F(ConfigTest, ThePasswordIsOverwrittenInTheProcesssArguments) {
  // These strings play the part of the process's argument memory. The vector must not grow or
  // shrink from here on, because argv points into the strings' buffers.
  std::vector<std::string> memory = {
      "xb_prometheus",           "-zarvo.password",        "pw-one", "-f", "x.yaml",
      "--zarvo.password=pw-two", "-zarvo.queueManager=QM1"};
  std::vector<char*> argv;
  argv.reserve(memory.size() + 1);
  for (std::string& m : memory) argv.push_back(m.data());
  // As in main, argv ends with a null pointer that argc does not count.
  argv.push_back(nullptr);
  SetProgramArgs(static_cast<int>(memory.size()), argv.data());
  ASSERT_TRUE(ParseParms().ok());
  EXPECT_TRUE(cf_.CC.Password == "pw-two");
  EXPECT_EQ(cf_.QMgrName, "QM1");
  // Both passwords are six characters long, so one string of six zeros serves for both. The
  // overwriting keeps the length: a std::string compares its embedded zeros too, so a shortened
  // argument would fail the comparison.
  const std::string zeros(6, '\0');
  // The first password is overwritten as well, although the second one took effect. In the joined
  // form the flag's name and the equals sign stay and only the value goes.
  EXPECT_EQ(memory,
            (std::vector<std::string>{"xb_prometheus", "-zarvo.password", zeros, "-f", "x.yaml",
                                      "--zarvo.password=" + zeros, "-zarvo.queueManager=QM1"}));

  std::vector<std::string> log;
  setLogOutput([&](std::string_view l) { log.emplace_back(l); });
  const Level saved = logLevel();
  // The warning has to come out even at a level that normally leaves warnings out.
  cf_.LogLevel = "error";
  InitLog(cf_);
  // The output function refers to the local vector, so it is taken out of the process-wide logger
  // before the vector goes. This comes ahead of the assertions, since a failing ASSERT leaves the
  // test at once.
  setLogOutput(nullptr);
  setLevel(saved);
  // One warning, although the flag was given twice.
  ASSERT_EQ(log.size(), 1u);
  EXPECT_NE(log[0].find(" level=warn msg=\"The password was given on the command line "
                        "(-zarvo.password), where every local user can read it while the "
                        "exporter starts: give it in the environment variable "
                        "ZARVO_CONNECTION_PASSWORD instead"),
            std::string::npos)
      << log[0];
}

// The source is looked up by environment key, but the answer is in the terms of the place itself:
// the flag with its dash, the variable, or the section and name as they were registered, before
// envVarKey put them in upper case.
TEST_F(ConfigTest, TheSourceOfAValue) {
  env("ZARVO_CONNECTION_CHANNEL", "C");
  ASSERT_TRUE(parse({"-zarvo.queueManager=QM1"}).ok());
  EXPECT_EQ(sourceOf("ZARVO_CONNECTION_QUEUEMANAGER"), "the flag -zarvo.queueManager");
  EXPECT_EQ(sourceOf("ZARVO_CONNECTION_CHANNEL"),
            "the environment variable ZARVO_CONNECTION_CHANNEL");
  EXPECT_EQ(sourceOf("ZARVO_GLOBAL_USEOBJECTSTATUS"),
            "global.useObjectStatus of the configuration file");
}

// The password's storage, as it moves from the environment and then the
// command line into a Config and a copy of that, is wiped whenever it is
// given back.
TEST_F(ConfigTest, EveryStorageOfThePasswordIsWipedWhenItGoes) {
  // Both values are too long for a string object's internal buffer, so they need heap storage. The
  // flag's value is the longer one and cannot fit in storage of 200 characters, which forces a
  // replacement that the watch can see.
  const std::string fromEnv(200, 'e');
  const std::string fromFlag(300, 'f');
  // Declared outside the block, so that it sees the Config and its copy destroyed at the end of
  // the block and can be asked for its counts afterwards.
  zarvo::xbmtest::ReleaseWatch watch;
  {
    Config local;
    InitConfig(local);
    env("ZARVO_CONNECTION_PASSWORD", fromEnv.c_str());
    ASSERT_TRUE(parse({"-zarvo.password", fromFlag}).ok());
    EXPECT_TRUE(local.CC.Password == fromFlag);
    const Config copy = local;
    EXPECT_TRUE(copy.CC.Password == fromFlag);
    // The registry lets go of `local` before it goes.
    InitConfig(cf_);
  }
  // The target's storage of the environment's value, which the flag's
  // longer value replaced; the target's; the copy's.
  EXPECT_GE(watch.released(), 3u);
  EXPECT_EQ(watch.releasedWithData(), 0u);
}

// envVarKey puts both spellings in upper case, so "extra"/"name" and "EXTRA"/"NAME" are the same
// key ZARVO_EXTRA_NAME. The first registration disappears with its flag, and its target is not
// written at all, not even with its default "a".
TEST_F(ConfigTest, ARegistrationOfTheSameKeyReplacesTheFirst) {
  std::string first = "unchanged";
  std::string second;
  AddParm(&first, "a", "first.flag", "extra", "name", "First");
  AddParm(&second, "b", "second.flag", "EXTRA", "NAME", "Second");
  env("ZARVO_EXTRA_NAME", "fromenv");
  ASSERT_TRUE(parse({"-second.flag", "cli"}).ok());
  EXPECT_EQ(findParm("ZARVO_EXTRA_NAME")->cliName, "second.flag");
  EXPECT_EQ(second, "cli");
  EXPECT_EQ(first, "unchanged");
  EXPECT_EQ(usageText().find("first.flag"), std::string::npos);
}

// The environment variable names of the usage text, in order, and checks of
// the layout of that part.
std::vector<std::string> envListOf(const std::string& usage) {
  const std::string head = "\n\nValid environment variables for configuration are :\n";
  const size_t at = usage.find(head);
  EXPECT_NE(at, std::string::npos);
  std::istringstream lines(usage.substr(at + head.size()));
  std::vector<std::string> names;
  std::string line;
  std::vector<std::string> rows;
  while (std::getline(lines, line)) rows.push_back(line);
  // Each row is split into names and put together again with the expected padding, so comparing it
  // with the original checks the layout exactly. ZARVO_CONNECTION_CCDTURL has 24 characters and
  // gets 8 blanks to fill the column and one more; a name of 32 or more gets just the one.
  for (size_t r = 0; r < rows.size(); r++) {
    const std::string& row = rows[r];
    std::istringstream words(row);
    std::string name;
    std::string rebuilt;
    size_t inRow = 0;
    while (words >> name) {
      names.push_back(name);
      // Left-aligned in 32 columns (a longer name is not cut), then a blank.
      rebuilt += name + std::string(name.size() < 32 ? 32 - name.size() : 0, ' ') + " ";
      inRow++;
    }
    EXPECT_EQ(row, rebuilt) << "row " << r;
    // Every line but the last must be full. The 37 names expected by the usage test make seven
    // lines of five and one of two.
    if (r + 1 < rows.size()) {
      EXPECT_EQ(inRow, 5u) << "five names to a line, row " << r;
    } else {
      EXPECT_LE(inRow, 5u);
    }
  }
  return names;
}

// The environment's value takes the place of the default in the flag listing, so the queue manager
// shows "QM1". That same step would print the password if it were treated as ordinary text, which
// is why both variables are set here.
TEST_F(ConfigTest, UsageText) {
  env("ZARVO_CONNECTION_QUEUEMANAGER", "QM1");
  env("ZARVO_CONNECTION_PASSWORD", "hunter2");
  ASSERT_TRUE(parse({}).ok());
  const std::string usage = usageText();
  // Searching backwards from position 0 can only match at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(usage.rfind("Usage of xb_prometheus: \n  -f string\n    \tConfiguration file\n", 0),
            0u);
  EXPECT_NE(
      usage.find("  -zarvo.queueManager string\n    \tQueue Manager name (default \"QM1\")\n"),
      std::string::npos);
  EXPECT_NE(usage.find("  -zarvo.password string\n    \tPassword for XB connection\n"),
            std::string::npos);
  EXPECT_EQ(usage.find("hunter2"), std::string::npos);
  EXPECT_NE(usage.find("  -zarvo.replyQueue2 string\n    \tReply Queue to collect other data \n"),
            std::string::npos);
  EXPECT_NE(usage.find("  -zarvo.waitInterval int\n    \tMaximum wait time for queue manager "
                       "responses (default 3)\n"),
            std::string::npos);
  EXPECT_NE(usage.find("  -zarvo.useStatus\n    \tAdd metrics from all object STATUS fields\n"),
            std::string::npos);
  // A moved parameter keeps its flag in the listing, with a note of where it went, and is left out
  // only of the environment names checked below.
  EXPECT_NE(usage.find("  -removed.showInactiveChannels string\n    \tMoved to FILTERS section\n"),
            std::string::npos);

  // The package's 39 parameters less the two moved ones.
  const std::vector<std::string> names = envListOf(usage);
  ASSERT_EQ(names.size(), 37u);
  EXPECT_EQ(names.front(), "ZARVO_CONNECTION_CCDTURL");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Both moved parameters are left out; their filters namesakes stay.
  EXPECT_EQ(std::count(names.begin(), names.end(), "ZARVO_OBJECTS_SHOWINACTIVECHANNELS"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ZARVO_OBJECTS_QUEUESUBSCRIPTIONSELECTOR"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "ZARVO_FILTERS_SHOWINACTIVECHANNELS"), 1);
  EXPECT_EQ(usage.back(), '\n');
}

TEST_F(ConfigTest, LeftoverArguments) {
  ::testing::internal::CaptureStderr();
  // A boolean flag does not take the next argument as its value, so "-zarvo.client" sets client
  // mode and QM1 is left over. Unlike a flag that does not parse, this comes back as an error
  // instead of ending the process, and the flags before it have been applied.
  const zarvo::Error err = parse({"-zarvo.client", "QM1"});
  const std::string out = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.text(), "Unexpected additional command line parameters given.");
  EXPECT_EQ(
      out.rfind(
          "Unexpected additional command line parameters given.\n\nUsage of xb_prometheus: \n", 0),
      0u);
  EXPECT_EQ(out, "Unexpected additional command line parameters given.\n\n" + usageText());
  EXPECT_TRUE(cf_.CC.ClientMode);
}

// The arguments are read from left to right: "--help" is answered with status 0 before the unknown
// "-x" behind it is looked at, while "-x" alone ends with status 2.
TEST_F(ConfigTest, ParserErrorsAndHelpEndTheProcess) {
  EXPECT_EXIT((void)parse({"-x"}), ::testing::ExitedWithCode(2),
              "^flag provided but not defined: -x\nUsage of xb_prometheus: \n");
  EXPECT_EXIT((void)parse({"-zarvo.waitInterval", "abc"}), ::testing::ExitedWithCode(2),
              "invalid value \"abc\" for flag -zarvo.waitInterval: parse error\nUsage of");
  EXPECT_EXIT((void)parse({"-h"}), ::testing::ExitedWithCode(0), "^Usage of xb_prometheus: \n");
  EXPECT_EXIT((void)parse({"--help", "-x"}), ::testing::ExitedWithCode(0), "^Usage of");
}

// A configuration that passes validation, changed by one case at a time.
class VerifyTest : public RegistryTest {
 protected:
  // The base class sets up first, then the defaults are loaded, so that each test starts from a
  // configuration that VerifyConfig accepts. The log is captured only after that, and log_ holds
  // nothing from the loading.
  void SetUp() override {
    RegistryTest::SetUp();
    ASSERT_TRUE(parse({}).ok());
    setLogOutput([this](std::string_view l) { log_.emplace_back(l); });
    saved_ = logLevel();
  }
  void TearDown() override {
    // The output function holds a pointer to this fixture and must be out of the logger before the
    // fixture is destroyed. The level is process-wide too and would otherwise carry over to the
    // next test.
    setLogOutput(nullptr);
    setLevel(saved_);
    RegistryTest::TearDown();
  }
  std::vector<std::string> log_;
  // GoogleTest calls TearDown even when an ASSERT stops SetUp early, so this needs a usable value
  // before the real level has been read.
  Level saved_ = Level::kInfo;
};

TEST_F(VerifyTest, Messages) {
  // Selector pieces are compared exactly, with case and blanks: "PUT, GET" is refused for " GET".
  // The piece reported is the last bad one, not the first: "x,PUT,y" names y.
  struct Case {
    const char* name;
    std::function<void(Config&)> change;
    std::string error;  // empty: accepted
  };
  // The wait limit keeps milliseconds within a 32-bit integer: 2147483 seconds are 2147483000 ms
  // and fit below 2147483647, 2147484 seconds do not. In the poll case each term is 2 to the power
  // 63, so an unchecked 64-bit sum would be exactly 0 and pass for a valid interval.
  const Case cases[] = {
      {"defaults", [](Config&) {}, ""},
      {"queue pattern", [](Config& c) { c.MonitoredQueues = "APP.*,A*B"; },
       "Invalid value for monitored queues: Object pattern 'A*B' is not valid. '*' must be last "
       "character in a pattern"},
      {"queue exclusion", [](Config& c) { c.MonitoredQueues = "APP.*, !APP.TEST*"; }, ""},
      {"misplaced bang", [](Config& c) { c.MonitoredQueues = "A!B"; },
       "Invalid value for monitored queues: Object pattern 'A!B' is not valid. '!' must be first "
       "character in a pattern"},
      {"channel pattern", [](Config& c) { c.MonitoredChannels = "SYSTEM.*X"; },
       "Invalid value for monitored channels: Object pattern 'SYSTEM.*X' is not valid. '*' must be "
       "last character in a pattern"},
      {"channel bang not examined", [](Config& c) { c.MonitoredChannels = "A!B"; }, ""},
      {"topics not checked", [](Config& c) { c.MonitoredTopics = "A*B"; }, ""},
      {"selector", [](Config& c) { c.QueueSubscriptionSelector = "PUT,GET"; }, ""},
      {"selector all",
       [](Config& c) { c.QueueSubscriptionSelector = "PUT,GET,GENERAL,OPENCLOSE,INQSET,NONE"; },
       ""},
      {"selector case", [](Config& c) { c.QueueSubscriptionSelector = "put"; },
       "Invalid value put for queue subscription selector"},
      {"selector space", [](Config& c) { c.QueueSubscriptionSelector = "PUT, GET"; },
       "Invalid value  GET for queue subscription selector"},
      {"selector last bad", [](Config& c) { c.QueueSubscriptionSelector = "x,PUT,y"; },
       "Invalid value y for queue subscription selector"},
      {"selector empty piece", [](Config& c) { c.QueueSubscriptionSelector = "PUT,"; },
       "Invalid value  for queue subscription selector"},
      {"negative wait", [](Config& c) { c.CC.WaitInterval = -1; },
       "Invalid value -1 for wait interval: it must be from 0 to 2147483 seconds"},
      {"wait beyond a get's milliseconds", [](Config& c) { c.CC.WaitInterval = 2147484; },
       "Invalid value 2147484 for wait interval: it must be from 0 to 2147483 seconds"},
      {"longest wait", [](Config& c) { c.CC.WaitInterval = 2147483; }, ""},
      {"no status connection", [](Config& c) { c.CC.StatusConnections = 0; },
       "Invalid value 0 for status connections: it must be from 1 to 8"},
      {"more status connections than collections", [](Config& c) { c.CC.StatusConnections = 9; },
       "Invalid value 9 for status connections: it must be from 1 to 8"},
      {"a status connection per collection", [](Config& c) { c.CC.StatusConnections = 8; }, ""},
      {"offset", [](Config& c) { c.TZOffsetString = "abc"; },
       "Invalid value for time offset parameter: invalid duration \"abc\""},
      {"poll", [](Config& c) { c.pollInterval = "5"; },
       "Invalid value 5 for poll interval parameter: missing unit in duration \"5\""},
      {"poll interval that would wrap round to zero",
       [](Config& c) { c.pollInterval = "9223372036854775808ns9223372036854775808ns"; },
       "Invalid value 9223372036854775808ns9223372036854775808ns for poll interval parameter: "
       "invalid duration \"9223372036854775808ns9223372036854775808ns\""},
      {"rediscover", [](Config& c) { c.rediscoverInterval = "1d"; },
       "Invalid value for rediscovery interval parameter: unknown unit \"d\" in duration \"1d\""},
      {"moved selector", [](Config&) { deprecatedQueueSubscriptionSelector() = "PUT"; },
       "QueueSubscriptionSelector has moved to filters section of configuration"},
      {"moved inactive", [](Config&) { deprecatedShowInactiveChannels() = "true"; },
       "ShowInactiveChannels has moved to filters section of configuration"},
      // The first problem found wins.
      {"first of two",
       [](Config& c) {
         // Both fields are wrong, and the patterns are checked before the intervals, so only the
         // queue message comes back.
         c.MonitoredQueues = "**";
         c.pollInterval = "x";
       },
       "Invalid value for monitored queues: Object pattern '**' is not valid. '*' must be last "
       "character in a pattern"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Loading again puts the defaults back into cf_, where the previous case's change would
    // otherwise remain. The two moved parameters have holders outside cf_ and are emptied on their
    // own.
    ASSERT_TRUE(parse({}).ok());
    deprecatedQueueSubscriptionSelector().clear();
    deprecatedShowInactiveChannels().clear();
    c.change(cf_);
    // The second argument is only what gets logged at debug level; the package's own record serves
    // for it here. A successful check has an empty text, which is what an empty error in the table
    // is compared with.
    const zarvo::Error err = VerifyConfig(cf_, cf_);
    EXPECT_EQ(err.text(), c.error);
  }
}

TEST_F(VerifyTest, CompletesTheConfiguration) {
  // With publications off, object status is the remaining source of data, so VerifyConfig turns it
  // on although it was set to false.
  cf_.CC.UsePublications = false;
  cf_.CC.UseStatus = false;
  cf_.TZOffsetString = "1h30m";
  // Empty interval texts are replaced in the record itself, by "0s" and "1h", and the durations
  // are then worked out from those. The offset "1h30m" becomes 5400 seconds.
  cf_.pollInterval = "";
  cf_.rediscoverInterval = "";
  ASSERT_TRUE(VerifyConfig(cf_, cf_).ok());
  EXPECT_TRUE(cf_.CC.UseStatus);
  EXPECT_DOUBLE_EQ(cf_.CC.TZOffsetSecs, 5400.0);
  EXPECT_EQ(cf_.pollInterval, "0s");
  EXPECT_EQ(cf_.PollIntervalDuration, std::chrono::nanoseconds::zero());
  EXPECT_EQ(cf_.rediscoverInterval, "1h");
  EXPECT_EQ(cf_.RediscoverDuration, std::chrono::hours(1));

  ASSERT_TRUE(parse({}).ok());
  // Asking for reset statistics also turns status on, here with publications still in use. The
  // negative interval "-2.5s" is accepted and becomes -2500 milliseconds.
  cf_.CC.UseResetQStats = true;
  cf_.TZOffsetString = "";
  cf_.pollInterval = "-2.5s";
  ASSERT_TRUE(VerifyConfig(cf_, cf_).ok());
  EXPECT_TRUE(cf_.CC.UseStatus);
  EXPECT_EQ(cf_.TZOffsetString, "0h");
  EXPECT_DOUBLE_EQ(cf_.CC.TZOffsetSecs, 0.0);
  EXPECT_EQ(cf_.PollIntervalDuration, std::chrono::milliseconds(-2500));

  ASSERT_TRUE(parse({}).ok());
  ASSERT_TRUE(VerifyConfig(cf_, cf_).ok());
  EXPECT_FALSE(cf_.CC.UseStatus) << "publications in use and no reset statistics";
}

TEST_F(VerifyTest, PatternFiles) {
  // mkdtemp writes the generated name over the X characters, so this must be a writable array and
  // not a pointer to a literal.
  char tmpl[] = "/tmp/xbverifyXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string queues = dir + "/queues.txt";
  // The stream is a temporary and closes at the end of the statement, so the text is in the file
  // before VerifyConfig opens it.
  std::ofstream(queues) << "APP.*\n\n!APP.TEST*\n";
  const std::string channels = dir + "/channels.txt";
  std::ofstream(channels) << "TO.*\r\nFROM.*\r\n";
  const std::string bad = dir + "/bad.txt";
  std::ofstream(bad) << "A*B\n";

  cf_.MonitoredQueues = "IGNORED";
  cf_.MonitoredQueuesFile = queues;
  cf_.MonitoredChannelsFile = channels;
  cf_.MonitoredTopicsFile = channels;
  cf_.MonitoredSubscriptionsFile = queues;
  cf_.MonitoredAMQPChannelsFile = channels;
  ASSERT_TRUE(VerifyConfig(cf_, cf_).ok());
  // The file takes the place of the value in the configuration, so "IGNORED" is gone. Lines are
  // joined with commas: the blank line leaves an empty piece, which validation accepts, and the
  // final newline adds none. The channel file shows that carriage returns are dropped.
  EXPECT_EQ(cf_.MonitoredQueues, "APP.*,,!APP.TEST*");
  EXPECT_EQ(cf_.MonitoredChannels, "TO.*,FROM.*");
  EXPECT_EQ(cf_.MonitoredTopics, "TO.*,FROM.*");
  EXPECT_EQ(cf_.MonitoredSubscriptions, "APP.*,,!APP.TEST*");
  EXPECT_EQ(cf_.MonitoredAMQPChannels, "TO.*,FROM.*");

  struct Case {
    // A pointer to a member lets one loop set a different file field of cf_ in each case.
    std::string Config::*file;
    std::string what;
  };
  const Case cases[] = {
      {&Config::MonitoredQueuesFile, "queues"},
      {&Config::MonitoredChannelsFile, "channels"},
      {&Config::MonitoredAMQPChannelsFile, "AMQP channels"},
      {&Config::MonitoredTopicsFile, "topics"},
      {&Config::MonitoredSubscriptionsFile, "subscriptions"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Clears the file name set by the case before; otherwise that missing file could be reported
    // in place of this one.
    ASSERT_TRUE(parse({}).ok());
    cf_.*c.file = dir + "/missing";
    EXPECT_EQ(VerifyConfig(cf_, cf_).text(), "Failed to parse monitored " + c.what +
                                                 " file - Error Opening file " + dir +
                                                 "/missing: No such file or directory");
  }
  // Patterns read from a file are checked like any others.
  ASSERT_TRUE(parse({}).ok());
  cf_.MonitoredQueuesFile = bad;
  EXPECT_EQ(VerifyConfig(cf_, cf_).text(),
            "Invalid value for monitored queues: Object pattern 'A*B' is not valid. '*' must be "
            "last character in a pattern");
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST_F(VerifyTest, DebugLinesMaskThePassword) {
  setLevel(Level::kDebug);
  cf_.CC.UserId = "app";
  cf_.CC.Password = "s3cr3t-pw";
  // The bad interval makes the check fail, so that the second debug line, the one with the error,
  // is written as well.
  cf_.pollInterval = "bad";
  const zarvo::Error err = VerifyConfig(cf_, cf_);
  ASSERT_TRUE(err.failed());
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_NE(log_[0].find("level=debug msg=\"VerifyConfig Config: {ConfigFile: QMgrName: "),
            std::string::npos)
      << log_[0];
  // The mask has eight characters and the password nine, so the mask does not give the length
  // away.
  EXPECT_NE(log_[0].find("UserId:app Password:******** "), std::string::npos) << log_[0];
  EXPECT_NE(log_[1].find("msg=\"VerifyConfig Error : Invalid value bad for poll interval"),
            std::string::npos)
      << log_[1];
  for (const std::string& l : log_) EXPECT_EQ(l.find("s3cr3t"), std::string::npos) << l;

  log_.clear();
  // The lines seen above belong to the debug level: at info a successful check writes nothing.
  setLevel(Level::kInfo);
  cf_.pollInterval = "1s";
  ASSERT_TRUE(VerifyConfig(cf_, cf_).ok());
  EXPECT_TRUE(log_.empty());
}

// The warnings about the configuration are written once the level and the
// format are known, and also when the level leaves warnings out: that level
// may be the mistake.
TEST_F(VerifyTest, InitLogWritesTheStartWarningsWhateverTheLevel) {
  // Warnings are kept until InitLog, which writes them in the order they came and then forgets
  // them; the second call below therefore writes nothing. In logfmt a text is quoted only when it
  // needs it, as the one with a blank does.
  warnAtStart("first");
  warnAtStart("second one");
  cf_.LogLevel = "error";
  InitLog(cf_);
  ASSERT_EQ(log_.size(), 2u);
  EXPECT_NE(log_[0].find(" level=warn msg=first\n"), std::string::npos) << log_[0];
  EXPECT_NE(log_[1].find(" level=warn msg=\"second one\"\n"), std::string::npos) << log_[1];
  log_.clear();
  InitLog(cf_);
  EXPECT_TRUE(log_.empty()) << "each is written once";

  // An unknown name gives the info level and a warning that quotes it. The quotation marks round
  // the name are escaped because the whole message is itself in quotes.
  cf_.LogLevel = "loud";
  InitLog(cf_);
  EXPECT_EQ(logLevel(), Level::kInfo);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_NE(log_[0].find(" level=warn msg=\"Unknown log level \\\"loud\\\": logging at info "
                         "level (the levels are error, warn, info, debug and trace)\"\n"),
            std::string::npos)
      << log_[0];
  log_.clear();
  cf_.LogLevel = "";
  InitLog(cf_);
  EXPECT_TRUE(log_.empty()) << "an empty level is info without a word";

  cf_.LogFormat = "json";
  InitLog(cf_);
  logInfo("in %s", "json");
  // TearDown restores the level and the output but not the format, so it is put back here, before
  // an ASSERT can end the test.
  setLogFormat(LogFormat::kLogfmt);
  ASSERT_EQ(log_.size(), 1u);
  EXPECT_EQ(log_[0].rfind("{\"time\":\"", 0), 0u) << log_[0];
  EXPECT_NE(log_[0].find("\",\"level\":\"info\",\"msg\":\"in json\"}\n"), std::string::npos)
      << log_[0];
}

TEST_F(VerifyTest, InitLogSetsTheLevel) {
  struct Case {
    const char* name;
    Level level;
  };
  // Case is ignored, "warning" is taken for warn as well, and both an unknown and an empty name
  // come out as info. The cases need no reset between them, as each InitLog sets the level anew.
  const Case cases[] = {{"DEBUG", Level::kDebug}, {"verbose", Level::kInfo},
                        {"", Level::kInfo},       {"warning", Level::kWarn},
                        {"error", Level::kError}, {"Trace", Level::kTrace}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    cf_.LogLevel = c.name;
    InitLog(cf_);
    EXPECT_EQ(logLevel(), c.level);
  }
}

}  // namespace
}  // namespace config
