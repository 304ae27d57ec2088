// Maps from object keys to values that keep their storage from one
// collection to the next.
//
// Every collection stores values under object keys (a queue name, a channel
// instance's four names joined with "/", "@self"), and many maps hold values
// for the same objects: the columns of one status set, the elements of one
// published class. Such maps share one ObjectKeys, which holds each key's
// text once and gives it a number; a ValueMap keeps its values in a vector
// by that number. Emptying a map only marks its values absent, so a
// collection that sees the objects of the previous one allocates nothing,
// and an object costs its key once plus one slot in each map.
//
// A ValueMap reads like a hash map from key to value: find, at, contains,
// size, iteration over (key, value) pairs, clear. Its iterators yield a
// std::pair of references, the key a `const std::string&` and the value a
// reference into the map, valid until the map or its keys change.
//
// Not synchronised: like the rest of the library, used by one task at a
// time.
#ifndef XBMETRIC_VALUES_H
#define XBMETRIC_VALUES_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <iterator>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

namespace xbmetric {

// A hash of texts that also finds std::string keys by std::string_view, so
// that a lookup builds no string.
struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The keys that a family of ValueMaps shares, each numbered. A key keeps its
// number while a map holds a value under it, and until the sweep after the
// last time it was added: a key that the next collection stores again keeps
// its number and its text.
class ObjectKeys {
 public:
  static constexpr uint32_t kNone = UINT32_MAX;

  // The number of `key`, or kNone. A view of a key's own text is found
  // without hashing, so a caller that stores many values under one key
  // passes the text that add or text returned.
  uint32_t find(std::string_view key) const;
  // The number of `key`, numbering it when it is new.
  uint32_t add(std::string_view key);
  // REQUIRES: `n` is the number of a key.
  const std::string& text(uint32_t n) const { return keys_[n].text; }

  // A map holds (or no longer holds) a value under key `n`.
  void hold(uint32_t n) { ++keys_[n].holders; }
  void release(uint32_t n) { --keys_[n].holders; }

  // Forgets the keys that no map holds and that were not added since the
  // previous sweep; their numbers are given to new keys.
  void sweep();

  // The keys numbered.
  size_t size() const { return index_.size(); }
  // One more than the highest number given so far.
  size_t numbers() const { return keys_.size(); }

 private:
  struct Key {
    std::string text;  // kept when forgotten, for the key that takes the number
    uint32_t holders = 0;
    bool added = false;  // since the last sweep
    bool live = false;
  };
  // The number of the key whose own text `key` views, or kNone.
  uint32_t same(std::string_view key) const {
    if (last_ >= keys_.size()) return kNone;
    const Key& k = keys_[last_];
    return k.live && key.data() == k.text.data() && key.size() == k.text.size() ? last_ : kNone;
  }

  std::deque<Key> keys_;           // by number; a deque, so the texts never move
  mutable uint32_t last_ = kNone;  // the number found or added last
  std::vector<uint32_t> free_;
  std::unordered_map<std::string_view, uint32_t> index_;  // views of keys_[n].text
};

// A map from object key to V, its keys numbered in a shared ObjectKeys.
template <typename V>
class ValueMap {
 public:
  using key_type = std::string;
  using mapped_type = V;

  template <bool Const>
  class Iterator;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  // A map with keys of its own.
  ValueMap() : keys_(std::make_shared<ObjectKeys>()) {}
  // A map whose keys are numbered in `keys`.
  explicit ValueMap(std::shared_ptr<ObjectKeys> keys) : keys_(std::move(keys)) {}
  ValueMap(const ValueMap& o)
      : keys_(o.keys_), values_(o.values_), present_(o.present_), size_(o.size_) {
    forEachNumber([this](uint32_t n) { keys_->hold(n); });
  }
  // The moved-from map keeps its keys, so that it stays usable.
  ValueMap(ValueMap&& o) noexcept
      : keys_(o.keys_),  // NOLINT(performance-move-constructor-init): see above
        values_(std::move(o.values_)),
        present_(std::move(o.present_)),
        size_(o.size_) {
    o.present_.clear();
    o.values_.clear();
    o.size_ = 0;
  }
  ValueMap& operator=(const ValueMap& o) {
    if (this != &o) *this = ValueMap(o);
    return *this;
  }
  ValueMap& operator=(ValueMap&& o) noexcept {
    if (this == &o) return *this;
    clear();
    keys_ = o.keys_;
    values_ = std::move(o.values_);
    present_ = std::move(o.present_);
    size_ = o.size_;
    o.present_.clear();
    o.values_.clear();
    o.size_ = 0;
    return *this;
  }
  ~ValueMap() { clear(); }

  [[nodiscard]] const std::shared_ptr<ObjectKeys>& keys() const { return keys_; }

  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }

  iterator begin() { return iterator(this, next(0)); }
  iterator end() { return iterator(this, kEnd); }
  [[nodiscard]] const_iterator begin() const { return const_iterator(this, next(0)); }
  [[nodiscard]] const_iterator end() const { return const_iterator(this, kEnd); }

  iterator find(std::string_view key) { return iterator(this, numberOf(key)); }
  [[nodiscard]] const_iterator find(std::string_view key) const {
    return const_iterator(this, numberOf(key));
  }
  [[nodiscard]] bool contains(std::string_view key) const { return numberOf(key) != kEnd; }
  [[nodiscard]] size_t count(std::string_view key) const { return contains(key) ? 1 : 0; }

  V& at(std::string_view key) { return values_[checked(key)].v; }
  [[nodiscard]] const V& at(std::string_view key) const { return values_[checked(key)].v; }

  // The value under `key`, a value-initialised one when there was none.
  V& operator[](std::string_view key) {
    auto [value, added] = slot(key);
    if (added) *value = V();
    return *value;
  }

  // The storage of the value under `key`, which then counts as present, and
  // whether it had no value: the storage then holds what an earlier value
  // left there, so that a caller can assign into it without allocating, and
  // must assign all of it.
  std::pair<V*, bool> slot(std::string_view key) {
    const uint32_t n = keys_->add(key);
    if (n >= values_.size()) grow(n);
    const bool added = !isPresent(n);
    if (added) {
      present_[n / 64] |= uint64_t{1} << (n % 64);
      keys_->hold(n);
      size_++;
    }
    return {&values_[n].v, added};
  }

  void insert_or_assign(std::string_view key, V v) { *slot(key).first = std::move(v); }

  size_t erase(std::string_view key) {
    const size_t n = numberOf(key);
    if (n == kEnd) return 0;
    drop(static_cast<uint32_t>(n));
    return 1;
  }
  // Removes every value for which pred(key, value) holds; returns how many.
  template <typename Pred>
  size_t eraseIf(Pred pred) {
    size_t removed = 0;
    forEachNumber([&](uint32_t n) {
      if (!pred(std::as_const(keys_->text(n)), std::as_const(values_[n].v))) return;
      drop(n);
      removed++;
    });
    return removed;
  }

  // Marks every value absent, keeping the storage for as many values as the
  // keys have numbers (more, left by growing, is given back).
  void clear() {
    if (size_ != 0) {
      forEachNumber([this](uint32_t n) { keys_->release(n); });
      std::fill(present_.begin(), present_.end(), 0);
      size_ = 0;
    }
    const size_t numbers = keys_->numbers();
    if (values_.capacity() > numbers + numbers / 8 + 16) {
      values_.resize(std::min(values_.size(), numbers));
      values_.shrink_to_fit();
    }
  }

  template <bool Const>
  class Iterator {
   public:
    using Map = std::conditional_t<Const, const ValueMap, ValueMap>;
    using Value = std::conditional_t<Const, const V, V>;
    using iterator_category = std::forward_iterator_tag;
    using value_type = std::pair<const std::string&, Value&>;
    using difference_type = std::ptrdiff_t;
    using reference = value_type&;
    using pointer = value_type*;

    Iterator() = default;
    Iterator(const Iterator& o) : map_(o.map_), n_(o.n_) {}
    Iterator& operator=(const Iterator& o) {
      if (this == &o) return *this;
      map_ = o.map_;
      n_ = o.n_;
      pair_.reset();
      return *this;
    }
    // A const_iterator from an iterator.
    template <bool C = Const, typename = std::enable_if_t<C>>
    Iterator(const Iterator<false>& o) : map_(o.map_), n_(o.n_) {}

    reference operator*() const {
      pair_.emplace(map_->keys_->text(static_cast<uint32_t>(n_)), map_->values_[n_].v);
      return *pair_;
    }
    pointer operator->() const { return &**this; }
    Iterator& operator++() {
      n_ = map_->next(n_ + 1);
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++*this;
      return was;
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.n_ == b.n_; }
    // The number of the key in the map's keys (ObjectKeys).
    uint32_t number() const { return static_cast<uint32_t>(n_); }

   private:
    friend class ValueMap;
    friend class Iterator<!Const>;
    Iterator(Map* map, size_t n) : map_(map), n_(n) {}
    Map* map_ = nullptr;
    size_t n_ = kEnd;
    mutable std::optional<value_type> pair_;
  };

 private:
  static constexpr size_t kEnd = SIZE_MAX;

  [[nodiscard]] bool isPresent(size_t n) const {
    return n / 64 < present_.size() && (present_[n / 64] >> (n % 64) & 1) != 0;
  }
  [[nodiscard]] size_t numberOf(std::string_view key) const {
    const uint32_t n = keys_->find(key);
    return n != ObjectKeys::kNone && isPresent(n) ? n : kEnd;
  }
  [[nodiscard]] size_t checked(std::string_view key) const {
    const size_t n = numberOf(key);
    if (n == kEnd) throw std::out_of_range("no value under the key");
    return n;
  }
  // The first present number from `n` on, or kEnd.
  [[nodiscard]] size_t next(size_t n) const {
    for (size_t w = n / 64; w < present_.size(); w++) {
      uint64_t bits = present_[w];
      if (w == n / 64) bits &= ~uint64_t{0} << (n % 64);
      if (bits != 0) return w * 64 + static_cast<size_t>(std::countr_zero(bits));
    }
    return kEnd;
  }
  template <typename Fn>
  void forEachNumber(Fn fn) {
    for (size_t w = 0; w < present_.size(); w++) {
      for (uint64_t bits = present_[w]; bits != 0; bits &= bits - 1) {
        fn(static_cast<uint32_t>(w * 64 + static_cast<size_t>(std::countr_zero(bits))));
      }
    }
  }
  void grow(uint32_t n) {
    values_.resize(n + 1);
    present_.resize(n / 64 + 1, 0);
  }
  void drop(uint32_t n) {
    present_[n / 64] &= ~(uint64_t{1} << (n % 64));
    keys_->release(n);
    size_--;
  }

  // A value in its own record, so that a map of bool holds real bools.
  struct Cell {
    V v{};
  };

  std::shared_ptr<ObjectKeys> keys_;
  std::vector<Cell> values_;       // by key number; absent ones keep their storage
  std::vector<uint64_t> present_;  // one bit per key number
  size_t size_ = 0;
};

}  // namespace xbmetric

#endif  // XBMETRIC_VALUES_H
