/*
 * Translates between command messages in bytes and a Header with a list of Param values, where a
 * group holds further Params. Decode reads the header, then calls DecodeParam for each top-level
 * parameter, which calls itself for the members of a group; the first fault ends the work with its
 * reason. Writer goes the other way: its methods append structures to one buffer and keep track of
 * the open groups, and Finish puts the header in front. Numbers are little-endian in both
 * directions, whatever the machine.
 */
#include "pcf/simpcf.h"

#include <algorithm>
#include <cstring>

namespace xbqm::pcf {
namespace {

// Does not check the range: the caller must know that four bytes exist at `off`.
int32_t Get32(std::span<const uint8_t> b, size_t off) {
  uint32_t v = static_cast<uint32_t>(b[off]) | static_cast<uint32_t>(b[off + 1]) << 8 |
               static_cast<uint32_t>(b[off + 2]) << 16 | static_cast<uint32_t>(b[off + 3]) << 24;
  return static_cast<int32_t>(v);
}

// The low half comes first. Both halves pass through uint32_t, since a sign-extended low half
// would overwrite the high one: the halves 0xFFFFFFFF and 0 give 4294967295, not -1.
int64_t Get64(std::span<const uint8_t> b, size_t off) {
  uint64_t lo = static_cast<uint32_t>(Get32(b, off));
  uint64_t hi = static_cast<uint32_t>(Get32(b, off + 4));
  return static_cast<int64_t>(lo | hi << 32);
}

std::string Text(std::span<const uint8_t> b, size_t off, size_t len) {
  return std::string(reinterpret_cast<const char*>(b.data() + off), len);
}

// The reason for a structure of `type` whose length is wrong.
int32_t LengthError(int32_t type) {
  // The length is tested before the type is known to be valid, so an unknown type with a bad
  // length is reported as a type error.
  switch (type) {
    case XBCFT_INTEGER:
    case XBCFT_INTEGER64:
      return XBRCCF_CFIN_LENGTH_ERROR;
    case XBCFT_STRING:
    case XBCFT_BYTE_STRING:
      return XBRCCF_CFST_LENGTH_ERROR;
    case XBCFT_INTEGER_LIST:
    case XBCFT_INTEGER64_LIST:
      return XBRCCF_CFIL_LENGTH_ERROR;
    case XBCFT_STRING_LIST:
      return XBRCCF_CFSL_LENGTH_ERROR;
    case XBCFT_GROUP:
      return XBRCCF_CFGR_LENGTH_ERROR;
    default:
      return XBRCCF_STRUCTURE_TYPE_ERROR;
  }
}

// Decodes the structure at `b` (which holds exactly the bytes that remain)
// into *out and sets *used to its length. Returns 0 or the reason of the
// first fault.
int32_t DecodeParam(std::span<const uint8_t> b, int depth, Param* out, size_t* used) {
  if (b.size() < 8) return XBRCCF_MSG_LENGTH_ERROR;
  out->type = Get32(b, 0);
  // Held in 64 bits so that sums and products with counts from the message cannot overflow in the
  // checks below.
  const int64_t len = Get32(b, 4);
  // The fixed part of every structure is at least 12 bytes long.
  if (len < 12 || len > static_cast<int64_t>(b.size())) return LengthError(out->type);
  out->id = Get32(b, 8);
  *used = static_cast<size_t>(len);
  switch (out->type) {
    case XBCFT_INTEGER:
      // Four words: type, length, identifier and value.
      if (len != 16) return XBRCCF_CFIN_LENGTH_ERROR;
      out->ints.push_back(Get32(b, 12));
      return XBRC_NONE;
    case XBCFT_INTEGER64:
      // The word at offset 12 is skipped; the value starts at 16.
      if (len != 24) return XBRCCF_CFIN_LENGTH_ERROR;
      out->ints.push_back(Get64(b, 16));
      return XBRC_NONE;
    case XBCFT_STRING: {
      if (len < 20) return XBRCCF_CFST_LENGTH_ERROR;
      out->ccsid = Get32(b, 12);
      const int64_t sl = Get32(b, 16);
      // The text may be shorter than the space after the fixed part, which allows for padding:
      // five characters in a structure of 28 bytes are valid, as 20 + 5 is not above 28.
      if (sl < 0 || 20 + sl > len) return XBRCCF_CFST_STRING_LENGTH_ERR;
      out->strings.push_back(Text(b, 20, static_cast<size_t>(sl)));
      return XBRC_NONE;
    }
    case XBCFT_BYTE_STRING: {
      if (len < 16) return XBRCCF_CFST_LENGTH_ERROR;
      const int64_t sl = Get32(b, 12);
      if (sl < 0 || 16 + sl > len) return XBRCCF_CFST_STRING_LENGTH_ERR;
      out->strings.push_back(Text(b, 16, static_cast<size_t>(sl)));
      return XBRC_NONE;
    }
    case XBCFT_INTEGER_LIST:
    case XBCFT_INTEGER64_LIST: {
      if (len < 16) return XBRCCF_CFIL_LENGTH_ERROR;
      const int64_t n = Get32(b, 12);
      const int64_t width = out->type == XBCFT_INTEGER_LIST ? 4 : 8;
      if (n < 0) return XBRCCF_CFIL_COUNT_ERROR;
      // The length must match the count exactly: three 32-bit values need 16 + 3 * 4 = 28 bytes.
      // This also bounds the reserve below by the size of the message.
      if (16 + n * width != len) return XBRCCF_CFIL_LENGTH_ERROR;
      out->ints.reserve(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        const size_t off = static_cast<size_t>(16 + i * width);
        out->ints.push_back(width == 4 ? Get32(b, off) : Get64(b, off));
      }
      return XBRC_NONE;
    }
    case XBCFT_STRING_LIST: {
      if (len < 24) return XBRCCF_CFSL_LENGTH_ERROR;
      out->ccsid = Get32(b, 12);
      const int64_t n = Get32(b, 16);
      const int64_t sl = Get32(b, 20);
      // Every entry is counted as at least one byte, so that a count of
      // empty strings is bounded by the structure too before anything is
      // reserved for it.
      if (n < 0 || sl < 0 || n * std::max<int64_t>(sl, 1) > len - 24) {
        return XBRCCF_CFSL_LENGTH_ERROR;
      }
      out->strings.reserve(static_cast<size_t>(n));
      for (int64_t i = 0; i < n; ++i) {
        out->strings.push_back(Text(b, static_cast<size_t>(24 + i * sl), static_cast<size_t>(sl)));
      }
      return XBRC_NONE;
    }
    case XBCFT_GROUP: {
      // The length of a group covers its own four words only. The members follow as structures of
      // their own.
      if (len != 16) return XBRCCF_CFGR_LENGTH_ERROR;
      const int64_t n = Get32(b, 12);
      if (n < 0) return XBRCCF_CFH_PARM_COUNT_ERROR;
      // Bounds the recursion, so that deeply nested input cannot exhaust the stack. Top-level
      // parameters have depth 0.
      if (depth >= kMaxGroupDepth) return XBRCCF_CFGR_LENGTH_ERROR;
      // Every member takes at least 16 bytes: a count that cannot fit is a
      // fault before anything is built for it.
      if (n * 16 > static_cast<int64_t>(b.size()) - 16) return XBRCCF_PARM_COUNT_TOO_BIG;
      size_t pos = 16;
      for (int64_t i = 0; i < n; ++i) {
        Param member;
        size_t mused = 0;
        // If earlier members took all the bytes, the rest is empty and the call reports a length
        // error.
        const int32_t r = DecodeParam(b.subspan(pos), depth + 1, &member, &mused);
        // A member that failed is stored too, but Decode then drops the whole top-level parameter.
        out->group.push_back(std::move(member));
        if (r != XBRC_NONE) return r;
        pos += mused;
      }
      *used = pos;
      return XBRC_NONE;
    }
    default:
      return XBRCCF_STRUCTURE_TYPE_ERROR;
  }
}

}  // namespace

// Checks nothing but the size; the values of the fields are for the caller to judge. *h is
// untouched when the result is false.
bool DecodeHeader(std::span<const uint8_t> b, Header* h) {
  if (b.size() < static_cast<size_t>(kHeaderLength)) return false;
  h->type = Get32(b, 0);
  h->strucLength = Get32(b, 4);
  h->version = Get32(b, 8);
  h->command = Get32(b, 12);
  h->msgSeqNumber = Get32(b, 16);
  h->control = Get32(b, 20);
  h->compCode = Get32(b, 24);
  h->reason = Get32(b, 28);
  h->parameterCount = Get32(b, 32);
  return true;
}

// After a fault the result still holds the header, if it could be read, and the parameters decoded
// before the fault.
DecodeResult Decode(std::span<const uint8_t> b) {
  DecodeResult res;
  if (!DecodeHeader(b, &res.message.header)) {
    res.reason = XBRCCF_CFH_LENGTH_ERROR;
    return res;
  }
  const Header& h = res.message.header;
  if (h.strucLength != kHeaderLength) {
    res.reason = XBRCCF_CFH_LENGTH_ERROR;
    return res;
  }
  if (h.parameterCount < 0) {
    res.reason = XBRCCF_CFH_PARM_COUNT_ERROR;
    return res;
  }
  size_t pos = kHeaderLength;
  for (int32_t i = 0; i < h.parameterCount; ++i) {
    // Nothing is reserved for parameterCount, so a huge count just runs into this test once the
    // bytes are used up.
    if (pos >= b.size()) {
      res.reason = XBRCCF_PARM_COUNT_TOO_BIG;
      return res;
    }
    Param p;
    size_t used = 0;
    const int32_t r = DecodeParam(b.subspan(pos), 0, &p, &used);
    if (r != XBRC_NONE) {
      res.reason = r;
      return res;
    }
    res.message.params.push_back(std::move(p));
    pos += used;
  }
  // Bytes left over mean that the message holds more than its header announced.
  if (pos != b.size()) res.reason = XBRCCF_PARM_COUNT_TOO_SMALL;
  return res;
}

// Cuts at the first NUL before it strips blanks, so blanks in front of the NUL go too: "AB", two
// blanks and a NUL give "AB". The result points into the caller's text.
std::string_view TrimText(std::string_view s) {
  const size_t nul = s.find('\0');
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

void Writer::Put32(int32_t v) {
  const uint32_t u = static_cast<uint32_t>(v);
  const uint8_t b[4] = {static_cast<uint8_t>(u), static_cast<uint8_t>(u >> 8),
                        static_cast<uint8_t>(u >> 16), static_cast<uint8_t>(u >> 24)};
  buf_.insert(buf_.end(), b, b + 4);
}

void Writer::Put64(int64_t v) {
  const uint64_t u = static_cast<uint64_t>(v);
  Put32(static_cast<int32_t>(static_cast<uint32_t>(u)));
  Put32(static_cast<int32_t>(static_cast<uint32_t>(u >> 32)));
}

// Counts the structure about to be written, either for the header or against the innermost open
// group. The writing methods call it first and CloseFinished last.
void Writer::Begin() {
  if (open_.empty()) {
    ++topLevel_;
  } else {
    --open_.back();
  }
}

namespace {
// Closes every group whose members are all written.
void CloseFinished(std::vector<int32_t>* open) {
  while (!open->empty() && open->back() <= 0) open->pop_back();
}
// 5 becomes 8, while 0 and 8 stay as they are.
int32_t RoundTo4(size_t n) {
  return static_cast<int32_t>((n + 3) & ~size_t{3});
}
}  // namespace

void Writer::Int(int32_t id, int32_t value) {
  Begin();
  Put32(XBCFT_INTEGER);
  Put32(16);
  Put32(id);
  Put32(value);
  CloseFinished(&open_);
}

void Writer::Int64(int32_t id, int64_t value) {
  Begin();
  Put32(XBCFT_INTEGER64);
  Put32(24);
  Put32(id);
  // Fills offset 12, so that the value lands at 16, where DecodeParam reads it.
  Put32(0);
  Put64(value);
  CloseFinished(&open_);
}

void Writer::IntList(int32_t id, std::span<const int32_t> values) {
  Begin();
  Put32(XBCFT_INTEGER_LIST);
  Put32(static_cast<int32_t>(16 + 4 * values.size()));
  Put32(id);
  Put32(static_cast<int32_t>(values.size()));
  for (int32_t v : values) Put32(v);
  CloseFinished(&open_);
}

void Writer::Int64List(int32_t id, std::span<const int64_t> values) {
  Begin();
  Put32(XBCFT_INTEGER64_LIST);
  Put32(static_cast<int32_t>(16 + 8 * values.size()));
  Put32(id);
  Put32(static_cast<int32_t>(values.size()));
  for (int64_t v : values) Put64(v);
  CloseFinished(&open_);
}

// The length field includes the padding and the size field does not: "abcde" gives a length of 28,
// a size of 5 and three zero bytes at the end.
void Writer::String(int32_t id, std::string_view value) {
  Begin();
  const int32_t padded = RoundTo4(value.size());
  Put32(XBCFT_STRING);
  Put32(20 + padded);
  Put32(id);
  Put32(0);
  Put32(static_cast<int32_t>(value.size()));
  buf_.insert(buf_.end(), value.begin(), value.end());
  buf_.insert(buf_.end(), static_cast<size_t>(padded) - value.size(), 0);
  CloseFinished(&open_);
}

// With a positive width, longer entries are cut and shorter ones filled with blanks. Otherwise the
// longest entry, rounded up to 4, sets the width: "ab" and "abcdef" get 8 bytes each, 40 in all.
void Writer::StringList(int32_t id, const std::vector<std::string>& values, int32_t width) {
  Begin();
  size_t w = static_cast<size_t>(std::max(width, 0));
  if (width <= 0) {
    for (const auto& v : values) w = std::max(w, v.size());
    w = static_cast<size_t>(RoundTo4(w));
  }
  // Entries of no bytes at all would exceed the decoder's bound of one
  // entry per byte: empty entries are written as blanks.
  if (w == 0 && !values.empty()) w = 4;
  Put32(XBCFT_STRING_LIST);
  Put32(static_cast<int32_t>(24 + w * values.size()));
  Put32(id);
  Put32(0);
  Put32(static_cast<int32_t>(values.size()));
  Put32(static_cast<int32_t>(w));
  for (const auto& v : values) {
    const size_t n = std::min(v.size(), w);
    buf_.insert(buf_.end(), v.begin(), v.begin() + static_cast<std::ptrdiff_t>(n));
    buf_.insert(buf_.end(), w - n, ' ');
  }
  CloseFinished(&open_);
}

void Writer::ByteString(int32_t id, std::span<const uint8_t> value) {
  Begin();
  const int32_t padded = RoundTo4(value.size());
  Put32(XBCFT_BYTE_STRING);
  Put32(16 + padded);
  Put32(id);
  Put32(static_cast<int32_t>(value.size()));
  buf_.insert(buf_.end(), value.begin(), value.end());
  buf_.insert(buf_.end(), static_cast<size_t>(padded) - value.size(), 0);
  CloseFinished(&open_);
}

// The caller must write exactly `count` members next; a member may itself be a group.
void Writer::Group(int32_t id, int32_t count) {
  Begin();
  Put32(XBCFT_GROUP);
  Put32(16);
  Put32(id);
  Put32(count);
  // Pushed after Begin, so the group counts as a member of its parent and not of itself. A parent
  // at 0 stays below it until this group is done; then CloseFinished removes both.
  if (count > 0) open_.push_back(count);
  CloseFinished(&open_);
}

// Overrides the length and the parameter count of the given header; members of groups are not in
// that count. Afterwards the Writer is empty and can build another message.
std::vector<uint8_t> Writer::Finish(Header header) {
  header.strucLength = kHeaderLength;
  header.parameterCount = topLevel_;
  std::vector<uint8_t> params;
  // Put32 appends to buf_, so the parameters are moved aside to let the header come first.
  std::swap(params, buf_);
  buf_.reserve(kHeaderLength + params.size());
  for (int32_t v :
       {header.type, header.strucLength, header.version, header.command, header.msgSeqNumber,
        header.control, header.compCode, header.reason, header.parameterCount}) {
    Put32(v);
  }
  buf_.insert(buf_.end(), params.begin(), params.end());
  std::vector<uint8_t> msg;
  std::swap(msg, buf_);
  topLevel_ = 0;
  open_.clear();
  return msg;
}

}  // namespace xbqm::pcf
