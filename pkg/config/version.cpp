/*
 * Builds the start-up banner as one string and writes it to standard error. PrintInfo prints what
 * infoText assembles, and infoText takes the library's version from BindingLibraryVersion.
 */
#include "pkg/config/version.h"

#include <cstdio>

#include "zarvo/base/xbifmt.h"

namespace config {

std::string BindingLibraryVersion() {
#ifdef XB_BINDING_LIBRARY_VERSION
  std::string v = XB_BINDING_LIBRARY_VERSION;
  // A macro defined as an empty text counts as no version.
  if (!v.empty()) return v;
#endif
  return "Unknown";
}

std::string infoText(std::string_view title, std::string_view buildStamp,
                     std::string_view commitLevel, std::string_view buildPlatform) {
  std::string out(title);
  out.push_back('\n');
  if (!buildStamp.empty()) out.append(zarvo::Format("Build         : %s\n", buildStamp));
  if (!commitLevel.empty()) out.append(zarvo::Format("Commit Level  : %s\n", commitLevel));
  if (!buildPlatform.empty()) out.append(zarvo::Format("Build Platform: %s\n", buildPlatform));
  // Padding to 14 columns, the length of "Build Platform", lines the colon up with those above.
  out.append(zarvo::Format("%-14s: %s\n", "Zarvo Library", BindingLibraryVersion()));
  out.push_back('\n');
  return out;
}

void PrintInfo(std::string_view title, std::string_view buildStamp, std::string_view commitLevel,
               std::string_view buildPlatform) {
  const std::string text = infoText(title, buildStamp, commitLevel, buildPlatform);
  // Written by length, so a percent sign in the title is not read as a format.
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

}  // namespace config
