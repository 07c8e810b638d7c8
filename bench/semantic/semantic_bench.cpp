// The semantic extractor over every page of the test-page corpus, single
// thread: per page the median time of the HTML parse alone and of the whole
// semantic strategy (its own parse, root choice, pruning, conversion and
// tidy), and their ratio. Prints the slowest pages by ratio, the pages over
// 5x and the totals.
//
// Usage: quarn_bench_semantic [CORPUS_DIR] [REPS]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "bench/corpus.h"
#include "extract/semantic/semantic.h"
#include "lib/base/fs.h"
#include "lib/html/parse.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

template <class F>
double MedianMs(int reps, F&& f) {
  std::vector<double> v;
  for (int i = 0; i < reps; ++i) {
    auto t0 = Clock::now();
    f();
    v.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
  }
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Row {
  std::string name;
  size_t bytes;
  double parse, semantic;
  bool found;
};

}  // namespace

int main(int argc, char** argv) {
  fs::path corpus = argc > 1 ? fs::path(argv[1]) : quarn::bench::TestPagesDir();
  int reps = argc > 2 ? std::atoi(argv[2]) : 5;
  std::vector<Row> rows;
  for (const auto& entry : fs::directory_iterator(corpus)) {
    auto src = entry.path() / "source.html";
    if (!fs::exists(src)) continue;
    std::string page = quarn::lib::base::ReadFile(src).value_or("");
    Row r{entry.path().filename().string(), page.size(), 0, 0, false};
    r.parse = MedianMs(reps, [&] { auto d = quarn::lib::html::Parse(page); });
    r.semantic = MedianMs(reps, [&] {
      r.found = quarn::extract::semanticExtract(page, "http://fakehost/test/page.html", "clean")
                    .has_value();
    });
    rows.push_back(r);
  }
  std::sort(rows.begin(), rows.end(),
            [](const Row& a, const Row& b) { return a.semantic / a.parse > b.semantic / b.parse; });
  double totalParse = 0, totalSem = 0;
  int found = 0, over = 0;
  std::vector<double> ratios;
  for (auto& r : rows) {
    totalParse += r.parse;
    totalSem += r.semantic;
    found += r.found;
    ratios.push_back(r.semantic / r.parse);
    if (r.semantic / r.parse > 5) ++over;
  }
  std::printf("%-40s %8s %9s %9s %6s\n", "page (slowest by ratio)", "KiB", "parse ms", "sem ms",
              "ratio");
  for (size_t i = 0; i < rows.size() && i < 10; ++i)
    std::printf("%-40s %8.1f %9.3f %9.3f %6.2f\n", rows[i].name.c_str(), rows[i].bytes / 1024.0,
                rows[i].parse, rows[i].semantic, rows[i].semantic / rows[i].parse);
  std::sort(ratios.begin(), ratios.end());
  std::printf("\npages %zu, semantic root found on %d, over 5x parse: %d\n", rows.size(), found,
              over);
  std::printf("median ratio %.2f, total parse %.1f ms, total semantic %.1f ms (%.2fx)\n",
              ratios.empty() ? 0 : ratios[ratios.size() / 2], totalParse, totalSem,
              totalSem / totalParse);
  return 0;
}
