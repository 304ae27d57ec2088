// The binding's verbs against the real client library and a running
// simulated queue manager: connections, the queue manager object, reply
// queues, puts and gets, and the three kinds of subscription the collection
// library makes. Every test starts its own queue manager.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "zarvo/testing/qmsession.h"
#include "zarvo/xbi.h"
#include "zarvo/xbiPCF.h"

namespace zarvo {
namespace {

using qmtest::Ctl;
using qmtest::OpenQueue;
using qmtest::QueueDepth;
using qmtest::StartLocal;
using qmtest::Subscriptions;
using xbmtest::SimulatedQMgr;

// Opening this queue creates a new dynamic queue for the opener, so one name serves for both kinds
// of reply queue, and the queue that takes the replies has another name.
constexpr const char* kModelQueue = "SYSTEM.DEFAULT.MODEL.QUEUE";
// The open options of the two reply queues: the publication reply queue is
// read and inquired, the status reply queue only read.
constexpr int32_t kPublicationReplyOptions =
    XBOO_INPUT_EXCLUSIVE | XBOO_INQUIRE | XBOO_FAIL_IF_QUIESCING;
constexpr int32_t kStatusReplyOptions = XBOO_INPUT_EXCLUSIVE | XBOO_FAIL_IF_QUIESCING;

// The one-hour interval keeps statistics from being published during a test, so publications
// appear when a test asks with publish-stats. The locale de_DE is the one the translated
// descriptions are read in.
const char* kScenario = R"(
queueManager: {name: QM1, description: Binding test queue manager, platform: UNIX,
               commandLevel: 940, maxHandles: 64}
queues:
  - {name: APP.ONE}
  - {name: MON.REPLY, description: Predefined reply queue}
statistics: {interval: 1h, locales: [de_DE]}
)";

// A loopback TCP port that is bound but does not listen: connecting to it is
// refused at once.
class UnlistenedPort {
 public:
  // Binds to port 0, which lets the kernel choose a free port, and reads the choice back with
  // getsockname. If a step fails, port_ stays 0, which the test checks for. The socket stays open
  // so that no other process gets the port meanwhile.
  UnlistenedPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
      port_ = ntohs(a.sin_port);
    }
  }
  ~UnlistenedPort() {
    if (fd_ >= 0) ::close(fd_);
  }
  // A copy would close the same descriptor a second time.
  UnlistenedPort(const UnlistenedPort&) = delete;
  UnlistenedPort& operator=(const UnlistenedPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// Connection options of a client connection as the collection library makes
// them.
XBCNO ClientOptions() {
  XBCNO cno = NewXBCNO();
  // XBCNO_HANDLE_SHARE_BLOCK is the caller's own choice here; the connection test checks that
  // Connx leaves it alone.
  cno.Options = XBCNO_CLIENT_BINDING | XBCNO_RECONNECT_Q_MGR | XBCNO_HANDLE_SHARE_BLOCK;
  return cno;
}

XBCNO ChannelOptions(const std::string& channel, const std::string& connName) {
  // The channel definition travels in the options, so no channel table is needed.
  XBCNO cno = ClientOptions();
  XBCD cd = NewXBCD();
  cd.ChannelName = channel;
  cd.ConnectionName = connName;
  cno.ClientConn = cd;
  return cno;
}

XBCNO CredentialOptions(const std::string& user, const std::string& password) {
  XBCNO cno = NewXBCNO();
  // No client binding: the credentials are tried on a local connection, so a refusal comes from
  // the queue manager's check and not from a channel.
  cno.Options = XBCNO_HANDLE_SHARE_BLOCK;
  XBCSP csp = NewXBCSP();
  csp.UserId = user;
  csp.Password = password;
  cno.SecurityParms = csp;
  return cno;
}

// The opened object points back to `qm`, so that record must stay where it is while the object is
// used.
Result<XBObject> OpenQMgrObject(XBQueueManager& qm) {
  XBOD od = NewXBOD();
  od.ObjectType = XBOT_Q_MGR;
  od.ObjectName = "";
  return qm.Open(od, XBOO_INQUIRE | XBOO_FAIL_IF_QUIESCING);
}

// The name the connected queue manager reports, or the error's text.
std::string InquireName(XBQueueManager& qm) {
  auto obj = OpenQMgrObject(qm);
  // A failure is returned as text, so a caller that compares the result with "QM1" sees the reason
  // in the test output.
  if (obj.failed()) return obj.error().text();
  auto attrs = obj.value().Inq({XBCA_Q_MGR_NAME});
  (void)obj.value().Close(XBCO_NONE);
  // The object is closed before the outcome is looked at, so its handle goes back on both paths.
  if (attrs.failed()) return attrs.error().text();
  return std::get<std::string>(attrs.value()[XBCA_Q_MGR_NAME]);
}

// No terminating null is added, so "second" becomes 6 bytes, the length the gets report.
std::vector<uint8_t> Bytes(const std::string& s) {
  return std::vector<uint8_t>(s.begin(), s.end());
}

// ---------------------------------------------------------------------------
// Connections

TEST(QMgrConnection, ConnectsLocallyByNameAndDisconnects) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  // Cleared first, so that the value found after Connx can only come from the connect and not from
  // the environment of the run.
  unsetenv("XBS_NO_SYNC_SIGNAL_HANDLING");

  auto qm = Connx("QM1", nullptr);
  ASSERT_TRUE(qm.ok()) << qm.error().text();
  EXPECT_EQ(qm.value().Name, "QM1");
  EXPECT_NE(qm.value().hConn, XBHC_UNUSABLE_HCONN);
  const char* env = getenv("XBS_NO_SYNC_SIGNAL_HANDLING");
  EXPECT_STREQ(env, "true");
  const std::string conns = Ctl(sim, {"connections"});
  // A local connection has neither channel nor connection name.
  EXPECT_NE(conns.find("conname= channel= "), std::string::npos) << conns;
  EXPECT_EQ(InquireName(qm.value()), "QM1");

  EXPECT_TRUE(qm.value().Disc().ok());
  EXPECT_EQ(qm.value().hConn, XBHC_UNUSABLE_HCONN);
  EXPECT_EQ(Ctl(sim, {"connections"}), "");
  // The record now holds the unusable handle the library wrote back.
  const Error again = qm.value().Disc();
  EXPECT_EQ(again.compCode(), XBCC_FAILED);
  EXPECT_EQ(again.reason(), XBRC_HCONN_ERROR);
}

TEST(QMgrConnection, ConnectsAsClientWithChannelDefinitionOrChannelTable) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  const std::string table = sim.RuntimeDir() + "/ccdt.json";
  // The temporary stream is destroyed at the end of the statement, which closes the file, so the
  // table is complete before Connx reads it.
  std::ofstream(table) << R"({"channels": [{"name": "MON.SVRCONN", "queueManager": "QM1", )"
                       << R"("connectionName": ")" << sim.ConnName() << R"("}]})";

  struct Case {
    const char* name;
    XBCNO options;
    const char* channel;
  };
  XBCNO fromTable = ClientOptions();
  // Without ClientConn the channel and the address come from the table, whose one entry serves QM1
  // through MON.SVRCONN.
  fromTable.CCDTUrl = "file://" + table;
  const Case cases[] = {
      {"channel definition", ChannelOptions("APP.SVRCONN", sim.ConnName()), "APP.SVRCONN"},
      {"channel table", fromTable, "MON.SVRCONN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Connx gets a pointer and may write into the options, so each case works on a copy.
    XBCNO cno = c.options;
    auto qm = Connx("QM1", &cno);
    ASSERT_TRUE(qm.ok()) << qm.error().text();
    // The handle-sharing option the caller chose stays.
    EXPECT_EQ(cno.Options & (XBCNO_HANDLE_SHARE_BLOCK | XBCNO_HANDLE_SHARE_NO_BLOCK),
              XBCNO_HANDLE_SHARE_BLOCK);
    const std::string conns = Ctl(sim, {"connections"});
    EXPECT_NE(conns.find(std::string("channel=") + c.channel), std::string::npos) << conns;
    EXPECT_NE(conns.find("conname=127.0.0.1"), std::string::npos) << conns;
    EXPECT_EQ(InquireName(qm.value()), "QM1");
    EXPECT_TRUE(qm.value().Disc().ok());
  }
  EXPECT_EQ(Ctl(sim, {"connections"}), "");
}

TEST(QMgrConnection, FailedConnectsReportTheReasonAndLeaveNoConnection) {
  SimulatedQMgr sim;
  // kScenario ends with a line break, so the security section can be appended as another top-level
  // entry.
  ASSERT_EQ(StartLocal(sim, std::string(kScenario) +
                                "security: {users: [{name: monitor, password: Right-Pa55word}]}\n"),
            "");
  UnlistenedPort closed;
  // Port 0 would mean that the socket could not be set up, and the refused connect would prove
  // nothing.
  ASSERT_GT(closed.port(), 0);
  const std::string dead = "127.0.0.1(" + std::to_string(closed.port()) + ")";

  struct Case {
    const char* name;
    const char* qmgr;
    // Empty for a local connect without options; Connx then gets a null pointer.
    std::optional<XBCNO> options;
    int32_t reason;
  };
  // The last case reaches a running queue manager under the wrong name, so it must fail with the
  // name error, unlike the dead port, where nothing answers.
  const Case cases[] = {
      {"no local queue manager of that name", "QMX", std::nullopt, XBRC_Q_MGR_NOT_AVAILABLE},
      {"nothing listening on the port", "QM1", ChannelOptions("APP.SVRCONN", dead),
       XBRC_Q_MGR_NOT_AVAILABLE},
      {"listed user, wrong password", "QM1", CredentialOptions("monitor", "Wrong-Pa55word"),
       XBRC_NOT_AUTHORIZED},
      {"unlisted user", "QM1", CredentialOptions("intruder", "Right-Pa55word"),
       XBRC_NOT_AUTHORIZED},
      {"another queue manager's name on its port", "QM2",
       ChannelOptions("APP.SVRCONN", sim.ConnName()), XBRC_Q_MGR_NAME_ERROR},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<XBCNO> cno = c.options;
    auto qm = Connx(c.qmgr, cno ? &*cno : nullptr);
    EXPECT_EQ(qm.error().compCode(), XBCC_FAILED) << qm.error().text();
    EXPECT_EQ(qm.error().reason(), c.reason) << qm.error().text();
    ASSERT_NE(qm.error().xbReturn(), nullptr);
    EXPECT_EQ(qm.error().xbReturn()->verb, "XBCONNX");
    // The value can be read after a failure too and then holds the unusable handle.
    EXPECT_EQ(qm.value().hConn, XBHC_UNUSABLE_HCONN);
    EXPECT_EQ(Ctl(sim, {"connections"}), "");
  }

  // The right password gets in, as the listed user.
  XBCNO good = CredentialOptions("monitor", "Right-Pa55word");
  auto qm = Connx("QM1", &good);
  ASSERT_TRUE(qm.ok()) << qm.error().text();
  // The blank after the name keeps a user such as monitor2 from matching.
  EXPECT_NE(Ctl(sim, {"connections"}).find("user=monitor "), std::string::npos);
  EXPECT_TRUE(qm.value().Disc().ok());

  // Neither password, refused or accepted, reaches the server's log.
  const std::string log = sim.Log();
  EXPECT_EQ(log.find("Wrong-Pa55word"), std::string::npos) << log;
  EXPECT_EQ(log.find("Right-Pa55word"), std::string::npos) << log;
}

TEST(QMgrConnection, StandbyQueueManagerRefusesConnections) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  // Made before the switch, to see what standby does to a connection that already exists.
  auto before = Connx("QM1", nullptr);
  ASSERT_TRUE(before.ok()) << before.error().text();

  ASSERT_EQ(Ctl(sim, {"standby", "on"}), "standby on\n");
  auto qm = Connx("QM1", nullptr);
  EXPECT_EQ(qm.error().compCode(), XBCC_FAILED);
  EXPECT_EQ(qm.error().reason(), XBRC_STANDBY_Q_MGR) << qm.error().text();
  EXPECT_EQ(qm.value().hConn, XBHC_UNUSABLE_HCONN);
  // The connection made before the switch is gone with it.
  auto obj = OpenQMgrObject(before.value());
  EXPECT_EQ(obj.error().reason(), XBRC_CONNECTION_BROKEN) << obj.error().text();

  // Refusal must depend on the current state alone: once standby is off, the same connect
  // succeeds.
  ASSERT_EQ(Ctl(sim, {"standby", "off"}), "standby off\n");
  auto after = Connx("QM1", nullptr);
  ASSERT_TRUE(after.ok()) << after.error().text();
  EXPECT_EQ(InquireName(after.value()), "QM1");
  EXPECT_TRUE(after.value().Disc().ok());
}

TEST(QMgrConnection, ConnectWithAWarningIsAnErrorThatCarriesTheConnection) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  // Makes the XBCONNX below succeed with a warning, which a plain local connect would not give.
  ASSERT_EQ(Ctl(sim, {"inject", "XBCONNX", std::to_string(XBRC_ALREADY_CONNECTED)}), "injected\n");

  auto qm = Connx("QM1", nullptr);
  EXPECT_EQ(qm.error().compCode(), XBCC_WARNING);
  EXPECT_EQ(qm.error().reason(), XBRC_ALREADY_CONNECTED);
  // The text names the verb, then both codes with their symbols and numbers.
  EXPECT_EQ(qm.error().text(),
            "XBCONNX: XBCC = XBCC_WARNING [1] XBRC = XBRC_ALREADY_CONNECTED [2002]");
  // A warning still leaves a live connection that the caller has to disconnect, so code that sees
  // an error from Connx must look at the handle too.
  ASSERT_NE(qm.value().hConn, XBHC_UNUSABLE_HCONN);
  // The connection is there and works.
  EXPECT_NE(Ctl(sim, {"connections"}), "");
  EXPECT_EQ(InquireName(qm.value()), "QM1");
  EXPECT_TRUE(qm.value().Disc().ok());
  EXPECT_EQ(Ctl(sim, {"connections"}), "");
}

// ---------------------------------------------------------------------------
// The queue manager object

TEST(QMgrObject, InquiryReturnsTheScenariosFigures) {
  struct Case {
    const char* qmgr;
    const char* platform;
    int32_t platformCode;
    int32_t commandLevel;
    int32_t maxHandles;
    bool performanceEvents;
  };
  // Names, levels and handle limits differ between the cases, so a value read from the wrong
  // selector or left over from elsewhere shows up.
  const Case cases[] = {
      {"QM1", "UNIX", XBPL_UNIX, 940, 256, false},
      {"QMV1", "VANTOR", XBPL_VANTOR, 930, 5000, true},
      {"QMA", "APPLIANCE", XBPL_APPLIANCE, 800, 999, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.qmgr);
    // A new queue manager for each case, as the scenario is fixed when it starts; it goes out of
    // scope, and so is destroyed, before the next one starts.
    SimulatedQMgr sim;
    std::ostringstream scenario;
    scenario << "queueManager: {name: " << c.qmgr << ", description: The " << c.platform
             << " one, platform: " << c.platform << ", commandLevel: " << c.commandLevel
             << ", maxHandles: " << c.maxHandles
             << ", performanceEvents: " << (c.performanceEvents ? "true" : "false") << "}\n";
    ASSERT_EQ(StartLocal(sim, scenario.str(), c.qmgr), "");
    auto qm = Connx(c.qmgr, nullptr);
    ASSERT_TRUE(qm.ok()) << qm.error().text();
    auto obj = OpenQMgrObject(qm.value());
    ASSERT_TRUE(obj.ok()) << obj.error().text();

    // The map is keyed by selector and holds a string for the XBCA_ and a number for the XBIA_
    // selectors, so std::get must name the matching type or it throws.
    auto attrs = obj.value().Inq({XBCA_Q_MGR_NAME, XBIA_COMMAND_LEVEL, XBIA_PERFORMANCE_EVENT,
                                  XBIA_MAX_HANDLES, XBIA_PLATFORM});
    ASSERT_TRUE(attrs.ok()) << attrs.error().text();
    EXPECT_EQ(attrs.value().size(), 5u);
    EXPECT_EQ(std::get<std::string>(attrs.value()[XBCA_Q_MGR_NAME]), c.qmgr);
    EXPECT_EQ(std::get<int32_t>(attrs.value()[XBIA_COMMAND_LEVEL]), c.commandLevel);
    EXPECT_EQ(std::get<int32_t>(attrs.value()[XBIA_PERFORMANCE_EVENT]),
              c.performanceEvents ? XBEVR_ENABLED : XBEVR_DISABLED);
    EXPECT_EQ(std::get<int32_t>(attrs.value()[XBIA_MAX_HANDLES]), c.maxHandles);
    EXPECT_EQ(std::get<int32_t>(attrs.value()[XBIA_PLATFORM]), c.platformCode);

    // Two character attributes of different widths, with an integer between
    // them: each text is taken from its own place in the buffer.
    auto more = obj.value().Inq({XBCA_Q_MGR_DESC, XBIA_PLATFORM, XBCA_Q_MGR_NAME});
    ASSERT_TRUE(more.ok()) << more.error().text();
    EXPECT_EQ(std::get<std::string>(more.value()[XBCA_Q_MGR_DESC]),
              std::string("The ") + c.platform + " one");
    EXPECT_EQ(std::get<std::string>(more.value()[XBCA_Q_MGR_NAME]), c.qmgr);
    EXPECT_EQ(std::get<int32_t>(more.value()[XBIA_PLATFORM]), c.platformCode);

    EXPECT_TRUE(obj.value().Close(XBCO_NONE).ok());
    EXPECT_TRUE(qm.value().Disc().ok());
  }
}

TEST(QMgrObject, WarningOfAnInquiryIsAnErrorWithoutValues) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  auto qm = Connx("QM1", nullptr);
  ASSERT_TRUE(qm.ok()) << qm.error().text();
  auto obj = OpenQMgrObject(qm.value());
  ASSERT_TRUE(obj.ok()) << obj.error().text();
  // A queue's depth is no attribute of the queue manager.
  auto attrs = obj.value().Inq({XBIA_PLATFORM, XBIA_CURRENT_Q_DEPTH});
  // XBIA_PLATFORM on its own could be answered, yet its value is not handed out: one unsuitable
  // selector costs the whole map.
  EXPECT_EQ(attrs.error().compCode(), XBCC_WARNING);
  EXPECT_EQ(attrs.error().reason(), XBRC_SELECTOR_NOT_FOR_TYPE);
  EXPECT_FALSE(attrs.hasValue()) << "a warning gives no map";
  EXPECT_TRUE(qm.value().Disc().ok());
}

// ---------------------------------------------------------------------------
// Reply queues

TEST(QMgrReplyQueues, EachOpenOfTheModelQueueCreatesItsOwnDynamicQueue) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  auto qm = Connx("QM1", nullptr);
  ASSERT_TRUE(qm.ok()) << qm.error().text();

  // Opened through its own descriptor and not with OpenQueue, so that the name written back into
  // ObjectName can be compared with the object's.
  XBOD pubOD = NewXBOD();
  pubOD.ObjectName = kModelQueue;
  auto pub = qm.value().Open(pubOD, kPublicationReplyOptions);
  ASSERT_TRUE(pub.ok()) << pub.error().text();
  auto status = OpenQueue(qm.value(), kModelQueue, kStatusReplyOptions);
  ASSERT_TRUE(status.ok()) << status.error().text();

  EXPECT_NE(pub.value().Name, status.value().Name);
  EXPECT_EQ(pub.value().Name, pubOD.ObjectName);
  for (const std::string& name : {pub.value().Name, status.value().Name}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(name.rfind("AXB.", 0), 0u);  // from the descriptor's DynamicQName
    // Depth 0 also shows that the queue exists, since a missing one gives -1.
    EXPECT_EQ(QueueDepth(sim, name), 0);
  }
  EXPECT_EQ(pub.value().qMgr, &qm.value());

  // Opened for inquiry, the first one tells its own name and kind; the
  // second was not opened for inquiry.
  auto attrs = pub.value().Inq({XBCA_Q_NAME, XBIA_DEFINITION_TYPE});
  ASSERT_TRUE(attrs.ok()) << attrs.error().text();
  EXPECT_EQ(std::get<std::string>(attrs.value()[XBCA_Q_NAME]), pub.value().Name);
  EXPECT_EQ(std::get<int32_t>(attrs.value()[XBIA_DEFINITION_TYPE]), XBQDT_TEMPORARY_DYNAMIC);
  auto none = status.value().Inq({XBCA_Q_NAME});
  EXPECT_EQ(none.error().reason(), XBRC_NOT_OPEN_FOR_INQUIRE) << none.error().text();

  // Exclusive input: nobody else reads them.
  auto again = OpenQueue(qm.value(), status.value().Name, XBOO_INPUT_SHARED);
  EXPECT_EQ(again.error().reason(), XBRC_OBJECT_IN_USE) << again.error().text();

  // The names are kept for the checks after the close; both queues vanish with their only handle,
  // so QueueDepth turns from 0 to -1.
  const std::string pubName = pub.value().Name, statusName = status.value().Name;
  EXPECT_TRUE(pub.value().Close(XBCO_NONE).ok());
  EXPECT_TRUE(status.value().Close(XBCO_NONE).ok());
  EXPECT_EQ(QueueDepth(sim, pubName), -1);
  EXPECT_EQ(QueueDepth(sim, statusName), -1);
  EXPECT_EQ(QueueDepth(sim, kModelQueue), 0);  // the model stays
  EXPECT_TRUE(qm.value().Disc().ok());
}

// ---------------------------------------------------------------------------
// Puts and gets

class QMgrPutGet : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(StartLocal(sim_, kScenario), "");
    auto qm = Connx("QM1", nullptr);
    ASSERT_TRUE(qm.ok()) << qm.error().text();
    qm_ = qm.value();
    // Set before the queue is opened, so TearDown disconnects even if that open fails.
    connected_ = true;
    // One handle serves both puts and gets. Input is shared, unlike on the exclusive reply queues.
    auto q = OpenQueue(qm_, "APP.ONE", XBOO_OUTPUT | XBOO_INPUT_SHARED | XBOO_INQUIRE);
    ASSERT_TRUE(q.ok()) << q.error().text();
    q_ = q.value();
  }
  void TearDown() override {
    if (connected_) {
      EXPECT_TRUE(qm_.Disc().ok());
    }
    EXPECT_EQ(sim_.Stop(), 0) << sim_.Log();
  }

  // Puts `text` with a new MsgId and the given CorrelId; returns the MsgId.
  std::vector<uint8_t> PutText(const std::string& text, const std::vector<uint8_t>& correlId) {
    XBMD md = NewXBMD();
    md.Format = "XBSTR";
    md.CorrelId = correlId;
    XBPMO pmo = NewXBPMO();
    // XBPMO_NEW_MSG_ID has the queue manager make an id, and Put writes it into `md`, from where
    // it is returned.
    pmo.Options = XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID;
    const Error e = q_.Put(md, pmo, Bytes(text));
    EXPECT_TRUE(e.ok()) << e.text();
    // The option was not set above: the binding adds it and shows it in the caller's record.
    EXPECT_NE(pmo.Options & XBPMO_FAIL_IF_QUIESCING, 0);
    return md.MsgId;
  }

  // Ids are 24 bytes long; repeating one byte makes ids that differ visibly.
  static std::vector<uint8_t> Id(uint8_t fill) { return std::vector<uint8_t>(24, fill); }

  SimulatedQMgr sim_;
  XBQueueManager qm_;
  bool connected_ = false;
  XBObject q_;
};

TEST_F(QMgrPutGet, PutFillsTheMsgIdAndAGetByCorrelIdTakesOnlyTheMatch) {
  // Put first, so a get that ignored the CorrelId would take this message instead of the second.
  const std::vector<uint8_t> first = PutText("first", Id(0xA1));
  const std::vector<uint8_t> second = PutText("second", Id(0xB2));
  EXPECT_NE(first, Id(0));
  EXPECT_NE(second, Id(0));
  EXPECT_NE(first, second);

  XBMD md = NewXBMD();
  md.CorrelId = Id(0xB2);
  XBGMO gmo = NewXBGMO();
  gmo.Options = XBGMO_WAIT | XBGMO_NO_SYNCPOINT;
  gmo.WaitInterval = 5000;
  // Matching is by CorrelId alone; the MsgId in `md` is output here and must come back as the
  // second message's.
  gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
  std::vector<uint8_t> buf(100);
  auto length = q_.Get(md, gmo, buf);
  ASSERT_TRUE(length.ok()) << length.error().text();
  ASSERT_EQ(length.value(), 6);
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + length.value()), "second");
  EXPECT_EQ(md.MsgId, second);
  EXPECT_EQ(md.CorrelId, Id(0xB2));
  EXPECT_EQ(md.Format, "XBSTR");
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 1);  // "first" is still there
}

TEST_F(QMgrPutGet, WaitingGetByCorrelIdSkipsOtherMessagesUntilItsOwnArrives) {
  // A message that is there from the start and must be passed over.
  PutText("not this one", Id(0x01));
  // Another connection puts the awaited message while this one may already
  // be waiting; either way the get must return it and nothing else.
  std::thread putter([] {
    // The thread has a connection of its own, so its puts do not depend on the one whose get may
    // be blocking.
    auto other = Connx("QM1", nullptr);
    ASSERT_TRUE(other.ok()) << other.error().text();
    auto q = OpenQueue(other.value(), "APP.ONE", XBOO_OUTPUT);
    ASSERT_TRUE(q.ok()) << q.error().text();
    // "noise" goes first, so a message that does not match arrives while the awaited one is still
    // missing.
    for (auto [text, fill] : {std::pair{"noise", 0x03}, std::pair{"awaited", 0x02}}) {
      XBMD md = NewXBMD();
      md.CorrelId = Id(static_cast<uint8_t>(fill));
      XBPMO pmo = NewXBPMO();
      pmo.Options = XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID;
      EXPECT_TRUE(q.value().Put(md, pmo, Bytes(text)).ok());
    }
    EXPECT_TRUE(other.value().Disc().ok());
  });
  XBMD md = NewXBMD();
  md.CorrelId = Id(0x02);
  XBGMO gmo = NewXBGMO();
  gmo.Options = XBGMO_WAIT | XBGMO_NO_SYNCPOINT;
  gmo.WaitInterval = 20000;
  gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
  std::vector<uint8_t> buf(100);
  auto length = q_.Get(md, gmo, buf);
  // Joined before the first ASSERT: a fatal one returns from the test, and destroying a thread
  // that is still joinable ends the whole process.
  putter.join();
  ASSERT_TRUE(length.ok()) << length.error().text();
  EXPECT_EQ(std::string(buf.begin(), buf.begin() + length.value()), "awaited");
  // "not this one" and "noise" are left.
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 2);
}

TEST_F(QMgrPutGet, GetFromAnEmptyQueueWithoutWaitingFindsNoMessage) {
  const qmtest::Received r = qmtest::Receive(q_, 0);
  EXPECT_EQ(r.err.compCode(), XBCC_FAILED);
  EXPECT_EQ(r.err.reason(), XBRC_NO_MSG_AVAILABLE);
  ASSERT_NE(r.err.xbReturn(), nullptr);
  EXPECT_EQ(r.err.xbReturn()->verb, "XBGET");
  EXPECT_EQ(r.err.text(), "XBGET: XBCC = XBCC_FAILED [2] XBRC = XBRC_NO_MSG_AVAILABLE [2033]");

  // A correlated get does not take a message with another CorrelId.
  PutText("other", Id(0x07));
  XBMD md = NewXBMD();
  md.CorrelId = Id(0x08);
  XBGMO gmo = NewXBGMO();
  // Without XBGMO_WAIT the get ends at once and does not wait for a matching message.
  gmo.Options = XBGMO_NO_SYNCPOINT;
  gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
  std::vector<uint8_t> buf(100);
  auto length = q_.Get(md, gmo, buf);
  EXPECT_EQ(length.error().reason(), XBRC_NO_MSG_AVAILABLE) << length.error().text();
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 1);
}

TEST_F(QMgrPutGet, MessageLongerThanTheBufferStaysAndReportsItsLength) {
  const std::string text(12000, 'x');
  PutText(text, Id(0));

  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  gmo.Options = XBGMO_NO_SYNCPOINT;
  gmo.MatchOptions = XBMO_NONE;
  std::vector<uint8_t> small(10240);
  // 12000 bytes do not fit into 10240. The get fails and the message stays, yet the length it
  // reports tells the caller how large a buffer the next attempt needs.
  auto length = q_.Get(md, gmo, small);
  EXPECT_EQ(length.error().compCode(), XBCC_FAILED);
  EXPECT_EQ(length.error().reason(), XBRC_TRUNCATED_MSG_FAILED) << length.error().text();
  EXPECT_EQ(length.value(), 12000);
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 1);

  // GetSlice offers the capacity and cuts the vector to what fits.
  std::vector<uint8_t> slice;
  // reserve sets the capacity and leaves the size 0; the capacity is what GetSlice offers.
  slice.reserve(100);
  XBMD md2 = NewXBMD();
  XBGMO gmo2 = gmo;
  auto slen = q_.GetSlice(md2, gmo2, slice);
  EXPECT_EQ(slen.error().reason(), XBRC_TRUNCATED_MSG_FAILED) << slen.error().text();
  EXPECT_EQ(slen.value(), 12000);
  // The size becomes the 100 bytes that were filled, not the message's 12000.
  EXPECT_EQ(slice.size(), 100u);
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 1);

  // A buffer that fits takes it whole, and the slice holds just the message.
  std::vector<uint8_t> big;
  big.reserve(20000);
  XBMD md3 = NewXBMD();
  XBGMO gmo3 = gmo;
  auto blen = q_.GetSlice(md3, gmo3, big);
  ASSERT_TRUE(blen.ok()) << blen.error().text();
  EXPECT_EQ(blen.value(), 12000);
  // The size was cut from a capacity of at least 20000 to the 12000 bytes received, so the whole
  // vector equals the text.
  EXPECT_EQ(std::string(big.begin(), big.end()), text);
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 0);
}

TEST_F(QMgrPutGet, AcceptingTruncationIntoNoBufferRemovesMessagesWithAWarning) {
  PutText("one", Id(0));
  PutText(std::string(5000, 'y'), Id(0));
  PutText("three", Id(0));

  XBMD md = NewXBMD();
  XBGMO gmo = NewXBGMO();
  // Without XBGMO_FAIL_IF_QUIESCING: the binding adds it, also in the record.
  gmo.Options = XBGMO_NO_SYNCPOINT | XBGMO_ACCEPT_TRUNCATED_MSG | XBGMO_CONVERT;
  gmo.WaitInterval = 0;
  gmo.MatchOptions = XBMO_NONE;
  // An empty span offers no room at all, so with truncation accepted the get removes a message and
  // delivers just its length.
  auto length = q_.Get(md, gmo, std::span<uint8_t>());
  EXPECT_EQ(length.error().compCode(), XBCC_WARNING);
  EXPECT_EQ(length.error().reason(), XBRC_TRUNCATED_MSG_ACCEPTED) << length.error().text();
  // The length of "one", the message that was put first.
  EXPECT_EQ(length.value(), 3);
  EXPECT_EQ(gmo.Options & XBGMO_FAIL_IF_QUIESCING, XBGMO_FAIL_IF_QUIESCING);
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 2);

  // The clearing loop takes the rest and ends on the first failure.
  Error last;
  // The 5000-byte message and "three" make the count 2.
  EXPECT_EQ(qmtest::ClearQueue(q_, &last), 2);
  EXPECT_EQ(last.reason(), XBRC_NO_MSG_AVAILABLE) << last.text();
  EXPECT_EQ(QueueDepth(sim_, "APP.ONE"), 0);
}

// ---------------------------------------------------------------------------
// Subscriptions

const std::string kMeta = "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/";

// Reads one metadata topic as discovery does: a managed non-durable
// subscription, one get from the queue the queue manager made, then the
// subscription removed and the queue closed. The translated descriptions
// are read without waiting, and their queue is closed first. The get's
// error is left in `received` when given.
qmtest::PCFMessage ReadMetadata(XBQueueManager& qm, const std::string& topic,
                                bool translated = false, Error* received = nullptr) {
  XBSD sd = NewXBSD();
  // XBSO_MANAGED lets the queue manager provide the queue: `managed` goes in empty and Sub fills
  // it in, so a second handle comes back beside the subscription's.
  sd.Options = XBSO_CREATE | XBSO_FAIL_IF_QUIESCING | XBSO_MANAGED;
  sd.ObjectString = topic;
  XBObject managed;
  auto sub = qm.Sub(sd, managed);
  EXPECT_TRUE(sub.ok()) << topic << ": " << sub.error().text();
  // Nothing was opened, so there is nothing to close; the caller gets an empty message.
  if (sub.failed()) return {};
  EXPECT_EQ(sub.value().Name, "[" + topic + "]");
  EXPECT_NE(managed.hObj, 0);
  EXPECT_EQ(managed.qMgr, &qm);
  // The metadata is retained, so it is delivered on subscribing, and the wait only bounds a slow
  // run. A translation may not exist, so it is read without waiting.
  const qmtest::Received r = qmtest::Receive(managed, translated ? 0 : 30000);
  // With `received` the caller judges the error itself, as for a locale that has no translation;
  // without it an error fails the test here.
  if (received != nullptr) {
    *received = r.err;
  } else {
    EXPECT_TRUE(r.err.ok()) << topic << ": " << r.err.text();
  }
  // Queue first or subscription first: both orders must succeed.
  if (translated) {
    EXPECT_TRUE(managed.Close(XBCO_NONE).ok());
    EXPECT_TRUE(sub.value().Close(XBCO_REMOVE_SUB).ok());
  } else {
    EXPECT_TRUE(sub.value().Close(XBCO_REMOVE_SUB).ok());
    EXPECT_TRUE(managed.Close(XBCO_NONE).ok());
  }
  return qmtest::DecodePCF(r.data);
}

// The group parameters of a metadata message, each as its members.
std::vector<std::vector<PCFParameter>> Groups(const qmtest::PCFMessage& m, int32_t groupId) {
  std::vector<std::vector<PCFParameter>> out;
  for (const PCFParameter& p : m.params) {
    // Looks at top-level parameters only; others, such as a topic string beside the groups, are
    // passed over.
    if (p.Type == XBCFT_GROUP && p.Parameter == groupId) out.push_back(p.GroupList);
  }
  return out;
}

// Members of `groups` that discovery does not know.
std::vector<int32_t> UnknownMembers(const std::vector<std::vector<PCFParameter>>& groups,
                                    const std::set<int32_t>& known) {
  std::vector<int32_t> out;
  for (const auto& g : groups) {
    for (const PCFParameter& p : g) {
      // An empty result means that every member is known; an id is listed once for each time it
      // occurs.
      if (known.count(p.Parameter) == 0) out.push_back(p.Parameter);
    }
  }
  return out;
}

TEST(QMgrSubscriptions, ManagedSubscriptionsReadTheRetainedMetadataTree) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  auto qm = Connx("QM1", nullptr);
  ASSERT_TRUE(qm.ok()) << qm.error().text();
  // Taken before the first subscription, to show at the end that the reads left none behind.
  const std::vector<std::string> before = Subscriptions(sim);

  const qmtest::PCFMessage classes = ReadMetadata(qm.value(), kMeta + "CLASSES");
  ASSERT_TRUE(classes.header);
  EXPECT_EQ(classes.header->Control, XBCFC_LAST);
  EXPECT_EQ(classes.unread, 0u);
  const auto classGroups = Groups(classes, XBGACF_MONITOR_CLASS);
  // Equal counts mean that the message holds nothing but class groups.
  ASSERT_EQ(classGroups.size(), classes.params.size());
  EXPECT_EQ(
      UnknownMembers(classGroups, {XBIAMO_MONITOR_CLASS, XBIAMO_MONITOR_FLAGS, XBCAMO_MONITOR_CLASS,
                                   XBCAMO_MONITOR_DESC, XBCA_TOPIC_STRING}),
      std::vector<int32_t>{});
  std::map<std::string, std::vector<PCFParameter>> byName;
  for (const auto& g : classGroups) byName[qmtest::Str(g, XBCAMO_MONITOR_CLASS)] = g;
  for (const char* name : {"CPU", "DISK", "STATMQI", "STATQ", "NHAREPLICA", "STATAPP"}) {
    EXPECT_EQ(byName.count(name), 1u) << name;
  }
  const std::vector<PCFParameter>& statq = byName["STATQ"];
  // Class 3 here and type 2 further down are the numbers that a published STATQ PUT message
  // carries.
  EXPECT_EQ(qmtest::Int(statq, XBIAMO_MONITOR_CLASS), 3);
  EXPECT_EQ(qmtest::Int(statq, XBIAMO_MONITOR_FLAGS), XBIAMO_MONITOR_FLAGS_OBJNAME);
  EXPECT_EQ(qmtest::Str(statq, XBCAMO_MONITOR_DESC), "API per-queue usage statistics");
  EXPECT_EQ(qmtest::Int(byName["CPU"], XBIAMO_MONITOR_FLAGS), XBIAMO_MONITOR_FLAGS_NONE);
  // Each level names the topic of the next, so the walk goes from the classes to the types to the
  // elements, and the literal topics below serve only as checks.
  const std::string typesTopic = qmtest::Str(statq, XBCA_TOPIC_STRING);
  EXPECT_EQ(typesTopic, kMeta + "STATQ/TYPES");

  // The class's types, each with the topic of its elements.
  const qmtest::PCFMessage types = ReadMetadata(qm.value(), typesTopic);
  const auto typeGroups = Groups(types, XBGACF_MONITOR_TYPE);
  ASSERT_FALSE(typeGroups.empty());
  EXPECT_EQ(UnknownMembers(typeGroups, {XBIAMO_MONITOR_TYPE, XBCAMO_MONITOR_TYPE,
                                        XBCAMO_MONITOR_DESC, XBCA_TOPIC_STRING}),
            std::vector<int32_t>{});
  // Stays empty if no group is the PUT type, which the ASSERT below catches before its members are
  // read.
  std::vector<PCFParameter> put;
  for (const auto& g : typeGroups) {
    if (qmtest::Str(g, XBCAMO_MONITOR_TYPE) == "PUT") put = g;
  }
  ASSERT_FALSE(put.empty());
  EXPECT_EQ(qmtest::Int(put, XBIAMO_MONITOR_TYPE), 2);
  const std::string elementsTopic = qmtest::Str(put, XBCA_TOPIC_STRING);
  EXPECT_EQ(elementsTopic, kMeta + "STATQ/PUT/ELEMENTS");

  // The type's elements, and the topic its figures are published on.
  const qmtest::PCFMessage elements = ReadMetadata(qm.value(), elementsTopic);
  // The %s is the place of the queue name: with APP.ONE it gives the topic that the resource
  // subscription test uses.
  EXPECT_EQ(qmtest::Str(elements.params, XBCA_TOPIC_STRING),
            "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT");
  const auto elementGroups = Groups(elements, XBGACF_MONITOR_ELEMENT);
  // One parameter more than the groups: the topic string.
  ASSERT_EQ(elementGroups.size() + 1, elements.params.size());
  EXPECT_EQ(UnknownMembers(elementGroups,
                           {XBIAMO_MONITOR_ELEMENT, XBIAMO_MONITOR_DATATYPE, XBCAMO_MONITOR_DESC}),
            std::vector<int32_t>{});
  // Element id to datatype and description. The ids return as parameter ids in the publications,
  // where parameter 0 is the put count and 1 the byte count.
  std::map<int64_t, std::pair<int64_t, std::string>> byId;
  for (const auto& g : elementGroups) {
    byId[qmtest::Int(g, XBIAMO_MONITOR_ELEMENT)] = {qmtest::Int(g, XBIAMO_MONITOR_DATATYPE),
                                                    qmtest::Str(g, XBCAMO_MONITOR_DESC)};
  }
  EXPECT_EQ(byId[0],
            std::make_pair(int64_t{XBIAMO_MONITOR_DELTA}, std::string("Interval total put count")));
  EXPECT_EQ(byId[1], std::make_pair(int64_t{XBIAMO_MONITOR_DELTA},
                                    std::string("Interval total put byte count")));

  // Translated descriptions are retained under the locale for the scenario's
  // locale only; for another one there is nothing, without waiting.
  Error german;
  const qmtest::PCFMessage de = ReadMetadata(qm.value(), elementsTopic + "/de_DE", true, &german);
  EXPECT_TRUE(german.ok()) << german.text();
  const auto deGroups = Groups(de, XBGACF_MONITOR_ELEMENT);
  // The translation must cover as many elements as the original.
  ASSERT_EQ(deGroups.size(), elementGroups.size());
  EXPECT_EQ(qmtest::Int(deGroups[0], XBIAMO_MONITOR_ELEMENT), 0);
  EXPECT_EQ(qmtest::Str(deGroups[0], XBCAMO_MONITOR_DESC),
            "Gesamtzahl der Einreihungen im Intervall");
  Error french;
  const qmtest::PCFMessage fr = ReadMetadata(qm.value(), elementsTopic + "/fr_FR", true, &french);
  EXPECT_EQ(french.reason(), XBRC_NO_MSG_AVAILABLE) << french.text();
  // No data was received, so decoding finds no header.
  EXPECT_FALSE(fr.header);

  // Removing each subscription took its managed queue with it.
  EXPECT_EQ(Subscriptions(sim), before);
  EXPECT_EQ(Ctl(sim, {"queues"}).find("SYSTEM.MANAGED."), std::string::npos);
  EXPECT_TRUE(qm.value().Disc().ok());
}

TEST(QMgrSubscriptions, ResourceSubscriptionDeliversToTheReplyQueueWhenStatisticsArePublished) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  auto qm = Connx("QM1", nullptr);
  ASSERT_TRUE(qm.ok()) << qm.error().text();
  auto reply = OpenQueue(qm.value(), kModelQueue, kPublicationReplyOptions);
  ASSERT_TRUE(reply.ok()) << reply.error().text();

  const std::string topic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP.ONE/PUT";
  XBSD sd = NewXBSD();
  sd.Options = XBSO_CREATE;  // the binding adds XBSO_FAIL_IF_QUIESCING
  sd.ObjectString = topic;
  auto sub = qm.value().Sub(sd, reply.value());
  ASSERT_TRUE(sub.ok()) << sub.error().text();
  EXPECT_EQ(sub.value().Name, "[" + topic + "]");
  EXPECT_EQ(sd.Options & XBSO_FAIL_IF_QUIESCING, XBSO_FAIL_IF_QUIESCING);

  auto app = OpenQueue(qm.value(), "APP.ONE", XBOO_OUTPUT);
  ASSERT_TRUE(app.ok()) << app.error().text();
  // Three messages of 1, 2 and 3 bytes, so the publication must show a count of 3 and 6 bytes.
  for (const char* text : {"a", "bb", "ccc"}) {
    XBMD md = NewXBMD();
    XBPMO pmo = NewXBPMO();
    pmo.Options = XBPMO_NO_SYNCPOINT;
    ASSERT_TRUE(app.value().Put(md, pmo, Bytes(text)).ok());
  }
  // Nothing is published before the interval ends.
  EXPECT_EQ(qmtest::Receive(reply.value(), 0).err.reason(), XBRC_NO_MSG_AVAILABLE);
  // One subscription matches, so one publication goes out; the command takes the place of the end
  // of the one-hour interval.
  ASSERT_EQ(Ctl(sim, {"publish-stats"}), "published 1\n");

  const qmtest::Received r = qmtest::Receive(reply.value(), 5000);
  ASSERT_TRUE(r.err.ok()) << r.err.text();
  const qmtest::PCFMessage m = qmtest::DecodePCF(r.data);
  ASSERT_TRUE(m.header);
  EXPECT_EQ(m.unread, 0u);
  EXPECT_EQ(qmtest::Int(m.params, XBIAMO_MONITOR_CLASS), 3);
  EXPECT_EQ(qmtest::Int(m.params, XBIAMO_MONITOR_TYPE), 2);
  EXPECT_EQ(qmtest::Str(m.params, XBCA_Q_NAME), "APP.ONE");
  EXPECT_EQ(qmtest::Int(m.params, 0), 3);  // interval total put count
  EXPECT_EQ(qmtest::Int(m.params, 1), 6);  // interval total put byte count
  EXPECT_EQ(qmtest::Int(m.params, 2), 3);  // non-persistent message put count
  EXPECT_EQ(qmtest::Int(m.params, 3), 0);  // persistent message put count
  // A single publication carried the figures.
  EXPECT_EQ(qmtest::Receive(reply.value(), 0).err.reason(), XBRC_NO_MSG_AVAILABLE);

  EXPECT_TRUE(sub.value().Close(XBCO_REMOVE_SUB).ok());
  // With the subscription removed nobody is left to publish to.
  EXPECT_EQ(Ctl(sim, {"publish-stats"}), "published 0\n");
  EXPECT_TRUE(qm.value().Disc().ok());
}

TEST(QMgrSubscriptions, DurableSubscriptionNeedsAPredefinedQueueAndOutlivesItsConnection) {
  SimulatedQMgr sim;
  ASSERT_EQ(StartLocal(sim, kScenario), "");
  const std::string topic = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP.ONE/PUT";
  const std::string subName = "XBPROM_" + topic;
  // A new descriptor for each use, because Sub writes into the one it is given; topic and name
  // stay the same and the options vary.
  auto durable = [&](int32_t options) {
    XBSD sd = NewXBSD();
    sd.Options = options;
    sd.ObjectString = topic;
    sd.SubName = subName;
    return sd;
  };
  // XBSO_CREATE with XBSO_RESUME makes the subscription if it is missing and takes it up again if
  // it exists, so the same options serve both connections.
  const int32_t create = XBSO_CREATE | XBSO_RESUME | XBSO_DURABLE;

  auto qm = Connx("QM1", nullptr);
  ASSERT_TRUE(qm.ok()) << qm.error().text();
  // A temporary queue goes away with its handle and so cannot hold what a durable subscription
  // receives later.
  auto temp = OpenQueue(qm.value(), kModelQueue, kPublicationReplyOptions);
  ASSERT_TRUE(temp.ok()) << temp.error().text();
  XBSD onTemp = durable(create);
  auto refused = qm.value().Sub(onTemp, temp.value());
  EXPECT_EQ(refused.error().compCode(), XBCC_FAILED);
  EXPECT_EQ(refused.error().reason(), XBRC_INVALID_DESTINATION) << refused.error().text();
  // The name is filled in on failure too, so a message can say which topic was refused.
  EXPECT_EQ(refused.value().Name, "[" + topic + "]");
  EXPECT_TRUE(Subscriptions(sim, "XBPROM_").empty());

  auto reply = OpenQueue(qm.value(), "MON.REPLY", kPublicationReplyOptions);
  ASSERT_TRUE(reply.ok()) << reply.error().text();
  XBSD sd = durable(create);
  auto sub = qm.value().Sub(sd, reply.value());
  ASSERT_TRUE(sub.ok()) << sub.error().text();
  EXPECT_EQ(sd.SubName, subName);
  // Closing the handle keeps the subscription and its deliveries.
  EXPECT_TRUE(sub.value().Close(XBCO_NONE).ok());
  EXPECT_EQ(sub.value().hObj, XBHO_UNUSABLE_HOBJ);
  EXPECT_TRUE(qm.value().Disc().ok());

  // The blank ends the name in the listing, so longer names do not match.
  const std::vector<std::string> kept = Subscriptions(sim, subName + " ");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_NE(kept[0].find(" durable=yes dest=MON.REPLY "), std::string::npos) << kept[0];
  // No connection exists at this point; the publication goes to MON.REPLY all the same and is the
  // one message found there.
  ASSERT_EQ(Ctl(sim, {"publish-stats"}), "published 1\n");
  EXPECT_EQ(QueueDepth(sim, "MON.REPLY"), 1);

  // A new connection resumes it by name and removes it.
  auto qm2 = Connx("QM1", nullptr);
  ASSERT_TRUE(qm2.ok()) << qm2.error().text();
  auto reply2 = OpenQueue(qm2.value(), "MON.REPLY", kPublicationReplyOptions);
  ASSERT_TRUE(reply2.ok()) << reply2.error().text();
  // The publication that arrived between the two connections.
  EXPECT_EQ(qmtest::ClearQueue(reply2.value()), 1);
  XBSD resume = durable(create | XBSO_FAIL_IF_QUIESCING);
  auto resumed = qm2.value().Sub(resume, reply2.value());
  ASSERT_TRUE(resumed.ok()) << resumed.error().text();
  EXPECT_EQ(resume.ObjectString, topic);
  EXPECT_TRUE(resumed.value().Close(XBCO_REMOVE_SUB).ok());
  EXPECT_TRUE(Subscriptions(sim, "XBPROM_").empty());
  ASSERT_EQ(Ctl(sim, {"publish-stats"}), "published 0\n");

  // Gone: resuming without creating finds nothing.
  XBSD only = durable(XBSO_RESUME | XBSO_DURABLE);
  auto missing = qm2.value().Sub(only, reply2.value());
  EXPECT_EQ(missing.error().reason(), XBRC_NO_SUBSCRIPTION) << missing.error().text();
  EXPECT_TRUE(qm2.value().Disc().ok());
}

TEST(QMgrSubscriptions, HandlesRunOutAtTheQueueManagersLimit) {
  SimulatedQMgr sim;
  // Four handles in all. The reply queue and three subscriptions use them up, so the fourth
  // subscription, on Q3, is refused.
  ASSERT_EQ(StartLocal(sim, "queueManager: {name: QM1, maxHandles: 4}\n"), "");
  auto qm = Connx("QM1", nullptr);
  ASSERT_TRUE(qm.ok()) << qm.error().text();
  auto reply = OpenQueue(qm.value(), kModelQueue, kPublicationReplyOptions);
  ASSERT_TRUE(reply.ok()) << reply.error().text();

  // A different queue name for each number keeps the subscriptions apart.
  auto subscribe = [&](int i) {
    XBSD sd = NewXBSD();
    sd.Options = XBSO_CREATE | XBSO_FAIL_IF_QUIESCING;
    sd.ObjectString = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/Q" + std::to_string(i) + "/PUT";
    return qm.value().Sub(sd, reply.value());
  };
  // The reply queue holds one handle, each subscription one more.
  std::vector<XBObject> subs;
  for (int i = 0; i < 3; ++i) {
    auto sub = subscribe(i);
    ASSERT_TRUE(sub.ok()) << i << ": " << sub.error().text();
    // The objects are kept, so that the last one can be closed to free a handle.
    subs.push_back(sub.value());
  }
  auto over = subscribe(3);
  EXPECT_EQ(over.error().compCode(), XBCC_FAILED);
  EXPECT_EQ(over.error().reason(), XBRC_HANDLE_NOT_AVAILABLE) << over.error().text();
  // A managed subscription needs two.
  XBSD meta = NewXBSD();
  meta.Options = XBSO_CREATE | XBSO_MANAGED;
  meta.ObjectString = kMeta + "CLASSES";
  XBObject managed;
  // Leaves three of the four handles in use. The managed subscription needs one for itself and one
  // for its queue, 3 + 2 = 5, so it is still refused.
  EXPECT_TRUE(subs.back().Close(XBCO_REMOVE_SUB).ok());
  auto m = qm.value().Sub(meta, managed);
  EXPECT_EQ(m.error().reason(), XBRC_HANDLE_NOT_AVAILABLE) << m.error().text();
  // A handle given back makes room again.
  auto again = subscribe(4);
  // Succeeds only if the refused managed subscription holds no handle: the single free one is what
  // this call needs.
  EXPECT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(qm.value().Disc().ok());
}

}  // namespace
}  // namespace zarvo
