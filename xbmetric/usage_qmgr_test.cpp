// Buffer pool and page set usage against the demo and Vantor queue managers.
#include <gtest/gtest.h>

#include "xbmetric/globals.h"
#include "xbmetric/testing/scenariotest.h"
#include "xbmetric/testing/statusvalues.h"
#include "xbmetric/usage.h"

namespace xbmetric {
namespace {

using testing::DemoTest;
using testing::intValue;
using testing::keysOf;
using testing::statusSet;
using testing::textValue;
using testing::VantorTest;

// The one CollectUsageStatus call has to fill both sets. A data set record that slipped through
// would show up as an extra key in one of the two exact key lists.
TEST_F(VantorTest, BufferPoolsAndPageSetsWithDataSetRecordsIgnored) {
  ASSERT_TRUE(CollectUsageStatus().ok());
  EXPECT_EQ(keysOf(OBJ_BUFFER_POOL), (std::vector<std::string>{"0", "1", "2"}));
  EXPECT_EQ(keysOf(OBJ_PAGE_SET), (std::vector<std::string>{"0", "1", "2", "3"}));
  EXPECT_EQ(textValue(OBJ_BUFFER_POOL, "location", "2"), "Switching Above");
  EXPECT_EQ(textValue(OBJ_BUFFER_POOL, "pageclass", "1"), "Fixed4KB");
  EXPECT_EQ(intValue(OBJ_BUFFER_POOL, "buffers_total", "1"), 200000);
  // The pool number is stored as text, so it equals a key of the buffer pool set: page set 3 uses
  // pool "2", checked above.
  EXPECT_EQ(textValue(OBJ_PAGE_SET, "bufferpool", "3"), "2");
  EXPECT_EQ(intValue(OBJ_PAGE_SET, "pages_total", "2"), 200000);
  EXPECT_EQ(intValue(OBJ_PAGE_SET, "expansion_count", "2"), 3);
  // Status stays a number here, where location and page class become words.
  EXPECT_EQ(intValue(OBJ_PAGE_SET, "status", "3"), XBUSAGE_PS_SUSPENDED);
}

}  // namespace
}  // namespace xbmetric
