#include "extract/detect.h"

#include <algorithm>
#include <array>

#include "lib/base/strings.h"
#include "lib/base/utf8.h"
#include "lib/html/html.h"

namespace quarn::extract {
namespace {

namespace base = lib::base;
using lib::html::Node;

constexpr std::array<std::string_view, 19> kSPAShellMarkers = {
    "id=\"__next\"", "id='__next'", "id=\"__nuxt\"",    "id='__nuxt'",    "data-reactroot",
    "ng-version=",   "<app-root",   "id=\"___gatsby\"", "id='___gatsby'", "__next_data__",
    "__nuxt__",      "__next_f",    "id=\"_r_\"",       "id='_r_'",       "data-v-app",
    "data-svelte",   "__sveltekit", "q:container",      "astro-island"};

constexpr std::array<std::string_view, 11> kClientRenderMarkers = {"__next_f",
                                                                   "data-v-app",
                                                                   "__sveltekit",
                                                                   "data-svelte",
                                                                   "q:container",
                                                                   "astro-island",
                                                                   "<!--$-->",
                                                                   "<div id=\"root\"></div>",
                                                                   "<div id='root'></div>",
                                                                   "<div id=\"app\"></div>",
                                                                   "<div id='app'></div>"};

constexpr std::array<std::string_view, 2> kAppShellMarkers = {"id=\"app\"", "id='app'"};

constexpr std::array<std::string_view, 5> kRequiresJS = {
    "enable javascript", "requires javascript", "ensure javascript", "javascript is required",
    "javascript is disabled"};

constexpr std::string_view kLoading = "loading";

// The longest phrase the visible text is searched for.
constexpr size_t kLongestPhrase = [] {
  size_t n = kLoading.size();
  for (auto p : kRequiresJS) n = std::max(n, p.size());
  return n;
}();

// The content blocks, and those among them that count as substantial (by
// their exact name).
constexpr std::array<std::string_view, 16> kContentBlocks = {
    "p",  "article", "main", "section", "h1", "h2", "h3", "h4",
    "h5", "h6",      "li",   "td",      "th", "dd", "dt", "blockquote"};
constexpr std::array<std::string_view, 11> kSubstantialBlocks = {
    "p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "td", "dd", "blockquote"};
constexpr std::array<std::string_view, 1> kScript = {"script"};

// Whether an element's name is one of names, as a selector compares names
// (under case folding). The parser gives most names in lower-case ASCII,
// which fold to themselves.
template <size_t N>
bool NamedOneOf(const Node* n, const std::array<std::string_view, N>& names) {
  if (!n->IsElement()) return false;
  for (auto t : names)
    if (n->data == t) return true;
  bool folds_to_itself = std::none_of(n->data.begin(), n->data.end(), [](char c) {
    return static_cast<unsigned char>(c) >= 0x80 || (c >= 'A' && c <= 'Z');
  });
  if (folds_to_itself) return false;
  for (auto t : names)
    if (base::EqualFold(n->data, t)) return true;
  return false;
}

// Every phrase names JavaScript, so a text that does not is passed over
// at once.
constexpr std::string_view kJavaScript = "javascript";
static_assert(std::ranges::all_of(kRequiresJS, [](std::string_view p) {
  return p.find(kJavaScript) != p.npos;
}));

bool requiresJavaScript(std::string_view text) {
  if (!base::Contains(text, kJavaScript)) return false;
  for (auto p : kRequiresJS)
    if (base::Contains(text, p)) return true;
  return false;
}

// What the verdict reads of a page. The visible text is that of the
// content blocks (paragraphs, headings, list items, cells, sections, ...)
// in document order, each with its white space collapsed and trimmed, the
// blocks joined by single spaces; a block inside another block counts
// again on its own.
struct Visible {
  size_t text_size = 0;  // bytes of the visible text
  int blocks = 0;        // substantial blocks of over 20 bytes of text
  bool loading = false;  // the visible text, lower-cased, holds "loading"
  bool asks_js = false;  // it holds one of the phrases asking for JavaScript
  size_t script_bytes = 0;
};

// The visible text is never put together: one walk reads each text node
// once and keeps, for the phrase checks, the lower-cased text of the
// outermost blocks (a nested block's text lies inside its outermost
// block's) and the few characters at each end of every block (a phrase
// may run across the space that joins two blocks).
class VisibleScan {
 public:
  Visible Scan(Node* root) {
    lib::html::WalkDescendants(
        root, [this](const Node* n) { enter(n); }, [this](const Node* n) { leave(n); });
    finish();
    return v_;
  }

 private:
  // A content block's text from its first character to its last: [g0, g1)
  // in lower_, [o0, o1) counted in the page's own bytes; empty until its
  // first character.
  struct Block {
    size_t g0 = 0, g1 = 0, o0 = 0, o1 = 0;
    bool substantial = false;
  };
  struct Open {
    const Node* n;
    size_t block;  // index in blocks_, or npos for a script
  };
  static constexpr size_t kScriptMark = std::string::npos;

  static bool substantial(const Node* n) {
    return std::ranges::any_of(kSubstantialBlocks, [n](std::string_view t) { return n->Is(t); });
  }

  void enter(const Node* n) {
    if (n->IsText()) {
      if (!open_blocks_ && !open_scripts_) return;
      if (open_scripts_) v_.script_bytes += open_scripts_ * n->data.size();
      if (open_blocks_) text(n->data);
      return;
    }
    if (!n->IsElement()) return;
    if (NamedOneOf(n, kContentBlocks)) {
      if (open_blocks_++ == 0) {
        // A new outermost block: its text starts its own run.
        if (!lower_.empty()) lower_ += '\x01';
        run_start_ = lower_.size();
        space_ = false;
      }
      blocks_.push_back({0, 0, 0, 0, substantial(n)});
      open_.push_back({n, blocks_.size() - 1});
      unstarted_.push_back(blocks_.size() - 1);
    }
    if (NamedOneOf(n, kScript)) {
      ++open_scripts_;
      open_.push_back({n, kScriptMark});
    }
  }

  void leave(const Node* n) {
    while (!open_.empty() && open_.back().n == n) {
      Open o = open_.back();
      open_.pop_back();
      if (o.block == kScriptMark) {
        --open_scripts_;
        continue;
      }
      --open_blocks_;
      Block& b = blocks_[o.block];
      if (!unstarted_.empty() && unstarted_.back() == o.block) {
        unstarted_.pop_back();  // no character: an empty block
        continue;
      }
      b.g1 = lower_.size();
      b.o1 = bytes_;
    }
  }

  // Appends a text node's characters to the current run: white space
  // collapsed (a space is written only before the character after it),
  // each character lower-cased as one byte, 0x80 for any that is not
  // ASCII then, since the phrases are ASCII.
  void text(std::string_view s) {
    for (size_t i = 0; i < s.size();) {
      auto c = static_cast<unsigned char>(s[i]);
      size_t size = 1;
      bool space;
      char lowered;
      if (c < 0x80) {
        space = c == ' ' || (c >= '\t' && c <= '\r');
        if (!space) {
          // A run of ASCII characters that are not space goes in at once:
          // after its first character nothing is owed and no block waits.
          size_t end = i + 1;
          while (end < s.size()) {
            auto d = static_cast<unsigned char>(s[end]);
            if (d >= 0x80 || d == ' ' || (d >= '\t' && d <= '\r')) break;
            ++end;
          }
          startCharacter();
          size_t at = lower_.size();
          lower_.resize(at + (end - i));
          for (size_t k = i; k < end; ++k) {
            auto d = static_cast<unsigned char>(s[k]);
            lower_[at + k - i] = static_cast<char>(d >= 'A' && d <= 'Z' ? d + 32 : d);
          }
          bytes_ += end - i;
          i = end;
          continue;
        }
        lowered = static_cast<char>(c);
      } else {
        auto [r, n] = base::DecodeRune(s, i);
        size = n;
        bool invalid = r == base::kRuneError && size == 1;
        space = !invalid && base::IsSpace(r);
        char32_t l = invalid ? r : base::ToLowerRune(r);
        lowered = l < 0x80 ? static_cast<char>(l) : '\x80';
      }
      i += size;
      if (space) {
        if (lower_.size() > run_start_) space_ = true;
        continue;
      }
      startCharacter();
      lower_ += lowered;
      bytes_ += size;
    }
  }

  // Before a character: the space owed, and the start of the blocks
  // entered since the last character.
  void startCharacter() {
    if (space_) {
      lower_ += ' ';
      ++bytes_;
      space_ = false;
    }
    for (size_t b : unstarted_) {
      blocks_[b].g0 = lower_.size();
      blocks_[b].o0 = bytes_;
    }
    unstarted_.clear();
  }

  void finish() {
    // The visible text's size, and the ends of its blocks joined as in it:
    // the head and the tail of a long block apart, a short block whole.
    constexpr size_t kEnd = kLongestPhrase - 1;
    std::string joins;
    size_t parts = 0;
    for (const Block& b : blocks_) {
      if (b.o1 <= b.o0) continue;
      size_t len = b.o1 - b.o0;
      if (parts++) {
        ++v_.text_size;
        joins += ' ';
      }
      v_.text_size += len;
      if (b.substantial && len > 20) ++v_.blocks;
      std::string_view t = std::string_view(lower_).substr(b.g0, b.g1 - b.g0);
      if (t.size() <= 2 * kEnd) {
        joins += t;
      } else {
        joins += t.substr(0, kEnd);
        joins += '\x01';
        joins += t.substr(t.size() - kEnd);
      }
    }
    v_.loading = base::Contains(lower_, kLoading);
    v_.asks_js = requiresJavaScript(lower_) || requiresJavaScript(joins);
  }

  Visible v_;
  std::vector<Block> blocks_;
  std::vector<Open> open_;
  std::vector<size_t> unstarted_;  // open blocks that have no character yet
  int open_blocks_ = 0;
  size_t open_scripts_ = 0;
  std::string lower_;
  size_t run_start_ = 0;  // where the current outermost block's run starts in lower_
  size_t bytes_ = 0;      // the runs' length in the page's own bytes
  bool space_ = false;    // a space is owed before the next character
};

template <size_t N>
bool HasMarker(std::string_view lower_html, const std::array<std::string_view, N>& list,
               const std::vector<std::string>& extra) {
  for (auto m : list)
    if (base::Contains(lower_html, m)) return true;
  for (const auto& m : extra)
    if (base::Contains(lower_html, m)) return true;
  return false;
}

bool noscriptMentionsJS(const lib::html::Document& doc) {
  static const lib::html::Selector s = lib::html::MustCompile("noscript");
  for (Node* n : s.MatchAll(doc.Root()))
    if (base::Contains(base::ToLower(n->Text()), "javascript")) return true;
  return false;
}

bool bodyRequiresJavaScript(const lib::html::Document& doc) {
  static const lib::html::Selector s = lib::html::MustCompile("body");
  Node* body = s.MatchFirst(doc.Root());
  return body && requiresJavaScript(base::ToLower(body->Text()));
}

}  // namespace

Detector NewDetector(const std::vector<std::string>& markers) {
  Detector d;
  for (const auto& m : markers) {
    std::string t = base::ToLower(base::TrimSpace(m));
    if (!t.empty()) d.extra_markers.push_back(std::move(t));
  }
  return d;
}

std::string Detector::DetectJSShell(std::string_view html) const {
  auto doc = lib::html::Parse(html);
  return DetectJSShellFromDoc(*doc, html);
}

std::string Detector::DetectJSShellFromDoc(const lib::html::Document& doc,
                                           std::string_view html) const {
  Visible v = VisibleScan().Scan(doc.Root());
  size_t script = v.script_bytes;
  // The page is lower-cased only for the marker checks, which most pages
  // never reach: a copy of the whole page costs as much as a pass over it.
  std::string lower;
  auto lowered = [&]() -> const std::string& {
    if (lower.empty() && !html.empty()) lower = base::ToLower(html);
    return lower;
  };
  if (v.text_size >= 200) {
    if (v.loading && v.asks_js) return std::string(kLikelyShell);
    bool clientRenderedPayload =
        script > 8 * v.text_size && HasMarker(lowered(), kClientRenderMarkers, extra_markers);
    if (clientRenderedPayload) return std::string(kLikelyShell);
    return std::string(kStatic);
  }
  if (v.blocks > 2) return std::string(kAmbiguous);
  size_t text_len = v.text_size == 0 ? 1 : v.text_size;
  bool corroborated = noscriptMentionsJS(doc) || bodyRequiresJavaScript(doc) ||
                      HasMarker(lowered(), kSPAShellMarkers, extra_markers) ||
                      HasMarker(lowered(), kAppShellMarkers, {}) || script > 3 * text_len;
  return std::string(corroborated ? kLikelyShell : kAmbiguous);
}

}  // namespace quarn::extract
