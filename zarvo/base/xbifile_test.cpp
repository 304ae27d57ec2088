#include "zarvo/base/xbifile.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace zarvo {
namespace {

class RegularFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* base = std::getenv("TMPDIR");
    std::string tmpl =
        std::string(base != nullptr && *base != '\0' ? base : "/tmp") + "/xbifile_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { ASSERT_EQ(std::system(("rm -rf '" + dir_ + "'").c_str()), 0); }
  std::string write(const std::string& name, const std::string& content) {
    std::string path = dir_ + "/" + name;
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }
  std::string dir_;
};

TEST_F(RegularFileTest, ReadsAWholeFileUpToTheLimit) {
  using namespace std::string_literals;
  const std::string content = "-----BEGIN PRIVATE KEY-----\n\0\x01\xff\n"s;
  const std::string path = write("key.pem", content);
  Secret got("stale");
  ASSERT_TRUE(readRegularFile(path, content.size(), &got).ok());
  EXPECT_EQ(got, content);
  EXPECT_EQ(readRegularFile(path, content.size() - 1, &got).text(),
            "read " + path + ": larger than " + std::to_string(content.size() - 1) + " bytes");
  EXPECT_TRUE(got.empty());

  const std::string empty = write("empty", "");
  ASSERT_TRUE(readRegularFile(empty, 0, &got).ok());
  EXPECT_TRUE(got.empty());
}

// Each path names something that is no regular file; opening a FIFO without
// a writer must not block (the test would hang).
TEST_F(RegularFileTest, RefusesEverythingButARegularFileWithoutBlocking) {
  const std::string fifo = dir_ + "/fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string reason;
  };
  const Case cases[] = {
      {fifo, "not a regular file"},
      {"/dev/zero", "not a regular file"},
      {"/dev/urandom", "not a regular file"},
      {dir_, "not a regular file"},
      {dir_ + "/missing", "No such file or directory"},
      {"", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    UniqueFd fd;
    EXPECT_EQ(openRegularFile(c.path, &fd).text(), c.reason);
    EXPECT_EQ(fd.get(), -1);
    Secret got;
    EXPECT_EQ(readRegularFile(c.path, 1 << 20, &got).text(), "open " + c.path + ": " + c.reason);
  }
}

TEST_F(RegularFileTest, AnOpenedFileReadsAsUsualAndIsClosedByItsOwner) {
  const std::string path = write("patterns", "A\nB\n");
  UniqueFd fd;
  ASSERT_TRUE(openRegularFile(path, &fd).ok());
  char buf[8] = {};
  EXPECT_EQ(::read(fd.get(), buf, sizeof buf), 4);
  EXPECT_EQ(std::string(buf), "A\nB\n");
  const int raw = fd.get();
  UniqueFd moved(std::move(fd));
  EXPECT_EQ(fd.get(), -1);  // NOLINT(bugprone-use-after-move): the state a move leaves
  EXPECT_EQ(moved.get(), raw);
  moved.reset();
  EXPECT_NE(::fcntl(raw, F_GETFD), 0) << "the descriptor is still open";
}

}  // namespace
}  // namespace zarvo
