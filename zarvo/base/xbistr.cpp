/*
 * Turns numeric codes into symbolic names through generated lookup tables, and builds error texts
 * from them. XBItoString() strips one prefix from the family, then tries the families spread over
 * several tables before it searches for a single one. XBReturn::Error() passes its fields to
 * xbstrerror(), which calls its two lookups directly.
 */
#include "zarvo/base/xbistr.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "xbiconst_gen.h"

namespace zarvo {

namespace {

using Lookup = const char* (*)(XBLONG);

Lookup findFamily(std::string_view name) {
  const xbiConstFamily* begin = xbiConstFamilies;
  const xbiConstFamily* end = xbiConstFamilies + xbiConstFamilyCount;
  // The binary search needs the families sorted by name. An absent name lands on its neighbour or
  // the end, hence the comparison that follows.
  const xbiConstFamily* it = std::lower_bound(
      begin, end, name, [](const xbiConstFamily& f, std::string_view n) { return f.name < n; });
  if (it == end || std::string_view(it->name) != name) return nullptr;
  return it->lookup;
}

// Families whose names are spread over several tables, searched in order.
struct MultiTable {
  std::string_view family;
  // Unused slots are null and must come last, since the search stops at the first null.
  std::array<Lookup, 5> tables;
};
const std::array<MultiTable, 3> kMultiTables = {{
    {"RC", {XBRC_STR, XBRCCF_STR, nullptr, nullptr, nullptr}},
    {"IA", {XBIA_STR, XBIACF_STR, XBIACH_STR, XBIAMO_STR, XBIAMO64_STR}},
    {"CA", {XBCA_STR, XBCACF_STR, XBCACH_STR, XBCAMO_STR, nullptr}},
}};

}  // namespace

std::string XBReturn::Error() const {
  return xbstrerror(verb, XBCC, XBRC);
}

std::string xbstrerror(std::string_view verb, int32_t compCode, int32_t reason) {
  const char* cc = XBCC_STR(compCode);
  const char* rc = XBRC_STR(reason);
  std::string text;
  // The 48 covers 23 fixed characters and two numbers of at most 11 each, 45 in all.
  text.reserve(verb.size() + std::strlen(cc) + std::strlen(rc) + 48);
  text.append(verb);
  text.append(": XBCC = ").append(cc);
  text.append(" [").append(std::to_string(compCode)).append("] XBRC = ").append(rc);
  text.append(" [").append(std::to_string(reason)).append("]");
  return text;
}

std::string_view XBItoString(std::string_view family, int32_t value) {
  if (family.substr(0, 3) == "XB_") {
    family.remove_prefix(3);
  } else if (family.substr(0, 2) == "XB") {
    family.remove_prefix(2);
  } else if (family.substr(0, 1) == "_") {
    family.remove_prefix(1);
  }
  for (const MultiTable& m : kMultiTables) {
    if (m.family != family) continue;
    for (Lookup table : m.tables) {
      if (table == nullptr) break;
      std::string_view name = table(value);
      // RC 3008 has no name in XBRC_STR, so the loop goes on to XBRCCF_STR.
      if (!name.empty()) return name;
    }
    return {};
  }
  Lookup lookup = findFamily(family);
  return lookup != nullptr ? std::string_view(lookup(value)) : std::string_view();
}

}  // namespace zarvo
