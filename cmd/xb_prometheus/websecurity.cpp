/*
 * Turns the configured files into a policy object and swaps in a new one when they change. Load
 * builds the first policy before other threads can see the object; later, current() compares file
 * stamps at intervals and reload() skips that comparison, both ending in reloadLocked and build.
 * reloadMu_ is held for a whole load, policyMu_ just while the pointer is copied or replaced, so
 * other requests are served during a slow read. A failed load leaves policy_ alone.
 */
#include "cmd/xb_prometheus/websecurity.h"

#include <sys/stat.h>

#include <algorithm>
#include <ctime>
#include <utility>

#include "pkg/config/log.h"
#include "zarvo/base/xbifmt.h"

namespace xbprom {

namespace {

// Not owned here; null while no server has installed its policy.
std::atomic<EndpointSecurity*> processSecurity{nullptr};

// A file changed less than this long before it was looked at may have
// changed again within the same tick of the file system's clock, which its
// stamp cannot show: it is read once more at the next look.
constexpr int64_t kSettleNs = 1'000'000'000;

int64_t nanosOf(const timespec& t) {
  return static_cast<int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

// The TLS settings of the exporter's own certificate and key settings.
zarvo::Error tlsOfFiles(const SecuritySource& s, config::WebConfig* out) {
  constexpr const char* kCert = "prometheus.httpsCertFile";
  constexpr const char* kKey = "prometheus.httpsKeyFile";
  if (s.certFile.empty() || s.keyFile.empty()) {
    // build calls this with at least one path set, so exactly one is missing here. With only
    // certFile set, to /c.pem, the text gives prometheus.httpsCertFile: /c.pem as set and asks for
    // prometheus.httpsKeyFile or the flag -zarvo.httpsKeyFile.
    const bool keyOnly = s.certFile.empty();
    return zarvo::Error::Message(zarvo::Format(
        "TLS: the %s file is set (%s: %s) but not the %s file (%s, or the flag -zarvo.%s): set "
        "both for HTTPS, or neither for HTTP",
        keyOnly ? "private key" : "certificate", keyOnly ? kKey : kCert,
        keyOnly ? s.keyFile : s.certFile, keyOnly ? "certificate" : "private key",
        keyOnly ? kCert : kKey, keyOnly ? "httpsCertFile" : "httpsKeyFile"));
  }
  config::TlsServerConfig t;
  t.certFile = s.certFile;
  t.keyFile = s.keyFile;
  t.certSetting = kCert;
  t.keySetting = kKey;
  out->tls = std::move(t);
  return {};
}

// How the log names the source.
std::string describe(const SecuritySource& s) {
  if (!s.webConfigFile.empty()) return "the web configuration file " + s.webConfigFile;
  return "the certificate and key files (prometheus.httpsCertFile, prometheus.httpsKeyFile)";
}

}  // namespace

EndpointSecurity::EndpointSecurity(SecuritySource source, Clock::duration checkInterval)
    : source_(std::move(source)), checkInterval_(checkInterval) {}

zarvo::Error EndpointSecurity::Load(const SecuritySource& source,
                                    std::unique_ptr<EndpointSecurity>* out,
                                    Clock::duration checkInterval) {
  // The constructor is private, out of reach of std::make_unique. *out is not touched unless the
  // load succeeds.
  std::unique_ptr<EndpointSecurity> s(new EndpointSecurity(source, checkInterval));
  std::vector<std::string> warnings;
  if (zarvo::Error err = s->build(&s->policy_, &s->stamps_, &warnings); err.failed()) return err;
  s->unsettled_ = recentlyChanged(s->stamps_);
  if (!source.webConfigFile.empty() && (!source.certFile.empty() || !source.keyFile.empty())) {
    warnings.insert(warnings.begin(),
                    zarvo::Format("The web configuration file %s and the certificate and key "
                                  "settings (prometheus.httpsCertFile, prometheus.httpsKeyFile) "
                                  "are both given: the web configuration file is used, the "
                                  "certificate and key settings are ignored",
                                  source.webConfigFile));
  }
  // Fixed from here on: reloadLocked holds later policies against it, and tls() reads it without a
  // lock.
  s->tls_ = s->policy_->tls != nullptr;
  if (!s->tls_ && s->policy_->users != nullptr) {
    warnings.push_back(zarvo::Format(
        "%s asks for basic authentication over plain HTTP: passwords cross the network "
        "readable by anyone on the way; give tls_server_config a certificate and key",
        describe(source)));
  }
  for (const std::string& w : warnings) config::logOperatorWarn("%s", w);
  s->nextCheck_ = (Clock::now() + checkInterval).time_since_epoch().count();
  *out = std::move(s);
  return {};
}

bool EndpointSecurity::recentlyChanged(const std::vector<FileStamp>& stamps) {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  // The wall clock is used because file times follow it. A file changed at 10.4 s and looked at at
  // 11.0 s is 0.6 s old and counts; at 11.5 s it no longer does. A time in the future gives a
  // negative age, which counts too.
  for (const FileStamp& s : stamps) {
    if (s.exists && nanosOf(now) - std::max(s.mtimeNs, s.ctimeNs) < kSettleNs) return true;
  }
  return false;
}

std::vector<EndpointSecurity::FileStamp> EndpointSecurity::stampsOf(
    const std::vector<std::string>& files) {
  std::vector<FileStamp> out;
  for (const std::string& f : files) {
    FileStamp s;
    s.path = f;
    struct stat st {};
    // When stat fails, exists stays false and the other fields zero, so a file that disappears or
    // comes back differs from its earlier stamp.
    if (::stat(f.c_str(), &st) == 0) {
      s.exists = true;
      s.dev = st.st_dev;
      s.ino = st.st_ino;
      s.size = st.st_size;
      s.mtimeNs = nanosOf(st.st_mtim);
      s.ctimeNs = nanosOf(st.st_ctim);
    }
    out.push_back(std::move(s));
  }
  return out;
}

zarvo::Error EndpointSecurity::build(std::shared_ptr<const EndpointPolicy>* policy,
                                     std::vector<FileStamp>* stamps,
                                     std::vector<std::string>* warnings) const {
  // Each file is looked at before it is read: a change while it is read
  // shows at the next look.
  stamps->clear();
  config::WebConfig wc;
  if (!source_.webConfigFile.empty()) {
    *stamps = stampsOf({source_.webConfigFile});
    // The file's stamp is already in *stamps if this fails, so editing the file sets off another
    // try.
    if (zarvo::Error err = config::ReadWebConfig(source_.webConfigFile, &wc); err.failed()) {
      return err;
    }
  } else if (!source_.certFile.empty() || !source_.keyFile.empty()) {
    if (zarvo::Error err = tlsOfFiles(source_, &wc); err.failed()) return err;
  }
  const std::vector<std::string> files = wc.files();
  // The files named are stamped before TlsContext::New opens them. The web configuration file is
  // skipped, as it keeps the stamp taken before it was read.
  for (const FileStamp& s : stampsOf(files)) {
    if (s.path != source_.webConfigFile) stamps->push_back(s);
  }

  auto p = std::make_shared<EndpointPolicy>();
  if (wc.tls) {
    if (zarvo::Error err = TlsContext::New(*wc.tls, &p->tls); err.failed()) return err;
    const std::string expiry =
        certificateExpiryWarning(certificateName(*wc.tls), p->tls->notAfter(), std::time(nullptr));
    if (!expiry.empty()) warnings->push_back(expiry);
  }
  if (!wc.users.empty()) p->users = std::make_shared<BasicAuth>(wc.users);
  p->headers = wc.headers;
  for (const std::string& w : wc.warnings) warnings->push_back(w);
  *policy = std::move(p);
  return {};
}

bool EndpointSecurity::reloadable() const {
  return !source_.webConfigFile.empty() || !source_.certFile.empty() || !source_.keyFile.empty();
}

std::shared_ptr<const EndpointPolicy> EndpointSecurity::current() {
  const Clock::rep now = Clock::now().time_since_epoch().count();
  Clock::rep next = nextCheck_.load();
  // Of the threads that find a look due, one wins the exchange and does it. With next at 5.0 s and
  // an interval of 1 s, two threads at 5.2 s both load 5.0; the first stores 6.2, the other's
  // exchange fails and it goes straight to the policy.
  if (reloadable() && now >= next &&
      nextCheck_.compare_exchange_strong(next, now + checkInterval_.count())) {
    // While another thread loads, the policy in force serves.
    std::unique_lock<std::mutex> lock(reloadMu_, std::try_to_lock);
    if (lock.owns_lock()) {
      std::vector<std::string> paths;
      for (const FileStamp& s : stamps_) paths.push_back(s.path);
      if (stampsOf(paths) != stamps_) {
        reloadLocked("a file changed");
      } else if (unsettled_) {
        // Equal stamps do not prove equal contents while unsettled_ is set, so everything is read
        // once more, with success logged at debug level.
        reloadLocked("a file had just changed", false);
      }
    }
  }
  // The caller's shared_ptr keeps this policy alive after a reload replaces it.
  std::lock_guard<std::mutex> lock(policyMu_);
  return policy_;
}

bool EndpointSecurity::reload() {
  if (!reloadable()) return false;
  // Waits, unlike current(): a load already running may have read the files before the change this
  // call is about.
  std::lock_guard<std::mutex> lock(reloadMu_);
  return reloadLocked("SIGHUP");
}

// REQUIRES: reloadMu_ held by the caller.
bool EndpointSecurity::reloadLocked(const char* why, bool noted) {
  std::shared_ptr<const EndpointPolicy> policy;
  std::vector<FileStamp> stamps;
  std::vector<std::string> warnings;
  zarvo::Error err = build(&policy, &stamps, &warnings);
  // Kept even when the load failed, so that a broken file is not read again at each look, but when
  // it changes or while unsettled_ is set.
  stamps_ = std::move(stamps);
  unsettled_ = recentlyChanged(stamps_);
  // err is tested first because policy is null after a failed build.
  if (err.ok() && (policy->tls != nullptr) != tls_) {
    err = zarvo::Error::Message(
        tls_ ? "it is for plain HTTP and the server speaks TLS: switching needs a restart"
             : "it is for TLS and the server speaks plain HTTP: switching needs a restart");
  }
  if (err.failed()) {
    config::logError(
        "HTTP server - reading %s again (%s) failed; the configuration in force is kept: %v",
        describe(source_), why, err);
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(policyMu_);
    policy_ = std::move(policy);
  }
  for (const std::string& w : warnings) config::logOperatorWarn("%s", w);
  config::logAt(noted ? config::Level::kInfo : config::Level::kDebug,
                "HTTP server - read %s again (%s): new connections and requests use it",
                describe(source_), why);
  return true;
}

// Does not take ownership: the object must stay alive for as long as it is installed, and null
// takes it out.
void setProcessSecurity(EndpointSecurity* security) {
  processSecurity.store(security);
}

// True means that a reload was tried, not that it succeeded. reload() locks and allocates, so this
// is to be called from an ordinary thread, not inside a signal handler.
bool reloadProcessSecurity() {
  EndpointSecurity* s = processSecurity.load();
  if (s == nullptr || !s->reloadable()) return false;
  (void)s->reload();
  return true;
}

}  // namespace xbprom
