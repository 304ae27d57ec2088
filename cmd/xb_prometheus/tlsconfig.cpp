/*
 * Builds the OpenSSL server context for HTTPS from its configuration, judges client certificates
 * during handshakes, and words the warning about a server certificate close to its expiry.
 * TlsContext::New creates the SSL_CTX, applies the protocol settings, the certificate chain with
 * its key and the client CAs in that order, and hands out the result only when these steps
 * succeed. It leaves a pointer to the TlsContext in the SSL_CTX, through which the verification
 * callback finds its rules. Problems are returned as errors whose text names the setting
 * concerned.
 */
#include "cmd/xb_prometheus/tlsconfig.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "zarvo/base/xbifile.h"
#include "zarvo/base/xbifmt.h"
#include "zarvo/base/xbisecret.h"

namespace xbprom {

namespace {

// The largest certificate, key or CA file read.
constexpr size_t kMaxTlsFileBytes = size_t{16} * 1024 * 1024;
// 14 days in seconds, 1,209,600. The comparison is strict, so a certificate with exactly 14 days
// left gives no warning yet.
constexpr std::time_t kExpiryWarning = std::time_t{14} * 24 * 3600;

// Deleters for unique_ptr, so that the early returns on errors still free the OpenSSL objects.
struct BioFree {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using UniqueBio = std::unique_ptr<BIO, BioFree>;
using UniqueX509 = std::unique_ptr<X509, X509Free>;

// The index of the TlsContext in the ex_data of its SSL_CTX.
int contextIndex() {
  // A static local registers the index once, at the first call, even with several threads. New
  // stores under it and verifyClient reads under it, so both must get the same number.
  static const int index = SSL_CTX_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
  return index;
}

// The reasons that OpenSSL queued, joined; the queue is emptied.
std::string openSslReasons() {
  std::string text;
  // ERR_get_error removes the oldest entry and returns 0 once the queue is empty.
  while (const unsigned long e = ERR_get_error()) {
    const char* reason = ERR_reason_error_string(e);
    const std::string r = reason != nullptr ? reason : zarvo::Format("error %d", e);
    // A reason whose text is already contained in the result is left out, so repeated entries show
    // once.
    if (text.find(r) == std::string::npos) text += (text.empty() ? "" : ": ") + r;
  }
  return text.empty() ? "no reason given" : text;
}

zarvo::Error tlsError(const std::string& what, const std::string& problem) {
  return zarvo::Error::Message(zarvo::Format("TLS: %s: %s", what, problem));
}

// The PEM text of a setting: inline, or read from its file.
zarvo::Error pemOf(const std::string& file, std::string_view inlined, const std::string& what,
                   zarvo::Secret* out) {
  // A file name takes precedence: the inline text is used only when no file is set.
  if (file.empty()) {
    out->assign(inlined);
    return {};
  }
  if (zarvo::Error err = zarvo::readRegularFile(file, kMaxTlsFileBytes, out); err.failed()) {
    return tlsError(what, err.text());
  }
  return {};
}

// The BIO reads the Secret's memory without copying it, so the text must outlive the BIO and stay
// unchanged while it is in use.
UniqueBio bioOf(const zarvo::Secret& pem) {
  return UniqueBio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
}

// Every certificate of a PEM text, in order.
std::vector<UniqueX509> certificatesOf(const zarvo::Secret& pem) {
  std::vector<UniqueX509> out;
  const UniqueBio bio = bioOf(pem);
  while (X509* x = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr)) out.emplace_back(x);
  // Reading past the last certificate queues an error, which would otherwise turn up in the
  // reasons of a later failure.
  ERR_clear_error();  // the end of the text
  return out;
}

// For the thing "certificate" and a setting S this gives "the certificate (S)", the form in which
// the error texts name their subject.
std::string what(std::string_view thing, const std::string& setting) {
  return zarvo::Format("the %s (%s)", thing, setting);
}

// Seconds since the epoch, or 0 when the time is absent or cannot be parsed. timegm reads the
// fields as UTC, whatever the local time zone.
std::time_t timeOf(const ASN1_TIME* t) {
  std::tm tm{};
  if (t == nullptr || ASN1_TIME_to_tm(t, &tm) != 1) return 0;
  return timegm(&tm);
}

// The server's certificate chain, its private key, and that they match.
zarvo::Error loadIdentity(SSL_CTX* ctx, const config::TlsServerConfig& c, std::time_t* notAfter) {
  const std::string certWhat = what("certificate", c.certSetting);
  const std::string keyWhat = what("private key", c.keySetting);
  zarvo::Secret pem;
  if (zarvo::Error err = pemOf(c.certFile, c.cert, certWhat, &pem); err.failed()) return err;
  // The first certificate must be the server's own; those after it are sent to clients as its
  // chain, in file order.
  std::vector<UniqueX509> chain = certificatesOf(pem);
  if (chain.empty()) return tlsError(certWhat, "holds no PEM certificate");
  if (SSL_CTX_use_certificate(ctx, chain.front().get()) != 1) {
    return tlsError(certWhat, openSslReasons());
  }
  *notAfter = timeOf(X509_get0_notAfter(chain.front().get()));
  // add1 takes a reference of its own, so chain can free its certificates on return.
  for (size_t i = 1; i < chain.size(); i++) {
    if (SSL_CTX_add1_chain_cert(ctx, chain[i].get()) != 1) {
      return tlsError(certWhat, openSslReasons());
    }
  }

  // The certificates are parsed by now, so pem can be reused for the key.
  if (zarvo::Error err = pemOf(c.keyFile, c.key.view(), keyWhat, &pem); err.failed()) return err;
  const UniqueBio bio = bioOf(pem);
  // No pass phrase: an encrypted key fails instead of prompting.
  auto noPassPhrase = [](char*, int, int, void*) { return 0; };
  const std::unique_ptr<EVP_PKEY, KeyFree> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, noPassPhrase, nullptr));
  if (key == nullptr) {
    ERR_clear_error();
    return tlsError(keyWhat, "holds no PEM private key (or one encrypted with a pass phrase)");
  }
  // The key can be compared only with a certificate that is already in the context, which is why
  // the certificate is loaded first.
  if (SSL_CTX_use_PrivateKey(ctx, key.get()) != 1 || SSL_CTX_check_private_key(ctx) != 1) {
    ERR_clear_error();
    return tlsError(keyWhat, zarvo::Format("does not match %s", certWhat));
  }
  return {};
}

// The CAs of client certificates: trusted for verification, and named in
// the server's request for a certificate.
zarvo::Error loadClientCAs(SSL_CTX* ctx, const config::TlsServerConfig& c) {
  // Without configured CAs the context is left as it is, and that is not an error.
  if (c.clientCAFile.empty() && c.clientCA.empty()) return {};
  const std::string caWhat = what("client CAs", c.clientCASetting);
  zarvo::Secret pem;
  if (zarvo::Error err = pemOf(c.clientCAFile, c.clientCA, caWhat, &pem); err.failed()) return err;
  const std::vector<UniqueX509> cas = certificatesOf(pem);
  if (cas.empty()) return tlsError(caWhat, "hold no PEM certificate");
  X509_STORE* store = SSL_CTX_get_cert_store(ctx);
  for (const UniqueX509& ca : cas) {
    // Two separate lists: the store decides which chains verify, while the client CA list only
    // tells clients which issuers to choose a certificate from.
    if (X509_STORE_add_cert(store, ca.get()) != 1 || SSL_CTX_add_client_CA(ctx, ca.get()) != 1) {
      return tlsError(caWhat, openSslReasons());
    }
  }
  return {};
}

// Verifies a client certificate as client_auth_type and client_allowed_sans
// say, at each certificate of the chain that the client sent.
int verifyClient(int preverified, X509_STORE_CTX* store) {
  // OpenSSL passes only the store; the connection is found in its ex_data, and the TlsContext
  // through the connection's SSL_CTX.
  const SSL* ssl = static_cast<const SSL*>(
      X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
  const auto* t = ssl == nullptr ? nullptr
                                 : static_cast<const TlsContext*>(
                                       SSL_CTX_get_ex_data(SSL_get_SSL_CTX(ssl), contextIndex()));
  // Without the context the rules are unknown, so the certificate is refused.
  if (t == nullptr) return 0;
  // The modes that accept any certificate overrule OpenSSL's own verdict, and the allowed names
  // are not looked at.
  if (t->acceptsAnyClientCert()) return 1;
  if (preverified != 1) return 0;
  // Depth 0 is the client's own certificate. The CAs above it pass on OpenSSL's verdict alone, as
  // does the client's when no names are configured.
  if (X509_STORE_CTX_get_error_depth(store) != 0 || t->allowedSans().empty()) return 1;
  const std::vector<std::string> names = subjectAltNames(X509_STORE_CTX_get_current_cert(store));
  for (const std::string& n : names) {
    // Names must be equal character for character; one match is enough.
    if (std::find(t->allowedSans().begin(), t->allowedSans().end(), n) != t->allowedSans().end()) {
      return 1;
    }
  }
  // OpenSSL had accepted the chain, so the reason for this refusal has to be set here.
  X509_STORE_CTX_set_error(store, X509_V_ERR_CERT_REJECTED);
  return 0;
}

// Two pairs of settings share a mode. What separates the members of a pair is acceptsAny_, which
// verifyClient consults.
int verifyModeOf(config::ClientAuth a) {
  switch (a) {
    case config::ClientAuth::kNoClientCert:
      return SSL_VERIFY_NONE;
    case config::ClientAuth::kRequestClientCert:
    case config::ClientAuth::kVerifyClientCertIfGiven:
      return SSL_VERIFY_PEER;
    case config::ClientAuth::kRequireAnyClientCert:
    case config::ClientAuth::kRequireAndVerifyClientCert:
      return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
  }
  // Reached only by a value outside the enumeration, which gets the strictest mode.
  return SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT;
}

// Joins with colons, the separator of OpenSSL's lists: "A" and "B" give "A:B", and an empty list
// gives "".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += (out.empty() ? "" : ":") + n;
  return out;
}

zarvo::Error setProtocol(SSL_CTX* ctx, const config::TlsServerConfig& c) {
  SSL_CTX_set_options(ctx, SSL_OP_ALL | SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
  if (c.preferServerCipherSuites) SSL_CTX_set_options(ctx, SSL_OP_CIPHER_SERVER_PREFERENCE);
  // Idle connections give back their read and write buffers, which saves memory when many stay
  // open.
  SSL_CTX_set_mode(ctx, SSL_MODE_RELEASE_BUFFERS);
  SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
  static constexpr unsigned char kSessionContext[] = "xb_prometheus";
  // A configured minimum below TLS 1.2 is raised to it. The session context leaves out the
  // literal's closing zero byte.
  if (SSL_CTX_set_min_proto_version(ctx, std::max(c.minVersion, config::kTls12)) != 1 ||
      SSL_CTX_set_max_proto_version(ctx, c.maxVersion) != 1 ||
      SSL_CTX_set_session_id_context(ctx, kSessionContext, sizeof kSessionContext - 1) != 1) {
    return tlsError("the protocol versions", openSslReasons());
  }
  // This list governs TLS 1.2 and below; the TLS 1.3 suites keep OpenSSL's defaults. An empty
  // setting leaves both at the defaults.
  if (!c.cipherSuites.empty() &&
      SSL_CTX_set_cipher_list(ctx, joined(c.cipherSuites).c_str()) != 1) {
    ERR_clear_error();
    return tlsError("cipher_suites", "OpenSSL offers none of them");
  }
  if (!c.curves.empty()) {
    // The macro casts its argument to char *: hand it storage that is not const.
    std::string groups = joined(c.curves);
    if (SSL_CTX_set1_groups_list(ctx, groups.data()) != 1) {
      ERR_clear_error();
      return tlsError("curve_preferences", "OpenSSL offers none of them");
    }
  }
  return {};
}

// The text takes 23 characters for a four-digit year, so it fits the buffer with its closing zero.
std::string utcText(std::time_t t) {
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
  return buf;
}

}  // namespace

// Gives back this object's reference. OpenSSL accepts null here, which is the case after a failed
// SSL_CTX_new.
TlsContext::~TlsContext() {
  SSL_CTX_free(ctx_);
}

// On an error *out is left untouched, and the half-built context is freed with t.
zarvo::Error TlsContext::New(const config::TlsServerConfig& c,
                             std::shared_ptr<const TlsContext>* out) {
  std::shared_ptr<TlsContext> t(new TlsContext());
  t->ctx_ = SSL_CTX_new(TLS_server_method());
  if (t->ctx_ == nullptr) return tlsError("the context", openSslReasons());
  t->allowedSans_ = c.clientAllowedSans;
  t->acceptsAny_ = c.clientAuth == config::ClientAuth::kRequestClientCert ||
                   c.clientAuth == config::ClientAuth::kRequireAnyClientCert;
  if (zarvo::Error err = setProtocol(t->ctx_, c); err.failed()) return err;
  if (zarvo::Error err = loadIdentity(t->ctx_, c, &t->notAfter_); err.failed()) return err;
  if (zarvo::Error err = loadClientCAs(t->ctx_, c); err.failed()) return err;
  // The SSL_CTX keeps a plain pointer and no share in the ownership, so the TlsContext must stay
  // alive while handshakes use its SSL_CTX.
  SSL_CTX_set_ex_data(t->ctx_, contextIndex(), t.get());
  SSL_CTX_set_verify(t->ctx_, verifyModeOf(c.clientAuth),
                     c.clientAuth == config::ClientAuth::kNoClientCert ? nullptr : verifyClient);
  *out = std::move(t);
  return {};
}

// With a setting S and a file a.pem the name is "the certificate (S: a.pem)"; an inline
// certificate is named by its setting alone.
std::string certificateName(const config::TlsServerConfig& c) {
  return c.certFile.empty() ? what("certificate", c.certSetting)
                            : what("certificate", c.certSetting + ": " + c.certFile);
}

// Returns an empty text when there is nothing to warn about. A certificate whose last second is
// now already counts as expired.
std::string certificateExpiryWarning(const std::string& name, std::time_t notAfter,
                                     std::time_t now) {
  if (notAfter <= now) {
    return zarvo::Format("TLS: %s expired on %s: clients refuse it; replace it", name,
                         utcText(notAfter));
  }
  if (notAfter - now < kExpiryWarning) {
    // Whole days, rounded down: 36 hours left is 129,600 / 86,400 = 1, "in 1 day", and 23 hours is
    // 0, "within a day".
    const long days = static_cast<long>((notAfter - now) / (std::time_t{24} * 3600));
    return zarvo::Format("TLS: %s expires on %s, %s: replace it before then", name,
                         utcText(notAfter),
                         days == 0 ? std::string("within a day")
                                   : zarvo::Format("in %d day%s", days, days == 1 ? "" : "s"));
  }
  return {};
}

// The names come back as copies, so they stay valid after the decoded extension is freed. A
// certificate without the extension gives an empty list.
std::vector<std::string> subjectAltNames(X509* cert) {
  std::vector<std::string> out;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(cert, NID_subject_alt_name, nullptr, nullptr));
  if (names == nullptr) return out;
  for (int i = 0; i < sk_GENERAL_NAME_num(names); i++) {
    const GENERAL_NAME* n = sk_GENERAL_NAME_value(names, i);
    int type = 0;
    const auto* s = static_cast<const ASN1_STRING*>(GENERAL_NAME_get0_value(n, &type));
    if (s == nullptr) continue;
    const auto* data = reinterpret_cast<const char*>(ASN1_STRING_get0_data(s));
    const int length = ASN1_STRING_length(s);
    if (type == GEN_DNS || type == GEN_EMAIL || type == GEN_URI) {
      // Built from pointer and length, because the length field, not a zero byte, marks the end of
      // an ASN.1 string.
      out.emplace_back(data, static_cast<size_t>(length));
    } else if (type == GEN_IPADD && (length == 4 || length == 16)) {
      char text[INET6_ADDRSTRLEN] = {};
      if (inet_ntop(length == 4 ? AF_INET : AF_INET6, data, text, sizeof text) != nullptr) {
        out.emplace_back(text);
      }
    }
  }
  GENERAL_NAMES_free(names);
  return out;
}

}  // namespace xbprom
