#include "xbmetric/xbif.h"

#include <gtest/gtest.h>

namespace xbmetric {
namespace {

TEST(TextTest, TrimToNullCutsAtTheFirstNulAndTrims) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"  SUB.NAME   ", "SUB.NAME"},
      {std::string("NAME\0garbage  ", 14), "NAME"},
      {std::string("  \0NAME", 7), ""},
      {"\tA B\n", "A B"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(trimToNull(c.in), c.want);
  }
}

TEST(TextTest, PrintableStringKeepsValidTextAndDotsTheRest) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"Incoming orders", "Incoming orders"},
      {"Warteschlangentiefe - H\xC3\xB6" "chststand", "Warteschlangentiefe - H\xC3\xB6" "chststand"},
      // A replacement character in valid text stays.
      {"a\xEF\xBF\xBD" "b", "a\xEF\xBF\xBD" "b"},
      // Latin-1 bytes: each undecodable byte is one dot.
      {"Caf\xE9 cr\xE8me", "Caf. cr.me"},
      {"\xFF\xFE", ".."},
      // Once the text is not valid, replacement characters become dots too.
      {"\xEF\xBF\xBD\xC3", ".."},
      // A truncated sequence, an overlong form and a surrogate.
      {"x\xE2\x82", "x.."},
      {"\xC0\xAF", ".."},
      {"\xED\xA0\x80z", "...z"},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(printableStringUTF8(c.in), c.want);
  }
}

}  // namespace
}  // namespace xbmetric
