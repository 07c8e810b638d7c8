#include "research/scrape.h"

#include <mutex>

#include "extract/pdf.h"
#include "extract/post.h"
#include "lib/base/format.h"
#include "lib/base/sync.h"
#include "lib/url/url.h"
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
  out.url = lib::url::RedactPassword(url);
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
                  "%s: %w; install the chromium package, then run: quarn config set browser "
                  "chromium",
                  style.force_browser, err);
  // A page the server does not have (HTTP 404 or 410) is missing, not a
  // failure that a retry may mend.
  if (const auto* st = base::As<scrape::HTTPStatusError>(err);
      st && (st->status_code == 404 || st->status_code == 410))
    return Errorf(Kind::kNotFound, "scrape failed: %w", err);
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
  out.url = lib::url::RedactPassword(url);  // as the page shows it
  auto done = [&out, &req](scrape::Page page) {
    page.markdown = extract::PostProcess(std::move(page.markdown), req.trim, req.max_chars);
    out.page = std::move(page);
    return std::move(out);
  };

  scrape::ScrapeOptions opts;
  opts.force_browser = req.force_browser;
  if (!req.selector.empty()) {
    opts.output = scrape::ScrapeOptions::Output::kSelector;
    opts.selector = req.selector;
    auto got = s.Scrape(ctx, nullptr, url, opts);
    if (!got) return failed(url, SelectorFailure(got.error(), style), got.error());
    record(got->page, false);
    return done(std::move(got->page));
  }

  if (req.raw) {
    opts.output = scrape::ScrapeOptions::Output::kRaw;
    auto got = s.Scrape(ctx, deps.cache, url, opts);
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
      page.url = lib::url::RedactPassword(url);
      page.title = "llms.txt";
      page.markdown = std::move(*text);
      record(page, false);
      return done(std::move(page));
    }
  }

  auto got = s.Scrape(ctx, deps.cache, url, opts);
  if (!got) return failed(url, ScrapeFailure(got.error(), style), got.error());
  out.unrendered_shell = got->source == scrape::SourceHTTPShell;
  record(got->page, got->stored);
  return done(std::move(got->page));
}

size_t TextBytes(const ScrapedURL& got) {
  return (got.page ? got.page->markdown.size() : 0) + got.raw_html.size();
}

void LeaveOutText(ScrapedURL& got) {
  // Swapped out, not assigned: a string assigned an empty one keeps its
  // room, and a left-out page would hold its whole text until the answer.
  if (got.page) std::string().swap(got.page->markdown);
  std::string().swap(got.raw_html);
  got.left_out = true;
}

namespace {

// A batch's text budget, applied as its outcomes come in (the slots of
// finished pages are read and written under its lock): a page is past
// the budget when the text of the finished pages up to it, in URL order,
// passes the budget. Pages that finish later only add to that sum, so a
// page once past stays past, and what is kept never passes the budget.
class TextBudget {
 public:
  TextBudget(size_t budget, std::vector<ScrapedURL>& out)
      : budget_(budget), out_(out), sizes_(out.size()), done_(out.size()) {}

  // Puts outcome i in its slot and leaves out the text now past the budget.
  void Store(size_t i, ScrapedURL got) {
    std::lock_guard lock(mu_);
    out_[i] = std::move(got);
    sizes_[i] = TextBytes(out_[i]);
    done_[i] = true;
    size_t sum = 0;
    for (size_t j = 0; j < out_.size(); ++j) {
      if (!done_[j]) continue;
      sum += sizes_[j];
      if (sum > budget_ && !out_[j].left_out && sizes_[j] > 0) LeaveOutText(out_[j]);
    }
  }

 private:
  const size_t budget_;
  std::vector<ScrapedURL>& out_;
  std::mutex mu_;
  std::vector<size_t> sizes_;  // guarded by mu_
  std::vector<bool> done_;     // guarded by mu_
};

}  // namespace

std::vector<ScrapedURL> ScrapeBatch(const Context& ctx, const ScrapeDeps& deps,
                                    const ScrapeRequest& req, const ScrapeStyle& style) {
  const size_t n = req.urls.size();
  std::vector<ScrapedURL> out(n);
  TextBudget budget(req.text_budget, out);
  // Tasks start in input order, each writing its own slot.
  base::ParallelFor(
      req.start_every_url ? base::Background() : ctx, n, req.concurrency,
      [&](size_t i) {
        ScrapedURL got = ScrapeURL(ctx, deps, req, style, req.urls[i]);
        if (deps.finished) deps.finished(got);
        if (req.text_budget > 0) {
          budget.Store(i, std::move(got));
        } else {
          out[i] = std::move(got);
        }
      },
      [&](size_t i, const Error& e) { out[i] = failed(req.urls[i], ScrapeFailure(e, style), e); });
  return out;
}

}  // namespace quarn::research
