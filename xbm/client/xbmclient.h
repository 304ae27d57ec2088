// xbmclient.h - the connection core of the client library, shared by the
// sources of its verbs (connecting, data verbs, message properties,
// callbacks): connections and message handles, the conversion of
// fixed-width fields, and the exchange of one request and its reply.
//
// Process-wide state (defined in xbmclient.cpp):
//   g_mu      guards g_conns, g_msgs and the handle counters.
//   Conn::mu  serialises the calls of one connection on its socket.
//   Conn::cbMu guards the connection's callback registrations.
// No lock is held while a callback function runs.
#ifndef XBM_CLIENT_XBMCLIENT_H
#define XBM_CLIENT_XBMCLIENT_H

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "xbm.h"
#include "xbmwire.h"

// The verbs are the only symbols the library exports.
#define XBM_EXPORT extern "C" __attribute__((visibility("default")))

namespace xbclient {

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
  bool broken = false;         // GUARDED_BY(mu)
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

extern std::mutex g_mu;  // guards everything below
extern std::unordered_map<XBHCONN, std::shared_ptr<Conn>> g_conns;
extern std::unordered_map<XBHMSG, MsgHandle> g_msgs;
extern XBHCONN g_nextHconn;
extern XBHMSG g_nextHmsg;

// Sets the completion code and the reason, either pointer may be null.
void Set(XBLONG* cc, XBLONG* rc, XBLONG c, XBLONG r);
void Fail(XBLONG* cc, XBLONG* rc, XBLONG r);

bool IdIs(const char* id, const char* want);
// A fixed-width text field: up to the first NUL, trailing blanks removed.
std::string FromField(const char* p, size_t n);
// Writes a text into a fixed-width field, padded with blanks.
void ToField(char* p, size_t n, const std::string& s);
// Writes a text into a fixed-width field, NUL-padded (names the caller may
// print as C strings).
void ToNameField(char* p, size_t n, const std::string& s);
// Reads a variable-length string of a structure that starts at base.
bool ReadCharV(const void* base, const XBCHARV& v, std::string* out, size_t limit);
// Writes an output variable-length string: at most VSBufSize bytes, and
// VSLength the whole length.
void WriteCharV(void* base, XBCHARV* v, const std::string& s);

std::shared_ptr<Conn> FindConn(XBHCONN h);
// Marks the connection broken and shuts its socket down. The caller holds
// c.mu.
void MarkBroken(Conn& c);

// One call: the reply reader positioned after cc and reason, or nothing
// when the connection broke (cc/rc are then set). The reply stays valid
// until the next call on the connection.
struct Reply {
  std::span<const uint8_t> body;  // in the connection's frame reader: valid while c.mu is held
  std::optional<Reader> r;
  XBLONG cc = XBCC_FAILED;
  XBLONG reason = XBRC_CONNECTION_BROKEN;
};
// Sends the request frame (or the one in w) and reads its reply; extraWaitMs is the call's own
// wait beyond the usual answer time (< 0 without limit). The caller holds
// c.mu. False when the connection broke.
bool Call(Conn& c, std::span<const uint8_t> frame, Reply* rep, int64_t extraWaitMs = 0);
inline bool Call(Conn& c, Writer& w, Reply* rep, int64_t extraWaitMs = 0) {
  return Call(c, w.Frame(), rep, extraWaitMs);
}

// The properties of a message handle, or null. The caller holds g_mu.
std::vector<Property>* HandleProps(XBHMSG h);

// Ends callback consumption of the connection and waits for its thread,
// unless called on that thread.
void StopConsumer(Conn& c);

}  // namespace xbclient

#endif  // XBM_CLIENT_XBMCLIENT_H
