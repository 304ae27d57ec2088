// The server side of TLS over a beast::tcp_stream, for the endpoint's
// connections, holding memory only while bytes are in flight:
//   - the SSL object is made only once the client's first bytes have
//     arrived (awaitHello), so that a connection that sends nothing costs no
//     TLS state; the caller may first bound the handshakes in progress;
//   - OpenSSL gives its record buffers back whenever they are empty
//     (SSL_MODE_RELEASE_BUFFERS, set by TlsContext);
//   - the stream's own buffers are a small fixed one for the bytes
//     received, and the encrypted bytes of one write, at most about
//     kMaxWriteBytes, only until they are sent.
// An idle connection between two requests therefore holds the SSL object and
// little else, where a general-purpose TLS stream holds some 70 KB of
// buffers for its whole life.
//
// Every byte goes through the tcp_stream, so that its deadlines
// (expires_after) hold for the TLS layer too: a timeout completes the
// operation with beast::error::timeout.
//
// One operation at a time, on the stream's executor (the connection's
// strand). The stream must not move once its handshake began: OpenSSL's
// BIO refers to it.
#ifndef XB_PROMETHEUS_TLSSTREAM_H
#define XB_PROMETHEUS_TLSSTREAM_H

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <openssl/ssl.h>

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <cstddef>
#include <memory>
#include <string>

#include "cmd/xb_prometheus/tlsconfig.h"

namespace xbprom {

class TlsStream {
 public:
  using next_layer_type = boost::beast::tcp_stream;
  using executor_type = next_layer_type::executor_type;
  using error_code = boost::system::error_code;

  // The most plaintext encrypted by one write: four records.
  static constexpr std::size_t kMaxWriteBytes = std::size_t{4} * 16384;

  explicit TlsStream(boost::asio::ip::tcp::socket&& socket) : tcp_(std::move(socket)) {}
  ~TlsStream();
  TlsStream(const TlsStream&) = delete;
  TlsStream& operator=(const TlsStream&) = delete;

  next_layer_type& next_layer() { return tcp_; }
  executor_type get_executor() { return tcp_.get_executor(); }
  // The client's certificate, verified as the context asked; null without.
  [[nodiscard]] X509* peerCertificate() const {
    return ssl_ != nullptr ? SSL_get0_peer_certificate(ssl_) : nullptr;
  }

  // Completes once the client has sent its first bytes (kept for the
  // handshake), with no TLS state made yet.
  template <class Handler>
  void awaitHello(Handler&& h) {
    run(std::forward<Handler>(h), [](TlsStream& s) { return s.helloStep(); });
  }
  // Makes the SSL object of `ctx` and shakes hands. REQUIRES: awaitHello
  // completed.
  template <class Handler>
  void async_handshake(std::shared_ptr<const TlsContext> ctx, Handler&& h) {
    if (zarvo::Error err = begin(std::move(ctx)); err.failed()) {
      run(std::forward<Handler>(h),
          [](TlsStream&) { return Step::failed(boost::asio::error::no_memory); });
      return;
    }
    run(std::forward<Handler>(h), [](TlsStream& s) { return s.handshakeStep(); });
  }
  template <class Buffers, class Handler>
  void async_read_some(const Buffers& buffers, Handler&& h) {
    const boost::asio::mutable_buffer b = firstOf<boost::asio::mutable_buffer>(buffers);
    run(std::forward<Handler>(h), [b](TlsStream& s) { return s.readStep(b); });
  }
  template <class Buffers, class Handler>
  void async_write_some(const Buffers& buffers, Handler&& h) {
    // Up to kMaxWriteBytes of the buffers, each encrypted in turn.
    std::array<boost::asio::const_buffer, 8> pieces;
    std::size_t n = 0, total = 0;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers) && n < pieces.size() &&
         total < kMaxWriteBytes;
         ++it) {
      boost::asio::const_buffer piece = *it;
      if (piece.size() == 0) continue;
      piece = boost::asio::buffer(piece, kMaxWriteBytes - total);
      pieces[n++] = piece;
      total += piece.size();
    }
    run(std::forward<Handler>(h),
        [pieces, n](TlsStream& s) { return s.writeStep(pieces.data(), n); });
  }
  // Sends close_notify and waits for the client's (or its end of the
  // connection, or the deadline).
  template <class Handler>
  void async_shutdown(Handler&& h) {
    run(std::forward<Handler>(h), [](TlsStream& s) { return s.shutdownStep(); });
  }

  // The BIO between OpenSSL and this stream (tlsstream.cpp).
  struct Bio;

 private:
  // What one call into OpenSSL left to do.
  struct Step {
    enum Want { kDone, kRead, kFail } want = kDone;
    error_code ec;
    std::size_t bytes = 0;
    static Step done(std::size_t n) { return {kDone, {}, n}; }
    static Step read() { return {kRead, {}, 0}; }
    static Step failed(error_code e) { return {kFail, e, 0}; }
  };

  // An operation: calls `step` until it is done, sending what OpenSSL wrote
  // and receiving what it waits for in between.
  template <class Handler, class StepFn>
  class Op : public boost::beast::async_base<std::decay_t<Handler>, executor_type> {
   public:
    Op(Handler&& h, TlsStream& s, StepFn step)
        : boost::beast::async_base<std::decay_t<Handler>, executor_type>(std::forward<Handler>(h),
                                                                         s.get_executor()),
          s_(s),
          step_(std::move(step)) {
      (*this)({}, 0, false);
    }

    void operator()(error_code ec = {}, std::size_t n = 0, bool cont = true) {
      if (state_ == kSending) s_.sent();
      if (state_ == kReceiving && !ec) s_.received(n);
      if (ec) return this->complete(cont, ec, std::size_t{0});
      if (state_ != kSending) result_ = step_(s_);
      if (!s_.out_.empty()) {
        state_ = kSending;
        return boost::asio::async_write(s_.tcp_, boost::asio::buffer(s_.out_), std::move(*this));
      }
      switch (result_.want) {
        case Step::kDone:
          state_ = kIdle;
          return this->complete(cont, error_code{}, result_.bytes);
        case Step::kFail:
          state_ = kIdle;
          return this->complete(cont, result_.ec, std::size_t{0});
        case Step::kRead:
          state_ = kReceiving;
          return s_.tcp_.async_read_some(boost::asio::buffer(s_.in_), std::move(*this));
      }
    }

   private:
    enum State { kIdle, kSending, kReceiving };
    TlsStream& s_;
    StepFn step_;
    State state_ = kIdle;
    Step result_;
  };

  template <class Handler, class StepFn>
  void run(Handler&& h, StepFn step) {
    Op<Handler, StepFn>(std::forward<Handler>(h), *this, std::move(step));
  }

  template <class Buffer, class Buffers>
  static Buffer firstOf(const Buffers& buffers) {
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         it != boost::asio::buffer_sequence_end(buffers); ++it) {
      if (Buffer(*it).size() > 0) return Buffer(*it);
    }
    return Buffer();
  }

  zarvo::Error begin(std::shared_ptr<const TlsContext> ctx);
  Step helloStep();
  Step handshakeStep();
  Step readStep(boost::asio::mutable_buffer b);
  Step writeStep(const boost::asio::const_buffer* pieces, std::size_t n);
  Step shutdownStep();
  // What an OpenSSL call that returned `rc` left to do; `bytes` on success.
  Step outcome(int rc, std::size_t bytes);
  void received(std::size_t n) {
    inAt_ = 0;
    inLength_ = n;
  }
  // The bytes of out_ are on their way: their storage goes too.
  void sent() { std::string().swap(out_); }

  next_layer_type tcp_;
  std::shared_ptr<const TlsContext> ctx_;  // as long as ssl_
  SSL* ssl_ = nullptr;
  // The bytes received and not yet taken by OpenSSL.
  std::array<char, 4096> in_{};
  std::size_t inAt_ = 0, inLength_ = 0;
  // What OpenSSL wrote, until sent.
  std::string out_;
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_TLSSTREAM_H
