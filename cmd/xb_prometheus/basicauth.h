// Basic authentication of the endpoint: the users of the web configuration
// file and the check of a request's credentials.
//
// A password is checked by bcrypt through the system's crypt library
// (libxcrypt), and the result compared with the user's hash in constant
// time. A user that does not exist costs the same bcrypt as one that does
// (against the hash of another user), so neither the time of a refusal nor
// where a password differs says anything. bcrypt is slow on purpose (tens of
// milliseconds at cost 10); a success is remembered, so that a scraper pays
// it once and not per scrape. What is remembered is a keyed hash (HMAC-SHA256
// under a random key of the process) of the user and the password, never the
// password; at most kMaxCached of them, for as long as the users stay as they
// are (a new BasicAuth starts empty).
//
// All member functions may be called from any thread.
#ifndef XB_PROMETHEUS_BASICAUTH_H
#define XB_PROMETHEUS_BASICAUTH_H

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "zarvo/base/xbisecret.h"

namespace xbprom {

// The user and password of an Authorization header.
struct Credentials {
  std::string user;
  zarvo::Secret password;
};

// Reads "Basic BASE64(user:password)" (the scheme in any letter case). False
// for any other header, for base64 that does not decode, and for a decoded
// text without ":".
bool parseBasicAuthorization(std::string_view header, Credentials* out);

class BasicAuth {
 public:
  static constexpr size_t kMaxCached = 256;

  // `users`: user name and bcrypt hash. A hash that is not of bcrypt's form
  // admits nobody.
  explicit BasicAuth(std::vector<std::pair<std::string, zarvo::Secret>> users);
  BasicAuth(const BasicAuth&) = delete;
  BasicAuth& operator=(const BasicAuth&) = delete;

  bool empty() const { return users_.empty(); }

  // True when these credentials succeeded before: no bcrypt.
  bool remembered(const Credentials& c) const;
  // Checks the password with bcrypt (slow), remembers a success.
  bool verify(const Credentials& c);
  // remembered(), else verify().
  bool check(const Credentials& c) { return remembered(c) || verify(c); }

  // How many bcrypt hashes were computed: one per verify, whatever the
  // outcome.
  uint64_t hashesComputed() const { return hashes_.load(); }
  size_t rememberedCount() const;

 private:
  using Key = std::array<unsigned char, 32>;
  Key keyOf(const Credentials& c) const;
  const zarvo::Secret* hashOf(const std::string& user) const;

  const std::vector<std::pair<std::string, zarvo::Secret>> users_;  // sorted by name
  std::atomic<uint64_t> hashes_{0};
  mutable std::mutex mu_;  // guards remembered_
  std::set<Key> remembered_;
};

// Runs the slow checks (BasicAuth::verify) on a thread of its own, so that
// the network threads never wait for bcrypt: a flood of wrong passwords
// delays only other checks, never a scrape whose credentials are remembered.
// At most `maxPending` checks wait; beyond that submit refuses.
class CredentialChecks {
 public:
  explicit CredentialChecks(size_t maxPending = 64);
  // Waits for the check in progress; the ones still waiting are dropped
  // without their callbacks.
  ~CredentialChecks();
  CredentialChecks(const CredentialChecks&) = delete;
  CredentialChecks& operator=(const CredentialChecks&) = delete;

  // Calls `done` with the verdict, on the checking thread. False (and no
  // call) when `maxPending` checks wait already. The thread starts with the
  // first check.
  bool submit(std::shared_ptr<BasicAuth> auth, Credentials c, std::function<void(bool)> done);

 private:
  struct Job {
    std::shared_ptr<BasicAuth> auth;
    Credentials credentials;
    std::function<void(bool)> done;
  };
  void run();

  const size_t maxPending_;
  std::mutex mu_;  // guards everything below
  std::condition_variable cv_;
  std::deque<Job> jobs_;
  bool stop_ = false;
  std::thread thread_;
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_BASICAUTH_H
