// Pages per second of the whole scrape (HTTP over loopback, decoding, the
// shell detector, extraction) beside extraction alone, over every corpus
// page, at concurrency 1 and 8.
//
//   quarn_bench_scrape [rounds [concurrency...]]   (default: 3 rounds at 1 and 8)
#include <stdlib.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/corpus.h"
#include "bench/http/plain_server.h"
#include "cache/cache.h"
#include "cache/write_behind.h"
#include "extract/detect.h"
#include "extract/extract.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/testkit/server.h"
#include "scrape/scrape.h"

namespace {

using namespace quarn;

using bench::CorpusPage;

// Runs work(i) for every page index on `threads` workers; pages per second.
double Run(size_t n, int threads, const std::function<void(size_t)>& work) {
  std::atomic<size_t> next{0};
  auto start = std::chrono::steady_clock::now();
  std::vector<std::thread> ts;
  for (int t = 0; t < threads; ++t) {
    ts.emplace_back([&] {
      for (size_t i; (i = next++) < n;) work(i);
    });
  }
  for (auto& t : ts) t.join();
  std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
  return double(n) / took.count();
}

// Times the workers' calls to the page cache (the write-behind queue).
class TimedCache final : public scrape::PageCache {
 public:
  TimedCache() = default;
  explicit TimedCache(const scrape::PageCache& target) : target_(&target) {}
  void SetTarget(const scrape::PageCache* target) { target_ = target; }
  Hit Get(const std::string& key) const override {
    auto t = std::chrono::steady_clock::now();
    Hit h = target_->Get(key);
    int64_t took = Since(t);
    get_ns += took;
    ++gets;
    std::lock_guard l(mu_);
    get_each_.push_back(took);
    return h;
  }
  RawHit GetRaw(const std::string& key) const override { return target_->GetRaw(key); }
  void Put(const std::string& key, const scrape::Page& page,
           const std::string& source) const override {
    auto t = std::chrono::steady_clock::now();
    target_->Put(key, page, source);
    put_ns += Since(t);
    ++puts;
  }
  void PutRaw(const std::string& key, const scrape::Page& page, const std::string& source,
              const std::string& raw_html) const override {
    target_->PutRaw(key, page, source, raw_html);
  }
  void Reset() const {
    get_ns = put_ns = gets = puts = 0;
    std::lock_guard l(mu_);
    get_each_.clear();
  }
  // The share of lookups that took over 2 ms (waited for a commit), in %.
  double SlowGetShare() const {
    std::lock_guard l(mu_);
    if (get_each_.empty()) return 0;
    auto slow = std::count_if(get_each_.begin(), get_each_.end(),
                              [](int64_t ns) { return ns > 2'000'000; });
    return 100.0 * double(slow) / double(get_each_.size());
  }
  // The median lookup, milliseconds.
  double GetMedianMs() const {
    std::lock_guard l(mu_);
    if (get_each_.empty()) return 0;
    std::vector<int64_t> v = get_each_;
    std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
    return v[v.size() / 2] / 1e6;
  }
  // Milliseconds per call.
  double GetMs() const { return gets ? get_ns / 1e6 / double(gets) : 0; }
  double PutMs() const { return puts ? put_ns / 1e6 / double(puts) : 0; }

  mutable std::atomic<int64_t> get_ns{0}, put_ns{0}, gets{0}, puts{0};

 private:
  static int64_t Since(std::chrono::steady_clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() -
                                                                t)
        .count();
  }
  const scrape::PageCache* target_ = nullptr;
  mutable std::mutex mu_;
  mutable std::vector<int64_t> get_each_;
};

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<int> concurrencies;
  for (int i = 2; i < argc; ++i) concurrencies.push_back(std::max(1, std::atoi(argv[i])));
  if (concurrencies.empty()) concurrencies = {1, 8};
  auto pages = bench::LoadCorpus();
  if (pages.empty()) {
    std::fprintf(stderr, "corpus not found\n");
    return 1;
  }
  // The plain loopback server of bench/http with every page ready in both
  // forms, compressed once here: the client asks for gzip, so a scrape
  // measures the client's decompression but not a server's compression,
  // which ran in this process before and took CPU from the scrape side only.
  struct Served {
    std::string head, body, gzip_head, gzip_body;
  };
  std::map<std::string, Served, std::less<>> byPath;
  for (const auto& p : pages) {
    Served& s = byPath["/" + p.name];
    s.body = p.html;
    s.gzip_body = lib::testkit::GzipBytes(p.html);
    const std::string common = "HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n";
    s.head = common + "Content-Length: " + std::to_string(s.body.size()) + "\r\n\r\n";
    s.gzip_head =
        common + "Content-Encoding: gzip\r\nContent-Length: " + std::to_string(s.gzip_body.size()) +
        "\r\n\r\n";
  }
  static const std::string kNotFound = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n";
  bench::PlainServer srv([&](std::string_view request) {
    // "GET /path HTTP/1.1" and the headers.
    std::string_view line = request.substr(0, request.find("\r\n"));
    size_t sp = line.find(' ');
    std::string_view path = line.substr(sp + 1, line.rfind(' ') - sp - 1);
    auto it = byPath.find(path);
    if (it == byPath.end()) return bench::PlainServer::Reply{kNotFound, {}};
    bool gzip = false;
    for (size_t at = request.find("\r\n"); at != std::string_view::npos;) {
      size_t next = request.find("\r\n", at + 2);
      std::string_view h =
          request.substr(at + 2, next == std::string_view::npos ? next : next - at - 2);
      if (h.size() > 16 && lib::base::EqualFold(h.substr(0, 16), "accept-encoding:") &&
          h.find("gzip") != std::string_view::npos)
        gzip = true;
      at = next;
    }
    const Served& s = it->second;
    return gzip ? bench::PlainServer::Reply{s.gzip_head, s.gzip_body}
                : bench::PlainServer::Reply{s.head, s.body};
  });
  int port = srv.Start();
  if (port < 0) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 1;
  }
  std::vector<std::string> urls;
  for (const auto& p : pages)
    urls.push_back("http://127.0.0.1:" + std::to_string(port) + "/" + p.name);

  auto extractor = extract::New();
  auto detector = extract::NewDetector({});
  // As the scraper does: one parse serves the shell detector and extraction.
  auto extractOnly = [&](size_t i) {
    auto doc = lib::html::Parse(pages[i].html);
    detector.DetectJSShellFromDoc(*doc, pages[i].html);
    auto r = extractor.Extract(quarn::Background(), urls[i], pages[i].html, doc.get());
    if (!r) std::fprintf(stderr, "%s: %s\n", pages[i].name.c_str(), r.error().Message().c_str());
  };
  scrape::Hooks hooks;
  hooks.environ = [] { return std::vector<std::string>{}; };
  // Shell warnings for the few corpus pages judged shells are not the
  // subject here.
  hooks.warn = [](std::string_view) {};
  auto s = scrape::Scraper::NewWithRewriter("", nullptr, hooks);
  std::atomic<int> failures{0};
  auto scrapeOne = [&](size_t i) {
    auto r = s->Scrape(Background(), nullptr, urls[i]);
    if (!r) ++failures;
  };

  // The page cache in a folder of its own, emptied before each timed round:
  // every page is a miss, then a write, as on a first `quarn scrape`.
  char cache_dir[] = "/tmp/quarn_bench_scrape_XXXXXX";
  if (::mkdtemp(cache_dir) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  ::setenv("XDG_CACHE_HOME", cache_dir, 1);
  // A tag index of its own with one bookmark of another page, as a user who
  // keeps bookmarks has: each page write looks up its URL's bookmarks there.
  ::setenv("QUARN_TAGS_PATH", (std::string(cache_dir) + "/tags.db").c_str(), 1);
  auto pageCache = cache::Cache::New(lib::base::Environment::FromProcess(), std::chrono::hours(1));
  if (!pageCache) {
    std::fprintf(stderr, "page cache unavailable\n");
    return 1;
  }
  if (Error e = pageCache.TagResult("reading", "https://example.org/", "https://example.org/",
                                    "Elsewhere", "")) {
    std::fprintf(stderr, "tag index unavailable: %s\n", e.Message().c_str());
    return 1;
  }
  // As `quarn scrape` of many URLs does: each page's write is committed in
  // the background, and the round ends once every write has.
  // What a worker waits for in its cache calls is timed.
  std::optional<cache::WriteBehind> behind;
  TimedCache workerSide;
  double flushMs = 0;
  auto cachedScrapeOne = [&](size_t i) {
    auto r = s->Scrape(Background(), &workerSide, urls[i]);
    if (!r) ++failures;
  };
  auto cachedRound = [&](size_t count, int threads) {
    auto start = std::chrono::steady_clock::now();
    behind.emplace(pageCache);
    workerSide.SetTarget(&*behind);
    Run(count, threads, cachedScrapeOne);
    auto drain = std::chrono::steady_clock::now();
    workerSide.SetTarget(nullptr);
    behind.reset();  // waits for every write
    auto end = std::chrono::steady_clock::now();
    flushMs = std::chrono::duration<double, std::milli>(end - drain).count();
    std::chrono::duration<double> took = end - start;
    return double(count) / took.count();
  };

  auto fetchOnly = [&](size_t i) {
    auto r = s->FetchContent(Background(), urls[i]);
    if (!r) ++failures;
  };
  auto fetchDecode = [&](size_t i) {
    auto r = s->FetchContent(Background(), urls[i]);
    if (!r)
      ++failures;
    else
      scrape::HTML(*r);
  };

  // The machine is shared and its load drifts: the compared runs take turns
  // round by round, and each round gives one ratio.
  auto stats = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::array<double, 3>{v.front(), v[v.size() / 2], v.back()};
  };
  const size_t n = pages.size();
  std::printf(
      "pages: %zu, rounds: %d (pages per second: median round; ratios: min / median / "
      "max over rounds)\n",
      n, rounds);
  for (int c : concurrencies) {
    std::vector<double> fetch, decode, ex, sc, overhead, cached, cachedOverhead;
    std::vector<double> getMs, getMedianMs, slowGets, putMs, lastMs, overScrape;
    Run(n, c, scrapeOne);  // warm-up: connections, caches
    for (int r = 0; r < rounds; ++r) {
      ex.push_back(Run(n, c, extractOnly));
      sc.push_back(Run(n, c, scrapeOne));
      overhead.push_back((ex.back() / sc.back() - 1) * 100);
      (void)pageCache.Clear();  // a failed clear shows as hits, far faster rounds
      workerSide.Reset();
      cached.push_back(cachedRound(n, c));
      getMs.push_back(workerSide.GetMs());
      getMedianMs.push_back(workerSide.GetMedianMs());
      slowGets.push_back(workerSide.SlowGetShare());
      putMs.push_back(workerSide.PutMs());
      lastMs.push_back(flushMs);
      cachedOverhead.push_back((ex.back() / cached.back() - 1) * 100);
      overScrape.push_back((sc.back() / cached.back() - 1) * 100);
      fetch.push_back(Run(n, c, fetchOnly));
      decode.push_back(Run(n, c, fetchDecode));
    }
    std::printf("concurrency %d\n", c);
    std::printf("  %-28s %9.1f p/s\n", "fetch only", stats(fetch)[1]);
    std::printf("  %-28s %9.1f p/s\n", "fetch and decode", stats(decode)[1]);
    std::printf("  %-28s %9.1f p/s\n", "extraction only", stats(ex)[1]);
    std::printf("  %-28s %9.1f p/s\n", "scrape over loopback HTTP", stats(sc)[1]);
    auto o = stats(overhead);
    std::printf("  %-28s %8.1f%% %8.1f%% %8.1f%%\n", "fetching overhead", o[0], o[1], o[2]);
    std::printf("  %-28s %9.1f p/s\n", "scrape with the page cache", stats(cached)[1]);
    auto oc = stats(cachedOverhead);
    std::printf("  %-28s %8.1f%% %8.1f%% %8.1f%%\n", "overhead with the cache", oc[0], oc[1],
                oc[2]);
    auto os = stats(overScrape);
    std::printf("  %-28s %8.1f%% %8.1f%% %8.1f%%\n", "cache over plain scrape", os[0], os[1],
                os[2]);
    // Where the cached scrape's worker time goes (median round): the cache
    // lookup (mean and median call) and the hand-off per page, and the wait
    // for the last writes at the end of the round.
    std::printf(
        "  %-28s get %.2f ms (median %.2f, %.0f%% over 2 ms), put %.2f ms a page; drain %.1f "
        "ms\n",
        "worker's cache calls", stats(getMs)[1], stats(getMedianMs)[1], stats(slowGets)[1],
        stats(putMs)[1], stats(lastMs)[1]);
  }
  // Extraction alone, 8 threads against 1, taking turns round by round.
  std::vector<double> scaling;
  for (int r = 0; r < rounds; ++r) {
    double one = Run(n, 1, extractOnly);
    scaling.push_back(Run(n, 8, extractOnly) / one);
  }
  auto sc8 = stats(scaling);
  std::printf("extraction, 8 threads over 1: %.2fx %.2fx %.2fx (min / median / max)\n", sc8[0],
              sc8[1], sc8[2]);
  if (failures) std::printf("failed fetches: %d\n", failures.load());
  srv.Stop();
  (void)pageCache.Clear();  // whatever is left goes with the folder next
  std::filesystem::remove_all(cache_dir);
  return 0;
}
