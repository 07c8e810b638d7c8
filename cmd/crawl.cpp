// quarn crawl: one site breadth-first, each page streamed to standard output
// as it arrives (a front-matter block or one JSON object a line), failures
// as warnings and a summary on standard error.
#include "cmd/crawl.h"

#include <chrono>
#include <iostream>
#include <mutex>
#include <optional>

#include "cmd/command.h"
#include "cmd/frontmatter.h"
#include "cmd/root.h"
#include "cmd/scrape.h"
#include "cmd/shared.h"
#include "crawl/crawl.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/base/statusline.h"
#include "lib/base/stderr.h"
#include "lib/json/json.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/progress.h"
#include "scrape/scrape.h"

namespace quarn::cmd {

namespace {

namespace base = lib::base;
namespace json = lib::json;
using base::Sprintf;

struct crawlJSONResult {
  std::string url;
  std::string title;
  int64_t words = 0;
  std::string status;
  std::string source;
  std::string body;
};
const json::Record<crawlJSONResult>& JsonRecord(const crawlJSONResult*) {
  static const json::Record<crawlJSONResult> r("cmd.crawlJSONResult",
                                               {
                                                   json::Field("url", &crawlJSONResult::url),
                                                   json::Field("title", &crawlJSONResult::title),
                                                   json::Field("words", &crawlJSONResult::words),
                                                   json::Field("status", &crawlJSONResult::status),
                                                   json::Field("source", &crawlJSONResult::source),
                                                   json::Field("body", &crawlJSONResult::body),
                                               });
  return r;
}

// A page's record, after a blank line when another came before it. Built by
// appending: a crawl writes one a page, and the page's Markdown is most of it.
std::string crawlPageText(const crawl::Result& r, bool separated) {
  const scrape::Page& p = *r.page;
  const std::string url = yamlValue(p.url), title = yamlValue(p.title);
  const std::string words = std::to_string(wordCount(p.markdown));
  std::string out;
  out.reserve(64 + url.size() + title.size() + words.size() + r.status.size() + r.source.size() +
              p.markdown.size());
  if (separated) out += '\n';
  out.append("---\nurl: ").append(url).append("\ntitle: ").append(title);
  out.append("\nwords: ").append(words).append("\nstatus: ").append(r.status);
  out.append("\nsource: ").append(r.source).append("\n---\n").append(p.markdown) += '\n';
  return out;
}

void printCrawlSummary(const lib::base::TextSink& warn, const std::string& seed, int64_t pages,
                       int64_t fresh, int64_t changed, int64_t unchanged, int64_t errors,
                       double seconds) {
  warn(Sprintf(
      "\n---\nseed: %s\npages: %d\nnew: %d\nchanged: %d\nunchanged: %d\nerrors: %d\nduration: "
      "%.1fs\n---\n",
      seed, pages, fresh, changed, unchanged, errors, seconds));
}

// How often the status line is brought up to date while no page arrives.
constexpr std::chrono::seconds kStatusTick{1};

Error crawlForeground(const Startup& startup, Command& c, const Args& args, const CrawlFlags& flags,
                      base::StatusLine& status);

}  // namespace

research::CrawlRequest crawlRequest(const CrawlFlags& flags, const std::string& seed) {
  research::CrawlRequest req;
  req.seed = seed;
  research::SetOptions(req, research::kCrawlOptions, flags.options);
  return req;
}

Result<crawlSetup> openCrawl(const Startup& startup, const CrawlFlags& flags, bool record_json,
                             std::timed_mutex& lock) {
  auto opened = openFetchSession(startup, flags.fetch, *flags.json, *flags.no_cache, *flags.tag);
  if (!opened) return Fail(opened.error());
  crawlSetup set;
  set.session = std::move(*opened);
  const fetchSession& s = *set.session;
  set.deps.scraper = s.scraper.get();
  set.deps.pages = s.pages;
  set.deps.record = pageRecorder(startup, s.recorder.get(), record_json, s.scraper.get());
  set.deps.lock = &lock;
  return set;
}

Error runCrawl(const Startup& startup, Command& c, const Args& args, const CrawlFlags& flags) {
  std::string worker_id = startup.env.Get(kCrawlWorkerEnv);
  if (!worker_id.empty()) return runCrawlWorker(startup, c, args, worker_id, flags);
  const ops::Param& concurrency = ops::kCrawl.concurrency;
  if (Error e = checkConcurrency(concurrency, flags.options.flag(concurrency).i)) return e;
  if (*flags.background) {
    if (Error e = validateBackgroundCrawl(startup, flags.fetch, args[0])) return e;
    return runCrawlBackground(startup, c, args);
  }
  // On a terminal a status line shows the crawl going on; every other line
  // of standard error (warnings, the summary) goes above it, or after it is
  // cleared.
  base::StatusLine status({.sink = startup.deps.warn,
                           .terminal = startup.deps.warn_terminal,
                           .clock = startup.deps.steady});
  Startup shown = startup;
  shown.deps.warn = status.Sink();
  return crawlForeground(shown, c, args, flags, status);
}

namespace {

Error crawlForeground(const Startup& startup, Command& c, const Args& args, const CrawlFlags& flags,
                      base::StatusLine& status) {
  const bool js = *flags.json;
  research::CrawlRequest req = crawlRequest(flags, args[0]);
  std::timed_mutex mu;  // the results' lock: counters, recorder, output, summary
  auto set = openCrawl(startup, flags, js, mu);
  if (!set) return set.error();
  int64_t n_pages = 0, n_new = 0, n_unchanged = 0, n_errors = 0;
  bool first = true;
  bool summarized = false;
  std::ostream& out = c.Out();
  const base::TimePoint start = startup.deps.steady();
  research::ProgressMeter meter("crawl", "pages", 0, true, startup.deps.steady);
  auto summarize = [&] {  // under mu
    if (summarized) return;
    summarized = true;
    out.flush();
    status.Clear();
    double seconds = std::chrono::duration<double>(startup.deps.steady() - start).count();
    printCrawlSummary(startup.deps.warn, args[0], n_pages, n_new, 0, n_unchanged, n_errors,
                      seconds);
  };
  // Ended before Crawl returned: the summary of what was printed so far.
  auto last_words = startup.last_words->Add([&] {
    std::unique_lock<std::timed_mutex> l(mu, kLastWordsWait);
    if (!l.owns_lock()) return;  // a callback is stuck: no consistent counts to give
    summarize();
    (void)l.release();  // kept locked: the process ends next, and no page follows the summary
  });
  research::CrawlDeps& deps = set->deps;
  deps.warn = [&startup](const std::string& w) { startup.deps.warn("warn: " + w + "\n"); };
  deps.frontier = meter.Queue();
  auto onResult = [&](const crawl::Result& r) {  // under mu; the step records the page next
    if (!r.error.empty()) {
      n_errors++;
      startup.deps.warn(Sprintf("warn: %s: %s\n", r.url, r.error));
    }
    if (r.status == "new") n_new++;
    if (r.status == "unchanged") n_unchanged++;
    meter.Finished(!r.error.empty(), r.page.has_value());  // pages as the summary counts them
    // The status line is drawn only on a terminal: its text is made only then.
    const bool draw = startup.deps.warn_terminal;
    if (!r.page) {
      if (draw) status.Show(meter.Text());
      return;
    }
    n_pages++;
    if (startup.deps.out_terminal) status.Hide();
    if (js) {
      crawlJSONResult j{r.page->url, r.page->title, wordCount(r.page->markdown),
                        r.status,    r.source,      r.page->markdown};
      // A failed write is kept by the program's output, which cancels the
      // crawl; a failure other than a closed reader is reported at the end.
      (void)emitJSON(out, j);
    } else {
      // The separator goes out with the page: one write a page.
      (void)writeOut(out, crawlPageText(r, !first));
    }
    first = false;
    out.flush();
    if (draw) status.Show(meter.Text());
  };
  std::optional<base::Ticker> ticker;
  if (startup.deps.warn_terminal)
    ticker.emplace(c.Ctx(), kStatusTick, [&] { status.Show(meter.Text()); });
  research::CrawlOutcome got = research::Crawl(c.Ctx(), deps, req, onResult);
  ticker.reset();
  {
    std::lock_guard<std::timed_mutex> l(mu);
    summarize();
  }
  Error result = research::CrawlFailure(got.err, research::kCommandLine.crawl);
  if (!result)
    result = research::EmptyCrawlFailure(got, [](const Error& e) {
      return research::ScrapeFailure(e, research::kCommandLine.scrape);
    });
  if (!result) result = tagWriteFailure(set->session->recorder.get());
  return result;
}

}  // namespace

void addCrawlCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kCrawl.op);
  c.long_help =
      "BFS crawl from a seed URL, extracting clean markdown from each discovered page. Streams "
      "results as they are found.";
  c.args = exitArgs(ExactArgs(1));
  auto& f = c.Flags();
  CrawlFlags flags;
  const ops::CrawlOp& o = ops::kCrawl;
  flags.options.Declare(f, research::kCrawlOptions);
  flags.no_cache = lib::cli::BoolFlag(declareFlag(f, o.no_cache));
  flags.background = lib::cli::BoolFlag(declareFlag(f, o.background));
  flags.tag = lib::cli::StringFlag(declareFlag(f, o.tag));
  flags.fetch = declareFetchFlags(f, o.cookie_file, o.user_agent);
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.tag);
  c.run = withStartup(s, runCrawl, flags);

  auto& status = Sub(c, "status [id]", "Show background crawl status");
  status.args = exitArgs(MaximumNArgs(1));
  status.run = withStartup(s, runCrawlStatusCmd, root_flags);
  auto& stop = Sub(c, "stop <id>", "Stop a running background crawl");
  stop.args = exitArgs(ExactArgs(1));
  stop.run = withStartup(s, runCrawlStopCmd);
}

}  // namespace quarn::cmd
