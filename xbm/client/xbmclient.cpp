// The verbs of the client library: each checks its structures, marshals
// what the queue manager needs field by field, exchanges one request and
// one reply on the connection's socket, and copies the outputs back.
//
// Process-wide state (all in the anonymous namespace below):
//   g_mu      guards g_conns, g_msgs and the handle counters.
//   Conn::mu  serialises the calls of one connection on its socket.
//   Conn::cbMu guards the connection's callback registrations.
// No lock is held while a callback function runs.
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "xbm.h"
#include "descriptors.h"
#include "xbmccdt.h"
#include "xbmwire.h"

#define XBM_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using xbwire::Op;
using xbwire::Reader;
using xbwire::Writer;

struct Property {
  std::string name;
  int32_t type = XBTYPE_STRING;
  std::vector<uint8_t> value;
};

struct MsgHandle {
  XBHCONN hconn = XBHC_UNASSOCIATED_HCONN;
  std::vector<Property> props;
  size_t cursor = 0;  // index after the property returned last by an inquiry
};

struct CbReg {
  XBLONG type = XBCBT_MESSAGE_CONSUMER;
  XBLONG options = 0;
  XBCALLBACK* fn = nullptr;
  XBPTR area = nullptr;
  XBLONG maxMsgLength = -1;
  XBMD md{};
  XBGMO gmo{};
  bool suspended = false;
};

struct Conn {
  XBHCONN hconn = 0;
  std::mutex mu;  // one call at a time on fd
  int fd = -1;
  xbwire::FrameReader frames;  // GUARDED_BY(mu)
  bool broken = false;  // GUARDED_BY(mu)
  std::string qmgrName;
  XBLONG maxMsgLength = 0;  // the queue manager's; longer puts fail here
  // Asynchronous put results since the last XBSTAT. GUARDED_BY(mu)
  XBLONG asyncOk = 0, asyncWarn = 0, asyncFail = 0;
  XBLONG firstCC = XBCC_OK, firstReason = XBRC_NONE;
  std::string firstObject;

  std::mutex cbMu;  // guards the callback fields below
  std::condition_variable cbCv;
  std::map<XBHOBJ, CbReg> consumers;
  std::optional<CbReg> eventHandler;
  XBPTR connectionArea = nullptr;
  bool started = false;
  bool stopRequested = false;
  std::thread consumer;
  std::thread::id consumerId;

  // The consumer thread holds a reference, so it may be the one that ends
  // the connection's life: it cannot join itself.
  ~Conn() {
    if (consumer.joinable()) consumer.detach();
  }
};

std::mutex g_mu;  // guards everything below
std::unordered_map<XBHCONN, std::shared_ptr<Conn>> g_conns;
std::unordered_map<XBHMSG, MsgHandle> g_msgs;
XBHCONN g_nextHconn = 0x01000001;
XBHMSG g_nextHmsg = 0x100000001LL;

// ---------------------------------------------------------------------------
// Small helpers

void Set(XBLONG* cc, XBLONG* rc, XBLONG c, XBLONG r) {
  if (cc != nullptr) *cc = c;
  if (rc != nullptr) *rc = r;
}

void Fail(XBLONG* cc, XBLONG* rc, XBLONG r) { Set(cc, rc, XBCC_FAILED, r); }

// The argument checks that XBINQ and XBSET share; XBRC_NONE when they pass.
XBLONG CheckAttrArgs(XBLONG selectorCount, const XBLONG* selectors, XBLONG intAttrCount,
                     const XBLONG* intAttrs, XBLONG charAttrLength, const XBCHAR* charAttrs) {
  if (selectorCount < 0 || selectorCount > 256) return XBRC_SELECTOR_COUNT_ERROR;
  if (selectorCount > 0 && selectors == nullptr) return XBRC_SELECTOR_ERROR;
  if (intAttrCount < 0) return XBRC_INT_ATTR_COUNT_ERROR;
  if (intAttrCount > 0 && intAttrs == nullptr) return XBRC_INT_ATTRS_ARRAY_ERROR;
  if (charAttrLength < 0) return XBRC_CHAR_ATTR_LENGTH_ERROR;
  if (charAttrLength > 0 && charAttrs == nullptr) return XBRC_CHAR_ATTRS_ERROR;
  return XBRC_NONE;
}

bool IdIs(const char* id, const char* want) { return std::memcmp(id, want, 4) == 0; }

// A fixed-width text field: up to the first NUL, trailing blanks removed.
std::string FromField(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(p, len);
}

// Writes a text into a fixed-width field, padded with blanks.
void ToField(char* p, size_t n, const std::string& s) {
  size_t k = std::min(n, s.size());
  std::memcpy(p, s.data(), k);
  if (k < n) std::memset(p + k, ' ', n - k);
}

// Writes a text into a fixed-width field, NUL-padded (names the caller may
// print as C strings).
void ToNameField(char* p, size_t n, const std::string& s) {
  size_t k = std::min(n, s.size());
  std::memcpy(p, s.data(), k);
  if (k < n) std::memset(p + k, 0, n - k);
}

// Reads a variable-length string of a structure that starts at base.
bool ReadCharV(const void* base, const XBCHARV& v, std::string* out, size_t limit) {
  out->clear();
  if (v.VSLength == 0) return true;
  const char* p = static_cast<const char*>(v.VSPtr);
  if (p == nullptr && v.VSOffset > 0) p = static_cast<const char*>(base) + v.VSOffset;
  if (p == nullptr) return v.VSLength <= 0;
  size_t n = 0;
  if (v.VSLength < 0) {
    if (v.VSLength != -1) return false;
    while (n <= limit && p[n] != '\0') ++n;
  } else {
    n = static_cast<size_t>(v.VSLength);
  }
  if (n > limit) return false;
  out->assign(p, n);
  return true;
}

// Writes an output variable-length string: at most VSBufSize bytes, and
// VSLength the whole length.
void WriteCharV(void* base, XBCHARV* v, const std::string& s) {
  char* p = static_cast<char*>(v->VSPtr);
  if (p == nullptr && v->VSOffset > 0) p = static_cast<char*>(base) + v->VSOffset;
  if (p != nullptr && v->VSBufSize > 0) {
    size_t n = std::min(static_cast<size_t>(v->VSBufSize), s.size());
    std::memcpy(p, s.data(), n);
    if (n < static_cast<size_t>(v->VSBufSize)) p[n] = '\0';
  }
  v->VSLength = static_cast<XBLONG>(s.size());
}

// How long a call waits for the queue manager's answer beyond its own wait
// interval; XBM_CALL_TIMEOUT_MS overrides the 10 seconds.
int64_t CallTimeoutMs() {
  const char* env = std::getenv("XBM_CALL_TIMEOUT_MS");
  if (env != nullptr) {
    char* end = nullptr;
    long long v = std::strtoll(env, &end, 10);
    if (end != env && *end == '\0' && v > 0) return static_cast<int64_t>(v);
  }
  return 10000;
}

std::string ProcessUser() {
  passwd pw{};
  passwd* res = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr) return pw.pw_name;
  return "unknown";
}

std::string ProgramName() {
  std::ifstream in("/proc/self/comm");
  std::string s;
  std::getline(in, s);
  return s.substr(0, 28);
}

std::shared_ptr<Conn> FindConn(XBHCONN h) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_conns.find(h);
  return it == g_conns.end() ? nullptr : it->second;
}

void MarkBroken(Conn& c) {
  c.broken = true;
  if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
}

// Sends the request in w and reads the reply into body. The caller holds
// c.mu. False when the connection broke (it is then marked broken).
bool Exchange(Conn& c, Writer& w, std::vector<uint8_t>* body, int64_t extraWaitMs, uint16_t* op) {
  if (c.broken) return false;
  const auto& frame = w.Finish();
  int64_t deadline = extraWaitMs < 0 ? -1 : xbwire::NowMs() + CallTimeoutMs() + extraWaitMs;
  if (xbwire::SendAll(c.fd, frame.data(), frame.size(), deadline) != xbwire::IoResult::kOk) {
    MarkBroken(c);
    return false;
  }
  if (c.frames.Next(c.fd, body, xbwire::kMaxFrame, deadline) != xbwire::IoResult::kOk) {
    MarkBroken(c);
    return false;
  }
  uint16_t version = 0;
  std::span<const uint8_t> fields;
  if (!xbwire::ParseHeader(*body, &version, op, &fields) || version != xbwire::kProtocolVersion) {
    MarkBroken(c);
    return false;
  }
  return true;
}

// One call: returns the reply reader positioned after cc and reason, or
// nothing when the connection broke (cc/rc are then set).
struct Reply {
  std::vector<uint8_t> body;
  std::optional<Reader> r;
  XBLONG cc = XBCC_FAILED;
  XBLONG reason = XBRC_CONNECTION_BROKEN;
};

bool Call(Conn& c, Writer& w, Reply* rep, int64_t extraWaitMs = 0) {
  uint16_t op = 0;
  if (!Exchange(c, w, &rep->body, extraWaitMs, &op)) return false;
  rep->r.emplace(std::span<const uint8_t>(rep->body).subspan(4));
  rep->cc = rep->r->I32();
  rep->reason = rep->r->I32();
  if (!rep->r->ok()) {
    MarkBroken(c);
    rep->cc = XBCC_FAILED;
    rep->reason = XBRC_CONNECTION_BROKEN;
    return false;
  }
  return true;
}

// The descriptor of a put or a get as it travels.
xbwire::MsgDesc ToWire(const XBMD& md) {
  xbwire::MsgDesc w;
  w.report = md.Report;
  w.msgType = md.MsgType;
  w.expiry = md.Expiry;
  w.feedback = md.Feedback;
  w.encoding = md.Encoding;
  w.codedCharSetId = md.CodedCharSetId;
  w.format = FromField(md.Format, 8);
  w.priority = md.Priority;
  w.persistence = md.Persistence;
  std::memcpy(w.msgId.data(), md.MsgId, 24);
  std::memcpy(w.correlId.data(), md.CorrelId, 24);
  w.backoutCount = md.BackoutCount;
  w.replyToQ = FromField(md.ReplyToQ, 48);
  w.replyToQMgr = FromField(md.ReplyToQMgr, 48);
  w.userIdentifier = FromField(md.UserIdentifier, 12);
  w.putApplType = md.PutApplType;
  w.putApplName = FromField(md.PutApplName, 28);
  w.putDate = FromField(md.PutDate, 8);
  w.putTime = FromField(md.PutTime, 8);
  return w;
}

// Copies a descriptor that came back into the caller's. `all`: every field
// (a get); otherwise only what a put fills in (identifiers and context).
void FromWire(const xbwire::MsgDesc& in, XBMD* md, bool all) {
  std::memcpy(md->MsgId, in.msgId.data(), 24);
  std::memcpy(md->CorrelId, in.correlId.data(), 24);
  ToField(md->UserIdentifier, 12, in.userIdentifier);
  md->PutApplType = in.putApplType;
  ToField(md->PutApplName, 28, in.putApplName);
  ToField(md->PutDate, 8, in.putDate);
  ToField(md->PutTime, 8, in.putTime);
  if (!all) return;
  md->Report = in.report;
  md->MsgType = in.msgType;
  md->Expiry = in.expiry;
  md->Feedback = in.feedback;
  md->Encoding = in.encoding;
  md->CodedCharSetId = in.codedCharSetId;
  ToField(md->Format, 8, in.format);
  md->Priority = in.priority;
  md->Persistence = in.persistence;
  md->BackoutCount = in.backoutCount;
  ToField(md->ReplyToQ, 48, in.replyToQ);
  ToField(md->ReplyToQMgr, 48, in.replyToQMgr);
  std::memset(md->AccountingToken, 0, sizeof md->AccountingToken);
  ToField(md->ApplIdentityData, 32, "");
  ToField(md->ApplOriginData, 4, "");
  if (md->Version >= XBMD_VERSION_2) {
    std::memset(md->GroupId, 0, sizeof md->GroupId);
    md->MsgSeqNumber = 1;
    md->Offset = 0;
    md->MsgFlags = 0;
    md->OriginalLength = XBOL_UNDEFINED;
  }
}

// Checks and writes the object descriptor's inputs. Returns a reason.
XBLONG WriteOD(Writer& w, const XBOD& od) {
  if (!IdIs(od.StrucId, XBOD_STRUC_ID) || od.Version < XBOD_VERSION_1 || od.Version > XBOD_CURRENT_VERSION) {
    return XBRC_OD_ERROR;
  }
  xbwire::ObjDesc out;
  if (od.Version >= XBOD_VERSION_4 && !ReadCharV(&od, od.ObjectString, &out.objectString, 10240)) {
    return XBRC_OBJECT_STRING_ERROR;
  }
  out.objectType = od.ObjectType;
  out.objectName = FromField(od.ObjectName, 48);
  out.objectQMgrName = FromField(od.ObjectQMgrName, 48);
  out.dynamicQName = FromField(od.DynamicQName, 48);
  xbwire::WriteObjDesc(w, out);
  return XBRC_NONE;
}

// Copies what an open or a put resolved into the caller's descriptor;
// `objectName` is the name of a dynamic queue the open created (else empty).
void CopyOdBack(XBOD* od, const std::string& objectName, const xbwire::Resolved& res) {
  if (!objectName.empty()) ToNameField(od->ObjectName, 48, objectName);
  if (od->Version >= XBOD_VERSION_3) {
    ToNameField(od->ResolvedQName, 48, res.qName);
    ToNameField(od->ResolvedQMgrName, 48, res.qMgrName);
  }
  if (od->Version >= XBOD_VERSION_4) {
    WriteCharV(od, &od->ResObjectString, res.objectString);
    od->ResolvedType = res.type;
  }
}

std::vector<Property>* HandleProps(XBHMSG h) {
  auto it = g_msgs.find(h);
  return it == g_msgs.end() ? nullptr : &it->second.props;
}

// ---------------------------------------------------------------------------
// Connecting

int ConnectUnix(const std::string& path, XBLONG* reason) {
  sockaddr_un addr{};
  if (path.size() >= sizeof addr.sun_path) {
    *reason = XBRC_Q_MGR_NAME_ERROR;
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *reason = XBRC_RESOURCE_PROBLEM;
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    *reason = XBRC_Q_MGR_NOT_AVAILABLE;
    return -1;
  }
  return fd;
}

// Connects to one endpoint within timeoutMs.
int ConnectTcp(const xbccdt::Endpoint& e, int64_t timeoutMs) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string port = std::to_string(e.port);
  if (::getaddrinfo(e.host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    int s = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) continue;
    int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    if (rc != 0 && errno == EINPROGRESS) {
      pollfd pfd{s, POLLOUT, 0};
      if (::poll(&pfd, 1, static_cast<int>(timeoutMs)) == 1) {
        int err = 0;
        socklen_t len = sizeof err;
        ::getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len);
        rc = err == 0 ? 0 : -1;
      }
    }
    if (rc == 0) {
      int flags = ::fcntl(s, F_GETFL);
      ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd = s;
    } else {
      ::close(s);
    }
  }
  ::freeaddrinfo(res);
  return fd;
}

struct ConnectPlan {
  bool client = false;
  std::vector<xbccdt::Channel> channels;  // client: tried in order
};

XBLONG PlanClient(const std::string& qmgr, const XBCNO* cno, ConnectPlan* plan) {
  plan->client = true;
  auto fromTable = [&](const std::string& location) -> XBLONG {
    std::ifstream in(xbccdt::TablePath(location));
    if (!in) return XBRC_CHANNEL_CONFIG_ERROR;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::vector<xbccdt::Channel> all;
    if (!xbccdt::ParseTable(ss.str(), &all).empty()) return XBRC_CHANNEL_CONFIG_ERROR;
    for (auto& ch : all) {
      if (qmgr.empty() || qmgr[0] == '*' || ch.queueManager == qmgr) plan->channels.push_back(ch);
    }
    return plan->channels.empty() ? XBRC_Q_MGR_NAME_ERROR : XBRC_NONE;
  };
  if (cno != nullptr && cno->Version >= XBCNO_VERSION_2) {
    const auto* cd = static_cast<const XBCD*>(cno->ClientConnPtr);
    if (cd == nullptr && cno->ClientConnOffset > 0) {
      cd = reinterpret_cast<const XBCD*>(reinterpret_cast<const char*>(cno) + cno->ClientConnOffset);
    }
    if (cd != nullptr) {
      if (cd->Version < 1 || cd->Version > XBCD_CURRENT_VERSION) return XBRC_CD_ERROR;
      xbccdt::Channel ch;
      ch.name = FromField(cd->ChannelName, 20);
      if (!xbccdt::ParseConnectionNames(FromField(cd->ConnectionName, 264), &ch.endpoints)) {
        return XBRC_HOST_NOT_AVAILABLE;
      }
      plan->channels.push_back(std::move(ch));
      return XBRC_NONE;
    }
  }
  if (cno != nullptr && cno->Version >= XBCNO_VERSION_6 && cno->CCDTUrlLength > 0) {
    const char* p = static_cast<const char*>(cno->CCDTUrlPtr);
    if (p == nullptr && cno->CCDTUrlOffset > 0) p = reinterpret_cast<const char*>(cno) + cno->CCDTUrlOffset;
    if (p == nullptr || cno->CCDTUrlLength > 4096) return XBRC_CNO_ERROR;
    return fromTable(std::string(p, static_cast<size_t>(cno->CCDTUrlLength)));
  }
  if (const char* server = std::getenv("XBSERVER"); server != nullptr && server[0] != '\0') {
    xbccdt::Channel ch;
    if (!xbccdt::ParseServerVariable(server, &ch)) return XBRC_CHANNEL_CONFIG_ERROR;
    plan->channels.push_back(std::move(ch));
    return XBRC_NONE;
  }
  if (const char* table = std::getenv("XBCCDT"); table != nullptr && table[0] != '\0') {
    return fromTable(table);
  }
  return XBRC_Q_MGR_NAME_ERROR;
}

// The name of the only queue manager with a socket in dir, if there is one.
std::string OnlyLocalQMgr(const std::string& dir) {
  std::string found;
  int count = 0;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return {};
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".qm") == 0) {
      found = n.substr(0, n.size() - 3);
      ++count;
    }
  }
  ::closedir(d);
  return count == 1 ? found : std::string();
}

// ---------------------------------------------------------------------------
// Asynchronous consumption

void CallConsumer(Conn& c, XBHOBJ hobj, const CbReg& reg, XBLONG callType, XBLONG cc, XBLONG reason,
                  XBMD* md, XBGMO* gmo, void* buf, XBLONG dataLength, XBLONG bufferLength) {
  XBCBC ctx{};
  std::memcpy(ctx.StrucId, XBCBC_STRUC_ID, 4);
  ctx.Version = XBCBC_VERSION_2;
  ctx.CallType = callType;
  ctx.Hobj = hobj;
  ctx.CallbackArea = reg.area;
  {
    std::lock_guard<std::mutex> lk(c.cbMu);
    ctx.ConnectionArea = c.connectionArea;
  }
  ctx.CompCode = cc;
  ctx.Reason = reason;
  ctx.State = XBCS_NONE;
  ctx.DataLength = dataLength;
  ctx.BufferLength = bufferLength;
  reg.fn(c.hconn, md, gmo, buf, &ctx);
}

void ConsumerLoop(std::shared_ptr<Conn> c);

}  // namespace

// ---------------------------------------------------------------------------
// Verbs

XBM_EXPORT void XBCONNX(const XBCHAR* pQMgrName, XBCNO* pConnectOpts, XBHCONN* pHconn, XBLONG* pCompCode,
                        XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  if (pHconn == nullptr) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  *pHconn = XBHC_UNUSABLE_HCONN;
  std::string qmgr = pQMgrName != nullptr ? FromField(pQMgrName, 48) : std::string();
  while (!qmgr.empty() && qmgr.front() == ' ') qmgr.erase(qmgr.begin());
  const XBCNO* cno = pConnectOpts;
  XBLONG options = 0;
  if (cno != nullptr) {
    if (!IdIs(cno->StrucId, XBCNO_STRUC_ID) || cno->Version < XBCNO_VERSION_1 ||
        cno->Version > XBCNO_CURRENT_VERSION) {
      return Fail(pCompCode, pReason, XBRC_CNO_ERROR);
    }
    options = cno->Options;
    int shares = ((options & XBCNO_HANDLE_SHARE_NONE) != 0) + ((options & XBCNO_HANDLE_SHARE_BLOCK) != 0) +
                 ((options & XBCNO_HANDLE_SHARE_NO_BLOCK) != 0);
    int bindings = ((options & XBCNO_LOCAL_BINDING) != 0) + ((options & XBCNO_CLIENT_BINDING) != 0);
    if (shares > 1 || bindings > 1) return Fail(pCompCode, pReason, XBRC_OPTIONS_ERROR);
  }
  // Credentials.
  bool hasCsp = false;
  std::string user, password;
  if (cno != nullptr && cno->Version >= XBCNO_VERSION_5) {
    const auto* csp = static_cast<const XBCSP*>(cno->SecurityParmsPtr);
    if (csp == nullptr && cno->SecurityParmsOffset > 0) {
      csp = reinterpret_cast<const XBCSP*>(reinterpret_cast<const char*>(cno) + cno->SecurityParmsOffset);
    }
    if (csp != nullptr) {
      if (!IdIs(csp->StrucId, XBCSP_STRUC_ID) || csp->Version < 1 || csp->Version > XBCSP_CURRENT_VERSION ||
          csp->CSPUserIdLength < 0 || csp->CSPPasswordLength < 0 || csp->CSPUserIdLength > 1024 ||
          csp->CSPPasswordLength > 1024) {
        return Fail(pCompCode, pReason, XBRC_CSP_ERROR);
      }
      if (csp->AuthenticationType == XBCSP_AUTH_USER_ID_AND_PWD) {
        hasCsp = true;
        auto text = [&](const XBPTR ptr, XBLONG off, XBLONG len) {
          const char* p = static_cast<const char*>(ptr);
          if (p == nullptr && off > 0) p = reinterpret_cast<const char*>(csp) + off;
          return p != nullptr && len > 0 ? std::string(p, static_cast<size_t>(len)) : std::string();
        };
        user = text(csp->CSPUserIdPtr, csp->CSPUserIdOffset, csp->CSPUserIdLength);
        password = text(csp->CSPPasswordPtr, csp->CSPPasswordOffset, csp->CSPPasswordLength);
      } else if (csp->AuthenticationType != XBCSP_AUTH_NONE) {
        return Fail(pCompCode, pReason, XBRC_CSP_ERROR);
      }
    }
  }
  std::string applName;
  if (cno != nullptr && cno->Version >= XBCNO_VERSION_7) applName = FromField(cno->ApplName, 28);
  if (applName.empty()) applName = ProgramName();

  ConnectPlan plan;
  bool wantClient = cno != nullptr &&
                    ((options & XBCNO_CLIENT_BINDING) != 0 ||
                     (cno->Version >= XBCNO_VERSION_2 && (cno->ClientConnPtr != nullptr || cno->ClientConnOffset > 0)) ||
                     (cno->Version >= XBCNO_VERSION_6 && cno->CCDTUrlLength > 0));
  int fd = -1;
  XBLONG reason = XBRC_NONE;
  std::string channelName;
  if (wantClient) {
    reason = PlanClient(qmgr, cno, &plan);
    if (reason != XBRC_NONE) {
      std::fill(password.begin(), password.end(), '\0');
      return Fail(pCompCode, pReason, reason);
    }
    for (const auto& ch : plan.channels) {
      for (const auto& e : ch.endpoints) {
        fd = ConnectTcp(e, 5000);
        if (fd >= 0) {
          channelName = ch.name;
          break;
        }
      }
      if (fd >= 0) break;
    }
    if (fd < 0) reason = XBRC_Q_MGR_NOT_AVAILABLE;
  } else {
    std::string dir = xbwire::RuntimeDir();
    std::string name = qmgr.empty() || qmgr[0] == '*' ? OnlyLocalQMgr(dir) : qmgr;
    if (name.empty()) {
      reason = XBRC_Q_MGR_NAME_ERROR;
    } else {
      fd = ConnectUnix(xbwire::QMgrSocketPath(dir, name), &reason);
    }
  }
  if (fd < 0) {
    std::fill(password.begin(), password.end(), '\0');
    return Fail(pCompCode, pReason, reason);
  }

  auto c = std::make_shared<Conn>();
  c->fd = fd;
  Writer w;
  w.Start(Op::kConnect);
  w.Str(qmgr);
  w.Str(applName);
  w.Str(ProcessUser());
  w.I32(static_cast<int32_t>(::getpid()));
  w.I32(options);
  w.U8(hasCsp ? 1 : 0);
  w.Str(user);
  w.Str(password);
  w.Str(channelName);
  std::fill(password.begin(), password.end(), '\0');
  Reply rep;
  bool ok = Call(*c, w, &rep);
  // The request frame held the password: clear it.
  std::fill(w.buffer().begin(), w.buffer().end(), 0);
  if (!ok) {
    ::close(fd);
    return Fail(pCompCode, pReason, XBRC_Q_MGR_NOT_AVAILABLE);
  }
  Reader& r = *rep.r;
  XBBYTE24 connId{};
  r.Fixed(connId, 24);
  c->qmgrName = r.Str();
  c->maxMsgLength = r.I32();
  if (!r.AtEnd() || rep.cc == XBCC_FAILED) {
    ::close(fd);
    return Set(pCompCode, pReason, XBCC_FAILED, r.ok() ? rep.reason : XBRC_Q_MGR_NOT_AVAILABLE);
  }
  {
    std::lock_guard<std::mutex> lk(g_mu);
    c->hconn = g_nextHconn++;
    g_conns.emplace(c->hconn, c);
  }
  if (pConnectOpts != nullptr && pConnectOpts->Version >= XBCNO_VERSION_5) {
    std::memcpy(pConnectOpts->ConnectionId, connId, 24);
  }
  *pHconn = c->hconn;
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

namespace {

void StopConsumer(Conn& c) {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(c.cbMu);
    c.stopRequested = true;
    c.cbCv.notify_all();
    if (c.consumer.joinable() && c.consumerId != std::this_thread::get_id()) t = std::move(c.consumer);
  }
  if (t.joinable()) t.join();
}

}  // namespace

XBM_EXPORT void XBDISC(XBHCONN* pHconn, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  if (pHconn == nullptr) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  auto c = FindConn(*pHconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  StopConsumer(*c);
  XBLONG cc = XBCC_OK, reason = XBRC_NONE;
  {
    std::lock_guard<std::mutex> lk(c->mu);
    Writer w;
    w.Start(Op::kDisconnect);
    Reply rep;
    if (Call(*c, w, &rep)) {
      cc = rep.cc;
      reason = rep.reason;
    } else {
      cc = XBCC_FAILED;
      reason = XBRC_CONNECTION_BROKEN;
    }
    if (cc == XBCC_FAILED && reason != XBRC_CONNECTION_BROKEN) {
      return Set(pCompCode, pReason, cc, reason);  // still connected
    }
    ::close(c->fd);
    c->fd = -1;
    c->broken = true;
  }
  {
    std::lock_guard<std::mutex> lk(g_mu);
    g_conns.erase(c->hconn);
    for (auto it = g_msgs.begin(); it != g_msgs.end();) {
      it = it->second.hconn == c->hconn ? g_msgs.erase(it) : std::next(it);
    }
  }
  // The consumer thread, if the disconnect ran on it, ends by itself.
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    if (c->consumer.joinable()) c->consumer.detach();
  }
  *pHconn = XBHC_UNUSABLE_HCONN;
  Set(pCompCode, pReason, cc, reason);
}

XBM_EXPORT void XBOPEN(XBHCONN Hconn, XBOD* pObjDesc, XBLONG Options, XBHOBJ* pHobj, XBLONG* pCompCode,
                       XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pObjDesc == nullptr) return Fail(pCompCode, pReason, XBRC_OD_ERROR);
  if (pHobj == nullptr) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
  Writer w;
  w.Start(Op::kOpen);
  if (XBLONG r = WriteOD(w, *pObjDesc); r != XBRC_NONE) return Fail(pCompCode, pReason, r);
  w.I32(Options);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  XBHOBJ hobj = r.I32();
  std::string objectName = r.Str();
  xbwire::Resolved res;
  xbwire::ReadResolved(r, &res);
  if (!r.AtEnd()) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (rep.cc != XBCC_FAILED) {
    CopyOdBack(pObjDesc, objectName, res);
    *pHobj = hobj;
  } else {
    *pHobj = XBHO_UNUSABLE_HOBJ;
  }
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBCLOSE(XBHCONN Hconn, XBHOBJ* pHobj, XBLONG Options, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pHobj == nullptr) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
  Writer w;
  w.Start(Op::kClose);
  w.I32(*pHobj);
  w.I32(Options);
  {
    std::lock_guard<std::mutex> lk(c->mu);
    Reply rep;
    if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
    if (!rep.r->AtEnd()) {
      MarkBroken(*c);
      return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
    }
    Set(pCompCode, pReason, rep.cc, rep.reason);
    if (rep.cc == XBCC_FAILED) return;
  }
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    c->consumers.erase(*pHobj);
  }
  *pHobj = XBHO_UNUSABLE_HOBJ;
}

namespace {

// Puts and put1s share the descriptor checks and the reply.
void DoPut(Conn& c, Writer& w, XBOD* od, XBMD* md, XBPMO* pmo, XBLONG len, XBPTR buf, XBLONG* cc,
           XBLONG* rc) {
  // A message the queue manager cannot take would not fit in its frames:
  // refuse it here, with the reason the queue manager would give.
  if (len > c.maxMsgLength) return Fail(cc, rc, XBRC_MSG_TOO_BIG_FOR_Q_MGR);
  std::vector<Property> props;
  if (pmo->Version >= XBPMO_VERSION_3 && pmo->OriginalMsgHandle != XBHM_NONE) {
    std::lock_guard<std::mutex> lk(g_mu);
    auto* p = HandleProps(pmo->OriginalMsgHandle);
    if (p == nullptr) return Fail(cc, rc, XBRC_HMSG_ERROR);
    props = *p;
  }
  xbwire::WriteMsgDesc(w, ToWire(*md));
  w.I32(pmo->Options);
  w.Bytes(buf, static_cast<size_t>(len));
  xbwire::WriteProperties(w, props);
  std::lock_guard<std::mutex> lk(c.mu);
  Reply rep;
  if (!Call(c, w, &rep)) return Fail(cc, rc, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  xbwire::MsgDesc out;
  xbwire::ReadMsgDesc(r, &out);
  xbwire::Resolved res;
  xbwire::ReadResolved(r, &res);
  if (!r.AtEnd()) {
    MarkBroken(c);
    return Fail(cc, rc, XBRC_CONNECTION_BROKEN);
  }
  if (rep.cc != XBCC_FAILED) {
    FromWire(out, md, false);
    ToNameField(pmo->ResolvedQName, 48, res.qName);
    ToNameField(pmo->ResolvedQMgrName, 48, res.qMgrName);
    if (od != nullptr) CopyOdBack(od, std::string(), res);
  }
  if ((pmo->Options & XBPMO_ASYNC_RESPONSE) != 0) {
    // The outcome of an asynchronous put is reported by XBSTAT.
    if (rep.cc == XBCC_OK) {
      ++c.asyncOk;
    } else {
      if (rep.cc == XBCC_WARNING) {
        ++c.asyncWarn;
      } else {
        ++c.asyncFail;
      }
      if (c.firstCC == XBCC_OK) {
        c.firstCC = rep.cc;
        c.firstReason = rep.reason;
        c.firstObject = res.qName;
      }
    }
    return Set(cc, rc, XBCC_OK, XBRC_NONE);
  }
  Set(cc, rc, rep.cc, rep.reason);
}

XBLONG CheckPutArgs(const XBMD* md, const XBPMO* pmo, XBLONG len, XBPTR buf) {
  if (md == nullptr || !IdIs(md->StrucId, XBMD_STRUC_ID) || md->Version < 1 || md->Version > XBMD_CURRENT_VERSION) {
    return XBRC_MD_ERROR;
  }
  if (pmo == nullptr || !IdIs(pmo->StrucId, XBPMO_STRUC_ID) || pmo->Version < 1 ||
      pmo->Version > XBPMO_CURRENT_VERSION) {
    return XBRC_PMO_ERROR;
  }
  if (len < 0) return XBRC_BUFFER_LENGTH_ERROR;
  if (len > 0 && buf == nullptr) return XBRC_BUFFER_ERROR;
  return XBRC_NONE;
}

}  // namespace

XBM_EXPORT void XBPUT(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBPMO* pPutMsgOpts, XBLONG BufferLength,
                      XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (XBLONG r = CheckPutArgs(pMsgDesc, pPutMsgOpts, BufferLength, pBuffer); r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kPut);
  w.I32(Hobj);
  DoPut(*c, w, nullptr, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, pCompCode, pReason);
}

XBM_EXPORT void XBPUT1(XBHCONN Hconn, XBOD* pObjDesc, XBMD* pMsgDesc, XBPMO* pPutMsgOpts, XBLONG BufferLength,
                       XBPTR pBuffer, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pObjDesc == nullptr) return Fail(pCompCode, pReason, XBRC_OD_ERROR);
  if (XBLONG r = CheckPutArgs(pMsgDesc, pPutMsgOpts, BufferLength, pBuffer); r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kPut1);
  if (XBLONG r = WriteOD(w, *pObjDesc); r != XBRC_NONE) return Fail(pCompCode, pReason, r);
  DoPut(*c, w, pObjDesc, pMsgDesc, pPutMsgOpts, BufferLength, pBuffer, pCompCode, pReason);
}

XBM_EXPORT void XBGET(XBHCONN Hconn, XBHOBJ Hobj, XBMD* pMsgDesc, XBGMO* pGetMsgOpts, XBLONG BufferLength,
                      XBPTR pBuffer, XBLONG* pDataLength, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  XBMD* md = pMsgDesc;
  XBGMO* gmo = pGetMsgOpts;
  if (md == nullptr || !IdIs(md->StrucId, XBMD_STRUC_ID) || md->Version < 1 || md->Version > XBMD_CURRENT_VERSION) {
    return Fail(pCompCode, pReason, XBRC_MD_ERROR);
  }
  if (gmo == nullptr || !IdIs(gmo->StrucId, XBGMO_STRUC_ID) || gmo->Version < 1 ||
      gmo->Version > XBGMO_CURRENT_VERSION) {
    return Fail(pCompCode, pReason, XBRC_GMO_ERROR);
  }
  if (BufferLength < 0) return Fail(pCompCode, pReason, XBRC_BUFFER_LENGTH_ERROR);
  if (BufferLength > 0 && pBuffer == nullptr) return Fail(pCompCode, pReason, XBRC_BUFFER_ERROR);
  if (pDataLength == nullptr) return Fail(pCompCode, pReason, XBRC_DATA_LENGTH_ERROR);
  XBHMSG hmsg = gmo->Version >= XBGMO_VERSION_4 ? gmo->MsgHandle : XBHM_NONE;
  if (hmsg != XBHM_NONE) {
    std::lock_guard<std::mutex> lk(g_mu);
    if (HandleProps(hmsg) == nullptr) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  }
  XBLONG match = gmo->Version >= XBGMO_VERSION_2 ? gmo->MatchOptions : (XBMO_MATCH_MSG_ID | XBMO_MATCH_CORREL_ID);
  Writer w;
  w.Start(Op::kGet);
  w.I32(Hobj);
  w.Bytes(md->MsgId, 24);
  w.Bytes(md->CorrelId, 24);
  w.I32(gmo->Options);
  w.I32(gmo->WaitInterval);
  w.I32(match);
  w.I32(BufferLength);
  w.U8(hmsg != XBHM_NONE ? 1 : 0);
  int64_t extra = 0;
  if ((gmo->Options & XBGMO_WAIT) != 0) extra = gmo->WaitInterval < 0 ? -1 : gmo->WaitInterval;
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep, extra)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  XBLONG dataLength = r.I32();
  bool hasMsg = r.U8() != 0;
  xbwire::MsgDesc out;
  std::span<const uint8_t> data;
  std::vector<Property> props;
  std::string resolvedQ;
  if (hasMsg) {
    xbwire::ReadMsgDesc(r, &out);
    data = r.Bytes();
    xbwire::ReadProperties(r, &props);
    resolvedQ = r.Str();
  }
  if (!r.AtEnd() || data.size() > static_cast<size_t>(BufferLength) || dataLength < 0) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (hasMsg) {
    FromWire(out, md, true);
    if (!data.empty()) std::memcpy(pBuffer, data.data(), data.size());
    ToNameField(gmo->ResolvedQName, 48, resolvedQ);
    if (gmo->Version >= XBGMO_VERSION_2) {
      gmo->GroupStatus = ' ';
      gmo->SegmentStatus = ' ';
      gmo->Segmentation = ' ';
    }
    if (gmo->Version >= XBGMO_VERSION_3) {
      std::memset(gmo->MsgToken, 0, sizeof gmo->MsgToken);
      gmo->ReturnedLength = static_cast<XBLONG>(data.size());
    }
    if (hmsg != XBHM_NONE && rep.cc != XBCC_FAILED) {
      std::lock_guard<std::mutex> glk(g_mu);
      if (auto it = g_msgs.find(hmsg); it != g_msgs.end()) {
        it->second.props.clear();
        for (auto& p : props) {
          // Properties the queue manager adds to publications stay visible;
          // nothing else is filtered.
          it->second.props.push_back(std::move(p));
        }
        it->second.cursor = 0;
      }
    }
  }
  *pDataLength = dataLength;
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBINQ(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors, XBLONG IntAttrCount,
                      XBLONG* pIntAttrs, XBLONG CharAttrLength, XBCHAR* pCharAttrs, XBLONG* pCompCode,
                      XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (XBLONG r = CheckAttrArgs(SelectorCount, pSelectors, IntAttrCount, pIntAttrs, CharAttrLength,
                               pCharAttrs);
      r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kInq);
  w.I32(Hobj);
  w.I32List({pSelectors, static_cast<size_t>(SelectorCount)});
  w.I32(IntAttrCount);
  w.I32(CharAttrLength);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  std::vector<int32_t> ints = r.I32List();
  auto chars = r.Bytes();
  if (!r.AtEnd() || ints.size() > static_cast<size_t>(IntAttrCount) ||
      chars.size() > static_cast<size_t>(CharAttrLength)) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (rep.cc != XBCC_FAILED) {
    std::copy(ints.begin(), ints.end(), pIntAttrs);
    if (!chars.empty()) std::memcpy(pCharAttrs, chars.data(), chars.size());
  }
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBSET(XBHCONN Hconn, XBHOBJ Hobj, XBLONG SelectorCount, XBLONG* pSelectors, XBLONG IntAttrCount,
                      XBLONG* pIntAttrs, XBLONG CharAttrLength, XBCHAR* pCharAttrs, XBLONG* pCompCode,
                      XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (XBLONG r = CheckAttrArgs(SelectorCount, pSelectors, IntAttrCount, pIntAttrs, CharAttrLength,
                               pCharAttrs);
      r != XBRC_NONE) {
    return Fail(pCompCode, pReason, r);
  }
  Writer w;
  w.Start(Op::kSet);
  w.I32(Hobj);
  w.I32List({pSelectors, static_cast<size_t>(SelectorCount)});
  w.I32List({pIntAttrs, static_cast<size_t>(IntAttrCount)});
  w.Bytes(pCharAttrs, static_cast<size_t>(CharAttrLength));
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBSUB(XBHCONN Hconn, XBSD* pSubDesc, XBHOBJ* pHobj, XBHOBJ* pHsub, XBLONG* pCompCode,
                      XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  XBSD* sd = pSubDesc;
  if (sd == nullptr || !IdIs(sd->StrucId, XBSD_STRUC_ID) || sd->Version != XBSD_VERSION_1) {
    return Fail(pCompCode, pReason, XBRC_SD_ERROR);
  }
  if (pHobj == nullptr || pHsub == nullptr) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
  std::string objectString, subName, userData;
  if (!ReadCharV(sd, sd->ObjectString, &objectString, 10240)) return Fail(pCompCode, pReason, XBRC_OBJECT_STRING_ERROR);
  if (!ReadCharV(sd, sd->SubName, &subName, 10240)) return Fail(pCompCode, pReason, XBRC_SUB_NAME_ERROR);
  if (!ReadCharV(sd, sd->SubUserData, &userData, 10240)) return Fail(pCompCode, pReason, XBRC_SD_ERROR);
  Writer w;
  w.Start(Op::kSub);
  w.I32(sd->Options);
  w.Str(FromField(sd->ObjectName, 48));
  w.Str(objectString);
  w.Str(subName);
  w.Str(userData);
  w.Bytes(sd->SubCorrelId, 24);
  w.I32(sd->PubPriority);
  w.I32((sd->Options & XBSO_MANAGED) != 0 ? 0 : *pHobj);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Reader& r = *rep.r;
  XBHOBJ hobj = r.I32();
  XBHOBJ hsub = r.I32();
  std::string resolved = r.Str();
  if (!r.AtEnd()) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (rep.cc != XBCC_FAILED) {
    if ((sd->Options & XBSO_MANAGED) != 0 || hobj != 0) *pHobj = hobj;
    *pHsub = hsub;
    WriteCharV(sd, &sd->ResObjectString, resolved);
  } else {
    *pHsub = XBHO_UNUSABLE_HOBJ;
  }
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

XBM_EXPORT void XBSUBRQ(XBHCONN Hconn, XBHOBJ Hsub, XBLONG Action, XBSRO* pSubRqOpts, XBLONG* pCompCode,
                        XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pSubRqOpts != nullptr && !IdIs(pSubRqOpts->StrucId, XBSRO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_SRO_ERROR);
  }
  Writer w;
  w.Start(Op::kSubRq);
  w.I32(Hsub);
  w.I32(Action);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  int32_t n = rep.r->I32();
  if (!rep.r->AtEnd()) {
    MarkBroken(*c);
    return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  }
  if (pSubRqOpts != nullptr) pSubRqOpts->NumPubs = n;
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

namespace {

void SimpleCall(XBHCONN Hconn, Op op, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  Writer w;
  w.Start(op);
  std::lock_guard<std::mutex> lk(c->mu);
  Reply rep;
  if (!Call(*c, w, &rep)) return Fail(pCompCode, pReason, XBRC_CONNECTION_BROKEN);
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

}  // namespace

XBM_EXPORT void XBBEGIN(XBHCONN Hconn, XBBO* pBeginOptions, XBLONG* pCompCode, XBLONG* pReason) {
  if (pBeginOptions != nullptr && !IdIs(pBeginOptions->StrucId, XBBO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_OPTIONS_ERROR);
  }
  SimpleCall(Hconn, Op::kBegin, pCompCode, pReason);
}

XBM_EXPORT void XBCMIT(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason) {
  SimpleCall(Hconn, Op::kCommit, pCompCode, pReason);
}

XBM_EXPORT void XBBACK(XBHCONN Hconn, XBLONG* pCompCode, XBLONG* pReason) {
  SimpleCall(Hconn, Op::kBackout, pCompCode, pReason);
}

XBM_EXPORT void XBSTAT(XBHCONN Hconn, XBLONG Type, XBSTS* pStatus, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (pStatus == nullptr || !IdIs(pStatus->StrucId, XBSTS_STRUC_ID) || pStatus->Version < 1 ||
      pStatus->Version > XBSTS_CURRENT_VERSION) {
    return Fail(pCompCode, pReason, XBRC_STS_ERROR);
  }
  if (Type != XBSTAT_TYPE_ASYNC_ERROR && Type != XBSTAT_TYPE_RECONNECTION &&
      Type != XBSTAT_TYPE_RECONNECTION_ERROR) {
    return Fail(pCompCode, pReason, XBRC_STS_ERROR);
  }
  std::lock_guard<std::mutex> lk(c->mu);
  XBSTS& s = *pStatus;
  s.CompCode = XBCC_OK;
  s.Reason = XBRC_NONE;
  s.PutSuccessCount = s.PutWarningCount = s.PutFailureCount = 0;
  s.ObjectType = XBOT_Q;
  ToNameField(s.ObjectName, 48, "");
  ToNameField(s.ObjectQMgrName, 48, "");
  ToNameField(s.ResolvedObjectName, 48, "");
  ToNameField(s.ResolvedQMgrName, 48, "");
  if (Type == XBSTAT_TYPE_ASYNC_ERROR) {
    s.CompCode = c->firstCC;
    s.Reason = c->firstReason;
    s.PutSuccessCount = c->asyncOk;
    s.PutWarningCount = c->asyncWarn;
    s.PutFailureCount = c->asyncFail;
    ToNameField(s.ObjectName, 48, c->firstObject);
    ToNameField(s.ResolvedObjectName, 48, c->firstObject);
    ToNameField(s.ObjectQMgrName, 48, c->qmgrName);
    ToNameField(s.ResolvedQMgrName, 48, c->qmgrName);
    c->asyncOk = c->asyncWarn = c->asyncFail = 0;
    c->firstCC = XBCC_OK;
    c->firstReason = XBRC_NONE;
    c->firstObject.clear();
  }
  if (s.Version >= XBSTS_VERSION_2) {
    WriteCharV(&s, &s.ObjectString, "");
    WriteCharV(&s, &s.SubName, "");
    s.OpenOptions = 0;
    s.SubOptions = 0;
  }
  Set(pCompCode, pReason, c->broken ? XBCC_FAILED : XBCC_OK, c->broken ? XBRC_CONNECTION_BROKEN : XBRC_NONE);
}

// ---------------------------------------------------------------------------
// Message handles and properties

XBM_EXPORT void XBCRTMH(XBHCONN Hconn, XBCMHO* pCrtMsgHOpts, XBHMSG* pHmsg, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  if (pCrtMsgHOpts == nullptr || !IdIs(pCrtMsgHOpts->StrucId, XBCMHO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_CMHO_ERROR);
  }
  if (pHmsg == nullptr) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  if (Hconn != XBHC_UNASSOCIATED_HCONN && !FindConn(Hconn)) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  std::lock_guard<std::mutex> lk(g_mu);
  XBHMSG h = g_nextHmsg++;
  g_msgs[h].hconn = Hconn;
  *pHmsg = h;
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

XBM_EXPORT void XBDLTMH(XBHCONN Hconn, XBHMSG* pHmsg, XBDMHO* pDltMsgHOpts, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  if (pDltMsgHOpts == nullptr || !IdIs(pDltMsgHOpts->StrucId, XBDMHO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_DMHO_ERROR);
  }
  if (pHmsg == nullptr) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  (void)Hconn;
  std::lock_guard<std::mutex> lk(g_mu);
  if (g_msgs.erase(*pHmsg) == 0) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  *pHmsg = XBHM_UNUSABLE_HMSG;
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

namespace {

bool ValidPropertyName(const std::string& n) {
  if (n.empty() || n.size() > 4095) return false;
  return n.find('%') == std::string::npos;
}

int32_t FixedLength(XBLONG type) {
  switch (type) {
    case XBTYPE_BOOLEAN: return 4;
    case XBTYPE_INT8: return 1;
    case XBTYPE_INT16: return 2;
    case XBTYPE_INT32: return 4;
    case XBTYPE_INT64: return 8;
    case XBTYPE_FLOAT32: return 4;
    case XBTYPE_FLOAT64: return 8;
    case XBTYPE_NULL: return 0;
    case XBTYPE_STRING:
    case XBTYPE_BYTE_STRING:
      return -1;
    default:
      return -2;
  }
}

// "%" at the end of a name matches any rest.
bool NameMatches(const std::string& pattern, const std::string& name) {
  if (!pattern.empty() && pattern.back() == '%') {
    return name.compare(0, pattern.size() - 1, pattern, 0, pattern.size() - 1) == 0;
  }
  return pattern == name;
}

}  // namespace

XBM_EXPORT void XBSETMP(XBHCONN Hconn, XBHMSG Hmsg, XBSMPO* pSetPropOpts, XBCHARV* pName, XBPD* pPropDesc,
                        XBLONG Type, XBLONG ValueLength, XBPTR pValue, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  (void)Hconn;
  if (pSetPropOpts == nullptr || !IdIs(pSetPropOpts->StrucId, XBSMPO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_SMPO_ERROR);
  }
  if (pPropDesc == nullptr || !IdIs(pPropDesc->StrucId, XBPD_STRUC_ID)) return Fail(pCompCode, pReason, XBRC_PD_ERROR);
  std::string name;
  if (pName == nullptr || !ReadCharV(pName, *pName, &name, 4095) || !ValidPropertyName(name)) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_NAME_ERROR);
  }
  int32_t fixed = FixedLength(Type);
  if (fixed == -2) return Fail(pCompCode, pReason, XBRC_PROPERTY_TYPE_ERROR);
  size_t len = 0;
  if (fixed >= 0) {
    if (ValueLength != fixed) return Fail(pCompCode, pReason, XBRC_PROPERTY_VALUE_TOO_BIG);
    len = static_cast<size_t>(fixed);
  } else if (ValueLength == -1 && Type == XBTYPE_STRING && pValue != nullptr) {
    len = std::strlen(static_cast<const char*>(pValue));
  } else if (ValueLength < 0 || ValueLength > 100 * 1024 * 1024) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_VALUE_TOO_BIG);
  } else {
    len = static_cast<size_t>(ValueLength);
  }
  if (len > 0 && pValue == nullptr) return Fail(pCompCode, pReason, XBRC_BUFFER_ERROR);
  Property p;
  p.name = name;
  p.type = Type;
  const auto* v = static_cast<const uint8_t*>(pValue);
  if (len > 0) p.value.assign(v, v + len);
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_msgs.find(Hmsg);
  if (it == g_msgs.end()) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  auto& props = it->second.props;
  auto same = std::find_if(props.begin(), props.end(), [&](const Property& q) { return q.name == name; });
  if (same != props.end()) {
    *same = std::move(p);
  } else {
    props.push_back(std::move(p));
  }
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

XBM_EXPORT void XBINQMP(XBHCONN Hconn, XBHMSG Hmsg, XBIMPO* pInqPropOpts, XBCHARV* pName, XBPD* pPropDesc,
                        XBLONG* pType, XBLONG ValueLength, XBPTR pValue, XBLONG* pDataLength, XBLONG* pCompCode,
                        XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  (void)Hconn;
  if (pInqPropOpts == nullptr || !IdIs(pInqPropOpts->StrucId, XBIMPO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_IMPO_ERROR);
  }
  if (pPropDesc == nullptr || !IdIs(pPropDesc->StrucId, XBPD_STRUC_ID)) return Fail(pCompCode, pReason, XBRC_PD_ERROR);
  if (pType == nullptr || pDataLength == nullptr) return Fail(pCompCode, pReason, XBRC_DATA_LENGTH_ERROR);
  if (ValueLength < 0 || (ValueLength > 0 && pValue == nullptr)) return Fail(pCompCode, pReason, XBRC_BUFFER_ERROR);
  std::string pattern;
  if (pName == nullptr || !ReadCharV(pName, *pName, &pattern, 4095) || pattern.empty()) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_NAME_ERROR);
  }
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_msgs.find(Hmsg);
  if (it == g_msgs.end()) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  MsgHandle& mh = it->second;
  bool next = (pInqPropOpts->Options & XBIMPO_INQ_NEXT) != 0;
  size_t start = next ? mh.cursor : 0;
  const Property* found = nullptr;
  for (size_t i = start; i < mh.props.size(); ++i) {
    if (NameMatches(pattern, mh.props[i].name)) {
      found = &mh.props[i];
      mh.cursor = i + 1;
      break;
    }
  }
  if (found == nullptr) return Fail(pCompCode, pReason, XBRC_PROPERTY_NOT_AVAILABLE);
  *pType = found->type;
  *pDataLength = static_cast<XBLONG>(found->value.size());
  pInqPropOpts->ReturnedEncoding = XBENC_NATIVE;
  pInqPropOpts->ReturnedCCSID = 1208;
  WriteCharV(pInqPropOpts, &pInqPropOpts->ReturnedName, found->name);
  ToField(pInqPropOpts->TypeString, 8, "");
  if ((pInqPropOpts->Options & XBIMPO_QUERY_LENGTH) != 0) return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  if (found->value.size() > static_cast<size_t>(ValueLength)) {
    if (ValueLength > 0) std::memcpy(pValue, found->value.data(), static_cast<size_t>(ValueLength));
    return Fail(pCompCode, pReason, XBRC_PROPERTY_VALUE_TOO_BIG);
  }
  if (!found->value.empty()) std::memcpy(pValue, found->value.data(), found->value.size());
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

XBM_EXPORT void XBDLTMP(XBHCONN Hconn, XBHMSG Hmsg, XBDMPO* pDltPropOpts, XBCHARV* pName, XBLONG* pCompCode,
                        XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  (void)Hconn;
  if (pDltPropOpts == nullptr || !IdIs(pDltPropOpts->StrucId, XBDMPO_STRUC_ID)) {
    return Fail(pCompCode, pReason, XBRC_DMPO_ERROR);
  }
  std::string name;
  if (pName == nullptr || !ReadCharV(pName, *pName, &name, 4095) || name.empty()) {
    return Fail(pCompCode, pReason, XBRC_PROPERTY_NAME_ERROR);
  }
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_msgs.find(Hmsg);
  if (it == g_msgs.end()) return Fail(pCompCode, pReason, XBRC_HMSG_ERROR);
  auto& props = it->second.props;
  auto same = std::find_if(props.begin(), props.end(), [&](const Property& q) { return NameMatches(name, q.name); });
  if (same == props.end()) return Fail(pCompCode, pReason, XBRC_PROPERTY_NOT_AVAILABLE);
  props.erase(same);
  Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
}

// ---------------------------------------------------------------------------
// Callbacks

XBM_EXPORT void XBCB(XBHCONN Hconn, XBLONG Operation, XBCBD* pCallbackDesc, XBHOBJ Hobj, XBMD* pMsgDesc,
                     XBGMO* pGetMsgOpts, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  XBLONG op = Operation;
  if (op == XBOP_REGISTER) {
    const XBCBD* cbd = pCallbackDesc;
    if (cbd == nullptr || !IdIs(cbd->StrucId, XBCBD_STRUC_ID)) return Fail(pCompCode, pReason, XBRC_CBD_ERROR);
    if (cbd->CallbackType != XBCBT_MESSAGE_CONSUMER && cbd->CallbackType != XBCBT_EVENT_HANDLER) {
      return Fail(pCompCode, pReason, XBRC_CALLBACK_TYPE_ERROR);
    }
    if (cbd->CallbackFunction == nullptr) {
      return Fail(pCompCode, pReason, cbd->CallbackName[0] != '\0' && cbd->CallbackName[0] != ' '
                                          ? XBRC_CALLBACK_LINK_ERROR
                                          : XBRC_CALLBACK_ROUTINE_ERROR);
    }
    CbReg reg;
    reg.type = cbd->CallbackType;
    reg.options = cbd->Options;
    reg.fn = reinterpret_cast<XBCALLBACK*>(cbd->CallbackFunction);
    reg.area = cbd->CallbackArea;
    reg.maxMsgLength = cbd->MaxMsgLength;
    if (reg.type == XBCBT_MESSAGE_CONSUMER) {
      if (Hobj == 0 || Hobj == XBHO_UNUSABLE_HOBJ) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
      if (pMsgDesc == nullptr || !IdIs(pMsgDesc->StrucId, XBMD_STRUC_ID)) return Fail(pCompCode, pReason, XBRC_MD_ERROR);
      if (pGetMsgOpts == nullptr || !IdIs(pGetMsgOpts->StrucId, XBGMO_STRUC_ID)) {
        return Fail(pCompCode, pReason, XBRC_GMO_ERROR);
      }
      reg.md = *pMsgDesc;
      reg.gmo = *pGetMsgOpts;
    }
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      if (reg.type == XBCBT_EVENT_HANDLER) {
        c->eventHandler = reg;
      } else {
        c->consumers[Hobj] = reg;
      }
    }
    if ((reg.options & XBCBDO_REGISTER_CALL) != 0) {
      CallConsumer(*c, reg.type == XBCBT_EVENT_HANDLER ? 0 : Hobj, reg, XBCBCT_REGISTER_CALL, XBCC_OK, XBRC_NONE,
                   nullptr, nullptr, nullptr, 0, 0);
    }
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  if (op == XBOP_DEREGISTER || op == XBOP_SUSPEND || op == XBOP_RESUME) {
    std::optional<CbReg> removed;
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      if (Hobj == 0) {
        if (!c->eventHandler) return Fail(pCompCode, pReason, XBRC_CALLBACK_NOT_REGISTERED);
        if (op == XBOP_DEREGISTER) {
          removed = c->eventHandler;
          c->eventHandler.reset();
        }
      } else {
        auto it = c->consumers.find(Hobj);
        if (it == c->consumers.end()) return Fail(pCompCode, pReason, XBRC_CALLBACK_NOT_REGISTERED);
        if (op == XBOP_DEREGISTER) {
          removed = it->second;
          c->consumers.erase(it);
        } else {
          it->second.suspended = op == XBOP_SUSPEND;
        }
      }
    }
    if (removed && (removed->options & XBCBDO_DEREGISTER_CALL) != 0) {
      CallConsumer(*c, Hobj, *removed, XBCBCT_DEREGISTER_CALL, XBCC_OK, XBRC_NONE, nullptr, nullptr, nullptr, 0, 0);
    }
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  Fail(pCompCode, pReason, XBRC_OPERATION_ERROR);
}

XBM_EXPORT void XBCTL(XBHCONN Hconn, XBLONG Operation, XBCTLO* pControlOpts, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (Operation == XBOP_START || Operation == XBOP_START_WAIT) {
    if (pControlOpts == nullptr || !IdIs(pControlOpts->StrucId, XBCTLO_STRUC_ID)) {
      return Fail(pCompCode, pReason, XBRC_CTLO_ERROR);
    }
    std::thread old;
    {
      std::unique_lock<std::mutex> lk(c->cbMu);
      if (c->consumers.empty() && !c->eventHandler) return Fail(pCompCode, pReason, XBRC_CALLBACK_NOT_REGISTERED);
      c->connectionArea = pControlOpts->ConnectionArea;
      if (c->started) return Fail(pCompCode, pReason, XBRC_CALL_IN_PROGRESS);
      if (c->consumer.joinable()) old = std::move(c->consumer);
    }
    if (old.joinable()) old.join();
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      c->started = true;
      c->stopRequested = false;
      c->consumer = std::thread(ConsumerLoop, c);
      c->consumerId = c->consumer.get_id();
    }
    if (Operation == XBOP_START_WAIT) {
      std::unique_lock<std::mutex> lk(c->cbMu);
      c->cbCv.wait(lk, [&] { return !c->started; });
    }
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  if (Operation == XBOP_STOP) {
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      if (!c->started) return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
    }
    StopConsumer(*c);
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  if (Operation == XBOP_SUSPEND || Operation == XBOP_RESUME) {
    std::lock_guard<std::mutex> lk(c->cbMu);
    for (auto& [h, reg] : c->consumers) reg.suspended = Operation == XBOP_SUSPEND;
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  Fail(pCompCode, pReason, XBRC_OPERATION_ERROR);
}

namespace {

void ConsumerLoop(std::shared_ptr<Conn> c) {
  std::vector<std::pair<XBHOBJ, CbReg>> startCalls;
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    for (auto& [h, reg] : c->consumers) {
      if ((reg.options & XBCBDO_START_CALL) != 0) startCalls.emplace_back(h, reg);
    }
  }
  for (auto& [h, reg] : startCalls) {
    CallConsumer(*c, h, reg, XBCBCT_START_CALL, XBCC_OK, XBRC_NONE, nullptr, nullptr, nullptr, 0, 0);
  }
  std::vector<uint8_t> buf(64 * 1024);
  bool brokenReported = false;
  for (;;) {
    std::vector<std::pair<XBHOBJ, CbReg>> regs;
    std::optional<CbReg> events;
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      if (c->stopRequested) break;
      for (auto& [h, reg] : c->consumers) {
        if (!reg.suspended) regs.emplace_back(h, reg);
      }
      events = c->eventHandler;
    }
    bool delivered = false;
    for (auto& [h, reg] : regs) {
      XBMD md = reg.md;
      XBGMO gmo = reg.gmo;
      gmo.Options &= ~XBGMO_WAIT;
      gmo.WaitInterval = 0;
      XBLONG cap = reg.maxMsgLength < 0 ? static_cast<XBLONG>(buf.size()) : reg.maxMsgLength;
      if (static_cast<size_t>(cap) > buf.size()) buf.resize(static_cast<size_t>(cap));
      XBLONG dataLength = 0, cc = 0, reason = 0;
      XBGET(c->hconn, h, &md, &gmo, cap, buf.data(), &dataLength, &cc, &reason);
      if (reason == XBRC_TRUNCATED_MSG_FAILED && reg.maxMsgLength < 0 && dataLength > 0) {
        buf.resize(static_cast<size_t>(dataLength));
        md = reg.md;
        gmo = reg.gmo;
        gmo.Options &= ~XBGMO_WAIT;
        gmo.WaitInterval = 0;
        XBGET(c->hconn, h, &md, &gmo, dataLength, buf.data(), &dataLength, &cc, &reason);
      }
      if (reason == XBRC_NO_MSG_AVAILABLE) continue;
      if (reason == XBRC_CONNECTION_BROKEN || reason == XBRC_HCONN_ERROR) {
        if (!brokenReported) {
          brokenReported = true;
          if (events) {
            CallConsumer(*c, 0, *events, XBCBCT_EVENT_CALL, XBCC_FAILED, XBRC_CONNECTION_BROKEN, nullptr, nullptr,
                         nullptr, 0, 0);
          } else {
            CallConsumer(*c, h, reg, XBCBCT_EVENT_CALL, XBCC_FAILED, XBRC_CONNECTION_BROKEN, nullptr, nullptr, nullptr,
                         0, 0);
          }
        }
        std::lock_guard<std::mutex> lk(c->cbMu);
        c->stopRequested = true;
        break;
      }
      delivered = true;
      XBLONG shown = std::min(dataLength, cap);
      CallConsumer(*c, h, reg, XBCBCT_MSG_REMOVED, cc, reason, &md, &gmo, buf.data(), dataLength, shown);
    }
    if (regs.empty() && events) {
      // Only an event handler: watch the connection.
      bool broken = false;
      {
        std::lock_guard<std::mutex> lk(c->mu);
        broken = c->broken;
      }
      if (broken && !brokenReported) {
        brokenReported = true;
        CallConsumer(*c, 0, *events, XBCBCT_EVENT_CALL, XBCC_FAILED, XBRC_CONNECTION_BROKEN, nullptr, nullptr, nullptr,
                     0, 0);
      }
    }
    if (!delivered) {
      std::unique_lock<std::mutex> lk(c->cbMu);
      c->cbCv.wait_for(lk, std::chrono::milliseconds(20), [&] { return c->stopRequested; });
    }
  }
  std::vector<std::pair<XBHOBJ, CbReg>> stopCalls;
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    for (auto& [h, reg] : c->consumers) {
      if ((reg.options & XBCBDO_STOP_CALL) != 0) stopCalls.emplace_back(h, reg);
    }
  }
  for (auto& [h, reg] : stopCalls) {
    CallConsumer(*c, h, reg, XBCBCT_STOP_CALL, XBCC_OK, XBRC_NONE, nullptr, nullptr, nullptr, 0, 0);
  }
  std::lock_guard<std::mutex> lk(c->cbMu);
  c->started = false;
  c->cbCv.notify_all();
}

}  // namespace
