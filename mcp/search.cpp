// The `search` tool: one backend, a federated search (multi) or a random
// pick with fallback (random); optionally every result page scraped.
#include "mcp/search.h"

#include <optional>

#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/server.h"
#include "research/kind.h"
#include "research/search.h"
#include "research/tag.h"

namespace quarn::mcp {

namespace json = lib::json;
namespace base = lib::base;

const json::Record<SearchInput>& JsonRecord(const SearchInput*) {
  static const json::Record<SearchInput> r(
      "mcp.SearchInput",
      {
          json::Field("query", &SearchInput::query, 0, "the search query"),
          json::Field("backend", &SearchInput::backend, json::kOmitEmpty,
                      "search backend (default: the configured backend)"),
          json::Field("multi", &SearchInput::multi, json::kOmitEmpty,
                      "federated search: backends to query and rank-fuse (reciprocal rank "
                      "fusion), e.g. [\"brave\",\"ddg\"]; use [\"all\"] for every usable backend; "
                      "mutually exclusive with backend and random; results gain a backends field "
                      "showing which engines returned each"),
          json::Field("random", &SearchInput::random, json::kOmitEmpty,
                      "random provider selection with sequential fallback on errors, e.g. "
                      "[\"brave\",\"ddg\"]; use [\"all\"] for every usable backend; mutually "
                      "exclusive with backend and multi"),
          json::Field("limit", &SearchInput::limit, json::kOmitEmpty,
                      "max number of results (default: the configured limit)"),
          json::Field("searxng_url", &SearchInput::searxng_url, json::kOmitEmpty,
                      "override the configured SearXNG instance URL (searxng backend only)"),
          json::Field("scrape", &SearchInput::scrape, json::kOmitEmpty,
                      "also fetch each result URL and fill its content field with extracted "
                      "markdown"),
          json::Field("trim", &SearchInput::trim, json::kOmitEmpty,
                      "strip markdown formatting from scraped content, keep text only (with "
                      "scrape)"),
          json::Field("max_chars", &SearchInput::max_chars, json::kOmitEmpty,
                      "truncate each result's scraped content to N characters (with scrape; 0 = "
                      "disabled)"),
          json::Field("tag", &SearchInput::tag, json::kOmitEmpty,
                      "record each result under this tag; with scrape the entry gets the "
                      "fetched page's title and description"),
      });
  return r;
}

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
  for (const auto& f : failures) m[f.backend] = f.err.Message();
  return m;
}

}  // namespace

Error Server::registerSearchTool() {
  auto schema = lib::mcp::InputSchema<SearchInput>(
      {{"backend", "search backend: " + config::model::JoinNames(search::SelectableBackends()) +
                       " (default: the configured backend)"}});
  if (!schema) return schema.error();
  lib::mcp::ToolSpec tool_def;
  tool_def.name = "search";
  tool_def.description =
      "Search the web using " + search::DescriptionNames() +
      " (default: the configured backend) and return results (title, url, description). "
      "Set scrape=true to also fetch each result and include its content as markdown. "
      "Set multi to query several backends at once and rank-fuse the results, or random to "
      "shuffle providers and fall back sequentially on errors." +
      std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  tool_def.input_schema = std::move(*schema);
  return mcp_->AddTool<SearchInput, SearchOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const SearchInput& in) { return handleSearch(ctx, in); });
}

Result<SearchOutput> Server::handleSearch(const Context& ctx, const SearchInput& in) const {
  Call call = withTagDiagnostics(ctx);
  if (in.query.empty())
    return Fail(research::Errorf(research::Kind::kInvalid, "query is required"));
  if (Error e = checkResearchTag(in.tag)) return Fail(e);
  auto limit = researchLimit(in.limit, cfg_->limit);
  if (!limit) return Fail(limit.error());

  research::SearchRequest req;
  req.query = in.query;
  req.backend = in.backend.empty() ? cfg_->backend : in.backend;
  req.backend_named = !in.backend.empty();
  if (!in.multi.empty()) req.multi = in.multi;
  if (!in.random.empty()) req.random = in.random;
  req.limit = *limit;
  req.searxng_url = in.searxng_url;
  research::SearchScrapeRequest sreq{.search = std::move(req),
                                     .scrape = in.scrape,
                                     .trim = in.trim,
                                     .max_chars = research::ClampInt(in.max_chars)};
  research::SearchScrapeSteps steps;
  steps.bookmark = [&](const std::vector<research::Bookmark>& hits) {
    recordResults(call, in.tag, hits);
  };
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
  research::SearchOutcome got =
      research::SearchThenScrape(call.ctx, sreq, *cfg_, deps_.search, research::kToolCalls, steps);
  if (got.err) return Fail(got.err);

  SearchOutput out;
  out.results = std::move(got.hits);
  out.backend = std::move(got.backend);
  out.errors = errorMap(got.failures);
  out.warnings = call.diags->values();
  // The fetched pages' text is bounded in the answer as a scrape's is.
  if (in.scrape) {
    std::vector<AnswerPage> pages;
    for (search::Hit& h : out.results) pages.push_back({{&h.content}, h.url});
    fitAnswer(out, std::move(pages), answerBudget_);
  }
  return out;
}

}  // namespace quarn::mcp
