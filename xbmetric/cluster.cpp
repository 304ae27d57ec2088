/*
 * Collects one status row for each cluster the queue manager reports itself in.
 * CollectClusterStatus starts the collection and collectClusterStatus sends a single inquiry,
 * whose replies go one by one to parseClusterData. The parser finds the cluster name first, makes
 * it the key, and then stores the integer attributes under that key. A helper view exists just to
 * print parameters in the trace.
 */
#include "xbmetric/cluster.h"

#include "xbmetric/globals.h"
#include "xbmetric/log.h"
#include "xbmetric/xbif.h"

namespace xbmetric {

namespace {

using Column = StatusAttributeSpec;

constexpr Column kClusterTable[] = {
    {"name", "Cluster Name", kNoPCFAttr, Column::kPseudo},
    {"status", "Cluster Status", XBIACH_CHANNEL_STATUS},
    {"suspend", "Cluster Suspend", XBIACF_SUSPEND},
    {"qmtype", "Queue Manager Type", XBIACF_Q_MGR_TYPE},
};

// A parameter as the trace prints it.
struct ParamView {
  // Holds a reference and views into the record, so it must not outlive it. Building it fills a
  // vector of strings, a cost the parser pays only when tracing is on.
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
  traceEntry("ClusterInitAttributes");
  statusInitAttributes(OBJ_CLUSTER, kClusterTable);
  traceExit("ClusterInitAttributes", 0);
}

zarvo::Error CollectClusterStatus() {
  traceEntry("CollectClusterStatus");
  statusBeginCollection(OBJ_CLUSTER, kClusterTable, false);
  const zarvo::Error err = collectClusterStatus();
  traceExitErr("CollectClusterStatus", 0, err);
  return err;
}

zarvo::Error collectClusterStatus() {
  traceEntry("collectClusterStatus");
  // Asks for the queue manager's own name, so the replies are its own records, one per cluster,
  // and not those of its neighbours.
  const StatusCommand command{
      XBCMD_INQUIRE_CLUSTER_Q_MGR,
      {pcfString(XBCA_CLUSTER_Q_MGR_NAME, currentConnection().si.resolvedQMgrName)}};
  const zarvo::Error err = statusExchange(
      command,
      [](const zarvo::XBCFH& h, std::span<const uint8_t> b) { (void)parseClusterData(&h, b); });
  traceExitErr("collectClusterStatus", 0, err);
  return err;
}

const std::string& parseClusterData(const zarvo::XBCFH* header,
                                    std::span<const uint8_t> parameters) {
  traceEntry("parseClusterData");
  const std::span<const zarvo::PCFRecord> params = statusObjectRecords(header, parameters);
  // The name is looked for in a pass of its own, because the attributes may come before it and
  // need the key to be stored.
  std::string_view name;
  for (const zarvo::PCFRecord& p : params) {
    // Cuts at the first null byte as well as trimming, so "CLUS.LOGISTICS" followed by a null and
    // leftover bytes still gives the plain name.
    if (p.Parameter == XBCA_CLUSTER_NAME) name = zarvo::trimmedToNull(firstString(p));
  }
  if (name.empty()) {  // a record without its cluster's name identifies nothing
    traceExit("parseClusterData", 1);
    return statusNoKey();
  }
  StatusSet& set = *GetObjectStatus(globals().currentConnectionKey, OBJ_CLUSTER);
  const std::string& key = statusKeyText(set, name);
  statusSetString(set, "name", key, key);
  // Read once per reply, so that the loop does not ask again for each parameter.
  const bool trace = tracing();
  for (const zarvo::PCFRecord& p : params) {
    if (trace) {
      const ParamView view(p);
      const zarvo::Arg args[] = {zarvo::Arg(view)};
      currentLogger()->Trace("parseClusterData - looking at elem %+v", args);
    }
    (void)statusGetIntAttributes(set, p, key);
  }
  traceExitF("parseClusterData", 0, "Key: %s", key);
  return key;
}

}  // namespace xbmetric
