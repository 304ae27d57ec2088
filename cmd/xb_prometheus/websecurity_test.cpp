/*
 * Tests EndpointSecurity against real files: the fixture fills a temporary directory with two key
 * pairs and makes a password hash, and the tests then write a web configuration or name
 * certificate files, load them and look at the policy that current() hands out. Most loads go
 * through the fixture's load(), whose look interval is zero, so a change on disk is picked up by
 * the very next call of current() and no test has to sleep. What the server tells its operator is
 * checked as text through LogCapture, which has to exist before the step whose messages it should
 * hold.
 */
#include "cmd/xb_prometheus/websecurity.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"
#include "pkg/config/log.h"

namespace xbprom {
namespace {

using servertest::contains;
using servertest::readFile;

// The log lines written while it lives.
class LogCapture {
 public:
  // The sink holds `this`, so the destructor has to take it out again before text_ and mu_ go; a
  // line logged later would otherwise be written into a dead object. The lock is there because
  // lines can come from other threads than the test's.
  LogCapture() {
    config::setLogOutput([this](std::string_view line) {
      std::lock_guard<std::mutex> lock(mu_);
      text_.append(line);
    });
  }
  ~LogCapture() { config::setLogOutput(nullptr); }
  // Gives a copy made under the lock, so a caller can search it, or measure it, while further
  // lines arrive. This const method is why mu_ is mutable.
  std::string text() const {
    std::lock_guard<std::mutex> lock(mu_);
    return text_;
  }

 private:
  mutable std::mutex mu_;
  std::string text_;
};

// The certificate that a policy serves.
X509* servedCertificate(const EndpointPolicy& p) {
  // The get0 call adds no reference: the certificate belongs to the policy's context, so the
  // pointer is good only as long as the policy is held. A policy for plain HTTP has no context and
  // gives null.
  return p.tls != nullptr ? SSL_CTX_get0_certificate(p.tls->native()) : nullptr;
}

// Each test gets its own directory, with the pairs server.* and other.* in it. The second pair is
// valid in itself but does not fit the first, which serves both for rotations and for mismatches.
class EndpointSecurityTest : public ::testing::Test {
 protected:
  // The helpers return an empty string on success and the reason otherwise, so a failed ASSERT_EQ
  // prints why. The hash belongs to the password "pw", which the policy test then checks in clear.
  void SetUp() override {
    ASSERT_EQ(servertest::makeCertificate(dir_.path()), "");
    ASSERT_EQ(servertest::makeCertificate(dir_.path(), "other"), "");
    hash_ = servertest::bcryptHash("pw");
  }
  [[nodiscard]] std::string web() const { return dir_.file("web.yml"); }
  // A web configuration with the server's certificate, one user and one
  // header of `frame` (deny or sameorigin).
  void writeTls(const std::string& frame = "deny") const {
    // The stream is a temporary that closes at the end of the statement, so the file is complete
    // before the caller's next look. The certificate and key are named without a directory and are
    // found next to web.yml.
    std::ofstream(web()) << "tls_server_config:\n  cert_file: server.cert.pem\n"
                         << "  key_file: server.key.pem\n"
                         << "http_server_config:\n  headers:\n    X-Frame-Options: " << frame
                         << "\nbasic_auth_users:\n  prometheus: " << hash_ << "\n";
  }
  // For sources that must load: an error is reported as a test failure with its text. Zero seconds
  // between looks makes each current() check the files again. Cases that expect an error call Load
  // themselves.
  std::unique_ptr<EndpointSecurity> load(const SecuritySource& s) {
    std::unique_ptr<EndpointSecurity> out;
    const zarvo::Error err = EndpointSecurity::Load(s, &out, std::chrono::seconds(0));
    EXPECT_TRUE(err.ok()) << err.text();
    return out;
  }
  // Replaces `to` by a copy of `from`, as an operator's cp does.
  void copy(const std::string& from, const std::string& to) const {
    // The source is read completely before the target is opened, and the target is then truncated
    // and rewritten in place, not swapped by a rename.
    const std::string bytes = readFile(dir_.file(from));
    std::ofstream(dir_.file(to), std::ios::trunc) << bytes;
  }

  servertest::TempDir dir_;
  std::string hash_;
};

TEST_F(EndpointSecurityTest, ThePolicyOfTheWebConfigurationFile) {
  writeTls();
  // The three strings of the source are the web configuration file, the certificate file and the
  // key file; an empty one counts as not given.
  const auto s = load({web(), "", ""});
  ASSERT_NE(s, nullptr);
  EXPECT_TRUE(s->tls());
  const auto p = s->current();
  ASSERT_NE(p->tls, nullptr);
  ASSERT_NE(p->users, nullptr);
  EXPECT_EQ(p->headers, (std::vector<config::HttpHeader>{{"X-Frame-Options", "deny"}}));
  // Passes the clear password, so this proves that the hash from the file reached the policy and
  // verifies.
  EXPECT_TRUE(p->users->check({"prometheus", zarvo::Secret("pw")}));
}

TEST_F(EndpointSecurityTest, NothingToLoadIsPlainHttpWithoutCredentials) {
  // Even with no source at all current() returns a policy, not null; it just has neither a TLS
  // context nor users. With no file to read again, reload() has nothing to do and returns false.
  const auto s = load({"", "", ""});
  EXPECT_FALSE(s->tls());
  EXPECT_FALSE(s->reloadable());
  EXPECT_EQ(s->current()->tls, nullptr);
  EXPECT_EQ(s->current()->users, nullptr);
  EXPECT_FALSE(s->reload());
}

TEST_F(EndpointSecurityTest, ACertificateReplacedOnDiskIsServedByTheNextPolicy) {
  writeTls();
  const auto s = load({web(), "", ""});
  const auto before = s->current();
  // Certificate and key are both replaced before current() is called again. A look between the two
  // copies would find a pair that does not match and keep the old policy.
  copy("other.cert.pem", "server.cert.pem");
  copy("other.key.pem", "server.key.pem");
  const auto after = s->current();
  // A reload makes a new policy object and leaves the old one as it was, so the two handles differ
  // and `before` can still be used.
  ASSERT_NE(after, before);
  ASSERT_NE(servedCertificate(*after), nullptr);
  // X509_cmp gives 0 for equal certificates, so anything else means that the new one is served.
  // The fingerprints below only confirm that the copy on disk is the other certificate.
  EXPECT_NE(X509_cmp(servedCertificate(*after), servedCertificate(*before)), 0);
  EXPECT_EQ(servertest::fingerprintOf(dir_.file("other.cert.pem")),
            servertest::fingerprintOf(dir_.file("server.cert.pem")));
  // A connection that began under the old policy keeps its certificate.
  EXPECT_NE(servedCertificate(*before), nullptr);
}

TEST_F(EndpointSecurityTest, AChangeThatDoesNotLoadKeepsThePolicyInForceAndSaysWhy) {
  writeTls();
  const auto s = load({web(), "", ""});
  const auto before = s->current();
  // Starts after the first, successful load, so that the text holds only what the later looks
  // write.
  LogCapture log;
  struct Case {
    const char* name;
    std::function<void()> change;
    // As it stands in the log line: quotes inside the quoted msg field are escaped there, hence
    // the backslashes in the expected text.
    std::string reason;
  };
  const Case cases[] = {
      {"the file does not parse", [&] { std::ofstream(web()) << "tls_server_config: [\n"; },
       "web configuration file " + web() + ": line 2, column 1"},
      {"an unknown key", [&] { std::ofstream(web()) << "basic_auth_user: {}\n"; },
       "unknown key \\\"basic_auth_user\\\"; did you mean \\\"basic_auth_users\\\"?"},
      {"a key that does not match",
       [&] {
         // The case before left a web.yml that does not load. It has to be whole again, or the
         // look would stop at the file and never compare the key with the certificate.
         writeTls();
         copy("other.key.pem", "server.key.pem");
       },
       "TLS: the private key (tls_server_config.key_file of the web configuration file " + web() +
           "): does not match"},
      {"plain HTTP", [&] { std::ofstream(web()) << "basic_auth_users:\n  a: " << hash_ << "\n"; },
       "it is for plain HTTP and the server speaks TLS: switching needs a restart"},
      {"the file gone", [&] { std::filesystem::remove(web()); },
       "open " + web() + ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.change();
    // This call is what looks at the files and writes the log line, so it must come before the
    // checks of the text. The same pointer as before shows that the policy was kept and not
    // rebuilt.
    EXPECT_EQ(s->current(), before);
    EXPECT_TRUE(contains(log.text(),
                         "level=error msg=\"HTTP server - reading the web "
                         "configuration file " +
                             web() +
                             " again (a file changed) failed; the configuration in "
                             "force is kept: "))
        << log.text();
    // The log is not emptied between cases; the reason is what tells one case from another.
    EXPECT_TRUE(contains(log.text(), c.reason)) << log.text();
  }
  // Mended: it loads at the next look.
  ASSERT_EQ(servertest::makeCertificate(dir_.path()), "");
  // Two things need mending after the last cases: the pair, since server.key.pem was overwritten,
  // and web.yml, which was removed. The other header value then shows that the new file is in
  // force.
  writeTls("sameorigin");
  const auto mended = s->current();
  EXPECT_NE(mended, before);
  EXPECT_EQ(mended->headers, (std::vector<config::HttpHeader>{{"X-Frame-Options", "sameorigin"}}));
  EXPECT_TRUE(contains(log.text(),
                       "level=info msg=\"HTTP server - read the web configuration "
                       "file " +
                           web() +
                           " again (a file changed): new connections and requests "
                           "use it\""))
      << log.text();
}

TEST_F(EndpointSecurityTest, PlainHttpCannotBeSwitchedToTlsWithoutARestart) {
  // Users but no TLS section, which makes this a policy for plain HTTP.
  std::ofstream(web()) << "basic_auth_users:\n  prometheus: " << hash_ << "\n";
  // Created before the load, because the warning about passwords over plain HTTP is written while
  // loading.
  LogCapture log;
  const auto s = load({web(), "", ""});
  EXPECT_FALSE(s->tls());
  EXPECT_TRUE(contains(log.text(), "asks for basic authentication over plain HTTP")) << log.text();
  const auto before = s->current();
  writeTls();
  // The new file is valid in itself. It is refused only because whether the server speaks TLS is
  // settled at the first load, and so the old policy stays.
  EXPECT_EQ(s->current(), before);
  EXPECT_TRUE(contains(log.text(),
                       "it is for TLS and the server speaks plain HTTP: switching needs a restart"))
      << log.text();
}

TEST_F(EndpointSecurityTest, TheCertificateAndKeySettings) {
  const std::string cert = dir_.file("server.cert.pem"), key = dir_.file("server.key.pem");
  // Without a web configuration the certificate and key settings alone turn on TLS. They have no
  // place for users, so that part of the policy stays null.
  const auto s = load({"", cert, key});
  EXPECT_TRUE(s->tls());
  EXPECT_TRUE(s->reloadable());
  EXPECT_EQ(s->current()->users, nullptr);
  // Rotated like the web configuration's files.
  const auto before = s->current();
  copy("other.cert.pem", "server.cert.pem");
  copy("other.key.pem", "server.key.pem");
  EXPECT_NE(X509_cmp(servedCertificate(*s->current()), servedCertificate(*before)), 0);

  struct Case {
    std::string cert, key, error;
  };
  // One setting without the other is refused, and not taken as plain HTTP. In the last case both
  // are set but the certificate cannot be opened, and the message names the setting and the path.
  const Case cases[] = {
      {"", key,
       "TLS: the private key file is set (prometheus.httpsKeyFile: " + key +
           ") but not the certificate file (prometheus.httpsCertFile, or the flag "
           "-zarvo.httpsCertFile): set both for HTTPS, or neither for HTTP"},
      {cert, "",
       "TLS: the certificate file is set (prometheus.httpsCertFile: " + cert +
           ") but not the private key file (prometheus.httpsKeyFile, or the flag "
           "-zarvo.httpsKeyFile): set both for HTTPS, or neither for HTTP"},
      {dir_.file("missing.pem"), key,
       "TLS: the certificate (prometheus.httpsCertFile): open " + dir_.file("missing.pem") +
           ": No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    std::unique_ptr<EndpointSecurity> out;
    const zarvo::Error err = EndpointSecurity::Load({"", c.cert, c.key}, &out);
    EXPECT_EQ(err.text(), c.error);
    // A failed first load hands out no object at all: unlike a failed reload, there is no earlier
    // policy to fall back on.
    EXPECT_EQ(out, nullptr);
  }
}

TEST_F(EndpointSecurityTest, TheWebConfigurationWinsOverTheCertificateSettingsAndSaysSo) {
  std::ofstream(web()) << "basic_auth_users:\n  prometheus: " << hash_ << "\n";
  LogCapture log;
  // The certificate settings name a good pair, while the web configuration has no TLS section.
  // That tls() is false therefore shows that the two sources are not merged.
  const auto s = load({web(), dir_.file("server.cert.pem"), dir_.file("server.key.pem")});
  EXPECT_FALSE(s->tls());
  EXPECT_TRUE(contains(log.text(),
                       "level=warn msg=\"The web configuration file " + web() +
                           " and the certificate and key settings (prometheus.httpsCertFile, "
                           "prometheus.httpsKeyFile) are both given: the web configuration file "
                           "is used, the certificate and key settings are ignored\""))
      << log.text();
}

TEST_F(EndpointSecurityTest, ACertificateThatExpiredOrExpiresSoonIsNamedAtEachLoad) {
  ASSERT_EQ(servertest::makeCA(dir_.path()), "");
  servertest::CertificateOptions expired;
  // Seconds relative to now: valid from three days ago until one day ago, so the certificate has
  // expired.
  expired.fromSeconds = -3L * 86400;
  expired.toSeconds = -86400;
  ASSERT_EQ(servertest::makeSignedCertificate(dir_.path(), "expired", "ca", expired), "");
  servertest::CertificateOptions soon;
  // 5 * 86400 + 3600 = 435600 seconds, five days and an hour. The spare hour keeps the whole days
  // left at 5 while the test runs, which the text "in 5 days" below depends on.
  soon.toSeconds = 5 * 86400 + 3600;
  ASSERT_EQ(servertest::makeSignedCertificate(dir_.path(), "soon", "ca", soon), "");
  servertest::CertificateOptions later;
  // Ninety days are far enough away that no warning is expected after the reload.
  later.toSeconds = 90L * 86400;
  ASSERT_EQ(servertest::makeSignedCertificate(dir_.path(), "later", "ca", later), "");

  LogCapture log;
  std::ofstream(web()) << "tls_server_config:\n  cert_file: expired.cert.pem\n"
                       << "  key_file: expired.key.pem\n";
  // An expired certificate is still loaded: load() expects success, and the expiry only shows as a
  // warning.
  const auto s = load({web(), "", ""});
  EXPECT_TRUE(contains(log.text(),
                       "level=warn msg=\"TLS: the certificate "
                       "(tls_server_config.cert_file of the web configuration file " +
                           web() + ": " + dir_.file("expired.cert.pem") + ") expired on "))
      << log.text();
  // The legacy settings, and a reload.
  const auto legacy = load({"", dir_.file("soon.cert.pem"), dir_.file("soon.key.pem")});
  EXPECT_TRUE(contains(log.text(),
                       "level=warn msg=\"TLS: the certificate "
                       "(prometheus.httpsCertFile: " +
                           dir_.file("soon.cert.pem") + ") expires on "))
      << log.text();
  EXPECT_TRUE(contains(log.text(), ", in 5 days: replace it before then")) << log.text();
  // Remembers how much was logged so far. The part after it is what the reload wrote, without the
  // earlier "expires on" that would spoil the last check.
  const size_t before = log.text().size();
  copy("later.cert.pem", "soon.cert.pem");
  copy("later.key.pem", "soon.key.pem");
  EXPECT_TRUE(legacy->reload());
  const std::string reloaded = log.text().substr(before);
  EXPECT_TRUE(contains(reloaded, "read the certificate and key files")) << reloaded;
  EXPECT_FALSE(contains(reloaded, "expires on")) << reloaded;
}

// Neither the inline key nor a user's hash shows in any message, whatever
// goes wrong.
TEST_F(EndpointSecurityTest, SecretsNeverShowInTheLog) {
  const std::string key = readFile(dir_.file("server.key.pem"));
  // The first 40 characters after the BEGIN line, so a piece of the key itself and not of the PEM
  // frame, which is no secret.
  const std::string keyBody = key.substr(key.find('\n') + 1, 40);
  // Puts four spaces after each line break, so that the PEM text stays inside the YAML block that
  // `key: |` opens. The first line gets its indent from the text before it.
  auto indented = [](const std::string& pem) {
    std::string out;
    for (char ch : pem) {
      out += ch;
      if (ch == '\n') out += "    ";
    }
    return out;
  };
  // Writes the key inline and the user's hash into one file, then `extra`, which continues the
  // user list if it is indented and starts a new top-level key if not.
  auto write = [&](const std::string& pem, const std::string& extra) {
    std::ofstream(web()) << "tls_server_config:\n  cert_file: server.cert.pem\n  key: |\n    "
                         << indented(pem) << "\nbasic_auth_users:\n  prometheus: " << hash_ << "\n"
                         << extra;
  };
  LogCapture log;
  // Lets the debug messages through as well, so that they are searched for secrets too.
  config::setLevel(config::Level::kDebug);
  write(key, "");
  const auto s = load({web(), "", ""});
  const std::string truncatedKey = key.substr(0, key.size() / 2);
  // The first text puts a piece of the key where a user's hash belongs; the second is an unknown
  // top-level key. Both make the file fail while it holds the secrets.
  for (const std::string& broken :
       {std::string("  grafana: \"") + keyBody + "\"\n", std::string("unknown: 1\n")}) {
    write(key, broken);
    (void)s->current();
  }
  // Half of the PEM text has no END line, so now it is the key itself that cannot be read.
  write(truncatedKey, "");
  (void)s->current();
  copy("other.cert.pem", "server.cert.pem");  // the key no longer matches
  write(key, "");
  (void)s->current();
  // The level belongs to the process, not to this test, so it is put back.
  config::setLevel(config::Level::kInfo);
  const std::string text = log.text();
  // Proves that failed reloads were logged at all. Without it the checks for absent text would
  // also pass on an empty log.
  EXPECT_TRUE(contains(text, "failed; the configuration in force is kept")) << text;
  EXPECT_FALSE(contains(text, keyBody)) << text;
  EXPECT_FALSE(contains(text, hash_)) << text;
  // Skips the seven characters of version and cost, as in "$2b$10$", and looks for the 20 after
  // them, so a hash that was printed only in part is found too.
  EXPECT_FALSE(contains(text, hash_.substr(7, 20))) << text;
}

TEST_F(EndpointSecurityTest, SighupReloadsTheProcessPolicy) {
  writeTls("deny");
  std::unique_ptr<EndpointSecurity> s;
  // An hour between looks keeps current() from noticing the change by itself, so the new header
  // can only come from the explicit reload.
  ASSERT_TRUE(EndpointSecurity::Load({web(), "", ""}, &s, std::chrono::hours(1)).ok());
  EXPECT_FALSE(reloadProcessSecurity()) << "none installed";
  setProcessSecurity(s.get());
  writeTls("sameorigin");
  EXPECT_EQ(s->current()->headers[0].value, "deny") << "an hour before the next look";
  LogCapture log;
  EXPECT_TRUE(reloadProcessSecurity());
  EXPECT_EQ(s->current()->headers[0].value, "sameorigin");
  EXPECT_TRUE(contains(log.text(), "again (SIGHUP): new connections and requests use it"))
      << log.text();
  // The process keeps a plain pointer while the test owns the object, so it must be taken out
  // before `s` is destroyed.
  setProcessSecurity(nullptr);
}

// Readers on many threads while the files change and are read again: each
// sees a whole policy, the old or the new (and ThreadSanitizer sees every
// access).
TEST_F(EndpointSecurityTest, ReadersSeeAWholePolicyWhileItIsReadAgain) {
  writeTls("deny");
  const auto s = load({web(), "", ""});
  std::atomic<bool> stop{false};
  std::atomic<int> reads{0}, torn{0};
  std::vector<std::thread> readers;
  readers.reserve(4);
  for (int i = 0; i < 4; i++) {
    readers.emplace_back([&] {
      while (!stop) {
        const auto p = s->current();
        // The file always has TLS, one user and one header with one of two values. A policy that
        // lacks any of these was seen half built.
        const bool whole = p->tls != nullptr && p->users != nullptr && p->headers.size() == 1 &&
                           (p->headers[0].value == "deny" || p->headers[0].value == "sameorigin");
        torn += whole ? 0 : 1;
        if (whole && p->users->empty()) torn++;
        reads++;
      }
    });
  }
  for (int i = 0; i < 20; i++) {
    // Even rounds write sameorigin, odd ones deny. A reader may look while the file is only partly
    // written; such a file is to leave the former policy in force and not a torn one.
    writeTls(i % 2 == 0 ? "sameorigin" : "deny");
    // Rounds 0, 4, 8, 12 and 16 also reload from this thread, after writeTls has closed the file;
    // otherwise it is the readers' own looks that find the change.
    if (i % 4 == 0) {
      EXPECT_TRUE(s->reload());
    }
    std::this_thread::yield();
  }
  // The rewrites may be over before the readers have got far. This waits for 1000 reads, but 30
  // seconds at most, so a stuck reader fails the test instead of hanging it here.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (reads < 1000 && std::chrono::steady_clock::now() < end) std::this_thread::yield();
  stop = true;
  // The readers use `s` and the counters by reference, so they have to end before the results are
  // judged and the locals go.
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(torn, 0);
  EXPECT_GE(reads, 1000);
}

}  // namespace
}  // namespace xbprom
