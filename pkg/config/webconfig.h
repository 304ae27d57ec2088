// The web configuration file of the metrics endpoint (-web.config.file): TLS
// with client certificates, basic authentication and response headers, in
// the format that the exporters of the Prometheus ecosystem share, so that
// one file and one Prometheus scrape_config secure all of them alike.
//
//   tls_server_config:
//     cert_file | cert            the server's certificate chain (PEM), a file or inline
//     key_file | key              its private key (PEM), a file or inline
//     client_auth_type            NoClientCert (default), RequestClientCert,
//                                 RequireAnyClientCert, VerifyClientCertIfGiven,
//                                 RequireAndVerifyClientCert
//     client_ca_file | client_ca  the CAs that client certificates are verified against
//     client_allowed_sans         a client certificate must name one of these
//                                 (DNS name, IP address, e-mail address or URI)
//     min_version, max_version    TLS12 (the default minimum) or TLS13 (the default maximum)
//     cipher_suites               TLS 1.2 suites by their IANA names, in order
//     curve_preferences           X25519, CurveP256, CurveP384, CurveP521, in order
//     prefer_server_cipher_suites the server's order of cipher_suites wins (default true)
//   http_server_config:
//     headers                     Content-Security-Policy, X-Frame-Options,
//                                 X-Content-Type-Options, X-XSS-Protection and
//                                 Strict-Transport-Security, added to every response
//     http2                       read and ignored: the endpoint speaks HTTP/1.1
//   basic_auth_users              user name: bcrypt hash of the password
//
// Keys are matched exactly. An unknown or repeated key, a value of the wrong
// shape, a name that is not one of those above and a combination that cannot
// work are errors that name the key and its line. Relative file names are
// taken from the directory of the web configuration file.
//
// The inline key and the hashes of the users are held in Secrets: they are
// never printed, and the messages here never quote them.
#ifndef CONFIG_WEBCONFIG_H
#define CONFIG_WEBCONFIG_H

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zarvo/base/xbierror.h"
#include "zarvo/base/xbisecret.h"

namespace config {

enum class ClientAuth {
  kNoClientCert,
  kRequestClientCert,           // asked for, neither required nor verified
  kRequireAnyClientCert,        // required, not verified
  kVerifyClientCertIfGiven,     // verified when given
  kRequireAndVerifyClientCert,  // required and verified
};
// The name of `a` in the file: "RequireAndVerifyClientCert".
std::string_view clientAuthName(ClientAuth a);
// True for the two kinds that verify a certificate against the client CAs.
bool verifiesClientCert(ClientAuth a);

// Protocol versions by their numbers on the wire.
constexpr int kTls12 = 0x0303;
constexpr int kTls13 = 0x0304;

struct TlsServerConfig {
  // Each PEM text comes from its file or inline, never both; the file names
  // are as given, or joined to the directory of the web configuration file
  // when relative.
  std::string certFile;
  std::string cert;
  std::string keyFile;
  zarvo::Secret key;
  std::string clientCAFile;
  std::string clientCA;
  ClientAuth clientAuth = ClientAuth::kNoClientCert;
  std::vector<std::string> clientAllowedSans;
  int minVersion = kTls12;
  int maxVersion = kTls13;
  std::vector<std::string> cipherSuites;  // OpenSSL's names, in order; empty: its defaults
  std::vector<std::string> curves;        // OpenSSL's group names, in order; empty: its defaults
  bool preferServerCipherSuites = true;

  // How messages name the certificate, key and client CA settings, for
  // example "tls_server_config.cert_file of the web configuration file F".
  std::string certSetting;
  std::string keySetting;
  std::string clientCASetting;
};

struct HttpHeader {
  std::string name;
  std::string value;
  bool operator==(const HttpHeader&) const = default;
};

struct WebConfig {
  std::string path;                    // the file read; empty when made otherwise
  std::optional<TlsServerConfig> tls;  // empty: plain HTTP
  std::vector<HttpHeader> headers;     // the non-empty ones, in the order of the file
  // User name and bcrypt hash, sorted by name. Empty: no credentials asked.
  std::vector<std::pair<std::string, zarvo::Secret>> users;
  // What loads but has no effect (a TLS 1.3 name among the cipher suites).
  std::vector<std::string> warnings;

  // The files that the configuration reads (the file itself first), the
  // files to watch for changes.
  [[nodiscard]] std::vector<std::string> files() const;
};

// The largest web configuration file read.
constexpr size_t kMaxWebConfigBytes = 1 << 20;

// Parses `text`, the content of the file `path` (whose directory relative
// file names are taken from). Errors read "line N: ...".
[[nodiscard]] zarvo::Error ParseWebConfig(std::string_view text, const std::string& path,
                                          WebConfig* out);
// Reads and parses the regular file `path`. Every error names the file:
// "web configuration file PATH: ...".
[[nodiscard]] zarvo::Error ReadWebConfig(const std::string& path, WebConfig* out);

// The cipher suites and curves known to the file, by their names in it and
// in OpenSSL. A suite of TLS 1.3 has no OpenSSL name here: those suites are
// not chosen by cipher_suites.
struct NamePair {
  std::string_view name;
  std::string_view openssl;
};
extern const std::vector<NamePair> kCipherSuiteNames;
extern const std::vector<NamePair> kCurveNames;

// True when `hash` has the form of a bcrypt hash: "$2a$", "$2b$" or "$2y$",
// a cost of two digits from 04 to 31, "$" and 53 characters of bcrypt's
// alphabet.
bool isBcryptHash(std::string_view hash);

}  // namespace config

#endif  // CONFIG_WEBCONFIG_H
