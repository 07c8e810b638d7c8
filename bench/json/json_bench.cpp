// Throughput of the JSON reader and writer on large documents: a cache entry
// that holds one 32 MiB Markdown string, and a wide array of small records.
#include <benchmark/benchmark.h>

#include <string>

#include "lib/json/json.h"

namespace json = quarn::lib::json;

namespace {

// Appends whole 60-byte lines (each accented letter takes two bytes in UTF-8), so no character is
// cut. 559240 lines make 33554400 bytes, 32 short of 32 MiB; the loop stops there because one more
// line would pass the limit.
std::string BigText() {
  std::string s;
  s.reserve(32 << 20);
  const std::string line = "Some *Markdown* with <tags> & \"quotes\", é and ünïcödé.\n";
  while (s.size() + line.size() < (32u << 20)) s += line;
  return s;
}

// The quotes and line ends in the text must be escaped in JSON, so the document is longer than
// what BigText returns.
std::string BigDoc() {
  json::Writer w;
  w.BeginObject().Key("u").String("https://example.com/").Key("m").String(BigText()).EndObject();
  return w.Take();
}

std::string WideDoc() {
  json::Writer w;
  w.BeginArray();
  for (int i = 0; i < 200000; ++i) {
    w.BeginObject()
        .Key("title")
        .String("Result title")
        .Key("url")
        .String("https://example.com/a?b=1");
    // The strings repeat in every record, while the numbers change: record 3 has a score of about
    // 1.11 and an n of 3.
    w.Key("score").Double(i * 0.37).Key("n").Int(i).EndObject();
  }
  w.EndArray();
  return w.Take();
}

void BM_ParseBigString(benchmark::State& st) {
  std::string doc = BigDoc();
  // The document is built before the loop, which keeps that work out of the timing; DoNotOptimize
  // stops the compiler from dropping the unused result.
  for (auto _ : st) benchmark::DoNotOptimize(json::Parse(doc));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}

void BM_WriteBigString(benchmark::State& st) {
  std::string text = BigText();
  for (auto _ : st) benchmark::DoNotOptimize(json::Quote(text));
  // Counts the bytes of the raw text, not of the quoted output, which the escapes make longer.
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * text.size()));
}

void BM_ParseWideArray(benchmark::State& st) {
  std::string doc = WideDoc();
  for (auto _ : st) benchmark::DoNotOptimize(json::Parse(doc));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}

void BM_ValidWideArray(benchmark::State& st) {
  std::string doc = WideDoc();
  for (auto _ : st) benchmark::DoNotOptimize(json::Valid(doc));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}

void BM_PrettyWideArray(benchmark::State& st) {
  std::string doc = WideDoc();
  for (auto _ : st) benchmark::DoNotOptimize(json::Pretty(doc));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * doc.size()));
}

}  // namespace

BENCHMARK(BM_ParseBigString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_WriteBigString)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParseWideArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ValidWideArray)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PrettyWideArray)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
