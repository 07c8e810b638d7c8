#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <unordered_set>

#include "cache/write_behind.h"
#include "crawl/crawl.h"
#include "crawl/sitemap.h"
#include "extract/detect.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/html/base_url.h"
#include "lib/html/parse.h"
#include "lib/re/re.h"
#include "lib/url/url.h"
#include "lib/url/wire.h"

namespace quarn::crawl {

namespace base = lib::base;

const Error ErrInvalidDenyPattern = base::NewError("invalid deny pattern");
using base::Errorf;
using scrape::Page;

namespace {

// A host is browser-forced once this many of its HTML pages were fetched
// and more than kShellRatio of them looked like JavaScript shells.
constexpr int kForceMinPages = 10;
constexpr double kShellRatio = 0.8;

// The most cache keys read at the start of a crawl (8 bytes each).
constexpr size_t kMaxSnapshotKeys = 200000;

struct queueItem {
  std::string url;        // the identity
  std::string fetch_url;  // as found, rewritten, without fragment
  int depth = 0;
  std::string source;
};

struct hostJSStats {
  int total = 0;
  int shells = 0;
};

bool isHTML(std::string_view ctype) {
  return ctype == "text/html" || ctype == "application/xhtml+xml";
}

quarn::Result<std::vector<lib::re::Regexp>> compileDeny(const std::vector<std::string>& patterns) {
  std::vector<lib::re::Regexp> out;
  out.reserve(patterns.size());
  for (const auto& p : patterns) {
    auto re = lib::re::Regexp::Compile(p);
    if (!re) return base::Fail(Errorf("%w %q: %w", ErrInvalidDenyPattern, p, re.error()));
    out.push_back(std::move(*re));
  }
  return out;
}

// The fragment begins at the first "#" of a URL.
std::string withoutFragment(const std::string& url) {
  return url.substr(0, url.find('#'));
}

// normalizeURL of a URL already parsed.
std::string normalizeParsed(lib::url::URL u) {
  u.fragment.clear();
  u.raw_fragment.clear();
  lib::url::Values q = lib::url::ParseQuery(u.raw_query, nullptr);
  for (auto it = q.map().begin(); it != q.map().end();) {
    if (it->first.starts_with("utm_"))
      it = q.map().erase(it);
    else
      ++it;
  }
  u.raw_query = q.Encode();
  u.force_query = false;
  std::string out = u.String();
  while (!out.empty() && out.back() == '/') out.pop_back();
  return out;
}

// The site key of a parsed URL (siteOf).
std::string siteOf(const lib::url::URL& u) {
  if (u.host.empty()) return "";
  auto ascii = lib::url::ASCIIHostname(u);
  std::string host = base::ToLower(ascii ? *ascii : u.Hostname());
  const std::string& scheme = u.scheme;  // lower case once parsed
  std::string port = u.Port();
  if (port.empty()) port = scheme == "https" ? "443" : "80";
  if ((scheme == "http" && port == "80") || (scheme == "https" && port == "443")) return host;
  // Brackets keep an IPv6 literal's colons apart from the port's.
  return scheme + "://[" + host + "]:" + port;
}

bool passesFilters(const std::string& raw, const std::string& seed_site,
                   const std::vector<std::string>& allow,
                   const std::vector<lib::re::Regexp>& deny) {
  auto u = lib::url::Parse(raw);
  if (!u) return false;
  if (siteOf(*u) != seed_site) return false;
  for (const auto& re : deny)
    if (re.MatchString(raw)) return false;
  if (allow.empty()) return true;
  for (const auto& a : allow)
    if (u->path.find(a) != std::string::npos) return true;
  return false;
}

// Why the filters drop the seed, which is named as given; only allow and
// deny can drop it, as the seed gives the site.
std::string seedExcluded(const std::string& given, const std::string& crawled,
                         const std::vector<lib::re::Regexp>& deny) {
  for (const auto& re : deny)
    if (re.MatchString(crawled))
      return base::Sprintf("a deny pattern excludes the seed %s: nothing is crawled", given);
  return base::Sprintf("the seed %s matches no allow filter: nothing is crawled", given);
}

class crawler {
 public:
  crawler(const Context& ctx, scrape::Scraper& scraper, const cache::Cache& pc,
          const cache::WriteBehind* behind, std::optional<cache::KeySnapshot> held,
          const Options& opts, std::string seed_site, std::vector<lib::re::Regexp> deny,
          const ResultFunc& fn)
      : ctx_(ctx),
        scraper_(scraper),
        pc_(pc),
        behind_(behind),
        held_(std::move(held)),
        opts_(opts),
        seed_site_(std::move(seed_site)),
        deny_(std::move(deny)),
        fn_(fn) {
    if (opts_.depth < 0) opts_.depth = 0;
    if (opts_.concurrency < 1) opts_.concurrency = 1;
    if (opts_.max_urls < 1) opts_.max_urls = kDefaultMaxURLs;
  }

  Error run(const std::string& seed, bool sitemap);

 private:
  void worker();
  // False when the URL is no web URL; true when it was queued or dropped
  // by the filters, the visited set or the bound.
  bool enqueue(const std::string& url, int depth, const char* source);
  void enqueueLinks(const std::vector<std::string>& links, int depth);
  enum class visit { fresh, seen, full };
  visit tryVisit(const std::string& url);
  void warn(const std::string& message) const {
    if (opts_.warn) opts_.warn(message);
  }
  // reported: the item's result was reported (it left the frontier then).
  void finishItem(bool reported);
  // Whether the item's result was reported (not when the crawl ended first).
  bool processItem(const queueItem& item);
  bool processCachedItem(const queueItem& item, const std::string& key);
  std::optional<Page> cachedFallback(const queueItem& item, const std::string& key);
  void handleFetchedPage(const queueItem& item, const std::string& key, scrape::FetchResult& r,
                         bool html);
  void report(const queueItem& item, std::optional<Page> page, std::string status,
              std::string error = {}, bool stored = false, Error err = {});
  // A child sitemap that could not be read, told as a failed URL of the
  // crawl (it never was in the frontier), so that callers warn of it and
  // count it with the other failures.
  void reportSitemapFailure(const std::string& url, const Error& err);
  void recordJSDetection(const std::string& url, const std::string& verdict);
  bool shouldForceBrowser(const std::string& url);
  cache::Cache::CrawlHit getCrawl(const std::string& key) const {
    if (held_ && !held_->MayHold(key)) return {};
    return behind_ ? behind_->GetCrawl(key) : pc_.GetCrawl(key);
  }

  Context ctx_;
  scrape::Scraper& scraper_;
  const cache::Cache& pc_;
  // The pages' writes, committed in batches while the workers go on.
  const cache::WriteBehind* behind_;
  // The cache's keys when the crawl began; none when unknown, and then
  // every page is looked up. A page's key follows from its identity, which
  // the crawl visits once, so this crawl never reads back its own writes:
  // a key outside held_ could only have been stored since by another
  // process, and that page is fetched again.
  const std::optional<cache::KeySnapshot> held_;
  Options opts_;
  std::string seed_site_;  // siteOf the rewritten seed
  std::vector<lib::re::Regexp> deny_;
  const ResultFunc& fn_;

  std::mutex visit_mu_;
  std::unordered_set<std::string> visited_;
  bool full_ = false;  // max_urls was reached

  // The work queue: items accepted and not yet finished are `outstanding_`,
  // whether they wait in `queue_` or are being processed.
  std::mutex queue_mu_;
  std::condition_variable work_cv_;  // an item arrived, or the queue closed
  std::condition_variable idle_cv_;  // outstanding_ reached zero
  std::deque<queueItem> queue_;
  int64_t outstanding_ = 0;
  // The frontier: items accepted and not yet reported (outstanding_ less
  // those reported and still following their links), published to
  // opts_.frontier.
  int64_t frontier_ = 0;
  bool closed_ = false;
  void addFrontierLocked(int64_t n) {
    frontier_ += n;
    if (opts_.frontier) opts_.frontier->store(frontier_);
  }

  std::mutex host_stats_mu_;
  std::unordered_map<std::string, hostJSStats> host_stats_;
};

Error crawler::run(const std::string& seed, bool sitemap) {
  std::vector<std::thread> workers;
  workers.reserve(static_cast<size_t>(opts_.concurrency));
  for (int k = 0; k < opts_.concurrency; k++) {
    try {
      workers.emplace_back([this] { worker(); });
    } catch (const std::system_error&) {
      break;  // the system gives no more threads: the pool is what it has
    }
  }
  if (workers.empty()) return Errorf("cannot start crawl workers");
  // Once the context ends, waiting items are given up at once.
  // Once the context ends, waiting items are given up at once. The watch
  // may run on another thread at any time, so it reaches the crawler only
  // through a slot that shutdown empties.
  struct watchSlot {
    std::mutex mu;
    crawler* c = nullptr;
  };
  auto slot = std::make_shared<watchSlot>();
  slot->c = this;
  auto stop_watch = base::AfterFunc(ctx_, [slot] {
    std::lock_guard<std::mutex> sl(slot->mu);
    if (!slot->c) return;
    crawler& c = *slot->c;
    std::lock_guard<std::mutex> l(c.queue_mu_);
    c.outstanding_ -= static_cast<int64_t>(c.queue_.size());
    c.addFrontierLocked(-static_cast<int64_t>(c.queue_.size()));
    c.queue_.clear();
    if (c.outstanding_ == 0) c.idle_cv_.notify_all();
  });
  auto shutdown = [&] {
    {
      std::lock_guard<std::mutex> l(queue_mu_);
      closed_ = true;
    }
    work_cv_.notify_all();
    for (auto& w : workers) w.join();
    (void)stop_watch();  // whether it ran or not, the slot below ends its reach
    std::lock_guard<std::mutex> sl(slot->mu);
    slot->c = nullptr;
  };

  if (!sitemap) {
    (void)enqueue(seed, 0, "seed");  // Crawl validated the seed
  } else {
    SitemapReader reader(scraper_, opts_.warn, [this](const std::string& url, const Error& err) {
      reportSitemapFailure(url, err);
    });
    auto urls = reader.fetchSitemap(ctx_, seed);
    if (!urls) {
      shutdown();
      return Errorf("sitemap fetch failed: %w", urls.error());
    }
    // An entry that is no web URL is told, with how many there were, rather
    // than lost without a word as a link of a page would be.
    int64_t invalid = 0;
    std::string first;
    for (const auto& u : *urls) {
      if (enqueue(u, 0, "sitemap")) continue;
      if (invalid++ == 0) first = u;
    }
    if (invalid > 0)
      warn(base::Sprintf(
          "the sitemap lists %d entries that are not web URLs, skipped (the first: %q)", invalid,
          first));
  }
  {
    std::unique_lock<std::mutex> l(queue_mu_);
    idle_cv_.wait(l, [this] { return outstanding_ == 0; });
  }
  shutdown();
  return ctx_.Err();
}

void crawler::worker() {
  for (;;) {
    queueItem item;
    {
      std::unique_lock<std::mutex> l(queue_mu_);
      work_cv_.wait(l, [this] { return closed_ || !queue_.empty(); });
      if (queue_.empty()) return;  // closed
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    finishItem(processItem(item));
  }
}

void crawler::finishItem(bool reported) {
  std::lock_guard<std::mutex> l(queue_mu_);
  if (!reported) addFrontierLocked(-1);
  if (--outstanding_ == 0) idle_cv_.notify_all();
}

// The visited set holds only URLs that passed the filters (which give the
// same answer every time), so max_urls counts URLs the crawl works on.
crawler::visit crawler::tryVisit(const std::string& url) {
  std::lock_guard<std::mutex> l(visit_mu_);
  if (visited_.count(url)) return visit::seen;
  if (static_cast<int64_t>(visited_.size()) >= opts_.max_urls) {
    if (full_) return visit::seen;  // told once
    full_ = true;
    return visit::full;
  }
  visited_.insert(url);
  return visit::fresh;
}

// Never blocks its caller: the queue has no bound of its own; what it holds
// is bounded by the visited set, that is by max_urls.
bool crawler::enqueue(const std::string& raw, int depth, const char* source) {
  // The scraper rewrites again when it fetches; rules are expected to be
  // idempotent, as they are for every rewrite that maps one site onto a
  // mirror or a cleaner form of itself.
  std::string fetch = scraper_.Rewrite(raw);
  // One parse serves the check and the identity.
  auto parsed = lib::url::Parse(fetch);
  if (!parsed || !scrape::IsWebURL(*parsed)) return false;
  std::string url = normalizeParsed(std::move(*parsed));
  if (url.empty()) return false;
  // The filters see the URL as it is crawled and printed, its trailing
  // slash kept; the identity without it only tells visits apart.
  std::string crawled = withoutFragment(fetch);
  if (!passesFilters(crawled, seed_site_, opts_.allow, deny_)) {
    if (std::string_view(source) == "seed") warn(seedExcluded(raw, crawled, deny_));
    return true;
  }
  switch (tryVisit(url)) {
    case visit::fresh:
      break;
    case visit::seen:
      return true;
    case visit::full:
      warn(base::Sprintf("the crawl reached its bound of %d URLs; further links are not followed",
                         opts_.max_urls));
      return true;
  }
  {
    std::lock_guard<std::mutex> l(queue_mu_);
    if (ctx_.Done()) return true;
    outstanding_++;
    addFrontierLocked(1);
    queue_.push_back(queueItem{std::move(url), std::move(crawled), depth, source});
  }
  work_cv_.notify_one();
  return true;
}

void crawler::enqueueLinks(const std::vector<std::string>& links, int depth) {
  for (const auto& l : links) (void)enqueue(l, depth, "link");  // a bad link is only skipped
}

bool crawler::processItem(const queueItem& item) {
  const std::string key = scraper_.CacheKey(item.url);
  if (processCachedItem(item, key)) return true;
  // The decision is taken before this page is fetched.
  const bool forced = shouldForceBrowser(item.url) && scraper_.HasBrowser();

  Error err;
  auto fetched = scraper_.ScrapeConditional(ctx_, item.fetch_url, "", "");
  bool html = false;
  if (!fetched) {
    err = fetched.error();
  } else {
    html = isHTML(fetched->content_type);
    if (html) recordJSDetection(item.url, fetched->js_detection);
    if (forced && fetched->source != scrape::SourceBrowser && html) {
      auto rendered = scraper_.BrowserScrape(ctx_, item.fetch_url);
      if (rendered) {
        fetched->page = std::move(rendered->first);
        fetched->raw_html = std::move(rendered->second);
        fetched->doc.reset();
        fetched->source = std::string(scrape::SourceBrowser);
      } else {
        err = rendered.error();
      }
    }
  }
  if (err) {
    std::optional<Page> fallback = cachedFallback(item, key);
    if (ctx_.Done()) return false;
    if (fallback)
      report(item, std::move(fallback), "unchanged",
             "link discovery incomplete; cached page returned after backfill failed: " +
                 err.Message());
    else
      report(item, std::nullopt, "", err.Message(), false, err);
    return true;
  }
  handleFetchedPage(item, key, *fetched, html);
  return true;
}

bool crawler::processCachedItem(const queueItem& item, const std::string& key) {
  cache::Cache::CrawlHit hit = getCrawl(key);
  if (!hit.page) return false;
  if (scrape::CacheStaleForBrowser(hit.source, scraper_.HasBrowser())) return false;
  const bool follow = item.depth < opts_.depth;
  if (!hit.has_links && follow) return false;  // the links are needed
  report(item, std::move(hit.page), "unchanged");
  if (hit.has_links && follow) {
    // The cache keeps links without a password: a link of this page's own
    // address gets the one it was fetched with back.
    for (auto& l : hit.links) l = lib::url::RestorePassword(l, item.url);
    enqueueLinks(hit.links, item.depth + 1);
  }
  return true;
}

std::optional<Page> crawler::cachedFallback(const queueItem& item, const std::string& key) {
  cache::Cache::CrawlHit hit = getCrawl(key);
  if (!hit.page || hit.has_links || item.depth >= opts_.depth) return std::nullopt;
  if (scrape::CacheStaleForBrowser(hit.source, scraper_.HasBrowser())) return std::nullopt;
  return std::move(hit.page);
}

void crawler::handleFetchedPage(const queueItem& item, const std::string& key,
                                scrape::FetchResult& fr, bool html) {
  std::vector<std::string> links;
  if (html)
    links = extractLinks(fr.final_url.empty() ? item.fetch_url : fr.final_url, fr.doc.get(),
                         fr.raw_html);
  if (behind_)
    behind_->PutCrawl(key, *fr.page, fr.source, links);
  else
    pc_.PutCrawl(key, *fr.page, fr.source, links);
  report(item, std::move(fr.page), "new", {}, bool(pc_));
  if (item.depth < opts_.depth && html) enqueueLinks(links, item.depth + 1);
}

void crawler::reportSitemapFailure(const std::string& url, const Error& err) {
  Result r;
  r.err = Errorf("sitemap skipped: %w", err);
  r.error = r.err.Message();
  r.source = "sitemap";
  r.url = url;
  {
    std::lock_guard<std::mutex> l(queue_mu_);
    r.queued = frontier_;
  }
  fn_(r);
}

void crawler::report(const queueItem& item, std::optional<Page> page, std::string status,
                     std::string error, bool stored, Error err) {
  Result r;
  r.err = std::move(err);
  r.stored = stored;
  r.page = std::move(page);
  r.depth = item.depth;
  r.status = std::move(status);
  r.source = item.source;
  r.error = lib::url::RedactPasswords(error);  // shown as it is: no password
  r.url = item.url;
  {
    std::lock_guard<std::mutex> l(queue_mu_);
    addFrontierLocked(-1);
    r.queued = frontier_;
  }
  fn_(r);
}

void crawler::recordJSDetection(const std::string& url, const std::string& verdict) {
  auto u = lib::url::Parse(url);
  if (!u) return;
  std::lock_guard<std::mutex> l(host_stats_mu_);
  hostJSStats& s = host_stats_[u->host];
  s.total++;
  if (verdict == extract::kLikelyShell) s.shells++;
}

bool crawler::shouldForceBrowser(const std::string& url) {
  auto u = lib::url::Parse(url);
  if (!u) return false;
  std::lock_guard<std::mutex> l(host_stats_mu_);
  auto it = host_stats_.find(u->host);
  if (it == host_stats_.end()) return false;
  const hostJSStats& s = it->second;
  return s.total >= kForceMinPages &&
         static_cast<double>(s.shells) / static_cast<double>(s.total) > kShellRatio;
}

}  // namespace

std::string normalizeURL(const std::string& raw) {
  auto u = lib::url::Parse(raw);
  if (!u) return "";
  return normalizeParsed(std::move(*u));
}

std::string siteOf(const std::string& raw) {
  auto u = lib::url::Parse(raw);
  return u ? siteOf(*u) : "";
}

namespace {

// resolveURL against a base already parsed.
std::string resolveAgainst(const lib::url::URL& base, const std::string& href) {
  if (href.starts_with("javascript:") || href.starts_with("mailto:") || href.starts_with("tel:") ||
      href.starts_with("#"))
    return "";
  auto ref = lib::url::Parse(href);
  if (!ref) return "";
  lib::url::URL abs = base.ResolveReference(*ref);
  if (abs.scheme != "http" && abs.scheme != "https") return "";
  return abs.String();
}

}  // namespace

std::string resolveURL(const std::string& base_url, const std::string& href) {
  if (href.starts_with("javascript:") || href.starts_with("mailto:") || href.starts_with("tel:") ||
      href.starts_with("#"))
    return "";
  auto base = lib::url::Parse(base_url);
  if (!base) return "";
  return resolveAgainst(*base, href);
}

std::vector<std::string> extractLinks(const std::string& page_url, const lib::html::Document* doc,
                                      const std::string& raw_html) {
  std::vector<std::string> out;
  auto page = lib::url::Parse(page_url);
  if (!page) return out;
  std::unique_ptr<lib::html::Document> parsed;
  if (!doc) {
    parsed = lib::html::Parse(raw_html);
    if (!parsed) return out;
    doc = parsed.get();
  }
  std::unordered_set<std::string> seen;
  const lib::html::Node* root = doc->Root();
  // The base is parsed once for all the page's links.
  auto base = lib::url::Parse(lib::html::DocumentBase(root, *page).String());
  if (!base) return out;
  for (const lib::html::Node* n = root; n; n = n->NextInTree(root)) {
    if (!n->IsElement() || n->data != "a") continue;
    const std::string* href = nullptr;
    for (const auto& a : n->attrs) {
      if (a.name == "href") {
        href = &a.value;
        break;
      }
    }
    if (!href || href->empty()) continue;
    std::string abs = resolveAgainst(*base, *href);
    if (abs.empty()) continue;
    if (seen.insert(abs).second) out.push_back(std::move(abs));
  }
  return out;
}

Error Crawl(const Context& ctx, const std::string& seed, scrape::Scraper& scraper,
            const cache::Cache& pages, bool sitemap, const ResultFunc& fn, const Options& opts) {
  std::string rewritten = scraper.Rewrite(seed);
  if (Error err = scrape::ValidateWebURL(rewritten)) return Errorf("invalid seed URL: %w", err);
  auto u = lib::url::Parse(rewritten);
  if (!u) return Errorf("invalid seed URL: %w", u.error());
  auto deny = compileDeny(opts.deny);
  if (!deny) return deny.error();
  std::optional<cache::WriteBehind> behind;
  std::optional<cache::KeySnapshot> held;
  if (pages) {
    // One read of the stored keys instead of a lookup before every fetch:
    // a page the cache did not hold when the crawl began is fetched without
    // one. A cache too large to list is looked up page by page.
    held = pages.Snapshot(kMaxSnapshotKeys);
    // A crawl stores small pages quickly. The workers read the cache only
    // for pages it held before (see held), so commits rarely hold up a
    // worker, and the writers commit as the crawl goes, in batches of up to
    // 256 pages gathered for up to 100 ms, so that little is left to commit
    // when the crawl ends; up to 1,024 pages wait before a worker does.
    cache::WriteBehind::Limits limits;
    limits.max_entries = 1024;
    limits.batch_entries = 256;
    limits.gather = std::chrono::milliseconds(100);
    behind.emplace(pages, limits);
  }
  crawler c(ctx, scraper, pages, behind ? &*behind : nullptr, std::move(held), opts, siteOf(*u),
            std::move(*deny), fn);
  Error err = c.run(seed, sitemap);
  // Every stored page is committed before the caller reports the crawl,
  // after an interrupt too, and a write that failed is said once.
  if (behind) behind->Close();
  if (pages) scraper.WarnIfUnstored(pages);
  return err;
}

}  // namespace quarn::crawl
