#include <array>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "extract/post.h"
#include "extract/strip_detail.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/re/re.h"

namespace quarn::extract {
namespace {

// A step's pattern matches only text that holds its needs bytes: a text
// without them is left as it is without running the pattern (most lines
// of a page hold no mark at all), and the pattern is compiled only when a
// text first holds them.
struct Replacement {
  lib::re::LazyRegexp re;
  const char* with;
  std::string_view needs;
  // The same step read by hand (links and pictures: most lines with a mark
  // hold one), or null. It gives nullopt where it leaves the text to the
  // pattern.
  std::optional<std::string> (*by_hand)(std::string_view) = nullptr;
};

const lib::re::Regexp& FencedCode() {
  static const lib::re::Regexp re = lib::re::MustCompile("(?s)```.*?```");
  return re;
}

// A backslash escape of an ASCII punctuation mark, or an inline code span
// (whose backslashes are literal and left alone).
const lib::re::Regexp& EscapeOrCode() {
  static const lib::re::Regexp re = lib::re::MustCompile(R"(`[^`\n]+`|\\[!-/:-@\[-`{-~])");
  return re;
}

// A link destination as the converter writes it: no white space or
// parenthesis (those are percent-encoded), then an optional quoted title.
#define QUARN_LINK_TAIL R"(\([^)\s]*(?:\s+"(?:\\.|[^"\\])*")?\))"

// The link and picture steps' patterns read by hand. The pieces: how the
// match opens ("![" then any bracketed text, "[" then some, or "[]"), the
// "](" after the bracket, then the destination: strict, with no white
// space or ")" in it and then an optional quoted title, or loose, anything
// up to the first ")". Each piece can match in one way only, so the first
// position where they all match is the pattern's leftmost match and its
// end is the same. The bytes are read one at a time, which on valid UTF-8
// is reading characters: no byte of a longer character is ASCII. Invalid
// UTF-8, or a text whose reads would pass its length many times over, is
// left to the pattern.
enum class LinkOpen { kPicture, kText, kEmpty };

bool PatternSpace(char c) {  // \s: \t, \n, \f, \r and space
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Whether s is valid UTF-8, which the steps read by hand need.
bool HandReadable(std::string_view s) {
  size_t ascii = 0;
  while (ascii < s.size() && static_cast<unsigned char>(s[ascii]) < 0x80) ++ascii;
  return ascii == s.size() || lib::base::ValidUTF8(s.substr(ascii));
}

template <LinkOpen kOpen, bool kStrict, bool kKeepText>
std::optional<std::string> LinkStep(std::string_view s) {
  if (!HandReadable(s)) return std::nullopt;
  constexpr char kFirst = kOpen == LinkOpen::kPicture ? '!' : '[';
  const size_t npos = std::string_view::npos;
  // Bytes read past each bracket's close, against the budget.
  size_t budget = 8 * s.size() + 64;
  // The first "]" at or after a place, kept: the opens before one bracket
  // all meet the same close, and its destination fails alike for each.
  size_t close = 0, failed_close = npos;
  auto match_at = [&](size_t i, size_t& text_b, size_t& text_e) -> size_t {
    size_t p = i + 1;
    if constexpr (kOpen == LinkOpen::kPicture) {
      if (p >= s.size() || s[p] != '[') return npos;
      ++p;
    }
    text_b = p;
    if constexpr (kOpen == LinkOpen::kEmpty) {
      if (p >= s.size() || s[p] != ']') return npos;
    } else {
      if (close != npos && close < p) close = s.find(']', p);
      if (close == npos) return npos;
      if (kOpen == LinkOpen::kText && close == p) return npos;
      p = close;
    }
    text_e = p;
    if (p == failed_close) return npos;
    failed_close = p;  // until it matches
    if (p + 1 >= s.size() || s[p + 1] != '(') return npos;
    size_t from = p += 2;
    auto spent = [&](size_t q) {
      size_t n = q - from;
      if (n > budget) return true;
      budget -= n;
      return false;
    };
    if constexpr (!kStrict) {
      size_t end = s.find(')', p);
      if (spent(end == npos ? s.size() : end)) return npos - 1;
      if (end == npos) return npos;
      failed_close = npos;
      return end + 1;
    }
    while (p < s.size() && s[p] != ')' && !PatternSpace(s[p])) ++p;
    size_t end = npos;
    if (p < s.size() && s[p] == ')') {
      end = p + 1;
    } else if (p < s.size()) {
      // White space, then a title in double quotes (a backslash escapes
      // any character but a line feed), then ")".
      while (p < s.size() && PatternSpace(s[p])) ++p;
      if (p < s.size() && s[p] == '"') {
        ++p;
        while (p < s.size() && s[p] != '"') {
          if (s[p] != '\\') {
            ++p;
          } else if (p + 1 < s.size() && s[p + 1] != '\n') {
            p += 2;
          } else {
            p = npos;
            break;
          }
        }
        if (p < s.size() && p + 1 < s.size() && s[p + 1] == ')') end = p + 2;
      }
    }
    if (spent(std::min(p, s.size()))) return npos - 1;
    if (end != npos) failed_close = npos;
    return end;
  };
  std::string out;
  size_t last = 0;
  for (size_t i = s.find(kFirst); i != npos;) {
    size_t text_b = 0, text_e = 0;
    size_t end = match_at(i, text_b, text_e);
    if (end == npos - 1) return std::nullopt;  // over the budget
    if (end == npos) {
      i = s.find(kFirst, i + 1);
      continue;
    }
    out.append(s.substr(last, i - last));
    if constexpr (kKeepText) out.append(s.substr(text_b, text_e - text_b));
    last = end;
    i = s.find(kFirst, end);
  }
  if (last == 0) return std::string(s);
  out.append(s.substr(last));
  return out;
}

// The heading steps by hand on one line (most texts they read are a line
// of a heading, or a block of one line with its line feed): "^" matches
// only at its start, and the white space of a match cannot reach past the
// line's end, where "(.+)" would find nothing. A text of more lines is
// left to the patterns.
//
// The line of s (its line feed, when it ends s, aside), or nullopt when
// s holds more lines.
std::optional<std::string_view> OneLine(std::string_view s) {
  size_t nl = s.find('\n');
  if (nl == std::string_view::npos) return s;
  if (nl + 1 != s.size()) return std::nullopt;
  return s.substr(0, nl);
}
//
// A heading's marks, white space, its text: "#{1,6}\s+(.+)$" gives the
// text; white space alone after the marks gives its last character when
// there are two or more of it.
std::optional<std::string> HeadingMarks(std::string_view text) {
  auto line = OneLine(text);
  if (!line || !HandReadable(text)) return std::nullopt;
  std::string_view s = *line, feed = text.substr(s.size());
  size_t k = 0;
  while (k < s.size() && s[k] == '#') ++k;
  if (k == 0 || k > 6 || k == s.size() || !PatternSpace(s[k])) return std::string(text);
  size_t j = k;
  while (j < s.size() && PatternSpace(s[j])) ++j;
  if (j < s.size()) return std::string(s.substr(j)) + std::string(feed);
  if (j - k >= 2) return std::string(s.substr(s.size() - 1)) + std::string(feed);
  return std::string(text);
}

// The marks set in under a list item ("^([ \t]+)#{1,6}[ \t]+"), and those
// behind list and quote markers: a line opening with neither blanks nor
// a marker holds none. Others are left to the patterns.
std::optional<std::string> IndentedHeadingMarks(std::string_view text) {
  auto s = OneLine(text);
  if (!s) return std::nullopt;
  if (s->empty() || ((*s)[0] != ' ' && (*s)[0] != '\t')) return std::string(text);
  return std::nullopt;
}

std::optional<std::string> MarkedHeadingMarks(std::string_view text) {
  auto s = OneLine(text);
  if (!s) return std::nullopt;
  size_t i = s->find_first_not_of(" \t");
  if (i == std::string_view::npos) return std::string(text);
  char c = (*s)[i];
  if (c == '-' || c == '*' || c == '+' || c == '>' || (c >= '0' && c <= '9')) return std::nullopt;
  return std::string(text);
}

std::span<const Replacement> Replacements() {
  static const Replacement list[] = {
      {lib::re::LazyRegexp(R"(\*\*(.+?)\*\*)"), "$1", "**"},
      {lib::re::LazyRegexp(R"(__(.+?)__)"), "$1", "__"},
      {lib::re::LazyRegexp(R"(\*([^\s*\n][^*\n]*?)\*)"), "$1", "*"},
      {lib::re::LazyRegexp(R"(!\[[^\]]*\])" QUARN_LINK_TAIL), "", "![",
       LinkStep<LinkOpen::kPicture, true, false>},
      {lib::re::LazyRegexp(R"(!\[[^\]]*\]\([^)]*\))"), "", "![",
       LinkStep<LinkOpen::kPicture, false, false>},
      {lib::re::LazyRegexp(R"(\[([^\]]+)\])" QUARN_LINK_TAIL), "$1", "](",
       LinkStep<LinkOpen::kText, true, true>},
      {lib::re::LazyRegexp(R"(\[([^\]]+)\]\([^)]*\))"), "$1", "](",
       LinkStep<LinkOpen::kText, false, true>},
      // A link left without text (a linked image, an avatar) says nothing.
      {lib::re::LazyRegexp(R"(\[\])" QUARN_LINK_TAIL), "", "[](",
       LinkStep<LinkOpen::kEmpty, true, false>},
      {lib::re::LazyRegexp(R"(\[\]\([^)]*\))"), "", "[](",
       LinkStep<LinkOpen::kEmpty, false, false>},
      {lib::re::LazyRegexp(R"((?m)^#{1,6}\s+(.+)$)"), "$1", "#", HeadingMarks},
      // Heading marks on a list item's later lines, set in under it.
      {lib::re::LazyRegexp(R"((?m)^([ \t]+)#{1,6}[ \t]+)"), "$1", "#", IndentedHeadingMarks},
      // Heading marks behind list and quote markers.
      {lib::re::LazyRegexp(R"((?m)^((?:[ \t]*(?:[-*+]|\d{1,9}[.)]|>)[ \t]+)+)#{1,6}[ \t]+)"), "$1",
       "#", MarkedHeadingMarks},
      {lib::re::LazyRegexp("`([^`]+)`"), "$1", "`"},
  };
  return list;
}

#undef QUARN_LINK_TAIL

bool WordRune(std::string_view s, size_t pos, bool before) {
  if (before ? pos == 0 : pos >= s.size()) return false;
  auto r = before ? lib::base::DecodeLastRune(s, pos) : lib::base::DecodeRune(s, pos);
  return r.rune == '_' || lib::base::IsLetter(r.rune) || lib::base::IsDigit(r.rune);
}

// Emphasis with underscores within one line: "_x_" becomes "x". An
// underscore inside a word opens or closes nothing (snake_case names, TeX
// subscripts such as u_{1}), as CommonMark reads it.
std::string StripUnderscoreEmphasis(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t open = text.find('_'); open != std::string_view::npos;) {
    size_t close = text.find_first_of("_\n", open + 1);
    if (close == std::string_view::npos) break;
    if (text[close] == '\n' || close == open + 1 || WordRune(text, open, true) ||
        WordRune(text, close + 1, false)) {
      open = text.find('_', text[close] == '_' ? close : close + 1);
      continue;
    }
    out.append(text.substr(done, open - done));
    out.append(text.substr(open + 1, close - open - 1));
    done = close + 1;
    open = text.find('_', done);
  }
  out.append(text.substr(done));
  return out;
}

std::string Placeholder(std::string_view kind, size_t i) {
  std::string out(1, '\0');
  out += kind;
  out += std::to_string(i);
  out += '\0';
  return out;
}

// A hard line break's spaces at the end of a line: they say nothing in
// plain text (nor after an image that went).
const lib::re::Regexp& HardBreakSpaces() {
  static const lib::re::Regexp re = lib::re::MustCompile(R"((?m) {2,}$)");
  return re;
}

// Whether the line that out ends in, from line_start, is a table row (its
// first mark a "|"), where an escaped "|" must stay escaped or the row
// gains a cell.
bool InTableRow(const std::string& out, size_t line_start) {
  size_t first = out.find_first_not_of(" \t", line_start);
  return first != std::string::npos && out[first] == '|';
}

// The text with every placeholder put back, in one pass: an escape as its
// character (a "|" inside a table row keeps its backslash), a fenced block
// exactly as it was.
std::string Restore(std::string_view text, const std::vector<char>& escaped,
                    const std::vector<std::string>& blocks) {
  std::string out;
  out.reserve(text.size());
  size_t line_start = 0;  // where out's last line begins
  auto append = [&](std::string_view piece) {
    if (size_t nl = piece.rfind('\n'); nl != std::string_view::npos)
      line_start = out.size() + nl + 1;
    out.append(piece);
  };
  size_t i = 0;
  while (i < text.size()) {
    size_t nul = text.find('\0', i);
    if (nul == std::string_view::npos) break;
    append(text.substr(i, nul - i));
    size_t end = text.find('\0', nul + 1);
    std::string_view kind = text.substr(nul + 1, 2);
    size_t index = 0;
    bool ok = end != std::string_view::npos && end > nul + 3;
    for (size_t k = nul + 3; ok && k < end; ++k) {
      char c = text[k];
      ok = c >= '0' && c <= '9' && index < blocks.size() + escaped.size();
      index = index * 10 + size_t(c - '0');
    }
    if (ok && kind == "ES" && index < escaped.size()) {
      if (escaped[index] == '|' && InTableRow(out, line_start)) out += '\\';
      out += escaped[index];
    } else if (ok && kind == "FC" && index < blocks.size()) {
      append(blocks[index]);
    } else {
      out += '\0';  // a NUL of the text itself
      i = nul + 1;
      continue;
    }
    i = end + 1;
  }
  if (i < text.size()) append(text.substr(i));
  return out;
}

// The bytes some step of StripMarkdown acts on (0xC2 leads a soft
// hyphen): a text holding none of them, nor two spaces in a row, comes out
// as it went in.
constexpr std::string_view kMarkBytes = std::string_view("`\\*_[#<&\0\xC2", 10);

}  // namespace

namespace strip_detail {

size_t Steps() {
  return Replacements().size();
}

std::string ByPattern(size_t i, std::string_view text) {
  return Replacements()[i].re->ReplaceAllString(text, Replacements()[i].with);
}

std::optional<std::string> ByHand(size_t i, std::string_view text) {
  if (!Replacements()[i].by_hand) return std::nullopt;
  return Replacements()[i].by_hand(text);
}

}  // namespace strip_detail

std::string StripMarkdown(std::string_view markdown) {
  if (markdown.find_first_of(kMarkBytes) == std::string_view::npos &&
      markdown.find("  ") == std::string_view::npos)
    return std::string(markdown);
  std::vector<std::string> blocks;
  std::string text;
  if (markdown.find("```") == std::string_view::npos)
    text = markdown;
  else
    text = FencedCode().ReplaceAllStringFunc(markdown, [&](std::string_view block) {
      blocks.emplace_back(block);
      return Placeholder("FC", blocks.size() - 1);
    });
  // Escaped marks are set aside so that no pattern below reads them as
  // markup; they come back as the plain characters.
  std::vector<char> escaped;
  if (text.find_first_of("`\\") != std::string::npos)
    text = EscapeOrCode().ReplaceAllStringFunc(text, [&](std::string_view m) {
      if (m.front() == '`') return std::string(m);
      escaped.push_back(m[1]);
      return Placeholder("ES", escaped.size() - 1);
    });
  // Underscore emphasis comes right after the three asterisk and double
  // underscore forms, where its pattern stood.
  constexpr size_t kUnderscoreAfter = 3;
  const auto& steps = Replacements();
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i == kUnderscoreAfter && text.find('_') != std::string::npos)
      text = StripUnderscoreEmphasis(text);
    if (text.find(steps[i].needs) == std::string::npos) continue;
    if (steps[i].by_hand)
      if (auto done = steps[i].by_hand(text)) {
        text = std::move(*done);
        continue;
      }
    text = steps[i].re->ReplaceAllString(text, steps[i].with);
  }
  // Line breaks inside table cells are written as HTML.
  if (text.find("<br />") != std::string::npos) text = lib::base::ReplaceAll(text, "<br />", " ");
  // The converter writes a literal < and > of the text as references.
  if (text.find('&') != std::string::npos) {
    text = lib::base::ReplaceAll(text, "&lt;", "<");
    text = lib::base::ReplaceAll(text, "&gt;", ">");
  }
  if (text.find("  ") != std::string::npos) text = HardBreakSpaces().ReplaceAllString(text, "");
  // A soft hyphen (U+00AD) is no character of the word, only a place where
  // a line may break: left in, it splits the word for a search.
  if (text.find("\u00AD") != std::string::npos) text = lib::base::ReplaceAll(text, "\u00AD", "");
  // Without placeholders the text holds no mark to put back.
  if (escaped.empty() && blocks.empty()) return text;
  return Restore(text, escaped, blocks);
}

}  // namespace quarn::extract
