// The YAML configuration file.
//
// The file is one mapping with up to five sections (global, connection,
// objects, filters, prometheus). Keys are matched exactly; unknown keys are
// ignored; a missing key leaves its field empty. Every scalar is read as its
// text; a value of the wrong shape (a mapping where a text is expected, a text
// where a list is expected) is an error that names the key and its line.
//
// After ParseParms, each value is copied into the configuration unless the user
// set that parameter on the command line or in the environment; a key that the
// file lacks gives the value of an empty entry, not the built-in default.
#ifndef CONFIG_CONFIGYAML_H
#define CONFIG_CONFIGYAML_H

#include <string>
#include <string_view>
#include <vector>

#include "pkg/config/config.h"
#include "zarvo/xbierror.h"
#include "zarvo/xbisecret.h"

namespace config {

struct ConfigYGlobal {
  std::string UseObjectStatus;
  std::string UseResetQStats;
  std::string UsePublications;
  std::string LogLevel;
  std::string MetaPrefix;
  std::string PollInterval;
  std::string RediscoverInterval;
  std::string TZOffset;
  std::string Locale;
};

struct ConfigYConnection {
  std::string QueueManager;
  std::string User;
  std::string Client;
  zarvo::Secret Password;
  std::string ReplyQueue;
  std::string ReplyQueue2;
  std::string DurableSubPrefix;
  std::string CcdtUrl;
  std::string ConnName;
  std::string Channel;
  std::string WaitInterval;
};

struct ConfigYObjects {
  std::vector<std::string> Queues;
  std::vector<std::string> Channels;
  std::vector<std::string> AMQPChannels;
  std::vector<std::string> Topics;
  std::vector<std::string> Subscriptions;
  std::vector<std::string> QueueSubscriptionSelector;  // moved to filters
  std::string ShowInactiveChannels;                    // moved to filters
};

struct ConfigYFilters {
  std::string HideSvrConnJobname;
  std::string HideAMQPClientId;
  std::string ShowInactiveChannels;
  std::vector<std::string> QueueSubscriptionSelector;
};

// The section of the exporter application; the application copies it.
struct ConfigYProm {
  std::string Port;
  std::string Host;
  std::string MetricsPath;
  std::string Namespace;
  std::string HttpsCertFile;
  std::string HttpsKeyFile;
  bool KeepRunning = false;  // a YAML boolean
  std::string ReconnectInterval;
  std::string ScrapeTimeout;
};

struct xbExporterConfigYaml {
  ConfigYGlobal Global;
  ConfigYConnection Connection;
  ConfigYObjects Objects;
  ConfigYFilters Filters;
  ConfigYProm Prometheus;
};

// Reads and parses the file at `path` into `*target`. The file's text, which
// may hold the connection's password, is read into a Secret; the copies that
// the YAML library makes while it parses are its own.
zarvo::Error ReadConfigFile(const std::string& path, xbExporterConfigYaml* target);
// The same for a text already read.
zarvo::Error ParseConfigYaml(std::string_view text, xbExporterConfigYaml* target);

// Copies the sections global, connection, objects and filters into `cf`.
void CopyYamlConfig(Config& cf, const xbExporterConfigYaml& cy);

// True when the parameter of envVarKey(section, name) was set by the user.
// When no parameter has that key and not `quiet`, says so on standard output.
bool copyParmIfNotSet(std::string_view section, std::string_view name, bool quiet);

// Each stores the converted file value in `*field` unless the user set the
// parameter; the file's value counts also when it is empty.
void CopyParmIfNotSetStr(std::string_view section, std::string_view name, std::string_view value,
                         std::string* field);
// A secret of the file, copied from its Secret into the Secret `*field`.
void CopyParmIfNotSetStr(std::string_view section, std::string_view name,
                         const zarvo::Secret& value, zarvo::Secret* field);
// A text of the file read by asBool with `def`.
void CopyParmIfNotSetBool(std::string_view section, std::string_view name, const std::string& value,
                          bool def, bool* field);
// A YAML boolean of the file.
void CopyParmIfNotSetBool(std::string_view section, std::string_view name, bool value, bool* field);
// A text of the file read by asInt with `def`.
void CopyParmIfNotSetInt(std::string_view section, std::string_view name, const std::string& value,
                         int def, int* field);
// A list, joined with "," (nothing trimmed; an empty list gives "").
void CopyParmIfNotSetStrArray(std::string_view section, std::string_view name,
                              const std::vector<std::string>& value, std::string* field);
void CopyDeprecatedParmIfNotSetStr(std::string_view section, std::string_view name,
                                   std::string_view value, std::string* field);
void CopyDeprecatedParmIfNotSetStrArray(std::string_view section, std::string_view name,
                                        const std::vector<std::string>& value, std::string* field);

// The spellings of true and false (1 t T TRUE true True, 0 f F FALSE false
// False); any other text, the empty one included, gives `def`.
bool asBool(std::string_view text, bool def);
// A whole signed decimal number that fits an int; any other text gives `def`.
int asInt(std::string_view text, int def);

}  // namespace config

#endif  // CONFIG_CONFIGYAML_H
