#include "cmd/search.h"

#include <algorithm>
#include <climits>
#include <memory>

#include "cmd/exit.h"
#include "cmd/frontmatter.h"
#include "cmd/root.h"
#include "extract/post.h"
#include "lib/base/format.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "scrape/scrape.h"
#include "search/multi.h"

namespace quarn::cmd {

namespace {

using lib::base::Sprintf;
using search::BackendError;
using Hit = search::Hit;

void warnFailures(const lib::base::TextSink& warn, const std::vector<BackendError>& failures) {
  for (const auto& f : failures) warn(Sprintf("warn: %s: %v\n", f.backend, f.err));
}

// "id (error), ..." of the plain headers.
std::string failedList(const std::vector<BackendError>& failures) {
  std::string out;
  for (const auto& f : failures) {
    if (!out.empty()) out += ", ";
    out += Sprintf("%s (%v)", f.backend, f.err);
  }
  return out;
}

std::string resultLines(const std::vector<Hit>& results, bool found_in) {
  std::string out;
  for (const auto& r : results) {
    out += Sprintf("%s\n  %s\n", r.title, r.url);
    if (!r.description.empty()) out += Sprintf("  %s\n", r.description);
    if (found_in && !r.backends.empty())
      out += Sprintf("  found in: %s\n", lib::base::Join(r.backends, ", "));
    out += "\n";
  }
  return out;
}

std::string minimalLine(const Hit& r) {
  return Sprintf("%s\t%s\t%s", r.url, minimalField(r.title), minimalField(r.description));
}

// What the result-printing tail of every path needs.
struct searchRun {
  const Startup& startup;
  Command& c;
  std::string query;
  searchStyle style;
  bool scrape = false;
};

searchStyle styleOf(Command& c) {
  searchStyle s;
  s.json = jsonFlag(c);
  s.minimal = c.GetBool("minimal");
  s.trim = c.GetBool("trim");
  s.max_chars = clampInt(c.GetInt("max-chars"));
  return s;
}

// --scrape: scraper, page cache and recorder, closed in the order recorder,
// cache, scraper on every way out.
Error scrapeResults(const searchRun& run, std::vector<Hit> results) {
  auto built = newScraper(run.startup, run.c);
  if (!built) return built.error();
  std::shared_ptr<scrape::Scraper> scraper = *built;
  cache::Cache pages = newPageCache(run.startup, run.c, false);
  tagWriterPtr recorder = newTagWriter(run.startup, run.c, run.c.GetString("tag"), pages);
  struct Closer {
    std::shared_ptr<scrape::Scraper>& s;
    cache::Cache& pages;
    tagWriterPtr& w;
    ~Closer() {
      if (w) w->Close();
      pages.Close();
      s->Close();
    }
  } closer{scraper, pages, recorder};
  return searchScrape(run.startup, run.c.Ctx(), run.c.Out(), std::move(results), *scraper, pages,
                      recorder.get(), run.style);
}

Error runMultiSearch(const searchRun& run, int limit) {
  auto names = resolveSelectorNames(run.c, "multi", run.query);
  if (!names) return names.error();
  auto m = search::NewMultiFromConfig(run.startup.config, *names, run.c.GetString("searxng-url"),
                                      run.startup.deps.search);
  if (!m) return backendErr(m.error(), search::ErrUnknownBackend);
  auto got = m->Search(run.c.Ctx(), run.query, limit);
  if (got.err) return exitErrf(4, "search failed: %w", got.err);
  warnFailures(run.startup.deps.warn, got.failures);
  tagResults(run.startup, run.c, searchTaggable(got.results));
  if (run.scrape) return scrapeResults(run, std::move(got.results));
  return printMultiResults(run.c.Out(), run.style, run.query, got.results, got.failures,
                           m->Names());
}

Error runRandomSearch(const searchRun& run, int limit) {
  auto names = resolveSelectorNames(run.c, "random", run.query);
  if (!names) return names.error();
  auto r = search::NewRandomFromConfig(run.startup.config, *names, run.c.GetString("searxng-url"),
                                       run.startup.deps.search);
  if (!r) return backendErr(r.error(), search::ErrUnknownBackend);
  auto got = r->Search(run.c.Ctx(), run.query, limit);
  if (got.err) return exitErrf(4, "search failed: %w", got.err);
  warnFailures(run.startup.deps.warn, got.failures);
  tagResults(run.startup, run.c, searchTaggable(got.results));
  if (run.scrape) return scrapeResults(run, std::move(got.results));
  if (run.style.json || run.style.minimal)
    return printResults(run.c.Out(), run.style, run.query, got.backend, got.results);
  printRandomPlain(run.c.Out(), run.query, got.backend, got.results, got.failures);
  return {};
}

}  // namespace

std::vector<taggableResult> searchTaggable(const std::vector<Hit>& results) {
  std::vector<taggableResult> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back({r.url, r.title, r.description});
  return out;
}

Result<search::SearcherPtr> newSearcher(const Startup& startup, Command& c,
                                        const std::string& name) {
  auto s =
      search::NewFromConfig(startup.config, name, c.GetString("searxng-url"), startup.deps.search);
  if (!s) return Fail(backendErr(s.error(), search::ErrUnknownBackend));
  return *s;
}

backendAnswer runBackendSearch(const Context& ctx, const search::Searcher& searcher,
                               const std::string& query, int limit,
                               const lib::base::TextSink& warn) {
  backendAnswer a;
  if (auto* sel = dynamic_cast<const search::SelectingSearcher*>(&searcher)) {
    auto got = sel->SearchSelect(ctx, query, limit);
    warnFailures(warn, got.failures);
    a.results = std::move(got.results);
    a.backend = std::move(got.backend);
    a.err = std::move(got.err);
    return a;
  }
  auto got = searcher.Search(ctx, query, limit);
  if (got)
    a.results = std::move(*got);
  else
    a.err = got.error();
  return a;
}

Error printResults(std::ostream& out, const searchStyle& style, const std::string& query,
                   const std::string& backend, const std::vector<Hit>& results) {
  if (style.json) return emitJSON(out, results);
  std::string text;
  if (style.minimal) {
    for (const auto& r : results) text += minimalLine(r) + "\n";
  } else {
    text = Sprintf("---\nquery: %s\nbackend: %s\nresult_count: %d\n---\n", query, backend,
                   results.size());
    text += resultLines(results, false);
  }
  (void)writeOut(out, text);
  return {};
}

Error printMultiResults(std::ostream& out, const searchStyle& style, const std::string& query,
                        const std::vector<Hit>& results, const std::vector<BackendError>& failures,
                        const std::vector<std::string>& members) {
  if (style.json) return emitJSON(out, results);
  if (!style.minimal) {
    printMultiPlain(out, query, results, failures, members);
    return {};
  }
  std::string text;
  for (const auto& r : results)
    text += minimalLine(r) + "\t" + lib::base::Join(r.backends, ",") + "\n";
  (void)writeOut(out, text);
  return {};
}

void printMultiPlain(std::ostream& out, const std::string& query, const std::vector<Hit>& results,
                     const std::vector<BackendError>& failures,
                     const std::vector<std::string>& members) {
  std::vector<std::string> answered;
  for (const auto& m : members) {
    bool failed = std::any_of(failures.begin(), failures.end(),
                              [&](const BackendError& f) { return f.backend == m; });
    if (!failed) answered.push_back(m);
  }
  std::string text =
      Sprintf("---\nquery: %s\nbackends: %s\n", query, lib::base::Join(answered, ", "));
  if (!failures.empty()) text += Sprintf("failed: %s\n", failedList(failures));
  text += Sprintf("result_count: %d\n---\n", results.size());
  text += resultLines(results, true);
  (void)writeOut(out, text);
}

void printRandomPlain(std::ostream& out, const std::string& query, const std::string& backend,
                      const std::vector<Hit>& results, const std::vector<BackendError>& failures) {
  std::string text = Sprintf("---\nquery: %s\nbackend: %s\n", query, backend);
  if (!failures.empty()) text += Sprintf("failed: %s\n", failedList(failures));
  text += Sprintf("result_count: %d\n---\n", results.size());
  text += resultLines(results, false);
  (void)writeOut(out, text);
}

Error searchScrape(const Startup& startup, const Context& ctx, std::ostream& out,
                   std::vector<Hit> results, scrape::Scraper& scraper, const cache::Cache& pages,
                   const tagWriter* recorder, const searchStyle& style) {
  const scrape::PageCache* pc = pages ? &pages : nullptr;
  for (size_t k = 0; k < results.size(); k++) {
    Hit& r = results[k];
    auto got = scraper.CachedScrape(ctx, pc, r.url);
    if (!got) {
      if (ctx.Err()) break;  // interrupted: what completed is printed, then the cancellation
      startup.deps.warn(Sprintf("warn: failed to scrape %s: %v\n", r.url, got.error()));
      continue;
    }
    const scrape::Page* page = &got->page;
    record(startup, recorder, style.json, &scraper, r.url, page, got->stored);
    std::string body = extract::PostProcess(page->markdown, style.trim, style.max_chars);
    if (style.json) {
      if (!page->fetched_url.empty()) r.fetched_url = page->fetched_url;
      r.content = std::move(body);
      continue;
    }
    std::string text;
    if (style.minimal) {
      text =
          Sprintf("%s\t%s\t%s\n", r.url, minimalField(page->title), minimalField(firstLine(body)));
    } else {
      if (k != 0) text = "\n";
      text += Sprintf("---\nurl: %s\n", yamlValue(r.url));
      if (!page->fetched_url.empty())
        text += Sprintf("fetched_url: %s\n", yamlValue(page->fetched_url));
      text += Sprintf("title: %s\nwords: %d\n---\n", yamlValue(page->title), wordCount(body));
      text += body + "\n";
    }
    (void)writeOut(out, text);
  }
  Error printed = style.json ? emitJSON(out, results) : Error();
  if (Error err = ctx.Err()) return err;
  return printed;
}

std::vector<std::string> parseMultiNames(std::string_view value) {
  std::vector<std::string> out;
  for (const auto& piece : lib::base::Split(value, ",")) {
    std::string name(TrimSpace(piece));
    if (name.empty() || std::find(out.begin(), out.end(), name) != out.end()) continue;
    out.push_back(std::move(name));
  }
  return out;
}

bool looksLikeBackendList(std::string_view query) {
  if (query.find(',') == std::string_view::npos) return false;
  const auto known = search::AvailableBackends();
  for (const auto& piece : lib::base::Split(query, ",")) {
    std::string name(TrimSpace(piece));
    if (std::find(known.begin(), known.end(), name) == known.end()) return false;
  }
  return true;
}

Result<std::vector<std::string>> resolveSelectorNames(Command& c, const std::string& flag,
                                                      const std::string& query) {
  if (c.Changed("backend"))
    return Fail(exitErrf(2, "--%s and --backend are mutually exclusive", flag));
  const std::string raw = c.GetString(flag);
  auto names = parseMultiNames(raw);
  if (names.size() > 1 && std::find(names.begin(), names.end(), "all") != names.end())
    return Fail(exitErrf(2, "--%s: \"all\" cannot be combined with other backend names", flag));
  if (names.empty()) names = {"all"};
  if (raw == "all" && looksLikeBackendList(query))
    return Fail(
        exitErrf(2, "--%s needs '=' for a backend list: did you mean --%s=%s?", flag, flag, query));
  return names;
}

Error runSearch(const Startup& startup, Command& c, const Args& args) {
  // Every word is part of the query, as with docs: `quarn search widget gears`.
  searchRun run{startup, c,
                lib::base::Join(std::vector<std::string>(args.begin(), args.end()), " "),
                styleOf(c), c.GetBool("scrape")};
  auto checked_limit = limitFlag(c);
  if (!checked_limit) return checked_limit.error();
  const int limit = *checked_limit;

  const bool multi = c.Changed("multi"), random = c.Changed("random");
  if (multi && random) return exitErrf(2, "--multi and --random are mutually exclusive");
  if (multi) return runMultiSearch(run, limit);
  if (random) return runRandomSearch(run, limit);

  const std::string backend = c.GetString("backend");
  auto searcher = newSearcher(startup, c, backend);
  if (!searcher) return searcher.error();
  backendAnswer got = runBackendSearch(c.Ctx(), **searcher, run.query, limit, startup.deps.warn);
  if (got.err) return exitErrf(4, "search failed: %w", got.err);
  tagResults(startup, c, searchTaggable(got.results));
  if (run.scrape) return scrapeResults(run, std::move(got.results));
  return printResults(c.Out(), run.style, run.query, got.backend.empty() ? backend : got.backend,
                      got.results);
}

}  // namespace quarn::cmd
