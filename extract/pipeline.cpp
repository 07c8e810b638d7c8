// The strategies over a prepared page, as steps read in order from
// pipelineRun::run: the semantic strategy, readability's article weighed
// against the semantic root, the whole page when the article lost its
// tables, and the raw conversion last. The pages the steps read come from
// the run's pageSupply.
#include "extract/pipeline.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "extract/answer_edges.h"
#include "extract/article_over_root.h"
#include "extract/article_over_root_limits.h"
#include "extract/break_lines.h"
#include "extract/repeated_paragraphs.h"
#include "extract/story_extent.h"
#include "extract/item_series.h"
#include "extract/mode.h"
#include "extract/page_supply.h"
#include "extract/raw.h"
#include "extract/result.h"
#include "extract/rules.h"
#include "extract/semantic/prune_cleanup.h"
#include "extract/semantic/semantic.h"
#include "extract/semantic/semantic_math.h"
#include "extract/semantic/semantic_names.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/semantic/semantic_words.h"
#include "extract/tables.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"
#include "lib/markdown/markdown.h"
#include "lib/readability/readability.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;

namespace {

const html::Selector& sectioningSelector() {
  static const html::Selector compiled =
      html::MustCompile("main, article, section, nav, header, footer, aside");
  return compiled;
}

// What the semantic strategy gave, before it is weighed.
struct semanticOutcome {
  std::optional<ExtractResult> result;
  RootRule rule = RootRule::kNone;
  bool changed = false;    // it changed the page (it chose a root there)
  bool math_copy = false;  // it worked on a copy, the page holding math
};

// Readability's article, converted.
struct articleText {
  lib::readability::Article article;
  std::string markdown;  // trimmed, not empty
  // Counted for the step that reads them: its data tables (articleAlone),
  // those of at least weighed_table_cells cells (weighArticle).
  int tables = 0;
  int weighed_tables = 0;
};

// The state one extraction's steps hand on. Each field names the step that
// fills it.
class pipelineRun {
 public:
  pipelineRun(const Context& ctx, const Mode& mode, const DropTraceFunc& trace, pageSupply& pages,
              const lib::url::URL& url, const std::string& base, pageSupply::Page doc,
              const RulesOff& off)
      : ctx_(ctx),
        mode_(mode),
        trace_(trace),
        off_(off),
        pages_(pages),
        url_(url),
        base_(base),
        doc_(std::move(doc)) {}

  Result<ExtractResult> run() {
    // Read before the semantic strategy changes the page.
    classic_layout_ = !html::FindFirst(doc_->Root(), sectioningSelector(), ctx_);
    Result<ExtractResult> r = [&]() -> Result<ExtractResult> {
      if (auto answer = semanticStep()) return std::move(*answer);
      if (auto answer = readabilityStep()) return std::move(*answer);
      return lastStep();
    }();
    if (r) {
      withoutHeadline(*r);
      withoutTrailingHeading(*r);
    }
    return r;
  }

 private:
  // An answer, or none: the next step runs.
  using Answer = std::optional<Result<ExtractResult>>;
  static Answer failed(Error err) { return Answer(Fail(std::move(err))); }

  Answer semanticStep();
  // Whether the answer of a root the rule chose may stand as it is: a
  // landmark's, or one on a page with sectioning elements. The body as
  // root is weighed on every layout.
  bool mayStand(RootRule rule) const {
    return rule == RootRule::kLandmark || (!classic_layout_ && rule != RootRule::kBody);
  }
  semanticOutcome runSemantic();
  bool semanticStands(ExtractResult& r);
  Answer readabilityStep();
  lib::readability::Options readabilityFor();
  Result<std::optional<articleText>> readArticle();
  Answer weighArticle(articleText& a);
  Answer articleOverRootAnswer(std::string better);
  Answer articleAlone(articleText& a);
  Result<ExtractResult> lastStep();
  ExtractResult semanticAnswer();
  ExtractResult storyOf(ExtractResult r, bool readability_alone = false, bool standing = false);
  void withoutHeadline(ExtractResult& r) const;
  void withoutTrailingHeading(ExtractResult& r) const;
  bool on(ruleId id) const { return ruleOn(off_, id); }
  void tell(std::string_view what) const {
    if (trace_) trace_(TraceReason(std::string(what)), {});
  }
  // The trace hears which strategy gave the result, and why the one
  // before it gave way.
  void chosen(std::string_view strategy) const {
    if (trace_) trace_(TraceReason("strategy:" + std::string(strategy), gave_way_), {});
  }

  const Context& ctx_;
  const Mode& mode_;
  const DropTraceFunc& trace_;
  const RulesOff& off_;  // the rules left out
  pageSupply& pages_;
  const lib::url::URL& url_;
  const std::string& base_;
  // The page the steps read: the prepared page, then one pages_ built again.
  pageSupply::Page doc_;
  bool classic_layout_ = false;  // no sectioning element (run)
  // The page sells one product: the answer of its root stands whole
  // (runSemantic, for a root that stands).
  bool product_page_ = false;
  std::string gave_way_;  // why the strategies before gave way (every step)
  // The answer of the descent or the sections rule, kept while readability
  // reads the page, and the data tables of its root (semanticStep).
  std::optional<ExtractResult> descent_;
  int root_tables_ = 0;
  // The root is a landmark's or stands on a page with sectioning elements:
  // it is weighed by articleOverLandmark, and its answer stands as it is
  // (semanticStep).
  bool landmark_ = false;
  // The root weighed is the body ("body-root"): it bounds no story, so
  // readability's article that wins over it runs as it would alone
  // (articleOverRootAnswer).
  bool body_root_ = false;
  // The like items the root holds (a thread's posts): readability's
  // article that is one of them is no better answer than the root
  // (semanticStep).
  SeriesWords series_;
  // The data tables of the page readability reads, with no root to weigh
  // its article against (readabilityStep).
  int page_tables_ = 0;
};

// The semantic strategy: its answer stands, over the story's extent, when
// its root is a landmark's or stands on a page with sectioning elements;
// else it is kept to weigh.
pipelineRun::Answer pipelineRun::semanticStep() {
  semanticOutcome s = runSemantic();
  if (auto err = ctx_.Err()) return failed(err);
  if (s.result && mayStand(s.rule)) {
    if (semanticStands(*s.result)) {
      chosen("semantic");
      if (product_page_) return std::move(*s.result);
      return storyOf(std::move(*s.result), false, true);
    }
    landmark_ = true;
  }
  // On a page laid out without sectioning elements the root of the prose
  // descent or of the sections rule is weighed against readability's
  // article.
  if (s.result) {
    descent_ = std::move(s.result);
    body_root_ = s.rule == RootRule::kBody;
  }
  if (!descent_)
    gave_way_ = s.changed || s.math_copy ? "semantic: no text from its root" : "semantic: no root";
  if (s.changed)
    if (auto err = pages_.replace(doc_)) return failed(err);
  return std::nullopt;
}

// The semantic strategy chooses its root without changing the page, so
// when it finds none the page is still as prepared. A page holding math
// has its formulas replaced first, so it works on a copy.
semanticOutcome pipelineRun::runSemantic() {
  semanticOutcome s;
  if (hasMath(*doc_, ctx_)) {
    s.math_copy = true;
    auto copy = pages_.scratchCopy(*doc_);
    // Only the body's root is told apart here: a math page's other roots
    // are weighed on a classic layout whichever rule chose them.
    RootRule copy_rule = RootRule::kNone;
    s.result = semanticExtractDocument(*copy, base_, mode_, ctx_, trace_, &copy_rule, off_);
    if (copy_rule == RootRule::kBody) s.rule = copy_rule;
  } else if (!ctx_.Done()) {
    pageTally tally;
    if (Node* root = semanticChooseRoot(*doc_, mode_, ctx_, &s.rule, off_, &tally)) {
      s.changed = true;
      // A root whose answer cannot stand as it is has the page built again
      // for readability after the pruning: a copy taken now costs less.
      if (!mayStand(s.rule)) pages_.keep(*doc_);
      root_tables_ = countDataTablesIn(root, kArticleOverRoot.weighed_table_cells);
      // Read before the page is trimmed, as the pruning reads it.
      if (!classic_layout_ || s.rule == RootRule::kLandmark) product_page_ = sellsOneProduct(*doc_);
      if (s.rule != RootRule::kLandmark) series_ = itemSeriesIn(root);
      pageSupply::trim(*doc_);
      if (!ctx_.Done())
        s.result = semanticExtractFrom(*doc_, root, {}, base_, mode_, ctx_, trace_, off_, &tally);
    }
  }
  return s;
}

// Whether the answer of a root that stands as it is goes without being
// weighed: its repeated paragraphs go first.
bool pipelineRun::semanticStands(ExtractResult& r) {
  if (on(ruleId::repeated_paragraph) && chromeNamedOn(mode_) && !classic_layout_)
    if (auto once = withoutRepeatedParagraphs(r.markdown)) {
      tell("repeated-paragraph");
      r.markdown = std::move(*once);
    }
  return !on(ruleId::article_over_landmark) || !chromeNamedOn(mode_) ||
         !holdsRecircHeading(r.markdown);
}

// Readability's article: weighed against the semantic root's answer when
// there is one, else taken alone.
pipelineRun::Answer pipelineRun::readabilityStep() {
  auto read = readArticle();
  if (!read) return failed(read.error());
  if (!*read) return std::nullopt;
  if (descent_) return weighArticle(**read);
  return articleAlone(**read);
}

lib::readability::Options pipelineRun::readabilityFor() {
  lib::readability::Options readability = readabilityOptions();
  readability.ctx = ctx_;
  readability.skip_content_html = true;  // the conversion reads the tree itself
  readability.skip_text_content = true;  // and the article's text goes unread
  // The page readability is given is the prepared page, its class-hidden
  // blocks taken out: it can be built again for a retry rather than copied
  // up front.
  readability.rebuild_page = [this] { return pages_.readable(); };
  if (trace_)
    readability.on_remove = [this](std::string_view why, const Node* n) {
      trace_(TraceReason("readability:" + std::string(why)), html::Selection(const_cast<Node*>(n)));
    };
  return readability;
}

// Readability's article converted, or none when it finds none or its text
// is empty.
Result<std::optional<articleText>> pipelineRun::readArticle() {
  // The article's links are resolved against the page; a page address
  // without a scheme reads as https, as for the link base.
  lib::url::URL page_addr = url_;
  if (!page_addr.host.empty() && page_addr.scheme.empty()) page_addr.scheme = "https";
  if (!descent_) page_tables_ = countDataTablesIn(doc_->Root());
  lib::readability::Options readability = readabilityFor();
  if (!pages_.replaced()) dropClassHidden(*doc_, mode_, trace_, ctx_, off_);
  // Readability changes the page it reads, and takes it over so that it
  // can free it on a retry: the raw conversion after it takes the page
  // built again.
  auto article =
      lib::readability::ParseDocument(std::move(doc_), page_addr, readability, pages_.spare());
  if (auto err = ctx_.Err()) return Fail(err);
  if (!article || !article->content_node) return std::nullopt;
  // Only the title and the tree are read here: the excerpt goes before the
  // conversion rather than beside it.
  std::string().swap(article->excerpt);
  Node* content =
      html::MoveToFragment(*article->content_node->owner(), article->content_node->ChildNodes());
  articleText a;
  // Counted before the conversion changes the tree.
  if (descent_)
    a.weighed_tables = countDataTablesIn(content, kArticleOverRoot.weighed_table_cells);
  else
    a.tables = countDataTablesIn(content);
  pageSupply::trim(*article->content_node->owner());
  spaceSideBySideItems(content, ctx_);
  auto md = lib::markdown::ConvertTree(content, {.ctx = ctx_});
  if (auto err = ctx_.Err()) return Fail(err);
  if (!md) return std::nullopt;
  a.markdown = std::move(*md);
  base::TrimSpaceInPlace(a.markdown);
  if (a.markdown.empty()) return std::nullopt;
  a.article = std::move(*article);
  return a;
}

// The article goes only where the root plainly holds it and much else
// besides, and it loses no table of the story.
pipelineRun::Answer pipelineRun::weighArticle(articleText& a) {
  bool lost_table = a.weighed_tables < root_tables_;
  std::optional<std::string> better;
  if (landmark_)
    better = articleOverLandmark(descent_->markdown, a.markdown, lost_table, off_);
  else if (on(ruleId::article_over_root))
    better = articleOverRoot(descent_->markdown, a.markdown, lost_table, off_);
  bool one_item =
      better && !landmark_ && on(ruleId::article_one_item) && articleIsOneItem(series_, a.markdown);
  if (one_item) tell("article-one-item");
  if (!better || one_item) {
    chosen("semantic");
    return semanticAnswer();
  }
  if (landmark_) {
    tell("article-over-landmark");
    gave_way_ =
        "semantic: article-over-landmark: its root holds readability's article "
        "and blocks after it";
    chosen("readability");
    return ExtractResult{std::move(descent_->title), std::move(*better)};
  }
  return articleOverRootAnswer(std::move(*better));
}

pipelineRun::Answer pipelineRun::articleOverRootAnswer(std::string better) {
  gave_way_ = "semantic: article-over-root: its root holds readability's article and more besides";
  chosen("readability");
  // The readers' thread the root shows after the story ends the article
  // too, when readability kept its posts without their label and
  // signatures.
  if (chromeNamedOn(mode_) && on(ruleId::thread_in_root)) {
    std::string before = articleBeforeRootThread(better, descent_->markdown);
    if (before.size() != better.size()) {
      tell("thread-in-root");
      better = std::move(before);
    }
  }
  // Over a body that shares out its content the article's end is no
  // root's end: where it stops is readability's, as for the article
  // alone (a story's closing lines after a gallery stay).
  if (body_root_) {
    if (classic_layout_ && on(ruleId::readability_extent))
      return storyOf(ExtractResult{std::move(descent_->title), std::move(better)}, true);
    return ExtractResult{std::move(descent_->title), std::move(better)};
  }
  return storyOf(ExtractResult{std::move(descent_->title), std::move(better)});
}

// With no root to weigh it against: the whole page when the article lost
// a data table that stands in its span, else the article.
pipelineRun::Answer pipelineRun::articleAlone(articleText& a) {
  if (a.tables < page_tables_ && on(ruleId::raw_table_fallback)) {
    a.article.document.reset();  // the article's tree, not needed now
    if (auto err = pages_.replace(doc_)) return failed(err);
    auto raw = rawFromDocument(base_, *doc_, ctx_);
    if (auto err = ctx_.Err()) return failed(err);
    // The page goes whole only when a table it holds stands in the
    // article's span: tables away from the story are its furniture.
    if (raw && tableInArticleSpan(raw->markdown, a.markdown)) {
      if (!a.article.title.empty()) raw->title = a.article.title;
      gave_way_ += "; readability: the article lost data tables";
      chosen("raw");
      return std::move(*raw);
    }
  }
  chosen("readability");
  // With no root to weigh it against, the article on a classic layout
  // still runs over the story's extent only.
  if (classic_layout_ && on(ruleId::readability_extent))
    return storyOf(ExtractResult{a.article.title, std::move(a.markdown)}, true);
  return ExtractResult{a.article.title, std::move(a.markdown)};
}

// The semantic answer kept to weigh when readability gave nothing, else
// the whole page converted.
Result<ExtractResult> pipelineRun::lastStep() {
  if (descent_) {
    chosen("semantic");
    return semanticAnswer();
  }
  if (auto err = pages_.replace(doc_)) return Fail(err);
  pageSupply::trim(*doc_);
  gave_way_ += "; readability: no article text";
  auto raw = rawFromDocument(base_, *doc_, ctx_);
  if (raw) chosen("raw");
  return raw;
}

// The semantic answer kept to weigh, over the story's extent: a
// landmark's root that kept its answer against readability's article
// stands as it would unweighed.
ExtractResult pipelineRun::semanticAnswer() {
  if (landmark_) {
    if (product_page_) return std::move(*descent_);
    return storyOf(std::move(*descent_), false, true);
  }
  return storyOf(std::move(*descent_));
}

// The answer runs over the story's extent only, the weighed branch's and
// that of a root that stands as it is (standing); the trace hears when
// lines before or after it went.
ExtractResult pipelineRun::storyOf(ExtractResult r, bool readability_alone, bool standing) {
  if (!on(ruleId::story_extent) || !chromeNamedOn(mode_)) return r;
  bool thread_went = false;
  // With no line breaks to read after it, the story is cut in the answer
  // itself.
  if (!(classic_layout_ && on(ruleId::break_lines))) {
    if (storyExtentInPlace(r.markdown, &thread_went, readability_alone, off_, standing)) {
      tell("story-extent");
      if (thread_went) tell("thread-cut");
    }
    return r;
  }
  std::optional<std::string> story = storyExtent(
      r.markdown, &thread_went, nullptr, readability_alone, BreakLines::kNone, off_, standing);
  // A story set as line breaks, in a layout table's cell or in a block, is
  // cut by those lines when the extent finds furniture among them.
  for (BreakLines which : {BreakLines::kCells, BreakLines::kBreaks}) {
    auto lines = breakLinesAsBlocks(r.markdown, which);
    if (!lines) continue;
    bool went = false;
    auto cut = storyExtent(*lines, &went, nullptr, readability_alone, which, off_);
    if (!cut || cut->size() == lines->size()) continue;
    tell("break-lines");
    story = std::move(cut);
    thread_went = went;
    break;
  }
  if (story && story->size() != r.markdown.size()) {
    tell("story-extent");
    if (thread_went) tell("thread-cut");
    r.markdown = std::move(*story);
  }
  return r;
}

// In mode clean the text does not open with the headline the answer's
// title already carries.
void pipelineRun::withoutHeadline(ExtractResult& r) const {
  if (!on(ruleId::rescue_title) || !chromeNamedOn(mode_)) return;
  // Taken out of the answer itself, which is not copied for it.
  if (auto span = titleHeadlineSpan(r.markdown, r.title)) {
    tell("title-headline");
    r.markdown.erase(span->first, span->second - span->first);
  }
}

// A heading left at the answer's end, its list gone in a step after the
// root's pruning, goes as the orphans of the root do.
void pipelineRun::withoutTrailingHeading(ExtractResult& r) const {
  if (!on(ruleId::orphan_headings)) return;
  if (auto rest = extract::withoutTrailingHeading(r.markdown)) {
    tell("orphan-heading");
    r.markdown = std::move(*rest);
  }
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

Result<ExtractResult> runStrategies(const Context& ctx, const Mode& mode,
                                    const DropTraceFunc& trace, pageSupply& pages,
                                    const lib::url::URL& url, const std::string& base,
                                    std::unique_ptr<lib::html::Document> doc, const RulesOff& off) {
  return pipelineRun(ctx, mode, trace, pages, url, base, std::move(doc), off).run();
}

}  // namespace quarn::extract
