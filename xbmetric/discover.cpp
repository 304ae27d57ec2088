#include "xbmetric/discover.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "zarvo/xbifmt.h"

namespace xbmetric {

namespace {

constexpr std::string_view kBlanks = " \t\r\n\v\f";
// Longest line accepted in a pattern file, line end excluded.
constexpr size_t kMaxPatternLine = 64 * 1024 - 1;

std::string_view trimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

}  // namespace

zarvo::Error verifyObjectPatterns(std::string_view patterns, bool allowExclusions) {
  while (true) {
    const size_t comma = patterns.find(',');
    const std::string_view item = trimBlanks(patterns.substr(0, comma));
    if (!item.empty()) {
      const size_t star = item.find('*');
      const size_t bang = item.find('!');
      if (allowExclusions && bang != std::string_view::npos &&
          (bang != 0 || item.find('!', 1) != std::string_view::npos)) {
        return zarvo::Error::Message(zarvo::Format(
            "Object pattern '%s' is not valid. '!' must be first character in a pattern", item));
      }
      if (star != std::string_view::npos && star != item.size() - 1) {
        return zarvo::Error::Message(zarvo::Format(
            "Object pattern '%s' is not valid. '*' must be last character in a pattern", item));
      }
    }
    if (comma == std::string_view::npos) break;
    patterns.remove_prefix(comma + 1);
  }
  return {};
}

zarvo::Error VerifyQueuePatterns(std::string_view patterns) {
  return verifyObjectPatterns(patterns, true);
}

zarvo::Error VerifyPatterns(std::string_view patterns) {
  return verifyObjectPatterns(patterns, false);
}

zarvo::Error ReadPatterns(const std::string& fileName, std::string* patterns) {
  patterns->clear();
  std::unique_ptr<FILE, FileCloser> f(std::fopen(fileName.c_str(), "r"));
  if (!f) {
    return zarvo::Error::Message(
        zarvo::Format("Error Opening file %s: %v", fileName, std::strerror(errno)));
  }
  char* raw = nullptr;
  size_t cap = 0;
  zarvo::Error err;
  while (true) {
    errno = 0;
    const ssize_t n = getline(&raw, &cap, f.get());
    if (n < 0) {
      if (std::ferror(f.get())) {
        err = zarvo::Error::Message(zarvo::Format("Error Reading from %s: %v", fileName,
                                                  std::strerror(errno != 0 ? errno : EIO)));
      }
      break;
    }
    std::string_view line(raw, static_cast<size_t>(n));
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() > kMaxPatternLine) {
      err = zarvo::Error::Message(
          zarvo::Format("Error Reading from %s: %v", fileName, "line too long"));
      break;
    }
    if (!patterns->empty()) patterns->push_back(',');
    patterns->append(line);
  }
  std::free(raw);
  return err;
}

}  // namespace xbmetric
