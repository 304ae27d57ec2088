// xbmwire.h - the wire protocol between the client library and the
// simulated queue manager.
//
// A frame is a 4-byte little-endian length N followed by N bytes: a 2-byte
// protocol version, a 2-byte operation code and the operation's fields. Every
// field is marshalled on its own (integers little-endian, byte strings and
// texts as a 4-byte length and the bytes); no structure crosses as memory.
// The length of a frame, and of every field inside it, is checked against
// what is actually present before anything is allocated or copied.
//
// The exchange is strictly request and reply: the client sends one request
// frame and reads one reply frame, whose first fields are the completion
// code and the reason code.
//
// Writer and Reader are plain values without synchronization.
#ifndef XBM_WIRE_XBMWIRE_H
#define XBM_WIRE_XBMWIRE_H

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "secret.h"

namespace xbwire {

inline constexpr uint16_t kProtocolVersion = 1;
// The largest frame either side accepts; larger lengths close the
// connection. Bounds the memory of one connection.
inline constexpr uint32_t kMaxFrame = 105 * 1024 * 1024;
inline constexpr size_t kFrameHeader = 4;

enum class Op : uint16_t {
  kConnect = 1,
  kDisconnect = 2,
  kOpen = 3,
  kClose = 4,
  kPut = 5,
  kPut1 = 6,
  kGet = 7,
  kInq = 8,
  kSet = 9,
  kSub = 10,
  kSubRq = 11,
  kBegin = 12,
  kCommit = 13,
  kBackout = 14,
  kPing = 15,
  kControl = 100,  // a control command (control socket only)
  kLast = 100,
};

// Builds one frame. Start() reserves the length and writes the version and
// the operation; Finish() fills in the length. `Buffer` is the storage of
// the frame: std::vector<uint8_t>, or SecretBytes (secret.h) for a frame that
// carries a password, so that no copy is left behind as the frame grows.
template <typename Buffer>
class BasicWriter {
 public:
  void Start(Op op) {
    buf_.clear();
    PutLE(0, 4);
    PutLE(kProtocolVersion, 2);
    PutLE(static_cast<uint16_t>(op), 2);
  }
  void U8(uint8_t v) { buf_.push_back(v); }
  void I32(int32_t v) { PutLE(static_cast<uint32_t>(v), 4); }
  // A count followed by the values; Reader::I32List reads it back.
  void I32List(std::span<const int32_t> values) {
    I32(static_cast<int32_t>(values.size()));
    for (int32_t v : values) I32(v);
  }
  void I64(int64_t v) { PutLE(static_cast<uint64_t>(v), 8); }
  void Bytes(std::span<const uint8_t> b) { Bytes(b.data(), b.size()); }
  void Bytes(const void* p, size_t n) {
    PutLE(static_cast<uint32_t>(n), 4);
    const auto* b = static_cast<const uint8_t*>(p);
    if (n > 0) buf_.insert(buf_.end(), b, b + n);
  }
  void Str(std::string_view s) { Bytes(s.data(), s.size()); }
  // Returns the whole frame, length prefix included.
  const Buffer& Finish() {
    const auto n = static_cast<uint32_t>(buf_.size() - kFrameHeader);
    for (size_t i = 0; i < 4; ++i) buf_[i] = static_cast<uint8_t>(n >> (8 * i));
    return buf_;
  }
  std::span<const uint8_t> Frame() { return {Finish().data(), buf_.size()}; }
  Buffer& buffer() { return buf_; }

 private:
  void PutLE(uint64_t v, int n) {
    for (int i = 0; i < n; ++i) buf_.push_back(static_cast<uint8_t>(v >> (8 * i)));
  }
  Buffer buf_;
};

using Writer = BasicWriter<std::vector<uint8_t>>;
using SecretWriter = BasicWriter<SecretBytes>;

// Reads the fields of one frame body. The first failure sticks: every later
// read returns a zero value and ok() stays false.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> body) : data_(body) {}
  uint8_t U8();
  int32_t I32();
  int64_t I64();
  // A count followed by that many 32-bit integers. A negative count, or one
  // larger than the bytes left can hold, fails the reader before anything is
  // allocated.
  std::vector<int32_t> I32List();
  // A length-prefixed byte string; the span points into the frame.
  std::span<const uint8_t> Bytes();
  std::string Str();
  // The same as a view into the frame: no copy is made (for secrets).
  std::string_view View();
  // Reads a byte string that must be exactly n bytes long into out.
  void Fixed(uint8_t* out, size_t n);
  [[nodiscard]] bool ok() const { return ok_; }
  [[nodiscard]] bool AtEnd() const { return ok_ && pos_ == data_.size(); }
  [[nodiscard]] size_t Remaining() const { return ok_ ? data_.size() - pos_ : 0; }
  void Fail() { ok_ = false; }

 private:
  bool Need(size_t n);
  std::span<const uint8_t> data_;
  size_t pos_ = 0;
  bool ok_ = true;
};

// Message properties travel as a count and, for each property, its name, its
// type and its value. P is any record with `name`, `type` and `value` (bytes).
template <typename P>
void WriteProperties(Writer& w, const std::vector<P>& props) {
  w.I32(static_cast<int32_t>(props.size()));
  for (const P& p : props) {
    w.Str(p.name);
    w.I32(p.type);
    w.Bytes(p.value.data(), p.value.size());
  }
}

// Reads what WriteProperties wrote into `props`. A property takes at least 12
// bytes, so a count that the bytes left cannot hold fails the reader before
// anything is allocated.
template <typename P>
void ReadProperties(Reader& r, std::vector<P>* props) {
  const int32_t n = r.I32();
  if (!r.ok() || n < 0 || static_cast<size_t>(n) > r.Remaining() / 12) {
    r.Fail();
    return;
  }
  props->clear();
  props->reserve(static_cast<size_t>(n));
  for (int32_t i = 0; i < n && r.ok(); ++i) {
    P p;
    p.name = r.Str();
    p.type = r.I32();
    auto v = r.Bytes();
    p.value.assign(v.begin(), v.end());
    props->push_back(std::move(p));
  }
}

// Splits a frame body into version and operation; false when it is too short.
bool ParseHeader(std::span<const uint8_t> body, uint16_t* version, uint16_t* op,
                 std::span<const uint8_t>* fields);

enum class IoResult { kOk, kClosed, kTimeout, kError, kTooBig };

// Writes all bytes; deadline_ms < 0 waits without limit.
IoResult SendAll(int fd, const uint8_t* p, size_t n, int64_t deadline_ms);
// Reads one frame body (without the length prefix) into body, refusing a
// length above max_len. deadline_ms is an absolute monotonic time in
// milliseconds (see NowMs), or < 0 for no limit.
IoResult RecvFrame(int fd, std::vector<uint8_t>* body, uint32_t max_len, int64_t deadline_ms);
int64_t NowMs();

// Reads frames from one socket through a buffer, so that a frame usually
// takes one system call; bytes of a following frame stay buffered. The
// buffer grows only with the bytes that arrive (from 16 KiB, doubling), never
// ahead of them to the length a frame declares.
class FrameReader {
 public:
  // Reads the next frame. *body views its bytes (without the length prefix)
  // in the reader's buffer, valid until the next call of any method.
  // deadline_ms bounds the whole wait (< 0: none); once the first byte of
  // the frame has come, the rest must come within frame_timeout_ms (< 0:
  // no limit of its own).
  IoResult Next(int fd, std::span<const uint8_t>* body, uint32_t max_len, int64_t deadline_ms,
                int64_t frame_timeout_ms = -1);
  // For a socket in blocking mode: once the short spin of non-blocking
  // receives is over (there is none for a process on one CPU), a read
  // waits in one blocking receive, bounded by the socket's receive timeout
  // (SO_RCVTIMEO), which is set only when the time left to the deadline
  // moves away from it. Without this, the wait is a poll and a receive
  // after the failed one.
  void UseBlockingReceives() { blocking_ = true; }
  // The bytes the buffer holds room for.
  [[nodiscard]] size_t capacity() const { return buf_.size(); }
  // Releases a buffer grown for a large frame.
  void Shrink();
  // Overwrites the bytes of the frames already read (they held a secret).
  void Wipe();

 private:
  IoResult Fill(int fd, size_t want, int64_t deadline_ms);
  // The reads of Fill: one receive into the buffer's free end (*nothing
  // set when no byte came), and one that blocks until the deadline at most.
  IoResult Receive(int fd, int flags, bool* nothing);
  IoResult ReceiveBlocking(int fd, int64_t deadline_ms);
  bool blocking_ = false;
  int64_t receiveTimeoutMs_ = 0;  // the socket's SO_RCVTIMEO; 0: none
  // Secret bytes: a connect request holds a password, and no copy of it
  // may be left behind when the buffer grows or goes.
  SecretBytes buf_;
  size_t start_ = 0, end_ = 0;
};

// The directory of the local queue managers' sockets: XBM_RUNTIME_DIR when
// set, else $XDG_RUNTIME_DIR/xbm, else /tmp/xbm-<uid>.
std::string RuntimeDir();
// The socket of a queue manager for applications, and its control socket.
// Characters other than letters, digits, '.', '_' and '%' in the name are
// written as '&'.
std::string QMgrSocketPath(const std::string& dir, const std::string& qmgr);
std::string ControlSocketPath(const std::string& dir, const std::string& qmgr);

}  // namespace xbwire

#endif  // XBM_WIRE_XBMWIRE_H
