// A test of the collection library against a running simulated queue
// manager: each test starts its own, reaches it by name (or as a client),
// and ends the library's connection and the queue manager when it is done.
//
// Not thread-safe: one test thread drives the library.
#ifndef XBMETRIC_TESTING_QMFIXTURE_H
#define XBMETRIC_TESTING_QMFIXTURE_H

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "simqmgr.h"
#include "xbmetric/globals.h"
#include "xbmetric/xbif.h"
#include "zarvo/testing/qmsession.h"

namespace xbmetric::testing {

// The settings a test connects with unless it says otherwise: publications
// and status in use, replies awaited for up to 10 seconds.
inline ConnectionConfig DefaultConfig() {
  ConnectionConfig cc;
  cc.UsePublications = true;
  cc.UseStatus = true;
  cc.WaitInterval = 10;
  return cc;
}

class QMgrTest : public ::testing::Test {
 protected:
  ~QMgrTest() override { EndConnection(); }

  // Starts the queue manager of `scenario` (YAML text) under `name`.
  void StartQMgr(const std::string& scenario, const std::string& name = "QM1") {
    ASSERT_EQ(zarvo::qmtest::StartLocal(sim_, scenario, name), "");
    name_ = name;
  }

  // Connects the library's default connection to it by name.
  zarvo::Error Connect(ConnectionConfig cc = DefaultConfig(),
                       const std::string& replyQ = "SYSTEM.DEFAULT.MODEL.QUEUE",
                       const std::string& replyQ2 = "") {
    cc_ = std::move(cc);
    return InitConnection(name_, replyQ, replyQ2, cc_);
  }

  // Runs a control verb; its output, or "status N: output" when it failed.
  std::string Ctl(const std::vector<std::string>& args) { return zarvo::qmtest::Ctl(sim_, args); }
  std::vector<std::string> Subscriptions(const std::string& prefix = "") {
    return zarvo::qmtest::Subscriptions(sim_, prefix);
  }
  int QueueDepth(const std::string& queue) { return zarvo::qmtest::QueueDepth(sim_, queue); }

  connectionInfo& Conn() { return currentConnection(); }

  xbmtest::SimulatedQMgr sim_;
  std::string name_;
  ConnectionConfig cc_;
};

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_QMFIXTURE_H
