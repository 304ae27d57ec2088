#include "xbmetric/qmgr.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <variant>
#include <vector>

#include "xbmetric/globals.h"
#include "xbmetric/log.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// Row filters for the table below. They read the platform of the connection, which therefore has
// to be known before the table is built.
bool onVantor(const connectionInfo& ci) {
  return ci.si.platform == XBPL_VANTOR;
}
bool notOnVantor(const connectionInfo& ci) {
  return ci.si.platform != XBPL_VANTOR;
}

constexpr Column kQueueManagerTable[] = {
    {"name", "Queue Manager Name", kNoPCFAttr, Column::kPseudo},
    {"max_channels", "Max Channels", kNoPCFAttr, 0, -1, onVantor},
    {"max_tcp_channels", "Max TCP Channels", kNoPCFAttr, 0, -1, onVantor},
    {"max_active_channels", "Max Active Channels", kNoPCFAttr, 0, -1, onVantor},
    {"uptime", "Up time", kNoPCFAttr, 0, -1, notOnVantor},
    {"connection_count", "Connection Count", XBIACF_CONNECTION_COUNT, 0, -1, notOnVantor},
    {"channel_initiator_status", "Channel Initiator Status", XBIACF_CHINIT_STATUS, 0, -1,
     notOnVantor},
    {"command_server_status", "Command Server Status", XBIACF_CMD_SERVER_STATUS, 0, -1,
     notOnVantor},
    {"active_listeners", "Active Listener Count", kNoPCFAttr, 0, -1, notOnVantor},
    {"log_extent_current", "Log Current Extent", kNoPCFAttr, 0, -1, notOnVantor},
    {"log_extent_media", "Log Media Extent", kNoPCFAttr, 0, -1, notOnVantor},
    {"log_extent_archive", "Log Archive Extent", kNoPCFAttr, 0, -1, notOnVantor},
    {"log_extent_restart", "Log Restart Recovery Extent", kNoPCFAttr, 0, -1, notOnVantor},
    {"log_size_media", "Log Media Size", XBIACF_MEDIA_LOG_SIZE, 0, -1, notOnVantor},
    {"log_size_archive", "Log Archive Size", XBIACF_ARCHIVE_LOG_SIZE, 0, -1, notOnVantor},
    {"log_size_restart", "Log Restart Recovery Size", XBIACF_RESTART_LOG_SIZE, 0, -1, notOnVantor},
    {"log_size_reusable", "Log Reusable Size", XBIACF_REUSABLE_LOG_SIZE, 0, -1, notOnVantor},
    {"status", kQMgrStatusDescription, XBIACF_Q_MGR_STATUS},
};

// The extent names of a status reply and the attribute each fills.
struct ExtentRow {
  int32_t parameter;
  const char* attribute;
};
// Extent names arrive as strings, so the integer matching cannot store them. Each attribute here
// must also be a row of kQueueManagerTable.
constexpr ExtentRow kExtents[] = {
    {XBCACF_CURRENT_LOG_EXTENT_NAME, "log_extent_current"},
    {XBCACF_RESTART_LOG_EXTENT_NAME, "log_extent_restart"},
    {XBCACF_MEDIA_LOG_EXTENT_NAME, "log_extent_media"},
    {XBCACF_ARCHIVE_LOG_EXTENT_NAME, "log_extent_archive"},
};

constexpr int64_t kBytesPerMB = int64_t{1024} * 1024;

// The current connection must have an OBJ_QMGR set, as the result is dereferenced directly.
StatusSet& qmgrSet() {
  return *GetObjectStatus(globals().currentConnectionKey, OBJ_QMGR);
}

// Gives an empty string when the selector is missing or its value is not text; get_if returns null
// for another type where std::get would throw.
std::string textAttr(const zarvo::XBAttrMap& m, int32_t selector) {
  const auto it = m.find(selector);
  if (it == m.end()) return {};
  const auto* s = std::get_if<std::string>(&it->second);
  return s == nullptr ? std::string() : trimToNull(*s);
}

// Removes every occurrence of `part` from `s`.
void eraseAll(std::string& s, std::string_view part) {
  // The search resumes where the text was removed, so adjacent occurrences are found too. `part`
  // must not be empty: it would match forever without shortening the string.
  for (size_t at = s.find(part); at != std::string::npos; at = s.find(part, at)) {
    s.erase(at, part.size());
  }
}

}  // namespace

void QueueManagerInitAttributes() {
  TraceScope trace("QueueManagerInitAttributes");
  statusInitAttributes(OBJ_QMGR, kQueueManagerTable);
}

std::span<const StatusAttributeSpec> QueueManagerTable() {
  return kQueueManagerTable;
}

zarvo::Error CollectQueueManagerStatus() {
  TraceScope trace("CollectQueueManagerStatus");
  statusBeginCollection(OBJ_QMGR, kQueueManagerTable, false);
  zarvo::Error err;
  if (currentConnection().si.platform == XBPL_VANTOR) {
    err = collectQueueManagerAttrsVANTOR();
  } else {
    err = collectQueueManagerAttrsDist();
    if (err.ok()) err = collectQueueManagerListeners();
    if (err.ok()) err = collectQueueManagerStatus(OBJ_QMGR);
  }
  return trace.exit(std::move(err));
}

zarvo::Error collectQueueManagerAttrsVANTOR() {
  TraceScope trace("collectQueueManagerAttrsVANTOR");
  const zarvo::Result<zarvo::XBAttrMap> inquired =
      statusConnection().si.qMgrObject.Inq({XBCA_Q_MGR_NAME, XBCA_Q_MGR_DESC, XBIA_ACTIVE_CHANNELS,
                                            XBIA_TCP_CHANNELS, XBIA_MAX_CHANNELS});
  if (inquired.failed()) {
    return trace.exitAt(1).exit(inquired.error());
  }
  const zarvo::XBAttrMap& values = inquired.value();
  const std::string key = textAttr(values, XBCA_Q_MGR_NAME);
  StatusSet& set = qmgrSet();
  statusSetInt(set, "max_active_channels", key, zarvo::AttrInt(values, XBIA_ACTIVE_CHANNELS));
  statusSetInt(set, "max_channels", key, zarvo::AttrInt(values, XBIA_MAX_CHANNELS));
  statusSetInt(set, "max_tcp_channels", key, zarvo::AttrInt(values, XBIA_TCP_CHANNELS));
  statusSetString(set, "name", key, key);
  // A Vantor queue manager that answers is running; it has no status command.
  statusSetInt(set, "status", key, XBQMSTA_RUNNING);
  ObjInfo& qm = globals().queueManagerObject;
  qm.Description = textAttr(values, XBCA_Q_MGR_DESC);
  qm.QMgrName = key;
  return trace.exit({});
}

zarvo::Error collectQueueManagerAttrsDist() {
  TraceScope trace("collectQueueManagerAttrsDist");
  const zarvo::Result<zarvo::XBAttrMap> inquired =
      statusConnection().si.qMgrObject.Inq({XBCA_Q_MGR_NAME, XBCA_Q_MGR_DESC});
  if (inquired.failed()) {
    return trace.exitAt(1).exit(inquired.error());
  }
  const zarvo::XBAttrMap& values = inquired.value();
  const std::string key = textAttr(values, XBCA_Q_MGR_NAME);
  statusSetString(qmgrSet(), "name", key, key);
  ObjInfo& qm = globals().queueManagerObject;
  qm.Description = textAttr(values, XBCA_Q_MGR_DESC);
  qm.QMgrName = key;
  return trace.exit({});
}

zarvo::Error collectQueueManagerListeners() {
  TraceScope trace("collectQueueManagerListeners");
  int count = 0;
  const StatusCommand command{XBCMD_INQUIRE_LISTENER_STATUS,
                              {pcfString(XBCACH_LISTENER_NAME, "*")}};
  const zarvo::Error err =
      statusExchange(command, [&count](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
        if (parseQMgrListeners(&h, b)) count++;
      });
  const std::string& name = globals().queueManagerObject.QMgrName;
  logDebug("Getting listener count for %s as %d", name, count);
  if (!name.empty()) statusSetInt(qmgrSet(), "active_listeners", name, count);
  return trace.exit(err);
}

bool parseQMgrListeners(const zarvo::XBCFH* header, std::span<const uint8_t> parameters) {
  if (header == nullptr || header->ParameterCount == 0 || header->CompCode == XBCC_FAILED) {
    return false;
  }
  // Every listener status record is a running listener; its contents do not
  // matter, but it must decode.
  (void)statusReplyRecords(*header, parameters);
  return true;
}

zarvo::Error collectQueueManagerStatus(int kind) {
  TraceScope trace("collectQueueManagerStatus");
  const StatusCommand command{XBCMD_INQUIRE_Q_MGR_STATUS, {}};
  DecodeTarget target = currentTarget(OBJ_QMGR);
  return trace.exit(
      statusExchange(command, [&, kind](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
        (void)parseQMgrData(target, globals().queueManagerObject, kind, &h, b,
                            std::chrono::system_clock::now());
      }));
}

const std::string& parseQMgrData(int kind, const zarvo::XBCFH* header,
                                 std::span<const uint8_t> parameters,
                                 std::chrono::system_clock::time_point now) {
  DecodeTarget target = currentTarget(OBJ_QMGR);
  return parseQMgrData(target, globals().queueManagerObject, kind, header, parameters, now);
}

const std::string& parseQMgrData(DecodeTarget& out, ObjInfo& qmgr, int /*kind*/,
                                 const zarvo::XBCFH* header, std::span<const uint8_t> parameters,
                                 std::chrono::system_clock::time_point now) {
  TraceScope trace("parseQMgrData");
  const std::span<const zarvo::PCFRecord> params =
      statusObjectRecords(out.scratch, header, parameters);
  if (params.empty()) {
    trace.exitAt(1);
    return statusNoKey();
  }
  std::string_view name;
  for (const zarvo::PCFRecord& p : params) {
    if (p.Parameter == XBCA_Q_MGR_NAME) name = trimmedString(p);
  }
  StatusSet& set = out.set;
  const std::string& key = statusKeyText(set, name);
  statusSetString(set, "name", key, key);

  std::string_view startDate, startTime, hostName = "-";
  for (const zarvo::PCFRecord& p : params) {
    if (statusGetIntAttributes(set, p, key)) continue;
    for (const ExtentRow& e : kExtents) {
      if (p.Parameter == e.parameter)
        statusSetInt(set, e.attribute, key, logExtent(firstString(p)));
    }
    if (p.Parameter == XBCACF_Q_MGR_START_DATE) startDate = trimmedString(p);
    if (p.Parameter == XBCACF_Q_MGR_START_TIME) startTime = trimmedString(p);
    if (p.Parameter == XBCACF_HOST_NAME) hostName = trimmedString(p);
  }
  statusSetInt(set, "uptime", key, statusTimeDiff(out.facts, now, startDate, startTime));
  qmgr.HostName = hostName;
  trace.exitF("Key: %s", key);
  return key;
}

// Works on an upper-case copy so that case does not matter: s0000042.log becomes S0000042.LOG,
// then 0000042 once the prefix and suffix are erased, and 42 as a decimal number.
int64_t logExtent(std::string_view fileName) {
  std::string name(fileName);
  // toupper is undefined for negative values, hence the unsigned char parameter.
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (!name.starts_with("S") || !name.ends_with(".LOG")) return 0;
  eraseAll(name, "S");
  eraseAll(name, ".LOG");
  int64_t n = 0;
  const auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), n);
  // The whole rest must be a number. S.LOG leaves nothing and SABC.LOG leaves letters, S12X.LOG
  // would stop at the X, and a number too large for int64_t sets ec; all of these give 0.
  if (ec != std::errc() || end != name.data() + name.size()) return 0;
  return n;
}

// The name is ignored because just one host name is kept. A blank one also comes out as "-".
std::string GetQueueManagerAttribute(const std::string& /*qMgrName*/, int32_t attribute) {
  std::string v = attribute == XBCACF_HOST_NAME ? trimToNull(globals().queueManagerObject.HostName)
                                                : std::string();
  return v.empty() ? "-" : v;
}

double QueueManagerNormalise(const StatusAttribute& attr, int64_t v) {
  double f = static_cast<double>(v);
  // Relies on the four log size attributes lying within this range of numbers and no other
  // published attribute doing so. An archive size of 2 becomes 2 * 1048576 = 2097152; kNoPCFAttr
  // rows pass unscaled.
  if (attr.pcfAttr >= XBIACF_ARCHIVE_LOG_SIZE && attr.pcfAttr <= XBIACF_REUSABLE_LOG_SIZE) {
    f *= kBytesPerMB;
  }
  // Negative values are published as 0.
  return f < 0 ? 0.0 : f;
}

}  // namespace xbmetric
