// Word measures: words of a text and of a subtree, link words, running
// prose, and the one-walk tallies the passes share.
#include "extract/semantic/semantic_words.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "extract/semantic/semantic_impl.h"
#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace semantic_detail {

bool nonTextElement(const Node* n) {
  if (!n->IsElement()) return false;
  std::string_view t = n->Tag();
  return t == "svg" || t == "style" || t == "script" || t == "noscript" || t == "template";
}

}  // namespace semantic_detail

int headingLevel(const Node* n) {
  if (!n || !n->IsElement() || n->data.size() != 2 || n->data[0] != 'h') return 0;
  char d = n->data[1];
  return d >= '1' && d <= '6' ? d - '0' : 0;
}

namespace semantic_detail {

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

// The tags whose words are all prose, and the inline tags a run of prose
// goes through; asked for every element of a tally, so answered by the
// name's length and bytes rather than a hash.
bool paragraphTag(std::string_view t) {
  switch (t.size()) {
    case 1:
      return t[0] == 'p';
    case 2:
      return t == "dd" || t == "dt" || t == "td" || t == "th" ||
             (t[0] == 'h' && t[1] >= '1' && t[1] <= '6');
    case 3:
      return t == "pre";
    case 10:
      return t == "blockquote" || t == "figcaption";
    default:
      return false;
  }
}

bool inlineTag(std::string_view t) {
  switch (t.size()) {
    case 1:
      return t[0] == 'a' || t[0] == 'b' || t[0] == 'i' || t[0] == 'q' || t[0] == 's' || t[0] == 'u';
    case 2:
      return t == "br" || t == "em";
    case 3:
      return t == "bdi" || t == "bdo" || t == "dfn" || t == "img" || t == "kbd" || t == "sub" ||
             t == "sup" || t == "var" || t == "wbr";
    case 4:
      return t == "abbr" || t == "cite" || t == "code" || t == "data" || t == "font" ||
             t == "mark" || t == "samp" || t == "span" || t == "time";
    case 5:
      return t == "small";
    case 6:
      return t == "strong";
    default:
      return false;
  }
}

// What counts as running prose: a list item of item_words or more, or a
// shorter one under item_link_share links; a run of inline text of
// run_words or more between blocks.
struct RunningProse {
  int item_words = 20;
  double item_link_share = 0.5;
  int run_words = 20;
};
constexpr RunningProse kRunningProse;

// The prose of an element's children: each block child's prose, and
// each run of text and inline children between blocks of run_words or
// more. Fed one child at a time, in order.
struct childProse {
  int total = 0, run = 0;
  void add(const Node* c, const Stats* cs) {
    if (c->IsText() || (c->IsElement() && inlineTag(c->Tag()))) {
      run += cs ? cs->words : 0;
    } else {
      if (run >= kRunningProse.run_words) total += run;
      run = 0;
      total += cs ? cs->prose : 0;
    }
  }
  int sum() const { return run >= kRunningProse.run_words ? total + run : total; }
};

// Prose of an element from its own stats and its children's prose.
int elementProse(const Node* n, const Stats& self, const childProse& children) {
  std::string_view tag = n->Tag();
  if (tag == "li") {
    int w = self.words;
    if (w >= kRunningProse.item_words) return w;
    if (w == 0) return 0;
    return static_cast<double>(self.links) / w < kRunningProse.item_link_share ? w : 0;
  }
  if (tag == "nav" || tag == "footer") return 0;
  if (paragraphTag(tag)) return self.words;
  return children.sum();
}

// A node whose children the tally does not visit.
bool tallyLeaf(const Node* n) {
  return (n->type != html::NodeType::Element && n->type != html::NodeType::Document) ||
         nonTextElement(n);
}

}  // namespace

void StatsTable::reset(unsigned lo, unsigned hi, size_t count) {
  lo_ = lo;
  count_ = count;
  dense_.clear();
  sparse_.clear();
  size_t span = hi >= lo ? size_t(hi - lo) + 1 : 0;
  // Dense while the array is at most a few times the nodes it holds.
  use_dense_ = span <= 4 * count + 64;
  if (use_dense_)
    dense_.assign(span, Stats{});
  else
    sparse_.reserve(count);
}

bool StatsTable::copyRun(const StatsTable& from) {
  if (!use_dense_ || !from.use_dense_ || count_ != dense_.size() || dense_.empty() ||
      lo_ < from.lo_ || lo_ - from.lo_ + dense_.size() > from.dense_.size())
    return false;
  const auto first = from.dense_.begin() + (lo_ - from.lo_);
  const auto last = first + static_cast<std::ptrdiff_t>(dense_.size());
  for (auto it = first; it != last; ++it)
    if (!it->tallied) return false;
  std::copy(first, last, dense_.begin());
  return true;
}

namespace {

// Sizes out for the nodes a tally of root reaches (the range of their
// numbers and their count); false, with out empty, when the context ended.
bool sizeTally(const Node* root, StatsTable& out, base::ContextPoll& stop) {
  unsigned lo = root->Number(), hi = root->Number();
  size_t count = 0;
  for (const Node* n = root; n;) {
    if (stop.Done()) {
      out.reset(1, 0, 0);
      return false;
    }
    lo = std::min(lo, n->Number());
    hi = std::max(hi, n->Number());
    ++count;
    n = tallyLeaf(n) ? n->NextSkippingChildren(root) : n->NextInTree(root);
  }
  out.reset(lo, hi, count);
  return true;
}

}  // namespace

namespace {

void tallyWalk(const Node* root, StatsTable& out, std::vector<const Node*>* bodies,
               const Context& ctx) {
  if (!root) {
    out.reset(1, 0, 0);
    return;
  }
  base::ContextPoll stop(ctx);
  if (root->type == html::NodeType::Document && root->owner()) {
    // Every number of the page's nodes lies below its count: the table
    // spans them all without a walk to size it.
    unsigned count = root->owner()->NodeCount();
    out.reset(0, count - 1, count);
  } else if (!sizeTally(root, out, stop)) {
    return;
  }
  // One walk in document order. Each open element keeps the sums of the
  // children done so far (their words and links, whether one is or holds
  // a heading, their prose), so a node is read once, as it is left, and
  // the stack is as deep as the tree rather than as wide as a row of
  // children.
  struct openElement {
    const Node* n;
    Stats s;
    childProse prose;
  };
  std::vector<openElement> open;
  auto done = [&](const Node* n, Stats s) {
    out.set(n, s);
    if (open.empty()) return;
    openElement& p = open.back();
    if (!p.s.heading && (isHeading(n) || s.heading)) p.s.heading = true;
    p.prose.add(n, &s);
    p.s.words += s.words;
    p.s.links += s.links;
  };
  auto close = [&](const Node* n, Stats s, const childProse& prose) {
    if (n->Is("a")) s.links = s.words;
    s.prose = elementProse(n, s, prose);
    done(n, s);
  };
  for (const Node* n = root;;) {
    if (stop.Done()) return;
    if (bodies && n != root && n->Is("body")) bodies->push_back(n);
    if (n->IsText()) {
      done(n, Stats{wordsIn(n->data), 0, 0});
    } else if (tallyLeaf(n)) {
      if (bodies && n->first_child)
        for (const Node* b : html::Find(n, QUARN_SEL("body"), ctx)) bodies->push_back(b);
      done(n, Stats{});
    } else if (n->first_child) {
      open.push_back({n, Stats{}, childProse{}});
      n = n->first_child;
      continue;
    } else {
      close(n, Stats{}, childProse{});
    }
    // Up to the next sibling, closing the elements whose children are done.
    while (n != root && !n->next_sibling) {
      openElement e = open.back();
      open.pop_back();
      close(e.n, e.s, e.prose);
      n = e.n;
    }
    if (n == root) return;
    n = n->next_sibling;
  }
}

}  // namespace

void tallyTree(const Node* root, StatsTable& out, const Context& ctx) {
  tallyWalk(root, out, nullptr, ctx);
}

void tallyTree(const Node* root, StatsTable& out, std::vector<const Node*>& bodies,
               const Context& ctx) {
  tallyWalk(root, out, &bodies, ctx);
}

}  // namespace semantic_detail

using namespace semantic_detail;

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

// A node's stats depend on its subtree alone, so the whole page's hold for
// every node of root's subtree; the walk is tallyTree's, which reaches the
// same nodes and so sizes the table the same, and only the nodes it
// reaches are copied (the page's tallies of root's ancestors stay out).
wordCache::wordCache(const Node* root, const pageTally* whole, const Context& ctx)
    : tallies_(std::make_shared<StatsTable>()) {
  if (!root || !whole || !whole->table || whole->doc != root->owner() ||
      whole->changes != root->owner()->Changes()) {
    tallyTree(root, *tallies_, ctx);
    return;
  }
  base::ContextPoll stop(ctx);
  if (!sizeTally(root, *tallies_, stop)) return;
  // The nodes reached number a run without a gap (a subtree as parsed):
  // the page's stats of those numbers are theirs, and no other node's.
  if (tallies_->copyRun(*whole->table)) return;
  for (const Node* n = root; n;) {
    const Stats* s = whole->table->find(n);
    if (!s) {  // not reached by the page's walk: count afresh
      tallies_ = std::make_shared<StatsTable>();
      tallyTree(root, *tallies_, ctx);
      return;
    }
    tallies_->set(n, *s);
    n = tallyLeaf(n) ? n->NextSkippingChildren(root) : n->NextInTree(root);
  }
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

}  // namespace quarn::extract
