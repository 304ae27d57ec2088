#include "pkg/config/passwd.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace config {

namespace {

// A line must be shorter than 64 KiB, its line end excluded.
constexpr size_t kMaxLine = 64 * 1024 - 1;
constexpr std::string_view kSpace = " \t\r\n\v\f";

// Reads bytes up to a line feed (not kept). False when nothing could be read,
// or when the line is longer than kMaxLine bytes.
bool readLine(int fd, zarvo::Secret* line) {
  char c;
  bool any = false;
  while (true) {
    const ssize_t n = ::read(fd, &c, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return any;
    any = true;
    if (c == '\n') return true;
    if (line->size() >= kMaxLine) return false;
    line->push_back(c);
  }
}

std::string_view trimmed(std::string_view s) {
  const size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  const size_t e = s.find_last_not_of(kSpace);
  return s.substr(b, e - b + 1);
}

}  // namespace

zarvo::Secret GetPasswordFromStdin(std::string_view prompt) {
  std::fwrite(prompt.data(), 1, prompt.size(), stdout);
  std::fflush(stdout);

  // Every buffer the line grows through is wiped when it is given back.
  zarvo::Secret line;
  line.reserve(256);
  termios saved{};
  if (::tcgetattr(STDIN_FILENO, &saved) == 0) {
    const int flags = ::fcntl(STDIN_FILENO, F_GETFL);
    if (flags >= 0 && (flags & O_NONBLOCK) != 0) {
      ::fcntl(STDIN_FILENO, F_SETFL, flags & ~O_NONBLOCK);
    }
    termios quiet = saved;
    quiet.c_lflag &= static_cast<tcflag_t>(~ECHO);
    quiet.c_lflag |= ICANON | ISIG;
    quiet.c_iflag |= ICRNL;
    const bool switched = ::tcsetattr(STDIN_FILENO, TCSANOW, &quiet) == 0;
    const bool ok = readLine(STDIN_FILENO, &line);
    if (switched) ::tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    if (!ok) return {};
    std::fputs("\n", stdout);
    std::fflush(stdout);
  } else if (!readLine(STDIN_FILENO, &line)) {
    return {};
  }
  return zarvo::Secret(trimmed(line.view()));
}

}  // namespace config
