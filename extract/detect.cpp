#include "extract/detect.h"

#include <array>

#include "lib/base/strings.h"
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

const lib::html::Selector& ContentSelector() {
  static const lib::html::Selector s = lib::html::MustCompile(
      "p, article, main, section, h1, h2, h3, h4, h5, h6, li, td, th, dd, dt, blockquote");
  return s;
}

bool IsSubstantialBlock(const Node* n) {
  static constexpr std::array<std::string_view, 11> kBlocks = {
      "p", "h1", "h2", "h3", "h4", "h5", "h6", "li", "td", "dd", "blockquote"};
  for (auto t : kBlocks)
    if (n->Is(t)) return true;
  return false;
}

std::string normalizeWhitespace(std::string_view s) {
  return base::Join(std::span<const std::string>(base::Fields(s)), " ");
}

struct Visible {
  std::string text;
  int blocks = 0;
};

Visible scanVisible(const lib::html::Document& doc) {
  // Nested matches each contribute their own text. The parser's depth
  // limit bounds how often one text node is counted.
  Visible v;
  std::vector<std::string> parts;
  for (Node* n : ContentSelector().MatchAll(doc.Root())) {
    std::string t = normalizeWhitespace(n->Text());
    if (t.empty()) continue;
    if (IsSubstantialBlock(n) && t.size() > 20) ++v.blocks;
    parts.push_back(std::move(t));
  }
  v.text = base::Join(std::span<const std::string>(parts), " ");
  return v;
}

size_t sumScriptBytes(const lib::html::Document& doc) {
  static const lib::html::Selector s = lib::html::MustCompile("script");
  size_t total = 0;
  for (Node* n : s.MatchAll(doc.Root())) total += n->Text().size();
  return total;
}

bool requiresJavaScript(std::string_view text) {
  for (auto p : kRequiresJS)
    if (base::Contains(text, p)) return true;
  return false;
}

bool isJSLoadingPage(std::string_view text) {
  std::string lower = base::ToLower(text);
  return base::Contains(lower, "loading") && requiresJavaScript(lower);
}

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
  Visible v = scanVisible(doc);
  size_t script = sumScriptBytes(doc);
  // The page is lower-cased only for the marker checks, which most pages
  // never reach: a copy of the whole page costs as much as a pass over it.
  std::string lower;
  auto lowered = [&]() -> const std::string& {
    if (lower.empty() && !html.empty()) lower = base::ToLower(html);
    return lower;
  };
  if (v.text.size() >= 200) {
    if (isJSLoadingPage(v.text)) return std::string(kLikelyShell);
    bool clientRenderedPayload =
        script > 8 * v.text.size() && HasMarker(lowered(), kClientRenderMarkers, extra_markers);
    if (clientRenderedPayload) return std::string(kLikelyShell);
    return std::string(kStatic);
  }
  if (v.blocks > 2) return std::string(kAmbiguous);
  size_t text_len = v.text.empty() ? 1 : v.text.size();
  bool corroborated = noscriptMentionsJS(doc) || bodyRequiresJavaScript(doc) ||
                      HasMarker(lowered(), kSPAShellMarkers, extra_markers) ||
                      HasMarker(lowered(), kAppShellMarkers, {}) || script > 3 * text_len;
  return std::string(corroborated ? kLikelyShell : kAmbiguous);
}

}  // namespace quarn::extract
