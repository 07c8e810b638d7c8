/*
 * Turns the flags of the search command into one request, hands it to the research step with
 * callbacks for what the command line adds, and prints the hits in the chosen layout. runSearch
 * checks the limit first and the selection second, so a refused command ends before the search
 * starts. The callbacks share the fetch session: the open step fills it and the page step prints
 * through it while the search call is still running. Each text layout is built as one string and
 * written in one go, while JSON goes through emitJSON.
 */
#include "cmd/search.h"

#include <algorithm>
#include <memory>

#include "cmd/code.h"
#include "cmd/command.h"
#include "cmd/exit.h"
#include "cmd/frontmatter.h"
#include "cmd/root.h"
#include "lib/base/format.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "ops/ops.h"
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
  // The separator goes in front of each entry but the first: tavily failing with HTTP 500 and ddg
  // with blocked give "tavily (HTTP 500), ddg (blocked)".
  for (const auto& f : failures) {
    if (!out.empty()) out += ", ";
    out += Sprintf("%s (%v)", f.backend, f.err);
  }
  return out;
}

// One block per hit for the plain layouts, closed by a blank line, the last one included. Title
// and description go in as they are, so a newline in a title stays a newline here, unlike in
// minimalLine. found_in asks for the line naming the hit's backends, which the federated layout
// uses.
std::string resultLines(const std::vector<Hit>& results, bool found_in) {
  std::string out;
  for (const auto& r : results) {
    out += Sprintf("%s\n  %s\n", r.title, r.url);
    // Without this test a hit with no description would show a line of two spaces.
    if (!r.description.empty()) out += Sprintf("  %s\n", r.description);
    if (found_in && !r.backends.empty())
      out += Sprintf("  found in: %s\n", lib::base::Join(r.backends, ", "));
    out += "\n";
  }
  return out;
}

// The url, title and description columns, without a newline, because printMultiResults still
// appends a fourth column. minimalField folds whitespace to single spaces, so a title such as "a",
// tab, "b" becomes "a b" and can't shift the columns.
std::string minimalLine(const Hit& r) {
  return Sprintf("%s\t%s\t%s", r.url, minimalField(r.title), minimalField(r.description));
}

searchStyle styleOf(const SearchFlags& flags) {
  searchStyle s;
  s.json = *flags.json;
  s.minimal = *flags.result.minimal;
  research::SearchScrapeRequest fetch;
  // The fetch options are read into a scratch request through the same table that addSearchCommand
  // declares them from. Only the three fields the style needs are kept.
  research::SetOptions(fetch, research::kSearchScrapeOptions, flags.options);
  s.scrape = fetch.scrape;
  s.trim = fetch.trim;
  s.max_chars = fetch.max_chars;
  return s;
}

// The outcome as the single-backend layout reads it, the chain's failures
// warned whether or not the search then succeeded.
backendAnswer answerOf(research::SearchOutcome got, const lib::base::TextSink& warn, bool json) {
  warnFailures(warn, json, got.failures);
  return backendAnswer{std::move(got.hits), std::move(got.backend), std::move(got.err)};
}

}  // namespace

// Always warns in the plain "warn: id: error" form, since json is passed as false. The caller gets
// the search's error inside the answer, not printed.
backendAnswer runBackendSearch(const Context& ctx, const search::Searcher& searcher,
                               const std::string& query, int limit,
                               const lib::base::TextSink& warn) {
  return answerOf(research::SearchWith(ctx, searcher, query, limit), warn, false);
}

Error printResults(std::ostream& out, const searchStyle& style, const std::string& query,
                   const std::string& backend, const std::vector<Hit>& results) {
  // JSON is the bare list of hits: query, backend and count appear only in the plain header. The
  // error returned here can only come from emitJSON, because the result of writing text is
  // dropped.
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
    // The failures and members are shown in this layout alone; the JSON and minimal forms leave
    // them out.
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
    // A member counts as answered when no failure carries its name, even if it brought no hits.
    // Members brave, tavily, exa, ddg with tavily and ddg failed give "brave, exa", in member
    // order.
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

// Like the header of printResults plus a line for the backends that failed, which is left out when
// there were none. The hits carry no "found in" line.
void printRandomPlain(std::ostream& out, const std::string& query, const std::string& backend,
                      const std::vector<Hit>& results, const std::vector<BackendError>& failures) {
  std::string text = Sprintf("---\nquery: %s\nbackend: %s\n", query, backend);
  if (!failures.empty()) text += Sprintf("failed: %s\n", failedList(failures));
  text += Sprintf("result_count: %d\n---\n", results.size());
  text += resultLines(results, false);
  (void)writeOut(out, text);
}

namespace {

// Prints one fetched page (--scrape), after the recorder's bookmark write.
void printScrapedPage(const Startup& startup, std::ostream& out, const scrape::Scraper& scraper,
                      const tagWriter* recorder, const searchStyle& style, size_t k, const Hit& r,
                      const scrape::Page& page, bool stored) {
  // The recorder runs before the JSON return, so a JSON run records its pages too; their output
  // comes at the end, from scrapedEnd.
  record(startup, recorder, style.json, &scraper, r.url, &page, stored);
  if (style.json) return;
  // The text shown comes from the hit's content, while the title and fetched URL come from the
  // page.
  const std::string& body = r.content;
  std::string text;
  if (style.minimal) {
    text = Sprintf("%s\t%s\t%s\n", r.url, minimalField(page.title), minimalField(firstLine(body)));
  } else {
    // k is the hit's index: page 0 starts without a blank line, later ones are set apart by one.
    if (k != 0) text = "\n";
    text += Sprintf("---\nurl: %s\n", yamlValue(r.url));
    if (!page.fetched_url.empty())
      text += Sprintf("fetched_url: %s\n", yamlValue(page.fetched_url));
    text += Sprintf("title: %s\nwords: %d\n---\n", yamlValue(page.title), wordCount(body));
    text += body + "\n";
  }
  (void)writeOut(out, text);
}

// A page that could not be fetched is a warning and the run goes on, unless
// the run was interrupted: what completed is printed, then the cancellation.
research::HitFailureFunc scrapeFailureWarning(const Startup& startup, const Context& ctx) {
  // startup is held by reference and must outlive the returned function; ctx is copied. Returning
  // false ends the run, and testing ctx first keeps an interruption from being reported as a
  // failed page.
  return [&startup, ctx](size_t, const Hit& r, const Error& err) {
    if (ctx.Err()) return false;
    startup.deps.warn(Sprintf("warn: failed to scrape %s: %v\n", r.url, err));
    return true;
  };
}

// The end of --scrape: the JSON of every hit, or the interruption.
Error scrapedEnd(const Context& ctx, std::ostream& out, const std::vector<Hit>& results,
                 const searchStyle& style) {
  // The JSON is written before the context is checked, so an interrupted run still shows the hits
  // it has. The interruption then takes precedence over a printing error.
  Error printed = style.json ? emitJSON(out, results) : Error();
  if (Error err = ctx.Err()) return err;
  return printed;
}

}  // namespace

std::vector<std::string> parseMultiNames(std::string_view value) {
  return research::CleanBackendNames(lib::base::Split(value, ","));
}

bool looksLikeBackendList(std::string_view query) {
  // A lone backend name such as "brave" is also an ordinary query, so a comma is required.
  if (query.find(',') == std::string_view::npos) return false;
  const auto known = search::AvailableBackends();
  for (const auto& piece : lib::base::Split(query, ",")) {
    std::string name(TrimSpace(piece));
    // One unknown piece settles it. "espresso, grinder" is a query, and "brave," fails too because
    // its last piece is empty. Case counts, as the names are compared exactly.
    if (std::find(known.begin(), known.end(), name) == known.end()) return false;
  }
  return true;
}

Error selectionError(const research::SearchRequest& req, const std::string& raw,
                     const std::string& query) {
  using research::Kind;
  // Contradictions and bad names are reported first, in the command line's spelling of the flags;
  // the hint about a missing '=' is considered only for a selection that passed.
  if (Error err =
          research::SelectionError(research::CheckSelection(req), research::kCommandLine.spelling))
    return err;
  if (!req.multi && !req.random) return {};
  // A bare --multi or --random takes no value: the list meant for it became
  // the query.
  const std::string flag = req.multi ? "multi" : "random";
  // The bare flag reads as "all", so `--multi brave,exa` arrives as raw "all" with the query
  // "brave,exa".
  if (raw == "all" && looksLikeBackendList(query))
    return research::Errorf(Kind::kInvalid,
                            "--%s needs '=' for a backend list: did you mean --%s=%s?", flag, flag,
                            query);
  return {};
}

Error runSearch(const Startup& startup, Command& c, const Args& args, const SearchFlags& flags) {
  // Every word is part of the query, as with docs: `quarn search widget gears`.
  const std::string query =
      lib::base::Join(std::vector<std::string>(args.begin(), args.end()), " ");
  const searchStyle style = styleOf(flags);
  // Checked before the selection, so `-l 0 --multi=all` is refused for its limit.
  auto limit = limitFlag(flags.result.limit);
  if (!limit) return limit.error();

  research::SearchRequest req;
  req.query = query;
  req.backend = *flags.backend;
  // The value alone can't tell a default from a choice: `-b auto` next to --multi must be refused
  // even where auto is the default.
  req.backend_named = flags.backend.changed();
  research::SetOptions(req, research::kSearchOptions, flags.options);
  req.limit = *limit;
  req.searxng_url = *flags.searxng_url;
  // Must follow SetOptions, which fills multi and random. With neither set this picks random,
  // harmlessly, because selectionError returns before it looks at the raw value.
  const ops::Param& list = req.multi ? ops::kSearch.multi : ops::kSearch.random;
  if (Error err = selectionError(req, flags.options.flag(list).s, query)) return err;

  const lib::base::TextSink& warn = startup.deps.warn;
  // Worked out before req is moved into sreq below; from there on the request is read through
  // asked.
  const bool selecting = req.multi || req.random;
  research::SearchScrapeRequest sreq{.search = std::move(req),
                                     .scrape = style.scrape,
                                     .trim = style.trim,
                                     .max_chars = style.max_chars};
  // The --scrape session, opened once the hits are recorded and closed when
  // the command ends.
  std::unique_ptr<fetchSession> session;
  // The steps capture locals by reference, so they are usable only until this function returns.
  research::SearchScrapeSteps steps;
  // The chain's failures are warned whether or not the search then
  // succeeded; a federated or random search's only when it did.
  steps.searched = [&](const research::SearchOutcome& got) {
    if (!selecting || !got.err) warnFailures(warn, style.json, got.failures);
  };
  steps.bookmark = [&](const std::vector<research::Bookmark>& hits) {
    tagResults(startup, *flags.json, *flags.result.tag, flags.fetch, hits);
  };
  steps.open = [&]() -> Result<research::HitScraping> {
    auto opened = openFetchSession(startup, flags.fetch, *flags.json, false, *flags.result.tag);
    if (!opened) return Fail(opened.error());
    session = std::move(*opened);
    // These are plain pointers into the session, which is why it lives in the function's scope and
    // not in this step. A session without a page recorder passes null.
    return research::HitScraping{session->scraper.get(),
                                 session->pages ? &session->pages : nullptr};
  };
  steps.on_page = [&](size_t k, const Hit& r, const scrape::Page& page, bool stored) {
    // Dereferences the session, so the open step must have succeeded before a page arrives.
    printScrapedPage(startup, c.Out(), *session->scraper, session->recorder.get(), style, k, r,
                     page, stored);
  };
  steps.on_failure = scrapeFailureWarning(startup, c.Ctx());
  research::SearchOutcome got = research::SearchThenScrape(
      c.Ctx(), sreq, startup.config, startup.deps.search, research::kCommandLine, steps);
  const research::SearchRequest& asked = sreq.search;
  if (got.err) return got.err;
  // A searcher that isn't the automatic chain leaves the backend empty; with `-b ddg` the header
  // then says ddg. A federated or random search keeps what it reported.
  if (!selecting && got.backend.empty()) got.backend = asked.backend;
  // JSON names the backend that answered on each result, as the fused
  // results of --multi name theirs.
  if (style.json && !asked.multi)
    for (auto& h : got.hits)
      if (h.backends.empty()) h.backends = {got.backend};
  // Text pages were already printed one by one through on_page, so only the JSON or the
  // interruption is left.
  if (style.scrape) return scrapedEnd(c.Ctx(), c.Out(), got.hits, style);
  if (asked.multi)
    return printMultiResults(c.Out(), style, query, got.hits, got.failures, got.members);
  // Only the plain random layout has a place for failures; random JSON and minimal output go on to
  // printResults.
  if (asked.random && !style.json && !style.minimal) {
    printRandomPlain(c.Out(), query, got.backend, got.hits, got.failures);
    return {};
  }
  return printResults(c.Out(), style, query, got.backend, got.hits);
}

// Declares the flags and binds the action. s is captured by reference and has to outlive the
// command tree.
void addSearchCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kSearch.op);
  c.long_help = "Search the web using " + s.search_description_names +
                " (default: the configured backend; auto if unset).\n\nAdd --scrape to fetch and "
                "extract full content from results. Use --multi to query and rank-fuse several "
                "providers, or --random to shuffle providers and stop at the first successful "
                "response. --multi, --random, and --backend are mutually exclusive.";
  c.args = exitArgs(MinimumNArgs(1));
  auto& f = c.Flags();
  auto selectable = selectableBackends(s);
  SearchFlags flags;
  const ops::SearchOp& o = ops::kSearch;
  flags.backend = declareBackendFlag(f, o.backend, s.backend, "search backend", selectable);
  flags.result = declareResultFlags(f, o.limit, o.tag, o.minimal, s.limit, "url/title/snippet");
  // Both option tables are declared into the same OptionFlags, from which styleOf and runSearch
  // each read their own part.
  flags.options.Declare(f, research::kSearchScrapeOptions);
  flags.searxng_url = declareStringFlag(f, o.searxng_url, s.searxng_url);
  flags.options.Declare(f, research::kSearchOptions);
  flags.fetch = declareFetchFlags(f, o.cookie_file, o.user_agent);
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.result.tag);
  // The handles are copied into the action here, so each one must be assigned above this line; a
  // later assignment wouldn't reach the copy.
  c.run = [&s, flags](Command& c, const Args& a) { return runSearch(s, c, a, flags); };
}

}  // namespace quarn::cmd
