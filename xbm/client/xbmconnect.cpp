// Connecting and disconnecting: local connections by queue manager name,
// client connections by channel definition, table or XBSERVER.
#include <dirent.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "xbmccdt.h"
#include "xbmclient.h"

using namespace xbclient;

namespace {

// Identifies the process by its effective uid. A lookup that finds no entry returns 0 but leaves
// res null, so both are tested; a failure of either kind gives "unknown". pw_name points into buf,
// so the name has to be copied into the returned string before buf goes away.
std::string ProcessUser() {
  passwd pw{};
  passwd* res = nullptr;
  char buf[1024];
  if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res != nullptr) return pw.pw_name;
  return "unknown";
}

// Reads the short process name that Linux exposes, cut to the same 28 characters that XBCONNX
// reads from ApplName. If the file cannot be read, the result is empty.
std::string ProgramName() {
  std::ifstream in("/proc/self/comm");
  std::string s;
  std::getline(in, s);
  return s.substr(0, 28);
}

int ConnectUnix(const std::string& path, XBLONG* reason) {
  sockaddr_un addr{};
  // The path must leave room for its terminating NUL, which the copy below includes. With the
  // 108-byte sun_path of Linux, 107 characters fit and 108 are refused.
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

// True when credentials may go through the local socket `fd` in `dir`: the
// directory is this user's and writable by no one else (so nobody else can
// have put a socket of their own in the queue manager's place), and the
// process listening on the socket runs as this user.
bool TrustedLocalPeer(const std::string& dir, int fd) {
  struct stat st {};
  // Mode 0755 passes, while 0775 fails because of the group write bit.
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return false;
  }
  ucred cred{};
  socklen_t len = sizeof cred;
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && len == sizeof cred &&
         cred.uid == ::geteuid();
}

// Connects to one endpoint within timeoutMs.
int ConnectTcp(const xbccdt::Endpoint& e, int64_t timeoutMs) {
  // Tries the addresses the host resolves to, IPv4 or IPv6, in the resolver's order until one
  // connects. Each address gets a timeoutMs of its own. Returns a blocking socket that the caller
  // must close, or -1.
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string port = std::to_string(e.port);
  if (::getaddrinfo(e.host.c_str(), port.c_str(), &hints, &res) != 0) return -1;
  int fd = -1;
  for (addrinfo* ai = res; ai != nullptr && fd < 0; ai = ai->ai_next) {
    int s =
        ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, ai->ai_protocol);
    if (s < 0) continue;
    int rc = ::connect(s, ai->ai_addr, ai->ai_addrlen);
    // A non-blocking connect usually reports EINPROGRESS. POLLOUT then says only that the attempt
    // has finished, not that it succeeded, so the outcome is read from SO_ERROR. If the poll times
    // out, rc stays non-zero and the socket is closed below.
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
      // Non-blocking mode served only the timed connect; XBCONNX relies on getting a blocking
      // socket.
      int flags = ::fcntl(s, F_GETFL);
      ::fcntl(s, F_SETFL, flags & ~O_NONBLOCK);
      // Sends small request frames at once instead of holding them back to be merged with later
      // data.
      int one = 1;
      ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      // Setting fd also ends the loop, so the remaining addresses are not tried.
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

// Works out which channels to try. The first source present decides: the caller's channel
// definition, then its table URL, then XBSERVER, then XBCCDT. A source that is present but
// unusable returns its error; the next one is not consulted. The queue manager name selects
// channels only in a table.
XBLONG PlanClient(const std::string& qmgr, const XBCNO* cno, ConnectPlan* plan) {
  plan->client = true;
  auto fromTable = [&](const std::string& location) -> XBLONG {
    std::ifstream in(xbccdt::TablePath(location));
    if (!in) return XBRC_CHANNEL_CONFIG_ERROR;
    std::ostringstream ss;
    ss << in.rdbuf();
    std::vector<xbccdt::Channel> all;
    // ParseTable reports success by returning something empty, so a non-empty result means the
    // table was rejected.
    if (!xbccdt::ParseTable(ss.str(), &all).empty()) return XBRC_CHANNEL_CONFIG_ERROR;
    for (auto& ch : all) {
      // A blank name or one starting with '*' accepts every channel in the table: "*ABC" takes
      // them all, "ABC" only those whose queueManager is exactly "ABC". Table order is kept and
      // becomes the order of attempts.
      if (qmgr.empty() || qmgr[0] == '*' || ch.queueManager == qmgr) plan->channels.push_back(ch);
    }
    return plan->channels.empty() ? XBRC_Q_MGR_NAME_ERROR : XBRC_NONE;
  };
  if (cno != nullptr && cno->Version >= XBCNO_VERSION_2) {
    const auto* cd = static_cast<const XBCD*>(cno->ClientConnPtr);
    // The pointer wins; the offset is used only when it is null, and counts from the start of the
    // caller's XBCNO.
    if (cd == nullptr && cno->ClientConnOffset > 0) {
      cd =
          reinterpret_cast<const XBCD*>(reinterpret_cast<const char*>(cno) + cno->ClientConnOffset);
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
    if (p == nullptr && cno->CCDTUrlOffset > 0)
      p = reinterpret_cast<const char*>(cno) + cno->CCDTUrlOffset;
    if (p == nullptr || cno->CCDTUrlLength > 4096) return XBRC_CNO_ERROR;
    // The location is given by pointer and length, so it needs no terminating NUL.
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
    // The size test rejects a bare ".qm", which would give an empty name. "QM1.qm" gives "QM1".
    if (n.size() > 3 && n.compare(n.size() - 3, 3, ".qm") == 0) {
      found = n.substr(0, n.size() - 3);
      ++count;
    }
  }
  ::closedir(d);
  // None or several both give an empty name, which OpenLocalSocket turns into a name error rather
  // than picking one arbitrarily.
  return count == 1 ? found : std::string();
}

// The credentials of a connection's security parameters.
struct Credentials {
  bool given = false;
  std::string user;
  xbwire::SecretBytes password;  // wiped however the call ends
};

// Reads the security parameters of `cno` (version 5 and later) into `out`.
// Returns the reason code of malformed ones, XBRC_NONE otherwise.
XBLONG ReadCredentials(const XBCNO* cno, Credentials* out) {
  if (cno == nullptr || cno->Version < XBCNO_VERSION_5) return XBRC_NONE;
  const auto* csp = static_cast<const XBCSP*>(cno->SecurityParmsPtr);
  if (csp == nullptr && cno->SecurityParmsOffset > 0) {
    csp = reinterpret_cast<const XBCSP*>(reinterpret_cast<const char*>(cno) +
                                         cno->SecurityParmsOffset);
  }
  if (csp == nullptr) return XBRC_NONE;
  // Lengths are checked here, before the text is touched: negative ones would turn into huge sizes
  // when cast to size_t below.
  if (!IdIs(csp->StrucId, XBCSP_STRUC_ID) || csp->Version < 1 ||
      csp->Version > XBCSP_CURRENT_VERSION || csp->CSPUserIdLength < 0 ||
      csp->CSPPasswordLength < 0 || csp->CSPUserIdLength > 1024 || csp->CSPPasswordLength > 1024) {
    return XBRC_CSP_ERROR;
  }
  // given is set even if the user or password turns out empty, so the peer check for local
  // connections still applies.
  if (csp->AuthenticationType == XBCSP_AUTH_USER_ID_AND_PWD) {
    out->given = true;
    // Returns a view into the caller's memory, so the password never passes through an ordinary
    // string on its way to the secret bytes. Offsets count from the start of the XBCSP, not of the
    // XBCNO.
    auto text = [&](const XBPTR ptr, XBLONG off, XBLONG len) {
      const char* p = static_cast<const char*>(ptr);
      if (p == nullptr && off > 0) p = reinterpret_cast<const char*>(csp) + off;
      return p != nullptr && len > 0 ? std::string_view(p, static_cast<size_t>(len))
                                     : std::string_view();
    };
    out->user = text(csp->CSPUserIdPtr, csp->CSPUserIdOffset, csp->CSPUserIdLength);
    out->password = text(csp->CSPPasswordPtr, csp->CSPPasswordOffset, csp->CSPPasswordLength);
  } else if (csp->AuthenticationType != XBCSP_AUTH_NONE) {
    return XBRC_CSP_ERROR;
  }
  return XBRC_NONE;
}

// Connects to the first endpoint that answers of the channels planned for
// `qmgr`; the channel's name into `channelName`. Returns the socket, or -1
// with the reason code.
int OpenClientSocket(const std::string& qmgr, const XBCNO* cno, std::string* channelName,
                     XBLONG* reason) {
  ConnectPlan plan;
  *reason = PlanClient(qmgr, cno, &plan);
  if (*reason != XBRC_NONE) return -1;
  // All endpoints of one channel are tried before the next channel: with two channels of two
  // endpoints each, the order is 1a, 1b, 2a, 2b.
  for (const auto& ch : plan.channels) {
    for (const auto& e : ch.endpoints) {
      const int fd = ConnectTcp(e, 5000);
      if (fd >= 0) {
        *channelName = ch.name;
        return fd;
      }
    }
  }
  *reason = XBRC_Q_MGR_NOT_AVAILABLE;
  return -1;
}

// Connects to the local queue manager `qmgr` (the only one when it is blank
// or "*"); one that is to receive credentials must be a trusted peer.
// Returns the socket, or -1 with the reason code.
int OpenLocalSocket(const std::string& qmgr, bool sendsCredentials, XBLONG* reason) {
  std::string dir = xbwire::RuntimeDir();
  // Only the first character is tested, so "*ABC" also selects the sole local queue manager.
  std::string name = qmgr.empty() || qmgr[0] == '*' ? OnlyLocalQMgr(dir) : qmgr;
  if (name.empty()) {
    *reason = XBRC_Q_MGR_NAME_ERROR;
    return -1;
  }
  const int fd = ConnectUnix(xbwire::QMgrSocketPath(dir, name), reason);
  // The peer's identity can be read only from a connected socket, so this check follows the
  // connect, but it comes before XBCONNX sends anything.
  if (fd >= 0 && sendsCredentials && !TrustedLocalPeer(dir, fd)) {
    ::close(fd);
    *reason = XBRC_SECURITY_ERROR;
    return -1;
  }
  return fd;
}

}  // namespace

// Validates the options, reads credentials, opens a local or client socket, then exchanges one
// connect request and reply. The handle is set unusable up front and replaced only at the end, so
// a failure never leaves the caller with an old value.
XBM_EXPORT void XBCONNX(const XBCHAR* pQMgrName, XBCNO* pConnectOpts, XBHCONN* pHconn,
                        XBLONG* pCompCode, XBLONG* pReason) {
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
    // Options within each group exclude one another. Share-none together with share-block counts 2
    // and is refused; giving none of a group is allowed.
    int shares = ((options & XBCNO_HANDLE_SHARE_NONE) != 0) +
                 ((options & XBCNO_HANDLE_SHARE_BLOCK) != 0) +
                 ((options & XBCNO_HANDLE_SHARE_NO_BLOCK) != 0);
    int bindings = ((options & XBCNO_LOCAL_BINDING) != 0) + ((options & XBCNO_CLIENT_BINDING) != 0);
    if (shares > 1 || bindings > 1) return Fail(pCompCode, pReason, XBRC_OPTIONS_ERROR);
  }
  Credentials creds;
  if (XBLONG rc = ReadCredentials(cno, &creds); rc != XBRC_NONE) {
    return Fail(pCompCode, pReason, rc);
  }
  std::string applName;
  if (cno != nullptr && cno->Version >= XBCNO_VERSION_7) applName = FromField(cno->ApplName, 28);
  if (applName.empty()) applName = ProgramName();

  // A client connection needs the client binding option, a channel definition or a table URL. The
  // environment variables alone do not cause one; PlanClient reads them once the client path has
  // been chosen.
  bool wantClient =
      cno != nullptr && ((options & XBCNO_CLIENT_BINDING) != 0 ||
                         (cno->Version >= XBCNO_VERSION_2 &&
                          (cno->ClientConnPtr != nullptr || cno->ClientConnOffset > 0)) ||
                         (cno->Version >= XBCNO_VERSION_6 && cno->CCDTUrlLength > 0));
  XBLONG reason = XBRC_NONE;
  std::string channelName;
  const int fd = wantClient ? OpenClientSocket(qmgr, cno, &channelName, &reason)
                            : OpenLocalSocket(qmgr, creds.given, &reason);
  if (fd < 0) return Fail(pCompCode, pReason, reason);

  auto c = std::make_shared<Conn>();
  c->fd = fd;
  // Both kinds of socket block: a reply is read by one blocking receive
  // instead of a non-blocking one, its EAGAIN, a poll and a second one.
  c->frames.UseBlockingReceives();
  // The request carries the password: it is built in secret bytes, which
  // leave no copy behind as the request grows.
  xbwire::SecretWriter w;
  // The fields have no labels, so their order and types are the protocol and must match what the
  // queue manager reads. For a local connection the channel name is sent empty.
  w.Start(Op::kConnect);
  w.Str(qmgr);
  w.Str(applName);
  w.Str(ProcessUser());
  w.I32(static_cast<int32_t>(::getpid()));
  w.I32(options);
  w.U8(creds.given ? 1 : 0);
  w.Str(creds.user);
  w.Str(creds.password.view());
  w.Str(channelName);
  Reply rep;
  // No lock on the connection is needed yet, because no other thread can reach it before it enters
  // g_conns.
  bool ok = Call(*c, w.Frame(), &rep);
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
    // If the reply could not be decoded its reason means nothing, so the queue manager is reported
    // as unavailable; otherwise its own reason is passed on.
    return Set(pCompCode, pReason, XBCC_FAILED, r.ok() ? rep.reason : XBRC_Q_MGR_NOT_AVAILABLE);
  }
  {
    // The connection is published only after the queue manager has accepted it. g_mu covers both
    // the handle counter and the map, so concurrent connects get different handles.
    std::lock_guard<std::mutex> lk(g_mu);
    c->hconn = g_nextHconn++;
    g_conns.emplace(c->hconn, c);
  }
  // The field is written only if the caller's structure declares a version that has it.
  if (pConnectOpts != nullptr && pConnectOpts->Version >= XBCNO_VERSION_5) {
    std::memcpy(pConnectOpts->ConnectionId, connId, 24);
  }
  *pHconn = c->hconn;
  Set(pCompCode, pReason, rep.cc, rep.reason);
}

// Ends the connection in stages: stop the consumer, tell the queue manager, close the socket, then
// drop the handle and its messages. The shared pointer from FindConn keeps the connection object
// alive after it leaves g_conns.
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
    // A refusal by the queue manager leaves socket, handle and map entry in place, so the caller
    // can try again. A broken connection goes on to the full cleanup, though the failure is still
    // reported.
    if (cc == XBCC_FAILED && reason != XBRC_CONNECTION_BROKEN) {
      return Set(pCompCode, pReason, cc, reason);  // still connected
    }
    ::close(c->fd);
    // Done under the connection's lock, so a thread that was waiting for it finds the connection
    // marked broken and not a descriptor number the system may have reused.
    c->fd = -1;
    c->broken = true;
  }
  {
    // Message entries created under this handle go with it. The connection's own lock has been
    // released by now, so the two are not held together here.
    std::lock_guard<std::mutex> lk(g_mu);
    g_conns.erase(c->hconn);
    for (auto it = g_msgs.begin(); it != g_msgs.end();) {
      it = it->second.hconn == c->hconn ? g_msgs.erase(it) : std::next(it);
    }
  }
  // The consumer thread, if the disconnect ran on it, ends by itself.
  {
    std::lock_guard<std::mutex> lk(c->cbMu);
    // A thread cannot join itself, and destroying a std::thread that is still joinable terminates
    // the process, so it is detached.
    if (c->consumer.joinable()) c->consumer.detach();
  }
  *pHconn = XBHC_UNUSABLE_HCONN;
  Set(pCompCode, pReason, cc, reason);
}
