/*
 * Checks the path of a YAML configuration from text to settings: ParseConfigYaml turns text into a
 * record of optionals, ReadConfigFile does so for a file, and CopyYamlConfig moves the record into
 * the configuration where the user gave no value. Tests of the parser alone use a local record and
 * need no registry. Tests on the ConfigYamlTest fixture share cf_ and the parameter registry, so
 * the command line must be parsed before anything is copied, and tables of cases reset the
 * configuration before each case. Error and warning texts are mostly compared whole, so a change
 * of wording in the reader has to be made here too.
 */
#include "pkg/config/configyaml.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <string>
#include <variant>
#include <vector>

#include "pkg/config/testing_env.h"
#include "zarvo/base/testing/releasewatch.h"

namespace config {
namespace {

// One document that touches the five sections and mixes the value forms: plain and quoted scalars,
// block and flow lists, a null, an empty list. The unknown key and the unknown section at its end
// show that neither makes the parse fail, even though no warnings list is passed.
TEST(ConfigYamlParseTest, ReadsEverySectionAsText) {
  const char* text = R"(
global:
  useObjectStatus: true
  usePublications: F
  logLevel: DEBUG
  metaprefix: /x
  pollInterval: 30s
  tzOffset: 1h
  unknownKey: ignored
connection:
  queueManager: QM1
  waitInterval: 5
  clientConnection: "true"
  password: ~
objects:
  queues:
    - APP.A
    - APP.B
  channels: []
  topics:
    - "#"
    -
filters:
  queueSubscriptionSelector: [PUT, GET]
  hideSvrConnJobname: 1
prometheus:
  port: 9200
  keepRunning: yes
  startBeforeQueueManager: on
  reconnectInterval: 10s
  scrapeTimeout: 20s
misspelt:
  anything: [1, 2]
)";
  xbExporterConfigYaml y;
  const zarvo::Error err = ParseConfigYaml(text, &y);
  ASSERT_TRUE(err.ok()) << err.text();
  // Comparing an optional with a text is false when the optional is empty, so each of these lines
  // checks both that the key was found and what it holds.
  EXPECT_EQ(y.Global.UseObjectStatus, "true");
  EXPECT_EQ(y.Global.UsePublications, "F");
  EXPECT_EQ(y.Global.LogLevel, "DEBUG");
  EXPECT_EQ(y.Global.MetaPrefix, "/x");
  EXPECT_EQ(y.Global.PollInterval, "30s");
  EXPECT_EQ(y.Global.TZOffset, "1h");
  EXPECT_EQ(y.Global.RediscoverInterval, std::nullopt) << "not in the file";
  EXPECT_EQ(y.Connection.QueueManager, "QM1");
  EXPECT_EQ(y.Connection.WaitInterval, "5");
  EXPECT_EQ(y.Connection.Client, "true");
  EXPECT_FALSE(y.Connection.Password.has_value()) << "a key without a value";
  EXPECT_EQ(y.Objects.Queues, (std::vector<std::string>{"APP.A", "APP.B"}));
  EXPECT_EQ(y.Objects.Channels, std::vector<std::string>{}) << "an empty list is a value";
  EXPECT_EQ(y.Objects.AMQPChannels, std::nullopt);
  // The second item is a dash with nothing after it. Inside a list that reads as an empty text and
  // the item is kept, unlike a key without a value, which gives no value at all.
  EXPECT_EQ(y.Objects.Topics, (std::vector<std::string>{"#", ""}));
  EXPECT_EQ(y.Filters.QueueSubscriptionSelector, (std::vector<std::string>{"PUT", "GET"}));
  EXPECT_EQ(y.Filters.HideSvrConnJobname, "1");
  EXPECT_EQ(y.Prometheus.Port, "9200");
  // The two booleans of this section are parsed as YAML booleans, so `yes` and `on` count as true.
  // The booleans that are kept as texts refuse both words, as the cases of
  // ShapeErrorsNameTheKeyAndLine show for hideAMQPClientId and clientConnection.
  EXPECT_EQ(y.Prometheus.KeepRunning, true);
  EXPECT_EQ(y.Prometheus.StartBeforeQueueManager, true);
  EXPECT_EQ(y.Prometheus.ReconnectInterval, "10s");
  EXPECT_EQ(y.Prometheus.Host, std::nullopt);
  EXPECT_EQ(y.Prometheus.ScrapeTimeout, "20s");
}

// Four documents that hold no value: nothing at all, a bare document marker, a comment, and known
// sections left null. They are successful parses and give no warning.
TEST(ConfigYamlParseTest, EmptyDocumentsAndSections) {
  for (const char* text : {"", "---\n", "# only a comment\n", "global:\nconnection: ~\n"}) {
    SCOPED_TRACE(text);
    xbExporterConfigYaml y;
    // A value planted beforehand shows that the parser clears the record it is given. Without
    // that, a record used twice would mix the keys of two texts.
    y.Connection.QueueManager = "stale";
    std::vector<std::string> warnings;
    ASSERT_TRUE(ParseConfigYaml(text, &y, &warnings).ok());
    EXPECT_EQ(y.Connection.QueueManager, std::nullopt);
    EXPECT_EQ(y.Prometheus.KeepRunning, std::nullopt);
    EXPECT_TRUE(warnings.empty());
  }
}

TEST(ConfigYamlParseTest, ShapeErrorsNameTheKeyAndLine) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      // A text where a list is expected would otherwise read as an empty list.
      {"objects:\n  queues: APP.A\n",
       R"(yaml: line 2: cannot read the text "APP.A" into the list objects.queues)"},
      {"filters:\n  queueSubscriptionSelector: PUT,GET\n",
       R"(yaml: line 2: cannot read the text "PUT,GET" into the list filters.queueSubscriptionSelector)"},
      {"objects:\n  queues:\n    a: b\n",
       "yaml: line 3: cannot read a mapping into the list objects.queues"},
      {"objects:\n  queues:\n    - [A, B]\n",
       "yaml: line 3: cannot read a list into an item of the list objects.queues"},
      {"connection:\n  queueManager: [QM1]\n",
       "yaml: line 2: cannot read a list into the text connection.queueManager"},
      {"global:\n  logLevel:\n    level: debug\n",
       "yaml: line 3: cannot read a mapping into the text global.logLevel"},
      {"connection: QM1\n", "yaml: line 1: the section connection must be a mapping, not a text"},
      {"prometheus:\n  - port\n",
       "yaml: line 2: the section prometheus must be a mapping, not a list"},
      {"prometheus:\n  keepRunning: maybe\n",
       R"(yaml: line 2: cannot read "maybe" as a boolean into prometheus.keepRunning)"},
      // Booleans and integers written as texts: what their flags refuse.
      {"global:\n  useObjectStatus: maybe\n",
       R"(yaml: line 2: cannot read "maybe" as a boolean into global.useObjectStatus: parse )"
       "error; a boolean is one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False"},
      {"filters:\n  hideAMQPClientId: yes\n",
       R"(yaml: line 2: cannot read "yes" as a boolean into filters.hideAMQPClientId: parse )"
       "error; a boolean is one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False"},
      {"connection:\n  clientConnection: on\n",
       R"(yaml: line 2: cannot read "on" as a boolean into connection.clientConnection: parse )"
       "error; a boolean is one of 1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False"},
      {"connection:\n  waitInterval: five\n",
       R"(yaml: line 2: cannot read "five" as a whole number into connection.waitInterval: )"
       "parse error"},
      {"connection:\n  queueManager: QM1\n  waitInterval: 99999999999\n",
       R"(yaml: line 3: cannot read "99999999999" as a whole number into )"
       "connection.waitInterval: value out of range"},
      {"- global\n", "yaml: line 1: the configuration must be a mapping of sections"},
      {"just text\n", "yaml: line 1: the configuration must be a mapping of sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    xbExporterConfigYaml y;
    EXPECT_EQ(ParseConfigYaml(c.text, &y).text(), c.error);
  }
}

// Text that is not YAML at all, as opposed to YAML of the wrong shape: a flow list that is never
// closed, and a tab used as indentation, which YAML forbids.
TEST(ConfigYamlParseTest, SyntaxErrors) {
  xbExporterConfigYaml y;
  const zarvo::Error err = ParseConfigYaml("global:\n  logLevel: [unclosed\n", &y);
  ASSERT_TRUE(err.failed());
  // rfind with position 0 can match only at the start, so this is a test for the prefix. The line
  // number and the words after it are left open.
  EXPECT_EQ(err.text().rfind("yaml: line ", 0), 0u) << err.text();
  const zarvo::Error tabs = ParseConfigYaml("global:\n\tlogLevel: x\n", &y);
  EXPECT_TRUE(tabs.failed());
}

// Gives each test its own temporary directory on top of the registry fixture, and load(), which
// takes a YAML text through the whole path into cf_.
class ConfigYamlTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    // mkdtemp writes the chosen name over the X's, so the template has to be a writable array and
    // not a pointer to a literal.
    char tmpl[] = "/tmp/xbyamlXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
    RegistryTest::TearDown();
  }
  // Parses the command line, then reads `yaml` and copies it.
  void load(const std::string& yaml, std::vector<std::string> args = {}) {
    // The command line comes first because the copy below asks the registry which parameters the
    // user set. Copied earlier, the file's values would be judged without the flags and variables
    // of this test.
    ASSERT_TRUE(parse(std::move(args)).ok());
    const std::string path = dir_ + "/config.yaml";
    // The stream is a temporary, destroyed at the end of this statement. That flushes and closes
    // the file before ReadConfigFile opens it.
    std::ofstream(path) << yaml;
    xbExporterConfigYaml y;
    const zarvo::Error err = ReadConfigFile(path, &y);
    ASSERT_TRUE(err.ok()) << err.text();
    CopyYamlConfig(cf_, y);
  }
  std::string dir_;
};

// The file gives a single key, so the other fields must still hold their built-in defaults. Some
// of these are not the zero value of their type (UsePublications is true, WaitInterval is 3), so a
// copy that wrote blanks for missing keys would show up here.
TEST_F(ConfigYamlTest, MissingKeysKeepTheirDefaults) {
  load("connection:\n  queueManager: QM1\n");
  EXPECT_EQ(cf_.QMgrName, "QM1");
  EXPECT_FALSE(cf_.CC.UseStatus);
  EXPECT_TRUE(cf_.CC.UsePublications);
  EXPECT_FALSE(cf_.CC.UseResetQStats);
  EXPECT_EQ(cf_.MonitoredTopics, "#");
  EXPECT_EQ(cf_.MonitoredSubscriptions, "*");
  EXPECT_EQ(cf_.LogLevel, "error");
  EXPECT_EQ(cf_.LogFormat, "logfmt");
  EXPECT_EQ(cf_.CC.WaitInterval, 3);
  EXPECT_EQ(cf_.ReplyQ, "SYSTEM.DEFAULT.MODEL.QUEUE");
  EXPECT_EQ(cf_.TZOffsetString, "0h");
  EXPECT_EQ(cf_.pollInterval, "0s");
  EXPECT_EQ(cf_.rediscoverInterval, "1h");
}

// A key given without a value keeps the default too; an empty text or list
// is a value, except for a boolean or integer, whose empty text is none.
TEST_F(ConfigYamlTest, KeysWithoutAValueAndEmptyValues) {
  struct Case {
    const char* yaml;
    std::string topics;
    std::string logLevel;
    bool useStatus;
    int wait;
  };
  // In the first case null values leave "#" and "error" alone. In the second, `[]` joins to an
  // empty text and replaces "#", and the quoted empty text replaces "error". In the third, the
  // same empty text given to a boolean and an integer changes neither.
  const Case cases[] = {
      {"objects:\n  topics:\nglobal:\n  logLevel: ~\n", "#", "error", false, 3},
      {"objects:\n  topics: []\nglobal:\n  logLevel: \"\"\n", "", "", false, 3},
      {"global:\n  useObjectStatus: \"\"\nconnection:\n  waitInterval: \"\"\n", "#", "error", false,
       3},
      {"global:\n  useObjectStatus: T\nconnection:\n  waitInterval: 7\n", "#", "error", true, 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    // The second case leaves the topics empty while the third expects "#" again, so each case has
    // to start from the defaults.
    InitConfig(cf_);
    load(c.yaml);
    EXPECT_EQ(cf_.MonitoredTopics, c.topics);
    EXPECT_EQ(cf_.LogLevel, c.logLevel);
    EXPECT_EQ(cf_.CC.UseStatus, c.useStatus);
    EXPECT_EQ(cf_.CC.WaitInterval, c.wait);
  }
}

TEST_F(ConfigYamlTest, BooleansAndIntegersFromTexts) {
  struct Case {
    const char* yaml;
    bool useStatus;
    int wait;
    bool client;
  };
  // Unquoted `true`, `T`, `TRUE` and `0` reach the record as texts and are converted only when
  // copied. The wait interval of -1 arrives unchanged: the copy applies no lower limit of its own.
  const Case cases[] = {
      {"global:\n  useObjectStatus: true\n", true, 3, false},
      {"global:\n  useObjectStatus: false\n", false, 3, false},
      {"global:\n  useObjectStatus: T\n", true, 3, false},
      {"connection:\n  waitInterval: 5\n  clientConnection: TRUE\n", false, 5, true},
      {"connection:\n  waitInterval: -1\n  clientConnection: 0\n", false, -1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    InitConfig(cf_);
    load(c.yaml);
    EXPECT_EQ(cf_.CC.UseStatus, c.useStatus);
    EXPECT_EQ(cf_.CC.WaitInterval, c.wait);
    EXPECT_EQ(cf_.CC.ClientMode, c.client);
  }
}

TEST_F(ConfigYamlTest, UserSettingsWinOverTheFile) {
  // The environment is set before load(), since the parse inside load() is what takes it in. The
  // second variable gives "false", which is also the default, and must still beat the file's
  // `true`: whether the user set a parameter is therefore a separate fact, not a comparison of its
  // value with the default.
  env("ZARVO_CONNECTION_WAITINTERVAL", "10");
  env("ZARVO_GLOBAL_USEOBJECTSTATUS", "false");
  load(R"(
global:
  useObjectStatus: true
  logLevel: debug
connection:
  waitInterval: 5
  queueManager: FROMFILE
  replyQueue: FILE.MODEL
objects:
  queues: [FILE.A, FILE.B]
  channels: [TO.*, FROM.*]
)",
       {"-zarvo.monitoredQueues", "CLI.*", "-zarvo.queueManager=CLIQM"});
  // The first four values come from the environment or the command line, the last three from the
  // file. The decision is made per parameter: monitoredQueues keeps the flag's value while
  // channels, in the same section, comes from the file.
  EXPECT_EQ(cf_.CC.WaitInterval, 10);
  EXPECT_FALSE(cf_.CC.UseStatus);
  EXPECT_EQ(cf_.MonitoredQueues, "CLI.*");
  EXPECT_EQ(cf_.QMgrName, "CLIQM");
  EXPECT_EQ(cf_.MonitoredChannels, "TO.*,FROM.*");
  EXPECT_EQ(cf_.LogLevel, "debug");
  EXPECT_EQ(cf_.ReplyQ, "FILE.MODEL");
}

// The order of precedence for the password is flag, then environment, then file. Neither an empty
// text in the file nor a missing key is an error; both end with an empty password here.
TEST_F(ConfigYamlTest, ThePasswordOfTheFileCountsOnlyWhenTheUserGaveNone) {
  struct Case {
    const char* env;  // null: unset
    std::vector<std::string> args;
    std::string yaml;
    std::string want;
  };
  const Case cases[] = {
      {nullptr, {}, "connection:\n  password: from-file\n", "from-file"},
      {"from-env", {}, "connection:\n  password: from-file\n", "from-env"},
      {"from-env",
       {"-zarvo.password=from-flag"},
       "connection:\n  password: from-file\n",
       "from-flag"},
      {nullptr, {}, "connection:\n  password: \"\"\n", ""},
      {nullptr, {}, "connection:\n  user: app\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml + (c.env != nullptr ? " with env" : ""));
    // Cases two and three set the variable, while the fourth expects it unset, so it has to be
    // cleared between cases, and before load() parses.
    clearZarvoEnvironment();
    InitConfig(cf_);
    if (c.env != nullptr) env("ZARVO_CONNECTION_PASSWORD", c.env);
    load(c.yaml, c.args);
    EXPECT_TRUE(cf_.CC.Password == c.want) << cf_.CC.Password.view();
    // std::get throws if the variant holds another type, so this also requires that the registry
    // keeps the default as a Secret and not as a plain string.
    EXPECT_TRUE(
        std::get<zarvo::Secret>(findParm("ZARVO_CONNECTION_PASSWORD")->defaultValue).empty())
        << "the file's password is not kept in the registry";
  }
}

// The quotes around ' APP.B ' keep its spaces through the YAML parse, and the join adds only a
// comma: "APP.A" and " APP.B " give "APP.A, APP.B ". Splitting that text later has to deal with
// the spaces.
TEST_F(ConfigYamlTest, ListsAreJoinedAsTheyStand) {
  load(
      "objects:\n  queues:\n    - APP.A\n    - ' APP.B '\n  topics: []\n"
      "filters:\n  queueSubscriptionSelector: [PUT, GET]\n");
  EXPECT_EQ(cf_.MonitoredQueues, "APP.A, APP.B ");
  EXPECT_EQ(cf_.MonitoredTopics, "");
  EXPECT_EQ(cf_.QueueSubscriptionSelector, "PUT,GET");
}

// Keys at their former place in `objects` pass the parse and the copy without an error. Their
// values are kept aside, where the deprecated accessors return them, and VerifyConfig then refuses
// the configuration with a text that says where the key belongs. A caller that skips VerifyConfig
// would not learn of it.
TEST_F(ConfigYamlTest, MovedKeysAreReadAndThenRefused) {
  load("objects:\n  showInactiveChannels: true\n");
  EXPECT_EQ(deprecatedShowInactiveChannels(), "true");
  EXPECT_EQ(VerifyConfig(cf_, cf_).text(),
            "ShowInactiveChannels has moved to filters section of configuration");

  // The second half expects the message of the other key, so the value left by the first half must
  // be gone by then.
  InitConfig(cf_);
  load("objects:\n  queueSubscriptionSelector: [PUT]\n");
  EXPECT_EQ(deprecatedQueueSubscriptionSelector(), "PUT");
  EXPECT_EQ(VerifyConfig(cf_, cf_).text(),
            "QueueSubscriptionSelector has moved to filters section of configuration");
}

TEST_F(ConfigYamlTest, UnregisteredKeysAreReportedOnStandardOutput) {
  ASSERT_TRUE(parse({}).ok());
  ::testing::internal::CaptureStdout();
  // False means that the user did not set the parameter, which is also the answer for a key the
  // registry lacks. The two calls differ in `quiet`: only the first prints.
  EXPECT_FALSE(copyParmIfNotSet("prometheus", "port", false));
  EXPECT_FALSE(copyParmIfNotSet("prometheus", "host", true));
  std::string field = "kept";
  // An empty std::string becomes an optional that holds a value, so the lookup runs, prints its
  // line and then overwrites "kept". The nullopt in the next call returns before the lookup, so
  // "absent" does not appear in the output.
  CopyParmIfNotSetStr("nowhere", "key", std::string(), &field);
  CopyParmIfNotSetStr("nowhere", "absent", std::nullopt, &field);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Key ZARVO_PROMETHEUS_PORT not found in parms map\n"
            "Key ZARVO_NOWHERE_KEY not found in parms map\n")
      << "a key the file does not give is not looked up";
  EXPECT_EQ(field, "") << "an unknown key still takes the file's value";
}

// A failure to read names the path and the system's reason, while a failure to parse wraps the
// parser's own text, line number included, behind the path. A directory gets its own reason, and
// the device /dev/null is refused as not being a regular file.
TEST_F(ConfigYamlTest, FileErrors) {
  xbExporterConfigYaml y;
  const std::string missing = dir_ + "/none.yaml";
  EXPECT_EQ(ReadConfigFile(missing, &y).text(),
            "Cannot read configuration file " + missing + ": No such file or directory");
  const std::string bad = dir_ + "/bad.yaml";
  std::ofstream(bad) << "objects:\n  queues: APP.A\n";
  EXPECT_EQ(ReadConfigFile(bad, &y).text(),
            "Error in configuration file " + bad +
                ": yaml: line 2: cannot read the text \"APP.A\" into the list objects.queues");
  EXPECT_EQ(ReadConfigFile(dir_, &y).text(),
            "Cannot read configuration file " + dir_ + ": Is a directory");
  EXPECT_EQ(ReadConfigFile("/dev/null", &y).text(),
            "Cannot read configuration file /dev/null: not a regular file");
}

// 3,000,000 unknown keys took gigabytes to parse: the file is refused at its
// size before anything of it is read, and a text at its length.
TEST_F(ConfigYamlTest, AFileLargerThanTheBoundIsRefused) {
  // The loop stops at the first size above the bound, so the refusal is tested barely past the
  // limit. The current length of the text serves as the suffix of each key, which keeps the keys
  // distinct.
  std::string text = "global:\n  logLevel: info\n";
  while (text.size() <= kMaxConfigFileBytes)
    text += "unknown" + std::to_string(text.size()) + ": x\n";
  const std::string path = dir_ + "/large.yaml";
  std::ofstream(path) << text;
  xbExporterConfigYaml y;
  EXPECT_EQ(ReadConfigFile(path, &y).text(),
            "Cannot read configuration file " + path + ": larger than 1048576 bytes");
  EXPECT_EQ(ParseConfigYaml(text, &y).text(), "the configuration is larger than 1048576 bytes");

  // Cutting at the bound may split a line, and half a key without its colon would be a syntax
  // error. Going back to the last newline leaves whole lines and a size that is at most the bound.
  text.resize(kMaxConfigFileBytes);
  text.resize(text.rfind('\n') + 1);
  std::ofstream(path, std::ios::trunc) << text;
  std::vector<std::string> warnings;
  const zarvo::Error err = ReadConfigFile(path, &y, &warnings);
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(y.Global.LogLevel, "info");
  // Thousands of unknown keys still give 21 warnings: 20 that name a key and one that counts the
  // rest.
  EXPECT_EQ(warnings.size(), kMaxUnknownKeyWarnings + 1);
}

// Opening a FIFO waits for a writer, which would hold up the start for ever.
TEST_F(ConfigYamlTest, AFIFOIsRefusedWithoutWaitingForAWriter) {
  const std::string fifo = dir_ + "/config.fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // The read runs on its own thread so that the test can give up waiting for it. The async policy
  // matters: a deferred call would not start until get(), and wait_for would never report it as
  // ready.
  auto read = std::async(std::launch::async, [&] {
    xbExporterConfigYaml y;
    return ReadConfigFile(fifo, &y).text();
  });
  if (read.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the read of a FIFO waits for a writer";
    // Let it go: a writer that opens and closes at once ends the wait.
    const int fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when no one has the FIFO open for reading, so there
    // may be no descriptor to close.
    if (fd >= 0) close(fd);
  }
  // get() also waits for the thread to end, which has to happen before `fifo`, captured by
  // reference, goes out of scope.
  EXPECT_EQ(read.get(), "Cannot read configuration file " + fifo + ": not a regular file");
}

TEST(ConfigYamlWarningTest, UnknownAndRepeatedKeysAreNamedWithTheirLine) {
  struct Case {
    const char* text;
    std::vector<std::string> warnings;
  };
  // A suggestion comes only from the names that are valid at that place: `port` under connection
  // gets none, although prometheus has such a key. An unknown section is reported even when it is
  // null (`extra: ~`), and a repeated key is reported at its second occurrence.
  const Case cases[] = {
      {"prometheus:\n  prot: 9200\n",
       {R"(line 2: unknown key "prot" in the section prometheus, ignored; did you mean "port"?)"}},
      {"object:\n  queues: [APP.*]\n",
       {R"(line 1: unknown section "object", ignored; did you mean "objects"?)"}},
      {"global:\n  loglevel: debug\n  metaPrefix: x\n  colour: red\n",
       {R"(line 2: unknown key "loglevel" in the section global, ignored; did you mean "logLevel"?)",
        R"(line 3: unknown key "metaPrefix" in the section global, ignored; did you mean )"
        R"("metaprefix"?)",
        R"(line 4: unknown key "colour" in the section global, ignored)"}},
      {"prometheus:\n  port: 9300\n  port: 9400\nfilters: {}\nfilters: {}\n",
       {R"(line 3: the key "port" is given again, ignored (only the first is read))",
        R"(line 5: the section "filters" is given again, ignored (only the first is read))"}},
      // A key of another section is unknown in this one.
      {"connection:\n  port: 1414\nextra: ~\n",
       {R"(line 2: unknown key "port" in the section connection, ignored)",
        R"(line 3: unknown section "extra", ignored)"}},
      {"global:\n  logLevel: info\nconnection: ~\n", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    xbExporterConfigYaml y;
    std::vector<std::string> warnings;
    const zarvo::Error err = ParseConfigYaml(c.text, &y, &warnings);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(warnings, c.warnings);
  }
  // The same repetition without a warnings list: it is still no error, and the value read does not
  // depend on whether anyone collects the warnings.
  xbExporterConfigYaml y;
  ASSERT_TRUE(ParseConfigYaml("prometheus:\n  port: 9300\n  port: 9400\n", &y).ok());
  EXPECT_EQ(y.Prometheus.Port, "9300") << "the first is the one read";
}

TEST(ConfigYamlWarningTest, ManyUnknownKeysAreCountedNotEachNamed) {
  std::string text = "global:\n";
  for (int i = 0; i < 30; i++) text += "  unknown" + std::to_string(i) + ": x\n";
  xbExporterConfigYaml y;
  std::vector<std::string> warnings;
  ASSERT_TRUE(ParseConfigYaml(text, &y, &warnings).ok());
  ASSERT_EQ(warnings.size(), kMaxUnknownKeyWarnings + 1);
  EXPECT_EQ(warnings.front(), R"(line 2: unknown key "unknown0" in the section global, ignored)");
  EXPECT_EQ(warnings[kMaxUnknownKeyWarnings - 1],
            R"(line 21: unknown key "unknown19" in the section global, ignored)");
  EXPECT_EQ(warnings.back(), "10 more unknown or repeated keys, ignored");
}

TEST(ConfigYamlWarningTest, TheFileNamesItsWarnings) {
  char tmpl[] = "/tmp/xbyamlwarnXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string path = std::string(tmpl) + "/c.yaml";
  std::ofstream(path) << "prometheus:\n  hots: 127.0.0.1\n";
  xbExporterConfigYaml y;
  std::vector<std::string> warnings;
  EXPECT_TRUE(ReadConfigFile(path, &y, &warnings).ok());
  EXPECT_EQ(warnings, std::vector<std::string>{"Configuration file " + path +
                                               R"(, line 2: unknown key "hots" in the section )"
                                               R"(prometheus, ignored; did you mean "host"?)"});
  ASSERT_EQ(std::system(("rm -rf '" + std::string(tmpl) + "'").c_str()), 0);
}

TEST(ClosestWordTest, ASmallEditOverTheKnownWords) {
  const std::vector<std::string_view> known = {"port",      "host",        "metricsPath",
                                               "namespace", "keepRunning", "reconnectInterval"};
  struct Case {
    const char* word;
    const char* closest;
  };
  // The limit grows with the length. "prot" has four letters, which allows one edit, and swapping
  // two neighbours counts as one. "pt" needs two insertions to become "port" but is allowed one.
  // "reconectIntervall" has 17 letters, which allows five, and it needs two.
  const Case cases[] = {
      {"prot", "port"},  // two letters swapped
      {"hots", "host"},
      {"porte", "port"},               // one letter more
      {"metricspath", "metricsPath"},  // letter case only
      {"namspace", "namespace"},       // one letter less
      {"keepRuning", "keepRunning"},
      {"reconectIntervall", "reconnectInterval"},  // two edits in seventeen letters
      {"pt", ""},                                  // two edits in two letters
      {"colour", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.word);
    EXPECT_EQ(closestWord(c.word, known), c.closest);
  }
  // With no known words there is nothing to suggest, and the answer is empty as for a word that is
  // too far off.
  EXPECT_EQ(closestWord("prot", {}), "");
}

// The file may hold the connection's password: the buffers it is read into,
// and the record's field, are wiped when they are given back.
TEST_F(ConfigYamlTest, ThePasswordIsHeldOnlyInWipedBuffers) {
  ASSERT_TRUE(parse({}).ok());
  std::string yaml = "connection:\n  user: app\n  password: s3cr3t-in-a-file\n";
  // Long enough that the file's text grows several times as it is read.
  while (yaml.size() < 40000) yaml += "# a comment line that makes the file longer\n";
  const std::string path = dir_ + "/config.yaml";
  std::ofstream(path) << yaml;
  // The watch starts after the YAML text was built and written, so the plain strings of the test
  // itself are not part of what it observes.
  zarvo::xbmtest::ReleaseWatch watch;
  {
    // The inner scope destroys the record, and with it the password field, before the counts are
    // read. The configuration's password is compared after that, which shows that it is a copy of
    // its own.
    xbExporterConfigYaml y;
    const zarvo::Error err = ReadConfigFile(path, &y);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(y.Connection.Password, "s3cr3t-in-a-file");
    CopyYamlConfig(cf_, y);
  }
  EXPECT_EQ(cf_.CC.Password, "s3cr3t-in-a-file");
  // The lower bound shows that the watch did see buffers being given back. Without it, the zero
  // expected at the end would hold even if nothing had been observed.
  EXPECT_GE(watch.released(), 3u);
  // The copy in the configuration is wiped too when it goes.
  const size_t beforeDrop = watch.released();
  // Assigning an empty Secret gives back the one buffer that held the old password, hence exactly
  // one more release.
  cf_.CC.Password = zarvo::Secret();
  EXPECT_EQ(watch.released(), beforeDrop + 1);
  EXPECT_EQ(watch.releasedWithData(), 0u);
}

// The default passed in is mostly the opposite of the value in the text, so a conversion that fell
// back by mistake would be noticed. "no" is not among the accepted spellings and yields the
// default.
TEST(AsBoolAsIntTest, Conversions) {
  EXPECT_TRUE(asBool("True", false));
  EXPECT_FALSE(asBool("0", true));
  EXPECT_TRUE(asBool("", true));
  EXPECT_FALSE(asBool("", false));
  EXPECT_TRUE(asBool("no", true));
  EXPECT_EQ(asInt("42", 3), 42);
  EXPECT_EQ(asInt("-7", 3), -7);
  EXPECT_EQ(asInt("", 3), 3);
  // The whole text must be a number: "4.5" does not become 4. The value after it exceeds the
  // largest 32-bit int, 2147483647, and gives the default instead of a clipped number.
  EXPECT_EQ(asInt("4.5", 3), 3);
  EXPECT_EQ(asInt("99999999999", 3), 3);
}

}  // namespace
}  // namespace config
