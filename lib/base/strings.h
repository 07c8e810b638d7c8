// Text and number-text helpers.
//
// Strings are UTF-8 byte strings. Functions that look at characters decode
// UTF-8 (an invalid byte is one U+FFFD of width 1); functions that
// look at bytes (Cut, Split, HasPrefix, Replace) never decode. White space is
// Unicode White_Space. Case mapping and folding use
// Unicode's simple (one-to-one) mappings. All functions are pure and safe to
// call from any thread.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "lib/base/error.h"

namespace quarn::lib::base {

// Unicode White_Space.
bool IsSpace(char32_t r);
// Unicode general categories L (letters) and N (numbers).
bool IsLetter(char32_t r);
bool IsDigit(char32_t r);   // category Nd
bool IsNumber(char32_t r);  // category N
char32_t ToLowerRune(char32_t r);
char32_t ToUpperRune(char32_t r);

// Leading and trailing white space removed.
std::string_view TrimSpace(std::string_view s);
// The same on s itself, without a copy.
void TrimSpaceInPlace(std::string& s);
// The runs of non-space characters.
std::vector<std::string> Fields(std::string_view s);
// How many Fields(s) gives, without making them.
size_t CountFields(std::string_view s);
// The first of Fields(s), as a view into s; empty when s has none.
std::string_view FirstField(std::string_view s);
// The next of Fields(s) from byte at on, as a view into s, with at moved
// past it; empty (and at at s's end) when none is left. Reads Fields(s) in
// turn without making them: `for (size_t at = 0; !(f = NextField(s, at)).empty();)`.
std::string_view NextField(std::string_view s, size_t& at);

// Splits around every sep; an empty sep splits into single characters.
std::vector<std::string> Split(std::string_view s, std::string_view sep);
// At most n pieces (the last holds the rest); n < 0 means all, n == 0 none.
std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n);
// Split's pieces for a sep that is not empty, as views into s: a text of a
// million lines makes no string for each.
std::vector<std::string_view> SplitViews(std::string_view s, std::string_view sep);

struct CutResult {
  std::string_view before;
  std::string_view after;
  bool found = false;
};
// Splits around the first sep; without one, before is s and found is false.
CutResult Cut(std::string_view s, std::string_view sep);

inline bool HasPrefix(std::string_view s, std::string_view p) {
  return s.starts_with(p);
}
inline bool HasSuffix(std::string_view s, std::string_view p) {
  return s.ends_with(p);
}
inline bool Contains(std::string_view s, std::string_view sub) {
  return s.find(sub) != std::string_view::npos;
}
std::string_view TrimPrefix(std::string_view s, std::string_view prefix);
std::string_view TrimSuffix(std::string_view s, std::string_view suffix);
// Removes leading and/or trailing characters found in cutset (characters, not bytes).
std::string_view Trim(std::string_view s, std::string_view cutset);
std::string_view TrimLeft(std::string_view s, std::string_view cutset);
std::string_view TrimRight(std::string_view s, std::string_view cutset);

// Simple case mappings; any invalid byte becomes U+FFFD unless the
// text is pure ASCII.
std::string ToLower(std::string_view s);
std::string ToUpper(std::string_view s);
// Equal under simple Unicode case folding.
bool EqualFold(std::string_view a, std::string_view b);
// True when `sub` occurs in s under simple case folding.
bool ContainsFold(std::string_view s, std::string_view sub);
bool HasPrefixFold(std::string_view s, std::string_view prefix);
// Whether s equals lower, a lower-case ASCII text, once s's ASCII letters
// are lowered (as HTML compares tag and attribute names); no other byte
// is folded.
inline bool EqualsLowerASCII(std::string_view s, std::string_view lower) {
  if (s.size() != lower.size()) return false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

std::string Join(std::span<const std::string> parts, std::string_view sep);
std::string Join(std::span<const std::string_view> parts, std::string_view sep);
std::string Join(std::initializer_list<std::string_view> parts, std::string_view sep);

// Replaces the first n non-overlapping copies of old (n < 0: all). An empty
// old matches at the start and after each character.
std::string Replace(std::string_view s, std::string_view old, std::string_view repl, int n);
inline std::string ReplaceAll(std::string_view s, std::string_view old, std::string_view repl) {
  return Replace(s, old, repl, -1);
}
std::string Repeat(std::string_view s, size_t count);

// The longest prefix of s holding at most n characters (code points; each
// invalid byte counts as one).
std::string_view TruncateRunes(std::string_view s, size_t n);

// ---- strconv ----

// The causes of number-parsing errors: "invalid syntax", "value out of range".
extern const Error ErrSyntax;
extern const Error ErrRange;

// A number (or flag) text that did not parse, named for a user:
// `"ten" is not a whole number`, `"99999999999999999999" is out of range`.
// Func names the parser ("ParseInt", "ParseFloat", "ParseBool", ...); the
// cause is ErrSyntax or ErrRange.
class NumError final : public ErrorImpl {
 public:
  NumError(std::string func, std::string num, Error err)
      : func_(std::move(func)), num_(std::move(num)), err_(std::move(err)) {}
  std::string Message() const override;
  std::vector<Error> Unwrap() const override { return {err_}; }
  const std::string& Func() const { return func_; }
  const std::string& Num() const { return num_; }

 private:
  std::string func_, num_;
  Error err_;
};

// base 0 takes the base from a prefix (0x, 0o, 0b, 0) and allows "_" between
// digits; bits 0 means 64.
Result<int64_t> ParseInt(std::string_view s, int base = 10, int bits = 64);
Result<uint64_t> ParseUint(std::string_view s, int base = 10, int bits = 64);
// ParseInt(s, 10, 0) with errors named "Atoi".
Result<int64_t> Atoi(std::string_view s);
// Decimal and hexadecimal floating-point numbers, "inf", "infinity", "nan";
// bits 32 rounds to single precision. Overflow is a range error.
Result<double> ParseFloat(std::string_view s, int bits = 64);
// 1 t T TRUE true True, 0 f F FALSE false False.
Result<bool> ParseBool(std::string_view s);

std::string Itoa(int64_t i);
std::string FormatInt(int64_t i, int base = 10);
std::string FormatUint(uint64_t u, int base = 10);
inline std::string FormatBool(bool b) {
  return b ? "true" : "false";
}

}  // namespace quarn::lib::base

namespace quarn {
using lib::base::EqualFold;
using lib::base::Fields;
using lib::base::FirstField;
using lib::base::TrimSpace;
}  // namespace quarn
