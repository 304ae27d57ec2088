// What the endpoint enforces (TLS, client certificates, basic
// authentication, response headers) and its rotation without a restart.
//
// The source is the web configuration file, or else the exporter's own
// certificate and key settings, or else nothing (plain HTTP, no
// credentials). Each load makes one immutable EndpointPolicy; a connection
// takes the policy in force when it begins its TLS handshake, a request when
// it arrives, and keeps it for as long as it needs it.
//
// Reload: at most once a second, on request (current()), the file and every
// file it names are looked at (modification and change times, size, inode);
// when one changed, everything is read again (and once more at the next
// look when a file had changed just before it was read, which a stamp of the
// file system's coarse clock could miss). reload() does the same at once, for
// SIGHUP. A load that fails keeps the policy in force and logs why; once the
// files change again, they are read again. Whether the endpoint speaks TLS
// at all is fixed when the server starts: a change that would switch it on
// or off is refused the same way. Each load warns of a certificate that has
// expired or expires within 14 days.
//
// All member functions may be called from any thread.
#ifndef XB_PROMETHEUS_WEBSECURITY_H
#define XB_PROMETHEUS_WEBSECURITY_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "cmd/xb_prometheus/basicauth.h"
#include "cmd/xb_prometheus/tlsconfig.h"
#include "pkg/config/webconfig.h"
#include "zarvo/base/xbierror.h"

namespace xbprom {

struct EndpointPolicy {
  std::shared_ptr<const TlsContext> tls;  // null: plain HTTP
  std::shared_ptr<BasicAuth> users;       // null: no credentials asked
  std::vector<config::HttpHeader> headers;
};

// Where the policy comes from. The web configuration file wins over the
// certificate and key settings.
struct SecuritySource {
  std::string webConfigFile;
  std::string certFile;
  std::string keyFile;
};

class EndpointSecurity {
 public:
  using Clock = std::chrono::steady_clock;

  // Loads the policy of `source`, logging its warnings. The error of a file
  // that cannot be read or parsed names the file; that of TLS material that
  // does not load names the setting and the file. `checkInterval`: how
  // often current() looks at the files.
  [[nodiscard]] static zarvo::Error Load(const SecuritySource& source,
                                         std::unique_ptr<EndpointSecurity>* out,
                                         Clock::duration checkInterval = std::chrono::seconds(1));

  bool tls() const { return tls_; }
  // True when there are files to read again.
  bool reloadable() const;

  // The policy in force, after looking at the files when checkInterval has
  // passed since the last look.
  std::shared_ptr<const EndpointPolicy> current();
  // Reads everything again now; false when the load failed (and was logged).
  bool reload();

 private:
  struct FileStamp {
    std::string path;
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    int64_t mtimeNs = 0;
    int64_t ctimeNs = 0;
    bool operator==(const FileStamp&) const = default;
  };
  static std::vector<FileStamp> stampsOf(const std::vector<std::string>& files);
  // True when a file of `stamps` changed within the last second.
  static bool recentlyChanged(const std::vector<FileStamp>& stamps);

  EndpointSecurity(SecuritySource source, Clock::duration checkInterval);
  // Builds the policy of the source, the stamps of the files it looked at
  // (also when it fails) and the warnings to log once it is in force.
  zarvo::Error build(std::shared_ptr<const EndpointPolicy>* policy, std::vector<FileStamp>* stamps,
                     std::vector<std::string>* warnings) const;
  // Loads and installs; `why` says what started it, for the log, where a
  // success is at info level when `noted`, else at debug level.
  bool reloadLocked(const char* why, bool noted = true);

  const SecuritySource source_;
  const Clock::duration checkInterval_;
  bool tls_ = false;
  std::atomic<Clock::rep> nextCheck_{0};

  std::mutex reloadMu_;            // one load at a time; guards stamps_ and unsettled_
  std::vector<FileStamp> stamps_;  // of the files read by the last load tried
  bool unsettled_ = false;         // those files had changed just before
  mutable std::mutex policyMu_;    // guards policy_
  std::shared_ptr<const EndpointPolicy> policy_;
};

// The policy of the process's server, for SIGHUP: installed by startServer.
void setProcessSecurity(EndpointSecurity* security);
// Reads the files of the process's policy again when it has any (the outcome
// is logged); false when it has none.
bool reloadProcessSecurity();

}  // namespace xbprom

#endif  // XB_PROMETHEUS_WEBSECURITY_H
