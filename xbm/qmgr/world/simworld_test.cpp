/*
 * Exercises the scenario objects at chosen moments: name patterns, duration and date texts,
 * figures worked out from a time, the guarded World and the loading of scenario sections. Times
 * come from At and not from a clock, so the figures, which depend on the time passed in, do not
 * vary between runs. The channel tests start from the instance that Sender builds and alter their
 * own copy. The loader tests parse YAML text in place and compare either the filled objects or the
 * exact error text.
 */
#include "world/simworld.h"

#include <gtest/gtest.h>

namespace xbqm::world {
namespace {

using std::chrono::seconds;

// Counts from a fixed base, and a negative offset lies before it: At(-3600) is one hour before
// At(0), as the tests of "ago" times need.
TimePoint At(int64_t secs) {
  return TimePoint{} + seconds(1700000000 + secs);
}

TEST(GenericMatch, MatchesPrefixOnlyWithFinalStar) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  // The dot in "APP.*" belongs to the prefix, so "APPX" fails. A star in the middle is an ordinary
  // character, and an empty pattern matches just the empty name.
  const Case cases[] = {
      {"*", "ANY.Q", true},
      {"APP.*", "APP.ONE", true},
      {"APP.*", "APPX", false},
      {"APP.ONE", "APP.ONE", true},
      {"APP.ONE", "APP.ONEX", false},
      {"A*B", "AxB", false},
      {"A*B", "A*B", true},
      {"", "", true},
      {"", "A", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + c.name);
    EXPECT_EQ(GenericMatch(c.pattern, c.name), c.match);
  }
}

TEST(ParseDuration, ReadsUnitsAndPlainSeconds) {
  EXPECT_EQ(ParseDuration("10s")->count(), 10000);
  EXPECT_EQ(ParseDuration("500ms")->count(), 500);
  // Units add up: 3,600,000 ms for the hour and 1,800,000 ms for the 30 minutes.
  EXPECT_EQ(ParseDuration("1h30m")->count(), 5400000);
  EXPECT_EQ(ParseDuration("2.5")->count(), 2500);
  EXPECT_FALSE(ParseDuration(""));
  EXPECT_FALSE(ParseDuration("10x"));
  EXPECT_FALSE(ParseDuration("s"));
  // This comes to about 3.6e17 ms, which a 64-bit count could still hold, so the parser has to
  // refuse it by a tighter limit than that.
  EXPECT_FALSE(ParseDuration("99999999999h"));
}

TEST(DateText, UsesTheTextFormsOfStatusReplies) {
  const TimePoint t = At(0);
  const std::string d = DateText(t), tm = TimeText(t);
  // The size is asserted before indexing, so a short text ends the test instead of being read past
  // its end. The digits depend on the local time zone, hence just the shape is compared.
  ASSERT_EQ(d.size(), 10u);
  EXPECT_EQ(d[4], '-');
  EXPECT_EQ(d[7], '-');
  ASSERT_EQ(tm.size(), 8u);
  EXPECT_EQ(tm[2], '.');
  EXPECT_EQ(tm[5], '.');
}

TEST(Grow, NeverDecreasesAndTracksTheRate) {
  int64_t prev = 0;
  for (int t = 0; t <= 3600; t += 7) {
    const int64_t v = Grow(5, t, 1234);
    ASSERT_GE(v, prev) << "at " << t;
    prev = v;
  }
  // 5 per second over 3600 s averages 18,000; the slow swing may move the result by up to 900
  // either way.
  EXPECT_NEAR(static_cast<double>(Grow(5, 3600, 1234)), 18000, 18000 * 0.05);
  // A time before the start counts as nothing, not as a negative figure.
  EXPECT_EQ(Grow(5, -1, 1), 0);
  EXPECT_EQ(Grow(0, 100, 1), 0);
}

// Status keeps its default of running and the stop time stays unset, so a test that wants a
// stopped channel has to set both.
ChannelInstance Sender() {
  ChannelInstance in;
  in.channel = "QM1.TO.QM2";
  in.type = XBCHT_SENDER;
  in.msgsPerSecond = 10;
  in.bytesPerMsg = 1000;
  in.started = At(0);
  in.seed = 42;
  return in;
}

TEST(ChannelFigures, CountersGrowWhileRunningAndStandStillWhenStopped) {
  ChannelInstance in = Sender();
  const ChannelFigures a = FiguresAt(in, At(600));
  const ChannelFigures b = FiguresAt(in, At(700));
  EXPECT_GT(a.msgs, 0);
  EXPECT_GT(b.msgs, a.msgs);
  EXPECT_GT(b.bytesSent, a.bytesSent);
  EXPECT_GT(a.bytesSent, a.bytesRcvd);  // a sender mostly sends
  EXPECT_GT(b.batches, a.batches);
  EXPECT_GE(a.xmitqTime[0], 0);
  EXPECT_NE(a.lastMsg, TimePoint{});

  // Figures freeze at the stop time, so asking at 700 or at 5000 must give what the channel had at
  // 650.
  in.status = XBCHS_STOPPED;
  in.stopped = At(650);
  const ChannelFigures c = FiguresAt(in, At(700));
  const ChannelFigures d = FiguresAt(in, At(5000));
  EXPECT_EQ(c.msgs, d.msgs);
  EXPECT_EQ(c.lastMsg, d.lastMsg);
  EXPECT_LE(c.lastMsg, At(650));
  EXPECT_EQ(d.substate, XBCHSSTATE_OTHER);
}

TEST(ChannelFigures, ReceiverHasNoTransmissionQueueTime) {
  ChannelInstance in = Sender();
  // The type alone decides the main direction of the bytes; the rate and message size are the same
  // as for the sender.
  in.type = XBCHT_RECEIVER;
  const ChannelFigures f = FiguresAt(in, At(600));
  EXPECT_GT(f.bytesRcvd, f.bytesSent);
  EXPECT_EQ(f.xmitqTime[0], -1);
  EXPECT_EQ(f.xmitqTime[1], -1);
}

TEST(World, RestartingAChannelStartsItsCountersAgain) {
  World w;
  Objects o;
  o.instances.push_back(Sender());
  w.Set(o);
  EXPECT_TRUE(w.SetChannelRunning("QM1.TO.QM2", false, At(500)));
  EXPECT_EQ(w.Snapshot().instances[0].status, XBCHS_STOPPED);
  EXPECT_TRUE(w.SetChannelRunning("QM1.TO.QM2", true, At(900)));
  // Snapshot returns a temporary, so the instance is copied out; a reference into it would dangle
  // after this statement.
  const ChannelInstance in = w.Snapshot().instances[0];
  EXPECT_EQ(in.status, XBCHS_RUNNING);
  // Ten seconds after the restart the count is near 100 messages, while an instance running
  // without a break since At(0) has about 9,100.
  EXPECT_LT(FiguresAt(in, At(910)).msgs, FiguresAt(Sender(), At(910)).msgs);
  EXPECT_FALSE(w.SetChannelRunning("NO.SUCH", true, At(900)));
}

TEST(LogFigures, ExtentsAdvanceWithUptime) {
  RecoveryLog log;
  log.firstExtent = 100;
  log.extentsPerHour = 6;
  const LogFigures a = FiguresAt(log, 0);
  const LogFigures b = FiguresAt(log, 7200);
  EXPECT_EQ(a.current, 100);
  // Two hours at 6 extents per hour add 12 to the first extent, 100.
  EXPECT_EQ(b.current, 112);
  EXPECT_EQ(b.restart, 112 - log.restartLag);
  // Subtracting the lag of 3 would give 97, so the result is held at the first extent.
  EXPECT_EQ(a.restart, 100);  // never before the first extent
  EXPECT_EQ(ExtentName(123), "S0000123.LOG");
}

TEST(LoadObjects, ReadsEverySection) {
  const YAML::Node s = YAML::Load(R"(
host: demo-host
statistics: {interval: 2s, metadataRoot: ALT/ROOT, locales: [de_DE, fr_FR]}
channels:
  - name: TO.QM2
    type: SENDER
    remoteQMgr: QM2
    connectionName: qm2(1414)
    instances:
      - {msgsPerSecond: 3, startedAgo: 1h}
      - {status: STOPPED, startedAgo: 2h, stoppedAgo: 30m, jobName: 0000000000000000}
amqpChannels:
  - name: AMQP.APP
    maxInstances: 10
    instances: [{clientId: c1, connectionName: 10.0.0.1}]
listeners: [{name: LSTR, port: 1414}]
topics: [{topicString: price/fruit, publishers: 2, publishesPerSecond: 1}]
clusters:
  - {name: CL1, repository: FULL, members: [{qmgr: QM2}]}
  - {name: CL2, suspended: true}
recoveryLog: {firstExtent: 7}
bufferPools: [{id: 1, location: SWITCHING_ABOVE, pageClass: FIXED4KB, buffers: 100}]
pageSets: [{id: 3, bufferPool: 1, pages: 200}]
nativeHA: {replicas: [{name: QM1_B}, {name: QM1_C, inSync: false}]}
)");
  Objects o;
  // At(0) serves as the queue manager's start, from which the "ago" times are taken back.
  // Comparing with the empty text prints the loader's message if it fails.
  ASSERT_EQ(LoadObjects(s, At(0), &o), "");
  EXPECT_EQ(o.hostName, "demo-host");
  EXPECT_EQ(o.statistics.interval.count(), 2000);
  EXPECT_EQ(o.statistics.metadataRoot, "ALT/ROOT");
  EXPECT_EQ(o.statistics.locales.size(), 2u);
  ASSERT_EQ(o.instances.size(), 2u);
  // The instance entry names no partner, so it takes the one of its channel.
  EXPECT_EQ(o.instances[0].remoteQMgr, "QM2");
  EXPECT_EQ(o.instances[0].started, At(-3600));
  EXPECT_EQ(o.instances[1].status, XBCHS_STOPPED);
  EXPECT_EQ(o.instances[1].stopped, At(-1800));
  EXPECT_EQ(o.instances[1].jobName, "0000000000000000");
  // An instance without a jobName is given one of 16 characters.
  EXPECT_EQ(o.instances[0].jobName.size(), 16u);
  ASSERT_EQ(o.amqpInstances.size(), 1u);
  EXPECT_EQ(o.amqpChannels[0].maxInstances, 10);
  EXPECT_EQ(o.listeners[0].port, 1414);
  EXPECT_EQ(o.topics[0].publishers, 2);
  ASSERT_EQ(o.clusters.size(), 2u);
  EXPECT_TRUE(o.clusters[0].fullRepository);
  EXPECT_TRUE(o.clusters[1].suspended);
  EXPECT_EQ(o.clusters[0].members[0].qmgr, "QM2");
  EXPECT_EQ(o.log.firstExtent, 7);
  EXPECT_EQ(o.bufferPools[0].location, XBBPLOCATION_SWITCHING_ABOVE);
  EXPECT_EQ(o.pageSets[0].bufferPool, 1);
  ASSERT_EQ(o.replicas.size(), 2u);
  EXPECT_FALSE(o.replicas[1].inSync);
}

TEST(LoadObjects, NamesTheSectionAndEntryOfAFault) {
  struct Case {
    const char* yaml;
    const char* error;
  };
  // Entries count from 1, and a fault in a nested instance carries both positions, hence "entry 1:
  // entry 1". The long channel name has 23 characters, three over the limit.
  const Case cases[] = {
      {"channels: [{name: A, type: BOGUS}]",
       "channels: entry 1: type: 'BOGUS' is not one of SENDER, SERVER, RECEIVER, REQUESTER, "
       "CLNTCONN, SVRCONN, CLUSRCVR, CLUSSDR"},
      {"channels: [{name: A, instances: [{msgsPerSecond: fast}]}]",
       "channels: entry 1: entry 1: msgsPerSecond: expected a number, not 'fast'"},
      {"channels: {name: A}", "channels: expected a list"},
      {"channels: [{name: NAME.LONGER.THAN.TWENTY}]",
       "channels: entry 1: name: 1 to 20 characters"},
      {"statistics: {interval: 1ms}",
       "statistics: interval: expected a duration of at least 100ms"},
      {"statistics: {metadataRoot: 'a/#'}",
       "statistics: metadataRoot: a topic string without wildcards or final '/'"},
      {"topics: [{topicString: 'a/+'}]",
       "topics: entry 1: topicString: required, without wildcards"},
      {"pageSets: [{id: 1, usedPercent: 120}]",
       "pageSets: entry 1: pages must not be negative, usedPercent from 0 to 100"},
      {"nativeHA: {replicas: [{inSync: true}]}", "nativeHA: entry 1: name: required"},
      {"listeners: [{name: L, port: 1.5}]", "listeners: entry 1: port: expected a whole number"},
      {"[1, 2]", "scenario: expected a map"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.yaml);
    Objects o;
    // A failed load must leave the output untouched. The loader supplies a host name even when the
    // scenario has none, so writing that default before the fault is found would show up here.
    o.hostName = "unchanged";
    EXPECT_EQ(LoadObjects(YAML::Load(c.yaml), At(0), &o), c.error);
    EXPECT_EQ(o.hostName, "unchanged");
  }
}

TEST(LoadObjects, NullScenarioGivesDefaults) {
  Objects o;
  ASSERT_EQ(LoadObjects(YAML::Node(), At(0), &o), "");
  // Objects itself starts with an empty host name, so this one has to come from the loader.
  EXPECT_FALSE(o.hostName.empty());
  EXPECT_EQ(o.statistics.interval.count(), 10000);
  EXPECT_EQ(o.statistics.metadataRoot, "$SYS/XB");
  EXPECT_TRUE(o.channels.empty());
}

}  // namespace
}  // namespace xbqm::world
