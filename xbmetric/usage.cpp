/*
 * Turns the replies to one usage command into two status sets, one for buffer pools and one for
 * page sets. A collection first begins both sets, then sends the command, and each reply is handed
 * to parseUsageData. That function reads a record twice: the first pass finds its type and its
 * identifying number, the second stores the integer attributes under the key made from them. The
 * tables at the top say which columns each set has and which PCF attribute fills them.
 */
#include "xbmetric/usage.h"

#include "xbmetric/globals.h"
#include "xbmetric/log.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// The kPseudo columns have no PCF attribute to be filled from; parseUsageData sets them by name,
// so a name changed here must change there too. The others are filled from the attribute in their
// third field.
constexpr Column kBufferPoolTable[] = {
    {"id", "Buffer Pool ID", kNoPCFAttr, Column::kPseudo},
    {"location", "Buffer Pool Location", kNoPCFAttr, Column::kPseudo},
    {"pageclass", "Buffer Pool Class", kNoPCFAttr, Column::kPseudo},
    {"buffers_free", "Free buffers", XBIACF_USAGE_FREE_BUFF},
    {"buffers_free_percent", "Free buffers percent", XBIACF_USAGE_FREE_BUFF_PERC},
    {"buffers_total", "Total buffers", XBIACF_USAGE_TOTAL_BUFFERS},
};

// The bufferpool column holds the number of the pool that the page set uses, the same text that is
// the key in the buffer pool set, so the two can be joined on it.
constexpr Column kPageSetTable[] = {
    {"id", "Pageset ID", kNoPCFAttr, Column::kPseudo},
    {"bufferpool", "Buffer Pool ID", kNoPCFAttr, Column::kPseudo},
    {"pages_total", "Total pages", XBIACF_USAGE_TOTAL_PAGES},
    {"pages_unused", "Unused pages", XBIACF_USAGE_UNUSED_PAGES},
    {"pages_nonpersistent", "Non-persistent pages", XBIACF_USAGE_NONPERSIST_PAGES},
    {"pages_persistent", "Persistent pages", XBIACF_USAGE_PERSIST_PAGES},
    {"status", "Status", XBIACF_PAGESET_STATUS},
    {"expansion_count", "Expansion Count", XBIACF_USAGE_EXPAND_COUNT},
};

struct Word {
  int64_t value;
  const char* word;
};
constexpr Word kLocations[] = {
    {XBBPLOCATION_BELOW, "Below"},
    {XBBPLOCATION_ABOVE, "Above"},
    {XBBPLOCATION_SWITCHING_ABOVE, "Switching Above"},
    {XBBPLOCATION_SWITCHING_BELOW, "Switching Below"},
};
constexpr Word kPageClasses[] = {
    {XBPAGECLAS_4KB, "4KB"},
    {XBPAGECLAS_FIXED4KB, "Fixed4KB"},
};

// The array size is deduced, so a word added to a table needs no change here. A value outside the
// table gives an empty string, not an error.
template <size_t N>
std::string wordOf(const Word (&words)[N], int64_t v) {
  for (const Word& w : words) {
    if (w.value == v) return w.word;
  }
  return {};
}

// What the first pass reads from a usage record.
struct UsageRecord {
  int64_t type = -1;  // none given
  std::string pageSet, bufferPool, location, pageClass;
};

}  // namespace

std::string usageLocationWord(int64_t location) {
  return wordOf(kLocations, location);
}

std::string usagePageClassWord(int64_t pageClass) {
  return wordOf(kPageClasses, pageClass);
}

void UsageInitAttributes() {
  TraceScope trace("UsageInitAttributes");
  statusInitAttributes(OBJ_BUFFER_POOL, kBufferPoolTable);
  statusInitAttributes(OBJ_PAGE_SET, kPageSetTable);
}

std::span<const StatusAttributeSpec> BufferPoolTable() {
  return kBufferPoolTable;
}

std::span<const StatusAttributeSpec> PageSetTable() {
  return kPageSetTable;
}

zarvo::Error CollectUsageStatus() {
  TraceScope trace("CollectUsageStatus");
  // Both sets are begun before the command is sent, since the replies to this one command may fill
  // either of them.
  statusBeginCollection(OBJ_BUFFER_POOL, kBufferPoolTable, false);
  statusBeginCollection(OBJ_PAGE_SET, kPageSetTable, false);
  return trace.exit(collectUsageStatus());
}

zarvo::Error collectUsageStatus() {
  TraceScope trace("collectUsageStatus");
  DecodeTarget pools = currentTarget(OBJ_BUFFER_POOL);
  DecodeTarget pageSets = currentTarget(OBJ_PAGE_SET);
  // The callback refers to the two local targets, which live until the exchange returns. The key
  // it gets back is dropped, because this collection does not mark keys as seen.
  return trace.exit(statusExchange({XBCMD_INQUIRE_USAGE, {}},
                                   [&](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
                                     (void)parseUsageData(pools, pageSets, &h, b);
                                   }));
}

const std::string& parseUsageData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters) {
  DecodeTarget pools = currentTarget(OBJ_BUFFER_POOL);
  DecodeTarget pageSets = currentTarget(OBJ_PAGE_SET);
  return parseUsageData(pools, pageSets, header, parameters);
}

const std::string& parseUsageData(DecodeTarget& pools, DecodeTarget& pageSets,
                                  const zarvo::XBCFH* header, std::span<const uint8_t> parameters) {
  TraceScope trace("parseUsageData");
  // The records are decoded into the scratch of pools even for a page set, because the type is not
  // known until they have been read.
  const std::span<const zarvo::PCFRecord> params =
      statusObjectRecords(pools.scratch, header, parameters);
  if (params.empty()) {
    trace.exitAt(1);
    return statusNoKey();
  }
  UsageRecord r;
  for (const zarvo::PCFRecord& p : params) {
    const int64_t v = firstInt(p);
    switch (p.Parameter) {
      case XBIA_PAGESET_ID:
        // Kept as text so that empty can mean absent: pool or page set 0 becomes "0" and is a
        // valid key.
        r.pageSet = std::to_string(v);
        break;
      case XBIACF_USAGE_TYPE:
        // Leaving from within the first pass is enough to ignore the record, as nothing has been
        // stored yet.
        if (v != XBIACF_USAGE_PAGESET && v != XBIACF_USAGE_BUFFER_POOL) {
          trace.exitAt(2);
          return statusNoKey();  // a data set record, or another kind
        }
        r.type = v;
        break;
      case XBIACF_BUFFER_POOL_ID:
        r.bufferPool = std::to_string(v);
        break;
      case XBIACF_BUFFER_POOL_LOCATION:
        r.location = usageLocationWord(v);
        break;
      case XBIACF_PAGECLAS:
        r.pageClass = usagePageClassWord(v);
        break;
      default:
        break;
    }
  }
  // A record that gave no type still has -1 here and is handled as a page set.
  const bool pool = r.type == XBIACF_USAGE_BUFFER_POOL;
  // A page set record can carry both numbers, so the type decides which one identifies it: page
  // set 3 in pool 1 gets the key "3" and the bufferpool value "1".
  const std::string& number = pool ? r.bufferPool : r.pageSet;
  if (number.empty()) {  // a record without its number identifies nothing
    trace.exitAt(3);
    return statusNoKey();
  }
  StatusSet& set = (pool ? pools : pageSets).set;
  const std::string& key = statusKeyText(set, number);
  if (pool) {
    // A location or page class that was absent or has no word is stored as an empty string.
    statusSetString(set, "id", key, r.bufferPool);
    statusSetString(set, "location", key, r.location);
    statusSetString(set, "pageclass", key, r.pageClass);
  } else {
    statusSetString(set, "id", key, r.pageSet);
    statusSetString(set, "bufferpool", key, r.bufferPool);
  }
  // The second pass has to wait for the key, since the type and number may come after the values
  // in the record.
  for (const zarvo::PCFRecord& p : params) (void)statusGetIntAttributes(set, p, key);
  trace.exitF("Key: %s", key);
  return key;
}

}  // namespace xbmetric
