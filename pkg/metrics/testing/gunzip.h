// Decompresses a gzip body for tests, with zlib: a decoder other than the
// one that compressed it.
#ifndef PKG_METRICS_TESTING_GUNZIP_H
#define PKG_METRICS_TESTING_GUNZIP_H

#include <zlib.h>

#include <string>
#include <string_view>

namespace metrics {

// The text of `in` when it is exactly one whole gzip member, as every
// reader takes it (some read only the first member of several); else
// "<not one gzip member>".
inline std::string gunzipOneMember(std::string_view in) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) return "<not one gzip member>";
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  zs.avail_in = static_cast<uInt>(in.size());
  std::string out;
  int rc = Z_OK;
  while (rc == Z_OK) {
    char buf[16384];
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
  }
  const bool whole = rc == Z_STREAM_END && zs.avail_in == 0;
  inflateEnd(&zs);
  return whole ? out : "<not one gzip member>";
}

}  // namespace metrics

#endif  // PKG_METRICS_TESTING_GUNZIP_H
