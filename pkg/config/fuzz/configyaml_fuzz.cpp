// Fuzz target for the YAML configuration reader: any text must give a
// record or an error, and never throw or end the process. Run it with
// scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkg/config/configyaml.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  config::xbExporterConfigYaml y;
  const zarvo::Error err =
      config::ParseConfigYaml(std::string_view(reinterpret_cast<const char*>(data), size), &y);
  if (err.failed() && err.text().empty()) __builtin_trap();
  return 0;
}
