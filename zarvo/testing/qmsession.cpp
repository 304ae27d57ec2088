/*
 * Drives a simulated queue manager from tests, through control verbs whose text output is searched
 * and through messages put to and got from open queues. PCF messages are decoded in one pattern: a
 * header, then parameters one after another, each reporting how many bytes it used.
 * CommandClient::Run joins the pieces: it empties the reply queue, puts one request, then gets the
 * replies matched to that request's MsgId until one is marked last. Failures come back as values,
 * such as -1, a marker text or an Error.
 */
#include "zarvo/testing/qmsession.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <sstream>

namespace zarvo::qmtest {

std::string StartLocal(xbmtest::SimulatedQMgr& sim, const std::string& scenario,
                       const std::string& name) {
  xbmtest::SimulatedQMgr::Options o;
  o.name = name;
  o.scenario = scenario;
  std::string err = sim.Start(o);
  // Local connections are redirected only after a successful start, so a failed start does not
  // touch them here.
  if (err.empty()) sim.UseForLocalConnections();
  return err;
}

std::string Ctl(const xbmtest::SimulatedQMgr& sim, const std::vector<std::string>& args) {
  std::string out;
  const int status = sim.Ctl(args, &out);
  return status == 0 ? out : "status " + std::to_string(status) + ": " + out;
}

int QueueDepth(const xbmtest::SimulatedQMgr& sim, const std::string& queue) {
  std::string out;
  if (sim.Ctl({"queue", queue}, &out) != 0) return -1;
  const size_t at = out.find(" depth=");
  // The 7 skips the text " depth=" itself: in "Q1 depth=12" parsing starts at the "1" and gives
  // 12. Output without the figure gives -1, the same as a failed verb.
  return at == std::string::npos ? -1 : std::atoi(out.c_str() + at + 7);
}

std::vector<std::string> Subscriptions(const xbmtest::SimulatedQMgr& sim,
                                       const std::string& prefix) {
  std::string out;
  std::vector<std::string> lines;
  // The marker line keeps a failed verb distinct from an empty list of subscriptions.
  if (sim.Ctl({"subscriptions"}, &out) != 0) return {"<control verb failed>"};
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    // A backward search from position 0 can match only at the start of the line; an empty prefix
    // keeps every line.
    if (line.rfind(prefix, 0) == 0) lines.push_back(line);
  }
  return lines;
}

Result<XBObject> OpenQueue(XBQueueManager& qm, const std::string& name, int32_t options) {
  XBOD od = NewXBOD();
  od.ObjectType = XBOT_Q;
  od.ObjectName = name;
  return qm.Open(od, options);
}

int ClearQueue(XBObject& q, Error* last) {
  int removed = 0;
  for (;;) {
    XBMD md = NewXBMD();
    XBGMO gmo = NewXBGMO();
    gmo.Options =
        XBGMO_NO_SYNCPOINT | XBGMO_ACCEPT_TRUNCATED_MSG | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    gmo.WaitInterval = 0;
    gmo.MatchOptions = XBMO_NONE;
    Result<int32_t> got = q.Get(md, gmo, std::span<uint8_t>());
    // Only XBCC_FAILED ends the loop. Any other completion code, such as a warning about a message
    // cut to the empty buffer, counts as a removal.
    if (got.error().compCode() == XBCC_FAILED) {
      if (last != nullptr) *last = std::move(got).error();
      return removed;
    }
    ++removed;
  }
}

Received Receive(XBObject& q, int32_t waitMs, size_t size) {
  Received r;
  r.md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  gmo.Options = XBGMO_NO_SYNCPOINT | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
  gmo.MatchOptions = XBMO_NONE;
  if (waitMs > 0) {
    gmo.Options |= XBGMO_WAIT;
    gmo.WaitInterval = waitMs;
  }
  r.data.resize(size);
  const Result<int32_t> got = q.Get(r.md, gmo, r.data);
  r.dataLength = got.value();
  r.err = got.error();
  // The length is clamped before it sizes the data: with a buffer of 100, a returned 250 keeps 100
  // bytes and -1 keeps none. dataLength holds the figure as returned.
  r.data.resize(got.ok() ? static_cast<size_t>(
                               std::clamp<int32_t>(got.value(), 0, static_cast<int32_t>(size)))
                         : 0);
  return r;
}

PCFMessage DecodePCF(std::span<const uint8_t> bytes) {
  PCFMessage m;
  auto [header, used] = ReadPCFHeader(bytes);
  m.header = header;
  if (!header) return m;
  size_t offset = used;
  // The loop stops at the header's count or at the end of the bytes, whichever comes first, so
  // params can be shorter than ParameterCount. A group counts once, its members being read along
  // with it.
  for (int32_t i = 0; i < header->ParameterCount && offset < bytes.size(); ++i) {
    auto [p, n] = ReadPCFParameter(bytes.subspan(offset));
    m.params.push_back(std::move(p));
    offset += n;
  }
  m.unread = bytes.size() - offset;
  return m;
}

// The result points into `params`, so it goes stale when that vector is changed or destroyed.
// Members of groups are not searched.
const PCFParameter* Find(const std::vector<PCFParameter>& params, int32_t id) {
  for (const PCFParameter& p : params) {
    if (p.Parameter == id) return &p;
  }
  return nullptr;
}

std::string Str(const std::vector<PCFParameter>& params, int32_t id) {
  const PCFParameter* p = Find(params, id);
  return p != nullptr && !p->String.empty() ? p->String[0] : "<missing>";
}

int64_t Int(const std::vector<PCFParameter>& params, int32_t id) {
  const PCFParameter* p = Find(params, id);
  return p != nullptr && !p->Int64Value.empty() ? p->Int64Value[0] : INT64_MIN;
}

PCFParameter StringParam(int32_t id, const std::string& value) {
  PCFParameter p;
  p.Type = XBCFT_STRING;
  p.Parameter = id;
  p.String = {value};
  return p;
}

PCFParameter IntParam(int32_t id, int64_t value) {
  PCFParameter p;
  p.Type = XBCFT_INTEGER;
  p.Parameter = id;
  p.Int64Value = {value};
  return p;
}

Exchange CommandClient::Run(int32_t command, const std::vector<PCFParameter>& params) {
  Exchange ex;
  // A reply of an earlier, abandoned command must not be read as one of this.
  ClearQueue(replyQ_);

  XBCFH cfh = NewXBCFH();
  cfh.Type = XBCFT_COMMAND_XR;
  cfh.Version = 3;
  cfh.Command = command;
  std::vector<uint8_t> body;
  for (const PCFParameter& p : params) {
    ++cfh.ParameterCount;
    const std::vector<uint8_t> b = p.Bytes();
    body.insert(body.end(), b.begin(), b.end());
  }
  // The header is encoded only after the loop, because its bytes include the ParameterCount that
  // the loop has just added up.
  std::vector<uint8_t> message = cfh.Bytes();
  message.insert(message.end(), body.begin(), body.end());

  XBMD md = NewXBMD();
  md.Format = "XBADMIN";
  md.ReplyToQ = replyQ_.Name;
  md.Report = XBRO_PASS_DISCARD_AND_EXPIRY;
  md.MsgType = XBMT_REQUEST;
  XBPMO pmo = NewXBPMO();
  pmo.Options =
      XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID | XBPMO_NEW_CORREL_ID | XBPMO_FAIL_IF_QUIESCING;
  if (Error e = cmdQ_.Put(md, pmo, message); e.failed()) {
    ex.err = e;
    return ex;
  }
  // Taken after the put, since XBPMO_NEW_MSG_ID asks for a fresh identifier; the gets below match
  // their CorrelId against it.
  ex.msgId = md.MsgId;

  for (;;) {
    Reply r;
    r.md = NewXBMD();
    r.md.CorrelId = ex.msgId;
    XBGMO gmo = NewXBGMO();
    gmo.Options = XBGMO_WAIT | XBGMO_NO_SYNCPOINT | XBGMO_FAIL_IF_QUIESCING | XBGMO_CONVERT;
    // The wait applies to each get, not to the whole set: at 10 seconds, three replies may take up
    // to about 30 seconds.
    gmo.WaitInterval = waitSeconds_ * 1000;
    gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
    gmo.Version = 2;
    std::vector<uint8_t> buffer(10240);
    const Result<int32_t> got = replyQ_.Get(r.md, gmo, buffer);
    // Replies read before the failure stay in the result, so a caller has to look at `err` to know
    // whether the set is complete.
    if (got.failed()) {
      ex.err = got.error();
      return ex;
    }
    const size_t n = static_cast<size_t>(std::clamp<int32_t>(got.value(), 0, 10240));
    r.messageLength = n;
    auto [header, used] = ReadPCFHeader(std::span<const uint8_t>(buffer.data(), n));
    if (!header) {
      ex.err = Error::Message("reply shorter than a PCF header");
      return ex;
    }
    r.header = *header;
    const bool last = header->Control == XBCFC_LAST;
    // A reply that does not pass this test is still added to `replies`, with `data` unset and no
    // parameters, and can still be the last one.
    if (header->Reason == 0 && header->Type != XBCFT_XR_MSG && header->Type != XBCFT_XR_SUMMARY) {
      r.data.emplace(buffer.begin() + static_cast<std::ptrdiff_t>(used),
                     buffer.begin() + static_cast<std::ptrdiff_t>(n));
      size_t offset = 0;
      const std::span<const uint8_t> d(*r.data);
      for (int32_t i = 0; i < header->ParameterCount && offset < d.size(); ++i) {
        auto [p, consumed] = ReadPCFParameter(d.subspan(offset));
        r.params.push_back(std::move(p));
        offset += consumed;
      }
      r.unread = d.size() - offset;
    }
    ex.replies.push_back(std::move(r));
    if (last) return ex;
  }
}

}  // namespace zarvo::qmtest
