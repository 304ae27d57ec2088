// The connection core of the client library: its process-wide state, the
// field helpers and the exchange of one request and reply.
#include "xbmclient.h"

#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace xbclient {

std::mutex g_mu;
std::unordered_map<XBHCONN, std::shared_ptr<Conn>> g_conns;
std::unordered_map<XBHMSG, MsgHandle> g_msgs;
XBHCONN g_nextHconn = 0x01000001;
XBHMSG g_nextHmsg = 0x100000001LL;

void Set(XBLONG* cc, XBLONG* rc, XBLONG c, XBLONG r) {
  if (cc != nullptr) *cc = c;
  if (rc != nullptr) *rc = r;
}

void Fail(XBLONG* cc, XBLONG* rc, XBLONG r) {
  Set(cc, rc, XBCC_FAILED, r);
}

bool IdIs(const char* id, const char* want) {
  return std::memcmp(id, want, 4) == 0;
}

// A fixed-width text field: up to the first NUL, trailing blanks removed.
std::string FromField(const char* p, size_t n) {
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(p, len);
}

// Writes a text into a fixed-width field, padded with blanks.
void ToField(char* p, size_t n, const std::string& s) {
  size_t k = std::min(n, s.size());
  std::copy_n(s.data(), k, p);
  if (k < n) std::memset(p + k, ' ', n - k);
}

// Writes a text into a fixed-width field, NUL-padded (names the caller may
// print as C strings).
void ToNameField(char* p, size_t n, const std::string& s) {
  size_t k = std::min(n, s.size());
  std::copy_n(s.data(), k, p);
  if (k < n) std::memset(p + k, 0, n - k);
}

// Reads a variable-length string of a structure that starts at base.
bool ReadCharV(const void* base, const XBCHARV& v, std::string* out, size_t limit) {
  out->clear();
  if (v.VSLength == 0) return true;
  const char* p = static_cast<const char*>(v.VSPtr);
  if (p == nullptr && v.VSOffset > 0) p = static_cast<const char*>(base) + v.VSOffset;
  if (p == nullptr) return v.VSLength <= 0;
  size_t n = 0;
  if (v.VSLength < 0) {
    if (v.VSLength != -1) return false;
    while (n <= limit && p[n] != '\0') ++n;
  } else {
    n = static_cast<size_t>(v.VSLength);
  }
  if (n > limit) return false;
  out->assign(p, n);
  return true;
}

// Writes an output variable-length string: at most VSBufSize bytes, and
// VSLength the whole length.
void WriteCharV(void* base, XBCHARV* v, const std::string& s) {
  char* p = static_cast<char*>(v->VSPtr);
  if (p == nullptr && v->VSOffset > 0) p = static_cast<char*>(base) + v->VSOffset;
  if (p != nullptr && v->VSBufSize > 0) {
    size_t n = std::min(static_cast<size_t>(v->VSBufSize), s.size());
    std::memcpy(p, s.data(), n);
    if (n < static_cast<size_t>(v->VSBufSize)) p[n] = '\0';
  }
  v->VSLength = static_cast<XBLONG>(s.size());
}

namespace {

// How long a call waits for the queue manager's answer beyond its own wait
// interval; XBM_CALL_TIMEOUT_MS overrides the 10 seconds.
int64_t CallTimeoutMs() {
  const char* env = std::getenv("XBM_CALL_TIMEOUT_MS");
  if (env != nullptr) {
    char* end = nullptr;
    long long v = std::strtoll(env, &end, 10);
    if (end != env && *end == '\0' && v > 0) return static_cast<int64_t>(v);
  }
  return 10000;
}

// Sends the request frame and reads the reply into body. The caller holds
// c.mu. False when the connection broke (it is then marked broken).
bool Exchange(Conn& c, std::span<const uint8_t> frame, std::span<const uint8_t>* body,
              int64_t extraWaitMs, uint16_t* op) {
  if (c.broken) return false;
  int64_t deadline = extraWaitMs < 0 ? -1 : xbwire::NowMs() + CallTimeoutMs() + extraWaitMs;
  if (xbwire::SendAll(c.fd, frame.data(), frame.size(), deadline) != xbwire::IoResult::kOk) {
    MarkBroken(c);
    return false;
  }
  if (c.frames.Next(c.fd, body, xbwire::kMaxFrame, deadline) != xbwire::IoResult::kOk) {
    MarkBroken(c);
    return false;
  }
  uint16_t version = 0;
  std::span<const uint8_t> fields;
  if (!xbwire::ParseHeader(*body, &version, op, &fields) || version != xbwire::kProtocolVersion) {
    MarkBroken(c);
    return false;
  }
  return true;
}

}  // namespace

std::shared_ptr<Conn> FindConn(XBHCONN h) {
  std::lock_guard<std::mutex> lk(g_mu);
  auto it = g_conns.find(h);
  return it == g_conns.end() ? nullptr : it->second;
}

void MarkBroken(Conn& c) {
  c.broken = true;
  if (c.fd >= 0) ::shutdown(c.fd, SHUT_RDWR);
}

bool Call(Conn& c, std::span<const uint8_t> frame, Reply* rep, int64_t extraWaitMs) {
  uint16_t op = 0;
  if (!Exchange(c, frame, &rep->body, extraWaitMs, &op)) return false;
  rep->r.emplace(rep->body.subspan(4));
  rep->cc = rep->r->I32();
  rep->reason = rep->r->I32();
  if (!rep->r->ok()) {
    MarkBroken(c);
    rep->cc = XBCC_FAILED;
    rep->reason = XBRC_CONNECTION_BROKEN;
    return false;
  }
  return true;
}

std::vector<Property>* HandleProps(XBHMSG h) {
  auto it = g_msgs.find(h);
  return it == g_msgs.end() ? nullptr : &it->second.props;
}

}  // namespace xbclient
