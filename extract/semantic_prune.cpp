// Chrome pruning: the fixed sequence of passes run over the content root.
//
// Structural passes first (embeds, forms, buttons, spacers, hidden text,
// asides), then in mode "clean" the name-based passes (grid sidebars,
// comments, named chrome, feedback phrases), then link blocks with the
// hub-page test, and finally layout tables and orphan headings.
#include <cctype>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extract/codeblocks.h"
#include "extract/pipeline_internal.h"
#include "extract/semantic.h"
#include "extract/semantic_impl.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/selection.h"
#include "lib/json/json.h"
#include "lib/re/re.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;
using namespace semantic_detail;

namespace semantic_detail {

// Whether heading h reads as a short kicker ("Editorial", "True liberal")
// before its linked headline a, which ends the heading.
bool kickerBefore(const Node* h, const Node* a) {
  std::string ht = normalizeText(h->Text()), at = normalizeText(a->Text());
  int all = wordsIn(ht), linked = wordsIn(at);
  return linked >= 2 && all - linked <= 3 && ht.ends_with(" " + at);
}

// The headline of card e: its first heading, or the next one when the
// first is a short label of three words or fewer with no link of its own
// (a category tag, "Taxes", set as a heading above the headline).
// One walk that stops at the headline, as the card tests run on every
// child of every block.
const Node* cardHeadline(const Node* e) {
  const Node* first = nullptr;
  const Node* h = e->NextInTree(e);
  while (h) {
    if (!isHeading(h)) {
      h = h->NextInTree(e);
      continue;
    }
    if (first) return h;
    first = h;
    if (wordsIn(h->Text()) > 3 || html::Has(h, QUARN_SEL("a[href]")) ||
        html::Closest(h, QUARN_SEL("a[href]")))
      return h;
    h = h->NextSkippingChildren(e);  // a heading nested in the label is part of it
  }
  return first;
}

// Whether every word of heading h lies in links to the address of its
// first link a: a headline written once per screen size ("full", "medium"
// and "small" copies side by side), each copy linked to the same story.
bool linkedCopiesOnly(const Node* h, const Node* a) {
  std::string href = a->AttrOr("href");
  bool copies = false;
  for (const Node* n = h->NextInTree(h); n; n = n->NextInTree(h)) {
    if (n->IsElement() && n->Is("a") && n != a) {
      if (n->AttrOr("href") != href) return false;
      copies = true;
    }
    if (!n->IsText() || wordsIn(n->data) == 0) continue;
    // The link around this text, looked for within the heading only.
    const Node* l = n->parent;
    while (!(l->Is("a") && l->Attr("href"))) {
      if (l == h) return false;
      l = l->parent;
    }
    if (l->AttrOr("href") != href) return false;
  }
  return copies;
}

bool teaserHeadingLinked(const Node* e) {
  const Node* h = cardHeadline(e);
  if (!h) return false;
  const Node* link = nullptr;
  if (html::Is(e, QUARN_SEL("a[href]"))) {
    link = e;
  } else {
    const Node* a = html::FindFirst(h, QUARN_SEL("a[href]"));
    if (a && (normalizeText(a->Text()) == normalizeText(h->Text()) || kickerBefore(h, a) ||
              linkedCopiesOnly(h, a))) {
      link = a;
    } else {
      for (const Node* p = h->parent; p; p = p->parent) {
        if (p->Is("a")) {
          link = p;
          break;
        }
        if (p == e) break;
      }
    }
  }
  if (!link) return false;
  std::string href = link->AttrOr("href");
  return !href.empty() && !href.starts_with("#");
}

// The widest screen class ("sm" 1 to "2xl" 5) a breakpoint prefix names,
// or 0.
static int breakpointOf(std::string_view bp) {
  static constexpr std::string_view kNames[] = {"sm", "md", "lg", "xl", "2xl"};
  for (int i = 0; i < 5; ++i)
    if (bp == kNames[i]) return i + 1;
  return 0;
}

// The widest breakpoints from which a class list's utility classes hide
// its element ("md:hidden", "d-lg-none", "hidden-lg", "mobile-only") and
// show it ("lg:block", "d-md-flex"); 0 where none does.
struct BreakpointDisplay {
  int hide_from = 0;
  int show_from = 0;
};

static BreakpointDisplay breakpointDisplay(std::string_view c) {
  static const std::unordered_set<std::string> markers = {
      "hidden-md",       "hidden-lg",    "hidden-desktop", "hide-desktop",   "hide-for-large",
      "hide-for-medium", "mobile-only",  "show-mobile",    "visible-mobile", "show-for-small-only",
      "hidden-md-up",    "hidden-lg-up", "hidden-up-md",   "hidden-up-lg"};
  static const std::unordered_set<std::string> shows = {
      "block", "flex", "grid", "inline", "inline-block", "inline-flex", "table", "contents"};
  int hideFrom = 0, showFrom = 0;
  for (auto& piece : base::Fields(c)) {
    std::string_view p = piece;
    if (p.starts_with("!")) p.remove_prefix(1);
    std::string t = base::ToLower(p);
    if (markers.contains(t)) {
      hideFrom = std::max(hideFrom, 3);
      continue;
    }
    // Tailwind: "md:hidden", "lg:block".
    if (size_t colon = t.find(':'); colon != std::string::npos && colon + 1 < t.size()) {
      int bp = breakpointOf(std::string_view(t).substr(0, colon));
      std::string_view what = std::string_view(t).substr(colon + 1);
      if (bp == 0) continue;
      if (what == "hidden") hideFrom = std::max(hideFrom, bp);
      if (shows.contains(std::string(what))) showFrom = std::max(showFrom, bp);
      continue;
    }
    // Bootstrap: "d-md-none", "d-xl-block".
    if (t.starts_with("d-")) {
      size_t dash = t.find('-', 2);
      if (dash == std::string::npos) continue;
      int bp = breakpointOf(std::string_view(t).substr(2, dash - 2));
      std::string_view what = std::string_view(t).substr(dash + 1);
      if (bp == 0) continue;
      if (what == "none") hideFrom = std::max(hideFrom, bp);
      if (shows.contains(std::string(what))) showFrom = std::max(showFrom, bp);
    }
  }
  return {hideFrom, showFrom};
}

bool narrowScreenOnly(std::string_view c) {
  auto d = breakpointDisplay(c);
  return d.hide_from > 0 && d.show_from < d.hide_from;
}

bool wideScreenShown(std::string_view c) {
  auto d = breakpointDisplay(c);
  return d.show_from > 0 && d.show_from > d.hide_from;
}

}  // namespace semantic_detail

namespace {

using NodeSet = std::unordered_set<const Node*>;

struct candidate {
  std::string rule;
  Node* sel;
};

const std::unordered_set<std::string>& srOnlyTokens() {
  static const std::unordered_set<std::string> set = {
      "sr-only", "visually-hidden", "visuallyhidden", "screen-reader-text", "screen-reader-only"};
  return set;
}

const std::unordered_set<std::string>& hiddenTokens() {
  static const std::unordered_set<std::string> set = {
      "hidden", "d-none", "is-hidden", "js-hidden", "u-hidden", "hide", "invisible"};
  return set;
}

const std::unordered_set<std::string>& protectedTags() {
  static const std::unordered_set<std::string> set = {
      "a",     "code", "em",      "strong", "b",  "i",  "cite", "abbr", "time",
      "label", "main", "article", "h1",     "h2", "h3", "h4",   "h5",   "h6"};
  return set;
}

const lib::re::Regexp& videoEmbed() {
  static const auto re = lib::re::MustCompile(
      R"(^(?:https?:)?//(?:www\.)?(?:(?:youtube\.com|youtube-nocookie\.com)/embed/([A-Za-z0-9_-]{6,})|player\.vimeo\.com/video/([0-9]+)))");
  return re;
}

const lib::re::Regexp& gridClass() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^(?:col-(?:([a-z]+)-)?(\d{1,2})|span(\d{1,2})|(small|medium|large|xlarge|xxlarge)-(\d{1,2}))$)");
  return re;
}

const lib::re::Regexp& commentName() {
  static const auto re = lib::re::MustCompile("(?i)comment|comentarios|kommentare");
  return re;
}

const lib::re::Regexp& feedbackPhrase() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^\W*(was this (page|article|content|section|information|guide|answer) (helpful|useful)|did you find (this|what you)|rate this (page|article)|help us improve|how (can|could) we (improve|make this)|thanks? (you )?for your feedback|send (us )?feedback|give feedback|sign up (for|to) (our |the )?(email|newsletter|updates)|subscribe (to|for) (our |the |receive |get )|(get|receive) (email )?notifications|get (the )?latest (news|updates)|stay (up to date|informed|connected)|share this (page|article|post)|cite this (page|work|article)|(next|previous|prev|up)\s*:\s*\S))");
  return re;
}

// Appeals that close a story: a newsletter's sign-up line ("Sign up to
// our fortnightly health newsletter", "Was this newsletter forwarded to
// you?") and a request to support the site ("If you believe stories like
// this matter, please consider pitching in", "Support our mission").
const lib::re::Regexp& appealPhrase() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^\W*(sign up (for|to) (our |the |my )?(\w+ ){0,4}(e-?mail|newsletter|updates|round-?up|digest)s?\b|sign up (for|to) (our|the|my) .{0,60}\binbox\b|was this (newsletter|e-?mail) forwarded|subscribe (to|for) (e-?mail|our|the|my) (\w+ ){0,3}(newsletter|updates|digest)s?\b|if (you|you.re|you are) (liked|enjoyed|enjoying|found|find|believe|value|appreciate)\b.{0,80}?\b((please )?consider (supporting|donating|pitching in|making a (donation|gift)|liking|subscribing|becoming a (member|subscriber|supporter|patron))|ask for your support)|(please )?consider (supporting|donating|pitching in|making a (donation|gift)) (us|our|my|this|what|to)\b|(want|like) to support (us|our|my|this)\b|support (our|my) (work|mission|journalism|reporting)\b|the best way to support (us|our|my|this)\b))");
  return re;
}

// A site's note on how it is paid or whose views it prints: affiliate
// links and commissions ("Purchases made through our links may earn us a
// commission", "This article includes affiliate links") and "The views
// expressed ... are their own". Read anywhere in a short block, as such a
// note often opens with a label or a line about the editors.
const lib::re::Regexp& disclosurePhrase() {
  static const auto re = lib::re::MustCompile(
      R"((?i)\b((we|i|may|might|could|will)( may| might| could)? (earn|receive|get|make)( us| me)?( an?)?( small| affiliate)? (commissions?|compensation|kick ?back)\b|(may|might) (contain|include|feature) affiliate links|(i|we) use affiliate links|(article|post|page|site|content|story|video|review|guide)s? (contains?|includes?|has|uses?) affiliate links|(we|i) (may|might) be compensated|views expressed (by|on|in|here)\b.{0,80}\b(own|not necessarily)\b))");
  return re;
}

// A story's tags or sections as a line of links after a label ("Tags:
// DNS, outages", "Posted in Recipes", "Filed under Politics").
const lib::re::Regexp& taxonomyLabel() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^\W*((tags?|topics?|categor(y|ies))\s*:|(tagged( with| in| as)?|filed (under|in)|posted in)\b:?)\s*\w)");
  return re;
}

// A thread's invitation to sign in before taking part ("You must log in
// or register to reply here.", "Create an account or sign in to
// comment", "Join to see ...").
const lib::re::Regexp& signInPhrase() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^\W*((you must|you need to|please) (be (a member|logged in|signed in)|log ?in|sign ?in|register)\b.{0,40}?\bto (reply|comment|post|answer|leave a (comment|reply)|join)\b|create an account or (sign|log) ?in\b|(log ?in|sign ?in) or (register|sign up) to (reply|comment|post)\b|join to see\b))");
  return re;
}

// The label an ad slot carries ("Advertisement", "ADVERTISING", "Anzeige",
// "Story continues below advertisement"), left behind once the ad went.
const lib::re::Regexp& adLabel() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^\W*(advertisement|advertising|anzeige|werbung|publicit(e|é)|publicidad|pubblicit(a|à)|reklama|(story|article|text|content) continues (below|after)( this)? (advertisement|ad))\W*$)");
  return re;
}

const lib::re::Regexp& postNavLabel() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^\W*(previous|prev|next|older|newer)\s+(article|post|story|entry)s?\W*$)");
  return re;
}

const lib::re::Regexp& skipLinkPhrase() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^(jump|skip)( (down|directly|straight))? to( the)? (main |page |primary |article )?(content|navigation|nav|menu|search|footer|article|text|sidebar)$)");
  return re;
}

// Headings that name what follows as other stories of the site ("Related",
// "More from ...", "Most read"; a heading of only "Featured" over cards
// for other pages).
const lib::re::Regexp& recircPhrase() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^\W*(related|recommended|you (may|might) (also )?(like|enjoy|be interested)|(you'?ll|you will) also (like|love)|more (from|stories|like this|to explore|for you)|trending|(most )?popular|latest (news|posts|articles|stories)|explore more|read next|read more\W*$|read more (from|by)\b|more by\b|watch next|up next|next up|keep (exploring|reading)|discover more|also of interest|similar (articles|posts|stories|recipes|products|threads|topics|questions|discussions)|in case you missed|what to read next|latest\b|top stories|editor'?s (picks|choice)|top picks|most (read|viewed|shared|emailed|commented)|more \w+( \w+)?\W*$|also read|don'?t miss|around the web|from (around )?the web|promoted (links|stories|content)|recent (posts|articles|stories|news|slide ?shows|videos|galleries)|featured (stories|articles|posts|slide ?shows|videos|galleries)|featured\W*$|more on this (story|topic)|partner offers|other (\w+ )?(stories|articles|posts|news|columns|videos)\W*$|(categories|archives|tags|recent comments)\W*$|if you (liked|enjoyed) this\b.*\byou (may|might|will) (also )?(like|enjoy)|other \w+ you (may|might) (find|like|enjoy)|on a related note))");
  return re;
}

const lib::re::Regexp& permalinkSymbols() {
  static const auto re =
      lib::re::MustCompile(R"(^[\s\x{00B6}#\x{00A7}\x{1F517}\x{2693}\x{FE0E}]*$)");
  return re;
}
const lib::re::Regexp& permalinkWords() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^(permalink|anchor|link to this (heading|section)|direct link.*)$)");
  return re;
}
const lib::re::Regexp& permalinkLabel() {
  static const auto re =
      lib::re::MustCompile(R"((?i)^(permalink|anchor|link to|go to|direct link|copy link))");
  return re;
}

int breakpointRank(const std::string& name) {
  static const std::unordered_map<std::string, int> ranks = {
      {"", 0},      {"xs", 0},     {"mob", 0},  {"mobile", 0},  {"phone", 0},
      {"small", 0}, {"sm", 1},     {"tab", 1},  {"tablet", 1},  {"medium", 1},
      {"md", 2},    {"lg", 3},     {"desk", 3}, {"desktop", 3}, {"large", 3},
      {"xl", 4},    {"xlarge", 4}, {"xxl", 5},  {"xxlarge", 5}};
  auto it = ranks.find(name);
  return it == ranks.end() ? 2 : it->second;
}

const html::Selector& headings() {
  return QUARN_SEL("h1, h2, h3, h4, h5, h6");
}

// Tells trace of an element a pass keeps or changes on purpose.
void report(const std::string& reason, Node* n, const DropTraceFunc& trace) {
  if (trace) trace(reason, html::Selection(n));
}

bool insideAny(const Node* n, const std::optional<NodeSet>& set) {
  if (!set || set->empty()) return false;
  for (const Node* p = n->parent; p; p = p->parent)
    if (set->contains(p)) return true;
  return false;
}

// The slide counter "k/N" or "k of N" opening text as (k, N); (-1, -1)
// when the text does not open with one.
std::pair<long, long> slideCounter(std::string_view t) {
  t = base::TrimSpace(t);
  auto number = [&t]() -> long {
    size_t i = 0;
    long v = 0;
    while (i < t.size() && i < 6 && t[i] >= '0' && t[i] <= '9') v = v * 10 + (t[i++] - '0');
    if (i == 0) return -1;
    t.remove_prefix(i);
    return v;
  };
  constexpr std::pair<long, long> none{-1, -1};
  long k = number();
  if (k < 1) return none;
  t = base::TrimSpace(t);
  if (t.starts_with("/"))
    t.remove_prefix(1);
  else if (t.starts_with("of "))
    t.remove_prefix(3);
  else
    return none;
  t = base::TrimSpace(t);
  long n = number();
  if (n < k || (!t.empty() && t[0] >= '0' && t[0] <= '9')) return none;
  return {k, n};
}

const lib::re::Regexp& timeLabel() {
  static const auto re = lib::re::MustCompile(
      R"((?i)^(\d{1,2}[:h]\d{2}|\d{1,3}\s?(m|min|mins|h|hr|hrs|d)( ago)?|\d{1,3} (seconds?|minutes?|mins?|hours?|hrs?|days?) ago)$)");
  return re;
}

// Whether the first text of e reads a time: a clock time ("14:44") as a
// link (each entry's permalink), or, linked or not, an age such as "52m",
// "1h" or "3 hours ago". A feed's entries open so.
bool opensWithTime(const Node* e) {
  const Node* t = e->NextInTree(e);
  while (t && !(t->IsText() && !base::TrimSpace(t->data).empty())) t = t->NextInTree(e);
  if (!t) return false;
  std::string_view v = base::TrimSpace(t->data);
  if (v.size() > 20 || !timeLabel().MatchString(v)) return false;
  bool clock = v.find_first_of(":h") != std::string_view::npos && v.size() <= 5 && v[0] >= '0' &&
               v[0] <= '9' && v.back() >= '0' && v.back() <= '9';
  if (!clock) return true;
  const Node* a = html::Closest(t->parent, QUARN_SEL("a"));
  return a && e->Contains(a);
}

bool nestedList(const Node* e) {
  return html::Closest(e->parent, QUARN_SEL("ul, ol, dl")) != nullptr;
}

bool inControlledPanel(const Node* e, const std::unordered_set<std::string>& set) {
  for (const Node* p = e; p && p->IsElement(); p = p->parent) {
    if (p->Is("body")) return false;
    if (const std::string* id = p->Attr("id"); id && set.contains(*id)) return true;
  }
  return false;
}

const lib::re::Regexp& relatedHeading() {
  static const auto re = lib::re::MustCompile(R"((?i)^\W*related)");
  return re;
}

// In mode "complete" a "Related ..." heading still introduces its list
// (such a list is what that mode is for); the other recirculation
// headings ("Latest", "More from", "Most popular") mark what follows as
// other stories in both modes.
bool recircHeading(const Node* h, const Mode& mode) {
  const std::string full = h->Text();
  std::string_view text = base::TrimSpace(full);
  if (mode != kModeClean && relatedHeading().MatchString(text)) return false;
  return recircPhrase().MatchString(text);
}

// The first text node below n holding a word, depth first.
const Node* firstText(const Node* n) {
  for (const Node* c = n->NextInTree(n); c; c = c->NextInTree(n))
    if (c->IsText() && wordsIn(c->data) >= 1) return c;
  return nullptr;
}

// The last text node below n holding a word, walked from the end.
const Node* lastText(const Node* n) {
  const Node* c = n->last_child;
  while (c) {
    if (c->IsText() && wordsIn(c->data) >= 1) return c;
    if (c->last_child) {
      c = c->last_child;
      continue;
    }
    while (c != n && !c->prev_sibling) c = c->parent;
    if (c == n) return nullptr;
    c = c->prev_sibling;
  }
  return nullptr;
}

bool startsWithHeading(const Node* e, const Mode& mode) {
  const Node* t = firstText(e);
  if (!t) return false;
  for (const Node* p = t->parent; p; p = p->parent) {
    if (p == e) return false;
    if (isHeading(p)) return !recircHeading(p, mode);
  }
  return false;
}

bool ignorable(const Node* q) {
  if (html::Is(q, QUARN_SEL("a, button, hr, br, img, picture, figure, svg, span, script, style")))
    return true;
  return countWords(q) == 0 && !html::Has(q, headings());
}

// The block that introduces e: the nearest element before it that is not
// ignorable, walking up at most eight levels and stopping at body, main
// and article; null when there is none.
const Node* introducer(const Node* e) {
  const Node* cur = e;
  for (int level = 0; level < 8; ++level) {
    if (!cur || !cur->IsElement() || html::Is(cur, QUARN_SEL("body, main, article")))
      return nullptr;
    const Node* q = cur->PrevElementSibling();
    while (q && ignorable(q)) q = q->PrevElementSibling();
    if (q) return q;
    cur = cur->parent;
  }
  return nullptr;
}

// The heading an introducing block amounts to: the block itself, or the
// headings of a block with at most two words besides them (the first or
// the last of them); null otherwise.
const Node* introducingHeading(const Node* q, bool last) {
  if (isHeading(q)) return q;
  auto hs = html::Find(q, headings());
  if (hs.empty()) return nullptr;
  int rest = countWords(q);
  for (Node* h : hs) rest -= countWords(h);
  return rest <= 2 ? (last ? hs.back() : hs.front()) : nullptr;
}

// A short paragraph that labels the list after it as other stories
// ("If you liked this post you might also like:"), as a recirculation
// heading would.
bool recircLabel(const Node* q, const Mode& mode) {
  return q->Is("p") && countWords(q) <= 15 && recircHeading(q, mode);
}

// A heading that is wholly a link to another page ("Diets" over a box of
// that section's stories) names a section of the site, not a part of the
// story.
bool sectionLinkHeading(const Node* h) {
  int w = countWords(h);
  if (w == 0 || w > 6 || linkWords(h) < w) return false;
  const Node* a = html::FindFirst(h, QUARN_SEL("a[href]"));
  return a && !a->AttrOr("href").starts_with("#");
}

bool introduced(const Node* e, const Mode& mode) {
  const Node* q = introducer(e);
  if (!q) return false;
  if (recircLabel(q, mode)) return false;
  if (!isHeading(q) && q->Is("p") &&
      (countWords(q) >= 3 || base::TrimSpace(q->Text()).ends_with(":")))
    return true;
  const Node* h = introducingHeading(q, false);
  return h && !recircHeading(h, mode) && !sectionLinkHeading(h);
}

// Whether a "related", "latest" or "more from" heading introduces e:
// a heading child e starts with, or the one before it (as introduced
// finds it).
bool recircIntroduced(const Node* e, const Mode& mode) {
  if (const Node* t = firstText(e))
    for (const Node* p = t->parent; p && p != e; p = p->parent)
      if (isHeading(p) && p->parent == e) return recircHeading(p, mode);
  const Node* q = introducer(e);
  if (q && recircLabel(q, mode)) return true;
  const Node* h = q ? introducingHeading(q, true) : nullptr;
  return h && recircHeading(h, mode);
}

bool isPermalink(const Node* a) {
  const std::string full = a->Text();
  std::string_view text = base::TrimSpace(full);
  if (permalinkSymbols().MatchString(text) || permalinkWords().MatchString(text)) return true;
  if (permalinkLabel().MatchString(a->AttrOr("aria-label")) ||
      permalinkLabel().MatchString(a->AttrOr("title")))
    return text.size() < 3;
  return false;
}

// A framework's own hiding class: a short lower-case prefix and "Hide" or
// "Hidden" ("ipsHide", "jsHidden"), as the plain "hide" and "hidden" are.
bool prefixedHideClass(std::string_view c) {
  std::string_view rest = afterShortPrefix(c);
  return rest == "Hide" || rest == "Hidden";
}

std::pair<bool, bool> hiddenClasses(std::string_view c) {
  bool sr = false, hiding = false;
  for (auto& piece : base::Fields(c)) {
    std::string_view p = piece;
    if (p.starts_with("!")) p.remove_prefix(1);
    std::string lower = base::ToLower(p);
    if (srOnlyTokens().contains(lower)) sr = true;
    if (hiddenTokens().contains(lower) || prefixedHideClass(p)) hiding = true;
  }
  return {sr, hiding};
}

// Whether a class names its element as the panel of a tab, an accordion
// or a question and answer list ("tab-pane", "tabs__panel",
// "accordion-body", "faq__answer"): text the page shows on a click.
bool panelNamed(std::string_view classes) {
  static constexpr std::string_view kPanels[] = {
      "tabpane",       "tabpanel",       "tabspanel",        "tabcontent",
      "accordionbody", "accordionpanel", "accordioncontent", "faqanswer"};
  for (auto& c : base::Fields(classes)) {
    std::string joined;
    for (const std::string& t : nameTokens(base::ToLower(c))) joined += t;
    for (std::string_view k : kPanels)
      if (base::Contains(joined, k)) return true;
  }
  return false;
}

bool isCollapsedContent(const Node* e, std::string_view v, bool h,
                        const std::unordered_set<std::string>& set) {
  if (h && base::EqualFold(v, "until-found")) return true;
  if (const std::string* id = e->Attr("id"); id && set.contains(*id)) return true;
  if (e->AttrOr("role") == "tabpanel" || panelNamed(e->AttrOr("class")) || tabbedPanel(e))
    return true;
  return html::Closest(e, QUARN_SEL("details, [data-foldout]")) != nullptr;
}

std::unordered_set<std::string> controlledIDs(const html::Document& doc, const Context& ctx) {
  std::unordered_set<std::string> set;
  for (Node* e : html::Find(doc.Root(), QUARN_SEL("[aria-controls]"), ctx))
    for (auto& id : base::Fields(e->AttrOr("aria-controls"))) set.insert(id);
  return set;
}

std::string escapeHTML(std::string_view s) {
  std::string out;
  for (char c : s) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '\'':
        out += "&#39;";
        break;
      case '"':
        out += "&#34;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

// Whether the page describes a product for sale in its structured data
// (JSON-LD, microdata or Open Graph): its reviews and ratings are then
// part of what it is about.
bool productPage(const html::Document& doc) {
  static const auto ld = lib::re::MustCompile(R"re("@type"\s*:\s*\[?\s*"Product")re");
  for (Node* s : html::Find(doc.Root(), QUARN_SEL("script[type='application/ld+json']")))
    if (ld.MatchString(s->Text())) return true;
  return html::FindFirst(doc.Root(), QUARN_SEL("[itemtype$='schema.org/Product'], "
                                               "meta[property='og:type'][content=product]")) !=
         nullptr;
}

// Whether e's name reads as chrome only through the name tokens that
// `through` picks: without them no kind is left, and one of them is there.
template <class Pick>
bool namedOnlyThrough(const Node* e, const Pick& through) {
  std::string name = base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id"));
  std::string rest;
  bool picked = false;
  for (const std::string& t : nameTokens(name)) {
    if (through(t))
      picked = true;
    else
      rest += t + " ";
  }
  return picked && nameKind(rest).empty();
}

// Whether a name reads as chrome only through its review and rating words.
bool reviewNamedOnly(const Node* e) {
  return namedOnlyThrough(e, [](const std::string& t) {
    return base::Contains(t, "review") || base::Contains(t, "rating");
  });
}

// Whether a name reads as chrome only through a word for the column it is
// laid out in ("leftcol", "game_area_rightCol"): where a block sits says
// nothing of what it holds, and on a product page the columns beside the
// gallery hold the summary and the specifications.
bool columnNamedOnly(const Node* e) {
  static const std::unordered_set<std::string> kColumns = {
      "leftcol",     "rightcol",    "thirdcol",   "leftcolumn",
      "rightcolumn", "thirdcolumn", "columnleft", "columnright"};
  return namedOnlyThrough(e, [](const std::string& t) { return kColumns.contains(t); });
}

// The working record of one pruning run.
struct pruner {
  Node* root = nullptr;
  html::Document* doc = nullptr;
  std::string page_url;
  Mode mode;
  std::string title, og_title;
  std::unordered_set<std::string> controlled;
  wordCache word_tallies;
  int root_words = 0;
  bool hub = false;
  bool product = false;      // a product page: its reviews are content
  bool judging_hub = false;  // set while hubPage collects its candidates
  // Its teaser grids are the page (a shop's collection): they stay.
  bool entries_page = false;
  std::optional<NodeSet> non_menu_links;
  std::optional<NodeSet> comments;
  const DropTraceFunc* trace = nullptr;  // never null while the run lasts
  const Context* ctx = nullptr;          // the same

  void drop(const std::string& reason, Node* e) const { extract::drop(reason, e, *trace); }
  void report(const std::string& reason, Node* e) const { extract::report(reason, e, *trace); }

  // Ends early once the run's context ends: the run then stops at its
  // next check, and what a pass did with part of the list is not used.
  std::vector<Node*> find(const html::Selector& sel) const { return html::Find(root, sel, *ctx); }
  int count(const Node* e) const { return word_tallies.count(e); }
  double density(const Node* e) const { return word_tallies.density(e); }

  bool bulk(const Node* e) const {
    if (e == root) return true;
    return root_words >= 1 && static_cast<double>(count(e)) / root_words >= 0.5;
  }
  bool named(const Node* e) const { return chromeNamed(e, mode); }

  bool hasProse(const Node* e, int n) const {
    for (Node* p : html::Find(e, QUARN_SEL("p, li, dd, blockquote")))
      if (word_tallies.count(p) - word_tallies.linkCount(p) >= n) return true;
    return false;
  }

  double hubShare(const std::vector<candidate>& cands, int w) const {
    if (w == 0) return 0;
    NodeSet set;
    for (auto& c : cands) set.insert(c.sel);
    long sum = 0;
    for (auto& c : cands) {
      bool nested = false;
      for (const Node* p = c.sel->parent; p && !nested; p = p->parent)
        if (set.contains(p)) nested = true;
      if (!nested) sum += count(c.sel);
    }
    return static_cast<double>(sum) / w;
  }

  // Whether the root keeps an article of its own beside the candidates:
  // prose outside them of at least 100 words and a share of their words
  // (a quarter by default). A hub page's listings have little beside them.
  // With bareLinks, the candidates must also be bare link lists (their own
  // prose under a quarter of their words), as menus and link widgets are
  // and teasers with blurbs are not.
  bool articleBeside(const std::vector<candidate>& cands, double share = 0.25,
                     bool bareLinks = false) const {
    if (cands.empty()) return false;
    StatsTable m;
    tallyTree(root, m);
    auto stats = [&](const Node* n) {
      const Stats* st = m.find(n);
      return st ? *st : Stats{};
    };
    NodeSet set;
    for (auto& c : cands) set.insert(c.sel);
    long insideProse = 0, insideWords = 0;
    for (auto& c : cands) {
      bool nested = false;
      for (const Node* p = c.sel->parent; p && !nested; p = p->parent)
        if (set.contains(p)) nested = true;
      if (nested) continue;
      insideProse += stats(c.sel).prose;
      insideWords += stats(c.sel).words;
    }
    if (bareLinks && insideProse >= 0.25 * insideWords) return false;
    long outside = stats(root).prose - insideProse;
    return outside >= 100 && outside >= share * insideWords;
  }

  // Whether the root holds at least n words of prose outside the nodes and
  // outside blocks named as chrome or listings (which go in a later pass).
  bool proseBeside(const std::vector<Node*>& nodes, long n) const {
    StatsTable m;
    tallyTree(root, m);
    auto prose = [&](const Node* e) {
      const Stats* st = m.find(e);
      return st ? st->prose : 0;
    };
    NodeSet skip(nodes.begin(), nodes.end());
    long outside = prose(root);
    for (const Node* d = root->first_child; d;) {
      if (d->IsElement() && (skip.contains(d) || !namedKind(d, page_url).empty())) {
        outside -= prose(d);
        d = d->NextSkippingChildren(root);
        continue;
      }
      d = d->NextInTree(root);
    }
    return outside >= n;
  }

  // Whether e, though it holds most of the root, is a list of other
  // stories under a "related" or "latest" heading beside an article of
  // the root's own. hubPage does not count such lists.
  bool recircBeside(const Node* e) const {
    if (judging_hub || e == root || !recircIntroduced(e, mode)) return false;
    return articleBeside({candidate{"", const_cast<Node*>(e)}}, 0.1);
  }

  // ---- structural passes ----

  void dropEmbeds() {
    for (
        Node* e : find(QUARN_SEL(
            R"(img[alt^='{\\displaystyle'], .mwe-math-fallback-image-inline, .mwe-math-fallback-image-display)")))
      drop("math-fallback", e);
    for (Node* e : find(QUARN_SEL("iframe[src]"))) {
      if (!e->parent) continue;
      if (auto a = videoLink(e)) {
        std::string esc = escapeHTML(*a);
        html::ReplaceWithHTML(e, "<p><a href=\"" + esc + "\">" + esc + "</a></p>");
      }
    }
    for (Node* e : find(QUARN_SEL("script, style, template, noscript, link, meta, iframe, object, "
                                  "embed, canvas, svg, video, audio, map, input, select, "
                                  "textarea, progress, meter")))
      drop("non-content", e);
    for (Node* e : find(QUARN_SEL(
             "nav, footer, dialog, [role=navigation], [role=banner], [role=contentinfo], "
             "[role=search], [role=dialog], [role=alertdialog], [role=alert], [role=status], "
             "[role=menu], [role=menubar], [aria-modal=true]")))
      drop("landmark", e);
  }

  // Sign-up forms: an e-mail field and nothing to write a message in (a
  // newsletter, an offer by e-mail). Read before the fields go.
  std::vector<Node*> signups;
  void findSignUps() {
    for (Node* f : find(QUARN_SEL("form"))) {
      if (html::Has(f, QUARN_SEL("textarea, input[type=password]"))) continue;
      for (Node* in : html::Find(f, QUARN_SEL("input"))) {
        std::string what = base::ToLower(in->AttrOr("type") + " " + in->AttrOr("name") + " " +
                                         in->AttrOr("id") + " " + in->AttrOr("placeholder"));
        if (what.starts_with("email") || base::Contains(what, "mail")) {
          signups.push_back(f);
          break;
        }
      }
    }
  }

  // Fill-in forms: three fields or more to fill in (a request for a quote,
  // a lead form) and no paragraph of 15 words or more of their own. What
  // they hold is field labels and help lines, never the page's text. A
  // page wrapped in one form keeps its text (it holds prose), and so does a
  // product's form of options (size, colour), which describe the product.
  // Read before the fields go.
  std::vector<Node*> fill_ins;
  void findFillInForms() {
    if (product) return;
    for (Node* f : find(QUARN_SEL("form"))) {
      int fields = 0;
      for (Node* in : html::Find(f, QUARN_SEL("input, select, textarea"))) {
        std::string type = base::ToLower(in->AttrOr("type"));
        if (type != "hidden" && type != "submit" && type != "button" && type != "image" &&
            type != "reset")
          ++fields;
      }
      if (fields >= 3 && f != root && !hasProse(f, 15)) fill_ins.push_back(f);
    }
  }

  void dropForms() {
    for (Node* f : fill_ins)
      if (root->Contains(f) && f != root) drop("fill-in-form", f);
    for (Node* e : find(QUARN_SEL("[role=tablist]")))
      if (!html::Has(e, QUARN_SEL("[role=tabpanel], [aria-controls]"))) drop("tablist", e);
    // A sign-up form goes with the heading and blurb around it, beside an
    // article of 150 words or more that is not it.
    for (Node* f : signups) {
      if (!root->Contains(f) || f == root) continue;
      Node* block = f;
      for (Node* up = f->parent; up && up != root; up = up->parent) {
        if (count(up) - count(f) >= 40) break;
        block = up;
      }
      if (!bulk(block) && root_words - count(block) >= 150) drop("sign-up", block);
    }
    for (Node* e : find(QUARN_SEL("form")))
      if (count(e) < 15) drop("form", e);
  }

  // Whether a button is the question of a question and answer list (its
  // text asks it, in three words or more), which opens the answer below.
  static bool asksQuestion(const Node* b) {
    std::string text = collapseSpace(b->Text());
    return text.ends_with("?") && wordsIn(text) >= 3;
  }

  // Whether a button is one dot of a slide show's pager ("Go to slide 2"):
  // a tab with no word of its own but its number. It shows another slide
  // of the same strip; it opens no folded text, so the strip around it is
  // no foldout.
  static bool slideDot(const Node* b) {
    if (b->AttrOr("role") != "tab" &&
        !(b->parent && b->parent->IsElement() && b->parent->AttrOr("role") == "tablist"))
      return false;
    std::string text = collapseSpace(b->Text());
    for (char c : text)
      if (!std::isdigit(static_cast<unsigned char>(c)) && c != ' ') return false;
    return true;
  }

  void unwrapDisclosureButtons() {
    for (Node* b : find(QUARN_SEL("button"))) {
      if (!b->HasAttr("aria-controls") && !b->HasAttr("aria-expanded") && !asksQuestion(b)) {
        drop("button", b);
        continue;
      }
      if (b->parent && b->parent != root && b->parent->IsElement() && !slideDot(b))
        b->parent->SetAttr("data-foldout", "");
      for (Node* d : html::Find(b, QUARN_SEL("*")))
        if (wordsIn(d->Text()) == 0 && d->parent) d->Detach();
      unwrap(b);
    }
  }

  void dropSpacers() {
    for (Node* e : find(QUARN_SEL("img[width], img[height]"))) {
      auto tiny = [&](std::string_view name) {
        const std::string* v = e->Attr(name);
        return v && (*v == "0" || *v == "1");
      };
      if (tiny("width") || tiny("height")) drop("spacer", e);
    }
    for (Node* a : find(QUARN_SEL("a[href]"))) {
      std::string href = base::ToLower(base::TrimSpace(a->AttrOr("href")));
      if (!href.starts_with("javascript:")) continue;
      if (count(a) > 2)
        unwrap(a);
      else
        drop("script-link", a);
    }
  }

  void hiddenRule(Node* e) {
    std::string s = e->AttrOr("style"), c = e->AttrOr("class"), v = e->AttrOr("hidden");
    bool h = e->HasAttr("hidden");
    auto [srOnly, hiding] = hiddenClasses(c);
    // "hidden md:flex": hidden on a phone, shown from a breakpoint up.
    if (hiding && wideScreenShown(c)) hiding = false;
    if (srOnly) {
      if (count(e) <= 14 || density(e) > 0.5) drop("sr-only", e);
      return;
    }
    bool outright = h || (!s.empty() && inlineHidden(s));
    if (!outright && !hiding) return;
    if (isCollapsedContent(e, v, h, controlled)) return;
    if (outright) {
      // Half the root's words or more in one wrapper set to display:none
      // is the page's text that its scripts show once they have run (an
      // access check, a loader), not a hidden panel beside it.
      if (!h && inlineDisplayNoneOnly(s) && bulk(e)) {
        report("hidden-bulk-keep", e);
        return;
      }
      drop("hidden", e);
      return;
    }
    if (classHiddenGoes(e)) drop("hidden-class", e);
  }

  // Whether a block a class hides goes: a long one of its own text is
  // mostly what the page's scripts show (a panel, data a widget reads),
  // except a list of fields named like identifiers ("retail_price_tier1:"),
  // the store's internal data left in the page.
  bool classHiddenGoes(const Node* e) const {
    return named(e) || count(e) < 8 || density(e) > 0.5 || fieldDump(e);
  }

  // Read from the first kFieldDumpLook nodes of e and each label's first
  // text: the test runs on every class-hidden block, nested ones too, so
  // its cost is bounded whatever the block holds.
  static constexpr int kFieldDumpLook = 2000;
  static bool fieldDump(const Node* e) {
    int labels = 0, identifiers = 0;
    int budget = kFieldDumpLook;
    for (const Node* l = e->NextInTree(e); l && budget > 0; l = l->NextInTree(e), --budget) {
      if (!l->Is("dt") && !l->Is("th")) continue;
      ++labels;
      // A word joined to the next by "_" ("cat_thumb_Navy").
      const Node* text = firstText(l);
      if (!text) continue;
      const std::string& t = text->data;
      auto word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
      for (size_t i = 1; i + 1 < t.size(); ++i)
        if (t[i] == '_' && word(t[i - 1]) && word(t[i + 1])) {
          ++identifiers;
          break;
        }
    }
    return labels >= 3 && 2 * identifiers >= labels;
  }

  // The class-hidden blocks of the whole page, for a strategy that reads
  // only inline styles and attributes as hiding.
  void dropClassHidden() {
    for (Node* e : find(QUARN_SEL("[class]"))) {
      std::string c = e->AttrOr("class");
      auto [srOnly, hiding] = hiddenClasses(c);
      if (!hiding || srOnly || wideScreenShown(c)) continue;
      if (!isCollapsedContent(e, "", false, controlled) && classHiddenGoes(e))
        drop("hidden-class", e);
    }
  }

  // Whether the aria-hidden e is one of the parts a link shows of a label
  // that sums them up: the link's aria-label reads e's words and more
  // ("4.4 out of 5 stars, 272 ratings" over a star icon's text and a
  // count). Readers of the page see the parts; only a screen reader takes
  // the label instead. A label that only repeats e (a menu's links) does
  // not keep it.
  static bool shownLabelPart(const Node* e) {
    const Node* a = html::Closest(e->parent, QUARN_SEL("a[aria-label]"));
    if (!a) return false;
    std::string text = normalizeText(e->Text());
    std::string label = normalizeText(a->AttrOr("aria-label"));
    int words = wordsIn(text);
    return words > 0 && wordsIn(label) > words && base::Contains(label, text);
  }

  void dropHidden() {
    for (Node* e : find(QUARN_SEL("[aria-hidden=true]"))) {
      if (isCollapsedContent(e, "", false, controlled)) continue;
      if (shownLabelPart(e))
        report("aria-hidden-label-keep", e);
      else
        drop("aria-hidden", e);
    }
    for (Node* e : find(QUARN_SEL("[hidden], [style], [class]"))) hiddenRule(e);
    dropNarrowScreenCopies();
    dropRepeatedSiblings();
    dropRepeatedProductCopies();
  }

  // A wrapper of 15 words or more that repeats the text of an earlier
  // sibling word for word is another layout's copy of it (a page that
  // writes its introduction once for each screen size, under names of its
  // own): the first copy is read, the others go. Paragraphs, list items,
  // rows and quotes may repeat on purpose (a refrain, a repeated answer),
  // and so may code examples: they stay, as do lists of links, which the
  // link passes judge. Text is compared only between siblings of one word
  // count.
  void dropRepeatedSiblings() {
    std::vector<Node*> repeats;
    for (Node* p = root; p; p = p->NextInTree(root)) {
      if (!p->IsElement()) continue;
      std::unordered_map<int, std::vector<Node*>> byCount;
      for (Node* c = p->FirstElementChild(); c; c = c->NextElementSibling()) {
        int w = count(c);
        if (w >= 15 && density(c) <= 0.5 &&
            !html::Is(c, QUARN_SEL("p, li, tr, td, th, dd, dt, blockquote, pre, h1, "
                                   "h2, h3, h4, h5, h6, table, ul, ol")))
          byCount[w].push_back(c);
      }
      for (auto& [w, same] : byCount) {
        // Copies that make up half the root or more are no layout's spare:
        // the page is made of them.
        if (same.size() < 2 || 2L * w * static_cast<long>(same.size()) >= root_words) continue;
        std::unordered_set<std::string> seen;
        for (Node* c : same)
          if (!seen.insert(collapseSpace(c->Text())).second &&
              !html::Has(c, QUARN_SEL("pre, code")))
            repeats.push_back(c);
      }
    }
    for (Node* e : repeats) drop("repeated-copy", e);
  }

  // On a product page a wrapper, list or table of 15 words or more whose
  // text repeats an earlier one's word for word, anywhere in the root, is
  // another place the page shows the same description or specifications
  // (a summary beside the gallery and again in a tab, a quick view): the
  // first copy is read. A block holding just one child of its own word
  // count is judged as that child. Text is compared only between blocks
  // of one word count, and copies that make up half the root stay.
  void dropRepeatedProductCopies() {
    if (!product) return;
    std::unordered_map<int, std::vector<Node*>> byCount;
    for (Node* e : find(QUARN_SEL("div, section, article, aside, ul, ol, dl, table"))) {
      int w = count(e);
      if (w < 15 || e == root || density(e) > 0.5) continue;
      if (e->parent && e->parent != root && count(e->parent) == w) continue;
      byCount[w].push_back(e);
    }
    std::vector<Node*> repeats;
    for (auto& [w, same] : byCount) {
      if (same.size() < 2 || 2L * w * static_cast<long>(same.size()) >= root_words) continue;
      std::unordered_map<std::string, Node*> seen;
      for (Node* c : same) {
        auto [it, fresh] = seen.try_emplace(collapseSpace(c->Text()), c);
        if (!fresh && !it->second->Contains(c) && !c->Contains(it->second) &&
            !html::Has(c, QUARN_SEL("pre, code")))
          repeats.push_back(c);
      }
    }
    for (Node* e : repeats) drop("repeated-copy", e);
  }

  // A block shown on narrow screens only whose text the root holds again
  // elsewhere is the phone layout's copy of it (a product's title, price
  // and options written once for each layout): it goes, so that the text
  // is read once. A block shown on narrow screens only with nothing like
  // it elsewhere stays. Word 4-grams of the root, counted in one walk,
  // tell the copies; a copy dropped no longer counts for the next one.
  void dropNarrowScreenCopies() {
    std::vector<Node*> narrow;  // the outermost ones, in document order
    for (Node* e : find(QUARN_SEL("[class]")))
      if (e != root && (narrow.empty() || !narrow.back()->Contains(e)) &&
          narrowScreenOnly(e->AttrOr("class")))
        narrow.push_back(e);
    if (narrow.empty()) return;
    // The root's words in document order, and each block's range of them.
    std::vector<size_t> words;
    std::vector<std::pair<size_t, size_t>> ranges(narrow.size());
    size_t next = 0;
    const Node* open_end = nullptr;
    bool open = false;
    for (const Node* n = root->first_child; n; n = n->NextInTree(root)) {
      if (open && n == open_end) {
        ranges[next++].second = words.size();
        open = false;
      }
      if (!open && next < narrow.size() && n == narrow[next]) {
        ranges[next].first = words.size();
        open_end = n->NextSkippingChildren(root);
        open = true;
      }
      if (n->IsText())
        for (const std::string& w : base::Fields(n->data))
          words.push_back(std::hash<std::string>{}(w));
    }
    if (open) ranges[next++].second = words.size();
    auto gram = [&](size_t i) {
      size_t h = words[i];
      for (size_t k = 1; k < 4; ++k) h = h * 1000003u ^ words[i + k];
      return h;
    };
    std::unordered_map<size_t, int> all;
    for (size_t i = 0; i + 4 <= words.size(); ++i) ++all[gram(i)];
    for (size_t b = 0; b < next; ++b) {
      auto [lo, hi] = ranges[b];
      if (hi < lo + 6) continue;
      std::unordered_map<size_t, int> own;
      for (size_t i = lo; i + 4 <= hi; ++i) ++own[gram(i)];
      long grams = static_cast<long>(hi - lo - 3), again = 0;
      for (auto& [g, k] : own) again += std::min(k, all[g] - k);
      if (again < 0.8 * grams) continue;
      for (auto& [g, k] : own) all[g] -= k;
      drop("narrow-screen-copy", narrow[b]);
    }
  }

  void dropAsides() {
    for (Node* e : find(QUARN_SEL("aside, [role=complementary]"))) {
      if (bulk(e)) continue;
      // A box set in the story that is one card for another story (its
      // headline of four words or more a link away, a thumbnail and a
      // line of blurb) goes, picture and all. A poster's or author's box
      // is headed by a name of fewer words.
      if (isTeaser(e, 30) && wordsIn(cardHeadline(e)->Text()) >= 4) {
        drop("aside-teaser", e);
        continue;
      }
      if (html::Has(e, QUARN_SEL("pre, code, table, figure, img, dl"))) continue;
      if (count(e) < 8 || named(e)) {
        drop("aside", e);
      } else if (density(e) >= 0.5 && !hasProse(e, 15)) {
        drop("aside-links", e);
      }
    }
  }

  // ---- name-based passes ----

  bool besideWideColumn(const Node* e) const {
    for (Node* s : html::Siblings(e))
      if (gridWidth(s->AttrOr("class")) > 5) return true;
    return false;
  }

  // An author's card after the article (the person marked up as its
  // author, with a paragraph of biography) is about the writer, not the
  // story; a byline holds the name alone and stays.
  void dropAuthorBoxes() {
    NodeSet boxes;
    for (Node* e : find(QUARN_SEL("[itemprop~=author][itemscope]")))
      if (!bulk(e) && hasProse(e, 15)) boxes.insert(e);
    if (boxes.empty()) return;
    // One walk: the words of the root before each card.
    long before = 0;
    std::vector<Node*> after;
    for (Node* n = root->first_child; n;) {
      if (n->IsText()) before += wordsIn(n->data);
      if (n->IsElement() && boxes.contains(n)) {
        if (before >= 150) after.push_back(n);
        n = n->NextSkippingChildren(root);
        continue;
      }
      n = n->NextInTree(root);
    }
    for (Node* e : after) drop("author-box", e);
  }

  // Whether the first text after the text node n reads as a person's
  // name: two to four words, each capitalised, and no digits ("Jane Roe",
  // not "Posted October 30, 2025").
  bool nameLineAfter(const Node* n) const {
    int seen = 0;
    for (const Node* m = n->NextInTree(root); m && seen < 64; m = m->NextInTree(root), ++seen) {
      if (!m->IsText()) continue;
      std::string_view t = base::TrimSpace(m->data);
      if (t.empty()) continue;
      int words = 0;
      for (const std::string& w : base::Fields(t)) {
        ++words;
        char32_t r = base::DecodeRune(w).rune;
        if (!base::IsLetter(r) || base::ToLowerRune(r) == r) return false;
      }
      for (char c : t)
        if (c >= '0' && c <= '9') return false;
      return words >= 2 && words <= 4;
    }
    return false;
  }

  // A card titled "About the author" after the story holds the writer's
  // biography however it is marked up: the label opens the card (a
  // heading over the bio, "About the author:" leading its paragraph), or
  // stands alone with the bio in the blocks right after it. Read from the
  // label's own text, in one walk; the story must come first (150 words).
  // Mode "clean" only: read by its label, as the phrase passes are.
  void dropAboutAuthor() {
    static const auto label =
        lib::re::MustCompile(R"((?i)^\W*about (the|this) (author|writer|contributor)s?\W*$)");
    // A bare "Author" or "Written by" labels the same card when the
    // writer's name follows it; in a list, or over a date, it is rather a
    // post's badge or a tab.
    static const auto bare = lib::re::MustCompile(R"((?i)^\W*(written by|(the )?authors?)\W*$)");
    long before = 0;
    std::vector<Node*> found;
    for (Node* n = root->first_child; n;) {
      if (!n->IsText()) {
        n = n->NextInTree(root);
        continue;
      }
      std::string_view t = base::TrimSpace(n->data);
      bool labelled = before >= 150 && t.size() < 40 && label.MatchString(t);
      bool bareLabel = !labelled && before >= 150 && t.size() < 40 && bare.MatchString(t);
      if (labelled || bareLabel) {
        // The card: the largest block the label opens, under 200 words.
        Node* box = nullptr;
        for (Node* up = n->parent; up && up != root && firstText(up) == n; up = up->parent) {
          if (count(up) > 200 || bulk(up)) break;
          box = up;
        }
        if (box && bareLabel &&
            (html::Is(box, QUARN_SEL("li, ul, ol, dt, dd, td, th")) || !nameLineAfter(n)))
          box = nullptr;
        if (box) {
          found.push_back(box);
          // The label alone: the bio follows in the next blocks, up to
          // 150 words and no further than the next heading.
          if (count(box) <= 4) {
            int words = 0;
            for (Node* s = box->NextElementSibling(); s; s = s->NextElementSibling()) {
              if (isHeading(s) || html::Has(s, headings())) break;
              words += count(s);
              if (words > 150 || bulk(s)) break;
              found.push_back(s);
              if (words >= 8) break;
            }
          }
          n = box->NextSkippingChildren(root);
          continue;
        }
      }
      before += wordsIn(n->data);
      n = n->NextInTree(root);
    }
    for (Node* e : found) drop("about-author", e);
  }

  // The elements that may name the page's author (the author meta tags,
  // the links marked as the author's, the elements marked up as the author,
  // the page's structured data), gathered in one walk before the scripts go:
  // a script dropped later is still read where it was kept.
  std::vector<const Node*> author_sources;
  void findAuthorSources() {
    for (Node* e : html::Find(doc->Root(), QUARN_SEL("meta[name=author], meta[property=author], "
                                                     "[rel~=author], [itemprop~=author], "
                                                     "script[type='application/ld+json']")))
      author_sources.push_back(e);
  }

  // The page's authors by name, lower-cased words, from the sources above,
  // when they read as a name (two to four words, no address).
  std::vector<std::string> authorNames() const {
    std::vector<std::string> names;
    auto addOne = [&](std::string_view text) {
      std::string t = normalizeText(text);
      if (t.starts_with("by ")) t.erase(0, 3);
      size_t words = spaceWords(t);
      if (words < 2 || words > 4 || base::Contains(text, "://") || base::Contains(text, "@"))
        return;
      if (std::find(names.begin(), names.end(), t) == names.end()) names.push_back(t);
    };
    // Several writers share one field ("Jane Roe and John Doe, The Daily
    // Courier"): each part between commas, "&" and " and " is read alone.
    auto add = [&](std::string_view text) {
      if (base::Contains(text, "://") || base::Contains(text, "@")) return;
      size_t from = 0;
      for (size_t i = 0; i <= text.size(); ++i) {
        size_t cut = 0;
        if (i == text.size() || text[i] == ',' || text[i] == '&')
          cut = 1;
        else if (text.substr(i).starts_with(" and "))
          cut = 5;
        if (!cut) continue;
        if (from == 0 && i == text.size()) break;
        addOne(text.substr(from, i - from));
        from = i + cut;
        i = from - 1;
      }
      addOne(text);
    };
    for (const Node* e : author_sources) {
      if (e->Is("meta")) {
        add(e->AttrOr("content"));
      } else if (!e->Is("script")) {
        if (e->Is("a") || !e->HasAttr("itemscope")) add(e->Text());
      } else if (auto data = lib::json::Parse(e->Text())) {
        // Every "author" member anywhere in the data: a name, a person or a
        // list of persons (one walk with a stack, as the data may nest deep).
        // A broken data block tells no names and is passed over.
        std::vector<const lib::json::Value*> stack{&*data};
        while (!stack.empty()) {
          const lib::json::Value* v = stack.back();
          stack.pop_back();
          for (const lib::json::Value& item : v->Items()) stack.push_back(&item);
          for (const lib::json::Member& m : v->Members()) {
            if (m.key == "author") {
              if (m.value.IsString()) add(m.value.AsString());
              if (const lib::json::Value* n = m.value.FindExact("name"); n && n->IsString())
                add(n->AsString());
              for (const lib::json::Value& a : m.value.Items())
                if (const lib::json::Value* n = a.FindExact("name"); n && n->IsString())
                  add(n->AsString());
            }
            stack.push_back(&m.value);
          }
        }
      }
    }
    return names;
  }

  // The first words of e (up to about eight), lower-cased: what a
  // biography's opening is read from, without copying the block's text.
  static std::string leadWords(const Node* e) {
    std::string lead;
    for (const Node* d = e->NextInTree(e); d && spaceWords(lead) < 8 && lead.size() < 400;
         d = d->NextInTree(e))
      if (d->IsText()) lead += d->data;
    return normalizeText(lead);
  }

  // A short biography after the story that opens with its author's name
  // ("Jane Roe is a reporter who covers ...", "Jane Roe has no position in
  // the stocks named") is about the writer, not the story, whatever the
  // card around it is named. It goes with the card's name line and
  // contact line: the block around it while that adds fewer than 25 words.
  // The story must come first (150 words before it). The names are read
  // only when some block opens as a biography does (a name of two to four
  // words, then a verb such as "is" or "has").
  // Whether the lower-cased words t name a writer's trade ("a writer,
  // teacher and mother", "a content writer at ...").
  static bool namesTrade(std::string_view t) {
    static const std::unordered_set<std::string> kTrades = {
        "writer",      "author",       "editor",    "journalist",    "reporter",
        "contributor", "blogger",      "columnist", "correspondent", "freelancer",
        "freelance",   "photographer", "copywriter"};
    for (const std::string& w : nameTokens(t))
      if (kTrades.contains(w)) return true;
    return false;
  }

  void dropNameLedBios() {
    if (author_sources.empty()) return;
    static const std::array<std::string_view, 14> kVerbs = {
        "is",     "has",    "was",   "covers", "writes", "joined", "specializes",
        "serves", "brings", "holds", "leads",  "lives",  "works",  "reports"};
    auto verbAt = [&](std::string_view t, size_t at) {
      std::string_view verb = t.substr(at, t.find(' ', at) - at);
      return std::find(kVerbs.begin(), kVerbs.end(), verb) != kVerbs.end();
    };
    // Blocks whose third, fourth or fifth word is such a verb, with their
    // text as lower-cased words.
    auto opensAsBio = [&](std::string_view t) {
      size_t at = 0;
      for (int word = 0; word < 5; ++word) {
        if (word >= 1 && verbAt(t, at)) return true;
        size_t space = t.find(' ', at);
        if (space == std::string_view::npos) return false;
        at = space + 1;
      }
      return false;
    };
    long before = 0;
    std::vector<std::pair<Node*, std::string>> maybe;
    for (Node* n = root->first_child; n;) {
      if (n->IsText()) before += wordsIn(n->data);
      if (n->IsElement() && html::Is(n, QUARN_SEL("p, div")) && before >= 150) {
        int w = count(n);
        if (w >= 8 && w <= 150 && !html::Has(n, QUARN_SEL("p, div, ul, ol, table, pre"))) {
          std::string t = leadWords(n);
          if (opensAsBio(t)) maybe.emplace_back(n, std::move(t));
          n = n->NextSkippingChildren(root);
          continue;
        }
      }
      n = n->NextInTree(root);
    }
    if (maybe.empty()) return;
    std::vector<std::string> names = authorNames();
    // With one or two writers named, a biography may call them by the
    // given name alone ("Jane is a writer and teacher"), when its first
    // words name the trade; with more (the posters of a thread) only whole
    // names are read. A brand signing as the author ("Acme is already
    // embracing ...") is no biography.
    std::vector<std::string> given;
    if (names.size() <= 2)
      for (const std::string& name : names)
        if (size_t sp = name.find(' '); sp != std::string::npos && sp >= 3)
          given.push_back(name.substr(0, sp));
    static const std::array<std::string_view, 5> kTitles = {"mr ", "mrs ", "ms ", "dr ", "prof "};
    for (auto& [b, text] : maybe) {
      std::string_view t = text;
      for (std::string_view title : kTitles)
        if (t.starts_with(title)) t.remove_prefix(title.size());
      bool led = false;
      for (const std::string& name : names)
        if (t.starts_with(name + " ") && verbAt(t, name.size() + 1)) led = true;
      if (!led && namesTrade(t))
        for (const std::string& name : given)
          if (t.starts_with(name + " ") && verbAt(t, name.size() + 1)) led = true;
      if (!led) continue;
      Node* block = b;
      for (Node* up = b->parent; up && up != root; up = up->parent) {
        if (count(up) - count(b) >= 25) break;
        block = up;
      }
      if (!bulk(block)) drop("author-bio", block);
    }
  }

  void dropGridSidebars() {
    for (Node* e : find(QUARN_SEL("[class]"))) {
      int w = gridWidth(e->AttrOr("class"));
      if (w < 1 || w > 4 || bulk(e) || !besideWideColumn(e)) continue;
      if (count(e) < 20 || density(e) >= 0.5) drop("grid-sidebar", e);
    }
  }

  // Whether a comment-named element sits in a block named for reviews or
  // buyer feedback: on a product page that is what buyers wrote about the
  // product (a review's "comment" part), not a discussion beside it.
  bool underReviews(const Node* e) const {
    for (const Node* a = e; a && a != root->parent; a = a->parent) {
      if (!a->IsElement()) continue;
      std::string name = base::ToLower(a->AttrOr("class") + " " + a->AttrOr("id"));
      for (const std::string& t : nameTokens(name))
        if (t.starts_with("review") || t.ends_with("reviews") || t == "feedback") return true;
    }
    return false;
  }

  void dropComments() {
    comments.emplace();
    std::vector<candidate> cands;
    for (Node* e : find(QUARN_SEL("div, section, ol, ul, li, article, aside, table"))) {
      std::string name = e->AttrOr("class") + " " + e->AttrOr("id");
      if (!commentName().MatchString(name)) continue;
      if (product && underReviews(e)) continue;
      comments->insert(e);
      if (!bulk(e)) cands.push_back({"comments", e});
    }
    if (comments->size() == cands.size() && hubShare(cands, root_words) < 0.4) {
      for (auto& c : cands) drop(c.rule, c.sel);
      comments.reset();
      return;
    }
    // A thread longer than the article beside it goes too, when it is
    // made of repeated comment items and the article keeps its own text.
    std::vector<Node*> outer;
    for (Node* e : find(QUARN_SEL("div, section, ol, ul, li, article, aside, table")))
      if (comments->contains(e) && !insideAny(e, comments)) outer.push_back(e);
    if (outer.empty()) return;
    // Comment-named elements per parent and tag.
    std::unordered_map<const Node*, std::unordered_map<std::string, int>> perParent;
    for (const Node* c : *comments)
      if (c->parent) ++perParent[c->parent][c->Tag()];
    auto repeated = [&](const Node* d) {
      auto it = perParent.find(d->parent);
      if (it == perParent.end()) return false;
      auto jt = it->second.find(d->Tag());
      return jt != it->second.end() && jt->second >= 2;
    };
    long inComments = 0, notThread = 0;
    for (Node* e : outer) {
      if (html::Has(e, QUARN_SEL("h1"))) return;
      inComments += count(e);
      if (threadLike(e, repeated)) continue;
      if (bulk(e)) return;
      notThread += count(e);
    }
    if (root_words - inComments < 50 || notThread >= 0.4 * root_words) return;
    // A thread with no article apart from it (a forum topic: the first post
    // opens the thread) is the page's content.
    if (!proseBeside(outer, 50)) return;
    for (Node* e : outer) drop("comment-thread", e);
    comments.reset();
  }

  // Whether most words of e lie in repeated comment items: comment-named
  // elements with a comment-named sibling of the same tag.
  template <class Repeated>
  bool threadLike(const Node* e, const Repeated& repeated) const {
    long covered = 0;
    for (const Node* d = e->NextInTree(e); d;) {
      if (d->IsElement() && comments->contains(d) && repeated(d)) {
        covered += count(d);
        d = d->NextSkippingChildren(e);
        continue;
      }
      d = d->NextInTree(e);
    }
    int w = count(e);
    return w > 0 && covered >= 0.6 * w;
  }

  // A part of a named block (class "block__part") under that block, which
  // stayed for its size, is judged by what its own name adds: the block's
  // name already had its say. Read on product pages, where the details of
  // the product sit in a block named as a panel; elsewhere the parts of a
  // large author box or banner still go one by one.
  bool partOfKeptBlock(const Node* e) const {
    std::string rest = e->AttrOr("id");
    bool part = false;
    for (const std::string& c : base::Fields(e->AttrOr("class"))) {
      size_t cut = c.find("__");
      if (cut == std::string::npos || cut == 0) {
        rest += " " + c;
        continue;
      }
      std::string block = c.substr(0, cut);
      bool under = false;
      for (const Node* p = e->parent; p && !under; p = p == root ? nullptr : p->parent)
        for (const std::string& pc : base::Fields(p->AttrOr("class")))
          if (pc == block) {
            under = true;
            break;
          }
      if (!under) {
        rest += " " + c;
        continue;
      }
      part = true;
      rest += " " + c.substr(cut + 2);
    }
    return part && nameKind(rest).empty() && !tagIsChrome(e->Tag());
  }

  // Whether e, named as a rating, is the score of one entry of a list
  // ("9.3 (3.2M)", "4.5 out of 5 stars"): at most 12 words, a figure among
  // them, inside a list item or one of three or more alike siblings. A
  // "rate this" widget beside an article sits in no such entry.
  bool entryRating(const Node* e) const {
    if (count(e) > 12) return false;
    bool rating = false;
    for (const std::string& t :
         nameTokens(base::ToLower(e->AttrOr("class") + " " + e->AttrOr("id"))))
      if (t == "rating" || t == "ratings") rating = true;
    if (!rating) return false;
    const std::string text = e->Text();
    if (text.find_first_of("0123456789") == std::string::npos) return false;
    for (const Node* p = e->parent; p && p != root; p = p->parent) {
      if (p->Is("li")) return true;
      const std::string cls = p->AttrOr("class");
      // The first siblings tell an entry of a list: a bounded look, as
      // every rating-named block of the page asks it at every level.
      int alike = 0, seen = 0;
      for (const Node* s = p->parent ? p->parent->FirstElementChild() : nullptr;
           s && alike < 3 && seen < 64; s = s->NextElementSibling(), ++seen)
        if (s->data == p->data && s->AttrOr("class") == cls) ++alike;
      if (alike >= 3) return true;
    }
    return false;
  }

  void dropNamed() {
    std::vector<candidate> listings;
    for (Node* e : find(QUARN_SEL("[class], [id]"))) {
      if (protectedTags().contains(e->Tag()) || bulk(e)) continue;
      std::string kind = namedKind(e, page_url);
      if (kind.empty() || html::Has(e, QUARN_SEL("h1"))) continue;
      if (product && reviewNamedOnly(e)) continue;
      if (product && columnNamedOnly(e)) continue;
      if (product && kind == "chrome" && partOfKeptBlock(e)) continue;
      if (kind == "chrome" && entryRating(e)) continue;
      double d = density(e);
      if (d <= 0.5 && (e->HasAttr("data-foldout") || html::Has(e, QUARN_SEL("[data-foldout]"))))
        continue;
      if (count(e) >= 150 && d <= 0.5) continue;
      if (kind == "chrome")
        drop("named", e);
      else
        listings.push_back({"named", e});
    }
    if (hubShare(listings, root_words) >= 0.4 && !articleBeside(listings)) {
      for (auto& c : listings) report("listing-keep", c.sel);
    } else {
      for (auto& c : listings) {
        if (Node* h = listingHeader(c.sel)) drop("listing-header", h);
        drop(c.rule, c.sel);
      }
    }
  }

  // The header a listing opens with when it sits in a block of its own
  // beside it: the element just before e, of at most 12 words, holding a
  // recirculation heading ("More to explore") and besides it only links
  // ("View all posts"). It names the listing and goes with it.
  Node* listingHeader(const Node* e) const {
    Node* q = e->PrevElementSibling();
    if (!q || count(q) > 12 || count(q) == 0) return nullptr;
    const Node* h = isHeading(q) ? q : html::FindFirst(q, headings());
    if (!h || !recircHeading(h, mode)) return nullptr;
    return count(q) - count(h) <= word_tallies.linkCount(q) ? q : nullptr;
  }

  // Lists that are a feature of the page, not its text: a slide show,
  // whose items open with a counter "k/N" (or "k of N") of one total N,
  // and a live feed, whose items open with a link reading a clock time
  // (each entry's permalink) inside a sidebar. Either goes only beside an
  // article of its own (150 words outside the list).
  bool inSidebar(const Node* e) const {
    for (const Node* p = e->parent; p && p != root; p = p->parent)
      if (html::Is(p, QUARN_SEL("aside, [role=complementary]")) || chromeNamed(p, mode))
        return true;
    return false;
  }

  void dropSlideCounters() {
    for (Node* e : find(QUARN_SEL("ul, ol, div, section, aside"))) {
      if (e == root || !root->Contains(e) || count(root) - count(e) < 150) continue;
      bool list = e->Is("ul") || e->Is("ol");
      int items = 0, counted = 0, timed = 0;
      long total = -1, last = 0;
      for (Node* c = e->FirstElementChild(); c; c = c->NextElementSibling()) {
        ++items;
        if (opensWithTime(c)) ++timed;
        if (!list) continue;
        // Slides count up one by one under one total; measures such as "1/4 cup",
        // "3/4 cup", "1/4 teaspoon" do not.
        auto [k, n] = slideCounter(c->Text());
        if (n < 3) continue;
        if (total < 0) total = n;
        if (n == total && k == last + 1) ++counted;
        if (n == total) last = k;
      }
      if (counted >= 3 && 2 * counted >= items)
        drop("slides", e);
      else if (timed >= 5 && 2 * timed >= items &&
               (inSidebar(e) || html::Is(e, QUARN_SEL("aside, [role=complementary]"))))
        drop("live-feed", e);
    }
  }

  void dropPhrases() {
    for (Node* e : find(QUARN_SEL("div, section, p, aside, li"))) {
      if (bulk(e)) continue;
      // Every phrase has words: a block without any is passed over
      // before its subtree is read.
      int w = count(e);
      if (w == 0 || w >= 60 || html::Has(e, QUARN_SEL("pre, table, h1"))) continue;
      if (w >= 30 && html::Has(e, QUARN_SEL("h2, h3"))) continue;
      std::string text = e->Text();
      std::string_view t = base::TrimSpace(text);
      // A list item is read for a sign-up or support appeal alone ("Sign up
      // for our newsletter" among a site's follow links): the feedback
      // words ("Stay informed: ...") open many a list item of a story.
      if (e->Is("li")) {
        if (!html::Has(e, QUARN_SEL("p, div, ul, ol")) && appealPhrase().MatchString(t))
          drop("phrase", e);
        continue;
      }
      if (feedbackPhrase().MatchString(t) || appealPhrase().MatchString(t))
        drop("phrase", e);
      else if (w <= 6 && adLabel().MatchString(t))
        drop("ad-label", e);
      else if (!html::Has(e, QUARN_SEL("p, div, section, li, h2, h3, h4, blockquote")) &&
               disclosurePhrase().MatchString(t))
        drop("disclosure", e);
      else if (w <= 30 && density(e) >= 0.5 && taxonomyLabel().MatchString(t))
        drop("tags", e);
    }
    dropSignInPrompts();
  }

  // A prompt to sign in before replying goes with the headings and links
  // of its own box (an account offer beside a sign-in button), which may
  // hold headings, as long as the box stays under 60 words; a prompt
  // written as a heading of its own goes too.
  void dropSignInPrompts() {
    for (Node* e : find(QUARN_SEL("div, section, p, h2, h3, h4"))) {
      if (bulk(e) || count(e) == 0 || count(e) >= 60 || html::Has(e, QUARN_SEL("pre, table, h1")))
        continue;
      if (signInPhrase().MatchString(base::TrimSpace(e->Text()))) drop("sign-in", e);
    }
  }

  // Whether the first text of e (read alone, so that nested blocks do not
  // read their text again) is a label such as "Previous article".
  static bool opensWithPostNavLabel(const Node* e) {
    const Node* t = firstText(e);
    return t && postNavLabel().MatchString(t->data);
  }

  // Whether the last text of e is such a label: a card for the next post
  // (its picture and headline) with a "Next article" button under them.
  static bool closesWithPostNavLabel(const Node* e) {
    const Node* t = lastText(e);
    return t && postNavLabel().MatchString(t->data);
  }

  // Links to the posts before and after this one ("Previous article",
  // "Next post" and the headline, date and blurb of that post) close a
  // blog's or paper's story page: a block of fewer than 60 words that
  // opens or ends with such a label and links on. It must follow the
  // story (150 words before it).
  void dropPostNavigation() {
    long before = 0;
    std::vector<Node*> found;
    for (Node* n = root->first_child; n;) {
      if (n->IsText()) before += wordsIn(n->data);
      if (n->IsElement() && before >= 150 && html::Is(n, QUARN_SEL("div, section, ul, li, p")) &&
          !bulk(n) && count(n) < 60 && word_tallies.linkCount(n) >= 2 &&
          (opensWithPostNavLabel(n) || closesWithPostNavLabel(n))) {
        found.push_back(n);
        n = n->NextSkippingChildren(root);
        continue;
      }
      n = n->NextInTree(root);
    }
    for (Node* e : found) drop("post-navigation", e);
  }

  // Skip links ("Jump to navigation", "Skip to content") point into the
  // page's own furniture; the article never reads them.
  void dropSkipLinks() {
    for (Node* a : find(QUARN_SEL("a[href]"))) {
      if (!a->parent || !inPageLink(a->AttrOr("href"), page_url)) continue;
      if (skipLinkPhrase().MatchString(base::TrimSpace(a->Text()))) drop("skip-link", a);
    }
  }

  // ---- link blocks ----

  // own: the most words besides links a card may hold.
  bool isTeaser(const Node* e, int own = 60) const {
    if (count(e) - word_tallies.linkCount(e) >= own) return false;
    return teaserHeadingLinked(e);
  }

  // Whether the teaser grid e closes the root after an article of the
  // root's own: fewer than 20 words follow it and at least 150 precede it.
  // A heading over such a grid names the stories it lists ("Just in",
  // "Právě se děje"); it does not make them part of the article. A
  // "Related ..." list in mode "complete" stays.
  bool trailingGrid(const Node* e) const {
    if (judging_hub) return false;
    if (mode != kModeClean) {
      const Node* q = introducer(e);
      const Node* h = q ? introducingHeading(q, true) : nullptr;
      if (h && relatedHeading().MatchString(base::TrimSpace(h->Text()))) return false;
    }
    int after = 0;
    for (const Node* n = e->NextSkippingChildren(root); n && after < 20; n = n->NextInTree(root))
      if (n->IsText()) after += wordsIn(n->data);
    return after < 20 && count(root) - count(e) - after >= 150;
  }

  // A grid in one tab of a set of tabs that makes up half the root or
  // more is the page's content, shown a tab at a time, not teasers beside
  // it (a tabbed "popular / latest" box beside an article is a small part).
  bool inPageTabs(const Node* e) const {
    for (const Node* p = e; p && p != root; p = p->parent)
      if (tabbedPanel(p)) return 2 * count(p->parent) >= root_words;
    return false;
  }

  std::vector<candidate> teaserGrids() const {
    std::vector<candidate> out;
    for (Node* e : find(QUARN_SEL("div, section, ul, ol"))) {
      if (bulk(e) && !recircBeside(e)) continue;
      auto children = e->Children();
      if (children.size() < 3) continue;
      size_t teasers = 0;
      for (Node* c : children)
        if (isTeaser(c)) ++teasers;
      if (teasers >= 3 && 2 * teasers >= children.size()) {
        if (inPageTabs(e)) continue;
        bool headed = introduced(e, mode) && !trailingGrid(e);
        // A grid under a heading of its own stays, but it is listings all
        // the same: a section front whose every section is headed is a hub.
        if (!headed || judging_hub) out.push_back({headed ? "headed-teasers" : "teasers", e});
        continue;
      }
      // Under a "related" or "latest" heading the cards may carry longer
      // blurbs.
      if (judging_hub) continue;
      teasers = 0;
      for (Node* c : children)
        if (isTeaser(c, 150)) ++teasers;
      if (teasers >= 3 && 2 * teasers >= children.size() && recircIntroduced(e, mode))
        out.push_back({"teasers", e});
    }
    return out;
  }

  void fillNonMenuLinks() {
    if (non_menu_links) return;
    non_menu_links.emplace();
    for (Node* a : find(QUARN_SEL("figcaption a[href], dt a[href], dd a[href]")))
      non_menu_links->insert(a);
    for (Node* t : find(QUARN_SEL("table")))
      if (isDataTable(t))
        for (Node* a : html::Find(t, QUARN_SEL("a[href]"))) non_menu_links->insert(a);
  }

  // Menu links below every element of the root, from one walk of the
  // tree as it stands.
  std::unordered_map<const Node*, int> menuLinkCounts() {
    fillNonMenuLinks();
    std::vector<const Node*> order;
    base::ContextPoll stop(*ctx);
    for (const Node* n = root; n && !stop.Done(); n = n->NextInTree(root))
      if (n->IsElement()) order.push_back(n);
    std::unordered_map<const Node*, int> below;
    below.reserve(order.size());
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
      const Node* n = *it;
      int sum = 0;
      for (const Node* c = n->first_child; c; c = c->next_sibling) {
        if (!c->IsElement()) continue;
        if (c->Is("a") && c->HasAttr("href") && !non_menu_links->contains(c)) ++sum;
        auto f = below.find(c);
        if (f != below.end()) sum += f->second;
      }
      below[n] = sum;
    }
    return below;
  }

  // Whether e is a numbered box of headlines ("most read", "top 5"): three
  // or more entries, each opening with its rank written out as a text of
  // its own (1, 2, 3, ... in order), each holding a link and at most 30
  // words, to another page (a numbered contents list links within this
  // one). A list the page numbers itself (ol) carries no such text.
  bool rankedHeadlines(const Node* e) const {
    int rank = 0;
    for (const Node* c = e->FirstElementChild(); c; c = c->NextElementSibling()) {
      if (count(c) > 30) return false;
      const Node* a = html::FindFirst(c, QUARN_SEL("a[href]"));
      if (!a || inPageLink(a->AttrOr("href"), page_url)) return false;
      const Node* t = firstText(c);
      if (!t || t->parent == c || base::TrimSpace(t->data) != std::to_string(++rank)) return false;
      if (rank > 50) return false;
    }
    return rank >= 3;
  }

  std::vector<candidate> linkBlocks() {
    std::vector<candidate> out;
    auto menu = menuLinkCounts();
    for (Node* e : find(QUARN_SEL("div, section, ul, ol"))) {
      if ((bulk(e) && !recircBeside(e)) || menu[e] < 3) continue;
      // Under a "related" or "latest" heading, headline lists with their
      // bylines, dates and blurbs go as well, as do numbered headline boxes.
      bool ranked = !judging_hub && density(e) >= 0.3 && rankedHeadlines(e);
      if (density(e) < 0.8 && !ranked &&
          (density(e) < 0.3 || judging_hub || !recircIntroduced(e, mode)))
        continue;
      if (html::Has(e, QUARN_SEL("pre, table")) || (!ranked && introduced(e, mode))) continue;
      if ((e->Is("ul") || e->Is("ol")) && nestedList(e)) continue;
      if ((e->Is("div") || e->Is("section")) && startsWithHeading(e, mode)) continue;
      if (insideAny(e, comments) || html::Closest(e, QUARN_SEL("[data-foldout]")) ||
          inControlledPanel(e, controlled))
        continue;
      out.push_back({"link-block", e});
    }
    return out;
  }

  // Whether the listings are all the page holds: they make 40% of the
  // root as the hidden pass left it (a shop's filter panels and hidden
  // variant pickers no longer count) and no 50 words of prose stand
  // beside them outside blocks named as chrome. A collection's product
  // grid is then its text, not teasers around one.
  bool entriesAreThePage(const std::vector<candidate>& cands) const {
    if (cands.empty() || hubShare(cands, count(root)) < 0.4) return false;
    std::vector<Node*> nodes;
    for (auto& c : cands) nodes.push_back(c.sel);
    return !proseBeside(nodes, 50);
  }

  bool hubPage() {
    if (root_words < 200) return false;
    Mode saved = mode;
    mode = std::string(kModeClean);
    judging_hub = true;
    auto cands = teaserGrids();
    auto blocks = ctx->Done() ? std::vector<candidate>{} : linkBlocks();
    judging_hub = false;
    mode = saved;
    cands.insert(cands.end(), blocks.begin(), blocks.end());
    entries_page = entriesAreThePage(cands);
    // Link widgets around an article (headline lists, partner links) can
    // outweigh a short article; a hub's listings carry blurbs of their own.
    if (hubShare(cands, root_words) < 0.4 || articleBeside(cands, 0.25, true)) return false;
    // Nor does a long feed of teasers beside a story: a block of prose of
    // a story's length (300 words) is the page's subject, however many
    // posts the feed lists; a hub's own introduction is shorter.
    auto [block, inside] = proseBlockBeside(cands);
    return block < 300 || block < 0.25 * inside;
  }

  // The largest block of prose outside the candidates (the words besides
  // links of the paragraphs under one parent), and the words inside them:
  // one walk that steps over the candidates' subtrees.
  std::pair<long, long> proseBlockBeside(const std::vector<candidate>& cands) const {
    NodeSet set;
    for (auto& c : cands) set.insert(c.sel);
    long insideWords = 0, best = 0;
    std::unordered_map<const Node*, long> perParent;
    for (const Node* d = root->first_child; d;) {
      if (!d->IsElement()) {
        d = d->NextInTree(root);
        continue;
      }
      if (set.contains(d)) {
        insideWords += count(d);
        d = d->NextSkippingChildren(root);
        continue;
      }
      if (d->Is("p")) {
        long own = count(d) - word_tallies.linkCount(d);
        if (own > 0) best = std::max(best, perParent[d->parent] += own);
      }
      d = d->NextInTree(root);
    }
    return {best, insideWords};
  }

  void dropTOCs() {
    std::unordered_set<std::string> heads;
    for (Node* h : find(headings())) heads.insert(normalizeText(h->Text()));
    for (Node* e : find(QUARN_SEL("ul, ol, dl"))) {
      if (bulk(e) || nestedList(e)) continue;
      auto links = html::Find(e, QUARN_SEL("a[href]"));
      if (links.size() < 3 || hasProse(e, 10)) continue;
      size_t inPage = 0, matched = 0;
      for (Node* a : links) {
        if (inPageLink(a->AttrOr("href"), page_url)) ++inPage;
        if (heads.contains(normalizeText(a->Text()))) ++matched;
      }
      if (inPage == links.size() && matched * 10 >= links.size() * 6) drop("toc", e);
    }
  }

  void dropPermalinks() {
    std::vector<Node*> anchors;
    for (Node* h : find(headings()))
      for (Node* a : html::Find(h, QUARN_SEL("a"))) anchors.push_back(a);
    for (Node* a : anchors) {
      if (isPermalink(a)) {
        drop("permalink", a);
        continue;
      }
      const std::string* href = a->Attr("href");
      if (!href || href->empty() || href->starts_with("#")) unwrap(a);
    }
  }

  void dropLinkBlocks() {
    if (root_words < 200) {
      // A short story keeps its link lists but those a "related" or "see
      // more" heading marks as other stories, when the story's own prose
      // outweighs them.
      std::vector<candidate> other;
      for (auto& c : linkBlocks())
        if (recircIntroduced(c.sel, mode)) other.push_back(c);
      if (articleBeside(other, 1.0))
        for (auto& c : other) drop(c.rule, c.sel);
      return;
    }
    dropTOCs();
    auto cands = teaserGrids();
    auto blocks = linkBlocks();
    cands.insert(cands.end(), blocks.begin(), blocks.end());
    if (hub) {
      for (auto& c : cands) report("hub-keep:" + c.rule, c.sel);
      return;
    }
    for (auto& c : cands) {
      if (entries_page && c.rule == "teasers")
        report("entries-keep", c.sel);
      else
        drop(c.rule, c.sel);
    }
    dropPermalinks();
  }
};

// Whether n is a short trailing label such as "Share this:".
bool trailingLabel(const Node* n) {
  if (!n->Is("b") && !n->Is("strong") && !n->Is("p")) return false;
  const std::string full = n->Text();
  std::string_view t = base::TrimSpace(full);
  return !t.empty() && t.ends_with(":") && wordsIn(t) < 4;
}

}  // namespace

int headingLevel(const Node* n) {
  if (!n || !n->IsElement() || n->data.size() != 2 || n->data[0] != 'h') return 0;
  char d = n->data[1];
  return d >= '1' && d <= '6' ? d - '0' : 0;
}

int gridWidth(std::string_view cls) {
  int bestRank = -1, width = 0;
  for (auto& piece : base::Fields(cls)) {
    if (piece.size() < 5) continue;
    char f = static_cast<char>(piece[0] | 0x20);
    if (f != 'c' && f != 's' && f != 'm' && f != 'l' && f != 'x') continue;
    auto m = gridClass().FindStringSubmatch(piece);
    if (m.empty()) continue;
    std::string digits, name;
    if (m[2]) {
      digits = *m[2];
      name = m[1].value_or("");
    } else if (m[3]) {
      digits = *m[3];
    } else if (m[5]) {
      digits = *m[5];
      name = m[4].value_or("");
    }
    int number = std::stoi(digits);
    int rank = breakpointRank(base::ToLower(name));
    if (number >= 1 && number <= 12 && rank > bestRank) {
      bestRank = rank;
      width = number;
    }
  }
  return width;
}

std::optional<std::string> videoLink(const Node* iframe) {
  auto m = videoEmbed().FindStringSubmatch(iframe->AttrOr("src"));
  if (m.empty()) return std::nullopt;
  if (m[1]) return "https://www.youtube.com/watch?v=" + *m[1];
  if (m[2]) return "https://vimeo.com/" + *m[2];
  return std::nullopt;
}

void unwrapLayoutTables(Node* root, const DropTraceFunc& trace, const Context& ctx) {
  base::ContextPoll stop(ctx);
  for (Node* t : QUARN_SEL("table").MatchAll(root, &stop)) {
    if (stop.Done()) return;
    if (isDataTable(t)) continue;
    report("layout-table", t, trace);
    for (Node* e : QUARN_SEL("thead, tbody, tfoot, tr, td, th, caption").MatchAll(t, &stop))
      e->Rename("div");
    t->Rename("div");
  }
}

// Whether the children of e are a row of items set side by side: two or
// more spans of one class list and nothing else, not even white space
// between them, each holding text, most of them two characters or more
// ("1994", "2h 22m", "R" under a film's title; "SKU: 1234", "MFR: 99").
// The page spaces them with its style sheet; without a space the words
// run together. Only a div or a list item holds such a row: the runs of
// one styled paragraph, which may split a word, sit in a paragraph or a
// span, and a word split into letters has one character in each.
bool sideBySideItems(const Node* e) {
  if (!e->Is("div") && !e->Is("li")) return false;
  int items = 0, longer = 0;
  const std::string* cls = nullptr;
  for (const Node* c = e->first_child; c; c = c->next_sibling) {
    if (c->type == html::NodeType::Comment) continue;
    if (!c->IsElement() || !c->Is("span")) return false;
    const std::string* own = c->Attr("class");
    static const std::string none;
    if (!own) own = &none;
    if (cls && *own != *cls) return false;
    cls = own;
    // An item is a short run of text: a look at its first few nodes
    // tells, and keeps the test from walking a large subtree again for
    // every row around it.
    size_t chars = 0;
    int looked = 0;
    for (const Node* t = c->first_child; t && chars < 2 && looked < 16;
         t = t->NextInTree(c), ++looked)
      if (t->IsText()) chars += base::TrimSpace(t->data).size();
    if (chars == 0) return false;
    ++items;
    if (chars >= 2) ++longer;
  }
  return items >= 2 && 2 * longer > items;
}

void spaceSideBySideItems(Node* root, const Context& ctx) {
  if (!root) return;
  base::ContextPoll stop(ctx);
  std::vector<Node*> rows;
  for (Node* n = root; n && !stop.Done(); n = n->NextInTree(root))
    if (n->IsElement() && sideBySideItems(n)) rows.push_back(n);
  if (stop.Done()) return;
  for (Node* row : rows) {
    std::vector<Node*> items;
    for (Node* c = row->first_child; c; c = c->next_sibling)
      if (c->IsElement()) items.push_back(c);
    for (size_t i = 1; i < items.size(); ++i)
      row->InsertBefore(root->owner()->CreateText(" "), items[i]);
  }
}

void dropOrphanHeadings(Node* root, const std::string& title, const std::string& ogTitle,
                        const DropTraceFunc& trace, const Context& ctx) {
  base::ContextPoll stop(ctx);
  struct flatNode {
    Node* n;
    size_t end;
  };
  std::vector<flatNode> list;
  // Pre-order with end indexes, iteratively.
  std::vector<size_t> open;
  for (Node* n = root; n;) {
    if (stop.Done()) return;
    list.push_back({n, 0});
    if (n->first_child) {
      open.push_back(list.size() - 1);
      n = n->first_child;
      continue;
    }
    list.back().end = list.size();
    while (n != root && !n->next_sibling) {
      n = n->parent;
      list[open.back()].end = list.size();
      open.pop_back();
    }
    n = n == root ? nullptr : n->next_sibling;
  }
  auto isContent = [](const Node* n) {
    if (n->IsText()) return wordsIn(n->data) >= 1;
    return n->IsElement() &&
           (n->Is("img") || n->Is("pre") || n->Is("table") || n->Is("figure") || n->Is("picture"));
  };
  // hasContentFrom[i]: some entry at i or later is content.
  std::vector<char> hasContentFrom(list.size() + 1, 0);
  for (size_t i = list.size(); i-- > 0;)
    hasContentFrom[i] = hasContentFrom[i + 1] || isContent(list[i].n);
  std::vector<Node*> orphans;
  for (const auto& entry : list) {
    Node* n = entry.n;
    if (stop.Done()) return;
    if (!n->IsElement() || (headingLevel(n) == 0 && !trailingLabel(n))) continue;
    if (holdsTitle(n, title, ogTitle)) continue;
    if (!hasContentFrom[entry.end]) orphans.push_back(n);
  }
  for (Node* n : orphans) drop("orphan-heading", n, trace);
}

void pruneChrome(Node* root, html::Document& doc, const std::string& pageURL, const Mode& mode,
                 const DropTraceFunc& trace, const Context& ctx) {
  if (!root) return;
  pruner p;
  p.trace = &trace;
  p.ctx = &ctx;
  p.root = root;
  p.doc = &doc;
  p.page_url = pageURL;
  p.mode = mode;
  PageTitles titles = pageTitleOf(doc, ctx);
  p.title = titles.title;
  p.og_title = titles.og_title;
  p.controlled = controlledIDs(doc, ctx);
  p.word_tallies = wordCache(root, ctx);
  if (ctx.Done()) return;
  p.root_words = p.count(root);
  p.product = productPage(doc);
  p.findSignUps();
  p.findFillInForms();
  p.findAuthorSources();
  p.dropEmbeds();
  p.dropForms();
  p.unwrapDisclosureButtons();
  p.dropSpacers();
  p.dropHidden();
  if (ctx.Done()) return;
  p.word_tallies = wordCache(root, ctx);
  if (ctx.Done()) return;
  p.dropAsides();
  p.dropAuthorBoxes();
  if (mode == kModeClean) p.dropAboutAuthor();
  p.dropNameLedBios();
  if (ctx.Done()) return;
  p.hub = p.hubPage();
  if (ctx.Done()) return;
  if (mode == kModeClean) {
    p.dropGridSidebars();
    p.dropComments();
    p.dropNamed();
  }
  // Slide shows and live feeds are told by their structure, not their
  // names, and are no part of the article in either mode.
  if (ctx.Done()) return;
  p.dropSlideCounters();
  p.dropSkipLinks();
  if (mode == kModeClean) {
    p.dropPhrases();
    p.dropPostNavigation();
  }
  if (ctx.Done()) return;
  p.dropLinkBlocks();
  unwrapLayoutTables(root, trace, ctx);
  dropOrphanHeadings(root, p.title, p.og_title, trace, ctx);
  spaceSideBySideItems(root, ctx);
}

void dropClassHidden(html::Document& doc, const Mode& mode, const DropTraceFunc& trace,
                     const Context& ctx) {
  pruner p;
  p.root = doc.Root();
  p.doc = &doc;
  p.mode = mode;
  p.trace = &trace;
  p.ctx = &ctx;
  p.controlled = controlledIDs(doc, ctx);
  p.word_tallies = wordCache(p.root, ctx);
  if (ctx.Done()) return;
  p.dropClassHidden();
}

}  // namespace quarn::extract
