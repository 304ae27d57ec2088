// The client channel definitions: connection name lists, the XBSERVER form
// and the channel definition table.
#include <gtest/gtest.h>

#include "xbmccdt.h"

namespace {

// Feeds connection name lists, server variables, JSON tables and table locations to the parsers
// and compares the results with expected values. The tests share no state: the verdict of a
// parser, a bool or an error text, is checked first, and its output is read only where it
// succeeded. Inputs with many variants sit in tables of cases, with SCOPED_TRACE naming the one
// that failed, so a new input form needs just one more row.
TEST(ChannelDefinitions, ConnectionNameLists) {
  struct Case {
    std::string text;
    bool ok;
    std::vector<std::pair<std::string, int>> endpoints;
  };
  // One trailing comma is allowed, so "a(1)," gives one endpoint, but the empty entry inside
  // "a(1),,b(2)" makes the whole list invalid. Ports 0 and 65536 lie just outside the valid range.
  const Case cases[] = {
      {"localhost(1414)", true, {{"localhost", 1414}}},
      {"a(1), b(2)", true, {{"a", 1}, {"b", 2}}},
      {"host", true, {{"host", 1414}}},
      {" 10.0.0.1 ( 5000 ) ", true, {{"10.0.0.1", 5000}}},
      {"a(1),", true, {{"a", 1}}},
      {"", false, {}},
      {"(1414)", false, {}},
      {"a(0)", false, {}},
      {"a(65536)", false, {}},
      {"a(12x)", false, {}},
      {"a(1)junk", false, {}},
      {"a(1),,b(2)", false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<xbccdt::Endpoint> eps;
    EXPECT_EQ(xbccdt::ParseConnectionNames(c.text, &eps), c.ok);
    if (!c.ok) continue;
    ASSERT_EQ(eps.size(), c.endpoints.size());
    for (size_t i = 0; i < eps.size(); ++i) {
      EXPECT_EQ(eps[i].host, c.endpoints[i].first);
      EXPECT_EQ(eps[i].port, c.endpoints[i].second);
    }
  }
}

TEST(ChannelDefinitions, ServerVariable) {
  xbccdt::Channel ch;
  ASSERT_TRUE(xbccdt::ParseServerVariable("APP.SVRCONN/tcp/host(1415)", &ch));
  EXPECT_EQ(ch.name, "APP.SVRCONN");
  ASSERT_EQ(ch.endpoints.size(), 1u);
  EXPECT_EQ(ch.endpoints[0].port, 1415);
  // In turn: a transport other than TCP, no transport, an empty channel name, a name of 29
  // characters, and no host.
  for (const char* bad : {"APP.SVRCONN/LU62/host(1)", "APP.SVRCONN/host(1)", "/TCP/host(1)",
                          "A.CHANNEL.NAME.LONGER.THAN.20/TCP/h(1)", "APP/TCP/"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(xbccdt::ParseServerVariable(bad, &ch));
  }
}

TEST(ChannelDefinitions, Table) {
  std::vector<xbccdt::Channel> chs;
  // The raw string keeps the backslash, so the parser itself has to turn the escape into "A" and
  // yield "BA". The second entry also has an unknown member with nested values, which must be
  // skipped.
  EXPECT_EQ(xbccdt::ParseTable(R"J({"channels": [
      {"name": "A", "queueManager": "QM1", "connectionName": "h1(1),h2(2)"},
      {"name": "B\u0041", "connectionName": "h3", "extra": [1, 2.5e3, true, null, {"x": "y"}]}]})J",
                               &chs),
            "");
  ASSERT_EQ(chs.size(), 2u);
  EXPECT_EQ(chs[0].queueManager, "QM1");
  EXPECT_EQ(chs[0].endpoints.size(), 2u);
  EXPECT_EQ(chs[1].name, "BA");
  EXPECT_EQ(chs[1].queueManager, "");
  struct Case {
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {"", "channel table is not valid JSON"},
      {"[]", "channel table is not valid JSON"},
      {R"J({"channels": [1]})J", "a channel entry is not an object"},
      {R"J({"channel": []})J", "channel table has no \"channels\" list"},
      {R"J({"channels": [{"connectionName": "h(1)"}]})J", "a channel entry has no valid \"name\""},
      {R"J({"channels": [{"name": "A", "connectionName": "h(0)"}]})J",
       "channel A has no valid \"connectionName\""},
      {R"J({"channels": [{"name": "A"}] )J", "channel table is not valid JSON"},
      {R"J({"channels": [{"name": "A\x"}]})J", "channel table is not valid JSON"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    std::vector<xbccdt::Channel> out;
    EXPECT_EQ(xbccdt::ParseTable(c.json, &out), c.error);
  }
  // Deep nesting is refused, not recursed into without bound.
  std::string deep(10000, '[');
  EXPECT_EQ(xbccdt::ParseTable(R"J({"channels": )J" + deep, &chs),
            "channel table is not valid JSON");
  EXPECT_EQ(xbccdt::TablePath("file:///etc/ccdt.json"), "/etc/ccdt.json");
  EXPECT_EQ(xbccdt::TablePath("file:rel.json"), "rel.json");
  EXPECT_EQ(xbccdt::TablePath("/x.json"), "/x.json");
}

}  // namespace
