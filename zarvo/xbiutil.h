// Conversions shared by the interface records: fixed-width text fields, byte
// fields, variable-length strings and the put date and time.
//
// Texts pass as bytes, without code-page conversion. Every function here may
// be called from any thread.
#ifndef ZARVO_XBIUTIL_H
#define ZARVO_XBIUTIL_H

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbm.h"

namespace zarvo {

// A point in time as the records hold it; no value is the zero time.
using XBTime = std::optional<std::chrono::system_clock::time_point>;

// Writes `text` into the fixed-width field: an empty text sets only the first
// byte to NUL; otherwise the bytes up to an embedded NUL, at most `width`,
// with the rest of the field NUL. A text that fills the field has no
// terminator.
// REQUIRES: width > 0 and field holds `width` bytes.
void setXBIString(char* field, std::string_view text, size_t width);

// The first `width` bytes of a field, cut at the first NUL and trimmed of
// leading and trailing white space.
std::string trimStringN(const char* bytes, size_t width);

// The put date and time of a message descriptor: "YYYYMMDD" and "HHMMSShh"
// (hundredths truncated), in UTC.
std::pair<std::string, std::string> createCDateTime(std::chrono::system_clock::time_point t);

// The point in time of a put date and time read as UTC; no value unless both
// texts are exactly 8 characters and form a valid date and time.
XBTime createGoDateTime(std::string_view date, std::string_view time);

// Used by the records' copy-in and copy-back steps.
namespace internal {

// Copies a byte vector into a fixed-length byte field: at most `width` bytes,
// the rest zero.
void setBytes(XBBYTE* field, size_t width, const std::vector<uint8_t>& bytes);
// A byte field as a vector of exactly `width` bytes.
std::vector<uint8_t> getBytes(const XBBYTE* field, size_t width);
// The same into `out`, in the storage it has: a record copied back from the
// library again and again allocates nothing once its fields have room.
void assignBytes(std::vector<uint8_t>& out, const XBBYTE* field, size_t width);
// trimStringN into `out`, in the storage it has.
void assignTrimmedN(std::string& out, const char* bytes, size_t width);

// Size of the output buffer handed to the library for an empty
// variable-length string.
inline constexpr size_t kCharVOutputSize = 10240;

// Fills a variable-length string going in: a non-empty text as an unmanaged
// NUL-terminated copy, an empty one as an unmanaged output buffer of
// kCharVOutputSize bytes. Released by takeCharV.
void setCharV(::XBCHARV* v, std::string_view text);
// Fills a variable-length string with an unmanaged output buffer of `size`
// bytes, whatever the record holds. Released by takeCharV.
void setCharVBuffer(::XBCHARV* v, size_t size);
// The text that the library left in a variable-length string filled by
// setCharV, trimmed as trimStringN does; releases its buffer. A length beyond
// the buffer is cut to the buffer.
std::string takeCharV(::XBCHARV* v);

// Fills a library structure that carries nothing but its identifier, its
// version and options (the begin options, those of message handles and
// properties).
template <typename C>
void setOptionsStruc(C* c, const char* strucId, int32_t version, int32_t options) {
  std::memcpy(c->StrucId, strucId, sizeof c->StrucId);
  c->Version = version;
  c->Options = options;
}

}  // namespace internal

}  // namespace zarvo

#endif  // ZARVO_XBIUTIL_H
