/*
 * Turns a configured host and port into a listening socket and feeds its connections to the
 * server. The calls go in order: parseListenAddress fills a ListenAddress, openListener binds the
 * acceptor to the first usable candidate, and acceptConnections starts the accept chain and lends
 * its thread to the event loop. In the chain, each accepted socket is given a slot or closed, and
 * then the next accept is issued. The Listener lives on the stack of acceptConnections while its
 * handlers hold a bare `this`, so it has to stay there as long as the loop runs.
 */
#include "cmd/xb_prometheus/listener.h"

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <algorithm>
#include <boost/asio.hpp>
#include <cerrno>
#include <exception>
#include <new>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/slots.h"
#include "pkg/config/log.h"
#include "zarvo/base/xbifmt.h"

namespace xbprom {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// Names the step that failed, as in "listen tcp :8080: bind: Address already in use".
zarvo::Error listenError(const ListenAddress& a, std::string_view step, const error_code& ec) {
  return zarvo::Error::Message(zarvo::Format("listen tcp %s: %s: %s", a.text, step, ec.message()));
}

// Opens, binds and listens on `ep`. `dualStack`: an IPv6 socket that also
// takes IPv4.
zarvo::Error listenOn(tcp::acceptor& acc, const tcp::endpoint& ep, bool dualStack,
                      const ListenAddress& a, error_code* failure) {
  error_code ec;
  if (acc.is_open()) acc.close(ec);
  // Saves the code for the caller, which decides by it whether to try the next endpoint. The close
  // reports into a separate variable, so it cannot overwrite the error being returned.
  auto fail = [&](std::string_view step) {
    *failure = ec;
    error_code ignored;
    acc.close(ignored);
    return listenError(a, step, ec);
  };
  if (acc.open(ep.protocol(), ec)) return fail("socket");
  // Both options have to be set before bind. The first widens an IPv6 wildcard to IPv4 clients;
  // the second lets a restarted server bind while old connections of the port are still in
  // TIME_WAIT.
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
  // A failure here only means that the host is a name, not an address, so `ec` is not reported and
  // the resolver gets its turn.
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
  // Two passes put IPv4 first and keep the resolver's order within each family. If neither finds
  // an address, `out` stays empty and openListener returns its "no address" error.
  for (const auto& r : results) {
    if (r.endpoint().address().is_v4()) out->push_back(r.endpoint());
  }
  for (const auto& r : results) {
    if (r.endpoint().address().is_v6()) out->push_back(r.endpoint());
  }
  return {};
}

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
    // Each accepted socket gets a strand of its own as executor, so the steps of one connection
    // never overlap while different connections run in parallel on the network threads.
    acceptor_.async_accept(asio::make_strand(ioc_), [this](const error_code& ec, tcp::socket s) {
      onAccept(ec, std::move(s));
    });
  }

 private:
  void onAccept(const error_code& ec, tcp::socket socket) {
    if (ec) return onAcceptError(ec);
    backoff_ = std::chrono::milliseconds(0);
    error_code e;
    // This fails when the client has already gone; the socket is then closed by its destructor
    // without taking a slot, and accepting goes on.
    const tcp::endpoint peer = socket.remote_endpoint(e);
    if (!e) admit(std::move(socket), peer);
    accept();
  }

  void admit(tcp::socket socket, const tcp::endpoint& peer) {
    const ConnectionSlots::Admission a =
        core_.slots.admit(ConnectionSlots::clientOf(peer.address()));
    // Comes before the test of the id so that refusals, which have id 0, are counted too.
    noteAtLimit(a.outcome, peer);
    if (a.id == 0) {
      error_code ignored;
      socket.close(ignored);
      return;
    }
    if (a.evicted != nullptr) a.evicted->evict();
    error_code ignored;
    socket.set_option(tcp::no_delay(true), ignored);
    startConnection(core_, a.id, peer, std::move(socket), tls_);
  }

  // Logs the start and the end of each period at the connection limit, and
  // each time that one client meets its bound.
  void noteAtLimit(ConnectionSlots::Outcome outcome, const tcp::endpoint& peer) {
    using Outcome = ConnectionSlots::Outcome;
    const std::size_t max = core_.settings.maxConnections;
    // Both counters at zero means that no period is running. After 3 evictions and 2 refusals, the
    // next plain admission logs 3 and 2 and clears them. A client meeting its own bound touches
    // neither counter, so it neither starts nor ends a period.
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
        // Tests its own counter alone, so the first refusal is logged even in a period that began
        // with evictions.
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
    // Error numbers mean something only within their category, so other categories are never
    // matched against errno values. Cancelling or closing the acceptor gives ECANCELED, which is
    // not in the table and so counts as final.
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
    // These two concern a single connection or call, not a shortage, so the next accept follows at
    // once and the pause is left as it was.
    if (ec.value() == ECONNABORTED || ec.value() == EINTR) return accept();
    // The lower bound starts the series, since doubling zero gives zero: 5, 10, 20 and so on to
    // 640, then 1000 ms. A successful accept sets it back to zero.
    backoff_ =
        std::clamp(backoff_ * 2, std::chrono::milliseconds(5), std::chrono::milliseconds(1000));
    config::logError("HTTP server - accept failed: %s; retrying in %d ms", ec.message(),
                     backoff_.count());
    retry_.expires_after(backoff_);
    // No accept is pending during the pause; the timer is then what keeps the chain alive and the
    // event loop from running dry.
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

// Runs the network threads. Returns only if the event loop runs dry, which
// the pending accept prevents.
void runNetwork(asio::io_context& ioc, int threads) {
  auto loop = [&ioc] {
    // An exception from a handler leaves run(), which may be called again without a restart, so
    // one failing handler does not cost the server a thread. Memory exhaustion is logged without
    // allocating, and a failure of the logging itself is swallowed, since an exception escaping a
    // detached thread would end the process.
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
  // Counts from 1 because the calling thread runs the loop too: with 4 threads, three are started
  // here.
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

zarvo::Error openListener(asio::io_context& ioc, const ListenAddress& a, tcp::acceptor& acc) {
  std::vector<tcp::endpoint> candidates;
  if (zarvo::Error e = candidateEndpoints(ioc, a, &candidates); e.failed()) return e;
  // Returned as it stands only when there are no candidates; otherwise the error of the latest
  // attempt replaces it.
  zarvo::Error last = zarvo::Error::Message(zarvo::Format("listen tcp %s: no address", a.text));
  for (const tcp::endpoint& ep : candidates) {
    error_code failure;
    // Only an empty host asks for both families on one socket; a host written as "[::]" leaves the
    // system's default in force.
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

void acceptConnections(asio::io_context& ioc, tcp::acceptor& acceptor, ServerCore& core, bool tls,
                       std::string_view address, int threads) {
  Listener listener(ioc, acceptor, core, tls, std::string(address));
  // The first accept must be pending before the loop starts, or run() would find no work and
  // return at once.
  listener.accept();
  runNetwork(ioc, threads);
}

zarvo::Error parseListenAddress(std::string_view host, std::string_view port, ListenAddress* out) {
  // Set before any check, so that the error for a bad port can quote the address. It keeps the
  // brackets of an IPv6 host, while `host` loses them: "[::1]" becomes "::1", the form
  // make_address takes.
  out->text = std::string(host) + ":" + std::string(port);
  std::string_view h = host;
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  out->host = std::string(h);
  out->port = 0;
  // Five digits at most keep stoul from overflowing: 99999 still parses and then fails the range
  // test. Signs and spaces are refused. An empty port passes and gives 0, for which the system
  // picks a free port at bind.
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

}  // namespace xbprom
