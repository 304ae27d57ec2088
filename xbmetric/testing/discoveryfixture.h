// A test of discovery against a running simulated queue manager: the
// scenario it starts (queues, a workload, statistics with a translation,
// native HA replicas), readers of the model and the queue table, and the
// fixture's verbs (connect, publish, the topics subscribed).
//
// Not thread-safe: one test thread drives the library.
#ifndef XBMETRIC_TESTING_DISCOVERYFIXTURE_H
#define XBMETRIC_TESTING_DISCOVERYFIXTURE_H

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "xbmetric/globals.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/status.h"
#include "xbmetric/testing/qmfixture.h"

namespace xbmetric::testing {

// The extra queues are pasted in as text after the last queue, so they must be whole list items
// with the same indentation, each ending in a newline.
inline std::string scenario(int commandLevel = 940, int maxHandles = 500,
                            const std::string& extraQueues = "") {
  return "queueManager: {name: QM1, platform: UNIX, commandLevel: " + std::to_string(commandLevel) +
         ", maxHandles: " + std::to_string(maxHandles) + R"(}
statistics: {interval: 1h, locales: [de_DE]}
queues:
  - {name: APP.ONE, maxDepth: 300, description: First queue}
  - {name: APP.TWO}
  - {name: APP/EU/ORDERS}
  - {name: OTHER.Q}
  - {name: MON.REPLY}
  - {name: MON.REPLY2}
  - {name: MON.SMALL, maxDepth: 100}
)" + extraQueues +
         R"(workload:
  - {queue: APP.ONE, putsPerSecond: 20, getsPerSecond: 10}
nativeHA:
  replicas:
    - {name: QM1_B, syncBytesPerSecond: 1000, backlogBytes: 4096, ackLatencyMicros: 700}
)";
}

// The fields are filled by position, so a change to their order in DiscoverySettings must be
// repeated here.
inline DiscoverySettings settings(const std::string& queues, const std::string& selector = "") {
  return DiscoverySettings{"", queues, true, selector};
}

// The model is keyed by number, so a name needs a search. The pointer leads into the global model
// and must not be kept once that is rebuilt; nullptr means no such class.
inline const MonClass* classNamed(const std::string& name) {
  for (const auto& [id, cl] : globals().metrics.Classes) {
    if (cl.Name == name) return &cl;
  }
  return nullptr;
}

inline const MonType* typeNamed(const std::string& cls, const std::string& type) {
  const MonClass* cl = classNamed(cls);
  if (cl == nullptr) return nullptr;
  for (const auto& [id, ty] : cl->Types) {
    if (ty.Name == type) return &ty;
  }
  return nullptr;
}

// Looks down through class and type, passing on nullptr when either is missing. The description
// has to match exactly, capitals included.
inline const MonElement* elementDescribed(const std::string& cls, const std::string& type,
                                          const std::string& description) {
  const MonType* ty = typeNamed(cls, type);
  if (ty == nullptr) return nullptr;
  for (const auto& [id, el] : ty->Elements) {
    if (el.Description == description) return &el;
  }
  return nullptr;
}

// Takes its argument by value, so the caller's list keeps its order.
inline std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

inline std::vector<std::string> queueNames() {
  std::vector<std::string> names;
  for (const auto& [name, info] : globals().queueObjects) names.push_back(name);
  return sorted(names);
}

class DiscoveryTest : public QMgrTest {
 protected:
  void ConnectTo(const std::string& scenarioText, ConnectionConfig cc = DefaultConfig(),
                 const std::string& replyQ = "SYSTEM.DEFAULT.MODEL.QUEUE",
                 const std::string& replyQ2 = "") {
    // The queue manager has to be running before Connect can reach it. A failed assertion ends
    // only this method, not the test that called it.
    StartQMgr(scenarioText);
    const zarvo::Error err = Connect(std::move(cc), replyQ, replyQ2);
    ASSERT_TRUE(err.ok()) << err.text();
  }
  // The topics subscribed to, by their destination queue.
  std::vector<std::string> TopicsTo(const std::string& queue) {
    std::vector<std::string> topics;
    for (const std::string& line : Subscriptions()) {
      // The blank after the name matters: without it MON.REPLY would also match the lines of
      // MON.REPLY2.
      if (line.find(" dest=" + queue + " ") == std::string::npos) continue;
      // " topic=" is 7 characters long, so this is where the topic itself starts; it runs up to
      // the next blank.
      const size_t at = line.find(" topic=") + 7;
      topics.push_back(line.substr(at, line.find(' ', at) - at));
    }
    return sorted(topics);
  }
  // Searching backwards from position 0 finds the word only at the very start, so this checks that
  // the answer begins with it.
  void PublishStats() { ASSERT_EQ(Ctl({"publish-stats"}).rfind("published ", 0), 0u); }
  // Puts a publication of the queue manager's "Open count" on the
  // publication reply queue, `padding` bytes longer than it needs to be.
  void PutOpenCount(int64_t opens, size_t padding) {
    // Discovery must have run first, since the ids to publish come from the model it fills.
    const MonElement* el = elementDescribed("STATMQI", "OPENCLOSE", "Open count");
    ASSERT_NE(el, nullptr);
    std::vector<zarvo::PCFParameter> params;
    for (const auto& [classId, cl] : globals().metrics.Classes) {
      for (const auto& [typeId, ty] : cl.Types) {
        // Class and type ids are known only as keys of the maps, so the walk finds the element's
        // parent by address and takes the keys on the way. They go ahead of the value, which
        // follows in the inner loop.
        if (&ty != el->Parent) continue;
        params = {pcfInt(XBIAMO_MONITOR_CLASS, classId), pcfInt(XBIAMO_MONITOR_TYPE, typeId)};
        for (const auto& [id, e] : ty.Elements) {
          if (&e == el) params.push_back(pcfInt(id, opens));
        }
      }
    }
    params.push_back(pcfString(XBCA_Q_MGR_NAME, std::string(padding, 'Q')));  // not a value
    zarvo::XBCFH h = zarvo::NewXBCFH();
    h.Type = XBCFT_STATISTICS;
    h.Version = 1;
    // The count is taken after the last parameter, the padding string, has been added; set earlier
    // it would leave that one out.
    h.ParameterCount = static_cast<int32_t>(params.size());
    std::vector<uint8_t> bytes = h.Bytes();
    for (const zarvo::PCFParameter& p : params) {
      const std::vector<uint8_t> b = p.Bytes();
      bytes.insert(bytes.end(), b.begin(), b.end());
    }
    zarvo::XBOD od = zarvo::NewXBOD();
    // The message goes to the queue where the library expects publications, so it is read as if
    // the queue manager had sent it.
    od.ObjectName = Conn().si.replyQObj.Name;
    auto queue = Conn().si.qMgr.Open(od, XBOO_OUTPUT | XBOO_FAIL_IF_QUIESCING);
    ASSERT_TRUE(queue.ok()) << queue.error().text();
    zarvo::XBMD md = zarvo::NewXBMD();
    md.Format = "XBADMIN";
    zarvo::XBPMO pmo = zarvo::NewXBPMO();
    pmo.Options = XBPMO_NO_SYNCPOINT;
    ASSERT_TRUE(queue.value().Put(md, pmo, bytes).ok());
    (void)queue.value().Close(XBCO_NONE);
  }
  static void EmptyValues() {
    for (auto& [ci, cl] : globals().metrics.Classes) {
      for (auto& [ti, ty] : cl.Types) {
        // Only the values go; classes, types and elements stay, so pointers obtained from
        // elementDescribed remain good.
        for (auto& [ei, el] : ty.Elements) el.Values.clear();
      }
    }
  }
};

}  // namespace xbmetric::testing

#endif  // XBMETRIC_TESTING_DISCOVERYFIXTURE_H
