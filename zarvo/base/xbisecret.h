// Bytes of a secret: a password, an initial key, a token.
//
// A Secret keeps its bytes only in storage of its own on the heap (there is
// no small-value buffer inside the object, so a move leaves nothing behind),
// and overwrites that storage with zeros (explicit_bzero) before giving it
// back: when it is destroyed, on every reallocation as it grows, and for the
// bytes it drops when it is cleared, shrunk or assigned a shorter value.
//
// It is not convertible to std::string and has no printed form: an ordinary
// string copy is a copy that nothing wipes, and the formatter refuses a type
// it cannot print. Callers that must hand the bytes on read them through
// view() or data() and size().
//
// A value type, not synchronised: one thread uses a Secret at a time.
#ifndef ZARVO_XBISECRET_H
#define ZARVO_XBISECRET_H

#include <cstddef>
#include <string>
#include <string_view>

namespace zarvo {

class Secret {
 public:
  Secret() = default;
  explicit Secret(std::string_view text) { assign(text); }
  Secret(const Secret& other) { assign(other.view()); }
  Secret(Secret&& other) noexcept;
  ~Secret();

  Secret& operator=(const Secret& other);
  Secret& operator=(Secret&& other) noexcept;
  // The records take their secrets from ordinary texts.
  Secret& operator=(std::string_view text) { return assign(text); }
  Secret& operator=(const std::string& text) { return assign(text); }
  Secret& operator=(const char* text) { return assign(std::string_view(text)); }

  Secret& assign(std::string_view text);
  Secret& append(std::string_view text);
  void push_back(char c);
  // Shrinking wipes the bytes dropped; growing appends zero bytes.
  void resize(size_t n);
  // Wipes every byte and keeps the storage.
  void clear() { resize(0); }
  void reserve(size_t n);

  [[nodiscard]] const char* data() const { return data_ != nullptr ? data_ : ""; }
  char* data() { return data_; }
  [[nodiscard]] size_t size() const { return size_; }
  [[nodiscard]] size_t capacity() const { return capacity_; }
  [[nodiscard]] bool empty() const { return size_ == 0; }
  [[nodiscard]] std::string_view view() const { return {data(), size_}; }

  friend bool operator==(const Secret& a, const Secret& b) { return a.view() == b.view(); }
  friend bool operator==(const Secret& a, std::string_view b) { return a.view() == b; }

 private:
  // Moves the bytes into new storage of `n` bytes and wipes the old.
  void reallocate(size_t n);
  void release();

  char* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0;
};

}  // namespace zarvo

#endif  // ZARVO_XBISECRET_H
