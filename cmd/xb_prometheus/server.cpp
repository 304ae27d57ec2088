#include "cmd/xb_prometheus/server.h"

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <pthread.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/range/iterator_range.hpp>
#include <cctype>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <vector>

#include "pkg/config/log.h"
#include "zarvo/xbifmt.h"

namespace xbprom {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

constexpr std::string_view kLandingHead =
    "<html>\n<head><title>Zarvo metrics exporter for Prometheus</title></head>\n<body>\n"
    "<h1>Zarvo metrics exporter for Prometheus</h1>\n<p><a href='";
constexpr std::string_view kLandingTail = "'>Metrics</a></p>\n</body>\n</html>\n";

constexpr std::string_view kHtml = "text/html; charset=utf-8";
constexpr std::string_view kText = "text/plain; charset=utf-8";

// How long a connection that is closed after its response may take to send
// its TLS close or to deliver what it still sends, so that the response is
// not lost to a reset.
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::size_t kLingerBytes = 1 << 20;
// A metrics body up to this size keeps its buffer for the connection's next
// scrape; a larger one is freed once written.
constexpr std::size_t kKeptBodyBytes = 1 << 20;

std::string_view stdView(beast::string_view v) {
  return {v.data(), v.size()};
}
beast::string_view beastView(std::string_view v) {
  return {v.data(), v.size()};
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The path of a request target, without query or fragment.
std::string_view pathOf(std::string_view target) {
  for (std::string_view scheme : {std::string_view("http://"), std::string_view("https://")}) {
    if (!startsWithNoCase(target, scheme)) continue;
    target.remove_prefix(scheme.size());
    const std::size_t end = target.find_first_of("/?#");
    target = end == std::string_view::npos ? std::string_view() : target.substr(end);
    if (target.empty() || target.front() != '/') return "/";
    break;
  }
  return target.substr(0, target.find_first_of("?#"));
}

// ---------------------------------------------------------------------------
// Scrape threads.

// Runs each task on a thread of its own pool, starting a thread whenever no
// idle one is left, up to `maxThreads`. Threads stay for the process.
class ScrapeRunner {
 public:
  explicit ScrapeRunner(std::size_t maxThreads) : max_(maxThreads) {}

  // False when no thread could take the task (none could be started).
  bool run(std::function<void()> task) {
    std::lock_guard<std::mutex> lock(mu_);
    tasks_.push_back(std::move(task));
    if (idle_ >= tasks_.size() || threads_ >= max_) {
      cv_.notify_one();
      return true;
    }
    try {
      std::thread([this] { work(); }).detach();
      threads_++;
    } catch (const std::system_error& e) {
      config::logError("HTTP server - cannot start a scrape thread: %s", e.what());
      if (threads_ == 0) {
        tasks_.pop_back();
        return false;
      }
    }
    return true;
  }

 private:
  void work() {
    // Named, so that an operator (top -H) and the tests tell these apart
    // from the threads of the client library and the server's own.
    pthread_setname_np(pthread_self(), "xb_scrape");
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      idle_++;
      cv_.wait(lock, [this] { return !tasks_.empty(); });
      idle_--;
      std::function<void()> task = std::move(tasks_.front());
      tasks_.pop_front();
      lock.unlock();
      task();
      task = nullptr;
      lock.lock();
    }
  }

  const std::size_t max_;
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t threads_ = 0;
  std::size_t idle_ = 0;  // threads waiting for a task
};

// ---------------------------------------------------------------------------
// TLS.

// A file's bytes, wiped when released: the private key passes through one.
class WipedBytes {
 public:
  WipedBytes() = default;
  WipedBytes(const WipedBytes&) = delete;
  WipedBytes& operator=(const WipedBytes&) = delete;
  ~WipedBytes() {
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
  }
  std::string& bytes() { return bytes_; }

 private:
  std::string bytes_;
};

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

// Reads the whole of `path` into `out`, sized once so that no copy of it is
// left behind by a reallocation.
zarvo::Error readWholeFile(const std::string& path, std::string* out) {
  std::unique_ptr<FILE, FileCloser> f(std::fopen(path.c_str(), "rb"));
  struct stat st {};
  if (!f || fstat(fileno(f.get()), &st) != 0) {
    return zarvo::Error::Message(zarvo::Format("open %s: %s", path, std::strerror(errno)));
  }
  if (!S_ISREG(st.st_mode)) {
    return zarvo::Error::Message(zarvo::Format("read %s: not a regular file", path));
  }
  out->assign(static_cast<std::size_t>(st.st_size), '\0');
  const std::size_t n = std::fread(out->data(), 1, out->size(), f.get());
  if (std::ferror(f.get())) {
    return zarvo::Error::Message(zarvo::Format("read %s: %s", path, std::strerror(errno)));
  }
  out->resize(n);
  return {};
}

// The error of a failed load and the reasons that the TLS library queued
// behind it, which say more ("PEM lib: no start line").
std::string tlsErrorText(const error_code& ec) {
  std::string text = ec.message();
  while (const unsigned long e = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(e);
    if (reason != nullptr && text.find(reason) == std::string::npos)
      text += std::string(": ") + reason;
  }
  return text;
}

// Loads the certificate (first) and the private key (second) from PEM files
// and sets the minimum protocol version TLS 1.2.
zarvo::Error loadTls(ssl::context& ctx, const ServerSettings& s) {
  std::string cert;
  if (zarvo::Error e = readWholeFile(s.certFile, &cert); e.failed()) return e;
  WipedBytes key;
  if (zarvo::Error e = readWholeFile(s.keyFile, &key.bytes()); e.failed()) return e;

  ctx.set_options(ssl::context::default_workarounds | ssl::context::no_sslv2 |
                  ssl::context::no_sslv3 | ssl::context::no_tlsv1 | ssl::context::no_tlsv1_1 |
                  ssl::context::single_dh_use | ssl::context::no_compression);
  SSL_CTX_set_options(ctx.native_handle(), SSL_OP_NO_RENEGOTIATION);
  if (SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION) != 1) {
    ERR_clear_error();
    return zarvo::Error::Message("tls: cannot set the minimum protocol version TLS 1.2");
  }
  // An encrypted key fails to load instead of prompting on the terminal.
  ctx.set_password_callback(
      [](std::size_t, ssl::context::password_purpose) { return std::string(); });

  error_code ec;
  ctx.use_certificate_chain(asio::buffer(cert), ec);
  if (ec) {
    return zarvo::Error::Message(zarvo::Format("tls: failed to load the certificate of %s: %s",
                                               s.certFile, tlsErrorText(ec)));
  }
  ctx.use_private_key(asio::buffer(key.bytes()), ssl::context::pem, ec);
  if (ec) {
    return zarvo::Error::Message(zarvo::Format("tls: failed to load the private key of %s: %s",
                                               s.keyFile, tlsErrorText(ec)));
  }
  if (SSL_CTX_check_private_key(ctx.native_handle()) != 1) {
    ERR_clear_error();
    return zarvo::Error::Message(zarvo::Format(
        "tls: the private key of %s does not match the certificate of %s", s.keyFile, s.certFile));
  }
  return {};
}

// ---------------------------------------------------------------------------
// The listener.

zarvo::Error listenError(const ListenAddress& a, std::string_view step, const error_code& ec) {
  return zarvo::Error::Message(zarvo::Format("listen tcp %s: %s: %s", a.text, step, ec.message()));
}

// Opens, binds and listens on `ep`. `dualStack`: an IPv6 socket that also
// takes IPv4.
zarvo::Error listenOn(tcp::acceptor& acc, const tcp::endpoint& ep, bool dualStack,
                      const ListenAddress& a, error_code* failure) {
  error_code ec;
  if (acc.is_open()) acc.close(ec);
  auto fail = [&](std::string_view step) {
    *failure = ec;
    error_code ignored;
    acc.close(ignored);
    return listenError(a, step, ec);
  };
  if (acc.open(ep.protocol(), ec)) return fail("socket");
  if (dualStack && acc.set_option(asio::ip::v6_only(false), ec)) return fail("setsockopt");
  if (acc.set_option(tcp::acceptor::reuse_address(true), ec)) return fail("setsockopt");
  if (acc.bind(ep, ec)) return fail("bind");
  if (acc.listen(asio::socket_base::max_listen_connections, ec)) return fail("listen");
  return {};
}

// The endpoints to try, the preferred first.
zarvo::Error candidateEndpoints(asio::io_context& ioc, const ListenAddress& a,
                                std::vector<tcp::endpoint>* out) {
  if (a.host.empty()) {
    *out = {tcp::endpoint(asio::ip::address_v6::any(), a.port),
            tcp::endpoint(asio::ip::address_v4::any(), a.port)};
    return {};
  }
  error_code ec;
  const asio::ip::address literal = asio::ip::make_address(a.host, ec);
  if (!ec) {
    *out = {tcp::endpoint(literal, a.port)};
    return {};
  }
  tcp::resolver resolver(ioc);
  const auto results = resolver.resolve(
      a.host, std::to_string(a.port), tcp::resolver::passive | tcp::resolver::numeric_service, ec);
  if (ec) {
    return zarvo::Error::Message(
        zarvo::Format("listen tcp %s: lookup %s: %s", a.text, a.host, ec.message()));
  }
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) out->push_back(r.endpoint());
  }
  for (const auto& r : results) {
    if (r.endpoint().address().is_v6()) out->push_back(r.endpoint());
  }
  return {};
}

// Listens on the first candidate that the machine supports. Where a host has
// no IPv6 (or an address is not on this machine) the next one is tried; any
// other failure, such as an address in use, is final.
zarvo::Error openListener(asio::io_context& ioc, const ListenAddress& a, tcp::acceptor& acc) {
  std::vector<tcp::endpoint> candidates;
  if (zarvo::Error e = candidateEndpoints(ioc, a, &candidates); e.failed()) return e;
  zarvo::Error last = zarvo::Error::Message(zarvo::Format("listen tcp %s: no address", a.text));
  for (const tcp::endpoint& ep : candidates) {
    error_code failure;
    const bool dualStack = a.host.empty() && ep.address().is_v6();
    zarvo::Error e = listenOn(acc, ep, dualStack, a, &failure);
    if (e.ok()) return e;
    last = e;
    if (failure != asio::error::address_family_not_supported &&
        failure != boost::system::errc::address_not_available) {
      return last;
    }
  }
  return last;
}

// ---------------------------------------------------------------------------
// Connections.

// What every connection shares. Lives as long as the server.
struct ServerCore {
  ServerSettings settings;
  metrics::MetricsHandler handler;
  std::string landing;
  ScrapeRunner runner;
  std::atomic<std::size_t> open{0};  // connections alive

  ServerCore(const ServerSettings& s, metrics::MetricsHandler h)
      : settings(s),
        handler(std::move(h)),
        landing(landingPage(s.metricPath)),
        runner(std::max<std::size_t>(s.maxConnections, 1)) {}
};

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// One client connection, plain (beast::tcp_stream) or TLS. Every step runs
// on the connection's strand except the metrics handler, which runs on a
// scrape thread and posts its response back.
template <class Stream>
class Connection : public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  // `args` construct the stream.
  template <class... Args>
  Connection(ServerCore& core, tcp::endpoint peer, Args&&... args)
      : core_(core), stream_(std::forward<Args>(args)...), peer_(std::move(peer)) {
    core_.open++;
  }
  ~Connection() { core_.open--; }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    lowest().expires_after(core_.settings.headerTimeout);
    if constexpr (kTls) {
      stream_.async_handshake(
          ssl::stream_base::server,
          [self = this->shared_from_this()](const error_code& ec) { self->onHandshake(ec); });
    } else {
      readHeader();
    }
  }

  void onHandshake(const error_code& ec) {
    if (ec) {
      config::logDebug("HTTP server - TLS handshake with %s failed: %s", peerText(), ec.message());
      return close();
    }
    readHeader();
  }

  void readHeader() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.settings.maxHeaderBytes));
    parser_->body_limit(core_.settings.maxBodyBytes);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                              self->onHeader(ec);
                            });
  }

  void onHeader(const error_code& ec) {
    if (ec) return onReadError(ec);
    // The deadline covers the header only: bodies, scrapes and responses
    // take as long as they take.
    lowest().expires_never();
    if (parser_->is_done()) return dispatch();
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const error_code& e, std::size_t) {
                       if (e) return self->onReadError(e);
                       self->dispatch();
                     });
  }

  void onReadError(const error_code& ec) {
    if (ec == beast::error::timeout) {
      config::logDebug(
          "HTTP server - closed the connection of %s: no complete request header within %d ms",
          peerText(), core_.settings.headerTimeout.count());
      return close();
    }
    lowest().expires_never();
    if (ec == http::error::header_limit)
      return reject(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit) return reject(http::status::payload_too_large);
    if (isParseError(ec)) return reject(http::status::bad_request);
    close();
  }

  void dispatch() {
    const auto& req = parser_->get();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    headOnly_ = req.method() == http::verb::head;
    if (!isMetricsTarget(stdView(req.target()), core_.settings.metricPath)) {
      return write(200, kHtml, "", core_.landing, false);
    }
    // Header lines of one name are one comma-separated list.
    std::string acceptEncoding;
    for (const auto& f :
         boost::make_iterator_range(req.equal_range(http::field::accept_encoding))) {
      if (!acceptEncoding.empty()) acceptEncoding += ", ";
      acceptEncoding += stdView(f.value());
    }
    const bool queued = core_.runner.run(
        [self = this->shared_from_this(), enc = std::move(acceptEncoding)] { self->scrape(enc); });
    if (!queued) reject(http::status::service_unavailable);
  }

  // On a scrape thread.
  void scrape(const std::string& acceptEncoding) {
    response_.status = 200;
    response_.contentType.clear();
    response_.contentEncoding.clear();
    response_.body.clear();  // a small body keeps its capacity for the next scrape
    // A large one was freed once written: room for as much again.
    if (response_.body.capacity() < lastBodyBytes_) {
      response_.body.reserve(lastBodyBytes_ + lastBodyBytes_ / 8);
    }
    try {
      core_.handler(acceptEncoding, response_);
    } catch (const std::exception& e) {
      config::logError("HTTP server - the metrics handler failed: %s", e.what());
      internalError();
    } catch (...) {
      config::logError("HTTP server - the metrics handler failed");
      internalError();
    }
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      const metrics::HttpResponse& r = self->response_;
      self->write(r.status, r.contentType, r.contentEncoding, r.body, true);
    });
  }

  void internalError() {
    response_.status = 500;
    response_.contentType = kText;
    response_.contentEncoding.clear();
    response_.body = "500 Internal Server Error\n";
  }

  // Answers with the status and its reason as the body, then closes.
  void reject(http::status status) {
    keepAlive_ = false;
    headOnly_ = false;
    version_ = 11;
    const unsigned code = static_cast<unsigned>(status);
    errorBody_ =
        std::to_string(code) + " " + std::string(stdView(http::obsolete_reason(status))) + "\n";
    write(code, kText, "", errorBody_, false);
  }

  // `body` must live until the write completes.
  void write(unsigned status, std::string_view type, std::string_view encoding,
             std::string_view body, bool varies) {
    res_ = {};
    res_.version(version_);
    res_.result(status);
    res_.set(http::field::date, httpDate(std::time(nullptr)));
    if (!type.empty()) res_.set(http::field::content_type, beastView(type));
    if (!encoding.empty()) res_.set(http::field::content_encoding, beastView(encoding));
    if (varies) res_.set(http::field::vary, "Accept-Encoding");
    res_.content_length(body.size());
    if (!headOnly_) res_.body() = http::span_body<const char>::value_type(body.data(), body.size());
    res_.keep_alive(keepAlive_);
    http::async_write(stream_, res_,
                      [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                        self->onWritten(ec);
                      });
  }

  void onWritten(const error_code& ec) {
    releaseLargeBody();
    if (ec) return close();
    if (!keepAlive_) return finish();
    lowest().expires_after(core_.settings.headerTimeout);
    readHeader();
  }

  // Ends a connection after its last response without losing that response.
  void finish() {
    lowest().expires_after(kLingerTime);
    if constexpr (kTls) {
      stream_.async_shutdown(
          [self = this->shared_from_this()](const error_code&) { self->close(); });
    } else {
      error_code ignored;
      lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
      drain();
    }
  }

  void drain() {
    if (drained_ >= kLingerBytes) return close();
    lowest().async_read_some(asio::buffer(scratch_), [self = this->shared_from_this()](
                                                         const error_code& ec, std::size_t n) {
      if (ec) return self->close();
      self->drained_ += n;
      self->drain();
    });
  }

  void close() { lowest().close(); }

  // A scrape's body as large as the scrape is not held between scrapes.
  void releaseLargeBody() {
    if (response_.body.capacity() <= kKeptBodyBytes) return;
    lastBodyBytes_ = response_.body.size();
    std::string().swap(response_.body);
  }

  std::string peerText() const {
    std::string addr = peer_.address().to_string();
    if (peer_.address().is_v6()) addr = "[" + addr + "]";
    return addr + ":" + std::to_string(peer_.port());
  }

  ServerCore& core_;
  Stream stream_;
  const tcp::endpoint peer_;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::span_body<const char>> res_;
  metrics::HttpResponse response_;  // the scrape's, reused for every scrape
  std::size_t lastBodyBytes_ = 0;   // of the last body released
  std::string errorBody_;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool headOnly_ = false;
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<beast::ssl_stream<beast::tcp_stream>>;

// Accepts connections one at a time and hands them out; all its state is
// touched only by the accept chain, which never runs twice at once.
class Listener {
 public:
  Listener(asio::io_context& ioc, tcp::acceptor& acceptor, ServerCore& core, ssl::context* tls,
           std::string address)
      : ioc_(ioc),
        acceptor_(acceptor),
        core_(core),
        tls_(tls),
        address_(std::move(address)),
        retry_(ioc) {}

  void accept() {
    acceptor_.async_accept(asio::make_strand(ioc_), [this](const error_code& ec, tcp::socket s) {
      onAccept(ec, std::move(s));
    });
  }

 private:
  void onAccept(const error_code& ec, tcp::socket socket) {
    if (ec) return onAcceptError(ec);
    backoff_ = std::chrono::milliseconds(0);
    if (core_.open.load() >= core_.settings.maxConnections) {
      refuse(socket);
    } else {
      if (refused_ > 0) {
        config::logWarn("HTTP server - accepting connections again after refusing %d", refused_);
        refused_ = 0;
      }
      serve(std::move(socket));
    }
    accept();
  }

  void refuse(tcp::socket& socket) {
    if (refused_ == 0) {
      config::logWarn("HTTP server - %d connections are open, the limit: refusing new connections",
                      core_.settings.maxConnections);
    }
    refused_++;
    error_code ignored;
    socket.close(ignored);
  }

  void serve(tcp::socket socket) {
    error_code ec;
    const tcp::endpoint peer = socket.remote_endpoint(ec);
    socket.set_option(tcp::no_delay(true), ec);
    if (tls_ != nullptr) {
      std::make_shared<TlsConnection>(core_, peer, std::move(socket), *tls_)->start();
    } else {
      std::make_shared<PlainConnection>(core_, peer, std::move(socket))->start();
    }
  }

  static bool isTemporary(const error_code& ec) {
    static const int kTemporary[] = {EMFILE,       ENFILE,       ENOBUFS,     ENOMEM,
                                     ECONNABORTED, EPROTO,       EPERM,       EINTR,
                                     EAGAIN,       ENETDOWN,     ENOPROTOOPT, EHOSTDOWN,
                                     ENONET,       EHOSTUNREACH, EOPNOTSUPP,  ENETUNREACH};
    if (ec.category() != boost::system::system_category()) return false;
    return std::find(std::begin(kTemporary), std::end(kTemporary), ec.value()) !=
           std::end(kTemporary);
  }

  // Retries temporary failures (such as running out of file descriptors)
  // after a pause that doubles up to one second; anything else ends serving.
  void onAcceptError(const error_code& ec) {
    if (!isTemporary(ec)) {
      const zarvo::Error err =
          zarvo::Error::Message(zarvo::Format("accept tcp %s: %s", address_, ec.message()));
      config::logFatal("Metrics Error: Failed to handle metrics request: %v", err);
    }
    if (ec.value() == ECONNABORTED || ec.value() == EINTR) return accept();
    backoff_ =
        std::clamp(backoff_ * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
    config::logError("HTTP server - accept failed: %s; retrying in %d ms", ec.message(),
                     backoff_.count());
    retry_.expires_after(backoff_);
    retry_.async_wait([this](const error_code&) { accept(); });
  }

  asio::io_context& ioc_;
  tcp::acceptor& acceptor_;
  ServerCore& core_;
  ssl::context* tls_;  // null for plain HTTP
  const std::string address_;
  asio::steady_timer retry_;
  std::chrono::milliseconds backoff_{0};
  std::size_t refused_ = 0;  // in the current period at the limit
};

[[noreturn]] void failServing(const zarvo::Error& err) {
  config::logFatal("Metrics Error: Failed to handle metrics request: %v", err);
}

// Runs the network threads. Returns only if the event loop runs dry, which
// the pending accept prevents.
void runNetwork(asio::io_context& ioc, int threads) {
  auto loop = [&ioc] {
    for (;;) {
      try {
        ioc.run();
        return;
      } catch (const std::exception& e) {
        config::logError("HTTP server - %s", e.what());
      }
    }
  };
  for (int i = 1; i < threads; i++) std::thread(loop).detach();
  loop();
}

}  // namespace

ServerSettings serverSettingsOf(const xbExporterConfig& cfg) {
  ServerSettings s;
  s.listenHost = cfg.httpListenHost;
  s.listenPort = cfg.httpListenPort;
  s.metricPath = cfg.httpMetricPath;
  s.certFile = cfg.httpsCertFile;
  s.keyFile = cfg.httpsKeyFile;
  return s;
}

std::string landingPage(std::string_view metricPath) {
  std::string page;
  page.reserve(kLandingHead.size() + metricPath.size() + kLandingTail.size());
  page.append(kLandingHead).append(metricPath).append(kLandingTail);
  return page;
}

bool isMetricsTarget(std::string_view target, std::string_view metricPath) {
  return !metricPath.empty() && pathOf(target) == metricPath;
}

zarvo::Error parseListenAddress(std::string_view host, std::string_view port, ListenAddress* out) {
  out->text = std::string(host) + ":" + std::string(port);
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  out->host = std::string(h);
  out->port = 0;
  const bool digits = port.size() <= 5 && std::all_of(port.begin(), port.end(),
                                                      [](char c) { return c >= '0' && c <= '9'; });
  unsigned long value = 0;
  if (digits && !port.empty()) value = std::stoul(std::string(port));
  if (!digits || value > 65535) {
    return zarvo::Error::Message(zarvo::Format("listen tcp %s: invalid port %q", out->text, port));
  }
  out->port = static_cast<uint16_t>(value);
  return {};
}

std::string httpDate(std::time_t t) {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[tm.tm_wday],
                tm.tm_mday, kMonths[tm.tm_mon], tm.tm_year + 1900, tm.tm_hour, tm.tm_min,
                tm.tm_sec);
  return buf;
}

void startServer(const ServerSettings& settings, StartSignal& signal,
                 metrics::MetricsHandler handler) {
  config::logDebug("HTTP server - waiting until XB connection ready");
  if (!signal.receive().has_value()) return;

  const bool https = !settings.certFile.empty() || !settings.keyFile.empty();
  std::optional<ssl::context> tls;
  if (https) {
    tls.emplace(ssl::context::tls_server);
    if (zarvo::Error err = loadTls(*tls, settings); err.failed()) config::logFatal("%v", err);
  }

  ListenAddress address;
  const zarvo::Error badPort =
      parseListenAddress(settings.listenHost, settings.listenPort, &address);
  if (https) {
    config::logInfo("Listening on https address %s", address.text);
  } else {
    config::logInfo("Listening on http address %s", address.text);
  }
  if (badPort.failed()) failServing(badPort);

  const int threads = std::max(settings.networkThreads, 1);
  asio::io_context ioc(threads);
  tcp::acceptor acceptor(ioc);
  if (zarvo::Error err = openListener(ioc, address, acceptor); err.failed()) failServing(err);
  if (address.port == 0) {
    error_code ec;
    config::logInfo("HTTP server - the system chose port %d", acceptor.local_endpoint(ec).port());
  }

  ServerCore core(settings, std::move(handler));
  Listener listener(ioc, acceptor, core, tls ? &*tls : nullptr, address.text);
  listener.accept();
  runNetwork(ioc, threads);
  failServing(zarvo::Error::Message(zarvo::Format("serve %s: the server stopped", address.text)));
}

}  // namespace xbprom
