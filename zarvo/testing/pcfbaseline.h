// The PCF decoder as it was before records could be reused: every call
// builds a new parameter record, and texts are trimmed a byte at a time. Kept
// only so that the benchmark can measure the decoder against it in the same
// run, on the same bytes; nothing else uses it.
#ifndef ZARVO_TESTING_PCFBASELINE_H
#define ZARVO_TESTING_PCFBASELINE_H

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "xbmc.h"

namespace zarvo::pcfbaseline {

// One decoded structure of any type. Integers of both widths land in Int64Value, texts and
// hex-encoded byte strings in String, and the members of a group in GroupList.
struct Parameter {
  int32_t Type = 0;
  // Sharing the struct's name is allowed only while the struct declares no constructor; adding one
  // would make this field ill-formed.
  int32_t Parameter = 0;
  std::vector<int64_t> Int64Value;
  std::vector<std::string> String;
  int32_t CodedCharSetId = 0;
  int32_t ParameterCount = 0;
  // The qualified name is needed because the field above hides the type's own name here.
  std::vector<pcfbaseline::Parameter> GroupList;
  // Both lengths are kept as the message states them, even when they are negative or exceed the
  // buffer.
  int32_t strucLength = 0;
  int32_t stringLength = 0;
};

namespace detail {

// Bounds-checked reads at offsets from the start of a span that it does not own, so the bytes must
// outlive it and any text view taken from it. A number that does not fit entirely reads as 0,
// which lets the decoder handle truncated input without error paths.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }
  bool has(size_t offset, size_t width) const {
    // Subtracting after the first test avoids offset + width, which could wrap around.
    return offset <= bytes_.size() && bytes_.size() - offset >= width;
  }
  int32_t i32(size_t offset) const {
    if (!has(offset, 4)) return 0;
    uint32_t w;
    // Copying avoids an unaligned load, as a structure can start at any address. The bytes are
    // taken in host order.
    std::memcpy(&w, bytes_.data() + offset, sizeof w);
    return static_cast<int32_t>(w);
  }
  int64_t i64(size_t offset) const {
    if (!has(offset, 8)) return 0;
    uint64_t w;
    std::memcpy(&w, bytes_.data() + offset, sizeof w);
    return static_cast<int64_t>(w);
  }
  // Clips the text to the span: length 10 at offset 20 of 24 bytes gives 4 characters. Zero and
  // negative lengths give an empty view.
  std::string_view text(size_t offset, int64_t length) const {
    if (length <= 0 || offset >= bytes_.size()) return {};
    const size_t n = std::min(static_cast<size_t>(length), bytes_.size() - offset);
    return {reinterpret_cast<const char*>(bytes_.data()) + offset, n};
  }

 private:
  std::span<const uint8_t> bytes_;
};

// Bytes taken by a structure that states its own length, raised to the fixed part and then capped
// by the buffer. With 100 available and a fixed part of 20, a claim of 8 gives 20 and a claim of
// 500 gives 100.
inline size_t extent(size_t available, int32_t strucLength, size_t fixedPart) {
  const size_t claimed = strucLength > 0 ? static_cast<size_t>(strucLength) : 0;
  return std::min(available, std::max(claimed, fixedPart));
}

// Integer lists are measured by their count, not by their stated length: 3 values of 8 bytes after
// a fixed 16 take 40. The 64-bit arithmetic holds the largest count without overflow.
inline size_t listExtent(size_t available, size_t fixedPart, int32_t count, size_t width) {
  const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
  const uint64_t claimed = fixedPart + n * width;
  return static_cast<size_t>(std::min<uint64_t>(available, claimed));
}

inline std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); i++) {
    // The unsigned cast matters where char is signed: a byte such as 0xab would otherwise shift to
    // a negative index.
    const auto b = static_cast<uint8_t>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0f];
  }
  return out;
}

inline bool isAsciiSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Recognises a non-ASCII Unicode space in UTF-8 and returns its length, 2 or 3, or 0 for anything
// else. A negative b2 means there is no third byte, so only the two-byte forms U+0085 and U+00A0
// can match.
inline size_t unicodeSpaceLength(uint8_t b0, uint8_t b1, int b2) {
  if (b0 == 0xC2) return (b1 == 0x85 || b1 == 0xA0) ? 2 : 0;
  if (b2 < 0) return 0;
  if (b0 == 0xE1) return (b1 == 0x9A && b2 == 0x80) ? 3 : 0;
  if (b0 == 0xE2 && b1 == 0x80) {
    return ((b2 >= 0x80 && b2 <= 0x8A) || b2 == 0xA8 || b2 == 0xA9 || b2 == 0xAF) ? 3 : 0;
  }
  if (b0 == 0xE2 && b1 == 0x81) return b2 == 0x9F ? 3 : 0;
  if (b0 == 0xE3) return (b1 == 0x80 && b2 == 0x80) ? 3 : 0;
  return 0;
}

// The text must not be empty, since its first byte is read unchecked; trimToNull tests that before
// each call.
inline size_t leadingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  if (isAsciiSpace(p[0])) return 1;
  if (s.size() < 2) return 0;
  return unicodeSpaceLength(p[0], p[1], s.size() >= 3 ? p[2] : -1);
}

inline size_t trailingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  if (isAsciiSpace(p[n - 1])) return 1;
  if (n >= 2 && unicodeSpaceLength(p[n - 2], p[n - 1], -1) == 2) return 2;
  // The comparison with 3 is essential: for C2 A0 78 the helper returns 2 for the first two bytes,
  // although the text ends in a letter.
  if (n >= 3 && unicodeSpaceLength(p[n - 3], p[n - 2], p[n - 1]) == 3) return 3;
  return 0;
}

// Drops everything from the first NUL, then strips one space character per step from the front and
// then the back. Text made up of spaces ends as an empty string.
inline std::string trimToNull(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  while (!text.empty()) {
    const size_t n = leadingSpace(text);
    if (n == 0) break;
    text.remove_prefix(n);
  }
  while (!text.empty()) {
    const size_t n = trailingSpace(text);
    if (n == 0) break;
    text.remove_suffix(n);
  }
  return std::string(text);
}

constexpr size_t kIntegerLength = 16;
constexpr size_t kStringFixedLength = 20;
constexpr size_t kListFixedLength = 16;
constexpr size_t kStringListFixedLength = 24;
constexpr size_t kByteStringFixedLength = 16;
constexpr size_t kGroupLength = 16;
constexpr size_t kInteger64Length = 24;
constexpr size_t kTypeAndLength = 8;
constexpr int kMaxGroupDepth = 64;

// Decodes one structure and returns it with the number of bytes it took. That number is 0 only for
// an empty buffer, so a caller adding it to its offset moves forward. The parameter enclosing
// counts the groups around this structure and bounds the recursion.
inline std::pair<Parameter, size_t> decode(std::span<const uint8_t> buffer, int enclosing) {
  Parameter p;
  const size_t available = buffer.size();
  if (available == 0) return {std::move(p), 0};
  const Cursor start(buffer);
  p.Type = start.i32(0);
  p.strucLength = start.i32(4);
  switch (p.Type) {
    case XBCFT_INTEGER: {
      // Limiting the cursor to this structure keeps a short one from picking up fields of the
      // next; fields cut off read as 0.
      const Cursor c(buffer.first(std::min(available, kIntegerLength)));
      p.Parameter = c.i32(8);
      p.Int64Value.push_back(c.i32(12));
      return {std::move(p), c.size()};
    }
    case XBCFT_STRING: {
      const Cursor c(buffer.first(extent(available, p.strucLength, kStringFixedLength)));
      p.Parameter = c.i32(8);
      p.CodedCharSetId = c.i32(12);
      p.stringLength = c.i32(16);
      p.String.push_back(trimToNull(c.text(kStringFixedLength, p.stringLength)));
      return {std::move(p), c.size()};
    }
    case XBCFT_INTEGER_LIST:
    case XBCFT_INTEGER64_LIST: {
      const size_t width = p.Type == XBCFT_INTEGER_LIST ? 4 : 8;
      const int32_t count = start.i32(12);
      const Cursor c(buffer.first(listExtent(available, kListFixedLength, count, width)));
      p.Parameter = c.i32(8);
      // Only values that are wholly present count: a claim of 5 four-byte values in 30 bytes gives
      // (30 - 16) / 4 = 3, and the 2 bytes left over are consumed but not decoded. Reserving by
      // this number keeps a huge claimed count from forcing a huge allocation.
      const size_t present =
          c.size() > kListFixedLength ? (c.size() - kListFixedLength) / width : 0;
      p.Int64Value.reserve(present);
      for (size_t i = 0; i < present; i++) {
        const size_t at = kListFixedLength + i * width;
        p.Int64Value.push_back(width == 4 ? c.i32(at) : c.i64(at));
      }
      return {std::move(p), c.size()};
    }
    case XBCFT_STRING_LIST: {
      const Cursor c(buffer.first(extent(available, p.strucLength, kStringListFixedLength)));
      p.Parameter = c.i32(8);
      p.CodedCharSetId = c.i32(12);
      const int32_t count = c.i32(16);
      p.stringLength = c.i32(20);
      // A positive string length also protects the division below from a zero width.
      if (count > 0 && p.stringLength > 0 && c.size() > kStringListFixedLength) {
        const size_t width = static_cast<size_t>(p.stringLength);
        // With a count of 4, strings of 48 bytes and a structure of 120 bytes, (120 - 24) / 48
        // leaves 2 strings.
        const size_t present =
            std::min(static_cast<size_t>(count), (c.size() - kStringListFixedLength) / width);
        p.String.reserve(present);
        for (size_t i = 0; i < present; i++) {
          p.String.push_back(
              trimToNull(c.text(kStringListFixedLength + i * width, p.stringLength)));
        }
      }
      return {std::move(p), c.size()};
    }
    case XBCFT_BYTE_STRING: {
      const Cursor c(buffer.first(extent(available, p.strucLength, kByteStringFixedLength)));
      p.Parameter = c.i32(8);
      p.stringLength = c.i32(12);
      // Byte strings are not trimmed, because zero and blank bytes are data here; the stated
      // length already leaves the padding out.
      p.String.push_back(hexText(c.text(kByteStringFixedLength, p.stringLength)));
      return {std::move(p), c.size()};
    }
    case XBCFT_GROUP: {
      const Cursor c(buffer.first(std::min(available, kGroupLength)));
      p.Parameter = c.i32(8);
      p.ParameterCount = c.i32(12);
      // At the depth limit the group keeps its header fields but no children, and claims the rest
      // of the buffer. Each enclosing loop then finds its offset at the end and stops too.
      if (enclosing >= kMaxGroupDepth) return {std::move(p), available};
      size_t offset = c.size();
      // This merely sizes the reservation; children shorter than 16 bytes can exceed it, and the
      // vector then grows.
      const size_t hint = (available - offset) / kIntegerLength;
      p.GroupList.reserve(std::min(static_cast<size_t>(std::max(p.ParameterCount, 0)), hint));
      // Running out of bytes ends the group early, so GroupList can be shorter than
      // ParameterCount, which keeps the claimed value.
      for (int32_t i = 0; i < p.ParameterCount && offset < available; i++) {
        auto [child, used] = decode(buffer.subspan(offset), enclosing + 1);
        p.GroupList.push_back(std::move(child));
        offset += used;
      }
      return {std::move(p), offset};
    }
    case XBCFT_INTEGER64: {
      const Cursor c(buffer.first(std::min(available, kInteger64Length)));
      p.Parameter = c.i32(8);
      p.Int64Value.push_back(c.i64(16));
      return {std::move(p), c.size()};
    }
    default: {
      // The diagnostics are left out: the benchmark's reply has no unknown
      // structure.
      Parameter unknown;
      // An unknown type keeps just its type and stated length. At least 8 bytes are skipped if
      // available, so a zero or negative length cannot stall the walk.
      unknown.Type = p.Type;
      unknown.strucLength = p.strucLength;
      return {std::move(unknown), extent(available, p.strucLength, kTypeAndLength)};
    }
  }
}

}  // namespace detail

// Decodes the structure at the start of `buffer`, as ReadPCFParameter did.
inline std::pair<Parameter, size_t> ReadParameter(std::span<const uint8_t> buffer) {
  return detail::decode(buffer, 0);
}

}  // namespace zarvo::pcfbaseline

#endif  // ZARVO_TESTING_PCFBASELINE_H
