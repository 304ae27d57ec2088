// Fuzz target for the scenario reader: reads a scenario text as xbqmsim
// reads its --config file, the sections of the scenario objects too, and
// builds the queue manager core of a scenario that reads. Run it with
// scripts/fuzz.sh.
#include <cstddef>
#include <cstdint>
#include <string>

#include "qmgr.h"
#include "scenario.h"
#include "world/simworld.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  xbqm::LoadedScenario sc;
  const std::string err =
      xbqm::ParseScenario(std::string(reinterpret_cast<const char*>(data), size), &sc);
  if (!err.empty()) return 0;
  xbqm::world::Objects objects;
  (void)xbqm::world::LoadObjects(sc.document, xbqm::Clock::now(), &objects);
  xbqm::QueueManagerCore core(std::move(sc.qmgr), sc.document);
  core.EndStartUp();
  return 0;
}
