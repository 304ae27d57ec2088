/*
 * Turns the three text forms of a client channel definition into Channel and Endpoint records: a
 * slash-separated variable, a comma-separated list of connection names, and a JSON table. The
 * variable and the table both hand their address part to ParseConnectionNames, so hosts and ports
 * obey one set of rules. For the table, Parser builds a tree of Value nodes, and ParseTable walks
 * that tree and copies the strings it needs. Nothing here opens a file; TablePath merely strips a
 * location's prefix so that the caller can read the table.
 */
#include "xbmccdt.h"

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>

namespace xbccdt {

namespace {

std::string Trim(const std::string& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::isspace(static_cast<unsigned char>(s[a]))) ++a;
  while (b > a && std::isspace(static_cast<unsigned char>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// A small JSON reader: enough for the table (objects, arrays, strings,
// numbers, true, false, null). Depth and sizes are bounded.
struct Value {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject } kind = Kind::kNull;
  // Holds the decoded text of a string, or the raw characters of a number, which are not
  // converted. A boolean sets just the kind, so true and false look alike in the tree.
  std::string str;
  std::vector<Value> items;
  std::map<std::string, Value> members;
};

// Recursive descent over a text held by reference, so the string must outlive the parser. pos_
// moves forward and stays at or below the text's size, which Lit needs because
// std::string::compare throws for a start beyond the end.
class Parser {
 public:
  explicit Parser(const std::string& s) : s_(s) {}
  bool Parse(Value* v) {
    if (!ParseValue(v, 0)) return false;
    Skip();
    return pos_ == s_.size();
  }

 private:
  void Skip() {
    while (pos_ < s_.size() && std::isspace(static_cast<unsigned char>(s_[pos_]))) ++pos_;
  }
  bool Lit(const char* word) {
    size_t n = std::char_traits<char>::length(word);
    if (s_.compare(pos_, n, word) != 0) return false;
    pos_ += n;
    return true;
  }
  bool ParseString(std::string* out) {
    if (pos_ >= s_.size() || s_[pos_] != '"') return false;
    ++pos_;
    while (pos_ < s_.size()) {
      char c = s_[pos_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (pos_ >= s_.size()) return false;
        char e = s_[pos_++];
        switch (e) {
          case '"':
            out->push_back('"');
            break;
          case '\\':
            out->push_back('\\');
            break;
          case '/':
            out->push_back('/');
            break;
          case 'n':
            out->push_back('\n');
            break;
          case 't':
            out->push_back('\t');
            break;
          case 'r':
            out->push_back('\r');
            break;
          case 'b':
            out->push_back('\b');
            break;
          case 'f':
            out->push_back('\f');
            break;
          case 'u': {
            if (pos_ + 4 > s_.size()) return false;
            unsigned cp = 0;
            for (int i = 0; i < 4; ++i) {
              char h = s_[pos_++];
              cp <<= 4;
              if (h >= '0' && h <= '9') {
                cp |= static_cast<unsigned>(h - '0');
              } else if (h >= 'a' && h <= 'f') {
                cp |= static_cast<unsigned>(h - 'a' + 10);
              } else if (h >= 'A' && h <= 'F') {
                cp |= static_cast<unsigned>(h - 'A' + 10);
              } else {
                return false;
              }
            }
            if (cp < 0x80) {
              out->push_back(static_cast<char>(cp));
            } else if (cp < 0x800) {
              out->push_back(static_cast<char>(0xC0 | (cp >> 6)));
              out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            } else {
              out->push_back(static_cast<char>(0xE0 | (cp >> 12)));
              out->push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
              out->push_back(static_cast<char>(0x80 | (cp & 0x3F)));
            }
            break;
          }
          default:
            return false;
        }
      } else if (static_cast<unsigned char>(c) < 0x20) {
        return false;
      } else {
        out->push_back(c);
      }
    }
    return false;
  }
  bool ParseValue(Value* v, int depth) {
    // The root has depth 0, so a value at depth 32 is still read and one at depth 33 fails; this
    // bounds the recursion and with it the stack.
    if (depth > 32) return false;
    Skip();
    if (pos_ >= s_.size()) return false;
    char c = s_[pos_];
    if (c == '{') {
      ++pos_;
      v->kind = Value::Kind::kObject;
      Skip();
      if (pos_ < s_.size() && s_[pos_] == '}') {
        ++pos_;
        return true;
      }
      for (;;) {
        Skip();
        std::string key;
        if (!ParseString(&key)) return false;
        Skip();
        if (pos_ >= s_.size() || s_[pos_] != ':') return false;
        ++pos_;
        Value member;
        if (!ParseValue(&member, depth + 1)) return false;
        // A repeated key replaces the earlier member, so the last one wins.
        v->members[key] = std::move(member);
        Skip();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == '}') {
          ++pos_;
          return true;
        }
        return false;
      }
    }
    if (c == '[') {
      ++pos_;
      v->kind = Value::Kind::kArray;
      Skip();
      if (pos_ < s_.size() && s_[pos_] == ']') {
        ++pos_;
        return true;
      }
      for (;;) {
        Value item;
        if (!ParseValue(&item, depth + 1)) return false;
        v->items.push_back(std::move(item));
        Skip();
        if (pos_ < s_.size() && s_[pos_] == ',') {
          ++pos_;
          continue;
        }
        if (pos_ < s_.size() && s_[pos_] == ']') {
          ++pos_;
          return true;
        }
        return false;
      }
    }
    if (c == '"') {
      v->kind = Value::Kind::kString;
      return ParseString(&v->str);
    }
    if (Lit("true") || Lit("false")) {
      v->kind = Value::Kind::kBool;
      return true;
    }
    if (Lit("null")) return true;
    size_t start = pos_;
    while (pos_ < s_.size() &&
           (std::isdigit(static_cast<unsigned char>(s_[pos_])) || s_[pos_] == '-' ||
            s_[pos_] == '+' || s_[pos_] == '.' || s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
    }
    if (pos_ == start) return false;
    v->kind = Value::Kind::kNumber;
    v->str = s_.substr(start, pos_ - start);
    return true;
  }
  const std::string& s_;
  size_t pos_ = 0;
};

}  // namespace

bool ParseConnectionNames(const std::string& text, std::vector<Endpoint>* out) {
  out->clear();
  size_t start = 0;
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string::npos) comma = text.size();
    std::string item = Trim(text.substr(start, comma - start));
    start = comma + 1;
    // An empty item is accepted just at the very end: "a(1)," yields one endpoint, while "a(1),,b"
    // fails at the second comma. Empty text leaves the loop here as well and is then refused by
    // the final check for an empty list.
    if (item.empty()) {
      if (comma == text.size()) break;
      return false;
    }
    Endpoint e;
    size_t open = item.find('(');
    if (open == std::string::npos) {
      e.host = item;
    } else {
      size_t close = item.find(')', open);
      if (close == std::string::npos || close != item.size() - 1) return false;
      e.host = Trim(item.substr(0, open));
      std::string port = Trim(item.substr(open + 1, close - open - 1));
      // Five digits at most keep the value within 99999, so atoi cannot overflow before the range
      // test turns away 0 or, for example, 70000.
      if (port.empty() || port.size() > 5) return false;
      for (char ch : port) {
        if (!std::isdigit(static_cast<unsigned char>(ch))) return false;
      }
      e.port = std::atoi(port.c_str());
      if (e.port < 1 || e.port > 65535) return false;
    }
    if (e.host.empty()) return false;
    out->push_back(std::move(e));
  }
  return !out->empty();
}

bool ParseServerVariable(const std::string& text, Channel* out) {
  size_t a = text.find('/');
  if (a == std::string::npos) return false;
  size_t b = text.find('/', a + 1);
  if (b == std::string::npos) return false;
  std::string channel = Trim(text.substr(0, a));
  std::string transport = Trim(text.substr(a + 1, b - a - 1));
  // The transport is compared in upper case, so "tcp" works too; the channel name keeps its case.
  for (auto& ch : transport) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  if (channel.empty() || channel.size() > 20 || transport != "TCP") return false;
  // The name is stored before the endpoints are parsed, so out may be partly filled when this
  // returns false.
  out->name = channel;
  return ParseConnectionNames(text.substr(b + 1), &out->endpoints);
}

// Appends to out without clearing it and stops at the first bad entry; channels read before that
// entry stay in the list, so look at the returned text before using it.
std::string ParseTable(const std::string& json, std::vector<Channel>* out) {
  if (json.size() > size_t{16} * 1024 * 1024) return "channel table too large";
  Value root;
  Parser p(json);
  if (!p.Parse(&root) || root.kind != Value::Kind::kObject)
    return "channel table is not valid JSON";
  auto it = root.members.find("channels");
  if (it == root.members.end() || it->second.kind != Value::Kind::kArray) {
    return "channel table has no \"channels\" list";
  }
  for (const auto& item : it->second.items) {
    if (item.kind != Value::Kind::kObject) return "a channel entry is not an object";
    Channel c;
    // A missing key and a value of another kind both become an empty string. An absent name or
    // connectionName thus fails the checks below, whereas an absent queueManager is accepted as
    // empty.
    auto get = [&](const char* key) -> std::string {
      auto m = item.members.find(key);
      return m != item.members.end() && m->second.kind == Value::Kind::kString ? m->second.str
                                                                               : std::string();
    };
    c.name = get("name");
    c.queueManager = get("queueManager");
    if (c.name.empty() || c.name.size() > 20) return "a channel entry has no valid \"name\"";
    if (!ParseConnectionNames(get("connectionName"), &c.endpoints)) {
      return "channel " + c.name + " has no valid \"connectionName\"";
    }
    out->push_back(std::move(c));
  }
  return {};
}

std::string TablePath(const std::string& location) {
  if (location.rfind("file://", 0) == 0) return location.substr(7);
  if (location.rfind("file:", 0) == 0) return location.substr(5);
  return location;
}

}  // namespace xbccdt
