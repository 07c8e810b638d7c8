// Page-cache writes and reads through the whole stack: JSON entry, one
// SQLite transaction that opens and closes cache.db, the bookmark back-fill
// check against tags.db.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "cache/cache.h"

namespace {

using quarn::cache::Cache;
using quarn::scrape::Page;

// Points the XDG cache and config folders into a fresh temporary directory, which the destructor
// removes with all it holds.
struct Env {
  std::string dir;
  Cache cache;
  Env() {
    char tmpl[] = "/tmp/kvbench.XXXXXX";
    dir = ::mkdtemp(tmpl);
    ::setenv("XDG_CACHE_HOME", (dir + "/cache").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    ::unsetenv("QUARN_TAGS_PATH");
    // Has to follow the setenv calls, so that the environment read from the process holds the
    // temporary paths.
    cache = Cache::New(quarn::lib::base::Environment::FromProcess(), std::chrono::hours(1));
  }
  ~Env() { std::filesystem::remove_all(dir); }
};

// Built at the first call and shared by both benchmarks; the directory is deleted when the static
// is destroyed at normal exit.
Env& E() {
  static Env env;
  return env;
}

Page MakePage(size_t bytes) {
  std::string md;
  md.reserve(bytes);
  while (md.size() < bytes)
    md += "Some **Markdown** text with a [link](https://example.com/) & <html>.\n";
  // The loop adds whole 69-byte lines and can overshoot: for 2048 bytes it stops at 2070, and this
  // cuts the last 22.
  md.resize(bytes);
  return Page{"https://example.com/page", "", "A title", md, "", "", ""};
}

void BM_Put(benchmark::State& state) {
  Page page = MakePage(static_cast<size_t>(state.range(0)));
  for (auto _ : state) E().cache.Put("https://example.com/page", page, "http");
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Get(benchmark::State& state) {
  Page page = MakePage(static_cast<size_t>(state.range(0)));
  // The size in the key gives each Arg its own entry, such as get/2048, which the Put below fills
  // before timing starts.
  const std::string key = "https://example.com/get/" + std::to_string(state.range(0));
  E().cache.Put(key, page, "http");
  for (auto _ : state) {
    auto hit = E().cache.Get(key);
    // A miss marks the run as failed, so its time is not reported as that of a read.
    if (!hit.page) state.SkipWithError("miss");
    benchmark::DoNotOptimize(hit);
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_Put)->Arg(100 << 10)->Arg(5 << 20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get)->Arg(2 << 10)->Arg(100 << 10)->Arg(5 << 20)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
