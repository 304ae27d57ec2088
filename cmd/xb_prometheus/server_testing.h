// Test-only support for the HTTP(S) endpoint's black-box tests and its
// benchmark: the test program xb_server_testprog as a child process, HTTP(S)
// and raw TCP clients on loopback, certificates made by the openssl command,
// and a fresh temporary directory per test.
//
// Every wait is bounded (kBound unless stated), so that a fault shows as a
// failed expectation rather than a hung test. Nothing here is thread-safe
// unless stated: one thread drives one object.
#ifndef XB_PROMETHEUS_SERVER_TESTING_H
#define XB_PROMETHEUS_SERVER_TESTING_H

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <sys/types.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace servertest {

// The longest that any one wait of a test may take.
constexpr std::chrono::seconds kBound{30};

// A fresh directory under the temporary directory, removed with its files.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  [[nodiscard]] const std::string& path() const { return path_; }
  [[nodiscard]] std::string file(std::string_view name) const {
    return path_ + "/" + std::string(name);
  }

 private:
  std::string path_;
};

// The whole content of `path`; empty when it cannot be read.
std::string readFile(const std::string& path);
// Number of lines in `path`; 0 when it does not exist.
int lineCount(const std::string& path);
// True when `part` occurs in `text`.
bool contains(std::string_view text, std::string_view part);

// Whether a line of a scrape (a series, HELP or TYPE line) is one of the
// families that the exporter sends in every scrape whatever its collection
// found: the build information and the steps of the collection
// (zarvo_exporter_build_info, zarvo_qmgr_exporter_step_*).
bool isEveryScrapeLine(std::string_view line);
// Creates an empty file.
void touch(const std::string& path);

// Resident memory of process `pid` in bytes (VmRSS); 0 when it cannot be
// read.
double residentBytes(pid_t pid);

// While it lives, the processes started get AddressSanitizer's quarantine of
// freed memory cut to 1 MB (freed memory held back would count as live in
// their resident memory); the environment is restored after. Nothing for a
// build without the sanitizer, which ignores the variable.
class SmallQuarantine {
 public:
  SmallQuarantine();
  ~SmallQuarantine();
  SmallQuarantine(const SmallQuarantine&) = delete;
  SmallQuarantine& operator=(const SmallQuarantine&) = delete;

 private:
  bool had_ = false;
  std::string saved_;
};

// The test program, started with its flags, its standard output and error
// collected as its log. The destructor kills it (by process id).
class ServerProcess {
 public:
  ServerProcess() = default;
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  // Returns an error text, empty on success. `program` empty: the test program.
  std::string start(const std::vector<std::string>& args, const std::string& program = "");
  // True once the log holds `text`; false when the process ends or `bound`
  // passes without it.
  bool waitForLog(std::string_view text, std::chrono::milliseconds bound = kBound);
  std::string log() const;
  // The port of "HTTP server - the system chose port N", waiting for it; 0
  // when the line does not come.
  int port();
  // Writes a line on the program's standard input (the release with
  // --release=stdin).
  bool writeLine(const std::string& line = "go");
  // Ends the program's standard input.
  void closeInput();
  // Waits for the process to end: its exit status (128 + signal when killed
  // by one), or -1 when it is still running after `bound`.
  int waitExit(std::chrono::milliseconds bound = kBound);
  bool running();
  void kill();
  pid_t pid() const { return pid_; }

 private:
  void readLog(int fd);
  pid_t pid_ = -1;
  int stdin_ = -1;
  int status_ = -1;
  std::thread reader_;
  mutable std::mutex mu_;  // guards log_ and logEnded_
  std::condition_variable cv_;
  std::string log_;
  bool logEnded_ = false;
};

// Runs a command (looked up in PATH) to its end; kills it after `bound`.
// Returns its exit status (-1 when it was killed); `output` gets its
// standard output and error.
int runCommand(const std::vector<std::string>& argv, const std::string& input, std::string* output,
               std::chrono::milliseconds bound = kBound);

// A self-signed certificate for localhost, 127.0.0.1 and ::1 with its
// private key, made by the openssl command: `dir`/NAME.cert.pem and
// `dir`/NAME.key.pem. Returns an error text, empty on success.
std::string makeCertificate(const std::string& dir, const std::string& name = "server");

// A certificate authority for the certificates below, made by the openssl
// command: `dir`/NAME.cert.pem and `dir`/NAME.key.pem. Returns an error text.
std::string makeCA(const std::string& dir, const std::string& name = "ca");

struct CertificateOptions {
  std::string commonName = "localhost";
  std::string altNames = "DNS:localhost,IP:127.0.0.1,IP:::1";  // subjectAltName
  std::string usage = "serverAuth";                            // extendedKeyUsage
  // Valid from, and to, these many seconds from now.
  long fromSeconds = -3600;
  long toSeconds = 2L * 24 * 3600;
};
// A certificate and its key, `dir`/NAME.cert.pem and `dir`/NAME.key.pem,
// signed by the CA `ca` of the same directory (made by makeCA) with the
// openssl command. Returns an error text, empty on success.
std::string makeSignedCertificate(const std::string& dir, const std::string& name,
                                  const std::string& ca, const CertificateOptions& o = {});

// The SHA-256 fingerprint of the certificate that a TLS server on 127.0.0.1
// `port` presents, as the openssl command prints it; empty when no handshake
// completes.
std::string servedFingerprint(int port);
// The same of the certificate in the PEM file `cert`.
std::string fingerprintOf(const std::string& cert);

// A socket listening on 127.0.0.1, on a port the system chose, while it lives.
// Not `listening`, the port is only bound: connections to it are refused, and
// no other process takes it meanwhile.
class HeldPort {
 public:
  explicit HeldPort(bool listening = true);
  ~HeldPort();
  HeldPort(const HeldPort&) = delete;
  HeldPort& operator=(const HeldPort&) = delete;
  [[nodiscard]] int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// True when something accepts TCP connections on `host`:`port`.
bool accepts(int port, const std::string& host = "127.0.0.1");
// A port that was free a moment ago: for the few tests that must name the
// port before the server starts.
int freePort();
// Whether this machine can listen on the IPv6 loopback.
bool haveIPv6Loopback();

// The decompressed bytes of a gzip stream; empty with `ok` false on error.
std::string gunzip(std::string_view data, bool* ok);

struct Request {
  std::string method = "GET";
  std::string target = "/";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  unsigned version = 11;
};

struct Reply {
  std::string error;  // empty when a whole response arrived
  unsigned status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  [[nodiscard]] bool has(const std::string& name) const { return headers.count(name) != 0; }
  [[nodiscard]] std::string header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? "" : it->second;
  }
};

// An HTTP/1.1 client over one connection, plain or TLS. With TLS it trusts
// only `caFile` and checks that the certificate names `host`. `from`, when
// not empty, is the local address to connect from.
class HttpClient {
 public:
  explicit HttpClient(int port, std::string caFile = "", std::string host = "127.0.0.1",
                      std::string from = "");
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // With TLS, presents this certificate and key (PEM files) to the server.
  // Call before connecting.
  void useClientCertificate(const std::string& cert, const std::string& key);
  // Connects (and with TLS, shakes hands). Returns an error text.
  std::string connect();
  // Sends a request (connecting first when needed). Returns an error text.
  std::string send(const Request& r);
  // Writes bytes as they stand on the connection. Returns an error text.
  std::string writeRaw(std::string_view bytes);
  // Reads one response.
  Reply read(std::chrono::milliseconds bound = kBound);
  // send then read.
  Reply request(const Request& r);
  // True when response bytes have arrived (waiting a moment at most).
  bool hasData();
  // True when the server closes the connection within `bound` (whatever it
  // sends first is read and dropped).
  bool waitClosed(std::chrono::milliseconds bound = kBound);

 private:
  using TlsStream = boost::beast::ssl_stream<boost::beast::tcp_stream>;
  boost::beast::tcp_stream& lowest();
  template <class Start>
  boost::system::error_code drive(Start start, std::chrono::milliseconds bound);

  int port_;
  std::string caFile_;
  std::string host_;
  std::string from_;
  boost::asio::io_context ioc_;
  std::unique_ptr<boost::asio::ssl::context> ctx_;
  std::unique_ptr<boost::beast::tcp_stream> plain_;
  std::unique_ptr<TlsStream> tls_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
  bool head_ = false;
};

// A TCP connection on which a test writes and reads bytes itself.
class RawConnection {
 public:
  RawConnection() = default;
  ~RawConnection();
  RawConnection(const RawConnection&) = delete;
  RawConnection& operator=(const RawConnection&) = delete;
  RawConnection(RawConnection&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }

  // Returns an error text. `from`, when not empty, is the local address to
  // connect from (any of 127.0.0.0/8 on loopback); `receiveBuffer`, when not
  // 0, the socket's receive buffer in bytes, set before connecting so that
  // the server sees the small window of a client that does not read.
  std::string connect(int port, const std::string& host = "127.0.0.1", const std::string& from = "",
                      int receiveBuffer = 0);
  bool sendAll(std::string_view bytes);
  // Everything the server sends until it closes the connection (at most
  // `bound`); `closed` says whether it did.
  std::string readUntilClosed(bool* closed, std::chrono::milliseconds bound = kBound);
  bool waitClosed(std::chrono::milliseconds bound = kBound);
  // True when any byte has arrived or the server has closed (not waiting).
  bool hasData();
  void close();

 private:
  int fd_ = -1;
};

// One scrape as Prometheus makes it: a fresh connection (TLS when `ca` is
// not empty), gzip accepted, its scrape timeout in
// X-Prometheus-Scrape-Timeout-Seconds, and `authorization` in its
// Authorization header when not empty. Its time in milliseconds, or -1 when
// it was not answered 200 with a readable body; `*body` gets the body,
// decompressed (or the error).
double prometheusScrape(int port, const std::string& ca, std::chrono::seconds timeout,
                        std::string* body, const std::string& authorization = "");

// The Authorization header of basic authentication for `user` and
// `password`.
std::string basicAuthorization(const std::string& user, const std::string& password);
// A bcrypt hash of `password` at `cost` (4, the lowest, unless said), made by
// the system's crypt library as htpasswd -nB would; `prefix` "$2y$", "$2b$"
// or "$2a$".
std::string bcryptHash(const std::string& password, const char* prefix = "$2y$", int cost = 4);

// A Prometheus server (/usr/bin/prometheus, Debian's package prometheus) on
// loopback that scrapes 127.0.0.1:`target` as job `job` every second, with
// its data in `dir`. The destructor kills it.
class PrometheusServer {
 public:
  // An error text (with its log), empty on success. Its web port must be
  // named in advance: another is tried when some other process took it.
  std::string start(const TempDir& dir, int target, const std::string& job);
  // The same with the entries of scrape_configs given whole (YAML, each
  // "  - job_name: ...").
  std::string startWith(const TempDir& dir, const std::string& scrapeConfigs);
  // The answer to the instant query `query` (URL-encoded) once it holds
  // `expect`, within a minute; else the last answer.
  std::string queryUntil(const std::string& query, const std::string& expect);

 private:
  std::unique_ptr<ServerProcess> proc_;
  int webPort_ = 0;
};

// Times of scrapes, sorted.
struct Latency {
  std::vector<double> ms;
  [[nodiscard]] double median() const { return ms.empty() ? 0 : ms[ms.size() / 2]; }
  [[nodiscard]] double worst() const { return ms.empty() ? 0 : ms.back(); }
};

// The address that attacker `i` connects from: 127.0.0.10 to 127.0.0.19, ten
// clients.
std::string attackerAddress(int i);

// Connections from attackerAddress(i) that each send `hello` and then hold
// still (sending `trickle` every 100 ms when it is not empty), and connect
// again at once whenever the server closes one or answers it, as an
// attacker does; on a thread of their own while the object lives.
class Flood {
 public:
  Flood(int port, int connections, std::string hello, std::string trickle = "");
  ~Flood();
  Flood(const Flood&) = delete;
  Flood& operator=(const Flood&) = delete;
  [[nodiscard]] int reconnects() const { return reconnects_.load(); }

 private:
  bool open(size_t i);
  void run();

  const int port_;
  const std::string hello_;
  const std::string trickle_;
  std::vector<RawConnection> conns_;
  std::atomic<bool> stop_{false};
  std::atomic<int> reconnects_{0};
  std::thread thread_;
};

}  // namespace servertest

#endif  // XB_PROMETHEUS_SERVER_TESTING_H
