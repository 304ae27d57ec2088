/*
 * Tests the statistics code on three levels. The catalogue is checked as data: names derived from
 * its descriptions, its classes and units, and a golden text of its values. The metadata tree is
 * decoded and followed from topic to topic as a reader would. The publisher service runs against a
 * FakeHost, where control verbs trigger intervals and the messages drained from a subscribed queue
 * are decoded and compared. Several tests address classes, types and elements by position or
 * number, so reordering the catalogue breaks them.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <map>
#include <set>
#include <sstream>

#include "pcf/simpcf.h"
#include "stats/catalogue.h"
#include "stats/publications.h"
#include "stats/publisher.h"
#include "testing/fakehost.h"

namespace xbqm::stats {
namespace {

// Resumes the search after the inserted text, so a replacement is not scanned again. `from` must
// not be empty, as an empty string matches at every position and the loop would not end.
void ReplaceAll(std::string& s, const std::string& from, const std::string& to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

// The exporter's derivation of a metric name from an element description.
std::string MetricName(const std::string& desc, int32_t datatype) {
  std::string n = desc;
  std::replace(n.begin(), n.end(), ' ', '_');
  std::replace(n.begin(), n.end(), '/', '_');
  std::replace(n.begin(), n.end(), '-', '_');
  while (n.find("__") != std::string::npos) ReplaceAll(n, "__", "_");
  // Lower-casing comes before the replacements below, which are spelled in lower case. The
  // unsigned char parameter keeps tolower defined for bytes above 127.
  std::transform(n.begin(), n.end(), n.begin(), [](unsigned char c) { return std::tolower(c); });
  // Longer forms come before their prefixes: removing "_byte" first would turn "_bytes" into a
  // stray "s". The words are removed anywhere in the name, not just at its end, and the unit is
  // added back below.
  for (const char* s : {"_count", "_bytes", "_byte", "_seconds", "_second", "_percentage"}) {
    ReplaceAll(n, s, "");
  }
  ReplaceAll(n, "messages_expired", "expired_messages");
  switch (datatype) {
    case XBIAMO_MONITOR_HUNDREDTHS:
    case XBIAMO_MONITOR_PERCENT:
      n += "_percentage";
      break;
    case XBIAMO_MONITOR_MICROSEC:
      n += "_seconds";
      break;
    case XBIAMO_MONITOR_MB:
    case XBIAMO_MONITOR_GB:
      n += "_bytes";
      break;
    default:
      // Moves "_total" to the end of the name. A name holding both "_total" and "log_" takes this
      // branch, so it does not get the log suffix.
      if (n.find("_total") != std::string::npos) {
        ReplaceAll(n, "_total", "");
        n += "_total";
      } else if (n.find("log_") != std::string::npos) {
        n += "_bytes";
      }
      // Tests the original description, since "_byte" and "_count" are already gone from `n`. The
      // byte suffix lands after "_total" when both apply.
      if (desc.find("byte count") != std::string::npos) {
        n += "_bytes";
      } else if (desc.size() >= 6 && desc.compare(desc.size() - 6, 6, " count") == 0 &&
                 n.find("_count") == std::string::npos) {
        // Puts back the "_count" removed above for descriptions that end in " count" but do not
        // count bytes.
        n += "_count";
      }
  }
  return n;
}

TEST(MetricName, FollowsTheExportersWorkedExamples) {
  EXPECT_EQ(MetricName("User CPU time percentage", XBIAMO_MONITOR_HUNDREDTHS),
            "user_cpu_time_percentage");
  // Traced: "interval_total_put_byte_count" loses "_count" and "_byte", "_total" moves to the end,
  // and "byte count" in the description adds "_bytes".
  EXPECT_EQ(MetricName("Interval total put byte count", XBIAMO_MONITOR_DELTA),
            "interval_put_total_bytes");
  // " - " turns into three underscores. One ReplaceAll pass leaves two of them, which is why the
  // collapse runs in a loop. "_bytes" then leaves the middle of the name and returns as the unit.
  EXPECT_EQ(MetricName("Log - bytes in use", XBIAMO_MONITOR_MB), "log_in_use_bytes");
  EXPECT_EQ(MetricName("Log - write latency", XBIAMO_MONITOR_MICROSEC),
            "log_write_latency_seconds");
  EXPECT_EQ(MetricName("Messages expired", XBIAMO_MONITOR_DELTA), "expired_messages");
  EXPECT_EQ(MetricName("Lock contention count", XBIAMO_MONITOR_UNIT), "lock_contention_count");
}

// Every description yields a clean name, unique within its scope: the
// queue manager's types together, the per-object types together, the
// replica types together.
TEST(Catalogue, DescriptionsGiveCleanUniqueMetricNames) {
  std::map<std::string, std::string> seen;  // key -> where
  auto clean = [](const std::string& n) {
    // Emptiness is tested first because front() and back() need at least one character.
    if (n.empty() || n.front() < 'a' || n.front() > 'z' || n.back() == '_') return false;
    if (n.find("__") != std::string::npos) return false;
    return n.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos;
  };
  for (const ClassDef& c : Catalogue()) {
    if (std::string(c.name) == "STATAPP") continue;  // the exporter reads no application statistics
    for (const TypeDef& t : c.types) {
      // Created anew for each type: element ids must be unique within a type but may repeat in
      // another.
      std::set<int32_t> ids;
      for (const ElementDef& e : t.elements) {
        SCOPED_TRACE(std::string(c.name) + "/" + t.name + ": " + e.description);
        EXPECT_TRUE(ids.insert(e.id).second) << "duplicate element id " << e.id;
        const std::string name = MetricName(e.description, e.datatype);
        EXPECT_TRUE(clean(name)) << name;
        // The prefix keeps the scopes apart, so a queue element and a queue manager element may
        // share a name without counting as a duplicate.
        const std::string prefix = c.scope == Scope::kReplica ? "nha_"
                                   : c.scope == Scope::kQueue ? "object_"
                                                              : "";
        // emplace leaves an existing entry in place, so on a clash `it->second` still names the
        // type that used the name first.
        const auto [it, fresh] = seen.emplace(prefix + name, t.name);
        EXPECT_TRUE(fresh) << name << " also in " << it->second;
        EXPECT_STRNE(e.descriptionDe, e.description);
      }
    }
  }
}

// Both sets are compared for equality, so a new class or unit fails here as surely as a lost one,
// and so does a unit that no element uses any more.
TEST(Catalogue, UsesEveryDataTypeAndTheExpectedClasses) {
  std::set<int32_t> types;
  std::set<std::string> classes;
  for (const ClassDef& c : Catalogue()) {
    classes.insert(c.name);
    for (const TypeDef& t : c.types) {
      for (const ElementDef& e : t.elements) types.insert(e.datatype);
    }
  }
  EXPECT_EQ(types,
            (std::set<int32_t>{XBIAMO_MONITOR_UNIT, XBIAMO_MONITOR_DELTA, XBIAMO_MONITOR_HUNDREDTHS,
                               XBIAMO_MONITOR_KB, XBIAMO_MONITOR_PERCENT, XBIAMO_MONITOR_MICROSEC,
                               XBIAMO_MONITOR_MB, XBIAMO_MONITOR_GB}));
  EXPECT_EQ(classes,
            (std::set<std::string>{"CPU", "DISK", "STATMQI", "STATQ", "NHAREPLICA", "STATAPP"}));
}

// Gives the counters numbers of their own, counting up from `first`, so that
// a value read from the wrong counter shows.
void Number(int64_t first, std::initializer_list<int64_t*> counters) {
  // Values follow the order of the list: with `first` 1001 the first three counters get 1001, 1002
  // and 1003. Inserting a counter shifts every later number and with it the golden values.
  for (int64_t* c : counters) *c = first++;
}

// What every value of the catalogue is computed from, with every pointer
// set: a busy interval (each counter a number of its own, a queue with
// messages, a replica in sync) or an idle one (nothing counted, an empty
// queue without a maximum depth, a replica behind).
struct Figures {
  // Sets the context for both cases first; the counters are filled in for the busy case alone. The
  // pointers in `ctx` refer to members of this same object.
  explicit Figures(bool busy) {
    objects.log.firstExtent = 17;
    objects.log.extentSizeMB = 32;
    replica = {"QM1_B", 2500, 700, 65536, 900, busy, 9};
    queueInfo.def.maxDepth = busy ? 5000 : 0;
    queueInfo.currentDepth = busy ? 1234 : 0;
    ctx.qmgr = &qmgr;
    ctx.host = &host;
    ctx.objects = &objects;
    ctx.queue = &queue;
    ctx.queueInfo = &queueInfo;
    ctx.replica = &replica;
    // The intervals differ so that a value depending on the interval length is seen with two
    // lengths.
    ctx.interval = busy ? 10 : 30;
    ctx.uptime = 7217;
    // A fixed moment instead of the current time, so values that move with the clock come out the
    // same on every run. The idle case lies 45 seconds later.
    ctx.at = 4102444800.0 + (busy ? 0 : 45);  // 2100-01-01T00:00:00Z and after
    ctx.durableSubs = busy ? 3 : 0;
    ctx.nonDurableSubs = busy ? 5 : 0;
    ctx.connections = busy ? 8 : 1;
    ctx.appInstances = busy ? 4 : 1;
    // The idle case ends here and keeps the default figures; every HostFigures field, for one,
    // stays 0.
    if (!busy) return;
    QMgrActivity& a = qmgr;
    // clang-format off
    Number(1001, {&a.connects, &a.connectsFailed, &a.disconnects,
                  &a.opens, &a.opensFailed, &a.closes, &a.closesFailed,
                  &a.inquires, &a.inquiresFailed, &a.sets, &a.setsFailed,
                  &a.puts[0], &a.puts[1], &a.put1s[0], &a.put1s[1], &a.putBytes[0], &a.putBytes[1],
                  &a.putsFailed, &a.put1sFailed,
                  &a.gets[0], &a.gets[1], &a.getBytes[0], &a.getBytes[1], &a.getsFailed,
                  &a.browses[0], &a.browses[1], &a.browseBytes[0], &a.browseBytes[1],
                  &a.browsesFailed, &a.commits, &a.commitsFailed, &a.backouts, &a.expired, &a.purged,
                  &a.subscribeCreates[0], &a.subscribeCreates[1], &a.subscribeResumes,
                  &a.subscribeAlters, &a.subscribesFailed,
                  &a.subscriptionDeletes[0], &a.subscriptionDeletes[1], &a.subRequests,
                  &a.publishes[0], &a.publishes[1], &a.publishBytes[0], &a.publishBytes[1],
                  &a.publishesNoSubscriber, &a.deliveries});
    // clang-format on
    a.connectionsHigh = 6;
    QueueActivity& q = queue;
    Number(2001,
           {&q.opens,         &q.closes,     &q.inquires,   &q.sets,           &q.puts[0],
            &q.puts[1],       &q.put1s[0],   &q.put1s[1],   &q.putBytes[0],    &q.putBytes[1],
            &q.putsFailed,    &q.gets[0],    &q.gets[1],    &q.getBytes[0],    &q.getBytes[1],
            &q.getsFailed,    &q.browses[0], &q.browses[1], &q.browseBytes[0], &q.browseBytes[1],
            &q.browsesFailed, &q.expired,    &q.purged});
    // The lowest and highest depth enclose the current depth of 1234 set above. This maxDepth is
    // the highest depth reached in the interval, unlike queueInfo.def.maxDepth, which is the limit
    // of 5000.
    q.minDepth = 1200;
    q.maxDepth = 1300;
    HostFigures& h = host;
    Number(3001, {&h.userCpuHundredths, &h.systemCpuHundredths, &h.load1, &h.load5, &h.load15,
                  &h.ramFreeHundredths, &h.ramTotalMB, &h.selfUserCpuHundredths,
                  &h.selfSystemCpuHundredths, &h.selfRamMB, &h.fsUsedMB, &h.fsTotalGB,
                  &h.fsFreeHundredths});
  }
  Figures(const Figures&) = delete;  // ctx points into this object

  QMgrActivity qmgr;
  HostFigures host;
  world::Objects objects;
  QueueActivity queue;
  QueueInfo queueInfo;
  world::NhaReplica replica;
  ValueContext ctx;
};

// The whole catalogue as text: every class, type and element with its
// identifiers, data type, descriptions, topics and its value in a busy and in
// an idle interval.
std::string CatalogueText() {
  // One pair of figures serves the whole catalogue, whatever the scope, which is why Figures fills
  // every pointer of the context.
  const Figures busy(true), idle(false);
  std::ostringstream out;
  const auto quoted = [](const char* s) { return std::string("\"") + s + "\""; };
  for (const ClassDef& c : Catalogue()) {
    out << "class " << c.id << " " << c.name << " " << quoted(c.description) << " scope "
        << static_cast<int>(c.scope) << " " << TypesTopic("$SYS/XB", "QM1", c) << "\n";
    for (const TypeDef& t : c.types) {
      out << "  type " << t.id << " " << t.name << " " << quoted(t.description) << " "
          << ElementsTopic("$SYS/XB", "QM1", c, t) << " " << ObjectTopic("$SYS/XB", "QM1", c, t)
          << "\n";
      for (const ElementDef& e : t.elements) {
        out << "    element " << e.id << " datatype " << e.datatype << " busy " << e.value(busy.ctx)
            << " idle " << e.value(idle.ctx) << " " << quoted(e.description) << " "
            << quoted(e.descriptionDe) << "\n";
      }
    }
  }
  return out.str();
}

// The catalogue is data that readers rely on to the byte: the exporter's
// metric names come from the descriptions, its values from the identifiers.
// To write the file anew after an intended change, run the test with
// XB_UPDATE_GOLDEN=1 and review its diff.
TEST(Catalogue, MatchesTheGoldenFile) {
  const std::string text = CatalogueText();
  const std::string golden = XB_CATALOGUE_GOLDEN;
  // The temporary stream is closed at the end of this statement, so the read below sees the
  // complete new file and an updating run compares equal. Binary mode keeps line ends unchanged on
  // every platform.
  if (std::getenv("XB_UPDATE_GOLDEN") != nullptr) std::ofstream(golden, std::ios::binary) << text;
  std::ifstream in(golden, std::ios::binary);
  ASSERT_TRUE(in) << golden;
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(text, want.str()) << "regenerate with XB_UPDATE_GOLDEN=1 after a deliberate change";
}

// 930 and 929 lie on either side of the command level at which "/" starts to become "&". The "&"
// form replaces every slash, not just the first.
TEST(Topics, NamesQueuesWithSlashesByCommandLevel) {
  EXPECT_EQ(TopicName("A/B/C", 930), "A&B&C");
  EXPECT_EQ(TopicName("A/B", 929), "A/B");
  // Index 3 must be STATQ and its type at index 4 GENERAL, as the expected topic spells out.
  const ClassDef& statq = Catalogue()[3];
  EXPECT_EQ(ObjectTopic("$SYS/XB", "QM1", statq, statq.types[4]),
            "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/GENERAL");
  EXPECT_EQ(ClassesTopic("ALT", "QM1"), "ALT/INFO/QMGR/QM1/Monitor/METADATA/CLASSES");
}

// Decodes every publication and indexes it by topic. A decoding failure is recorded but does not
// stop the loop, and if a topic came twice the later message would replace the earlier one.
std::map<std::string, pcf::Message> ByTopic(const std::vector<Publication>& pubs) {
  std::map<std::string, pcf::Message> out;
  for (const Publication& p : pubs) {
    pcf::DecodeResult r = pcf::Decode(p.data);
    EXPECT_TRUE(r.ok()) << p.topic << ": " << r.reason;
    out[p.topic] = std::move(r.message);
  }
  return out;
}

// Being a set, the result shows which members are present, but not their order or a repeated
// member.
std::set<int32_t> MemberIds(const pcf::Param& group) {
  std::set<int32_t> ids;
  for (const pcf::Param& m : group.group) ids.insert(m.id);
  return ids;
}

// The metadata tree as the exporter walks it: only the members its readers
// accept, every topic it points to published, object topics with "%s".
TEST(Metadata, TreeLinksEveryLevelWithOnlyTheMembersReadersAccept) {
  // A root other than the usual one shows that the links inside the messages are built from the
  // argument and not from a fixed prefix.
  const auto pubs = ByTopic(MetadataPublications("ALT/ROOT", "QM1", {"de_DE"}));
  const auto classes = pubs.find("ALT/ROOT/INFO/QMGR/QM1/Monitor/METADATA/CLASSES");
  ASSERT_NE(classes, pubs.end());
  ASSERT_EQ(classes->second.params.size(), Catalogue().size());
  int elements = 0;
  for (const pcf::Param& cg : classes->second.params) {
    ASSERT_EQ(cg.type, XBCFT_GROUP);
    // Compared for equality, so an additional member fails the test just as a missing one does.
    EXPECT_EQ(MemberIds(cg),
              (std::set<int32_t>{XBIAMO_MONITOR_CLASS, XBIAMO_MONITOR_FLAGS, XBCAMO_MONITOR_CLASS,
                                 XBCAMO_MONITOR_DESC, XBCA_TOPIC_STRING}));
    std::string typesTopic, className;
    for (const pcf::Param& m : cg.group) {
      if (m.id == XBCA_TOPIC_STRING) typesTopic = m.strings[0];
      if (m.id == XBCAMO_MONITOR_CLASS) className = m.strings[0];
    }
    SCOPED_TRACE(className);
    // rfind with position 0 can match only at the very start, which makes this a starts-with test.
    EXPECT_EQ(typesTopic.rfind("ALT/ROOT/", 0), 0u);
    const auto types = pubs.find(typesTopic);
    ASSERT_NE(types, pubs.end());
    for (const pcf::Param& tg : types->second.params) {
      ASSERT_EQ(tg.type, XBCFT_GROUP);
      EXPECT_EQ(MemberIds(tg), (std::set<int32_t>{XBIAMO_MONITOR_TYPE, XBCAMO_MONITOR_TYPE,
                                                  XBCAMO_MONITOR_DESC, XBCA_TOPIC_STRING}));
      std::string elTopic;
      for (const pcf::Param& m : tg.group) {
        if (m.id == XBCA_TOPIC_STRING) elTopic = m.strings[0];
      }
      const auto els = pubs.find(elTopic);
      ASSERT_NE(els, pubs.end()) << elTopic;
      // An elements message opens with the object topic; the element groups follow from index 1,
      // where the loop below starts.
      const pcf::Param& top = els->second.params.at(0);
      ASSERT_EQ(top.id, XBCA_TOPIC_STRING);
      const bool perObject = className != "CPU" && className != "DISK" && className != "STATMQI";
      // Checks both directions: per-object classes must have the placeholder, and the three queue
      // manager classes must not.
      EXPECT_EQ(top.strings[0].find("%s") != std::string::npos, perObject) << top.strings[0];
      std::map<int64_t, std::string> english;
      for (size_t i = 1; i < els->second.params.size(); ++i) {
        const pcf::Param& eg = els->second.params[i];
        EXPECT_EQ(MemberIds(eg), (std::set<int32_t>{XBIAMO_MONITOR_ELEMENT, XBIAMO_MONITOR_DATATYPE,
                                                    XBCAMO_MONITOR_DESC}));
        // Relies on the order within a group: the element id comes first and the description
        // third. In the translated groups below, which carry no data type, the description is
        // second.
        english[eg.group[0].ints[0]] = eg.group[2].strings[0];
        ++elements;
      }
      const auto de = pubs.find(elTopic + "/de_DE");
      ASSERT_NE(de, pubs.end());
      // The translated message has no leading topic, so its parameter count equals the number of
      // elements outright.
      ASSERT_EQ(de->second.params.size(), english.size());
      for (const pcf::Param& g : de->second.params) {
        EXPECT_EQ(MemberIds(g), (std::set<int32_t>{XBIAMO_MONITOR_ELEMENT, XBCAMO_MONITOR_DESC}));
        ASSERT_TRUE(english.count(g.group[0].ints[0]));
        EXPECT_NE(g.group[1].strings[0], english[g.group[0].ints[0]]);
      }
    }
  }
  // Guards against a tree so small that the loops above would pass with hardly anything checked.
  EXPECT_GT(elements, 80);
  // No locale asked for: no translations published.
  for (const Publication& p : MetadataPublications("$SYS/XB", "QM1", {})) {
    EXPECT_EQ(p.topic.find("/de_DE"), std::string::npos);
  }
}

// The first value of each parameter, by parameter id. Element values share the `ints` map with the
// header fields: ints.at(3) is element 3, while ints.at(XBIAMO_MONITOR_CLASS) is the class number.
struct Decoded {
  std::map<int32_t, int64_t> ints;
  std::map<int32_t, std::string> strs;
};

Decoded DecodePub(const Message& m) {
  pcf::DecodeResult r = pcf::Decode(m.data);
  EXPECT_TRUE(r.ok()) << r.reason;
  Decoded d;
  for (const pcf::Param& p : r.message.params) {
    if (!p.ints.empty()) d.ints[p.id] = p.ints[0];
    // Trimmed so that padding does not affect comparisons with plain names.
    if (!p.strings.empty()) d.strs[p.id] = std::string(pcf::TrimText(p.strings[0]));
  }
  return d;
}

// Runs the real service on a fake host. Members are destroyed in reverse order, so the host, which
// holds callbacks into the service, goes before the service does.
class PublisherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    QueueDef q;
    q.name = "APP/ORDERS";
    // The 4 is the depth that the GENERAL publication is later expected to report.
    host.AddQueue(q, 4);
    q.name = "QUIET";
    host.AddQueue(q);
    q.name = "SUBQ";
    // Raised well above the 5001 messages of the flood test, which all land on this queue.
    q.maxDepth = 100000;
    host.AddQueue(q);
    // At 930 or above, so the statistics topics of APP/ORDERS contain APP&ORDERS.
    host.qmgr.commandLevel = 940;
    // Names no statistics settings, so the tests also rely on the defaults: the "$SYS/XB" root and
    // a 10 second interval.
    host.scenario = YAML::Load("nativeHA: {replicas: [{name: QM1_B, syncBytesPerSecond: 1000}]}");
    world::Objects o;
    ASSERT_EQ(world::LoadObjects(host.scenario, host.qmgr.started, &o), "");
    world->Set(o);
    // The metadata goes out here, before any test has subscribed.
    ASSERT_EQ(service->Start(host), "");
  }

  std::shared_ptr<world::World> world = std::make_shared<world::World>();
  std::unique_ptr<Service> service = MakeStatisticsPublisher(world);
  testing::FakeHost host;
  const std::string root = "$SYS/XB/INFO/QMGR/QM1/Monitor/";
};

TEST_F(PublisherTest, MetadataIsRetainedForLaterSubscribers) {
  // Subscribes after Start has published, so a message can arrive only because the host retained
  // it.
  host.AddSubscription("meta", root + "METADATA/CLASSES", "SUBQ", false);
  const auto msgs = host.Drain("SUBQ");
  ASSERT_EQ(msgs.size(), 1u);
  pcf::DecodeResult r = pcf::Decode(msgs[0].data);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r.message.params.size(), Catalogue().size());
  ASSERT_EQ(host.tasks.size(), 1u);
  // The interval is held in milliseconds: 10000 is the default of 10 seconds.
  EXPECT_EQ(host.tasks[0].first.count(), 10000);
}

// Four subscriptions match one publication each, two of them for the same queue. The other queues
// and types must add nothing to the count of 4.
TEST_F(PublisherTest, PublishesOnlyWhatIsSubscribedWithTheIntervalsActivity) {
  host.AddSubscription("q", root + "STATQ/APP&ORDERS/PUT", "SUBQ", false);
  host.AddSubscription("g", root + "STATQ/APP&ORDERS/GENERAL", "SUBQ", false);
  host.AddSubscription("m", root + "STATMQI/PUT", "SUBQ", false);
  host.AddSubscription("r", root + "NHAREPLICA/REPLICATION/#", "SUBQ", false);
  {
    std::lock_guard lock(host.mu);
    host.activity.queues["APP/ORDERS"].puts[1] = 7;
    host.activity.queues["APP/ORDERS"].putBytes[1] = 7000;
    host.activity.queues["APP/ORDERS"].expired = 2;
    host.activity.qmgr.puts[0] = 30;
    host.activity.qmgr.putBytes[0] = 3000;
  }
  ASSERT_EQ(host.Control("publish-stats", {}).output, "published 4\n");
  auto msgs = host.Drain("SUBQ");
  ASSERT_EQ(msgs.size(), 4u);
  std::map<std::pair<int64_t, int64_t>, Decoded> got;
  // Keyed by class and type number, so the checks below do not depend on the order of arrival.
  for (const Message& m : msgs) {
    Decoded d = DecodePub(m);
    got[{d.ints[XBIAMO_MONITOR_CLASS], d.ints[XBIAMO_MONITOR_TYPE]}] = d;
  }
  const Decoded& put = got.at({3, 2});
  EXPECT_EQ(put.strs.at(XBCA_Q_NAME), "APP/ORDERS");
  EXPECT_EQ(put.ints.at(3), 7);     // persistent puts
  EXPECT_EQ(put.ints.at(7), 7000);  // persistent put bytes
  // The total equals the 7 persistent puts because no others were counted for the queue. The 30
  // puts of the queue manager must not show up here.
  EXPECT_EQ(put.ints.at(0), 7);     // total puts
  const Decoded& general = got.at({3, 4});
  EXPECT_EQ(general.ints.at(0), 4);  // depth
  EXPECT_EQ(general.ints.at(4), 2);  // expired
  const Decoded& calls = got.at({2, 3});
  // The queue manager's own statistics carry no object name.
  EXPECT_EQ(calls.strs.count(XBCA_Q_NAME), 0u);
  EXPECT_EQ(calls.ints.at(2), 30);
  EXPECT_EQ(calls.ints.at(1), 3000);
  // The exact length depends on the running clock, but the publisher's floor of one millisecond
  // keeps it above zero.
  EXPECT_GT(calls.ints.at(XBIAMO64_MONITOR_INTERVAL), 0);
  const Decoded& nha = got.at({4, 0});
  EXPECT_EQ(nha.strs.at(XBCACF_NHA_INSTANCE_NAME), "QM1_B");
  EXPECT_EQ(nha.ints.at(7), 1);  // in sync

  // The next interval counts afresh: nothing happened, nothing is counted.
  ASSERT_EQ(host.Control("publish-stats", {}).output, "published 4\n");
  msgs = host.Drain("SUBQ");
  for (const Message& m : msgs) {
    Decoded d = DecodePub(m);
    if (d.ints[XBIAMO_MONITOR_CLASS] == 3 && d.ints[XBIAMO_MONITOR_TYPE] == 2) {
      EXPECT_EQ(d.ints.at(3), 0);
    }
    if (d.ints[XBIAMO_MONITOR_CLASS] == 2) {
      EXPECT_EQ(d.ints.at(2), 0);
    }
  }
  EXPECT_EQ(host.Control("publish-stats", {"extra"}).status, 2);
}

TEST_F(PublisherTest, StoppedPublishesNothingAndAFloodPublishesExactlyTheCountAsked) {
  host.AddSubscription("m", root + "STATMQI/PUT", "SUBQ", false);
  host.AddSubscription("q", root + "STATQ/APP&ORDERS/PUT", "SUBQ", false);
  ASSERT_EQ(host.Control("stats", {"stop"}).output, "statistics stopped\n");
  EXPECT_EQ(host.Control("publish-stats", {}).output, "published 0\n");
  // The interval's own task publishes nothing either.
  for (auto& [interval, task] : host.tasks) task();
  // An empty queue confirms the reported 0, for the verb as well as for the periodic task just run
  // by hand.
  EXPECT_TRUE(host.Drain("SUBQ").empty());
  ASSERT_EQ(host.Control("stats", {"start"}).status, 0);
  EXPECT_EQ(host.Control("publish-stats", {}).output, "published 2\n");
  EXPECT_EQ(host.Drain("SUBQ").size(), 2u);

  // The two publications of an interval, over and over.
  ASSERT_EQ(host.Control("stats-flood", {"5001"}).output, "delivered 5001 of 5001 publications\n");
  const auto flood = host.Drain("SUBQ");
  ASSERT_EQ(flood.size(), 5001u);
  std::map<int64_t, int> byClass;
  for (const Message& m : flood) ++byClass[DecodePub(m).ints[XBIAMO_MONITOR_CLASS]];
  ASSERT_EQ(byClass.size(), 2u);
  // 5001 is 2 x 2500 + 1, so one class gets one more. Taking min and max leaves open which of the
  // two is published first.
  EXPECT_EQ(std::min(byClass[2], byClass[3]), 2500);
  EXPECT_EQ(std::max(byClass[2], byClass[3]), 2501);

  // Covers a missing argument, a sign, a letter, too large a number and an extra argument.
  // 99999999999 has 11 digits, so it passes the length limit and fails against the maximum of
  // 10,000,000.
  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{}, {"-1"}, {"x"}, {"99999999999"}, {"1", "2"}}) {
    EXPECT_EQ(host.Control("stats-flood", bad).status, 2) << ::testing::PrintToString(bad);
  }
  EXPECT_EQ(host.Control("stats", {"pause"}).status, 2);
}

// Reads the real machine, so it needs /proc and can check only plausible ranges, not exact values.
TEST_F(PublisherTest, HostFiguresComeFromTheMachine) {
  host.AddSubscription("cpu", root + "CPU/SystemSummary", "SUBQ", false);
  host.AddSubscription("self", root + "CPU/QMgrSummary", "SUBQ", false);
  ASSERT_EQ(host.Control("publish-stats", {}).output, "published 2\n");
  for (const Message& m : host.Drain("SUBQ")) {
    Decoded d = DecodePub(m);
    if (d.ints[XBIAMO_MONITOR_TYPE] == 0) {
      EXPECT_GT(d.ints.at(6), 0);  // RAM total
      EXPECT_GT(d.ints.at(5), 0);  // RAM free percentage
      // The percentage is in hundredths, so 10000 stands for 100 percent.
      EXPECT_LE(d.ints.at(5), 10000);
    } else {
      EXPECT_GT(d.ints.at(2), 0);  // this process's memory
    }
  }
}

// Byte equality covers the header fields as well as the values, so anything taken from the real
// clock or machine would show up as a difference between the rounds.
TEST_F(PublisherTest, AFrozenClockPublishesTheSameBytesEveryInterval) {
  host.frozenAt = Clock::from_time_t(4102444800);  // 2100-01-01T00:00:00Z
  host.AddSubscription("cpu", root + "CPU/SystemSummary", "SUBQ", false);
  host.AddSubscription("m", root + "STATMQI/PUT", "SUBQ", false);
  host.AddSubscription("g", root + "STATQ/APP&ORDERS/GENERAL", "SUBQ", false);
  std::vector<std::vector<uint8_t>> first;
  for (int round = 0; round < 2; round++) {
    SCOPED_TRACE(round);
    {
      std::lock_guard lock(host.mu);
      // Set again in each round, because publishing an interval resets the counted activity.
      host.activity.qmgr.puts[0] = 30;
      host.activity.start = *host.frozenAt;
      host.activity.end = *host.frozenAt;
    }
    ASSERT_EQ(host.Control("publish-stats", {}).output, "published 3\n");
    const auto msgs = host.Drain("SUBQ");
    ASSERT_EQ(msgs.size(), 3u);
    for (size_t i = 0; i < msgs.size(); i++) {
      if (round == 0) {
        first.push_back(msgs[i].data);
      } else {
        // Comparing by position works because both rounds walk the catalogue in the same order.
        EXPECT_EQ(msgs[i].data, first[i]) << "publication " << i;
      }
      Decoded d = DecodePub(msgs[i]);
      if (d.ints[XBIAMO_MONITOR_CLASS] == 0 && d.ints[XBIAMO_MONITOR_TYPE] == 0) {
        // The figures must be the fixed ones, which shows that the host sampler is bypassed while
        // the clock is frozen.
        EXPECT_EQ(d.ints.at(6), FrozenHostFigures().ramTotalMB);
      }
      if (d.ints[XBIAMO_MONITOR_CLASS] == 2) {
        // The interval is the scenario's, not the zero that a frozen clock measures.
        EXPECT_EQ(d.ints.at(XBIAMO64_MONITOR_INTERVAL), 10000000);
      }
    }
  }
}

TEST(PublisherStart, AlternativeRootAndBadLocale) {
  testing::FakeHost host;
  QueueDef q;
  q.name = "SUBQ";
  q.maxDepth = 100000;
  host.AddQueue(q);
  auto w = std::make_shared<world::World>();
  world::Objects o;
  ASSERT_EQ(world::LoadObjects(
                YAML::Load("statistics: {metadataRoot: ALT, locales: [xx_XX], interval: 2s}"),
                host.qmgr.started, &o),
            "");
  w->Set(o);
  auto s = MakeStatisticsPublisher(w);
  // A locale without translations does not make the start fail; it leaves one warning, checked at
  // the end.
  ASSERT_EQ(s->Start(host), "");
  ASSERT_EQ(host.tasks.at(0).first.count(), 2000);
  host.AddSubscription("all", "ALT/#", "SUBQ", false);
  const auto msgs = host.Drain("SUBQ");
  EXPECT_GT(msgs.size(), 20u);
  host.AddSubscription("std", "$SYS/#", "SUBQ", false);
  // Nothing may appear under the standard root once another is configured, not even retained
  // metadata.
  EXPECT_TRUE(host.Drain("SUBQ").empty());
  ASSERT_EQ(host.logs.size(), 1u);
  EXPECT_EQ(host.logs[0], "statistics: no translated descriptions for locale xx_XX");
}

}  // namespace
}  // namespace xbqm::stats
