// The wire protocol's field codec and its frame reader.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include "xbmwire.h"

namespace {

// Drops only the 4-byte length, leaving version, operation and fields, which is the form in which
// FrameReader hands out a body. Finish need not have been called, since the length it fills in is
// cut off here. The cast is there because buffer() is not const.
std::vector<uint8_t> Body(const xbwire::Writer& w) {
  const auto& b = const_cast<xbwire::Writer&>(w).buffer();
  return std::vector<uint8_t>(b.begin() + 4, b.end());
}

TEST(Wire, RoundTripOfEveryFieldKind) {
  xbwire::Writer w;
  w.Start(xbwire::Op::kPut);
  w.U8(7);
  w.I32(-2);
  // 2^40 does not fit in 32 bits, so a codec that lost the upper half would fail here.
  w.I64(int64_t{1} << 40);
  w.Str("queue");
  uint8_t id[24] = {1, 2, 3};
  w.Bytes(id, sizeof id);
  // An empty text is just a zero length of 4 bytes. Being last, it also checks that AtEnd holds
  // after a field without content.
  w.Str("");
  const auto& frame = w.Finish();
  ASSERT_GE(frame.size(), 8u);
  // The top byte is widened to unsigned before the shift, so that it cannot reach the sign bit of
  // an int.
  uint32_t len = frame[0] | (frame[1] << 8) | (frame[2] << 16) | (uint32_t{frame[3]} << 24);
  EXPECT_EQ(len, frame.size() - 4);

  auto body = Body(w);
  uint16_t version = 0, op = 0;
  std::span<const uint8_t> fields;
  ASSERT_TRUE(xbwire::ParseHeader(body, &version, &op, &fields));
  EXPECT_EQ(version, xbwire::kProtocolVersion);
  EXPECT_EQ(op, static_cast<uint16_t>(xbwire::Op::kPut));
  xbwire::Reader r(fields);
  EXPECT_EQ(r.U8(), 7);
  EXPECT_EQ(r.I32(), -2);
  EXPECT_EQ(r.I64(), int64_t{1} << 40);
  EXPECT_EQ(r.Str(), "queue");
  uint8_t back[24];
  r.Fixed(back, sizeof back);
  EXPECT_EQ(std::memcmp(back, id, 24), 0);
  EXPECT_EQ(r.Str(), "");
  EXPECT_TRUE(r.AtEnd());
}

TEST(Wire, EveryTruncationIsDetectedAndSticks) {
  xbwire::Writer w;
  w.Start(xbwire::Op::kOpen);
  w.I32(5);
  w.Str("SYSTEM.DEFAULT.MODEL.QUEUE");
  w.I64(9);
  auto body = Body(w);
  std::span<const uint8_t> all(body);
  all = all.subspan(4);
  // The fields take 4 + (4 + 26) + 8 = 42 bytes, so the cuts run from 0 to 41 and fall inside and
  // between all three. With a cut of 8, for example, I32 succeeds and Str reads its length, 26,
  // but finds no bytes behind it.
  for (size_t cut = 0; cut < all.size(); ++cut) {
    SCOPED_TRACE(cut);
    xbwire::Reader r(all.first(cut));
    (void)r.I32();
    (void)r.Str();
    (void)r.I64();
    EXPECT_FALSE(r.ok());
    // Reads once more after the failure, to show that the reader does not recover on a later call.
    EXPECT_EQ(r.I32(), 0) << "after a failure every read gives zero";
    EXPECT_FALSE(r.ok());
  }
}

TEST(Wire, LengthsLargerThanTheFrameAreRefusedBeforeAnyCopy) {
  // A byte string that claims 4 GB in a frame of a few bytes.
  std::vector<uint8_t> body = {0xFF, 0xFF, 0xFF, 0xFF, 'a', 'b'};
  xbwire::Reader r(body);
  // The length reads as 4294967295 while 2 bytes are left, so the reader fails without touching
  // memory beyond the frame.
  EXPECT_TRUE(r.Bytes().empty());
  EXPECT_FALSE(r.ok());

  // A fixed field of the wrong length.
  xbwire::Writer w;
  w.Start(xbwire::Op::kGet);
  uint8_t shortId[23] = {};
  w.Bytes(shortId, sizeof shortId);
  auto b = Body(w);
  xbwire::Reader r2(std::span<const uint8_t>(b).subspan(4));
  uint8_t out[24];
  // Fills the destination with a non-zero pattern, so that the zero checked below can only have
  // come from Fixed.
  std::memset(out, 0x55, sizeof out);
  r2.Fixed(out, sizeof out);
  EXPECT_FALSE(r2.ok());
  EXPECT_EQ(out[0], 0) << "the destination is cleared";

  // Trailing bytes are not the end.
  std::vector<uint8_t> extra = {1, 0, 0, 0, 9};
  xbwire::Reader r3(extra);
  EXPECT_EQ(r3.I32(), 1);
  EXPECT_TRUE(r3.ok());
  // Reading 1 uses four of the five bytes. The reader is still ok, and only AtEnd reveals the byte
  // left over, which is why callers that expect a complete message check AtEnd and not just ok.
  EXPECT_FALSE(r3.AtEnd());

  uint16_t v = 0, op = 0;
  std::span<const uint8_t> f;
  // Three bytes, one short of the version and operation code together.
  std::vector<uint8_t> tiny = {1, 0, 3};
  EXPECT_FALSE(xbwire::ParseHeader(tiny, &v, &op, &f));
}

TEST(Wire, IntegerListsAreBoundedByTheBytesLeft) {
  struct Case {
    const char* what;
    std::vector<uint8_t> body;
    bool ok;
    std::vector<int32_t> values;
  };
  // The bound is the bytes left divided by 4. Count 3 with 8 bytes left fails because 8 / 4 is 2;
  // count 2^31-1 with 2 bytes left fails because 2 / 4 is 0. In the last case the count itself is
  // cut short, so the first read already fails.
  const Case cases[] = {
      {"empty list", {0, 0, 0, 0}, true, {}},
      {"two values", {2, 0, 0, 0, 7, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, true, {7, -1}},
      {"count one too many", {3, 0, 0, 0, 7, 0, 0, 0, 8, 0, 0, 0}, false, {}},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF}, false, {}},
      {"count of 2^31-1 in a tiny frame", {0xFF, 0xFF, 0xFF, 0x7F, 1, 0}, false, {}},
      {"no count", {1, 0}, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xbwire::Reader r(c.body);
    // A refused list must come back empty, not partly filled: "count one too many" carries two
    // good values that must not appear.
    EXPECT_EQ(r.I32List(), c.values);
    EXPECT_EQ(r.ok(), c.ok);
    if (c.ok) {
      EXPECT_TRUE(r.AtEnd());
    }
  }
}

// Has the members that the property templates ask for: name, type and a byte value that can be
// assigned from a range. The defaulted comparison lets whole vectors be compared.
struct TestProperty {
  std::string name;
  int32_t type = 0;
  std::vector<uint8_t> value;
  bool operator==(const TestProperty&) const = default;
};

TEST(Wire, PropertiesRoundTripAndTheirCountIsBounded) {
  const std::vector<TestProperty> props = {{"XBTopicString", 0x400, {'a', '/', 'b'}},
                                           {"empty", 0x800, {}}};
  xbwire::Writer w;
  w.Start(xbwire::Op::kPut);
  xbwire::WriteProperties(w, props);
  auto body = Body(w);
  xbwire::Reader r(std::span<const uint8_t>(body).subspan(4));
  // Starts with an entry that must vanish, since ReadProperties replaces the contents of the
  // vector rather than appending to them.
  std::vector<TestProperty> back = {{"stale", 1, {}}};
  xbwire::ReadProperties(r, &back);
  EXPECT_TRUE(r.AtEnd());
  EXPECT_EQ(back, props);

  // A count of a million properties in a frame of a few bytes.
  std::vector<uint8_t> lying = {0x40, 0x42, 0x0F, 0x00, 1, 0, 0, 0, 'x'};
  // The count is 0x000F4240, or 1000000, with 5 bytes behind it. A property needs at least 12
  // bytes, so 5 / 12 allows none and the reader fails before reserving anything.
  xbwire::Reader r2(lying);
  std::vector<TestProperty> none;
  xbwire::ReadProperties(r2, &none);
  EXPECT_FALSE(r2.ok());
  EXPECT_TRUE(none.empty());
}

// Returns a copy, because Finish gives a reference into a writer that ends with this function.
std::vector<uint8_t> Frame(xbwire::Op op, const std::string& text) {
  xbwire::Writer w;
  w.Start(op);
  w.Str(text);
  return w.Finish();
}

// Gives "?" for a short header, a damaged text or trailing bytes, so that each of these shows up
// as a plain mismatch in the caller's comparison.
std::string TextOf(std::span<const uint8_t> body) {
  uint16_t v = 0, op = 0;
  std::span<const uint8_t> f;
  if (!xbwire::ParseHeader(body, &v, &op, &f)) return "?";
  xbwire::Reader r(f);
  std::string s = r.Str();
  return r.AtEnd() ? s : "?";
}

// Every behaviour of the frame reader holds for both ways of waiting:
// non-blocking receives with poll, and blocking receives bounded by the
// socket's receive timeout (sockets of socketpair block).
class FrameReaderTest : public ::testing::TestWithParam<bool> {
 protected:
  void Prepare(xbwire::FrameReader& r) const {
    if (GetParam()) r.UseBlockingReceives();
  }
};

TEST_P(FrameReaderTest, SplitsAndJoinsWhatTheSocketDelivers) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  xbwire::FrameReader reader;
  Prepare(reader);
  std::span<const uint8_t> body;
  int64_t deadline = xbwire::NowMs() + 10000;

  // Two frames in one write come out as two frames.
  auto a = Frame(xbwire::Op::kPing, "first");
  auto b = Frame(xbwire::Op::kPing, "second");
  std::vector<uint8_t> both = a;
  both.insert(both.end(), b.begin(), b.end());
  ASSERT_EQ(xbwire::SendAll(sv[1], both.data(), both.size(), deadline), xbwire::IoResult::kOk);
  ASSERT_EQ(reader.Next(sv[0], &body, 1 << 20, deadline), xbwire::IoResult::kOk);
  EXPECT_EQ(TextOf(body), "first");
  ASSERT_EQ(reader.Next(sv[0], &body, 1 << 20, deadline), xbwire::IoResult::kOk);
  EXPECT_EQ(TextOf(body), "second");

  // A frame written a byte at a time, and one larger than the buffer.
  auto c = Frame(xbwire::Op::kPing, "slowly");
  std::string big(300000, 'x');
  big.back() = 'y';
  auto d = Frame(xbwire::Op::kPing, big);
  std::thread writer([&] {
    for (uint8_t byte : c) {
      (void)xbwire::SendAll(sv[1], &byte, 1, deadline);
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    (void)xbwire::SendAll(sv[1], d.data(), d.size(), deadline);
  });
  ASSERT_EQ(reader.Next(sv[0], &body, 1 << 20, deadline), xbwire::IoResult::kOk);
  EXPECT_EQ(TextOf(body), "slowly");
  ASSERT_EQ(reader.Next(sv[0], &body, 1 << 20, deadline), xbwire::IoResult::kOk);
  EXPECT_EQ(TextOf(body), big);
  writer.join();
  reader.Shrink();

  // A length beyond the caller's limit is refused without reading on.
  auto e = Frame(xbwire::Op::kPing, std::string(100, 'z'));
  ASSERT_EQ(xbwire::SendAll(sv[1], e.data(), e.size(), deadline), xbwire::IoResult::kOk);
  EXPECT_EQ(reader.Next(sv[0], &body, 50, deadline), xbwire::IoResult::kTooBig);

  // Nothing arrives: the deadline ends the wait; the peer goes: closed.
  xbwire::FrameReader idle;
  Prepare(idle);
  int sv2[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv2), 0);
  EXPECT_EQ(idle.Next(sv2[0], &body, 1 << 20, xbwire::NowMs() + 50), xbwire::IoResult::kTimeout);
  ::close(sv2[1]);
  EXPECT_EQ(idle.Next(sv2[0], &body, 1 << 20, xbwire::NowMs() + 5000), xbwire::IoResult::kClosed);
  ::close(sv2[0]);
  ::close(sv[0]);
  ::close(sv[1]);
}

// A peer that declares a long frame and sends a few bytes of it costs a
// few bytes: the buffer grows with what arrives, not with what is declared.
TEST_P(FrameReaderTest, GrowsWithTheBytesThatArrive) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  const uint32_t declared = 100 * 1024 * 1024;
  std::vector<uint8_t> start = {static_cast<uint8_t>(declared),
                                static_cast<uint8_t>(declared >> 8),
                                static_cast<uint8_t>(declared >> 16),
                                static_cast<uint8_t>(declared >> 24),
                                1,
                                0,
                                15,
                                0};
  ASSERT_EQ(xbwire::SendAll(sv[1], start.data(), start.size(), xbwire::NowMs() + 5000),
            xbwire::IoResult::kOk);
  xbwire::FrameReader reader;
  Prepare(reader);
  std::span<const uint8_t> body;
  EXPECT_EQ(reader.Next(sv[0], &body, declared, xbwire::NowMs() + 100), xbwire::IoResult::kTimeout);
  EXPECT_LE(reader.capacity(), 64u * 1024);
  // 300 KiB more of it: the buffer holds what came, in doublings.
  std::vector<uint8_t> more(size_t{300} * 1024, 'x');
  std::atomic<bool> sent{false};
  std::thread writer([&] {
    (void)xbwire::SendAll(sv[1], more.data(), more.size(), xbwire::NowMs() + 30000);
    sent = true;
  });
  while (!sent) (void)reader.Next(sv[0], &body, declared, xbwire::NowMs() + 50);
  writer.join();
  EXPECT_EQ(reader.Next(sv[0], &body, declared, xbwire::NowMs() + 50), xbwire::IoResult::kTimeout);
  EXPECT_GE(reader.capacity(), start.size() + more.size());
  EXPECT_LE(reader.capacity(), 2 * (start.size() + more.size()));
  ::close(sv[0]);
  ::close(sv[1]);
}

// Once a frame has begun it must be whole within its time; waiting for the
// first byte of one is bounded only by the deadline.
TEST_P(FrameReaderTest, AStartedFrameMustCompleteInTime) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  xbwire::FrameReader reader;
  Prepare(reader);
  std::span<const uint8_t> body;
  const uint8_t part[] = {20, 0, 0, 0, 1, 0};
  ASSERT_EQ(xbwire::SendAll(sv[1], part, sizeof part, xbwire::NowMs() + 5000),
            xbwire::IoResult::kOk);
  EXPECT_EQ(reader.Next(sv[0], &body, 1 << 20, -1, 50), xbwire::IoResult::kTimeout);
  // A whole frame within the time is read as usual.
  auto f = Frame(xbwire::Op::kPing, "whole");
  ASSERT_EQ(xbwire::SendAll(sv[1], f.data(), f.size(), xbwire::NowMs() + 5000),
            xbwire::IoResult::kOk);
  xbwire::FrameReader fresh;
  Prepare(fresh);
  int sv2[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv2), 0);
  ASSERT_EQ(xbwire::SendAll(sv2[1], f.data(), f.size(), xbwire::NowMs() + 5000),
            xbwire::IoResult::kOk);
  ASSERT_EQ(fresh.Next(sv2[0], &body, 1 << 20, -1, 5000), xbwire::IoResult::kOk);
  EXPECT_EQ(TextOf(body), "whole");
  for (int fd : {sv[0], sv[1], sv2[0], sv2[1]}) ::close(fd);
}

// Blocking receives keep the socket's timeout from one read to the next:
// a deadline nearer than the one before must still end the wait in time.
TEST_P(FrameReaderTest, ANearerDeadlineEndsTheWaitAfterAFartherOne) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
  xbwire::FrameReader reader;
  Prepare(reader);
  std::span<const uint8_t> body;
  auto f = Frame(xbwire::Op::kPing, "now");
  ASSERT_EQ(xbwire::SendAll(sv[1], f.data(), f.size(), xbwire::NowMs() + 5000),
            xbwire::IoResult::kOk);
  ASSERT_EQ(reader.Next(sv[0], &body, 1 << 20, xbwire::NowMs() + 60000), xbwire::IoResult::kOk);
  const int64_t t0 = xbwire::NowMs();
  EXPECT_EQ(reader.Next(sv[0], &body, 1 << 20, t0 + 100), xbwire::IoResult::kTimeout);
  const int64_t waited = xbwire::NowMs() - t0;
  EXPECT_GE(waited, 100);
  EXPECT_LT(waited, 20000) << "waited out the earlier, farther deadline";
  // No deadline at all: the frame that comes later is read.
  std::thread writer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    (void)xbwire::SendAll(sv[1], f.data(), f.size(), xbwire::NowMs() + 5000);
  });
  EXPECT_EQ(reader.Next(sv[0], &body, 1 << 20, -1), xbwire::IoResult::kOk);
  EXPECT_EQ(TextOf(body), "now");
  writer.join();
  ::close(sv[0]);
  ::close(sv[1]);
}

INSTANTIATE_TEST_SUITE_P(Waits, FrameReaderTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& p) {
                           return p.param ? "BlockingReceives" : "PollAfterSpin";
                         });

TEST(Wire, SocketPathsAreSafeForAnyName) {
  EXPECT_EQ(xbwire::QMgrSocketPath("/run/x", "QM1"), "/run/x/QM1.qm");
  EXPECT_EQ(xbwire::ControlSocketPath("/run/x", "QM1"), "/run/x/QM1.ctl");
  // The dots stay, but with each '/' turned into '&' the name is one component and the path cannot
  // leave /run/x.
  EXPECT_EQ(xbwire::QMgrSocketPath("/run/x", "../../etc/A/B"), "/run/x/..&..&etc&A&B.qm");
}

}  // namespace
