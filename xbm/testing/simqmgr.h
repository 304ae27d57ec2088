// simqmgr.h - starts a simulated queue manager (xbqmsim) for a test.
//
// Each SimulatedQMgr runs its own xbqmsim in a fresh temporary runtime
// directory, on a TCP port the system chose, and stops it by process id.
// Tests that run in parallel therefore share nothing. The destructor stops
// the queue manager and removes the directory.
//
//   xbmtest::SimulatedQMgr qm;
//   ASSERT_EQ(qm.Start({.name = "QM1"}), "");
//   qm.UseForLocalConnections();     // XBM_RUNTIME_DIR for this process
//   ... XBCONNX("QM1", ...) ...
//   qm.Ctl({"put", "DEV.QUEUE.1", "hello"});
//
// Linking xbm_testing links the client library too.
//
// Not thread-safe: one thread drives one SimulatedQMgr.
#ifndef XBM_TESTING_SIMQMGR_H
#define XBM_TESTING_SIMQMGR_H

#include <sys/types.h>

#include <string>
#include <vector>

namespace xbmtest {

class SimulatedQMgr {
 public:
  struct Options {
    std::string name = "QM1";  // queue manager name (overrides the scenario's)
    std::string scenario;      // YAML text of a scenario; empty: the default one
    std::string scenarioFile;  // or the path of a scenario file
    bool tcp = true;           // also listen on TCP (127.0.0.1, a free port)
    std::vector<std::string> extraArgs;
  };

  SimulatedQMgr() = default;
  SimulatedQMgr(const SimulatedQMgr&) = delete;
  SimulatedQMgr& operator=(const SimulatedQMgr&) = delete;
  ~SimulatedQMgr();

  // Starts xbqmsim and waits until it accepts connections. Returns an error
  // text (with the server's log), empty on success.
  std::string Start(const Options& opts);
  // Sends SIGTERM and waits for the process. Returns its exit status, or -1
  // when it had to be killed or was not running.
  int Stop();
  // Waits up to 30 s for the process to end by itself (after a signal or
  // the control verb "end"). Returns its exit status, -1 when it was killed
  // by a signal, did not end, or was not running.
  int Wait();
  // Stops the process with SIGKILL, as a crash would.
  void Kill();
  // SIGSTOP / SIGCONT: a queue manager that stops answering.
  void Freeze();
  void Thaw();

  // Sets XBM_RUNTIME_DIR so that local connections of this process find it.
  void UseForLocalConnections() const;

  // Runs a control verb over the control socket. Returns the exit status
  // that xbqmctl would give (3 when the queue manager cannot be reached).
  int Ctl(const std::vector<std::string>& args, std::string* output = nullptr) const;

  [[nodiscard]] const std::string& Name() const { return name_; }
  [[nodiscard]] const std::string& RuntimeDir() const { return dir_; }
  [[nodiscard]] int Port() const { return port_; }
  // "127.0.0.1(PORT)"
  [[nodiscard]] std::string ConnName() const;
  // "APP.SVRCONN/TCP/127.0.0.1(PORT)", a value for XBSERVER.
  [[nodiscard]] std::string ServerVariable(const std::string& channel = "APP.SVRCONN") const;
  [[nodiscard]] pid_t Pid() const { return pid_; }
  bool Running();
  [[nodiscard]] std::string Log() const;

  // The path of the xbqmsim and xbqmctl programs (built with the tests;
  // XBQMSIM and XBQMCTL in the environment override them).
  static std::string ServerPath();
  static std::string ControlPath();
  // The path of the client library libxbm_r.so that the tests link.
  static std::string ClientLibraryPath();

 private:
  std::string name_;
  std::string dir_;
  // Reaps the process if it ended; returns true when it did (pid_ is then -1
  // and status_ its exit status).
  bool Reap(int options);
  pid_t pid_ = -1;
  int status_ = -1;
  int port_ = 0;
};

}  // namespace xbmtest

#endif  // XBM_TESTING_SIMQMGR_H
