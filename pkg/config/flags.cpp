/*
 * Matches command-line arguments against a table of named flags and writes the converted values
 * through the pointers registered with them. The add methods fill the table and must run before
 * parse, which walks the arguments once, splits name from value and hands both to setValue; that
 * picks the conversion by the pointer type held in the variant. The text conversions write their
 * target on success alone, so a refused value leaves it as it was, and valueProblem finds the
 * reason for the message. Targets are not reset between parses.
 */
#include "pkg/config/flags.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "zarvo/base/xbifmt.h"

namespace config {

bool parseBoolText(std::string_view text, bool* value) {
  static constexpr std::string_view kTrue[] = {"1", "t", "T", "TRUE", "true", "True"};
  static constexpr std::string_view kFalse[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (std::string_view t : kTrue) {
    if (text == t) {
      *value = true;
      return true;
    }
  }
  for (std::string_view f : kFalse) {
    if (text == f) {
      *value = false;
      return true;
    }
  }
  return false;
}

bool parseIntText(std::string_view text, int* value) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    i++;
  }
  if (i == text.size()) return false;
  long long v = 0;
  for (; i < text.size(); i++) {
    if (text[i] < '0' || text[i] > '9') return false;
    v = v * 10 + (text[i] - '0');
    // One past INT_MAX is let through for the minus sign applied later: -2147483648 arrives here
    // as 2147483648. Leaving at this point also keeps v far from overflowing on a long run of
    // digits.
    if (v > static_cast<long long>(INT_MAX) + 1) return false;
  }
  if (negative) v = -v;
  if (v > INT_MAX || v < INT_MIN) return false;
  *value = static_cast<int>(v);
  return true;
}

void FlagSet::addString(const std::string& name, std::string* target, const std::string& usage) {
  // The default is a copy taken now, so the listing does not change when parse later writes to the
  // target.
  flags_[name] = Flag{target, usage, *target};
}

void FlagSet::addInt(const std::string& name, int* target, const std::string& usage) {
  flags_[name] = Flag{target, usage, std::to_string(*target)};
}

void FlagSet::addBool(const std::string& name, bool* target, const std::string& usage) {
  flags_[name] = Flag{target, usage, *target ? "true" : "false"};
}

void FlagSet::addSecret(const std::string& name, zarvo::Secret* target, const std::string& usage) {
  flags_[name] = Flag{target, usage, std::string()};
}

std::string valueProblem(int parmType, std::string_view text) {
  if (parmType == ParmTypeBool) {
    bool b = false;
    return parseBoolText(text, &b) ? std::string() : "parse error";
  }
  if (parmType != ParmTypeInt) return {};
  int v = 0;
  if (parseIntText(text, &v)) return {};
  // Tell a number that does not fit from a text that is no number at all.
  bool digits = !text.empty();
  // parseIntText may give up on size before it has seen the rest, so the whole text is scanned
  // again: 99999999999 is out of range, 99999999999x a parse error.
  for (size_t i = 0; i < text.size(); i++) {
    const char c = text[i];
    if (!((c >= '0' && c <= '9') || (i == 0 && (c == '+' || c == '-') && text.size() > 1))) {
      digits = false;
    }
  }
  return digits ? "value out of range" : "parse error";
}

// Returns an error message, or an empty text when the value was stored.
std::string FlagSet::setValue(std::string_view name, Flag& f, std::string_view value) {
  // Returns no message, so the quoting of refused values below does not touch secrets.
  if (auto* secret = std::get_if<zarvo::Secret*>(&f.target)) {
    (*secret)->assign(value);
    return {};
  }
  if (auto* s = std::get_if<std::string*>(&f.target)) {
    (*s)->assign(value);
    return {};
  }
  if (auto* b = std::get_if<bool*>(&f.target)) {
    if (!parseBoolText(value, *b)) {
      return zarvo::Format("invalid boolean value %q for -%s: %s", value, name,
                           valueProblem(ParmTypeBool, value));
    }
    return {};
  }
  int* target = std::get<int*>(f.target);
  if (!parseIntText(value, target)) {
    return zarvo::Format("invalid value %q for flag -%s: %s", value, name,
                         valueProblem(ParmTypeInt, value));
  }
  return {};
}

// Names and values are views of the arguments, so that a secret's value is
// copied only into its target.
FlagSet::Outcome FlagSet::parse(std::span<const std::string> args) {
  // Cleared first, so after an early return remaining_ is empty, while set_ and the targets keep
  // the flags already taken.
  set_.clear();
  remaining_.clear();
  secretValues_.clear();
  size_t i = 0;
  Outcome out;
  while (i < args.size()) {
    const std::string& s = args[i];
    if (s.size() < 2 || s[0] != '-') break;
    size_t dashes = 1;
    if (s[1] == '-') {
      dashes = 2;
      if (s.size() == 2) {
        // Steps over the --, which is not part of the remaining arguments; a lone - breaks off
        // above and is.
        i++;
        break;
      }
    }
    std::string_view name = std::string_view(s).substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=') {
      return {Outcome::kError, "bad flag syntax: " + s};
    }
    i++;
    bool hasValue = false;
    std::string_view value;
    // Splits at the first =, so --zarvo.queueManager=QM=1 has the value QM=1. The value is cut
    // before name is shortened, as both come from the same view.
    if (const size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasValue = true;
    }
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      if (name == "h" || name == "help") return {Outcome::kHelp, {}};
      if (name == "version") return {Outcome::kVersion, {}};
      return {Outcome::kError, "flag provided but not defined: -" + std::string(name)};
    }
    Flag& f = it->second;
    if (std::holds_alternative<bool*>(f.target)) {
      if (!hasValue) value = "true";
    } else if (!hasValue) {
      if (i >= args.size()) {
        return {Outcome::kError, "flag needs an argument: -" + std::string(name)};
      }
      // Taken as it stands, even when it begins with a dash.
      value = args[i++];
    }
    if (std::holds_alternative<zarvo::Secret*>(f.target)) {
      // The value is a view of the argument that holds it: the last one taken.
      const std::string& holder = args[i - 1];
      // i has already moved past the holder. In -zarvo.password=pw the value is at offset 16; as
      // an argument of its own it is at 0.
      secretValues_.push_back({i - 1, static_cast<size_t>(value.data() - holder.data())});
    }
    if (std::string err = setValue(name, f, value); !err.empty()) {
      return {Outcome::kError, err};
    }
    set_.emplace(name);
  }
  remaining_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
  return out;
}

std::string FlagSet::defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    out.append("  -").append(name);
    const bool isSecret = std::holds_alternative<zarvo::Secret*>(f.target);
    const bool isString = isSecret || std::holds_alternative<std::string*>(f.target);
    const bool isInt = std::holds_alternative<int*>(f.target);
    if (isString) out.append(" string");
    if (isInt) out.append(" int");
    out.append("\n    \t");
    for (char c : f.usage) {
      if (c == '\n') {
        out.append("\n    \t");
      } else {
        out.push_back(c);
      }
    }
    if (!isSecret) {
      // For a text flag, 0 and false are real defaults and are shown; for numbers and booleans
      // they are left out.
      if (isString && !f.defValue.empty()) {
        out.append(zarvo::Format(" (default %q)", f.defValue));
      } else if (!isString && f.defValue != "0" && f.defValue != "false") {
        out.append(zarvo::Format(" (default %v)", f.defValue));
      }
    }
    out.push_back('\n');
  }
  return out;
}

}  // namespace config
