// A recording stand-in for the client library, for the binding's tests.
//
// It defines the library's verbs that the binding calls. Each call is
// recorded with copies of the structures it received and of the texts and
// blocks they point to (the binding releases those right after the call),
// then the verb's script runs, if the test set one, to write the outputs.
// Without a script a verb completes with XBCC_OK and hands out fresh handles.
//
// It also watches the binding's releases of unmanaged memory, so a test can
// see the bytes of each secret copy as the binding left them just before
// giving them back.
//
// Not thread-safe: one test drives it from one thread.
#ifndef ZARVO_XBMTEST_XBMFAKE_H
#define ZARVO_XBMTEST_XBMFAKE_H

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "xbm.h"

namespace zarvo::xbmtest {

// A variable-length string as the library received it.
struct CharV {
  bool hasPtr = false;
  int32_t offset = 0;
  int32_t bufSize = 0;
  int32_t length = 0;
  int32_t ccsid = 0;
  std::string text;               // the VSLength bytes at VSPtr
  bool terminated = false;        // a NUL follows them
  bool outputBufferZero = false;  // all VSBufSize bytes at VSPtr were zero
};

struct ConnxCall {
  std::string qMgrName;
  std::optional<std::string> signalHandlingEnv;  // XBS_NO_SYNC_SIGNAL_HANDLING
  ::XBCNO cno;
  // Blocks the options pointed to, copied at the sizes the library relies on.
  std::optional<std::vector<uint8_t>> cdBlock;  // XBCD_ALLOCATION bytes
  std::optional<::XBSCO> sco;
  std::optional<::XBCSP> csp;
  std::optional<::XBBNO> bno;
  std::optional<std::string> ccdtUrl, userId, password, initialKey, token, keyRepoPassword,
      sslPeerName;
};

struct OpenCall {
  XBHCONN hConn;
  ::XBOD od;
  XBLONG options;
  CharV objectString, selectionString, resObjectString;
};

struct CloseCall {
  XBHCONN hConn;
  XBHOBJ hObj;
  XBLONG options;
};

struct SubCall {
  XBHCONN hConn;
  ::XBSD sd;
  XBHOBJ queueHandle;
  CharV objectString, subName, subUserData, selectionString, resObjectString;
};

struct PutCall {
  XBHCONN hConn;
  XBHOBJ hObj;
  ::XBMD md;
  ::XBPMO pmo;
  XBLONG bufferLength;
  bool bufferNull;
  std::vector<uint8_t> data;
};

struct GetCall {
  XBHCONN hConn;
  XBHOBJ hObj;
  ::XBMD md;
  ::XBGMO gmo;
  XBLONG bufferLength;
  bool bufferNull;
};

struct InqCall {
  XBHCONN hConn;
  XBHOBJ hObj;
  std::vector<XBLONG> selectors;
  XBLONG intAttrCount;
  bool intAttrsNull;
  XBLONG charAttrLength;
  bool charAttrsNull;
};

struct Put1Call {
  XBHCONN hConn;
  ::XBOD od;
  ::XBMD md;
  ::XBPMO pmo;
  XBLONG bufferLength;
  std::vector<uint8_t> data;
  CharV objectString;
};

struct SetCall {
  XBHCONN hConn;
  XBHOBJ hObj;
  std::vector<XBLONG> selectors;
  std::vector<XBLONG> ints;  // IntAttrCount of them
  XBLONG intAttrCount;
  std::string chars;  // CharAttrLength bytes
  bool charAttrsNull;
};

struct SubRqCall {
  XBHCONN hConn;
  XBHOBJ hSub;
  XBLONG action;
  ::XBSRO sro;
};

struct BeginCall {
  XBHCONN hConn;
  ::XBBO bo;
};

struct StatCall {
  XBHCONN hConn;
  XBLONG type;
  ::XBSTS sts;
  CharV objectString, subName;
};

struct CrtMHCall {
  XBHCONN hConn;
  ::XBCMHO cmho;
};

struct DltMHCall {
  XBHCONN hConn;
  XBHMSG hMsg;
  ::XBDMHO dmho;
};

struct SetMPCall {
  XBHCONN hConn;
  XBHMSG hMsg;
  ::XBSMPO smpo;
  CharV name;
  ::XBPD pd;
  XBLONG type;
  XBLONG valueLength;
  bool valueNull;
  std::vector<uint8_t> value;  // ValueLength bytes
};

struct InqMPCall {
  XBHCONN hConn;
  XBHMSG hMsg;
  ::XBIMPO impo;
  CharV name, returnedName;
  ::XBPD pd;
  XBLONG valueLength;
  bool valueNull;
};

struct DltMPCall {
  XBHCONN hConn;
  XBHMSG hMsg;
  ::XBDMPO dmpo;
  CharV name;
};

struct CBCall {
  XBHCONN hConn;
  XBLONG operation;
  ::XBCBD cbd;
  XBHOBJ hObj;
  std::optional<::XBMD> md;
  std::optional<::XBGMO> gmo;
};

struct CtlCall {
  XBHCONN hConn;
  XBLONG operation;
  ::XBCTLO ctlo;
};

class Fake {
 public:
  // The one instance; reset() before each test.
  static Fake& get();
  void reset();

  std::vector<ConnxCall> connx;
  std::vector<XBHCONN> disc;
  std::vector<OpenCall> open;
  std::vector<CloseCall> close;
  std::vector<SubCall> sub;
  std::vector<PutCall> put;
  std::vector<GetCall> gets;
  std::vector<InqCall> inq;
  std::vector<Put1Call> put1;
  std::vector<SetCall> set;
  std::vector<SubRqCall> subrq;
  std::vector<BeginCall> begin;
  std::vector<XBHCONN> cmit, back;
  std::vector<StatCall> stat;
  std::vector<CrtMHCall> crtmh;
  std::vector<DltMHCall> dltmh;
  std::vector<SetMPCall> setmp;
  std::vector<InqMPCall> inqmp;
  std::vector<DltMPCall> dltmp;
  std::vector<CBCall> cb;
  std::vector<CtlCall> ctl;
  [[nodiscard]] size_t calls() const;

  // Scripts, run after the call has been recorded.
  std::function<void(::XBCNO*, XBHCONN*, XBLONG*, XBLONG*)> onConnx;
  std::function<void(XBHCONN*, XBLONG*, XBLONG*)> onDisc;
  std::function<void(::XBOD*, XBHOBJ*, XBLONG*, XBLONG*)> onOpen;
  std::function<void(XBHOBJ*, XBLONG*, XBLONG*)> onClose;
  std::function<void(::XBSD*, XBHOBJ*, XBHOBJ*, XBLONG*, XBLONG*)> onSub;
  std::function<void(::XBMD*, ::XBPMO*, XBLONG*, XBLONG*)> onPut;
  std::function<void(::XBMD*, ::XBGMO*, XBLONG, uint8_t*, XBLONG*, XBLONG*, XBLONG*)> onGet;
  std::function<void(XBLONG*, char*, XBLONG, XBLONG*, XBLONG*)> onInq;  // ints, chars
  std::function<void(::XBOD*, ::XBMD*, ::XBPMO*, XBLONG*, XBLONG*)> onPut1;
  std::function<void(XBLONG*, XBLONG*)> onSet;
  std::function<void(::XBSRO*, XBLONG*, XBLONG*)> onSubRq;
  std::function<void(::XBBO*, XBLONG*, XBLONG*)> onBegin;
  std::function<void(XBLONG*, XBLONG*)> onCmit, onBack;
  std::function<void(::XBSTS*, XBLONG*, XBLONG*)> onStat;
  std::function<void(::XBCMHO*, XBHMSG*, XBLONG*, XBLONG*)> onCrtMH;
  std::function<void(::XBDMHO*, XBHMSG*, XBLONG*, XBLONG*)> onDltMH;
  std::function<void(XBLONG*, XBLONG*)> onSetMP, onDltMP;
  // The inquire options, the type, the offered value buffer and its
  // length, the data length.
  std::function<void(::XBIMPO*, XBLONG*, uint8_t*, XBLONG, XBLONG*, XBLONG*, XBLONG*)> onInqMP;
  std::function<void(XBLONG*, XBLONG*)> onCB, onCtl;

  // The bytes of each secret copy handed to the last connect, as they were
  // when the binding released them; keyed "password", "initialKey", "token",
  // "keyRepoPassword". A secret that was never released has no entry.
  std::map<std::string, std::vector<uint8_t>> releasedSecrets;

  // Called by the binding's release observer.
  void released(const void* p);

  XBHCONN nextHConn = 1;
  XBHOBJ nextHObj = 100;
  XBHMSG nextHMsg = 1000;

 private:
  Fake();
  std::map<const void*, std::pair<std::string, size_t>> watchedSecrets_;
  friend void watchSecret(const void* p, size_t length, const char* name);
};

// Records the bytes of the `length`-byte secret at `p` when the binding
// releases it, under releasedSecrets[name]. The fake watches the secrets of
// every connect itself.
void watchSecret(const void* p, size_t length, const char* name);

// Writes `text` into an output variable-length string as the library does: at
// most VSBufSize bytes, VSLength the whole length.
void fillCharV(::XBCHARV* v, std::string_view text);

// Writes `text` into a fixed-width field, blank-padded, as the library does.
template <size_t N>
void fillField(XBCHAR (&field)[N], std::string_view text) {
  for (size_t i = 0; i < N; i++) field[i] = i < text.size() ? text[i] : ' ';
}

}  // namespace zarvo::xbmtest

#endif  // ZARVO_XBMTEST_XBMFAKE_H
