// catalogue.h - the statistics that the simulated queue manager publishes:
// classes, their types and each type's elements, with the descriptions
// published in its metadata and the source of every value.
//
// The table is constant data; every function here is pure.
#ifndef XBM_QMGR_STATS_CATALOGUE_H
#define XBM_QMGR_STATS_CATALOGUE_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "services.h"
#include "world/simworld.h"

namespace xbqm::stats {

// Figures of the machine and of the simulator process for one interval.
struct HostFigures {
  int64_t userCpuHundredths = 0;  // percent of all CPUs, in hundredths
  int64_t systemCpuHundredths = 0;
  int64_t load1 = 0, load5 = 0, load15 = 0;  // load averages in hundredths
  int64_t ramFreeHundredths = 0;             // percent free, in hundredths
  int64_t ramTotalMB = 0;
  int64_t selfUserCpuHundredths = 0;
  int64_t selfSystemCpuHundredths = 0;
  int64_t selfRamMB = 0;
  int64_t fsUsedMB = 0, fsTotalGB = 0, fsFreeHundredths = 0;
};

// Everything a value is computed from. Pointers not used by a scope are null.
struct ValueContext {
  const QMgrActivity* qmgr = nullptr;
  const HostFigures* host = nullptr;
  const world::Objects* objects = nullptr;
  double interval = 0;  // seconds
  double uptime = 0;    // seconds since the queue manager started
  double at = 0;        // seconds since the epoch, for moving values
  int32_t durableSubs = 0, nonDurableSubs = 0, connections = 0;
  const QueueActivity* queue = nullptr;
  const QueueInfo* queueInfo = nullptr;
  const world::NhaReplica* replica = nullptr;
  int32_t appInstances = 0;
};

using ValueFn = int64_t (*)(const ValueContext&);

struct ElementDef {
  int32_t id;
  int32_t datatype;  // XBIAMO_MONITOR_ unit
  const char* description;
  const char* descriptionDe;  // the description in German
  ValueFn value;
};

struct TypeDef {
  int32_t id;
  const char* name;
  const char* description;
  std::span<const ElementDef> elements;
};

// Whose statistics a class holds.
enum class Scope { kQueueManager, kQueue, kReplica, kApplication };

struct ClassDef {
  int32_t id;
  const char* name;
  const char* description;
  Scope scope;
  std::span<const TypeDef> types;
};

std::span<const ClassDef> Catalogue();

// Topics under `root` (normally "$SYS/XB") for queue manager `qmgr`.
std::string ClassesTopic(std::string_view root, std::string_view qmgr);
std::string TypesTopic(std::string_view root, std::string_view qmgr, const ClassDef& c);
std::string ElementsTopic(std::string_view root, std::string_view qmgr, const ClassDef& c,
                          const TypeDef& t);
// With "%s" where the object's name goes, for the classes of objects.
std::string ObjectTopic(std::string_view root, std::string_view qmgr, const ClassDef& c,
                        const TypeDef& t);

// The object name as a topic level: at command level 930 and above every
// "/" of a queue name becomes "&".
std::string TopicName(std::string_view name, int32_t commandLevel);

// The national-language descriptions published besides English.
inline constexpr const char* kGermanLocale = "de_DE";

}  // namespace xbqm::stats

#endif  // XBM_QMGR_STATS_CATALOGUE_H
