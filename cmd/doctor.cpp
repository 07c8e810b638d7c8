// quarn doctor: the health checks as a report or JSON, and the exit code.
#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "cmd/upkeep.h"
#include "lib/base/format.h"
#include "research/kind.h"

namespace quarn::cmd {

using lib::base::Sprintf;

// Builds the text in two passes, because the header's totals must be known before the first row.
// Four ok checks, one skipped and one optional no_key give checks: 6, ok: 4, skipped: 1 and
// problems: 1 (0 blocking).
std::string doctorReport(const std::vector<doctor::Check>& checks, const settings::Config& cfg) {
  int ok = 0, skipped = 0, problems = 0, blocking = 0;
  for (const auto& c : checks) {
    if (c.status == health::StatusOK) {
      ok++;
    } else if (c.status == health::StatusSkipped) {
      skipped++;
    } else {
      // Any status other than ok or skipped lands here, so a new status counts as a problem until
      // it gets its own branch.
      problems++;
      if (c.required) blocking++;
    }
  }
  std::string out = Sprintf("---\nchecks: %d\nok: %d\n", checks.size(), ok);
  if (skipped > 0) out += Sprintf("skipped: %d\n", skipped);
  if (problems > 0) out += Sprintf("problems: %d (%d blocking)\n", problems, blocking);
  out += "---\n";
  for (const auto& c : checks) {
    std::string backend = c.backend;
    // Surface and backend are compared together, since a name that is the default for one surface
    // may also appear under another where it is not.
    if ((c.surface == "search" && c.backend == cfg.backend) ||
        (c.surface == "code" && c.backend == cfg.code_backend) ||
        (c.surface == "docs" && c.backend == cfg.docs_backend))
      backend += " (default)";
    // A row that fails the run says so ahead of its detail.
    std::string detail = c.detail;
    if (c.required && c.Bad()) detail = detail.empty() ? "blocking" : "blocking: " + detail;
    // The widths are minimums: a latency of 42 is padded to six places before "ms", while an
    // overlong backend name pushes the rest of its row to the right.
    std::string line =
        Sprintf("%-8s %-22s %-14s %6dms  %s", c.surface, backend, c.status, c.latency_ms, detail);
    // An empty detail would leave the two separator spaces at the end of the row.
    size_t end = line.find_last_not_of(' ');
    line.erase(end == std::string::npos ? 0 : end + 1);
    out += line + "\n";
  }
  return out;
}

// The report is written before the verdict, so a failing run still shows its checks. In JSON form
// a failed write is returned at once and takes the place of the blocking error.
Error runDoctor(const Startup& startup, Command& c, const Args&, const RootFlags& flags) {
  const auto& cfg = startup.config;
  auto checks = doctor::Run(c.Ctx(), cfg, doctor::kDefaultTimeout, startup.deps);
  if (*flags.json) {
    auto text = lib::json::MarshalIndent(checks, "", "  ");
    if (!text) return text.error();
    if (Error e = writeOut(c.Out(), *text + "\n")) return e;
  } else {
    // A failed write is reported by the program's output when the run ends.
    (void)writeOut(c.Out(), doctorReport(checks, cfg));
  }
  // Counted here again because the JSON path never calls doctorReport.
  int blocking = 0;
  for (const auto& k : checks)
    if (k.Blocking()) blocking++;
  // Optional problems alone still return success. The help text below lists the exit codes, so
  // keep it in step with this condition and error kind.
  if (blocking > 0)
    return research::Errorf(research::Kind::kPrecondition, "doctor: %d blocking problem(s) found",
                            blocking);
  return {};
}

void addDoctorCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kDoctor);
  c.long_help =
      "Run cheap live health checks against every quarn surface: search backends\n(" +
      lib::base::Join(selectableBackends(s), "/") + "), code backends\n(" +
      lib::base::Join(s.code_backends, "/") + "), docs (" + lib::base::Join(s.docs_backends, "/") +
      "), the configured browser binary,\nand the page cache.\n\nProbes run concurrently with a "
      "per-check timeout, are read-only (nothing is\nwritten to the cache), and each reports one "
      "of: ok, no_key, unreachable,\nmisconfigured (with a fix hint), or skipped.\n\nExit "
      "codes:\n  0  every applicable check is ok or cleanly skipped\n  5  at least one "
      "configured surface is broken \u2014 the default backend of a\n     surface, a backend "
      "with an API key explicitly set, the configured\n     browser, or the cache\n\nOptional "
      "backends that merely lack an API key (no_key) do not fail the run.";
  c.args = exitArgs(NoArgs());
  c.run = withStartup(s, runDoctor, root_flags);
}

}  // namespace quarn::cmd
