// The command server and the statistics publisher seen from an application:
// a running xbqmsim, reached through the client library's C interface.
#include <gtest/gtest.h>

#include <map>

#include "pcf/simpcf.h"
#include "simqmgr.h"
#include "xbmcall.h"

namespace {

using namespace xbmtest;
namespace pcf = xbqm::pcf;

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
    replyName_ = Field(od.ObjectName, sizeof od.ObjectName);
  }
  void TearDown() override {
    if (h_ != XBHC_UNUSABLE_HCONN) (void)Disconnect(&h_);
    EXPECT_EQ(qm_.Stop(), 0) << qm_.Log();
  }

  // Sends a command; returns its MsgId.
  std::string Send(const std::vector<uint8_t>& body) {
    XBMD md = NewMD();
    md.MsgType = XBMT_REQUEST;
    std::memcpy(md.Format, XBFMT_ADMIN, 8);
    SetField(md.ReplyToQ, replyName_);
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
    for (int i = 0; i < 100000; ++i) {
      XBMD md = NewMD();
      std::memcpy(md.CorrelId, msgId.data(), 24);
      XBGMO gmo = NewGMO(XBGMO_WAIT | XBGMO_NO_SYNCPOINT, 10000);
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
    if (f) f(w);
    pcf::Header h;
    h.type = XBCFT_COMMAND_XR;
    h.command = command;
    return w.Finish(h);
  }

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
    return INT64_MIN;
  }

  SimulatedQMgr qm_;
  XBHCONN h_ = XBHC_UNUSABLE_HCONN;
  XBHOBJ cmdq_ = XBHO_NONE;
  XBHOBJ replyq_ = XBHO_NONE;
  std::string replyName_;
};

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
    EXPECT_EQ(rs[i].msg.header.control, i == 1 ? XBCFC_LAST : XBCFC_NOT_LAST);
    depth[Str(rs[i].msg, XBCA_Q_NAME)] = Int(rs[i].msg, XBIA_CURRENT_Q_DEPTH);
  }
  EXPECT_EQ(depth, (std::map<std::string, int64_t>{{"APP.ONE", 2}, {"APP/TWO", 0}}));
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
  char name[] = "APP.EVENTS.SUB";
  sd.SubName.VSPtr = name;
  sd.SubName.VSLength = static_cast<XBLONG>(std::strlen(name));
  XBHOBJ sub = XBHO_NONE, dest = XBHO_NONE;
  ASSERT_TRUE(OpenQ(h_, "APP.ONE", XBOO_OUTPUT, &dest).ok());  // durable: a predefined queue
  Rc r;
  XBSUB(h_, &sd, &dest, &sub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  ASSERT_TRUE(Close(h_, &sub).ok());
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
  EXPECT_EQ(gone[0].msg.header.reason, XBRCCF_NONE_FOUND);
}

// One hostile request, a string list that claims 2^31-1 empty strings in a
// 60-byte message, gets a failed reply; the queue manager goes on serving.
TEST_F(ServicesTest, AHostileListCountGetsAFailedReply) {
  std::vector<uint8_t> hostile;
  for (int32_t w : {XBCFT_COMMAND_XR, 36, 3, XBCMD_INQUIRE_Q_STATUS, 1, 1, 0, 0, 1,
                    XBCFT_STRING_LIST, 24, XBCA_Q_NAME, 0, 0x7fffffff, 0}) {
    for (int i = 0; i < 4; ++i)
      hostile.push_back(static_cast<uint8_t>(static_cast<uint32_t>(w) >> (8 * i)));
  }
  ASSERT_EQ(hostile.size(), 60u);
  const auto bad = Replies(Send(hostile));
  ASSERT_EQ(bad.size(), 1u);
  EXPECT_EQ(bad[0].msg.header.compCode, XBCC_FAILED);
  EXPECT_EQ(bad[0].msg.header.reason, XBRCCF_CFSL_LENGTH_ERROR);
  ASSERT_TRUE(qm_.Running()) << qm_.Log();
  const auto good = Replies(Send(
      Command(XBCMD_INQUIRE_Q_STATUS, [](pcf::Writer& w) { w.String(XBCA_Q_NAME, "APP.ONE"); })));
  ASSERT_EQ(good.size(), 1u);
  EXPECT_EQ(good[0].msg.header.compCode, XBCC_OK);
}

TEST_F(ServicesTest, MetadataAndResourcePublicationsReachSubscribers) {
  // The class list is retained: a managed subscription gets it at once.
  XBSD meta = NewSD("$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES",
                    XBSO_CREATE | XBSO_MANAGED | XBSO_FAIL_IF_QUIESCING);
  XBHOBJ managed = XBHO_NONE, msub = XBHO_NONE;
  Rc r;
  XBSUB(h_, &meta, &managed, &msub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  const pcf::Message classes = Next(managed);
  ASSERT_GE(classes.params.size(), 5u);
  EXPECT_EQ(classes.params[0].type, XBCFT_GROUP);
  ASSERT_TRUE(Close(h_, &msub, XBCO_REMOVE_SUB).ok());

  // A queue with "/" in its name is published with "&" in the topic.
  XBSD sd = NewSD("$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP&TWO/PUT", XBSO_CREATE);
  XBHOBJ sub = XBHO_NONE;
  XBSUB(h_, &sd, &replyq_, &sub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBSD rsd = NewSD("$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/#", XBSO_CREATE);
  XBHOBJ rsub = XBHO_NONE;
  XBSUB(h_, &rsd, &replyq_, &rsub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;

  std::vector<int64_t> totals;
  for (int puts : {3, 1}) {
    PutOn("APP/TWO", puts);
    std::string out;
    ASSERT_EQ(qm_.Ctl({"publish-stats"}, &out), 0) << out;
    EXPECT_EQ(out, "published 2\n");
    std::map<int64_t, pcf::Message> byClass;
    for (int i = 0; i < 2; ++i) {
      pcf::Message m = Next(replyq_);
      byClass[Int(m, XBIAMO_MONITOR_CLASS)] = m;
    }
    ASSERT_EQ(byClass.size(), 2u);
    EXPECT_EQ(Str(byClass[3], XBCA_Q_NAME), "APP/TWO");
    EXPECT_EQ(Int(byClass[3], XBIAMO_MONITOR_TYPE), 2);
    totals.push_back(Int(byClass[3], 0));
    EXPECT_EQ(Str(byClass[4], XBCACF_NHA_INSTANCE_NAME), "QM1_B");
  }
  // Each interval counts its own puts.
  EXPECT_EQ(totals, (std::vector<int64_t>{3, 1}));
}

}  // namespace
