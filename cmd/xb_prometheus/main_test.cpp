// Black-box tests of the built xb_prometheus: exit statuses and what users see
// on standard output, standard error and a terminal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"
#include "simqmgr.h"

// POSIX leaves the declaration of this list to the program. environmentWith copies from it, so the
// test process's own environment is not changed by a run.
extern char** environ;

namespace {

// The build passes in the path of the binary. It is used unshortened as argv[0], so the usage text
// begins with "Usage of " and this same path.
const std::string kBinary = XB_PROMETHEUS_BIN;

// A runtime directory where no queue manager listens, so that a connection
// attempt fails the same way on every machine. Removed when the test ends.
struct EmptyRuntimeDir {
  // mkdtemp writes the generated name into its argument, hence the writable local string. If it
  // fails, path stays empty, which the destructor takes to mean that there is nothing to remove.
  EmptyRuntimeDir() {
    std::string t = "/tmp/xbprom-empty-XXXXXX";
    if (mkdtemp(t.data()) != nullptr) path = t;
  }
  // rmdir removes a directory only if it is empty, so anything created in it during a run keeps it
  // in place.
  ~EmptyRuntimeDir() {
    if (!path.empty()) rmdir(path.c_str());
  }
  std::string path;
};
// The directory is made at the first call and shared by the later runs of this test process. The
// static object's destructor removes it at normal process exit, not at the end of a single test.
const std::string& emptyRuntimeDir() {
  static const EmptyRuntimeDir dir;
  return dir.path;
}

// The environment of a run: the test's own without any ZARVO_ variable or
// way to reach a queue manager, plus `extra`.
std::vector<std::string> environmentWith(const std::map<std::string, std::string>& extra) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; e++) {
    // "ZARVO_" is matched as a prefix of many names, while the other three patterns include the
    // "=" and so match one exact name. Without this filter, settings on the developer's machine
    // would change defaults in the usage text and the outcome of connection attempts.
    const std::string_view v = *e;
    if (v.starts_with("ZARVO_") || v.starts_with("XBM_RUNTIME_DIR=") ||
        v.starts_with("XBSERVER=") || v.starts_with("XBCCDT=")) {
      continue;
    }
    env.emplace_back(v);
  }
  // The default directory is added only when the caller names none, so the list does not carry the
  // variable twice. The cases that need the simulated queue manager pass its directory in `extra`.
  if (!extra.contains("XBM_RUNTIME_DIR")) env.push_back("XBM_RUNTIME_DIR=" + emptyRuntimeDir());
  // Entries are appended without replacing a variable of the same name copied above. Callers
  // therefore pass names that the filter has removed: ZARVO_ variables and XBM_RUNTIME_DIR.
  for (const auto& [k, v] : extra) env.emplace_back(k).append("=").append(v);
  return env;
}

// Builds the null-terminated array that posix_spawn and execve expect. The pointers lead into the
// strings' own buffers, so `texts` must outlive the result and must not be changed while it is in
// use. The parameter is not const because the array's element type is char*.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

struct Result {
  // SIGSEGV, signal 11, gives 139. The initial -1 remains when the process could not be started,
  // and no expected status equals it.
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

// Runs the binary with `args`, standard input from `input`, and collects both
// output streams until it ends.
Result run(const std::vector<std::string>& args, const std::map<std::string, std::string>& env = {},
           const std::string& input = "") {
  // In each pair, index 0 is the reading end and index 1 the writing end. The child reads from
  // `in` and writes to `out` and `err`; the test holds the opposite ends.
  int in[2], out[2], err[2];
  EXPECT_EQ(pipe(in), 0);
  EXPECT_EQ(pipe(out), 0);
  EXPECT_EQ(pipe(err), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, err[1], STDERR_FILENO);
  // The file actions run in the order they were added, so the originals are closed after dup2 has
  // copied them. The child must not keep in[1]: while it held a writing end of its own standard
  // input, it would never see the end of that input.
  for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
    posix_spawn_file_actions_addclose(&fa, fd);
  }
  std::vector<std::string> argv = {kBinary};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> envv = environmentWith(env);
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(envv);
  pid_t pid = -1;
  // posix_spawn returns the error number instead of setting errno, which is why rc is passed to
  // strerror below. The path is used as given, without a search through PATH.
  const int rc = posix_spawn(&pid, kBinary.c_str(), &fa, nullptr, argp.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  // The test gives up its copies of the child's ends. If out[1] or err[1] stayed open here, read
  // would never report the end of the stream and the loop below would not finish.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  Result r;
  EXPECT_EQ(rc, 0) << std::strerror(rc);
  if (rc != 0) return r;
  // The input is small; a closed pipe is no error here.
  signal(SIGPIPE, SIG_IGN);
  // The input is written before any output is read, which works because a short text fits into the
  // pipe's buffer without waiting for the child.
  if (!input.empty()) {
    EXPECT_GE(write(in[1], input.data(), input.size()), 0);
  }
  // Closing the writing end gives the child end of file after the input. With an empty `input` it
  // meets end of file at its first read, as the case of a user without a password and without a
  // terminal needs.
  close(in[1]);
  // Both streams are watched together. Reading one to its end first could leave the child blocked
  // on a full pipe of the other, and neither side would go on.
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&r.out, &r.err};
  int open = 2;
  while (open > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; i++) {
      // poll skips a negative descriptor and sets its revents to 0, so a stream that has ended
      // drops out of the loop while the other is still read.
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      // A hang-up without data also sets revents, and read then returns 0. That and a read error
      // both count as the end of the stream, so `open` falls from 2 to 0 and the loop ends.
      const ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        open--;
      }
    }
  }
  int ws = 0;
  // Waiting comes after both streams have ended, so a child with much output is not left blocked
  // on a full pipe while the test waits for its exit.
  EXPECT_EQ(waitpid(pid, &ws, 0), pid);
  r.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return r;
}

bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The tests look for it with rfind(kBanner, 0), which tries position 0 alone and so checks that
// standard error begins with it.
const std::string kBanner = "Zarvo metrics exporter for Prometheus monitoring\n";

// Compares the usage text byte for byte with a golden file, after checking that the banner and its
// library line come first. It relies on the filtered environment of run, because values from
// ZARVO_ variables appear in the usage text as defaults.
TEST(BinaryTest, HelpPrintsTheBannerAndTheUsageText) {
  const Result r = run({"-h"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(r.err.rfind(kBanner, 0), 0u) << r.err;
  const size_t at = r.err.find("Usage of ");
  ASSERT_NE(at, std::string::npos);
  EXPECT_TRUE(contains(r.err.substr(0, at), "Zarvo Library : "))
      << "the version line of the banner";
  // The path of the binary differs between build directories, so the first line is rewritten with
  // the word PROGRAM before the text is compared or stored.
  std::string usage = r.err.substr(at);
  const std::string head = "Usage of " + kBinary + ": \n";
  ASSERT_EQ(usage.rfind(head, 0), 0u);
  usage.replace(0, head.size(), "Usage of PROGRAM: \n");

  const std::string golden = std::string(XB_TESTDATA_DIR) + "/usage.txt";
  // With the variable set, the golden file is overwritten first and then read back, so the
  // comparison below holds by construction. The temporary stream is closed at the end of the
  // statement, before the file is opened for reading.
  if (getenv("XB_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << usage;
  std::ifstream g(golden, std::ios::binary);
  ASSERT_TRUE(g) << golden;
  std::stringstream want;
  want << g.rdbuf();
  EXPECT_EQ(usage, want.str()) << "regenerate with XB_UPDATE_GOLDEN=1 after a deliberate change";
  // Both spellings must print the same bytes, banner included.
  EXPECT_EQ(run({"--help"}).err, r.err);
}

// The environment list has a name for each parameter that is not a moved
// one: the 39 of the configuration package (log.format and
// statusConnections among them) and the exporter's 11 (web.config.file among
// them), less the 2 moved ones.
TEST(BinaryTest, TheEnvironmentListHas48NamesFiveToALine) {
  const Result r = run({"-help"});
  const std::string head = "\n\nValid environment variables for configuration are :\n";
  const size_t at = r.err.find(head);
  ASSERT_NE(at, std::string::npos);
  // The list is read from the heading to the end of standard error, so text printed after it would
  // be counted as names and would break the totals.
  std::istringstream rows(r.err.substr(at + head.size()));
  std::string row;
  std::vector<std::string> names;
  std::vector<size_t> perRow;
  while (std::getline(rows, row)) {
    std::istringstream words(row);
    std::string w;
    size_t n = 0;
    while (words >> w) {
      names.push_back(w);
      n++;
    }
    perRow.push_back(n);
  }
  ASSERT_EQ(names.size(), 48u);
  EXPECT_EQ(names.front(), "ZARVO_CONNECTION_CCDTURL");
  EXPECT_EQ(names.back(), "ZARVO_PROMETHEUS_WEBCONFIGFILE");
  EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
  // Nine rows of five and a last row of three: 9 * 5 + 3 = 48. A new parameter changes the total
  // above and this last row.
  EXPECT_EQ(perRow, (std::vector<size_t>{5, 5, 5, 5, 5, 5, 5, 5, 5, 3}));
}

// A value from the environment takes the place of the default in the usage text, so port 9200 is
// shown as (default "9200"). For the password, the line must end right after its description, with
// no default part, and its value must not appear elsewhere either.
TEST(BinaryTest, TheUsageTextShowsEnvironmentValuesButNeverThePassword) {
  const Result r = run({"-h"}, {{"ZARVO_CONNECTION_QUEUEMANAGER", "QM1"},
                                {"ZARVO_CONNECTION_PASSWORD", "Pa55word"},
                                {"ZARVO_PROMETHEUS_PORT", "9200"}});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(contains(
      r.err, "  -zarvo.queueManager string\n    \tQueue Manager name (default \"QM1\")\n"));
  EXPECT_TRUE(contains(
      r.err, "  -zarvo.httpListenPort string\n    \tHTTP(S) Listener Port (default \"9200\")\n"));
  EXPECT_TRUE(contains(r.err, "  -zarvo.password string\n    \tPassword for XB connection\n"));
  EXPECT_FALSE(contains(r.err, "Pa55word"));
}

// Status 2 stands for a command line that cannot be parsed, 72 for a missing queue manager name,
// and 10 for configuration errors and failed connections. The runs use the empty runtime
// directory, so that QM1 cannot be reached.
TEST(BinaryTest, ExitStatuses) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::vector<std::string> stderrParts;
  };
  const std::string done = " level=info msg=Done.\n";
  // The row with poll interval x gives no queue manager name, yet expects 10 and not 72: the
  // configuration error has to be found before the name is checked. The rows with a stray argument
  // and a missing file expect the Done line without setting a log level, while the last row sets
  // info to see it.
  const Case cases[] = {
      {"no queue manager",
       {},
       72,
       {" level=error msg=\"Must provide a queue manager name to connect to.\"\n"}},
      {"connection fails",
       {"-zarvo.queueManager", "QM1"},
       10,
       {" level=error msg=\"Connection to QM1 has failed. Cannot connect to queue manager QM1 : "
        "XBCONNX: XBCC = XBCC_FAILED [2] XBRC = XBRC_Q_MGR_NOT_AVAILABLE [2059]. Tried "}},
      {"unknown flag", {"-x"}, 2, {"flag provided but not defined: -x\nUsage of "}},
      {"bad integer",
       {"-zarvo.waitInterval=abc"},
       2,
       {"invalid value \"abc\" for flag -zarvo.waitInterval: parse error\nUsage of "}},
      {"missing value",
       {"-zarvo.queueManager"},
       2,
       {"flag needs an argument: -zarvo.queueManager\nUsage of "}},
      {"stray argument",
       {"-zarvo.queueManager", "QM1", "QM2"},
       10,
       {"Unexpected additional command line parameters given.\n\nUsage of ",
        " level=error msg=\"Unexpected additional command line parameters given.\"\n", done}},
      {"missing configuration file",
       {"-zarvo.queueManager=QM1", "-f", "/nonexistent/xb.yaml"},
       10,
       {" level=error msg=\"Cannot read configuration file /nonexistent/xb.yaml: No such file or "
        "directory\"\n",
        done}},
      {"bad poll interval",
       {"-zarvo.queueManager=QM1", "-pollInterval", "5"},
       10,
       {" level=error msg=\"Invalid value 5 for poll interval parameter: missing unit in duration "
        "\\\"5\\\"\"\n"}},
      {"bad reconnect interval",
       {"-zarvo.queueManager=QM1", "-zarvo.reconnectInterval=5"},
       10,
       {" level=error msg=\"missing unit in duration \\\"5\\\"\"\n"}},
      {"configuration error before the name check",
       {"-pollInterval", "x"},
       10,
       {" level=error msg=\"Invalid value x for poll interval parameter: invalid duration "
        "\\\"x\\\"\"\n"}},
      {"done shown at info level", {"-zarvo.queueManager=QM1", "-log.level=info"}, 10, {done}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.out, "") << "standard output carries none of this";
    EXPECT_EQ(r.err.rfind(kBanner, 0), 0u);
    // The parts are searched for independently, so a row does not check the order in which they
    // were written.
    for (const std::string& part : c.stderrParts) {
      EXPECT_TRUE(contains(r.err, part)) << part << "\n---\n" << r.err;
    }
  }
}

TEST(BinaryTest, TheVersion) {
  for (const char* flag : {"-version", "--version"}) {
    SCOPED_TRACE(flag);
    // A queue manager name is given along with the flag, so that a program which ignored the flag
    // would try to connect and be caught by the check for "Connection to" below.
    const Result r = run({"-zarvo.queueManager=QM1", flag});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.rfind("xb_prometheus version 1.0.0 (revision ", 0), 0u) << r.out;
    EXPECT_TRUE(r.out.ends_with(")\n")) << r.out;
    // An empty revision would give "(revision )", which satisfies both checks above, so it is
    // ruled out here.
    EXPECT_EQ(r.out.find("revision )"), std::string::npos) << "a revision is named";
    EXPECT_FALSE(contains(r.err, "Connection to")) << "nothing is started";
  }
}

// What an operator gets wrong in the first week, each mistake a row: the
// exit status and the words of the message that names the fix. Warnings are
// written at the default level (error).
TEST(BinaryTest, TheMistakesOfAnOperatorsFirstWeek) {
  // The queue manager QM1 of the demo, whose user app has a password.
  const servertest::TempDir dir;
  // The simulated queue manager runs through the whole table, but a row reaches it only by passing
  // its runtime directory or connection name. The other rows keep the empty directory and find no
  // QM1 on the machine.
  xbmtest::SimulatedQMgr qm;
  xbmtest::SimulatedQMgr::Options o;
  // The section is appended as text to the demo scenario. The leading line break keeps it a
  // top-level key even if the file does not end with one.
  o.scenario = servertest::readFile(std::string(XB_SCENARIO_DIR) + "/demo.yaml") +
               "\nsecurity:\n  users:\n    - {name: app, password: right-pw}\n";
  ASSERT_EQ(qm.Start(o), "");
  // Writes a configuration file and returns its path for use after -f. The temporary stream is
  // flushed and closed at the end of its statement, so the file is complete before the path is
  // handed on. The calls happen while the table is built, ahead of the first run, so rows need
  // distinct file names.
  auto yaml = [&](const std::string& name, const std::string& text) {
    std::ofstream(dir.file(name)) << text;
    return dir.file(name);
  };
  // Nothing opens this FIFO for writing. A plain blocking open for reading would wait for a writer
  // forever, so the row also shows that the file type is checked without getting stuck.
  const std::string fifo = dir.file("config.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  // Lines are added until the text exceeds 1048576 bytes, the limit named in the expected message.
  // The current size is part of the key, which keeps the keys distinct: "global:" and its line
  // break make 8 bytes, so the first key is unknown8, and with its 14 bytes added the next is
  // unknown22.
  std::string large = "global:\n";
  while (large.size() <= 1 << 20) large += "  unknown" + std::to_string(large.size()) + ": x\n";
  // The row "nothing listening" expects "Connection refused" at this port, so the object stays in
  // scope until the table has been run.
  const servertest::HeldPort refusing(false);
  const std::string closedPort = std::to_string(refusing.port());

  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    int status;
    std::vector<std::string> stderrParts;
  };
  const std::string qmgr = "-zarvo.queueManager=QM1";
  const std::string failed = " level=error msg=\"Connection to QM1 has failed. ";
  const std::string usage = "Usage of " + kBinary + ": \n";
  // The logged message is itself quoted, so a quotation mark inside it appears as a backslash and
  // a mark; the raw strings spell this as it is written. The source of a bad value decides the
  // status: a wait interval of 99999999999 ends with 2 when it comes from the environment, but
  // with 10 when it comes from the configuration file.
  const std::vector<Case> cases = {
      {"a namespace with a dash",
       {qmgr, "-namespace=zarvo-prod"},
       {},
       2,
       {R"(level=error msg="Invalid namespace \"zarvo-prod\" (the flag -namespace): it must )",
        "for example zarvo_prod\"\n"}},
      {"a namespace beginning with a digit",
       {qmgr},
       {{"ZARVO_PROMETHEUS_NAMESPACE", "1zarvo"}},
       2,
       {R"(Invalid namespace \"1zarvo\" (the environment variable ZARVO_PROMETHEUS_NAMESPACE))"}},
      {"a namespace with a dot",
       {qmgr, "-f", yaml("ns.yaml", "prometheus:\n  namespace: zarvo.prod\n")},
       {},
       2,
       {R"(Invalid namespace \"zarvo.prod\" (prometheus.namespace of the configuration file))"}},
      {"a metrics path without its slash",
       {qmgr, "-f", yaml("path.yaml", "prometheus:\n  metricsPath: metrics\n")},
       {},
       2,
       {R"(Invalid metrics path \"metrics\" (prometheus.metricsPath of the configuration )",
        R"(it must begin with \"/\", as in /metrics)"}},
      {"an unknown log level",
       {qmgr, "-log.level=loud"},
       {},
       10,
       {R"(level=warn msg="Unknown log level \"loud\": logging at info level)", failed}},
      {"an unknown log format",
       {qmgr, "-log.format=xml"},
       {},
       2,
       {R"(level=error msg="Invalid log format \"xml\" (the flag -log.format): the formats are )"
        "logfmt and json"}},
      {"a misspelt key",
       {"-f", yaml("prot.yaml", "connection:\n  queueManager: QM1\nprometheus:\n  prot: 9200\n")},
       {},
       10,
       {R"(level=warn msg="Configuration file )",
        R"(prot.yaml, line 4: unknown key \"prot\" in the section prometheus, ignored; did you )"
        R"(mean \"port\"?")",
        failed}},
      {"a misspelt section",
       {qmgr, "-f", yaml("object.yaml", "object:\n  queues: [APP.*]\n")},
       {},
       10,
       {R"(object.yaml, line 1: unknown section \"object\", ignored; did you mean \"objects\"?)"}},
      {"a wait interval out of range in the environment",
       {qmgr},
       {{"ZARVO_CONNECTION_WAITINTERVAL", "99999999999"}},
       2,
       {"invalid value \"99999999999\" for the environment variable "
        "ZARVO_CONNECTION_WAITINTERVAL (-zarvo.waitInterval): value out of range\n" +
        usage}},
      {"a boolean that is none in the environment",
       {qmgr},
       {{"ZARVO_GLOBAL_USEOBJECTSTATUS", "maybe"}},
       2,
       {"invalid boolean value \"maybe\" for the environment variable "
        "ZARVO_GLOBAL_USEOBJECTSTATUS (-zarvo.useStatus): parse error; a boolean is one of"}},
      {"a wait interval out of range in the file",
       {qmgr, "-f", yaml("wait.yaml", "connection:\n  waitInterval: 99999999999\n")},
       {},
       10,
       {R"(wait.yaml: yaml: line 2: cannot read \"99999999999\" as a whole number into )"
        "connection.waitInterval: value out of range"}},
      {"a boolean that is none in the file",
       {qmgr, "-f", yaml("bool.yaml", "global:\n  useObjectStatus: maybe\n")},
       {},
       10,
       {R"(bool.yaml: yaml: line 2: cannot read \"maybe\" as a boolean into )"
        "global.useObjectStatus: parse error; a boolean is one of"}},
      {"a FIFO for a configuration file",
       {qmgr, "-f", fifo},
       {},
       10,
       {"Cannot read configuration file " + fifo + ": not a regular file"}},
      {"a configuration file too large",
       {qmgr, "-f", yaml("large.yaml", large)},
       {},
       10,
       {"large.yaml: larger than 1048576 bytes"}},
      {"host:port for host(port)",
       {qmgr, "-zarvo.connName=127.0.0.1:1414", "-zarvo.channel=APP.SVRCONN"},
       {},
       10,
       {failed, "[2059]. Tried the connection name \\\"127.0.0.1:1414\\\"",
        "likely cause: 127.0.0.1:1414 is written host:port, which is read as a host name: write "
        "127.0.0.1(1414)"}},
      {"nothing listening",
       {qmgr, "-zarvo.connName=127.0.0.1(" + closedPort + ")", "-zarvo.channel=APP.SVRCONN"},
       {},
       10,
       {failed, "[2059]. Tried",
        "likely cause: nothing accepts connections at 127.0.0.1 port " + closedPort +
            " (Connection refused)"}},
      {"an unresolvable host",
       {qmgr, "-zarvo.connName=no-such-host.invalid(1414)", "-zarvo.channel=APP.SVRCONN"},
       {},
       10,
       {failed, "[2059]. Tried", "likely cause: the host no-such-host.invalid cannot be resolved"}},
      {"a wrong queue manager name, by name",
       {"-zarvo.queueManager=QM2"},
       {{"XBM_RUNTIME_DIR", qm.RuntimeDir()}},
       10,
       {"Connection to QM2 has failed.", "[2059]. Tried the queue manager QM2 on this machine",
        "likely cause: no queue manager named QM2 runs on this machine"}},
      {"a wrong queue manager name, as a client",
       {"-zarvo.queueManager=QM2", "-zarvo.connName=" + qm.ConnName(),
        "-zarvo.channel=APP.SVRCONN"},
       {},
       10,
       {"Connection to QM2 has failed.", "XBRC_Q_MGR_NAME_ERROR [2058]. Tried",
        "likely cause: no queue manager named QM2 answers there"}},
      {"a user without a password and without a terminal",
       {qmgr, "-zarvo.userid=app"},
       {{"XBM_RUNTIME_DIR", qm.RuntimeDir()}},
       10,
       {"level=warn msg=\"No password was given for the user app and standard input is not a "
        "terminal to ask for one: the exporter connects without one. Give it in the environment "
        "variable ZARVO_CONNECTION_PASSWORD",
        failed, "XBRC_NOT_AUTHORIZED [2035]. Tried",
        "likely cause: no password was given for the user app: give it in the environment "
        "variable ZARVO_CONNECTION_PASSWORD"}},
      {"a password on the command line",
       {qmgr, "-zarvo.password=Pa55word"},
       {},
       10,
       {"level=warn msg=\"The password was given on the command line (-zarvo.password), where "
        "every local user can read it while the exporter starts: give it in the environment "
        "variable ZARVO_CONNECTION_PASSWORD instead"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Result r = run(c.args, c.env);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_EQ(r.err.rfind(kBanner, 0), 0u);
    for (const std::string& part : c.stderrParts) {
      EXPECT_TRUE(contains(r.err, part)) << part << "\n---\n" << r.err;
    }
    // These two checks apply to every row. The password check matters most in the row that passes
    // Pa55word on the command line: the warning has to name the flag without repeating its value.
    EXPECT_FALSE(contains(r.err, "Cannot create gauge"));
    EXPECT_FALSE(contains(r.err, "Pa55word"));
  }
}

// The warning is compared as the whole of standard output, so another line there would fail the
// test. Standard error must not mention it.
TEST(BinaryTest, ResetQStatsWarningGoesToStandardOutput) {
  const Result r = run({"-zarvo.queueManager=QM1", "-zarvo.resetQStats"});
  EXPECT_EQ(r.status, 10);
  EXPECT_EQ(r.out,
            "Warning: Data from 'RESET QSTATS' has been requested.\n"
            "Ensure no other monitoring applications are also using that command.\n");
  EXPECT_FALSE(contains(r.err, "RESET QSTATS"));
}

TEST(BinaryTest, TheDebugLogMasksThePassword) {
  // The debug level makes the program print its whole configuration, which is where a password
  // could slip into the log. The user name is expected in clear text next to the masked password.
  const Result r = run({"-zarvo.queueManager=QM1", "-log.level=debug", "-zarvo.userid=app"},
                       {{"ZARVO_CONNECTION_PASSWORD", "Pa55word"}});
  EXPECT_EQ(r.status, 10);
  EXPECT_TRUE(
      contains(r.err, " level=debug msg=\"VerifyConfig Config: {cf:{ConfigFile: QMgrName:QM1 "))
      << r.err;
  EXPECT_TRUE(contains(r.err, "UserId:app Password:******** ")) << r.err;
  EXPECT_TRUE(contains(r.err, " level=debug msg=\"In main loop: qMgrConnected=false\"\n"));
  EXPECT_FALSE(contains(r.err, "Pa55word"));
  EXPECT_EQ(r.out, "") << "a password given in the environment is not asked for";
}

TEST(BinaryTest, AConfigurationFileIsRead) {
  // mkdtemp changes the text in place, so this has to be an array and not a pointer to a literal.
  char tmpl[] = "/tmp/xbbinXXXXXX";
  ASSERT_NE(mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string path = dir + "/config.yaml";
  // The log level comes from the file alone in this run. The Done line below therefore shows that
  // the file's level took effect, as the name QM9 shows for the connection section.
  std::ofstream(path) << "global:\n  logLevel: info\nconnection:\n  queueManager: QM9\n";
  Result r = run({"-f", path});
  EXPECT_EQ(r.status, 10);
  EXPECT_TRUE(contains(r.err, "msg=\"Connection to QM9 has failed. ")) << r.err;
  EXPECT_TRUE(contains(r.err, " level=info msg=Done.\n"));

  // The same path is overwritten and now named through the environment instead of -f. The value of
  // queues is plain text where a list is required, so the run ends with a configuration error
  // before a connection is tried.
  std::ofstream(path) << "objects:\n  queues: APP.A\n";
  r = run({"-zarvo.queueManager=QM1"}, {{"ZARVO_GLOBAL_CONFIGURATIONFILE", path}});
  EXPECT_EQ(r.status, 10);
  EXPECT_TRUE(contains(r.err, "cannot read the text \\\"APP.A\\\" into the list objects.queues"))
      << r.err;
  EXPECT_TRUE(contains(r.err, " level=info msg=Done.\n"));
  ASSERT_EQ(std::system(("rm -rf '" + dir + "'").c_str()), 0);
}

TEST(BinaryTest, PasswordFromAPipeIsReadWithoutALineEnd) {
  const Result r =
      run({"-zarvo.queueManager=QM1", "-zarvo.userid=app", "-log.level=debug"}, {}, "Pa55word\n");
  EXPECT_EQ(r.status, 10);
  // Standard output holds the prompt and nothing after it, not even a line break. On a terminal,
  // by contrast, a line end follows the hidden input, as the last test checks.
  EXPECT_EQ(r.out, "Enter password for XB: ");
  EXPECT_FALSE(contains(r.err, "Pa55word"));
}

// Reads from the terminal's master side until `want` has appeared or the
// child has closed it.
bool readUntil(int fd, std::string* seen, const std::string& want) {
  // An empty `want` means reading to the end. It needs its own test because an empty text is found
  // in any string, and the loop would otherwise stop before the first read.
  while (want.empty() || !contains(*seen, want)) {
    pollfd p{fd, POLLIN, 0};
    // Gives up after 60 seconds without output, so a program that hangs makes the wait fail
    // instead of blocking it.
    if (poll(&p, 1, 60000) <= 0) return false;
    char buf[1024];
    const ssize_t n = read(fd, buf, sizeof buf);
    // On Linux, reading the master side fails with EIO once the last holder of the other side has
    // closed it, so an error counts as the end just as 0 does. Reaching the end is success only
    // for a caller that waited for it.
    if (n <= 0) return want.empty();
    seen->append(buf, static_cast<size_t>(n));
  }
  return true;
}

TEST(BinaryTest, PasswordPromptOnATerminalDoesNotEcho) {
  std::vector<std::string> argv = {kBinary, "-zarvo.queueManager=QM1", "-zarvo.userid=app",
                                   "-log.level=debug"};
  std::vector<std::string> envv = environmentWith({});
  std::vector<char*> argp = pointers(argv);
  std::vector<char*> envp = pointers(envv);
  int master = -1;
  // The child gets the new terminal as standard input, output and error, so the text read from
  // `master` mixes both output streams.
  const pid_t pid = forkpty(&master, nullptr, nullptr, nullptr);
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execve(kBinary.c_str(), argp.data(), envp.data());
    // Reached only if execve fails. Leaving through _exit skips the static destructors of the
    // copied test process, one of which would remove the runtime directory that the parent still
    // uses.
    _exit(127);
  }
  std::string seen;
  ASSERT_TRUE(readUntil(master, &seen, "Enter password for XB: ")) << seen;
  termios t{};
  // The prompt is written before echo is switched off; wait for the switch.
  bool echoOff = false;
  // Up to 500 looks with 10 ms between them allow about 5 seconds. Typing earlier would let the
  // terminal echo the password, and the test would fail through its own haste.
  for (int i = 0; i < 500 && !echoOff; i++) {
    ASSERT_EQ(tcgetattr(master, &t), 0);
    echoOff = (t.c_lflag & ECHO) == 0;
    if (!echoOff) usleep(10000);
  }
  EXPECT_TRUE(echoOff) << "the terminal echoes while the password is typed";
  const std::string typed = "Pa55word\n";
  ASSERT_EQ(write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  std::string rest;
  // Collects the rest of the output until the child closes the terminal. The result is not used,
  // since the checks below judge the text itself.
  readUntil(master, &rest, "");
  int ws = 0;
  ASSERT_EQ(waitpid(pid, &ws, 0), pid);
  close(master);
  ASSERT_TRUE(WIFEXITED(ws));
  EXPECT_EQ(WEXITSTATUS(ws), 10);
  // Both parts are joined before the search, so that a password split between them would still be
  // found.
  EXPECT_FALSE(contains(seen + rest, "Pa55word")) << seen + rest;
  // The terminal turns the program's "\n" into "\r\n". Because `seen` took in the prompt, `rest`
  // has to begin with this line end, which keeps the next message off the prompt's line.
  EXPECT_EQ(rest.rfind("\r\n", 0), 0u) << "a line end follows the hidden input: " << rest;
  EXPECT_TRUE(contains(rest, "Connection to QM1 has failed.")) << rest;
}

}  // namespace
