// The statistics that a running simulated queue manager publishes, read and
// applied to the model.
#include <gtest/gtest.h>

#include <functional>

#include "xbmetric/publications.h"
#include "xbmetric/testing/discoveryfixture.h"
#include "xbmetric/testing/logcapture.h"

namespace xbmetric {
namespace {

using testing::DiscoveryTest;
using testing::elementDescribed;
using testing::LogCapture;
using testing::scenario;
using testing::settings;
using testing::sorted;

// Follows one connection through three passes: the one that drops queue values, the one that keeps
// them, and an empty one.
TEST_F(DiscoveryTest, PublishedStatisticsBecomeValuesUnderTheirKeys) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  PublishStats();
  ASSERT_TRUE(ProcessPublications().ok());
  // The count is of messages read, 29 here, not of values stored: it includes the queue
  // publications whose values this pass drops.
  EXPECT_EQ(GetProcessPublicationCount(), 13 + 15 + 1);
  const MonElement* opens = elementDescribed("STATMQI", "OPENCLOSE", "Open count");
  ASSERT_NE(opens, nullptr);
  EXPECT_TRUE(opens->Values.contains("@self"));
  // A queue's firstCollection flag is cleared only after the pass has drained the reply queue, so
  // the whole first pass drops its values. Publications for "@self" and for replicas do not look
  // at the queue table and are stored at once.
  const MonElement* depth = elementDescribed("STATQ", "GENERAL", "Queue depth");
  ASSERT_NE(depth, nullptr);
  EXPECT_TRUE(depth->Values.empty()) << "the first pass after subscribing drops queue values";
  const MonElement* backlog = elementDescribed("NHAREPLICA", "REPLICATION", "Backlog byte count");
  ASSERT_NE(backlog, nullptr);
  EXPECT_TRUE(backlog->Values.contains("@NATIVEHA@QM1_B"));

  EmptyValues();
  ASSERT_EQ(Ctl({"put", "APP/EU/ORDERS", "m", "count=4"}), "put 4 messages\n");
  PublishStats();
  ASSERT_TRUE(ProcessPublications().ok());
  // The element pointers found before stay usable, since a pass changes the values of elements but
  // not the elements themselves. The keys are sorted because their order in Values is not part of
  // what is checked.
  EXPECT_EQ(sorted([&] {
              std::vector<std::string> k;
              for (const auto& [key, v] : depth->Values) k.push_back(key);
              return k;
            }()),
            (std::vector<std::string>{"APP.ONE", "APP.TWO", "APP/EU/ORDERS"}));
  // The depth equals the four messages just put.
  EXPECT_EQ(depth->Values.at("APP/EU/ORDERS"), 4);

  // An empty reply queue is a pass with nothing in it.
  ASSERT_TRUE(ProcessPublications().ok());
  EXPECT_EQ(GetProcessPublicationCount(), 0);
}

// A publication reply queue that one interval fills loses what is published
// beyond its depth; the pass that finds it full says so once, with the
// queue's name and depth.
TEST_F(DiscoveryTest, APassThatFindsTheQueueFullSaysSoOnce) {
  // The reply queue is created from this model, so its depth of 10 is far below the 29
  // publications of one interval.
  ConnectTo(scenario(940, 500, "  - {name: PUB.MODEL, type: model, maxDepth: 10}\n"),
            testing::DefaultConfig(), "PUB.MODEL");
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_EQ(VerifyConfig().severity, 1) << "a warning: too low for the queues";
  ASSERT_EQ(Conn().si.replyQMaxDepth, 10);
  EXPECT_EQ(Conn().si.statusReplyQMaxDepth, 10) << "the status reply queue of the same model";
  // Two names appear in the line: the queue actually opened, which was full, and the model, whose
  // MAXDEPTH has to be raised.
  const std::string line =
      "Publications lost: the publication reply queue " + Conn().si.replyQObj.Name +
      " was full at its maximum depth of 10; what was published beyond it is missing from this "
      "collection (raise MAXDEPTH of PUB.MODEL to hold the publications of a statistics interval)";
  struct Pass {
    const char* name;
    std::function<void()> fill;
    int count;
    std::vector<std::string> errors;
  };
  // Only a count that reaches the depth logs the line: 10 of the 29 publications fit and 10 >= 10,
  // while 0 and 1 stay below. The later cases also show that the message does not carry over to
  // the next pass.
  const Pass passes[] = {
      {"an interval of 29 publications", [&] { PublishStats(); }, 10, {line}},
      {"an empty queue", [] {}, 0, {}},
      {"room to spare", [&] { PutOpenCount(7, 0); }, 1, {}},
  };
  for (const Pass& p : passes) {
    SCOPED_TRACE(p.name);
    p.fill();
    // Created after the fill and anew for each case, so the errors compared are those of this pass
    // alone.
    LogCapture log;
    ASSERT_TRUE(ProcessPublications().ok());
    EXPECT_EQ(GetProcessPublicationCount(), p.count);
    EXPECT_EQ(log.at("error"), p.errors);
  }
}

TEST_F(DiscoveryTest, EachPassReplacesTheValuesOfTheObjectsItBringsPublicationsFor) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.TWO")).ok());  // a queue without workload
  // Even a pass with no publications clears the queue's firstCollection flag, so the first step
  // below already stores values.
  ASSERT_TRUE(ProcessPublications().ok());  // the queue's first pass drops its values
  const MonElement* puts = elementDescribed("STATQ", "PUT", "Non-persistent message put count");
  const MonElement* depth = elementDescribed("STATQ", "GENERAL", "Queue depth");
  ASSERT_NE(puts, nullptr);
  ASSERT_NE(depth, nullptr);
  ASSERT_EQ(puts->Datatype, XBIAMO_MONITOR_DELTA);

  // A pass over the publications of `intervals` intervals, each with `n`
  // messages put.
  auto pass = [&](int intervals, int n) {
    // All intervals are published before the single ProcessPublications call, which makes them
    // part of one pass.
    for (int i = 0; i < intervals; i++) {
      ASSERT_EQ(Ctl({"put", "APP.TWO", "m", "count=" + std::to_string(n)}),
                "put " + std::to_string(n) + " messages\n");
      PublishStats();
    }
    ASSERT_TRUE(ProcessPublications().ok());
  };
  struct Step {
    int intervals, put;
    int64_t puts, depth;
  };
  // Puts are a delta, summed within a pass: 3 + 3 = 6, then replaced by 4. The depth takes the
  // latest figure, which follows the messages on the queue: 6, 6 + 4 = 10, 10 + 1 = 11. Were the
  // depth added up too, the first step would give 3 + 6 = 9.
  const Step steps[] = {
      {2, 3, 6, 6},   // the intervals of one pass add up
      {1, 4, 4, 10},  // a newer pass replaces them
      {0, 0, 4, 10},  // a pass without publications leaves them
      {1, 1, 1, 11},
  };
  for (const Step& st : steps) {
    SCOPED_TRACE(st.depth);
    pass(st.intervals, st.put);
    EXPECT_EQ(puts->Values.at("APP.TWO"), st.puts);
    EXPECT_EQ(depth->Values.at("APP.TWO"), st.depth);
  }
}

TEST_F(DiscoveryTest, ValuesOfObjectsGoneAreForgottenAtRediscovery) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP*")).ok());
  // This pass only settles the queues; without it the published queue values below would be
  // dropped.
  ASSERT_TRUE(ProcessPublications().ok());
  PublishStats();
  ASSERT_TRUE(ProcessPublications().ok());
  const MonElement* depth = elementDescribed("STATQ", "GENERAL", "Queue depth");
  const MonElement* opens = elementDescribed("STATMQI", "OPENCLOSE", "Open count");
  ASSERT_NE(depth, nullptr);
  ASSERT_NE(opens, nullptr);
  ASSERT_TRUE(depth->Values.contains("APP.TWO"));

  ASSERT_EQ(Ctl({"delete-queue", "APP.TWO"}), "deleted APP.TWO\n");
  // APP.TWO has values as recent as those of APP.ONE, so it is forgotten only because the
  // rediscovery took it out of queueObjects.
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_FALSE(depth->Values.contains("APP.TWO")) << "no longer monitored";
  EXPECT_TRUE(depth->Values.contains("APP.ONE")) << "published since the last rediscovery";
  EXPECT_TRUE(opens->Values.contains("@self"));

  // Nothing published since: at the next rediscovery the values are stale.
  ASSERT_TRUE(ProcessPublications().ok());
  // The rediscovery before recorded the number n of the pass that stored these values. The empty
  // pass stores nothing, so they still carry n, and n <= n makes them stale, for "@self" as well
  // as for the queues.
  ASSERT_TRUE(RediscoverAndSubscribe(settings("APP*")).ok());
  EXPECT_TRUE(depth->Values.empty());
  EXPECT_TRUE(opens->Values.empty());
}

// A receive that fails for lack of room leaves the publication on the queue, so it can be read
// again once the buffer has grown.
TEST_F(DiscoveryTest, APublicationLongerThanTheReceiveBufferIsReadWhole) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.ONE")).ok());
  PutOpenCount(77, 100000);
  PutOpenCount(3, 0);
  LogCapture log;
  const zarvo::Error err = ProcessPublications();
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(GetProcessPublicationCount(), 2);
  // 77 + 3 = 80: the long publication was applied once and added to the short one of the same
  // pass.
  EXPECT_EQ(elementDescribed("STATMQI", "OPENCLOSE", "Open count")->Values.at("@self"), 80);
  EXPECT_TRUE(log.at("warn").empty());
  EXPECT_EQ(globals().sharedGetBuffer.size(), 32768u) << "not kept grown after the pass";
}

TEST_F(DiscoveryTest, APublicationLongerThanTheLargestIsSkippedWithOneWarning) {
  ConnectTo(scenario());
  ASSERT_TRUE(DiscoverAndSubscribe(settings("APP.ONE")).ok());
  // The long publication goes first, so the receive has to get past it before it can return the
  // short one.
  PutOpenCount(77, 50000);
  PutOpenCount(3, 0);
  LogCapture log;
  const zarvo::Result<std::span<const uint8_t>> got = receivePublication(40000);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_LT(got.value().size(), 1000u) << "the short one";
  // 36 bytes of header, three integers of 16 and a string of 20 + 50000.
  EXPECT_EQ(log.at("warn"), std::vector<std::string>{"Skipped a publication of 50104 bytes: "
                                                     "longer than the largest of 40000 bytes"});
  // The skipped publication was taken off the queue; had it stayed, this receive would meet it
  // again instead of finding nothing.
  EXPECT_EQ(receivePublication(40000).error().reason(), XBRC_NO_MSG_AVAILABLE);
}

}  // namespace
}  // namespace xbmetric
