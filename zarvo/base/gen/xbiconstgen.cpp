// Generates the per-family constant-name lookups of the binding from the
// constant definitions of the messaging interface.
//
//   xbiconstgen <xbmc.h> <families.txt> <out.c> <out.h>
//
// Every "#define XB<FAMILY>_<NAME> <integer>" line of the definitions belongs
// to the longest family of the list that prefixes it (XBIAMO_MONITOR_FLAGS_NONE
// belongs to IAMO_MONITOR_FLAGS, XBIAMO_MONITOR_FLAGS to IAMO). Lines that
// define no integer, or whose name has no family, are not names of values.
// Within a family the first name of a value wins, so aliases later in the
// file never replace the preferred name.
//
// The C source gets one function per family, const char* XB<FAMILY>_STR(XBLONG),
// and a table of all families sorted by name; the header declares them.
#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

struct Family {
  std::string name;
  std::string prefix;                                 // "XBCHT_" or "XB_CERT_"
  std::string function;                               // "XBCHT_STR" or "XB_CERT_STR"
  std::vector<std::pair<int32_t, std::string>> rows;  // file order, first per value
  std::set<int32_t> seen;
};

bool underscoreFamily(const std::string& name) {
  return name == "CERT" || name == "MQTT" || name == "SUITE";
}

std::optional<int64_t> parseInteger(std::string text) {
  // Accepts 12, -3, (-3), 0x00004000.
  if (!text.empty() && text.front() == '(' && text.back() == ')') {
    text = text.substr(1, text.size() - 2);
  }
  if (text.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 0);
  if (errno != 0 || end == text.c_str() || *end != '\0') return std::nullopt;
  return v;
}

bool fail(const std::string& what) {
  std::cerr << "xbiconstgen: " << what << "\n";
  return false;
}

bool readFamilies(const char* path, std::vector<Family>& families) {
  std::ifstream in(path);
  if (!in) return fail(std::string("cannot read ") + path);
  std::string line;
  std::set<std::string> names;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    if (!names.insert(line).second) return fail("family listed twice: " + line);
    Family f;
    f.name = line;
    std::string start = underscoreFamily(line) ? "XB_" : "XB";
    start.append(line);
    f.prefix = start;
    f.prefix.append("_");
    f.function = start;
    f.function.append("_STR");
    families.push_back(std::move(f));
  }
  std::sort(families.begin(), families.end(),
            [](const Family& a, const Family& b) { return a.name < b.name; });
  return true;
}

// Splits "#define NAME VALUE [comment]" into name and value; false for any
// other line.
bool splitDefine(const std::string& line, std::string& name, std::string& value) {
  std::istringstream words(line);
  std::string directive;
  if (!(words >> directive) || directive != "#define") return false;
  if (!(words >> name >> value)) return false;
  std::string rest;
  if (words >> rest && rest.rfind("/*", 0) != 0) return false;
  return name.rfind("XB", 0) == 0;
}

bool readDefinitions(const char* path, std::vector<Family>& families) {
  std::ifstream in(path);
  if (!in) return fail(std::string("cannot read ") + path);
  std::string line;
  int lineNo = 0;
  while (std::getline(in, line)) {
    ++lineNo;
    std::string name;
    std::string text;
    if (!splitDefine(line, name, text)) continue;
    const std::optional<int64_t> value = parseInteger(text);
    if (!value) continue;
    if (*value < INT32_MIN || *value > UINT32_MAX) {
      return fail(std::string(path) + ":" + std::to_string(lineNo) + ": " + name +
                  " does not fit 32 bits");
    }
    Family* best = nullptr;
    for (Family& f : families) {
      if (name.size() > f.prefix.size() && name.compare(0, f.prefix.size(), f.prefix) == 0 &&
          (best == nullptr || f.prefix.size() > best->prefix.size())) {
        best = &f;
      }
    }
    if (best == nullptr) continue;
    const auto v32 = static_cast<int32_t>(static_cast<uint32_t>(*value));
    if (best->seen.insert(v32).second) best->rows.emplace_back(v32, name);
  }
  return true;
}

std::string caseLabel(int32_t v) {
  // INT32_MIN cannot be written as a negated literal.
  if (v == INT32_MIN) return "(-2147483647 - 1)";
  if (v >= 0) return std::to_string(v);
  // Built by a stream: "(" + std::to_string(v) trips a false -Wrestrict of
  // g++ 12 at -O3.
  std::ostringstream label;
  label << '(' << v << ')';
  return label.str();
}

bool writeIfChanged(const char* path, const std::string& text) {
  {
    std::ifstream old(path, std::ios::binary);
    if (old) {
      std::ostringstream current;
      current << old.rdbuf();
      if (current.str() == text) return true;
    }
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return fail(std::string("cannot write ") + path);
  out << text;
  return static_cast<bool>(out);
}

std::string header(const std::vector<Family>& families) {
  std::ostringstream h;
  h << "/* Generated by xbiconstgen from xbmc.h: do not edit. */\n"
       "#ifndef ZARVO_XBICONST_GEN_H\n#define ZARVO_XBICONST_GEN_H\n\n"
       "#include \"xbm.h\"\n\n#ifdef __cplusplus\nextern \"C\" {\n#endif\n\n"
       "/* The symbolic name of a value of the family, or \"\" for a value the\n"
       " * family does not define. The text is static. */\n";
  for (const Family& f : families) h << "const char* " << f.function << "(XBLONG v);\n";
  h << "\n/* Every family, sorted by name (byte order). */\n"
       "typedef struct xbiConstFamily {\n  const char* name;\n"
       "  const char* (*lookup)(XBLONG v);\n} xbiConstFamily;\n"
       "extern const xbiConstFamily xbiConstFamilies[];\n"
       "extern const int xbiConstFamilyCount;\n\n"
       "#ifdef __cplusplus\n}\n#endif\n\n#endif /* ZARVO_XBICONST_GEN_H */\n";
  return h.str();
}

std::string source(const std::vector<Family>& families, const std::string& headerName) {
  std::ostringstream c;
  c << "/* Generated by xbiconstgen from xbmc.h: do not edit. */\n#include \"" << headerName
    << "\"\n\n";
  for (const Family& f : families) {
    c << "const char* " << f.function << "(XBLONG v) {\n";
    if (f.rows.empty()) {
      c << "  (void)v;\n  return \"\";\n}\n\n";
      continue;
    }
    c << "  switch (v) {\n";
    for (const auto& [v, name] : f.rows)
      c << "    case " << caseLabel(v) << ": return \"" << name << "\";\n";
    c << "    default: return \"\";\n  }\n}\n\n";
  }
  c << "const xbiConstFamily xbiConstFamilies[] = {\n";
  for (const Family& f : families) c << "  {\"" << f.name << "\", " << f.function << "},\n";
  c << "};\nconst int xbiConstFamilyCount = " << families.size() << ";\n";
  return c.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: xbiconstgen <xbmc.h> <families.txt> <out.c> <out.h>\n";
    return 2;
  }
  std::vector<Family> families;
  if (!readFamilies(argv[2], families) || !readDefinitions(argv[1], families)) return 1;
  std::string headerPath = argv[4];
  const std::string headerName = headerPath.substr(headerPath.find_last_of('/') + 1);
  if (!writeIfChanged(argv[4], header(families)) ||
      !writeIfChanged(argv[3], source(families, headerName))) {
    return 1;
  }
  return 0;
}
