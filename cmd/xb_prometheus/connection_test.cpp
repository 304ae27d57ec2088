// The built xb_prometheus against a running simulated queue manager: it
// connects, discovers and subscribes, then holds the connection; a standby
// queue manager ends it with status 30.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "simqmgr.h"

// POSIX defines this variable but leaves its declaration to the program; Exporter copies the
// child's environment from it.
extern char** environ;

namespace {

const std::string kBinary = XB_PROMETHEUS_BIN;
const std::string kScenarios = XB_SCENARIO_DIR;

// The exporter as a child process with its standard error read as it
// comes, listening on a port the system chooses (tests run side by side).
// Ended by its process id when the test is done with it.
class Exporter {
 public:
  // Builds the child's environment and command line, then starts it with standard error going into
  // a pipe that ReadSome empties. A constructor cannot use ASSERT macros, so failures are recorded
  // with EXPECT and pid_ stays at -1 when nothing was started.
  Exporter(const std::vector<std::string>& args, const std::string& runtimeDir) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; e++) {
      const std::string_view v = *e;
      // Settings from the shell that runs the tests would change what the exporter does, so they
      // are dropped. ZARVO_ is matched as a prefix; the others include the "=", so that a longer
      // name such as XBSERVERS stays.
      if (!v.starts_with("ZARVO_") && !v.starts_with("XBM_RUNTIME_DIR=") &&
          !v.starts_with("XBSERVER=") && !v.starts_with("XBCCDT=")) {
        env.emplace_back(v);
      }
    }
    // Added after the filter, so the child sees one value for this name: the one of the test.
    env.push_back("XBM_RUNTIME_DIR=" + runtimeDir);
    std::vector<std::string> argv = {kBinary, "-zarvo.httpListenPort=0"};
    argv.insert(argv.end(), args.begin(), args.end());
    int err[2];
    EXPECT_EQ(pipe(err), 0);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    // File actions run in the order they are added: the pipe's write end has to be copied to
    // standard error before both original descriptors are closed.
    posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
    posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addclose(&fa, err[0]);
    posix_spawn_file_actions_addclose(&fa, err[1]);
    std::vector<char*> argp, envp;
    // posix_spawn takes arrays of char* that end in a null pointer. The pointers lead into argv
    // and env, which must not change until the spawn is done.
    for (std::string& a : argv) argp.push_back(a.data());
    argp.push_back(nullptr);
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    const int rc = posix_spawn(&pid_, kBinary.c_str(), &fa, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    // The child now holds the write end. Were this copy kept open, the pipe would not reach end of
    // file when the child exits, and Wait would sit out its full timeout.
    close(err[1]);
    fd_ = err[0];
    EXPECT_EQ(rc, 0) << std::strerror(rc);
    // The spawn reports its error as the return value, and pid_ is unspecified after a failure; -1
    // marks that there is no child.
    if (rc != 0) pid_ = -1;
  }
  ~Exporter() {
    // The check matters: kill with -1 would signal every process this user may signal. After Wait,
    // pid_ is -1 as well, so an id that was already reaped is not signalled.
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (fd_ >= 0) close(fd_);
  }

  // Reads standard error until it holds `text` (`times` times) or 60 seconds
  // have passed.
  bool WaitFor(const std::string& text, int times = 1) {
    // One deadline for the whole wait: each read gets what is left of it, so a child that keeps
    // logging other lines cannot extend it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (count(text) < times) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      // Besides the timeout, end of file gives false, so a child that dies early fails the test at
      // once and not after 60 seconds.
      if (left.count() <= 0 || !ReadSome(static_cast<int>(left.count()))) return false;
    }
    return true;
  }
  // With WNOHANG, waitpid returns 0 while the child is still running.
  [[nodiscard]] bool Running() const { return pid_ > 0 && waitpid(pid_, nullptr, WNOHANG) == 0; }
  [[nodiscard]] pid_t Pid() const { return pid_; }
  // The exit status once the process has ended by itself.
  int Wait() {
    // Reads to end of file, or until 60 seconds pass without output. Reading before waiting keeps
    // the child from blocking on a full pipe and leaves its last messages in log_.
    while (ReadSome(60000)) {
    }
    int ws = 0;
    if (waitpid(pid_, &ws, 0) != pid_) return -1;
    pid_ = -1;
    // A death by signal is given as a shell gives it: SIGHUP, signal 1, becomes 129.
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }
  [[nodiscard]] const std::string& Log() const { return log_; }

 private:
  [[nodiscard]] int count(const std::string& text) const {
    int n = 0;
    // Searches the whole log from its start, so text that arrived during an earlier wait counts
    // too. Matches may overlap, as the search moves on by one character.
    for (size_t at = log_.find(text); at != std::string::npos; at = log_.find(text, at + 1)) n++;
    return n;
  }
  // Waits for output and appends one chunk of up to 4096 bytes. False means timeout, error or end
  // of file. Text split between two chunks is still found, since count looks at log_ and not at
  // the chunk.
  bool ReadSome(int timeoutMs) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) <= 0) return false;
    char buf[4096];
    const ssize_t n = read(fd_, buf, sizeof buf);
    if (n <= 0) return false;
    log_.append(buf, static_cast<size_t>(n));
    return true;
  }

  pid_t pid_ = -1;
  int fd_ = -1;
  std::string log_;
};

// Starts the queue manager of a scenario file of the project.
std::string StartScenario(xbmtest::SimulatedQMgr& sim, const std::string& name,
                          const std::string& file) {
  xbmtest::SimulatedQMgr::Options o;
  o.name = name;
  o.scenarioFile = kScenarios + "/" + file;
  // Empty on success; the tests compare the result with "" so that a failure prints its reason.
  return sim.Start(o);
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Returns the text that the control command puts out; its status is dropped, so callers judge by
// the text.
std::string Ctl(const xbmtest::SimulatedQMgr& sim, const std::vector<std::string>& args) {
  std::string out;
  sim.Ctl(args, &out);
  return out;
}

TEST(ExporterProcessTest, TheDemoQueueManagerIsDiscoveredSubscribedAndHeld) {
  xbmtest::SimulatedQMgr sim;
  ASSERT_EQ(StartScenario(sim, "QM1", "demo.yaml"), "");
  Exporter exporter({"-zarvo.queueManager=QM1", "-zarvo.monitoredQueues=APP*", "-locale=de_DE",
                     "-zarvo.useStatus", "-log.level=debug"},
                    sim.RuntimeDir());
  ASSERT_TRUE(exporter.WaitFor("Sleeping a bit while connected")) << exporter.Log();
  EXPECT_TRUE(contains(exporter.Log(), " level=info msg=\"Connected to queue manager QM1\"\n"));
  EXPECT_TRUE(
      contains(exporter.Log(),
               " level=debug msg=\"Returned from RediscoverAttributes with error <nil>\"\n"));
  EXPECT_FALSE(contains(exporter.Log(), "level=error")) << exporter.Log();
  EXPECT_TRUE(exporter.Running()) << "the connection is held";

  const std::string subs = Ctl(sim, {"subscriptions"});
  // The trailing space ends the topic, so that a longer topic with the same beginning does not
  // match.
  for (const char* topic : {"topic=$SYS/XB/INFO/QMGR/QM1/Monitor/STATMQI/PUT ",
                            "topic=$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP.ORDERS.IN/GET ",
                            "topic=$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/APP&EU&ORDERS/PUT ",
                            "topic=$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/# "}) {
    EXPECT_TRUE(contains(subs, topic)) << topic << "\n" << subs;
  }
  // PRICE.FEED.IN does not match the pattern APP* given above.
  EXPECT_FALSE(contains(subs, "STATQ/PRICE.FEED.IN/")) << "only the monitored queues";
  EXPECT_TRUE(contains(Ctl(sim, {"connections"}), "handles=")) << "one connection, open";
}

TEST(ExporterProcessTest, AClientConnectionToVantor) {
  xbmtest::SimulatedQMgr sim;
  ASSERT_EQ(StartScenario(sim, "QMV1", "vantor.yaml"), "");
  Exporter exporter({"-zarvo.queueManager=QMV1", "-zarvo.connName=" + sim.ConnName(),
                     "-zarvo.channel=APP.SVRCONN", "-zarvo.monitoredQueues=PAYROLL.*",
                     "-zarvo.useStatus", "-log.level=debug"},
                    sim.RuntimeDir());
  ASSERT_TRUE(exporter.WaitFor("Sleeping a bit while connected")) << exporter.Log();
  EXPECT_TRUE(contains(exporter.Log(), "Trying to connect as client using ConnName: " +
                                           sim.ConnName() + ", Channel: APP.SVRCONN"));
  EXPECT_TRUE(contains(exporter.Log(), "Connected to queue manager QMV1"));
  EXPECT_TRUE(contains(Ctl(sim, {"connections"}), "channel=APP.SVRCONN"));
  EXPECT_EQ(Ctl(sim, {"subscriptions"}), "") << "Vantor publishes no statistics";
}

TEST(ExporterProcessTest, AStandbyQueueManagerEndsTheProcessWithThirty) {
  xbmtest::SimulatedQMgr sim;
  ASSERT_EQ(StartScenario(sim, "QM1", "demo.yaml"), "");
  // Standby has to be on before the exporter starts, or its connection would be accepted.
  ASSERT_EQ(Ctl(sim, {"standby", "on"}), "standby on\n");
  Exporter exporter({"-zarvo.queueManager=QM1"}, sim.RuntimeDir());
  // Wait comes before the look at the log, because it is what reads the output here.
  EXPECT_EQ(exporter.Wait(), 30);
  EXPECT_TRUE(contains(exporter.Log(),
                       " level=error msg=\"Cannot connect to queue manager QM1 : XBCONNX: XBCC = "
                       "XBCC_FAILED [2] XBRC = XBRC_STANDBY_Q_MGR [2543]\"\n"))
      << exporter.Log();
}

// A password given on the command line is gone from the process's command
// line once the exporter runs, which says so; the rest of the line stays.
TEST(ExporterProcessTest, ThePasswordLeavesTheProcesssCommandLine) {
  xbmtest::SimulatedQMgr sim;
  ASSERT_EQ(StartScenario(sim, "QM1", "demo.yaml"), "");
  // Two spellings are covered: the value after "=" and the value as an argument of its own.
  Exporter exporter({"-zarvo.queueManager=QM1", "-zarvo.password=Pa55-in-argv", "--zarvo.password",
                     "Second-pw-in-argv", "-log.level=info"},
                    sim.RuntimeDir());
  ASSERT_TRUE(exporter.WaitFor("Connected to queue manager QM1")) << exporter.Log();
  std::ifstream in("/proc/" + std::to_string(exporter.Pid()) + "/cmdline", std::ios::binary);
  std::stringstream cmdline;
  cmdline << in.rdbuf();
  // Arguments in /proc/PID/cmdline end in a zero byte. The explicit length, 23 characters and the
  // zero, keeps that byte in the string. As an ASSERT it also shows that the file was read; an
  // empty text would pass the EXPECT_FALSE checks below.
  ASSERT_TRUE(contains(cmdline.str(), std::string("-zarvo.queueManager=QM1\0", 24)))
      << cmdline.str();
  // 16 characters and the zero byte: the option is still there, with nothing after its "=".
  EXPECT_TRUE(contains(cmdline.str(), std::string("-zarvo.password=\0", 17)));
  EXPECT_FALSE(contains(cmdline.str(), "Pa55")) << cmdline.str();
  EXPECT_FALSE(contains(cmdline.str(), "Second-pw")) << cmdline.str();
  EXPECT_TRUE(contains(exporter.Log(),
                       " level=warn msg=\"The password was given on the command line "
                       "(-zarvo.password), where every local user can read it while the exporter "
                       "starts: give it in the environment variable ZARVO_CONNECTION_PASSWORD "
                       "instead (for the service, in its environment file)\"\n"))
      << exporter.Log();
}

// SIGHUP, which asks a daemon to read its settings again, is answered with
// what to do; before, it ended the process with status 129.
TEST(ExporterProcessTest, SIGHUPSaysThatARestartIsNeeded) {
  xbmtest::SimulatedQMgr sim;
  ASSERT_EQ(StartScenario(sim, "QM1", "demo.yaml"), "");
  Exporter exporter({"-zarvo.queueManager=QM1", "-log.level=info"}, sim.RuntimeDir());
  // SIGHUP ends a process that has no handler for it, so the signal waits until the log shows the
  // exporter connected.
  ASSERT_TRUE(exporter.WaitFor("Connected to queue manager QM1")) << exporter.Log();
  const std::string answer =
      " level=warn msg=\"Received SIGHUP: the settings are read only when the exporter starts; "
      "restart it for changed settings to take effect\"\n";
  for (int i = 1; i <= 2; i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(kill(exporter.Pid(), SIGHUP), 0);
    // The count covers the whole log, so the second round needs a second answer; the first one
    // alone would not satisfy it.
    ASSERT_TRUE(exporter.WaitFor(answer, i)) << exporter.Log();
    EXPECT_TRUE(exporter.Running()) << exporter.Log();
  }
}

}  // namespace
