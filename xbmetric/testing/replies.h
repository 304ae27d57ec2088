// Command server replies for decoder tests, built the way a queue manager
// sends them: a PCF header and parameters encoded by the binding's encoder
// (64-bit integers and byte strings, which the encoder does not write, by
// the wire writer of the binding's samples). Names can be padded with blanks
// to their field width, as replies carry them.
//
// Not thread-safe; a plain value.
#ifndef XBMETRIC_TESTING_REPLIES_H
#define XBMETRIC_TESTING_REPLIES_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "xbmc.h"
#include "zarvo/testing/pcfsamples.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric::testing {

class ReplyBuilder {
 public:
  // A distributed queue manager's reply; XBCFT_XR_ITEM for a Vantor one.
  explicit ReplyBuilder(int32_t command, int32_t type = XBCFT_RESPONSE) {
    header_ = zarvo::NewXBCFH();
    header_.Type = type;
    header_.Version = 1;
    header_.Command = command;
  }

  // A string parameter, blank-padded to `width` when that is longer.
  ReplyBuilder& str(int32_t id, std::string_view value, size_t width = 0) {
    std::string padded(value);
    if (padded.size() < width) padded.resize(width, ' ');
    zarvo::PCFParameter p;
    p.Type = XBCFT_STRING;
    p.Parameter = id;
    p.String.push_back(padded);
    return add(p.Bytes());
  }
  ReplyBuilder& integer(int32_t id, int64_t value) {
    zarvo::PCFParameter p;
    p.Type = XBCFT_INTEGER;
    p.Parameter = id;
    p.Int64Value.push_back(value);
    return add(p.Bytes());
  }
  ReplyBuilder& list(int32_t id, std::vector<int64_t> values) {
    zarvo::PCFParameter p;
    p.Type = XBCFT_INTEGER_LIST;
    p.Parameter = id;
    p.Int64Value = std::move(values);
    return add(p.Bytes());
  }
  ReplyBuilder& integer64(int32_t id, int64_t value) {
    zarvo::xbmtest::PCFWriter w;
    w.integer64(id, value);
    return add(w.bytes);
  }
  // A byte string of the raw bytes given.
  ReplyBuilder& bytes(int32_t id, std::string_view raw) {
    zarvo::xbmtest::PCFWriter w;
    const auto padded = zarvo::roundTo4(static_cast<int64_t>(raw.size()));
    w.i32(XBCFT_BYTE_STRING).i32(16 + padded).i32(id).i32(static_cast<int64_t>(raw.size()));
    w.text(raw);
    for (auto i = static_cast<int64_t>(raw.size()); i < padded; i++) w.bytes.push_back(0);
    return add(w.bytes);
  }
  // The command failed with `reason`: CompCode XBCC_FAILED.
  ReplyBuilder& failed(int32_t reason) {
    header_.CompCode = XBCC_FAILED;
    header_.Reason = reason;
    return *this;
  }
  ReplyBuilder& control(int32_t c) {
    header_.Control = c;
    return *this;
  }

  [[nodiscard]] const zarvo::XBCFH& header() const { return header_; }
  [[nodiscard]] std::span<const uint8_t> parameters() const { return params_; }
  // The whole message: header and parameters.
  [[nodiscard]] std::vector<uint8_t> message() const {
    std::vector<uint8_t> m = header_.Bytes();
    m.insert(m.end(), params_.begin(), params_.end());
    return m;
  }

 private:
  ReplyBuilder& add(const std::vector<uint8_t>& b) {
    params_.insert(params_.end(), b.begin(), b.end());
    header_.ParameterCount++;
    return *this;
  }

  zarvo::XBCFH header_;
  std::vector<uint8_t> params_;
};

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_REPLIES_H
