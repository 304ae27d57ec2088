// Rendering 100,000 series of 10 labels: this module beside prometheus-cpp's
// text serializer and Python's prometheus_client, on the same series, and
// what gzip adds (libdeflate on the whole text, zlib's streaming on pieces). Compare the times of
// one run with each other:
//   build/bench/pkg/metrics/metrics_render_bench --benchmark_counters_tabular=true
#include <benchmark/benchmark.h>
#include <prometheus/metric_family.h>
#include <prometheus/text_serializer.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "pkg/metrics/exposition.h"
#include "pkg/metrics/gauge.h"
#include "pkg/metrics/gzip.h"
#include "pkg/metrics/registry.h"
#include "pkg/metrics/text.h"

namespace {

// Builds one fixed set of label values and times several ways of turning it into exposition text.
// The benchmarks of this module share one registry holding one gauge vector, while the
// prometheus-cpp benchmark fills its own families from the same label sets and the Python one only
// passes the series count to a script. Each that finishes reports the size of its output as the
// counter "bytes", except the one that resets and refills, so that times can be read against
// output size.
constexpr int kSeries = 100000;

// Matched by position with the values from seriesLabels: a name added here needs a value at the
// same place there, because fill() reads as many values as there are names.
const std::vector<std::string> kLabelNames = {"qmgr",        "platform", "queue",   "usage",
                                              "description", "cluster",  "channel", "type",
                                              "connname",    "jobname"};

// The label values of series `i` (render_bench.py makes the same).
std::vector<std::string> seriesLabels(int i) {
  char buf[64];
  std::vector<std::string> v = {"QM1", "UNIX"};
  // Six padded digits keep the names equally long for every index below kSeries: series 42 gives
  // APP.QUEUE.000042.
  std::snprintf(buf, sizeof buf, "APP.QUEUE.%06d", i);
  v.emplace_back(buf);
  v.emplace_back(i % 10 == 0 ? "XMITQ" : "NORMAL");
  v.push_back("Application queue " + std::to_string(i));
  v.push_back("CLUSTER" + std::to_string(i % 4));
  v.push_back("CHL." + std::to_string(i % 100));
  v.emplace_back("SVRCONN");
  std::snprintf(buf, sizeof buf, "10.0.%d.%d(1414)", (i / 256) % 256, i % 256);
  v.emplace_back(buf);
  std::snprintf(buf, sizeof buf, "job%08x", i);
  v.emplace_back(buf);
  return v;
}

// Made on the first call and kept until the program ends, so string views into it, as fill() takes
// them, stay valid.
const std::vector<std::vector<std::string>>& allLabels() {
  static const auto all = [] {
    std::vector<std::vector<std::string>> a;
    for (int i = 0; i < kSeries; i++) a.push_back(seriesLabels(i));
    return a;
  }();
  return all;
}

// Any step that fails aborts the process, since a run with series missing would time less work
// than the others.
struct Module {
  Module() {
    metrics::DescPtr d;
    if (metrics::NewDesc("zarvo_queue_depth", "Current queue depth", kLabelNames, {}, &d)
            .failed()) {
      std::abort();
    }
    vec = std::make_shared<metrics::GaugeVec>(d);
    fill();
    if (registry.registerCollector(vec).failed()) std::abort();
  }
  void fill() {
    // One vector of views serves all series; it points into allLabels(), so no label text is
    // copied here.
    std::vector<std::string_view> v(kLabelNames.size());
    for (int i = 0; i < kSeries; i++) {
      const auto& labels = allLabels()[i];
      for (size_t j = 0; j < v.size(); j++) v[j] = labels[j];
      // Every fourth value is whole, so both number formats of AppendValue are exercised: series 4
      // gives 5, series 3 gives 3.75.
      if (vec->set(v, i * 1.25).failed()) std::abort();
    }
  }
  std::shared_ptr<metrics::GaugeVec> vec;
  metrics::Registry registry;
};

Module& module() {
  static Module m;
  return m;
}

// Gathers once ahead of the loop, so that rendering alone is timed. The text buffer is reused, so
// only the first round has to grow it.
void BM_ThisModule_Render(benchmark::State& state) {
  metrics::Gathered g;
  if (module().registry.gather(g).failed()) std::abort();
  std::string out;
  for (auto _ : state) {
    metrics::RenderText(g, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ThisModule_Render)->Unit(benchmark::kMillisecond);

// Gathers inside the loop; the time beyond that of BM_ThisModule_Render is the cost of gathering.
void BM_ThisModule_GatherRender(benchmark::State& state) {
  metrics::Gathered g;
  std::string out;
  for (auto _ : state) {
    if (module().registry.gather(g).failed()) std::abort();
    metrics::RenderText(g, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_ThisModule_GatherRender)->Unit(benchmark::kMillisecond);

// What the exporter does on every scrape: reset, refill, gather, render.
void BM_ThisModule_ResetFillGatherRender(benchmark::State& state) {
  metrics::Gathered g;
  std::string out;
  for (auto _ : state) {
    module().vec->reset();
    // Sets the same labels and values again, so benchmarks that run later on the shared module
    // find the same series.
    module().fill();
    if (module().registry.gather(g).failed()) std::abort();
    metrics::RenderText(g, out);
    benchmark::DoNotOptimize(out.data());
  }
}
BENCHMARK(BM_ThisModule_ResetFillGatherRender)->Unit(benchmark::kMillisecond);

void BM_ThisModule_RenderGzip(benchmark::State& state) {
  metrics::Gathered g;
  if (module().registry.gather(g).failed()) std::abort();
  std::string out, zipped;
  for (auto _ : state) {
    metrics::RenderText(g, out);
    if (metrics::GzipCompress(out, zipped).failed()) std::abort();
    benchmark::DoNotOptimize(zipped.data());
  }
  state.counters["bytes"] = static_cast<double>(zipped.size());
}
BENCHMARK(BM_ThisModule_RenderGzip)->Unit(benchmark::kMillisecond);

// The same text never held whole: rendered in pieces into zlib's streaming
// compressor, as the handler makes a body that is only asked for with gzip.
void BM_ThisModule_RenderGzipPieces(benchmark::State& state) {
  metrics::Gathered g;
  if (module().registry.gather(g).failed()) std::abort();
  std::string piece, zipped;
  metrics::GzipWriter gz;
  for (auto _ : state) {
    gz.start(zipped);
    // A piece is handed over once it holds 256 KiB, checked between lines, so it runs over by less
    // than one line. Nothing is returned here, which leaves the result of finish() as the only
    // check for failure.
    metrics::RenderTextPieces(g, piece, 256 * 1024,
                              [&gz](std::string_view p) { return gz.write(p); });
    if (gz.finish().failed()) std::abort();
    benchmark::DoNotOptimize(zipped.data());
  }
  state.counters["bytes"] = static_cast<double>(zipped.size());
}
BENCHMARK(BM_ThisModule_RenderGzipPieces)->Unit(benchmark::kMillisecond);

void BM_ThisModule_Handler(benchmark::State& state) {
  const metrics::MetricsHandler handler = metrics::NewHandler(module().registry);
  metrics::ScrapeRequest request;
  // Exactly one of the two forms is asked for: argument 0 times the plain text, 1 the gzip body.
  request.gzip = state.range(0) != 0;
  request.identity = !request.gzip;
  size_t bytes = 0;
  for (auto _ : state) {
    const metrics::ExpositionPtr e = handler(request);
    bytes = request.gzip ? e->gzip.size() : e->identity.size();
    benchmark::DoNotOptimize(e.get());
  }
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_ThisModule_Handler)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_PrometheusCpp_TextSerializer(benchmark::State& state) {
  std::vector<prometheus::MetricFamily> families(1);
  families[0].name = "zarvo_queue_depth";
  families[0].help = "Current queue depth";
  families[0].type = prometheus::MetricType::Gauge;
  // Filled ahead of the timed loop with the same names, labels and values as the module, so only
  // serializing is measured.
  for (int i = 0; i < kSeries; i++) {
    prometheus::ClientMetric m;
    const auto& labels = allLabels()[i];
    for (size_t j = 0; j < labels.size(); j++) m.label.push_back({kLabelNames[j], labels[j]});
    m.gauge.value = i * 1.25;
    families[0].metric.push_back(std::move(m));
  }
  const prometheus::TextSerializer serializer;
  std::string out;
  for (auto _ : state) {
    // Serialize returns a new string each time, so its allocation is part of the time, unlike the
    // reused buffer of RenderText.
    out = serializer.Serialize(families);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["bytes"] = static_cast<double>(out.size());
}
BENCHMARK(BM_PrometheusCpp_TextSerializer)->Unit(benchmark::kMillisecond);

// prometheus_client's generate_latest, timed by the Python process itself.
void BM_Python_GenerateLatest(benchmark::State& state) {
  // The count set by Iterations(5) below; the script is told to run as many rounds.
  const int rounds = static_cast<int>(state.max_iterations);
  const std::string cmd = std::string(XB_PYTHON3) + " " + XB_RENDER_BENCH_SCRIPT + " " +
                          std::to_string(kSeries) + " " + std::to_string(rounds);
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) {
    state.SkipWithError("cannot run the Python benchmark");
    return;
  }
  double bytes = 0;
  std::vector<double> times;
  // The script prints the size of its output first, then one time per round; reading stops at the
  // end of its output or at the first thing that is not a number.
  if (std::fscanf(p, "%lf", &bytes) == 1) {
    for (double t; std::fscanf(p, "%lf", &t) == 1;) times.push_back(t);
  }
  pclose(p);
  // The timed loop takes one entry per iteration, so with fewer times it would read past the end
  // of the vector.
  if (times.size() != static_cast<size_t>(rounds)) {
    state.SkipWithError("the Python benchmark failed");
    return;
  }
  size_t i = 0;
  // The library takes manual times in seconds, so the script's numbers are read as seconds.
  for (auto _ : state) state.SetIterationTime(times[i++]);
  state.counters["bytes"] = bytes;
}
// A fixed count keeps the library from searching for one, which would start the script again for
// each trial.
BENCHMARK(BM_Python_GenerateLatest)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
