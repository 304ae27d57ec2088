// The outcome of a call that gives a value: the value, or the error that
// says why there is none.
//
// A call may also give its value together with an error. A warning
// (XBCC_WARNING) may always come with a value; some verbs give one on
// failure too, and say so (the length of a message that did not fit, the
// record of a connection that failed, the names found before an inquiry
// failed). hasValue() says whether a value is there; ok() is true only for a
// value without any error. value() of a Result without one is a programming
// error (asserted).
//
// A value type, like Error: multiple threads can invoke const methods on a
// Result without external synchronization.
#ifndef ZARVO_XBIRESULT_H
#define ZARVO_XBIRESULT_H

#include <cassert>
#include <optional>
#include <utility>

#include "zarvo/base/xbierror.h"

namespace zarvo {

template <typename T>
class [[nodiscard]] Result {
 public:
  // A value converts, so that a function returns its value as it stands.
  Result(T value) : value_(std::move(value)) {}  // NOLINT(google-explicit-constructor)
  // No value. REQUIRES: err.failed()
  Result(Error err) : err_(std::move(err)) {  // NOLINT(google-explicit-constructor)
    assert(err_.failed());
  }
  // A value with the call's error: a warning, or a failure that the call's
  // contract says gives a value too.
  Result(T value, Error err) : value_(std::move(value)), err_(std::move(err)) {}

  [[nodiscard]] bool ok() const { return value_.has_value() && err_.ok(); }
  [[nodiscard]] bool failed() const { return err_.failed(); }
  [[nodiscard]] bool hasValue() const { return value_.has_value(); }
  [[nodiscard]] const Error& error() const& { return err_; }
  Error error() && { return std::move(err_); }

  // REQUIRES: hasValue()
  T& value() & {
    assert(hasValue());
    return *value_;
  }
  [[nodiscard]] const T& value() const& {
    assert(hasValue());
    return *value_;
  }
  T&& value() && {
    assert(hasValue());
    return std::move(*value_);
  }
  // The value, or `fallback` when there is none.
  [[nodiscard]] T valueOr(T fallback) const& {
    return value_.has_value() ? *value_ : std::move(fallback);
  }
  T valueOr(T fallback) && { return value_.has_value() ? std::move(*value_) : std::move(fallback); }

 private:
  std::optional<T> value_;
  Error err_;
};

}  // namespace zarvo

#endif  // ZARVO_XBIRESULT_H
