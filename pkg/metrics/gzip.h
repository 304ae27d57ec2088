// gzip bodies: one gzip member, whatever the size of the text. Readers
// such as curl stop at the end of the first member of a body, so a body is
// never made of several.
//
// A text held whole is compressed by libdeflate, in one call; a text made
// piece by piece, which is never held whole, by zlib's streaming compressor.
// Both compress at their fastest level: exposition text shrinks well even
// so, and a scrape waits for it.
//
// Each object is used by one thread at a time.
#ifndef PKG_METRICS_GZIP_H
#define PKG_METRICS_GZIP_H

#include <string>
#include <string_view>

#include "zarvo/base/xbierror.h"

struct libdeflate_compressor;

namespace metrics {

// Compresses whole texts with libdeflate; its state is allocated once and
// reused from text to text.
class GzipCompressor {
 public:
  GzipCompressor();
  ~GzipCompressor();
  GzipCompressor(const GzipCompressor&) = delete;
  GzipCompressor& operator=(const GzipCompressor&) = delete;

  // Replaces the contents of `out` with `in` in the gzip format. `out`
  // keeps its storage when it has room for the result, so a buffer reused
  // from text to text stops allocating; otherwise it grows (and the text is
  // compressed again) until it has. After a failure `out` is empty.
  // REQUIRES: `in` does not point into `out`.
  zarvo::Error compress(std::string_view in, std::string& out);

 private:
  libdeflate_compressor* c_;  // null when it could not be allocated
};

// GzipCompressor::compress with a compressor of its own.
zarvo::Error GzipCompress(std::string_view in, std::string& out);

// Compresses text given piece by piece with zlib, one text after another;
// its state is allocated once and reused from text to text.
class GzipWriter {
 public:
  GzipWriter();
  ~GzipWriter();
  GzipWriter(const GzipWriter&) = delete;
  GzipWriter& operator=(const GzipWriter&) = delete;

  // Starts a text written into `out` (cleared; its storage is reused), which
  // must live until finish(). `out` holds the whole gzip stream once
  // finish() succeeded; after a failure it is empty.
  void start(std::string& out);
  // False once compression has failed.
  bool write(std::string_view text);
  zarvo::Error finish();

 private:
  bool deflateSome(std::string_view in, int flush);

  void* stream_ = nullptr;  // the z_stream; null when it could not be set up
  std::string* out_ = nullptr;
  size_t used_ = 0;  // bytes of *out_ written
  zarvo::Error err_;
};

}  // namespace metrics

#endif  // PKG_METRICS_GZIP_H
