/*
 * Tests the process collector through a real registry, so that its descriptors, types and series
 * pass the checks of a gather as well. The fixture tests point the collector at a small proc tree
 * in a temporary directory, where each number is known beforehand; the last test reads the live
 * process and compares the result with what the system calls report.
 */
#include "pkg/metrics/process.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "pkg/metrics/registry.h"

namespace metrics {
namespace {

namespace fs = std::filesystem;

// Name to value of every family a gather of `c` yields (each has one series).
std::map<std::string, double> gatherValues(std::shared_ptr<Collector> c) {
  // A new registry for each call, so an earlier registration of the same descriptors cannot get in
  // the way.
  Registry r;
  EXPECT_TRUE(r.registerCollector(std::move(c)).ok());
  Gathered g;
  const zarvo::Error err = r.gather(g);
  EXPECT_TRUE(err.ok()) << err.text();
  std::map<std::string, double> values;
  for (const Family* f : g.families()) {
    EXPECT_EQ(f->samples().size(), 1u) << f->name();
    EXPECT_EQ(f->type(),
              f->name() == "process_cpu_seconds_total" ? MetricType::kCounter : MetricType::kGauge);
    values[f->name()] = f->samples()[0].value();
  }
  return values;
}

// Holds process 123 with an empty fd directory; each test writes the other files it needs, and a
// file it does not write is one that cannot be read.
class ProcFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = (fs::temp_directory_path() / "metrics_proc_XXXXXX").string();
    // mkdtemp overwrites the X's in place, hence the mutable string.
    ASSERT_NE(mkdtemp(dir.data()), nullptr);
    root_ = dir;
    fs::create_directories(root_ / "123" / "fd");
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const fs::path& rel, const std::string& text) {
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  fs::path root_;
};

// The names contain blanks, so the collector has to match them as line prefixes before it splits
// the rest into fields.
const char* kLimits =
    "Limit                     Soft Limit           Hard Limit           Units     \n"
    "Max cpu time              unlimited            unlimited            seconds   \n"
    "Max open files            1024                 524288               files     \n"
    "Max address space         unlimited            unlimited            bytes     \n";

// Compares whole maps, so a missing or additional series fails the test just as a wrong value
// does.
TEST_F(ProcFixture, ReadsEveryStatisticOfTheProcess) {
  write("stat", "cpu  1 2 3 4\nbtime 1700000000\nprocesses 5\n");
  // The command name holds blanks and parentheses; utime 250, stime 150,
  // starttime 5000, vsize 104857600, rss 2560 pages.
  write("123/stat",
        "123 (my (odd) prog) S 1 123 123 0 -1 4194560 100 0 0 0 250 150 0 0 20 0 4 0 5000 "
        "104857600 2560 18446744073709551615 1 1 0 0 0 0 0 0 0 0 0 0 17 1 0 0 0 0 0\n");
  write("123/limits", kLimits);
  // Empty files will do, since the collector counts directory entries without opening them.
  for (const char* fd : {"0", "1", "2"}) write(fs::path("123/fd") / fd, "");

  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const double page = static_cast<double>(sysconf(_SC_PAGESIZE));
  // The literal for the unlimited address space rounds to 2^64, the same double that the collector
  // sends, so exact comparison works.
  const std::map<std::string, double> want = {
      {"process_cpu_seconds_total", 400 / ticks},
      {"process_max_fds", 1024},
      {"process_open_fds", 3},
      {"process_resident_memory_bytes", 2560 * page},
      {"process_start_time_seconds", 1700000000 + 5000 / ticks},
      {"process_virtual_memory_bytes", 104857600},
      {"process_virtual_memory_max_bytes", 18446744073709551615.0},
  };
  EXPECT_EQ(gatherValues(NewProcessCollector(root_.string(), "123")), want);
}

TEST_F(ProcFixture, LeavesOutWhatCannotBeRead) {
  // No system stat (no boot time), no fd directory, a truncated stat file
  // and a limited address space.
  fs::remove(root_ / "123" / "fd");
  write("123/limits",
        "Limit                     Soft Limit           Hard Limit           Units     \n"
        "Max address space         4294967296           unlimited            bytes     \n");
  // Only three fields follow the name, fewer than the 22 required, so CPU time, both memory sizes
  // and the start time all drop out.
  write("123/stat", "123 (prog) S 1 123\n");
  EXPECT_EQ(gatherValues(NewProcessCollector(root_.string(), "123")),
            (std::map<std::string, double>{{"process_virtual_memory_max_bytes", 4294967296.0}}));

  // Exactly 22 fields follow the name now, the fewest that are accepted. The system's stat file is
  // still absent, so the start time alone is missing from the series of this file.
  write("123/stat",
        "123 (prog) S 1 123 123 0 -1 4194560 100 0 0 0 250 150 0 0 20 0 4 0 5000 4096 1\n");
  const auto values = gatherValues(NewProcessCollector(root_.string(), "123"));
  EXPECT_EQ(values.count("process_start_time_seconds"), 0u);
  EXPECT_EQ(values.at("process_virtual_memory_bytes"), 4096);
}

// Needs a mounted /proc in which all seven statistics can be read.
TEST(ProcessCollector, ReadsThisProcess) {
  const auto before = gatherValues(NewProcessCollector());
  ASSERT_EQ(before.size(), 7u);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // The pipe adds two descriptors; one that the reading itself holds open is counted in both
  // gathers and cancels out.
  const auto after = gatherValues(NewProcessCollector());
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(after.at("process_open_fds"), before.at("process_open_fds") + 2);

  rlimit files{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &files), 0);
  EXPECT_EQ(after.at("process_max_fds"), static_cast<double>(files.rlim_cur));
  EXPECT_GT(after.at("process_resident_memory_bytes"), 0);
  EXPECT_GE(after.at("process_virtual_memory_bytes"), after.at("process_resident_memory_bytes"));
  // time() drops the fraction of a second that the start time may carry, hence the second of
  // slack.
  EXPECT_LE(after.at("process_start_time_seconds"), static_cast<double>(std::time(nullptr)) + 1);
  // A value counted from boot instead of the epoch would fall far below this bound.
  EXPECT_GT(after.at("process_start_time_seconds"), 1.5e9);
}

}  // namespace
}  // namespace metrics
