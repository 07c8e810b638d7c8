#include "cmd/docs.h"

#include <algorithm>
#include <climits>

#include "cmd/exit.h"
#include "cmd/root.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"

namespace quarn::cmd {

namespace {

using lib::base::Sprintf;

// The library operations of a backend, or the command's error.
Result<std::pair<docs::SearcherPtr, const docs::LibraryResolver*>> libraryBackend(
    const Startup& startup, const std::string& name) {
  auto s = newDocSearcher(startup, name);
  if (!s) return Fail(s.error());
  auto* lr = dynamic_cast<const docs::LibraryResolver*>(s->get());
  if (!lr) return Fail(exitErrf(2, "docs backend %q does not support library operations", name));
  return std::make_pair(*s, lr);
}

Error printHits(const Startup& startup, Command& c, const std::string& query,
                const std::string& backend, const std::string& library,
                const std::vector<docs::Hit>& hits, bool json, bool minimal) {
  tagResults(startup, c, docsTaggable(hits));
  if (json) return emitJSON(c.Out(), hits);
  return printDocsResults(c.Out(), query, backend, library, hits, minimal);
}

Error searchFailed(const Error& cause, const std::string& prefix) {
  return upstreamErrNotFound(cause, docs::ErrNotFound, prefix);
}

}  // namespace

Result<docs::SearcherPtr> newDocSearcher(const Startup& startup, const std::string& name) {
  auto s = docs::NewFromConfig(startup.config, name, startup.deps.docs);
  if (!s) return Fail(backendErr(s.error(), docs::ErrUnknownBackend));
  return s;
}

Error printDocsResults(std::ostream& out, const std::string& query, const std::string& backend,
                       const std::string& library, const std::vector<docs::Hit>& results,
                       bool minimal) {
  std::string text;
  if (minimal) {
    for (const auto& r : results)
      text += Sprintf("%s\t%s\t%s\n", r.url, minimalField(r.library),
                      minimalField(firstLine(r.snippet)));
    return writeOut(out, text);
  }
  text = "---\n" + Sprintf("query: %s\nbackend: %s\n", query, backend);
  if (!library.empty())
    text += Sprintf("library: %s\n", library);
  else if (!results.empty() && !results[0].library.empty())
    text += Sprintf("library: %s\n", results[0].library);
  text += Sprintf("result_count: %d\n---\n", results.size());
  for (const auto& r : results) {
    text += Sprintf("[%s]\n", r.breadcrumb.empty() ? r.title : r.breadcrumb);
    text += Sprintf("  %s\n  source: %s\n\n", r.snippet, r.url);
  }
  return writeOut(out, text);
}

std::vector<taggableResult> docsTaggable(const std::vector<docs::Hit>& results) {
  std::vector<taggableResult> out;
  out.reserve(results.size());
  for (const auto& r : results) out.push_back({r.url, docs::BookmarkTitle(r), r.snippet});
  return out;
}

Error runDocsResolve(const Startup& startup, Command& c, const std::string& query, int limit,
                     bool json) {
  const std::string backend = docs::ResolveBackend(c.GetString("backend"));
  auto lb = libraryBackend(startup, backend);
  if (!lb) return lb.error();
  auto matches = lb->second->ResolveLibrary(c.Ctx(), query, limit);
  if (!matches) return searchFailed(matches.error(), "resolve failed");
  if (json) return emitJSON(c.Out(), *matches);
  std::string text;
  for (const auto& m : *matches)
    text += Sprintf("%s  %s  (snippets: %d, trust: %.1f)\n", m.id, m.title, m.total_snippets,
                    m.trust_score);
  return writeOut(c.Out(), text);
}

Error runDocsWithLibrary(const Startup& startup, Command& c, const std::string& query,
                         const std::string& library, int tokens, int limit, bool json,
                         bool minimal) {
  const std::string backend = c.GetString("backend");
  auto lb = libraryBackend(startup, backend);
  if (!lb) return lb.error();
  auto hits = lb->second->GetDocs(c.Ctx(), library, query, tokens);
  if (!hits) return searchFailed(hits.error(), "docs fetch failed");
  auto kept = docs::Truncate(std::move(*hits), limit);
  return printHits(startup, c, query, backend, library, kept, json, minimal);
}

Error runDocs(const Startup& startup, Command& c, const Args& args) {
  const std::string query =
      lib::base::Join(std::vector<std::string>(args.begin(), args.end()), " ");
  const std::string backend = c.GetString("backend");
  const std::string library = c.GetString("library");
  auto checked_limit = limitFlag(c);
  if (!checked_limit) return checked_limit.error();
  const int limit = *checked_limit;
  const bool json = jsonFlag(c);
  const bool minimal = c.GetBool("minimal");

  if (c.GetBool("resolve")) {
    if (!c.GetString("tag").empty())
      return exitErrf(
          2, "--tag cannot be combined with --resolve: library matches have no URL to bookmark");
    return runDocsResolve(startup, c, query, limit, json);
  }
  if (!library.empty()) {
    if (!docs::SupportsLibraries(backend))
      return exitErrf(2, "--library requires the %s backend (got %q)",
                      lib::base::Join(docs::LibraryBackends(), ", "), backend);
    return runDocsWithLibrary(startup, c, query, library, clampInt(c.GetInt("tokens")),
                              c.Changed("limit") ? limit : 0, json, minimal);
  }

  auto searcher = newDocSearcher(startup, backend);
  if (!searcher) return searcher.error();
  auto hits = (*searcher)->Search(c.Ctx(), query, limit);
  if (!hits) return searchFailed(hits.error(), "docs search failed");
  return printHits(startup, c, query, backend, "", *hits, json, minimal);
}

}  // namespace quarn::cmd
