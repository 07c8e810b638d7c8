/*
 * Turns values into text by printf-style verbs, quotes strings and runes, prints and parses
 * durations, and prints floats in their shortest form. Format walks the format string, gathers
 * flags, width and precision into a VerbSpec and hands one argument per verb to FormatOne, which
 * picks a renderer by the argument's kind. The rendered body then goes through Pad, where the
 * width is applied. Errors given to %w are collected beside the text, so that Errorf can wrap
 * them. Quote and QuoteRune share AppendEscapedRune, while ParseDuration quotes its input through
 * TimeQuote.
 */
#include "lib/base/format.h"

#include <unicode/uchar.h>

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "lib/base/utf8.h"

namespace quarn::lib::base {

namespace {

constexpr char kLowerHex[] = "0123456789abcdef";
constexpr char kUpperHex[] = "0123456789ABCDEF";

// The order of the tests matters: the double quote and the backslash are printable themselves, so
// they must get their backslash before the printable test lets them through bare.
void AppendEscapedRune(std::string& out, char32_t r, bool ascii_only) {
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (ascii_only ? (r < 0x80 && IsPrint(r)) : IsPrint(r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a':
      out += "\\a";
      return;
    case '\b':
      out += "\\b";
      return;
    case '\f':
      out += "\\f";
      return;
    case '\n':
      out += "\\n";
      return;
    case '\r':
      out += "\\r";
      return;
    case '\t':
      out += "\\t";
      return;
    case '\v':
      out += "\\v";
      return;
    default:
      break;
  }
  if (r < ' ' || r == 0x7f) {
    out += "\\x";
    out += kLowerHex[(r >> 4) & 0xF];
    out += kLowerHex[r & 0xF];
    return;
  }
  // Surrogates and values past the last code point have no valid escape, so they are replaced
  // before the length of the escape is chosen.
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  if (r < 0x10000) {
    out += "\\u";
    // Shifts of 12, 8, 4 and 0 take the hex digits from high to low, so U+00A0 gives 00a0.
    for (int s = 12; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
  } else {
    out += "\\U";
    for (int s = 28; s >= 0; s -= 4) out += kLowerHex[(r >> s) & 0xF];
  }
}

std::string QuoteWith(std::string_view s, bool ascii_only) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    // A size of 1 with kRuneError marks a byte that does not decode. A real U+FFFD takes three
    // bytes, so it goes to the other branch and prints as itself.
    if (d.size == 1 && d.rune == kRuneError) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      out += "\\x";
      out += kLowerHex[c >> 4];
      out += kLowerHex[c & 0xF];
    } else {
      AppendEscapedRune(out, d.rune, ascii_only);
    }
    i += d.size;
  }
  out += '"';
  return out;
}

// The quoting used in the time parser's error texts.
std::string TimeQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t i = 0; i < s.size();) {
    auto d = DecodeRune(s, i);
    // Anything outside ASCII is escaped byte by byte, so µ becomes \xc2\xb5 here, where Quote
    // would keep it.
    if (d.rune >= 0x80 || d.rune < ' ') {
      for (size_t j = 0; j < d.size; ++j) {
        unsigned char c = static_cast<unsigned char>(s[i + j]);
        out += "\\x";
        out += kLowerHex[c >> 4];
        out += kLowerHex[c & 0xF];
      }
    } else {
      if (d.rune == '"' || d.rune == '\\') out += '\\';
      out += static_cast<char>(d.rune);
    }
    i += d.size;
  }
  out += '"';
  return out;
}

// What stands between a % and its verb, and the verb. Width and precision are -1 when absent,
// because 0 has a meaning of its own: %.0s prints an empty string.
struct VerbSpec {
  bool minus = false, plus = false, sharp = false, zero = false, space = false;
  int width = -1;
  int prec = -1;
  char verb = 'v';
};

// Width counts characters, and a body that is already wide enough is written whole, never cut. The
// minus flag wins over the zero flag, and zeros are used only for numeric bodies.
void Pad(std::string& out, std::string_view body, const VerbSpec& sp, bool numeric) {
  size_t n = RuneCount(body);
  if (sp.width < 0 || n >= static_cast<size_t>(sp.width)) {
    out += body;
    return;
  }
  size_t pad = static_cast<size_t>(sp.width) - n;
  if (sp.minus) {
    out += body;
    out.append(pad, ' ');
  } else if (sp.zero && numeric) {
    // The sign has to stay in front of the zeros: -42 in width 5 has 3 characters, so 2 zeros go
    // in after the minus, giving -0042.
    size_t sign = (!body.empty() && (body[0] == '-' || body[0] == '+' || body[0] == ' ')) ? 1 : 0;
    out += body.substr(0, sign);
    out.append(pad, '0');
    out += body.substr(sign);
  } else {
    out.append(pad, ' ');
    out += body;
  }
}

// Steps over whole characters, so the cut never falls inside one: precision 1 of "éa" keeps both
// bytes of é. A negative precision means no limit.
std::string Truncated(std::string_view s, int prec) {
  if (prec < 0) return std::string(s);
  size_t i = 0;
  for (int n = 0; n < prec && i < s.size(); ++n) i += DecodeRune(s, i).size;
  return std::string(s.substr(0, i));
}

// Fills the buffer from its end, since division yields the lowest digit first. The sign comes
// apart from the magnitude because that of the lowest int64 does not fit in an int64.
std::string IntText(uint64_t mag, bool neg, const VerbSpec& sp) {
  int base = (sp.verb == 'x' || sp.verb == 'X') ? 16 : 10;
  const char* tab = sp.verb == 'X' ? kUpperHex : kLowerHex;
  char buf[96];
  char* end = buf + sizeof buf;
  char* p = end;
  // The loop body runs at least once, so that zero prints as 0 and not as nothing.
  do {
    *--p = tab[mag % static_cast<unsigned>(base)];
    mag /= static_cast<unsigned>(base);
  } while (mag);
  // Precision is a least number of digits: %.3d of 7 gives 007. The cap of 64 leaves room in buf
  // for the 0x prefix and a sign, 67 characters at most.
  int prec = std::min(sp.prec, 64);
  while (end - p < prec) *--p = '0';
  if (base == 16 && sp.sharp) {
    *--p = sp.verb == 'X' ? 'X' : 'x';
    *--p = '0';
  }
  if (neg)
    *--p = '-';
  else if (sp.plus)
    *--p = '+';
  else if (sp.space)
    *--p = ' ';
  return std::string(p, end);
}

// Without a precision, %g takes the shortest digits from FormatFloat, as %v does; the other finite
// cases go through snprintf. NaN and infinities are settled first, so their spelling does not
// depend on the C library.
std::string FloatText(double f, const VerbSpec& sp) {
  std::string body;
  if (std::isnan(f)) {
    body = "NaN";
  } else if (std::isinf(f)) {
    body = f < 0 ? "-Inf" : (sp.plus ? "+Inf" : "+Inf");
    if (!sp.plus && f > 0) body = "+Inf";
  } else if (sp.verb == 'v' || ((sp.verb == 'g' || sp.verb == 'G') && sp.prec < 0)) {
    body = FormatFloat(f);
    if (sp.verb == 'G')
      for (auto& c : body) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  } else {
    // Builds a small format such as "%.2f" for snprintf; without a given precision it asks for 6
    // decimals, as printf does.
    char fmt[32];
    char verb = sp.verb == 'F' ? 'f' : sp.verb;
    std::snprintf(fmt, sizeof fmt, "%%.%d%c", sp.prec < 0 ? 6 : sp.prec, verb);
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, f);
    body = buf;
  }
  if (sp.plus && !body.empty() && body[0] != '-' && body[0] != '+') body.insert(body.begin(), '+');
  return body;
}

std::string StringsText(const std::vector<std::string>& v, bool quote) {
  std::string out = "[";
  for (size_t i = 0; i < v.size(); ++i) {
    if (i) out += ' ';
    out += quote ? Quote(v[i]) : v[i];
  }
  out += ']';
  return out;
}

std::string HexOf(std::string_view s, bool upper) {
  std::string out;
  const char* tab = upper ? kUpperHex : kLowerHex;
  for (unsigned char c : s) {
    out += tab[c >> 4];
    out += tab[c & 0xF];
  }
  return out;
}

// Chooses by kind first and by verb second. For strings and errors, a verb without a branch of its
// own gives the plain text, which is how %s and %v are served.
void FormatOne(std::string& out, const VerbSpec& sp, fmt_detail::Arg& a,
               std::vector<Error>& wrapped) {
  using fmt_detail::Kind;
  switch (a.kind) {
    case Kind::Str:
    case Kind::Obj: {
      // MakeArg puts chars and String() results in owned, while str only points at the caller's
      // text, which must therefore live until formatting is done.
      std::string_view s =
          a.kind == Kind::Obj || !a.owned.empty() ? std::string_view(a.owned) : a.str;
      if (sp.verb == 'q')
        return Pad(out,
                   sp.plus ? QuoteToASCII(Truncated(s, sp.prec)) : Quote(Truncated(s, sp.prec)), sp,
                   false);
      if (sp.verb == 'x' || sp.verb == 'X') return Pad(out, HexOf(s, sp.verb == 'X'), sp, false);
      return Pad(out, Truncated(s, sp.prec), sp, false);
    }
    case Kind::Err: {
      // A %w error is both recorded and printed as %s would print it. An empty error prints a
      // marker without padding and is not recorded.
      if (sp.verb == 'w') {
        if (!a.err) return out.append("%!w(<nil>)"), void();
        wrapped.push_back(a.err);
      }
      std::string m = a.err.Message();
      if (sp.verb == 'q') return Pad(out, Quote(m), sp, false);
      if (sp.verb == 'x' || sp.verb == 'X') return Pad(out, HexOf(m, sp.verb == 'X'), sp, false);
      return Pad(out, Truncated(m, sp.prec), sp, false);
    }
    case Kind::Int:
    case Kind::Uint: {
      bool neg = a.kind == Kind::Int && a.i < 0;
      // Negating in unsigned arithmetic is defined for the lowest int64 too and gives 2^63, where
      // -a.i would overflow.
      uint64_t mag = a.kind == Kind::Uint
                         ? a.u
                         : (neg ? 0 - static_cast<uint64_t>(a.i) : static_cast<uint64_t>(a.i));
      if (sp.verb == 'c') return Pad(out, EncodeRune(static_cast<char32_t>(mag)), sp, false);
      if (sp.verb == 'q') return Pad(out, QuoteRune(static_cast<char32_t>(mag)), sp, false);
      return Pad(out, IntText(mag, neg, sp), sp, true);
    }
    case Kind::Float:
      return Pad(out, FloatText(a.f, sp), sp, true);
    case Kind::Bool:
      return Pad(out, a.b ? "true" : "false", sp, false);
    case Kind::Dur:
      // %d prints the bare count of nanoseconds, so 1µs gives 1000; other verbs print the unit
      // form.
      if (sp.verb == 'd')
        return Pad(out, IntText(a.i < 0 ? 0 - static_cast<uint64_t>(a.i) : a.i, a.i < 0, sp), sp,
                   true);
      return Pad(out, DurationString(Duration(a.i)), sp, false);
    case Kind::Strs:
      return Pad(out, StringsText(*a.strs, sp.verb == 'q'), sp, false);
  }
}

}  // namespace

namespace fmt_detail {

// Reads the same grammar as CheckFormat in format.h: flags, width, precision, verb. The two must
// change together, or the compile-time check would pair verbs with arguments differently from this
// loop.
Formatted Format(std::string_view f, std::vector<Arg>& args) {
  Formatted r;
  std::string& out = r.text;
  out.reserve(f.size() + 16 * args.size());
  size_t arg = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    char c = f[i];
    if (c != '%') {
      out += c;
      continue;
    }
    ++i;
    VerbSpec sp;
    // Flags may come in any order. A 0 here is a flag, so %05d reads as the zero flag and width 5.
    for (; i < f.size(); ++i) {
      char fl = f[i];
      if (fl == '-')
        sp.minus = true;
      else if (fl == '+')
        sp.plus = true;
      else if (fl == '#')
        sp.sharp = true;
      else if (fl == '0')
        sp.zero = true;
      else if (fl == ' ')
        sp.space = true;
      else
        break;
    }
    if (i < f.size() && f[i] >= '0' && f[i] <= '9') {
      // The -1 marker must go before digits are added: starting from it, the 5 of %5d would give
      // -5.
      sp.width = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') sp.width = sp.width * 10 + (f[i++] - '0');
    }
    if (i < f.size() && f[i] == '.') {
      ++i;
      // A dot without digits means precision 0, so %.f prints no decimals.
      sp.prec = 0;
      while (i < f.size() && f[i] >= '0' && f[i] <= '9') sp.prec = sp.prec * 10 + (f[i++] - '0');
    }
    // The text ended before a verb came. CheckFormat refuses such a format at compile time, but
    // SprintfRuntime can bring one here.
    if (i >= f.size()) {
      out += "%!(NOVERB)";
      break;
    }
    sp.verb = f[i];
    if (sp.verb == '%') {
      out += '%';
      continue;
    }
    // A verb without an argument leaves a marker such as %!d(MISSING) and formatting goes on;
    // surplus arguments are ignored.
    if (arg >= args.size()) {
      out += "%!";
      out += sp.verb;
      out += "(MISSING)";
      continue;
    }
    FormatOne(out, sp, args[arg++], r.wrapped);
  }
  return r;
}

}  // namespace fmt_detail

// Keeps only the text, so %w prints the error here but wraps nothing.
std::string SprintfRuntime(std::string_view fmt, std::vector<fmt_detail::Arg> args) {
  return fmt_detail::Format(fmt, args).text;
}

// Goes by the Unicode general category. Other spaces such as U+00A0 fall to the default along with
// controls, format characters and unassigned code points, which is why Quote escapes them.
bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  if (r > kMaxRune) return false;
  switch (u_charType(static_cast<UChar32>(r))) {
    case U_UPPERCASE_LETTER:
    case U_LOWERCASE_LETTER:
    case U_TITLECASE_LETTER:
    case U_MODIFIER_LETTER:
    case U_OTHER_LETTER:
    case U_NON_SPACING_MARK:
    case U_ENCLOSING_MARK:
    case U_COMBINING_SPACING_MARK:
    case U_DECIMAL_DIGIT_NUMBER:
    case U_LETTER_NUMBER:
    case U_OTHER_NUMBER:
    case U_CONNECTOR_PUNCTUATION:
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_MATH_SYMBOL:
    case U_CURRENCY_SYMBOL:
    case U_MODIFIER_SYMBOL:
    case U_OTHER_SYMBOL:
      return true;
    default:
      return false;
  }
}

std::string Quote(std::string_view s) {
  return QuoteWith(s, false);
}
std::string QuoteToASCII(std::string_view s) {
  return QuoteWith(s, true);
}

std::string QuoteRune(char32_t r) {
  if (r > kMaxRune || (r >= 0xD800 && r <= 0xDFFF)) r = kRuneError;
  std::string out = "'";
  // Inside single quotes the roles swap: ' needs the backslash and " stands bare.
  // AppendEscapedRune would do the opposite, so both are handled before it.
  if (r == '\'') {
    out += "\\'";
  } else if (r == '"') {
    out += '"';
  } else {
    AppendEscapedRune(out, r, false);
  }
  out += '\'';
  return out;
}

// Builds the text from its last character to its first and reverses it at the end. For 1.5s the
// steps add "s", then "5.", then "1".
std::string DurationString(Duration d) {
  int64_t v = d.count();
  uint64_t u = static_cast<uint64_t>(v);
  bool neg = v < 0;
  if (neg) u = 0 - u;
  std::string rev;  // built backwards
  // Takes prec decimals off x and returns the whole part. Trailing zeros are skipped, and if every
  // decimal is zero the point is left out too.
  auto frac = [&](uint64_t x, int prec) {
    bool print = false;
    for (int i = 0; i < prec; ++i) {
      uint64_t digit = x % 10;
      print = print || digit != 0;
      if (print) rev += static_cast<char>('0' + digit);
      x /= 10;
    }
    if (print) rev += '.';
    return x;
  };
  auto integer = [&](uint64_t x) {
    if (x == 0) {
      rev += '0';
      return;
    }
    while (x) {
      rev += static_cast<char>('0' + x % 10);
      x /= 10;
    }
  };
  // Below one second the unit is chosen so that the whole part is at least 1: 1500 becomes 1.5µs.
  // Zero returns early, since it would otherwise print as 0ns.
  if (u < 1000000000ULL) {
    int prec = 0;
    rev += 's';
    if (u == 0) return "0s";
    if (u < 1000ULL) {
      prec = 0;
      rev += 'n';
    } else if (u < 1000000ULL) {
      prec = 3;
      rev += "\xB5\xC2";  // "µ" reversed
    } else {
      prec = 6;
      rev += 'm';
    }
    u = frac(u, prec);
    integer(u);
  } else {
    rev += 's';
    u = frac(u, 9);
    integer(u % 60);
    u /= 60;
    // The seconds are already written by now, even when zero, so 300 seconds give 5m0s. Hours are
    // not split into days: 72 hours give 72h0m0s.
    if (u > 0) {
      rev += 'm';
      integer(u % 60);
      u /= 60;
      if (u > 0) {
        rev += 'h';
        integer(u);
      }
    }
  }
  if (neg) rev += '-';
  return std::string(rev.rbegin(), rev.rend());
}

// Reads an optional sign and then number and unit pairs, adding them up as unsigned nanoseconds.
// The sign covers the whole sum, and units may repeat or come in any order. The untouched input
// stays in orig for the error texts.
Result<Duration> ParseDuration(std::string_view orig) {
  std::string_view s = orig;
  auto invalid = [&]() { return Fail(NewError("time: invalid duration " + TimeQuote(orig))); };
  uint64_t d = 0;
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  // Zero is the one number accepted without a unit; the sign is already gone, so "-0" passes too.
  if (s == "0") return Duration(0);
  if (s.empty()) return invalid();
  // One more than the largest int64, because the lowest duration has exactly this magnitude; the
  // end of the function refuses it without a minus.
  constexpr uint64_t kLimit = 1ULL << 63;
  while (!s.empty()) {
    uint64_t v = 0, f = 0;
    double scale = 1;
    if (!(s[0] == '.' || (s[0] >= '0' && s[0] <= '9'))) return invalid();
    size_t pl = s.size();
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
      // Testing before the multiplication keeps v * 10 plus a digit far below 2^64, so it cannot
      // wrap.
      if (v > kLimit / 10) return invalid();
      v = v * 10 + static_cast<uint64_t>(s[i] - '0');
      if (v > kLimit) return invalid();
    }
    s.remove_prefix(i);
    bool pre = pl != s.size();
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      size_t pl2 = s.size();
      size_t j = 0;
      bool overflow = false;
      for (; j < s.size() && s[j] >= '0' && s[j] <= '9'; ++j) {
        // Once f is full, further digits are consumed but not counted. f and scale stop growing
        // together, so their quotient stays right.
        if (overflow) continue;
        if (f > (kLimit - 1) / 10) {
          overflow = true;
          continue;
        }
        uint64_t y = f * 10 + static_cast<uint64_t>(s[j] - '0');
        if (y > kLimit) {
          overflow = true;
          continue;
        }
        f = y;
        scale *= 10;
      }
      s.remove_prefix(j);
      post = pl2 != s.size();
    }
    // Digits on one side of the point are enough: ".5h" and "1.h" pass, "." does not.
    if (!pre && !post) return invalid();
    size_t k = 0;
    // The unit runs up to the next digit or point, so "1h30m" yields "h" first. A space becomes
    // part of the name and makes the unit unknown.
    for (; k < s.size(); ++k) {
      char c = s[k];
      if (c == '.' || (c >= '0' && c <= '9')) break;
    }
    if (k == 0) return Fail(NewError("time: missing unit in duration " + TimeQuote(orig)));
    std::string_view unit_name = s.substr(0, k);
    s.remove_prefix(k);
    uint64_t unit = 0;
    if (unit_name == "ns")
      unit = 1;
    else if (unit_name == "us" || unit_name == "\xC2\xB5s" || unit_name == "\xCE\xBCs")
      unit = 1000;
    else if (unit_name == "ms")
      unit = 1000000;
    else if (unit_name == "s")
      unit = 1000000000ULL;
    else if (unit_name == "m")
      unit = 60ULL * 1000000000ULL;
    else if (unit_name == "h")
      unit = 3600ULL * 1000000000ULL;
    else
      return Fail(NewError("time: unknown unit " + TimeQuote(unit_name) + " in duration " +
                           TimeQuote(orig)));
    // Dividing the limit avoids an overflowing product: at most 2562047 hours fit, so 9999999999h
    // is refused.
    if (v > kLimit / unit) return invalid();
    v *= unit;
    if (f > 0) {
      // For 1.5s, f is 5 and scale is 10, which adds 5 * (1e9 / 10) = 500000000. The cast drops
      // what is left below a nanosecond.
      v += static_cast<uint64_t>(static_cast<double>(f) * (static_cast<double>(unit) / scale));
      if (v > kLimit) return invalid();
    }
    d += v;
    if (d > kLimit) return invalid();
  }
  // For d equal to 2^63 this gives the lowest int64; the same sum without a minus is one too large
  // and is refused next.
  if (neg) return Duration(static_cast<int64_t>(0 - d));
  if (d > kLimit - 1) return invalid();
  return Duration(static_cast<int64_t>(d));
}

// Lets to_chars find the shortest digits that read back to f, then lays them out anew: 1234567
// gives the digits 1234567 and exponent 6, printed as 1.234567e+06.
std::string FormatFloat(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f < 0 ? "-Inf" : "+Inf";
  if (f == 0) return std::signbit(f) ? "-0" : "0";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  // sci looks like "-d.ddde+XX"
  bool neg = sci[0] == '-';
  std::string body = neg ? sci.substr(1) : sci;
  size_t epos = body.find('e');
  std::string mant = body.substr(0, epos);
  int exp = std::stoi(body.substr(epos + 1));
  std::string digits;
  for (char c : mant)
    if (c != '.') digits += c;
  std::string out;
  // The exponent form is used below 1e-4 and from 1e6 on (shortest digits).
  constexpr int eprec = 6;
  // 0.0001 has exponent -4 and stays plain, while 0.00001 becomes 1e-05; the exponent is padded to
  // two digits.
  if (exp < -4 || exp >= eprec) {
    out = digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    out += 'e';
    out += exp < 0 ? '-' : '+';
    int ax = std::abs(exp);
    if (ax < 10) out += '0';
    out += std::to_string(ax);
  } else if (exp < 0) {
    // 0.05 has the digit 5 and exponent -2, so one zero goes between the point and the digits.
    out = "0." + std::string(static_cast<size_t>(-exp - 1), '0') + digits;
  } else {
    // Too few digits to reach the point are filled with zeros: 100 is the digit 1 with exponent 2.
    // Otherwise the point goes after exp + 1 digits, so 25 with exponent 0 gives 2.5.
    if (static_cast<int>(digits.size()) <= exp + 1) {
      out = digits + std::string(static_cast<size_t>(exp + 1) - digits.size(), '0');
    } else {
      out = digits.substr(0, static_cast<size_t>(exp + 1)) + "." +
            digits.substr(static_cast<size_t>(exp + 1));
    }
  }
  return neg ? "-" + out : out;
}

}  // namespace quarn::lib::base
