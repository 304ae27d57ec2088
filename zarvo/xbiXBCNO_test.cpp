/*
 * Tests what Connx hands to the client library, using a fake that records the connect calls. A
 * typical test fills an XBCNO, calls Connx and reads the recorded structures through onlyCall,
 * which expects exactly one call since the last reset. The fake is shared state, so SetUp resets
 * it and loops that connect once per case reset it again. A setenv defined here runs in front of
 * the real one to count writes of the signal-handling variable, whose start-up value is captured
 * before SetUp first clears it.
 */
#include "zarvo/xbiXBCNO.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "zarvo/testing/xbmfake.h"
#include "zarvo/xbi.h"

namespace {

constexpr const char* kSignalHandlingVar = "XBS_NO_SYNC_SIGNAL_HANDLING";

// Writes of the client library's signal-handling variable, counted by the
// setenv below. Writing the environment while other threads read it is not
// safe, so the binding must not do it on every connect.
std::atomic<int> signalHandlingWrites{0};

// The variable as it was when this file's static objects were initialised:
// after the binding's start-up code, before main and before any thread.
const std::string kSignalHandlingAtStart = [] {
  const char* v = std::getenv(kSignalHandlingVar);
  // The marker keeps an unset variable apart from one set to an empty string, and avoids building
  // a string from null.
  return std::string(v != nullptr ? v : "<unset>");
}();

}  // namespace

// Every setenv of this test program comes here first.
extern "C" int setenv(const char* name, const char* value, int overwrite) noexcept {
  using Setenv = int (*)(const char*, const char*, int);
  // RTLD_NEXT finds the next definition of setenv after this one, so the call is forwarded instead
  // of recursing. The static keeps the lookup to the first call.
  static const auto real = reinterpret_cast<Setenv>(dlsym(RTLD_NEXT, "setenv"));
  // Counts calls, not changes: writing the value the variable already holds still adds one.
  if (std::strcmp(name, kSignalHandlingVar) == 0) signalHandlingWrites++;
  return real(name, value, overwrite);
}

namespace zarvo {
namespace {

using xbmtest::Fake;

// Gives each test an empty fake and an unset signal-handling variable, so that a value seen during
// a connect was put there by Connx or by the test itself.
class ConnxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::get().reset();
    unsetenv("XBS_NO_SYNC_SIGNAL_HANDLING");
  }
  const xbmtest::ConnxCall& onlyCall() {
    // EXPECT rather than ASSERT, because ASSERT returns without a value and works only in void
    // functions. The reference returned points into the fake's records, so it has to be fetched
    // again after a reset.
    EXPECT_EQ(Fake::get().connx.size(), 1u);
    return Fake::get().connx.back();
  }
};

// Takes the array by reference so that N is its full size; the string then keeps trailing zeros,
// and the padding is compared too.
template <size_t N>
std::string field(const XBCHAR (&f)[N]) {
  return std::string(f, N);
}
// Appends zeros up to the field's width: "hw" at 256 gets 254 of them. The text must not be longer
// than the width, or the unsigned subtraction wraps round.
std::string padded(const std::string& s, size_t width) {
  return s + std::string(width - s.size(), '\0');
}

// A null options pointer still gives the library a complete version 1 structure, with the
// handle-sharing option added and the pointers for optional parts null.
TEST_F(ConnxTest, WithoutOptions) {
  auto qMgr = Connx("QM1", nullptr);
  EXPECT_TRUE(qMgr.ok()) << qMgr.error().text();
  EXPECT_EQ(qMgr.value().Name, "QM1");
  EXPECT_EQ(qMgr.value().hConn, 1);
  const auto& call = onlyCall();
  EXPECT_EQ(call.qMgrName, "QM1");
  EXPECT_EQ(call.signalHandlingEnv, "true");
  EXPECT_EQ(std::string(call.cno.StrucId, 4), "CNO ");
  EXPECT_EQ(call.cno.Version, 1);
  EXPECT_EQ(call.cno.Options, XBCNO_HANDLE_SHARE_NO_BLOCK);
  EXPECT_EQ(call.cno.ClientConnPtr, nullptr);
  EXPECT_EQ(call.cno.SSLConfigPtr, nullptr);
  EXPECT_EQ(call.cno.SecurityParmsPtr, nullptr);
  EXPECT_EQ(call.cno.CCDTUrlPtr, nullptr);
  EXPECT_EQ(call.cno.BalanceParmsPtr, nullptr);
  // An absent application name leaves 28 zero bytes, not blanks.
  EXPECT_EQ(field(call.cno.ApplName), std::string(28, '\0'));
}

// Each pair is the options given and the options expected. 0x80 is added only when neither 0x40
// nor 0x80 is set: 0x20 becomes 0xA0, while 0x40 stays alone and 0xC0 keeps both bits.
TEST_F(ConnxTest, HandleSharingIsForcedUnlessChosen) {
  const std::pair<int32_t, int32_t> cases[] = {
      {0, 0x80}, {0x40, 0x40}, {0x80, 0x80}, {0x20, 0xA0}, {0xC0, 0xC0}};
  for (auto [given, want] : cases) {
    SCOPED_TRACE(given);
    // onlyCall expects a single recorded call, so the previous case's call has to go first.
    Fake::get().reset();
    XBCNO cno = NewXBCNO();
    cno.Options = given;
    auto qMgr = Connx("QM1", &cno);
    EXPECT_TRUE(qMgr.ok());
    EXPECT_EQ(onlyCall().cno.Options, want);
    EXPECT_EQ(cno.Options, want);  // the caller's record holds it too
  }
}

// The version passed is the larger of the record's own and the highest one needed by a part
// present. A channel definition needs 2 and security parameters 5, so both together give 5; a
// record already at 3 with only a channel definition stays at 3.
TEST_F(ConnxTest, VersionIsRaisedForWhatIsPresent) {
  struct Case {
    const char* name;
    int32_t version;
    bool cd, sco, csp, bno;
    std::string ccdt, appl;
    int32_t want;
  } cases[] = {
      {"nothing", 1, false, false, false, false, "", "", 1},
      {"channel definition", 1, true, false, false, false, "", "", 2},
      {"TLS options", 1, false, true, false, false, "", "", 4},
      {"channel and security parameters", 1, true, false, true, false, "", "", 5},
      {"security parameters and CCDT", 1, false, false, true, false, "file:///ccdt.json", "", 6},
      {"application name", 1, false, false, false, false, "", "xb_prometheus", 7},
      {"balancing parameters", 1, false, false, false, true, "", "", 8},
      {"record version above the threshold kept", 3, true, false, false, false, "", "", 3},
      {"record version 9 kept", 9, true, true, true, true, "u", "a", 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake::get().reset();
    XBCNO cno = NewXBCNO();
    cno.Version = c.version;
    if (c.cd) cno.ClientConn = NewXBCD();
    // Default-constructed parts are enough here, since it is their presence and not their content
    // that raises the version.
    if (c.sco) cno.SSLConfig = XBSCO{};
    if (c.csp) cno.SecurityParms = NewXBCSP();
    if (c.bno) cno.BalanceParms = XBBNO{};
    cno.CCDTUrl = c.ccdt;
    cno.ApplName = c.appl;
    auto qMgr = Connx("QM1", &cno);
    EXPECT_EQ(onlyCall().cno.Version, c.want);
  }
}

// Compares the whole channel definition with one built by hand, so a field that is wrongly set
// shows up even if no test names it. The values differ from the defaults where they are passed on,
// which proves that they travel.
TEST_F(ConnxTest, ChannelDefinitionByteForByte) {
  XBCNO cno = NewXBCNO();
  XBCD cd = NewXBCD();
  cd.ChannelName = "SYSTEM.DEF.SVRCONN";
  cd.ConnectionName = "localhost(1414),backup(1415)";
  cd.DiscInterval = 30;      // never passed
  cd.HeartbeatInterval = 5;  // never passed
  cd.SSLClientAuth = 1;      // never passed
  cd.SecurityExit = "secexit";
  cd.SecurityUserData = "secdata";
  cd.MaxMsgLength = 104857600;
  cd.SSLCipherSpec = "ANY_TLS13";
  cd.SSLPeerName = "CN=qm1";
  cd.KeepAliveInterval = 60;
  cd.SharingConversations = 1;
  cd.PropertyControl = 2;
  cd.ClientChannelWeight = 7;
  cd.ConnectionAffinity = 0;
  cd.DefReconnect = 1;
  cd.CertificateLabel = "exporter";
  cd.MsgCompList[1] = 8;
  cno.ClientConn = cd;
  auto qMgr = Connx("QM1", &cno);
  ASSERT_TRUE(qMgr.ok());
  const auto& call = onlyCall();
  ASSERT_TRUE(call.cdBlock.has_value());

  // Starts as zeros, so each field not assigned below is expected to be zero, as is the rest of a
  // character field after its text.
  std::vector<uint8_t> want(1992, 0);
  auto* w = reinterpret_cast<::XBCD*>(want.data());
  std::memcpy(w->ChannelName, "SYSTEM.DEF.SVRCONN", 18);
  w->Version = 11;
  w->ChannelType = XBCHT_CLNTCONN;
  w->TransportType = XBXPT_TCP;
  w->BatchSize = 50;
  w->DiscInterval = 6000;
  w->ShortRetryCount = 10;
  w->ShortRetryInterval = 60;
  w->LongRetryCount = 999999999;
  w->LongRetryInterval = 1200;
  std::memcpy(w->SecurityExit, "secexit", 7);
  w->SeqNumberWrap = 999999999;
  w->MaxMsgLength = 104857600;
  w->PutAuthority = 1;
  w->DataConversion = 0;
  std::memcpy(w->SecurityUserData, "secdata", 7);
  w->MCAType = 1;
  // The lengths in these copies leave out the terminating zero; 28 is the full length of this
  // connection list.
  std::memcpy(w->ConnectionName, "localhost(1414),backup(1415)", 28);
  w->MsgRetryCount = 10;
  w->MsgRetryInterval = 1000;
  w->HeartbeatInterval = 1;
  w->NonPersistentMsgSpeed = 2;
  w->StrucLength = 1984;
  w->ExitNameLength = 128;
  w->ExitDataLength = 32;
  std::memcpy(w->SSLCipherSpec, "ANY_TLS13", 9);
  const auto* got = reinterpret_cast<const ::XBCD*>(call.cdBlock->data());
  // The address cannot be predicted, so it is taken from the result to make those bytes match; the
  // text it pointed to is checked separately at the end.
  w->SSLPeerNamePtr = got->SSLPeerNamePtr;  // the binding's copy
  w->SSLPeerNameLength = 6;
  w->SSLClientAuth = 0;
  w->KeepAliveInterval = 60;
  w->HdrCompList[0] = 0;
  w->HdrCompList[1] = -1;
  w->MsgCompList[0] = 0;
  w->MsgCompList[1] = 8;
  // Only entry 1 was changed by the test; the entries after it keep the record's default of -1.
  for (int i = 2; i < 16; i++) w->MsgCompList[i] = -1;
  w->CLWLChannelWeight = 50;
  w->SharingConversations = 1;
  w->PropertyControl = 2;
  w->MaxInstances = 999999999;
  w->MaxInstancesPerClient = 999999999;
  w->ClientChannelWeight = 7;
  w->ConnectionAffinity = 0;
  w->BatchDataLimit = 5000;
  w->UseDLQ = 2;
  w->DefReconnect = 1;
  std::memcpy(w->CertificateLabel, "exporter", 8);

  // Stops at the first difference and prints its offset, which leads to the field concerned.
  for (size_t i = 0; i < want.size(); i++) {
    ASSERT_EQ((*call.cdBlock)[i], want[i]) << "at byte " << i;
  }
  EXPECT_EQ(call.sslPeerName, "CN=qm1");
  EXPECT_EQ(call.cno.ClientConnOffset, 0);
}

// A token forces type 2 whatever type was given, and a user id turns type 0 into 1. The
// structure's version starts at 1, rises to 2 for an initial key and to 3 for a token.
TEST_F(ConnxTest, SecurityParameters) {
  struct Case {
    const char* name;
    int32_t authType;
    std::string user, password, key, token;
    int32_t wantType, wantVersion;
  } cases[] = {
      {"user id selects user and password", 0, "app", "secret", "", "", 1, 1},
      {"no user id keeps type 0", 0, "", "secret", "", "", 0, 1},
      {"token selects token even over type 1", 1, "app", "", "", "tok", 2, 3},
      {"initial key raises to version 2", 1, "app", "pw", "k1", "", 1, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fake::get().reset();
    XBCNO cno = NewXBCNO();
    XBCSP csp = NewXBCSP();
    csp.AuthenticationType = c.authType;
    csp.UserId = c.user;
    csp.Password = c.password;
    csp.InitialKey = c.key;
    csp.Token = c.token;
    cno.SecurityParms = csp;
    auto qMgr = Connx("QM1", &cno);
    const auto& call = onlyCall();
    ASSERT_TRUE(call.csp.has_value());
    const ::XBCSP& got = *call.csp;
    EXPECT_EQ(std::string(got.StrucId, 4), "CSP ");
    EXPECT_EQ(got.Version, c.wantVersion);
    EXPECT_EQ(got.AuthenticationType, c.wantType);
    EXPECT_EQ(got.CSPUserIdOffset, 0);
    EXPECT_EQ(got.CSPPasswordOffset, 0);
    EXPECT_EQ(got.InitialKeyOffset, 0);
    EXPECT_EQ(got.TokenOffset, 0);
    // The lengths count characters without a terminating zero, so "app" gives 3 and an empty text
    // 0.
    EXPECT_EQ(got.CSPUserIdLength, static_cast<int32_t>(c.user.size()));
    EXPECT_EQ(got.CSPPasswordLength, static_cast<int32_t>(c.password.size()));
    // An empty text has to reach the library as no text at all; the marker makes absence
    // comparable on both sides.
    EXPECT_EQ(call.userId.value_or("<none>"), c.user.empty() ? "<none>" : c.user);
    EXPECT_EQ(call.password.value_or("<none>"), c.password.empty() ? "<none>" : c.password);
    EXPECT_EQ(call.initialKey.value_or("<none>"), c.key.empty() ? "<none>" : c.key);
    EXPECT_EQ(call.token.value_or("<none>"), c.token.empty() ? "<none>" : c.token);
  }
}

// Uses secrets of different lengths, so that each released copy can be recognised by its size as
// well as its name.
TEST_F(ConnxTest, SecretCopiesAreZeroedBeforeRelease) {
  XBCNO cno = NewXBCNO();
  XBCSP csp = NewXBCSP();
  csp.UserId = "app";
  csp.Password = "s3cr3t-pw";
  csp.InitialKey = "initial-key";
  csp.Token = "tok.en.value";
  cno.SecurityParms = csp;
  XBSCO sco;
  sco.KeyRepoPassword = "kdb-pw";
  cno.SSLConfig = sco;
  auto qMgr = Connx("QM1", &cno);
  ASSERT_TRUE(qMgr.ok());

  // The library saw the secrets...
  const auto& call = onlyCall();
  // The fake took these values during the connect; the binding's copies have been released by now.
  EXPECT_EQ(call.password, "s3cr3t-pw");
  EXPECT_EQ(call.initialKey, "initial-key");
  EXPECT_EQ(call.token, "tok.en.value");
  EXPECT_EQ(call.keyRepoPassword, "kdb-pw");
  // ...and every copy was overwritten with zeros before it was released.
  const auto& released = Fake::get().releasedSecrets;
  // The vector's size is the secret's length, 9 for "s3cr3t-pw", so a copy wiped only in part
  // fails. A copy that was never released fails too, because at throws for a missing name.
  EXPECT_EQ(released.at("password"), std::vector<uint8_t>(9, 0));
  EXPECT_EQ(released.at("initialKey"), std::vector<uint8_t>(11, 0));
  EXPECT_EQ(released.at("token"), std::vector<uint8_t>(12, 0));
  EXPECT_EQ(released.at("keyRepoPassword"), std::vector<uint8_t>(6, 0));
  // The caller's record is left as it was.
  EXPECT_EQ(cno.SecurityParms->Password, "s3cr3t-pw");
}

// Connects twice with the same record: without a key repository password the TLS structure is
// version 5, and adding one raises it to 6.
TEST_F(ConnxTest, TLSOptions) {
  XBCNO cno = NewXBCNO();
  XBSCO sco;
  sco.KeyRepository = "/var/xb/ssl/key";
  sco.CryptoHardware = "hw";
  sco.KeyResetCount = 1000;
  sco.FipsRequired = true;
  sco.EncryptionPolicySuiteB = {1, 2, 3, 4};
  sco.CertificateValPolicy = 1;
  sco.CertificateLabel = "label";
  cno.SSLConfig = sco;
  auto qMgr = Connx("QM1", &cno);
  const auto& call = onlyCall();
  ASSERT_TRUE(call.sco.has_value());
  const ::XBSCO& got = *call.sco;
  EXPECT_EQ(std::string(got.StrucId, 4), "SCO ");
  EXPECT_EQ(got.Version, 5);  // no key repository password
  EXPECT_EQ(field(got.KeyRepository), padded("/var/xb/ssl/key", 256));
  EXPECT_EQ(field(got.CryptoHardware), padded("hw", 256));
  EXPECT_EQ(got.AuthInfoRecCount, 0);
  EXPECT_EQ(got.AuthInfoRecOffset, 0);
  EXPECT_EQ(got.AuthInfoRecPtr, nullptr);
  EXPECT_EQ(got.KeyResetCount, 1000);
  EXPECT_EQ(got.FipsRequired, 1);
  EXPECT_EQ(got.EncryptionPolicySuiteB[0], 1);
  EXPECT_EQ(got.EncryptionPolicySuiteB[3], 4);
  EXPECT_EQ(got.CertificateValPolicy, 1);
  EXPECT_EQ(field(got.CertificateLabel), padded("label", 64));
  EXPECT_EQ(got.KeyRepoPasswordPtr, nullptr);
  EXPECT_EQ(got.KeyRepoPasswordLength, 0);

  // Drops the first call's record, so call and got must not be used from here on.
  Fake::get().reset();
  cno.SSLConfig->KeyRepoPassword = "pw";
  auto qMgr2 = Connx("QM1", &cno);
  EXPECT_EQ(onlyCall().sco->Version, 6);
  EXPECT_EQ(onlyCall().sco->KeyRepoPasswordLength, 2);
  EXPECT_EQ(onlyCall().sco->KeyRepoPasswordOffset, 0);
}

TEST_F(ConnxTest, CCDTApplicationNameAndBalancing) {
  XBCNO cno = NewXBCNO();
  cno.CCDTUrl = "file:///var/xb/ccdt.json";
  cno.ApplName = "an application name longer than 28";
  cno.BalanceParms = XBBNO{3, 10, 1};
  auto qMgr = Connx("QM1", &cno);
  const auto& call = onlyCall();
  EXPECT_EQ(call.cno.Version, 8);
  EXPECT_EQ(call.ccdtUrl, "file:///var/xb/ccdt.json");
  EXPECT_EQ(call.cno.CCDTUrlOffset, 0);
  // The name is cut at 28 characters, in the middle of "than", and fills the field without a
  // terminating zero.
  EXPECT_EQ(field(call.cno.ApplName), "an application name longer t");
  ASSERT_TRUE(call.bno.has_value());
  EXPECT_EQ(std::string(call.bno->StrucId, 4), "BNO ");
  EXPECT_EQ(call.bno->Version, 1);
  EXPECT_EQ(call.bno->ApplType, 3);
  EXPECT_EQ(call.bno->Timeout, 10);
  EXPECT_EQ(call.bno->Options, 1);
  EXPECT_EQ(call.cno.BalanceParmsOffset, 0);
}

// A connect that ends with a warning reports an error and still fills the value, so the caller
// keeps handle 42 and can go on using or closing it.
TEST_F(ConnxTest, WarningIsAnErrorAndTheHandleIsKept) {
  Fake::get().onConnx = [](::XBCNO*, XBHCONN* h, XBLONG* cc, XBLONG* rc) {
    *h = 42;
    *cc = XBCC_WARNING;
    *rc = 2002;
  };
  auto qMgr = Connx("QM2", nullptr);
  ASSERT_TRUE(qMgr.error().isXBReturn());
  EXPECT_EQ(qMgr.error().compCode(), XBCC_WARNING);
  EXPECT_EQ(qMgr.error().reason(), 2002);
  EXPECT_EQ(qMgr.error().xbReturn()->verb, "XBCONNX");
  EXPECT_EQ(qMgr.value().hConn, 42);
  EXPECT_EQ(qMgr.value().Name, "QM2");
}

// The variable is changed behind the binding's back between two connects; the second must put
// "true" back before it reaches the library.
TEST_F(ConnxTest, EnvironmentIsSetOnEveryCall) {
  auto q1 = Connx("QM1", nullptr);
  setenv("XBS_NO_SYNC_SIGNAL_HANDLING", "false", 1);
  auto q2 = Connx("QM1", nullptr);
  ASSERT_EQ(Fake::get().connx.size(), 2u);
  EXPECT_EQ(Fake::get().connx[1].signalHandlingEnv, "true");
}

// Covers both sides of the rule: no write while the variable already holds "true", exactly one
// after it was removed.
TEST_F(ConnxTest, EnvironmentIsSetAtStartAndWrittenOnlyWhenItChanged) {
  // Reads the captured value, since SetUp has already unset the variable itself.
  EXPECT_EQ(kSignalHandlingAtStart, "true");

  setenv(kSignalHandlingVar, "true", 1);
  // Zeroed after the test's own setenv, which went through the counter as well.
  signalHandlingWrites = 0;
  for (int i = 0; i < 3; i++) {
    auto qMgr = Connx("QM1", nullptr);
  }
  EXPECT_EQ(signalHandlingWrites, 0) << "a variable that holds true is left alone";

  // Removal does not pass through the counting setenv, so the single write expected next is the
  // binding's.
  unsetenv(kSignalHandlingVar);
  auto q2 = Connx("QM1", nullptr);
  EXPECT_EQ(signalHandlingWrites, 1);

  // Three connects from the loop and one after the removal.
  ASSERT_EQ(Fake::get().connx.size(), 4u);
  for (const auto& call : Fake::get().connx) EXPECT_EQ(call.signalHandlingEnv, "true");
}

// Spells the defaults out as numbers, so a change to a record's initialiser is noticed even when
// it still uses a named constant.
TEST(XBCNORecordsTest, Defaults) {
  const XBCNO cno = NewXBCNO();
  EXPECT_EQ(cno.Version, 1);
  EXPECT_EQ(cno.Options, 0);
  EXPECT_FALSE(cno.SecurityParms || cno.ClientConn || cno.SSLConfig || cno.BalanceParms);
  const XBCD cd = NewXBCD();
  EXPECT_EQ(cd.DiscInterval, 6000);
  EXPECT_EQ(cd.MaxMsgLength, 4194304);
  EXPECT_EQ(cd.HeartbeatInterval, 1);
  EXPECT_EQ(cd.SSLClientAuth, 0);
  EXPECT_EQ(cd.KeepAliveInterval, -1);
  EXPECT_EQ(cd.SharingConversations, 10);
  EXPECT_EQ(cd.PropertyControl, 0);
  EXPECT_EQ(cd.ClientChannelWeight, 0);
  EXPECT_EQ(cd.ConnectionAffinity, 1);
  EXPECT_EQ(cd.DefReconnect, 0);
  EXPECT_EQ(cd.HdrCompList, (std::array<int32_t, 2>{0, -1}));
  EXPECT_EQ(cd.MsgCompList[0], 0);
  for (size_t i = 1; i < 16; i++) EXPECT_EQ(cd.MsgCompList[i], -1);
  const XBCSP csp = NewXBCSP();
  EXPECT_EQ(csp.AuthenticationType, 0);
  EXPECT_TRUE(csp.UserId.empty() && csp.Password.empty());
}

}  // namespace
}  // namespace zarvo
