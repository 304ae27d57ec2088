#include <functional>

#include "services.h"

namespace xbqm {

bool TopicMatches(std::string_view pattern, std::string_view topic) {
  // Levels of the pattern against levels of the topic; "#" may swallow any
  // number of levels, so it backtracks (patterns are short).
  auto next = [](std::string_view s, size_t* pos, std::string_view* level) {
    if (*pos > s.size()) return false;
    size_t end = s.find('/', *pos);
    if (end == std::string_view::npos) end = s.size();
    *level = s.substr(*pos, end - *pos);
    *pos = end + 1;
    return true;
  };
  std::function<bool(size_t, size_t)> match = [&](size_t pp, size_t tp) -> bool {
    std::string_view pl, tl;
    size_t p2 = pp;
    if (!next(pattern, &p2, &pl)) return tp > topic.size();
    if (pl == "#") {
      // "#" matches zero levels, or one level and then "#" again.
      if (match(p2, tp)) return true;
      size_t t2 = tp;
      if (!next(topic, &t2, &tl)) return false;
      return match(pp, t2);
    }
    size_t t2 = tp;
    if (!next(topic, &t2, &tl)) return false;
    if (pl != "+" && pl != tl) return false;
    return match(p2, t2);
  };
  return match(0, 0);
}

}  // namespace xbqm
