/*
 * Tests the loading of web configurations, mostly by giving YAML texts to ParseWebConfig under a
 * made-up path and comparing the result or the error message. One test sets every key, others
 * cover defaults, warnings, bcrypt hashes and relative file names, and a table pairs mistakes with
 * their messages. A fixture with a temporary directory serves the cases that need real files and
 * ReadWebConfig. The last test loads the example configuration named by a build-time macro.
 */
#include "pkg/config/webconfig.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace config {
namespace {

// Two hashes of bcrypt's form (what they hash does not matter here).
const std::string kHashA = "$2y$10$" + std::string(53, 'a');
// Uses the lowest cost accepted, 04, and a slash, one of the two characters of the alphabet that
// are neither letters nor digits. The length is 7 + 52 + 1 = 60.
const std::string kHashB = "$2b$04$" + std::string(52, 'B') + "/";

// Need not exist: ParseWebConfig takes the directory for relative names from it and quotes it in
// messages, but reads no file.
const std::string kPath = "/etc/xb_prometheus/web.yml";

// For texts that must load. EXPECT is used because ASSERT cannot return from a function with a
// result; after a failure the caller gets the reset configuration.
WebConfig parsed(const std::string& text) {
  WebConfig c;
  const zarvo::Error err = ParseWebConfig(text, kPath, &c);
  EXPECT_TRUE(err.ok()) << err.text();
  return c;
}

// Gives each setting a value other than its default where it has one, so a key that was read but
// not stored would show.
TEST(WebConfigTest, ReadsEveryKey) {
  const WebConfig c = parsed(R"(
tls_server_config:
  cert_file: server.pem
  key_file: /secret/server.key
  client_auth_type: RequireAndVerifyClientCert
  client_ca_file: ca/clients.pem
  client_allowed_sans: [prometheus.example.com, 10.0.0.7]
  min_version: TLS13
  max_version: TLS13
  cipher_suites:
    - TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384
    - TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256
  curve_preferences: [X25519, CurveP384]
  prefer_server_cipher_suites: false
http_server_config:
  http2: false
  headers:
    X-Frame-Options: deny
    Content-Security-Policy: "default-src 'self'"
    X-Content-Type-Options: NoSniff
    X-XSS-Protection: "1; mode=block"
    Strict-Transport-Security: max-age=31536000
basic_auth_users:
  zed: )" + kHashB + R"(
  alice: )" + kHashA + R"(
)");
  // Stops the test here if there is no TLS section, as the next line dereferences it.
  ASSERT_TRUE(c.tls.has_value());
  const TlsServerConfig& t = *c.tls;
  // A relative name is joined to the directory of kPath; the absolute key file below stays as
  // written.
  EXPECT_EQ(t.certFile, "/etc/xb_prometheus/server.pem");
  EXPECT_EQ(t.keyFile, "/secret/server.key");
  EXPECT_EQ(t.clientCAFile, "/etc/xb_prometheus/ca/clients.pem");
  EXPECT_EQ(t.clientAuth, ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_EQ(t.clientAllowedSans, (std::vector<std::string>{"prometheus.example.com", "10.0.0.7"}));
  EXPECT_EQ(t.minVersion, kTls13);
  EXPECT_EQ(t.maxVersion, kTls13);
  // The two suites stand in the other order in kCipherSuiteNames, so this also shows that the
  // file's order is kept.
  EXPECT_EQ(t.cipherSuites, (std::vector<std::string>{"ECDHE-RSA-AES256-GCM-SHA384",
                                                      "ECDHE-ECDSA-CHACHA20-POLY1305"}));
  // X25519 has the same name in OpenSSL, while CurveP384 has to become P-384.
  EXPECT_EQ(t.curves, (std::vector<std::string>{"X25519", "P-384"}));
  EXPECT_FALSE(t.preferServerCipherSuites);
  EXPECT_EQ(t.certSetting, "tls_server_config.cert_file of the web configuration file " + kPath);
  EXPECT_EQ(t.keySetting, "tls_server_config.key_file of the web configuration file " + kPath);
  // The headers come in the file's order, not that of the rule table. "NoSniff" passes the
  // comparison with "nosniff" and keeps its spelling.
  EXPECT_EQ(c.headers, (std::vector<HttpHeader>{
                           {"X-Frame-Options", "deny"},
                           {"Content-Security-Policy", "default-src 'self'"},
                           {"X-Content-Type-Options", "NoSniff"},
                           {"X-XSS-Protection", "1; mode=block"},
                           {"Strict-Transport-Security", "max-age=31536000"},
                       }));
  // The file lists zed first.
  ASSERT_EQ(c.users.size(), 2u);  // sorted by name
  EXPECT_EQ(c.users[0].first, "alice");
  EXPECT_EQ(c.users[0].second, kHashA);
  EXPECT_EQ(c.users[1].first, "zed");
  EXPECT_EQ(c.users[1].second, kHashB);
  // The web configuration file comes first, then certificate, key and client CAs, under their
  // resolved names.
  EXPECT_EQ(c.files(),
            (std::vector<std::string>{kPath, "/etc/xb_prometheus/server.pem", "/secret/server.key",
                                      "/etc/xb_prometheus/ca/clients.pem"}));
  EXPECT_TRUE(c.warnings.empty());
}

// Covers two kinds of omission: a TLS section with just the certificate and key, and texts that
// amount to no configuration.
TEST(WebConfigTest, DefaultsOfWhatTheFileLeavesOut) {
  // The checks look at whether the PEM settings are given, not at what they hold, so short
  // placeholders will do.
  const WebConfig tls = parsed("tls_server_config:\n  cert: PEM\n  key: KEY\n");
  ASSERT_TRUE(tls.tls.has_value());
  EXPECT_EQ(tls.tls->cert, "PEM");
  EXPECT_EQ(tls.tls->key, "KEY");
  // With an inline certificate the setting is called "cert" instead of "cert_file".
  EXPECT_EQ(tls.tls->certSetting, "tls_server_config.cert of the web configuration file " + kPath);
  EXPECT_EQ(tls.tls->clientAuth, ClientAuth::kNoClientCert);
  EXPECT_EQ(tls.tls->minVersion, kTls12);
  EXPECT_EQ(tls.tls->maxVersion, kTls13);
  EXPECT_TRUE(tls.tls->preferServerCipherSuites);
  EXPECT_TRUE(tls.tls->cipherSuites.empty());
  EXPECT_TRUE(tls.tls->curves.empty());
  EXPECT_EQ(tls.files(), std::vector<std::string>{kPath});  // inline: nothing else to watch

  // Plain HTTP without credentials: no section, empty sections, blank headers.
  for (const char* text :
       {"", "tls_server_config:\n", "tls_server_config: {}\nbasic_auth_users: {}\n",
        "tls_server_config:\n  cert_file: \"\"\n  prefer_server_cipher_suites: true\n",
        "http_server_config:\n  headers:\n    X-Frame-Options: \"\"\n"}) {
    SCOPED_TRACE(text);
    const WebConfig c = parsed(text);
    // Holds for the text with prefer_server_cipher_suites too: that key alone does not count as
    // asking for TLS, and neither does an empty cert_file.
    EXPECT_FALSE(c.tls.has_value());
    EXPECT_TRUE(c.users.empty());
    // The X-Frame-Options header with an empty value is skipped without being held against deny
    // and sameorigin.
    EXPECT_TRUE(c.headers.empty());
  }
}

TEST(WebConfigTest, ATls13CipherSuiteLoadsWithAWarningThatItHasNoEffect) {
  // Puts the TLS 1.3 name first, to show that the suite after it is still read.
  const WebConfig c = parsed(
      "tls_server_config:\n  cert_file: c\n  key_file: k\n"
      "  cipher_suites: [TLS_AES_128_GCM_SHA256, TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256]\n");
  ASSERT_TRUE(c.tls.has_value());
  // The TLS 1.3 suite leaves no empty entry behind.
  EXPECT_EQ(c.tls->cipherSuites, std::vector<std::string>{"ECDHE-RSA-AES128-GCM-SHA256"});
  ASSERT_EQ(c.warnings.size(), 1u);
  // Compared in full, because a warning is handed to the caller as it stands and so has to name
  // the file itself.
  EXPECT_EQ(c.warnings[0], "web configuration file " + kPath +
                               ": the cipher suite TLS_AES_128_GCM_SHA256 is of TLS 1.3, whose "
                               "suites cipher_suites does not choose: it has no effect");
}

// Each case holds one mistake and a piece of its message. The texts are kept short so that the
// expected line numbers can be counted by eye.
TEST(WebConfigTest, EveryMistakeIsAnErrorThatNamesTheKeyAndItsLine) {
  const std::string tls = "tls_server_config:\n  cert_file: c\n  key_file: k\n";
  // Complete but for the client CAs: an error as it stands, and the base of the case that gives
  // them twice.
  const std::string verify = tls + "  client_auth_type: RequireAndVerifyClientCert\n";
  struct Case {
    std::string text;
    // Some part of the message, which lets a case leave out a long tail such as the list of known
    // suites.
    std::string error;
  };
  const Case cases[] = {
      {"tls_server_configs:\n  cert_file: c\n",
       "line 1: unknown key \"tls_server_configs\"; did you mean \"tls_server_config\"?"},
      {tls + "  client_auth_typ: NoClientCert\n",
       "line 4: unknown key \"client_auth_typ\" in tls_server_config; did you mean "
       "\"client_auth_type\"?"},
      {tls + "  rate_limit: 10\n", "line 4: unknown key \"rate_limit\" in tls_server_config"},
      {tls + "  cert_file: again\n", "line 4: tls_server_config gives the key \"cert_file\" twice"},
      {"tls_server_config: [a]\n", "line 1: tls_server_config must be a mapping, not a list"},
      {tls + "  client_allowed_sans: a\n",
       "line 4: tls_server_config.client_allowed_sans must be a list of texts, not a text"},
      {tls + "  cipher_suites: [[a]]\n",
       "line 4: an item of tls_server_config.cipher_suites must be a text, not a list"},
      {tls + "  prefer_server_cipher_suites: maybe\n",
       "line 4: tls_server_config.prefer_server_cipher_suites must be true or false"},
      {tls + "  min_version: TLS10\n",
       "line 1: tls_server_config: min_version TLS10 is refused: TLS 1.0 and 1.1 are broken; the "
       "endpoint speaks TLS12 and TLS13"},
      {tls + "  max_version: TLS11\n", "line 1: tls_server_config: max_version TLS11 is refused"},
      {tls + "  min_version: TLS1.2\n",
       "line 1: tls_server_config: unknown min_version \"TLS1.2\"; it is TLS12 or TLS13"},
      {tls + "  min_version: TLS13\n  max_version: TLS12\n",
       "line 1: tls_server_config: max_version is below min_version"},
      {tls + "  client_auth_type: RequireClientCert\n",
       "line 1: tls_server_config: unknown client_auth_type \"RequireClientCert\"; it is one of "
       "NoClientCert, RequestClientCert, RequireAnyClientCert, VerifyClientCertIfGiven, "
       "RequireAndVerifyClientCert"},
      {verify,
       "line 1: tls_server_config: client_auth_type RequireAndVerifyClientCert verifies client "
       "certificates: client_ca_file (or client_ca) must name the CAs"},
      {tls + "  client_auth_type: VerifyClientCertIfGiven\n",
       "client_auth_type VerifyClientCertIfGiven verifies client certificates"},
      {tls + "  client_ca_file: ca.pem\n",
       "line 1: tls_server_config: client CAs are given but client_auth_type is NoClientCert"},
      {tls + "  client_auth_type: RequireAnyClientCert\n  client_allowed_sans: [x]\n",
       "line 1: tls_server_config: client_allowed_sans needs a client_auth_type that verifies "
       "client certificates (RequireAndVerifyClientCert or VerifyClientCertIfGiven), not "
       "RequireAnyClientCert"},
      {tls + "  cert: PEM\n", "line 1: tls_server_config: both cert_file and cert are given"},
      {tls + "  key: PEM\n", "line 1: tls_server_config: both key_file and key are given"},
      {verify + "  client_ca_file: a\n  client_ca: b\n",
       "both client_ca_file and client_ca are given"},
      {"tls_server_config:\n  key_file: k\n",
       "line 1: tls_server_config: no certificate: cert_file (or cert) is needed for TLS"},
      {"tls_server_config:\n  cert_file: c\n",
       "line 1: tls_server_config: no private key: key_file (or key) is needed for TLS"},
      {"tls_server_config:\n  client_auth_type: RequireAndVerifyClientCert\n  client_ca_file: "
       "ca\n",
       "tls_server_config: no certificate"},
      {tls + "  cipher_suites: [TLS_RSA_WITH_RC4_128_SHA]\n",
       "line 1: tls_server_config: unknown cipher suite \"TLS_RSA_WITH_RC4_128_SHA\"; the cipher "
       "suites are TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256, "},
      {tls + "  curve_preferences: [P256]\n",
       "line 1: tls_server_config: unknown curve \"P256\"; the curves are X25519, CurveP256, "
       "CurveP384, CurveP521"},
      {"http_server_config:\n  headers:\n    Server: xb\n",
       "line 3: unknown key \"Server\" in http_server_config.headers"},
      {"http_server_config:\n  headers:\n    x-frame-options: deny\n",
       "unknown key \"x-frame-options\" in http_server_config.headers; did you mean "
       "\"X-Frame-Options\"?"},
      {"http_server_config:\n  headers:\n    X-Frame-Options: allow\n",
       "line 3: http_server_config.headers.X-Frame-Options is \"allow\"; it must be deny, "
       "sameorigin"},
      {"http_server_config:\n  headers:\n    X-Content-Type-Options: sniff\n",
       "X-Content-Type-Options is \"sniff\"; it must be nosniff"},
      {"http_server_config:\n  headers:\n    Content-Security-Policy: \"a\\r\\nSet-Cookie: x\"\n",
       "line 3: http_server_config.headers.Content-Security-Policy holds a control character"},
      {"http_server_config:\n  http2: sometimes\n",
       "http_server_config.http2 must be true or false"},
      {"basic_auth_users: [alice]\n",
       "line 1: basic_auth_users must be a mapping of user names to bcrypt hashes"},
      {"basic_auth_users:\n  alice: {a: b}\n",
       "line 2: basic_auth_users: the hash of \"alice\" "
       "must be a text"},
      {"basic_auth_users:\n  \"a:b\": " + kHashA + "\n",
       "line 2: basic_auth_users: the user name \"a:b\" must be a text without \":\""},
      {"basic_auth_users:\n  alice: " + kHashA + "\n  alice: " + kHashB + "\n",
       "line 3: basic_auth_users gives the user \"alice\" twice"},
      {"tls_server_config: [\n", "line 2, column 1: "},
      {"just a text\n", "line 1: the file must be a mapping, not a text"},
  };
  for (const Case& c : cases) {
    // Names the failing text, as all cases share the assertions below.
    SCOPED_TRACE(c.text);
    WebConfig w;
    const zarvo::Error err = ParseWebConfig(c.text, kPath, &w);
    ASSERT_TRUE(err.failed());
    // A search, not a comparison, since the expected text may start in the middle of the message.
    EXPECT_NE(err.text().find(c.error), std::string::npos) << err.text();
    // Nothing of a refused file may remain, even when the mistake came after valid entries. The
    // repeated user shows this: the first alice had already been stored.
    EXPECT_FALSE(w.tls.has_value());
    EXPECT_TRUE(w.users.empty());
  }
}

// A hash that is not bcrypt's is refused at load: the system's crypt would
// take a text such as "ab" for a DES salt and accept what that hashes.
TEST(WebConfigTest, AHashNotOfBcryptIsRefusedWithoutQuotingIt) {
  // 7 characters of prefix and 53 more make the required 60.
  const std::string good = "$2b$10$" + std::string(53, 'x');
  EXPECT_TRUE(isBcryptHash(good));
  // The upper end of the range: cost 31, with a body of dots, the other character besides the
  // slash that is neither letter nor digit.
  EXPECT_TRUE(isBcryptHash("$2a$31$" + std::string(53, '.')));
  // Apart from the first two, each entry departs from a valid hash in one place, so each rule of
  // the check is tried by itself.
  const std::string bad[] = {
      "abJnggxhB/yWI",                    // DES
      "$1$salt$" + std::string(22, 'x'),  // MD5
      "$2x$10$" + std::string(53, 'x'),   // the flawed variant
      "$2b$03$" + std::string(53, 'x'),   // cost below 4
      "$2b$32$" + std::string(53, 'x'),   // cost above 31
      "$2b$1a$" + std::string(53, 'x'),   // cost not a number
      "$2b$10$" + std::string(52, 'x'),   // one short
      "$2b$10$" + std::string(54, 'x'),   // one long
      "$2b$10$" + std::string(52, 'x') + "!",
      "$2b$10x" + std::string(53, 'x'),
  };
  for (const std::string& hash : bad) {
    SCOPED_TRACE(hash);
    EXPECT_FALSE(isBcryptHash(hash));
    WebConfig w;
    // The hash is put in double quotes so that YAML reads it as one text, whatever characters it
    // holds.
    const zarvo::Error err =
        ParseWebConfig("basic_auth_users:\n  alice: \"" + hash + "\"\n", kPath, &w);
    ASSERT_TRUE(err.failed());
    EXPECT_NE(err.text().find("line 2: basic_auth_users: the hash of \"alice\" is not a bcrypt "
                              "hash"),
              std::string::npos)
        << err.text();
    // The message names the user and the line, but must not contain the refused text.
    EXPECT_EQ(err.text().find(hash), std::string::npos) << err.text();
  }
}

// The wanted names cover the branches of the path handling: a normal directory, the root, no
// directory at all and a relative directory.
TEST(WebConfigTest, RelativeFilesAreTakenFromTheDirectoryOfTheFile) {
  struct Case {
    std::string path;
    std::string want;
  };
  // "/web.yml" must not give "//c.pem", and a bare "web.yml" stands for the current directory.
  const Case cases[] = {
      {"/etc/web.yml", "/etc/c.pem"},
      {"/web.yml", "/c.pem"},
      {"web.yml", "./c.pem"},
      {"conf/web.yml", "conf/c.pem"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WebConfig w;
    ASSERT_TRUE(
        ParseWebConfig("tls_server_config:\n  cert_file: c.pem\n  key_file: /k\n", c.path, &w)
            .ok());
    EXPECT_EQ(w.tls->certFile, c.want);
    // An absolute name is the same wherever the configuration lies.
    EXPECT_EQ(w.tls->keyFile, "/k");
  }
}

// Gives each test a fresh directory of its own and removes it with its contents afterwards.
class WebConfigFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array, because mkdtemp replaces the six X characters in place.
    char tmpl[] = "/tmp/xb_webconfig_test_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string dir_;
};

// The errors have different origins, the opening, the reading and the parsing, yet each must begin
// with the name of the configuration file.
TEST_F(WebConfigFileTest, AFileThatCannotBeReadOrParsedIsNamed) {
  const std::string fifo = dir_ + "/fifo.yml";
  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
  // refuse it could hang here.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir_ + "/large.yml";
  // One byte over the limit of 1048576. A run of "#" is a YAML comment, so the size is the one
  // thing wrong with it. The unnamed stream closes at the end of the statement, so the content is
  // on disk before it is read.
  std::ofstream(large) << std::string(kMaxWebConfigBytes + 1, '#');
  const std::string broken = dir_ + "/broken.yml";
  std::ofstream(broken) << "tls_server_config:\n  cert_file: [\n";
  struct Case {
    std::string path;
    std::string error;
  };
  // The directory itself is among the cases, as it can be opened but is not a regular file.
  const Case cases[] = {
      {dir_ + "/missing.yml", "web configuration file " + dir_ + "/missing.yml: open " + dir_ +
                                  "/missing.yml: No such file or directory"},
      {fifo, "web configuration file " + fifo + ": open " + fifo + ": not a regular file"},
      {dir_, "web configuration file " + dir_ + ": open " + dir_ + ": not a regular file"},
      {large, "web configuration file " + large + ": read " + large + ": larger than 1048576"},
      {broken, "web configuration file " + broken + ": line 3, column 1: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    WebConfig w;
    const zarvo::Error err = ReadWebConfig(c.path, &w);
    ASSERT_TRUE(err.failed());
    // Position 0 means that the message begins with the expected text.
    EXPECT_EQ(err.text().find(c.error), 0u) << err.text();
  }

  // The counterpart to the failures: the same route with a file that is fine.
  const std::string good = dir_ + "/web.yml";
  std::ofstream(good) << "basic_auth_users:\n  alice: " << kHashA << "\n";
  WebConfig w;
  ASSERT_TRUE(ReadWebConfig(good, &w).ok());
  // The path is stored as given, and without TLS it is the one file to watch.
  EXPECT_EQ(w.path, good);
  ASSERT_EQ(w.users.size(), 1u);
  EXPECT_EQ(w.files(), std::vector<std::string>{good});
}

// The example that the package ships loads as it stands.
TEST(WebConfigTest, TheShippedExampleLoads) {
  WebConfig w;
  // The macro has to be defined by the build as the path of the example. The certificate files
  // that it names are not opened by loading.
  const zarvo::Error err = ReadWebConfig(XB_EXAMPLE_WEB_CONFIG, &w);
  ASSERT_TRUE(err.ok()) << err.text();
  ASSERT_TRUE(w.tls.has_value());
  // Pins what the example is meant to show: verified client certificates, users and headers
  // together.
  EXPECT_EQ(w.tls->clientAuth, ClientAuth::kRequireAndVerifyClientCert);
  EXPECT_FALSE(w.users.empty());
  EXPECT_FALSE(w.headers.empty());
}

}  // namespace
}  // namespace config
