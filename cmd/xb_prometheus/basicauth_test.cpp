/*
 * Tests header parsing, password checks and the checking thread. Refusals are compared by the
 * number of bcrypt hashes rather than by time, and the thread test is steered with a held callback
 * instead of sleeps. The BasicAuthTest fixture gives its tests one user list, with two usable
 * hashes and one that is not of bcrypt's form.
 */
#include "cmd/xb_prometheus/basicauth.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"

namespace xbprom {
namespace {

zarvo::Secret bcryptHash(const std::string& password, const char* prefix = "$2b$") {
  return zarvo::Secret(servertest::bcryptHash(password, prefix));
}

// `password` is a string_view, so that a text with a NUL byte inside keeps its full length.
Credentials credentials(std::string user, std::string_view password) {
  Credentials c;
  c.user = std::move(user);
  c.password.assign(password);
  return c;
}

TEST(BasicAuthorizationTest, ReadsTheUserAndPasswordOfTheHeader) {
  struct Case {
    std::string header;
    bool ok;
    std::string user, password;
  };
  const Case cases[] = {
      {"Basic YWxpY2U6czNjcmV0", true, "alice", "s3cret"},
      {"basic YWxpY2U6czNjcmV0", true, "alice", "s3cret"},
      {"BASIC   YWxpY2U6czNjcmV0  ", true, "alice", "s3cret"},
      {"Basic YTpiOmM=", true, "a", "b:c"},  // the first ":" ends the user
      {"Basic YWxpY2U6", true, "alice", ""},
      {"Basic OnB3", true, "", "pw"},
      {"Basic YQ==", false, "", ""},               // no ":"
      {"Basic YWxpY2U6czNjcmV0=", false, "", ""},  // not a whole base64 text
      {"Basic YWxp!2U6czNjcmV0", false, "", ""},
      {"Basic YW=pY2U6", false, "", ""},
      {"Basic ", false, "", ""},
      {"Bearer YWxpY2U6czNjcmV0", false, "", ""},
      {"YWxpY2U6czNjcmV0", false, "", ""},
      {"", false, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    Credentials got;
    ASSERT_EQ(parseBasicAuthorization(c.header, &got), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got.user, c.user);
    EXPECT_EQ(got.password, c.password);
  }
}

class BasicAuthTest : public ::testing::Test {
 protected:
  // The names are not given in sorted order, so lookups depend on the constructor's sort. Once
  // sorted, "broken" comes first but is not usable, and the hash borrowed for it and for unknown
  // users is that of "grafana".
  void SetUp() override {
    std::vector<std::pair<std::string, zarvo::Secret>> users;
    users.emplace_back("prometheus", bcryptHash("correct horse"));
    users.emplace_back("grafana", bcryptHash("battery staple", "$2y$"));
    users.emplace_back("broken", zarvo::Secret("ab"));  // a DES salt, not bcrypt
    auth_ = std::make_unique<BasicAuth>(std::move(users));
  }
  std::unique_ptr<BasicAuth> auth_;
};

// Every refusal costs one bcrypt, wherever the password differs and whether
// or not the user exists, so its time tells nothing; a success is
// remembered and costs no bcrypt again.
TEST_F(BasicAuthTest, EveryCheckCostsOneBcryptAndASuccessIsRemembered) {
  struct Case {
    const char* name;
    std::string user;
    std::string password;
    bool ok;
  };
  // The NUL case passes the length 18 (13 + 1 + 4), because a std::string built from the bare
  // literal would stop at the NUL and hold the right password.
  const Case cases[] = {
      {"differs at the first byte", "prometheus", "Correct horse", false},
      {"differs at the last byte", "prometheus", "correct horsE", false},
      {"one byte longer", "prometheus", "correct horse!", false},
      {"empty", "prometheus", "", false},
      {"another user's password", "prometheus", "battery staple", false},
      {"unknown user", "nobody", "correct horse", false},
      {"user of another letter case", "Prometheus", "correct horse", false},
      {"a hash not of bcrypt", "broken", "ab", false},
      {"cut at a NUL byte", "prometheus", std::string("correct horse\0more", 18), false},
      {"right", "prometheus", "correct horse", true},
      {"right, $2y$", "grafana", "battery staple", true},
  };
  // The cases share one auth_, so the hash count keeps growing and is read anew for each of them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Credentials cr = credentials(c.user, c.password);
    EXPECT_FALSE(auth_->remembered(cr));
    const uint64_t before = auth_->hashesComputed();
    EXPECT_EQ(auth_->check(cr), c.ok);
    EXPECT_EQ(auth_->hashesComputed(), before + 1);
    EXPECT_EQ(auth_->remembered(cr), c.ok);
    EXPECT_EQ(auth_->check(cr), c.ok);
    // The second check of a right password finds it remembered, which makes 1 hash in total; a
    // wrong one is hashed again, which makes 2.
    EXPECT_EQ(auth_->hashesComputed(), before + (c.ok ? 1 : 2));
  }
  EXPECT_EQ(auth_->rememberedCount(), 2u);
}

// The remembered key covers the user and the password apart: one pair does
// not stand for another whose texts run together the same.
TEST_F(BasicAuthTest, ARememberedPairStandsForNoOther) {
  ASSERT_TRUE(auth_->check(credentials("prometheus", "correct horse")));
  // Both pairs join to "prometheuscorrect horse"; only the user length in the key, 10 against 9,
  // tells them apart.
  EXPECT_FALSE(auth_->remembered(credentials("prometheu", "scorrect horse")));
  EXPECT_FALSE(auth_->remembered(credentials("prometheus", "correct hors")));
  EXPECT_FALSE(auth_->remembered(credentials("grafana", "correct horse")));
}

TEST(BasicAuthBoundTest, AtMostKMaxCachedSuccessesAreRemembered) {
  const zarvo::Secret hash = bcryptHash("pw");
  std::vector<std::pair<std::string, zarvo::Secret>> users;
  // One user more than the bound, 257 in all. They share one hash, so the setup computes a single
  // bcrypt and the checks one each.
  for (size_t i = 0; i <= BasicAuth::kMaxCached; i++)
    users.emplace_back("u" + std::to_string(i), hash);
  BasicAuth auth(std::move(users));
  for (size_t i = 0; i <= BasicAuth::kMaxCached; i++) {
    ASSERT_TRUE(auth.check(credentials("u" + std::to_string(i), "pw")));
    EXPECT_LE(auth.rememberedCount(), BasicAuth::kMaxCached);
  }
  // The check of u256 met 256 entries, emptied the set and stored its own key, so the newest
  // success is present.
  EXPECT_TRUE(auth.remembered(credentials("u" + std::to_string(BasicAuth::kMaxCached), "pw")));
}

// With no user to borrow a hash from, verify falls back to decoyHash, so even this refusal counts
// one hash.
TEST(BasicAuthEmptyTest, NoUsersAdmitNobodyAndStillHash) {
  BasicAuth auth({});
  EXPECT_TRUE(auth.empty());
  EXPECT_FALSE(auth.check(credentials("", "")));
  EXPECT_EQ(auth.hashesComputed(), 1u);
}

TEST(CredentialChecksTest, ChecksRunOnTheirOwnThreadAndWaitersAreBounded) {
  std::vector<std::pair<std::string, zarvo::Secret>> users;
  users.emplace_back("prometheus", bcryptHash("pw"));
  auto auth = std::make_shared<BasicAuth>(std::move(users));

  CredentialChecks checks(2);
  // The first check holds the thread in its callback until released; two
  // more wait; the fourth is refused.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::mutex mu;
  std::condition_variable cv;
  bool holding = false;
  std::vector<std::pair<int, bool>> verdicts;
  std::thread::id checker;
  auto done = [&](int n) {
    return [&, n](bool ok) {
      // Only the first callback blocks. It waits without holding `mu`, so that the test can take
      // `mu` and see `holding`.
      if (n == 0) {
        {
          std::lock_guard<std::mutex> lock(mu);
          holding = true;
        }
        cv.notify_all();
        released.wait();
      }
      std::lock_guard<std::mutex> lock(mu);
      checker = std::this_thread::get_id();
      verdicts.emplace_back(n, ok);
      cv.notify_all();
    };
  };
  ASSERT_TRUE(checks.submit(auth, credentials("prometheus", "pw"), done(0)));
  {
    std::unique_lock<std::mutex> lock(mu);
    // Until the first job has left the queue it still counts as waiting, and the third submit
    // could be refused instead of the fourth.
    ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return holding; }));
  }
  EXPECT_TRUE(checks.submit(auth, credentials("prometheus", "wrong"), done(1)));
  EXPECT_TRUE(checks.submit(auth, credentials("nobody", "pw"), done(2)));
  EXPECT_FALSE(checks.submit(auth, credentials("prometheus", "pw"), done(3)));
  release.set_value();
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return verdicts.size() == 3; }));
  // One thread takes the jobs in the order of submission, so the verdicts arrive as 0, 1, 2; the
  // refused job 3 adds none.
  EXPECT_EQ(verdicts[0], std::make_pair(0, true));
  EXPECT_EQ(verdicts[1], std::make_pair(1, false));
  EXPECT_EQ(verdicts[2], std::make_pair(2, false));
  EXPECT_NE(checker, std::this_thread::get_id());
}

}  // namespace
}  // namespace xbprom
