#include "pkg/metrics/exposition.h"

// next_in of z_stream points at const bytes.
#define ZLIB_CONST
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "pkg/metrics/text.h"
#include "zarvo/base/xbifmt.h"

namespace metrics {

namespace {

// Fast compression: exposition text shrinks well even so, and a scrape waits
// for it.
constexpr int kGzipLevel = 1;
// The plain text handed to the compressor at a time.
constexpr size_t kGzipPieceBytes = 256 * 1024;
// Gathers of more series keep no buffers for the next call.
constexpr size_t kKeptSamples = 50000;
// Buffers kept between calls; more concurrent calls make their own.
constexpr size_t kKeptScratches = 4;

std::string_view trim(std::string_view s) {
  const size_t b = s.find_first_not_of(" \t");
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

bool equalsNoCase(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
    return (x >= 'A' && x <= 'Z' ? x + 32 : x) == (y >= 'A' && y <= 'Z' ? y + 32 : y);
  });
}

// The q-value of the parameters after a coding; none when one is malformed.
std::optional<double> qValue(std::string_view params) {
  double q = 1;
  while (!params.empty()) {
    const size_t semi = params.find(';');
    const std::string_view p = trim(params.substr(0, semi));
    params = semi == std::string_view::npos ? std::string_view() : params.substr(semi + 1);
    if (p.size() < 2 || !equalsNoCase(p.substr(0, 2), "q=")) continue;
    const std::string_view v = p.substr(2);
    const auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), q);
    if (ec != std::errc() || end != v.data() + v.size() || !(q >= 0 && q <= 1)) {
      return std::nullopt;
    }
  }
  return q;
}

struct Scratch {
  Gathered gathered;
  std::string text;    // a piece of the text to compress
  std::string zipped;  // the compressed body, before its exact copy
};

// Gather and compression buffers, reused across calls.
class ScratchPool {
 public:
  std::unique_ptr<Scratch> take() {
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.empty()) return std::make_unique<Scratch>();
    auto s = std::move(kept_.back());
    kept_.pop_back();
    return s;
  }
  void give(std::unique_ptr<Scratch> s) {
    // The buffers of a large gather are not held between scrapes.
    if (s->gathered.sampleCount() > kKeptSamples) {
      s.reset();
      return;
    }
    // Nothing of a scrape stays live between scrapes.
    s->gathered.clear();
    std::lock_guard<std::mutex> lock(mu_);
    if (kept_.size() < kKeptScratches) kept_.push_back(std::move(s));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Scratch>> kept_;  // guarded by mu_
};

// What a handler keeps between calls.
struct HandlerState {
  explicit HandlerState(Registry& r) : registry(r) {}
  Registry& registry;
  ScratchPool pool;
  // The size of the last uncompressed body: the next one starts with room
  // for a little more, so that it is allocated once.
  std::atomic<size_t> lastIdentityBytes{0};
};

void answerError(const zarvo::Error& err, Exposition& e) {
  e.status = 500;
  e.contentType = "text/plain; charset=utf-8";
  e.identity.append("An error has occurred while serving metrics:\n\n")
      .append(err.text())
      .push_back('\n');
}

void renderIdentity(HandlerState& st, const Gathered& g, std::string& out) {
  const size_t last = st.lastIdentityBytes.load(std::memory_order_relaxed);
  out.reserve(last + last / 8);
  RenderText(g, out);
  // A body that outgrew its room has up to twice its size: it is held by
  // every response that uses it.
  if (out.capacity() > out.size() + out.size() / 4) out.shrink_to_fit();
  st.lastIdentityBytes.store(out.size(), std::memory_order_relaxed);
}

// Compressed from the identity body when there is one, else piece by piece
// from the gather: the whole plain text is then never held. False when
// compression failed.
bool renderGzip(const Gathered& g, Scratch& scratch, const std::string* identity,
                std::string& out) {
  GzipWriter gz(scratch.zipped);
  if (identity != nullptr) {
    (void)gz.write(*identity);
  } else {
    RenderTextPieces(g, scratch.text, kGzipPieceBytes,
                     [&gz](std::string_view piece) { return gz.write(piece); });
  }
  if (gz.finish().failed()) return false;
  out.assign(scratch.zipped);  // exactly its size: the writer's buffer has room to spare
  return true;
}

ExpositionPtr serve(HandlerState& st, const ScrapeRequest& request) {
  auto e = std::make_shared<Exposition>();
  std::unique_ptr<Scratch> scratch = st.pool.take();
  GatherContext context;
  context.scrapeTimeout = request.timeout;
  if (zarvo::Error err = st.registry.gather(scratch->gathered, context); err.failed()) {
    answerError(err, *e);
  } else {
    e->contentType = kTextContentType;
    const bool identity = request.identity || !request.gzip;
    if (identity) renderIdentity(st, scratch->gathered, e->identity);
    if (request.gzip &&
        !renderGzip(scratch->gathered, *scratch, identity ? &e->identity : nullptr, e->gzip) &&
        !identity) {
      renderIdentity(st, scratch->gathered, e->identity);
    }
  }
  st.pool.give(std::move(scratch));
  return e;
}

}  // namespace

bool AcceptsGzip(std::string_view acceptEncoding) {
  std::optional<double> gzip, any;
  while (!acceptEncoding.empty()) {
    const size_t comma = acceptEncoding.find(',');
    const std::string_view element = acceptEncoding.substr(0, comma);
    acceptEncoding =
        comma == std::string_view::npos ? std::string_view() : acceptEncoding.substr(comma + 1);
    const size_t semi = element.find(';');
    const std::string_view coding = trim(element.substr(0, semi));
    const auto q =
        qValue(semi == std::string_view::npos ? std::string_view() : element.substr(semi + 1));
    if (!q) continue;
    if (equalsNoCase(coding, "gzip") || equalsNoCase(coding, "x-gzip")) {
      gzip = std::max(gzip.value_or(0), *q);
    } else if (coding == "*") {
      any = std::max(any.value_or(0), *q);
    }
  }
  if (gzip) return *gzip > 0;
  return any.value_or(0) > 0;
}

GzipWriter::GzipWriter(std::string& out) : out_(out) {
  out_.clear();
  auto* zs = new z_stream{};
  // 15 window bits, plus 16 for the gzip wrapper.
  if (deflateInit2(zs, kGzipLevel, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    delete zs;
    err_ = zarvo::Error::Message("cannot start gzip compression");
    return;
  }
  stream_ = zs;
}

GzipWriter::~GzipWriter() {
  if (stream_ != nullptr) {
    auto* zs = static_cast<z_stream*>(stream_);
    deflateEnd(zs);
    delete zs;
  }
}

bool GzipWriter::deflateSome(std::string_view in, int flush) {
  if (stream_ == nullptr) return false;
  auto* zs = static_cast<z_stream*>(stream_);
  zs->next_in = reinterpret_cast<const Bytef*>(in.data());
  zs->avail_in = static_cast<uInt>(in.size());
  for (;;) {
    // Room for what this piece may grow to, at least 64 KiB.
    const size_t want = std::max<size_t>(deflateBound(zs, zs->avail_in), 64 * 1024);
    if (out_.size() - used_ < want) out_.resize(std::max(used_ + want, 2 * out_.size()));
    zs->next_out = reinterpret_cast<Bytef*>(out_.data() + used_);
    zs->avail_out = static_cast<uInt>(std::min<size_t>(out_.size() - used_, UINT32_MAX));
    const uInt room = zs->avail_out;
    const int rc = deflate(zs, flush);
    used_ += room - zs->avail_out;
    if (rc == Z_STREAM_END) return true;
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      err_ = zarvo::Error::Message(zarvo::Format("gzip compression failed (%d)", rc));
      return false;
    }
    if (zs->avail_in == 0 && flush == Z_NO_FLUSH) return true;
  }
}

bool GzipWriter::write(std::string_view text) {
  if (err_.failed()) return false;
  while (!text.empty()) {
    const size_t n = std::min<size_t>(text.size(), 1u << 30);
    if (!deflateSome(text.substr(0, n), Z_NO_FLUSH)) return false;
    text.remove_prefix(n);
  }
  return true;
}

zarvo::Error GzipWriter::finish() {
  if (err_.ok() && deflateSome({}, Z_FINISH)) out_.resize(used_);
  if (err_.failed()) out_.clear();
  return err_;
}

zarvo::Error GzipCompress(std::string_view in, std::string& out) {
  GzipWriter gz(out);
  (void)gz.write(in);
  return gz.finish();
}

MetricsHandler NewHandler(Registry& registry) {
  auto state = std::make_shared<HandlerState>(registry);
  return [state](const ScrapeRequest& request) { return serve(*state, request); };
}

}  // namespace metrics
