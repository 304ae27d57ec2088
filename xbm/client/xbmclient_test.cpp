// The client library against a running simulated queue manager, through
// the C verbs: every test starts its own xbqmsim in a fresh directory.
#include <gtest/gtest.h>

#include <poll.h>
#include <pwd.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <list>
#include <mutex>
#include <thread>

#include "memscan.h"
#include "simqmgr.h"
#include "xbmcall.h"

namespace {

using namespace xbmtest;

constexpr XBLONG kInputOpts = XBOO_INPUT_SHARED | XBOO_FAIL_IF_QUIESCING;
constexpr XBLONG kOutputOpts = XBOO_OUTPUT | XBOO_FAIL_IF_QUIESCING;

// Gives each test its own queue manager and a list of connections to end afterwards. A test calls
// StartQM first, because Conn and Depth talk to the running qm_. Connections made with Conn are
// ended by TearDown; those made with Connect directly are the test's own to end.
class ClientTest : public ::testing::Test {
 protected:
  void StartQM(const std::string& scenario = "") {
    SimulatedQMgr::Options o;
    o.scenario = scenario;
    // A failed ASSERT leaves just this helper, not the calling test, so after a failed start the
    // test body goes on and reports further failures of its own.
    ASSERT_EQ(qm_.Start(o), "");
    qm_.UseForLocalConnections();
  }
  void SetUp() override {}
  void TearDown() override {
    // Connections are ended before the queue manager is stopped, so that its exit status is that
    // of an idle server. The results are ignored because many tests break connections on purpose
    // or have already ended them through their own copy of the handle.
    for (XBHCONN& h : conns_) {
      if (h != XBHC_UNUSABLE_HCONN) (void)Disconnect(&h);
    }
    // A clean end of the queue manager: status 0 also says that its
    // sanitizers found nothing.
    if (qm_.Running()) {
      EXPECT_EQ(qm_.Stop(), 0) << qm_.Log();
    }
  }
  // Connects to QM1 and remembers a copy of the handle for TearDown. A test that disconnects its
  // own copy does not change the one stored in conns_, which is why several tests erase or
  // overwrite the stored entry first.
  XBHCONN Conn() {
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    Rc r = Connect("QM1", &h);
    EXPECT_EQ(r.cc, XBCC_OK) << r.rc;
    conns_.push_back(h);
    return h;
  }
  // Returns the number as text, or "?" when the answer has no depth, so that a failed query fails
  // the comparison instead of looking like an empty queue. The 6 is the length of "depth=": from
  // "depth=12 x" it cuts "12". With no blank after the number the rest of the text is taken.
  std::string Depth(const std::string& q) {
    std::string out;
    qm_.Ctl({"queue", q}, &out);
    auto p = out.find("depth=");
    return p == std::string::npos ? "?" : out.substr(p + 6, out.find(' ', p) - p - 6);
  }

  SimulatedQMgr qm_;
  std::vector<XBHCONN> conns_;
};

// ---------------------------------------------------------------------------
// Connecting

TEST_F(ClientTest, ConnectsLocallyByName) {
  StartQM();
  XBHCONN h = XBHC_UNUSABLE_HCONN;
  XBCNO cno = NewCNO();
  // The test expects the connection id back in the options, so it passes a structure version above
  // the basic one.
  cno.Version = XBCNO_VERSION_5;
  Rc r = Connect("QM1", &h, &cno);
  ASSERT_EQ(r.cc, XBCC_OK) << r.rc;
  EXPECT_NE(h, XBHC_UNUSABLE_HCONN);
  EXPECT_EQ(std::memcmp(cno.ConnectionId, "XBQM", 4), 0) << "connection id is filled in";
  std::string out;
  ASSERT_EQ(qm_.Ctl({"connections"}, &out), 0);
  // The blank right after the equals sign matters: it shows that the value is empty, where a
  // client connection would show its address.
  EXPECT_NE(out.find("conname= "), std::string::npos)
      << "a local connection has no connection name: " << out;
  r = Disconnect(&h);
  EXPECT_EQ(r.cc, XBCC_OK);
  EXPECT_EQ(h, XBHC_UNUSABLE_HCONN);
  // The first disconnect reset the handle, so the second one passes the unusable value and must be
  // told so, not succeed silently.
  r = Disconnect(&h);
  EXPECT_EQ(r.rc, XBRC_HCONN_ERROR);
}

// Each case must fail with its own reason and leave the handle unusable. The first one takes the
// local route, the other three go through a channel definition, and the port 99999 has five digits
// but lies above the 65535 that ParseConnectionNames allows.
TEST_F(ClientTest, ConnectFailures) {
  StartQM();
  struct Case {
    const char* what;
    std::string qmgr;
    std::string connName;  // empty: local
    XBLONG reason;
  };
  std::vector<Case> cases = {
      {"no such local queue manager", "QM9", "", XBRC_Q_MGR_NOT_AVAILABLE},
      {"nothing listens on the port", "QM1", "127.0.0.1(1)", XBRC_Q_MGR_NOT_AVAILABLE},
      {"another queue manager's name", "QMX", qm_.ConnName(), XBRC_Q_MGR_NAME_ERROR},
      {"malformed connection name", "QM1", "127.0.0.1(99999)", XBRC_HOST_NOT_AVAILABLE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XBCNO cno = NewCNO();
    // Declared outside the condition because the options keep a pointer to it, and Connect reads
    // it after that block has ended.
    XBCD cd{};
    if (!c.connName.empty()) {
      cno.Options |= XBCNO_CLIENT_BINDING;
      cno.Version = XBCNO_VERSION_2;
      cd.Version = XBCD_VERSION_11;
      SetField(cd.ChannelName, "APP.SVRCONN");
      SetField(cd.ConnectionName, c.connName);
      cno.ClientConnPtr = &cd;
    }
    // A value that is neither zero nor the unusable handle, so the last check proves that the
    // failing call wrote the handle itself.
    XBHCONN h = 77;
    Rc r = Connect(c.qmgr, &h, &cno);
    EXPECT_EQ(r.cc, XBCC_FAILED);
    EXPECT_EQ(r.rc, c.reason);
    EXPECT_EQ(h, XBHC_UNUSABLE_HCONN);
  }
}

// Runs the same connect through five sources of a channel definition and checks on the server side
// that it came in over TCP on the expected channel. The last step removes every source and expects
// the connect to fail.
TEST_F(ClientTest, ConnectsAsClientByEveryRoute) {
  StartQM();
  std::string table = qm_.RuntimeDir() + "/ccdt.json";
  // The temporary stream is destroyed at the end of this statement, which flushes and closes the
  // file before any connect reads it. The first entry belongs to another queue manager and must be
  // passed over; the second lists a dead port before the live one, so the table route also has to
  // move on to the second address.
  std::ofstream(table) << R"J({"channels": [
      {"name": "OTHER.SVRCONN", "queueManager": "QM2", "connectionName": "127.0.0.1(1)"},
      {"name": "APP.SVRCONN", "queueManager": "QM1", "connectionName": "127.0.0.1(1), )J" +
                              qm_.ConnName() + R"J("}]})J";
  struct Case {
    const char* what;
    std::string connName;  // channel definition
    std::string ccdtUrl;   // connection options' table location
    std::string xbserver;  // environment
    std::string xbccdt;    // environment
  };
  std::vector<Case> cases = {
      {"channel definition", qm_.ConnName(), "", "", ""},
      {"list tried in order", "127.0.0.1(1)," + qm_.ConnName(), "", "", ""},
      {"table location in the options", "", "file://" + table, "", ""},
      {"XBSERVER", "", "", qm_.ServerVariable(), ""},
      {"XBCCDT", "", "", "", table},
  };
  // Both variables are cleared at the start of each round, so a case cannot succeed through the
  // environment left by the one before it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ::unsetenv("XBSERVER");
    ::unsetenv("XBCCDT");
    if (!c.xbserver.empty()) ::setenv("XBSERVER", c.xbserver.c_str(), 1);
    if (!c.xbccdt.empty()) ::setenv("XBCCDT", c.xbccdt.c_str(), 1);
    XBCNO cno = NewCNO(XBCNO_CLIENT_BINDING | XBCNO_HANDLE_SHARE_BLOCK);
    XBCD cd{};
    if (!c.connName.empty()) {
      cno.Version = XBCNO_VERSION_2;
      cd.Version = XBCD_VERSION_11;
      SetField(cd.ChannelName, "APP.SVRCONN");
      SetField(cd.ConnectionName, c.connName);
      cno.ClientConnPtr = &cd;
    }
    if (!c.ccdtUrl.empty()) {
      cno.Version = XBCNO_VERSION_6;
      // The location is passed as a pointer and a length, and the string in the case table
      // outlives the call, so no copy is made here.
      cno.CCDTUrlPtr = const_cast<char*>(c.ccdtUrl.data());
      cno.CCDTUrlLength = static_cast<XBLONG>(c.ccdtUrl.size());
    }
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    Rc r = Connect("QM1", &h, &cno);
    ASSERT_EQ(r.cc, XBCC_OK) << r.rc;
    std::string out;
    qm_.Ctl({"connections"}, &out);
    // A local connection would show an empty name here, so an address proves that the client route
    // was really taken.
    EXPECT_NE(out.find("conname=127.0.0.1("), std::string::npos) << out;
    EXPECT_NE(out.find("channel=APP.SVRCONN"), std::string::npos) << out;
    EXPECT_EQ(Disconnect(&h).cc, XBCC_OK);
  }
  ::unsetenv("XBSERVER");
  ::unsetenv("XBCCDT");
  // No definition at all for a client connection.
  XBCNO cno = NewCNO(XBCNO_CLIENT_BINDING);
  XBHCONN h = XBHC_UNUSABLE_HCONN;
  EXPECT_EQ(Connect("QM1", &h, &cno).rc, XBRC_Q_MGR_NAME_ERROR);
}

// Starts as a standby, is switched to active, then back again. The connection made while it was
// active must break when it turns standby, and later connects must be refused with the standby
// reason rather than the general one for an unreachable queue manager.
TEST_F(ClientTest, StandbyQueueManagerRefusesConnections) {
  StartQM("queueManager:\n  name: QM1\n  standby: true\n");
  XBHCONN h = XBHC_UNUSABLE_HCONN;
  Rc r = Connect("QM1", &h);
  EXPECT_EQ(r.cc, XBCC_FAILED);
  EXPECT_EQ(r.rc, XBRC_STANDBY_Q_MGR);
  ASSERT_EQ(qm_.Ctl({"standby", "off"}), 0);
  // Conn itself expects success, so this line also checks that the refusal ended as soon as
  // standby was switched off.
  XBHCONN h2 = Conn();
  ASSERT_EQ(qm_.Ctl({"standby", "on"}), 0);
  // The active instance went away: the connection is broken, and new ones
  // are refused.
  XBHOBJ hobj = 0;
  EXPECT_EQ(OpenQ(h2, "DEV.QUEUE.1", kOutputOpts, &hobj).rc, XBRC_CONNECTION_BROKEN);
  EXPECT_EQ(Connect("QM1", &h).rc, XBRC_STANDBY_Q_MGR);
}

// Tries one right and four wrong credentials against a single configured user, then searches the
// queue manager's log. The prefix case guards against a comparison that stops at the shorter
// length, and the unknown user sends the right password so that the name alone decides.
TEST_F(ClientTest, PasswordsAreCheckedAndNeverLogged) {
  StartQM(
      "queueManager: {name: QM1}\n"
      "security:\n"
      "  users:\n"
      "    - {name: app, password: 's3cr3t-Pa55'}\n");
  struct Case {
    const char* what;
    const char* user;  // nullptr: no security parameters
    const char* password;
    XBLONG reason;
  };
  const Case cases[] = {
      {"right password", "app", "s3cr3t-Pa55", XBRC_NONE},
      {"wrong password", "app", "s3cr3t-Pa56", XBRC_NOT_AUTHORIZED},
      {"prefix of the password", "app", "s3cr3t", XBRC_NOT_AUTHORIZED},
      {"missing password", "app", "", XBRC_NOT_AUTHORIZED},
      {"unknown user", "intruder", "s3cr3t-Pa55", XBRC_NOT_AUTHORIZED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XBCNO cno = NewCNO();
    XBCSP csp{};
    // Structure identifiers are four characters without a terminating NUL, so they are copied and
    // compared as 4 bytes.
    std::memcpy(csp.StrucId, XBCSP_STRUC_ID, 4);
    csp.Version = XBCSP_VERSION_1;
    csp.AuthenticationType = XBCSP_AUTH_USER_ID_AND_PWD;
    csp.CSPUserIdPtr = const_cast<char*>(c.user);
    // Lengths are passed beside the pointers. For the missing password this gives a valid pointer
    // with length 0, which must be refused like a wrong one.
    csp.CSPUserIdLength = static_cast<XBLONG>(std::strlen(c.user));
    csp.CSPPasswordPtr = const_cast<char*>(c.password);
    csp.CSPPasswordLength = static_cast<XBLONG>(std::strlen(c.password));
    cno.Version = XBCNO_VERSION_5;
    cno.SecurityParmsPtr = &csp;
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    Rc r = Connect("QM1", &h, &cno);
    EXPECT_EQ(r.rc, c.reason);
    if (r.ok()) {
      std::string out;
      qm_.Ctl({"connections"}, &out);
      // The server must report the user from the credentials, not the one that owns the process.
      EXPECT_NE(out.find("user=app"), std::string::npos) << out;
      EXPECT_EQ(Disconnect(&h).cc, XBCC_OK);
    }
  }
  // Stopped here and not in TearDown, because the log is read next and should include what the
  // queue manager writes while it ends.
  qm_.Stop();
  // This text is the common start of each non-empty password tried above, so one search covers the
  // right one, the wrong one and the prefix.
  EXPECT_EQ(qm_.Log().find("s3cr3t"), std::string::npos) << qm_.Log();
}

// A security parameters block for `user` and the `length` bytes at `password`.
XBCSP Credentials(const char* user, const char* password, size_t length) {
  // The block holds pointers to the caller's bytes, not copies, so both must stay alive until the
  // connect has returned. The password's length is explicit, which lets a caller pass bytes that
  // have no terminating NUL.
  XBCSP csp{};
  std::memcpy(csp.StrucId, XBCSP_STRUC_ID, 4);
  csp.Version = XBCSP_VERSION_1;
  csp.AuthenticationType = XBCSP_AUTH_USER_ID_AND_PWD;
  csp.CSPUserIdPtr = const_cast<char*>(user);
  csp.CSPUserIdLength = static_cast<XBLONG>(std::strlen(user));
  csp.CSPPasswordPtr = const_cast<char*>(password);
  csp.CSPPasswordLength = static_cast<XBLONG>(length);
  return csp;
}

// Once connected, no copy of the password is left in the application's
// memory, freed memory included: the request that carried it grows as its
// fields are added, so long passwords were left behind in an outgrown buffer.
TEST_F(ClientTest, ConnectLeavesNoCopyOfThePassword) {
  StartQM();
  constexpr uint8_t kKey = 0x5A;
  // The sizes run from a short password to 1024 bytes, so that the request buffer has to grow at
  // different points while it is filled.
  for (size_t length : {8, 40, 64, 200, 1024}) {
    SCOPED_TRACE(length);
    // The test itself must not hold the plain secret during the search, or it would find its own
    // copy. It keeps the masked form and the key, and writes the plain bytes into just one buffer.
    const std::string masked = MaskedSecret(length, kKey);
    std::vector<char> password(length);
    Unmask(masked, kKey, password.data());
    XBCSP csp = Credentials("app", password.data(), length);
    XBCNO cno = NewCNO();
    cno.Version = XBCNO_VERSION_5;
    cno.SecurityParmsPtr = &csp;
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    const Rc r = Connect("QM1", &h, &cno);
    // Wiped before anything else, even before the result is checked. A plain memset of a buffer
    // that is not read again may be dropped by an optimising compiler; explicit_bzero may not.
    explicit_bzero(password.data(), length);
    ASSERT_TRUE(r.ok()) << r.rc;
    // Searches this very process for the bytes that the masked text stands for; zero hits means
    // that the library wiped each buffer it used.
    EXPECT_EQ(CountInMemory(::getpid(), masked, kKey), 0);
    EXPECT_TRUE(Disconnect(&h).ok());
  }
}

// Connects to the local queue manager `name` with credentials.
Rc ConnectWithPassword(const std::string& name, XBHCONN* h) {
  // Static storage keeps the bytes alive for the pointer in csp, and the size less one leaves out
  // the terminating NUL.
  static const char kPassword[] = "not-for-strangers";
  XBCSP csp = Credentials("app", kPassword, sizeof kPassword - 1);
  XBCNO cno = NewCNO();
  cno.Version = XBCNO_VERSION_5;
  cno.SecurityParmsPtr = &csp;
  return Connect(name, h, &cno);
}

// Credentials go only through a runtime directory that is the user's own
// and writable by no one else; other connections are not affected.
TEST_F(ClientTest, CredentialsNeedARuntimeDirectoryOfTheUsersOwn) {
  StartQM();
  // Makes the directory writable for everybody. A connect with credentials must then fail on the
  // client side, before anything is sent, which the empty connection list confirms.
  ASSERT_EQ(::chmod(qm_.RuntimeDir().c_str(), 0777), 0);
  XBHCONN h = XBHC_UNUSABLE_HCONN;
  EXPECT_EQ(ConnectWithPassword("QM1", &h).rc, XBRC_SECURITY_ERROR);
  EXPECT_EQ(h, XBHC_UNUSABLE_HCONN);
  std::string out;
  qm_.Ctl({"connections"}, &out);
  EXPECT_EQ(out, "") << "nothing reached the queue manager";
  ASSERT_TRUE(Connect("QM1", &h).ok()) << "without credentials it connects";
  EXPECT_TRUE(Disconnect(&h).ok());
  // With the owner's sole access restored, the same call succeeds, so the refusal above came from
  // the mode and from nothing else.
  ASSERT_EQ(::chmod(qm_.RuntimeDir().c_str(), 0700), 0);
  ASSERT_TRUE(ConnectWithPassword("QM1", &h).ok());
  EXPECT_TRUE(Disconnect(&h).ok());
}

// A socket in the runtime directory that another user listens on gets no
// credentials: the peer's user is checked before anything is sent.
TEST_F(ClientTest, CredentialsGoOnlyToAPeerOfTheSameUser) {
  // Changing to another user needs root, so the test is skipped elsewhere rather than passing
  // without having tested anything.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to listen as another user";
  StartQM();
  const std::string path = qm_.RuntimeDir() + "/QMX.qm";
  // The child reports twice through this pipe: one byte once it listens, and one that says whether
  // it received any data.
  int report[2];
  ASSERT_EQ(::pipe(report), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // An impostor: binds as root in the directory, then listens as nobody.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // One byte more than the path's length, so the terminating NUL is copied too.
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    // The order counts. Binding needs write access to the directory, so it comes before the
    // privileges go. The group is changed before the user, since without root it could no longer
    // be changed. Listening comes last, because on Linux the identity that a connecting peer sees
    // is the one in effect at listen.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::setresgid(65534, 65534, 65534) != 0 || ::setresuid(65534, 65534, 65534) != 0 ||
        ::listen(fd, 1) != 0) {
      ::_exit(2);
    }
    char ready = 'r';
    (void)!::write(report[1], &ready, 1);
    const int conn = ::accept(fd, nullptr, nullptr);
    char buf[256];
    ssize_t total = 0;
    pollfd pfd{conn, POLLIN, 0};
    // Reads until the peer closes or two seconds pass without data, so the child ends in either
    // case and the parent is not left waiting for its verdict.
    while (::poll(&pfd, 1, 2000) > 0) {
      const ssize_t n = ::read(conn, buf, sizeof buf);
      if (n <= 0) break;
      total += n;
    }
    const char got = total > 0 ? 'y' : 'n';
    (void)!::write(report[1], &got, 1);
    ::_exit(0);
  }
  ::close(report[1]);
  char ready = 0;
  // Blocks until the child listens; without it the connect could come too early. The parent has
  // closed its own write end, so if the child exits early this read returns 0 and the test fails
  // instead of hanging.
  ASSERT_EQ(::read(report[0], &ready, 1), 1);
  XBHCONN h = XBHC_UNUSABLE_HCONN;
  EXPECT_EQ(ConnectWithPassword("QMX", &h).rc, XBRC_SECURITY_ERROR);
  char got = 0;
  // Waits for the child's verdict, which it writes after the connection has closed or fallen
  // silent.
  EXPECT_EQ(::read(report[0], &got, 1), 1);
  EXPECT_EQ(got, 'n') << "the impostor received the request";
  ::close(report[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::unlink(path.c_str());
}

// Shows when a connect without a password is accepted. It depends on whether the process's own
// user is among the listed users, and on whether authentication is required in general.
TEST_F(ClientTest, ConnectionsWithoutCredentials) {
  // Without security parameters a connection is its process's user.
  passwd* pw = ::getpwuid(::geteuid());
  ASSERT_NE(pw, nullptr);
  // Copied at once, because getpwuid returns a pointer to static storage that a later lookup may
  // overwrite.
  std::string me = pw->pw_name;
  struct Case {
    const char* what;
    std::string security;
    XBLONG reason;
  };
  const Case cases[] = {
      {"no users listed", "", XBRC_NONE},
      {"another user listed", "security:\n  users:\n    - {name: someone.else, password: pw}\n",
       XBRC_NONE},
      {"the process's user listed: its password is missing",
       "security:\n  users:\n    - {name: " + me + ", password: pw}\n", XBRC_NOT_AUTHORIZED},
      {"authentication required", "security:\n  requireAuthentication: true\n",
       XBRC_NOT_AUTHORIZED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs other security settings, so it starts a queue manager of its own. The
    // fixture's qm_ is not started in this test, and TearDown then has nothing to stop.
    SimulatedQMgr qm;
    SimulatedQMgr::Options o;
    o.scenario = "queueManager: {name: QM1}\n" + c.security;
    ASSERT_EQ(qm.Start(o), "");
    qm.UseForLocalConnections();
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    EXPECT_EQ(Connect("QM1", &h).rc, c.reason);
    if (h != XBHC_UNUSABLE_HCONN) {
      EXPECT_TRUE(Disconnect(&h).ok());
    }
  }
}

// ---------------------------------------------------------------------------
// Objects and inquiry

TEST_F(ClientTest, InquiresTheQueueManagerObject) {
  // Sets each attribute to a chosen value in the scenario and reads it back, so that a default
  // cannot pass for the configured one. Afterwards the same object is asked with buffers that are
  // too small and with a selector that does not exist.
  StartQM(
      "queueManager:\n"
      "  name: QM1\n"
      "  description: Payments hub\n"
      "  platform: UNIX\n"
      "  commandLevel: 930\n"
      "  maxHandles: 300\n"
      "  performanceEvents: true\n"
      "queues: [{name: DEV.QUEUE.1}]\n");
  XBHCONN h = Conn();
  XBOD od = NewOD("", XBOT_Q_MGR);
  XBHOBJ hobj = 0;
  ASSERT_TRUE(Open(h, &od, XBOO_INQUIRE | XBOO_FAIL_IF_QUIESCING, &hobj).ok());
  // Integer and text selectors are mixed on purpose. The integers come back in their own array, in
  // the order of the integer selectors, and the texts one after the other in the character buffer.
  XBLONG sel[] = {XBCA_Q_MGR_NAME, XBIA_COMMAND_LEVEL, XBIA_PERFORMANCE_EVENT,   XBIA_MAX_HANDLES,
                  XBIA_PLATFORM,   XBCA_Q_MGR_DESC,    XBCA_COMMAND_INPUT_Q_NAME};
  XBLONG ints[4] = {};
  // One fixed-width field per text selector: the name at 0, the description at 48 and the command
  // queue at 48 + 64 = 112. Fields are padded, so each offset depends on the widths before it and
  // not on the lengths of the texts.
  char chars[48 + 64 + 48];
  Rc r;
  XBINQ(h, hobj, 7, sel, 4, ints, sizeof chars, chars, &r.cc, &r.rc);
  ASSERT_EQ(r.cc, XBCC_OK) << r.rc;
  EXPECT_EQ(Field(chars, 48), "QM1");
  EXPECT_EQ(ints[0], 930);
  EXPECT_EQ(ints[1], XBEVR_ENABLED);
  EXPECT_EQ(ints[2], 300);
  EXPECT_EQ(ints[3], XBPL_UNIX);
  EXPECT_EQ(Field(chars + 48, 64), "Payments hub");
  EXPECT_EQ(Field(chars + 112, 48), "SYSTEM.ADMIN.COMMAND.QUEUE");

  // A buffer too short for the texts, too few integers, unknown selectors.
  XBINQ(h, hobj, 7, sel, 4, ints, 50, chars, &r.cc, &r.rc);
  // 50 bytes are less than the 160 needed, yet this is a warning and not a failure.
  EXPECT_EQ(r.cc, XBCC_WARNING);
  EXPECT_EQ(r.rc, XBRC_CHAR_ATTRS_TOO_SHORT);
  XBINQ(h, hobj, 7, sel, 2, ints, sizeof chars, chars, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_INT_ATTR_COUNT_TOO_SMALL);
  XBLONG bad[] = {4999};
  XBINQ(h, hobj, 1, bad, 0, nullptr, 0, nullptr, &r.cc, &r.rc);
  EXPECT_EQ(r.cc, XBCC_FAILED);
  EXPECT_EQ(r.rc, XBRC_SELECTOR_ERROR);
  EXPECT_TRUE(Close(h, &hobj).ok());

  // Not open for inquiry.
  XBOD qod = NewOD("DEV.QUEUE.1");
  ASSERT_TRUE(Open(h, &qod, kOutputOpts, &hobj).ok());
  // sel + 1 points at the command level, an integer selector, so one integer and no character
  // buffer make an otherwise valid request. What must fail it is that the object was opened for
  // output.
  XBINQ(h, hobj, 1, sel + 1, 1, ints, 0, nullptr, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_NOT_OPEN_FOR_INQUIRE);
}

// The platform decides which command queue exists: on this one the first name opens and the name
// used by the UNIX case above is unknown.
TEST_F(ClientTest, VantorQueueManagerHasItsCommandQueue) {
  StartQM(
      "queueManager: {name: QM1, platform: VANTOR, maxChannels: 300, activeChannels: 250, "
      "tcpChannels: 240}\n");
  XBHCONN h = Conn();
  XBOD qmod = NewOD("", XBOT_Q_MGR);
  XBHOBJ qmobj = 0;
  ASSERT_TRUE(Open(h, &qmod, XBOO_INQUIRE, &qmobj).ok());
  // The two texts come first here, so the integers start with the third selector: active channels,
  // TCP channels, maximum channels, platform. The three configured numbers differ, which makes a
  // mix-up visible.
  XBLONG sel[] = {XBCA_Q_MGR_NAME,   XBCA_Q_MGR_DESC,   XBIA_ACTIVE_CHANNELS,
                  XBIA_TCP_CHANNELS, XBIA_MAX_CHANNELS, XBIA_PLATFORM};
  XBLONG ints[4];
  char chars[48 + 64];
  Rc r;
  XBINQ(h, qmobj, 6, sel, 4, ints, sizeof chars, chars, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(ints[0], 250);
  EXPECT_EQ(ints[1], 240);
  EXPECT_EQ(ints[2], 300);
  EXPECT_EQ(ints[3], XBPL_VANTOR);
  XBHOBJ hobj = 0;
  EXPECT_TRUE(OpenQ(h, "SYSTEM.COMMAND.INPUT", kOutputOpts, &hobj).ok());
  XBHOBJ other = 0;
  EXPECT_EQ(OpenQ(h, "SYSTEM.ADMIN.COMMAND.QUEUE", kOutputOpts, &other).rc,
            XBRC_UNKNOWN_OBJECT_NAME);
}

TEST_F(ClientTest, InquiresQueueAttributesAndLiveFigures) {
  // Checks configured attributes together with figures that change while the queue is used, such
  // as its depth and the number of open handles.
  StartQM(
      "queueManager: {name: QM1}\n"
      "queues:\n"
      "  - {name: APP.XMIT, usage: transmission, maxDepth: 77, description: To QM2, cluster: "
      "CL1}\n");
  XBHCONN h = Conn();
  // Three handles with separate purposes: one for input, one for output and one for inquiry alone.
  // The last must not be counted, so both open counts are expected to be 1, and the two puts give
  // a depth of 2.
  XBHOBJ in = 0, out = 0, inq = 0;
  ASSERT_TRUE(OpenQ(h, "APP.XMIT", kInputOpts, &in).ok());
  ASSERT_TRUE(OpenQ(h, "APP.XMIT", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "APP.XMIT", XBOO_INQUIRE, &inq).ok());
  ASSERT_TRUE(Put(h, out, "one").ok());
  ASSERT_TRUE(Put(h, out, "two").ok());
  XBLONG sel[] = {XBIA_MAX_Q_DEPTH,      XBIA_USAGE,
                  XBIA_DEFINITION_TYPE,  XBIA_CURRENT_Q_DEPTH,
                  XBIA_OPEN_INPUT_COUNT, XBIA_OPEN_OUTPUT_COUNT,
                  XBIA_Q_TYPE,           XBCA_Q_DESC,
                  XBCA_CLUSTER_NAME,     XBCA_Q_NAME};
  XBLONG ints[7];
  // Description, cluster name and queue name follow each other at offsets 0, 64 and 64 + 48 = 112.
  char chars[64 + 48 + 48];
  Rc r;
  XBINQ(h, inq, 10, sel, 7, ints, sizeof chars, chars, &r.cc, &r.rc);
  ASSERT_EQ(r.cc, XBCC_OK) << r.rc;
  EXPECT_EQ(ints[0], 77);
  EXPECT_EQ(ints[1], XBUS_TRANSMISSION);
  EXPECT_EQ(ints[2], XBQDT_PREDEFINED);
  EXPECT_EQ(ints[3], 2);
  EXPECT_EQ(ints[4], 1);
  EXPECT_EQ(ints[5], 1);
  EXPECT_EQ(ints[6], XBQT_LOCAL);
  EXPECT_EQ(Field(chars, 64), "To QM2");
  EXPECT_EQ(Field(chars + 64, 48), "CL1");
  EXPECT_EQ(Field(chars + 112, 48), "APP.XMIT");
}

// Each call has one thing wrong, and the reason must name that thing: the queue's name, missing or
// contradictory open options, a damaged descriptor, an object handle that was not given out, or an
// unknown connection handle.
TEST_F(ClientTest, UnknownObjectsAndBadOptions) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ hobj = 0;
  EXPECT_EQ(OpenQ(h, "NO.SUCH.QUEUE", kOutputOpts, &hobj).rc, XBRC_UNKNOWN_OBJECT_NAME);
  EXPECT_EQ(hobj, XBHO_UNUSABLE_HOBJ);
  EXPECT_EQ(OpenQ(h, "DEV.QUEUE.1", 0, &hobj).rc, XBRC_OPTIONS_ERROR);
  EXPECT_EQ(OpenQ(h, "DEV.QUEUE.1", XBOO_INPUT_SHARED | XBOO_INPUT_EXCLUSIVE, &hobj).rc,
            XBRC_OPTIONS_ERROR);
  XBOD bad = NewOD("DEV.QUEUE.1");
  bad.StrucId[0] = 'X';
  EXPECT_EQ(Open(h, &bad, kOutputOpts, &hobj).rc, XBRC_OD_ERROR);
  // A number that no open in this test returned, so it stands for a handle that does not exist.
  XBHOBJ nothing = 4711;
  EXPECT_EQ(Close(h, &nothing).rc, XBRC_HOBJ_ERROR);
  EXPECT_EQ(Put(h, 4711, "x").rc, XBRC_HOBJ_ERROR);
  XBHCONN none = 12345;
  XBHOBJ x = 0;
  EXPECT_EQ(OpenQ(none, "DEV.QUEUE.1", kOutputOpts, &x).rc, XBRC_HCONN_ERROR);
}

// An exclusive input handle keeps out shared and exclusive input from another connection, but not
// output. Once it is closed, exclusive input is possible again even though the output handle h3 is
// still open.
TEST_F(ClientTest, SecondExclusiveInputIsRefused) {
  StartQM();
  XBHCONN a = Conn(), b = Conn();
  XBHOBJ h1 = 0, h2 = 0, h3 = 0;
  ASSERT_TRUE(OpenQ(a, "DEV.QUEUE.1", XBOO_INPUT_EXCLUSIVE, &h1).ok());
  EXPECT_EQ(OpenQ(b, "DEV.QUEUE.1", XBOO_INPUT_EXCLUSIVE, &h2).rc, XBRC_OBJECT_IN_USE);
  EXPECT_EQ(OpenQ(b, "DEV.QUEUE.1", XBOO_INPUT_SHARED, &h2).rc, XBRC_OBJECT_IN_USE);
  EXPECT_TRUE(OpenQ(b, "DEV.QUEUE.1", kOutputOpts, &h3).ok()) << "output is not input";
  ASSERT_TRUE(Close(a, &h1).ok());
  EXPECT_TRUE(OpenQ(b, "DEV.QUEUE.1", XBOO_INPUT_EXCLUSIVE, &h2).ok());
}

TEST_F(ClientTest, ModelQueueCreatesTemporaryDynamicQueues) {
  StartQM();
  XBHCONN h = Conn();
  XBOD od = NewOD("SYSTEM.DEFAULT.MODEL.QUEUE");
  XBHOBJ q1 = 0, q2 = 0;
  ASSERT_TRUE(Open(h, &od, XBOO_INPUT_EXCLUSIVE | XBOO_INQUIRE, &q1).ok());
  // The open writes the name of the new queue over the model's name in the descriptor. The second
  // open therefore uses a fresh descriptor; reusing this one would open the first queue again.
  std::string name1 = Field(od.ObjectName, 48);
  EXPECT_EQ(name1.rfind("AXB.", 0), 0u) << name1;
  EXPECT_GT(name1.size(), 4u);
  XBOD od2 = NewOD("SYSTEM.DEFAULT.MODEL.QUEUE");
  ASSERT_TRUE(Open(h, &od2, XBOO_INPUT_EXCLUSIVE, &q2).ok());
  std::string name2 = Field(od2.ObjectName, 48);
  EXPECT_NE(name1, name2) << "each open makes a new queue";

  XBLONG sel[] = {XBIA_DEFINITION_TYPE, XBIA_Q_TYPE};
  XBLONG ints[2];
  Rc r;
  // Confirms that the model produced an ordinary local queue whose definition is temporary, which
  // is what makes it go away on close.
  XBINQ(h, q1, 2, sel, 2, ints, 0, nullptr, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(ints[0], XBQDT_TEMPORARY_DYNAMIC);
  EXPECT_EQ(ints[1], XBQT_LOCAL);

  // Others can put to it by name while it exists.
  XBHCONN other = Conn();
  XBHOBJ out = 0;
  ASSERT_TRUE(OpenQ(other, name1, kOutputOpts, &out).ok());
  ASSERT_TRUE(Put(other, out, "reply").ok());
  std::string text;
  EXPECT_TRUE(Get(h, q1, &text).ok());
  EXPECT_EQ(text, "reply");

  // Closing deletes it; ending the connection deletes the other.
  ASSERT_TRUE(Close(h, &q1).ok());
  // The control command returns 1 for a queue that does not exist and 0 for one that does. The
  // first queue is gone after its close, while the second, still open, is there until its
  // connection ends.
  EXPECT_EQ(qm_.Ctl({"queue", name1}), 1);
  EXPECT_EQ(Put(other, out, "late").rc, XBRC_Q_DELETED);
  EXPECT_EQ(qm_.Ctl({"queue", name2}), 0);
  // h was the first connection made, so its stored copy is the first element. It is removed before
  // the disconnect so that TearDown does not try to end it again.
  conns_.erase(conns_.begin());
  ASSERT_TRUE(Disconnect(&h).ok());
  EXPECT_EQ(qm_.Ctl({"queue", name2}), 1);

  // A fixed name without "*" is taken as it stands.
  XBOD fixed = NewOD("SYSTEM.DEFAULT.MODEL.QUEUE");
  SetField(fixed.DynamicQName, "MY.REPLY");
  XBHOBJ q3 = 0;
  ASSERT_TRUE(Open(other, &fixed, XBOO_INPUT_SHARED, &q3).ok());
  EXPECT_EQ(Field(fixed.ObjectName, 48), "MY.REPLY");
  // The copy keeps the fixed dynamic name, but its object name is by now the queue that was
  // created. The model's name has to be put back to ask for the same queue a second time.
  XBOD again = fixed;
  SetField(again.ObjectName, "SYSTEM.DEFAULT.MODEL.QUEUE");
  XBHOBJ q4 = 0;
  EXPECT_EQ(Open(other, &again, XBOO_INPUT_SHARED, &q4).rc, XBRC_OBJECT_ALREADY_EXISTS);
}

// Counts handles against a limit of 4. Three opens leave one free, so a managed subscription,
// which takes two, is refused; that the fourth open then works shows that the refusal kept
// nothing. After two closes 2 + 2 = 4 fit, and the next open is refused again.
TEST_F(ClientTest, HandleLimitCountsObjectsAndSubscriptions) {
  StartQM("queueManager: {name: QM1, maxHandles: 4}\nqueues: [{name: DEV.QUEUE.1}]\n");
  XBHCONN h = Conn();
  XBHOBJ q[4] = {};
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &q[i]).ok()) << i;
  // A managed subscription needs two handles: its queue and itself.
  XBSD sd = NewSD("a/b", XBSO_CREATE | XBSO_MANAGED);
  XBHOBJ managedQ = 0, hsub = 0;
  Rc r;
  XBSUB(h, &sd, &managedQ, &hsub, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_HANDLE_NOT_AVAILABLE);
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &q[3]).ok());
  XBHOBJ extra = 0;
  EXPECT_EQ(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &extra).rc, XBRC_HANDLE_NOT_AVAILABLE);
  ASSERT_TRUE(Close(h, &q[0]).ok());
  ASSERT_TRUE(Close(h, &q[1]).ok());
  XBSUB(h, &sd, &managedQ, &hsub, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &extra).rc, XBRC_HANDLE_NOT_AVAILABLE);
  // The limit is per connection.
  XBHCONN other = Conn();
  EXPECT_TRUE(OpenQ(other, "DEV.QUEUE.1", kOutputOpts, &extra).ok());
}

// Inhibits a queue through one handle and checks the effect on two others that were already open,
// so the setting has to act on the queue itself.
TEST_F(ClientTest, SetInhibitsPutsAndGets) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ set = 0, out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_SET | XBOO_INQUIRE, &set).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  // Puts a message before the queue is inhibited. The get would otherwise have nothing to return,
  // and its reason would not show that gets are inhibited.
  ASSERT_TRUE(Put(h, out, "m").ok());
  XBLONG sel[] = {XBIA_INHIBIT_PUT, XBIA_INHIBIT_GET};
  XBLONG vals[] = {XBQA_PUT_INHIBITED, XBQA_GET_INHIBITED};
  Rc r;
  XBSET(h, set, 2, sel, 2, vals, 0, nullptr, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(Put(h, out, "m").rc, XBRC_PUT_INHIBITED);
  EXPECT_EQ(Get(h, in, nullptr).rc, XBRC_GET_INHIBITED);
  XBLONG now[2];
  XBINQ(h, set, 2, sel, 2, now, 0, nullptr, &r.cc, &r.rc);
  EXPECT_EQ(now[0], XBQA_PUT_INHIBITED);
  EXPECT_EQ(now[1], XBQA_GET_INHIBITED);
  // Not one of the allowed values for an inhibit attribute.
  XBLONG bad[] = {7};
  XBSET(h, set, 1, sel, 1, bad, 0, nullptr, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_INHIBIT_VALUE_ERROR);
  // The maximum depth can be inquired but not set through this verb, so it is refused as a
  // selector and not as a value.
  XBLONG depthSel[] = {XBIA_MAX_Q_DEPTH};
  XBSET(h, set, 1, depthSel, 1, vals, 0, nullptr, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_SELECTOR_ERROR);
  XBSET(h, out, 2, sel, 2, vals, 0, nullptr, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_NOT_OPEN_FOR_SET);
}

// Character attributes follow the integers in their own buffer, each in its
// full length; a buffer too short for them changes nothing.
TEST_F(ClientTest, SetChangesACharacterAttributeBesideTheIntegers) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ set = 0, out = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_SET | XBOO_INQUIRE, &set).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  // The text selector stands before the integer one, yet each value is taken from its own buffer,
  // so the order among the selectors does not shift the data.
  XBLONG sel[] = {XBCA_TRIGGER_DATA, XBIA_INHIBIT_PUT};
  XBLONG inhibit[] = {XBQA_PUT_INHIBITED};
  char data[64] = "start job";  // NUL-padded
  Rc r;
  XBSET(h, set, 2, sel, 1, inhibit, sizeof data, data, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(Put(h, out, "m").rc, XBRC_PUT_INHIBITED);
  XBLONG ints[1] = {-1};
  char chars[64];
  XBINQ(h, set, 2, sel, 1, ints, sizeof chars, chars, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(ints[0], XBQA_PUT_INHIBITED);
  // The text went in padded with NULs and comes back padded with blanks: 9 characters and 55
  // blanks make the field of 64. The whole field is compared because Field would hide the padding.
  EXPECT_EQ(std::string(chars, sizeof chars), "start job" + std::string(55, ' '));

  XBLONG allow[] = {XBQA_PUT_ALLOWED};
  // 10 bytes where the attribute needs 64. The same call also asks to allow puts again, so an
  // integer applied before the length check would show in the inquiry that follows.
  char other[10] = "other";
  XBSET(h, set, 2, sel, 1, allow, sizeof other, other, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_CHAR_ATTR_LENGTH_ERROR);
  XBINQ(h, set, 2, sel, 1, ints, sizeof chars, chars, &r.cc, &r.rc);
  EXPECT_EQ(ints[0], XBQA_PUT_INHIBITED) << "a refused set changes nothing";
  EXPECT_EQ(Field(chars, sizeof chars), "start job");
}

// ---------------------------------------------------------------------------
// Messages

TEST_F(ClientTest, PutGeneratesIdentifiersAndContext) {
  // Looks at what a put writes back into the caller's descriptor and options, and then at what the
  // receiver gets, to see that both have the same identifier and date.
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  XBMD md = NewMD();
  XBPMO pmo = NewPMO(XBPMO_NO_SYNCPOINT | XBPMO_NEW_MSG_ID | XBPMO_NEW_CORREL_ID);
  ASSERT_TRUE(Put(h, out, "hello", &md, &pmo).ok());
  XBBYTE24 zero{};
  // A zero field would mean that nothing was generated. The third comparison makes sure that the
  // two identifiers are not one value written twice.
  EXPECT_NE(std::memcmp(md.MsgId, zero, 24), 0);
  EXPECT_NE(std::memcmp(md.CorrelId, zero, 24), 0);
  EXPECT_NE(std::memcmp(md.MsgId, md.CorrelId, 24), 0);
  EXPECT_EQ(Field(md.PutDate, 8).size(), 8u);
  EXPECT_EQ(Field(md.PutTime, 8).size(), 8u);
  EXPECT_EQ(Field(pmo.ResolvedQName, 48), "DEV.QUEUE.1");
  XBMD request = NewMD();
  request.MsgType = XBMT_REQUEST;
  // A request that names no reply queue is refused, and being refused it leaves no message behind
  // that could upset the get below.
  EXPECT_EQ(Put(h, out, "who answers?", &request).rc, XBRC_MISSING_REPLY_TO_Q);
  XBMD md2 = NewMD();
  ASSERT_TRUE(Put(h, out, "again", &md2).ok());
  EXPECT_NE(std::memcmp(md.MsgId, md2.MsgId, 24), 0)
      << "a zero MsgId is always replaced by a new one";
  EXPECT_EQ(std::memcmp(md2.CorrelId, zero, 24), 0) << "CorrelId only on request";

  XBMD got = NewMD();
  std::string text;
  ASSERT_TRUE(Get(h, in, &text, &got).ok());
  EXPECT_EQ(text, "hello");
  EXPECT_EQ(std::memcmp(got.MsgId, md.MsgId, 24), 0);
  EXPECT_EQ(Field(got.PutDate, 8), Field(md.PutDate, 8));
  EXPECT_EQ(got.Persistence, XBPER_NOT_PERSISTENT) << "the queue's default";
}

// Puts three messages and looks for them by the identifiers that the puts generated. In the case
// where both must match, the two identifiers come from different messages, so nothing may be
// found.
TEST_F(ClientTest, GetMatchesByIdentifiers) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  XBMD m[3];
  for (int i = 0; i < 3; ++i) {
    m[i] = NewMD();
    XBPMO pmo = NewPMO(XBPMO_NEW_MSG_ID | XBPMO_NEW_CORREL_ID);
    ASSERT_TRUE(Put(h, out, "m" + std::to_string(i), &m[i], &pmo).ok());
  }
  struct Case {
    const char* what;
    int byMsgId;   // index of the message whose MsgId is given, -1 none
    int byCorrel;  // index of the message whose CorrelId is given, -1 none
    XBLONG match;
    const char* expected;  // nullptr: no message
  };
  const Case cases[] = {
      {"correlation id of the third", -1, 2, XBMO_MATCH_CORREL_ID, "m2"},
      {"message id of the second", 1, -1, XBMO_MATCH_MSG_ID, "m1"},
      {"both must match", 0, 1, XBMO_MATCH_MSG_ID | XBMO_MATCH_CORREL_ID, nullptr},
      {"ids given but not matched on", 2, 2, XBMO_NONE, "m0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    XBMD md = NewMD();
    if (c.byMsgId >= 0) std::memcpy(md.MsgId, m[c.byMsgId].MsgId, 24);
    if (c.byCorrel >= 0) std::memcpy(md.CorrelId, m[c.byCorrel].CorrelId, 24);
    // Browsing leaves the messages in place, and each case opens a new handle, so its cursor
    // starts at the front. The cases thus do not influence each other.
    XBGMO gmo = NewGMO(XBGMO_BROWSE_FIRST);
    gmo.MatchOptions = c.match;
    XBHOBJ browse = 0;
    ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_BROWSE, &browse).ok());
    std::string text;
    Rc r = Get(h, browse, &text, &md, &gmo);
    if (c.expected == nullptr) {
      EXPECT_EQ(r.rc, XBRC_NO_MSG_AVAILABLE);
    } else {
      EXPECT_TRUE(r.ok()) << r.rc;
      EXPECT_EQ(text, c.expected);
    }
    ASSERT_TRUE(Close(h, &browse).ok());
  }
  // A destructive get by CorrelId takes just that one.
  XBMD md = NewMD();
  std::memcpy(md.CorrelId, m[1].CorrelId, 24);
  XBGMO gmo = NewGMO();
  gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
  std::string text;
  ASSERT_TRUE(Get(h, in, &text, &md, &gmo).ok());
  EXPECT_EQ(text, "m1");
  // Three messages less the one that was taken leave two; the browses above removed none.
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "2");
}

// Follows one message of 20000 bytes through ever different buffers: refused at 10240 and at 0,
// then accepted cut off at 100. An empty message is queued behind it to check that a buffer of
// length zero is not an error in itself.
TEST_F(ClientTest, TruncationAndZeroLengthBuffers) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  std::string big(20000, 'x');
  // Makes the start of the message different from the rest, so a piece cut from the wrong place
  // would not match.
  big[0] = 'A';
  ASSERT_TRUE(Put(h, out, big).ok());
  ASSERT_TRUE(Put(h, out, "").ok());

  XBLONG len = -1;
  std::string text;
  Rc r = Get(h, in, &text, nullptr, nullptr, 10240, &len);
  EXPECT_EQ(r.cc, XBCC_FAILED);
  EXPECT_EQ(r.rc, XBRC_TRUNCATED_MSG_FAILED);
  EXPECT_EQ(len, 20000) << "the whole length is reported";
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "2") << "the message stays";
  r = Get(h, in, &text, nullptr, nullptr, 0, &len);
  EXPECT_EQ(r.rc, XBRC_TRUNCATED_MSG_FAILED) << "a zero-length buffer";
  EXPECT_EQ(len, 20000);

  XBGMO gmo = NewGMO(XBGMO_ACCEPT_TRUNCATED_MSG);
  r = Get(h, in, &text, nullptr, &gmo, 100, &len);
  EXPECT_EQ(r.cc, XBCC_WARNING);
  EXPECT_EQ(r.rc, XBRC_TRUNCATED_MSG_ACCEPTED);
  EXPECT_EQ(len, 20000);
  // With truncation accepted the buffer is filled with the first 100 bytes, while the length still
  // reports all 20000.
  EXPECT_EQ(text, big.substr(0, 100));
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "1") << "an accepted truncation removes the message";

  // The empty message fits a zero-length buffer.
  r = Get(h, in, &text, nullptr, nullptr, 0, &len);
  EXPECT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(len, 0);
  EXPECT_EQ(Get(h, in, &text).rc, XBRC_NO_MSG_AVAILABLE);
}

// Sends 4 MiB, which is 4194304 bytes, through the wire format and back with a buffer of exactly
// that size, so the upper limit itself is tested and not a value just below it.
TEST_F(ClientTest, MessageOfTheFullMaximumLengthRoundTrips) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  std::string big(4194304, '\0');
  // The second term shifts the pattern by one every 4096 bytes: byte 0 is 0, byte 1 is 7 and byte
  // 4096 is 1. Neighbouring blocks therefore differ, and one that is lost, doubled or swapped with
  // its neighbour is noticed.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + (i >> 12));
  ASSERT_TRUE(Put(h, out, big).ok());
  std::string text;
  XBLONG len = 0;
  Rc r = Get(h, in, &text, nullptr, nullptr, 4194304, &len);
  ASSERT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(len, 4194304);
  // Compared as a condition, since EXPECT_EQ would print both texts of 4 MiB if they differed.
  EXPECT_TRUE(text == big) << "the bytes come back unchanged";
}

// Two limits apply, 10 bytes for the queue and 2000 for the queue manager. 11 bytes break just the
// first; 2001 break both, and then the queue manager's reason is the one reported.
TEST_F(ClientTest, QueueFullAndMessageTooBig) {
  StartQM(
      "queueManager: {name: QM1, maxMsgLength: 2000}\nqueues:\n  - {name: SMALL, maxDepth: 2, "
      "maxMsgLength: 10}\n");
  XBHCONN h = Conn();
  XBHOBJ out = 0;
  ASSERT_TRUE(OpenQ(h, "SMALL", kOutputOpts, &out).ok());
  EXPECT_TRUE(Put(h, out, "1").ok());
  EXPECT_EQ(Put(h, out, "12345678901").rc, XBRC_MSG_TOO_BIG_FOR_Q);
  EXPECT_EQ(Put(h, out, std::string(2001, 'x')).rc, XBRC_MSG_TOO_BIG_FOR_Q_MGR);
  // Even a message far beyond what a frame may carry leaves the connection
  // working.
  EXPECT_EQ(Put(h, out, std::string(size_t{3} * 1024 * 1024, 'x')).rc, XBRC_MSG_TOO_BIG_FOR_Q_MGR);
  // The refused messages took no place, so this is the second message and still fits a maximum
  // depth of 2; the third is the one that finds the queue full.
  EXPECT_TRUE(Put(h, out, "2").ok());
  Rc r = Put(h, out, "3");
  EXPECT_EQ(r.cc, XBCC_FAILED);
  EXPECT_EQ(r.rc, XBRC_Q_FULL);
}

TEST_F(ClientTest, WaitingGetReceivesALaterMessageAndEndsAtItsInterval) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.2", kInputOpts, &in).ok());
  // Intervals are in milliseconds. Nothing is on the queue, so this get has to end by itself after
  // a fifth of a second.
  XBGMO gmo = NewGMO(XBGMO_WAIT, 200);
  EXPECT_EQ(Get(h, in, nullptr, nullptr, &gmo).rc, XBRC_NO_MSG_AVAILABLE);

  // Puts a message 100 ms later from a second thread, since this thread is by then blocked in the
  // get.
  std::thread putter([&] {
    // The control put comes from another process' point of view.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    qm_.Ctl({"put", "DEV.QUEUE.2", "late"});
  });
  // The 30 seconds are an upper bound for slow machines; the get returns as soon as the message is
  // there.
  gmo = NewGMO(XBGMO_WAIT, 30000);
  std::string text;
  Rc r = Get(h, in, &text, nullptr, &gmo);
  putter.join();
  EXPECT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(text, "late");

  gmo = NewGMO(XBGMO_WAIT, -5);
  EXPECT_EQ(Get(h, in, nullptr, nullptr, &gmo).rc, XBRC_WAIT_INTERVAL_ERROR);
}

TEST_F(ClientTest, ExpiredMessagesAreNeverReturned) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  XBMD md = NewMD();
  md.Expiry = 1;  // a tenth of a second
  ASSERT_TRUE(Put(h, out, "short", &md).ok());
  XBMD bad = NewMD();
  bad.Expiry = 0;
  // An expiry of zero is refused outright and not treated as a message that has already expired.
  EXPECT_EQ(Put(h, out, "x", &bad).rc, XBRC_EXPIRY_ERROR);
  // Three times the lifetime, so the message has surely expired when the get looks for it.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(Get(h, in, nullptr).rc, XBRC_NO_MSG_AVAILABLE);
}

// The messages are put in an order that matches neither their priorities nor the expected result.
// Higher priority comes out first, and the two of priority 0 keep the order in which they arrived.
TEST_F(ClientTest, PriorityOrderThenArrival) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  const std::pair<const char*, int> puts[] = {{"low1", 0}, {"high", 7}, {"low2", 0}, {"mid", 4}};
  for (auto& [t, p] : puts) {
    XBMD md = NewMD();
    md.Priority = p;
    ASSERT_TRUE(Put(h, out, t, &md).ok());
  }
  for (const char* want : {"high", "mid", "low1", "low2"}) {
    std::string text;
    ASSERT_TRUE(Get(h, in, &text).ok());
    EXPECT_EQ(text, want);
  }
}

TEST_F(ClientTest, BrowseWalksWithoutRemoving) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, br = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  // Opened for input as well as browsing, because removing the message under the cursor later in
  // the test is a destructive get.
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_BROWSE | XBOO_INPUT_SHARED, &br).ok());
  for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(Put(h, out, t).ok());
  std::string seen;
  XBGMO g = NewGMO(XBGMO_BROWSE_FIRST);
  std::string text;
  // Starts with the first message and switches to the next one after each success. The loop ends
  // at the first get that fails, which is when no message follows the cursor.
  while (Get(h, br, &text, nullptr, &g).ok()) {
    seen += text;
    g = NewGMO(XBGMO_BROWSE_NEXT);
  }
  EXPECT_EQ(seen, "abc");
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "3");
  // The walk above left the cursor behind the last message, so it is set back to the first. The
  // get under the cursor then takes "a", which lowers the depth from 3 to 2.
  g = NewGMO(XBGMO_BROWSE_FIRST);
  ASSERT_TRUE(Get(h, br, &text, nullptr, &g).ok());
  g = NewGMO(XBGMO_MSG_UNDER_CURSOR);
  ASSERT_TRUE(Get(h, br, &text, nullptr, &g).ok());
  EXPECT_EQ(text, "a");
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "2");
  XBHOBJ outOnly = out;
  g = NewGMO(XBGMO_BROWSE_FIRST);
  EXPECT_EQ(Get(h, outOnly, &text, nullptr, &g).rc, XBRC_NOT_OPEN_FOR_BROWSE);
  EXPECT_EQ(Get(h, outOnly, &text).rc, XBRC_NOT_OPEN_FOR_INPUT);
}

// Connection a works in units of work while b looks on, since what is uncommitted can be judged
// just from another connection. The steps follow a committed put, a put and a get that are backed
// out, gets that depend on persistence, and the end of a connection.
TEST_F(ClientTest, UnitsOfWork) {
  StartQM();
  XBHCONN a = Conn(), b = Conn();
  XBHOBJ out = 0, inA = 0, inB = 0;
  ASSERT_TRUE(OpenQ(a, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(a, "DEV.QUEUE.1", kInputOpts, &inA).ok());
  ASSERT_TRUE(OpenQ(b, "DEV.QUEUE.1", kInputOpts, &inB).ok());
  XBBO bo{};
  std::memcpy(bo.StrucId, XBBO_STRUC_ID, 4);
  bo.Version = XBBO_VERSION_1;
  Rc r;
  XBBEGIN(a, &bo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  XBPMO sync = NewPMO(XBPMO_SYNCPOINT);
  ASSERT_TRUE(Put(a, out, "uow1", nullptr, &sync).ok());
  EXPECT_EQ(Get(b, inB, nullptr).rc, XBRC_NO_MSG_AVAILABLE) << "uncommitted puts are invisible";
  std::string out1;
  qm_.Ctl({"queue", "DEV.QUEUE.1"}, &out1);
  // The uncommitted message is invisible to b, but the queue manager already holds it and counts
  // it apart.
  EXPECT_NE(out1.find("uncommitted=1"), std::string::npos) << out1;
  XBCMIT(a, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  std::string text;
  EXPECT_TRUE(Get(b, inB, &text).ok());

  // Backed-out put disappears; backed-out get comes back with a count.
  ASSERT_TRUE(Put(a, out, "uow2", nullptr, &sync).ok());
  XBBACK(a, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(Get(b, inB, nullptr).rc, XBRC_NO_MSG_AVAILABLE);
  ASSERT_TRUE(Put(a, out, "uow3").ok());
  XBGMO gsync = NewGMO(XBGMO_SYNCPOINT);
  ASSERT_TRUE(Get(a, inA, &text, nullptr, &gsync).ok());
  EXPECT_EQ(Get(b, inB, nullptr).rc, XBRC_NO_MSG_AVAILABLE)
      << "a message got in a unit of work is held";
  XBBACK(a, &r.cc, &r.rc);
  XBMD md = NewMD();
  ASSERT_TRUE(Get(b, inB, &text, &md).ok());
  EXPECT_EQ(text, "uow3");
  // The message was got once and backed out once, and the count tells the next reader about it.
  EXPECT_EQ(md.BackoutCount, 1);

  // Only persistent messages are taken in a unit of work when asked so.
  XBMD pers = NewMD();
  pers.Persistence = XBPER_PERSISTENT;
  ASSERT_TRUE(Put(a, out, "persistent", &pers).ok());
  ASSERT_TRUE(Put(a, out, "fleeting").ok());
  // Takes part in the unit of work just for persistent messages. Of the two gets, the one for
  // "persistent" is undone by the backout, and the one for "fleeting" took effect at once.
  XBGMO ifPers = NewGMO(XBGMO_SYNCPOINT_IF_PERSISTENT);
  ASSERT_TRUE(Get(a, inA, &text, nullptr, &ifPers).ok());
  ASSERT_TRUE(Get(a, inA, &text, nullptr, &ifPers).ok());
  XBBACK(a, &r.cc, &r.rc);
  ASSERT_TRUE(Get(b, inB, &text).ok());
  EXPECT_EQ(text, "persistent") << "the persistent one came back";
  EXPECT_EQ(Get(b, inB, &text).rc, XBRC_NO_MSG_AVAILABLE) << "the other was gone at once";

  // A connection that breaks backs out; a disconnect commits.
  ASSERT_TRUE(Put(a, out, "kept", nullptr, &sync).ok());
  // a was the first connection made. Its stored entry is made unusable before the disconnect
  // below, so TearDown passes it over, and its place is kept so that b remains the second.
  conns_[0] = XBHC_UNUSABLE_HCONN;
  ASSERT_TRUE(Disconnect(&a).ok());
  EXPECT_TRUE(Get(b, inB, &text).ok());
  EXPECT_EQ(text, "kept");
  // The two options contradict each other, and the put must say so instead of choosing one.
  XBPMO both = NewPMO(XBPMO_SYNCPOINT | XBPMO_NO_SYNCPOINT);
  XBHOBJ outB = 0;
  ASSERT_TRUE(OpenQ(b, "DEV.QUEUE.1", kOutputOpts, &outB).ok());
  EXPECT_EQ(Put(b, outB, "x", nullptr, &both).rc, XBRC_OPTIONS_ERROR);
}

// Puts a message without an open before it. The length 6 leaves out the terminating NUL of the
// text. The check for zero handles proves that the object opened for the put is closed again, even
// after the attempt that failed.
TEST_F(ClientTest, PutOneOpensPutsAndCloses) {
  StartQM();
  XBHCONN h = Conn();
  XBOD od = NewOD("DEV.QUEUE.3");
  XBMD md = NewMD();
  XBPMO pmo = NewPMO();
  const char text[] = "single";
  Rc r;
  XBPUT1(h, &od, &md, &pmo, 6, const_cast<char*>(text), &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  EXPECT_EQ(Field(od.ResolvedQName, 48), "DEV.QUEUE.3");
  EXPECT_EQ(Depth("DEV.QUEUE.3"), "1");
  XBOD bad = NewOD("NOPE");
  XBPUT1(h, &bad, &md, &pmo, 6, const_cast<char*>(text), &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_UNKNOWN_OBJECT_NAME);
  std::string out;
  qm_.Ctl({"connections"}, &out);
  EXPECT_NE(out.find("handles=0"), std::string::npos) << "put1 leaves no handle open: " << out;
}

// ---------------------------------------------------------------------------
// Publish/subscribe

class PubSubTest : public ClientTest {
 protected:
  // A managed subscription; returns the queue handle.
  XBHOBJ Subscribe(XBHCONN h, const char* topic, XBHOBJ* hsub,
                   XBLONG options = XBSO_CREATE | XBSO_MANAGED, Rc* rc = nullptr,
                   const char* name = nullptr) {
    // Without rc the helper itself expects the subscription to succeed; a caller who expects a
    // failure passes rc and judges the result. topic and name are handed on as pointers and must
    // live until the call returns. The subscription's own handle comes back through hsub.
    XBSD sd = NewSD(topic, options | XBSO_FAIL_IF_QUIESCING);
    if (name != nullptr) {
      sd.SubName.VSPtr = const_cast<char*>(name);
      sd.SubName.VSLength = static_cast<XBLONG>(std::strlen(name));
    }
    XBHOBJ q = 0;
    Rc r;
    XBSUB(h, &sd, &q, hsub, &r.cc, &r.rc);
    if (rc != nullptr) *rc = r;
    EXPECT_TRUE(rc != nullptr || r.ok()) << r.rc;
    return q;
  }
  // Publishes with a single put to a topic object, so no handle has to be opened or closed. The
  // topic goes into the object string, as it may be longer than a fixed object name. The result is
  // returned unchecked, since some tests expect a refusal.
  Rc Publish(XBHCONN h, const std::string& topic, const std::string& text, XBLONG pmoOptions = 0) {
    XBOD od = NewOD("", XBOT_TOPIC);
    od.ObjectString.VSPtr = const_cast<char*>(topic.c_str());
    od.ObjectString.VSLength = static_cast<XBLONG>(topic.size());
    XBMD md = NewMD();
    XBPMO pmo = NewPMO(XBPMO_NO_SYNCPOINT | pmoOptions);
    Rc r;
    XBPUT1(h, &od, &md, &pmo, static_cast<XBLONG>(text.size()), const_cast<char*>(text.data()),
           &r.cc, &r.rc);
    return r;
  }
};

TEST_F(PubSubTest, ManagedSubscriptionReceivesPublications) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ hsub = 0;
  XBHOBJ q = Subscribe(h, "price/fruit/apple", &hsub);
  ASSERT_GT(q, 0);
  std::string subs;
  qm_.Ctl({"subscriptions"}, &subs);
  EXPECT_NE(subs.find("managed=yes"), std::string::npos) << subs;
  EXPECT_NE(subs.find("dest=SYSTEM.MANAGED.NDURABLE."), std::string::npos) << subs;
  // Two topics on the same level are published, but the subscription names one of them, so exactly
  // one message may arrive.
  ASSERT_TRUE(Publish(h, "price/fruit/apple", "1.20").ok());
  ASSERT_TRUE(Publish(h, "price/fruit/pear", "0.90").ok());
  std::string text;
  XBMD md = NewMD();
  ASSERT_TRUE(Get(h, q, &text, &md).ok());
  EXPECT_EQ(text, "1.20");
  EXPECT_EQ(Get(h, q, &text).rc, XBRC_NO_MSG_AVAILABLE) << "another topic is not delivered";

  // Removing the subscription deletes its queue once the queue is closed.
  std::string dest = subs.substr(subs.find("dest=") + 5);
  dest = dest.substr(0, dest.find(' '));
  ASSERT_TRUE(Close(h, &hsub, XBCO_REMOVE_SUB).ok());
  ASSERT_TRUE(Close(h, &q).ok());
  EXPECT_EQ(qm_.Ctl({"queue", dest}), 1) << dest;
  qm_.Ctl({"subscriptions"}, &subs);
  EXPECT_EQ(subs, "");
}

TEST_F(PubSubTest, RetainedPublicationReachesANewSubscriptionAtOnce) {
  StartQM();
  XBHCONN h = Conn();
  // Both publications are made before anybody subscribes. Without the retain option they would
  // reach no one.
  ASSERT_TRUE(
      Publish(h, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES", "v1", XBPMO_RETAIN).ok());
  ASSERT_TRUE(
      Publish(h, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES", "v2", XBPMO_RETAIN).ok());
  XBHOBJ hsub = 0;
  XBHOBJ q = Subscribe(h, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES", &hsub);
  std::string text;
  XBGMO g = NewGMO(XBGMO_WAIT, 30000);
  ASSERT_TRUE(Get(h, q, &text, nullptr, &g).ok());
  EXPECT_EQ(text, "v2") << "the latest retained publication replaces the earlier";
  EXPECT_EQ(Get(h, q, &text).rc, XBRC_NO_MSG_AVAILABLE);

  // Asked for again.
  XBSRO sro{};
  std::memcpy(sro.StrucId, XBSRO_STRUC_ID, 4);
  sro.Version = XBSRO_VERSION_1;
  Rc r;
  XBSUBRQ(h, hsub, XBSR_ACTION_PUBLICATION, &sro, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok()) << r.rc;
  // Asking again sends the retained publication once more and reports how many were sent, here
  // one. The queue was empty before, so the get that follows can only return this one.
  EXPECT_EQ(sro.NumPubs, 1);
  EXPECT_TRUE(Get(h, q, &text).ok());

  // Only new publications, when asked so.
  XBHOBJ hsub2 = 0;
  XBHOBJ q2 = Subscribe(h, "$SYS/XB/INFO/QMGR/QM1/Monitor/METADATA/CLASSES", &hsub2,
                        XBSO_CREATE | XBSO_MANAGED | XBSO_NEW_PUBLICATIONS_ONLY);
  // The retained publication is still there, but this subscription asked just for what is
  // published after it was made.
  EXPECT_EQ(Get(h, q2, &text).rc, XBRC_NO_MSG_AVAILABLE);
}

// "#" stands for any number of levels, none included, so "a/#" matches "a" as well as "a/b/c"; "+"
// stands for exactly one. In "a/b#" the sign is not alone on its level and is taken as an ordinary
// character.
TEST_F(PubSubTest, WildcardsMatchWholeLevels) {
  StartQM();
  XBHCONN h = Conn();
  struct Case {
    const char* pattern;
    const char* topic;
    bool delivered;
  };
  const Case cases[] = {
      {"a/#", "a/b/c", true},   {"a/#", "a", true},         {"a/+", "a/b", true},
      {"a/+", "a/b/c", false},  {"+/b", "a/b", true},       {"#", "x/y/z", true},
      {"a/+/c", "a/x/c", true}, {"a/#/c", "a/x/y/c", true}, {"a/b", "a/bc", false},
      {"a/b#", "a/bc", false},  {"a/#", "ab/c", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " vs " + c.topic);
    XBHOBJ hsub = 0;
    XBHOBJ q = Subscribe(h, c.pattern, &hsub);
    ASSERT_TRUE(Publish(h, c.topic, "p").ok());
    EXPECT_EQ(Get(h, q, nullptr).ok(), c.delivered);
    // Each pattern gets its own subscription, which is removed before its queue is closed, so a
    // later case cannot receive through an earlier pattern.
    ASSERT_TRUE(Close(h, &hsub, XBCO_REMOVE_SUB).ok());
    ASSERT_TRUE(Close(h, &q).ok());
  }
  // A wildcard subscription also receives matching retained publications.
  ASSERT_TRUE(Publish(h, "r/one", "1", XBPMO_RETAIN).ok());
  ASSERT_TRUE(Publish(h, "r/two", "2", XBPMO_RETAIN).ok());
  XBHOBJ hsub = 0;
  XBHOBJ q = Subscribe(h, "r/+", &hsub);
  EXPECT_TRUE(Get(h, q, nullptr).ok());
  EXPECT_TRUE(Get(h, q, nullptr).ok());
  EXPECT_EQ(Get(h, q, nullptr).rc, XBRC_NO_MSG_AVAILABLE);
  // A pattern can be subscribed to, but a publication needs one definite topic.
  EXPECT_EQ(Publish(h, "a/#", "x").rc, XBRC_TOPIC_STRING_ERROR) << "no publishing to a wildcard";
}

TEST_F(PubSubTest, DurableSubscriptionsSurviveAndResume) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ reply = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_INPUT_EXCLUSIVE | XBOO_INQUIRE, &reply).ok());
  // Create and resume together mean: make the subscription, or take it up again if it exists. The
  // later steps use the two options apart to see each one's own failure.
  const XBLONG durable = XBSO_CREATE | XBSO_RESUME | XBSO_DURABLE;
  XBSD sd = NewSD("stats/q/APP.Q1", durable);
  // A string literal, so the pointer stays valid when SubName is copied into the descriptors used
  // later in the test.
  const char* name = "XBPROM_stats/q/APP.Q1";
  sd.SubName.VSPtr = const_cast<char*>(name);
  sd.SubName.VSLength = static_cast<XBLONG>(std::strlen(name));
  XBHOBJ hsub = 0;
  Rc r;
  XBSUB(h, &sd, &reply, &hsub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  ASSERT_TRUE(Close(h, &hsub).ok()) << "closing keeps a durable subscription";
  ASSERT_TRUE(Publish(h, "stats/q/APP.Q1", "pub1").ok());
  std::string text;
  EXPECT_TRUE(Get(h, reply, &text).ok());
  EXPECT_EQ(text, "pub1");
  // h is the sole connection so far, so clearing the list keeps TearDown from ending it a second
  // time.
  conns_.clear();
  ASSERT_TRUE(Disconnect(&h).ok());

  // Still there after the connection ended, and delivering.
  qm_.Ctl({"publish", "stats/q/APP.Q1", "pub2"});
  // Published while no application was connected, the message still reached the queue, so the
  // subscription lives in the queue manager.
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "1");
  XBHCONN h2 = Conn();
  XBSD create = NewSD("stats/q/APP.Q1", XBSO_CREATE | XBSO_DURABLE);
  create.SubName = sd.SubName;
  XBHOBJ q2 = 0;
  ASSERT_TRUE(OpenQ(h2, "DEV.QUEUE.1", kInputOpts, &q2).ok());
  XBSUB(h2, &create, &q2, &hsub, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_SUB_ALREADY_EXISTS);
  // The topic is left empty: to resume, the name alone identifies the subscription.
  XBSD resume = NewSD("", XBSO_RESUME | XBSO_DURABLE);
  resume.SubName = sd.SubName;
  XBSUB(h2, &resume, &q2, &hsub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBHOBJ again = 0;
  XBSUB(h2, &resume, &q2, &again, &r.cc, &r.rc);
  // A subscription can be held by one handle at a time, even within the same connection.
  EXPECT_EQ(r.rc, XBRC_SUBSCRIPTION_IN_USE);
  ASSERT_TRUE(Close(h2, &hsub, XBCO_REMOVE_SUB).ok());
  XBSUB(h2, &resume, &q2, &hsub, &r.cc, &r.rc);
  // Once removed it cannot be resumed, and resume without create does not make a new one.
  EXPECT_EQ(r.rc, XBRC_NO_SUBSCRIPTION);
  std::string subs;
  qm_.Ctl({"subscriptions"}, &subs);
  EXPECT_EQ(subs, "");
}

// A durable subscription outlives its connection, so its queue must do so too. A temporary dynamic
// queue does not and is refused as destination; a missing name is refused because nobody could
// resume the subscription later.
TEST_F(PubSubTest, DurableSubscriptionNeedsAPredefinedQueueAndAName) {
  StartQM();
  XBHCONN h = Conn();
  XBOD od = NewOD("SYSTEM.DEFAULT.MODEL.QUEUE");
  XBHOBJ tmp = 0;
  ASSERT_TRUE(Open(h, &od, XBOO_INPUT_EXCLUSIVE, &tmp).ok());
  XBSD sd = NewSD("t/1", XBSO_CREATE | XBSO_DURABLE);
  const char* name = "D1";
  sd.SubName.VSPtr = const_cast<char*>(name);
  sd.SubName.VSLength = 2;
  XBHOBJ hsub = 0;
  Rc r;
  XBSUB(h, &sd, &tmp, &hsub, &r.cc, &r.rc);
  EXPECT_EQ(r.cc, XBCC_FAILED);
  EXPECT_EQ(r.rc, XBRC_INVALID_DESTINATION);
  XBSD unnamed = NewSD("t/1", XBSO_CREATE | XBSO_DURABLE | XBSO_MANAGED);
  XBSUB(h, &unnamed, &tmp, &hsub, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_SUB_NAME_ERROR);
  XBSD bad = NewSD("t/1", XBSO_CREATE);
  bad.StrucId[0] = 'Q';
  XBSUB(h, &bad, &tmp, &hsub, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_SD_ERROR);
}

// Makes one subscription that delivers to a queue of its own and one with a managed queue, then
// disconnects without closing either. Both must be gone, and the managed queue with them.
TEST_F(PubSubTest, NonDurableSubscriptionsEndWithTheirConnection) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ reply = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &reply).ok());
  XBSD sd = NewSD("x/y", XBSO_CREATE);
  XBHOBJ hsub = 0;
  Rc r;
  XBSUB(h, &sd, &reply, &hsub, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBHOBJ msub = 0;
  EXPECT_GT(Subscribe(h, "x/z", &msub), 0) << "a managed subscription gives its queue's handle";
  std::string subs;
  qm_.Ctl({"subscriptions"}, &subs);
  EXPECT_NE(subs.find("x/y"), std::string::npos);
  conns_.clear();
  ASSERT_TRUE(Disconnect(&h).ok());
  qm_.Ctl({"subscriptions"}, &subs);
  EXPECT_EQ(subs, "");
  std::string queues;
  qm_.Ctl({"queues"}, &queues);
  EXPECT_EQ(queues.find("SYSTEM.MANAGED"), std::string::npos) << "the managed queue went with it";
}

// ---------------------------------------------------------------------------
// Failures

TEST_F(ClientTest, InjectedReasonCodesAffectTheNextCalls) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  // The arguments are the verb, the reason code and the number of calls to fail. The first two
  // puts fail without storing anything, the third goes through, and the depth is therefore 1.
  ASSERT_EQ(qm_.Ctl({"inject", "XBPUT", "2053", "2"}), 0);
  EXPECT_EQ(Put(h, out, "a").rc, XBRC_Q_FULL);
  EXPECT_EQ(Put(h, out, "b").rc, XBRC_Q_FULL);
  EXPECT_TRUE(Put(h, out, "c").ok());
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "1");
  ASSERT_EQ(qm_.Ctl({"inject", "XBCONNX", "2059"}), 0);
  XBHCONN h2 = XBHC_UNUSABLE_HCONN;
  EXPECT_EQ(Connect("QM1", &h2).rc, XBRC_Q_MGR_NOT_AVAILABLE);
  // An injected broken connection really breaks it.
  ASSERT_EQ(qm_.Ctl({"inject", "XBPUT", "2009"}), 0);
  EXPECT_EQ(Put(h, out, "d").rc, XBRC_CONNECTION_BROKEN);
  // Once a connection is marked broken, Exchange returns before it touches the socket, so later
  // calls fail in the same way.
  EXPECT_EQ(Put(h, out, "e").rc, XBRC_CONNECTION_BROKEN);
}

TEST_F(ClientTest, DroppedConnectionsReportBrokenOnTheNextCall) {
  StartQM();
  XBHCONN a = Conn(), b = Conn();
  XBHOBJ qa = 0, qb = 0;
  ASSERT_TRUE(OpenQ(a, "DEV.QUEUE.1", kInputOpts, &qa).ok());
  ASSERT_TRUE(OpenQ(b, "DEV.QUEUE.1", kInputOpts, &qb).ok());
  // Atomic because the waiting thread writes it and this one reads it; -1 is not a reason code and
  // would show that the get did not return a result.
  std::atomic<XBLONG> waitingResult{-1};
  std::thread waiter([&] {
    XBGMO g = NewGMO(XBGMO_WAIT, 60000);
    waitingResult = Get(b, qb, nullptr, nullptr, &g).rc;
  });
  // Give the get time to reach the queue manager; whether it waits there or
  // is still on its way, the drop must end it with a broken connection.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  std::string out;
  ASSERT_EQ(qm_.Ctl({"drop-connections"}, &out), 0);
  // Both connections must be counted: the idle one and the one with a get under way.
  EXPECT_EQ(out, "dropped 2 connections\n");
  // The waiting get asked for 60 seconds, so a drop that did not wake it would hold the test up
  // here.
  waiter.join();
  EXPECT_EQ(waitingResult.load(), XBRC_CONNECTION_BROKEN);
  EXPECT_EQ(Get(a, qa, nullptr).rc, XBRC_CONNECTION_BROKEN);
  EXPECT_EQ(Get(a, qa, nullptr).rc, XBRC_CONNECTION_BROKEN) << "and stays broken";
  XBHCONN c = Conn();
  EXPECT_NE(c, XBHC_UNUSABLE_HCONN) << "new connections work";
}

TEST_F(ClientTest, QueueManagerThatEndsBreaksConnections) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ q = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &q).ok());
  // The server ends without taking leave of its clients. They learn of it from the socket, and
  // TearDown's check for a running queue manager skips the stop.
  qm_.Kill();
  EXPECT_EQ(Get(h, q, nullptr).rc, XBRC_CONNECTION_BROKEN);
  XBHCONN h2 = XBHC_UNUSABLE_HCONN;
  EXPECT_EQ(Connect("QM1", &h2).rc, XBRC_Q_MGR_NOT_AVAILABLE);
}

TEST_F(ClientTest, NoCallHangsOnAQueueManagerThatStopsAnswering) {
  StartQM();
  ::setenv("XBM_CALL_TIMEOUT_MS", "300", 1);
  XBHCONN h = Conn();
  XBHOBJ q = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &q).ok());
  // The process exists and its sockets stay open, but it no longer answers, so a deadline alone
  // can end the call. CallTimeoutMs reads the variable for each exchange; 300 ms of answer time
  // and the get's own 100 ms give about 400 ms instead of more than 10 seconds.
  qm_.Freeze();
  XBGMO g = NewGMO(XBGMO_WAIT, 100);
  Rc r = Get(h, q, nullptr, nullptr, &g);
  // Set going again before the result is checked, so that TearDown can stop it in the ordinary
  // way.
  qm_.Thaw();
  ::unsetenv("XBM_CALL_TIMEOUT_MS");
  EXPECT_EQ(r.rc, XBRC_CONNECTION_BROKEN);
}

// ---------------------------------------------------------------------------
// Message handles, status, callbacks

TEST_F(ClientTest, PropertiesTravelWithTheMessage) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ out = 0, in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  XBCMHO cmho{};
  std::memcpy(cmho.StrucId, XBCMHO_STRUC_ID, 4);
  cmho.Version = 1;
  // One handle carries the properties into the put and the other receives them from the get, so
  // what is read at the end must have travelled with the message.
  XBHMSG put = 0, got = 0;
  Rc r;
  XBCRTMH(h, &cmho, &put, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  XBCRTMH(h, &cmho, &got, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  XBSMPO smpo{};
  std::memcpy(smpo.StrucId, XBSMPO_STRUC_ID, 4);
  XBPD pd{};
  std::memcpy(pd.StrucId, XBPD_STRUC_ID, 4);
  // Sets one property on the handle put and returns the result, so each call below can state what
  // it expects. The name is passed by pointer and is copied out of the call's structure by length,
  // without its NUL.
  auto setProp = [&](const char* name, XBLONG type, XBLONG len, const void* v) {
    XBCHARV n{};
    n.VSPtr = const_cast<char*>(name);
    n.VSLength = static_cast<XBLONG>(std::strlen(name));
    Rc rr;
    XBSETMP(h, put, &smpo, &n, &pd, type, len, const_cast<void*>(v), &rr.cc, &rr.rc);
    return rr;
  };
  int32_t answer = 42;
  EXPECT_TRUE(setProp("app.answer", XBTYPE_INT32, 4, &answer).ok());
  EXPECT_TRUE(setProp("app.city", XBTYPE_STRING, 5, "Paris").ok());
  EXPECT_EQ(setProp("app.bad", 0x7777, 4, &answer).rc, XBRC_PROPERTY_TYPE_ERROR);
  // The type asks for eight bytes but the length says four; the mismatch is refused, as is the
  // unknown type above. Neither property may turn up in the list read later.
  EXPECT_EQ(setProp("app.short", XBTYPE_INT64, 4, &answer).rc, XBRC_PROPERTY_VALUE_TOO_BIG);
  XBPMO pmo = NewPMO();
  pmo.OriginalMsgHandle = put;
  ASSERT_TRUE(Put(h, out, "with props", nullptr, &pmo).ok());

  XBGMO gmo = NewGMO(XBGMO_PROPERTIES_IN_HANDLE);
  gmo.MsgHandle = got;
  ASSERT_TRUE(Get(h, in, nullptr, nullptr, &gmo).ok());
  XBIMPO impo{};
  std::memcpy(impo.StrucId, XBIMPO_STRUC_ID, 4);
  impo.Version = 1;
  char nameBuf[64];
  impo.ReturnedName.VSPtr = nameBuf;
  impo.ReturnedName.VSBufSize = sizeof nameBuf;
  XBCHARV n{};
  // The percent sign is a wildcard at the end of the name, so the inquiry walks through each
  // property that starts with "app.".
  n.VSPtr = const_cast<char*>("app.%");
  n.VSLength = 5;
  XBLONG type = 0, len = 0;
  char value[64];
  std::vector<std::string> names;
  impo.Options = XBIMPO_INQ_FIRST;
  // Asks for the first match, then for the next one after each success, until the call fails. That
  // failure must be the one for no further property, which is checked after the loop so that
  // another error is not taken for the end.
  for (;;) {
    XBINQMP(h, got, &impo, &n, &pd, &type, sizeof value, value, &len, &r.cc, &r.rc);
    if (!r.ok()) break;
    // WriteCharV reports the whole length of the name, which the 64 bytes of nameBuf hold with
    // room to spare here.
    names.emplace_back(nameBuf, static_cast<size_t>(impo.ReturnedName.VSLength));
    if (names.back() == "app.answer") {
      EXPECT_EQ(type, XBTYPE_INT32);
      int32_t v = 0;
      // Copied out bytewise, because the character buffer need not be aligned for an integer.
      std::memcpy(&v, value, 4);
      EXPECT_EQ(v, 42);
    }
    impo.Options = XBIMPO_INQ_NEXT;
  }
  EXPECT_EQ(r.rc, XBRC_PROPERTY_NOT_AVAILABLE);
  EXPECT_EQ(names, (std::vector<std::string>{"app.answer", "app.city"}));
  XBDMPO dmpo{};
  std::memcpy(dmpo.StrucId, XBDMPO_STRUC_ID, 4);
  XBCHARV city{};
  city.VSPtr = const_cast<char*>("app.city");
  city.VSLength = 8;
  XBDLTMP(h, got, &dmpo, &city, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok());
  XBINQMP(h, got, &impo, &city, &pd, &type, sizeof value, value, &len, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_PROPERTY_NOT_AVAILABLE);
  XBDMHO dmho{};
  std::memcpy(dmho.StrucId, XBDMHO_STRUC_ID, 4);
  XBDLTMH(h, &put, &dmho, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok());
  // Deleting a handle resets the caller's variable, in the same way as a disconnect resets its
  // own.
  EXPECT_EQ(put, XBHM_UNUSABLE_HMSG);
  XBHMSG gone = 99;
  XBDLTMH(h, &gone, &dmho, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_HMSG_ERROR);
}

// The queue holds one message, so of two asynchronous puts the second must fail. The put itself
// still reports success, and the failure appears in the status call, which reads the counts kept
// for the connection and starts them anew.
TEST_F(ClientTest, StatusCountsAsynchronousPuts) {
  StartQM("queueManager: {name: QM1}\nqueues:\n  - {name: TINY, maxDepth: 1}\n");
  XBHCONN h = Conn();
  XBHOBJ out = 0;
  ASSERT_TRUE(OpenQ(h, "TINY", kOutputOpts, &out).ok());
  XBPMO pmo = NewPMO(XBPMO_ASYNC_RESPONSE);
  EXPECT_TRUE(Put(h, out, "1", nullptr, &pmo).ok());
  EXPECT_TRUE(Put(h, out, "2", nullptr, &pmo).ok()) << "an asynchronous put reports later";
  XBSTS sts{};
  std::memcpy(sts.StrucId, XBSTS_STRUC_ID, 4);
  sts.Version = XBSTS_VERSION_2;
  Rc r;
  XBSTAT(h, XBSTAT_TYPE_ASYNC_ERROR, &sts, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(sts.PutSuccessCount, 1);
  EXPECT_EQ(sts.PutFailureCount, 1);
  EXPECT_EQ(sts.CompCode, XBCC_FAILED);
  EXPECT_EQ(sts.Reason, XBRC_Q_FULL);
  // These fields must name the queue although the put was given a handle and not a name.
  EXPECT_EQ(Field(sts.ObjectName, 48), "TINY") << "the queue of the first failure";
  EXPECT_EQ(Field(sts.ResolvedObjectName, 48), "TINY");
  EXPECT_EQ(Field(sts.ObjectQMgrName, 48), "QM1");
  XBSTAT(h, XBSTAT_TYPE_ASYNC_ERROR, &sts, &r.cc, &r.rc);
  EXPECT_EQ(sts.PutSuccessCount, 0) << "counts start again after each status";
  EXPECT_EQ(sts.PutFailureCount, 0);
  EXPECT_EQ(Field(sts.ObjectName, 48), "");

  // The same for a put of one message to a queue named in its descriptor.
  XBOD od = NewOD("TINY");
  XBMD md = NewMD();
  const char text[] = "3";
  // pmo still carries the asynchronous option, and the queue is still full, so this put fails as
  // well and is reported by the next status call.
  XBPUT1(h, &od, &md, &pmo, 1, const_cast<char*>(text), &r.cc, &r.rc);
  EXPECT_TRUE(r.ok()) << r.rc;
  XBSTAT(h, XBSTAT_TYPE_ASYNC_ERROR, &sts, &r.cc, &r.rc);
  EXPECT_EQ(sts.PutFailureCount, 1);
  EXPECT_EQ(Field(sts.ObjectName, 48), "TINY");
}

// What a callback saw, filled on the consumer thread and read by the test. mu guards the fields
// and cv signals each new call, so a test waits for a condition on the contents rather than for a
// fixed time.
struct Received {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> texts;
  std::vector<XBLONG> callTypes;
  std::vector<XBLONG> reasons;
  void* area = nullptr;
  std::thread::id thread;
};

// Records each call, with or without a message. The callback area from the registration leads it
// to the Received to fill. Event, start and stop calls add a type and a reason but no text, so
// texts can be shorter than callTypes.
void OnMessage(XBHCONN, XBMD* md, XBGMO*, XBPTR buf, XBCBC* ctx) {
  auto* rec = static_cast<Received*>(ctx->CallbackArea);
  std::lock_guard<std::mutex> lk(rec->mu);
  rec->callTypes.push_back(ctx->CallType);
  rec->reasons.push_back(ctx->Reason);
  rec->area = ctx->ConnectionArea;
  rec->thread = std::this_thread::get_id();
  if (md != nullptr && buf != nullptr)
    rec->texts.emplace_back(static_cast<char*>(buf), static_cast<size_t>(ctx->DataLength));
  rec->cv.notify_all();
}

// What the callbacks of a test received. A member of the fixture, so that it
// outlives the consumer thread: TearDown's disconnect joins that thread, and a
// callback still running when the test body returns would otherwise use a
// record that is gone.
class CallbackTest : public ClientTest {
 protected:
  Received rec;
};

TEST_F(CallbackTest, CallbacksDeliverMessagesOnALibraryThread) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ in = 0, out = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  XBCBD cbd{};
  std::memcpy(cbd.StrucId, XBCBD_STRUC_ID, 4);
  cbd.Version = XBCBD_VERSION_1;
  cbd.CallbackType = XBCBT_MESSAGE_CONSUMER;
  // Asks for a call when consumption starts and another when it stops. With three messages this
  // makes five calls, which the size check below relies on.
  cbd.Options = XBCBDO_START_CALL | XBCBDO_STOP_CALL;
  cbd.CallbackFunction = reinterpret_cast<XBPTR>(&OnMessage);
  cbd.CallbackArea = &rec;
  cbd.MaxMsgLength = -1;
  XBMD md = NewMD();
  XBGMO gmo = NewGMO();
  Rc r;
  XBCB(h, XBOP_REGISTER, &cbd, in, &md, &gmo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBCTLO ctlo{};
  std::memcpy(ctlo.StrucId, XBCTLO_STRUC_ID, 4);
  ctlo.Version = 1;
  // Only the address of this variable matters: it must come back in the callback's context as the
  // connection area.
  int marker = 0;
  ctlo.ConnectionArea = &marker;
  XBCTL(h, XBOP_START, &ctlo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  for (const char* t : {"one", "two", "three"}) ASSERT_TRUE(Put(h, out, t).ok());
  {
    std::unique_lock<std::mutex> lk(rec.mu);
    ASSERT_TRUE(
        rec.cv.wait_for(lk, std::chrono::seconds(30), [&] { return rec.texts.size() == 3; }));
  }
  // The stop comes before the lock is taken. The stop call itself runs OnMessage, which needs the
  // same mutex, so holding it here would block both sides.
  XBCTL(h, XBOP_STOP, &ctlo, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok());
  std::lock_guard<std::mutex> lk(rec.mu);
  EXPECT_EQ(rec.texts, (std::vector<std::string>{"one", "two", "three"}));
  ASSERT_GE(rec.callTypes.size(), 5u);
  EXPECT_EQ(rec.callTypes.front(), XBCBCT_START_CALL);
  // The first call was the start call, so the one at index 1 is the first message.
  EXPECT_EQ(rec.callTypes[1], XBCBCT_MSG_REMOVED);
  EXPECT_EQ(rec.callTypes.back(), XBCBCT_STOP_CALL);
  EXPECT_EQ(rec.area, &marker);
  EXPECT_NE(rec.thread, std::this_thread::get_id()) << "delivered on a thread of the library";
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "0");
  XBCB(h, XBOP_DEREGISTER, &cbd, in, &md, &gmo, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok());
  XBCB(h, XBOP_DEREGISTER, &cbd, in, &md, &gmo, &r.cc, &r.rc);
  EXPECT_EQ(r.rc, XBRC_CALLBACK_NOT_REGISTERED);
}

// Stops consumption from inside the callback once two messages came.
void StopAfterTwo(XBHCONN hconn, XBMD* md, XBGMO* gmo, XBPTR buf, XBCBC* ctx) {
  OnMessage(hconn, md, gmo, buf, ctx);
  auto* rec = static_cast<Received*>(ctx->CallbackArea);
  // The count is copied under the lock and the lock released before the stop, so no test mutex is
  // held while the library is called. The stop runs on the consumer thread itself, which cannot
  // wait for its own end.
  size_t n = 0;
  {
    std::lock_guard<std::mutex> lk(rec->mu);
    n = rec->texts.size();
  }
  if (n == 2) {
    XBCTLO ctlo{};
    std::memcpy(ctlo.StrucId, XBCTLO_STRUC_ID, 4);
    XBLONG cc = 0, rc = 0;
    XBCTL(hconn, XBOP_STOP, &ctlo, &cc, &rc);
  }
}

TEST_F(CallbackTest, StartWaitReturnsWhenACallbackStopsConsumption) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ in = 0, out = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  for (const char* t : {"a", "b", "c"}) ASSERT_TRUE(Put(h, out, t).ok());
  XBCBD cbd{};
  std::memcpy(cbd.StrucId, XBCBD_STRUC_ID, 4);
  cbd.Version = XBCBD_VERSION_1;
  cbd.CallbackType = XBCBT_MESSAGE_CONSUMER;
  cbd.CallbackFunction = reinterpret_cast<XBPTR>(&StopAfterTwo);
  cbd.CallbackArea = &rec;
  cbd.MaxMsgLength = 16;
  XBMD md = NewMD();
  XBGMO gmo = NewGMO();
  Rc r;
  XBCB(h, XBOP_REGISTER, &cbd, in, &md, &gmo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBCTLO ctlo{};
  std::memcpy(ctlo.StrucId, XBCTLO_STRUC_ID, 4);
  // Returns only when consumption has stopped, so the messages were put beforehand and the stop
  // has to come from the callback.
  XBCTL(h, XBOP_START_WAIT, &ctlo, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok()) << r.rc;
  {
    std::lock_guard<std::mutex> lk(rec.mu);
    EXPECT_EQ(rec.texts, (std::vector<std::string>{"a", "b"}));
  }
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "1") << "nothing is consumed after the stop";
  // Consumption can start again.
  XBCTL(h, XBOP_START, &ctlo, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok()) << r.rc;
  std::unique_lock<std::mutex> lk(rec.mu);
  // The third message raises the count to 3, and StopAfterTwo stops at exactly 2, so consumption
  // goes on this time. The lock is a local of the test body and is released before TearDown
  // disconnects.
  ASSERT_TRUE(rec.cv.wait_for(lk, std::chrono::seconds(30), [&] { return rec.texts.size() == 3; }));
}

// A plain consumer that records through OnMessage. It does not ask for start and stop calls, so
// callTypes holds just messages and events.
XBCBD ConsumerOf(Received* rec) {
  XBCBD cbd{};
  std::memcpy(cbd.StrucId, XBCBD_STRUC_ID, 4);
  cbd.Version = XBCBD_VERSION_1;
  cbd.CallbackType = XBCBT_MESSAGE_CONSUMER;
  cbd.CallbackFunction = reinterpret_cast<XBPTR>(&OnMessage);
  cbd.CallbackArea = rec;
  cbd.MaxMsgLength = -1;
  return cbd;
}

XBCTLO ControlOptions() {
  XBCTLO ctlo{};
  std::memcpy(ctlo.StrucId, XBCTLO_STRUC_ID, 4);
  ctlo.Version = 1;
  return ctlo;
}

// Threads that start consumption at the same moment: one starts it, the
// others are told that it runs; none ends the process.
TEST_F(CallbackTest, ConcurrentStartsOfConsumptionStartItOnce) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  XBCBD cbd = ConsumerOf(&rec);
  XBMD md = NewMD();
  XBGMO gmo = NewGMO();
  Rc r;
  XBCB(h, XBOP_REGISTER, &cbd, in, &md, &gmo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  constexpr int kThreads = 4;
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> ready{0};
    // Sized in advance so that each thread writes its own element and none is moved while others
    // write.
    std::vector<Rc> results(kThreads);
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        XBCTLO ctlo = ControlOptions();
        ++ready;
        // Spins until the last thread has arrived, which brings the four starts as close together
        // as possible. The 100 rounds repeat this to give a rare order of events a chance to
        // occur.
        while (ready < kThreads) {
        }
        XBCTL(h, XBOP_START, &ctlo, &results[static_cast<size_t>(t)].cc,
              &results[static_cast<size_t>(t)].rc);
      });
    }
    for (auto& t : threads) t.join();
    int started = 0;
    for (const Rc& res : results) {
      if (res.ok()) {
        ++started;
      } else {
        EXPECT_EQ(res.rc, XBRC_CALL_IN_PROGRESS);
      }
    }
    // Neither zero nor two starts will do: exactly one thread wins, and the others were checked
    // above to have got the reason for a call in progress.
    ASSERT_EQ(started, 1) << "round " << round;
    XBCTLO ctlo = ControlOptions();
    // Consumption must be stopped before the next round, or no thread of that round could start
    // it.
    XBCTL(h, XBOP_STOP, &ctlo, &r.cc, &r.rc);
    ASSERT_TRUE(r.ok()) << r.rc;
  }
}

// A consumer whose get fails (here: the queue is get-inhibited) hears of
// the failure once, as an event call with the reason, and is not called
// again and again; once gets work again it receives the messages.
TEST_F(CallbackTest, AConsumerWhoseGetFailsHearsOfItOnceAndGoesOn) {
  StartQM();
  XBHCONN h = Conn();
  XBHOBJ in = 0, out = 0, set = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kOutputOpts, &out).ok());
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_SET, &set).ok());
  // Switches gets on the queue off or on through a handle of its own. A failed ASSERT in it ends
  // the lambda and not the test.
  auto inhibit = [&](XBLONG value) {
    XBLONG sel[] = {XBIA_INHIBIT_GET};
    Rc r;
    XBSET(h, set, 1, sel, 1, &value, 0, nullptr, &r.cc, &r.rc);
    ASSERT_TRUE(r.ok()) << r.rc;
  };
  // Inhibited before consumption starts, so the consumer's very first get already fails.
  inhibit(XBQA_GET_INHIBITED);
  XBCBD cbd = ConsumerOf(&rec);
  XBMD md = NewMD();
  XBGMO gmo = NewGMO();
  Rc r;
  XBCB(h, XBOP_REGISTER, &cbd, in, &md, &gmo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBCTLO ctlo = ControlOptions();
  XBCTL(h, XBOP_START, &ctlo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  {
    std::unique_lock<std::mutex> lk(rec.mu);
    ASSERT_TRUE(
        rec.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !rec.reasons.empty(); }));
  }
  // The first report has arrived by now. The second of waiting gives repeated reports time to show
  // up, and the exact comparison after it would then fail.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  {
    std::lock_guard<std::mutex> lk(rec.mu);
    EXPECT_EQ(rec.callTypes, std::vector<XBLONG>{XBCBCT_EVENT_CALL});
    EXPECT_EQ(rec.reasons, std::vector<XBLONG>{XBRC_GET_INHIBITED});
  }
  // Gets are allowed again without restarting consumption or registering anew, so the consumer has
  // to recover by itself.
  inhibit(XBQA_GET_ALLOWED);
  ASSERT_TRUE(Put(h, out, "after").ok());
  {
    std::unique_lock<std::mutex> lk(rec.mu);
    ASSERT_TRUE(rec.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !rec.texts.empty(); }));
    EXPECT_EQ(rec.texts, std::vector<std::string>{"after"});
    EXPECT_EQ(rec.callTypes.back(), XBCBCT_MSG_REMOVED);
  }
  XBCTL(h, XBOP_STOP, &ctlo, &r.cc, &r.rc);
  EXPECT_TRUE(r.ok());
}

TEST_F(CallbackTest, EventHandlerHearsOfABrokenConnection) {
  StartQM();
  XBHCONN h = Conn();
  XBCBD cbd{};
  std::memcpy(cbd.StrucId, XBCBD_STRUC_ID, 4);
  cbd.Version = XBCBD_VERSION_1;
  cbd.CallbackType = XBCBT_EVENT_HANDLER;
  cbd.CallbackFunction = reinterpret_cast<XBPTR>(&OnMessage);
  cbd.CallbackArea = &rec;
  Rc r;
  // An event handler belongs to the connection and not to an object, so there is no object handle,
  // descriptor or get option to pass.
  XBCB(h, XBOP_REGISTER, &cbd, 0, nullptr, nullptr, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok()) << r.rc;
  XBHOBJ in = 0;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", kInputOpts, &in).ok());
  XBCTLO ctlo{};
  std::memcpy(ctlo.StrucId, XBCTLO_STRUC_ID, 4);
  XBCTL(h, XBOP_START, &ctlo, &r.cc, &r.rc);
  ASSERT_TRUE(r.ok());
  qm_.Ctl({"drop-connections"});
  // The application's own get and the event handler must both learn of the break, the handler on
  // the library's thread, which is why the test then waits for it.
  EXPECT_EQ(Get(h, in, nullptr).rc, XBRC_CONNECTION_BROKEN);
  std::unique_lock<std::mutex> lk(rec.mu);
  ASSERT_TRUE(rec.cv.wait_for(lk, std::chrono::seconds(30), [&] { return !rec.reasons.empty(); }));
  EXPECT_EQ(rec.callTypes[0], XBCBCT_EVENT_CALL);
  EXPECT_EQ(rec.reasons[0], XBRC_CONNECTION_BROKEN);
}

// What a callback may do to another consumer of its connection: the three
// ways a consumer stops receiving.
struct OtherConsumer {
  const char* name;
  XBLONG operation;  // XBCB operation, or 0 to close the consumer's object
};

// The state of one case, shared by the callbacks of its three consumers. other and operation are
// set before consumption starts and tell the first callback what to do; called then shows who was
// called and in which order.
struct RoundRecord {
  std::mutex mu;
  std::condition_variable cv;
  XBHOBJ other = 0;
  XBLONG operation = 0;
  std::vector<XBHOBJ> called;  // the object of every message delivered
  XBLONG otherRc = -1;         // the reason of what the first callback did to the other
};

// The first consumer's callback: deregisters, suspends or closes the
// second consumer's object, then records the call.
void ActOnTheOther(XBHCONN hconn, XBMD*, XBGMO*, XBPTR, XBCBC* ctx) {
  auto* rec = static_cast<RoundRecord*>(ctx->CallbackArea);
  XBLONG cc = 0, rc = 0;
  // otherRc is still -1 until the first message has been handled, so the action is carried out
  // once.
  if (ctx->CallType == XBCBCT_MSG_REMOVED && rec->otherRc == -1) {
    if (rec->operation == 0) {
      XBHOBJ h = rec->other;
      XBCLOSE(hconn, &h, XBCO_NONE, &cc, &rc);
    } else {
      XBCBD cbd{};
      std::memcpy(cbd.StrucId, XBCBD_STRUC_ID, 4);
      XBCB(hconn, rec->operation, &cbd, rec->other, nullptr, nullptr, &cc, &rc);
    }
  }
  std::lock_guard<std::mutex> lk(rec->mu);
  // Holds the result of the action, which the test expects to be XBRC_NONE; without that check a
  // failed action could pass unnoticed. The lock is taken after the library calls, not around
  // them.
  if (rec->otherRc == -1) rec->otherRc = rc;
  rec->called.push_back(ctx->Hobj);
  rec->cv.notify_all();
}

void RecordRound(XBHCONN, XBMD*, XBGMO*, XBPTR, XBCBC* ctx) {
  auto* rec = static_cast<RoundRecord*>(ctx->CallbackArea);
  std::lock_guard<std::mutex> lk(rec->mu);
  rec->called.push_back(ctx->Hobj);
  rec->cv.notify_all();
}

// The records of a test's cases outlive the consumer threads, which
// TearDown's disconnects end.
class RoundTest : public ClientTest {
 protected:
  // A list and not a vector, because the registered callbacks keep a pointer to their record, and
  // adding to a list leaves the addresses of earlier elements as they are.
  std::list<RoundRecord> records;
};

// Three consumers, each with a message waiting, are polled in the order of
// their objects. The first one's callback stops the second from receiving;
// the second must then not be called in the same round, before the third.
TEST_F(RoundTest, AConsumerStoppedByACallbackIsNotCalledLaterInTheSameRound) {
  const OtherConsumer cases[] = {
      {"deregistered", XBOP_DEREGISTER}, {"suspended", XBOP_SUSPEND}, {"closed", 0}};
  StartQM();
  for (const OtherConsumer& c : cases) {
    SCOPED_TRACE(c.name);
    XBHCONN h = Conn();
    const char* queues[] = {"DEV.QUEUE.1", "DEV.QUEUE.2", "DEV.QUEUE.3"};
    XBHOBJ in[3] = {0, 0, 0};
    for (int i = 0; i < 3; ++i) {
      ASSERT_TRUE(OpenQ(h, queues[i], kInputOpts, &in[i]).ok());
      XBHOBJ out = 0;
      ASSERT_TRUE(OpenQ(h, queues[i], kOutputOpts, &out).ok());
      ASSERT_TRUE(Put(h, out, "m").ok());
    }
    // The test depends on the order of the handles. Conn::consumers is a map keyed by object
    // handle, so it is walked in ascending order, and the second consumer is due right after the
    // first.
    ASSERT_LT(in[0], in[1]);
    ASSERT_LT(in[1], in[2]);
    RoundRecord& rec = records.emplace_back();
    rec.other = in[1];
    rec.operation = c.operation;
    for (int i = 0; i < 3; ++i) {
      XBCBD cbd{};
      std::memcpy(cbd.StrucId, XBCBD_STRUC_ID, 4);
      cbd.Version = XBCBD_VERSION_1;
      cbd.CallbackType = XBCBT_MESSAGE_CONSUMER;
      // The first consumer acts on the second; the other two merely record that they were called.
      cbd.CallbackFunction = reinterpret_cast<XBPTR>(i == 0 ? &ActOnTheOther : &RecordRound);
      cbd.CallbackArea = &rec;
      cbd.MaxMsgLength = -1;
      XBMD md = NewMD();
      XBGMO gmo = NewGMO();
      Rc r;
      XBCB(h, XBOP_REGISTER, &cbd, in[i], &md, &gmo, &r.cc, &r.rc);
      ASSERT_TRUE(r.ok()) << r.rc;
    }
    XBCTLO ctlo = ControlOptions();
    Rc r;
    XBCTL(h, XBOP_START, &ctlo, &r.cc, &r.rc);
    ASSERT_TRUE(r.ok()) << r.rc;
    {
      std::unique_lock<std::mutex> lk(rec.mu);
      // Waits for the third consumer. Once it has been called, the second one's turn in that round
      // is over, so a wrong call would already be in the record.
      ASSERT_TRUE(rec.cv.wait_for(lk, std::chrono::seconds(30), [&] {
        return std::find(rec.called.begin(), rec.called.end(), in[2]) != rec.called.end();
      }));
    }
    XBCTL(h, XBOP_STOP, &ctlo, &r.cc, &r.rc);
    ASSERT_TRUE(r.ok()) << r.rc;
    std::lock_guard<std::mutex> lk(rec.mu);
    EXPECT_EQ(rec.otherRc, XBRC_NONE);
    // Exactly the first and the third, in that order. The message for the second is still on its
    // queue, so it was not taken and dropped either.
    EXPECT_EQ(rec.called, (std::vector<XBHOBJ>{in[0], in[2]}));
    EXPECT_EQ(Depth("DEV.QUEUE.2"), "1") << "its message stays";
    // Uses the stored handle itself, which the disconnect resets, so TearDown passes over it.
    ASSERT_TRUE(Disconnect(&conns_.back()).ok());
    // The second queue still holds its message; the queues are emptied so that the next case
    // starts with one message each.
    for (const char* q : queues) qm_.Ctl({"clear-queue", q});
  }
}

// ---------------------------------------------------------------------------
// Many connections

TEST_F(ClientTest, TwoHundredConcurrentConnections) {
  StartQM();
  constexpr int kN = 200;
  // Given its full size at once, so each thread writes its own element without a lock.
  std::vector<XBHCONN> hs(kN, XBHC_UNUSABLE_HCONN);
  std::atomic<int> failures{0};
  std::atomic<int> ready{0};
  std::vector<std::thread> threads;
  threads.reserve(kN);
  for (int i = 0; i < kN; ++i) {
    threads.emplace_back([&, i] {
      XBCNO cno = NewCNO();
      // Odd numbers connect over TCP and even ones locally, which makes 100 of each kind at the
      // same time.
      if (i % 2 == 1) {
        // Half of them as clients over TCP.
        static thread_local XBCD cd{};
        cd.Version = XBCD_VERSION_11;
        SetField(cd.ChannelName, "APP.SVRCONN");
        std::string cn = qm_.ConnName();
        SetField(cd.ConnectionName, cn);
        cno.Version = XBCNO_VERSION_2;
        cno.Options |= XBCNO_CLIENT_BINDING;
        cno.ClientConnPtr = &cd;
      }
      if (!Connect("QM1", &hs[static_cast<size_t>(i)], &cno).ok()) {
        ++failures;
        return;
      }
      ++ready;
      XBHOBJ out = 0;
      if (!OpenQ(hs[static_cast<size_t>(i)], "DEV.QUEUE.1", kOutputOpts, &out).ok() ||
          !Put(hs[static_cast<size_t>(i)], out, "m" + std::to_string(i)).ok()) {
        // Counted rather than asserted, as a failed ASSERT in a thread would end just that
        // thread's function; the main thread checks the total after the joins.
        ++failures;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::string status;
  qm_.Ctl({"status"}, &status);
  // The threads have ended by now, but their connections are still open, so all 200 must be
  // counted here, and one message from each must be on the queue.
  EXPECT_NE(status.find("connections=200"), std::string::npos) << status;
  EXPECT_EQ(Depth("DEV.QUEUE.1"), "200");
  for (auto& h : hs) {
    if (h != XBHC_UNUSABLE_HCONN) {
      // Ended by the main thread, although each connection was made on another one.
      EXPECT_TRUE(Disconnect(&h).ok());
    }
  }
}

}  // namespace
