/*
 * Runs one text request against the queue manager core and answers with a status and a reply text.
 * RunControl sorts the arguments into a Request, looks the verb up in kVerbs and calls its
 * handler; a verb not in that table goes to ServiceVerb, which asks the core for the verbs of the
 * services. Handlers that take arguments check them before they call the core. Their status is 0
 * when the work was done, 1 when the core gave a reason against it or knows no such queue, and 2
 * when the request itself is malformed.
 */
#include "control.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <sstream>

namespace xbqm {

namespace {

// A request as the handlers see it: "key=value" arguments apart from the
// positional ones (the verb not included).
struct Request {
  // Held by reference, as args is, so a Request must not outlive the RunControl call that builds
  // it.
  QueueManagerCore& core;
  std::atomic<bool>* endRequested;
  const std::vector<std::string>& args;  // the verb first
  std::vector<std::string> pos;
  std::map<std::string, std::string> kv;

  // Value gives an empty string both for a missing key and for "key=", so a handler that must tell
  // the two apart asks Has first.
  [[nodiscard]] bool Has(const std::string& key) const { return kv.count(key) != 0; }
  [[nodiscard]] std::string Value(const std::string& key) const {
    auto it = kv.find(key);
    return it == kv.end() ? std::string() : it->second;
  }
};

using Handler = ControlResult (*)(Request& req);

struct Verb {
  const char* name;
  const char* usage;  // its line in the usage text; none for "help"
  Handler handler;
};

std::string ReasonText(Reason r) {
  return "reason " + std::to_string(r) + "\n";
}

// The text in `ok` is used only for XBRC_NONE, so callers can build it before they know the
// outcome.
ControlResult Done(Reason r, const std::string& ok) {
  return r == XBRC_NONE ? ControlResult{0, ok} : ControlResult{1, ReasonText(r)};
}

// Gives one line without its newline, which the callers add. A type other than XBQT_MODEL is shown
// as "local".
std::string Describe(const QueueInfo& q) {
  std::ostringstream o;
  o << q.def.name << " type=" << (q.def.type == XBQT_MODEL ? "model" : "local")
    << " deftype=" << q.def.definitionType << " depth=" << q.currentDepth
    << " maxdepth=" << q.def.maxDepth << " ipprocs=" << q.openInputCount
    << " opprocs=" << q.openOutputCount << " uncommitted=" << q.uncommitted
    << " enqueued=" << q.enqueueCount << " full=" << q.fullCount;
  return o.str();
}

bool ParseInt(const std::string& s, int64_t* v) {
  // strtoll turns an empty string into 0 with nothing left over, so without this test "maxdepth="
  // would pass as 0.
  if (s.empty()) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an older error would make
  // a good number fail.
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  // The whole text must be a number: for "12x" the parse stops at the x and the value is refused.
  // *v is written only after this test, so a failed parse leaves it unchanged.
  if (errno != 0 || *end != '\0') return false;
  *v = x;
  return true;
}

// An identifier given as hex digits, two per byte from the first byte on;
// bytes not given stay zero.
bool ParseHexId(const std::string& s, Id24* id) {
  // The even length keeps s[i + 1] inside the string in the loop below, and the upper bound keeps
  // i / 2 inside the identifier.
  if (s.empty() || s.size() % 2 != 0 || s.size() > 2 * id->size()) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  *id = Id24{};
  // "0a1F" gives the bytes 10 and 31. A bad digit returns with *id partly written, so its content
  // counts only when the result is true.
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*id)[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// Declared ahead because kVerbs names Help, while Help itself prints kVerbs through Usage.
ControlResult Help(Request& req);

ControlResult Ping(Request&) {
  return {0, "ok\n"};
}

// The figures come from separate calls into the core, so they need not all belong to the same
// moment.
ControlResult Status(Request& req) {
  QMgrInfo qm = req.core.QueueManager();
  std::ostringstream o;
  o << "name=" << qm.name << " platform=" << qm.platform << " cmdlevel=" << qm.commandLevel
    << " maxhands=" << qm.maxHandles << " standby=" << (qm.standby ? "yes" : "no")
    << " connections=" << req.core.Connections().size() << " queues=" << req.core.Queues().size()
    << " subscriptions=" << req.core.Subscriptions().size() << " port=" << qm.tcpPort << "\n";
  return {0, o.str()};
}

ControlResult DefineQueue(Request& req) {
  if (req.pos.size() != 1) return {2, "usage: define-queue NAME [maxdepth=N] ...\n"};
  QueueDef d;
  d.name = req.pos[0];
  int64_t v = 0;
  if (req.Has("maxdepth")) {
    // The upper bound fits an int32_t, so the cast below keeps the value. Without the key, the
    // default of QueueDef stands.
    if (!ParseInt(req.Value("maxdepth"), &v) || v < 0 || v > 999999999) {
      return {2, "bad maxdepth\n"};
    }
    d.maxDepth = static_cast<int32_t>(v);
  }
  // Only these exact values move usage and type away from the defaults of QueueDef.
  if (req.Value("usage") == "xmitq") d.usage = XBUS_TRANSMISSION;
  if (req.Value("type") == "model") d.type = XBQT_MODEL;
  d.description = req.Value("description");
  return Done(req.core.DefineQueue(d, false), "defined " + d.name + "\n");
}

ControlResult DeleteQueue(Request& req) {
  if (req.pos.empty()) return {2, "usage: delete-queue NAME [purge]\n"};
  bool purge = req.pos.size() > 1 && req.pos[1] == "purge";
  return Done(req.core.DeleteQueue(req.pos[0], purge), "deleted " + req.pos[0] + "\n");
}

ControlResult ClearQueue(Request& req) {
  if (req.pos.size() != 1) return {2, "usage: clear-queue NAME\n"};
  return Done(req.core.ClearQueue(req.pos[0]), "cleared " + req.pos[0] + "\n");
}

ControlResult Queue(Request& req) {
  if (req.pos.size() != 1) return {2, "usage: queue NAME\n"};
  auto q = req.core.Queue(req.pos[0]);
  if (!q) return {1, ReasonText(XBRC_UNKNOWN_OBJECT_NAME)};
  return {0, Describe(*q) + "\n"};
}

ControlResult Queues(Request& req) {
  std::string out;
  for (const auto& q : req.core.Queues()) out += Describe(q) + "\n";
  return {0, out};
}

ControlResult Put(Request& req) {
  if (req.pos.size() < 2) return {2, "usage: put QUEUE TEXT [count=N] [persistent]\n"};
  int64_t count = 1;
  // Without the key, count stays 1. The range is tested after ParseInt has filled count, so the
  // order of the conditions matters. A count of 0 is accepted and puts nothing.
  if (req.Has("count") &&
      (!ParseInt(req.Value("count"), &count) || count < 0 || count > 10000000)) {
    return {2, "bad count\n"};
  }
  Message m;
  m.md.format = "XBSTR";
  m.data.assign(req.pos[1].begin(), req.pos[1].end());
  if (req.pos.size() > 2 && req.pos[2] == "persistent") m.md.persistence = XBPER_PERSISTENT;
  int64_t expiry = 0;
  if (req.Has("expiry")) {
    // Zero is refused here, unlike for count. Without the key, the expiry that Message starts with
    // is kept.
    if (!ParseInt(req.Value("expiry"), &expiry) || expiry <= 0 || expiry > 999999999) {
      return {2, "bad expiry\n"};
    }
    m.md.expiry = static_cast<int32_t>(expiry);
  }
  if (req.Has("correlid") && !ParseHexId(req.Value("correlid"), &m.md.correlId)) {
    return {2, "bad correlid\n"};
  }
  for (int64_t i = 0; i < count; ++i) {
    // PutMessage takes a pointer and may change what it points to, so each round starts from a
    // fresh copy of the template.
    Message copy = m;
    Reason r = req.core.PutMessage(req.pos[0], &copy, PutOptions{});
    // Here i is the number of puts that succeeded: if the fourth one fails, i is 3 and the reply
    // starts with "put 3 messages". Those three are not taken back.
    if (r != XBRC_NONE) return {1, "put " + std::to_string(i) + " messages; " + ReasonText(r)};
  }
  return {0, "put " + std::to_string(count) + " messages\n"};
}

ControlResult Get(Request& req) {
  if (req.pos.size() != 1) return {2, "usage: get QUEUE [wait=MS]\n"};
  int64_t wait = 0;
  // The wait is in milliseconds, at most ten minutes, and 0 when the key is absent.
  if (req.Has("wait") && (!ParseInt(req.Value("wait"), &wait) || wait < 0 || wait > 600000)) {
    return {2, "bad wait\n"};
  }
  GetRequest g;
  g.wait = std::chrono::milliseconds(wait);
  Message m;
  Reason r = req.core.GetMessage(req.pos[0], g, &m);
  if (r != XBRC_NONE) return {1, ReasonText(r)};
  // The data goes out byte for byte, whatever the format of the message, with a newline added.
  return {0, std::string(m.data.begin(), m.data.end()) + "\n"};
}

ControlResult Publish(Request& req) {
  if (req.pos.size() < 2) return {2, "usage: publish TOPIC TEXT [retain]\n"};
  Message m;
  m.md.format = "XBSTR";
  m.data.assign(req.pos[1].begin(), req.pos[1].end());
  bool retain = req.pos.size() > 2 && req.pos[2] == "retain";
  int32_t n = 0;
  Reason r = req.core.Publish(req.pos[0], m, retain, &n);
  if (r != XBRC_NONE) return {1, ReasonText(r)};
  return {0, "delivered to " + std::to_string(n) + " subscriptions\n"};
}

ControlResult Subscriptions(Request& req) {
  std::ostringstream o;
  for (const auto& s : req.core.Subscriptions()) {
    o << s.name << " topic=" << s.topicString << " durable=" << (s.durable ? "yes" : "no")
      << " dest=" << s.destination << " managed=" << (s.managed ? "yes" : "no")
      << " delivered=" << s.messagesDelivered << "\n";
  }
  return {0, o.str()};
}

ControlResult DeleteSub(Request& req) {
  if (req.pos.size() != 1) return {2, "usage: delete-sub NAME\n"};
  return Done(req.core.DeleteSubscription(req.pos[0]), "deleted\n");
}

ControlResult Connections(Request& req) {
  std::ostringstream o;
  for (const auto& c : req.core.Connections()) {
    o << "appl=" << c.applName << " user=" << c.userId << " conname=" << c.connectionName
      << " channel=" << c.channelName << " handles=" << c.openHandles << "\n";
  }
  return {0, o.str()};
}

ControlResult Inject(Request& req) {
  if (req.pos.size() < 2 || req.pos.size() > 3) return {2, "usage: inject VERB REASON [COUNT]\n"};
  int64_t reason = 0, count = 1;
  if (!ParseInt(req.pos[1], &reason) || reason < 0 || reason > 999999) {
    return {2, "bad reason\n"};
  }
  // The count is positional here, not "count=N" as for put, and is 1 when left out. Its limit and
  // that of the reason fit the 32-bit arguments of the call below.
  if (req.pos.size() == 3 && (!ParseInt(req.pos[2], &count) || count < 0 || count > 1000000)) {
    return {2, "bad count\n"};
  }
  req.core.Inject(req.pos[0], static_cast<Reason>(reason), static_cast<int32_t>(count));
  return {0, "injected\n"};
}

ControlResult InjectClear(Request& req) {
  req.core.ClearInjections();
  return {0, "cleared\n"};
}

ControlResult DropConnections(Request& req) {
  int32_t n = req.core.DropAllConnections();
  return {0, "dropped " + std::to_string(n) + " connections\n"};
}

ControlResult Standby(Request& req) {
  if (req.pos.size() != 1 || (req.pos[0] != "on" && req.pos[0] != "off")) {
    return {2, "usage: standby on|off\n"};
  }
  req.core.SetStandby(req.pos[0] == "on");
  return {0, std::string("standby ") + req.pos[0] + "\n"};
}

// "APP.*" matches the names that start with "APP.", and "*" alone leaves an empty prefix, which
// matches every name. A star elsewhere in the pattern is an ordinary character.
bool Matches(const std::string& pattern, const std::string& name) {
  if (pattern.ends_with('*')) return name.starts_with(pattern.substr(0, pattern.size() - 1));
  return name == pattern;
}

ControlResult Inhibit(Request& req) {
  if (req.pos.size() != 3 || (req.pos[1] != "get" && req.pos[1] != "put") ||
      (req.pos[2] != "on" && req.pos[2] != "off")) {
    return {2, "usage: inhibit QUEUE|PREFIX* get|put on|off\n"};
  }
  const int32_t n = req.core.SetInhibited(req.pos[0], req.pos[1] == "get", req.pos[2] == "on");
  // A pattern that touched no queue is answered like an unknown name, so that a mistyped one does
  // not look like success.
  if (n == 0) return {1, ReasonText(XBRC_UNKNOWN_OBJECT_NAME)};
  return {0, req.pos[1] + " " + (req.pos[2] == "on" ? "inhibited" : "allowed") + " on " +
                 std::to_string(n) + " queues\n"};
}

// Puts messages on every matching local queue until it holds its maximum
// depth.
ControlResult FillQueue(Request& req) {
  if (req.pos.size() != 1) return {2, "usage: fill-queue QUEUE|PREFIX*\n"};
  int32_t queues = 0;
  int64_t put = 0;
  for (const QueueInfo& q : req.core.Queues()) {
    // Skipped queues are not counted, so a pattern that matches nothing but model queues ends in
    // the unknown name reply below. A matching local queue that is already full does count.
    if (q.def.type != XBQT_LOCAL || !Matches(req.pos[0], q.def.name)) continue;
    ++queues;
    // With a depth of 3 and a maximum of 5 this puts two messages. The depth is counted on from
    // its first value and not read again, so the loop ends even while an application is taking
    // messages off the queue.
    for (int32_t depth = q.currentDepth; depth < q.def.maxDepth; ++depth) {
      Message m;
      m.md.format = "XBSTR";
      m.data = {'f', 'i', 'l', 'l'};
      const Reason r = req.core.PutMessage(q.def.name, &m, PutOptions{});
      // Other applications may fill the queue first. Full is the state wanted, so the work goes on
      // with the next queue; another reason ends the verb with the number put so far.
      if (r == XBRC_Q_FULL) break;
      if (r != XBRC_NONE) return {1, "put " + std::to_string(put) + " messages; " + ReasonText(r)};
      ++put;
    }
  }
  if (queues == 0) return {1, ReasonText(XBRC_UNKNOWN_OBJECT_NAME)};
  return {0, "put " + std::to_string(put) + " messages on " + std::to_string(queues) + " queues\n"};
}

// The flag is set before the signal goes out, so code woken by the signal can already see it. The
// main program blocks SIGTERM and waits for it with sigwait, so the signal wakes that wait instead
// of killing the process, and this handler can still return its reply.
ControlResult End(Request& req) {
  *req.endRequested = true;
  ::kill(::getpid(), SIGTERM);
  return {0, "ending\n"};
}

// The verbs of the core, in the order of the usage text.
const Verb kVerbs[] = {
    {"help", nullptr, Help},
    {"ping", "ping                                  answer ok", Ping},
    {"status", "status                                queue manager summary", Status},
    {"define-queue",
     "define-queue NAME [maxdepth=N] [usage=normal|xmitq] [type=local|model] [description=TEXT]",
     DefineQueue},
    {"delete-queue", "delete-queue NAME [purge]", DeleteQueue},
    {"clear-queue", "clear-queue NAME", ClearQueue},
    {"queue", "queue NAME                            one queue's figures", Queue},
    {"queues", "queues                                every queue's figures", Queues},
    {"put", "put QUEUE TEXT [count=N] [persistent] [expiry=TENTHS] [correlid=HEX]", Put},
    {"get", "get QUEUE [wait=MS]                   take one message and print its text", Get},
    {"publish", "publish TOPIC TEXT [retain]", Publish},
    {"subscriptions", "subscriptions                         every subscription", Subscriptions},
    {"delete-sub", "delete-sub NAME", DeleteSub},
    {"connections", "connections                           every connection", Connections},
    {"inject",
     "inject VERB REASON [COUNT]            fail the next COUNT calls of VERB (XBGET, ...)",
     Inject},
    {"inject-clear", "inject-clear", InjectClear},
    {"drop-connections", "drop-connections                      break every connection",
     DropConnections},
    {"standby", "standby on|off", Standby},
    {"inhibit", "inhibit QUEUE|PREFIX* get|put on|off  inhibit gets or puts on queues", Inhibit},
    {"fill-queue", "fill-queue QUEUE|PREFIX*              fill queues to their maximum depth",
     FillQueue},
    {"end", "end                                   end the queue manager", End},
};

// Also sent back for an empty request and for an unknown verb. It covers the table alone; Help
// appends the verbs of the services.
std::string Usage() {
  std::string out = "verbs:\n";
  for (const Verb& v : kVerbs) {
    if (v.usage != nullptr) out += std::string("  ") + v.usage + "\n";
  }
  return out;
}

ControlResult Help(Request& req) {
  std::string out = Usage();
  for (auto& [name, v] : req.core.ControlVerbs()) out += "  " + v.usage + "\n";
  return {0, out};
}

// Verbs of the services; they may register theirs at any time.
ControlResult ServiceVerb(Request& req) {
  const std::string& verb = req.args[0];
  // This is a local copy, so the iterator and the handler stay valid while the verb runs, even if
  // a service registers another one meanwhile.
  auto verbs = req.core.ControlVerbs();
  auto it = verbs.find(verb);
  if (it == verbs.end()) return {2, "unknown verb " + verb + "\n" + Usage()};
  try {
    // The service gets the arguments as they were typed, without the verb; "key=value" pairs are
    // not split for it.
    return it->second.handler(std::vector<std::string>(req.args.begin() + 1, req.args.end()));
  } catch (const std::exception& e) {
    // The log gets the cause, while the caller sees just a fixed text.
    req.core.Log(LogLevel::kError, "control", "verb " + verb + " failed: " + e.what());
    return {2, "internal error\n"};
  }
}

}  // namespace

ControlResult RunControl(QueueManagerCore& core, std::atomic<bool>* endRequested,
                         const std::vector<std::string>& args) {
  if (args.empty()) return {2, Usage()};
  Request req{core, endRequested, args, {}, {}};
  for (size_t i = 1; i < args.size(); ++i) {
    // The split is at the first '=', so a value may contain more of them: "description=a=b" gives
    // the key "description" and the value "a=b".
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) {
      req.pos.push_back(args[i]);
    } else {
      // When a key is repeated, the last value wins.
      req.kv[args[i].substr(0, eq)] = args[i].substr(eq + 1);
    }
  }
  // The table is searched first, so a service cannot replace a verb of the core by registering the
  // same name.
  for (const Verb& v : kVerbs) {
    if (args[0] == v.name) return v.handler(req);
  }
  return ServiceVerb(req);
}

}  // namespace xbqm
