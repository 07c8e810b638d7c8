// The `scrape` tool: one URL or a batch, as Markdown, raw HTML or the
// elements of a CSS selector.
#include "mcp/scrape.h"

#include <algorithm>
#include <climits>

#include "extract/pdf.h"
#include "extract/post.h"
#include "lib/base/sync.h"
#include "mcp/server.h"

namespace quarn::mcp {

namespace json = lib::json;
namespace base = lib::base;

const json::Record<ScrapeInput>& JsonRecord(const ScrapeInput*) {
  static const json::Record<ScrapeInput> r(
      "mcp.ScrapeInput",
      {
          json::Field("url", &ScrapeInput::url, json::kOmitEmpty,
                      "the URL to scrape (exactly one of url or urls)"),
          json::Field("urls", &ScrapeInput::urls, json::kOmitEmpty,
                      "URLs to scrape concurrently, at most 100; failures come back as per-URL "
                      "error entries (exactly one of url or urls)"),
          json::Field("selector", &ScrapeInput::selector, json::kOmitEmpty,
                      "CSS selector to extract specific elements, skips readability "
                      "(incompatible with raw)"),
          json::Field("trim", &ScrapeInput::trim, json::kOmitEmpty,
                      "strip markdown formatting, keep content text only (incompatible with raw)"),
          json::Field("max_chars", &ScrapeInput::max_chars, json::kOmitEmpty,
                      "truncate markdown (or raw HTML) output to N characters per page (0 = "
                      "disabled)"),
          json::Field("no_cache", &ScrapeInput::no_cache, json::kOmitEmpty,
                      "bypass the page cache"),
          json::Field("raw", &ScrapeInput::raw, json::kOmitEmpty,
                      "return raw HTML in raw_html instead of extracted markdown"),
          json::Field("force_browser", &ScrapeInput::force_browser, json::kOmitEmpty,
                      "always render via the configured headless browser, skipping JS-shell "
                      "auto-detection (requires a configured browser)"),
          json::Field("no_llms_txt", &ScrapeInput::no_llms_txt, json::kOmitEmpty,
                      "disable automatic /llms.txt detection for bare domain URLs"),
          json::Field("concurrency", &ScrapeInput::concurrency, json::kOmitEmpty,
                      "max concurrent fetches for multi-URL scrapes (default 5, capped at 16)"),
          json::Field("tag", &ScrapeInput::tag, json::kOmitEmpty,
                      "record each fetched page under this tag, retrievable later with the tag "
                      "tool"),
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

constexpr const char* kScrapeDescription =
    "Fetch one or more URLs, extract the main content, and convert it to clean markdown (or raw "
    "HTML with raw=true). Bare domains are auto-probed for /llms.txt first unless no_llms_txt is "
    "set. After configured URL rewrites, only absolute HTTP(S) fetch URLs are accepted; other "
    "schemes such as file:// are rejected. Private or internal HTTP(S) addresses remain "
    "fetchable when reachable from where the server runs.";

constexpr int64_t kDefaultConcurrency = 5;
constexpr int64_t kMaxConcurrency = 16;
// The most URLs one call takes. Each page comes back in the one answer, and
// a hundred pages of Markdown already make an answer of megabytes, more
// than an agent's context can take in; a longer list is split by the caller.
constexpr size_t kMaxBatchURLs = 100;

// max_chars as the post-processing functions take it; 0 or below: no cut.
int charLimit(int64_t n) {
  return static_cast<int>(std::clamp<int64_t>(n, 0, INT_MAX));
}

}  // namespace

Error classifyScrapeFailure(const Error& err) {
  if (base::Is(err, scrape::ErrInvalidURL)) return errf(kValidation, "%w", err);
  if (base::Is(err, extract::ErrNoExtractableText))
    return errf(kPrecondition,
                "scrape failed: %w; hint: configure external_pdf_to_md_converter_command with an "
                "OCR-capable converter",
                err);
  if (base::Is(err, extract::ErrPDFReaderMissing))
    return errf(kPrecondition, "scrape failed: %w", err);
  if (base::Is(err, scrape::ErrBrowserDidNotStart))
    return errf(kPrecondition, "force_browser: %w", err);
  if (base::Is(err, scrape::ErrNoBrowser))
    return errf(kPrecondition,
                "force_browser requires a configured browser (set with: quarn config set browser "
                "chrome): %w",
                err);
  return upstreamErrf(err, "scrape failed");
}

Error classifySelectorErr(const Error& err) {
  if (base::Is(err, scrape::ErrSelectorFailed) || base::Is(err, scrape::ErrSelectorPDF))
    return errf(kValidation, "%w", err);
  if (base::Is(err, scrape::ErrNoSelectorMatch)) return errf(kNotFound, "%w", err);
  return classifyScrapeFailure(err);
}

Error Server::registerScrapeTool() {
  lib::mcp::ToolSpec tool_def;
  tool_def.name = "scrape";
  tool_def.description = std::string(kScrapeDescription) + std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  return mcp_->AddTool<ScrapeInput, ScrapeOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const ScrapeInput& in) { return handleScrape(ctx, in); });
}

Result<ScrapeOutput> Server::handleScrape(const Context& ctx, const ScrapeInput& in) const {
  Call call = withTagDiagnostics(ctx);
  if (Error e = validateScrapeInput(in)) return Fail(e);
  ScrapeOutput out;
  if (in.url.empty()) {
    out.results = scrapeBatch(call, in);
    out.warnings = call.diags->values();
    return out;
  }
  auto r = scrapeOne(call, in.url, in);
  if (!r) return Fail(r.error());
  out.warnings = call.diags->values();
  out.results.push_back(std::move(*r));
  return out;
}

Error Server::validateScrapeInput(const ScrapeInput& in) const {
  if (Error e = validResearchTag(in.tag)) return e;
  if (in.url.empty() == in.urls.empty())
    return errf(kValidation, "provide exactly one of url or urls");
  if (in.urls.size() > kMaxBatchURLs)
    return errf(kValidation, "urls holds %d URLs, at most %d are taken", in.urls.size(),
                kMaxBatchURLs);
  if (in.raw) {
    if (!in.selector.empty())
      return errf(kValidation,
                  "raw cannot be combined with selector (selector is extraction-oriented)");
    if (in.trim)
      return errf(kValidation, "raw cannot be combined with trim (trim is markdown-specific)");
  }
  return {};
}

Result<ScrapeResult> Server::scrapeOne(const Call& call, const std::string& url,
                                       const ScrapeInput& in) const {
  std::optional<cache::Cache> cache = tagPageCache(call, in.no_cache);
  const scrape::PageCache* pc = cache ? &*cache : nullptr;
  const int max = charLimit(in.max_chars);
  ScrapeResult res;

  if (!in.selector.empty()) {
    auto page = scraper_->ScrapeSelector(call.ctx, url, in.selector, in.force_browser);
    if (!page) return Fail(classifySelectorErr(page.error()));
    recordTag(call, in.tag, url, &*page);
    page->markdown = extract::PostProcess(std::move(page->markdown), in.trim, max);
    res.page = std::move(*page);
    return res;
  }

  if (in.raw) {
    auto raw = scraper_->ScrapeRaw(call.ctx, pc, url, in.force_browser);
    if (!raw) {
      if (base::Is(raw.error(), scrape::ErrRawPDF))
        return Fail(errf(kValidation, "%w", raw.error()));
      return Fail(classifyScrapeFailure(raw.error()));
    }
    recordTag(call, in.tag, url, &raw->page, raw->stored);
    res.page = std::move(raw->page);
    res.source = std::move(raw->source);
    res.raw_html = max > 0 ? extract::Truncate(raw->raw_html, max) : std::move(raw->raw_html);
    return res;
  }

  if (!in.no_llms_txt && !in.force_browser) {
    if (auto text = scraper_->FetchLLMSTxt(call.ctx, url)) {
      scrape::Page page;
      page.url = url;
      page.title = "llms.txt";
      page.markdown = std::move(*text);
      recordTag(call, in.tag, url, &page);
      page.markdown = extract::PostProcess(std::move(page.markdown), in.trim, max);
      res.page = std::move(page);
      return res;
    }
  }

  auto page = scraper_->ScrapeMarkdown(call.ctx, pc, url, in.force_browser);
  if (!page) return Fail(classifyScrapeFailure(page.error()));
  recordTag(call, in.tag, url, &page->page, page->stored);
  page->page.markdown = extract::PostProcess(std::move(page->page.markdown), in.trim, max);
  res.page = std::move(page->page);
  return res;
}

std::vector<ScrapeResult> Server::scrapeBatch(const Call& call, const ScrapeInput& in) const {
  const size_t n = in.urls.size();
  std::vector<ScrapeResult> slots(n);
  int64_t limit = in.concurrency > 0 ? in.concurrency : kDefaultConcurrency;
  limit = std::min(limit, kMaxConcurrency);
  auto fail = [&slots, &in](size_t i, const Error& e) {
    ScrapeResult r;
    r.page.url = in.urls[i];
    r.error = e.Message();
    slots[i] = std::move(r);
  };
  // Tasks start in input order; a call cancelled meanwhile fails the slots
  // not yet started.
  base::ParallelFor(
      call.ctx, n, limit,
      [this, &call, &in, &slots, &fail](size_t i) {
        auto r = scrapeOne(call, in.urls[i], in);
        if (r)
          slots[i] = std::move(*r);
        else
          fail(i, r.error());
      },
      [&fail](size_t i, const Error& e) { fail(i, classifyScrapeFailure(e)); });
  return slots;
}

}  // namespace quarn::mcp
