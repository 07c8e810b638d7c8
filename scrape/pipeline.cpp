// Building a Scraper from the configuration, its cache keys, and its ways
// into the route: the door over the page cache, the crawler's conditional
// fetch and forced render, and the /llms.txt probe.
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
#include "scrape/route.h"
#include "scrape/scrape.h"
#include "scrape/scrape_internal.h"

namespace quarn::scrape {

// ---- The cookie layer ------------------------------------------------------

namespace internal {

// Replaces the Cookie header a request came with by the jar's cookies for the request's URL. When
// the jar has none to send, the request leaves with no Cookie header at all. The returned counts
// let the caller report cookies that HeaderValue left out.
CookiesSent setCookieHeader(lib::http::Request& req, const cookies::Jar* jar) {
  auto& m = req.header.map();
  for (auto it = m.begin(); it != m.end();) {
    // Names are compared without regard to case, so a key spelled "cookie" goes too. erase already
    // yields the next entry, so the loop head must not advance.
    it = EqualFold(it->first, "Cookie") ? m.erase(it) : std::next(it);
  }
  CookiesSent sent;
  const auto matching = cookies::For(jar, &req.url);
  sent.total = matching.size();
  std::string line = cookies::HeaderValue(matching, sent.dropped);
  if (!line.empty()) req.header.Set("Cookie", std::move(line));
  return sent;
}

// The cookies are chosen anew from each request's own URL. The host is lowercased for the overflow
// callback so that one host spelled in two ways counts as one in warnCookieOverflow's set.
Result<lib::http::Response> cookieRoundTripper::RoundTrip(const lib::http::Request& req) {
  lib::http::Request copy = req;  // headers are values: a deep copy
  CookiesSent sent = setCookieHeader(copy, jar_.get());
  if (sent.dropped > 0 && on_overflow_)
    on_overflow_(lib::base::ToLower(copy.url.Hostname()), sent.dropped, sent.total);
  return base_->RoundTrip(copy);
}

// Wraps a copy of the client, so whoever else holds the given client keeps sending without these
// cookies. A client without a transport gets the default one as the base, since the wrapper needs
// something to hand its request to.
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

// With 8 skipped lines the first 5 are printed in full and one last line says "3 more lines
// skipped"; with exactly 5 there is no last line.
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

// Returns an empty function when there is no sink, which RoundTrip tests before calling. The set
// of hosts sits behind a shared pointer because the function is copied: every copy must consult
// the same set for a host to be named once.
CookieOverflowFunc warnCookieOverflow(const lib::base::TextSink& warn, const std::string& file) {
  if (!warn) return nullptr;
  struct Warned {
    std::mutex mu;
    std::set<std::string> hosts;
  };
  auto warned = std::make_shared<Warned>();
  return [warn, file, warned](const std::string& host, size_t dropped, size_t total) {
    {
      // Requests may run on several threads. The lock covers only the set, and the warning is
      // written after it is released, so a slow sink does not hold up requests to other hosts.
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
  // The version is taken from deps in any case; the other three fill a hook only where the caller
  // left it unset.
  hooks.user_agent_version = deps.user_agent_version;
  if (!hooks.client) hooks.client = deps.pages;
  if (!hooks.environ) hooks.environ = [env = deps.environ] { return env; };
  if (!hooks.warn) hooks.warn = deps.warn;
}

// Sets up a scraper with default settings, which NewWithConfig and NewFromConfig then overwrite in
// part. The fetcher's client and agent are read from hooks before hooks is moved into the scraper
// at the end.
ScraperPtr Scraper::NewWithRewriter(std::string browser,
                                    std::shared_ptr<const urlrewrite::Rewriter> rewriter,
                                    Hooks hooks) {
  ScraperPtr s(new Scraper());
  Fetcher::Settings& fs = s->fetcher_.settings();
  fs.client = hooks.client ? hooks.client : httpx::SharedClient();
  s->extractor_ = extract::New();
  s->pdf_extractor_ =
      hooks.pdf ? hooks.pdf
                : std::shared_ptr<const extract::PDFExtractor>(extract::NewBuiltInPDFExtractor());
  s->detector_ = extract::NewDetector({});
  s->fetcher_.SetBrowser(std::move(browser));
  s->rewriter_ = std::move(rewriter);
  fs.user_agent = DefaultUserAgent(hooks.user_agent_version);
  // The sink is never left empty, so WarnIfUnstored may call it without a test.
  if (!hooks.warn) hooks.warn = lib::base::StderrWrite;
  // Budgets passed in by the caller are kept, which lets several scrapers draw on one limit;
  // otherwise this scraper gets budgets of its own.
  if (!hooks.extract_budget)
    hooks.extract_budget = std::make_shared<lib::base::MemoryBudget>(kExtractBudget);
  if (!hooks.fetch_budget)
    hooks.fetch_budget = std::make_shared<lib::base::MemoryBudget>(kFetchBudget);
  s->hooks_ = std::move(hooks);
  return s;
}

// The detector made without markers is replaced here, before anyone else can hold the scraper.
ScraperPtr Scraper::NewWithConfig(std::string browser,
                                  std::shared_ptr<const urlrewrite::Rewriter> rewriter,
                                  const std::vector<std::string>& spa_markers, Hooks hooks) {
  ScraperPtr s = NewWithRewriter(std::move(browser), std::move(rewriter), std::move(hooks));
  s->detector_ = extract::NewDetector(spa_markers);
  return s;
}

// Each bad setting ends the construction with an error that names its configuration key and wraps
// the cause, so a half-configured scraper is never handed out.
Result<ScraperPtr> Scraper::NewFromConfig(const settings::Config& cfg, Hooks hooks) {
  auto rw = urlrewrite::NewRewriter(cfg.url_rewrites);
  if (!rw) return Fail(Errorf("invalid url_rewrites: %w", rw.error()));
  // hooks is moved from here on; the code below must read s->hooks_, which also has the defaults
  // filled in.
  ScraperPtr s = NewWithConfig(cfg.browser, *rw, cfg.spa_markers, std::move(hooks));

  auto mode = extract::ParseMode(cfg.extract_mode);
  if (!mode) return Fail(Errorf("invalid extract_mode: %w", mode.error()));
  s->extractor_ = extract::NewWithMode(*mode);

  Fetcher::Settings& fs = s->fetcher_.settings();
  auto ua = internal::normalizeUserAgent(cfg.user_agent, s->hooks_.user_agent_version);
  if (!ua) return Fail(Errorf("invalid user_agent: %w", ua.error()));
  fs.user_agent = std::move(*ua);
  // A blank setting such as "  " counts as not configured. CacheKey adds the agent to the key only
  // when this flag is set.
  fs.user_agent_configured = !TrimSpace(cfg.user_agent).empty();

  if (!cfg.cookie_file.empty()) {
    auto jar = cookies::Load(cfg.Env(), cfg.cookie_file);
    if (!jar) return Fail(Errorf("invalid cookie_file: %w", jar.error()));
    // The jar is needed in two places: here for the fingerprint in CacheKey, and in the wrapped
    // client below for the requests themselves.
    fs.jar = *jar;
    const std::string file = cookies::ExpandPath(cfg.Env(), cfg.cookie_file);
    internal::warnSkippedCookieLines(s->hooks_.warn, file, *fs.jar);
    fs.client = internal::clientWithCookies(fs.client, fs.jar,
                                            internal::warnCookieOverflow(s->hooks_.warn, file));
  }

  if (!cfg.external_pdf_to_md_converter_command.empty()) {
    // The converter is built even when the hooks bring their own PDF extractor, so a bad command
    // is reported either way; the extractor from the hooks still wins.
    auto ext = extract::NewExternalPDFExtractor(
        cfg.external_pdf_to_md_converter_command,
        std::chrono::seconds(cfg.external_pdf_to_md_converter_timeout_sec),
        s->hooks_.environ ? s->hooks_.environ() : std::vector<std::string>{});
    if (!ext) return Fail(Errorf("invalid external PDF converter: %w", ext.error()));
    if (!s->hooks_.pdf) s->pdf_extractor_ = std::move(*ext);
  }
  return s;
}

// Callers may already have called Close themselves, so Close has to bear a second call.
Scraper::~Scraper() {
  Close();
}

// ---- URLs and keys ---------------------------------------------------------

std::string Scraper::Rewrite(std::string_view url) const {
  return urlrewrite::Apply(rewriter_.get(), url);
}

// A scrape with default settings has the rewritten URL itself as its key. Whatever else can change
// the page is appended after a NUL byte, for example the URL, NUL, "ua:" and a hash. Changing the
// order or wording of these parts makes entries stored under the old keys unreachable.
std::string Scraper::CacheKey(std::string_view rewritten) const {
  // A password stays out of the key's text (a bookmark stores the key) but
  // still keeps apart the pages that two passwords for one URL fetch.
  std::string key = lib::url::RedactPassword(rewritten);
  if (key != rewritten) {
    key += '\0';
    key += "auth:" + ContentHash(rewritten);
  }
  const Fetcher::Settings& fs = fetcher_.settings();
  if (std::string fp = cookies::Fingerprint(fs.jar.get()); !fp.empty()) {
    key += '\0';
    key += "cookies:" + fp;
  }
  if (fs.user_agent_configured) {
    key += '\0';
    key += "ua:" + ContentHash(fs.user_agent);
  }
  if (std::string mode(extractor_.mode()); mode != "clean") {
    key += '\0';
    key += "extract:" + mode;
  }
  return key;
}

// ---- Entry points ----------------------------------------------------------

Result<FetchedContent> Scraper::FetchContent(const Context& ctx, const std::string& url,
                                             size_t max_body) const {
  return fetcher_.Content(ctx, url, max_body);
}

Result<FetchedContent> Scraper::FetchContentWithBrowser(const Context& ctx, const std::string& url,
                                                        size_t max_body) {
  return fetcher_.ContentWithBrowser(ctx, url, max_body);
}

// Describes the request in a Run, which Route works through and also fills with its results; that
// is why run is read again after go().
Result<Scraped> Scraper::Scrape(const Context& ctx, const PageCache* cache, const std::string& url,
                                const ScrapeOptions& opts) {
  using Output = ScrapeOptions::Output;
  internal::Run run;
  run.url = url;
  run.opts = opts;
  // Raw output takes the crawler's route: its page keeps the validators.
  run.conditional = opts.output == Output::kRaw;
  // Raw output's Markdown is made only for a cache that keeps it, or from
  // a forced render.
  run.extract =
      opts.output != Output::kRaw || opts.force_browser || (cache != nullptr && cache->Keeps());
  auto r = internal::Route(ctx, *this, cache, run).go();
  // No validators are put into the run here, so a 304 answer has no known page to stand for and
  // becomes an error.
  if (r && run.not_modified)
    return Fail(Errorf("unexpected 304 Not Modified without cached ETag for %s", url));
  return r;
}

// Works without a cache: the caller supplies the validators and gets the 304 verdict back. The
// page comes from Route's result, the other fields from the run it filled in.
Result<FetchResult> Scraper::ScrapeConditional(const Context& ctx, const std::string& url,
                                               const std::string& etag,
                                               const std::string& last_modified) {
  internal::Run run;
  run.url = url;
  run.conditional = true;
  run.etag = etag;
  run.last_modified = last_modified;
  auto r = internal::Route(ctx, *this, nullptr, run).go();
  if (!r) return Fail(r.error());
  FetchResult out;
  if (run.not_modified) {
    // A 304 is a valid answer only if at least one validator was sent. In that case not_modified
    // is the only field set and there is no page.
    if (etag.empty() && last_modified.empty())
      return Fail(Errorf("unexpected 304 Not Modified for unconditional fetch of %s", run.fetched));
    out.not_modified = true;
    return out;
  }
  out.page = std::move(r->page);
  out.raw_html = std::move(run.html);
  out.content_type = std::move(run.content_type);
  out.js_detection = std::move(run.js_detection);
  // The parsed document is handed on only if it belongs to the HTML returned, so not for shells or
  // browser renders. The test reads out.content_type because the run's was just moved, and must
  // come before run.source is moved below.
  if (!run.shell && IsHTMLContentType(out.content_type) && run.source == SourceHTTP)
    out.doc = std::move(run.doc);
  out.source = std::move(run.source);
  out.final_url = std::move(run.final_url);
  return out;
}

// Skips the HTTP request and the cache and goes straight to the browser; the HTML returned beside
// the page is the rendered one.
Result<std::pair<Page, std::string>> Scraper::BrowserScrape(const Context& ctx,
                                                            const std::string& url) {
  internal::Run run;
  run.url = url;
  run.http = false;
  run.opts.force_browser = true;
  auto r = internal::Route(ctx, *this, nullptr, run).go();
  if (!r) return Fail(r.error());
  return std::pair{std::move(r->page), std::move(run.html)};
}

void Scraper::WarnIfUnstored(const PageCache& cache) {
  Error err = cache.StoreFailure();
  // The error is tested first, so the flag is not used up while writes succeed. exchange lets just
  // one of several tasks that see the failure together print it.
  if (!err || unstored_told_.exchange(true)) return;
  hooks_.warn(Sprintf("warn: pages cannot be stored in the cache, so they will be fetched again "
                      "next time: %v\n",
                      err));
}

// Probes only for a site's front page. The path alone decides: "/?q=1" qualifies, "/docs" does
// not. Each failure on the way, from a bad URL to a 404, gives no value rather than an error.
std::optional<std::string> Scraper::FetchLLMSTxt(const Context& ctx, const std::string& url) {
  auto bare = [](const lib::url::URL& u) { return u.path.empty() || u.path == "/"; };
  auto u = lib::url::Parse(url);
  if (!u || !bare(*u)) return std::nullopt;
  const std::string fetched = Rewrite(url);
  if (ValidateWebURL(fetched)) return std::nullopt;
  auto fu = lib::url::Parse(fetched);
  // A rewrite may turn the front page into another one, say "/" into "/home"; the address really
  // fetched has to be a front page too.
  if (!fu || !bare(*fu)) return std::nullopt;

  auto [probe_ctx, cancel] = lib::base::WithTimeout(ctx, std::chrono::seconds(5));
  // Built from scheme and host alone, which drops query and fragment, then rewritten once more,
  // since the rules may apply to this address as well.
  const std::string probe = Rewrite(fu->scheme + "://" + fu->host + "/llms.txt");
  auto fc = fetcher_.Content(probe_ctx, probe, kMaxBodyBytes);
  cancel();
  // A site may answer unknown paths with an ordinary HTML page, so success alone is not enough:
  // the type has to be text/plain.
  if (!fc || fc->content_type.find("text/plain") == std::string::npos) return std::nullopt;
  // Decoded to UTF-8 by its Content-Type as a page is.
  return HTML(std::move(*fc));
}

}  // namespace quarn::scrape
