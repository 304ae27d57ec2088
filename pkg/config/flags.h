// The command-line parser.
//
// A flag is one or two dashes followed by its name; its value is the next
// argument or follows the name after "=". A boolean flag alone means true and
// takes a value only after "=". Parsing stops at the first argument that is
// not a flag ("-" alone is not one) and after "--". The names h and help ask
// for help, and the name version for the program's version, unless a flag of
// that name exists.
//
// A secret's value is copied from its argument straight into the Secret:
// the parser makes no copy of it on the way, and says where in the arguments
// it was (secretValues), so that the caller can overwrite it there.
//
// A FlagSet is not synchronised; its targets must outlive it.
#ifndef CONFIG_FLAGS_H
#define CONFIG_FLAGS_H

#include <functional>
#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "zarvo/base/xbisecret.h"

namespace config {

// Kinds of parameter.
constexpr int ParmTypeString = 0;
constexpr int ParmTypeInt = 1;
constexpr int ParmTypeBool = 2;

class FlagSet {
 public:
  // Adds a flag writing to `*target`; the target's current value is the
  // default shown in the listing. A second flag of the same name replaces
  // the first.
  void addString(const std::string& name, std::string* target, const std::string& usage);
  void addInt(const std::string& name, int* target, const std::string& usage);
  void addBool(const std::string& name, bool* target, const std::string& usage);
  // A text flag for a secret: listed as a string, never with its default.
  void addSecret(const std::string& name, zarvo::Secret* target, const std::string& usage);

  struct Outcome {
    enum Status { kOk, kHelp, kVersion, kError };
    Status status = kOk;
    std::string message;  // for kError: what to print before the usage text
  };
  // Parses the arguments that follow the program name. Values are stored in
  // the targets as they are met; parsing ends at the first error.
  Outcome parse(std::span<const std::string> args);

  // The arguments left after the flags.
  [[nodiscard]] const std::vector<std::string>& remaining() const { return remaining_; }
  // True when the flag was given on the command line.
  [[nodiscard]] bool isSet(std::string_view name) const { return set_.find(name) != set_.end(); }
  [[nodiscard]] bool has(std::string_view name) const { return flags_.find(name) != flags_.end(); }

  // Where the last parse found the value of a secret flag: the index of the
  // argument in the span given to parse, and the value's offset in it.
  struct Position {
    size_t arg = 0;
    size_t offset = 0;
    friend bool operator==(const Position&, const Position&) = default;
  };
  [[nodiscard]] const std::vector<Position>& secretValues() const { return secretValues_; }

  // The listing of all flags in name order: "  -name type", then on the next
  // line four spaces, a tab and the usage text, with " (default ...)" when the
  // default is not empty, zero or false.
  [[nodiscard]] std::string defaults() const;

 private:
  struct Flag {
    std::variant<std::string*, int*, bool*, zarvo::Secret*> target;
    std::string usage;
    std::string defValue;  // as text; always empty for a secret
  };
  static std::string setValue(std::string_view name, Flag& f, std::string_view value);

  // Sorted by name for the listing; looked up by views of the arguments.
  std::map<std::string, Flag, std::less<>> flags_;
  std::set<std::string, std::less<>> set_;
  std::vector<std::string> remaining_;
  std::vector<Position> secretValues_;
};

// The spellings of true and false that flags and environment values accept:
// 1 t T TRUE true True and 0 f F FALSE false False. False for any other text.
bool parseBoolText(std::string_view text, bool* value);
// A whole signed decimal number that fits an int. False for any other text.
bool parseIntText(std::string_view text, int* value);

// Why a value of a parameter of `parmType` (ParmTypeInt, ParmTypeBool) is
// refused, the same for every source of it: "parse error", or "value out of
// range" for a number too large for an int. Empty when the value is
// accepted; a text parameter accepts every value.
std::string valueProblem(int parmType, std::string_view text);
// The spellings that parseBoolText accepts, for messages.
constexpr std::string_view kBoolSpellings =
    "1, t, T, TRUE, true, True, 0, f, F, FALSE, false or False";

}  // namespace config

#endif  // CONFIG_FLAGS_H
