// How extraction time grows with the nesting depth of a page. Each page
// repeats one block per level (a paragraph with commas and links, a list, a
// heading), either nested (every block inside the previous one's container)
// or side by side (the "wide" page of the same blocks at depth one). The
// parse alone is the floor, measured in the same run; readability and the
// whole pipeline in both modes should grow with the page, not with the
// square of its depth.
//
// Usage: quarn_bench_depth [REPS] [LEVELS...]   (default 7; 100 250 500)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "extract/mode.h"
#include "lib/html/parse.h"
#include "lib/readability/readability.h"
#include "lib/url/url.h"

using Clock = std::chrono::steady_clock;

namespace {

// About 220 bytes per level.
std::string Block(int i) {
  return "<h3>Part " + std::to_string(i) +
         "</h3><p>Some words of the text, with a comma, and a <a href=\"/p" + std::to_string(i) +
         "\">link</a> or <a href=\"#n\">two</a> in it.</p><ul><li>one item</li><li>another "
         "item</li></ul>";
}

std::string Page(int levels, bool nested, const char* tag) {
  std::string body;
  for (int i = 0; i < levels; ++i) {
    body += "<";
    body += tag;
    body += " class=\"content\">";
    body += Block(i);
    if (!nested) body += std::string("</") + tag + ">";
  }
  if (nested)
    for (int i = 0; i < levels; ++i) body += std::string("</") + tag + ">";
  return "<!DOCTYPE html><html><head><title>A deep page</title></head><body><article>" + body +
         "</article></body></html>";
}

double Median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

template <class F>
double TimeMs(F&& f) {
  auto t0 = Clock::now();
  f();
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  int reps = argc > 1 ? std::atoi(argv[1]) : 7;
  std::vector<int> levels;
  for (int i = 2; i < argc; ++i) levels.push_back(std::atoi(argv[i]));
  if (levels.empty()) levels = {100, 250, 500};
  auto page_url = quarn::lib::url::Parse("http://fakehost/test/page.html");
  quarn::extract::Extractor clean(std::string(quarn::extract::kModeClean));
  quarn::extract::Extractor complete(std::string(quarn::extract::kModeComplete));

  std::printf("%-8s %-7s %6s %8s | %9s %9s %9s %9s | %s\n", "tag", "shape", "levels", "KB",
              "parse ms", "read. ms", "clean ms", "compl. ms", "clean / parse");
  for (const char* tag : {"div", "section"}) {
    for (int n : levels) {
      for (bool nested : {true, false}) {
        std::string html = Page(n, nested, tag);
        std::vector<double> pt, rt, ct, xt;
        for (int r = 0; r < reps; ++r) {
          pt.push_back(TimeMs([&] { auto d = quarn::lib::html::Parse(html); }));
          rt.push_back(TimeMs([&] { auto a = quarn::lib::readability::Parse(html, *page_url); }));
          ct.push_back(TimeMs([&] {
            auto x = clean.Extract(quarn::Background(), "http://fakehost/test/page.html", html);
            if (!x) std::abort();
          }));
          xt.push_back(TimeMs([&] {
            auto x = complete.Extract(quarn::Background(), "http://fakehost/test/page.html", html);
            if (!x) std::abort();
          }));
        }
        double p = Median(pt);
        std::printf("%-8s %-7s %6d %8.1f | %9.2f %9.2f %9.2f %9.2f | %.1fx\n", tag,
                    nested ? "nested" : "wide", n, static_cast<double>(html.size()) / 1024, p,
                    Median(rt), Median(ct), Median(xt), Median(ct) / p);
        std::fflush(stdout);
      }
    }
  }
}
