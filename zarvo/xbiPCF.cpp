#include "zarvo/xbiPCF.h"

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

  [[nodiscard]] size_t size() const { return bytes_.size(); }

  [[nodiscard]] bool has(size_t offset, size_t width) const {
    return offset <= bytes_.size() && bytes_.size() - offset >= width;
  }

  [[nodiscard]] int32_t i32(size_t offset) const {
    if (!has(offset, 4)) return 0;
    uint32_t w;
    std::memcpy(&w, bytes_.data() + offset, sizeof w);
    return static_cast<int32_t>(fromWire(w));
  }

  [[nodiscard]] int64_t i64(size_t offset) const {
    if (!has(offset, 8)) return 0;
    uint64_t w;
    std::memcpy(&w, bytes_.data() + offset, sizeof w);
    return static_cast<int64_t>(fromWire(w));
  }

  // Up to `length` bytes from `offset`, cut at the end of the view.
  [[nodiscard]] std::string_view text(size_t offset, int64_t length) const {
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

// Reports the first unknown structure of each message in one line; the
// others of the same message are skipped without a line.
void reportUnknownType(int32_t type, std::span<const uint8_t> buffer, size_t skipped) {
  const PCFDiagnosticFn report = globals::pcfDiagnostics().load(std::memory_order_acquire);
  if (report == nullptr) return;
  // A caller walks a message by the consumed counts, so every structure of
  // one message ends where the message does.
  const uint8_t* end = buffer.data() + buffer.size();
  if (globals::pcfTracedMessageEnd() == end) return;
  globals::pcfTracedMessageEnd() = end;
  report("xbiPCF: Skipped a PCF structure of unknown type " + std::to_string(type) + " (" +
         std::to_string(skipped) +
         " bytes); further ones in the same message are skipped unreported");
}

// Two lower-case hexadecimal digits per byte, high half first.
void hexInto(std::string_view bytes, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  out->resize(bytes.size() * 2);
  char* d = out->data();
  for (size_t i = 0; i < bytes.size(); i++) {
    const auto b = static_cast<uint8_t>(bytes[i]);
    d[2 * i] = kDigits[b >> 4];
    d[2 * i + 1] = kDigits[b & 0x0f];
  }
}

constexpr uint64_t kEightBlanks = 0x2020202020202020ULL;

uint64_t word(const char* at) {
  uint64_t w;
  std::memcpy(&w, at, sizeof w);
  return w;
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

// True for a byte that is neither white space nor part of a multi-byte
// character: the end of the trimming, in one comparison.
bool isPlainAscii(uint8_t c) {
  return c > ' ' && c < 0x80;
}

size_t leadingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  if (isPlainAscii(p[0])) return 0;
  if (isAsciiSpace(p[0])) return 1;
  if (s.size() < 2) return 0;
  return unicodeSpaceLength(p[0], p[1], s.size() >= 3 ? p[2] : -1);
}

size_t trailingSpace(std::string_view s) {
  const auto* p = reinterpret_cast<const uint8_t*>(s.data());
  const size_t n = s.size();
  if (isPlainAscii(p[n - 1])) return 0;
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

// Decoding, with access to the fields that only the decoder sets. One walk of
// the bytes serves both kinds of record: the steps that store a value are
// overloaded for each, PCFParameter building its values afresh, PCFRecord
// reusing the storage it has.
class PCFDecoder {
 public:
  // Decodes the structure at the start of `buffer` into `out`; `enclosing`
  // is the number of groups around it. Returns the bytes consumed.
  template <typename Record>
  static size_t decode(std::span<const uint8_t> buffer, int enclosing, Record& out);

 private:
  // A PCFParameter is always decoded into a new record.
  static void start(PCFParameter& p, int32_t type, int32_t strucLength) {
    p.Type = type;
    p.strucLength_ = strucLength;
  }
  static void start(PCFRecord& r, int32_t type, int32_t strucLength) {
    r.Type = type;
    r.Parameter = 0;
    r.CodedCharSetId = 0;
    r.ParameterCount = 0;
    r.strucLength_ = strucLength;
    r.stringLength_ = 0;
    r.intsInline_ = false;
    r.textsInline_ = false;
    r.intCount_ = 0;
    r.textCount_ = 0;
    r.groupCount_ = 0;
  }
  static void setStringLength(PCFParameter& p, int32_t n) { p.stringLength_ = n; }
  static void setStringLength(PCFRecord& r, int32_t n) { r.stringLength_ = n; }

  static void setInt(PCFParameter& p, int64_t v) { p.Int64Value.push_back(v); }
  static void setInt(PCFRecord& r, int64_t v) {
    r.int_ = v;
    r.intsInline_ = true;
  }
  // REQUIRES: the record has no integer value yet; at most `n` are added.
  static void reserveInts(PCFParameter& p, size_t n) { p.Int64Value.reserve(n); }
  static void reserveInts(PCFRecord& r, size_t n) {
    if (r.ints_.size() < n) r.ints_.resize(n);
  }
  static void addInt(PCFParameter& p, int64_t v) { p.Int64Value.push_back(v); }
  static void addInt(PCFRecord& r, int64_t v) { r.ints_[r.intCount_++] = v; }

  // The text of a string, trimmed.
  static void setText(PCFParameter& p, std::string_view raw) {
    p.String.emplace_back(trimmedToNull(raw));
  }
  static void setText(PCFRecord& r, std::string_view raw) {
    r.text_.assign(trimmedToNull(raw));
    r.textsInline_ = true;
  }
  // The bytes of a byte string, as hexadecimal digits.
  static void setHex(PCFParameter& p, std::string_view bytes) {
    std::string text;
    hexInto(bytes, &text);
    p.String.push_back(std::move(text));
  }
  static void setHex(PCFRecord& r, std::string_view bytes) {
    hexInto(bytes, &r.text_);
    r.textsInline_ = true;
  }
  // REQUIRES: the record has no text yet; at most `n` are added.
  static void reserveTexts(PCFParameter& p, size_t n) { p.String.reserve(n); }
  static void reserveTexts(PCFRecord& r, size_t n) {
    if (r.texts_.size() < n) r.texts_.resize(n);
  }
  static void addText(PCFParameter& p, std::string_view raw) {
    p.String.emplace_back(trimmedToNull(raw));
  }
  static void addText(PCFRecord& r, std::string_view raw) {
    r.texts_[r.textCount_++].assign(trimmedToNull(raw));
  }

  static void reserveGroup(PCFParameter& p, size_t n) { p.GroupList.reserve(n); }
  static void reserveGroup(PCFRecord& r, size_t n) { r.group_.reserve(n); }
  // The record for the next member of a group; valid until the next call.
  static PCFParameter& addMember(PCFParameter& p) { return p.GroupList.emplace_back(); }
  static PCFRecord& addMember(PCFRecord& r) {
    if (r.groupCount_ == r.group_.size()) r.group_.emplace_back();
    return r.group_[r.groupCount_++];
  }
};

template <typename Record>
size_t PCFDecoder::decode(std::span<const uint8_t> buffer, int enclosing, Record& out) {
  const size_t available = buffer.size();
  const Cursor start(buffer);
  const int32_t type = start.i32(0);
  const int32_t strucLength = start.i32(4);
  PCFDecoder::start(out, type, strucLength);
  if (available == 0) return 0;

  // Integers and strings make up most of every reply: tested first, where a
  // branch is predicted better than the jump of the switch.
  if (type == XBCFT_INTEGER) {
    const Cursor c(buffer.first(std::min(available, kIntegerLength)));
    out.Parameter = c.i32(8);
    setInt(out, c.i32(12));
    return c.size();
  }
  if (type == XBCFT_STRING) {
    const Cursor c(buffer.first(extent(available, strucLength, kStringFixedLength)));
    out.Parameter = c.i32(8);
    out.CodedCharSetId = c.i32(12);
    const int32_t length = c.i32(16);
    setStringLength(out, length);
    setText(out, c.text(kStringFixedLength, length));
    return c.size();
  }
  switch (type) {
    case XBCFT_INTEGER_LIST:
    case XBCFT_INTEGER64_LIST: {
      const size_t width = type == XBCFT_INTEGER_LIST ? 4 : 8;
      const int32_t count = start.i32(12);
      const Cursor c(buffer.first(listExtent(available, kListFixedLength, count, width)));
      out.Parameter = c.i32(8);
      const size_t present =
          c.size() > kListFixedLength ? (c.size() - kListFixedLength) / width : 0;
      reserveInts(out, present);
      for (size_t i = 0; i < present; i++) {
        const size_t at = kListFixedLength + i * width;
        addInt(out, width == 4 ? c.i32(at) : c.i64(at));
      }
      return c.size();
    }
    case XBCFT_STRING_LIST: {
      const Cursor c(buffer.first(extent(available, strucLength, kStringListFixedLength)));
      out.Parameter = c.i32(8);
      out.CodedCharSetId = c.i32(12);
      const int32_t count = c.i32(16);
      const int32_t length = c.i32(20);
      setStringLength(out, length);
      if (count > 0 && length > 0 && c.size() > kStringListFixedLength) {
        const size_t width = static_cast<size_t>(length);
        const size_t present =
            std::min(static_cast<size_t>(count), (c.size() - kStringListFixedLength) / width);
        reserveTexts(out, present);
        for (size_t i = 0; i < present; i++) {
          addText(out, c.text(kStringListFixedLength + i * width, length));
        }
      }
      return c.size();
    }
    case XBCFT_BYTE_STRING: {
      const Cursor c(buffer.first(extent(available, strucLength, kByteStringFixedLength)));
      out.Parameter = c.i32(8);
      const int32_t length = c.i32(12);
      setStringLength(out, length);
      setHex(out, c.text(kByteStringFixedLength, length));
      return c.size();
    }
    case XBCFT_GROUP: {
      const Cursor c(buffer.first(std::min(available, kGroupLength)));
      out.Parameter = c.i32(8);
      out.ParameterCount = c.i32(12);
      if (enclosing >= kMaxPCFGroupDepth) return available;
      size_t offset = c.size();
      const size_t hint = (available - offset) / kIntegerLength;
      reserveGroup(out, std::min(static_cast<size_t>(std::max(out.ParameterCount, 0)), hint));
      for (int32_t i = 0; i < out.ParameterCount && offset < available; i++) {
        offset += decode(buffer.subspan(offset), enclosing + 1, addMember(out));
      }
      return offset;
    }
    case XBCFT_INTEGER64: {
      const Cursor c(buffer.first(std::min(available, kInteger64Length)));
      out.Parameter = c.i32(8);
      setInt(out, c.i64(16));
      return c.size();
    }
    default: {
      // Only the type and StrucLength are kept.
      const size_t skipped = extent(available, strucLength, kTypeAndLength);
      reportUnknownType(type, buffer, skipped);
      return skipped;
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

void SetPCFDiagnostics(PCFDiagnosticFn report) {
  globals::pcfDiagnostics().store(report, std::memory_order_release);
}

std::pair<std::optional<XBCFH>, size_t> ReadPCFHeader(std::span<const uint8_t> buffer) {
  // A new message: its first unknown structure is reported again.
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
  std::pair<PCFParameter, size_t> result;
  result.second = PCFDecoder::decode(buffer, 0, result.first);
  return result;
}

size_t ReadPCFParameterInto(std::span<const uint8_t> buffer, PCFRecord* record) {
  return PCFDecoder::decode(buffer, 0, *record);
}

std::string trimToNull(std::string_view text) {
  return std::string(trimmedToNull(text));
}

std::string_view trimmedToNull(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  // Fixed-width names come padded with blanks: drop them eight at a time
  // first (a blank is never part of a multi-byte character).
  while (text.size() >= 8 && word(text.data() + text.size() - 8) == kEightBlanks) {
    text.remove_suffix(8);
  }
  while (text.size() >= 8 && word(text.data()) == kEightBlanks) text.remove_prefix(8);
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
