// Writes the seed corpus of the PCF decoder's fuzz target into the directory
// named on the command line.
#include <cstdio>
#include <fstream>
#include <string>

#include "zarvo/testing/pcfsamples.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const auto seeds = zarvo::xbmtest::pcfSeeds();
  for (size_t i = 0; i < seeds.size(); i++) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(seeds[i].data()),
              static_cast<std::streamsize>(seeds[i].size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
