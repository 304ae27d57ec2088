/*
 * Turns a connection record into the block of C structures that the client library reads, and
 * releases that block again. copyCNOtoC fills the caller's structure and hangs separately
 * allocated channel, TLS and security blocks on it, one for each optional part that is present.
 * copyCNOfromC is its counterpart and runs after the library call on the same structure: it finds
 * what to release from the pointers stored there, not from the record. The two must stay in step,
 * so a pointer added on the filling side needs a release on the other.
 */
#include "zarvo/xbiXBCNO.h"

#include <cstring>

#include "zarvo/xbiglue.h"
#include "zarvo/xbiutil.h"

namespace zarvo {

namespace {

// The count is in bytes and leaves out a terminating NUL, so "CN=qm1" gives 6.
XBLONG lengthOf(std::string_view s) {
  return static_cast<XBLONG>(s.size());
}

// Copies of secrets are released with xbiFreeSecret, which wipes them.
char* unmanagedCopy(std::string_view s) {
  return xbiCopyUnmanaged(s.data(), s.size());
}

::XBCD* newChannelDefinition(const XBCD& r) {
  // Allocated at the maximum length the library layer reports, not at the size of the fields set
  // here. The caller owns the block, and copyCNOfromC frees it together with the peer name.
  auto* cd = static_cast<::XBCD*>(xbiAllocUnmanaged(static_cast<size_t>(getMaxCDLength())));
  // The block is zero-filled: every text field not named below is empty and
  // every exit, cluster and long user id pointer is none.
  setXBIString(cd->ChannelName, r.ChannelName, sizeof cd->ChannelName);
  cd->Version = XBCD_VERSION_11;
  cd->StrucLength = XBCD_LENGTH_11;
  cd->ChannelType = XBCHT_CLNTCONN;
  cd->TransportType = XBXPT_TCP;
  cd->BatchSize = 50;
  cd->DiscInterval = 6000;
  cd->ShortRetryCount = 10;
  cd->ShortRetryInterval = 60;
  cd->LongRetryCount = 999999999;
  cd->LongRetryInterval = 1200;
  setXBIString(cd->SecurityExit, r.SecurityExit, sizeof cd->SecurityExit);
  cd->SeqNumberWrap = 999999999;
  cd->MaxMsgLength = r.MaxMsgLength;
  cd->PutAuthority = XBPA_DEFAULT;
  cd->DataConversion = XBCDC_NO_SENDER_CONVERSION;
  setXBIString(cd->SecurityUserData, r.SecurityUserData, sizeof cd->SecurityUserData);
  cd->MCAType = XBMCAT_PROCESS;
  setXBIString(cd->ConnectionName, r.ConnectionName, sizeof cd->ConnectionName);
  cd->MsgRetryCount = 10;
  cd->MsgRetryInterval = 1000;
  cd->HeartbeatInterval = 1;
  cd->BatchInterval = 0;
  cd->NonPersistentMsgSpeed = XBNPMS_FAST;
  cd->ExitNameLength = 128;
  cd->ExitDataLength = 32;
  setXBIString(cd->SSLCipherSpec, r.SSLCipherSpec, sizeof cd->SSLCipherSpec);
  // An empty name leaves the pointer null and the length 0. Otherwise the copy is a second
  // allocation that must be freed before the block holding its pointer.
  if (!r.SSLPeerName.empty()) {
    cd->SSLPeerNamePtr = unmanagedCopy(r.SSLPeerName);
    cd->SSLPeerNameLength = lengthOf(r.SSLPeerName);
  }
  cd->SSLClientAuth = XBSCA_REQUIRED;
  cd->KeepAliveInterval = r.KeepAliveInterval;
  cd->BatchHeartbeat = 0;
  // The bounds come from the record's arrays, 2 header and 16 message entries, so enlarging those
  // arrays without the C fields would write past the fields.
  for (size_t i = 0; i < r.HdrCompList.size(); i++) cd->HdrCompList[i] = r.HdrCompList[i];
  for (size_t i = 0; i < r.MsgCompList.size(); i++) cd->MsgCompList[i] = r.MsgCompList[i];
  cd->CLWLChannelRank = 0;
  cd->CLWLChannelPriority = 0;
  cd->CLWLChannelWeight = 50;
  cd->ChannelMonitoring = 0;
  cd->ChannelStatistics = 0;
  cd->SharingConversations = r.SharingConversations;
  cd->PropertyControl = r.PropertyControl;
  cd->MaxInstances = 999999999;
  cd->MaxInstancesPerClient = 999999999;
  cd->ClientChannelWeight = r.ClientChannelWeight;
  cd->ConnectionAffinity = r.ConnectionAffinity;
  cd->BatchDataLimit = 5000;
  cd->UseDLQ = XBUSEDLQ_YES;
  cd->DefReconnect = r.DefReconnect;
  setXBIString(cd->CertificateLabel, r.CertificateLabel, sizeof cd->CertificateLabel);
  return cd;
}

::XBSCO* newTLSOptions(const XBSCO& r) {
  auto* sco = static_cast<::XBSCO*>(xbiAllocUnmanaged(static_cast<size_t>(getMaxSCOLength())));
  std::memcpy(sco->StrucId, XBSCO_STRUC_ID, sizeof sco->StrucId);
  // Version 5 is the starting point; attaching a key repository password below takes it to 6.
  sco->Version = XBSCO_VERSION_5;
  setXBIString(sco->KeyRepository, r.KeyRepository, sizeof sco->KeyRepository);
  setXBIString(sco->CryptoHardware, r.CryptoHardware, sizeof sco->CryptoHardware);
  sco->KeyResetCount = r.KeyResetCount;
  sco->FipsRequired = r.FipsRequired ? 1 : 0;
  for (size_t i = 0; i < r.EncryptionPolicySuiteB.size(); i++) {
    sco->EncryptionPolicySuiteB[i] = r.EncryptionPolicySuiteB[i];
  }
  sco->CertificateValPolicy = r.CertificateValPolicy;
  setXBIString(sco->CertificateLabel, r.CertificateLabel, sizeof sco->CertificateLabel);
  if (!r.KeyRepoPassword.empty()) {
    setScoKeyRepoPassword(sco, unmanagedCopy(r.KeyRepoPassword.view()),
                          lengthOf(r.KeyRepoPassword.view()));
  }
  return sco;
}

::XBCSP* newSecurityParms(const XBCSP& r) {
  auto* csp = static_cast<::XBCSP*>(xbiAllocUnmanaged(static_cast<size_t>(getMaxCSPLength())));
  std::memcpy(csp->StrucId, XBCSP_STRUC_ID, sizeof csp->StrucId);
  csp->Version = XBCSP_VERSION_1;
  csp->AuthenticationType = r.AuthenticationType;
  // A user id upgrades only the default type, so an explicit choice by the caller survives. A
  // password without a user id leaves the type at none.
  if (csp->AuthenticationType == XBCSP_AUTH_NONE && !r.UserId.empty()) {
    csp->AuthenticationType = XBCSP_AUTH_USER_ID_AND_PWD;
  }
  if (!r.UserId.empty()) {
    csp->CSPUserIdPtr = unmanagedCopy(r.UserId);
    csp->CSPUserIdLength = lengthOf(r.UserId);
  }
  if (!r.Password.empty()) {
    csp->CSPPasswordPtr = unmanagedCopy(r.Password.view());
    csp->CSPPasswordLength = lengthOf(r.Password.view());
  }
  if (!r.InitialKey.empty()) {
    setCspInitialKey(csp, unmanagedCopy(r.InitialKey.view()), lengthOf(r.InitialKey.view()));
  }
  // Comes after the type was chosen from the user id, because a token takes precedence: type 1
  // with user "app" and a token ends as type 2, structure version 3.
  if (!r.Token.empty()) {
    setCspToken(csp, unmanagedCopy(r.Token.view()), lengthOf(r.Token.view()));
  }
  return csp;
}

// A negative length becomes 0 here; cast directly to size_t it would turn into a huge count of
// bytes to wipe.
size_t byteCount(XBLONG n) {
  return n > 0 ? static_cast<size_t>(n) : 0;
}

}  // namespace

XBCNO NewXBCNO() {
  return XBCNO{};
}
XBCD NewXBCD() {
  return XBCD{};
}
XBCSP NewXBCSP() {
  return XBCSP{};
}

namespace internal {

void copyCNOtoC(const XBCNO& r, ::XBCNO* c) {
  std::memcpy(c->StrucId, XBCNO_STRUC_ID, sizeof c->StrucId);
  c->Version = r.Version;
  c->Options = r.Options;
  // ConnTag and ConnectionId stay zero.
  c->ClientConnOffset = 0;
  if (r.ClientConn) {
    c->ClientConnPtr = newChannelDefinition(*r.ClientConn);
    // The tests look at the record's version, not at the value already raised, so these parts must
    // stay in ascending order of version. A version 1 record with channel and security parameters
    // goes 1, 2, 5; the reverse order would end at 2. A record at version 3 with just a channel
    // stays at 3.
    if (r.Version < XBCNO_VERSION_2) c->Version = XBCNO_VERSION_2;
  }
  c->SSLConfigOffset = 0;
  if (r.SSLConfig) {
    c->SSLConfigPtr = newTLSOptions(*r.SSLConfig);
    if (r.Version < XBCNO_VERSION_4) c->Version = XBCNO_VERSION_4;
  }
  c->SecurityParmsOffset = 0;
  if (r.SecurityParms) {
    c->SecurityParmsPtr = newSecurityParms(*r.SecurityParms);
    if (r.Version < XBCNO_VERSION_5) c->Version = XBCNO_VERSION_5;
  }
  // These last parts also raise the version, to 6 for the URL, 7 for the application name and 8
  // for balancing, so they follow the direct assignments above.
  if (!r.CCDTUrl.empty()) setCnoCCDTUrl(c, unmanagedCopy(r.CCDTUrl), lengthOf(r.CCDTUrl));
  if (!r.ApplName.empty()) {
    setCnoApplName(c, unmanagedCopy(r.ApplName), static_cast<XBLONG>(sizeof c->ApplName));
  }
  if (r.BalanceParms) {
    setCnoBalanceParms(c, r.BalanceParms->ApplType, r.BalanceParms->Timeout,
                       r.BalanceParms->Options);
  }
}

void copyCNOfromC(::XBCNO* c) {
  // Members go before the block that holds their pointers and lengths. The pointers are then
  // cleared, so a second call skips this block.
  if (auto* csp = static_cast<::XBCSP*>(c->SecurityParmsPtr)) {
    xbiFreeUnmanaged(csp->CSPUserIdPtr);
    csp->CSPUserIdPtr = nullptr;
    // The length is read from the structure because the wipe must cover the whole copy; the user
    // id above is not treated as a secret and is freed without wiping.
    xbiFreeSecret(csp->CSPPasswordPtr, byteCount(csp->CSPPasswordLength));
    csp->CSPPasswordPtr = nullptr;
    freeCspInitialKey(csp);
    freeCspToken(csp);
    xbiFreeUnmanaged(csp);
    c->SecurityParmsPtr = nullptr;
  }
  if (auto* cd = static_cast<::XBCD*>(c->ClientConnPtr)) {
    xbiFreeUnmanaged(cd->SSLPeerNamePtr);
    xbiFreeUnmanaged(cd);
    c->ClientConnPtr = nullptr;
  }
  if (auto* sco = static_cast<::XBSCO*>(c->SSLConfigPtr)) {
    freeScoKeyRepoPassword(sco);
    xbiFreeUnmanaged(sco);
    c->SSLConfigPtr = nullptr;
  }
  freeCnoCCDTUrl(c);
  freeCnoBalanceParms(c);
}

}  // namespace internal

}  // namespace zarvo
