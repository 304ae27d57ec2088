#include "cmd/xb_prometheus/config.h"

#include <cstdio>

#include "pkg/config/configyaml.h"
#include "pkg/config/duration.h"
#include "pkg/config/passwd.h"

namespace xbprom {

void describeFields(zarvo::FieldWriter& w, const xbExporterConfig& c) {
  w.field("cf", c.cf)
      .field("httpListenPort", c.httpListenPort)
      .field("httpListenHost", c.httpListenHost)
      .field("httpMetricPath", c.httpMetricPath)
      .field("namespace", c.namespace_)
      .field("httpsCertFile", c.httpsCertFile)
      .field("httpsKeyFile", c.httpsKeyFile)
      .field("keepRunning", c.keepRunning)
      .field("reconnectIntervalDuration", c.reconnectIntervalDuration)
      .field("reconnectInterval", c.reconnectInterval)
      .field("scrapeTimeoutDuration", c.scrapeTimeoutDuration)
      .field("scrapeTimeout", c.scrapeTimeout);
}

xbExporterConfig& exporterConfig() {
  static auto* c = new xbExporterConfig;
  return *c;
}

namespace {

constexpr const char* kDefaultReconnectInterval = "5s";
// Prometheus's own default scrape timeout.
constexpr const char* kDefaultScrapeTimeout = "10s";

void copyPrometheusSection(xbExporterConfig& c, const config::ConfigYProm& p) {
  config::CopyParmIfNotSetStr("prometheus", "port", p.Port, &c.httpListenPort);
  config::CopyParmIfNotSetStr("prometheus", "host", p.Host, &c.httpListenHost);
  config::CopyParmIfNotSetStr("prometheus", "metricsPath", p.MetricsPath, &c.httpMetricPath);
  config::CopyParmIfNotSetStr("prometheus", "namespace", p.Namespace, &c.namespace_);
  config::CopyParmIfNotSetStr("prometheus", "httpsCertFile", p.HttpsCertFile, &c.httpsCertFile);
  config::CopyParmIfNotSetStr("prometheus", "httpsKeyFile", p.HttpsKeyFile, &c.httpsKeyFile);
  config::CopyParmIfNotSetBool("prometheus", "keepRunning", p.KeepRunning, &c.keepRunning);
  config::CopyParmIfNotSetStr(
      "prometheus", "reconnectInterval",
      p.ReconnectInterval.empty() ? kDefaultReconnectInterval : p.ReconnectInterval,
      &c.reconnectInterval);
  config::CopyParmIfNotSetStr("prometheus", "scrapeTimeout",
                              p.ScrapeTimeout.empty() ? kDefaultScrapeTimeout : p.ScrapeTimeout,
                              &c.scrapeTimeout);
}

// An empty text is the default; anything else must be a positive duration.
zarvo::Error parseScrapeTimeout(xbExporterConfig& c) {
  if (c.scrapeTimeout.empty()) c.scrapeTimeout = kDefaultScrapeTimeout;
  if (zarvo::Error err = config::parseDuration(c.scrapeTimeout, &c.scrapeTimeoutDuration);
      err.failed()) {
    return err;
  }
  if (c.scrapeTimeoutDuration <= 0) {
    return zarvo::Error::Message(
        zarvo::Format("Invalid value %s for scrape timeout: it must be positive", c.scrapeTimeout));
  }
  return {};
}

}  // namespace

zarvo::Error initConfig() {
  xbExporterConfig& c = exporterConfig();
  config::InitConfig(c.cf);
  config::AddParm(&c.httpListenPort, "9157", "zarvo.httpListenPort", "prometheus", "port",
                  "HTTP(S) Listener Port");
  config::AddParm(&c.httpListenHost, "", "zarvo.httpListenHost", "prometheus", "host",
                  "HTTP(S) Listener Host");
  config::AddParm(&c.httpMetricPath, "/metrics", "zarvo.httpMetricPath", "prometheus",
                  "metricsPath", "Path to exporter metrics");
  config::AddParm(&c.keepRunning, true, "zarvo.keepRunning", "prometheus", "keepRunning",
                  "Continue running after queue manager disconnection");
  config::AddParm(&c.reconnectInterval, kDefaultReconnectInterval, "zarvo.reconnectInterval",
                  "prometheus", "reconnectInterval", "How fast to validate connection attempts");
  config::AddParm(&c.httpsCertFile, "", "zarvo.httpsCertFile", "prometheus", "httpsCertFile",
                  "TLS public certificate file");
  config::AddParm(&c.httpsKeyFile, "", "zarvo.httpsKeyFile", "prometheus", "httpsKeyFile",
                  "TLS private key file");
  config::AddParm(&c.namespace_, "zarvo", "namespace", "prometheus", "namespace",
                  "Namespace for metrics");
  config::AddParm(&c.scrapeTimeout, kDefaultScrapeTimeout, "zarvo.httpScrapeTimeout", "prometheus",
                  "scrapeTimeout",
                  "How long a scrape waits for its collection when the scraper does not say");

  if (zarvo::Error err = config::ParseParms(); err.failed()) return err;

  if (!c.cf.ConfigFile.empty()) {
    config::xbExporterConfigYaml cy;
    if (zarvo::Error err = config::ReadConfigFile(c.cf.ConfigFile, &cy); err.failed()) {
      return err;
    }
    config::CopyYamlConfig(c.cf, cy);
    copyPrometheusSection(c, cy.Prometheus);
  }

  if (c.httpMetricPath.empty()) c.httpMetricPath = "/metrics";
  if (c.namespace_.empty()) c.namespace_ = "zarvo";

  config::InitLog(c.cf);

  if (zarvo::Error err = config::VerifyConfig(c.cf, c); err.failed()) return err;

  if (c.reconnectInterval.empty()) c.reconnectInterval = kDefaultReconnectInterval;
  if (zarvo::Error err = config::parseDuration(c.reconnectInterval, &c.reconnectIntervalDuration);
      err.failed()) {
    return err;
  }
  if (zarvo::Error err = parseScrapeTimeout(c); err.failed()) return err;

  if (!c.cf.CC.UserId.empty() && c.cf.CC.Password.empty()) {
    c.cf.CC.Password = config::GetPasswordFromStdin("Enter password for XB: ");
  }

  if (c.cf.CC.UseResetQStats) {
    std::fputs("Warning: Data from 'RESET QSTATS' has been requested.\n", stdout);
    std::fputs("Ensure no other monitoring applications are also using that command.\n", stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace xbprom
