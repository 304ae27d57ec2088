// The gauge families, the series rules and the collection, against a fake
// collection library whose model and status sets are filled by hand. Each
// test registers the exporter with a registry of its own and reads what a
// scrape of that registry renders.
#include "cmd/xb_prometheus/exporter.h"

#include <gtest/gtest.h>
#include <xbmc.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "cmd/xb_prometheus/buildinfo.h"
#include "cmd/xb_prometheus/testing/fakelibrary.h"
#include "pkg/config/log.h"
#include "pkg/metrics/registry.h"
#include "pkg/metrics/text.h"

namespace xbprom {
namespace {

using testing::FakeLibrary;
using xbmetric::OBJ_AMQP_CHANNEL;
using xbmetric::OBJ_BUFFER_POOL;
using xbmetric::OBJ_CHANNEL;
using xbmetric::OBJ_CLUSTER;
using xbmetric::OBJ_PAGE_SET;
using xbmetric::OBJ_QMGR;
using xbmetric::OBJ_QUEUE;
using xbmetric::OBJ_SUBSCRIPTION;
using xbmetric::OBJ_TOPIC;

// This topic has no %s, so its elements belong to the queue manager itself. The tests file their
// values under the key "@self", and the families get the qmgr prefix with the queue manager's
// labels.
constexpr char kQMgrTopic[] = "$SYS/XB/INFO/QMGR/QM1/Monitor/CPU/SystemSummary";
// The %s stays in the text as it is; the tests never fill it in. It marks a topic with one value
// per queue, so the families get a queue label and the value keys are queue names.
constexpr char kQueueTopic[] = "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/GET";
// The %s in this topic marks one value per replica instance. Families built from it get the nha
// prefix and the nhainstance label instead of the queue manager's description and hostname.
constexpr char kNHATopic[] = "$SYS/XB/INFO/QMGR/QM1/Monitor/NHAREPLICA/REPLICATION/%s";

// Runs the exporter state on a fake library and a clock that moves only when a test changes now_,
// so intervals and durations are exact. A test fills lib_ and cfg_, calls connect(), then
// scrape(), and compares the rendered text, the library's recorded calls or the captured log.
class ExporterTest : public ::testing::Test {
 protected:
  // state_ works on lib_, cfg_ and loop_ themselves, not on copies. A test can therefore change
  // the configuration or the library after construction, and the next connect() or scrape() sees
  // the change.
  ExporterTest() : state_(lib_, cfg_, loop_) {
    cfg_.namespace_ = "zarvo";
    cfg_.cf.QMgrName = "QM1";
    cfg_.cf.CC.UseStatus = true;
    cfg_.cf.MonitoredChannels = "*";
    cfg_.cf.MonitoredTopics = "#";
    cfg_.cf.MonitoredSubscriptions = "*";
    cfg_.cf.MonitoredQueues = "APP.*";
    cfg_.cf.MonitoredAMQPChannels = "*";
    // The lambda reads now_ at each call, so adding to now_ in a test, or in an onPublications
    // hook during a collection, moves the time the exporter sees.
    state_.clock_ = [this] { return now_; };
    // The poll interval counts from here: with an interval of one minute, a scrape that leaves
    // now_ unchanged comes 0 seconds after the last poll and is held back.
    loop_.lastPollTime = now_;
    loop_.setConnectedQMgr(true);
    config::setLevel(config::Level::kDebug);
    // Captures log lines so that logged() can count them. The level and the output belong to the
    // whole process, not to the fixture, so the destructor has to put both back.
    config::setLogOutput([this](std::string_view l) { log_.emplace_back(l); });
  }
  ~ExporterTest() override {
    // The output set in the constructor captures this, so it must go before log_ is destroyed; a
    // later log line would otherwise write into a dead fixture.
    config::setLogOutput(nullptr);
    config::setLevel(config::Level::kInfo);
  }

  // What a successful connection does: the families, then a new collector
  // registered in place of the previous one.
  void connect() {
    // The families are allocated first because the new exporter is made from these tables. On a
    // reconnection the old collector is still registered at this point, so it has to be able to
    // describe the families it was registered with even though the tables were refilled.
    state_.allocateAllGauges();
    if (exporter_) {
      // Unregistering makes the registry ask the old collector for its descriptions again, which
      // would log a second "Describe started". The silent flag covers that call alone, and goes
      // off again before the new collector is registered.
      loop_.setCollectorSilent(true);
      EXPECT_TRUE(registry_.unregisterCollector(*exporter_));
      loop_.setCollectorSilent(false);
    }
    exporter_ = state_.newExporter();
    // Makes the next scrape a first collection, which drops published values. A test that wants
    // published series therefore scrapes once after connect() and sets the values for a later
    // scrape.
    loop_.setFirstCollection(true);
    const metrics::RegisterError err = registry_.registerCollector(exporter_);
    // An ASSERT in a helper leaves only the helper: the test goes on after connect() returns, with
    // the failure already recorded.
    ASSERT_TRUE(err.ok()) << err.text();
  }

  // One scrape: the rendered text of the registry.
  std::string scrape() {
    metrics::Gathered g;
    // A failing library call is no gather error: the exporter reports it through its step series
    // instead, so this expectation also holds in tests whose collection fails.
    const zarvo::Error err = registry_.gather(g);
    EXPECT_TRUE(err.ok()) << err.text();
    std::string out;
    metrics::RenderText(g, out);
    return out;
  }

  // The series lines of a family (name then "{" or " ").
  static std::vector<std::string> seriesOf(const std::string& text, const std::string& name) {
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      // The character after the name keeps longer names out: "zarvo_qmgr_status" must not match a
      // line of "zarvo_qmgr_status_x". The HELP and TYPE lines start with "#", so they never
      // match.
      if (line.rfind(name + "{", 0) == 0 || line.rfind(name + " ", 0) == 0) out.push_back(line);
    }
    return out;
  }
  // The value of a label in a series line; empty when the line has none.
  static std::string labelOf(const std::string& line, const std::string& name) {
    const size_t at = line.find(name + "=\"");
    if (at == std::string::npos) return "";
    // Skips the name and the two characters =" to reach the value. For step="topic" the name has 4
    // characters, so the value starts 6 after the match and runs to the next quote, giving topic.
    const size_t from = at + name.size() + 2;
    return line.substr(from, line.find('"', from) - from);
  }
  static bool hasFamily(const std::string& text, const std::string& name) {
    // Asks for the TYPE line rather than for a series. A family that is described but has no
    // series in a scrape leaves no TYPE line, so this also tells whether it was rendered at all.
    // The newline after gauge ends the match exactly.
    return text.find("# TYPE " + name + " gauge\n") != std::string::npos;
  }
  int logged(std::string_view part) const {
    // Counts lines, not occurrences, so two matches in one line count once. The log gathers from
    // the fixture's construction on, including what every connect() wrote, unless a test clears
    // it.
    return static_cast<int>(std::count_if(log_.begin(), log_.end(), [&](const std::string& l) {
      return l.find(part) != std::string::npos;
    }));
  }
  const metrics::Desc& descOf(int kind, const std::string& metric) {
    // Using at() makes a family missing from the table throw and fail the test, where operator[]
    // could quietly add an empty entry. Call it after connect(), which fills the tables.
    const GaugeVecPtr& g = state_.statusGauges[kind].at(metric);
    EXPECT_NE(g, nullptr);
    return *g->desc();
  }

  // A monitored queue of that usage, with its row in the queue status set.
  void addQueue(const std::string& name, int64_t usage) {
    // The columns are added with the first queue only; later calls just add rows. The depth column
    // gets no value here, so a queue has a depth series only when the test sets one, while
    // attribute_usage always gives it a series.
    if (!lib_.sets[OBJ_QUEUE].Attributes.contains("name")) {
      lib_.addAttribute(OBJ_QUEUE, "name", 0, true);
      lib_.addAttribute(OBJ_QUEUE, "attribute_usage");
      lib_.addAttribute(OBJ_QUEUE, "depth", XBIA_CURRENT_Q_DEPTH);
    }
    // The usage is stored twice because two paths read it: published values look it up in the
    // library's usages, and the status set carries it as an attribute. A published queue without
    // an entry in usages is not reported.
    lib_.usages[name] = usage;
    lib_.setString(OBJ_QUEUE, "name", name, name);
    lib_.setInt(OBJ_QUEUE, "attribute_usage", name, usage);
  }

  // Declared before state_, as are cfg_ and loop_, because members are built in declaration order
  // and state_ is constructed from all three. They also outlive it, since destruction runs the
  // other way.
  FakeLibrary lib_;
  xbExporterConfig cfg_;
  LoopState loop_;
  ExporterState state_;
  metrics::Registry registry_;
  std::shared_ptr<Exporter> exporter_;
  ExporterState::Clock::time_point now_ = ExporterState::Clock::time_point(std::chrono::hours(1));
  std::vector<std::string> log_;
};

// --- Families ---------------------------------------------------------------

TEST_F(ExporterTest, StatusFamiliesAreNamedByObjectWordWithTheLabelsOfTheirKind) {
  struct Case {
    int kind;
    std::string fqName;
    std::vector<std::string> labels;
  };
  // A name is made of the namespace, the object's word and the attribute. The order of the labels
  // counts as well, because label values are added to a row by position. Buffer pools and page
  // sets are absent since the fake's default platform is UNIX, where they get no families.
  const std::vector<Case> cases = {
      {OBJ_CHANNEL,
       "zarvo_channel_m",
       {"qmgr", "platform", "channel", "description", "type", "rqmname", "connname", "jobname"}},
      {OBJ_QUEUE,
       "zarvo_queue_m",
       {"qmgr", "platform", "queue", "usage", "description", "cluster"}},
      {OBJ_TOPIC, "zarvo_topic_m", {"qmgr", "platform", "topic", "type"}},
      {OBJ_SUBSCRIPTION,
       "zarvo_subscription_m",
       {"qmgr", "platform", "subscription", "subid", "topic", "type"}},
      {OBJ_QMGR, "zarvo_qmgr_m", {"qmgr", "platform", "description", "hostname"}},
      {OBJ_CLUSTER, "zarvo_cluster_m", {"qmgr", "platform", "cluster", "qmtype"}},
      {OBJ_AMQP_CHANNEL,
       "zarvo_amqp_m",
       {"qmgr", "platform", "description", "channel", "clientid", "connname"}},
  };
  // Every kind gets the same attribute, so the object word and the labels are all that can differ
  // between the families.
  for (const Case& c : cases) lib_.addAttribute(c.kind, "m");
  connect();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fqName);
    const metrics::Desc& d = descOf(c.kind, "m");
    EXPECT_EQ(d.fqName(), c.fqName);
    EXPECT_EQ(d.help(), "m help");
    EXPECT_EQ(d.variableLabels(), c.labels);
  }
}

TEST_F(ExporterTest, PublishedFamiliesTakeThePrefixAndLabelsOfTheirObjectTopic) {
  // The class name, type name and metric name make the table key, here
  // "CPU/SystemSummary/user_cpu_time_percentage". The numbers place the element in the model,
  // which is how later tests reach its values.
  lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "user_cpu_time_percentage");
  lib_.addElement(2, "STATQ", 1, "GET", kQueueTopic, 1, "destructive_get_total");
  // The metric name already starts with the object word. The family is named
  // zarvo_queue_avoided_bytes, not zarvo_queue_queue_avoided_bytes, while the table key keeps the
  // full metric name.
  lib_.addElement(2, "STATQ", 1, "GET", kQueueTopic, 2, "queue_avoided_bytes");
  xbmetric::MonElement& nha =
      lib_.addElement(3, "NHAREPLICA", 1, "REPLICATION", kNHATopic, 1, "synchronous_log_sent");
  // A translated description takes the place of the plain one in the help text. It must be set
  // before connect(), because the help is fixed when the family is made.
  nha.DescriptionNLS = "Synchrone Log-Bytes";
  connect();

  struct Case {
    std::string key;
    std::string fqName;
    std::vector<std::string> labels;
    std::string help;
  };
  // Published queue families put the queue label before qmgr and platform, unlike the queue status
  // families, which put it third. Code that fills a row for one must not be reused for the other
  // without reordering the values.
  const std::vector<Case> cases = {
      {"CPU/SystemSummary/user_cpu_time_percentage",
       "zarvo_qmgr_user_cpu_time_percentage",
       {"qmgr", "platform", "description", "hostname"},
       "user_cpu_time_percentage description"},
      {"STATQ/GET/destructive_get_total",
       "zarvo_queue_destructive_get_total",
       {"queue", "qmgr", "platform", "usage", "description", "cluster"},
       "destructive_get_total description"},
      {"STATQ/GET/queue_avoided_bytes",
       "zarvo_queue_avoided_bytes",
       {"queue", "qmgr", "platform", "usage", "description", "cluster"},
       "queue_avoided_bytes description"},
      {"NHAREPLICA/REPLICATION/synchronous_log_sent",
       "zarvo_nha_synchronous_log_sent",
       {"qmgr", "platform", "nhainstance"},
       "Synchrone Log-Bytes"},
  };
  // The size check catches an extra family, which looking up the expected keys alone would miss.
  // It is an ASSERT so that the lookups below start from a table of the right size.
  ASSERT_EQ(state_.publishedGauges.size(), cases.size());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key);
    ASSERT_TRUE(state_.publishedGauges.contains(c.key));
    const metrics::Desc& d = *state_.publishedGauges.at(c.key)->desc();
    EXPECT_EQ(d.fqName(), c.fqName);
    EXPECT_EQ(d.variableLabels(), c.labels);
    EXPECT_EQ(d.help(), c.help);
  }
}

TEST_F(ExporterTest, TheNamespaceStartsEveryName) {
  // Set after the state was constructed but before connect(): the prefix is read when the families
  // are allocated.
  cfg_.namespace_ = "site";
  lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "ram_free_percentage");
  lib_.addAttribute(OBJ_QMGR, "status");
  connect();
  const std::string out = scrape();
  EXPECT_EQ(state_.publishedGauges.begin()->second->desc()->fqName(),
            "site_qmgr_ram_free_percentage");
  EXPECT_EQ(descOf(OBJ_QMGR, "status").fqName(), "site_qmgr_status");
  // The exporter's own two families take the namespace too, and they already appear in the first
  // scrape after a connection.
  EXPECT_TRUE(hasFamily(out, "site_qmgr_exporter_publications"));
  EXPECT_TRUE(hasFamily(out, "site_qmgr_exporter_collection_time"));
}

// A family whose name is no metric name cannot be made: it is left out of its
// table, and scrapes, connected or not, serve without it.
TEST_F(ExporterTest, AFamilyThatCannotBeMadeIsLeftOut) {
  // A hyphen is not allowed in a Prometheus metric name, so each name built from this namespace is
  // refused.
  cfg_.namespace_ = "zarvo-prod";
  lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "ram_free_percentage");
  lib_.addAttribute(OBJ_QMGR, "status");
  connect();
  EXPECT_TRUE(state_.publishedGauges.empty());
  EXPECT_TRUE(state_.statusGauges[OBJ_QMGR].empty());
  // The log must name the refused family once for the status table and once for the published one.
  // Allocation carries on after a refusal, otherwise only one of the two messages would appear.
  EXPECT_EQ(logged("Cannot create gauge zarvo-prod_qmgr_status: "), 1);
  EXPECT_EQ(logged("Cannot create gauge zarvo-prod_qmgr_ram_free_percentage: "), 1);
  EXPECT_EQ(scrape().find("zarvo-prod"), std::string::npos);
  // A disconnected scrape normally reports the status family at 0. That family could not be made
  // here, so this scrape checks that the disconnected path copes with its absence.
  loop_.setConnectedQMgr(false);
  EXPECT_EQ(scrape().find("zarvo-prod"), std::string::npos);
}

TEST_F(ExporterTest, TheHostnameLabelNeedsCommandLevel932OffVantor) {
  struct Case {
    int32_t platform;
    int32_t level;
    bool hostname;
  };
  // The first two cases sit on both sides of the limit: 931 gives no label, 932 does. The third
  // has a level above the limit and still gets none, so the platform decides before the level
  // does.
  for (const Case& c : std::vector<Case>{
           {XBPL_UNIX, 931, false}, {XBPL_UNIX, 932, true}, {XBPL_VANTOR, 940, false}}) {
    SCOPED_TRACE(std::to_string(c.platform) + "/" + std::to_string(c.level));
    // Each case needs a new library and state because the state keeps its hostname decision once
    // made; a shared one would carry the first case's answer into the others.
    FakeLibrary lib;
    lib.platform = c.platform;
    lib.commandLevel = c.level;
    lib.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "m");
    lib.addAttribute(OBJ_QMGR, "status");
    LoopState loop;
    ExporterState st(lib, cfg_, loop);
    st.allocateAllGauges();
    const auto& pubLabels = st.publishedGauges.at("CPU/SystemSummary/m")->desc()->variableLabels();
    const auto& statusLabels = st.statusGauges[OBJ_QMGR].at("status")->desc()->variableLabels();
    // Counting instead of searching also fails when the label appears twice. Published and status
    // families are both checked, because each builds its own label list.
    EXPECT_EQ(std::count(pubLabels.begin(), pubLabels.end(), "hostname"), c.hostname ? 1 : 0);
    EXPECT_EQ(std::count(statusLabels.begin(), statusLabels.end(), "hostname"), c.hostname ? 1 : 0);
  }
}

TEST_F(ExporterTest, TheHostnameDecisionIsKeptAcrossReconnections) {
  // The first allocation below 932 decides against the label. The second connection reports 940,
  // yet the label list must stay as it was.
  lib_.commandLevel = 931;
  lib_.addAttribute(OBJ_QMGR, "status");
  connect();
  lib_.commandLevel = 940;  // a queue manager upgraded while the exporter ran
  connect();
  EXPECT_EQ(descOf(OBJ_QMGR, "status").variableLabels(),
            (std::vector<std::string>{"qmgr", "platform", "description"}));
}

TEST_F(ExporterTest, BufferPoolAndPageSetFamiliesOnlyOnVantorAndAMQPOnlyElsewhere) {
  for (int32_t platform : {XBPL_VANTOR, XBPL_UNIX}) {
    SCOPED_TRACE(platform);
    FakeLibrary lib;
    lib.platform = platform;
    // All three kinds get an attribute on both platforms. A missing family is then due to the
    // platform and not to an empty attribute set.
    lib.addAttribute(OBJ_BUFFER_POOL, "free_buffers");
    lib.addAttribute(OBJ_PAGE_SET, "pages_unused");
    lib.addAttribute(OBJ_AMQP_CHANNEL, "messages_received");
    LoopState loop;
    ExporterState st(lib, cfg_, loop);
    st.allocateAllGauges();
    const bool vantor = platform == XBPL_VANTOR;
    EXPECT_EQ(st.statusGauges[OBJ_BUFFER_POOL].size(), vantor ? 1u : 0u);
    EXPECT_EQ(st.statusGauges[OBJ_PAGE_SET].size(), vantor ? 1u : 0u);
    EXPECT_EQ(st.statusGauges[OBJ_AMQP_CHANNEL].size(), vantor ? 0u : 1u);
    // One initialisation named usage serves both buffer pools and page sets, so it is expected
    // once on Vantor, not twice.
    EXPECT_EQ(lib.count("InitAttributes:usage"), vantor ? 1 : 0);
    EXPECT_EQ(lib.count("InitAttributes:amqp"), vantor ? 0 : 1);
    if (vantor) {
      EXPECT_EQ(
          st.statusGauges[OBJ_BUFFER_POOL].at("free_buffers")->desc()->variableLabels(),
          (std::vector<std::string>{"qmgr", "platform", "bufferpool", "location", "pageclass"}));
      EXPECT_EQ(st.statusGauges[OBJ_PAGE_SET].at("pages_unused")->desc()->fqName(),
                "zarvo_pageset_pages_unused");
    }
  }
}

TEST_F(ExporterTest, AllocationInitialisesEveryKindInOrder) {
  connect();
  // The list is compared as a whole, so it also shows that connecting makes no other library call.
  // Registration asks the collector for its descriptions but collects nothing.
  const std::vector<std::string> inits(lib_.calls.begin(), lib_.calls.end());
  EXPECT_EQ(inits, (std::vector<std::string>{"InitAttributes:channel", "InitAttributes:queue",
                                             "InitAttributes:topic", "InitAttributes:subscription",
                                             "InitAttributes:qmgr", "InitAttributes:cluster",
                                             "InitAttributes:amqp"}));
  EXPECT_EQ(logged("About to allocate gauges"), 1);
  // The two spaces belong to the expected message, as they do in the next line. Since connect()
  // ran once, each kind's message appears once.
  EXPECT_EQ(logged("msg=\"Queue  Gauges allocated\""), 1);
  EXPECT_EQ(logged("msg=\"AMQP  Gauges allocated\""), 1);
}

TEST_F(ExporterTest, AnUnknownObjectWordGivesAFamilyWithoutLabels) {
  // Called directly, without connect(), with a word that matches no known object kind. The result
  // is a usable family and a log line rather than a null pointer.
  const GaugeVecPtr g = state_.newXbGaugeVecObj("m", "help", "listener");
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(g->desc()->fqName(), "zarvo_listener_m");
  EXPECT_TRUE(g->desc()->variableLabels().empty());
  EXPECT_EQ(logged("Tried to create gauge for unknown object type listener"), 1);
}

TEST_F(ExporterTest, PseudoAttributesHaveFamiliesButNoSeries) {
  lib_.addAttribute(OBJ_CHANNEL, "name", 0, true);
  lib_.addAttribute(OBJ_CHANNEL, "messages", XBIACH_MSGS);
  // The row key has four parts, while the name attribute holds just the channel's name. The label
  // values come from the attributes of the row, not from splitting the key.
  lib_.setString(OBJ_CHANNEL, "name", "C1/x/y/z", "C1");
  lib_.setInt(OBJ_CHANNEL, "messages", "C1/x/y/z", 7);
  connect();
  ASSERT_TRUE(state_.statusGauges[OBJ_CHANNEL].contains("name"));
  std::vector<metrics::DescPtr> described;
  // The pseudo attribute is described like any other family although no scrape gives it a series.
  // The name value feeds the channel label of the messages series instead.
  exporter_->describe(described);
  EXPECT_TRUE(std::any_of(described.begin(), described.end(), [](const metrics::DescPtr& d) {
    return d->fqName() == "zarvo_channel_name";
  }));
  const std::string out = scrape();
  EXPECT_FALSE(hasFamily(out, "zarvo_channel_name"));
  EXPECT_EQ(seriesOf(out, "zarvo_channel_messages").size(), 1u);
}

TEST_F(ExporterTest, DescribeNamesThePlatformAndLogsUnlessSilent) {
  lib_.platform = XBPL_VANTOR;
  connect();
  EXPECT_EQ(logged("msg=\"Platform is VANTOR\""), 1);
  EXPECT_EQ(logged("ZARVO Describe started"), 1);
  // The count below goes from 1 to 2: the new registration logs once, and the silent
  // unregistration in connect() adds nothing. A 3 would mean the flag was ignored.
  connect();  // unregisters the previous collector silently
  EXPECT_EQ(logged("ZARVO Describe started"), 2);
  // The exporter's own series have just the qmgr and platform labels, with no description or
  // hostname. The platform shows here under its word, not its number.
  const std::string out = scrape();
  EXPECT_EQ(seriesOf(out, "zarvo_qmgr_exporter_publications"),
            std::vector<std::string>{
                "zarvo_qmgr_exporter_publications{platform=\"VANTOR\",qmgr=\"QM1\"} 0"});
}

TEST_F(ExporterTest, AReconnectionWithAnotherModelFindsThePreviousCollector) {
  lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "a");
  connect();
  // Element "a" leaves the model before the second connect(), so the new tables hold only "b". The
  // old collector must still describe "a", or the registry cannot recognise and remove it.
  lib_.model.Classes.clear();
  lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 2, "b");
  connect();  // fails inside when the old collector stays registered
  lib_.publicationCount = 1;
  // Uses up the first collection, whose published values are dropped. The hook that sets the value
  // for "b" comes afterwards, so the next scrape reports it.
  scrape();
  lib_.onPublications = [this] {
    lib_.model.Classes.at(1).Types.at(1).Elements.at(2).Values["@self"] = 4;
  };
  const std::string out = scrape();
  EXPECT_EQ(seriesOf(out, "zarvo_qmgr_b").size(), 1u);
  EXPECT_FALSE(hasFamily(out, "zarvo_qmgr_a"));
}

// --- Series -----------------------------------------------------------------

TEST_F(ExporterTest, PublishedValuesAreConvertedByDatatype) {
  struct Case {
    int32_t datatype;
    int64_t raw;
    std::string shown;
    std::string suffix = "";  // of the metric name
  };
  // Percent and hundredths divide by 100, so 1234 shows as 12.34 and 250 as 2.5. Megabytes
  // multiply by 1048576, so 3 shows as 3145728. Microseconds become seconds. Negative values show
  // as 0 whatever the type. Kilobytes stay as they are, 7 as 7, unless the name ends in _bytes:
  // then 13 becomes 13 * 1024 = 13312.
  const std::vector<Case> cases = {
      {XBIAMO_MONITOR_PERCENT, 1234, "12.34"},
      {XBIAMO_MONITOR_HUNDREDTHS, 250, "2.5"},
      {XBIAMO_MONITOR_MB, 3, "3145728"},
      {XBIAMO_MONITOR_GB, 2, "2147483648"},
      {XBIAMO_MONITOR_MICROSEC, 1500000, "1.5"},
      {XBIAMO_MONITOR_KB, 7, "7"},
      {XBIAMO_MONITOR_DELTA, -5, "0"},
      {XBIAMO_MONITOR_PERCENT, -5, "0"},
      {XBIAMO_MONITOR_KB, 13, "13312", "_bytes"},
  };
  for (size_t i = 0; i < cases.size(); i++) {
    // The case's index serves as both element number and metric name, so the hook can find element
    // i and the check can build the name zarvo_qmgr_m followed by i and the suffix.
    lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, static_cast<int32_t>(i),
                    "m" + std::to_string(i) + cases[i].suffix, cases[i].datatype);
  }
  lib_.descriptions[{OBJ_QMGR, ""}] = "Main queue manager";
  lib_.hostName = "host1";
  connect();
  scrape();  // the first collection after a connection sets no published values
  lib_.onPublications = [&] {
    for (size_t i = 0; i < cases.size(); i++) {
      lib_.model.Classes.at(1).Types.at(1).Elements.at(static_cast<int32_t>(i)).Values["@self"] =
          cases[i].raw;
    }
  };
  const std::string out = scrape();
  for (size_t i = 0; i < cases.size(); i++) {
    SCOPED_TRACE(i);
    const std::string name = "zarvo_qmgr_m" + std::to_string(i) + cases[i].suffix;
    // The rendered labels are sorted by name, not in the order the family declares them. That is
    // why description comes before qmgr here.
    EXPECT_EQ(seriesOf(out, name),
              std::vector<std::string>{name +
                                       "{description=\"Main queue manager\",hostname=\"host1\","
                                       "platform=\"UNIX\",qmgr=\"QM1\"} " +
                                       cases[i].shown});
  }
}

TEST_F(ExporterTest, PublishedQueueAndReplicaValuesTakeTheLabelsOfTheirKey) {
  cfg_.cf.QMgrName = " QM1";  // published series keep the name as configured
  lib_.addElement(2, "STATQ", 1, "GET", kQueueTopic, 1, "gets", XBIAMO_MONITOR_DELTA);
  lib_.addElement(3, "NHAREPLICA", 1, "REPLICATION", kNHATopic, 1, "backlog");
  // Gives both queues a usage, which published queue values need. The first gets a description and
  // the second a cluster, so each expected series shows "-" for the text its queue lacks.
  addQueue("APP.A", 0);
  addQueue("XMIT.B", XBUS_TRANSMISSION);
  lib_.descriptions[{OBJ_QUEUE, "APP.A"}] = "Queue A";
  lib_.clusters["XMIT.B"] = "CL1";
  connect();
  scrape();
  lib_.onPublications = [this] {
    auto& gets = lib_.model.Classes.at(2).Types.at(1).Elements.at(1).Values;
    gets["APP.A"] = 5;
    gets["XMIT.B"] = 6;
    gets["APP.NOT.MONITORED"] = 7;  // no usage: not reported
    // The key carries a marker before the instance name. The label keeps what follows the marker,
    // so "@NATIVEHA@QM1_B" is shown as nhainstance="QM1_B".
    lib_.model.Classes.at(3).Types.at(1).Elements.at(1).Values["@NATIVEHA@QM1_B"] = 8;
  };
  const std::string out = scrape();
  EXPECT_EQ(seriesOf(out, "zarvo_queue_gets"),
            (std::vector<std::string>{
                "zarvo_queue_gets{cluster=\"-\",description=\"Queue A\",platform=\"UNIX\","
                "qmgr=\" QM1\",queue=\"APP.A\",usage=\"NORMAL\"} 5",
                "zarvo_queue_gets{cluster=\"CL1\",description=\"-\",platform=\"UNIX\","
                "qmgr=\" QM1\",queue=\"XMIT.B\",usage=\"XMITQ\"} 6"}));
  EXPECT_EQ(seriesOf(out, "zarvo_nha_backlog"),
            std::vector<std::string>{
                "zarvo_nha_backlog{nhainstance=\"QM1_B\",platform=\"UNIX\",qmgr=\" QM1\"} 8"});
  // Status series trim the name.
  ASSERT_EQ(seriesOf(out, "zarvo_queue_attribute_usage").size(), 2u);
  // The two paths treat the configured name differently: the published series above keep the
  // leading blank of " QM1", while the status series show "QM1". Sharing one label value between
  // them would change one of the two outputs.
  EXPECT_NE(seriesOf(out, "zarvo_queue_attribute_usage").front().find("qmgr=\"QM1\""),
            std::string::npos);
}

TEST_F(ExporterTest, WithoutObjectStatusPublishedQueueValuesTakeTheUsageOfTheAttributes) {
  cfg_.cf.CC.UseStatus = false;
  lib_.addElement(2, "STATQ", 1, "GENERAL", kQueueTopic, 1, "depth");
  // The usages are filled directly, with no queue status set behind them. The usage label of the
  // published series can then come from the library's attribute lookup alone.
  lib_.usages = {{"APP.A", 0}, {"XMIT.B", XBUS_TRANSMISSION}};
  connect();
  scrape();
  lib_.onPublications = [this] {
    auto& depth = lib_.model.Classes.at(2).Types.at(1).Elements.at(1).Values;
    depth["APP.A"] = 3;
    depth["XMIT.B"] = 4;
  };
  const std::string out = scrape();
  // Shows that the queue status was never asked for, so the usage labels expected below cannot
  // come from it.
  EXPECT_EQ(lib_.count("CollectStatus:queue"), 0);
  EXPECT_EQ(seriesOf(out, "zarvo_queue_depth"),
            (std::vector<std::string>{
                "zarvo_queue_depth{cluster=\"-\",description=\"-\",platform=\"UNIX\","
                "qmgr=\"QM1\",queue=\"APP.A\",usage=\"NORMAL\"} 3",
                "zarvo_queue_depth{cluster=\"-\",description=\"-\",platform=\"UNIX\","
                "qmgr=\"QM1\",queue=\"XMIT.B\",usage=\"XMITQ\"} 4"}));
}

TEST_F(ExporterTest, ChannelSeriesLabels) {
  lib_.addAttribute(OBJ_CHANNEL, "name", 0, true);
  lib_.addAttribute(OBJ_CHANNEL, "type", 0, true);
  lib_.addAttribute(OBJ_CHANNEL, "rqmname", 0, true);
  lib_.addAttribute(OBJ_CHANNEL, "connname", 0, true);
  lib_.addAttribute(OBJ_CHANNEL, "jobname", 0, true);
  lib_.addAttribute(OBJ_CHANNEL, "messages", XBIACH_MSGS);
  // The key joins channel name, connection, remote queue manager and job, with "-" for a part that
  // is missing. Several instances of one channel thus get rows of their own.
  const std::string sdr = "TO.QM2/qm2(1414)/QM2/-";
  const std::string svr = "APP.SVRCONN/10.0.0.1/-/job1";
  lib_.setString(OBJ_CHANNEL, "name", sdr, "TO.QM2");
  lib_.setInt(OBJ_CHANNEL, "type", sdr, XBCHT_SENDER);
  lib_.setString(OBJ_CHANNEL, "rqmname", sdr, " QM2  ");
  lib_.setString(OBJ_CHANNEL, "connname", sdr, "qm2(1414) ");
  // An empty job name is a value and stays empty in the label. The server-connection channel has
  // no rqmname value at all, and its label becomes "-". The two cases must not be merged.
  lib_.setString(OBJ_CHANNEL, "jobname", sdr, "");
  lib_.setInt(OBJ_CHANNEL, "messages", sdr, 10);
  lib_.setString(OBJ_CHANNEL, "name", svr, "APP.SVRCONN");
  lib_.setInt(OBJ_CHANNEL, "type", svr, XBCHT_SVRCONN);
  lib_.setString(OBJ_CHANNEL, "connname", svr, "10.0.0.1");
  lib_.setString(OBJ_CHANNEL, "jobname", svr, " job1");
  // A negative status value is shown as 0, as negative published values are.
  lib_.setInt(OBJ_CHANNEL, "messages", svr, -3);
  // Descriptions are looked up by channel name, not by the four-part key. APP.SVRCONN has none, so
  // its label shows "-".
  lib_.descriptions[{OBJ_CHANNEL, "TO.QM2"}] = "To QM2";
  connect();
  const std::string out = scrape();
  // The series come out sorted by their labels, so APP.SVRCONN stands before TO.QM2 although it
  // was added second.
  EXPECT_EQ(seriesOf(out, "zarvo_channel_messages"),
            (std::vector<std::string>{
                "zarvo_channel_messages{channel=\"APP.SVRCONN\",connname=\"10.0.0.1\","
                "description=\"-\",jobname=\"job1\",platform=\"UNIX\",qmgr=\"QM1\","
                "rqmname=\"-\",type=\"SVRCONN\"} 0",
                "zarvo_channel_messages{channel=\"TO.QM2\",connname=\"qm2(1414)\","
                "description=\"To QM2\",jobname=\"\",platform=\"UNIX\",qmgr=\"QM1\","
                "rqmname=\"QM2\",type=\"SENDER\"} 10"}));
}

TEST_F(ExporterTest, QueueManagerLogSizesAreShownInBytes) {
  // The attribute's identifier selects the conversion: the log size 2 counts megabytes and shows
  // as 2 * 1048576 = 2097152. The connection count has the same raw value and stays 2.
  lib_.addAttribute(OBJ_QMGR, "log_media_size", XBIACF_MEDIA_LOG_SIZE);
  lib_.addAttribute(OBJ_QMGR, "connection_count", XBIACF_CONNECTION_COUNT);
  lib_.setInt(OBJ_QMGR, "log_media_size", "QM1", 2);
  lib_.setInt(OBJ_QMGR, "connection_count", "QM1", 2);
  // A level below 932 keeps the hostname label out of the expected lines.
  lib_.commandLevel = 931;
  connect();
  const std::string out = scrape();
  EXPECT_EQ(seriesOf(out, "zarvo_qmgr_log_media_size"),
            std::vector<std::string>{"zarvo_qmgr_log_media_size{description=\"-\","
                                     "platform=\"UNIX\",qmgr=\"QM1\"} 2097152"});
  EXPECT_EQ(seriesOf(out, "zarvo_qmgr_connection_count"),
            std::vector<std::string>{"zarvo_qmgr_connection_count{description=\"-\","
                                     "platform=\"UNIX\",qmgr=\"QM1\"} 2"});
}

TEST_F(ExporterTest, ClusterSubscriptionAndTopicSeriesLabels) {
  lib_.addAttribute(OBJ_CLUSTER, "name", 0, true);
  lib_.addAttribute(OBJ_CLUSTER, "qmtype");
  lib_.addAttribute(OBJ_CLUSTER, "suspend");
  // A type of 1 shows as FULL and 2 as PARTIAL. The -1 is only this test's mark for setting no
  // type at all, which also has to show as PARTIAL.
  for (const auto& [key, qmtype] : std::vector<std::pair<std::string, int64_t>>{
           {"FULL.CL", 1}, {"PART.CL", 2}, {"NOTYPE.CL", -1}}) {
    lib_.setString(OBJ_CLUSTER, "name", key, key);
    if (qmtype >= 0) lib_.setInt(OBJ_CLUSTER, "qmtype", key, qmtype);
    lib_.setInt(OBJ_CLUSTER, "suspend", key, 0);
  }
  // A row with a value but no name still gives a series, with an empty cluster label. The empty
  // text sorts before the other names, so it is expected first.
  lib_.setInt(OBJ_CLUSTER, "suspend", "NONAME", 1);
  lib_.addAttribute(OBJ_SUBSCRIPTION, "name", 0, true);
  lib_.addAttribute(OBJ_SUBSCRIPTION, "subid", 0, true);
  lib_.addAttribute(OBJ_SUBSCRIPTION, "topic", 0, true);
  lib_.addAttribute(OBJ_SUBSCRIPTION, "type", 0, true);
  lib_.addAttribute(OBJ_SUBSCRIPTION, "messages_received");
  // Subscriptions are keyed by their id, and the name is an attribute of the row. The topic label
  // likewise comes from its attribute.
  lib_.setString(OBJ_SUBSCRIPTION, "name", "ab12", "SUB1");
  lib_.setString(OBJ_SUBSCRIPTION, "subid", "ab12", "ab12");
  lib_.setString(OBJ_SUBSCRIPTION, "topic", "ab12", "price/fruit");
  lib_.setInt(OBJ_SUBSCRIPTION, "type", "ab12", XBSUBTYPE_ADMIN);
  lib_.setInt(OBJ_SUBSCRIPTION, "messages_received", "ab12", 3);
  lib_.addAttribute(OBJ_TOPIC, "name", 0, true);
  lib_.addAttribute(OBJ_TOPIC, "type", 0, true);
  lib_.addAttribute(OBJ_TOPIC, "publisher_count");
  // The topic's key has a marker after the name. The topic label must come from the name
  // attribute, or the marker would show up in the series.
  lib_.setString(OBJ_TOPIC, "name", "price[!pub!]", "price");
  lib_.setString(OBJ_TOPIC, "type", "price[!pub!]", "publishers");
  lib_.setInt(OBJ_TOPIC, "publisher_count", "price[!pub!]", 2);
  connect();
  const std::string out = scrape();
  EXPECT_EQ(seriesOf(out, "zarvo_cluster_suspend"),
            (std::vector<std::string>{
                "zarvo_cluster_suspend{cluster=\"\",platform=\"UNIX\",qmgr=\"QM1\","
                "qmtype=\"PARTIAL\"} 1",
                "zarvo_cluster_suspend{cluster=\"FULL.CL\",platform=\"UNIX\",qmgr=\"QM1\","
                "qmtype=\"FULL\"} 0",
                "zarvo_cluster_suspend{cluster=\"NOTYPE.CL\",platform=\"UNIX\",qmgr=\"QM1\","
                "qmtype=\"PARTIAL\"} 0",
                "zarvo_cluster_suspend{cluster=\"PART.CL\",platform=\"UNIX\",qmgr=\"QM1\","
                "qmtype=\"PARTIAL\"} 0"}));
  EXPECT_EQ(seriesOf(out, "zarvo_subscription_messages_received"),
            std::vector<std::string>{"zarvo_subscription_messages_received{platform=\"UNIX\","
                                     "qmgr=\"QM1\",subid=\"ab12\",subscription=\"SUB1\","
                                     "topic=\"price/fruit\",type=\"ADMIN\"} 3"});
  EXPECT_EQ(seriesOf(out, "zarvo_topic_publisher_count"),
            std::vector<std::string>{"zarvo_topic_publisher_count{platform=\"UNIX\",qmgr=\"QM1\","
                                     "topic=\"price\",type=\"publishers\"} 2"});
}

TEST_F(ExporterTest, VantorUsageSeriesLabels) {
  lib_.platform = XBPL_VANTOR;
  // The same attribute name, id, fills a different label for each kind: bufferpool for buffer
  // pools and pageset for page sets. A page set also names its buffer pool in an attribute of its
  // own.
  lib_.addAttribute(OBJ_BUFFER_POOL, "id", 0, true);
  lib_.addAttribute(OBJ_BUFFER_POOL, "location", 0, true);
  lib_.addAttribute(OBJ_BUFFER_POOL, "pageclass", 0, true);
  lib_.addAttribute(OBJ_BUFFER_POOL, "buffers_free");
  // Pool 0 is a real identifier held as text. It has to show as "0" and not be treated as missing,
  // both here and as the page set's buffer pool.
  lib_.setString(OBJ_BUFFER_POOL, "id", "0", "0");
  lib_.setString(OBJ_BUFFER_POOL, "location", "0", "BELOW");
  lib_.setString(OBJ_BUFFER_POOL, "pageclass", "0", "4KB");
  lib_.setInt(OBJ_BUFFER_POOL, "buffers_free", "0", 900);
  lib_.addAttribute(OBJ_PAGE_SET, "id", 0, true);
  lib_.addAttribute(OBJ_PAGE_SET, "bufferpool", 0, true);
  lib_.addAttribute(OBJ_PAGE_SET, "pages_unused");
  lib_.setString(OBJ_PAGE_SET, "id", "3", "3");
  lib_.setString(OBJ_PAGE_SET, "bufferpool", "3", "0");
  lib_.setInt(OBJ_PAGE_SET, "pages_unused", "3", 77);
  connect();
  const std::string out = scrape();
  EXPECT_EQ(seriesOf(out, "zarvo_bufferpool_buffers_free"),
            std::vector<std::string>{"zarvo_bufferpool_buffers_free{bufferpool=\"0\","
                                     "location=\"BELOW\",pageclass=\"4KB\",platform=\"VANTOR\","
                                     "qmgr=\"QM1\"} 900"});
  EXPECT_EQ(seriesOf(out, "zarvo_pageset_pages_unused"),
            std::vector<std::string>{"zarvo_pageset_pages_unused{bufferpool=\"0\",pageset=\"3\","
                                     "platform=\"VANTOR\",qmgr=\"QM1\"} 77"});
}

TEST_F(ExporterTest, AMQPSeriesLabels) {
  lib_.addAttribute(OBJ_AMQP_CHANNEL, "name", 0, true);
  lib_.addAttribute(OBJ_AMQP_CHANNEL, "clientid", 0, true);
  lib_.addAttribute(OBJ_AMQP_CHANNEL, "connname", 0, true);
  lib_.addAttribute(OBJ_AMQP_CHANNEL, "messages_sent");
  // An AMQP key holds the channel name, the connection and the client id. The labels come from the
  // attributes, which is why the blanks around the connection name set below have to be trimmed.
  const std::string key = "AMQP.APPS/10.2.0.21/web-1";
  lib_.setString(OBJ_AMQP_CHANNEL, "name", key, "AMQP.APPS");
  lib_.setString(OBJ_AMQP_CHANNEL, "clientid", key, "web-1");
  lib_.setString(OBJ_AMQP_CHANNEL, "connname", key, " 10.2.0.21 ");
  lib_.setInt(OBJ_AMQP_CHANNEL, "messages_sent", key, 4);
  // The description is found under the channel name, so all clients of one channel would share it.
  lib_.descriptions[{OBJ_AMQP_CHANNEL, "AMQP.APPS"}] = "AMQP applications";
  connect();
  EXPECT_EQ(seriesOf(scrape(), "zarvo_amqp_messages_sent"),
            std::vector<std::string>{"zarvo_amqp_messages_sent{channel=\"AMQP.APPS\","
                                     "clientid=\"web-1\",connname=\"10.2.0.21\","
                                     "description=\"AMQP applications\",platform=\"UNIX\","
                                     "qmgr=\"QM1\"} 4"});
}

TEST_F(ExporterTest, LabelValuesThatAreNotUTF8AreMadePrintable) {
  addQueue("APP.A", 0);
  lib_.setInt(OBJ_QUEUE, "depth", "APP.A", 3);
  // The byte \xe9 on its own is not valid UTF-8 and is replaced by a dot. The three bytes after
  // the blank form one valid character and are kept, so the replacement works per bad byte and
  // leaves the rest of the text alone.
  lib_.descriptions[{OBJ_QUEUE, "APP.A"}] = "Caf\xe9 \xe2\x82\xac";
  connect();
  EXPECT_EQ(seriesOf(scrape(), "zarvo_queue_depth"),
            std::vector<std::string>{"zarvo_queue_depth{cluster=\"-\",description=\"Caf. "
                                     "\xe2\x82\xac\",platform=\"UNIX\",qmgr=\"QM1\","
                                     "queue=\"APP.A\",usage=\"NORMAL\"} 3"});
}

// A value beyond a row's capacity is refused aloud, and the row is left
// out: its series would show values under the wrong names.
TEST_F(ExporterTest, ALabelRowRefusesAValueBeyondItsCapacity) {
  LabelRow row;
  // Fills the row exactly to its 8 places, v0 to v7. A full row must still be reported without any
  // message; the ninth value is the first one refused.
  for (size_t i = 0; i < LabelRow::kMaxLabels; i++) row.add("v" + std::to_string(i));
  EXPECT_TRUE(row.report);
  EXPECT_EQ(logged("level=error"), 0);
  row.add("one too many");
  // Sealing comes after the last add and before the views are read. It does not clear the refusal:
  // report stays false until clear().
  row.seal();
  EXPECT_FALSE(row.report);
  // This is an ASSERT because the next line reads the last view by index. The count stays at 8,
  // and the last value is still v7, so the refused value replaced nothing.
  ASSERT_EQ(row.count, LabelRow::kMaxLabels);
  EXPECT_EQ(row.view[LabelRow::kMaxLabels - 1], "v7");
  EXPECT_EQ(logged("level=error msg=\"A label row holds at most 8 values: \\\"one too many\\\" "
                   "is one too many, the object's series are left out\""),
            1);
  row.clear();
  EXPECT_TRUE(row.report) << "a fresh fill starts the row afresh";
}

TEST_F(ExporterTest, LabelTextsAreFoundOncePerObjectAndCollection) {
  addQueue("APP.A", 0);
  lib_.addAttribute(OBJ_QUEUE, "input_handles", XBIA_OPEN_INPUT_COUNT);
  lib_.setInt(OBJ_QUEUE, "depth", "APP.A", 3);
  lib_.setInt(OBJ_QUEUE, "input_handles", "APP.A", 1);
  lib_.descriptions[{OBJ_QUEUE, "APP.A"}] = "first";
  connect();
  // Resets the counter after connect(), so it counts the lookups of the next scrape alone.
  lib_.descriptionCalls = 0;
  const std::string first = scrape();
  // Depth, input handles and usage all carry the same description, yet it is looked up once per
  // object and collection. Three lookups here would mean the texts are found again for each
  // family.
  EXPECT_EQ(lib_.descriptionCalls, 1);  // one queue, three families
  EXPECT_EQ(seriesOf(first, "zarvo_queue_input_handles").size(), 1u);
  EXPECT_NE(seriesOf(first, "zarvo_queue_depth").front().find("description=\"first\""),
            std::string::npos);
  // A changed description shows in the next collection, for every family.
  lib_.descriptions[{OBJ_QUEUE, "APP.A"}] = "second";
  const std::string second = scrape();
  for (const char* family :
       {"zarvo_queue_depth", "zarvo_queue_input_handles", "zarvo_queue_attribute_usage"}) {
    SCOPED_TRACE(family);
    ASSERT_EQ(seriesOf(second, family).size(), 1u);
    EXPECT_NE(seriesOf(second, family).front().find("description=\"second\""), std::string::npos);
  }
}

// The label set of each series of the queue families, by family name.
std::map<std::string, std::vector<const metrics::LabelSet*>> queueLabelSets(
    const metrics::Gathered& g) {
  // The map holds the addresses of the label sets and not their texts, so equal pointers prove
  // sharing, which equal texts could not. The caller's gathered result may be gone by the time
  // they are used, so the sets have to live on in the exporter.
  std::map<std::string, std::vector<const metrics::LabelSet*>> out;
  for (const metrics::Family* f : g.families()) {
    // The exporter's own families and the queue manager's start with zarvo_qmgr_, so this prefix
    // leaves the queue families alone.
    if (!f->name().starts_with("zarvo_queue_")) continue;
    for (const metrics::Sample& s : f->samples()) out[f->name()].push_back(&s.labels());
  }
  return out;
}

TEST_F(ExporterTest, TheFamiliesOfAnObjectShareOneLabelSetWhileItsLabelsStay) {
  for (const char* q : {"APP.A", "APP.B"}) {
    addQueue(q, 0);
    lib_.setInt(OBJ_QUEUE, "depth", q, 3);
  }
  lib_.addAttribute(OBJ_QUEUE, "input_handles", XBIA_OPEN_INPUT_COUNT);
  lib_.setInt(OBJ_QUEUE, "input_handles", "APP.A", 1);
  lib_.setInt(OBJ_QUEUE, "input_handles", "APP.B", 1);
  lib_.descriptions[{OBJ_QUEUE, "APP.A"}] = "first";
  connect();
  auto gather = [&] {
    metrics::Gathered g;
    EXPECT_TRUE(registry_.gather(g).ok());
    return queueLabelSets(g);
  };
  const auto first = gather();
  ASSERT_EQ(first.size(), 3u);  // depth, input handles, usage
  const std::vector<const metrics::LabelSet*>& sets = first.begin()->second;
  ASSERT_EQ(sets.size(), 2u);
  // Two queues must not share a set, whereas the next line requires all families to list the same
  // two pointers in the same order.
  EXPECT_NE(sets[0], sets[1]);
  for (const auto& [family, labels] : first) EXPECT_EQ(labels, sets) << family;
  // A second collection with unchanged labels must return the very same addresses, so the label
  // sets are reused and not built again with equal text.
  EXPECT_EQ(gather(), first);

  // A changed label makes a new label set, shared again by every family;
  // the other queue keeps its own.
  auto ofQueue = [](const std::vector<const metrics::LabelSet*>& v, std::string_view q) {
    for (const metrics::LabelSet* l : v) {
      if (l->text().find(q) != std::string_view::npos) return l;
    }
    // The cast is needed because a lambda without a declared return type must return one type
    // throughout; a plain nullptr would not match the pointer returned in the loop.
    return static_cast<const metrics::LabelSet*>(nullptr);
  };
  const metrics::LabelSet* b = ofQueue(sets, "queue=\"APP.B\"");
  ASSERT_NE(b, nullptr);
  // Changes one label of APP.A alone. The set of APP.B was noted before the change, so its address
  // can be compared afterwards to show that it was not rebuilt.
  lib_.descriptions[{OBJ_QUEUE, "APP.A"}] = "second";
  const auto third = gather();
  const std::vector<const metrics::LabelSet*>& now = third.begin()->second;
  ASSERT_EQ(now.size(), 2u);
  const metrics::LabelSet* a = ofQueue(now, "queue=\"APP.A\"");
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a->text().find("description=\"second\""), std::string_view::npos);
  EXPECT_EQ(ofQueue(now, "queue=\"APP.B\""), b);
  for (const auto& [family, labels] : third) EXPECT_EQ(labels, now) << family;
}

TEST_F(ExporterTest, AnObjectWhoseKeyTakesTheNumberOfAGoneOneHasItsOwnLabels) {
  addQueue("APP.A", 0);
  lib_.setInt(OBJ_QUEUE, "depth", "APP.A", 3);
  // A column with keys of its own beside the set's finds its rows by the
  // key's text.
  lib_.sets[OBJ_QUEUE].Attributes.insert_or_assign(
      "input_handles",
      xbmetric::newStatusAttribute("input_handles", "input_handles help", XBIA_OPEN_INPUT_COUNT));
  lib_.setInt(OBJ_QUEUE, "input_handles", "APP.A", 1);
  lib_.descriptions[{OBJ_QUEUE, "APP.A"}] = "first";
  lib_.descriptions[{OBJ_QUEUE, "APP.B"}] = "second";
  connect();
  xbmetric::StatusSet& set = lib_.sets[OBJ_QUEUE];
  const uint32_t number = set.keys->find("APP.A");
  ASSERT_NE(number, xbmetric::ObjectKeys::kNone);
  // The first scrape makes the exporter build the labels of APP.A under this number. Without it
  // there would be nothing stale to hand to the next owner of the number.
  ASSERT_EQ(seriesOf(scrape(), "zarvo_queue_depth").size(), 1u);

  // The next collection sees APP.B instead: once APP.A's values are gone and
  // two collections began without it, its number goes to APP.B.
  for (auto& [name, attr] : set.Attributes) attr.Values.clear();
  set.keys->sweep();
  set.keys->sweep();
  addQueue("APP.B", 1);
  addQueue("APP.C", 0);
  lib_.descriptions[{OBJ_QUEUE, "APP.C"}] = "third";
  lib_.setInt(OBJ_QUEUE, "depth", "APP.B", 7);
  lib_.setInt(OBJ_QUEUE, "depth", "APP.C", 8);
  lib_.setInt(OBJ_QUEUE, "input_handles", "APP.B", 2);
  // Checks that the scenario really arose: APP.B now has the number APP.A had. Without that reuse,
  // the label checks below would pass without testing anything.
  ASSERT_EQ(set.keys->find("APP.B"), number);
  // The column's own keys number APP.B as the set's number another queue.
  const auto& own = set.Attributes.at("input_handles").Values.keys();
  ASSERT_NE(own->find("APP.B"), number);

  const std::string text = scrape();
  // Nothing of APP.A may remain, neither a series nor a label, even though the library still holds
  // its description.
  EXPECT_EQ(text.find("APP.A"), std::string::npos);
  const std::map<std::string, std::pair<std::string, std::string>> want = {
      {"APP.B", {"second", "XMITQ"}}, {"APP.C", {"third", "NORMAL"}}};
  // Depth was set for APP.B and APP.C, hence two series; input handles only for APP.B, hence one.
  // Both families must give APP.B its own description and usage, though they find its row in
  // different ways.
  for (const auto& [family, count] :
       {std::pair{"zarvo_queue_depth", 2u}, std::pair{"zarvo_queue_input_handles", 1u}}) {
    SCOPED_TRACE(family);
    const std::vector<std::string> lines = seriesOf(text, family);
    ASSERT_EQ(lines.size(), count);
    for (const std::string& line : lines) {
      SCOPED_TRACE(line);
      const auto it = want.find(labelOf(line, "queue"));
      ASSERT_NE(it, want.end());
      EXPECT_EQ(labelOf(line, "description"), it->second.first);
      EXPECT_EQ(labelOf(line, "usage"), it->second.second);
    }
  }
  EXPECT_EQ(labelOf(seriesOf(text, "zarvo_queue_input_handles").at(0), "queue"), "APP.B");
}

// --- Collection ---------------------------------------------------------------

TEST_F(ExporterTest, TheFirstCollectionAfterAConnectionSetsNoPublishedValues) {
  lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "busy");
  lib_.addAttribute(OBJ_QMGR, "status");
  lib_.setInt(OBJ_QMGR, "status", "QM1", 2);
  // The publication count is reported even by the first collection, which drops the values
  // themselves: the series shows 3 while busy has no series yet.
  lib_.publicationCount = 3;
  lib_.onPublications = [this] {
    lib_.model.Classes.at(1).Types.at(1).Elements.at(1).Values["@self"] = 9;
  };
  lib_.commandLevel = 931;
  connect();
  const std::string first = scrape();
  EXPECT_TRUE(seriesOf(first, "zarvo_qmgr_busy").empty());
  EXPECT_EQ(seriesOf(first, "zarvo_qmgr_exporter_publications"),
            std::vector<std::string>{
                "zarvo_qmgr_exporter_publications{platform=\"UNIX\",qmgr=\"QM1\"} 3"});
  EXPECT_EQ(seriesOf(first, "zarvo_qmgr_status").size(), 1u);
  // The clock does not move during this scrape, so the collection time is exactly 0.
  EXPECT_EQ(seriesOf(first, "zarvo_qmgr_exporter_collection_time"),
            std::vector<std::string>{
                "zarvo_qmgr_exporter_collection_time{platform=\"UNIX\",qmgr=\"QM1\"} 0"});
  // The collection itself clears the flag. The next scrape therefore reports the published value
  // without anything further from the test.
  EXPECT_FALSE(loop_.isFirstCollection());
  const std::string second = scrape();
  EXPECT_EQ(seriesOf(second, "zarvo_qmgr_busy"),
            std::vector<std::string>{
                "zarvo_qmgr_busy{description=\"-\",platform=\"UNIX\",qmgr=\"QM1\"} 9"});
}

TEST_F(ExporterTest, PublishedValuesStayUntilNewerPublicationsReplaceThem) {
  xbmetric::MonElement& el = lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "busy");
  connect();
  lib_.onPublications = [&] { el.Values["@self"] = 3; };
  scrape();  // the first collection's values are never reported
  // The first collection empties the values in the model and does not merely hide them. The next
  // scrape, which has no newer publication, therefore still shows nothing.
  EXPECT_TRUE(el.Values.empty());
  lib_.onPublications = nullptr;
  EXPECT_TRUE(seriesOf(scrape(), "zarvo_qmgr_busy").empty());

  lib_.onPublications = [&] { el.Values["@self"] = 4; };
  const std::string series =
      "zarvo_qmgr_busy{description=\"-\",hostname=\"-\",platform=\"UNIX\","
      "qmgr=\"QM1\"} ";
  EXPECT_EQ(seriesOf(scrape(), "zarvo_qmgr_busy"), std::vector<std::string>{series + "4"});
  // Collections without newer publications (a second scraper's) serve the
  // same value.
  lib_.onPublications = nullptr;
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seriesOf(scrape(), "zarvo_qmgr_busy"), std::vector<std::string>{series + "4"});
  }
  lib_.onPublications = [&] { el.Values["@self"] = 6; };
  EXPECT_EQ(seriesOf(scrape(), "zarvo_qmgr_busy"), std::vector<std::string>{series + "6"});
  // Values the library forgot (an object gone) take their series with them.
  lib_.onPublications = [&] { el.Values.clear(); };
  EXPECT_TRUE(seriesOf(scrape(), "zarvo_qmgr_busy").empty());
}

TEST_F(ExporterTest, ThePollIntervalHoldsBackEveryCollection) {
  cfg_.cf.PollIntervalDuration = std::chrono::minutes(1);
  connect();
  struct Step {
    std::chrono::seconds after;  // since the step before
    bool reconnect;
    int polls;  // so far
  };
  // The polls fall where 60 seconds have passed since the last one: 0 and 10 seconds are too
  // early, 10 + 50 = 60 polls. Then 59 is too early, a reconnection at 59 does not force a poll,
  // and 59 + 1 = 60 polls again. Exactly the interval is enough.
  const Step steps[] = {
      {std::chrono::seconds(0), false, 0},   // first collection, 0 s after the last poll
      {std::chrono::seconds(10), false, 0},  // still within the interval
      {std::chrono::seconds(50), false, 1},  // the interval has passed
      {std::chrono::seconds(59), false, 1},
      {std::chrono::seconds(0), true, 1},  // first after a reconnection, within the interval
      {std::chrono::seconds(1), false, 2},
  };
  for (const Step& st : steps) {
    now_ += st.after;
    SCOPED_TRACE(std::chrono::duration_cast<std::chrono::seconds>(now_.time_since_epoch()).count());
    if (st.reconnect) connect();
    scrape();
    EXPECT_EQ(lib_.count("CollectStatus:qmgr"), st.polls);
  }
  EXPECT_EQ(loop_.lastPollTime, now_);
  // Four of the six steps were held back: the first, second, fourth and fifth. A held-back scrape
  // still processes publications and answers; it only skips the object status.
  EXPECT_EQ(logged("Skipping poll for object status"), 4);
}

TEST_F(ExporterTest, CollectionsWithinThePollIntervalServeTheLastPollsDeltas) {
  cfg_.cf.PollIntervalDuration = std::chrono::seconds(5);
  lib_.addAttribute(OBJ_CHANNEL, "name", 0, true);
  lib_.addAttribute(OBJ_CHANNEL, "messages", XBIACH_MSGS);
  const std::string key = "TO.QM2/qm2(1414)/QM2/-";
  lib_.setString(OBJ_CHANNEL, "name", key, "TO.QM2");
  connect();
  // Exactly one interval after the fixture's last poll time, so the next scrape polls.
  now_ += std::chrono::seconds(5);
  lib_.setInt(OBJ_CHANNEL, "messages", key, 40);  // what the poll brings
  const std::vector<std::string> first = seriesOf(scrape(), "zarvo_channel_messages");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_TRUE(first[0].ends_with("} 40")) << first[0];
  // A second scraper, a moment later: the same poll, the same delta.
  lib_.setInt(OBJ_CHANNEL, "messages", key, 1);
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(seriesOf(scrape(), "zarvo_channel_messages"), first);
  now_ += std::chrono::seconds(2);
  EXPECT_EQ(seriesOf(scrape(), "zarvo_channel_messages"), first);
  EXPECT_EQ(lib_.count("CollectStatus:channel"), 1);
  // 2 + 2 + 1 makes 5 seconds since the poll, so this scrape polls and the new value 1 replaces
  // 40.
  now_ += std::chrono::seconds(1);  // the next poll
  const std::vector<std::string> next = seriesOf(scrape(), "zarvo_channel_messages");
  ASSERT_EQ(next.size(), 1u);
  EXPECT_TRUE(next[0].ends_with("} 1")) << next[0];
}

TEST_F(ExporterTest, APollResetsTheStatusFamiliesAndAReconnectionStartsThemEmpty) {
  cfg_.cf.PollIntervalDuration = std::chrono::minutes(1);
  lib_.addAttribute(OBJ_QMGR, "status");
  lib_.setInt(OBJ_QMGR, "status", "QM1", 2);
  lib_.commandLevel = 931;
  connect();
  // Past the interval, so the next scrape polls and fills the status family with 2. That gives the
  // reconnection something it has to clear.
  now_ += std::chrono::minutes(2);
  scrape();  // polls
  lib_.setInt(OBJ_QMGR, "status", "QM1", 1);
  connect();                          // the same families: allocation leaves nothing in them
  const std::string held = scrape();  // first after the connection: no poll
  EXPECT_TRUE(seriesOf(held, "zarvo_qmgr_status").empty());
  // Exactly one minute after the last poll, as the reconnection did not move the poll time.
  now_ += std::chrono::minutes(1);
  const std::string polled = scrape();
  EXPECT_EQ(seriesOf(polled, "zarvo_qmgr_status"),
            std::vector<std::string>{
                "zarvo_qmgr_status{description=\"-\",platform=\"UNIX\",qmgr=\"QM1\"} 1"});
  // The object's value disappears from the library, and a zero interval lets the next scrape poll.
  // The poll has to reset the family first, or the old series would stay.
  lib_.sets[OBJ_QMGR].Attributes.at("status").Values.clear();
  cfg_.cf.PollIntervalDuration = {};
  EXPECT_TRUE(seriesOf(scrape(), "zarvo_qmgr_status").empty());
}

TEST_F(ExporterTest, APollCollectsEveryKindInOrderWithItsPatterns) {
  connect();
  // Drops the initialisation calls that connect() recorded, so the list starts with the
  // collection's own first call.
  lib_.calls.clear();
  scrape();
  // Publications come first, then the object kinds in a fixed order. The queue manager and cluster
  // calls carry no pattern, while the others receive theirs from the configuration.
  EXPECT_EQ(lib_.calls,
            (std::vector<std::string>{"ProcessPublications", "CollectStatus:channel *",
                                      "CollectStatus:topic #", "CollectStatus:subscription *",
                                      "CollectStatus:queue APP.*", "CollectStatus:qmgr",
                                      "CollectStatus:cluster", "CollectStatus:amqp *"}));
}

TEST_F(ExporterTest, WhichStepsRunDependsOnEarlierFailures) {
  struct Case {
    std::string name;
    std::function<void(FakeLibrary&, xbExporterConfig&)> setUp;
    std::vector<std::string> calls;  // after ProcessPublications
    std::vector<std::string> steps;  // of the step families, in the order they ran
  };
  const zarvo::Error boom = zarvo::Error::Message("boom");
  // Failures differ in their effect. A failing topic or queue manager status ends the collection,
  // so later steps neither call the library nor get a series. A failing channel status lets every
  // later step run. Steps left out by configuration, platform or poll interval have no series
  // either.
  const std::vector<Case> cases = {
      {"failing topic status skips the later steps",
       [&](FakeLibrary& l, xbExporterConfig&) { l.results["CollectStatus:topic"] = boom; },
       {"CollectStatus:channel *", "CollectStatus:topic #"},
       {"publications", "channel", "topic"}},
      {"failing channel status skips nothing",
       [&](FakeLibrary& l, xbExporterConfig&) { l.results["CollectStatus:channel"] = boom; },
       {"CollectStatus:channel *", "CollectStatus:topic #", "CollectStatus:subscription *",
        "CollectStatus:queue APP.*", "CollectStatus:qmgr", "CollectStatus:cluster",
        "CollectStatus:amqp *"},
       {"publications", "channel", "topic", "subscription", "queue", "qmgr", "cluster", "amqp"}},
      {"failing queue manager status skips clusters and AMQP",
       [&](FakeLibrary& l, xbExporterConfig&) { l.results["CollectStatus:qmgr"] = boom; },
       {"CollectStatus:channel *", "CollectStatus:topic #", "CollectStatus:subscription *",
        "CollectStatus:queue APP.*", "CollectStatus:qmgr"},
       {"publications", "channel", "topic", "subscription", "queue", "qmgr"}},
      {"without status use only the queue manager, cluster and AMQP steps",
       [&](FakeLibrary&, xbExporterConfig& c) { c.cf.CC.UseStatus = false; },
       {"CollectStatus:qmgr", "CollectStatus:cluster", "CollectStatus:amqp *"},
       {"publications", "qmgr", "cluster", "amqp"}},
      {"no AMQP collection without AMQP patterns",
       [&](FakeLibrary&, xbExporterConfig& c) { c.cf.MonitoredAMQPChannels.clear(); },
       {"CollectStatus:channel *", "CollectStatus:topic #", "CollectStatus:subscription *",
        "CollectStatus:queue APP.*", "CollectStatus:qmgr", "CollectStatus:cluster"},
       {"publications", "channel", "topic", "subscription", "queue", "qmgr", "cluster"}},
      {"usage status instead of AMQP on Vantor",
       [&](FakeLibrary& l, xbExporterConfig&) { l.platform = XBPL_VANTOR; },
       {"CollectStatus:channel *", "CollectStatus:topic #", "CollectStatus:subscription *",
        "CollectStatus:queue APP.*", "CollectStatus:qmgr", "CollectStatus:cluster",
        "CollectStatus:usage"},
       {"publications", "channel", "topic", "subscription", "queue", "qmgr", "cluster", "usage"}},
      {"no poll within the poll interval: publications only",
       [&](FakeLibrary&, xbExporterConfig& c) {
         c.cf.PollIntervalDuration = std::chrono::minutes(1);
       },
       {},
       {"publications"}},
      {"a rediscovery that is due",
       [&](FakeLibrary&, xbExporterConfig& c) { c.cf.RediscoverDuration = std::chrono::hours(1); },
       {"CollectStatus:channel *", "CollectStatus:topic #", "CollectStatus:subscription *",
        "CollectStatus:queue APP.*", "CollectStatus:qmgr", "CollectStatus:cluster",
        "CollectStatus:amqp *", "RediscoverAndSubscribe:", "RediscoverAttributes:6 *",
        "RediscoverAttributes:20 *"},
       {"publications", "channel", "topic", "subscription", "queue", "qmgr", "cluster", "amqp",
        "rediscovery"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLibrary lib;
    // A copy, so what one case changes in the configuration does not reach the next. The set-up
    // runs before allocation because the platform decides which families are made.
    xbExporterConfig cfg = cfg_;
    c.setUp(lib, cfg);
    LoopState loop;
    loop.setConnectedQMgr(true);
    ExporterState st(lib, cfg, loop);
    st.allocateAllGauges();
    metrics::Registry registry;
    ASSERT_TRUE(registry.registerCollector(st.newExporter()).ok());
    metrics::Gathered g;
    EXPECT_TRUE(registry.gather(g).ok());
    // The calls before this one come from allocation. Starting after ProcessPublications leaves
    // the collection's own calls for the comparison.
    const auto from = std::find(lib.calls.begin(), lib.calls.end(), "ProcessPublications");
    ASSERT_NE(from, lib.calls.end());
    EXPECT_EQ(std::vector<std::string>(from + 1, lib.calls.end()), c.calls);
    // A step that did not run has no series.
    std::string text;
    metrics::RenderText(g, text);
    std::vector<std::string> steps;
    for (const std::string& line : seriesOf(text, "zarvo_qmgr_exporter_step_duration_seconds")) {
      steps.push_back(labelOf(line, "step"));
    }
    std::vector<std::string> want = c.steps;
    // Both lists are sorted because the rendered series are not in the order the steps ran. The
    // order itself is checked through the library calls above.
    std::sort(steps.begin(), steps.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(steps, want);
  }
}

// A failed collection sends the outcome of each step that ran, and nothing
// else of the exporter; the failing step carries its reason. The
// connection state and the readiness check learn how it ended.
TEST_F(ExporterTest, AFailedCollectionSendsOnlyItsStepsAndSetsTheConnectionState) {
  struct Case {
    std::string name;
    std::string failing;
    zarvo::Error err;
    bool connected;
    bool end;
    std::vector<std::string> steps;  // step=reason, as the series say
    CollectionOutcome outcome;
  };
  // A broken connection clears the connected flag but does not end the collector, whichever step
  // meets it. An inhibited syncpoint does both, even in the channel step, after which the other
  // steps still run. An error without a reason code leaves the connection up and is reported as
  // ERROR.
  const std::vector<Case> cases = {
      {"broken connection",
       "CollectStatus:topic",
       zarvo::Error::FromReturn({XBCC_FAILED, XBRC_CONNECTION_BROKEN, "XBGET"}),
       false,
       false,
       {"publications=OK", "channel=OK", "topic=XBRC_CONNECTION_BROKEN"},
       {true, "topic", "XBRC_CONNECTION_BROKEN"}},
      {"publications over a broken connection",
       "ProcessPublications",
       zarvo::Error::Metric("receive failed", {XBCC_FAILED, XBRC_CONNECTION_BROKEN, "XBGET"}),
       false,
       false,
       {"publications=XBRC_CONNECTION_BROKEN"},
       {true, "publications", "XBRC_CONNECTION_BROKEN"}},
      {"syncpoint inhibited",
       "CollectStatus:channel",
       zarvo::Error::Metric("put failed", {XBCC_FAILED, XBRC_DEF_SYNCPOINT_INHIBITED, "XBPUT"}),
       false,
       true,
       {"publications=OK", "channel=XBRC_DEF_SYNCPOINT_INHIBITED", "topic=OK", "subscription=OK",
        "queue=OK", "qmgr=OK", "cluster=OK", "amqp=OK"},
       {true, "channel", "XBRC_DEF_SYNCPOINT_INHIBITED"}},
      {"no reason code",
       "CollectStatus:cluster",
       zarvo::Error::Message("no reply"),
       true,
       false,
       {"publications=OK", "channel=OK", "topic=OK", "subscription=OK", "queue=OK", "qmgr=OK",
        "cluster=ERROR"},
       {true, "cluster", "ERROR"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeLibrary lib;
    lib.results[c.failing] = c.err;
    // The queue manager status has a value ready, so in the cases that reach its step, its absence
    // from the answer is due to the failure and not to missing data.
    lib.addAttribute(OBJ_QMGR, "status");
    lib.setInt(OBJ_QMGR, "status", "QM1", 2);
    LoopState loop;
    loop.setConnectedQMgr(true);
    ExporterState st(lib, cfg_, loop);
    st.allocateAllGauges();
    metrics::Registry registry;
    ASSERT_TRUE(registry.registerCollector(st.newExporter()).ok());
    metrics::Gathered g;
    EXPECT_TRUE(registry.gather(g).ok());
    std::string text;
    metrics::RenderText(g, text);

    std::vector<std::string> steps, want = c.steps;
    for (const std::string& line : seriesOf(text, "zarvo_qmgr_exporter_step_success")) {
      const std::string reason = labelOf(line, "reason");
      steps.push_back(labelOf(line, "step") + "=" + reason);
      // The value and the reason must agree: 1 goes with OK and 0 with anything else. A series
      // with value 0 and reason OK would contradict itself.
      EXPECT_TRUE(line.ends_with(reason == "OK" ? "} 1" : "} 0")) << line;
      EXPECT_TRUE(
          line.starts_with("zarvo_qmgr_exporter_step_success{platform=\"UNIX\",qmgr=\"QM1\","))
          << line;
    }
    std::sort(steps.begin(), steps.end());
    std::sort(want.begin(), want.end());
    EXPECT_EQ(steps, want);
    EXPECT_EQ(seriesOf(text, "zarvo_qmgr_exporter_step_duration_seconds").size(), want.size());
    // Nothing else: the step families are the whole answer.
    EXPECT_EQ(g.sampleCount(), 2 * want.size()) << text;

    EXPECT_EQ(loop.isConnectedQMgr(), c.connected);
    EXPECT_EQ(loop.isCollectorEnd(), c.end);
    const CollectionOutcome o = loop.lastCollection();
    EXPECT_TRUE(o.failed);
    EXPECT_EQ(o.step, c.outcome.step);
    EXPECT_EQ(o.reason, c.outcome.reason);
  }
}

TEST(StepReasonWordTest, OKTheReasonsNameOrAFixedWord) {
  struct Case {
    zarvo::Error err;
    std::string word;
  };
  // Label values have to come from a fixed set of words, so the error's own text is never used. A
  // known reason gives its symbolic name and an unknown number such as 987654 gives
  // UNKNOWN_REASON. An error without a reason, whether a plain message or a warning with reason 0,
  // gives ERROR.
  const Case cases[] = {
      {{}, "OK"},
      {zarvo::Error::FromReturn({XBCC_FAILED, XBRC_NO_MSG_AVAILABLE, "XBGET"}),
       "XBRC_NO_MSG_AVAILABLE"},
      {zarvo::Error::Metric("the command server did not answer",
                            {XBCC_FAILED, XBRC_Q_MGR_NOT_AVAILABLE, "XBCONNX"}),
       "XBRC_Q_MGR_NOT_AVAILABLE"},
      {zarvo::Error::FromReturn({XBCC_FAILED, 987654, "XBGET"}), "UNKNOWN_REASON"},
      {zarvo::Error::Metric("a warning without a reason", {XBCC_WARNING, 0, ""}), "ERROR"},
      {zarvo::Error::Message("cannot decode"), "ERROR"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err.text());
    EXPECT_EQ(stepReasonWord(c.err), c.word);
  }
}

// A successful collection times each step that ran, in seconds with their
// fraction; a failed rediscovery shows in its step, and the collection goes
// on as if it had succeeded.
TEST_F(ExporterTest, StepsAreTimedAndAFailedRediscoveryShowsOnlyInItsStep) {
  cfg_.cf.RediscoverDuration = std::chrono::hours(1);
  lib_.results["RediscoverAndSubscribe"] =
      zarvo::Error::FromReturn({XBCC_FAILED, XBRC_NOT_AUTHORIZED, "XBSUB"});
  // Moves the clock by 1.5 seconds inside the publications step, so that step alone takes time and
  // its duration shows the fraction.
  lib_.onPublications = [this] { now_ += std::chrono::milliseconds(1500); };
  connect();
  const std::string out = scrape();
  EXPECT_TRUE(hasFamily(out, "zarvo_qmgr_exporter_publications"));
  const std::vector<std::string> durations =
      seriesOf(out, "zarvo_qmgr_exporter_step_duration_seconds");
  EXPECT_NE(std::find(durations.begin(), durations.end(),
                      "zarvo_qmgr_exporter_step_duration_seconds{platform=\"UNIX\",qmgr=\"QM1\","
                      "step=\"publications\"} 1.5"),
            durations.end())
      << out;
  const std::vector<std::string> success = seriesOf(out, "zarvo_qmgr_exporter_step_success");
  EXPECT_NE(std::find(success.begin(), success.end(),
                      "zarvo_qmgr_exporter_step_success{platform=\"UNIX\",qmgr=\"QM1\","
                      "reason=\"XBRC_NOT_AUTHORIZED\",step=\"rediscovery\"} 0"),
            success.end())
      << out;
  EXPECT_FALSE(loop_.lastCollection().failed);
  EXPECT_TRUE(loop_.isConnectedQMgr());
  // Not due in the next collection: no rediscovery series at all.
  EXPECT_EQ(scrape().find("step=\"rediscovery\""), std::string::npos);
}

TEST_F(ExporterTest, ADisconnectedCollectionReportsOnlyAStoppedStatus) {
  lib_.addElement(1, "CPU", 1, "SystemSummary", kQMgrTopic, 1, "busy");
  lib_.addAttribute(OBJ_QMGR, "status");
  lib_.addAttribute(OBJ_QMGR, "connection_count");
  lib_.setInt(OBJ_QMGR, "status", "QM1", 2);
  lib_.setInt(OBJ_QMGR, "connection_count", "QM1", 5);
  lib_.hostName = "host1";
  cfg_.cf.QMgrName = "QM1 ";
  connect();
  // A connected scrape has to come first, because it is where the exporter learns the host name
  // that the disconnected series repeats later.
  ASSERT_EQ(seriesOf(scrape(), "zarvo_qmgr_status").size(), 1u);
  loop_.setConnectedQMgr(false);
  lib_.calls.clear();
  const std::string out = scrape();
  // The empty list shows that a disconnected scrape asks the library for nothing. The trailing
  // blank of the configured name is trimmed in the series below, as in the connected status
  // series.
  EXPECT_EQ(lib_.calls, std::vector<std::string>{});
  // The series of the running queue manager, under its last known host.
  EXPECT_EQ(seriesOf(out, "zarvo_qmgr_status"),
            std::vector<std::string>{"zarvo_qmgr_status{description=\"-\",hostname=\"host1\","
                                     "platform=\"UNIX\",qmgr=\"QM1\"} 0"});
  // The connection count has a value in the library but must not appear: while disconnected only
  // the status is reported, at 0 instead of the stored 2.
  EXPECT_FALSE(hasFamily(out, "zarvo_qmgr_connection_count"));
  EXPECT_FALSE(hasFamily(out, "zarvo_qmgr_exporter_publications"));
  EXPECT_EQ(logged("Reporting status as disconnected"), 1);
  lib_.hostName = "-";  // as the library says while no host name was ever known
  EXPECT_EQ(seriesOf(scrape(), "zarvo_qmgr_status"),
            std::vector<std::string>{"zarvo_qmgr_status{description=\"-\",hostname=\"-\","
                                     "platform=\"UNIX\",qmgr=\"QM1\"} 0"});
}

TEST_F(ExporterTest, TheFirstSuccessfulCollectionRediscovers) {
  cfg_.cf.RediscoverDuration = std::chrono::hours(1);
  cfg_.cf.MonitoredAMQPChannels = "AMQP.*";
  loop_.discoverySettings.QueueList = "APP.*";
  // A topic failure ends the collection before rediscovery. The attempt must stay due, so the next
  // successful scrape makes it.
  lib_.results["CollectStatus:topic"] = zarvo::Error::Message("no reply");
  connect();
  scrape();  // failed: no rediscovery
  EXPECT_EQ(lib_.count("RediscoverAndSubscribe"), 0);
  lib_.results.clear();
  scrape();
  EXPECT_EQ(lib_.count("RediscoverAndSubscribe:APP.*"), 1);
  EXPECT_EQ(lib_.count("RediscoverAttributes:6 *"), 1);
  EXPECT_EQ(lib_.count("RediscoverAttributes:20 AMQP.*"), 1);
  // After 59 minutes nothing happens; one more minute makes exactly the hour, which is enough. The
  // interval counts from the last rediscovery, not from the connection.
  now_ += std::chrono::minutes(59);
  scrape();
  EXPECT_EQ(lib_.count("RediscoverAndSubscribe"), 1);
  now_ += std::chrono::minutes(1);
  scrape();
  EXPECT_EQ(lib_.count("RediscoverAndSubscribe"), 2);
}

TEST_F(ExporterTest, NoRediscoveryWithoutAnInterval) {
  // The rediscovery interval is left at its default here, and two successful scrapes do not
  // trigger a rediscovery.
  connect();
  scrape();
  scrape();
  EXPECT_EQ(lib_.count("RediscoverAndSubscribe"), 0);
  EXPECT_EQ(lib_.count("RediscoverAttributes"), 0);
}

TEST_F(ExporterTest, TheSlowCollectionWarningIsGivenOnce) {
  // Every collection takes 20 seconds on the fake clock, twice the default limit of 10 that
  // applies when a gather has no timeout of its own.
  lib_.onPublications = [this] { now_ += std::chrono::seconds(20); };
  connect();
  const std::string first = scrape();  // slow, but no published values yet
  EXPECT_EQ(seriesOf(first, "zarvo_qmgr_exporter_collection_time"),
            std::vector<std::string>{
                "zarvo_qmgr_exporter_collection_time{platform=\"UNIX\",qmgr=\"QM1\"} 20"});
  EXPECT_EQ(logged("has exceeded the scrape timeout"), 0);
  // Two more slow scrapes, both past the first collection. The first of them warns and the second
  // must stay quiet, so the count below is 1.
  scrape();
  scrape();
  EXPECT_EQ(logged("level=warn msg=\"Collection time (20 secs) has exceeded the scrape timeout of "
                   "this scrape, 10 seconds. Ensure you have set a larger scrape_timeout for "
                   "this job.\""),
            1);
}

// The slow-collection warning compares the collection with the scrape's own
// timeout (the scraper's, else the endpoint's bound), and with Prometheus's
// default of 10 seconds outside a scrape.
TEST_F(ExporterTest, TheSlowCollectionWarningTakesTheScrapesTimeout) {
  struct Case {
    std::chrono::milliseconds took;
    std::chrono::milliseconds timeout;  // of the gather's context; 0: none
    std::string warning;                // empty: none
  };
  // The comparison uses the full duration while the message cuts it to whole seconds: 10.5 seconds
  // exceeds 10 and is shown as 10 secs. Exactly 10 seconds is no excess. The timeout keeps its
  // fraction, 15.5, but a whole one is written without it, as 15.
  const Case cases[] = {
      {std::chrono::milliseconds(10500),
       {},
       "(10 secs) has exceeded the scrape timeout of this scrape, 10 seconds."},
      {std::chrono::seconds(10), {}, ""},
      {std::chrono::seconds(20), std::chrono::seconds(30), ""},
      {std::chrono::seconds(20), std::chrono::milliseconds(15500),
       "(20 secs) has exceeded the scrape timeout of this scrape, 15.5 seconds."},
      {std::chrono::seconds(16), std::chrono::seconds(15),
       "(16 secs) has exceeded the scrape timeout of this scrape, 15 seconds."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.took.count());
    FakeLibrary lib;
    LoopState loop;
    loop.setConnectedQMgr(true);
    loop.setFirstCollection(true);
    ExporterState st(lib, cfg_, loop);
    ExporterState::Clock::time_point now{};
    st.clock_ = [&] { return now; };
    lib.onPublications = [&] { now += c.took; };
    st.allocateAllGauges();
    metrics::Registry registry;
    ASSERT_TRUE(registry.registerCollector(st.newExporter()).ok());
    // Clears what allocation and registration logged, so the count below covers warnings from the
    // two collections alone.
    log_.clear();
    // The first pass is a first collection and never warns, however slow it is. The warning can
    // only come from the second, which is why one gather would not be enough.
    for (int i = 0; i < 2; i++) {  // the second with published values
      metrics::Gathered g;
      metrics::GatherContext context;
      context.scrapeTimeout = c.timeout;
      EXPECT_TRUE(registry.gather(g, context).ok());
    }
    EXPECT_EQ(logged("level=warn"), c.warning.empty() ? 0 : 1);
    if (!c.warning.empty()) {
      EXPECT_EQ(logged(c.warning), 1);
    }
  }
}

// Before the first connection: the queue manager's status at 0 under its
// name, with what is not known yet as "-"; the exporter's collector takes
// its place once connected.
TEST_F(ExporterTest, TheWaitingCollectorReportsTheQueueManagerAsDisconnected) {
  cfg_.cf.QMgrName = " QM1 ";
  auto waiting = std::make_shared<WaitingCollector>(cfg_);
  ASSERT_TRUE(registry_.registerCollector(waiting).ok());
  const std::string before = scrape();
  // Compares the whole text, so nothing but the status family may appear. The platform is "-"
  // because no connection has told it yet, and there is no hostname label at all.
  EXPECT_EQ(before,
            "# HELP zarvo_qmgr_status Queue Manager Status\n"
            "# TYPE zarvo_qmgr_status gauge\n"
            "zarvo_qmgr_status{description=\"-\",platform=\"-\",qmgr=\"QM1\"} 0\n");
  EXPECT_EQ(logged("Reporting status as disconnected"), 1);
  EXPECT_EQ(lib_.calls, std::vector<std::string>{}) << "nothing asks the library";

  // The waiting collector has to go before connect() registers the exporter's, since both describe
  // zarvo_qmgr_status, the exporter's here with a hostname label and the waiting one's without.
  EXPECT_TRUE(registry_.unregisterCollector(*waiting));
  lib_.addAttribute(OBJ_QMGR, "status");
  lib_.setInt(OBJ_QMGR, "status", "QM1", 2);
  lib_.hostName = "host1";
  connect();
  EXPECT_EQ(seriesOf(scrape(), "zarvo_qmgr_status"),
            std::vector<std::string>{"zarvo_qmgr_status{description=\"-\",hostname=\"host1\","
                                     "platform=\"UNIX\",qmgr=\"QM1\"} 2"});
}

TEST(BuildInfoTest, OneSeriesOfTheVersionAndRevisionUnderTheNamespace) {
  metrics::Registry registry;
  ASSERT_TRUE(
      registry.registerCollector(std::make_shared<BuildInfoCollector>("ns", "1.2.3", "abc")).ok());
  metrics::Gathered g;
  ASSERT_TRUE(registry.gather(g).ok());
  std::string text;
  metrics::RenderText(g, text);
  // The namespace is followed directly by exporter_build_info, without an object word in between.
  // The value is fixed at 1; what matters is in the labels, which come out sorted, revision before
  // version.
  EXPECT_EQ(text,
            "# HELP ns_exporter_build_info The exporter's version and the revision it was built "
            "from; always 1\n"
            "# TYPE ns_exporter_build_info gauge\n"
            "ns_exporter_build_info{revision=\"abc\",version=\"1.2.3\"} 1\n");
  // The build's own by default.
  BuildInfoCollector own("zarvo");
  std::vector<metrics::DescPtr> descs;
  own.describe(descs);
  ASSERT_EQ(descs.size(), 1u);
  EXPECT_EQ(descs[0]->fqName(), "zarvo_exporter_build_info");
}

}  // namespace
}  // namespace xbprom
