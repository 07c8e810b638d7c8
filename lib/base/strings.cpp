/*
 * Trims, splits, joins, folds and replaces UTF-8 text, and converts numbers to and from text.
 * Character-level functions step through the bytes by the size DecodeRune returns, often with a
 * shortcut for bytes below 0x80. Integer parsing is layered: ParseUint and ParseIntNamed share
 * ParseUintCore, which returns a bare cause that they wrap in a NumError. ParseFloat has
 * CleanFloat check the grammar before the C library converts the text. A returned string_view
 * points into the argument, so that text must outlive it.
 */
#include "lib/base/strings.h"

#include <unicode/uchar.h>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>

#include "lib/base/format.h"
#include "lib/base/utf8.h"

namespace quarn::lib::base {

// r is a code point, not a byte: 0x85 and 0xA0 count here, yet as lone bytes in UTF-8 text they
// are malformed, so callers decode anything from 0x80 up before asking.
bool IsSpace(char32_t r) {
  if (r <= 0xFF) {
    switch (r) {
      case '\t':
      case '\n':
      case '\v':
      case '\f':
      case '\r':
      case ' ':
      case 0x85:
      case 0xA0:
        return true;
      default:
        return false;
    }
  }
  // The range stops at U+200A: the zero-width space U+200B is not white space and splits no
  // fields.
  return r == 0x1680 || (r >= 0x2000 && r <= 0x200A) || r == 0x2028 || r == 0x2029 || r == 0x202F ||
         r == 0x205F || r == 0x3000;
}

bool IsLetter(char32_t r) {
  // Setting bit 0x20 lowers an ASCII letter and brings no other character into range: '@' (0x40)
  // becomes 0x60, just below 'a', and '[' (0x5B) becomes 0x7B, just above 'z'.
  if (r < 0x80) return (r | 0x20) >= 'a' && (r | 0x20) <= 'z';
  if (r > kMaxRune) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_L_MASK) != 0;
}

bool IsDigit(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  if (r > kMaxRune) return false;
  return u_charType(static_cast<UChar32>(r)) == U_DECIMAL_DIGIT_NUMBER;
}

// Wider than IsDigit beyond ASCII: U+00BD (one half) and the Roman numeral signs are numbers but
// not decimal digits.
bool IsNumber(char32_t r) {
  if (r < 0x80) return r >= '0' && r <= '9';
  if (r > kMaxRune) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(r)) & U_GC_N_MASK) != 0;
}

char32_t ToLowerRune(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(u_tolower(static_cast<UChar32>(r)));
}

char32_t ToUpperRune(char32_t r) {
  if (r < 0x80) return (r >= 'a' && r <= 'z') ? r - 32 : r;
  if (r > kMaxRune) return r;
  return static_cast<char32_t>(u_toupper(static_cast<UChar32>(r)));
}

namespace {

char32_t Fold(char32_t r) {
  if (r < 0x80) return (r >= 'A' && r <= 'Z') ? r + 32 : r;
  return static_cast<char32_t>(u_foldCase(static_cast<UChar32>(r), U_FOLD_CASE_DEFAULT));
}

bool IsASCII(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::vector<char32_t> Runes(std::string_view s) {
  std::vector<char32_t> out;
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    out.push_back(d.rune);
    i += d.size;
  }
  return out;
}

bool InSet(const std::vector<char32_t>& set, char32_t r) {
  for (char32_t c : set)
    if (c == r) return true;
  return false;
}

// Counts copies that do not overlap: "aa" occurs once in "aaa". An empty sep counts one more than
// the characters, 3 for "ab", which is the number of gaps Replace fills.
size_t CountSep(std::string_view s, std::string_view sep) {
  if (sep.empty()) return RuneCount(s) + 1;
  size_t n = 0;
  for (size_t pos = s.find(sep); pos != std::string_view::npos; pos = s.find(sep, pos + sep.size()))
    ++n;
  return n;
}

}  // namespace

std::string_view TrimSpace(std::string_view s) {
  // An ASCII byte is its own rune at either end: no decoding for it.
  auto ascii_space = [](unsigned char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  size_t start = 0;
  while (start < s.size()) {
    if (auto c = static_cast<unsigned char>(s[start]); c < 0x80) {
      if (!ascii_space(c)) break;
      ++start;
      continue;
    }
    auto d = DecodeRune(s, start);
    if (!IsSpace(d.rune) || (d.rune == kRuneError && d.size == 1)) break;
    start += d.size;
  }
  size_t end = s.size();
  while (end > start) {
    if (auto c = static_cast<unsigned char>(s[end - 1]); c < 0x80) {
      if (!ascii_space(c)) break;
      --end;
      continue;
    }
    auto d = DecodeLastRune(s, end);
    if (!IsSpace(d.rune) || (d.rune == kRuneError && d.size == 1)) break;
    end -= d.size;
  }
  return s.substr(start, end - start);
}

void TrimSpaceInPlace(std::string& s) {
  std::string_view t = TrimSpace(s);
  size_t start = static_cast<size_t>(t.data() - s.data());
  // The tail goes first, while start still counts from the old beginning: " ab " has start 1 and
  // size 2, so erase(3) drops the last space and erase(0, 1) the first. For spaces alone start
  // equals the size, which erase accepts.
  s.erase(start + t.size());
  s.erase(0, start);
}

std::vector<std::string> Fields(std::string_view s) {
  std::vector<std::string> out;
  // npos means no field is open; otherwise this is the first byte of the open one. A field is
  // copied out when a space ends it, or after the loop when the text does.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    // An ASCII byte is its own rune: no decoding for it.
    auto c = static_cast<unsigned char>(s[i]);
    auto d = c < 0x80 ? DecodedRune{c, 1} : DecodeRune(s, i);
    bool space = c < 0x80 ? c == ' ' || (c >= '\t' && c <= '\r')
                          : IsSpace(d.rune) && !(d.rune == kRuneError && d.size == 1);
    if (space) {
      if (start != std::string_view::npos) out.emplace_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += d.size;
  }
  if (start != std::string_view::npos) out.emplace_back(s.substr(start));
  return out;
}

#if defined(__SSE2__)
namespace {
// The bits set in each byte value (the baseline instruction set has no
// population count).
constexpr auto kBitsSet = [] {
  // Built at compile time by shifting each index down and adding its low bits: entry 0b1011
  // becomes 3.
  std::array<uint8_t, 256> t{};
  for (unsigned b = 0; b < 256; ++b)
    for (unsigned v = b; v != 0; v >>= 1) t[b] += v & 1;
  return t;
}();
}  // namespace
#endif

std::string_view FirstField(std::string_view s) {
  size_t at = 0;
  return NextField(s, at);
}

// Skips spaces from at, then runs to the next space and leaves at on it: over "a b", at goes 0, 1,
// 3. On entry at must not be past the end of s, or substr throws.
std::string_view NextField(std::string_view s, size_t& at) {
  // Most text is ASCII: a byte below 0x80 is its own rune.
  auto space_at = [&](size_t i, size_t& size) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      size = 1;
      return IsSpace(static_cast<unsigned char>(s[i]));
    }
    auto d = DecodeRune(s, i);
    size = d.size;
    return IsSpace(d.rune) && !(d.rune == kRuneError && d.size == 1);
  };
  size_t i = at, size = 0;
  while (i < s.size() && space_at(i, size)) i += size;
  size_t start = i;
  while (i < s.size() && !space_at(i, size)) i += size;
  at = i;
  return s.substr(start, i - start);
}

size_t CountFields(std::string_view s) {
  // A whole page is counted for its front matter, and most text is ASCII:
  // sixteen ASCII bytes at a time, a field starting at each non-space byte
  // after a space; other bytes one rune at a time.
  size_t count = 0;
  // Whether the last character consumed belonged to a field. Both paths below read and set it, so
  // a field that crosses from one to the other is counted once.
  bool in_field = false;
  size_t i = 0;
  while (i < s.size()) {
#if defined(__SSE2__)
    if (s.size() - i >= 16) {
      // The load may be unaligned, because longer runes can leave i anywhere. A block holding a
      // byte from 0x80 up is not taken: one character is consumed below, then the test is made
      // again from there.
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
      if (_mm_movemask_epi8(v) == 0) {
        // ' ', or '\t' to '\r'; no byte is negative here.
        const __m128i space =
            _mm_or_si128(_mm_cmpeq_epi8(v, _mm_set1_epi8(' ')),
                         _mm_and_si128(_mm_cmpgt_epi8(v, _mm_set1_epi8('\t' - 1)),
                                       _mm_cmplt_epi8(v, _mm_set1_epi8('\r' + 1))));
        const unsigned word = ~static_cast<unsigned>(_mm_movemask_epi8(space)) & 0xFFFF;
        // word has a bit for each non-space byte, the first byte lowest. A field starts where a
        // bit is set and the one below it is not: "ab cd" gives 0b11011, shifted 0b110110, leaving
        // 0b01001, two starts. in_field stands in for the byte before the block.
        const unsigned starts = word & ~((word << 1) | (in_field ? 1u : 0u));
        count += kBitsSet[starts & 0xFF] + kBitsSet[starts >> 8];
        in_field = (word >> 15) != 0;
        i += 16;
        continue;
      }
    }
#endif
    bool space;
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      space = IsSpace(static_cast<unsigned char>(s[i]));
      ++i;
    } else {
      auto d = DecodeRune(s, i);
      space = IsSpace(d.rune) && !(d.rune == kRuneError && d.size == 1);
      i += d.size;
    }
    if (!space && !in_field) ++count;
    in_field = !space;
  }
  return count;
}

std::vector<std::string> SplitN(std::string_view s, std::string_view sep, int n) {
  std::vector<std::string> out;
  if (n == 0) return out;
  if (sep.empty()) {
    size_t limit = n < 0 ? std::numeric_limits<size_t>::max() : static_cast<size_t>(n);
    size_t i = 0;
    while (i < s.size()) {
      // The last permitted piece takes the rest undivided: n = 2 over "abc" gives "a" and "bc".
      if (out.size() + 1 == limit) {
        out.emplace_back(s.substr(i));
        return out;
      }
      auto d = DecodeRune(s, i);
      out.emplace_back(s.substr(i, d.size));
      i += d.size;
    }
    return out;
  }
  // The pieces are counted first: a text of a million lines grows no
  // vector of them step by step.
  size_t pieces = CountSep(s, sep) + 1;
  size_t limit = n < 0 ? pieces : static_cast<size_t>(n);
  out.reserve(std::min(limit, pieces));
  size_t start = 0;
  // Makes at most limit - 1 cuts and leaves the remainder for the append after the loop: "a,b,c"
  // with n = 2 gives "a" and "b,c". Without a limit, a trailing sep gives a final empty piece.
  while (out.size() + 1 < limit) {
    size_t pos = s.find(sep, start);
    if (pos == std::string_view::npos) break;
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.emplace_back(s.substr(start));
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  return SplitN(s, sep, -1);
}

std::vector<std::string_view> SplitViews(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  out.reserve(CountSep(s, sep) + 1);
  size_t start = 0;
  // Each search begins after the previous sep, which is why sep may not be empty: start would
  // never move.
  for (size_t pos = s.find(sep); pos != std::string_view::npos; pos = s.find(sep, start)) {
    out.push_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
  out.push_back(s.substr(start));
  return out;
}

CutResult Cut(std::string_view s, std::string_view sep) {
  size_t pos = s.find(sep);
  if (pos == std::string_view::npos) return {s, {}, false};
  return {s.substr(0, pos), s.substr(pos + sep.size()), true};
}

std::string_view TrimPrefix(std::string_view s, std::string_view prefix) {
  return s.starts_with(prefix) ? s.substr(prefix.size()) : s;
}

std::string_view TrimSuffix(std::string_view s, std::string_view suffix) {
  return s.ends_with(suffix) ? s.substr(0, s.size() - suffix.size()) : s;
}

std::string_view TrimLeft(std::string_view s, std::string_view cutset) {
  // An ASCII byte is a whole character wherever it stands: a cutset of
  // them is read byte by byte.
  if (IsASCII(cutset)) {
    size_t i = 0;
    while (i < s.size() && cutset.find(s[i]) != std::string_view::npos) ++i;
    return s.substr(i);
  }
  // Matching is by decoded rune, so a malformed byte in cutset becomes U+FFFD and matches any
  // malformed byte in s.
  auto set = Runes(cutset);
  size_t i = 0;
  while (i < s.size()) {
    auto d = DecodeRune(s, i);
    if (!InSet(set, d.rune)) break;
    i += d.size;
  }
  return s.substr(i);
}

std::string_view TrimRight(std::string_view s, std::string_view cutset) {
  if (IsASCII(cutset)) {
    size_t end = s.size();
    while (end > 0 && cutset.find(s[end - 1]) != std::string_view::npos) --end;
    return s.substr(0, end);
  }
  auto set = Runes(cutset);
  size_t end = s.size();
  while (end > 0) {
    auto d = DecodeLastRune(s, end);
    if (!InSet(set, d.rune)) break;
    end -= d.size;
  }
  return s.substr(0, end);
}

std::string_view Trim(std::string_view s, std::string_view cutset) {
  return TrimRight(TrimLeft(s, cutset), cutset);
}

namespace {

// ascii maps the letters of ASCII text as f does, byte by byte in place.
template <class F, class A>
std::string MapRunes(std::string_view s, F f, A ascii) {
  std::string out;
  if (IsASCII(s)) {
    out.assign(s);
    for (char& c : out) c = ascii(c);
    return out;
  }
  // Only a first estimate: a mapped rune may take more or fewer bytes, and a malformed byte grows
  // to the three of U+FFFD.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    AppendRune(out, f(d.rune));
    i += d.size;
  }
  return out;
}

}  // namespace

std::string ToLower(std::string_view s) {
  return MapRunes(s, ToLowerRune, [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; });
}
std::string ToUpper(std::string_view s) {
  return MapRunes(s, ToUpperRune, [](char c) { return c >= 'a' && c <= 'z' ? char(c - 32) : c; });
}

// The two indexes move by their own sizes because letters that fold together may differ in length:
// the Kelvin sign U+212A takes three bytes and folds to 'k', which takes one. For the same reason
// EqualFold cannot compare sizes up front.
bool HasPrefixFold(std::string_view s, std::string_view prefix) {
  size_t i = 0, j = 0;
  while (j < prefix.size()) {
    if (i >= s.size()) return false;
    auto a = DecodeRune(s, i);
    auto b = DecodeRune(prefix, j);
    if (a.rune != b.rune && Fold(a.rune) != Fold(b.rune)) return false;
    i += a.size;
    j += b.size;
  }
  return true;
}

bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    auto x = DecodeRune(a, i);
    auto y = DecodeRune(b, j);
    if (x.rune != y.rune && Fold(x.rune) != Fold(y.rune)) return false;
    i += x.size;
    j += y.size;
  }
  return i == a.size() && j == b.size();
}

bool ContainsFold(std::string_view s, std::string_view sub) {
  if (sub.empty()) return true;
  for (size_t i = 0; i < s.size();) {
    if (HasPrefixFold(s.substr(i), sub)) return true;
    i += DecodeRune(s, i).size;
  }
  return false;
}

namespace {
template <class Range>
std::string JoinRange(const Range& parts, std::string_view sep) {
  std::string out;
  // A flag rather than a test for empty out: {"", "a"} joined with "," must give ",a".
  bool first = true;
  for (const auto& p : parts) {
    if (!first) out += sep;
    first = false;
    out += p;
  }
  return out;
}
}  // namespace

std::string Join(std::span<const std::string> parts, std::string_view sep) {
  return JoinRange(parts, sep);
}
std::string Join(std::span<const std::string_view> parts, std::string_view sep) {
  return JoinRange(parts, sep);
}
std::string Join(std::initializer_list<std::string_view> parts, std::string_view sep) {
  return JoinRange(parts, sep);
}

std::string Replace(std::string_view s, std::string_view old, std::string_view repl, int n) {
  if (old == repl || n == 0) return std::string(s);
  size_t m = CountSep(s, old);
  if (m == 0) return std::string(s);
  // Never more than the copies CountSep found by the same scan, so find below cannot return npos.
  size_t count = (n < 0 || m < static_cast<size_t>(n)) ? m : static_cast<size_t>(n);
  std::string out;
  out.reserve(s.size() + count * repl.size());
  size_t start = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t j = start;
    if (old.empty()) {
      // An empty old matches before the first character, then steps over one character each round:
      // "ab" with "-" has m = 3 and becomes "-a-b-".
      if (i > 0) j += DecodeRune(s, start).size;
    } else {
      j = s.find(old, start);
    }
    out.append(s.substr(start, j - start));
    out.append(repl);
    start = j + old.size();
  }
  out.append(s.substr(start));
  return out;
}

std::string Repeat(std::string_view s, size_t count) {
  std::string out;
  out.reserve(s.size() * count);
  for (size_t i = 0; i < count; ++i) out.append(s);
  return out;
}

std::string_view TruncateRunes(std::string_view s, size_t n) {
  size_t i = 0;
  for (size_t k = 0; k < n && i < s.size(); ++k) i += DecodeRune(s, i).size;
  return s.substr(0, i);
}

// ---- strconv ----

const Error ErrSyntax = NewError("invalid syntax");
const Error ErrRange = NewError("value out of range");

// Causes other than the two shared ones, such as a base or bit size out of bounds, fall to the
// last line and keep their own text.
std::string NumError::Message() const {
  if (err_ == ErrRange) return Quote(num_) + " is out of range";
  if (err_ == ErrSyntax) {
    if (func_ == "ParseBool") return Quote(num_) + " is not true or false";
    if (func_ == "ParseFloat") return Quote(num_) + " is not a number";
    return Quote(num_) + " is not a whole number";
  }
  return "parsing " + Quote(num_) + ": " + err_.Message();
}

namespace {

Error NumErr(const char* func, std::string_view num, Error cause) {
  return MakeError<NumError>(func, std::string(num), std::move(cause));
}

// Useful only when the result is compared with letters, as other bytes change too: '\r' (0x0D)
// becomes '-'.
char Lower(char c) {
  return static_cast<char>(c | 0x20);
}

// The rule for "_" in number literals: each one sits between digits (a
// base prefix counts as a digit).
bool UnderscoreOK(std::string_view s) {
  // The class of the previous character: '^' start, '0' digit or prefix, '_' underscore, '!'
  // anything else. So "1_000" and "0x_1" pass, while "_1", "1__0", "1_" and "1_.5" fail.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s = s.substr(1);
  bool hex = false;
  if (s.size() >= 2 && s[0] == '0' &&
      (Lower(s[1]) == 'b' || Lower(s[1]) == 'o' || Lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = Lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    char c = s[i];
    if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw = '0';
      continue;
    }
    if (c == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// On ErrRange value is not zero but the largest that fits in the bit size, which ParseIntNamed
// relies on.
struct UintParse {
  uint64_t value = 0;
  Error cause;  // ErrSyntax, ErrRange or a base/bit-size error
};

UintParse ParseUintCore(std::string_view s, int base, int bits) {
  if (s.empty()) return {0, ErrSyntax};
  bool base0 = base == 0;
  std::string_view s0 = s;
  if (base == 0) {
    base = 10;
    // A prefix counts only with something after it, so "0x" is read as octal and fails at 'x'. A
    // lone "0" leaves s empty and the loop yields 0; "017" gives 15.
    if (s[0] == '0') {
      if (s.size() >= 3 && Lower(s[1]) == 'b') {
        base = 2;
        s = s.substr(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'o') {
        base = 8;
        s = s.substr(2);
      } else if (s.size() >= 3 && Lower(s[1]) == 'x') {
        base = 16;
        s = s.substr(2);
      } else {
        base = 8;
        s = s.substr(1);
      }
    }
  } else if (base < 2 || base > 36) {
    return {0, NewError("invalid base " + std::to_string(base))};
  }
  if (bits == 0) bits = 64;
  if (bits < 0 || bits > 64) return {0, NewError("invalid bit size " + std::to_string(bits))};
  const uint64_t max_u64 = std::numeric_limits<uint64_t>::max();
  // The smallest n for which n * base overflows 64 bits; in base 10 it is 1844674407370955162.
  uint64_t cutoff = max_u64 / static_cast<uint64_t>(base) + 1;
  uint64_t max_val = bits == 64 ? max_u64 : (uint64_t{1} << bits) - 1;
  bool underscores = false;
  uint64_t n = 0;
  for (char c : s) {
    int d;
    if (c == '_' && base0) {
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (Lower(c) >= 'a' && Lower(c) <= 'z') {
      d = Lower(c) - 'a' + 10;
    } else {
      return {0, ErrSyntax};
    }
    if (d >= base) return {0, ErrSyntax};
    if (n >= cutoff) return {max_val, ErrRange};
    n *= static_cast<uint64_t>(base);
    uint64_t n1 = n + static_cast<uint64_t>(d);
    // n1 < n catches an addition that wraps at 64 bits, n1 > max_val the narrower sizes: "256"
    // with 8 bits reaches 250 + 6 and returns 255 with ErrRange.
    if (n1 < n || n1 > max_val) return {max_val, ErrRange};
    n = n1;
  }
  // The loop skipped underscores wherever they stood; their places are judged here, on s0, which
  // still has its prefix.
  if (underscores && !UnderscoreOK(s0)) return {0, ErrSyntax};
  return {n, Error()};
}

}  // namespace

Result<uint64_t> ParseUint(std::string_view s, int base, int bits) {
  auto r = ParseUintCore(s, base, bits);
  if (r.cause) return Fail(NumErr("ParseUint", s, r.cause));
  return r.value;
}

namespace {
Result<int64_t> ParseIntNamed(const char* func, std::string_view s, int base, int bits) {
  if (s.empty()) return Fail(NumErr(func, s, ErrSyntax));
  std::string_view body = s;
  bool neg = false;
  if (body[0] == '+') {
    body = body.substr(1);
  } else if (body[0] == '-') {
    neg = true;
    body = body.substr(1);
  }
  auto r = ParseUintCore(body, base, bits);
  // A range error is let through with its capped value for the limits below to report: "300" with
  // 8 bits arrives as 255, above 128 for either sign.
  if (r.cause && r.cause != ErrRange) return Fail(NumErr(func, s, r.cause));
  if (bits == 0) bits = 64;
  // The negative side reaches one further: with 8 bits cutoff is 128, so "-128" passes and "128"
  // does not.
  uint64_t cutoff = uint64_t{1} << (bits - 1);
  if (!neg && r.value >= cutoff) return Fail(NumErr(func, s, ErrRange));
  if (neg && r.value > cutoff) return Fail(NumErr(func, s, ErrRange));
  // Negated while unsigned, since 2^63 does not fit in int64_t; the wrapped value converts to the
  // minimum.
  if (neg) return static_cast<int64_t>(0 - r.value);
  return static_cast<int64_t>(r.value);
}
}  // namespace

Result<int64_t> ParseInt(std::string_view s, int base, int bits) {
  return ParseIntNamed("ParseInt", s, base, bits);
}

Result<int64_t> Atoi(std::string_view s) {
  return ParseIntNamed("Atoi", s, 10, 0);
}

namespace {

bool EqualFoldASCII(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (Lower(a[i]) != Lower(b[i])) return false;
  return true;
}

// Checks s against the float literal grammar and returns it without
// underscores, ready for strtod; empty when the syntax is wrong.
std::string CleanFloat(std::string_view s) {
  size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  bool hex = false;
  if (i + 2 < s.size() && s[i] == '0' && Lower(s[i + 1]) == 'x') {
    hex = true;
    i += 2;
  }
  bool saw_dot = false, saw_digits = false, underscores = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c == '_') {
      underscores = true;
    } else if (c == '.') {
      if (saw_dot) break;
      saw_dot = true;
    } else if ((c >= '0' && c <= '9') || (hex && Lower(c) >= 'a' && Lower(c) <= 'f')) {
      saw_digits = true;
    } else {
      break;
    }
  }
  if (!saw_digits) return {};
  // A hexadecimal number must have a 'p' exponent: "0x1p-2" is 0.25 and "0x1" is rejected. The
  // marker differs because 'e' is itself a hexadecimal digit.
  if (i < s.size() && Lower(s[i]) == (hex ? 'p' : 'e')) {
    ++i;
    if (i >= s.size()) return {};
    if (s[i] == '+' || s[i] == '-') ++i;
    if (i >= s.size() || s[i] < '0' || s[i] > '9') return {};
    for (; i < s.size() && ((s[i] >= '0' && s[i] <= '9') || s[i] == '_'); ++i)
      if (s[i] == '_') underscores = true;
  } else if (hex) {
    return {};
  }
  if (i != s.size()) return {};
  if (underscores && !UnderscoreOK(s)) return {};
  std::string out;
  for (char c : s)
    if (c != '_') out += c;
  return out;
}

// The C library takes the decimal point from the locale; a fixed "C" locale keeps "1.5" readable
// whatever the process has set. Made on first use and kept until exit.
locale_t CLocale() {
  static locale_t loc = newlocale(LC_ALL_MASK, "C", nullptr);
  return loc;
}

}  // namespace

Result<double> ParseFloat(std::string_view s, int bits) {
  // inf, infinity and nan, in any case; only the infinities take a sign.
  {
    std::string_view t = s;
    double sign = 1;
    bool had_sign = false;
    if (!t.empty() && (t[0] == '+' || t[0] == '-')) {
      sign = t[0] == '-' ? -1 : 1;
      had_sign = true;
      t = t.substr(1);
    }
    if (EqualFoldASCII(t, "inf") || EqualFoldASCII(t, "infinity"))
      return sign * std::numeric_limits<double>::infinity();
    // A signed nan falls through to CleanFloat, which finds no digits, so it fails as bad syntax.
    if (!had_sign && EqualFoldASCII(t, "nan")) return std::numeric_limits<double>::quiet_NaN();
  }
  std::string clean = CleanFloat(s);
  if (clean.empty()) return Fail(NumErr("ParseFloat", s, ErrSyntax));
  errno = 0;
  double v;
  if (bits == 32) {
    v = strtof_l(clean.c_str(), nullptr, CLocale());
  } else {
    v = strtod_l(clean.c_str(), nullptr, CLocale());
  }
  // The named infinities have returned already, so one here means overflow, as with "1e400". A
  // value too small is no error and comes back as zero or close to it.
  if (std::isinf(v)) return Fail(NumErr("ParseFloat", s, ErrRange));
  return v;
}

Result<bool> ParseBool(std::string_view s) {
  if (s == "1" || s == "t" || s == "T" || s == "TRUE" || s == "true" || s == "True") return true;
  if (s == "0" || s == "f" || s == "F" || s == "FALSE" || s == "false" || s == "False")
    return false;
  return Fail(NumErr("ParseBool", s, ErrSyntax));
}

std::string FormatUint(uint64_t u, int base) {
  if (base < 2 || base > 36) base = 10;
  static constexpr char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
  // Base 2 needs up to 64 digits. They come lowest first, so the buffer fills from its end, and
  // the do-while makes 0 give "0".
  char buf[65];
  size_t i = sizeof buf;
  do {
    buf[--i] = kDigits[u % static_cast<uint64_t>(base)];
    u /= static_cast<uint64_t>(base);
  } while (u);
  return std::string(buf + i, sizeof buf - i);
}

std::string FormatInt(int64_t i, int base) {
  // Negating as unsigned also covers the minimum, whose magnitude 2^63 does not fit in int64_t.
  if (i < 0) return "-" + FormatUint(0 - static_cast<uint64_t>(i), base);
  return FormatUint(static_cast<uint64_t>(i), base);
}

std::string Itoa(int64_t i) {
  return FormatInt(i, 10);
}

}  // namespace quarn::lib::base
