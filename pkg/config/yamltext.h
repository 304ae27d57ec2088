// The YAML documents of the configuration package, parsed from text that the
// caller keeps (no copy of it is made). Internal to the package.
#ifndef PKG_CONFIG_YAMLTEXT_H
#define PKG_CONFIG_YAMLTEXT_H

#include <yaml-cpp/yaml.h>

#include <string_view>

#include "zarvo/base/xbierror.h"

namespace config {

// Parses `text` into `*root`; a failure says where, as "line L, column C:
// what".
[[nodiscard]] zarvo::Error ParseYamlText(std::string_view text, YAML::Node* root);

}  // namespace config

#endif  // PKG_CONFIG_YAMLTEXT_H
