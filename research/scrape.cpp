#include "research/scrape.h"

#include "extract/pdf.h"
#include "extract/post.h"
#include "lib/base/format.h"
#include "lib/base/sync.h"
#include "research/kind.h"

namespace quarn::research {

namespace base = lib::base;

namespace {

// An option's name without its leading dashes: the word a message uses
// for what the option does.
std::string_view bare(std::string_view name) {
  while (name.starts_with('-')) name.remove_prefix(1);
  return name;
}

ScrapedURL failed(const std::string& url, Error err, Error cause) {
  ScrapedURL out;
  out.url = url;
  out.err = std::move(err);
  out.cause = std::move(cause);
  return out;
}

}  // namespace

Error CheckScrapeRequest(const ScrapeRequest& req, const ScrapeStyle& style) {
  if (!req.raw) return {};
  if (!req.selector.empty())
    return Errorf(Kind::kInvalid, "%s cannot be combined with %s (%s is extraction-oriented)",
                  style.raw, style.selector, bare(style.selector));
  if (req.trim)
    return Errorf(Kind::kInvalid, "%s cannot be combined with %s (%s is markdown-specific)",
                  style.raw, style.trim, bare(style.trim));
  return {};
}

Error ScrapeFailure(const Error& err, const ScrapeStyle& style) {
  if (base::Is(err, scrape::ErrInvalidURL)) return WithKind(Kind::kInvalid, err);
  if (base::Is(err, extract::ErrNoExtractableText))
    return Errorf(Kind::kPrecondition,
                  "scrape failed: %w; hint: configure external_pdf_to_md_converter_command with "
                  "an OCR-capable converter",
                  err);
  if (base::Is(err, extract::ErrPDFReaderMissing))
    return Errorf(Kind::kPrecondition, "scrape failed: %w", err);
  if (base::Is(err, scrape::ErrBrowserDidNotStart)) {
    if (!style.browser_failure_shown)
      return Errorf(Kind::kPrecondition, "%s: %w", style.force_browser, err);
    return WithKind(
        Kind::kPrecondition,
        base::WrapError(style.force_browser + ": " + scrape::ErrBrowserDidNotStart.Message() +
                            " (see the warning above)",
                        {err}));
  }
  if (base::Is(err, scrape::ErrNoBrowser))
    return Errorf(Kind::kPrecondition,
                  "%s requires a configured browser (set with: quarn config set browser "
                  "chrome): %w",
                  style.force_browser, err);
  if (style.missing_page_not_found) {
    const auto* st = base::As<scrape::HTTPStatusError>(err);
    if (st && (st->status_code == 404 || st->status_code == 410))
      return Errorf(Kind::kNotFound, "scrape failed: %w", err);
  }
  Kind kind = UpstreamKind(err);
  if (style.deadline_is_upstream && !base::Is(err, base::Canceled)) kind = Kind::kUpstream;
  return Errorf(kind, "scrape failed: %w", err);
}

Error SelectorFailure(const Error& err, const ScrapeStyle& style) {
  if (base::Is(err, scrape::ErrSelectorFailed) || base::Is(err, scrape::ErrSelectorPDF))
    return WithKind(Kind::kInvalid, err);
  if (base::Is(err, scrape::ErrNoSelectorMatch)) return WithKind(Kind::kNotFound, err);
  return ScrapeFailure(err, style);
}

ScrapedURL ScrapeURL(const Context& ctx, const ScrapeDeps& deps, const ScrapeRequest& req,
                     const ScrapeStyle& style, const std::string& url) {
  scrape::Scraper& s = *deps.scraper;
  auto record = [&deps, &url](const scrape::Page& page, bool stored) {
    if (deps.record) deps.record(url, page, stored);
  };
  ScrapedURL out;
  out.url = url;
  auto done = [&out, &req](scrape::Page page) {
    page.markdown = extract::PostProcess(std::move(page.markdown), req.trim, req.max_chars);
    out.page = std::move(page);
    return std::move(out);
  };

  if (!req.selector.empty()) {
    auto page = s.ScrapeSelector(ctx, url, req.selector, req.force_browser);
    if (!page) return failed(url, SelectorFailure(page.error(), style), page.error());
    record(*page, false);
    return done(std::move(*page));
  }

  if (req.raw) {
    auto got = s.ScrapeRaw(ctx, deps.cache, url, req.force_browser);
    if (!got) {
      const Error& cause = got.error();
      if (base::Is(cause, scrape::ErrRawPDF))
        return failed(url, WithKind(Kind::kInvalid, cause), cause);
      return failed(url, ScrapeFailure(cause, style), cause);
    }
    record(got->page, got->stored);
    out.page = std::move(got->page);
    out.raw_html = req.max_chars > 0 ? extract::TruncateHTML(got->raw_html, req.max_chars)
                                     : std::move(got->raw_html);
    out.source = std::move(got->source);
    return out;
  }

  if (!req.no_llms_txt && !req.force_browser) {
    if (auto text = s.FetchLLMSTxt(ctx, url)) {
      scrape::Page page;
      page.url = url;
      page.title = "llms.txt";
      page.markdown = std::move(*text);
      record(page, false);
      return done(std::move(page));
    }
  }

  auto got = s.ScrapeMarkdown(ctx, deps.cache, url, req.force_browser);
  if (!got) return failed(url, ScrapeFailure(got.error(), style), got.error());
  record(got->page, got->stored);
  return done(std::move(got->page));
}

std::vector<ScrapedURL> ScrapeBatch(const Context& ctx, const ScrapeDeps& deps,
                                    const ScrapeRequest& req, const ScrapeStyle& style) {
  const size_t n = req.urls.size();
  std::vector<ScrapedURL> out(n);
  // Tasks start in input order, each writing its own slot.
  base::ParallelFor(
      req.start_every_url ? base::Background() : ctx, n, req.concurrency,
      [&](size_t i) {
        out[i] = ScrapeURL(ctx, deps, req, style, req.urls[i]);
        if (deps.finished) deps.finished(out[i]);
      },
      [&](size_t i, const Error& e) { out[i] = failed(req.urls[i], ScrapeFailure(e, style), e); });
  return out;
}

}  // namespace quarn::research
