// The command server and the statistics publisher seen from an application:
// a running xbqmsim, reached through the client library's C interface.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <thread>

#include "pcf/simpcf.h"
#include "simqmgr.h"
#include "xbmcall.h"

namespace {

using namespace xbmtest;
namespace pcf = xbqm::pcf;

// The tests rely on these details: exactly two queues match APP*, one of them with a slash in its
// name; one running channel instance gives one status record; QM1_B gives the replica publication.
// With an interval of one hour, the statistics a test reads come from its own publish-stats.
const char* kScenario = R"(
queueManager: {name: QM1, platform: UNIX, commandLevel: 940, maxHandles: 500}
queues:
  - {name: APP.ONE}
  - {name: APP/TWO}
statistics: {interval: 1h}
channels:
  - name: QM1.TO.QM2
    type: SENDER
    remoteQMgr: QM2
    connectionName: qm2(1414)
    instances: [{msgsPerSecond: 50, startedAgo: 1h}]
nativeHA: {replicas: [{name: QM1_B}]}
)";

// Each test gets its own queue manager, a connection, the command queue open for output and a
// reply queue of its own. Helpers build a command, send it and collect the replies by the MsgId
// that Send returned.
class ServicesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SimulatedQMgr::Options o;
    o.scenario = kScenario;
    ASSERT_EQ(qm_.Start(o), "");
    qm_.UseForLocalConnections();
    ASSERT_TRUE(Connect("QM1", &h_).ok());
    ASSERT_TRUE(OpenQ(h_, "SYSTEM.ADMIN.COMMAND.QUEUE", XBOO_OUTPUT, &cmdq_).ok());
    XBOD od = NewOD("SYSTEM.DEFAULT.MODEL.QUEUE");
    ASSERT_TRUE(Open(h_, &od, XBOO_INPUT_EXCLUSIVE, &replyq_).ok());
    // Opening the model queue creates a dynamic queue and writes its generated name back into the
    // descriptor. That name is what requests carry as their ReplyToQ.
    replyName_ = Field(od.ObjectName, sizeof od.ObjectName);
  }
  void TearDown() override {
    // TearDown also runs when SetUp failed half way, so there may be no connection to end.
    if (h_ != XBHC_UNUSABLE_HCONN) (void)Disconnect(&h_);
    EXPECT_EQ(qm_.Stop(), 0) << qm_.Log();
  }

  // Sends a command; returns its MsgId.
  std::string Send(const std::vector<uint8_t>& body) { return Send(body, replyName_); }
  // The put outside syncpoint makes the request visible to the server at once, and the new MsgId
  // is written back into md. It is returned as 24 raw bytes with an explicit length, since an id
  // may contain zero bytes.
  std::string Send(const std::vector<uint8_t>& body, const std::string& replyTo) {
    XBMD md = NewMD();
    md.MsgType = XBMT_REQUEST;
    std::memcpy(md.Format, XBFMT_ADMIN, 8);
    SetField(md.ReplyToQ, replyTo);
    XBPMO pmo = NewPMO(XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID);
    EXPECT_TRUE(Put(h_, cmdq_, std::string(body.begin(), body.end()), &md, &pmo).ok());
    return std::string(reinterpret_cast<char*>(md.MsgId), 24);
  }

  struct Reply {
    pcf::Message msg;
    std::string correlId;
  };

  // Reads the replies to one command until the last one of the set.
  std::vector<Reply> Replies(const std::string& msgId) {
    std::vector<Reply> out;
    // The bound ends the loop should a set never carry a last message. A failed get also ends it,
    // with a test failure and the replies read so far, so callers check the size before they
    // index.
    for (int i = 0; i < 100000; ++i) {
      XBMD md = NewMD();
      std::memcpy(md.CorrelId, msgId.data(), 24);
      XBGMO gmo = NewGMO(XBGMO_WAIT | XBGMO_NO_SYNCPOINT, 10000);
      // Only the CorrelId selects the message, so replies to other commands stay on the queue.
      gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
      std::string data;
      const Rc r = Get(h_, replyq_, &data, &md, &gmo);
      if (!r.ok()) {
        ADD_FAILURE() << "get failed " << r.rc;
        break;
      }
      pcf::DecodeResult d =
          pcf::Decode(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
      EXPECT_TRUE(d.ok()) << d.reason;
      EXPECT_EQ(Field(md.Format, 8), "XBADMIN");
      EXPECT_EQ(md.MsgType, XBMT_REPLY);
      out.push_back({d.message, std::string(reinterpret_cast<char*>(md.CorrelId), 24)});
      if (d.message.header.control == XBCFC_LAST) break;
    }
    return out;
  }

  std::vector<uint8_t> Command(int32_t command, const std::function<void(pcf::Writer&)>& f = {}) {
    pcf::Writer w;
    // `f` may be empty for a command without parameters, and calling an empty std::function would
    // throw.
    if (f) f(w);
    pcf::Header h;
    h.type = XBCFT_COMMAND_XR;
    h.command = command;
    return w.Finish(h);
  }

  // A failed ASSERT here returns from this helper only; the test that called it carries on.
  void PutOn(const std::string& queue, int n) {
    XBHOBJ q = XBHO_NONE;
    ASSERT_TRUE(OpenQ(h_, queue, XBOO_OUTPUT, &q).ok());
    for (int i = 0; i < n; ++i) ASSERT_TRUE(Put(h_, q, "message").ok());
    ASSERT_TRUE(Close(h_, &q).ok());
  }

  // The next message on the reply queue, any id, waiting a little.
  pcf::Message Next(XBHOBJ q) {
    XBMD md = NewMD();
    XBGMO gmo = NewGMO(XBGMO_WAIT | XBGMO_NO_SYNCPOINT, 10000);
    // With no match options the fresh descriptor's empty ids are ignored and the first message on
    // the queue is taken.
    gmo.MatchOptions = XBMO_NONE;
    std::string data;
    EXPECT_TRUE(Get(h_, q, &data, &md, &gmo).ok());
    pcf::DecodeResult d =
        pcf::Decode(std::span(reinterpret_cast<const uint8_t*>(data.data()), data.size()));
    EXPECT_TRUE(d.ok()) << d.reason;
    return d.message;
  }

  static std::string Str(const pcf::Message& m, int32_t id) {
    for (const auto& p : m.params) {
      if (p.id == id && !p.strings.empty()) return std::string(pcf::TrimText(p.strings[0]));
    }
    return "<none>";
  }
  static int64_t Int(const pcf::Message& m, int32_t id) {
    for (const auto& p : m.params) {
      if (p.id == id && !p.ints.empty()) return p.ints[0];
    }
    // The smallest value stands for a missing parameter, since 0 is a valid answer for depths and
    // counts.
    return INT64_MIN;
  }

  SimulatedQMgr qm_;
  // TearDown compares against this initial value to tell whether Connect succeeded.
  XBHCONN h_ = XBHC_UNUSABLE_HCONN;
  XBHOBJ cmdq_ = XBHO_NONE;
  XBHOBJ replyq_ = XBHO_NONE;
  std::string replyName_;
};

// Runs one command of each sort in a single session: a generic inquiry with two replies, a request
// that cannot be decoded, a channel status, and a subscription that is created, found, deleted and
// then no longer found.
TEST_F(ServicesTest, CommandsAreAnsweredOnTheReplyQueueCorrelatedByMsgId) {
  PutOn("APP.ONE", 2);
  const std::string id = Send(Command(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) {
    w.String(XBCA_Q_NAME, "APP*");
    w.Int(XBIACF_Q_STATUS_TYPE, XBIACF_Q_STATUS);
  }));
  const auto rs = Replies(id);
  ASSERT_EQ(rs.size(), 2u);
  std::map<std::string, int64_t> depth;
  for (size_t i = 0; i < rs.size(); ++i) {
    EXPECT_EQ(rs[i].correlId, id);
    EXPECT_EQ(rs[i].msg.header.type, XBCFT_RESPONSE);
    EXPECT_EQ(rs[i].msg.header.msgSeqNumber, static_cast<int32_t>(i + 1));
    // Only the reply at index 1, the second of two, may be marked last; Replies stops reading at
    // that mark.
    EXPECT_EQ(rs[i].msg.header.control, i == 1 ? XBCFC_LAST : XBCFC_NOT_LAST);
    // Collecting depths by name keeps the check independent of the order in which the queues are
    // reported.
    depth[Str(rs[i].msg, XBCA_Q_NAME)] = Int(rs[i].msg, XBIA_CURRENT_Q_DEPTH);
  }
  EXPECT_EQ(depth, (std::map<std::string, int64_t>{{"APP.ONE", 2}, {"APP/TWO", 0}}));
  // PutOn opened the queue for output only and closed it again, so no input handle is counted.
  EXPECT_EQ(Int(rs[0].msg, XBIA_OPEN_INPUT_COUNT), 0);

  // A request that is not PCF gets an error reply, and the server serves on.
  const std::string bad = Send({0xde, 0xad, 0xbe, 0xef});
  const auto err = Replies(bad);
  ASSERT_EQ(err.size(), 1u);
  EXPECT_EQ(err[0].correlId, bad);
  EXPECT_EQ(err[0].msg.header.compCode, XBCC_FAILED);
  EXPECT_EQ(err[0].msg.header.reason, XBRCCF_CFH_LENGTH_ERROR);
  EXPECT_TRUE(err[0].msg.params.empty());

  const std::string chl = Send(Command(XBCMD_INQUIRE_CHANNEL_STATUS, [](pcf::Writer& w) {
    w.String(XBCACH_CHANNEL_NAME, "*");
    w.Int(XBIACH_CHANNEL_INSTANCE_TYPE, XBOT_CURRENT_CHANNEL);
  }));
  const auto first = Replies(chl);
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(Str(first[0].msg, XBCA_REMOTE_Q_MGR_NAME), "QM2");

  // The subscriptions the application really made are reported, and can be
  // deleted by name.
  XBSD sd = NewSD("app/events", XBSO_CREATE | XBSO_DURABLE);
  // A mutable array, because VSPtr is not a pointer to const. It has to stay alive until XBSUB has
  // read it.
  char name[] = "APP.EVENTS.SUB";
  sd.SubName.VSPtr = name;
  sd.SubName.VSLength = static_cast<XBLONG>(std::strlen(name));
  XBHOBJ sub = XBHO_NONE, dest = XBHO_NONE;
  ASSERT_TRUE(OpenQ(h_, "APP.ONE", XBOO_OUTPUT, &dest).ok());  // durable: a predefined queue
  Rc r;
  XBSUB(h_, &sd, &dest, &sub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  // Closing without a remove option ends only the handle; the durable subscription stays, and that
  // is what the inquiry below finds.
  ASSERT_TRUE(Close(h_, &sub).ok());
  // Each call sends a new request, so the same inquiry can be compared before and after the
  // deletion.
  auto inquire = [&] {
    return Replies(Send(Command(XBCMD_INQUIRE_SUBSCRIPTION, [](pcf::Writer& w) {
      w.String(XBCACF_SUB_NAME, "APP.*");
      w.Int(XBIACF_DURABLE_SUBSCRIPTION, XBSUB_DURABLE_YES);
    })));
  };
  const auto found = inquire();
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(Str(found[0].msg, XBCACF_SUB_NAME), "APP.EVENTS.SUB");
  const auto del = Replies(Send(Command(XBCMD_DELETE_SUBSCRIPTION, [](pcf::Writer& w) {
    w.String(XBCACF_SUB_NAME, "APP.EVENTS.SUB");
  })));
  ASSERT_EQ(del.size(), 1u);
  EXPECT_EQ(del[0].msg.header.compCode, XBCC_OK);
  const auto gone = inquire();
  ASSERT_EQ(gone.size(), 1u);
  // A generic name without a match is answered by one failed reply, not by an empty set, so the
  // size is 1 here as well.
  EXPECT_EQ(gone[0].msg.header.reason, XBRCCF_NONE_FOUND);
}

// One hostile request, a string list that claims 2^31-1 empty strings in a
// 60-byte message, gets a failed reply; the queue manager goes on serving.
TEST_F(ServicesTest, AHostileListCountGetsAFailedReply) {
  std::vector<uint8_t> hostile;
  // Nine words of header make 36 bytes and six words of string list make 24. The list ends with
  // its count, 0x7fffffff, and a string length of 0: count times length is 0, so the claimed data
  // fits the structure and only the count itself is absurd.
  for (int32_t w : {XBCFT_COMMAND_XR, 36, 3, XBCMD_INQUIRE_Q_STATUS, 1, 1, 0, 0, 1,
                    XBCFT_STRING_LIST, 24, XBCA_Q_NAME, 0, 0x7fffffff, 0}) {
    for (int i = 0; i < 4; ++i)
      hostile.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
  }
  // Guards the hand-built layout: 15 words of 4 bytes, matching the lengths 36 and 24 written
  // inside it.
  ASSERT_EQ(hostile.size(), 60u);
  const auto bad = Replies(Send(hostile));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].msg.header.compCode, XBCC_FAILED);
  EXPECT_EQ(bad[0].msg.header.reason, XBRCCF_CFSL_LENGTH_ERROR);
  // Checked before the next command, so that a dead queue manager is reported with its log and not
  // as a get that failed.
  ASSERT_TRUE(qm_.Running()) << qm_.Log();
  const auto good = Replies(Send(
      Command(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "APP.ONE"); })));
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].msg.header.compCode, XBCC_OK);
}

// Subscribes to a retained metadata topic and to two statistics topics, then publishes on demand
// twice and checks that the figures belong to their interval.
TEST_F(ServicesTest, MetadataAndResourcePublicationsReachSubscribers) {
  // The class list is retained: a managed subscription gets it at once.
  XBSD meta = NewSD("$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES",
                    XBSO_CREATE | XBSO_MANAGED | XBSO_FAIL_IF_QUIESCING);
  // XBSO_MANAGED lets the queue manager supply the destination queue, whose handle comes back in
  // `managed`.
  XBHOBJ managed = XBHO_NONE, msub = XBHO_NONE;
  Rc r;
  XBSUB(h_, &meta, &managed, &msub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  const pcf::Message classes = Next(managed);
  ASSERT_GE(classes.params.size(), 5u);
  EXPECT_EQ(classes.params[0].type, XBCFT_GROUP);
  // Removes the subscription along with its handle.
  ASSERT_TRUE(Close(h_, &msub, XBCO_REMOVE_SUB).ok());

  // A queue with "/" in its name is published with "&" in the topic.
  XBSD sd = NewSD("$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP&TWO/PUT", XBSO_CREATE);
  XBHOBJ sub = XBHO_NONE;
  // Passing replyq_ as the destination sends the publications to the reply queue. The replica
  // subscription below shares it, so both kinds arrive on one handle.
  XBSUB(h_, &sd, &replyq_, &sub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBSD rsd = NewSD("$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/#", XBSO_CREATE);
  XBHOBJ rsub = XBHO_NONE;
  XBSUB(h_, &rsd, &replyq_, &rsub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;

  std::vector<int64_t> totals;
  // Two rounds with different numbers of puts: a total that was never reset would read 3 and then
  // 4.
  for (int puts : {3, 1}) {
    PutOn("APP/TWO", puts);
    std::string out;
    ASSERT_EQ(qm_.Ctl({"publish-stats"}, &out), 0) << out;
    EXPECT_EQ(out, "published 2\n");
    std::map<int64_t, pcf::Message> byClass;
    for (int i = 0; i < 2; ++i) {
      pcf::Message m = Next(replyq_);
      // The two publications may arrive in either order, so they are sorted by monitor class: 3 is
      // the queue's, 4 the replica's.
      byClass[Int(m, XBIAMO_MONITOR_CLASS)] = m;
    }
    // Must be fatal: operator[] below would otherwise add an empty message for a missing class.
    ASSERT_EQ(byClass.size(), 2u);
    EXPECT_EQ(Str(byClass[3], XBCA_Q_NAME), "APP/TWO");
    EXPECT_EQ(Int(byClass[3], XBIAMO_MONITOR_TYPE), 2);
    // The number of puts is carried in the parameter with id 0.
    totals.push_back(Int(byClass[3], 0));
    EXPECT_EQ(Str(byClass[4], XBCACF_NHA_INSTANCE_NAME), "QM1_B");
  }
  // Each interval counts its own puts.
  EXPECT_EQ(totals, (std::vector<int64_t>{3, 1}));
}

// The bytes of one reply as a client gets them, with its CorrelId; `match`
// empty: the first message of any id. bufLen is the client's buffer.
struct RawReply {
  Rc rc;
  std::string data;
  std::string correlId;
};

// Adds access to replies as plain bytes, because a spoiled reply would fail the decoding that
// Replies and Next insist on.
class CommandServerFaults : public ServicesTest {
 protected:
  // Returns the result of the get instead of checking it, since several tests expect it to fail. A
  // `waitMs` of 0 looks at the queue once without waiting in practice.
  RawReply Raw(const std::string& match, XBLONG waitMs = 10000, XBLONG bufLen = 1 << 20) {
    RawReply out;
    XBMD md = NewMD();
    XBGMO gmo = NewGMO(XBGMO_WAIT | XBGMO_NO_SYNCPOINT, waitMs);
    gmo.MatchOptions = match.empty() ? XBMO_NONE : XBMO_MATCH_CORREL_ID;
    if (!match.empty()) std::memcpy(md.CorrelId, match.data(), 24);
    out.rc = Get(h_, replyq_, &out.data, &md, &gmo, bufLen);
    out.correlId = std::string(reinterpret_cast<char*>(md.CorrelId), 24);
    return out;
  }
  // The names of the APP queues: one reply whose bytes do not vary.
  std::string AskNames() {
    return Send(
        Command(XBCMD_INQUIRE_Q_NAMES, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "APP*"); }));
  }
  static int32_t At(const std::string& b, size_t offset) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
      v = (v << 8) | static_cast<uint8_t>(b[offset + static_cast<size_t>(i)]);
    return static_cast<int32_t>(v);
  }
  // For verbs that must succeed. Tests that expect an error status call qm_.Ctl directly.
  int Ctl(const std::vector<std::string>& args) {
    std::string out;
    const int st = qm_.Ctl(args, &out);
    EXPECT_EQ(st, 0) << out;
    return st;
  }
};

TEST_F(CommandServerFaults, MalformedRepliesReachTheClientAsTheVerbSays) {
  // The unspoiled reply is the baseline; every expectation below is computed from these bytes.
  const RawReply good = Raw(AskNames());
  ASSERT_TRUE(good.rc.ok()) << good.rc.rc;
  // More than the bare header is needed, because without a parameter the truncation and type
  // faults would hit the header instead.
  ASSERT_GT(good.data.size(), 36u);
  ASSERT_EQ(At(good.data, 32), 1);  // one string list

  struct Case {
    const char* kind;
    std::function<std::string(std::string)> expect;  // from the good bytes
  };
  auto word = [](std::string b, size_t at, int32_t v) {
    for (size_t i = 0; i < 4; ++i)
      b[at + i] = static_cast<char>(static_cast<uint32_t>(v) >> (8 * i));
    return b;
  };
  // Offset 32 is the parameter count, which goes from 1 to 2; offset 36 is the type of the first
  // parameter, directly behind the header.
  const std::vector<Case> cases = {
      {"truncated", [](const std::string& b) { return b.substr(0, b.size() - 3); }},
      {"count", [&](const std::string& b) { return word(b, 32, 2); }},
      {"type", [&](const std::string& b) { return word(b, 36, 9999); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_EQ(Ctl({"cmdserver-malform", c.kind, "1"}), 0);
    const RawReply bad = Raw(AskNames());
    ASSERT_TRUE(bad.rc.ok()) << bad.rc.rc;
    EXPECT_EQ(bad.data, c.expect(good.data));
    // Each of these three faults must also be one that a decoder notices.
    EXPECT_FALSE(
        pcf::Decode(std::span(reinterpret_cast<const uint8_t*>(bad.data.data()), bad.data.size()))
            .ok());
    // One set only: the next reply is whole again.
    EXPECT_EQ(Raw(AskNames()).data, good.data);
  }

  // Larger than a client's 10240-byte buffer: a well-formed reply with a
  // 64 KiB byte string in front of the parameters.
  ASSERT_EQ(Ctl({"cmdserver-malform", "oversize"}), 0);
  const std::string big = AskNames();
  const RawReply small = Raw(big, 10000, 10240);
  // The get does not accept truncated messages, so the failed one stays on the queue and the next
  // line can read it with a larger buffer.
  EXPECT_EQ(small.rc.rc, XBRC_TRUNCATED_MSG_FAILED);
  const RawReply whole = Raw(big);
  ASSERT_TRUE(whole.rc.ok()) << whole.rc.rc;
  // The growth is 16 bytes of fixed fields plus the 65536 bytes of data.
  EXPECT_EQ(whole.data.size(), good.data.size() + 16 + 65536);
  pcf::DecodeResult d = pcf::Decode(
      std::span(reinterpret_cast<const uint8_t*>(whole.data.data()), whole.data.size()));
  ASSERT_TRUE(d.ok()) << d.reason;
  ASSERT_EQ(d.message.params.size(), 2u);
  EXPECT_EQ(d.message.params[0].type, XBCFT_BYTE_STRING);
  EXPECT_EQ(d.message.params[0].strings.at(0).size(), 65536u);
  // Behind the header and the inserted structure, the original parameters follow unchanged.
  EXPECT_EQ(whole.data.substr(36 + 16 + 65536), good.data.substr(36));
  // Without a count it lasts until "off".
  EXPECT_EQ(Raw(AskNames()).data.size(), whole.data.size());
  ASSERT_EQ(Ctl({"cmdserver-malform", "off"}), 0);
  EXPECT_EQ(Raw(AskNames()).data, good.data);

  // A wrong CorrelId: nothing answers the request's MsgId; the reply that
  // came carries the MsgId inverted.
  ASSERT_EQ(Ctl({"cmdserver-malform", "correlid", "1"}), 0);
  const std::string id = AskNames();
  // An empty match takes whatever is there; a get by the request's id would not find this reply.
  const RawReply stray = Raw("");
  ASSERT_TRUE(stray.rc.ok()) << stray.rc.rc;
  // This fault changes the message descriptor only, so the body equals the baseline.
  EXPECT_EQ(stray.data, good.data);
  ASSERT_EQ(stray.correlId.size(), id.size());
  // The operator ~ works on an int, so both sides are cut back to one byte before they are
  // compared.
  for (size_t i = 0; i < id.size(); ++i)
    EXPECT_EQ(static_cast<uint8_t>(stray.correlId[i]), static_cast<uint8_t>(~id[i]));

  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{"cmdserver-malform"},
                                             {"cmdserver-malform", "garbled"},
                                             {"cmdserver-malform", "count", "0"},
                                             {"cmdserver-malform", "count", "x"},
                                             {"cmdserver-delay", "-5"},
                                             {"cmdserver-delay"},
                                             {"cmdserver", "pause"}}) {
    // Status 2 means wrong usage. The cases cover a missing argument, an unknown word, a count of
    // zero, a count that is no number and a negative delay.
    EXPECT_EQ(qm_.Ctl(bad), 2) << ::testing::PrintToString(bad);
  }
}

TEST_F(CommandServerFaults, AStoppedServerLeavesRequestsQueuedAndADelayHoldsTheReply) {
  // The verb returns success only once the server's thread has parked, so the request sent next is
  // sure to stay on the queue.
  ASSERT_EQ(Ctl({"cmdserver", "stop"}), 0);
  const std::string id = AskNames();
  EXPECT_EQ(Raw(id, 500).rc.rc, XBRC_NO_MSG_AVAILABLE);
  std::string shown;
  ASSERT_EQ(qm_.Ctl({"queue", "SYSTEM.ADMIN.COMMAND.QUEUE"}, &shown), 0);
  // The blank after the 1 keeps a depth such as 10 from matching.
  EXPECT_NE(shown.find("depth=1 "), std::string::npos) << shown;
  ASSERT_EQ(Ctl({"cmdserver", "start"}), 0);
  // The request that waited during the stop is answered after the restart, under its original id.
  EXPECT_TRUE(Raw(id).rc.ok());

  ASSERT_EQ(Ctl({"cmdserver-delay", "2000"}), 0);
  const std::string late = AskNames();
  // Without a wait, this get comes well inside the 2000 ms delay. The next one waits up to 10
  // seconds and so outlasts it.
  EXPECT_EQ(Raw(late, 0).rc.rc, XBRC_NO_MSG_AVAILABLE);
  EXPECT_TRUE(Raw(late).rc.ok());
  ASSERT_EQ(Ctl({"cmdserver-delay", "0"}), 0);
  EXPECT_TRUE(Raw(AskNames()).rc.ok());
}

TEST_F(CommandServerFaults, InhibitedAndFullReplyQueues) {
  // The generated name of the reply queue falls under this pattern; the inhibition is lifted again
  // by the exact name.
  ASSERT_EQ(Ctl({"inhibit", "AXB.*", "get", "on"}), 0);
  EXPECT_EQ(Raw("", 0).rc.rc, XBRC_GET_INHIBITED);
  ASSERT_EQ(Ctl({"inhibit", replyName_, "get", "off"}), 0);
  EXPECT_EQ(Raw("", 0).rc.rc, XBRC_NO_MSG_AVAILABLE);
  // Status 1 reports a pattern that matches no queue, while status 2 below reports a wrong
  // argument.
  EXPECT_EQ(qm_.Ctl({"inhibit", "NO.SUCH.*", "get", "on"}), 1);
  EXPECT_EQ(qm_.Ctl({"inhibit", "AXB.*", "browse", "on"}), 2);

  // Full: the command server's reply cannot be put, so none comes.
  std::string shown;
  ASSERT_EQ(qm_.Ctl({"queue", replyName_}, &shown), 0);
  const size_t at = shown.find(" maxdepth=");
  ASSERT_NE(at, std::string::npos) << shown;
  // The text " maxdepth=" is 10 characters long, and atoi stops at the first character after the
  // digits.
  const std::string maxDepth = std::to_string(std::atoi(shown.c_str() + at + 10));
  std::string out;
  ASSERT_EQ(qm_.Ctl({"fill-queue", replyName_}, &out), 0) << out;
  // The queue was empty, so filling it takes exactly its maximum depth.
  EXPECT_EQ(out, "put " + maxDepth + " messages on 1 queues\n");
  ASSERT_EQ(qm_.Ctl({"queue", replyName_}, &shown), 0);
  EXPECT_NE(shown.find("depth=" + maxDepth + " maxdepth=" + maxDepth), std::string::npos) << shown;
  // The filler messages do not match the request's id, so this get can only end by its timeout,
  // and it removes nothing.
  EXPECT_EQ(Raw(AskNames(), 1000).rc.rc, XBRC_NO_MSG_AVAILABLE);
  ASSERT_EQ(qm_.Ctl({"fill-queue", replyName_}, &out), 0) << out;
  // Filling a full queue succeeds with 0 messages, which also confirms that no room was made in
  // the meantime.
  EXPECT_EQ(out, "put 0 messages on 1 queues\n");
  EXPECT_EQ(qm_.Ctl({"fill-queue", "NO.SUCH"}), 1);
}

// A reply that the reply queue refuses is lost alone: the command server
// puts the replies after it still, and the reader sees by the sequence
// numbers of those it gets what is missing.
TEST_F(CommandServerFaults, AFullReplyQueueLosesTheRepliesItRefusesAndTakesTheRest) {
  // A depth of 2 is smaller than the reply set for all queues, so the set overflows in the middle.
  ASSERT_EQ(Ctl({"define-queue", "SMALL.REPLY", "maxdepth=2"}), 0);
  XBHOBJ small = XBHO_NONE;
  ASSERT_TRUE(OpenQ(h_, "SMALL.REPLY", XBOO_INPUT_EXCLUSIVE, &small).ok());
  (void)Send(Command(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "*"); }),
             "SMALL.REPLY");
  const std::string said = "cannot reply on SMALL.REPLY: ";
  // Waits up to 500 times 20 ms, 10 seconds, for the log line. Reading the queue to find out would
  // make room and change how many replies are refused.
  for (int i = 0; i < 500 && qm_.Log().find(said) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const std::string log = qm_.Log();
  const size_t at = log.find(said);
  ASSERT_NE(at, std::string::npos) << log;
  // "N of M replies not delivered": every reply is tried, and all but the
  // two that fit found the queue full.
  int refused = 0, replies = 0;
  // The two numbers follow the searched text directly, so scanning starts right behind it.
  ASSERT_EQ(std::sscanf(log.c_str() + at + said.size(), "%d of %d", &refused, &replies), 2) << log;
  // With two replies kept, at least four in the set mean that two or more were refused, so the
  // server went on after the first refusal.
  EXPECT_GE(replies, 4);
  EXPECT_EQ(refused, replies - 2) << log;
  EXPECT_NE(log.find(" replies not delivered, reason 2053", at), std::string::npos) << log;
  std::string shown;
  ASSERT_EQ(qm_.Ctl({"queue", "SMALL.REPLY"}, &shown), 0);
  EXPECT_NE(shown.find("depth=2 maxdepth=2 "), std::string::npos) << shown;
  // The queue's own counter of refused puts has to agree with the number in the log.
  EXPECT_NE(shown.find(" full=" + std::to_string(refused) + "\n"), std::string::npos) << shown;
  // The kept replies are the first two of the set, in order.
  EXPECT_EQ(Next(small).header.msgSeqNumber, 1);
  EXPECT_EQ(Next(small).header.msgSeqNumber, 2);
  ASSERT_TRUE(Close(h_, &small).ok());
}

}  // namespace
