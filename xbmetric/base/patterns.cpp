/*
 * Splits, checks and matches comma-separated pattern lists, and builds such a list from a text
 * file. Splitting and checking walk the text alike: cut at the next comma, trim the piece, pass
 * over it when empty, and stop after the piece that no comma follows. ReadPatterns gets its stream
 * from a checked descriptor and pulls bounded lines from readBoundedLine, whose LineRead result
 * tells it to append, finish or fail.
 */
#include "xbmetric/base/patterns.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "zarvo/base/xbifile.h"
#include "zarvo/base/xbifmt.h"

namespace xbmetric {

namespace {

// Longest line accepted in a pattern file, line end excluded.
constexpr size_t kMaxPatternLine = 64 * 1024 - 1;
// Largest pattern file read.
constexpr size_t kMaxPatternFile = size_t{16} * 1024 * 1024;

struct FileCloser {
  void operator()(FILE* f) const { std::fclose(f); }
};

enum class LineRead { kLine, kEnd, kTooLong, kFileTooLarge, kError };

// Reads the next line of `f` into `*line`, without its line feed and the
// carriage return before it. Never holds more than kMaxPatternLine bytes and
// a carriage return: a longer line, even one that never ends, stops the
// reading there. `*fileBytes` counts the bytes read so far; past
// kMaxPatternFile the reading stops too. kEnd when nothing is left.
LineRead readBoundedLine(FILE* f, std::string* line, size_t* fileBytes) {
  line->clear();
  bool any = false;
  int c;
  while ((c = getc_unlocked(f)) != EOF) {
    if (++*fileBytes > kMaxPatternFile) return LineRead::kFileTooLarge;
    any = true;
    if (c == '\n') break;
    // Tested before the append, so the line can reach 65536 bytes, one over the limit: that byte
    // may be a carriage return, and only the end of the line tells. 65535 bytes plus "\r\n" pass;
    // 65535 plus "Q\n" fail at the final check.
    if (line->size() > kMaxPatternLine) return LineRead::kTooLong;
    line->push_back(static_cast<char>(c));
  }
  if (c == EOF && std::ferror(f)) return LineRead::kError;
  // A lone line feed sets `any` and counts as an empty line; only a call that gets no byte is the
  // end, so a final line feed adds no item.
  if (!any) return LineRead::kEnd;
  if (!line->empty() && line->back() == '\r') line->pop_back();
  return line->size() > kMaxPatternLine ? LineRead::kTooLong : LineRead::kLine;
}

}  // namespace

constexpr std::string_view kBlanks = " \t\r\n\v\f";

std::string_view trimBlanks(std::string_view s) {
  const size_t b = s.find_first_not_of(kBlanks);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kBlanks);
  return s.substr(b, e - b + 1);
}

std::vector<std::string> splitPatterns(std::string_view patterns) {
  std::vector<std::string> items;
  while (true) {
    const size_t comma = patterns.find(',');
    const std::string_view item = trimBlanks(patterns.substr(0, comma));
    if (!item.empty()) items.emplace_back(item);
    if (comma == std::string_view::npos) return items;
    patterns.remove_prefix(comma + 1);
  }
}

zarvo::Error verifyObjectPatterns(std::string_view patterns, bool allowExclusions) {
  while (true) {
    const size_t comma = patterns.find(',');
    const std::string_view item = trimBlanks(patterns.substr(0, comma));
    if (!item.empty()) {
      const size_t star = item.find('*');
      const size_t bang = item.find('!');
      // Tested before the "*", so "A!*B" gets this message. The second search catches "!!A", whose
      // first "!" is in place.
      if (allowExclusions && bang != std::string_view::npos &&
          (bang != 0 || item.find('!', 1) != std::string_view::npos)) {
        return zarvo::Error::Message(zarvo::Format(
            "Object pattern '%s' is not valid. '!' must be first character in a pattern", item));
      }
      // `star` is the first "*", so one comparison also refuses a second: in "**" it is 0, not 1.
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

zarvo::Result<std::string> ReadPatterns(const std::string& fileName) {
  zarvo::UniqueFd fd;
  std::unique_ptr<FILE, FileCloser> f;
  zarvo::Error opened = zarvo::openRegularFile(fileName, &fd);
  if (opened.ok()) {
    f.reset(fdopen(fd.get(), "r"));
    // fdopen takes the descriptor over only on success; after a failure `fd` still owns it.
    if (f) (void)fd.release();  // the stream closes it
    if (!f) opened = zarvo::Error::Message(std::strerror(errno));
  }
  if (opened.failed()) {
    return zarvo::Error::Message(zarvo::Format("Error Opening file %s: %v", fileName, opened));
  }
  const auto readError = [&](std::string_view why) {
    return zarvo::Error::Message(zarvo::Format("Error Reading from %s: %v", fileName, why));
  };
  std::string patterns, line;
  size_t fileBytes = 0;
  while (true) {
    // Cleared so that a read error that sets no code reports EIO, not a stale value.
    errno = 0;
    const LineRead r = readBoundedLine(f.get(), &line, &fileBytes);
    if (r == LineRead::kError) return readError(std::strerror(errno != 0 ? errno : EIO));
    if (r == LineRead::kTooLong) return readError("line too long");
    if (r == LineRead::kFileTooLarge) return readError("file larger than 16 MiB");
    if (r == LineRead::kEnd) return patterns;
    // Asks for text so far, not for an earlier line: "A\n\nB" grows as "A", "A,", "A,,B".
    if (!patterns.empty()) patterns.push_back(',');
    patterns.append(line);
  }
}

bool patternMatches(std::string_view item, std::string_view name) {
  // A lone "*" leaves an empty prefix, which every name starts with.
  if (!item.empty() && item.back() == '*') return name.starts_with(item.substr(0, item.size() - 1));
  return item == name;
}

}  // namespace xbmetric
