// seeds.h - what the seed programs of the stand-in's fuzz targets share:
// writing a corpus directory and building request and reply frames.
#ifndef XBM_FUZZ_SEEDS_H
#define XBM_FUZZ_SEEDS_H

#include <cstdint>
#include <string>
#include <vector>

#include "xbmwire.h"

namespace xbmfuzz {

using Bytes = std::vector<uint8_t>;

// Writes each seed as DIR/seed-N; returns the exit status for main (0, or 1
// with a message on standard error). `argc`/`argv` are main's.
int WriteSeeds(int argc, char** argv, const std::vector<Bytes>& seeds);

// The bytes of a finished frame.
Bytes FrameOf(xbwire::Writer& w);
// Frames one after the other, as a stream.
Bytes Join(const std::vector<Bytes>& frames);

}  // namespace xbmfuzz

#endif  // XBM_FUZZ_SEEDS_H
