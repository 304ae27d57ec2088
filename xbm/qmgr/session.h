// session.h - one application connection of xbqmsim: reads its request
// frames, runs the handler of each request's operation against the core and
// writes the reply.
//
// A session is used by the one thread that runs it. It ends at a disconnect,
// when the peer goes, at the first malformed request (which closes this
// connection only) and when the server shuts the socket down.
#ifndef XBM_QMGR_SESSION_H
#define XBM_QMGR_SESSION_H

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qmgr.h"
#include "xbmwire.h"

namespace xbqm {

// The times a session allows its peer.
struct SessionLimits {
  int64_t loginTimeoutMs = 30000;  // from the start to a successful connect
  int64_t frameTimeoutMs = 30000;  // from the first byte of a request to its last
  // Each reply frame leaves this long after it is ready, as over a network
  // whose round trip takes that time; 0 sends at once.
  int64_t replyDelayUs = 0;
};

class Session {
 public:
  // "fd" stays open and owned by the caller; "tcp" tells a client
  // connection (with the peer's address in "peer") from a local one.
  // "onLogin" runs once, when the connect request succeeded.
  Session(QueueManagerCore& core, int fd, bool tcp, std::string peer, SessionLimits limits,
          std::function<void()> onLogin);
  // Serves requests until the connection ends; then disconnects from the
  // core (backing out a unit of work) unless the application disconnected.
  void Run();

  // What a handler tells the loop once it has read its request.
  enum class Next {
    kReply,          // send the reply and go on
    kReplyAndClose,  // send the reply, then end
    kMalformed,      // the request did not parse: end without a reply
  };
  using Handler = Next (Session::*)(xbwire::Reader& r, Reason injected);

 private:
  // One frame; false when the session ends.
  bool Serve(std::span<const uint8_t> body);
  // Sends the reply in w_; false when the peer is gone.
  bool SendReply();
  void WriteStatus(Reason reason);

  // One handler per operation; "injected" is a failure injected for the
  // operation's verb (XBRC_NONE when there is none).
  Next Connect(xbwire::Reader& r, Reason injected);
  Next Disconnect(xbwire::Reader& r, Reason injected);
  Next Ping(xbwire::Reader& r, Reason injected);
  Next Open(xbwire::Reader& r, Reason injected);
  Next Close(xbwire::Reader& r, Reason injected);
  Next Put(xbwire::Reader& r, Reason injected);
  Next Put1(xbwire::Reader& r, Reason injected);
  Next Get(xbwire::Reader& r, Reason injected);
  Next Inq(xbwire::Reader& r, Reason injected);
  Next Set(xbwire::Reader& r, Reason injected);
  Next Sub(xbwire::Reader& r, Reason injected);
  Next SubRq(xbwire::Reader& r, Reason injected);
  Next Begin(xbwire::Reader& r, Reason injected);
  Next Commit(xbwire::Reader& r, Reason injected);
  Next Backout(xbwire::Reader& r, Reason injected);
  Next PutCommon(xbwire::Reader& r, Reason injected, bool put1);
  Next UnitOfWork(xbwire::Reader& r, Reason injected, Reason (QueueManagerCore::*verb)(Conn&));

  struct Operation {
    xbwire::Op op;
    const char* verb;  // the verb whose injected failures apply; "" for none
    Handler handler;
  };
  static const Operation* Find(xbwire::Op op);
  static const Operation kOperations[];

  QueueManagerCore& core_;
  const int fd_;
  const bool tcp_;
  const std::string peer_;
  const std::string qmgrName_;
  const SessionLimits limits_;
  const int64_t loginDeadline_;  // monotonic ms
  std::function<void()> onLogin_;
  std::shared_ptr<Conn> conn_;
  bool normalEnd_ = false;
  xbwire::FrameReader frames_;
  xbwire::Writer w_;
};

}  // namespace xbqm

#endif  // XBM_QMGR_SESSION_H
