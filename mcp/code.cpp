// The `code` tool: one code-search backend, optionally pinned to a
// repository, a language or a regular expression, with warnings for
// queries the backend misreads and repositories a partial index may lack.
#include "mcp/code.h"

#include <algorithm>
#include <climits>

#include "lib/base/strings.h"
#include "lib/mcp/schema.h"
#include "mcp/server.h"

namespace quarn::mcp {

namespace json = lib::json;

const json::Record<CodeInput>& JsonRecord(const CodeInput*) {
  static const json::Record<CodeInput> r(
      "mcp.CodeInput",
      {
          json::Field("query", &CodeInput::query, 0, "the code search query"),
          json::Field("backend", &CodeInput::backend, json::kOmitEmpty,
                      "code search backend (default: the configured backend)"),
          json::Field("lang", &CodeInput::lang, json::kOmitEmpty,
                      "language filter appended to the query"),
          json::Field("repo", &CodeInput::repo, json::kOmitEmpty,
                      "search one repository, owner/name (a github.com repository URL also "
                      "works); matched exactly on every backend"),
          json::Field("limit", &CodeInput::limit, json::kOmitEmpty,
                      "max number of results (default: the configured limit)"),
          json::Field("tag", &CodeInput::tag, json::kOmitEmpty,
                      "record each result under this tag, retrievable later with the tag tool"),
          json::Field("regexp", &CodeInput::regexp, json::kOmitEmpty,
                      "interpret query as a regular expression when supported by the backend"),
      });
  return r;
}

const json::Record<CodeOutput>& JsonRecord(const CodeOutput*) {
  static const json::Record<CodeOutput> r(
      "mcp.CodeOutput", {
                            json::Field("warnings", &CodeOutput::warnings, json::kOmitEmpty),
                            json::Field("results", &CodeOutput::results),
                        });
  return r;
}

namespace {

std::vector<taggedResult> codeTagged(const std::vector<code::Hit>& results) {
  std::vector<taggedResult> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back({r.url, code::BookmarkTitle(r), r.snippet});
  return out;
}

}  // namespace

std::vector<std::string> codeWarnings(const std::string& backend,
                                      const std::vector<code::Hit>& results, const code::Query& q) {
  std::vector<std::string> out;
  const code::Provider* row = code::Lookup(backend);
  if (!row) return out;
  if (auto words = row->LiteralQualifiers(q.term); !words.empty()) {
    std::string quoted;
    for (const auto& w : words) {
      if (!quoted.empty()) quoted += " ";
      quoted += lib::base::Quote(w);
    }
    out.push_back(warnf(kValidation,
                        "%s searched %s as literal code, not as a filter: use the repo/lang "
                        "options, or a backend that reads qualifiers (backend=%s)",
                        backend, quoted, lib::base::Join(code::QualifierBackends(), ", backend=")));
  }
  if (row->MayLackRepo(q, results))
    out.push_back(warnf(kNotFound,
                        "no results in %s: %s indexes a subset of public repositories and may "
                        "not have it (try backend=%s)",
                        q.repo, backend,
                        lib::base::Join(code::Alternatives(backend), " or backend=")));
  return out;
}

Error codeSearchErrf(const Error& err, const std::string& backend) {
  if (lib::base::Is(err, code::ErrRegexpUnsupported))
    return errf(kValidation, "backend %q does not support regexp (try backend=%s)", backend,
                lib::base::Join(code::RegexpBackends(), " or backend="));
  Error cause = err;
  if (lib::base::Is(err, code::ErrRepoNotFound))
    cause = lib::base::Errorf("%w (try backend=%s)", err,
                              lib::base::Join(code::Alternatives(backend), " or backend="));
  return upstreamErrf(cause, "code search failed");
}

Error Server::registerCodeTool() {
  auto schema = lib::mcp::InputSchema<CodeInput>({
      {"backend", "code search backend: " + config::model::JoinNames(code::AvailableBackends()) +
                      " (default: the configured backend)"},
      {"regexp", "interpret query as a regular expression (" +
                     lib::base::Join(code::RegexpBackends(), ", ") + " only)"},
  });
  if (!schema) return schema.error();
  lib::mcp::ToolSpec tool_def;
  tool_def.name = "code";
  tool_def.description = "Search code across open-source repositories using " +
                         code::DescriptionNames(false) + " (default: the configured backend)." +
                         std::string(kErrorKindSentence);
  tool_def.annotations = readOnlyOpenWorld();
  tool_def.input_schema = std::move(*schema);
  return mcp_->AddTool<CodeInput, CodeOutput>(
      std::move(tool_def), [this](const Context& ctx, const lib::mcp::CallToolRequest&,
                                  const CodeInput& in) { return handleCode(ctx, in); });
}

Result<CodeOutput> Server::handleCode(const Context& ctx, const CodeInput& in) const {
  if (Error e = validResearchTag(in.tag)) return Fail(e);
  Call call = withTagDiagnostics(ctx);
  if (in.query.empty()) return Fail(errf(kValidation, "query is required"));
  auto repo = code::NormalizeRepo(in.repo);
  if (!repo) return Fail(errf(kValidation, "repo: %w", repo.error()));
  const std::string& backend = in.backend.empty() ? cfg_->code_backend : in.backend;
  auto checked_limit = researchLimit(in.limit, cfg_->limit);
  if (!checked_limit) return Fail(checked_limit.error());
  const int limit = *checked_limit;

  auto searcher = code::NewFromConfig(*cfg_, backend, deps_.code);
  if (!searcher) return Fail(backendErrf(searcher.error(), code::ErrUnknownBackend));
  code::Query q{in.query, in.lang, *repo, limit, in.regexp};
  auto results = (*searcher)->Search(call.ctx, q);
  if (!results) return Fail(codeSearchErrf(results.error(), backend));

  recordResults(call, in.tag, codeTagged(*results));
  CodeOutput out;
  out.warnings = codeWarnings(backend, *results, q);
  for (auto& w : call.diags->values()) out.warnings.push_back(std::move(w));
  out.results = std::move(*results);
  return out;
}

}  // namespace quarn::mcp
