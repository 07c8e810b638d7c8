// The semantic pruner's vocabulary: the phrases, class and id tokens, tag
// sets and words its passes read, as data.
//
// A phrase rule is a table of named rows, each a pattern with an example
// it matches and a near miss it does not. The rows are joined once, in
// table order, into one pattern between the rule's head and tail (the
// anchors and case folding the rows share); a match of the joined pattern
// then names its row by trying the rows in order. Adding a phrase is
// adding a row. Everything here is built once at first use (a row's own
// pattern at the first text that reaches it, the joined pattern once the
// rows compiled come to an eighth of it) and read-only after, the
// compiled patterns behind once-flags: any thread may use it.
//
// Most texts a rule is asked about open with no phrase of its rows (a
// heading, a link's words), so a rule knows from its rows' patterns what
// each row can begin with and the marks (":", "'") every match holds, and
// answers no, without compiling the joined pattern, to a text whose
// opening begins none of them or that lacks a mark (MayMatch). Those
// openings and marks are read from the patterns when the program is
// built (phraseOpenings), so a process pays nothing for them at run time.
#pragma once

#include <array>
#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "lib/html/selector.h"
#include "lib/re/re.h"

namespace quarn::extract::semantic_detail {

struct phraseRow {
  std::string_view name;       // "recirc/most-read": the family, then the row
  std::string_view pattern;    // one alternative of the rule
  std::string_view example;    // a text the row matches
  std::string_view near_miss;  // a text like it the whole rule does not match ("" when none)
};

// An opening a row's matches can begin with: up to three bytes, letters
// lower-cased when the rule folds case.
struct phraseOpening {
  char text[3];
  unsigned char size;
};

// Where the head lets a row start: at the text's first byte, or anywhere
// in its leading run of \W or of \s.
enum class phraseLeadSkip { none, non_word, space, anywhere };

// What one row can begin with and the marks each of its matches holds: a
// range of the rule's openings and of its row marks.
struct phraseRowOpenings {
  bool known = false;  // false: the row may match any text (as far as openings go)
  unsigned short openings_from = 0, openings_count = 0;
  unsigned short needs_from = 0, needs_count = 0;
};

// What a rule's rows can begin with and the marks every match holds, as
// read from the patterns (vocabulary.cpp builds it at compile time and
// keeps it in static storage, which the spans point into).
struct phraseOpenings {
  bool known = false;  // false: every text may match (as far as openings go)
  bool fold = false;
  phraseLeadSkip skip = phraseLeadSkip::none;
  std::span<const phraseOpening> openings;
  // The bytes an opening can start with (both cases when folding), and
  // every byte past ASCII (the pattern decides those): a text byte outside
  // it starts no opening. Null when !known.
  const std::array<bool, 256>* first = nullptr;
  std::string_view needs;  // ASCII marks every match holds
  // Row by row (when known): each row read on its own, its openings and
  // marks in row_openings and row_needs.
  std::span<const phraseRowOpenings> rows;
  std::span<const phraseOpening> row_openings;
  std::string_view row_needs;
};

class phraseRule {
 public:
  // openings must be what vocabulary.cpp's reader gives for head, rows
  // and tail (the rule's own table, built with it).
  phraseRule(std::string_view head, std::span<const phraseRow> rows, std::string_view tail,
             const phraseOpenings& openings);
  // Whether the joined pattern matches text (a search, as its head anchors
  // it). A text the joined pattern may match is asked of the rows whose
  // openings it could start, each row's pattern alone (one of them
  // matches exactly when the joined one does), so that a page compiles
  // only the rows its texts reach rather than the whole rule; once those
  // come to an eighth of the joined pattern's bytes, the joined pattern
  // answers instead.
  bool MatchString(std::string_view text) const;
  // MatchString's answer from the rows alone, however many are compiled
  // (the answer of the rows' path whatever the budget).
  bool MatchRowByRow(std::string_view text) const;
  // Whether text holds the marks every match of the rows holds and its
  // opening could start one of the rows where the head lets a row start:
  // false only when the joined pattern cannot match (a necessary condition
  // of MatchString, tested without compiling it).
  bool MayMatch(std::string_view text) const;
  // Whether a text whose first byte is b may match: false only when no
  // text that opens with b can (a necessary condition of MatchString for
  // such a text). A byte past ASCII, or one the head may skip, may.
  bool MayOpenWith(unsigned char b) const;
  // The name of the first row that matches text on its own, "" when none.
  std::string_view RowOf(std::string_view text) const;
  // Whether row i alone (between head and tail) matches text.
  bool RowMatches(size_t i, std::string_view text) const;
  std::span<const phraseRow> Rows() const { return rows_; }
  const std::string& Pattern() const { return joined_.String(); }

 private:
  // Row i alone between head and tail, compiled at its first use.
  const lib::re::Regexp& row(size_t i) const;
  // Whether row i's own openings and marks let text through.
  bool rowMayMatch(size_t i, std::string_view text) const;

  std::span<const phraseRow> rows_;
  lib::re::LazyRegexp joined_;  // compiled at the first text MayMatch lets through
  phraseOpenings leads_;        // what the rows can begin with
  std::string head_, tail_;
  std::unique_ptr<std::once_flag[]> row_once_;
  std::unique_ptr<std::atomic<bool>[]> row_ready_;              // row i compiled
  mutable std::vector<std::optional<lib::re::Regexp>> row_re_;  // compiled by row()
  mutable std::atomic<size_t> row_bytes_{0};                    // rows' bytes compiled so far
};

// ---- phrase rules ----

// Feedback prompts, sign-ups and share lines that open a block ("Was this
// page helpful?", "Stay informed").
const phraseRule& feedbackPhrase();
// Appeals that close a story: a newsletter's sign-up line and a request
// to support the site.
const phraseRule& appealPhrase();
// A site's note on how it is paid or whose views it prints, read anywhere
// in a short block.
const phraseRule& disclosurePhrase();
// A story's tags or sections as a line of links after a label.
const phraseRule& taxonomyLabel();
// A thread's invitation to sign in before taking part.
const phraseRule& signInPhrase();
// The label an ad slot carries, left behind once the ad went.
const phraseRule& adLabel();
// A product page's heading over its own description ("Product details").
const phraseRule& descriptionHeading();
// A shop's heading over its terms of sale ("Shipping & Returns").
const phraseRule& policyHeading();
// The stand-in text of a part the page's scripts fill in ("Loading...").
const phraseRule& loadingLabel();
// "Previous article", "Next post".
const phraseRule& postNavLabel();
// "Skip to content", "Jump to navigation".
const phraseRule& skipLinkPhrase();
// Headings that name what follows as other stories of the site, in
// English, German and French ("Das könnte Sie auch interessieren",
// "À lire aussi").
const phraseRule& recircPhrase();
// Headings of a text's own apparatus ("See also", "Notes", "Further
// reading"): a section of the text, not the page's furniture after it.
const phraseRule& apparatusHeading();
// A line that opens the readers' thread under a story ("Comments",
// "Comments are now closed for this story", "Post a comment").
const phraseRule& threadLabel();
// A picture's credit closing its caption ("… (Foto: ABr)", "Photograph:
// Guy Smallman", "Photo by Ann on Unsplash"); a search, at the line's end.
const phraseRule& creditLabel();
// The date with the clock time of a post's signature ("on January 10, 2008
// 5:58 PM"); a search, not the whole text.
const phraseRule& postStamp();
// A year and a clock time in one line ("15. Mai 2019, 05:28 Uhr", "17
// April 2012 • 2:54pm"): a story's dateline; a search, not the whole text.
const phraseRule& datelineStamp();
// A permalink's text ("Permalink", "Link to this section") and its label.
const phraseRule& permalinkWords();
const phraseRule& permalinkLabel();
// A feed entry's clock time or age ("14:44", "52m", "3 hours ago").
const phraseRule& timeLabel();
// "About the author" over a card, and the bare "Author" or "Written by".
const phraseRule& aboutAuthorLabel();
const phraseRule& bareAuthorLabel();
// Names of comment blocks in a class or id.
const phraseRule& commentName();
// A field of a poster's card beside a post, "Posts:" or "Join Date:"
// before its value; row "poster-field/place" alone says nothing of posting.
const phraseRule& posterField();
// A post's own control as a link's or a button's normalised text
// ("reply with quote", "report", "parent", "share", "top").
const phraseRule& postAction();
// A mark of a poster's card as an element's normalised text ("members",
// "original poster", "offline").
const phraseRule& postBadge();

// ---- patterns ----

// A "Related ..." heading, which mode "complete" keeps with its list.
const lib::re::Regexp& relatedHeading();
// A video embed's address: a YouTube id or a Vimeo number.
const lib::re::Regexp& videoEmbed();
// A grid column class ("col-md-4", "span3", "large-8").
const lib::re::Regexp& gridClass();
// Symbols a permalink shows ("¶", "#", "§", the link sign).
const lib::re::Regexp& permalinkSymbols();
// A product named in a page's structured data.
const lib::re::Regexp& productData();
// A pattern every match of which holds one of a few ASCII bytes (any_of,
// a literal) and, when pieces are given, one of those strings as well: a
// text without them is answered no without the pattern, which is compiled
// at the first text with them.
class guardedPattern {
 public:
  guardedPattern(std::string_view pattern, std::string_view any_of,
                 std::span<const std::string_view> pieces = {})
      : re_(pattern), any_of_(any_of), pieces_(pieces) {}
  bool MatchString(std::string_view text) const { return MayMatch(text) && re_->MatchString(text); }
  // Whether text holds what every match holds (false: no match).
  bool MayMatch(std::string_view text) const {
    if (text.find_first_of(any_of_) == std::string_view::npos) return false;
    if (pieces_.empty()) return true;
    for (std::string_view p : pieces_)
      if (text.find(p) != std::string_view::npos) return true;
    return false;
  }
  const std::string& Pattern() const { return re_.String(); }

 private:
  lib::re::LazyRegexp re_;
  std::string_view any_of_;
  std::span<const std::string_view> pieces_;
};

// A price: an amount with its currency's sign or code before or after it
// (an amount has a digit).
const guardedPattern& priceText();
// A text that is one identifier (a UUID) and nothing else.
const lib::re::Regexp& machineToken();

// ---- word and name-token lists ----

// A word or name token of a list, with where it was seen: a corpus set and
// the page's id ("wcxb-dev 0412", "readability-test-pages wikipedia-2"),
// or "made" where it was written from a constructed case.
struct seenWord {
  std::string_view word;
  std::string_view seen;
};

// A list by the name the rules' records give it.
struct wordList {
  std::string_view name;
  std::span<const seenWord> words;
};

// Every word and name-token list the strategy reads, each once: the ones
// here and the class and id vocabulary of semantic_names.cpp.
std::span<const wordList> wordLists();
// The class and id vocabulary's lists (semantic_names.cpp), among them.
std::span<const wordList> nameLists();

// ---- token and tag sets ----

// Classes that keep an element for screen readers only.
const std::unordered_set<std::string>& srOnlyTokens();
// Classes that hide an element.
const std::unordered_set<std::string>& hiddenTokens();
// Tags the named pass never removes by name.
const std::unordered_set<std::string>& protectedTags();
// Class words for a tab's, an accordion's or an answer's panel, read in a
// class joined without separators.
std::span<const std::string_view> panelWords();
// Name tokens for the column a block is laid out in ("leftcol").
const std::unordered_set<std::string>& columnTokens();
// Name tokens for a listing's pagination ("pager") and for a rating.
const std::unordered_set<std::string>& paginationTokens();
const std::unordered_set<std::string>& ratingTokens();
// Words for a writer's trade ("writer", "columnist").
const std::unordered_set<std::string>& tradeWords();
// Verbs a biography opens with after the name ("is", "covers").
std::span<const std::string_view> bioVerbs();
// The words a landing page names its presentation blocks with: promos,
// banners, carousels and their slides, teasers, cards and the hero. A name
// token that opens with one of them presents the page's own offer.
std::span<const std::string_view> presentationWords();
// Name tokens that make such a block something else: a notice about the
// site ("cookie-banner", "app-banner"), a person's card ("user-card") or an
// entry of a shop's grid ("product-card"), which the listing rules judge.
std::span<const std::string_view> notPresentingWords();
// Titles before a name ("mr ", "dr "), lower-cased with their space.
std::span<const std::string_view> nameTitles();
// Words a class or id holds when it names its element as a post of a
// thread ("post", "msg"), read inside the name; and the elements whose
// presence shows who wrote a post or when.
std::span<const std::string_view> postNameWords();
const lib::html::Selector& postSigns();
// Name tokens that name a cookie or consent notice, and the words of its
// opening that speak of privacy or consent.
std::span<const std::string_view> consentNames();
std::span<const std::string_view> consentTerms();
// The rank of a breakpoint name ("" and "xs" 0 to "xxl" 5; 2 when unknown).
int breakpointRank(const std::string& name);

}  // namespace quarn::extract::semantic_detail
