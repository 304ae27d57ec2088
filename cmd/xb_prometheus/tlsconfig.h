// The TLS context of the endpoint, built from the TLS settings of the web
// configuration file (or of the exporter's certificate and key settings).
//
// What it sets: the certificate chain and private key; TLS 1.2 at least (or
// as configured, never below); the cipher suites, curves and whose order
// wins; no renegotiation and no compression; OpenSSL's record buffers given
// back whenever they are empty; no session cache on the server (sessions
// resume from tickets, which cost the server no memory). For the client
// certificate: what client_auth_type asks, the client CAs to verify against
// (also named in the request for a certificate), and client_allowed_sans,
// checked on the verified certificate during the handshake.
//
// A TlsContext does not change once built; connections share it from any
// thread. A connection must keep the shared_ptr for as long as its SSL lives.
#ifndef XB_PROMETHEUS_TLSCONFIG_H
#define XB_PROMETHEUS_TLSCONFIG_H

#include <openssl/ssl.h>

#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "pkg/config/webconfig.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

class TlsContext {
 public:
  ~TlsContext();
  TlsContext(const TlsContext&) = delete;
  TlsContext& operator=(const TlsContext&) = delete;

  [[nodiscard]] SSL_CTX* native() const { return ctx_; }
  [[nodiscard]] const std::vector<std::string>& allowedSans() const { return allowedSans_; }
  // True when a client certificate is taken without being verified.
  [[nodiscard]] bool acceptsAnyClientCert() const { return acceptsAny_; }
  // When the server's certificate ends to be valid.
  [[nodiscard]] std::time_t notAfter() const { return notAfter_; }

  // Builds the context of `c`, reading the files it names. Every error
  // names the setting and the file, as in "TLS: the certificate
  // (tls_server_config.cert_file of the web configuration file F): open
  // /etc/x.pem: No such file or directory".
  [[nodiscard]] static zarvo::Error New(const config::TlsServerConfig& c,
                                        std::shared_ptr<const TlsContext>* out);

 private:
  TlsContext() = default;

  SSL_CTX* ctx_ = nullptr;
  std::vector<std::string> allowedSans_;
  bool acceptsAny_ = false;
  std::time_t notAfter_ = 0;
};

// The warning for a certificate that is valid until `notAfter` seen at `now`:
// expired, or expiring within 14 days; empty otherwise. `what` names it, as
// in "the certificate (prometheus.httpsCertFile: /etc/x.pem)".
std::string certificateExpiryWarning(const std::string& what, std::time_t notAfter,
                                     std::time_t now);

// How messages name the certificate of `c`: its setting, and its file.
std::string certificateName(const config::TlsServerConfig& c);

// The subject alternative names of `cert` as client_allowed_sans compares
// them: DNS names, e-mail addresses and URIs as they stand, IP addresses in
// their usual text form.
std::vector<std::string> subjectAltNames(X509* cert);

}  // namespace xbprom

#endif  // XB_PROMETHEUS_TLSCONFIG_H
