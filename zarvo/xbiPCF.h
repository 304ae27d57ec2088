// The PCF codec: the only encoder and decoder of Programmable Command Format
// message bodies in the system.
//
// A PCF message is one 36-byte header (XBCFH) followed by a sequence of typed
// parameter structures (PCFParameter), groups nesting further structures.
// Every integer on the wire is little-endian, whatever the host. A structure
// decodes into a new PCFParameter (ReadPCFParameter), or into a PCFRecord
// that the caller keeps and decodes into again without allocating
// (ReadPCFParameterInto); both hold the same values.
//
// The decoder takes untrusted bytes. It never reads outside the buffer it is
// given, never allocates more than the bytes present can fill, and reports a
// positive consumed count for every non-empty buffer, so a caller that walks a
// buffer by the consumed counts always terminates.
//
// All functions here are pure apart from the diagnostics reported for types
// the codec cannot handle; they may be called from any thread at the same
// time.
#ifndef ZARVO_XBIPCF_H
#define ZARVO_XBIPCF_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zarvo {

// The PCF header. The nine fields are also the wire layout, in this order.
struct XBCFH {
  int32_t Type = 0;            // XBCFT_ kind of message
  int32_t StrucLength = 0;     // 36
  int32_t Version = 0;         // header version
  int32_t Command = 0;         // XBCMD_ command code
  int32_t MsgSeqNumber = 0;    // sequence number within a reply set, from 1
  int32_t Control = 0;         // XBCFC_LAST on the last message of a set
  int32_t CompCode = 0;        // completion code of the command
  int32_t Reason = 0;          // reason code of the command
  int32_t ParameterCount = 0;  // number of top-level parameter structures

  // The header as StrucLength bytes (at least 36): the nine fields, then
  // zeros.
  [[nodiscard]] std::vector<uint8_t> Bytes() const;
};

// A header with StrucLength 36, MsgSeqNumber 1 and Control XBCFC_LAST; the
// caller sets Type and Version.
XBCFH NewXBCFH();

// One parameter structure, used both to build commands and to read replies.
// A record owns its values and its nested group records.
class PCFParameter {
 public:
  int32_t Type = 0;       // XBCFT_ structure type
  int32_t Parameter = 0;  // parameter identifier
  std::vector<int64_t> Int64Value;
  std::vector<std::string> String;
  int32_t CodedCharSetId = 0;  // as received
  int32_t ParameterCount = 0;  // nested structures of a group, as received
  std::vector<PCFParameter> GroupList;

  // The encoded structure: integers, strings, integer lists and groups
  // (recursively). Any other type is not encoded: a diagnostic line goes to
  // standard output and the result is empty. A group's ParameterCount on the
  // wire is the number of its children that were encoded.
  [[nodiscard]] std::vector<uint8_t> Bytes() const;

  // StrucLength and StringLength as received; 0 for records not decoded.
  [[nodiscard]] int32_t strucLength() const { return strucLength_; }
  [[nodiscard]] int32_t stringLength() const { return stringLength_; }

 private:
  friend class PCFDecoder;
  int32_t strucLength_ = 0;
  int32_t stringLength_ = 0;
};

// One decoded parameter structure in a record that the caller keeps and
// decodes into again: a decode reuses the storage that the record already
// has, so a caller that walks its replies with the same records (one per
// position in the reply, or one for every position when it uses each value
// at once) allocates nothing once they have grown to fit. A single integer is
// held inline; texts, lists and the members of a group in storage that the
// record keeps from one decode to the next.
//
// It decodes exactly what ReadPCFParameter decodes into a PCFParameter. A
// plain value: copy it freely; not synchronised.
class PCFRecord {
 public:
  int32_t Type = 0;            // XBCFT_ structure type
  int32_t Parameter = 0;       // parameter identifier
  int32_t CodedCharSetId = 0;  // as received
  int32_t ParameterCount = 0;  // nested structures of a group, as received

  // The integer values: one for an integer or a 64-bit integer, n for a list.
  [[nodiscard]] std::span<const int64_t> Int64Values() const {
    return intsInline_ ? std::span<const int64_t>(&int_, 1)
                       : std::span<const int64_t>(ints_.data(), intCount_);
  }
  // The texts: one for a string or byte string, n for a string list.
  [[nodiscard]] size_t StringCount() const { return textsInline_ ? 1 : textCount_; }
  [[nodiscard]] std::string_view String(size_t i) const { return textsInline_ ? text_ : texts_[i]; }
  // The nested parameters of a group.
  [[nodiscard]] std::span<const PCFRecord> GroupList() const {
    return {group_.data(), groupCount_};
  }

  // StrucLength and StringLength as received.
  [[nodiscard]] int32_t strucLength() const { return strucLength_; }
  [[nodiscard]] int32_t stringLength() const { return stringLength_; }

 private:
  friend class PCFDecoder;
  int32_t strucLength_ = 0;
  int32_t stringLength_ = 0;
  bool intsInline_ = false;
  bool textsInline_ = false;
  int64_t int_ = 0;
  std::string text_;
  // Only the first intCount_, textCount_ and groupCount_ elements are the
  // record's values; the others keep their storage for later decodes.
  size_t intCount_ = 0;
  size_t textCount_ = 0;
  size_t groupCount_ = 0;
  std::vector<int64_t> ints_;
  std::vector<std::string> texts_;
  std::vector<PCFRecord> group_;
};

// Groups nested deeper than this are not decoded: the innermost group still
// records its Type, Parameter and ParameterCount, but its GroupList stays
// empty and it consumes the rest of the buffer, which ends the walk of every
// enclosing group. Real replies nest two or three levels.
inline constexpr int kMaxPCFGroupDepth = 64;

// Decodes the header at the start of `buffer`. A buffer shorter than 36 bytes
// yields no header and 0; otherwise the header and 36, whatever StrucLength
// the header claims.
std::pair<std::optional<XBCFH>, size_t> ReadPCFHeader(std::span<const uint8_t> buffer);

// Decodes the parameter structure at the start of `buffer`, which may run on
// past it. Returns the record and the number of bytes that belong to it, so the
// next structure starts at that offset. The count is at least 1 for a
// non-empty buffer and never more than its size; fields that would lie beyond
// the buffer (or beyond the structure's own extent) keep 0. An unknown type is
// skipped by its StrucLength; the first unknown structure of each message is
// reported in one line to the SetPCFDiagnostics function (a message starts
// with ReadPCFHeader and its structures share the buffer's end).
std::pair<PCFParameter, size_t> ReadPCFParameter(std::span<const uint8_t> buffer);
// The same decoding into `*record`, reusing its storage; returns the number
// of bytes that belong to the structure.
size_t ReadPCFParameterInto(std::span<const uint8_t> buffer, PCFRecord* record);

// Where the decoder reports the structures it cannot handle: one line for
// the first of each message, the others of the message being skipped
// without one. Null (the default) reports nothing. The function is called
// on the decoding thread, so it must be safe to call from every thread.
using PCFDiagnosticFn = void (*)(std::string_view line);
void SetPCFDiagnostics(PCFDiagnosticFn report);

// The text before its first NUL byte, without leading and trailing white space
// (ASCII and the Unicode space characters).
std::string trimToNull(std::string_view text);
// The same part of `text`, as a view into it.
std::string_view trimmedToNull(std::string_view text);

// The smallest multiple of 4 that is at least n (n >= 0).
constexpr int64_t roundTo4(int64_t n) {
  return (n + 3) & ~int64_t{3};
}

}  // namespace zarvo

#endif  // ZARVO_XBIPCF_H
