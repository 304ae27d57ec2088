/*
 * Checks the text rendering from single values up to whole expositions. Numbers and escapes are
 * compared with literal text first. The samples of tricky() then go through renderTricky(), which
 * registers, gathers and renders them, and the result is compared with expected lines, given to
 * promtool and read back by a Python parser, both run by runWithInput(). The last two tests use
 * registries of their own to check the splitting into pieces and the reuse of the buffer.
 */
#include "pkg/metrics/text.h"

#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "pkg/metrics/gauge.h"
#include "pkg/metrics/registry.h"
#include "pkg/metrics/testing/testcollector.h"

namespace metrics {
namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The shorter notation wins: 1e-04 has five characters and 0.0001 has six, while 2^64 takes 20
// plain digits against 22 characters with an exponent. 100000 stays plain although 1e+05 is
// shorter, since it is a whole number below 2^53.
TEST(FormatValue, WritesShortestRoundTripForms) {
  const struct {
    double value;
    const char* text;
  } cases[] = {
      {0, "0"},
      {-0.0, "-0"},
      {1, "1"},
      {-42, "-42"},
      {100000, "100000"},
      {3145728, "3145728"},
      {9007199254740991.0, "9007199254740991"},
      {9007199254740992.0, "9007199254740992"},  // 2^53: the shortest form has as many digits
      {1e21, "1e+21"},
      {12.34, "12.34"},
      {0.1, "0.1"},
      {-2.5, "-2.5"},
      {1.0 / 3, "0.3333333333333333"},
      {1e-7, "1e-07"},
      {0.0001, "1e-04"},
      {5e-324, "5e-324"},
      {2.2250738585072014e-308, "2.2250738585072014e-308"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {1.8446744073709552e19, "18446744073709551616"},  // fixed notation is exact
      {kInf, "+Inf"},
      {-kInf, "-Inf"},
      {kNaN, "NaN"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(FormatValue(c.value), c.text);
    // Bits are compared rather than values, because 0 == -0 would let a lost sign pass. NaN is
    // left out since its text does not fix its bits.
    if (!std::isnan(c.value) && !std::isinf(c.value)) {
      EXPECT_EQ(std::bit_cast<uint64_t>(std::strtod(c.text, nullptr)),
                std::bit_cast<uint64_t>(c.value));
    }
  }
}

TEST(Escaping, EscapesWhatTheFormatRequires) {
  std::string help;
  // Both calls get the same input, so the two results differ just in the quotes, which are escaped
  // in label values alone. The tab passes through both unchanged.
  AppendEscapedHelp(help, "a \\ b\nc \"quoted\"\td");
  EXPECT_EQ(help, "a \\\\ b\\nc \"quoted\"\td");
  std::string value;
  AppendEscapedLabelValue(value, "a \\ b\nc \"quoted\"\td");
  EXPECT_EQ(value, "a \\\\ b\\nc \\\"quoted\\\"\td");
}

// A registry with every form the exposition can take: escapes, constant
// labels, a counter, values of every magnitude and the special ones.
struct Sample {
  // In the order queue, qmgr, as renderTricky() declares the label names; the rendered lines show
  // them the other way round.
  std::vector<std::string> labels;
  double value;
};
const std::vector<Sample>& tricky() {
  // A real line feed and a backslash followed by n are both here: escaped they become \n and \\n,
  // and a renderer that left backslashes alone would make them look alike.
  static const std::vector<Sample> samples = {
      {{"plain", "QM1"}, 1},
      {{"quote \"q\"", "back\\slash"}, -2.5},
      {{"line\nend", "\\n is not a line end"}, 1e21},
      {{"caf\xc3\xa9 \xe2\x82\xac", "QM1"}, 5e-324},
      {{"huge", "QM1"}, std::numeric_limits<double>::max()},
      {{"tiny", "QM1"}, 1e-7},
      {{"third", "QM1"}, 1.0 / 3},
      {{"minus zero", "QM1"}, -0.0},
      {{"inf", "QM1"}, kInf},
      {{"minus inf", "QM1"}, -kInf},
      {{"nan", "QM1"}, kNaN},
      {{"", ""}, 100000},
  };
  return samples;
}

// EXPECT is used throughout because the fatal ASSERT macros need a function that returns void.
std::string renderTricky() {
  Registry r;
  std::shared_ptr<GaugeVec> v;
  EXPECT_TRUE(NewGaugeVec("zarvo_queue_depth", "Depth of the queue \\ in messages\nsecond line",
                          {"queue", "qmgr"}, &v)
                  .ok());
  for (const Sample& s : tricky()) EXPECT_TRUE(v->set({s.labels[0], s.labels[1]}, s.value).ok());
  EXPECT_TRUE(r.registerCollector(v).ok());
  // The counter has no variable labels, and its constant label holds a quote. It is registered
  // after the gauge but must be rendered before it, since families sort by name.
  DescPtr c;
  EXPECT_TRUE(NewDesc("zarvo_puts_total", "Messages put", {}, {{"instance", "a\"b"}}, &c).ok());
  ConstMetric m;
  EXPECT_TRUE(NewConstMetric(c, MetricType::kCounter, 7, {}, &m).ok());
  EXPECT_TRUE(r.registerCollector(testCollector({c}, [m](MetricSink& s) { s.send(m); })).ok());
  Gathered g;
  const zarvo::Error err = r.gather(g);
  EXPECT_TRUE(err.ok()) << err.text();
  // Old text in the buffer must vanish; the starts_with check would fail on leftovers.
  std::string out = "stale contents";
  RenderText(g, out);
  return out;
}

TEST(RenderText, WritesFamiliesWithTheirHeaders) {
  const std::string text = renderTricky();
  // The empty qmgr sorts before QM1, and among the QM1 series the queue starting with c comes
  // first. At the other end the first bytes of qmgr decide: Q is 0x51, the backslash 0x5C and b
  // 0x62.
  EXPECT_TRUE(text.starts_with(
      "# HELP zarvo_puts_total Messages put\n"
      "# TYPE zarvo_puts_total counter\n"
      "zarvo_puts_total{instance=\"a\\\"b\"} 7\n"
      "# HELP zarvo_queue_depth Depth of the queue \\\\ in messages\\nsecond line\n"
      "# TYPE zarvo_queue_depth gauge\n"
      "zarvo_queue_depth{qmgr=\"\",queue=\"\"} 100000\n"
      "zarvo_queue_depth{qmgr=\"QM1\",queue=\"caf\xc3\xa9 \xe2\x82\xac\"} 5e-324\n"))
      << text;
  EXPECT_NE(
      text.find("zarvo_queue_depth{qmgr=\"\\\\n is not a line end\",queue=\"line\\nend\"} 1e+21\n"),
      std::string::npos);
  EXPECT_NE(text.find("{qmgr=\"QM1\",queue=\"nan\"} NaN\n"), std::string::npos);
  EXPECT_NE(text.find("{qmgr=\"QM1\",queue=\"minus inf\"} -Inf\n"), std::string::npos);
  EXPECT_NE(text.find("{qmgr=\"QM1\",queue=\"inf\"} +Inf\n"), std::string::npos);
  EXPECT_NE(text.find("{qmgr=\"QM1\",queue=\"tiny\"} 1e-07\n"), std::string::npos);
  // Series sort by qmgr first (the sorted label names), comparing bytes.
  EXPECT_TRUE(text.ends_with(
      "zarvo_queue_depth{qmgr=\"\\\\n is not a line end\",queue=\"line\\nend\"} 1e+21\n"
      "zarvo_queue_depth{qmgr=\"back\\\\slash\",queue=\"quote \\\"q\\\"\"} -2.5\n"))
      << text;
}

// Runs `command` with `input` on its standard input, in a directory of its own.
struct CommandRun {
  // Stays -1 when the directory or the pipe cannot be made, and is -1 when a signal ends the
  // command, so 0 means that it ran and exited normally.
  int status = -1;
  std::string output;  // standard output and standard error
};
CommandRun runWithInput(const std::string& command, const std::string& input) {
  std::string dir = (std::filesystem::temp_directory_path() / "metrics_text_XXXXXX").string();
  // mkdtemp replaces the X's in place, so dir holds the real path from here on.
  if (mkdtemp(dir.data()) == nullptr) return {};
  const std::string in = dir + "/exposition.txt";
  // The temporary stream is closed at the end of this statement, so the text is in the file before
  // the command opens it.
  std::ofstream(in, std::ios::binary) << input;
  CommandRun run;
  // popen gives a pipe in one direction, hence the input through a file. The command goes to the
  // shell as it stands and may carry arguments.
  if (FILE* p = popen((command + " < '" + in + "' 2>&1").c_str(), "r")) {
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) run.output.append(buf, n);
    const int st = pclose(p);
    run.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  }
  std::filesystem::remove_all(dir);
  return run;
}

TEST(RenderText, PassesPrometheusOwnChecks) {
  const CommandRun run = runWithInput(std::string(XB_PROMTOOL) + " check metrics", renderTricky());
  EXPECT_EQ(run.status, 0) << run.output;
  EXPECT_EQ(run.output, "");
}

// Writes two hex digits per byte, so that blanks, commas and line feeds in a label cannot break up
// the one-line records: a"b becomes 612262.
std::string hex(std::string_view s) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) out += {digits[c >> 4], digits[c & 15]};
  return out;
}

TEST(RenderText, ReadsBackExactlyThroughAnotherParser) {
  const CommandRun run =
      runWithInput(std::string(XB_PYTHON3) + " " + XB_TEXT_PARSE_SCRIPT, renderTricky());
  ASSERT_EQ(run.status, 0) << run.output;
  std::vector<std::string> got;
  std::istringstream lines(run.output);
  for (std::string line; std::getline(lines, line);) got.push_back(line);

  // 401c000000000000 is the double 7: the exponent field 0x401 stands for 2^2 and the fraction is
  // .75, thus 1.75 * 4.
  std::vector<std::string> want = {"counter zarvo_puts_total instance=" + hex("a\"b") +
                                   " 401c000000000000"};
  std::vector<std::string> gauges;
  for (const Sample& s : tricky()) {
    char bits[17];
    std::snprintf(bits, sizeof bits, "%016llx",
                  static_cast<unsigned long long>(std::bit_cast<uint64_t>(s.value)));
    // NaN is compared as a word because many bit patterns mean NaN.
    gauges.push_back("gauge zarvo_queue_depth qmgr=" + hex(s.labels[1]) +
                     ",queue=" + hex(s.labels[0]) + " " + (std::isnan(s.value) ? "nan" : bits));
  }
  // Both sides are sorted because tricky() lists its samples in no sorted order; the order of the
  // lines is checked in WritesFamiliesWithTheirHeaders.
  std::sort(gauges.begin(), gauges.end());
  std::vector<std::string> gotGauges(got.begin() + 1, got.end());
  std::sort(gotGauges.begin(), gotGauges.end());
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got[0], want[0]);
  EXPECT_EQ(gotGauges, gauges);
}

TEST(RenderTextPieces, HandsOnWholeLinesThatMakeTheSameText) {
  Registry r;
  for (const char* name : {"zarvo_b", "zarvo_a"}) {
    std::shared_ptr<GaugeVec> v;
    ASSERT_TRUE(NewGaugeVec(name, "h", {"q"}, &v).ok());
    for (int i = 0; i < 50; i++) ASSERT_TRUE(v->set({std::to_string(i)}, i).ok());
    ASSERT_TRUE(r.registerCollector(v).ok());
  }
  Gathered g;
  ASSERT_TRUE(r.gather(g).ok());
  std::string whole;
  RenderText(g, whole);
  // 0 and 1 ask for a flush as soon as a line is there, 40 and 333 must round up to the end of a
  // line, and 1 << 20 exceeds the whole text, so everything comes in the one final flush.
  for (size_t pieceBytes : {0, 1, 40, 333, 1 << 20}) {
    SCOPED_TRACE(pieceBytes);
    std::string piece = "stale", joined;
    std::vector<size_t> sizes;
    RenderTextPieces(g, piece, pieceBytes, [&](std::string_view p) {
      EXPECT_TRUE(p.ends_with('\n'));
      sizes.push_back(p.size());
      joined.append(p);
      return true;
    });
    EXPECT_EQ(joined, whole);
    ASSERT_FALSE(sizes.empty());
    // The last piece is left out: it carries the rest and may be shorter.
    for (size_t i = 0; i + 1 < sizes.size(); i++) EXPECT_GE(sizes[i], pieceBytes);
    if (pieceBytes == 1 << 20) {
      EXPECT_EQ(sizes.size(), 1u);
    }
  }
  // A flush that refuses stops the rendering.
  int calls = 0;
  std::string piece;
  // Calls one and two return true and the third false; a fourth call would raise the count past 3.
  RenderTextPieces(g, piece, 10, [&](std::string_view) { return ++calls < 3; });
  EXPECT_EQ(calls, 3);
}

TEST(RenderText, ReusesTheBuffer) {
  Registry r;
  auto v = std::make_shared<GaugeVec>([] {
    DescPtr d;
    EXPECT_TRUE(NewDesc("zarvo_m", "h", {"q"}, {}, &d).ok());
    return d;
  }());
  ASSERT_TRUE(r.registerCollector(v).ok());
  for (int i = 0; i < 100; i++) ASSERT_TRUE(v->set({std::to_string(i)}, i).ok());
  Gathered g;
  ASSERT_TRUE(r.gather(g).ok());
  std::string out;
  RenderText(g, out);
  const size_t full = out.size();
  const char* data = out.data();
  // One series now follows a hundred, so the text shrinks, and the equal data pointer below shows
  // that the buffer was not allocated anew. The same Gathered is filled again, so the old series
  // must be gone from it too.
  v->reset();
  ASSERT_TRUE(v->set({"7"}, 7).ok());
  ASSERT_TRUE(r.gather(g).ok());
  RenderText(g, out);
  EXPECT_EQ(out, "# HELP zarvo_m h\n# TYPE zarvo_m gauge\nzarvo_m{q=\"7\"} 7\n");
  EXPECT_EQ(out.data(), data);
  EXPECT_GE(out.capacity(), full);
}

}  // namespace
}  // namespace metrics
