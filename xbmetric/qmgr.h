// Queue manager status: one row, keyed by the queue manager's name. On a
// Vantor queue manager it holds the channel limits read from the queue
// manager object, and the status is always running; elsewhere it holds the
// run-time status, connection and listener counts, recovery log extents and
// log sizes from the status commands. The description, name and host name
// are also kept in queueManagerObject for the exporter's labels.
//
// Not thread-safe: the caller runs one operation at a time on the current
// connection.
#ifndef XBMETRIC_QMGR_H
#define XBMETRIC_QMGR_H

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "xbmetric/status.h"
#include "xbmetric/xbif.h"
#include "zarvo/base/xbierror.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

// The help text of the status attribute "status", the queue manager's run
// status; the exporter's report of a queue manager it has not reached yet
// has the same.
inline constexpr const char* kQMgrStatusDescription = "Queue Manager Status";

// Builds the table once per connection, with the rows of the connection's
// platform at that time.
void QueueManagerInitAttributes();
// The kind's attribute table.
std::span<const StatusAttributeSpec> QueueManagerTable();
// One collection. On other platforms than Vantor: the object inquiry, then
// the listener count, then the status command; the first error stops it.
zarvo::Error CollectQueueManagerStatus();
zarvo::Error collectQueueManagerAttrsVANTOR();
zarvo::Error collectQueueManagerAttrsDist();
zarvo::Error collectQueueManagerListeners();
zarvo::Error collectQueueManagerStatus(int kind);
// Stores one status reply into `out`, and its host name in `qmgr`; returns
// its key as the set holds it (statusKeyText), empty when nothing was
// stored.
const std::string& parseQMgrData(DecodeTarget& out, ObjInfo& qmgr, int kind,
                                 const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                 std::chrono::system_clock::time_point now);
// The same into the current connection's target and queueManagerObject.
const std::string& parseQMgrData(
    int kind, const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());
// Whether a listener status reply describes a listener.
bool parseQMgrListeners(const zarvo::XBCFH* header, std::span<const uint8_t> parameters);

// The number of a recovery log extent file: 123 for S0000123.LOG (any
// case), 0 for a name of another form.
int64_t logExtent(std::string_view fileName);
// The host name (XBCACF_HOST_NAME) of the last status reply; "-" before one,
// and for any other attribute.
std::string GetQueueManagerAttribute(const std::string& qMgrName, int32_t attribute);
// Log sizes, reported in megabytes, are published in bytes.
double QueueManagerNormalise(const StatusAttribute& attr, int64_t v);

}  // namespace xbmetric

#endif  // XBMETRIC_QMGR_H
