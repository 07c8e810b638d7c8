/*
 * Runs code searches and documentation lookups by building a searcher from the configuration,
 * calling it, and turning each failure into an error with a Kind. The two public functions wrap
 * inner ones of nearly the same name, so that every failure passes BackendFailure on its way out.
 * Messages take their option names from the front end's spelling. A code search also derives
 * warnings from the query and its hits.
 */
#include "research/lookup.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::research {

namespace base = lib::base;

namespace {

// The IDs each after the backend spelling, joined by sep ("-b a or -b b").
std::string backendList(const std::vector<std::string>& ids, const Spelling& sp,
                        std::string_view sep) {
  // Join puts the spelling only between IDs, so the first one gets it separately.
  return sp.backend + base::Join(ids, std::string(sep) + sp.backend);
}

std::string quoteAll(const std::vector<std::string>& words) {
  std::string out;
  for (size_t k = 0; k < words.size(); k++) {
    if (k) out += " ";
    out += base::Quote(words[k]);
  }
  return out;
}

// Grades a failed search. A backend that cannot take a regular expression is an input error,
// answered with the backends that can; other failures go through UpstreamError.
Error codeSearchError(const Error& err, const std::string& backend, const Spelling& sp) {
  if (base::Is(err, code::ErrRegexpUnsupported))
    return Errorf(Kind::kInvalid, "backend %q does not support %s (try %s)", backend, sp.regexp,
                  backendList(code::RegexpBackends(), sp, " or "));
  // The hint is added with %w, so ErrRepoNotFound stays in the chain and UpstreamError still
  // grades the failure kNotFound.
  Error cause = err;
  if (base::Is(err, code::ErrRepoNotFound))
    cause = base::Errorf("%w (try %s)", err, backendList(code::Alternatives(backend), sp, " or "));
  return UpstreamError(cause, "code search failed");
}

std::vector<CodeWarning> codeWarnings(const std::string& backend, const code::Query& q,
                                      const std::vector<code::Hit>& hits, const Spelling& sp) {
  std::vector<CodeWarning> out;
  const code::Provider* row = code::Lookup(backend);
  // Without a registry row there is nothing to ask about qualifiers or index coverage, so no
  // warning is given.
  if (!row) return out;
  if (auto words = row->LiteralQualifiers(q.term); !words.empty())
    out.push_back({"literal_qualifier", Kind::kInvalid,
                   base::Sprintf("%s searched %s as literal code, not as a filter: use %s, or a "
                                 "backend that reads qualifiers (%s)",
                                 backend, quoteAll(words), sp.filters,
                                 backendList(code::QualifierBackends(), sp, ", "))});
  if (row->MayLackRepo(q, hits))
    out.push_back(
        {"repo_may_be_unindexed", Kind::kNotFound,
         base::Sprintf("no results in %s: %s indexes a subset of public repositories "
                       "and may not have it (try %s)",
                       q.repo, backend, backendList(code::Alternatives(backend), sp, " or "))});
  return out;
}

// The library operations of a backend; the searcher keeps them alive.
struct libraryBackend {
  docs::SearcherPtr searcher;
  const docs::LibraryResolver* ops = nullptr;
};

// Builds a searcher and checks that it can do library operations. Both the resolve and the library
// mode come through here.
Result<libraryBackend> libraryOps(const settings::Config& cfg, const std::string& name,
                                  const lib::http::ClientPtr& client, bool library_setup) {
  // This has to precede construction, whose failure would be reported with the constructor's own
  // text instead of the library set-up text. The check on usable itself guards against calling an
  // empty function.
  if (const docs::Provider* row = docs::Lookup(name);
      library_setup && row && row->usable && !row->usable(cfg) && !row->library_setup.empty())
    return Fail(Errorf(Kind::kPrecondition, "%s", row->library_setup));
  auto s = docs::NewFromConfig(cfg, name, client);
  if (!s) return Fail(BackendError(s.error(), docs::ErrUnknownBackend));
  // Library operations are an optional interface of a searcher, so the cast gives null for a
  // backend that only searches.
  auto* ops = dynamic_cast<const docs::LibraryResolver*>(s->get());
  if (!ops)
    return Fail(
        Errorf(Kind::kInvalid, "docs backend %q does not support library operations", name));
  return libraryBackend{*s, ops};
}

}  // namespace

namespace {

Result<CodeOutcome> searchCode(const Context& ctx, const code::Query& q, const std::string& backend,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const Spelling& spelling) {
  auto searcher = code::NewFromConfig(cfg, backend, client);
  if (!searcher) return Fail(BackendError(searcher.error(), code::ErrUnknownBackend));
  auto hits = (*searcher)->Search(ctx, q);
  if (!hits) return Fail(codeSearchError(hits.error(), backend, spelling));
  CodeOutcome out;
  // The warnings read the hits, so they are made before the hits are moved out.
  out.warnings = codeWarnings(backend, q, *hits, spelling);
  out.hits = std::move(*hits);
  return out;
}

// Picks one of three modes: resolve is tested first, then a library ID, then the plain search.
// With resolve set, the library field is not read.
Result<DocsOutcome> lookUpDocs(const Context& ctx, const DocsRequest& req,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const FrontEnd& fe) {
  const Spelling& spelling = fe.spelling;
  DocsOutcome out;
  out.backend = req.backend;
  if (req.resolve) {
    if (req.tagged)
      return Fail(Errorf(Kind::kInvalid,
                         "%s cannot be combined with %s: library matches have no URL to bookmark",
                         spelling.tag, spelling.resolve));
    // The name returned here replaces the requested one in the outcome, so the caller learns which
    // backend was asked.
    out.backend = docs::ResolveBackend(req.backend);
    auto lb = libraryOps(cfg, out.backend, client, fe.library_setup_text);
    if (!lb) return Fail(lb.error());
    auto matches = lb->ops->ResolveLibrary(ctx, req.query, req.limit);
    if (!matches) return Fail(UpstreamError(matches.error(), "resolve failed"));
    out.matches = std::move(*matches);
    return out;
  }
  if (!req.library.empty()) {
    // Refusing here, before a searcher is built, lets the message list the backends that do
    // support libraries.
    if (!docs::SupportsLibraries(req.backend))
      return Fail(Errorf(Kind::kInvalid, "%s requires the %s backend (got %q)", spelling.library,
                         base::Join(docs::LibraryBackends(), ", "), req.backend));
    auto lb = libraryOps(cfg, req.backend, client, fe.library_setup_text);
    if (!lb) return Fail(lb.error());
    auto hits = lb->ops->GetDocs(ctx, req.library, req.query, req.tokens);
    if (!hits) return Fail(UpstreamError(hits.error(), "docs fetch failed"));
    // GetDocs is given a token budget and no result count, so the limit is applied to its hits
    // afterwards.
    out.hits = docs::Truncate(std::move(*hits), req.limit);
    return out;
  }
  auto s = docs::NewFromConfig(cfg, req.backend, client);
  if (!s) return Fail(BackendError(s.error(), docs::ErrUnknownBackend));
  auto hits = (*s)->Search(ctx, req.query, req.limit);
  if (!hits) return Fail(UpstreamError(hits.error(), "docs search failed"));
  out.hits = std::move(*hits);
  return out;
}

}  // namespace

Result<CodeOutcome> SearchCode(const Context& ctx, const code::Query& q, const std::string& backend,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const FrontEnd& fe) {
  auto got = searchCode(ctx, q, backend, cfg, client, fe.spelling);
  // For example, a search that hits its deadline arrives here as kCancelled; under kCommandLine it
  // leaves as kUpstream, under kToolCalls it stays kCancelled.
  if (!got) return Fail(BackendFailure(got.error(), fe));
  return got;
}

Result<DocsOutcome> LookUpDocs(const Context& ctx, const DocsRequest& req,
                               const settings::Config& cfg, const lib::http::ClientPtr& client,
                               const FrontEnd& fe) {
  auto got = lookUpDocs(ctx, req, cfg, client, fe);
  if (!got) return Fail(BackendFailure(got.error(), fe));
  return got;
}

}  // namespace quarn::research
