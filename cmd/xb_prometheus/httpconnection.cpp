#include "cmd/xb_prometheus/httpconnection.h"

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <poll.h>

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstdio>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "cmd/xb_prometheus/tlsstream.h"
#include "pkg/config/log.h"
#include "pkg/metrics/exposition.h"

namespace xbprom {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// How long a connection that is closed after its response may take to send
// its TLS close or to deliver what it still sends, so that the response is
// not lost to a reset.
constexpr std::chrono::seconds kLingerTime{1};
constexpr std::size_t kLingerBytes = 1 << 20;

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
// checking thread, which post them there. Its deadlines are those of
// httpconnection.h; what each request gets comes from core_.routes.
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
    if (!core_.routes.guards(*policy_, req)) return serve();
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
    if (!core_.routes.isMetrics(req)) {
      const PageAnswer a = core_.routes.page(req, pageBody_);
      return write(a.status, a.type, "", a.body, false);
    }
    const ScrapeOrder order = core_.routes.scrape(req);
    scrape_ = std::make_shared<PendingScrape>(this->weak_from_this(), order.gzip, order.timeout);
    if (!core_.collections.submit(scrape_)) {
      scrape_.reset();
      return reject(http::status::service_unavailable);
    }
    waitTimer_.expires_after(order.timeout);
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
    const PageAnswer a = Routes::rejection(status, pageBody_);
    write(a.status, a.type, "", a.body, false);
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
    if (policy_ == nullptr) policy_ = core_.security.current();
    Routes::addPolicyHeaders(res_, status, *policy_);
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

  [[nodiscard]] std::string peerText() const {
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
  std::string pageBody_;                          // of the last answer that is not a collection's
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool headOnly_ = false;
  std::size_t drained_ = 0;
  std::array<char, 4096> scratch_{};
};

using PlainConnection = Connection<beast::tcp_stream>;
using TlsConnection = Connection<TlsStream>;
}  // namespace

ServerCore::ServerCore(const ServerSettings& s, EndpointSecurity& sec, metrics::MetricsHandler h)
    : settings(s),
      routes(s),
      security(sec),
      collections(std::move(h)),
      slots(std::max<std::size_t>(s.maxConnections, 1),
            std::max<std::size_t>(s.maxConnectionsPerClient, 1),
            std::max<std::size_t>(s.maxHandshakes, 1)),
      checks(std::max<std::size_t>(s.maxPendingChecks, 1)) {}

void ServerCore::noteHandshakeEvicted() {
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

void startConnection(ServerCore& core, uint64_t slot, const tcp::endpoint& peer, tcp::socket socket,
                     bool tls) {
  if (tls) {
    std::make_shared<TlsConnection>(core, slot, peer, std::move(socket))->start();
  } else {
    std::make_shared<PlainConnection>(core, slot, peer, std::move(socket))->start();
  }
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

}  // namespace xbprom
