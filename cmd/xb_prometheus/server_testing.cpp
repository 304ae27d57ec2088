#include "cmd/xb_prometheus/server_testing.h"

#include <arpa/inet.h>
#include <crypt.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>

extern char** environ;

namespace servertest {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

namespace {

// Room for one read of a response: the most the HTTP parser asks for at once.
constexpr std::size_t kReadBytes = std::size_t{64} * 1024;

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> p;
  p.reserve(texts.size() + 1);
  for (std::string& t : texts) p.push_back(t.data());
  p.push_back(nullptr);
  return p;
}

// Uses the shell's convention for a death by signal: SIGKILL, number 9, gives 128 + 9 = 137. An
// exit code is passed through, 0 to 255, so -1 stays free to mean no status.
int statusOf(int ws) {
  if (WIFEXITED(ws)) return WEXITSTATUS(ws);
  if (WIFSIGNALED(ws)) return 128 + WTERMSIG(ws);
  return -1;
}

// Spawns `argv` with standard input from `in` and both output streams to
// `out`; closes the child's ends in this process.
pid_t spawn(std::vector<std::string> argv, bool searchPath, int in, int out) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // adddup2 leaves the duplicates without close-on-exec, so the child keeps streams 0, 1 and 2
  // while the pipe ends opened with O_CLOEXEC vanish at exec.
  posix_spawn_file_actions_adddup2(&fa, in, STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&fa, out, STDERR_FILENO);
  std::vector<char*> argp = pointers(argv);
  pid_t pid = -1;
  // posix_spawn returns its error code instead of setting errno, so success is judged by `rc`.
  // Only the first form looks the program up in PATH.
  const int rc = searchPath
                     ? posix_spawnp(&pid, argv[0].c_str(), &fa, nullptr, argp.data(), environ)
                     : posix_spawn(&pid, argv[0].c_str(), &fa, nullptr, argp.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits up to `bound` for `pid`; -1 when it has not ended.
int reap(pid_t pid, std::chrono::milliseconds bound) {
  const Clock::time_point end = Clock::now() + bound;
  for (;;) {
    int ws = 0;
    // WNOHANG makes this a poll, repeated every 5 ms. With a bound of zero the child is still
    // checked once before the deadline test. A waitpid error also yields -1.
    const pid_t r = waitpid(pid, &ws, WNOHANG);
    if (r == pid) return statusOf(ws);
    if (r < 0) return -1;
    if (Clock::now() >= end) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

int loopbackSocket(int family) {
  return socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Fills `addr` for `host` (an IPv4 or IPv6 literal) and `port`.
socklen_t loopbackAddress(const std::string& host, int port, sockaddr_storage* addr) {
  std::memset(addr, 0, sizeof *addr);
  auto* v4 = reinterpret_cast<sockaddr_in*>(addr);
  if (inet_pton(AF_INET, host.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    return sizeof *v4;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(addr);
  if (inet_pton(AF_INET6, host.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    return sizeof *v6;
  }
  // Zero means that `host` was neither kind of literal; names such as localhost are not resolved.
  return 0;
}

// Returns a positive number when a read would not block, which includes end of file or a hang-up,
// 0 when the time runs out and a negative number on error.
int waitReadable(int fd, std::chrono::milliseconds bound) {
  pollfd p{fd, POLLIN, 0};
  return poll(&p, 1, static_cast<int>(bound.count()));
}

}  // namespace

// ---------------------------------------------------------------------------

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl =
      std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/xb_server_test_XXXXXX";
  // mkdtemp replaces the six X characters in place, so `tmpl` holds the real name afterwards. On
  // failure path_ stays empty, and the destructor then removes nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  if (path_.empty()) return;
  std::error_code ec;
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::filesystem::remove_all(path_, ec);
}

// A file that cannot be opened reads as an empty string, the same as an empty file.
std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

bool isEveryScrapeLine(std::string_view line) {
  for (std::string_view head : {"# HELP ", "# TYPE "}) {
    if (line.starts_with(head)) line.remove_prefix(head.size());
  }
  return line.starts_with("zarvo_exporter_build_info") ||
         line.starts_with("zarvo_qmgr_exporter_step_");
}

// A last line without a newline counts too, so "a\nb" gives 2. A missing file gives 0.
int lineCount(const std::string& path) {
  std::ifstream in(path);
  int n = 0;
  std::string line;
  while (std::getline(in, line)) n++;
  return n;
}

// Creates the file if needed; opening it for output also empties one that already exists.
void touch(const std::string& path) {
  std::ofstream(path).flush();
}

double residentBytes(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atof(line.c_str() + 6) * 1024;
  }
  return 0;
}

SmallQuarantine::SmallQuarantine() {
  const char* options = std::getenv("ASAN_OPTIONS");
  had_ = options != nullptr;
  if (had_) saved_ = options;
  const std::string cut = saved_ + (saved_.empty() ? "" : ":") + "quarantine_size_mb=1";
  setenv("ASAN_OPTIONS", cut.c_str(), 1);
}

SmallQuarantine::~SmallQuarantine() {
  if (had_) {
    setenv("ASAN_OPTIONS", saved_.c_str(), 1);
  } else {
    unsetenv("ASAN_OPTIONS");
  }
}

// ---------------------------------------------------------------------------

ServerProcess::~ServerProcess() {
  // The reader thread must be joined before the object goes, because destroying a joinable
  // std::thread ends the whole program.
  kill();
}

// Returns an empty string on success, otherwise the reason. An empty `program` selects the
// built-in test program.
std::string ServerProcess::start(const std::vector<std::string>& args, const std::string& program) {
  int in[2], out[2];
  // O_CLOEXEC keeps this process's pipe ends out of the child. If the child inherited in[1], it
  // would hold its own input open and not see the end after closeInput.
  if (pipe2(in, O_CLOEXEC) != 0) return std::strerror(errno);
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return std::strerror(errno);
  }
  std::vector<std::string> argv = {program.empty() ? XB_SERVER_TESTPROG : program};
  argv.insert(argv.end(), args.begin(), args.end());
  // The child has its own duplicates, so its two ends are closed here next. While out[1] stayed
  // open in this process, readLog would never reach end of file and joining the thread would hang.
  pid_ = spawn(argv, false, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (pid_ < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return "cannot start " + argv[0];
  }
  stdin_ = in[1];
  // The thread takes over out[0] and closes it when done. It captures `this`, so the object has to
  // stay in place until the thread is joined.
  reader_ = std::thread([this, fd = out[0]] { readLog(fd); });
  return "";
}

void ServerProcess::readLog(int fd) {
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    // The lock is taken only after the read returns, so a silent server does not block log() or
    // waitForLog.
    std::lock_guard<std::mutex> lock(mu_);
    if (n <= 0) {
      // End of file and read errors both end the log, and the wake-up lets waiters give up at once
      // instead of sitting out their bound.
      logEnded_ = true;
      cv_.notify_all();
      break;
    }
    log_.append(buf, static_cast<std::size_t>(n));
    cv_.notify_all();
  }
  ::close(fd);
}

bool ServerProcess::waitForLog(std::string_view text, std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(mu_);
  // The wait ends on the text or on the end of the log, so the text is looked for again: a server
  // that exits without printing it gives false.
  return cv_.wait_for(lock, bound, [&] {
    return log_.find(text) != std::string::npos || logEnded_;
  }) && log_.find(text) != std::string::npos;
}

std::string ServerProcess::log() const {
  std::lock_guard<std::mutex> lock(mu_);
  // Returns a copy made under the lock, since the reader thread may be appending.
  return log_;
}

int ServerProcess::port() {
  const std::string mark = "HTTP server - the system chose port ";
  if (!waitForLog(mark)) return 0;
  const std::string text = log();
  // The log only grows, so the mark just waited for is still in this copy. atoi stops at the first
  // character that is not a digit.
  return std::atoi(text.c_str() + text.find(mark) + mark.size());
}

bool ServerProcess::writeLine(const std::string& line) {
  const std::string data = line + "\n";
  // True only if one write took the whole line: "abc" must report 4 bytes, newline included.
  return stdin_ >= 0 &&
         ::write(stdin_, data.data(), data.size()) == static_cast<ssize_t>(data.size());
}

void ServerProcess::closeInput() {
  if (stdin_ >= 0) ::close(stdin_);
  stdin_ = -1;
}

// Returns the exit status, or -1 if the child is still running at the bound. Once the child is
// reaped, later calls return the stored status.
int ServerProcess::waitExit(std::chrono::milliseconds bound) {
  if (pid_ < 0) return status_;
  const int status = reap(pid_, bound);
  if (status < 0) return -1;
  // Forgetting the pid matters, because the system may give the number to another process that
  // kill() would then hit.
  pid_ = -1;
  status_ = status;
  // Joining here means the log is complete when the caller sees the exit status.
  if (reader_.joinable()) reader_.join();
  return status_;
}

bool ServerProcess::running() {
  // A zero bound polls once. If the child has ended, this call also reaps it, stores its status
  // and joins the reader.
  return pid_ >= 0 && waitExit(std::chrono::milliseconds(0)) < 0;
}

// Ends the child without letting it shut down, then reaps it, closes its input and joins the
// reader. Fields already cleared are skipped, so it can follow waitExit or closeInput.
void ServerProcess::kill() {
  if (pid_ >= 0) {
    ::kill(pid_, SIGKILL);
    waitExit(kBound);
  }
  if (stdin_ >= 0) {
    ::close(stdin_);
    stdin_ = -1;
  }
  if (reader_.joinable()) reader_.join();
}

// ---------------------------------------------------------------------------

int runCommand(const std::vector<std::string>& argv, const std::string& input, std::string* output,
               std::chrono::milliseconds bound) {
  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0) return -1;
  if (pipe2(out, O_CLOEXEC) != 0) {
    ::close(in[0]);
    ::close(in[1]);
    return -1;
  }
  const pid_t pid = spawn(argv, true, in[0], out[1]);
  ::close(in[0]);
  ::close(out[1]);
  if (pid < 0) {
    ::close(in[1]);
    ::close(out[0]);
    return -1;
  }
  // Writing to a command that has already ended would otherwise kill this process. The setting
  // applies to the whole process and stays in force after the call.
  signal(SIGPIPE, SIG_IGN);
  if (!input.empty() && ::write(in[1], input.data(), input.size()) < 0) {
    // The command may end without reading its input.
  }
  ::close(in[1]);
  const Clock::time_point end = Clock::now() + bound;
  char buf[4096];
  for (;;) {
    // The time left is worked out anew for each read, so `bound` covers the whole output and not
    // each chunk. A command killed for running over normally gives 137.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || waitReadable(out[0], left) <= 0) {
      ::kill(pid, SIGKILL);
      break;
    }
    const ssize_t n = ::read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    output->append(buf, static_cast<std::size_t>(n));
  }
  ::close(out[0]);
  return reap(pid, kBound);
}

// The certificate is self-signed, so its file can also serve as the caFile of HttpClient. The
// alternative names cover both loopback addresses, which the client checks as IP entries. The key
// is written without a passphrase.
std::string makeCertificate(const std::string& dir, const std::string& name) {
  std::string out;
  const int status =
      runCommand({"openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                  "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1,IP:::1", "-keyout",
                  dir + "/" + name + ".key.pem", "-out", dir + "/" + name + ".cert.pem"},
                 "", &out);
  return status == 0 ? "" : "openssl req failed: " + out;
}

std::string makeCA(const std::string& dir, const std::string& name) {
  std::string out;
  const int status = runCommand({"openssl",
                                 "req",
                                 "-x509",
                                 "-newkey",
                                 "ec",
                                 "-pkeyopt",
                                 "ec_paramgen_curve:prime256v1",
                                 "-nodes",
                                 "-days",
                                 "3",
                                 "-subj",
                                 "/CN=" + name,
                                 "-addext",
                                 "basicConstraints=critical,CA:TRUE",
                                 "-addext",
                                 "keyUsage=critical,keyCertSign,cRLSign",
                                 "-keyout",
                                 dir + "/" + name + ".key.pem",
                                 "-out",
                                 dir + "/" + name + ".cert.pem"},
                                "", &out);
  return status == 0 ? "" : "openssl req failed: " + out;
}

namespace {

// `t` as the openssl command takes a date: YYYYMMDDHHMMSSZ.
std::string opensslDate(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%d%H%M%SZ", &tm);
  return buf;
}

}  // namespace

std::string makeSignedCertificate(const std::string& dir, const std::string& name,
                                  const std::string& ca, const CertificateOptions& o) {
  const std::string base = dir + "/" + name;
  std::string out;
  int status = runCommand(
      {"openssl", "req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
       "-subj", "/CN=" + o.commonName, "-addext", "subjectAltName=" + o.altNames, "-addext",
       "extendedKeyUsage=" + o.usage, "-keyout", base + ".key.pem", "-out", base + ".csr"},
      "", &out);
  if (status != 0) return "openssl req failed: " + out;
  // openssl ca takes the dates as given (openssl x509 only counts days from
  // now), and keeps its records beside the certificate.
  std::ofstream(base + ".index").flush();
  std::ofstream(base + ".serial") << "01\n";
  std::ofstream(base + ".ca.cnf") << "[ca]\ndefault_ca = d\n[d]\ndatabase = " << base
                                  << ".index\nnew_certs_dir = " << dir << "\nserial = " << base
                                  << ".serial\ndefault_md = sha256\npolicy = p\n"
                                     "copy_extensions = copy\n"
                                     "unique_subject = no\n[p]\ncommonName = supplied\n";
  const std::time_t now = std::time(nullptr);
  status =
      runCommand({"openssl", "ca", "-batch", "-notext", "-rand_serial", "-config", base + ".ca.cnf",
                  "-cert", dir + "/" + ca + ".cert.pem", "-keyfile", dir + "/" + ca + ".key.pem",
                  "-in", base + ".csr", "-out", base + ".cert.pem", "-startdate",
                  opensslDate(now + o.fromSeconds), "-enddate", opensslDate(now + o.toSeconds)},
                 "", &out);
  return status == 0 ? "" : "openssl ca failed: " + out;
}

std::string fingerprintOf(const std::string& cert) {
  std::string out;
  if (runCommand({"openssl", "x509", "-in", cert, "-noout", "-fingerprint", "-sha256"}, "", &out) !=
      0) {
    return "";
  }
  return out;
}

std::string servedFingerprint(int port) {
  std::string shown;
  runCommand({"openssl", "s_client", "-connect", "127.0.0.1:" + std::to_string(port), "-servername",
              "localhost"},
             "", &shown);
  const size_t begin = shown.find("-----BEGIN CERTIFICATE-----");
  const std::string endMark = "-----END CERTIFICATE-----";
  const size_t end = shown.find(endMark, begin);
  if (begin == std::string::npos || end == std::string::npos) return "";
  std::string out;
  if (runCommand({"openssl", "x509", "-noout", "-fingerprint", "-sha256"},
                 shown.substr(begin, end + endMark.size() - begin) + "\n", &out) != 0) {
    return "";
  }
  return out;
}

HeldPort::HeldPort(bool listening) {
  fd_ = loopbackSocket(AF_INET);
  sockaddr_storage addr;
  socklen_t len = loopbackAddress("127.0.0.1", 0, &addr);
  if (fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      (!listening || listen(fd_, 8) == 0) &&
      getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port_ = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
}

HeldPort::~HeldPort() {
  if (fd_ >= 0) ::close(fd_);
}

bool accepts(int port, const std::string& host) {
  RawConnection c;
  // An empty string from connect means success; the connection is closed as `c` goes out of scope.
  return c.connect(port, host).empty();
}

// Returns a port the kernel picked, or 0 on failure. The socket is closed before returning, so
// unlike HeldPort this leaves the port open for a server to bind.
int freePort() {
  const int fd = loopbackSocket(AF_INET);
  sockaddr_storage addr;
  socklen_t len = loopbackAddress("127.0.0.1", 0, &addr);
  int port = 0;
  if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0) {
    port = ntohs(reinterpret_cast<sockaddr_in*>(&addr)->sin_port);
  }
  if (fd >= 0) ::close(fd);
  return port;
}

bool haveIPv6Loopback() {
  const int fd = loopbackSocket(AF_INET6);
  sockaddr_storage addr;
  const socklen_t len = loopbackAddress("::1", 0, &addr);
  // Creating an IPv6 socket can succeed where ::1 is not configured, so only a successful bind
  // counts.
  const bool ok = fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&addr), len) == 0;
  if (fd >= 0) ::close(fd);
  return ok;
}

std::string gunzip(std::string_view data, bool* ok) {
  *ok = false;
  z_stream z{};
  // 15 is the largest window size and adding 16 makes zlib accept the gzip format only, not a bare
  // zlib stream.
  if (inflateInit2(&z, 15 + 16) != Z_OK) return "";
  std::string out;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  int rc = Z_OK;
  char buf[16384];
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf);
    z.avail_out = sizeof buf;
    rc = inflate(&z, Z_NO_FLUSH);
    // Only the filled part of the buffer is taken: 40000 bytes of output arrive as 16384, 16384
    // and 7232.
    out.append(buf, sizeof buf - z.avail_out);
    if (rc == Z_BUF_ERROR && z.avail_in == 0) break;
  }
  *ok = rc == Z_STREAM_END && z.avail_in == 0;
  inflateEnd(&z);
  return *ok ? out : "";
}

// ---------------------------------------------------------------------------

HttpClient::HttpClient(int port, std::string caFile, std::string host, std::string from)
    : port_(port), caFile_(std::move(caFile)), host_(std::move(host)), from_(std::move(from)) {
  if (caFile_.empty()) {
    plain_ = std::make_unique<beast::tcp_stream>(ioc_);
    return;
  }
  ctx_ = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  error_code ec;
  ctx_->load_verify_file(caFile_, ec);
  ctx_->set_verify_mode(asio::ssl::verify_peer);
  tls_ = std::make_unique<TlsStream>(ioc_, *ctx_);
  X509_VERIFY_PARAM* param = SSL_get0_param(tls_->native_handle());
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host_.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, host_.c_str(), 0);
  }
}

HttpClient::~HttpClient() = default;

void HttpClient::useClientCertificate(const std::string& cert, const std::string& key) {
  if (!tls_) return;
  SSL* ssl = tls_->native_handle();
  if (SSL_use_certificate_chain_file(ssl, cert.c_str()) != 1 ||
      SSL_use_PrivateKey_file(ssl, key.c_str(), SSL_FILETYPE_PEM) != 1) {
    std::fprintf(stderr, "cannot load the client certificate %s\n", cert.c_str());
  }
}

// The TCP layer under either kind of stream, which holds the deadline and the socket.
beast::tcp_stream& HttpClient::lowest() {
  return tls_ ? beast::get_lowest_layer(*tls_) : *plain_;
}

// Starts one operation with `start(handler)` and runs this client's event
// loop until it completes or `bound` passes.
template <class Start>
error_code HttpClient::drive(Start start, std::chrono::milliseconds bound) {
  error_code result;
  bool done = false;
  lowest().expires_after(bound);
  // The handler writes to locals by reference, so the loop below must not leave while it is
  // pending. The extra parameters absorb results such as byte counts.
  start([&](const error_code& ec, auto&&...) {
    result = ec;
    done = true;
  });
  // An io_context that ran out of work stays stopped, and run_one would return at once without
  // this. When the deadline passes, the stream closes its socket and the handler gets a timeout
  // error.
  ioc_.restart();
  while (!done && ioc_.run_one() > 0) {
  }
  return done ? result : asio::error::timed_out;
}

std::string HttpClient::connect() {
  asio::ip::tcp::endpoint ep(asio::ip::make_address(host_), static_cast<uint16_t>(port_));
  error_code ec;
  if (!from_.empty()) {
    auto& socket = lowest().socket();
    if (!socket.open(ep.protocol(), ec)) {
      socket.bind(asio::ip::tcp::endpoint(asio::ip::make_address(from_), 0), ec);
    }
    if (ec) return "bind " + from_ + ": " + ec.message();
  }
  ec = drive([&](auto h) { lowest().async_connect(ep, h); }, kBound);
  if (!ec && tls_) {
    ec = drive([&](auto h) { tls_->async_handshake(asio::ssl::stream_base::client, h); }, kBound);
  }
  if (ec) return ec.message();
  error_code ignored;
  lowest().socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  connected_ = true;
  return "";
}

std::string HttpClient::send(const Request& r) {
  if (!connected_) {
    if (std::string err = connect(); !err.empty()) return err;
  }
  http::request<http::string_body> req;
  req.method_string(r.method);
  req.target(r.target);
  req.version(r.version);
  bool hasHost = false;
  for (const auto& [name, value] : r.headers) {
    // insert keeps repeated names as separate fields, so a test can send duplicate headers.
    req.insert(name, value);
    hasHost = hasHost || beast::iequals(name, "host");
  }
  if (!hasHost && r.version == 11) {
    // An IPv6 literal needs brackets to keep its colons apart from the port's: ::1 with port 9090
    // becomes [::1]:9090.
    const bool v6 = host_.find(':') != std::string::npos;
    req.set(http::field::host, (v6 ? "[" + host_ + "]" : host_) + ":" + std::to_string(port_));
  }
  req.body() = r.body;
  // Sets Content-Length. A POST with an empty body gets a length of 0, while a GET without a body
  // carries no such header.
  if (!r.body.empty() || r.method == "POST") req.prepare_payload();
  // Remembered for read(): a reply to HEAD may announce a length but has no body, and the parser
  // would wait for one.
  head_ = r.method == "HEAD";
  const error_code ec = drive(
      [&](auto h) {
        if (tls_) {
          http::async_write(*tls_, req, h);
        } else {
          http::async_write(*plain_, req, h);
        }
      },
      kBound);
  return ec ? ec.message() : "";
}

// Sends the bytes as given, connecting first if needed. head_ keeps the value from the last
// send().
std::string HttpClient::writeRaw(std::string_view bytes) {
  if (!connected_) {
    if (std::string err = connect(); !err.empty()) return err;
  }
  const error_code ec = drive(
      [&](auto h) {
        if (tls_) {
          asio::async_write(*tls_, asio::buffer(bytes.data(), bytes.size()), h);
        } else {
          asio::async_write(*plain_, asio::buffer(bytes.data(), bytes.size()), h);
        }
      },
      kBound);
  return ec ? ec.message() : "";
}

Reply HttpClient::read(std::chrono::milliseconds bound) {
  Reply reply;
  http::response_parser<http::string_body> parser;
  // Raises Beast's default limit on response bodies to 2147483648 bytes, 2 GiB.
  parser.body_limit(std::uint64_t{1} << 31);
  parser.skip(head_);
  // The parser reads at most what the buffer has room for, and a buffer
  // grown only by the header has room for a few hundred bytes: a body of a
  // scrape's size then takes a receive, a wait and a timer update for each of
  // them, which a scraper does not pay.
  buffer_.reserve(kReadBytes);
  // Bytes received beyond this response stay in buffer_ and are parsed first by the next read.
  const error_code ec = drive(
      [&](auto h) {
        if (tls_) {
          http::async_read(*tls_, buffer_, parser, h);
        } else {
          http::async_read(*plain_, buffer_, parser, h);
        }
      },
      bound);
  if (ec) {
    reply.error = ec.message();
    return reply;
  }
  const auto& res = parser.get();
  reply.status = res.result_int();
  for (const auto& f : res) {
    std::string name(f.name_string());
    // Names are lowercased so that tests can look them up in one spelling. If a name repeats, the
    // last value wins.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    reply.headers[name] = std::string(f.value());
  }
  reply.body = res.body();
  return reply;
}

Reply HttpClient::request(const Request& r) {
  if (std::string err = send(r); !err.empty()) {
    Reply reply;
    reply.error = err;
    return reply;
  }
  return read();
}

bool HttpClient::hasData() {
  if (!connected_) return false;
  if (!tls_) {
    // poll also reports a connection closed by the peer as readable.
    pollfd p{lowest().socket().native_handle(), POLLIN, 0};
    return poll(&p, 1, 0) > 0;
  }
  // TLS 1.3 session tickets arrive after the handshake: only application
  // data counts. A read of one byte is given a moment, then cancelled; a byte
  // that came is kept for the next response.
  char byte = 0;
  bool done = false;
  std::size_t got = 0;
  // Clears the deadline left by the last drive(), so only the 20 ms below limit this read.
  lowest().expires_never();
  tls_->async_read_some(asio::buffer(&byte, 1), [&](const error_code& ec, std::size_t n) {
    got = ec ? 0 : n;
    done = true;
  });
  ioc_.restart();
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(20);
  while (!done && Clock::now() < end) {
    ioc_.poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!done) {
    error_code ignored;
    lowest().socket().cancel(ignored);
    ioc_.restart();
    // The cancelled handler still refers to `byte`, `got` and `done`, so it must have run before
    // this function returns. A byte that arrived just before the cancel is still counted.
    while (!done && ioc_.run_one() > 0) {
    }
  }
  if (got == 0) return false;
  // Placed in buffer_, the byte is seen by the next read() in its proper position.
  std::memcpy(buffer_.prepare(1).data(), &byte, 1);
  buffer_.commit(1);
  return true;
}

// Reads and discards whatever still arrives until the connection ends. False means that it was not
// connected or was still open at the bound.
bool HttpClient::waitClosed(std::chrono::milliseconds bound) {
  if (!connected_) return false;
  const Clock::time_point end = Clock::now() + bound;
  char scratch[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0) return false;
    const error_code ec = drive(
        [&](auto h) {
          if (tls_) {
            tls_->async_read_some(asio::buffer(scratch), h);
          } else {
            plain_->async_read_some(asio::buffer(scratch), h);
          }
        },
        left);
    if (ec == beast::error::timeout || ec == asio::error::timed_out) return false;
    // Errors other than a timeout count as closed, whether an orderly end or a reset.
    if (ec) return true;
  }
}

// ---------------------------------------------------------------------------

RawConnection::~RawConnection() {
  close();
}

std::string RawConnection::connect(int port, const std::string& host, const std::string& from,
                                   int receiveBuffer) {
  close();
  sockaddr_storage addr;
  const socklen_t len = loopbackAddress(host, port, &addr);
  if (len == 0) return "not an address: " + host;
  fd_ = loopbackSocket(addr.ss_family);
  if (fd_ < 0) return std::strerror(errno);
  if (receiveBuffer > 0 &&
      setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer) != 0) {
    std::string err = std::strerror(errno);
    close();
    return err;
  }
  if (!from.empty()) {
    sockaddr_storage local;
    const socklen_t localLen = loopbackAddress(from, 0, &local);
    if (localLen == 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&local), localLen) != 0) {
      std::string err = "bind " + from + ": " + std::strerror(errno);
      close();
      return err;
    }
  }
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0) {
    std::string err = std::strerror(errno);
    close();
    return err;
  }
  return "";
}

bool RawConnection::sendAll(std::string_view bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed connection into an error return instead of SIGPIPE. A
    // send may take only part, say 4 of 10 bytes, and the loop goes on with the other 6.
    const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

// Returns everything received, even when time runs out. `closed` becomes true on end of stream or
// a receive error, and stays false on a timeout. The descriptor itself stays open.
std::string RawConnection::readUntilClosed(bool* closed, std::chrono::milliseconds bound) {
  *closed = false;
  std::string data;
  const Clock::time_point end = Clock::now() + bound;
  char buf[4096];
  while (fd_ >= 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now());
    if (left.count() <= 0 || waitReadable(fd_, left) <= 0) break;
    const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      *closed = true;
      break;
    }
    data.append(buf, static_cast<std::size_t>(n));
  }
  return data;
}

bool RawConnection::waitClosed(std::chrono::milliseconds bound) {
  bool closed = false;
  readUntilClosed(&closed, bound);
  return closed;
}

// True also when the peer has closed, since end of stream counts as readable.
bool RawConnection::hasData() {
  return fd_ >= 0 && waitReadable(fd_, std::chrono::milliseconds(0)) > 0;
}

void RawConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Resetting to -1 makes a second close do nothing, so the destructor can follow an explicit
  // call.
  fd_ = -1;
}

// ---------------------------------------------------------------------------

double prometheusScrape(int port, const std::string& ca, std::chrono::seconds timeout,
                        std::string* body, const std::string& authorization) {
  HttpClient client(port, ca);
  Request r;
  r.target = "/metrics";
  r.headers = {{"Accept-Encoding", "gzip"},
               {"X-Prometheus-Scrape-Timeout-Seconds", std::to_string(timeout.count())}};
  if (!authorization.empty()) r.headers.emplace_back("Authorization", authorization);
  const Clock::time_point t0 = Clock::now();
  const Reply reply = client.request(r);
  const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  if (!reply.error.empty() || reply.status != 200) {
    *body = reply.error.empty() ? std::to_string(reply.status) + " " + reply.body : reply.error;
    return -1;
  }
  bool ok = true;
  *body = reply.header("content-encoding") == "gzip" ? gunzip(reply.body, &ok) : reply.body;
  return ok ? ms : -1;
}

std::string basicAuthorization(const std::string& user, const std::string& password) {
  const std::string plain = user + ":" + password;
  std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                reinterpret_cast<const unsigned char*>(plain.data()),
                                static_cast<int>(plain.size()));
  encoded.resize(static_cast<size_t>(std::max(n, 0)));
  return "Basic " + encoded;
}

std::string bcryptHash(const std::string& password, const char* prefix, int cost) {
  char setting[CRYPT_GENSALT_OUTPUT_SIZE];
  if (crypt_gensalt_rn(prefix, static_cast<unsigned long>(cost), nullptr, 0, setting,
                       sizeof setting) == nullptr)
    return "";
  crypt_data data{};
  const char* hash = crypt_rn(password.c_str(), setting, &data, sizeof data);
  return hash != nullptr ? hash : "";
}

std::string PrometheusServer::start(const TempDir& dir, int target, const std::string& job) {
  return startWith(dir, "  - job_name: " + job + "\n    static_configs:\n" +
                            "      - targets: ['127.0.0.1:" + std::to_string(target) + "']\n");
}

std::string PrometheusServer::startWith(const TempDir& dir, const std::string& scrapeConfigs) {
  const std::string prometheus = "/usr/bin/prometheus";
  if (access(prometheus.c_str(), X_OK) != 0) return prometheus + " is missing";
  std::ofstream(dir.file("prometheus.yml"))
      << "global:\n  scrape_interval: 1s\n  scrape_timeout: 1s\n"
      << "scrape_configs:\n"
      << scrapeConfigs;
  for (int attempt = 0; attempt < 3; attempt++) {
    const int port = freePort();
    proc_ = std::make_unique<ServerProcess>();
    std::string err = proc_->start(
        {"--config.file=" + dir.file("prometheus.yml"), "--storage.tsdb.path=" + dir.file("data"),
         "--web.listen-address=127.0.0.1:" + std::to_string(port)},
        prometheus);
    if (!err.empty()) return err;
    if (proc_->waitForLog("Server is ready to receive web requests.")) {
      webPort_ = port;
      return "";
    }
  }
  return "Prometheus did not start: " + proc_->log();
}

std::string PrometheusServer::queryUntil(const std::string& query, const std::string& expect) {
  std::string body;
  const Clock::time_point end = Clock::now() + std::chrono::minutes(1);
  while (webPort_ > 0 && Clock::now() < end) {
    HttpClient api(webPort_);
    Request r;
    r.target = "/api/v1/query?query=" + query;
    body = api.request(r).body;
    if (contains(body, expect)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  return body;
}

std::string attackerAddress(int i) {
  return "127.0.0." + std::to_string(10 + i % 10);
}

Flood::Flood(int port, int connections, std::string hello, std::string trickle)
    : port_(port), hello_(std::move(hello)), trickle_(std::move(trickle)), conns_(connections) {
  for (size_t i = 0; i < conns_.size(); i++) open(i);
  thread_ = std::thread([this] { run(); });
}

Flood::~Flood() {
  stop_ = true;
  thread_.join();
}

bool Flood::open(size_t i) {
  if (!conns_[i].connect(port_, "127.0.0.1", attackerAddress(static_cast<int>(i))).empty()) {
    return false;
  }
  return hello_.empty() || conns_[i].sendAll(hello_);
}

void Flood::run() {
  Clock::time_point nextTrickle = Clock::now();
  while (!stop_) {
    for (size_t i = 0; i < conns_.size() && !stop_; i++) {
      if (conns_[i].hasData() && open(i)) reconnects_++;
    }
    if (!trickle_.empty() && Clock::now() >= nextTrickle) {
      for (RawConnection& c : conns_) (void)c.sendAll(trickle_);
      nextTrickle = Clock::now() + std::chrono::milliseconds(100);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace servertest
