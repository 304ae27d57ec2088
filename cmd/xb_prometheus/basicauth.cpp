/*
 * Turns an Authorization header into a user and a password and decides whether they are admitted.
 * BasicAuth first looks for their keyed hash among past successes and otherwise runs one bcrypt,
 * against the user's own hash or a substitute. CredentialChecks moves that work to one thread fed
 * by a bounded queue, and hands the verdict to a callback there. The user list is fixed at
 * construction and read without a lock; the remembered set and the job queue each have a mutex.
 */
#include "cmd/xb_prometheus/basicauth.h"

#include <crypt.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/rand.h>
#include <pthread.h>
#include <string.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>

#include "pkg/config/webconfig.h"

namespace xbprom {

namespace {

// Compares the scheme of an Authorization header.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

int base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with its padding; false for anything else.
bool decodeBase64(std::string_view in, zarvo::Secret* out) {
  out->clear();
  if (in.size() % 4 != 0) return false;
  size_t pad = 0;
  while (pad < 2 && pad < in.size() && in[in.size() - 1 - pad] == '=') pad++;
  out->reserve(in.size() / 4 * 3);
  uint32_t bits = 0;
  int count = 0;
  for (size_t i = 0; i < in.size() - pad; i++) {
    const int v = base64Value(in[i]);
    if (v < 0) return false;
    bits = bits << 6 | static_cast<uint32_t>(v);
    if (++count == 4) {
      out->push_back(static_cast<char>(bits >> 16));
      out->push_back(static_cast<char>(bits >> 8));
      out->push_back(static_cast<char>(bits));
      bits = 0;
      count = 0;
    }
  }
  if (count == 3) {
    bits <<= 6;
    out->push_back(static_cast<char>(bits >> 16));
    out->push_back(static_cast<char>(bits >> 8));
  } else if (count == 2) {
    // Two characters carry 12 bits, of which the top 8 are the byte: for "YQ==" the values 24 and
    // 16 make 1552, shifted to 6356992, whose top byte is 97, 'a'.
    bits <<= 12;
    out->push_back(static_cast<char>(bits >> 16));
  } else if (count == 1) {
    return false;
  }
  return true;
}

// The key of the remembered credentials, drawn once per process.
const std::array<unsigned char, 32>& processKey() {
  static const std::array<unsigned char, 32> key = [] {
    std::array<unsigned char, 32> k{};
    // Keys made from predictable bytes would not be secret, so a failure ends the process.
    if (RAND_bytes(k.data(), static_cast<int>(k.size())) != 1) std::abort();
    return k;
  }();
  return key;
}

// A setting of bcrypt's form for checks that admit nobody: what a password
// is hashed with when no user has a hash to compare it with.
const zarvo::Secret& decoyHash() {
  static const zarvo::Secret hash("$2b$10$" + std::string(53, '.'));
  return hash;
}

// `s` and a NUL after it, as crypt reads its texts.
zarvo::Secret cText(const zarvo::Secret& s) {
  zarvo::Secret out;
  out.reserve(s.size() + 1);
  out.append(s.view());
  out.push_back('\0');
  return out;
}

// Hashes `password` with the setting of `hash` and compares the result with
// `hash` in constant time. A password that holds a NUL byte matches nothing:
// crypt would read it only up to that byte.
bool bcryptMatches(const zarvo::Secret& password, const zarvo::Secret& hash) {
  const zarvo::Secret phrase = cText(password);
  const zarvo::Secret setting = cText(hash);
  const auto data = std::make_unique<crypt_data>();  // zeroed
  const char* out = crypt_rn(phrase.data(), setting.data(), data.get(), sizeof(crypt_data));
  // The lengths must agree first, as CRYPTO_memcmp reads hash.size() bytes from both sides.
  const bool same = out != nullptr && std::strlen(out) == hash.size() &&
                    CRYPTO_memcmp(out, hash.data(), hash.size()) == 0;
  // The result lies inside this buffer, so the wipe comes after the comparison. Unlike a plain
  // memset before a free, explicit_bzero is not optimised away.
  explicit_bzero(data.get(), sizeof(crypt_data));
  // The NUL test comes after the hashing, so that this refusal costs a bcrypt too.
  return same && password.view().find('\0') == std::string_view::npos;
}

}  // namespace

bool parseBasicAuthorization(std::string_view header, Credentials* out) {
  constexpr std::string_view kScheme = "Basic ";
  if (!startsWithNoCase(header, kScheme)) return false;
  std::string_view encoded = header.substr(kScheme.size());
  while (!encoded.empty() && encoded.front() == ' ') encoded.remove_prefix(1);
  while (!encoded.empty() && encoded.back() == ' ') encoded.remove_suffix(1);
  zarvo::Secret decoded;
  if (!decodeBase64(encoded, &decoded)) return false;
  const size_t colon = decoded.view().find(':');
  // An empty encoded text decodes to nothing and is refused here. `out` is written only after this
  // last check.
  if (colon == std::string_view::npos) return false;
  out->user.assign(decoded.view().substr(0, colon));
  out->password.assign(decoded.view().substr(colon + 1));
  return true;
}

BasicAuth::BasicAuth(std::vector<std::pair<std::string, zarvo::Secret>> users)
    : users_([&] {
        std::sort(users.begin(), users.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
        // `users` is a captured reference, not a local of the lambda, so without std::move the
        // list would be copied.
        return std::move(users);
      }()) {}

// A binary search that relies on the constructor's sort. The pointer stays valid as long as this
// object, since users_ never changes.
const zarvo::Secret* BasicAuth::hashOf(const std::string& user) const {
  const auto it = std::lower_bound(
      users_.begin(), users_.end(), user,
      [](const auto& entry, const std::string& name) { return entry.first < name; });
  if (it == users_.end() || it->first != user) return nullptr;
  return &it->second;
}

BasicAuth::Key BasicAuth::keyOf(const Credentials& c) const {
  // The user's length first, so that no two pairs run together.
  const uint64_t userLength = c.user.size();
  // User "ab" with password "c" and user "a" with "bc" both join to "abc", but the lengths 2 and 1
  // in front keep their keys apart.
  zarvo::Secret text;
  text.reserve(sizeof userLength + c.user.size() + c.password.size());
  text.append(std::string_view(reinterpret_cast<const char*>(&userLength), sizeof userLength));
  text.append(c.user);
  text.append(c.password.view());
  Key key{};
  unsigned int length = 0;
  const auto& k = processKey();
  HMAC(EVP_sha256(), k.data(), static_cast<int>(k.size()),
       reinterpret_cast<const unsigned char*>(text.data()), text.size(), key.data(), &length);
  return key;
}

bool BasicAuth::remembered(const Credentials& c) const {
  const Key key = keyOf(c);
  std::lock_guard<std::mutex> lock(mu_);
  return remembered_.count(key) != 0;
}

size_t BasicAuth::rememberedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return remembered_.size();
}

bool BasicAuth::verify(const Credentials& c) {
  const zarvo::Secret* own = hashOf(c.user);
  const bool usable = own != nullptr && config::isBcryptHash(own->view());
  // Without a usable hash of its own, a password is hashed all the same,
  // with the setting of another user, and refused.
  const zarvo::Secret* compared = usable ? own : &decoyHash();
  if (!usable) {
    for (const auto& [name, hash] : users_) {
      if (config::isBcryptHash(hash.view())) {
        compared = &hash;
        break;
      }
    }
  }
  hashes_++;
  // bcryptMatches stands left of && so that it runs even when its result cannot count. `usable`
  // then refuses a password that happens to match the borrowed hash.
  const bool ok = bcryptMatches(c.password, *compared) && usable;
  if (ok) {
    const Key key = keyOf(c);
    std::lock_guard<std::mutex> lock(mu_);
    // A full set is emptied as a whole: with 256 entries stored, the next success leaves one, and
    // the earlier users pay one more bcrypt each.
    if (remembered_.size() >= kMaxCached) remembered_.clear();
    remembered_.insert(key);
  }
  return ok;
}

CredentialChecks::CredentialChecks(size_t maxPending) : maxPending_(maxPending) {}

// stop_ is set under the lock so that run cannot miss it between its test and its wait. Must not
// be called on the checking thread, for instance from a `done` callback, because a thread cannot
// join itself.
CredentialChecks::~CredentialChecks() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    stop_ = true;
    jobs_.clear();
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool CredentialChecks::submit(std::shared_ptr<BasicAuth> auth, Credentials c,
                              std::function<void(bool)> done) {
  {
    std::lock_guard<std::mutex> lock(mu_);
    // jobs_ holds only waiting checks, as run removes a job before it starts it: with a bound of
    // 2, one can run while two wait.
    if (stop_ || jobs_.size() >= maxPending_) return false;
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
    jobs_.push_back({std::move(auth), std::move(c), std::move(done)});
  }
  cv_.notify_one();
  return true;
}

void CredentialChecks::run() {
  pthread_setname_np(pthread_self(), "xb_auth");
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [&] { return stop_ || !jobs_.empty(); });
      if (stop_) return;
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    // Runs without the lock, so bcrypt does not hold up submit. Calling check rather than verify
    // lets a job find a success that an equal job ahead of it has just stored.
    const bool ok = job.auth->check(job.credentials);
    job.done(ok);
  }
}

}  // namespace xbprom
