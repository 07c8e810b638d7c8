// The `docs` tool: a documentation search, the resolution of a library
// name to library identifiers, or one library's documentation by its
// identifier within a token budget.
#include "mcp/docs.h"

#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/args.h"
#include "mcp/server.h"
#include "ops/ops.h"
#include "research/lookup.h"
#include "research/search.h"
#include "research/tag.h"

namespace quarn::mcp {

namespace json = lib::json;

namespace {

// The holes of the docs texts: the providers and backends the registry has.
ops::Holes docsHoles() {
  const auto visible = docs::AvailableBackends();
  // Exactly one backend gives "x is the only implemented backend"; any other count, zero included,
  // takes the list form "implemented backends: ...". visible[0] is read only when the size is 1,
  // so an empty list is not indexed.
  std::string backends = visible.size() == 1
                             ? visible[0] + " is the only implemented backend"
                             : "implemented backends: " + settings::JoinNames(visible);
  return {
      {"providers", lib::base::Join(docs::ProviderNames(), ", ")},
      {"library_providers", lib::base::Join(docs::LibraryProviderNames(), ", ")},
      {"library_backends", settings::JoinNames(docs::LibraryBackends())},
      {"backends", std::move(backends)},
  };
}

}  // namespace

// The unnamed pointer only picks the overload by type. library, tokens and resolve all point at
// the one options member, so their values stay there until handleDocs spreads them over the
// request.
const json::Record<DocsInput>& JsonRecord(const DocsInput*) {
  // Filled at the first call and kept, so the names in the argument texts stay as they were then.
  // It must stand before r, whose initialiser reads it.
  static const ops::Holes holes = docsHoles();
  const unsigned omit = json::kOmitEmpty;
  static const json::Record<DocsInput> r(
      "mcp.DocsInput", {
                           argField(ops::kDocs.query, &DocsInput::query, 0),
                           argField(ops::kDocs.backend, &DocsInput::backend, omit, holes),
                           optionArg(ops::kDocs.library, &DocsInput::options, omit, holes),
                           optionArg(ops::kDocs.tokens, &DocsInput::options, omit, holes),
                           argField(ops::kDocs.limit, &DocsInput::limit),
                           argField(ops::kDocs.tag, &DocsInput::tag),
                           optionArg(ops::kDocs.resolve, &DocsInput::options, omit, holes),
                       });
  return r;
}

// Each list is left out when empty: a resolve answer carries matches alone, a documentation answer
// carries results and perhaps warnings.
const json::Record<DocsOutput>& JsonRecord(const DocsOutput*) {
  static const json::Record<DocsOutput> r(
      "mcp.DocsOutput", {
                            json::Field("warnings", &DocsOutput::warnings, json::kOmitEmpty),
                            json::Field("results", &DocsOutput::results, json::kOmitEmpty),
                            json::Field("matches", &DocsOutput::matches, json::kOmitEmpty),
                        });
  return r;
}

// The schema is made first, so a failure there returns before a tool is added. The description
// fills its holes anew and ends in kErrorKindSentence, which brings its own leading space. The
// handler keeps this, so the server must outlive the calls it serves.
Error Server::registerDocsTool() {
  auto schema = lib::mcp::SchemaFor<DocsInput>();
  if (!schema) return schema.error();
  const ops::Operation& op = ops::kDocs.op;
  lib::mcp::ToolSpec tool_def;
  tool_def.name = std::string(op.name);
  tool_def.description =
      ops::Fill(op.tool_description, docsHoles()) + std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  tool_def.input_schema = std::move(*schema);
  return mcp_->AddTool<DocsInput, DocsOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const DocsInput& in) { return handleDocs(ctx, in); });
}

// The input checks come before the lookup, so bad input costs no backend request.
Result<DocsOutput> Server::handleDocs(const Context& ctx, const DocsInput& in) const {
  if (Error e = checkResearchTag(in.tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.query.empty())
    return Fail(
        research::Errorf(research::Kind::kInvalid, "%s is required", ops::Arg(ops::kDocs.query)));
  // Checked even when a library is named, so an out-of-range limit fails either way; the value
  // itself is used only for a search or a resolve.
  auto limit = researchLimit(in.limit, cfg_->limit);
  if (!limit) return Fail(limit.error());

  research::DocsRequest req;
  req.query = in.query;
  req.backend = in.backend.empty() ? cfg_->docs_backend : in.backend;
  // Must run before req.limit is chosen below, because req.resolve and req.library come from these
  // options.
  research::SetOptions(req, research::kDocsOptions, in.options);
  req.tagged = !in.tag.empty();
  // With a library an absent limit keeps every hit.
  req.limit = req.resolve || req.library.empty() ? *limit : research::ClampInt(in.limit);
  auto got = research::LookUpDocs(call.ctx, req, *cfg_, deps_.docs, research::kToolCalls);
  if (!got) return Fail(got.error());
  DocsOutput out;
  // A resolve returns before any bookmark is recorded, even when a tag was given.
  if (req.resolve) {
    out.matches = std::move(got->matches);
    return out;
  }
  // The order matters: the bookmarks are taken from the hits before these are moved into the
  // answer, and the warnings are copied last so that reports made while recording are among them.
  recordResults(call, in.tag, research::Bookmarks(got->hits));
  out.results = std::move(got->hits);
  out.warnings = call.diags->values();
  return out;
}

}  // namespace quarn::mcp
