/*
 * Encodes the catalogue and its current values as statistics messages, and gathers the host
 * figures that some of those values need. MetadataPublications walks the whole table and returns
 * topic and message pairs, while ResourcePublication evaluates the rows of one type against a
 * context. HostSampler reads Linux's /proc files and statvfs and keeps the previous CPU counters,
 * so its CPU shares describe the time between two calls; FrozenHostFigures supplies constants
 * instead.
 */
#include "stats/publications.h"

#include <sys/statvfs.h>

#include <fstream>
#include <sstream>

#include "pcf/simpcf.h"

namespace xbqm::stats {
namespace {

std::vector<uint8_t> Finish(pcf::Writer& w) {
  pcf::Header h;
  h.type = XBCFT_STATISTICS;
  h.version = 1;
  return w.Finish(h);
}

}  // namespace

std::vector<Publication> MetadataPublications(std::string_view root, std::string_view qmgr,
                                              const std::vector<std::string>& locales) {
  std::vector<Publication> out;
  const auto& cat = Catalogue();
  pcf::Writer classes;
  for (const ClassDef& c : cat) {
    // The count given to Group must equal the number of parameters written after it for that
    // group, five here. Adding or removing one below means changing the count, or a reader assigns
    // parameters to the wrong group.
    classes.Group(XBGACF_MONITOR_CLASS, 5);
    classes.Int(XBIAMO_MONITOR_CLASS, c.id);
    classes.Int(XBIAMO_MONITOR_FLAGS, c.scope == Scope::kQueueManager
                                          ? XBIAMO_MONITOR_FLAGS_NONE
                                          : XBIAMO_MONITOR_FLAGS_OBJNAME);
    classes.String(XBCAMO_MONITOR_CLASS, c.name);
    classes.String(XBCAMO_MONITOR_DESC, c.description);
    classes.String(XBCA_TOPIC_STRING, TypesTopic(root, qmgr, c));
  }
  out.push_back({ClassesTopic(root, qmgr), Finish(classes)});
  bool german = false;
  for (const std::string& l : locales) german = german || l == kGermanLocale;
  for (const ClassDef& c : cat) {
    pcf::Writer types;
    for (const TypeDef& t : c.types) {
      types.Group(XBGACF_MONITOR_TYPE, 4);
      types.Int(XBIAMO_MONITOR_TYPE, t.id);
      types.String(XBCAMO_MONITOR_TYPE, t.name);
      types.String(XBCAMO_MONITOR_DESC, t.description);
      types.String(XBCA_TOPIC_STRING, ElementsTopic(root, qmgr, c, t));
    }
    out.push_back({TypesTopic(root, qmgr, c), Finish(types)});
    for (const TypeDef& t : c.types) {
      pcf::Writer els;
      // Written before the first group, so the topic belongs to the message as a whole and not to
      // an element.
      els.String(XBCA_TOPIC_STRING, ObjectTopic(root, qmgr, c, t));
      pcf::Writer nls;
      for (const ElementDef& e : t.elements) {
        els.Group(XBGACF_MONITOR_ELEMENT, 3);
        els.Int(XBIAMO_MONITOR_ELEMENT, e.id);
        els.Int(XBIAMO_MONITOR_DATATYPE, e.datatype);
        els.String(XBCAMO_MONITOR_DESC, e.description);
        // The translated record repeats the element id, which is what ties it to the English one,
        // and leaves out the datatype. It is filled for any locale list but published only when
        // German was requested.
        nls.Group(XBGACF_MONITOR_ELEMENT, 2);
        nls.Int(XBIAMO_MONITOR_ELEMENT, e.id);
        nls.String(XBCAMO_MONITOR_DESC, e.descriptionDe);
      }
      const std::string topic = ElementsTopic(root, qmgr, c, t);
      out.push_back({topic, Finish(els)});
      if (german) out.push_back({topic + "/" + kGermanLocale, Finish(nls)});
    }
  }
  return out;
}

std::vector<uint8_t> ResourcePublication(const ClassDef& c, const TypeDef& t,
                                         const ValueContext& ctx, int32_t nameId,
                                         std::string_view name, int64_t intervalMicros) {
  pcf::Writer w;
  w.Int(XBIAMO_MONITOR_CLASS, c.id);
  w.Int(XBIAMO_MONITOR_TYPE, t.id);
  w.Int(XBIAMO_MONITOR_FLAGS,
        nameId == 0 ? XBIAMO_MONITOR_FLAGS_NONE : XBIAMO_MONITOR_FLAGS_OBJNAME);
  w.Int64(XBIAMO64_MONITOR_INTERVAL, intervalMicros);
  if (nameId != 0) w.String(nameId, name);
  for (const ElementDef& e : t.elements) {
    const int64_t v = e.value(ctx);
    // The narrow form is used whenever the value fits, so one element can change width between
    // intervals: 2000000000 goes out as 32 bits, 3000000000 as 64. Readers have to accept both.
    if (v >= INT32_MIN && v <= INT32_MAX) {
      w.Int(e.id, static_cast<int32_t>(v));
    } else {
      w.Int64(e.id, v);
    }
  }
  return Finish(w);
}

namespace {

// The first line of /proc/stat sums all CPUs. User time includes nice, system time includes both
// interrupt kinds, and the total also covers idle, I/O wait and steal. The outputs are written
// only on success.
bool ReadCpu(uint64_t* total, uint64_t* user, uint64_t* system) {
  std::ifstream in("/proc/stat");
  std::string cpu;
  uint64_t v[8] = {};
  if (!(in >> cpu) || cpu != "cpu") return false;
  for (uint64_t& x : v) {
    if (!(in >> x)) return false;
  }
  *user = v[0] + v[1];
  *system = v[2] + v[5] + v[6];
  *total = 0;
  for (uint64_t x : v) *total += x;
  return true;
}

bool ReadSelf(uint64_t* user, uint64_t* system) {
  std::ifstream in("/proc/self/stat");
  std::string line;
  if (!std::getline(in, line)) return false;
  // The command name is in parentheses and may itself contain spaces or a closing parenthesis, so
  // fields are counted from the last one.
  const size_t close = line.rfind(')');
  if (close == std::string::npos) return false;
  std::istringstream rest(line.substr(close + 1));
  std::string field;
  // Fields after the command name start at the state (field 3); utime and
  // stime are fields 14 and 15.
  for (int i = 3; i < 14; ++i) {
    if (!(rest >> field)) return false;
  }
  return static_cast<bool>(rest >> *user >> *system);
}

int64_t MemInfoKB(const std::string& text, const char* key) {
  const size_t at = text.find(key);
  if (at == std::string::npos) return 0;
  std::istringstream in(text.substr(at + std::string(key).size()));
  int64_t kb = 0;
  in >> kb;
  return kb;
}

std::string Slurp(const char* path) {
  std::ifstream in(path);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

int64_t Hundredths(uint64_t part, uint64_t whole) {
  // Scales before dividing to keep two decimals: 25 of 200 ticks give 1250, or 12.50 percent. A
  // zero whole gives 0.
  return whole == 0 ? 0 : static_cast<int64_t>(part * 10000 / whole);
}

}  // namespace

HostFigures FrozenHostFigures() {
  HostFigures f;
  f.userCpuHundredths = 1250;
  f.systemCpuHundredths = 375;
  f.load1 = 42;
  f.load5 = 35;
  f.load15 = 30;
  f.ramFreeHundredths = 6000;
  f.ramTotalMB = 16384;
  f.selfUserCpuHundredths = 120;
  f.selfSystemCpuHundredths = 40;
  f.selfRamMB = 64;
  f.fsUsedMB = 20480;
  f.fsTotalGB = 100;
  f.fsFreeHundredths = 8000;
  return f;
}

HostFigures HostSampler::Sample(const std::string& fsPath) {
  HostFigures f;
  uint64_t total = 0, user = 0, system = 0, selfUser = 0, selfSystem = 0;
  if (ReadCpu(&total, &user, &system)) {
    // Counters since boot become figures for one interval by subtracting the previous reading, so
    // the stored values may be replaced only after the shares are computed. The process ticks are
    // divided by the same total, making them a share of all CPUs.
    const uint64_t dt = total - prevTotal_;
    f.userCpuHundredths = Hundredths(user - prevUser_, dt);
    f.systemCpuHundredths = Hundredths(system - prevSystem_, dt);
    if (ReadSelf(&selfUser, &selfSystem)) {
      f.selfUserCpuHundredths = Hundredths(selfUser - prevSelfUser_, dt);
      f.selfSystemCpuHundredths = Hundredths(selfSystem - prevSelfSystem_, dt);
      prevSelfUser_ = selfUser;
      prevSelfSystem_ = selfSystem;
    }
    prevTotal_ = total;
    prevUser_ = user;
    prevSystem_ = system;
  }
  {
    std::istringstream in(Slurp("/proc/loadavg"));
    double l1 = 0, l5 = 0, l15 = 0;
    if (in >> l1 >> l5 >> l15) {
      f.load1 = static_cast<int64_t>(l1 * 100);
      f.load5 = static_cast<int64_t>(l5 * 100);
      f.load15 = static_cast<int64_t>(l15 * 100);
    }
  }
  const std::string mem = Slurp("/proc/meminfo");
  const int64_t totalKB = MemInfoKB(mem, "MemTotal:");
  f.ramTotalMB = totalKB / 1024;
  if (totalKB > 0) f.ramFreeHundredths = MemInfoKB(mem, "MemAvailable:") * 10000 / totalKB;
  f.selfRamMB = MemInfoKB(Slurp("/proc/self/status"), "VmRSS:") / 1024;
  struct statvfs vfs {};
  if (statvfs(fsPath.c_str(), &vfs) == 0 && vfs.f_blocks > 0) {
    // Block counts are in fragment units; the block size is the fallback when the fragment size is
    // 0.
    const uint64_t block = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
    f.fsUsedMB = static_cast<int64_t>((vfs.f_blocks - vfs.f_bfree) * block / 1048576);
    f.fsTotalGB = static_cast<int64_t>(vfs.f_blocks * block / 1073741824);
    // Counts blocks available to unprivileged users, whereas the used figure is based on all free
    // blocks, so the two need not add up to the whole.
    f.fsFreeHundredths = static_cast<int64_t>(vfs.f_bavail * 10000 / vfs.f_blocks);
  }
  return f;
}

}  // namespace xbqm::stats
