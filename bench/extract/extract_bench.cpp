// Extraction of every page of the test-page corpus, single thread: the
// median time per page of the HTML parse alone (the floor) and of the whole
// Extract pipeline, throughput over the corpus, the peak memory of one
// extraction per page (in a child process), and the same pages through the
// Node peer (readability + Markdown conversion) in the same run, its rounds
// taking turns with quarn's.
//
// Usage: quarn_bench_extract [CORPUS_DIR] [REPS]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "extract/extract.h"
#include "lib/base/fs.h"
#include "lib/html/parse.h"
#include "lib/markdown/markdown.h"
#include "lib/readability/readability.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Times three kinds of work on each page in every round, then reduces the rounds to one median per
// page and sums those medians into the corpus figures. When the Node peer is available, its pass
// follows quarn's in each round, and the two totals of a round are later divided by each other.
// Memory is measured after the timing, by starting this same program again for each page in a mode
// that prints a single number.
static std::string ReadFile(const fs::path& p) {
  return quarn::lib::base::ReadFile(p).value_or("");
}

// Averages the two middle values of an even count, so 1, 2, 4, 9 gives 3. The vector is taken by
// value, which leaves the caller's order alone and keeps page and round indexes valid.
static double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Whatever the callable creates locally is also destroyed inside the timed span, so freeing a
// parsed document is part of its figure.
template <class F>
static double TimeMs(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// The field name must include its colon, because the number is read from right after it: atol
// skips the blanks and stops before the unit. A field that isn't found gives 0.
static long StatusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field, 0) == 0) return std::atol(line.c_str() + std::strlen(field));
  return 0;
}

// Peak memory added by one extraction, in KiB, measured in a child.
// Peak memory added by one extraction, in KiB, measured in a fresh process
// (this program run with --mem FILE), so no warm heap hides it.
static long ExtractPeakKb(const char* self, const fs::path& file) {
  std::string cmd = std::string("'") + self + "' --mem '" + file.string() + "'";
  FILE* f = popen(cmd.c_str(), "r");
  if (!f) return -1;
  // -1 means no measurement: the child prints nothing when its extraction fails.
  long kb = -1;
  if (std::fscanf(f, "%ld", &kb) != 1) kb = -1;
  pclose(f);
  return kb;
}

// The page is loaded before the first reading, so its own bytes belong to the baseline. VmHWM is
// the highest resident size over the process's whole life, so an earlier extraction in the same
// process would set the peak for a later one.
static int MemMode(const char* file) {
  std::string page = ReadFile(file);
  long before = StatusKb("VmRSS:");
  auto r =
      quarn::extract::New().Extract(quarn::Background(), "http://fakehost/test/page.html", page);
  if (!r) return 1;
  std::printf("%ld\n", StatusKb("VmHWM:") - before);
  return 0;
}

int main(int argc, char** argv) {
  // Must come before the other arguments are read, or "--mem" would be taken as the corpus folder.
  if (argc == 3 && std::string(argv[1]) == "--mem") return MemMode(argv[2]);
  fs::path corpus = argc > 1 ? fs::path(argv[1]) : quarn::bench::TestPagesDir();
  int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  struct Page {
    std::string name;
    std::string html;
    fs::path file;
  };
  std::vector<Page> pages;
  for (const auto& e : fs::directory_iterator(corpus))
    if (fs::exists(e.path() / "source.html"))
      pages.push_back(
          {e.path().filename(), ReadFile(e.path() / "source.html"), e.path() / "source.html"});
  std::sort(pages.begin(), pages.end(),
            [](const Page& a, const Page& b) { return a.name < b.name; });

  quarn::extract::Extractor ex = quarn::extract::New();
  std::vector<double> parse_med, extract_med, ratio, rd_med;
  double parse_total = 0, extract_total = 0, rd_total = 0, bytes = 0;
  auto page_url = quarn::lib::url::Parse("http://fakehost/test/page.html");
  quarn::lib::readability::Options rd_opts;
  rd_opts.keep_classes = true;
  long worst_mem_margin_kb = 0;
  std::string worst_mem_page;
  double worst_mem_ratio = 0;
  // The Node peer runs between quarn's rounds (A B A B), one repetition a
  // round, so that both meet the same load on a shared machine.
  fs::path peer = fs::path(QUARN_SOURCE_DIR) / "bench/peers";
  // Both the installed modules and a node that runs are required; lacking either, the peer is
  // reported as skipped, not as failed.
  bool with_peer =
      fs::exists(peer / "node_modules") && std::system("node --version >/dev/null 2>&1") == 0;
  std::vector<double> peer_medians, peer_totals, quarn_totals;
  std::string peer_failure;
  // Indexed by page, then by round, so each median compares repetitions of the same page.
  std::vector<std::vector<double>> pt(pages.size()), et(pages.size()), rt(pages.size());
  for (int round = 0; round < reps; ++round) {
    double quarn_total = 0;
    for (size_t i = 0; i < pages.size(); ++i) {
      const Page& p = pages[i];
      rt[i].push_back(TimeMs([&] {
        auto a = quarn::lib::readability::Parse(p.html, *page_url, rd_opts);
        if (a) auto md = quarn::lib::markdown::Convert(a->content);
      }));
      pt[i].push_back(TimeMs([&] { auto d = quarn::lib::html::Parse(p.html); }));
      et[i].push_back(TimeMs([&] {
        auto r = ex.Extract(quarn::Background(), "http://fakehost/test/page.html", p.html);
        // A failed extraction may stop early, and its short time would distort the medians, so the
        // run ends instead.
        if (!r) std::abort();
      }));
      // Only the Extract time enters the round total that is set against the peer's.
      quarn_total += et[i].back();
    }
    quarn_totals.push_back(quarn_total);
    if (!with_peer) continue;
    std::string cmd =
        "node '" + (peer / "extract-peer.js").string() + "' '" + corpus.string() + "' 1";
    FILE* f = popen(cmd.c_str(), "r");
    std::string out;
    char buf[4096];
    size_t n;
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0) out.append(buf, n);
    if (f) pclose(f);
    double median = 0, total = 0;
    // Both numbers must be present for the round to count. Otherwise the output is kept as the
    // failure text, and peer_totals stays shorter than quarn_totals, which is how the report
    // detects the failure.
    if (std::sscanf(out.c_str(), "median_ms %lf total_ms %lf", &median, &total) == 2) {
      peer_medians.push_back(median);
      peer_totals.push_back(total);
    } else {
      peer_failure = out;
    }
  }
  // Corpus totals are sums of per-page medians, so one slow repetition of a page hardly moves the
  // throughput.
  for (size_t i = 0; i < pages.size(); ++i) {
    const Page& p = pages[i];
    double pm = Median(pt[i]), em = Median(et[i]), rm = Median(rt[i]);
    rd_med.push_back(rm);
    rd_total += rm;
    parse_med.push_back(pm);
    extract_med.push_back(em);
    ratio.push_back(pm > 0 ? em / pm : 0);
    if (std::getenv("QUARN_BENCH_VERBOSE"))
      std::printf("%-45s %8zu B  parse %7.2f ms  extract %7.2f ms  %5.2fx\n", p.name.c_str(),
                  p.html.size(), pm, em, em / pm);
    parse_total += pm;
    extract_total += em;
    bytes += static_cast<double>(p.html.size());
    // Started only after all timed rounds, so these child processes do not compete with the
    // timings.
    long peak = ExtractPeakKb(argv[0], p.file);
    // In KiB: ten times the page size plus a fixed 30 MiB. A 2 MiB page gets 20480 + 30720 = 51200
    // KiB, or 50 MiB.
    long budget = static_cast<long>(10 * p.html.size() / 1024) + 30 * 1024;
    double used = budget > 0 ? double(peak) / double(budget) : 0;
    // The worst page is the one using the largest share of its budget, not the most memory: 40 of
    // 50 MiB outranks 60 of 100 MiB.
    if (used > worst_mem_ratio) {
      worst_mem_ratio = used;
      worst_mem_page = p.name + " (" + std::to_string(p.html.size() / 1024) + " KiB page, " +
                       std::to_string(peak / 1024) + " MiB peak, budget " +
                       std::to_string(budget / 1024) + " MiB)";
      worst_mem_margin_kb = budget - peak;
    }
  }
  // Decimal megabytes, unlike the KiB and MiB of the memory figures; dividing the totals by 1000
  // below turns milliseconds into seconds.
  double mb = bytes / 1e6;
  std::printf("pages: %zu, %.1f MB, %d repetitions each, single thread\n", pages.size(), mb, reps);
  std::printf("parse floor:   median %.2f ms/page, %.1f MB/s\n", Median(parse_med),
              mb / (parse_total / 1000));
  std::printf("quarn Extract: median %.2f ms/page, %.1f MB/s\n", Median(extract_med),
              mb / (extract_total / 1000));
  std::printf(
      "readability + Markdown of the article (parse included): median %.2f ms/page, %.1f MB/s, "
      "%.2fx the parse\n",
      Median(rd_med), mb / (rd_total / 1000), rd_total / parse_total);
  std::printf("Extract / parse: %.2fx over the corpus, per-page median %.2fx, worst %.2fx\n",
              extract_total / parse_total, Median(ratio),
              *std::max_element(ratio.begin(), ratio.end()));
  std::printf("memory: worst page %s, %.0f%% of budget (margin %ld MiB)\n", worst_mem_page.c_str(),
              worst_mem_ratio * 100, worst_mem_margin_kb / 1024);

  if (!with_peer) {
    // The ratios pair rounds by index, so a single failed peer round withholds all the peer's
    // figures.
    std::printf("Node peer skipped: run scripts/install-deps (npm ci in bench/peers)\n");
  } else if (peer_totals.size() != quarn_totals.size()) {
    std::printf("Node peer failed: %s\n", peer_failure.c_str());
  } else {
    std::vector<double> round_ratio;
    for (size_t r = 0; r < peer_totals.size(); ++r)
      round_ratio.push_back(peer_totals[r] / quarn_totals[r]);
    // Sorted so that front and back are the minimum and maximum. A ratio above 1 means the peer
    // took longer in that round.
    std::sort(round_ratio.begin(), round_ratio.end());
    std::printf(
        "Node peer (jsdom + @mozilla/readability + turndown), rounds taking turns with quarn's: "
        "median %.2f ms/page, %.1f MB/s\n",
        Median(peer_medians), mb / (Median(peer_totals) / 1000));
    // The first figure compares typical pages and the other three compare whole passes, where
    // large pages weigh more, so they can differ.
    std::printf(
        "peer / quarn: %.1fx (medians); corpus totals per round min %.1fx median %.1fx max "
        "%.1fx\n",
        Median(peer_medians) / Median(extract_med), round_ratio.front(), Median(round_ratio),
        round_ratio.back());
  }
  return 0;
}
