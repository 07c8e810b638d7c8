// The class and id vocabulary: the tokens that name chrome and listings,
// how a class or id is cut into them, and the name tests that read them.
#include <array>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/semantic/semantic.h"
#include "extract/semantic/semantic_impl.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/selection.h"
#include "lib/url/url.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace semantic_detail {

std::string_view afterShortPrefix(std::string_view piece) {
  size_t i = 0;
  while (i < piece.size() && piece[i] >= 'a' && piece[i] <= 'z') ++i;
  if (i == 0 || i > 3 || i == piece.size() || piece[i] < 'A' || piece[i] > 'Z') return {};
  return piece.substr(i);
}

}  // namespace semantic_detail

using namespace semantic_detail;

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

}  // namespace quarn::extract
