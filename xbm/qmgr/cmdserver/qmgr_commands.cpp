// Queue manager commands: its own status, its cluster records and, on
// Vantor, the usage of page sets, buffer pools and log data sets.
#include <algorithm>

#include "cmdserver/commands.h"

namespace xbqm::cmd {

// Reports the queue manager itself, its clusters and its storage by combining the context's
// QMgrInfo with scenario objects and figures worked out for the time of the request. Status writes
// a single record and has no failure path of its own. The cluster inquiry applies two patterns and
// puts the local queue manager ahead of the listed members of each cluster. Usage runs up to three
// sections in a fixed order, page sets, buffer pools and data sets, and tags each record with its
// usage type so that a reader can tell them apart.
void InquireQueueManagerStatus(const Args&, Context& ctx, ReplySet& out) {
  const QMgrInfo& qm = ctx.qmgr;
  // Evaluated once for the seconds since the start, so the extent names and sizes below all
  // describe the same moment.
  const world::LogFigures log =
      world::FiguresAt(ctx.objects.log, world::Seconds(qm.started, ctx.now));
  pcf::Writer& w = out.Item();
  w.String(XBCA_Q_MGR_NAME, qm.name);
  w.Int(XBIACF_Q_MGR_STATUS, qm.standby ? XBQMSTA_STANDBY : XBQMSTA_RUNNING);
  w.Int(XBIACF_CONNECTION_COUNT, static_cast<int32_t>(ctx.host.Connections().size()));
  w.Int(XBIACF_CHINIT_STATUS, XBSVC_STATUS_RUNNING);
  w.Int(XBIACF_CMD_SERVER_STATUS, XBSVC_STATUS_RUNNING);
  // A start date supplied in QMgrInfo wins; an empty one is derived from the start time point. The
  // time below is decided separately in the same way.
  w.String(XBCACF_Q_MGR_START_DATE,
           qm.startDate.empty() ? world::DateText(qm.started) : qm.startDate);
  w.String(XBCACF_Q_MGR_START_TIME,
           qm.startTime.empty() ? world::TimeText(qm.started) : qm.startTime);
  w.String(XBCACF_HOST_NAME, ctx.objects.hostName);
  w.String(XBCACF_CURRENT_LOG_EXTENT_NAME, world::ExtentName(log.current));
  w.String(XBCACF_RESTART_LOG_EXTENT_NAME, world::ExtentName(log.restart));
  w.String(XBCACF_MEDIA_LOG_EXTENT_NAME, world::ExtentName(log.media));
  w.String(XBCACF_ARCHIVE_LOG_EXTENT_NAME, world::ExtentName(log.archive));
  w.Int(XBIACF_ARCHIVE_LOG_SIZE, static_cast<int32_t>(log.archiveSizeMB));
  w.Int(XBIACF_MEDIA_LOG_SIZE, static_cast<int32_t>(log.mediaSizeMB));
  w.Int(XBIACF_RESTART_LOG_SIZE, static_cast<int32_t>(log.restartSizeMB));
  w.Int(XBIACF_REUSABLE_LOG_SIZE, static_cast<int32_t>(log.reusableSizeMB));
}

void InquireClusterQueueManager(const Args& a, Context& ctx, ReplySet& out) {
  const std::string pattern = *a.Str(XBCA_CLUSTER_Q_MGR_NAME);
  // Without a cluster name the pattern "*" stands in, so the request covers every cluster.
  const std::string cluster = a.Str(XBCA_CLUSTER_NAME).value_or("*");
  // Opens a new record on each call, so it may be called only after both names have matched.
  auto put = [&](const std::string& clus, const std::string& qmgr, bool full, bool suspended,
                 int32_t status) {
    pcf::Writer& w = out.Item();
    w.String(XBCA_CLUSTER_NAME, clus);
    w.String(XBCA_CLUSTER_Q_MGR_NAME, qmgr);
    w.Int(XBIACH_CHANNEL_STATUS, status);
    w.Int(XBIACF_SUSPEND, suspended ? XBSUS_YES : XBSUS_NO);
    w.Int(XBIACF_Q_MGR_TYPE, full ? XBQMT_REPOSITORY : XBQMT_NORMAL);
  };
  for (const world::Cluster& c : ctx.objects.clusters) {
    if (!world::GenericMatch(cluster, c.name)) continue;
    // The local queue manager is described by the cluster's own fields, not by a member entry.
    // Members should therefore list only the others, as its name there would produce a second
    // record.
    if (world::GenericMatch(pattern, ctx.qmgr.name)) {
      put(c.name, ctx.qmgr.name, c.fullRepository, c.suspended, c.channelStatus);
    }
    for (const world::ClusterMember& m : c.members) {
      if (world::GenericMatch(pattern, m.qmgr)) {
        put(c.name, m.qmgr, m.fullRepository, m.suspended, m.channelStatus);
      }
    }
  }
  // Also reached when the cluster filter excluded everything; the reason still depends on the
  // queue manager pattern.
  if (out.size() == 0) out.Fail(NotFound(pattern, XBRCCF_CLUSTER_Q_MGR_NOT_FOUND));
}

void InquireUsage(const Args& a, Context& ctx, ReplySet& out) {
  const std::optional<int64_t> only = a.Int(XBIA_PAGESET_ID);
  const int64_t kind = a.Int(XBIACF_USAGE_TYPE).value_or(XBIACF_ALL);
  if (kind != XBIACF_ALL && kind != XBIACF_USAGE_PAGESET && kind != XBIACF_USAGE_BUFFER_POOL &&
      kind != XBIACF_USAGE_DATA_SET) {
    out.Fail(XBRCCF_PARM_VALUE_ERROR);
    return;
  }
  // Counted from the clock's epoch and not from the queue manager's start, so a restart does not
  // set the figures back.
  const double at = world::Seconds(TimePoint{}, ctx.now);
  if (kind == XBIACF_ALL || kind == XBIACF_USAGE_PAGESET) {
    for (const world::PageSet& ps : ctx.objects.pageSets) {
      if (only && *only != ps.id) continue;
      const world::PageSetFigures f = world::FiguresAt(ps, at);
      pcf::Writer& w = out.Item();
      w.Int(XBIACF_USAGE_TYPE, XBIACF_USAGE_PAGESET);
      w.Int(XBIA_PAGESET_ID, ps.id);
      w.Int(XBIACF_BUFFER_POOL_ID, ps.bufferPool);
      w.Int(XBIACF_USAGE_TOTAL_PAGES, f.totalPages);
      w.Int(XBIACF_USAGE_UNUSED_PAGES, f.unused);
      w.Int(XBIACF_USAGE_PERSIST_PAGES, f.persistent);
      w.Int(XBIACF_USAGE_NONPERSIST_PAGES, f.nonPersistent);
      w.Int(XBIACF_PAGESET_STATUS, ps.status);
      w.Int(XBIACF_USAGE_EXPAND_COUNT, f.expansions);
    }
    // The size test works because page sets are the first section: nothing else can have written a
    // record yet. Without an identifier, an empty page set list is no error.
    if (only && out.size() == 0) {
      out.Fail(XBRCCF_PARM_VALUE_ERROR);  // no such page set
      return;
    }
  }
  // A page set identifier narrows the request to page sets, so the later sections are left out
  // even for XBIACF_ALL.
  if (only) return;
  if (kind == XBIACF_ALL || kind == XBIACF_USAGE_BUFFER_POOL) {
    for (const world::BufferPool& bp : ctx.objects.bufferPools) {
      // Varies around the configured share: 50,000 buffers at 40 percent centre on 20,000. The
      // clamp keeps the result between zero and the pool size, and the identifier feeds the seed,
      // so pool 0 uses seed 1.
      const int64_t free =
          std::clamp<int64_t>(world::Wave(bp.totalBuffers * bp.freePercent / 100.0, 0.1, at,
                                          static_cast<uint32_t>(bp.id) + 1),
                              0, bp.totalBuffers);
      pcf::Writer& w = out.Item();
      w.Int(XBIACF_USAGE_TYPE, XBIACF_USAGE_BUFFER_POOL);
      w.Int(XBIACF_BUFFER_POOL_ID, bp.id);
      w.Int(XBIACF_USAGE_FREE_BUFF, static_cast<int32_t>(free));
      // Integer division rounds down: 12,345 free of 50,000 gives 24. A pool without buffers
      // reports 0 instead of dividing by zero.
      w.Int(XBIACF_USAGE_FREE_BUFF_PERC,
            bp.totalBuffers > 0 ? static_cast<int32_t>(free * 100 / bp.totalBuffers) : 0);
      w.Int(XBIACF_USAGE_TOTAL_BUFFERS, bp.totalBuffers);
      w.Int(XBIACF_BUFFER_POOL_LOCATION, bp.location);
      w.Int(XBIACF_PAGECLAS, bp.pageClass);
    }
  }
  // A scenario without page sets gets no data set records either, and the reply is then empty
  // without being failed.
  if ((kind == XBIACF_ALL || kind == XBIACF_USAGE_DATA_SET) && !ctx.objects.pageSets.empty()) {
    // The log data sets that recovery would need: the oldest unit of work
    // and the oldest page set recovery point.
    for (int32_t type : {XBUSAGE_DS_OLDEST_ACTIVE_UOW, XBUSAGE_DS_OLDEST_PS_RECOVERY}) {
      // Each record carries only its usage type and data set type.
      pcf::Writer& w = out.Item();
      w.Int(XBIACF_USAGE_TYPE, XBIACF_USAGE_DATA_SET);
      w.Int(XBIACF_USAGE_DATA_SET_TYPE, type);
    }
  }
}

}  // namespace xbqm::cmd
