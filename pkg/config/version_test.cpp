/*
 * Checks the recorded version, compares the banner with exact strings for all, one or none of the
 * optional values, and confirms that printing sends the same text to standard error.
 */
#include "pkg/config/version.h"

#include <gtest/gtest.h>

namespace config {
namespace {

TEST(VersionTest, BindingLibraryVersionIsRecordedByTheBuild) {
  EXPECT_EQ(BindingLibraryVersion(), XB_EXPECTED_BINDING_VERSION);
}

TEST(VersionTest, Banner) {
  // Read at run time, so the expected banners hold whichever version the build recorded.
  const std::string v = BindingLibraryVersion();
  EXPECT_EQ(infoText("Zarvo metrics exporter for Prometheus monitoring", "", "", ""),
            "Zarvo metrics exporter for Prometheus monitoring\n"
            "Zarvo Library : " +
                v + "\n\n");
  EXPECT_EQ(infoText("T", "20260102-1504", "abc123", "linux/amd64"),
            "T\n"
            "Build         : 20260102-1504\n"
            "Commit Level  : abc123\n"
            "Build Platform: linux/amd64\n"
            "Zarvo Library : " +
                v + "\n\n");
  // A middle value stands alone: its absent neighbours leave neither a label nor a blank line.
  EXPECT_EQ(infoText("T", "", "abc123", ""),
            "T\nCommit Level  : abc123\nZarvo Library : " + v + "\n\n");
}

TEST(VersionTest, PrintInfoWritesToStandardError) {
  ::testing::internal::CaptureStderr();
  PrintInfo("Title", "", "", "");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), infoText("Title", "", "", ""));
}

}  // namespace
}  // namespace config
