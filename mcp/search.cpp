// The `search` tool: one backend, a federated search (multi) or a random
// pick with fallback (random); optionally every result page scraped.
#include "mcp/search.h"

#include <algorithm>
#include <climits>

#include "extract/post.h"
#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/server.h"
#include "search/multi.h"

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

// Trimmed, blank and repeated names dropped, first occurrences in order.
std::vector<std::string> cleanMultiNames(const std::vector<std::string>& names) {
  std::vector<std::string> out;
  for (const auto& n : names) {
    std::string t(base::TrimSpace(n));
    if (t.empty() || std::find(out.begin(), out.end(), t) != out.end()) continue;
    out.push_back(std::move(t));
  }
  return out;
}

// The shared checks of the multi and random lists; `what` names the list.
Result<std::vector<std::string>> checkedNames(const SearchInput& in,
                                              const std::vector<std::string>& raw,
                                              const char* what) {
  if (!in.backend.empty())
    return Fail(errf(kValidation, "%s and backend are mutually exclusive", what));
  auto names = cleanMultiNames(raw);
  if (names.size() > 1 && std::find(names.begin(), names.end(), "all") != names.end())
    return Fail(
        errf(kValidation, "\"all\" cannot be combined with other backend names in %s", what));
  if (names.empty()) names = {"all"};
  return names;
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
  if (in.query.empty()) return Fail(errf(kValidation, "query is required"));
  if (Error e = validResearchTag(in.tag)) return Fail(e);
  auto checked_limit = researchLimit(in.limit, cfg_->limit);
  if (!checked_limit) return Fail(checked_limit.error());
  const int limit = *checked_limit;

  SearchOutput out;
  if (!in.multi.empty()) {
    if (!in.random.empty())
      return Fail(errf(kValidation, "multi and random are mutually exclusive"));
    auto names = checkedNames(in, in.multi, "multi");
    if (!names) return Fail(names.error());
    auto m = search::NewMultiFromConfig(*cfg_, *names, in.searxng_url, deps_.search);
    if (!m) return Fail(backendErrf(m.error(), search::ErrUnknownBackend));
    auto got = m->Search(call.ctx, in.query, limit);
    if (got.err) return Fail(upstreamErrf(got.err, "search failed"));
    out.results = std::move(got.results);
    out.errors = errorMap(got.failures);
  } else if (!in.random.empty()) {
    auto names = checkedNames(in, in.random, "random");
    if (!names) return Fail(names.error());
    auto r = search::NewRandomFromConfig(*cfg_, *names, in.searxng_url, deps_.search);
    if (!r) return Fail(backendErrf(r.error(), search::ErrUnknownBackend));
    auto sel = r->Search(call.ctx, in.query, limit);
    if (sel.err) return Fail(upstreamErrf(sel.err, "search failed"));
    out.results = std::move(sel.results);
    out.backend = std::move(sel.backend);
    out.errors = errorMap(sel.failures);
  } else {
    const std::string& name = in.backend.empty() ? cfg_->backend : in.backend;
    auto s = search::NewFromConfig(*cfg_, name, in.searxng_url, deps_.search);
    if (!s) return Fail(backendErrf(s.error(), search::ErrUnknownBackend));
    if (auto* sel = dynamic_cast<const search::SelectingSearcher*>(s->get())) {
      auto got = sel->SearchSelect(call.ctx, in.query, limit);
      if (got.err) return Fail(upstreamErrf(got.err, "search failed"));
      out.results = std::move(got.results);
      out.backend = std::move(got.backend);
      out.errors = errorMap(got.failures);
    } else {
      auto got = (*s)->Search(call.ctx, in.query, limit);
      if (!got) return Fail(upstreamErrf(got.error(), "search failed"));
      out.results = std::move(*got);
    }
  }

  std::vector<taggedResult> tagged;
  for (const auto& r : out.results) tagged.push_back({r.url, r.title, r.description});
  recordResults(call, in.tag, tagged);
  if (in.scrape) scrapeSearchResults(call, in, out.results);
  out.warnings = call.diags->values();
  return out;
}

void Server::scrapeSearchResults(const Call& call, const SearchInput& in,
                                 std::vector<search::Hit>& results) const {
  std::optional<cache::Cache> cache = tagPageCache(call, false);
  const scrape::PageCache* pc = cache ? &*cache : nullptr;
  const int max = static_cast<int>(std::clamp<int64_t>(in.max_chars, 0, INT_MAX));
  for (auto& r : results) {
    auto got = scraper_->CachedScrape(call.ctx, pc, r.url);
    if (!got) continue;
    const scrape::Page* page = &got->page;
    recordTag(call, in.tag, r.url, page, got->stored);
    if (!page->fetched_url.empty()) r.fetched_url = page->fetched_url;
    r.content = extract::PostProcess(page->markdown, in.trim, max);
  }
}

}  // namespace quarn::mcp
