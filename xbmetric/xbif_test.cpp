/*
 * Exercises the helpers that stand between raw messaging data and the metrics made from it: text
 * clean-up, unit conversion, connect options and the parsing of one subscription reply. Most tests
 * run a table of cases, with a trace naming the failing row. The connection tests feed a settings
 * object to connectOptions and read both the returned record and the settings it updated. The
 * password test also depends on scope: the settings must be gone before the release counts are
 * read.
 */
#include "xbmetric/xbif.h"

#include <gtest/gtest.h>

#include "xbmetric/status.h"
#include "zarvo/base/testing/releasewatch.h"
#include "zarvo/testing/pcfsamples.h"

namespace xbmetric {
namespace {

std::vector<uint8_t> pcfStringBytes(int32_t id, std::string_view text) {
  return pcfString(id, text).Bytes();
}

// The lengths are explicit because a std::string built from a bare literal stops at its first NUL.
// "NAME\0garbage  " is 14 bytes, and what follows the NUL must vanish. In "  \0NAME" only blanks
// precede the NUL, so the result is empty.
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

// Some literals are split because a hex escape swallows every hex digit after it: "\xB6c" would be
// read as one escape. The dots differ by kind: in invalid text a whole three-byte replacement
// character gives one dot, while an encoded surrogate gives one per byte, hence "...z".
TEST(TextTest, PrintableStringKeepsValidTextAndDotsTheRest) {
  const struct {
    std::string in, want;
  } cases[] = {
      {"Incoming orders", "Incoming orders"},
      {"Warteschlangentiefe - H\xC3\xB6"
       "chststand",
       "Warteschlangentiefe - H\xC3\xB6"
       "chststand"},
      // A replacement character in valid text stays.
      {"a\xEF\xBF\xBD"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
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

// Percent and hundredths divide by 100, MB multiplies by 1048576 (3 gives 3145728) and
// microseconds become seconds. KB stays as it is unless the name ends in bytes, when 9 becomes 9 *
// 1024 = 9216; the word in the middle of a name has no effect. The negative values tried here come
// out as 0.
TEST(NormaliseTest, ValuesAreShownInTheUnitsOfTheirName) {
  struct Case {
    int32_t datatype;
    int64_t raw;
    double shown;
    // Rows that omit the name get one that hints at no unit, so the datatype alone decides.
    const char* name = "m";
  };
  const Case cases[] = {
      {XBIAMO_MONITOR_PERCENT, 1234, 12.34},
      {XBIAMO_MONITOR_HUNDREDTHS, 250, 2.5},
      {XBIAMO_MONITOR_MB, 3, 3145728},
      {XBIAMO_MONITOR_GB, 1, 1073741824},
      {XBIAMO_MONITOR_MICROSEC, 2500, 0.0025},
      {XBIAMO_MONITOR_KB, 9, 9},
      {XBIAMO_MONITOR_KB, 9, 9216, "log_write_size_bytes"},  // the name says bytes
      {XBIAMO_MONITOR_KB, 9, 9, "log_bytes_written_kb"},
      {XBIAMO_MONITOR_KB, -9, 0, "log_write_size_bytes"},
      {XBIAMO_MONITOR_UNIT, 7, 7, "log_write_size_bytes"},
      {XBIAMO_MONITOR_UNIT, 7, 7},
      {XBIAMO_MONITOR_DELTA, 8, 8},
      {XBIAMO_MONITOR_DELTA, -5, 0},
      {XBIAMO_MONITOR_MB, -1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.datatype) + " " + std::to_string(c.raw) + " " + c.name);
    MonElement e;
    e.Datatype = c.datatype;
    e.MetricName = c.name;
    EXPECT_DOUBLE_EQ(Normalise(e, c.raw), c.shown);
  }
}

}  // namespace
}  // namespace xbmetric

namespace xbmetric {
namespace {

TEST(ConnectOptionsTest, TheSettingsDecideTheMode) {
  struct Case {
    const char* name;
    // The mode before the call; several rows start with false and still end up as a client.
    bool clientMode;
    std::string ccdt, connName, channel;
    // In client mode this picks the reconnect option: disabled when true, reconnection to the same
    // queue manager when false.
    bool single;
    int32_t options;
    // False for the channel table row although it also has a connection name and a channel: the
    // table takes precedence over both.
    bool hasChannelDefinition;
  } cases[] = {
      {"local", false, "", "", "", false, XBCNO_HANDLE_SHARE_BLOCK, false},
      {"channel table", false, "/etc/ccdt.json", "host(1)", "CHL", false,
       XBCNO_CLIENT_BINDING | XBCNO_RECONNECT_Q_MGR | XBCNO_HANDLE_SHARE_BLOCK, false},
      {"connection name", false, "", "host(1414)", "CHL", true,
       XBCNO_CLIENT_BINDING | XBCNO_RECONNECT_DISABLED | XBCNO_HANDLE_SHARE_BLOCK, true},
      {"channel alone", false, "", "", "CHL", false,
       XBCNO_CLIENT_BINDING | XBCNO_RECONNECT_Q_MGR | XBCNO_HANDLE_SHARE_BLOCK, true},
      {"external configuration", true, "", "", "", true,
       XBCNO_CLIENT_BINDING | XBCNO_RECONNECT_DISABLED | XBCNO_HANDLE_SHARE_BLOCK, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ConnectionConfig cc;
    cc.ClientMode = c.clientMode;
    cc.CcdtUrl = c.ccdt;
    cc.ConnName = c.connName;
    cc.Channel = c.channel;
    cc.SingleConnect = c.single;
    const zarvo::XBCNO cno = connectOptions(cc);
    EXPECT_EQ(cno.Options, c.options);
    EXPECT_EQ(cno.Version, XBCNO_VERSION_1);
    // connectOptions writes the mode it settled on back into cc. Only the local row has the bare
    // share option, so any other value means client mode was expected.
    EXPECT_EQ(cc.ClientMode, c.options != XBCNO_HANDLE_SHARE_BLOCK);
    EXPECT_EQ(cno.CCDTUrl, c.ccdt);
    // Fatal on a mismatch, since the lines below dereference the optional.
    ASSERT_EQ(cno.ClientConn.has_value(), c.hasChannelDefinition);
    if (c.hasChannelDefinition) {
      EXPECT_EQ(cno.ClientConn->ChannelName, c.channel);
      EXPECT_EQ(cno.ClientConn->ConnectionName, c.connName);
    }
    EXPECT_FALSE(cno.SecurityParms.has_value());
  }
}

// The user ID alone decides whether credentials are sent. A password without one is left out, and
// a user ID with an empty password still yields a record.
TEST(ConnectOptionsTest, CredentialsNeedAUserId) {
  ConnectionConfig cc;
  cc.Password = "s3cret";
  EXPECT_FALSE(connectOptions(cc).SecurityParms.has_value());
  cc.UserId = "app";
  const zarvo::XBCNO cno = connectOptions(cc);
  ASSERT_TRUE(cno.SecurityParms.has_value());
  EXPECT_EQ(cno.SecurityParms->UserId, "app");
  EXPECT_EQ(cno.SecurityParms->Password, "s3cret");
  cc.Password = "";
  EXPECT_EQ(connectOptions(cc).SecurityParms->Password, "");
}

// Every copy of the settings holds the password in storage of its own and
// wipes it when it goes; so does the credentials record built for a connect.
TEST(ConnectionConfigTest, EveryCopyWipesThePasswordItHeld) {
  const std::string password(100, 'p');
  // In place before any of the settings exist, so that none of their releases is missed; its
  // constructor also resets the counts.
  zarvo::xbmtest::ReleaseWatch watch;
  {
    ConnectionConfig cc;
    cc.UserId = "app";
    cc.Password = password;
    ConnectionConfig copied = cc;
    ConnectionConfig assigned;
    assigned = copied;
    const ConnectionConfig moved = std::move(copied);
    EXPECT_TRUE(assigned.Password == password);
    EXPECT_TRUE(moved.Password == password);
    // Built from cc because copied has been moved from by now.
    const zarvo::XBCNO cno = connectOptions(cc);
    ASSERT_TRUE(cno.SecurityParms.has_value());
    EXPECT_TRUE(cno.SecurityParms->Password == password);
  }
  // The original's, the copy's (moved on), the assigned one's and the
  // credentials record's.
  EXPECT_GE(watch.released(), 4u);
  // The count above is a lower bound, as other blocks may be released too, but none of them may
  // hold a non-zero byte anywhere in its usable size.
  EXPECT_EQ(watch.releasedWithData(), 0u);
}

// Builds one byte string parameter: four 32-bit fields (16 bytes), then the data. The length field
// includes the padding and the count field does not, so 4 bytes of data give length 20 and count
// 4.
std::vector<uint8_t> byteString(int32_t id, std::string_view bytes) {
  zarvo::xbmtest::PCFWriter w;
  const auto padded = static_cast<int32_t>(zarvo::roundTo4(static_cast<int64_t>(bytes.size())));
  w.i32(XBCFT_BYTE_STRING).i32(16 + padded).i32(id).i32(static_cast<int32_t>(bytes.size()));
  w.text(bytes);
  // Zeros fill the data up to the padded length, keeping the next parameter where the length field
  // says it starts.
  for (size_t i = bytes.size(); i < static_cast<size_t>(padded); i++) w.bytes.push_back(0);
  return w.bytes;
}

TEST(ParseInqSubDataTest, NameAndIdOfOneReply) {
  std::vector<uint8_t> params = pcfStringBytes(XBCACF_SUB_NAME, "XBTEST_$SYS/XB/a   ");
  // The length is given because the ID contains a zero byte, which must show up as 00 in the hex
  // text.
  const std::vector<uint8_t> id = byteString(XBBACF_SUB_ID, std::string("\x01\xab\x00\xff", 4));
  params.insert(params.end(), id.begin(), id.end());
  const std::vector<uint8_t> topic = pcfStringBytes(XBCA_TOPIC_STRING, "$SYS/XB/a");
  params.insert(params.end(), topic.begin(), topic.end());

  zarvo::XBCFH h = zarvo::NewXBCFH();
  h.Type = XBCFT_RESPONSE;
  // Name, ID and topic; the topic is there to show that an unrelated parameter does not disturb
  // the result.
  h.ParameterCount = 3;
  EXPECT_EQ(parseInqSubData(&h, params),
            (std::pair<std::string, std::string>{"XBTEST_$SYS/XB/a", "01ab00ff"}));
  // The parameters are still well formed, so the empty pair comes from the completion code alone.
  h.CompCode = XBCC_FAILED;
  EXPECT_EQ(parseInqSubData(&h, params), (std::pair<std::string, std::string>{}));
  // Restored first, so that the next check depends only on the count, which wins over the bytes
  // actually present.
  h.CompCode = XBCC_OK;
  h.ParameterCount = 0;
  EXPECT_EQ(parseInqSubData(&h, params), (std::pair<std::string, std::string>{}));
  EXPECT_EQ(parseInqSubData(nullptr, params), (std::pair<std::string, std::string>{}));
}

}  // namespace
}  // namespace xbmetric
