// Peak memory and time of parsing against gumbo alone, page by page.
//
// Every measurement runs in its own child process (fork), which builds or
// reads the page and then does one of:
//   page     nothing more (the baseline: the page itself in memory);
//   gumbo    gumbo_parse of the page with the options lib/html parses
//            with (no parse errors recorded), its tree kept (the floor);
//   parse    lib/html's Parse (pre-pass, gumbo, our tree);
//   extract  the whole Extractor::Extract of the page.
// The parent reads the child's peak resident set (wait4) and its wall time
// (sent back through a pipe).
//
//   quarn_bench_html_memory hostile [--rounds=N] [shape...]
//       shapes: siblings comments links text tables article article1 article20
//       links400k nested (100,000 unclosed <table><tr><td>) nested20 (20 MiB
//       of them), and when named: siblings100k (100,000 paragraphs),
//       article10k and article100k (10 and 100 KiB of the article), quoted
//       (10 MiB of it, every eighth paragraph in a blockquote); with N rounds (default 1) each
//       round measures every shape, the measures of a shape taking turns, and the ratios are given
//       as min / median / max over the rounds
//   quarn_bench_html_memory corpus DIR
//       every DIR/*/source.html; per page peak and time, then the medians
//       and the worst ratios.
//   quarn_bench_html_memory split SHAPE [page|gumbo|parse|extract]
//       one child as above (default extract), whose resident memory is then
//       read from /proc/self/smaps by mapping: the binary's code, its
//       read-only data, its data, the heap, anonymous maps, the stack,
//       shared libraries; and the peak.
//   quarn_bench_html_memory page SHAPE
//       writes the page of SHAPE to stdout (for a profiler run of its own).
//   quarn_bench_html_memory once page|gumbo|parse|extract SHAPE
//       one measure of one shape in this process, without a fork: for
//       callgrind or perf stat of the whole process; its time on stderr.
#include <gumbo.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "extract/extract.h"
#include "lib/base/fs.h"
#include "lib/html/parse.h"

namespace {

// An article of prose, headings and links; with quote_every, every so
// many paragraphs the next stands in a blockquote (a thread's replies
// quoting, a story's pull quotes).
std::string Prose(size_t bytes, int quote_every = 0) {
  static const char* const kWords[] = {"the",  "reader", "walks",    "through", "a",
                                       "long", "page",   "written",  "with",    "care,",
                                       "and",  "every",  "sentence", "ends.",   "Then"};
  std::string page =
      "<html><head><title>A long article</title></head><body><nav><a "
      "href=/>Home</a> <a href=/a>About</a></nav><article><h1>A long "
      "article</h1>";
  size_t w = 0;
  for (int para = 0; page.size() < bytes; ++para) {
    if (para % 12 == 0) page += "<h2>Section " + std::to_string(para / 12) + "</h2>";
    bool quoted = quote_every > 0 && para % quote_every == quote_every - 1;
    if (quoted) page += "<blockquote>";
    page += "<p>";
    for (int i = 0; i < 60; ++i) {
      if (i == 30) page += "<a href=\"/ref/" + std::to_string(para) + "\">a reference</a> ";
      page += kWords[w++ % 15];
      page += ' ';
    }
    page += "</p>\n";
    if (quoted) page += "</blockquote>\n";
  }
  return page + "</article><footer>Footer</footer></body></html>";
}

std::string Page(const std::string& shape) {
  std::string page;
  page.reserve(21 << 20);
  if (shape == "siblings") {
    for (int i = 0; i < 1000000; ++i) page += "<p class=a>x</p>\n";
  } else if (shape == "comments") {
    for (int i = 0; i < 2000000; ++i) page += "<!--c-->ab";
  } else if (shape == "links") {
    for (int i = 0; i < 2000000; ++i) page += "<a href=x>";
  } else if (shape == "text") {
    page = "<p>";
    while (page.size() < (20u << 20)) page += "plain words of text ";
    page += "</p>";
  } else if (shape == "tables") {
    for (int i = 0; i < 20000; ++i)
      page +=
          "<table><tr><th>Name</th><th>Value</th></tr><tr><td>a</td><td>1</td></tr><tr><td>"
          "b</td><td>2</td></tr></table>\n";
  } else if (shape == "siblings100k") {
    for (int i = 0; i < 100000; ++i) page += "<p class=a>x</p>\n";
  } else if (shape == "article") {
    page = Prose(10u << 20);
  } else if (shape == "article10k") {
    page = Prose(10u << 10);
  } else if (shape == "article100k") {
    page = Prose(100u << 10);
  } else if (shape == "quoted") {
    page = Prose(10u << 20, 8);
  } else if (shape == "article1") {
    page = Prose(1u << 20);
  } else if (shape == "article20") {
    page = Prose(20u << 20);
  } else if (shape == "links400k") {
    for (int i = 0; i < 400000; ++i) page += "<a href=x>";
  } else if (shape == "nested") {
    for (int i = 0; i < 100000; ++i) page += "<table><tr><td>";
  } else if (shape == "nested20") {
    while (page.size() < (20u << 20)) page += "<table><tr><td>";
  }
  return page;
}

std::string ReadFile(const std::filesystem::path& p) {
  return quarn::lib::base::ReadFile(p).value_or("");
}

struct Run {
  double seconds = 0;
  double peak_mib = 0;
  size_t bytes = 0;
};

// Does what to page in this process (see the top of the file).
void Measure(const std::string& what, const std::string& page) {
  if (what == "gumbo") {
    // As lib/html parses: recording parse errors costs gumbo time and
    // memory that our parse does not spend.
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* out = gumbo_parse_with_options(&options, page.data(), page.size());
    (void)out;  // kept: its size is what is measured; the process ends
  } else if (what == "parse") {
    auto doc = quarn::lib::html::Parse(page);
    (void)doc;
  } else if (what == "extract") {
    auto r = quarn::extract::New().Extract(quarn::Background(), "https://example.com/", page);
    (void)r;  // timed, not checked
  }
}

// Runs make_page then what in a child; returns its time and peak.
Run InChild(const std::function<std::string()>& make_page, const std::string& what) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string page = make_page();
    auto t0 = std::chrono::steady_clock::now();
    Measure(what, page);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    double msg[2] = {s, double(page.size())};
    (void)!write(fds[1], msg, sizeof msg);
    _exit(0);
  }
  close(fds[1]);
  double msg[2] = {0, 0};
  (void)!read(fds[0], msg, sizeof msg);
  close(fds[0]);
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  return {msg[0], u.ru_maxrss / 1024.0, size_t(msg[1])};
}

// What one mapping of /proc/self/smaps is counted as (plain C reading, so
// that the reading itself touches little code of its own).
std::string KindOf(const char* header, const char* self) {
  char perms[8] = {}, path[4096] = {};
  if (std::sscanf(header, "%*s %7s %*s %*s %*s %4095[^\n]", perms, path) < 1) return "?";
  if (std::strcmp(path, self) == 0) {
    if (perms[2] == 'x') return "binary code";
    if (perms[1] == 'w') return "binary data";
    return "binary rodata";
  }
  if (std::strcmp(path, "[heap]") == 0) return "heap";
  if (std::strcmp(path, "[stack]") == 0) return "stack";
  if (!path[0]) return "anonymous";
  if (path[0] == '[') return "kernel";
  const char* base = std::strrchr(path, '/');
  return base ? base + 1 : path;
}

// Prints the child's resident memory by kind of mapping, once what is done.
int Split(const std::string& shape, const std::string& what) {
  pid_t pid = fork();
  if (pid == 0) {
    std::string page = Page(shape);
    if (what == "gumbo") {
      GumboOptions options = kGumboDefaultOptions;
      options.max_errors = 0;
      (void)gumbo_parse_with_options(&options, page.data(), page.size());  // kept, measured
    } else if (what == "parse") {
      auto doc = quarn::lib::html::Parse(page);
      (void)doc;
    } else if (what == "extract") {
      auto r = quarn::extract::New().Extract(quarn::Background(), "https://example.com/", page);
      (void)r;  // measured, not checked
    }
    char self[4096] = {};
    if (readlink("/proc/self/exe", self, sizeof self - 1) < 0) _exit(1);
    std::FILE* f = std::fopen("/proc/self/smaps", "r");
    if (!f) _exit(1);
    std::vector<std::pair<std::string, long>> kinds;
    std::string kind;
    char line[4096];
    while (std::fgets(line, sizeof line, f)) {
      long kb = 0;
      if (std::sscanf(line, "Rss: %ld kB", &kb) == 1) {
        auto it = std::find_if(kinds.begin(), kinds.end(),
                               [&](const auto& k) { return k.first == kind; });
        if (it == kinds.end()) it = kinds.insert(kinds.end(), {kind, 0});
        it->second += kb;
      } else if (const char* colon = std::strchr(line, ':');
                 !colon || std::strchr(line, ' ') < colon) {
        kind = KindOf(line, self);
      }
    }
    std::fclose(f);
    long total = 0;
    for (const auto& [k, kb] : kinds) {
      std::printf("%-16s %8.2f MiB\n", k.c_str(), kb / 1024.0);
      total += kb;
    }
    std::printf("%-16s %8.2f MiB\n", "resident", total / 1024.0);
    std::fflush(stdout);
    _exit(0);
  }
  int status = 0;
  rusage u{};
  wait4(pid, &status, 0, &u);
  std::printf("%-16s %8.2f MiB\n", "peak", u.ru_maxrss / 1024.0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

struct Spread {
  double min = 0, median = 0, max = 0;
};

Spread SpreadOf(std::vector<double> v) {
  if (v.empty()) return {};
  std::sort(v.begin(), v.end());
  return {v.front(), Median(v), v.back()};
}

int Hostile(std::vector<std::string> shapes, int rounds) {
  if (shapes.empty())
    shapes = {"siblings", "comments",  "links",     "text",   "tables",  "article",
              "article1", "article20", "links400k", "nested", "nested20"};
  struct Runs {
    std::vector<double> base_peak, g, gp, p, pp, e, ep, pt, ppk, et, epk;
    size_t bytes = 0;
  };
  std::vector<Runs> runs(shapes.size());
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < shapes.size(); ++i) {
      auto make = [&] { return Page(shapes[i]); };
      Run base = InChild(make, "page");
      Run g = InChild(make, "gumbo");
      Run p = InChild(make, "parse");
      Run e = InChild(make, "extract");
      Runs& s = runs[i];
      s.bytes = base.bytes;
      s.base_peak.push_back(base.peak_mib);
      s.g.push_back(g.seconds), s.gp.push_back(g.peak_mib);
      s.p.push_back(p.seconds), s.pp.push_back(p.peak_mib);
      s.e.push_back(e.seconds), s.ep.push_back(e.peak_mib);
      s.pt.push_back(p.seconds / g.seconds), s.ppk.push_back(p.peak_mib / g.peak_mib);
      s.et.push_back(e.seconds / g.seconds), s.epk.push_back(e.peak_mib / g.peak_mib);
    }
  }
  std::printf(
      "| page | MiB | page alone MiB | gumbo s | gumbo MiB | Parse s | Parse MiB | Parse/gumbo "
      "time | Parse/gumbo peak | Extract s | Extract MiB | Extract/gumbo time | Extract/gumbo peak "
      "|\n|---|---|---|---|---|---|---|---|---|---|"
      "---|---|---|\n");
  auto ratio = [](const std::vector<double>& v) {
    Spread s = SpreadOf(v);
    char buf[64];
    if (v.size() == 1)
      std::snprintf(buf, sizeof buf, "%.2fx", s.median);
    else
      std::snprintf(buf, sizeof buf, "%.2f / %.2f / %.2fx", s.min, s.median, s.max);
    return std::string(buf);
  };
  for (size_t i = 0; i < shapes.size(); ++i) {
    const Runs& s = runs[i];
    std::printf(
        "| %s | %.1f | %.1f | %.2f | %.1f | %.2f | %.1f | %s | %s | %.2f | %.1f | %s | %s |\n",
        shapes[i].c_str(), s.bytes / 1048576.0, Median(s.base_peak), Median(s.g), Median(s.gp),
        Median(s.p), Median(s.pp), ratio(s.pt).c_str(), ratio(s.ppk).c_str(), Median(s.e),
        Median(s.ep), ratio(s.et).c_str(), ratio(s.epk).c_str());
  }
  std::fflush(stdout);
  return 0;
}

int Corpus(const std::filesystem::path& dir) {
  std::vector<std::filesystem::path> pages;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (std::filesystem::exists(e.path() / "source.html"))
      pages.push_back(e.path() / "source.html");
  std::sort(pages.begin(), pages.end());
  std::vector<double> time_ratio, peak_ratio, extract_over_budget, extract_time_ratio;
  double worst_time = 0, worst_peak = 0, worst_budget = 0;
  std::string worst_time_page, worst_peak_page, worst_budget_page;
  for (const auto& path : pages) {
    auto make = [&] { return ReadFile(path); };
    // Small pages parse in milliseconds: the time is the best of three.
    Run g = InChild(make, "gumbo"), p = InChild(make, "parse"), e = InChild(make, "extract");
    for (int i = 0; i < 2; ++i) {
      g.seconds = std::min(g.seconds, InChild(make, "gumbo").seconds);
      p.seconds = std::min(p.seconds, InChild(make, "parse").seconds);
      e.seconds = std::min(e.seconds, InChild(make, "extract").seconds);
    }
    Run base = InChild(make, "page");
    double t = p.seconds / g.seconds;
    double m = p.peak_mib / g.peak_mib;
    // Memory the extraction adds over the bare process, against the page.
    double budget = (e.peak_mib - base.peak_mib) / (10 * base.bytes / 1048576.0 + 30);
    time_ratio.push_back(t);
    peak_ratio.push_back(m);
    extract_over_budget.push_back(budget);
    extract_time_ratio.push_back(e.seconds / g.seconds);
    std::string name = path.parent_path().filename().string();
    if (t > worst_time) worst_time = t, worst_time_page = name;
    if (m > worst_peak) worst_peak = m, worst_peak_page = name;
    if (budget > worst_budget) worst_budget = budget, worst_budget_page = name;
  }
  auto mm = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return std::make_tuple(v.front(), Median(v), v.back());
  };
  auto [t0, t1, t2] = mm(time_ratio);
  auto [m0, m1, m2] = mm(peak_ratio);
  auto [b0, b1, b2] = mm(extract_over_budget);
  auto [e0, e1, e2] = mm(extract_time_ratio);
  std::printf("%zu pages\n", pages.size());
  std::printf("Parse/gumbo time (best of 3): min %.2fx median %.2fx max %.2fx (%s)\n", t0, t1, t2,
              worst_time_page.c_str());
  std::printf("Parse/gumbo peak RSS: min %.2fx median %.2fx max %.2fx (%s)\n", m0, m1, m2,
              worst_peak_page.c_str());
  std::printf(
      "Extract memory over the bare process / (10 x page + 30 MiB): min %.2f median %.2f max "
      "%.2f (%s)\n",
      b0, b1, b2, worst_budget_page.c_str());
  std::printf("Extract/gumbo time (best of 3): min %.2fx median %.2fx max %.2fx\n", e0, e1, e2);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (!args.empty() && args[0] == "corpus" && args.size() == 2) return Corpus(args[1]);
  if (args.size() == 2 && args[0] == "page") {
    std::string page = Page(args[1]);
    return std::fwrite(page.data(), 1, page.size(), stdout) == page.size() ? 0 : 1;
  }
  if (args.size() >= 2 && args[0] == "split")
    return Split(args[1], args.size() > 2 ? args[2] : "extract");
  if (!args.empty() && args[0] == "hostile") {
    int rounds = 1;
    std::vector<std::string> shapes;
    for (size_t i = 1; i < args.size(); ++i) {
      if (args[i].starts_with("--rounds="))
        rounds = std::max(1, std::atoi(args[i].c_str() + 9));
      else
        shapes.push_back(args[i]);
    }
    return Hostile(shapes, rounds);
  }
  if (args.size() == 3 && args[0] == "once") {
    // One measure in this process, for a profiler's count of the whole
    // process (the page alone is the "page" measure).
    std::string page = Page(args[2]);
    auto t0 = std::chrono::steady_clock::now();
    Measure(args[1], page);
    double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    std::fprintf(stderr, "%s %s: %.1f us\n", args[1].c_str(), args[2].c_str(), s * 1e6);
    return 0;
  }
  std::fprintf(
      stderr,
      "usage: quarn_bench_html_memory hostile [--rounds=N] [shape...] | corpus DIR | split "
      "SHAPE [page|gumbo|parse|extract] | page SHAPE | once page|gumbo|parse|extract SHAPE\n");
  return 2;
}
