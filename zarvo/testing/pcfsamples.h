// Sample PCF messages for the decoder's benchmark and fuzz seeds. Header-only
// so that the fuzz script can compile it without the build system.
#ifndef ZARVO_XBMTEST_PCFSAMPLES_H
#define ZARVO_XBMTEST_PCFSAMPLES_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "xbmc.h"
#include "zarvo/xbiPCF.h"

namespace zarvo::xbmtest {

// Appends little-endian wire bytes.
class PCFWriter {
 public:
  PCFWriter& i32(int64_t v) {
    const auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; i++) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  PCFWriter& i64(int64_t v) {
    const auto u = static_cast<uint64_t>(v);
    for (int i = 0; i < 8; i++) bytes.push_back(static_cast<uint8_t>(u >> (8 * i)));
    return *this;
  }
  PCFWriter& text(std::string_view s) {
    bytes.insert(bytes.end(), s.begin(), s.end());
    return *this;
  }
  PCFWriter& append(const std::vector<uint8_t>& b) {
    bytes.insert(bytes.end(), b.begin(), b.end());
    return *this;
  }
  // A string structure with the text blank-padded to `width`, as replies
  // carry fixed-width names.
  PCFWriter& string(int32_t parameter, std::string_view s, size_t width) {
    std::string padded(s);
    padded.resize(width, ' ');
    const auto length = static_cast<int32_t>(roundTo4(static_cast<int64_t>(width)));
    i32(XBCFT_STRING).i32(20 + length).i32(parameter).i32(1208).i32(static_cast<int32_t>(width));
    text(padded);
    for (size_t i = width; i < static_cast<size_t>(length); i++) bytes.push_back(0);
    return *this;
  }
  PCFWriter& integer(int32_t parameter, int32_t v) {
    return i32(XBCFT_INTEGER).i32(16).i32(parameter).i32(v);
  }
  PCFWriter& integer64(int32_t parameter, int64_t v) {
    return i32(XBCFT_INTEGER64).i32(24).i32(parameter).i32(0).i64(v);
  }
  PCFWriter& list(int32_t parameter, std::initializer_list<int32_t> values) {
    i32(XBCFT_INTEGER_LIST).i32(16 + 4 * static_cast<int64_t>(values.size())).i32(parameter);
    i32(static_cast<int64_t>(values.size()));
    for (int32_t v : values) i32(v);
    return *this;
  }
  PCFWriter& group(int32_t parameter, int32_t count) {
    return i32(XBCFT_GROUP).i32(16).i32(parameter).i32(count);
  }
  PCFWriter& header(int32_t type, int32_t command, int32_t parameterCount) {
    XBCFH h = NewXBCFH();
    h.Type = type;
    h.Version = 3;
    h.Command = command;
    h.ParameterCount = parameterCount;
    return append(h.Bytes());
  }

  std::vector<uint8_t> bytes;
};

// One reply to an inquiry of a server-connection channel's status: 41
// top-level parameters (fixed-width names, counters, 64-bit counters,
// indicator lists and a group of three), 1388 bytes.
inline std::vector<uint8_t> channelStatusReply() {
  PCFWriter w;
  w.header(XBCFT_XR_ITEM, XBCMD_INQUIRE_CHANNEL_STATUS, 41);
  w.string(XBCACH_CHANNEL_NAME, "SYSTEM.DEF.SVRCONN", 20);
  w.string(XBCACH_CONNECTION_NAME, "192.168.10.20(51234)", 264);
  w.string(3505, "", 48);  // transmission queue
  w.string(XBCACH_LAST_MSG_DATE, "2024-05-01", 12);
  w.string(XBCACH_LAST_MSG_TIME, "10.15.22", 8);
  w.string(XBCACH_CHANNEL_START_DATE, "2024-04-30", 12);
  w.string(XBCACH_CHANNEL_START_TIME, "23.01.07", 8);
  w.string(XBCACH_MCA_JOB_NAME, "00001234000000AB", 28);
  w.string(3527, "app", 12);            // MCA user id
  w.string(3549, "xb_prometheus", 28);  // remote application tag
  w.string(3547, "09040000", 8);        // remote version
  w.string(3548, "XBCC", 4);            // remote product
  w.string(3544, "TLS_AES_256_GCM_SHA384", 32);
  w.string(3508, "A1B2C3D4E5F60708", 16);  // current unit of work
  w.string(3509, "A1B2C3D4E5F60707", 16);  // last unit of work
  w.integer(XBIACH_CHANNEL_TYPE, 7);
  w.integer(XBIACH_CHANNEL_INSTANCE_TYPE, 1011);
  w.integer(XBIACH_CHANNEL_STATUS, 3);
  w.integer(XBIACH_CHANNEL_SUBSTATE, 300);
  w.integer(XBIACH_MSGS, 123456);
  w.integer(XBIACH_BATCHES, 4567);
  w.integer(XBIACH_BUFFERS_SENT, 2345);
  w.integer(XBIACH_BUFFERS_RCVD, 2346);
  w.integer(1540, 999999999);  // long retries left
  w.integer(1541, 10);         // short retries left
  w.integer(1542, 3);          // MCA status
  w.integer(1543, 0);          // stop requested
  w.integer(1544, 300);        // keep-alive interval
  w.integer(1545, 5);          // heartbeat interval
  w.integer(1546, 50);         // batch size
  w.integer(1547, 4194304);    // maximum message length
  w.integer(1548, 10);         // sharing conversations
  w.integer(1549, 1);          // current sharing conversations
  w.integer(1550, 2);          // non-persistent message speed
  w.integer(1551, 0);          // key resets
  w.integer64(XBIACH_BYTES_SENT, 9876543210);
  w.integer64(XBIACH_BYTES_RCVD, 1234567890123);
  w.list(XBIACH_XMITQ_TIME_INDICATOR, {-1, -1});
  w.list(XBIACH_NETWORK_TIME_INDICATOR, {1200, 950});
  w.list(XBIACH_BATCH_SIZE_INDICATOR, {1, 1});
  w.group(8001, 3);
  w.string(3501, "SYSTEM.DEF.SVRCONN", 20);
  w.integer(1511, 7);
  w.integer64(1535, 42);
  return w.bytes;
}

// Further messages that between them use every structure type the decoder
// knows, a nested group and one type it skips.
inline std::vector<std::vector<uint8_t>> pcfSeeds() {
  std::vector<std::vector<uint8_t>> seeds;
  seeds.push_back(channelStatusReply());

  PCFWriter command;
  command.header(XBCFT_COMMAND_XR, XBCMD_INQUIRE_CHANNEL_STATUS, 2);
  command.string(XBCACH_CHANNEL_NAME, "*", 1).list(1405, {1501, 1502});
  seeds.push_back(command.bytes);

  PCFWriter lists;
  lists.header(XBCFT_XR_ITEM, 18, 3);
  lists.i32(XBCFT_STRING_LIST).i32(24 + 96).i32(3131).i32(0).i32(2).i32(48);
  lists.text(std::string("Q1") + std::string(46, ' ') + "Q2" + std::string(46, ' '));
  lists.i32(XBCFT_BYTE_STRING).i32(24).i32(7016).i32(6).text("\x01\xab\x00\xff\x10\x20").i32(0);
  lists.i32(XBCFT_INTEGER64_LIST).i32(32).i32(32).i32(2).i64(1).i64(-1);
  seeds.push_back(lists.bytes);

  PCFWriter nested;
  nested.header(XBCFT_STATISTICS, 164, 1);
  nested.group(8001, 2).integer(1, 1).group(8002, 2).integer(2, 2).group(8003, 1).integer64(3, 3);
  seeds.push_back(nested.bytes);

  PCFWriter filter;
  filter.header(XBCFT_COMMAND_XR, 13, 2);
  filter.i32(XBCFT_INTEGER_FILTER).i32(20).i32(1527).i32(4).i32(3);
  filter.integer(1511, 7);
  seeds.push_back(filter.bytes);
  return seeds;
}

}  // namespace zarvo::xbmtest

#endif  // ZARVO_XBMTEST_PCFSAMPLES_H
