#include "lib/html/prepass.h"

#include <gumbo.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <vector>

namespace quarn::lib::html::internal {
namespace {

bool IsSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r';
}
bool IsAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
// The bytes that end a tag name: a space, '/' or '>'.
constexpr std::array<bool, 256> kEndsName = [] {
  std::array<bool, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\f', '\r', '/', '>'}) t[c] = true;
  return t;
}();

char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c;
}

// A fixed table of tag names, each with a few bits, looked up by one short
// hash and a probe or two. The sets of the tree builder's rules are such
// tables, folded at compile time into one row of bits per known name (see
// kTagBits), so a tag's name is looked up once, into its id.
class TagTable {
 public:
  constexpr TagTable() = default;
  constexpr TagTable(std::initializer_list<std::string_view> names) {
    for (auto n : names) Or(n, 1);
  }
  // Adds bits to name's row, making the row when it is new.
  constexpr void Or(std::string_view name, unsigned bits) {
    size_t i = Hash(name) & kMask;
    while (slots_[i].name.data() != nullptr && slots_[i].name != name) i = (i + 1) & kMask;
    slots_[i].name = name;
    slots_[i].bits |= bits;
  }
  // The bits of name's row, 0 for a name not in the table.
  constexpr unsigned Get(std::string_view name) const {
    for (size_t i = Hash(name) & kMask;; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (s.name.data() == nullptr) return 0;
      if (s.name == name) return s.bits;
    }
  }
  constexpr bool Has(std::string_view name) const { return Get(name) != 0; }
  // Whether every name of this table is in other.
  template <class Table>
  constexpr bool EachIn(const Table& other) const {
    for (const Slot& s : slots_)
      if (s.name.data() != nullptr && !other.Has(s.name)) return false;
    return true;
  }

 private:
  // More than twice the longest list, so probes stay short and always meet
  // an empty slot.
  static constexpr size_t kSlots = 128, kMask = kSlots - 1;
  static constexpr size_t Hash(std::string_view n) {
    size_t h = n.size();
    for (char c : n) h = h * 31 + uint8_t(c);
    return h ^ (h >> 7);
  }
  struct Slot {
    std::string_view name;
    unsigned bits = 0;
  };
  std::array<Slot, kSlots> slots_{};
};

// Void elements.
constexpr TagTable kVoid{"area",  "base",     "br",      "col",   "embed", "hr",     "img",
                         "input", "keygen",   "link",    "meta",  "param", "source", "track",
                         "wbr",   "basefont", "bgsound", "frame", "image"};
// Elements that go on the list of active formatting elements.
constexpr TagTable kFormatting{"a",    "b", "big",   "code",   "em",     "font", "i",
                               "nobr", "s", "small", "strike", "strong", "tt",   "u"};
// Elements whose content is raw text.
constexpr TagTable kRawText{"script", "style",   "textarea", "title",     "xmp",
                            "iframe", "noembed", "noframes", "plaintext", "noscript"};
// Start tags that close an open <p>.
constexpr TagTable kClosesP{
    "address", "article", "aside",    "blockquote", "center", "details", "dialog",    "dir",
    "div",     "dl",      "fieldset", "figcaption", "figure", "footer",  "form",      "h1",
    "h2",      "h3",      "h4",       "h5",         "h6",     "header",  "hgroup",    "hr",
    "main",    "menu",    "nav",      "ol",         "p",      "pre",     "section",   "summary",
    "table",   "ul",      "li",       "dd",         "dt",     "listing", "plaintext", "search"};
// Start tags that end foreign content.
constexpr TagTable kBreaksOut{
    "b",      "big",  "blockquote", "body",  "br",  "center", "code", "dd",    "div",     "dl",
    "dt",     "em",   "embed",      "head",  "hr",  "i",      "img",  "li",    "listing", "menu",
    "meta",   "nobr", "ol",         "p",     "pre", "ruby",   "s",    "small", "span",    "strong",
    "strike", "sub",  "sup",        "table", "tt",  "u",      "ul",   "var",   "font"};
// The table modes in which text goes into the table.
constexpr TagTable kTableModes{"table", "tbody", "thead", "tfoot", "tr", "colgroup"};
// Elements that take implied end tags.
constexpr TagTable kImpliedEnd{"dd", "dt", "li", "optgroup", "option",
                               "p",  "rb", "rp", "rt",       "rtc"};
// Start tags after which a frameset no longer replaces the body.
constexpr TagTable kNotFramesetOk{"pre",    "listing",  "li",     "dd",     "dt",     "button",
                                  "applet", "marquee",  "object", "table",  "area",   "br",
                                  "embed",  "img",      "keygen", "wbr",    "input",  "hr",
                                  "image",  "textarea", "xmp",    "iframe", "select", "embed"};
// Start tags that leave a template's content mode unset.
constexpr TagTable kHeadContent{"base",     "basefont", "bgsound", "link",     "meta",
                                "noframes", "script",   "style",   "template", "title"};
// Start tags the body ignores.
constexpr TagTable kIgnoredInBody{"html", "head",     "body",  "frameset", "caption",
                                  "col",  "colgroup", "tbody", "td",       "tfoot",
                                  "th",   "thead",    "tr"};

// Finds the end of a raw-text element's content: the offset of "</name"
// followed by a space, '/' or '>' (or the end of input).
size_t RawTextEnd(std::string_view s, size_t from, std::string_view name) {
  size_t i = from;
  while (true) {
    i = s.find("</", i);
    if (i == std::string_view::npos) return s.size();
    size_t j = i + 2;
    bool ok = j + name.size() <= s.size();
    for (size_t k = 0; ok && k < name.size(); ++k)
      if (Lower(s[j + k]) != name[k]) ok = false;
    if (ok) {
      size_t e = j + name.size();
      if (e == s.size() || IsSpace(s[e]) || s[e] == '/' || s[e] == '>') return i;
    }
    i += 2;
  }
}

// True when s[at, ...) starts with "</name" or "<name" (lower-case name,
// matched without case) followed by a space, '/' or '>'; end picks the form.
bool TagAt(std::string_view s, size_t at, std::string_view name, bool end) {
  size_t j = at + (end ? 2 : 1);
  if (j + name.size() >= s.size() || s[at] != '<' || (end && s[at + 1] != '/')) return false;
  for (size_t k = 0; k < name.size(); ++k)
    if (Lower(s[j + k]) != name[k]) return false;
  char c = s[j + name.size()];
  return IsSpace(c) || c == '/' || c == '>';
}

// The end of a script's content, following the script-data escape states of
// the HTML tokenizer: inside "<!--", a "<script" tag starts a double-escaped
// run that the next "</script" ends again, and only "-->" leaves the escape.
size_t ScriptEnd(std::string_view s, size_t from) {
  enum { kData, kEscaped, kDouble } state = kData;
  int dashes = 0;
  for (size_t i = from; i < s.size(); ++i) {
    char c = s[i];
    if (c == '-') {
      ++dashes;
      continue;
    }
    bool dash_dash = dashes >= 2;
    dashes = 0;
    if (c == '>') {
      if (state != kData && dash_dash) state = kData;
      continue;
    }
    if (c != '<') continue;
    if (state == kData && s.substr(i, 4) == "<!--") {
      state = kEscaped;
      dashes = 2;
      i += 3;
    } else if (state != kDouble && TagAt(s, i, "script", true)) {
      return i;
    } else if (state == kEscaped && TagAt(s, i, "script", false)) {
      state = kDouble;
      i += 6;
    } else if (state == kDouble && TagAt(s, i, "script", true)) {
      state = kEscaped;
      i += 7;
    }
  }
  return s.size();
}

// The end of a raw-text element's content.
size_t RawEnd(std::string_view s, size_t from, std::string_view name) {
  return name == "script" ? ScriptEnd(s, from) : RawTextEnd(s, from, name);
}

// Whether s holds lit at offset at: the length is known at the call, so
// the comparison is a few loads rather than a call into the library (a
// page of comments asks at every one).
template <size_t N>
bool LiteralAt(std::string_view s, size_t at, const char (&lit)[N]) {
  constexpr size_t n = N - 1;
  return at <= s.size() && s.size() - at >= n && std::memcmp(s.data() + at, lit, n) == 0;
}

// The first offset from `from` on where s holds pattern (not empty), as
// s.find(pattern, from): the first byte is looked for with memchr and the
// rest compared byte by byte.
size_t FindPattern(std::string_view s, size_t from, std::string_view pattern) {
  const size_t n = pattern.size();
  while (from < s.size() && s.size() - from >= n) {
    const void* hit = std::memchr(s.data() + from, pattern[0], s.size() - from - n + 1);
    if (!hit) break;
    size_t k = size_t(static_cast<const char*>(hit) - s.data());
    size_t j = 1;
    while (j < n && s[k + j] == pattern[j]) ++j;
    if (j == n) return k;
    from = k + 1;
  }
  return std::string_view::npos;
}

// A search for one pattern at growing offsets that remembers its last hit,
// so that repeated searches stay linear overall even when the pattern is
// rare or missing.
class Finder {
 public:
  explicit Finder(std::string_view pattern) : pattern_(pattern) {}
  size_t Find(std::string_view s, size_t from) {
    if (!searched_ || (hit_ != std::string_view::npos && hit_ < from)) {
      hit_ = FindPattern(s, from, pattern_);
      searched_ = true;
    }
    return hit_;
  }

 private:
  std::string_view pattern_;
  size_t hit_ = 0;
  bool searched_ = false;
};

enum class Ns : uint8_t { kHTML, kSVG, kMathML };

// Categories of open elements that the tree builder's scope and mode
// checks stop at.
enum Category {
  kScope,       // boundary of "in scope"
  kButton,      // boundary of "in button scope"
  kSpecial,     // special elements that stop the li, dd and dt searches
  kMode,        // elements that set the insertion mode (tables, select)
  kMarker,      // elements that put a marker on the active formatting list
  kList,        // boundary of "in list item scope"
  kTableScope,  // boundary of "in table scope"
  kAnySpecial,  // every special element
  kHTMLns,      // elements in the HTML namespace
  kCategories
};

// The categories of each HTML element that has any (see CategoriesOf).
constexpr TagTable kHTMLCategories = [] {
  auto bit = [](Category c) { return 1u << c; };
  TagTable t;
  auto add = [&t](std::initializer_list<std::string_view> names, unsigned bits) {
    for (auto n : names) t.Or(n, bits);
  };
  add({"applet", "caption", "table", "td", "th", "marquee", "object", "template", "ol", "ul"},
      bit(kList));
  add({"table", "template"}, bit(kTableScope));
  add({"applet", "caption", "table", "td", "th", "marquee", "object", "template"},
      bit(kScope) | bit(kButton));
  add({"button"}, bit(kButton));
  add({"applet", "marquee", "object", "td", "th", "caption", "template"}, bit(kMarker));
  add({"table", "tbody", "thead", "tfoot", "tr", "td", "th", "caption", "colgroup", "select",
       "template"},
      bit(kMode));
  // The special elements that can be open, less address, div, p (which the
  // searches pass) and li, dd, dt (which they look for).
  add({"applet",   "article",  "aside",  "blockquote", "button",    "caption",    "center",
       "colgroup", "details",  "dir",    "dl",         "fieldset",  "figcaption", "figure",
       "footer",   "form",     "h1",     "h2",         "h3",        "h4",         "h5",
       "h6",       "header",   "hgroup", "listing",    "main",      "marquee",    "menu",
       "nav",      "object",   "ol",     "pre",        "section",   "select",     "summary",
       "table",    "tbody",    "td",     "template",   "tfoot",     "th",         "thead",
       "tr",       "ul",       "iframe", "noembed",    "noframes",  "noscript",   "script",
       "style",    "textarea", "title",  "xmp",        "plaintext", "frameset"},
      bit(kSpecial) | bit(kAnySpecial));
  add({"address", "div", "p", "li", "dd", "dt"}, bit(kAnySpecial));
  return t;
}();

// Sets that single rules of the tree builder test.
constexpr TagTable kSVGIntegration{"foreignobject", "desc", "title"};
constexpr TagTable kMathMLIntegration{"mi", "mo", "mn", "ms", "mtext"};
constexpr TagTable kMathMLBoundary{"mi", "mo", "mn", "ms", "mtext", "annotation-xml"};
constexpr TagTable kHeadings{"h1", "h2", "h3", "h4", "h5", "h6"};
// Table parts that end a cell or caption.
constexpr TagTable kTablePart{"caption", "col", "colgroup", "tbody", "td",
                              "tfoot",   "th",  "thead",    "tr"};
// End tags that a table scope check lets through, and start tags that end
// a select inside a table.
constexpr TagTable kTableScoped{"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"};
// Start tags that give a template's content the table mode.
constexpr TagTable kTemplateTable{"caption", "colgroup", "tbody", "tfoot", "thead"};
// Start tags a template's rows and cells ignore.
constexpr TagTable kTemplateRowsIgnore{"caption", "col",   "colgroup", "tbody",
                                       "tfoot",   "thead", "table"};
// Void start tags that reopen the formatting elements.
constexpr TagTable kVoidReconstructs{"area",   "br",  "embed", "img",
                                     "keygen", "wbr", "input", "image"};
constexpr TagTable kRuby{"rb", "rtc", "rp", "rt"};
constexpr TagTable kVoidInBody{"menuitem", "isindex"};

// The tag names the rules above and below name, each with a fixed id;
// every other name a page uses gets an id of its own (see Names).
// clang-format off
#define QUARN_PREPASS_TAGS(X)                                                                   \
  X(a, "a") X(address, "address") X(annotation_xml, "annotation-xml") X(applet, "applet")       \
  X(area, "area") X(article, "article") X(aside, "aside") X(b, "b") X(base, "base")             \
  X(basefont, "basefont") X(bgsound, "bgsound") X(big, "big") X(blockquote, "blockquote")       \
  X(body, "body") X(br, "br") X(button, "button") X(caption, "caption") X(center, "center")     \
  X(code, "code") X(col, "col") X(colgroup, "colgroup") X(dd, "dd") X(desc, "desc")             \
  X(details, "details") X(dialog, "dialog") X(dir, "dir") X(div, "div") X(dl, "dl") X(dt, "dt") \
  X(em, "em") X(embed, "embed") X(fieldset, "fieldset") X(figcaption, "figcaption")             \
  X(figure, "figure") X(font, "font") X(footer, "footer") X(foreignobject, "foreignobject")     \
  X(form, "form") X(frame, "frame") X(frameset, "frameset") X(h1, "h1") X(h2, "h2") X(h3, "h3") \
  X(h4, "h4") X(h5, "h5") X(h6, "h6") X(head, "head") X(header, "header") X(hgroup, "hgroup")   \
  X(hr, "hr") X(html, "html") X(i, "i") X(iframe, "iframe") X(image, "image") X(img, "img")     \
  X(input, "input") X(isindex, "isindex") X(keygen, "keygen") X(li, "li") X(link, "link")       \
  X(listing, "listing") X(main, "main") X(marquee, "marquee") X(math, "math") X(menu, "menu")   \
  X(menuitem, "menuitem") X(meta, "meta") X(mi, "mi") X(mn, "mn") X(mo, "mo") X(ms, "ms")       \
  X(mtext, "mtext") X(nav, "nav") X(nobr, "nobr") X(noembed, "noembed") X(noframes, "noframes") \
  X(noscript, "noscript") X(object, "object") X(ol, "ol") X(optgroup, "optgroup")               \
  X(option, "option") X(p, "p") X(param, "param") X(plaintext, "plaintext") X(pre, "pre")       \
  X(rb, "rb") X(rp, "rp") X(rt, "rt") X(rtc, "rtc") X(ruby, "ruby") X(s, "s")                   \
  X(script, "script") X(search, "search") X(section, "section") X(select, "select")             \
  X(small, "small") X(source, "source") X(span, "span") X(strike, "strike") X(strong, "strong") \
  X(style, "style") X(sub, "sub") X(summary, "summary") X(sup, "sup") X(svg, "svg")             \
  X(table, "table") X(tbody, "tbody") X(td, "td") X(template_, "template")                      \
  X(textarea, "textarea") X(tfoot, "tfoot") X(th, "th") X(thead, "thead") X(title, "title")     \
  X(tr, "tr") X(track, "track") X(tt, "tt") X(u, "u") X(ul, "ul") X(var, "var") X(wbr, "wbr")   \
  X(xmp, "xmp")
// clang-format on

// A tag name's id: the names above are the enumerators, others come after.
enum class Tag : uint32_t {
#define QUARN_PREPASS_ID(id, text) id,
  QUARN_PREPASS_TAGS(QUARN_PREPASS_ID)
#undef QUARN_PREPASS_ID
};
constexpr uint32_t kFixedTags = 0
#define QUARN_PREPASS_COUNT(id, text) +1
    QUARN_PREPASS_TAGS(QUARN_PREPASS_COUNT)
#undef QUARN_PREPASS_COUNT
    ;
// No element (the mode of a stack with no table, select or template).
constexpr Tag kNoTag = Tag(UINT32_MAX);

constexpr std::array<std::string_view, kFixedTags> kTagNames{
#define QUARN_PREPASS_TEXT(id, text) text,
    QUARN_PREPASS_TAGS(QUARN_PREPASS_TEXT)
#undef QUARN_PREPASS_TEXT
};
#undef QUARN_PREPASS_TAGS

// A lower-case tag name of up to 16 bytes as two words, byte k in bits
// 8(k%8) of word k/8 and the rest zero, so that comparing names is
// comparing words. Made while the name is read.
struct PackedName {
  uint64_t w[2] = {0, 0};
  uint32_t size = 0;  // the name's length, which may be past 16
  static constexpr uint32_t kMax = 16;
  constexpr void Add(char lower) {
    if (size < kMax) w[size >> 3] |= uint64_t(uint8_t(lower)) << ((size & 7) * 8);
    ++size;
  }
  static constexpr PackedName Of(std::string_view n) {
    PackedName p;
    for (char c : n) p.Add(c);
    return p;
  }
};

// The fixed ids by packed name, in an open-addressed table at most a
// quarter full.
class Vocabulary {
 public:
  constexpr Vocabulary() {
    for (uint32_t k = 0; k < kFixedTags; ++k) {
      PackedName p = PackedName::Of(kTagNames[k]);
      size_t i = Hash(p);
      while (slots_[i].id != 0) i = (i + 1) & kMask;
      slots_[i] = {p.w[0], p.w[1], p.size, k + 1};
    }
  }
  // The id of p's name plus one, 0 for a name without a fixed id.
  constexpr uint32_t Get(const PackedName& p) const {
    if (p.size > PackedName::kMax) return 0;
    for (size_t i = Hash(p);; i = (i + 1) & kMask) {
      const Slot& s = slots_[i];
      if (s.id == 0) return 0;
      if (s.w0 == p.w[0] && s.w1 == p.w[1] && s.size == p.size) return s.id;
    }
  }
  constexpr bool Has(std::string_view n) const { return Get(PackedName::Of(n)) != 0; }

 private:
  static constexpr size_t kBits = 9, kSlots = size_t(1) << kBits, kMask = kSlots - 1;
  static_assert(kSlots >= 4 * kFixedTags);
  static constexpr size_t Hash(const PackedName& p) {
    uint64_t h = (p.w[0] * 0x9E3779B97F4A7C15ull) ^ ((p.w[1] + p.size) * 0xC2B2AE3D27D4EB4Full);
    return size_t(h >> (64 - kBits));
  }
  struct Slot {
    uint64_t w0 = 0, w1 = 0;
    uint32_t size = 0;
    uint32_t id = 0;  // plus one; 0: empty
  };
  std::array<Slot, kSlots> slots_{};
};
constexpr Vocabulary kVocabulary;
// Every name a rule tests has a fixed id, so a name without one is in no
// set: its bits are all clear.
static_assert(kVoid.EachIn(kVocabulary) && kFormatting.EachIn(kVocabulary) &&
              kRawText.EachIn(kVocabulary) && kClosesP.EachIn(kVocabulary) &&
              kBreaksOut.EachIn(kVocabulary) && kTableModes.EachIn(kVocabulary) &&
              kImpliedEnd.EachIn(kVocabulary) && kNotFramesetOk.EachIn(kVocabulary) &&
              kHeadContent.EachIn(kVocabulary) && kIgnoredInBody.EachIn(kVocabulary) &&
              kSVGIntegration.EachIn(kVocabulary) && kMathMLBoundary.EachIn(kVocabulary) &&
              kHeadings.EachIn(kVocabulary) && kTablePart.EachIn(kVocabulary) &&
              kTableScoped.EachIn(kVocabulary) && kTemplateRowsIgnore.EachIn(kVocabulary) &&
              kVoidReconstructs.EachIn(kVocabulary) && kRuby.EachIn(kVocabulary) &&
              kVoidInBody.EachIn(kVocabulary));

// The sets a fixed id is in, one bit each, above the element's categories
// (kHTMLCategories) in the low bits.
enum Flag : unsigned {
  kIsVoid = 16,
  kIsFormatting,
  kIsRawText,
  kIsClosesP,
  kIsBreaksOut,  // headings included
  kIsTableMode,
  kIsImpliedEnd,
  kIsNotFramesetOk,
  kIsHeadContent,
  kIsIgnoredInBody,
  kIsHeading,
  kIsSVGIntegration,
  kIsMathMLIntegration,
  kIsMathMLBoundary,
  kIsTablePart,
  kIsTableScoped,
  kIsTemplateTable,
  kIsTemplateRowsIgnore,
  kIsVoidReconstructs,
  kIsRuby,
  kIsVoidInBody,
};
static_assert(unsigned(kCategories) <= unsigned(kIsVoid));
constexpr uint64_t kCategoryMask = (uint64_t(1) << kCategories) - 1;

constexpr std::array<uint64_t, kFixedTags> kTagBits = [] {
  std::array<uint64_t, kFixedTags> bits{};
  const std::pair<const TagTable*, Flag> sets[] = {
      {&kVoid, kIsVoid},
      {&kFormatting, kIsFormatting},
      {&kRawText, kIsRawText},
      {&kClosesP, kIsClosesP},
      {&kBreaksOut, kIsBreaksOut},
      {&kHeadings, kIsBreaksOut},
      {&kTableModes, kIsTableMode},
      {&kImpliedEnd, kIsImpliedEnd},
      {&kNotFramesetOk, kIsNotFramesetOk},
      {&kHeadContent, kIsHeadContent},
      {&kIgnoredInBody, kIsIgnoredInBody},
      {&kHeadings, kIsHeading},
      {&kSVGIntegration, kIsSVGIntegration},
      {&kMathMLIntegration, kIsMathMLIntegration},
      {&kMathMLBoundary, kIsMathMLBoundary},
      {&kTablePart, kIsTablePart},
      {&kTableScoped, kIsTableScoped},
      {&kTemplateTable, kIsTemplateTable},
      {&kTemplateRowsIgnore, kIsTemplateRowsIgnore},
      {&kVoidReconstructs, kIsVoidReconstructs},
      {&kRuby, kIsRuby},
      {&kVoidInBody, kIsVoidInBody},
  };
  for (uint32_t k = 0; k < kFixedTags; ++k) {
    bits[k] = kHTMLCategories.Get(kTagNames[k]);
    for (const auto& [set, flag] : sets)
      if (set->Has(kTagNames[k])) bits[k] |= uint64_t(1) << flag;
  }
  return bits;
}();

uint64_t BitsOf(Tag t) {
  return uint32_t(t) < kFixedTags ? kTagBits[uint32_t(t)] : 0;
}
bool Is(Tag t, Flag f) {
  return (BitsOf(t) >> f) & 1;
}

unsigned CategoriesOf(Tag n, Ns ns) {
  auto bit = [](Category c) { return 1u << c; };
  unsigned foreign_boundary =
      bit(kScope) | bit(kButton) | bit(kList) | bit(kSpecial) | bit(kAnySpecial);
  if (ns == Ns::kSVG) return Is(n, kIsSVGIntegration) ? foreign_boundary : 0;
  if (ns == Ns::kMathML) return Is(n, kIsMathMLBoundary) ? foreign_boundary : 0;
  return bit(kHTMLns) | unsigned(BitsOf(n) & kCategoryMask);
}

// Whether the parser knows each fixed name. It tells the others apart by
// no more than that: an end tag of any unknown name closes the nearest
// unknown element.
bool ParserKnows(std::string_view n) {
  return gumbo_tagn_enum(n.data(), unsigned(n.size())) != GUMBO_TAG_UNKNOWN;
}

struct TextHash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
};

// The tag names of one page as ids, and per name the indices of its open
// entries (innermost last). A name with nothing open may keep its id: past
// kKeptNames such names (a page of made-up ones) are swept and their ids
// reused, before a lookup, so no id in use changes its name.
class Names {
 public:
  Names() {
    for (uint32_t i = 0; i < kFixedTags; ++i) fixed_known_[i] = ParserKnows(kTagNames[i]);
  }
  // The id of a lower-case name, packed as packed.
  Tag Id(std::string_view lower, const PackedName& packed) {
    if (uint32_t v = kVocabulary.Get(packed)) return Tag(v - 1);
    if (auto it = by_text_.find(lower); it != by_text_.end()) return Other(it->second);
    if (by_text_.size() >= sweep_at_) Sweep();
    uint32_t k;
    if (!free_.empty()) {
      k = free_.back();
      free_.pop_back();
      others_[k].text.assign(lower);
    } else {
      k = uint32_t(others_.size());
      others_.push_back({std::string(lower), false, {}});
    }
    others_[k].known = ParserKnows(lower);
    by_text_.emplace(std::string(lower), k);
    return Other(k);
  }
  std::string_view Text(Tag t) const {
    uint32_t k = uint32_t(t);
    return k < kFixedTags ? kTagNames[k] : std::string_view(others_[k - kFixedTags].text);
  }
  bool Known(Tag t) const {
    uint32_t k = uint32_t(t);
    return k < kFixedTags ? fixed_known_[k] : others_[k - kFixedTags].known;
  }
  std::vector<uint32_t>& Where(Tag t) {
    uint32_t k = uint32_t(t);
    return k < kFixedTags ? fixed_where_[k] : others_[k - kFixedTags].where;
  }
  // The index of the innermost open entry of t, -1 for none.
  int Nearest(Tag t) const {
    uint32_t k = uint32_t(t);
    if (k == uint32_t(kNoTag)) return -1;
    const std::vector<uint32_t>& w =
        k < kFixedTags ? fixed_where_[k] : others_[k - kFixedTags].where;
    return w.empty() ? -1 : int(w.back());
  }

 private:
  static constexpr size_t kKeptNames = 256;
  static Tag Other(uint32_t k) { return Tag(kFixedTags + k); }
  void Sweep() {
    for (auto it = by_text_.begin(); it != by_text_.end();) {
      if (others_[it->second].where.empty()) {
        free_.push_back(it->second);
        it = by_text_.erase(it);
      } else {
        ++it;
      }
    }
    // Twice the names kept, so the sweeps cost a constant per name.
    sweep_at_ = std::max(kKeptNames, 2 * by_text_.size());
  }
  struct OtherName {
    std::string text;
    bool known;
    std::vector<uint32_t> where;
  };
  std::array<std::vector<uint32_t>, kFixedTags> fixed_where_;
  std::array<bool, kFixedTags> fixed_known_;
  std::vector<OtherName> others_;  // by id less kFixedTags
  std::unordered_map<std::string, uint32_t, TextHash, std::equal_to<>> by_text_;
  std::vector<uint32_t> free_;  // ids of others_ swept
  size_t sweep_at_ = kKeptNames;
};

// What a start tag does to the stack of open elements.
enum class Action {
  kPush,    // opens an element
  kVoid,    // opens and closes one (or inserts nothing that stays open)
  kRaw,     // opens an element whose content is raw text
  kIgnore,  // the tree builder ignores it
  kRemove,  // left out of the output here
};

// An open element; consecutive left-out elements of one name share an
// entry (run counts them), which keeps very deep pages cheap. Left-out
// entries always sit above the kept ones.
struct Open {
  Tag name;
  bool dropped;
  Ns ns = Ns::kHTML;
  bool integration = false;  // HTML content inside foreign content
  size_t run = 1;
  uint32_t serial = 0;  // kept entries: which element this is (see Pass::open_)
  // A template's content mode, set by its first start tag that is no head
  // element: table, colgroup, tbody, tr or body; kNoTag before.
  Tag template_mode = kNoTag;
  bool unknown = false;  // a kept HTML element of a name the parser does not know
  // The index of the nearest kept entry at or below this one in each
  // category, -1 for none.
  std::array<int, kCategories> last{};
  unsigned cats = 0;  // kept entries: the element's categories
};

class Pass {
 public:
  Pass(std::string_view in, const PrepassOptions& opts)
      : in_(in),
        max_(opts.max_depth),
        max_attrs_(opts.max_attributes),
        max_formatting_(opts.max_formatting),
        reopen_allowance_(opts.reopen_allowance),
        ctx_(opts.ctx),
        borrowing_(opts.borrow_unchanged) {
    if (!borrowing_) out_.html.reserve(in.size() + 64);
  }

  PrepassOutput Run() {
    size_t i = 0;
    size_t& copied = copied_;  // in_[copied, i) is still to be copied
    auto flush = [&](size_t upto) { Flush(upto); };
    while (i < in_.size()) {
      ++tags_;
      StartToken(i);
      if (ctx_ && (tags_ & 0xFFF) == 0 && ctx_->Done()) {
        Diverge();
        flush(i);
        out_.cancelled = true;
        return std::move(out_);
      }
      size_t lt = in_.find('<', i);
      if (frameset_ok_) {
        for (size_t t = i; t < std::min(lt, in_.size()) && frameset_ok_; ++t)
          if (!IsSpace(in_[t])) frameset_ok_ = false;
      }
      Text(i, std::min(lt, in_.size()));
      if (lt == std::string_view::npos) break;
      i = lt;
      if (i + 1 >= in_.size()) break;
      char c = in_[i + 1];
      if (c == '!') {
        if (LiteralAt(in_, i, "<!--")) {
          // "<!-->" and "<!--->" end at once; "--!>" ends one too.
          size_t e = close_.Find(in_, i + 4);
          size_t bang = bang_.Find(in_, i + 4);
          if (LiteralAt(in_, i, "<!-->"))
            e = i + 2;
          else if (LiteralAt(in_, i, "<!--->"))
            e = i + 3;
          else if (bang < e)
            e = bang + 1;
          i = e == std::string_view::npos ? in_.size() : e + 3;
        } else {
          // A CDATA section in SVG or MathML runs to "]]>"; elsewhere it is
          // a bogus comment. Either way no marker goes inside.
          if (in_.substr(i, 9) == "<![CDATA[") NoMarkerUntil(cdata_end_.Find(in_, i + 9));
          size_t e = in_.find('>', i);
          i = e == std::string_view::npos ? in_.size() : e + 1;
        }
        continue;
      }
      if (c == '?') {
        size_t e = in_.find('>', i);
        i = e == std::string_view::npos ? in_.size() : e + 1;
        continue;
      }
      bool end = c == '/';
      size_t n0 = i + (end ? 2 : 1);
      if (n0 >= in_.size() || !IsAlpha(in_[n0])) {
        if (end && n0 < in_.size()) {
          // "</>" is dropped; "</" before anything else starts a bogus
          // comment.
          size_t e = in_.find('>', n0);
          i = e == std::string_view::npos ? in_.size() : e + 1;
        } else {
          StartToken(i);
          Text(i, i + 1);  // a '<' that starts no tag is text
          i += 1;
        }
        continue;
      }
      size_t n1 = n0;
      bool upper = false;
      PackedName packed;
      for (; n1 < in_.size() && !kEndsName[uint8_t(in_[n1])]; ++n1) {
        char ch = in_[n1];
        if (ch >= 'A' && ch <= 'Z') {
          upper = true;
          ch = char(ch - 'A' + 'a');
        }
        packed.Add(ch);
      }
      // The name is read once, into its id; most are written in lower case
      // and are looked up where they stand.
      std::string_view text = in_.substr(n0, n1 - n0);
      if (upper) {
        lower_.assign(text);
        for (char& ch : lower_) ch = Lower(ch);
        text = lower_;
      }
      const Tag name = names_.Id(text, packed);
      bool self_closing = false;
      size_t cut = std::string_view::npos;
      size_t tag_end = TagEnd(n1, &self_closing, &cut);  // one past '>' (or size)
      StartToken(i);
      // Writes the tag, renamed when rename is set, with its attributes cut
      // at the limit.
      auto emit = [&](std::string_view rename, bool is_end) {
        flush(i);
        Diverge();
        if (!rename.empty()) {
          out_.html += is_end ? "</" : "<";
          out_.html += rename;
          copied = n1;
        }
        if (cut != std::string_view::npos && cut >= copied) {
          flush(cut);
          out_.html += self_closing ? "/>" : ">";
          copied = tag_end;
        }
      };
      if (end) {
        bool keep = EndTag(name);
        if (keep && name == Tag::form && i >= no_marker_until_) {
          flush(i);
          Diverge();
          out_.flushes.push_back(out_.html.size());
          out_.html += "<!---->";
        }
        if (!keep) {
          flush(i);
          Diverge();
          copied = tag_end;
        } else if (name == Tag::noscript) {
          emit("noframes", true);
        } else if (cut != std::string_view::npos) {
          emit({}, true);
        }
        i = tag_end;
        continue;
      }
      bool foreign = InForeign();
      // In SVG and MathML these names hold markup, but below an HTML
      // integration point they hold raw text again: no markers inside.
      if (foreign && Is(name, kIsRawText) && tag_end > no_marker_until_)
        NoMarkerUntil(name == Tag::plaintext ? in_.size()
                                             : RawEnd(in_, tag_end, names_.Text(name)));
      Ns ns = Ns::kHTML;
      tag_attrs_ = {n1, tag_end};
      Action action = StartTag(name, self_closing, &ns);
      if (action == Action::kRemove) {
        flush(i);
        Diverge();
        copied = tag_end;
        i = tag_end;
        continue;
      }
      bool opens = action == Action::kPush || action == Action::kRaw;
      bool drop = opens && max_ > 0 && depth_ >= max_;
      if (drop) {
        flush(i);
        Diverge();
        copied = tag_end;
        Push(name, true, ns);
        i = tag_end;
        // The content of a left-out raw-text element is left out too, so
        // that it cannot turn into markup.
        if (action == Action::kRaw) {
          std::string_view raw = names_.Text(name);
          size_t e = RawEnd(in_, i, raw);
          size_t e2 = e < in_.size() ? TagEnd(e + 2 + raw.size(), nullptr, nullptr) : e;
          copied = e2;
          i = e2;
          Pop();
        }
        continue;
      }
      if (name == Tag::form && action != Action::kIgnore) form_open_ = true;
      if (name == Tag::noscript && action == Action::kRaw) {
        flush(i);
        Diverge();
        out_.noscripts.push_back(out_.html.size());
        emit("noframes", false);
      } else if (cut != std::string_view::npos) {
        emit({}, false);
      }
      i = tag_end;
      if (action == Action::kVoid || action == Action::kIgnore) continue;
      if (action == Action::kRaw) {
        if (name == Tag::plaintext) {
          i = in_.size();
          continue;
        }
        std::string_view raw = names_.Text(name);
        size_t e = RawEnd(in_, i, raw);
        i = e;
        if (name == Tag::noscript && e < in_.size()) {
          flush(e);
          Diverge();
          out_.html += "</noframes";
          copied = e + 2 + raw.size();
          cut = std::string_view::npos;
          i = TagEnd(copied, nullptr, nullptr);
        } else if (e < in_.size()) {
          i = TagEnd(e + 2 + raw.size(), nullptr, nullptr);
        }
        continue;  // the element is closed again
      }
      Push(name, false, ns);
      if (ns == Ns::kHTML && Is(name, kIsFormatting)) AddFormatting(name);
    }
    flush(in_.size());
    out_.borrowed = borrowing_;
    return std::move(out_);
  }

 private:
  // Skips the attributes of a tag; returns the offset after its '>'. When
  // cut is set and the tag has more attributes than the limit, *cut becomes
  // the offset after the last attribute kept.
  size_t TagEnd(size_t i, bool* self_closing, size_t* cut) {
    int attrs = 0;
    while (i < in_.size()) {
      char c = in_[i];
      if (c == '>') {
        if (self_closing) *self_closing = i > 0 && in_[i - 1] == '/';
        return i + 1;
      }
      if (IsSpace(c) || c == '/') {
        ++i;
        continue;
      }
      if (cut && max_attrs_ > 0 && attrs++ == max_attrs_) *cut = i;
      // Attribute name (a leading '=' belongs to the name).
      ++i;
      while (i < in_.size() && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=')
        ++i;
      size_t j = i;
      while (j < in_.size() && IsSpace(in_[j])) ++j;
      if (j < in_.size() && in_[j] == '=') {
        ++j;
        while (j < in_.size() && IsSpace(in_[j])) ++j;
        if (j < in_.size() && (in_[j] == '"' || in_[j] == '\'')) {
          size_t e = in_.find(in_[j], j + 1);
          i = e == std::string_view::npos ? in_.size() : e + 1;
        } else {
          while (j < in_.size() && !IsSpace(in_[j]) && in_[j] != '>') ++j;
          i = j;
        }
      }
    }
    return in_.size();
  }

  // Copies the input up to upto to the output (while the output is still
  // the input's own start, only marks it as such).
  void Flush(size_t upto) {
    if (!borrowing_) out_.html.append(in_.substr(copied_, upto - copied_));
    copied_ = upto;
  }

  // Before the output first differs from the input: the part so far, which
  // was left in the input, is copied out.
  void Diverge() {
    if (!borrowing_) return;
    borrowing_ = false;
    out_.html.reserve(in_.size() + 64);
    out_.html.assign(in_.substr(0, copied_));
  }

  // A new token starts at offset at: what the parser has seen so far ends
  // there.
  void StartToken(size_t at) {
    token_start_ = at;
    changed_ = false;
  }

  // Keeps markers out of in_[.., e) (npos: to the end).
  void NoMarkerUntil(size_t e) {
    no_marker_until_ = std::max(no_marker_until_, e == std::string_view::npos ? in_.size() : e);
  }

  // The innermost kept element (the parser's current node), or null.
  const Open* Current() const { return depth_ > 0 ? &stack_[size_t(depth_) - 1] : nullptr; }
  Tag TopName() const { return stack_.empty() ? kNoTag : stack_.back().name; }
  bool TopIs(Tag n) const { return !stack_.empty() && stack_.back().name == n; }

  bool InForeign() const {
    const Open* cur = Current();
    return cur && cur->ns != Ns::kHTML && !cur->integration;
  }

  // The index of the nearest open element named n, -1 for none.
  int Nearest(Tag n) const { return names_.Nearest(n); }
  int Last(Category c) const { return stack_.empty() ? -1 : stack_.back().last[c]; }
  // True when an element named n is open with no boundary of c above it.
  bool InScope(Tag n, Category c) const {
    int k = Nearest(n);
    return k >= 0 && k >= Last(c);
  }

  void Push(Tag name, bool dropped, Ns ns) {
    if (dropped && !stack_.empty() && stack_.back().dropped && stack_.back().name == name) {
      ++stack_.back().run;
      return;
    }
    Open o{name, dropped, ns};
    if (stack_.empty())
      o.last.fill(-1);
    else
      o.last = stack_.back().last;
    if (!dropped) {
      o.integration = (ns == Ns::kSVG && Is(name, kIsSVGIntegration)) ||
                      (ns == Ns::kMathML && Is(name, kIsMathMLIntegration));
      unsigned cats = CategoriesOf(name, ns);
      o.cats = cats;
      for (unsigned b = cats; b != 0; b &= b - 1)
        o.last[size_t(__builtin_ctz(b))] = int(stack_.size());
      ++depth_;
      if (ns == Ns::kHTML && !names_.Known(name)) {
        o.unknown = true;
        unknown_.push_back(uint32_t(stack_.size()));
      }
      o.serial = uint32_t(open_.size());
      open_.push_back(true);
      if (cats & (1u << kMarker)) active_.push_back({kMarkerSerial, kNoTag, {}});
    }
    names_.Where(name).push_back(uint32_t(stack_.size()));
    stack_.push_back(o);
    changed_ = true;
  }

  // Closes the innermost open element.
  void Pop() {
    if (stack_.empty()) return;
    Open& o = stack_.back();
    if (o.run > 1) {
      --o.run;
      return;
    }
    PopEntry();
  }

  // Closes every element of the innermost entry.
  void PopEntry() {
    Open& o = stack_.back();
    // A name closed and opened again and again (paragraphs, list items)
    // keeps its room, so a tag costs no allocation.
    names_.Where(o.name).pop_back();
    if (!o.dropped) {
      if (o.unknown) unknown_.pop_back();
      --depth_;
      open_[o.serial] = false;
      changed_ = true;
      // Closing a cell, caption, template, applet, marquee or object clears
      // the formatting list back to the marker it put there.
      if (o.cats & (1u << kMarker)) ClearToMarker();
    }
    stack_.pop_back();
  }

  // Closes the elements above entry k and one element of k.
  void PopThrough(int k) {
    while (stack_.size() > size_t(k) + 1) PopEntry();
    Pop();
  }
  // Closes the elements above entry k.
  void PopAbove(int k) {
    while (int(stack_.size()) > k + 1) PopEntry();
  }

  // The list of active formatting elements, as the tree builder keeps it:
  // what it reconstructs after an end tag closed a formatting element that
  // is still active (<p><b></p>x reopens the b), which the depth count
  // has to follow.
  static constexpr uint32_t kMarkerSerial = UINT32_MAX;
  // The budget of reopened copies grows by one per this many tags.
  static constexpr size_t kTagsPerReopened = 16;
  struct Active {
    uint32_t serial;    // the element, kMarkerSerial for a marker
    Tag name;           // tag name
    std::string attrs;  // its attributes, in a canonical form (see AttributeKey)
  };

  bool IsOpen(const Active& a) const { return a.serial != kMarkerSerial && open_[a.serial]; }

  void ClearToMarker() {
    while (!active_.empty()) {
      bool marker = active_.back().serial == kMarkerSerial;
      if (!marker) --formatting_;
      active_.pop_back();
      changed_ = true;
      if (marker) return;
    }
  }

  // The index in active_ of the last entry named n after the last marker,
  // -1 for none.
  int LastActive(Tag n) const {
    for (size_t k = active_.size(); k-- > 0;) {
      if (active_[k].serial == kMarkerSerial) return -1;
      if (active_[k].name == n) return int(k);
    }
    return -1;
  }

  void RemoveActive(int k) {
    active_.erase(active_.begin() + k);
    --formatting_;
    changed_ = true;
  }

  // The current tag's attributes (tag_attrs_, as far as the attribute cap
  // keeps them) as sorted name and value pairs, the first of duplicate names
  // winning: equal for tags whose elements have equal attributes.
  std::string AttributeKey() const {
    struct Attr {
      std::string name;
      std::string_view value;
    };
    std::vector<Attr> attrs;
    size_t i = tag_attrs_.first, end = tag_attrs_.second;
    while (i < end && in_[i] != '>') {
      if (IsSpace(in_[i]) || in_[i] == '/') {
        ++i;
        continue;
      }
      if (max_attrs_ > 0 && int(attrs.size()) == max_attrs_) break;
      size_t n0 = i++;
      while (i < end && !IsSpace(in_[i]) && in_[i] != '/' && in_[i] != '>' && in_[i] != '=') ++i;
      std::string name(in_.substr(n0, i - n0));
      for (char& c : name) c = Lower(c);
      std::string_view value;
      size_t j = i;
      while (j < end && IsSpace(in_[j])) ++j;
      if (j < end && in_[j] == '=') {
        ++j;
        while (j < end && IsSpace(in_[j])) ++j;
        if (j < end && (in_[j] == '"' || in_[j] == '\'')) {
          size_t e = in_.find(in_[j], j + 1);
          if (e == std::string_view::npos || e > end) e = end;
          value = in_.substr(j + 1, e - j - 1);
          i = std::min(end, e + 1);
        } else {
          size_t v0 = j;
          while (j < end && !IsSpace(in_[j]) && in_[j] != '>') ++j;
          value = in_.substr(v0, j - v0);
          i = j;
        }
      }
      attrs.push_back({std::move(name), value});
    }
    // By name, equal names in the order written; a tag has few attributes,
    // which an insertion sort orders without a buffer.
    auto byName = [](const Attr& a, const Attr& b) { return a.name < b.name; };
    if (attrs.size() <= 8) {
      for (size_t k = 1; k < attrs.size(); ++k)
        for (size_t m = k; m > 0 && byName(attrs[m], attrs[m - 1]); --m)
          std::swap(attrs[m], attrs[m - 1]);
    } else {
      std::stable_sort(attrs.begin(), attrs.end(), byName);
    }
    std::string key;
    for (size_t k = 0; k < attrs.size(); ++k) {
      if (k > 0 && attrs[k].name == attrs[k - 1].name) continue;  // a later duplicate
      key += attrs[k].name;
      key += '\0';
      key += attrs[k].value;
      key += '\0';
    }
    return key;
  }

  // Whether a formatting start tag named n finds room on the list: an
  // element equal to three already active ones replaces the earliest of them
  // (so takes no room), any other needs the list under max_formatting_.
  bool FormattingRoom(Tag n) {
    if (max_formatting_ == 0 || formatting_ < max_formatting_) return true;
    std::string key = AttributeKey();
    int equal = 0;
    for (size_t k = active_.size(); k-- > 0 && active_[k].serial != kMarkerSerial;)
      if (active_[k].name == n && active_[k].attrs == key) ++equal;
    return equal >= 3;
  }

  // Puts the element just pushed on the list of active formatting elements.
  void AddFormatting(Tag name) {
    std::string key = AttributeKey();
    int equal = 0, earliest = -1;
    for (size_t k = active_.size(); k-- > 0 && active_[k].serial != kMarkerSerial;) {
      if (active_[k].name == name && active_[k].attrs == key) {
        ++equal;
        earliest = int(k);
      }
    }
    if (equal >= 3) RemoveActive(earliest);
    active_.push_back({stack_.back().serial, name, std::move(key)});
    ++formatting_;
  }

  // Reopens the active formatting elements that are no longer open, as the
  // tree builder does before text and most start tags in the body. While
  // left-out elements are open (the page is at the depth limit) the parser
  // reopens them where the count does not see them; they are not counted
  // then, which only errs towards too few.
  //
  // Past the budget of reopened copies it takes the ones it has no room
  // for off the list instead, by an end tag before the current token.
  void Reconstruct() {
    if (active_.empty() || active_.back().serial == kMarkerSerial || IsOpen(active_.back())) return;
    if (!stack_.empty() && stack_.back().dropped) return;
    size_t k = active_.size() - 1;
    while (k > 0 && active_[k - 1].serial != kMarkerSerial && !IsOpen(active_[k - 1])) --k;
    size_t per_tags = tags_ / kTagsPerReopened;
    size_t budget =
        reopen_allowance_ > SIZE_MAX - per_tags ? SIZE_MAX : reopen_allowance_ + per_tags;
    size_t room = budget > out_.reopened ? budget - out_.reopened : 0;
    if (active_.size() - k > room) TakeOffList(k, active_.size() - k - room);
    for (; k < active_.size(); ++k) {
      Push(active_[k].name, false, Ns::kHTML);
      active_[k].serial = stack_.back().serial;
      ++out_.reopened;
    }
  }

  // Writes an end tag before the current token for up to n of the entries
  // active_[k, ..) that are due to be reopened, the last first, and takes
  // them off the list: for a formatting element that is active but no
  // longer open, the parser's end tag does that and nothing more. It does
  // so only while the token itself has changed neither the open elements
  // nor the list (so the parser meets the end tags in the state modelled
  // here); such tokens reopen only what earlier markup closed. Entries of
  // the current node's name are reopened when that node is off the list
  // (the end tag would close it), and all of them when the current node is
  // foreign (there an end tag may close a foreign element of its name).
  void TakeOffList(size_t k, size_t n) {
    if (changed_) return;
    const Open* cur = Current();
    if (cur && cur->ns != Ns::kHTML) return;
    bool cur_listed = !cur;
    for (const Active& a : active_) cur_listed = cur_listed || a.serial == cur->serial;
    std::string tags;
    for (size_t j = active_.size(); j-- > k && n > 0;) {
      if (!cur_listed && cur->name == active_[j].name) continue;
      // The end tag takes off the last entry of its name, which is j:
      // entries after it that stay share the current node's name.
      tags += "</";
      tags += names_.Text(active_[j].name);
      tags += '>';
      ++out_.closed;
      RemoveActive(int(j));
      --n;
    }
    changed_ = false;  // the token itself has changed nothing yet
    if (tags.empty()) return;
    Flush(token_start_);
    Diverge();
    out_.html += tags;
  }

  // Text in in_[from, to) between tags: in the body (and for text that a
  // table moves out in front of itself) it reopens the formatting elements.
  void Text(size_t from, size_t to) {
    if (from >= to || active_.empty() || in_frameset_ || InForeign()) return;
    if (active_.back().serial == kMarkerSerial || IsOpen(active_.back())) return;
    int m = Last(kMode);
    Tag mode = m >= 0 ? stack_[size_t(m)].name : kNoTag;
    if (mode == Tag::select) return;
    bool table_text = Is(mode, kIsTableMode) && Is(TopName(), kIsTableMode);
    if (table_text) {
      bool blank = true;
      for (size_t t = from; t < to && blank; ++t) blank = IsSpace(in_[t]);
      if (blank) return;
    }
    Reconstruct();
  }

  void CloseP() {
    if (InScope(Tag::p, kButton)) PopThrough(Nearest(Tag::p));
  }

  // Pops the elements that take implied end tags.
  void ImpliedEndTags() {
    while (Is(TopName(), kIsImpliedEnd)) Pop();
  }

  // Applies a start tag to the open elements as the tree builder would
  // (before any push) and says what the tag itself does.
  Action StartTag(Tag name, bool self_closing, Ns* ns) {
    *ns = Ns::kHTML;
    if (in_frameset_) {
      // Everything but frames is ignored from here on.
      if (name == Tag::frameset) return Action::kPush;
      if (name == Tag::frame) return Action::kVoid;
      if (name == Tag::noframes) return Action::kRaw;
      return Action::kIgnore;
    }
    if (name == Tag::frameset && frameset_ok_ && !InForeign() && Last(kMode) < 0) {
      // Replaces the body.
      PopAbove(-1);
      in_frameset_ = true;
      return Action::kPush;
    }
    if (Is(name, kIsNotFramesetOk)) frameset_ok_ = false;
    if (InForeign()) {
      if (!Is(name, kIsBreaksOut)) {
        *ns = Current()->ns;
        return self_closing ? Action::kVoid : Action::kPush;
      }
      while (InForeign()) PopThrough(depth_ - 1);
    }
    for (int reprocess = 0; reprocess < 4; ++reprocess) {
      int m = Last(kMode);
      Tag mode = m >= 0 ? stack_[size_t(m)].name : kNoTag;
      if (mode == Tag::template_) {
        // Template content takes the mode its first tag calls for; in the
        // table modes the template stands for the table.
        Open& t = stack_[size_t(m)];
        if (t.template_mode == kNoTag && !Is(name, kIsHeadContent)) {
          t.template_mode = Is(name, kIsTemplateTable)             ? Tag::table
                            : name == Tag::col                     ? Tag::colgroup
                            : name == Tag::tr                      ? Tag::tbody
                            : (name == Tag::td || name == Tag::th) ? Tag::tr
                                                                   : Tag::body;
        }
        mode = t.template_mode;
        if (mode == Tag::colgroup) {
          if (name == Tag::col) return Action::kVoid;
          if (name == Tag::template_) return Action::kPush;
          return Action::kIgnore;  // the current node is no colgroup
        }
        // No table, tbody or tr is in table scope above the template.
        if ((mode == Tag::tbody || mode == Tag::tr) && Is(name, kIsTemplateRowsIgnore))
          return Action::kIgnore;
        if (mode == Tag::tr && name == Tag::tr) return Action::kIgnore;
        if (mode == Tag::table && name == Tag::table) return Action::kIgnore;
      }
      if (mode == Tag::select) {
        if (name == Tag::option) {
          if (TopIs(Tag::option)) Pop();
          return Action::kPush;
        }
        if (name == Tag::optgroup) {
          if (TopIs(Tag::option)) Pop();
          if (TopIs(Tag::optgroup)) Pop();
          return Action::kPush;
        }
        if (name == Tag::select) {
          PopThrough(m);
          return Action::kIgnore;
        }
        if (name == Tag::input || name == Tag::keygen || name == Tag::textarea) {
          PopThrough(m);
          continue;
        }
        if (Is(name, kIsTableScoped) && Nearest(Tag::table) >= 0 && Nearest(Tag::table) < m) {
          PopThrough(m);
          continue;
        }
        if (name == Tag::script) return Action::kRaw;
        if (name == Tag::template_) return Action::kPush;
        return Action::kIgnore;
      }
      if (mode == Tag::td || mode == Tag::th || mode == Tag::caption) {
        if (Is(name, kIsTablePart)) {
          PopThrough(m);
          continue;
        }
        break;  // in body
      }
      if (mode == Tag::colgroup) {
        if (name == Tag::col) return Action::kVoid;
        if (name == Tag::template_) return Action::kPush;
        PopThrough(m);
        continue;
      }
      if (mode == Tag::table || mode == Tag::tbody || mode == Tag::thead || mode == Tag::tfoot ||
          mode == Tag::tr) {
        int table = Last(kTableScope);  // the table, or a template that holds rows
        if (table < 0) break;
        if (name == Tag::caption || name == Tag::colgroup || name == Tag::tbody ||
            name == Tag::thead || name == Tag::tfoot) {
          PopAbove(table);
          return Action::kPush;
        }
        // The parser adds the sections and rows that the page leaves out.
        if (name == Tag::col) {
          PopAbove(table);
          Push(Tag::colgroup, false, Ns::kHTML);
          return Action::kVoid;
        }
        if (name == Tag::tr) {
          if (mode == Tag::tr && m != table) PopThrough(m);
          PopAbove(std::max(table, Last(kMode)));
          if (Last(kMode) == table && mode == Tag::table) Push(Tag::tbody, false, Ns::kHTML);
          return Action::kPush;
        }
        if (name == Tag::td || name == Tag::th) {
          PopAbove(m);
          if (mode == Tag::table) Push(Tag::tbody, false, Ns::kHTML);
          if (mode != Tag::tr) Push(Tag::tr, false, Ns::kHTML);
          return Action::kPush;
        }
        if (name == Tag::table) {
          if (stack_[size_t(table)].name == Tag::template_) return Action::kIgnore;
          PopThrough(table);
          continue;
        }
        if (name == Tag::form) return form_open_ ? Action::kIgnore : Action::kVoid;
        break;  // in body, foster-parented
      }
      break;
    }
    return BodyStartTag(name, self_closing, ns);
  }

  Action BodyStartTag(Tag name, bool self_closing, Ns* ns) {
    if (Is(name, kIsVoid) || Is(name, kIsVoidInBody)) {
      if (name == Tag::hr) CloseP();
      if (Is(name, kIsVoidReconstructs)) Reconstruct();
      return Action::kVoid;
    }
    if (Is(name, kIsIgnoredInBody)) return Action::kIgnore;
    if (name == Tag::svg || name == Tag::math) {
      Reconstruct();
      *ns = name == Tag::svg ? Ns::kSVG : Ns::kMathML;
      return self_closing ? Action::kVoid : Action::kPush;
    }
    if (Is(name, kIsRawText)) {
      if (name == Tag::xmp || name == Tag::plaintext) CloseP();
      if (name == Tag::xmp) Reconstruct();
      return Action::kRaw;
    }
    if (Is(name, kIsClosesP)) {
      if (name == Tag::form && form_open_ && Nearest(Tag::template_) < 0) return Action::kIgnore;
      if (name == Tag::li || name == Tag::dd || name == Tag::dt) {
        int dd_dt = std::max(Nearest(Tag::dd), Nearest(Tag::dt));
        int target = name == Tag::li ? Nearest(Tag::li) : dd_dt;
        int other = name == Tag::li ? dd_dt : Nearest(Tag::li);
        if (target >= 0 && target > Last(kSpecial) && target > other) PopThrough(target);
      }
      CloseP();
      if (Is(name, kIsHeading) && Is(TopName(), kIsHeading)) Pop();
      return Action::kPush;
    }
    if (Is(name, kIsFormatting) && !FormattingRoom(name)) return Action::kRemove;
    if (name == Tag::button) {
      if (InScope(name, kScope)) PopThrough(Nearest(name));
      Reconstruct();
      return Action::kPush;
    }
    if (name == Tag::nobr) {
      Reconstruct();
      if (InScope(name, kScope)) {
        if (int k = LastActive(name); k >= 0) RemoveActive(k);
        PopThrough(Nearest(name));
        Reconstruct();
      }
      return Action::kPush;
    }
    if (name == Tag::a) {
      // The open <a> goes; when a table sits above it the parser takes it
      // out of the middle of the stack, which is left counted here.
      if (int k = LastActive(Tag::a); k >= 0) {
        bool open = IsOpen(active_[size_t(k)]);
        RemoveActive(k);
        int a = Nearest(Tag::a);
        if (open && a >= 0 && a > Last(kMarker) && a >= Last(kMode)) PopThrough(a);
      }
      Reconstruct();
      return Action::kPush;
    }
    if (name == Tag::option || name == Tag::optgroup) {
      if (TopIs(Tag::option)) Pop();
      Reconstruct();
      return Action::kPush;
    }
    if (Is(name, kIsRuby)) {
      if (InScope(Tag::ruby, kScope)) ImpliedEndTags();
      return Action::kPush;
    }
    // A template is handled as in the head.
    if (name != Tag::template_) Reconstruct();
    return Action::kPush;
  }

  // Handles an end tag; returns false when it is to be left out.
  bool EndTag(Tag name) {
    bool room = max_ == 0 || depth_ < max_;
    if (name == Tag::br) {
      // Acts as <br>.
      if (room && !in_frameset_ && !InForeign()) Reconstruct();
      return room;
    }
    int k = Nearest(name);
    if (Is(name, kIsHeading))
      for (Tag h : {Tag::h1, Tag::h2, Tag::h3, Tag::h4, Tag::h5, Tag::h6})
        k = std::max(k, Nearest(h));
    if (k >= 0 && stack_[size_t(k)].dropped) {
      PopThrough(k);
      return false;
    }
    int mode = Last(kMode);
    bool in_select = mode >= 0 && stack_[size_t(mode)].name == Tag::select;
    if (Is(name, kIsFormatting) && !in_select && !(InForeign() && k > Last(kHTMLns))) {
      // The end tag of an active element that is closed already only takes
      // it off the list; of an open one, takes it off and closes it below.
      if (int a = LastActive(name); a >= 0) {
        bool open = IsOpen(active_[size_t(a)]);
        RemoveActive(a);
        if (!open) return true;
      }
    }
    bool foreign_match = InForeign() && k >= 0 && k > Last(kHTMLns);
    if (!foreign_match && !names_.Known(name)) k = unknown_.empty() ? -1 : int(unknown_.back());
    // "</p>" creates an element when none is open: keep it.
    if (k < 0) return name != Tag::p || room;
    if (name == Tag::form) form_open_ = false;
    if (InForeign() && k > Last(kHTMLns)) {
      PopThrough(k);
      return true;
    }
    int m = Last(kMode);
    if (m >= 0 && stack_[size_t(m)].name == Tag::select) {
      // In a select only these end tags count.
      if (name == Tag::option || name == Tag::optgroup) {
        if (name == Tag::optgroup && TopIs(Tag::option)) Pop();
        if (TopIs(name)) Pop();
      } else if (name == Tag::select || Is(name, kIsTableScoped)) {
        if (name == Tag::select || (k < m && InScope(name, kTableScope))) PopThrough(m);
        if (name != Tag::select && InScope(name, kTableScope)) PopThrough(Nearest(name));
      } else if (name == Tag::template_) {
        PopThrough(k);
      }
      return true;
    }
    if (name == Tag::colgroup) {
      if (TopIs(Tag::colgroup)) Pop();
      return true;
    }
    if (name == Tag::template_) {  // closes whatever its content left open
      PopThrough(k);
      return true;
    }
    // An end tag never reaches past the table that holds the current node;
    // elsewhere it closes what it names (the parser may keep more open).
    if (m > k && !(Is(name, kIsTableScoped) && InScope(name, kTableScope)))
      return name != Tag::p || room;
    // The end tag of an ordinary element stops at a special one above it,
    // which keeps what it would close open (and active formatting elements
    // with it, so that nothing is reopened).
    // (End tags at a foreign integration point close foreign content.) In
    // foreign content, an end tag that names no foreign element goes to the
    // same rule from the current node down: <p><svg><g></v> closes nothing.
    if (!Is(name, kIsFormatting) && !(CategoriesOf(name, Ns::kHTML) & (1u << kAnySpecial)) &&
        Current() && (Current()->ns == Ns::kHTML || InForeign()) && Last(kAnySpecial) > k)
      return true;
    PopThrough(k);
    return true;
  }

  std::string_view in_;
  int max_;
  int max_attrs_;
  int max_formatting_;
  size_t reopen_allowance_;
  const Context* ctx_;
  size_t copied_ = 0;       // in_[copied_, ..) is still to be copied
  size_t tags_ = 0;         // tags (and other markup) seen so far
  size_t token_start_ = 0;  // where the current token starts in in_
  bool changed_ = false;    // the current token has changed stack_ or active_
  bool borrowing_;          // the output so far is in_[0, copied_), not copied
  PrepassOutput out_;
  std::vector<Open> stack_;
  Names names_;
  std::string lower_;        // the current tag's name in lower case, when written otherwise
  int depth_ = 0;            // kept entries, which are stack_[0, depth_)
  bool form_open_ = false;   // the parser's form element pointer is set
  bool frameset_ok_ = true;  // a <frameset> may still replace the body
  bool in_frameset_ = false;
  size_t no_marker_until_ = 0;
  // Per kept element pushed (by serial): whether it is still open.
  std::vector<bool> open_;
  std::vector<Active> active_;
  // The indices of the open unknown elements (see Open::unknown), innermost last.
  std::vector<uint32_t> unknown_;
  int formatting_ = 0;                         // entries of active_ that are no markers
  std::pair<size_t, size_t> tag_attrs_{0, 0};  // the current start tag's attributes
  Finder close_{"-->"};
  Finder bang_{"--!>"};
  Finder cdata_end_{"]]>"};
};

}  // namespace

PrepassOutput Prepass(std::string_view html, const PrepassOptions& opts) {
  return Pass(html, opts).Run();
}

}  // namespace quarn::lib::html::internal
