#include "extract/extract.h"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "extract/codeblocks.h"
#include "extract/page_supply.h"
#include "extract/pipeline_internal.h"
#include "extract/rules.h"
#include "extract/semantic/semantic.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/html/base_url.h"
#include "lib/html/parse.h"
#include "lib/html/selector.h"
#include "lib/markdown/markdown.h"
#include "lib/readability/readability.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace {

const html::Selector& titleSelector() {
  static const html::Selector compiled = html::MustCompile("title");
  return compiled;
}

}  // namespace

std::string titleOf(const html::Document& doc) {
  Node* t = titleSelector().MatchFirst(doc.Root());
  if (!t) return "";
  return std::string(base::TrimSpace(t->Text()));
}

Result<ExtractResult> rawFromDocument(std::string_view base, html::Document& doc,
                                      const Context& ctx) {
  ExtractResult out;
  out.title = titleOf(doc);
  auto md = lib::markdown::ConvertDocument(doc, {std::string(base), ctx});
  if (!md) return Fail(md.error());
  out.markdown = std::move(*md);
  base::TrimSpaceInPlace(out.markdown);
  return out;
}

const lib::readability::Options& readabilityOptions() {
  static const lib::readability::Options opts = [] {
    lib::readability::Options o;
    o.max_elems_to_parse = 0;
    o.nb_top_candidates = 5;
    o.char_threshold = 500;
    o.classes_to_preserve = {"page"};
    o.keep_classes = true;
    o.tags_to_score = {"section", "h2", "h3", "h4", "h5", "h6", "p", "td", "pre"};
    return o;
  }();
  return opts;
}

Result<Mode> ParseMode(std::string_view value) {
  std::string v = base::ToLower(base::TrimSpace(value));
  if (v.empty() || v == kModeClean) return Mode(kModeClean);
  if (v == kModeComplete) return Mode(kModeComplete);
  return Fail(
      base::Errorf("extract mode must be %q or %q, got %q", kModeClean, kModeComplete, value));
}

Extractor::Extractor() : mode_(kModeClean) {}
Extractor::Extractor(Mode mode, DropTraceFunc trace)
    : mode_(mode.empty() ? Mode(kModeClean) : std::move(mode)), trace_(std::move(trace)) {}
Extractor::Extractor(Mode mode, DropTraceFunc trace, RulesOff rules_off)
    : Extractor(std::move(mode), std::move(trace)) {
  rules_off_ = rules_off;
}

Extractor New() {
  return Extractor();
}
Extractor NewWithMode(Mode mode) {
  return Extractor(std::move(mode));
}

std::string linkBase(const lib::url::URL& u) {
  if (u.host.empty()) return "";
  lib::url::URL copy = u;
  if (copy.scheme.empty()) copy.scheme = "https";
  return copy.String();
}

std::string Title(std::string_view page) {
  auto doc = html::Parse(page);
  return titleOf(*doc);
}

std::string Title(const html::Document& doc) {
  return titleOf(doc);
}

std::optional<ExtractResult> rawTableFallback(std::string_view base, std::string_view page,
                                              std::string_view article_html) {
  if (!base::Contains(base::ToLower(page), "<table")) return std::nullopt;
  if (countDataTables(article_html) >= countDataTables(page)) return std::nullopt;
  auto raw = extractRaw(base, page);
  if (!raw) return std::nullopt;
  return std::move(*raw);
}

Result<ExtractResult> extractRaw(std::string_view base, std::string_view page, const Context& ctx) {
  auto doc = html::Parse(page, {.ctx = ctx});
  if (auto err = ctx.Err()) return Fail(err);
  normalizeCodeBlocksIn(*doc);
  return rawFromDocument(base, *doc, ctx);
}

Result<ExtractResult> Extractor::Extract(const Context& ctx, std::string_view page_url,
                                         std::string_view raw_html) const {
  return Extract(ctx, page_url, raw_html, nullptr);
}

namespace {
// The first tag at or after from whose name starts with the given bytes
// (ASCII case folded), or npos.
size_t findTagFold(std::string_view page, std::string_view open, size_t from) {
  auto lower = [](unsigned char c) -> unsigned {
    return c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c;
  };
  // A tag whose next byte is ASCII matches only when that byte folds to
  // the name's (an ASCII rune folds to no other one); most tags are
  // refused on it before the whole name is folded.
  bool ascii = open.size() > 1 && static_cast<unsigned char>(open[1]) < 0x80;
  unsigned want = ascii ? lower(static_cast<unsigned char>(open[1])) : 0;
  // Folding an ASCII byte against the name's (ASCII) byte is ASCII's own:
  // no rune is decoded for the many tags that share the name's first
  // letter ("<table", "<td"). A tag with another byte is folded as runes.
  bool ascii_name = std::ranges::all_of(open, [](char c) { return (c & 0x80) == 0; });
  auto same = [&](std::string_view tag) {
    if (!ascii_name || tag.size() != open.size()) return base::EqualFold(tag, open);
    for (size_t k = 0; k < tag.size(); ++k) {
      auto c = static_cast<unsigned char>(tag[k]);
      if (c >= 0x80) return base::EqualFold(tag, open);
      if (lower(c) != lower(static_cast<unsigned char>(open[k]))) return false;
    }
    return true;
  };
  for (size_t at = page.find('<', from); at != std::string_view::npos;
       at = page.find('<', at + 1)) {
    if (ascii && at + 1 < page.size()) {
      unsigned char next = static_cast<unsigned char>(page[at + 1]);
      if (next < 0x80 && lower(next) != want) continue;
    }
    if (same(page.substr(at, open.size()))) return at;
  }
  return std::string_view::npos;
}

// Tags after an unclosed title that show it swallowed the page's markup:
// the body's start or the head's end, or, on a page saved without them
// (cut before its body tag), the body's own blocks.
constexpr std::string_view kSwallowedMarkup[] = {"<body", "</head", "<div", "<p", "<table"};
}  // namespace

std::optional<std::string> closeRunawayTitle(std::string_view page) {
  size_t open = findTagFold(page, "<title", 0);
  if (open == std::string_view::npos) return std::nullopt;
  size_t text = page.find('>', open);
  if (text == std::string_view::npos) return std::nullopt;
  ++text;
  if (findTagFold(page, "</title", text) != std::string_view::npos) return std::nullopt;
  // Only a title that swallowed the page's markup: the rest of the page is
  // title text to its end, and a browser shows it empty.
  if (std::ranges::none_of(kSwallowedMarkup, [&](std::string_view tag) {
        return findTagFold(page, tag, text) != std::string_view::npos;
      }))
    return std::nullopt;
  size_t start = page.find_first_not_of(" \t\r\n", text);
  if (start == std::string_view::npos) return std::nullopt;
  size_t end = page.find_first_of("\n<", start);
  if (end == std::string_view::npos) return std::nullopt;
  std::string fixed;
  fixed.reserve(page.size() + 8);
  fixed.append(page.substr(0, end)).append("</title>").append(page.substr(end));
  return fixed;
}

Result<ExtractResult> Extractor::Extract(const Context& ctx, std::string_view page_url,
                                         std::string_view raw_html,
                                         const html::Document* parsed) const {
  // A page that lost its title's end tag (saved or cut short) is all title
  // by the parsing rules; its title ends at the end of its first line.
  if (auto fixed =
          ruleOn(rules_off_, ruleId::runaway_title) ? closeRunawayTitle(raw_html) : std::nullopt) {
    if (trace_) trace_(TraceReason("repair:runaway-title"), {});
    return Extract(ctx, page_url, *fixed, nullptr);
  }
  // The page is parsed once and the strategies work on that tree; a
  // strategy that changed it and then failed has it built again by the
  // supply rather than every strategy taking a copy up front. The
  // strategies after the semantic one read only inline styles and
  // attributes as hiding: every page built for them has the blocks the
  // page hides by class taken out first.
  pageSupply pages(ctx, raw_html, parsed, [this, &ctx](html::Document& d) {
    dropClassHidden(d, mode_, trace_, ctx, rules_off_);
  });
  auto doc = pages.prepared();
  if (!doc) return Fail(doc.error());
  auto url = lib::url::Parse(page_url);
  if (!url) return Fail(url.error());
  *url = lib::url::PasswordHidden(std::move(*url));  // links show no password of the page's
  std::string base = linkBase(*url);
  // Relative links resolve against the base the page names, if it names one.
  if (auto page = lib::url::Parse(base); page && !base.empty()) {
    lib::url::URL named = html::DocumentBase((*doc)->Root(), *page);
    if (named != *page) base = named.String();
  }
  // Taken before the strategies change the tree's text.
  std::string page_title = titleOf(**doc);
  auto r = runStrategies(ctx, mode_, trace_, pages, *url, base, std::move(*doc), rules_off_);
  if (r) r->page_title = std::move(page_title);

  // The documents are gone; their memory goes before the last look at the
  // context, so that a call whose context ended before it returned, during
  // that teardown too, answers with the context's error.
  pages.release();
  if (auto err = ctx.Err()) return Fail(err);
  return r;
}

}  // namespace quarn::extract
