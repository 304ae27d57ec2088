#include "services.h"

namespace xbqm {

namespace {

// The levels of a topic string or pattern, walked without copying.
class Levels {
 public:
  explicit Levels(std::string_view s) : s_(s) {}
  // Start of level `at` (a position returned by Begin or Next).
  static constexpr size_t Begin() { return 0; }
  [[nodiscard]] bool AtEnd(size_t at) const { return at > s_.size(); }
  [[nodiscard]] std::string_view At(size_t at) const {
    const size_t slash = s_.find('/', at);
    return s_.substr(at, (slash == std::string_view::npos ? s_.size() : slash) - at);
  }
  [[nodiscard]] size_t Next(size_t at) const {
    const size_t slash = s_.find('/', at);
    return slash == std::string_view::npos ? s_.size() + 1 : slash + 1;
  }
  // The start of the n-th level from the end (1: the last), or npos.
  [[nodiscard]] size_t FromEnd(size_t n) const {
    if (n == 0) return s_.size() + 1;
    size_t at = s_.size();
    for (;;) {
      const size_t slash = at == 0 ? std::string_view::npos : s_.rfind('/', at - 1);
      if (--n == 0) return slash == std::string_view::npos ? 0 : slash + 1;
      if (slash == std::string_view::npos) return std::string_view::npos;
      at = slash;
    }
  }

 private:
  std::string_view s_;
};

// A run of pattern levels between two "#" levels: [from, to) positions.
struct Segment {
  size_t from, to;
  size_t count;  // its levels
};

// True when the segment matches the topic's levels from `at` on, level by
// level ("+" matches any one level); *end is the topic position after it.
bool MatchAt(const Levels& p, const Segment& seg, const Levels& t, size_t at, size_t* end) {
  for (size_t pp = seg.from; pp != seg.to; pp = p.Next(pp)) {
    if (t.AtEnd(at)) return false;
    const std::string_view level = p.At(pp);
    if (level != "+" && level != t.At(at)) return false;
    at = t.Next(at);
  }
  *end = at;
  return true;
}

// The next segment from pattern position `at`; *hash tells whether a "#"
// level ends it (else the pattern ends).
Segment NextSegment(const Levels& p, size_t at, bool* hash) {
  Segment seg{at, at, 0};
  *hash = false;
  while (!p.AtEnd(seg.to)) {
    if (p.At(seg.to) == "#") {
      *hash = true;
      break;
    }
    seg.to = p.Next(seg.to);
    ++seg.count;
  }
  return seg;
}

}  // namespace

// The pattern is S0 # S1 # ... # Sk, each S a run of literal and "+" levels.
// It matches when S0 starts the topic, Sk ends it, and S1 ... Sk-1 occur in
// order in between. Placing each middle run at its first occurrence leaves
// the most room for the rest, so no choice is ever taken back: the cost is
// at most the levels of the pattern times the levels of the topic, and
// linear in the topic for a given pattern.
bool TopicMatches(std::string_view pattern, std::string_view topic) {
  const Levels p(pattern), t(topic);
  bool hash = false;
  Segment seg = NextSegment(p, Levels::Begin(), &hash);
  size_t at = Levels::Begin();
  if (!MatchAt(p, seg, t, at, &at)) return false;
  if (!hash) return t.AtEnd(at);
  for (;;) {
    seg = NextSegment(p, p.Next(seg.to), &hash);
    if (!hash) break;  // seg is the last run: it must end the topic
    for (;;) {
      size_t end = 0;
      if (MatchAt(p, seg, t, at, &end)) {
        at = end;
        break;
      }
      if (t.AtEnd(at)) return false;
      at = t.Next(at);
    }
  }
  if (seg.count == 0) return true;
  const size_t start = t.FromEnd(seg.count);
  if (start == std::string_view::npos || start < at || t.AtEnd(at)) return false;
  size_t end = 0;
  return MatchAt(p, seg, t, start, &end) && t.AtEnd(end);
}

}  // namespace xbqm
