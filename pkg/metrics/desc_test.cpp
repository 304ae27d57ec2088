/*
 * Exercises descriptor creation and its helpers through tables and worked examples. The first
 * table pairs inputs with the exact error text. The second test builds one reference descriptor
 * and four variants, then compares their id and dims to pin down what enters each key. The rest
 * covers name joining and UTF-8 checking, including bad bytes just after an eight-byte step.
 */
#include "pkg/metrics/desc.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace metrics {
namespace {

struct DescCase {
  std::string name;
  std::vector<std::string> labels;
  std::vector<LabelPair> constLabels;
  std::string error;  // empty: accepted
};

TEST(NewDesc, ChecksNamesOnce) {
  const std::vector<DescCase> cases = {
      {"zarvo_qmgr_status", {"qmgr", "platform"}, {}, ""},
      {"a:b_c9", {"_x", "Y9"}, {{"env", "prod"}}, ""},
      {":colon_first", {}, {}, ""},
      {"", {}, {}, "\"\" is not a valid metric name"},
      {"9lives", {}, {}, "\"9lives\" is not a valid metric name"},
      {"zarvo-queue", {}, {}, "\"zarvo-queue\" is not a valid metric name"},
      {"m", {"a:b"}, {}, "\"a:b\" is not a valid label name for metric \"m\""},
      {"m", {"1a"}, {}, "\"1a\" is not a valid label name for metric \"m\""},
      {"m", {""}, {}, "\"\" is not a valid label name for metric \"m\""},
      {"m",
       {"__name__"},
       {},
       "label name \"__name__\" of metric \"m\" begins with \"__\", which is reserved"},
      {"m",
       {},
       {{"__x", "v"}},
       "label name \"__x\" of metric \"m\" begins with \"__\", which is reserved"},
      {"m", {"_ok"}, {}, ""},
      {"m", {"qmgr", "queue", "qmgr"}, {}, "duplicate label name \"qmgr\" in metric \"m\""},
      {"m", {"env"}, {{"env", "prod"}}, "duplicate label name \"env\" in metric \"m\""},
      {"m",
       {},
       {{"env", "\xff"}},
       "value \"\\xff\" of constant label \"env\" of metric \"m\" is not valid UTF-8"},
  };
  for (const DescCase& c : cases) {
    SCOPED_TRACE(c.name);
    DescPtr d;
    // d starts null and NewDesc writes it only on success, so the pointer check below also shows
    // that a refusal leaves the output alone.
    const zarvo::Error err = NewDesc(c.name, "help", c.labels, c.constLabels, &d);
    EXPECT_EQ(err.text(), c.error);
    EXPECT_EQ(d == nullptr, !c.error.empty());
  }
}

TEST(NewDesc, SortsLabelsForRenderingAndIdentity) {
  DescPtr d;
  ASSERT_TRUE(NewDesc("m", "h", {"queue", "channel"}, {{"zone", "z"}, {"app", "a"}}, &d).ok());
  // Variable labels keep the given order, which label values follow; constant labels come back
  // sorted.
  EXPECT_EQ(d->variableLabels(), (std::vector<std::string>{"queue", "channel"}));
  EXPECT_EQ(d->constLabels(), (std::vector<LabelPair>{{"app", "a"}, {"zone", "z"}}));
  std::vector<std::string> sorted;
  // Slots merge both lists by name, so channel precedes queue although it was given second.
  for (const Desc::Slot& s : d->sortedSlots()) sorted.emplace_back(d->slotName(s));
  EXPECT_EQ(sorted, (std::vector<std::string>{"app", "channel", "queue", "zone"}));

  // The identity is the name and the constant labels; the dimensions are the
  // help text and the label names, whatever their order.
  DescPtr sameId, otherId, sameDims, otherHelp;
  ASSERT_TRUE(NewDesc("m", "other help", {"x"}, {{"app", "a"}, {"zone", "z"}}, &sameId).ok());
  ASSERT_TRUE(
      NewDesc("m", "h", {"queue", "channel"}, {{"app", "b"}, {"zone", "z"}}, &otherId).ok());
  ASSERT_TRUE(
      NewDesc("n", "h", {"channel", "queue"}, {{"zone", "y"}, {"app", "a"}}, &sameDims).ok());
  ASSERT_TRUE(
      NewDesc("m", "h2", {"queue", "channel"}, {{"app", "a"}, {"zone", "z"}}, &otherHelp).ok());
  // sameId has another help text and variable label, and lists its constant labels in the other
  // order; none of that enters the id.
  EXPECT_EQ(d->id(), sameId->id());
  EXPECT_NE(d->id(), otherId->id());
  // otherId changes only the value of app, which enters the id but not dims.
  EXPECT_EQ(d->dims(), otherId->dims());
  // Neither the metric name, the constant values nor the order of the labels enters dims.
  EXPECT_EQ(d->dims(), sameDims->dims());
  EXPECT_NE(d->dims(), otherHelp->dims());
  EXPECT_NE(d->dims(), sameId->dims());
}

TEST(BuildFQName, LeavesOutEmptyParts) {
  EXPECT_EQ(BuildFQName("zarvo", "qmgr", "exporter_publications"),
            "zarvo_qmgr_exporter_publications");
  EXPECT_EQ(BuildFQName("zarvo", "", "queue_depth"), "zarvo_queue_depth");
  EXPECT_EQ(BuildFQName("", "qmgr", "status"), "qmgr_status");
  // An empty name gives an empty result, not "zarvo_qmgr_".
  EXPECT_EQ(BuildFQName("zarvo", "qmgr", ""), "");
}

// The eight-byte step passes "eight by" in one go and "0123456789abcdef" in two, leaving the bad
// last byte to the sequence check. The malformed texts of one to four bytes are too short for that
// step.
TEST(IsValidUTF8, AcceptsWellFormedTextOnly) {
  const struct {
    std::string text;
    bool valid;
  } cases[] = {
      {"", true},
      {"plain ASCII text longer than eight bytes", true},
      {"Gr\xc3\xbc\xc3\x9f"
       "e aus K\xc3\xb6ln",
       true},
      {"\xe2\x82\xac and \xf0\x9f\x98\x80", true},
      {"eight by\xff", false},
      {"0123456789abcdef\x80", false},
      {"\xc3", false},              // truncated
      {"\xc0\xaf", false},          // overlong
      {"\xed\xa0\x80", false},      // surrogate
      {"\xf4\x90\x80\x80", false},  // beyond U+10FFFF
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsValidUTF8(c.text), c.valid);
  }
}

}  // namespace
}  // namespace metrics
