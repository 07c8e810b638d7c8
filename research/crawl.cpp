/*
 * Runs one crawl and grades how it ended. Crawl feeds each result through a callback that takes
 * one lock, hands the result on, counts and records its page, and cancels a child context once the
 * page bound is met. The counters are copied into the outcome after the crawler returns. The
 * outcome's errors are ungraded, so a caller passes them to CrawlFailure or EmptyCrawlFailure.
 */
#include "research/crawl.h"

#include "lib/base/format.h"
#include "research/kind.h"

namespace quarn::research {

namespace base = lib::base;

Error CrawlFailure(const Error& err, const CrawlStyle& style) {
  if (!err) return {};
  // This test comes first because UpstreamError at the end would give a cancellation the kind
  // kCancelled and a prefix.
  if (style.keep_cancellation &&
      (base::Is(err, base::Canceled) || base::Is(err, base::DeadlineExceeded)))
    return err;
  if (base::Is(err, scrape::ErrInvalidURL)) {
    if (style.bare_invalid_seed) return WithKind(Kind::kInvalid, err);
    return Errorf(Kind::kInvalid, "crawl failed: %w", err);
  }
  if (style.deny_pattern_invalid && base::Is(err, crawl::ErrInvalidDenyPattern))
    return Errorf(Kind::kInvalid, "crawl failed: %w", err);
  return UpstreamError(err, "crawl failed");
}

Error EmptyCrawlFailure(const CrawlOutcome& out,
                        const std::function<Error(const Error&)>& grade_scrape) {
  if (out.err || out.pages > 0 || !out.first_failure) return {};
  // Only the kind of the grader's answer is used; its wording is dropped, and an answer without a
  // kind counts as kUpstream.
  std::optional<Kind> kind = KindOf(grade_scrape(out.first_failure));
  return Errorf(kind.value_or(Kind::kUpstream), "crawl failed: %w", out.first_failure);
}

CrawlOutcome Crawl(const Context& ctx, const CrawlDeps& deps, const CrawlRequest& req,
                   const std::function<void(const crawl::Result&)>& handle) {
  auto [run_ctx, cancel] = base::WithCancel(ctx);
  std::timed_mutex own;
  std::timed_mutex& mu = deps.lock ? *deps.lock : own;
  const bool bounded = req.max_pages > 0;
  int64_t taken = 0;
  bool capped = false;
  int64_t pages = 0;
  Error first_failure;

  crawl::Options opts;
  opts.depth = req.depth;
  opts.concurrency = req.concurrency;
  opts.allow = req.allow;
  opts.deny = req.deny;
  opts.warn = deps.warn;
  opts.frontier = deps.frontier;
  auto on_result = [&](const crawl::Result& r) {
    std::lock_guard<std::timed_mutex> l(mu);
    // A bounded crawl returns only what it took before it ended.
    if (bounded && (capped || run_ctx.Done())) return;
    handle(r);
    if (r.page) pages++;
    if (!r.page && r.err && !first_failure) first_failure = r.err;
    if (r.page && deps.record) deps.record(r.url, *r.page, r.stored);
    // The count rises after the page was handled and recorded, so with max_pages 2 the second page
    // is still delivered and then sets capped.
    if (r.page && bounded && ++taken >= req.max_pages) {
      capped = true;
      cancel();  // winds the crawl down
    }
  };
  CrawlOutcome out;
  out.err =
      crawl::Crawl(run_ctx, req.seed, *deps.scraper, deps.pages, req.sitemap, on_result, opts);
  cancel();
  out.capped = capped;  // the workers have ended: nothing changes it now
  out.pages = pages;
  out.first_failure = std::move(first_failure);
  return out;
}

}  // namespace quarn::research
