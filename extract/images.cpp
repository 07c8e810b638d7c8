/*
 * Gives img elements a usable src from the other attributes they carry. fixLazyImages acts on an
 * empty or placeholder src and stripDataURIsIn on an inline data: one; both take the replacement
 * from lazySource, which tries kLazyAttrs in turn. When it finds nothing, the first leaves the
 * image alone, while the second writes a marker built from dataURIInfo. stripDataURIs wraps the
 * second in a parse and a render for callers that hold text.
 */
#include "extract/images.h"

#include <array>

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/html/html.h"
#include "lib/re/re.h"

namespace quarn::extract {
namespace {

namespace base = lib::base;
using lib::html::Node;

// Order is priority: the first usable value wins. A name ending in "srcset" has its value read as
// a candidate list.
constexpr std::array<std::string_view, 7> kLazyAttrs = {
    "data-src",    "data-lazy-src",    "data-original", "data-lazy",
    "data-srcset", "data-lazy-srcset", "srcset"};

// The word must open the last path segment: /spacer.gif matches, /img/myspacer.gif does not.
const lib::re::Regexp& PlaceholderImage() {
  static const lib::re::Regexp re = lib::re::MustCompile(
      R"((?i)^about:blank$|(^|/)(blank|spacer|placeholder|transparent|pixel|lazy|loading)[^/]*\.(gif|png|svg|webp|jpe?g)(\?|$)|/1x1[./])");
  return re;
}

const lib::html::Selector& ImgSelector() {
  static const lib::html::Selector sel = lib::html::MustCompile("img");
  return sel;
}

}  // namespace

std::string firstSrcsetCandidate(std::string_view value) {
  size_t comma = value.find(',');
  if (comma != std::string_view::npos) value = value.substr(0, comma);
  auto fields = base::Fields(value);
  return fields.empty() ? "" : fields[0];
}

std::string lazySource(const Node* img) {
  if (!img) return "";
  for (std::string_view name : kLazyAttrs) {
    const std::string* attr = img->Attr(name);
    if (!attr) continue;
    std::string v = *attr;
    if (base::HasSuffix(name, "srcset")) v = firstSrcsetCandidate(v);
    v = std::string(base::TrimSpace(v));
    // An inline value doesn't end the search; a later attribute may still hold an address.
    if (!v.empty() && !base::HasPrefix(base::ToLower(v), "data:")) return v;
  }
  return "";
}

void fixLazyImages(lib::html::Document& doc, const Context& ctx) {
  base::ContextPoll stop(ctx);
  for (Node* img : ImgSelector().MatchAll(doc.Root(), &stop)) {
    std::string src = img->AttrOr("src");
    if (!src.empty() && !PlaceholderImage().MatchString(src)) continue;
    std::string s = lazySource(img);
    if (!s.empty()) img->SetAttr("src", s);
  }
}

std::pair<std::string, int64_t> dataURIInfo(std::string_view uri) {
  std::string_view rest = uri;
  if (uri.size() > 4 && base::HasPrefix(uri, "data:")) rest = uri.substr(5);
  std::string media;
  if (size_t semi = rest.find(';'); semi != std::string_view::npos)
    media = rest.substr(0, semi);
  else if (size_t comma = rest.find(','); comma != std::string_view::npos)
    media = rest.substr(0, comma);
  else
    media = "image";
  if (media.size() > 64) media.resize(64);
  int64_t bytes = 0;
  // Four base64 characters carry three bytes, so AAAA gives 4 * 3 / 4 = 3; without a comma the
  // size stays 0.
  if (size_t comma = uri.find(','); comma != std::string_view::npos)
    bytes = int64_t(uri.size() - comma - 1) * 3 / 4;
  return {media, bytes};
}

bool stripDataURIsIn(lib::html::Document& doc) {
  bool changed = false;
  for (Node* img : ImgSelector().MatchAll(doc.Root())) {
    const std::string* src = img->Attr("src");
    if (!src || !base::HasPrefix(base::ToLower(*src), "data:")) continue;
    std::string s = lazySource(img);
    if (!s.empty()) {
      img->SetAttr("src", s);
    } else {
      // Must run before SetAttr, since src points at the value being replaced.
      auto [media, bytes] = dataURIInfo(*src);
      img->SetAttr("src", "omitted");
      img->SetAttr("alt", Sprintf("data-uri omitted: %s, %d bytes", media, bytes));
    }
    changed = true;
  }
  return changed;
}

std::string stripDataURIs(std::string_view html) {
  auto doc = lib::html::Parse(html);
  // Untouched input goes back byte for byte; rendering could respell its tags.
  if (!stripDataURIsIn(*doc)) return std::string(html);
  return lib::html::Render(*doc);
}

}  // namespace quarn::extract
