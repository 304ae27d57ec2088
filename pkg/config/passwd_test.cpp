#include "pkg/config/passwd.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <thread>

#include "zarvo/base/testing/releasewatch.h"

namespace config {
namespace {

// Runs GetPasswordFromStdin with standard input reading `input` from a pipe.
zarvo::Secret readFromPipe(const std::string& input, std::string* printed) {
  int fds[2];
  EXPECT_EQ(pipe(fds), 0);
  // A writer of its own: the input may be larger than the pipe holds.
  std::thread writer([&input, fd = fds[1]] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  const int savedIn = dup(STDIN_FILENO);
  dup2(fds[0], STDIN_FILENO);
  close(fds[0]);
  ::testing::internal::CaptureStdout();
  zarvo::Secret pw = GetPasswordFromStdin("Enter password for XB: ");
  *printed = ::testing::internal::GetCapturedStdout();
  // Drain what the reader left so the writer can finish.
  char buf[4096];
  while (read(STDIN_FILENO, buf, sizeof buf) > 0) {
  }
  writer.join();
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  return pw;
}

TEST(PasswordTest, FromAPipe) {
  struct Case {
    std::string input;
    std::string want;
  };
  const Case cases[] = {
      {"secret\n", "secret"},
      {"  spaced out \t\r\n", "spaced out"},
      {"first\nsecond\n", "first"},
      {"no line end", "no line end"},
      {"", ""},
      {"\n", ""},
      {std::string(size_t{64} * 1024, 'p') + "\n", ""},
      {std::string(64 * 1024 - 1, 'p') + "\n", std::string(64 * 1024 - 1, 'p')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.substr(0, 20));
    std::string printed;
    const zarvo::Secret got = readFromPipe(c.input, &printed);
    EXPECT_EQ(got.size(), c.want.size());
    EXPECT_TRUE(got == c.want) << got.view().substr(0, 40);
    // The prompt, without a line end: nothing is echoed from a pipe.
    EXPECT_EQ(printed, "Enter password for XB: ");
  }
}

// A long password makes the line buffer grow: every buffer it leaves, the
// last one, and the password handed back must be wiped before they are given
// back.
TEST(PasswordTest, EveryBufferThatHeldThePasswordIsWiped) {
  const std::string password(1000, 'k');
  zarvo::xbmtest::ReleaseWatch watch;
  std::string printed;
  zarvo::Secret got = readFromPipe(password + "\n", &printed);
  EXPECT_TRUE(got == password);
  EXPECT_GE(watch.released(), 2u);
  const size_t whileReading = watch.released();
  got = zarvo::Secret();
  EXPECT_EQ(watch.released(), whileReading + 1) << "the result lives in wiped storage";
  EXPECT_EQ(watch.releasedWithData(), 0u);
}

}  // namespace
}  // namespace config
