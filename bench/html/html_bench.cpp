// Parser, serialiser, selector and decoder throughput.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "bench/corpus.h"
#include "lib/charset/charset.h"
#include "lib/html/html.h"

namespace {

using namespace quarn::lib;

// Repeats the 5-byte tag until the page reaches 20 MiB, which makes 4,194,304 divs, none of them
// closed, with a single x after the last.
std::string DeepDivs() {
  std::string page;
  while (page.size() < (20u << 20)) page += "<div>";
  return page + "x";
}

std::vector<std::string> Corpus() {
  std::vector<std::string> pages;
  // The loaded corpus is a temporary that ends with this loop, so each page's text is moved out,
  // not copied.
  for (auto& p : quarn::bench::LoadCorpus()) pages.push_back(std::move(p.html));
  return pages;
}

size_t TotalSize(const std::vector<std::string>& pages) {
  size_t n = 0;
  for (const auto& p : pages) n += p.size();
  return n;
}

// Times the parse, a walk over the whole tree and the document's destruction, as doc dies within
// each iteration.
void BM_ParseDeepDivs(benchmark::State& state) {
  std::string page = DeepDivs();
  for (auto _ : state) {
    auto doc = html::Parse(page);
    size_t n = 0;
    for (html::Node* x = doc->Root(); x; x = x->NextInTree(doc->Root())) ++n;
    // Using the count keeps the compiler from dropping the walk.
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(page.size()));
}
BENCHMARK(BM_ParseDeepDivs)->Unit(benchmark::kMillisecond);

void BM_ParseCorpus(benchmark::State& state) {
  auto pages = Corpus();
  for (auto _ : state)
    for (const auto& p : pages) benchmark::DoNotOptimize(html::Parse(p));
  // One iteration parses every page once, so the byte rate is iterations times the corpus size.
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(TotalSize(pages)));
}
BENCHMARK(BM_ParseCorpus)->Unit(benchmark::kMillisecond);

// Parsing happens before the timed loop, so only Render counts. The page strings are gone by then,
// so a Document must not point into its input.
void BM_RenderCorpus(benchmark::State& state) {
  std::vector<std::unique_ptr<html::Document>> docs;
  for (const auto& p : Corpus()) docs.push_back(html::Parse(p));
  for (auto _ : state)
    for (const auto& d : docs) benchmark::DoNotOptimize(html::Render(*d));
}
BENCHMARK(BM_RenderCorpus)->Unit(benchmark::kMillisecond);

void BM_SelectCorpus(benchmark::State& state) {
  std::vector<std::unique_ptr<html::Document>> docs;
  for (const auto& p : Corpus()) docs.push_back(html::Parse(p));
  // Compiled once, outside the timing; 2n+1 matches the 1st, 3rd, 5th child and so on.
  auto sel = html::MustCompile(
      "nav, footer, dialog, [role=navigation], [role=banner], [aria-modal=true], "
      "figcaption a[href], div > p:nth-child(2n+1), ul:has(> li a)");
  for (auto _ : state)
    for (const auto& d : docs) benchmark::DoNotOptimize(sel.MatchAll(d->Root()));
}
BENCHMARK(BM_SelectCorpus)->Unit(benchmark::kMillisecond);

void BM_DecodeWindows1252(benchmark::State& state) {
  // Each 20-byte repeat holds five bytes above 0x7F; 0x80 is the euro sign here but a control code
  // in Latin-1.
  std::string bytes;
  while (bytes.size() < (8u << 20)) bytes += "caf\xE9 \x80 na\xEFve r\xE9sum\xE9 ";
  for (auto _ : state) benchmark::DoNotOptimize(charset::Decode("windows-1252", bytes));
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(bytes.size()));
}
BENCHMARK(BM_DecodeWindows1252)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
