// publications.h - builds the statistics publications: the retained
// metadata tree and one resource publication per type and object.
//
// Pure functions of their arguments, apart from HostSampler, which keeps the
// previous CPU counters of the machine and of this process between samples
// (one thread at a time).
#ifndef XBM_QMGR_STATS_PUBLICATIONS_H
#define XBM_QMGR_STATS_PUBLICATIONS_H

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "stats/catalogue.h"

namespace xbqm::stats {

struct Publication {
  std::string topic;
  std::vector<uint8_t> data;
};

// The metadata tree under `root`: the class list, each class's types, each
// type's elements, and the elements again in every locale of `locales`
// that has translations (others are left out).
std::vector<Publication> MetadataPublications(std::string_view root, std::string_view qmgr,
                                              const std::vector<std::string>& locales);

// One resource publication. `nameId` is the parameter that names the
// object (0 for the queue manager's own statistics).
std::vector<uint8_t> ResourcePublication(const ClassDef& c, const TypeDef& t,
                                         const ValueContext& ctx, int32_t nameId,
                                         std::string_view name, int64_t intervalMicros);

// Reads the machine's and this process's figures from /proc and the file
// system at `fsPath`. CPU percentages are over the time since the previous
// sample (the first sample reports them since boot or process start).
// Figures of a machine that never changes, for a queue manager whose clock
// is frozen.
HostFigures FrozenHostFigures();

class HostSampler {
 public:
  HostFigures Sample(const std::string& fsPath);

 private:
  uint64_t prevTotal_ = 0, prevUser_ = 0, prevSystem_ = 0;
  uint64_t prevSelfUser_ = 0, prevSelfSystem_ = 0;
};

}  // namespace xbqm::stats

#endif  // XBM_QMGR_STATS_PUBLICATIONS_H
