// Hostile pages of 20 MiB: one tag with 2 million attributes, 2 million
// comments, 2 million links, 1.2 million formatting elements closed early
// (<p><b id=N></p>x: each b stays active and is reopened). Each is parsed by gumbo alone (the
// floor), by lib/html's Parse, and extracted whole; one run each, wall time and the process's peak
// memory so far.
//
//   quarn_bench_html_hostile [--mib=N] [--stage=gumbo|parse|extract] [shape...]
//     shapes: attributes comments links formatting reopening
//     (reopening: <p><b id=N>x</p>, each p reopens every active b inside it)
//     --mib: the size of the attributes and formatting pages (default 20)
//     --stage: run that stage alone (for /usr/bin/time -v per stage)
#include <gumbo.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "lib/html/parse.h"

namespace {

std::string Page(const std::string& shape, size_t mib) {
  std::string page;
  page.reserve((mib + 1) << 20);
  if (shape == "attributes") {
    page = "<p";
    for (int i = 0; page.size() < (mib << 20); ++i) page += " a" + std::to_string(i);
    page += ">x</p>";
  } else if (shape == "formatting") {
    for (int i = 0; page.size() < (mib << 20); ++i)
      page += "<p><b id=" + std::to_string(i) + "></p>x";
  } else if (shape == "reopening") {
    for (int i = 0; page.size() < (mib << 20); ++i)
      page += "<p><b id=" + std::to_string(i) + ">x</p>";
  } else if (shape == "comments") {
    for (int i = 0; i < 2000000; ++i) page += "<!--c-->ab";
  } else {
    for (int i = 0; i < 2000000; ++i) page += "<a href=x>";
  }
  return page;
}

double Seconds(const std::function<void()>& f) {
  auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

long PeakMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> shapes;
  size_t mib = 20;
  std::string stage;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg.starts_with("--mib="))
      mib = std::stoul(arg.substr(6));
    else if (arg.starts_with("--stage="))
      stage = arg.substr(8);
    else
      shapes.push_back(arg);
  }
  if (shapes.empty()) shapes = {"attributes", "comments", "links", "formatting"};
  std::printf(
      "| page | MiB | gumbo alone | Parse | Extract | peak MiB |\n|---|---|---|---|---|---|\n");
  for (const std::string& shape : shapes) {
    std::string page = Page(shape, mib);
    double floor = -1;
    // gumbo alone is quadratic on one tag's attributes and on reopened
    // formatting elements: past a few hundred thousand it runs for many
    // minutes, so it gets a prefix (of 20,000 repeats for formatting, 2,000
    // for reopening).
    std::string gumbo_page = shape == "attributes"   ? page.substr(0, 128 << 10) + ">"
                             : shape == "formatting" ? page.substr(0, page.find("<p><b id=20000>"))
                             : shape == "reopening"  ? page.substr(0, page.find("<p><b id=2000>"))
                                                     : page;
    if (stage.empty() || stage == "gumbo")
      floor = Seconds([&] {
        GumboOutput* out = gumbo_parse(gumbo_page.c_str());
        // Not freed: gumbo's destroy recurses; the process ends soon.
        (void)out;
      });
    double parse = -1, extract = -1;
    if (stage.empty() || stage == "parse")
      parse = Seconds([&] { (void)quarn::lib::html::Parse(page); });
    if (stage.empty() || stage == "extract")
      extract = Seconds([&] {
        auto r = quarn::extract::New().Extract(quarn::Background(), "https://example.com/", page);
        (void)r;  // timed, not checked
      });
    std::printf("| %s | %.1f | %.2f s%s | %.2f s | %.2f s | %ld |\n", shape.c_str(),
                page.size() / 1048576.0, floor,
                shape == "attributes"   ? " (first 128 KiB)"
                : shape == "formatting" ? " (first 20,000 repeats)"
                : shape == "reopening"  ? " (first 2,000 repeats)"
                                        : "",
                parse, extract, PeakMiB());
    std::fflush(stdout);
  }
}
