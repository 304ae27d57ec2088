#include "pkg/config/yamltext.h"

#include <istream>
#include <streambuf>

#include "zarvo/base/xbifmt.h"

namespace config {

namespace {

// An input stream over bytes that the caller keeps.
class ViewBuffer : public std::streambuf {
 public:
  explicit ViewBuffer(std::string_view text) {
    // The stream only reads: the bytes are never written through these.
    char* p = const_cast<char*>(text.data());
    setg(p, p, p + text.size());
  }
};

}  // namespace

zarvo::Error ParseYamlText(std::string_view text, YAML::Node* root) {
  try {
    ViewBuffer buffer(text);
    std::istream in(&buffer);
    *root = YAML::Load(in);
  } catch (const YAML::Exception& e) {
    return zarvo::Error::Message(
        zarvo::Format("line %d, column %d: %s", e.mark.line + 1, e.mark.column + 1, e.msg));
  }
  return {};
}

}  // namespace config
