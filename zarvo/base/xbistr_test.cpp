/*
 * Checks the names that XBItoString() gives against fixed tables and against the definitions
 * header itself. The fixed tables cover single families, prefix forms, unknown input and families
 * spread over several tables. One test then parses the header, works out the family of each
 * integer constant and compares the lookup with the first alias of that value. Another checks the
 * order of the family list, which the binary search relies on. The last one compares whole error
 * texts, built through XBReturn and through xbstrerror().
 */
#include "zarvo/base/xbistr.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "xbiconst_gen.h"

namespace zarvo {
namespace {

// One expected lookup. An empty name means that the family has no name for the value.
struct NameCase {
  const char* family;
  int32_t value;
  const char* name;
};

// The rows include gaps as well as names: PL 6 lies between 5 and 11 and must come back empty, not
// as a neighbour's name.
TEST(XBItoStringTest, NamesThatBecomeLabelValues) {
  // clang-format off
  const NameCase cases[] = {
      {"CHT", 1, "XBCHT_SENDER"},      {"CHT", 2, "XBCHT_SERVER"},
      {"CHT", 3, "XBCHT_RECEIVER"},    {"CHT", 4, "XBCHT_REQUESTER"},
      {"CHT", 5, "XBCHT_ALL"},         {"CHT", 6, "XBCHT_CLNTCONN"},
      {"CHT", 7, "XBCHT_SVRCONN"},     {"CHT", 8, "XBCHT_CLUSRCVR"},
      {"CHT", 9, "XBCHT_CLUSSDR"},     {"CHT", 10, "XBCHT_MQTT"},
      {"CHT", 11, "XBCHT_AMQP"},       {"CHT", 12, ""},
      {"CHT", 0, ""},                  {"SUBTYPE", 1, "XBSUBTYPE_API"},
      {"SUBTYPE", 2, "XBSUBTYPE_ADMIN"}, {"SUBTYPE", 3, "XBSUBTYPE_PROXY"},
      {"SUBTYPE", -2, "XBSUBTYPE_USER"}, {"SUBTYPE", -1, "XBSUBTYPE_ALL"},
      {"PL", 1, "XBPL_VANTOR"},        {"PL", 3, "XBPL_UNIX"},
      {"PL", 5, "XBPL_WINDOWS"},       {"PL", 11, "XBPL_WINDOWS_NT"},
      {"PL", 28, "XBPL_APPLIANCE"},    {"PL", 6, ""},
      {"CC", 0, "XBCC_OK"},            {"CC", 1, "XBCC_WARNING"},
      {"CC", 2, "XBCC_FAILED"},        {"CC", -1, "XBCC_UNKNOWN"},
      {"CC", 3, ""},                   {"CMD", 42, "XBCMD_INQUIRE_CHANNEL_STATUS"},
      {"CMD", 161, "XBCMD_INQUIRE_Q_MGR_STATUS"}, {"OT", 8, "XBOT_TOPIC"},
      {"OT", 1011, "XBOT_CURRENT_CHANNEL"}, {"CHS", 3, "XBCHS_RUNNING"},
      {"BACF", 7016, "XBBACF_SUB_ID"},
  };
  // clang-format on
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.value));
    EXPECT_EQ(XBItoString(c.family, c.value), c.name);
  }
}

TEST(XBItoStringTest, TheWholeStructureTypeFamily) {
  // clang-format off
  const std::map<int32_t, std::string> cft = {
      {0, "XBCFT_NONE"},           {1, "XBCFT_COMMAND"},        {2, "XBCFT_RESPONSE"},
      {3, "XBCFT_INTEGER"},        {4, "XBCFT_STRING"},         {5, "XBCFT_INTEGER_LIST"},
      {6, "XBCFT_STRING_LIST"},    {7, "XBCFT_EVENT"},          {8, "XBCFT_USER"},
      {9, "XBCFT_BYTE_STRING"},    {10, "XBCFT_TRACE_ROUTE"},   {12, "XBCFT_REPORT"},
      {13, "XBCFT_INTEGER_FILTER"}, {14, "XBCFT_STRING_FILTER"},
      {15, "XBCFT_BYTE_STRING_FILTER"}, {16, "XBCFT_COMMAND_XR"}, {17, "XBCFT_XR_MSG"},
      {18, "XBCFT_XR_ITEM"},       {19, "XBCFT_XR_SUMMARY"},    {20, "XBCFT_GROUP"},
      {21, "XBCFT_STATISTICS"},    {22, "XBCFT_ACCOUNTING"},    {23, "XBCFT_INTEGER64"},
      {25, "XBCFT_INTEGER64_LIST"}, {26, "XBCFT_APP_ACTIVITY"}, {27, "XBCFT_STATUS"},
  };
  // clang-format on
  for (int32_t v = -2; v <= 30; ++v) {
    SCOPED_TRACE(v);
    // The range runs past both ends of the table and over its gaps at 11 and 24, so a name that
    // turns up for an unlisted value fails too.
    auto it = cft.find(v);
    EXPECT_EQ(XBItoString("CFT", v), it == cft.end() ? "" : it->second);
  }
}

TEST(XBItoStringTest, FamilyPrefixForms) {
  for (const char* family : {"CHT", "XBCHT", "_CHT"}) {
    SCOPED_TRACE(family);
    EXPECT_EQ(XBItoString(family, 7), "XBCHT_SVRCONN");
  }
  // Only one prefix is removed, and "XB_" before "XB".
  EXPECT_EQ(XBItoString("XB_CHT", 7), "XBCHT_SVRCONN");
  // Removing "XB" once leaves "XBCHT", which is not a family; in the same way "__CHT" leaves
  // "_CHT". The comparison also respects case, so "cht" finds nothing.
  EXPECT_EQ(XBItoString("XBXBCHT", 7), "");
  EXPECT_EQ(XBItoString("__CHT", 7), "");
  EXPECT_EQ(XBItoString("cht", 7), "");
}

TEST(XBItoStringTest, UnknownFamiliesAndValues) {
  // "XB" and "_" are all prefix and leave an empty family. "CHTX" and "CH" show that a longer or
  // shorter neighbour of a real name does not match.
  for (const char* family : {"", "XB", "_", "NOSUCH", "CHTX", "CH", "RC_"}) {
    SCOPED_TRACE(family);
    for (int32_t v : {0, 1, 7, 2033, -1}) EXPECT_EQ(XBItoString(family, v), "");
  }
  // Families with no known rows are recognised but name nothing.
  EXPECT_EQ(XBItoString("ZTO", 0), "");
  EXPECT_EQ(XBItoString("SUITE", 0), "");
}

TEST(XBItoStringTest, MultiTableFamilies) {
  // The five IA rows carry the prefixes of the five tables listed for IA, so each of those tables
  // has to be reached. RC 1 is in neither RC table and stays empty.
  const NameCase cases[] = {
      {"RC", 2033, "XBRC_NO_MSG_AVAILABLE"},
      {"RC", 3008, "XBRCCF_COMMAND_FAILED"},
      {"RC", 0, "XBRC_NONE"},
      {"RC", 1, ""},
      {"IA", 19, "XBIA_NAME_COUNT"},
      {"IA", 1227, "XBIACF_OLDEST_MSG_AGE"},
      {"IA", 1527, "XBIACH_CHANNEL_STATUS"},
      {"IA", 839, "XBIAMO_MONITOR_CLASS"},
      {"IA", 845, "XBIAMO64_MONITOR_INTERVAL"},
      {"CA", 2015, "XBCA_Q_MGR_NAME"},
      {"CA", 3152, "XBCACF_SUB_NAME"},
      {"CA", 3501, "XBCACH_CHANNEL_NAME"},
      {"CA", 2715, "XBCAMO_MONITOR_DESC"},
      // The single tables still answer on their own.
      {"RCCF", 3008, "XBRCCF_COMMAND_FAILED"},
      {"IACF", 19, ""},
  };
  for (const NameCase& c : cases) {
    SCOPED_TRACE(std::string(c.family) + " " + std::to_string(c.value));
    EXPECT_EQ(XBItoString(c.family, c.value), c.name);
  }
}

TEST(XBItoStringTest, LongestFamilyPrefixAndPreferredAliases) {
  // IAMO_MONITOR_FLAGS is a family of its own beside IAMO, so a constant whose name fits both is
  // found under the longer one.
  EXPECT_EQ(XBItoString("IAMO_MONITOR_FLAGS", 1), "XBIAMO_MONITOR_FLAGS_OBJNAME");
  EXPECT_EQ(XBItoString("IAMO", 843), "XBIAMO_MONITOR_FLAGS");
  EXPECT_EQ(XBItoString("IAMO", 1024), "XBIAMO_MONITOR_KB");
  EXPECT_EQ(XBItoString("CO", 0), "XBCO_NONE");
  EXPECT_EQ(XBItoString("CO", 8), "XBCO_REMOVE_SUB");
  EXPECT_EQ(XBItoString("CCSI", -3), "XBCCSI_APPL");
  EXPECT_EQ(XBItoString("GMO", 0x4000), "XBGMO_CONVERT");
  // A combination of flags that the definitions do not name has no name.
  EXPECT_EQ(XBItoString("GMO", 0x4001), "");
  EXPECT_EQ(XBItoString("CHSSTATE", 1800), "XBCHSSTATE_COMPRESSING");
}

// Every integer constant of the definitions is named by its family: by itself,
// or by the alias of the same value that comes first in the file.
TEST(XBItoStringTest, EveryDefinitionIsNamed) {
  std::ifstream in(XBMC_H_PATH);
  // Without the file the loop below would simply run zero times, so the test stops here and shows
  // the path.
  ASSERT_TRUE(in) << XBMC_H_PATH;
  std::set<std::string> families;
  // The set drops duplicates; the longest match below does not depend on its order.
  for (int i = 0; i < xbiConstFamilyCount; ++i) families.insert(xbiConstFamilies[i].name);

  // The key holds the family as well as the value, because different families use the same
  // numbers.
  std::map<std::pair<std::string, int32_t>, std::string> first;
  std::string line;
  int named = 0;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string directive, name, text;
    // Lines with fewer than three words, such as an include guard, define no value and are passed
    // over.
    if (!(words >> directive >> name >> text) || directive != "#define") continue;
    // Takes off the enclosing parentheses: "(-3)" becomes "-3".
    if (!text.empty() && text.front() == '(') text = text.substr(1, text.size() - 2);
    size_t used = 0;
    int64_t parsed = 0;
    try {
      // Base 0 lets the text choose its own base, so 0x4000 is read as hexadecimal. Text that does
      // not start with a number throws, as does one too large for the type.
      parsed = std::stoll(text, &used, 0);
    } catch (const std::exception&) {
      continue;  // not an integer constant
    }
    // stoll stops quietly at the first character it cannot use, so a partly numeric text is
    // recognised only by its unread rest.
    if (used != text.size()) continue;
    const auto value = static_cast<int32_t>(parsed);
    std::string family;
    for (const std::string& f : families) {
      const std::string prefix =
          (f == "CERT" || f == "MQTT" || f == "SUITE" ? "XB_" : "XB") + f + "_";
      // Several prefixes can fit one name: XBIAMO_MONITOR_FLAGS_OBJNAME fits both IAMO and
      // IAMO_MONITOR_FLAGS. The longest wins, and something must follow the prefix.
      if (name.size() > prefix.size() && name.rfind(prefix, 0) == 0 && f.size() > family.size()) {
        family = f;
      }
    }
    if (family.empty()) continue;
    // try_emplace leaves an existing entry alone, so a later alias of the same value is compared
    // with the name stored first.
    const std::string& preferred = first.try_emplace({family, value}, name).first->second;
    SCOPED_TRACE(name);
    EXPECT_EQ(XBItoString(family, value), preferred);
    ++named;
  }
  // A parser that skipped nearly every line would pass all the comparisons above; this lower bound
  // catches that.
  EXPECT_GT(named, 800);
}

TEST(XBItoStringTest, AllFamiliesAreKnown) {
  EXPECT_EQ(xbiConstFamilyCount, 366);
  for (int i = 1; i < xbiConstFamilyCount; ++i) {
    // Strictly ascending order also rules out duplicate names, of which the search could only find
    // one.
    EXPECT_LT(std::string(xbiConstFamilies[i - 1].name), std::string(xbiConstFamilies[i].name));
  }
  // The lookups the binding calls by name.
  EXPECT_STREQ(XBCHT_STR(7), "XBCHT_SVRCONN");
  EXPECT_STREQ(XBRC_STR(2543), "XBRC_STANDBY_Q_MGR");
  EXPECT_STREQ(XBRCCF_STR(3008), "XBRCCF_COMMAND_FAILED");
  // A family without rows must give an empty string, not null: XBItoString() builds a string_view
  // from the result.
  EXPECT_STREQ(XB_SUITE_STR(0), "");
  EXPECT_STREQ(XBPL_STR(28), "XBPL_APPLIANCE");
}

TEST(XBReturnTest, ErrorText) {
  struct Case {
    XBReturn r;
    const char* text;
  };
  // The last row has an unknown completion code, a negative reason and no verb: the names stay
  // empty but the numbers are still printed.
  const Case cases[] = {
      {{2, 2033, "XBGET"}, "XBGET: XBCC = XBCC_FAILED [2] XBRC = XBRC_NO_MSG_AVAILABLE [2033]"},
      {{1, 0, "XBCLOSE"}, "XBCLOSE: XBCC = XBCC_WARNING [1] XBRC = XBRC_NONE [0]"},
      // A command reason is not a reason code of the call: its name is empty.
      {{2, 3008, "XBPUT"}, "XBPUT: XBCC = XBCC_FAILED [2] XBRC =  [3008]"},
      {{7, -5, ""}, ": XBCC =  [7] XBRC =  [-5]"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.r.Error(), c.text);
    EXPECT_EQ(xbstrerror(c.r.verb, c.r.XBCC, c.r.XBRC), c.text);
  }
}

}  // namespace
}  // namespace zarvo
