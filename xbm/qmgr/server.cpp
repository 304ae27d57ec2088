/*
 * Accepts clients on a Unix socket and, if asked, a TCP port, runs each connection in its own
 * session thread, and answers control requests on a second Unix socket. Start opens the sockets
 * before it starts the loops, which poll with a timeout to notice stopping_. An accept loop
 * reserves a place before accepting; RunSession gives it back at the end. sessionsMu_ guards the
 * counts active_ and pending_, the sessions_ map keyed by descriptor and the thread handles in
 * ended_. Stop shuts the core down, joins the loops, then cuts the sessions and waits for them.
 */
#include "server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>

#include "control.h"
#include "session.h"
#include "xbmwire.h"

namespace xbqm {

namespace {

using xbwire::Op;
using xbwire::Reader;
using xbwire::Writer;

int ListenUnix(const std::string& path, std::string* err) {
  sockaddr_un addr{};
  // The path needs room for its terminating zero, which the memcpy below copies too: with a
  // sun_path of 108 bytes, 107 is the longest path.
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
  // Creates the socket file with mode 0600 (0777 without 0177), so only its owner can connect. The
  // umask belongs to the whole process and is restored right after bind.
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
  // Lets the port be bound again while connections of an earlier run are still in TIME_WAIT.
  int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  // Only numeric addresses pass; a name such as localhost is refused, as nothing is resolved here.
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
  // For port 0 the kernel chose the port at bind, so the real one is asked for.
  socklen_t len = sizeof addr;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  *bound = ntohs(addr.sin_port);
  return fd;
}

}  // namespace

Server::Server(QueueManagerCore& core) : core_(core) {}

// Also cleans up after a Start that failed halfway; after an explicit Stop the second call returns
// at once.
Server::~Server() {
  Stop();
}

// Returns an error text, empty on success. On failure the sockets opened so far stay open for Stop
// to close. The threads come last, so no loop runs unless each socket is ready.
std::string Server::Start(const ServerOptions& opts) {
  opts_ = opts;
  std::string err;
  std::string name = core_.QueueManager().name;
  socketPath_ = xbwire::QMgrSocketPath(opts.runtimeDir, name);
  controlPath_ = xbwire::ControlSocketPath(opts.runtimeDir, name);
  unixFd_ = ListenUnix(socketPath_, &err);
  if (unixFd_ < 0) return err;
  // Set only once the path is ours. If another queue manager answered on it, Stop must not remove
  // that one's socket file.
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
  // Shutdown first: it ends every waiting get, the one a control request
  // may be in too, so that the loops below can be joined at once.
  core_.BeginShutdown();
  // The accept loops poll with a timeout and see stopping_.
  for (auto& t : acceptors_) t.join();
  acceptors_.clear();
  // Closed only after the loops are joined: they poll these descriptors, and a number closed
  // earlier could be reused for something else.
  for (int fd : {unixFd_, tcpFd_, ctlFd_}) {
    if (fd >= 0) ::close(fd);
  }
  if (ownSocket_) ::unlink(socketPath_.c_str());
  if (ownControl_) ::unlink(controlPath_.c_str());
  (void)core_.DropAllConnections();
  {
    std::unique_lock<std::mutex> lk(sessionsMu_);
    // Shut down but not closed, because the session thread still uses the descriptor and closes it
    // itself in RunSession.
    for (auto& [fd, s] : sessions_) ::shutdown(fd, SHUT_RDWR);
    // Every session ends now: its socket is shut and every wait in the
    // core ends on shutdown.
    sessionsChanged_.wait(lk, [this] { return sessions_.empty(); });
  }
  // An empty sessions_ does not mean the threads have returned: the last ones may still be leaving
  // RunSession, so they are joined before the members can be destroyed.
  JoinEnded();
}

// Takes the handles under the lock and joins outside it, so that sessions and accept loops are not
// held up. The swap gives each handle to one caller, even when both accept loops come here
// together.
void Server::JoinEnded() {
  std::vector<std::thread> ended;
  {
    std::lock_guard<std::mutex> lk(sessionsMu_);
    ended.swap(ended_);
  }
  for (auto& t : ended) t.join();
}

bool Server::ReservePlace() {
  std::unique_lock<std::mutex> lk(sessionsMu_);
  // active_ includes the sessions still logging in. With 100 connections and 10 pending logins
  // allowed, accepting pauses at 10 pending or at 110 in all.
  const int total = core_.MaxConnections() + opts_.maxPendingLogins;
  const bool room = sessionsChanged_.wait_for(lk, std::chrono::milliseconds(100), [&] {
    return stopping_ || (pending_ < opts_.maxPendingLogins && active_ < total);
  });
  if (!room || stopping_) return false;
  ++active_;
  ++pending_;
  return true;
}

// Only for a place whose connection never got a session thread; RunSession settles its own counts.
void Server::ReleasePlace() {
  std::lock_guard<std::mutex> lk(sessionsMu_);
  --active_;
  --pending_;
  sessionsChanged_.notify_all();
}

void Server::PauseAccepting(int err) {
  // The connection stays in the listen queue; trying again at once would
  // only fail again, as fast as the loop can turn.
  if (!acceptPaused_.exchange(true)) {
    // The exchange lets only the first failure log; the next successful accept clears the flag, so
    // a long shortage gives one warning and not ten a second.
    core_.Log(LogLevel::kWarn, "server",
              std::string("cannot accept connections: ") + std::strerror(err) +
                  "; trying again every 100 ms");
  }
  std::unique_lock<std::mutex> lk(sessionsMu_);
  sessionsChanged_.wait_for(lk, std::chrono::milliseconds(100),
                            [this] { return stopping_.load(); });
}

void Server::AcceptLoop(int lfd, bool tcp) {
  while (!stopping_) {
    pollfd pfd{lfd, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    // At the bounds the connection waits in the listen queue.
    if (!ReservePlace()) continue;
    sockaddr_storage ss{};
    socklen_t len = sizeof ss;
    const int fd = ::accept4(lfd, reinterpret_cast<sockaddr*>(&ss), &len, SOCK_CLOEXEC);
    if (fd < 0) {
      // Saved at once, since the calls in ReleasePlace may change errno.
      const int err = errno;
      ReleasePlace();
      // These mean that descriptors or memory ran out. Other errors, such as a client that has
      // already gone, concern one connection and need no pause.
      if (err == EMFILE || err == ENFILE || err == ENOBUFS || err == ENOMEM) PauseAccepting(err);
      continue;
    }
    if (acceptPaused_.exchange(false)) {
      core_.Log(LogLevel::kInfo, "server", "accepting connections again");
    }
    std::string peer;
    if (tcp && ss.ss_family == AF_INET) {
      auto* in = reinterpret_cast<sockaddr_in*>(&ss);
      char buf[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf);
      peer = std::string(buf) + "(" + std::to_string(ntohs(in->sin_port)) + ")";
      // Sends small replies at once, without waiting for earlier data to be acknowledged.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    // On success the descriptor and the reserved place belong to the session thread; on failure
    // both are still ours to give back.
    if (!StartSession(fd, tcp, peer)) {
      ::close(fd);
      ReleasePlace();
    }
    JoinEnded();
  }
}

bool Server::StartSession(int fd, bool tcp, const std::string& peer) {
  std::string failure;
  {
    // The thread is made under the lock, so that its slot holds it before
    // the session can end.
    std::lock_guard<std::mutex> lk(sessionsMu_);
    try {
      sessions_[fd].thread =
          opts_.startThread([this, fd, tcp, peer] { RunSession(fd, tcp, peer); });
      return true;
    } catch (const std::exception& e) {
      // The slot may not exist if starting the thread threw; erasing a missing key does nothing.
      sessions_.erase(fd);
      // The text is kept so that logging happens after the lock is released.
      failure = e.what();
    }
  }
  core_.Log(LogLevel::kWarn, "server",
            "cannot start a session thread (" + failure + "): connection " +
                (peer.empty() ? std::string("refused") : "from " + peer + " refused"));
  return false;
}

void Server::RunSession(int fd, bool tcp, std::string peer) {
  // Moves the session from pending to logged in, which frees a login place while active_ stays as
  // it is. Each call lowers pending_, so a session may call it once at most.
  auto onLogin = [this, fd] {
    std::lock_guard<std::mutex> lk(sessionsMu_);
    sessions_[fd].loggedIn = true;
    --pending_;
    sessionsChanged_.notify_all();
  };
  const SessionLimits limits{opts_.loginTimeoutMs, opts_.frameTimeoutMs, opts_.replyDelayUs};
  Session(core_, fd, tcp, std::move(peer), limits, onLogin).Run();
  // The thread hands its own handle to ended_, where the accept loops or
  // Stop join it: the server outlives every session thread.
  std::lock_guard<std::mutex> lk(sessionsMu_);
  auto it = sessions_.find(fd);
  // Without a login the pending place is still held and is given back here.
  if (!it->second.loggedIn) --pending_;
  ended_.push_back(std::move(it->second.thread));
  // The slot goes before the descriptor is closed, both under the lock. Once closed, the number
  // can come back from accept4, and a new session would then find the old slot; Stop could
  // likewise shut down a stranger's descriptor.
  sessions_.erase(it);
  ::close(fd);
  --active_;
  sessionsChanged_.notify_all();
}

// ---------------------------------------------------------------------------
// Control socket

void Server::ControlLoop() {
  while (!stopping_) {
    pollfd pfd{ctlFd_, POLLIN, 0};
    if (::poll(&pfd, 1, 100) <= 0) continue;
    // Requests are served one at a time on this thread, with up to 5 seconds each to receive and
    // to send, so a slow client delays the next.
    int fd = ::accept4(ctlFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    std::vector<uint8_t> body;
    if (xbwire::RecvFrame(fd, &body, 1024 * 1024, xbwire::NowMs() + 5000) ==
        xbwire::IoResult::kOk) {
      uint16_t version = 0, opcode = 0;
      std::span<const uint8_t> fields;
      if (xbwire::ParseHeader(body, &version, &opcode, &fields) &&
          version == xbwire::kProtocolVersion && opcode == static_cast<uint16_t>(Op::kControl)) {
        Reader r(fields);
        int32_t n = r.I32();
        std::vector<std::string> args;
        // Bounds the count by the bytes received before the loop trusts it: 40 bytes of fields
        // allow at most 10 arguments. A negative or larger count fails the reader.
        if (n >= 0 && static_cast<size_t>(n) <= fields.size() / 4) {
          for (int32_t i = 0; i < n && r.ok(); ++i) args.push_back(r.Str());
        } else {
          r.Fail();
        }
        ControlResult res;
        // Bytes left over after the last argument make the request malformed as well; it is
        // answered with status 2 and not run.
        if (!r.AtEnd()) {
          res = {2, "malformed control request"};
        } else {
          // Runs on the control thread, which Stop joins, so a command must not call Stop from
          // here.
          res = RunControl(core_, &endRequested, args);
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

}  // namespace xbqm
