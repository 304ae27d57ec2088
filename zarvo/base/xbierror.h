// The error value of the whole project.
//
// An Error is empty on success. Otherwise it is one of three things:
//   - a plain message (configuration, validation, anything without a library
//     call behind it);
//   - an XBReturn: the completion code, reason code and verb of a messaging
//     call that did not complete with XBCC_OK (warnings included);
//   - a collection-library error: a text saying what failed, wrapping the
//     XBReturn of the call that failed. Its text is the message, " : ", and
//     the XBReturn's own text.
//
// Callers that must react to a completion or reason code ask for it directly
// (reason(), hasReason()) instead of matching texts. Errors are values: they
// are copied and returned, never thrown.
//
// Multiple threads can invoke const methods on an Error without external
// synchronization; a non-const Error needs its own.
#ifndef ZARVO_XBIERROR_H
#define ZARVO_XBIERROR_H

#include <cstdint>
#include <string>
#include <utility>

#include "zarvo/base/xbistr.h"

namespace zarvo {

class [[nodiscard]] Error {
 public:
  enum class Kind : uint8_t { kNone, kMessage, kXBReturn, kMetric };

  // Success.
  Error() = default;

  static Error Message(std::string text);
  static Error FromReturn(XBReturn r);
  // The collection library's error: `text` says what failed; `r` is the
  // return of the call that failed (it may carry an empty verb).
  static Error Metric(std::string text, XBReturn r);

  [[nodiscard]] bool ok() const { return kind_ == Kind::kNone; }
  [[nodiscard]] bool failed() const { return kind_ != Kind::kNone; }
  [[nodiscard]] Kind kind() const { return kind_; }
  [[nodiscard]] bool isXBReturn() const { return kind_ == Kind::kXBReturn; }
  [[nodiscard]] bool isMetricError() const { return kind_ == Kind::kMetric; }

  // The XBReturn carried directly or wrapped by a collection-library error;
  // null for success and plain messages.
  [[nodiscard]] const XBReturn* xbReturn() const {
    return kind_ == Kind::kXBReturn || kind_ == Kind::kMetric ? &ret_ : nullptr;
  }
  // Completion and reason code of the carried XBReturn; 0 when there is none.
  [[nodiscard]] int32_t compCode() const { return xbReturn() ? ret_.XBCC : 0; }
  [[nodiscard]] int32_t reason() const { return xbReturn() ? ret_.XBRC : 0; }
  [[nodiscard]] bool hasReason(int32_t rc) const {
    return xbReturn() != nullptr && ret_.XBRC == rc;
  }

  // The message of a plain or collection-library error (without the
  // XBReturn's text); empty otherwise.
  [[nodiscard]] const std::string& message() const { return msg_; }

  // The whole text: the message, the XBReturn's text, or both joined by
  // " : ". Empty for success.
  [[nodiscard]] std::string text() const;

  // The error of several steps that all run, by one of two policies.
  // keepFirst: the first failure stays; later errors are dropped (a warning
  // counts as a failure, as everywhere). keepLastFailure: each failure
  // replaces what came before; a success changes nothing.
  // A sequence whose later steps must not run after a failure checks ok()
  // before each step instead.
  void keepFirst(Error other) {
    if (ok()) *this = std::move(other);
  }
  void keepLastFailure(Error other) {
    if (other.failed()) *this = std::move(other);
  }

  friend bool operator==(const Error& a, const Error& b) {
    return a.kind_ == b.kind_ && a.msg_ == b.msg_ && a.ret_.XBCC == b.ret_.XBCC &&
           a.ret_.XBRC == b.ret_.XBRC && a.ret_.verb == b.ret_.verb;
  }

 private:
  Kind kind_ = Kind::kNone;
  std::string msg_;
  XBReturn ret_;
};

}  // namespace zarvo

#endif  // ZARVO_XBIERROR_H
