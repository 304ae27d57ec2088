/*
 * Collects the cluster status of the connected queue manager into one row per cluster name.
 * CollectClusterStatus begins a collection and sends one inquiry for the queue manager's own name.
 * Each reply is then decoded into the current status set, first to find the cluster name that
 * serves as the key and then to store the integer columns.
 */
#include "xbmetric/cluster.h"

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/xbif.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

// There are no delta columns here, so each value is stored without regard to earlier collections.
constexpr Column kClusterTable[] = {
    {"name", "Cluster Name", kNoPCFAttr, Column::kPseudo},
    {"status", "Cluster Status", XBIACH_CHANNEL_STATUS},
    {"suspend", "Cluster Suspend", XBIACF_SUSPEND},
    {"qmtype", "Queue Manager Type", XBIACF_Q_MGR_TYPE},
};

// A parameter as the trace prints it.
struct ParamView {
  // The view holds a reference to the record and views of its strings, so it must not outlive the
  // record.
  explicit ParamView(const zarvo::PCFRecord& r) : p(r), ints(r.Int64Values()) {
    for (size_t i = 0; i < r.StringCount(); i++) strings.push_back(r.String(i));
  }
  const zarvo::PCFRecord& p;
  std::span<const int64_t> ints;
  std::vector<std::string_view> strings;
};
void describeFields(zarvo::FieldWriter& w, const ParamView& v) {
  w.field("Type", v.p.Type)
      .field("Parameter", v.p.Parameter)
      .field("Int64Value", v.ints)
      .field("String", v.strings);
}

}  // namespace

void ClusterInitAttributes() {
  TraceScope trace("ClusterInitAttributes");
  statusInitAttributes(OBJ_CLUSTER, kClusterTable);
}

std::span<const StatusAttributeSpec> ClusterTable() {
  return kClusterTable;
}

zarvo::Error CollectClusterStatus() {
  TraceScope trace("CollectClusterStatus");
  statusBeginCollection(OBJ_CLUSTER, kClusterTable, false);
  // Unlike the channel kinds, nothing is marked or pruned afterwards, as no counters are carried
  // from one collection to the next.
  return trace.exit(collectClusterStatus());
}

zarvo::Error collectClusterStatus() {
  TraceScope trace("collectClusterStatus");
  // The filter is the resolved name of the connected queue manager, so the inquiry is about its
  // own entries and not those of other members.
  const StatusCommand command{
      XBCMD_INQUIRE_CLUSTER_Q_MGR,
      {pcfString(XBCA_CLUSTER_Q_MGR_NAME, currentConnection().si.resolvedQMgrName)}};
  DecodeTarget target = currentTarget(OBJ_CLUSTER);
  return trace.exit(statusExchange(command, [&](const zarvo::XBCFH& h, std::span<const uint8_t> b) {
    (void)parseClusterData(target, &h, b);
  }));
}

const std::string& parseClusterData(const zarvo::XBCFH* header,
                                    std::span<const uint8_t> parameters) {
  DecodeTarget target = currentTarget(OBJ_CLUSTER);
  return parseClusterData(target, header, parameters);
}

const std::string& parseClusterData(DecodeTarget& out, const zarvo::XBCFH* header,
                                    std::span<const uint8_t> parameters) {
  TraceScope trace("parseClusterData");
  const std::span<const zarvo::PCFRecord> params =
      statusObjectRecords(out.scratch, header, parameters);
  std::string_view name;
  // The records are read twice because the integers are stored under the key, and the name may
  // come after them in the reply.
  for (const zarvo::PCFRecord& p : params) {
    if (p.Parameter == XBCA_CLUSTER_NAME) name = zarvo::trimmedToNull(firstString(p));
  }
  // This also covers a reply without any records, since the loop then leaves the name empty.
  if (name.empty()) {  // a record without its cluster's name identifies nothing
    trace.exitAt(1);
    return statusNoKey();
  }
  StatusSet& set = out.set;
  const std::string& key = statusKeyText(set, name);
  // The key is the cluster name itself, so it also serves as the value of the name column.
  statusSetString(set, "name", key, key);
  // Asked once per reply; with tracing off, no view and no list of strings is built for the
  // parameters.
  const bool traced = tracing();
  for (const zarvo::PCFRecord& p : params) {
    if (traced) {
      const ParamView view(p);
      const zarvo::Arg args[] = {zarvo::Arg(view)};
      currentLogger()->Trace("parseClusterData - looking at elem %+v", args);
    }
    (void)statusGetIntAttributes(set, p, key);
  }
  trace.exitF("Key: %s", key);
  return key;
}

}  // namespace xbmetric
