// Fuzz target for the command-line parser: the input is split at NUL bytes
// into arguments and parsed against flags of every kind, then the listing is
// built. The arguments left over must be the unparsed tail of the command
// line. Run it with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pkg/config/flags.h"
#include "zarvo/base/xbisecret.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> args;
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const size_t nul = rest.find('\0');
    args.emplace_back(rest.substr(0, nul));
    if (nul == std::string_view::npos) break;
    rest.remove_prefix(nul + 1);
  }

  std::string text = "default", other;
  zarvo::Secret secret;
  int number = 3;
  bool flag = false, another = true;
  config::FlagSet flags;
  flags.addString("zarvo.queueManager", &text, "Queue Manager name");
  flags.addSecret("zarvo.password", &secret, "Password for XB connection");
  flags.addString("f", &other, "Configuration file");
  flags.addInt("zarvo.waitInterval", &number, "Maximum wait time");
  flags.addBool("zarvo.client", &flag, "Connect as XB client");
  flags.addBool("keepRunning", &another, "Keep running");
  const config::FlagSet::Outcome outcome = flags.parse(args);

  if (outcome.status == config::FlagSet::Outcome::kOk) {
    const std::vector<std::string>& left = flags.remaining();
    if (left.size() > args.size()) __builtin_trap();
    for (size_t i = 0; i < left.size(); i++) {
      if (left[i] != args[args.size() - left.size() + i]) __builtin_trap();
    }
  } else if (outcome.status == config::FlagSet::Outcome::kError && outcome.message.empty()) {
    __builtin_trap();
  }
  for (const char* name : {"zarvo.queueManager", "zarvo.password", "f", "zarvo.waitInterval",
                           "zarvo.client", "keepRunning"}) {
    if (flags.isSet(name) && !flags.has(name)) __builtin_trap();
  }
  (void)flags.defaults();
  return 0;
}
