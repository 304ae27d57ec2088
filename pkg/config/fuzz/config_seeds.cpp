// Writes the seed corpus of one of the configuration package's fuzz targets
// into the directory named on the command line. Built once per target, with
// XB_SEEDS_KIND naming the target's seeds: "yaml", "duration" or "flags".
#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

std::vector<std::string> yamlSeeds() {
  return {
      "global:\n  useObjectStatus: true\n  logLevel: DEBUG\n  pollInterval: 30s\n"
      "  rediscoverInterval: 1h\n  tzOffset: 1h30m\n  metaprefix: /x\n",
      "connection:\n  queueManager: QM1\n  user: app\n  password: ~\n  clientConnection: \"true\"\n"
      "  replyQueue: SYSTEM.DEFAULT.MODEL.QUEUE\n  waitInterval: 5\n  ccdtUrl: file:///ccdt.json\n",
      "objects:\n  queues:\n    - APP.*\n    - \"!APP.TEST*\"\n  channels: [SYSTEM.*]\n"
      "  topics:\n    - \"#\"\n    -\n  showInactiveChannels: true\n",
      "filters:\n  queueSubscriptionSelector: [PUT, GET]\n  hideSvrConnJobname: 1\n",
      "prometheus:\n  port: 9157\n  keepRunning: yes\n  reconnectInterval: 5s\n"
      "  httpsCertFile: a.pem\n",
      "---\nglobal: {logLevel: info}\nconnection: &c {queueManager: QM2}\nother: *c\n",
  };
}

// The edges of the range among them, to be combined into sums beyond it.
std::vector<std::string> durationSeeds() {
  return {"0",
          "5s",
          "1h30m",
          "-2.5h",
          ".5us",
          "1\xc2\xb5s",
          "9223372036854775807ns",
          "-9223372036854775808ns",
          "2562047h",
          "1h1m1s1ms1us1ns",
          "15ms",
          "+3m"};
}

std::vector<std::string> flagSeeds() {
  using namespace std::string_literals;
  return {"-zarvo.queueManager\0QM1\0-zarvo.client\0--zarvo.waitInterval=10"s,
          "--zarvo.password=pw\0-f\0file.yaml\0--\0rest"s,
          "-keepRunning=false\0stray\0-zarvo.client"s, "-h"s, "-zarvo.waitInterval\0x"s};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s corpus-directory\n", argv[0]);
    return 2;
  }
  const std::string_view kind = XB_SEEDS_KIND;
  const std::vector<std::string> seeds = kind == "yaml"       ? yamlSeeds()
                                         : kind == "duration" ? durationSeeds()
                                                              : flagSeeds();
  for (size_t i = 0; i < seeds.size(); i++) {
    const std::string path = std::string(argv[1]) + "/seed-" + std::to_string(i);
    std::ofstream out(path, std::ios::binary);
    out.write(seeds[i].data(), static_cast<std::streamsize>(seeds[i].size()));
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", path.c_str());
      return 1;
    }
  }
  return 0;
}
