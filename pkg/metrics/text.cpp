#include "pkg/metrics/text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "pkg/metrics/registry.h"

namespace metrics {

namespace {

constexpr size_t kPrefetch = 8;

// Appends `s` with every byte that `escape` maps to a text replaced by it.
template <typename Escape>
void appendEscaped(std::string& out, std::string_view s, Escape escape) {
  size_t from = 0;
  for (size_t i = 0; i < s.size(); i++) {
    if (const char* rep = escape(s[i])) {
      out.append(s.data() + from, i - from).append(rep);
      from = i + 1;
    }
  }
  out.append(s.data() + from, s.size() - from);
}

void appendFamilyHeader(std::string& out, const Family& f) {
  if (!f.help().empty()) {
    out.append("# HELP ").append(f.name()).push_back(' ');
    AppendEscapedHelp(out, f.help());
    out.push_back('\n');
  }
  out.append("# TYPE ").append(f.name()).push_back(' ');
  out.append(typeName(f.type())).push_back('\n');
}

}  // namespace

void AppendEscapedHelp(std::string& out, std::string_view help) {
  appendEscaped(out, help, [](char c) -> const char* {
    return c == '\\' ? "\\\\" : c == '\n' ? "\\n" : nullptr;
  });
}

void AppendEscapedLabelValue(std::string& out, std::string_view value) {
  appendEscaped(out, value, [](char c) -> const char* {
    return c == '\\' ? "\\\\" : c == '\n' ? "\\n" : c == '"' ? "\\\"" : nullptr;
  });
}

void AppendValue(std::string& out, double value) {
  if (std::isnan(value)) {
    out.append("NaN");
  } else if (std::isinf(value)) {
    out.append(value > 0 ? "+Inf" : "-Inf");
  } else {
    char buf[32];
    // Whole numbers that a double holds exactly are written out in full
    // (100000, not 1e+05); -0 keeps its sign.
    constexpr double kExact = 9007199254740992.0;  // 2^53
    const bool whole = value == std::trunc(value) && std::fabs(value) < kExact &&
                       !(value == 0 && std::signbit(value));
    const auto r = whole ? std::to_chars(buf, buf + sizeof buf, static_cast<int64_t>(value))
                         : std::to_chars(buf, buf + sizeof buf, value);
    out.append(buf, r.ptr);
  }
}

std::string FormatValue(double value) {
  std::string s;
  AppendValue(s, value);
  return s;
}

namespace {

// Appends the lines of `f` from sample `from` on to `out` until it holds
// `limit` bytes; returns the index of the first sample not appended.
size_t appendSamples(std::string& out, const Family& f, size_t from, size_t limit) {
  const std::string& name = f.name();
  const auto samples = f.samples();
  size_t i = from;
  for (; i < samples.size() && out.size() < limit; i++) {
    // The label sets and their texts lie apart in memory: fetch them ahead
    // of their turn, the set first.
    if (i + 2 * kPrefetch < samples.size())
      __builtin_prefetch(&samples[i + 2 * kPrefetch].labels());
    if (i + kPrefetch < samples.size())
      __builtin_prefetch(samples[i + kPrefetch].labelText().data());
    const Sample& s = samples[i];
    out.append(name).append(s.labelText()).push_back(' ');
    AppendValue(out, s.value());
    out.push_back('\n');
  }
  return i;
}

}  // namespace

void RenderText(const Gathered& gathered, std::string& out) {
  out.clear();
  for (const Family* f : gathered.families()) {
    appendFamilyHeader(out, *f);
    appendSamples(out, *f, 0, std::string::npos);
  }
}

void RenderTextPieces(const Gathered& gathered, std::string& piece, size_t pieceBytes,
                      const std::function<bool(std::string_view)>& flush) {
  piece.clear();
  pieceBytes = std::max<size_t>(pieceBytes, 1);
  auto hand = [&] {
    const bool more = flush(piece);
    piece.clear();
    return more;
  };
  for (const Family* f : gathered.families()) {
    appendFamilyHeader(piece, *f);
    for (size_t i = 0; i < f->samples().size();) {
      i = appendSamples(piece, *f, i, pieceBytes);
      if (piece.size() >= pieceBytes && !hand()) return;
    }
  }
  if (!piece.empty()) hand();
}

}  // namespace metrics
