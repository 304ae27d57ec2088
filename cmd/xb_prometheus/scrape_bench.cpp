// What a scrape costs, measured as a production run measures it: generated
// queue managers (xbm/scenarios/generate.sh) scraped through the built
// exporter, the queue manager and the exporter on two separate processors,
// and beside it, in the same run and against the same queue manager, the
// bare collection that the scrape makes: the publication gets and the
// status command exchanges of the collection library, called in this
// process without gauges, rendering or HTTP.
//
//   build/bench/cmd/xb_prometheus/xb_prometheus_scrape_bench [OPTIONS] [SCRAPES [QUEUES...]]
//
//   --scrapes=N          measured scrapes of each phase and exporter (default 5; or SCRAPES)
//   --sizes=Q:I,...      queue managers of Q queues and I channel instances
//                        (default 1000:2000,10000:2000; QUEUES... gives Q with 2,000)
//   --phases=P,...       plain, gzip, publications, publications+gzip (default plain,
//                        gzip with XB_SCRAPE_BENCH_GZIP=1); run in that order, since
//                        published values stay in the exporter once they came
//   --round-trip-us=N    the queue manager holds back each reply frame N us, as a
//                        network with that round trip would (xbqmsim --reply-delay-us)
//   --baseline=PATH      a second exporter binary (a Release build of main), against
//                        the same queue manager in the same run, scraped in turn with
//                        the first; each figure for both and their ratio
//   --baseline-client=own  the baseline with the client library of its own build
//                        (default: the one of this build, so that the ratio counts
//                        only what the exporter's own changes gain)
//   --status-connections=N  the candidate collects object status on N connections at
//                        once (zarvo.statusConnections; the baseline keeps 1): with
//                        --baseline=<this build's exporter>, the pool's ratio to one
//                        connection in the same run
//   --topics=PATTERN     the exporter monitors these topics too ("#": every one); the
//                        bare collection collects them too
//   --no-pin             leave the processes where the system puts them
//   --no-bare            without the bare collection
//
// A phase "publications" makes the queue manager publish one statistics
// interval (xbqmctl publish-stats) before each round of scrapes, so that
// each scrape carries the full published families; "gzip" asks for gzip,
// as a Prometheus server does (bytes are then the compressed ones). The
// scenarios publish on request only (a statistics interval of 24 h).
//
// Per scrape it reports the wall time, the exporter's CPU time and the
// queue manager's, the exporter's page faults, its peak resident memory
// over the phase (VmHWM, reset before the phase through clear_refs where
// the system allows it, else the largest of the samples after each scrape),
// the body size, the replies and publications that reached the exporter's
// queues and those lost to a full queue (the queue manager's counts), and
// the families and series in the scrape: those of the published statistics,
// and of them the per-queue families with a series for every queue.
// Medians with min-max; a ratio is the median of the ratios of the rounds,
// where both exporters scrape the same interval.
//
// The generated scenarios are kept beside the program, under
// scrape_bench_data/. For a heap profile, the exporter runs under the
// program and arguments of XB_SCRAPE_BENCH_WRAPPER (for example
// "/usr/bin/heaptrack -o /tmp/scrape"); its figures are then those of the
// wrapper and mean little.
//
// A Release build with -DXB_BENCHMARKS=ON. It measures; it asserts nothing.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "cmd/xb_prometheus/server_testing.h"
#include "cmd/xb_prometheus/testing/benchconfig.h"
#include "cpus.h"
#include "procstat.h"
#include "simqmgr.h"
#include "xbmetric/channel.h"
#include "xbmetric/channelamqp.h"
#include "xbmetric/cluster.h"
#include "xbmetric/lifecycle.h"
#include "xbmetric/publications.h"
#include "xbmetric/qmgr.h"
#include "xbmetric/queue.h"
#include "xbmetric/sub.h"
#include "xbmetric/topic.h"
#include "xbmetric/xbif.h"

namespace {

using Clock = std::chrono::steady_clock;

const std::string kExporter = XB_PROMETHEUS_BIN;
const std::string kGenerate = XB_GENERATE_SCRIPT;

using xbprom::testing::kBenchChannels;
using xbprom::testing::kBenchQueues;
// No subscriptions of their own (see benchconfig.h); topics as --topics says.
const char* const kSubscriptions = "";

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "xb_prometheus_scrape_bench: %s\n", what.c_str());
  std::exit(1);
}

// ---------------------------------------------------------------------------
// What to run

struct Size {
  int queues = 0;
  int instances = 0;
};

struct Phase {
  const char* name;
  bool publications;
  bool gzip;
};
// In the order they run: published values stay once they came.
constexpr Phase kPhases[] = {
    {"plain", false, false},
    {"gzip", false, true},
    {"publications", true, false},
    {"publications+gzip", true, true},
};

struct Options {
  int scrapes = 5;
  std::vector<Size> sizes;
  std::vector<const Phase*> phases;
  int roundTripUs = 0;
  int statusConnections = 1;  // the candidate's
  std::string baseline;
  bool baselineOwnClient = false;
  std::string topics;
  bool pin = true;
  bool bare = true;
};

const char kUsage[] =
    "usage: xb_prometheus_scrape_bench [--scrapes=N] [--sizes=Q:I,...] [--phases=P,...]\n"
    "         [--round-trip-us=N] [--baseline=PATH [--baseline-client=own]] [--topics=P]\n"
    "         [--status-connections=N] [--no-pin] [--no-bare] [SCRAPES [QUEUES...]]\n"
    "  phases: plain, gzip, publications, publications+gzip\n";

[[noreturn]] void usage(const std::string& why) {
  std::fprintf(stderr, "xb_prometheus_scrape_bench: %s\n%s", why.c_str(), kUsage);
  std::exit(2);
}

// A whole number from 0 to `most`.
int number(std::string_view text, const char* what, int most) {
  const bool digits = !text.empty() && text.size() <= 9 &&
                      text.find_first_not_of("0123456789") == std::string_view::npos;
  const int v = digits ? std::atoi(std::string(text).c_str()) : -1;
  if (v < 0 || v > most) usage(std::string("bad ") + what + ": " + std::string(text));
  return v;
}

std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> parts;
  for (size_t at = 0; at <= text.size();) {
    const size_t end = std::min(text.find(sep, at), text.size());
    parts.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return parts;
}

Options parseOptions(int argc, char** argv) {
  Options o;
  std::vector<std::string_view> positional;
  std::set<std::string_view> phases;
  for (int i = 1; i < argc; i++) {
    const std::string_view a = argv[i];
    std::string_view v;
    auto takes = [&](std::string_view flag) {
      if (a.substr(0, flag.size()) != flag) return false;
      v = a.substr(flag.size());
      return true;
    };
    if (takes("--scrapes=")) {
      o.scrapes = number(v, "--scrapes", 100000);
    } else if (takes("--sizes=")) {
      for (std::string_view s : split(v, ',')) {
        const std::vector<std::string_view> qi = split(s, ':');
        if (qi.size() != 2) usage("bad size: " + std::string(s));
        o.sizes.push_back({number(qi[0], "queues", 1000000), number(qi[1], "instances", 100000)});
      }
    } else if (takes("--phases=")) {
      for (std::string_view p : split(v, ',')) phases.insert(p);
    } else if (takes("--round-trip-us=")) {
      o.roundTripUs = number(v, "--round-trip-us", 10000000);
    } else if (takes("--status-connections=")) {
      o.statusConnections = number(v, "--status-connections", 8);
    } else if (takes("--baseline=")) {
      o.baseline = std::string(v);
    } else if (takes("--topics=")) {
      o.topics = std::string(v);
    } else if (a == "--baseline-client=own") {
      o.baselineOwnClient = true;
    } else if (a == "--no-pin") {
      o.pin = false;
    } else if (a == "--no-bare") {
      o.bare = false;
    } else if (a.substr(0, 1) == "-") {
      usage("unknown option " + std::string(a));
    } else {
      positional.push_back(a);
    }
  }
  if (!positional.empty()) o.scrapes = number(positional[0], "SCRAPES", 100000);
  for (size_t i = 1; i < positional.size(); i++) {
    o.sizes.push_back({number(positional[i], "QUEUES", 1000000), 2000});
  }
  if (o.sizes.empty()) o.sizes = {{1000, 2000}, {10000, 2000}};
  if (o.scrapes < 1) usage("at least one scrape");
  if (phases.empty()) {
    const char* gzip = std::getenv("XB_SCRAPE_BENCH_GZIP");
    phases.insert(gzip != nullptr && *gzip == '1' ? "gzip" : "plain");
  }
  for (const Phase& p : kPhases) {
    if (phases.erase(p.name) != 0) o.phases.push_back(&p);
  }
  if (!phases.empty()) usage("unknown phase " + std::string(*phases.begin()));
  if (!o.baseline.empty() && access(o.baseline.c_str(), X_OK) != 0) {
    usage("the baseline " + o.baseline + " is not an executable program");
  }
  return o;
}

// ---------------------------------------------------------------------------
// Figures of a process

// Resets the peak resident memory (VmHWM) to the resident memory now; false
// where the system does not allow it.
bool resetPeak(pid_t pid) {
  std::ofstream out("/proc/" + std::to_string(pid) + "/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

// ---------------------------------------------------------------------------
// The queue manager

// The directory of the generated scenarios: beside this program, in the
// build tree.
std::string dataDir() {
  std::error_code ec;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  const std::string dir =
      (ec ? std::filesystem::current_path() : self.parent_path()).string() + "/scrape_bench_data";
  std::filesystem::create_directories(dir, ec);
  return dir;
}

// The scenario file of a size, generated once.
std::string scenarioFile(const Size& s) {
  const std::string path = dataDir() + "/QMBIG_" + std::to_string(s.queues) + "_" +
                           std::to_string(s.instances) + ".yaml";
  if (std::filesystem::exists(path)) return path;
  std::string out;
  if (servertest::runCommand(
          {kGenerate, std::to_string(s.queues), std::to_string(s.instances), "QMBIG", "24h"}, "",
          &out, std::chrono::minutes(20)) != 0) {
    die(kGenerate + " failed: " + out.substr(0, 500));
  }
  const std::string tmp = path + ".tmp";
  std::ofstream(tmp) << out;
  std::filesystem::rename(tmp, path);
  return path;
}

// One statistics interval now; returns the publications made.
long long publishInterval(const xbmtest::SimulatedQMgr& qm) {
  std::string out;
  if (qm.Ctl({"publish-stats"}, &out) != 0) die("publish-stats: " + out);
  return std::atoll(out.c_str() + std::strlen("published "));
}

// The queue manager's counts of a set of queues: the messages they took and
// those that found them full.
struct QueueCounts {
  long long enqueued = 0;
  long long full = 0;
};

long long countAfter(const std::string& line, const char* key) {
  const size_t at = line.find(key);
  return at == std::string::npos ? 0 : std::atoll(line.c_str() + at + std::strlen(key));
}

QueueCounts countsOf(const xbmtest::SimulatedQMgr& qm, const std::vector<std::string>& queues) {
  QueueCounts c;
  for (const std::string& q : queues) {
    std::string out;
    if (qm.Ctl({"queue", q}, &out) != 0) continue;  // gone with its connection
    c.enqueued += countAfter(out, " enqueued=");
    c.full += countAfter(out, " full=");
  }
  return c;
}

// The dynamic queues (the exporters' reply queues) that exist now.
std::set<std::string> dynamicQueues(const xbmtest::SimulatedQMgr& qm) {
  std::string out;
  if (qm.Ctl({"queues"}, &out) != 0) die("queues: " + out);
  std::set<std::string> names;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("AXB.", 0) == 0) names.insert(line.substr(0, line.find(' ')));
  }
  return names;
}

// ---------------------------------------------------------------------------
// The bare collection

struct Bare {
  double wallMs = 0;
  double ownCpuMs = 0;  // this process's
  double qmgrCpuMs = 0;
};

// The collection library's calls of one scrape, in this process, with the
// patterns of the exporter's configuration; with `publish`, one statistics
// interval is published before each, outside the times.
Bare bareCollection(const xbmtest::SimulatedQMgr& qm, const std::string& topics, int rounds,
                    bool publish) {
  xbmetric::ConnectionConfig cc;
  cc.UsePublications = true;
  cc.UseStatus = true;
  cc.WaitInterval = 30;
  if (zarvo::Error e = xbmetric::InitConnection("QMBIG", xbprom::testing::kBenchReplyModel, "", cc);
      e.failed()) {
    die("connect: " + e.text());
  }
  xbmetric::DiscoverySettings ds;
  ds.QueueList = kBenchQueues;
  ds.CheckQueueList = true;
  (void)xbmetric::DiscoverAndSubscribe(ds);
  (void)xbmetric::RediscoverAttributes(xbmetric::OBJ_CHANNEL, kBenchChannels);
  xbmetric::ChannelInitAttributes();
  xbmetric::QueueInitAttributes();
  xbmetric::TopicInitAttributes();
  xbmetric::SubInitAttributes();
  xbmetric::QueueManagerInitAttributes();
  xbmetric::ClusterInitAttributes();
  xbmetric::ChannelAMQPInitAttributes();
  auto once = [&topics] {
    (void)xbmetric::ProcessPublications();
    (void)xbmetric::CollectChannelStatus(kBenchChannels);
    (void)xbmetric::CollectTopicStatus(topics);
    (void)xbmetric::CollectSubStatus(kSubscriptions);
    (void)xbmetric::CollectQueueStatus(kBenchQueues);
    (void)xbmetric::CollectQueueManagerStatus();
    (void)xbmetric::CollectClusterStatus();
  };
  if (publish) (void)publishInterval(qm);
  once();  // warm-up
  const pid_t self = getpid();
  Bare f;
  for (int i = 0; i < rounds; i++) {
    if (publish) (void)publishInterval(qm);
    const xbmtest::ProcessUsage own0 = xbmtest::UsageOf(self), qm0 = xbmtest::UsageOf(qm.Pid());
    const Clock::time_point t0 = Clock::now();
    once();
    f.wallMs += std::chrono::duration<double, std::milli>(Clock::now() - t0).count() / rounds;
    f.ownCpuMs += (xbmtest::UsageOf(self).cpuMs - own0.cpuMs) / rounds;
    f.qmgrCpuMs += (xbmtest::UsageOf(qm.Pid()).cpuMs - qm0.cpuMs) / rounds;
  }
  xbmetric::EndConnection();
  return f;
}

// ---------------------------------------------------------------------------
// The body

struct BodyCounts {
  size_t families = 0, series = 0;
  size_t publishedFamilies = 0, publishedSeries = 0;  // not in a scrape before any publication
  size_t perQueueFamilies = 0;                        // published, with a queue label
  size_t completeFamilies = 0;                        // of those, a series for every queue
};

// Series per family name in an exposition text.
std::map<std::string, std::pair<size_t, bool>, std::less<>> seriesByFamily(std::string_view text) {
  std::map<std::string, std::pair<size_t, bool>, std::less<>> families;  // series, has queue
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    if (line.empty() || line[0] == '#') continue;
    const std::string_view name = line.substr(0, line.find_first_of("{ "));
    auto it = families.find(name);
    if (it == families.end())
      it = families.emplace(std::string(name), std::make_pair(0, false)).first;
    ++it->second.first;
    if (line.find("queue=\"") != std::string_view::npos) it->second.second = true;
  }
  return families;
}

BodyCounts countBody(std::string_view text, const std::set<std::string, std::less<>>& before,
                     int queues) {
  BodyCounts c;
  for (const auto& [name, f] : seriesByFamily(text)) {
    ++c.families;
    c.series += f.first;
    if (before.count(name) != 0) continue;
    ++c.publishedFamilies;
    c.publishedSeries += f.first;
    if (!f.second) continue;
    ++c.perQueueFamilies;
    if (f.first >= static_cast<size_t>(queues)) ++c.completeFamilies;
  }
  return c;
}

// ---------------------------------------------------------------------------
// An exporter under measurement

struct Sample {
  double wallMs = 0, cpuMs = 0, qmCpuMs = 0, faults = 0, rssMB = 0;
  double bytes = 0;
  double replies = 0, lostReplies = 0;
  double publications = 0, lostPublications = 0;
  BodyCounts body;
};

struct Exporter {
  std::string label;
  std::string program;
  std::string libraryPath;  // LD_LIBRARY_PATH for it; empty: its own
  int statusConnections = 1;
  servertest::ServerProcess proc;
  int port = 0;
  std::vector<std::string> queues;                    // its reply queues
  std::set<std::string, std::less<>> statusFamilies;  // before any publication
  double connectedMB = 0;
  bool peakReset = false;  // VmHWM reset before the phase
  double peakMB = 0;       // over the phase
  std::vector<Sample> samples;
};

// One scrape; the body as it came (compressed with gzip).
std::string scrape(const Exporter& e, bool gzip) {
  servertest::HttpClient client(e.port);
  servertest::Request r;
  r.target = "/metrics";
  r.headers = {{"X-Prometheus-Scrape-Timeout-Seconds", "600"}};
  if (gzip) r.headers.emplace_back("Accept-Encoding", "gzip");
  if (std::string err = client.send(r); !err.empty()) die(e.label + ": scrape: " + err);
  servertest::Reply reply = client.read(std::chrono::minutes(10));
  if (reply.status != 200) {
    die(e.label + ": scrape: " + std::to_string(reply.status) + " " + reply.error + " " +
        reply.body.substr(0, 500));
  }
  return std::move(reply.body);
}

std::string gunzipped(const std::string& body) {
  bool ok = false;
  std::string text = servertest::gunzip(body, &ok);
  if (!ok) die("the gzip body does not decompress");
  return text;
}

void startExporter(Exporter& e, const std::string& config, const xbmtest::SimulatedQMgr& qm) {
  std::vector<std::string> args = {"-f", config, "-log.level=info"};
  // Only when asked for: a baseline of main does not know the flag.
  if (e.statusConnections != 1) {
    args.push_back("-zarvo.statusConnections=" + std::to_string(e.statusConnections));
  }
  std::string program = e.program;
  const char* wrapper = std::getenv("XB_SCRAPE_BENCH_WRAPPER");
  if (e.label == "candidate" && wrapper != nullptr && *wrapper != '\0') {
    std::istringstream words(wrapper);
    std::vector<std::string> prefix;
    for (std::string w; words >> w;) prefix.push_back(w);
    program = prefix.front();
    args.insert(args.begin(), e.program);
    args.insert(args.begin(), prefix.begin() + 1, prefix.end());
  }
  const char* old = std::getenv("LD_LIBRARY_PATH");
  const std::string saved = old != nullptr ? old : "";
  if (!e.libraryPath.empty()) setenv("LD_LIBRARY_PATH", e.libraryPath.c_str(), 1);
  const std::set<std::string> queuesBefore = dynamicQueues(qm);
  const std::string err = e.proc.start(args, program);
  if (!e.libraryPath.empty()) {
    if (old != nullptr) {
      setenv("LD_LIBRARY_PATH", saved.c_str(), 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
    }
  }
  if (!err.empty()) die(e.label + ": " + err);
  e.port = e.proc.port();
  if (e.port == 0) die(e.label + " did not listen:\n" + e.proc.log());
  e.connectedMB = xbmtest::StatusMB(e.proc.pid(), "VmRSS:");
  (void)scrape(e, false);  // the first after the connection
  for (const auto& [name, f] : seriesByFamily(scrape(e, false))) e.statusFamilies.insert(name);
  for (const std::string& q : dynamicQueues(qm)) {
    if (queuesBefore.count(q) == 0) e.queues.push_back(q);
  }
}

// One measured scrape of `e`; `before` are the counts of its queues just
// before the interval was published (or now, without publications).
Sample measure(Exporter& e, const xbmtest::SimulatedQMgr& qm, const Phase& phase, int queues,
               const xbmtest::CpuPlan& cpus, const QueueCounts& before) {
  Sample s;
  const QueueCounts published = countsOf(qm, e.queues);
  s.publications = static_cast<double>(published.enqueued - before.enqueued);
  s.lostPublications = static_cast<double>(published.full - before.full);
  cpus.RunOnOtherCpus();
  const xbmtest::ProcessUsage e0 = xbmtest::UsageOf(e.proc.pid()), q0 = xbmtest::UsageOf(qm.Pid());
  const Clock::time_point t0 = Clock::now();
  const std::string body = scrape(e, phase.gzip);
  s.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  const xbmtest::ProcessUsage e1 = xbmtest::UsageOf(e.proc.pid()), q1 = xbmtest::UsageOf(qm.Pid());
  s.cpuMs = e1.cpuMs - e0.cpuMs;
  s.qmCpuMs = q1.cpuMs - q0.cpuMs;
  s.faults = static_cast<double>(e1.faults - e0.faults);
  s.bytes = static_cast<double>(body.size());
  s.rssMB = xbmtest::StatusMB(e.proc.pid(), "VmRSS:");
  const QueueCounts after = countsOf(qm, e.queues);
  s.replies = static_cast<double>(after.enqueued - published.enqueued);
  s.lostReplies = static_cast<double>(after.full - published.full);
  const std::string text = phase.gzip ? gunzipped(body) : std::string();
  s.body = countBody(phase.gzip ? text : body, e.statusFamilies, queues);
  return s;
}

// ---------------------------------------------------------------------------
// The report

struct Stat {
  double median = 0, min = 0, max = 0;
};

Stat stat(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.front(), v.back()};
}

struct Figure {
  const char* name;
  double (*of)(const Sample&);
  int decimals;
};

// clang-format off
const Figure kFigures[] = {
    {"wall ms",              [](const Sample& s) { return s.wallMs; }, 1},
    {"exporter cpu ms",      [](const Sample& s) { return s.cpuMs; }, 1},
    {"queue manager cpu ms", [](const Sample& s) { return s.qmCpuMs; }, 1},
    {"page faults",          [](const Sample& s) { return s.faults; }, 0},
    {"resident MB",          [](const Sample& s) { return s.rssMB; }, 1},
    {"body bytes",           [](const Sample& s) { return s.bytes; }, 0},
    {"replies",              [](const Sample& s) { return s.replies; }, 0},
    {"replies lost",         [](const Sample& s) { return s.lostReplies; }, 0},
    {"publications",         [](const Sample& s) { return s.publications; }, 0},
    {"publications lost",    [](const Sample& s) { return s.lostPublications; }, 0},
    {"families",             [](const Sample& s) { return double(s.body.families); }, 0},
    {"series",               [](const Sample& s) { return double(s.body.series); }, 0},
    {"published families",   [](const Sample& s) { return double(s.body.publishedFamilies); }, 0},
    {"published series",     [](const Sample& s) { return double(s.body.publishedSeries); }, 0},
    {"per-queue families",   [](const Sample& s) { return double(s.body.perQueueFamilies); }, 0},
    {" with every queue",    [](const Sample& s) { return double(s.body.completeFamilies); }, 0},
};
// clang-format on

std::string statText(const Stat& s, int decimals) {
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.*f [%.*f-%.*f]", decimals, s.median, decimals, s.min, decimals,
                s.max);
  return buf;
}

std::vector<double> valuesOf(const Exporter& e, const Figure& f) {
  std::vector<double> v;
  for (const Sample& s : e.samples) v.push_back(f.of(s));
  return v;
}

void printPhase(const std::vector<Exporter*>& exporters) {
  std::printf("  %-22s", "figure");
  for (const Exporter* e : exporters)
    std::printf(" %-32s", (e->label + " median [min-max]").c_str());
  if (exporters.size() == 2) std::printf(" %s", "ratio");
  std::printf("\n");
  for (const Figure& f : kFigures) {
    std::printf("  %-22s", f.name);
    for (const Exporter* e : exporters) {
      std::printf(" %-32s", statText(stat(valuesOf(*e, f)), f.decimals).c_str());
    }
    if (exporters.size() == 2) {
      std::vector<double> ratios;
      const std::vector<double> a = valuesOf(*exporters[0], f), b = valuesOf(*exporters[1], f);
      for (size_t i = 0; i < a.size() && i < b.size(); i++) {
        if (b[i] != 0) ratios.push_back(a[i] / b[i]);
      }
      if (ratios.empty()) {
        std::printf(" -");
      } else {
        std::printf(" %.2f", stat(ratios).median);
      }
    }
    std::printf("\n");
  }
  std::printf("  %-22s", "peak resident MB");
  for (const Exporter* e : exporters) {
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.1f (%s)", e->peakMB,
                  e->peakReset ? "VmHWM of the phase" : "largest sample");
    std::printf(" %-32s", buf);
  }
  if (exporters.size() == 2 && exporters[1]->peakMB > 0) {
    std::printf(" %.2f", exporters[0]->peakMB / exporters[1]->peakMB);
  }
  std::printf("\n");
}

struct PhaseResult {
  Size size;
  const Phase* phase;
  Stat wall, cpu, bytes;
  double peakMB = 0;
};

// `bare`: the bare collection of the same kind (with publications or
// without), or null.
void runPhase(const Options& o, const Size& size, const Phase& phase, const Bare* bare,
              const xbmtest::SimulatedQMgr& qm, const xbmtest::CpuPlan& cpus,
              std::vector<Exporter*>& exporters, std::vector<PhaseResult>* results) {
  for (Exporter* e : exporters) e->samples.clear();
  // Warm-up: one round of the phase, not measured.
  if (phase.publications) (void)publishInterval(qm);
  for (Exporter* e : exporters) (void)scrape(*e, phase.gzip);
  for (Exporter* e : exporters) {
    e->peakReset = resetPeak(e->proc.pid());
    e->peakMB = 0;
  }
  std::vector<long long> published;
  for (int round = 0; round < o.scrapes; round++) {
    std::vector<QueueCounts> before;
    for (Exporter* e : exporters) before.push_back(countsOf(qm, e->queues));
    if (phase.publications) published.push_back(publishInterval(qm));
    // In turn: who scrapes first changes from round to round.
    for (size_t k = 0; k < exporters.size(); k++) {
      const size_t i = (k + static_cast<size_t>(round)) % exporters.size();
      Exporter& e = *exporters[i];
      e.samples.push_back(measure(e, qm, phase, size.queues, cpus, before[i]));
      e.peakMB = std::max(e.peakMB, e.samples.back().rssMB);
    }
  }
  for (Exporter* e : exporters) {
    if (e->peakReset) e->peakMB = xbmtest::StatusMB(e->proc.pid(), "VmHWM:");
  }
  std::printf("\n== %d queues, %d channel instances, %s, round trip %d us%s: %d scrapes each\n",
              size.queues, size.instances, phase.name, o.roundTripUs,
              o.topics.empty() ? "" : (", topics " + o.topics).c_str(), o.scrapes);
  if (phase.publications) {
    std::vector<double> p(published.begin(), published.end());
    std::printf("  the queue manager published %s publications per interval\n",
                statText(stat(p), 0).c_str());
  }
  printPhase(exporters);
  if (bare != nullptr && bare->wallMs > 0) {
    std::printf("  scrape wall / bare collection wall:");
    for (const Exporter* e : exporters) {
      std::printf(" %s %.2f", e->label.c_str(),
                  stat(valuesOf(*e, kFigures[0])).median / bare->wallMs);
    }
    std::printf("\n");
  }
  PhaseResult r{size, &phase, {}, {}, {}, 0};
  r.wall = stat(valuesOf(*exporters[0], kFigures[0]));
  r.cpu = stat(valuesOf(*exporters[0], kFigures[1]));
  r.bytes = stat(valuesOf(*exporters[0], kFigures[5]));
  r.peakMB = exporters[0]->peakMB;
  results->push_back(r);
}

void runSize(const Options& o, const Size& size, const xbmtest::CpuPlan& cpus,
             std::vector<PhaseResult>* results) {
  const std::string scenario = scenarioFile(size);
  xbmtest::SimulatedQMgr qm;
  xbmtest::SimulatedQMgr::Options qo;
  qo.name = "QMBIG";
  qo.scenarioFile = scenario;
  if (o.roundTripUs > 0) qo.extraArgs = {"--reply-delay-us", std::to_string(o.roundTripUs)};
  cpus.RunOnQueueManagerCpu();
  const std::string err = qm.Start(qo);
  cpus.RunOnApplicationCpu();
  if (!err.empty()) die("queue manager: " + err);
  qm.UseForLocalConnections();
  std::printf("\n%d queues, %d channel instances (%s): queue manager resident %.1f MB\n",
              size.queues, size.instances, scenario.c_str(), xbmtest::StatusMB(qm.Pid(), "VmRSS:"));
  std::map<bool, Bare> bare;  // by publications: gzip changes nothing of the collection
  for (const Phase* p : o.phases) {
    if (!o.bare || bare.count(p->publications) != 0) continue;
    const Bare b = bareCollection(qm, o.topics, o.scrapes, p->publications);
    std::printf("  bare collection%s: wall %.1f ms, own cpu %.1f ms, queue manager cpu %.1f ms\n",
                p->publications ? " with publications" : "", b.wallMs, b.ownCpuMs, b.qmgrCpuMs);
    bare[p->publications] = b;
  }
  servertest::TempDir dir;
  const std::string config = dir.file("exporter.yaml");
  std::ofstream(config) << xbprom::testing::benchConfigText("", "", o.topics);
  const std::string ownClient =
      std::filesystem::path(xbmtest::SimulatedQMgr::ClientLibraryPath()).parent_path().string();
  std::vector<Exporter> all(o.baseline.empty() ? 1 : 2);
  all[0].label = "candidate";
  all[0].program = kExporter;
  all[0].statusConnections = o.statusConnections;
  if (all.size() == 2) {
    all[1].label = "baseline";
    all[1].program = o.baseline;
    all[1].libraryPath = o.baselineOwnClient ? "" : ownClient;
  }
  std::vector<Exporter*> exporters;
  for (Exporter& e : all) {
    startExporter(e, config, qm);
    std::printf("  %s %s: resident %.1f MB after connecting, reply queues %zu\n", e.label.c_str(),
                e.program.c_str(), e.connectedMB, e.queues.size());
    exporters.push_back(&e);
  }
  for (const Phase* p : o.phases) {
    const auto b = bare.find(p->publications);
    runPhase(o, size, *p, b == bare.end() ? nullptr : &b->second, qm, cpus, exporters, results);
  }
  cpus.RunOnApplicationCpu();
  for (Exporter& e : all) e.proc.kill();
  qm.Stop();
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // each line as it comes, into a file too
  const Options o = parseOptions(argc, argv);
  const xbmtest::CpuPlan cpus = xbmtest::CpuPlan::Choose(o.pin);
  std::printf("processors: %s; the scrapes' HTTP client runs on the others\n",
              cpus.Describe().c_str());
  if (!o.baseline.empty()) {
    std::printf("baseline %s with %s client library\n", o.baseline.c_str(),
                o.baselineOwnClient ? "its own" : "this build's");
  }
  std::vector<PhaseResult> results;
  for (const Size& s : o.sizes) runSize(o, s, cpus, &results);

  std::printf("\ngrowth of the candidate's medians between sizes, by phase\n");
  for (const Phase* p : o.phases) {
    const PhaseResult* prev = nullptr;
    for (const PhaseResult& r : results) {
      if (r.phase != p) continue;
      if (prev != nullptr) {
        std::printf(
            "  %s: %d -> %d queues (x%.1f): wall %.2fx, exporter cpu %.2fx, body %.2fx, peak "
            "%.2fx\n",
            p->name, prev->size.queues, r.size.queues,
            static_cast<double>(r.size.queues) / prev->size.queues,
            r.wall.median / prev->wall.median, r.cpu.median / prev->cpu.median,
            r.bytes.median / prev->bytes.median, r.peakMB / prev->peakMB);
      }
      prev = &r;
    }
  }
  return 0;
}
