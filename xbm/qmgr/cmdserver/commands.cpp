/*
 * Turns one request message into its complete set of reply frames. Answer builds the context and
 * calls AnswerChecked, which decodes the request, checks its header, looks the command up in the
 * Commands table and lets Args check the parameters before the handler runs. The handler reports
 * through a ReplySet, either item by item or with a single reason for failure. Frames then adds
 * the platform's framing and numbers the set. An exception on the way ends in Answer as a failed
 * set of its own.
 */
#include "cmdserver/commands.h"

#include <algorithm>
#include <new>
#include <stdexcept>

namespace xbqm::cmd {

// Starts the next item and finishes the one before it. All items share one writer, so a reference
// from an earlier call now writes into the new item.
pcf::Writer& ReplySet::Item() {
  Close();
  open_ = true;
  return writer_;
}

void ReplySet::Close() {
  if (!open_) return;
  open_ = false;
  pcf::Header h;
  h.type = vantor_ ? XBCFT_XR_ITEM : XBCFT_RESPONSE;
  h.command = command_;
  // Provisional: which frame is last is not known yet, and Frames sets it.
  h.control = XBCFC_NOT_LAST;
  frames_.push_back(writer_.Finish(h));
}

// Makes the whole set a failure. Items already finished are dropped too, so a handler may fail
// midway without sending part of its data.
void ReplySet::Fail(int32_t reason) {
  reason_ = reason;
  open_ = false;
  writer_.Finish(pcf::Header{});  // drops what was written
  frames_.clear();
}

namespace {
void SetWord(std::vector<uint8_t>& frame, size_t offset, int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  // Writes the word byte by byte, lowest first, whatever the byte order of the machine: 258
  // becomes 2, 1, 0, 0.
  for (int i = 0; i < 4; ++i) frame[offset + i] = static_cast<uint8_t>(u >> (8 * i));
}
std::vector<uint8_t> Empty(int32_t type, int32_t command, int32_t reason) {
  pcf::Header h;
  h.type = type;
  h.command = command;
  h.control = XBCFC_NOT_LAST;
  if (reason != XBRC_NONE) {
    h.compCode = XBCC_FAILED;
    h.reason = reason;
  }
  pcf::Writer w;
  return w.Finish(h);
}
}  // namespace

// Finishes the set. Two items on Vantor become four frames: message, two items, summary. Elsewhere
// they stay two, and a set without items still gets one empty response, so the requester is never
// left without a reply. The finished items are moved out, so this is called once, at the end.
std::vector<std::vector<uint8_t>> ReplySet::Frames() {
  Close();
  std::vector<std::vector<uint8_t>> out;
  if (vantor_) {
    out.reserve(frames_.size() + 2);
    out.push_back(Empty(XBCFT_XR_MSG, command_, reason_));
    for (auto& f : frames_) out.push_back(std::move(f));
    out.push_back(Empty(XBCFT_XR_SUMMARY, command_, reason_));
  } else if (failed() || frames_.empty()) {
    out.push_back(Empty(XBCFT_RESPONSE, command_, reason_));
  } else {
    out = std::move(frames_);
  }
  frames_.clear();
  for (size_t i = 0; i < out.size(); ++i) {
    // Patches the sequence number and the control field in the finished header, as both depend on
    // the size of the whole set.
    SetWord(out[i], 16, static_cast<int32_t>(i + 1));
    SetWord(out[i], 20, i + 1 == out.size() ? XBCFC_LAST : XBCFC_NOT_LAST);
  }
  return out;
}

namespace {
bool KindMatches(Kind k, int32_t type) {
  switch (k) {
    case Kind::kInt:
      return type == XBCFT_INTEGER;
    case Kind::kString:
      return type == XBCFT_STRING;
    case Kind::kIntList:
      return type == XBCFT_INTEGER_LIST;
    case Kind::kBytes:
      return type == XBCFT_BYTE_STRING;
  }
  return false;
}

// The reason follows the type that was sent, not the one expected: a queue name sent as an integer
// gives the CFIN reason.
int32_t IdError(int32_t type) {
  switch (type) {
    case XBCFT_INTEGER:
    case XBCFT_INTEGER64:
      return XBRCCF_CFIN_PARM_ID_ERROR;
    case XBCFT_STRING:
    case XBCFT_BYTE_STRING:
    case XBCFT_STRING_LIST:
      return XBRCCF_CFST_PARM_ID_ERROR;
    case XBCFT_INTEGER_LIST:
    case XBCFT_INTEGER64_LIST:
      return XBRCCF_CFIL_PARM_ID_ERROR;
    default:
      return XBRCCF_STRUCTURE_TYPE_ERROR;
  }
}
}  // namespace

// Keeps pointers into `params`, so the decoded message must outlive this object. Parameters are
// checked in the order sent and the first error decides; missing ones are looked for only after
// that.
int32_t Args::Check(const std::vector<pcf::Param>& params, const std::vector<ParamShape>& shapes) {
  params_.clear();
  for (const pcf::Param& p : params) {
    const auto shape = std::find_if(shapes.begin(), shapes.end(),
                                    [&](const ParamShape& s) { return s.id == p.id; });
    if (shape == shapes.end() || !KindMatches(shape->kind, p.type)) return IdError(p.type);
    if (Find(p.id) != nullptr) {
      return p.type == XBCFT_INTEGER ? XBRCCF_CFIN_DUPLICATE_PARM : XBRCCF_CFST_DUPLICATE_PARM;
    }
    // Strings are measured after trimming, so padding does not count against the limit; byte
    // strings count in full.
    if ((shape->kind == Kind::kString && pcf::TrimText(p.strings[0]).size() > shape->maxLength) ||
        (shape->kind == Kind::kBytes && p.strings[0].size() > shape->maxLength)) {
      return XBRCCF_CFST_STRING_LENGTH_ERR;
    }
    params_.push_back(&p);
  }
  for (const ParamShape& s : shapes) {
    if (s.required && Find(s.id) == nullptr) return XBRCCF_PARM_COUNT_TOO_SMALL;
  }
  return XBRC_NONE;
}

const pcf::Param* Args::Find(int32_t id) const {
  for (const pcf::Param* p : params_) {
    if (p->id == id) return p;
  }
  return nullptr;
}

// An absent parameter gives nullopt, one sent blank gives an empty string, so handlers can tell
// the two apart.
std::optional<std::string> Args::Str(int32_t id) const {
  const pcf::Param* p = Find(id);
  if (p == nullptr || p->strings.empty()) return std::nullopt;
  return std::string(pcf::TrimText(p->strings[0]));
}

std::optional<int64_t> Args::Int(int32_t id) const {
  const pcf::Param* p = Find(id);
  if (p == nullptr || p->ints.empty()) return std::nullopt;
  return p->ints[0];
}

std::vector<int64_t> Args::List(int32_t id) const {
  const pcf::Param* p = Find(id);
  return p == nullptr ? std::vector<int64_t>{} : p->ints;
}

// A pattern may match nothing, which has one common reason; a full name must exist, so it gets the
// reason of its object type.
int32_t NotFound(std::string_view pattern, int32_t specificReason) {
  return world::IsGeneric(pattern) ? XBRCCF_NONE_FOUND : specificReason;
}

void PutDateTime(pcf::Writer& w, int32_t dateId, int32_t timeId, TimePoint t) {
  // An unset time means that the event never happened. Both parameters are still sent, blank, so
  // the reply keeps its shape.
  if (t == TimePoint{}) {
    w.String(dateId, "");
    w.String(timeId, "");
  } else {
    w.String(dateId, world::DateText(t));
    w.String(timeId, world::TimeText(t));
  }
}

// The table that drives dispatch and parameter checks, built on the first call. A parameter row
// gives id, type, whether it is required and its longest length; values left out take the
// defaults. A command without a platform entry is not tied to one.
const std::vector<CommandShape>& Commands() {
  using K = Kind;
  static const std::vector<CommandShape> shapes = {
      {XBCMD_INQUIRE_Q,
       {{XBCA_Q_NAME, K::kString, true},
        {XBIA_Q_TYPE, K::kInt},
        {XBIACF_Q_ATTRS, K::kIntList},
        {XBIA_QSG_DISP, K::kInt}},
       InquireQueue},
      {XBCMD_RESET_Q_STATS,
       {{XBCA_Q_NAME, K::kString, true}, {XBIA_QSG_DISP, K::kInt}},
       ResetQueueStatistics},
      {XBCMD_INQUIRE_Q_NAMES,
       {{XBCA_Q_NAME, K::kString, true}, {XBIA_Q_TYPE, K::kInt}, {XBIA_QSG_DISP, K::kInt}},
       InquireQueueNames},
      {XBCMD_INQUIRE_CHANNEL,
       {{XBCACH_CHANNEL_NAME, K::kString, true, 20},
        {XBIACH_CHANNEL_TYPE, K::kInt},
        {XBIACF_CHANNEL_ATTRS, K::kIntList}},
       InquireChannel},
      {XBCMD_INQUIRE_Q_STATUS,
       {{XBCA_Q_NAME, K::kString, true}, {XBIACF_Q_STATUS_TYPE, K::kInt}, {XBIA_QSG_DISP, K::kInt}},
       InquireQueueStatus},
      {XBCMD_INQUIRE_CHANNEL_STATUS,
       {{XBCACH_CHANNEL_NAME, K::kString, true, 20},
        {XBIACH_CHANNEL_INSTANCE_TYPE, K::kInt},
        {XBIACH_CHANNEL_TYPE, K::kInt},
        {XBCACH_CLIENT_ID, K::kString, false, 256}},
       InquireChannelStatus},
      {XBCMD_INQUIRE_CLUSTER_Q_MGR,
       {{XBCA_CLUSTER_Q_MGR_NAME, K::kString, true}, {XBCA_CLUSTER_NAME, K::kString}},
       InquireClusterQueueManager},
      {XBCMD_INQUIRE_LISTENER_STATUS,
       {{XBCACH_LISTENER_NAME, K::kString, true}},
       InquireListenerStatus,
       CommandShape::kDistributedOnly},
      {XBCMD_INQUIRE_USAGE,
       {{XBIA_PAGESET_ID, K::kInt}, {XBIACF_USAGE_TYPE, K::kInt}},
       InquireUsage,
       CommandShape::kVantorOnly},
      {XBCMD_INQUIRE_Q_MGR_STATUS, {}, InquireQueueManagerStatus, CommandShape::kDistributedOnly},
      {XBCMD_INQUIRE_SUBSCRIPTION,
       {{XBCACF_SUB_NAME, K::kString, true, 10240},
        {XBIACF_DURABLE_SUBSCRIPTION, K::kInt},
        {XBIACF_SUB_TYPE, K::kInt}},
       InquireSubscription},
      {XBCMD_DELETE_SUBSCRIPTION, {{XBCACF_SUB_NAME, K::kString, true, 10240}}, DeleteSubscription},
      {XBCMD_INQUIRE_SUB_STATUS,
       {{XBCACF_SUB_NAME, K::kString, true, 10240},
        {XBIACF_DURABLE_SUBSCRIPTION, K::kInt},
        {XBIACF_SUB_TYPE, K::kInt}},
       InquireSubStatus},
      {XBCMD_INQUIRE_TOPIC_STATUS,
       {{XBCA_TOPIC_STRING, K::kString, true, 10240}, {XBIACF_TOPIC_STATUS_TYPE, K::kInt}},
       InquireTopicStatus},
  };
  return shapes;
}

namespace {

std::vector<std::vector<uint8_t>> AnswerChecked(std::span<const uint8_t> request,
                                                std::string_view format, Context& ctx) {
  pcf::DecodeResult req = pcf::Decode(request);
  const pcf::Header& h = req.message.header;
  // Made before the checks, so that refusals also carry the command and the platform's framing.
  ReplySet out(h.command, ctx.vantor());
  if (pcf::TrimText(format) != "XBADMIN") {
    out.Fail(XBRCCF_MD_FORMAT_ERROR);
    return out.Frames();
  }
  if (!req.ok()) {
    out.Fail(req.reason);
    return out.Frames();
  }
  if (h.type != XBCFT_COMMAND && h.type != XBCFT_COMMAND_XR) {
    out.Fail(XBRCCF_CFH_TYPE_ERROR);
    return out.Frames();
  }
  if (h.version < 1 || h.version > 3) {
    out.Fail(XBRCCF_CFH_VERSION_ERROR);
    return out.Frames();
  }
  if (h.msgSeqNumber != 1) {
    out.Fail(XBRCCF_CFH_MSG_SEQ_NUMBER_ERR);
    return out.Frames();
  }
  if (h.control != XBCFC_LAST) {
    out.Fail(XBRCCF_CFH_CONTROL_ERROR);
    return out.Frames();
  }
  const auto& shapes = Commands();
  const auto shape = std::find_if(shapes.begin(), shapes.end(),
                                  [&](const CommandShape& s) { return s.command == h.command; });
  // A command of the other platform is refused just like an unknown one.
  if (shape == shapes.end() || (shape->where == CommandShape::kDistributedOnly && ctx.vantor()) ||
      (shape->where == CommandShape::kVantorOnly && !ctx.vantor())) {
    out.Fail(XBRCCF_CFH_COMMAND_ERROR);
    return out.Frames();
  }
  Args args;
  if (const int32_t r = args.Check(req.message.params, shape->params); r != XBRC_NONE) {
    out.Fail(r);
    return out.Frames();
  }
  shape->handler(args, ctx, out);
  return out.Frames();
}

}  // namespace

std::vector<std::vector<uint8_t>> Answer(std::span<const uint8_t> request, std::string_view format,
                                         ServiceHost& host, const world::Objects& objects,
                                         TimePoint now) {
  // What a handler meets on the way (memory that runs out, any other
  // failure) fails this command only.
  Reason reason = XBRC_NONE;
  // Stays false if building the context itself throws; the failed reply is then framed as on a
  // distributed queue manager.
  bool vantor = false;
  try {
    Context ctx{host, objects, host.QueueManager(), now};
    vantor = ctx.vantor();
    return AnswerChecked(request, format, ctx);
  } catch (const std::bad_alloc&) {
    reason = XBRC_STORAGE_NOT_AVAILABLE;
    host.Log(LogLevel::kError, "command server", "command failed: not enough storage");
  } catch (const std::exception& e) {
    host.Log(LogLevel::kError, "command server", std::string("command failed: ") + e.what());
    reason = XBRCCF_COMMAND_FAILED;
  }
  pcf::Header h;
  (void)pcf::DecodeHeader(request, &h);
  // A new set, because the one in AnswerChecked went away with the exception. The header is
  // decoded again only to name the command.
  ReplySet out(h.command, vantor);
  out.Fail(reason);
  return out.Frames();
}

}  // namespace xbqm::cmd
