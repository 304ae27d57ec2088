// The banner and the build information.
#ifndef CONFIG_VERSION_H
#define CONFIG_VERSION_H

#include <string>
#include <string_view>

namespace config {

// The version of the messaging binding and collection library as recorded
// when the program was built, or "Unknown".
std::string BindingLibraryVersion();

// The banner: the title, the build stamp, commit level and build platform
// (each only when not empty), the binding library's version and an empty line.
std::string infoText(std::string_view title, std::string_view buildStamp,
                     std::string_view commitLevel, std::string_view buildPlatform);
// Writes infoText to standard error.
void PrintInfo(std::string_view title, std::string_view buildStamp, std::string_view commitLevel,
               std::string_view buildPlatform);

}  // namespace config

#endif  // CONFIG_VERSION_H
