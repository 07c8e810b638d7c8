// Pages per second of the whole scrape (HTTP over loopback, decoding, the
// shell detector, extraction) beside extraction alone, over every corpus
// page, at concurrency 1 and 8.
//
//   quarn_bench_scrape [rounds]
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "extract/detect.h"
#include "extract/extract.h"
#include "lib/base/stderr.h"
#include "lib/testkit/server.h"
#include "scrape/scrape.h"

namespace {

using namespace quarn;

struct CorpusPage {
  std::string name;
  std::string html;
};

std::vector<CorpusPage> Corpus() {
  std::vector<CorpusPage> pages;
  std::filesystem::path dir =
      std::filesystem::path(QUARN_SOURCE_DIR) / "../shared/corpus/readability-test-pages";
  if (!std::filesystem::exists(dir)) dir = "/work/shared/corpus/readability-test-pages";
  if (!std::filesystem::exists(dir)) return pages;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::ifstream in(e.path() / "source.html", std::ios::binary);
    if (!in) continue;
    std::stringstream ss;
    ss << in.rdbuf();
    pages.push_back({e.path().filename().string(), ss.str()});
  }
  std::sort(pages.begin(), pages.end(), [](auto& a, auto& b) { return a.name < b.name; });
  return pages;
}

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

double Best(int rounds, size_t n, int threads, const std::function<void(size_t)>& work) {
  double best = 0;
  for (int r = 0; r < rounds; ++r) best = std::max(best, Run(n, threads, work));
  return best;
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  auto pages = Corpus();
  if (pages.empty()) {
    std::fprintf(stderr, "corpus not found\n");
    return 1;
  }
  lib::testkit::LoopbackServer srv;
  for (const auto& p : pages) {
    lib::testkit::Reply r;
    r.body = p.html;
    r.content_type = "text/html; charset=utf-8";
    srv.Get("/" + p.name, r);
  }
  std::vector<std::string> urls;
  for (const auto& p : pages) urls.push_back(srv.Url("/" + p.name));

  auto extractor = extract::New();
  auto detector = extract::NewDetector({});
  auto extractOnly = [&](size_t i) {
    detector.DetectJSShell(pages[i].html);
    auto r = extractor.Extract(urls[i], pages[i].html);
    if (!r) std::fprintf(stderr, "%s: %s\n", pages[i].name.c_str(), r.error().Message().c_str());
  };
  scrape::Hooks hooks;
  hooks.environ = [] { return std::vector<std::string>{}; };
  auto s = scrape::Scraper::NewWithRewriter("", nullptr, hooks);
  std::atomic<int> failures{0};
  auto scrapeOne = [&](size_t i) {
    auto r = s->Scrape(Background(), urls[i]);
    if (!r) ++failures;
  };

  // Shell warnings for the few corpus pages judged shells are not the
  // subject here.
  lib::base::StderrCapture quiet;
  std::printf("pages: %zu, rounds: %d (best round shown)\n", pages.size(), rounds);
  std::printf("%-28s %12s %12s\n", "", "conc 1", "conc 8");
  double e1 = Best(rounds, pages.size(), 1, extractOnly);
  double e8 = Best(rounds, pages.size(), 8, extractOnly);
  double s1 = Best(rounds, pages.size(), 1, scrapeOne);
  double s8 = Best(rounds, pages.size(), 8, scrapeOne);
  std::printf("%-28s %9.1f p/s %9.1f p/s\n", "extraction only", e1, e8);
  std::printf("%-28s %9.1f p/s %9.1f p/s\n", "scrape over loopback HTTP", s1, s8);
  std::printf("%-28s %11.1f%% %11.1f%%\n", "fetching overhead", (e1 / s1 - 1) * 100,
              (e8 / s8 - 1) * 100);
  if (failures) std::printf("failed scrapes: %d\n", failures.load());
  return 0;
}
