// server.h - the network side of xbqmsim: the listening sockets for
// applications (a Unix domain socket named after the queue manager and,
// optionally, TCP), one thread per connection running the wire protocol,
// and the control socket that xbqmctl talks to.
#ifndef XBM_QMGR_SERVER_H
#define XBM_QMGR_SERVER_H

#include <atomic>
#include <condition_variable>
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
};

class Server {
 public:
  explicit Server(QueueManagerCore& core);
  ~Server();
  // Binds and starts accepting. Returns an error text, empty on success.
  std::string Start(const ServerOptions& opts);
  int TcpPort() const { return tcpPort_; }
  const std::string& SocketPath() const { return socketPath_; }
  // Stops accepting, breaks every connection and waits for their threads.
  void Stop();

  // Asks main to end xbqmsim (the "end" verb).
  std::atomic<bool> endRequested{false};

 private:
  void AcceptLoop(int fd, bool tcp);
  void ControlLoop();
  void RunSession(int fd, bool tcp, std::string peer);

  QueueManagerCore& core_;
  int unixFd_ = -1, tcpFd_ = -1, ctlFd_ = -1;
  int tcpPort_ = 0;
  std::string socketPath_, controlPath_;
  bool ownSocket_ = false, ownControl_ = false;  // we created the files
  std::vector<std::thread> acceptors_;
  std::atomic<bool> stopping_{false};
  std::mutex sessionsMu_;                 // guards sessions_ and active_
  std::condition_variable sessionsDone_;  // active_ reached 0
  std::map<int, bool> sessions_;          // open session sockets
  int active_ = 0;
};

}  // namespace xbqm

#endif  // XBM_QMGR_SERVER_H
