/*
 * Builds errors by setting the kind and only the parts that kind uses, then lets the kind choose
 * which parts form the text.
 */
#include "zarvo/base/xbierror.h"

#include <utility>

namespace zarvo {

Error Error::Message(std::string text) {
  Error e;
  e.kind_ = Kind::kMessage;
  e.msg_ = std::move(text);
  return e;
}

Error Error::FromReturn(XBReturn r) {
  Error e;
  e.kind_ = Kind::kXBReturn;
  e.ret_ = std::move(r);
  return e;
}

Error Error::Metric(std::string text, XBReturn r) {
  Error e;
  e.kind_ = Kind::kMetric;
  e.msg_ = std::move(text);
  e.ret_ = std::move(r);
  return e;
}

std::string Error::text() const {
  switch (kind_) {
    case Kind::kNone:
      return {};
    case Kind::kMessage:
      return msg_;
    case Kind::kXBReturn:
      return ret_.Error();
    case Kind::kMetric:
      // The separator is added even when the message is empty.
      return msg_ + " : " + ret_.Error();
  }
  return {};
}

}  // namespace zarvo
