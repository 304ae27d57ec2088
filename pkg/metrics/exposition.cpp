#include "pkg/metrics/exposition.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "pkg/metrics/gzip.h"
#include "pkg/metrics/text.h"

namespace metrics {

namespace {

// The plain text handed to the streaming compressor at a time: small
// enough to stay in the processor's cache between rendering and
// compression.
constexpr size_t kGzipPieceBytes = size_t{256} * 1024;
// A kept body may have room for up to twice the last body of its kind, and
// this much more.
constexpr size_t kBodySlack = size_t{64} * 1024;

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

// At most one T kept between calls, for the next call that takes one. All
// member functions may be called from any thread.
template <class T>
class KeptOne {
 public:
  // The kept one, if any.
  std::optional<T> take() {
    std::optional<T> t;
    std::lock_guard<std::mutex> lock(mu_);
    t.swap(kept_);
    return t;
  }
  // Keeps `t` when none is kept; else `t` is dropped, outside the lock.
  void give(T t) noexcept {
    std::lock_guard<std::mutex> lock(mu_);
    if (!kept_) kept_.emplace(std::move(t));
  }

 private:
  std::mutex mu_;
  std::optional<T> kept_;  // guarded by mu_
};

// Gather and compression buffers.
struct Scratch {
  Gathered gathered;
  std::string piece;  // a piece of the text to compress
  GzipCompressor compressor;
  GzipWriter writer;
};

// The storage of one kind of body (uncompressed, or gzip), reused from
// collection to collection: a body goes back here once no response uses
// it, and the next collection writes into it.
class BodyStore {
 public:
  // Storage with room for a body a little larger than the last one: the kept
  // storage when it has that room, else new storage, also when the kept is
  // in use (a response still writes it) or there is none.
  std::string take() {
    std::optional<std::string> kept = kept_.take();
    if (kept && fits(kept->capacity())) {
      kept->clear();
      return std::move(*kept);
    }
    const size_t last = last_.load(std::memory_order_relaxed);
    std::string s;
    s.reserve(last + last / 8);
    return s;
  }
  // The size of the body just made.
  void made(size_t bytes) { last_.store(bytes, std::memory_order_relaxed); }
  // Storage that no response uses any more: kept when it fits the next body
  // and none is kept yet.
  void giveBack(std::string s) noexcept {
    if (fits(s.capacity())) kept_.give(std::move(s));
  }

 private:
  // Whether storage of `capacity` bytes suits the next body: allocated, with
  // room for a little more than the last body, and not much more, so that
  // the store holds no more than the bodies need.
  [[nodiscard]] bool fits(size_t capacity) const {
    const size_t last = last_.load(std::memory_order_relaxed);
    return capacity > std::string().capacity() && capacity >= last + last / 16 &&
           capacity <= 2 * last + kBodySlack;
  }

  KeptOne<std::string> kept_;
  std::atomic<size_t> last_{0};
};

// What a handler keeps between calls: at most one set of gather buffers and
// one body of each kind. More concurrent calls make their own.
struct HandlerState {
  explicit HandlerState(Registry& r) : registry(r) {}
  Registry& registry;
  KeptOne<std::unique_ptr<Scratch>> scratches;
  BodyStore identityBodies;
  BodyStore gzipBodies;
};

// Deletes an answer once its last response is done with it, giving its
// bodies' storage back to the handler that made them, when it still exists.
struct GiveBack {
  std::weak_ptr<HandlerState> handler;
  void operator()(Exposition* e) const noexcept {
    if (const std::shared_ptr<HandlerState> st = handler.lock()) {
      st->identityBodies.giveBack(std::move(e->identity));
      st->gzipBodies.giveBack(std::move(e->gzip));
    }
    delete e;
  }
};

void answerError(const zarvo::Error& err, Exposition& e) {
  e.status = 500;
  e.contentType = "text/plain; charset=utf-8";
  e.identity.append("An error has occurred while serving metrics:\n\n")
      .append(err.text())
      .push_back('\n');
}

void renderIdentity(HandlerState& st, const Gathered& g, std::string& out) {
  out = st.identityBodies.take();
  RenderText(g, out);
  st.identityBodies.made(out.size());
}

// Compressed from the identity body when there is one, else piece by piece
// from the gather: the whole plain text is then never held. False when
// compression failed.
bool renderGzip(HandlerState& st, const Gathered& g, Scratch& scratch, const std::string* identity,
                std::string& out) {
  out = st.gzipBodies.take();
  zarvo::Error err;
  if (identity != nullptr) {
    err = scratch.compressor.compress(*identity, out);
  } else {
    GzipWriter& gz = scratch.writer;
    gz.start(out);
    RenderTextPieces(g, scratch.piece, kGzipPieceBytes,
                     [&gz](std::string_view piece) { return gz.write(piece); });
    err = gz.finish();
  }
  if (err.failed()) return false;
  st.gzipBodies.made(out.size());
  return true;
}

ExpositionPtr serve(const std::shared_ptr<HandlerState>& st, const ScrapeRequest& request) {
  const std::shared_ptr<Exposition> e(new Exposition, GiveBack{st});
  std::optional<std::unique_ptr<Scratch>> kept = st->scratches.take();
  std::unique_ptr<Scratch> scratch = kept ? std::move(*kept) : std::make_unique<Scratch>();
  GatherContext context;
  context.scrapeTimeout = request.timeout;
  if (zarvo::Error err = st->registry.gather(scratch->gathered, context); err.failed()) {
    answerError(err, *e);
  } else {
    e->contentType = kTextContentType;
    const bool identity = request.identity || !request.gzip;
    if (identity) renderIdentity(*st, scratch->gathered, e->identity);
    if (request.gzip &&
        !renderGzip(*st, scratch->gathered, *scratch, identity ? &e->identity : nullptr, e->gzip) &&
        !identity) {
      renderIdentity(*st, scratch->gathered, e->identity);
    }
  }
  // Nothing of a scrape stays live between scrapes.
  scratch->gathered.clear();
  st->scratches.give(std::move(scratch));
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

MetricsHandler NewHandler(Registry& registry) {
  auto state = std::make_shared<HandlerState>(registry);
  return [state](const ScrapeRequest& request) { return serve(state, request); };
}

}  // namespace metrics
