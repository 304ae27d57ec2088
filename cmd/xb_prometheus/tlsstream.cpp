/*
 * Runs OpenSSL without letting it touch a socket: a custom BIO serves its reads from in_ and
 * appends its writes to out_, while the step functions call OpenSSL and report whether the work is
 * done, has failed or needs more bytes. Op sends out_ before acting on that report, then receives
 * and calls the step again if asked to. begin must succeed before handshakeStep, which uses ssl_
 * unchecked.
 */
#include "cmd/xb_prometheus/tlsstream.h"

#include <openssl/bio.h>
#include <openssl/err.h>

#include <algorithm>
#include <boost/asio/ssl/error.hpp>
#include <cstring>

namespace xbprom {

namespace asio = boost::asio;

// OpenSSL reads what the stream received and writes into what the stream
// sends; it never waits: with nothing received, a read asks to be retried,
// and the stream receives more.
struct TlsStream::Bio {
  static TlsStream& stream(BIO* b) { return *static_cast<TlsStream*>(BIO_get_data(b)); }

  static int read(BIO* b, char* out, int size) {
    TlsStream& s = stream(b);
    BIO_clear_retry_flags(b);
    const std::size_t left = s.inLength_ - s.inAt_;
    if (left == 0) {
      // Without this flag SSL_get_error would not answer SSL_ERROR_WANT_READ, and outcome would
      // fail the operation instead of receiving more.
      BIO_set_retry_read(b);
      return -1;
    }
    const std::size_t n = std::min(left, static_cast<std::size_t>(std::max(size, 0)));
    std::memcpy(out, s.in_.data() + s.inAt_, n);
    s.inAt_ += n;
    return static_cast<int>(n);
  }

  static int write(BIO* b, const char* in, int size) {
    BIO_clear_retry_flags(b);
    stream(b).out_.append(in, static_cast<std::size_t>(std::max(size, 0)));
    return size;
  }

  // OpenSSL flushes the BIO during the handshake and takes zero for a failed flush, so that
  // command must answer 1.
  static long ctrl(BIO*, int cmd, long, void*) {
    // Flushing is the stream's: it sends out_ after every call.
    return cmd == BIO_CTRL_FLUSH ? 1 : 0;
  }

  static const BIO_METHOD* method() {
    // Made once, on first use, and shared by all streams; what ties a BIO to its stream is the
    // pointer set in begin.
    static BIO_METHOD* m = [] {
      BIO_METHOD* bm = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "xb_tls_stream");
      BIO_meth_set_read(bm, read);
      BIO_meth_set_write(bm, write);
      BIO_meth_set_ctrl(bm, ctrl);
      return bm;
    }();
    return m;
  }
};

TlsStream::~TlsStream() {
  SSL_free(ssl_);  // and its BIO
}

zarvo::Error TlsStream::begin(std::shared_ptr<const TlsContext> ctx) {
  ctx_ = std::move(ctx);
  ssl_ = ctx_ != nullptr ? SSL_new(ctx_->native()) : nullptr;
  BIO* bio = ssl_ != nullptr ? BIO_new(Bio::method()) : nullptr;
  if (bio == nullptr) {
    ERR_clear_error();
    return zarvo::Error::Message("TLS: out of memory for a connection");
  }
  BIO_set_data(bio, this);
  BIO_set_init(bio, 1);
  // With the same BIO for both directions, SSL_set_bio takes over a single reference, which
  // SSL_free releases.
  SSL_set_bio(ssl_, bio, bio);
  SSL_set_accept_state(ssl_);
  return {};
}

TlsStream::Step TlsStream::helloStep() {
  return inLength_ > inAt_ ? Step::done(0) : Step::read();
}

TlsStream::Step TlsStream::outcome(int rc, std::size_t bytes) {
  if (rc == 1) return Step::done(bytes);
  // SSL_get_error also looks at the thread's error queue, so the steps empty it before each call:
  // an entry left by another connection would read as a failure of this one.
  switch (SSL_get_error(ssl_, rc)) {
    case SSL_ERROR_WANT_READ:
      return Step::read();
    case SSL_ERROR_ZERO_RETURN:  // the client's close_notify
      ERR_clear_error();
      return Step::failed(asio::error::eof);
    case SSL_ERROR_SSL: {
      const unsigned long e = ERR_get_error();
      ERR_clear_error();
      return Step::failed(error_code(static_cast<int>(e), asio::error::get_ssl_category()));
    }
    default:
      ERR_clear_error();
      return Step::failed(asio::error::connection_reset);
  }
}

TlsStream::Step TlsStream::handshakeStep() {
  ERR_clear_error();
  return outcome(SSL_do_handshake(ssl_), 0);
}

TlsStream::Step TlsStream::readStep(asio::mutable_buffer b) {
  if (ssl_ == nullptr) return Step::failed(asio::error::not_connected);
  // An empty read completes at once instead of waiting for the client.
  if (b.size() == 0) return Step::done(0);
  ERR_clear_error();
  std::size_t n = 0;
  const int rc = SSL_read_ex(ssl_, b.data(), b.size(), &n);  // before n is read
  return outcome(rc, n);
}

TlsStream::Step TlsStream::writeStep(const asio::const_buffer* pieces, std::size_t count) {
  if (ssl_ == nullptr) return Step::failed(asio::error::not_connected);
  std::size_t total = 0;
  for (std::size_t i = 0; i < count; i++) {
    ERR_clear_error();
    std::size_t n = 0;
    const int rc = SSL_write_ex(ssl_, pieces[i].data(), pieces[i].size(), &n);
    // The BIO takes every byte: a write is whole or fails.
    if (rc != 1) return outcome(rc, total);
    total += n;
  }
  return Step::done(total);
}

TlsStream::Step TlsStream::shutdownStep() {
  if (ssl_ == nullptr) return Step::done(0);
  ERR_clear_error();
  // After a result of 0 and the next receive, this step runs again, and returns 1 once the
  // client's close_notify is in.
  const int rc = SSL_shutdown(ssl_);
  if (rc == 1) return Step::done(0);
  // 0: close_notify is in out_, and the client's comes next.
  return rc == 0 ? Step::read() : outcome(rc, 0);
}

}  // namespace xbprom
