/*
 * Turns each request frame of a connection into at most one operation on the core and at most one
 * reply frame. Run fetches a frame, and Serve checks it and looks up its handler in kOperations.
 * The handler reads the fields in wire order and appends status and results to w_, which Serve
 * then sends. conn_ is set by a successful Connect and opens the way to the other operations,
 * which pass it to the core. A handler reads its complete request before it calls the core, and an
 * injected reason takes the place of that call.
 */
#include "session.h"

#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <time.h>

#include <algorithm>
#include <cerrno>

#include "descriptors.h"
#include "util.h"

namespace xbqm {

namespace {

using xbwire::Op;
using xbwire::Reader;

// Falls back to the number in decimal when the lookup fails or finds no entry, so uid 1001 without
// an account gives "1001".
std::string UserOfUid(uid_t uid) {
  passwd pw{};
  passwd* res = nullptr;
  char buf[1024];
  // getpwuid_r also returns 0 when there is no such user and reports that by a null res, so both
  // tests are needed. pw_name points into buf; the returned string is a copy that outlives it.
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &res) == 0 && res != nullptr) return pw.pw_name;
  return std::to_string(uid);
}

// True while the peer of fd has not closed its end.
bool PeerAlive(int fd) {
  // POLLRDHUP has to be asked for, while POLLHUP and POLLERR are reported regardless of the mask.
  // The timeout of 0 keeps the check from blocking.
  pollfd pfd{fd, static_cast<short>(POLLIN | POLLRDHUP), 0};
  int r = ::poll(&pfd, 1, 0);
  // Nothing pending (0) and a failed poll (-1) both count as alive, so an interrupted call does
  // not end a wait.
  if (r <= 0) return true;
  if ((pfd.revents & (POLLHUP | POLLERR | POLLRDHUP)) != 0) return false;
  if ((pfd.revents & POLLIN) != 0) {
    char b;
    // The peek leaves the byte in the socket for the next frame read. Only 0, the end of the
    // stream, means that the peer has gone; -1, such as for no data, does not.
    ssize_t n = ::recv(fd, &b, 1, MSG_PEEK | MSG_DONTWAIT);
    return n != 0;
  }
  return true;
}

// Runs a function when the scope ends, however it ends.
template <typename F>
class AtExit {
 public:
  explicit AtExit(F f) : f_(std::move(f)) {}
  AtExit(const AtExit&) = delete;
  AtExit& operator=(const AtExit&) = delete;
  ~AtExit() { f_(); }

 private:
  F f_;
};

}  // namespace

// The order of the rows is free, because Find searches by op. A row with an empty verb never takes
// an injected failure, so Connect and Ping are always handed XBRC_NONE.
const Session::Operation Session::kOperations[] = {
    {Op::kConnect, "", &Session::Connect},
    {Op::kDisconnect, "XBDISC", &Session::Disconnect},
    {Op::kPing, "", &Session::Ping},
    {Op::kOpen, "XBOPEN", &Session::Open},
    {Op::kClose, "XBCLOSE", &Session::Close},
    {Op::kPut, "XBPUT", &Session::Put},
    {Op::kPut1, "XBPUT1", &Session::Put1},
    {Op::kGet, "XBGET", &Session::Get},
    {Op::kInq, "XBINQ", &Session::Inq},
    {Op::kSet, "XBSET", &Session::Set},
    {Op::kSub, "XBSUB", &Session::Sub},
    {Op::kSubRq, "XBSUBRQ", &Session::SubRq},
    {Op::kBegin, "XBBEGIN", &Session::Begin},
    {Op::kCommit, "XBCMIT", &Session::Commit},
    {Op::kBackout, "XBBACK", &Session::Backout},
};

// The opcode is cast straight from the wire and may match no row; the null returned then makes
// Serve treat the request as malformed.
const Session::Operation* Session::Find(Op op) {
  for (const Operation& o : kOperations) {
    if (o.op == op) return &o;
  }
  return nullptr;
}

// The login deadline counts from construction, so time that passes before Run starts is part of
// it.
Session::Session(QueueManagerCore& core, int fd, bool tcp, std::string peer, SessionLimits limits,
                 std::function<void()> onLogin)
    : core_(core),
      fd_(fd),
      tcp_(tcp),
      peer_(std::move(peer)),
      qmgrName_(core.QueueManager().name),
      limits_(limits),
      loginDeadline_(xbwire::NowMs() + limits.loginTimeoutMs),
      onLogin_(std::move(onLogin)) {}

// PR_SET_TIMERSLACK affects only the calling thread, so it has to be set here, on the thread that
// later sleeps in SendReply.
void Session::Run() {
  // A held-back reply of some hundred microseconds would otherwise wake up
  // to the default 50 us late.
  if (limits_.replyDelayUs > 0) (void)::prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
  const auto maxFrame = static_cast<uint32_t>(core_.MaxFrameLength());
  for (;;) {
    // Until login the whole exchange has a deadline; after it only a frame
    // that has begun has one.
    const int64_t deadline = conn_ ? -1 : loginDeadline_;
    std::span<const uint8_t> body;
    xbwire::IoResult io = frames_.Next(fd_, &body, maxFrame, deadline, limits_.frameTimeoutMs);
    // Each result but kOk ends the session, and only an overlong frame leaves a log entry.
    if (io != xbwire::IoResult::kOk) {
      if (io == xbwire::IoResult::kTooBig) {
        core_.Log(LogLevel::kWarn, "session", "frame too long; connection closed");
      }
      break;
    }
    if (!Serve(body)) break;
    frames_.Shrink();
    // Swapping with an empty vector really gives the memory back, where clear() would keep the
    // capacity. One reply over 1 MiB thus does not hold its buffer for the rest of the connection.
    if (w_.buffer().capacity() > size_t{1024} * 1024) std::vector<uint8_t>().swap(w_.buffer());
  }
  // normalEnd_ is set once the Disconnect handler has told the core, so the core is not told
  // twice. Without a login there is nothing to disconnect.
  if (conn_ && !normalEnd_) core_.Disconnect(*conn_, false);
}

bool Session::Serve(std::span<const uint8_t> body) {
  uint16_t version = 0, opcode = 0;
  std::span<const uint8_t> fields;
  if (!xbwire::ParseHeader(body, &version, &opcode, &fields)) {
    core_.Log(LogLevel::kWarn, "session", "malformed frame; connection closed");
    return false;
  }
  const auto op = static_cast<Op>(opcode);
  // A version mismatch is answered with the bare status before the fields are touched, so the peer
  // learns the reason; their layout may differ in another version.
  if (version != xbwire::kProtocolVersion) {
    w_.Start(op);
    WriteStatus(XBRC_Q_MGR_NOT_AVAILABLE);
    (void)SendReply();
    core_.Log(LogLevel::kWarn, "session",
              "protocol version " + std::to_string(version) + " refused");
    return false;
  }
  if (!conn_ && op != Op::kConnect) {
    core_.Log(LogLevel::kWarn, "session", "request before connect; connection closed");
    return false;
  }
  const Operation* o = Find(op);
  Reason injected = XBRC_NONE;
  // An injected failure is taken before the handler parses, so a request that then proves
  // malformed has used it up.
  if (o != nullptr && conn_ && o->verb[0] != '\0') injected = core_.TakeInjected(o->verb);
  // Handlers append to w_, so the reply has to be started before they run. On a malformed request
  // or an injected break, what they wrote is dropped unsent.
  w_.Start(op);
  Reader r(fields);
  const Next next = o == nullptr ? Next::kMalformed : (this->*(o->handler))(r, injected);
  if (next == Next::kMalformed) {
    core_.Log(LogLevel::kWarn, "session", "malformed request; connection closed");
    return false;
  }
  // normalEnd_ is still false here, even for an injected failure of Disconnect, so Run reports an
  // abnormal end to the core.
  if (injected == XBRC_CONNECTION_BROKEN) return false;  // an injected break really breaks
  if (!SendReply()) return false;
  return next != Next::kReplyAndClose;
}

bool Session::SendReply() {
  if (limits_.replyDelayUs > 0) {
    timespec until{};
    clock_gettime(CLOCK_MONOTONIC, &until);
    // Carries whole seconds over: with tv_nsec at 999900000 and a delay of 200 us, ns is
    // 1000100000, which adds 1 second and leaves 100000 ns.
    const int64_t ns = until.tv_nsec + limits_.replyDelayUs * 1000;
    until.tv_sec += static_cast<time_t>(ns / 1000000000);
    until.tv_nsec = static_cast<long>(ns % 1000000000);
    // The wake-up time is absolute, so a sleep restarted after a signal does not grow longer.
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
    }
  }
  const auto& frame = w_.Finish();
  // The 30 seconds for sending start after the delay and do not depend on limits_.
  return xbwire::SendAll(fd_, frame.data(), frame.size(), xbwire::NowMs() + 30000) ==
         xbwire::IoResult::kOk;
}

void Session::WriteStatus(Reason reason) {
  w_.I32(CompCodeFor(reason));
  w_.I32(reason);
}

Session::Next Session::Connect(Reader& r, Reason) {
  // The request carries a password, in the frame that was read and in the
  // read buffer: wiped on every way out, a refused request included.
  AtExit wipe([this] { frames_.Wipe(); });
  // A second connect would replace conn_ while the core still holds the first connection.
  if (conn_) return Next::kMalformed;
  ConnectReq req;
  req.qmgrName = r.Str();
  req.applName = TrimRight(r.Str());
  req.processUser = TrimRight(r.Str());
  req.pid = r.I32();
  req.options = r.I32();
  req.hasCsp = r.U8() != 0;
  req.cspUser = r.Str();
  req.cspPassword = r.View();
  req.channelName = TrimRight(r.Str());
  // applName and channelName are measured after trimming, so trailing blanks do not count towards
  // their limits; in qmgrName they do.
  if (!r.AtEnd() || req.qmgrName.size() > 48 || req.applName.size() > 28 ||
      req.cspUser.size() > 1024 || req.cspPassword.size() > 1024 || req.channelName.size() > 20) {
    return Next::kMalformed;
  }
  req.client = tcp_;
  req.connectionName = peer_;
  // On a local socket the kernel knows the process at the other end, and its uid and pid replace
  // what the request claimed. TCP has no such credentials.
  if (!tcp_) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd_, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0) {
      req.processUser = UserOfUid(cred.uid);
      req.pid = cred.pid;
    }
  }
  if (req.applName.empty()) req.applName = "xbm application";
  const int fd = fd_;
  // The callback captures the descriptor, not the session. It shuts the socket down instead of
  // closing it, since the caller owns fd; a read blocked in Run then returns.
  req.drop = [fd] { ::shutdown(fd, SHUT_RDWR); };
  Reason reason = XBRC_NONE;
  conn_ = core_.Connect(req, &reason);
  WriteStatus(reason);
  if (conn_) {
    if (onLogin_) onLogin_();
    w_.Bytes(conn_->info.connectionId.data(), conn_->info.connectionId.size());
    w_.Str(qmgrName_);
    w_.I32(core_.MaxMsgLength());
    return Next::kReply;
  }
  // A refused connect fills the same fields with empty values, so the reply has one layout for
  // both outcomes.
  Id24 zero{};
  w_.Bytes(zero.data(), zero.size());
  w_.Str("");
  w_.I32(0);
  return Next::kReplyAndClose;
}

Session::Next Session::Disconnect(Reader& r, Reason injected) {
  if (!r.AtEnd()) return Next::kMalformed;
  // After an injected failure the application stays connected and can try again.
  if (injected != XBRC_NONE) {
    WriteStatus(injected);
    return Next::kReply;
  }
  core_.Disconnect(*conn_, true);
  normalEnd_ = true;
  WriteStatus(XBRC_NONE);
  return Next::kReplyAndClose;
}

Session::Next Session::Ping(Reader&, Reason) {
  WriteStatus(XBRC_NONE);
  return Next::kReply;
}

Session::Next Session::Open(Reader& r, Reason injected) {
  ObjDesc od;
  xbwire::ReadObjDesc(r, &od);
  int32_t options = r.I32();
  if (!r.AtEnd()) return Next::kMalformed;
  int32_t hobj = XBHO_UNUSABLE_HOBJ;
  Reason reason = injected != XBRC_NONE ? injected : core_.Open(*conn_, &od, options, &hobj);
  WriteStatus(reason);
  // The handle is passed on only on success, whatever the core left in hobj.
  w_.I32(reason == XBRC_NONE ? hobj : XBHO_UNUSABLE_HOBJ);
  w_.Str(od.objectName);
  xbwire::WriteResolved(
      w_, {od.resolvedQName, od.resolvedQMgrName, od.resObjectString, od.resolvedType});
  return Next::kReply;
}

Session::Next Session::Close(Reader& r, Reason injected) {
  int32_t hobj = r.I32();
  int32_t options = r.I32();
  if (!r.AtEnd()) return Next::kMalformed;
  WriteStatus(injected != XBRC_NONE ? injected : core_.Close(*conn_, hobj, options));
  return Next::kReply;
}

Session::Next Session::Put(Reader& r, Reason injected) {
  return PutCommon(r, injected, false);
}

Session::Next Session::Put1(Reader& r, Reason injected) {
  return PutCommon(r, injected, true);
}

// The two requests differ only in their first field: put1 carries an object descriptor, put an
// open handle.
Session::Next Session::PutCommon(Reader& r, Reason injected, bool put1) {
  ObjDesc od;
  int32_t hobj = 0;
  if (put1) {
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
  if (!r.AtEnd()) return Next::kMalformed;
  std::string resolved;
  Reason reason = injected;
  if (reason == XBRC_NONE) {
    reason = put1 ? core_.Put1(*conn_, &od, &req) : core_.Put(*conn_, hobj, &req, &resolved);
  }
  // Put reports the resolved queue through its own argument, Put1 in the descriptor. For a put by
  // handle od was never read, so its last two fields go out below in their initial state.
  if (put1) resolved = od.resolvedQName;
  WriteStatus(reason);
  xbwire::WriteMsgDesc(w_, req.md);
  xbwire::WriteResolved(w_, {resolved, qmgrName_, od.resObjectString, od.resolvedType});
  return Next::kReply;
}

Session::Next Session::Get(Reader& r, Reason injected) {
  int32_t hobj = r.I32();
  GetReq req;
  r.Fixed(req.md.msgId.data(), req.md.msgId.size());
  r.Fixed(req.md.correlId.data(), req.md.correlId.size());
  req.gmoOptions = r.I32();
  req.waitInterval = r.I32();
  req.matchOptions = r.I32();
  req.bufferLength = r.I32();
  req.wantProps = r.U8() != 0;
  if (!r.AtEnd()) return Next::kMalformed;
  GetResult res;
  Reason reason = injected;
  if (reason == XBRC_NONE) {
    const int fd = fd_;
    // Lets the core ask during the call whether the application is still there.
    reason = core_.Get(*conn_, hobj, req, &res, [fd] { return PeerAlive(fd); });
  }
  WriteStatus(reason);
  // A truncated message is returned even when the call failed for it, so the application gets the
  // descriptor and the full length. For other failures the reply stops after the zero length and
  // the flag 0.
  bool hasMsg = reason == XBRC_NONE || reason == XBRC_TRUNCATED_MSG_ACCEPTED ||
                reason == XBRC_TRUNCATED_MSG_FAILED;
  w_.I32(hasMsg ? res.dataLength : 0);
  w_.U8(hasMsg ? 1 : 0);
  if (hasMsg) {
    xbwire::WriteMsgDesc(w_, res.md);
    w_.Bytes(res.data.data(), res.data.size());
    xbwire::WriteProperties(w_, res.props);
    w_.Str(res.resolvedQName);
  }
  // Only a break reported by the core gets this reply; for an injected one Serve closes before
  // sending.
  return reason == XBRC_CONNECTION_BROKEN ? Next::kReplyAndClose : Next::kReply;
}

Session::Next Session::Inq(Reader& r, Reason injected) {
  int32_t hobj = r.I32();
  std::vector<int32_t> sel = r.I32List();
  int32_t intCount = r.I32();
  int32_t charLength = r.I32();
  if (!r.AtEnd()) return Next::kMalformed;
  std::vector<int32_t> ints;
  std::string chars;
  Reason reason = injected != XBRC_NONE
                      ? injected
                      : core_.Inq(*conn_, hobj, sel, intCount, charLength, &ints, &chars);
  WriteStatus(reason);
  w_.I32List(ints);
  w_.Str(chars);
  return Next::kReply;
}

Session::Next Session::Set(Reader& r, Reason injected) {
  int32_t hobj = r.I32();
  std::vector<int32_t> sel = r.I32List();
  std::vector<int32_t> ints = r.I32List();
  std::string chars = r.Str();
  if (!r.AtEnd()) return Next::kMalformed;
  WriteStatus(injected != XBRC_NONE ? injected : core_.Set(*conn_, hobj, sel, ints, chars));
  return Next::kReply;
}

Session::Next Session::Sub(Reader& r, Reason injected) {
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
    return Next::kMalformed;
  }
  Reason reason = injected != XBRC_NONE ? injected : core_.Sub(*conn_, &req);
  WriteStatus(reason);
  w_.I32(req.hobj);
  // hobj above is returned as the core left it in req, while hsub counts only after success.
  w_.I32(reason == XBRC_NONE ? req.hsub : XBHO_UNUSABLE_HOBJ);
  w_.Str(req.resObjectString);
  return Next::kReply;
}

Session::Next Session::SubRq(Reader& r, Reason injected) {
  int32_t hsub = r.I32();
  int32_t action = r.I32();
  if (!r.AtEnd()) return Next::kMalformed;
  int32_t numPubs = 0;
  Reason reason = injected != XBRC_NONE ? injected : core_.SubRq(*conn_, hsub, action, &numPubs);
  WriteStatus(reason);
  w_.I32(numPubs);
  return Next::kReply;
}

Session::Next Session::Begin(Reader& r, Reason injected) {
  return UnitOfWork(r, injected, &QueueManagerCore::Begin);
}

Session::Next Session::Commit(Reader& r, Reason injected) {
  return UnitOfWork(r, injected, &QueueManagerCore::Commit);
}

Session::Next Session::Backout(Reader& r, Reason injected) {
  return UnitOfWork(r, injected, &QueueManagerCore::Backout);
}

// The core method comes in as a member pointer, so begin, commit and backout share one parse and
// reply.
Session::Next Session::UnitOfWork(Reader& r, Reason injected,
                                  Reason (QueueManagerCore::*verb)(Conn&)) {
  if (!r.AtEnd()) return Next::kMalformed;
  WriteStatus(injected != XBRC_NONE ? injected : (core_.*verb)(*conn_));
  return Next::kReply;
}

}  // namespace xbqm
