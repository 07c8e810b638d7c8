#include "cmd/frontmatter.h"

#include <array>
#include <cstdio>

#include "lib/base/utf8.h"
#include "lib/re/re.h"

namespace quarn::cmd {

namespace {

// Texts that a YAML reader (the 1.1 rules most readers still apply, and the
// 1.2 core schema) resolves to something other than a string.
const lib::re::Regexp& nonStringScalar() {
  static const lib::re::Regexp re = *lib::re::Regexp::Compile(
      "^(?:"
      "~|null|Null|NULL"
      "|y|Y|yes|Yes|YES|n|N|no|No|NO|true|True|TRUE|false|False|FALSE|on|On|ON|off|Off|OFF"
      "|<<|="
      // integers and floats, with underscores, exponents and a bare point
      "|[-+]?[0-9][0-9_]*(?:\\.[0-9_]*)?(?:[eE][-+]?[0-9]+)?"
      "|[-+]?\\.[0-9][0-9_]*(?:[eE][-+]?[0-9]+)?"
      "|[-+]?0b[01_]+|[-+]?0o[0-7_]+|[-+]?0x[0-9a-fA-F_]+"
      // base 60
      "|[-+]?[0-9][0-9_]*(?::[0-5]?[0-9])+(?:\\.[0-9_]*)?"
      "|[-+]?\\.(?:inf|Inf|INF)|\\.(?:nan|NaN|NAN)"
      // dates and times
      "|[0-9]{4}-[0-9]{1,2}-[0-9]{1,2}"
      "(?:(?:[Tt]|[ \\t]+)[0-9]{1,2}:[0-9]{2}:[0-9]{2}(?:\\.[0-9]*)?"
      "(?:[ \\t]*(?:Z|[-+][0-9]{1,2}(?::[0-9]{2})?))?)?"
      ")$");
  return re;
}

// Code points that YAML shows only escaped: C0 and C1 controls, DEL, the
// Unicode line and paragraph separators, the byte order mark and the two
// non-characters at the end of the basic plane.
bool mustEscape(char32_t c) {
  return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || c == 0xfeff ||
         c == 0xfffe || c == 0xffff;
}

bool blank(char c) {
  return c == ' ' || c == '\t';
}

bool needsQuotes(std::string_view v) {
  if (v.empty() || blank(v.front()) || blank(v.back())) return true;
  static constexpr std::string_view kIndicators = ",[]{}#&*!|>'\"%@`";
  const char first = v.front();
  if (kIndicators.find(first) != std::string_view::npos) return true;
  // "-", "?" and ":" start a plain value only when something other than a
  // blank follows.
  if ((first == '-' || first == '?' || first == ':') && (v.size() == 1 || blank(v[1]))) return true;
  if (v.back() == ':') return true;
  for (size_t i = 0; i + 1 < v.size(); ++i) {
    if (v[i] == ':' && blank(v[i + 1])) return true;
    if (blank(v[i]) && v[i + 1] == '#') return true;
  }
  for (size_t i = 0; i < v.size();) {
    auto [c, n] = lib::base::DecodeRune(v, i);
    if (mustEscape(c)) return true;
    i += n;
  }
  // Every other type's text begins with one of these (the pattern's
  // alternatives one by one): most titles begin with none, and the pattern
  // is not compiled for them.
  static constexpr std::string_view kScalarFirst = "~nNyYtTfFoO<=+-.0123456789";
  if (kScalarFirst.find(first) == std::string_view::npos) return false;
  return nonStringScalar().MatchString(v);
}

std::string doubleQuoted(std::string_view v) {
  std::string out = "\"";
  out.reserve(v.size() + 2);
  for (size_t i = 0; i < v.size();) {
    auto [c, n] = lib::base::DecodeRune(v, i);
    std::string_view piece = v.substr(i, n);
    i += n;
    switch (c) {
      case '"':
        out += "\\\"";
        continue;
      case '\\':
        out += "\\\\";
        continue;
      case '\n':
        out += "\\n";
        continue;
      case '\t':
        out += "\\t";
        continue;
      case '\r':
        out += "\\r";
        continue;
      case 0x85:
        out += "\\N";
        continue;
      case 0x2028:
        out += "\\L";
        continue;
      case 0x2029:
        out += "\\P";
        continue;
      default:
        break;
    }
    if (mustEscape(c)) {
      std::array<char, 8> buf{};
      std::snprintf(buf.data(), buf.size(), c <= 0xff ? "\\x%02X" : "\\u%04X",
                    static_cast<unsigned>(c));
      out += buf.data();
      continue;
    }
    out += piece;
  }
  out += '"';
  return out;
}

}  // namespace

std::string yamlValue(std::string_view v) {
  return needsQuotes(v) ? doubleQuoted(v) : std::string(v);
}

}  // namespace quarn::cmd
