// The `docs` tool: a documentation search, the resolution of a library
// name to library identifiers, or one library's documentation by its
// identifier within a token budget.
#include "mcp/docs.h"

#include <algorithm>
#include <climits>

#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/server.h"

namespace quarn::mcp {

namespace json = lib::json;

const json::Record<DocsInput>& JsonRecord(const DocsInput*) {
  static const json::Record<DocsInput> r(
      "mcp.DocsInput",
      {
          json::Field("query", &DocsInput::query, 0,
                      "the docs search query, or a library name when resolve is true"),
          json::Field("backend", &DocsInput::backend, json::kOmitEmpty,
                      "docs backend (default: the configured backend)"),
          json::Field("library", &DocsInput::library, json::kOmitEmpty,
                      "library ID to fetch docs from directly, skipping the resolve step; "
                      "requires a backend with library operations"),
          json::Field("tokens", &DocsInput::tokens, json::kOmitEmpty,
                      "library token budget when library is set (default 4000)"),
          json::Field("limit", &DocsInput::limit, json::kOmitEmpty,
                      "max number of results (default: the configured limit; with library set, "
                      "unbounded unless given)"),
          json::Field("tag", &DocsInput::tag, json::kOmitEmpty,
                      "record each result under this tag, retrievable later with the tag tool; "
                      "not with resolve"),
          json::Field("resolve", &DocsInput::resolve, json::kOmitEmpty,
                      "resolve a library name to library IDs instead of searching docs"),
      });
  return r;
}

const json::Record<DocsOutput>& JsonRecord(const DocsOutput*) {
  static const json::Record<DocsOutput> r(
      "mcp.DocsOutput", {
                            json::Field("warnings", &DocsOutput::warnings, json::kOmitEmpty),
                            json::Field("results", &DocsOutput::results, json::kOmitEmpty),
                            json::Field("matches", &DocsOutput::matches, json::kOmitEmpty),
                        });
  return r;
}

namespace {

std::vector<taggedResult> docsTagged(const std::vector<docs::Hit>& results) {
  std::vector<taggedResult> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back({r.url, docs::BookmarkTitle(r), r.snippet});
  return out;
}

// The library operations of a backend; the searcher keeps them alive.
struct libraryBackend {
  docs::SearcherPtr searcher;
  const docs::LibraryResolver* ops = nullptr;
};

Result<libraryBackend> libraryResolver(const config::model::Config& cfg, const std::string& name,
                                       const lib::http::ClientPtr& client) {
  if (const docs::Provider* row = docs::Lookup(name);
      row && row->usable && !row->usable(cfg) && !row->library_setup.empty())
    return Fail(errf(kPrecondition, "%s", row->library_setup));
  auto s = docs::NewFromConfig(cfg, name, client);
  if (!s) return Fail(backendErrf(s.error(), docs::ErrUnknownBackend));
  auto* ops = dynamic_cast<const docs::LibraryResolver*>(s->get());
  if (!ops)
    return Fail(errf(kValidation, "docs backend %q does not support library operations", name));
  return libraryBackend{*s, ops};
}

}  // namespace

Error Server::registerDocsTool() {
  const std::string p = lib::base::Join(docs::LibraryProviderNames(), ", ");
  const std::string l = config::model::JoinNames(docs::LibraryBackends());
  const auto visible = docs::AvailableBackends();
  std::string backend = "docs backend (default: the configured backend); ";
  if (visible.size() == 1)
    backend += visible[0] + " is the only implemented backend";
  else
    backend += "implemented backends: " + config::model::JoinNames(visible);
  auto schema = lib::mcp::InputSchema<DocsInput>({
      {"backend", backend},
      {"library", p +
                      " library ID to fetch docs from directly, skipping the resolve step; "
                      "requires the " +
                      l + " backend"},
      {"tokens", p + " token budget when library is set (default 4000)"},
      {"resolve", "resolve a library name to " + p + " library IDs instead of searching docs"},
  });
  if (!schema) return schema.error();
  lib::mcp::ToolSpec tool_def;
  tool_def.name = "docs";
  tool_def.description = "Search library documentation using " +
                         lib::base::Join(docs::ProviderNames(), ", ") +
                         ". Supports resolving a library name to a " + p +
                         " library ID, and fetching docs directly from a known library ID." +
                         std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  tool_def.input_schema = std::move(*schema);
  return mcp_->AddTool<DocsInput, DocsOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const DocsInput& in) { return handleDocs(ctx, in); });
}

Result<DocsOutput> Server::handleDocs(const Context& ctx, const DocsInput& in) const {
  if (Error e = validResearchTag(in.tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.query.empty()) return Fail(errf(kValidation, "query is required"));
  std::string backend = in.backend.empty() ? cfg_->docs_backend : in.backend;
  auto checked_limit = researchLimit(in.limit, cfg_->limit);
  if (!checked_limit) return Fail(checked_limit.error());
  const int limit = *checked_limit;
  DocsOutput out;

  if (in.resolve) {
    if (!in.tag.empty())
      return Fail(errf(kValidation,
                       "tag cannot be combined with resolve: library matches have no URL to "
                       "bookmark"));
    backend = docs::ResolveBackend(backend);
    auto lb = libraryResolver(*cfg_, backend, deps_.docs);
    if (!lb) return Fail(lb.error());
    auto matches = lb->ops->ResolveLibrary(call.ctx, in.query, limit);
    if (!matches) return Fail(upstreamErrf(matches.error(), "resolve failed"));
    out.matches = std::move(*matches);
    return out;
  }

  std::vector<docs::Hit> results;
  if (!in.library.empty()) {
    if (!docs::SupportsLibraries(backend))
      return Fail(errf(kValidation, "library requires the %s backend (got %q)",
                       lib::base::Join(docs::LibraryBackends(), ", "), backend));
    const int tokens = in.tokens < 1 ? 4000 : clampInt(in.tokens);
    auto lb = libraryResolver(*cfg_, backend, deps_.docs);
    if (!lb) return Fail(lb.error());
    auto got = lb->ops->GetDocs(call.ctx, in.library, in.query, tokens);
    if (!got) return Fail(upstreamErrf(got.error(), "docs fetch failed"));
    results = docs::Truncate(std::move(*got), clampInt(in.limit));
  } else {
    auto s = docs::NewFromConfig(*cfg_, backend, deps_.docs);
    if (!s) return Fail(backendErrf(s.error(), docs::ErrUnknownBackend));
    auto got = (*s)->Search(call.ctx, in.query, limit);
    if (!got) return Fail(upstreamErrf(got.error(), "docs search failed"));
    results = std::move(*got);
  }
  recordResults(call, in.tag, docsTagged(results));
  out.results = std::move(results);
  out.warnings = call.diags->values();
  return out;
}

}  // namespace quarn::mcp
