/*
 * Turns the flags of the code search command into a query, runs it against one backend and prints
 * what comes back. addCodeCommand declares the flags and binds a copy of their record to runCode,
 * which checks the limit and the repository before it searches, so that bad input costs no backend
 * call. Warnings go to the diagnostic sink first, then the hits are tagged, and last they are
 * written to the command's output in one of three layouts.
 */
#include "cmd/code.h"

#include "cmd/command.h"
#include "cmd/exit.h"
#include "cmd/root.h"
#include "lib/base/format.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "ops/ops.h"
#include "research/kind.h"
#include "research/lookup.h"
#include "research/tag.h"

namespace quarn::cmd {

using lib::base::Sprintf;

void codeDiagnostic(const lib::base::TextSink& warn, bool json, std::string_view code,
                    const std::string& backend, const std::string& message) {
  if (!json) {
    warn(Sprintf("warn: %s\n", message));
    return;
  }
  // Built as one string and handed over in a single call, so the sink receives the whole line at
  // once. The variable parts go through AppendQuoted because a message may itself contain quotes.
  std::string line = "{\"warning\":{\"backend\":";
  lib::json::AppendQuoted(line, backend);
  line += ",\"code\":";
  lib::json::AppendQuoted(line, code);
  line += ",\"message\":";
  lib::json::AppendQuoted(line, message);
  line += "}}\n";
  warn(line);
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

Error runCode(const Startup& startup, Command& c, const Args& args, const CodeFlags& flags) {
  const bool json = *flags.json;
  const std::string& backend = *flags.backend;
  code::Query q;
  q.term = args.at(0);
  research::SetOptions(q, research::kCodeOptions, flags.options);
  auto limit = limitFlag(flags.result.limit);
  if (!limit) return limit.error();
  q.limit = *limit;
  auto repo = code::NormalizeRepo(*flags.repo);
  if (!repo)
    return research::Errorf(research::Kind::kInvalid, "%s: %w", ops::Flag(ops::kCode.repo),
                            repo.error());
  q.repo = *repo;

  auto got = research::SearchCode(c.Ctx(), q, backend, startup.config, startup.deps.code,
                                  research::kCommandLine);
  if (!got) return got.error();
  for (const auto& w : got->warnings)
    codeDiagnostic(startup.deps.warn, json, w.code, backend, w.message);
  const std::vector<code::Hit>& results = got->hits;
  // Tagging comes before printing, so a failed write to the output cannot skip it. This command
  // declares no fetch flags, hence the default record.
  tagResults(startup, *flags.json, *flags.result.tag, FetchFlags{}, research::Bookmarks(results));

  // JSON wins when --minimal is given as well.
  if (json) return emitJSON(c.Out(), results);
  if (*flags.result.minimal) {
    std::string text;
    for (const auto& r : results)
      text += Sprintf("%s\t%s\t%s\n", r.url, r.repo, minimalField(firstLine(r.snippet)));
    return writeOut(c.Out(), text);
  }
  return printCodeResults(c.Out(), q, backend, results);
}

void addCodeCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kCode.op);
  c.long_help = "Search code using " + s.code_description_names +
                " (default: the configured backend; grepapp if unset). --lang and --repo filter "
                "the same way on every backend; " +
                lib::base::Join(s.code_qualifier_backends, " and ") +
                " also read their own query qualifiers.";
  // runCode reads args.at(0), so at least one argument must be there.
  c.args = exitArgs(MinimumNArgs(1));
  auto& f = c.Flags();
  CodeFlags flags;
  const ops::CodeOp& o = ops::kCode;
  flags.backend =
      declareBackendFlag(f, o.backend, s.code_backend, "code search backend", s.code_backends);
  flags.options.Declare(f, research::kCodeOptions,
                        {{"names", lib::base::Join(s.code_regexp_backends, ", ")}});
  flags.repo = lib::cli::StringFlag(declareFlag(f, o.repo));
  flags.result = declareResultFlags(f, o.limit, o.tag, o.minimal, s.limit, "url/repo/snippet");
  flags.json = root_flags.json;
  // Must follow declareResultFlags, which fills in the tag flag that the check reads.
  c.pre_run = tagFlagCheck(flags.result.tag);
  // The flag record is a local and is captured by value; the start-up state is captured by
  // reference and must outlive the command.
  c.run = [&s, flags](Command& c, const Args& a) { return runCode(s, c, a, flags); };
}

}  // namespace quarn::cmd
