// The `docs` tool: a documentation search, the resolution of a library
// name to library identifiers, or one library's documentation by its
// identifier within a token budget.
#include "mcp/docs.h"

#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/server.h"
#include "research/lookup.h"
#include "research/search.h"
#include "research/tag.h"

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
  if (Error e = checkResearchTag(in.tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.query.empty())
    return Fail(research::Errorf(research::Kind::kInvalid, "query is required"));
  auto limit = researchLimit(in.limit, cfg_->limit);
  if (!limit) return Fail(limit.error());

  research::DocsRequest req;
  req.query = in.query;
  req.backend = in.backend.empty() ? cfg_->docs_backend : in.backend;
  req.library = in.library;
  req.resolve = in.resolve;
  req.tagged = !in.tag.empty();
  req.tokens = in.tokens < 1 ? research::kDefaultDocsTokens : research::ClampInt(in.tokens);
  // With a library an absent limit keeps every hit.
  req.limit = in.resolve || in.library.empty() ? *limit : research::ClampInt(in.limit);
  auto got = research::LookUpDocs(call.ctx, req, *cfg_, deps_.docs, research::kToolCalls);
  if (!got) return Fail(got.error());
  DocsOutput out;
  if (in.resolve) {
    out.matches = std::move(got->matches);
    return out;
  }
  recordResults(call, in.tag, research::Bookmarks(got->hits));
  out.results = std::move(got->hits);
  out.warnings = call.diags->values();
  return out;
}

}  // namespace quarn::mcp
