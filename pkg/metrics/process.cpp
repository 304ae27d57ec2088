/*
 * Reports a process's CPU time, memory, descriptors and start time by reading the text files of a
 * proc file system. Each collect reads the files afresh, parses them with the small helpers here
 * and sends what it could obtain. A file or number that cannot be read or parsed just leaves out
 * the series that depend on it, without calling fail(). After construction the collector's members
 * do not change, so concurrent collects need no lock.
 */
#include "pkg/metrics/process.h"

#include <dirent.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <cstdint>
#include <fstream>
#include <limits>
#include <optional>
#include <sstream>
#include <string_view>
#include <vector>

namespace metrics {

namespace {

// Reads to the end of the stream rather than asking for a size, as proc files commonly report a
// size of zero. An empty file gives an empty string; only a failed open gives nullopt.
std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream s;
  s << in.rdbuf();
  return std::move(s).str();
}

std::optional<uint64_t> parseUint(std::string_view s) {
  uint64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be digits: an empty string, "-1", "12kB" and a number beyond 64 bits are
  // all refused.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// The blank-separated fields of `s`.
std::vector<std::string_view> fields(std::string_view s) {
  // The fields are views into the argument, so its text must outlive them. Runs of blanks count as
  // one separator, and blanks at the end add no empty field.
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t' || s[i] == '\n')) i++;
    const size_t start = i;
    while (i < s.size() && s[i] != ' ' && s[i] != '\t' && s[i] != '\n') i++;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

// The fields of a process's stat file after the command name, which may hold
// blanks and parentheses: the first is the state (field 3 of the file).
struct Stat {
  // Units differ: the times are in clock ticks, vsize is in bytes and rss is in pages; collect()
  // converts them.
  uint64_t utime = 0, stime = 0, starttime = 0, vsize = 0, rss = 0;
};
std::optional<Stat> parseStat(std::string_view text) {
  // The last parenthesis is the one that closes the name, even for a command called "a) b";
  // searching from the front would shift every field after it.
  const size_t close = text.rfind(')');
  if (close == std::string_view::npos) return std::nullopt;
  const auto f = fields(text.substr(close + 1));
  // Field n of the file is f[n - 3].
  if (f.size() < 22) return std::nullopt;
  // Following that rule, f[11] and f[12] are fields 14 and 15, and f[19] to f[21] are fields 22 to
  // 24, hence the minimum of 22. One unreadable number discards all five.
  const auto u = parseUint(f[11]), s = parseUint(f[12]), st = parseUint(f[19]),
             vs = parseUint(f[20]), rss = parseUint(f[21]);
  if (!u || !s || !st || !vs || !rss) return std::nullopt;
  return Stat{*u, *s, *st, *vs, *rss};
}

// The rest of the first line of `text` that starts with `prefix`.
std::optional<std::string_view> lineAfter(std::string_view text, std::string_view prefix) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    // A last line without a newline still counts; pos then passes the end and stops the loop.
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(pos, end - pos);
    if (line.starts_with(prefix)) return line.substr(prefix.size());
    pos = end + 1;
  }
  return std::nullopt;
}

// The soft limit of the line of a limits file that starts with `name`.
std::optional<double> softLimit(std::string_view limits, std::string_view name) {
  // The name must be given in full, or its remaining words would be taken for the limit. "Max open
  // files 1024 4096 files" leaves 1024, 4096 and files, and the first is the soft limit.
  const auto line = lineAfter(limits, name);
  const auto f = line ? fields(*line) : std::vector<std::string_view>();
  if (f.empty()) return std::nullopt;
  // No limit is shown as the largest 64-bit number, which rounds to 2^64 as a double.
  if (f[0] == "unlimited") return static_cast<double>(std::numeric_limits<uint64_t>::max());
  if (auto v = parseUint(f[0])) return static_cast<double>(*v);
  return std::nullopt;
}

// The boot time, in seconds since the epoch, of the system's stat file.
std::optional<uint64_t> bootTime(std::string_view stat) {
  const auto line = lineAfter(stat, "btime ");
  const auto f = line ? fields(*line) : std::vector<std::string_view>();
  if (f.empty()) return std::nullopt;
  return parseUint(f[0]);
}

std::optional<double> countEntries(const std::string& dir) {
  DIR* d = opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  double n = 0;
  while (const dirent* e = readdir(d)) {
    const std::string_view name = e->d_name;
    // The directory's entries for itself and its parent are not counted.
    if (name != "." && name != "..") n++;
  }
  closedir(d);
  return n;
}

DescPtr processDesc(const char* name, const char* help) {
  DescPtr d;
  // The names are valid: this cannot fail.
  (void)NewDesc(name, help, {}, {}, &d);
  return d;
}

class ProcessCollector final : public Collector {
 public:
  // self_ is built from root_, not from the moved-from parameter, so root_ must stay declared
  // before self_. Root "/proc" and pid "self" give "/proc/self".
  ProcessCollector(std::string procRoot, const std::string& pid)
      : root_(std::move(procRoot)), self_(root_ + "/" + pid) {}

  void describe(std::vector<DescPtr>& descs) override {
    // All seven are announced, even though a collect may send fewer.
    descs.insert(descs.end(), {cpu_, openFds_, maxFds_, vsize_, vsizeMax_, rss_, start_});
  }

  void collect(MetricSink& sink) override {
    // Asked once, on the first collect, as neither value changes while the process runs.
    static const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    static const double pageSize = static_cast<double>(sysconf(_SC_PAGESIZE));
    if (auto text = readFile(self_ + "/stat")) {
      if (auto st = parseStat(*text)) {
        // With 100 ticks a second, a utime of 250 and a stime of 50 give 3 seconds. The empty
        // label list matches descriptors made without labels.
        sink.counter(cpu_, {}, static_cast<double>(st->utime + st->stime) / ticks);
        sink.gauge(vsize_, {}, static_cast<double>(st->vsize));
        sink.gauge(rss_, {}, static_cast<double>(st->rss) * pageSize);
        // The process's start is counted from boot, so the system-wide stat file is needed too. A
        // boot time of 1000 and a starttime of 250 at 100 ticks a second give 1002.5. Without a
        // boot time only this series is missing.
        auto sys = readFile(root_ + "/stat");
        if (auto boot = sys ? bootTime(*sys) : std::nullopt) {
          sink.gauge(start_, {},
                     static_cast<double>(*boot) + static_cast<double>(st->starttime) / ticks);
        }
      }
    }
    // Descriptors and limits do not depend on the stat file, so they are sent even when it could
    // not be parsed.
    if (auto n = countEntries(self_ + "/fd")) sink.gauge(openFds_, {}, *n);
    if (auto limits = readFile(self_ + "/limits")) {
      if (auto v = softLimit(*limits, "Max open files")) sink.gauge(maxFds_, {}, *v);
      if (auto v = softLimit(*limits, "Max address space")) sink.gauge(vsizeMax_, {}, *v);
    }
  }

 private:
  const std::string root_;
  const std::string self_;
  const DescPtr cpu_ =
      processDesc("process_cpu_seconds_total", "Total user and system CPU time spent in seconds.");
  const DescPtr openFds_ = processDesc("process_open_fds", "Number of open file descriptors.");
  const DescPtr maxFds_ =
      processDesc("process_max_fds", "Maximum number of open file descriptors.");
  const DescPtr vsize_ =
      processDesc("process_virtual_memory_bytes", "Virtual memory size in bytes.");
  const DescPtr vsizeMax_ = processDesc("process_virtual_memory_max_bytes",
                                        "Maximum amount of virtual memory available in bytes.");
  const DescPtr rss_ =
      processDesc("process_resident_memory_bytes", "Resident memory size in bytes.");
  const DescPtr start_ = processDesc("process_start_time_seconds",
                                     "Start time of the process since unix epoch in seconds.");
};

}  // namespace

// No file is opened here; a wrong root or pid shows only as absent series when collecting.
std::shared_ptr<Collector> NewProcessCollector(std::string procRoot, const std::string& pid) {
  return std::make_shared<ProcessCollector>(std::move(procRoot), pid);
}

}  // namespace metrics
