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

class InitConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    config::clearZarvoEnvironment();
    exporterConfig() = xbExporterConfig();
    saved_ = config::logLevel();
    char tmpl[] = "/tmp/xbinitcfgXXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    config::clearZarvoEnvironment();
    config::setLevel(saved_);
    xbmetric::SetLogger(nullptr);
    ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0);
  }
  zarvo::Error init(std::vector<std::string> args) {
    args.insert(args.begin(), "xb_prometheus");
    config::SetProgramArgs(std::move(args));
    return initConfig();
  }
  std::string file(const std::string& yaml) {
    const std::string path = dir_ + "/config.yaml";
    std::ofstream(path) << yaml;
    return path;
  }
  const xbExporterConfig& c() const { return exporterConfig(); }

  std::string dir_;
  config::Level saved_ = config::Level::kInfo;
};

TEST_F(InitConfigTest, DefaultsWithoutAFile) {
  const zarvo::Error err = init({});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(c().httpListenPort, "9157");
  EXPECT_EQ(c().httpListenHost, "");
  EXPECT_EQ(c().httpMetricPath, "/metrics");
  EXPECT_EQ(c().namespace_, "zarvo");
  EXPECT_TRUE(c().keepRunning);
  EXPECT_EQ(c().reconnectInterval, "5s");
  EXPECT_EQ(c().reconnectIntervalDuration, 5000000000);
  EXPECT_EQ(c().scrapeTimeout, "10s");
  EXPECT_EQ(c().scrapeTimeoutDuration, 10000000000);
  EXPECT_EQ(c().cf.RediscoverDuration, 3600LL * 1000000000);
  EXPECT_EQ(config::logLevel(), config::Level::kError);
  EXPECT_NE(xbmetric::currentLogger(), nullptr);
  EXPECT_EQ(config::findParm("ZARVO_PROMETHEUS_KEEPRUNNING")->parmType, config::ParmTypeBool);
}

TEST_F(InitConfigTest, AFileWithoutAPrometheusSection) {
  const zarvo::Error err = init({"-f", file("connection:\n  queueManager: QM1\n")});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(c().cf.QMgrName, "QM1");
  EXPECT_EQ(c().httpMetricPath, "/metrics");
  EXPECT_EQ(c().namespace_, "zarvo");
  EXPECT_EQ(c().reconnectIntervalDuration, 5000000000);
  EXPECT_EQ(c().scrapeTimeoutDuration, 10000000000);
  EXPECT_FALSE(c().keepRunning);
  EXPECT_EQ(c().httpListenPort, "");
  EXPECT_EQ(config::logLevel(), config::Level::kInfo) << "an empty level from the file";
}

TEST_F(InitConfigTest, ThePrometheusSectionBelowEnvironmentAndFlags) {
  setenv("ZARVO_PROMETHEUS_PORT", "9200", 1);
  const std::string path = file(R"(
prometheus:
  port: 9300
  host: 127.0.0.1
  metricsPath: /m
  namespace: ns
  httpsCertFile: cert.pem
  httpsKeyFile: key.pem
  keepRunning: true
  reconnectInterval: 1m
  scrapeTimeout: 20s
)");
  const zarvo::Error err = init({"-f", path, "-namespace", "fromflag", "-zarvo.keepRunning=false"});
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(c().httpListenPort, "9200");
  EXPECT_EQ(c().httpListenHost, "127.0.0.1");
  EXPECT_EQ(c().httpMetricPath, "/m");
  EXPECT_EQ(c().namespace_, "fromflag");
  EXPECT_EQ(c().httpsCertFile, "cert.pem");
  EXPECT_EQ(c().httpsKeyFile, "key.pem");
  EXPECT_FALSE(c().keepRunning);
  EXPECT_EQ(c().reconnectIntervalDuration, 60LL * 1000000000);
  EXPECT_EQ(c().scrapeTimeoutDuration, 20LL * 1000000000);
}

TEST_F(InitConfigTest, ErrorsAreReturnedAsTheyStand) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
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
    const zarvo::Error err = init(tc.args);
    ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.text(), tc.error);
  }
}

TEST_F(InitConfigTest, AnEmptyReconnectIntervalOrScrapeTimeoutIsTheDefault) {
  ASSERT_TRUE(init({"-zarvo.reconnectInterval=", "-zarvo.httpScrapeTimeout="}).ok());
  EXPECT_EQ(c().reconnectInterval, "5s");
  EXPECT_EQ(c().reconnectIntervalDuration, 5000000000);
  EXPECT_EQ(c().scrapeTimeout, "10s");
  EXPECT_EQ(c().scrapeTimeoutDuration, 10000000000);
}

TEST_F(InitConfigTest, TheScrapeTimeoutComesFromTheEnvironmentToo) {
  setenv("ZARVO_PROMETHEUS_SCRAPETIMEOUT", "1m30s", 1);
  ASSERT_TRUE(init({}).ok());
  EXPECT_EQ(c().scrapeTimeoutDuration, 90LL * 1000000000);
}

TEST_F(InitConfigTest, PasswordPromptOnlyWhenAUserHasNoPassword) {
  struct Case {
    std::vector<std::string> args;
    const char* env;
    std::string stdinText;
    std::string wantPassword;
    std::string wantStdout;
  };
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
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    ASSERT_EQ(write(fds[1], tc.stdinText.data(), tc.stdinText.size()),
              static_cast<ssize_t>(tc.stdinText.size()));
    close(fds[1]);
    const int savedIn = dup(STDIN_FILENO);
    dup2(fds[0], STDIN_FILENO);
    close(fds[0]);
    ::testing::internal::CaptureStdout();
    const zarvo::Error err = init(tc.args);
    const std::string out = ::testing::internal::GetCapturedStdout();
    dup2(savedIn, STDIN_FILENO);
    close(savedIn);
    ASSERT_TRUE(err.ok()) << err.text();
    EXPECT_EQ(c().cf.CC.Password, tc.wantPassword);
    EXPECT_EQ(out, tc.wantStdout);
  }
}

TEST_F(InitConfigTest, ResetQStatsWarningOnStandardOutput) {
  ::testing::internal::CaptureStdout();
  ASSERT_TRUE(init({"-zarvo.resetQStats"}).ok());
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "Warning: Data from 'RESET QSTATS' has been requested.\n"
            "Ensure no other monitoring applications are also using that command.\n");
  EXPECT_TRUE(c().cf.CC.UseStatus);
}

TEST_F(InitConfigTest, RecordPrintsEveryFieldWithThePasswordMasked) {
  ASSERT_TRUE(init({"-zarvo.userid=app", "-zarvo.password=pw123"}).ok());
  const std::string text = zarvo::Format("%+v", c());
  EXPECT_EQ(text.rfind("{cf:{ConfigFile: QMgrName: ReplyQ:SYSTEM.DEFAULT.MODEL.QUEUE ", 0), 0u)
      << text;
  EXPECT_NE(text.find(" CC:{ClientMode:false UserId:app Password:******** "), std::string::npos)
      << text;
  EXPECT_NE(
      text.find("} httpListenPort:9157 httpListenHost: httpMetricPath:/metrics namespace:zarvo "
                "httpsCertFile: httpsKeyFile: keepRunning:true "
                "reconnectIntervalDuration:5000000000 reconnectInterval:5s "
                "scrapeTimeoutDuration:10000000000 scrapeTimeout:10s}"),
      std::string::npos)
      << text;
  EXPECT_EQ(text.find("pw123"), std::string::npos);
}

}  // namespace
}  // namespace xbprom
