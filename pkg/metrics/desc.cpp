/*
 * Validates the parts of a metric descriptor and builds from them the strings by which descriptors
 * are compared. NewDesc checks the metric name, then the labels, and creates the object only after
 * both pass. Constant labels are sorted before anything is derived from them, so the order in
 * which the caller listed them shows in no key. The order of the variable labels shows in the
 * layout key but not in the id or the dims.
 */
#include "pkg/metrics/desc.h"

#include <algorithm>
#include <cstring>

#include "zarvo/base/xbifmt.h"

namespace metrics {

namespace {

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// Names made of a first character and further characters.
template <typename First, typename Rest>
bool isName(std::string_view s, First first, Rest rest) {
  // The empty test guards both s[0] and begin() + 1. A name of one character leaves an empty
  // range, for which all_of is true.
  if (s.empty() || !first(s[0])) return false;
  return std::all_of(s.begin() + 1, s.end(), rest);
}

zarvo::Error checkLabelName(std::string_view label, std::string_view fqName) {
  if (!IsValidLabelName(label)) {
    return zarvo::Error::Message(
        zarvo::Format("%q is not a valid label name for metric %q", label, fqName));
  }
  if (label.starts_with("__")) {
    return zarvo::Error::Message(zarvo::Format(
        "label name %q of metric %q begins with \"__\", which is reserved", label, fqName));
  }
  return {};
}

zarvo::Error checkLabels(const std::vector<std::string>& variable,
                         const std::vector<LabelPair>& constant, std::string_view fqName) {
  // Constant and variable names go into one list, so a name used once in each is also found as a
  // duplicate. The views point into the caller's strings.
  std::vector<std::string_view> names;
  names.reserve(variable.size() + constant.size());
  for (const auto& [name, value] : constant) {
    if (zarvo::Error err = checkLabelName(name, fqName); err.failed()) return err;
    if (!IsValidUTF8(value)) {
      return zarvo::Error::Message(zarvo::Format(
          "value %q of constant label %q of metric %q is not valid UTF-8", value, name, fqName));
    }
    names.push_back(name);
  }
  for (const auto& name : variable) {
    if (zarvo::Error err = checkLabelName(name, fqName); err.failed()) return err;
    names.push_back(name);
  }
  // adjacent_find sees only neighbours, so equal names must be brought together first: b, a, b
  // becomes a, b, b.
  std::sort(names.begin(), names.end());
  if (auto dup = std::adjacent_find(names.begin(), names.end()); dup != names.end()) {
    return zarvo::Error::Message(
        zarvo::Format("duplicate label name %q in metric %q", *dup, fqName));
  }
  return {};
}

}  // namespace

bool IsValidMetricName(std::string_view name) {
  return isName(
      name, [](char c) { return isLetter(c) || c == ':'; },
      [](char c) { return isLetter(c) || isDigit(c) || c == ':'; });
}

bool IsValidLabelName(std::string_view name) {
  return isName(name, isLetter, [](char c) { return isLetter(c) || isDigit(c); });
}

bool IsValidUTF8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    // Eight ASCII bytes at a time: the common case of label values.
    if (i + 8 <= text.size()) {
      uint64_t word;
      // Copied because the text may start at any alignment. The mask tests the top bit of each
      // byte, so byte order does not matter.
      std::memcpy(&word, text.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    // Reached when fewer than eight bytes remain or the word holds a non-ASCII byte; ASCII bytes
    // before that one are stepped over singly.
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      i++;
      continue;
    }
    const size_t n = zarvo::utf8SequenceLength(text.substr(i));
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string BuildFQName(std::string_view ns, std::string_view subsystem, std::string_view name) {
  if (name.empty()) return {};
  std::string out;
  // For example, "app", "" and "depth" give "app_depth".
  for (std::string_view part : {ns, subsystem}) {
    if (part.empty()) continue;
    out.append(part);
    out.push_back('_');
  }
  out.append(name);
  return out;
}

zarvo::Error NewDesc(std::string fqName, std::string help, std::vector<std::string> variableLabels,
                     std::vector<LabelPair> constLabels, DescPtr* out) {
  if (!IsValidMetricName(fqName)) {
    return zarvo::Error::Message(zarvo::Format("%q is not a valid metric name", fqName));
  }
  if (zarvo::Error err = checkLabels(variableLabels, constLabels, fqName); err.failed()) {
    return err;
  }
  // Must come before the slots are made, since they store positions in the sorted list.
  std::sort(constLabels.begin(), constLabels.end());

  // The constructor is private, so make_shared could not call it; this friend function can.
  std::shared_ptr<Desc> d(new Desc());
  d->fqName_ = std::move(fqName);
  d->help_ = std::move(help);
  d->variableLabels_ = std::move(variableLabels);
  d->constLabels_ = std::move(constLabels);

  for (uint32_t i = 0; i < d->constLabels_.size(); i++) d->sortedSlots_.push_back({true, i});
  for (uint32_t i = 0; i < d->variableLabels_.size(); i++) d->sortedSlots_.push_back({false, i});
  // With constant label env and variable labels queue, app, the order becomes app {false, 1}, env
  // {true, 0}, queue {false, 0}.
  std::sort(
      d->sortedSlots_.begin(), d->sortedSlots_.end(),
      [&](const Desc::Slot& a, const Desc::Slot& b) { return d->slotName(a) < d->slotName(b); });

  // Names cannot hold a NUL byte, so NUL separates the parts unambiguously.
  d->id_ = d->fqName_;
  for (const auto& [name, value] : d->constLabels_) {
    d->id_.append(1, '\0').append(name).append(1, '\0').append(value);
  }
  // Label names are never empty, so an empty one ends the list.
  for (const Desc::Slot& s : d->sortedSlots_) d->dims_.append(d->slotName(s)).append(1, '\0');
  d->dims_.append(1, '\0').append(d->help_);
  std::string layout;
  for (const std::string& name : d->variableLabels_) layout.append(name).append(1, '\0');
  // Copies the id from just past the metric name, so families with different names but the same
  // labels get equal layouts. Without constant labels the position equals the id's length, and
  // nothing is appended.
  layout.append(1, '\0').append(d->id_, d->fqName_.size());
  d->layout_ = std::make_shared<const std::string>(std::move(layout));

  *out = std::move(d);
  return {};
}

}  // namespace metrics
