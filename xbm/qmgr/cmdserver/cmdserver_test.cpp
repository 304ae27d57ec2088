/*
 * Builds PCF requests in memory, has them answered and checks the decoded replies field by field.
 * Most tests go through the fixture: they fill a fake host with queues, subscriptions or
 * connections and a set of scenario objects, then pass request bytes straight to Answer, with no
 * thread or command queue between. The time is passed in as well, so a test can ask the same
 * question at a later moment and compare counters. The last test starts the real service and talks
 * to it through queues, matching each reply to its request by message id. Shared helpers check the
 * framing of a reply set and the form of a failure, leaving the tests to check the contents.
 */
#include "cmdserver/cmdserver.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <stdexcept>

#include "cmdserver/commands.h"
#include "testing/fakehost.h"

namespace xbqm::cmd {
namespace {

using testing::FakeHost;

// One decoded reply, with lookups that return a marker value instead of failing when a parameter
// is absent. A test can therefore compare directly, and a missing parameter shows up as a plain
// mismatch.
struct Reply {
  pcf::Header h;
  std::vector<pcf::Param> params;

  // Gives the first parameter with this id, as a pointer into params, so it holds only while this
  // Reply lives and params is unchanged.
  [[nodiscard]] const pcf::Param* Find(int32_t id) const {
    for (const auto& p : params) {
      if (p.id == id) return &p;
    }
    return nullptr;
  }
  [[nodiscard]] std::string Str(int32_t id) const {
    const pcf::Param* p = Find(id);
    return p && !p->strings.empty() ? std::string(pcf::TrimText(p->strings[0])) : "<none>";
  }
  // Reads the first value of a list too. INT64_MIN stands for a missing parameter, so neither a
  // comparison with 0 nor a check for a value greater than 0 passes by accident.
  [[nodiscard]] int64_t Int(int32_t id) const {
    const pcf::Param* p = Find(id);
    return p && !p->ints.empty() ? p->ints[0] : INT64_MIN;
  }
  // A missing parameter and an empty list look the same here, which is why callers check for a
  // definite size or content.
  [[nodiscard]] std::vector<int64_t> List(int32_t id) const {
    const pcf::Param* p = Find(id);
    return p ? p->ints : std::vector<int64_t>{};
  }
};

// The callback adds the parameters first, because Finish takes the header last and returns the
// finished bytes. An empty callback gives a request without parameters, which some commands accept
// and others must refuse.
std::vector<uint8_t> Request(int32_t command,
                             const std::function<void(pcf::Writer&)>& params = {}) {
  pcf::Writer w;
  if (params) params(w);
  pcf::Header h;
  h.type = XBCFT_COMMAND_XR;
  h.command = command;
  return w.Finish(h);
}

// Adds one Reply per frame even when a frame does not decode: the EXPECT records the failure and
// goes on. The result is thus as long as the input, and a caller that passed one frame may take
// element 0.
std::vector<Reply> Decode(const std::vector<std::vector<uint8_t>>& frames) {
  std::vector<Reply> out;
  for (const auto& f : frames) {
    pcf::DecodeResult r = pcf::Decode(f);
    EXPECT_TRUE(r.ok()) << "reply does not decode: " << r.reason;
    // The header is copied before the parameters are moved out, as members of a braced list are
    // evaluated left to right.
    out.push_back({r.message.header, std::move(r.message.params)});
  }
  return out;
}

// The framing every reply set must have: numbered from 1, last one marked.
void ExpectSet(const std::vector<Reply>& rs, int32_t command) {
  // An ASSERT leaves just this helper, not the test that called it. Tests that go on to index the
  // set therefore assert its size themselves.
  ASSERT_FALSE(rs.empty());
  for (size_t i = 0; i < rs.size(); ++i) {
    SCOPED_TRACE("reply " + std::to_string(i + 1));
    EXPECT_EQ(rs[i].h.command, command);
    EXPECT_EQ(rs[i].h.msgSeqNumber, static_cast<int32_t>(i + 1));
    // In a set of three, replies 1 and 2 must say XBCFC_NOT_LAST and reply 3 XBCFC_LAST; a single
    // reply is both number 1 and the last.
    EXPECT_EQ(rs[i].h.control, i + 1 == rs.size() ? XBCFC_LAST : XBCFC_NOT_LAST);
    EXPECT_EQ(rs[i].h.parameterCount, static_cast<int32_t>(rs[i].params.size()));
  }
}

// A failed command: the whole set reports CompCode 2 and the reason and
// carries no object data.
void ExpectFailed(const std::vector<Reply>& rs, int32_t reason, bool vantor = false) {
  // On Vantor even a failure is framed, so it takes two replies, a message and a summary, and both
  // carry the reason. Elsewhere it is one plain response. Stopping here on a wrong count keeps
  // rs[1] below within bounds.
  ASSERT_EQ(rs.size(), vantor ? 2u : 1u);
  for (const Reply& r : rs) {
    EXPECT_EQ(r.h.compCode, XBCC_FAILED);
    EXPECT_EQ(r.h.reason, reason);
    EXPECT_TRUE(r.params.empty());
  }
  if (vantor) {
    EXPECT_EQ(rs[0].h.type, XBCFT_XR_MSG);
    EXPECT_EQ(rs[1].h.type, XBCFT_XR_SUMMARY);
  } else {
    EXPECT_EQ(rs[0].h.type, XBCFT_RESPONSE);
  }
}

// Leaves the queue type at its default, which the tests rely on being local; a test that needs
// another type sets it afterwards, as SetUp does for the model queue.
QueueDef Local(const std::string& name, int32_t usage = XBUS_NORMAL) {
  QueueDef d;
  d.name = name;
  d.usage = usage;
  d.description = "queue " + name;
  return d;
}

// Gives each test its own host with four queues: APP.ONE holding three messages, APP.TWO empty,
// the transmission queue QM2 holding one, and a model queue. The scenario objects start out empty
// and are filled by the tests that need them before they ask. Counts such as 3 local queues or 4
// queues of all types follow from this setup, so a queue added here changes many expectations.
class CommandTest : public ::testing::Test {
 protected:
  void SetUp() override {
    host.AddQueue(Local("APP.ONE"), 3, std::chrono::seconds(120));
    host.AddQueue(Local("APP.TWO"));
    host.AddQueue(Local("QM2", XBUS_TRANSMISSION), 1, std::chrono::seconds(5));
    QueueDef model = Local("SYSTEM.DEFAULT.MODEL.QUEUE");
    model.type = XBQT_MODEL;
    host.AddQueue(model);
    // Read once, after the queues are filled, so that requests within a test see the same time
    // unless they pass their own.
    now = Clock::now();
  }

  // A default TimePoint stands for "use now", so that value itself cannot be asked for. The format
  // is fixed to the one the server accepts; the test of a wrong format calls Answer directly.
  std::vector<Reply> Ask(const std::vector<uint8_t>& req, TimePoint at = {}) {
    return Decode(Answer(req, "XBADMIN", host, objects, at == TimePoint{} ? now : at));
  }

  FakeHost host;
  world::Objects objects;
  TimePoint now;
};

TEST_F(CommandTest, QueueStatusAnswersOneResponsePerLocalQueue) {
  const auto rs = Ask(Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) {
    w.String(XBCA_Q_NAME, "*");
    w.Int(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS);
  }));
  ExpectSet(rs, XBCMD_INQUIRE_Q_STATUS);
  ASSERT_EQ(rs.size(), 3u);  // the model queue has no status
  for (const Reply& r : rs) EXPECT_EQ(r.h.type, XBCFT_RESPONSE);
  EXPECT_EQ(rs[0].Str(XBCA_Q_NAME), "APP.ONE");
  EXPECT_EQ(rs[0].Int(XBIA_CURRENT_Q_DEPTH), 3);
  // The queue was filled with messages 120 seconds old a moment before now was read, so the age
  // can differ slightly from 120; 2 seconds of tolerance cover that and the rounding to whole
  // seconds.
  EXPECT_NEAR(static_cast<double>(rs[0].Int(XBIACF_OLDEST_MSG_AGE)), 120, 2);
  // The date and time move with the clock, so their lengths are checked and not their values.
  EXPECT_EQ(rs[0].Str(XBCACF_LAST_PUT_DATE).size(), 10u);
  EXPECT_EQ(rs[0].Str(XBCACF_LAST_PUT_TIME).size(), 8u);
  EXPECT_EQ(rs[0].Str(XBCACF_LAST_GET_DATE), "");  // never got from
  EXPECT_EQ(rs[0].List(XBIACF_Q_TIME_INDICATOR).size(), 2u);
  EXPECT_GE(rs[0].Int(XBIACF_CUR_Q_FILE_SIZE), 1);
  EXPECT_EQ(rs[1].Str(XBCA_Q_NAME), "APP.TWO");
  EXPECT_EQ(rs[1].Int(XBIACF_OLDEST_MSG_AGE), 0);
  EXPECT_EQ(rs[1].List(XBIACF_Q_TIME_INDICATOR), (std::vector<int64_t>{0, 0}));
}

TEST_F(CommandTest, VantorFramesTheSetAndReportsUncommittedAsYesOrNo) {
  host.qmgr.platform = XBPL_VANTOR;
  Message m;
  ASSERT_EQ(host.PutMessage("APP.TWO", &m, PutOptions{}), XBRC_NONE);
  // "APP.*" matches APP.ONE and APP.TWO but not QM2. With the opening message and the closing
  // summary around these two items the set has 2 + 2 = 4 replies, numbered straight through.
  const auto rs =
      Ask(Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "APP.*"); }));
  ExpectSet(rs, XBCMD_INQUIRE_Q_STATUS);
  ASSERT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0].h.type, XBCFT_XR_MSG);
  EXPECT_TRUE(rs[0].params.empty());
  EXPECT_EQ(rs[1].h.type, XBCFT_XR_ITEM);
  EXPECT_EQ(rs[2].h.type, XBCFT_XR_ITEM);
  EXPECT_EQ(rs[3].h.type, XBCFT_XR_SUMMARY);
  EXPECT_TRUE(rs[3].params.empty());
  EXPECT_EQ(rs[3].h.compCode, XBCC_OK);
  EXPECT_EQ(rs[1].Int(XBIACF_UNCOMMITTED_MSGS), 0);
  EXPECT_EQ(rs[1].Find(XBIACF_CUR_Q_FILE_SIZE), nullptr);  // no queue files on Vantor
}

TEST_F(CommandTest, FailuresCarryTheReasonAndNoObjectData) {
  struct Case {
    const char* name;
    std::vector<uint8_t> request;
    int32_t reason;
  };
  std::vector<uint8_t> cut =
      Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "APP.ONE"); });
  // Removes the end of the one string parameter and leaves the header whole, so the reason must
  // name the string structure and not the header.
  cut.resize(cut.size() - 3);
  std::vector<uint8_t> response =
      Request(XBCMD_INQUIRE_Q_NAMES, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "*"); });
  // The type is the first field of the header. The rest stays a valid inquiry, so nothing but the
  // type can be the cause of the refusal.
  response[0] = XBCFT_RESPONSE;
  // Each entry is wrong in one way, so the reason expected is unambiguous. Two rules show in the
  // table: an exact queue name that does not exist is an unknown object while a pattern without a
  // match is "none found", and a parameter error is named after the kind of structure that was
  // sent. A queue name sent as an integer thus gives the integer (CFIN) reason, although the
  // command wants a string there.
  const std::vector<Case> cases = {
      {"unknown queue",
       Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "NO.SUCH"); }),
       XBRC_UNKNOWN_OBJECT_NAME},
      {"generic name matching nothing",
       Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "NONE.*"); }),
       XBRCCF_NONE_FOUND},
      {"status of a model queue",
       Request(XBCMD_INQUIRE_Q_STATUS,
               [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "SYSTEM.DEFAULT.MODEL.QUEUE"); }),
       XBRCCF_Q_TYPE_ERROR},
      {"queue handle status",
       Request(XBCMD_INQUIRE_Q_STATUS,
               [](pcf::Writer& w) {
                 w.String(XBCA_Q_NAME, "*");
                 // The status type is a parameter this command takes, so an unsupported value is a
                 // value error and not an error of the parameter id.
                 w.Int(XBIACF_Q_STATUS_TYPE, 1104);
               }),
       XBRCCF_PARM_VALUE_ERROR},
      {"missing required name", Request(XBCMD_INQUIRE_Q_STATUS), XBRCCF_PARM_COUNT_TOO_SMALL},
      {"name sent as an integer",
       Request(XBCMD_INQUIRE_Q, [](pcf::Writer& w) { w.Int(XBCA_Q_NAME, 1); }),
       XBRCCF_CFIN_PARM_ID_ERROR},
      {"parameter the command does not take",
       Request(XBCMD_INQUIRE_Q_NAMES,
               [](pcf::Writer& w) {
                 w.String(XBCA_Q_NAME, "*");
                 // A real parameter, used by the channel commands below, but not one that a queue
                 // names inquiry takes. Being known elsewhere does not make it acceptable here.
                 w.String(XBCACH_CHANNEL_NAME, "X");
               }),
       XBRCCF_CFST_PARM_ID_ERROR},
      {"duplicate parameter",
       Request(XBCMD_INQUIRE_Q_NAMES,
               [](pcf::Writer& w) {
                 w.String(XBCA_Q_NAME, "*");
                 // The second copy is refused even though it has the same value as the first.
                 w.String(XBCA_Q_NAME, "*");
               }),
       XBRCCF_CFST_DUPLICATE_PARM},
      {"name longer than 48",
       Request(XBCMD_INQUIRE_Q_NAMES,
               [](pcf::Writer& w) { w.String(XBCA_Q_NAME, std::string(49, 'Q')); }),
       XBRCCF_CFST_STRING_LENGTH_ERR},
      {"unknown command", Request(9999), XBRCCF_CFH_COMMAND_ERROR},
      {"usage on a distributed queue manager", Request(XBCMD_INQUIRE_USAGE),
       XBRCCF_CFH_COMMAND_ERROR},
      {"message cut short", cut, XBRCCF_CFST_LENGTH_ERROR},
      {"header not of a command", response, XBRCCF_CFH_TYPE_ERROR},
      {"delete by generic name",
       Request(XBCMD_DELETE_SUBSCRIPTION, [](pcf::Writer& w) { w.String(XBCACF_SUB_NAME, "X*"); }),
       XBRCCF_SUB_NAME_ERROR},
      {"delete of no subscription",
       Request(XBCMD_DELETE_SUBSCRIPTION,
               [](pcf::Writer& w) { w.String(XBCACF_SUB_NAME, "GONE"); }),
       XBRCCF_NO_SUBSCRIPTION},
      {"channel not defined",
       Request(XBCMD_INQUIRE_CHANNEL_STATUS,
               [](pcf::Writer& w) {
                 w.String(XBCACH_CHANNEL_NAME, "NO.CHL");
                 // The channel has no definition at all. A channel that is defined but has no
                 // instance gets a different reason, XBRCCF_CHL_STATUS_NOT_FOUND, which a later
                 // test covers.
                 w.Int(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL);
               }),
       XBRCCF_CHANNEL_NOT_FOUND},
      {"no cluster",
       Request(XBCMD_INQUIRE_CLUSTER_Q_MGR,
               [](pcf::Writer& w) { w.String(XBCA_CLUSTER_Q_MGR_NAME, "QM1"); }),
       XBRCCF_CLUSTER_Q_MGR_NOT_FOUND},
      {"no topic",
       Request(XBCMD_INQUIRE_TOPIC_STATUS,
               [](pcf::Writer& w) { w.String(XBCA_TOPIC_STRING, "no/such/topic"); }),
       XBRCCF_TOPIC_STRING_NOT_FOUND},
  };
  for (const Case& c : cases) {
    // ExpectFailed reports its own source lines, so without the trace a failure would not tell
    // which case it belongs to.
    SCOPED_TRACE(c.name);
    ExpectFailed(Ask(c.request), c.reason);
  }
  // The body is a request that is answered normally under the right format, so the format name
  // alone must lead to the refusal.
  ExpectFailed(Decode(Answer(Request(XBCMD_INQUIRE_Q_MGR_STATUS), "XBSTR", host, objects, now)),
               XBRCCF_MD_FORMAT_ERROR);
  // Ten bytes are too few for a PCF header, so this must be caught by the length before any header
  // field is used.
  ExpectFailed(Decode(Answer(std::vector<uint8_t>(10, 0), "XBADMIN", host, objects, now)),
               XBRCCF_CFH_LENGTH_ERROR);
  // Switched last because the cases above expect the single reply of a distributed queue manager.
  // The command sets differ by platform in both directions: queue manager status is refused here,
  // and usage is refused in the table above.
  host.qmgr.platform = XBPL_VANTOR;
  ExpectFailed(Ask(Request(XBCMD_INQUIRE_Q_MGR_STATUS)), XBRCCF_CFH_COMMAND_ERROR, true);
}

TEST_F(CommandTest, QueueNamesComeInOneListFilteredByType) {
  // Returns a value, so it cannot use ASSERT, which needs a void function. A reply without the
  // names parameter comes back as an empty list.
  auto names = [&](const std::string& pattern, int32_t type) {
    const auto rs = Ask(Request(XBCMD_INQUIRE_Q_NAMES, [&](pcf::Writer& w) {
      w.String(XBCA_Q_NAME, pattern);
      w.Int(XBIA_Q_TYPE, type);
    }));
    ExpectSet(rs, XBCMD_INQUIRE_Q_NAMES);
    EXPECT_EQ(rs.size(), 1u);
    std::vector<std::string> out;
    if (const pcf::Param* p = rs[0].Find(XBCACF_Q_NAMES)) {
      EXPECT_EQ(p->type, XBCFT_STRING_LIST);
      for (const auto& s : p->strings) out.emplace_back(pcf::TrimText(s));
    }
    return out;
  };
  EXPECT_EQ(names("*", XBQT_LOCAL), (std::vector<std::string>{"APP.ONE", "APP.TWO", "QM2"}));
  // Four are the three local queues and the model queue, which the local filter leaves out.
  EXPECT_EQ(names("*", XBQT_ALL).size(), 4u);
  EXPECT_EQ(names("APP.T*", XBQT_LOCAL), (std::vector<std::string>{"APP.TWO"}));
  // Unlike queue status, a names inquiry with a pattern that matches nothing is not expected to
  // fail but to give an empty list. An exact name that does not exist still fails, as the next
  // check shows.
  EXPECT_EQ(names("X*", XBQT_LOCAL), std::vector<std::string>{});
  ExpectFailed(
      Ask(Request(XBCMD_INQUIRE_Q_NAMES, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "XQ"); })),
      XBRC_UNKNOWN_OBJECT_NAME);
}

TEST_F(CommandTest, InquireQueueReturnsTheAttributesAskedFor) {
  const auto rs = Ask(Request(XBCMD_INQUIRE_Q, [](pcf::Writer& w) {
    w.String(XBCA_Q_NAME, "QM2");
    // The queue name is not in this list, yet it must be returned, since a reader needs it to tell
    // the replies apart. The cluster name is asked for and must come back blank instead of being
    // left out, while the current depth, not asked for, must be absent.
    const int32_t attrs[] = {XBIA_MAX_Q_DEPTH, XBIA_USAGE, XBCA_Q_DESC, XBCA_CLUSTER_NAME};
    w.IntList(XBIACF_Q_ATTRS, attrs);
  }));
  ExpectSet(rs, XBCMD_INQUIRE_Q);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Str(XBCA_Q_NAME), "QM2");
  EXPECT_EQ(rs[0].Int(XBIA_MAX_Q_DEPTH), 5000);
  EXPECT_EQ(rs[0].Int(XBIA_USAGE), XBUS_TRANSMISSION);
  EXPECT_EQ(rs[0].Str(XBCA_Q_DESC), "queue QM2");
  EXPECT_EQ(rs[0].Str(XBCA_CLUSTER_NAME), "");
  EXPECT_EQ(rs[0].Find(XBIA_CURRENT_Q_DEPTH), nullptr);
}

TEST_F(CommandTest, ResetStatisticsReportsThenStartsCountingAgain) {
  Message m;
  ASSERT_EQ(host.PutMessage("APP.TWO", &m, PutOptions{}), XBRC_NONE);
  ASSERT_EQ(host.PutMessage("APP.TWO", &m, PutOptions{}), XBRC_NONE);
  const auto req =
      Request(XBCMD_RESET_Q_STATS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "APP.TWO"); });
  // The same request is sent twice because reading is what resets. The first answer reports the
  // two puts, the second counts from zero. Nothing is taken off the queue in between, so its depth
  // stays 2.
  const auto first = Ask(req);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0].Int(XBIA_MSG_ENQ_COUNT), 2);
  EXPECT_EQ(first[0].Int(XBIA_HIGH_Q_DEPTH), 2);
  const auto second = Ask(req);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(second[0].Int(XBIA_MSG_ENQ_COUNT), 0);
  EXPECT_EQ(second[0].Int(XBIA_HIGH_Q_DEPTH), 2);  // high depth restarts at the current depth
}

// Builds three ordinary channels and one AMQP channel, with instances of the AMQP channel and of
// two of the others. QM1.TO.QM3 has a definition but no instance, so it appears in a channel
// inquiry and not in channel status. AMQP channels and their instances sit in lists of their own.
world::Objects Channels(TimePoint start) {
  world::Objects o;
  world::ChannelDef snd;
  snd.name = "QM1.TO.QM2";
  snd.type = XBCHT_SENDER;
  snd.maxInstances = 1;
  snd.description = "to QM2";
  world::ChannelDef rcv;
  rcv.name = "QM2.TO.QM1";
  rcv.type = XBCHT_RECEIVER;
  world::ChannelDef idle;
  idle.name = "QM1.TO.QM3";
  idle.type = XBCHT_SENDER;
  o.channels = {snd, rcv, idle};
  world::ChannelInstance a;
  a.channel = snd.name;
  a.type = snd.type;
  a.connectionName = "qm2host(1414)";
  a.remoteQMgr = "QM2";
  a.jobName = "0000123400000001";
  a.started = start;
  a.msgsPerSecond = 20;
  a.seed = 7;
  // Copied from the sender, so both have the same start, rate and seed; what sets them apart is
  // the name, the type and the stop.
  world::ChannelInstance b = a;
  b.channel = rcv.name;
  b.type = rcv.type;
  b.status = XBCHS_STOPPED;
  // Stopped 30 seconds after the start. Callers that look at counters pass a start ten minutes
  // back, so the stop is well in the past and the figures must no longer move.
  b.stopped = start + std::chrono::seconds(30);
  o.instances = {a, b};
  world::ChannelDef amqp;
  amqp.name = "AMQP.APP";
  amqp.type = XBCHT_AMQP;
  amqp.maxInstances = 50;
  o.amqpChannels = {amqp};
  world::AmqpInstance ai;
  ai.channel = amqp.name;
  ai.clientId = "client-1";
  ai.connectionName = "10.1.1.1";
  ai.started = start;
  o.amqpInstances = {ai};
  return o;
}

TEST_F(CommandTest, ChannelStatusReportsEveryInstanceWithMovingCounters) {
  objects = Channels(now - std::chrono::minutes(10));
  ConnectionInfo c;
  c.channelName = "APP.SVRCONN";
  c.connectionName = "127.0.0.1(40000)";
  // The job name of a client channel begins with the process id as eight hex digits, so 0x1234
  // must appear below as "00001234".
  c.pid = 0x1234;
  c.connected = now - std::chrono::minutes(1);
  host.connections = {c};
  const auto req = Request(XBCMD_INQUIRE_CHANNEL_STATUS, [](pcf::Writer& w) {
    w.String(XBCACH_CHANNEL_NAME, "*");
    w.Int(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL);
  });
  const auto rs = Ask(req);
  ExpectSet(rs, XBCMD_INQUIRE_CHANNEL_STATUS);
  // Sender, receiver and the client connection, in that order. The idle channel has no instance to
  // report, and AMQP instances are left out unless their channel type is asked for.
  ASSERT_EQ(rs.size(), 3u);
  const Reply& snd = rs[0];
  EXPECT_EQ(snd.Str(XBCACH_CHANNEL_NAME), "QM1.TO.QM2");
  EXPECT_EQ(snd.Int(XBIACH_CHANNEL_TYPE), XBCHT_SENDER);
  EXPECT_EQ(snd.Str(XBCACH_CONNECTION_NAME), "qm2host(1414)");
  EXPECT_EQ(snd.Str(XBCA_REMOTE_Q_MGR_NAME), "QM2");
  EXPECT_EQ(snd.Str(XBCACH_MCA_JOB_NAME), "0000123400000001");
  EXPECT_EQ(snd.Int(XBIACH_CHANNEL_STATUS), XBCHS_RUNNING);
  EXPECT_EQ(snd.Int(XBIACH_CHANNEL_INSTANCE_TYPE), XBOT_CURRENT_CHANNEL);
  EXPECT_EQ(snd.Str(XBCACH_CHANNEL_START_DATE).size(), 10u);
  EXPECT_EQ(snd.Str(XBCACH_LAST_MSG_TIME).size(), 8u);
  for (int32_t id :
       {XBIACH_NETWORK_TIME_INDICATOR, XBIACH_BATCH_SIZE_INDICATOR, XBIACH_XMITQ_TIME_INDICATOR}) {
    EXPECT_EQ(snd.List(id).size(), 2u) << id;
  }
  const Reply& rcv = rs[1];
  EXPECT_EQ(rcv.Int(XBIACH_CHANNEL_STATUS), XBCHS_STOPPED);
  const Reply& client = rs[2];
  EXPECT_EQ(client.Str(XBCACH_CHANNEL_NAME), "APP.SVRCONN");
  EXPECT_EQ(client.Int(XBIACH_CHANNEL_TYPE), XBCHT_SVRCONN);
  EXPECT_EQ(client.Str(XBCACH_CONNECTION_NAME), "127.0.0.1(40000)");
  EXPECT_EQ(client.Str(XBCACH_MCA_JOB_NAME).substr(0, 8), "00001234");

  // Same request, 60 seconds later by the time passed in, without waiting. The running sender, set
  // to 20 messages a second, must have moved on in each of the four counters. The receiver had
  // already stopped before the first answer, so both answers must agree.
  const auto later = Ask(req, now + std::chrono::seconds(60));
  ASSERT_EQ(later.size(), 3u);
  for (int32_t id : {XBIACH_MSGS, XBIACH_BYTES_SENT, XBIACH_BATCHES, XBIACH_BUFFERS_SENT}) {
    SCOPED_TRACE(id);
    EXPECT_GT(later[0].Int(id), snd.Int(id));
    EXPECT_EQ(later[1].Int(id), rcv.Int(id));  // the stopped channel stays as it was
  }
  EXPECT_EQ(later[1].Int(XBIACH_CHANNEL_STATUS), XBCHS_STOPPED);
}

TEST_F(CommandTest, ChannelStatusByNameAndTheAmqpForm) {
  objects = Channels(now - std::chrono::minutes(10));
  ExpectFailed(Ask(Request(XBCMD_INQUIRE_CHANNEL_STATUS,
                           [](pcf::Writer& w) { w.String(XBCACH_CHANNEL_NAME, "QM1.TO.QM3"); })),
               XBRCCF_CHL_STATUS_NOT_FOUND);
  const auto one = Ask(Request(XBCMD_INQUIRE_CHANNEL_STATUS, [](pcf::Writer& w) {
    w.String(XBCACH_CHANNEL_NAME, "QM1.TO.QM2");
  }));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].Str(XBCACH_CHANNEL_NAME), "QM1.TO.QM2");

  // The AMQP channel type selects another form of reply, one per client, found by client id as
  // well as by channel name.
  const auto amqp = Ask(Request(XBCMD_INQUIRE_CHANNEL_STATUS, [](pcf::Writer& w) {
    w.String(XBCACH_CHANNEL_NAME, "*");
    w.Int(XBIACH_CHANNEL_TYPE, XBCHT_AMQP);
    w.String(XBCACH_CLIENT_ID, "*");
  }));
  ExpectSet(amqp, XBCMD_INQUIRE_CHANNEL_STATUS);
  ASSERT_EQ(amqp.size(), 1u);
  EXPECT_EQ(amqp[0].Str(XBCACH_CLIENT_ID), "client-1");
  EXPECT_EQ(amqp[0].Str(XBCACH_CONNECTION_NAME), "10.1.1.1");
  EXPECT_EQ(amqp[0].Int(XBIACF_CONNECTION_COUNT), 1);
  EXPECT_GT(amqp[0].Int(XBIACH_MSGS_SENT), 0);
  EXPECT_GT(amqp[0].Int(XBIACH_MSGS_RCVD), 0);
  ExpectFailed(Ask(Request(XBCMD_INQUIRE_CHANNEL_STATUS,
                           [](pcf::Writer& w) {
                             w.String(XBCACH_CHANNEL_NAME, "*");
                             w.Int(XBIACH_CHANNEL_TYPE, XBCHT_AMQP);
                             // The channel has an instance, but its client id does not match the
                             // pattern, so the result is the same as for a channel without status.
                             w.String(XBCACH_CLIENT_ID, "other*");
                           })),
               XBRCCF_CHL_STATUS_NOT_FOUND);
}

TEST_F(CommandTest, InquireChannelGivesLimitsAndKeepsAmqpApart) {
  objects = Channels(now);
  const int32_t attrs[] = {XBIACH_MAX_INSTANCES, XBIACH_MAX_INSTS_PER_CLIENT, XBCACH_DESC,
                           XBIACH_CHANNEL_TYPE};
  const auto rs = Ask(Request(XBCMD_INQUIRE_CHANNEL, [&](pcf::Writer& w) {
    w.String(XBCACH_CHANNEL_NAME, "*");
    w.IntList(XBIACF_CHANNEL_ATTRS, attrs);
  }));
  ExpectSet(rs, XBCMD_INQUIRE_CHANNEL);
  // Definitions are listed here, so the idle channel counts too: three ordinary channels, with
  // AMQP.APP left out although "*" matches its name.
  ASSERT_EQ(rs.size(), 3u);
  EXPECT_EQ(rs[0].Int(XBIACH_MAX_INSTANCES), 1);
  EXPECT_EQ(rs[0].Str(XBCACH_DESC), "to QM2");
  // The definition sets no limit per client, so this is the default.
  EXPECT_EQ(rs[0].Int(XBIACH_MAX_INSTS_PER_CLIENT), 999999999);
  const auto amqp = Ask(Request(XBCMD_INQUIRE_CHANNEL, [&](pcf::Writer& w) {
    w.String(XBCACH_CHANNEL_NAME, "*");
    w.Int(XBIACH_CHANNEL_TYPE, XBCHT_AMQP);
    w.IntList(XBIACF_CHANNEL_ATTRS, attrs);
  }));
  ASSERT_EQ(amqp.size(), 1u);
  EXPECT_EQ(amqp[0].Str(XBCACH_CHANNEL_NAME), "AMQP.APP");
  EXPECT_EQ(amqp[0].Int(XBIACH_MAX_INSTANCES), 50);
}

// A pattern passes over listeners that are not running, while naming a stopped one exactly is an
// error that says it is not started.
TEST_F(CommandTest, ListenerStatusCountsOnlyRunningListeners) {
  world::Listener up{"LSTR.UP", 1414, true, now};
  world::Listener down{"LSTR.DOWN", 1415, false, now};
  objects.listeners = {up, down};
  const auto rs = Ask(Request(XBCMD_INQUIRE_LISTENER_STATUS,
                              [](pcf::Writer& w) { w.String(XBCACH_LISTENER_NAME, "*"); }));
  ExpectSet(rs, XBCMD_INQUIRE_LISTENER_STATUS);
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0].Str(XBCACH_LISTENER_NAME), "LSTR.UP");
  EXPECT_EQ(rs[0].Int(XBIACH_LISTENER_STATUS), XBSVC_STATUS_RUNNING);
  ExpectFailed(Ask(Request(XBCMD_INQUIRE_LISTENER_STATUS,
                           [](pcf::Writer& w) { w.String(XBCACH_LISTENER_NAME, "LSTR.DOWN"); })),
               XBRCCF_LISTENER_NOT_STARTED);
}

TEST_F(CommandTest, QueueManagerStatusCarriesLogAndHostFigures) {
  objects.hostName = "demo-host";
  // The expected names follow from this number. With one hour of running at 6 extents an hour the
  // current extent is 40 + 6 = 46, and the restart extent lies three behind it, at 43. A change to
  // the default log rate or to the fake host's start time moves both.
  objects.log.firstExtent = 40;
  host.connections.resize(3);
  const auto rs = Ask(Request(XBCMD_INQUIRE_Q_MGR_STATUS));
  ExpectSet(rs, XBCMD_INQUIRE_Q_MGR_STATUS);
  ASSERT_EQ(rs.size(), 1u);
  const Reply& r = rs[0];
  EXPECT_EQ(r.Str(XBCA_Q_MGR_NAME), "QM1");
  EXPECT_EQ(r.Int(XBIACF_Q_MGR_STATUS), XBQMSTA_RUNNING);
  EXPECT_EQ(r.Int(XBIACF_CONNECTION_COUNT), 3);
  EXPECT_EQ(r.Int(XBIACF_CHINIT_STATUS), XBSVC_STATUS_RUNNING);
  EXPECT_EQ(r.Int(XBIACF_CMD_SERVER_STATUS), XBSVC_STATUS_RUNNING);
  EXPECT_EQ(r.Str(XBCACF_HOST_NAME), "demo-host");
  EXPECT_EQ(r.Str(XBCACF_CURRENT_LOG_EXTENT_NAME), "S0000046.LOG");  // 1 h at 6 an hour
  EXPECT_EQ(r.Str(XBCACF_RESTART_LOG_EXTENT_NAME), "S0000043.LOG");
  EXPECT_EQ(r.Str(XBCACF_Q_MGR_START_DATE).size(), 10u);
  EXPECT_EQ(r.Str(XBCACF_Q_MGR_START_TIME).size(), 8u);
  for (int32_t id : {XBIACF_ARCHIVE_LOG_SIZE, XBIACF_MEDIA_LOG_SIZE, XBIACF_RESTART_LOG_SIZE,
                     XBIACF_REUSABLE_LOG_SIZE}) {
    EXPECT_GT(r.Int(id), 0) << id;
  }
}

TEST_F(CommandTest, ClusterRecordsOfTheQueueManagerItself) {
  world::Cluster full;
  full.name = "CL.FULL";
  full.fullRepository = true;
  // QM9 is there to be left out: the inquiry names QM1, so it must yield one record per cluster
  // that QM1 is in and none for other members.
  full.members = {{"QM9", true, false, XBCHS_RUNNING}};
  world::Cluster part;
  part.name = "CL.PART";
  part.suspended = true;
  objects.clusters = {full, part};
  const auto rs = Ask(Request(XBCMD_INQUIRE_CLUSTER_Q_MGR,
                              [](pcf::Writer& w) { w.String(XBCA_CLUSTER_Q_MGR_NAME, "QM1"); }));
  ExpectSet(rs, XBCMD_INQUIRE_CLUSTER_Q_MGR);
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(rs[0].Str(XBCA_CLUSTER_NAME), "CL.FULL");
  EXPECT_EQ(rs[0].Int(XBIACF_Q_MGR_TYPE), XBQMT_REPOSITORY);
  EXPECT_EQ(rs[0].Int(XBIACF_SUSPEND), XBSUS_NO);
  EXPECT_EQ(rs[0].Int(XBIACH_CHANNEL_STATUS), XBCHS_RUNNING);
  EXPECT_EQ(rs[1].Str(XBCA_CLUSTER_NAME), "CL.PART");
  EXPECT_EQ(rs[1].Int(XBIACF_Q_MGR_TYPE), XBQMT_NORMAL);
  EXPECT_EQ(rs[1].Int(XBIACF_SUSPEND), XBSUS_YES);
}

TEST_F(CommandTest, UsageOnVantorHasPageSetBufferPoolAndDataSetRecords) {
  host.qmgr.platform = XBPL_VANTOR;
  // The checks below tie these positions to page set 3, buffer pool 1, 1000 pages in total and, as
  // the last value, 2 expansions. How the pages divide may vary, so the test asks that unused,
  // persistent and non-persistent pages add up to 1000.
  objects.pageSets = {{3, 1, 1000, 20, XBUSAGE_PS_AVAILABLE, 2}};
  // The last value is a percentage: half of 400 buffers gives about 200 free ones. The figure
  // varies, hence the tolerance of 21 below.
  objects.bufferPools = {{1, XBBPLOCATION_SWITCHING_ABOVE, XBPAGECLAS_FIXED4KB, 400, 50}};
  const auto rs = Ask(Request(XBCMD_INQUIRE_USAGE));
  ExpectSet(rs, XBCMD_INQUIRE_USAGE);
  // The data set records appear although the test sets up nothing for them; the page set and the
  // buffer pool give one record each.
  ASSERT_EQ(rs.size(), 6u);  // message, page set, buffer pool, two data sets, summary
  const Reply& ps = rs[1];
  EXPECT_EQ(ps.Int(XBIACF_USAGE_TYPE), XBIACF_USAGE_PAGESET);
  EXPECT_EQ(ps.Int(XBIA_PAGESET_ID), 3);
  EXPECT_EQ(ps.Int(XBIACF_BUFFER_POOL_ID), 1);
  EXPECT_EQ(ps.Int(XBIACF_USAGE_TOTAL_PAGES), 1000);
  EXPECT_EQ(ps.Int(XBIACF_USAGE_UNUSED_PAGES) + ps.Int(XBIACF_USAGE_PERSIST_PAGES) +
                ps.Int(XBIACF_USAGE_NONPERSIST_PAGES),
            1000);
  EXPECT_EQ(ps.Int(XBIACF_USAGE_EXPAND_COUNT), 2);
  const Reply& bp = rs[2];
  EXPECT_EQ(bp.Int(XBIACF_USAGE_TYPE), XBIACF_USAGE_BUFFER_POOL);
  EXPECT_EQ(bp.Int(XBIACF_BUFFER_POOL_LOCATION), XBBPLOCATION_SWITCHING_ABOVE);
  EXPECT_EQ(bp.Int(XBIACF_PAGECLAS), XBPAGECLAS_FIXED4KB);
  EXPECT_EQ(bp.Int(XBIACF_USAGE_TOTAL_BUFFERS), 400);
  EXPECT_NEAR(static_cast<double>(bp.Int(XBIACF_USAGE_FREE_BUFF)), 200, 21);
  EXPECT_EQ(rs[3].Int(XBIACF_USAGE_TYPE), XBIACF_USAGE_DATA_SET);
}

TEST_F(CommandTest, SubscriptionsAreInquiredFilteredAndReallyDeleted) {
  host.AddQueue(Local("REPLY"));
  host.AddSubscription("XBP_$SYS/XB/a", "$SYS/XB/a", "REPLY", true);
  host.AddSubscription("XBP_$SYS/XB/b", "$SYS/XB/b", "REPLY", true);
  host.AddSubscription("OTHER", "price/fruit", "REPLY", false);
  const auto durable = Ask(Request(XBCMD_INQUIRE_SUBSCRIPTION, [](pcf::Writer& w) {
    w.String(XBCACF_SUB_NAME, "XBP_*");
    w.Int(XBIACF_DURABLE_SUBSCRIPTION, XBSUB_DURABLE_YES);
  }));
  ExpectSet(durable, XBCMD_INQUIRE_SUBSCRIPTION);
  ASSERT_EQ(durable.size(), 2u);
  EXPECT_EQ(durable[0].Str(XBCACF_SUB_NAME), "XBP_$SYS/XB/a");
  const pcf::Param* id = durable[0].Find(XBBACF_SUB_ID);
  ASSERT_NE(id, nullptr);
  EXPECT_EQ(id->type, XBCFT_BYTE_STRING);
  // A byte string is kept in the same field as text but must not be trimmed, so its raw length of
  // 24 bytes is checked here.
  EXPECT_EQ(id->strings[0].size(), 24u);
  ExpectFailed(Ask(Request(XBCMD_INQUIRE_SUBSCRIPTION,
                           [](pcf::Writer& w) {
                             // The pattern matches the subscription OTHER, but that one is not
                             // durable. Both filters must hold, so nothing is left.
                             w.String(XBCACF_SUB_NAME, "OTHER*");
                             w.Int(XBIACF_DURABLE_SUBSCRIPTION, XBSUB_DURABLE_YES);
                           })),
               XBRCCF_NONE_FOUND);

  const auto del = Ask(Request(XBCMD_DELETE_SUBSCRIPTION,
                               [](pcf::Writer& w) { w.String(XBCACF_SUB_NAME, "XBP_$SYS/XB/a"); }));
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].h.compCode, XBCC_OK);
  EXPECT_EQ(del[0].h.control, XBCFC_LAST);
  // Looks at the host itself, since an OK reply alone would not prove that the subscription is
  // gone. OTHER was added last yet stands first, as the list does not follow the order of adding.
  EXPECT_EQ(host.Subscriptions().size(), 2u);
  EXPECT_EQ(host.Subscriptions()[0].name, "OTHER");
}

TEST_F(CommandTest, SubStatusCountsRealDeliveries) {
  host.AddQueue(Local("DEST"));
  host.AddSubscription("FRUIT", "price/fruit", "DEST", true);
  const auto req =
      Request(XBCMD_INQUIRE_SUB_STATUS, [](pcf::Writer& w) { w.String(XBCACF_SUB_NAME, "*"); });
  // Asked before anything is published, to show that the count starts at 0 and the date is blank;
  // the two publications that follow must then give exactly 2.
  const auto before = Ask(req);
  ASSERT_EQ(before.size(), 1u);
  EXPECT_EQ(before[0].Int(XBIACF_MESSAGE_COUNT), 0);
  EXPECT_EQ(before[0].Str(XBCACF_LAST_MSG_DATE), "");
  ASSERT_EQ(host.Publish("price/fruit", Message{}, false, nullptr), XBRC_NONE);
  ASSERT_EQ(host.Publish("price/fruit", Message{}, false, nullptr), XBRC_NONE);
  const auto after = Ask(req);
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0].Str(XBCACF_SUB_NAME), "FRUIT");
  EXPECT_EQ(after[0].Str(XBCA_TOPIC_STRING), "price/fruit");
  EXPECT_EQ(after[0].Int(XBIACF_SUB_TYPE), XBSUBTYPE_API);
  EXPECT_EQ(after[0].Int(XBIACF_MESSAGE_COUNT), 2);
  EXPECT_EQ(after[0].Str(XBCACF_LAST_MSG_TIME).size(), 8u);
}

TEST_F(CommandTest, TopicStatusAnswersEachOfItsThreeViews) {
  host.AddQueue(Local("DEST"));
  host.AddSubscription("S1", "price/fruit", "DEST", false);
  host.AddSubscription("S2", "price/fruit", "DEST", false);
  world::TopicDef t;
  t.topicString = "price/fruit";
  t.publishers = 2;
  t.publishesPerSecond = 4;
  world::TopicDef quiet;
  quiet.topicString = "price/veg";
  objects.topics = {t, quiet};
  // The same topic string is asked for under three status types: one reply per topic, one per
  // subscription, or one per publisher. For price/fruit the last two both give 2, from S1 and S2
  // and from the two publishers.
  auto view = [&](const char* pattern, int32_t type) {
    return Ask(Request(XBCMD_INQUIRE_TOPIC_STATUS, [&](pcf::Writer& w) {
      w.String(XBCA_TOPIC_STRING, pattern);
      w.Int(XBIACF_TOPIC_STATUS_TYPE, type);
    }));
  };
  const auto status = view("price/#", XBIACF_TOPIC_STATUS);
  ExpectSet(status, XBCMD_INQUIRE_TOPIC_STATUS);
  ASSERT_EQ(status.size(), 2u);
  EXPECT_EQ(status[0].Str(XBCA_TOPIC_STRING), "price/fruit");
  EXPECT_EQ(status[0].Int(XBIA_PUB_COUNT), 2);
  EXPECT_EQ(status[0].Int(XBIA_SUB_COUNT), 2);
  EXPECT_EQ(status[1].Int(XBIA_SUB_COUNT), 0);

  const auto subs = view("price/fruit", XBIACF_TOPIC_SUB);
  ASSERT_EQ(subs.size(), 2u);
  EXPECT_NE(subs[0].Find(XBIACF_MESSAGE_COUNT), nullptr);
  EXPECT_NE(subs[0].Find(XBCACF_LAST_MSG_DATE), nullptr);

  const auto pubs = view("price/fruit", XBIACF_TOPIC_PUB);
  ASSERT_EQ(pubs.size(), 2u);
  EXPECT_GT(pubs[0].Int(XBIACF_PUBLISH_COUNT), 0);  // an hour of publishing
  EXPECT_EQ(pubs[0].Str(XBCACF_LAST_PUB_DATE).size(), 10u);
  // The topic exists, as the status view above shows, but has no publisher. That is "none found"
  // and not an unknown topic string.
  ExpectFailed(view("price/veg", XBIACF_TOPIC_PUB), XBRCCF_NONE_FOUND);
}

TEST_F(CommandTest, TopicStatusCountsEachTopicsOwnSubscriptions) {
  host.AddQueue(Local("DEST"));
  // Listed in order of topic string, the order the replies come in, so that wanted[i] belongs to
  // status[i] below. Each topic has a different count, which would expose subscriptions credited
  // to the wrong topic. No topics are defined in the objects, so these exist through their
  // subscriptions alone. "b/other" must not match "a/#".
  const std::vector<std::pair<std::string, int>> wanted = {
      {"a/one", 1}, {"a/three", 3}, {"a/two", 2}, {"b/other", 4}};
  for (const auto& [topic, n] : wanted) {
    for (int i = 0; i < n; i++) {
      host.AddSubscription(topic + "#" + std::to_string(i), topic, "DEST", false);
    }
  }
  // The wildcard subscription must add neither a fourth topic nor one to the counts of the topics
  // it covers, so a/one stays at 1.
  host.AddSubscription("WILD", "a/#", "DEST", false);  // a pattern is no topic of its own
  auto view = [&](const char* pattern, int32_t type) {
    return Ask(Request(XBCMD_INQUIRE_TOPIC_STATUS, [&](pcf::Writer& w) {
      w.String(XBCA_TOPIC_STRING, pattern);
      w.Int(XBIACF_TOPIC_STATUS_TYPE, type);
    }));
  };
  const auto status = view("a/#", XBIACF_TOPIC_STATUS);
  ASSERT_EQ(status.size(), 3u);
  for (size_t i = 0; i < status.size(); i++) {
    SCOPED_TRACE(wanted[i].first);
    EXPECT_EQ(status[i].Str(XBCA_TOPIC_STRING), wanted[i].first);
    EXPECT_EQ(status[i].Int(XBIA_SUB_COUNT), wanted[i].second);
  }
  const auto subs = view("a/three", XBIACF_TOPIC_SUB);
  ASSERT_EQ(subs.size(), 3u);
  for (const auto& r : subs) EXPECT_EQ(r.Str(XBCA_TOPIC_STRING), "a/three");
}

// A handler that fails on the way (a snapshot out of memory, any other
// exception) gives a failed reply; the next command is answered as usual.
TEST_F(CommandTest, AFailingHandlerGetsAFailedReply) {
  const auto req =
      Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "APP.ONE"); });
  // The fault stays in place until it is cleared. Lack of memory has a reason of its own; other
  // exceptions share the general one.
  host.snapshotFault = [] { throw std::bad_alloc(); };
  ExpectFailed(Ask(req), XBRC_STORAGE_NOT_AVAILABLE);
  host.snapshotFault = [] { throw std::runtime_error("broken"); };
  ExpectFailed(Ask(req), XBRCCF_COMMAND_FAILED);
  host.snapshotFault = nullptr;
  const auto ok = Ask(req);
  ASSERT_EQ(ok.size(), 1u);
  EXPECT_EQ(ok[0].h.compCode, XBCC_OK);
  EXPECT_EQ(ok[0].Int(XBIA_CURRENT_Q_DEPTH), 3);
}

// The service itself: requests from the command queue, replies on the
// reply-to queue correlated by MsgId, and a bad request does not stop it.
TEST(CommandServerService, AnswersOnTheReplyQueueAndSurvivesBadRequests) {
  FakeHost host;
  host.AddQueue(Local("APP.ONE"), 2);
  host.AddQueue(Local("REPLY"));
  // An empty world is enough, as the requests sent here concern queues, which live in the host.
  auto w = std::make_shared<world::World>();
  auto server = MakeCommandServer(w);
  // Start returns an error text, and an empty one means success.
  ASSERT_EQ(server->Start(host), "");
  ASSERT_TRUE(host.Queue("SYSTEM.ADMIN.COMMAND.QUEUE"));  // defined when missing

  auto send = [&](std::vector<uint8_t> data) {
    Message m;
    m.md.format = "XBADMIN";
    m.md.msgType = XBMT_REQUEST;
    m.md.replyToQ = "REPLY";
    m.data = std::move(data);
    EXPECT_EQ(host.PutMessage("SYSTEM.ADMIN.COMMAND.QUEUE", &m, PutOptions{}), XBRC_NONE);
    // The message id is read after the put, which fills it in through the pointer. It is the key
    // for finding the reply.
    return m.md.msgId;
  };
  auto receive = [&](const Id24& correl) {
    Message r;
    GetRequest g;
    g.wait = std::chrono::seconds(10);
    // Selecting by correlation id lets replies be fetched in any order and keeps those for other
    // requests on the queue. The wait is an upper limit; the get returns as soon as the reply is
    // there.
    g.correlId = correl;
    EXPECT_EQ(host.GetMessage("REPLY", g, &r), XBRC_NONE);
    EXPECT_EQ(r.md.msgType, XBMT_REPLY);
    EXPECT_EQ(r.md.format, "XBADMIN");
    return Decode({r.data})[0];
  };
  // Sent ahead of the valid request, so an answer to the second shows that the thread outlived the
  // first.
  const Id24 bad = send({1, 2, 3, 4, 5});
  const Id24 good = send(
      Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& pw) { pw.String(XBCA_Q_NAME, "APP.ONE"); }));
  const Reply rb = receive(bad);
  EXPECT_EQ(rb.h.compCode, XBCC_FAILED);
  EXPECT_EQ(rb.h.reason, XBRCCF_CFH_LENGTH_ERROR);
  const Reply rg = receive(good);
  EXPECT_EQ(rg.h.compCode, XBCC_OK);
  EXPECT_EQ(rg.Int(XBIA_CURRENT_Q_DEPTH), 2);
  // A request whose handler throws is answered with a failure and the
  // thread goes on.
  {
    // The server thread uses the same host, so the fault is changed under the host's lock. The
    // block ends before the next send, so the lock is not held while waiting for a reply.
    std::lock_guard lk(host.mu);
    host.snapshotFault = [] { throw std::bad_alloc(); };
  }
  const Reply rf = receive(send(
      Request(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& pw) { pw.String(XBCA_Q_NAME, "APP.ONE"); })));
  EXPECT_EQ(rf.h.compCode, XBCC_FAILED);
  EXPECT_EQ(rf.h.reason, XBRC_STORAGE_NOT_AVAILABLE);
  {
    // Cleared only after the failed reply has arrived; done earlier, the request might be handled
    // without the fault.
    std::lock_guard lk(host.mu);
    host.snapshotFault = nullptr;
  }
  EXPECT_EQ(receive(send(Request(XBCMD_INQUIRE_Q_STATUS,
                                 [](pcf::Writer& pw) { pw.String(XBCA_Q_NAME, "APP.ONE"); })))
                .h.compCode,
            XBCC_OK);
  host.BeginStop();
  server->Stop();
}

}  // namespace
}  // namespace xbqm::cmd
