// Author passes: the writer's card, an "About the author" box and a
// biography that opens with the author's name, after the story.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "extract/semantic/limits.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_impl.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_words.h"
#include "extract/semantic/vocabulary.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/selection.h"
#include "lib/json/json.h"
#include "lib/re/re.h"

namespace quarn::extract::semantic_detail {

namespace base = lib::base;
namespace html = lib::html;

namespace {

// The thresholds of the "about-author" and "name-led-bios" passes.
struct AuthorCards {
  // A person's name: from name_fewest to name_most words, in the first
  // text within name_look nodes after a bare label.
  int name_look = 64;
  int name_fewest = 2;
  int name_most = 4;
  // A label is shorter than label_bytes; the card it opens holds at most
  // card_words; a card of at most label_alone_words is the label alone,
  // its bio in the blocks after it: at most bio_after_most words, and it
  // ends once it holds bio_after_enough.
  size_t label_bytes = 40;
  int card_words = 200;
  int label_alone_words = 4;
  int bio_after_most = 150;
  int bio_after_enough = 8;
  // A writer's name read from the page's sources: name_fewest to
  // name_most words (as sizes).
  size_t source_name_fewest = 2;
  size_t source_name_most = 4;
  // A block's opening is read up to lead_words words or lead_bytes
  // bytes; a biography's verb stands within its first verb_within words,
  // and the block holds bio_fewest to bio_most words.
  size_t lead_words = 8;
  size_t lead_bytes = 400;
  int verb_within = 5;
  int bio_fewest = 8;
  int bio_most = 150;
  // With at most given_names_upto writers their given name alone (of
  // given_name_bytes or more) may lead a bio; the bio's card grows while
  // it adds fewer than card_extra_words words.
  size_t given_names_upto = 2;
  size_t given_name_bytes = 3;
  int card_extra_words = 25;
};
constexpr AuthorCards kAuthorCards;

}  // namespace

// An author's card after the article (the person marked up as its
// author, with a paragraph of biography) is about the writer, not the
// story; a byline holds the name alone and stays.
void pruner::dropAuthorBoxes() {
  NodeSet boxes;
  for (Node* e : find(QUARN_SEL("[itemprop~=author][itemscope]")))
    if (!bulk(e) && hasProse(e, kProseWords)) boxes.insert(e);
  if (boxes.empty()) return;
  // One walk: the words of the root before each card.
  long before = 0;
  std::vector<Node*> after;
  for (Node* n = root->first_child; n;) {
    if (n->IsText()) before += wordsIn(n->data);
    if (n->IsElement() && boxes.contains(n)) {
      if (before >= kStoryWords) after.push_back(n);
      n = n->NextSkippingChildren(root);
      continue;
    }
    n = n->NextInTree(root);
  }
  for (Node* e : after) drop(reason::author_box, e);
}

// Whether the first text after the text node n reads as a person's
// name: two to four words, each capitalised, and no digits ("Jane Roe",
// not "Posted October 30, 2025").
bool pruner::nameLineAfter(const Node* n) const {
  int seen = 0;
  for (const Node* m = n->NextInTree(root); m && seen < kAuthorCards.name_look;
       m = m->NextInTree(root), ++seen) {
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
    return words >= kAuthorCards.name_fewest && words <= kAuthorCards.name_most;
  }
  return false;
}

// A card titled "About the author" after the story holds the writer's
// biography however it is marked up: the label opens the card (a
// heading over the bio, "About the author:" leading its paragraph), or
// stands alone with the bio in the blocks right after it. Read from the
// label's own text, in one walk; the story must come first (150 words).
// Mode "clean" only: read by its label, as the phrase passes are.
void pruner::dropAboutAuthor() {
  // A bare "Author" or "Written by" labels the same card when the
  // writer's name follows it; in a list, or over a date, it is rather a
  // post's badge or a tab.
  long before = 0;
  std::vector<Node*> found;
  const phraseRule& about = aboutAuthorLabel();
  const phraseRule& bare = bareAuthorLabel();
  // A text neither label may open is not trimmed: whether one may is
  // told by the text's first byte, each byte's answer read once.
  const std::array<bool, 256> mayOpen = openingBytes({&about, &bare});
  // White space between blocks trims to nothing: its answers are read once.
  const bool blankAbout = about.MatchString(""), blankBare = bare.MatchString("");
  for (Node* n = root->first_child; n;) {
    if (!n->IsText()) {
      n = n->NextInTree(root);
      continue;
    }
    const AuthorCards& rule = kAuthorCards;
    const bool asked = before >= kStoryWords &&
                       (n->data.empty() || mayOpen[static_cast<unsigned char>(n->data[0])]);
    std::string_view t = asked ? base::TrimSpace(n->data) : std::string_view();
    const bool fits = asked && t.size() < rule.label_bytes;
    bool labelled = fits && (t.empty() ? blankAbout : about.MatchString(t));
    bool bareLabel = !labelled && fits && (t.empty() ? blankBare : bare.MatchString(t));
    if (labelled || bareLabel) {
      // The card: the largest block the label opens, under 200 words.
      Node* box = nullptr;
      for (Node* up = n->parent; up && up != root && firstText(up) == n; up = up->parent) {
        if (count(up) > rule.card_words || bulk(up)) break;
        box = up;
      }
      if (box && bareLabel &&
          (html::Is(box, QUARN_SEL("li, ul, ol, dt, dd, td, th")) || !nameLineAfter(n)))
        box = nullptr;
      if (box) {
        found.push_back(box);
        // The label alone: the bio follows in the next blocks, up to
        // 150 words and no further than the next heading.
        if (count(box) <= rule.label_alone_words) {
          int words = 0;
          for (Node* s = box->NextElementSibling(); s; s = s->NextElementSibling()) {
            if (isHeading(s) || html::Has(s, headings())) break;
            words += count(s);
            if (words > rule.bio_after_most || bulk(s)) break;
            found.push_back(s);
            if (words >= rule.bio_after_enough) break;
          }
        }
        n = box->NextSkippingChildren(root);
        continue;
      }
    }
    if (before < kStoryWords) before += wordsIn(n->data);  // read only up to that
    n = n->NextInTree(root);
  }
  for (Node* e : found) drop(reason::about_author, e);
}

void pruner::findAuthorSources() {
  for (Node* e : html::Find(doc->Root(), QUARN_SEL("meta[name=author], meta[property=author], "
                                                   "[rel~=author], [itemprop~=author], "
                                                   "script[type='application/ld+json']")))
    author_sources.push_back(e);
}

// The page's authors by name, lower-cased words, from the sources above,
// when they read as a name (two to four words, no address).
std::vector<std::string> pruner::authorNames() const {
  std::vector<std::string> names;
  auto addOne = [&](std::string_view text) {
    std::string t = normalizeText(text);
    if (t.starts_with("by ")) t.erase(0, 3);
    size_t words = spaceWords(t);
    if (words < kAuthorCards.source_name_fewest || words > kAuthorCards.source_name_most ||
        base::Contains(text, "://") || base::Contains(text, "@"))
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
std::string pruner::leadWords(const Node* e) {
  std::string lead;
  for (const Node* d = e->NextInTree(e);
       d && spaceWords(lead) < kAuthorCards.lead_words && lead.size() < kAuthorCards.lead_bytes;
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
bool pruner::namesTrade(std::string_view t) {
  for (const std::string& w : nameTokens(t))
    if (tradeWords().contains(w)) return true;
  return false;
}

void pruner::dropNameLedBios() {
  if (author_sources.empty()) return;
  const AuthorCards& rule = kAuthorCards;
  auto verbAt = [&](std::string_view t, size_t at) {
    std::string_view verb = t.substr(at, t.find(' ', at) - at);
    auto verbs = bioVerbs();
    return std::find(verbs.begin(), verbs.end(), verb) != verbs.end();
  };
  // Blocks whose third, fourth or fifth word is such a verb, with their
  // text as lower-cased words.
  auto opensAsBio = [&](std::string_view t) {
    size_t at = 0;
    for (int word = 0; word < rule.verb_within; ++word) {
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
    if (n->IsElement() && html::Is(n, QUARN_SEL("p, div")) && before >= kStoryWords) {
      int w = count(n);
      if (w >= rule.bio_fewest && w <= rule.bio_most &&
          !html::Has(n, QUARN_SEL("p, div, ul, ol, table, pre"))) {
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
  if (names.size() <= rule.given_names_upto)
    for (const std::string& name : names)
      if (size_t sp = name.find(' '); sp != std::string::npos && sp >= rule.given_name_bytes)
        given.push_back(name.substr(0, sp));
  for (auto& [b, text] : maybe) {
    std::string_view t = text;
    for (std::string_view title : nameTitles())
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
      if (count(up) - count(b) >= rule.card_extra_words) break;
      block = up;
    }
    if (!bulk(block)) drop(reason::author_bio, block);
  }
}

// The registry's rows whose functions and records this file defines.
constexpr RuleSite kRuleSites[] = {
    {ruleId::find_author_sources, QUARN_RULE_NAMES(pruner::findAuthorSources), ""},
    {ruleId::author_boxes, QUARN_RULE_NAMES(pruner::dropAuthorBoxes),
     QUARN_RULE_NAMES(kProseWords, kStoryWords)},
    {ruleId::about_author, QUARN_RULE_NAMES(pruner::dropAboutAuthor),
     QUARN_RULE_NAMES(kStoryWords)},
    {ruleId::name_led_bios, QUARN_RULE_NAMES(pruner::dropNameLedBios),
     QUARN_RULE_NAMES(kStoryWords)},
};

std::span<const RuleSite> authorsRuleSites() {
  return kRuleSites;
}

}  // namespace quarn::extract::semantic_detail
