#include "pkg/config/configyaml.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <unordered_set>

#include "pkg/config/flags.h"
#include "pkg/config/yamltext.h"
#include "zarvo/base/xbifmt.h"

namespace config {

namespace {

constexpr std::string_view kSections[] = {"global", "connection", "objects", "filters",
                                          "prometheus"};

// The text of a key node; empty for a key that is not a scalar.
std::string keyText(const YAML::Node& key) {
  return key.IsScalar() ? key.Scalar() : std::string();
}

int lineOf(const YAML::Node& n) {
  return n.Mark().line + 1;
}

// Walks the parsed document; the first error is kept and reported. Each
// section's reading names its known keys, which are remembered for the
// warnings about the keys that are not.
class Reader {
 public:
  // Acts as a latch: each reading method returns at once when it is set, so later calls cannot
  // replace the first error. The caller checks it once, after the last section.
  zarvo::Error err;

  // Calls `fields` with the section's mapping when there is one.
  void section(const YAML::Node& root, std::string_view name,
               const std::function<void(const YAML::Node&)>& fields) {
    if (err.failed()) return;
    const YAML::Node n = root[std::string(name)];
    if (!n.IsDefined() || n.IsNull()) return;
    if (!n.IsMap()) {
      fail(n, zarvo::Format("the section %s must be a mapping, not a %s", name, shape(n)));
      return;
    }
    section_ = name;
    fields(n);
  }

  void text(const YAML::Node& s, std::string_view key, std::optional<std::string>* out) {
    if (const YAML::Node n = scalar(s, key)) *out = n.Scalar();
  }
  // Straight from the document into the Secret: no other copy is made.
  void text(const YAML::Node& s, std::string_view key, std::optional<zarvo::Secret>* out) {
    if (const YAML::Node n = scalar(s, key)) out->emplace(n.Scalar());
  }
  // A text that converts to a boolean or an integer as the parameter's flag
  // would; the empty text is no value.
  void boolText(const YAML::Node& s, std::string_view key, std::optional<std::string>* out) {
    convertibleText(s, key, ParmTypeBool, out);
  }
  void intText(const YAML::Node& s, std::string_view key, std::optional<std::string>* out) {
    convertibleText(s, key, ParmTypeInt, out);
  }

  void list(const YAML::Node& s, std::string_view key,
            std::optional<std::vector<std::string>>* out) {
    const YAML::Node n = node(s, key);
    if (err.failed() || !n.IsDefined() || n.IsNull()) return;
    if (!n.IsSequence()) {
      if (n.IsScalar()) {
        fail(n,
             zarvo::Format("cannot read the text %q into the list %s", n.Scalar(), qualified(key)));
      } else {
        fail(n, zarvo::Format("cannot read a %s into the list %s", shape(n), qualified(key)));
      }
      return;
    }
    std::vector<std::string> items;
    for (const YAML::Node& e : n) {
      if (e.IsNull()) {
        items.emplace_back();
      } else if (e.IsScalar()) {
        items.push_back(e.Scalar());
      } else {
        fail(e, zarvo::Format("cannot read a %s into an item of the list %s", shape(e),
                              qualified(key)));
        return;
      }
    }
    *out = std::move(items);
  }

  void boolean(const YAML::Node& s, std::string_view key, std::optional<bool>* out) {
    const YAML::Node n = node(s, key);
    if (err.failed() || !n.IsDefined() || n.IsNull()) return;
    bool b = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, b)) {
      fail(n,
           n.IsScalar()
               ? zarvo::Format("cannot read %q as a boolean into %s", n.Scalar(), qualified(key))
               : zarvo::Format("cannot read a %s into the boolean %s", shape(n), qualified(key)));
      return;
    }
    *out = b;
  }

  // Appends to `*out` a warning for every section and key of `root` that
  // was not read, and for every one that the mapping repeats (only the first
  // is read), in the order of the file; kMaxUnknownKeyWarnings at most, and
  // then one that counts the rest.
  void warnUnknown(const YAML::Node& root, std::vector<std::string>* out) {
    warnings_ = out;
    const std::vector<std::string_view> sections(std::begin(kSections), std::end(kSections));
    std::unordered_set<std::string> seen;
    for (const auto& kv : root) {
      const std::string name = keyText(kv.first);
      if (!once(kv.first, name, "section", seen)) continue;
      const auto known = knownKeys_.find(name);
      if (std::find(sections.begin(), sections.end(), name) == sections.end()) {
        warn(kv.first, zarvo::Format("unknown section %q, ignored", name), name, sections);
      } else if (known != knownKeys_.end()) {
        std::unordered_set<std::string> keys;
        for (const auto& e : kv.second) {
          const std::string key = keyText(e.first);
          if (!once(e.first, key, "key", keys)) continue;
          if (std::find(known->second.begin(), known->second.end(), key) == known->second.end()) {
            warn(e.first, zarvo::Format("unknown key %q in the section %s, ignored", key, name),
                 key, known->second);
          }
        }
      }
    }
    if (beyond_ > 0) {
      out->push_back(zarvo::Format("%d more unknown or repeated keys, ignored", beyond_));
    }
  }

 private:
  // The value of `key` in the section `s`, which also becomes a known key.
  YAML::Node node(const YAML::Node& s, std::string_view key) {
    knownKeys_[section_].push_back(key);
    return s[std::string(key)];
  }
  [[nodiscard]] std::string qualified(std::string_view key) const {
    return section_ + "." + std::string(key);
  }

  // The node of a scalar that is present; an invalid node (false) when the
  // key is absent or has no value, or after an error.
  YAML::Node scalar(const YAML::Node& s, std::string_view key) {
    const YAML::Node n = node(s, key);
    if (err.failed() || !n.IsDefined() || n.IsNull()) return YAML::Node(YAML::NodeType::Undefined);
    if (!n.IsScalar()) {
      fail(n, zarvo::Format("cannot read a %s into the text %s", shape(n), qualified(key)));
      return YAML::Node(YAML::NodeType::Undefined);
    }
    return n;
  }

  void convertibleText(const YAML::Node& s, std::string_view key, int parmType,
                       std::optional<std::string>* out) {
    const YAML::Node n = scalar(s, key);
    if (!n || n.Scalar().empty()) return;
    const std::string& v = n.Scalar();
    if (const std::string problem = valueProblem(parmType, v); !problem.empty()) {
      if (parmType == ParmTypeBool) {
        fail(n, zarvo::Format("cannot read %q as a boolean into %s: %s; a boolean is one of %s", v,
                              qualified(key), problem, kBoolSpellings));
      } else {
        fail(n, zarvo::Format("cannot read %q as a whole number into %s: %s", v, qualified(key),
                              problem));
      }
      return;
    }
    *out = v;
  }

  static std::string_view shape(const YAML::Node& n) {
    if (n.IsMap()) return "mapping";
    if (n.IsSequence()) return "list";
    return "text";
  }
  void fail(const YAML::Node& n, const std::string& what) {
    err = zarvo::Error::Message(zarvo::Format("yaml: line %d: %s", lineOf(n), what));
  }

  // False, with a warning, when `name` is already among `seen`.
  bool once(const YAML::Node& key, const std::string& name, std::string_view what,
            std::unordered_set<std::string>& seen) {
    if (!seen.insert(name).second) {
      warn(key,
           zarvo::Format("the %s %q is given again, ignored (only the first is read)", what, name),
           "", {});
      return false;
    }
    return true;
  }

  void warn(const YAML::Node& key, const std::string& what, std::string_view name,
            const std::vector<std::string_view>& known) {
    if (warnings_ == nullptr) return;
    if (warnings_->size() >= kMaxUnknownKeyWarnings) {
      beyond_++;
      return;
    }
    std::string text = zarvo::Format("line %d: %s", lineOf(key), what);
    if (const std::string close = closestWord(name, known); !close.empty()) {
      text.append(zarvo::Format("; did you mean %q?", close));
    }
    warnings_->push_back(std::move(text));
  }

  std::string section_;
  std::map<std::string, std::vector<std::string_view>> knownKeys_;  // by section read
  std::vector<std::string>* warnings_ = nullptr;
  size_t beyond_ = 0;  // warnings left out
};

void readSections(Reader& r, const YAML::Node& root, xbExporterConfigYaml* target) {
  r.section(root, "global", [&](const YAML::Node& s) {
    ConfigYGlobal& g = target->Global;
    r.boolText(s, "useObjectStatus", &g.UseObjectStatus);
    r.boolText(s, "useResetQStats", &g.UseResetQStats);
    r.boolText(s, "usePublications", &g.UsePublications);
    r.text(s, "logLevel", &g.LogLevel);
    r.text(s, "logFormat", &g.LogFormat);
    r.text(s, "metaprefix", &g.MetaPrefix);
    r.text(s, "pollInterval", &g.PollInterval);
    r.text(s, "rediscoverInterval", &g.RediscoverInterval);
    r.text(s, "tzOffset", &g.TZOffset);
    r.text(s, "locale", &g.Locale);
  });
  r.section(root, "connection", [&](const YAML::Node& s) {
    ConfigYConnection& c = target->Connection;
    r.text(s, "queueManager", &c.QueueManager);
    r.text(s, "user", &c.User);
    r.boolText(s, "clientConnection", &c.Client);
    r.text(s, "password", &c.Password);
    r.text(s, "replyQueue", &c.ReplyQueue);
    r.text(s, "replyQueue2", &c.ReplyQueue2);
    r.text(s, "durableSubPrefix", &c.DurableSubPrefix);
    r.text(s, "ccdtUrl", &c.CcdtUrl);
    r.text(s, "connName", &c.ConnName);
    r.text(s, "channel", &c.Channel);
    r.intText(s, "waitInterval", &c.WaitInterval);
    r.intText(s, "statusConnections", &c.StatusConnections);
  });
  r.section(root, "objects", [&](const YAML::Node& s) {
    ConfigYObjects& o = target->Objects;
    r.list(s, "queues", &o.Queues);
    r.list(s, "channels", &o.Channels);
    r.list(s, "amqpChannels", &o.AMQPChannels);
    r.list(s, "topics", &o.Topics);
    r.list(s, "subscriptions", &o.Subscriptions);
    r.list(s, "queueSubscriptionSelector", &o.QueueSubscriptionSelector);
    r.text(s, "showInactiveChannels", &o.ShowInactiveChannels);
  });
  r.section(root, "filters", [&](const YAML::Node& s) {
    ConfigYFilters& f = target->Filters;
    r.boolText(s, "hideSvrConnJobname", &f.HideSvrConnJobname);
    r.boolText(s, "hideAMQPClientId", &f.HideAMQPClientId);
    r.boolText(s, "showInactiveChannels", &f.ShowInactiveChannels);
    r.list(s, "queueSubscriptionSelector", &f.QueueSubscriptionSelector);
  });
  r.section(root, "prometheus", [&](const YAML::Node& s) {
    ConfigYProm& p = target->Prometheus;
    r.text(s, "port", &p.Port);
    r.text(s, "host", &p.Host);
    r.text(s, "metricsPath", &p.MetricsPath);
    r.text(s, "namespace", &p.Namespace);
    r.text(s, "httpsCertFile", &p.HttpsCertFile);
    r.text(s, "httpsKeyFile", &p.HttpsKeyFile);
    r.text(s, "webConfigFile", &p.WebConfigFile);
    r.boolean(s, "keepRunning", &p.KeepRunning);
    r.boolean(s, "startBeforeQueueManager", &p.StartBeforeQueueManager);
    r.text(s, "reconnectInterval", &p.ReconnectInterval);
    r.text(s, "scrapeTimeout", &p.ScrapeTimeout);
  });
}

// Lower-case ASCII, for comparing keys whatever their letter case.
std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The number of insertions, deletions, substitutions and swaps of two
// neighbouring letters that turn `a` into `b`.
size_t editDistance(std::string_view a, std::string_view b) {
  std::vector<std::vector<size_t>> d(a.size() + 1, std::vector<size_t>(b.size() + 1));
  for (size_t i = 0; i <= a.size(); i++) d[i][0] = i;
  for (size_t j = 0; j <= b.size(); j++) d[0][j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
      }
    }
  }
  return d[a.size()][b.size()];
}

void copyStrArray(std::string_view section, std::string_view name,
                  const std::optional<std::vector<std::string>>& value, std::string* field,
                  bool quiet) {
  if (!value || copyParmIfNotSet(section, name, quiet)) return;
  std::string joined;
  for (size_t i = 0; i < value->size(); i++) {
    if (i > 0) joined.push_back(',');
    joined.append((*value)[i]);
  }
  *field = std::move(joined);
}

}  // namespace

std::string closestWord(std::string_view word, const std::vector<std::string_view>& known) {
  const std::string w = lowered(word);
  const size_t allowed = std::max<size_t>(1, w.size() / 3);
  std::string best;
  size_t bestDistance = allowed + 1;
  for (std::string_view k : known) {
    const size_t d = editDistance(w, lowered(k));
    if (d < bestDistance) {
      bestDistance = d;
      best = k;
    }
  }
  return best;
}

zarvo::Error ParseConfigYaml(std::string_view text, xbExporterConfigYaml* target,
                             std::vector<std::string>* warnings) {
  *target = xbExporterConfigYaml();
  if (text.size() > kMaxConfigFileBytes) {
    return zarvo::Error::Message(
        zarvo::Format("the configuration is larger than %d bytes", kMaxConfigFileBytes));
  }
  YAML::Node root;
  if (zarvo::Error err = ParseYamlText(text, &root); err.failed()) {
    return zarvo::Error::Message("yaml: " + err.text());
  }
  if (!root.IsDefined() || root.IsNull()) return {};
  if (!root.IsMap()) {
    return zarvo::Error::Message(zarvo::Format(
        "yaml: line %d: the configuration must be a mapping of sections", lineOf(root)));
  }
  Reader r;
  try {
    readSections(r, root, target);
    if (r.err.ok() && warnings != nullptr) r.warnUnknown(root, warnings);
  } catch (const YAML::Exception& e) {
    // The checks above keep the reader from throwing; this is the last guard.
    return zarvo::Error::Message(zarvo::Format("yaml: %s", e.msg));
  }
  return r.err;
}

namespace {

constexpr int kTooLarge = -1;
constexpr int kNotRegular = -2;

// Reads the regular file of `fd` whole, at most kMaxConfigFileBytes, into
// storage that is wiped when it is given back (the file may hold the
// connection's password). Returns 0, an errno value, kTooLarge or
// kNotRegular.
int readRegularFile(int fd, zarvo::Secret* text) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISDIR(st.st_mode)) return EISDIR;
  if (!S_ISREG(st.st_mode)) return kNotRegular;
  if (st.st_size > static_cast<off_t>(kMaxConfigFileBytes)) return kTooLarge;
  constexpr size_t kChunk = 8192;
  while (text->size() <= kMaxConfigFileBytes) {
    const size_t before = text->size();
    text->resize(before + kChunk);
    const ssize_t n = ::read(fd, text->data() + before, kChunk);
    if (n < 0 && errno == EINTR) {
      text->resize(before);
      continue;
    }
    const int readErrno = errno;
    text->resize(before + static_cast<size_t>(std::max<ssize_t>(n, 0)));
    if (n < 0) return readErrno;
    if (n == 0) return 0;
  }
  return kTooLarge;  // it grew while it was read
}

}  // namespace

zarvo::Error ReadConfigFile(const std::string& path, xbExporterConfigYaml* target,
                            std::vector<std::string>* warnings) {
  // Non-blocking, so that opening a FIFO does not wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  zarvo::Secret text;
  const int problem = fd < 0 ? errno : readRegularFile(fd, &text);
  if (fd >= 0) ::close(fd);
  if (problem == kNotRegular) {
    return zarvo::Error::Message(
        zarvo::Format("Cannot read configuration file %s: not a regular file", path));
  }
  if (problem == kTooLarge) {
    return zarvo::Error::Message(zarvo::Format(
        "Cannot read configuration file %s: larger than %d bytes", path, kMaxConfigFileBytes));
  }
  if (problem != 0) {
    return zarvo::Error::Message(
        zarvo::Format("Cannot read configuration file %s: %s", path, std::strerror(problem)));
  }
  std::vector<std::string> found;
  zarvo::Error err = ParseConfigYaml(text.view(), target, &found);
  if (err.failed()) {
    return zarvo::Error::Message(zarvo::Format("Error in configuration file %s: %v", path, err));
  }
  if (warnings != nullptr) {
    for (const std::string& w : found) {
      warnings->push_back(zarvo::Format("Configuration file %s, %s", path, w));
    }
  }
  return {};
}

// Copies nothing itself: true tells the caller to leave the field alone. An unknown key gives
// false, so the file's value is still stored, with or without the printed notice.
bool copyParmIfNotSet(std::string_view section, std::string_view name, bool quiet) {
  const std::string key = envVarKey(section, name);
  const ConfigParm* p = findParm(key);
  if (p == nullptr) {
    if (!quiet) {
      std::printf("Key %s not found in parms map\n", key.c_str());
      std::fflush(stdout);
    }
    return false;
  }
  return p->userSet;
}

void CopyParmIfNotSetStr(std::string_view section, std::string_view name,
                         const std::optional<std::string>& value, std::string* field) {
  if (value && !copyParmIfNotSet(section, name, false)) *field = *value;
}

void CopyParmIfNotSetStr(std::string_view section, std::string_view name,
                         const std::optional<zarvo::Secret>& value, zarvo::Secret* field) {
  if (value && !copyParmIfNotSet(section, name, false)) *field = *value;
}

void CopyParmIfNotSetBool(std::string_view section, std::string_view name,
                          const std::optional<std::string>& value, bool* field) {
  if (value && !value->empty() && !copyParmIfNotSet(section, name, false)) {
    *field = asBool(*value, *field);
  }
}

void CopyParmIfNotSetBool(std::string_view section, std::string_view name,
                          std::optional<bool> value, bool* field) {
  if (value && !copyParmIfNotSet(section, name, false)) *field = *value;
}

void CopyParmIfNotSetInt(std::string_view section, std::string_view name,
                         const std::optional<std::string>& value, int* field) {
  if (value && !value->empty() && !copyParmIfNotSet(section, name, false)) {
    *field = asInt(*value, *field);
  }
}

void CopyParmIfNotSetStrArray(std::string_view section, std::string_view name,
                              const std::optional<std::vector<std::string>>& value,
                              std::string* field) {
  copyStrArray(section, name, value, field, false);
}

void CopyDeprecatedParmIfNotSetStr(std::string_view section, std::string_view name,
                                   const std::optional<std::string>& value, std::string* field) {
  if (value && !copyParmIfNotSet(section, name, true)) *field = *value;
}

void CopyDeprecatedParmIfNotSetStrArray(std::string_view section, std::string_view name,
                                        const std::optional<std::vector<std::string>>& value,
                                        std::string* field) {
  copyStrArray(section, name, value, field, true);
}

// `b` is returned only when the parse succeeds, so the default holds whatever a failed parse
// leaves in it. asInt works the same way.
bool asBool(std::string_view text, bool def) {
  bool b = def;
  return parseBoolText(text, &b) ? b : def;
}

int asInt(std::string_view text, int def) {
  int v = def;
  return parseIntText(text, &v) ? v : def;
}

void CopyYamlConfig(Config& cf, const xbExporterConfigYaml& cy) {
  const ConfigYGlobal& g = cy.Global;
  CopyParmIfNotSetBool("global", "useObjectStatus", g.UseObjectStatus, &cf.CC.UseStatus);
  CopyParmIfNotSetBool("global", "useResetQStats", g.UseResetQStats, &cf.CC.UseResetQStats);
  CopyParmIfNotSetBool("global", "usePublications", g.UsePublications, &cf.CC.UsePublications);
  CopyParmIfNotSetStr("global", "logLevel", g.LogLevel, &cf.LogLevel);
  CopyParmIfNotSetStr("global", "logFormat", g.LogFormat, &cf.LogFormat);
  CopyParmIfNotSetStr("global", "metaprefix", g.MetaPrefix, &cf.MetaPrefix);
  CopyParmIfNotSetStr("global", "pollInterval", g.PollInterval, &cf.pollInterval);
  CopyParmIfNotSetStr("global", "rediscoverInterval", g.RediscoverInterval, &cf.rediscoverInterval);
  CopyParmIfNotSetStr("global", "tzOffset", g.TZOffset, &cf.TZOffsetString);
  CopyParmIfNotSetStr("global", "locale", g.Locale, &cf.Locale);

  const ConfigYConnection& c = cy.Connection;
  CopyParmIfNotSetStr("connection", "queueManager", c.QueueManager, &cf.QMgrName);
  CopyParmIfNotSetStr("connection", "user", c.User, &cf.CC.UserId);
  CopyParmIfNotSetBool("connection", "clientConnection", c.Client, &cf.CC.ClientMode);
  CopyParmIfNotSetStr("connection", "password", c.Password, &cf.CC.Password);
  // The reply queue keeps its earlier value also when the file gives an
  // empty one.
  if (c.ReplyQueue && !c.ReplyQueue->empty()) {
    CopyParmIfNotSetStr("connection", "replyQueue", c.ReplyQueue, &cf.ReplyQ);
  }
  CopyParmIfNotSetStr("connection", "replyQueue2", c.ReplyQueue2, &cf.ReplyQ2);
  CopyParmIfNotSetStr("connection", "durableSubPrefix", c.DurableSubPrefix,
                      &cf.CC.DurableSubPrefix);
  CopyParmIfNotSetStr("connection", "ccdtUrl", c.CcdtUrl, &cf.CC.CcdtUrl);
  CopyParmIfNotSetStr("connection", "connName", c.ConnName, &cf.CC.ConnName);
  CopyParmIfNotSetStr("connection", "channel", c.Channel, &cf.CC.Channel);
  CopyParmIfNotSetInt("connection", "waitInterval", c.WaitInterval, &cf.CC.WaitInterval);
  CopyParmIfNotSetInt("connection", "statusConnections", c.StatusConnections,
                      &cf.CC.StatusConnections);

  const ConfigYObjects& o = cy.Objects;
  CopyParmIfNotSetStrArray("objects", "queues", o.Queues, &cf.MonitoredQueues);
  CopyParmIfNotSetStrArray("objects", "channels", o.Channels, &cf.MonitoredChannels);
  CopyParmIfNotSetStrArray("objects", "amqpChannels", o.AMQPChannels, &cf.MonitoredAMQPChannels);
  CopyParmIfNotSetStrArray("objects", "topics", o.Topics, &cf.MonitoredTopics);
  CopyParmIfNotSetStrArray("objects", "subscriptions", o.Subscriptions, &cf.MonitoredSubscriptions);
  CopyDeprecatedParmIfNotSetStrArray("objects", "queueSubscriptionSelector",
                                     o.QueueSubscriptionSelector,
                                     &deprecatedQueueSubscriptionSelector());
  CopyDeprecatedParmIfNotSetStr("objects", "showInactiveChannels", o.ShowInactiveChannels,
                                &deprecatedShowInactiveChannels());

  const ConfigYFilters& f = cy.Filters;
  CopyParmIfNotSetBool("filters", "hideSvrConnJobname", f.HideSvrConnJobname,
                       &cf.CC.HideSvrConnJobname);
  CopyParmIfNotSetBool("filters", "hideAMQPClientId", f.HideAMQPClientId, &cf.CC.HideAMQPClientId);
  CopyParmIfNotSetBool("filters", "showInactiveChannels", f.ShowInactiveChannels,
                       &cf.CC.ShowInactiveChannels);
  CopyParmIfNotSetStrArray("filters", "queueSubscriptionSelector", f.QueueSubscriptionSelector,
                           &cf.QueueSubscriptionSelector);
}

}  // namespace config
