#include "xbmwire.h"

#include <poll.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

namespace xbwire {

namespace {

// Byte i lands at bit 8 * i, so 40 42 0F 00 gives 0x000F4240, or 1000000. Each byte is widened
// before the shift, because shifting an int by 32 or more is undefined. The caller must have
// checked that n bytes are present, and n may be at most 8.
uint64_t GetLE(const uint8_t* p, int n) {
  uint64_t v = 0;
  for (int i = 0; i < n; ++i) v |= static_cast<uint64_t>(p[i]) << (8 * i);
  return v;
}

// Waits until fd is ready for `events` or the deadline passes.
IoResult WaitFd(int fd, short events, int64_t deadline_ms) {
  // The time left is worked out anew on each pass, so signals and shortened sleeps do not stretch
  // the wait beyond the deadline.
  for (;;) {
    int timeout = -1;
    if (deadline_ms >= 0) {
      int64_t left = deadline_ms - NowMs();
      if (left <= 0) return IoResult::kTimeout;
      // Caps one sleep at 1000000 ms so that the cast to int cannot overflow; a longer wait simply
      // goes round the loop again.
      timeout = left > 1000000 ? 1000000 : static_cast<int>(left);
    }
    pollfd pfd{fd, events, 0};
    int r = ::poll(&pfd, 1, timeout);
    // Hang-ups and socket errors also count as ready: the recv or send that follows reports what
    // really happened.
    if (r > 0) return IoResult::kOk;
    if (r == 0) continue;
    if (errno == EINTR) continue;
    return IoResult::kError;
  }
}

// Tries recv before waiting, so bytes that are already there are taken even when the deadline has
// passed. After a failure the number of bytes read is lost, so the caller cannot resume the frame.
IoResult RecvAll(int fd, uint8_t* p, size_t n, int64_t deadline_ms) {
  size_t got = 0;
  while (got < n) {
    ssize_t r = ::recv(fd, p + got, n - got, MSG_DONTWAIT);
    if (r > 0) {
      got += static_cast<size_t>(r);
    } else if (r == 0) {
      return IoResult::kClosed;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      IoResult w = WaitFd(fd, POLLIN, deadline_ms);
      if (w != IoResult::kOk) return w;
    } else if (errno != EINTR) {
      return errno == ECONNRESET ? IoResult::kClosed : IoResult::kError;
    }
  }
  return IoResult::kOk;
}

}  // namespace

int64_t NowMs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

bool Reader::Need(size_t n) {
  // Compares by subtraction, because pos_ + n could wrap for a huge n. pos_ never exceeds the
  // size, so the subtraction itself cannot wrap.
  if (!ok_ || data_.size() - pos_ < n) {
    ok_ = false;
    return false;
  }
  return true;
}

uint8_t Reader::U8() {
  if (!Need(1)) return 0;
  return data_[pos_++];
}

int32_t Reader::I32() {
  if (!Need(4)) return 0;
  auto v = static_cast<uint32_t>(GetLE(data_.data() + pos_, 4));
  pos_ += 4;
  return static_cast<int32_t>(v);
}

std::vector<int32_t> Reader::I32List() {
  const int32_t n = I32();
  // Dividing the bytes left avoids overflow in count * 4. A count of 3 with 8 bytes left fails,
  // since 8 / 4 is 2. Once past this check, the reads below cannot run short.
  if (!ok_ || n < 0 || static_cast<size_t>(n) > (data_.size() - pos_) / 4) {
    Fail();
    return {};
  }
  std::vector<int32_t> values(static_cast<size_t>(n));
  for (int32_t& v : values) v = I32();
  return values;
}

int64_t Reader::I64() {
  if (!Need(8)) return 0;
  uint64_t v = GetLE(data_.data() + pos_, 8);
  pos_ += 8;
  return static_cast<int64_t>(v);
}

// An empty span means either a zero length or a failure; only ok() tells them apart.
std::span<const uint8_t> Reader::Bytes() {
  if (!Need(4)) return {};
  auto n = static_cast<uint32_t>(GetLE(data_.data() + pos_, 4));
  pos_ += 4;
  if (!Need(n)) return {};
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::string_view Reader::View() {
  auto b = Bytes();
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

std::string Reader::Str() {
  auto b = Bytes();
  return std::string(reinterpret_cast<const char*>(b.data()), b.size());
}

// A wrong length clears out, so a caller that checks ok() late sees zeros rather than stale bytes.
void Reader::Fixed(uint8_t* out, size_t n) {
  auto b = Bytes();
  if (!ok_ || b.size() != n) {
    ok_ = false;
    std::memset(out, 0, n);
    return;
  }
  if (n > 0) std::memcpy(out, b.data(), n);
}

bool ParseHeader(std::span<const uint8_t> body, uint16_t* version, uint16_t* op,
                 std::span<const uint8_t>* fields) {
  // On false the three outputs are left untouched.
  if (body.size() < 4) return false;
  *version = static_cast<uint16_t>(GetLE(body.data(), 2));
  *op = static_cast<uint16_t>(GetLE(body.data() + 2, 2));
  *fields = body.subspan(4);
  return true;
}

IoResult SendAll(int fd, const uint8_t* p, size_t n, int64_t deadline_ms) {
  size_t sent = 0;
  while (sent < n) {
    // MSG_NOSIGNAL makes a vanished peer show up as EPIPE, reported as kClosed, instead of a
    // SIGPIPE that would by default end the process.
    ssize_t r = ::send(fd, p + sent, n - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (r > 0) {
      sent += static_cast<size_t>(r);
      continue;
    }
    if (r < 0 && errno == EINTR) continue;
    if (r < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      IoResult w = WaitFd(fd, POLLOUT, deadline_ms);
      if (w != IoResult::kOk) return w;
      continue;
    }
    return (errno == EPIPE || errno == ECONNRESET) ? IoResult::kClosed : IoResult::kError;
  }
  return IoResult::kOk;
}

IoResult RecvFrame(int fd, std::vector<uint8_t>* body, uint32_t max_len, int64_t deadline_ms) {
  uint8_t hdr[kFrameHeader];
  IoResult r = RecvAll(fd, hdr, sizeof hdr, deadline_ms);
  if (r != IoResult::kOk) return r;
  auto n = static_cast<uint32_t>(GetLE(hdr, 4));
  // The limits come first because the resize below commits memory for the declared length. A
  // refused body stays unread in the socket, so the stream is no longer at the start of a frame.
  if (n > max_len || n > kMaxFrame) return IoResult::kTooBig;
  body->resize(n);
  if (n == 0) return IoResult::kOk;
  return RecvAll(fd, body->data(), n, deadline_ms);
}

// How long non-blocking reads are tried before sleeping in poll.
constexpr int64_t kSpinNs = 50000;

// True when this process may run on more than one CPU: only then can the
// peer answer while this thread spins. Decided once.
bool SpinWorthwhile() {
  static const bool worthwhile = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return ::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 1;
  }();
  return worthwhile;
}

int64_t NowNs() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}
// The buffer a frame reader starts with; it grows beyond as bytes arrive.
constexpr size_t kInitialBuffer = size_t{16} * 1024;

IoResult FrameReader::Fill(int fd, size_t want, int64_t deadline_ms) {
  // want: the bytes needed from start_. A partial frame moves to the front
  // when it would not fit behind; the buffer grows only as bytes arrive, so
  // a length that a peer declares costs nothing until it sends the bytes.
  if (end_ - start_ >= want) return IoResult::kOk;
  if (start_ > 0 && buf_.size() - start_ < want) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  if (buf_.size() < kInitialBuffer) buf_.resize(kInitialBuffer);
  // The answer to a request usually comes within microseconds: try for a
  // short time before waiting, which costs a wake-up; on one CPU spinning
  // would only keep the peer from answering. Then wait: in one blocking
  // receive, or else in poll and a receive.
  const int64_t spinUntil = SpinWorthwhile() ? NowNs() + kSpinNs : 0;
  while (end_ - start_ < want) {
    if (end_ == buf_.size()) buf_.resize(std::min(buf_.size() * 2, start_ + want));
    const bool spinning = spinUntil != 0 && NowNs() < spinUntil;
    IoResult r = IoResult::kOk;
    if (blocking_ && !spinning) {
      r = ReceiveBlocking(fd, deadline_ms);
    } else {
      bool nothing = false;
      r = Receive(fd, MSG_DONTWAIT, &nothing);
      if (r == IoResult::kOk && nothing && !spinning) r = WaitFd(fd, POLLIN, deadline_ms);
    }
    if (r != IoResult::kOk) return r;
  }
  return IoResult::kOk;
}

IoResult FrameReader::Receive(int fd, int flags, bool* nothing) {
  const ssize_t r = ::recv(fd, buf_.data() + end_, buf_.size() - end_, flags);
  if (r > 0) {
    end_ += static_cast<size_t>(r);
    return IoResult::kOk;
  }
  if (r == 0) return IoResult::kClosed;
  if (errno == EAGAIN || errno == EWOULDBLOCK) *nothing = true;
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return IoResult::kOk;
  return errno == ECONNRESET ? IoResult::kClosed : IoResult::kError;
}

IoResult FrameReader::ReceiveBlocking(int fd, int64_t deadline_ms) {
  // The timeout the socket should have: the time left, or none. One that
  // is off by a little (a hundredth, at least 5 ms) is kept: the call's
  // deadline is a bound on a queue manager that stopped answering, and
  // setting it anew for every read would cost a system call each.
  int64_t wantMs = 0;
  if (deadline_ms >= 0) {
    wantMs = deadline_ms - NowMs();
    if (wantMs <= 0) return IoResult::kTimeout;
  }
  const int64_t slack = std::max<int64_t>(5, wantMs / 100);
  const bool keep = wantMs == 0 ? receiveTimeoutMs_ == 0
                                : receiveTimeoutMs_ != 0 && receiveTimeoutMs_ <= wantMs + slack &&
                                      receiveTimeoutMs_ + slack >= wantMs;
  if (!keep) {
    timeval tv{static_cast<time_t>(wantMs / 1000), static_cast<suseconds_t>(wantMs % 1000 * 1000)};
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) return IoResult::kError;
    receiveTimeoutMs_ = wantMs;
  }
  // A timeout of the socket returns nothing: the loop sees whether the
  // deadline has come.
  bool timedOut = false;
  return Receive(fd, 0, &timedOut);
}

IoResult FrameReader::Next(int fd, std::span<const uint8_t>* body, uint32_t max_len,
                           int64_t deadline_ms, int64_t frame_timeout_ms) {
  *body = {};
  // Waits for the first byte under the caller's deadline alone, so idle time between frames does
  // not count against the frame's own limit.
  IoResult r = Fill(fd, 1, deadline_ms);
  if (r != IoResult::kOk) return r;
  // A frame has begun: it must be whole within frame_timeout_ms.
  if (frame_timeout_ms >= 0) {
    const int64_t limit = NowMs() + frame_timeout_ms;
    // A negative deadline means no limit and must be replaced, because std::min would pick it and
    // wait forever.
    deadline_ms = deadline_ms < 0 ? limit : std::min(deadline_ms, limit);
  }
  r = Fill(fd, kFrameHeader, deadline_ms);
  if (r != IoResult::kOk) return r;
  auto n = static_cast<uint32_t>(GetLE(buf_.data() + start_, 4));
  // start_ has not moved yet, so after a refusal or a timeout the partial frame stays buffered and
  // the next call resumes it.
  if (n > max_len || n > kMaxFrame) return IoResult::kTooBig;
  r = Fill(fd, kFrameHeader + n, deadline_ms);
  if (r != IoResult::kOk) return r;
  *body = std::span<const uint8_t>(buf_.data() + start_ + kFrameHeader, n);
  start_ += kFrameHeader + n;
  // Resets the offsets only; the bytes stay in place, so *body remains valid.
  if (start_ == end_) start_ = end_ = 0;
  return IoResult::kOk;
}

void FrameReader::Wipe() {
  // With nothing unread, Next has set both offsets to 0, so start_ no longer tells where the old
  // frames lay and the whole buffer is cleared. Otherwise only the part before start_ is, to spare
  // the unread bytes. The last body handed out is wiped too, so use it first.
  size_t upto = start_ == end_ ? buf_.size() : start_;
  std::fill(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(upto), uint8_t{0});
}

void FrameReader::Shrink() {
  if (buf_.size() > size_t{1024} * 1024 && end_ - start_ <= kInitialBuffer) {
    SecretBytes small;
    small.insert(small.end(), buf_.begin() + static_cast<std::ptrdiff_t>(start_),
                 buf_.begin() + static_cast<std::ptrdiff_t>(end_));
    small.resize(kInitialBuffer);
    end_ -= start_;
    start_ = 0;
    buf_ = std::move(small);
  }
}

std::string RuntimeDir() {
  const char* env = std::getenv("XBM_RUNTIME_DIR");
  // A variable set to the empty string counts as unset, and XDG_RUNTIME_DIR is used only when it
  // is an absolute path.
  if (env != nullptr && env[0] != '\0') return env;
  const char* xdg = std::getenv("XDG_RUNTIME_DIR");
  if (xdg != nullptr && xdg[0] == '/') return std::string(xdg) + "/xbm";
  return "/tmp/xbm-" + std::to_string(static_cast<unsigned long>(getuid()));
}

namespace {

// Replacing '/' keeps the result a single path component. Explicit ranges are used so that the
// locale has no say in what counts as a letter.
std::string SafeName(const std::string& qmgr) {
  std::string s;
  for (char ch : qmgr) {
    bool ok = (ch >= 'A' && ch <= 'Z') || (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') ||
              ch == '.' || ch == '_' || ch == '%';
    s.push_back(ok ? ch : '&');
  }
  return s;
}

}  // namespace

std::string QMgrSocketPath(const std::string& dir, const std::string& qmgr) {
  return dir + "/" + SafeName(qmgr) + ".qm";
}

std::string ControlSocketPath(const std::string& dir, const std::string& qmgr) {
  return dir + "/" + SafeName(qmgr) + ".ctl";
}

}  // namespace xbwire
