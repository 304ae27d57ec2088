// simpcf.h - the simulated queue manager's own PCF encoder and decoder.
//
// A PCF message is a 36-byte header followed by typed parameter structures,
// every integer little-endian. The command server decodes requests with
// `Decode` and builds replies with `Writer`; the statistics publisher builds
// its publications with `Writer` too.
//
// Decoding never trusts a length from the wire: every field read checks what
// remains, and a count or length is checked against the bytes present before
// anything is allocated. The first fault found is reported once, as the PCF
// reason code a command server answers with (XBRCCF_ values).
//
// All functions are pure; Writer and Message are plain values that one thread
// uses at a time.
#ifndef XBM_QMGR_PCF_SIMPCF_H
#define XBM_QMGR_PCF_SIMPCF_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbmc.h"

namespace xbqm::pcf {

inline constexpr int32_t kHeaderLength = 36;
// Deepest nesting of groups that the decoder accepts.
inline constexpr int kMaxGroupDepth = 8;

struct Header {
  int32_t type = XBCFT_RESPONSE;
  int32_t strucLength = kHeaderLength;
  int32_t version = 3;
  int32_t command = XBCMD_NONE;
  int32_t msgSeqNumber = 1;
  int32_t control = XBCFC_LAST;
  int32_t compCode = XBCC_OK;
  int32_t reason = XBRC_NONE;
  int32_t parameterCount = 0;
};

// One decoded parameter. Integer types fill `ints`, string types `strings`
// (a byte string keeps its raw bytes as one string), a group `group`.
struct Param {
  int32_t type = XBCFT_NONE;
  int32_t id = 0;
  int32_t ccsid = 0;
  std::vector<int64_t> ints;
  std::vector<std::string> strings;
  std::vector<Param> group;

  [[nodiscard]] [[nodiscard]] [[nodiscard]] bool IsInteger() const {
    return type == XBCFT_INTEGER || type == XBCFT_INTEGER64;
  }
  [[nodiscard]] [[nodiscard]] [[nodiscard]] bool IsIntegerList() const {
    return type == XBCFT_INTEGER_LIST || type == XBCFT_INTEGER64_LIST;
  }
  [[nodiscard]] [[nodiscard]] [[nodiscard]] bool IsString() const { return type == XBCFT_STRING; }
};

struct Message {
  Header header;
  std::vector<Param> params;
};

// Result of decoding: `reason` is 0 or the XBRCCF_ reason of the first fault.
// On a fault `message` holds what was decoded before it.
struct DecodeResult {
  int32_t reason = XBRC_NONE;
  Message message;
  [[nodiscard]] [[nodiscard]] [[nodiscard]] bool ok() const { return reason == XBRC_NONE; }
};

// Decodes a whole message: the header, then exactly its ParameterCount
// parameters, which must use up the buffer.
DecodeResult Decode(std::span<const uint8_t> bytes);

// Decodes the header only. False when fewer than 36 bytes are present.
bool DecodeHeader(std::span<const uint8_t> bytes, Header* out);

// Removes trailing blanks and NULs and cuts at the first NUL: the form in
// which text fields are compared.
std::string_view TrimText(std::string_view s);

// Builds one message. Parameters are appended in order; `Group` starts a
// group whose next `count` parameters are its members. `Finish` writes the
// header in front with ParameterCount = the number of top-level parameters.
class Writer {
 public:
  Writer() { buf_.reserve(256); }

  void Int(int32_t id, int32_t value);
  void Int64(int32_t id, int64_t value);
  void IntList(int32_t id, std::span<const int32_t> values);
  void Int64List(int32_t id, std::span<const int64_t> values);
  // A string padded with NULs to a multiple of four bytes.
  void String(int32_t id, std::string_view value);
  // A string list: every entry blank-padded to `width` bytes (0: the longest
  // entry's length rounded up to four; at least four when there are entries,
  // as the decoder counts every entry as at least one byte).
  void StringList(int32_t id, const std::vector<std::string>& values, int32_t width = 0);
  void ByteString(int32_t id, std::span<const uint8_t> value);
  // Starts a group of `count` members; the members follow as further calls.
  void Group(int32_t id, int32_t count);

  [[nodiscard]] [[nodiscard]] [[nodiscard]] int32_t TopLevelCount() const { return topLevel_; }
  // The whole message; the writer is empty afterwards.
  std::vector<uint8_t> Finish(Header header);

 private:
  void Begin();  // counts a parameter at its nesting level
  void Put32(int32_t v);
  void Put64(int64_t v);

  std::vector<uint8_t> buf_;
  int32_t topLevel_ = 0;
  // Members still expected by each open group, innermost last.
  std::vector<int32_t> open_;
};

}  // namespace xbqm::pcf

#endif  // XBM_QMGR_PCF_SIMPCF_H
