// Subscription status: one row per subscription, keyed by its identifier in
// lower-case hexadecimal. The messages received are a delta per
// subscription, pruned to the subscriptions of the latest collection.
//
// Not thread-safe: the caller runs one operation at a time on the current
// connection.
#ifndef XBMETRIC_SUB_H
#define XBMETRIC_SUB_H

#include <chrono>
#include <span>
#include <string>

#include "xbmetric/status.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

void SubInitAttributes();
// The kind's attribute table.
std::span<const StatusAttributeSpec> SubTable();
// One collection over the comma-separated subscription name patterns; the
// error is the last pattern's.
zarvo::Error CollectSubStatus(const std::string& patterns);
zarvo::Error collectSubStatus(const std::string& pattern);
// Stores one reply into `out`; returns its key as the set holds it
// (statusKeyText), empty when nothing was stored.
const std::string& parseSubData(DecodeTarget& out, const zarvo::XBCFH* header,
                                std::span<const uint8_t> parameters,
                                std::chrono::system_clock::time_point now);
// The same into the current connection's target.
const std::string& parseSubData(
    const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

inline double SubNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric

#endif  // XBMETRIC_SUB_H
