/*
 * Builds the exporter's configuration from built-in defaults, environment variables and command
 * line flags, then checks it. InitConfig registers each parameter with a pointer to its target,
 * ParseParms fills the targets, first from the environment and then from the flags, which
 * therefore win, and VerifyConfig derives the remaining values and refuses bad ones. All of them
 * share one registry that has no lock, so these steps belong to a single thread at startup, in
 * that order, with SetProgramArgs before ParseParms. Warnings that arise before logging is set up
 * wait in the registry until InitLog writes them.
 */
#include "pkg/config/config.h"

#include <string.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <unordered_map>

#include "pkg/config/configyaml.h"
#include "pkg/config/duration.h"
#include "pkg/config/flags.h"
#include "pkg/config/log.h"
#include "xbmetric/base/patterns.h"

namespace config {

namespace {

// The process-wide registry. Allocated once and never destroyed.
struct Registry {
  // Entries stay where they are when others are added, so the pointers that findParm returns hold
  // until InitConfig clears the map.
  std::unordered_map<std::string, ConfigParm> parms;  // by environment variable name
  std::vector<std::string> envNames;                  // sorted, built by ParseParms
  FlagSet flags;
  // After ParseParms only the program path still has its text; the other strings are there but
  // empty.
  std::vector<std::string> args;  // program path first
  char** argv = nullptr;          // the process's own, when given: args[i] is argv[i]
  std::string versionText;
  std::vector<std::string> warnings;  // for InitLog to write
  // The targets of two parameters that have moved to another section. They exist only so that a
  // value given in the old place is noticed: checkConfig refuses the configuration if either is
  // not empty.
  std::string deprecatedSelector;
  std::string deprecatedInactive;
};

Registry& registry() {
  // Made at the first call, so it does not depend on the order in which static objects are set up,
  // and it can still be used by code that runs at exit.
  static auto* r = new Registry;
  return *r;
}

// Shared by the registration and by the warning in ParseParms, so that both mean the same flag.
constexpr std::string_view kPasswordFlag = "zarvo.password";

// The common end of the AddParm overloads. `loc` and `def` must be of the same kind, a string
// target with a string default and so on, because loadParm takes the default out by the target's
// kind and std::get throws if they differ.
void addParm(std::variant<std::string*, int*, bool*, zarvo::Secret*> loc,
             std::variant<std::string, int, bool, zarvo::Secret> def, int type, std::string cliName,
             std::string section, std::string name, std::string usage) {
  ConfigParm p;
  p.loc = loc;
  p.defaultValue = std::move(def);
  p.parmType = type;
  p.cliName = std::move(cliName);
  p.envSection = std::move(section);
  p.envName = std::move(name);
  p.usage = std::move(usage);
  // The key has to be built first, as the next line moves `p` away.
  const std::string key = envVarKey(p.envSection, p.envName);
  // A second registration with the same section and name replaces the first one, target included;
  // the first target would then never be filled.
  registry().parms.insert_or_assign(key, std::move(p));
}

// Writes by length, so a percent sign in the text is just text. It is flushed at once because
// ParseParms may end the process right afterwards.
void writeStderr(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The environment's value of a parameter that is not a secret, by kind; one
// that its flag would refuse has already been refused.
std::variant<std::string, int, bool, zarvo::Secret> environmentValue(int parmType,
                                                                     const char* env) {
  switch (parmType) {
    case ParmTypeInt:
      return asInt(env, 0);
    case ParmTypeBool:
      return asBool(env, false);
    default:
      return std::string(env);
  }
}

// Why the environment's value `env` of `p`, under the variable `key`, is
// refused; empty when it is not.
std::string environmentProblem(const std::string& key, const ConfigParm& p, const char* env) {
  std::string problem = valueProblem(p.parmType, env);
  if (problem.empty()) return {};
  // A wrong boolean gets a message of its own that also lists the accepted spellings.
  if (p.parmType == ParmTypeBool) {
    return zarvo::Format(
        "invalid boolean value %q for the environment variable %s (-%s): %s; a boolean is one "
        "of %s",
        env, key, p.cliName, problem, kBoolSpellings);
  }
  return zarvo::Format("invalid value %q for the environment variable %s (-%s): %s", env, key,
                       p.cliName, problem);
}

// Reads the environment variable `key` of `p` into its default (a secret's
// straight into its target), stores the default in the target and adds the
// parameter's flag with the target's value as the flag's default. Returns
// why the variable's value is refused, empty when it is not; a refused value
// leaves the built-in default.
std::string loadParm(const std::string& key, ConfigParm& p, FlagSet& flags) {
  const char* env = std::getenv(key.c_str());
  // A variable that is set but empty counts as not set: with ZARVO_GLOBAL_LOGLEVEL= the level
  // stays at its default, "error".
  const bool present = env != nullptr && *env != '\0';
  std::string problem = present ? environmentProblem(key, p, env) : std::string();
  // Also marked when the value is refused, which does no harm to later steps since ParseParms then
  // ends the process.
  if (present) p.userSet = true;
  // A secret goes straight into its target and does not pass through defaultValue, so the registry
  // holds no second copy of what the environment gave.
  if (auto* secret = std::get_if<zarvo::Secret*>(&p.loc)) {
    if (present) {
      (*secret)->assign(env);
    } else {
      **secret = std::get<zarvo::Secret>(p.defaultValue);
    }
    // Comes after the target is filled, since the flag takes the target's value as its default.
    // The same order holds for the other kinds below.
    flags.addSecret(p.cliName, *secret, p.usage);
    return problem;
  }
  // The environment's value takes the place of the built-in default, so the target and the flag
  // below need only one source.
  if (present && problem.empty()) p.defaultValue = environmentValue(p.parmType, env);
  if (auto* s = std::get_if<std::string*>(&p.loc)) {
    **s = std::get<std::string>(p.defaultValue);
    flags.addString(p.cliName, *s, p.usage);
  } else if (auto* i = std::get_if<int*>(&p.loc)) {
    **i = std::get<int>(p.defaultValue);
    flags.addInt(p.cliName, *i, p.usage);
  } else {
    // Only the bool pointer is left here. A further kind of target would need a branch of its own,
    // or this std::get would throw.
    bool* b = std::get<bool*>(p.loc);
    *b = std::get<bool>(p.defaultValue);
    flags.addBool(p.cliName, b, p.usage);
  }
  return problem;
}

// Overwrites every argument after the program path with zeros; the storage
// stays with the strings, which are left empty. In the process's own
// argument memory only the values of secret flags are overwritten: the rest
// of the command line stays for ps and the like to show.
void wipeArguments(Registry& r) {
  if (r.argv != nullptr) {
    for (const FlagSet::Position& at : r.flags.secretValues()) {
      // Positions count from the first argument after the program path, as the parser never sees
      // the path; hence the + 1. For `-zarvo.password=abc` as the first argument, arg is 0 and the
      // value starts 16 characters into argv[1].
      char* value = r.argv[at.arg + 1] + at.offset;
      // explicit_bzero is used because a compiler may drop a plain memset of memory that is not
      // read again. The terminating zero stays in place, so the argument is still a string, only
      // shorter.
      explicit_bzero(value, std::strlen(value));
    }
  }
  // Starts at 1 to keep the program path, which usageText prints.
  for (size_t i = 1; i < r.args.size(); i++) {
    // clear() by itself only sets the length to 0 and leaves the characters in memory, so they are
    // overwritten before it.
    explicit_bzero(r.args[i].data(), r.args[i].size());
    r.args[i].clear();
  }
}

void writeStdout(std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fflush(stdout);
}

}  // namespace

// Names the fields that are shown when a Config is formatted, in the order of the output; a new
// member does not appear until it is added here. An interval is shown twice, as the text given and
// as the parsed count of nanoseconds: "1h" and 3600000000000.
void describeFields(zarvo::FieldWriter& w, const Config& c) {
  w.field("ConfigFile", c.ConfigFile)
      .field("QMgrName", c.QMgrName)
      .field("ReplyQ", c.ReplyQ)
      .field("ReplyQ2", c.ReplyQ2)
      .field("MetaPrefix", c.MetaPrefix)
      .field("TZOffsetString", c.TZOffsetString)
      .field("Locale", c.Locale)
      .field("MonitoredQueues", c.MonitoredQueues)
      .field("MonitoredQueuesFile", c.MonitoredQueuesFile)
      .field("MonitoredChannels", c.MonitoredChannels)
      .field("MonitoredChannelsFile", c.MonitoredChannelsFile)
      .field("MonitoredAMQPChannels", c.MonitoredAMQPChannels)
      .field("MonitoredAMQPChannelsFile", c.MonitoredAMQPChannelsFile)
      .field("MonitoredTopics", c.MonitoredTopics)
      .field("MonitoredTopicsFile", c.MonitoredTopicsFile)
      .field("MonitoredSubscriptions", c.MonitoredSubscriptions)
      .field("MonitoredSubscriptionsFile", c.MonitoredSubscriptionsFile)
      .field("QueueSubscriptionSelector", c.QueueSubscriptionSelector)
      .field("LogLevel", c.LogLevel)
      .field("pollInterval", c.pollInterval)
      .field("PollIntervalDuration", c.PollIntervalDuration.count())
      .field("rediscoverInterval", c.rediscoverInterval)
      .field("RediscoverDuration", c.RediscoverDuration.count())
      .field("CC", c.CC);
}

// Joins prefix, section and name and puts them in upper case, without marking word breaks:
// "global" and "logLevel" give ZARVO_GLOBAL_LOGLEVEL. Two names that differ only in case would
// share one key.
std::string envVarKey(std::string_view section, std::string_view name) {
  std::string key = "ZARVO_";
  key.append(section).push_back('_');
  key.append(name);
  for (char& c : key) {
    // Changes only ASCII letters and so does not depend on the locale, as toupper would.
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return key;
}

// Only records the parameter: the target is not written before ParseParms, and it must live at
// least that long because its address is kept. The type of the target chooses the overload, so a
// literal such as "" cannot end up with the bool version.
void AddParm(std::string* target, std::string defaultValue, std::string cliName,
             std::string section, std::string name, std::string usage) {
  addParm(target, std::move(defaultValue), ParmTypeString, std::move(cliName), std::move(section),
          std::move(name), std::move(usage));
}

void AddParm(int* target, int defaultValue, std::string cliName, std::string section,
             std::string name, std::string usage) {
  addParm(target, defaultValue, ParmTypeInt, std::move(cliName), std::move(section),
          std::move(name), std::move(usage));
}

void AddParm(bool* target, bool defaultValue, std::string cliName, std::string section,
             std::string name, std::string usage) {
  addParm(target, defaultValue, ParmTypeBool, std::move(cliName), std::move(section),
          std::move(name), std::move(usage));
}

// Registered as a string type; it is the Secret pointer in `loc` that makes loadParm treat it as a
// secret and add a secret flag.
void AddParm(zarvo::Secret* target, std::string_view defaultValue, std::string cliName,
             std::string section, std::string name, std::string usage) {
  addParm(target, zarvo::Secret(defaultValue), ParmTypeString, std::move(cliName),
          std::move(section), std::move(name), std::move(usage));
}

// Starts from an empty registry, so it can be called again with another Config without keeping
// pointers into the old one. The arguments and the version text stay, so they may be set before or
// after this call.
void InitConfig(Config& cf) {
  Registry& r = registry();
  r.parms.clear();
  r.envNames.clear();
  r.flags = FlagSet();
  r.warnings.clear();
  r.deprecatedSelector.clear();
  r.deprecatedInactive.clear();

  // After the target and the default come the flag, then section and name. This one is -log.level
  // on the command line and ZARVO_GLOBAL_LOGLEVEL in the environment.
  AddParm(&cf.LogLevel, "error", "log.level", "global", "logLevel",
          "Log level - debug, info, error");
  AddParm(&cf.LogFormat, "logfmt", "log.format", "global", "logFormat",
          "Log format - logfmt or json");
  AddParm(&cf.QMgrName, "", "zarvo.queueManager", "connection", "queueManager",
          "Queue Manager name");
  AddParm(&cf.CC.CcdtUrl, "", "zarvo.ccdtUrl", "connection", "ccdtUrl", "Path to CCDT");
  AddParm(&cf.CC.ConnName, "", "zarvo.connName", "connection", "connName", "Connection Name");
  AddParm(&cf.CC.Channel, "", "zarvo.channel", "connection", "channel", "Channel Name");
  AddParm(&cf.ReplyQ, "SYSTEM.DEFAULT.MODEL.QUEUE", "zarvo.replyQueue", "connection", "replyQueue",
          "Reply Queue to collect data");
  AddParm(&cf.ReplyQ2, "", "zarvo.replyQueue2", "connection", "replyQueue2",
          "Reply Queue to collect other data ");
  AddParm(&cf.CC.DurableSubPrefix, "", "zarvo.durableSubPrefix", "connection", "durableSubPrefix",
          "Collector identifier when using Durable Subscriptions");
  // In seconds; checkConfig limits it to what fits the wait in milliseconds.
  AddParm(&cf.CC.WaitInterval, 3, "zarvo.waitInterval", "connection", "waitInterval",
          "Maximum wait time for queue manager responses");
  AddParm(&cf.CC.StatusConnections, 1, "zarvo.statusConnections", "connection", "statusConnections",
          "Connections on which object status is collected at once");
  AddParm(&cf.MetaPrefix, "", "metaPrefix", "global", "metaPrefix",
          "Override path to monitoring resource topic");
  AddParm(&cf.MonitoredQueues, "", "zarvo.monitoredQueues", "objects", "queues",
          "Patterns of queues to monitor");
  AddParm(&cf.MonitoredChannels, "", "zarvo.monitoredChannels", "objects", "channels",
          "Patterns of channels to monitor");
  AddParm(&cf.MonitoredAMQPChannels, "", "zarvo.monitoredAMQPChannels", "objects", "amqpChannels",
          "Patterns of AMQP channels to monitor");
  AddParm(&cf.MonitoredQueuesFile, "", "zarvo.monitoredQueuesFile", "objects", "queuesFile",
          "File with patterns of queues to monitor");
  AddParm(&cf.MonitoredChannelsFile, "", "zarvo.monitoredChannelsFile", "objects", "channelsFile",
          "File with patterns of channels to monitor");
  AddParm(&cf.MonitoredAMQPChannelsFile, "", "zarvo.monitoredAMQPChannelsFile", "objects",
          "amqpChannelsFile", "File with patterns of AMQP channels to monitor");
  AddParm(&cf.MonitoredTopics, "#", "zarvo.monitoredTopics", "objects", "topics",
          "Patterns of topics to monitor");
  AddParm(&cf.MonitoredSubscriptions, "*", "zarvo.monitoredSubscriptions", "objects",
          "subscriptions", "Patterns of subscriptions to monitor");
  AddParm(&cf.MonitoredTopicsFile, "", "zarvo.monitoredTopicsFile", "objects", "topicsFile",
          "File with patterns of topics to monitor");
  AddParm(&cf.MonitoredSubscriptionsFile, "", "zarvo.monitoredSubscriptionsFile", "objects",
          "subscriptionsFile", "File with patterns of subscriptions to monitor");
  AddParm(&cf.QueueSubscriptionSelector, "", "zarvo.queueSubscriptionSelector", "filters",
          "queueSubscriptionSelector", "Resource topic selection for queues");
  AddParm(&cf.CC.ShowInactiveChannels, false, "zarvo.showInactiveChannels", "filters",
          "showInactiveChannels", "Show inactive channels (not just stopped ones)");
  AddParm(&cf.CC.HideSvrConnJobname, false, "zarvo.hideSvrConnJobname", "filters",
          "hideSvrConnJobname", "Don't create multiple instances of SVRCONN information");
  AddParm(&cf.CC.HideAMQPClientId, false, "zarvo.hideAMQPClientId", "filters", "hideAMQPClientId",
          "Don't create multiple instances of ClientID information");
  // The flag and the variable differ in more than case here: -zarvo.useStatus goes with
  // ZARVO_GLOBAL_USEOBJECTSTATUS. checkConfig also turns it on when publications are off or RESET
  // QSTATS is used.
  AddParm(&cf.CC.UseStatus, false, "zarvo.useStatus", "global", "useObjectStatus",
          "Add metrics from all object STATUS fields");
  AddParm(&cf.CC.UsePublications, true, "zarvo.usePublications", "global", "usePublications",
          "Use resource publications. Set to false to monitor older Distributed platforms");
  AddParm(&cf.CC.UseResetQStats, false, "zarvo.resetQStats", "global", "useResetQStats",
          "Use RESET QSTATS on Vantor queue managers");
  AddParm(&cf.CC.UserId, "", "zarvo.userid", "connection", "user", "UserId for XB connection");
  AddParm(&cf.CC.Password, "", std::string(kPasswordFlag), "connection", "password",
          "Password for XB connection");
  AddParm(&cf.CC.ClientMode, false, "zarvo.client", "connection", "clientConnection",
          "Connect as XB client");
  AddParm(&cf.TZOffsetString, "0h", "zarvo.tzOffset", "global", "tzOffset",
          "Time difference between collector and queue manager");
  // Intervals are registered as text; checkConfig parses them into the duration fields, so those
  // are not valid before VerifyConfig.
  AddParm(&cf.pollInterval, "0s", "pollInterval", "global", "pollInterval",
          "Frequency of issuing object status checks");
  AddParm(&cf.rediscoverInterval, "1h", "rediscoverInterval", "global", "rediscoverInterval",
          "Frequency of expanding wildcards for monitored queues");
  AddParm(&cf.Locale, "", "locale", "global", "locale",
          "Locale for translated metric descriptions");
  AddParm(&cf.ConfigFile, "", "f", "global", "configurationFile", "Configuration file");
  // The old section gives these two a key of their own, ZARVO_OBJECTS_..., next to the current
  // ZARVO_FILTERS_... one. The targets are strings even where the setting is a boolean, so that
  // "false" in the old place is noticed as well. The "removed" prefix keeps them out of the list
  // of variables in usageText.
  AddParm(&r.deprecatedSelector, "", "removed.queueSubscriptionSelector", "objects",
          "queueSubscriptionSelector", "Moved to FILTERS section");
  AddParm(&r.deprecatedInactive, "", "removed.showInactiveChannels", "objects",
          "showInactiveChannels", "Moved to FILTERS section");
}

// For arguments that are not the process's own memory: with argv null, wipeArguments clears only
// the copies held here.
void SetProgramArgs(std::vector<std::string> args) {
  registry().args = std::move(args);
  registry().argv = nullptr;
}

// Copies the arguments for parsing and also keeps argv, so that secrets can be wiped from the
// memory that ps reads. argv must stay valid and writable until ParseParms has run.
void SetProgramArgs(int argc, char** argv) {
  registry().args.assign(argv, argv + argc);
  registry().argv = argv;
}

void SetVersionText(std::string text) {
  registry().versionText = std::move(text);
}

// A reference into the registry. Whoever needs the arguments' text must copy it before ParseParms,
// which empties all but the program path.
const std::vector<std::string>& programArgs() {
  return registry().args;
}

// The flags and the sorted names are made by ParseParms, so before that call the lists are empty.
std::string usageText() {
  const Registry& r = registry();
  const std::string program = r.args.empty() ? std::string("xb_prometheus") : r.args[0];
  std::string out = zarvo::Format("Usage of %s: \n", program);
  out.append(r.flags.defaults());
  out.append("\n\nValid environment variables for configuration are :\n");
  int printed = 0;
  for (const std::string& key : r.envNames) {
    auto it = r.parms.find(key);
    // Parameters that have moved are still read but are not advertised.
    if (it == r.parms.end() || it->second.cliName.starts_with("removed")) continue;
    out.append(zarvo::Format("%-32s ", key));
    // Each name takes 33 columns, 32 and a space, and the line ends after five of them. Only
    // printed names are counted, so a skipped one leaves no gap in its row.
    if (++printed % 5 == 0) out.push_back('\n');
  }
  out.push_back('\n');
  return out;
}

// Ends the process for help, for the version and for a refused value; only leftover arguments come
// back to the caller as an error. It rebuilds the names and flags at each call.
zarvo::Error ParseParms() {
  Registry& r = registry();
  r.envNames.clear();
  for (const auto& [key, parm] : r.parms) r.envNames.push_back(key);
  // The map has no fixed order. Sorting makes the usage text, and which refused variable is
  // reported, the same at each run.
  std::sort(r.envNames.begin(), r.envNames.end());
  r.flags = FlagSet();

  std::string refused;  // the first environment value refused
  for (const std::string& key : r.envNames) {
    std::string problem = loadParm(key, r.parms.at(key), r.flags);
    // Goes on after a refused value, because each parameter's flag must be registered before the
    // command line is parsed and the usage text printed. The first refusal in sorted order is the
    // one kept.
    if (refused.empty()) refused = std::move(problem);
  }

  // subspan(1) of an empty span is undefined, so a missing argument list is handled separately.
  const std::span<const std::string> args =
      r.args.empty() ? std::span<const std::string>() : std::span(r.args).subspan(1);
  const FlagSet::Outcome outcome = r.flags.parse(args);
  // Done as soon as the values have been taken over, before any of the exits below. It needs the
  // positions of the secret values, so it cannot come before parse().
  wipeArguments(r);
  // Comes before the check for refused values, so help and the version can still be had when the
  // environment holds a bad value.
  if (outcome.status == FlagSet::Outcome::kHelp) {
    writeStderr(usageText());
    exitProcess(0);
  }
  if (outcome.status == FlagSet::Outcome::kVersion) {
    writeStdout(r.versionText);
    exitProcess(0);
  }
  // An error on the command line takes precedence over a refused environment value; only one of
  // them is reported.
  if (outcome.status == FlagSet::Outcome::kError) refused = outcome.message;
  if (!refused.empty()) {
    writeStderr(refused + "\n" + usageText());
    exitProcess(2);
  }

  // loadParm has marked what came from the environment, and this adds the flags: userSet now means
  // that the value was given in either place.
  for (const std::string& key : r.envNames) {
    ConfigParm& p = r.parms.at(key);
    if (cliSet(p.cliName)) p.userSet = true;
  }
  if (cliSet(kPasswordFlag)) {
    // Kept for InitLog, as the level and format of the log are not in force yet. The text names
    // the flag and the variable but not the value.
    warnAtStart(zarvo::Format(
        "The password was given on the command line (-%s), where every local user can read it "
        "while the exporter starts: give it in the environment variable %s instead (for the "
        "service, in its environment file)",
        kPasswordFlag, envVarKey("connection", "password")));
  }

  // Words that belong to no flag. The message names none of them, as the argument strings have
  // been emptied by now.
  if (!r.flags.remaining().empty()) {
    zarvo::Error err =
        zarvo::Error::Message("Unexpected additional command line parameters given.");
    writeStderr(err.text() + "\n\n" + usageText());
    return err;
  }
  return {};
}

bool cliSet(std::string_view name) {
  return registry().flags.isSet(name);
}

ConfigParm* findParm(std::string_view envKey) {
  auto& parms = registry().parms;
  // The map looks up by std::string, hence the copy of the view.
  auto it = parms.find(std::string(envKey));
  return it == parms.end() ? nullptr : &it->second;
}

std::string sourceOf(std::string_view envKey) {
  const ConfigParm* p = findParm(envKey);
  if (p == nullptr) return std::string(envKey);
  // The flag is asked first because userSet is true for both sources, and the flag overrides the
  // variable. With neither, ZARVO_GLOBAL_LOGLEVEL becomes "global.logLevel of the configuration
  // file"; an unknown key is returned as it is.
  if (cliSet(p->cliName)) return "the flag -" + p->cliName;
  if (p->userSet) return "the environment variable " + std::string(envKey);
  return p->envSection + "." + p->envName + " of the configuration file";
}

// Only queues the text. It is written when InitLog runs, in the order of the calls.
void warnAtStart(std::string text) {
  registry().warnings.push_back(std::move(text));
}

// The registry's own string, open to writing. It is empty after InitConfig, and any text in it
// makes checkConfig refuse the configuration.
std::string& deprecatedQueueSubscriptionSelector() {
  return registry().deprecatedSelector;
}
std::string& deprecatedShowInactiveChannels() {
  return registry().deprecatedInactive;
}

namespace {

zarvo::Error readPatternFiles(Config& cf) {
  // Holds references into `cf`, so assigning to `patterns` changes the configuration itself.
  struct PatternFile {
    const std::string& file;
    std::string& patterns;
    const char* what;
  };
  const PatternFile files[] = {
      {cf.MonitoredQueuesFile, cf.MonitoredQueues, "queues"},
      {cf.MonitoredChannelsFile, cf.MonitoredChannels, "channels"},
      {cf.MonitoredAMQPChannelsFile, cf.MonitoredAMQPChannels, "AMQP channels"},
      {cf.MonitoredTopicsFile, cf.MonitoredTopics, "topics"},
      {cf.MonitoredSubscriptionsFile, cf.MonitoredSubscriptions, "subscriptions"},
  };
  for (const PatternFile& f : files) {
    // Without a file the patterns given directly stay as they are.
    if (f.file.empty()) continue;
    zarvo::Result<std::string> patterns = xbmetric::ReadPatterns(f.file);
    // Stops at the first file that fails; lists read before it have already been replaced in `cf`.
    if (patterns.failed()) {
      return zarvo::Error::Message(
          zarvo::Format("Failed to parse monitored %s file - %v", f.what, patterns.error()));
    }
    // The file's content replaces patterns given directly, it is not added to them.
    f.patterns = std::move(patterns).value();
  }
  return {};
}

// Accepts a comma-separated list of the names below, or nothing. Pieces are compared exactly:
// "PUT, GET" fails on " GET" with its space, and "PUT,,GET" on the empty piece.
zarvo::Error checkSelector(const std::string& selector) {
  if (selector.empty()) return {};
  static constexpr std::string_view kValid[] = {"PUT",       "GET",    "GENERAL",
                                                "OPENCLOSE", "INQSET", "NONE"};
  zarvo::Error err;
  std::string_view rest = selector;
  while (true) {
    const size_t comma = rest.find(',');
    const std::string_view piece = rest.substr(0, comma);
    if (std::find(std::begin(kValid), std::end(kValid), piece) == std::end(kValid)) {
      // The loop goes on after a bad piece, so with several of them the last one is reported.
      err = zarvo::Error::Message(
          zarvo::Format("Invalid value %s for queue subscription selector", piece));
    }
    // Must come before remove_prefix: npos + 1 wraps to 0, so nothing would be removed and the
    // last piece would be checked forever.
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return err;
}

// Checks and completes `cf` in place and returns the first problem found. On an error `cf` may
// already be partly changed.
zarvo::Error checkConfig(Config& cf) {
  // Without publications the status calls are the source of data that is left, so they are turned
  // on whatever the user gave; RESET QSTATS turns them on too.
  if (!cf.CC.UsePublications) cf.CC.UseStatus = true;
  if (cf.CC.UseResetQStats) cf.CC.UseStatus = true;

  // Before the pattern checks, so that patterns from a file are checked like those given directly.
  if (zarvo::Error err = readPatternFiles(cf); err.failed()) return err;

  if (zarvo::Error err = xbmetric::VerifyQueuePatterns(cf.MonitoredQueues); err.failed()) {
    return zarvo::Error::Message(zarvo::Format("Invalid value for monitored queues: %v", err));
  }
  if (zarvo::Error err = xbmetric::VerifyPatterns(cf.MonitoredChannels); err.failed()) {
    return zarvo::Error::Message(zarvo::Format("Invalid value for monitored channels: %v", err));
  }
  if (zarvo::Error err = checkSelector(cf.QueueSubscriptionSelector); err.failed()) return err;
  // A get waits in milliseconds held in 32 bits; a negative wait would be
  // an unlimited one and hang every collection.
  constexpr int64_t kMaxWaitSecs = std::numeric_limits<int32_t>::max() / 1000;
  // 2147483647 / 1000 = 2147483 seconds is the longest wait: in milliseconds that is 2147483000,
  // while one second more would no longer fit in 32 bits. Zero is allowed.
  if (cf.CC.WaitInterval < 0 || cf.CC.WaitInterval > kMaxWaitSecs) {
    return zarvo::Error::Message(
        zarvo::Format("Invalid value %d for wait interval: it must be from 0 to %d seconds",
                      cf.CC.WaitInterval, kMaxWaitSecs));
  }

  // One connection per status collection of a poll at most.
  if (cf.CC.StatusConnections < 1 || cf.CC.StatusConnections > kMaxStatusConnections) {
    return zarvo::Error::Message(
        zarvo::Format("Invalid value %d for status connections: it must be from 1 to %d",
                      cf.CC.StatusConnections, kMaxStatusConnections));
  }

  // An empty text counts as the default. It is written back, so the configuration shows the value
  // in use; the two intervals below are treated alike.
  if (cf.TZOffsetString.empty()) cf.TZOffsetString = "0h";
  std::chrono::nanoseconds offset{0};
  if (zarvo::Error err = parseDuration(cf.TZOffsetString, &offset); err.failed()) {
    return zarvo::Error::Message(zarvo::Format("Invalid value for time offset parameter: %v", err));
  }
  // Held as seconds in a double, so "1h" gives 3600.0 and parts of a second are kept.
  cf.CC.TZOffsetSecs = std::chrono::duration<double>(offset).count();

  if (cf.pollInterval.empty()) cf.pollInterval = "0s";
  if (zarvo::Error err = parseDuration(cf.pollInterval, &cf.PollIntervalDuration); err.failed()) {
    return zarvo::Error::Message(
        zarvo::Format("Invalid value %s for poll interval parameter: %v", cf.pollInterval, err));
  }
  if (cf.rediscoverInterval.empty()) cf.rediscoverInterval = "1h";
  if (zarvo::Error err = parseDuration(cf.rediscoverInterval, &cf.RediscoverDuration);
      err.failed()) {
    return zarvo::Error::Message(
        zarvo::Format("Invalid value for rediscovery interval parameter: %v", err));
  }
  if (!deprecatedQueueSubscriptionSelector().empty()) {
    return zarvo::Error::Message(
        "QueueSubscriptionSelector has moved to filters section of configuration");
  }
  if (!deprecatedShowInactiveChannels().empty()) {
    return zarvo::Error::Message(
        "ShowInactiveChannels has moved to filters section of configuration");
  }
  return {};
}

}  // namespace

// Checks `cf` and logs `whole`, the caller's view of the configuration to print. The dump is
// written whether or not the check passed, so a refused configuration can be seen in the debug log
// next to its error.
zarvo::Error VerifyConfig(Config& cf, const zarvo::Arg& whole) {
  zarvo::Error err = checkConfig(cf);
  const zarvo::Arg wholeArgs[] = {whole};
  vlog(Level::kDebug, "VerifyConfig Config: %+v", wholeArgs);
  if (err.failed()) logDebug("VerifyConfig Error : %+v", err);
  return err;
}

// Puts the level and format in force before anything is written, so the warnings held back until
// now already follow the user's settings.
void InitLog(const Config& cf) {
  Level level = Level::kInfo;
  const bool knownLevel = parseLevel(cf.LogLevel, &level);
  // An unknown level falls back to info, whatever parseLevel may have left in `level`.
  setLevel(knownLevel ? level : Level::kInfo);
  LogFormat format = LogFormat::kLogfmt;
  if (!parseLogFormat(cf.LogFormat, &format)) format = LogFormat::kLogfmt;
  setLogFormat(format);

  std::vector<std::string>& warnings = registry().warnings;
  // The warning is passed as an argument and not as the format, so a percent sign in it is printed
  // as it is.
  for (const std::string& w : warnings) logOperatorWarn("%s", w);
  // Emptied so that a second InitLog does not repeat them.
  warnings.clear();
  // An empty level also means info, but without a warning: only a name that is not known is
  // reported.
  if (!knownLevel && !cf.LogLevel.empty()) {
    logOperatorWarn(
        "Unknown log level %q: logging at info level (the levels are error, warn, info, debug "
        "and trace)",
        cf.LogLevel);
  }
}

}  // namespace config
