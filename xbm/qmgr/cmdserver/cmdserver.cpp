/*
 * Runs a background thread that reads administration requests from the command queue, has them
 * answered and puts the replies on the queue each request names. Start settles the queue name and
 * makes sure the queue exists before it launches the thread; from then on Run fetches and Serve
 * handles one request at a time. A fault plan taken from the shared ReplyFaults member can park
 * the loop, delay the replies or spoil them. The loop ends once the host reports that it is
 * stopping.
 */
#include "cmdserver/cmdserver.h"

#include <algorithm>
#include <thread>

#include "cmdserver/commands.h"
#include "cmdserver/replyfaults.h"

namespace xbqm {
namespace {

class CommandServer : public Service {
 public:
  explicit CommandServer(std::shared_ptr<world::World> world) : world_(std::move(world)) {}
  ~CommandServer() override { Stop(); }

  [[nodiscard]] std::string_view Name() const override { return "command server"; }

  // Returns an empty string on success, otherwise the text of the error, in which case no thread
  // is started.
  std::string Start(ServiceHost& host) override {
    host_ = &host;
    const QMgrInfo qm = host.QueueManager();
    queue_ = qm.commandQueue;
    if (queue_.empty()) {
      queue_ = qm.platform == XBPL_VANTOR ? "SYSTEM.COMMAND.INPUT" : "SYSTEM.ADMIN.COMMAND.QUEUE";
    }
    if (!host.Queue(queue_)) {
      QueueDef def;
      def.name = queue_;
      def.maxDepth = 3000;
      def.description = "Command server input queue";
      if (const Reason r = host.DefineQueue(def, false); r != XBRC_NONE) {
        return "cannot define the command queue " + queue_ + ": reason " + std::to_string(r);
      }
    }
    faults_.AddVerbs(host);
    // The thread comes last because Run uses host_ and queue_ without a lock, so both must be set
    // by now.
    thread_ = std::thread([this] { Run(); });
    return "";
  }

  // Only joins and gives no signal itself: the host must already be stopping, or the join blocks.
  // A second call, or one without a started thread, does nothing.
  void Stop() override {
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    while (!host_->Stopping()) {
      if (faults_.Parked()) {
        // A stopped command server leaves the requests on its queue.
        std::this_thread::sleep_for(kSlice);
        continue;
      }
      Message req;
      GetRequest get;
      get.wait = std::chrono::milliseconds(1000);
      const Reason r = host_->GetMessage(queue_, get, &req);
      // An empty queue is normal; the one-second wait bounds how long a stop or a parked state
      // goes unnoticed.
      if (r == XBRC_NO_MSG_AVAILABLE) continue;
      if (r == XBRC_Q_MGR_STOPPING) break;
      if (r != XBRC_NONE) {
        host_->Log(LogLevel::kError, Name(),
                   "cannot read " + queue_ + ": reason " + std::to_string(r));
        // Keeps a lasting read error from spinning the loop and flooding the log.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        continue;
      }
      // Nothing one request meets may end the command server.
      try {
        Serve(req);
      } catch (const std::exception& e) {
        host_->Log(LogLevel::kError, Name(), std::string("request not answered: ") + e.what());
      }
    }
  }

  void Serve(const Message& req) {
    const world::Objects objects = world_->Snapshot();
    std::vector<std::vector<uint8_t>> frames =
        cmd::Answer(req.data, req.md.format, *host_, objects, host_->Now());
    // Checked after Answer, so a request without a reply queue is still processed. It takes no
    // fault plan.
    if (req.md.replyToQ.empty()) {
      host_->Log(LogLevel::kWarn, Name(), "request without a reply-to queue: no reply sent");
      return;
    }
    const cmd::ReplyFaults::Plan plan = faults_.Next();
    if (!Pause(plan.delay)) return;
    // Each reply is delivered on its own: one that the reply queue refuses
    // (full, say) is lost, and the replies after it are still put, so that
    // a reader that made room meanwhile gets them, and sees by their
    // sequence numbers what is missing.
    size_t undelivered = 0;
    Reason firstRefusal = XBRC_NONE;
    for (std::vector<uint8_t>& frame : frames) {
      cmd::SpoilReply(plan.malform, &frame);
      Message reply;
      reply.md.msgType = XBMT_REPLY;
      reply.md.format = "XBADMIN";
      reply.md.correlId = req.md.msgId;
      if (plan.malform == cmd::Malform::kCorrelId) cmd::SpoilCorrelId(&reply.md.correlId);
      reply.md.persistence = req.md.persistence;
      reply.md.priority = req.md.priority;
      if (req.md.report & XBRO_PASS_DISCARD_AND_EXPIRY) reply.md.expiry = req.md.expiry;
      reply.data = std::move(frame);
      const Reason r = host_->PutMessage(req.md.replyToQ, &reply, PutOptions{});
      // Short-circuiting counts refusals only: if replies 2 and 4 of 5 fail, undelivered ends at 2
      // and firstRefusal keeps the reason of reply 2.
      if (r != XBRC_NONE && undelivered++ == 0) firstRefusal = r;
    }
    if (undelivered > 0) {
      host_->Log(LogLevel::kWarn, Name(),
                 "cannot reply on " + req.md.replyToQ + ": " + std::to_string(undelivered) +
                     " of " + std::to_string(frames.size()) + " replies not delivered, reason " +
                     std::to_string(firstRefusal));
    }
  }

  // Waits `delay` in short slices; false when the queue manager began to
  // stop meanwhile.
  bool Pause(std::chrono::milliseconds delay) {
    // A 50 ms delay sleeps about 20, 20 and 10 ms, checking for a stop before each slice; a zero
    // delay returns true at once.
    const auto end = std::chrono::steady_clock::now() + delay;
    while (std::chrono::steady_clock::now() < end) {
      if (host_->Stopping()) return false;
      std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(
          kSlice, end - std::chrono::steady_clock::now()));
    }
    return true;
  }

  static constexpr std::chrono::milliseconds kSlice{20};

  std::shared_ptr<world::World> world_;
  ServiceHost* host_ = nullptr;
  cmd::ReplyFaults faults_;
  std::string queue_;
  std::thread thread_;
};

}  // namespace

std::unique_ptr<Service> MakeCommandServer(std::shared_ptr<world::World> world) {
  return std::make_unique<CommandServer>(std::move(world));
}

}  // namespace xbqm
