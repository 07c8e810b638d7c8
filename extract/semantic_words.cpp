// Word measures, the class and id vocabulary, the removal step, math
// placeholders and the Markdown tidy.
#include <algorithm>
#include <array>
#include <bit>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/codeblocks.h"
#include "extract/semantic.h"
#include "extract/semantic_impl.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/render.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"
#include "lib/url/url.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace semantic_detail {

bool nonTextElement(const Node* n) {
  if (!n->IsElement()) return false;
  const std::string& t = n->Tag();
  return t == "svg" || t == "style" || t == "script" || t == "noscript" || t == "template";
}

bool isHeading(const Node* n) {
  return headingLevel(n) != 0;
}

std::string textOf(const Node* n) {
  return n ? n->Text() : std::string();
}

size_t spaceWords(std::string_view s) {
  return base::CountFields(s);
}

std::string collapseSpace(std::string_view s) {
  return base::Join(base::Fields(s), " ");
}

namespace {

const std::unordered_set<std::string>& paragraphTags() {
  static const std::unordered_set<std::string> set = {"p",  "pre",        "dd", "dt",        "td",
                                                      "th", "blockquote", "h1", "h2",        "h3",
                                                      "h4", "h5",         "h6", "figcaption"};
  return set;
}

const std::unordered_set<std::string>& inlineTags() {
  static const std::unordered_set<std::string> set = {
      "a",    "abbr",   "b",   "bdi", "bdo",  "br",   "cite", "code", "data", "dfn",
      "em",   "font",   "i",   "img", "kbd",  "mark", "q",    "s",    "samp", "small",
      "span", "strong", "sub", "sup", "time", "u",    "var",  "wbr"};
  return set;
}

// Prose of an element from its children's stats (already computed).
int elementProse(const Node* n, const Stats& self, const StatsTable& m) {
  const std::string& tag = n->Tag();
  if (tag == "li") {
    int w = self.words;
    if (w >= 20) return w;
    if (w == 0) return 0;
    return static_cast<double>(self.links) / w < 0.5 ? w : 0;
  }
  if (tag == "nav" || tag == "footer") return 0;
  if (paragraphTags().contains(tag)) return self.words;
  int total = 0, run = 0;
  for (const Node* c = n->first_child; c; c = c->next_sibling) {
    const Stats* found = m.find(c);
    const Stats cs = found ? *found : Stats{};
    if (c->IsText() || (c->IsElement() && inlineTags().contains(c->Tag()))) {
      run += cs.words;
    } else {
      if (run >= 20) total += run;
      run = 0;
      total += cs.prose;
    }
  }
  if (run >= 20) total += run;
  return total;
}

// A node whose children the tally does not visit.
bool tallyLeaf(const Node* n) {
  return (n->type != html::NodeType::Element && n->type != html::NodeType::Document) ||
         nonTextElement(n);
}

}  // namespace

void StatsTable::reset(unsigned lo, unsigned hi, size_t count) {
  lo_ = lo;
  dense_.clear();
  sparse_.clear();
  size_t span = hi >= lo ? size_t(hi - lo) + 1 : 0;
  // Dense while the array is at most a few times the nodes it holds.
  useDense_ = span <= 4 * count + 64;
  if (useDense_)
    dense_.assign(span, Stats{});
  else
    sparse_.reserve(count);
}

std::string_view afterShortPrefix(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size() && piece[i] >= 'a' && piece[i] <= 'z') ++i;
  if (i == 0 || i > 3 || i == piece.size() || piece[i] < 'A' || piece[i] > 'Z') return {};
  return piece.substr(i);
}

bool tabbedPanel(const Node* e) {
  if (!e->IsElement() || !e->parent) return false;
  auto classes = base::Fields(e->AttrOr("class"));
  auto sharesClass = [&](const Node* s) {
    for (auto& c : base::Fields(s->AttrOr("class")))
      for (auto& k : classes)
        if (c == k) return true;
    return false;
  };
  for (const auto& a : e->attrs) {
    if (!a.name.starts_with("data-") || a.value.empty()) continue;
    // A set of tabs has few panels: the look at the siblings is bounded.
    bool other = false;
    int seen = 0;
    for (const Node* s = e->parent->FirstElementChild(); s && !other && seen < kTabPanelsLooked;
         s = s->NextElementSibling(), ++seen)
      if (s != e && s->Tag() == e->Tag() && sharesClass(s))
        if (const std::string* v = s->Attr(a.name); v && *v != a.value) other = true;
    if (!other) continue;
    // The tab strip sits in the few blocks before the panels, and is small:
    // a bounded look at each.
    int blocks = 0;
    for (const Node* p = e->PrevElementSibling(); p && blocks < 4; p = p->PrevElementSibling()) {
      ++blocks;
      int budget = 200;
      for (const Node* d = p; d && budget > 0; d = d->NextInTree(p), --budget) {
        if (!d->IsElement()) continue;
        const std::string* v = d->Attr(a.name);
        if (v && *v == a.value && wordsIn(d->Text()) <= 5) return true;
      }
    }
  }
  return false;
}

void tallyTree(const Node* root, StatsTable& out, const Context& ctx) {
  if (!root) {
    out.reset(1, 0, 0);
    return;
  }
  // The range of numbers the tally reaches, for the table.
  unsigned lo = root->Number(), hi = root->Number();
  size_t count = 0;
  base::ContextPoll stop(ctx);
  for (const Node* n = root; n;) {
    if (stop.Done()) {
      out.reset(1, 0, 0);
      return;
    }
    lo = std::min(lo, n->Number());
    hi = std::max(hi, n->Number());
    ++count;
    n = tallyLeaf(n) ? n->NextSkippingChildren(root) : n->NextInTree(root);
  }
  out.reset(lo, hi, count);
  std::vector<std::pair<const Node*, bool>> stack;
  stack.emplace_back(root, false);
  while (!stack.empty()) {
    if (stop.Done()) return;
    auto [n, done] = stack.back();
    stack.pop_back();
    if (n->IsText()) {
      int w = wordsIn(n->data);
      out.set(n, Stats{w, 0, 0});
      continue;
    }
    if (tallyLeaf(n)) {
      out.set(n, Stats{});
      continue;
    }
    if (!done) {
      stack.emplace_back(n, true);
      for (const Node* c = n->last_child; c; c = c->prev_sibling) stack.emplace_back(c, false);
      continue;
    }
    Stats s;
    for (const Node* c = n->first_child; c; c = c->next_sibling) {
      const Stats* cs = out.find(c);
      if (!cs) continue;
      s.words += cs->words;
      s.links += cs->links;
    }
    if (n->Is("a")) s.links = s.words;
    for (const Node* c = n->first_child; c && !s.heading; c = c->next_sibling) {
      if (isHeading(c)) s.heading = true;
      const Stats* cs = out.find(c);
      if (cs && cs->heading) s.heading = true;
    }
    s.prose = elementProse(n, s, out);
    out.set(n, s);
  }
}

}  // namespace semantic_detail

using namespace semantic_detail;

// ---- word measures ----

namespace {

// Han ideographs and kana: scripts written without spaces between words.
bool unspacedScript(char32_t r) {
  return (r >= 0x3040 && r <= 0x30FF) || (r >= 0x31F0 && r <= 0x31FF) ||
         (r >= 0x3400 && r <= 0x4DBF) || (r >= 0x4E00 && r <= 0x9FFF) ||
         (r >= 0xF900 && r <= 0xFAFF) || (r >= 0xFF66 && r <= 0xFF9F) ||
         (r >= 0x20000 && r <= 0x3FFFF);
}

// What wordsIn makes of an ASCII byte.
enum class asciiClass : unsigned char { space, wordChar, other };

constexpr auto kAsciiClass = [] {
  std::array<asciiClass, 128> t{};
  for (unsigned c = 0; c < 128; ++c) {
    bool alnum = (c >= '0' && c <= '9') || ((c | 0x20) >= 'a' && (c | 0x20) <= 'z');
    bool space = c == ' ' || (c >= '\t' && c <= '\r');
    t[c] = space ? asciiClass::space : alnum ? asciiClass::wordChar : asciiClass::other;
  }
  return t;
}();

// Eight ASCII bytes at a time, each byte's answer in its top bit (byte 0
// lowest, as loaded on a little-endian machine).
static_assert(std::endian::native == std::endian::little);
constexpr uint64_t kOnes = 0x0101010101010101ull, kTops = 0x8080808080808080ull;
// The bytes of x (all below 0x80) that lie in [lo, hi].
constexpr uint64_t bytesIn(uint64_t x, unsigned lo, unsigned hi) {
  return (x + kOnes * (0x80 - lo)) & ~(x + kOnes * (0x7f - hi)) & kTops;
}

}  // namespace

// Chinese and Japanese text has no spaces between words, so each of its
// characters counts as a word; a paragraph would otherwise weigh as one
// word against a sidebar of short spaced items.
//
// A piece (a run between white space) counts once, at its first letter
// or digit; other characters leave the count where it is, and a Han or
// kana character counts alone and closes its piece. Runs of eight ASCII
// bytes are read at once: a letter or digit counts when the piece holds
// none before it, that is when the nearest letter, digit or space before
// it is a space.
int wordsIn(std::string_view text) {
  int count = 0;
  bool word = false;  // the current piece holds a letter or digit
  const char* p = text.data();
  size_t i = 0, n = text.size();
  while (i < n) {
    if (n - i >= 8) {
      uint64_t x;
      std::memcpy(&x, p + i, 8);
      if ((x & kTops) == 0) {
        uint64_t w = bytesIn(x | kOnes * 0x20, 'a', 'z') | bytesIn(x, '0', '9');
        uint64_t sp = bytesIn(x, ' ', ' ') | bytesIn(x, '\t', '\r');
        // After each byte, whether the piece holds a letter or digit: a
        // letter or digit sets it, a space clears it, any other byte keeps
        // the one before (filled from the left in three steps; prose has
        // such bytes in few runs of eight).
        uint64_t known = w | sp, after = w;
        if (known != kTops) {
          for (int s : {8, 16, 32}) {
            after |= (after << s) & ~known;
            known |= known << s;
          }
          if (word) after |= ~known & kTops;
        }
        uint64_t before = (after << 8) | (word ? 0x80 : 0);
        // One bit at most a byte: a multiply adds them up in the top byte.
        count += static_cast<int>((((w & ~before) >> 7) * kOnes) >> 56);
        word = (after >> 63) != 0;
        i += 8;
        continue;
      }
    }
    auto c = static_cast<unsigned char>(p[i]);
    if (c < 0x80) {
      ++i;
      switch (kAsciiClass[c]) {
        case asciiClass::space:
          word = false;
          break;
        case asciiClass::wordChar:
          if (!word) ++count;
          word = true;
          break;
        case asciiClass::other:
          break;
      }
      continue;
    }
    auto [r, size] = base::DecodeRune(text, i);
    bool invalid = r == base::kRuneError && size == 1;
    i += size ? size : 1;
    if (invalid) continue;
    if (base::IsSpace(r)) {
      word = false;
    } else if (unspacedScript(r)) {
      ++count;
      word = false;
    } else if (base::IsLetter(r) || base::IsNumber(r)) {
      if (!word) ++count;
      word = true;
    }
  }
  return count;
}

int countWords(const Node* n) {
  if (!n) return 0;
  if (n->IsText()) return wordsIn(n->data);
  if (nonTextElement(n)) return 0;
  int total = 0;
  for (const Node* c = n->NextInTree(n); c;) {
    if (nonTextElement(c)) {
      c = c->NextSkippingChildren(n);
      continue;
    }
    if (c->IsText()) total += wordsIn(c->data);
    c = c->NextInTree(n);
  }
  return total;
}

int wordCount(const html::Selection& s) {
  int total = 0;
  for (Node* n : s) total += countWords(n);
  return total;
}

int linkWords(const Node* n) {
  if (!n) return 0;
  if (n->Is("a")) return countWords(n);
  int total = 0;
  for (const Node* c = n->NextInTree(n); c;) {
    if (c->Is("a")) {
      total += countWords(c);
      c = c->NextSkippingChildren(n);
      continue;
    }
    c = c->NextInTree(n);
  }
  return total;
}

double linkDensity(const html::Selection& s) {
  int words = wordCount(s);
  if (words == 0) return 0;
  int links = 0;
  for (Node* a : s.Find(QUARN_SEL("a"))) links += countWords(a);
  return static_cast<double>(links) / words;
}

int paragraphWords(const Node* n) {
  if (!n || n->IsText()) return 0;
  StatsTable m;
  tallyTree(n, m);
  const Stats* s = m.find(n);
  return s ? s->prose : 0;
}

wordCache::wordCache(const Node* root, const Context& ctx)
    : tallies_(std::make_shared<StatsTable>()) {
  tallyTree(root, *tallies_, ctx);
}

int wordCache::count(const Node* n) const {
  const Stats* s = tallies_ && n->IsElement() ? tallies_->find(n) : nullptr;
  return s ? s->words : 0;
}

int wordCache::linkCount(const Node* n) const {
  const Stats* s = tallies_ && n->IsElement() ? tallies_->find(n) : nullptr;
  return s ? s->links : 0;
}

double wordCache::density(const Node* n) const {
  int c = count(n);
  return c == 0 ? 0 : static_cast<double>(linkCount(n)) / c;
}

// ---- removal ----

void drop(const TraceReason& reason, Node* n, const DropTraceFunc& trace) {
  if (!n) return;
  if (trace) trace(reason, html::Selection(n));
  if (n->parent) n->Detach();
}

void unwrap(Node* n) {
  if (n && n->parent) n->Unwrap();
}

// ---- names ----

namespace {

std::unordered_set<std::string> tokenSet(std::string_view words) {
  std::unordered_set<std::string> set;
  for (auto& w : base::Fields(words)) set.insert(w);
  return set;
}

constexpr std::array<std::string_view, 17> kChromeFragments = {
    "footer",     "navheader", "banner",      "promo",      "tooltip",   "breadcrumb",
    "newsletter", "sidebar",   "editsection", "headerlink", "navbox",    "copiable",
    "nocontent",  "taboola",   "outbrain",    "zergnet",    "revcontent"};
constexpr std::array<std::string_view, 21> kChromeCompounds = {
    "skiplink", "navpanel", "socialshare", "citethis", "citationinfo", "howtocite", "mdprint",
    "printmodal", "printbutton", "printlink", "printdialog",
    // a media player's own controls and menus (play bar, caption settings)
    "controlbar", "bottombar", "bigplaybutton", "settingscontainer", "tracksettings", "errorscreen",
    // left out of print and of the read-aloud player
    "noprint", "rsskip",
    // side columns named column first ("column-right-outer")
    "columnleft", "columnright"};
constexpr std::array<std::string_view, 1> kListingFragments = {"recirc"};
constexpr std::array<std::string_view, 3> kListingCompounds = {"relatedcontent", "latestposts",
                                                               "contentlist"};

const std::unordered_set<std::string>& chromeTokens() {
  static const auto set = tokenSet(
      "share sharing social pagination pager cookiebanner cookieconsent cookienotice cookiebar "
      "cookiepolicy cookiepopup cookiemodal cookiesettings cookiepreferences cookielaw gdpr "
      "feedback editthispage editongithub editpage editlink subscribe signup modal popup popover "
      "login signin leftrail rightrail siderail leftcol rightcol thirdcol navcol "
      "leftcolumn rightcolumn thirdcolumn navcolumn lastmod pagemeta postbottom donate donation "
      "membership advert "
      "advertisement sponsor sponsored ad ads adslot adcontainer copyright authorinfo authorbio "
      "authorbox authorlist authorcontainer authorcard disqus rating ratings review reviews "
      "reviewbar quiz quizzes carousel ambox "
      // the poster's card, signature and votes beside each post of a thread
      "userinfo userdetails userextras userbanner usertitle postprofile cauthorpane "
      "signature postsignature votecell reactionsbar reputationscore authorstats authorfields "
      // a post's own menu (share, edit, follow), its "last edited" line, the
      // "click to expand" toggles of the quotes in it and its count of likes
      "postmenu lastedit expandlink shrinklink quoteexpand postlikes "
      // a blog platform's share and like buttons ("Like this: Like Loading...")
      "sharedaddy");
  return set;
}

const std::unordered_set<std::string>& listingTokens() {
  static const auto set = tokenSet(
      "related postrelated relatedpages relatedposts relatedarticles relatedstories relatedtopics "
      "relatedentries relatedlinks relatedproducts relateditems relatedrecipes recommended "
      "recommendation recommendations alsolike mostpopular mostread mostsaved mostviewed "
      "trending articlecard postcard teaser cards cardgrid cardlist "
      // a shop's other products offered beside the one on the page
      "upsell upsells crosssell crosssells "
      // other threads of a forum under a thread
      "similarcontents similarthreads similartopics similarquestions");
  return set;
}

const std::unordered_set<std::string>& tocTokens() {
  static const auto set = tokenSet("toc tableofcontents");
  return set;
}

const std::unordered_set<std::string>& chromeTagParts() {
  static const auto set = tokenSet("footer nav toc banner sidebar breadcrumb breadcrumbs feedback");
  return set;
}

template <size_t N>
bool containsAny(std::string_view text, const std::array<std::string_view, N>& list) {
  for (auto e : list)
    if (text.find(e) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::vector<std::string> nameTokens(std::string_view text) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '-' || c == ':' || c == '_' || c == '.') {
      if (!cur.empty()) out.push_back(std::move(cur));
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool hasChromeToken(const std::unordered_set<std::string>& set,
                    const std::vector<std::string>& tokens) {
  for (size_t i = 0; i < tokens.size(); ++i) {
    if (set.contains(tokens[i])) return true;
    if (i + 1 < tokens.size()) {
      std::string two = tokens[i] + tokens[i + 1];
      if (set.contains(two)) return true;
      if (i + 2 < tokens.size() && set.contains(two + tokens[i + 2])) return true;
    }
  }
  return false;
}

namespace {

// The words of a camel-cased name, lower-cased: a capital after a small
// letter opens the next one ("PostShareMenu": "post", "share", "menu").
std::vector<std::string> camelWords(std::string_view name) {
  std::vector<std::string> out;
  auto small = [](char c) { return c >= 'a' && c <= 'z'; };
  auto capital = [](char c) { return c >= 'A' && c <= 'Z'; };
  size_t start = 0;
  for (size_t i = 1; i <= name.size(); ++i)
    if (i == name.size() || (capital(name[i]) && small(name[i - 1]))) {
      out.push_back(base::ToLower(name.substr(start, i - start)));
      start = i;
    }
  return out;
}

}  // namespace

// The names a framework writes behind a short lower-case prefix of its
// own ("ipsPager", "cAuthorPane"), lower-cased without the prefix
// ("pager", "authorpane"), each followed by the words its capitals mark
// ("cPostShareMenu": "postsharemenu", "post", "share", "menu"); the
// other names give nothing.
std::vector<std::string> unprefixedTokens(std::string_view name) {
  std::vector<std::string> out;
  for (const std::string& piece : nameTokens(name)) {
    std::string_view rest = afterShortPrefix(piece);
    if (rest.empty()) continue;
    out.push_back(base::ToLower(rest));
    if (auto words = camelWords(rest); words.size() > 1)
      out.insert(out.end(), words.begin(), words.end());
  }
  return out;
}

// Whether two or three words the capitals of one camel-cased name mark
// make a name of the set ("extraUserInfo": "userinfo"). A single word
// so marked is not read: "bentoCarouselSlides" is a page's own feature.
bool camelCompoundIn(const std::unordered_set<std::string>& set, std::string_view name) {
  for (const std::string& piece : nameTokens(name)) {
    auto words = camelWords(piece);
    for (size_t i = 0; i + 1 < words.size(); ++i) {
      std::string two = words[i] + words[i + 1];
      if (set.contains(two)) return true;
      if (i + 2 < words.size() && set.contains(two + words[i + 2])) return true;
    }
  }
  return false;
}

namespace {

// Whether the colon at name[i] ends a variant ("md:", "has-[...]:"): it
// follows a letter, a digit or a bracket and a name follows it. A colon
// after a dash ("carousel-0-:R9l:", an id a script made) ends none.
bool variantEnd(std::string_view name, size_t i) {
  if (i == 0 || i + 1 >= name.size()) return false;
  const auto before = static_cast<unsigned char>(name[i - 1]);
  const auto after = static_cast<unsigned char>(name[i + 1]);
  return (std::isalnum(before) || before == ']') && !std::isspace(after) && after != ':';
}

// The names a class list gives its element, read as a utility framework
// writes them: a class "md:hover:pt-[calc(var(--banner-height))]" names
// the utility after its last variant ("md:", "hover:", "has-[...]:"), and
// a bracketed part ("[data-slot=banner]", "[.is-sticky]") is a condition
// on other elements or a value, no name of this one. Other classes stay
// as they are.
std::string utilityNames(std::string_view name) {
  std::string out;
  size_t field = 0;  // where the current class begins in out
  int depth = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const char ch = name[i];
    if (ch == '[') {
      ++depth;
    } else if (ch == ']') {
      if (depth > 0) --depth;
    } else if (depth > 0) {
      continue;
    } else if (std::isspace(static_cast<unsigned char>(ch))) {
      out.push_back(ch);
      field = out.size();
    } else if (ch == ':' && variantEnd(name, i)) {
      out.resize(field);  // a variant: the class's name is what follows
    } else {
      out.push_back(ch);
    }
  }
  return out;
}

}  // namespace

std::string nameKind(std::string_view classes) {
  const std::string name = utilityNames(classes);
  std::string lower = base::ToLower(name);
  auto tokens = nameTokens(lower);
  std::string joined;
  for (auto& t : tokens) joined += t;
  if (containsAny(lower, kChromeFragments) || containsAny(joined, kChromeCompounds) ||
      hasChromeToken(chromeTokens(), tokens) ||
      hasChromeToken(chromeTokens(), unprefixedTokens(name)) ||
      camelCompoundIn(chromeTokens(), name))
    return "chrome";
  if (containsAny(lower, kListingFragments) || containsAny(joined, kListingCompounds) ||
      hasChromeToken(listingTokens(), tokens))
    return "listing";
  return "";
}

bool tagIsChrome(std::string_view tag) {
  auto parts = base::Split(base::ToLower(tag), "-");
  for (size_t i = 1; i < parts.size(); ++i)
    if (chromeTagParts().contains(parts[i])) return true;
  return false;
}

std::string namedKind(const Node* e, std::string_view pageURL) {
  std::string name = e->AttrOr("class") + " " + e->AttrOr("id");
  std::string kind = nameKind(name);
  if (!kind.empty()) return kind;
  if (tagIsChrome(e->Tag())) return "chrome";
  if (hasChromeToken(tocTokens(), nameTokens(base::ToLower(name))) && inPageLinksOnly(e, pageURL))
    return "chrome";
  return "";
}

bool chromeNamedOn(const Mode& mode) {
  return mode == kModeClean;
}

bool chromeNamed(const Node* e, const Mode& mode) {
  return chromeNamedOn(mode) && !namedKind(e, "").empty();
}

bool inPageLinksOnly(const Node* e, std::string_view pageURL) {
  for (Node* a : html::Find(e, QUARN_SEL("a[href]")))
    if (!inPageLink(a->AttrOr("href"), pageURL)) return false;
  return true;
}

bool inPageLink(std::string_view href, std::string_view pageURL) {
  std::string_view h = base::TrimSpace(href);
  if (h.starts_with("#")) return true;
  size_t hash = h.find('#');
  if (hash == std::string_view::npos || pageURL.empty()) return false;
  auto page = lib::url::Parse(pageURL);
  if (!page) return false;
  auto ref = lib::url::Parse(h.substr(0, hash));
  if (!ref) return false;
  lib::url::URL resolved = page->ResolveReference(*ref);
  resolved.fragment.clear();
  resolved.raw_fragment.clear();
  lib::url::URL p = *page;
  p.fragment.clear();
  p.raw_fragment.clear();
  return resolved.String() == p.String();
}

std::string normalizeText(std::string_view t) {
  std::string out;
  out.reserve(t.size());
  bool pendingSpace = false;
  size_t i = 0;
  while (i < t.size()) {
    auto [r, size] = base::DecodeRune(t, i);
    bool invalid = r == base::kRuneError && size == 1;
    i += size ? size : 1;
    if (!invalid && (base::IsLetter(r) || base::IsNumber(r))) {
      if (pendingSpace && !out.empty()) out.push_back(' ');
      pendingSpace = false;
      base::AppendRune(out, base::ToLowerRune(r));
    } else {
      pendingSpace = true;
    }
  }
  return out;
}

// ---- math placeholders ----

std::vector<std::string> mathToText(html::Document& doc) {
  std::vector<std::string> tex;
  Node* top = doc.Root();
  for (Node* m : html::Find(top, QUARN_SEL("math"))) {
    if (!m->parent || !top->Contains(m)) continue;  // replaced with an outer formula
    std::string t(base::TrimSpace(
        textOf(html::FindFirst(m, QUARN_SEL("annotation[encoding='application/x-tex']")))));
    if (t.empty()) t = std::string(base::TrimSpace(m->AttrOr("alttext")));
    if (t.empty()) continue;
    constexpr std::string_view kDisplay = "{\\displaystyle ";
    if (t.size() >= kDisplay.size() && t.starts_with(kDisplay)) {
      t.erase(0, kDisplay.size());
      if (t.ends_with("}")) t.pop_back();
    }
    std::string placeholder = "quarnmath" + std::to_string(tex.size()) + "x";
    std::string replacement;
    if (m->AttrOr("display") == "block") {
      tex.push_back("$$" + t + "$$");
      replacement = "<div>" + placeholder + "</div>";
    } else {
      tex.push_back("$" + t + "$");
      replacement = placeholder;
    }
    Node* target = m;
    Node* p = m->parent;
    if (p && p->IsElement() && (p->Is("span") || p->Is("div")) && p->FirstElementChild() == m &&
        p->LastElementChild() == m && p->HasAttr("style") && inlineHidden(p->AttrOr("style")))
      target = p;
    html::ReplaceWithHTML(target, replacement);
  }
  return tex;
}

bool hasMath(const html::Document& doc, const Context& ctx) {
  return html::FindFirst(doc.Root(), QUARN_SEL("math"), ctx) != nullptr;
}

std::string spliceMath(std::string markdown, const std::vector<std::string>& tex) {
  std::string out = std::move(markdown);
  for (size_t i = 0; i < tex.size(); ++i)
    out = base::ReplaceAll(out, "quarnmath" + std::to_string(i) + "x", tex[i]);
  return out;
}

// ---- tidy ----

namespace {

const lib::re::Regexp& emptyLink() {
  static const auto re = lib::re::MustCompile(R"((^|[^!])\[\]\([^)]*\))");
  return re;
}
const lib::re::Regexp& emptyBullet() {
  static const auto re = lib::re::MustCompile(R"(^\s*[-*]\s*$)");
  return re;
}
const lib::re::Regexp& quotedFence() {
  static const auto re = lib::re::MustCompile(R"(^((?:> ?)+)(```|~~~))");
  return re;
}

}  // namespace

namespace {

// Calls each(line) for every line of text (the pieces between newlines,
// so n newlines give n + 1 lines), without copying them.
template <typename F>
void forEachLine(std::string_view text, F each) {
  for (size_t pos = 0;;) {
    size_t nl = text.find('\n', pos);
    each(text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos));
    if (nl == std::string_view::npos) return;
    pos = nl + 1;
  }
}

}  // namespace

// Both passes below write their output line by line into one string: a
// long page's Markdown is not held once per line as well.
std::string quoteFences(std::string_view markdown) {
  std::string out;
  out.reserve(markdown.size());
  std::string prefix, marker;
  bool open = false, first = true;
  forEachLine(markdown, [&](std::string_view line) {
    if (!first) out.push_back('\n');
    first = false;
    if (!open) {
      auto m = quotedFence().FindStringSubmatch(line);
      if (!m.empty()) {
        prefix = *m[1];
        marker = *m[2];
        open = true;
      }
      out += line;
      return;
    }
    std::string_view trimmedPrefix = base::TrimRight(prefix, " ");
    size_t start = out.size();
    if (!line.starts_with(prefix) && line != trimmedPrefix) out += prefix;
    out += line;
    std::string_view content = std::string_view(out).substr(start);
    if (content.starts_with(prefix)) content.remove_prefix(prefix.size());
    if (base::TrimSpace(content).starts_with(marker)) open = false;
  });
  return out;
}

std::string tidyMarkdown(std::string markdown) {
  // Only a line after a quoted fence changes there.
  bool fenced =
      markdown.find("```") != std::string::npos || markdown.find("~~~") != std::string::npos;
  std::string text = fenced ? quoteFences(markdown) : std::move(markdown);
  markdown = std::string();
  while (emptyLink().MatchString(text)) {
    std::string next = emptyLink().ReplaceAllString(text, "$1");
    if (next == text) break;
    text = std::move(next);
  }
  // The lines kept are written back into text itself: a line is never
  // longer than what it was read from, so the write position stays behind
  // the read one, and a long page's Markdown is not held twice.
  // A hard line break (a line that ends in two spaces, as the converter
  // writes a br) keeps its two spaces when the next kept line goes on with
  // the paragraph; its dropped spaces leave room for them.
  size_t written = 0;
  bool inFence = false, any = false, hardBreak = false;
  int blankRun = 0;
  auto keep = [&](std::string_view line) {
    if (hardBreak && !line.empty()) {
      text[written++] = ' ';
      text[written++] = ' ';
    }
    hardBreak = false;
    if (any) text[written++] = '\n';
    any = true;
    std::memmove(text.data() + written, line.data(), line.size());
    written += line.size();
  };
  forEachLine(text, [&](std::string_view line) {
    std::string_view trimmed = base::TrimSpace(line);
    if (trimmed.starts_with("```") || trimmed.starts_with("~~~")) {
      inFence = !inFence;
      hardBreak = false;
      keep(line);
      return;
    }
    if (inFence) {
      keep(line);
      return;
    }
    if (emptyBullet().MatchString(line)) {
      hardBreak = false;
      return;
    }
    std::string_view right = base::TrimRight(line, " \t");
    if (right.empty()) {
      hardBreak = false;
      ++blankRun;
      if (blankRun > 1) return;
    } else {
      blankRun = 0;
    }
    keep(right);
    hardBreak = !right.empty() && line.substr(right.size()).starts_with("  ");
  });
  text.resize(written);
  base::TrimSpaceInPlace(text);
  return text;
}

}  // namespace quarn::extract
