#include <array>
#include <span>
#include <string>
#include <vector>

#include "extract/post.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/re/re.h"

namespace quarn::extract {
namespace {

// A step's pattern matches only text that holds its needs bytes: a text
// without them is left as it is without running the pattern (most lines
// of a page hold no mark at all), and the pattern is compiled only when a
// text first holds them. A step with a scan has it do the pattern's
// replacement on valid UTF-8 (which every page's Markdown is), so most
// pages compile neither of those patterns.
struct Replacement {
  lib::re::LazyRegexp re;
  const char* with;
  std::string_view needs;
  std::string (*scan)(std::string_view) = nullptr;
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

std::span<const Replacement> Replacements() {
  static const Replacement list[] = {
      {lib::re::LazyRegexp(R"(\*\*(.+?)\*\*)"), "$1", "**"},
      {lib::re::LazyRegexp(R"(__(.+?)__)"), "$1", "__"},
      {lib::re::LazyRegexp(R"(\*([^\s*\n][^*\n]*?)\*)"), "$1", "*"},
      {lib::re::LazyRegexp(R"(!\[[^\]]*\])" QUARN_LINK_TAIL), "", "!["},
      {lib::re::LazyRegexp(R"(!\[[^\]]*\]\([^)]*\))"), "", "!["},
      {lib::re::LazyRegexp(R"(\[([^\]]+)\])" QUARN_LINK_TAIL), "$1", "](", strip_detail::LinkTexts},
      {lib::re::LazyRegexp(R"(\[([^\]]+)\]\([^)]*\))"), "$1", "]("},
      // A link left without text (a linked image, an avatar) says nothing.
      {lib::re::LazyRegexp(R"(\[\])" QUARN_LINK_TAIL), "", "[]("},
      {lib::re::LazyRegexp(R"(\[\]\([^)]*\))"), "", "[]("},
      {lib::re::LazyRegexp(R"((?m)^#{1,6}\s+(.+)$)"), "$1", "#", strip_detail::HeadingTexts},
      // Heading marks on a list item's later lines, set in under it.
      {lib::re::LazyRegexp(R"((?m)^([ \t]+)#{1,6}[ \t]+)"), "$1", "#"},
      // Heading marks behind list and quote markers.
      {lib::re::LazyRegexp(R"((?m)^((?:[ \t]*(?:[-*+]|\d{1,9}[.)]|>)[ \t]+)+)#{1,6}[ \t]+)"), "$1",
       "#"},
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

constexpr std::array<bool, 256> kIsMarkByte = [] {
  std::array<bool, 256> t{};
  for (char c : kMarkBytes) t[static_cast<unsigned char>(c)] = true;
  return t;
}();

// Whether text holds two spaces in a row, read in one pass (a find of
// "  " stops at every space of the text).
bool HoldsTwoSpaces(std::string_view text) {
  for (size_t i = 0; i + 1 < text.size(); ++i)
    if (text[i] == ' ' && text[i + 1] == ' ') return true;
  return false;
}

// Whether a step may change text: it holds a mark byte or two spaces in a
// row (one pass; most of a page's blocks hold neither).
bool MayHoldMarks(std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    unsigned char c = text[i];
    if (kIsMarkByte[c] || (c == ' ' && i + 1 < text.size() && text[i + 1] == ' ')) return true;
  }
  return false;
}

}  // namespace

namespace strip_detail {

namespace {

// The pattern's \s: ASCII's space, tab, newline, form feed and carriage
// return (not the vertical tab).
bool patternSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}

// Where a link that opens at text[open] ("[") ends, npos when none does
// there; its text is text[open + 1, close). Read as the pattern
// \[([^\]]+)\]\([^)\s]*(?:\s+"(?:\\.|[^"\\])*")?\) reads it: each part can
// end in one place only, so there is nothing to go back over.
size_t linkEnd(std::string_view text, size_t open, size_t& close) {
  close = text.find(']', open + 1);
  if (close == std::string_view::npos || close == open + 1) return std::string_view::npos;
  size_t i = close + 1;
  if (i >= text.size() || text[i] != '(') return std::string_view::npos;
  for (++i; i < text.size() && text[i] != ')' && !patternSpace(text[i]);) ++i;
  if (i >= text.size()) return std::string_view::npos;
  if (text[i] == ')') return i + 1;
  // A title in quotes after white space, then the ")".
  while (i < text.size() && patternSpace(text[i])) ++i;
  if (i >= text.size() || text[i] != '"') return std::string_view::npos;
  for (++i; i < text.size() && text[i] != '"';) {
    if (text[i] != '\\') {
      ++i;
      continue;
    }
    // An escape takes the next character, which is no newline; the bytes
    // of one past ASCII are neither a quote nor a backslash.
    if (i + 1 >= text.size() || text[i + 1] == '\n') return std::string_view::npos;
    i += 2;
  }
  if (i + 1 >= text.size() || text[i + 1] != ')') return std::string_view::npos;
  return i + 2;
}

}  // namespace

std::string LinkTexts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  for (size_t open = text.find('['); open != std::string_view::npos;) {
    size_t close = 0;
    size_t end = linkEnd(text, open, close);
    if (end == std::string_view::npos) {
      open = text.find('[', open + 1);
      continue;
    }
    out.append(text.substr(done, open - done));
    out.append(text.substr(open + 1, close - open - 1));
    done = end;
    open = text.find('[', end);
  }
  out.append(text.substr(done));
  return out;
}

std::string HeadingTexts(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t done = 0;
  // Each line start in turn (the pattern's (?m)^: the text's start and
  // after every newline), from where the last heading ended.
  for (size_t p = 0; p < text.size();) {
    size_t next_line = text.find('\n', p);
    next_line = next_line == std::string_view::npos ? text.size() : next_line + 1;
    size_t hashes = 0;
    while (p + hashes < text.size() && text[p + hashes] == '#') ++hashes;
    size_t a = p + hashes;
    if (hashes == 0 || hashes > 6 || a >= text.size() || !patternSpace(text[a])) {
      p = next_line;
      continue;
    }
    // \s+ takes the longest run it can that leaves (.+) a character other
    // than a newline; (.+) then runs to the end of its line.
    size_t b = a;
    while (b < text.size() && patternSpace(text[b])) ++b;
    if (b == text.size()) {
      while (b > a + 1 && text[b - 1] == '\n') --b;
      if (b == a + 1) {
        p = next_line;
        continue;
      }
      --b;  // the last non-newline of the run
    }
    size_t e = text.find('\n', b);
    if (e == std::string_view::npos) e = text.size();
    out.append(text.substr(done, p - done));
    out.append(text.substr(b, e - b));
    done = e;
    if (e >= text.size()) break;
    p = e + 1;
  }
  out.append(text.substr(done));
  return out;
}

}  // namespace strip_detail

std::string_view StripMarkdown(std::string_view markdown, std::string& kept) {
  if (!MayHoldMarks(markdown)) return markdown;
  kept = StripMarkdown(markdown);
  return kept;
}

std::string StripMarkdown(std::string_view markdown) {
  if (!MayHoldMarks(markdown)) return std::string(markdown);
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
  if (text.find('`') != std::string::npos || text.find('\\') != std::string::npos)
    text = EscapeOrCode().ReplaceAllStringFunc(text, [&](std::string_view m) {
      if (m.front() == '`') return std::string(m);
      escaped.push_back(m[1]);
      return Placeholder("ES", escaped.size() - 1);
    });
  // Underscore emphasis comes right after the three asterisk and double
  // underscore forms, where its pattern stood.
  constexpr size_t kUnderscoreAfter = 3;
  const auto& steps = Replacements();
  // The steps take out and put in only whole characters of ASCII: valid
  // UTF-8 stays valid, so it is asked once, at the first scan.
  enum { unknown, valid, invalid } utf8 = unknown;
  for (size_t i = 0; i < steps.size(); ++i) {
    if (i == kUnderscoreAfter && text.find('_') != std::string::npos)
      text = StripUnderscoreEmphasis(text);
    if (text.find(steps[i].needs) == std::string::npos) continue;
    if (steps[i].scan && utf8 == unknown) utf8 = lib::base::ValidUTF8(text) ? valid : invalid;
    text = steps[i].scan && utf8 == valid ? steps[i].scan(text)
                                          : steps[i].re->ReplaceAllString(text, steps[i].with);
  }
  // Line breaks inside table cells are written as HTML.
  if (text.find("<br />") != std::string::npos) text = lib::base::ReplaceAll(text, "<br />", " ");
  // The converter writes a literal < and > of the text as references.
  if (text.find('&') != std::string::npos) {
    text = lib::base::ReplaceAll(text, "&lt;", "<");
    text = lib::base::ReplaceAll(text, "&gt;", ">");
  }
  if (HoldsTwoSpaces(text)) text = HardBreakSpaces().ReplaceAllString(text, "");
  // A soft hyphen (U+00AD) is no character of the word, only a place where
  // a line may break: left in, it splits the word for a search.
  if (text.find("\u00AD") != std::string::npos) text = lib::base::ReplaceAll(text, "\u00AD", "");
  // Without placeholders the text holds no mark to put back.
  if (escaped.empty() && blocks.empty()) return text;
  return Restore(text, escaped, blocks);
}

}  // namespace quarn::extract
