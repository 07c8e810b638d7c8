// The parts of a thread's posts: the copies of a quoted post, reply
// subjects, poster fields, post actions and badges.
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/rules.h"
#include "extract/semantic/limits.h"
#include "extract/semantic/prune_named.h"
#include "extract/semantic/prune_shared.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"
#include "lib/html/census.h"
#include "lib/html/selection.h"
#include "lib/re/re.h"

namespace quarn::extract::semantic_detail {

namespace base = lib::base;
namespace html = lib::html;

namespace {

// Word 4-grams as hashes, without building the words: a word is a run of
// letters and digits (a byte of a multi-byte character counts as a letter),
// read lower-cased; a text's end ends its last word.
class gramHasher {
 public:
  // Feeds text; calls gram(hash) for each 4-gram that ends in it, the
  // words before it (up to three, since the last reset) included.
  template <class Gram>
  void Feed(std::string_view text, Gram&& gram) {
    for (char ch : text) {
      const auto c = static_cast<unsigned char>(ch);
      if (std::isalnum(c) || c >= 0x80) {
        word_ = (word_ ^ static_cast<unsigned char>(std::tolower(c))) * kPrime;
        in_word_ = true;
      } else if (in_word_) {
        endWord(gram);
      }
    }
    if (in_word_) endWord(gram);
  }
  size_t Words() const { return words_; }
  void Reset() {
    filled_ = 0;
    words_ = 0;
  }

 private:
  static constexpr uint64_t kBasis = 0xcbf29ce484222325ull;
  static constexpr uint64_t kPrime = 0x100000001b3ull;

  template <class Gram>
  void endWord(Gram& gram) {
    const uint64_t w = word_;
    word_ = kBasis;
    in_word_ = false;
    ++words_;
    if (filled_ == 3) {
      uint64_t h = kBasis;
      for (uint64_t prev : last_) h = (h ^ prev) * kPrime + (h >> 29);
      gram((h ^ w) * kPrime + (h >> 29));
      last_[0] = last_[1];
      last_[1] = last_[2];
      last_[2] = w;
    } else {
      last_[filled_++] = w;
    }
  }

  uint64_t word_ = kBasis;
  bool in_word_ = false;
  uint64_t last_[3] = {};
  size_t filled_ = 0;
  size_t words_ = 0;
};

// Whether a class of e clamps it to a few lines ("line-clamp-1",
// "line-clamp"): a preview of text the page holds in full.
bool clampedPreview(const Node* e) {
  for (const std::string& c : base::Fields(e->AttrOr("class")))
    if (c.starts_with("line-clamp")) return true;
  return false;
}

}  // namespace

// A reply that quotes an earlier post of its thread repeats that post's
// text inside a blockquote ("> Tomas said: ..."): the reader has read it
// a few lines up, and it is no text of the reply. In one walk in
// document order, a blockquote of kQuoteCopyWords words or more of whose
// word 4-grams kQuoteCopyShare stood earlier in the root outside every
// blockquote goes. A quote of text the page does not show before it (a
// source the post cites, a pull quote ahead of its paragraph) stays, and
// so do quotes alike only to earlier quotes (a manual's examples, one
// note per language version). A reply's preview of the post it answers,
// clamped by its class to a line or a few (`line-clamp-1`), is read as
// such a quote: the full post stands above it. A root with neither is
// not read.
void pruner::dropQuotedCopies() {
  if (!html::Has(root, QUARN_SEL("blockquote, [class*=line-clamp]"))) return;
  std::unordered_set<uint64_t> seen;
  gramHasher page;  // the text outside blockquotes, read so far
  std::vector<Node*> copies;
  for (Node* d = root->first_child; d;) {
    if (d->IsText()) {
      page.Feed(d->data, [&](uint64_t g) { seen.insert(g); });
      d = d->NextInTree(root);
      continue;
    }
    if (!d->IsElement() || !(d->Is("blockquote") || clampedPreview(d))) {
      d = d->NextInTree(root);
      continue;
    }
    gramHasher quote;
    size_t grams = 0, found = 0;
    quote.Feed(d->Text(), [&](uint64_t g) {
      ++grams;
      found += seen.contains(g);
    });
    if (static_cast<int>(quote.Words()) >= kQuoteCopyWords && found >= kQuoteCopyShare * grams)
      copies.push_back(d);
    page.Reset();
    d = d->NextSkippingChildren(root);
  }
  for (Node* q : copies) drop(q->Is("blockquote") ? reason::quoted_copy : reason::reply_preview, q);
}

// A reply's subject line in a thread repeats the topic's title behind
// the reply mark ("Re: Turning off the LEDs"), once a post: the reader
// has the title above, and the line is no text of the reply. A line
// (the outermost element holding only it) that opens with "Re:" and
// whose rest the page's title holds goes. A page whose own title opens
// with the mark is one message of a list's archive, whose subject is
// its heading: nothing goes there, and no h1 goes anywhere.
void pruner::dropReplySubjects() {
  auto marked = [](std::string_view t) {
    return t.size() > 3 && base::HasPrefixFold(t, "re") &&
           base::TrimSpace(t.substr(2)).starts_with(':');
  };
  std::string_view own = title.empty() ? og_title : title;
  if (own.empty() || base::HasPrefix(own, "re ")) return;
  std::vector<Node*> subjects;
  for (Node* n = root->first_child; n; n = n->NextInTree(root)) {
    if (!n->IsText()) continue;
    std::string_view t = base::TrimSpace(n->data);
    if (!marked(t)) continue;
    std::string rest = normalizeText(t.substr(t.find(':') + 1));
    if (rest.empty() || !(base::Contains(title, rest) || base::Contains(og_title, rest))) continue;
    Node* e = n->parent;
    int words = wordsIn(t);
    if (!e || e == root || count(e) != words) continue;
    while (e->parent && e->parent != root && count(e->parent) == words) e = e->parent;
    if (!e->Is("h1") && (subjects.empty() || !subjects.back()->Contains(e))) subjects.push_back(e);
  }
  for (Node* e : subjects) drop(reason::reply_subject, e);
}

// The poster's card beside each post of a thread lists the poster's
// standing as labelled fields ("Join Date: Aug 2008", "Posts: 1,077",
// "Location: SIN"), the same labels on every card: furniture of the
// forum, no text of the post. A field is the outermost element holding
// one of kPosterFieldWords words or fewer, or an element holding only
// fields one after another (between line breaks). The fields go when the
// root shows at least two of their labels kPosterFieldRepeats times
// each, one of them about posting (not the place alone, which a list of
// venues or people shows as well).
void pruner::dropPosterFields() {
  std::unordered_map<Node*, std::vector<std::string_view>> byParent;
  std::vector<Node*> parents;  // in document order
  const phraseRule& field = posterField();
  const std::array<bool, 256> mayOpen = openingBytes({&field});
  for (Node* n = root->first_child; n; n = n->NextInTree(root)) {
    if (!n->IsText() || !n->parent || n->parent == root) continue;
    if (!n->data.empty() && !mayOpen[static_cast<unsigned char>(n->data[0])]) continue;
    std::string_view t = base::TrimSpace(n->data);
    if (t.empty() || t.size() > kFieldLabelBytes) continue;
    if (!field.MatchString(t)) continue;  // one joined pattern before the rows
    std::string_view row = field.RowOf(t);
    if (row.empty()) continue;
    auto& rows = byParent[n->parent];
    if (rows.empty()) parents.push_back(n->parent);
    rows.push_back(row);
  }
  if (parents.size() < kNamedChrome.parents_per_repeat * static_cast<size_t>(kPosterFieldRepeats))
    return;
  std::unordered_map<std::string_view, int> shown;
  std::vector<Node*> fields;
  for (Node* p : parents) {
    const auto& rows = byParent[p];
    if (count(p) > kPosterFieldWords * static_cast<int>(rows.size())) continue;
    Node* e = p;
    while (e->parent && e->parent != root && count(e->parent) == count(p)) e = e->parent;
    if (!fields.empty() && fields.back()->Contains(e)) continue;
    fields.push_back(e);
    for (std::string_view r : rows) ++shown[r];
  }
  int labels = 0;
  bool posting = false;
  for (auto& [row, times] : shown)
    if (times >= kPosterFieldRepeats) {
      ++labels;
      posting = posting || row != "poster-field/place";
    }
  if (labels < kPosterFieldLabels || !posting) return;
  for (Node* e : fields) drop(reason::poster_fields, e);
}

// Each post of a thread carries its controls as links or buttons
// ("Reply with quote", "Report", "parent", "Share", "Top"): the forum's
// furniture, no text of the post. A link or button whose whole text is
// such a control, of a kind the root shows kPostActionRepeats times or
// more (once a post), goes with the elements that hold only it; a link
// in a heading ("top" beside each section of a manual) is the heading's
// and stays. A single "Share" of a story is left to the other rules, and
// so is a post that says only "Thanks": it is no link.
void pruner::dropPostActions() {
  std::unordered_map<std::string_view, std::vector<Node*>> byRow;
  for (Node* a : find(QUARN_SEL("a, button"))) {
    int words = count(a);
    if (words == 0 || words > kPostActionWords || html::Closest(a, headings())) continue;
    std::string text = normalizeText(a->Text());
    std::string_view row = postAction().MatchString(text) ? postAction().RowOf(text) : "";
    if (!row.empty()) byRow[row].push_back(a);
  }
  // A post's number standing alone as a link ("#12", the post's
  // permalink), once a post.
  std::vector<Node*> numbers;
  for (Node* a : find(QUARN_SEL("a[href]"))) {
    if (postNumber(a)) numbers.push_back(a);
  }
  if (numbers.size() >= static_cast<size_t>(kPostActionRepeats))
    for (Node* a : numbers) {
      Node* e = a;
      while (e->parent && e->parent != root && count(e->parent) == count(a)) e = e->parent;
      if (e != a) drop(reason::post_number, e);
    }
  std::vector<Node*> actions;
  for (auto& [row, links] : byRow) {
    if (links.size() < static_cast<size_t>(kPostActionRepeats)) continue;
    for (Node* a : links) {
      Node* e = a;
      while (e->parent && e->parent != root && count(e->parent) == count(a)) e = e->parent;
      actions.push_back(e);
    }
  }
  for (Node* e : actions) drop(reason::post_action, e);
}

// "post-number": a link whose whole text is "#" and a post's number.
bool pruner::postNumber(const Node* a) {
  const std::string text = a->Text();
  std::string_view t = base::TrimSpace(text);
  if (t.size() < 2 || t.size() > kNamedChrome.post_number_bytes || t[0] != '#') return false;
  for (char c : t.substr(1))
    if (c < '0' || c > '9') return false;
  return true;
}

// "avatar-initial": a default avatar draws the poster's initial as text,
// an image stand-in (role "img") labelled with the poster's name: one or
// two letters, no word of the post.
bool pruner::avatarInitial(const Node* e) {
  const std::string* role = e->Attr("role");
  if (!role || *role != "img" || base::TrimSpace(e->AttrOr("aria-label")).empty()) return false;
  const std::string text = e->Text();
  std::string_view t = base::TrimSpace(text);
  if (t.empty() || t.size() > kNamedChrome.initial_letters) return false;
  for (char c : t)
    if (!std::isalpha(static_cast<unsigned char>(c))) return false;
  return true;
}

// The marks a poster's card shows beside each post (the rank "Members",
// "Original Poster", "Offline"), as an element's whole text of three
// words or fewer, of a kind the root shows kPostActionRepeats times or
// more, go with the elements that hold only them: once a post, they
// are the forum's furniture. Such a word once on a page stays, and so
// does code (a manual's class "User" or option "--author").
void pruner::dropPostBadges() {
  std::unordered_map<std::string_view, std::vector<Node*>> byRow;
  std::unordered_map<std::string, std::string_view> judged;  // short text -> its row
  auto badgeRow = [](std::string_view shown) -> std::string_view {
    std::string text = normalizeText(shown);
    return postBadge().MatchString(text) ? postBadge().RowOf(text) : "";
  };
  std::vector<Node*> initials;
  const phraseRule& badge = postBadge();
  // An avatar's initial is marked by its role: a page whose elements
  // never had one has none (its census).
  const bool mayHaveInitials = !product && doc->TakeCensus().MayHaveAttr("role");
  for (Node* e = root->first_child; e;) {
    const int words = e->IsElement() ? count(e) : 0;
    if (words == 0) {
      e = e->NextSkippingChildren(root);
      continue;
    }
    static constexpr std::string_view kCodeTags[] = {"pre", "code", "kbd", "samp",
                                                     "var", "tt",   "dt"};
    if (tagIn(e, kCodeTags)) {
      e = e->NextSkippingChildren(root);  // a manual's names ("User", "--author")
      continue;
    }
    if (words > kBadgeWords) {
      e = e->NextInTree(root);
      continue;
    }
    if (mayHaveInitials && avatarInitial(e)) {
      initials.push_back(e);
      e = e->NextSkippingChildren(root);
      continue;
    }
    // A text whose first letter or digit is ASCII opens, normalised, with
    // that one in lower case: one no badge opens with is not read.
    if (const int lead = asciiLead(e); lead >= 0 && !badge.MayOpenWith(lead)) {
      e = e->NextInTree(root);
      continue;
    }
    std::optional<std::string> shown = shortText(e);
    if (!shown) {
      e = e->NextInTree(root);
      continue;
    }
    // Badges repeat, once a post, and so do a table's header and cells:
    // each short text is judged once.
    std::string_view row;
    if (shown->size() <= kBadgeMemoBytes) {
      auto [at, fresh] = judged.try_emplace(*shown);
      if (fresh) at->second = badgeRow(*shown);
      row = at->second;
    } else {
      row = badgeRow(*shown);
    }
    if (row.empty()) {
      e = e->NextInTree(root);
      continue;
    }
    Node* top = e;
    while (top->parent && top->parent != root && count(top->parent) == words) top = top->parent;
    byRow[row].push_back(top);
    e = top->NextSkippingChildren(root);
  }
  for (auto& [row, marks] : byRow)
    if (marks.size() >= static_cast<size_t>(kPostActionRepeats))
      for (Node* e : marks) drop(reason::post_badge, e);
  if (initials.size() >= static_cast<size_t>(kPostActionRepeats))
    for (Node* e : initials) drop(reason::avatar_initial, e);
}

// Whether most words of e lie in repeated comment items: comment-named
// elements with a comment-named sibling of the same tag.

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::quoted_copies, QUARN_RULE_NAMES(pruner::dropQuotedCopies),
     QUARN_RULE_NAMES(kQuoteCopyShare, kQuoteCopyWords)},
    {ruleId::reply_subjects, QUARN_RULE_NAMES(pruner::dropReplySubjects), ""},
    {ruleId::poster_fields, QUARN_RULE_NAMES(pruner::dropPosterFields),
     QUARN_RULE_NAMES(kFieldLabelBytes, kPosterFieldLabels, kPosterFieldRepeats, kPosterFieldWords,
                      kNamedChrome.parents_per_repeat)},
    {ruleId::post_actions, QUARN_RULE_NAMES(pruner::dropPostActions),
     QUARN_RULE_NAMES(kPostActionRepeats, kPostActionWords)},
    {ruleId::post_badges, QUARN_RULE_NAMES(pruner::dropPostBadges),
     QUARN_RULE_NAMES(kBadgeMemoBytes, kBadgeWords, kPostActionRepeats,
                      kNamedChrome.post_number_bytes, kNamedChrome.initial_letters)},
};

std::span<const RuleSite> postsRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
