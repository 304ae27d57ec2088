// Inquiring the attributes of the queue manager object and of queues, in
// process: what each kind of object answers, in which order and width, and
// the reasons of an inquiry that cannot be answered in full.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "attrs.h"
#include "qmgr.h"
#include "scenario.h"
#include "util.h"

namespace xbqm {
namespace {

constexpr const char* kScenario = R"(
queueManager:
  name: QM1
  description: Payments hub
  platform: VANTOR
  commandLevel: 930
  maxHandles: 300
  performanceEvents: true
  maxChannels: 310
  activeChannels: 250
  tcpChannels: 240
  maxMsgLength: 1048576
  deadLetterQueue: APP.DEAD
queues:
  - {name: APP.XMIT, usage: transmission, maxDepth: 77, maxMsgLength: 65536,
     description: To QM2, cluster: CL1, defPersistence: true, getInhibited: true}
  - {name: APP.DEAD}
clock: {frozenAt: 2100-01-01T00:00:00Z}
)";

// One reply of Inq. Integers and texts come back in separate buffers, so the place of a value
// depends only on the selectors of its own kind that precede it.
struct Answer {
  Reason reason = -1;
  std::vector<int32_t> ints;
  std::string chars;
};

// `text` as it stands in the caller's buffer: blank-padded to the width of
// the attribute.
std::string Field(int32_t selector, std::string text) {
  // Besides padding, resize would cut a text longer than the attribute, so the result has the
  // attribute's exact width either way. An empty text gives a field of blanks, which the tests use
  // for an attribute the object lacks.
  text.resize(static_cast<size_t>(CharAttrLength(selector)), ' ');
  return text;
}

// The alternative held by `want` decides the check: an int32_t is compared with the integer
// buffer, a string with the text buffer after padding.
struct AttrCase {
  const char* what;
  int32_t selector;
  std::variant<int32_t, std::string> want;
};

class InquireTest : public ::testing::Test {
 protected:
  void SetUp() override {
    LoadedScenario sc;
    ASSERT_EQ(ParseScenario(kScenario, &sc), "");
    // The scenario lists no users, so the request below gets through with neither a user nor a
    // password.
    core_ = std::make_unique<QueueManagerCore>(sc.qmgr, sc.document);
    ConnectReq req;
    req.qmgrName = "QM1";
    // Starts at -1 so that a reason left unwritten by Connect does not pass for XBRC_NONE.
    Reason r = -1;
    conn_ = core_->Connect(req, &r);
    ASSERT_EQ(r, XBRC_NONE);
  }

  // Opens an object that the test expects to exist. A failure is recorded with EXPECT because
  // ASSERT cannot be used in a function that returns a value; the test then goes on with handle 0.
  int32_t Open(int32_t type, const std::string& name, int32_t options = XBOO_INQUIRE) {
    ObjDesc od;
    od.objectType = type;
    // A topic is named by its topic string. In objectName the core accepts only SYSTEM.BASE.TOPIC
    // or nothing, and would refuse "price/fruit" there as an unknown object.
    if (type == XBOT_TOPIC) {
      od.objectString = name;
    } else {
      od.objectName = name;
    }
    int32_t hobj = 0;
    EXPECT_EQ(core_->Open(*conn_, &od, options, &hobj), XBRC_NONE) << name;
    return hobj;
  }

  // The default room of 100 integers and 100000 bytes is far more than these tests ask for, so a
  // shortage arises only where a test passes smaller sizes.
  Answer Inq(int32_t hobj, const std::vector<int32_t>& selectors, int32_t intCount = 100,
             int32_t charLength = 100000) {
    Answer a;
    a.reason = core_->Inq(*conn_, hobj, selectors, intCount, charLength, &a.ints, &a.chars);
    return a;
  }

  // Inquires each attribute alone: its value, and no warning.
  void ExpectAnswers(int32_t hobj, const std::vector<AttrCase>& cases) {
    for (const AttrCase& c : cases) {
      SCOPED_TRACE(c.what);
      const Answer a = Inq(hobj, {c.selector});
      EXPECT_EQ(a.reason, XBRC_NONE);
      // The other buffer must stay empty as well, so a selector answered in both kinds, or in the
      // wrong one, is caught.
      if (const int32_t* v = std::get_if<int32_t>(&c.want)) {
        EXPECT_EQ(a.ints, std::vector<int32_t>{*v});
        EXPECT_EQ(a.chars, "");
      } else {
        EXPECT_TRUE(a.ints.empty());
        EXPECT_EQ(a.chars, Field(c.selector, std::get<std::string>(c.want)));
      }
    }
  }

  std::unique_ptr<QueueManagerCore> core_;
  std::shared_ptr<Conn> conn_;
};

TEST_F(InquireTest, TheQueueManagerObjectAnswersItsAttributes) {
  const int32_t hobj = Open(XBOT_Q_MGR, "");
  // The identifier is read from the core, since the scenario does not give one to compare with.
  const QMgrInfo qm = core_->QueueManager();
  // The character set, command queue and version do not appear in the scenario either; these cases
  // pin the values the core supplies by itself.
  const std::vector<AttrCase> cases = {
      {"command level", XBIA_COMMAND_LEVEL, 930},
      {"platform", XBIA_PLATFORM, XBPL_VANTOR},
      {"max handles", XBIA_MAX_HANDLES, 300},
      {"performance events", XBIA_PERFORMANCE_EVENT, XBEVR_ENABLED},
      {"max channels", XBIA_MAX_CHANNELS, 310},
      {"active channels", XBIA_ACTIVE_CHANNELS, 250},
      {"TCP channels", XBIA_TCP_CHANNELS, 240},
      {"max message length", XBIA_MAX_MSG_LENGTH, 1048576},
      {"coded character set", XBIA_CODED_CHAR_SET_ID, 1208},
      {"name", XBCA_Q_MGR_NAME, std::string("QM1")},
      {"description", XBCA_Q_MGR_DESC, std::string("Payments hub")},
      {"command queue", XBCA_COMMAND_INPUT_Q_NAME, std::string("SYSTEM.COMMAND.INPUT")},
      {"dead-letter queue", XBCA_DEAD_LETTER_Q_NAME, std::string("APP.DEAD")},
      {"identifier", XBCA_Q_MGR_IDENTIFIER, qm.identifier},
      {"version", XBCA_VERSION, std::string("09040000")},
  };
  ExpectAnswers(hobj, cases);
}

TEST_F(InquireTest, AQueueAnswersItsDefinitionAndLiveFigures) {
  // Opening for inquire and set raises neither the input nor the output count. The two opens that
  // follow raise one each, which is why both counts are expected to be 1. The handle needs
  // XBOO_SET for the trigger data set further down.
  const int32_t hobj = Open(XBOT_Q, "APP.XMIT", XBOO_INQUIRE | XBOO_SET);
  // The queue has gets inhibited, but Open does not look at that, so opening it for input still
  // succeeds.
  Open(XBOT_Q, "APP.XMIT", XBOO_INPUT_SHARED);
  Open(XBOT_Q, "APP.XMIT", XBOO_OUTPUT);
  // Two messages make the expected depth of 2. They are put by queue name without a handle and so
  // leave the open counts alone.
  for (const char* text : {"one", "two"}) {
    Message m;
    // Both texts have three letters; the terminating null is left out of the message.
    m.data.assign(text, text + 3);
    ASSERT_EQ(core_->PutMessage("APP.XMIT", &m, PutOptions{}), XBRC_NONE);
  }
  ASSERT_EQ(core_->Set(*conn_, hobj, {XBCA_TRIGGER_DATA}, {}, Field(XBCA_TRIGGER_DATA, "go")),
            XBRC_NONE);
  const TimePoint created = core_->Now();  // the clock stands still
  // XBIA_MAX_MSG_LENGTH was 1048576 for the queue manager and is 65536 here: the same selector
  // answers with the figure of the object that is open.
  const std::vector<AttrCase> cases = {
      {"type", XBIA_Q_TYPE, XBQT_LOCAL},
      {"definition type", XBIA_DEFINITION_TYPE, XBQDT_PREDEFINED},
      {"usage", XBIA_USAGE, XBUS_TRANSMISSION},
      {"max depth", XBIA_MAX_Q_DEPTH, 77},
      {"max message length", XBIA_MAX_MSG_LENGTH, 65536},
      {"default persistence", XBIA_DEF_PERSISTENCE, XBPER_PERSISTENT},
      {"gets inhibited", XBIA_INHIBIT_GET, 1},
      {"puts allowed", XBIA_INHIBIT_PUT, 0},
      {"disposition", XBIA_QSG_DISP, XBQSGD_Q_MGR},
      {"depth", XBIA_CURRENT_Q_DEPTH, 2},
      {"open for input", XBIA_OPEN_INPUT_COUNT, 1},
      {"open for output", XBIA_OPEN_OUTPUT_COUNT, 1},
      {"name", XBCA_Q_NAME, std::string("APP.XMIT")},
      {"description", XBCA_Q_DESC, std::string("To QM2")},
      {"cluster", XBCA_CLUSTER_NAME, std::string("CL1")},
      {"creation date", XBCA_CREATION_DATE, FormatLocalDate(created)},
      {"creation time", XBCA_CREATION_TIME, FormatLocalTime(created)},
      {"trigger data", XBCA_TRIGGER_DATA, std::string("go")},
  };
  ExpectAnswers(hobj, cases);
}

// Integers in the order of their selectors, texts one after the other; an
// attribute the object does not have is -1 or blanks, with a warning.
TEST_F(InquireTest, AnswersInSelectorOrderWithGapsForAttributesOfOtherObjects) {
  const int32_t qmgr = Open(XBOT_Q_MGR, "");
  const int32_t queue = Open(XBOT_Q, "APP.XMIT");
  // Texts and integers are mixed on purpose. The integer selectors come in the order maximum
  // depth, command level, high depth, so the queue gives 77, -1, -1 and the queue manager -1, 930,
  // -1. High depth is a known selector that neither object answers here, as a warning and not an
  // error shows.
  const std::vector<int32_t> sel = {XBCA_Q_NAME,        XBIA_MAX_Q_DEPTH,  XBCA_Q_MGR_NAME,
                                    XBIA_COMMAND_LEVEL, XBIA_HIGH_Q_DEPTH, XBCA_VERSION};
  const Answer q = Inq(queue, sel);
  EXPECT_EQ(q.reason, XBRC_SELECTOR_NOT_FOR_TYPE);
  EXPECT_EQ(q.ints, (std::vector<int32_t>{77, -1, -1}));
  EXPECT_EQ(q.chars,
            Field(XBCA_Q_NAME, "APP.XMIT") + Field(XBCA_Q_MGR_NAME, "") + Field(XBCA_VERSION, ""));
  const Answer m = Inq(qmgr, sel);
  EXPECT_EQ(m.reason, XBRC_SELECTOR_NOT_FOR_TYPE);
  EXPECT_EQ(m.ints, (std::vector<int32_t>{-1, 930, -1}));
  EXPECT_EQ(m.chars, Field(XBCA_Q_NAME, "") + Field(XBCA_Q_MGR_NAME, "QM1") +
                         Field(XBCA_VERSION, "09040000"));
  // The counterpart: both attributes belong to the queue manager, so the warning goes away.
  const Answer whole = Inq(qmgr, {XBIA_PLATFORM, XBCA_Q_MGR_NAME});
  EXPECT_EQ(whole.reason, XBRC_NONE);

  // A subscription's handle may be inquired without asking for it, and
  // answers nothing; a topic opened for output may not be inquired.
  SubReq sub;
  sub.options = XBSO_CREATE | XBSO_NON_DURABLE | XBSO_MANAGED;
  sub.objectString = "price/fruit";
  ASSERT_EQ(core_->Sub(*conn_, &sub), XBRC_NONE);
  const Answer s = Inq(sub.hsub, {XBIA_Q_TYPE, XBCA_Q_NAME});
  EXPECT_EQ(s.reason, XBRC_SELECTOR_NOT_FOR_TYPE);
  EXPECT_EQ(s.ints, std::vector<int32_t>{-1});
  EXPECT_EQ(s.chars, Field(XBCA_Q_NAME, ""));
  const int32_t topic = Open(XBOT_TOPIC, "price/fruit", XBOO_OUTPUT);
  EXPECT_EQ(Inq(topic, {XBIA_Q_TYPE}).reason, XBRC_NOT_OPEN_FOR_INQUIRE);
}

// Too small a buffer cuts the answer; the shortage of texts is reported over
// that of integers, and both over an attribute the object lacks.
TEST_F(InquireTest, ShortBuffersCutTheAnswerAndSayWhichIsShort) {
  const int32_t hobj = Open(XBOT_Q_MGR, "");
  // Three integers and two texts. XBIA_Q_TYPE does not belong to a queue manager, so even with
  // room for everything the answer carries a warning; this lets the rows show which reason wins.
  const std::vector<int32_t> sel = {XBIA_COMMAND_LEVEL, XBIA_PLATFORM, XBIA_Q_TYPE, XBCA_Q_MGR_NAME,
                                    XBCA_Q_MGR_DESC};
  const std::string names = Field(XBCA_Q_MGR_NAME, "QM1") + Field(XBCA_Q_MGR_DESC, "Payments hub");
  struct Case {
    const char* what;
    int32_t intCount, charLength;
    Reason reason;
    std::vector<int32_t> ints;
    std::string chars;
  };
  // In "two integers" the -1 of the missing attribute is cut off and the shortage replaces the
  // warning. In "both short" one integer of three fits and 10 bytes of text, and only the text
  // shortage is reported. A cut falls at the byte count, not at the end of a field: 50 bytes are
  // simply the first 50 of the joined texts.
  const Case cases[] = {
      {"room for all", 3, 112, XBRC_SELECTOR_NOT_FOR_TYPE, {930, XBPL_VANTOR, -1}, names},
      {"two integers", 2, 112, XBRC_INT_ATTR_COUNT_TOO_SMALL, {930, XBPL_VANTOR}, names},
      {"no integers", 0, 112, XBRC_INT_ATTR_COUNT_TOO_SMALL, {}, names},
      {"fifty bytes",
       3,
       50,
       XBRC_CHAR_ATTRS_TOO_SHORT,
       {930, XBPL_VANTOR, -1},
       names.substr(0, 50)},
      {"both short", 1, 10, XBRC_CHAR_ATTRS_TOO_SHORT, {930}, names.substr(0, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = Inq(hobj, sel, c.intCount, c.charLength);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_EQ(a.ints, c.ints);
    EXPECT_EQ(a.chars, c.chars);
  }
}

// A call that fails answers nothing and is counted as failed; one that
// succeeds is counted for the queue manager and for the queue.
TEST_F(InquireTest, FailuresAnswerNothingAndEveryCallIsCounted) {
  const int32_t queue = Open(XBOT_Q, "APP.XMIT");
  const int32_t output = Open(XBOT_Q, "APP.XMIT", XBOO_OUTPUT);
  struct Case {
    const char* what;
    int32_t hobj;
    std::vector<int32_t> selectors;
    int32_t intCount, charLength;
    Reason reason;
  };
  // Each row has one thing wrong and enough room otherwise, so the reason cannot come from a short
  // buffer. The rows with a bad second selector start with a valid one, which shows that nothing
  // is answered in part.
  const Case cases[] = {
      {"no such handle", 999, {XBIA_Q_TYPE}, 1, 0, XBRC_HOBJ_ERROR},
      {"not open for inquiry", output, {XBIA_Q_TYPE}, 1, 0, XBRC_NOT_OPEN_FOR_INQUIRE},
      {"257 selectors", queue, std::vector<int32_t>(257, XBIA_Q_TYPE), 300, 0,
       XBRC_SELECTOR_COUNT_ERROR},
      {"negative integer count", queue, {XBIA_Q_TYPE}, -1, 0, XBRC_INT_ATTR_COUNT_ERROR},
      {"negative text length", queue, {XBIA_Q_TYPE}, 1, -1, XBRC_CHAR_ATTR_LENGTH_ERROR},
      {"unknown integer selector", queue, {XBIA_Q_TYPE, 1999}, 2, 0, XBRC_SELECTOR_ERROR},
      {"unknown text selector", queue, {XBCA_Q_NAME, 3999}, 0, 100, XBRC_SELECTOR_ERROR},
      {"neither", queue, {XBIA_Q_TYPE, 0}, 2, 0, XBRC_SELECTOR_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const Answer a = Inq(c.hobj, c.selectors, c.intCount, c.charLength);
    EXPECT_EQ(a.reason, c.reason);
    EXPECT_TRUE(a.ints.empty());
    EXPECT_EQ(a.chars, "");
  }
  EXPECT_EQ(Inq(queue, {XBIA_Q_TYPE}).reason, XBRC_NONE);
  // With the 257 refused above, this fixes the limit: 256 selectors are accepted, even when they
  // all repeat the same one.
  EXPECT_EQ(Inq(queue, std::vector<int32_t>(256, XBIA_Q_TYPE), 256).reason, XBRC_NONE);
  const ActivitySnapshot act = core_->Activity(false);
  // One failure for each of the eight rows above, so a new row must raise this figure.
  EXPECT_EQ(act.qmgr.inquiresFailed, 8);
  EXPECT_EQ(act.qmgr.inquires, 2);
  // Seven of the failed rows used handles of this queue, yet only the two successes are counted
  // for it.
  EXPECT_EQ(act.queues.at("APP.XMIT").inquires, 2);
}

}  // namespace
}  // namespace xbqm
