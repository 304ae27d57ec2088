// The YAML configuration file.
//
// The file is one mapping with up to five sections (global, connection,
// objects, filters, prometheus). Keys are matched exactly. Every scalar is
// read as its text; a value of the wrong shape (a mapping where a text is
// expected, a text where a list is expected), and a boolean or integer text
// that the parameter's flag would refuse, is an error that names the key and
// its line. A key or section that the schema does not know is a warning that
// names it and its line, with the known key it is likely a misspelling of.
//
// After ParseParms, each value that the file gives is copied into the
// configuration unless the user set that parameter on the command line or in
// the environment. A key that the file lacks, or gives no value (`key:` or
// `key: ~`), leaves its parameter as it was: its built-in default unless the
// user set it.
#ifndef CONFIG_CONFIGYAML_H
#define CONFIG_CONFIGYAML_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/config/config.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbisecret.h"

namespace config {

// Each field is empty (std::nullopt) when the file does not give its key.
struct ConfigYGlobal {
  std::optional<std::string> UseObjectStatus;
  std::optional<std::string> UseResetQStats;
  std::optional<std::string> UsePublications;
  std::optional<std::string> LogLevel;
  std::optional<std::string> LogFormat;
  std::optional<std::string> MetaPrefix;
  std::optional<std::string> PollInterval;
  std::optional<std::string> RediscoverInterval;
  std::optional<std::string> TZOffset;
  std::optional<std::string> Locale;
};

struct ConfigYConnection {
  std::optional<std::string> QueueManager;
  std::optional<std::string> User;
  std::optional<std::string> Client;
  std::optional<zarvo::Secret> Password;
  std::optional<std::string> ReplyQueue;
  std::optional<std::string> ReplyQueue2;
  std::optional<std::string> DurableSubPrefix;
  std::optional<std::string> CcdtUrl;
  std::optional<std::string> ConnName;
  std::optional<std::string> Channel;
  std::optional<std::string> WaitInterval;
};

struct ConfigYObjects {
  std::optional<std::vector<std::string>> Queues;
  std::optional<std::vector<std::string>> Channels;
  std::optional<std::vector<std::string>> AMQPChannels;
  std::optional<std::vector<std::string>> Topics;
  std::optional<std::vector<std::string>> Subscriptions;
  std::optional<std::vector<std::string>> QueueSubscriptionSelector;  // moved to filters
  std::optional<std::string> ShowInactiveChannels;                    // moved to filters
};

struct ConfigYFilters {
  std::optional<std::string> HideSvrConnJobname;
  std::optional<std::string> HideAMQPClientId;
  std::optional<std::string> ShowInactiveChannels;
  std::optional<std::vector<std::string>> QueueSubscriptionSelector;
};

// The section of the exporter application; the application copies it.
struct ConfigYProm {
  std::optional<std::string> Port;
  std::optional<std::string> Host;
  std::optional<std::string> MetricsPath;
  std::optional<std::string> Namespace;
  std::optional<std::string> HttpsCertFile;
  std::optional<std::string> HttpsKeyFile;
  std::optional<std::string> WebConfigFile;
  std::optional<bool> KeepRunning;  // a YAML boolean
  std::optional<bool> StartBeforeQueueManager;
  std::optional<std::string> ReconnectInterval;
  std::optional<std::string> ScrapeTimeout;
};

struct xbExporterConfigYaml {
  ConfigYGlobal Global;
  ConfigYConnection Connection;
  ConfigYObjects Objects;
  ConfigYFilters Filters;
  ConfigYProm Prometheus;
};

// The largest configuration file that is read: a file of every key with long
// pattern lists is a few kilobytes, and the YAML library needs some fifty
// times a document's size while it parses.
constexpr size_t kMaxConfigFileBytes = 1 << 20;
// At most this many unknown keys are named one by one; one more warning
// counts the rest.
constexpr size_t kMaxUnknownKeyWarnings = 20;

// Reads and parses the regular file at `path` into `*target`, and appends to
// `*warnings` (when given) one text per unknown or repeated key or section,
// such as: Configuration file F, line 3: unknown key "prot" in the section
// prometheus, ignored; did you mean "port"? Refused without waiting when
// the file is not a regular file (a FIFO, a device) and when it is larger
// than kMaxConfigFileBytes. The file's text, which may hold the connection's
// password, is read into a Secret; the copies that the YAML library makes
// while it parses are its own.
zarvo::Error ReadConfigFile(const std::string& path, xbExporterConfigYaml* target,
                            std::vector<std::string>* warnings = nullptr);
// The same for a text already read; its warnings begin with "line N: ".
zarvo::Error ParseConfigYaml(std::string_view text, xbExporterConfigYaml* target,
                             std::vector<std::string>* warnings = nullptr);

// The known word closest to `word` when it is likely a misspelling of it
// (letter case aside, at most one edit in three letters, at least one
// allowed); empty when there is none.
std::string closestWord(std::string_view word, const std::vector<std::string_view>& known);

// Copies the sections global, connection, objects and filters into `cf`.
void CopyYamlConfig(Config& cf, const xbExporterConfigYaml& cy);

// True when the parameter of envVarKey(section, name) was set by the user.
// When no parameter has that key and not `quiet`, says so on standard output.
bool copyParmIfNotSet(std::string_view section, std::string_view name, bool quiet);

// Each stores the converted file value in `*field` unless the user set the
// parameter or the file gives no value (an empty optional); an empty text is
// a value.
void CopyParmIfNotSetStr(std::string_view section, std::string_view name,
                         const std::optional<std::string>& value, std::string* field);
// A secret of the file, copied from its Secret into the Secret `*field`.
void CopyParmIfNotSetStr(std::string_view section, std::string_view name,
                         const std::optional<zarvo::Secret>& value, zarvo::Secret* field);
// A boolean text of the file, read by asBool; an empty text leaves the field.
void CopyParmIfNotSetBool(std::string_view section, std::string_view name,
                          const std::optional<std::string>& value, bool* field);
// A YAML boolean of the file.
void CopyParmIfNotSetBool(std::string_view section, std::string_view name,
                          std::optional<bool> value, bool* field);
// An integer text of the file, read by asInt; an empty text leaves the field.
void CopyParmIfNotSetInt(std::string_view section, std::string_view name,
                         const std::optional<std::string>& value, int* field);
// A list, joined with "," (nothing trimmed; an empty list gives "").
void CopyParmIfNotSetStrArray(std::string_view section, std::string_view name,
                              const std::optional<std::vector<std::string>>& value,
                              std::string* field);
void CopyDeprecatedParmIfNotSetStr(std::string_view section, std::string_view name,
                                   const std::optional<std::string>& value, std::string* field);
void CopyDeprecatedParmIfNotSetStrArray(std::string_view section, std::string_view name,
                                        const std::optional<std::vector<std::string>>& value,
                                        std::string* field);

// The spellings of true and false (1 t T TRUE true True, 0 f F FALSE false
// False); any other text, the empty one included, gives `def`.
bool asBool(std::string_view text, bool def);
// A whole signed decimal number that fits an int; any other text gives `def`.
int asInt(std::string_view text, int def);

}  // namespace config

#endif  // CONFIG_CONFIGYAML_H
