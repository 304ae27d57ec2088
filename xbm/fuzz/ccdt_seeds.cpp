// Writes the seed corpus of the channel definition fuzz target.
#include <string>
#include <vector>

#include "seeds.h"

// Converts five texts to byte vectors and hands them to WriteSeeds, whose result becomes the exit
// status. Adjacent raw literals join, so each JSON table is one seed although it spans two source
// lines.
int main(int argc, char** argv) {
  const std::vector<std::string> texts = {
      R"J({"channels": [{"name": "APP.SVRCONN", "queueManager": "QM1", )J"
      R"J("connectionName": "127.0.0.1(1414),backup(1415)"}]})J",
      R"J({"channels": [{"name": "A\u0042", "connectionName": "h", )J"
      R"J("extra": [1, -2.5e3, true, false, null, {"x": "y"}]}]})J",
      "host(1414), other(2000)",
      "APP.SVRCONN/TCP/127.0.0.1(1414)",
      "file:///etc/ccdt.json",
  };
  std::vector<xbmfuzz::Bytes> seeds;
  for (const std::string& s : texts) seeds.emplace_back(s.begin(), s.end());
  return xbmfuzz::WriteSeeds(argc, argv, seeds);
}
