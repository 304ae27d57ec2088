/*
 * Turns wire frames into plain byte vectors, joins them into streams and stores each seed as a
 * numbered file in the directory named on the command line.
 */
#include "seeds.h"

#include <cstdio>
#include <fstream>

namespace xbmfuzz {

int WriteSeeds(int argc, char** argv, const std::vector<Bytes>& seeds) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  for (size_t i = 0; i < seeds.size(); ++i) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()),
              static_cast<std::streamsize>(seeds[i].size()));
    // A failed open leaves the stream in a failed state, so it is reported here too; files already
    // written stay.
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}

Bytes FrameOf(xbwire::Writer& w) {
  const auto& f = w.Finish();
  return Bytes(f.begin(), f.end());
}

Bytes Join(const std::vector<Bytes>& frames) {
  Bytes out;
  for (const Bytes& f : frames) out.insert(out.end(), f.begin(), f.end());
  return out;
}

}  // namespace xbmfuzz
