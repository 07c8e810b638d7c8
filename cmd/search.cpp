#include "cmd/search.h"

#include <algorithm>
#include <memory>

#include "cmd/code.h"
#include "cmd/exit.h"
#include "cmd/frontmatter.h"
#include "cmd/root.h"
#include "lib/base/format.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "research/kind.h"
#include "research/tag.h"
#include "scrape/scrape.h"

namespace quarn::cmd {

namespace {

using lib::base::Sprintf;
using search::BackendError;
using Hit = search::Hit;

// Each failed backend on standard error: "warn: id: error", or with json a
// {"warning":{"backend","code":"backend_failed","message"}} line that a
// script can read beside the JSON results.
void warnFailures(const lib::base::TextSink& warn, bool json,
                  const std::vector<BackendError>& failures) {
  for (const auto& f : failures) {
    if (json)
      codeDiagnostic(warn, true, "backend_failed", f.backend, f.err.Message());
    else
      warn(Sprintf("warn: %s: %v\n", f.backend, f.err));
  }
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
  const SearchFlags& flags;
  std::string query;
  searchStyle style;
};

searchStyle styleOf(const SearchFlags& flags) {
  searchStyle s;
  s.json = *flags.json;
  s.minimal = *flags.minimal;
  s.trim = *flags.trim;
  s.max_chars = clampInt(*flags.max_chars);
  return s;
}

// --scrape: scraper, page cache and recorder, closed in the order recorder,
// cache, scraper on every way out.
Error scrapeResults(const searchRun& run, std::vector<Hit> results) {
  auto built = newScraper(run.startup, run.flags.fetch);
  if (!built) return built.error();
  std::shared_ptr<scrape::Scraper> scraper = *built;
  cache::Cache pages = newPageCache(run.startup, *run.flags.json, false);
  tagWriterPtr recorder = newTagWriter(run.startup, *run.flags.json, *run.flags.tag, pages);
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

// The outcome as the single-backend layout reads it, the chain's failures
// warned whether or not the search then succeeded.
backendAnswer answerOf(research::SearchOutcome got, const lib::base::TextSink& warn, bool json) {
  warnFailures(warn, json, got.failures);
  return backendAnswer{std::move(got.hits), std::move(got.backend), std::move(got.err)};
}

}  // namespace

backendAnswer runBackendSearch(const Context& ctx, const search::Searcher& searcher,
                               const std::string& query, int limit,
                               const lib::base::TextSink& warn) {
  return answerOf(research::SearchWith(ctx, searcher, query, limit), warn, false);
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
  auto on_page = [&](size_t k, const Hit& r, const scrape::Page& page, bool stored) {
    record(startup, recorder, style.json, &scraper, r.url, &page, stored);
    if (style.json) return;
    const std::string& body = r.content;
    std::string text;
    if (style.minimal) {
      text =
          Sprintf("%s\t%s\t%s\n", r.url, minimalField(page.title), minimalField(firstLine(body)));
    } else {
      if (k != 0) text = "\n";
      text += Sprintf("---\nurl: %s\n", yamlValue(r.url));
      if (!page.fetched_url.empty())
        text += Sprintf("fetched_url: %s\n", yamlValue(page.fetched_url));
      text += Sprintf("title: %s\nwords: %d\n---\n", yamlValue(page.title), wordCount(body));
      text += body + "\n";
    }
    (void)writeOut(out, text);
  };
  auto on_failure = [&](size_t, const Hit& r, const Error& err) {
    if (ctx.Err()) return false;  // interrupted: what completed is printed, then the cancellation
    startup.deps.warn(Sprintf("warn: failed to scrape %s: %v\n", r.url, err));
    return true;
  };
  research::ScrapeHits(ctx, scraper, pages ? &pages : nullptr, results, style.trim, style.max_chars,
                       on_page, on_failure);
  Error printed = style.json ? emitJSON(out, results) : Error();
  if (Error err = ctx.Err()) return err;
  return printed;
}

std::vector<std::string> parseMultiNames(std::string_view value) {
  return research::CleanBackendNames(lib::base::Split(value, ","));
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

Error selectionError(const research::SearchRequest& req, const std::string& raw,
                     const std::string& query) {
  using research::Kind;
  using research::SelectionFault;
  const research::SelectionCheck check = research::CheckSelection(req);
  switch (check.fault) {
    case SelectionFault::kNone:
      break;
    case SelectionFault::kMultiAndRandom:
      return research::Errorf(Kind::kInvalid, "--multi and --random are mutually exclusive");
    case SelectionFault::kWithBackend:
      return research::Errorf(Kind::kInvalid, "--%s and --backend are mutually exclusive",
                              check.selector);
    case SelectionFault::kAllMixed:
      return research::Errorf(Kind::kInvalid,
                              "--%s: \"all\" cannot be combined with other backend names",
                              check.selector);
  }
  if (!req.multi && !req.random) return {};
  const std::string flag = req.multi ? "multi" : "random";
  if (raw == "all" && looksLikeBackendList(query))
    return research::Errorf(Kind::kInvalid,
                            "--%s needs '=' for a backend list: did you mean --%s=%s?", flag, flag,
                            query);
  return {};
}

Error runSearch(const Startup& startup, Command& c, const Args& args, const SearchFlags& flags) {
  // Every word is part of the query, as with docs: `quarn search widget gears`.
  searchRun run{startup, c, flags,
                lib::base::Join(std::vector<std::string>(args.begin(), args.end()), " "),
                styleOf(flags)};
  auto limit = limitFlag(flags.limit);
  if (!limit) return limit.error();

  research::SearchRequest req;
  req.query = run.query;
  req.backend = *flags.backend;
  req.backend_named = flags.backend.changed();
  if (flags.multi.changed()) req.multi = lib::base::Split(*flags.multi, ",");
  if (flags.random.changed()) req.random = lib::base::Split(*flags.random, ",");
  req.limit = *limit;
  req.searxng_url = *flags.searxng_url;
  if (Error err = selectionError(req, req.multi ? *flags.multi : *flags.random, run.query))
    return err;

  const lib::base::TextSink& warn = startup.deps.warn;
  research::SearchOutcome got = research::Search(c.Ctx(), req, startup.config, startup.deps.search);
  if (req.multi || req.random) {
    if (got.err) return commandFailure(got.err);
    warnFailures(warn, run.style.json, got.failures);
  } else {
    backendAnswer answer = answerOf(std::move(got), warn, run.style.json);
    if (answer.err) return commandFailure(answer.err);
    got.hits = std::move(answer.results);
    got.backend = answer.backend.empty() ? req.backend : answer.backend;
  }
  // JSON names the backend that answered on each result, as the fused
  // results of --multi name theirs.
  if (run.style.json && !req.multi)
    for (auto& h : got.hits)
      if (h.backends.empty()) h.backends = {got.backend};
  tagResults(startup, *flags.json, *flags.tag, flags.fetch, research::Bookmarks(got.hits));
  if (*flags.scrape) return scrapeResults(run, std::move(got.hits));
  if (req.multi)
    return printMultiResults(c.Out(), run.style, run.query, got.hits, got.failures, got.members);
  if (req.random && !run.style.json && !run.style.minimal) {
    printRandomPlain(c.Out(), run.query, got.backend, got.hits, got.failures);
    return {};
  }
  return printResults(c.Out(), run.style, run.query, got.backend, got.hits);
}

}  // namespace quarn::cmd
