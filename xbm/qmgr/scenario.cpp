/*
 * Turns scenario YAML into the settings of a simulated queue manager and its server.
 * LoadScenarioFile hands the text to ParseScenario, which keeps the parsed document in the result
 * and passes one top-level section at a time to its Read function. The functions that walk a map
 * key by key refuse a key they do not know, and small helpers check types, lengths and ranges. A
 * failed check throws Error, which ParseScenario turns into the returned text, so the first
 * problem ends the reading. Values go straight into the caller's struct, which may therefore be
 * partly filled after an error.
 */
#include "scenario.h"

#include <string.h>

#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

namespace xbqm {

namespace {

// Not derived from std::exception, so only a handler that names it catches it; ParseScenario has
// one and must stay the way into the Read functions.
struct Error {
  std::string text;
};

// Reads 64 bits first, so that 3000000000 for maxHandles is reported as out of range, not as a
// non-integer. The final cast loses nothing as long as callers pass bounds that fit 32 bits.
int32_t Int(const YAML::Node& n, const std::string& key, int64_t lo, int64_t hi) {
  int64_t v = 0;
  try {
    v = n.as<int64_t>();
  } catch (const YAML::Exception&) {
    throw Error{key + ": not an integer"};
  }
  if (v < lo || v > hi)
    throw Error{key + ": out of range " + std::to_string(lo) + ".." + std::to_string(hi)};
  return static_cast<int32_t>(v);
}

// The limit counts bytes, not characters: a description of 40 two-byte UTF-8 letters is 80 bytes
// and exceeds 64. A key with no value is a YAML null, not a scalar, and is refused, while a quoted
// empty text passes.
std::string Str(const YAML::Node& n, const std::string& key, size_t maxLen) {
  if (!n.IsScalar()) throw Error{key + ": not a text"};
  std::string s = n.as<std::string>();
  if (s.size() > maxLen) throw Error{key + ": longer than " + std::to_string(maxLen)};
  return s;
}

// The conversion is yaml-cpp's, which also takes words such as yes, no, on and off.
bool Bool(const YAML::Node& n, const std::string& key) {
  try {
    return n.as<bool>();
  } catch (const YAML::Exception&) {
    throw Error{key + ": not true or false"};
  }
}

// Takes 1 to 48 characters. The ASCII ranges are compared directly, so the locale has no
// influence; blanks and non-ASCII bytes fail.
bool ValidName(const std::string& s) {
  if (s.empty() || s.size() > 48) return false;
  for (char ch : s) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '.' || ch == '/' || ch == '_' || ch == '%';
    if (!ok) return false;
  }
  return true;
}

// Takes a known word or a number from 1 to 99. Anything else falls through to Int, so an unknown
// word is reported as "not an integer".
int32_t Platform(const YAML::Node& n) {
  if (n.IsScalar()) {
    std::string s = n.as<std::string>();
    if (s == "UNIX") return XBPL_UNIX;
    if (s == "VANTOR") return XBPL_VANTOR;
    if (s == "WINDOWS") return XBPL_WINDOWS;
    if (s == "WINDOWS_NT") return XBPL_WINDOWS_NT;
    if (s == "APPLIANCE") return XBPL_APPLIANCE;
  }
  return Int(n, "queueManager.platform", 1, 99);
}

void ReadQMgr(const YAML::Node& n, ScenarioQMgr* q) {
  if (!n.IsMap()) throw Error{"queueManager: not a map"};
  for (auto it = n.begin(); it != n.end(); ++it) {
    // A key that is itself a map or list makes this conversion throw a YAML exception, which
    // ParseScenario reports with the prefix "scenario: ".
    std::string k = it->first.as<std::string>();
    const YAML::Node v = it->second;  // a copy: the iterator gives a temporary
    std::string key = "queueManager." + k;
    if (k == "name") {
      q->info.name = Str(v, key, 48);
      if (!ValidName(q->info.name)) throw Error{key + ": not a valid queue manager name"};
    } else if (k == "description") {
      q->info.description = Str(v, key, 64);
    } else if (k == "platform") {
      q->info.platform = Platform(v);
    } else if (k == "commandLevel") {
      q->info.commandLevel = Int(v, key, 100, 999);
    } else if (k == "maxHandles") {
      q->info.maxHandles = Int(v, key, 1, 999999999);
    } else if (k == "performanceEvents") {
      q->info.performanceEvent = Bool(v, key) ? XBEVR_ENABLED : XBEVR_DISABLED;
    } else if (k == "maxChannels") {
      q->info.maxChannels = Int(v, key, 1, 65000);
    } else if (k == "activeChannels") {
      q->info.activeChannels = Int(v, key, 1, 65000);
    } else if (k == "tcpChannels") {
      q->info.tcpChannels = Int(v, key, 1, 65000);
    } else if (k == "maxMsgLength") {
      q->maxMsgLength = Int(v, key, 32, 104857600);
    } else if (k == "maxConnections") {
      q->maxConnections = Int(v, key, 1, 100000);
    } else if (k == "standby") {
      q->info.standby = Bool(v, key);
    } else if (k == "deadLetterQueue") {
      q->info.deadLetterQueue = Str(v, key, 48);
    } else {
      throw Error{key + ": unknown key"};
    }
  }
}

// An instant in UTC: YYYY-MM-DDTHH:MM:SSZ.
TimePoint Instant(const YAML::Node& n, const std::string& key) {
  const std::string s = Str(n, key, 64);
  std::tm tm{};
  char z = 0;
  // The length test rules out text after the Z, which sscanf would not notice. The seventh
  // conversion is the character that must be Z; without it a local time could pass as UTC.
  if (s.size() != 20 ||
      std::sscanf(s.c_str(), "%4d-%2d-%2dT%2d:%2d:%2d%c", &tm.tm_year, &tm.tm_mon, &tm.tm_mday,
                  &tm.tm_hour, &tm.tm_min, &tm.tm_sec, &z) != 7 ||
      z != 'Z' || tm.tm_mon < 1 || tm.tm_mon > 12 || tm.tm_mday < 1 || tm.tm_mday > 31 ||
      tm.tm_hour > 23 || tm.tm_min > 59 || tm.tm_sec > 59) {
    throw Error{key + ": not an instant of the form 2100-01-01T00:00:00Z"};
  }
  // std::tm counts years from 1900 and months from 0, so 2100-01 becomes 200 and 0. timegm then
  // reads the fields as UTC whatever time zone the process runs in.
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  return Clock::from_time_t(timegm(&tm));
}

void ReadClock(const YAML::Node& n, ScenarioQMgr* q) {
  if (!n.IsMap()) throw Error{"clock: not a map"};
  for (auto it = n.begin(); it != n.end(); ++it) {
    std::string k = it->first.as<std::string>();
    const YAML::Node v = it->second;  // a copy: the iterator gives a temporary
    std::string key = "clock." + k;
    if (k == "frozenAt") {
      q->frozenAt = Instant(v, key);
    } else {
      throw Error{key + ": unknown key"};
    }
  }
}

void ReadServer(const YAML::Node& n, ServerOptions* s) {
  if (!n.IsMap()) throw Error{"server: not a map"};
  for (auto it = n.begin(); it != n.end(); ++it) {
    std::string k = it->first.as<std::string>();
    const YAML::Node v = it->second;  // a copy: the iterator gives a temporary
    std::string key = "server." + k;
    if (k == "tcp") {
      s->tcp = Bool(v, key);
    } else if (k == "host") {
      s->host = Str(v, key, 64);
    } else if (k == "port") {
      // Port 0 is allowed: the kernel then picks a free port, and ListenTcp reports which one.
      s->port = Int(v, key, 0, 65535);
    } else if (k == "maxPendingLogins") {
      s->maxPendingLogins = Int(v, key, 1, 100000);
    } else if (k == "loginTimeoutMs") {
      s->loginTimeoutMs = Int(v, key, 1, 3600000);
    } else if (k == "frameTimeoutMs") {
      s->frameTimeoutMs = Int(v, key, 1, 3600000);
    } else if (k == "replyDelayUs") {
      s->replyDelayUs = Int(v, key, 0, 10000000);
    } else {
      throw Error{key + ": unknown key"};
    }
  }
}

void ReadSecurity(const YAML::Node& n, ScenarioQMgr* q) {
  if (!n.IsMap()) throw Error{"security: not a map"};
  for (auto it = n.begin(); it != n.end(); ++it) {
    std::string k = it->first.as<std::string>();
    const YAML::Node v = it->second;  // a copy: the iterator gives a temporary
    std::string key = "security." + k;
    if (k == "requireAuthentication") {
      q->requireAuthentication = Bool(v, key);
    } else if (k == "users") {
      if (!v.IsSequence()) throw Error{key + ": not a list"};
      for (const auto& u : v) {
        // Presence is tested before the values are read, so that a missing one gives this message
        // instead of a yaml-cpp error about an invalid node.
        if (!u.IsMap() || !u["name"] || !u["password"])
          throw Error{key + ": each user needs name and password"};
        UserEntry e;
        e.name = Str(u["name"], key + ".name", 1024);
        std::string password = Str(u["password"], key + ".password", 1024);
        e.password = password;
        // The entry has its value by now, so the local string can be wiped. explicit_bzero is used
        // because the compiler may drop a plain memset on a string about to be destroyed. The name
        // test follows the wipe, so its throw cannot skip it.
        explicit_bzero(password.data(), password.size());
        if (e.name.empty()) throw Error{key + ".name: empty"};
        q->users.push_back(std::move(e));
      }
    } else {
      throw Error{key + ": unknown key"};
    }
  }
}

void ReadQueues(const YAML::Node& n, ScenarioQMgr* q) {
  if (!n.IsSequence()) throw Error{"queues: not a list"};
  for (const auto& e : n) {
    if (!e.IsMap() || !e["name"]) throw Error{"queues: each queue needs a name"};
    QueueDef d;
    // The name is read ahead of the other keys, wherever it stands in the map, because their error
    // texts contain it, as in "queues[DEV.QUEUE.1].maxDepth: not an integer".
    d.name = Str(e["name"], "queues.name", 48);
    if (!ValidName(d.name)) throw Error{"queues.name: not a valid queue name: " + d.name};
    std::string prefix = "queues[" + d.name + "].";
    for (auto it = e.begin(); it != e.end(); ++it) {
      std::string k = it->first.as<std::string>();
      const YAML::Node v = it->second;  // a copy: the iterator gives a temporary
      std::string key = prefix + k;
      // Already read above; the empty branch only keeps the key from being refused as unknown.
      if (k == "name") {
      } else if (k == "type") {
        std::string t = Str(v, key, 16);
        if (t == "local") {
          d.type = XBQT_LOCAL;
        } else if (t == "model") {
          d.type = XBQT_MODEL;
        } else {
          throw Error{key + ": local or model"};
        }
      } else if (k == "maxDepth") {
        d.maxDepth = Int(v, key, 0, 999999999);
      } else if (k == "maxMsgLength") {
        d.maxMsgLength = Int(v, key, 0, 104857600);
      } else if (k == "usage") {
        std::string t = Str(v, key, 16);
        if (t == "normal") {
          d.usage = XBUS_NORMAL;
        } else if (t == "transmission") {
          d.usage = XBUS_TRANSMISSION;
        } else {
          throw Error{key + ": normal or transmission"};
        }
      } else if (k == "description") {
        d.description = Str(v, key, 64);
      } else if (k == "cluster") {
        d.clusterName = Str(v, key, 48);
      } else if (k == "defPersistence") {
        d.defPersistence = Bool(v, key) ? XBPER_PERSISTENT : XBPER_NOT_PERSISTENT;
      } else if (k == "definitionType") {
        std::string t = Str(v, key, 16);
        if (t == "temporary") {
          d.definitionType = XBQDT_TEMPORARY_DYNAMIC;
        } else if (t == "permanent") {
          d.definitionType = XBQDT_PERMANENT_DYNAMIC;
        } else {
          throw Error{key + ": temporary or permanent"};
        }
      } else if (k == "getInhibited") {
        d.getInhibited = Bool(v, key);
      } else if (k == "putInhibited") {
        d.putInhibited = Bool(v, key);
      } else {
        throw Error{key + ": unknown key"};
      }
    }
    // Reached only when each key of the entry has passed, so a half-read queue is never added.
    q->queues.push_back(std::move(d));
  }
}

void ReadSubscriptions(const YAML::Node& n, ScenarioQMgr* q) {
  if (!n.IsSequence()) throw Error{"subscriptions: not a list"};
  for (const auto& e : n) {
    // Entries are checked for their three parts before any is read. Whether the destination names
    // one of the queues is not tested here.
    if (!e.IsMap() || !e["name"] || !e["topic"] || !e["destination"]) {
      throw Error{"subscriptions: each needs name, topic and destination"};
    }
    q->subscriptions.push_back({Str(e["name"], "subscriptions.name", 10240),
                                Str(e["topic"], "subscriptions.topic", 10240),
                                Str(e["destination"], "subscriptions.destination", 48)});
  }
}

}  // namespace

// Uses no YAML: `document` stays a null node without sections, and what is not set here keeps its
// initial value.
LoadedScenario DefaultScenario(const std::string& name) {
  LoadedScenario s;
  s.qmgr.info.name = name;
  s.qmgr.info.description = "Simulated queue manager " + name;
  for (const char* q : {"DEV.QUEUE.1", "DEV.QUEUE.2", "DEV.QUEUE.3"}) {
    QueueDef d;
    d.name = q;
    s.qmgr.queues.push_back(d);
  }
  return s;
}

// Sections are read in the fixed order below, not in file order, which decides the error reported
// when several are wrong. Absent keys leave what `out` already holds, and lists are appended to,
// so a second parse into the same struct would add its queues to the first ones. Pass a fresh
// struct.
std::string ParseScenario(const std::string& yamlText, LoadedScenario* out) {
  try {
    YAML::Node doc = YAML::Load(yamlText);
    // An empty text loads as a null node and ends here too.
    if (!doc.IsMap()) return "scenario: the document is not a map";
    // A YAML::Node is a handle, so this shares the parsed tree and does not copy it.
    out->document = doc;
    if (doc["queueManager"]) ReadQMgr(doc["queueManager"], &out->qmgr);
    if (doc["server"]) ReadServer(doc["server"], &out->server);
    if (doc["security"]) ReadSecurity(doc["security"], &out->qmgr);
    if (doc["queues"]) ReadQueues(doc["queues"], &out->qmgr);
    if (doc["subscriptions"]) ReadSubscriptions(doc["subscriptions"], &out->qmgr);
    if (doc["clock"]) ReadClock(doc["clock"], &out->qmgr);
  } catch (const Error& e) {
    return e.text;
  } catch (const YAML::Exception& e) {
    // Covers syntax errors as well as failed conversions that no helper caught.
    return std::string("scenario: ") + e.what();
  }
  // Tested here and not in ReadQMgr, because the whole queueManager section may be absent.
  if (out->qmgr.info.name.empty()) return "queueManager.name: missing";
  return {};
}

std::string LoadScenarioFile(const std::string& path, LoadedScenario* out) {
  std::ifstream in(path);
  if (!in) return "cannot read " + path;
  std::ostringstream ss;
  // An empty file puts nothing into `ss`, and ParseScenario then answers that the document is not
  // a map.
  ss << in.rdbuf();
  return ParseScenario(ss.str(), out);
}

}  // namespace xbqm
