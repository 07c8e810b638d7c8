// The `crawl` tool: a small synchronous crawl bounded by a page count and a
// time budget; a bound that ends it is a success with what was collected.
#include "mcp/crawl.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

#include "crawl/crawl.h"
#include "extract/post.h"
#include "lib/base/statusline.h"
#include "lib/url/url.h"
#include "mcp/args.h"
#include "mcp/server.h"
#include "ops/ops.h"
#include "research/crawl.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "research/progress.h"
#include "research/search.h"

namespace quarn::mcp {

namespace json = lib::json;
namespace base = lib::base;

const json::Record<CrawlInput>& JsonRecord(const CrawlInput*) {
  static const json::Record<CrawlInput> r(
      "mcp.CrawlInput", {
                            argField(ops::kCrawl.url, &CrawlInput::url, 0),
                            optionArg(ops::kCrawl.depth, &CrawlInput::options),
                            optionArg(ops::kCrawl.sitemap, &CrawlInput::options),
                            optionArg(ops::kCrawl.max_pages, &CrawlInput::options),
                            optionArg(ops::kCrawl.allow, &CrawlInput::options),
                            optionArg(ops::kCrawl.deny, &CrawlInput::options),
                            argField(ops::kCrawl.max_chars, &CrawlInput::max_chars),
                            argField(ops::kCrawl.no_cache, &CrawlInput::no_cache),
                            argField(ops::kCrawl.tag, &CrawlInput::tag),
                        });
  return r;
}

const json::Record<CrawlPage>& JsonRecord(const CrawlPage*) {
  static const json::Record<CrawlPage> r("mcp.CrawlPage",
                                         {
                                             json::Field("url", &CrawlPage::url),
                                             json::Field("title", &CrawlPage::title),
                                             json::Field("markdown", &CrawlPage::markdown),
                                         });
  return r;
}

const json::Record<CrawlError>& JsonRecord(const CrawlError*) {
  static const json::Record<CrawlError> r("mcp.CrawlError",
                                          {
                                              json::Field("url", &CrawlError::url),
                                              json::Field("error", &CrawlError::error),
                                          });
  return r;
}

const json::Record<CrawlOutput>& JsonRecord(const CrawlOutput*) {
  static const json::Record<CrawlOutput> r(
      "mcp.CrawlOutput", {
                             json::Field("warnings", &CrawlOutput::warnings, json::kOmitEmpty),
                             json::Field("pages", &CrawlOutput::pages),
                             json::Field("errors", &CrawlOutput::errors, json::kOmitEmpty),
                             json::Field("stopped", &CrawlOutput::stopped, json::kOmitEmpty),
                         });
  return r;
}

Error Server::registerCrawlTool() {
  lib::mcp::ToolSpec tool_def;
  const ops::Operation& op = ops::kCrawl.op;
  const ops::Param& pages = ops::kCrawl.max_pages;
  tool_def.name = std::string(op.name);
  tool_def.description =
      ops::Fill(op.tool_description, {{"max_pages", std::to_string(pages.def)},
                                      {"max_pages_cap", std::to_string(pages.arg_max)}}) +
      std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  return mcp_->AddTool<CrawlInput, CrawlOutput>(
      std::move(tool_def),
      [this](const Context& ctx, const lib::mcp::CallToolRequest& req, const CrawlInput& in) {
        return handleCrawl(ctx, in, req.progress);
      });
}

Result<CrawlOutput> Server::handleCrawl(const Context& ctx, const CrawlInput& in,
                                        const lib::mcp::ProgressFunc& progress) const {
  if (Error e = checkResearchTag(in.tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.url.empty())
    return Fail(
        research::Errorf(research::Kind::kInvalid, "%s is required", ops::Arg(ops::kCrawl.url)));

  auto [budget_ctx, cancel] = base::WithTimeout(ctx, crawl_budget_);
  struct Cancel {
    base::CancelFunc& f;
    ~Cancel() { f(); }
  } on_exit{cancel};

  research::CrawlRequest req;
  req.seed = in.url;
  // A tool call takes no concurrency: the crawl runs its default workers.
  research::SetOptions(req, research::kCrawlOptions, in.options);

  std::mutex mu;  // the crawler's warnings come from its workers
  std::vector<std::string> warnings;
  std::vector<CrawlPage> pages;  // taken under the step's lock, as the errors
  std::vector<CrawlError> errs;
  research::CrawlDeps deps;
  deps.scraper = scraper_.get();
  deps.pages = tagPageCache(call, in.no_cache).value_or(cache::Cache{});
  deps.record = [this, &in, call = Call{budget_ctx, call.diags}](
                    const std::string& url, const scrape::Page& page, bool stored) {
    recordTag(call, in.tag, url, &page, stored);
  };
  deps.warn = [&mu, &warnings](const std::string& message) {
    std::lock_guard<std::mutex> l(mu);
    warnings.push_back(warningText(research::Kind::kInvalid, message));
  };
  const int max_chars = research::ClampInt(in.max_chars);  // <= 0: no cut
  // Each byte of text is in the answer twice at least: once the pages'
  // text passes half the answer budget, in the order they come, every later
  // page's text is dropped as it comes, as it could never fit.
  size_t text_bytes = 0;
  std::vector<bool> left_out;  // per page
  // The pages taken count towards max_pages, the bound the client is told.
  research::ProgressMeter meter("crawl", "pages", req.max_pages, true);
  deps.frontier = meter.Queue();  // what still waits, as each progress line is made
  std::atomic<int64_t> taken{0};
  auto tell = [&] { progress(double(taken.load()), double(req.max_pages), meter.Text()); };
  std::optional<base::Ticker> heartbeat;
  if (progress) heartbeat.emplace(budget_ctx, progress_every_, tell);
  research::CrawlOutcome got = research::Crawl(budget_ctx, deps, req, [&](const crawl::Result& r) {
    meter.Finished(!r.error.empty(), r.page.has_value());  // a failed URL is no page
    if (!r.error.empty()) errs.push_back({lib::url::RedactPassword(r.url), r.error});
    if (!r.page) return;
    std::string markdown = extract::Truncate(r.page->markdown, max_chars);
    text_bytes += markdown.size();
    left_out.push_back(text_bytes > answer_budget_ / 2);
    // Swapped out: an assigned empty string keeps its room, which the page
    // would carry until the answer goes.
    if (left_out.back()) std::string().swap(markdown);
    taken++;
    pages.push_back({r.page->url, r.page->title, std::move(markdown)});
  });
  heartbeat.reset();

  std::string stopped;
  if (got.capped)
    stopped = "max_pages";
  else if (base::Is(budget_ctx.Err(), base::DeadlineExceeded))
    stopped = "timeout";
  if (got.err && stopped.empty())
    return Fail(research::CrawlFailure(got.err, research::kToolCalls.crawl));
  // Nothing came and a URL failed: the seed's failure, as a scrape of it
  // would answer.
  if (stopped.empty()) {
    if (Error e = research::EmptyCrawlFailure(got, classifyScrapeFailure)) return Fail(e);
  }
  CrawlOutput out;
  out.warnings = std::move(warnings);
  for (auto& w : call.diags->values()) out.warnings.push_back(std::move(w));
  if (!pages.empty()) out.pages = std::move(pages);
  out.errors = std::move(errs);
  out.stopped = std::move(stopped);
  std::vector<AnswerPage> texts;
  if (out.pages) {
    for (size_t i = 0; i < out.pages->size(); ++i) {
      CrawlPage& p = (*out.pages)[i];
      texts.push_back({{&p.markdown}, p.url, left_out[i]});
    }
  }
  fitAnswer(out, std::move(texts), answer_budget_);
  return out;
}

}  // namespace quarn::mcp
