/*
 * Checks the registry through its public interface: what registration refuses and how it words
 * that, how collectors are told apart, what a gather leaves out, how its output is ordered, and
 * use from several threads. Tests make descriptors with desc, feed them through scripted
 * collectors or gauge vectors, and mostly compare the rendered text and error that gatherText
 * returns. Apart from the test of the default registry, they work on registries of their own, so
 * no state passes between them. Expected messages are mostly exact, so rewording an error in the
 * registry means changing them here.
 */
#include "pkg/metrics/registry.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "pkg/metrics/gauge.h"
#include "pkg/metrics/testing/testcollector.h"
#include "pkg/metrics/text.h"

namespace metrics {
namespace {

// An invalid descriptor fails the test without stopping it: gtest's ASSERT macros return void and
// so cannot be used in a function that returns a value.
DescPtr desc(std::string name, std::string help, std::vector<std::string> labels,
             std::vector<LabelPair> constLabels = {}) {
  DescPtr d;
  const zarvo::Error err =
      NewDesc(std::move(name), std::move(help), std::move(labels), std::move(constLabels), &d);
  EXPECT_TRUE(err.ok()) << err.text();
  return d;
}

// The exposition text of a gather and its error's text.
struct Result {
  std::string text;
  std::string error;
};
// Renders the text even when the gather fails, so that tests can check what was kept beside the
// error. The Gathered is new on each call, so nothing carries over from an earlier gather.
Result gatherText(const Registry& r) {
  Gathered g;
  Result res;
  res.error = r.gather(g).text();
  RenderText(g, res.text);
  return res;
}

TEST(Registry, ChecksDescriptorsAgainstTheRegisteredOnes) {
  const DescPtr m = desc("m", "help", {"a"});
  // Each case meets a registry that holds only m with variable label a. The first case also has
  // other label names, but the identity of m is compared first and decides the message. The second
  // passes because the constant label a="1" gives another identity while the set of label names is
  // still {a}. In the case of n with two help texts, the comparison of help and names precedes the
  // search for equal ids, hence its message.
  const struct {
    const char* what;
    std::vector<DescPtr> descs;
    // Empty where the registration is expected to succeed.
    std::string error;
  } cases[] = {
      {"a descriptor of another collector",
       {desc("other", "x", {}), desc("m", "help", {"b"})},
       "metric \"m\" with the same constant labels is described by a registered collector"},
      {"other constant labels, same help and labels", {desc("m", "help", {}, {{"a", "1"}})}, ""},
      {"other help",
       {desc("m", "other help", {"a"}, {{"env", "x"}})},
       "metric \"m\" is registered with another help text or other label names"},
      {"other label names",
       {desc("m", "help", {"b"}, {{"env", "x"}})},
       "metric \"m\" is registered with another help text or other label names"},
      {"one descriptor twice",
       {desc("n", "h", {}), desc("n", "h2", {"x"})},
       "the collector describes metric \"n\" with different help texts or label names"},
      {"the same descriptor twice",
       {desc("n", "h", {}), desc("n", "h", {})},
       "the collector describes metric \"n\" with the same constant labels twice"},
      {"a null descriptor", {nullptr}, "a collector described a null descriptor"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registry r;
    ASSERT_TRUE(r.registerCollector(testCollector({m})).ok());
    const RegisterError err = r.registerCollector(testCollector(c.descs));
    EXPECT_EQ(err.text(), c.error);
    // Sharing one descriptor with a registered collector is a conflict; only an equal set of
    // descriptors counts as the same collector.
    EXPECT_FALSE(err.isAlreadyRegistered());
  }
  Registry r;
  EXPECT_EQ(r.registerCollector(nullptr).text(), "cannot register a null collector");
}

TEST(Registry, RefusesTheSameCollectorTwiceWithItsOwnError) {
  Registry r;
  // Two descriptors, so that the twin below can list them in reverse; the ids are sorted before
  // they are compared.
  const DescPtr a = desc("a", "h", {}), b = desc("b", "h", {"x"});
  auto first = testCollector({a, b});
  ASSERT_TRUE(r.registerCollector(first).ok());

  const RegisterError again = r.registerCollector(first);
  EXPECT_TRUE(again.isAlreadyRegistered());
  EXPECT_EQ(again.text(), "the collector is registered already");

  // Another object with the same set of descriptors (made anew, in another
  // order) is the same collector.
  const RegisterError twin =
      r.registerCollector(testCollector({desc("b", "h", {"x"}), desc("a", "h", {})}));
  EXPECT_TRUE(twin.isAlreadyRegistered());

  // A collector that describes nothing is known by its object alone.
  auto unchecked = testCollector({});
  ASSERT_TRUE(r.registerCollector(unchecked).ok());
  EXPECT_TRUE(r.registerCollector(unchecked).isAlreadyRegistered());
  // A second object without descriptors is a different collector, so it is accepted beside the
  // first.
  EXPECT_TRUE(r.registerCollector(testCollector({})).ok());
}

TEST(Registry, UnregistersByDescriptorsAndRegistersAgain) {
  Registry r;
  int collects = 0;
  // The returned function holds the descriptor by value, as it outlives the parameter, and the
  // counter by reference, so that the test sees how often it was collected.
  auto emitOne = [&](const DescPtr& d) {
    return [&collects, d](MetricSink& s) {
      collects++;
      s.gauge(d, {}, 1);
    };
  };
  const DescPtr a = desc("zarvo_a", "old help", {});
  ASSERT_TRUE(r.registerCollector(testCollector({a}, emitOne(a))).ok());

  // A rebuilt collector with equal descriptors finds the registered one.
  auto rebuilt = testCollector({desc("zarvo_a", "old help", {})});
  // `rebuilt` itself was never registered: the call removes the collector made from `a`, and the
  // second call finds nothing left to remove.
  EXPECT_TRUE(r.unregisterCollector(*rebuilt));
  EXPECT_FALSE(r.unregisterCollector(*rebuilt));
  EXPECT_EQ(gatherText(r).text, "");
  // Still zero after a gather, so the removed collector was not even asked for its series.
  EXPECT_EQ(collects, 0);

  // The name is free again, also for another help text.
  const DescPtr a2 = desc("zarvo_a", "new help", {});
  // This would be refused if unregistering had left the name bound to "old help".
  ASSERT_TRUE(r.registerCollector(testCollector({a2}, emitOne(a2))).ok());
  EXPECT_EQ(gatherText(r).text, "# HELP zarvo_a new help\n# TYPE zarvo_a gauge\nzarvo_a 1\n");
  EXPECT_EQ(collects, 1);

  // Unregistering a collector that was never registered changes nothing.
  EXPECT_FALSE(r.unregisterCollector(*testCollector({desc("zarvo_b", "h", {})})));
  // Without descriptors the search goes by address, and this new object is not in the registry.
  EXPECT_FALSE(r.unregisterCollector(*testCollector({})));
  EXPECT_EQ(gatherText(r).text, "# HELP zarvo_a new help\n# TYPE zarvo_a gauge\nzarvo_a 1\n");
}

// Two descriptors bind the name m, so its count is 2. Removing the first leaves 1 and the other
// help text is refused; removing the second brings it to 0 and the same registration succeeds. The
// constant label k="3" is new each time, so the identity check cannot be what refuses it.
TEST(Registry, KeepsANameBoundWhileAnyCollectorDescribesIt) {
  Registry r;
  auto one = testCollector({desc("m", "h", {}, {{"k", "1"}})});
  auto two = testCollector({desc("m", "h", {}, {{"k", "2"}})});
  ASSERT_TRUE(r.registerCollector(one).ok());
  ASSERT_TRUE(r.registerCollector(two).ok());
  ASSERT_TRUE(r.unregisterCollector(*one));
  EXPECT_EQ(r.registerCollector(testCollector({desc("m", "other", {}, {{"k", "3"}})})).text(),
            "metric \"m\" is registered with another help text or other label names");
  ASSERT_TRUE(r.unregisterCollector(*two));
  EXPECT_TRUE(r.registerCollector(testCollector({desc("m", "other", {}, {{"k", "3"}})})).ok());
}

TEST(Registry, ReportsEverySeriesItRefusesAndGathersTheRest) {
  const DescPtr good = desc("zarvo_good", "h", {"q"});
  const DescPtr undescribed = desc("zarvo_undescribed", "h", {});
  const DescPtr counter = desc("zarvo_c", "h", {});
  // Each case sends its faulty series after a good one, Q0, and names the one error that the
  // gather must return. An error text without the heading line also shows that nothing else was
  // reported.
  const struct {
    const char* what;
    std::vector<DescPtr> described;
    std::function<void(MetricSink&)> emit;
    std::string error;
  } cases[] = {
      {"an undescribed descriptor",
       {good},
       [&](MetricSink& s) { s.gauge(undescribed, {}, 1); },
       "metric \"zarvo_undescribed\" was collected by a collector that did not describe it"},
      {"a value that is not UTF-8",
       {good},
       [&](MetricSink& s) { s.gauge(good, {"Q\xff"}, 1); },
       "value \"Q\\xff\" of label \"q\" of metric \"zarvo_good\" is not valid UTF-8"},
      {"too few label values",
       {good},
       [&](MetricSink& s) { s.gauge(good, {}, 1); },
       "metric \"zarvo_good\" takes 1 label values, not 0"},
      {"the same series twice",
       {good},
       [&](MetricSink& s) {
         // Both series pass the checks on arrival. The repeat is found when the family is sorted
         // at the end, and the value 2, sent first, is kept.
         s.gauge(good, {"Q1"}, 2);
         s.gauge(good, {"Q1"}, 3);
       },
       "metric zarvo_good{q=\"Q1\"} was collected more than once"},
      {"a gauge and a counter of one name",
       {good, counter},
       [&](MetricSink& s) {
         // The first series makes the family a gauge. The second has the same descriptor, so only
         // the comparison of types can refuse it.
         s.gauge(counter, {}, 1);
         s.counter(counter, {}, 2);
       },
       "metric \"zarvo_c\" is collected both as a gauge and as a counter"},
      {"a failing collector",
       {good},
       [](MetricSink& s) { s.fail(zarvo::Error::Message("status poll failed")); },
       "status poll failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Registry r;
    auto emit = c.emit;
    ASSERT_TRUE(r.registerCollector(testCollector(c.described, [&, emit](MetricSink& s) {
                   s.gauge(good, {"Q0"}, 0);
                   emit(s);
                 })).ok());
    const Result res = gatherText(r);
    EXPECT_EQ(res.error, c.error);
    // What passed the checks is gathered: the first of a duplicate, the first type.
    EXPECT_NE(res.text.find("zarvo_good{q=\"Q0\"} 0\n"), std::string::npos) << res.text;
    // These hold for every case, whatever it sends: an undescribed name, invalid bytes and the
    // later of two duplicates never reach the text.
    EXPECT_EQ(res.text.find("zarvo_undescribed"), std::string::npos);
    EXPECT_EQ(res.text.find("Q\xff"), std::string::npos);
    EXPECT_EQ(res.text.find("zarvo_good{q=\"Q1\"} 3"), std::string::npos);
  }
}

// Collectors that describe nothing skip the registration checks and the check for undescribed
// descriptors, so conflicts between them can only show up during a gather.
TEST(Registry, ChecksSeriesOfUncheckedCollectorsAgainstEachOther) {
  Registry r;
  const DescPtr one = desc("zarvo_m", "h", {"q"});
  const DescPtr otherHelp = desc("zarvo_m", "other help", {"q"});
  ASSERT_TRUE(
      r.registerCollector(testCollector({}, [&](MetricSink& s) { s.gauge(one, {"A"}, 1); })).ok());
  ASSERT_TRUE(r.registerCollector(testCollector({}, [&](MetricSink& s) {
                 s.gauge(one, {"A"}, 2);
                 s.gauge(otherHelp, {"B"}, 3);
               })).ok());
  const Result res = gatherText(r);
  // The other help text is refused on arrival and the duplicate is found only when the gather
  // finishes, which fixes the order of the two lines. The value 1 stays because its collector was
  // registered, and so collected, first.
  EXPECT_EQ(res.error,
            "2 errors occurred while gathering metrics:\n"
            "* metric \"zarvo_m\" is collected with help texts or label names that differ from one "
            "another\n"
            "* metric zarvo_m{q=\"A\"} was collected more than once");
  EXPECT_EQ(res.text, "# HELP zarvo_m h\n# TYPE zarvo_m gauge\nzarvo_m{q=\"A\"} 1\n");
}

TEST(Registry, ListsTheFirstTenErrorsAndCountsTheRest) {
  Registry r;
  const DescPtr d = desc("zarvo_m", "h", {"q"});
  ASSERT_TRUE(r.registerCollector(testCollector({}, [&](MetricSink& s) {
                 // The byte 0xff is not valid UTF-8, so each of the 25 series is refused for its
                 // label and none gets as far as the duplicate check. Ten are listed, which leaves
                 // 25 - 10 = 15 for the last line.
                 for (int i = 0; i < 25; i++) s.gauge(d, {"\xff"}, i);
               })).ok());
  const std::string error = gatherText(r).error;
  EXPECT_TRUE(error.starts_with("25 errors occurred while gathering metrics:\n")) << error;
  EXPECT_TRUE(error.ends_with("\n* and 15 more")) << error;
}

TEST(Registry, SortsFamiliesAndTheSeriesOfEveryFamily) {
  Registry r;
  // Two collectors add to one family, each with its own constant label.
  const DescPtr mx = desc("zarvo_mixed", "h", {"q"}, {{"src", "x"}});
  const DescPtr my = desc("zarvo_mixed", "h", {"q"}, {{"src", "y"}});
  const DescPtr z = desc("zarvo_z", "zh", {});
  const DescPtr a = desc("zarvo_a", "ah", {});
  // Neither the families nor the series are sent in the expected order: the mixed family arrives
  // as B/y, A/y, C/x, A/x. Sorting by q puts both A series first, and src then places x before y.
  ASSERT_TRUE(r.registerCollector(testCollector({z, my}, [&](MetricSink& s) {
                 s.gauge(z, {}, 1);
                 s.gauge(my, {"B"}, 2);
                 s.gauge(my, {"A"}, 3);
               })).ok());
  ASSERT_TRUE(r.registerCollector(testCollector({mx, a}, [&](MetricSink& s) {
                 s.gauge(mx, {"C"}, 4);
                 s.counter(a, {}, 5);
                 s.gauge(mx, {"A"}, 6);
               })).ok());
  const Result res = gatherText(r);
  EXPECT_EQ(res.error, "");
  // Series compare label by label in the order of the sorted names: q, then src.
  EXPECT_EQ(res.text,
            "# HELP zarvo_a ah\n# TYPE zarvo_a counter\nzarvo_a 5\n"
            "# HELP zarvo_mixed h\n# TYPE zarvo_mixed gauge\n"
            "zarvo_mixed{q=\"A\",src=\"x\"} 6\n"
            "zarvo_mixed{q=\"A\",src=\"y\"} 3\n"
            "zarvo_mixed{q=\"B\",src=\"y\"} 2\n"
            "zarvo_mixed{q=\"C\",src=\"x\"} 4\n"
            "# HELP zarvo_z zh\n# TYPE zarvo_z gauge\nzarvo_z 1\n");
}

// Joining the two vectors one after the other, even with each in order, would give A, C, A, B, D.
// The expected text interleaves them, so the family has to be sorted again once a second source
// adds to it. The labels are set out of order on purpose.
TEST(Registry, MergesTheOrderedSeriesOfTwoGaugeVectorsOfOneName) {
  Registry r;
  auto x = std::make_shared<GaugeVec>(desc("zarvo_q", "h", {"q"}, {{"src", "x"}}));
  auto y = std::make_shared<GaugeVec>(desc("zarvo_q", "h", {"q"}, {{"src", "y"}}));
  for (const char* q : {"C", "A"}) ASSERT_TRUE(x->set({q}, 1).ok());
  for (const char* q : {"D", "B", "A"}) ASSERT_TRUE(y->set({q}, 2).ok());
  ASSERT_TRUE(r.registerCollector(x).ok());
  ASSERT_TRUE(r.registerCollector(y).ok());
  const Result res = gatherText(r);
  EXPECT_EQ(res.error, "");
  EXPECT_EQ(res.text,
            "# HELP zarvo_q h\n# TYPE zarvo_q gauge\n"
            "zarvo_q{q=\"A\",src=\"x\"} 1\n"
            "zarvo_q{q=\"A\",src=\"y\"} 2\n"
            "zarvo_q{q=\"B\",src=\"y\"} 2\n"
            "zarvo_q{q=\"C\",src=\"x\"} 1\n"
            "zarvo_q{q=\"D\",src=\"y\"} 2\n");
}

TEST(Registry, ReusesAGatherResultAcrossChangingCollectors) {
  Registry r;
  auto v = std::make_shared<GaugeVec>(desc("zarvo_q", "h", {"q"}));
  ASSERT_TRUE(r.registerCollector(v).ok());
  ASSERT_TRUE(v->set({"A"}, 1).ok());
  // One result serves all three gathers, so whatever an earlier one leaves behind would show in a
  // later one.
  Gathered g;
  ASSERT_TRUE(r.gather(g).ok());
  ASSERT_EQ(g.families().size(), 1u);

  // The family goes away with its collector; another one takes its place.
  ASSERT_TRUE(r.unregisterCollector(*v));
  auto w = std::make_shared<GaugeVec>(desc("zarvo_q", "h2", {"q"}));
  ASSERT_TRUE(r.registerCollector(w).ok());
  ASSERT_TRUE(w->set({"B"}, 2).ok());
  // The family object from the first gather is used again under the same name. It must take h2 as
  // its help text instead of comparing it with the h of before, which would refuse the series.
  ASSERT_TRUE(r.gather(g).ok());
  std::string text;
  RenderText(g, text);
  EXPECT_EQ(text, "# HELP zarvo_q h2\n# TYPE zarvo_q gauge\nzarvo_q{q=\"B\"} 2\n");
  // The collector stays registered but has no series to send, so the name must vanish from the
  // result that held it a moment ago.
  w->reset();
  ASSERT_TRUE(r.gather(g).ok());
  EXPECT_TRUE(g.families().empty());
}

TEST(Registry, RegistersAndGathersFromSeveralThreads) {
  Registry r;
  auto stable = std::make_shared<GaugeVec>(desc("zarvo_stable", "h", {}));
  ASSERT_TRUE(stable->set({}, 1).ok());
  ASSERT_TRUE(r.registerCollector(stable).ok());
  std::vector<std::thread> threads;
  threads.reserve(3);
  for (int t = 0; t < 3; t++) {
    threads.emplace_back([&r, t] {
      for (int i = 0; i < 200; i++) {
        // Each thread has a name of its own and unregisters it before the next round, so no
        // registration can collide with another, and a refusal would point to broken bookkeeping.
        auto c = std::make_shared<GaugeVec>(desc("zarvo_t" + std::to_string(t), "h", {}));
        ASSERT_TRUE(c->set({}, i).ok());
        ASSERT_TRUE(r.registerCollector(c).ok());
        ASSERT_TRUE(r.unregisterCollector(*c));
      }
    });
  }
  for (int i = 0; i < 200; i++) {
    Gathered g;
    ASSERT_TRUE(r.gather(g).ok());
    ASSERT_FALSE(g.families().empty());
    // The temporary names may or may not be present at this moment, but zarvo_stable sorts before
    // zarvo_t0, so it is first in either case.
    EXPECT_EQ(g.families()[0]->name(), "zarvo_stable");
  }
  for (auto& t : threads) t.join();
  // With the threads joined, each temporary collector has been unregistered and only the stable
  // one is left.
  EXPECT_EQ(gatherText(r).text,
            "# HELP zarvo_stable h\n# TYPE zarvo_stable gauge\nzarvo_stable 1\n");
}

TEST(DefaultRegistry, HoldsTheProcessCollectorAndNoRuntimeCollector) {
  Registry& r = DefaultRegistry();
  EXPECT_EQ(&r, &DefaultRegistry());
  // Holds copies of the names, because the families belong to the Gathered of the inner block and
  // go away with it.
  std::vector<std::string> before;
  {
    Gathered g;
    ASSERT_TRUE(r.gather(g).ok());
    for (const Family* f : g.families()) before.push_back(f->name());
  }
  // In name order, which puts max_fds before open_fds. A statistic that cannot be read is left
  // out, so this needs a proc file system at /proc that provides all of them.
  EXPECT_EQ(before, (std::vector<std::string>{
                        "process_cpu_seconds_total", "process_max_fds", "process_open_fds",
                        "process_resident_memory_bytes", "process_start_time_seconds",
                        "process_virtual_memory_bytes", "process_virtual_memory_max_bytes"}));
  EXPECT_FALSE(UnregisterRuntimeCollector(r));
  Gathered g;
  ASSERT_TRUE(r.gather(g).ok());
  // The count is unchanged, so the call above removed nothing.
  EXPECT_EQ(g.families().size(), before.size());
}

}  // namespace
}  // namespace metrics
