// Agreement of the readability extractor with the reference articles of the
// test-page corpus: word-level precision, recall and F1 per page, and the
// share of pages whose title matches.
//
// Usage: quarn_bench_extract_agreement CORPUS_DIR [-v]
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <sstream>
#include <string>
#include <unordered_map>
#include <vector>

#include "lib/base/fs.h"
#include "lib/html/parse.h"
#include "lib/json/json.h"
#include "lib/readability/readability.h"
#include "lib/url/url.h"

namespace fs = std::filesystem;
using namespace quarn::lib;

// Builds two tables of word counts for each page, one from the reference article and one from the
// extracted text, and scores the page by how far they overlap. Folders lacking either the source
// or the reference are left out before scoring. Page scores are averaged with equal weight,
// whatever the page's length, and titles are tallied apart from the word scores. An unreadable
// file becomes empty text here and does not end the run.
static std::string ReadFile(const fs::path& p) {
  return quarn::lib::base::ReadFile(p).value_or("");
}

// Splits at ASCII whitespace alone and keeps case and punctuation, so "end" and "end." are
// different words.
static std::unordered_map<std::string, int> Words(const std::string& text) {
  std::unordered_map<std::string, int> out;
  std::string cur;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\t' || c == '\r' || c == '\f') {
      if (!cur.empty()) ++out[cur];
      cur.clear();
    } else {
      cur += c;
    }
  }
  // Text that ends without whitespace leaves its last word uncounted by the loop.
  if (!cur.empty()) ++out[cur];
  return out;
}

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: " << argv[0] << " CORPUS_DIR [-v]\n";
    return 2;
  }
  bool verbose = argc > 2 && std::string(argv[2]) == "-v";
  std::vector<fs::path> dirs;
  for (const auto& e : fs::directory_iterator(argv[1]))
    if (fs::exists(e.path() / "source.html") && fs::exists(e.path() / "expected.html"))
      dirs.push_back(e.path());
  // Directory iteration has no defined order; sorting keeps the verbose output of two runs
  // comparable.
  std::sort(dirs.begin(), dirs.end());
  auto page_url = url::Parse("http://fakehost/test/page.html");
  std::vector<double> f1s;
  int titles = 0, title_total = 0, found = 0;
  double sum_p = 0, sum_r = 0;
  for (const auto& d : dirs) {
    auto expected_doc = html::Parse(ReadFile(d / "expected.html"));
    auto want = Words(expected_doc->Root()->Text());
    auto art = readability::Parse(ReadFile(d / "source.html"), *page_url);
    std::unordered_map<std::string, int> got;
    if (art) {
      ++found;
      got = Words(art->text_content);
    }
    long common = 0, nw = 0, ng = 0;
    // A word counts as often as both sides have it: wanted three times and found five times, it
    // adds 3 to common.
    for (auto& [w, c] : want) {
      nw += c;
      auto it = got.find(w);
      if (it != got.end()) common += std::min(c, it->second);
    }
    for (auto& [w, c] : got) ng += c;
    // Empty sides need a value without dividing by zero: no output for a wanted article gives
    // precision 0, and nothing wanted gives recall 1. With 80 words in common, 100 found and 160
    // wanted, P is 0.8, R is 0.5 and F1 is about 0.615.
    double p = ng ? double(common) / ng : (nw ? 0 : 1);
    double r = nw ? double(common) / nw : 1;
    double f1 = p + r > 0 ? 2 * p * r / (p + r) : 0;
    f1s.push_back(f1);
    sum_p += p;
    sum_r += r;
    std::string meta = ReadFile(d / "expected-metadata.json");
    auto mv = json::Parse(meta);
    bool title_ok = false;
    if (mv && mv->IsObject()) {
      auto t = mv->GetString("title");
      // Pages whose metadata has no title stay out of the total; a page with a title but no
      // extracted article counts as a mismatch.
      if (t) {
        ++title_total;
        title_ok = art && art->title == *t;
        titles += title_ok;
        if (verbose && !title_ok)
          std::printf("  title %s: want [%s] got [%s]\n", d.filename().c_str(), t->c_str(),
                      art ? art->title.c_str() : "-");
      }
    }
    if (verbose) std::printf("%-45s P=%.3f R=%.3f F1=%.3f\n", d.filename().c_str(), p, r, f1);
  }
  std::vector<double> sorted = f1s;
  std::sort(sorted.begin(), sorted.end());
  double mean = 0;
  for (double f : f1s) mean += f;
  mean /= f1s.empty() ? 1 : f1s.size();
  auto count_at_least = [&](double x) {
    return std::count_if(f1s.begin(), f1s.end(), [&](double f) { return f >= x; });
  };
  std::printf("pages %zu, article found %d\n", f1s.size(), found);
  // For an even number of pages the median printed is the upper of the two middle scores.
  std::printf("word F1: mean %.3f, median %.3f; mean precision %.3f, mean recall %.3f\n", mean,
              sorted.empty() ? 0 : sorted[sorted.size() / 2], sum_p / f1s.size(),
              sum_r / f1s.size());
  std::printf("pages with F1 >= 0.99: %ld, >= 0.95: %ld, >= 0.80: %ld\n", count_at_least(0.99),
              count_at_least(0.95), count_at_least(0.80));
  std::printf("titles equal: %d of %d\n", titles, title_total);
  return 0;
}
