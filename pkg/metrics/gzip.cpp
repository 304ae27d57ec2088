#include "pkg/metrics/gzip.h"

#include <libdeflate.h>
// next_in of z_stream points at const bytes.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <cstdint>

#include "zarvo/base/xbifmt.h"

namespace metrics {

namespace {

constexpr int kLevel = 1;
// The room for compressed text in a buffer that has no storage of its own:
// at least this much, and for libdeflate an eighth of the text more
// (exposition text shrinks to well under an eighth).
constexpr size_t kMinRoom = size_t{64} * 1024;

}  // namespace

GzipCompressor::GzipCompressor() : c_(libdeflate_alloc_compressor(kLevel)) {}

GzipCompressor::~GzipCompressor() {
  libdeflate_free_compressor(c_);
}

zarvo::Error GzipCompressor::compress(std::string_view in, std::string& out) {
  out.clear();
  if (c_ == nullptr) return zarvo::Error::Message("cannot start gzip compression");
  // The storage that `out` has is the room tried first; a text that does
  // not fit is compressed again into twice the room, up to the bound for
  // the worst case, which always fits.
  const size_t bound = libdeflate_gzip_compress_bound(c_, in.size());
  size_t room = out.capacity() >= kMinRoom ? out.capacity() : in.size() / 8 + kMinRoom;
  for (;;) {
    room = std::min(room, bound);
    out.resize(room);
    const size_t n = libdeflate_gzip_compress(c_, in.data(), in.size(), out.data(), room);
    if (n > 0) {
      out.resize(n);
      return {};
    }
    if (room == bound) break;
    room *= 2;
  }
  out.clear();
  return zarvo::Error::Message("gzip compression failed");
}

zarvo::Error GzipCompress(std::string_view in, std::string& out) {
  GzipCompressor c;
  return c.compress(in, out);
}

GzipWriter::GzipWriter() {
  auto* zs = new z_stream{};
  // 15 window bits, plus 16 for the gzip wrapper.
  if (deflateInit2(zs, kLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete zs;
    return;
  }
  stream_ = zs;
}

GzipWriter::~GzipWriter() {
  if (stream_ != nullptr) {
    auto* zs = static_cast<z_stream*>(stream_);
    deflateEnd(zs);
    delete zs;
  }
}

void GzipWriter::start(std::string& out) {
  out_ = &out;
  out_->clear();
  used_ = 0;
  err_ = {};
  if (stream_ == nullptr || deflateReset(static_cast<z_stream*>(stream_)) != Z_OK) {
    err_ = zarvo::Error::Message("cannot start gzip compression");
  }
}

bool GzipWriter::deflateSome(std::string_view in, int flush) {
  auto* zs = static_cast<z_stream*>(stream_);
  std::string& out = *out_;
  zs->next_in = reinterpret_cast<const Bytef*>(in.data());
  zs->avail_in = static_cast<uInt>(in.size());
  for (;;) {
    // Once `out` is full: the storage that it has first, then twice as much.
    if (used_ == out.size()) {
      out.resize(std::max({out.capacity(), 2 * out.size(), kMinRoom}));
    }
    zs->next_out = reinterpret_cast<Bytef*>(out.data() + used_);
    zs->avail_out = static_cast<uInt>(std::min<size_t>(out.size() - used_, UINT32_MAX));
    const uInt room = zs->avail_out;
    const int rc = deflate(zs, flush);
    used_ += room - zs->avail_out;
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      err_ = zarvo::Error::Message(zarvo::Format("gzip compression failed (%d)", rc));
      return false;
    }
    // What the compressor holds back comes out with later pieces.
    if (zs->avail_in == 0 && flush == Z_NO_FLUSH) return true;
  }
}

bool GzipWriter::write(std::string_view text) {
  if (out_ == nullptr || err_.failed()) return false;
  while (!text.empty()) {
    const size_t n = std::min<size_t>(text.size(), 1u << 30);
    if (!deflateSome(text.substr(0, n), Z_NO_FLUSH)) return false;
    text.remove_prefix(n);
  }
  return true;
}

zarvo::Error GzipWriter::finish() {
  if (out_ == nullptr) return zarvo::Error::Message("no gzip stream started");
  if (err_.ok() && deflateSome({}, Z_FINISH)) out_->resize(used_);
  if (err_.failed()) out_->clear();
  out_ = nullptr;
  return err_;
}

}  // namespace metrics
