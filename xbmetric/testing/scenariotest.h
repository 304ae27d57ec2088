// A test of the status collectors against the queue manager of one of the
// checked-in scenarios (xbm/scenarios), connected through the library's own
// connection set-up, with the attribute caches and the queue manager record
// emptied first.
//
// Not thread-safe: one test thread drives the library.
#ifndef XBMETRIC_TESTING_SCENARIOTEST_H
#define XBMETRIC_TESTING_SCENARIOTEST_H

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "xbmetric/globals.h"
#include "xbmetric/testing/qmfixture.h"
#include "xbmetric/testing/statusvalues.h"

namespace xbmetric::testing {

class ScenarioTest : public QMgrTest {
 protected:
  // Starts the queue manager `name` of the scenario file `file` and connects.
  void StartScenario(const std::string& name, const std::string& file) {
    std::ifstream in(std::string(XB_SCENARIO_DIR) + "/" + file);
    ASSERT_TRUE(in) << file;
    std::stringstream text;
    text << in.rdbuf();
    StartQMgr(text.str(), name);
    const zarvo::Error err = Connect();
    ASSERT_TRUE(err.ok()) << err.text();
    globals().channelObjects.clear();
    globals().amqpChannelObjects.clear();
    globals().queueManagerObject = ObjInfo{};
  }

  // Runs a control verb that must succeed.
  void MustCtl(const std::vector<std::string>& args) {
    const std::string out = Ctl(args);
    ASSERT_EQ(out.rfind("status ", 0), std::string::npos) << out;
  }

  // The keys of one channel's rows in a channel kind's set.
  static std::vector<std::string> RowsOf(int kind, const std::string& channel) {
    std::vector<std::string> rows;
    for (const std::string& key : keysOf(kind)) {
      if (textValue(kind, "name", key) == channel) rows.push_back(key);
    }
    return rows;
  }
};

class DemoTest : public ScenarioTest {
 protected:
  void SetUp() override { StartScenario("QM1", "demo.yaml"); }
};

class VantorTest : public ScenarioTest {
 protected:
  void SetUp() override { StartScenario("QMV1", "vantor.yaml"); }
};

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_SCENARIOTEST_H
