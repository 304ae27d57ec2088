/*
 * Holds the deliberate faults of the command server and applies them to encoded replies. The
 * control verbs check their arguments and store a stop flag, a delay and a malformation with its
 * remaining count, all under one mutex; Next hands out a consistent copy of them for one reply
 * set. The spoiling functions take no lock and change only the bytes they are given. Stopping is a
 * handshake: the verb sets the flag, then waits until a call of Parked has confirmed it.
 */
#include "cmdserver/replyfaults.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "pcf/simpcf.h"

namespace xbqm::cmd {
namespace {

constexpr size_t kTypeOffset = 0;
// Longest a get of the command server's thread waits, with a margin.
constexpr std::chrono::seconds kParkBound{5};
constexpr size_t kParameterCountOffset = 32;

// Reads low byte first: the bytes 24 00 00 00 (hex) give 36. Nothing checks the range, so at + 4
// must not exceed the size.
int32_t Get32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | b[at + static_cast<size_t>(i)];
  return static_cast<int32_t>(v);
}

void Put32(std::vector<uint8_t>* b, size_t at, int32_t value) {
  const auto v = static_cast<uint32_t>(value);
  for (size_t i = 0; i < 4; ++i) (*b)[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// Accepts a whole decimal number from 0 to `most`. "5x" fails because strtoll stops at the x, and
// an overflow shows only in errno, hence the reset before the call. *out is written only on
// success, so a caller's preset default survives a failure.
bool ParseCount(const std::string& s, int64_t most, int64_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < 0 || v > most) return false;
  *out = v;
  return true;
}

// A byte-string parameter of `size` bytes that no command defines.
std::vector<uint8_t> Padding(size_t size) {
  // 16 bytes of fixed fields come before the data, so 65536 data bytes give a structure length of
  // 65552.
  std::vector<uint8_t> p(16 + size, 0xA5);
  Put32(&p, 0, XBCFT_BYTE_STRING);
  Put32(&p, 4, static_cast<int32_t>(p.size()));
  Put32(&p, 8, XBBACF_SUB_ID);
  Put32(&p, 12, static_cast<int32_t>(size));
  return p;
}

}  // namespace

std::optional<Malform> ParseMalform(std::string_view name) {
  static constexpr std::pair<std::string_view, Malform> kNames[] = {
      {"off", Malform::kNone},          {"truncated", Malform::kTruncated},
      {"count", Malform::kCount},       {"type", Malform::kType},
      {"correlid", Malform::kCorrelId}, {"oversize", Malform::kOversize},
  };
  for (const auto& [n, kind] : kNames) {
    if (n == name) return kind;
  }
  return std::nullopt;
}

void SpoilReply(Malform kind, std::vector<uint8_t>* frame) {
  // The cases below index into the header without further checks, so a shorter frame is left as it
  // is.
  if (frame->size() < static_cast<size_t>(pcf::kHeaderLength)) return;
  const bool hasParams = frame->size() > static_cast<size_t>(pcf::kHeaderLength);
  switch (kind) {
    case Malform::kNone:
    case Malform::kCorrelId:
      return;
    case Malform::kTruncated:
      // Cut into the last parameter, or into the header when there is none.
      frame->resize(hasParams ? frame->size() - 3 : pcf::kHeaderLength - 3);
      return;
    case Malform::kCount:
      Put32(frame, kParameterCountOffset, Get32(*frame, kParameterCountOffset) + 1);
      return;
    case Malform::kType:
      Put32(frame, hasParams ? pcf::kHeaderLength + kTypeOffset : kTypeOffset, kUnknownType);
      return;
    case Malform::kOversize: {
      const std::vector<uint8_t> pad = Padding(kOversizeBytes);
      // The count goes up with the insertion, which keeps the reply well-formed; only its size is
      // unusual.
      frame->insert(frame->begin() + pcf::kHeaderLength, pad.begin(), pad.end());
      Put32(frame, kParameterCountOffset, Get32(*frame, kParameterCountOffset) + 1);
      return;
    }
  }
}

void SpoilCorrelId(Id24* correlId) {
  // Inverting changes every byte, so the result can never equal the id it came from.
  for (uint8_t& b : *correlId) b = static_cast<uint8_t>(~b);
}

ReplyFaults::Plan ReplyFaults::Next() {
  std::lock_guard lock(mu_);
  Plan p;
  p.stopped = stopped_;
  p.delay = delay_;
  if (malform_ != Malform::kNone && remaining_ != 0) {
    p.malform = malform_;
    // A count of 2 spoils two calls: 2 becomes 1, then 1 becomes 0 and the fault ends. The endless
    // -1 is not counted down.
    if (remaining_ > 0 && --remaining_ == 0) malform_ = Malform::kNone;
  }
  return p;
}

bool ReplyFaults::Parked() {
  std::lock_guard lock(mu_);
  parked_ = stopped_;
  parkedCv_.notify_all();
  return stopped_;
}

void ReplyFaults::AddVerbs(ServiceHost& host) {
  host.AddControlVerb("cmdserver",
                      "cmdserver stop|start                  stop or restart the command server",
                      [this](const std::vector<std::string>& a) { return Server(a); });
  host.AddControlVerb("cmdserver-delay",
                      "cmdserver-delay MS                    delay every command reply by MS ms",
                      [this](const std::vector<std::string>& a) { return Delay(a); });
  host.AddControlVerb("cmdserver-malform",
                      "cmdserver-malform truncated|count|type|correlid|oversize|off [SETS]",
                      [this](const std::vector<std::string>& a) { return Malformed(a); });
}

ControlResult ReplyFaults::Server(const std::vector<std::string>& args) {
  if (args.size() != 1 || (args[0] != "stop" && args[0] != "start")) {
    return {2, "usage: cmdserver stop|start\n"};
  }
  std::unique_lock lock(mu_);
  if (args[0] == "start") {
    // Clearing parked_ makes a later stop wait for a fresh confirmation instead of trusting the
    // old one.
    stopped_ = parked_ = false;
    return {0, "command server started\n"};
  }
  stopped_ = true;
  // A request that the thread is already waiting for may still be served;
  // once it parks, none is.
  if (!parkedCv_.wait_for(lock, kParkBound, [this] { return parked_; })) {
    return {1, "command server did not stop in time\n"};
  }
  return {0, "command server stopped\n"};
}

ControlResult ReplyFaults::Delay(const std::vector<std::string>& args) {
  int64_t ms = 0;
  if (args.size() != 1 || !ParseCount(args[0], int64_t{3600} * 1000, &ms)) {
    return {2, "usage: cmdserver-delay MS (0 to 3600000)\n"};
  }
  std::lock_guard lock(mu_);
  delay_ = std::chrono::milliseconds(ms);
  return {0, "replies delayed by " + std::to_string(ms) + " ms\n"};
}

ControlResult ReplyFaults::Malformed(const std::vector<std::string>& args) {
  const std::string usage =
      "usage: cmdserver-malform truncated|count|type|correlid|oversize|off [SETS]\n";
  if (args.empty() || args.size() > 2) return {2, usage};
  const std::optional<Malform> kind = ParseMalform(args[0]);
  int64_t sets = -1;
  // Zero sets is refused, while a missing count leaves the -1 that means without end.
  if (!kind || (args.size() == 2 && (!ParseCount(args[1], 100000000, &sets) || sets == 0))) {
    return {2, usage};
  }
  std::lock_guard lock(mu_);
  malform_ = *kind;
  remaining_ = *kind == Malform::kNone ? -1 : sets;
  if (*kind == Malform::kNone) return {0, "replies well-formed\n"};
  return {0, "replies " + args[0] +
                 (sets < 0 ? std::string() : " for " + std::to_string(sets) + " sets") + "\n"};
}

}  // namespace xbqm::cmd
