/*
 * Checks gauge vectors by what can be read back and by the exposition text they produce. Small
 * helpers make a vector and render a registry that holds only that vector, so whole outputs can be
 * compared, including order and escaping. The cases follow a series through being set, reset,
 * refilled and collected, then cover label sets shared between families and input that is refused.
 * The last ones check descriptor and constant gauge creation.
 */
#include "pkg/metrics/gauge.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "pkg/metrics/registry.h"
#include "pkg/metrics/text.h"

namespace metrics {
namespace {

// A failure is recorded without ending the test, because gtest's fatal assertions can't be used in
// a function that returns a value. The caller would then get a null vector.
std::shared_ptr<GaugeVec> newVec(std::vector<std::string> labels) {
  std::shared_ptr<GaugeVec> v;
  const zarvo::Error err = NewGaugeVec("zarvo_queue_depth", "Queue depth", std::move(labels), &v);
  EXPECT_TRUE(err.ok()) << err.text();
  return v;
}

// The exposition of a registry holding only `c`.
std::string expositionOf(std::shared_ptr<Collector> c) {
  // The registry lives only for this call while the caller keeps its vector, so one vector can be
  // rendered again after each change.
  Registry r;
  EXPECT_TRUE(r.registerCollector(std::move(c)).ok());
  Gathered g;
  const zarvo::Error err = r.gather(g);
  EXPECT_TRUE(err.ok()) << err.text();
  std::string out;
  RenderText(g, out);
  return out;
}

TEST(GaugeVec, SetsAndReadsSeriesByLabelValues) {
  auto v = newVec({"qmgr", "queue"});
  ASSERT_TRUE(v->set({"QM1", "A"}, 1).ok());
  ASSERT_TRUE(v->set({"QM1", "B"}, 2).ok());
  ASSERT_TRUE(v->set({"QM1", "A"}, 3).ok());  // replaces
  // Three calls made two series, since the third found the first one again.
  EXPECT_EQ(v->size(), 2u);
  double value = 0;
  ASSERT_TRUE(v->get({"QM1", "A"}, &value));
  EXPECT_EQ(value, 3);
  EXPECT_FALSE(v->get({"QM1", "C"}, &value));
  // Too few values is simply not found: get() has no error to report.
  EXPECT_FALSE(v->get({"QM1"}, &value));
}

TEST(GaugeVec, RefusesWrongCountAndInvalidTextWithoutMakingASeries) {
  auto v = newVec({"qmgr", "queue"});
  EXPECT_EQ(v->set({"QM1"}, 1).text(), "metric \"zarvo_queue_depth\" takes 2 label values, not 1");
  EXPECT_EQ(v->set({"QM1", "A", "x"}, 1).text(),
            "metric \"zarvo_queue_depth\" takes 2 label values, not 3");
  // The byte 0xc3 opens a two-byte UTF-8 sequence and "(" can't continue one, so the second value
  // is invalid.
  EXPECT_EQ(
      v->set({"QM1", "Q\xc3("}, 1).text(),
      "value \"Q\\xc3(\" of label \"queue\" of metric \"zarvo_queue_depth\" is not valid UTF-8");
  EXPECT_EQ(v->size(), 0u);
  // A vector without live series produces nothing at all, not even its HELP and TYPE lines.
  EXPECT_EQ(expositionOf(v), "");
}

TEST(GaugeVec, ResetRemovesEverySeriesAndARefillStartsAfresh) {
  auto v = newVec({"queue"});
  for (const char* q : {"A", "B", "C"}) ASSERT_TRUE(v->set({q}, 7).ok());
  v->reset();
  EXPECT_EQ(v->size(), 0u);
  double value;
  EXPECT_FALSE(v->get({"A"}, &value));
  EXPECT_EQ(expositionOf(v), "");

  // B and D are set again, A and C are not: only B and D exist.
  ASSERT_TRUE(v->set({"D"}, 4).ok());
  // B is dormant from the first fill and is revived in place, while D was new. Four series are now
  // stored, of which two are live.
  ASSERT_TRUE(v->set({"B"}, 2).ok());
  EXPECT_EQ(v->size(), 2u);
  EXPECT_FALSE(v->get({"A"}, &value));
  EXPECT_EQ(expositionOf(v),
            "# HELP zarvo_queue_depth Queue depth\n"
            "# TYPE zarvo_queue_depth gauge\n"
            "zarvo_queue_depth{queue=\"B\"} 2\n"
            "zarvo_queue_depth{queue=\"D\"} 4\n");

  // Two more fills: A, absent for two fills, comes back as a new series.
  v->reset();
  // The reset above dropped A and C, which the fill it ended had not set. This one ends a fill in
  // which nothing was set, so it drops B and D as well.
  v->reset();
  ASSERT_TRUE(v->set({"A"}, 1).ok());
  EXPECT_EQ(v->size(), 1u);
  ASSERT_TRUE(v->get({"A"}, &value));
  EXPECT_EQ(value, 1);
}

TEST(GaugeVec, CollectsInOrderOfTheSortedLabelNames) {
  // Declared as queue, channel; sorted by name channel comes first, so the
  // series are ordered by channel, then queue.
  auto v = newVec({"queue", "channel"});
  // Values are given in declared order, so this is queue "b" on channel "x".
  ASSERT_TRUE(v->set({"b", "x"}, 1).ok());
  ASSERT_TRUE(v->set({"a", "y"}, 2).ok());
  ASSERT_TRUE(v->set({"c", "x"}, 3).ok());
  const std::string head = "# HELP zarvo_queue_depth Queue depth\n# TYPE zarvo_queue_depth gauge\n";
  EXPECT_EQ(expositionOf(v), head +
                                 "zarvo_queue_depth{channel=\"x\",queue=\"b\"} 1\n"
                                 "zarvo_queue_depth{channel=\"x\",queue=\"c\"} 3\n"
                                 "zarvo_queue_depth{channel=\"y\",queue=\"a\"} 2\n");
  // A series made after the first collect takes its place in the order.
  ASSERT_TRUE(v->set({"a", "x"}, 4).ok());
  // The earlier collect had left the series sorted. The new one was appended at the end, so the
  // vector has to sort again to put it first.
  EXPECT_EQ(expositionOf(v), head +
                                 "zarvo_queue_depth{channel=\"x\",queue=\"a\"} 4\n"
                                 "zarvo_queue_depth{channel=\"x\",queue=\"b\"} 1\n"
                                 "zarvo_queue_depth{channel=\"x\",queue=\"c\"} 3\n"
                                 "zarvo_queue_depth{channel=\"y\",queue=\"a\"} 2\n");
}

TEST(GaugeVec, FindsValuesThatNeedEscaping) {
  auto v = newVec({"description", "queue"});
  // The value itself holds two quotes, a backslash and a line break, each of which the text format
  // writes as an escape.
  const std::string desc = "say \"hi\"\\\nbye";
  ASSERT_TRUE(v->set({desc, "Q"}, 5).ok());
  // Must find the series by its raw value; a lookup by rendered text would risk making a second
  // one.
  ASSERT_TRUE(v->set({desc, "Q"}, 6).ok());
  EXPECT_EQ(v->size(), 1u);
  double value = 0;
  ASSERT_TRUE(v->get({desc, "Q"}, &value));
  EXPECT_EQ(value, 6);
  EXPECT_FALSE(
      v->get({"say \\\"hi\\\"\\\\\\nbye", "Q"}, &value));  // the escaped form is not a value
  EXPECT_NE(expositionOf(v).find("{description=\"say \\\"hi\\\"\\\\\\nbye\",queue=\"Q\"} 6\n"),
            std::string::npos);
}

TEST(GaugeVec, ServesConcurrentWritersAndGathers) {
  auto v = newVec({"writer", "n"});
  Registry r;
  ASSERT_TRUE(r.registerCollector(v).ok());
  // Every writer has label values of its own, so 4 * 500 = 2000 series must exist at the end.
  constexpr int kWriters = 4, kSeries = 500;
  std::vector<std::thread> threads;
  threads.reserve(kWriters);
  for (int w = 0; w < kWriters; w++) {
    threads.emplace_back([&, w] {
      const std::string ws = std::to_string(w);
      // The first round makes the series and the later two overwrite them, so both paths run
      // against the gathers.
      for (int round = 0; round < 3; round++) {
        for (int i = 0; i < kSeries; i++) {
          const std::string n = std::to_string(i);
          EXPECT_TRUE(v->set({ws, n}, round).ok());
        }
      }
    });
  }
  size_t lastCount = 0;
  for (int i = 0; i < 20; i++) {
    Gathered g;
    ASSERT_TRUE(r.gather(g).ok());
    // Nothing resets the vector here, so a smaller count than before would mean that a gather
    // missed series.
    EXPECT_GE(g.sampleCount(), lastCount);  // writers only add series
    lastCount = g.sampleCount();
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(v->size(), static_cast<size_t>(kWriters * kSeries));
  double value = 0;
  ASSERT_TRUE(v->get({"3", "499"}, &value));
  // Rounds run from 0 to 2, and the last one written stays.
  EXPECT_EQ(value, 2);
}

// Like newVec, but with a name to choose, so that a test can have several families side by side.
std::shared_ptr<GaugeVec> namedVec(std::string name, std::vector<std::string> labels) {
  std::shared_ptr<GaugeVec> v;
  const zarvo::Error err = NewGaugeVec(std::move(name), "h", std::move(labels), &v);
  EXPECT_TRUE(err.ok()) << err.text();
  return v;
}

TEST(GaugeVec, FamiliesOfOneLayoutShareALabelSet) {
  auto depth = namedVec("zarvo_queue_depth", {"queue", "description"});
  auto age = namedVec("zarvo_queue_age", {"queue", "description"});
  // Made for the descriptor of one family and then given to both. They fit because the label names
  // and their order agree; the metric name plays no part.
  const auto shared =
      std::make_shared<const LabelSet>(*depth->desc(), LabelValues{"Q1", "say \"hi\""});
  ASSERT_TRUE(depth->setShared(shared, 1).ok());
  ASSERT_TRUE(age->setShared(shared, 2).ok());
  // By values the series is the same one: set() and get() find it.
  ASSERT_TRUE(age->set({"Q1", "say \"hi\""}, 3).ok());
  ASSERT_TRUE(depth->set({"Q2", ""}, 4).ok());
  EXPECT_EQ(age->size(), 1u);
  double value = 0;
  ASSERT_TRUE(age->get({"Q1", "say \"hi\""}, &value));
  // Values belong to the family, not to the shared label set: this one went from 2 to 3 while the
  // other family still has 1, as its text below shows.
  EXPECT_EQ(value, 3);
  // Each family renders the shared set as it renders its own label sets.
  EXPECT_EQ(expositionOf(depth),
            "# HELP zarvo_queue_depth h\n# TYPE zarvo_queue_depth gauge\n"
            "zarvo_queue_depth{description=\"\",queue=\"Q2\"} 4\n"
            "zarvo_queue_depth{description=\"say \\\"hi\\\"\",queue=\"Q1\"} 1\n");
  EXPECT_EQ(expositionOf(age),
            "# HELP zarvo_queue_age h\n# TYPE zarvo_queue_age gauge\n"
            "zarvo_queue_age{description=\"say \\\"hi\\\"\",queue=\"Q1\"} 3\n");
}

TEST(GaugeVec, ALabelSetOfEqualValuesFindsTheSeries) {
  auto v = newVec({"qmgr", "queue"});
  ASSERT_TRUE(v->set({"QM1", "A"}, 1).ok());
  // A separate object with the same values, so the match must come from comparing values rather
  // than addresses. The series keeps the set it already had.
  const auto other = std::make_shared<const LabelSet>(*v->desc(), LabelValues{"QM1", "A"});
  ASSERT_TRUE(v->setShared(other, 2).ok());
  EXPECT_EQ(v->size(), 1u);
  EXPECT_EQ(expositionOf(v),
            "# HELP zarvo_queue_depth Queue depth\n# TYPE zarvo_queue_depth gauge\n"
            "zarvo_queue_depth{qmgr=\"QM1\",queue=\"A\"} 2\n");
}

TEST(GaugeVec, RefusesALabelSetOfAnotherLayout) {
  auto v = newVec({"qmgr", "queue"});
  // Names in another order render the same text but number the values
  // otherwise; other names or a constant label render another text.
  auto swapped = namedVec("zarvo_a", {"queue", "qmgr"});
  // Same number of labels as the vector, so a check of the count alone would let it through.
  auto renamed = namedVec("zarvo_b", {"qmgr", "channel"});
  DescPtr withConst;
  // The variable labels agree exactly; only the added constant label makes this layout differ.
  ASSERT_TRUE(NewDesc("zarvo_c", "h", {"qmgr", "queue"}, {{"site", "x"}}, &withConst).ok());
  for (const Desc* d : {swapped->desc().get(), renamed->desc().get(), withConst.get()}) {
    SCOPED_TRACE(d->fqName());
    // The same two values mean different things by layout: in the swapped one "QM1" is the queue
    // and "A" the queue manager label's value.
    const auto labels = std::make_shared<const LabelSet>(*d, LabelValues{"QM1", "A"});
    EXPECT_EQ(v->setShared(labels, 1).text(),
              "metric \"zarvo_queue_depth\" was given a label set of other label names");
  }
  EXPECT_EQ(v->setShared(LabelSetPtr(), 1).text(),
            "metric \"zarvo_queue_depth\" was given no label set");
  // This set has the right layout, so it gets past that check and is refused for its text: 0xfe is
  // never part of valid UTF-8.
  const auto invalid = std::make_shared<const LabelSet>(*v->desc(), LabelValues{"QM1", "\xfe"});
  EXPECT_EQ(v->setShared(invalid, 1).text(),
            "value \"\\xfe\" of label \"queue\" of metric \"zarvo_queue_depth\" is not valid "
            "UTF-8");
  // None of the five refused calls, three layouts, a null and an invalid value, left a series
  // behind.
  EXPECT_EQ(v->size(), 0u);
}

TEST(NewGaugeVec, RefusesAnInvalidDescriptor) {
  std::shared_ptr<GaugeVec> v;
  // The space makes the name invalid. On failure the output pointer is left as it was, which here
  // is null.
  EXPECT_EQ(NewGaugeVec("zarvo queue", "h", {}, &v).text(),
            "\"zarvo queue\" is not a valid metric name");
  EXPECT_EQ(v, nullptr);
}

TEST(NewConstGauge, ChecksTheLabelValues) {
  DescPtr d;
  ASSERT_TRUE(NewDesc("zarvo_qmgr_exporter_publications",
                      "How many resource publications processed", {"qmgr", "platform"}, {}, &d)
                  .ok());
  ConstMetric m;
  EXPECT_EQ(NewConstGauge(d, 1, {"QM1"}, &m).text(),
            "metric \"zarvo_qmgr_exporter_publications\" takes 2 label values, not 1");
  EXPECT_EQ(NewConstGauge(d, 1, {"QM1", "\xfe"}, &m).text(),
            "value \"\\xfe\" of label \"platform\" of metric \"zarvo_qmgr_exporter_publications\" "
            "is not valid UTF-8");
  // Both refused calls left the metric without a label set.
  EXPECT_EQ(m.labels(), nullptr);
  ASSERT_TRUE(NewConstGauge(d, 42, {"QM1", "UNIX"}, &m).ok());
  EXPECT_EQ(m.value(), 42);
  // Labels are rendered by sorted name, so platform comes before qmgr although it was declared
  // after it.
  EXPECT_EQ(m.labels()->text(), "{platform=\"UNIX\",qmgr=\"QM1\"}");
}

}  // namespace
}  // namespace metrics
