#include "cmd/code.h"

#include <algorithm>
#include <climits>

#include "cmd/exit.h"
#include "cmd/root.h"
#include "lib/base/format.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"

namespace quarn::cmd {

namespace {

using lib::base::Sprintf;

Error searchFailed(const Error& cause, const std::string& prefix) {
  return upstreamErrNotFound(cause, code::ErrRepoNotFound, prefix);
}

}  // namespace

Result<code::SearcherPtr> newCodeSearcher(const Startup& startup, const std::string& name) {
  auto s = code::NewFromConfig(startup.config, name, startup.deps.code);
  if (!s) return Fail(backendErr(s.error(), code::ErrUnknownBackend));
  return s;
}

Error codeSearchErr(const Error& err, const std::string& backend) {
  if (lib::base::Is(err, code::ErrRegexpUnsupported))
    return exitErrf(2, "backend %q does not support --regex (try -b %s)", backend,
                    lib::base::Join(code::RegexpBackends(), " or -b "));
  Error cause = err;
  if (lib::base::Is(err, code::ErrRepoNotFound))
    cause = lib::base::Errorf("%w (try -b %s)", err,
                              lib::base::Join(code::Alternatives(backend), " or -b "));
  return searchFailed(cause, "code search failed");
}

void codeDiagnostic(const lib::base::TextSink& warn, bool json, std::string_view code,
                    const std::string& backend, const std::string& message) {
  if (!json) {
    warn(Sprintf("warn: %s\n", message));
    return;
  }
  std::string line = "{\"warning\":{\"backend\":";
  lib::json::AppendQuoted(line, backend);
  line += ",\"code\":";
  lib::json::AppendQuoted(line, code);
  line += ",\"message\":";
  lib::json::AppendQuoted(line, message);
  line += "}}\n";
  warn(line);
}

std::string quoteAll(const std::vector<std::string>& words) {
  std::string out;
  for (size_t k = 0; k < words.size(); k++) {
    if (k) out += " ";
    out += lib::base::Quote(words[k]);
  }
  return out;
}

void warnCodeSearch(const lib::base::TextSink& warn, bool json, const std::string& backend,
                    const code::Query& q, const std::vector<code::Hit>& results) {
  const code::Provider* row = code::Lookup(backend);
  if (!row) return;
  if (auto words = row->LiteralQualifiers(q.term); !words.empty())
    codeDiagnostic(
        warn, json, "literal_qualifier", backend,
        Sprintf("%s searched %s as literal code, not as a filter: use --repo/--lang, "
                "or a backend that reads qualifiers (-b %s)",
                backend, quoteAll(words), lib::base::Join(code::QualifierBackends(), ", -b ")));
  if (row->MayLackRepo(q, results))
    codeDiagnostic(
        warn, json, "repo_may_be_unindexed", backend,
        Sprintf("no results in %s: %s indexes a subset of public repositories and may "
                "not have it (try -b %s)",
                q.repo, backend, lib::base::Join(code::Alternatives(backend), " or -b ")));
}

Error printCodeResults(std::ostream& out, const code::Query& q, const std::string& backend,
                       const std::vector<code::Hit>& results) {
  std::string text = "---\n" + Sprintf("query: %s\n", q.term);
  if (!q.lang.empty()) text += Sprintf("lang: %s\n", q.lang);
  if (!q.repo.empty()) text += Sprintf("repo: %s\n", q.repo);
  text += Sprintf("backend: %s\nresult_count: %d\n---\n", backend, results.size());
  for (const auto& r : results) {
    std::string heading = r.repo + "  " + r.path;
    if (r.line > 0) heading = Sprintf("%s  (line %d)", heading, r.line);
    if (r.stars > 0) heading = Sprintf("%s  \u2605 %d", heading, r.stars);
    text += heading + "\n";
    if (!r.snippet.empty()) text += Sprintf("  %s\n", r.snippet);
    text += Sprintf("  %s\n\n", r.url);
  }
  return writeOut(out, text);
}

std::vector<taggableResult> codeTaggable(const std::vector<code::Hit>& results) {
  std::vector<taggableResult> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back({r.url, code::BookmarkTitle(r), r.snippet});
  return out;
}

Error runCode(const Startup& startup, Command& c, const Args& args) {
  const bool json = jsonFlag(c);
  const bool minimal = c.GetBool("minimal");
  const std::string backend = c.GetString("backend");
  code::Query q;
  q.term = args.at(0);
  q.lang = c.GetString("lang");
  auto limit = limitFlag(c);
  if (!limit) return limit.error();
  q.limit = *limit;
  q.regexp = c.GetBool("regex");
  auto repo = code::NormalizeRepo(c.GetString("repo"));
  if (!repo) return exitErrf(2, "--repo: %w", repo.error());
  q.repo = *repo;

  auto searcher = newCodeSearcher(startup, backend);
  if (!searcher) return searcher.error();
  auto results = (*searcher)->Search(c.Ctx(), q);
  if (!results) return codeSearchErr(results.error(), backend);

  warnCodeSearch(startup.deps.warn, json, backend, q, *results);
  tagResults(startup, c, codeTaggable(*results));

  if (json) return emitJSON(c.Out(), *results);
  if (minimal) {
    std::string text;
    for (const auto& r : *results)
      text += Sprintf("%s\t%s\t%s\n", r.url, r.repo, minimalField(firstLine(r.snippet)));
    return writeOut(c.Out(), text);
  }
  return printCodeResults(c.Out(), q, backend, *results);
}

}  // namespace quarn::cmd
