/*
 * Checks that a ValueMap behaves like a hash map and that its keys and storage live as long as
 * they should. The map tests cover reading, writing, iteration, reuse of storage after clear, and
 * maps that share keys. The ObjectKeys tests alternate erasing or clearing with sweeps, because
 * whether a key survives depends on both its holders and the sweep since which it was last added.
 */
#include "xbmetric/values.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "xbmetric/status.h"

namespace xbmetric {
namespace {

// A map's contents in key order, as a plain map compares them.
template <typename V>
std::map<std::string, V> contents(const ValueMap<V>& m) {
  std::map<std::string, V> out;
  // A key met twice makes emplace report false, so an iterator that repeats an entry fails the
  // test instead of being hidden by the map.
  for (const auto& [key, value] : m) EXPECT_TRUE(out.emplace(key, value).second) << key;
  return out;
}

TEST(ValueMapTest, ReadsAndWritesLikeAHashMap) {
  ValueMap<int64_t> m;
  EXPECT_TRUE(m.empty());
  m.insert_or_assign("APP.ONE", 7);
  m["APP.TWO"] += 3;  // a new entry starts at zero
  m.insert_or_assign("APP.ONE", 8);
  EXPECT_EQ(m.size(), 2u);
  EXPECT_EQ(contents(m), (std::map<std::string, int64_t>{{"APP.ONE", 8}, {"APP.TWO", 3}}));
  EXPECT_EQ(m.at("APP.TWO"), 3);
  EXPECT_TRUE(m.contains("APP.ONE"));
  EXPECT_EQ(m.count("APP.NONE"), 0u);
  EXPECT_EQ(m.find("APP.NONE"), m.end());
  EXPECT_THROW((void)m.at("APP.NONE"), std::out_of_range);

  const auto it = m.find(std::string("APP.ONE"));
  ASSERT_NE(it, m.end());
  EXPECT_EQ(it->first, "APP.ONE");
  it->second = 9;
  EXPECT_EQ(m.at("APP.ONE"), 9) << "the iterator refers to the stored value";
  for (auto& [key, value] : m) value *= 10;
  EXPECT_EQ(contents(m), (std::map<std::string, int64_t>{{"APP.ONE", 90}, {"APP.TWO", 30}}));

  EXPECT_EQ(m.erase("APP.ONE"), 1u);
  EXPECT_EQ(m.erase("APP.ONE"), 0u);
  EXPECT_EQ(contents(m), (std::map<std::string, int64_t>{{"APP.TWO", 30}}));
  m.clear();
  EXPECT_TRUE(m.empty());
  EXPECT_EQ(m.begin(), m.end());
}

TEST(ValueMapTest, IteratesOverManyKeysSkippingTheAbsentOnes) {
  ValueMap<int64_t> m;
  // 300 numbers spread over five 64-bit words of presence bits, so iteration has to cross word
  // borders.
  for (int i = 0; i < 300; i++) m.insert_or_assign("Q" + std::to_string(i), i);
  // The values 0, 3, up to 297 stay, which is 100 of 300. Entries are dropped while eraseIf walks
  // the bits; it works on a copy of each word, so the walk is not disturbed.
  const size_t removed = m.eraseIf([](const std::string&, int64_t v) { return v % 3 != 0; });
  EXPECT_EQ(removed, 200u);
  std::vector<int64_t> seen;
  for (const auto& [key, value] : m) {
    EXPECT_EQ(key, "Q" + std::to_string(value));
    seen.push_back(value);
  }
  // Iteration follows key numbers, not key or value order; sorting keeps the check independent of
  // how numbers were given.
  std::sort(seen.begin(), seen.end());
  ASSERT_EQ(seen.size(), 100u);
  for (size_t i = 0; i < seen.size(); i++) EXPECT_EQ(seen[i], static_cast<int64_t>(3 * i));
}

TEST(ValueMapTest, AnEmptiedMapKeepsItsStorageForTheSameKeys) {
  ValueMap<StatusValue> m;
  const std::string text(100, 'x');  // longer than a string holds in place
  m.insert_or_assign("CHL/10.0.0.1/QM2/1", newStatusValueString(text));
  const char* storage = m.at("CHL/10.0.0.1/QM2/1").ValueString.data();
  const std::string* key = &m.begin()->first;
  // With one key numbered, clear gives storage back only above a capacity of 1 + 0 + 16 = 17
  // values, so this cell and its string remain.
  m.clear();
  EXPECT_FALSE(m.contains("CHL/10.0.0.1/QM2/1"));

  auto [value, added] = m.slot("CHL/10.0.0.1/QM2/1");
  EXPECT_TRUE(added) << "an emptied map holds no value";
  // The reversed text has the same length, so it fits the old capacity and needs no new
  // allocation.
  value->ValueString.assign(text.rbegin(), text.rend());
  EXPECT_EQ(value->ValueString.data(), storage) << "the text went into the room of the last one";
  EXPECT_EQ(&m.begin()->first, key) << "the key kept its text";
  EXPECT_FALSE(m.slot("CHL/10.0.0.1/QM2/1").second) << "present now";
}

TEST(ValueMapTest, MapsThatShareKeysNumberEachKeyOnce) {
  auto keys = std::make_shared<ObjectKeys>();
  ValueMap<int64_t> depth(keys), puts(keys);
  depth.insert_or_assign("APP.ONE", 1);
  puts.insert_or_assign("APP.ONE", 2);
  puts.insert_or_assign("APP.TWO", 3);
  EXPECT_EQ(keys->size(), 2u);
  EXPECT_EQ(&depth.begin()->first, &puts.find("APP.ONE")->first) << "one text for both maps";
  EXPECT_EQ(contents(depth), (std::map<std::string, int64_t>{{"APP.ONE", 1}}));
}

TEST(ObjectKeysTest, AKeyStaysWhileHeldAndUntilASweepFindsItUnusedSinceThePrevious) {
  auto keys = std::make_shared<ObjectKeys>();
  ValueMap<int64_t> m(keys);
  m.insert_or_assign("KEPT", 1);
  m.insert_or_assign("GONE", 2);
  // Remembered to show below that the next new key takes over this number.
  const uint32_t gone = keys->find("GONE");
  keys->sweep();  // both held
  EXPECT_EQ(keys->size(), 2u);

  m.erase("GONE");
  keys->sweep();  // not held, and not added since the previous sweep
  EXPECT_EQ(keys->find("GONE"), ObjectKeys::kNone);
  EXPECT_EQ(keys->find("KEPT"), 0u) << "a held key is never forgotten";

  // A key stored since the previous sweep outlives one sweep unheld, as the
  // keys of the last collection do when the next one begins.
  m.insert_or_assign("NEW", 3);
  EXPECT_EQ(keys->find("NEW"), gone) << "a forgotten key's number is given again";
  // Also releases KEPT, which was last added before the previous sweep, so the next sweep forgets
  // it while NEW survives on its mark.
  m.clear();
  keys->sweep();
  EXPECT_EQ(keys->find("NEW"), gone);
  m.insert_or_assign("NEW", 4);
  EXPECT_EQ(contents(m), (std::map<std::string, int64_t>{{"NEW", 4}}));
  m.clear();
  // The first sweep only clears the mark that storing NEW again had set; the second finds it
  // unmarked and unheld and forgets it.
  keys->sweep();
  keys->sweep();
  EXPECT_EQ(keys->size(), 0u);
}

TEST(ObjectKeysTest, CopiesHoldTheirKeysAndReleaseThemWhenDestroyed) {
  auto keys = std::make_shared<ObjectKeys>();
  ValueMap<int64_t> m(keys);
  m.insert_or_assign("A", 1);
  auto copy = std::make_unique<ValueMap<int64_t>>(m);
  m.clear();
  // Two sweeps would forget an unheld key, so its survival shows that the copy took a hold of its
  // own.
  keys->sweep();
  keys->sweep();
  ASSERT_NE(keys->find("A"), ObjectKeys::kNone) << "the copy holds it";
  EXPECT_EQ(copy->at("A"), 1);

  ValueMap<int64_t> moved = std::move(*copy);
  // The moved-from map is empty, so destroying it releases nothing; a second release here would
  // upset the holder count.
  copy.reset();
  keys->sweep();
  EXPECT_EQ(moved.at("A"), 1) << "moving hands the key over";
  // Move assignment clears the target first, which releases "A". Its mark went with the earlier
  // sweeps, so one more is enough.
  moved = ValueMap<int64_t>(keys);
  keys->sweep();
  EXPECT_EQ(keys->find("A"), ObjectKeys::kNone);
}

TEST(ValueMapTest, HoldsBooleans) {
  // A plain vector of bool could not give out a bool&; the map's cells make the reference below
  // possible.
  ValueMap<bool> seen;
  seen["CHL/a/-/-"] = true;
  bool& flag = seen.at("CHL/a/-/-");
  EXPECT_TRUE(flag);
  flag = false;
  EXPECT_FALSE(seen.begin()->second);
}

}  // namespace
}  // namespace xbmetric
