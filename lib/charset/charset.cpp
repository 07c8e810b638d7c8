/*
 * Works out which encoding a page's bytes are in and turns them into UTF-8. Sniff asks the
 * byte-order mark, the Content-Type value, the meta scan and the first bytes in turn, and stops at
 * the first that gives a name. Labels from outside pass through Lookup, so the later comparisons
 * deal in canonical names only. Both meta scans share ScanForMeta, which walks the markup with one
 * index that MetaCharset and GetAttribute move forward by reference. Decode then picks a decoder
 * by canonical name. No function keeps state between calls.
 */
#include "lib/charset/charset.h"

#include <algorithm>
#include <unordered_set>

#include "lib/base/format.h"
#include "lib/base/utf8.h"
#include "lib/charset/legacy.h"

namespace quarn::lib::charset {
namespace {

#include "lib/charset/labels.inc"

// Vertical tab is not in the set, which differs from isspace; the markup and header scans below
// split on exactly these five.
bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
// Folds ASCII letters only and ignores the locale; bytes from 0x80 up pass through unchanged.
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

using base::AppendRune;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Length of the valid UTF-8 sequence at s[i], or 0 when invalid; sets
// *partial when the bytes are a valid start cut by the end of s.
size_t SequenceLength(std::string_view s, size_t i, bool* partial) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    // After E0 a second byte below A0 would be an overlong form (E0 80 80 spells U+0000); after ED
    // one above 9F would spell a surrogate (ED A0 80 is U+D800).
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    // F0 needs a second byte of at least 90 to reach U+10000, and F4 at most 8F, since F4 90 80 80
    // would be U+110000.
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k < n; ++k) {
    if (i + k >= s.size()) {
      // Reached only when the bytes before the end were all in range, so E2 82 at the end is
      // partial, while E2 41 fails the range test below instead.
      if (partial) *partial = true;
      return 0;
    }
    unsigned char x = b(i + k);
    // The narrowed range binds the second byte alone; later ones may be anything from 80 to BF.
    if (x < (k == 1 ? lo : 0x80) || x > (k == 1 ? hi : 0xBF)) return 0;
  }
  return n;
}

// Valid UTF-8, allowing a partial sequence at the very end when the text
// was cut there.
bool ValidPrefix(std::string_view s, bool cut) {
  size_t i = 0;
  while (i < s.size()) {
    bool partial = false;
    size_t n = SequenceLength(s, i, &partial);
    // A cut sequence passes only if the caller knows that more bytes follow; at a true end of
    // input it is invalid.
    if (n == 0) return partial && cut;
    i += n;
  }
  return true;
}

bool HasHighByte(std::string_view s) {
  // char may be signed, so without the cast a high byte could compare as negative and be missed.
  return std::any_of(s.begin(), s.end(),
                     [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string DecodeUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    size_t n = SequenceLength(s, i, nullptr);
    if (n == 0) {
      out += kReplacement;
      // Skip the maximal valid prefix of the bad sequence as one error.
      size_t j = i + 1;
      unsigned char c = static_cast<unsigned char>(s[i]);
      // Mirrors the lengths and ranges in SequenceLength; the two must change together. F0 9F 98
      // 41 gives one U+FFFD for the first three bytes and then "A", whereas E0 80 gives two, as 80
      // cannot follow E0.
      size_t want = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
      unsigned char lo = c == 0xE0 ? 0xA0 : c == 0xF0 ? 0x90 : 0x80;
      unsigned char hi = c == 0xED ? 0x9F : c == 0xF4 ? 0x8F : 0xBF;
      // The chain above gives F5 to FF a length of 4, but no sequence starts with them, so each is
      // an error by itself.
      if (c > 0xF4) want = 1;
      while (j < s.size() && j < i + want) {
        unsigned char x = static_cast<unsigned char>(s[j]);
        if (x < (j == i + 1 ? lo : 0x80) || x > (j == i + 1 ? hi : 0xBF)) break;
        ++j;
      }
      // j is at least i + 1, so the loop moves on even when the lead byte alone is bad; the byte
      // that broke the sequence is read afresh.
      i = j;
      continue;
    }
    out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

std::string DecodeUTF16(std::string_view s, bool big_endian) {
  std::string out;
  // A two-byte unit becomes at most three bytes of UTF-8, and a four-byte surrogate pair becomes
  // four.
  out.reserve(s.size() * 3 / 2);
  auto unit = [&](size_t i) -> char16_t {
    // Taken as unsigned so that a high byte is not sign-extended into the other half of the unit.
    unsigned char a = s[i], b = s[i + 1];
    return big_endian ? char16_t(a << 8 | b) : char16_t(b << 8 | a);
  };
  size_t i = 0;
  while (i + 1 < s.size()) {
    char16_t u = unit(i);
    i += 2;
    if (u >= 0xD800 && u <= 0xDBFF) {
      // A lead surrogate cut by the end, with or without an odd byte after
      // it, is one error.
      if (i + 1 >= s.size()) {
        // Returning here keeps the odd-byte check after the loop from adding a second U+FFFD:
        // big-endian D8 00 41 gives just one.
        out += kReplacement;
        return out;
      }
      char16_t v = unit(i);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        i += 2;
        // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
        AppendRune(out, 0x10000 + ((char32_t(u) - 0xD800) << 10) + (v - 0xDC00));
        continue;
      }
      out += kReplacement;  // v is read again
    } else if (u >= 0xDC00 && u <= 0xDFFF) {
      out += kReplacement;
    } else {
      AppendRune(out, u);
    }
  }
  if (i < s.size()) out += kReplacement;  // odd byte at the end
  return out;
}

}  // namespace

std::string_view Lookup(std::string_view label) {
  label = Trim(label);
  // An empty result means "unknown" to every caller here.
  if (label.empty() || label.size() > 32) return {};
  std::string key;
  for (char c : label) key += Lower(c);
  // The binary search needs kLabels sorted by label in byte order, with the labels in lower case;
  // a row out of place may not be found.
  auto it = std::lower_bound(std::begin(kLabels), std::end(kLabels), key,
                             [](const LabelRow& r, const std::string& k) { return r.label < k; });
  // The name comes from the table row and not from key or label, so it outlives both. MetaCharset
  // relies on this when it returns a name found through its local Attr.
  if (it != std::end(kLabels) && std::string_view(it->label) == key) return it->name;
  return {};
}

std::string_view DetectBOM(std::string_view b, size_t* len) {
  size_t n = 0;
  std::string_view name;
  if (b.starts_with("\xEF\xBB\xBF")) {
    n = 3;
    name = "utf-8";
  } else if (b.starts_with("\xFE\xFF")) {
    n = 2;
    name = "utf-16be";
  } else if (b.starts_with("\xFF\xFE")) {
    n = 2;
    name = "utf-16le";
  }
  // The length is written even when there is no mark, so the caller need not set it to 0
  // beforehand.
  if (len) *len = n;
  return name;
}

namespace {

// The charset named in a meta content value ("text/html; charset=x").
std::string_view ExtractFromMetaContent(std::string_view s) {
  size_t i = 0;
  while (true) {
    size_t pos = std::string_view::npos;
    for (size_t k = i; k + 7 <= s.size(); ++k) {
      bool eq = true;
      for (size_t m = 0; m < 7 && eq; ++m) eq = Lower(s[k + m]) == "charset"[m];
      if (eq) {
        pos = k;
        break;
      }
    }
    if (pos == std::string_view::npos) return {};
    i = pos + 7;
    while (i < s.size() && IsSpace(s[i])) ++i;
    // A "charset" without "=" is passed over and the search resumes behind it, so "charset
    // charset=utf-8" still gives utf-8.
    if (i >= s.size() || s[i] != '=') continue;
    ++i;
    while (i < s.size() && IsSpace(s[i])) ++i;
    if (i >= s.size()) return {};
    if (s[i] == '"' || s[i] == '\'') {
      size_t e = s.find(s[i], i + 1);
      // A quote that is never closed declares nothing, rather than taking the rest of the text as
      // the label.
      if (e == std::string_view::npos) return {};
      return Lookup(s.substr(i + 1, e - i - 1));
    }
    size_t e = i;
    while (e < s.size() && !IsSpace(s[e]) && s[e] != ';') ++e;
    return Lookup(s.substr(i, e - i));
  }
}

struct Attr {
  std::string name, value;
};

// "Get an attribute" from the HTML standard; false when there is none.
bool GetAttribute(std::string_view s, size_t& i, Attr& a) {
  a.name.clear();
  a.value.clear();
  while (i < s.size() && (IsSpace(s[i]) || s[i] == '/')) ++i;
  // The ">" is left unread, so calling again at the end of a tag gives false again. Each true
  // result has consumed at least one character, which is what ends the callers' loops.
  if (i >= s.size() || s[i] == '>') return false;
  while (true) {
    if (i >= s.size()) return true;
    char c = s[i];
    // An "=" in first place belongs to the name; only one after a name starts the value.
    if (c == '=' && !a.name.empty()) {
      ++i;
      break;
    }
    if (IsSpace(c)) {
      while (i < s.size() && IsSpace(s[i])) ++i;
      // White space without a following "=" ends an attribute that has no value, and i already
      // stands at the next one.
      if (i >= s.size() || s[i] != '=') return true;
      ++i;
      break;
    }
    if (c == '/' || c == '>') return true;
    a.name += Lower(c);
    ++i;
  }
  while (i < s.size() && IsSpace(s[i])) ++i;
  if (i >= s.size()) return true;
  if (s[i] == '"' || s[i] == '\'') {
    char q = s[i++];
    while (i < s.size() && s[i] != q) a.value += Lower(s[i++]);
    if (i < s.size()) ++i;
    return true;
  }
  if (s[i] == '>') return true;
  while (i < s.size() && !IsSpace(s[i]) && s[i] != '>') a.value += Lower(s[i++]);
  return true;
}

bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The attributes of a <meta> whose name ends before i, by the prescan's
// rules: the encoding it declares, or "" when it declares none.
std::string_view MetaCharset(std::string_view s, size_t& i) {
  std::unordered_set<std::string> seen;
  bool got_pragma = false;
  int need_pragma = -1;  // -1 null, 0 false, 1 true
  std::string_view charset;
  Attr a;
  while (GetAttribute(s, i, a)) {
    // The first attribute of a given name counts and repeats are ignored.
    if (!seen.insert(a.name).second) continue;
    if (a.name == "http-equiv") {
      if (a.value == "content-type") got_pragma = true;
    } else if (a.name == "content") {
      std::string_view cs = ExtractFromMetaContent(a.value);
      if (!cs.empty() && charset.empty()) {
        // A charset attribute that comes later replaces this name and lifts the need for
        // http-equiv.
        charset = cs;
        need_pragma = 1;
      }
    } else if (a.name == "charset") {
      charset = Lookup(a.value);
      need_pragma = 0;
    }
  }
  if (need_pragma == -1) return {};
  // Tested after all attributes are read, so http-equiv may stand before or after content. A
  // content value with a charset but no http-equiv="content-type" declares nothing.
  if (need_pragma == 1 && !got_pragma) return {};
  if (charset.empty()) return {};
  // A <meta> found by reading single bytes as ASCII cannot stand in UTF-16 text, so such a label
  // is taken as UTF-8.
  if (charset == "utf-16le" || charset == "utf-16be") charset = "utf-8";
  if (charset == "x-user-defined") charset = "windows-1252";
  return charset;
}

// The elements whose content the tokenizer reads as text, up to their end
// tag (plaintext to the end of the input): a <meta> written there is no
// element. noscript counts, as in a browser that runs scripts.
bool RawTextElement(std::string_view name) {
  for (std::string_view t : {"script", "style", "xmp", "iframe", "noembed", "noframes", "noscript",
                             "textarea", "title", "plaintext"})
    if (name == t) return true;
  return false;
}

// Where the end tag "</name" (any case, then white space, "/" or ">")
// starts at or after i; npos when there is none.
size_t EndTag(std::string_view s, size_t i, std::string_view name) {
  // name must already be in lower case, since only the input side is folded.
  for (size_t at = s.find("</", i); at != std::string_view::npos; at = s.find("</", at + 2)) {
    size_t k = at + 2;
    bool same = k + name.size() <= s.size();
    for (size_t m = 0; same && m < name.size(); ++m) same = Lower(s[k + m]) == name[m];
    if (!same) continue;
    k += name.size();
    // The character after the name must end it, so "</titles>" does not close a title; a name cut
    // by the end of the input does not count either.
    if (k >= s.size() || IsSpace(s[k]) || s[k] == '/' || s[k] == '>') return at;
  }
  return std::string_view::npos;
}

// The first <meta> that declares an encoding, by the prescan's steps.
// When as_parser is set, the content of raw-text elements is stepped over
// as the tokenizer reads it, so that only a <meta> the tree builder meets
// counts.
std::string_view ScanForMeta(std::string_view s, bool as_parser) {
  size_t i = 0;
  while (i < s.size()) {
    if (s.substr(i, 4) == "<!--") {
      // Searching from i + 2 lets the opening dashes serve as the closing ones, so "<!-->" is a
      // whole comment.
      size_t e = s.find("-->", i + 2);
      if (e == std::string_view::npos) return {};
      i = e + 3;
      continue;
    }
    // The sixth character must be white space or "/", which keeps "<metadata" out.
    if (i + 6 <= s.size() && s[i] == '<' && Lower(s[i + 1]) == 'm' && Lower(s[i + 2]) == 'e' &&
        Lower(s[i + 3]) == 't' && Lower(s[i + 4]) == 'a' &&
        (IsSpace(s[i + 5]) || s[i + 5] == '/')) {
      i += 6;
      if (std::string_view cs = MetaCharset(s, i); !cs.empty()) return cs;
      continue;
    }
    if (s[i] == '<' && i + 1 < s.size() &&
        (IsAlpha(s[i + 1]) || (s[i + 1] == '/' && i + 2 < s.size() && IsAlpha(s[i + 2])))) {
      bool start_tag = s[i + 1] != '/';
      std::string name;
      for (size_t k = i + 1; k < s.size() && !IsSpace(s[k]) && s[k] != '/' && s[k] != '>'; ++k)
        name += Lower(s[k]);
      while (i < s.size() && !IsSpace(s[i]) && s[i] != '>') ++i;
      Attr a;
      // Reads the attributes only to step over them, so that a ">" or "<meta" inside a quoted
      // value is not taken for markup.
      while (GetAttribute(s, i, a)) {
      }
      // This is where the two scans part: in "<title><meta charset=utf-8></title>" Prescan accepts
      // the <meta>, and DocumentMeta skips it.
      if (as_parser && start_tag && RawTextElement(name)) {
        if (name == "plaintext") return {};
        i = EndTag(s, i, name);
        if (i == std::string_view::npos) return {};
        i += 2;
      }
      continue;
    }
    if (s[i] == '<' && i + 1 < s.size() &&
        (s[i + 1] == '!' || s[i + 1] == '/' || s[i + 1] == '?')) {
      // Covers doctypes, processing instructions and "</" before a non-letter, which all run to
      // the next ">".
      size_t e = s.find('>', i);
      if (e == std::string_view::npos) return {};
      i = e + 1;
      continue;
    }
    ++i;
  }
  return {};
}

}  // namespace

std::string_view Prescan(std::string_view bytes) {
  return ScanForMeta(bytes.substr(0, 1024), false);
}

std::string_view DocumentMeta(std::string_view bytes) {
  return ScanForMeta(bytes, true);
}

std::string_view FromContentType(std::string_view ct) {
  // Media type, then "; name=value" parameters (values may be quoted).
  size_t semi = ct.find(';');
  if (semi == std::string_view::npos) return {};
  std::string_view type = Trim(ct.substr(0, semi));
  if (type.empty() || type.find('/') == std::string_view::npos) return {};
  size_t i = semi + 1;
  std::string_view found;
  while (i <= ct.size()) {
    while (i < ct.size() && (IsSpace(ct[i]) || ct[i] == ';')) ++i;
    if (i >= ct.size()) break;
    size_t eq = ct.find('=', i);
    // Also drops a charset found earlier: "text/html; charset=utf-8; x" gives "".
    if (eq == std::string_view::npos) return {};  // malformed parameter
    std::string_view name = Trim(ct.substr(i, eq - i));
    if (name.empty()) return {};
    size_t v = eq + 1;
    std::string value;
    if (v < ct.size() && ct[v] == '"') {
      ++v;
      bool closed = false;
      while (v < ct.size()) {
        // A backslash makes the next character literal, so an escaped quote does not close the
        // value.
        if (ct[v] == '\\' && v + 1 < ct.size()) {
          value += ct[v + 1];
          v += 2;
          continue;
        }
        if (ct[v] == '"') {
          closed = true;
          ++v;
          break;
        }
        value += ct[v++];
      }
      if (!closed) return {};
    } else {
      size_t e = ct.find(';', v);
      if (e == std::string_view::npos) e = ct.size();
      value = std::string(Trim(ct.substr(v, e - v)));
      if (value.empty()) return {};
      v = e;
    }
    std::string lname;
    for (char c : name) lname += Lower(c);
    // The first label that Lookup knows wins; an unknown one leaves found empty, and a later
    // charset may still fill it.
    if (lname == "charset" && found.empty()) found = Lookup(value);
    i = v;
  }
  return found;
}

Sniffed Sniff(std::string_view body, std::string_view content_type) {
  if (std::string_view bom = DetectBOM(body); !bom.empty()) return {bom, true};
  if (std::string_view cs = FromContentType(content_type); !cs.empty()) return {cs, true};
  if (std::string_view cs = Prescan(body); !cs.empty()) return {cs, false, true};
  std::string_view head = body.substr(0, 1024);
  // When the body goes on past the head, a character split at byte 1024 does not count against
  // UTF-8. Plain ASCII has no high byte and falls through to windows-1252.
  if (HasHighByte(head) && ValidPrefix(head, body.size() > head.size())) return {"utf-8", false};
  return {"windows-1252", false};
}

Result<std::string> Decode(std::string_view encoding, std::string_view bytes) {
  std::string_view name = Lookup(encoding);
  if (name.empty()) return Fail(Errorf("charset: unknown encoding %q", std::string(encoding)));
  if (name == "utf-8") return DecodeUTF8(bytes);
  if (name == "utf-16le") return DecodeUTF16(bytes, false);
  if (name == "utf-16be") return DecodeUTF16(bytes, true);
  // The whole input, whatever its length, becomes a single U+FFFD.
  if (name == "replacement") return bytes.empty() ? std::string() : std::string(kReplacement);
  if (name == "x-user-defined") {
    std::string out;
    for (char ch : bytes) {
      unsigned char c = ch;
      if (c < 0x80)
        out += ch;
      else
        AppendRune(out, 0xF780 + c - 0x80);
    }
    return out;
  }
  if (auto out = DecodeLegacy(name, bytes)) return std::move(*out);
  // Reached when the label table knows the name but DecodeLegacy returns nothing for it.
  return Fail(Errorf("charset: no decoder for %s", std::string(name)));
}

bool ValidUTF8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Fast path over ASCII.
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    // No partial flag is asked for, so a sequence cut by the end of s is invalid here, unlike in
    // ValidPrefix.
    size_t n = SequenceLength(s, i, nullptr);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

}  // namespace quarn::lib::charset
