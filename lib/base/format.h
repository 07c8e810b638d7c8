// Printf-style formatting with type-checked verbs.
//
// Sprintf and Errorf take the format strings used throughout the program as
// written: %s %v %q %d %x %X %t %f %g %e %c %w and %%, with the flags - + # 0
// and space, a width and a precision. Widths of strings count characters
// (code points), not bytes. The verbs are checked against the argument types
// at compile time. %w prints an error's text and makes the result wrap it, so
// Is and As still find it. Durations print as "5m0s"; a type with a
// `std::string String() const` member prints through it.
//
// Thread safety: formatting keeps no state and may run on any number of
// threads at once; an argument's String() is called on the caller's thread.
// Numbers are written in the C locale, which the program never changes.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "lib/base/error.h"

namespace quarn::lib::base {

using Duration = std::chrono::nanoseconds;

namespace fmt_detail {

enum class Kind : unsigned char { Str, Int, Uint, Float, Bool, Err, Dur, Strs, Obj };

template <class T>
concept HasString = requires(const T& t) {
  { t.String() } -> std::convertible_to<std::string>;
};

template <class T>
consteval Kind KindOf() {
  using U = std::remove_cvref_t<T>;
  if constexpr (std::is_same_v<U, bool>) return Kind::Bool;
  else if constexpr (std::is_same_v<U, Error>) return Kind::Err;
  else if constexpr (std::is_same_v<U, Duration>) return Kind::Dur;
  else if constexpr (std::is_same_v<U, std::vector<std::string>>) return Kind::Strs;
  else if constexpr (std::is_convertible_v<U, std::string_view>) return Kind::Str;
  else if constexpr (std::is_same_v<U, char>) return Kind::Str;
  else if constexpr (std::is_enum_v<U>) return Kind::Int;
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) return Kind::Int;
  else if constexpr (std::is_integral_v<U>) return Kind::Uint;
  else if constexpr (std::is_floating_point_v<U>) return Kind::Float;
  else if constexpr (HasString<U>) return Kind::Obj;
  else {
    static_assert(sizeof(U) == 0, "type cannot be formatted");
    return Kind::Obj;
  }
}

void FormatStringError(const char*);  // not constexpr: calling it fails compilation

consteval bool VerbAccepts(char verb, Kind k) {
  switch (verb) {
    case 'v': return true;
    case 's': return k != Kind::Int && k != Kind::Uint && k != Kind::Float && k != Kind::Bool;
    case 'q': return k == Kind::Str || k == Kind::Err || k == Kind::Strs || k == Kind::Obj ||
                     k == Kind::Int || k == Kind::Uint;
    case 'd': return k == Kind::Int || k == Kind::Uint || k == Kind::Dur;
    case 'x': case 'X': return k == Kind::Int || k == Kind::Uint || k == Kind::Str || k == Kind::Err;
    case 'c': return k == Kind::Int || k == Kind::Uint;
    case 't': return k == Kind::Bool;
    case 'f': case 'g': case 'e': case 'F': case 'G': case 'E': return k == Kind::Float;
    case 'w': return k == Kind::Err;
    default: return false;
  }
}

template <class... A>
consteval void CheckFormat(std::string_view f) {
  constexpr Kind kinds[] = {KindOf<A>()..., Kind::Obj};
  size_t arg = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] != '%') continue;
    ++i;
    while (i < f.size() && (f[i] == '-' || f[i] == '+' || f[i] == '#' || f[i] == '0' || f[i] == ' ')) ++i;
    while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    if (i < f.size() && f[i] == '.') {
      ++i;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') ++i;
    }
    if (i >= f.size()) FormatStringError("format ends inside a verb");
    if (f[i] == '%') continue;
    if (arg >= sizeof...(A)) FormatStringError("more verbs than arguments");
    if (!VerbAccepts(f[i], kinds[arg])) FormatStringError("verb does not fit the argument type");
    ++arg;
  }
  if (arg != sizeof...(A)) FormatStringError("more arguments than verbs");
}

struct Arg {
  Kind kind = Kind::Obj;
  std::string_view str;
  std::string owned;
  int64_t i = 0;
  uint64_t u = 0;
  double f = 0;
  bool b = false;
  Error err;
  const std::vector<std::string>* strs = nullptr;
};

template <class T>
Arg MakeArg(const T& v) {
  using U = std::remove_cvref_t<T>;
  Arg a;
  a.kind = KindOf<T>();
  if constexpr (std::is_same_v<U, bool>) a.b = v;
  else if constexpr (std::is_same_v<U, Error>) a.err = v;
  else if constexpr (std::is_same_v<U, Duration>) a.i = v.count();
  else if constexpr (std::is_same_v<U, std::vector<std::string>>) a.strs = &v;
  else if constexpr (std::is_same_v<U, char>) a.owned = std::string(1, v);
  else if constexpr (std::is_convertible_v<U, std::string_view>) a.str = std::string_view(v);
  else if constexpr (std::is_enum_v<U>) a.i = static_cast<int64_t>(v);
  else if constexpr (std::is_integral_v<U> && std::is_signed_v<U>) a.i = v;
  else if constexpr (std::is_integral_v<U>) a.u = v;
  else if constexpr (std::is_floating_point_v<U>) a.f = v;
  else a.owned = v.String();
  return a;
}

struct Formatted {
  std::string text;
  std::vector<Error> wrapped;
};

Formatted Format(std::string_view fmt, std::vector<Arg>& args);

}  // namespace fmt_detail

// A format string checked against its argument types at compile time.
template <class... A>
struct FormatString {
  std::string_view text;
  template <class S>
    requires std::convertible_to<const S&, std::string_view>
  consteval FormatString(const S& s) : text(s) {
    fmt_detail::CheckFormat<A...>(text);
  }
};

template <class... A>
std::string Sprintf(FormatString<std::type_identity_t<A>...> fmt, const A&... args) {
  std::vector<fmt_detail::Arg> v{fmt_detail::MakeArg(args)...};
  return fmt_detail::Format(fmt.text, v).text;
}

// Formats like Sprintf; the errors given to %w stay wrapped in the result.
template <class... A>
Error Errorf(FormatString<std::type_identity_t<A>...> fmt, const A&... args) {
  std::vector<fmt_detail::Arg> v{fmt_detail::MakeArg(args)...};
  auto r = fmt_detail::Format(fmt.text, v);
  return WrapError(std::move(r.text), std::move(r.wrapped));
}

// Formats with a format string only known at run time (no compile-time check).
std::string SprintfRuntime(std::string_view fmt, std::vector<fmt_detail::Arg> args);

// A double-quoted literal with backslash escapes (\n, \t, \xff, \u00a0); invalid
// bytes print as \x.. and non-printable characters as \u or \U escapes.
std::string Quote(std::string_view s);
// Quote with every non-ASCII character escaped.
std::string QuoteToASCII(std::string_view s);
// A single rune in single quotes ('x').
std::string QuoteRune(char32_t r);
// Letters, marks, numbers, punctuation, symbols and the ASCII space.
bool IsPrint(char32_t r);

// A duration as text: "5m0s", "1.5s", "300ms", "1µs", "0s".
std::string DurationString(Duration d);
// Reads a duration ("1h30m", "-1.5s", "300ms"), with fixed error texts.
Result<Duration> ParseDuration(std::string_view s);

// The shortest %g form of f that reads back to the same double.
std::string FormatFloat(double f);

}  // namespace quarn::lib::base

namespace quarn {
using lib::base::Duration;
using lib::base::Errorf;
using lib::base::Sprintf;
}  // namespace quarn
