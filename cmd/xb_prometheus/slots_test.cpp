#include "cmd/xb_prometheus/slots.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace xbprom {
namespace {

using Outcome = ConnectionSlots::Outcome;
using Phase = ConnectionSlots::Phase;

ConnectionSlots::Client client(const std::string& address) {
  return ConnectionSlots::clientOf(boost::asio::ip::make_address(address));
}

TEST(ConnectionSlotsTest, AClientIsAnIPv4AddressOrAnIPv6NetworkOf64Bits) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", true},
      {"127.0.0.1", "127.0.0.2", false},
      {"10.1.2.3", "::ffff:10.1.2.3", true},
      {"10.1.2.3", "::ffff:10.1.2.4", false},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff::9", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"::1", "::ffff:0.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(client(c.a) == client(c.b), c.same);
  }
}

// The table only names the connection to close; the server closes it.
struct FakeHolder : ConnectionSlots::Holder {
  void evict() override {}
};

// Slots whose connections are fake holders, so that the test sees whom the
// table hands out to be closed.
class SlotsTest : public ::testing::Test {
 protected:
  // Admits a connection of `address`; its id, 0 when refused.
  uint64_t connect(ConnectionSlots& slots, const std::string& address, Outcome want,
                   const std::shared_ptr<FakeHolder>& wantEvicted = nullptr) {
    const ConnectionSlots::Admission a = slots.admit(client(address));
    EXPECT_EQ(a.outcome, want);
    EXPECT_EQ(a.evicted, wantEvicted);
    if (a.id == 0) return 0;
    holders_[a.id] = std::make_shared<FakeHolder>();
    slots.attach(a.id, holders_[a.id]);
    return a.id;
  }
  std::map<uint64_t, std::shared_ptr<FakeHolder>> holders_;
};

TEST_F(SlotsTest, AtTheLimitTheOldestWithoutARequestMakesRoomFreshOnesFirst) {
  ConnectionSlots slots(3, 10);
  const uint64_t busy = connect(slots, "127.0.0.1", Outcome::kAdmitted);
  const uint64_t idle = connect(slots, "127.0.0.2", Outcome::kAdmitted);
  const uint64_t fresh = connect(slots, "127.0.0.3", Outcome::kAdmitted);
  ASSERT_TRUE(slots.enter(busy, Phase::kBusy));
  ASSERT_TRUE(slots.enter(idle, Phase::kBusy));
  ASSERT_TRUE(slots.enter(idle, Phase::kIdle));  // a keep-alive connection between requests

  // The one that never completed a request goes first, though it is younger.
  const uint64_t second = connect(slots, "127.0.0.4", Outcome::kEvictedOldest, holders_[fresh]);
  EXPECT_FALSE(slots.enter(fresh, Phase::kBusy)) << "its slot was taken";
  slots.release(fresh);  // its connection ends: nothing more to free
  EXPECT_EQ(slots.open(), 3u);

  const uint64_t third = connect(slots, "127.0.0.5", Outcome::kEvictedOldest, holders_[second]);
  ASSERT_TRUE(slots.enter(third, Phase::kBusy));
  // Only the idle one is left to take.
  const uint64_t fourth = connect(slots, "127.0.0.6", Outcome::kEvictedOldest, holders_[idle]);
  ASSERT_TRUE(slots.enter(fourth, Phase::kBusy));

  // Every slot has a request in progress: refused, nobody closed.
  EXPECT_EQ(connect(slots, "127.0.0.7", Outcome::kRefused), 0u);
  EXPECT_EQ(slots.open(), 3u);
  slots.release(busy);
  EXPECT_NE(connect(slots, "127.0.0.7", Outcome::kAdmitted), 0u);
}

TEST_F(SlotsTest, TheLongestWaitingGoesFirstWithinEachKind) {
  ConnectionSlots slots(4, 10);
  const uint64_t a = connect(slots, "127.0.0.1", Outcome::kAdmitted);
  const uint64_t b = connect(slots, "127.0.0.1", Outcome::kAdmitted);
  const uint64_t c = connect(slots, "127.0.0.2", Outcome::kAdmitted);
  const uint64_t d = connect(slots, "127.0.0.2", Outcome::kAdmitted);
  // b becomes idle before a: b has waited longer since its last request.
  for (uint64_t id : {b, a}) {
    ASSERT_TRUE(slots.enter(id, Phase::kBusy));
    ASSERT_TRUE(slots.enter(id, Phase::kIdle));
  }
  for (uint64_t victim : {c, d, b, a}) {
    SCOPED_TRACE(victim);
    const uint64_t id = connect(slots, "127.0.0.3", Outcome::kEvictedOldest, holders_[victim]);
    ASSERT_TRUE(slots.enter(id, Phase::kBusy));
  }
}

TEST_F(SlotsTest, WhileASlotIsFreeAClientMayHoldMoreThanItsBound) {
  ConnectionSlots slots(10, 2);
  for (int i = 0; i < 8; i++) connect(slots, "127.0.0.2", Outcome::kAdmitted);
  EXPECT_EQ(slots.openOf(client("127.0.0.2")), 8u);
}

TEST_F(SlotsTest, AtTheLimitAClientAtItsBoundMakesRoomFromItsOwnOnly) {
  ConnectionSlots slots(4, 2);
  const uint64_t other = connect(slots, "127.0.0.9", Outcome::kAdmitted);  // the oldest of all
  const uint64_t first = connect(slots, "127.0.0.2", Outcome::kAdmitted);
  const uint64_t second = connect(slots, "127.0.0.2", Outcome::kAdmitted);
  connect(slots, "127.0.0.3", Outcome::kAdmitted);
  connect(slots, "127.0.0.2", Outcome::kEvictedClientsOwn, holders_[first]);
  EXPECT_EQ(slots.openOf(client("127.0.0.2")), 2u);
  EXPECT_TRUE(slots.enter(other, Phase::kFresh)) << "another client's slot is kept";
  // With only requests in progress of its own, it is refused.
  ASSERT_TRUE(slots.enter(second, Phase::kBusy));
  ASSERT_TRUE(slots.enter(holders_.rbegin()->first, Phase::kBusy));
  EXPECT_EQ(connect(slots, "127.0.0.2", Outcome::kRefused), 0u);
}

TEST_F(SlotsTest, AtTheLimitAClientAboveItsBoundGivesBackFirst) {
  struct Case {
    const char* name;
    bool busy;  // the greedy client's connections have requests in progress
  };
  const Case cases[] = {{"without requests", false}, {"with requests in progress, dropped", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    holders_.clear();
    ConnectionSlots slots(4, 2);
    // Another client's idle connection, older than all the rest.
    const uint64_t other = connect(slots, "127.0.0.9", Outcome::kAdmitted);
    ASSERT_TRUE(slots.enter(other, Phase::kBusy));
    ASSERT_TRUE(slots.enter(other, Phase::kIdle));
    std::vector<uint64_t> greedy;
    for (int i = 0; i < 3; i++) {
      greedy.push_back(connect(slots, "127.0.0.2", Outcome::kAdmitted));
      if (c.busy) {
        ASSERT_TRUE(slots.enter(greedy.back(), Phase::kBusy));
      }
    }
    // The newcomers are scrapers: each completes its request at once.
    const uint64_t first =
        connect(slots, "127.0.0.3", Outcome::kEvictedGreedy, holders_[greedy[0]]);
    ASSERT_TRUE(slots.enter(first, Phase::kBusy));
    EXPECT_EQ(slots.openOf(client("127.0.0.2")), 2u);
    // Within its bound now, it is like any other: the oldest without a
    // request goes, a fresh one before an idle one.
    const uint64_t victim = c.busy ? other : greedy[1];
    const uint64_t second = connect(slots, "127.0.0.3", Outcome::kEvictedOldest, holders_[victim]);
    ASSERT_TRUE(slots.enter(second, Phase::kBusy));
    // The newcomers' client at its bound, with requests in progress only.
    EXPECT_EQ(connect(slots, "127.0.0.3", Outcome::kRefused), 0u);
  }
}

// Handshakes in progress are bounded: at the bound, the client with the most
// of them gives back its oldest, and only a handshake makes room.
TEST_F(SlotsTest, AtTheHandshakeBoundTheClientWithTheMostGivesBackItsOldest) {
  ConnectionSlots slots(10, 10, 3);
  const uint64_t scraper = connect(slots, "127.0.0.1", Outcome::kAdmitted);
  const uint64_t first = connect(slots, "127.0.0.9", Outcome::kAdmitted);
  const uint64_t second = connect(slots, "127.0.0.9", Outcome::kAdmitted);
  const uint64_t third = connect(slots, "127.0.0.9", Outcome::kAdmitted);
  const uint64_t fresh = connect(slots, "127.0.0.5", Outcome::kAdmitted);
  for (uint64_t id : {scraper, first, second}) {
    const ConnectionSlots::HandshakeAdmission a = slots.beginHandshake(id);
    EXPECT_TRUE(a.ok);
    EXPECT_EQ(a.evicted, nullptr);
  }
  EXPECT_EQ(slots.handshakes(), 3u);

  // The scraper's handshake is the oldest, but its client holds one.
  ConnectionSlots::HandshakeAdmission a = slots.beginHandshake(third);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.evicted, holders_[first]);
  EXPECT_FALSE(slots.enter(first, Phase::kFresh)) << "its slot was taken";
  EXPECT_EQ(slots.handshakes(), 3u);
  EXPECT_EQ(slots.open(), 4u);

  // A completed handshake leaves the count; then there is room again.
  ASSERT_TRUE(slots.enter(scraper, Phase::kFresh));
  EXPECT_EQ(slots.handshakes(), 2u);
  a = slots.beginHandshake(fresh);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.evicted, nullptr);
  EXPECT_EQ(slots.handshakes(), 3u);
  slots.release(third);
  EXPECT_EQ(slots.handshakes(), 2u);
  EXPECT_FALSE(slots.beginHandshake(first).ok);
}

// At the connection limit a handshake in progress counts as a connection
// without a request: it makes room before one idle between two requests.
TEST_F(SlotsTest, AtTheLimitAHandshakeInProgressMakesRoomBeforeAnIdleConnection) {
  ConnectionSlots slots(2, 10, 10);
  const uint64_t idle = connect(slots, "127.0.0.1", Outcome::kAdmitted);
  const uint64_t shaking = connect(slots, "127.0.0.2", Outcome::kAdmitted);
  ASSERT_TRUE(slots.enter(idle, Phase::kBusy));
  ASSERT_TRUE(slots.enter(idle, Phase::kIdle));
  ASSERT_TRUE(slots.beginHandshake(shaking).ok);
  connect(slots, "127.0.0.3", Outcome::kEvictedOldest, holders_[shaking]);
  EXPECT_EQ(slots.handshakes(), 0u);
}

}  // namespace
}  // namespace xbprom
