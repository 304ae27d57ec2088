/*
 * Turns a YAML scenario into simulated objects and computes their figures for a given moment.
 * LoadObjects reads the sections in a fixed order through small typed readers that throw
 * LoadError, and hands over a result only when the whole scenario is good. World keeps that result
 * under a mutex, gives out copies and lets channels be started and stopped. The FiguresAt
 * functions store nothing: counters and gauges are pure functions of an object, its seed and the
 * time, built on Grow and Wave, so equal inputs give equal figures.
 */
#include "world/simworld.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <functional>
#include <numbers>
#include <span>
#include <utility>

namespace xbqm::world {
namespace {

// 32-bit FNV-1a, relying on unsigned wrap-around. Passing an earlier hash as h continues it, so
// Fnv("0", Fnv("A")) equals Fnv("A0").
uint32_t Fnv(std::string_view s, uint32_t h = 2166136261u) {
  for (char c : s) {
    h ^= static_cast<uint8_t>(c);
    h *= 16777619u;
  }
  return h;
}

std::tm Local(TimePoint t) {
  const std::time_t secs = Clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&secs, &tm);
  return tm;
}

}  // namespace

std::string DateText(TimePoint t) {
  const std::tm tm = Local(t);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%Y-%m-%d", &tm);
  return std::string(buf, n);
}

std::string TimeText(TimePoint t) {
  const std::tm tm = Local(t);
  char buf[32];
  const size_t n = std::strftime(buf, sizeof buf, "%H.%M.%S", &tm);
  return std::string(buf, n);
}

namespace {

// Reading helpers: each throws a LoadError with the key's name on a bad
// value, caught once in LoadObjects.
struct LoadError {
  std::string text;
};

// The default stands in only for an absent key. An empty text is returned as it is, and a key with
// a null value is an error, as it is not a scalar.
std::string Str(const YAML::Node& n, const char* key, std::string def = "") {
  const YAML::Node v = n[key];
  if (!v) return def;
  if (!v.IsScalar()) throw LoadError{std::string(key) + ": expected a text"};
  return v.Scalar();
}

double Num(const YAML::Node& n, const char* key, double def) {
  const YAML::Node v = n[key];
  if (!v) return def;
  try {
    return v.as<double>();
  } catch (const YAML::Exception&) {
    throw LoadError{std::string(key) + ": expected a number, not '" +
                    (v.IsScalar() ? v.Scalar() : std::string("?")) + "'"};
  }
}

// Reads through double, which holds every 32-bit integer exactly. The range is tested before the
// cast, because converting an out-of-range double is undefined. 3.0 passes, 2.5 does not, and NaN
// fails because it never equals its own floor.
int32_t Int(const YAML::Node& n, const char* key, int32_t def) {
  const double d = Num(n, key, def);
  if (d < -2147483648.0 || d > 2147483647.0 || d != std::floor(d)) {
    throw LoadError{std::string(key) + ": expected a whole number"};
  }
  return static_cast<int32_t>(d);
}

bool Bool(const YAML::Node& n, const char* key, bool def) {
  const YAML::Node v = n[key];
  if (!v) return def;
  try {
    return v.as<bool>();
  } catch (const YAML::Exception&) {
    throw LoadError{std::string(key) + ": expected true or false"};
  }
}

// Counts back from start: with start at 12:00, "2h" gives 10:00. An absent key gives def
// unchanged.
TimePoint Ago(const YAML::Node& n, const char* key, TimePoint start, TimePoint def) {
  const YAML::Node v = n[key];
  if (!v) return def;
  const auto d = ParseDuration(v.IsScalar() ? v.Scalar() : "");
  if (!d) throw LoadError{std::string(key) + ": expected a duration such as 2h or 30s"};
  return start - *d;
}

// Looks a word up in a table, with case significant. An absent key and an empty text both give
// def; an unknown word raises an error that lists the accepted ones.
template <typename T>
T Word(const YAML::Node& n, const char* key, T def,
       std::initializer_list<std::pair<const char*, T>> words) {
  const std::string s = Str(n, key);
  if (s.empty()) return def;
  for (const auto& [w, v] : words) {
    if (s == w) return v;
  }
  std::string all;
  for (const auto& [w, v] : words) all += std::string(all.empty() ? "" : ", ") + w;
  throw LoadError{std::string(key) + ": '" + s + "' is not one of " + all};
}

// At namespace scope the array behind an initializer_list lives as long as the program, so these
// tables can be passed around freely.
const std::initializer_list<std::pair<const char*, int32_t>> kChannelTypes = {
    {"SENDER", XBCHT_SENDER},       {"SERVER", XBCHT_SERVER},     {"RECEIVER", XBCHT_RECEIVER},
    {"REQUESTER", XBCHT_REQUESTER}, {"CLNTCONN", XBCHT_CLNTCONN}, {"SVRCONN", XBCHT_SVRCONN},
    {"CLUSRCVR", XBCHT_CLUSRCVR},   {"CLUSSDR", XBCHT_CLUSSDR}};

const std::initializer_list<std::pair<const char*, int32_t>> kChannelStatus = {
    {"INACTIVE", XBCHS_INACTIVE},
    {"BINDING", XBCHS_BINDING},
    {"STARTING", XBCHS_STARTING},
    {"RUNNING", XBCHS_RUNNING},
    {"STOPPING", XBCHS_STOPPING},
    {"RETRYING", XBCHS_RETRYING},
    {"STOPPED", XBCHS_STOPPED},
    {"REQUESTING", XBCHS_REQUESTING},
    {"PAUSED", XBCHS_PAUSED},
    {"DISCONNECTED", XBCHS_DISCONNECTED},
    {"INITIALIZING", XBCHS_INITIALIZING},
    {"SWITCHING", XBCHS_SWITCHING}};

// Makes 16 hex digits from two halves, the first from 1000 to 60999 and the second from 1 to 64.
// Seed 0 gives 000003E800000001.
std::string JobName(uint32_t seed) {
  char buf[20];
  std::snprintf(buf, sizeof buf, "%08X%08X", 1000 + seed % 60000, 1 + (seed >> 16) % 64);
  return buf;
}

// Calls each for every map in a list; an absent or null list counts as empty. Lists may nest, and
// every level puts its entry number, counted from 1, in front of the error. A bad status in the
// first instance of the second channel is thus reported as "entry 2: entry 1: status: ...".
void Seq(const YAML::Node& scenario, const char* key,
         const std::function<void(const YAML::Node&, size_t)>& each) {
  const YAML::Node v = scenario[key];
  if (!v || v.IsNull()) return;
  if (!v.IsSequence()) throw LoadError{"expected a list"};
  for (size_t i = 0; i < v.size(); ++i) {
    if (!v[i].IsMap()) throw LoadError{"entry " + std::to_string(i + 1) + ": expected a map"};
    try {
      each(v[i], i);
    } catch (LoadError& e) {
      // Caught by reference, so the plain throw below passes on the same object with the longer
      // text.
      e.text = "entry " + std::to_string(i + 1) + ": " + e.text;
      throw;
    }
  }
}

// Definitions and instances go into two flat lists, tied together by the channel name that each
// instance copies. A channel without instances leaves only its definition.
void LoadChannels(const YAML::Node& scenario, TimePoint start, Objects* out) {
  Seq(scenario, "channels", [&](const YAML::Node& c, size_t) {
    ChannelDef d;
    d.name = Str(c, "name");
    if (d.name.empty() || d.name.size() > 20) throw LoadError{"name: 1 to 20 characters"};
    d.type = Word(c, "type", XBCHT_SENDER, kChannelTypes);
    d.description = Str(c, "description");
    d.maxInstances = Int(c, "maxInstances", d.maxInstances);
    d.maxInstancesPerClient = Int(c, "maxInstancesPerClient", d.maxInstancesPerClient);
    d.connectionName = Str(c, "connectionName");
    d.remoteQMgr = Str(c, "remoteQMgr");
    d.xmitQueue = Str(c, "xmitQueue");
    Seq(c, "instances", [&](const YAML::Node& n, size_t i) {
      ChannelInstance in;
      in.channel = d.name;
      in.type = d.type;
      // Hashes the name and then the index, so instances of one channel vary differently, yet a
      // reload of the same scenario repeats their figures.
      in.seed = Fnv(std::to_string(i), Fnv(d.name));
      // An instance takes the channel's connection and remote queue manager unless it names its
      // own.
      in.connectionName = Str(n, "connectionName", d.connectionName);
      in.remoteQMgr = Str(n, "remoteQMgr", d.remoteQMgr);
      in.jobName = Str(n, "jobName", JobName(in.seed));
      in.status = Word(n, "status", XBCHS_RUNNING, kChannelStatus);
      in.msgsPerSecond = Num(n, "msgsPerSecond", in.msgsPerSecond);
      in.bytesPerMsg = Int(n, "bytesPerMsg", in.bytesPerMsg);
      // FiguresAt uses this as the upper bound of a clamp whose lower bound is 1, so a smaller
      // value would make that call undefined.
      in.batchSize = std::max(1, Int(n, "batchSize", in.batchSize));
      if (in.msgsPerSecond < 0 || in.bytesPerMsg < 0) throw LoadError{"rates must not be negative"};
      in.started = Ago(n, "startedAgo", start, start);
      // The zero TimePoint means "not stopped". An instance in any other state that gives no
      // stoppedAgo is taken to have stopped when it started, and so has counted nothing.
      in.stopped =
          in.status == XBCHS_RUNNING ? TimePoint{} : Ago(n, "stoppedAgo", start, in.started);
      // Keeps the run time from going negative: startedAgo 1h with stoppedAgo 2h becomes a run of
      // zero length.
      if (in.stopped != TimePoint{} && in.stopped < in.started) in.stopped = in.started;
      out->instances.push_back(std::move(in));
    });
    out->channels.push_back(std::move(d));
  });
}

// Works like LoadChannels, but the instances inherit no connection from the channel and carry no
// stop time, whatever their status.
void LoadAmqp(const YAML::Node& scenario, TimePoint start, Objects* out) {
  Seq(scenario, "amqpChannels", [&](const YAML::Node& c, size_t) {
    ChannelDef d;
    d.name = Str(c, "name");
    if (d.name.empty() || d.name.size() > 20) throw LoadError{"name: 1 to 20 characters"};
    d.type = XBCHT_AMQP;
    d.description = Str(c, "description");
    d.maxInstances = Int(c, "maxInstances", d.maxInstances);
    d.maxInstancesPerClient = Int(c, "maxInstancesPerClient", d.maxInstancesPerClient);
    Seq(c, "instances", [&](const YAML::Node& n, size_t i) {
      AmqpInstance in;
      in.channel = d.name;
      in.seed = Fnv(std::to_string(i), Fnv(d.name));
      in.clientId = Str(n, "clientId");
      in.connectionName = Str(n, "connectionName");
      in.msgsSentPerSecond = Num(n, "msgsSentPerSecond", in.msgsSentPerSecond);
      in.msgsRcvdPerSecond = Num(n, "msgsRcvdPerSecond", in.msgsRcvdPerSecond);
      in.status = Word(n, "status", XBCHS_RUNNING, kChannelStatus);
      in.started = Ago(n, "startedAgo", start, start);
      out->amqpInstances.push_back(std::move(in));
    });
    out->amqpChannels.push_back(std::move(d));
  });
}

// The buffer pools, page sets and native HA replicas of a scenario.
void LoadPoolsAndReplicas(const YAML::Node& s, Objects* out, std::string* section) {
  *section = "bufferPools";
  Seq(s, "bufferPools", [&](const YAML::Node& n, size_t) {
    BufferPool b;
    b.id = Int(n, "id", 0);
    b.location = Word(n, "location", XBBPLOCATION_BELOW,
                      {{"BELOW", XBBPLOCATION_BELOW},
                       {"ABOVE", XBBPLOCATION_ABOVE},
                       {"SWITCHING_ABOVE", XBBPLOCATION_SWITCHING_ABOVE},
                       {"SWITCHING_BELOW", XBBPLOCATION_SWITCHING_BELOW}});
    b.pageClass = Word(n, "pageClass", XBPAGECLAS_4KB,
                       {{"4KB", XBPAGECLAS_4KB}, {"FIXED4KB", XBPAGECLAS_FIXED4KB}});
    b.totalBuffers = Int(n, "buffers", b.totalBuffers);
    b.freePercent = Num(n, "freePercent", b.freePercent);
    // Checked after both figures are read, so defaults pass through the same limits as given
    // values.
    if (b.totalBuffers < 0 || b.freePercent < 0 || b.freePercent > 100) {
      throw LoadError{"buffers must not be negative, freePercent from 0 to 100"};
    }
    out->bufferPools.push_back(b);
  });
  *section = "pageSets";
  Seq(s, "pageSets", [&](const YAML::Node& n, size_t) {
    PageSet p;
    p.id = Int(n, "id", 0);
    p.bufferPool = Int(n, "bufferPool", 0);
    p.totalPages = Int(n, "pages", p.totalPages);
    p.usedPercent = Num(n, "usedPercent", p.usedPercent);
    p.status = Word(n, "status", XBUSAGE_PS_AVAILABLE,
                    {{"AVAILABLE", XBUSAGE_PS_AVAILABLE},
                     {"DEFINED", XBUSAGE_PS_DEFINED},
                     {"OFFLINE", XBUSAGE_PS_OFFLINE},
                     {"NOT_DEFINED", XBUSAGE_PS_NOT_DEFINED},
                     {"SUSPENDED", XBUSAGE_PS_SUSPENDED}});
    p.expansions = Int(n, "expansions", 0);
    if (p.totalPages < 0 || p.usedPercent < 0 || p.usedPercent > 100 || p.expansions < 0) {
      throw LoadError{"pages must not be negative, usedPercent from 0 to 100"};
    }
    out->pageSets.push_back(p);
  });
  *section = "nativeHA";
  // An absent or null section leaves the replica list empty; any other value must be a map.
  if (const YAML::Node h = s["nativeHA"]; h && !h.IsNull()) {
    if (!h.IsMap()) throw LoadError{"expected a map"};
    Seq(h, "replicas", [&](const YAML::Node& n, size_t) {
      NhaReplica r;
      r.name = Str(n, "name");
      if (r.name.empty()) throw LoadError{"name: required"};
      r.syncBytesPerSecond = Num(n, "syncBytesPerSecond", r.syncBytesPerSecond);
      r.asyncBytesPerSecond = Num(n, "asyncBytesPerSecond", r.asyncBytesPerSecond);
      r.backlogBytes = Num(n, "backlogBytes", r.backlogBytes);
      r.ackLatencyMicros = Num(n, "ackLatencyMicros", r.ackLatencyMicros);
      r.inSync = Bool(n, "inSync", true);
      // No index goes into this seed, so moving a replica within the list does not change it.
      r.seed = Fnv(r.name);
      out->replicas.push_back(std::move(r));
    });
  }
}

// Sets *section before each part is read. LoadObjects puts that name in front of a caught error,
// so a new part must set it before its first read.
void LoadRest(const YAML::Node& s, TimePoint start, Objects* out, std::string* section) {
  *section = "listeners";
  Seq(s, "listeners", [&](const YAML::Node& n, size_t) {
    Listener l;
    l.name = Str(n, "name");
    if (l.name.empty()) throw LoadError{"name: required"};
    l.port = Int(n, "port", 0);
    l.running = Bool(n, "running", true);
    l.started = Ago(n, "startedAgo", start, start);
    out->listeners.push_back(std::move(l));
  });
  *section = "topics";
  Seq(s, "topics", [&](const YAML::Node& n, size_t) {
    TopicDef t;
    t.topicString = Str(n, "topicString");
    // '#' and '+' are refused anywhere in the text, not just as whole levels.
    if (t.topicString.empty() || t.topicString.find_first_of("#+") != std::string::npos) {
      throw LoadError{"topicString: required, without wildcards"};
    }
    t.publishers = Int(n, "publishers", 0);
    t.publishesPerSecond = Num(n, "publishesPerSecond", 0);
    t.seed = Fnv(t.topicString);
    out->topics.push_back(std::move(t));
  });
  *section = "clusters";
  // Shared by the clusters and their members. Both default to false, the same as PARTIAL.
  const std::initializer_list<std::pair<const char*, bool>> repo = {{"FULL", true},
                                                                    {"PARTIAL", false}};
  Seq(s, "clusters", [&](const YAML::Node& n, size_t) {
    Cluster c;
    c.name = Str(n, "name");
    if (c.name.empty()) throw LoadError{"name: required"};
    c.fullRepository = Word(n, "repository", false, repo);
    c.suspended = Bool(n, "suspended", false);
    c.channelStatus = Word(n, "channelStatus", XBCHS_RUNNING, kChannelStatus);
    Seq(n, "members", [&](const YAML::Node& m, size_t) {
      ClusterMember cm;
      cm.qmgr = Str(m, "qmgr");
      if (cm.qmgr.empty()) throw LoadError{"qmgr: required"};
      cm.fullRepository = Word(m, "repository", false, repo);
      cm.suspended = Bool(m, "suspended", false);
      cm.channelStatus = Word(m, "channelStatus", XBCHS_RUNNING, kChannelStatus);
      c.members.push_back(std::move(cm));
    });
    out->clusters.push_back(std::move(c));
  });
  *section = "recoveryLog";
  if (const YAML::Node l = s["recoveryLog"]; l && !l.IsNull()) {
    if (!l.IsMap()) throw LoadError{"expected a map"};
    // Writes into the result directly and uses its present values as defaults, so keys left out
    // keep them. The casts are there because Int takes 32-bit defaults.
    RecoveryLog& r = out->log;
    r.firstExtent = Int(l, "firstExtent", static_cast<int32_t>(r.firstExtent));
    r.extentsPerHour = Num(l, "extentsPerHour", r.extentsPerHour);
    r.restartLag = Int(l, "restartLag", static_cast<int32_t>(r.restartLag));
    r.mediaLag = Int(l, "mediaLag", static_cast<int32_t>(r.mediaLag));
    r.archiveLag = Int(l, "archiveLag", static_cast<int32_t>(r.archiveLag));
    r.extentSizeMB = Int(l, "extentSizeMB", static_cast<int32_t>(r.extentSizeMB));
    r.reusableExtents = Int(l, "reusableExtents", static_cast<int32_t>(r.reusableExtents));
    if (r.firstExtent < 0 || r.extentsPerHour < 0 || r.restartLag < 0 || r.mediaLag < 0 ||
        r.archiveLag < 0 || r.extentSizeMB < 0 || r.reusableExtents < 0) {
      throw LoadError{"figures must not be negative"};
    }
  }
  LoadPoolsAndReplicas(s, out, section);
}

}  // namespace

bool IsGeneric(std::string_view p) {
  return !p.empty() && p.back() == '*';
}

// Only a final '*' is special: "PAY*" matches "PAY" and "PAYROLL" but not "PA", "*" matches every
// name, and "P*Y" matches just itself. An empty pattern matches only an empty name.
bool GenericMatch(std::string_view p, std::string_view name) {
  if (IsGeneric(p)) return name.substr(0, p.size() - 1) == p.substr(0, p.size() - 1);
  return p == name;
}

// Accepts a plain number of seconds, which may have a fraction, or whole numbers with units that
// are added up. "1.5" gives 1500 ms and "1h30m" gives 3600000 + 1800000 = 5400000 ms. Units may
// come in any order, and text that does not fit gives nullopt.
std::optional<std::chrono::milliseconds> ParseDuration(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool plain = text.find_first_not_of("0123456789.") == std::string_view::npos;
  if (plain) {
    try {
      // stod throws for text without a digit, such as ".", and the catch turns that into nullopt.
      return std::chrono::milliseconds(static_cast<int64_t>(std::stod(std::string(text)) * 1000));
    } catch (...) {
      return std::nullopt;
    }
  }
  int64_t total = 0;
  size_t i = 0;
  while (i < text.size()) {
    size_t j = i;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
    // Each part needs at least one digit, which rules out signs and a lone "h". The limit of nine
    // digits keeps even a count of days within 64 bits: 999999999 * 86400000 is about 8.6e16.
    if (j == i || j - i > 9) return std::nullopt;
    const int64_t n = std::stoll(std::string(text.substr(i, j - i)));
    size_t k = j;
    while (k < text.size() && text[k] >= 'a' && text[k] <= 'z') ++k;
    const std::string_view unit = text.substr(j, k - j);
    // An empty unit matches none of these, so "1h30" is refused; a number without a unit counts
    // only when it is the whole text.
    if (unit == "ms")
      total += n;
    else if (unit == "s")
      total += n * 1000;
    else if (unit == "m")
      total += n * 60000;
    else if (unit == "h")
      total += n * 3600000;
    else if (unit == "d")
      total += n * 86400000;
    else
      return std::nullopt;
    // The unit was not empty, so i moves forward on every pass and the loop ends.
    i = k;
  }
  return std::chrono::milliseconds(total);
}

// Signed: negative when to lies before from.
double Seconds(TimePoint from, TimePoint to) {
  return std::chrono::duration<double>(to - from).count();
}

// A counter that rises unevenly but never falls. It is the integral from 0 to t of a rate swinging
// between 0.5 and 1.5 times perSecond, so after each full period the total is back at about
// perSecond * t. The seed sets a period of 120 to 359 seconds and the phase. With seed 0, a rate
// of 2 and t = 60, it gives 2 * (60 + 19.1), floored to 158.
int64_t Grow(double perSecond, double t, uint32_t seed) {
  if (t <= 0 || perSecond <= 0) return 0;
  const double period = 120.0 + seed % 240;
  const double w = 2 * std::numbers::pi / period;
  const double phase = (seed % 628) / 100.0;
  const double a = 0.5;
  // The two cosines cancel at t = 0, so the count starts from zero whatever the phase.
  const double v = perSecond * (t + a / w * (std::cos(phase) - std::cos(w * t + phase)));
  return static_cast<int64_t>(std::max(0.0, std::floor(v)));
}

// A gauge that swings around base by the fraction swing, with a period of 60 to 239 seconds.
// Unlike Grow it can fall. Base 100, swing 0.3, seed 0 and t = 15 are a quarter period in, at the
// peak: 130.
int64_t Wave(double base, double swing, double t, uint32_t seed) {
  const double period = 60.0 + seed % 180;
  const double phase = (seed % 628) / 100.0;
  return static_cast<int64_t>(
      std::llround(base * (1 + swing * std::sin(2 * std::numbers::pi * t / period + phase))));
}

// Derives a channel instance's whole status from its run time and the clock. Message counts come
// first; batches, bytes and buffers follow from them, so the figures agree with each other. The
// gauges further down are set only while the instance is running.
ChannelFigures FiguresAt(const ChannelInstance& in, TimePoint now) {
  ChannelFigures f;
  const bool running = in.status == XBCHS_RUNNING;
  // A running instance counts up to now. A stopped one stays at its stop time, so its totals no
  // longer move.
  TimePoint end = running ? now : (in.stopped == TimePoint{} ? in.started : in.stopped);
  if (end > now) end = now;
  const double t = std::max(0.0, Seconds(in.started, end));
  const bool sends = in.type == XBCHT_SENDER || in.type == XBCHT_SERVER || in.type == XBCHT_CLUSSDR;
  const bool receives =
      in.type == XBCHT_RECEIVER || in.type == XBCHT_REQUESTER || in.type == XBCHT_CLUSRCVR;
  f.msgs = Grow(in.msgsPerSecond, t, in.seed);
  // Takes half a second's messages as a batch, but at least 1 and at most batchSize. At 40
  // messages a second and batchSize 50 that is 20, so 200 messages make 10 batches.
  const double avgBatch = std::clamp(in.msgsPerSecond * 0.5, 1.0, double(in.batchSize));
  f.batches = static_cast<int64_t>(std::ceil(static_cast<double>(f.msgs) / avgBatch));
  const int64_t heartbeats = static_cast<int64_t>(t / 300);
  const int64_t payload = f.msgs * in.bytesPerMsg;
  // Each batch and each heartbeat, one per 300 seconds of running, costs 64 bytes in both
  // directions. 200 messages of 1000 bytes in 10 batches, before the first heartbeat, give a
  // sender 200640 bytes sent and 640 received.
  const int64_t control = (f.batches + heartbeats) * 64;
  if (sends) {
    f.bytesSent = payload + control;
    f.bytesRcvd = control;
    f.buffersSent = f.msgs + f.batches + heartbeats;
    f.buffersRcvd = f.batches + heartbeats;
  } else if (receives) {
    f.bytesRcvd = payload + control;
    f.bytesSent = control;
    f.buffersRcvd = f.msgs + f.batches + heartbeats;
    f.buffersSent = f.batches + heartbeats;
  } else {
    f.bytesSent = payload / 2 + control;
    // Subtracting instead of halving again keeps the odd byte: a payload of 101 splits into 50 and
    // 51.
    f.bytesRcvd = payload - payload / 2 + control;
    f.buffersSent = f.msgs + heartbeats;
    f.buffersRcvd = f.msgs + heartbeats;
  }
  if (f.msgs > 0) {
    // A running instance last moved a message 1 to 3 seconds ago, a stopped one at its very end.
    // The min with t keeps that moment from falling before the start.
    const double gap = running ? 1 + in.seed % 3 : 0;
    f.lastMsg = end - std::chrono::seconds(static_cast<int64_t>(std::min(gap, t)));
  }
  // Measured from the clock's epoch, not from the instance's start, so a restart does not reset
  // the gauges.
  const double at = Seconds(TimePoint{}, now);
  if (running) {
    static constexpr int32_t kStates[] = {XBCHSSTATE_RECEIVING, XBCHSSTATE_SENDING,
                                          XBCHSSTATE_END_OF_BATCH, XBCHSSTATE_IN_XBGET};
    // Moves to the next state every 7 seconds; the seed shifts the cycle so that instances need
    // not move together.
    f.substate = kStates[(static_cast<int64_t>(at / 7) + in.seed) % 4];
    const double net = 400 + in.seed % 1600;
    // In each pair, slot 0 swings widely, while slot 1 swings less and four times as slowly around
    // the same base.
    f.netTime[0] = static_cast<int32_t>(Wave(net, 0.4, at, in.seed));
    f.netTime[1] = static_cast<int32_t>(Wave(net, 0.1, at / 4, in.seed));
    f.batchSize[0] = static_cast<int32_t>(std::max<int64_t>(1, Wave(avgBatch, 0.3, at, in.seed)));
    f.batchSize[1] =
        static_cast<int32_t>(std::max<int64_t>(1, Wave(avgBatch, 0.05, at / 4, in.seed)));
    if (sends) {
      const double xq = 1500 + in.seed % 5000;
      f.xmitqTime[0] = static_cast<int32_t>(Wave(xq, 0.5, at, in.seed + 1));
      f.xmitqTime[1] = static_cast<int32_t>(Wave(xq, 0.1, at / 4, in.seed + 1));
    }
  }
  // Channel types that do not send get -1 here in every state, running or not.
  if (!sends) f.xmitqTime[0] = f.xmitqTime[1] = -1;
  return f;
}

// Pads to seven digits, so 42 gives "S0000042.LOG"; longer numbers are not cut, and negative ones
// count as 0.
std::string ExtentName(int64_t number) {
  char buf[32];  // "S" + up to 19 digits + ".LOG"
  std::snprintf(buf, sizeof buf, "S%07lld.LOG",
                static_cast<long long>(std::max<int64_t>(0, number)));
  return buf;
}

// The current extent advances with uptime, and the other positions trail it by their lags without
// going below firstExtent. From extent 10 at 2 an hour, 5400 seconds lead to 13; a restartLag of 5
// would point to 8 and is held at 10, which makes 4 extents to keep for restart.
LogFigures FiguresAt(const RecoveryLog& log, double uptime) {
  LogFigures f;
  f.current =
      log.firstExtent + static_cast<int64_t>(std::max(0.0, uptime) / 3600 * log.extentsPerHour);
  f.restart = std::max(log.firstExtent, f.current - log.restartLag);
  f.media = std::max(log.firstExtent, f.current - log.mediaLag);
  f.archive = std::max(log.firstExtent, f.current - log.archiveLag);
  f.restartSizeMB = (f.current - f.restart + 1) * log.extentSizeMB;
  f.mediaSizeMB = (f.current - f.media + 1) * log.extentSizeMB;
  // Unlike the two sizes above, this leaves out the current extent, so an archive lag of 0 gives
  // size 0.
  f.archiveSizeMB = (f.current - f.archive) * log.extentSizeMB;
  // Adds 0 to 2 extents depending on the current one, so the figure changes as the log advances.
  f.reusableSizeMB = (log.reusableExtents + f.current % 3) * log.extentSizeMB;
  return f;
}

PageSetFigures FiguresAt(const PageSet& ps, double at) {
  PageSetFigures f;
  f.totalPages = ps.totalPages;
  // The swing of 30 percent can pass the page count, as 90 percent used would reach 117, hence the
  // clamp. Multiplying the id spreads neighbouring page sets over different periods and phases.
  const double used = std::clamp(double(Wave(ps.totalPages * ps.usedPercent / 100.0, 0.3, at,
                                             static_cast<uint32_t>(ps.id) * 7919u)),
                                 0.0, double(ps.totalPages));
  f.unused = ps.totalPages - static_cast<int32_t>(used);
  f.persistent = static_cast<int32_t>(used * 0.7);
  // Takes the remainder rather than 30 percent, so that unused, persistent and nonPersistent add
  // up to totalPages. 55 used pages split into 38 and 17.
  f.nonPersistent = static_cast<int32_t>(used) - f.persistent;
  f.expansions = ps.expansions;
  return f;
}

// Builds everything in a local object and moves it to *out only at the end, so an error leaves
// *out untouched. The result is empty on success, otherwise the section, the entries and the key
// at fault.
std::string LoadObjects(const YAML::Node& s, TimePoint start, Objects* out) {
  Objects o;
  std::string section = "host";
  try {
    if (s && !s.IsNull() && !s.IsMap()) return "scenario: expected a map";
    // Zero-filled and passed one byte short, so the name is terminated even if gethostname cuts
    // it.
    char host[256] = {};
    if (gethostname(host, sizeof host - 1) == 0) o.hostName = host;
    // A missing scenario is valid: it yields the machine's host name and otherwise the defaults.
    if (!s || s.IsNull()) {
      *out = std::move(o);
      return "";
    }
    if (s["host"]) {
      if (!s["host"].IsScalar() || s["host"].Scalar().empty()) throw LoadError{"expected a name"};
      o.hostName = s["host"].Scalar();
    }
    section = "statistics";
    if (const YAML::Node st = s["statistics"]; st && !st.IsNull()) {
      if (!st.IsMap()) throw LoadError{"expected a map"};
      if (st["interval"]) {
        const auto d = ParseDuration(st["interval"].IsScalar() ? st["interval"].Scalar() : "");
        if (!d || d->count() < 100)
          throw LoadError{"interval: expected a duration of at least 100ms"};
        o.statistics.interval = *d;
      }
      const std::string root = Str(st, "metadataRoot", o.statistics.metadataRoot);
      // The test for empty must come first, because back() on an empty string is undefined.
      if (root.empty() || root.back() == '/' || root.find_first_of("#+") != std::string::npos) {
        throw LoadError{"metadataRoot: a topic string without wildcards or final '/'"};
      }
      o.statistics.metadataRoot = root;
      if (const YAML::Node l = st["locales"]) {
        if (!l.IsSequence()) throw LoadError{"locales: expected a list"};
        // A given list replaces the defaults instead of adding to them, so an empty list leaves no
        // locales.
        o.statistics.locales.clear();
        for (const auto& e : l) {
          if (!e.IsScalar() || e.Scalar().empty() || e.Scalar().find('/') != std::string::npos) {
            throw LoadError{"locales: names without '/'"};
          }
          o.statistics.locales.push_back(e.Scalar());
        }
      }
    }
    section = "channels";
    LoadChannels(s, start, &o);
    section = "amqpChannels";
    LoadAmqp(s, start, &o);
    LoadRest(s, start, &o, &section);
  } catch (const LoadError& e) {
    return section + ": " + e.text;
  } catch (const YAML::Exception& e) {
    return section + ": " + e.what();
  }
  *out = std::move(o);
  return "";
}

// Replaces everything at once, including the effect of earlier channel starts and stops.
void World::Set(Objects objects) {
  std::lock_guard lock(mu_);
  objects_ = std::move(objects);
}

// Returns a full copy, so callers work on it without the lock and do not see later changes.
Objects World::Snapshot() const {
  std::lock_guard lock(mu_);
  return objects_;
}

// Acts on every instance with exactly this channel name; patterns are not expanded and AMQP
// instances are not searched. The result says whether an instance exists, not whether its state
// changed.
bool World::SetChannelRunning(std::string_view channel, bool running, TimePoint now) {
  std::lock_guard lock(mu_);
  bool found = false;
  for (ChannelInstance& in : objects_.instances) {
    if (in.channel != channel) continue;
    found = true;
    if (running && in.status != XBCHS_RUNNING) {
      // A restarted channel counts from zero again, like a new instance.
      in.status = XBCHS_RUNNING;
      in.started = now;
      in.stopped = TimePoint{};
    } else if (!running && in.status == XBCHS_RUNNING) {
      // The start time stays, so FiguresAt keeps showing the totals reached at this moment.
      // Instances in other states, such as RETRYING, are not changed by a stop.
      in.status = XBCHS_STOPPED;
      in.stopped = now;
    }
  }
  return found;
}

}  // namespace xbqm::world
