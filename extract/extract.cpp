#include "extract/extract.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extract/article_over_root.h"
#include "extract/charset.h"
#include "extract/codeblocks.h"
#include "extract/deferred.h"
#include "extract/images.h"
#include "extract/item_series.h"
#include "extract/pipeline_internal.h"
#include "extract/post.h"
#include "extract/rules.h"
#include "extract/semantic/semantic.h"
#include "extract/semantic/vocabulary.h"
#include "extract/tables.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/charset/charset.h"
#include "lib/html/base_url.h"
#include "lib/html/parse.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"
#include "lib/markdown/markdown.h"
#include "lib/readability/readability.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace {

// The page's selectors, compiled once.
const html::Selector& titleSelector() {
  static const html::Selector compiled = html::MustCompile("title");
  return compiled;
}
const html::Selector& sectioningSelector() {
  static const html::Selector compiled =
      html::MustCompile("main, article, section, nav, header, footer, aside");
  return compiled;
}

std::string titleOf(const html::Document& doc) {
  Node* t = titleSelector().MatchFirst(doc.Root());
  if (!t) return "";
  return std::string(base::TrimSpace(t->Text()));
}

// The raw conversion of a prepared page (data URIs stripped, code blocks
// normalised), which the conversion changes.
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

}  // namespace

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
  for (size_t at = page.find('<', from); at != std::string_view::npos;
       at = page.find('<', at + 1)) {
    if (base::EqualFold(page.substr(at, open.size()), open)) return at;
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
  // Valid UTF-8 (nearly every page) is parsed where it is; only other
  // bytes are decoded into a copy, and only while it is parsed.
  bool utf8 = lib::charset::ValidUTF8(raw_html);
  bool use_parsed = parsed && utf8;
  // The page, every rebuild and every copy of it share one memory: what one
  // frees the next reuses, without giving pages back and taking them again.
  std::shared_ptr<html::NodeMemory> memory = html::NewNodeMemory();
  // The page is parsed once and the strategies work on that tree; a strategy
  // that changed it and then failed has it built again here rather than
  // every strategy taking a copy up front.
  Prepare prepare = [&]() -> Result<std::unique_ptr<html::Document>> {
    std::unique_ptr<html::Document> doc;
    if (use_parsed)
      doc = html::CloneDocument(*parsed, memory);
    else if (utf8)
      doc = html::Parse(raw_html, {.ctx = ctx, .memory = memory});
    else
      doc = html::Parse(ensureUTF8(raw_html), {.ctx = ctx, .memory = memory});
    if (auto err = ctx.Err()) return Fail(err);
    // Each pass walks the whole page: the context is looked at between them.
    unwrapContentNoscripts(*doc);
    placeStreamedContent(*doc);
    if (auto err = ctx.Err()) return Fail(err);
    stripDataURIsIn(*doc);
    if (auto err = ctx.Err()) return Fail(err);
    normalizeCodeBlocksIn(*doc);
    if (auto err = ctx.Err()) return Fail(err);
    return doc;
  };
  auto doc = prepare();
  if (!doc) return Fail(doc.error());
  auto url = lib::url::Parse(page_url);
  if (!url) return Fail(url.error());
  std::string base = linkBase(*url);
  // Relative links resolve against the base the page names, if it names one.
  if (auto page = lib::url::Parse(base); page && !base.empty()) {
    lib::url::URL named = html::DocumentBase((*doc)->Root(), *page);
    if (named != *page) base = named.String();
  }
  // Taken before the strategies change the tree's text.
  std::string page_title = titleOf(**doc);
  auto r = extractDocument(ctx, *url, base, std::move(*doc), prepare);
  if (r) r->page_title = std::move(page_title);

  // The documents are gone; their memory goes before the last look at the
  // context, so that a call whose context ended before it returned, during
  // that teardown too, answers with the context's error.
  memory.reset();
  if (auto err = ctx.Err()) return Fail(err);
  return r;
}

Result<ExtractResult> Extractor::extractDocument(const Context& ctx, const lib::url::URL& url,
                                                 const std::string& base,
                                                 std::unique_ptr<html::Document> doc,
                                                 const Prepare& prepare) const {
  const RulesOff& off = rules_off_;
  auto on = [&](ruleId id) { return ruleOn(off, id); };
  // The prepared page as readability built it again for its retries, left
  // unchanged: what a later rebuild takes instead of building it once more.
  std::unique_ptr<html::Document> spare;
  // The strategies after the semantic one read only inline styles and
  // attributes as hiding: every page built for them has the blocks the
  // page hides by class taken out first.
  Prepare readable = [&]() -> Result<std::unique_ptr<html::Document>> {
    auto d = prepare();
    if (d) dropClassHidden(**d, mode_, trace_, ctx, rules_off_);
    return d;
  };
  bool rebuilt = false;  // doc is a page readable built
  // Builds the page again in place of a changed one, the old tree freed
  // first so that the two are never held together.
  auto rebuild = [&]() -> Error {
    doc.reset();
    rebuilt = true;
    if (spare) {
      doc = std::move(spare);
      return {};
    }
    auto fresh = readable();
    if (!fresh) return fresh.error();
    doc = std::move(*fresh);
    return {};
  };
  // Before a conversion, which makes no more documents: the pages the
  // family of documents no longer uses go back first.
  auto trim = [&](const html::Document& d) {
    if (const auto& memory = d.Memory()) html::TrimNodeMemory(*memory);
  };
  // The trace hears which strategy gave the result, and why the one
  // before it gave way.
  std::string gave_way;
  auto chosen = [&](std::string_view strategy) {
    if (trace_) trace_(TraceReason("strategy:" + std::string(strategy), gave_way), {});
  };
  // The answer of the descent or the sections rule, kept while readability
  // reads the page, and the data tables of its root.
  std::optional<ExtractResult> descent;
  int root_tables = 0;
  // The root is a landmark's or stands on a page with sectioning elements:
  // it is weighed by articleOverLandmark, and its answer stands as it is.
  bool landmark = false;
  // The like items the root holds (a thread's posts): readability's
  // article that is one of them is no better answer than the root.
  SeriesWords series;
  // Read before the semantic strategy changes the page.
  bool classicLayout = !html::FindFirst(doc->Root(), sectioningSelector(), ctx);
  {
    // The semantic strategy chooses its root without changing the page, so
    // when it finds none the page is still as prepared. A page holding math
    // has its formulas replaced first, so it works on a copy.
    std::optional<ExtractResult> r;
    bool changed = false;
    bool math_copy = false;
    RootRule rule = RootRule::kNone;
    if (hasMath(*doc, ctx)) {
      math_copy = true;
      auto copy = html::CloneDocument(*doc, nullptr, ctx);
      // Only the body's root is told apart here: a math page's other roots
      // are weighed on a classic layout whichever rule chose them.
      RootRule copy_rule = RootRule::kNone;
      r = semanticExtractDocument(*copy, base, mode_, ctx, trace_, &copy_rule, rules_off_);
      if (copy_rule == RootRule::kBody) rule = copy_rule;
    } else if (!ctx.Done()) {
      if (Node* root = semanticChooseRoot(*doc, mode_, ctx, &rule, rules_off_)) {
        changed = true;
        root_tables = countDataTablesIn(root, kArticleOverRoot.weighed_table_cells);
        if (rule != RootRule::kLandmark) series = itemSeriesIn(root);
        trim(*doc);
        if (!ctx.Done())
          r = semanticExtractFrom(*doc, root, {}, base, mode_, ctx, trace_, rules_off_);
      }
    }
    if (auto err = ctx.Err()) return Fail(err);
    // The body as root is weighed on every layout.
    if (r && (rule == RootRule::kLandmark || (!classicLayout && rule != RootRule::kBody))) {
      if (on(ruleId::repeated_paragraph) && chromeNamedOn(mode_) && !classicLayout)
        if (auto once = withoutRepeatedParagraphs(r->markdown)) {
          if (trace_) trace_(TraceReason("repeated-paragraph"), {});
          r->markdown = std::move(*once);
        }
      if (!on(ruleId::article_over_landmark) || !chromeNamedOn(mode_) ||
          !holdsRecircHeading(r->markdown)) {
        chosen("semantic");
        return std::move(*r);
      }
      landmark = true;
    }
    // On a page laid out without sectioning elements the root of the prose
    // descent or of the sections rule is weighed against readability's
    // article below.
    if (r) descent = std::move(r);
    if (!descent)
      gave_way = changed || math_copy ? "semantic: no text from its root" : "semantic: no root";
    if (changed)
      if (auto err = rebuild()) return Fail(err);
  }

  // The answer of the weighed branch runs over the story's extent only;
  // the trace hears when lines before or after it went.
  auto storyOf = [&](ExtractResult r, bool readability_alone = false) {
    if (!on(ruleId::story_extent) || !chromeNamedOn(mode_)) return r;
    bool thread_went = false;
    std::string story =
        storyExtent(r.markdown, &thread_went, nullptr, readability_alone, BreakLines::kNone, off);
    // A story set as line breaks, in a layout table's cell or in a block,
    // is cut by those lines when the extent finds furniture among them.
    if (classicLayout && on(ruleId::break_lines))
      for (BreakLines which : {BreakLines::kCells, BreakLines::kBreaks}) {
        auto lines = breakLinesAsBlocks(r.markdown, which);
        if (!lines) continue;
        bool went = false;
        std::string cut = storyExtent(*lines, &went, nullptr, readability_alone, which, off);
        if (cut.size() == lines->size()) continue;
        if (trace_) trace_(TraceReason("break-lines"), {});
        story = std::move(cut);
        thread_went = went;
        break;
      }
    if (story.size() != r.markdown.size()) {
      if (trace_) trace_(TraceReason("story-extent"), {});
      if (trace_ && thread_went) trace_(TraceReason("thread-cut"), {});
      r.markdown = std::move(story);
    }
    return r;
  };
  // The article's links are resolved against the page; a page address
  // without a scheme reads as https, as for the link base.
  lib::url::URL page_addr = url;
  if (!page_addr.host.empty() && page_addr.scheme.empty()) page_addr.scheme = "https";
  int page_tables = countDataTablesIn(doc->Root());
  lib::readability::Options readability = readabilityOptions();
  readability.ctx = ctx;
  readability.skip_content_html = true;  // the conversion reads the tree itself
  // The page readability is given is the prepared page, its class-hidden
  // blocks taken out: it can be built again for a retry rather than copied
  // up front.
  readability.rebuild_page = readable;
  if (trace_)
    readability.on_remove = [this](std::string_view why, const Node* n) {
      trace_(TraceReason("readability:" + std::string(why)), html::Selection(const_cast<Node*>(n)));
    };
  if (!rebuilt) dropClassHidden(*doc, mode_, trace_, ctx, rules_off_);
  {
    // Readability changes the page it reads, and takes it over so that it
    // can free it on a retry: the raw conversion after it takes the page
    // built again.
    auto article = lib::readability::ParseDocument(std::move(doc), page_addr, readability, &spare);
    if (auto err = ctx.Err()) return Fail(err);
    if (article && article->content_node) {
      // Only the title and the tree are read here: the article's text goes
      // before the conversion rather than beside it.
      std::string().swap(article->text_content);
      std::string().swap(article->excerpt);
      Node* content = html::MoveToFragment(*article->content_node->owner(),
                                           article->content_node->ChildNodes());
      // Counted before the conversion changes the tree.
      int article_tables = countDataTablesIn(content);
      int weighed_tables = countDataTablesIn(content, kArticleOverRoot.weighed_table_cells);
      trim(*article->content_node->owner());
      spaceSideBySideItems(content, ctx);
      auto md = lib::markdown::ConvertTree(content, {.ctx = ctx});
      if (auto err = ctx.Err()) return Fail(err);
      if (md) {
        std::string markdown = std::move(*md);
        base::TrimSpaceInPlace(markdown);
        if (!markdown.empty() && descent) {
          // The article goes only where the root plainly holds it and
          // much else besides, and it loses no table of the story.
          std::optional<std::string> better;
          if (landmark)
            better =
                articleOverLandmark(descent->markdown, markdown, weighed_tables < root_tables, off);
          else if (on(ruleId::article_over_root))
            better =
                articleOverRoot(descent->markdown, markdown, weighed_tables < root_tables, off);
          bool one_item = better && !landmark && on(ruleId::article_one_item) &&
                          articleIsOneItem(series, markdown);
          if (one_item && trace_) trace_(TraceReason("article-one-item"), {});
          if (!better || one_item) {
            chosen("semantic");
            if (landmark) return std::move(*descent);
            return storyOf(std::move(*descent));
          }
          if (landmark) {
            if (trace_) trace_(TraceReason("article-over-landmark"), {});
            gave_way =
                "semantic: article-over-landmark: its root holds readability's article "
                "and blocks after it";
            chosen("readability");
            return ExtractResult{std::move(descent->title), std::move(*better)};
          }
          gave_way =
              "semantic: article-over-root: its root holds readability's article and more besides";
          chosen("readability");
          // The readers' thread the root shows after the story ends the
          // article too, when readability kept its posts without their
          // label and signatures.
          if (chromeNamedOn(mode_) && on(ruleId::thread_in_root)) {
            std::string before = articleBeforeRootThread(*better, descent->markdown);
            if (before.size() != better->size()) {
              if (trace_) trace_(TraceReason("thread-in-root"), {});
              *better = std::move(before);
            }
          }
          return storyOf(ExtractResult{std::move(descent->title), std::move(*better)});
        }
        if (!markdown.empty()) {
          if (article_tables < page_tables && on(ruleId::raw_table_fallback)) {
            article->document.reset();  // the article's tree, not needed now
            if (auto err = rebuild()) return Fail(err);
            auto raw = rawFromDocument(base, *doc, ctx);
            if (auto err = ctx.Err()) return Fail(err);
            // The page goes whole only when a table it holds stands in the
            // article's span: tables away from the story are its furniture.
            if (raw && tableInArticleSpan(raw->markdown, markdown)) {
              if (!article->title.empty()) raw->title = article->title;
              gave_way += "; readability: the article lost data tables";
              chosen("raw");
              return std::move(*raw);
            }
          }
          chosen("readability");
          // With no root to weigh it against, the article on a classic
          // layout still runs over the story's extent only.
          if (classicLayout && on(ruleId::readability_extent))
            return storyOf(ExtractResult{article->title, std::move(markdown)}, true);
          return ExtractResult{article->title, std::move(markdown)};
        }
      }
    }
  }
  if (descent) {
    chosen("semantic");
    if (landmark) return std::move(*descent);
    return storyOf(std::move(*descent));
  }
  if (auto err = rebuild()) return Fail(err);
  trim(*doc);
  gave_way += "; readability: no article text";
  auto raw = rawFromDocument(base, *doc, ctx);
  if (raw) chosen("raw");
  return raw;
}

}  // namespace quarn::extract
