// The server in process: what Stop leaves behind.
#include <dirent.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <thread>

#include "scenario.h"
#include "server.h"
#include "xbmwire.h"

namespace xbqm {
namespace {

size_t ThreadsOfThisProcess() {
  size_t n = 0;
  for (const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
    (void)e;
    ++n;
  }
  return n;
}

int ConnectTo(const std::string& path) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Send(int fd, xbwire::Writer& w) {
  const auto& f = w.Finish();
  return xbwire::SendAll(fd, f.data(), f.size(), xbwire::NowMs() + 5000) == xbwire::IoResult::kOk;
}

int32_t Reason(int fd, std::vector<uint8_t>* body) {
  if (xbwire::RecvFrame(fd, body, xbwire::kMaxFrame, xbwire::NowMs() + 30000) !=
      xbwire::IoResult::kOk) {
    return -1;
  }
  xbwire::Reader r(std::span<const uint8_t>(*body).subspan(4));
  (void)r.I32();
  return r.I32();
}

// Connects to QM1 on `fd`; the reason code of the reply.
int32_t ConnectRequest(int fd, std::vector<uint8_t>* body) {
  xbwire::Writer w;
  w.Start(xbwire::Op::kConnect);
  for (const char* s : {"QM1", "inproc", "tester"}) w.Str(s);
  w.I32(1);
  w.I32(0);
  w.U8(0);
  for (const char* s : {"", "", ""}) w.Str(s);
  return Send(fd, w) ? Reason(fd, body) : -1;
}

// Stop returns once every thread the server started has ended: sessions
// logged in, waiting for login and in the middle of a long get included.
TEST(ServerInProcess, StopEndsEverySessionThread) {
  char dir[] = "/tmp/xbqm-inproc-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  // A thread first: a sanitizer's own background thread, made with the
  // first one, is counted in `before` too.
  std::thread([] {}).join();
  const size_t before = ThreadsOfThisProcess();
  {
    QueueManagerCore core(DefaultScenario("QM1").qmgr, YAML::Node());
    Server server(core);
    ServerOptions opts;
    opts.runtimeDir = dir;
    opts.tcp = false;
    ASSERT_EQ(server.Start(opts), "");
    std::vector<int> fds;
    std::vector<uint8_t> body;
    for (int i = 0; i < 8; ++i) {
      const int fd = ConnectTo(server.SocketPath());
      ASSERT_GE(fd, 0);
      fds.push_back(fd);
      if (i % 2 == 1) continue;  // waits for login
      ASSERT_EQ(ConnectRequest(fd, &body), 0);
      if (i % 4 != 0) continue;
      xbwire::Writer w;
      // Open the default local queue and wait on it for ten minutes.
      w.Start(xbwire::Op::kOpen);
      w.I32(XBOT_Q);
      for (const char* s : {"SYSTEM.DEFAULT.LOCAL.QUEUE", "", "", ""}) w.Str(s);
      w.I32(XBOO_INPUT_SHARED);
      ASSERT_TRUE(Send(fd, w));
      ASSERT_EQ(Reason(fd, &body), 0);
      xbwire::Reader r(std::span<const uint8_t>(body).subspan(12));
      const int32_t hobj = r.I32();
      w.Start(xbwire::Op::kGet);
      w.I32(hobj);
      const uint8_t id[24] = {};
      w.Bytes(id, 24);
      w.Bytes(id, 24);
      w.I32(XBGMO_WAIT);
      w.I32(600000);
      w.I32(0);
      w.I32(100);
      w.U8(0);
      ASSERT_TRUE(Send(fd, w));
    }
    server.Stop();
    EXPECT_EQ(ThreadsOfThisProcess(), before);
    for (int fd : fds) ::close(fd);
  }
  std::filesystem::remove_all(dir);
}

bool ClosedByPeer(int fd) {
  char byte = 0;
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, 30000) == 1 && ::recv(fd, &byte, 1, 0) <= 0;
}

// At the process's thread limit a session thread cannot be started: that
// connection is refused, and the server goes on serving.
TEST(ServerInProcess, AConnectionWhoseThreadCannotStartIsRefused) {
  char dir[] = "/tmp/xbqm-inproc-XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  {
    QueueManagerCore core(DefaultScenario("QM1").qmgr, YAML::Node());
    Server server(core);
    ServerOptions opts;
    opts.runtimeDir = dir;
    opts.tcp = false;
    std::atomic<int> refusals{3};
    opts.startThread = [&refusals](std::function<void()> run) {
      if (refusals-- > 0) throw std::system_error(EAGAIN, std::generic_category(), "thread");
      return std::thread(std::move(run));
    };
    ASSERT_EQ(server.Start(opts), "");
    for (int i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      const int fd = ConnectTo(server.SocketPath());
      ASSERT_GE(fd, 0);
      EXPECT_TRUE(ClosedByPeer(fd));
      ::close(fd);
    }
    const int fd = ConnectTo(server.SocketPath());
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> body;
    EXPECT_EQ(ConnectRequest(fd, &body), 0);
    ::close(fd);
    server.Stop();
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace xbqm
