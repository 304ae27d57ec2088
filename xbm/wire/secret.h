// secret.h - bytes that must leave no copy behind: passwords, and the
// buffers that carry them on the wire.
//
// SecretBytes overwrites its storage with zeros (explicit_bzero) before the
// storage goes back to the allocator: in its destructor, on every
// reallocation as it grows, and when it is assigned over. clear() wipes the
// bytes it drops as well. Its interface is the part of std::vector that the
// wire code uses, so a frame can be built or read in one.
//
// A plain value without synchronization, like std::vector.
#ifndef XBM_WIRE_SECRET_H
#define XBM_WIRE_SECRET_H

#include <string.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

namespace xbwire {

// An allocator that wipes every block before handing it back to `Base`.
template <typename T, typename Base = std::allocator<T>>
struct WipingAllocator : Base {
  using value_type = T;
  template <typename U>
  struct rebind {
    using other =
        WipingAllocator<U, typename std::allocator_traits<Base>::template rebind_alloc<U>>;
  };
  WipingAllocator() = default;
  template <typename U, typename B>
  WipingAllocator(const WipingAllocator<U, B>& other) : Base(static_cast<const B&>(other)) {}

  void deallocate(T* p, size_t n) {
    explicit_bzero(p, n * sizeof(T));
    Base::deallocate(p, n);
  }
};

template <typename Base = std::allocator<uint8_t>>
class BasicSecretBytes {
 public:
  using Storage = std::vector<uint8_t, WipingAllocator<uint8_t, Base>>;
  using value_type = uint8_t;
  using iterator = typename Storage::iterator;
  using const_iterator = typename Storage::const_iterator;

  BasicSecretBytes() = default;
  explicit BasicSecretBytes(std::string_view s) : bytes_(s.begin(), s.end()) {}
  BasicSecretBytes(const BasicSecretBytes&) = default;
  BasicSecretBytes(BasicSecretBytes&&) noexcept = default;
  BasicSecretBytes& operator=(const BasicSecretBytes& o) {
    if (this != &o) {
      clear();
      bytes_.assign(o.bytes_.begin(), o.bytes_.end());
    }
    return *this;
  }
  BasicSecretBytes& operator=(BasicSecretBytes&& o) noexcept {
    if (this != &o) {
      clear();
      bytes_.swap(o.bytes_);
    }
    return *this;
  }
  BasicSecretBytes& operator=(std::string_view s) {
    clear();
    bytes_.assign(s.begin(), s.end());
    return *this;
  }

  [[nodiscard]] std::string_view view() const {
    return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()};
  }
  [[nodiscard]] std::span<const uint8_t> span() const { return bytes_; }
  [[nodiscard]] size_t size() const { return bytes_.size(); }
  [[nodiscard]] size_t capacity() const { return bytes_.capacity(); }
  [[nodiscard]] bool empty() const { return bytes_.empty(); }
  uint8_t* data() { return bytes_.data(); }
  [[nodiscard]] const uint8_t* data() const { return bytes_.data(); }
  uint8_t& operator[](size_t i) { return bytes_[i]; }
  const uint8_t& operator[](size_t i) const { return bytes_[i]; }
  iterator begin() { return bytes_.begin(); }
  iterator end() { return bytes_.end(); }
  [[nodiscard]] const_iterator begin() const { return bytes_.begin(); }
  [[nodiscard]] const_iterator end() const { return bytes_.end(); }

  void push_back(uint8_t b) { bytes_.push_back(b); }
  template <typename It>
  iterator insert(const_iterator at, It first, It last) {
    return bytes_.insert(at, first, last);
  }
  void reserve(size_t n) { bytes_.reserve(n); }
  // Grows with zeros, or shrinks wiping the bytes cut off.
  void resize(size_t n) {
    if (n < bytes_.size()) explicit_bzero(bytes_.data() + n, bytes_.size() - n);
    bytes_.resize(n);
  }
  // Wipes every byte and empties; the storage is kept.
  void clear() {
    if (!bytes_.empty()) explicit_bzero(bytes_.data(), bytes_.size());
    bytes_.clear();
  }

 private:
  Storage bytes_;
};

using SecretBytes = BasicSecretBytes<>;

}  // namespace xbwire

#endif  // XBM_WIRE_SECRET_H
