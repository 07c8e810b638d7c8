// How soon a cancelled extraction returns. Each hostile page is extracted
// once uncancelled (its full time T), then again with its context cancelled
// from another thread at fractions of T; the delay from the cancel to the
// call's return shows the longest stretch of work that checks no context.
// Every cancelled call must return the context's error.
//
// Usage: quarn_bench_cancel [ROUNDS] [SHAPE...]
//   shapes: nested (100,000 unclosed <table><tr><td>), nested20 (20 MiB of
//   them), links (2,000,000 <a href=x>, 20 MiB), article (10 MiB of prose)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "extract/extract.h"

using Clock = std::chrono::steady_clock;

namespace {

std::string Repeat(std::string_view unit, size_t bytes) {
  std::string page;
  page.reserve(bytes + unit.size());
  while (page.size() < bytes) page += unit;
  return page;
}

std::string Prose(size_t bytes) {
  std::string page = "<html><head><title>A long article</title></head><body><article><h1>A</h1>";
  for (int para = 0; page.size() < bytes; ++para) {
    if (para % 12 == 0) page += "<h2>Section " + std::to_string(para / 12) + "</h2>";
    page += "<p>";
    for (int i = 0; i < 60; ++i) page += i == 30 ? "<a href=\"/r\">a reference</a> " : "words ";
    page += "</p>\n";
  }
  return page + "</article></body></html>";
}

std::string Page(const std::string& shape) {
  if (shape == "nested") return Repeat("<table><tr><td>", 100000 * 15);
  if (shape == "nested20") return Repeat("<table><tr><td>", 20u << 20);
  if (shape == "links") return Repeat("<a href=x>", 2000000 * 10);
  return Prose(10u << 20);
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
  std::vector<std::string> shapes(argv + std::min(argc, 2), argv + argc);
  if (shapes.empty()) shapes = {"nested", "nested20", "links", "article"};
  const double fractions[] = {0.1, 0.3, 0.5, 0.7, 0.9};
  std::printf(
      "| page | MiB | full s | delay after cancel ms min / median / max | cancels | wrong "
      "results |\n|---|---|---|---|---|---|\n");
  for (const std::string& shape : shapes) {
    std::string page = Page(shape);
    auto t0 = Clock::now();
    auto full = quarn::extract::New().Extract(quarn::Background(), "https://example.com/", page);
    double total = Seconds(t0, Clock::now());
    (void)full;  // timed only
    std::vector<double> delays;
    int wrong = 0;
    for (int r = 0; r < rounds; ++r) {
      for (double f : fractions) {
        auto [ctx, cancel] = quarn::lib::base::WithCancel(quarn::Background());
        Clock::time_point cancelled{}, returned{};
        bool canceled_error = false;
        std::thread worker([&, ctx = ctx] {
          auto res = quarn::extract::New().Extract(ctx, "https://example.com/", page);
          returned = Clock::now();
          canceled_error = !res && quarn::lib::base::Is(res.error(), quarn::lib::base::Canceled);
        });
        std::this_thread::sleep_for(std::chrono::duration<double>(f * total));
        cancelled = Clock::now();
        cancel();
        worker.join();
        if (returned < cancelled) continue;  // finished first: no delay to measure
        delays.push_back(Seconds(cancelled, returned) * 1000);
        if (!canceled_error) ++wrong;
      }
    }
    std::sort(delays.begin(), delays.end());
    if (delays.empty()) delays.push_back(0);
    std::printf("| %s | %.1f | %.2f | %.0f / %.0f / %.0f | %zu | %d |\n", shape.c_str(),
                page.size() / 1048576.0, total, delays.front(), delays[delays.size() / 2],
                delays.back(), delays.size(), wrong);
    std::fflush(stdout);
  }
  return 0;
}
