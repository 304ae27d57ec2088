// The connection slots of the HTTP server, and whom to close when they run
// out.
//
// Every open connection holds one of maxConnections slots. While a slot is
// free, a new connection takes it. When none is free, a new connection of
// client C takes the slot of:
//   - when C holds maxPerClient or more: C's own connection that has waited
//     longest without completing a request (see below), else it is refused;
//   - otherwise, first from the clients that hold more than maxPerClient:
//     the one of their connections that has waited longest without
//     completing a request, else their oldest connection (its request is
//     dropped: such a client holds more than its share);
//   - then from every client: the connection that has waited longest without
//     completing a request; else the new connection is refused.
// "Waited longest without completing a request": first among connections
// that never completed one (a handshake, header or body still arriving, or
// nothing sent at all), the one that has waited longest in its phase first;
// then among those idle between two requests, the longest idle first. So clients that hold
// connections without completing requests cannot keep a scraper out, and a
// client that holds more than its share gives it back first, while many
// scrapes of one client at once are served as long as slots are free.
//
// TLS handshakes in progress are bounded apart (maxHandshakes), since each
// holds the buffers of its handshake: when a connection begins one and the
// bound is reached, the client with the most handshakes in progress loses
// the slot of its oldest one. So clients that begin handshakes and never
// complete them make room among themselves, and a scraper with one
// handshake in progress keeps it however fast they reconnect.
//
// A client is an IPv4 address, or an IPv6 network of 64 bits (what one host
// is usually given); an IPv4 address mapped into IPv6 is that IPv4 address.
//
// All member functions may be called from any thread.
#ifndef XB_PROMETHEUS_SLOTS_H
#define XB_PROMETHEUS_SLOTS_H

// Boost 1.74's Asio needs <utility> before it under C++20 with g++ 12.
#include <utility>

#include <boost/asio/ip/address.hpp>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <unordered_map>

namespace xbprom {

class ConnectionSlots {
 public:
  enum class Phase {
    kFresh,      // no request completed yet
    kHandshake,  // no request completed yet, a TLS handshake in progress
    kIdle,       // between two requests
    kBusy,       // a request in progress
  };

  // A connection that can be told to close to make room for another.
  class Holder {
   public:
    // Closes the connection soon, from any thread.
    virtual void evict() = 0;
    virtual ~Holder() = default;
  };

  struct Client {
    uint64_t high = 0, low = 0;  // the address's 128 bits as IPv6, masked
    bool operator==(const Client&) const = default;
  };
  static Client clientOf(const boost::asio::ip::address& address);

  enum class Outcome {
    kAdmitted,           // a slot was free
    kEvictedClientsOwn,  // the client held its most: its own oldest made room
    kEvictedGreedy,      // a client above its bound made room
    kEvictedOldest,      // the oldest without a request made room
    kRefused,            // no slot was free, nor one to take
  };
  struct Admission {
    uint64_t id = 0;  // the slot; 0 when refused
    Outcome outcome = Outcome::kRefused;
    std::shared_ptr<Holder> evicted;  // to close, when one was chosen
  };

  ConnectionSlots(size_t maxConnections, size_t maxPerClient,
                  size_t maxHandshakes = std::numeric_limits<size_t>::max());

  // A slot in the phase kFresh for a new connection of `client`, or a
  // refusal. The connection chosen to make room, if any, has lost its slot
  // already; the caller tells it to close.
  Admission admit(const Client& client);
  // Names the connection of slot `id`, so that it can be evicted.
  void attach(uint64_t id, std::weak_ptr<Holder> holder);
  // Moves slot `id` to `phase`; false when it was taken for another
  // connection (the connection is being closed).
  bool enter(uint64_t id, Phase phase);
  // Frees slot `id`; nothing when it was taken already.
  void release(uint64_t id);

  struct HandshakeAdmission {
    bool ok = false;                  // false: the slot was taken for another connection
    std::shared_ptr<Holder> evicted;  // to close, when one made room
  };
  // Moves slot `id` into kHandshake; at the bound, the oldest handshake of
  // the client with the most in progress loses its slot to make room.
  HandshakeAdmission beginHandshake(uint64_t id);
  size_t handshakes() const;

  size_t open() const;
  size_t openOf(const Client& client) const;

 private:
  struct Slot {
    Client client;
    Phase phase = Phase::kFresh;
    uint64_t since = 0;  // when it entered its phase, by the count of phase changes
    std::weak_ptr<Holder> holder;
  };
  struct ClientHash {
    size_t operator()(const Client& c) const {
      return std::hash<uint64_t>()(c.high ^ (c.low * 31));
    }
  };

  using Iterator = std::unordered_map<uint64_t, Slot>::iterator;
  // The slot that has waited longest without completing a request among
  // those for which `among` holds; slots_.end() when there is none.
  template <typename Among>
  Iterator oldestWithoutRequest(Among among);
  // The slot a client above its bound gives up: among theirs, the one that
  // has waited longest without completing a request, else the oldest;
  // slots_.end() when no client is above its bound.
  Iterator greedyToClose();
  bool greedy(const Client& client) const;
  // Sets the phase of `it`, keeping the count of handshakes.
  void setPhase(Iterator it, Phase phase);
  // The oldest handshake of the client with the most in progress.
  Iterator handshakeToClose();
  // Takes the slot `it` for another connection: its holder, to be closed.
  std::shared_ptr<Holder> take(Iterator it);
  void drop(Iterator it);

  const size_t max_;
  const size_t maxPerClient_;
  const size_t maxHandshakes_;
  mutable std::mutex mu_;  // guards everything below
  std::unordered_map<uint64_t, Slot> slots_;
  std::unordered_map<Client, size_t, ClientHash> perClient_;
  uint64_t nextId_ = 0;
  uint64_t clock_ = 0;
  size_t handshakes_ = 0;  // slots in kHandshake
};

}  // namespace xbprom

#endif  // XB_PROMETHEUS_SLOTS_H
