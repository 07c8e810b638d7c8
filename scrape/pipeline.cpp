// Building a Scraper from the configuration, its browser slot, and the
// entry points over the page cache.
#include <chrono>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "extract/pdf_external.h"
#include "extract/select.h"
#include "httpx/client.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/html/selector.h"
#include "lib/url/url.h"
#include "scrape/scrape.h"
#include "scrape/scrape_internal.h"

namespace quarn::scrape {

// ---- The cookie layer ------------------------------------------------------

namespace internal {

CookiesSent setCookieHeader(lib::http::Request& req, const cookies::Jar* jar) {
  auto& m = req.header.map();
  for (auto it = m.begin(); it != m.end();) {
    it = EqualFold(it->first, "Cookie") ? m.erase(it) : std::next(it);
  }
  CookiesSent sent;
  const auto matching = cookies::For(jar, &req.url);
  sent.total = matching.size();
  std::string line = cookies::HeaderValue(matching, sent.dropped);
  if (!line.empty()) req.header.Set("Cookie", std::move(line));
  return sent;
}

Result<lib::http::Response> cookieRoundTripper::RoundTrip(const lib::http::Request& req) {
  lib::http::Request copy = req;  // headers are values: a deep copy
  CookiesSent sent = setCookieHeader(copy, jar_.get());
  if (sent.dropped > 0 && on_overflow_)
    on_overflow_(lib::base::ToLower(copy.url.Hostname()), sent.dropped, sent.total);
  return base_->RoundTrip(copy);
}

lib::http::ClientPtr clientWithCookies(const lib::http::ClientPtr& client, cookies::JarPtr jar,
                                       CookieOverflowFunc on_overflow) {
  auto c = std::make_shared<lib::http::Client>(*client);
  auto base = c->transport ? c->transport : lib::http::DefaultTransport();
  c->transport =
      std::make_shared<cookieRoundTripper>(std::move(base), std::move(jar), std::move(on_overflow));
  return c;
}

namespace {

// The warnings about a cookie file: each line skipped (the first few), and
// once per host whose cookies pass the header bound.
constexpr size_t kSkippedLinesShown = 5;

void warnSkippedCookieLines(const lib::base::TextSink& warn, const std::string& file,
                            const cookies::Jar& jar) {
  if (!warn) return;
  const auto& skipped = jar.Unsendable();
  for (size_t i = 0; i < skipped.size() && i < kSkippedLinesShown; ++i)
    warn(Sprintf("warn: cookie file %s: line %d skipped: %s\n", file, skipped[i].line,
                 skipped[i].reason));
  if (skipped.size() > kSkippedLinesShown)
    warn(Sprintf("warn: cookie file %s: %d more lines skipped\n", file,
                 skipped.size() - kSkippedLinesShown));
}

CookieOverflowFunc warnCookieOverflow(const lib::base::TextSink& warn, const std::string& file) {
  if (!warn) return nullptr;
  struct Warned {
    std::mutex mu;
    std::set<std::string> hosts;
  };
  auto warned = std::make_shared<Warned>();
  return [warn, file, warned](const std::string& host, size_t dropped, size_t total) {
    {
      std::lock_guard g(warned->mu);
      if (!warned->hosts.insert(host).second) return;
    }
    warn(Sprintf("warn: cookie file %s: the cookies for %s pass %d KiB; %d of %d are not sent\n",
                 file, host, cookies::kMaxHeaderBytes / 1024, dropped, total));
  };
}

}  // namespace

}  // namespace internal

// ---- Construction ----------------------------------------------------------

void ApplyDeps(Hooks& hooks, const httpx::Deps& deps) {
  hooks.user_agent_version = deps.user_agent_version;
  if (!hooks.client) hooks.client = deps.pages;
  if (!hooks.environ) hooks.environ = [env = deps.environ] { return env; };
  if (!hooks.warn) hooks.warn = deps.warn;
}

ScraperPtr Scraper::NewWithRewriter(std::string browser,
                                    std::shared_ptr<const urlrewrite::Rewriter> rewriter,
                                    Hooks hooks) {
  ScraperPtr s(new Scraper());
  s->client_ = hooks.client ? hooks.client : httpx::SharedClient();
  s->extractor_ = extract::New();
  s->pdf_extractor_ =
      hooks.pdf ? hooks.pdf
                : std::shared_ptr<const extract::PDFExtractor>(extract::NewBuiltInPDFExtractor());
  s->detector_ = extract::NewDetector({});
  s->browser_bin_ = std::move(browser);
  s->rewriter_ = std::move(rewriter);
  s->user_agent_ = DefaultUserAgent(hooks.user_agent_version);
  if (!hooks.warn) hooks.warn = lib::base::StderrWrite;
  if (!hooks.extract_budget)
    hooks.extract_budget = std::make_shared<lib::base::MemoryBudget>(kExtractBudget);
  if (!hooks.fetch_budget)
    hooks.fetch_budget = std::make_shared<lib::base::MemoryBudget>(kFetchBudget);
  s->hooks_ = std::move(hooks);
  return s;
}

ScraperPtr Scraper::NewWithConfig(std::string browser,
                                  std::shared_ptr<const urlrewrite::Rewriter> rewriter,
                                  const std::vector<std::string>& spa_markers, Hooks hooks) {
  ScraperPtr s = NewWithRewriter(std::move(browser), std::move(rewriter), std::move(hooks));
  s->detector_ = extract::NewDetector(spa_markers);
  return s;
}

Result<ScraperPtr> Scraper::NewFromConfig(const settings::Config& cfg, Hooks hooks) {
  auto rw = urlrewrite::NewRewriter(cfg.url_rewrites);
  if (!rw) return Fail(Errorf("invalid url_rewrites: %w", rw.error()));
  ScraperPtr s = NewWithConfig(cfg.browser, *rw, cfg.spa_markers, std::move(hooks));

  auto mode = extract::ParseMode(cfg.extract_mode);
  if (!mode) return Fail(Errorf("invalid extract_mode: %w", mode.error()));
  s->extractor_ = extract::NewWithMode(*mode);

  auto ua = internal::normalizeUserAgent(cfg.user_agent, s->hooks_.user_agent_version);
  if (!ua) return Fail(Errorf("invalid user_agent: %w", ua.error()));
  s->user_agent_ = std::move(*ua);
  s->user_agent_configured_ = !TrimSpace(cfg.user_agent).empty();

  if (!cfg.cookie_file.empty()) {
    auto jar = cookies::Load(cfg.Env(), cfg.cookie_file);
    if (!jar) return Fail(Errorf("invalid cookie_file: %w", jar.error()));
    s->jar_ = *jar;
    const std::string file = cookies::ExpandPath(cfg.Env(), cfg.cookie_file);
    internal::warnSkippedCookieLines(s->hooks_.warn, file, *s->jar_);
    s->client_ = internal::clientWithCookies(s->client_, s->jar_,
                                             internal::warnCookieOverflow(s->hooks_.warn, file));
  }

  if (!cfg.external_pdf_to_md_converter_command.empty()) {
    auto ext = extract::NewExternalPDFExtractor(
        cfg.external_pdf_to_md_converter_command,
        std::chrono::seconds(cfg.external_pdf_to_md_converter_timeout_sec),
        s->hooks_.environ ? s->hooks_.environ() : std::vector<std::string>{});
    if (!ext) return Fail(Errorf("invalid external PDF converter: %w", ext.error()));
    if (!s->hooks_.pdf) s->pdf_extractor_ = std::move(*ext);
  }
  return s;
}

Scraper::~Scraper() {
  Close();
}

// ---- URLs and keys ---------------------------------------------------------

std::string Scraper::Rewrite(std::string_view url) const {
  return urlrewrite::Apply(rewriter_.get(), url);
}

std::string Scraper::CacheKey(std::string_view rewritten) const {
  // A password stays out of the key's text (a bookmark stores the key) but
  // still keeps apart the pages that two passwords for one URL fetch.
  std::string key = lib::url::RedactPassword(rewritten);
  if (key != rewritten) {
    key += '\0';
    key += "auth:" + ContentHash(rewritten);
  }
  if (std::string fp = cookies::Fingerprint(jar_.get()); !fp.empty()) {
    key += '\0';
    key += "cookies:" + fp;
  }
  if (user_agent_configured_) {
    key += '\0';
    key += "ua:" + ContentHash(user_agent_);
  }
  if (std::string mode(extractor_.mode()); mode != "clean") {
    key += '\0';
    key += "extract:" + mode;
  }
  return key;
}

bool CacheStaleForBrowser(std::string_view source, bool browser_available) {
  return source == SourceHTTPShell || (source.empty() && browser_available);
}

// ---- The browser slot ------------------------------------------------------

bool Scraper::HasBrowser() const {
  std::lock_guard lock(browser_mu_);
  return !browser_bin_.empty();
}

std::shared_ptr<BrowserConn> Scraper::getBrowser() {
  std::lock_guard lock(browser_mu_);
  if (browser_bin_.empty()) return nullptr;
  if (browser_ && browser_->Alive()) return browser_;
  if (browser_) {
    // The browser went away under its tasks (they failed as its connection
    // ended): it is put away and this task starts a fresh one.
    std::shared_ptr<BrowserConn> gone = std::move(browser_);
    gone->Close();
  }
  auto env = hooks_.environ ? hooks_.environ() : std::vector<std::string>{};
  // The browser is looked up on the search path it runs with.
  auto path = hooks_.resolve_browser
                  ? hooks_.resolve_browser(browser_bin_)
                  : ResolveBrowserBin(browser_bin_, lib::base::Environment(env).Get("PATH"));
  if (!path) {
    hooks_.warn(Sprintf("warn: cannot resolve browser %q: %v\n", browser_bin_, path.error()));
    browser_err_ = path.error();
    browser_bin_.clear();
    return nullptr;
  }
  std::vector<ConnOption> opts;
  if (user_agent_configured_) opts.push_back(WithUserAgent(user_agent_));
  // The launch is bounded on its own: a caller's short or cancelled context
  // must not give the browser up for every later task.
  auto [ctx, cancel] = lib::base::WithTimeout(Background(), std::chrono::minutes(2));
  auto conn = hooks_.browser_factory
                  ? hooks_.browser_factory(ctx, *path, jar_, opts, std::move(env))
                  : NewBrowserConnOptions(ctx, *path, jar_, opts, std::move(env));
  cancel();
  if (!conn) {
    browser_err_ = ExplainBrowserStart(conn.error(), *path);
    hooks_.warn(Sprintf("warn: browser init failed: %v\n", browser_err_));
    browser_bin_.clear();
    return nullptr;
  }
  browser_ = std::move(*conn);
  return browser_;
}

Error Scraper::noBrowserError() const {
  std::lock_guard lock(browser_mu_);
  if (!browser_err_) return ErrNoBrowser;
  return lib::base::WrapError(ErrBrowserDidNotStart.Message() + ": " + browser_err_.Message(),
                              {ErrBrowserDidNotStart, ErrNoBrowser, browser_err_});
}

void Scraper::Close() {
  std::shared_ptr<BrowserConn> conn;
  {
    std::lock_guard lock(browser_mu_);
    conn = std::move(browser_);
    browser_.reset();
  }
  if (conn) conn->Close();
}

// ---- Entry points ----------------------------------------------------------

namespace {

// The common first steps of the cached entry points: the rewritten URL, which
// must be a web URL before any request or cache read, and its cache key.
struct Prepared {
  std::string fetched;
  std::string key;
};

Result<Prepared> prepare(const Scraper& s, const std::string& url) {
  Prepared p{s.Rewrite(url), {}};
  if (Error err = ValidateWebURL(p.fetched)) return Fail(err);
  p.key = s.CacheKey(p.fetched);
  return p;
}

}  // namespace

Result<CachedPage> Scraper::CachedScrape(const Context& ctx, const PageCache* cache,
                                         const std::string& url) {
  auto prep = prepare(*this, url);
  if (!prep) return Fail(prep.error());
  const Prepared& p = *prep;
  if (cache != nullptr) {
    auto hit = cache->Get(p.key);
    if (hit.page && !CacheStaleForBrowser(hit.source, HasBrowser()))
      return CachedPage{std::move(*hit.page), false, std::move(hit.source)};
  }
  auto r = Scrape(ctx, url);
  if (!r) return Fail(r.error());
  if (cache != nullptr) cache->Put(p.key, r->first, r->second);
  return CachedPage{std::move(r->first), cache != nullptr, std::move(r->second)};
}

Result<RawScrape> Scraper::CachedScrapeRaw(const Context& ctx, const PageCache* cache,
                                           const std::string& url) {
  auto prep = prepare(*this, url);
  if (!prep) return Fail(prep.error());
  const Prepared& p = *prep;
  if (cache != nullptr) {
    auto hit = cache->GetRaw(p.key);
    if (hit.page)
      return RawScrape{std::move(*hit.page), std::move(hit.raw_html), std::move(hit.source), false};
  }
  // The extracted page is made only for a cache that keeps it.
  const bool keeps = cache != nullptr && cache->Keeps();
  auto r = keeps ? scrapeConditional(ctx, url, "", "", ErrRawPDF) : scrapeRawOnly(ctx, url);
  if (!r) return Fail(r.error());
  if (r->not_modified) {
    return Fail(Errorf("unexpected 304 Not Modified without cached ETag for %s", url));
  }
  if (keeps) cache->PutRaw(p.key, *r->page, r->source, r->raw_html);
  return RawScrape{std::move(*r->page), std::move(r->raw_html), std::move(r->source), keeps};
}

Result<Scraper::Classified> Scraper::classifyForForcedRender(const Context& ctx,
                                                             const std::string& fetched) {
  auto fc = FetchContent(ctx, fetched);
  if (!fc) {
    // With a browser the HTTP answer does not matter: it renders the page.
    if (HasBrowser()) return Classified{};
    return Fail(fc.error());
  }
  const std::string ctype = internal::effectiveContentType(fc->content_type, fc->body);
  if (Error err = internal::checkScrapable(ctype, fetched)) return Fail(err);
  return Classified{std::move(*fc), ctype == "application/pdf"};
}

Result<CachedPage> Scraper::CachedScrapeForce(const Context& ctx, const PageCache* cache,
                                              const std::string& url) {
  auto prep = prepare(*this, url);
  if (!prep) return Fail(prep.error());
  const Prepared& p = *prep;
  auto cl = classifyForForcedRender(ctx, p.fetched);
  if (!cl) return Fail(cl.error());
  if (cl->pdf) {
    auto text = extractPDF(ctx, p.fetched, *cl->content);
    if (!text) return Fail(text.error());
    Page page;
    page.url = lib::url::RedactPassword(url);
    if (p.fetched != url) page.fetched_url = lib::url::RedactPassword(p.fetched);
    page.markdown = std::move(*text);
    if (cache != nullptr) cache->Put(p.key, page, std::string(SourceHTTP));
    return CachedPage{std::move(page), cache != nullptr, std::string(SourceHTTP)};
  }
  // A browser that fails to start gives ErrNoBrowser here, even when the
  // HTTP request above had failed: rendering was what the caller asked for.
  if (HasBrowser()) {
    if (cache != nullptr) {
      auto hit = cache->Get(p.key);
      if (hit.page && hit.source == SourceBrowser)
        return CachedPage{std::move(*hit.page), false, std::string(SourceBrowser)};
    }
    auto r = BrowserScrape(ctx, url);
    if (!r) return Fail(r.error());
    if (cache != nullptr) cache->Put(p.key, r->first, std::string(SourceBrowser));
    return CachedPage{std::move(r->first), cache != nullptr, std::string(SourceBrowser)};
  }
  return Fail(noBrowserError());
}

Result<RawScrape> Scraper::CachedScrapeRawForce(const Context& ctx, const PageCache* cache,
                                                const std::string& url) {
  auto prep = prepare(*this, url);
  if (!prep) return Fail(prep.error());
  const Prepared& p = *prep;
  auto cl = classifyForForcedRender(ctx, p.fetched);
  if (!cl) return Fail(cl.error());
  if (cl->pdf) return Fail(ErrRawPDF);
  if (HasBrowser()) {
    if (cache != nullptr) {
      auto hit = cache->GetRaw(p.key);
      if (hit.page && hit.source == SourceBrowser) {
        return RawScrape{std::move(*hit.page), std::move(hit.raw_html), std::move(hit.source),
                         false};
      }
    }
    auto r = BrowserScrape(ctx, url);
    if (!r) return Fail(r.error());
    if (cache != nullptr) cache->PutRaw(p.key, r->first, std::string(SourceBrowser), r->second);
    return RawScrape{std::move(r->first), std::move(r->second), std::string(SourceBrowser),
                     cache != nullptr};
  }
  return Fail(noBrowserError());
}

Result<CachedPage> Scraper::ScrapeMarkdown(const Context& ctx, const PageCache* cache,
                                           const std::string& url, bool force) {
  return force ? CachedScrapeForce(ctx, cache, url) : CachedScrape(ctx, cache, url);
}

Result<RawScrape> Scraper::ScrapeRaw(const Context& ctx, const PageCache* cache,
                                     const std::string& url, bool force) {
  return force ? CachedScrapeRawForce(ctx, cache, url) : CachedScrapeRaw(ctx, cache, url);
}

Result<std::string> Scraper::fetchHTMLForSelector(const Context& ctx, const std::string& url,
                                                  const std::string& fetched, bool force) {
  if (force) {
    auto cl = classifyForForcedRender(ctx, fetched);
    if (!cl) return Fail(Errorf("fetch failed: %w", cl.error()));
    if (cl->pdf) return Fail(ErrSelectorPDF);
    auto r = BrowserScrape(ctx, url);
    if (!r) return Fail(Errorf("browser fetch failed: %w", r.error()));
    return std::move(r->second);
  }
  auto fc = FetchContent(ctx, fetched);
  if (!fc) {
    if (auto html = browserOnForbidden(ctx, fetched, fc.error())) return std::move(*html);
    return Fail(Errorf("fetch failed: %w", fc.error()));
  }
  const std::string ctype = internal::effectiveContentType(fc->content_type, fc->body);
  if (Error err = internal::checkScrapable(ctype, fetched)) return Fail(err);
  if (ctype == "application/pdf") return Fail(ErrSelectorPDF);
  return MaybeBrowserFetch(ctx, fetched, HTML(*fc)).first;
}

Result<Page> Scraper::ScrapeSelector(const Context& ctx, const std::string& url,
                                     const std::string& selector, bool force) {
  const std::string fetched = Rewrite(url);
  if (Error err = ValidateWebURL(fetched)) return Fail(err);
  // A selector that cannot compile is the caller's mistake, told before any
  // fetch rather than read as a selector that matched nothing.
  if (auto sel = lib::html::Selector::Compile(selector); !sel)
    return Fail(Errorf("%w: %v", ErrSelectorFailed, sel.error()));
  auto html = fetchHTMLForSelector(ctx, url, fetched, force);
  if (!html) return Fail(html.error());
  auto share = admit(ctx, *html);
  if (!share) return Fail(share.error());
  auto md = extract::ExtractSelectorWithURL(fetched, parsed(*html, fetched), selector);
  if (!md) return Fail(Errorf("%w: %v", ErrSelectorFailed, md.error()));
  if (md->empty()) return Fail(Errorf("%w %q", ErrNoSelectorMatch, selector));
  Page p;
  p.url = lib::url::RedactPassword(url);
  p.title = extract::Title(*html);
  p.markdown = std::move(*md);
  if (fetched != url) p.fetched_url = lib::url::RedactPassword(fetched);
  return p;
}

std::optional<std::string> Scraper::FetchLLMSTxt(const Context& ctx, const std::string& url) {
  auto bare = [](const lib::url::URL& u) { return u.path.empty() || u.path == "/"; };
  auto u = lib::url::Parse(url);
  if (!u || !bare(*u)) return std::nullopt;
  const std::string fetched = Rewrite(url);
  if (ValidateWebURL(fetched)) return std::nullopt;
  auto fu = lib::url::Parse(fetched);
  if (!fu || !bare(*fu)) return std::nullopt;

  auto [probe_ctx, cancel] = lib::base::WithTimeout(ctx, std::chrono::seconds(5));
  const std::string probe = Rewrite(fu->scheme + "://" + fu->host + "/llms.txt");
  auto fc = FetchContent(probe_ctx, probe);
  cancel();
  if (!fc || fc->content_type.find("text/plain") == std::string::npos) return std::nullopt;
  // Decoded to UTF-8 by its Content-Type as a page is.
  return HTML(std::move(*fc));
}

}  // namespace quarn::scrape
