#include "lib/markdown/markdown.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/dom.h"
#include "lib/html/parse.h"
#include "lib/url/url.h"

namespace quarn::lib::markdown {
namespace {

using html::Node;
using html::NodeType;

// Whether a tag name is the literal: the length first, then the bytes of a
// length known here, which the compiler compares in place (the converter
// asks several of these for every node).
template <size_t N>
bool TagIs(std::string_view tag, const char (&name)[N]) {
  return tag.size() == N - 1 && std::memcmp(tag.data(), name, N - 1) == 0;
}

// What the converter asks of a tag name, as bits: one lookup answers every
// question about an element (the converter asks several for every node).
enum tagBit : unsigned {
  kRemovedTag = 1,  // dropped with its content
  kBlockTag = 2,    // lays out as a block
  kVoidTag = 4,     // has no content
  kPreTag = 8,      // pre-formatted
};

// The element a tag name makes in the converter, held in the bits above
// the tag bits: each name has one, or none (kOtherTag).
enum tagKind : unsigned {
  kOtherTag,
  kHeadingTag,    // h1 to h6
  kQuoteTag,      // blockquote
  kListTag,       // ul, menu, dir
  kOrderedTag,    // ol
  kItemTag,       // li
  kLinkTag,       // a
  kEmphasisTag,   // em, i, cite, dfn, var
  kStrongTag,     // strong, b
  kTableTag,      // table
  kRowTag,        // tr
  kCellTag,       // td, th
  kCodeTag,       // code, kbd, samp, tt
  kImageTag,      // img
  kLineBreakTag,  // br
  kRuleTag,       // hr
};
constexpr unsigned kKindShift = 4;
constexpr unsigned KindBits(tagKind k) {
  return static_cast<unsigned>(k) << kKindShift;
}
tagKind KindOf(unsigned bits) {
  return static_cast<tagKind>(bits >> kKindShift);
}

// The tag names with their bits, in an open-addressed table of fixed size:
// a lookup hashes the name's first and last bytes and its length, and
// compares the names in the slots from there up to an empty one.
class tagTable {
 public:
  constexpr tagTable(std::initializer_list<std::pair<std::string_view, unsigned>> rows) {
    for (const auto& [name, bits] : rows) {
      size_t i = Slot(name);
      while (!slots_[i].name.empty() && slots_[i].name != name) i = (i + 1) % kSlots;
      slots_[i].name = name;
      slots_[i].bits |= bits;
    }
  }
  unsigned Bits(std::string_view tag) const {
    if (tag.empty()) return 0;
    for (size_t i = Slot(tag);; i = (i + 1) % kSlots) {
      const entry& e = slots_[i];
      if (e.name.empty()) return 0;
      if (e.name.size() != tag.size()) continue;
      // Tag names are short: compared in place, with no call.
      size_t k = 0;
      while (k < tag.size() && e.name[k] == tag[k]) ++k;
      if (k == tag.size()) return e.bits;
    }
  }

 private:
  // Far more slots than names, so that an empty slot ends every probe; the
  // hash puts the common tag names in their own slot, or next to it.
  static constexpr size_t kSlots = 256;
  struct entry {
    std::string_view name;
    unsigned bits = 0;
  };
  static constexpr size_t Slot(std::string_view t) {
    return (static_cast<unsigned char>(t[0]) * 40u + static_cast<unsigned char>(t.back()) * 19u +
            t.size()) %
           kSlots;
  }
  std::array<entry, kSlots> slots_{};
};

// A ruby annotation's reading (rt, rtc) and the parentheses shown where
// ruby is not laid out (rp) would run into the base text: removed.
constexpr tagTable kTags = [] {
  constexpr unsigned R = kRemovedTag, B = kBlockTag, V = kVoidTag, P = kPreTag;
  return tagTable{{"head", R},
                  {"script", R},
                  {"style", R},
                  {"link", R | V},
                  {"meta", R | V},
                  {"iframe", R},
                  {"noscript", R},
                  {"input", R | V},
                  {"textarea", R},
                  {"rt", R},
                  {"rtc", R},
                  {"rp", R},
                  {"address", B},
                  {"article", B},
                  {"aside", B},
                  {"blockquote", B | KindBits(kQuoteTag)},
                  {"body", B},
                  {"caption", B},
                  {"center", B},
                  {"dd", B},
                  {"details", B},
                  {"dialog", B},
                  {"dir", B | KindBits(kListTag)},
                  {"div", B},
                  {"dl", B},
                  {"dt", B},
                  {"fieldset", B},
                  {"figcaption", B},
                  {"figure", B},
                  {"footer", B},
                  {"form", B},
                  {"frameset", B},
                  {"h1", B | KindBits(kHeadingTag)},
                  {"h2", B | KindBits(kHeadingTag)},
                  {"h3", B | KindBits(kHeadingTag)},
                  {"h4", B | KindBits(kHeadingTag)},
                  {"h5", B | KindBits(kHeadingTag)},
                  {"h6", B | KindBits(kHeadingTag)},
                  {"header", B},
                  {"hgroup", B},
                  {"hr", B | V | KindBits(kRuleTag)},
                  {"html", B},
                  {"legend", B},
                  {"li", B | KindBits(kItemTag)},
                  {"main", B},
                  {"menu", B | KindBits(kListTag)},
                  {"nav", B},
                  {"noframes", B},
                  {"ol", B | KindBits(kOrderedTag)},
                  {"optgroup", B},
                  {"option", B},
                  {"p", B},
                  {"pre", B | P},
                  {"section", B},
                  {"summary", B},
                  {"table", B | KindBits(kTableTag)},
                  {"tbody", B},
                  {"td", B | KindBits(kCellTag)},
                  {"tfoot", B},
                  {"th", B | KindBits(kCellTag)},
                  {"thead", B},
                  {"tr", B | KindBits(kRowTag)},
                  {"ul", B | KindBits(kListTag)},
                  {"search", B},
                  {"listing", B | P},
                  {"xmp", B | P},
                  {"plaintext", B | P},
                  {"area", V},
                  {"base", V},
                  {"br", V | KindBits(kLineBreakTag)},
                  {"col", V},
                  {"embed", V},
                  {"img", V | KindBits(kImageTag)},
                  {"keygen", V},
                  {"param", V},
                  {"source", V},
                  {"track", V},
                  {"wbr", V},
                  {"a", KindBits(kLinkTag)},
                  {"em", KindBits(kEmphasisTag)},
                  {"i", KindBits(kEmphasisTag)},
                  {"cite", KindBits(kEmphasisTag)},
                  {"dfn", KindBits(kEmphasisTag)},
                  {"var", KindBits(kEmphasisTag)},
                  {"strong", KindBits(kStrongTag)},
                  {"b", KindBits(kStrongTag)},
                  {"code", KindBits(kCodeTag)},
                  {"kbd", KindBits(kCodeTag)},
                  {"samp", KindBits(kCodeTag)},
                  {"tt", KindBits(kCodeTag)}};
}();

unsigned TagBits(std::string_view tag) {
  return kTags.Bits(tag);
}

// An element's bits; none for any other node.
unsigned NodeBits(const Node* n) {
  return n->IsElement() ? TagBits(n->data) : 0;
}

bool IsRemoved(const Node* n) {
  if (n->type == NodeType::Comment || n->type == NodeType::Doctype) return true;
  return NodeBits(n) & kRemovedTag;
}

bool IsBlock(const Node* n) {
  return NodeBits(n) & kBlockTag;
}

bool AsciiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f';
}

// Collapses white space in text nodes the way a browser lays out normal
// flow: runs become one space, and spaces at block edges go. Results are
// written back into the (private) tree; pre-formatted subtrees are kept.
// Stops once ctx ends, with the tree partly collapsed.
void CollapseWhitespace(Node* root, const Context& ctx) {
  base::ContextPoll stop(ctx);
  Node* prev_text = nullptr;
  bool keep_leading = false;
  // A link without text still shows as "[](dest)": like a void element it
  // keeps the space after it. Texts kept so far, at each open link's start:
  size_t texts = 0;
  std::vector<size_t> open_links;
  // A block that shows nothing (no text, image, rule or line break) leaves
  // no line in the output either, so it must not eat the spaces around it:
  // "the original <div></div> on" stays "the original on". What each open
  // block found before it, to put back when it ends up empty:
  size_t shown = 0;
  struct OpenBlock {
    const Node* block;
    size_t shown;
    Node* prev_text;
    bool keep_leading;
    bool popped;
  };
  std::vector<OpenBlock> open_blocks;
  auto shows_as_token = [&] {
    prev_text = nullptr;
    keep_leading = true;
    ++shown;
  };
  auto boundary = [&] {
    bool popped = false;
    if (prev_text && !prev_text->data.empty() && prev_text->data.back() == ' ') {
      prev_text->data.pop_back();
      popped = true;
    }
    prev_text = nullptr;
    keep_leading = false;
    return popped;
  };
  // The bits of the node enter saw last (none but an element's), read again
  // by the walk below.
  unsigned entered = 0;
  auto enter = [&](Node* n) -> bool {  // returns whether to descend
    entered = 0;
    if (n->type == NodeType::Comment || n->type == NodeType::Doctype) return false;
    if (n->IsText()) {
      // Runs of white space become one space, in place.
      std::string& text = n->data;
      size_t w = 0;
      bool space = false;
      for (char c : text) {
        if (AsciiSpace(c)) {
          if (!space) text[w++] = ' ';
          space = true;
        } else {
          text[w++] = c;
          space = false;
        }
      }
      text.resize(w);
      if ((!prev_text || (!prev_text->data.empty() && prev_text->data.back() == ' ')) &&
          !keep_leading && !text.empty() && text[0] == ' ')
        text.erase(0, 1);
      if (!n->data.empty()) {
        prev_text = n;
        ++texts;
        ++shown;
      }
      return false;
    }
    if (!n->IsElement()) return false;
    const unsigned bits = entered = TagBits(n->data);
    if (bits & kRemovedTag) return false;
    if (KindOf(bits) == kLineBreakTag || KindOf(bits) == kRuleTag || (bits & kPreTag)) {
      boundary();
      ++shown;
      return false;
    }
    if (bits & kBlockTag) {
      if (!n->first_child) {
        if (prev_text) keep_leading = false;  // as an empty inline element
        return false;
      }
      Node* before = prev_text;
      bool keep = keep_leading;
      open_blocks.push_back({n, shown, before, keep, boundary()});
      return true;
    }
    bool link = KindOf(bits) == kLinkTag && n->HasAttr("href");
    if ((bits & kVoidTag) || (link && !n->first_child)) {
      shows_as_token();
      return false;
    }
    if (prev_text) keep_leading = false;
    if (link) open_links.push_back(texts);
    return true;
  };
  // (An open block is no link: only an element that is neither looks its
  // bits up.)
  auto exit = [&](Node* n) {
    if (!open_blocks.empty() && open_blocks.back().block == n) {
      OpenBlock o = open_blocks.back();
      open_blocks.pop_back();
      if (shown == o.shown) {
        if (o.popped) o.prev_text->data.push_back(' ');
        prev_text = o.prev_text;
        keep_leading = o.prev_text ? false : o.keep_leading;  // as past an inline element
      } else {
        boundary();
      }
      return;
    }
    const unsigned bits = NodeBits(n);
    if (bits & kBlockTag) boundary();
    if (KindOf(bits) == kLinkTag && n->HasAttr("href") && !open_links.empty()) {
      if (open_links.back() == texts) shows_as_token();
      open_links.pop_back();
    }
  };
  Node* n = root->first_child;
  while (n && !stop.Done()) {
    if (enter(n) && n->first_child) {
      n = n->first_child;
      continue;
    }
    if ((entered & (kRemovedTag | kPreTag)) == kPreTag) exit(n);
    while (n != root && !n->next_sibling) {
      n = n->parent;
      if (n == root) break;
      exit(n);
    }
    if (n == root) break;
    n = n->next_sibling;
  }
  if (prev_text && !prev_text->data.empty() && prev_text->data.back() == ' ')
    prev_text->data.pop_back();
}

bool IsAsciiPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') ||
         (c >= '{' && c <= '~');
}
bool IsWordByte(char c) {
  unsigned char u = static_cast<unsigned char>(c);
  return u >= 0x80 || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// True when s at i starts a character reference that a Markdown reader
// would decode.
bool LooksLikeEntity(std::string_view s, size_t i) {
  size_t j = i + 1;
  if (j < s.size() && s[j] == '#') {
    ++j;
    bool hex = j < s.size() && (s[j] == 'x' || s[j] == 'X');
    if (hex) ++j;
    size_t start = j;
    while (j < s.size() && (hex ? std::isxdigit(static_cast<unsigned char>(s[j]))
                                : std::isdigit(static_cast<unsigned char>(s[j]))))
      ++j;
    return j > start && j < s.size() && s[j] == ';';
  }
  size_t start = j;
  while (j < s.size() && std::isalnum(static_cast<unsigned char>(s[j]))) ++j;
  return j > start && j < s.size() && s[j] == ';';
}

// Appends a text node's content to out, escaped. line_start: the text begins a line, where
// block markers would be read. tildes: every "~" is escaped too (plain text,
// whose tildes would otherwise pair up as strikethrough).
// The bytes that may need escaping anywhere in a text.
constexpr auto kSpecial = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : std::string_view("\\*`[]_<>&~")) t[c] = true;
  return t;
}();

// Whether a line that starts with c may read as a block's marker (a
// heading, a list item, a setext underline, a fence).
bool MayOpenBlock(char c) {
  return c == '#' || c == '-' || c == '=' || c == '+' || c == '~' || (c >= '0' && c <= '9');
}

void EscapeTextInto(std::string& out, std::string_view s, bool line_start, bool tildes = false) {
  size_t from = out.size();
  size_t i = 0;
  if (line_start && !s.empty() && MayOpenBlock(s[0])) {
    // Markers that only count at the start of a line.
    size_t hashes = 0;
    while (hashes < s.size() && s[hashes] == '#') ++hashes;
    size_t digits = 0;
    while (digits < s.size() && digits < 10 && std::isdigit(static_cast<unsigned char>(s[digits])))
      ++digits;
    auto space_or_end = [&](size_t k) { return k >= s.size() || s[k] == ' ' || s[k] == '\t'; };
    if (hashes >= 1 && hashes <= 6 && space_or_end(hashes)) {
      out.reserve(from + s.size() + 8);
      out += '\\';
    } else if (s[0] == '-' || s[0] == '=' || (s[0] == '+' && space_or_end(1)) ||
               (s.starts_with("~~~") && !tildes)) {
      out.reserve(from + s.size() + 8);
      out += '\\';
    } else if (digits >= 1 && digits <= 9 && digits < s.size() &&
               (s[digits] == '.' || s[digits] == ')') && space_or_end(digits + 1)) {
      out.reserve(from + s.size() + 8);
      out.append(s.substr(0, digits));
      out += '\\';
      out += s[digits];
      i = digits + 1;
    }
  }
  if (out.size() == from) {
    // Most text needs no escape and goes over as it is; otherwise the
    // bytes before the first that may need one do. Either way the buffer
    // keeps a few bytes of room: a block framed in newlines is then framed
    // in place, where an exact fit would copy a page-long text once more.
    while (i < s.size() && !kSpecial[static_cast<unsigned char>(s[i])]) ++i;
    out.reserve(from + s.size() + 8);
    if (i == s.size()) {
      out.append(s);
      return;
    }
    out.append(s.substr(0, i));
  }
  // The bytes between two that may need escaping go over in one piece.
  for (; i < s.size(); ++i) {
    size_t next = i;
    while (next < s.size() && !kSpecial[static_cast<unsigned char>(s[next])]) ++next;
    out.append(s.substr(i, next - i));
    if (next == s.size()) break;
    i = next;
    char c = s[i];
    switch (c) {
      case '\\':
        if (i + 1 >= s.size() || IsAsciiPunct(s[i + 1]))
          out += "\\\\";
        else
          out += c;
        break;
      case '*':
      case '`':
      case '[':
      case ']':
        out += '\\';
        out += c;
        break;
      case '_':
        if (i > 0 && i + 1 < s.size() && IsWordByte(s[i - 1]) && IsWordByte(s[i + 1]))
          out += c;
        else
          out += "\\_";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        if (LooksLikeEntity(s, i))
          out += "\\&";
        else
          out += c;
        break;
      case '~':
        if (tildes) out += '\\';
        out += c;
        break;
      default:
        out += c;
    }
  }
}

std::string EscapeText(std::string_view s, bool line_start, bool tildes = false) {
  std::string out;
  EscapeTextInto(out, s, line_start, tildes);
  return out;
}

// White space as emphasis delimiters see it: Unicode White_Space.
size_t SkipSpace(std::string_view s, size_t i) {
  while (i < s.size()) {
    auto r = base::DecodeRune(s, i);
    if (!base::IsSpace(r.rune)) break;
    i += r.size;
  }
  return i;
}
size_t SkipSpaceBack(std::string_view s, size_t e) {
  while (e > 0) {
    auto r = base::DecodeLastRune(s, e);
    if (!base::IsSpace(r.rune)) break;
    e -= r.size;
  }
  return e;
}

// Whether s is Unicode white space alone (a heading of a no-break space is
// no heading).
bool ShowsNothing(std::string_view s) {
  return SkipSpace(s, 0) == s.size();
}

size_t StarRun(std::string_view s, bool back) {
  size_t n = 0;
  if (back)
    while (n < s.size() && s[s.size() - 1 - n] == '*') ++n;
  else
    while (n < s.size() && s[n] == '*') ++n;
  return n;
}

std::string_view TrimNewlines(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && (s[b] == '\n' || s[b] == ' ' || s[b] == '\t' || s[b] == '\r')) ++b;
  while (e > b && (s[e - 1] == '\n' || s[e - 1] == ' ' || s[e - 1] == '\t' || s[e - 1] == '\r'))
    --e;
  return s.substr(b, e - b);
}

size_t LeadingNewlines(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] == '\n') ++n;
  return n;
}

// Appends piece to buf, merging the newlines where they meet so that at
// most one blank line separates blocks.
void Join(std::string& buf, std::string_view piece) {
  if (piece.empty()) return;
  size_t lead = LeadingNewlines(piece);
  size_t trail = 0;
  while (trail < buf.size() && buf[buf.size() - 1 - trail] == '\n') ++trail;
  if (lead == 0 && trail == 0) {
    // "*a*" then "*b*" would read as "**": make them one span.
    size_t a = StarRun(buf, true), b = StarRun(piece, false);
    if (a == b && a >= 1 && a <= 2 && a < piece.size() && buf.size() > a &&
        buf[buf.size() - a - 1] != '\\' && buf[buf.size() - a - 1] != ' ' && piece[a] != ' ') {
      buf.resize(buf.size() - a);
      piece.remove_prefix(b);
    }
    buf.append(piece);
    return;
  }
  buf.resize(buf.size() - trail);
  if (lead > 0) {
    while (!buf.empty() && (buf.back() == ' ' || buf.back() == '\t')) buf.pop_back();
  }
  size_t sep = std::min<size_t>(std::max(lead, trail), 2);
  if (buf.empty() && trail == 0) sep = std::min<size_t>(lead, 2);
  buf.append(sep, '\n');
  buf.append(piece.substr(lead));
}

// Where buf ends once a block opens after it: its trailing newlines go,
// then its trailing blanks.
size_t OpenedEnd(std::string_view buf) {
  size_t end = buf.size();
  while (end > 0 && buf[end - 1] == '\n') --end;
  while (end > 0 && (buf[end - 1] == ' ' || buf[end - 1] == '\t')) --end;
  return end;
}
// OpenBlock(buf) is what Join(buf, piece) does before it appends a piece
// that opens with two newlines or more and holds more than newlines.
// JoinBlock is Join(buf, "\n\n" + block + "\n\n") for a block that
// neither starts nor ends with a newline (TrimNewlines' result), without
// the copy: the two leading newlines always win, so buf loses its trailing
// newlines and then its trailing blanks. Both write their bytes in one
// step (they run for every block of a page).
void OpenBlock(std::string& buf) {
  const size_t end = OpenedEnd(buf);
  buf.resize_and_overwrite(end + 2, [end](char* p, size_t) {
    p[end] = p[end + 1] = '\n';
    return end + 2;
  });
}
void JoinBlock(std::string& buf, std::string_view block) {
  const size_t end = OpenedEnd(buf);
  const size_t size = end + block.size() + 4;
  buf.resize_and_overwrite(size, [&](char* p, size_t) {
    p[end] = p[end + 1] = '\n';
    if (!block.empty()) std::memcpy(p + end + 2, block.data(), block.size());
    p[size - 2] = p[size - 1] = '\n';
    return size;
  });
}

// Join of a piece the caller gives up: into an empty buffer, a piece
// that opens with no newline is what Join would write, and goes over
// without a copy.
void JoinOwned(std::string& buf, std::string&& piece) {
  if (buf.empty() && LeadingNewlines(piece) == 0) {
    buf = std::move(piece);
    return;
  }
  Join(buf, std::string_view(piece));
}

// Appends s to out with every run of white space that holds a line feed
// replaced by repl, and, with pipes, every "|" escaped. The bytes between
// two that matter go over in one piece.
void FoldLinesInto(std::string& out, std::string_view s, std::string_view repl, bool pipes) {
  size_t i = 0;
  while (i < s.size()) {
    size_t next = i;
    while (next < s.size() && s[next] != ' ' && s[next] != '\t' && s[next] != '\n' &&
           (!pipes || s[next] != '|'))
      ++next;
    out.append(s, i, next - i);
    if (next == s.size()) return;
    i = next;
    if (s[i] == '|') {
      out += "\\|";
      ++i;
      continue;
    }
    size_t j = i;
    bool nl = false;
    while (j < s.size() && (s[j] == ' ' || s[j] == '\t' || s[j] == '\n')) {
      nl |= s[j] == '\n';
      ++j;
    }
    if (nl)
      out.append(repl);
    else
      out.append(s.substr(i, j - i));
    i = j;
  }
}

// Replaces every run of white space that holds a line feed by repl.
std::string FoldLines(std::string_view s, std::string_view repl) {
  std::string out;
  out.reserve(s.size());
  FoldLinesInto(out, s, repl, false);
  return out;
}

// Makes a cell's text one line, its pipes escaped (the line breaks it stands
// for, "<br />", hold none).
void CellText(std::string& raw) {
  // Text with no edge to trim (as TrimNewlines trims), no line feed and no
  // pipe is its own line, kept in its buffer unless that holds much more
  // room than text.
  auto edge = [](char c) { return c == '\n' || c == ' ' || c == '\t' || c == '\r'; };
  bool plain = raw.empty() || (!edge(raw.front()) && !edge(raw.back()));
  plain = plain && raw.capacity() - raw.size() <= raw.size() / 4 + 16;
  for (size_t i = 0; i < raw.size() && plain; ++i) plain = raw[i] != '\n' && raw[i] != '|';
  if (plain) return;
  std::string_view s = TrimNewlines(raw);
  std::string out;
  out.reserve(s.size());
  FoldLinesInto(out, s, "<br />", true);
  raw = std::move(out);
}

std::string LongestRunFence(std::string_view s, char c, size_t min) {
  size_t best = 0, run = 0;
  for (char ch : s) {
    run = ch == c ? run + 1 : 0;
    best = std::max(best, run);
  }
  return std::string(std::max(min, best + 1), c);
}

std::string CodeSpan(std::string_view code) {
  if (code.empty()) return "";
  std::string fence = LongestRunFence(code, '`', 1);
  bool pad = code.front() == '`' || code.back() == '`' ||
             (code.front() == ' ' && code.back() == ' ' &&
              code.find_first_not_of(' ') != std::string_view::npos);
  std::string out = fence;
  if (pad) out += ' ';
  out.append(code);
  if (pad) out += ' ';
  out += fence;
  return out;
}

std::string EncodeDestination(std::string_view d) {
  std::string out;
  out.reserve(d.size());
  for (char c : d) {
    switch (c) {
      case ' ':
        out += "%20";
        break;
      case '(':
        out += "%28";
        break;
      case ')':
        out += "%29";
        break;
      case '<':
        out += "%3C";
        break;
      case '>':
        out += "%3E";
        break;
      case '\n':
      case '\r':
      case '\t':
        break;
      default:
        out += c;
    }
  }
  return out;
}

std::string TitlePart(const Node* n) {
  const std::string* t = n->Attr("title");
  if (!t) return "";
  std::string_view v = TrimNewlines(*t);
  if (v.empty()) return "";
  std::string out = " \"";
  for (char c : v) {
    if (c == '"' || c == '\\') out += '\\';
    out += (c == '\n' || c == '\r') ? ' ' : c;
  }
  out += '"';
  return out;
}

std::string_view TrimAsciiSpace(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && AsciiSpace(s[b])) ++b;
  while (e > b && AsciiSpace(s[e - 1])) --e;
  return s.substr(b, e - b);
}

// Raw text of a pre-formatted element: text as written, <br> as a line feed.
std::string PreText(const Node* pre) {
  std::string out;
  for (const Node* n = pre->first_child ? pre->NextInTree(pre) : nullptr; n;) {
    if (IsRemoved(n)) {
      n = n->NextSkippingChildren(pre);
      continue;
    }
    if (n->IsText())
      out += n->data;
    else if (n->Is("br"))
      out += '\n';
    n = n->NextInTree(pre);
  }
  return out;
}

// The collapsed text of an inline element (for code spans).
std::string InlineText(const Node* el) {
  std::string out;
  for (const Node* n = el->NextInTree(el); n;) {
    if (IsRemoved(n)) {
      n = n->NextSkippingChildren(el);
      continue;
    }
    if (n->IsText())
      out += n->data;
    else if (n->Is("br"))
      out += ' ';
    n = n->NextInTree(el);
  }
  return out;
}

// The white-space-separated tokens of a class value, in order.
std::vector<std::string_view> ClassTokens(const Node* n) {
  std::vector<std::string_view> out;
  const std::string* cls = n ? n->Attr("class") : nullptr;
  if (!cls) return out;
  std::string_view v = *cls;
  size_t i = 0;
  while (i < v.size()) {
    while (i < v.size() && AsciiSpace(v[i])) ++i;
    size_t j = i;
    while (j < v.size() && !AsciiSpace(v[j])) ++j;
    if (j > i) out.push_back(v.substr(i, j - i));
    i = j;
  }
  return out;
}

// A language name as a fence can carry it: one word without backticks.
std::string FenceWord(std::string_view v) {
  v = TrimAsciiSpace(v);
  size_t end = 0;
  while (end < v.size() && !AsciiSpace(v[end])) ++end;
  v = v.substr(0, end);
  if (v.find('`') != std::string_view::npos) return "";
  return std::string(v);
}

// The language of a "highlight-X" wrapper token: X, the scope's language
// for "highlight-source-X" and "highlight-text-X-...", nothing for the
// placeholder "highlight-default" that stands for a configured language.
std::string HighlightLanguage(std::string_view tok) {
  std::string_view x = tok.substr(std::string_view("highlight-").size());
  if (x.starts_with("source-")) {
    x.remove_prefix(7);
  } else if (x.starts_with("text-")) {
    x.remove_prefix(5);
    x = x.substr(0, x.find('-'));
  }
  if (x == "default") return "";
  return FenceWord(x);
}

}  // namespace

std::string CodeLanguageClass(const Node* pre) {
  if (!pre) return "";
  const Node* code = nullptr;
  for (const Node* n = pre->NextInTree(pre); n && !code; n = n->NextInTree(pre))
    if (n->Is("code")) code = n;
  // A "language-X" or "lang-X" class, as written.
  for (const Node* n : {code, pre})
    for (std::string_view tok : ClassTokens(n))
      if ((tok.starts_with("language-") && tok.size() > 9) ||
          (tok.starts_with("lang-") && tok.size() > 5))
        return std::string(tok);
  auto named = [](std::string_view lang) {
    return lang.empty() ? std::string() : "language-" + std::string(lang);
  };
  for (const Node* n : {code, pre}) {
    if (!n) continue;
    for (std::string_view attr : {"data-language", "data-lang"})
      if (const std::string* v = n->Attr(attr))
        if (std::string lang = FenceWord(*v); !lang.empty()) return named(lang);
  }
  // SyntaxHighlighter's "brush: X" (also "brush:X;") in the class.
  for (const Node* n : {pre, code}) {
    const std::string* cls = n ? n->Attr("class") : nullptr;
    if (!cls) continue;
    size_t at = cls->find("brush:");
    if (at == std::string::npos) continue;
    std::string_view rest = std::string_view(*cls).substr(at + 6);
    rest = rest.substr(0, rest.find(';'));
    if (std::string lang = FenceWord(rest); !lang.empty()) return named(lang);
  }
  // A highlighter's wrapper: "highlight highlight-source-X" right around
  // the pre, or "highlight-X" around a "highlight" block that holds it.
  bool inner_highlight = false;
  const Node* up = pre->parent;
  for (int level = 0; level < 2 && up && up->IsElement(); ++level, up = up->parent) {
    auto tokens = ClassTokens(up);
    bool highlight = std::find(tokens.begin(), tokens.end(), "highlight") != tokens.end();
    if (highlight || inner_highlight)
      for (std::string_view tok : tokens)
        if (tok.starts_with("highlight-")) return named(HighlightLanguage(tok));
    inner_highlight = inner_highlight || highlight;
  }
  return "";
}

namespace {

// The language after a code block's opening fence.
std::string CodeLanguage(const Node* pre) {
  std::string tok = CodeLanguageClass(pre);
  if (tok.starts_with("language-")) return tok.substr(9);
  if (tok.starts_with("lang-")) return tok.substr(5);
  return tok;
}

enum class Align { None, Left, Center, Right };

Align CellAlign(const Node* cell) {
  std::string a;
  if (const std::string* v = cell->Attr("align")) {
    a = *v;
  } else if (const std::string* st = cell->Attr("style")) {
    std::string s;
    for (char c : *st) s += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    size_t p = s.find("text-align");
    if (p != std::string::npos) {
      p = s.find(':', p);
      if (p != std::string::npos) {
        size_t e = s.find(';', p);
        a = std::string(TrimAsciiSpace(
            std::string_view(s).substr(p + 1, e == std::string::npos ? e : e - p - 1)));
      }
    }
  }
  for (char& c : a) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (a == "left" || a == "start") return Align::Left;
  if (a == "center") return Align::Center;
  if (a == "right" || a == "end") return Align::Right;
  return Align::None;
}

struct Cell {
  std::string text;
  int colspan = 1;
  int rowspan = 1;
  Align align = Align::None;
};

struct TableState {
  std::vector<std::vector<Cell>> rows;
};

enum class Kind {
  Inline,
  Block,
  Heading,
  Blockquote,
  List,
  Item,
  Link,
  Emphasis,
  Strong,
  Table,
  Row,
  Cell,
  FlatTable,
  FlatRow,
  FlatCell,
};

struct Frame {
  const Node* node = nullptr;
  const Node* next = nullptr;  // next child to visit
  Kind kind = Kind::Inline;
  std::string buf;
  bool line_start = true;  // buf starts at the beginning of a line
  bool in_cell = false;
  bool in_em = false;
  bool in_strong = false;
  bool ordered = false;
  int64_t counter = 1;
  std::string marker;  // list items
  std::unique_ptr<TableState> table;
  std::vector<Cell> cells;  // rows
  int table_frame = -1;     // index of the nearest enclosing table frame
};

bool AtLineStart(const Frame& f) {
  if (f.buf.empty()) return f.line_start;
  if (f.buf.back() == '\n') return true;
  for (char c : f.buf)
    if (c != ' ' && c != '\n') return false;
  return f.line_start;
}

// The first character written after element el, as far as emphasis
// flanking is concerned: a block edge or the end reads as a space.
char NextChar(const Node* el) {
  const Node* root = el;
  while (root->parent) root = root->parent;
  for (const Node* n = el->NextSkippingChildren(root); n;) {
    if (IsRemoved(n)) {
      n = n->NextSkippingChildren(root);
      continue;
    }
    if (n->IsText()) {
      if (!n->data.empty()) return n->data[0];
    } else if (n->IsElement()) {
      if (IsBlock(n) || n->Is("br") || n->Is("hr")) return ' ';
      if (n->Is("img")) return '!';
      if (n->Is("a") && n->HasAttr("href")) return '[';
      if (n->Is("code")) return '`';
    }
    n = n->NextInTree(root);
  }
  return ' ';
}

class Converter {
 public:
  Converter(std::optional<url::URL> base, const Context& ctx) : base_(std::move(base)), ctx_(ctx) {}

  // Empty when the context ended first.
  std::string Run(const Node* root);

 private:
  std::string Resolve(std::string_view ref) const;
  // Handles a leaf child; returns false when the child needs its own frame,
  // with its tag's bits in bits.
  bool Leaf(std::vector<Frame>& frames, const Node* n, unsigned& bits);
  void Push(std::vector<Frame>& frames, const Node* n, unsigned bits);
  void Finish(Frame& done, Frame& parent);
  // Adds td's cell to its row, with its spans and alignment: the caller
  // writes its text, then makes it one line (CellText).
  Cell& AddCell(Frame& row, const Node* td);
  // Appends what Join(out, table's piece) would: "\n\n", the caption and
  // the grid, each followed by "\n\n", or "\n\n" alone for neither.
  void RenderTable(Frame& f, std::string& out);
  // Gives a finished table's state and its rows back, emptied, for the
  // next table to fill: a page of small tables then allocates none.
  void Recycle(std::unique_ptr<TableState> table);

  std::optional<url::URL> base_;
  const Context& ctx_;
  // References resolved so far, for the same href met again (a page's
  // menus, a card's image and title links): up to kResolvedKept, then
  // begun afresh, so that a page of distinct links costs no memory.
  static constexpr size_t kResolvedKept = 1024;
  mutable std::unordered_map<std::string, std::string> resolved_;
  // Emptied table states and rows, kept for reuse: no more of either than
  // the conversion held at once.
  std::vector<std::unique_ptr<TableState>> spare_tables_;
  std::vector<std::vector<Cell>> spare_rows_;
};

void Converter::Recycle(std::unique_ptr<TableState> table) {
  for (auto& row : table->rows) {
    row.clear();
    spare_rows_.push_back(std::move(row));
  }
  table->rows.clear();
  spare_tables_.push_back(std::move(table));
}

std::string Converter::Resolve(std::string_view raw) const {
  std::string_view ref = TrimAsciiSpace(raw);
  if (!base_ || ref.empty()) return std::string(ref);
  std::string key(ref);
  if (auto it = resolved_.find(key); it != resolved_.end()) return it->second;
  std::string out;
  if (auto r = url::Parse(ref); !r || !r->scheme.empty())
    out = std::string(ref);
  else
    out = base_->ResolveReference(*r).String();
  if (resolved_.size() >= kResolvedKept) resolved_.clear();
  resolved_.emplace(std::move(key), out);
  return out;
}

bool Converter::Leaf(std::vector<Frame>& frames, const Node* n, unsigned& bits) {
  Frame& parent = frames.back();
  if (n->IsText()) {
    if (n->data.empty()) return true;
    // Into a parent that holds nothing yet, the text is written in place
    // (as JoinOwned would take it) unless its first byte needs the care
    // below or the merging of newlines.
    if (char first = n->data[0];
        parent.buf.empty() && first != '.' && first != ')' && first != '\n') {
      EscapeTextInto(parent.buf, n->data, parent.line_start);
      return true;
    }
    std::string text = EscapeText(n->data, AtLineStart(parent));
    if ((text[0] == '.' || text[0] == ')') && (text.size() == 1 || text[1] == ' ')) {
      // "1" and "." from separate nodes would still open a list item.
      size_t k = frames.size() - 1;
      while (k > 0 && frames[k].buf.empty() && frames[k].kind == Kind::Inline) --k;
      const Frame& holder = frames[k];
      size_t nl = holder.buf.rfind('\n');
      std::string_view line =
          std::string_view(holder.buf).substr(nl == std::string::npos ? 0 : nl + 1);
      bool digits = !line.empty() && line.size() <= 9 &&
                    line.find_first_not_of("0123456789") == std::string_view::npos;
      if (digits && (nl != std::string::npos || holder.line_start)) text.insert(0, "\\");
    }
    JoinOwned(parent.buf, std::move(text));
    return true;
  }
  if (!n->IsElement()) return true;
  std::string_view t = n->data;
  bits = TagBits(t);
  if (bits & kRemovedTag) return true;
  tagKind kind = KindOf(bits);
  if (kind == kCellTag && !parent.in_cell && parent.kind == Kind::Row) {
    // A cell of one text at most is made at once: what its frame would
    // make of it (the text escaped as at a line's start, taken whole).
    const Node* c = n->first_child;
    if (!c || (!c->next_sibling && c->IsText() && (c->data.empty() || c->data[0] != '\n'))) {
      Cell& cell = AddCell(parent, n);
      if (c) EscapeTextInto(cell.text, c->data, true);
      CellText(cell.text);
      return true;
    }
  }
  if (kind == kLineBreakTag) {
    Join(parent.buf, parent.in_cell ? "<br />" : "  \n");
    return true;
  }
  if (kind == kRuleTag) {
    Join(parent.buf, parent.in_cell ? "<br />" : "\n\n* * *\n\n");
    return true;
  }
  if (kind == kImageTag) {
    const std::string* src = n->Attr("src");
    if (!src || TrimAsciiSpace(*src).empty()) return true;
    std::string alt = EscapeText(FoldLines(TrimAsciiSpace(n->AttrOr("alt")), " "), false);
    Join(parent.buf, "![" + alt + "](" + EncodeDestination(Resolve(*src)) + TitlePart(n) + ")");
    return true;
  }
  if (bits & kPreTag) {
    std::string code = PreText(n);
    while (!code.empty() && (code.back() == '\n' || code.back() == '\r')) code.pop_back();
    if (TrimAsciiSpace(code).empty()) return true;
    if (parent.in_cell) {
      std::string out;
      size_t i = 0;
      while (i <= code.size()) {
        size_t e = code.find('\n', i);
        if (e == std::string::npos) e = code.size();
        std::string span = CodeSpan(code.substr(i, e - i));
        if (!span.empty()) {
          if (!out.empty()) out += "<br />";
          out += span;
        }
        i = e + 1;
      }
      Join(parent.buf, out);
      return true;
    }
    std::string fence = LongestRunFence(code, '`', 3);
    Join(parent.buf, "\n\n" + fence + CodeLanguage(n) + "\n" + code + "\n" + fence + "\n\n");
    return true;
  }
  if (kind == kCodeTag) {
    std::string code = InlineText(n);
    Join(parent.buf, CodeSpan(code));
    return true;
  }
  return false;
}

void Converter::Push(std::vector<Frame>& frames, const Node* n, unsigned bits) {
  // Made in place: a frame holds strings, a table and rows to move.
  frames.emplace_back();
  Frame& f = frames.back();
  const Frame& parent = frames[frames.size() - 2];
  f.node = n;
  f.next = n->first_child;
  f.in_cell = parent.in_cell;
  f.in_em = parent.in_em;
  f.in_strong = parent.in_strong;
  f.table_frame = parent.table_frame;
  switch (KindOf(bits)) {
    case kHeadingTag:
      f.kind = Kind::Heading;
      break;
    case kQuoteTag:
      f.kind = Kind::Blockquote;
      break;
    case kOrderedTag:
      f.ordered = true;
      if (const std::string* s = n->Attr("start")) {
        std::string_view v = TrimAsciiSpace(*s);
        int64_t num = 0;
        bool ok = !v.empty() && v.size() < 10;
        for (char c : v) ok = ok && std::isdigit(static_cast<unsigned char>(c));
        if (ok) {
          for (char c : v) num = num * 10 + (c - '0');
          f.counter = num;
        }
      }
      [[fallthrough]];
    case kListTag:
      f.kind = Kind::List;
      break;
    case kItemTag: {
      f.kind = Kind::Item;
      Frame& list = frames[frames.size() - 2];
      if (parent.in_cell) {
        f.marker = "";
      } else if (list.kind == Kind::List && list.ordered) {
        f.marker = std::to_string(list.counter++) + ". ";
      } else {
        f.marker = "- ";
      }
      break;
    }
    case kLinkTag:
      f.kind = Kind::Link;
      break;
    case kEmphasisTag:
      f.kind = f.in_em ? Kind::Inline : Kind::Emphasis;
      f.in_em = true;
      break;
    case kStrongTag:
      f.kind = f.in_strong ? Kind::Inline : Kind::Strong;
      f.in_strong = true;
      break;
    case kTableTag:
      if (parent.in_cell) {
        f.kind = Kind::FlatTable;
      } else {
        f.kind = Kind::Table;
        if (spare_tables_.empty()) {
          f.table = std::make_unique<TableState>();
        } else {
          f.table = std::move(spare_tables_.back());
          spare_tables_.pop_back();
        }
        f.table_frame = static_cast<int>(frames.size() - 1);
      }
      break;
    case kRowTag:
      if (parent.in_cell || f.table_frame < 0)
        f.kind = parent.in_cell ? Kind::FlatRow : Kind::Block;
      else
        f.kind = Kind::Row;
      if (f.kind == Kind::Row) {
        // Its cells are its td and th children: room made once.
        size_t cells = 0;
        for (const Node* c = n->first_child; c; c = c->next_sibling)
          cells += c->IsElement() && (TagIs(c->data, "td") || TagIs(c->data, "th"));
        if (!spare_rows_.empty()) {
          f.cells = std::move(spare_rows_.back());
          spare_rows_.pop_back();
        }
        f.cells.reserve(cells);
      }
      break;
    case kCellTag:
      if (parent.in_cell)
        f.kind = Kind::FlatCell;
      else if (parent.kind == Kind::Row)
        f.kind = Kind::Cell;
      else
        f.kind = Kind::Block;
      f.in_cell = f.in_cell || f.kind == Kind::Cell;
      break;
    default:
      f.kind = (bits & kBlockTag) ? Kind::Block : Kind::Inline;
  }
  switch (f.kind) {
    case Kind::Inline:
    case Kind::Link:
    case Kind::Emphasis:
    case Kind::Strong:
    case Kind::FlatCell:
      f.line_start = AtLineStart(parent);
      break;
    case Kind::Heading:
      f.line_start = false;
      break;
    default:
      f.line_start = true;
  }
}

namespace {

// Appends the Markdown rows of a table's grid to out: rows whose cells are
// all empty go, the first row left is the header. Row r has Width(r)
// positions; Text(r, c) is the text at a position (nullptr for none) and
// Aligned(r, c) its alignment.
template <typename Width, typename Text, typename Aligned>
void GridRows(std::string& out, size_t rows, size_t cols, Width width, Text text, Aligned aligned) {
  // Only rows that are written count: a page's rows of empty cells as wide
  // as its widest row would claim what no row takes.
  size_t most = 4 * cols + 2;  // the header's delimiter row
  for (size_t r = 0; r < rows; ++r) {
    size_t bytes = 0;
    for (size_t c = 0, w = width(r); c < w; ++c)
      if (const std::string* t = text(r, c)) bytes += t->size();
    if (bytes > 0) most += bytes + cols + 2;
  }
  // Written in place, to the most the rows take, then cut to what they
  // took (growing, out doubles as an append would).
  size_t at = out.size();
  out.resize_and_overwrite(at + most, [&](char* p, size_t) {
    char* w = p + at;
    bool header = true;
    for (size_t r = 0; r < rows; ++r) {
      size_t wide = width(r);
      bool empty = true;
      for (size_t c = 0; c < wide && empty; ++c)
        if (const std::string* t = text(r, c); t && !t->empty()) empty = false;
      if (empty) continue;
      *w++ = '|';
      for (size_t c = 0; c < cols; ++c) {
        if (c < wide)
          if (const std::string* t = text(r, c)) w = std::copy(t->begin(), t->end(), w);
        *w++ = '|';
      }
      *w++ = '\n';
      if (header) {
        header = false;
        *w++ = '|';
        for (size_t c = 0; c < cols; ++c) {
          Align a = aligned(r, c);
          *w++ = (a == Align::Left || a == Align::Center) ? ':' : '-';
          *w++ = '-';
          *w++ = (a == Align::Right || a == Align::Center) ? ':' : '-';
          *w++ = '|';
        }
        *w++ = '\n';
      }
    }
    return static_cast<size_t>(w - p);
  });
}

// The rows of a table whose cells span rows or columns: the cells are laid
// out on a grid first, spans leaving empty positions.
std::string SpannedRows(std::vector<std::vector<Cell>>& rows) {
  std::vector<std::vector<std::optional<std::string>>> grid(rows.size());
  std::vector<std::vector<Align>> aligns(rows.size());
  size_t budget = 4'000'000;  // grid positions a hostile span may claim
  size_t cols = 0;
  for (size_t r = 0; r < rows.size(); ++r) {
    size_t col = 0;
    for (Cell& cell : rows[r]) {
      while (col < grid[r].size() && grid[r][col]) ++col;
      size_t cs = static_cast<size_t>(std::clamp(cell.colspan, 1, 1000));
      size_t rs = cell.rowspan <= 0 ? rows.size() - r : static_cast<size_t>(cell.rowspan);
      rs = std::min(rs, rows.size() - r);
      if (cs * rs > budget) cs = rs = 1;
      budget -= std::min(budget, cs * rs);
      for (size_t dr = 0; dr < rs; ++dr) {
        auto& line = grid[r + dr];
        auto& al = aligns[r + dr];
        if (line.size() < col + cs) {
          line.resize(col + cs);
          al.resize(col + cs, Align::None);
        }
        for (size_t dc = 0; dc < cs; ++dc) {
          if (line[col + dc]) continue;
          line[col + dc] = (dr == 0 && dc == 0) ? cell.text : std::string();
          al[col + dc] = cell.align;
        }
      }
      col += cs;
    }
  }
  for (auto& line : grid) cols = std::max(cols, line.size());
  std::string out;
  GridRows(
      out, grid.size(), cols, [&](size_t r) { return grid[r].size(); },
      [&](size_t r, size_t c) -> const std::string* { return grid[r][c] ? &*grid[r][c] : nullptr; },
      [&](size_t r, size_t c) { return c < aligns[r].size() ? aligns[r][c] : Align::None; });
  return out;
}

}  // namespace

void Converter::RenderTable(Frame& f, std::string& piece) {
  auto& rows = f.table->rows;
  OpenBlock(piece);
  size_t opened = piece.size();
  std::string_view caption = TrimNewlines(f.buf);
  if (!caption.empty()) {
    piece.append(caption);
    piece += "\n\n";
  }
  // A table whose cells span nothing is its own grid: each row's cells
  // stand at their places, and it is rendered from them without one.
  bool spans = false;
  size_t widest = 0;
  for (const auto& row : rows) {
    widest = std::max(widest, row.size());
    for (const Cell& cell : row) spans = spans || cell.colspan > 1 || cell.rowspan != 1;
  }
  if (!spans) {
    GridRows(
        piece, rows.size(), widest, [&](size_t r) { return rows[r].size(); },
        [&](size_t r, size_t c) { return &rows[r][c].text; },
        [&](size_t r, size_t c) { return c < rows[r].size() ? rows[r][c].align : Align::None; });
  } else {
    piece += SpannedRows(rows);
  }
  if (piece.size() > opened) piece += "\n\n";
}

// Makes buf read nl newlines, then what was buf[b, e), then nl newlines,
// moving the text only when its start has to move.
void Reframe(std::string& buf, size_t b, size_t e, size_t nl) {
  if (buf.capacity() < e + nl + (b >= nl ? 0 : nl - b)) {
    // Growing in place would double the buffer (a page-sized one when the
    // page is one long block): build the exact size instead.
    std::string out;
    out.reserve(e - b + 2 * nl);
    out.append(nl, '\n');
    out.append(buf, b, e - b);
    out.append(nl, '\n');
    buf = std::move(out);
    return;
  }
  buf.resize(e);
  buf.append(nl, '\n');
  if (b >= nl) {
    buf.erase(0, b - nl);
    std::fill_n(buf.begin(), nl, '\n');
  } else {
    buf.replace(0, b, nl, '\n');
  }
}

// Where a frame's text, trimmed to c, goes whole into a parent that holds
// nothing yet, the frame's buffer is handed over rather than copied: deep
// nesting then copies the text once, not once per level.
void HandOver(Frame& f, std::string_view c, size_t nl, Frame& parent) {
  size_t b = static_cast<size_t>(c.data() - f.buf.data());
  Reframe(f.buf, b, b + c.size(), nl);
  parent.buf = std::move(f.buf);
}

Cell& Converter::AddCell(Frame& row, const Node* td) {
  Cell& cell = row.cells.emplace_back();
  auto span = [&](std::string_view name) {
    const std::string* v = td->Attr(name);
    if (!v) return 1;
    std::string_view s = TrimAsciiSpace(*v);
    int n = 0;
    size_t i = 0;
    for (; i < s.size() && i < 6 && std::isdigit(static_cast<unsigned char>(s[i])); ++i)
      n = n * 10 + (s[i] - '0');
    return i == 0 ? 1 : n;
  };
  // A cell with no attributes spans one place, unaligned, as made.
  if (!td->attrs.empty()) {
    cell.colspan = span("colspan");
    if (cell.colspan < 1) cell.colspan = 1;
    cell.rowspan = span("rowspan");
    cell.align = CellAlign(td);
  }
  return cell;
}

void Converter::Finish(Frame& f, Frame& parent) {
  switch (f.kind) {
    case Kind::Inline:
      // Join into nothing keeps up to two leading newlines as they are.
      if (parent.buf.empty() && LeadingNewlines(f.buf) <= 2) {
        parent.buf = std::move(f.buf);
        return;
      }
      Join(parent.buf, f.buf);
      return;
    case Kind::Block: {
      std::string_view c = TrimNewlines(f.buf);
      if (c.empty()) return;
      if (!parent.in_cell && parent.buf.empty()) {
        HandOver(f, c, 2, parent);
        return;
      }
      if (parent.in_cell) {
        Join(parent.buf, "\n");
        Join(parent.buf, c);
        Join(parent.buf, "\n");
        return;
      }
      JoinBlock(parent.buf, c);
      return;
    }
    case Kind::Heading: {
      std::string c(TrimNewlines(FoldLines(f.buf, " ")));
      if (ShowsNothing(c)) return;
      if (parent.in_cell) {
        Join(parent.buf, "\n" + c + "\n");
        return;
      }
      int level = f.node->data[1] - '0';
      Join(parent.buf, "\n\n" + std::string(level, '#') + " " + c + "\n\n");
      return;
    }
    case Kind::Blockquote: {
      std::string_view c = TrimNewlines(f.buf);
      if (c.empty()) return;
      if (parent.in_cell) {
        Join(parent.buf, "\n" + std::string(c) + "\n");
        return;
      }
      std::string piece = "\n\n";
      size_t i = 0;
      while (i <= c.size()) {
        size_t e = c.find('\n', i);
        if (e == std::string_view::npos) e = c.size();
        std::string_view line = c.substr(i, e - i);
        piece += line.empty() ? ">" : "> ";
        piece.append(line);
        piece += '\n';
        i = e + 1;
      }
      piece += "\n";
      Join(parent.buf, piece);
      return;
    }
    case Kind::List: {
      std::string_view c = TrimNewlines(f.buf);
      if (c.empty()) return;
      Join(parent.buf, "\n\n" + std::string(c) + "\n\n");
      return;
    }
    case Kind::Item: {
      std::string_view c = TrimNewlines(f.buf);
      std::string piece;
      if (f.marker.empty()) {
        if (!c.empty()) Join(parent.buf, "\n" + std::string(c) + "\n");
        return;
      }
      if (c.empty()) {
        return;  // an empty item is dropped
      } else {
        piece = f.marker;
        std::string indent(f.marker.size(), ' ');
        size_t i = 0;
        bool first = true;
        while (i <= c.size()) {
          size_t e = c.find('\n', i);
          if (e == std::string_view::npos) e = c.size();
          std::string_view line = c.substr(i, e - i);
          if (!first) {
            piece += '\n';
            if (!line.empty()) piece += indent;
          }
          piece.append(line);
          first = false;
          i = e + 1;
        }
      }
      piece += '\n';
      if (parent.kind != Kind::List)
        piece = "\n\n" + piece + "\n";
      else if (!parent.buf.empty() && parent.buf.back() != '\n')
        piece.insert(0, "\n");
      Join(parent.buf, piece);
      return;
    }
    case Kind::Link: {
      const std::string* href = f.node->Attr("href");
      if (!href) {
        Join(parent.buf, f.buf);
        return;
      }
      std::string dest = EncodeDestination(Resolve(*href));
      std::string tail = "](" + dest + (dest.empty() ? "" : TitlePart(f.node)) + ")";
      std::string_view text = TrimNewlines(f.buf);
      if (parent.in_cell || f.buf.find('\n') == std::string::npos ||
          text.find("```") != std::string_view::npos) {
        // The spaces at the edges of the link's text ("the<a> Go Fund Me
        // </a>page") part it from the words beside it: they stand outside
        // the brackets, once.
        std::string_view raw = f.buf;
        auto blank = [](char c) { return c == ' ' || c == '\t'; };
        bool lead = !text.empty() && !raw.empty() && blank(raw.front()) && !parent.buf.empty() &&
                    !blank(parent.buf.back()) && parent.buf.back() != '\n';
        bool trail = !text.empty() && !raw.empty() && blank(raw.back()) &&
                     !base::IsSpace(static_cast<unsigned char>(NextChar(f.node)));
        Join(parent.buf, (lead ? " [" : "[") + FoldLines(text, " ") + tail + (trail ? " " : ""));
        return;
      }
      // A link around blocks: each line's text carries the link, after its
      // heading, list or quote marker.
      std::string piece = "\n\n";
      size_t i = 0;
      while (i <= text.size()) {
        size_t e = text.find('\n', i);
        if (e == std::string_view::npos) e = text.size();
        std::string_view line = text.substr(i, e - i);
        size_t m = 0;
        while (m < line.size() && line[m] == ' ') ++m;
        size_t h = m;
        while (h < line.size() && line[h] == '#') ++h;
        if (h > m && h < line.size() && line[h] == ' ') {
          m = h + 1;
        } else if (line.substr(m).starts_with("- ") || line.substr(m).starts_with("> ")) {
          m += 2;
        } else {
          size_t d = m;
          while (d < line.size() && std::isdigit(static_cast<unsigned char>(line[d]))) ++d;
          if (d > m && d + 1 < line.size() && line[d] == '.' && line[d + 1] == ' ') m = d + 2;
        }
        std::string_view body = TrimAsciiSpace(line.substr(m));
        piece.append(line.substr(0, m));
        if (!body.empty()) {
          piece += '[';
          piece.append(body);
          piece += tail;
        }
        piece += '\n';
        i = e + 1;
      }
      piece += '\n';
      Join(parent.buf, piece);
      return;
    }
    case Kind::Emphasis:
    case Kind::Strong: {
      std::string_view c = f.buf;
      size_t b = SkipSpace(c, 0), e = SkipSpaceBack(c, c.size());
      if (b >= e || c.substr(b, e - b).find("\n\n") != std::string_view::npos) {
        Join(parent.buf, c);
        return;
      }
      std::string_view mark = f.kind == Kind::Strong ? "**" : "*";
      std::string_view lead = c.substr(0, b), core = c.substr(b, e - b), trail = c.substr(e);
      // A delimiter next to punctuation only counts when the other side is
      // space or punctuation too: move plain punctuation outside, or give
      // up the emphasis rather than leave stray marks.
      char before = !lead.empty() ? ' ' : (parent.buf.empty() ? ' ' : parent.buf.back());
      char after = !trail.empty() ? ' ' : NextChar(f.node);
      bool has_link = core.find("](") != std::string_view::npos;
      auto movable = [&](char ch) {
        return std::string_view(".,:;!?'\"(").find(ch) != std::string_view::npos ||
               (ch == ')' && !has_link);
      };
      std::string pre_out, post_out;
      if (IsWordByte(before)) {
        size_t k = 0;
        while (k < core.size() && movable(core[k])) ++k;
        k = SkipSpace(core, k);
        pre_out = core.substr(0, k);
        core.remove_prefix(k);
      }
      if (IsWordByte(after)) {
        size_t k = core.size();
        while (k > 0 && movable(core[k - 1])) --k;
        k = SkipSpaceBack(core, k);
        post_out = core.substr(k);
        core = core.substr(0, k);
      }
      char open_prev = pre_out.empty() ? before : pre_out.back();
      char close_next = post_out.empty() ? after : post_out.front();
      bool open_ok = !core.empty() && (!IsAsciiPunct(core.front()) || !IsWordByte(open_prev));
      bool close_ok = !core.empty() && (!IsAsciiPunct(core.back()) || !IsWordByte(close_next));
      if (!open_ok || !close_ok) {
        Join(parent.buf, c);
        return;
      }
      std::string piece(lead);
      piece += pre_out;
      piece.append(mark);
      piece.append(core);
      piece.append(mark);
      piece += post_out;
      piece.append(trail);
      Join(parent.buf, piece);
      return;
    }
    case Kind::Table:
      RenderTable(f, parent.buf);
      Recycle(std::move(f.table));
      return;
    case Kind::Row:
      return;  // rows go to their table frame in Run
    case Kind::Cell: {
      Cell& cell = AddCell(parent, f.node);
      cell.text = std::move(f.buf);
      CellText(cell.text);
      return;
    }
    case Kind::FlatTable:
    case Kind::FlatRow: {
      std::string_view c = TrimNewlines(f.buf);
      if (c.empty()) return;
      if (parent.buf.empty()) {
        HandOver(f, c, 1, parent);
        return;
      }
      Join(parent.buf, "\n" + std::string(c) + "\n");
      return;
    }
    case Kind::FlatCell: {
      std::string_view c = TrimNewlines(f.buf);
      if (c.empty()) return;
      if (parent.buf.empty()) {
        HandOver(f, c, 0, parent);
        return;
      }
      if (!parent.buf.empty() && parent.buf.back() != ' ' && parent.buf.back() != '\n')
        parent.buf += ' ';
      Join(parent.buf, c);
      return;
    }
  }
}

std::string Converter::Run(const Node* root) {
  std::vector<Frame> frames;
  Frame top;
  top.node = root;
  top.next = root->first_child;
  top.kind = Kind::Block;
  frames.push_back(std::move(top));
  size_t steps = 0;
  while (true) {
    if ((++steps & 0xFFF) == 0 && ctx_.Done()) return {};
    Frame& f = frames.back();
    if (const Node* c = f.next) {
      f.next = c->next_sibling;
      unsigned bits = 0;
      if (!Leaf(frames, c, bits)) Push(frames, c, bits);
      continue;
    }
    if (frames.size() == 1) break;
    // Finished in place, then dropped: the frame is not moved out first.
    Frame& done = frames.back();
    size_t below = frames.size() - 1;  // the frames under done
    if (done.kind == Kind::Row) {
      if (done.table_frame >= 0 && static_cast<size_t>(done.table_frame) < below &&
          frames[done.table_frame].table)
        frames[done.table_frame].table->rows.push_back(std::move(done.cells));
    } else {
      Finish(done, frames[below - 1]);
    }
    frames.pop_back();
  }
  // Trimmed in place: the page's whole Markdown is not held twice.
  std::string& out = frames.back().buf;
  std::string_view kept = TrimNewlines(out);
  size_t from = static_cast<size_t>(kept.data() - out.data());
  out.erase(from + kept.size());
  out.erase(0, from);
  return std::move(out);
}

Result<std::optional<url::URL>> LinkBase(const Options& opts) {
  if (opts.link_base.empty()) return std::optional<url::URL>();
  auto u = url::Parse(opts.link_base);
  if (!u) return Fail(u.error());
  return std::optional<url::URL>(std::move(*u));
}

Result<std::string> ConvertParsed(html::Node* top, std::optional<url::URL> base,
                                  const Context& ctx) {
  CollapseWhitespace(top, ctx);
  if (auto err = ctx.Err()) return Fail(err);
  Converter conv(std::move(base), ctx);
  std::string out = conv.Run(top);
  if (auto err = ctx.Err()) return Fail(err);
  return out;
}

// A line that, below a row with "|" in it, would make the two a table: only
// "|", ":", "-" and blanks, with a "-". One that begins with "-" is broken
// by the escaped marker at its start already.
bool DelimiterRowAfterEscape(std::string_view line) {
  if (line.empty() || (line[0] != '|' && line[0] != ':')) return false;
  bool dash = false;
  for (char c : line) {
    if (c == '-')
      dash = true;
    else if (c != '|' && c != ':' && c != ' ' && c != '\t')
      return false;
  }
  return dash;
}

}  // namespace

std::string EscapePlainText(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  size_t at = 0;
  for (;;) {
    size_t end = text.find('\n', at);
    std::string_view line =
        TrimAsciiSpace(text.substr(at, end == std::string_view::npos ? end : end - at));
    if (DelimiterRowAfterEscape(line)) out += '\\';
    EscapeTextInto(out, line, true, true);
    if (end == std::string_view::npos) break;
    out += '\n';
    at = end + 1;
  }
  return out;
}

Result<std::string> Convert(std::string_view html, const Options& opts) {
  auto base = LinkBase(opts);
  if (!base) return Fail(base.error());
  auto doc = html::Parse(html, {.ctx = opts.ctx});
  if (auto err = opts.ctx.Err()) return Fail(err);
  return ConvertParsed(doc->Root(), std::move(*base), opts.ctx);
}

Result<std::string> ConvertDocument(html::Document& doc, const Options& opts) {
  return ConvertTree(doc.Root(), opts);
}

Result<std::string> ConvertTree(html::Node* top, const Options& opts) {
  auto base = LinkBase(opts);
  if (!base) return Fail(base.error());
  return ConvertParsed(top, std::move(*base), opts.ctx);
}

}  // namespace quarn::lib::markdown
