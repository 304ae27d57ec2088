/*
 * Trims the texts of descriptor fields and carries a Resolved across the wire, where its fields
 * are told apart by position alone.
 */
#include "descriptors.h"

namespace xbwire {

std::string TrimField(std::string_view s) {
  const size_t nul = s.find('\0');
  // The cut comes first, so blanks before the NUL go too.
  if (nul != std::string_view::npos) s = s.substr(0, nul);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return std::string(s);
}

void WriteResolved(Writer& w, const Resolved& res) {
  w.Str(res.qName);
  w.Str(res.qMgrName);
  w.Str(res.objectString);
  w.I32(res.type);
}

void ReadResolved(Reader& r, Resolved* res) {
  res->qName = r.Str();
  res->qMgrName = r.Str();
  res->objectString = r.Str();
  res->type = r.I32();
}

}  // namespace xbwire
