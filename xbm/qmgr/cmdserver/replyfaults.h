// replyfaults.h - what the command server can be told to do wrong, for the
// tests of applications under a failing queue manager: stop reading its
// queue, answer late, or answer with replies that are malformed or larger
// than a client's buffers.
//
// The control verbs (registered by the command server):
//   cmdserver stop|start          stop reading the command queue; start again
//   cmdserver-delay MS            delay every reply set by MS milliseconds
//   cmdserver-malform KIND [N]    spoil the next N reply sets (every one
//                                 when N is left out) in the way KIND says;
//                                 KIND "off" ends it
#ifndef XBM_QMGR_CMDSERVER_REPLYFAULTS_H
#define XBM_QMGR_CMDSERVER_REPLYFAULTS_H

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "services.h"

namespace xbqm::cmd {

enum class Malform {
  kNone,
  kTruncated,  // the last structure of every reply is cut short by 3 bytes
  kCount,      // the header's ParameterCount is one more than the parameters
  kType,       // the first parameter (the header when none) has type 9999
  kCorrelId,   // the reply's CorrelId is the request's MsgId inverted
  kOversize,   // a byte string of kOversizeBytes is added as the first parameter
};

inline constexpr int32_t kUnknownType = 9999;
inline constexpr size_t kOversizeBytes = size_t{64} * 1024;

// "truncated", "count", "type", "correlid", "oversize", "off".
std::optional<Malform> ParseMalform(std::string_view name);

// Spoils one reply (its PCF bytes) as `kind` says; kCorrelId does not touch
// the bytes (see SpoilCorrelId).
void SpoilReply(Malform kind, std::vector<uint8_t>* frame);
void SpoilCorrelId(Id24* correlId);

// The faults in force; thread-safe.
class ReplyFaults {
 public:
  struct Plan {
    bool stopped = false;
    std::chrono::milliseconds delay{0};
    Malform malform = Malform::kNone;
  };

  // What the next reply set gets; takes one from the count of spoiled sets.
  Plan Next();
  // Asked by the command server's thread before it reads a request: true
  // while stopped. A stop takes effect once the thread has asked.
  bool Parked();

  // The control verbs, registered on `host`.
  void AddVerbs(ServiceHost& host);

  ControlResult Server(const std::vector<std::string>& args);
  ControlResult Delay(const std::vector<std::string>& args);
  ControlResult Malformed(const std::vector<std::string>& args);

 private:
  std::mutex mu_;
  std::condition_variable parkedCv_;
  bool stopped_ = false;
  bool parked_ = false;  // the thread has seen stopped_
  std::chrono::milliseconds delay_{0};
  Malform malform_ = Malform::kNone;
  int64_t remaining_ = -1;  // spoiled sets still to come; -1 without end
};

}  // namespace xbqm::cmd

#endif  // XBM_QMGR_CMDSERVER_REPLYFAULTS_H
