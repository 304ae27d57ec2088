/*
 * Runs one xbqmsim child process and talks to it over its control socket. Start builds the command
 * line, spawns the process and polls a ready file until the port is there. Every later question
 * about the process goes through Reap, which alone collects the exit status and sets pid_ back to
 * -1, so pid_ above 0 means a child not yet reaped. The runtime directory lasts as long as the
 * object and holds the ready file, the log and any scenario text.
 */
#include "simqmgr.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "xbmwire.h"

extern char** environ;

namespace xbmtest {

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string SimulatedQMgr::ServerPath() {
  // A variable that is set but empty counts as unset, and the path fixed at build time is used.
  const char* env = std::getenv("XBQMSIM");
  return env != nullptr && env[0] != '\0' ? env : XBQMSIM_PATH;
}

std::string SimulatedQMgr::ControlPath() {
  const char* env = std::getenv("XBQMCTL");
  return env != nullptr && env[0] != '\0' ? env : XBQMCTL_PATH;
}

std::string SimulatedQMgr::ClientLibraryPath() {
  return XBM_CLIENT_LIBRARY_PATH;
}

SimulatedQMgr::~SimulatedQMgr() {
  // The process has to be gone before its directory is removed, or it could still write there.
  Stop();
  if (!dir_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
}

std::string SimulatedQMgr::Start(const Options& opts) {
  // After Stop, Kill or a reaped exit, pid_ is -1 and Start may be called again; it then reuses
  // the directory.
  if (pid_ > 0) return "already started";
  name_ = opts.name;
  if (dir_.empty()) {
    char tmpl[] = "/tmp/xbqm-test-XXXXXX";
    if (::mkdtemp(tmpl) == nullptr) return std::string("mkdtemp: ") + std::strerror(errno);
    dir_ = tmpl;
  }
  // A ready file left by an earlier run is deleted before the spawn; otherwise the loop below
  // would accept it at once, with the old port.
  std::string ready = dir_ + "/ready";
  std::string log = dir_ + "/xbqmsim.log";
  ::unlink(ready.c_str());
  std::vector<std::string> args = {ServerPath(), "--runtime-dir", dir_, "--ready-file", ready};
  if (!opts.tcp) {
    args.push_back("--no-tcp");
  } else {
    args.insert(args.end(), {"--port", "0"});
  }
  std::string scenarioFile = opts.scenarioFile;
  // Scenario text wins over scenarioFile when both are given.
  if (!opts.scenario.empty()) {
    scenarioFile = dir_ + "/scenario.yaml";
    std::ofstream(scenarioFile) << opts.scenario;
  }
  if (!scenarioFile.empty()) args.insert(args.end(), {"--config", scenarioFile});
  args.insert(args.end(), opts.extraArgs.begin(), opts.extraArgs.end());
  args.push_back(name_);

  // These pointers refer to the strings in args, which must not change until the spawn is done.
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, hence strerror(rc) and not errno.
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return "cannot start " + args[0] + ": " + std::strerror(rc);
  pid_ = pid;

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::string text = ReadFile(ready);
    // The closing newline shows that the text is complete: a read that caught "414" of "41414\n"
    // would otherwise yield a wrong port.
    if (!text.empty() && text.back() == '\n') {
      port_ = std::atoi(text.c_str());
      return {};
    }
    // A server that ends early, say on a bad scenario, is reported at once with its log and not
    // after 60 s.
    if (Reap(WNOHANG)) {
      return "xbqmsim ended with status " + std::to_string(status_) + ": " + ReadFile(log);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  Kill();
  return "xbqmsim did not become ready: " + ReadFile(log);
}

// With WNOHANG this only looks; with 0 it blocks until the process ends. It also returns true when
// there is no process, so callers may repeat it freely.
bool SimulatedQMgr::Reap(int options) {
  if (pid_ <= 0) return true;
  int status = 0;
  pid_t r = ::waitpid(pid_, &status, options);
  if (r == pid_) {
    status_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    pid_ = -1;
    return true;
  }
  // The child was already collected elsewhere, so its status is lost and -1 stands for it.
  if (r < 0 && errno == ECHILD) {
    pid_ = -1;
    status_ = -1;
    return true;
  }
  return false;
}

int SimulatedQMgr::Wait() {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!Reap(WNOHANG)) {
    if (std::chrono::steady_clock::now() > deadline) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return status_;
}

int SimulatedQMgr::Stop() {
  // SIGCONT goes out before SIGTERM because a process stopped by Freeze would not act on SIGTERM
  // until continued.
  if (Reap(WNOHANG)) return -1;
  ::kill(pid_, SIGCONT);
  ::kill(pid_, SIGTERM);
  int status = Wait();
  // Wait gives -1 both for a death by signal and for a timeout; a pid_ still set tells that it was
  // the timeout.
  if (pid_ > 0) {
    Kill();
    return -1;
  }
  return status;
}

void SimulatedQMgr::Kill() {
  if (Reap(WNOHANG)) return;
  ::kill(pid_, SIGKILL);
  // SIGKILL cannot be caught, so the blocking wait ends, and no zombie is left.
  Reap(0);
}

void SimulatedQMgr::Freeze() {
  if (pid_ > 0) ::kill(pid_, SIGSTOP);
}

void SimulatedQMgr::Thaw() {
  if (pid_ > 0) ::kill(pid_, SIGCONT);
}

bool SimulatedQMgr::Running() {
  return !Reap(WNOHANG);
}

// The environment belongs to the whole process: with two queue managers, the last one to call this
// is found.
void SimulatedQMgr::UseForLocalConnections() const {
  ::setenv("XBM_RUNTIME_DIR", dir_.c_str(), 1);
}

std::string SimulatedQMgr::ConnName() const {
  return "127.0.0.1(" + std::to_string(port_) + ")";
}

std::string SimulatedQMgr::ServerVariable(const std::string& channel) const {
  return channel + "/TCP/" + ConnName();
}

std::string SimulatedQMgr::Log() const {
  return ReadFile(dir_ + "/xbqmsim.log");
}

int SimulatedQMgr::Ctl(const std::vector<std::string>& args, std::string* output) const {
  std::string path = xbwire::ControlSocketPath(dir_, name_);
  sockaddr_un addr{};
  // The path needs room for its NUL: with a 108-byte sun_path, 107 characters fit and 108 do not.
  if (path.size() >= sizeof addr.sun_path) return 3;
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 3;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return 3;
  }
  xbwire::Writer w;
  w.Start(xbwire::Op::kControl);
  w.I32(static_cast<int32_t>(args.size()));
  for (const auto& a : args) w.Str(a);
  const auto& frame = w.Finish();
  std::vector<uint8_t> body;
  // One deadline, 120,000 ms ahead, covers the request and the reply together.
  int64_t deadline = xbwire::NowMs() + 120000;
  bool ok = xbwire::SendAll(fd, frame.data(), frame.size(), deadline) == xbwire::IoResult::kOk &&
            xbwire::RecvFrame(fd, &body, xbwire::kMaxFrame, deadline) == xbwire::IoResult::kOk;
  ::close(fd);
  if (!ok) return 3;
  uint16_t version = 0, op = 0;
  std::span<const uint8_t> fields;
  if (!xbwire::ParseHeader(body, &version, &op, &fields)) return 3;
  xbwire::Reader r(fields);
  int32_t status = r.I32();
  std::string out = r.Str();
  // A reply that cannot be decoded also gives 3, and output is left untouched.
  if (!r.ok()) return 3;
  if (output != nullptr) *output = out;
  return status;
}

}  // namespace xbmtest
