/*
 * Holds a fixed tree of statistics classes, types and elements, each element with a function that
 * computes its value from a ValueContext, and builds the topic strings that belong to the tree.
 * The tables nest from the bottom up: element tables are named in type tables, and these in
 * kClasses, which Catalogue hands out. Nothing here keeps state, so a value depends on the context
 * alone. The caller has to set the pointers that a class reads, such as c.queue for STATQ or
 * c.replica for NHAREPLICA, because they are followed without a check; only c.queueInfo may be
 * null.
 */
#include "stats/catalogue.h"

#include <algorithm>
#include <cmath>

namespace xbqm::stats {
namespace {

// Goes with levels, high and low marks and yes/no values, in contrast to kDelta.
constexpr int32_t kUnit = XBIAMO_MONITOR_UNIT;
// Goes with amounts gathered over one interval, such as calls made or bytes written.
constexpr int32_t kDelta = XBIAMO_MONITOR_DELTA;
constexpr int32_t kHundredths = XBIAMO_MONITOR_HUNDREDTHS;
// Elements in KB, MB or GB hand over the number already in that unit, although their descriptions
// speak of bytes: "RAM total bytes" is taken from ramTotalMB.
constexpr int32_t kKB = XBIAMO_MONITOR_KB;
// Values with this unit are hundredths of a percent, so 2500 stands for 25 %. Handing over plain
// percent would make an element a hundred times too small.
constexpr int32_t kPercent = XBIAMO_MONITOR_PERCENT;
constexpr int32_t kMicros = XBIAMO_MONITOR_MICROSEC;
constexpr int32_t kMB = XBIAMO_MONITOR_MB;
constexpr int32_t kGB = XBIAMO_MONITOR_GB;

// Values that the simulator has no real source for move slowly around a
// base; the seed keeps elements apart.
int64_t Moving(const ValueContext& c, double base, double swing, uint32_t seed) {
  // The floor of 0 keeps a wave that swings below its base from giving a negative size or time.
  return std::max<int64_t>(0, world::Wave(base, swing, c.at, seed));
}

// Bytes that the recovery log takes for the persistent work of an interval.
int64_t LogicalLogBytes(const ValueContext& c) {
  // Index 1 of the counter pairs is persistent work and index 0 non-persistent, here and in the
  // tables. Ten persistent puts with 10000 bytes in total and 5 commits in 10 seconds give 10000 +
  // 5120 + 640 + 40960 = 56720. The last term grows with time alone, so an idle interval still
  // logs 4096 bytes a second.
  const QMgrActivity& a = *c.qmgr;
  return a.putBytes[1] + a.gets[1] * 256 + (a.puts[1] + a.put1s[1]) * 512 + a.commits * 128 +
         static_cast<int64_t>(c.interval * 4096);  // checkpoints and the like
}

// Returns 64 bits although a depth is small, because the callers multiply it. Without queue
// information the queue counts as empty.
int64_t Depth(const ValueContext& c) {
  return c.queueInfo ? c.queueInfo->currentDepth : 0;
}

// The depth as hundredths of a percent of the maximum depth (0 without one).
int64_t DepthHundredths(const ValueContext& c) {
  const int32_t max = c.queueInfo ? c.queueInfo->def.maxDepth : 0;
  // 250 messages of at most 5000 give 2500000 / 5000 = 500, which is 5 %. The product is formed in
  // 64 bits; in 32 bits it would overflow from a depth of 214749 on. The test of max also prevents
  // a division by zero.
  return max > 0 ? Depth(c) * 10000 / max : 0;
}

// The figures follow from the uptime, not from the interval, and are worked out anew at each call,
// so an element that adds two of them calls this twice.
const world::LogFigures Log(const ValueContext& c) {
  return world::FiguresAt(c.objects->log, c.uptime);
}

// The bytes that a rate of `perSecond` gives over the interval.
double IntervalBytes(const ValueContext& c, double perSecond) {
  // 2000 bytes a second over 10 seconds give 20000. The result stays a double, so a fraction is
  // not lost before the caller scales it further.
  return perSecond * c.interval;
}

// The catalogue, written once: each type's elements, then each class's
// types, then the classes. An element's value is the expression in Q(...),
// of the ValueContext `c`.
#define Q(expr) [](const ValueContext& c) -> int64_t { return (expr); }

// CPU: Platform central processing units.
constexpr ElementDef kCpuSystemSummary[] = {
    {0, kHundredths, "User CPU time percentage", "Prozentsatz der Benutzer-CPU-Zeit",
     Q(c.host->userCpuHundredths)},
    {1, kHundredths, "System CPU time percentage", "Prozentsatz der System-CPU-Zeit",
     Q(c.host->systemCpuHundredths)},
    {2, kHundredths, "CPU load - one minute average", "CPU-Last - Durchschnitt über eine Minute",
     Q(c.host->load1)},
    {3, kHundredths, "CPU load - five minute average", "CPU-Last - Durchschnitt über fünf Minuten",
     Q(c.host->load5)},
    {4, kHundredths, "CPU load - fifteen minute average",
     "CPU-Last - Durchschnitt über fünfzehn Minuten", Q(c.host->load15)},
    {5, kPercent, "RAM free percentage", "Prozentsatz des freien RAM",
     Q(c.host->ramFreeHundredths)},
    {6, kMB, "RAM total bytes", "RAM insgesamt in Byte", Q(c.host->ramTotalMB)}};
// A lambda made by Q captures nothing, so an expression can use only c and names of namespace
// scope, and its result is converted to int64_t. The CPU rows carry kHundredths and the free RAM
// row above kPercent, yet both take host fields that are already in hundredths.
constexpr ElementDef kCpuQMgrSummary[] = {
    {0, kHundredths, "User CPU time - percentage estimate for queue manager",
     "Benutzer-CPU-Zeit - geschätzter Prozentsatz für den Warteschlangenmanager",
     Q(c.host->selfUserCpuHundredths)},
    {1, kHundredths, "System CPU time - percentage estimate for queue manager",
     "System-CPU-Zeit - geschätzter Prozentsatz für den Warteschlangenmanager",
     Q(c.host->selfSystemCpuHundredths)},
    {2, kMB, "RAM total bytes - estimate for queue manager",
     "RAM insgesamt in Byte - Schätzung für den Warteschlangenmanager", Q(c.host->selfRamMB)}};
// In each table of the catalogue the numbers run from 0 in row order. No row states how many
// elements its table has, so a new element needs only its own row. The second column is the name
// that appears in topics, so changing it changes the topic.
constexpr TypeDef kCpuTypes[] = {
    {0, "SystemSummary", "CPU performance - platform wide", kCpuSystemSummary},
    {1, "QMgrSummary", "CPU performance - running queue manager", kCpuQMgrSummary}};

// DISK: Platform persistent data stores.
constexpr ElementDef kDiskSystemSummary[] = {
    {0, kMB, "File system - bytes in use", "Dateisystem - belegte Byte", Q(c.host->fsUsedMB)},
    {1, kGB, "File system - bytes max", "Dateisystem - maximale Byte", Q(c.host->fsTotalGB)},
    {2, kPercent, "File system - free space", "Dateisystem - freier Speicherplatz",
     Q(c.host->fsFreeHundredths)}};
// The bytes of both kinds are added before the division, which drops the rest: 20 connections and
// 5242880 bytes give 64 + 20 + 5 = 89 MB, and a sum below 1048576 bytes adds nothing. The free
// space is the same host figure as in the platform-wide table.
constexpr ElementDef kDiskQMgrSummary[] = {
    {0, kMB, "Queue manager file system - bytes in use",
     "Dateisystem des Warteschlangenmanagers - belegte Byte",
     Q(64 + c.connections + (c.qmgr->putBytes[0] + c.qmgr->putBytes[1]) / 1048576)},
    {1, kPercent, "Queue manager file system - free space",
     "Dateisystem des Warteschlangenmanagers - freier Speicherplatz", Q(c.host->fsFreeHundredths)}};
// Physical bytes are the logical ones rounded up to whole blocks of 4096: 56720 becomes 14 blocks
// or 57344, and an exact multiple stays as it is. The maximum is counted in extents: a restart lag
// of 12 and 4 reusable extents make 12 + 4 + 8 = 24, which at 16 MB each is 384 MB. The last four
// elements have no real source and are waves; each has a seed of its own, 11 to 14, so that they
// do not move in step.
constexpr ElementDef kDiskLog[] = {
    {0, kMB, "Log - bytes in use", "Protokoll - belegte Byte",
     Q(Log(c).restartSizeMB + Log(c).reusableSizeMB)},
    {1, kMB, "Log - bytes max", "Protokoll - maximale Byte",
     Q((c.objects->log.restartLag + c.objects->log.reusableExtents + 8) *
       c.objects->log.extentSizeMB)},
    {2, kMB, "Log file system - bytes in use", "Protokolldateisystem - belegte Byte",
     Q(Log(c).mediaSizeMB + Log(c).reusableSizeMB)},
    {3, kGB, "Log file system - bytes max", "Protokolldateisystem - maximale Byte",
     Q(c.host->fsTotalGB)},
    {4, kDelta, "Log - physical bytes written", "Protokoll - physisch geschriebene Byte",
     Q((LogicalLogBytes(c) + 4095) / 4096 * 4096)},
    {5, kDelta, "Log - logical bytes written", "Protokoll - logisch geschriebene Byte",
     Q(LogicalLogBytes(c))},
    {6, kMicros, "Log - write latency", "Protokoll - Schreiblatenz", Q(Moving(c, 900, 0.4, 11))},
    {7, kKB, "Log - write size", "Protokoll - Schreibgröße", Q(Moving(c, 12, 0.5, 12))},
    {8, kPercent, "Log - current primary space in use",
     "Protokoll - derzeit belegter Primärspeicher", Q(Moving(c, 2500, 0.3, 13))},
    {9, kPercent, "Log - workload primary space utilization",
     "Protokoll - Primärspeichernutzung durch die Arbeitslast", Q(Moving(c, 1800, 0.3, 14))}};
constexpr TypeDef kDiskTypes[] = {
    {0, "SystemSummary", "Disk usage - platform wide", kDiskSystemSummary},
    {1, "QMgrSummary", "Disk usage - running queue manager", kDiskQMgrSummary},
    {2, "Log", "Disk usage - queue manager recovery log", kDiskLog}};

// STATMQI: API usage statistics.
constexpr ElementDef kStatmqiConnDisc[] = {
    {0, kDelta, "Connect count", "Anzahl der Verbindungen", Q(c.qmgr->connects)},
    {1, kDelta, "Failed connect count", "Anzahl der fehlgeschlagenen Verbindungen",
     Q(c.qmgr->connectsFailed)},
    {2, kDelta, "Disconnect count", "Anzahl der Trennungen", Q(c.qmgr->disconnects)},
    {3, kUnit, "Concurrent connections - high water mark",
     "Gleichzeitige Verbindungen - Höchststand",
     Q(std::max<int64_t>(c.qmgr->connectionsHigh, c.connections))}};
// The failure counts exist only here, for the whole queue manager; kStatqOpenClose has none for a
// single queue.
constexpr ElementDef kStatmqiOpenClose[] = {
    {0, kDelta, "Open count", "Anzahl der Öffnungen", Q(c.qmgr->opens)},
    {1, kDelta, "Failed open count", "Anzahl der fehlgeschlagenen Öffnungen",
     Q(c.qmgr->opensFailed)},
    {2, kDelta, "Close count", "Anzahl der Schließungen", Q(c.qmgr->closes)},
    {3, kDelta, "Failed close count", "Anzahl der fehlgeschlagenen Schließungen",
     Q(c.qmgr->closesFailed)}};
constexpr ElementDef kStatmqiInqSet[] = {
    {0, kDelta, "Inquire count", "Anzahl der Abfragen", Q(c.qmgr->inquires)},
    {1, kDelta, "Failed inquire count", "Anzahl der fehlgeschlagenen Abfragen",
     Q(c.qmgr->inquiresFailed)},
    {2, kDelta, "Set count", "Anzahl der Änderungen", Q(c.qmgr->sets)},
    {3, kDelta, "Failed set count", "Anzahl der fehlgeschlagenen Änderungen",
     Q(c.qmgr->setsFailed)}};
// The total is the sum of elements 2, 3, 5 and 6: puts of 3 and 2 with put1s of 1 and 0 give 6.
// Failed calls are not added to it. Bytes are not split between put and put1, so elements 8 and 9
// make up the byte total.
constexpr ElementDef kStatmqiPut[] = {
    {0, kDelta, "Interval total put count", "Gesamtzahl der Einreihungen im Intervall",
     Q(c.qmgr->puts[0] + c.qmgr->puts[1] + c.qmgr->put1s[0] + c.qmgr->put1s[1])},
    {1, kDelta, "Interval total put byte count", "Gesamtzahl der eingereihten Byte im Intervall",
     Q(c.qmgr->putBytes[0] + c.qmgr->putBytes[1])},
    {2, kDelta, "Non-persistent message put count",
     "Anzahl der eingereihten nicht persistenten Nachrichten", Q(c.qmgr->puts[0])},
    {3, kDelta, "Persistent message put count", "Anzahl der eingereihten persistenten Nachrichten",
     Q(c.qmgr->puts[1])},
    {4, kDelta, "Failed put count", "Anzahl der fehlgeschlagenen Einreihungen",
     Q(c.qmgr->putsFailed)},
    {5, kDelta, "Non-persistent message put1 count",
     "Anzahl der einzeln eingereihten nicht persistenten Nachrichten", Q(c.qmgr->put1s[0])},
    {6, kDelta, "Persistent message put1 count",
     "Anzahl der einzeln eingereihten persistenten Nachrichten", Q(c.qmgr->put1s[1])},
    {7, kDelta, "Failed put1 count", "Anzahl der fehlgeschlagenen Einzeleinreihungen",
     Q(c.qmgr->put1sFailed)},
    {8, kDelta, "Put non-persistent messages - byte count",
     "Eingereihte nicht persistente Nachrichten - Anzahl Byte", Q(c.qmgr->putBytes[0])},
    {9, kDelta, "Put persistent messages - byte count",
     "Eingereihte persistente Nachrichten - Anzahl Byte", Q(c.qmgr->putBytes[1])}};
// Browses stay out of the two totals, which add up the destructive gets alone.
constexpr ElementDef kStatmqiGet[] = {
    {0, kDelta, "Interval total destructive get count",
     "Gesamtzahl der entnehmenden Abrufe im Intervall", Q(c.qmgr->gets[0] + c.qmgr->gets[1])},
    {1, kDelta, "Interval total destructive get - byte count",
     "Gesamtzahl der entnommenen Byte im Intervall", Q(c.qmgr->getBytes[0] + c.qmgr->getBytes[1])},
    {2, kDelta, "Non-persistent message destructive get count",
     "Anzahl der entnommenen nicht persistenten Nachrichten", Q(c.qmgr->gets[0])},
    {3, kDelta, "Persistent message destructive get count",
     "Anzahl der entnommenen persistenten Nachrichten", Q(c.qmgr->gets[1])},
    {4, kDelta, "Failed destructive get count", "Anzahl der fehlgeschlagenen Entnahmen",
     Q(c.qmgr->getsFailed)},
    {5, kDelta, "Non-persistent message browse count",
     "Anzahl der durchsuchten nicht persistenten Nachrichten", Q(c.qmgr->browses[0])},
    {6, kDelta, "Persistent message browse count",
     "Anzahl der durchsuchten persistenten Nachrichten", Q(c.qmgr->browses[1])},
    {7, kDelta, "Failed browse count", "Anzahl der fehlgeschlagenen Durchsuchungen",
     Q(c.qmgr->browsesFailed)},
    {8, kDelta, "Messages expired", "Abgelaufene Nachrichten", Q(c.qmgr->expired)},
    {9, kDelta, "Purged queue count", "Anzahl der geleerten Warteschlangen", Q(c.qmgr->purged)}};
// Only the first of these counters enters LogicalLogBytes; failed commits and backouts add nothing
// to the log figures.
constexpr ElementDef kStatmqiSyncpoint[] = {
    {0, kDelta, "Commit count", "Anzahl der Festschreibungen", Q(c.qmgr->commits)},
    {1, kDelta, "Failed commit count", "Anzahl der fehlgeschlagenen Festschreibungen",
     Q(c.qmgr->commitsFailed)},
    {2, kDelta, "Backout count", "Anzahl der Zurücksetzungen", Q(c.qmgr->backouts)}};
// In these counter pairs index 1 means durable and index 0 non-durable. The durable row comes
// first, so the indexes run against the row order. The last two elements are read from the context
// itself, not from the counters in c.qmgr.
constexpr ElementDef kStatmqiSubscribe[] = {
    {0, kDelta, "Create durable subscription count",
     "Anzahl der erstellten dauerhaften Subskriptionen", Q(c.qmgr->subscribeCreates[1])},
    {1, kDelta, "Create non-durable subscription count",
     "Anzahl der erstellten nicht dauerhaften Subskriptionen", Q(c.qmgr->subscribeCreates[0])},
    {2, kDelta, "Resume durable subscription count",
     "Anzahl der fortgesetzten dauerhaften Subskriptionen", Q(c.qmgr->subscribeResumes)},
    {3, kDelta, "Alter durable subscription count",
     "Anzahl der geänderten dauerhaften Subskriptionen", Q(c.qmgr->subscribeAlters)},
    {4, kDelta, "Failed create/alter/resume subscription count",
     "Anzahl der fehlgeschlagenen Subskriptionsaufrufe", Q(c.qmgr->subscribesFailed)},
    {5, kDelta, "Delete durable subscription count",
     "Anzahl der gelöschten dauerhaften Subskriptionen", Q(c.qmgr->subscriptionDeletes[1])},
    {6, kDelta, "Delete non-durable subscription count",
     "Anzahl der gelöschten nicht dauerhaften Subskriptionen", Q(c.qmgr->subscriptionDeletes[0])},
    {7, kDelta, "Subscription request count", "Anzahl der Subskriptionsanforderungen",
     Q(c.qmgr->subRequests)},
    {8, kUnit, "Durable subscriber - high water mark", "Dauerhafte Subskribenten - Höchststand",
     Q(c.durableSubs)},
    {9, kUnit, "Non-durable subscriber - high water mark",
     "Nicht dauerhafte Subskribenten - Höchststand", Q(c.nonDurableSubs)}};
// Publications are counted by persistence, but their bytes appear only as a sum: 1000
// non-persistent and 500 persistent bytes give 1500.
constexpr ElementDef kStatmqiPublish[] = {
    {0, kDelta, "Topic put non-persistent message count",
     "Anzahl der nicht persistenten Veröffentlichungen", Q(c.qmgr->publishes[0])},
    {1, kDelta, "Topic put persistent message count", "Anzahl der persistenten Veröffentlichungen",
     Q(c.qmgr->publishes[1])},
    {2, kDelta, "Interval total topic put byte count",
     "Gesamtzahl der veröffentlichten Byte im Intervall",
     Q(c.qmgr->publishBytes[0] + c.qmgr->publishBytes[1])},
    {3, kDelta, "Published to subscribers - message count",
     "An Subskribenten veröffentlicht - Anzahl Nachrichten", Q(c.qmgr->deliveries)},
    {4, kDelta, "Publications with no subscriber count",
     "Anzahl der Veröffentlichungen ohne Subskribenten", Q(c.qmgr->publishesNoSubscriber)}};
// The high water mark in CONNDISC is the larger of the recorded peak and the connections of the
// moment, so it is never below the current level: a recorded 3 with 5 connections now gives 5.
constexpr TypeDef kStatmqiTypes[] = {{0, "CONNDISC", "Connect and disconnect", kStatmqiConnDisc},
                                     {1, "OPENCLOSE", "Open and close", kStatmqiOpenClose},
                                     {2, "INQSET", "Inquire and set", kStatmqiInqSet},
                                     {3, "PUT", "Put", kStatmqiPut},
                                     {4, "GET", "Get", kStatmqiGet},
                                     {5, "SYNCPOINT", "Commit and backout", kStatmqiSyncpoint},
                                     {6, "SUBSCRIBE", "Subscribe", kStatmqiSubscribe},
                                     {7, "PUBLISH", "Publish", kStatmqiPublish}};

// STATQ: API per-queue usage statistics.
constexpr ElementDef kStatqOpenClose[] = {
    {0, kDelta, "Open count", "Anzahl der Öffnungen", Q(c.queue->opens)},
    {1, kDelta, "Close count", "Anzahl der Schließungen", Q(c.queue->closes)}};
constexpr ElementDef kStatqInqSet[] = {
    {0, kDelta, "Inquire count", "Anzahl der Abfragen", Q(c.queue->inquires)},
    {1, kDelta, "Set count", "Anzahl der Änderungen", Q(c.queue->sets)}};
// The numbers do not match those of kStatmqiPut: element 4 is the non-persistent put1 count here
// but the failed put count there, and the failed puts come last here as element 8. A reader must
// therefore look elements up by class and type, not by number alone.
constexpr ElementDef kStatqPut[] = {
    {0, kDelta, "Interval total put count", "Gesamtzahl der Einreihungen im Intervall",
     Q(c.queue->puts[0] + c.queue->puts[1] + c.queue->put1s[0] + c.queue->put1s[1])},
    {1, kDelta, "Interval total put byte count", "Gesamtzahl der eingereihten Byte im Intervall",
     Q(c.queue->putBytes[0] + c.queue->putBytes[1])},
    {2, kDelta, "Non-persistent message put count",
     "Anzahl der eingereihten nicht persistenten Nachrichten", Q(c.queue->puts[0])},
    {3, kDelta, "Persistent message put count", "Anzahl der eingereihten persistenten Nachrichten",
     Q(c.queue->puts[1])},
    {4, kDelta, "Non-persistent message put1 count",
     "Anzahl der einzeln eingereihten nicht persistenten Nachrichten", Q(c.queue->put1s[0])},
    {5, kDelta, "Persistent message put1 count",
     "Anzahl der einzeln eingereihten persistenten Nachrichten", Q(c.queue->put1s[1])},
    {6, kDelta, "Put non-persistent messages - byte count",
     "Eingereihte nicht persistente Nachrichten - Anzahl Byte", Q(c.queue->putBytes[0])},
    {7, kDelta, "Put persistent messages - byte count",
     "Eingereihte persistente Nachrichten - Anzahl Byte", Q(c.queue->putBytes[1])},
    {8, kDelta, "Failed put count", "Anzahl der fehlgeschlagenen Einreihungen",
     Q(c.queue->putsFailed)}};
// From element 4 on the numbering departs from kStatmqiGet, since byte counts by persistence come
// first. Browsed bytes have elements of their own and are not part of the byte total in element 1.
constexpr ElementDef kStatqGet[] = {
    {0, kDelta, "Interval total destructive get count",
     "Gesamtzahl der entnehmenden Abrufe im Intervall", Q(c.queue->gets[0] + c.queue->gets[1])},
    {1, kDelta, "Interval total destructive get - byte count",
     "Gesamtzahl der entnommenen Byte im Intervall",
     Q(c.queue->getBytes[0] + c.queue->getBytes[1])},
    {2, kDelta, "Non-persistent message destructive get count",
     "Anzahl der entnommenen nicht persistenten Nachrichten", Q(c.queue->gets[0])},
    {3, kDelta, "Persistent message destructive get count",
     "Anzahl der entnommenen persistenten Nachrichten", Q(c.queue->gets[1])},
    {4, kDelta, "Get non-persistent messages - byte count",
     "Entnommene nicht persistente Nachrichten - Anzahl Byte", Q(c.queue->getBytes[0])},
    {5, kDelta, "Get persistent messages - byte count",
     "Entnommene persistente Nachrichten - Anzahl Byte", Q(c.queue->getBytes[1])},
    {6, kDelta, "Failed destructive get count", "Anzahl der fehlgeschlagenen Entnahmen",
     Q(c.queue->getsFailed)},
    {7, kDelta, "Non-persistent message browse count",
     "Anzahl der durchsuchten nicht persistenten Nachrichten", Q(c.queue->browses[0])},
    {8, kDelta, "Persistent message browse count",
     "Anzahl der durchsuchten persistenten Nachrichten", Q(c.queue->browses[1])},
    {9, kDelta, "Browse non-persistent messages - byte count",
     "Durchsuchte nicht persistente Nachrichten - Anzahl Byte", Q(c.queue->browseBytes[0])},
    {10, kDelta, "Browse persistent messages - byte count",
     "Durchsuchte persistente Nachrichten - Anzahl Byte", Q(c.queue->browseBytes[1])},
    {11, kDelta, "Failed browse count", "Anzahl der fehlgeschlagenen Durchsuchungen",
     Q(c.queue->browsesFailed)}};
// The recorded extremes are widened by the current depth: a lowest of 4 and a highest of 9 with 12
// messages now give 4 and 12. The queue time is estimated from the depth: 10 messages give 200 +
// 500 = 700 us, an empty queue with gets 150, and an empty one without gets 0. The file size grows
// by 1 MB for each full 1024 messages, so a depth of 3000 gives 1 + 2 = 3.
constexpr ElementDef kStatqGeneral[] = {
    {0, kUnit, "Queue depth", "Warteschlangentiefe", Q(Depth(c))},
    {1, kUnit, "Queue depth - lowest in interval", "Warteschlangentiefe - Tiefststand",
     Q(std::min<int64_t>(c.queue->minDepth, Depth(c)))},
    {2, kUnit, "Queue depth - highest in interval", "Warteschlangentiefe - Höchststand",
     Q(std::max<int64_t>(c.queue->maxDepth, Depth(c)))},
    {3, kPercent, "Queue depth - percentage of maximum",
     "Warteschlangentiefe - Prozentsatz des Maximums", Q(DepthHundredths(c))},
    {4, kDelta, "Messages expired", "Abgelaufene Nachrichten", Q(c.queue->expired)},
    {5, kDelta, "Queue purged count", "Anzahl der Leerungen", Q(c.queue->purged)},
    {6, kMicros, "Average queue time", "Durchschnittliche Verweildauer",
     Q(Depth(c) > 0 ? 200 + Depth(c) * 50 : (c.queue->gets[0] + c.queue->gets[1] > 0 ? 150 : 0))},
    {7, kMB, "Queue file - bytes in use", "Warteschlangendatei - belegte Byte",
     Q(1 + Depth(c) / 1024)}};
// The counters come from c.queue and the depth from c.queueInfo, so a context for a queue needs
// the first even when the second is missing.
constexpr TypeDef kStatqTypes[] = {{0, "OPENCLOSE", "Open and close", kStatqOpenClose},
                                   {1, "INQSET", "Inquire and set", kStatqInqSet},
                                   {2, "PUT", "Put and put1", kStatqPut},
                                   {3, "GET", "Get", kStatqGet},
                                   {4, "GENERAL", "General", kStatqGeneral}};

// NHAREPLICA: Native HA replica statistics.
constexpr ElementDef kNhaReplication[] = {
    {0, kDelta, "Synchronous log bytes sent", "Synchron gesendete Protokollbyte",
     Q(Moving(c, IntervalBytes(c, c.replica->syncBytesPerSecond), 0.3, c.replica->seed))},
    {1, kDelta, "Synchronous compressed log bytes sent",
     "Synchron gesendete komprimierte Protokollbyte",
     Q(Moving(c, IntervalBytes(c, c.replica->syncBytesPerSecond) * 0.4, 0.3, c.replica->seed + 1))},
    {2, kDelta, "Asynchronous log bytes sent", "Asynchron gesendete Protokollbyte",
     Q(Moving(c, IntervalBytes(c, c.replica->asyncBytesPerSecond), 0.3, c.replica->seed + 2))},
    {3, kUnit, "Backlog byte count", "Rückstand in Byte",
     Q(c.replica->inSync ? Moving(c, c.replica->backlogBytes, 0.5, c.replica->seed + 3)
                         : Moving(c, c.replica->backlogBytes + 1048576, 0.2, c.replica->seed + 3))},
    {4, kMicros, "Acknowledgement latency", "Bestätigungslatenz",
     Q(Moving(c, c.replica->ackLatencyMicros, 0.4, c.replica->seed + 4))},
    {5, kMicros, "Synchronous log data average compression time",
     "Synchrone Protokolldaten - durchschnittliche Komprimierungszeit",
     Q(Moving(c, 40, 0.5, c.replica->seed + 5))},
    {6, kMicros, "Synchronous log sent - average network round trip time",
     "Synchron gesendetes Protokoll - durchschnittliche Netzumlaufzeit",
     Q(Moving(c, c.replica->ackLatencyMicros * 0.6, 0.3, c.replica->seed + 6))},
    {7, kUnit, "Replica synchronised", "Replikat synchronisiert", Q(c.replica->inSync ? 1 : 0)}};
// The waves of a replica use its seed up to seed + 6. Replicas with seeds 20 and 27 share none,
// whereas 20 and 23 would overlap. At 1000 bytes a second over 10 seconds the synchronous bytes
// move around 10000 and the compressed ones around 4000, each on its own wave, so their ratio is
// not fixed. A replica out of sync has its backlog base raised by 1048576 bytes, which sets it
// apart even when its configured backlog is 0.
constexpr TypeDef kNhaTypes[] = {
    {0, "REPLICATION", "Replication of the recovery log", kNhaReplication}};

// STATAPP: Application statistics.
constexpr ElementDef kStatappInstance[] = {
    {0, kUnit, "Instance count", "Anzahl der Instanzen", Q(c.appInstances)},
    {1, kUnit, "Movable instance count", "Anzahl der verschiebbaren Instanzen", Q(c.appInstances)}};
// Both elements read c.appInstances, so each instance counts as movable.
constexpr TypeDef kStatappTypes[] = {
    {0, "INSTANCE", "Instances of an application", kStatappInstance}};

// The scope decides where ObjectTopic puts the placeholder for an object name, and it has to fit
// the context that the elements of the class read: a kQueue class needs c.queue, a kReplica class
// c.replica.
constexpr ClassDef kClasses[] = {
    {0, "CPU", "Platform central processing units", Scope::kQueueManager, kCpuTypes},
    {1, "DISK", "Platform persistent data stores", Scope::kQueueManager, kDiskTypes},
    {2, "STATMQI", "API usage statistics", Scope::kQueueManager, kStatmqiTypes},
    {3, "STATQ", "API per-queue usage statistics", Scope::kQueue, kStatqTypes},
    {4, "NHAREPLICA", "Native HA replica statistics", Scope::kReplica, kNhaTypes},
    {5, "STATAPP", "Application statistics", Scope::kApplication, kStatappTypes}};

#undef Q

// The result ends in a slash, so callers append their part without one: root "R" and queue manager
// "QM1" give "R/INFO/QMGR/QM1/Monitor/". Both names go in unchanged, and a slash inside one adds a
// topic level.
std::string Prefix(std::string_view root, std::string_view qmgr) {
  std::string s(root);
  s += "/INFO/QMGR/";
  s += qmgr;
  s += "/Monitor/";
  return s;
}

}  // namespace

// The span refers to constant data with static storage, so it stays valid for the whole run and
// can be read from several threads without a lock.
std::span<const ClassDef> Catalogue() {
  return kClasses;
}

std::string ClassesTopic(std::string_view root, std::string_view qmgr) {
  return Prefix(root, qmgr) + "METADATA/CLASSES";
}

// For the class CPU the part after the prefix is "METADATA/CPU/TYPES".
std::string TypesTopic(std::string_view root, std::string_view qmgr, const ClassDef& c) {
  return Prefix(root, qmgr) + "METADATA/" + c.name + "/TYPES";
}

// For the log type of the class DISK the part after the prefix is "METADATA/DISK/Log/ELEMENTS".
std::string ElementsTopic(std::string_view root, std::string_view qmgr, const ClassDef& c,
                          const TypeDef& t) {
  return Prefix(root, qmgr) + "METADATA/" + c.name + "/" + t.name + "/ELEMENTS";
}

// Returns a pattern, not always a finished topic: for a class with objects the "%s" is left in the
// text for the object's name. After the prefix, the results are for example "DISK/Log",
// "NHAREPLICA/REPLICATION/%s" and "STATQ/%s/PUT".
std::string ObjectTopic(std::string_view root, std::string_view qmgr, const ClassDef& c,
                        const TypeDef& t) {
  switch (c.scope) {
    case Scope::kQueueManager:
      return Prefix(root, qmgr) + c.name + "/" + t.name;
    case Scope::kReplica:
      return Prefix(root, qmgr) + c.name + "/" + t.name + "/%s";
    case Scope::kQueue:
    case Scope::kApplication:
      break;
  }
  // Queues and applications have their name before the type, unlike replicas. A Scope value
  // without a case of its own would end up here too.
  return Prefix(root, qmgr) + c.name + "/%s/" + t.name;
}

std::string TopicName(std::string_view name, int32_t commandLevel) {
  std::string s(name);
  // A slash would split an object name into two topic levels. From command level 930 on "A/B"
  // becomes "A&B" and stays one level; below that the name is returned unchanged.
  if (commandLevel >= 930) std::replace(s.begin(), s.end(), '/', '&');
  return s;
}

}  // namespace xbqm::stats
