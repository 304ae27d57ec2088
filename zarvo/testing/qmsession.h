// Helpers for tests that drive a running simulated queue manager through the
// binding's verbs: queue opens, the queue-clearing loop, the decoding of one
// PCF message with the binding's codec, and the exchange of one PCF command
// with its replies, each done the way the collection library does it.
//
// Not thread-safe: one thread drives one connection.
#ifndef ZARVO_TESTING_QMSESSION_H
#define ZARVO_TESTING_QMSESSION_H

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "simqmgr.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiPCF.h"

namespace zarvo::qmtest {

// Starts `sim` with the YAML text of a scenario and makes local connections
// of this process reach it. Returns "" or the reason it did not start.
std::string StartLocal(xbmtest::SimulatedQMgr& sim, const std::string& scenario,
                       const std::string& name = "QM1");

// Runs a control verb; its output, or "status N: output" when it failed.
std::string Ctl(const xbmtest::SimulatedQMgr& sim, const std::vector<std::string>& args);

// The "depth=" figure of the control verb "queue", -1 when the queue does not
// exist.
int QueueDepth(const xbmtest::SimulatedQMgr& sim, const std::string& queue);

// The lines of the control verb "subscriptions" that start with `prefix`.
std::vector<std::string> Subscriptions(const xbmtest::SimulatedQMgr& sim,
                                       const std::string& prefix = "");

// The bytes of a text, as a message's data.
inline std::span<const uint8_t> AsBytes(const std::string& text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

// Opens a queue (or a model queue) by name.
Result<XBObject> OpenQueue(XBQueueManager& qm, const std::string& name, int32_t options);

// Removes every message from `q` with non-waiting gets into no buffer,
// accepting truncation, until a get fails. Returns the number removed and
// the error that ended the loop in `last`.
int ClearQueue(XBObject& q, Error* last = nullptr);

// A get as the collection library receives publications: no syncpoint,
// conversion, any message, into a buffer of `size` bytes. `waitMs` 0 does not
// wait. The data is cut to the returned length.
struct Received {
  std::vector<uint8_t> data;
  int32_t dataLength = 0;
  XBMD md;
  Error err;
};
Received Receive(XBObject& q, int32_t waitMs, size_t size = 32768);

// One PCF message decoded with the binding's codec: the header, then exactly
// the header's parameter count of parameters.
struct PCFMessage {
  std::optional<XBCFH> header;
  std::vector<PCFParameter> params;
  size_t unread = 0;  // bytes left over after the parameters
};
PCFMessage DecodePCF(std::span<const uint8_t> bytes);

// The first parameter with this identifier among `params`, or null.
const PCFParameter* Find(const std::vector<PCFParameter>& params, int32_t id);
// Its first string ("<missing>" when absent) or first integer (INT64_MIN).
std::string Str(const std::vector<PCFParameter>& params, int32_t id);
int64_t Int(const std::vector<PCFParameter>& params, int32_t id);

PCFParameter StringParam(int32_t id, const std::string& value);
PCFParameter IntParam(int32_t id, int64_t value);

// One reply of a command, read as the status poller reads it.
struct Reply {
  XBCFH header;
  XBMD md;
  // The bytes after the header. Only replies that carry object data have
  // them: those with Reason 0 that are neither XBCFT_XR_MSG nor
  // XBCFT_XR_SUMMARY.
  std::optional<std::vector<uint8_t>> data;
  size_t messageLength = 0;          // header included
  std::vector<PCFParameter> params;  // decoded from `data`
  size_t unread = 0;                 // bytes of `data` after ParameterCount parameters
};

// The result of one command: the request's MsgId, the replies in the order
// read, and the error of the last reply get (empty when the set ended with
// its last reply).
struct Exchange {
  std::vector<uint8_t> msgId;
  std::vector<Reply> replies;
  Error err;
};

// Sends PCF commands to a command queue and reads their replies from a
// reply queue, both open on the same connection and alive while this is.
class CommandClient {
 public:
  CommandClient(XBObject& commandQueue, XBObject& replyQueue, int32_t waitSeconds = 10)
      : cmdQ_(commandQueue), replyQ_(replyQueue), waitSeconds_(waitSeconds) {}

  // Empties the reply queue, puts the command with `params` in their order,
  // and reads replies correlated with the request until the last of the set
  // or a failed get. A failed put is returned in `err` with no replies.
  Exchange Run(int32_t command, const std::vector<PCFParameter>& params);

 private:
  XBObject& cmdQ_;
  XBObject& replyQ_;
  int32_t waitSeconds_;
};

}  // namespace zarvo::qmtest

#endif  // ZARVO_TESTING_QMSESSION_H
