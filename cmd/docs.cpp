/*
 * Turns the words and flags of one command line into a single documentation look-up and prints
 * what comes back. Registration declares the flags and leaves a copy of them in the run action,
 * which reads their values once the command runs. A resolve request prints the library matches and
 * ends there. Other requests pass their hits through tagging first, then write them as JSON,
 * tab-separated lines or a plain header with entries.
 */
#include "cmd/docs.h"

#include "cmd/command.h"
#include "cmd/exit.h"
#include "cmd/root.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "ops/ops.h"
#include "research/lookup.h"
#include "research/tag.h"

namespace quarn::cmd {

using lib::base::Sprintf;

Error printDocsResults(std::ostream& out, const std::string& query, const std::string& backend,
                       const std::string& library, const std::vector<docs::Hit>& results,
                       bool minimal) {
  std::string text;
  // Returns before the header is built, so scripts get one line per hit, and no output text at all
  // when there are no hits.
  if (minimal) {
    for (const auto& r : results)
      text += Sprintf("%s\t%s\t%s\n", r.url, minimalField(r.library),
                      minimalField(firstLine(r.snippet)));
    return writeOut(out, text);
  }
  text = "---\n" + Sprintf("query: %s\nbackend: %s\n", query, backend);
  // The caller's library wins; without one the first hit's library stands for the whole list,
  // though later hits may come from others.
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

Error runDocs(const Startup& startup, Command& c, const Args& args, const DocsFlags& flags) {
  research::DocsRequest req;
  // Unquoted words form one query: the arguments "react" and "hooks" become "react hooks".
  req.query = lib::base::Join(std::vector<std::string>(args.begin(), args.end()), " ");
  req.backend = *flags.backend;
  // Must come before the limit is chosen below, which reads req.resolve and req.library.
  research::SetOptions(req, research::kDocsOptions, flags.options);
  // Checked even where the value is then replaced by 0, so a bad limit fails before the look-up.
  auto limit = limitFlag(flags.result.limit);
  if (!limit) return limit.error();
  req.tagged = !flags.result.tag->empty();
  // With a library an unset --limit keeps every hit.
  req.limit = req.resolve || req.library.empty() || flags.result.limit.changed() ? *limit : 0;
  const bool json = *flags.json;

  auto got =
      research::LookUpDocs(c.Ctx(), req, startup.config, startup.deps.docs, research::kCommandLine);
  if (!got) return got.error();
  if (req.resolve) {
    if (json) return emitJSON(c.Out(), got->matches);
    std::string text;
    for (const auto& m : got->matches)
      text += Sprintf("%s  %s  (snippets: %d, trust: %.1f)\n", m.id, m.title, m.total_snippets,
                      m.trust_score);
    return writeOut(c.Out(), text);
  }
  // Runs ahead of both output forms, so JSON and text hits are tagged alike; resolve matches have
  // already returned.
  tagResults(startup, *flags.json, *flags.result.tag, FetchFlags{}, research::Bookmarks(got->hits));
  if (json) return emitJSON(c.Out(), got->hits);
  return printDocsResults(c.Out(), req.query, got->backend, req.library, got->hits,
                          *flags.result.minimal);
}

void addDocsCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kDocs.op);
  c.long_help = "Search library documentation using " + s.docs_names +
                " (default: the configured backend). Supports direct library ID lookup and "
                "library name resolution. A local FTS5 backend is planned but not yet "
                "implemented.";
  c.args = exitArgs(MinimumNArgs(1));
  auto& f = c.Flags();
  DocsFlags flags;
  const ops::DocsOp& o = ops::kDocs;
  const ops::Holes providers = {{"library_providers", s.docs_library_names}};
  flags.backend = declareBackendFlag(f, o.backend, s.docs_backend, "docs backend", s.docs_backends);
  flags.options.Declare(f, research::kDocsOptions, providers);
  flags.result = declareResultFlags(f, o.limit, o.tag, o.minimal, s.limit, "url/library/snippet");
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.result.tag);
  // flags is a local and must be captured by value, after its last member is set; s is held by
  // reference and must outlive the command.
  c.run = [&s, flags](Command& c, const Args& a) { return runDocs(s, c, a, flags); };
}

}  // namespace quarn::cmd
