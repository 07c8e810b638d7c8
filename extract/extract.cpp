#include "extract/extract.h"

#include <optional>
#include <string>
#include <utility>

#include "extract/extract_internal.h"
#include "extract/mode.h"
#include "extract/page_supply.h"
#include "extract/pipeline.h"
#include "extract/raw.h"
#include "extract/result.h"
#include "extract/rules.h"
#include "extract/runaway_title.h"
#include "extract/semantic/semantic_prune.h"
#include "extract/trace.h"
#include "lib/html/base_url.h"
#include "lib/html/parse.h"
#include "lib/url/url.h"

namespace quarn::extract {

namespace html = lib::html;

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

Result<ExtractResult> Extractor::Extract(const Context& ctx, std::string_view page_url,
                                         std::string_view raw_html) const {
  return Extract(ctx, page_url, raw_html, nullptr);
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
