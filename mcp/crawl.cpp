// The `crawl` tool: a small synchronous crawl bounded by a page count and a
// time budget; a bound that ends it is a success with what was collected.
#include "mcp/crawl.h"

#include <algorithm>
#include <mutex>

#include "crawl/crawl.h"
#include "extract/post.h"
#include "mcp/server.h"

namespace quarn::mcp {

namespace json = lib::json;
namespace base = lib::base;

const json::Record<CrawlInput>& JsonRecord(const CrawlInput*) {
  static const json::Record<CrawlInput> r(
      "mcp.CrawlInput",
      {
          json::Field("url", &CrawlInput::URL, 0, "seed URL to crawl (BFS, same host only)"),
          json::Field("depth", &CrawlInput::Depth, json::kOmitEmpty, "max BFS depth (default 3)"),
          json::Field("sitemap", &CrawlInput::Sitemap, json::kOmitEmpty,
                      "treat the seed URL as a sitemap"),
          json::Field("max_pages", &CrawlInput::MaxPages, json::kOmitEmpty,
                      "stop after this many pages (default 30, capped at 100)"),
          json::Field("allow", &CrawlInput::Allow, json::kOmitEmpty,
                      "path substring filters; a URL must contain at least one to be crawled"),
          json::Field("deny", &CrawlInput::Deny, json::kOmitEmpty,
                      "regex patterns; matching URLs are skipped"),
          json::Field("max_chars", &CrawlInput::MaxChars, json::kOmitEmpty,
                      "truncate each page's markdown to N characters (0 = disabled)"),
          json::Field("no_cache", &CrawlInput::NoCache, json::kOmitEmpty, "bypass the page cache"),
          json::Field("tag", &CrawlInput::Tag, json::kOmitEmpty,
                      "record each crawled page under this tag, retrievable later with the tag "
                      "tool"),
      });
  return r;
}

const json::Record<CrawlPage>& JsonRecord(const CrawlPage*) {
  static const json::Record<CrawlPage> r("mcp.CrawlPage",
                                         {
                                             json::Field("url", &CrawlPage::URL),
                                             json::Field("title", &CrawlPage::Title),
                                             json::Field("markdown", &CrawlPage::Markdown),
                                         });
  return r;
}

const json::Record<CrawlError>& JsonRecord(const CrawlError*) {
  static const json::Record<CrawlError> r("mcp.CrawlError",
                                          {
                                              json::Field("url", &CrawlError::URL),
                                              json::Field("error", &CrawlError::Error),
                                          });
  return r;
}

const json::Record<CrawlOutput>& JsonRecord(const CrawlOutput*) {
  static const json::Record<CrawlOutput> r(
      "mcp.CrawlOutput", {
                             json::Field("warnings", &CrawlOutput::Warnings, json::kOmitEmpty),
                             json::Field("pages", &CrawlOutput::Pages),
                             json::Field("errors", &CrawlOutput::Errors, json::kOmitEmpty),
                             json::Field("stopped", &CrawlOutput::Stopped, json::kOmitEmpty),
                         });
  return r;
}

namespace {

constexpr const char* kCrawlDescription =
    "BFS-crawl a site from a seed URL (same host only) and return extracted markdown for each "
    "page. Synchronous and bounded: at most max_pages pages (default 30, cap 100) within a "
    "3-minute budget \u2014 large crawls belong to the CLI's background mode (quarn crawl "
    "--background), which is not exposed over MCP. After configured URL rewrites, only absolute "
    "HTTP(S) fetch URLs are accepted; other schemes such as file:// are rejected. Private or "
    "internal HTTP(S) addresses remain fetchable when reachable from where the server runs.";

constexpr int64_t kDefaultMaxPages = 30;
constexpr int64_t kMaxPagesCap = 100;
constexpr int kDefaultDepth = 3;
constexpr int kCrawlWorkers = 8;

// The per-call state that takes in the crawler's results.
struct crawlCollector {
  std::mutex mu;
  Context ctx;  // the call's context with the time budget
  base::CancelFunc cancel;
  int64_t maxPages = kDefaultMaxPages;
  int64_t maxChars = 0;
  std::vector<CrawlPage> pages;
  std::vector<CrawlError> errs;
  bool capped = false;
  const Server* srv = nullptr;
  Call call;
  std::string tag;

  void collect(const crawl::Result& r) {
    std::lock_guard<std::mutex> l(mu);
    if (capped || ctx.Done()) return;
    if (!r.Error.empty()) errs.push_back({r.URL, r.Error});
    if (!r.Page) return;
    srv->recordTag(Call{ctx, call.diags}, tag, r.URL, &*r.Page);
    std::string md = r.Page->Markdown;
    if (maxChars > 0)
      md = extract::Truncate(md, static_cast<int>(std::min<int64_t>(maxChars, INT32_MAX)));
    pages.push_back({r.Page->URL, r.Page->Title, std::move(md)});
    if (static_cast<int64_t>(pages.size()) >= maxPages) {
      capped = true;
      cancel();  // winds the crawl down
    }
  }

  std::string stopped() {
    std::lock_guard<std::mutex> l(mu);
    if (capped) return "max_pages";
    if (base::Is(ctx.Err(), base::DeadlineExceeded)) return "timeout";
    return "";
  }
};

}  // namespace

Error Server::registerCrawlTool() {
  lib::mcp::ToolSpec tool_def;
  tool_def.name = "crawl";
  tool_def.description = std::string(kCrawlDescription) + std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  return mcp_->AddTool<CrawlInput, CrawlOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const CrawlInput& in) { return handleCrawl(ctx, in); });
}

Result<CrawlOutput> Server::handleCrawl(const Context& ctx, const CrawlInput& in) const {
  if (Error e = validResearchTag(in.Tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.URL.empty()) return Fail(errf(kValidation, "url is required"));

  auto [budget_ctx, cancel] = base::WithTimeout(ctx, crawlBudget_);
  struct Cancel {
    base::CancelFunc& f;
    ~Cancel() { f(); }
  } on_exit{cancel};

  crawlCollector col;
  col.ctx = budget_ctx;
  col.cancel = cancel;
  col.maxPages = in.MaxPages >= 1 ? std::min(in.MaxPages, kMaxPagesCap) : kDefaultMaxPages;
  col.maxChars = in.MaxChars;
  col.srv = this;
  col.call = call;
  col.tag = in.Tag;

  crawl::Options opts;
  opts.Depth = in.Depth >= 1 ? clampInt(in.Depth) : kDefaultDepth;
  opts.Concurrency = kCrawlWorkers;
  opts.Allow = in.Allow;
  opts.Deny = in.Deny;

  cache::Cache pages = tagPageCache(call, in.NoCache).value_or(cache::Cache{});
  Error err = crawl::Crawl(
      budget_ctx, in.URL, *scraper_, pages, in.Sitemap,
      [&col](const crawl::Result& r) { col.collect(r); }, opts);

  std::string stopped = col.stopped();
  if (!err || !stopped.empty()) {
    CrawlOutput out;
    out.Warnings = call.diags->values();
    if (!col.pages.empty()) out.Pages = std::move(col.pages);
    out.Errors = std::move(col.errs);
    out.Stopped = std::move(stopped);
    return out;
  }
  if (base::Is(err, scrape::ErrInvalidURL)) return Fail(errf(kValidation, "%w", err));
  return Fail(upstreamErrf(err, "crawl failed"));
}

}  // namespace quarn::mcp
