/*
 * Runs initConfig with made-up flags, environment variables and YAML files, then compares the
 * process-wide record, the exact error texts and the output. The tests share process state: the
 * record, the environment, the log level and output, and the collection library's logger. The
 * fixture resets most of this around each test, but a table of cases inside one test has to reset
 * the record itself before each run. Expected messages are compared in full in most tables, so a
 * changed wording in the configuration code shows up here.
 */
#include "cmd/xb_prometheus/config.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "pkg/config/log.h"
#include "pkg/config/testing_env.h"
#include "xbmetric/log.h"

namespace xbprom {
namespace {

// Gives each test an empty record, an environment without the exporter's variables, and a
// temporary directory of its own for the configuration file.
class InitConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::clearZarvoEnvironment();
    // The record outlives each test, so without this a value set by one test would still be there
    // in the next.
    exporterConfig() = xbExporterConfig();
    saved_ = config::logLevel();
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char tmpl[] = "/tmp/xbinitcfgXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    config::clearZarvoEnvironment();
    config::setLevel(saved_);
    // Detaches the process logger that initConfig installed, so later tests do not start with it.
    xbmetric::SetLogger(nullptr);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  ConfigError outcome(std::vector<std::string> args) {
    // The first argument is the program's name, as in argv, so the flags have to start at the
    // second.
    args.insert(args.begin(), "xb_prometheus");
    config::SetProgramArgs(std::move(args));
    return initConfig();
  }
  // Drops the `usage` mark, for tests that look only at the error itself.
  zarvo::Error init(std::vector<std::string> args) { return outcome(std::move(args)).err; }
  // There is one path per test, and opening it truncates, so a second call replaces the first
  // file's content.
  std::string file(const std::string& yaml) {
    std::string path = dir_ + "/config.yaml";
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before initConfig reads it.
    std::ofstream(path) << yaml;
    return path;
  }
  [[nodiscard]] const xbExporterConfig& c() const { return exporterConfig(); }

  std::string dir_;
  config::Level saved_ = config::Level::kInfo;
};

// No queue manager is named either, so this also shows that an entirely empty command line is
// accepted.
TEST_F(InitConfigTest, DefaultsWithoutAFile) {
  const zarvo::Error err = init({});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(c().httpListenPort, "9157");
  EXPECT_EQ(c().httpListenHost, "");
  EXPECT_EQ(c().httpMetricPath, "/metrics");
  EXPECT_EQ(c().namespace_, "zarvo");
  EXPECT_TRUE(c().keepRunning);
  EXPECT_FALSE(c().startBeforeQueueManager);
  EXPECT_EQ(c().reconnectInterval, "5s");
  EXPECT_EQ(c().reconnectIntervalDuration, std::chrono::seconds(5));
  EXPECT_EQ(c().scrapeTimeout, "10s");
  EXPECT_EQ(c().scrapeTimeoutDuration, std::chrono::seconds(10));
  EXPECT_EQ(c().cf.RediscoverDuration, std::chrono::hours(1));
  EXPECT_EQ(config::logLevel(), config::Level::kError);
  EXPECT_NE(xbmetric::currentLogger(), nullptr);
  // The bool overload of AddParm has to be chosen for a bool field; the parameter is looked up by
  // its environment key.
  EXPECT_EQ(config::findParm("ZARVO_PROMETHEUS_KEEPRUNNING")->parmType, config::ParmTypeBool);
}

// The collection library logs through the process logger, at its level: no
// trace line is made below the trace level.
TEST_F(InitConfigTest, TheLibraryLogsThroughTheProcessLogger) {
  std::vector<std::string> log;
  // The sink holds a reference to the local `log`, so it is taken out again further down, before
  // that vector goes away.
  config::setLogOutput([&](std::string_view l) { log.emplace_back(l); });
  ASSERT_TRUE(init({"-log.level=info"}).ok());
  // Drops whatever initConfig itself logged, so that only the library's lines are counted.
  log.clear();
  EXPECT_FALSE(xbmetric::tracing()) << "not at info level";
  xbmetric::traceEntryF("initConnectionKey", "QMgrName %s", "QM1");
  EXPECT_TRUE(log.empty());

  // A second initConfig in the same process, on the same record: the new level has to reach the
  // library through the logger that is already installed.
  ASSERT_TRUE(init({"-log.level=trace"}).ok());
  const xbmetric::Logger* table = xbmetric::currentLogger();
  ASSERT_NE(table, nullptr);
  log.clear();
  xbmetric::traceEntryF("initConnectionKey", "QMgrName %s", "QM1");
  xbmetric::logDebug("d");
  xbmetric::logInfo("i");
  xbmetric::logWarn("w");
  xbmetric::logError("Warning: Cannot subscribe to queue containing '/': %s", "A/B");
  config::setLogOutput(nullptr);
  // One line for each of the five calls above, in order. At trace level none of them is filtered
  // out.
  ASSERT_EQ(log.size(), 5u);
  EXPECT_NE(log[0].find("level=trace msg=\"> [initConnectionKey] : QMgrName QM1\""),
            std::string::npos);
  EXPECT_NE(log[1].find("level=debug msg=d"), std::string::npos);
  EXPECT_NE(log[2].find("level=info msg=i"), std::string::npos);
  EXPECT_NE(log[3].find("level=warn msg=w"), std::string::npos);
  EXPECT_NE(log[4].find("level=error msg=\"Warning: Cannot subscribe"), std::string::npos);
  // Fatal ends the process with status 1, so the call runs in a child process and the test itself
  // goes on. It is called through the table because that entry is what is being checked.
  EXPECT_EXIT(table->Fatal("fatal %d", zarvo::Args()), ::testing::ExitedWithCode(1), "");
}

// Every setting that the file lacks keeps its default: a misspelt "prot"
// leaves the port at 9157, not at a port the system chooses.
TEST_F(InitConfigTest, AFileWithoutAPrometheusSectionKeepsItsDefaults) {
  std::vector<std::string> log;
  config::setLogOutput([&](std::string_view l) { log.emplace_back(l); });
  const zarvo::Error err =
      init({"-f", file("connection:\n  queueManager: QM1\nprometheus:\n  prot: 9200\n")});
  config::setLogOutput(nullptr);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(c().cf.QMgrName, "QM1");
  EXPECT_EQ(c().httpMetricPath, "/metrics");
  EXPECT_EQ(c().namespace_, "zarvo");
  EXPECT_EQ(c().reconnectIntervalDuration, std::chrono::seconds(5));
  EXPECT_EQ(c().scrapeTimeoutDuration, std::chrono::seconds(10));
  EXPECT_TRUE(c().keepRunning);
  EXPECT_EQ(c().httpListenPort, "9157");
  EXPECT_EQ(config::logLevel(), config::Level::kError);
  // At level error, the warning about the file is written all the same.
  ASSERT_EQ(log.size(), 1u);
  // The path and the quoted words are matched as they stand in the log line, where the quotes
  // inside msg are escaped. Hence the doubled backslashes here.
  EXPECT_NE(log[0].find(" level=warn msg=\"Configuration file " + dir_ +
                        "/config.yaml, line 4: unknown key \\\"prot\\\" in the section "
                        "prometheus, ignored; did you mean \\\"port\\\"?\"\n"),
            std::string::npos)
      << log[0];
}

// Settings that no source may give end the process with the usage status,
// in a message that names the value, where it came from and the rule.
TEST_F(InitConfigTest, RefusedSettingsNameTheirValueAndSource) {
  struct Case {
    std::vector<std::string> args;
    const char* env;   // ZARVO_PROMETHEUS_NAMESPACE, or null
    const char* yaml;  // a configuration file, or null
    std::string error;
  };
  // The shared middle of the namespace messages. Each case adds the corrected name that
  // asMetricName suggests, such as "_1zarvo" for "1zarvo".
  const std::string rule =
      R"(: it must begin with a letter, "_" or ":" and hold only letters, digits, "_" and ":", )"
      "for example ";
  // The namespace is refused once from each source, flag, environment and file, because the
  // message has to name the one that gave the value.
  const Case cases[] = {
      {{"-namespace=zarvo-prod"},
       nullptr,
       nullptr,
       R"(Invalid namespace "zarvo-prod" (the flag -namespace))" + rule + "zarvo_prod"},
      {{},
       "1zarvo",
       nullptr,
       R"(Invalid namespace "1zarvo" (the environment variable ZARVO_PROMETHEUS_NAMESPACE))" +
           rule + "_1zarvo"},
      {{},
       nullptr,
       "prometheus:\n  namespace: zarvo.prod\n",
       R"(Invalid namespace "zarvo.prod" (prometheus.namespace of the configuration file))" + rule +
           "zarvo_prod"},
      {{"-zarvo.httpMetricPath=metrics"},
       nullptr,
       nullptr,
       R"(Invalid metrics path "metrics" (the flag -zarvo.httpMetricPath): it must begin with )"
       R"("/", as in /metrics)"},
      {{},
       nullptr,
       "global:\n  logFormat: xml\n",
       R"(Invalid log format "xml" (global.logFormat of the configuration file): the formats are )"
       "logfmt and json"},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.error);
    // SetUp runs once per test and not once per case, so the record and the environment are
    // cleared here. Otherwise the "1zarvo" variable would still be set for the cases after it.
    exporterConfig() = xbExporterConfig();
    config::clearZarvoEnvironment();
    if (tc.env != nullptr) setenv("ZARVO_PROMETHEUS_NAMESPACE", tc.env, 1);
    std::vector<std::string> args = tc.args;
    if (tc.yaml != nullptr) args.insert(args.end(), {"-f", file(tc.yaml)});
    const ConfigError r = outcome(args);
    EXPECT_EQ(r.err.text(), tc.error);
    EXPECT_TRUE(r.usage);
  }
  // Names at the edge of the rule: a colon or an underscore in first place, a digit after the
  // first character, and a capital letter.
  for (const char* ok : {"zarvo_prod", ":site", "_1", "Zarvo"}) {
    SCOPED_TRACE(ok);
    exporterConfig() = xbExporterConfig();
    config::clearZarvoEnvironment();
    const ConfigError r = outcome({std::string("-namespace=") + ok});
    EXPECT_TRUE(r.ok()) << r.err.text();
    EXPECT_FALSE(r.usage);
  }
  // "5" has no unit, so it fails in parseDuration and comes back as a plain error without the
  // usage mark.
  EXPECT_FALSE(outcome({"-zarvo.reconnectInterval", "5"}).usage) << "other errors keep status 10";
}

// The status connections from each source, the flag above the environment
// above the file, and refused outside their bounds from any of them.
TEST_F(InitConfigTest, StatusConnectionsFromEverySourceWithinTheirBounds) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    const char* yaml;
    int want;           // when valid
    std::string error;  // else
  };
  // Both ends of the range are probed from outside: 0 from the file, -1 from the environment and 9
  // from the flag.
  const std::string bounds = " for status connections: it must be from 1 to 8";
  // The second to fourth cases add one source at a time: the file alone gives 4, the environment's
  // 3 replaces it, and the flag's 2 replaces both. In the refused cases `want` is not looked at.
  const Case cases[] = {
      {{}, nullptr, nullptr, 1, ""},
      {{}, nullptr, "connection:\n  statusConnections: 4\n", 4, ""},
      {{}, "3", "connection:\n  statusConnections: 4\n", 3, ""},
      {{"-zarvo.statusConnections=2"}, "3", "connection:\n  statusConnections: 4\n", 2, ""},
      {{}, nullptr, "connection:\n  statusConnections: 0\n", 0, "Invalid value 0" + bounds},
      {{}, "-1", nullptr, 0, "Invalid value -1" + bounds},
      {{"-zarvo.statusConnections=9"}, nullptr, nullptr, 0, "Invalid value 9" + bounds},
  };
  for (const Case& tc : cases) {
    // The wanted number and error identify the failing case, since several cases have no flags at
    // all.
    SCOPED_TRACE(std::to_string(tc.want) + " " + tc.error);
    exporterConfig() = xbExporterConfig();
    config::clearZarvoEnvironment();
    setenv("ZARVO_CONNECTION_QUEUEMANAGER", "QM1", 1);
    if (tc.env != nullptr) setenv("ZARVO_CONNECTION_STATUSCONNECTIONS", tc.env, 1);
    std::vector<std::string> args = tc.args;
    if (tc.yaml != nullptr) args.insert(args.end(), {"-f", file(tc.yaml)});
    const zarvo::Error err = init(args);
    if (tc.error.empty()) {
      ASSERT_TRUE(err.ok()) << err.text();
      EXPECT_EQ(c().cf.CC.StatusConnections, tc.want);
    } else {
      EXPECT_EQ(err.text(), tc.error);
    }
  }
}

TEST_F(InitConfigTest, ThePrometheusSectionBelowEnvironmentAndFlags) {
  // The file below says 9300, so a port of 9200 shows that the environment wins over the file.
  setenv("ZARVO_PROMETHEUS_PORT", "9200", 1);
  // The raw string begins with a line break, which YAML ignores, and the keys keep their
  // indentation.
  const std::string path = file(R"(
prometheus:
  port: 9300
  host: 127.0.0.1
  metricsPath: /m
  namespace: ns
  httpsCertFile: cert.pem
  httpsKeyFile: key.pem
  keepRunning: true
  startBeforeQueueManager: true
  reconnectInterval: 1m
  scrapeTimeout: 20s
)");
  // The namespace and keepRunning are given both here and in the file with different values. A
  // false flag has to win over true in the file, so it must count as set even though false is also
  // a bool's zero value.
  const zarvo::Error err = init({"-f", path, "-namespace", "fromflag", "-zarvo.keepRunning=false"});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(c().httpListenPort, "9200");
  EXPECT_EQ(c().httpListenHost, "127.0.0.1");
  EXPECT_EQ(c().httpMetricPath, "/m");
  EXPECT_EQ(c().namespace_, "fromflag");
  EXPECT_EQ(c().httpsCertFile, "cert.pem");
  EXPECT_EQ(c().httpsKeyFile, "key.pem");
  EXPECT_FALSE(c().keepRunning);
  EXPECT_TRUE(c().startBeforeQueueManager);
  // The file's "1m" and "20s" replace the registered defaults of 5s and 10s, and are parsed only
  // after the file was read.
  EXPECT_EQ(c().reconnectIntervalDuration, std::chrono::minutes(1));
  EXPECT_EQ(c().scrapeTimeoutDuration, std::chrono::seconds(20));
}

TEST_F(InitConfigTest, ErrorsAreReturnedAsTheyStand) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // The cases stop at different steps: the stray word in the command line, the missing file while
  // reading it, the selector in validation, and the durations last. The empty reconnect interval
  // is no error, since it falls back to 5s.
  const Case cases[] = {
      {{"-zarvo.reconnectInterval", "5"}, R"(missing unit in duration "5")"},
      {{"-zarvo.reconnectInterval="}, ""},
      {{"-zarvo.httpScrapeTimeout", "10"}, R"(missing unit in duration "10")"},
      {{"-zarvo.httpScrapeTimeout=0s"}, "Invalid value 0s for scrape timeout: it must be positive"},
      {{"-zarvo.httpScrapeTimeout=-5s"},
       "Invalid value -5s for scrape timeout: it must be positive"},
      {{"-zarvo.queueSubscriptionSelector", "put"},
       "Invalid value put for queue subscription selector"},
      {{"-f", "/nonexistent/xb.yaml"},
       "Cannot read configuration file /nonexistent/xb.yaml: No such file or directory"},
      {{"stray"}, "Unexpected additional command line parameters given."},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    exporterConfig() = xbExporterConfig();
    ::testing::internal::CaptureStderr();
    // Standard error is captured around this call and thrown away, which keeps the messages of the
    // failing cases out of the test's own output.
    const zarvo::Error err = init(tc.args);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.text(), tc.error);
  }
}

TEST_F(InitConfigTest, AnEmptyReconnectIntervalOrScrapeTimeoutIsTheDefault) {
  // A flag with nothing after "=" counts as given but empty. Both the text and the duration have
  // to end up as the default, not just the duration.
  ASSERT_TRUE(init({"-zarvo.reconnectInterval=", "-zarvo.httpScrapeTimeout="}).ok());
  EXPECT_EQ(c().reconnectInterval, "5s");
  EXPECT_EQ(c().reconnectIntervalDuration, std::chrono::seconds(5));
  EXPECT_EQ(c().scrapeTimeout, "10s");
  EXPECT_EQ(c().scrapeTimeoutDuration, std::chrono::seconds(10));
}

TEST_F(InitConfigTest, TheScrapeTimeoutComesFromTheEnvironmentToo) {
  // Combined units add up: one minute and thirty seconds make the 90 seconds expected below.
  setenv("ZARVO_PROMETHEUS_SCRAPETIMEOUT", "1m30s", 1);
  ASSERT_TRUE(init({}).ok());
  EXPECT_EQ(c().scrapeTimeoutDuration, std::chrono::seconds(90));
}

TEST_F(InitConfigTest, PasswordPromptOnlyWhenAUserHasNoPassword) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    std::string stdinText;
    std::string wantPassword;
    std::string wantStdout;
  };
  // The prompt needs a user id and no password from any source. The cases try it with neither
  // missing part supplied, with a password from the flag, with one from the environment, and with
  // no user at all.
  const Case cases[] = {
      {{"-zarvo.userid", "app"}, nullptr, "from-stdin\n", "from-stdin", "Enter password for XB: "},
      {{"-zarvo.userid", "app", "-zarvo.password", "given"}, nullptr, "unused\n", "given", ""},
      {{"-zarvo.userid", "app"}, "from-env", "unused\n", "from-env", ""},
      {{}, nullptr, "unused\n", "", ""},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(::testing::PrintToString(tc.args));
    exporterConfig() = xbExporterConfig();
    config::clearZarvoEnvironment();
    if (tc.env != nullptr) setenv("ZARVO_CONNECTION_PASSWORD", tc.env, 1);
    // A pipe takes the place of standard input, so the password is read without a terminal.
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The text is written before anyone reads. It is far smaller than a pipe's buffer, so the
    // write does not block.
    ASSERT_EQ(write(fds[1], tc.stdinText.data(), tc.stdinText.size()),
              static_cast<ssize_t>(tc.stdinText.size()));
    // With the write end closed, a reader meets the end of the input after the text and does not
    // wait for more.
    close(fds[1]);
    // Keeps the real standard input so that it can be put back after the run.
    const int savedIn = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    // Descriptor 0 now refers to the same pipe, so this copy is no longer needed.
    close(fds[0]);
    ::testing::internal::CaptureStdout();
    const zarvo::Error err = init(tc.args);
    const std::string out = ::testing::internal::GetCapturedStdout();
    // Put back before the assertions, because a failing ASSERT returns at once and would leave the
    // pipe in place for later tests.
    dup2(savedIn, STDIN_FILENO);
    close(savedIn);
    ASSERT_TRUE(err.ok()) << err.text();
    // The line break that ends the typed text is not part of the password.
    EXPECT_EQ(c().cf.CC.Password, tc.wantPassword);
    // The whole output is compared, so an empty string proves that no prompt was shown.
    EXPECT_EQ(out, tc.wantStdout);
  }
}

TEST_F(InitConfigTest, ResetQStatsWarningOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  // A bool flag without a value means true.
  ASSERT_TRUE(init({"-zarvo.resetQStats"}).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Data from 'RESET QSTATS' has been requested.\n"
            "Ensure no other monitoring applications are also using that command.\n");
  // Only the reset flag was given, so this shows that asking for it switches UseStatus on as well.
  EXPECT_TRUE(c().cf.CC.UseStatus);
}

TEST_F(InitConfigTest, RecordPrintsEveryFieldWithThePasswordMasked) {
  ASSERT_TRUE(init({"-zarvo.userid=app", "-zarvo.password=pw123"}).ok());
  // Formats the record through describeFields, with the nested `cf` record printed in its own
  // braces.
  const std::string text = zarvo::Format("%+v", c());
  // With a start position of 0, rfind can match only at the very beginning, so this tests for a
  // prefix.
  EXPECT_EQ(text.rfind("{cf:{ConfigFile: QMgrName: ReplyQ:SYSTEM.DEFAULT.MODEL.QUEUE ", 0), 0u)
      << text;
  EXPECT_NE(text.find(" CC:{ClientMode:false UserId:app Password:******** "), std::string::npos)
      << text;
  // Matches the tail up to the closing brace, so a field that is added, renamed or moved in
  // describeFields has to be changed here too. The durations are in nanoseconds: 10s is
  // 10000000000.
  EXPECT_NE(
      text.find("} httpListenPort:9157 httpListenHost: httpMetricPath:/metrics namespace:zarvo "
                "httpsCertFile: httpsKeyFile: webConfigFile: keepRunning:true "
                "startBeforeQueueManager:false "
                "reconnectIntervalDuration:5000000000 reconnectInterval:5s "
                "scrapeTimeoutDuration:10000000000 scrapeTimeout:10s}"),
      std::string::npos)
      << text;
  // Searches the whole text, so the password may not show up in any other field either.
  EXPECT_EQ(text.find("pw123"), std::string::npos);
}

}  // namespace
}  // namespace xbprom
