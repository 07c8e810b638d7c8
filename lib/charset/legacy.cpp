#include "lib/charset/legacy.h"

#include <algorithm>
#include <cstdint>
#include <iterator>

#include "lib/base/utf8.h"

namespace quarn::lib::charset {
namespace {

#include "lib/charset/indexes.inc"

using base::AppendRune;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

unsigned Byte(std::string_view s, size_t i) {
  return static_cast<unsigned char>(s[i]);
}

bool In(unsigned b, unsigned lo, unsigned hi) {
  return b >= lo && b <= hi;
}

// The code point of pointer in a dense index, 0 for none.
template <size_t N>
char32_t IndexCodePoint(const uint16_t (&index)[N], uint32_t first, uint32_t pointer) {
  if (pointer < first || pointer - first >= N) return 0;
  return index[pointer - first];
}

char32_t Jis0208(uint32_t p) {
  return IndexCodePoint(kJis0208, kJis0208First, p);
}
char32_t Jis0212(uint32_t p) {
  return IndexCodePoint(kJis0212, kJis0212First, p);
}

char32_t Big5CodePoint(uint32_t p) {
  char32_t c = IndexCodePoint(kBig5, kBig5First, p);
  uint32_t i = p - kBig5First;
  if (c != 0 && (kBig5Plane2[i / 32] >> (i % 32) & 1)) c += 0x20000;
  return c;
}

char32_t RangesCodePoint(uint32_t p) {
  if ((p > 39419 && p < 189000) || p > 1237575) return 0;
  if (p == 7457) return 0xE7C7;
  auto it = std::upper_bound(std::begin(kGb18030Ranges), std::end(kGb18030Ranges), p,
                             [](uint32_t v, const RangeRow& r) { return v < r.pointer; });
  --it;  // the first row has pointer 0
  return it->code_point + (p - it->pointer);
}

// A failed multi-byte sequence: U+FFFD, and an ASCII byte that ended it
// decodes again on its own (the standard puts it back in the input, where
// it can only be read as ASCII).
void Fail(std::string& out, unsigned b) {
  out += kReplacement;
  if (b < 0x80) out += static_cast<char>(b);
}

void Emit(std::string& out, char32_t c, unsigned b) {
  if (c != 0)
    AppendRune(out, c);
  else
    Fail(out, b);
}

void SingleByte(const SingleByteTable& t, std::string_view s, std::string& out) {
  // The UTF-8 form of each high byte (U+FFFD for none), then the output's
  // exact size, then plain stores: growing a large string copies it and
  // touches fresh pages each time.
  struct Form {
    char bytes[3];
    uint8_t width;
  } forms[128];
  for (size_t i = 0; i < 128; ++i) {
    std::string u;
    AppendRune(u, t.high[i] != 0 ? t.high[i] : 0xFFFD);
    std::copy(u.begin(), u.end(), forms[i].bytes);
    forms[i].width = static_cast<uint8_t>(u.size());
  }
  size_t size = 0;
  for (char ch : s) {
    unsigned b = static_cast<unsigned char>(ch);
    size += b < 0x80 ? 1 : forms[b - 0x80].width;
  }
  size_t at = out.size();
  out.resize(at + size);
  char* o = out.data() + at;
  for (char ch : s) {
    unsigned b = static_cast<unsigned char>(ch);
    if (b < 0x80) {
      *o++ = ch;
      continue;
    }
    const Form& f = forms[b - 0x80];
    o[0] = f.bytes[0];
    o[1] = f.bytes[1];
    if (f.width == 3) o[2] = f.bytes[2];
    o += f.width;
  }
}

void Gb18030(std::string_view s, std::string& out) {
  unsigned first = 0, second = 0, third = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned b = Byte(s, i);
    if (third != 0) {
      if (!In(b, 0x30, 0x39)) {
        // second, third and b are read again.
        i -= 3;
        first = second = third = 0;
        out += kReplacement;
        continue;
      }
      uint32_t p = (first - 0x81) * 12600 + (second - 0x30) * 1260 + (third - 0x81) * 10 + b - 0x30;
      first = second = third = 0;
      char32_t c = RangesCodePoint(p);
      if (c != 0)
        AppendRune(out, c);
      else
        out += kReplacement;
      continue;
    }
    if (second != 0) {
      if (In(b, 0x81, 0xFE)) {
        third = b;
        continue;
      }
      // second and b are read again.
      i -= 2;
      first = second = 0;
      out += kReplacement;
      continue;
    }
    if (first != 0) {
      if (In(b, 0x30, 0x39)) {
        second = b;
        continue;
      }
      unsigned lead = first;
      first = 0;
      char32_t c = 0;
      if (In(b, 0x40, 0x7E) || In(b, 0x80, 0xFE)) {
        uint32_t p = (lead - 0x81) * 190 + (b - (b < 0x7F ? 0x40 : 0x41));
        c = IndexCodePoint(kGb18030, kGb18030First, p);
      }
      Emit(out, c, b);
      continue;
    }
    if (b < 0x80)
      out += static_cast<char>(b);
    else if (b == 0x80)
      AppendRune(out, 0x20AC);
    else if (b != 0xFF)
      first = b;
    else
      out += kReplacement;
  }
  if (first != 0 || second != 0 || third != 0) out += kReplacement;
}

// Returned by a pair function that wrote its pair itself.
constexpr char32_t kWritten = 0xFFFFFFFF;

// The shape of the two-byte decoders: first(b, out) decodes a byte with no
// lead before it and is true when b is a lead instead; pair(lead, b, out)
// gives the code point of a lead and the byte after it (0 for none, or
// kWritten). A lead at the end is an error.
template <class First, class Pair>
void LeadTrail(std::string_view s, std::string& out, First first, Pair pair) {
  unsigned lead = 0;
  for (char ch : s) {
    unsigned b = static_cast<unsigned char>(ch);
    if (lead != 0) {
      char32_t c = pair(lead, b, out);
      lead = 0;
      if (c != kWritten) Emit(out, c, b);
    } else if (first(b, out)) {
      lead = b;
    }
  }
  if (lead != 0) out += kReplacement;
}

// ASCII, or a lead byte in 0x81-0xFE.
bool AsciiOrLead(unsigned b, std::string& out) {
  if (In(b, 0x81, 0xFE)) return true;
  if (b < 0x80)
    out += static_cast<char>(b);
  else
    out += kReplacement;
  return false;
}

void Big5(std::string_view s, std::string& out) {
  LeadTrail(s, out, AsciiOrLead, [](unsigned l, unsigned b, std::string& out) -> char32_t {
    if (!In(b, 0x40, 0x7E) && !In(b, 0xA1, 0xFE)) return 0;
    uint32_t p = (l - 0x81) * 157 + (b - (b < 0x7F ? 0x40 : 0x62));
    // Four pointers decode to a letter and a combining mark.
    const char* two = p == 1133   ? "\xC3\x8A\xCC\x84"  // U+00CA U+0304
                      : p == 1135 ? "\xC3\x8A\xCC\x8C"  // U+00CA U+030C
                      : p == 1164 ? "\xC3\xAA\xCC\x84"  // U+00EA U+0304
                      : p == 1166 ? "\xC3\xAA\xCC\x8C"  // U+00EA U+030C
                                  : nullptr;
    if (two == nullptr) return Big5CodePoint(p);
    out += two;
    return kWritten;
  });
}

void EucJp(std::string_view s, std::string& out) {
  unsigned lead = 0;
  bool jis0212 = false;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned b = Byte(s, i);
    if (lead == 0x8E && In(b, 0xA1, 0xDF)) {
      lead = 0;
      AppendRune(out, 0xFF61 - 0xA1 + b);
      continue;
    }
    if (lead == 0x8F && In(b, 0xA1, 0xFE)) {
      jis0212 = true;
      lead = b;
      continue;
    }
    if (lead != 0) {
      unsigned l = lead;
      lead = 0;
      char32_t c = 0;
      if (In(l, 0xA1, 0xFE) && In(b, 0xA1, 0xFE)) {
        uint32_t p = (l - 0xA1) * 94 + b - 0xA1;
        c = jis0212 ? Jis0212(p) : Jis0208(p);
      }
      jis0212 = false;
      Emit(out, c, b);
      continue;
    }
    if (b < 0x80)
      out += static_cast<char>(b);
    else if (b == 0x8E || b == 0x8F || In(b, 0xA1, 0xFE))
      lead = b;
    else
      out += kReplacement;
  }
  if (lead != 0) out += kReplacement;
}

void ShiftJis(std::string_view s, std::string& out) {
  auto first = [](unsigned b, std::string& out) {
    if (In(b, 0x81, 0x9F) || In(b, 0xE0, 0xFC)) return true;
    if (b <= 0x80)
      AppendRune(out, b);
    else if (In(b, 0xA1, 0xDF))
      AppendRune(out, 0xFF61 - 0xA1 + b);
    else
      out += kReplacement;
    return false;
  };
  LeadTrail(s, out, first, [](unsigned l, unsigned b, std::string&) -> char32_t {
    if (!In(b, 0x40, 0x7E) && !In(b, 0x80, 0xFC)) return 0;
    uint32_t p = (l - (l < 0xA0 ? 0x81 : 0xC1)) * 188 + b - (b < 0x7F ? 0x40 : 0x41);
    // The user-defined area maps to private use.
    return In(p, 8836, 10715) ? 0xE000 - 8836 + p : Jis0208(p);
  });
}

void EucKr(std::string_view s, std::string& out) {
  LeadTrail(s, out, AsciiOrLead, [](unsigned l, unsigned b, std::string&) -> char32_t {
    return In(b, 0x41, 0xFE) ? IndexCodePoint(kEucKr, kEucKrFirst, (l - 0x81) * 190 + b - 0x41) : 0;
  });
}

void Iso2022Jp(std::string_view s, std::string& out) {
  enum State { kAscii, kRoman, kKatakana, kLeadByte, kTrailByte, kEscapeStart, kEscape };
  State state = kAscii, output_state = kAscii;
  unsigned lead = 0;
  bool output = false;  // the last thing read was an escape sequence
  // i == s.size() is the end of the input, which some states must see.
  for (size_t i = 0; i <= s.size(); ++i) {
    bool end = i == s.size();
    unsigned b = end ? 0 : Byte(s, i);
    switch (state) {
      case kAscii:
      case kRoman:
      case kKatakana:
      case kLeadByte:
        if (end) return;
        if (b == 0x1B) {
          state = kEscapeStart;
          continue;
        }
        output = false;
        if (state == kAscii && b <= 0x7F && b != 0x0E && b != 0x0F) {
          out += static_cast<char>(b);
        } else if (state == kRoman && b <= 0x7F && b != 0x0E && b != 0x0F) {
          if (b == 0x5C)
            out += "\xC2\xA5";  // U+00A5
          else if (b == 0x7E)
            out += "\xE2\x80\xBE";  // U+203E
          else
            out += static_cast<char>(b);
        } else if (state == kKatakana && In(b, 0x21, 0x5F)) {
          AppendRune(out, 0xFF61 - 0x21 + b);
        } else if (state == kLeadByte && In(b, 0x21, 0x7E)) {
          lead = b;
          state = kTrailByte;
        } else {
          out += kReplacement;
        }
        continue;
      case kTrailByte:
        if (!end && b == 0x1B) {
          state = kEscapeStart;
          out += kReplacement;
          continue;
        }
        state = kLeadByte;
        if (!end && In(b, 0x21, 0x7E)) {
          char32_t c = Jis0208((lead - 0x21) * 94 + b - 0x21);
          if (c != 0) {
            AppendRune(out, c);
            continue;
          }
        }
        out += kReplacement;
        if (end) return;
        continue;
      case kEscapeStart:
        if (!end && (b == 0x24 || b == 0x28)) {
          lead = b;
          state = kEscape;
          continue;
        }
        if (!end) --i;  // b is read again
        output = false;
        state = output_state;
        out += kReplacement;
        continue;
      case kEscape: {
        unsigned l = lead;
        lead = 0;
        bool known = true;
        State next = kAscii;
        if (!end && l == 0x28 && b == 0x42)
          next = kAscii;
        else if (!end && l == 0x28 && b == 0x4A)
          next = kRoman;
        else if (!end && l == 0x28 && b == 0x49)
          next = kKatakana;
        else if (!end && l == 0x24 && (b == 0x40 || b == 0x42))
          next = kLeadByte;
        else
          known = false;
        if (known) {
          state = output_state = next;
          // Two escape sequences in a row are an error.
          if (output) out += kReplacement;
          output = true;
          continue;
        }
        // The byte after ESC, and b, are read again.
        i -= 2;
        output = false;
        state = output_state;
        out += kReplacement;
        continue;
      }
    }
  }
}

const SingleByteTable* FindSingleByte(std::string_view name) {
  for (const auto& t : kSingleByte)
    if (std::string_view(t.name) == name) return &t;
  return nullptr;
}

}  // namespace

std::optional<std::string> DecodeLegacy(std::string_view name, std::string_view bytes) {
  std::string out;
  if (const SingleByteTable* t = FindSingleByte(name)) {
    SingleByte(*t, bytes, out);
    return out;
  }
  void (*decode)(std::string_view, std::string&) = nullptr;
  if (name == "gbk" || name == "gb18030")
    decode = Gb18030;
  else if (name == "big5")
    decode = Big5;
  else if (name == "euc-jp")
    decode = EucJp;
  else if (name == "iso-2022-jp")
    decode = Iso2022Jp;
  else if (name == "shift_jis")
    decode = ShiftJis;
  else if (name == "euc-kr")
    decode = EucKr;
  else
    return std::nullopt;
  out.reserve(bytes.size() * 3 / 2);
  decode(bytes, out);
  return out;
}

}  // namespace quarn::lib::charset
