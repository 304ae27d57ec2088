// The metric model read from the retained metadata tree of a running
// simulated queue manager.
#include <gtest/gtest.h>

#include "xbmetric/metadata.h"
#include "xbmetric/testing/discoveryfixture.h"

namespace xbmetric {
namespace {

using testing::classNamed;
using testing::DefaultConfig;
using testing::DiscoveryTest;
using testing::elementDescribed;
using testing::scenario;
using testing::typeNamed;

TEST_F(DiscoveryTest, TheModelIsBuiltFromTheRetainedMetadataWithTranslations) {
  ConnectTo(scenario());
  // The locale has to be in place before discovery, because the translated descriptions are read
  // as part of it.
  SetLocale("de_DE");
  const zarvo::Error err = discoverStats("", "");
  ASSERT_TRUE(err.ok()) << err.text();
  std::set<std::string> classes;
  // Classes are keyed by id, so the names go into an ordered set and the comparison depends
  // neither on the ids nor on the iteration order.
  for (const auto& [id, cl] : globals().metrics.Classes) classes.insert(cl.Name);
  EXPECT_EQ(classes, (std::set<std::string>{"CPU", "DISK", "STATMQI", "STATQ", "NHAREPLICA"}));
  EXPECT_EQ(classNamed("STATQ")->Types.size(), 5u);
  const MonType* put = typeNamed("STATQ", "PUT");
  ASSERT_NE(put, nullptr);
  EXPECT_EQ(put->ObjectTopic, "$SYS/XB/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT");
  const MonElement* bytes = elementDescribed("STATQ", "PUT", "Interval total put byte count");
  ASSERT_NE(bytes, nullptr);
  EXPECT_EQ(bytes->MetricName, "interval_put_total_bytes");
  EXPECT_EQ(bytes->DescriptionNLS, "Gesamtzahl der eingereihten Byte im Intervall");
  EXPECT_EQ(bytes->Datatype, XBIAMO_MONITOR_DELTA);
  const MonElement* cpu = elementDescribed("CPU", "SystemSummary", "User CPU time percentage");
  ASSERT_NE(cpu, nullptr);
  EXPECT_EQ(cpu->MetricName, "user_cpu_time_percentage");
  EXPECT_EQ(cpu->DescriptionNLS, "Prozentsatz der Benutzer-CPU-Zeit");
  EXPECT_TRUE(Conn().si.subsOpened);
  // Every metadata subscription and its queue are gone again.
  EXPECT_EQ(Subscriptions(), std::vector<std::string>{});
  EXPECT_EQ(Ctl({"queues"}).find("SYSTEM.MANAGED"), std::string::npos);
}

TEST_F(DiscoveryTest, ALocaleWithoutTranslationsLeavesThemEmpty) {
  ConnectTo(scenario());
  SetLocale("fr_FR");
  ASSERT_TRUE(discoverStats("", "").ok());
  const MonElement* el = elementDescribed("STATQ", "PUT", "Interval total put byte count");
  ASSERT_NE(el, nullptr);
  // Discovery still succeeds and the untranslated text is not copied in, so whoever reads
  // DescriptionNLS has to cope with an empty string.
  EXPECT_EQ(el->DescriptionNLS, "");
}

TEST_F(DiscoveryTest, TheSelectorLeavesOutQueueStatisticsTypes) {
  ConnectTo(scenario());
  ASSERT_TRUE(discoverStats("", "PUT").ok());
  EXPECT_EQ(classNamed("STATQ")->Types.size(), 1u);
  EXPECT_NE(typeNamed("STATQ", "PUT"), nullptr);
  // The same selector that cuts STATQ from five types to one leaves this class with its eight.
  EXPECT_EQ(classNamed("STATMQI")->Types.size(), 8u);
}

TEST_F(DiscoveryTest, WithoutPublicationsOnlyAnAlternativeRootIsRead) {
  std::string text = scenario();
  // The 13 is the length of "statistics: {", so that opening is replaced by itself plus a
  // metadataRoot entry. If the scenario lost the text, find would give npos and replace would
  // throw std::out_of_range.
  text.replace(text.find("statistics: {"), 13, "statistics: {metadataRoot: $SYS/ELSEWHERE, ");
  ConnectionConfig cc = DefaultConfig();
  cc.UsePublications = false;
  ConnectTo(text, cc);
  // With publications off, an empty prefix is a success that reads nothing, so the error alone
  // does not tell the caller that the model is empty.
  ASSERT_TRUE(discoverStats("", "").ok());
  EXPECT_TRUE(globals().metrics.Classes.empty());
  EXPECT_FALSE(Conn().si.subsOpened);

  const zarvo::Error err = discoverStats("$SYS/ELSEWHERE", "");
  ASSERT_TRUE(err.ok()) << err.text();
  EXPECT_EQ(globals().metrics.Classes.size(), 5u);
  EXPECT_EQ(typeNamed("STATQ", "PUT")->ObjectTopic,
            "$SYS/ELSEWHERE/INFO/QMGR/QM1/Monitor/STATQ/%s/PUT");

  // Without a retained class list the read ends with the receive's error.
  ASSERT_EQ(Ctl({"inject", "XBGET", "2033"}), "injected\n");
  EXPECT_EQ(discoverStats("$SYS/NOWHERE", "").reason(), XBRC_NO_MSG_AVAILABLE);
  // The five classes of the previous call are gone: a failed discovery does not leave the old
  // model behind.
  EXPECT_TRUE(globals().metrics.Classes.empty());
}

}  // namespace
}  // namespace xbmetric
