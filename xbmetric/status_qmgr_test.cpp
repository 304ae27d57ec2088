// The command exchange against the command server of a running simulated
// queue manager.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "xbmetric/globals.h"
#include "xbmetric/status.h"
#include "xbmetric/testing/logcapture.h"
#include "xbmetric/testing/qmfixture.h"

namespace xbmetric {
namespace {

using testing::LogCapture;
using testing::QMgrTest;

std::string scenario(const std::string& qmgr, int extraQueues = 0) {
  std::string s = "queueManager: " + qmgr + "\nstatistics: {interval: 1h}\nqueues:\n";
  s += "  - {name: APP.ONE}\n  - {name: APP.TWO}\n  - {name: OTHER.Q}\n";
  for (int i = 0; i < extraQueues; i++)
    s += "  - {name: MANY.QUEUE.NAME." + std::to_string(i) + "}\n";
  return s;
}

// Entry i of both vectors belongs to the same reply, since recorder appends to both on each call.
struct Seen {
  std::vector<zarvo::XBCFH> headers;
  std::vector<std::vector<zarvo::PCFParameter>> params;
};

// The returned decoder keeps a reference to seen, so seen must outlive the exchange it is passed
// to.
StatusReplyDecoder recorder(Seen& seen) {
  return [&seen](const zarvo::XBCFH& h, std::span<const uint8_t> data) {
    seen.headers.push_back(h);
    seen.params.push_back(statusReplyParameters(h, data));
  };
}

// Names come out in the order the replies arrived, which lets tests check order as well as
// content. A name parameter without a string makes at(0) throw, so the test fails instead of
// reading past the end.
std::vector<std::string> queueNames(const Seen& seen) {
  std::vector<std::string> names;
  for (const auto& params : seen.params) {
    for (const auto& p : params) {
      if (p.Parameter == XBCA_Q_NAME) names.push_back(p.String.at(0));
    }
  }
  return names;
}

const StatusCommand kQueueStatus{
    XBCMD_INQUIRE_Q_STATUS,
    {pcfString(XBCA_Q_NAME, "APP.*"), pcfInt(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)}};

class ExchangeTest : public QMgrTest {};

TEST_F(ExchangeTest, EachObjectsReplyReachesTheDecoderUntilTheLast) {
  StartQMgr(scenario("{name: QM1}"));
  ASSERT_TRUE(Connect().ok());
  Seen seen;
  // Starting at -1 tells a count of zero apart from a count that was not written.
  int replies = -1;
  const zarvo::Error err = statusExchange(kQueueStatus, recorder(seen), &replies);
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(replies, 2);
  EXPECT_EQ(queueNames(seen), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
  ASSERT_EQ(seen.headers.size(), 2u);
  EXPECT_EQ(seen.headers[0].Type, XBCFT_RESPONSE);
  EXPECT_EQ(seen.headers[0].Control, XBCFC_NOT_LAST);
  EXPECT_EQ(seen.headers[1].Control, XBCFC_LAST);
}

TEST_F(ExchangeTest, OnVantorTheMessageAndTheSummaryCarryNoData) {
  StartQMgr(scenario("{name: QMV1, platform: VANTOR}"), "QMV1");
  ASSERT_TRUE(Connect().ok());
  Seen seen;
  int replies = -1;
  EXPECT_TRUE(statusExchange(kQueueStatus, recorder(seen), &replies).ok());
  // Three messages arrive here, two items and the summary, but the count and the decoder see only
  // the two items.
  EXPECT_EQ(replies, 2) << "the summary, marked last, ends the set without being decoded";
  for (const auto& h : seen.headers) EXPECT_EQ(h.Type, XBCFT_XR_ITEM);
  EXPECT_EQ(queueNames(seen), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
}

TEST_F(ExchangeTest, AFailedCommandContributesNoValues) {
  StartQMgr(scenario("{name: QM1}"));
  ASSERT_TRUE(Connect().ok());
  Seen seen;
  const zarvo::Error err = statusExchange(
      {XBCMD_INQUIRE_Q_STATUS, {pcfString(XBCA_Q_NAME, "NO.SUCH.QUEUE")}}, recorder(seen));
  // The exchange itself worked, so its error is empty; the refusal shows only in the decoder not
  // being called.
  EXPECT_TRUE(err.ok()) << "the command's own reason is not a failed exchange: " << err.text();
  EXPECT_TRUE(seen.headers.empty());
}

TEST_F(ExchangeTest, NoReplyWithinTheWaitIntervalEndsTheExchangeQuietly) {
  StartQMgr(scenario("{name: QM1}"));
  ASSERT_TRUE(Connect().ok());
  // The next two gets find nothing: the one that empties the reply queue and
  // the first wait for a reply.
  ASSERT_EQ(Ctl({"inject", "XBGET", "2033", "2"}), "injected\n");
  LogCapture log;
  Seen seen;
  const zarvo::Error err = statusExchange(kQueueStatus, recorder(seen));
  // The reason still reaches the caller, but an empty wait is not logged as an error, unlike the
  // get failure in the next test.
  EXPECT_EQ(err.reason(), XBRC_NO_MSG_AVAILABLE);
  EXPECT_TRUE(log.at("error").empty());
  EXPECT_TRUE(seen.headers.empty());

  // The late replies are removed before the next command is sent.
  Seen next;
  EXPECT_TRUE(statusExchange(kQueueStatus, recorder(next)).ok());
  EXPECT_EQ(queueNames(next), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
}

TEST_F(ExchangeTest, OtherGetFailuresAreLogged) {
  StartQMgr(scenario("{name: QM1}"));
  ASSERT_TRUE(Connect().ok());
  ASSERT_EQ(Ctl({"inject", "XBGET", "2016", "2"}), "injected\n");
  LogCapture log;
  Seen seen;
  const zarvo::Error err = statusExchange(kQueueStatus, recorder(seen));
  EXPECT_EQ(err.reason(), XBRC_GET_INHIBITED);
  // Two gets are set to fail, yet one line is logged: the get that empties the reply queue does so
  // without a message, and the wait for a reply reports.
  EXPECT_EQ(log.at("error"), std::vector<std::string>{"StatusGetReply error : XBGET: XBCC = "
                                                      "XBCC_FAILED [2] XBRC = XBRC_GET_INHIBITED "
                                                      "[2016]\n"});
}

// The error of a failed exchange says which command of which queue manager
// failed and what that means, and keeps the call's reason code for the
// callers that act on it.
TEST_F(ExchangeTest, AFailedExchangeNamesTheCommandAndWhatItMeans) {
  struct Case {
    std::string name;
    std::vector<std::string> fault;
    std::vector<std::string> undo;
    int32_t reason;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"a stopped command server",
       {"cmdserver", "stop"},
       {"cmdserver", "start"},
       XBRC_NO_MSG_AVAILABLE,
       "the command server of QM1 did not answer INQUIRE_Q_STATUS within 1s: it is stopped, or "
       "too busy to answer within the wait interval (connection.waitInterval) : XBGET: XBCC = "
       "XBCC_FAILED [2] XBRC = XBRC_NO_MSG_AVAILABLE [2033]"},
      {"a command queue that takes no puts",
       {"inhibit", "SYSTEM.ADMIN.COMMAND.QUEUE", "put", "on"},
       {"inhibit", "SYSTEM.ADMIN.COMMAND.QUEUE", "put", "off"},
       XBRC_PUT_INHIBITED,
       "cannot send INQUIRE_Q_STATUS to the command server of QM1 : XBPUT: XBCC = XBCC_FAILED [2] "
       "XBRC = XBRC_PUT_INHIBITED [2051]"},
      {"a reply queue that gives no messages",
       {"inject", "XBGET", "2016", "2"},
       {"inject-clear"},
       XBRC_GET_INHIBITED,
       "cannot read the answer of the command server of QM1 to INQUIRE_Q_STATUS : XBGET: XBCC = "
       "XBCC_FAILED [2] XBRC = XBRC_GET_INHIBITED [2016]"},
  };
  StartQMgr(scenario("{name: QM1}"));
  ConnectionConfig cc = testing::DefaultConfig();
  cc.WaitInterval = 1;
  ASSERT_TRUE(Connect(cc).ok());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string done = Ctl(c.fault);
    ASSERT_EQ(done.rfind("status", 0), std::string::npos) << done;
    Seen seen;
    const zarvo::Error err = statusExchange(kQueueStatus, recorder(seen));
    EXPECT_EQ(err.reason(), c.reason);
    EXPECT_EQ(err.compCode(), XBCC_FAILED);
    EXPECT_EQ(err.text(), c.text);
    EXPECT_TRUE(seen.headers.empty());
    const std::string undone = Ctl(c.undo);
    ASSERT_EQ(undone.rfind("status", 0), std::string::npos) << undone;
  }
}

TEST_F(ExchangeTest, AReplyLongerThanTheBufferFailsTheGet) {
  // The 250 extra queues matter because the names command answers with one message listing all the
  // names, which then outgrows the reply buffer.
  StartQMgr(scenario("{name: QM1}", 250));
  ASSERT_TRUE(Connect().ok());
  Seen seen;
  LogCapture log;
  const zarvo::Error err =
      statusExchange({XBCMD_INQUIRE_Q_NAMES, {pcfString(XBCA_Q_NAME, "*")}}, recorder(seen));
  EXPECT_EQ(err.reason(), XBRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(log.at("error").size(), 1u);
  EXPECT_TRUE(seen.headers.empty());
  EXPECT_EQ(QueueDepth(Conn().si.statusReplyQObj.Name), 1) << "the reply stays on the queue";
}

TEST_F(ExchangeTest, AFailedPutReadsNoReplies) {
  StartQMgr(scenario("{name: QM1}"));
  ASSERT_TRUE(Connect().ok());
  // Closing the command queue first leaves an invalid handle, so the exchange fails at its put.
  ASSERT_TRUE(Conn().si.cmdQObj.Close(XBCO_NONE).ok());
  Seen seen;
  const zarvo::Error err = statusExchange(kQueueStatus, recorder(seen));
  EXPECT_EQ(err.reason(), XBRC_HOBJ_ERROR);
  // The verb proves that the put failed; a later get would have reported its own verb.
  EXPECT_EQ(err.xbReturn()->verb, "XBPUT");
  EXPECT_TRUE(seen.headers.empty());
}

// The queue manager of `scenario` with a model queue SMALL.MODEL of depth
// 3 that the status reply queue is made from, reached with a long wait
// interval that a test must not wait out.
class LostRepliesTest : public ExchangeTest {
 protected:
  void SetUp() override {
    StartQMgr(scenario("{name: QM1}", 40) + "  - {name: SMALL.MODEL, type: model, maxDepth: 3}\n");
    ConnectionConfig cc = testing::DefaultConfig();
    cc.WaitInterval = 60;
    cc.StatusConnections = Connections();
    ASSERT_TRUE(Connect(cc, "SYSTEM.DEFAULT.MODEL.QUEUE", "SMALL.MODEL").ok());
    ASSERT_EQ(Conn().si.statusReplyQMaxDepth, 3) << "a status reply queue of its own is asked";
  }
  [[nodiscard]] virtual int Connections() const { return 1; }
  // The reply queue of the connection this thread's commands run on.
  std::string ReplyQueue() { return statusConnection().si.statusReplyQObj.Name; }
  // The command put while the command server is stopped, so that its
  // replies come all at once when it starts again.
  SentCommand PutWhileStopped(const StatusCommand& command) {
    EXPECT_EQ(Ctl({"cmdserver", "stop"}), "command server stopped\n");
    zarvo::Result<SentCommand> sent = statusPutCommand(command);
    EXPECT_TRUE(sent.ok()) << sent.error().text();
    return sent.value();
  }
  // Puts a reply of `sent` with sequence number `seq` on the reply queue, as
  // the command server would.
  void PutReply(const SentCommand& sent, int32_t seq, bool last) {
    zarvo::XBCFH h = zarvo::NewXBCFH();
    h.Type = XBCFT_XR_ITEM;
    h.Command = sent.command;
    h.MsgSeqNumber = seq;
    h.Control = last ? XBCFC_LAST : XBCFC_NOT_LAST;
    zarvo::XBOD od = zarvo::NewXBOD();
    od.ObjectName = ReplyQueue();
    auto queue = Conn().si.qMgr.Open(od, XBOO_OUTPUT | XBOO_FAIL_IF_QUIESCING);
    ASSERT_TRUE(queue.ok()) << queue.error().text();
    zarvo::XBMD md = zarvo::NewXBMD();
    md.Format = "XBADMIN";
    md.MsgType = XBMT_REPLY;
    md.CorrelId = sent.msgId;
    zarvo::XBPMO pmo = zarvo::NewXBPMO();
    pmo.Options = XBPMO_NO_SYNCPOINT;
    ASSERT_TRUE(queue.value().Put(md, pmo, h.Bytes()).ok());
    (void)queue.value().Close(XBCO_NONE);
  }
  // A set that overflows the reply queue loses its tail with its last
  // reply: the exchange says so, naming the queue and its depth, and ends
  // without waiting out the wait interval.
  void ExpectAnOverflowToEndAtOnce() {
    const SentCommand sent = PutWhileStopped(
        {XBCMD_INQUIRE_Q_STATUS,
         {pcfString(XBCA_Q_NAME, "MANY.*"), pcfInt(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS)}});
    ASSERT_EQ(Ctl({"cmdserver", "start"}), "command server started\n");
    for (int i = 0; i < 500 && Ctl({"queue", ReplyQueue()}).find(" full=37\n") == std::string::npos;
         i++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    ASSERT_NE(Ctl({"queue", ReplyQueue()}).find(" full=37\n"), std::string::npos)
        << "40 replies, 3 taken";

    LogCapture log;
    Seen seen;
    const auto start = std::chrono::steady_clock::now();
    const zarvo::Error err = statusReadReplies(sent, recorder(seen));
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_LT(waited, std::chrono::seconds(30)) << "the 60 s wait interval is not waited out";
    EXPECT_EQ(seen.headers.size(), 3u);
    EXPECT_EQ(err.reason(), XBRC_NO_MSG_AVAILABLE);
    EXPECT_EQ(err.text(),
              "the command server of QM1 lost replies to INQUIRE_Q_STATUS: 3 arrived, the last of "
              "the set did not; the reply queue " +
                  ReplyQueue() +
                  " was full at its maximum depth of 3 (raise MAXDEPTH of SMALL.MODEL) : XBGET: "
                  "XBCC = XBCC_FAILED [2] XBRC = XBRC_NO_MSG_AVAILABLE [2033]");
    EXPECT_TRUE(log.at("error").empty()) << "the error is the one line";
  }
};

TEST_F(LostRepliesTest, ASetThatOverflowsTheQueueEndsAtOnceWithTheQueueAndItsDepth) {
  ExpectAnOverflowToEndAtOnce();
}

// A connection of the pool makes its reply queue from the same model: it
// knows the depth that the default connection learnt, and names its own
// queue.
class PooledLostRepliesTest : public LostRepliesTest {
 protected:
  [[nodiscard]] int Connections() const override { return 2; }
};

TEST_F(PooledLostRepliesTest, AConnectionOfThePoolEndsAtOnceWithItsQueueAndTheDepth) {
  StatusConnectionScope scope(1);
  ASSERT_EQ(&statusConnection(), globals().statusPool[0].get());
  ASSERT_NE(ReplyQueue(), Conn().si.statusReplyQObj.Name) << "a queue of its own";
  ExpectAnOverflowToEndAtOnce();
}

// Replies missing between those that came, by their sequence numbers, are
// counted in one error line; the set ends with its last reply as usual.
TEST_F(LostRepliesTest, RepliesMissingFromTheSequenceAreCountedInOneLine) {
  {
    LogCapture quiet;
    Seen whole;
    EXPECT_TRUE(statusExchange(kQueueStatus, recorder(whole)).ok());
    EXPECT_EQ(queueNames(whole), (std::vector<std::string>{"APP.ONE", "APP.TWO"}));
    EXPECT_TRUE(quiet.at("error").empty()) << "a whole set says nothing";
  }
  const SentCommand full = PutWhileStopped(kQueueStatus);
  for (int32_t seq : {1, 2, 3}) PutReply(full, seq, seq == 3);
  {
    LogCapture quiet;
    Seen seen;
    EXPECT_TRUE(statusReadReplies(full, recorder(seen)).ok());
    EXPECT_EQ(seen.headers.size(), 3u);
    EXPECT_TRUE(quiet.at("error").empty()) << "nor one that fills the queue exactly";
  }

  const SentCommand sent = PutWhileStopped(kQueueStatus);
  PutReply(sent, 1, false);
  PutReply(sent, 3, false);
  PutReply(sent, 6, true);
  LogCapture log;
  Seen seen;
  const zarvo::Error err = statusReadReplies(sent, recorder(seen));
  EXPECT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(seen.headers.size(), 3u);
  EXPECT_EQ(log.at("error"),
            std::vector<std::string>{"The command server of QM1 lost 3 of the 6 replies to "
                                     "INQUIRE_Q_STATUS: the reply queue " +
                                     ReplyQueue() +
                                     " was full at its maximum depth of 3 (raise MAXDEPTH of "
                                     "SMALL.MODEL)"});
}

}  // namespace
}  // namespace xbmetric
