// The configuration package: one registry of parameters that serves the
// command line, the environment and the YAML file; validation and logging
// set-up.
//
// Each parameter is registered once (AddParm) with its target, default, flag
// name and environment section and name; the environment variable is
// envVarKey(section, name) and is also the key by which the YAML copy step
// finds the parameter. Precedence: command line, then environment, then the
// YAML file, then the built-in default.
//
// The password is held in a Secret. Its environment value is copied straight
// into that target and kept nowhere else in the registry, and ParseParms wipes
// the registry's copy of the command line once it has read it: no copy of the
// password is left here beyond the process's own environment and arguments.
//
// The registry is process-wide and not synchronised: InitConfig, AddParm,
// ParseParms and the YAML copy run on the main thread while the process starts.
#ifndef CONFIG_CONFIG_H
#define CONFIG_CONFIG_H

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "pkg/config/flags.h"
#include "xbmetric/base/connectionconfig.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbifmt.h"
#include "zarvo/base/xbisecret.h"

namespace config {

// The most status connections (CC.StatusConnections) a configuration may ask
// for: as many as a poll has status collections.
inline constexpr int kMaxStatusConnections = 8;

// The configuration record of the package.
struct Config {
  std::string ConfigFile;  // the YAML file; empty for none
  std::string QMgrName;
  std::string ReplyQ;   // model queue for command replies
  std::string ReplyQ2;  // second reply queue for other data
  std::string MetaPrefix;
  std::string TZOffsetString;  // duration text
  std::string Locale;
  std::string MonitoredQueues;
  std::string MonitoredQueuesFile;
  std::string MonitoredChannels;
  std::string MonitoredChannelsFile;
  std::string MonitoredAMQPChannels;
  std::string MonitoredAMQPChannelsFile;
  std::string MonitoredTopics;
  std::string MonitoredTopicsFile;
  std::string MonitoredSubscriptions;
  std::string MonitoredSubscriptionsFile;
  std::string QueueSubscriptionSelector;
  std::string LogLevel;
  std::string LogFormat;                             // logfmt (empty too) or json
  std::string pollInterval;                          // duration text
  std::chrono::nanoseconds PollIntervalDuration{0};  // set by VerifyConfig
  std::string rediscoverInterval;                    // duration text
  std::chrono::nanoseconds RediscoverDuration{0};    // set by VerifyConfig
  xbmetric::ConnectionConfig CC;
};

void describeFields(zarvo::FieldWriter& w, const Config& c);

// One registered parameter. A secret is a text parameter whose target is a
// Secret.
struct ConfigParm {
  std::variant<std::string*, int*, bool*, zarvo::Secret*> loc;  // the target
  // The built-in default, replaced by the environment's value when one is
  // set; for a secret it stays the built-in default, and the environment's
  // value goes to the target alone.
  std::variant<std::string, int, bool, zarvo::Secret> defaultValue;
  int parmType = ParmTypeString;
  bool userSet = false;  // the value came from the environment or the command line
  std::string cliName;
  std::string envSection;
  std::string envName;
  std::string usage;
};

// "ZARVO_" + section + "_" + name in upper case.
std::string envVarKey(std::string_view section, std::string_view name);

// Registers a parameter under envVarKey(section, name), replacing any
// parameter of that key. The kind follows from the target's type. "*target"
// must stay live for the process.
void AddParm(std::string* target, std::string defaultValue, std::string cliName,
             std::string section, std::string name, std::string usage);
void AddParm(int* target, int defaultValue, std::string cliName, std::string section,
             std::string name, std::string usage);
void AddParm(bool* target, bool defaultValue, std::string cliName, std::string section,
             std::string name, std::string usage);
// A secret: its flag's listing never shows a value.
void AddParm(zarvo::Secret* target, std::string_view defaultValue, std::string cliName,
             std::string section, std::string name, std::string usage);

// Starts a new, empty registry and registers the package's parameters with
// their targets in `cf`, which must stay live for the process.
void InitConfig(Config& cf);

// The command line that ParseParms reads: the program path, then the
// arguments. Set once by main before the configuration is loaded.
void SetProgramArgs(std::vector<std::string> args);
// The same from the process's own argument memory, which must stay live:
// once parsed, the values of secret flags are overwritten there with zeros,
// so that the process's command line (/proc/PID/cmdline) shows them no more.
void SetProgramArgs(int argc, char** argv);
// What -version and --version print on standard output before the process
// ends with status 0.
void SetVersionText(std::string text);
// The command line as the registry holds it. Once ParseParms has read the
// arguments they may hold the password: it overwrites every one after the
// program path with zeros and leaves it empty (its storage is kept).
const std::vector<std::string>& programArgs();

// Reads the environment and the command line into every registered target.
// Call it after every AddParm. A command line that does not parse, and an
// environment value that its flag would refuse (an integer or boolean that
// does not convert), end the process here with status 2 after the message
// and the usage text on standard error; a request for help or for the
// version ends it with status 0. Arguments left over after the flags give the
// error "Unexpected additional command line parameters given.", printed with
// the usage text.
zarvo::Error ParseParms();

// True when the flag of that name was given on the command line.
bool cliSet(std::string_view name);

// The registered parameter of an environment variable name, or null.
ConfigParm* findParm(std::string_view envKey);

// Where the value of the parameter of `envKey` came from, for messages: "the
// flag -NAME", "the environment variable KEY", or "SECTION.NAME of the
// configuration file" (a value that is neither of the user's is the file's
// or the built-in default).
std::string sourceOf(std::string_view envKey);

// Keeps a warning about the configuration for InitLog to write, once the
// log's level and format are known.
void warnAtStart(std::string text);

// The usage text: the flag listing and the environment variable names.
std::string usageText();

// The holders of the two parameters that moved to the filters section; they
// exist so that validation can refuse them.
std::string& deprecatedQueueSubscriptionSelector();
std::string& deprecatedShowInactiveChannels();

// Checks and completes `cf`: forces object status where it is needed, reads
// the pattern files, checks patterns and the queue subscription selector, and
// parses the time offset and the intervals. Returns the first problem found.
// `whole` is the application's whole configuration, logged at debug level
// (with the password masked).
zarvo::Error VerifyConfig(Config& cf, const zarvo::Arg& whole);

// Sets the process logger to the level named by cf.LogLevel (info for an
// empty or unknown name) and the format named by cf.LogFormat (logfmt unless
// it is json). Then writes the warnings kept by warnAtStart, and one naming
// an unknown level, whatever the level. (The application hands the
// collection library a Logger table that writes through this logger.)
void InitLog(const Config& cf);

}  // namespace config

#endif  // CONFIG_CONFIG_H
