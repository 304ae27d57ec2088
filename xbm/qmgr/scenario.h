// scenario.h - reads a scenario file of the simulated queue manager.
//
// The sections read here are `queueManager`, `server`, `security`, `queues`
// and `subscriptions`; every other top-level section belongs to a service,
// which finds it in the document that LoadScenario returns.
#ifndef XBM_QMGR_SCENARIO_H
#define XBM_QMGR_SCENARIO_H

#include <string>

#include "qmgr.h"
#include "server.h"

namespace xbqm {

// NOLINTNEXTLINE(bugprone-exception-escape): yaml-cpp's nodes have no non-throwing assignment
struct LoadedScenario {
  ScenarioQMgr qmgr;
  ServerOptions server;
  YAML::Node document;
};

// Fills `out` from the YAML text. Returns an error text naming the
// offending key, empty on success. Never throws.
std::string ParseScenario(const std::string& yamlText, LoadedScenario* out);
std::string LoadScenarioFile(const std::string& path, LoadedScenario* out);
// The small queue manager of `xbqmsim NAME`.
LoadedScenario DefaultScenario(const std::string& name);

}  // namespace xbqm

#endif  // XBM_QMGR_SCENARIO_H
