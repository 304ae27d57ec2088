// xbmcall.h - small test helpers over the C verbs of the client library:
// structures with their defaults, and calls that return (cc, reason).
#ifndef XBM_TESTING_XBMCALL_H
#define XBM_TESTING_XBMCALL_H

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "xbm.h"

namespace xbmtest {

// ok() accepts XBCC_OK alone, so it is stricter than testing for XBCC_FAILED: any other completion
// code is not ok either.
struct Rc {
  XBLONG cc = -1;
  XBLONG rc = -1;
  [[nodiscard]] bool ok() const { return cc == XBCC_OK; }
};

// Writes a text into a fixed-width field: cut to the field, NUL-filled after
// it, no terminator when it fills the field.
template <size_t N>
inline void SetField(XBCHAR (&field)[N], const std::string& text) {
  // In a field of 4, "AB" becomes A, B, NUL, NUL, and "ABCDE" becomes ABCD with no NUL.
  const size_t n = std::min(text.size(), N);
  std::memcpy(field, text.data(), n);
  std::memset(field + n, 0, N - n);
}

// The braces zero every field first, so whatever is not set below is zero. The other New functions
// work the same way.
inline XBMD NewMD() {
  XBMD md{};
  std::memcpy(md.StrucId, XBMD_STRUC_ID, 4);
  md.Version = XBMD_VERSION_2;
  md.MsgType = XBMT_DATAGRAM;
  md.Expiry = XBEI_UNLIMITED;
  md.Encoding = XBENC_NATIVE;
  md.Priority = XBPRI_PRIORITY_AS_Q_DEF;
  md.Persistence = XBPER_PERSISTENCE_AS_Q_DEF;
  std::memcpy(md.Format, XBFMT_NONE, 8);
  return md;
}

// A get that should wait needs both arguments changed: the default options say not to wait,
// whatever the interval.
inline XBGMO NewGMO(XBLONG options = XBGMO_NO_WAIT, XBLONG wait = 0) {
  XBGMO g{};
  std::memcpy(g.StrucId, XBGMO_STRUC_ID, 4);
  g.Version = XBGMO_VERSION_4;
  g.Options = options;
  g.WaitInterval = wait;
  g.MatchOptions = XBMO_MATCH_MSG_ID | XBMO_MATCH_CORREL_ID;
  return g;
}

inline XBPMO NewPMO(XBLONG options = XBPMO_NO_SYNCPOINT) {
  XBPMO p{};
  std::memcpy(p.StrucId, XBPMO_STRUC_ID, 4);
  p.Version = XBPMO_VERSION_3;
  p.Options = options;
  p.Timeout = -1;
  return p;
}

inline XBOD NewOD(const std::string& name, XBLONG type = XBOT_Q) {
  XBOD od{};
  std::memcpy(od.StrucId, XBOD_STRUC_ID, 4);
  od.Version = XBOD_VERSION_4;
  od.ObjectType = type;
  SetField(od.ObjectName, name);
  // Copies the 5 characters without their NUL; the zeroed structure supplies it.
  std::memcpy(od.DynamicQName, "AXB.*", 5);
  return od;
}

inline XBSD NewSD(const char* topic, XBLONG options) {
  XBSD sd{};
  std::memcpy(sd.StrucId, XBSD_STRUC_ID, 4);
  sd.Version = XBSD_VERSION_1;
  sd.Options = options;
  sd.SubExpiry = XBEI_UNLIMITED;
  sd.PubPriority = XBPRI_PRIORITY_AS_PUBLISHED;
  // The structure borrows the topic text and does not copy it, so the text must outlive the verb
  // call that uses it. The length excludes the NUL.
  sd.ObjectString.VSPtr = const_cast<char*>(topic);
  sd.ObjectString.VSLength = static_cast<XBLONG>(std::strlen(topic));
  return sd;
}

inline XBCNO NewCNO(XBLONG options = XBCNO_HANDLE_SHARE_BLOCK) {
  XBCNO c{};
  std::memcpy(c.StrucId, XBCNO_STRUC_ID, 4);
  c.Version = XBCNO_VERSION_1;
  c.Options = options;
  return c;
}

// A text from a fixed-width field, up to the first NUL, trailing blanks cut.
inline std::string Field(const char* p, size_t n) {
  // The limit n comes first, so a full field without a NUL is never read past its end. "QM1  " in
  // a field of 8 stops at 5 and is cut to 3; a field of blanks gives an empty text.
  size_t len = 0;
  while (len < n && p[len] != '\0') ++len;
  while (len > 0 && p[len - 1] == ' ') --len;
  return std::string(p, len);
}

// The local defaults serve only when cno is null; a caller's own structure is passed as it is.
inline Rc Connect(const std::string& qmgr, XBHCONN* h, XBCNO* cno = nullptr) {
  Rc r;
  XBCNO local = NewCNO();
  XBCONNX(qmgr.c_str(), cno != nullptr ? cno : &local, h, &r.cc, &r.rc);
  return r;
}

inline Rc Disconnect(XBHCONN* h) {
  Rc r;
  XBDISC(h, &r.cc, &r.rc);
  return r;
}

inline Rc Open(XBHCONN h, XBOD* od, XBLONG options, XBHOBJ* hobj) {
  Rc r;
  XBOPEN(h, od, options, hobj, &r.cc, &r.rc);
  return r;
}

// The descriptor is local, so anything the verb writes into it is lost; call Open to see it.
inline Rc OpenQ(XBHCONN h, const std::string& name, XBLONG options, XBHOBJ* hobj) {
  XBOD od = NewOD(name);
  return Open(h, &od, options, hobj);
}

inline Rc Close(XBHCONN h, XBHOBJ* hobj, XBLONG options = XBCO_NONE) {
  Rc r;
  XBCLOSE(h, hobj, options, &r.cc, &r.rc);
  return r;
}

// The length comes from text.size(), so NULs inside the text are sent too. The const_cast only
// fits the verb's parameter type.
inline Rc Put(XBHCONN h, XBHOBJ hobj, const std::string& text, XBMD* md = nullptr,
              XBPMO* pmo = nullptr) {
  Rc r;
  XBMD m = NewMD();
  XBPMO p = NewPMO();
  XBPUT(h, hobj, md != nullptr ? md : &m, pmo != nullptr ? pmo : &p,
        static_cast<XBLONG>(text.size()), const_cast<char*>(text.data()), &r.cc, &r.rc);
  return r;
}

// Gets into a buffer of `bufLen` bytes; the text is what was returned.
inline Rc Get(XBHCONN h, XBHOBJ hobj, std::string* text, XBMD* md = nullptr, XBGMO* gmo = nullptr,
              XBLONG bufLen = 65536, XBLONG* dataLength = nullptr) {
  Rc r;
  XBMD m = NewMD();
  XBGMO g = NewGMO();
  // A bufLen of 0 still allocates one byte, but the verb is handed a null buffer.
  std::vector<char> buf(static_cast<size_t>(bufLen > 0 ? bufLen : 1));
  XBLONG len = -1;
  XBGET(h, hobj, md != nullptr ? md : &m, gmo != nullptr ? gmo : &g, bufLen,
        bufLen > 0 ? buf.data() : nullptr, &len, &r.cc, &r.rc);
  // Set even when the get fails; it stays -1 if the verb wrote no length.
  if (dataLength != nullptr) *dataLength = len;
  if (text != nullptr) {
    text->clear();
    // A truncated message still yields its first part: with bufLen 10 and a message of 25 bytes,
    // text takes 10 bytes while dataLength says 25. After any other failure text is empty, not
    // left with its old value.
    if (r.cc != XBCC_FAILED || r.rc == XBRC_TRUNCATED_MSG_FAILED) {
      text->assign(buf.data(), static_cast<size_t>(std::min(len < 0 ? 0 : len, bufLen)));
    }
  }
  return r;
}

}  // namespace xbmtest

#endif  // XBM_TESTING_XBMCALL_H
