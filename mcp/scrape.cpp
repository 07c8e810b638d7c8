// The `scrape` tool: one URL or a batch, as Markdown, raw HTML or the
// elements of a CSS selector.
#include "mcp/scrape.h"

#include <algorithm>
#include <optional>

#include "lib/base/statusline.h"
#include "mcp/args.h"
#include "mcp/server.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "research/progress.h"
#include "research/scrape.h"
#include "research/search.h"

namespace quarn::mcp {

namespace json = lib::json;
namespace base = lib::base;

const json::Record<ScrapeInput>& JsonRecord(const ScrapeInput*) {
  static const json::Record<ScrapeInput> r(
      "mcp.ScrapeInput", {
                             argField(ops::kScrape.url, &ScrapeInput::url),
                             optionArg(ops::kScrape.urls, &ScrapeInput::options),
                             optionArg(ops::kScrape.selector, &ScrapeInput::options),
                             optionArg(ops::kScrape.trim, &ScrapeInput::options),
                             optionArg(ops::kScrape.max_chars, &ScrapeInput::options),
                             argField(ops::kScrape.no_cache, &ScrapeInput::no_cache),
                             optionArg(ops::kScrape.raw, &ScrapeInput::options),
                             optionArg(ops::kScrape.force_browser, &ScrapeInput::options),
                             optionArg(ops::kScrape.no_llms_txt, &ScrapeInput::options),
                             optionArg(ops::kScrape.concurrency, &ScrapeInput::options),
                             argField(ops::kScrape.tag, &ScrapeInput::tag),
                         });
  return r;
}

const json::Record<ScrapeResult>& JsonRecord(const ScrapeResult*) {
  static const json::Record<ScrapeResult> r(
      "mcp.ScrapeResult",
      {
          json::Embed(&ScrapeResult::page),
          json::Field("source", &ScrapeResult::source, json::kOmitEmpty,
                      "fetch path that produced the page (http, http_shell, browser); raw mode "
                      "only"),
          json::Field("raw_html", &ScrapeResult::raw_html, json::kOmitEmpty,
                      "raw page HTML; set when raw is true"),
          json::Field("error", &ScrapeResult::error, json::kOmitEmpty,
                      "per-URL failure (batch scrapes only); other fields are empty when set"),
      });
  return r;
}

const json::Record<ScrapeOutput>& JsonRecord(const ScrapeOutput*) {
  static const json::Record<ScrapeOutput> r(
      "mcp.ScrapeOutput", {
                              json::Field("warnings", &ScrapeOutput::warnings, json::kOmitEmpty),
                              json::Field("results", &ScrapeOutput::results),
                          });
  return r;
}

namespace {

// The input as the scrape step takes it.
research::ScrapeRequest scrapeRequest(const ScrapeInput& in) {
  research::ScrapeRequest req;
  research::SetOptions(req, research::kScrapeOptions, in.options);
  return req;
}

// Input rules checked before any fetch.
Error checkScrapeInput(const ScrapeInput& in, const research::ScrapeRequest& req) {
  if (Error e = checkResearchTag(in.tag)) return e;
  if (in.url.empty() == req.urls.empty())
    return research::Errorf(research::Kind::kInvalid, "provide exactly one of %s or %s",
                            ops::Arg(ops::kScrape.url), ops::Arg(ops::kScrape.urls));
  if (Error e = checkURLCount(req.urls)) return e;
  return research::CheckScrapeRequest(req, research::kToolCalls.scrape);
}

// One URL's outcome as the tool returns it; a failure keeps only the URL
// and the error's text with its kind. Raw HTML comes instead of the
// Markdown, not beside it, so a raw answer is not twice the page.
ScrapeResult scrapeResult(research::ScrapedURL got, bool raw) {
  ScrapeResult res;
  if (got.err) {
    res.page.url = std::move(got.url);
    res.error = toolErrorText(got.err);
    return res;
  }
  res.page = std::move(*got.page);
  if (raw) res.page.markdown.clear();
  res.source = std::move(got.source);
  res.raw_html = std::move(got.raw_html);
  return res;
}

}  // namespace

Error classifyScrapeFailure(const Error& err) {
  return research::ScrapeFailure(err, research::kToolCalls.scrape);
}

Error Server::registerScrapeTool() {
  lib::mcp::ToolSpec tool_def;
  const ops::Operation& op = ops::kScrape.op;
  tool_def.name = std::string(op.name);
  tool_def.description = std::string(op.tool_description) + std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  return mcp_->AddTool<ScrapeInput, ScrapeOutput>(
      std::move(tool_def),
      [this](const Context& ctx, const lib::mcp::CallToolRequest& req, const ScrapeInput& in) {
        return handleScrape(ctx, in, req.progress);
      });
}

Result<ScrapeOutput> Server::handleScrape(const Context& ctx, const ScrapeInput& in,
                                          const lib::mcp::ProgressFunc& progress) const {
  Call call = withTagDiagnostics(ctx);
  research::ScrapeRequest req = scrapeRequest(in);
  if (Error e = checkScrapeInput(in, req)) return Fail(e);
  std::optional<cache::Cache> cache = tagPageCache(call, in.no_cache);
  research::ScrapeDeps deps;
  deps.scraper = scraper_.get();
  deps.cache = cache ? &*cache : nullptr;
  deps.record = [this, &call, &in](const std::string& url, const scrape::Page& page, bool stored) {
    recordTag(call, in.tag, url, &page, stored);
  };
  // Each byte of text is in the answer twice at least: text beyond half the
  // answer budget can never fit, and is dropped as soon as it comes.
  req.text_budget = answer_budget_ / 2;
  ScrapeOutput out;
  // The scraper warns about a page that needed a browser on the server's
  // standard error, which the agent never sees: its answer says it.
  std::vector<std::string> told;
  std::vector<AnswerPage> pages;  // one per result, its strings set below
  auto take = [&](research::ScrapedURL got) {
    pages.push_back({{}, got.url, got.left_out});
    // What a page lost (a body cut at the size limit) is said with the
    // answer's warnings too, beside the page's own.
    if (got.page)
      for (const std::string& w : got.page->warnings)
        told.push_back(warningText(research::Kind::kUpstream, w));
    if (got.unrendered_shell)
      told.push_back(warningText(
          research::Kind::kPrecondition,
          lib::base::Sprintf("%s appears JS-rendered and no browser rendered it, so its markdown "
                             "may be incomplete; configure browser on the server for full content",
                             got.url)));
    out.results.push_back(scrapeResult(std::move(got), req.raw));
  };
  if (in.url.empty()) {
    // A batch asked for progress tells how many of its URLs ended.
    const int64_t n = static_cast<int64_t>(req.urls.size());
    research::ProgressMeter meter("scrape", "URLs", n, false);
    std::optional<base::Ticker> heartbeat;
    if (progress) {
      deps.finished = [&meter](const research::ScrapedURL& s) { meter.Finished(bool(s.err)); };
      heartbeat.emplace(ctx, progress_every_,
                        [&] { progress(double(meter.Snapshot().done), double(n), meter.Text()); });
    }
    std::vector<research::ScrapedURL> got =
        research::ScrapeBatch(ctx, deps, req, research::kToolCalls.scrape);
    heartbeat.reset();
    for (auto& one : got) take(std::move(one));
  } else {
    research::ScrapedURL got =
        research::ScrapeURL(ctx, deps, req, research::kToolCalls.scrape, in.url);
    if (got.err) return Fail(got.err);
    if (research::TextBytes(got) > req.text_budget) research::LeaveOutText(got);
    take(std::move(got));
  }
  out.warnings = call.diags->values();
  out.warnings.insert(out.warnings.end(), told.begin(), told.end());
  for (size_t i = 0; i < pages.size(); ++i)
    pages[i].text = {&out.results[i].page.markdown, &out.results[i].raw_html};
  fitAnswer(out, std::move(pages), answer_budget_);
  return out;
}

}  // namespace quarn::mcp
