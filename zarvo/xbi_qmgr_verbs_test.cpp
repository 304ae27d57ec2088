// The binding's one-shot put, units of work, status, set and subscription
// requests against the real client library and a running simulated queue
// manager. Every test starts its own queue manager.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zarvo/testing/qmsession.h"
#include "zarvo/xbi.h"

namespace zarvo {
namespace {

using qmtest::AsBytes;
using qmtest::OpenQueue;
using qmtest::QueueDepth;
using qmtest::StartLocal;
using xbmtest::SimulatedQMgr;

// TINY holds a single message, so a second put to it fails with XBRC_Q_FULL; the test of
// asynchronous puts depends on that limit.
const char* kScenario = R"(
queueManager: {name: QM1, platform: UNIX}
queues:
  - {name: APP.ONE}
  - {name: APP.PUBS}
  - {name: TINY, maxDepth: 1}
)";

// Two connections to one queue manager, each with APP.ONE open for output
// and input.
class QMgrVerbs : public ::testing::Test {
 protected:
  // Connx runs once per side, giving each its own connection and so its own unit of work.
  // `connected` is set before the queue is opened: a failing ASSERT leaves SetUp early, but gtest
  // still runs TearDown, which must then disconnect the sides that got through and no others.
  void SetUp() override {
    ASSERT_EQ(StartLocal(sim_, kScenario), "");
    for (Side* s : {&a_, &b_}) {
      auto qm = Connx("QM1", nullptr);
      ASSERT_TRUE(qm.ok()) << qm.error().text();
      s->qm = qm.value();
      s->connected = true;
      auto q = OpenQueue(s->qm, "APP.ONE", XBOO_OUTPUT | XBOO_INPUT_SHARED);
      ASSERT_TRUE(q.ok()) << q.error().text();
      s->q = q.value();
    }
  }
  // Both connections are given up before the queue manager is stopped, and a stop that does not
  // return 0 prints the simulator's log.
  void TearDown() override {
    for (Side* s : {&a_, &b_}) {
      if (s->connected) {
        EXPECT_TRUE(s->qm.Disc().ok());
      }
    }
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Log();
  }

  // Fresh records for each put keep a message identifier or an option of an earlier put from
  // leaking into the next one. `options` replaces whatever NewXBPMO had set.
  static Error put(XBObject& q, const std::string& text, int32_t options) {
    XBMD md = NewXBMD();
    XBPMO pmo = NewXBPMO();
    pmo.Options = options;
    return q.Put(md, pmo, AsBytes(text));
  }
  // A get that does not wait; `text` holds the message's data.
  static Error get(XBObject& q, int32_t options, std::string* text, XBMD* md = nullptr) {
    XBMD local = NewXBMD();
    // A caller that wants to see the descriptor passes its own, which the get then fills in;
    // otherwise a local one is used and dropped.
    XBMD& d = md != nullptr ? *md : local;
    XBGMO gmo = NewXBGMO();
    gmo.Options = options;
    gmo.WaitInterval = 0;
    // With no match options the identifiers in the descriptor select nothing, so the next
    // available message is taken even if `md` was used before.
    gmo.MatchOptions = XBMO_NONE;
    std::vector<uint8_t> buffer(1024);
    auto length = q.Get(d, gmo, buffer);
    // After a failed get the text becomes empty rather than keeping the previous message. After a
    // good one it is cut to the reported length, as the buffer itself stays at 1024 bytes.
    text->assign(buffer.begin(), buffer.begin() + (length.ok() ? length.value() : 0));
    return length.error();
  }

  struct Side {
    XBQueueManager qm;
    bool connected = false;
    XBObject q;
  };
  SimulatedQMgr sim_;
  Side a_, b_;
};

TEST_F(QMgrVerbs, Put1PutsToAQueueByName) {
  XBOD od = NewXBOD();
  od.Version = XBOD_VERSION_3;  // the resolved names come back from version 3
  od.ObjectName = "APP.ONE";
  XBMD md = NewXBMD();
  XBPMO pmo = NewXBPMO();
  pmo.Options = XBPMO_NO_SYNCPOINT;
  ASSERT_TRUE(a_.qm.Put1(od, md, pmo, AsBytes("single")).ok());
  EXPECT_EQ(od.ResolvedQName, "APP.ONE");
  EXPECT_EQ(pmo.ResolvedQName, "APP.ONE");
  EXPECT_NE(md.MsgId, std::vector<uint8_t>(24)) << "the queue manager's identifier";
  std::string text;
  XBMD got = NewXBMD();
  ASSERT_TRUE(get(b_.q, XBGMO_NO_SYNCPOINT, &text, &got).ok());
  EXPECT_EQ(text, "single");
  EXPECT_EQ(got.MsgId, md.MsgId);

  // The error is compared whole: completion code, reason and the verb's name, which must be XBPUT1
  // here and not XBPUT.
  XBOD unknown = NewXBOD();
  unknown.ObjectName = "NO.SUCH.QUEUE";
  EXPECT_EQ(a_.qm.Put1(unknown, md, pmo, AsBytes("x")),
            Error::FromReturn({XBCC_FAILED, XBRC_UNKNOWN_OBJECT_NAME, "XBPUT1"}));
}

TEST_F(QMgrVerbs, UnitsOfWork) {
  XBBO bo;
  // Begin is called only for the first unit of work. After Cmit or Back the next call with a
  // syncpoint option starts another without it.
  ASSERT_TRUE(a_.qm.Begin(bo).ok());
  std::string text;
  // A put in a unit of work is invisible until it is committed.
  ASSERT_TRUE(put(a_.q, "committed", XBPMO_SYNCPOINT).ok());
  // The check reads through b_, because the unit of work belongs to a_'s connection and only
  // another connection shows what is hidden from outside.
  EXPECT_TRUE(get(b_.q, XBGMO_NO_SYNCPOINT, &text).hasReason(XBRC_NO_MSG_AVAILABLE));
  ASSERT_TRUE(a_.qm.Cmit().ok());
  ASSERT_TRUE(get(b_.q, XBGMO_NO_SYNCPOINT, &text).ok());
  EXPECT_EQ(text, "committed");

  // A put that is backed out is gone.
  ASSERT_TRUE(put(a_.q, "backed out", XBPMO_SYNCPOINT).ok());
  ASSERT_TRUE(a_.qm.Back().ok());
  EXPECT_TRUE(get(b_.q, XBGMO_NO_SYNCPOINT, &text).hasReason(XBRC_NO_MSG_AVAILABLE));
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 0);

  // A get that is backed out returns the message with its backout count
  // raised.
  ASSERT_TRUE(put(a_.q, "again", XBPMO_NO_SYNCPOINT).ok());
  ASSERT_TRUE(get(a_.q, XBGMO_SYNCPOINT, &text).ok());
  EXPECT_TRUE(get(b_.q, XBGMO_NO_SYNCPOINT, &text).hasReason(XBRC_NO_MSG_AVAILABLE))
      << "held by the unit of work";
  ASSERT_TRUE(a_.qm.Back().ok());
  // A fresh descriptor is passed in, so the count of 1 can only have come from this get.
  XBMD md = NewXBMD();
  ASSERT_TRUE(get(b_.q, XBGMO_NO_SYNCPOINT, &text, &md).ok());
  EXPECT_EQ(text, "again");
  EXPECT_EQ(md.BackoutCount, 1);
}

TEST_F(QMgrVerbs, StatCountsTheAsynchronousPuts) {
  auto tiny = OpenQueue(a_.qm, "TINY", XBOO_OUTPUT);
  ASSERT_TRUE(tiny.ok()) << tiny.error().text();
  // With room for one message, the first put succeeds and the other two fail, yet all three return
  // ok. The failures show up only in the Stat below, as 1 success and 2 failures.
  for (const char* text : {"fits", "does not", "neither"}) {
    ASSERT_TRUE(put(tiny.value(), text, XBPMO_ASYNC_RESPONSE | XBPMO_NO_SYNCPOINT).ok())
        << "an asynchronous put reports later";
  }
  XBSTS sts;
  // A text left in the record must not survive the call, since the caller could take it for part
  // of the status.
  sts.ObjectString = "not the library's";
  ASSERT_TRUE(a_.qm.Stat(XBSTAT_TYPE_ASYNC_ERROR, sts).ok());
  EXPECT_EQ(sts.PutSuccessCount, 1);
  EXPECT_EQ(sts.PutWarningCount, 0);
  EXPECT_EQ(sts.PutFailureCount, 2);
  EXPECT_EQ(sts.CompCode, XBCC_FAILED);
  EXPECT_EQ(sts.Reason, XBRC_Q_FULL);
  EXPECT_EQ(sts.ObjectName, "TINY");
  EXPECT_EQ(sts.ObjectQMgrName, "QM1");
  EXPECT_EQ(sts.ObjectString, "") << "what the library wrote";
  ASSERT_TRUE(a_.qm.Stat(XBSTAT_TYPE_ASYNC_ERROR, sts).ok());
  EXPECT_EQ(sts.PutSuccessCount, 0) << "counted afresh after each status";
  EXPECT_EQ(sts.PutFailureCount, 0);
  EXPECT_TRUE(a_.qm.Stat(99, sts).hasReason(XBRC_STS_ERROR));
}

TEST_F(QMgrVerbs, SetChangesTheQueuesAttributes) {
  // Set needs XBOO_SET and the Inq further down needs XBOO_INQUIRE, so this handle is opened for
  // both.
  auto set = OpenQueue(a_.qm, "APP.ONE", XBOO_SET | XBOO_INQUIRE);
  ASSERT_TRUE(set.ok()) << set.error().text();
  ASSERT_TRUE(set.value()
                  .Set({{XBIA_INHIBIT_PUT, XBQA_PUT_INHIBITED},
                        {XBCA_TRIGGER_DATA, std::string("start the job")}})
                  .ok());
  // The put goes through b_'s handle, opened before the change: the inhibition belongs to the
  // queue and not to the handle that set it.
  EXPECT_EQ(put(b_.q, "m", XBPMO_NO_SYNCPOINT),
            Error::FromReturn({XBCC_FAILED, XBRC_PUT_INHIBITED, "XBPUT"}));
  auto attrs = set.value().Inq({XBIA_INHIBIT_PUT, XBCA_TRIGGER_DATA});
  ASSERT_TRUE(attrs.ok()) << attrs.error().text();
  EXPECT_EQ(AttrInt(attrs.value(), XBIA_INHIBIT_PUT), XBQA_PUT_INHIBITED);
  EXPECT_EQ(std::get<std::string>(attrs.value()[XBCA_TRIGGER_DATA]), "start the job");

  // A 64-bit value is cut to its low 32 bits: 1 << 32 sets 0.
  ASSERT_TRUE(set.value().Set({{XBIA_INHIBIT_PUT, int64_t{1} << 32}}).ok());
  EXPECT_TRUE(put(b_.q, "m", XBPMO_NO_SYNCPOINT).ok());

  // Refusals of the binding and of the queue manager change nothing.
  EXPECT_TRUE(set.value().Set({}).hasReason(XBRC_SELECTOR_COUNT_ERROR));
  // The first entry alone would be valid and would inhibit puts. The integer given for a character
  // attribute makes the whole set fail, so the first entry must not take effect either.
  EXPECT_TRUE(set.value()
                  .Set({{XBIA_INHIBIT_PUT, 1}, {XBCA_TRIGGER_DATA, 1}})
                  .hasReason(XBRC_CHAR_ATTRS_ERROR));
  // XBIA_MAX_Q_DEPTH is an integer with an integer selector, so it can be laid out and the refusal
  // comes from the queue manager. The put after it proves that XBIA_INHIBIT_PUT was not changed on
  // the way.
  EXPECT_EQ(set.value().Set({{XBIA_INHIBIT_PUT, 1}, {XBIA_MAX_Q_DEPTH, 7}}),
            Error::FromReturn({XBCC_FAILED, XBRC_SELECTOR_ERROR, "XBSET"}));
  EXPECT_TRUE(put(b_.q, "m", XBPMO_NO_SYNCPOINT).ok());
  // SetUp opened b_.q for output and input only, so the same request fails on that handle.
  EXPECT_EQ(b_.q.Set({{XBIA_INHIBIT_PUT, 1}}).reason(), XBRC_NOT_OPEN_FOR_SET);
}

TEST_F(QMgrVerbs, SubrqSendsTheRetainedPublicationOnRequest) {
  XBOD topic = NewXBOD();
  topic.ObjectType = XBOT_TOPIC;
  topic.ObjectString = "price/fruit";
  XBMD md = NewXBMD();
  XBPMO pmo = NewXBPMO();
  // The publication is made before anyone subscribes. Only because it is retained can the later
  // subscription still ask for it.
  pmo.Options = XBPMO_RETAIN | XBPMO_NO_SYNCPOINT;
  ASSERT_TRUE(a_.qm.Put1(topic, md, pmo, AsBytes("apples 3")).ok());

  auto dest = OpenQueue(b_.qm, "APP.PUBS", XBOO_INPUT_SHARED);
  ASSERT_TRUE(dest.ok()) << dest.error().text();
  XBSD sd = NewXBSD();
  sd.Options = XBSO_CREATE | XBSO_NON_DURABLE | XBSO_PUBLICATIONS_ON_REQUEST;
  sd.ObjectString = "price/fruit";
  auto sub = b_.qm.Sub(sd, dest.value());
  ASSERT_TRUE(sub.ok()) << sub.error().text();
  EXPECT_EQ(QueueDepth(sim_, "APP.PUBS"), 0) << "publications only on request";

  XBSRO sro;
  // The request makes the queue manager put the retained publication on the destination queue;
  // NumPubs says how many were sent, and the get below fetches that one.
  ASSERT_TRUE(sub.value().Subrq(sro, XBSR_ACTION_PUBLICATION).ok());
  EXPECT_EQ(sro.NumPubs, 1);
  EXPECT_EQ(sro.Options & XBSRO_FAIL_IF_QUIESCING, XBSRO_FAIL_IF_QUIESCING);
  std::string text;
  ASSERT_TRUE(get(dest.value(), XBGMO_NO_SYNCPOINT, &text).ok());
  EXPECT_EQ(text, "apples 3");

  XBSD other = NewXBSD();
  other.Options = XBSO_CREATE | XBSO_NON_DURABLE | XBSO_PUBLICATIONS_ON_REQUEST;
  other.ObjectString = "price/vegetables";
  auto none = b_.qm.Sub(other, dest.value());
  ASSERT_TRUE(none.ok()) << none.error().text();
  // Nothing was ever published to this topic, so the request fails. `sro` still holds the 1 of the
  // earlier request, and the check below shows that a failure also writes the count back.
  EXPECT_EQ(none.value().Subrq(sro, XBSR_ACTION_PUBLICATION),
            Error::FromReturn({XBCC_FAILED, XBRC_NO_RETAINED_MSG, "XBSUBRQ"}));
  EXPECT_EQ(sro.NumPubs, 0);
}

}  // namespace
}  // namespace zarvo
