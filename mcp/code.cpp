// The `code` tool: one code-search backend, optionally pinned to a
// repository, a language or a regular expression, with warnings for
// queries the backend misreads and repositories a partial index may lack.
#include "mcp/code.h"

#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/args.h"
#include "mcp/server.h"
#include "ops/ops.h"
#include "research/lookup.h"
#include "research/tag.h"

namespace quarn::mcp {

namespace json = lib::json;

const json::Record<CodeInput>& JsonRecord(const CodeInput*) {
  // The flags of 0 keep query in the JSON even when it is empty. lang and regexp share the one
  // options member, where each is told apart by the address of its record.
  static const json::Record<CodeInput> r(
      "mcp.CodeInput", {
                           argField(ops::kCode.query, &CodeInput::query, 0),
                           argField(ops::kCode.backend, &CodeInput::backend, json::kOmitEmpty,
                                    {{"names", settings::JoinNames(code::AvailableBackends())}}),
                           optionArg(ops::kCode.lang, &CodeInput::options),
                           argField(ops::kCode.repo, &CodeInput::repo),
                           argField(ops::kCode.limit, &CodeInput::limit),
                           argField(ops::kCode.tag, &CodeInput::tag),
                           optionArg(ops::kCode.regexp, &CodeInput::options, json::kOmitEmpty,
                                     {{"names", lib::base::Join(code::RegexpBackends(), ", ")}}),
                       });
  return r;
}

const json::Record<CodeOutput>& JsonRecord(const CodeOutput*) {
  // results has no kOmitEmpty, so the field is written even when nothing matched, while an empty
  // warnings disappears.
  static const json::Record<CodeOutput> r(
      "mcp.CodeOutput", {
                            json::Field("warnings", &CodeOutput::warnings, json::kOmitEmpty),
                            json::Field("results", &CodeOutput::results),
                        });
  return r;
}

Error Server::registerCodeTool() {
  auto schema = lib::mcp::SchemaFor<CodeInput>();
  // A schema that cannot be built ends registration here, before the tool is added to mcp_.
  if (!schema) return schema.error();
  const ops::Operation& op = ops::kCode.op;
  lib::mcp::ToolSpec tool_def;
  tool_def.name = std::string(op.name);
  tool_def.description =
      ops::Fill(op.tool_description, {{"names", code::DescriptionNames(false)}}) +
      std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  tool_def.input_schema = std::move(*schema);
  // The handler holds a bare this, so the Server must outlive every call that mcp_ can still make
  // to it.
  return mcp_->AddTool<CodeInput, CodeOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const CodeInput& in) { return handleCode(ctx, in); });
}

// Checks the tag, query, repository and limit in that order and returns at the first failure, so a
// rejected call neither searches nor records anything under its tag.
Result<CodeOutput> Server::handleCode(const Context& ctx, const CodeInput& in) const {
  if (Error e = checkResearchTag(in.tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.query.empty())
    return Fail(
        research::Errorf(research::Kind::kInvalid, "%s is required", ops::Arg(ops::kCode.query)));
  auto repo = code::NormalizeRepo(in.repo);
  if (!repo)
    return Fail(research::Errorf(research::Kind::kInvalid, "%s: %w", ops::Arg(ops::kCode.repo),
                                 repo.error()));
  // An empty backend means the caller named none, and the configured one is used.
  const std::string& backend = in.backend.empty() ? cfg_->code_backend : in.backend;
  auto limit = researchLimit(in.limit, cfg_->limit);
  if (!limit) return Fail(limit.error());

  code::Query q;
  q.term = in.query;
  q.repo = *repo;
  q.limit = *limit;
  // lang and regexp reach the query here: in.options is asked for each option by its record and
  // answers none for one the call left out.
  research::SetOptions(q, research::kCodeOptions, in.options);
  auto got = research::SearchCode(call.ctx, q, backend, *cfg_, deps_.code, research::kToolCalls);
  if (!got) return Fail(got.error());
  // Must come before the hits are moved into the answer below, since the bookmarks are made from
  // them. It also runs before call.diags is read, so anything it reports there still reaches the
  // warnings.
  recordResults(call, in.tag, research::Bookmarks(got->hits));
  CodeOutput out;
  // The search's own warnings come first, then those gathered in call.diags.
  for (const auto& w : got->warnings) out.warnings.push_back(warningText(w.kind, w.message));
  for (auto& w : call.diags->values()) out.warnings.push_back(std::move(w));
  out.results = std::move(got->hits);
  return out;
}

}  // namespace quarn::mcp
