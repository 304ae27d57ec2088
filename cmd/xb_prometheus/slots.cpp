/*
 * Accounts for connections in a table keyed by slot id, with counts per client and of handshakes
 * kept in step under one mutex. An id comes from admit, gets its holder from attach, changes phase
 * through enter and beginHandshake, and ends in release. Eviction removes the slot at once and
 * returns the holder, so the caller closes the connection outside the lock. The private helpers
 * expect mu_ to be held.
 */
#include "cmd/xb_prometheus/slots.h"

namespace xbprom {

ConnectionSlots::Client ConnectionSlots::clientOf(const boost::asio::ip::address& address) {
  boost::asio::ip::address_v6::bytes_type b{};
  if (address.is_v4()) {
    b = boost::asio::ip::make_address_v6(boost::asio::ip::v4_mapped, address.to_v4()).to_bytes();
  } else {
    b = address.to_v6().to_bytes();
  }
  Client c;
  for (int i = 0; i < 8; i++) c.high = c.high << 8 | b[i];
  const bool v4 = address.is_v4() || address.to_v6().is_v4_mapped();
  // An IPv4 client is its whole address; an IPv6 one its network of 64 bits.
  if (v4) {
    for (int i = 8; i < 16; i++) c.low = c.low << 8 | b[i];
  }
  return c;
}

ConnectionSlots::ConnectionSlots(size_t maxConnections, size_t maxPerClient, size_t maxHandshakes)
    : max_(maxConnections), maxPerClient_(maxPerClient), maxHandshakes_(maxHandshakes) {}

namespace {

bool neverCompleted(ConnectionSlots::Phase p) {
  return p == ConnectionSlots::Phase::kFresh || p == ConnectionSlots::Phase::kHandshake;
}

}  // namespace

ConnectionSlots::Admission ConnectionSlots::admit(const Client& client) {
  std::lock_guard<std::mutex> lock(mu_);
  Admission a;
  Iterator victim = slots_.end();
  const auto own = perClient_.find(client);
  // With max_ 4 and maxPerClient_ 2, let A hold 3 slots and B 1: a new connection of A replaces
  // one of A's own, while one of B takes a slot from A, since 3 is above 2. A client holding
  // exactly 2 replaces its own but is not greedy.
  if (slots_.size() < max_) {
    a.outcome = Outcome::kAdmitted;
  } else if (own != perClient_.end() && own->second >= maxPerClient_) {
    victim = oldestWithoutRequest([&](const Slot& s) { return s.client == client; });
    a.outcome = Outcome::kEvictedClientsOwn;
  } else if (victim = greedyToClose(); victim != slots_.end()) {
    a.outcome = Outcome::kEvictedGreedy;
  } else {
    victim = oldestWithoutRequest([](const Slot&) { return true; });
    a.outcome = Outcome::kEvictedOldest;
  }
  // The branches do not fall through: a client at its bound whose connections are all busy is
  // refused, even while another client is greedy.
  if (a.outcome != Outcome::kAdmitted && victim == slots_.end()) {
    a.outcome = Outcome::kRefused;
    return a;
  }
  if (victim != slots_.end()) a.evicted = take(victim);
  // Counting up first keeps 0 free to mean refused; ids are not reused, so a late call cannot
  // reach another connection's slot.
  a.id = ++nextId_;
  Slot& s = slots_[a.id];
  s.client = client;
  s.since = ++clock_;
  perClient_[client]++;
  return a;
}

bool ConnectionSlots::greedy(const Client& client) const {
  const auto it = perClient_.find(client);
  return it != perClient_.end() && it->second > maxPerClient_;
}

template <typename Among>
ConnectionSlots::Iterator ConnectionSlots::oldestWithoutRequest(Among among) {
  auto best = slots_.end();
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    const Slot& s = it->second;
    if (s.phase == Phase::kBusy || !among(s)) continue;
    if (best == slots_.end()) {
      best = it;
      continue;
    }
    const Slot& b = best->second;
    // A connection that never completed a request goes before one that did.
    const bool fresher = neverCompleted(s.phase) && b.phase == Phase::kIdle;
    const bool sameKind = neverCompleted(s.phase) == neverCompleted(b.phase);
    // A fresh slot since 9 is chosen over an idle one since 3, but of two fresh ones since 5 and
    // 9, the one since 5.
    if (fresher || (sameKind && s.since < b.since)) best = it;
  }
  return best;
}

ConnectionSlots::Iterator ConnectionSlots::greedyToClose() {
  auto best = oldestWithoutRequest([&](const Slot& s) { return greedy(s.client); });
  if (best != slots_.end()) return best;
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (!greedy(it->second.client)) continue;
    // All slots of greedy clients are busy here. Ids grow with admission, so the lowest is the
    // connection admitted first, whatever its last phase change.
    if (best == slots_.end() || it->first < best->first) best = it;
  }
  return best;
}

std::shared_ptr<ConnectionSlots::Holder> ConnectionSlots::take(Iterator it) {
  // Null when no holder was attached or it is already gone; the slot is freed all the same.
  std::shared_ptr<Holder> holder = it->second.holder.lock();
  drop(it);
  return holder;
}

void ConnectionSlots::setPhase(Iterator it, Phase phase) {
  if (it->second.phase == Phase::kHandshake) handshakes_--;
  if (phase == Phase::kHandshake) handshakes_++;
  it->second.phase = phase;
  it->second.since = ++clock_;
}

void ConnectionSlots::drop(Iterator it) {
  if (it->second.phase == Phase::kHandshake) handshakes_--;
  const auto own = perClient_.find(it->second.client);
  // Erasing at zero keeps perClient_ to clients with open slots. The slot itself goes last,
  // because its client is read above.
  if (--own->second == 0) perClient_.erase(own);
  slots_.erase(it);
}

void ConnectionSlots::attach(uint64_t id, std::weak_ptr<Holder> holder) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = slots_.find(id);
  if (it != slots_.end()) it->second.holder = std::move(holder);
}

bool ConnectionSlots::enter(uint64_t id, Phase phase) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = slots_.find(id);
  if (it == slots_.end()) return false;
  setPhase(it, phase);
  return true;
}

ConnectionSlots::HandshakeAdmission ConnectionSlots::beginHandshake(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  HandshakeAdmission a;
  const auto it = slots_.find(id);
  if (it == slots_.end()) return a;
  a.ok = true;
  if (it->second.phase == Phase::kHandshake) return a;
  // Slot `id` is not in kHandshake yet, so it cannot be its own victim, and erasing another
  // element leaves `it` valid. Without a victim, as with a bound of 0 and no handshakes, this one
  // still begins.
  if (handshakes_ >= maxHandshakes_) {
    if (const Iterator victim = handshakeToClose(); victim != slots_.end()) {
      a.evicted = take(victim);
    }
  }
  setPhase(it, Phase::kHandshake);
  return a;
}

ConnectionSlots::Iterator ConnectionSlots::handshakeToClose() {
  std::unordered_map<Client, size_t, ClientHash> counts;
  for (const auto& [id, s] : slots_) {
    if (s.phase == Phase::kHandshake) counts[s.client]++;
  }
  auto best = slots_.end();
  size_t bestCount = 0;
  for (auto it = slots_.begin(); it != slots_.end(); ++it) {
    if (it->second.phase != Phase::kHandshake) continue;
    const size_t n = counts[it->second.client];
    // n is at least 1, so the first handshake always beats bestCount 0 and best is not read while
    // it is the end. If A has 3 and B 1, A's oldest goes; at 2 each, the oldest of the four.
    if (n > bestCount || (n == bestCount && it->second.since < best->second.since)) {
      best = it;
      bestCount = n;
    }
  }
  return best;
}

size_t ConnectionSlots::handshakes() const {
  std::lock_guard<std::mutex> lock(mu_);
  return handshakes_;
}

void ConnectionSlots::release(uint64_t id) {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = slots_.find(id);
  if (it != slots_.end()) drop(it);
}

size_t ConnectionSlots::open() const {
  std::lock_guard<std::mutex> lock(mu_);
  return slots_.size();
}

size_t ConnectionSlots::openOf(const Client& client) const {
  std::lock_guard<std::mutex> lock(mu_);
  const auto it = perClient_.find(client);
  return it == perClient_.end() ? 0 : it->second;
}

}  // namespace xbprom
