#include "zarvo/xbiPCF.h"

#include <execinfo.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "xbmc.h"
#include "zarvo/xbiglobals.h"

namespace zarvo {

namespace {

// PCF bodies are little-endian on every platform that the queue manager
// serves; every encoding and decoding step below goes through this one
// setting.
constexpr std::endian kPCFByteOrder = std::endian::little;

constexpr size_t kHeaderLength = 36;
constexpr size_t kIntegerLength = 16;          // XBCFIN
constexpr size_t kStringFixedLength = 20;      // XBCFST up to the text
constexpr size_t kListFixedLength = 16;        // XBCFIL, XBCFIL64 up to the values
constexpr size_t kStringListFixedLength = 24;  // XBCFSL up to the strings
constexpr size_t kByteStringFixedLength = 16;  // XBCFBS up to the bytes
constexpr size_t kGroupLength = 16;            // XBCFGR without its contents
constexpr size_t kInteger64Length = 24;        // XBCFIN64
constexpr size_t kTypeAndLength = 8;           // what every structure starts with

// Converts between the host's and the wire's byte order (the same swap both
// ways).
uint32_t fromWire(uint32_t v) {
  if constexpr (std::endian::native != kPCFByteOrder) v = __builtin_bswap32(v);
  return v;
}
uint64_t fromWire(uint64_t v) {
  if constexpr (std::endian::native != kPCFByteOrder) v = __builtin_bswap64(v);
  return v;
}

void put32(uint8_t* at, int32_t v) {
  const uint32_t w = fromWire(static_cast<uint32_t>(v));
  std::memcpy(at, &w, sizeof w);
}

// The low 32 bits of a value, as the wire's 32-bit integer fields hold it.
int32_t low32(int64_t v) {
  return static_cast<int32_t>(static_cast<uint32_t>(v));
}

// A read-only view of one structure's bytes. Every read checks what remains:
// a field that does not lie wholly inside the view reads as 0, a byte range is
// cut to the view.
class Cursor {
 public:
  explicit Cursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t size() const { return bytes_.size(); }

  bool has(size_t offset, size_t width) const {
    return offset <= bytes_.size() && bytes_.size() - offset >= width;
  }

  int32_t i32(size_t offset) const {
    if (!has(offset, 4)) return 0;
    uint32_t w;
    std::memcpy(&w, bytes_.data() + offset, sizeof w);
    return static_cast<int32_t>(fromWire(w));
  }

  int64_t i64(size_t offset) const {
    if (!has(offset, 8)) return 0;
    uint64_t w;
    std::memcpy(&w, bytes_.data() + offset, sizeof w);
    return static_cast<int64_t>(fromWire(w));
  }

  // Up to `length` bytes from `offset`, cut at the end of the view.
  std::string_view text(size_t offset, int64_t length) const {
    if (length <= 0 || offset >= bytes_.size()) return {};
    const size_t n = std::min(static_cast<size_t>(length), bytes_.size() - offset);
    return {reinterpret_cast<const char*>(bytes_.data()) + offset, n};
  }

 private:
  std::span<const uint8_t> bytes_;
};

// The extent of a structure whose length comes from the wire: its StrucLength,
// at least its fixed part (so a damaged length still moves the walk forward),
// and never more than the buffer holds.
size_t extent(size_t available, int32_t strucLength, size_t fixedPart) {
  const size_t claimed = strucLength > 0 ? static_cast<size_t>(strucLength) : 0;
  return std::min(available, std::max(claimed, fixedPart));
}

// The extent of a list of `count` elements of `width` bytes behind a fixed
// part, cut to the buffer. Computed in 64 bits: a count of 2^31 is just long.
size_t listExtent(size_t available, size_t fixedPart, int32_t count, size_t width) {
  const uint64_t n = count > 0 ? static_cast<uint64_t>(count) : 0;
  const uint64_t claimed = fixedPart + n * width;
  return static_cast<size_t>(std::min<uint64_t>(available, claimed));
}

// How much of the buffer the diagnostics of an unknown structure show: enough
// for the structure's own fields, and bounded, since a message may hold
// thousands of them.
constexpr size_t kDiagnosticBytes = 64;

void writeUnknownTypeDiagnostics(int32_t type, std::span<const uint8_t> buffer) {
  std::string out = "Error: xbiPCF: Unknown PCF type " + std::to_string(type) + "\n";
  out += "Buffer Len: " + std::to_string(buffer.size()) + "\n";
  out += "Buffer: [";
  const size_t shown = std::min(buffer.size(), kDiagnosticBytes);
  for (size_t i = 0; i < shown; i++) {
    if (i > 0) out += ' ';
    out += std::to_string(buffer[i]);
  }
  if (shown < buffer.size()) out += " ...";
  out += "]\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);

  // A caller walks a message by the consumed counts, so every structure of
  // one message ends where the message does.
  const uint8_t* end = buffer.data() + buffer.size();
  if (globals::pcfTracedMessageEnd() == end) return;
  globals::pcfTracedMessageEnd() = end;
  void* frames[64];
  const int depth = backtrace(frames, 64);
  backtrace_symbols_fd(frames, depth, STDERR_FILENO);
}

std::string hexText(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); i++) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    out[2 * i] = kDigits[b >> 4];
    out[2 * i + 1] = kDigits[b & 0x0f];
  }
  return out;
}

bool isAsciiSpace(uint8_t c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Length of the UTF-8 encoded Unicode space character (U+0085, U+00A0,
// U+1680, U+2000 to U+200A, U+2028, U+2029, U+202F, U+205F, U+3000) whose
// bytes are b0 b1 [b2]; 0 when they are not one.
size_t unicodeSpaceLength(uint8_t b0, uint8_t b1, int b2) {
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

size_t leadingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  if (isAsciiSpace(p[0])) return 1;
  if (s.size() < 2) return 0;
  return unicodeSpaceLength(p[0], p[1], s.size() >= 3 ? p[2] : -1);
}

size_t trailingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  if (isAsciiSpace(p[n - 1])) return 1;
  if (n >= 2 && unicodeSpaceLength(p[n - 2], p[n - 1], -1) == 2) return 2;
  if (n >= 3 && unicodeSpaceLength(p[n - 3], p[n - 2], p[n - 1]) == 3) return 3;
  return 0;
}

// Appends the encoding of `p` to `out`; false, with nothing appended, for a
// type that is not encoded.
bool encodeInto(const PCFParameter& p, std::vector<uint8_t>& out) {
  const size_t at = out.size();
  switch (p.Type) {
    case XBCFT_INTEGER: {
      out.resize(at + kIntegerLength);
      uint8_t* b = out.data() + at;
      put32(b, XBCFT_INTEGER);
      put32(b + 4, static_cast<int32_t>(kIntegerLength));
      put32(b + 8, p.Parameter);
      put32(b + 12, p.Int64Value.empty() ? 0 : low32(p.Int64Value[0]));
      return true;
    }
    case XBCFT_STRING: {
      const std::string_view text = p.String.empty() ? std::string_view() : p.String[0];
      const size_t length =
          kStringFixedLength + static_cast<size_t>(roundTo4(static_cast<int64_t>(text.size())));
      out.resize(at + length, 0);
      uint8_t* b = out.data() + at;
      put32(b, XBCFT_STRING);
      put32(b + 4, static_cast<int32_t>(length));
      put32(b + 8, p.Parameter);
      put32(b + 12, 0);
      put32(b + 16, static_cast<int32_t>(text.size()));
      if (!text.empty()) std::memcpy(b + kStringFixedLength, text.data(), text.size());
      return true;
    }
    case XBCFT_INTEGER_LIST: {
      const size_t count = p.Int64Value.size();
      const size_t length = kListFixedLength + 4 * count;
      out.resize(at + length);
      uint8_t* b = out.data() + at;
      put32(b, XBCFT_INTEGER_LIST);
      put32(b + 4, static_cast<int32_t>(length));
      put32(b + 8, p.Parameter);
      put32(b + 12, static_cast<int32_t>(count));
      for (size_t i = 0; i < count; i++) {
        put32(b + kListFixedLength + 4 * i, low32(p.Int64Value[i]));
      }
      return true;
    }
    case XBCFT_GROUP: {
      out.resize(at + kGroupLength);
      uint8_t* b = out.data() + at;
      put32(b, XBCFT_GROUP);
      put32(b + 4, static_cast<int32_t>(kGroupLength));
      put32(b + 8, p.Parameter);
      // The count is of the children encoded: one that is not would make the
      // decoder take the next structure as part of the group.
      int32_t encoded = 0;
      for (const PCFParameter& child : p.GroupList) encoded += encodeInto(child, out) ? 1 : 0;
      put32(out.data() + at + 12, encoded);
      return true;
    }
    default:
      std::printf("xbiPCF: Trying to serialise PCF parameter. Unknown PCF type %d\n", p.Type);
      std::fflush(stdout);
      return false;
  }
}

}  // namespace

// Decoding, with access to the fields that only the decoder sets.
class PCFDecoder {
 public:
  // `enclosing` is the number of groups around the structure at the start of
  // `buffer`.
  static std::pair<PCFParameter, size_t> decode(std::span<const uint8_t> buffer, int enclosing);
};

std::pair<PCFParameter, size_t> PCFDecoder::decode(std::span<const uint8_t> buffer, int enclosing) {
  PCFParameter p;
  const size_t available = buffer.size();
  if (available == 0) return {std::move(p), 0};

  const Cursor start(buffer);
  p.Type = start.i32(0);
  p.strucLength_ = start.i32(4);

  switch (p.Type) {
    case XBCFT_INTEGER: {
      const Cursor c(buffer.first(std::min(available, kIntegerLength)));
      p.Parameter = c.i32(8);
      p.Int64Value.push_back(c.i32(12));
      return {std::move(p), c.size()};
    }
    case XBCFT_STRING: {
      const Cursor c(buffer.first(extent(available, p.strucLength_, kStringFixedLength)));
      p.Parameter = c.i32(8);
      p.CodedCharSetId = c.i32(12);
      p.stringLength_ = c.i32(16);
      p.String.push_back(trimToNull(c.text(kStringFixedLength, p.stringLength_)));
      return {std::move(p), c.size()};
    }
    case XBCFT_INTEGER_LIST:
    case XBCFT_INTEGER64_LIST: {
      const size_t width = p.Type == XBCFT_INTEGER_LIST ? 4 : 8;
      const int32_t count = start.i32(12);
      const Cursor c(buffer.first(listExtent(available, kListFixedLength, count, width)));
      p.Parameter = c.i32(8);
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
      const Cursor c(buffer.first(extent(available, p.strucLength_, kStringListFixedLength)));
      p.Parameter = c.i32(8);
      p.CodedCharSetId = c.i32(12);
      const int32_t count = c.i32(16);
      p.stringLength_ = c.i32(20);
      if (count > 0 && p.stringLength_ > 0 && c.size() > kStringListFixedLength) {
        const size_t width = static_cast<size_t>(p.stringLength_);
        const size_t present =
            std::min(static_cast<size_t>(count), (c.size() - kStringListFixedLength) / width);
        p.String.reserve(present);
        for (size_t i = 0; i < present; i++) {
          p.String.push_back(
              trimToNull(c.text(kStringListFixedLength + i * width, p.stringLength_)));
        }
      }
      return {std::move(p), c.size()};
    }
    case XBCFT_BYTE_STRING: {
      const Cursor c(buffer.first(extent(available, p.strucLength_, kByteStringFixedLength)));
      p.Parameter = c.i32(8);
      p.stringLength_ = c.i32(12);
      p.String.push_back(hexText(c.text(kByteStringFixedLength, p.stringLength_)));
      return {std::move(p), c.size()};
    }
    case XBCFT_GROUP: {
      const Cursor c(buffer.first(std::min(available, kGroupLength)));
      p.Parameter = c.i32(8);
      p.ParameterCount = c.i32(12);
      if (enclosing >= kMaxPCFGroupDepth) return {std::move(p), available};
      size_t offset = c.size();
      const size_t hint = (available - offset) / kIntegerLength;
      p.GroupList.reserve(std::min(static_cast<size_t>(std::max(p.ParameterCount, 0)), hint));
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
      writeUnknownTypeDiagnostics(p.Type, buffer);
      const size_t used = extent(available, p.strucLength_, kTypeAndLength);
      PCFParameter unknown;
      unknown.Type = p.Type;
      unknown.strucLength_ = p.strucLength_;
      return {std::move(unknown), used};
    }
  }
}

std::vector<uint8_t> XBCFH::Bytes() const {
  std::vector<uint8_t> out(std::max<size_t>(kHeaderLength, StrucLength > 0 ? StrucLength : 0), 0);
  const int32_t fields[] = {Type,    StrucLength, Version, Command,       MsgSeqNumber,
                            Control, CompCode,    Reason,  ParameterCount};
  for (size_t i = 0; i < std::size(fields); i++) put32(out.data() + 4 * i, fields[i]);
  return out;
}

XBCFH NewXBCFH() {
  XBCFH h;
  h.StrucLength = static_cast<int32_t>(kHeaderLength);
  h.MsgSeqNumber = 1;
  h.Control = XBCFC_LAST;
  return h;
}

std::vector<uint8_t> PCFParameter::Bytes() const {
  std::vector<uint8_t> out;
  encodeInto(*this, out);
  return out;
}

std::pair<std::optional<XBCFH>, size_t> ReadPCFHeader(std::span<const uint8_t> buffer) {
  // A new message: its first unknown structure gets a call stack again.
  globals::pcfTracedMessageEnd() = nullptr;
  if (buffer.size() < kHeaderLength) return {std::nullopt, 0};
  const Cursor c(buffer.first(kHeaderLength));
  XBCFH h;
  h.Type = c.i32(0);
  h.StrucLength = c.i32(4);
  h.Version = c.i32(8);
  h.Command = c.i32(12);
  h.MsgSeqNumber = c.i32(16);
  h.Control = c.i32(20);
  h.CompCode = c.i32(24);
  h.Reason = c.i32(28);
  h.ParameterCount = c.i32(32);
  return {h, kHeaderLength};
}

std::pair<PCFParameter, size_t> ReadPCFParameter(std::span<const uint8_t> buffer) {
  return PCFDecoder::decode(buffer, 0);
}

std::string trimToNull(std::string_view text) {
  return std::string(trimmedToNull(text));
}

std::string_view trimmedToNull(std::string_view text) {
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
  return text;
}

}  // namespace zarvo
