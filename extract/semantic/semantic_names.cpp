// The class and id vocabulary: the tokens that name chrome and listings,
// how a class or id is cut into them, and the name tests that read them.
#include "extract/semantic/semantic_names.h"

#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/mode.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/vocabulary.h"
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

std::unordered_set<std::string> setOf(std::span<const seenWord> list) {
  std::unordered_set<std::string> set;
  for (const seenWord& w : list) set.insert(std::string(w.word));
  return set;
}

// The class and id vocabulary, each entry with where it was seen. A
// fragment is read anywhere in the lower-cased name, a compound in the
// name's tokens joined, a token as one token or two or three joined.
constexpr seenWord kChromeFragments[] = {
    {"footer", "readability-test-pages 001"},
    {"navheader", "news-gn1 3e28d03f-3cd2-4bfa-bf25-7b86c30f885b"},
    {"banner", "readability-test-pages aclu"},
    {"promo", "readability-test-pages aclu"},
    {"tooltip", "readability-test-pages archive-of-our-own"},
    {"breadcrumb", "readability-test-pages bug-1255978"},
    {"newsletter", "readability-test-pages aktualne"},
    {"sidebar", "readability-test-pages 001"},
    {"editsection", "readability-test-pages wikipedia"},
    {"headerlink", "readability-test-pages mercurial"},
    {"navbox", "readability-test-pages wikipedia"},
    {"copiable", "made"},
    {"nocontent", "readability-test-pages nytimes-1"},
    {"taboola", "readability-test-pages article-author-tag"},
    {"outbrain", "readability-test-pages ars-1"},
    {"zergnet", "readability-test-pages breitbart"},
    {"revcontent", "wcxb-dev 0178"},
};
constexpr seenWord kChromeCompounds[] = {
    {"skiplink", "readability-test-pages aclu"},
    {"navpanel", "wcxb-dev 0044"},
    {"socialshare", "readability-test-pages 002"},
    {"citethis", "made"},
    {"citationinfo", "made"},
    {"howtocite", "made"},
    {"mdprint", "wcxb-dev 4043"},
    {"printmodal", "wcxb-dev 4043"},
    {"printbutton", "readability-test-pages guardian-1"},
    {"printlink", "news-gn1 034f7376-18b6-43cc-b925-6d26399a3861"},
    {"printdialog", "wcxb-dev 0228"},
    // a media player's own controls and menus (play bar, caption settings)
    {"controlbar", "readability-test-pages bug-1255978"},
    {"bottombar", "readability-test-pages wikia"},
    {"bigplaybutton", "readability-test-pages bug-1255978"},
    {"settingscontainer", "readability-test-pages yahoo-2"},
    {"tracksettings", "readability-test-pages bug-1255978"},
    {"errorscreen", "readability-test-pages yahoo-3"},
    // left out of print and of the read-aloud player
    {"noprint", "readability-test-pages folha"},
    {"rsskip", "readability-test-pages folha"},
    // side columns named column first ("column-right-outer")
    {"columnleft", "readability-test-pages blogger"},
    {"columnright", "readability-test-pages blogger"},
};
constexpr seenWord kListingFragments[] = {
    {"recirc", "readability-test-pages article-author-tag"},
};
constexpr seenWord kListingCompounds[] = {
    {"relatedcontent", "readability-test-pages citylab-1"},
    {"latestposts", "news-gn1 86ed497b-c584-430b-94cc-d76771df3ca6"},
    {"contentlist", "readability-test-pages article-author-tag"},
};
// Chrome tokens besides the layout columns and a rating's names
// (vocabulary.cpp's "columns" and "ratings", which are chrome too).
constexpr seenWord kChromeTokens[] = {
    // a pagination's names as chrome, apart from vocabulary.cpp's
    // "pagination" list, which holds "paging" too: read as chrome it takes
    // a listing's page count line and costs the page's trimmed text
    // (wcxb-dev 2916)
    {"pagination", "readability-test-pages tumblr"},
    {"pager", "readability-test-pages aclu"},
    // shared widgets, cookie notices, sign-ups, rails and ads, the author's card
    {"share", "readability-test-pages 002"},
    {"sharing", "readability-test-pages buzzfeed-1"},
    {"social", "readability-test-pages aclu"},
    {"cookiebanner", "readability-test-pages engadget"},
    {"cookieconsent", "wcxb-dev 0003"},
    {"cookienotice", "readability-test-pages buzzfeed-1"},
    {"cookiebar", "wcxb-dev 0208"},
    {"cookiepolicy", "wcxb-dev 0219"},
    {"cookiepopup", "made"},
    {"cookiemodal", "wcxb-dev 0601"},
    {"cookiesettings", "wcxb-dev 0690"},
    {"cookiepreferences", "wcxb-dev 0089"},
    {"cookielaw", "wcxb-dev 0095"},
    {"gdpr", "readability-test-pages medicalnewstoday"},
    {"feedback", "readability-test-pages archive-of-our-own"},
    {"editthispage", "made"},
    {"editongithub", "wcxb-dev 0686"},
    {"editpage", "readability-test-pages wikipedia"},
    {"editlink", "wcxb-dev 0612"},
    {"subscribe", "readability-test-pages 002"},
    {"signup", "readability-test-pages aclu"},
    {"modal", "readability-test-pages archive-of-our-own"},
    {"popup", "readability-test-pages bug-1255978"},
    {"popover", "readability-test-pages article-author-tag"},
    {"login", "readability-test-pages archive-of-our-own"},
    {"signin", "readability-test-pages article-author-tag"},
    {"leftrail", "readability-test-pages lazy-image-2"},
    {"rightrail", "readability-test-pages breitbart"},
    {"siderail", "readability-test-pages article-author-tag"},
    {"navcol", "news-gn1 3e8ba553-aa5a-4d54-90f3-e22ed3456850"},
    {"navcolumn", "readability-test-pages webmd-1"},
    {"lastmod", "readability-test-pages wikipedia"},
    {"pagemeta", "wcxb-dev 0173"},
    {"postbottom", "readability-test-pages lazy-image-2"},
    // the offers and sign-in a paywall shows under a story's free part
    {"paywall", "traf-eval-dev 0a12df42d1764095989ab078ee0f940b"},
    {"donate", "readability-test-pages aclu"},
    {"donation", "readability-test-pages aclu"},
    {"membership", "readability-test-pages aclu"},
    {"advert", "readability-test-pages aktualne"},
    {"advertisement", "news-gn1 06c09282-5752-4084-b238-e8ab57aa37ba"},
    {"sponsor", "readability-test-pages bbc-1"},
    {"sponsored", "readability-test-pages ars-1"},
    {"ad", "readability-test-pages ars-1"},
    {"ads", "readability-test-pages bbc-1"},
    {"adslot", "readability-test-pages guardian-1"},
    {"adcontainer", "readability-test-pages article-author-tag"},
    {"copyright", "readability-test-pages 002"},
    {"authorinfo", "readability-test-pages cnet"},
    {"authorbio", "readability-test-pages ars-1"},
    {"authorbox", "news-gn1 46956db6-1eca-4c0c-9042-e1393610816f"},
    {"authorlist", "wcxb-dev 0386"},
    {"authorcontainer", "readability-test-pages iab-1"},
    {"authorcard", "wcxb-dev 0003"},
    {"disqus", "readability-test-pages breitbart"},
    {"review", "readability-test-pages mercurial"},
    {"reviews", "readability-test-pages ars-1"},
    {"reviewbar", "made"},
    {"quiz", "readability-test-pages buzzfeed-1"},
    {"quizzes", "wcxb-dev 0007"},
    {"carousel", "readability-test-pages aktualne"},
    {"ambox", "readability-test-pages wikipedia-3"},
    // the poster's card, signature and votes beside each post of a thread
    {"userinfo", "readability-test-pages folha"},
    {"userdetails", "news-gn1 4c2e30be-6544-4920-9992-889534d0b877"},
    {"userextras", "wcxb-dev 0403"},
    {"userbanner", "wcxb-dev 0513"},
    {"usertitle", "wcxb-dev 0403"},
    {"postprofile", "wcxb-dev 0535"},
    {"cauthorpane", "wcxb-dev 0543"},
    {"signature", "readability-test-pages folha"},
    {"postsignature", "wcxb-dev 0172"},
    {"votecell", "wcxb-dev 0172"},
    {"reactionsbar", "wcxb-dev 0403"},
    {"reputationscore", "wcxb-dev 0172"},
    {"authorstats", "wcxb-dev 0544"},
    {"authorfields", "wcxb-dev 0544"},
    // a post's own menu (share, edit, follow), its "last edited" line, the "click to expand"
    // toggles of the quotes in it and its count of likes
    {"postmenu", "readability-test-pages lifehacker-post-comment-load"},
    {"lastedit", "wcxb-dev 0513"},
    {"expandlink", "wcxb-dev 0513"},
    {"shrinklink", "wcxb-dev 0514"},
    {"quoteexpand", "wcxb-dev 0517"},
    {"postlikes", "readability-test-pages social-buttons"},
    // a blog platform's share and like buttons ("Like this: Like Loading...")
    {"sharedaddy", "readability-test-pages social-buttons"},
};
constexpr seenWord kListingTokens[] = {
    {"related", "readability-test-pages aclu"},
    {"postrelated", "wcxb-dev 0489"},
    {"relatedpages", "wcxb-dev 0074"},
    {"relatedposts", "readability-test-pages firefox-nightly-blog"},
    {"relatedarticles", "readability-test-pages article-author-tag"},
    {"relatedstories", "readability-test-pages aclu"},
    {"relatedtopics", "news-gn1 4a3cd9c0-153b-4e30-bf72-6c0cd5133e1e"},
    {"relatedentries", "traf-eval-dev hrjournal.de.trends"},
    {"relatedlinks", "readability-test-pages buzzfeed-1"},
    {"relatedproducts", "wcxb-dev 0005"},
    {"relateditems", "readability-test-pages heise"},
    {"relatedrecipes", "wcxb-dev 4163"},
    {"recommended", "readability-test-pages cnn"},
    {"recommendation", "readability-test-pages breitbart"},
    {"recommendations", "readability-test-pages aktualne"},
    {"alsolike", "wcxb-dev 2362"},
    {"mostpopular", "readability-test-pages article-author-tag"},
    {"mostread", "readability-test-pages folha"},
    {"mostsaved", "made"},
    {"mostviewed", "news-gn1 14eeee86-84e2-40c2-ac8c-42604bb4b60e"},
    {"trending", "readability-test-pages buzzfeed-1"},
    {"articlecard", "wcxb-dev 0003"},
    {"postcard", "wcxb-dev 0007"},
    {"teaser", "readability-test-pages folha"},
    {"cards", "readability-test-pages article-author-tag"},
    {"cardgrid", "wcxb-dev 0007"},
    {"cardlist", "wcxb-dev 0044"},
    // a shop's other products offered beside the one on the page
    {"upsell", "readability-test-pages medium-3"},
    {"upsells", "wcxb-dev 0003"},
    {"crosssell", "wcxb-dev 0608"},
    {"crosssells", "made"},
    // other threads of a forum under a thread
    {"similarcontents", "wcxb-dev 0518"},
    {"similarthreads", "wcxb-dev 0533"},
    {"similartopics", "wcxb-dev 4564"},
    {"similarquestions", "made"},
};
constexpr seenWord kTocTokens[] = {
    {"toc", "readability-test-pages mercurial"},
    {"tableofcontents", "readability-test-pages engadget"},
};
// The parts of a custom element's tag that make it chrome ("site-footer").
constexpr seenWord kChromeTagParts[] = {
    {"footer", "wcxb-dev 0066"},      {"nav", "wcxb-dev 0012"},
    {"toc", "wcxb-dev 0316"},         {"banner", "wcxb-dev 0012"},
    {"sidebar", "wcxb-dev 0316"},     {"breadcrumb", "wcxb-dev 0012"},
    {"breadcrumbs", "wcxb-dev 0374"}, {"feedback", "wcxb-dev 0671"},
};

constexpr wordList kNameLists[] = {
    {"chrome-fragments", kChromeFragments},
    {"chrome-compounds", kChromeCompounds},
    {"listing-fragments", kListingFragments},
    {"listing-compounds", kListingCompounds},
    {"chrome-tokens", kChromeTokens},
    {"listing-tokens", kListingTokens},
    {"toc-tokens", kTocTokens},
    {"chrome-tag-parts", kChromeTagParts},
};

const std::unordered_set<std::string>& chromeTokens() {
  static const auto set = [] {
    auto out = setOf(kChromeTokens);
    for (const auto* also : {&columnTokens(), &ratingTokens()})
      out.insert(also->begin(), also->end());
    return out;
  }();
  return set;
}

const std::unordered_set<std::string>& listingTokens() {
  static const auto set = setOf(kListingTokens);
  return set;
}

const std::unordered_set<std::string>& tocTokens() {
  static const auto set = setOf(kTocTokens);
  return set;
}

const std::unordered_set<std::string>& chromeTagParts() {
  static const auto set = setOf(kChromeTagParts);
  return set;
}

bool containsAny(std::string_view text, std::span<const seenWord> list) {
  for (const seenWord& e : list)
    if (text.find(e.word) != std::string_view::npos) return true;
  return false;
}

}  // namespace

std::span<const wordList> semantic_detail::nameLists() {
  return kNameLists;
}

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
  if (tag.find('-') == std::string_view::npos) return false;  // one part: no part after the first
  auto parts = base::Split(base::ToLower(tag), "-");
  for (size_t i = 1; i < parts.size(); ++i)
    if (chromeTagParts().contains(parts[i])) return true;
  return false;
}

namespace {

std::string elementName(const Node* e) {
  return e->AttrOr("class") + " " + e->AttrOr("id");
}

bool tocNamed(const std::string& name) {
  return hasChromeToken(tocTokens(), nameTokens(base::ToLower(name)));
}

// namedKind from what e's name gives: its kind, and (asked only when that
// is "") whether it names a table of contents.
template <class Toc>
std::string kindOf(const Node* e, std::string_view pageURL, const std::string& kind, Toc toc) {
  if (!kind.empty()) return kind;
  if (tagIsChrome(e->Tag())) return "chrome";
  if (toc() && inPageLinksOnly(e, pageURL)) return "chrome";
  return "";
}

}  // namespace

std::string namedKind(const Node* e, std::string_view pageURL) {
  std::string name = elementName(e);
  return kindOf(e, pageURL, nameKind(name), [&] { return tocNamed(name); });
}

std::string namedKinds::of(const Node* e, std::string_view pageURL) {
  // Attr("class") and Attr("id") in one look over the attributes.
  const std::string *cls = nullptr, *id = nullptr;
  for (const auto& at : e->attrs)
    if (!cls && at.name == "class")
      cls = &at.value;
    else if (!id && at.name == "id")
      id = &at.value;
  std::string_view c = cls ? std::string_view(*cls) : std::string_view();
  std::string_view i = id ? std::string_view(*id) : std::string_view();
  if (!last_ || c != last_class_ || i != last_id_) {
    std::string name = elementName(e);
    auto it = known_.find(name);
    if (it == known_.end()) {
      if (known_.size() >= kKept) return namedKind(e, pageURL);
      answer a{nameKind(name)};
      if (a.kind.empty()) a.toc = tocNamed(name);
      it = known_.emplace(std::move(name), std::move(a)).first;
    }
    last_ = &it->second;
    last_class_ = c;
    last_id_ = i;
  }
  const answer& a = *last_;
  return kindOf(e, pageURL, a.kind, [&] { return a.toc; });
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
