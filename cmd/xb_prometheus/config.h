// The exporter application's configuration: the configuration package's
// parameters plus the HTTP endpoint, the metric namespace and the connection
// loop's settings.
#ifndef XB_PROMETHEUS_CONFIG_H
#define XB_PROMETHEUS_CONFIG_H

#include <chrono>
#include <string>
#include <utility>

#include "pkg/config/config.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbifmt.h"

namespace xbprom {

struct xbExporterConfig {
  config::Config cf;
  std::string httpListenPort;
  std::string httpListenHost;  // empty for every interface
  std::string httpMetricPath;
  std::string namespace_;  // of every metric name
  std::string httpsCertFile;
  std::string httpsKeyFile;
  // TLS, client certificates, basic authentication and headers of the
  // endpoint; wins over the certificate and key files.
  std::string webConfigFile;
  bool keepRunning = false;  // reconnect after the connection is lost
  // Listen from the start and keep trying to connect while the queue manager
  // cannot be reached, instead of ending after a failed first attempt.
  bool startBeforeQueueManager = false;
  std::chrono::nanoseconds reconnectIntervalDuration{0};
  std::string reconnectInterval;  // duration text
  // How long a scrape waits for its collection when the scraper does not
  // say its own timeout.
  std::chrono::nanoseconds scrapeTimeoutDuration{0};  // above 0
  std::string scrapeTimeout;                          // duration text
};

void describeFields(zarvo::FieldWriter& w, const xbExporterConfig& c);

// The process's configuration, filled by initConfig. Never destroyed.
xbExporterConfig& exporterConfig();

// What initConfig found wrong; empty on success. `usage` marks a setting's
// value that no source may give (a namespace that is no metric name, a
// metrics path without its leading "/", an unknown log format): the process
// then ends with the status of a command line that does not parse.
struct [[nodiscard]] ConfigError {
  ConfigError() = default;
  ConfigError(zarvo::Error e) : err(std::move(e)) {}  // NOLINT: an error converts
  static ConfigError Usage(std::string text);
  [[nodiscard]] bool ok() const { return err.ok(); }

  zarvo::Error err;
  bool usage = false;
};

// Loads the whole configuration into exporterConfig(): parameters from the
// command line and environment, the YAML file when one is named, logging
// (the collection library's too), validation, the reconnect interval, the
// scrape timeout and, when a user id has no password, the password prompt.
// Call config::SetProgramArgs first. Errors are returned as they stand; a
// command line that does not parse ends the process.
ConfigError initConfig();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_CONFIG_H
