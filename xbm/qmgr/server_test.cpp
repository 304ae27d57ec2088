// xbqmsim as a process: its command line, its exit statuses, the control
// command, and its robustness against clients that send garbage or vanish.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "memscan.h"
#include "simqmgr.h"
#include "xbmcall.h"
#include "xbmwire.h"

// Tests xbqmsim from outside, as a child process, by three roads: raw wire frames over TCP, calls
// of the client library, and the control command. The raw road builds frames by hand and judges
// the server by the reason code it returns or by its closing the connection; a connect frame
// answered with reason 0 has to come before other requests. Tests on the ServerTest fixture share
// its way of starting and stopping a queue manager with default options, while the others start
// their own or spawn the programs directly to check exit status and output. Session cleanup on the
// server runs on its own time, so connection counts are polled.
extern char** environ;

namespace {

using namespace xbmtest;

// Success means the kernel completed the handshake, not that the server accepted: the connection
// may still sit in the listen queue, which the tests of the limits rely on. The caller owns the
// returned socket; -1 means no connection.
int TcpConnect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends the bytes as they stand, with no length or header added, so that broken frames can be sent
// too. The deadline is an absolute time, five seconds from the call.
bool SendRaw(int fd, const std::vector<uint8_t>& bytes) {
  return xbwire::SendAll(fd, bytes.data(), bytes.size(), xbwire::NowMs() + 5000) ==
         xbwire::IoResult::kOk;
}

// True when the server closed the connection (within 30 s).
bool ClosedByServer(int fd) {
  std::vector<uint8_t> body;
  // Whole frames that arrive before the close are read and dropped, so a server that answers first
  // and closes afterwards passes as well. The deadline starts anew with each frame.
  for (;;) {
    auto r = xbwire::RecvFrame(fd, &body, xbwire::kMaxFrame, xbwire::NowMs() + 30000);
    if (r == xbwire::IoResult::kClosed) return true;
    if (r != xbwire::IoResult::kOk) return false;
  }
}

std::vector<uint8_t> ConnectFrame() {
  xbwire::Writer w;
  w.Start(xbwire::Op::kConnect);
  w.Str("QM1");
  w.Str("raw test");
  w.Str("tester");
  w.I32(1);
  w.I32(0);
  // This byte goes with the two empty strings after it; ConnectWithPassword sends 1 here and fills
  // both.
  w.U8(0);
  w.Str("");
  w.Str("");
  w.Str("APP.SVRCONN");
  return w.Finish();
}

// Reads one reply and returns its reason code (-1 when none came).
int32_t ReplyReason(int fd, std::vector<uint8_t>* body = nullptr) {
  std::vector<uint8_t> b;
  if (xbwire::RecvFrame(fd, &b, xbwire::kMaxFrame, xbwire::NowMs() + 30000) !=
      xbwire::IoResult::kOk)
    return -1;
  // Four header bytes come first, then an integer that is passed over, then the reason at offset
  // 8. Further results of a reply start at offset 12, where callers that ask for the body read on.
  xbwire::Reader r(std::span<const uint8_t>(b).subspan(4));
  (void)r.I32();
  int32_t reason = r.I32();
  if (body != nullptr) *body = b;
  // A reply in which the reader ran into an error counts as no reply, so a half-read value is not
  // mistaken for a reason code.
  return r.ok() ? reason : -1;
}

// Gives a test its own queue manager with default options. gtest builds a new fixture object per
// test, so nothing a test leaves in the queue manager reaches the next one.
class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(qm_.Start({}), "");
    qm_.UseForLocalConnections();
  }
  void TearDown() override {
    // Stopping has to yield exit status 0, which makes a bad shutdown fail the test that led to
    // it. A queue manager that has already ended is not looked at here, so a test that might bring
    // it down asserts Running itself.
    if (qm_.Running()) {
      EXPECT_EQ(qm_.Stop(), 0) << qm_.Log();
    }
  }
  // The queue manager still serves applications and its control.
  void ExpectServing() {
    // Tries both roads in: the control socket with ping, then a login through the client library,
    // which needs a free place and a new session thread.
    std::string out;
    EXPECT_EQ(qm_.Ctl({"ping"}, &out), 0);
    EXPECT_EQ(out, "ok\n");
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    EXPECT_TRUE(Connect("QM1", &h).ok());
    EXPECT_TRUE(Disconnect(&h).ok());
  }
  // Waits until the queue manager counts `n` connections; false after 30 s.
  bool WaitForConnections(size_t n) {
    // 3000 rounds with a pause of 10 ms make up the 30 s; the time the control command itself
    // takes comes on top. Polling is needed because the server notices a closed socket some time
    // after the client closed it.
    for (int i = 0; i < 3000; ++i) {
      std::string out;
      qm_.Ctl({"connections"}, &out);
      // The command prints one line per connection, so the newlines are the count and an empty
      // output means 0.
      size_t lines = static_cast<size_t>(std::count(out.begin(), out.end(), '\n'));
      if (lines == n) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }
  SimulatedQMgr qm_;
};

TEST_F(ServerTest, MalformedFramesCloseOnlyTheirConnection) {
  // Logged in before the first bad frame and held open to the end, so harm done to other
  // connections by one of the cases would show on this one.
  int bystander = TcpConnect(qm_.Port());
  ASSERT_TRUE(SendRaw(bystander, ConnectFrame()));
  ASSERT_EQ(ReplyReason(bystander), 0);

  struct Case {
    const char* what;
    // True sends a good connect first, so the bytes meet the decoder of a logged-in session; false
    // makes them the first thing the server reads.
    bool connectFirst;
    std::vector<uint8_t> bytes;
  };
  // Writer fills in header and length, so frames built here are well formed on the outside and
  // wrong in their contents or their timing. The cases whose length itself is wrong are spelled
  // out as bytes instead.
  auto frame = [](xbwire::Op op, auto fill) {
    xbwire::Writer w;
    w.Start(op);
    fill(w);
    return w.Finish();
  };
  // Lengths are little-endian and count the bytes after the length field. The first case declares
  // 0x7FFFFFFF, or 2147483647 bytes; the second declares 2, less than the 4 bytes that version and
  // operation take.
  std::vector<Case> cases = {
      {"length beyond the limit", false, {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 1, 0}},
      {"frame shorter than its header", false, {2, 0, 0, 0, 1, 0}},
      {"request before connect", false,
       frame(xbwire::Op::kPut, [](xbwire::Writer& w) { w.I32(1); })},
      {"truncated connect", false,
       frame(xbwire::Op::kConnect, [](xbwire::Writer& w) { w.Str("QM1"); })},
      {"unknown operation", true, frame(static_cast<xbwire::Op>(77), [](xbwire::Writer&) {})},
      {"second connect", true, ConnectFrame()},
      {"selector count beyond the frame", true,
       frame(xbwire::Op::kInq,
             [](xbwire::Writer& w) {
               w.I32(1);
               // Claims 2147483647 selectors and sends none. The count has to be held against the
               // bytes left in the frame before memory is set aside for it.
               w.I32(0x7FFFFFFF);
             })},
      {"property count beyond the frame", true,
       frame(xbwire::Op::kPut,
             [](xbwire::Writer& w) {
               // The fields up to the property count follow the layout of a put request. A mistake
               // in one of them would get the frame refused early, and the count at the end would
               // go untested.
               w.I32(1);
               for (int i = 0; i < 6; ++i) w.I32(0);
               w.Str("");
               w.I32(0);
               w.I32(0);
               uint8_t id[24] = {};
               w.Bytes(id, 24);
               w.Bytes(id, 24);
               w.I32(0);
               for (int i = 0; i < 3; ++i) w.Str("");
               w.I32(0);
               for (int i = 0; i < 3; ++i) w.Str("");
               w.I32(0);
               w.Str("data");
               // Announces 1073741824 properties, with nothing after the count.
               w.I32(0x40000000);
             })},
      {"trailing bytes after the fields", true,
       frame(xbwire::Op::kClose,
             [](xbwire::Writer& w) {
               // Two integers make up a close request; the third is surplus. The server has to
               // notice that the frame goes on after its last field.
               w.I32(1);
               w.I32(0);
               w.I32(99);
             })},
      {"a 24-byte identifier of 3 bytes", true,
       frame(xbwire::Op::kGet,
             [](xbwire::Writer& w) {
               w.I32(1);
               w.Str("abc");
             })},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    int fd = TcpConnect(qm_.Port());
    ASSERT_GE(fd, 0);
    if (c.connectFirst) {
      ASSERT_TRUE(SendRaw(fd, ConnectFrame()));
      ASSERT_EQ(ReplyReason(fd), 0);
    }
    // The result is ignored on purpose: the server may close as soon as it has seen the length,
    // before the rest is sent.
    SendRaw(fd, c.bytes);
    EXPECT_TRUE(ClosedByServer(fd));
    ::close(fd);
  }
  // The well-behaved connection is untouched.
  xbwire::Writer ping;
  // Sent on the old connection, without a new login, so reason 0 shows that its session survived
  // the whole series.
  ping.Start(xbwire::Op::kPing);
  ASSERT_TRUE(SendRaw(bystander, ping.Finish()));
  EXPECT_EQ(ReplyReason(bystander), 0);
  ::close(bystander);
  ExpectServing();
  EXPECT_TRUE(WaitForConnections(0));
}

// A connect request that carries `password`; `trailing` bytes follow its
// fields (a malformed request).
std::vector<uint8_t> ConnectWithPassword(const std::string& password, int trailing = 0) {
  xbwire::Writer w;
  w.Start(xbwire::Op::kConnect);
  w.Str("QM1");
  w.Str("raw test");
  w.Str("tester");
  w.I32(1);
  w.I32(0);
  w.U8(1);
  w.Str("app");
  w.Str(password);
  w.Str("APP.SVRCONN");
  // Added before Finish, so the declared length covers these bytes: the frame arrives whole and is
  // wrong just by being longer than its fields.
  for (int i = 0; i < trailing; ++i) w.U8(0);
  return w.Finish();
}

// However a connect request ends (accepted, refused, malformed, or sent a
// second time on a live connection), no copy of its password stays in the
// queue manager's memory once the connection is gone.
TEST_F(ServerTest, ConnectRequestsLeaveNoPasswordBehind) {
  // The memory scan takes the secret in masked form together with this key; the clear text is made
  // for the connect frame.
  constexpr uint8_t kKey = 0x33;
  struct Case {
    const char* what;
    bool connectFirst;
    int trailing;
  };
  const Case cases[] = {
      {"accepted", false, 0},
      {"malformed", false, 3},
      {"second connect on a live connection", true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string masked = MaskedSecret(64, kKey);
    // Sized beforehand because Unmask writes through a bare pointer.
    std::string password(masked.size(), '\0');
    Unmask(masked, kKey, password.data());
    int fd = TcpConnect(qm_.Port());
    ASSERT_GE(fd, 0);
    if (c.connectFirst) {
      ASSERT_TRUE(SendRaw(fd, ConnectFrame()));
      ASSERT_EQ(ReplyReason(fd), 0);
    }
    ASSERT_TRUE(SendRaw(fd, ConnectWithPassword(password, c.trailing)));
    // An accepted login leaves the connection open, so the client ends it by shutting down its
    // sending side. In the other two cases the server closes by itself, because the request is
    // malformed or comes a second time.
    if (!c.connectFirst && c.trailing == 0) {
      EXPECT_EQ(ReplyReason(fd), 0);
      ::shutdown(fd, SHUT_WR);
    }
    EXPECT_TRUE(ClosedByServer(fd));
    ::close(fd);
    // The scan has to wait for the session to be gone: while it lives, its buffers may still hold
    // the request.
    ASSERT_TRUE(WaitForConnections(0));
    EXPECT_EQ(CountInMemory(qm_.Pid(), masked, kKey), 0);
  }
}

// True when a reply frame arrives on fd within `ms` milliseconds.
bool ReplyWithin(int fd, int64_t ms) {
  // The frame is taken off the socket and dropped, so a reply found here cannot be read again by
  // ReplyReason.
  std::vector<uint8_t> b;
  return xbwire::RecvFrame(fd, &b, xbwire::kMaxFrame, xbwire::NowMs() + ms) ==
         xbwire::IoResult::kOk;
}

// Connections that have not logged in are bounded: at the bound the queue
// manager accepts no more until one of them logs in or goes; then the
// waiting one is served.
TEST(ServerLimits, ConnectionsWaitingForLoginAreBounded) {
  SimulatedQMgr qm;
  SimulatedQMgr::Options o;
  o.scenario = "queueManager: {name: QM1}\nserver: {maxPendingLogins: 3}\n";
  ASSERT_EQ(qm.Start(o), "") << qm.Log();
  std::vector<int> idle;
  // These fill the three places for pending logins. The length sent is 0x00500000, or 5242880
  // bytes, of which four follow, so each session goes on waiting for the rest and keeps its place.
  for (int i = 0; i < 3; ++i) {
    idle.push_back(TcpConnect(qm.Port()));
    ASSERT_GE(idle.back(), 0);
    // Eight bytes of a frame that declares the largest length allowed.
    ASSERT_TRUE(SendRaw(idle.back(), {0x00, 0x00, 0x50, 0x00, 1, 0, 1, 0}));
  }
  const int late = TcpConnect(qm.Port());  // waits in the listen queue
  ASSERT_GE(late, 0);
  // The send succeeds although nobody has accepted the connection: the kernel keeps the frame
  // until a session reads it.
  ASSERT_TRUE(SendRaw(late, ConnectFrame()));
  // One second is far below the default login timeout of 30000 ms, so no idle connection is
  // expected to give up its place during this wait.
  EXPECT_FALSE(ReplyWithin(late, 1000)) << "served beyond the bound";
  ::close(idle[0]);
  // Answers the connect frame sent earlier; the client neither reconnects nor sends again. Closing
  // one idle connection took the pending logins from 3 to 2.
  EXPECT_EQ(ReplyReason(late), 0) << "served once a place became free";
  std::string out;
  // Two connections still wait for login at this point, and the control socket answers all the
  // same.
  EXPECT_EQ(qm.Ctl({"ping"}, &out), 0);
  for (size_t i = 1; i < idle.size(); ++i) ::close(idle[i]);
  ::close(late);
  EXPECT_EQ(qm.Stop(), 0) << qm.Log();
}

// After login a frame that has begun must be whole within its time; an idle
// connection between frames is left alone.
TEST(ServerLimits, AStartedFrameHasADeadline) {
  SimulatedQMgr qm;
  SimulatedQMgr::Options o;
  o.scenario = "queueManager: {name: QM1}\nserver: {frameTimeoutMs: 300}\n";
  ASSERT_EQ(qm.Start(o), "") << qm.Log();
  // Both log in first, so the limit that applies afterwards is the 300 ms for a frame and not the
  // time for login.
  const int idle = TcpConnect(qm.Port());
  const int stalled = TcpConnect(qm.Port());
  for (int fd : {idle, stalled}) {
    ASSERT_TRUE(SendRaw(fd, ConnectFrame()));
    ASSERT_EQ(ReplyReason(fd), 0);
  }
  // The length 20 plus its own four bytes gives 24; 18 bytes stay outstanding until the server
  // gives up.
  ASSERT_TRUE(SendRaw(stalled, {20, 0, 0, 0, 1, 0}));  // six bytes of a 24-byte frame
  EXPECT_TRUE(ClosedByServer(stalled));
  xbwire::Writer ping;
  ping.Start(xbwire::Op::kPing);
  // By now this connection has been silent for longer than the 300 ms that ended the other one,
  // but it had no frame under way, so the clock for frames was not running.
  ASSERT_TRUE(SendRaw(idle, ping.Finish()));
  EXPECT_EQ(ReplyReason(idle), 0) << "the idle connection is still served";
  ::close(idle);
  ::close(stalled);
  EXPECT_EQ(qm.Stop(), 0) << qm.Log();
}

// CPU time (user and system) a process has used, in milliseconds.
int64_t CpuMs(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The second field of stat is the command name in parentheses, and it may itself hold spaces or
  // parentheses. Splitting after the last ')' and the space behind it makes the state, field 3,
  // the first word read.
  std::istringstream fields(stat.substr(stat.rfind(')') + 2));
  std::string f;
  int64_t utime = 0, stime = 0;
  // Starts at 3 to keep the numbering of the stat fields: user time is field 14 and system time
  // field 15, both in clock ticks.
  for (int i = 3; i <= 15 && fields >> f; ++i) {
    if (i == 14) utime = std::stoll(f);
    if (i == 15) stime = std::stoll(f);
  }
  // Multiplies before dividing to keep the precision: at 100 ticks per second, 25 ticks give 250
  // ms.
  return (utime + stime) * 1000 / ::sysconf(_SC_CLK_TCK);
}

// A queue manager out of file descriptors stops accepting for a while
// instead of trying again at once, and serves the waiting connections once
// descriptors are free again.
TEST(ServerLimits, RunningOutOfDescriptorsPausesAccepting) {
  SimulatedQMgr qm;
  ASSERT_EQ(qm.Start({}), "");
  // The limit is the lowest descriptor number not in use: no new descriptor
  // fits under it, and nothing accepted meanwhile gets past it.
  std::set<int> used;
  for (const auto& e :
       std::filesystem::directory_iterator("/proc/" + std::to_string(qm.Pid()) + "/fd")) {
    used.insert(std::stoi(e.path().filename().string()));
  }
  // With 0, 1, 2, 3 and 5 in use the limit becomes 4. A new descriptor needs a number below the
  // limit, and those are taken; descriptor 5 stays open, since lowering the limit closes nothing.
  rlim_t lowest = 0;
  while (used.count(static_cast<int>(lowest)) != 0) ++lowest;
  rlimit old{};
  ASSERT_EQ(::prlimit(qm.Pid(), RLIMIT_NOFILE, nullptr, &old), 0);
  // The hard limit is kept and the soft one lowered, so the old value can be put back later
  // without privileges.
  rlimit tight = old;
  tight.rlim_cur = lowest;
  ASSERT_EQ(::prlimit(qm.Pid(), RLIMIT_NOFILE, &tight, nullptr), 0);
  std::vector<int> fds;
  // The connects succeed although the server cannot accept, because the kernel completes them up
  // to the length of the listen queue. The connect frames wait in the socket buffers.
  for (int i = 0; i < 6; ++i) {
    fds.push_back(TcpConnect(qm.Port()));
    ASSERT_GE(fds.back(), 0);
    ASSERT_TRUE(SendRaw(fds.back(), ConnectFrame()));
  }
  // They wait in the listen queue while accepting fails.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // Measuring starts after 300 ms, so the CPU time spent on the first failures does not count.
  const int64_t cpu0 = CpuMs(qm.Pid());
  const int64_t wall0 = xbwire::NowMs();
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  const int64_t cpu = CpuMs(qm.Pid()) - cpu0;
  const int64_t wall = xbwire::NowMs() - wall0;
  // Less than a third of the elapsed time is allowed: about 333 ms in a window of 1000 ms. A loop
  // that retried accept without a pause would keep a core busy for nearly the whole window.
  EXPECT_LT(cpu * 3, wall) << "xbqmsim used " << cpu << " ms of CPU in " << wall << " ms";
  ASSERT_EQ(::prlimit(qm.Pid(), RLIMIT_NOFILE, &old, nullptr), 0);
  // Nothing tells the server that the limit was raised; its pause has to run out and accepting has
  // to resume by itself. The replies belong to the frames sent while it was stuck.
  for (int fd : fds) EXPECT_EQ(ReplyReason(fd), 0) << "every waiting connection is served";
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(qm.Stop(), 0) << qm.Log();
  EXPECT_NE(qm.Log().find("cannot accept connections"), std::string::npos) << qm.Log();
}

TEST_F(ServerTest, OtherProtocolVersionsAreRefusedWithAReply) {
  int fd = TcpConnect(qm_.Port());
  std::vector<uint8_t> f = ConnectFrame();
  // Bytes 0 to 3 are the length, so the version starts at offset 4. The rest of the frame stays
  // valid, which leaves the version as the sole reason to refuse it.
  f[4] = 99;  // version
  ASSERT_TRUE(SendRaw(fd, f));
  // Unlike a malformed frame, this one has to be answered before the close, so a client of another
  // version gets a reason code and not just a lost connection.
  EXPECT_EQ(ReplyReason(fd), XBRC_Q_MGR_NOT_AVAILABLE);
  EXPECT_TRUE(ClosedByServer(fd));
  ::close(fd);
}

TEST_F(ServerTest, RandomFramesNeverBringItDown) {
  // A fixed seed gives the same frames in each run, so a failure can be repeated.
  std::mt19937 rng(20261222);
  for (int i = 0; i < 300; ++i) {
    int fd = TcpConnect(qm_.Port());
    ASSERT_GE(fd, 0);
    // Half of the 300 rounds log in first and reach the decoders of a session; the other half test
    // what is done with a first frame.
    if (i % 2 == 0) {
      ASSERT_TRUE(SendRaw(fd, ConnectFrame()));
      ASSERT_EQ(ReplyReason(fd), 0);
    }
    // A frame with a plausible header and random fields.
    std::vector<uint8_t> body(4 + rng() % 200);
    for (auto& b : body) b = static_cast<uint8_t>(rng());
    // Written over the random fill: version 1 and an operation from 1 to 15. With a random header
    // most frames would fall at the version check and leave the field decoders untested.
    body[0] = 1;
    body[1] = 0;
    body[2] = static_cast<uint8_t>(1 + rng() % 15);
    body[3] = 0;
    // The body has 4 to 203 bytes, so its size fits the low length byte: 203 becomes 203, 0, 0, 0.
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(body.size()),
                                  static_cast<uint8_t>(body.size() >> 8), 0, 0};
    bytes.insert(bytes.end(), body.begin(), body.end());
    SendRaw(fd, bytes);
    // Whatever it answers, it must not crash; close our side.
    ::shutdown(fd, SHUT_WR);
    // Waits for an answer or the close, so the server has time to work on this frame before the
    // next round. The outcome itself does not matter.
    std::vector<uint8_t> reply;
    (void)xbwire::RecvFrame(fd, &reply, xbwire::kMaxFrame, xbwire::NowMs() + 10000);
    ::close(fd);
  }
  ASSERT_TRUE(qm_.Running()) << qm_.Log();
  ExpectServing();
  EXPECT_TRUE(WaitForConnections(0)) << "every connection was cleaned up";
}

TEST_F(ServerTest, ClientThatVanishesMidWaitIsCleanedUp) {
  // A second connection that stays up throughout, so the counts below go from 2 to 1 and show that
  // just the vanished client was removed.
  XBHCONN h = XBHC_UNUSABLE_HCONN;
  ASSERT_TRUE(Connect("QM1", &h).ok());
  int fd = TcpConnect(qm_.Port());
  ASSERT_TRUE(SendRaw(fd, ConnectFrame()));
  ASSERT_EQ(ReplyReason(fd), 0);
  xbwire::Writer w;
  w.Start(xbwire::Op::kOpen);
  // Opening a model queue makes the server create a queue from it, named after the pattern RAW.*;
  // the reply carries the handle and then the name it chose.
  w.I32(XBOT_Q);
  w.Str("SYSTEM.DEFAULT.MODEL.QUEUE");
  w.Str("");
  w.Str("RAW.*");
  w.Str("");
  w.I32(XBOO_INPUT_EXCLUSIVE);
  ASSERT_TRUE(SendRaw(fd, w.Finish()));
  std::vector<uint8_t> body;
  ASSERT_EQ(ReplyReason(fd, &body), 0);
  xbwire::Reader r(std::span<const uint8_t>(body).subspan(12));
  int32_t hobj = r.I32();
  std::string dynName = r.Str();
  ASSERT_EQ(dynName.rfind("RAW.", 0), 0u);
  // Start begins a new frame in the same writer, so nothing of the open request is sent again.
  w.Start(xbwire::Op::kGet);
  w.I32(hobj);
  uint8_t id[24] = {};
  w.Bytes(id, 24);
  w.Bytes(id, 24);
  w.I32(XBGMO_WAIT);
  w.I32(600000);
  w.I32(0);
  w.I32(100);
  w.U8(0);
  ASSERT_TRUE(SendRaw(fd, w.Finish()));
  ASSERT_TRUE(WaitForConnections(2));
  ::close(fd);  // gone in the middle of a ten-minute wait
  // The server has to notice the lost client while its get is still waiting: polling gives up
  // after about 30 s, long before the wait of 600000 ms would run out.
  EXPECT_TRUE(WaitForConnections(1));
  EXPECT_EQ(qm_.Ctl({"queue", dynName}), 1) << "its temporary queue went with it";
  EXPECT_TRUE(Disconnect(&h).ok());
}

// ---------------------------------------------------------------------------
// The processes

int RunProgram(const std::vector<std::string>& args, std::string* err = nullptr) {
  // The process id in the name keeps test programs that run at the same time out of each other's
  // output.
  std::string errFile = "/tmp/xbqm-run-" + std::to_string(::getpid()) + ".err";
  std::vector<std::string> a = args;
  std::vector<char*> argv;
  argv.reserve(a.size() + 1);
  // argv points into the strings of the copy, so that vector must not change until the spawn is
  // done.
  for (auto& s : a) argv.push_back(s.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The file becomes standard output and is then duplicated onto standard error, in this order.
  // The text handed back through err therefore holds both streams.
  posix_spawn_file_actions_addopen(&fa, 1, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // No child exists in this case, so there is nothing to wait for.
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (err != nullptr) {
    std::ifstream in(errFile);
    std::ostringstream ss;
    ss << in.rdbuf();
    *err = ss.str();
  }
  ::unlink(errFile.c_str());
  // Death by a signal gives -1, which no exit status from 0 to 255 can be confused with.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(ServerProcess, EndsWithStatusZeroOnTerminateAndInterrupt) {
  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    SimulatedQMgr qm;
    ASSERT_EQ(qm.Start({}), "");
    qm.UseForLocalConnections();
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    ASSERT_TRUE(Connect("QM1", &h).ok());  // a connection that stays open
    ::kill(qm.Pid(), sig);
    // The client still holds its connection here; that must neither delay the end nor change the
    // exit status.
    EXPECT_EQ(qm.Wait(), 0);
    XBHOBJ hobj = 0;
    // The client library learns of the loss on its next call and has to report it as a reason
    // code.
    EXPECT_EQ(OpenQ(h, "DEV.QUEUE.1", XBOO_OUTPUT, &hobj).rc, XBRC_CONNECTION_BROKEN);
    (void)Disconnect(&h);
    // The socket files are gone.
    EXPECT_NE(::access(xbwire::QMgrSocketPath(qm.RuntimeDir(), "QM1").c_str(), F_OK), 0);
  }
}

// A control request that waits (a get of ten minutes) does not hold up the
// end: it is answered with XBRC_Q_MGR_STOPPING and xbqmsim ends.
TEST(ServerProcess, EndsPromptlyDuringAWaitingControlRequest) {
  SimulatedQMgr qm;
  ASSERT_EQ(qm.Start({}), "");
  std::string out;
  int status = -1;
  // Runs on its own thread because the control command blocks until it is answered. The 500 ms
  // that follow give the get time to reach the server and start waiting.
  std::thread waiting([&] { status = qm.Ctl({"get", "DEV.QUEUE.1", "wait=600000"}, &out); });
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  ::kill(qm.Pid(), SIGTERM);
  EXPECT_EQ(qm.Wait(), 0) << "ended by itself, within 30 s";
  // The thread writes status and out, so they may be read only after the join.
  waiting.join();
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "reason " + std::to_string(XBRC_Q_MGR_STOPPING) + "\n");
}

TEST(ServerProcess, RefusesBadCommandLinesAndScenarios) {
  char dir[] = "/tmp/xbqm-bad-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  struct Case {
    const char* what;
    std::string scenario;  // empty: no --config
    std::vector<std::string> args;
    // Faults in the command line or the scenario give 2. The tests below expect 1 when the
    // arguments are good but the queue manager cannot start.
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"no name and no scenario", "", {}, 2, "usage: xbqmsim"},
      {"unknown option", "", {"--frobnicate", "QM1"}, 2, "usage: xbqmsim"},
      {"scenario without a name", "queues: []\n", {}, 2, "queueManager.name: missing"},
      {"unknown key",
       "queueManager: {name: QM1, colour: red}\n",
       {},
       2,
       "queueManager.colour: unknown key"},
      {"bad number",
       "queueManager: {name: QM1, maxHandles: lots}\n",
       {},
       2,
       "queueManager.maxHandles: not an integer"},
      {"bad queue",
       "queueManager: {name: QM1}\nqueues: [{name: 'A B'}]\n",
       {},
       2,
       "not a valid queue name"},
      {"not YAML", "queueManager: [\n", {}, 2, "scenario:"},
      {"negative reply delay", "", {"--reply-delay-us", "-1", "QM1"}, 2, "usage: xbqmsim"},
      {"reply delay not a number", "", {"--reply-delay-us", "200us", "QM1"}, 2, "usage: xbqmsim"},
      {"reply delay out of range",
       "queueManager: {name: QM1}\nserver: {replyDelayUs: 10000001}\n",
       {},
       2,
       "server.replyDelayUs: out of range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> args = {SimulatedQMgr::ServerPath(), "--runtime-dir", dir, "--no-tcp"};
    if (!c.scenario.empty()) {
      std::string file = std::string(dir) + "/s.yaml";
      // The stream is a temporary, closed at the end of this statement, so the scenario is on disk
      // before the program starts. The next case overwrites the same file.
      std::ofstream(file) << c.scenario;
      args.insert(args.end(), {"--config", file});
    }
    args.insert(args.end(), c.args.begin(), c.args.end());
    std::string err;
    EXPECT_EQ(RunProgram(args, &err), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
  std::filesystem::remove_all(dir);
}

TEST(ServerProcess, SecondInstanceOfTheSameNameIsRefused) {
  SimulatedQMgr qm;
  ASSERT_EQ(qm.Start({}), "");
  std::string err;
  // Same name and same runtime directory as the running one, so both would need the same socket
  // files.
  EXPECT_EQ(
      RunProgram({SimulatedQMgr::ServerPath(), "--runtime-dir", qm.RuntimeDir(), "--no-tcp", "QM1"},
                 &err),
      1);
  EXPECT_NE(err.find("already running"), std::string::npos) << err;
  // The refused instance must leave the socket files of the first one in place on its way out.
  EXPECT_EQ(qm.Ctl({"ping"}), 0) << "the first one goes on";
}

TEST(ServerProcess, RefusesARuntimeDirectoryOthersCanWrite) {
  char dir[] = "/tmp/xbqm-open-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // mkdtemp makes the directory accessible to its owner alone, so the access for others has to be
  // added. chmod is not subject to the umask.
  ASSERT_EQ(::chmod(dir, 0777), 0);
  std::string err;
  EXPECT_EQ(
      RunProgram({SimulatedQMgr::ServerPath(), "--runtime-dir", dir, "--no-tcp", "QM1"}, &err), 1);
  EXPECT_NE(err.find("writable by no one else"), std::string::npos) << err;
  EXPECT_NE(::access((std::string(dir) + "/QM1.qm").c_str(), F_OK), 0) << "no socket was made";
  std::filesystem::remove_all(dir);
}

TEST(ControlCommand, StatusAndOutput) {
  SimulatedQMgr qm;
  ASSERT_EQ(qm.Start({}), "");
  std::string ctl = SimulatedQMgr::ControlPath();
  std::string out;
  // The exit statuses checked below: 0 for done, 1 for a request that failed with a reason code, 2
  // for an unknown verb, 3 when no queue manager of that name is running.
  EXPECT_EQ(RunProgram({ctl, "--runtime-dir", qm.RuntimeDir(), "QM1", "status"}, &out), 0);
  EXPECT_NE(out.find("name=QM1 platform=3 cmdlevel=940 maxhands=256 standby=no"), std::string::npos)
      << out;
  EXPECT_NE(out.find(" port=" + std::to_string(qm.Port()) + "\n"), std::string::npos) << out;
  EXPECT_EQ(RunProgram({ctl, "--runtime-dir", qm.RuntimeDir(), "QM1", "put", "DEV.QUEUE.1", "hello",
                        "count=2"},
                       &out),
            0);
  EXPECT_EQ(out, "put 2 messages\n");
  EXPECT_EQ(RunProgram({ctl, "--runtime-dir", qm.RuntimeDir(), "QM1", "get", "DEV.QUEUE.1"}, &out),
            0);
  EXPECT_EQ(out, "hello\n");
  EXPECT_EQ(RunProgram({ctl, "--runtime-dir", qm.RuntimeDir(), "QM1", "get", "NO.SUCH.Q"}, &out),
            1);
  EXPECT_EQ(out, "reason 2085\n");
  EXPECT_EQ(RunProgram({ctl, "--runtime-dir", qm.RuntimeDir(), "QM1", "frobnicate"}, &out), 2);
  EXPECT_NE(out.find("unknown verb frobnicate"), std::string::npos);
  EXPECT_EQ(RunProgram({ctl, "--runtime-dir", qm.RuntimeDir(), "QM2", "ping"}, &out), 3);
  // Comes last because it ends the queue manager the earlier commands talk to.
  EXPECT_EQ(RunProgram({ctl, "--runtime-dir", qm.RuntimeDir(), "QM1", "end"}, &out), 0);
  EXPECT_EQ(qm.Wait(), 0) << "end ends the queue manager";
}

TEST(ControlCommand, PutSetsTheCorrelIdGivenInHex) {
  SimulatedQMgr qm;
  ASSERT_EQ(qm.Start({}), "");
  qm.UseForLocalConnections();
  std::string out;
  EXPECT_EQ(qm.Ctl({"put", "DEV.QUEUE.1", "plain"}, &out), 0);
  // Hex digits of either case are accepted: A1b2 sets the first two bytes to 0xA1 and 0xB2.
  EXPECT_EQ(qm.Ctl({"put", "DEV.QUEUE.1", "tagged", "correlid=A1b2"}, &out), 0) << out;
  // 50 digits stand for 25 bytes, one more than the identifier holds. The other bad values have an
  // odd number of digits, letters that are not hex, and no digits.
  const std::string tooLong = "correlid=" + std::string(50, '0');
  for (const std::string& bad : {std::string("correlid=A1B"), std::string("correlid=XY"),
                                 std::string("correlid="), tooLong}) {
    SCOPED_TRACE(bad);
    EXPECT_EQ(qm.Ctl({"put", "DEV.QUEUE.1", "x", bad}, &out), 2);
    EXPECT_EQ(out, "bad correlid\n");
  }
  XBHCONN h = XBHC_UNUSABLE_HCONN;
  ASSERT_TRUE(Connect("QM1", &h).ok());
  XBHOBJ q = XBHO_NONE;
  ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_INPUT_SHARED, &q).ok());
  XBMD md = NewMD();
  md.CorrelId[0] = 0xA1;
  md.CorrelId[1] = 0xB2;
  XBGMO gmo = NewGMO();
  // The untagged message was put first and a plain get would return it; matching on the identifier
  // has to pass it over.
  gmo.MatchOptions = XBMO_MATCH_CORREL_ID;
  std::string text;
  ASSERT_TRUE(Get(h, q, &text, &md, &gmo).ok());
  EXPECT_EQ(text, "tagged");
  EXPECT_EQ(qm.Ctl({"get", "DEV.QUEUE.1"}, &out), 0);
  EXPECT_EQ(out, "plain\n");
  EXPECT_EQ(qm.Ctl({"get", "DEV.QUEUE.1"}, &out), 1) << "the bad ones were not put";
  EXPECT_TRUE(Disconnect(&h).ok());
}

// The simulated round trip holds back every reply frame, not only the first
// of a connection: each call of the client library waits it out once, from
// the command line and from the scenario alike.
TEST(ServerProcess, EveryReplyFrameWaitsOutTheRoundTrip) {
  using Clock = std::chrono::steady_clock;
  constexpr auto kDelay = std::chrono::milliseconds(40);
  // Three rounds of open and close give six replies, so the loop has to last at least 6 * 40 = 240
  // ms. Just lower bounds are checked, so a slow machine cannot fail the test.
  constexpr int kCalls = 6;  // opens and closes, one reply frame each
  struct Case {
    const char* what;
    std::string scenario;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"command line", "", {"--reply-delay-us", "40000"}},
      {"scenario",
       "queueManager: {name: QM1}\nserver: {replyDelayUs: 40000}\n"
       "queues: [{name: DEV.QUEUE.1}]\n",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SimulatedQMgr qm;
    SimulatedQMgr::Options o;
    o.scenario = c.scenario;
    o.extraArgs = c.args;
    ASSERT_EQ(qm.Start(o), "") << qm.Log();
    qm.UseForLocalConnections();
    const Clock::time_point t0 = Clock::now();
    XBHCONN h = XBHC_UNUSABLE_HCONN;
    ASSERT_TRUE(Connect("QM1", &h).ok());
    EXPECT_GE(Clock::now() - t0, kDelay) << "the connect's reply";
    const Clock::time_point t1 = Clock::now();
    for (int i = 0; i < kCalls / 2; ++i) {
      XBHOBJ q = XBHO_NONE;
      ASSERT_TRUE(OpenQ(h, "DEV.QUEUE.1", XBOO_OUTPUT, &q).ok());
      ASSERT_TRUE(Close(h, &q).ok());
    }
    EXPECT_GE(Clock::now() - t1, kCalls * kDelay);
    std::string out;
    EXPECT_EQ(qm.Ctl({"ping"}, &out), 0) << "the control socket is not held back";
    EXPECT_TRUE(Disconnect(&h).ok());
    EXPECT_EQ(qm.Stop(), 0) << qm.Log();
  }
}

// A full queue counts what it could not take, puts and publications alike;
// "queues" and "queue" show it beside the messages enqueued.
TEST(ControlCommand, QueuesCountWhatFoundThemFull) {
  SimulatedQMgr qm;
  SimulatedQMgr::Options o;
  o.scenario =
      "queueManager: {name: QM1}\nqueues:\n  - {name: SMALL.Q, maxDepth: 2}\n"
      "subscriptions:\n  - {name: SMALL.SUB, topic: small/#, destination: SMALL.Q}\n";
  ASSERT_EQ(qm.Start(o), "") << qm.Log();
  std::string out;
  EXPECT_EQ(qm.Ctl({"queue", "SMALL.Q"}, &out), 0);
  EXPECT_NE(out.find(" enqueued=0 full=0"), std::string::npos) << out;
  // Two of the three messages fit and the third is refused: enqueued becomes 2 and full becomes 1.
  EXPECT_EQ(qm.Ctl({"put", "SMALL.Q", "x", "count=3"}, &out), 1);
  EXPECT_EQ(out, "put 2 messages; reason 2053\n");
  // A publication succeeds for the publisher even when the subscriber's queue is full; the loss
  // shows in the queue's count alone.
  EXPECT_EQ(qm.Ctl({"publish", "small/news", "y"}, &out), 0) << out;
  EXPECT_EQ(qm.Ctl({"publish", "small/news", "z"}, &out), 0) << out;
  EXPECT_EQ(qm.Ctl({"queue", "SMALL.Q"}, &out), 0);
  EXPECT_NE(out.find("depth=2 maxdepth=2 "), std::string::npos) << out;
  // One refused put and two publications that found no room make full=3.
  EXPECT_NE(out.find(" enqueued=2 full=3"), std::string::npos) << out;
  EXPECT_EQ(qm.Ctl({"get", "SMALL.Q"}, &out), 0);
  // The get left one message in a queue for two, so this publication is delivered: enqueued goes
  // to 3 while full stays at 3.
  EXPECT_EQ(qm.Ctl({"publish", "small/news", "w"}, &out), 0) << out;
  EXPECT_EQ(qm.Ctl({"queues"}, &out), 0);
  EXPECT_NE(out.find("SMALL.Q type=local"), std::string::npos) << out;
  EXPECT_NE(out.find(" enqueued=3 full=3\n"), std::string::npos) << "room again: delivered\n"
                                                                 << out;
}

TEST(ControlCommand, QueueDefinitionAndDeletion) {
  SimulatedQMgr qm;
  ASSERT_EQ(qm.Start({}), "");
  std::string out;
  EXPECT_EQ(qm.Ctl({"define-queue", "NEW.Q", "maxdepth=3", "usage=xmitq"}, &out), 0);
  EXPECT_EQ(qm.Ctl({"define-queue", "NEW.Q"}, &out), 1);
  EXPECT_EQ(out, "reason 2100\n");
  // With maxdepth=3 the fourth message is refused; the command reports how many got in along with
  // the reason.
  EXPECT_EQ(qm.Ctl({"put", "NEW.Q", "x", "count=4"}, &out), 1);
  EXPECT_EQ(out, "put 3 messages; reason 2053\n");
  EXPECT_EQ(qm.Ctl({"delete-queue", "NEW.Q"}, &out), 1);
  EXPECT_EQ(out, "reason 2055\n") << "not empty";
  // Purge discards the three messages left over from the put, which is what blocked the plain
  // deletion.
  EXPECT_EQ(qm.Ctl({"delete-queue", "NEW.Q", "purge"}, &out), 0);
  EXPECT_EQ(qm.Ctl({"queue", "NEW.Q"}, &out), 1);
  // An attribute in the place of the name is a usage error, status 2, and so is a negative depth;
  // neither is taken for a queue name or passed on as a reason code.
  EXPECT_EQ(qm.Ctl({"define-queue", "maxdepth=3"}, &out), 2);
  EXPECT_EQ(qm.Ctl({"define-queue", "Q", "maxdepth=-3"}, &out), 2);
}

}  // namespace
