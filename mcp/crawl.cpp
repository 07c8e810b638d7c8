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
          json::Field("url", &CrawlInput::url, 0, "seed URL to crawl (BFS, same host only)"),
          json::Field("depth", &CrawlInput::depth, json::kOmitEmpty, "max BFS depth (default 3)"),
          json::Field("sitemap", &CrawlInput::sitemap, json::kOmitEmpty,
                      "treat the seed URL as a sitemap"),
          json::Field("max_pages", &CrawlInput::max_pages, json::kOmitEmpty,
                      "stop after this many pages (default 30, capped at 100)"),
          json::Field("allow", &CrawlInput::allow, json::kOmitEmpty,
                      "path substring filters; a URL must contain at least one to be crawled"),
          json::Field("deny", &CrawlInput::deny, json::kOmitEmpty,
                      "regex patterns; matching URLs are skipped"),
          json::Field("max_chars", &CrawlInput::max_chars, json::kOmitEmpty,
                      "truncate each page's markdown to N characters (0 = disabled)"),
          json::Field("no_cache", &CrawlInput::no_cache, json::kOmitEmpty, "bypass the page cache"),
          json::Field("tag", &CrawlInput::tag, json::kOmitEmpty,
                      "record each crawled page under this tag, retrievable later with the tag "
                      "tool"),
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
  int64_t max_pages = kDefaultMaxPages;
  int64_t max_chars = 0;
  std::vector<CrawlPage> pages;
  std::vector<CrawlError> errs;
  std::vector<std::string> warnings;  // the crawler's own
  bool capped = false;
  const Server* srv = nullptr;
  Call call;
  std::string tag;

  void collect(const crawl::Result& r) {
    std::lock_guard<std::mutex> l(mu);
    if (capped || ctx.Done()) return;
    if (!r.error.empty()) errs.push_back({r.url, r.error});
    if (!r.page) return;
    srv->recordTag(Call{ctx, call.diags}, tag, r.url, &*r.page, r.stored);
    std::string md = r.page->markdown;
    if (max_chars > 0)
      md = extract::Truncate(md, static_cast<int>(std::min<int64_t>(max_chars, INT32_MAX)));
    pages.push_back({r.page->url, r.page->title, std::move(md)});
    if (static_cast<int64_t>(pages.size()) >= max_pages) {
      capped = true;
      cancel();  // winds the crawl down
    }
  }

  void warn(const std::string& message) {
    std::lock_guard<std::mutex> l(mu);
    warnings.push_back(warnf(kValidation, "%s", message));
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
  if (Error e = validResearchTag(in.tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.url.empty()) return Fail(errf(kValidation, "url is required"));

  auto [budget_ctx, cancel] = base::WithTimeout(ctx, crawlBudget_);
  struct Cancel {
    base::CancelFunc& f;
    ~Cancel() { f(); }
  } on_exit{cancel};

  crawlCollector col;
  col.ctx = budget_ctx;
  col.cancel = cancel;
  col.max_pages = in.max_pages >= 1 ? std::min(in.max_pages, kMaxPagesCap) : kDefaultMaxPages;
  col.max_chars = in.max_chars;
  col.srv = this;
  col.call = call;
  col.tag = in.tag;

  crawl::Options opts;
  opts.depth = in.depth >= 1 ? clampInt(in.depth) : kDefaultDepth;
  opts.concurrency = kCrawlWorkers;
  opts.allow = in.allow;
  opts.deny = in.deny;
  opts.warn = [&col](const std::string& w) { col.warn(w); };

  cache::Cache pages = tagPageCache(call, in.no_cache).value_or(cache::Cache{});
  Error err = crawl::Crawl(
      budget_ctx, in.url, *scraper_, pages, in.sitemap,
      [&col](const crawl::Result& r) { col.collect(r); }, opts);

  std::string stopped = col.stopped();
  if (!err || !stopped.empty()) {
    CrawlOutput out;
    out.warnings = std::move(col.warnings);
    for (auto& w : call.diags->values()) out.warnings.push_back(std::move(w));
    if (!col.pages.empty()) out.pages = std::move(col.pages);
    out.errors = std::move(col.errs);
    out.stopped = std::move(stopped);
    return out;
  }
  if (base::Is(err, scrape::ErrInvalidURL)) return Fail(errf(kValidation, "%w", err));
  return Fail(upstreamErrf(err, "crawl failed"));
}

}  // namespace quarn::mcp
