/*
 * Turns a Content-Type style string into a lower-case type with its parameters, and guesses a type
 * from the leading bytes of content. Parsing is a chain of helpers that bite a token, value or
 * parameter off the front of a view and hand back what is left; a parameter or value that cannot
 * be read comes back with the input unmoved. ParseMediaType checks the part before the first
 * semicolon, then feeds the remainder through that chain until it is empty. Sniffing is an ordered
 * list of tests in which the first match wins, and HasBinaryData settles what no signature
 * claimed. The two halves share no state.
 */
#include "lib/http/mime.h"

#include <cstring>
#include <vector>

namespace quarn::lib::http {

namespace {

bool IsTSpecial(char c) {
  // strchr also finds the terminating null of its string, so without the zero test a null byte
  // would count as a special.
  return c != 0 && std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr;
}
bool IsMimeTokenChar(char ch) {
  // The cast puts bytes from 0x80 up above 0x7f even where char is signed, so they are refused
  // like controls, space and DEL.
  auto c = static_cast<unsigned char>(ch);
  return c > 0x20 && c < 0x7f && !IsTSpecial(ch);
}
bool IsSpaceByte(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

std::string_view TrimLeftSpace(std::string_view s) {
  while (!s.empty() && IsSpaceByte(s.front())) s.remove_prefix(1);
  return s;
}
std::string_view TrimSpaceBytes(std::string_view s) {
  s = TrimLeftSpace(s);
  while (!s.empty() && IsSpaceByte(s.back())) s.remove_suffix(1);
  return s;
}
std::string Lower(std::string_view s) {
  std::string out(s);
  // Changes ASCII letters only, whatever the locale; other bytes pass through untouched.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

std::pair<std::string_view, std::string_view> ConsumeToken(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && IsMimeTokenChar(v[i])) ++i;
  // Both halves are views into v, so they live no longer than its text. With no token character in
  // front, the first is empty and the second equals v.
  return {v.substr(0, i), v.substr(i)};
}

// A token or a quoted string; an empty value with rest == v means none.
std::pair<std::string, std::string_view> ConsumeValue(std::string_view v) {
  if (v.empty()) return {"", v};
  if (v[0] != '"') {
    auto [tok, rest] = ConsumeToken(v);
    return {std::string(tok), rest};
  }
  std::string buf;
  for (size_t i = 1; i < v.size(); ++i) {
    char r = v[i];
    if (r == '"') return {buf, v.substr(i + 1)};
    // A backslash escapes only a special: \" gives a bare quote, while in "C:\dev" the backslash
    // before d is kept as text.
    if (r == '\\' && i + 1 < v.size() && IsTSpecial(v[i + 1])) {
      buf += v[++i];
      continue;
    }
    // A quoted value may not span lines. Returning v whole reports failure, as does running out of
    // input before the closing quote.
    if (r == '\r' || r == '\n') return {"", v};
    buf += r;
  }
  return {"", v};
}

struct Param {
  std::string key, value;
  std::string_view rest;
};

// Reads one ";name=value" with optional space around its parts. Failure is an empty key with rest
// equal to v, so the caller can still look at the text that did not parse.
Param ConsumeMediaParam(std::string_view v) {
  std::string_view rest = TrimLeftSpace(v);
  if (rest.empty() || rest[0] != ';') return {"", "", v};
  rest = TrimLeftSpace(rest.substr(1));
  auto [tok, after] = ConsumeToken(rest);
  std::string key = Lower(tok);
  if (key.empty()) return {"", "", v};
  rest = TrimLeftSpace(after);
  if (rest.empty() || rest[0] != '=') return {"", "", v};
  rest = TrimLeftSpace(rest.substr(1));
  auto [value, rest2] = ConsumeValue(rest);
  // An empty value alone is not failure: for a="" the rest has moved two bytes past the quotes and
  // the parameter is kept. For "a=" nothing was consumed, so the rest still has the same start and
  // length, and it is refused.
  if (value.empty() && rest2.data() == rest.data() && rest2.size() == rest.size())
    return {"", "", v};
  return {key, value, rest2};
}

// Expects text already trimmed by the caller, since a blank at either end would be an error here.
Error CheckMediaType(std::string_view s) {
  auto [typ, rest] = ConsumeToken(s);
  if (typ.empty()) return base::NewError("mime: no media type");
  // A lone token such as "text" is accepted without a subtype.
  if (rest.empty()) return {};
  if (rest[0] != '/') return base::NewError("mime: expected slash after first token");
  auto [sub, rest2] = ConsumeToken(rest.substr(1));
  if (sub.empty()) return base::NewError("mime: expected token after slash");
  if (!rest2.empty()) return base::NewError("mime: unexpected content after media subtype");
  return {};
}

}  // namespace

Result<MediaType> ParseMediaType(std::string_view v) {
  std::string_view base_part = v.substr(0, v.find(';'));
  MediaType mt;
  // The view from TrimSpaceBytes points into the temporary made by Lower, so it must be copied
  // into mt.type within this same statement.
  mt.type = std::string(TrimSpaceBytes(Lower(base_part)));
  if (Error e = CheckMediaType(mt.type)) return Fail(e);
  std::map<std::string, std::string> starred;
  // What remains is empty or starts at the semicolon, which ConsumeMediaParam requires.
  v.remove_prefix(base_part.size());
  while (!v.empty()) {
    v = TrimLeftSpace(v);
    if (v.empty()) break;
    Param p = ConsumeMediaParam(v);
    if (p.key.empty()) {
      // On failure p.rest is the whole unread text, so "; " trims to ";" and ends the list, while
      // ";;" is an error.
      if (TrimSpaceBytes(p.rest) == ";") break;  // a trailing semicolon is fine
      return Fail(base::NewError("mime: invalid media parameter"));
    }
    // Starred names go to a map that is dropped on return, yet they still have to parse and pass
    // the duplicate test.
    auto& m = p.key.find('*') != std::string::npos ? starred : mt.params;
    // Repeating a name with the same value is tolerated: "a=1; A=1" passes, "a=1; A=2" fails.
    if (auto it = m.find(p.key); it != m.end() && it->second != p.value)
      return Fail(base::NewError("mime: duplicate parameter name"));
    m[p.key] = p.value;
    v = p.rest;
  }
  return mt;
}

// ---- sniffing (WHATWG MIME Sniffing, as far as a client needs it) ----

namespace {

bool IsWS(unsigned char c) {
  return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' ';
}
bool IsTT(unsigned char c) {
  return c == ' ' || c == '>';
}

struct Masked {
  std::string_view mask, pat;
  bool skip_ws;
  const char* ct;
};

// A byte matches when data & mask equals the pattern, so a zero mask needs a zero in the pattern
// and then accepts any byte. Mask and pattern must have equal length, because the loop indexes
// both by the pattern's size.
bool MatchMasked(std::string_view data, const Masked& m) {
  if (m.skip_ws)
    while (!data.empty() && IsWS(static_cast<unsigned char>(data.front()))) data.remove_prefix(1);
  if (data.size() < m.pat.size()) return false;
  for (size_t i = 0; i < m.pat.size(); ++i)
    if ((static_cast<unsigned char>(data[i]) & static_cast<unsigned char>(m.mask[i])) !=
        static_cast<unsigned char>(m.pat[i]))
      return false;
  return true;
}

// An HTML tag signature: case-insensitive, then a tag-terminating byte.
bool MatchHTML(std::string_view data, std::string_view sig) {
  while (!data.empty() && IsWS(static_cast<unsigned char>(data.front()))) data.remove_prefix(1);
  // The extra byte is the one that ends the tag: "<html" has 5 bytes but 6 are needed.
  if (data.size() < sig.size() + 1) return false;
  for (size_t i = 0; i < sig.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(data[i]), s = static_cast<unsigned char>(sig[i]);
    // Clearing bit 0x20 folds case, as 'h' 0x68 becomes 'H' 0x48. It is done only where the
    // signature has a letter, so '<' and '!' must match exactly.
    if (s >= 'A' && s <= 'Z') b &= 0xDF;
    if (b != s) return false;
  }
  return IsTT(static_cast<unsigned char>(data[sig.size()]));
}

bool HasPrefix(std::string_view d, std::string_view p) {
  // substr clamps to the data's length, so data shorter than the prefix compares unequal instead
  // of throwing.
  return d.substr(0, p.size()) == p;
}

bool MatchMP4(std::string_view d) {
  if (d.size() < 12) return false;
  // The first four bytes are the box length, high byte first.
  uint32_t box = (static_cast<unsigned char>(d[0]) << 24) |
                 (static_cast<unsigned char>(d[1]) << 16) |
                 (static_cast<unsigned char>(d[2]) << 8) | static_cast<unsigned char>(d[3]);
  // The whole box must lie within the data given, which DetectContentType has already cut to 512
  // bytes.
  if (d.size() < box || box % 4 != 0 || d.substr(4, 4) != "ftyp") return false;
  // Walks the four-byte brands inside the box. With length 0x18 (24) it can look at offsets 8, 16
  // and 20; a first brand of "mp42" already matches at 8.
  for (size_t st = 8; st + 3 <= box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (d.substr(st, 3) == "mp4") return true;
  }
  return false;
}

}  // namespace

std::string DetectContentType(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  static const char* const kHTML[] = {"<!DOCTYPE HTML",
                                      "<HTML",
                                      "<HEAD",
                                      "<SCRIPT",
                                      "<IFRAME",
                                      "<H1",
                                      "<DIV",
                                      "<FONT",
                                      "<TABLE",
                                      "<A",
                                      "<STYLE",
                                      "<TITLE",
                                      "<B",
                                      "<BODY",
                                      "<BR",
                                      "<P",
                                      "<!--"};
  for (const char* sig : kHTML)
    if (MatchHTML(data, sig)) return "text/html; charset=utf-8";
  {
    std::string_view d = data;
    while (!d.empty() && IsWS(static_cast<unsigned char>(d.front()))) d.remove_prefix(1);
    if (HasPrefix(d, "<?xml")) return "text/xml; charset=utf-8";
  }
  using namespace std::string_view_literals;
  struct Exact {
    std::string_view sig;
    const char* ct;
  };
  // The sv suffix keeps embedded nulls: the icon signature is four bytes long, whereas a plain C
  // string would end at its first byte and, being empty, match everything.
  static const Exact kExact[] = {
      {"%PDF-"sv, "application/pdf"},
      {"%!PS-Adobe-"sv, "application/postscript"},
      {"GIF87a"sv, "image/gif"},
      {"GIF89a"sv, "image/gif"},
      {"\x89PNG\x0D\x0A\x1A\x0A"sv, "image/png"},
      {"\xFF\xD8\xFF"sv, "image/jpeg"},
      {"BM"sv, "image/bmp"},
      {"\x00\x00\x01\x00"sv, "image/x-icon"},
      {"\x00\x00\x02\x00"sv, "image/x-icon"},
      {"ID3"sv, "audio/mpeg"},
      {"OggS\x00"sv, "application/ogg"},
      {"MThd\x00\x00\x00\x06"sv, "audio/midi"},
      {"\x1A\x45\xDF\xA3"sv, "video/webm"},
      {"Rar!\x1A\x07\x00"sv, "application/x-rar-compressed"},
      {"Rar!\x1A\x07\x01\x00"sv, "application/x-rar-compressed"},
      {"\x00\x61\x73\x6D"sv, "application/wasm"},
      {"\x1F\x8B\x08"sv, "application/x-gzip"},
      {"PK\x03\x04"sv, "application/zip"},
      {"wOFF"sv, "font/woff"},
      {"wOF2"sv, "font/woff2"},
      {"\x00\x01\x00\x00"sv, "font/ttf"},
      {"OTTO"sv, "font/otf"},
      {"ttcf"sv, "font/collection"},
  };
  // Text with a byte order mark comes first among these.
  if (HasPrefix(data, "\xFE\xFF"sv)) return "text/plain; charset=utf-16be";
  if (HasPrefix(data, "\xFF\xFE"sv)) return "text/plain; charset=utf-16le";
  if (HasPrefix(data, "\xEF\xBB\xBF"sv)) return "text/plain; charset=utf-8";
  for (const auto& e : kExact)
    if (HasPrefix(data, e.sig)) return e.ct;
  // The zero mask bytes skip the four-byte chunk length after RIFF or FORM. The letter A is
  // written \x41 because a plain A would be read as another digit of the hex escape before it.
  static const Masked kMasked[] = {
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WEBPVP"sv,
       false, "image/webp"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "FORM\x00\x00\x00\x00\x41IFF"sv, false,
       "audio/aiff"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00WAVE"sv, false,
       "audio/wave"},
      {"\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, "RIFF\x00\x00\x00\x00\x41VI "sv, false,
       "video/avi"},
  };
  for (const auto& m : kMasked)
    if (MatchMasked(data, m)) return m.ct;
  if (MatchMP4(data)) return "video/mp4";
  if (data.size() >= 36 && data.substr(34, 2) == "LP") return "application/vnd.ms-fontobject";
  // Must stay after the signatures, since many of the formats above contain control bytes. Empty
  // data has none and so ends up as plain text.
  if (HasBinaryData(data)) return "application/octet-stream";
  return "text/plain; charset=utf-8";
}

bool HasBinaryData(std::string_view data) {
  if (data.size() > 512) data = data.substr(0, 512);
  for (char ch : data) {
    auto c = static_cast<unsigned char>(ch);
    // The gaps leave out tab, line feed, form feed, carriage return and escape. DEL and bytes from
    // 0x80 up are not binary here, so UTF-8 text passes.
    if (c <= 0x08 || c == 0x0B || (c >= 0x0E && c <= 0x1A) || (c >= 0x1C && c <= 0x1F))
      return true;
  }
  return false;
}

}  // namespace quarn::lib::http
