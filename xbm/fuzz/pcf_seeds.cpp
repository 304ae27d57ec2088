// Writes the seed corpus of the PCF fuzz targets (the decoder and the
// command server): a request of every command the server knows, with each
// parameter it takes, and a message of every parameter type.
#include <string>
#include <vector>

#include "cmdserver/commands.h"
#include "pcf/simpcf.h"
#include "seeds.h"

namespace {

namespace pcf = xbqm::pcf;

std::vector<uint8_t> Request(int32_t command, bool vantor,
                             const std::vector<xbqm::cmd::ParamShape>& params, bool generic) {
  pcf::Writer w;
  for (const auto& p : params) {
    switch (p.kind) {
      case xbqm::cmd::Kind::kInt:
        w.Int(p.id, 1);
        break;
      case xbqm::cmd::Kind::kString:
        w.String(p.id, generic ? "*" : "SYSTEM.DEFAULT.LOCAL.QUEUE");
        break;
      case xbqm::cmd::Kind::kIntList:
        w.IntList(p.id, std::vector<int32_t>{1009});
        break;
      case xbqm::cmd::Kind::kBytes: {
        const uint8_t b[] = {1, 2, 3, 4};
        w.ByteString(p.id, b);
        break;
      }
    }
  }
  pcf::Header h;
  h.type = vantor ? XBCFT_COMMAND_XR : XBCFT_COMMAND;
  h.command = command;
  return w.Finish(h);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<xbmfuzz::Bytes> seeds;
  for (const auto& shape : xbqm::cmd::Commands()) {
    for (bool generic : {false, true}) {
      seeds.push_back(Request(shape.command, false, shape.params, generic));
    }
    seeds.push_back(Request(shape.command, true, shape.params, true));
  }
  pcf::Writer all;
  all.Int(1, -1);
  all.Int64(2, int64_t{1} << 40);
  all.IntList(3, std::vector<int32_t>{1, 2, 3});
  all.Int64List(4, std::vector<int64_t>{5, 6});
  all.String(5, "text");
  all.StringList(6, {"A", "BB", "CCC"});
  all.ByteString(7, std::vector<uint8_t>{9, 8, 7});
  all.Group(8, 2);
  all.Int(9, 1);
  all.Group(10, 1);
  all.String(11, "deep");
  seeds.push_back(all.Finish(pcf::Header{}));
  return xbmfuzz::WriteSeeds(argc, argv, seeds);
}
