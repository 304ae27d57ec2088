// server.h - the network side of xbqmsim: the listening sockets for
// applications (a Unix domain socket named after the queue manager and,
// optionally, TCP), one thread per connection running the wire protocol,
// and the control socket that xbqmctl talks to.
#ifndef XBM_QMGR_SERVER_H
#define XBM_QMGR_SERVER_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "qmgr.h"

namespace xbqm {

struct ServerOptions {
  std::string runtimeDir;
  bool tcp = true;
  std::string host = "127.0.0.1";
  int port = 0;  // 0: any free port
  // Connections accepted but not logged in (connected) at once; at the
  // bound the server accepts no more until one logs in or goes, and the
  // others wait in the listen queue. Together with the queue manager's
  // maximum of connections this also bounds the connections in total.
  int maxPendingLogins = 64;
  int64_t loginTimeoutMs = 30000;  // from accept to the connect request
  int64_t frameTimeoutMs = 30000;  // from the first byte of a frame to its last
  // Each reply frame to an application leaves this long after it is ready:
  // the round trip of a network between the client library and the queue
  // manager (0: none).
  int64_t replyDelayUs = 0;
  // Starts the thread of one session. When it throws (as std::thread does
  // at the process's thread limit), the connection is refused: closed at
  // once, the refusal logged. Tests replace it.
  std::function<std::thread(std::function<void()>)> startThread = [](std::function<void()> run) {
    return std::thread(std::move(run));
  };
};

class Server {
 public:
  explicit Server(QueueManagerCore& core);
  ~Server();
  // Binds and starts accepting. Returns an error text, empty on success.
  std::string Start(const ServerOptions& opts);
  [[nodiscard]] int TcpPort() const { return tcpPort_; }
  [[nodiscard]] const std::string& SocketPath() const { return socketPath_; }
  // Begins the queue manager's shutdown, stops accepting, breaks every
  // connection and joins every thread the server started.
  void Stop();

  // Asks main to end xbqmsim (the "end" verb).
  std::atomic<bool> endRequested{false};

 private:
  void AcceptLoop(int fd, bool tcp);
  // Takes a place for one more session when the bounds allow it, waiting
  // up to 100 ms for one to become free; false when there is none.
  bool ReservePlace();
  void ReleasePlace();
  // After accept failed for want of descriptors or memory: waits a while.
  void PauseAccepting(int err);
  void ControlLoop();
  // Starts the session of an accepted connection; false when its thread
  // cannot be started (the caller closes the connection).
  bool StartSession(int fd, bool tcp, const std::string& peer);
  void RunSession(int fd, bool tcp, std::string peer);
  // Joins the threads of the sessions that ended.
  void JoinEnded();

  QueueManagerCore& core_;
  int unixFd_ = -1, tcpFd_ = -1, ctlFd_ = -1;
  int tcpPort_ = 0;
  std::string socketPath_, controlPath_;
  bool ownSocket_ = false, ownControl_ = false;  // we created the files
  std::vector<std::thread> acceptors_;
  std::atomic<bool> stopping_{false};
  std::atomic<bool> acceptPaused_{false};  // logged that accepting fails
  ServerOptions opts_;
  struct SessionSlot {
    std::thread thread;
    bool loggedIn = false;
  };
  std::mutex sessionsMu_;                    // guards sessions_, ended_, active_ and pending_
  std::condition_variable sessionsChanged_;  // a session logged in or ended
  std::map<int, SessionSlot> sessions_;      // by socket
  std::vector<std::thread> ended_;           // threads of ended sessions, to join
  int active_ = 0;                           // sessions, and places reserved for them
  int pending_ = 0;                          // of those, not logged in yet
};

}  // namespace xbqm

#endif  // XBM_QMGR_SERVER_H
