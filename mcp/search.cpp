// The `search` tool: one backend, a federated search (multi) or a random
// pick with fallback (random); optionally every result page scraped.
#include "mcp/search.h"

#include <optional>

#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/args.h"
#include "mcp/server.h"
#include "ops/ops.h"
#include "research/kind.h"
#include "research/search.h"
#include "research/tag.h"

namespace quarn::mcp {

namespace json = lib::json;
namespace base = lib::base;

// The pointer argument only selects the overload and is not read. The record is built on the first
// call and shared afterwards. The fields made with optionArg all store into the one options
// member, while those made with argField have a member of their own.
const json::Record<SearchInput>& JsonRecord(const SearchInput*) {
  static const json::Record<SearchInput> r(
      "mcp.SearchInput",
      {
          argField(ops::kSearch.query, &SearchInput::query, 0),
          argField(ops::kSearch.backend, &SearchInput::backend, json::kOmitEmpty,
                   {{"names", settings::JoinNames(search::SelectableBackends())}}),
          optionArg(ops::kSearch.multi, &SearchInput::options),
          optionArg(ops::kSearch.random, &SearchInput::options),
          argField(ops::kSearch.limit, &SearchInput::limit),
          argField(ops::kSearch.searxng_url, &SearchInput::searxng_url),
          optionArg(ops::kSearch.scrape, &SearchInput::options),
          optionArg(ops::kSearch.trim, &SearchInput::options),
          optionArg(ops::kSearch.max_chars, &SearchInput::options),
          argField(ops::kSearch.tag, &SearchInput::tag),
      });
  return r;
}

// results is the one field without kOmitEmpty, so a search that finds nothing still writes its
// list.
const json::Record<SearchOutput>& JsonRecord(const SearchOutput*) {
  static const json::Record<SearchOutput> r(
      "mcp.SearchOutput", {
                              json::Field("warnings", &SearchOutput::warnings, json::kOmitEmpty),
                              json::Field("results", &SearchOutput::results),
                              json::Field("backend", &SearchOutput::backend, json::kOmitEmpty),
                              json::Field("errors", &SearchOutput::errors, json::kOmitEmpty),
                          });
  return r;
}

namespace {

std::map<std::string, std::string> errorMap(const std::vector<search::BackendError>& failures) {
  std::map<std::string, std::string> m;
  // Should a backend occur twice, its later failure replaces the earlier one.
  for (const auto& f : failures) m[f.backend] = f.err.Message();
  return m;
}

}  // namespace

// The input schema is derived first, and an error there returns before any tool has been added.
Error Server::registerSearchTool() {
  auto schema = lib::mcp::SchemaFor<SearchInput>();
  if (!schema) return schema.error();
  const ops::Operation& op = ops::kSearch.op;
  lib::mcp::ToolSpec tool_def;
  tool_def.name = std::string(op.name);
  tool_def.description = ops::Fill(op.tool_description, {{"names", search::DescriptionNames()}}) +
                         std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  tool_def.input_schema = std::move(*schema);
  // The handler keeps a plain pointer to this Server, which must outlive every call made through
  // mcp_.
  return mcp_->AddTool<SearchInput, SearchOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const SearchInput& in) { return handleSearch(ctx, in); });
}

// Checks the input, runs the search with optional scraping through callbacks, then builds the
// answer. Every check before the request is filled in returns early, so bad input reaches no
// backend.
Result<SearchOutput> Server::handleSearch(const Context& ctx, const SearchInput& in) const {
  Call call = withTagDiagnostics(ctx);
  if (in.query.empty())
    return Fail(
        research::Errorf(research::Kind::kInvalid, "%s is required", ops::Arg(ops::kSearch.query)));
  if (Error e = checkResearchTag(in.tag)) return Fail(e);
  // A limit of 0 means it was left out and takes the configured one; a negative limit is an error.
  auto limit = researchLimit(in.limit, cfg_->limit);
  if (!limit) return Fail(limit.error());

  research::SearchRequest req;
  req.query = in.query;
  req.backend = in.backend.empty() ? cfg_->backend : in.backend;
  // The line above merges a named backend with the configured one. This flag keeps them apart,
  // since only a named one conflicts with multi or random.
  req.backend_named = !in.backend.empty();
  research::SetOptions(req, research::kSearchOptions, in.options);
  req.limit = *limit;
  req.searxng_url = in.searxng_url;
  // req is moved from here; later code has to go through sreq.
  research::SearchScrapeRequest sreq{.search = std::move(req)};
  research::SetOptions(sreq, research::kSearchScrapeOptions, in.options);
  research::SearchScrapeSteps steps;
  steps.bookmark = [&](const std::vector<research::Bookmark>& hits) {
    recordResults(call, in.tag, hits);
  };
  // Declared outside the step because HitScraping holds a pointer into it, so the cache must live
  // until SearchThenScrape returns. A null pointer stands for no cache.
  std::optional<cache::Cache> cache;
  steps.open = [&]() -> Result<research::HitScraping> {
    cache = tagPageCache(call, false);
    return research::HitScraping{scraper_.get(), cache ? &*cache : nullptr};
  };
  steps.on_page = [&](size_t, const search::Hit& r, const scrape::Page& page, bool stored) {
    recordTag(call, in.tag, r.url, &page, stored);
  };
  // A page that fails keeps no content; the call goes on.
  steps.on_failure = [](size_t, const search::Hit&, const Error&) { return true; };
  // The steps refer to locals of this function and are used during this call only.
  research::SearchOutcome got =
      research::SearchThenScrape(call.ctx, sreq, *cfg_, deps_.search, research::kToolCalls, steps);
  // got.err fails the whole call, while got.failures lists backends that failed in a search that
  // still answered.
  if (got.err) return Fail(got.err);

  SearchOutput out;
  out.results = std::move(got.hits);
  out.backend = std::move(got.backend);
  out.errors = errorMap(got.failures);
  // Read after the search, when the bookmark steps have added their diagnostics, and before
  // fitAnswer, which may append its own warning.
  out.warnings = call.diags->values();
  // The fetched pages' text is bounded in the answer as a scrape's is.
  if (sreq.scrape) {
    std::vector<AnswerPage> pages;
    // These pointers lead into out.results, so the list must not grow or move before fitAnswer has
    // run.
    for (search::Hit& h : out.results) pages.push_back({{&h.content}, h.url});
    fitAnswer(out, std::move(pages), answer_budget_);
  }
  return out;
}

}  // namespace quarn::mcp
