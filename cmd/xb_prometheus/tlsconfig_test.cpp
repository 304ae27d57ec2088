/*
 * Checks, on PEM files made for the purpose, how a TLS context is built from settings, when a
 * certificate's end date draws a warning, and which subject alternative names are read back. The
 * fixture prepares a temporary directory and settings that load as they stand; its tests change
 * parts of them and look at the SSL_CTX or the error text. The other two tests do without the
 * fixture: one uses a fixed time, the other parses a client certificate it has just had signed.
 */
#include "cmd/xb_prometheus/tlsconfig.h"

#include <gtest/gtest.h>
#include <openssl/pem.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"

namespace xbprom {
namespace {

using servertest::readFile;

class TlsContextTest : public ::testing::Test {
 protected:
  // The helpers return an error text, so an empty string means success. A fatal failure here keeps
  // the test body from running without its files. The pair called other supplies a key that does
  // not belong to the server certificate.
  void SetUp() override {
    ASSERT_EQ(servertest::makeCertificate(dir_.path()), "");
    ASSERT_EQ(servertest::makeCertificate(dir_.path(), "other"), "");
    ASSERT_EQ(servertest::makeCA(dir_.path()), "");
  }
  // The setting names are texts for the messages, so /w.yml need not exist.
  [[nodiscard]] config::TlsServerConfig settings() const {
    config::TlsServerConfig c;
    c.certFile = dir_.file("server.cert.pem");
    c.keyFile = dir_.file("server.key.pem");
    c.certSetting = "tls_server_config.cert_file of the web configuration file /w.yml";
    c.keySetting = "tls_server_config.key_file of the web configuration file /w.yml";
    c.clientCASetting = "tls_server_config.client_ca_file of the web configuration file /w.yml";
    return c;
  }
  servertest::TempDir dir_;
};

TEST_F(TlsContextTest, LoadsTheFilesAndTheInlineTexts) {
  std::shared_ptr<const TlsContext> t;
  zarvo::Error err = TlsContext::New(settings(), &t);
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_NE(t, nullptr);
  // The test's certificate is valid for two days.
  const std::time_t left = t->notAfter() - std::time(nullptr);
  // Bounds instead of an exact value, since some time passes after the certificate is made: a
  // little under 172800 seconds should be left.
  EXPECT_GT(left, 24 * 3600);
  EXPECT_LE(left, 2 * 24 * 3600);
  EXPECT_EQ(SSL_CTX_get_min_proto_version(t->native()), TLS1_2_VERSION);
  EXPECT_NE(SSL_CTX_get_mode(t->native()) & SSL_MODE_RELEASE_BUFFERS, 0u);
  EXPECT_EQ(SSL_CTX_get_verify_mode(t->native()), SSL_VERIFY_NONE);

  config::TlsServerConfig c = settings();
  c.cert = readFile(c.certFile);
  c.key.assign(readFile(c.keyFile));
  // Cleared only after readFile has used them. With no path left, a context that loads must have
  // taken the certificate and key from the inline texts.
  c.certFile.clear();
  c.keyFile.clear();
  c.clientCA = readFile(dir_.file("ca.cert.pem"));
  c.clientAuth = config::ClientAuth::kRequireAndVerifyClientCert;
  c.minVersion = config::kTls13;
  err = TlsContext::New(c, &t);
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(SSL_CTX_get_min_proto_version(t->native()), TLS1_3_VERSION);
  EXPECT_EQ(SSL_CTX_get_verify_mode(t->native()),
            SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT);
  // The CA is named in the server's request for a client certificate.
  EXPECT_EQ(sk_X509_NAME_num(SSL_CTX_get_client_CA_list(t->native())), 1);
}

// Each failure names the setting and the file, and never quotes a key.
TEST_F(TlsContextTest, WhatDoesNotLoadIsNamedBySettingAndFile) {
  const std::string garbage = dir_.file("garbage.pem");
  // The temporary stream closes at the end of the statement, so the text is in the file before a
  // context reads it.
  std::ofstream(garbage) << "not a PEM file\n";
  const std::string missing = dir_.file("missing.pem");
  // The key of the test's certificate, encrypted with a pass phrase.
  const std::string encrypted = dir_.file("encrypted.key.pem");
  std::string out;
  ASSERT_EQ(servertest::runCommand({"openssl", "pkey", "-in", dir_.file("server.key.pem"),
                                    "-aes256", "-passout", "pass:secret", "-out", encrypted},
                                   "", &out),
            0)
      << out;
  const std::string cert =
      "TLS: the certificate (tls_server_config.cert_file of the web "
      "configuration file /w.yml): ";
  const std::string key =
      "TLS: the private key (tls_server_config.key_file of the web "
      "configuration file /w.yml): ";
  struct Case {
    const char* name;
    // A plain function pointer: the lambdas below convert to it because they capture nothing, and
    // get their path through arg.
    void (*change)(config::TlsServerConfig&, const std::string& arg);
    std::string arg;
    std::string error;
  };
  auto certFile = [](config::TlsServerConfig& c, const std::string& f) { c.certFile = f; };
  auto keyFile = [](config::TlsServerConfig& c, const std::string& f) { c.keyFile = f; };
  auto caFile = [](config::TlsServerConfig& c, const std::string& f) {
    c.clientAuth = config::ClientAuth::kRequireAndVerifyClientCert;
    c.clientCAFile = f;
  };
  // Each error is the expected start of the message, so a row may stop early, as the last one does
  // after the setting. The key in other.key.pem is readable, so that row gets past parsing and
  // fails on the match with the certificate.
  const Case cases[] = {
      {"missing certificate", certFile, missing,
       cert + "open " + missing + ": No such file or directory"},
      {"certificate a directory", certFile, dir_.path(),
       cert + "open " + dir_.path() + ": not a regular file"},
      {"certificate not PEM", certFile, garbage, cert + "holds no PEM certificate"},
      {"missing key", keyFile, missing, key + "open " + missing + ": No such file or directory"},
      {"key not PEM", keyFile, garbage,
       key + "holds no PEM private key (or one encrypted with a pass phrase)"},
      {"encrypted key", keyFile, encrypted,
       key + "holds no PEM private key (or one encrypted with a pass phrase)"},
      {"key of another certificate", keyFile, dir_.file("other.key.pem"),
       key + "does not match the certificate (tls_server_config.cert_file"},
      {"missing CA", caFile, missing,
       "TLS: the client CAs (tls_server_config.client_ca_file of the web configuration file "
       "/w.yml): open " +
           missing + ": No such file or directory"},
      {"CA not PEM", caFile, garbage, "TLS: the client CAs (tls_server_config.client_ca_file"},
  };
  const std::string keyText = readFile(dir_.file("server.key.pem"));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    config::TlsServerConfig s = settings();
    c.change(s, c.arg);
    std::shared_ptr<const TlsContext> t;
    const zarvo::Error err = TlsContext::New(s, &t);
    ASSERT_TRUE(err.failed());
    EXPECT_EQ(err.text().find(c.error), 0u) << err.text();
    EXPECT_EQ(t, nullptr);
    // Looks for the capitals of a PEM header; the lower-case "private key" of the messages does
    // not match.
    EXPECT_EQ(err.text().find("PRIVATE KEY"), std::string::npos) << err.text();
  }
}

// Walks the edges around a fixed now. The very second of notAfter counts as expired, and an hour
// left is worded as within a day. Beyond that whole days are given: 86460 seconds read as 1 day.
// At exactly 14 days, 1209600 seconds, there is no warning.
TEST(CertificateExpiryTest, WarnsOfExpiredAndSoonExpiringCertificates) {
  const std::time_t now = 1767225600;  // 2026-01-01 00:00:00 UTC
  const std::string name = "the certificate (prometheus.httpsCertFile: /c.pem)";
  struct Case {
    std::time_t notAfter;
    std::string want;  // empty: no warning
  };
  const Case cases[] = {
      {now - 86400,
       "TLS: the certificate (prometheus.httpsCertFile: /c.pem) expired on 2025-12-31 00:00:00 "
       "UTC: clients refuse it; replace it"},
      {now, "expired on 2026-01-01 00:00:00 UTC"},
      {now + 3600,
       "TLS: the certificate (prometheus.httpsCertFile: /c.pem) expires on 2026-01-01 01:00:00 "
       "UTC, within a day: replace it before then"},
      {now + 86400 + 60, "expires on 2026-01-02 00:01:00 UTC, in 1 day:"},
      {now + 13L * 86400 + 60, "in 13 days:"},
      {now + 14L * 86400, ""},
      {now + 365L * 86400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.notAfter - now);
    const std::string got = certificateExpiryWarning(name, c.notAfter, now);
    // An empty want needs its own comparison, because find succeeds for an empty string in any
    // text.
    if (c.want.empty()) {
      EXPECT_EQ(got, "");
    } else {
      EXPECT_NE(got.find(c.want), std::string::npos) << got;
    }
  }
}

// The expected list keeps the order of altNames without the type prefixes. A certificate stores
// addresses as bytes, so they must be turned back into text.
TEST(SubjectAltNamesTest, AreTheNamesAsClientAllowedSansComparesThem) {
  servertest::TempDir dir;
  ASSERT_EQ(servertest::makeCA(dir.path()), "");
  servertest::CertificateOptions o;
  o.altNames =
      "DNS:prometheus.example.com,IP:10.0.0.7,IP:2001:db8::1,email:ops@example.com,"
      "URI:spiffe://example.com/prometheus";
  o.usage = "clientAuth";
  ASSERT_EQ(servertest::makeSignedCertificate(dir.path(), "client", "ca", o), "");
  FILE* f = std::fopen(dir.file("client.cert.pem").c_str(), "r");
  ASSERT_NE(f, nullptr);
  X509* cert = PEM_read_X509(f, nullptr, nullptr, nullptr);
  std::fclose(f);
  ASSERT_NE(cert, nullptr);
  // EXPECT lets the test go on to X509_free when the lists differ; ASSERT would return first and
  // leak the certificate.
  EXPECT_EQ(subjectAltNames(cert),
            (std::vector<std::string>{"prometheus.example.com", "10.0.0.7", "2001:db8::1",
                                      "ops@example.com", "spiffe://example.com/prometheus"}));
  X509_free(cert);
}

}  // namespace
}  // namespace xbprom
