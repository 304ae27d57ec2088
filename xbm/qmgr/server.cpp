#include "server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <sstream>

#include "descriptors.h"
#include "util.h"
#include "xbmwire.h"

namespace xbqm {

namespace {

using xbwire::Op;
using xbwire::Reader;
using xbwire::Writer;

constexpr int64_t kHandshakeMs = 30000;

std::string UserOfUid(uid_t uid) {
  passwd pw{};
  passwd* res = nullptr;
  char buf[1024];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res != nullptr) return pw.pw_name;
  return std::to_string(uid);
}

void WriteStatus(Writer& w, Reason reason) {
  w.I32(CompCodeFor(reason));
  w.I32(reason);
}

const char* VerbName(Op op) {
  switch (op) {
    case Op::kDisconnect: return "XBDISC";
    case Op::kOpen: return "XBOPEN";
    case Op::kClose: return "XBCLOSE";
    case Op::kPut: return "XBPUT";
    case Op::kPut1: return "XBPUT1";
    case Op::kGet: return "XBGET";
    case Op::kInq: return "XBINQ";
    case Op::kSet: return "XBSET";
    case Op::kSub: return "XBSUB";
    case Op::kSubRq: return "XBSUBRQ";
    case Op::kBegin: return "XBBEGIN";
    case Op::kCommit: return "XBCMIT";
    case Op::kBackout: return "XBBACK";
    default: return "";
  }
}

// True while the peer of fd has not closed its end.
bool PeerAlive(int fd) {
  pollfd pfd{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  int r = ::poll(&pfd, 1, 0);
  if (r <= 0) return true;
  if ((pfd.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) return false;
  if ((pfd.revents & POLLIN) != 0) {
    char b;
    ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n != 0;
  }
  return true;
}

int ListenUnix(const std::string& path, std::string* err) {
  sockaddr_un addr{};
  if (path.size() >= sizeof(addr.sun_path)) {
    *err = "socket path too long: " + path;
    return -1;
  }
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  // A socket file left by an earlier run is removed; one that answers
  // belongs to a running queue manager of the same name.
  int probe = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (probe >= 0) {
    bool inUse = ::connect(probe, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
    ::close(probe);
    if (inUse) {
      ::close(fd);
      *err = "a queue manager is already running on " + path;
      return -1;
    }
  }
  ::unlink(path.c_str());
  mode_t old = ::umask(0177);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::umask(old);
  if (rc != 0 || ::listen(fd, 256) != 0) {
    *err = "cannot listen on " + path + ": " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  return fd;
}

int ListenTcp(const std::string& host, int port, int* bound, std::string* err) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    *err = std::string("socket: ") + std::strerror(errno);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &addr.sin_addr) != 1) {
    *err = "not an IPv4 address: " + host;
    ::close(fd);
    return -1;
  }
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 256) != 0) {
    *err = "cannot listen on " + host + "(" + std::to_string(port) + "): " + std::strerror(errno);
    ::close(fd);
    return -1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

Server::Server(QueueManagerCore& core) : core_(core) {}

Server::~Server() { Stop(); }

std::string Server::Start(const ServerOptions& opts) {
  std::string err;
  std::string name = core_.QueueManager().name;
  socketPath_ = xbwire::QMgrSocketPath(opts.runtimeDir, name);
  controlPath_ = xbwire::ControlSocketPath(opts.runtimeDir, name);
  unixFd_ = ListenUnix(socketPath_, &err);
  if (unixFd_ < 0) return err;
  ownSocket_ = true;
  ctlFd_ = ListenUnix(controlPath_, &err);
  if (ctlFd_ < 0) return err;
  ownControl_ = true;
  if (opts.tcp) {
    tcpFd_ = ListenTcp(opts.host, opts.port, &tcpPort_, &err);
    if (tcpFd_ < 0) return err;
  }
  acceptors_.emplace_back([this] { AcceptLoop(unixFd_, false); });
  if (tcpFd_ >= 0) acceptors_.emplace_back([this] { AcceptLoop(tcpFd_, true); });
  acceptors_.emplace_back([this] { ControlLoop(); });
  return {};
}

void Server::Stop() {
  if (stopping_.exchange(true)) return;
  // Wake the accept loops; they poll with a timeout and see stopping_.
  for (auto& t : acceptors_) t.join();
  acceptors_.clear();
  for (int fd : {unixFd_, tcpFd_, ctlFd_}) {
    if (fd >= 0) ::close(fd);
  }
  if (ownSocket_) ::unlink(socketPath_.c_str());
  if (ownControl_) ::unlink(controlPath_.c_str());
  core_.BeginShutdown();
  (void)core_.DropAllConnections();
  std::unique_lock<std::mutex> lk(sessionsMu_);
  for (auto& [fd, open] : sessions_) ::shutdown(fd, SHUT_RDWR);
  sessionsDone_.wait_for(lk, std::chrono::seconds(10), [this] { return active_ == 0; });
}

void Server::AcceptLoop(int lfd, bool tcp) {
  while (!stopping_) {
    pollfd pfd{lfd, POLLIN, 0};
    int r = ::poll(&pfd, 1, 100);
    if (r <= 0) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::string peer;
    if (tcp && ss.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      char buf[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
      peer = std::string(buf) + "(" + std::to_string(ntohs(in->sin_port)) + ")";
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    {
      std::lock_guard<std::mutex> lk(sessionsMu_);
      sessions_[fd] = true;
      ++active_;
    }
    std::thread([this, fd, tcp, peer] { RunSession(fd, tcp, peer); }).detach();
  }
}

void Server::RunSession(int fd, bool tcp, std::string peer) {
  std::vector<uint8_t> body;
  xbwire::FrameReader frames;
  Writer w;
  std::shared_ptr<Conn> conn;
  const std::string qmgrName = core_.QueueManager().name;
  bool normalEnd = false;
  auto reply = [&]() { return xbwire::SendAll(fd, w.Finish().data(), w.buffer().size(), xbwire::NowMs() + 30000) == xbwire::IoResult::kOk; };
  const auto maxFrame = static_cast<uint32_t>(core_.MaxFrameLength());

  for (;;) {
    int64_t deadline = conn ? -1 : xbwire::NowMs() + kHandshakeMs;
    xbwire::IoResult io = frames.Next(fd, &body, maxFrame, deadline);
    if (io != xbwire::IoResult::kOk) {
      if (io == xbwire::IoResult::kTooBig) core_.Log(LogLevel::kWarn, "session", "frame too long; connection closed");
      break;
    }
    uint16_t version = 0, opcode = 0;
    std::span<const uint8_t> fields;
    if (!xbwire::ParseHeader(body, &version, &opcode, &fields)) {
      core_.Log(LogLevel::kWarn, "session", "malformed frame; connection closed");
      break;
    }
    if (version != xbwire::kProtocolVersion) {
      w.Start(static_cast<Op>(opcode));
      WriteStatus(w, XBRC_Q_MGR_NOT_AVAILABLE);
      (void)reply();
      core_.Log(LogLevel::kWarn, "session", "protocol version " + std::to_string(version) + " refused");
      break;
    }
    Reader r(fields);
    auto op = static_cast<Op>(opcode);
    if (!conn && op != Op::kConnect) {
      core_.Log(LogLevel::kWarn, "session", "request before connect; connection closed");
      break;
    }
    bool malformed = false;
    bool closeAfter = false;
    w.Start(op);
    Reason injected = XBRC_NONE;
    if (conn && op != Op::kConnect && op != Op::kPing) injected = core_.TakeInjected(VerbName(op));

    switch (op) {
      case Op::kConnect: {
        if (conn) {
          malformed = true;
          break;
        }
        ConnectReq req;
        req.qmgrName = r.Str();
        req.applName = TrimRight(r.Str());
        req.processUser = TrimRight(r.Str());
        req.pid = r.I32();
        req.options = r.I32();
        req.hasCsp = r.U8() != 0;
        req.cspUser = r.Str();
        req.cspPassword = r.Str();
        req.channelName = TrimRight(r.Str());
        if (!r.AtEnd() || req.qmgrName.size() > 48 || req.applName.size() > 28 ||
            req.cspUser.size() > 1024 || req.cspPassword.size() > 1024 || req.channelName.size() > 20) {
          malformed = true;
          break;
        }
        req.client = tcp;
        req.connectionName = peer;
        if (!tcp) {
          ucred cred{};
          socklen_t len = sizeof cred;
          if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
            req.processUser = UserOfUid(cred.uid);
            req.pid = cred.pid;
          }
        }
        if (req.applName.empty()) req.applName = "xbm application";
        req.drop = [fd] { ::shutdown(fd, SHUT_RDWR); };
        Reason reason = XBRC_NONE;
        conn = core_.Connect(req, &reason);
        // The password was in the frame and in the read buffer too.
        std::fill(req.cspPassword.begin(), req.cspPassword.end(), '\0');
        std::fill(body.begin(), body.end(), uint8_t{0});
        frames.Wipe();
        WriteStatus(w, reason);
        if (conn) {
          w.Bytes(conn->info.connectionId.data(), conn->info.connectionId.size());
          w.Str(qmgrName);
          w.I32(core_.MaxMsgLength());
        } else {
          Id24 zero{};
          w.Bytes(zero.data(), zero.size());
          w.Str("");
          w.I32(0);
          closeAfter = true;
        }
        break;
      }
      case Op::kDisconnect: {
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        if (injected != XBRC_NONE) {
          WriteStatus(w, injected);
          break;
        }
        core_.Disconnect(*conn, true);
        normalEnd = true;
        WriteStatus(w, XBRC_NONE);
        closeAfter = true;
        break;
      }
      case Op::kPing: {
        WriteStatus(w, XBRC_NONE);
        break;
      }
      case Op::kOpen: {
        ObjDesc od;
        xbwire::ReadObjDesc(r, &od);
        int32_t options = r.I32();
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        int32_t hobj = XBHO_UNUSABLE_HOBJ;
        Reason reason = injected != XBRC_NONE ? injected : core_.Open(*conn, &od, options, &hobj);
        WriteStatus(w, reason);
        w.I32(reason == XBRC_NONE ? hobj : XBHO_UNUSABLE_HOBJ);
        w.Str(od.objectName);
        xbwire::WriteResolved(w, {od.resolvedQName, od.resolvedQMgrName, od.resObjectString, od.resolvedType});
        break;
      }
      case Op::kClose: {
        int32_t hobj = r.I32();
        int32_t options = r.I32();
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        Reason reason = injected != XBRC_NONE ? injected : core_.Close(*conn, hobj, options);
        WriteStatus(w, reason);
        break;
      }
      case Op::kPut:
      case Op::kPut1: {
        ObjDesc od;
        int32_t hobj = 0;
        if (op == Op::kPut1) {
          xbwire::ReadObjDesc(r, &od);
        } else {
          hobj = r.I32();
        }
        PutReq req;
        xbwire::ReadMsgDesc(r, &req.md);
        req.pmoOptions = r.I32();
        auto data = r.Bytes();
        req.data.assign(data.begin(), data.end());
        xbwire::ReadProperties(r, &req.props);
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        std::string resolved;
        Reason reason = injected;
        if (reason == XBRC_NONE) {
          reason = op == Op::kPut ? core_.Put(*conn, hobj, &req, &resolved) : core_.Put1(*conn, &od, &req);
        }
        if (op == Op::kPut1) resolved = od.resolvedQName;
        WriteStatus(w, reason);
        xbwire::WriteMsgDesc(w, req.md);
        xbwire::WriteResolved(w, {resolved, qmgrName, od.resObjectString, od.resolvedType});
        break;
      }
      case Op::kGet: {
        int32_t hobj = r.I32();
        GetReq req;
        r.Fixed(req.md.msgId.data(), req.md.msgId.size());
        r.Fixed(req.md.correlId.data(), req.md.correlId.size());
        req.gmoOptions = r.I32();
        req.waitInterval = r.I32();
        req.matchOptions = r.I32();
        req.bufferLength = r.I32();
        req.wantProps = r.U8() != 0;
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        GetResult res;
        Reason reason = injected;
        if (reason == XBRC_NONE) {
          reason = core_.Get(*conn, hobj, req, &res, [fd] { return PeerAlive(fd); });
        }
        WriteStatus(w, reason);
        bool hasMsg = reason == XBRC_NONE || reason == XBRC_TRUNCATED_MSG_ACCEPTED ||
                      reason == XBRC_TRUNCATED_MSG_FAILED;
        w.I32(hasMsg ? res.dataLength : 0);
        w.U8(hasMsg ? 1 : 0);
        if (hasMsg) {
          xbwire::WriteMsgDesc(w, res.md);
          w.Bytes(res.data.data(), res.data.size());
          xbwire::WriteProperties(w, res.props);
          w.Str(res.resolvedQName);
        }
        if (reason == XBRC_CONNECTION_BROKEN) closeAfter = true;
        break;
      }
      case Op::kInq: {
        int32_t hobj = r.I32();
        std::vector<int32_t> sel = r.I32List();
        int32_t intCount = r.I32();
        int32_t charLength = r.I32();
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        std::vector<int32_t> ints;
        std::string chars;
        Reason reason = injected != XBRC_NONE ? injected
                                              : core_.Inq(*conn, hobj, sel, intCount, charLength, &ints, &chars);
        WriteStatus(w, reason);
        w.I32List(ints);
        w.Str(chars);
        break;
      }
      case Op::kSet: {
        int32_t hobj = r.I32();
        std::vector<int32_t> sel = r.I32List();
        std::vector<int32_t> ints = r.I32List();
        std::string chars = r.Str();
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        Reason reason = injected != XBRC_NONE ? injected : core_.Set(*conn, hobj, sel, ints, chars);
        WriteStatus(w, reason);
        break;
      }
      case Op::kSub: {
        SubReq req;
        req.options = r.I32();
        req.objectName = TrimRight(r.Str());
        req.objectString = r.Str();
        req.subName = r.Str();
        req.subUserData = r.Str();
        r.Fixed(req.subCorrelId.data(), req.subCorrelId.size());
        req.pubPriority = r.I32();
        req.hobj = r.I32();
        if (!r.AtEnd() || req.objectName.size() > 48 || req.objectString.size() > 10240 ||
            req.subName.size() > 10240 || req.subUserData.size() > 10240) {
          malformed = true;
          break;
        }
        Reason reason = injected != XBRC_NONE ? injected : core_.Sub(*conn, &req);
        WriteStatus(w, reason);
        w.I32(req.hobj);
        w.I32(reason == XBRC_NONE ? req.hsub : XBHO_UNUSABLE_HOBJ);
        w.Str(req.resObjectString);
        break;
      }
      case Op::kSubRq: {
        int32_t hsub = r.I32();
        int32_t action = r.I32();
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        int32_t numPubs = 0;
        Reason reason = injected != XBRC_NONE ? injected : core_.SubRq(*conn, hsub, action, &numPubs);
        WriteStatus(w, reason);
        w.I32(numPubs);
        break;
      }
      case Op::kBegin:
      case Op::kCommit:
      case Op::kBackout: {
        if (!r.AtEnd()) {
          malformed = true;
          break;
        }
        Reason reason = injected;
        if (reason == XBRC_NONE) {
          reason = op == Op::kBegin    ? core_.Begin(*conn)
                   : op == Op::kCommit ? core_.Commit(*conn)
                                       : core_.Backout(*conn);
        }
        WriteStatus(w, reason);
        break;
      }
      default:
        malformed = true;
        break;
    }
    if (malformed) {
      core_.Log(LogLevel::kWarn, "session", "malformed request; connection closed");
      break;
    }
    if (injected == XBRC_CONNECTION_BROKEN) break;  // an injected break really breaks
    if (!reply()) break;
    if (closeAfter) break;
    if (body.capacity() > 1024 * 1024) std::vector<uint8_t>().swap(body);
    frames.Shrink();
    if (w.buffer().capacity() > 1024 * 1024) std::vector<uint8_t>().swap(w.buffer());
  }
  if (conn && !normalEnd) core_.Disconnect(*conn, false);
  // Notify under the lock: once Stop sees no session left it may destroy
  // this object, so nothing of it may be touched after the unlock.
  std::lock_guard<std::mutex> lk(sessionsMu_);
  sessions_.erase(fd);
  ::close(fd);
  --active_;
  sessionsDone_.notify_all();
}

// ---------------------------------------------------------------------------
// Control socket

void Server::ControlLoop() {
  while (!stopping_) {
    pollfd pfd{ctlFd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    int fd = ::accept4(ctlFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::vector<uint8_t> body;
    if (xbwire::RecvFrame(fd, &body, 1024 * 1024, xbwire::NowMs() + 5000) == xbwire::IoResult::kOk) {
      uint16_t version = 0, opcode = 0;
      std::span<const uint8_t> fields;
      if (xbwire::ParseHeader(body, &version, &opcode, &fields) && version == xbwire::kProtocolVersion &&
          opcode == static_cast<uint16_t>(Op::kControl)) {
        Reader r(fields);
        int32_t n = r.I32();
        std::vector<std::string> args;
        if (n >= 0 && static_cast<size_t>(n) <= fields.size() / 4) {
          for (int32_t i = 0; i < n && r.ok(); ++i) args.push_back(r.Str());
        } else {
          r.Fail();
        }
        ControlResult res;
        if (!r.AtEnd()) {
          res = {2, "malformed control request"};
        } else {
          res = RunControl(args);
        }
        Writer w;
        w.Start(Op::kControl);
        w.I32(res.status);
        w.Str(res.output);
        (void)xbwire::SendAll(fd, w.Finish().data(), w.buffer().size(), xbwire::NowMs() + 5000);
      }
    }
    ::close(fd);
  }
}

namespace {

std::string Describe(const QueueInfo& q) {
  std::ostringstream o;
  o << q.def.name << " type=" << (q.def.type == XBQT_MODEL ? "model" : "local")
    << " deftype=" << q.def.definitionType << " depth=" << q.currentDepth << " maxdepth=" << q.def.maxDepth
    << " ipprocs=" << q.openInputCount << " opprocs=" << q.openOutputCount << " uncommitted=" << q.uncommitted;
  return o.str();
}

bool ParseInt(const std::string& s, int64_t* v) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long long x = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0') return false;
  *v = x;
  return true;
}

// An identifier given as hex digits, two per byte from the first byte on;
// bytes not given stay zero.
bool ParseHexId(const std::string& s, Id24* id) {
  if (s.empty() || s.size() % 2 != 0 || s.size() > 2 * id->size()) return false;
  auto digit = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  *id = Id24{};
  for (size_t i = 0; i < s.size(); i += 2) {
    const int hi = digit(s[i]), lo = digit(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    (*id)[i / 2] = static_cast<uint8_t>(hi * 16 + lo);
  }
  return true;
}

// "key=value" arguments after the positional ones.
std::map<std::string, std::string> KeyValues(const std::vector<std::string>& args, size_t from,
                                             std::vector<std::string>* positional) {
  std::map<std::string, std::string> kv;
  for (size_t i = from; i < args.size(); ++i) {
    size_t eq = args[i].find('=');
    if (eq == std::string::npos) {
      positional->push_back(args[i]);
    } else {
      kv[args[i].substr(0, eq)] = args[i].substr(eq + 1);
    }
  }
  return kv;
}

const char* kUsage =
    "verbs:\n"
    "  ping                                  answer ok\n"
    "  status                                queue manager summary\n"
    "  define-queue NAME [maxdepth=N] [usage=normal|xmitq] [type=local|model] [description=TEXT]\n"
    "  delete-queue NAME [purge]\n"
    "  clear-queue NAME\n"
    "  queue NAME                            one queue's figures\n"
    "  queues                                every queue's figures\n"
    "  put QUEUE TEXT [count=N] [persistent] [expiry=TENTHS] [correlid=HEX]\n"
    "  get QUEUE [wait=MS]                   take one message and print its text\n"
    "  publish TOPIC TEXT [retain]\n"
    "  subscriptions                         every subscription\n"
    "  delete-sub NAME\n"
    "  connections                           every connection\n"
    "  inject VERB REASON [COUNT]            fail the next COUNT calls of VERB (XBGET, ...)\n"
    "  inject-clear\n"
    "  drop-connections                      break every connection\n"
    "  standby on|off\n"
    "  end                                   end the queue manager\n";

}  // namespace

ControlResult Server::RunControl(const std::vector<std::string>& args) {
  if (args.empty()) return {2, kUsage};
  const std::string& verb = args[0];
  std::vector<std::string> pos;
  auto kv = KeyValues(args, 1, &pos);
  auto reasonText = [](Reason r) { return "reason " + std::to_string(r) + "\n"; };
  if (verb == "help") {
    std::string out = kUsage;
    for (auto& [name, v] : core_.ControlVerbs()) out += "  " + v.usage + "\n";
    return {0, out};
  }
  if (verb == "ping") return {0, "ok\n"};
  if (verb == "status") {
    QMgrInfo qm = core_.QueueManager();
    std::ostringstream o;
    o << "name=" << qm.name << " platform=" << qm.platform << " cmdlevel=" << qm.commandLevel
      << " maxhands=" << qm.maxHandles << " standby=" << (qm.standby ? "yes" : "no")
      << " connections=" << core_.Connections().size() << " queues=" << core_.Queues().size()
      << " subscriptions=" << core_.Subscriptions().size() << " port=" << qm.tcpPort << "\n";
    return {0, o.str()};
  }
  if (verb == "define-queue") {
    if (pos.size() != 1) return {2, "usage: define-queue NAME [maxdepth=N] ...\n"};
    QueueDef d;
    d.name = pos[0];
    int64_t v = 0;
    if (kv.count("maxdepth") != 0) {
      if (!ParseInt(kv["maxdepth"], &v) || v < 0 || v > 999999999) return {2, "bad maxdepth\n"};
      d.maxDepth = static_cast<int32_t>(v);
    }
    if (kv["usage"] == "xmitq") d.usage = XBUS_TRANSMISSION;
    if (kv["type"] == "model") d.type = XBQT_MODEL;
    d.description = kv["description"];
    Reason r = core_.DefineQueue(d, false);
    return r == XBRC_NONE ? ControlResult{0, "defined " + d.name + "\n"} : ControlResult{1, reasonText(r)};
  }
  if (verb == "delete-queue") {
    if (pos.empty()) return {2, "usage: delete-queue NAME [purge]\n"};
    bool purge = pos.size() > 1 && pos[1] == "purge";
    Reason r = core_.DeleteQueue(pos[0], purge);
    return r == XBRC_NONE ? ControlResult{0, "deleted " + pos[0] + "\n"} : ControlResult{1, reasonText(r)};
  }
  if (verb == "clear-queue") {
    if (pos.size() != 1) return {2, "usage: clear-queue NAME\n"};
    Reason r = core_.ClearQueue(pos[0]);
    return r == XBRC_NONE ? ControlResult{0, "cleared " + pos[0] + "\n"} : ControlResult{1, reasonText(r)};
  }
  if (verb == "queue") {
    if (pos.size() != 1) return {2, "usage: queue NAME\n"};
    auto q = core_.Queue(pos[0]);
    if (!q) return {1, reasonText(XBRC_UNKNOWN_OBJECT_NAME)};
    return {0, Describe(*q) + "\n"};
  }
  if (verb == "queues") {
    std::string out;
    for (const auto& q : core_.Queues()) out += Describe(q) + "\n";
    return {0, out};
  }
  if (verb == "put") {
    if (pos.size() < 2) return {2, "usage: put QUEUE TEXT [count=N] [persistent]\n"};
    int64_t count = 1;
    if (kv.count("count") != 0 && (!ParseInt(kv["count"], &count) || count < 0 || count > 10000000)) {
      return {2, "bad count\n"};
    }
    Message m;
    m.md.format = "XBSTR";
    m.data.assign(pos[1].begin(), pos[1].end());
    if (pos.size() > 2 && pos[2] == "persistent") m.md.persistence = XBPER_PERSISTENT;
    int64_t expiry = 0;
    if (kv.count("expiry") != 0) {
      if (!ParseInt(kv["expiry"], &expiry) || expiry <= 0 || expiry > 999999999) return {2, "bad expiry\n"};
      m.md.expiry = static_cast<int32_t>(expiry);
    }
    if (kv.count("correlid") != 0 && !ParseHexId(kv["correlid"], &m.md.correlId)) {
      return {2, "bad correlid\n"};
    }
    for (int64_t i = 0; i < count; ++i) {
      Message copy = m;
      Reason r = core_.PutMessage(pos[0], &copy, PutOptions{});
      if (r != XBRC_NONE) return {1, "put " + std::to_string(i) + " messages; " + reasonText(r)};
    }
    return {0, "put " + std::to_string(count) + " messages\n"};
  }
  if (verb == "get") {
    if (pos.size() != 1) return {2, "usage: get QUEUE [wait=MS]\n"};
    int64_t wait = 0;
    if (kv.count("wait") != 0 && (!ParseInt(kv["wait"], &wait) || wait < 0 || wait > 600000)) {
      return {2, "bad wait\n"};
    }
    GetRequest g;
    g.wait = std::chrono::milliseconds(wait);
    Message m;
    Reason r = core_.GetMessage(pos[0], g, &m);
    if (r != XBRC_NONE) return {1, reasonText(r)};
    return {0, std::string(m.data.begin(), m.data.end()) + "\n"};
  }
  if (verb == "publish") {
    if (pos.size() < 2) return {2, "usage: publish TOPIC TEXT [retain]\n"};
    Message m;
    m.md.format = "XBSTR";
    m.data.assign(pos[1].begin(), pos[1].end());
    bool retain = pos.size() > 2 && pos[2] == "retain";
    int32_t n = 0;
    Reason r = core_.Publish(pos[0], m, retain, &n);
    if (r != XBRC_NONE) return {1, reasonText(r)};
    return {0, "delivered to " + std::to_string(n) + " subscriptions\n"};
  }
  if (verb == "subscriptions") {
    std::ostringstream o;
    for (const auto& s : core_.Subscriptions()) {
      o << s.name << " topic=" << s.topicString << " durable=" << (s.durable ? "yes" : "no")
        << " dest=" << s.destination << " managed=" << (s.managed ? "yes" : "no")
        << " delivered=" << s.messagesDelivered << "\n";
    }
    return {0, o.str()};
  }
  if (verb == "delete-sub") {
    if (pos.size() != 1) return {2, "usage: delete-sub NAME\n"};
    Reason r = core_.DeleteSubscription(pos[0]);
    return r == XBRC_NONE ? ControlResult{0, "deleted\n"} : ControlResult{1, reasonText(r)};
  }
  if (verb == "connections") {
    std::ostringstream o;
    for (const auto& c : core_.Connections()) {
      o << "appl=" << c.applName << " user=" << c.userId << " conname=" << c.connectionName
        << " channel=" << c.channelName << " handles=" << c.openHandles << "\n";
    }
    return {0, o.str()};
  }
  if (verb == "inject") {
    if (pos.size() < 2 || pos.size() > 3) return {2, "usage: inject VERB REASON [COUNT]\n"};
    int64_t reason = 0, count = 1;
    if (!ParseInt(pos[1], &reason) || reason < 0 || reason > 999999) return {2, "bad reason\n"};
    if (pos.size() == 3 && (!ParseInt(pos[2], &count) || count < 0 || count > 1000000)) return {2, "bad count\n"};
    core_.Inject(pos[0], static_cast<Reason>(reason), static_cast<int32_t>(count));
    return {0, "injected\n"};
  }
  if (verb == "inject-clear") {
    core_.ClearInjections();
    return {0, "cleared\n"};
  }
  if (verb == "drop-connections") {
    int32_t n = core_.DropAllConnections();
    return {0, "dropped " + std::to_string(n) + " connections\n"};
  }
  if (verb == "standby") {
    if (pos.size() != 1 || (pos[0] != "on" && pos[0] != "off")) return {2, "usage: standby on|off\n"};
    core_.SetStandby(pos[0] == "on");
    return {0, std::string("standby ") + pos[0] + "\n"};
  }
  if (verb == "end") {
    endRequested = true;
    ::kill(::getpid(), SIGTERM);
    return {0, "ending\n"};
  }
  // Verbs of the services; they may register theirs at any time.
  auto verbs = core_.ControlVerbs();
  auto it = verbs.find(verb);
  if (it != verbs.end()) {
    try {
      return it->second.handler(std::vector<std::string>(args.begin() + 1, args.end()));
    } catch (const std::exception& e) {
      core_.Log(LogLevel::kError, "control", std::string("verb ") + verb + " failed: " + e.what());
      return {2, "internal error\n"};
    }
  }
  return {2, "unknown verb " + verb + "\n" + kUsage};
}

}  // namespace xbqm
