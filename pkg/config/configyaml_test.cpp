#include "pkg/config/configyaml.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <variant>
#include <vector>

#include "pkg/config/testing_env.h"
#include "zarvo/testing/releasewatch.h"

namespace config {
namespace {

TEST(ConfigYamlParseTest, ReadsEverySectionAsText) {
  const char* text = R"(
global:
  useObjectStatus: true
  usePublications: no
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
  reconnectInterval: 10s
  scrapeTimeout: 20s
misspelt:
  anything: [1, 2]
)";
  xbExporterConfigYaml y;
  const zarvo::Error err = ParseConfigYaml(text, &y);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(y.Global.UseObjectStatus, "true");
  EXPECT_EQ(y.Global.UsePublications, "no");
  EXPECT_EQ(y.Global.LogLevel, "DEBUG");
  EXPECT_EQ(y.Global.MetaPrefix, "/x");
  EXPECT_EQ(y.Global.PollInterval, "30s");
  EXPECT_EQ(y.Global.TZOffset, "1h");
  EXPECT_EQ(y.Global.RediscoverInterval, "");
  EXPECT_EQ(y.Connection.QueueManager, "QM1");
  EXPECT_EQ(y.Connection.WaitInterval, "5");
  EXPECT_EQ(y.Connection.Client, "true");
  EXPECT_EQ(y.Connection.Password, "");
  EXPECT_EQ(y.Objects.Queues, (std::vector<std::string>{"APP.A", "APP.B"}));
  EXPECT_TRUE(y.Objects.Channels.empty());
  EXPECT_EQ(y.Objects.Topics, (std::vector<std::string>{"#", ""}));
  EXPECT_EQ(y.Filters.QueueSubscriptionSelector, (std::vector<std::string>{"PUT", "GET"}));
  EXPECT_EQ(y.Filters.HideSvrConnJobname, "1");
  EXPECT_EQ(y.Prometheus.Port, "9200");
  EXPECT_TRUE(y.Prometheus.KeepRunning);
  EXPECT_EQ(y.Prometheus.ReconnectInterval, "10s");
  EXPECT_EQ(y.Prometheus.ScrapeTimeout, "20s");
}

TEST(ConfigYamlParseTest, EmptyDocumentsAndSections) {
  for (const char* text : {"", "---\n", "# only a comment\n", "global:\nconnection: ~\n"}) {
    SCOPED_TRACE(text);
    xbExporterConfigYaml y;
    y.Connection.QueueManager = "stale";
    ASSERT_TRUE(ParseConfigYaml(text, &y).ok());
    EXPECT_EQ(y.Connection.QueueManager, "");
    EXPECT_FALSE(y.Prometheus.KeepRunning);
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
      {"- global\n", "yaml: line 1: the configuration must be a mapping of sections"},
      {"just text\n", "yaml: line 1: the configuration must be a mapping of sections"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    xbExporterConfigYaml y;
    EXPECT_EQ(ParseConfigYaml(c.text, &y).text(), c.error);
  }
}

TEST(ConfigYamlParseTest, SyntaxErrors) {
  xbExporterConfigYaml y;
  const zarvo::Error err = ParseConfigYaml("global:\n  logLevel: [unclosed\n", &y);
  ASSERT_TRUE(err.failed());
  EXPECT_EQ(err.text().rfind("yaml: line ", 0), 0u) << err.text();
  const zarvo::Error tabs = ParseConfigYaml("global:\n\tlogLevel: x\n", &y);
  EXPECT_TRUE(tabs.failed());
}

class ConfigYamlTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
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
    ASSERT_TRUE(parse(std::move(args)).ok());
    const std::string path = dir_ + "/config.yaml";
    std::ofstream(path) << yaml;
    xbExporterConfigYaml y;
    const zarvo::Error err = ReadConfigFile(path, &y);
    ASSERT_TRUE(err.ok()) << err.text();
    CopyYamlConfig(cf_, y);
  }
  std::string dir_;
};

TEST_F(ConfigYamlTest, MissingKeysGiveEmptyValuesNotBuiltInDefaults) {
  load("connection:\n  queueManager: QM1\n");
  EXPECT_EQ(cf_.QMgrName, "QM1");
  EXPECT_TRUE(cf_.CC.UseStatus) << "useObjectStatus defaults to true in the file";
  EXPECT_TRUE(cf_.CC.UsePublications);
  EXPECT_FALSE(cf_.CC.UseResetQStats);
  EXPECT_EQ(cf_.MonitoredTopics, "");
  EXPECT_EQ(cf_.MonitoredSubscriptions, "");
  EXPECT_EQ(cf_.LogLevel, "");
  EXPECT_EQ(cf_.CC.WaitInterval, 3);
  EXPECT_EQ(cf_.ReplyQ, "SYSTEM.DEFAULT.MODEL.QUEUE") << "kept when the file gives none";
  EXPECT_EQ(cf_.TZOffsetString, "");
  EXPECT_EQ(cf_.pollInterval, "");
  EXPECT_EQ(cf_.rediscoverInterval, "");
}

TEST_F(ConfigYamlTest, BooleansAndIntegersFromTexts) {
  struct Case {
    const char* yaml;
    bool useStatus;
    int wait;
    bool client;
  };
  const Case cases[] = {
      {"global:\n  useObjectStatus: no\n", true, 3, false},
      {"global:\n  useObjectStatus: yes\n", true, 3, false},
      {"global:\n  useObjectStatus: false\n", false, 3, false},
      {"global:\n  useObjectStatus: F\n", false, 3, false},
      {"connection:\n  waitInterval: 5\n  clientConnection: TRUE\n", true, 5, true},
      {"connection:\n  waitInterval: five\n  clientConnection: on\n", true, 3, false},
      {"connection:\n  waitInterval: -1\n", true, -1, false},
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
  EXPECT_EQ(cf_.CC.WaitInterval, 10);
  EXPECT_FALSE(cf_.CC.UseStatus);
  EXPECT_EQ(cf_.MonitoredQueues, "CLI.*");
  EXPECT_EQ(cf_.QMgrName, "CLIQM");
  EXPECT_EQ(cf_.MonitoredChannels, "TO.*,FROM.*");
  EXPECT_EQ(cf_.LogLevel, "debug");
  EXPECT_EQ(cf_.ReplyQ, "FILE.MODEL");
}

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
    clearZarvoEnvironment();
    InitConfig(cf_);
    if (c.env != nullptr) env("ZARVO_CONNECTION_PASSWORD", c.env);
    load(c.yaml, c.args);
    EXPECT_TRUE(cf_.CC.Password == c.want) << cf_.CC.Password.view();
    EXPECT_TRUE(
        std::get<zarvo::Secret>(findParm("ZARVO_CONNECTION_PASSWORD")->defaultValue).empty())
        << "the file's password is not kept in the registry";
  }
}

TEST_F(ConfigYamlTest, ListsAreJoinedAsTheyStand) {
  load(
      "objects:\n  queues:\n    - APP.A\n    - ' APP.B '\n  topics: []\n"
      "filters:\n  queueSubscriptionSelector: [PUT, GET]\n");
  EXPECT_EQ(cf_.MonitoredQueues, "APP.A, APP.B ");
  EXPECT_EQ(cf_.MonitoredTopics, "");
  EXPECT_EQ(cf_.QueueSubscriptionSelector, "PUT,GET");
}

TEST_F(ConfigYamlTest, MovedKeysAreReadAndThenRefused) {
  load("objects:\n  showInactiveChannels: true\n");
  EXPECT_EQ(deprecatedShowInactiveChannels(), "true");
  EXPECT_EQ(VerifyConfig(cf_, cf_).text(),
            "ShowInactiveChannels has moved to filters section of configuration");

  InitConfig(cf_);
  load("objects:\n  queueSubscriptionSelector: [PUT]\n");
  EXPECT_EQ(deprecatedQueueSubscriptionSelector(), "PUT");
  EXPECT_EQ(VerifyConfig(cf_, cf_).text(),
            "QueueSubscriptionSelector has moved to filters section of configuration");
}

TEST_F(ConfigYamlTest, UnregisteredKeysAreReportedOnStandardOutput) {
  ASSERT_TRUE(parse({}).ok());
  ::testing::internal::CaptureStdout();
  EXPECT_FALSE(copyParmIfNotSet("prometheus", "port", false));
  EXPECT_FALSE(copyParmIfNotSet("prometheus", "host", true));
  std::string field = "kept";
  CopyParmIfNotSetStr("nowhere", "key", "", &field);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "Key ZARVO_PROMETHEUS_PORT not found in parms map\n"
            "Key ZARVO_NOWHERE_KEY not found in parms map\n");
  EXPECT_EQ(field, "") << "an unknown key still takes the file's value";
}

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
  zarvo::xbmtest::ReleaseWatch watch;
  {
    xbExporterConfigYaml y;
    const zarvo::Error err = ReadConfigFile(path, &y);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(y.Connection.Password, "s3cr3t-in-a-file");
    CopyYamlConfig(cf_, y);
  }
  EXPECT_EQ(cf_.CC.Password, "s3cr3t-in-a-file");
  EXPECT_GE(watch.released(), 3u);
  // The copy in the configuration is wiped too when it goes.
  const size_t beforeDrop = watch.released();
  cf_.CC.Password = zarvo::Secret();
  EXPECT_EQ(watch.released(), beforeDrop + 1);
  EXPECT_EQ(watch.releasedWithData(), 0u);
}

TEST(AsBoolAsIntTest, Conversions) {
  EXPECT_TRUE(asBool("True", false));
  EXPECT_FALSE(asBool("0", true));
  EXPECT_TRUE(asBool("", true));
  EXPECT_FALSE(asBool("", false));
  EXPECT_TRUE(asBool("no", true));
  EXPECT_EQ(asInt("42", 3), 42);
  EXPECT_EQ(asInt("-7", 3), -7);
  EXPECT_EQ(asInt("", 3), 3);
  EXPECT_EQ(asInt("4.5", 3), 3);
  EXPECT_EQ(asInt("99999999999", 3), 3);
}

}  // namespace
}  // namespace config
