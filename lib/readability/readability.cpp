// A C++ rendition of the article-extraction algorithm of Mozilla's
// Readability (https://github.com/mozilla/readability), which is
// Copyright (c) 2010 Arc90 Inc and licensed under the Apache License,
// Version 2.0. The heuristics, their thresholds and the regular expressions
// below follow that algorithm.
#include "lib/readability/readability.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/base_url.h"
#include "lib/html/census.h"
#include "lib/html/dom.h"
#include "lib/html/parse.h"
#include "lib/html/render.h"
#include "lib/json/json.h"
#include "lib/re/re.h"

namespace quarn::lib::readability {

const Error ErrNoArticle = base::NewError("readability: no article found");

namespace {

using html::Document;
using html::Namespace;
using html::Node;
using html::NodeType;

constexpr int kFlagStripUnlikelys = 1;
constexpr int kFlagWeightClasses = 2;
constexpr int kFlagCleanConditionally = 4;

struct Patterns {
  re::LazyRegexp unlikely{
      "(?i)-ad-|ai2html|banner|breadcrumbs|combx|comment|community|cover-wrap|disqus|extra|footer|"
      "gdpr|header|"
      "legends|menu|related|remark|replies|rss|shoutbox|sidebar|skyscraper|social|sponsor|"
      "supplemental|ad-break|"
      "agegate|pagination|pager|popup|yom-remote"};
  re::LazyRegexp maybe{"(?i)and|article|body|column|content|main|mathjax|shadow"};
  re::LazyRegexp positive{
      "(?i)article|body|content|entry|hentry|h-entry|main|page|pagination|post|text|blog|story"};
  re::LazyRegexp negative{
      "(?i)-ad-|hidden|^hid$| hid$| hid |^hid "
      "|banner|combx|comment|com-|contact|footer|gdpr|masthead|media|meta|"
      "outbrain|promo|related|scroll|share|shoutbox|sidebar|skyscraper|sponsor|shopping|tags|"
      "widget"};
  re::LazyRegexp byline{"(?i)byline|author|dateline|writtenby|p-author"};
  re::LazyRegexp videos{
      "(?i)//"
      "(www\\.)?((dailymotion|youtube|youtube-nocookie|player\\.vimeo|v\\.qq)\\.com|(archive|"
      "upload\\."
      "wikimedia)\\.org|player\\.twitch\\.tv)"};
  re::LazyRegexp share{"(?i)(\\b|_)(share|sharedaddy)(\\b|_)"};
  re::LazyRegexp b64_data_url{"(?i)^data:\\s*([^\\s;,]+)\\s*;\\s*base64\\s*,"};
  re::LazyRegexp srcset_url{"(\\S+)(\\s+[\\d.]+[xw])?(\\s*(?:,|$))"};
  re::LazyRegexp image_ext{"(?i)\\.(jpg|jpeg|png|webp)"};
  re::LazyRegexp lazy_srcset{"\\.(jpg|jpeg|png|webp)\\s+\\d"};
  re::LazyRegexp lazy_src{"^\\s*\\S+\\.(jpg|jpeg|png|webp)\\S*\\s*$"};
  re::LazyRegexp ad_words{
      "(?i)^(ad(vertising|vertisement)?|pub(licité)?|werb(ung)?|广告|Реклама|Anuncio)$"};
  re::LazyRegexp loading_words{
      "(?i)^((loading|正在加载|Загрузка|chargement|cargando)(…|\\.\\.\\.)?)$"};
  re::LazyRegexp json_ld_types{
      "^Article|AdvertiserContentArticle|NewsArticle|AnalysisNewsArticle|AskPublicNewsArticle|"
      "BackgroundNewsArticle|OpinionNewsArticle|ReportageNewsArticle|ReviewNewsArticle|Report|"
      "SatiricalArticle|"
      "ScholarlyArticle|MedicalScholarlyArticle|SocialMediaPosting|BlogPosting|LiveBlogPosting|"
      "DiscussionForumPosting|TechArticle|APIReference$"};
  re::LazyRegexp schema_org{"^https?\\://schema\\.org/?$"};
  re::LazyRegexp property_pattern{
      "(?i)\\s*(article|dc|dcterm|og|twitter)\\s*:\\s*(author|creator|description|published_time|"
      "title|site_name)"
      "\\s*"};
  re::LazyRegexp name_pattern{
      "(?i)^\\s*(?:(dc|dcterm|og|twitter|parsely|weibo:(article|webpage))\\s*[-\\.:]\\s*)?(author|"
      "creator|pub-"
      "date|description|title|site_name)\\s*$"};
  re::LazyRegexp title_sep{" [\\|\\-\\\\/>»] "};
  re::LazyRegexp title_hier_sep{" [\\\\/>»] "};
  re::LazyRegexp title_first_part{"^[^\\|\\-\\\\/>»]*[\\|\\-\\\\/>»]"};
  re::LazyRegexp title_seps{"[\\|\\-\\\\/>»]+"};
  re::LazyRegexp cdata{"^\\s*<!\\[CDATA\\[|\\]\\]>\\s*$"};
};

const Patterns& P() {
  static const Patterns p;
  return p;
}

// A pattern's answer for the last text it was asked about: the class and id
// strings that the walks match repeat from node to node (most often both
// empty), so each run of equal ones is matched once.
class LastMatch {
 public:
  explicit LastMatch(const re::LazyRegexp& re) : re_(re) {}
  bool operator()(const std::string& s) {
    if (!known_ || s != last_) {
      last_ = s;
      result_ = re_->MatchString(s);
      known_ = true;
    }
    return result_;
  }

 private:
  const re::LazyRegexp& re_;
  std::string last_;
  bool known_ = false;
  bool result_ = false;
};

// ---------------------------------------------------------------------------
// Text helpers with the semantics of JavaScript strings: white space is
// Unicode white space plus U+FEFF, lengths count UTF-16 code units.

bool JsSpace(char32_t r) {
  return r == 0xFEFF || base::IsSpace(r);
}

size_t JsLength(std::string_view s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) n += c >= 0xF0 ? 2 : 1;
  }
  return n;
}

std::string_view JsTrim(std::string_view s) {
  size_t b = 0, e = s.size();
  auto ascii_sp = [](char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
  };
  while (b < e && ascii_sp(s[b])) ++b;
  while (e > b && ascii_sp(s[e - 1])) --e;
  while (b < e) {
    auto r = base::DecodeRune(s, b);
    if (!JsSpace(r.rune)) break;
    b += r.size;
  }
  while (e > b) {
    auto r = base::DecodeLastRune(s, e);
    if (!JsSpace(r.rune)) break;
    e -= r.size;
  }
  return s.substr(b, e - b);
}

// Trimmed, with runs of two or more white-space characters made one space.
std::string Normalize(std::string_view s) {
  s = JsTrim(s);
  bool ascii = true;
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  if (ascii) {
    auto sp = [](char c) {
      return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    std::string out;
    out.reserve(s.size());
    for (size_t i = 0; i < s.size();) {
      if (sp(s[i])) {
        size_t j = i + 1;
        while (j < s.size() && sp(s[j])) ++j;
        if (j - i >= 2)
          out += ' ';
        else
          out += s[i];
        i = j;
      } else {
        out += s[i++];
      }
    }
    return out;
  }
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    auto r = base::DecodeRune(s, i);
    if (JsSpace(r.rune)) {
      size_t j = i + r.size;
      size_t count = 1;
      while (j < s.size()) {
        auto q = base::DecodeRune(s, j);
        if (!JsSpace(q.rune)) break;
        j += q.size;
        ++count;
      }
      if (count >= 2)
        out += ' ';
      else
        out.append(s.substr(i, r.size));
      i = j;
    } else {
      out.append(s.substr(i, r.size));
      i += r.size;
    }
  }
  return out;
}

size_t WordCount(std::string_view s) {
  // str.split(/\s+/).length
  size_t n = 1;
  size_t i = 0;
  while (i < s.size()) {
    auto r = base::DecodeRune(s, i);
    if (JsSpace(r.rune)) {
      ++n;
      i += r.size;
      while (i < s.size()) {
        auto q = base::DecodeRune(s, i);
        if (!JsSpace(q.rune)) break;
        i += q.size;
      }
    } else {
      i += r.size;
    }
  }
  return n;
}

// ---------------------------------------------------------------------------
// DOM helpers.

bool IsEl(const Node* n) {
  return n && n->type == NodeType::Element;
}
// Tag names are a few bytes: the sizes, then the bytes in a loop the
// compiler inlines, rather than a call to memcmp for every element a walk
// compares.
constexpr bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}
bool NameIn(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view t : names)
    if (SameName(name, t)) return true;
  return false;
}
// tagName comparisons: HTML elements only, as in a browser DOM.
bool Tag(const Node* n, std::string_view t) {
  return IsEl(n) && n->ns == Namespace::HTML && SameName(n->data, t);
}
bool TagIn(const Node* n, std::initializer_list<std::string_view> tags) {
  if (!IsEl(n) || n->ns != Namespace::HTML) return false;
  return NameIn(n->data, tags);
}

// The tags the walks over every element test, each a bit of a TagSet, so
// that a node's tag is looked up once and tested against a set of them by
// a mask. A name is found by a hash of its size and a few bytes, with no
// two of these names in one slot (checked as the table is built), and
// then compared in full: any other name has no bit.
using TagSet = uint64_t;
constexpr std::string_view kKnownTags[] = {
    "a",      "address", "article", "aside",  "audio", "blockquote", "body",   "br",     "button",
    "dd",     "div",     "dl",      "dt",     "embed", "fieldset",   "figure", "footer", "form",
    "h1",     "h2",      "h3",      "h4",     "h5",    "h6",         "header", "hr",     "html",
    "iframe", "img",     "input",   "li",     "link",  "object",     "ol",     "p",      "picture",
    "pre",    "section", "select",  "source", "span",  "svg",        "table",  "td",     "textarea",
    "th",     "ul",      "video",   "tr",     "tbody", "code"};
static_assert(std::size(kKnownTags) <= 64);
constexpr size_t kKnownTagSlots = 256;
constexpr size_t kLongestKnownTag = 10;
// A name's size, first two bytes and last byte: its slot, and its key,
// which is the whole of a name of up to three bytes and tells most names
// apart at once.
struct TagPlace {
  size_t slot;
  uint32_t key;
};
[[gnu::always_inline]] constexpr inline TagPlace PlaceOf(std::string_view s) {
  uint32_t size = static_cast<uint32_t>(s.size());
  uint32_t first = static_cast<unsigned char>(s[0]);
  uint32_t second = size > 1 ? static_cast<unsigned char>(s[1]) : 0;
  uint32_t last = static_cast<unsigned char>(s[size - 1]);
  return {(first + 2 * second + 7 * last + 29 * size) % kKnownTagSlots,
          size | first << 8 | second << 16 | last << 24};
}
struct KnownTagIndex {
  uint8_t place[kKnownTagSlots] = {};  // 1 + the tag's place, 0 when free
  uint32_t key[kKnownTagSlots] = {};
};
consteval KnownTagIndex MakeKnownTagIndex() {
  KnownTagIndex index;
  for (size_t i = 0; i < std::size(kKnownTags); ++i) {
    if (kKnownTags[i].size() > kLongestKnownTag) throw "a known tag is too long";
    TagPlace at = PlaceOf(kKnownTags[i]);
    if (index.place[at.slot] != 0) throw "two known tags share a slot";
    index.place[at.slot] = static_cast<uint8_t>(i + 1);
    index.key[at.slot] = at.key;
  }
  return index;
}
constexpr KnownTagIndex kKnownTagIndex = MakeKnownTagIndex();

// tag's bit, 0 for a tag not among kKnownTags (in any case but lower).
[[gnu::always_inline]] constexpr inline TagSet TagBit(std::string_view tag) {
  if (tag.empty() || tag.size() > kLongestKnownTag) return 0;
  const TagPlace at = PlaceOf(tag);
  // (A free slot's key is 0, which no name has.)
  if (kKnownTagIndex.key[at.slot] != at.key) return 0;
  const unsigned i = kKnownTagIndex.place[at.slot] - 1;
  // The bytes between the second and the last.
  const std::string_view known = kKnownTags[i];
  for (size_t b = 2; b + 1 < tag.size(); ++b)
    if (tag[b] != known[b]) return 0;
  return TagSet{1} << i;
}
// The set of these tags, each of which must be known.
consteval TagSet TagBits(std::initializer_list<std::string_view> tags) {
  TagSet set = 0;
  for (std::string_view t : tags) {
    if (TagBit(t) == 0) throw "not a known tag";
    set |= TagBit(t);
  }
  return set;
}
consteval bool EveryKnownTagFound() {
  for (size_t i = 0; i < std::size(kKnownTags); ++i)
    if (TagBit(kKnownTags[i]) != TagSet{1} << i) return false;
  return true;
}
static_assert(EveryKnownTagFound());
static_assert(TagBit("a") == 1 && TagBit("code") == TagSet{1} << 50 && TagBit("A") == 0 &&
              TagBit("h7") == 0 && TagBit("tables") == 0 && TagBit("blockquotes") == 0 &&
              TagBit("blockqoote") == 0 && TagBit("sectoon") == 0 && TagBit("") == 0);
// Whether n is an HTML element whose tag is in tags (as TagIn).
bool TagAmong(const Node* n, TagSet tags) {
  return IsEl(n) && n->ns == Namespace::HTML && (TagBit(n->data) & tags) != 0;
}

std::string ClassName(const Node* n) {
  if (!IsEl(n)) return "";
  if (n->ns == Namespace::SVG) return "[object SVGAnimatedString]";
  return n->AttrOr("class");
}
std::string Id(const Node* n) {
  return IsEl(n) ? n->AttrOr("id") : "";
}
// The attributes the article search reads of every element, found in one
// pass over its list: of each name the first, as Node::Attr finds it.
// Good while the element's attributes stay as they are.
struct SearchAttrs {
  const std::string* cls = nullptr;
  const std::string* id = nullptr;
  const std::string* lang = nullptr;
  const std::string* style = nullptr;
  const std::string* hidden = nullptr;
  const std::string* aria_hidden = nullptr;
  const std::string* aria_modal = nullptr;
  const std::string* role = nullptr;
  const std::string* rel = nullptr;
  const std::string* itemprop = nullptr;

  explicit SearchAttrs(const Node* n) {
    for (const auto& a : n->attrs)
      if (const std::string** slot = Slot(a.name); slot && !*slot) *slot = &a.value;
  }

 private:
  const std::string** Slot(std::string_view name) {
    switch (name.size()) {
      case 2:
        return name == "id" ? &id : nullptr;
      case 3:
        return name == "rel" ? &rel : nullptr;
      case 4:
        return name == "lang" ? &lang : name == "role" ? &role : nullptr;
      case 5:
        return name == "class" ? &cls : name == "style" ? &style : nullptr;
      case 6:
        return name == "hidden" ? &hidden : nullptr;
      case 8:
        return name == "itemprop" ? &itemprop : nullptr;
      case 10:
        return name == "aria-modal" ? &aria_modal : nullptr;
      case 11:
        return name == "aria-hidden" ? &aria_hidden : nullptr;
      default:
        return nullptr;
    }
  }
};

// ClassName(n) + " " + Id(n) in out, whose room is reused: the text the
// article search matches for every element.
void ClassAndId(const Node* n, const SearchAttrs& at, std::string& out) {
  out.clear();
  if (IsEl(n)) {
    if (n->ns == Namespace::SVG)
      out = "[object SVGAnimatedString]";
    else if (at.cls)
      out = *at.cls;
  }
  out += ' ';
  if (IsEl(n) && at.id) out += *at.id;
}
void ClassAndId(const Node* n, std::string& out) {
  out.clear();
  if (IsEl(n)) {
    if (n->ns == Namespace::SVG)
      out = "[object SVGAnimatedString]";
    else if (const std::string* c = n->Attr("class"))
      out = *c;
  }
  out += ' ';
  if (IsEl(n))
    if (const std::string* id = n->Attr("id")) out += *id;
}

std::string InnerText(const Node* n, bool normalize = true) {
  if (normalize) return Normalize(n->Text());
  return std::string(JsTrim(n->Text()));
}

// The length of InnerText (trimmed, white-space runs as one space) of a run
// of text, built up piece by piece: a node's span is its children's spans
// appended in order, so a parent's length comes from its children's without
// reading their text again.
struct TextSpan {
  size_t units = 0;    // UTF-16 units of the non-space characters
  size_t gaps = 0;     // white-space runs between non-space characters
  bool text = false;   // any non-space character
  bool lead = false;   // starts with white space (without text: any white space)
  bool trail = false;  // ends with white space (with text only)

  size_t Len() const { return units + gaps; }

  void Add(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      bool space;
      size_t n = 1, width = 1;
      if (c < 0x80) {
        space = c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
      } else {
        auto r = base::DecodeRune(s, i);
        width = r.size ? r.size : 1;
        space = JsSpace(r.rune);
        n = r.rune >= 0x10000 ? 2 : 1;
      }
      i += width;
      if (space) {
        (text ? trail : lead) = true;
      } else {
        if (trail) ++gaps;
        trail = false;
        text = true;
        units += n;
      }
    }
  }

  void Append(const TextSpan& o) {
    if (!o.text) {
      (text ? trail : lead) |= o.lead;
      return;
    }
    if (!text) {
      bool l = lead || o.lead;
      *this = o;
      lead = l;
      return;
    }
    gaps += o.gaps + ((trail || o.lead) ? 1 : 0);
    units += o.units;
    trail = o.trail;
  }
};

// The walks below take an optional stop: once it reports the end of its
// context, a walk ends early with part of its answer, which the caller
// throws away when it sees the context ended.

// Whether some text below root holds a character other than white space
// (what a TextSpan counts), reading up to the first such text.
bool HoldsText(const Node* root, base::ContextPoll* stop = nullptr) {
  for (const Node* n = root; n && !(stop && stop->Done()); n = n->NextInTree(root)) {
    if (n->type != NodeType::Text) continue;
    TextSpan span;
    span.Add(n->data);
    if (span.text) return true;
  }
  return false;
}

// JsLength(n->Text()) < limit, reading no more of the text than it needs.
bool TextShorterThan(const Node* root, size_t limit, base::ContextPoll* stop = nullptr) {
  size_t len = 0;
  for (const Node* n = root; n && len < limit && !(stop && stop->Done()); n = n->NextInTree(root))
    if (n->type == NodeType::Text) len += JsLength(n->data);
  return len < limit;
}

// Descendants (not n) whose local name is one of tags, in document order.
std::vector<Node*> ByTags(const Node* root, std::initializer_list<std::string_view> tags,
                          base::ContextPoll* stop = nullptr) {
  std::vector<Node*> out;
  for (Node* n = root->NextTowardElements(root); n && !(stop && stop->Done());
       n = n->NextTowardElements(root))
    if (IsEl(n) && NameIn(n->data, tags)) out.push_back(n);
  return out;
}
std::vector<Node*> ByTag(const Node* root, std::string_view tag,
                         base::ContextPoll* stop = nullptr) {
  std::vector<Node*> out;
  for (Node* n = root->NextTowardElements(root); n && !(stop && stop->Done());
       n = n->NextTowardElements(root))
    if (IsEl(n) && SameName(n->data, tag)) out.push_back(n);
  return out;
}

// The first of ByTag(root, tag), found without listing the others.
Node* FirstByTag(const Node* root, std::string_view tag) {
  for (Node* n = root->NextTowardElements(root); n; n = n->NextTowardElements(root))
    if (IsEl(n) && SameName(n->data, tag)) return n;
  return nullptr;
}

size_t ChildElementCount(const Node* n) {
  size_t c = 0;
  for (Node* k = n->first_child; k; k = k->next_sibling)
    if (IsEl(k)) ++c;
  return c;
}

Node* NextNode(Node* node, bool ignore_self_and_kids = false) {
  // (A node with no element below has no element child: its text is not
  // read.)
  if (!ignore_self_and_kids && node->MayHaveElementsBelow()) {
    if (Node* c = node->FirstElementChild()) return c;
  }
  if (Node* s = node->NextElementSibling()) return s;
  do {
    node = node->parent;
  } while (node && !node->NextElementSibling());
  return node ? node->NextElementSibling() : nullptr;
}

Node* RemoveAndGetNext(Node* node) {
  Node* next = NextNode(node, true);
  node->Detach();
  return next;
}

bool IsPhrasingTag(const Node* n) {
  static const std::unordered_set<std::string_view> kPhrasing = {
      "abbr",     "audio",    "b",    "bdo",      "br",     "button",   "cite",   "code",
      "data",     "datalist", "dfn",  "em",       "embed",  "i",        "img",    "input",
      "kbd",      "label",    "mark", "math",     "meter",  "noscript", "object", "output",
      "progress", "q",        "ruby", "samp",     "script", "select",   "small",  "span",
      "strong",   "sub",      "sup",  "textarea", "time",   "var",      "wbr"};
  return IsEl(n) && n->ns == Namespace::HTML && kPhrasing.contains(n->data);
}

// Text, a phrasing element, or a/del/ins holding only phrasing content.
bool IsPhrasing(const Node* node) {
  std::vector<const Node*> stack = {node};
  while (!stack.empty()) {
    const Node* n = stack.back();
    stack.pop_back();
    if (n->type == NodeType::Text || IsPhrasingTag(n)) continue;
    if (TagIn(n, {"a", "del", "ins"})) {
      for (const Node* c = n->first_child; c; c = c->next_sibling) stack.push_back(c);
      continue;
    }
    return false;
  }
  return true;
}

bool IsWhitespaceNode(const Node* n) {
  return (n->type == NodeType::Text && JsTrim(n->data).empty()) || Tag(n, "br");
}

bool HasSingleTagInside(const Node* e, std::string_view tag) {
  if (ChildElementCount(e) != 1 || !Tag(e->FirstElementChild(), tag)) return false;
  for (const Node* c = e->first_child; c; c = c->next_sibling) {
    if (c->type == NodeType::Text) {
      // /\S$/: the text ends with a non-space character
      if (!c->data.empty()) {
        auto r = base::DecodeLastRune(c->data, c->data.size());
        if (!JsSpace(r.rune)) return false;
      }
    }
  }
  return true;
}

bool HasChildBlockElement(const Node* e) {
  for (const Node* n = e->NextTowardElements(e); n; n = n->NextTowardElements(e))
    if (TagIn(n, {"blockquote", "dl", "div", "img", "ol", "p", "pre", "table", "ul"})) return true;
  return false;
}

bool HasAncestorTag(const Node* node, std::string_view tag, int max_depth = 3,
                    const std::unordered_set<const Node*>* filter = nullptr) {
  int depth = 0;
  while (node->parent) {
    if (max_depth > 0 && depth > max_depth) return false;
    if (Tag(node->parent, tag) && (!filter || filter->contains(node->parent))) return true;
    node = node->parent;
    ++depth;
  }
  return false;
}

std::vector<Node*> Ancestors(Node* node, int max_depth = 0) {
  std::vector<Node*> out;
  int i = 0;
  while (node->parent) {
    out.push_back(node->parent);
    if (max_depth && ++i == max_depth) break;
    node = node->parent;
  }
  return out;
}

// Renames in place; attributes and identity (so scores) stay.
Node* SetNodeTag(Node* node, std::string_view tag) {
  node->Rename(tag);
  node->ns = Namespace::HTML;
  return node;
}

void ReplaceNode(Node* old_node, Node* replacement) {
  if (!old_node->parent) return;
  old_node->parent->InsertBefore(replacement, old_node);
  old_node->Detach();
}

// Declarations of a style attribute, as name -> value (lower-case names,
// "!important" dropped).
std::string StyleValue(const Node* n, std::string_view prop) {
  const std::string* st = n->Attr("style");
  if (!st) return "";
  std::string value;
  for (const std::string& decl : base::Split(*st, ";")) {
    auto cut = base::Cut(decl, ":");
    if (!cut.found) continue;
    if (base::ToLower(base::TrimSpace(cut.before)) != prop) continue;
    std::string v = base::ToLower(base::TrimSpace(cut.after));
    if (base::HasSuffix(v, "!important"))
      v = std::string(base::TrimSpace(v.substr(0, v.size() - 10)));
    value = v;
  }
  return value;
}

// at is SearchAttrs(n).
bool IsProbablyVisible(const Node* n, const SearchAttrs& at) {
  // Every test reads an attribute, and most elements have none.
  if (n->attrs.empty()) return true;
  if (at.style) {
    if (StyleValue(n, "display") == "none") return false;
    if (StyleValue(n, "visibility") == "hidden") return false;
  }
  if (at.hidden) return false;
  const std::string* ah = at.aria_hidden;
  if (ah && *ah == "true") {
    std::string cls = ClassName(n);
    if (cls.find("fallback-image") == std::string::npos) return false;
  }
  return true;
}

// _textSimilarity: share of B's tokens (by length) also found in A.
double TextSimilarity(std::string_view a, std::string_view b) {
  auto tokens = [](std::string_view s) {
    std::string lower = base::ToLower(s);
    std::vector<std::string> out;
    std::string cur;
    for (char c : lower) {
      bool word =
          (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
      if (word) {
        cur += c;
      } else if (!cur.empty()) {
        out.push_back(std::move(cur));
        cur.clear();
      }
    }
    if (!cur.empty()) out.push_back(std::move(cur));
    return out;
  };
  auto ta = tokens(a), tb = tokens(b);
  if (ta.empty() || tb.empty()) return 0;
  std::unordered_set<std::string> sa(ta.begin(), ta.end());
  size_t uniq_len = 0, uniq_n = 0, all_len = 0;
  for (const auto& t : tb) {
    all_len += t.size();
    if (!sa.contains(t)) {
      uniq_len += t.size();
      ++uniq_n;
    }
  }
  double unique_joined = uniq_n ? static_cast<double>(uniq_len + uniq_n - 1) : 0.0;
  double all_joined = static_cast<double>(all_len + tb.size() - 1);
  return 1 - unique_joined / all_joined;
}

std::string UnescapeHtmlEntities(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    if (s[i] == '&') {
      size_t semi = s.find(';', i);
      if (semi != std::string_view::npos && semi - i <= 12) {
        std::string_view name = s.substr(i + 1, semi - i - 1);
        const char* rep = nullptr;
        if (name == "quot") rep = "\"";
        if (name == "amp") rep = "&";
        if (name == "apos") rep = "'";
        if (name == "lt") rep = "<";
        if (name == "gt") rep = ">";
        if (rep) {
          out += rep;
          i = semi + 1;
          continue;
        }
        if (name.size() >= 2 && name[0] == '#') {
          bool hex = name[1] == 'x' || name[1] == 'X';
          std::string_view digits = name.substr(hex ? 2 : 1);
          bool ok = !digits.empty();
          uint64_t num = 0;
          for (char c : digits) {
            int d = -1;
            if (c >= '0' && c <= '9') d = c - '0';
            if (hex && c >= 'a' && c <= 'f') d = c - 'a' + 10;
            if (hex && c >= 'A' && c <= 'F') d = c - 'A' + 10;
            if (d < 0) {
              ok = false;
              break;
            }
            num = std::min<uint64_t>(num * (hex ? 16 : 10) + d, 0x110000);
          }
          if (ok) {
            if (num == 0 || num > 0x10FFFF || (num >= 0xD800 && num <= 0xDFFF)) num = 0xFFFD;
            base::AppendRune(out, static_cast<char32_t>(num));
            i = semi + 1;
            continue;
          }
        }
      }
    }
    out += s[i++];
  }
  return out;
}

// An embed that shows a video from a known host.
bool EmbedAllowed(const Node* e) {
  for (const auto& a : e->attrs)
    if (P().videos->MatchString(a.value)) return true;
  if (e->data == "object" && P().videos->MatchString(html::InnerHTML(e))) return true;
  return false;
}

// What the scoring and cleaning rules read of a node's subtree, again and
// again for every ancestor: its text length and tallies over its
// descendants (the node itself excluded, as ByTag excludes it). Tag names
// match in any namespace, as ByTag does.
struct Figures {
  TextSpan text;
  size_t commas = 0;         // commas of several scripts in the text
  size_t ascii_commas = 0;   // ',' alone
  size_t link_len = 0;       // text length of <a> descendants (nested ones again)
  size_t hash_link_len = 0;  // the same for <a href="#..."> (counted at 0.3)
  size_t list_len = 0;       // text length of <ul> and <ol> descendants
  size_t heading_len = 0;    // of <h1> to <h6> descendants
  size_t block_len = 0;      // of the descendants a text density counts
  uint32_t p = 0, img = 0, li = 0, input = 0, br = 0, hr = 0;
  uint32_t embeds = 0;   // <object>, <embed>, <iframe>
  uint32_t empty_p = 0;  // <p> descendants with no text, image or embed below them
  uint32_t blocks = 0;   // <div> and <section> descendants whose id is not readability's
  bool embed_allowed = false;
  bool data_table = false;  // a table of the data-table set below
  bool valid = false;
};

// Figures of subtrees, each computed once from its children's (a post-order
// fold over the nodes not yet known) and kept until the tree changes there:
// whoever changes the tree calls Changed on the node whose children changed
// (or that was renamed), which drops its figures and its ancestors', and
// before an element's attributes change calls it on the element's parent
// (an embed's attributes and an object's markup are read), as does marking
// a data table. A table lives for one attempt, from the walk over the page
// through the article's cleaning, over a tree that changes only where it
// says.
// The figures of the nodes of one document (the first one asked about) are
// found through an array indexed by node number, any others' through a
// hash map.
// The tags the walks that prepare a page and read its metadata look for,
// one bit each; 0 for any other.
constexpr std::string_view kPageTags[] = {"img",  "noscript", "script", "style", "br",
                                          "font", "meta",     "title",  "h1"};
constexpr unsigned kAllPageTags = (1u << std::size(kPageTags)) - 1;
unsigned PageTagBit(std::string_view tag) {
  for (size_t i = 0; i < std::size(kPageTags); ++i)
    if (SameName(kPageTags[i], tag)) return 1u << i;
  return 0;
}

// Which of those tags a document's elements may have had, from its census
// (a superset of those below any of its nodes).
unsigned PageTagsIn(const html::Census& census) {
  unsigned present = 0;
  for (size_t i = 0; i < std::size(kPageTags); ++i)
    if (census.MayHaveTag(kPageTags[i])) present |= 1u << i;
  return present;
}

// Which of those tags the elements below root have, in any namespace (as
// ByTag matches them), in one walk; all of them when stop ends it.
unsigned PageTagsBelow(const Node* root, base::ContextPoll* stop) {
  unsigned present = 0;
  for (const Node* n = root->NextTowardElements(root); n && !stop->Done();
       n = n->NextTowardElements(root))
    if (IsEl(n)) present |= PageTagBit(n->data);
  return stop->Done() ? kAllPageTags : present;
}

class FigureTable {
 public:
  // Once ctx ends, figures still to be computed come out empty: the pass
  // that asks is cut short and its caller sees the context end.
  FigureTable(const std::unordered_set<const Node*>& data_tables, const Context& ctx)
      : data_tables_(data_tables), poll_(ctx, 4096) {}

  // A copy: the table keeps the figures of an element holding text alone
  // in a smaller form.
  Figures Of(const Node* n) {
    if (n->type == NodeType::Text) {
      Figures f;
      AddText(f, n->data);
      return f;
    }
    const Entry e = Find(n);
    if (e.Valid()) return e.Get();
    // Most elements asked about hold text alone: their figures come from
    // one pass over the children, left for the full count at the first
    // element child.
    Figures f;
    for (const Node* c = n->first_child; c; c = c->next_sibling) {
      if (IsEl(c)) {
        Compute(n, e);
        return Find(n).Get();
      }
      if (c->type == NodeType::Text) AddText(f, c->data);
    }
    f.valid = true;
    Put(n, e, f, true);
    return f;
  }

  size_t Len(const Node* n) { return Of(n).text.Len(); }

  // n's children changed, or n was renamed.
  void Changed(const Node* n) {
    for (; n; n = n->parent) {
      Entry e = Find(n);
      // Figures are only known for nodes whose subtree is known; an unknown
      // or stale node has stale ancestors already.
      if (!e.Valid()) return;
      e.Invalidate();
    }
  }

  // Forgets every figure; the storage is kept for the next pass, which
  // needs about as much.
  void Clear() {
    doc_ = nullptr;
    std::fill(index_.begin(), index_.end(), 0);
    used_ = 0;
    text_used_ = 0;
    others_.clear();
  }

 private:
  static void AddText(Figures& f, std::string_view s) {
    f.text.Add(s);
    for (size_t i = 0; i < s.size();) {
      unsigned char c = static_cast<unsigned char>(s[i]);
      if (c < 0x80) {
        if (c == ',') {
          ++f.commas;
          ++f.ascii_commas;
        }
        ++i;
        continue;
      }
      auto r = base::DecodeRune(s, i);
      switch (r.rune) {
        case 0x60C:
        case 0xFE50:
        case 0xFE10:
        case 0xFE11:
        case 0x2E41:
        case 0x2E34:
        case 0x2E32:
        case 0xFF0C:
          ++f.commas;
      }
      i += r.size ? r.size : 1;
    }
  }

  // Figures live in chunks of this many, so that a reference to them stays
  // good while more are added.
  static constexpr size_t kChunk = 64;
  // At most this many index entries per figure, past a first few.
  static constexpr size_t kDenseRatio = 8;
  static constexpr size_t kDenseSlack = 1024;

  // The figures of an element whose children are all text (or comments):
  // every tally of the elements below it is 0, so its text and commas are
  // all there is to keep.
  struct TextFigures {
    size_t units = 0, gaps = 0;
    size_t commas = 0, ascii_commas = 0;
    bool text = false, lead = false, trail = false;
    bool valid = false;
  };
  static TextFigures Narrow(const Figures& f) {
    return {f.text.units, f.text.gaps, f.commas,     f.ascii_commas,
            f.text.text,  f.text.lead, f.text.trail, f.valid};
  }
  static Figures Widen(const TextFigures& t) {
    Figures f;
    f.text.units = t.units;
    f.text.gaps = t.gaps;
    f.text.text = t.text;
    f.text.lead = t.lead;
    f.text.trail = t.trail;
    f.commas = t.commas;
    f.ascii_commas = t.ascii_commas;
    f.valid = t.valid;
    return f;
  }

  // Where a node's figures are kept: in full, in the smaller form, or not
  // at all.
  struct Entry {
    Figures* full = nullptr;
    TextFigures* text = nullptr;
    bool Valid() const { return full ? full->valid : text && text->valid; }
    void Invalidate() {
      if (full) full->valid = false;
      if (text) text->valid = false;
    }
    // Empty (not valid) when missing.
    Figures Get() const { return full ? *full : text ? Widen(*text) : Figures{}; }
  };

  // An index entry with this bit set leads to the smaller form.
  static constexpr uint32_t kTextBit = uint32_t{1} << 31;

  Entry Find(const Node* n) {
    if (n->owner() == doc_) {
      unsigned k = n->Number();
      if (k < index_.size() && index_[k] != 0) {
        uint32_t v = index_[k];
        size_t i = (v & ~kTextBit) - 1;
        if (v & kTextBit) return {nullptr, &text_chunks_[i / kChunk][i % kChunk]};
        return {&chunks_[i / kChunk][i % kChunk], nullptr};
      }
    }
    // (A node left to the map before the array reached its number stays
    // there.)
    if (others_.empty()) return {};
    auto it = others_.find(n);
    return it == others_.end() ? Entry{} : Entry{&it->second, nullptr};
  }

  // Keeps f as n's figures, where e (Find(n), the table unchanged since)
  // leads; text_only tells that n has no element child, and lets them be
  // kept in the smaller form.
  void Put(const Node* n, const Entry& e, const Figures& f, bool text_only) {
    if (e.full) {
      *e.full = f;
      return;
    }
    if (e.text && text_only) {
      *e.text = Narrow(f);
      return;
    }
    if (!doc_) doc_ = n->owner();
    if (n->owner() != doc_) {
      others_[n] = f;
      return;
    }
    unsigned k = n->Number();
    if (k >= index_.size()) {
      // The array grows only while it stays in proportion to the figures
      // it leads to, so that a few elements among many text or comment
      // nodes cost no more than in the map.
      size_t limit = kDenseSlack + kDenseRatio * (used_ + text_used_ + 1);
      if (k >= limit) {
        others_[n] = f;
        return;
      }
      index_.resize(std::min<size_t>(limit, std::max<size_t>(k + 1, 2 * index_.size())), 0);
    }
    // (A smaller form left behind by a node that now holds elements is
    // not used again.)
    if (text_only) {
      if (text_used_ == text_chunks_.size() * kChunk)
        text_chunks_.push_back(std::make_unique<TextFigures[]>(kChunk));
      index_[k] = kTextBit | static_cast<uint32_t>(++text_used_);
      text_chunks_[(text_used_ - 1) / kChunk][(text_used_ - 1) % kChunk] = Narrow(f);
      return;
    }
    if (used_ == chunks_.size() * kChunk) chunks_.push_back(std::make_unique<Figures[]>(kChunk));
    index_[k] = static_cast<uint32_t>(++used_);
    chunks_[(used_ - 1) / kChunk][(used_ - 1) % kChunk] = f;
  }

  // root_entry is Find(root).
  void Compute(const Node* root, const Entry& root_entry) {
    // The elements whose figures are missing, in pre-order, each with
    // where its figures go (entries stay put while more are added); folded
    // in reverse, every child is done before its parent. The list's room
    // is kept: a pass asks for the figures of one element after another.
    std::vector<std::pair<const Node*, Entry>>& todo = todo_;
    todo.clear();
    for (const Node* n = root; n;) {
      if (poll_.Done()) return;
      if (n == root) {
        todo.emplace_back(n, root_entry);
      } else if (!IsEl(n)) {
        n = n->NextSkippingChildren(root);
        continue;
      } else if (const Entry e = Find(n); e.Valid()) {
        n = n->NextSkippingChildren(root);
        continue;
      } else {
        todo.emplace_back(n, e);
      }
      n = n->NextTowardElements(root);
    }
    // The array is made to reach these nodes at once when they are many
    // enough for it (they are folded last to first).
    if (!doc_) doc_ = root->owner();
    size_t top = 0;
    for (const auto& [n, e] : todo)
      if (n->owner() == doc_) top = std::max<size_t>(top, n->Number());
    if (top >= index_.size() &&
        top < kDenseSlack + kDenseRatio * (used_ + text_used_ + todo.size()))
      index_.resize(top + 1, 0);
    for (auto it = todo.rbegin(); it != todo.rend(); ++it) {
      if (poll_.Done()) return;
      Figures f;
      bool text_only = true;
      for (const Node* c = it->first->first_child; c; c = c->next_sibling) {
        if (c->type == NodeType::Text) {
          AddText(f, c->data);
        } else if (IsEl(c)) {
          text_only = false;
          FoldEntry(f, c, Find(c));
        }
      }
      f.valid = true;
      Put(it->first, it->second, f, text_only);
    }
    if (todo.capacity() > kKeptTodo) std::vector<std::pair<const Node*, Entry>>().swap(todo_);
  }

  // The elements a text density counts.
  static constexpr TagSet kDensityBlocks = TagBits(
      {"span", "li", "td", "blockquote", "dl", "div", "img", "ol", "p", "pre", "table", "ul"});

  // Fold(f, c, e.Get()), read where e leads: the smaller form's tallies
  // of elements are all 0.
  void FoldEntry(Figures& f, const Node* c, const Entry& e) {
    if (e.full) {
      Fold(f, c, *e.full);
    } else if (e.text) {
      const TextFigures& t = *e.text;
      TextSpan span;
      span.units = t.units;
      span.gaps = t.gaps;
      span.text = t.text;
      span.lead = t.lead;
      span.trail = t.trail;
      f.text.Append(span);
      f.commas += t.commas;
      f.ascii_commas += t.ascii_commas;
      FoldTag(f, c, span.Len(), !t.text);
    } else {
      Fold(f, c, Figures{});
    }
  }

  // Adds child c, with figures cf, to its parent's figures f.
  void Fold(Figures& f, const Node* c, const Figures& cf) {
    f.text.Append(cf.text);
    f.commas += cf.commas;
    f.ascii_commas += cf.ascii_commas;
    f.link_len += cf.link_len;
    f.hash_link_len += cf.hash_link_len;
    f.list_len += cf.list_len;
    f.heading_len += cf.heading_len;
    f.block_len += cf.block_len;
    f.p += cf.p;
    f.img += cf.img;
    f.li += cf.li;
    f.input += cf.input;
    f.br += cf.br;
    f.hr += cf.hr;
    f.embeds += cf.embeds;
    f.empty_p += cf.empty_p;
    f.blocks += cf.blocks;
    f.embed_allowed = f.embed_allowed || cf.embed_allowed;
    f.data_table = f.data_table || cf.data_table;
    FoldTag(f, c, cf.text.Len(), cf.img == 0 && cf.embeds == 0 && !cf.text.text);
  }

  // What child c adds to f by its tag: len is its text's length, and
  // empty tells that it has no text, image or embed below it.
  void FoldTag(Figures& f, const Node* c, size_t len, bool empty) {
    // Tags match in any namespace.
    const TagSet tag = TagBit(c->data);
    if (tag == 0) return;
    if (tag & TagBits({"a"})) {
      const std::string* href = c->Attr("href");
      if (href && href->size() >= 2 && (*href)[0] == '#')
        f.hash_link_len += len;
      else
        f.link_len += len;
    } else if (tag & TagBits({"ul", "ol"})) {
      f.list_len += len;
    } else if (tag & TagBits({"h1", "h2", "h3", "h4", "h5", "h6"})) {
      f.heading_len += len;
    }
    if (tag & kDensityBlocks) f.block_len += len;
    if (tag & TagBits({"p"})) {
      ++f.p;
      if (empty) ++f.empty_p;
    }
    f.img += (tag & TagBits({"img"})) != 0;
    f.li += (tag & TagBits({"li"})) != 0;
    f.input += (tag & TagBits({"input"})) != 0;
    f.br += (tag & TagBits({"br"})) != 0;
    f.hr += (tag & TagBits({"hr"})) != 0;
    if (tag & TagBits({"object", "embed", "iframe"})) {
      ++f.embeds;
      if (!f.embed_allowed && EmbedAllowed(c)) f.embed_allowed = true;
    }
    if ((tag & TagBits({"table"})) && data_tables_.contains(c)) f.data_table = true;
    if (tag & TagBits({"div", "section"})) {
      const std::string* id = c->Attr("id");
      if (!id || !base::HasPrefix(*id, "readability")) ++f.blocks;
    }
  }

  const std::unordered_set<const Node*>& data_tables_;
  base::ContextPoll poll_;
  const Document* doc_ = nullptr;  // whose nodes index_ covers
  // Per node number: 0 when unknown, else 1 + the place of its figures.
  std::vector<uint32_t> index_;
  std::vector<std::unique_ptr<Figures[]>> chunks_;
  size_t used_ = 0;  // figures handed out of chunks_
  std::vector<std::unique_ptr<TextFigures[]>> text_chunks_;
  size_t text_used_ = 0;  // the same for text_chunks_
  std::unordered_map<const Node*, Figures> others_;
  // Compute's list, its room kept up to kKeptTodo entries.
  static constexpr size_t kKeptTodo = 4096;
  std::vector<std::pair<const Node*, Entry>> todo_;
};

struct JsonLd {
  std::optional<std::string> title, byline, excerpt, site_name, date_published;
};

// ---------------------------------------------------------------------------

class Reader {
 public:
  // doc is the page; owned, when given, is the same document handed over,
  // so that it can be freed once a retry has moved on from it.
  Reader(Document* doc, std::unique_ptr<Document> owned, std::optional<url::URL> page_url,
         const Options& opts)
      : doc_(doc), owned_(std::move(owned)), page_url_(std::move(page_url)), opts_(opts) {}

  Result<Article> Run();
  // The page rebuild_page built for the retries, left as built (null when
  // none was built).
  std::unique_ptr<Document> TakeRebuiltPage() { return std::move(rebuilt_); }

 private:
  // The changes to the page before the article search (the same on a page
  // built again for a retry).
  // Over the whole document (root its Root) or, on a page built again for a
  // retry, over the body alone, which is all a retry takes of it.
  void PrepPage(Node* root, std::optional<JsonLd>* jsonld);
  bool FlagActive(int f) const { return (flags_ & f) != 0; }

  // ByTag over the page for a tag of kPageTags, skipped where the page
  // holds none.
  std::vector<Node*> PageByTag(Node* root, std::string_view tag) {
    if (!(page_tags_ & PageTagBit(tag))) return {};
    return ByTag(root, tag, &walks_);
  }
  void UnwrapNoscriptImages(Node* root);
  JsonLd GetJsonLd();
  void PrepDocument(Node* root);
  void ReplaceBrs(Node* body);
  void GetArticleMetadata(const JsonLd& jsonld);
  std::string GetArticleTitle();
  Node* GrabArticle();
  void PrepArticle(Node* article);
  void PostProcessContent(Node* article);

  int ClassWeight(const Node* e) const;

  int ClassWeightOf(const Node* e) const;
  void InitializeNode(Node* n);
  bool IsElementWithoutContent(const Node* n);
  double LinkDensity(const Node* e);
  // Removes node (see RemoveAndGetNext), keeping figs_ right.
  Node* Remove(Node* node);
  // Before an element's attributes change: what its parent's figures read
  // of them (an embed's attributes, an object's markup) goes.
  void AttrsChanged(const Node* n) {
    if (n->parent) figs_.Changed(n->parent);
  }
  // Puts table in data_tables_, dropping the figures that said otherwise.
  void MarkDataTable(const Node* table) {
    if (data_tables_.insert(table).second && table->parent) figs_.Changed(table->parent);
  }
  // Tells the caller's trace, when given, of a removal.
  void Traced(std::string_view why, const Node* n) const {
    if (opts_.on_remove) opts_.on_remove(why, n);
  }
  // at is SearchAttrs(node).
  bool IsValidByline(const Node* node, const SearchAttrs& at, const std::string& match);
  bool HeaderDuplicatesTitle(const Node* node) const;
  // What the article's cleaning needs to know of it: the known tags
  // (TagBit) below it, in any namespace, and whether an element below it
  // may be named for sharing.
  struct ArticleLook {
    TagSet tags = 0;
    bool share_named = false;
  };
  // Takes the presentational attributes off the elements from root down
  // (svg subtrees aside), looking at the elements below root meanwhile.
  ArticleLook CleanStyles(Node* e);
  void MarkDataTables(Node* root);
  void FixLazyImages(Node* root);
  void CleanConditionally(Node* e, std::string_view tag);
  void Clean(Node* e, std::string_view tag);
  void CleanMatchedShare(Node* e);
  void CleanHeaders(Node* e);
  void FixRelativeUris(Node* article);
  void SimplifyNestedElements(Node* article);

  // Puts the page as it came back into a fresh document for the next
  // attempt (see GrabArticle), or, on a body of leaves_, those back into
  // it in doc_; false when building the page again failed or the context
  // ended.
  bool Restore(Node*& page, Node* article, size_t text_length);
  // Copies of the page's body children as they came (into page, a body of
  // doc_), from kept_ or from the page built again.
  bool RefillPage(Node* page);
  // Keeps the body's children for the retries when every one is a text or
  // a comment without children (see leaves_); false when the context ended.
  bool KeepLeafBody(const Node* page);

  Document* doc_;                    // the document of the attempt under way
  std::unique_ptr<Document> owned_;  // doc_ when this reader may free it
  std::optional<url::URL> page_url_;
  const Options& opts_;
  // The page's body children as they came, when no rebuild_page is given.
  std::unique_ptr<Document> kept_;
  // The page as rebuild_page built it at the first retry (never changed).
  std::unique_ptr<Document> rebuilt_;
  // The body's children as the first attempt found them, when none is an
  // element or has children: no attempt changes a text or a comment but by
  // moving or detaching it, so a retry puts these back in this order
  // instead of copying the page as it came, and works on in doc_.
  std::vector<Node*> leaves_;
  bool leaf_body_ = false;
  // The best failed attempt so far, copied out of its document into a
  // small one of its own: the longest text, the earlier one on a tie.
  std::unique_ptr<Document> best_doc_;
  Node* best_ = nullptr;
  size_t best_length_ = 0;
  // Set once an attempt took the body out of the tree: from then on the
  // attempts stay in doc_, as the later ones may change the earlier ones'
  // nodes through the body.
  bool in_place_ = false;
  std::vector<const Node*> best_tables_;  // best_'s tables in data_tables_
  int flags_ = kFlagStripUnlikelys | kFlagWeightClasses | kFlagCleanConditionally;
  // The flags that changed something in the attempt under way: a class
  // weight that was not 0, a node stripped as unlikely, a node cleaned
  // conditionally. An attempt without a flag that changed nothing is the
  // attempt before it again.
  mutable int effects_ = 0;

  LastMatch byline_{P().byline}, unlikely_{P().unlikely}, maybe_{P().maybe}, share_{P().share};

  std::unordered_map<const Node*, double> score_;
  std::unordered_set<const Node*> data_tables_;
  // The article PrepArticle cleaned last, and the known tags it had then.
  const Node* prepped_ = nullptr;
  TagSet prepped_tags_ = 0;
  // Subtree figures for the pass under way.
  FigureTable figs_{data_tables_, opts_.ctx};
  // The end of the context, seen by the walks over the whole page.
  base::ContextPoll walks_{opts_.ctx, 4096};
  // The tags of PageTagBit the page may hold: a walk over it for one it
  // lacks is skipped (all of them until Run has looked).
  unsigned page_tags_ = kAllPageTags;

  std::string article_title_;
  std::optional<std::string> article_byline_;
  std::string article_dir_;
  std::optional<std::string> article_lang_;
  std::optional<std::string> meta_title_, meta_byline_, meta_excerpt_, meta_site_name_,
      meta_published_;
};

int Reader::ClassWeight(const Node* e) const {
  if (!FlagActive(kFlagWeightClasses)) return 0;
  int weight = ClassWeightOf(e);
  if (weight != 0) effects_ |= kFlagWeightClasses;
  return weight;
}

int Reader::ClassWeightOf(const Node* e) const {
  int weight = 0;
  if (IsEl(e) && e->ns != Namespace::SVG) {
    std::string cls = e->AttrOr("class");
    if (!cls.empty()) {
      if (P().negative->MatchString(cls)) weight -= 25;
      if (P().positive->MatchString(cls)) weight += 25;
    }
  }
  std::string id = Id(e);
  if (!id.empty()) {
    if (P().negative->MatchString(id)) weight -= 25;
    if (P().positive->MatchString(id)) weight += 25;
  }
  return weight;
}

void Reader::InitializeNode(Node* n) {
  double s = 0;
  const TagSet tag = IsEl(n) && n->ns == Namespace::HTML ? TagBit(n->data) : 0;
  if (tag & TagBits({"div"}))
    s += 5;
  else if (tag & TagBits({"pre", "td", "blockquote"}))
    s += 3;
  else if (tag & TagBits({"address", "ol", "ul", "dl", "dd", "dt", "li", "form"}))
    s -= 3;
  else if (tag & TagBits({"h1", "h2", "h3", "h4", "h5", "h6", "th"}))
    s -= 5;
  s += ClassWeight(n);
  score_[n] = s;
}

bool Reader::IsElementWithoutContent(const Node* n) {
  if (!IsEl(n)) return false;
  const Figures& f = figs_.Of(n);
  if (f.text.text) return false;
  size_t kids = ChildElementCount(n);
  return kids == 0 || kids == static_cast<size_t>(f.br) + f.hr;
}

// Links inside a link count again, as a walk over every <a> counts them.
double Reader::LinkDensity(const Node* e) {
  const Figures& f = figs_.Of(e);
  size_t text_len = f.text.Len();
  if (text_len == 0) return 0;
  double link_len = static_cast<double>(f.link_len) + static_cast<double>(f.hash_link_len) * 0.3;
  return link_len / static_cast<double>(text_len);
}

Node* Reader::Remove(Node* node) {
  figs_.Changed(node->parent);
  return RemoveAndGetNext(node);
}

bool Reader::IsValidByline(const Node* node, const SearchAttrs& at, const std::string& match) {
  const std::string* rel = at.rel;
  const std::string* itemprop = at.itemprop;
  if (!((rel && *rel == "author") || (itemprop && itemprop->find("author") != std::string::npos) ||
        byline_(match)))
    return false;
  size_t len = JsLength(JsTrim(node->Text()));
  return len > 0 && len < 100;
}

bool Reader::HeaderDuplicatesTitle(const Node* node) const {
  if (!TagAmong(node, TagBits({"h1", "h2"}))) return false;
  return TextSimilarity(article_title_, InnerText(node, false)) > 0.75;
}

void Reader::UnwrapNoscriptImages(Node* root) {
  for (Node* img : PageByTag(root, "img")) {
    bool keep = false;
    for (const auto& a : img->attrs) {
      if (a.name == "src" || a.name == "srcset" || a.name == "data-src" ||
          a.name == "data-srcset") {
        keep = true;
        break;
      }
      if (P().image_ext->MatchString(a.value)) {
        keep = true;
        break;
      }
    }
    if (!keep) img->Detach();
  }
  auto is_single_image = [](const Node* node) {
    // The text of the first level holds that of every level below it.
    bool text_checked = false;
    while (node) {
      if (Tag(node, "img")) return true;
      if (ChildElementCount(node) != 1) return false;
      if (!text_checked && !JsTrim(node->Text()).empty()) return false;
      text_checked = true;
      node = node->FirstElementChild();
    }
    return false;
  };
  for (Node* noscript : PageByTag(root, "noscript")) {
    // The noscript holds its markup as text: read it as a fragment.
    Node* tmp = doc_->CreateElement("div");
    for (Node* n : html::ParseFragment(noscript->Text(), tmp, *doc_)) tmp->AppendChild(n);
    if (!is_single_image(tmp)) continue;
    Node* prev = noscript->PrevElementSibling();
    if (prev && is_single_image(prev)) {
      Node* prev_img = prev;
      if (!Tag(prev_img, "img")) {
        auto imgs = ByTag(prev, "img");
        prev_img = imgs.empty() ? nullptr : imgs[0];
      }
      auto new_imgs = ByTag(tmp, "img");
      if (!prev_img || new_imgs.empty()) continue;
      Node* new_img = new_imgs[0];
      for (const auto& a : prev_img->attrs) {
        if (a.value.empty()) continue;
        if (a.name == "src" || a.name == "srcset" || P().image_ext->MatchString(a.value)) {
          const std::string* cur = new_img->Attr(a.name);
          if (cur && *cur == a.value) continue;
          std::string name(a.name);
          if (new_img->HasAttr(name)) name = "data-old-" + name;
          new_img->SetAttr(name, a.value);
        }
      }
      if (Node* first = tmp->FirstElementChild()) ReplaceNode(prev, first);
    }
  }
}

JsonLd Reader::GetJsonLd() {
  JsonLd out;
  bool found = false;
  for (Node* script : PageByTag(doc_->Root(), "script")) {
    if (found) break;
    const std::string* type = script->Attr("type");
    if (!type || *type != "application/ld+json") continue;
    std::string content = P().cdata->ReplaceAllLiteralString(script->Text(), "");
    auto parsed_r = json::Parse(content);
    if (!parsed_r) continue;
    const json::Value* parsed = &*parsed_r;
    auto type_matches = [](const json::Value* v) {
      if (!v) return false;
      const json::Value* t = v->FindExact("@type");
      return t && t->IsString() && P().json_ld_types->MatchString(t->AsString());
    };
    if (parsed->IsArray()) {
      const json::Value* pick = nullptr;
      for (const auto& it : parsed->Items())
        if (type_matches(&it)) {
          pick = &it;
          break;
        }
      if (!pick) continue;
      parsed = pick;
    }
    if (!parsed->IsObject()) continue;
    const json::Value* ctx = parsed->FindExact("@context");
    bool matches = false;
    if (ctx && ctx->IsString()) matches = P().schema_org->MatchString(ctx->AsString());
    if (ctx && ctx->IsObject()) {
      const json::Value* vocab = ctx->FindExact("@vocab");
      if (vocab && vocab->IsString()) matches = P().schema_org->MatchString(vocab->AsString());
    }
    if (!matches) continue;
    const json::Value* type_v = parsed->FindExact("@type");
    if (!type_v) {
      const json::Value* graph = parsed->FindExact("@graph");
      if (graph && graph->IsArray()) {
        const json::Value* pick = nullptr;
        for (const auto& it : graph->Items())
          if (type_matches(&it)) {
            pick = &it;
            break;
          }
        if (!pick) continue;
        parsed = pick;
      }
    }
    if (!type_matches(parsed)) continue;
    found = true;
    auto str = [&](const json::Value* v, std::string_view key) -> std::optional<std::string> {
      const json::Value* m = v ? v->FindExact(key) : nullptr;
      if (m && m->IsString()) return m->AsString();
      return std::nullopt;
    };
    auto name = str(parsed, "name"), headline = str(parsed, "headline");
    if (name && headline && *name != *headline) {
      std::string title = GetArticleTitle();
      bool name_matches = TextSimilarity(*name, title) > 0.75;
      bool headline_matches = TextSimilarity(*headline, title) > 0.75;
      out.title = (headline_matches && !name_matches) ? *headline : *name;
    } else if (name) {
      out.title = std::string(JsTrim(*name));
    } else if (headline) {
      out.title = std::string(JsTrim(*headline));
    }
    if (const json::Value* author = parsed->FindExact("author")) {
      if (auto n = str(author, "name")) {
        out.byline = std::string(JsTrim(*n));
      } else if (author->IsArray() && !author->Items().empty() &&
                 str(&author->Items()[0], "name")) {
        std::string joined;
        for (const auto& a : author->Items()) {
          if (auto n2 = str(&a, "name")) {
            if (!joined.empty()) joined += ", ";
            joined += JsTrim(*n2);
          }
        }
        out.byline = joined;
      }
    }
    if (auto d = str(parsed, "description")) out.excerpt = std::string(JsTrim(*d));
    if (const json::Value* pub = parsed->FindExact("publisher"))
      if (auto n = str(pub, "name")) out.site_name = std::string(JsTrim(*n));
    if (auto d = str(parsed, "datePublished")) out.date_published = std::string(JsTrim(*d));
  }
  return out;
}

void Reader::ReplaceBrs(Node* body) {
  auto next_node = [](Node* n) {
    while (n && !IsEl(n) && JsTrim(n->Text()).empty()) n = n->next_sibling;
    return n;
  };
  for (Node* br : PageByTag(body, "br")) {
    if (!br->parent) continue;
    Node* next = br->next_sibling;
    bool replaced = false;
    while ((next = next_node(next)) && Tag(next, "br")) {
      replaced = true;
      Node* sib = next->next_sibling;
      next->Detach();
      next = sib;
    }
    if (!replaced) continue;
    Node* p = doc_->CreateElement("p");
    ReplaceNode(br, p);
    next = p->next_sibling;
    while (next) {
      if (Tag(next, "br")) {
        Node* ne = next_node(next->next_sibling);
        if (ne && Tag(ne, "br")) break;
      }
      if (!IsPhrasing(next)) break;
      Node* sib = next->next_sibling;
      p->AppendChild(next);
      next = sib;
    }
    while (p->last_child && IsWhitespaceNode(p->last_child)) p->last_child->Detach();
    if (Tag(p->parent, "p")) SetNodeTag(p->parent, "div");
  }
}

void Reader::PrepDocument(Node* root) {
  for (Node* s : PageByTag(root, "style")) s->Detach();
  if (Node* body = root == doc_->Root() ? doc_->Body() : root) ReplaceBrs(body);
  for (Node* f : PageByTag(root, "font")) SetNodeTag(f, "span");
}

std::string Reader::GetArticleTitle() {
  std::string cur, orig;
  // document.title: the first title element, ASCII white space collapsed.
  for (Node* n = (page_tags_ & PageTagBit("title")) ? doc_->Root()->NextTowardElements(doc_->Root())
                                                    : nullptr;
       n && !walks_.Done(); n = n->NextTowardElements(doc_->Root()))
    if (IsEl(n) && SameName(n->data, "title")) {
      std::string t = n->Text();
      std::string c;
      bool space = false;
      for (char ch : t) {
        bool ws = ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f';
        if (ws) {
          if (!c.empty()) space = true;
        } else {
          if (space) c += ' ';
          space = false;
          c += ch;
        }
      }
      cur = orig = std::string(JsTrim(c));
      break;
    }
  bool hier = false;
  if (P().title_sep->MatchString(cur)) {
    hier = P().title_hier_sep->MatchString(cur);
    auto all = P().title_sep->FindAllStringIndex(orig, -1);
    cur = orig.substr(0, all.back()[0]);
    if (WordCount(cur) < 3) {
      auto m = P().title_first_part->FindStringIndex(orig);
      cur = m.empty() ? orig : orig.substr(m[1]);
    }
  } else if (cur.find(": ") != std::string::npos) {
    std::string trimmed(JsTrim(cur));
    bool match = false;
    for (Node* h : ByTags(doc_->Root(), {"h1", "h2"}, &walks_))
      if (JsTrim(h->Text()) == trimmed) {
        match = true;
        break;
      }
    if (!match) {
      cur = orig.substr(orig.rfind(':') + 1);
      if (WordCount(cur) < 3) {
        cur = orig.substr(orig.find(':') + 1);
      } else if (WordCount(orig.substr(0, orig.find(':'))) > 5) {
        cur = orig;
      }
    }
  } else if (JsLength(cur) > 150 || JsLength(cur) < 15) {
    auto h1s = PageByTag(doc_->Root(), "h1");
    if (h1s.size() == 1) cur = InnerText(h1s[0]);
  }
  cur = Normalize(cur);
  size_t wc = WordCount(cur);
  if (wc <= 4 && (!hier || wc != WordCount(P().title_seps->ReplaceAllLiteralString(orig, "")) - 1))
    cur = orig;
  return cur;
}

void Reader::GetArticleMetadata(const JsonLd& jsonld) {
  std::unordered_map<std::string, std::string> values;
  for (Node* meta : PageByTag(doc_->Root(), "meta")) {
    const std::string* name = meta->Attr("name");
    const std::string* property = meta->Attr("property");
    const std::string* content = meta->Attr("content");
    if (!content || content->empty()) continue;
    bool matched = false;
    if (property) {
      auto m = P().property_pattern->FindString(*property);
      if (!P().property_pattern->FindStringIndex(*property).empty()) {
        matched = true;
        std::string key;
        for (char c : base::ToLower(m))
          if (!(c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'))
            key += c;
        values[key] = std::string(JsTrim(*content));
      }
    }
    if (!matched && name && P().name_pattern->MatchString(*name)) {
      std::string key;
      for (char c : base::ToLower(*name)) {
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') continue;
        key += c == '.' ? ':' : c;
      }
      values[key] = std::string(JsTrim(*content));
    }
  }
  auto first = [&](std::initializer_list<const char*> keys) -> std::optional<std::string> {
    for (const char* k : keys) {
      auto it = values.find(k);
      if (it != values.end() && !it->second.empty()) return it->second;
    }
    return std::nullopt;
  };
  meta_title_ = jsonld.title && !jsonld.title->empty()
                    ? jsonld.title
                    : first({"dc:title", "dcterm:title", "og:title", "weibo:article:title",
                             "weibo:webpage:title", "title", "twitter:title", "parsely-title"});
  if (!meta_title_ || meta_title_->empty()) meta_title_ = GetArticleTitle();
  std::optional<std::string> article_author;
  if (auto it = values.find("article:author"); it != values.end()) {
    auto u = url::Parse(it->second);
    bool is_url = u && !u->scheme.empty();
    if (!is_url) article_author = it->second;
  }
  meta_byline_ = jsonld.byline && !jsonld.byline->empty()
                     ? jsonld.byline
                     : first({"dc:creator", "dcterm:creator", "author", "parsely-author"});
  if ((!meta_byline_ || meta_byline_->empty()) && article_author && !article_author->empty())
    meta_byline_ = article_author;
  meta_excerpt_ = jsonld.excerpt && !jsonld.excerpt->empty()
                      ? jsonld.excerpt
                      : first({"dc:description", "dcterm:description", "og:description",
                               "weibo:article:description", "weibo:webpage:description",
                               "description", "twitter:description"});
  meta_site_name_ =
      jsonld.site_name && !jsonld.site_name->empty() ? jsonld.site_name : first({"og:site_name"});
  meta_published_ = jsonld.date_published && !jsonld.date_published->empty()
                        ? jsonld.date_published
                        : first({"article:published_time", "parsely-pub-date"});
  auto unescape = [](std::optional<std::string>& v) {
    if (v) v = UnescapeHtmlEntities(*v);
  };
  unescape(meta_title_);
  unescape(meta_byline_);
  unescape(meta_excerpt_);
  unescape(meta_site_name_);
  unescape(meta_published_);
}

bool Reader::RefillPage(Node* page) {
  if (kept_) {
    for (Node* c = kept_->Root()->first_child; c && !walks_.Done(); c = c->next_sibling)
      page->AppendChild(doc_->Clone(c, &walks_));
    return !walks_.Done();
  }
  if (!rebuilt_) {
    auto built = opts_.rebuild_page();
    if (!built || !*built) return false;
    rebuilt_ = std::move(*built);
  }
  Node* body = rebuilt_->Body();
  if (!body) return true;
  for (Node* c = body->first_child; c && !walks_.Done(); c = c->next_sibling)
    page->AppendChild(doc_->Clone(c, &walks_));
  if (walks_.Done()) return false;
  // What the first attempt's page went through; none of it reaches outside
  // the body. The body came from the page built again, whose census holds
  // every tag it may have: the walks for the others are skipped, as on the
  // first attempt, and all are made when a noscript may bring in more.
  page_tags_ = PageTagsIn(rebuilt_->TakeCensus());
  if (page_tags_ & PageTagBit("noscript")) page_tags_ = kAllPageTags;
  PrepPage(page, nullptr);
  return !walks_.Done();
}

bool Reader::Restore(Node*& page, Node* article, size_t text_length) {
  bool best = !best_ || text_length > best_length_;
  if (!in_place_) {
    const Node* top = page;
    while (top->parent) top = top->parent;
    in_place_ = top != doc_->Root();
  }
  auto forget_best = [&] {
    for (const Node* t : best_tables_) data_tables_.erase(t);
    best_tables_.clear();
    best_doc_.reset();
  };
  if (in_place_) {
    if (best) {
      forget_best();
      best_ = article;
      best_length_ = text_length;
    }
    page->RemoveAllChildren();
    return RefillPage(page);
  }
  if (best) {
    // Only the article leaves the attempt's document, which goes below.
    auto holder = std::make_unique<Document>(doc_->Memory());
    Node* copy = holder->Clone(article, &walks_);
    if (walks_.Done()) return false;  // a part copy: the walk below would run off it
    std::vector<const Node*> tables;
    for (const Node *a = article, *c = copy; a; a = a->NextInTree(article), c = c->NextInTree(copy))
      if (data_tables_.contains(a)) tables.push_back(c);
    forget_best();
    best_doc_ = std::move(holder);
    best_ = copy;
    best_length_ = text_length;
    best_tables_ = std::move(tables);
  }
  page->RemoveAllChildren();
  if (leaf_body_) {
    // The attempt's own nodes stay behind, detached: few, as it found no
    // element in the body to work on.
    for (Node* c : leaves_) {
      if (walks_.Done()) return false;
      page->AppendChild(c);
    }
    data_tables_.insert(best_tables_.begin(), best_tables_.end());
    return true;
  }
  // The rest of the document (head, the emptied body) goes over as the
  // attempt left it.
  auto next = std::make_unique<Document>(doc_->Memory());
  for (const Node* c = doc_->Root()->first_child; c && !walks_.Done(); c = c->next_sibling)
    next->Root()->AppendChild(next->Clone(c, &walks_));
  if (walks_.Done()) return false;
  Node* next_page = nullptr;
  std::vector<const Node*> tables = best_tables_;
  for (const Node *a = doc_->Root(), *b = next->Root(); a;
       a = a->NextInTree(doc_->Root()), b = b->NextInTree(next->Root())) {
    if (a == page) next_page = const_cast<Node*>(b);
    if (data_tables_.contains(a)) tables.push_back(b);
  }
  // The marks of the document freed here go with it: its nodes' addresses
  // may come back for new ones.
  data_tables_.clear();
  data_tables_.insert(tables.begin(), tables.end());
  owned_ = std::move(next);
  doc_ = owned_.get();
  page = next_page;
  return RefillPage(page);
}

bool Reader::KeepLeafBody(const Node* page) {
  if (page->MayHaveElementsBelow()) return true;
  for (Node* c = page->first_child; c; c = c->next_sibling) {
    if (walks_.Done()) return false;
    bool leaf = (c->type == NodeType::Text || c->type == NodeType::Comment) && !c->first_child;
    if (!leaf) {
      std::vector<Node*>().swap(leaves_);
      return true;
    }
    leaves_.push_back(c);
  }
  leaf_body_ = true;
  return true;
}

Node* Reader::GrabArticle() {
  Node* page = doc_->Body();
  if (!page) return nullptr;
  if (!KeepLeafBody(page)) return nullptr;
  // Without a way to build the page again, its children as they came are
  // copied from the start for the retries that most pages never make.
  if (!opts_.rebuild_page) {
    kept_ = std::make_unique<Document>(doc_->Memory());
    for (Node* c = page->first_child; c && !walks_.Done(); c = c->next_sibling)
      kept_->Root()->AppendChild(kept_->Clone(c, &walks_));
    if (walks_.Done()) return nullptr;
  }
  const auto& score_tags = opts_.tags_to_score;
  // The tags to score as one set of known tags, when every one is known;
  // else each name is compared.
  TagSet score_set = 0;
  for (std::string_view t : score_tags) {
    const TagSet bit = TagBit(t);
    if (bit == 0) {
      score_set = 0;
      break;
    }
    score_set |= bit;
  }

  std::string match;  // each element's class and id (ClassAndId)
  while (true) {
    bool strip_unlikely = FlagActive(kFlagStripUnlikelys);
    effects_ = 0;
    // A byline found in an attempt is not looked for in the next.
    const bool had_byline = article_byline_.has_value();
    std::vector<Node*> to_score;
    Node* node = doc_->HtmlElement();
    bool remove_title_header = true;
    score_.clear();
    figs_.Clear();
    size_t steps = 0;
    while (node) {
      if ((++steps & 0xFFF) == 0 && opts_.ctx.Done()) return nullptr;
      // Nothing below changes the node's attributes before it is left.
      const SearchAttrs at(node);
      // Its tag, looked up once for the tests below (HTML elements only,
      // as Tag and TagAmong test).
      const TagSet tag = IsEl(node) && node->ns == Namespace::HTML ? TagBit(node->data) : 0;
      if (tag & TagBits({"html"})) {
        const std::string* lang = at.lang;
        article_lang_ = lang ? std::optional<std::string>(*lang) : std::nullopt;
      }
      ClassAndId(node, at, match);
      if (!IsProbablyVisible(node, at)) {
        Traced("hidden", node);
        node = Remove(node);
        continue;
      }
      const std::string* modal = at.aria_modal;
      const std::string* role = at.role;
      if (modal && *modal == "true" && role && *role == "dialog") {
        Traced("dialog", node);
        node = Remove(node);
        continue;
      }
      if (!article_byline_ && (!meta_byline_ || meta_byline_->empty()) &&
          IsValidByline(node, at, match)) {
        Node* end = NextNode(node, true);
        Node* next = NextNode(node);
        Node* item_prop_name = nullptr;
        while (next && next != end) {
          const std::string* ip = next->Attr("itemprop");
          if (ip && ip->find("name") != std::string::npos) {
            item_prop_name = next;
            break;
          }
          next = NextNode(next);
        }
        article_byline_ = std::string(JsTrim((item_prop_name ? item_prop_name : node)->Text()));
        Traced("byline", node);
        node = Remove(node);
        continue;
      }
      if (remove_title_header && (tag & TagBits({"h1", "h2"})) && HeaderDuplicatesTitle(node)) {
        remove_title_header = false;
        Traced("title-header", node);
        node = Remove(node);
        continue;
      }
      if (strip_unlikely) {
        if (unlikely_(match) && !maybe_(match) && !HasAncestorTag(node, "table") &&
            !HasAncestorTag(node, "code") && !(tag & TagBits({"body", "a"}))) {
          Traced("unlikely", node);
          effects_ |= kFlagStripUnlikelys;
          node = Remove(node);
          continue;
        }
        static const std::vector<std::string_view> kRoles = {
            "menu", "menubar", "complementary", "navigation", "alert", "alertdialog", "dialog"};
        if (role && std::find(kRoles.begin(), kRoles.end(), *role) != kRoles.end()) {
          Traced("role", node);
          effects_ |= kFlagStripUnlikelys;
          node = Remove(node);
          continue;
        }
      }
      if ((tag & TagBits({"div", "section", "header", "h1", "h2", "h3", "h4", "h5", "h6"})) &&
          IsElementWithoutContent(node)) {
        Traced("empty", node);
        node = Remove(node);
        continue;
      }
      if (score_set != 0
              ? (tag & score_set) != 0
              : node->ns == Namespace::HTML &&
                    std::any_of(score_tags.begin(), score_tags.end(),
                                [&](std::string_view t) { return SameName(node->data, t); }))
        to_score.push_back(node);
      if (tag & TagBits({"div"})) {
        Node* p = nullptr;
        Node* child = node->first_child;
        while (child) {
          Node* next_sib = child->next_sibling;
          if (IsPhrasing(child)) {
            if (p) {
              p->AppendChild(child);
            } else if (!IsWhitespaceNode(child)) {
              p = doc_->CreateElement("p");
              ReplaceNode(child, p);
              p->AppendChild(child);
            }
          } else if (p) {
            while (p->last_child && IsWhitespaceNode(p->last_child)) p->last_child->Detach();
            p = nullptr;
          }
          child = next_sib;
        }
        figs_.Changed(node);
        if (HasSingleTagInside(node, "p") && LinkDensity(node) < 0.25) {
          Node* new_node = node->FirstElementChild();
          figs_.Changed(node->parent);
          ReplaceNode(node, new_node);
          node = new_node;
          to_score.push_back(node);
        } else if (!HasChildBlockElement(node)) {
          figs_.Changed(node);
          node = SetNodeTag(node, "p");
          to_score.push_back(node);
        }
      }
      node = NextNode(node);
    }

    std::vector<Node*> candidates;
    base::ContextPoll scoring(opts_.ctx, 256);
    for (Node* el : to_score) {
      if (scoring.Done()) return nullptr;
      if (!el->parent || !IsEl(el->parent)) continue;
      const Figures& figures = figs_.Of(el);
      size_t len = figures.text.Len();
      if (len < 25) continue;
      auto ancestors = Ancestors(el, 5);
      if (ancestors.empty()) continue;
      double content_score = 1;
      // Commas of several scripts.
      size_t commas = figures.commas;
      content_score += static_cast<double>(commas + 1);
      content_score += std::min<double>(std::floor(static_cast<double>(len) / 100), 3);
      for (size_t level = 0; level < ancestors.size(); ++level) {
        Node* anc = ancestors[level];
        if (!IsEl(anc) || !anc->parent || !IsEl(anc->parent)) continue;
        if (!score_.contains(anc)) {
          InitializeNode(anc);
          candidates.push_back(anc);
        }
        double divider = level == 0 ? 1 : level == 1 ? 2 : static_cast<double>(level) * 3;
        score_[anc] += content_score / divider;
      }
    }

    std::vector<Node*> top;
    size_t nb_top = static_cast<size_t>(std::max(1, opts_.nb_top_candidates));
    for (Node* cand : candidates) {
      double s = score_[cand] * (1 - LinkDensity(cand));
      score_[cand] = s;
      for (size_t t = 0; t < nb_top; ++t) {
        if (t >= top.size() || s > score_[top[t]]) {
          top.insert(top.begin() + static_cast<std::ptrdiff_t>(t), cand);
          if (top.size() > nb_top) top.pop_back();
          break;
        }
      }
    }

    Node* top_candidate = top.empty() ? nullptr : top[0];
    bool needed_to_create = false;
    Node* parent_of_top = nullptr;
    if (!top_candidate || Tag(top_candidate, "body")) {
      top_candidate = doc_->CreateElement("div");
      needed_to_create = true;
      figs_.Changed(page);
      top_candidate->AppendChildrenOf(page);
      page->AppendChild(top_candidate);
      InitializeNode(top_candidate);
    } else {
      std::vector<std::vector<Node*>> alt_ancestors;
      for (size_t i = 1; i < top.size(); ++i)
        if (score_[top[i]] / score_[top_candidate] >= 0.75)
          alt_ancestors.push_back(Ancestors(top[i]));
      constexpr size_t kMinTop = 3;
      if (alt_ancestors.size() >= kMinTop) {
        parent_of_top = top_candidate->parent;
        while (IsEl(parent_of_top) && !Tag(parent_of_top, "body")) {
          size_t lists = 0;
          for (size_t i = 0; i < alt_ancestors.size() && lists < kMinTop; ++i)
            lists += std::find(alt_ancestors[i].begin(), alt_ancestors[i].end(), parent_of_top) !=
                     alt_ancestors[i].end();
          if (lists >= kMinTop) {
            top_candidate = parent_of_top;
            break;
          }
          parent_of_top = parent_of_top->parent;
        }
      }
      if (!score_.contains(top_candidate)) InitializeNode(top_candidate);
      parent_of_top = top_candidate->parent;
      double last_score = score_[top_candidate];
      double threshold = last_score / 3;
      while (IsEl(parent_of_top) && !Tag(parent_of_top, "body")) {
        auto it = score_.find(parent_of_top);
        if (it == score_.end()) {
          parent_of_top = parent_of_top->parent;
          continue;
        }
        double ps = it->second;
        if (ps < threshold) break;
        if (ps > last_score) {
          top_candidate = parent_of_top;
          break;
        }
        last_score = ps;
        parent_of_top = parent_of_top->parent;
      }
      parent_of_top = top_candidate->parent;
      while (IsEl(parent_of_top) && !Tag(parent_of_top, "body") &&
             ChildElementCount(parent_of_top) == 1) {
        top_candidate = parent_of_top;
        parent_of_top = top_candidate->parent;
      }
      if (!score_.contains(top_candidate)) InitializeNode(top_candidate);
    }

    Node* article = doc_->CreateElement("div");
    double sibling_threshold = std::max(10.0, score_[top_candidate] * 0.2);
    parent_of_top = top_candidate->parent;
    std::vector<Node*> siblings =
        parent_of_top ? parent_of_top->Children() : std::vector<Node*>{top_candidate};
    std::string top_class = ClassName(top_candidate);
    for (Node* sibling : siblings) {
      bool append = false;
      if (sibling == top_candidate) {
        append = true;
      } else {
        double bonus = 0;
        if (ClassName(sibling) == top_class && !top_class.empty())
          bonus += score_[top_candidate] * 0.2;
        auto it = score_.find(sibling);
        if (it != score_.end() && it->second + bonus >= sibling_threshold) {
          append = true;
        } else if (Tag(sibling, "p")) {
          double ld = LinkDensity(sibling);
          size_t len = figs_.Len(sibling);
          std::string content = len < 80 ? InnerText(sibling) : std::string();
          if (len > 80 && ld < 0.25) {
            append = true;
          } else if (len < 80 && len > 0 && ld == 0) {
            for (size_t i = 0; i < content.size(); ++i)
              if (content[i] == '.' && (i + 1 == content.size() || content[i + 1] == ' ')) {
                append = true;
                break;
              }
          }
        }
      }
      if (append) {
        figs_.Changed(sibling->parent);
        if (!TagIn(sibling, {"div", "article", "section", "p", "ol", "ul"}))
          sibling = SetNodeTag(sibling, "div");
        article->AppendChild(sibling);
      }
    }

    PrepArticle(article);
    if (opts_.ctx.Done()) return nullptr;

    if (needed_to_create) {
      AttrsChanged(top_candidate);
      top_candidate->SetAttr("id", "readability-page-1");
      top_candidate->SetAttr("class", "page");
    } else {
      Node* div = doc_->CreateElement("div");
      div->SetAttr("id", "readability-page-1");
      div->SetAttr("class", "page");
      figs_.Changed(article);
      div->AppendChildrenOf(article);
      article->AppendChild(div);
    }

    // The figures, kept true through the cleaning, are mostly known.
    size_t text_length = figs_.Len(article);
    if (opts_.ctx.Done()) return nullptr;
    if (text_length < static_cast<size_t>(std::max(0, opts_.char_threshold))) {
      if (!Restore(page, article, text_length)) return nullptr;
      // The flags go one by one, each retry without one more. A retry
      // without a flag that changed nothing here would run this attempt
      // again and fail alike (its text no longer than the best): the next
      // flag goes with it, until one that changed something.
      bool differs = false;
      for (int flag : {kFlagStripUnlikelys, kFlagWeightClasses, kFlagCleanConditionally}) {
        if (!FlagActive(flag)) continue;
        flags_ &= ~flag;
        if ((effects_ & flag) || article_byline_.has_value() != had_byline) {
          differs = true;
          break;
        }
      }
      if (!differs) {
        if (best_length_ == 0) return nullptr;
        return best_;
      }
      continue;
    }
    std::vector<Node*> dir_nodes = {parent_of_top, top_candidate};
    if (parent_of_top)
      for (Node* a : Ancestors(parent_of_top)) dir_nodes.push_back(a);
    for (Node* a : dir_nodes) {
      if (!IsEl(a)) continue;
      const std::string* dir = a->Attr("dir");
      if (dir && !dir->empty()) {
        article_dir_ = *dir;
        break;
      }
    }
    return article;
  }
}

// Whether the share pattern may match v: it needs "hare" in any case, and
// these letters have no case but their ASCII ones.
bool MayNameShare(std::string_view v) {
  for (size_t i = 0; i + 4 <= v.size(); ++i)
    if ((v[i] | 0x20) == 'h' && (v[i + 1] | 0x20) == 'a' && (v[i + 2] | 0x20) == 'r' &&
        (v[i + 3] | 0x20) == 'e')
      return true;
  return false;
}

// One of CleanStyles' kPresentational, told by its size and first byte
// before its bytes.
bool IsPresentational(std::string_view name) {
  if (name.empty()) return false;
  switch (name.size()) {
    case 5:
      switch (name[0]) {
        case 'a':
          return name == "align";
        case 'f':
          return name == "frame";
        case 'r':
          return name == "rules";
        case 's':
          return name == "style";
      }
      return false;
    case 6:
      return name == "border" || name == "hspace" || name == "valign" || name == "vspace";
    case 7:
      return name == "bgcolor";
    case 10:
      return name == "background";
    case 11:
      return name == "cellpadding" || name == "cellspacing";
  }
  return false;
}

Reader::ArticleLook Reader::CleanStyles(Node* root) {
  static const std::vector<std::string_view> kPresentational = {
      "align", "background", "bgcolor", "border", "cellpadding", "cellspacing",
      "frame", "hspace",     "rules",   "style",  "valign",      "vspace"};
  ArticleLook look;
  // The svg element the walk is below, and the node after its subtree.
  const Node* svg = nullptr;
  const Node* after_svg = nullptr;
  for (Node* n = root; n && !walks_.Done(); n = n->NextTowardElements(root)) {
    if (svg && n == after_svg) svg = nullptr;
    if (!IsEl(n)) continue;
    const TagSet tag = TagBit(n->data);
    // What the steps below read of the attributes, from one look at them
    // (most elements have none): the first class and id (as Node::Attr
    // finds them), whether any is one of kPresentational, and whether a
    // width or height is there (neither is of kPresentational, so their
    // removal leaves them).
    const std::string* cls = nullptr;
    const std::string* id = nullptr;
    bool carries = false, sized = false;
    for (const auto& a : n->attrs) {
      if (a.name == "class") {
        if (!cls) cls = &a.value;
      } else if (a.name == "id") {
        if (!id) id = &a.value;
      } else if (a.name == "width" || a.name == "height") {
        sized = true;
      } else {
        carries = carries || IsPresentational(a.name);
      }
    }
    if (n != root) {
      look.tags |= tag;
      if (!look.share_named && ((cls && MayNameShare(*cls)) || (id && MayNameShare(*id))))
        look.share_named = true;
    }
    if (svg) continue;
    if (SameName(n->data, "svg")) {
      svg = n;
      after_svg = n->NextSkippingChildren(root);
      if (!after_svg) after_svg = root;  // below it to the end
      continue;
    }
    // Most elements carry none of these: the look above spares the twelve
    // removals.
    if (carries) {
      AttrsChanged(n);
      for (auto a : kPresentational) n->RemoveAttr(a);
    }
    if (n->ns == Namespace::HTML && (tag & TagBits({"table", "th", "td", "hr", "pre"})) && sized) {
      AttrsChanged(n);
      n->RemoveAttr("width");
      n->RemoveAttr("height");
    }
  }
  return look;
}

void Reader::MarkDataTables(Node* root) {
  // What lies below each table, from one walk: tables nest, and looking
  // below every table in turn would cost the depth times the page.
  struct Below {
    const Node* caption = nullptr;  // the first one
    bool data_desc = false;
    bool table = false;
  };
  std::vector<Node*> tables;
  std::vector<Below> below;
  {
    std::vector<size_t> open;  // tables whose subtree the walk is in
    size_t uncaptioned = 0;    // open[uncaptioned...] have no caption yet
    auto enter = [&](Node* n) {
      if (!IsEl(n)) return;
      std::string_view tag = n->data;
      if (SameName(tag, "caption")) {
        for (; uncaptioned < open.size(); ++uncaptioned) below[open[uncaptioned]].caption = n;
      } else if (!open.empty() &&
                 (SameName(tag, "col") || SameName(tag, "colgroup") || SameName(tag, "tfoot") ||
                  SameName(tag, "thead") || SameName(tag, "th"))) {
        below[open.back()].data_desc = true;
      } else if (SameName(tag, "table")) {
        if (!open.empty()) below[open.back()].table = true;
        open.push_back(tables.size());
        tables.push_back(n);
        below.emplace_back();
      }
    };
    auto leave = [&](const Node* n) {
      if (!IsEl(n) || !SameName(n->data, "table")) return;
      size_t i = open.back();
      open.pop_back();
      uncaptioned = std::min(uncaptioned, open.size());
      if (!open.empty() && below[i].data_desc) below[open.back()].data_desc = true;
    };
    html::WalkDescendants(root, enter, leave);
  }
  for (size_t ti = 0; ti < tables.size(); ++ti) {
    Node* table = tables[ti];
    const Below& in = below[ti];
    const std::string* role = table->Attr("role");
    if (role && *role == "presentation") continue;
    const std::string* dt = table->Attr("datatable");
    if (dt && *dt == "0") continue;
    const std::string* summary = table->Attr("summary");
    if (summary && !summary->empty()) {
      MarkDataTable(table);
      continue;
    }
    if (in.caption && in.caption->first_child) {
      MarkDataTable(table);
      continue;
    }
    if (in.data_desc) {
      MarkDataTable(table);
      continue;
    }
    if (in.table) continue;
    // Rows and columns, spans counted.
    auto parse_span = [](const Node* n, std::string_view name) -> long {
      const std::string* v = n->Attr(name);
      if (!v) return 0;
      std::string_view s = base::TrimSpace(*v);
      long num = 0;
      size_t i = 0;
      bool neg = false;
      if (i < s.size() && (s[i] == '-' || s[i] == '+')) neg = s[i++] == '-';
      size_t start = i;
      while (i < s.size() && i < 12 && std::isdigit(static_cast<unsigned char>(s[i])))
        num = num * 10 + (s[i++] - '0');
      if (i == start) return 0;
      return neg ? -num : num;
    };
    long rows = 0, columns = 0;
    for (Node* tr : ByTag(table, "tr")) {
      long rs = parse_span(tr, "rowspan");
      rows += rs ? rs : 1;
      long cols = 0;
      for (Node* td : ByTag(tr, "td")) {
        long cs = parse_span(td, "colspan");
        cols += cs ? cs : 1;
      }
      columns = std::max(columns, cols);
    }
    if (columns == 1 || rows == 1) continue;
    if (rows >= 10 || columns > 4) {
      MarkDataTable(table);
      continue;
    }
    if (rows * columns > 10) MarkDataTable(table);
  }
}

void Reader::FixLazyImages(Node* root) {
  for (Node* elem : ByTags(root, {"img", "picture", "figure"}, &walks_)) {
    bool is_img = Tag(elem, "img");
    const std::string* src = is_img ? elem->Attr("src") : nullptr;
    if (src) {
      auto parts = P().b64_data_url->FindStringSubmatch(*src);
      if (!parts.empty()) {
        if (parts[1] && *parts[1] == "image/svg+xml") continue;
        bool could_remove = false;
        for (const auto& a : elem->attrs) {
          if (a.name == "src") continue;
          if (P().image_ext->MatchString(a.value)) {
            could_remove = true;
            break;
          }
        }
        if (could_remove) {
          size_t b64_start = parts[0]->size();
          if (JsLength(*src) - JsLength(std::string_view(*src).substr(0, b64_start)) < 133) {
            AttrsChanged(elem);
            elem->RemoveAttr("src");
            src = nullptr;
          }
        }
      }
    }
    const std::string* srcset = is_img ? elem->Attr("srcset") : nullptr;
    bool has_src = src != nullptr;
    bool has_srcset = srcset && !srcset->empty() && *srcset != "null";
    if ((has_src || has_srcset) && base::ToLower(ClassName(elem)).find("lazy") == std::string::npos)
      continue;
    std::vector<std::pair<std::string, std::string>> copies;
    for (const auto& a : elem->attrs) {
      if (a.name == "src" || a.name == "srcset" || a.name == "alt") continue;
      if (P().lazy_srcset->MatchString(a.value))
        copies.emplace_back("srcset", a.value);
      else if (P().lazy_src->MatchString(a.value))
        copies.emplace_back("src", a.value);
    }
    for (auto& [to, value] : copies) {
      if (Tag(elem, "img") || Tag(elem, "picture")) {
        AttrsChanged(elem);
        elem->SetAttr(to, value);
      } else if (Tag(elem, "figure") && ByTags(elem, {"img", "picture"}).empty()) {
        Node* img = doc_->CreateElement("img");
        img->SetAttr(to, value);
        figs_.Changed(elem);
        elem->AppendChild(img);
      }
    }
  }
}

void Reader::Clean(Node* e, std::string_view tag) {
  bool is_embed = tag == "object" || tag == "embed" || tag == "iframe";
  auto nodes = ByTag(e, tag, &walks_);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    Node* n = *it;
    if (!n->parent) continue;
    if (is_embed && EmbedAllowed(n)) continue;
    Traced("clean", n);
    figs_.Changed(n->parent);
    n->Detach();
  }
}

void Reader::CleanConditionally(Node* e, std::string_view tag) {
  if (!FlagActive(kFlagCleanConditionally)) return;
  // Whether a node has a data table above it. Nodes go in reverse document
  // order, so a removal never changes the ancestors of the nodes left.
  std::unordered_map<const Node*, bool> in_data_table;
  auto under_data_table = [&](const Node* node) {
    std::vector<const Node*> chain;
    bool found = false;
    for (const Node* n = node->parent; n; n = n->parent) {
      if (auto it = in_data_table.find(n); it != in_data_table.end()) {
        found = it->second;
        break;
      }
      chain.push_back(n);
      if (Tag(n, "table") && data_tables_.contains(n)) {
        found = true;
        break;
      }
    }
    // chain[i] has a data table above it, or is one, when found is.
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
      in_data_table[*it] = found;
    }
    return found;
  };
  auto nodes = ByTag(e, tag, &walks_);
  base::ContextPoll poll(opts_.ctx, 256);
  for (auto it = nodes.rbegin(); it != nodes.rend(); ++it) {
    if (poll.Done()) return;
    Node* node = *it;
    if (!node->parent) continue;
    auto should_remove = [&]() -> bool {
      const Figures& f = figs_.Of(node);
      size_t node_len = f.text.Len();
      bool is_list = tag == "ul" || tag == "ol";
      if (!is_list) {
        size_t list_len = f.list_len;
        is_list = node_len == 0
                      ? list_len > 0
                      : static_cast<double>(list_len) / static_cast<double>(node_len) > 0.9;
      }
      if (tag == "table" && data_tables_.contains(node)) return false;
      if (under_data_table(node)) return false;
      if (HasAncestorTag(node, "code")) return false;
      if (f.data_table) return false;
      int weight = ClassWeight(node);
      if (weight < 0) return true;
      if (f.ascii_commas >= 10) return false;
      double p = static_cast<double>(f.p);
      double img = static_cast<double>(f.img);
      double li = static_cast<double>(f.li) - 100;
      double input = static_cast<double>(f.input);
      double heading_density =
          node_len == 0 ? 0 : static_cast<double>(f.heading_len) / static_cast<double>(node_len);
      if (f.embed_allowed) return false;
      int embed_count = static_cast<int>(f.embeds);
      size_t content_length = node_len;
      if (content_length <= 40) {
        std::string inner = Normalize(node->Text());
        if (P().ad_words->MatchString(inner) || P().loading_words->MatchString(inner)) return true;
      }
      double link_density = LinkDensity(node);
      double text_density =
          node_len == 0 ? 0 : static_cast<double>(f.block_len) / static_cast<double>(node_len);
      bool figure_child = HasAncestorTag(node, "figure");
      bool remove = false;
      if (!figure_child && img > 1 && p / img < 0.5) remove = true;
      if (!is_list && li > p) remove = true;
      if (input > std::floor(p / 3)) remove = true;
      if (!is_list && !figure_child && heading_density < 0.9 && content_length < 25 &&
          (img == 0 || img > 2) && link_density > 0)
        remove = true;
      if (!is_list && weight < 25 && link_density > 0.2) remove = true;
      if (weight >= 25 && link_density > 0.5) remove = true;
      if ((embed_count == 1 && content_length < 75) || embed_count > 1) remove = true;
      if (img == 0 && text_density == 0) remove = true;
      if (is_list && remove) {
        for (Node* child : node->Children())
          if (ChildElementCount(child) > 1) return true;
        if (img == static_cast<double>(f.li)) return false;
      }
      return remove;
    };
    if (should_remove()) {
      Traced("clean-conditionally", node);
      effects_ |= kFlagCleanConditionally;
      figs_.Changed(node->parent);
      node->Detach();
    }
  }
}

void Reader::CleanMatchedShare(Node* e) {
  Node* end = NextNode(e, true);
  Node* next = NextNode(e);
  std::string match;  // each element's class and id (ClassAndId)
  while (next && next != end) {
    ClassAndId(next, match);
    if (share_(match) && TextShorterThan(next, 500)) {
      Traced("share", next);
      next = Remove(next);
    } else {
      next = NextNode(next);
    }
  }
}

void Reader::CleanHeaders(Node* e) {
  auto heads = ByTags(e, {"h1", "h2"}, &walks_);
  for (auto it = heads.rbegin(); it != heads.rend(); ++it)
    if ((*it)->parent && ClassWeight(*it) < 0) {
      Traced("header", *it);
      figs_.Changed((*it)->parent);
      (*it)->Detach();
    }
}

void Reader::PrepArticle(Node* article) {
  if (opts_.ctx.Done()) return;
  // What follows up to the renaming of h1 only removes elements, but for
  // the images the lazy-image step adds, and names none (no class or id
  // changes), so a tag missing from the article now stays missing and its
  // walk is skipped. Every step tells figs_ what it changes.
  const ArticleLook look = CleanStyles(article);
  // (Every tag asked about is one of kKnownTags.)
  auto has = [&](std::string_view tag) { return (look.tags & TagBit(tag)) != 0; };
  prepped_ = article;
  prepped_tags_ = look.tags;
  if (opts_.ctx.Done()) return;
  if (has("table")) MarkDataTables(article);
  if (opts_.ctx.Done()) return;
  if (has("img") || has("picture") || has("figure")) FixLazyImages(article);
  // Each pass walks the article: a cancelled context skips the rest, and
  // the caller sees it end.
  auto clean = [&](std::string_view tag) {
    if (has(tag) && !opts_.ctx.Done()) Clean(article, tag);
  };
  auto clean_conditionally = [&](std::string_view tag) {
    if (has(tag) && !opts_.ctx.Done()) CleanConditionally(article, tag);
  };
  clean_conditionally("form");
  clean_conditionally("fieldset");
  clean("object");
  clean("embed");
  clean("footer");
  clean("link");
  clean("aside");
  // The cleaning up to here names no element anew.
  if (look.share_named)
    for (Node* child : article->Children()) {
      if (walks_.Done()) return;
      CleanMatchedShare(child);
    }
  clean("iframe");
  clean("input");
  clean("textarea");
  clean("select");
  clean("button");
  if (has("h1") || has("h2")) CleanHeaders(article);
  clean_conditionally("table");
  clean_conditionally("ul");
  clean_conditionally("div");
  if (opts_.ctx.Done()) return;
  if (has("h1"))
    for (Node* h : ByTag(article, "h1", &walks_)) {
      SetNodeTag(h, "h2");
      figs_.Changed(h);
    }
  // The paragraphs' figures are mostly known from the scoring and the
  // cleaning; the article's, folded from its children's, tell whether any
  // paragraph is empty.
  auto ps = figs_.Of(article).empty_p ? ByTag(article, "p", &walks_) : std::vector<Node*>{};
  for (auto it = ps.rbegin(); it != ps.rend() && !walks_.Done(); ++it) {
    Node* p = *it;
    if (!p->parent) continue;
    const Figures& f = figs_.Of(p);
    if (f.img == 0 && f.embeds == 0 && !f.text.text) {
      figs_.Changed(p->parent);
      p->Detach();
    }
  }
  if (opts_.ctx.Done()) return;
  // Up to here too, only elements went (and h1 became h2).
  if (has("br"))
    for (Node* br : ByTag(article, "br", &walks_)) {
      Node* next = br->next_sibling;
      while (next && !IsEl(next) && JsTrim(next->Text()).empty()) next = next->next_sibling;
      if (next && Tag(next, "p")) {
        figs_.Changed(br->parent);
        br->Detach();
      }
    }
  if (opts_.ctx.Done()) return;
  if (has("table"))
    for (Node* table : ByTag(article, "table", &walks_)) {
      Node* tbody = HasSingleTagInside(table, "tbody") ? table->FirstElementChild() : table;
      if (!HasSingleTagInside(tbody, "tr")) continue;
      Node* row = tbody->FirstElementChild();
      if (!HasSingleTagInside(row, "td")) continue;
      Node* cell = row->FirstElementChild();
      bool phrasing = true;
      for (Node* c = cell->first_child; c && phrasing; c = c->next_sibling)
        phrasing = IsPhrasing(c);
      cell = SetNodeTag(cell, phrasing ? "p" : "div");
      figs_.Changed(table->parent);
      if (table->parent) ReplaceNode(table, cell);
    }
}

void Reader::FixRelativeUris(Node* article) {
  // The links and the media, from one walk: making a link its content
  // keeps the others and the media where they are, in the same order.
  std::vector<Node*> links, media_list;
  for (Node* n = article->NextTowardElements(article); n && !walks_.Done();
       n = n->NextTowardElements(article)) {
    if (!IsEl(n)) continue;
    if (SameName(n->data, "a"))
      links.push_back(n);
    else if (NameIn(n->data, {"img", "picture", "figure", "video", "audio", "source"}))
      media_list.push_back(n);
  }
  // javascript: links become their content.
  for (Node*& link : links) {
    if (walks_.Done()) return;
    const std::string* href = link->Attr("href");
    if (!href || !base::HasPrefix(*href, "javascript:")) continue;
    if (!link->parent) continue;
    figs_.Changed(link->parent);
    if (link->first_child && !link->first_child->next_sibling &&
        link->first_child->type == NodeType::Text) {
      ReplaceNode(link, article->owner()->CreateText(link->Text()));
    } else {
      Node* span = article->owner()->CreateElement("span");
      span->AppendChildrenOf(link);
      ReplaceNode(link, span);
    }
    link = nullptr;  // out of the article now
  }
  if (!page_url_ || page_url_->host.empty()) return;
  const url::URL base = html::DocumentBase(doc_->Root(), *page_url_);
  const bool base_is_doc = base == *page_url_;
  auto absolute = [&](std::string_view uri) -> std::string {
    if (base_is_doc && !uri.empty() && uri[0] == '#') return std::string(uri);
    if (uri == "omitted") return std::string(uri);
    auto ref = url::Parse(base::TrimSpace(uri));
    if (!ref) return std::string(uri);
    if (!ref->scheme.empty()) return std::string(uri);
    return base.ResolveReference(*ref).String();
  };
  for (Node* link : links) {
    if (walks_.Done()) return;
    if (!link) continue;
    const std::string* href = link->Attr("href");
    if (href && !href->empty()) {
      AttrsChanged(link);
      link->SetAttr("href", absolute(*href));
    }
  }
  for (Node* media : media_list) {
    if (walks_.Done()) return;
    if (media->HasAttr("src") || media->HasAttr("poster") || media->HasAttr("srcset"))
      AttrsChanged(media);
    if (const std::string* src = media->Attr("src"); src && !src->empty())
      media->SetAttr("src", absolute(*src));
    if (const std::string* poster = media->Attr("poster"); poster && !poster->empty())
      media->SetAttr("poster", absolute(*poster));
    if (const std::string* srcset = media->Attr("srcset"); srcset && !srcset->empty()) {
      std::string value = *srcset;
      std::string out;
      auto matches = P().srcset_url->FindAllStringSubmatchIndex(value, -1);
      size_t last = 0;
      for (const auto& m : matches) {
        out.append(value, last, static_cast<size_t>(m[0]) - last);
        out += absolute(std::string_view(value).substr(m[2], m[3] - m[2]));
        if (m[4] >= 0) out.append(value, m[4], m[5] - m[4]);
        out.append(value, m[6], m[7] - m[6]);
        last = static_cast<size_t>(m[1]);
      }
      out.append(value, last);
      media->SetAttr("srcset", out);
    }
  }
}

void Reader::SimplifyNestedElements(Node* article) {
  Node* node = article;
  while (node && !walks_.Done()) {
    if (node->parent && TagIn(node, {"div", "section"}) &&
        !base::HasPrefix(Id(node), "readability")) {
      if (IsElementWithoutContent(node)) {
        node = Remove(node);
        continue;
      }
      if (HasSingleTagInside(node, "div") || HasSingleTagInside(node, "section")) {
        Node* child = node->FirstElementChild();
        for (const auto& a : node->attrs) child->SetAttr(a.name, a.value);
        figs_.Changed(node->parent);
        ReplaceNode(node, child);
        node = child;
        continue;
      }
    }
    node = NextNode(node);
  }
}

void Reader::PostProcessContent(Node* article) {
  // The last attempt's article, its figures true still; the best of the
  // failed ones is a copy in a document of its own.
  const bool prepped = article == prepped_;
  if (!prepped) figs_.Clear();
  // Since the cleaning looked, no link or media element has been made but
  // the lazy images of a figure.
  constexpr TagSet linked = TagBits({"a", "img", "picture", "figure", "video", "audio", "source"});
  if (!prepped || (prepped_tags_ & linked)) FixRelativeUris(article);
  // The nesting is simplified in the blocks of the figures alone.
  if (figs_.Of(article).blocks) SimplifyNestedElements(article);
  if (!opts_.keep_classes) {
    for (Node* n = article; n; n = n->NextTowardElements(article)) {
      if (!IsEl(n)) continue;
      const std::string* cls = n->Attr("class");
      if (!cls) continue;
      std::string kept;
      for (const std::string& c : base::Fields(*cls)) {
        if (std::find(opts_.classes_to_preserve.begin(), opts_.classes_to_preserve.end(), c) !=
            opts_.classes_to_preserve.end()) {
          if (!kept.empty()) kept += ' ';
          kept += c;
        }
      }
      if (kept.empty())
        n->RemoveAttr("class");
      else
        n->SetAttr("class", kept);
    }
  }
}

void Reader::PrepPage(Node* root, std::optional<JsonLd>* jsonld) {
  UnwrapNoscriptImages(root);
  // Read before the scripts go; reading changes nothing.
  if (jsonld) *jsonld = opts_.disable_json_ld ? JsonLd{} : GetJsonLd();
  if (page_tags_ & (PageTagBit("script") | PageTagBit("noscript")))
    for (Node* n : ByTags(root, {"script", "noscript"}, &walks_)) n->Detach();
  PrepDocument(root);
}

Result<Article> Reader::Run() {
  if (opts_.max_elems_to_parse > 0) {
    size_t count = 0;
    for (Node* n = doc_->Root(); n && !walks_.Done(); n = n->NextTowardElements(doc_->Root()))
      if (IsEl(n)) ++count;
    if (auto err = opts_.ctx.Err()) return Fail(err);
    if (count > static_cast<size_t>(opts_.max_elems_to_parse))
      return Fail(base::NewError("Aborting parsing document; " + std::to_string(count) +
                                 " elements found"));
  }
  // Every attempt finds at most the page's text, so on a page with less
  // text than an article needs every attempt fails and every retry is made:
  // the page as it came is copied now, which costs less than building it
  // again at the first retry.
  if (opts_.rebuild_page &&
      TextShorterThan(doc_->Root(), static_cast<size_t>(std::max(0, opts_.char_threshold)),
                      &walks_) &&
      !walks_.Done())
    rebuilt_ = html::CloneDocument(*doc_, nullptr, opts_.ctx);
  if (auto err = opts_.ctx.Err()) return Fail(err);
  // The page's preparation only takes these tags out or renames them, but
  // for a noscript's markup read in as the page's: the tags the page lacks
  // now it lacks through the preparation and the metadata. The census
  // (taken already when the page was prepared) rules out the walk on a page
  // that never had any of them.
  const unsigned may_have = PageTagsIn(doc_->TakeCensus());
  page_tags_ = may_have ? PageTagsBelow(doc_->Root(), &walks_) & may_have : 0;
  if (page_tags_ & PageTagBit("noscript")) page_tags_ = kAllPageTags;
  std::optional<JsonLd> jsonld;
  PrepPage(doc_->Root(), &jsonld);
  if (auto err = opts_.ctx.Err()) return Fail(err);
  GetArticleMetadata(*jsonld);
  article_title_ = meta_title_.value_or("");
  if (auto err = opts_.ctx.Err()) return Fail(err);
  // An article is made of the page's own text (the search adds none): on a
  // page with no character but white space left every attempt and every
  // retry finds an empty one, which fails, and the search is not made.
  if (opts_.char_threshold > 0 && !HoldsText(doc_->Root(), &walks_)) {
    if (auto err = opts_.ctx.Err()) return Fail(err);
    return Fail(ErrNoArticle);
  }
  Node* article = GrabArticle();
  if (auto err = opts_.ctx.Err()) return Fail(err);
  if (!article) return Fail(ErrNoArticle);
  PostProcessContent(article);
  if (auto err = opts_.ctx.Err()) return Fail(err);
  Article out;
  out.title = article_title_;
  if (!meta_excerpt_ || meta_excerpt_->empty()) {
    // Trimmed in place: a paragraph as long as the page is held once.
    if (Node* p = FirstByTag(article, "p")) {
      std::string text = p->Text();
      std::string_view kept = JsTrim(text);
      size_t head = kept.data() - text.data();
      text.resize(head + kept.size());
      text.erase(0, head);
      meta_excerpt_ = std::move(text);
    }
  }
  if (!opts_.skip_text_content) {
    out.text_content = article->Text();
    out.length = JsLength(out.text_content);
  }
  if (!opts_.skip_content_html) out.content = html::InnerHTML(article);
  out.content_node = article;
  if (best_doc_ && article->owner() == best_doc_.get())
    out.document = std::move(best_doc_);
  else if (owned_ && article->owner() == owned_.get())
    out.document = std::move(owned_);
  out.byline =
      meta_byline_ && !meta_byline_->empty() ? *meta_byline_ : article_byline_.value_or("");
  out.dir = article_dir_;
  out.lang = article_lang_.value_or("");
  out.excerpt = std::move(meta_excerpt_).value_or("");
  out.site_name = std::move(meta_site_name_).value_or("");
  out.published_time = std::move(meta_published_).value_or("");
  return out;
}

}  // namespace

Result<Article> Parse(std::string_view html, const std::optional<url::URL>& page_url,
                      const Options& opts) {
  auto doc = html::Parse(html, {.ctx = opts.ctx});
  auto article = ParseDocument(*doc, page_url, opts);
  if (article) article->content_node = nullptr;
  return article;
}

Result<Article> ParseDocument(html::Document& doc, const std::optional<url::URL>& page_url,
                              const Options& opts) {
  Reader reader(&doc, nullptr, page_url, opts);
  return reader.Run();
}

Result<Article> ParseDocument(std::unique_ptr<html::Document> doc,
                              const std::optional<url::URL>& page_url, const Options& opts,
                              std::unique_ptr<html::Document>* rebuilt_page) {
  html::Document* page = doc.get();
  Reader reader(page, std::move(doc), page_url, opts);
  auto article = reader.Run();
  if (rebuilt_page) *rebuilt_page = reader.TakeRebuiltPage();
  return article;
}

}  // namespace quarn::lib::readability
