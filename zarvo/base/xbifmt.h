// The formatter of message templates used by every layer of the exporter.
//
// A template is text with printf-style directives: %[flags][width][.precision]verb
// with the flags '-', '+', '#', ' ' and '0' and the verbs
//   %v   a value in its default form (an error's text, <nil> for success,
//        a record's values)
//   %+v  the same, with the field names of records
//   %d   decimal integer          %o  octal integer     %x %X  hexadecimal
//   %s   text                     %q  quoted text       %t     true or false
//   %f   fixed-point number       %e  exponent form     %g     shortest form
//   %%   a percent sign
// Arguments are type-erased views (class Arg): integers, floating-point numbers,
// booleans, texts, zarvo::Error, lists and maps of those, and records. A record
// type makes itself printable with a free function found by argument-dependent
// lookup in its own namespace:
//
//   void describeFields(zarvo::FieldWriter& w, const MyRecord& r) {
//     w.field("Name", r.name).field("Depth", r.depth);
//   }
//
// and a value with a text form of its own may provide `std::string toText(const T&)`.
// A verb that does not suit its argument, a missing argument, arguments left over
// and a template that ends inside a directive all print a visible marker
// beginning with "%!" instead of failing.
//
// An Arg refers to the caller's object without copying it: it is meant to live
// for one call (Format builds the list in its own argument expression). All
// functions may be called from any thread.
#ifndef ZARVO_XBIFMT_H
#define ZARVO_XBIFMT_H

#include <array>
#include <concepts>
#include <cstdint>
#include <iterator>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zarvo/base/xbierror.h"

namespace zarvo {

class Arg;
class FieldWriter;
using Args = std::span<const Arg>;

namespace fmt_detail {

template <typename T>
concept Describable = requires(FieldWriter& w, const T& v) {
  describeFields(w, v);
};

template <typename T>
concept HasText = requires(const T& v) {
  { toText(v) } -> std::convertible_to<std::string>;
};

template <typename T>
concept TextLike = std::is_convertible_v<const T&, std::string_view>;

template <typename T>
concept MapLike = requires(const T& m) {
  typename T::key_type;
  typename T::mapped_type;
  std::begin(m);
  std::end(m);
};

template <typename T>
concept ListLike = !TextLike<T> && !MapLike<T> && requires(const T& c) {
  std::begin(c);
  std::end(c);
};

// Calls `each(ctx, element)` for every element of a list, or
// `each(ctx, key, value)` for every entry of a map.
using ElementFn = void (*)(void* ctx, const Arg& element);
struct Directive;  // one parsed %... directive
using EntryFn = void (*)(void* ctx, const Arg& key, const Arg& value);

}  // namespace fmt_detail

// A view of one argument of a template.
class Arg {
 public:
  enum class Kind : uint8_t {
    kNil,
    kBool,
    kInt,
    kUint,
    kFloat,
    kText,
    kError,
    kToText,
    kRecord,
    kList,
    kMap
  };

  Arg(std::nullptr_t) : kind_(Kind::kNil) {}
  Arg(bool b) : kind_(Kind::kBool) { u_.b = b; }
  template <std::signed_integral T>
  requires(!std::same_as<T, bool>) Arg(T i) : kind_(Kind::kInt) { u_.i = i; }
  template <std::unsigned_integral T>
  requires(!std::same_as<T, bool>) Arg(T u) : kind_(Kind::kUint) { u_.u = u; }
  template <std::floating_point T>
  Arg(T f) : kind_(Kind::kFloat) {
    u_.f = static_cast<double>(f);
  }
  Arg(const Error& e) : kind_(Kind::kError) { u_.p = &e; }

  // Texts, values with a text form, records, lists and maps.
  template <typename T>
  requires(!std::is_arithmetic_v<T> && !std::same_as<T, Error> && !std::same_as<T, Arg> &&
           !std::same_as<T, std::nullptr_t>) Arg(const T& v) {
    if constexpr (fmt_detail::TextLike<T>) {
      kind_ = Kind::kText;
      text_ = std::string_view(v);
    } else if constexpr (fmt_detail::HasText<T>) {
      kind_ = Kind::kToText;
      u_.p = &v;
      fn_.toText = [](const void* p) -> std::string { return toText(*static_cast<const T*>(p)); };
    } else if constexpr (fmt_detail::Describable<T>) {
      kind_ = Kind::kRecord;
      u_.p = &v;
      fn_.describe = [](FieldWriter& w, const void* p) {
        describeFields(w, *static_cast<const T*>(p));
      };
    } else if constexpr (std::is_enum_v<T>) {
      using U = std::underlying_type_t<T>;
      if constexpr (std::is_signed_v<U>) {
        kind_ = Kind::kInt;
        u_.i = static_cast<int64_t>(v);
      } else {
        kind_ = Kind::kUint;
        u_.u = static_cast<uint64_t>(v);
      }
    } else if constexpr (fmt_detail::MapLike<T>) {
      kind_ = Kind::kMap;
      u_.p = &v;
      fn_.eachEntry = [](const void* p, fmt_detail::EntryFn each, void* ctx) {
        for (const auto& [k, val] : *static_cast<const T*>(p)) each(ctx, Arg(k), Arg(val));
      };
    } else if constexpr (fmt_detail::ListLike<T>) {
      kind_ = Kind::kList;
      u_.p = &v;
      fn_.eachElement = [](const void* p, fmt_detail::ElementFn each, void* ctx) {
        for (const auto& e : *static_cast<const T*>(p)) each(ctx, Arg(e));
      };
    } else {
      static_assert(sizeof(T) == 0,
                    "no way to print this type: give it describeFields(zarvo::FieldWriter&, "
                    "const T&) or toText(const T&)");
    }
  }
  // A C string; a null pointer prints as <nil>.
  Arg(const char* s)
      : kind_(s != nullptr ? Kind::kText : Kind::kNil), text_(s != nullptr ? s : "") {}

  [[nodiscard]] Kind kind() const { return kind_; }

 private:
  friend class Formatter;
  friend class FieldWriter;

  Kind kind_ = Kind::kNil;
  union {
    bool b;
    int64_t i;
    uint64_t u;
    double f;
    const void* p;
  } u_{};
  std::string_view text_;
  union {
    std::string (*toText)(const void*);
    void (*describe)(FieldWriter&, const void*);
    void (*eachElement)(const void*, fmt_detail::ElementFn, void*);
    void (*eachEntry)(const void*, fmt_detail::EntryFn, void*);
  } fn_{};
};

// Receives the fields of one record, in order, from its describeFields.
class FieldWriter {
 public:
  template <typename T>
  FieldWriter& field(std::string_view name, const T& value) {
    add(name, Arg(value));
    return *this;
  }

 private:
  friend class Formatter;
  FieldWriter(std::string& out, const fmt_detail::Directive& directive, int depth)
      : out_(out), directive_(directive), depth_(depth) {}
  void add(std::string_view name, const Arg& value);

  std::string& out_;
  const fmt_detail::Directive& directive_;
  int depth_;
  bool first_ = true;
};

// Formats `tmpl` with `args` (see the top of this file).
std::string VFormat(std::string_view tmpl, Args args);

template <typename... T>
std::string Format(std::string_view tmpl, const T&... args) {
  const std::array<Arg, sizeof...(T)> list{Arg(args)...};
  return VFormat(tmpl, list);
}

// `text` in double quotes with the escapes of %q: \" \\ \n \r \t and the other
// C escapes, \xNN for other control bytes and for bytes that are not UTF-8.
std::string quoteText(std::string_view text);

// Length of the valid UTF-8 sequence at the start of `s`: 1 to 4, or 0 when
// `s` is empty or does not start with one (overlong forms and surrogates are
// not valid).
size_t utf8SequenceLength(std::string_view s);

// What a record's describeFields prints in place of a secret: a fixed mask
// when the secret is set, nothing when it is empty.
std::string_view maskSecret(std::string_view secret);

}  // namespace zarvo

#endif  // ZARVO_XBIFMT_H
