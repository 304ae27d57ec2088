#include "cmd/xb_prometheus/server.h"

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <poll.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/range/iterator_range.hpp>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <vector>

#include "cmd/xb_prometheus/basicauth.h"
#include "cmd/xb_prometheus/collections.h"
#include "cmd/xb_prometheus/slots.h"
#include "cmd/xb_prometheus/tlsstream.h"
#include "cmd/xb_prometheus/websecurity.h"
#include "pkg/config/log.h"
#include "pkg/metrics/exposition.h"
#include "zarvo/base/xbifmt.h"

namespace xbprom {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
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
// The header in which Prometheus says how long it waits for a scrape.
constexpr std::string_view kScrapeTimeoutHeader = "X-Prometheus-Scrape-Timeout-Seconds";
// The longest scrape timeout that a request may ask for.
constexpr std::chrono::minutes kMaxScrapeTimeout{10};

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
  std::string landing;
  EndpointSecurity& security;
  std::function<HealthAnswer(HealthPath)> health;
  CollectionQueue collections;
  ConnectionSlots slots;
  CredentialChecks checks;

  ServerCore(const ServerSettings& s, EndpointSecurity& sec, metrics::MetricsHandler h)
      : settings(s),
        landing(landingPage(s.metricPath)),
        security(sec),
        health(s.health ? s.health : [](HealthPath p) {
          return p == HealthPath::kHealthy ? HealthAnswer{200, "Healthy: the exporter serves.\n"}
                                           : HealthAnswer{503, "Not ready: no readiness known.\n"};
        }),
        collections(std::move(h)),
        slots(std::max<std::size_t>(s.maxConnections, 1),
              std::max<std::size_t>(s.maxConnectionsPerClient, 1),
              std::max<std::size_t>(s.maxHandshakes, 1)),
        checks(std::max<std::size_t>(s.maxPendingChecks, 1)) {}

  // How long a client may take to take a response.
  std::chrono::milliseconds writeTimeout() const {
    return settings.scrapeTimeout + settings.writeMargin;
  }

  // Counts a handshake closed to make room for another, and says so at
  // most once a minute.
  void noteHandshakeEvicted() {
    const int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::steady_clock::now().time_since_epoch())
                            .count();
    const uint64_t n = ++handshakesEvicted_;
    int64_t last = lastHandshakeWarning_.load();
    if (now - last < 60 || !lastHandshakeWarning_.compare_exchange_strong(last, now)) return;
    config::logWarn(
        "HTTP server - %d TLS handshakes are in progress, the most: the oldest of the client "
        "with the most made room for a new one (%d times so far)",
        settings.maxHandshakes, n);
  }

 private:
  std::atomic<uint64_t> handshakesEvicted_{0};
  std::atomic<int64_t> lastHandshakeWarning_{-60};
};

bool isParseError(const error_code& ec) {
  return ec.category() == http::make_error_code(http::error::bad_target).category() &&
         ec != http::error::end_of_stream && ec != http::error::partial_message;
}

// True when the peer of `fd` has closed its side or the connection broke;
// false when it is there (or has sent more, such as a pipelined request).
bool peerHasLeft(int fd) {
  pollfd p{fd, POLLRDHUP, 0};
  return ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// One client connection, plain (beast::tcp_stream) or TLS (TlsStream).
// Every step runs on the connection's strand; the answer of a collection
// comes from the scrape thread, and the verdict of a password check from the
// checking thread, which post them there.
//
// Deadlines: each request, header and body, must arrive within
// requestTimeout of connecting or of the previous response; a request of the
// metrics path waits for its collection at most its scrape timeout (then
// 503); every response must be taken within writeTimeout(). While a request
// waits, the connection watches its socket, so that a client that leaves is
// not collected for.
template <class Stream>
class Connection : public ConnectionSlots::Holder,
                   public ScrapeRecipient,
                   public std::enable_shared_from_this<Connection<Stream>> {
 public:
  static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

  // `args` construct the stream.
  template <class... Args>
  Connection(ServerCore& core, uint64_t slot, tcp::endpoint peer, Args&&... args)
      : core_(core),
        slot_(slot),
        stream_(std::forward<Args>(args)...),
        peer_(std::move(peer)),
        waitTimer_(stream_.get_executor()) {}
  ~Connection() { core_.slots.release(slot_); }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void start() {
    core_.slots.attach(slot_, this->weak_from_this());
    asio::dispatch(stream_.get_executor(), [self = this->shared_from_this()] { self->begin(); });
  }

  void evict() override {
    asio::post(stream_.get_executor(), [self = this->shared_from_this()] {
      config::logDebug("HTTP server - closed the connection of %s to make room for another",
                       self->peerText());
      self->close();
    });
  }

  void collected(const std::shared_ptr<PendingScrape>& scrape,
                 metrics::ExpositionPtr answer) override {
    asio::post(stream_.get_executor(),
               [self = this->shared_from_this(), scrape, answer = std::move(answer)]() mutable {
                 self->onCollected(scrape, std::move(answer));
               });
  }

 private:
  beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

  void begin() {
    lowest().expires_after(core_.settings.requestTimeout);
    if constexpr (kTls) {
      stream_.awaitHello([self = this->shared_from_this()](const error_code& ec, std::size_t) {
        self->onHello(ec);
      });
    } else {
      readRequest();
    }
  }

  // The first bytes of a TLS client: its handshake begins, under the bound
  // of handshakes in progress and with the TLS settings now in force.
  void onHello(const error_code& ec) {
    if (ec) return onReadError(ec);
    const ConnectionSlots::HandshakeAdmission a = core_.slots.beginHandshake(slot_);
    if (!a.ok) return close();
    if (a.evicted != nullptr) {
      core_.noteHandshakeEvicted();
      a.evicted->evict();
    }
    policy_ = core_.security.current();
    stream_.async_handshake(policy_->tls,
                            [self = this->shared_from_this()](const error_code& e, std::size_t) {
                              self->onHandshake(e);
                            });
  }

  void onHandshake(const error_code& ec) {
    if (ec == beast::error::timeout) return onReadError(ec);
    if (ec) {
      config::logDebug("HTTP server - TLS handshake with %s failed: %s", peerText(), ec.message());
      return close();
    }
    if (!core_.slots.enter(slot_, ConnectionSlots::Phase::kFresh)) return close();
    readRequest();
  }

  // Header and body under the deadline set before.
  void readRequest() {
    parser_.emplace();
    parser_->header_limit(static_cast<std::uint32_t>(core_.settings.maxHeaderBytes));
    parser_->body_limit(core_.settings.maxBodyBytes);
    http::async_read(stream_, buffer_, *parser_,
                     [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                       if (ec) return self->onReadError(ec);
                       self->dispatch();
                     });
  }

  void onReadError(const error_code& ec) {
    if (ec == beast::error::timeout) {
      config::logDebug(
          "HTTP server - closed the connection of %s: no complete request within %d ms", peerText(),
          core_.settings.requestTimeout.count());
      return close();
    }
    if (ec == http::error::header_limit)
      return reject(http::status::request_header_fields_too_large);
    if (ec == http::error::body_limit) return reject(http::status::payload_too_large);
    if (isParseError(ec)) return reject(http::status::bad_request);
    close();
  }

  void dispatch() {
    lowest().expires_never();
    if (!core_.slots.enter(slot_, ConnectionSlots::Phase::kBusy)) return close();
    const auto& req = parser_->get();
    version_ = req.version();
    keepAlive_ = req.keep_alive();
    headOnly_ = req.method() == http::verb::head;
    policy_ = core_.security.current();
    if (policy_->users == nullptr ||
        !needsCredentials(stdView(req.target()), core_.settings.metricPath))
      return serve();
    Credentials c;
    if (!parseBasicAuthorization(stdView(req[http::field::authorization]), &c)) {
      return reject(http::status::unauthorized);
    }
    if (policy_->users->remembered(c)) return serve();
    // The check holds the connection: no operation of its own is pending.
    const bool queued = core_.checks.submit(
        policy_->users, std::move(c), [self = this->shared_from_this()](bool ok) {
          asio::post(self->stream_.get_executor(), [self, ok] { self->onChecked(ok); });
        });
    if (!queued) {
      config::logDebug("HTTP server - too many password checks wait: answered %s 503", peerText());
      reject(http::status::service_unavailable);
    }
  }

  void onChecked(bool ok) {
    if (!lowest().socket().is_open()) return;
    if (!ok) {
      config::logDebug("HTTP server - %s gave no valid credentials", peerText());
      return reject(http::status::unauthorized);
    }
    serve();
  }

  // The response to an admitted request.
  void serve() {
    const auto& req = parser_->get();
    if (!isMetricsTarget(stdView(req.target()), core_.settings.metricPath)) {
      if (const HealthPath h = healthPathOf(stdView(req.target())); h != HealthPath::kNone) {
        HealthAnswer a = core_.health(h);
        healthBody_ = std::move(a.body);
        return write(a.status, kText, "", healthBody_, false);
      }
      return write(200, kHtml, "", core_.landing, false);
    }
    // Header lines of one name are one comma-separated list.
    std::string acceptEncoding;
    for (const auto& f :
         boost::make_iterator_range(req.equal_range(http::field::accept_encoding))) {
      if (!acceptEncoding.empty()) acceptEncoding += ", ";
      acceptEncoding += stdView(f.value());
    }
    const std::chrono::milliseconds timeout = scrapeTimeoutOf(
        stdView(req[beastView(kScrapeTimeoutHeader)]), core_.settings.scrapeTimeout);
    scrape_ = std::make_shared<PendingScrape>(this->weak_from_this(),
                                              metrics::AcceptsGzip(acceptEncoding), timeout);
    if (!core_.collections.submit(scrape_)) {
      scrape_.reset();
      return reject(http::status::service_unavailable);
    }
    waitTimer_.expires_after(timeout);
    waitTimer_.async_wait(
        [self = this->shared_from_this()](const error_code& ec) { self->onWaitEnded(ec); });
    lowest().socket().async_wait(
        tcp::socket::wait_read,
        [self = this->shared_from_this()](const error_code& ec) { self->onClientActive(ec); });
  }

  // The deadline of a request waiting for its collection.
  void onWaitEnded(const error_code& ec) {
    if (ec || scrape_ == nullptr || !scrape_->claim()) return;
    config::logDebug("HTTP server - no collection for %s within its scrape timeout of %d ms",
                     peerText(), scrape_->timeout.count());
    stopWaiting();
    reject(http::status::service_unavailable);
  }

  // The socket of a request waiting for its collection became readable.
  void onClientActive(const error_code& ec) {
    if (ec || scrape_ == nullptr || !peerHasLeft(lowest().socket().native_handle())) return;
    config::logDebug("HTTP server - %s left before its scrape was answered", peerText());
    close();
  }

  void onCollected(const std::shared_ptr<PendingScrape>& scrape, metrics::ExpositionPtr answer) {
    if (scrape != scrape_ || !scrape->claim()) return;
    stopWaiting();
    answer_ = std::move(answer);
    const bool gzip = scrape->gzip && !answer_->gzip.empty();
    write(answer_->status, answer_->contentType, gzip ? "gzip" : "",
          gzip ? answer_->gzip : answer_->identity, true);
  }

  void stopWaiting() {
    scrape_.reset();
    waitTimer_.cancel();
    error_code ignored;
    lowest().socket().cancel(ignored);  // the watch of the socket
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
    if (status == static_cast<unsigned>(http::status::unauthorized)) {
      res_.set(http::field::www_authenticate, "Basic");
    }
    if (policy_ == nullptr) policy_ = core_.security.current();
    for (const config::HttpHeader& h : policy_->headers) {
      res_.set(beastView(h.name), beastView(h.value));
    }
    res_.content_length(body.size());
    if (!headOnly_) res_.body() = http::span_body<const char>::value_type(body.data(), body.size());
    res_.keep_alive(keepAlive_);
    lowest().expires_after(core_.writeTimeout());
    http::async_write(stream_, res_,
                      [self = this->shared_from_this()](const error_code& ec, std::size_t) {
                        self->onWritten(ec);
                      });
  }

  void onWritten(const error_code& ec) {
    res_ = {};
    // The last reference may be this one: the body's storage goes back to
    // the metrics handler now, for the next collection.
    answer_.reset();
    if (ec == beast::error::timeout) {
      config::logDebug(
          "HTTP server - closed the connection of %s: its response not taken within %d ms",
          peerText(), core_.writeTimeout().count());
    }
    if (ec) return close();
    if (!keepAlive_) return finish();
    if (!core_.slots.enter(slot_, ConnectionSlots::Phase::kIdle)) return close();
    lowest().expires_after(core_.settings.requestTimeout);
    readRequest();
  }

  // Ends a connection after its last response without losing that response.
  void finish() {
    lowest().expires_after(kLingerTime);
    if constexpr (kTls) {
      stream_.async_shutdown(
          [self = this->shared_from_this()](const error_code&, std::size_t) { self->close(); });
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

  void close() {
    // A request still waiting is not collected for.
    if (scrape_ != nullptr) (void)scrape_->claim();
    scrape_.reset();
    waitTimer_.cancel();
    lowest().close();
  }

  std::string peerText() const {
    std::string addr = peer_.address().to_string();
    if (peer_.address().is_v6()) addr = "[" + addr + "]";
    return addr + ":" + std::to_string(peer_.port());
  }

  ServerCore& core_;
  const uint64_t slot_;
  Stream stream_;
  const tcp::endpoint peer_;
  asio::steady_timer waitTimer_;  // of a request waiting for its collection
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  http::response<http::span_body<const char>> res_;
  std::shared_ptr<PendingScrape> scrape_;         // the request waiting for its collection
  metrics::ExpositionPtr answer_;                 // its answer, until written
  std::shared_ptr<const EndpointPolicy> policy_;  // of the request at hand
  std::string errorBody_;
  std::string healthBody_;  // of the last health answer
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool headOnly_ = false;
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<TlsStream>;

// Accepts connections one at a time and hands them out; all its state is
// touched only by the accept chain, which never runs twice at once.
class Listener {
 public:
  Listener(asio::io_context& ioc, tcp::acceptor& acceptor, ServerCore& core, bool tls,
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
    error_code e;
    const tcp::endpoint peer = socket.remote_endpoint(e);
    if (!e) admit(std::move(socket), peer);
    accept();
  }

  void admit(tcp::socket socket, const tcp::endpoint& peer) {
    const ConnectionSlots::Admission a =
        core_.slots.admit(ConnectionSlots::clientOf(peer.address()));
    noteAtLimit(a.outcome, peer);
    if (a.id == 0) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    if (a.evicted != nullptr) a.evicted->evict();
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    if (tls_) {
      std::make_shared<TlsConnection>(core_, a.id, peer, std::move(socket))->start();
    } else {
      std::make_shared<PlainConnection>(core_, a.id, peer, std::move(socket))->start();
    }
  }

  // Logs the start and the end of each period at the connection limit, and
  // each time that one client meets its bound.
  void noteAtLimit(ConnectionSlots::Outcome outcome, const tcp::endpoint& peer) {
    using Outcome = ConnectionSlots::Outcome;
    const std::size_t max = core_.settings.maxConnections;
    switch (outcome) {
      case Outcome::kAdmitted:
        if (evicted_ + refused_ > 0) {
          config::logWarn(
              "HTTP server - below the connection limit again, after closing %d connections "
              "and refusing %d",
              evicted_, refused_);
          evicted_ = refused_ = 0;
        }
        return;
      case Outcome::kEvictedOldest:
      case Outcome::kEvictedGreedy:
        if (evicted_ + refused_ == 0) {
          config::logWarn(
              "HTTP server - %d connections are open, the limit: each new one closes the "
              "oldest without a request, else one of a client above its bound",
              max);
        }
        evicted_++;
        return;
      case Outcome::kRefused:
        if (refused_ == 0) {
          config::logWarn(
              "HTTP server - %d connections are open, the limit, and none can make room: "
              "refusing new connections",
              max);
        }
        refused_++;
        return;
      case Outcome::kEvictedClientsOwn:
        config::logDebug(
            "HTTP server - %s holds %d connections, the most for one client: closed its oldest "
            "without a request",
            peer.address().to_string(), core_.settings.maxConnectionsPerClient);
        return;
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
  const bool tls_;
  const std::string address_;
  asio::steady_timer retry_;
  std::chrono::milliseconds backoff_{0};
  // In the current period at the connection limit.
  std::size_t evicted_ = 0;
  std::size_t refused_ = 0;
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
      } catch (const std::bad_alloc&) {
        config::logWithoutAllocating(config::Level::kError,
                                     "HTTP server - out of memory serving a connection");
      } catch (const std::exception& e) {
        try {
          config::logError("HTTP server - %s", e.what());
        } catch (...) {
        }
      }
    }
  };
  for (int i = 1; i < threads; i++) {
    try {
      std::thread(loop).detach();
    } catch (const std::system_error&) {
      config::logWithoutAllocating(
          config::Level::kError, "HTTP server - cannot start a network thread: serving with fewer");
    }
  }
  loop();
}

}  // namespace

ServerSettings serverSettingsOf(const xbExporterConfig& cfg) {
  ServerSettings s;
  s.listenHost = cfg.httpListenHost;
  s.listenPort = cfg.httpListenPort;
  s.metricPath = cfg.httpMetricPath;
  s.webConfigFile = cfg.webConfigFile;
  s.certFile = cfg.httpsCertFile;
  s.keyFile = cfg.httpsKeyFile;
  s.health = [qmgr = cfg.cf.QMgrName](HealthPath p) {
    return answerHealth(p, processState(), qmgr);
  };
  if (cfg.scrapeTimeoutDuration > std::chrono::nanoseconds::zero()) {
    s.scrapeTimeout =
        std::chrono::duration_cast<std::chrono::milliseconds>(cfg.scrapeTimeoutDuration);
  }
  return s;
}

std::string landingPage(std::string_view metricPath) {
  std::string page;
  page.reserve(kLandingHead.size() + metricPath.size() + kLandingTail.size());
  page.append(kLandingHead).append(metricPath).append(kLandingTail);
  return page;
}

std::chrono::milliseconds scrapeTimeoutOf(std::string_view header,
                                          std::chrono::milliseconds bound) {
  if (header.empty()) return bound;
  double seconds = 0;
  const char* end = header.data() + header.size();
  const auto [at, ec] = std::from_chars(header.data(), end, seconds);
  if (ec != std::errc() || at != end || !(seconds > 0)) return bound;
  const double most = std::chrono::duration<double>(kMaxScrapeTimeout).count();
  const double ms = std::ceil(std::min(seconds, most) * 1000);
  return std::chrono::milliseconds(static_cast<int64_t>(ms));
}

HealthPath healthPathOf(std::string_view target) {
  const std::string_view path = pathOf(target);
  if (path == "/-/healthy") return HealthPath::kHealthy;
  if (path == "/-/ready") return HealthPath::kReady;
  return HealthPath::kNone;
}

HealthAnswer answerHealth(HealthPath path, const LoopState& st, std::string_view qmgr) {
  if (path == HealthPath::kHealthy) {
    if (st.isCollectorEnd()) return {503, "Not healthy: the exporter is ending.\n"};
    return {200, "Healthy: the exporter serves.\n"};
  }
  if (!st.isConnectedQMgr()) {
    return {503, zarvo::Format("Not ready: no connection to queue manager %s.\n", qmgr)};
  }
  const CollectionOutcome last = st.lastCollection();
  if (last.failed) {
    return {503, zarvo::Format("Not ready: the last collection failed in its step %s (%s).\n",
                               last.step, last.reason)};
  }
  return {200,
          zarvo::Format(
              "Ready: connected to queue manager %s, and the last collection succeeded.\n", qmgr)};
}

bool isMetricsTarget(std::string_view target, std::string_view metricPath) {
  return !metricPath.empty() && pathOf(target) == metricPath;
}

bool needsCredentials(std::string_view target, std::string_view metricPath) {
  return healthPathOf(target) == HealthPath::kNone || isMetricsTarget(target, metricPath);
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
  // Loaded before the wait, so that a configuration that does not load ends
  // the process at once. Never destroyed: SIGHUP may reload it while the
  // process ends.
  EndpointSecurity* security = nullptr;
  {
    std::unique_ptr<EndpointSecurity> loaded;
    if (zarvo::Error err = EndpointSecurity::Load(
            {settings.webConfigFile, settings.certFile, settings.keyFile}, &loaded);
        err.failed()) {
      config::logFatal("%v", err);
    }
    security = loaded.release();
  }
  setProcessSecurity(security);

  config::logDebug("HTTP server - waiting until XB connection ready");
  if (!signal.receive().has_value()) return;

  const bool https = security->tls();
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

  ServerCore core(settings, *security, std::move(handler));
  Listener listener(ioc, acceptor, core, https, address.text);
  listener.accept();
  runNetwork(ioc, threads);
  failServing(zarvo::Error::Message(zarvo::Format("serve %s: the server stopped", address.text)));
}

}  // namespace xbprom
