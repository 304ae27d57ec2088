// Buffer pool and page set usage of a Vantor queue manager: one usage command
// per collection fills two sets, the buffer pools' (keyed by pool number) and
// the page sets' (keyed by page set number). Usage records of other types,
// such as log data sets, are ignored.
//
// Not thread-safe: the caller runs one operation at a time on the current
// connection.
#ifndef XBMETRIC_USAGE_H
#define XBMETRIC_USAGE_H

#include <cstdint>
#include <span>
#include <string>

#include "xbmetric/status.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// Builds both tables once per connection.
void UsageInitAttributes();
// The two kinds' attribute tables.
std::span<const StatusAttributeSpec> BufferPoolTable();
std::span<const StatusAttributeSpec> PageSetTable();
zarvo::Error CollectUsageStatus();
zarvo::Error collectUsageStatus();
// Stores one usage record in the set of its type, `pools` or `pageSets`
// (decoding with the scratch of `pools`); returns its key as the set holds
// it (statusKeyText), empty when nothing was stored.
const std::string& parseUsageData(DecodeTarget& pools, DecodeTarget& pageSets,
                                  const zarvo::XBCFH* header, std::span<const uint8_t> parameters);
// The same into the current connection's targets.
const std::string& parseUsageData(const zarvo::XBCFH* header, std::span<const uint8_t> parameters);

// The label words of a buffer pool's location and page class; empty for
// values without one.
std::string usageLocationWord(int64_t location);
std::string usagePageClassWord(int64_t pageClass);

inline double UsageNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric

#endif  // XBMETRIC_USAGE_H
