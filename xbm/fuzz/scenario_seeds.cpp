// Writes the seed corpus of the scenario fuzz target: the scenarios shipped
// with xbqmsim.
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "seeds.h"

int main(int argc, char** argv) {
  std::vector<xbmfuzz::Bytes> seeds;
  for (const char* name : {"reference.yaml", "demo.yaml", "vantor.yaml"}) {
    std::ifstream in(std::string(XBM_SCENARIO_DIR) + "/" + name, std::ios::binary);
    seeds.emplace_back(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return xbmfuzz::WriteSeeds(argc, argv, seeds);
}
