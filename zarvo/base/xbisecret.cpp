#include "zarvo/base/xbisecret.h"

#include <algorithm>
#include <cstring>

#include "zarvo/base/xbimem.h"

namespace zarvo {

namespace {

// The smallest storage a Secret takes: most passwords fit, so a typed one
// rarely moves.
constexpr size_t kMinCapacity = 32;

}  // namespace

Secret::Secret(Secret&& other) noexcept
    : data_(other.data_), size_(other.size_), capacity_(other.capacity_) {
  other.data_ = nullptr;
  other.size_ = 0;
  other.capacity_ = 0;
}

Secret::~Secret() {
  release();
}

Secret& Secret::operator=(const Secret& other) {
  if (this != &other) assign(other.view());
  return *this;
}

Secret& Secret::operator=(Secret&& other) noexcept {
  if (this != &other) {
    release();
    data_ = other.data_;
    size_ = other.size_;
    capacity_ = other.capacity_;
    other.data_ = nullptr;
    other.size_ = 0;
    other.capacity_ = 0;
  }
  return *this;
}

Secret& Secret::assign(std::string_view text) {
  if (text.size() > capacity_) {
    // Nothing of the old value is worth moving.
    clear();
    reallocate(text.size());
  }
  if (!text.empty()) std::memmove(data_, text.data(), text.size());
  if (text.size() < size_) explicit_bzero(data_ + text.size(), size_ - text.size());
  size_ = text.size();
  return *this;
}

Secret& Secret::append(std::string_view text) {
  if (text.empty()) return *this;
  const size_t n = size_ + text.size();
  // `text` may lie inside this value's storage: copy it before moving.
  if (n > capacity_) {
    Secret grown;
    grown.reallocate(std::max({n, 2 * capacity_, kMinCapacity}));
    if (size_ > 0) std::memcpy(grown.data_, data_, size_);
    std::memcpy(grown.data_ + size_, text.data(), text.size());
    grown.size_ = n;
    *this = std::move(grown);
    return *this;
  }
  std::memmove(data_ + size_, text.data(), text.size());
  size_ = n;
  return *this;
}

void Secret::push_back(char c) {
  append(std::string_view(&c, 1));
}

void Secret::resize(size_t n) {
  if (n < size_) {
    explicit_bzero(data_ + n, size_ - n);
  } else if (n > size_) {
    reserve(n);
    // Storage beyond size_ is always zero.
  }
  size_ = n;
}

void Secret::reserve(size_t n) {
  if (n > capacity_) reallocate(std::max({n, 2 * capacity_, kMinCapacity}));
}

void Secret::reallocate(size_t n) {
  // Zero-filled, so every byte beyond size_ is zero.
  auto* fresh = static_cast<char*>(xbiAllocUnmanaged(n));
  if (size_ > 0) std::memcpy(fresh, data_, size_);
  xbiFreeSecret(data_, capacity_);
  data_ = fresh;
  capacity_ = n;
}

void Secret::release() {
  xbiFreeSecret(data_, capacity_);
  data_ = nullptr;
  size_ = 0;
  capacity_ = 0;
}

}  // namespace zarvo
