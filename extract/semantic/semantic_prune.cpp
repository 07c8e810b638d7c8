// Chrome pruning: the pass table and the run over the content root.
//
// Structural passes first (embeds, forms, buttons, spacers, hidden text,
// asides), then the author passes, the hub-page test, in mode "clean" the
// name-based passes (grid sidebars, comments, named chrome), the feature
// lists and phrases, then link blocks and, in mode "clean", what follows
// the story's container, and finally layout tables and orphan headings.
// The passes live by family in extract/semantic/.
#include "extract/semantic/semantic_prune.h"

#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "extract/mode.h"
#include "extract/rules.h"
#include "extract/semantic/pruner.h"
#include "extract/semantic/semantic_title.h"
#include "extract/semantic/semantic_words.h"
#include "extract/trace.h"
#include "lib/base/strings.h"
#include "lib/html/selection.h"

namespace quarn::extract {

namespace base = lib::base;
namespace html = lib::html;
using html::Node;
using namespace semantic_detail;

namespace semantic_detail {

namespace {

using enum passMode;

// The passes in their order. A pass named "find-..." only reads the page
// for a later one (the forms and author sources, before their fields and
// scripts go); "recount" tallies the words again once the hidden text is
// gone; "hub-test" decides whether the link passes keep the listings.
constexpr pass kPasses[] = {
    {"hidden-class", pre, &pruner::dropClassHidden},
    {"find-sign-ups", both, &pruner::findSignUps},
    {"find-fill-in-forms", both, &pruner::findFillInForms},
    {"find-filter-panels", both, &pruner::findFilterPanels},
    {"find-paged-grids", both, &pruner::findPagedGrids},
    {"find-author-sources", both, &pruner::findAuthorSources},
    {"embeds", both, &pruner::dropEmbeds},
    {"forms", both, &pruner::dropForms},
    {"disclosure-buttons", both, &pruner::unwrapDisclosureButtons},
    {"spacers", both, &pruner::dropSpacers},
    {"hidden", both, &pruner::dropHidden},
    {"narrow-screen-copies", both, &pruner::dropNarrowScreenCopies},
    {"short-time-forms", both, &pruner::dropShortTimeForms},
    {"repeated-siblings", both, &pruner::dropRepeatedSiblings},
    {"repeated-product-copies", both, &pruner::dropRepeatedProductCopies},
    {"machine-tokens", both, &pruner::dropMachineTokens},
    {"recount", both, &pruner::recount},
    {"card-title-copies", both, &pruner::dropCardTitleCopies},
    {"asides", both, &pruner::dropAsides},
    {"author-boxes", both, &pruner::dropAuthorBoxes},
    {"about-author", clean, &pruner::dropAboutAuthor},
    {"name-led-bios", both, &pruner::dropNameLedBios},
    {"hub-test", both, &pruner::judgeHub},
    {"grid-sidebars", clean, &pruner::dropGridSidebars},
    {"quoted-copies", both, &pruner::dropQuotedCopies},
    {"reply-subjects", both, &pruner::dropReplySubjects},
    {"poster-fields", clean, &pruner::dropPosterFields},
    {"post-actions", clean, &pruner::dropPostActions},
    {"post-badges", clean, &pruner::dropPostBadges},
    {"comments", clean, &pruner::dropComments},
    {"named", clean, &pruner::dropNamed},
    {"slide-counters", both, &pruner::dropSlideCounters},
    {"skip-links", both, &pruner::dropSkipLinks},
    {"loading-labels", both, &pruner::dropLoadingLabels},
    {"phrases", clean, &pruner::dropPhrases},
    {"policy-sections", clean, &pruner::dropPolicySections},
    {"sign-in-prompts", clean, &pruner::dropSignInPrompts},
    {"post-navigation", clean, &pruner::dropPostNavigation},
    {"tocs", both, &pruner::dropTOCs},
    {"link-blocks", both, &pruner::dropLinkBlocks},
    {"filter-panels", both, &pruner::dropFilterPanels},
    {"other-products", clean, &pruner::dropOtherProducts},
    {"story-tail", clean, &pruner::dropStoryTail},
    {"permalinks", both, &pruner::dropPermalinks},
    {"layout-tables", both, &pruner::unwrapTables},
    {"orphan-headings", both, &pruner::dropOrphans},
    {"side-by-side-items", both, &pruner::spaceItems},
};

// Whether the run may go on: not once ctx ended.
bool goOn(const Context& ctx) {
  return !ctx.Done();
}

}  // namespace

static_assert(std::size(kPasses) == kPassRules, "every pass is a row of the registry");

std::span<const pass> prunePasses() {
  return kPasses;
}

void runPrunePasses(Node* root, html::Document& doc, const std::string& pageURL, const Mode& mode,
                    const DropTraceFunc& trace, const Context& ctx,
                    const std::function<bool(const pass&)>& pick, const RulesOff& off,
                    pageTally* tally) {
  if (!root) return;
  pruner p;
  p.trace = &trace;
  p.off = &off;
  p.ctx = &ctx;
  p.root = root;
  p.doc = &doc;
  p.page_url = pageURL;
  p.mode = mode;
  PageTitles titles = pageTitleOf(doc, ctx);
  p.title = titles.title;
  p.og_title = titles.og_title;
  p.controlled = controlledIDs(doc, ctx);
  p.word_tallies = wordCache(root, tally, ctx);
  // The root's own figures serve from here: the page's go now, not at the
  // end of the extraction.
  if (tally) tally->table.reset();
  p.tallied_at = root->owner()->Changes();
  if (!goOn(ctx)) return;
  p.root_words = p.count(root);
  p.product = productPage(doc);
  for (size_t i = 0; i < std::size(kPasses); ++i) {
    const pass& step = kPasses[i];
    if (off.Off(kFirstPassRule + i)) continue;
    if (step.mode == clean && mode != kModeClean) continue;
    if (!pick(step)) continue;
    if (!goOn(ctx)) return;
    (p.*step.run)();
  }
}

void runPrunePassesNamed(Node* root, html::Document& doc, const std::string& pageURL,
                         const Mode& mode, std::span<const std::string_view> names,
                         const DropTraceFunc& trace, const Context& ctx) {
  runPrunePasses(root, doc, pageURL, mode, trace, ctx, [&](const pass& step) {
    for (std::string_view n : names)
      if (n == step.name) return true;
    return false;
  });
}

}  // namespace semantic_detail

bool sellsOneProduct(const html::Document& doc) {
  return productPage(doc);
}

void pruneChrome(Node* root, html::Document& doc, const std::string& pageURL, const Mode& mode,
                 const DropTraceFunc& trace, const Context& ctx, const RulesOff& off,
                 pageTally* tally) {
  runPrunePasses(
      root, doc, pageURL, mode, trace, ctx,
      [](const pass& step) { return step.mode != passMode::pre; }, off, tally);
}

void dropClassHidden(html::Document& doc, const Mode& mode, const DropTraceFunc& trace,
                     const Context& ctx, const RulesOff& off) {
  pruner p;
  p.root = doc.Root();
  p.doc = &doc;
  p.mode = mode;
  p.trace = &trace;
  p.off = &off;
  p.ctx = &ctx;
  p.controlled = controlledIDs(doc, ctx);
  // The tallies are counted by the pass that needs them, before it
  // changes the page.
  if (!goOn(ctx)) return;
  for (size_t i = 0; i < std::size(kPasses); ++i)
    if (kPasses[i].mode == passMode::pre && !off.Off(kFirstPassRule + i)) (p.*kPasses[i].run)();
}

}  // namespace quarn::extract
