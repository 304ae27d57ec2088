// Cluster status: for each cluster the connected queue manager belongs to,
// its own cluster record (channel status, suspension, repository role),
// keyed by the cluster name. One command per collection, for the queue
// manager's own name.
//
// Not thread-safe: the caller runs one operation at a time on the current
// connection.
#ifndef XBMETRIC_CLUSTER_H
#define XBMETRIC_CLUSTER_H

#include <span>
#include <string>

#include "xbmetric/status.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

void ClusterInitAttributes();
// The kind's attribute table.
std::span<const StatusAttributeSpec> ClusterTable();
zarvo::Error CollectClusterStatus();
zarvo::Error collectClusterStatus();
// Stores one reply into `out`; returns its key as the set holds it
// (statusKeyText), empty when nothing was stored.
const std::string& parseClusterData(DecodeTarget& out, const zarvo::XBCFH* header,
                                    std::span<const uint8_t> parameters);
// The same into the current connection's target.
const std::string& parseClusterData(const zarvo::XBCFH* header,
                                    std::span<const uint8_t> parameters);

inline double ClusterNormalise(const StatusAttribute& attr, int64_t v) {
  return statusNormalise(attr, v);
}

}  // namespace xbmetric

#endif  // XBMETRIC_CLUSTER_H
