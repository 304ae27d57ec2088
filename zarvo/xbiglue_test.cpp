/*
 * Checks that the C glue fills the connection structures, raises their versions and releases what
 * it was given. Each test builds a structure on the stack, hands it heap copies that the set
 * functions then own, and inspects the fields before and after the free call. For secrets, a block
 * is registered with the fake before its release, and the bytes it held on release are read from
 * releasedSecrets, since the block itself is gone by then.
 */
#include "zarvo/xbiglue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "zarvo/testing/xbmfake.h"

namespace zarvo {
namespace {

using xbmtest::Fake;

class GlueTest : public ::testing::Test {
 protected:
  void SetUp() override { Fake::get().reset(); }
  // The set functions give their text back through xbiFreeUnmanaged or xbiFreeSecret, so a test
  // has to pass a block from the matching allocator, not a literal.
  char* copy(const std::string& s) { return xbiCopyUnmanaged(s.data(), s.size()); }
};

TEST_F(GlueTest, Sizes) {
  EXPECT_EQ(getMaxCDLength(), 1992);
  EXPECT_EQ(getMaxSCOLength(), 648);
  EXPECT_EQ(getMaxCSPLength(), 104);
}

TEST_F(GlueTest, CCDTUrl) {
  ::XBCNO cno{};
  cno.Version = 1;
  char* url = copy("file:///var/xb/ccdt.json");
  // 24 is the length of the text without its terminator.
  setCnoCCDTUrl(&cno, url, 24);
  EXPECT_EQ(cno.Version, 6);
  EXPECT_EQ(cno.CCDTUrlPtr, url);
  EXPECT_EQ(cno.CCDTUrlOffset, 0);
  EXPECT_EQ(cno.CCDTUrlLength, 24);
  freeCnoCCDTUrl(&cno);
  EXPECT_EQ(cno.CCDTUrlPtr, nullptr);

  // A version already higher is kept; a zero length stores no pointer, and
  // the text is released at once (the leak checker sees it otherwise).
  cno.Version = 8;
  setCnoCCDTUrl(&cno, copy("x"), 0);
  EXPECT_EQ(cno.Version, 8);
  EXPECT_EQ(cno.CCDTUrlPtr, nullptr);
  EXPECT_EQ(cno.CCDTUrlLength, 0);
}

TEST_F(GlueTest, ApplName) {
  ::XBCNO cno{};
  cno.Version = 2;
  // The filler shows whether the field was touched: it must survive the null name and be gone
  // after a real one.
  std::memset(cno.ApplName, '#', sizeof cno.ApplName);
  setCnoApplName(&cno, nullptr, 28);
  EXPECT_EQ(cno.Version, 2);
  EXPECT_EQ(cno.ApplName[0], '#');

  setCnoApplName(&cno, copy("xb_prometheus"), 28);
  EXPECT_EQ(cno.Version, 7);
  // 13 name bytes and 15 zeros make up the 28-byte field, so no filler is left behind the name.
  EXPECT_EQ(std::string(cno.ApplName, 28), "xb_prometheus" + std::string(15, '\0'));

  // At most the field's width, whatever length is given.
  const std::string longName(40, 'N');
  setCnoApplName(&cno, copy(longName), 40);
  EXPECT_EQ(std::string(cno.ApplName, 28), std::string(28, 'N'));
  EXPECT_EQ(cno.BalanceParmsPtr, nullptr);  // the field behind is untouched
}

TEST_F(GlueTest, BalanceParms) {
  ::XBCNO cno{};
  cno.Version = 1;
  setCnoBalanceParms(&cno, 2, 30, 1);
  EXPECT_EQ(cno.Version, 8);
  EXPECT_EQ(cno.BalanceParmsOffset, 0);
  ASSERT_NE(cno.BalanceParmsPtr, nullptr);
  const auto* bno = static_cast<const ::XBBNO*>(cno.BalanceParmsPtr);
  // The identifier fills its four bytes without a terminator, so the string is built with an
  // explicit length.
  EXPECT_EQ(std::string(bno->StrucId, 4), "BNO ");
  EXPECT_EQ(bno->Version, 1);
  EXPECT_EQ(bno->ApplType, 2);
  EXPECT_EQ(bno->Timeout, 30);
  EXPECT_EQ(bno->Options, 1);
  freeCnoBalanceParms(&cno);
  EXPECT_EQ(cno.BalanceParmsPtr, nullptr);
}

TEST_F(GlueTest, SecretsAreZeroedWhenReleased) {
  ::XBCSP csp{};
  csp.Version = 1;
  // Preset so that the checks can tell the two setters apart: the initial key must leave it at 1,
  // the token must replace it.
  csp.AuthenticationType = 1;
  char* key = copy("initial-key");
  setCspInitialKey(&csp, key, 11);
  EXPECT_EQ(csp.Version, 2);
  EXPECT_EQ(csp.InitialKeyPtr, key);
  EXPECT_EQ(csp.InitialKeyLength, 11);
  EXPECT_EQ(csp.AuthenticationType, 1);

  char* token = copy("eyJhbGciOi");
  setCspToken(&csp, token, 10);
  // The same structure goes from version 1 to 2 to 3, so both free functions later pass their
  // version tests.
  EXPECT_EQ(csp.Version, 3);
  EXPECT_EQ(csp.AuthenticationType, XBCSP_AUTH_ID_TOKEN);
  EXPECT_EQ(csp.TokenPtr, token);
  EXPECT_EQ(csp.TokenLength, 10);

  ::XBSCO sco{};
  sco.Version = 5;
  char* password = copy("kdb-password");
  setScoKeyRepoPassword(&sco, password, 12);
  EXPECT_EQ(sco.Version, 6);
  EXPECT_EQ(sco.KeyRepoPasswordPtr, password);
  EXPECT_EQ(sco.KeyRepoPasswordLength, 12);

  // Registered while the blocks are still allocated; the free calls below end their life.
  xbmtest::watchSecret(key, 11, "initialKey");
  xbmtest::watchSecret(token, 10, "token");
  xbmtest::watchSecret(password, 12, "keyRepoPassword");
  freeCspInitialKey(&csp);
  freeCspToken(&csp);
  freeScoKeyRepoPassword(&sco);
  EXPECT_EQ(csp.InitialKeyPtr, nullptr);
  EXPECT_EQ(csp.TokenPtr, nullptr);
  EXPECT_EQ(sco.KeyRepoPasswordPtr, nullptr);
  const auto& released = Fake::get().releasedSecrets;
  EXPECT_EQ(released.at("initialKey"), std::vector<uint8_t>(11, 0));
  EXPECT_EQ(released.at("token"), std::vector<uint8_t>(10, 0));
  EXPECT_EQ(released.at("keyRepoPassword"), std::vector<uint8_t>(12, 0));
}

TEST_F(GlueTest, SecretWithZeroLengthIsReleasedAtOnceAndZeroed) {
  ::XBCSP csp{};
  csp.Version = 1;
  char* key = copy("key");
  // The watch comes before the set call, because with length 0 that call itself releases the
  // block.
  xbmtest::watchSecret(key, 3, "initialKey");
  setCspInitialKey(&csp, key, 0);
  EXPECT_EQ(csp.InitialKeyPtr, nullptr);
  EXPECT_EQ(Fake::get().releasedSecrets.at("initialKey"), std::vector<uint8_t>(3, 0));
}

}  // namespace
}  // namespace zarvo
