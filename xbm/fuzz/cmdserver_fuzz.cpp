// Fuzz target for the command server's handlers: answers one request
// against a queue manager core and the scenario objects of the demo
// scenario, and checks that every reply is a well-formed member of its set.
// Run it with scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "cmdserver/commands.h"
#include "pcf/simpcf.h"
#include "qmgr.h"
#include "scenario.h"
#include "world/simworld.h"

namespace {

struct Fixture {
  xbqm::LoadedScenario scenario;
  xbqm::world::Objects objects;
  xbqm::TimePoint now = xbqm::Clock::now();
  Fixture() {
    const std::string err = xbqm::LoadScenarioFile(XBM_SCENARIO_DIR "/demo.yaml", &scenario);
    if (!err.empty() || !xbqm::world::LoadObjects(scenario.document, now, &objects).empty()) {
      std::fprintf(stderr, "cannot load the demo scenario: %s\n", err.c_str());
      __builtin_trap();
    }
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Fixture fixture;
  // A core of its own for every request: a deleted subscription stays
  // deleted for this request only.
  xbqm::QueueManagerCore core(fixture.scenario.qmgr, YAML::Node());
  const auto frames =
      xbqm::cmd::Answer({data, size}, "XBADMIN", core, fixture.objects, fixture.now);
  if (frames.empty()) __builtin_trap();
  for (size_t i = 0; i < frames.size(); ++i) {
    const xbqm::pcf::DecodeResult r = xbqm::pcf::Decode(frames[i]);
    if (!r.ok()) __builtin_trap();
    const auto& h = r.message.header;
    if (h.msgSeqNumber != static_cast<int32_t>(i + 1)) __builtin_trap();
    if (h.control != (i + 1 == frames.size() ? XBCFC_LAST : XBCFC_NOT_LAST)) __builtin_trap();
    if (h.compCode == XBCC_FAILED && !r.message.params.empty()) __builtin_trap();
  }
  return 0;
}
