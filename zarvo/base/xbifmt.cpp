#include "zarvo/base/xbifmt.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <vector>

namespace zarvo {

namespace fmt_detail {

struct Directive {
  bool minus = false;  // pad on the right
  bool plus = false;   // sign for numbers; field names for %v
  bool sharp = false;  // 0 / 0x prefixes
  bool space = false;  // blank in place of a plus sign
  bool zero = false;   // pad numbers with zeros
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

}  // namespace fmt_detail

using fmt_detail::Directive;

namespace {

// Records nest; a describeFields that refers back to its own record through a
// pointer must not recurse without end.
constexpr int kMaxDepth = 16;
// Widths and precisions beyond this are clamped: they come from templates in
// the code, and a typo must not allocate without bound.
constexpr int kMaxWidth = 1024;

}  // namespace

size_t utf8SequenceLength(std::string_view s) {
  if (s.empty()) return 0;
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return 1;
  size_t n;
  uint32_t cp;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    n = 2;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    n = 3;
    cp = b0 & 0x0F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    n = 4;
    cp = b0 & 0x07;
  } else {
    return 0;
  }
  if (s.size() < n) return 0;
  for (size_t i = 1; i < n; i++) {
    const auto b = static_cast<unsigned char>(s[i]);
    if ((b & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b & 0x3F);
  }
  if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF)) {
    return 0;
  }
  return n;
}

namespace {

// Number of characters (code points; a stray byte counts as one) in `s`.
size_t charCount(std::string_view s) {
  size_t count = 0;
  while (!s.empty()) {
    const size_t n = utf8SequenceLength(s);
    s.remove_prefix(n == 0 ? 1 : n);
    count++;
  }
  return count;
}

// The first `chars` characters of `s`.
std::string_view firstChars(std::string_view s, size_t chars) {
  size_t pos = 0;
  while (pos < s.size() && chars > 0) {
    const size_t n = utf8SequenceLength(s.substr(pos));
    pos += n == 0 ? 1 : n;
    chars--;
  }
  return s.substr(0, pos);
}

void pad(std::string& out, size_t n, char c) {
  out.append(n, c);
}

// Appends `body` padded with blanks to the width of the directive.
void appendPadded(std::string& out, const Directive& d, std::string_view body) {
  const size_t len = charCount(body);
  const size_t width = d.width > 0 ? static_cast<size_t>(d.width) : 0;
  if (len >= width) {
    out.append(body);
  } else if (d.minus) {
    out.append(body);
    pad(out, width - len, ' ');
  } else {
    pad(out, width - len, ' ');
    out.append(body);
  }
}

// Appends a number made of a sign, a prefix and digits, padded with zeros
// between the prefix and the digits when the directive asks for it.
void appendNumber(std::string& out, const Directive& d, std::string_view sign,
                  std::string_view prefix, std::string_view digits, bool zeroAllowed) {
  const size_t len = sign.size() + prefix.size() + digits.size();
  const size_t width = d.width > 0 ? static_cast<size_t>(d.width) : 0;
  if (d.zero && !d.minus && zeroAllowed && len < width) {
    out.append(sign).append(prefix);
    pad(out, width - len, '0');
    out.append(digits);
    return;
  }
  std::string body;
  body.reserve(len);
  body.append(sign).append(prefix).append(digits);
  appendPadded(out, d, body);
}

std::string_view kindName(Arg::Kind k) {
  switch (k) {
    case Arg::Kind::kNil:
      return "nil";
    case Arg::Kind::kBool:
      return "bool";
    case Arg::Kind::kInt:
      return "int";
    case Arg::Kind::kUint:
      return "uint";
    case Arg::Kind::kFloat:
      return "float";
    case Arg::Kind::kText:
      return "text";
    case Arg::Kind::kError:
      return "error";
    case Arg::Kind::kToText:
      return "value";
    case Arg::Kind::kRecord:
      return "record";
    case Arg::Kind::kList:
      return "list";
    case Arg::Kind::kMap:
      return "map";
  }
  return "?";
}

}  // namespace

// Formats one argument under one directive.
class Formatter {
 public:
  static void formatArg(std::string& out, const Directive& d, const Arg& a, int depth);
  static void describe(std::string& out, const Directive& d, const Arg& a, int depth) {
    FieldWriter w(out, d, depth);
    a.fn_.describe(w, a.u_.p);
  }

 private:
  static void badVerb(std::string& out, const Directive& d, const Arg& a, int depth);
  // A list's elements and a map's entries; `depth` is the nesting of `a`.
  static void formatList(std::string& out, const Directive& d, const Arg& a, int depth);
  static void formatMap(std::string& out, const Directive& d, const Arg& a, int depth);
  static void formatInt(std::string& out, const Directive& d, bool negative, uint64_t magnitude);
  static bool formatFloat(std::string& out, const Directive& d, double f);
  static bool formatText(std::string& out, const Directive& d, std::string_view s);
};

void Formatter::badVerb(std::string& out, const Directive& d, const Arg& a, int depth) {
  out.append("%!").push_back(d.verb);
  out.append("(bad verb for ").append(kindName(a.kind())).append(": ");
  formatArg(out, Directive{}, a, depth);
  out.push_back(')');
}

void Formatter::formatInt(std::string& out, const Directive& d, bool negative, uint64_t magnitude) {
  int base = 10;
  std::string_view prefix;
  switch (d.verb) {
    case 'o':
      base = 8;
      if (d.sharp && magnitude != 0) prefix = "0";
      break;
    case 'x':
      base = 16;
      if (d.sharp) prefix = "0x";
      break;
    case 'X':
      base = 16;
      if (d.sharp) prefix = "0X";
      break;
    case 'b':
      base = 2;
      break;
    default:
      break;
  }
  char buf[72];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, magnitude, base);
  (void)ec;  // 72 bytes hold any 64-bit number in base 2
  std::string digits(buf, end);
  if (d.verb == 'X') std::transform(digits.begin(), digits.end(), digits.begin(), ::toupper);
  if (d.prec >= 0 && digits.size() < static_cast<size_t>(d.prec)) {
    digits.insert(0, static_cast<size_t>(d.prec) - digits.size(), '0');
  }
  const std::string_view sign = negative ? "-" : d.plus ? "+" : d.space ? " " : "";
  appendNumber(out, d, sign, prefix, digits, d.prec < 0);
}

bool Formatter::formatFloat(std::string& out, const Directive& d, double f) {
  std::chars_format cf;
  bool shortest = false;
  switch (d.verb) {
    case 'v':
      cf = std::chars_format::general;
      shortest = d.prec < 0;
      break;
    case 'f':
    case 'F':
      cf = std::chars_format::fixed;
      break;
    case 'e':
    case 'E':
      cf = std::chars_format::scientific;
      break;
    case 'g':
    case 'G':
      cf = std::chars_format::general;
      shortest = d.prec < 0;
      break;
    default:
      return false;
  }
  std::string_view sign = std::signbit(f) ? "-" : d.plus ? "+" : d.space ? " " : "";
  if (std::isnan(f)) {
    appendPadded(out, d, "NaN");
    return true;
  }
  if (std::isinf(f)) {
    appendPadded(out, d, f < 0 ? "-Inf" : "+Inf");
    return true;
  }
  const double mag = std::fabs(f);
  // Fixed notation of the largest double needs 309 digits before the point.
  char buf[512];
  std::to_chars_result r;
  if (shortest) {
    r = std::to_chars(buf, buf + sizeof buf, mag, cf);
  } else {
    const int prec = std::min(d.prec < 0 ? 6 : d.prec, 100);
    r = std::to_chars(buf, buf + sizeof buf, mag, cf, prec);
  }
  if (r.ec != std::errc()) {
    r = std::to_chars(buf, buf + sizeof buf, mag, std::chars_format::scientific);
  }
  std::string digits(buf, r.ptr);
  if (d.verb == 'E' || d.verb == 'G') {
    std::transform(digits.begin(), digits.end(), digits.begin(), ::toupper);
  }
  appendNumber(out, d, sign, "", digits, true);
  return true;
}

bool Formatter::formatText(std::string& out, const Directive& d, std::string_view s) {
  switch (d.verb) {
    case 'v':
    case 's':
      appendPadded(out, d, d.prec >= 0 ? firstChars(s, static_cast<size_t>(d.prec)) : s);
      return true;
    case 'q':
      appendPadded(out, d, quoteText(s));
      return true;
    case 'x':
    case 'X': {
      const char* digits = d.verb == 'x' ? "0123456789abcdef" : "0123456789ABCDEF";
      std::string hex;
      hex.reserve(s.size() * 2);
      for (unsigned char c : s) {
        hex.push_back(digits[c >> 4]);
        hex.push_back(digits[c & 0x0F]);
      }
      appendPadded(out, d, hex);
      return true;
    }
    default:
      return false;
  }
}

void Formatter::formatList(std::string& out, const Directive& d, const Arg& a, int depth) {
  if (depth >= kMaxDepth) {
    out.append("[...]");
    return;
  }
  struct Ctx {
    std::string* out;
    const Directive* d;
    int depth;
    bool first;
  } ctx{&out, &d, depth + 1, true};
  out.push_back('[');
  a.fn_.eachElement(
      a.u_.p,
      [](void* p, const Arg& e) {
        auto* c = static_cast<Ctx*>(p);
        if (!c->first) c->out->push_back(' ');
        c->first = false;
        formatArg(*c->out, *c->d, e, c->depth);
      },
      &ctx);
  out.push_back(']');
}

void Formatter::formatMap(std::string& out, const Directive& d, const Arg& a, int depth) {
  if (depth >= kMaxDepth) {
    out.append("[...]");
    return;
  }
  // Entries in the order of their keys' texts, so that hash maps print the
  // same way every time.
  struct Ctx {
    const Directive* d;
    int depth;
    std::vector<std::pair<std::string, std::string>> entries;
  } ctx{&d, depth + 1, {}};
  a.fn_.eachEntry(
      a.u_.p,
      [](void* p, const Arg& k, const Arg& val) {
        auto* c = static_cast<Ctx*>(p);
        std::string ks, vs;
        formatArg(ks, *c->d, k, c->depth);
        formatArg(vs, *c->d, val, c->depth);
        c->entries.emplace_back(std::move(ks), std::move(vs));
      },
      &ctx);
  std::stable_sort(ctx.entries.begin(), ctx.entries.end(),
                   [](const auto& x, const auto& y) { return x.first < y.first; });
  out.push_back('[');
  for (size_t i = 0; i < ctx.entries.size(); i++) {
    if (i > 0) out.push_back(' ');
    out.append(ctx.entries[i].first).push_back(':');
    out.append(ctx.entries[i].second);
  }
  out.push_back(']');
}

void Formatter::formatArg(std::string& out, const Directive& given, const Arg& a, int depth) {
  const char v = given.verb;
  // For %v the plus flag asks for field names, not for signs.
  Directive numberDirective = given;
  if (v == 'v') numberDirective.plus = false;
  const Directive& d =
      a.kind() == Arg::Kind::kInt || a.kind() == Arg::Kind::kUint || a.kind() == Arg::Kind::kFloat
          ? numberDirective
          : given;
  switch (a.kind()) {
    case Arg::Kind::kNil:
      if (v == 'v' || v == 's') {
        appendPadded(out, d, "<nil>");
        return;
      }
      break;
    case Arg::Kind::kBool:
      if (v == 'v' || v == 't') {
        appendPadded(out, d, a.u_.b ? "true" : "false");
        return;
      }
      break;
    case Arg::Kind::kInt:
    case Arg::Kind::kUint:
      if (v == 'v' || v == 'd' || v == 'o' || v == 'x' || v == 'X' || v == 'b') {
        if (a.kind() == Arg::Kind::kInt) {
          const int64_t i = a.u_.i;
          // Negating in unsigned arithmetic keeps INT64_MIN exact.
          formatInt(out, d, i < 0, i < 0 ? 0 - static_cast<uint64_t>(i) : static_cast<uint64_t>(i));
        } else {
          formatInt(out, d, false, a.u_.u);
        }
        return;
      }
      break;
    case Arg::Kind::kFloat:
      if (formatFloat(out, d, a.u_.f)) return;
      break;
    case Arg::Kind::kText:
      if (formatText(out, d, a.text_)) return;
      break;
    case Arg::Kind::kError: {
      // Success has no text of its own; say so rather than print nothing.
      const Error* e = static_cast<const Error*>(a.u_.p);
      if (formatText(out, d, e->ok() ? std::string("<nil>") : e->text())) return;
      break;
    }
    case Arg::Kind::kToText:
      if (formatText(out, d, a.fn_.toText(a.u_.p))) return;
      break;
    case Arg::Kind::kRecord:
      if (depth >= kMaxDepth) {
        out.append("{...}");
        return;
      }
      out.push_back('{');
      describe(out, d, a, depth + 1);
      out.push_back('}');
      return;
    case Arg::Kind::kList:
      formatList(out, d, a, depth);
      return;
    case Arg::Kind::kMap:
      formatMap(out, d, a, depth);
      return;
  }
  badVerb(out, d, a, depth);
}

void FieldWriter::add(std::string_view name, const Arg& value) {
  if (!first_) out_.push_back(' ');
  first_ = false;
  if (directive_.plus && directive_.verb == 'v') out_.append(name).push_back(':');
  Formatter::formatArg(out_, directive_, value, depth_);
}

std::string VFormat(std::string_view tmpl, Args args) {
  std::string out;
  out.reserve(tmpl.size() + 16 * args.size());
  size_t next = 0;
  size_t i = 0;
  while (i < tmpl.size()) {
    const size_t pct = tmpl.find('%', i);
    if (pct == std::string_view::npos) {
      out.append(tmpl.substr(i));
      break;
    }
    out.append(tmpl.substr(i, pct - i));
    i = pct + 1;
    Directive d;
    for (; i < tmpl.size(); i++) {
      const char c = tmpl[i];
      if (c == '-') {
        d.minus = true;
      } else if (c == '+') {
        d.plus = true;
      } else if (c == '#') {
        d.sharp = true;
      } else if (c == ' ') {
        d.space = true;
      } else if (c == '0') {
        d.zero = true;
      } else {
        break;
      }
    }
    auto readNumber = [&](int& target) {
      int n = 0;
      bool any = false;
      while (i < tmpl.size() && tmpl[i] >= '0' && tmpl[i] <= '9') {
        n = std::min(n * 10 + (tmpl[i] - '0'), kMaxWidth);
        i++;
        any = true;
      }
      if (any) target = n;
      return any;
    };
    readNumber(d.width);
    if (i < tmpl.size() && tmpl[i] == '.') {
      i++;
      if (!readNumber(d.prec)) d.prec = 0;
    }
    if (i >= tmpl.size()) {
      out.append("%!(no verb)");
      break;
    }
    d.verb = tmpl[i++];
    if (d.verb == '%') {
      out.push_back('%');
      continue;
    }
    if (next >= args.size()) {
      out.append("%!").push_back(d.verb);
      out.append("(missing)");
      continue;
    }
    Formatter::formatArg(out, d, args[next++], 0);
  }
  if (next < args.size()) {
    out.append("%!(extra ");
    for (size_t k = next; k < args.size(); k++) {
      if (k > next) out.append(", ");
      out.append(kindName(args[k].kind())).push_back('=');
      Formatter::formatArg(out, Directive{}, args[k], 0);
    }
    out.push_back(')');
  }
  return out;
}

std::string quoteText(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size() + 2);
  out.push_back('"');
  size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x80) {
      const size_t n = utf8SequenceLength(text.substr(i));
      if (n > 0) {
        out.append(text.substr(i, n));
        i += n;
        continue;
      }
    }
    i++;
    switch (c) {
      case '"':
        out.append("\\\"");
        continue;
      case '\\':
        out.append("\\\\");
        continue;
      case '\a':
        out.append("\\a");
        continue;
      case '\b':
        out.append("\\b");
        continue;
      case '\f':
        out.append("\\f");
        continue;
      case '\n':
        out.append("\\n");
        continue;
      case '\r':
        out.append("\\r");
        continue;
      case '\t':
        out.append("\\t");
        continue;
      case '\v':
        out.append("\\v");
        continue;
      default:
        break;
    }
    if (c < 0x20 || c >= 0x7F) {
      out.append("\\x").push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0x0F]);
    } else {
      out.push_back(static_cast<char>(c));
    }
  }
  out.push_back('"');
  return out;
}

std::string_view maskSecret(std::string_view secret) {
  return secret.empty() ? "" : "********";
}

}  // namespace zarvo
