// Asynchronous consumption: callback registration, starting and stopping
// consumption, and the consumer thread of a connection.
#include <algorithm>
#include <cstring>
#include <map>

#include "xbmclient.h"
#include "xbmwire.h"

using namespace xbclient;

namespace {

// Registers callbacks on a connection and runs them, mostly on a consumer thread of its own. XBCB
// stores registrations in the Conn, and XBCTL starts, stops, suspends and resumes consumption; the
// thread runs a Consumption, which polls the active consumers in turn and hands over messages and
// failures. Both sides share the registrations, the thread handle and the flags started and
// stopRequested under cbMu, with cbCv to wake waiters. Callbacks get copies of their registration
// and run with cbMu released, so they may call XBCB themselves.
void CallConsumer(Conn& c, XBHOBJ hobj, const CbReg& reg, XBLONG callType, XBLONG cc, XBLONG reason,
                  XBMD* md, XBGMO* gmo, void* buf, XBLONG dataLength, XBLONG bufferLength) {
  XBCBC ctx{};
  std::memcpy(ctx.StrucId, XBCBC_STRUC_ID, 4);
  ctx.Version = XBCBC_VERSION_2;
  ctx.CallType = callType;
  ctx.Hobj = hobj;
  ctx.CallbackArea = reg.area;
  {
    // Callers must not hold cbMu: it is taken here and is not recursive. It is released again
    // before the callback runs.
    std::lock_guard<std::mutex> lk(c.cbMu);
    ctx.ConnectionArea = c.connectionArea;
  }
  ctx.CompCode = cc;
  ctx.Reason = reason;
  ctx.State = XBCS_NONE;
  ctx.DataLength = dataLength;
  ctx.BufferLength = bufferLength;
  reg.fn(c.hconn, md, gmo, buf, &ctx);
}

// Declared ahead because XBCTL starts the thread with it, while the class it runs is defined
// further down.
void ConsumerLoop(std::shared_ptr<Conn> c);

}  // namespace

namespace xbclient {

// Asks the consumer thread to end and waits until it has. Called from a callback it only asks, as
// a thread cannot join itself; the handle then stays in the connection for the next start to join.
void StopConsumer(Conn& c) {
  std::thread t;
  {
    std::lock_guard<std::mutex> lk(c.cbMu);
    c.stopRequested = true;
    c.cbCv.notify_all();
    // Moved out under the lock, so two callers stopping at once cannot both join the thread. The
    // join itself comes after the lock is released, because the thread needs cbMu to finish.
    if (c.consumer.joinable() && c.consumerId != std::this_thread::get_id())
      t = std::move(c.consumer);
  }
  if (t.joinable()) t.join();
}

}  // namespace xbclient

XBM_EXPORT void XBCB(XBHCONN Hconn, XBLONG Operation, XBCBD* pCallbackDesc, XBHOBJ Hobj,
                     XBMD* pMsgDesc, XBGMO* pGetMsgOpts, XBLONG* pCompCode, XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  XBLONG op = Operation;
  if (op == XBOP_REGISTER) {
    const XBCBD* cbd = pCallbackDesc;
    if (cbd == nullptr || !IdIs(cbd->StrucId, XBCBD_STRUC_ID))
      return Fail(pCompCode, pReason, XBRC_CBD_ERROR);
    if (cbd->CallbackType != XBCBT_MESSAGE_CONSUMER && cbd->CallbackType != XBCBT_EVENT_HANDLER) {
      return Fail(pCompCode, pReason, XBRC_CALLBACK_TYPE_ERROR);
    }
    // Only a function pointer can be called; a name without one is refused too, with a reason of
    // its own.
    if (cbd->CallbackFunction == nullptr) {
      return Fail(pCompCode, pReason,
                  cbd->CallbackName[0] != '\0' && cbd->CallbackName[0] != ' '
                      ? XBRC_CALLBACK_LINK_ERROR
                      : XBRC_CALLBACK_ROUTINE_ERROR);
    }
    CbReg reg;
    reg.type = cbd->CallbackType;
    reg.options = cbd->Options;
    reg.fn = reinterpret_cast<XBCALLBACK*>(cbd->CallbackFunction);
    reg.area = cbd->CallbackArea;
    reg.maxMsgLength = cbd->MaxMsgLength;
    if (reg.type == XBCBT_MESSAGE_CONSUMER) {
      if (Hobj == 0 || Hobj == XBHO_UNUSABLE_HOBJ) return Fail(pCompCode, pReason, XBRC_HOBJ_ERROR);
      if (pMsgDesc == nullptr || !IdIs(pMsgDesc->StrucId, XBMD_STRUC_ID))
        return Fail(pCompCode, pReason, XBRC_MD_ERROR);
      if (pGetMsgOpts == nullptr || !IdIs(pGetMsgOpts->StrucId, XBGMO_STRUC_ID)) {
        return Fail(pCompCode, pReason, XBRC_GMO_ERROR);
      }
      // Copied, so the caller's structures need not outlive this call; Poll starts each get from
      // these copies.
      reg.md = *pMsgDesc;
      reg.gmo = *pGetMsgOpts;
    }
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      if (reg.type == XBCBT_EVENT_HANDLER) {
        c->eventHandler = reg;
      } else {
        // A second registration for the same handle replaces the first one whole.
        c->consumers[Hobj] = reg;
      }
    }
    if ((reg.options & XBCBDO_REGISTER_CALL) != 0) {
      CallConsumer(*c, reg.type == XBCBT_EVENT_HANDLER ? 0 : Hobj, reg, XBCBCT_REGISTER_CALL,
                   XBCC_OK, XBRC_NONE, nullptr, nullptr, nullptr, 0, 0);
    }
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  if (op == XBOP_DEREGISTER || op == XBOP_SUSPEND || op == XBOP_RESUME) {
    // Keeps a copy past the erase, so that the deregister call can be made once the lock is
    // released.
    std::optional<CbReg> removed;
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      // Handle 0 selects the event handler, which is why a message consumer cannot be registered
      // for it.
      if (Hobj == 0) {
        if (!c->eventHandler) return Fail(pCompCode, pReason, XBRC_CALLBACK_NOT_REGISTERED);
        if (op == XBOP_DEREGISTER) {
          removed = c->eventHandler;
          c->eventHandler.reset();
        }
      } else {
        auto it = c->consumers.find(Hobj);
        if (it == c->consumers.end()) return Fail(pCompCode, pReason, XBRC_CALLBACK_NOT_REGISTERED);
        if (op == XBOP_DEREGISTER) {
          removed = it->second;
          c->consumers.erase(it);
        } else {
          // Takes effect at the next poll of this consumer: Current() reads the flag just before
          // each one.
          it->second.suspended = op == XBOP_SUSPEND;
        }
      }
    }
    if (removed && (removed->options & XBCBDO_DEREGISTER_CALL) != 0) {
      CallConsumer(*c, Hobj, *removed, XBCBCT_DEREGISTER_CALL, XBCC_OK, XBRC_NONE, nullptr, nullptr,
                   nullptr, 0, 0);
    }
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  Fail(pCompCode, pReason, XBRC_OPERATION_ERROR);
}

// A start returns as soon as the thread exists, XBOP_START_WAIT only when consumption has ended.
// Stopping when nothing runs succeeds. Suspend and resume mark the consumers registered at that
// moment; later registrations are not touched.
XBM_EXPORT void XBCTL(XBHCONN Hconn, XBLONG Operation, XBCTLO* pControlOpts, XBLONG* pCompCode,
                      XBLONG* pReason) {
  if (pCompCode == nullptr || pReason == nullptr) return;
  auto c = FindConn(Hconn);
  if (!c) return Fail(pCompCode, pReason, XBRC_HCONN_ERROR);
  if (Operation == XBOP_START || Operation == XBOP_START_WAIT) {
    if (pControlOpts == nullptr || !IdIs(pControlOpts->StrucId, XBCTLO_STRUC_ID)) {
      return Fail(pCompCode, pReason, XBRC_CTLO_ERROR);
    }
    std::thread old;
    {
      std::unique_lock<std::mutex> lk(c->cbMu);
      if (c->consumers.empty() && !c->eventHandler)
        return Fail(pCompCode, pReason, XBRC_CALLBACK_NOT_REGISTERED);
      c->connectionArea = pControlOpts->ConnectionArea;
      // Checked and claimed under one lock: of two starts at once, one
      // starts and the other is told that consumption runs.
      if (c->started) return Fail(pCompCode, pReason, XBRC_CALL_IN_PROGRESS);
      c->started = true;
      // The last stop left this set, and the new thread would end at its first check.
      c->stopRequested = false;
      // The thread of an earlier consumption that a callback stopped.
      if (c->consumer.joinable()) old = std::move(c->consumer);
    }
    // Must come before the assignment below: assigning to a std::thread that is still joinable
    // terminates the process.
    if (old.joinable()) old.join();
    {
      // The new thread takes cbMu before its first callback, so holding it here ensures that
      // consumerId is set by then. StopConsumer relies on that to recognise a call from a
      // callback.
      std::lock_guard<std::mutex> lk(c->cbMu);
      c->consumer = std::thread(ConsumerLoop, c);
      c->consumerId = c->consumer.get_id();
    }
    if (Operation == XBOP_START_WAIT) {
      std::unique_lock<std::mutex> lk(c->cbMu);
      // Run() clears started and notifies as its last step; the wait releases cbMu meanwhile, so
      // the thread can work.
      c->cbCv.wait(lk, [&] { return !c->started; });
    }
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  if (Operation == XBOP_STOP) {
    {
      std::lock_guard<std::mutex> lk(c->cbMu);
      if (!c->started) return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
    }
    StopConsumer(*c);
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  if (Operation == XBOP_SUSPEND || Operation == XBOP_RESUME) {
    std::lock_guard<std::mutex> lk(c->cbMu);
    for (auto& [h, reg] : c->consumers) reg.suspended = Operation == XBOP_SUSPEND;
    return Set(pCompCode, pReason, XBCC_OK, XBRC_NONE);
  }
  Fail(pCompCode, pReason, XBRC_OPERATION_ERROR);
}

namespace {

// The consumer thread of one connection: gets for every registered
// consumer that is not suspended, without waiting, and calls it with each
// message; watches the connection for the event handler.
class Consumption {
 public:
  explicit Consumption(std::shared_ptr<Conn> c) : c_(std::move(c)) {}
  void Run();

 private:
  // A consumer whose gets fail is tried again after a delay that doubles
  // up to a second, and hears of each new reason once.
  struct Retry {
    // The consumer is not polled before this time, on the clock of xbwire::NowMs().
    int64_t atMs = 0;
    int64_t delayMs = 0;
    // The reason the consumer was last told; forgotten with the whole entry once a get succeeds or
    // finds the queue empty.
    XBLONG reported = XBRC_NONE;
  };
  static constexpr int64_t kFirstDelayMs = 20;
  static constexpr int64_t kMaxDelayMs = 1000;

  using Regs = std::vector<std::pair<XBHOBJ, CbReg>>;
  // The registrations whose options include `option`.
  Regs WithOption(XBLONG option);
  // The consumer registered for `h` as it is now, unless it is gone or
  // suspended: a callback earlier in the same round may have deregistered,
  // suspended or closed it.
  std::optional<CbReg> Current(XBHOBJ h);
  // One non-waiting get for the consumer of `h`: true when it delivered a
  // message.
  bool Poll(XBHOBJ h, const std::optional<CbReg>& events);
  void Failed(XBHOBJ h, const CbReg& reg, XBLONG reason, XBMD* md, XBGMO* gmo, XBLONG dataLength,
              XBLONG cap);
  void ReportBroken(XBHOBJ h, const CbReg& reg, const std::optional<CbReg>& events);

  // A share of its own keeps the connection alive for as long as the thread uses it.
  std::shared_ptr<Conn> c_;
  // Shared by all consumers of the connection and grown as needed, never shrunk. A callback may
  // use the data only until it returns, since the next get overwrites it.
  std::vector<uint8_t> buf_ = std::vector<uint8_t>(size_t{64} * 1024);
  // Touched by the consumer thread alone, so it needs no lock.
  std::map<XBHOBJ, Retry> retries_;
  bool brokenReported_ = false;
};

// Returns copies, so the callbacks can run without the lock and may change the registrations
// meanwhile.
Consumption::Regs Consumption::WithOption(XBLONG option) {
  Regs out;
  std::lock_guard<std::mutex> lk(c_->cbMu);
  for (auto& [h, reg] : c_->consumers) {
    if ((reg.options & option) != 0) out.emplace_back(h, reg);
  }
  return out;
}

// Tells of a broken connection once per consumption, however many consumers run into it: the event
// handler if there is one, else the consumer whose get failed.
void Consumption::ReportBroken(XBHOBJ h, const CbReg& reg, const std::optional<CbReg>& events) {
  if (brokenReported_) return;
  brokenReported_ = true;
  if (events) {
    CallConsumer(*c_, 0, *events, XBCBCT_EVENT_CALL, XBCC_FAILED, XBRC_CONNECTION_BROKEN, nullptr,
                 nullptr, nullptr, 0, 0);
  } else {
    CallConsumer(*c_, h, reg, XBCBCT_EVENT_CALL, XBCC_FAILED, XBRC_CONNECTION_BROKEN, nullptr,
                 nullptr, nullptr, 0, 0);
  }
}

void Consumption::Failed(XBHOBJ h, const CbReg& reg, XBLONG reason, XBMD* md, XBGMO* gmo,
                         XBLONG dataLength, XBLONG cap) {
  // A new entry has delay 0, which marks the first failure.
  Retry& retry = retries_[h];
  // Repeated failures wait 20, 40, 80, 160, 320 and 640 ms, then 1000 ms each time.
  retry.delayMs = retry.delayMs == 0 ? kFirstDelayMs : std::min(2 * retry.delayMs, kMaxDelayMs);
  retry.atMs = xbwire::NowMs() + retry.delayMs;
  // The delay has grown by now even when the reason is the same; only the callback is left out.
  if (retry.reported == reason) return;
  retry.reported = reason;
  if (reason == XBRC_TRUNCATED_MSG_FAILED) {
    // The message stays on the queue; the consumer sees what fitted.
    CallConsumer(*c_, h, reg, XBCBCT_MSG_NOT_REMOVED, XBCC_FAILED, reason, md, gmo, buf_.data(),
                 dataLength, std::min(dataLength, cap));
  } else {
    CallConsumer(*c_, h, reg, XBCBCT_EVENT_CALL, XBCC_FAILED, reason, nullptr, nullptr, nullptr, 0,
                 0);
  }
}

std::optional<CbReg> Consumption::Current(XBHOBJ h) {
  std::lock_guard<std::mutex> lk(c_->cbMu);
  auto it = c_->consumers.find(h);
  if (it == c_->consumers.end() || it->second.suspended) return std::nullopt;
  return it->second;
}

bool Consumption::Poll(XBHOBJ h, const std::optional<CbReg>& events) {
  if (auto it = retries_.find(h); it != retries_.end() && xbwire::NowMs() < it->second.atMs) {
    return false;
  }
  const std::optional<CbReg> current = Current(h);
  if (!current) return false;
  // Refers to the local copy, which stays valid even if the callback deregisters its own consumer.
  const CbReg& reg = *current;
  auto get = [&](XBMD* md, XBGMO* gmo, XBLONG cap, XBLONG* dataLength, XBLONG* cc, XBLONG* reason) {
    *md = reg.md;
    *gmo = reg.gmo;
    // A waiting get would hold up the other consumers and delay the check for a stop.
    gmo->Options &= ~XBGMO_WAIT;
    gmo->WaitInterval = 0;
    XBGET(c_->hconn, h, md, gmo, cap, buf_.data(), dataLength, cc, reason);
  };
  XBMD md;
  XBGMO gmo;
  // A negative limit means none: the whole buffer is offered.
  XBLONG cap = reg.maxMsgLength < 0 ? static_cast<XBLONG>(buf_.size()) : reg.maxMsgLength;
  if (static_cast<size_t>(cap) > buf_.size()) buf_.resize(static_cast<size_t>(cap));
  XBLONG dataLength = 0, cc = 0, reason = 0;
  get(&md, &gmo, cap, &dataLength, &cc, &reason);
  // With the first buffer of 65,536 bytes, a message of 100,000 fails here with its length in
  // dataLength and is fetched by the second get. Another reader may have taken it in between, so
  // the checks below judge the second result.
  if (reason == XBRC_TRUNCATED_MSG_FAILED && reg.maxMsgLength < 0 && dataLength > 0) {
    // No limit of the consumer's own: get it again in a buffer that fits.
    buf_.resize(static_cast<size_t>(dataLength));
    cap = dataLength;
    get(&md, &gmo, cap, &dataLength, &cc, &reason);
  }
  // An empty queue is no failure: the entry goes, and a later failure starts again at 20 ms and is
  // reported anew.
  if (reason == XBRC_NO_MSG_AVAILABLE) {
    retries_.erase(h);
    return false;
  }
  if (reason == XBRC_CONNECTION_BROKEN || reason == XBRC_HCONN_ERROR) {
    // Called before the lock is taken, as CallConsumer takes cbMu itself.
    ReportBroken(h, reg, events);
    std::lock_guard<std::mutex> lk(c_->cbMu);
    // Ends the loop in Run() as a stop would, so the stop calls are still made and started is
    // cleared.
    c_->stopRequested = true;
    return false;
  }
  if (cc == XBCC_FAILED) {
    Failed(h, reg, reason, &md, &gmo, dataLength, cap);
    return false;
  }
  retries_.erase(h);
  // Reached with a warning too. The last argument is what the buffer holds: 500 bytes of data
  // under a limit of 100 give a data length of 500 and a buffer length of 100.
  CallConsumer(*c_, h, reg, XBCBCT_MSG_REMOVED, cc, reason, &md, &gmo, buf_.data(), dataLength,
               std::min(dataLength, cap));
  return true;
}

// Makes the start calls, polls in rounds until a stop is asked for, then makes the stop calls and
// reports the end.
void Consumption::Run() {
  for (auto& [h, reg] : WithOption(XBCBDO_START_CALL)) {
    CallConsumer(*c_, h, reg, XBCBCT_START_CALL, XBCC_OK, XBRC_NONE, nullptr, nullptr, nullptr, 0,
                 0);
  }
  for (;;) {
    std::vector<XBHOBJ> consumers;
    std::optional<CbReg> events;
    {
      std::lock_guard<std::mutex> lk(c_->cbMu);
      if (c_->stopRequested) break;
      for (auto& [h, reg] : c_->consumers) {
        if (!reg.suspended) consumers.push_back(h);
      }
      events = c_->eventHandler;
    }
    bool delivered = false;
    for (XBHOBJ h : consumers) {
      // Poll stands on the left so that it runs for every consumer; the other way round, one
      // delivery would skip the rest of the round.
      delivered = Poll(h, events) || delivered;
      std::lock_guard<std::mutex> lk(c_->cbMu);
      // Leaves this round only; the check at the top of the next one ends the loop.
      if (c_->stopRequested) break;
    }
    // Without an active consumer no get would notice that the connection broke.
    if (consumers.empty() && events) {
      // Only an event handler: watch the connection.
      bool broken = false;
      {
        std::lock_guard<std::mutex> lk(c_->mu);
        broken = c_->broken;
      }
      if (broken) ReportBroken(0, *events, events);
    }
    // After a delivery the next round starts at once, as more may be waiting. Otherwise the thread
    // rests for 20 ms, which a stop cuts short.
    if (!delivered) {
      std::unique_lock<std::mutex> lk(c_->cbMu);
      c_->cbCv.wait_for(lk, std::chrono::milliseconds(20), [&] { return c_->stopRequested; });
    }
  }
  // Made while started is still set, so a new start is refused until they are done and
  // XBOP_START_WAIT returns only after them.
  for (auto& [h, reg] : WithOption(XBCBDO_STOP_CALL)) {
    CallConsumer(*c_, h, reg, XBCBCT_STOP_CALL, XBCC_OK, XBRC_NONE, nullptr, nullptr, nullptr, 0,
                 0);
  }
  std::lock_guard<std::mutex> lk(c_->cbMu);
  c_->started = false;
  c_->cbCv.notify_all();
}

void ConsumerLoop(std::shared_ptr<Conn> c) {
  Consumption(std::move(c)).Run();
}

}  // namespace
