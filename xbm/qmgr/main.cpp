// xbqmsim - the simulated queue manager.
//
//   xbqmsim [options] QMGR            a small default queue manager
//   xbqmsim [options] --config FILE   the queue manager of a scenario file
//
// Logs to standard error; ends with status 0 on SIGTERM or SIGINT (or the
// control verb "end"), 1 when it cannot start, 2 for a bad command line or
// scenario.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "scenario.h"
#include "server.h"
#include "util.h"
#include "xbmwire.h"

namespace {

const char* kUsage =
    "usage: xbqmsim [--config FILE] [--runtime-dir DIR] [--host ADDR] [--port N] [--no-tcp]\n"
    "               [--ready-file FILE] [--reply-delay-us N] [QMGR]\n"
    "  --config FILE      scenario file (YAML); QMGR, when given, overrides its name\n"
    "  --runtime-dir DIR  directory of the sockets (default: XBM_RUNTIME_DIR, else a per-user "
    "one)\n"
    "  --host ADDR        address of client connections (default 127.0.0.1)\n"
    "  --port N           port of client connections (default: the scenario's, else any free "
    "port)\n"
    "  --no-tcp           local connections only\n"
    "  --ready-file FILE  written with the TCP port once connections are accepted\n"
    "  --reply-delay-us N each reply to an application leaves N microseconds late, as over a\n"
    "                     network with that round trip (default: the scenario's, else 0)\n";

// Runs the periodic tasks on one thread until Stop.
class Timer {
 public:
  explicit Timer(xbqm::QueueManagerCore& core) : core_(core) {
    thread_ = std::thread([this] { Run(); });
  }
  ~Timer() { Stop(); }
  void Stop() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      stop_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Run() {
    using SC = std::chrono::steady_clock;
    std::vector<SC::time_point> due;
    std::unique_lock<std::mutex> lk(mu_);
    while (!stop_) {
      // Tasks may be added at any time; they first run one interval later.
      for (auto& t : core_.TakePeriodicTasks()) {
        due.push_back(SC::now() + t.interval);
        tasks_.push_back(std::move(t));
      }
      SC::time_point next = SC::now() + std::chrono::milliseconds(200);
      for (auto d : due) next = std::min(next, d);
      cv_.wait_until(lk, next, [this] { return stop_; });
      if (stop_) break;
      for (size_t i = 0; i < tasks_.size(); ++i) {
        if (SC::now() < due[i]) continue;
        due[i] = SC::now() + tasks_[i].interval;
        lk.unlock();
        try {
          tasks_[i].task();
        } catch (const std::exception& e) {
          xbqm::LogLine(xbqm::LogLevel::kError, tasks_[i].name,
                        std::string("task failed: ") + e.what());
        }
        lk.lock();
        if (stop_) break;
      }
    }
  }

  xbqm::QueueManagerCore& core_;
  std::vector<xbqm::QueueManagerCore::PeriodicTask> tasks_;  // the timer thread's own
  std::mutex mu_;                                            // guards stop_
  std::condition_variable cv_;
  bool stop_ = false;
  std::thread thread_;
};

// Creates the runtime directory, or checks an existing one: it must be
// ours and writable by nobody else, or another user could put a socket of
// their own in the place of ours and receive our applications' passwords.
std::string EnsureDir(const std::string& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return "cannot create " + dir + ": " + std::strerror(errno);
  }
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return dir + " is not a directory";
  if (st.st_uid != ::geteuid() || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    return "runtime directory " + dir + " must belong to this user and be writable by no one else";
  }
  return {};
}

// The command line.
struct Options {
  std::string config, runtimeDir, host, readyFile, name;
  int port = -1;
  long long replyDelayUs = -1;
  bool noTcp = false;
};

// Reads the command line into `o`; false for a bad one. `help` is set when
// help is asked for (the options after it are not read).
bool ParseArgs(int argc, char** argv, Options* o, bool* help) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--config") {
      if (!value(&o->config)) return false;
    } else if (a == "--runtime-dir") {
      if (!value(&o->runtimeDir)) return false;
    } else if (a == "--host") {
      if (!value(&o->host)) return false;
    } else if (a == "--port") {
      if (!value(&v)) return false;
      char* end = nullptr;
      long p = std::strtol(v.c_str(), &end, 10);
      if (*end != '\0' || p < 0 || p > 65535) return false;
      o->port = static_cast<int>(p);
    } else if (a == "--reply-delay-us") {
      if (!value(&v)) return false;
      char* end = nullptr;
      o->replyDelayUs = std::strtoll(v.c_str(), &end, 10);
      if (v.empty() || *end != '\0' || o->replyDelayUs < 0 || o->replyDelayUs > 10000000) {
        return false;
      }
    } else if (a == "--no-tcp") {
      o->noTcp = true;
    } else if (a == "--ready-file") {
      if (!value(&o->readyFile)) return false;
    } else if (a == "--help" || a == "-h") {
      *help = true;
      return true;
    } else if (!a.empty() && a[0] != '-' && o->name.empty()) {
      o->name = a;
    } else {
      return false;
    }
  }
  return !o->config.empty() || !o->name.empty();
}

// Fills `sc` from the scenario file or the default queue manager, with the
// command line's overrides. Returns the exit status when it cannot (the
// reason logged).
std::optional<int> LoadScenario(const Options& o, xbqm::LoadedScenario* sc) {
  if (!o.config.empty()) {
    std::string err = xbqm::LoadScenarioFile(o.config, sc);
    if (!err.empty()) {
      xbqm::LogLine(xbqm::LogLevel::kError, "scenario", err);
      return 2;
    }
    if (!o.name.empty()) sc->qmgr.info.name = o.name;
  } else {
    *sc = xbqm::DefaultScenario(o.name);
  }
  if (!o.host.empty()) sc->server.host = o.host;
  if (o.port >= 0) sc->server.port = o.port;
  if (o.noTcp) sc->server.tcp = false;
  if (o.replyDelayUs >= 0) sc->server.replyDelayUs = o.replyDelayUs;
  sc->server.runtimeDir = o.runtimeDir.empty() ? xbwire::RuntimeDir() : o.runtimeDir;
  if (std::string err = EnsureDir(sc->server.runtimeDir); !err.empty()) {
    xbqm::LogLine(xbqm::LogLevel::kError, "main", err);
    return 1;
  }
  return std::nullopt;
}

// Starts the services in order; false (the failure logged) when one cannot.
bool StartServices(xbqm::QueueManagerCore& core,
                   const std::vector<std::unique_ptr<xbqm::Service>>& services) {
  for (const auto& s : services) {
    std::string err;
    try {
      err = s->Start(core);
    } catch (const std::exception& e) {
      err = e.what();
    }
    if (!err.empty()) {
      xbqm::LogLine(xbqm::LogLevel::kError, s->Name(), err);
      return false;
    }
  }
  return true;
}

// Writes the TCP port into `path` at once: a reader sees all of it or none.
void WriteReadyFile(const std::string& path, int port) {
  std::string tmp = path + ".tmp";
  {
    std::ofstream out(tmp);
    out << port << "\n";
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) {
    xbqm::LogLine(xbqm::LogLevel::kError, "main", "cannot write " + path);
  }
}

// Runs the queue manager until SIGTERM or SIGINT; returns the exit status.
int Run(const Options& o) {
  xbqm::LoadedScenario sc;
  if (std::optional<int> status = LoadScenario(o, &sc)) return *status;

  // Signals are taken by this thread only.
  sigset_t sigs;
  sigemptyset(&sigs);
  sigaddset(&sigs, SIGINT);
  sigaddset(&sigs, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigs, nullptr);
  signal(SIGPIPE, SIG_IGN);

  xbqm::QueueManagerCore core(std::move(sc.qmgr), sc.document);
  sc.document.reset();  // the core holds it until the services started (reset, not =)
  auto services = xbqm::CreateServices();
  if (!StartServices(core, services)) return 2;
  core.EndStartUp();  // the services have read their sections
  core.AddPeriodicTask("housekeeping", std::chrono::seconds(1), [&core] { core.Housekeeping(); });

  xbqm::Server server(core);
  std::string err = server.Start(sc.server);
  if (!err.empty()) {
    xbqm::LogLine(xbqm::LogLevel::kError, "main", err);
    return 1;
  }
  core.SetTcpPort(server.TcpPort());
  // With a frozen clock time does not pass: no periodic task runs.
  std::optional<Timer> timer;
  if (core.ClockFrozen()) {
    xbqm::LogLine(xbqm::LogLevel::kInfo, "main", "the clock is frozen: no periodic work runs");
  } else {
    timer.emplace(core);
  }
  xbqm::LogLine(xbqm::LogLevel::kInfo, "main",
                "queue manager " + core.QueueManager().name + " running on " + server.SocketPath() +
                    (server.TcpPort() > 0
                         ? " and " + sc.server.host + "(" + std::to_string(server.TcpPort()) + ")"
                         : std::string()));
  if (!o.readyFile.empty()) WriteReadyFile(o.readyFile, server.TcpPort());

  int sig = 0;
  sigwait(&sigs, &sig);
  xbqm::LogLine(xbqm::LogLevel::kInfo, "main",
                std::string("ending on ") + (sig == SIGINT ? "SIGINT" : "SIGTERM"));
  server.Stop();
  if (timer) timer->Stop();
  for (auto it = services.rbegin(); it != services.rend(); ++it) (*it)->Stop();
  services.clear();
  xbqm::LogLine(xbqm::LogLevel::kInfo, "main", "ended");
  return 0;
}

}  // namespace

// NOLINTNEXTLINE(bugprone-exception-escape): an unforeseen exception may end xbqmsim
int main(int argc, char** argv) {
  Options o;
  bool help = false;
  if (!ParseArgs(argc, argv, &o, &help)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (help) {
    std::fputs(kUsage, stderr);
    return 0;
  }
  return Run(o);
}
