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
  size_t calls() const;

  // Scripts, run after the call has been recorded.
  std::function<void(::XBCNO*, XBHCONN*, XBLONG*, XBLONG*)> onConnx;
  std::function<void(XBHCONN*, XBLONG*, XBLONG*)> onDisc;
  std::function<void(::XBOD*, XBHOBJ*, XBLONG*, XBLONG*)> onOpen;
  std::function<void(XBHOBJ*, XBLONG*, XBLONG*)> onClose;
  std::function<void(::XBSD*, XBHOBJ*, XBHOBJ*, XBLONG*, XBLONG*)> onSub;
  std::function<void(::XBMD*, ::XBPMO*, XBLONG*, XBLONG*)> onPut;
  std::function<void(::XBMD*, ::XBGMO*, XBLONG, uint8_t*, XBLONG*, XBLONG*, XBLONG*)> onGet;
  std::function<void(XBLONG*, char*, XBLONG, XBLONG*, XBLONG*)> onInq;  // ints, chars

  // The bytes of each secret copy handed to the last connect, as they were
  // when the binding released them; keyed "password", "initialKey", "token",
  // "keyRepoPassword". A secret that was never released has no entry.
  std::map<std::string, std::vector<uint8_t>> releasedSecrets;

  // Called by the binding's release observer.
  void released(const void* p);

  XBHCONN nextHConn = 1;
  XBHOBJ nextHObj = 100;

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
