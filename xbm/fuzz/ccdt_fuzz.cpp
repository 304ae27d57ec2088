// Fuzz target for the client's channel definitions: the input is read as a
// channel table, as a connection name list and as an XBSERVER value; what
// any of them accepts must be usable. Run it with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "xbmccdt.h"

namespace {

void CheckEndpoints(const std::vector<xbccdt::Endpoint>& eps) {
  if (eps.empty()) __builtin_trap();
  for (const auto& e : eps) {
    if (e.host.empty() || e.port < 1 || e.port > 65535) __builtin_trap();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::vector<xbccdt::Channel> channels;
  if (xbccdt::ParseTable(text, &channels).empty()) {
    for (const auto& ch : channels) {
      if (ch.name.empty()) __builtin_trap();
      CheckEndpoints(ch.endpoints);
    }
  }
  std::vector<xbccdt::Endpoint> eps;
  if (xbccdt::ParseConnectionNames(text, &eps)) CheckEndpoints(eps);
  xbccdt::Channel ch;
  if (xbccdt::ParseServerVariable(text, &ch)) {
    if (ch.name.empty() || ch.name.size() > 20) __builtin_trap();
    CheckEndpoints(ch.endpoints);
  }
  (void)xbccdt::TablePath(text);
  return 0;
}
