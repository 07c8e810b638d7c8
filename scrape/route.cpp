// The route from a URL to its page, one step after another.
#include "scrape/route.h"

#include <algorithm>
#include <cstring>

#include "extract/charset.h"
#include "extract/select.h"
#include "lib/base/crypto.h"
#include "lib/base/format.h"
#include "lib/base/heap.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/selector.h"
#include "lib/url/url.h"
#include "scrape/scrape_internal.h"

namespace quarn::scrape {

std::string ContentHash(std::string_view text) {
  return lib::base::Sha256Hex(text).substr(0, 16);
}

std::string HTML(const FetchedContent& c) {
  return extract::DecodeHTMLBytes(c.body, c.content_type);
}

std::string HTML(FetchedContent&& c) {
  return extract::DecodeHTMLBytes(std::move(c.body), c.content_type);
}

bool CacheStaleForBrowser(std::string_view source, bool browser_available) {
  return source == SourceHTTPShell || (source.empty() && browser_available);
}

TreeCost EstimateTree(std::string_view html, int64_t budget) {
  TreeCost c;
  c.fits = html.size();
  const char* const start = html.data();
  const char* const end = start + html.size();
  int64_t tags = 0;
  for (const char* p = start; p < end;) {
    const void* lt = std::memchr(p, '<', static_cast<size_t>(end - p));
    if (lt == nullptr) break;
    p = static_cast<const char*>(lt);
    const auto at = static_cast<size_t>(p - start);
    if (budget > 0 && c.fits == html.size() &&
        static_cast<int64_t>(at) * kTreeBytesPerByte + (tags + 1) * kTreeBytesPerTag > budget)
      c.fits = at;
    tags++;
    p++;
  }
  c.bytes = static_cast<int64_t>(html.size()) * kTreeBytesPerByte + tags * kTreeBytesPerTag;
  if (budget > 0 && c.fits == html.size() && c.bytes > budget)
    c.fits = static_cast<size_t>(budget / kTreeBytesPerByte);
  return c;
}

namespace internal {

std::string plainTextMarkdown(std::string text) {
  // In place: a line end only ever gets shorter, so the text never needs a
  // second buffer, and the runs between carriage returns move whole.
  char* const data = text.data();
  const size_t n = text.size();
  const void* cr = std::memchr(data, '\r', n);
  if (cr == nullptr) return text;
  size_t in = static_cast<size_t>(static_cast<const char*>(cr) - data);
  size_t out = in;
  while (in < n) {
    data[out++] = '\n';
    in += (in + 1 < n && data[in + 1] == '\n') ? 2 : 1;
    const void* next = std::memchr(data + in, '\r', n - in);
    const size_t end = next ? static_cast<size_t>(static_cast<const char*>(next) - data) : n;
    std::memmove(data + out, data + in, end - in);
    out += end - in;
    in = end;
  }
  text.resize(out);
  return text;
}

Admission::~Admission() {
  share_.Release();
  if (large_) lib::base::ReleaseFreeHeap();
}

namespace {

using Output = ScrapeOptions::Output;

// What the light look of a page that is not extracted parses of a large
// page, smallest first: the start of a page is where its title and, on a
// static page, text enough for the verdict stand. A page whose text comes
// first is static within the first look; one with a large head goes on to
// the next, each four times the one before, so a page parses at most a
// third more than its last look. A page found static in a look was found
// static in the larger ones too on all 2,630 corpus pages
// (bench/scrape/README.md); {64 << 10} alone is the single look.
constexpr size_t kRawLooks[] = {4 << 10, 16 << 10, 64 << 10};
constexpr size_t kRawTitleReach = 1 << 20;

}  // namespace

Result<Scraped> Route::go() {
  if (auto end = prepare()) return std::move(*end);
  if (auto end = lookup(false)) return std::move(*end);
  if (auto end = fetch()) return std::move(*end);
  if (auto end = classify()) return std::move(*end);
  if (auto end = admit()) return std::move(*end);
  if (auto end = render()) return std::move(*end);
  if (auto end = convert()) return std::move(*end);
  page();
  return store();
}

// ---- prepare: the URL to fetch, and its cache key ---------------------------

Route::Ended Route::prepare() {
  run_.fetched = s_.Rewrite(run_.url);
  // Before any request or cache read.
  if (Error err = ValidateWebURL(run_.fetched)) return failed(err);
  // A selector that cannot compile is the caller's mistake, told before any
  // fetch rather than read as a selector that matched nothing.
  if (run_.opts.output == Output::kSelector)
    if (auto sel = lib::html::Selector::Compile(run_.opts.selector); !sel)
      return failed(Errorf("%w: %v", ErrSelectorFailed, sel.error()));
  if (cache_ != nullptr) run_.key = s_.CacheKey(run_.fetched);
  return std::nullopt;
}

// ---- lookup: a cached page to use -------------------------------------------

// A page served from the cache: before the fetch, one that needs no browser
// it could now have; for a forced render, once the HTTP answer said the page
// is no PDF, one the browser rendered.
Route::Ended Route::lookup(bool forced_stage) {
  if (cache_ == nullptr || run_.opts.output == Output::kSelector) return std::nullopt;
  if (run_.opts.force_browser != forced_stage) return std::nullopt;
  if (forced_stage && !s_.HasBrowser()) return std::nullopt;
  auto usable = [&](const std::string& source) {
    if (forced_stage) return source == SourceBrowser;
    // A raw entry keeps its HTML, which a browser would not change.
    return run_.opts.output == Output::kRaw || !CacheStaleForBrowser(source, s_.HasBrowser());
  };
  if (run_.opts.output == Output::kRaw) {
    auto hit = cache_->GetRaw(run_.key);
    if (!hit.page || !usable(hit.source)) return std::nullopt;
    tell(*hit.page);
    return Ended(Scraped{std::move(*hit.page), std::move(hit.raw_html), std::move(hit.source)});
  }
  auto hit = cache_->Get(run_.key);
  if (!hit.page || !usable(hit.source)) return std::nullopt;
  tell(*hit.page);
  return Ended(Scraped{std::move(*hit.page), {}, std::move(hit.source)});
}

// What a cached page lost is said again, as when it was fetched.
void Route::tell(const Page& page) const {
  for (const std::string& w : page.warnings) s_.hooks_.warn("warn: " + w + "\n");
}

void Route::lost(std::string what) {
  s_.hooks_.warn("warn: " + what + "\n");
  run_.warnings.push_back(std::move(what));
}

// ---- fetch: the HTTP answer, or the browser's HTML after a 403 -------------

Error Route::fetchFailed(Error err) {
  return run_.opts.output == Output::kSelector ? Errorf("fetch failed: %w", err) : err;
}

Route::Ended Route::fetch() {
  if (!run_.http) return std::nullopt;  // the render step brings the page
  auto answer = s_.fetcher_.Get(ctx_, run_.fetched, run_.etag, run_.last_modified, kMaxBodyBytes);
  Error err;
  if (!answer) {
    err = answer.error();
  } else if (answer->not_modified && (!run_.conditional || run_.opts.force_browser)) {
    err = Errorf("unexpected 304 Not Modified for unconditional fetch of %s", run_.fetched);
  }
  if (err) {
    // With a browser the HTTP answer does not matter to a forced render.
    if (run_.opts.force_browser) {
      if (s_.HasBrowser()) return std::nullopt;
      return failed(fetchFailed(err));
    }
    auto html = s_.fetcher_.OnForbidden(ctx_, run_.fetched, err);
    if (!html) return failed(fetchFailed(err));
    run_.html = std::move(*html);
    run_.source = SourceBrowser;
    run_.content_type = "text/html";
    run_.final_url = run_.fetched;
    return std::nullopt;
  }
  if (answer->not_modified) {
    run_.not_modified = true;
    return Ended(Scraped{});
  }
  run_.content = std::move(answer->content);
  if (run_.content->cut) lost(CutBodyWarning(run_.fetched, kMaxBodyBytes));
  run_.final_url = std::move(answer->final_url);
  if (run_.conditional) {
    run_.answer_etag = answer->header.Get("ETag");
    run_.answer_last_modified = answer->header.Get("Last-Modified");
  }
  return std::nullopt;
}

// ---- classify: what the body is, and whether it can be a page -------------

Route::Ended Route::classify() {
  if (!run_.content) return std::nullopt;
  run_.content_type = EffectiveContentType(run_.content->content_type, run_.content->body);
  if (Error err = CheckScrapable(run_.content_type, run_.fetched)) return failed(err);
  if (run_.content_type == kPDFType) {
    run_.kind = BodyKind::kPDF;
    if (run_.opts.output == Output::kRaw) return failed(ErrRawPDF);
    if (run_.opts.output == Output::kSelector) return failed(ErrSelectorPDF);
  } else if (IsPlainTextContentType(run_.content_type) && run_.opts.output != Output::kSelector) {
    // A selector reads any text as markup.
    run_.kind = BodyKind::kPlainText;
  }
  return std::nullopt;
}

// ---- admit: the page's share of the extraction budget, and its text -------

Error Route::admitted(std::string_view text) {
  const auto& budget = s_.hooks_.extract_budget;
  auto share = budget->Acquire(ctx_, EstimateTree(text, budget->bytes()).bytes);
  if (!share) return share.error();
  run_.admission.emplace(std::move(*share), text.size() >= kReleaseHeapAfter);
  return {};
}

std::string_view Route::parsed(std::string_view html) {
  const int64_t whole = s_.hooks_.extract_budget->bytes();
  const TreeCost cost = EstimateTree(html, whole);
  if (cost.fits >= html.size()) return html;
  lost(
      Sprintf("%s would take about %d MiB to extract, more than the %d MiB its memory budget "
              "holds; only its first %d KiB (of %d KiB) were extracted",
              run_.fetched, cost.bytes >> 20, whole >> 20, cost.fits >> 10, html.size() >> 10));
  return html.substr(0, cost.fits);
}

Route::Ended Route::admit() {
  if (run_.kind == BodyKind::kPDF) return std::nullopt;  // the PDF reader takes the body
  if (run_.opts.force_browser) {
    // The browser brings the page; the HTTP body told only what it is.
    run_.content.reset();
    return std::nullopt;
  }
  const bool tree = run_.kind == BodyKind::kMarkup && run_.extract;
  if (run_.content) {
    // Admitted before the decoded copy is made: a page that waits holds
    // only its body.
    if (tree)
      if (Error err = admitted(run_.content->body)) return failed(err);
    run_.html = HTML(std::move(*run_.content));
  } else if (tree) {
    if (Error err = admitted(run_.html)) return failed(err);
  }
  if (tree) run_.part = parsed(run_.html);
  return std::nullopt;
}

// ---- render: the browser, asked to or for a likely shell -------------------

bool Route::rendersShell() const {
  // Where the verdict is handed on, only an HTML page's counts.
  return !run_.conditional || IsHTMLContentType(run_.content_type);
}

std::string Route::lightLook(std::string_view html) {
  // The looks reach past the page's title, wherever a large head puts it.
  size_t title_end = 0;
  const size_t reach = std::min(html.size(), kRawTitleReach);
  for (size_t at = html.find('<'); at != std::string_view::npos && at < reach;
       at = html.find('<', at + 1)) {
    if (lib::base::HasPrefixFold(html.substr(at + 1), "/title")) {
      title_end = std::min(html.size(), at + 8);
      break;
    }
  }
  std::string verdict;
  for (size_t bytes : kRawLooks) {
    const std::string_view look = html.substr(0, std::max(std::min(html.size(), bytes), title_end));
    auto doc = lib::html::Parse(look);
    run_.title = extract::Title(*doc);
    verdict = s_.detector_.DetectJSShellFromDoc(*doc, look);
    // Only a static verdict is taken from part of a page: any other asks
    // for the next look, and past the last, for the whole page.
    if (verdict == extract::kStatic || look.size() == html.size()) return verdict;
  }
  return s_.detector_.DetectJSShell(html);
}

Route::Ended Route::render() {
  if (run_.opts.force_browser && run_.kind != BodyKind::kPDF) {
    if (auto end = lookup(true)) return end;
    auto html = s_.fetcher_.RenderForced(ctx_, run_.fetched);
    if (!html)
      return failed(run_.opts.output == Output::kSelector
                        ? Errorf("browser fetch failed: %w", html.error())
                        : html.error());
    // What the HTTP body lost is not the page's loss: the browser's page
    // replaces it.
    run_.warnings.clear();
    run_.html = std::move(*html);
    run_.source = SourceBrowser;
    run_.forced_render = true;
    run_.content_type = "text/html";
    run_.kind = BodyKind::kMarkup;
    if (Error err = admitted(run_.html)) return failed(err);
    run_.part = parsed(run_.html);
    return std::nullopt;
  }
  if (run_.kind != BodyKind::kMarkup || run_.source == SourceBrowser) return std::nullopt;
  std::string verdict;
  if (!run_.extract) {
    verdict = lightLook(run_.html);
  } else {
    // One parse serves the verdict, the extraction and, through the
    // result's document, the crawler's link discovery.
    run_.doc = lib::html::Parse(run_.part);
    if (rendersShell())
      verdict = run_.doc ? s_.detector_.DetectJSShellFromDoc(*run_.doc, run_.part)
                         : std::string(extract::kAmbiguous);
  }
  if (run_.conditional && IsHTMLContentType(run_.content_type)) run_.js_detection = verdict;
  if (verdict != extract::kLikelyShell || !rendersShell()) return std::nullopt;
  run_.shell = true;
  Fetcher::Render r = s_.fetcher_.RenderShell(ctx_, run_.fetched);
  run_.source = std::move(r.source);
  if (r.html) {
    run_.doc.reset();
    run_.warnings.clear();  // as for a forced render
    run_.html = std::move(*r.html);
    run_.content_type = "text/html";
    if (run_.extract) run_.part = parsed(run_.html);
  }
  return std::nullopt;
}

// ---- convert: the page's title and Markdown --------------------------------

Result<extract::PDFText> Route::extractPDF(const FetchedContent& fc) {
  auto text = s_.pdf_extractor_->Extract(ctx_, fc.body);
  // A PDF keeps its cross-reference table at its end: a cut one rarely
  // opens, and the cut is the cause to name.
  if (!text && fc.cut)
    return Fail(
        Errorf("PDF extraction failed for %s: the body was cut at %d MiB, the size limit, "
               "so the PDF is incomplete: %w",
               run_.fetched, fc.body.size() >> 20, text.error()));
  if (!text) return Fail(Errorf("PDF extraction failed for %s: %w", run_.fetched, text.error()));
  for (const std::string& w : text->warnings)
    s_.hooks_.warn(Sprintf("warn: %s: %s\n", run_.fetched, w));
  return text;
}

Route::Ended Route::convert() {
  if (!run_.extract) {
    // The light look gave the title of an HTTP page.
    if (run_.source == SourceBrowser) run_.title = extract::Title(run_.html);
    return std::nullopt;
  }
  switch (run_.kind) {
    case BodyKind::kPDF: {
      auto text = extractPDF(*run_.content);
      if (!text) return failed(text.error());
      run_.title = std::move(text->title);
      run_.markdown = std::move(text->markdown);
      break;
    }
    case BodyKind::kPlainText:
      // The conditional route hands the text on beside its Markdown.
      run_.markdown = plainTextMarkdown(run_.conditional ? run_.html : std::move(run_.html));
      break;
    case BodyKind::kMarkup:
      if (run_.opts.output == Output::kSelector) {
        auto md = extract::ExtractSelectorWithURL(run_.fetched, run_.part, run_.opts.selector);
        if (!md) return failed(Errorf("%w: %v", ErrSelectorFailed, md.error()));
        if (md->empty()) return failed(Errorf("%w %q", ErrNoSelectorMatch, run_.opts.selector));
        run_.title = extract::Title(run_.html);
        run_.markdown = std::move(*md);
        break;
      }
      auto r = s_.extractor_.Extract(ctx_, run_.fetched, run_.part, run_.doc.get());
      if (!r) return failed(Errorf("extraction failed for %s: %w", run_.fetched, r.error()));
      run_.title = std::move(r->title);
      run_.markdown = std::move(r->markdown);
      break;
  }
  run_.has_markdown = true;
  return std::nullopt;
}

// ---- page: the page's fields, set here alone -------------------------------

void Route::page() {
  Page& p = run_.page;
  // Each without its password: the page is printed, answered and stored.
  p.url = lib::url::RedactPassword(run_.url);
  if (run_.fetched != run_.url) p.fetched_url = lib::url::RedactPassword(run_.fetched);
  p.title = std::move(run_.title);
  p.markdown = std::move(run_.markdown);
  p.warnings = std::move(run_.warnings);
  // The validators of the HTTP answer, also when the browser then rendered
  // a shell; a forced render's page is the browser's.
  if (run_.conditional && !run_.forced_render) {
    p.etag = std::move(run_.answer_etag);
    p.last_modified = std::move(run_.answer_last_modified);
  }
  // The hash tells a later crawl whether the page changed, and a render
  // whether the browser's page did.
  if (run_.has_markdown && run_.opts.output != Output::kSelector &&
      (run_.conditional || run_.forced_render))
    p.content_hash = ContentHash(p.markdown);
}

// ---- store: the page to the cache ------------------------------------------

Scraped Route::store() {
  Scraped out;
  out.source = run_.opts.output == Output::kSelector ? std::string() : run_.source;
  // A page whose Markdown was not made is not stored: a later Markdown
  // lookup would find it empty.
  out.stored = cache_ != nullptr && run_.opts.output != Output::kSelector && run_.extract;
  if (out.stored) {
    if (run_.opts.output == Output::kRaw)
      cache_->PutRaw(run_.key, run_.page, run_.source, run_.html);
    else
      cache_->Put(run_.key, run_.page, run_.source);
    s_.WarnIfUnstored(*cache_);
  }
  if (run_.opts.output == Output::kRaw) out.raw_html = std::move(run_.html);
  out.page = std::move(run_.page);
  return out;
}

}  // namespace internal

}  // namespace quarn::scrape
