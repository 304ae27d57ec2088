#include "pkg/config/configyaml.h"

#include <yaml-cpp/yaml.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <functional>
#include <istream>
#include <streambuf>

#include "pkg/config/flags.h"
#include "zarvo/xbifmt.h"

namespace config {

namespace {

// Walks the parsed document; the first shape error is kept and reported.
class Reader {
 public:
  zarvo::Error err;

  void text(const YAML::Node& n, const std::string& key, std::string* out) {
    if (const std::string* v = scalar(n, key)) *out = *v;
  }
  void text(const YAML::Node& n, const std::string& key, zarvo::Secret* out) {
    if (const std::string* v = scalar(n, key)) *out = *v;
  }

  void list(const YAML::Node& n, const std::string& key, std::vector<std::string>* out) {
    if (err.failed() || !n.IsDefined() || n.IsNull()) return;
    if (!n.IsSequence()) {
      if (n.IsScalar()) {
        fail(n, zarvo::Format("cannot read the text %q into the list %s", n.Scalar(), key));
      } else {
        fail(n, zarvo::Format("cannot read a %s into the list %s", shape(n), key));
      }
      return;
    }
    for (const YAML::Node& e : n) {
      if (e.IsNull()) {
        out->emplace_back();
      } else if (e.IsScalar()) {
        out->push_back(e.Scalar());
      } else {
        fail(e, zarvo::Format("cannot read a %s into an item of the list %s", shape(e), key));
        return;
      }
    }
  }

  void boolean(const YAML::Node& n, const std::string& key, bool* out) {
    if (err.failed() || !n.IsDefined() || n.IsNull()) return;
    bool b = false;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, b)) {
      fail(n, n.IsScalar() ? zarvo::Format("cannot read %q as a boolean into %s", n.Scalar(), key)
                           : zarvo::Format("cannot read a %s into the boolean %s", shape(n), key));
      return;
    }
    *out = b;
  }

  // Calls `fields` with the section's mapping when there is one.
  void section(const YAML::Node& root, const std::string& name,
               const std::function<void(const YAML::Node&)>& fields) {
    if (err.failed()) return;
    const YAML::Node n = root[name];
    if (!n.IsDefined() || n.IsNull()) return;
    if (!n.IsMap()) {
      fail(n, zarvo::Format("the section %s must be a mapping, not a %s", name, shape(n)));
      return;
    }
    fields(n);
  }

 private:
  // The text of a scalar that is present, or null.
  const std::string* scalar(const YAML::Node& n, const std::string& key) {
    if (err.failed() || !n.IsDefined() || n.IsNull()) return nullptr;
    if (!n.IsScalar()) {
      fail(n, zarvo::Format("cannot read a %s into the text %s", shape(n), key));
      return nullptr;
    }
    return &n.Scalar();
  }
  static std::string_view shape(const YAML::Node& n) {
    if (n.IsMap()) return "mapping";
    if (n.IsSequence()) return "list";
    return "text";
  }
  void fail(const YAML::Node& n, const std::string& what) {
    err = zarvo::Error::Message(zarvo::Format("yaml: line %d: %s", n.Mark().line + 1, what));
  }
};

// An input stream over bytes that the caller keeps, so that the document is
// parsed without a copy of its text.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    // The stream only reads: the bytes are never written through these.
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
  }
};

void copyStrArray(std::string_view section, std::string_view name,
                  const std::vector<std::string>& value, std::string* field, bool quiet) {
  if (copyParmIfNotSet(section, name, quiet)) return;
  std::string joined;
  for (size_t i = 0; i < value.size(); i++) {
    if (i > 0) joined.push_back(',');
    joined.append(value[i]);
  }
  *field = std::move(joined);
}

}  // namespace

zarvo::Error ParseConfigYaml(std::string_view text, xbExporterConfigYaml* target) {
  *target = xbExporterConfigYaml();
  YAML::Node root;
  try {
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    root = YAML::Load(in);
  } catch (const YAML::Exception& e) {
    return zarvo::Error::Message(
        zarvo::Format("yaml: line %d, column %d: %s", e.mark.line + 1, e.mark.column + 1, e.msg));
  }
  if (!root.IsDefined() || root.IsNull()) return {};
  if (!root.IsMap()) {
    return zarvo::Error::Message(zarvo::Format(
        "yaml: line %d: the configuration must be a mapping of sections", root.Mark().line + 1));
  }
  Reader r;
  try {
    r.section(root, "global", [&](const YAML::Node& s) {
      ConfigYGlobal& g = target->Global;
      r.text(s["useObjectStatus"], "global.useObjectStatus", &g.UseObjectStatus);
      r.text(s["useResetQStats"], "global.useResetQStats", &g.UseResetQStats);
      r.text(s["usePublications"], "global.usePublications", &g.UsePublications);
      r.text(s["logLevel"], "global.logLevel", &g.LogLevel);
      r.text(s["metaprefix"], "global.metaprefix", &g.MetaPrefix);
      r.text(s["pollInterval"], "global.pollInterval", &g.PollInterval);
      r.text(s["rediscoverInterval"], "global.rediscoverInterval", &g.RediscoverInterval);
      r.text(s["tzOffset"], "global.tzOffset", &g.TZOffset);
      r.text(s["locale"], "global.locale", &g.Locale);
    });
    r.section(root, "connection", [&](const YAML::Node& s) {
      ConfigYConnection& c = target->Connection;
      r.text(s["queueManager"], "connection.queueManager", &c.QueueManager);
      r.text(s["user"], "connection.user", &c.User);
      r.text(s["clientConnection"], "connection.clientConnection", &c.Client);
      r.text(s["password"], "connection.password", &c.Password);
      r.text(s["replyQueue"], "connection.replyQueue", &c.ReplyQueue);
      r.text(s["replyQueue2"], "connection.replyQueue2", &c.ReplyQueue2);
      r.text(s["durableSubPrefix"], "connection.durableSubPrefix", &c.DurableSubPrefix);
      r.text(s["ccdtUrl"], "connection.ccdtUrl", &c.CcdtUrl);
      r.text(s["connName"], "connection.connName", &c.ConnName);
      r.text(s["channel"], "connection.channel", &c.Channel);
      r.text(s["waitInterval"], "connection.waitInterval", &c.WaitInterval);
    });
    r.section(root, "objects", [&](const YAML::Node& s) {
      ConfigYObjects& o = target->Objects;
      r.list(s["queues"], "objects.queues", &o.Queues);
      r.list(s["channels"], "objects.channels", &o.Channels);
      r.list(s["amqpChannels"], "objects.amqpChannels", &o.AMQPChannels);
      r.list(s["topics"], "objects.topics", &o.Topics);
      r.list(s["subscriptions"], "objects.subscriptions", &o.Subscriptions);
      r.list(s["queueSubscriptionSelector"], "objects.queueSubscriptionSelector",
             &o.QueueSubscriptionSelector);
      r.text(s["showInactiveChannels"], "objects.showInactiveChannels", &o.ShowInactiveChannels);
    });
    r.section(root, "filters", [&](const YAML::Node& s) {
      ConfigYFilters& f = target->Filters;
      r.text(s["hideSvrConnJobname"], "filters.hideSvrConnJobname", &f.HideSvrConnJobname);
      r.text(s["hideAMQPClientId"], "filters.hideAMQPClientId", &f.HideAMQPClientId);
      r.text(s["showInactiveChannels"], "filters.showInactiveChannels", &f.ShowInactiveChannels);
      r.list(s["queueSubscriptionSelector"], "filters.queueSubscriptionSelector",
             &f.QueueSubscriptionSelector);
    });
    r.section(root, "prometheus", [&](const YAML::Node& s) {
      ConfigYProm& p = target->Prometheus;
      r.text(s["port"], "prometheus.port", &p.Port);
      r.text(s["host"], "prometheus.host", &p.Host);
      r.text(s["metricsPath"], "prometheus.metricsPath", &p.MetricsPath);
      r.text(s["namespace"], "prometheus.namespace", &p.Namespace);
      r.text(s["httpsCertFile"], "prometheus.httpsCertFile", &p.HttpsCertFile);
      r.text(s["httpsKeyFile"], "prometheus.httpsKeyFile", &p.HttpsKeyFile);
      r.boolean(s["keepRunning"], "prometheus.keepRunning", &p.KeepRunning);
      r.text(s["reconnectInterval"], "prometheus.reconnectInterval", &p.ReconnectInterval);
      r.text(s["scrapeTimeout"], "prometheus.scrapeTimeout", &p.ScrapeTimeout);
    });
  } catch (const YAML::Exception& e) {
    // The checks above keep the reader from throwing; this is the last guard.
    return zarvo::Error::Message(zarvo::Format("yaml: %s", e.msg));
  }
  return r.err;
}

zarvo::Error ReadConfigFile(const std::string& path, xbExporterConfigYaml* target) {
  const auto failure = [&](int errnum) {
    return zarvo::Error::Message(
        zarvo::Format("Cannot read configuration file %s: %s", path, std::strerror(errnum)));
  };
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return failure(errno);
  // The file may hold the connection's password: it is read straight into
  // storage that is wiped when it is given back.
  constexpr size_t kChunk = 8192;
  zarvo::Secret text;
  while (true) {
    const size_t before = text.size();
    text.resize(before + kChunk);
    const size_t n = std::fread(text.data() + before, 1, kChunk, f);
    text.resize(before + n);
    if (n == 0) break;
  }
  const bool readError = std::ferror(f) != 0;
  const int readErrno = errno;
  std::fclose(f);
  if (readError) return failure(readErrno != 0 ? readErrno : EIO);
  zarvo::Error err = ParseConfigYaml(text.view(), target);
  if (err.failed()) {
    return zarvo::Error::Message(zarvo::Format("Error in configuration file %s: %v", path, err));
  }
  return {};
}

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

void CopyParmIfNotSetStr(std::string_view section, std::string_view name, std::string_view value,
                         std::string* field) {
  if (!copyParmIfNotSet(section, name, false)) *field = value;
}

void CopyParmIfNotSetStr(std::string_view section, std::string_view name,
                         const zarvo::Secret& value, zarvo::Secret* field) {
  if (!copyParmIfNotSet(section, name, false)) *field = value;
}

void CopyParmIfNotSetBool(std::string_view section, std::string_view name, const std::string& value,
                          bool def, bool* field) {
  if (!copyParmIfNotSet(section, name, false)) *field = asBool(value, def);
}

void CopyParmIfNotSetBool(std::string_view section, std::string_view name, bool value,
                          bool* field) {
  if (!copyParmIfNotSet(section, name, false)) *field = value;
}

void CopyParmIfNotSetInt(std::string_view section, std::string_view name, const std::string& value,
                         int def, int* field) {
  if (!copyParmIfNotSet(section, name, false)) *field = asInt(value, def);
}

void CopyParmIfNotSetStrArray(std::string_view section, std::string_view name,
                              const std::vector<std::string>& value, std::string* field) {
  copyStrArray(section, name, value, field, false);
}

void CopyDeprecatedParmIfNotSetStr(std::string_view section, std::string_view name,
                                   std::string_view value, std::string* field) {
  if (!copyParmIfNotSet(section, name, true)) *field = value;
}

void CopyDeprecatedParmIfNotSetStrArray(std::string_view section, std::string_view name,
                                        const std::vector<std::string>& value, std::string* field) {
  copyStrArray(section, name, value, field, true);
}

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
  CopyParmIfNotSetBool("global", "useObjectStatus", g.UseObjectStatus, true, &cf.CC.UseStatus);
  CopyParmIfNotSetBool("global", "useResetQStats", g.UseResetQStats, false, &cf.CC.UseResetQStats);
  CopyParmIfNotSetBool("global", "usePublications", g.UsePublications, true,
                       &cf.CC.UsePublications);
  CopyParmIfNotSetStr("global", "logLevel", g.LogLevel, &cf.LogLevel);
  CopyParmIfNotSetStr("global", "metaprefix", g.MetaPrefix, &cf.MetaPrefix);
  CopyParmIfNotSetStr("global", "pollInterval", g.PollInterval, &cf.pollInterval);
  CopyParmIfNotSetStr("global", "rediscoverInterval", g.RediscoverInterval, &cf.rediscoverInterval);
  CopyParmIfNotSetStr("global", "tzOffset", g.TZOffset, &cf.TZOffsetString);
  CopyParmIfNotSetStr("global", "locale", g.Locale, &cf.Locale);

  const ConfigYConnection& c = cy.Connection;
  CopyParmIfNotSetStr("connection", "queueManager", c.QueueManager, &cf.QMgrName);
  CopyParmIfNotSetStr("connection", "user", c.User, &cf.CC.UserId);
  CopyParmIfNotSetBool("connection", "clientConnection", c.Client, false, &cf.CC.ClientMode);
  CopyParmIfNotSetStr("connection", "password", c.Password, &cf.CC.Password);
  // The reply queue keeps its earlier value when the file gives none.
  if (!c.ReplyQueue.empty()) {
    CopyParmIfNotSetStr("connection", "replyQueue", c.ReplyQueue, &cf.ReplyQ);
  }
  CopyParmIfNotSetStr("connection", "replyQueue2", c.ReplyQueue2, &cf.ReplyQ2);
  CopyParmIfNotSetStr("connection", "durableSubPrefix", c.DurableSubPrefix,
                      &cf.CC.DurableSubPrefix);
  CopyParmIfNotSetStr("connection", "ccdtUrl", c.CcdtUrl, &cf.CC.CcdtUrl);
  CopyParmIfNotSetStr("connection", "connName", c.ConnName, &cf.CC.ConnName);
  CopyParmIfNotSetStr("connection", "channel", c.Channel, &cf.CC.Channel);
  CopyParmIfNotSetInt("connection", "waitInterval", c.WaitInterval, 3, &cf.CC.WaitInterval);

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
  CopyParmIfNotSetBool("filters", "hideSvrConnJobname", f.HideSvrConnJobname, false,
                       &cf.CC.HideSvrConnJobname);
  CopyParmIfNotSetBool("filters", "hideAMQPClientId", f.HideAMQPClientId, false,
                       &cf.CC.HideAMQPClientId);
  CopyParmIfNotSetBool("filters", "showInactiveChannels", f.ShowInactiveChannels, false,
                       &cf.CC.ShowInactiveChannels);
  CopyParmIfNotSetStrArray("filters", "queueSubscriptionSelector", f.QueueSubscriptionSelector,
                           &cf.QueueSubscriptionSelector);
}

}  // namespace config
