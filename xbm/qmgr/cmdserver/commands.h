// commands.h - what the command server's handlers share: the reply set of
// one command, the checked arguments of a request and the context a handler
// reads the queue manager through.
//
// A handler runs on the command server's thread; it reads the queue manager
// only through snapshot calls of the ServiceHost and the scenario objects
// copied for this command, and writes only into its ReplySet.
#ifndef XBM_QMGR_CMDSERVER_COMMANDS_H
#define XBM_QMGR_CMDSERVER_COMMANDS_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "pcf/simpcf.h"
#include "services.h"
#include "world/simworld.h"

namespace xbqm::cmd {

// The replies to one command. Distributed queue managers answer with one
// XBCFT_RESPONSE per object; a Vantor queue manager opens the set with an
// XBCFT_XR_MSG, sends one XBCFT_XR_ITEM per object and closes it with an
// XBCFT_XR_SUMMARY. A failed command carries no object data.
class ReplySet {
 public:
  ReplySet(int32_t command, bool vantor) : command_(command), vantor_(vantor) {}

  // Starts the record of one more object; its parameters go to the writer.
  pcf::Writer& Item();
  // Marks the whole command failed (CompCode 2) with this reason. Records
  // written so far are dropped.
  void Fail(int32_t reason);
  [[nodiscard]] bool failed() const { return reason_ != XBRC_NONE; }
  [[nodiscard]] int32_t reason() const { return reason_; }
  [[nodiscard]] size_t size() const { return frames_.size() + (open_ ? 1 : 0); }

  // The messages of the set, numbered from 1, the last one marked last.
  std::vector<std::vector<uint8_t>> Frames();

 private:
  void Close();

  int32_t command_;
  bool vantor_;
  int32_t reason_ = XBRC_NONE;
  bool open_ = false;
  pcf::Writer writer_;
  std::vector<std::vector<uint8_t>> frames_;
};

// The shape a command accepts for one parameter.
enum class Kind { kInt, kString, kIntList, kBytes };
struct ParamShape {
  int32_t id;
  Kind kind;
  bool required = false;
  size_t maxLength = 48;  // for strings and byte strings
};

// The parameters of a request, checked against the command's shapes.
class Args {
 public:
  // Returns 0 or the reason a command server rejects the parameters with:
  // an identifier the command does not take, a parameter of the wrong
  // type, a duplicate, a text too long, or a required parameter missing.
  int32_t Check(const std::vector<pcf::Param>& params, const std::vector<ParamShape>& shapes);

  [[nodiscard]] const pcf::Param* Find(int32_t id) const;
  [[nodiscard]] std::optional<std::string> Str(int32_t id) const;  // trimmed
  [[nodiscard]] std::optional<int64_t> Int(int32_t id) const;
  [[nodiscard]] std::vector<int64_t> List(int32_t id) const;

 private:
  std::vector<const pcf::Param*> params_;
};

struct Context {
  ServiceHost& host;
  const world::Objects& objects;
  QMgrInfo qmgr;
  TimePoint now;
  [[nodiscard]] bool vantor() const { return qmgr.platform == XBPL_VANTOR; }
};

using Handler = void (*)(const Args&, Context&, ReplySet&);

struct CommandShape {
  int32_t command;
  std::vector<ParamShape> params;
  Handler handler;
  enum Where { kAll, kDistributedOnly, kVantorOnly } where = kAll;
};

// Every command the server knows, in command code order.
const std::vector<CommandShape>& Commands();

// Answers one PCF request: decodes and checks it and runs its handler.
// `format` is the request's message format. Never fails and never throws: a
// request that is not valid PCF gets a failed reply, and so does one whose
// handler throws (XBRC_STORAGE_NOT_AVAILABLE when memory ran out, else
// XBRCCF_COMMAND_FAILED).
std::vector<std::vector<uint8_t>> Answer(std::span<const uint8_t> request, std::string_view format,
                                         ServiceHost& host, const world::Objects& objects,
                                         TimePoint now);

// Handlers, by the kind of object they report.
void InquireQueueNames(const Args&, Context&, ReplySet&);
void InquireQueue(const Args&, Context&, ReplySet&);
void InquireQueueStatus(const Args&, Context&, ReplySet&);
void ResetQueueStatistics(const Args&, Context&, ReplySet&);
void InquireChannel(const Args&, Context&, ReplySet&);
void InquireChannelStatus(const Args&, Context&, ReplySet&);
void InquireListenerStatus(const Args&, Context&, ReplySet&);
void InquireQueueManagerStatus(const Args&, Context&, ReplySet&);
void InquireClusterQueueManager(const Args&, Context&, ReplySet&);
void InquireUsage(const Args&, Context&, ReplySet&);
void InquireTopicStatus(const Args&, Context&, ReplySet&);
void InquireSubStatus(const Args&, Context&, ReplySet&);
void InquireSubscription(const Args&, Context&, ReplySet&);
void DeleteSubscription(const Args&, Context&, ReplySet&);

// The failure for a name that matched nothing: an unknown object for a
// specific name, "none found" for a generic one.
int32_t NotFound(std::string_view pattern, int32_t specificReason);

// Date and time parameters of a time point; empty texts for "never".
void PutDateTime(pcf::Writer& w, int32_t dateId, int32_t timeId, TimePoint t);

}  // namespace xbqm::cmd

#endif  // XBM_QMGR_CMDSERVER_COMMANDS_H
