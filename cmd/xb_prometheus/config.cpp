/*
 * Builds the exporter's settings in one process-wide record. initConfig registers every parameter
 * with its default and target field, parses the command line and environment, and then lets the
 * YAML file fill what those two left unset. Only after that does it start logging, check the
 * values, turn the duration texts into durations and ask for a password. The order matters: the
 * file's path is itself a parameter, the log settings may come from the file, and the checks
 * expect empty values to have been replaced by defaults. The first failure ends the sequence and
 * leaves the record partly filled.
 */
#include "cmd/xb_prometheus/config.h"

#include <unistd.h>

#include <cstdio>
#include <vector>

#include "pkg/config/configyaml.h"
#include "pkg/config/duration.h"
#include "pkg/config/log.h"
#include "pkg/config/passwd.h"
#include "pkg/metrics/desc.h"
#include "xbmetric/log.h"

namespace xbprom {

// The names and their order here form the text that "%+v" prints for the record, and a test
// compares that text. Durations go out as plain nanosecond counts, so 5s reads 5000000000, with
// the duration text beside it. A new setting has to be added here to be printed.
void describeFields(zarvo::FieldWriter& w, const xbExporterConfig& c) {
  w.field("cf", c.cf)
      .field("httpListenPort", c.httpListenPort)
      .field("httpListenHost", c.httpListenHost)
      .field("httpMetricPath", c.httpMetricPath)
      .field("namespace", c.namespace_)
      .field("httpsCertFile", c.httpsCertFile)
      .field("httpsKeyFile", c.httpsKeyFile)
      .field("webConfigFile", c.webConfigFile)
      .field("keepRunning", c.keepRunning)
      .field("startBeforeQueueManager", c.startBeforeQueueManager)
      .field("reconnectIntervalDuration", c.reconnectIntervalDuration.count())
      .field("reconnectInterval", c.reconnectInterval)
      .field("scrapeTimeoutDuration", c.scrapeTimeoutDuration.count())
      .field("scrapeTimeout", c.scrapeTimeout);
}

// Allocated on the first call and held by pointer, so no destructor runs at exit and references
// stay valid until the process ends. The creation is thread-safe, but nothing here locks the
// fields.
xbExporterConfig& exporterConfig() {
  static auto* c = new xbExporterConfig;
  return *c;
}

namespace {

// Used in three places that have to agree: the registered default, an empty value in the YAML
// file, and a text that is still empty after all sources were read.
constexpr const char* kDefaultReconnectInterval = "5s";
// Prometheus's own default scrape timeout.
constexpr const char* kDefaultScrapeTimeout = "10s";

// Each copy names its section and key so that a value already given by a flag or the environment
// is kept. With port 9300 in the file and 9200 in the environment, the port stays 9200.
void copyPrometheusSection(xbExporterConfig& c, const config::ConfigYProm& p) {
  // A working copy, since `p` is const. An absent key stays absent and changes nothing, while a
  // key that is present but empty becomes the default text.
  std::optional<std::string> reconnectInterval = p.ReconnectInterval;
  if (reconnectInterval && reconnectInterval->empty()) {
    reconnectInterval = kDefaultReconnectInterval;
  }
  config::CopyParmIfNotSetStr("prometheus", "port", p.Port, &c.httpListenPort);
  config::CopyParmIfNotSetStr("prometheus", "host", p.Host, &c.httpListenHost);
  config::CopyParmIfNotSetStr("prometheus", "metricsPath", p.MetricsPath, &c.httpMetricPath);
  config::CopyParmIfNotSetStr("prometheus", "namespace", p.Namespace, &c.namespace_);
  config::CopyParmIfNotSetStr("prometheus", "httpsCertFile", p.HttpsCertFile, &c.httpsCertFile);
  config::CopyParmIfNotSetStr("prometheus", "httpsKeyFile", p.HttpsKeyFile, &c.httpsKeyFile);
  config::CopyParmIfNotSetStr("prometheus", "webConfigFile", p.WebConfigFile, &c.webConfigFile);
  config::CopyParmIfNotSetBool("prometheus", "keepRunning", p.KeepRunning, &c.keepRunning);
  config::CopyParmIfNotSetBool("prometheus", "startBeforeQueueManager", p.StartBeforeQueueManager,
                               &c.startBeforeQueueManager);
  config::CopyParmIfNotSetStr("prometheus", "reconnectInterval", reconnectInterval,
                              &c.reconnectInterval);
  std::optional<std::string> scrapeTimeout = p.ScrapeTimeout;
  if (scrapeTimeout && scrapeTimeout->empty()) scrapeTimeout = kDefaultScrapeTimeout;
  config::CopyParmIfNotSetStr("prometheus", "scrapeTimeout", scrapeTimeout, &c.scrapeTimeout);
}

// A failed read returns before anything is copied, so the record still holds only what the flags
// and the environment gave it.
zarvo::Error readConfigFile(xbExporterConfig& c) {
  config::xbExporterConfigYaml cy;
  std::vector<std::string> warnings;
  if (zarvo::Error err = config::ReadConfigFile(c.cf.ConfigFile, &cy, &warnings); err.failed()) {
    return err;
  }
  // Logging is not set up yet at this point, and these warnings are written even when the level is
  // error, so they go through warnAtStart and not the ordinary log call.
  for (std::string& w : warnings) config::warnAtStart(std::move(w));
  config::CopyYamlConfig(c.cf, cy);
  copyPrometheusSection(c, cy.Prometheus);
  return {};
}

// `ns` with every character that a metric name cannot hold made "_", and a
// "_" before a leading digit.
std::string asMetricName(std::string_view ns) {
  // Works byte by byte with fixed ASCII ranges, independent of the locale: "zarvo-prod" gives
  // "zarvo_prod", and a letter of two UTF-8 bytes gives two underscores.
  std::string out;
  for (char ch : ns) {
    const bool letter = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_';
    out.push_back(letter || ch == ':' || (ch >= '0' && ch <= '9') ? ch : '_');
  }
  // A digit may stand anywhere but first, so it is kept and pushed back: "1zarvo" gives "_1zarvo".
  // An empty name stays empty.
  if (!out.empty() && out[0] >= '0' && out[0] <= '9') out.insert(out.begin(), '_');
  return out;
}

// When a user id has no password after the prompt, as under a service
// manager whose standard input is no terminal.
void warnWithoutPassword(const xbExporterConfig& c) {
  config::logOperatorWarn(
      "No password was given for the user %s%s: the exporter connects without one. Give it in "
      "the environment variable %s (for the service, in its environment file in "
      "/etc/xb_prometheus)",
      c.cf.CC.UserId,
      isatty(STDIN_FILENO) ? "" : " and standard input is not a terminal to ask for one",
      config::envVarKey("connection", "password"));
}

// Why the settings of the endpoint and of the metric names cannot be used: a
// namespace that is no metric name ([a-zA-Z_:][a-zA-Z0-9_:]*), a metrics path
// that does not begin with "/". Empty when both can.
std::string checkEndpointSettings(const xbExporterConfig& c) {
  if (!metrics::IsValidMetricName(c.namespace_)) {
    // The environment key identifies the parameter, whatever source set it; sourceOf turns it into
    // words such as "the flag -namespace".
    return zarvo::Format(
        "Invalid namespace %q (%s): it must begin with a letter, \"_\" or \":\" and hold only "
        "letters, digits, \"_\" and \":\", for example %s",
        c.namespace_, config::sourceOf(config::envVarKey("prometheus", "namespace")),
        asMetricName(c.namespace_));
  }
  if (!c.httpMetricPath.starts_with('/')) {
    // The suggestion puts a slash before the refused text, so "metrics" is answered with
    // "/metrics".
    return zarvo::Format(
        "Invalid metrics path %q (%s): it must begin with \"/\", as in /%s", c.httpMetricPath,
        config::sourceOf(config::envVarKey("prometheus", "metricsPath")), c.httpMetricPath);
  }
  return {};
}

// An empty text is the default; anything else must be a positive duration.
zarvo::Error parseScrapeTimeout(xbExporterConfig& c) {
  // The default is written back into the text field too, so the printed record shows the same
  // timeout in both forms.
  if (c.scrapeTimeout.empty()) c.scrapeTimeout = kDefaultScrapeTimeout;
  if (zarvo::Error err = config::parseDuration(c.scrapeTimeout, &c.scrapeTimeoutDuration);
      err.failed()) {
    return err;
  }
  // "0s" and "-5s" parse without an error, so the sign needs its own check. On this failure
  // scrapeTimeoutDuration already holds the refused value.
  if (c.scrapeTimeoutDuration <= std::chrono::nanoseconds::zero()) {
    return zarvo::Error::Message(
        zarvo::Format("Invalid value %s for scrape timeout: it must be positive", c.scrapeTimeout));
  }
  return {};
}

void logThrough(config::Level level, std::string_view format, zarvo::Args args) {
  config::vlog(level, format, args);
}

// The collection library's view of the process logger. Never destroyed: the
// library keeps a pointer to it for the life of the process.
const xbmetric::Logger& processLoggerTable() {
  using config::Level;
  // The entries are matched to the Logger's fields by position, so their order has to follow that
  // struct. The last one looks up the level when it is called, which lets a later change of level
  // take effect.
  static const auto* table = new xbmetric::Logger{
      [](std::string_view f, zarvo::Args a) { logThrough(Level::kTrace, f, a); },
      [](std::string_view f, zarvo::Args a) { logThrough(Level::kDebug, f, a); },
      [](std::string_view f, zarvo::Args a) { logThrough(Level::kInfo, f, a); },
      [](std::string_view f, zarvo::Args a) { logThrough(Level::kWarn, f, a); },
      [](std::string_view f, zarvo::Args a) { logThrough(Level::kError, f, a); },
      [](std::string_view f, zarvo::Args a) { logThrough(Level::kFatal, f, a); },
      [](std::string_view f, zarvo::Args a) { logThrough(Level::kPanic, f, a); },
      [] { return config::logEnabled(Level::kTrace); },
  };
  return *table;
}

}  // namespace

// The converting constructor leaves `usage` false, so this is the one place in the code here that
// sets it.
ConfigError ConfigError::Usage(std::string text) {
  ConfigError e(zarvo::Error::Message(std::move(text)));
  e.usage = true;
  return e;
}

// A plain zarvo::Error returned from here converts to a ConfigError with `usage` false. Only the
// log format, the namespace and the metrics path go through ConfigError::Usage.
ConfigError initConfig() {
  xbExporterConfig& c = exporterConfig();
  config::InitConfig(c.cf);
  // ParseParms takes no record, so it reaches the fields through the pointers registered here.
  // They stay valid because the record is never moved or freed.
  config::AddParm(&c.httpListenPort, "9157", "zarvo.httpListenPort", "prometheus", "port",
                  "HTTP(S) Listener Port");
  config::AddParm(&c.httpListenHost, "", "zarvo.httpListenHost", "prometheus", "host",
                  "HTTP(S) Listener Host");
  config::AddParm(&c.httpMetricPath, "/metrics", "zarvo.httpMetricPath", "prometheus",
                  "metricsPath", "Path to exporter metrics");
  config::AddParm(&c.keepRunning, true, "zarvo.keepRunning", "prometheus", "keepRunning",
                  "Continue running after queue manager disconnection");
  config::AddParm(&c.startBeforeQueueManager, false, "zarvo.startBeforeQueueManager", "prometheus",
                  "startBeforeQueueManager",
                  "Listen at once, and keep trying while the queue manager cannot be reached");
  config::AddParm(&c.reconnectInterval, kDefaultReconnectInterval, "zarvo.reconnectInterval",
                  "prometheus", "reconnectInterval", "How fast to validate connection attempts");
  config::AddParm(&c.httpsCertFile, "", "zarvo.httpsCertFile", "prometheus", "httpsCertFile",
                  "TLS public certificate file");
  config::AddParm(&c.httpsKeyFile, "", "zarvo.httpsKeyFile", "prometheus", "httpsKeyFile",
                  "TLS private key file");
  config::AddParm(&c.webConfigFile, "", "web.config.file", "prometheus", "webConfigFile",
                  "Web configuration file of the endpoint: TLS, client certificates, basic "
                  "authentication and headers (it wins over the TLS files)");
  config::AddParm(&c.namespace_, "zarvo", "namespace", "prometheus", "namespace",
                  "Namespace for metrics");
  config::AddParm(&c.scrapeTimeout, kDefaultScrapeTimeout, "zarvo.httpScrapeTimeout", "prometheus",
                  "scrapeTimeout",
                  "How long a scrape waits for its collection when the scraper does not say");

  // Has to run before the file is read, because ConfigFile gets its value here.
  if (zarvo::Error err = config::ParseParms(); err.failed()) return err;

  if (!c.cf.ConfigFile.empty()) {
    if (zarvo::Error err = readConfigFile(c); err.failed()) return err;
  }

  // A source can give an empty value outright, as "-namespace=" does. Both defaults are restored
  // before checkEndpointSettings, which would refuse the empty text.
  if (c.httpMetricPath.empty()) c.httpMetricPath = "/metrics";
  if (c.namespace_.empty()) c.namespace_ = "zarvo";

  // Runs after the file, which may set the log level and format, and before the checks below.
  config::InitLog(c.cf);
  xbmetric::SetLogger(&processLoggerTable());

  // Only whether the name is known matters here; the parsed value is not used further.
  config::LogFormat format = config::LogFormat::kLogfmt;
  if (!config::parseLogFormat(c.cf.LogFormat, &format)) {
    return ConfigError::Usage(
        zarvo::Format("Invalid log format %q (%s): the formats are logfmt and json", c.cf.LogFormat,
                      config::sourceOf(config::envVarKey("global", "logFormat"))));
  }
  if (std::string refused = checkEndpointSettings(c); !refused.empty()) {
    return ConfigError::Usage(std::move(refused));
  }

  // Gets the whole record as well, at a point where reconnectIntervalDuration and
  // scrapeTimeoutDuration have not been parsed yet.
  if (zarvo::Error err = config::VerifyConfig(c.cf, c); err.failed()) return err;

  if (c.reconnectInterval.empty()) c.reconnectInterval = kDefaultReconnectInterval;
  // The text needs a unit: "5" is refused with a missing-unit error, while "5s" gives five
  // seconds.
  if (zarvo::Error err = config::parseDuration(c.reconnectInterval, &c.reconnectIntervalDuration);
      err.failed()) {
    return err;
  }
  if (zarvo::Error err = parseScrapeTimeout(c); err.failed()) return err;

  // Comes after every check that can fail, so nobody is asked for a password only to see the
  // configuration refused. An empty answer is a warning and not an error.
  if (!c.cf.CC.UserId.empty() && c.cf.CC.Password.empty()) {
    c.cf.CC.Password = config::GetPasswordFromStdin("Enter password for XB: ");
    if (c.cf.CC.Password.empty()) warnWithoutPassword(c);
  }

  if (c.cf.CC.UseResetQStats) {
    // Goes to standard output and not to the log, so the log level cannot hide it. The flush makes
    // it appear at once even when the output is a pipe or a file.
    std::fputs("Warning: Data from 'RESET QSTATS' has been requested.\n", stdout);
    std::fputs("Ensure no other monitoring applications are also using that command.\n", stdout);
    std::fflush(stdout);
  }
  return {};
}

}  // namespace xbprom
