#include "xbmetric/xbif.h"

#include <memory>

#include "xbmetric/globals.h"
#include "zarvo/xbiPCF.h"

namespace xbmetric {

void describeFields(zarvo::FieldWriter& w, const XBTopicDescriptor& d) {
  w.field("hObj", d.hObj.hObj)
      .field("Name", d.hObj.Name)
      .field("topic", d.topic)
      .field("durable", d.durable)
      .field("managed", d.managed);
}

void initConnection(const std::string& key) {
  globals().connectionRegistry[registryKey(key)] = std::make_unique<connectionInfo>();
}

std::string trimToNull(std::string_view text) {
  return zarvo::trimToNull(text);
}

std::string printableStringUTF8(std::string_view text) {
  size_t at = 0;
  while (at < text.size() && zarvo::utf8SequenceLength(text.substr(at)) > 0) {
    at += zarvo::utf8SequenceLength(text.substr(at));
  }
  if (at == text.size()) return std::string(text);
  // Every byte that does not start a valid sequence, and every replacement
  // character, becomes a dot.
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(text.size());
  at = 0;
  while (at < text.size()) {
    const size_t n = zarvo::utf8SequenceLength(text.substr(at));
    if (n == 0 || text.substr(at, n) == kReplacement) {
      out.push_back('.');
      at += n == 0 ? 1 : n;
    } else {
      out.append(text.substr(at, n));
      at += n;
    }
  }
  return out;
}

}  // namespace xbmetric
