/*
 * Turns the YAML text of a web configuration into a WebConfig, or into a single error.
 * ReadWebConfig loads the file and passes its text to ParseWebConfig, which builds the document
 * tree and has a WebConfigParser walk it. The parser describes each section as a table of keys
 * with handlers; Reader runs those tables, checks shapes and keeps the first error, after which
 * the reading methods do nothing. TLS settings are gathered first and checked together once the
 * whole tree has been read, because their rules span several keys. When the walk or the checks
 * fail, the output is reset, so no half-read configuration gets out.
 */
#include "pkg/config/webconfig.h"

#include <yaml-cpp/yaml.h>

#include <algorithm>
#include <functional>
#include <set>

#include "pkg/config/configyaml.h"
#include "pkg/config/yamltext.h"
#include "zarvo/base/xbifile.h"
#include "zarvo/base/xbifmt.h"

namespace config {

// clang-format off
const std::vector<NamePair> kCipherSuiteNames = {
    {"TLS_ECDHE_ECDSA_WITH_AES_128_GCM_SHA256", "ECDHE-ECDSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_GCM_SHA384", "ECDHE-ECDSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_RSA_WITH_AES_128_GCM_SHA256", "ECDHE-RSA-AES128-GCM-SHA256"},
    {"TLS_ECDHE_RSA_WITH_AES_256_GCM_SHA384", "ECDHE-RSA-AES256-GCM-SHA384"},
    {"TLS_ECDHE_ECDSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-ECDSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_RSA_WITH_CHACHA20_POLY1305_SHA256", "ECDHE-RSA-CHACHA20-POLY1305"},
    {"TLS_ECDHE_ECDSA_WITH_AES_128_CBC_SHA", "ECDHE-ECDSA-AES128-SHA"},
    {"TLS_ECDHE_ECDSA_WITH_AES_256_CBC_SHA", "ECDHE-ECDSA-AES256-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_128_CBC_SHA", "ECDHE-RSA-AES128-SHA"},
    {"TLS_ECDHE_RSA_WITH_AES_256_CBC_SHA", "ECDHE-RSA-AES256-SHA"},
    // TLS 1.3: always offered, whatever cipher_suites says.
    {"TLS_AES_128_GCM_SHA256", ""},
    {"TLS_AES_256_GCM_SHA384", ""},
    {"TLS_CHACHA20_POLY1305_SHA256", ""},
};

// Messages about an unknown curve list these names in the order given here.
const std::vector<NamePair> kCurveNames = {
    {"X25519", "X25519"},
    {"CurveP256", "P-256"},
    {"CurveP384", "P-384"},
    {"CurveP521", "P-521"},
};
// clang-format on

namespace {

// Searched by name when the file is checked and by value in clientAuthName, so a new kind of
// ClientAuth needs its entry here for both.
constexpr std::pair<std::string_view, ClientAuth> kClientAuths[] = {
    {"NoClientCert", ClientAuth::kNoClientCert},
    {"RequestClientCert", ClientAuth::kRequestClientCert},
    {"RequireAnyClientCert", ClientAuth::kRequireAnyClientCert},
    {"VerifyClientCertIfGiven", ClientAuth::kVerifyClientCertIfGiven},
    {"RequireAndVerifyClientCert", ClientAuth::kRequireAndVerifyClientCert},
};

// The headers that may be set, and the values each accepts (any when none
// are listed), compared whatever their letter case.
struct HeaderRule {
  std::string_view name;
  // Written in lower case here, though equalNoCase makes the case irrelevant.
  std::vector<std::string_view> values;
};
// The handlers built in headers() keep references to these entries, which is sound because the
// table lives as long as the program.
const HeaderRule kHeaderRules[] = {
    {"Content-Security-Policy", {}},         {"X-Frame-Options", {"deny", "sameorigin"}},
    {"X-Content-Type-Options", {"nosniff"}}, {"X-XSS-Protection", {}},
    {"Strict-Transport-Security", {}},
};

// The sizes are compared first because std::equal reads as many characters from b as a has. The
// casts are needed because std::tolower is undefined for a negative char.
bool equalNoCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string joinNames(const std::vector<std::string_view>& names) {
  std::string out;
  for (std::string_view n : names) {
    if (!out.empty()) out += ", ";
    out += n;
  }
  return out;
}

// "conf/web.yml" gives "conf", "/web.yml" gives "/" and a bare "web.yml" gives ".". The root needs
// its own case, as cutting at slash 0 would leave an empty text.
std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// A file name of the configuration, relative ones taken from `dir`.
std::string resolved(const std::string& dir, const std::string& name) {
  // An empty name means that the setting was not given and must stay empty: joined to the
  // directory, it would look like a file to read and watch.
  if (name.empty() || name.front() == '/') return name;
  // The root already ends in a slash, so "/" and "c.pem" give "/c.pem" rather than "//c.pem".
  return dir == "/" ? "/" + name : dir + "/" + name;
}

// Walks the parsed document; the first error is kept.
class Reader {
 public:
  // Shared with WebConfigParser, whose checkTls stores its own errors here. Once it is set,
  // mapping, text, list and boolean return at once, so callers need not test it after each read.
  zarvo::Error err;

  // One key of a mapping and what reads its value.
  struct Key {
    std::string_view name;
    // Gets the value and its dotted name, for example "http_server_config.headers", which it uses
    // in messages and passes on to nested mappings.
    std::function<void(const YAML::Node& value, const std::string& where)> read;
  };

  // Reads every entry of the mapping `n`, called `where` in messages, with
  // the handler of its key. A key that `keys` lacks, and one given twice,
  // is an error.
  void mapping(const YAML::Node& n, const std::string& where, const std::vector<Key>& keys) {
    // A section with nothing after its colon is a null node and reads like a mapping without
    // entries.
    if (err.failed() || isEmpty(n)) return;
    const std::string in = where.empty() ? "" : " in " + where;
    if (!n.IsMap()) {
      return fail(n, zarvo::Format("%s must be a mapping, not a %s",
                                   where.empty() ? "the file" : where, shape(n)));
    }
    // Views of the names in `keys`, gathered as the candidates for the spelling hint.
    std::vector<std::string_view> names;
    names.reserve(keys.size());
    for (const Key& k : keys) names.push_back(k.name);
    std::set<std::string> seen;
    for (const auto& kv : n) {
      // The handler of the previous entry may have failed.
      if (err.failed()) return;
      // A key that is itself a list or mapping becomes the empty name, which the lookup below then
      // reports as unknown.
      const std::string name = kv.first.IsScalar() ? kv.first.Scalar() : std::string();
      // Iterating over a yaml-cpp map yields both entries of a repeated key, so the repetition has
      // to be found here. Otherwise the later value would silently replace the earlier one.
      if (!seen.insert(name).second) {
        return fail(kv.first, zarvo::Format("%s gives the key %q twice", where, name));
      }
      const auto it =
          std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return k.name == name; });
      if (it == keys.end()) {
        std::string text = zarvo::Format("unknown key %q%s", name, in);
        if (const std::string close = closestWord(name, names); !close.empty()) {
          text += zarvo::Format("; did you mean %q?", close);
        }
        return fail(kv.first, text);
      }
      // Set before the handler runs, because tls() asks for it. A nested mapping overwrites it
      // with the lines of its own keys.
      keyLine_ = line(kv.first);
      it->read(kv.second, qualified(where, name));
    }
  }
  // The line of the key whose value is being read.
  [[nodiscard]] int keyLine() const { return keyLine_; }

  // Returns an empty text for a null value, for a wrong shape and after an earlier error; callers
  // treat empty as not given. Numbers and booleans are scalars too, so 10 reads as "10".
  std::string text(const YAML::Node& n, const std::string& where) {
    if (err.failed() || isEmpty(n)) return {};
    if (!n.IsScalar()) {
      fail(n, zarvo::Format("%s must be a text, not a %s", where, shape(n)));
      return {};
    }
    return n.Scalar();
  }

  std::vector<std::string> list(const YAML::Node& n, const std::string& where) {
    std::vector<std::string> out;
    if (err.failed() || isEmpty(n)) return out;
    if (!n.IsSequence()) {
      fail(n, zarvo::Format("%s must be a list of texts, not a %s", where, shape(n)));
      return out;
    }
    for (const YAML::Node& e : n) {
      if (!e.IsScalar()) {
        fail(e, zarvo::Format("an item of %s must be a text, not a %s", where, shape(e)));
        // The items collected so far are dropped, so a list is returned whole or empty.
        return {};
      }
      out.push_back(e.Scalar());
    }
    return out;
  }

  // Leaves *out alone when the value is empty, which keeps the default the caller put there.
  // Decoding is yaml-cpp's, which takes yes, no, on and off as well.
  void boolean(const YAML::Node& n, const std::string& where, bool* out) {
    if (err.failed() || isEmpty(n)) return;
    if (!n.IsScalar() || !YAML::convert<bool>::decode(n, *out)) {
      fail(n, zarvo::Format("%s must be true or false", where));
    }
  }

  // Later failures are ignored, so the message tells of the first mistake met in the order of the
  // document.
  void fail(const YAML::Node& n, const std::string& what) {
    if (err.ok()) err = zarvo::Error::Message(zarvo::Format("line %d: %s", line(n), what));
  }
  // yaml-cpp counts lines from 0, editors from 1.
  static int line(const YAML::Node& n) { return n.Mark().line + 1; }

 private:
  int keyLine_ = 0;
  static bool isEmpty(const YAML::Node& n) { return !n.IsDefined() || n.IsNull(); }
  // Top-level keys stay bare; "tls_server_config" and "cert_file" give
  // "tls_server_config.cert_file".
  static std::string qualified(const std::string& where, const std::string& key) {
    return where.empty() ? key : where + "." + key;
  }
  static std::string_view shape(const YAML::Node& n) {
    if (n.IsMap()) return "mapping";
    if (n.IsSequence()) return "list";
    return "text";
  }
};

// What the file gives in tls_server_config, before the checks.
struct TlsKeys {
  // The handlers write file names, PEM texts and the allowed names straight into this; the
  // settings below wait as the file spells them until checkTls translates them.
  TlsServerConfig c;
  std::string clientAuth, minVersion, maxVersion;
  std::vector<std::string> cipherSuites, curves;
  int line = 0;      // of the section, for the checks' messages
  // Stays false for a section whose texts and lists are all empty, and prefer_server_cipher_suites
  // does not set it. Such a section leaves the endpoint on plain HTTP.
  bool any = false;  // some key was given
};

// Parses one document into one WebConfig and is then done with, since checkTls moves the collected
// TLS settings out. The handlers run from within Reader::mapping and share the reader's error, the
// collected keys and the output.
class WebConfigParser {
 public:
  WebConfigParser(const std::string& path, WebConfig* out) : dir_(directoryOf(path)), out_(out) {
    // Set before the walk, because the warnings and setting names built later quote it.
    out_->path = path;
  }

  zarvo::Error parse(const YAML::Node& root) {
    // The empty name marks the top level: messages then say "the file", and the keys carry no
    // prefix.
    r_.mapping(root, "",
               {
                   {"tls_server_config", [&](auto& n, auto& w) { tls(n, w); }},
                   {"http_server_config", [&](auto& n, auto& w) { http(n, w); }},
                   {"basic_auth_users", [&](auto& n, auto& w) { users(n, w); }},
               });
    // Runs after the whole walk, so the order of the keys in the section does not matter. When it
    // is skipped, out_->tls stays unset, which means plain HTTP.
    if (r_.err.ok() && tls_.any) checkTls();
    return r_.err;
  }

 private:
  void tls(const YAML::Node& n, const std::string& where) {
    TlsServerConfig& c = tls_.c;
    // Must come before the mapping call below, which moves keyLine on to the keys inside the
    // section.
    tls_.line = r_.keyLine();
    auto text = [&](std::string* out) {
      // `out` is captured by value: it is a parameter of the outer lambda and is gone by the time
      // the reader calls the handler.
      return [this, out](auto& v, auto& w) {
        *out = r_.text(v, w);
        tls_.any = tls_.any || !out->empty();
      };
    };
    auto list = [&](std::vector<std::string>* out) {
      return [this, out](auto& v, auto& w) {
        *out = r_.list(v, w);
        // An empty list counts as not given, like an empty text.
        tls_.any = tls_.any || !out->empty();
      };
    };
    r_.mapping(n, where,
               {
                   {"cert_file", text(&c.certFile)},
                   {"cert", text(&c.cert)},
                   {"key_file", text(&c.keyFile)},
                   {"key",
                    [&](auto& v, auto& w) {
                      // Straight from the document into the Secret.
                      if (const std::string k = r_.text(v, w); !k.empty()) {
                        c.key.assign(k);
                        tls_.any = true;
                      }
                    }},
                   {"client_auth_type", text(&tls_.clientAuth)},
                   {"client_ca_file", text(&c.clientCAFile)},
                   {"client_ca", text(&c.clientCA)},
                   {"client_allowed_sans", list(&c.clientAllowedSans)},
                   {"min_version", text(&tls_.minVersion)},
                   {"max_version", text(&tls_.maxVersion)},
                   {"cipher_suites", list(&tls_.cipherSuites)},
                   {"curve_preferences", list(&tls_.curves)},
                   {"prefer_server_cipher_suites",
                    [&](auto& v, auto& w) { r_.boolean(v, w, &c.preferServerCipherSuites); }},
               });
  }

  void http(const YAML::Node& n, const std::string& where) {
    r_.mapping(n, where,
               {
                   {"headers", [&](auto& v, auto& w) { headers(v, w); }},
                   {"http2",
                    [&](auto& v, auto& w) {
                      // The value is decoded and dropped, so http2 has no effect, but something
                      // like "sometimes" is still an error.
                      bool ignored = false;
                      r_.boolean(v, w, &ignored);
                    }},
               });
  }

  // Builds one handler per allowed header and lets mapping do the rest, so a header outside the
  // table is reported as an unknown key. Names must match in letter case; the values of a rule
  // need not.
  void headers(const YAML::Node& n, const std::string& where) {
    std::vector<Reader::Key> keys;
    for (const HeaderRule& rule : kHeaderRules) {
      keys.push_back(
          {rule.name, [this, &rule](auto& v, auto& w) {
             const std::string value = r_.text(v, w);
             // An empty value means that the header is not sent, so it is left out of the output.
             if (r_.err.failed() || value.empty()) return;
             // A line break in a value would end the header and start another one in the response.
             // The cast keeps bytes from 0x80 up, as in UTF-8 text, from turning negative and
             // counting as below 0x20. A tab is refused too.
             if (std::any_of(value.begin(), value.end(), [](char ch) {
                   return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f;
                 })) {
               return r_.fail(v, zarvo::Format("%s holds a control character", w));
             }
             if (!rule.values.empty() &&
                 std::none_of(rule.values.begin(), rule.values.end(),
                              [&](std::string_view a) { return equalNoCase(a, value); })) {
               return r_.fail(
                   v, zarvo::Format("%s is %q; it must be %s", w, value, joinNames(rule.values)));
             }
             // Handlers run in the order of the document, so the headers keep the file's order.
             // The value keeps its own letter case.
             out_->headers.push_back({std::string(rule.name), value});
           }});
    }
    r_.mapping(n, where, keys);
  }

  // Walks the entries itself because the keys are free user names, which the fixed key table of
  // Reader::mapping cannot describe.
  void users(const YAML::Node& n, const std::string& where) {
    if (!n.IsDefined() || n.IsNull()) return;
    if (!n.IsMap()) return r_.fail(n, where + " must be a mapping of user names to bcrypt hashes");
    std::set<std::string> seen;
    for (const auto& kv : n) {
      const std::string user = kv.first.IsScalar() ? kv.first.Scalar() : std::string();
      // Basic authentication sends "user:password" and splits it at the first colon, so a name
      // holding one could never match. A key that is not a scalar became empty above and is
      // refused here as well.
      if (user.empty() || user.find(':') != std::string::npos) {
        return r_.fail(kv.first, zarvo::Format("%s: the user name %q must be a text without \":\"",
                                               where, user));
      }
      if (!seen.insert(user).second) {
        return r_.fail(kv.first, zarvo::Format("%s gives the user %q twice", where, user));
      }
      if (!kv.second.IsScalar()) {
        return r_.fail(kv.second, zarvo::Format("%s: the hash of %q must be a text", where, user));
      }
      zarvo::Secret hash(kv.second.Scalar());
      if (!isBcryptHash(hash.view())) {
        // Names the user and leaves out the refused text, which might be a password typed by
        // mistake.
        return r_.fail(kv.second,
                       zarvo::Format("%s: the hash of %q is not a bcrypt hash (one that begins "
                                     "$2a$, $2b$ or $2y$, as htpasswd -nBC 10 makes)",
                                     where, user));
      }
      out_->users.emplace_back(user, std::move(hash));
    }
    // The file's order is lost on purpose: "zed" before "alice" comes out as alice, zed. Names are
    // unique by now, so the order is fully determined.
    std::sort(out_->users.begin(), out_->users.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }

  // The checks of tls_server_config as a whole; errors name its line.
  void checkTls() {
    TlsServerConfig& c = tls_.c;
    const std::string section = "tls_server_config";
    // Keeps the first failure, like Reader::fail, but with the line of the section. It does not
    // stop checkTls: the later checks still run, and their failures are dropped.
    auto fail = [&](const std::string& what) {
      if (r_.err.ok()) {
        r_.err = zarvo::Error::Message(zarvo::Format("line %d: %s: %s", tls_.line, section, what));
      }
    };
    auto oneOf = [&](const std::string& file, const std::string& inlined, std::string_view name) {
      if (!file.empty() && !inlined.empty()) {
        fail(zarvo::Format("both %s_file and %s are given; give one", name, name));
      }
    };
    oneOf(c.certFile, c.cert, "cert");
    // The key stays in its Secret; the word "key" stands in for it, as oneOf looks only at whether
    // the text is empty.
    oneOf(c.keyFile, c.key.empty() ? "" : "key", "key");
    oneOf(c.clientCAFile, c.clientCA, "client_ca");
    const bool hasCert = !c.certFile.empty() || !c.cert.empty();
    const bool hasKey = !c.keyFile.empty() || !c.key.empty();
    if (!hasCert) fail("no certificate: cert_file (or cert) is needed for TLS");
    if (!hasKey) fail("no private key: key_file (or key) is needed for TLS");

    // Without the setting the default, kNoClientCert, stays and is what the rules below judge.
    if (!tls_.clientAuth.empty()) {
      const auto* a = std::find_if(std::begin(kClientAuths), std::end(kClientAuths),
                                   [&](const auto& p) { return p.first == tls_.clientAuth; });
      if (a == std::end(kClientAuths)) {
        std::vector<std::string_view> names;
        for (const auto& p : kClientAuths) names.push_back(p.first);
        fail(zarvo::Format("unknown client_auth_type %q; it is one of %s", tls_.clientAuth,
                           joinNames(names)));
      } else {
        c.clientAuth = a->second;
      }
    }
    const bool hasCA = !c.clientCAFile.empty() || !c.clientCA.empty();
    // With VerifyClientCertIfGiven this matters too: a certificate that is offered could not be
    // checked against anything.
    if (verifiesClientCert(c.clientAuth) && !hasCA) {
      fail(
          zarvo::Format("client_auth_type %s verifies client certificates: client_ca_file (or "
                        "client_ca) must name the CAs to verify them against",
                        clientAuthName(c.clientAuth)));
    }
    // Also met when client_auth_type was simply left out. The kinds that ask for a certificate
    // without verifying it pass.
    if (hasCA && c.clientAuth == ClientAuth::kNoClientCert) {
      fail(
          "client CAs are given but client_auth_type is NoClientCert, which asks for no client "
          "certificate: set client_auth_type to RequireAndVerifyClientCert");
    }
    // The names in a certificate prove nothing unless the certificate itself has been verified.
    if (!c.clientAllowedSans.empty() && !verifiesClientCert(c.clientAuth)) {
      fail(
          zarvo::Format("client_allowed_sans needs a client_auth_type that verifies client "
                        "certificates (RequireAndVerifyClientCert or VerifyClientCertIfGiven), "
                        "not %s",
                        clientAuthName(c.clientAuth)));
    }
    version("min_version", tls_.minVersion, &c.minVersion, fail);
    version("max_version", tls_.maxVersion, &c.maxVersion, fail);
    // Compares wire numbers after the defaults have filled the gaps: min_version TLS13 alone
    // passes, as 0x0304 meets the default maximum 0x0304, while TLS13 with max_version TLS12
    // fails, as 0x0303 is below 0x0304.
    if (c.maxVersion < c.minVersion) fail("max_version is below min_version");
    names("cipher suite", tls_.cipherSuites, kCipherSuiteNames, &c.cipherSuites, fail);
    names("curve", tls_.curves, kCurveNames, &c.curves, fail);

    const std::string of = " of the web configuration file " + out_->path;
    // Names the inline key when it was used and the file key otherwise, so later messages point at
    // the setting the user wrote.
    c.certSetting = section + (c.cert.empty() ? ".cert_file" : ".cert") + of;
    c.keySetting = section + (c.key.empty() ? ".key_file" : ".key") + of;
    c.clientCASetting = section + (c.clientCA.empty() ? ".client_ca_file" : ".client_ca") + of;
    // Absolute and empty names pass through unchanged.
    c.certFile = resolved(dir_, c.certFile);
    c.keyFile = resolved(dir_, c.keyFile);
    c.clientCAFile = resolved(dir_, c.clientCAFile);
    // Comes last because it empties tls_.c. It is reached after a failed check too; ParseWebConfig
    // then discards the result.
    out_->tls = std::move(c);
  }

  // Translates a version name into its wire number. An empty or refused name leaves *out at its
  // default.
  template <typename Fail>
  static void version(std::string_view key, const std::string& name, int* out, Fail fail) {
    if (name.empty()) return;
    if (name == "TLS12") {
      *out = kTls12;
    } else if (name == "TLS13") {
      *out = kTls13;
    } else if (name == "TLS10" || name == "TLS11") {
      // Gets its own message, so that a known but refused version does not read like a typing
      // mistake.
      fail(
          zarvo::Format("%s %s is refused: TLS 1.0 and 1.1 are broken; the endpoint speaks "
                        "TLS12 and TLS13",
                        key, name));
    } else {
      fail(zarvo::Format("unknown %s %q; it is TLS12 or TLS13", key, name));
    }
  }

  // Translates names from the file to OpenSSL's, keeping their order, and stops at the first
  // unknown one. `what` is singular; the message adds the "s".
  template <typename Fail>
  void names(std::string_view what, const std::vector<std::string>& given,
             const std::vector<NamePair>& table, std::vector<std::string>* out, Fail fail) {
    for (const std::string& name : given) {
      const auto it = std::find_if(table.begin(), table.end(),
                                   [&](const NamePair& p) { return p.name == name; });
      if (it == table.end()) {
        std::vector<std::string_view> known;
        known.reserve(table.size());
        for (const NamePair& p : table) known.push_back(p.name);
        return fail(
            zarvo::Format("unknown %s %q; the %ss are %s", what, name, what, joinNames(known)));
      }
      // Marks a TLS 1.3 suite, which is known but cannot be chosen here. It adds a warning instead
      // of an entry, so a list of such suites alone leaves *out empty, the same as no list.
      if (it->openssl.empty()) {
        out_->warnings.push_back(zarvo::Format(
            "web configuration file %s: the cipher suite %s is of TLS 1.3, whose suites "
            "cipher_suites does not choose: it has no effect",
            out_->path, name));
        continue;
      }
      out->emplace_back(it->openssl);
    }
  }

  Reader r_;
  const std::string dir_;
  // Not owned; the caller's object must outlive the parser.
  WebConfig* out_;
  TlsKeys tls_;
};

}  // namespace

// The reverse lookup in kClientAuths. A value without an entry gives an empty name.
std::string_view clientAuthName(ClientAuth a) {
  for (const auto& [name, value] : kClientAuths) {
    if (value == a) return name;
  }
  return "";
}

bool verifiesClientCert(ClientAuth a) {
  return a == ClientAuth::kVerifyClientCertIfGiven || a == ClientAuth::kRequireAndVerifyClientCert;
}

// Inline PEM texts leave their file names empty, so they add nothing. A file used for two settings
// is listed twice.
std::vector<std::string> WebConfig::files() const {
  std::vector<std::string> out;
  if (!path.empty()) out.push_back(path);
  if (tls) {
    for (const std::string* f : {&tls->certFile, &tls->keyFile, &tls->clientCAFile}) {
      if (!f->empty()) out.push_back(*f);
    }
  }
  return out;
}

bool isBcryptHash(std::string_view h) {
  // The length is tested first, which makes the fixed positions below valid. In "$2b$10$..."
  // position 2 is the variant, 4 and 5 are the cost, and the 53 characters from 7 on are salt and
  // digest.
  if (h.size() != 60 || h[0] != '$' || h[1] != '2' || h[3] != '$' || h[6] != '$') return false;
  if (h[2] != 'a' && h[2] != 'b' && h[2] != 'y') return false;
  if (h[4] < '0' || h[4] > '9' || h[5] < '0' || h[5] > '9') return false;
  // For "10" this is 1 * 10 + 0 = 10.
  const int cost = (h[4] - '0') * 10 + (h[5] - '0');
  if (cost < 4 || cost > 31) return false;
  return std::all_of(h.begin() + 7, h.end(), [](char ch) {
    return (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9') ||
           ch == '.' || ch == '/';
  });
}

zarvo::Error ParseWebConfig(std::string_view text, const std::string& path, WebConfig* out) {
  *out = WebConfig();
  // ReadWebConfig has the same limit when reading; this one covers callers that bring their own
  // text.
  if (text.size() > kMaxWebConfigBytes) {
    return zarvo::Error::Message(zarvo::Format("larger than %d bytes", kMaxWebConfigBytes));
  }
  YAML::Node root;
  if (zarvo::Error err = ParseYamlText(text, &root); err.failed()) return err;
  // An empty document is a valid configuration: plain HTTP, no users and no headers.
  if (!root.IsDefined() || root.IsNull()) {
    out->path = path;
    return {};
  }
  try {
    WebConfigParser p(path, out);
    zarvo::Error err = p.parse(root);
    // Drops the users, headers and TLS settings stored before the mistake was met.
    if (err.failed()) *out = WebConfig();
    return err;
  } catch (const YAML::Exception& e) {
    *out = WebConfig();
    return zarvo::Error::Message(zarvo::Format("yaml: %s", e.msg));
  }
}

// A failed read leaves *out untouched, while a failed parse resets it. The prefix with the file
// name is added here once, for both kinds of error.
zarvo::Error ReadWebConfig(const std::string& path, WebConfig* out) {
  zarvo::Secret text;  // may hold an inline key
  zarvo::Error err = zarvo::readRegularFile(path, kMaxWebConfigBytes, &text);
  if (err.ok()) err = ParseWebConfig(text.view(), path, out);
  if (err.failed()) {
    return zarvo::Error::Message(zarvo::Format("web configuration file %s: %v", path, err));
  }
  return {};
}

}  // namespace config
