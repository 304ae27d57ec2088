// Fuzz target for the simulated queue manager's PCF decoder: decodes a whole
// message as the command server does, checks that nothing decoded claims
// more than the bytes present, and that a message that decodes writes back
// to one that decodes to the same parameters. Run it with scripts/fuzz.sh.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pcf/simpcf.h"

namespace {

namespace pcf = xbqm::pcf;

// What was decoded, counted in bytes of the message that it must have
// taken at least: four for an integer, one for a member of a group, and
// the bytes of a text but one at least for an entry of a list.
size_t Weight(const pcf::Param& p, int depth) {
  if (depth > pcf::kMaxGroupDepth + 1) __builtin_trap();
  size_t w = p.ints.size() * 4 + p.group.size();
  for (const std::string& s : p.strings) w += std::max<size_t>(s.size(), 1);
  for (const pcf::Param& m : p.group) w += Weight(m, depth + 1);
  return w;
}

void WriteBack(const pcf::Param& p, pcf::Writer* w) {
  switch (p.type) {
    case XBCFT_INTEGER:
      w->Int(p.id, static_cast<int32_t>(p.ints.at(0)));
      break;
    case XBCFT_INTEGER64:
      w->Int64(p.id, p.ints.at(0));
      break;
    case XBCFT_INTEGER_LIST: {
      std::vector<int32_t> v;
      for (int64_t x : p.ints) v.push_back(static_cast<int32_t>(x));
      w->IntList(p.id, v);
      break;
    }
    case XBCFT_INTEGER64_LIST:
      w->Int64List(p.id, p.ints);
      break;
    case XBCFT_STRING:
      w->String(p.id, p.strings.at(0));
      break;
    case XBCFT_BYTE_STRING: {
      const std::string& s = p.strings.at(0);
      w->ByteString(p.id, {reinterpret_cast<const uint8_t*>(s.data()), s.size()});
      break;
    }
    case XBCFT_STRING_LIST: {
      const auto width = static_cast<int32_t>(p.strings.empty() ? 0 : p.strings[0].size());
      // A width of 0 lets the writer choose, which is 0 for empty entries.
      w->StringList(p.id, p.strings, width);
      break;
    }
    case XBCFT_GROUP:
      w->Group(p.id, static_cast<int32_t>(p.group.size()));
      for (const pcf::Param& m : p.group) WriteBack(m, w);
      break;
    default:
      __builtin_trap();  // the decoder accepted a type it does not know
  }
}

bool Same(const pcf::Param& a, const pcf::Param& b) {
  if (a.type != b.type || a.id != b.id || a.ints != b.ints ||
      a.strings.size() != b.strings.size() || a.group.size() != b.group.size()) {
    return false;
  }
  for (size_t i = 0; i < a.strings.size(); ++i) {
    // A list of empty entries comes back as blanks.
    const bool same = a.type == XBCFT_STRING_LIST
                          ? pcf::TrimText(a.strings[i]) == pcf::TrimText(b.strings[i])
                          : a.strings[i] == b.strings[i];
    if (!same) return false;
  }
  for (size_t i = 0; i < a.group.size(); ++i) {
    if (!Same(a.group[i], b.group[i])) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const pcf::DecodeResult r = pcf::Decode({data, size});
  size_t weight = 0;
  for (const pcf::Param& p : r.message.params) weight += Weight(p, 1);
  if (weight > size) __builtin_trap();
  if (!r.ok()) return 0;
  pcf::Writer w;
  for (const pcf::Param& p : r.message.params) WriteBack(p, &w);
  const std::vector<uint8_t> again = w.Finish(r.message.header);
  const pcf::DecodeResult back = pcf::Decode(again);
  if (!back.ok() || back.message.params.size() != r.message.params.size()) __builtin_trap();
  for (size_t i = 0; i < back.message.params.size(); ++i) {
    if (!Same(back.message.params[i], r.message.params[i])) __builtin_trap();
  }
  return 0;
}
