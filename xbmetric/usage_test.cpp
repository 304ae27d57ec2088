/*
 * Feeds hand-built usage records to parseUsageData and checks what reaches the buffer pool and
 * page set sets, with no queue manager involved. The fixture sets up a new connection record and
 * the attribute tables before each of its tests, which then parse records and read the sets back
 * by object type, attribute and key. The label word functions are tested without the fixture, as
 * they take plain numbers.
 */
#include "xbmetric/usage.h"

#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/testing/replies.h"
#include "xbmetric/testing/statusvalues.h"

namespace xbmetric {
namespace {

using testing::intValue;
using testing::keysOf;
using testing::ReplyBuilder;
using testing::textValue;

// The order in SetUp matters: the connection record must exist before its platform can be set, and
// the tables must be built before a record is parsed into them.
class UsageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    initConnection("");
    currentConnection().si.platform = XBPL_VANTOR;
    UsageInitAttributes();
  }
  // Returns a copy, so a key stays readable after a later parse, whatever then happens to the
  // string that parseUsageData refers to.
  static std::string parse(const ReplyBuilder& r) {
    return parseUsageData(&r.header(), r.parameters());
  }
};

TEST_F(UsageTest, BufferPoolsAndPageSetsGoToTheirOwnSets) {
  ReplyBuilder pool(XBCMD_INQUIRE_USAGE, XBCFT_XR_ITEM);
  pool.integer(XBIACF_USAGE_TYPE, XBIACF_USAGE_BUFFER_POOL)
      .integer(XBIACF_BUFFER_POOL_ID, 2)
      .integer(XBIACF_USAGE_FREE_BUFF, 6000)
      .integer(XBIACF_USAGE_FREE_BUFF_PERC, 30)
      .integer(XBIACF_USAGE_TOTAL_BUFFERS, 20000)
      .integer(XBIACF_BUFFER_POOL_LOCATION, XBBPLOCATION_SWITCHING_ABOVE)
      .integer(XBIACF_PAGECLAS, XBPAGECLAS_FIXED4KB);
  ReplyBuilder pageSet(XBCMD_INQUIRE_USAGE, XBCFT_XR_ITEM);
  // Page set 3 uses pool 1, so a key taken from the wrong parameter would come out as "1".
  pageSet.integer(XBIACF_USAGE_TYPE, XBIACF_USAGE_PAGESET)
      .integer(XBIA_PAGESET_ID, 3)
      .integer(XBIACF_BUFFER_POOL_ID, 1)
      .integer(XBIACF_USAGE_TOTAL_PAGES, 20000)
      .integer(XBIACF_USAGE_UNUSED_PAGES, 19000)
      .integer(XBIACF_USAGE_PERSIST_PAGES, 600)
      .integer(XBIACF_USAGE_NONPERSIST_PAGES, 400)
      .integer(XBIACF_PAGESET_STATUS, 4)
      .integer(XBIACF_USAGE_EXPAND_COUNT, 2);
  EXPECT_EQ(parse(pool), "2");
  EXPECT_EQ(parse(pageSet), "3");
  EXPECT_EQ(keysOf(OBJ_BUFFER_POOL), std::vector<std::string>{"2"});
  EXPECT_EQ(keysOf(OBJ_PAGE_SET), std::vector<std::string>{"3"});

  EXPECT_EQ(textValue(OBJ_BUFFER_POOL, "id", "2"), "2");
  EXPECT_EQ(textValue(OBJ_BUFFER_POOL, "location", "2"), "Switching Above");
  EXPECT_EQ(textValue(OBJ_BUFFER_POOL, "pageclass", "2"), "Fixed4KB");
  EXPECT_EQ(intValue(OBJ_BUFFER_POOL, "buffers_free", "2"), 6000);
  EXPECT_EQ(intValue(OBJ_BUFFER_POOL, "buffers_free_percent", "2"), 30);
  EXPECT_EQ(intValue(OBJ_BUFFER_POOL, "buffers_total", "2"), 20000);

  EXPECT_EQ(textValue(OBJ_PAGE_SET, "id", "3"), "3");
  EXPECT_EQ(textValue(OBJ_PAGE_SET, "bufferpool", "3"), "1");
  const struct {
    const char* attr;
    int64_t want;
  } want[] = {{"pages_total", 20000},       {"pages_unused", 19000}, {"pages_persistent", 600},
              {"pages_nonpersistent", 400}, {"status", 4},           {"expansion_count", 2}};
  for (const auto& w : want) {
    SCOPED_TRACE(w.attr);
    EXPECT_EQ(intValue(OBJ_PAGE_SET, w.attr, "3"), w.want);
  }
}

TEST_F(UsageTest, OtherRecordsAreIgnored) {
  ReplyBuilder dataSet(XBCMD_INQUIRE_USAGE, XBCFT_XR_ITEM);
  // The page set id comes before the type, so a parser that stored the record on seeing the id
  // would fail here.
  dataSet.integer(XBIA_PAGESET_ID, 1)
      .integer(XBIACF_USAGE_TYPE, XBIACF_USAGE_DATA_SET)
      .integer(XBIACF_USAGE_TOTAL_PAGES, 5);
  EXPECT_EQ(parse(dataSet), "");
  ReplyBuilder failed(XBCMD_INQUIRE_USAGE, XBCFT_XR_ITEM);
  // Type and id would be enough for a page set entry; the failure alone keeps this record out.
  failed.integer(XBIACF_USAGE_TYPE, XBIACF_USAGE_PAGESET).integer(XBIA_PAGESET_ID, 1);
  failed.failed(XBRCCF_PARM_VALUE_ERROR);
  EXPECT_EQ(parse(failed), "");
  EXPECT_TRUE(keysOf(OBJ_PAGE_SET).empty());
  EXPECT_TRUE(keysOf(OBJ_BUFFER_POOL).empty());
}

TEST_F(UsageTest, ARecordWithoutATypeIsAPageSet) {
  ReplyBuilder r(XBCMD_INQUIRE_USAGE, XBCFT_XR_ITEM);
  // Zero is a real page set and pool number: the key is "0", distinct from the empty text that
  // means nothing was stored.
  r.integer(XBIA_PAGESET_ID, 0)
      .integer(XBIACF_BUFFER_POOL_ID, 0)
      .integer(XBIACF_USAGE_TOTAL_PAGES, 10000);
  EXPECT_EQ(parse(r), "0");
  EXPECT_EQ(intValue(OBJ_PAGE_SET, "pages_total", "0"), 10000);
  EXPECT_EQ(textValue(OBJ_PAGE_SET, "bufferpool", "0"), "0");
}

TEST(UsageWordsTest, LocationsAndPageClasses) {
  // Values 2 and 3 have a location word but no page class word; 4 and -1 have neither and give
  // empty text.
  const struct {
    int64_t v;
    const char* location;
    const char* pageClass;
  } cases[] = {{0, "Below", "4KB"},
               {1, "Above", "Fixed4KB"},
               {2, "Switching Above", ""},
               {3, "Switching Below", ""},
               {4, "", ""},
               {-1, "", ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.v);
    EXPECT_EQ(usageLocationWord(c.v), c.location);
    EXPECT_EQ(usagePageClassWord(c.v), c.pageClass);
  }
}

}  // namespace
}  // namespace xbmetric
