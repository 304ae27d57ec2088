// The records that describe a connection: connection options (XBCNO) with
// the client channel definition (XBCD), security parameters (XBCSP), TLS
// options (XBSCO) and balancing parameters (XBBNO).
//
// A default-constructed record holds the same defaults as its New function.
// Nothing is copied back into these records after a connect. Passwords, keys
// and tokens are held as Secret, which wipes them when it lets them go.
#ifndef ZARVO_XBIXBCNO_H
#define ZARVO_XBIXBCNO_H

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "xbm.h"
#include "zarvo/base/xbisecret.h"

namespace zarvo {

struct XBCSP {
  int32_t AuthenticationType = 0;  // becomes XBCSP_AUTH_USER_ID_AND_PWD for a user id,
                                   // XBCSP_AUTH_ID_TOKEN for a token
  std::string UserId;
  Secret Password;
  Secret InitialKey;
  Secret Token;
};

struct XBCD {
  std::string ChannelName;
  std::string ConnectionName;
  int32_t DiscInterval = 6000;  // not passed: the library always gets 6000
  std::string SecurityExit;
  std::string SecurityUserData;
  int32_t MaxMsgLength = 4194304;
  int32_t HeartbeatInterval = 1;  // not passed: the library always gets 1
  std::string SSLCipherSpec;
  std::string SSLPeerName;
  int32_t SSLClientAuth = XBSCA_REQUIRED;  // not passed: the library always gets 0
  int32_t KeepAliveInterval = XBKAI_AUTO;
  int32_t SharingConversations = 10;
  int32_t PropertyControl = XBPROP_COMPATIBILITY;
  int32_t ClientChannelWeight = 0;
  int32_t ConnectionAffinity = XBCAFTY_PREFERRED;
  int32_t DefReconnect = XBRCN_NO;
  std::string CertificateLabel;
  std::array<int32_t, 2> HdrCompList = {XBCOMPRESS_NONE, XBCOMPRESS_NOT_AVAILABLE};
  std::array<int32_t, 16> MsgCompList = {
      XBCOMPRESS_NONE,          XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE,
      XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE,
      XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE,
      XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE,
      XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE, XBCOMPRESS_NOT_AVAILABLE,
      XBCOMPRESS_NOT_AVAILABLE};
};

struct XBSCO {
  std::string KeyRepository;
  std::string CryptoHardware;
  int32_t KeyResetCount = 0;
  bool FipsRequired = false;
  std::array<int32_t, 4> EncryptionPolicySuiteB = {};
  int32_t CertificateValPolicy = 0;
  std::string CertificateLabel;
  Secret KeyRepoPassword;
};

struct XBBNO {
  int32_t ApplType = 0;
  int32_t Timeout = 0;
  int32_t Options = 0;
};

struct XBCNO {
  int32_t Version = XBCNO_VERSION_1;  // raised as the parts present need
  int32_t Options = 0;
  std::optional<XBCSP> SecurityParms;
  std::string CCDTUrl;
  std::optional<XBCD> ClientConn;
  std::optional<XBSCO> SSLConfig;
  std::string ApplName;
  std::optional<XBBNO> BalanceParms;
};

XBCNO NewXBCNO();
XBCD NewXBCD();
XBCSP NewXBCSP();

namespace internal {

// Fills the library's connection options `c`, which the caller has
// zero-filled, from `r`; the channel definition, TLS options, security
// parameters and balancing parameters go into unmanaged blocks.
void copyCNOtoC(const XBCNO& r, ::XBCNO* c);
// Releases everything copyCNOtoC placed in unmanaged memory; copies of the
// password, initial key, token and key repository password are overwritten
// with zeros first.
void copyCNOfromC(::XBCNO* c);

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIXBCNO_H
