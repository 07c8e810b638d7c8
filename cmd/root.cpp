#include "cmd/root.h"

#include <algorithm>
#include <ostream>

#include "cmd/command.h"
#include "cmd/exit.h"
#include "code/code.h"
#include "docs/docs.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/url/url.h"
#include "ops/ops.h"
#include "research/kind.h"
#include "search/search.h"

namespace quarn::cmd {

namespace {

// Before every command: the update notice's preparation, then the
// configuration gate.
Error rootPreRun(const Startup& s, Command& c, const Args&, const RootFlags& flags) {
  if (s.prepare_notice) s.prepare_notice(c, *flags.json);
  // The MCP server applies the gate itself, after telling its client why.
  if (c.Name() == "serve" && c.Parent() && c.Parent()->Name() == ops::kMCP.name) return {};
  return configGate(s, c);
}

Error rootPostRun(const Startup& s, Command& c, const Args&) {
  if (s.print_notice) s.print_notice(c);
  return {};
}

}  // namespace

std::vector<std::string> selectableBackends(const Startup& s) {
  std::vector<std::string> out{"auto"};
  out.insert(out.end(), s.search_backends.begin(), s.search_backends.end());
  return out;
}

Startup BuiltinStartup() {
  Startup s;
  s.deps = httpx::WithProgramDefaults({});
  s.deps.user_agent_version = userAgentVersion();
  s.search_backends = search::AvailableBackends();
  s.search_description_names = search::DescriptionNames();
  s.code_backends = code::AvailableBackends();
  s.code_description_names = code::DescriptionNames(true);
  s.code_qualifier_backends = code::QualifierBackends();
  s.code_regexp_backends = code::RegexpBackends();
  s.docs_backends = docs::AvailableBackends();
  s.docs_names = lib::base::Join(docs::ProviderNames(), ", ");
  s.docs_library_names = lib::base::Join(docs::LibraryProviderNames(), ", ");
  s.searxng_url = std::string(search::kDefaultSearxngURL);
  return s;
}

Error configGate(const Startup& s, const Command& c) {
  if (s.load_error && commandUsesConfig(c))
    return research::Errorf(research::Kind::kInvalid, "invalid configuration:\n%v", s.load_error);
  return {};
}

bool commandUsesConfig(const Command& c) {
  std::string name = c.Name();
  std::string parent = c.Parent() ? c.Parent()->Name() : "";
  if (name == "help" || name == ops::kVersion.name || name == "completion") return false;
  if (parent == ops::kConfig.name && (name == "init" || name == "path" || name == "set"))
    return false;
  if (parent == "completion") return false;
  return true;
}

RootFlags declareRootFlags(lib::cli::FlagSet& persistent) {
  return {lib::cli::BoolFlag(persistent.Bool("json", 0, false, "output as JSON"))};
}

std::string joinWithDefault(const std::vector<std::string>& names, const std::string& def) {
  std::string out;
  for (size_t k = 0; k < names.size(); k++) {
    if (k) out += ", ";
    out += names[k];
    if (names[k] == def) out += " (default)";
  }
  return out;
}

Error runRoot(const Startup& s, Command& c, const Args&) {
  std::ostream& o = c.Out();
  auto row = [&](const std::string& name, const std::string& text) {
    o << lib::base::Sprintf("  %-10s  %s\n", name, text);
  };
  o << "quarn \u2014 web search, code search, docs, and scrape in one binary.\n\n";
  o << "Commands:\n";
  Command& root = c.Root();
  for (const ops::Operation* op : ops::Operations())
    if (Command* k = root.FindChild(op->name); k && !k->hidden) row(k->Name(), k->short_help);
  // A command without a record (none today) comes last, by name.
  for (Command* k : root.Commands()) {
    std::string n = k->Name();
    if (k->hidden || n == "help" || n == "completion" || ops::Find(n)) continue;
    row(n, k->short_help);
  }
  o << "\nBackends:\n";
  row("search", joinWithDefault(selectableBackends(s), s.backend));
  row("code", joinWithDefault(s.code_backends, s.code_backend));
  row("docs", joinWithDefault(s.docs_backends, s.docs_backend));
  o << "\nRun 'quarn <command> --help' for flags and examples.\n";
  return {};
}

std::unique_ptr<Command> NewRootCommand(const Startup& s) {
  auto root = std::make_unique<Command>("quarn", "Fast web search and scraping for agents");
  root->long_help =
      "quarn is a fast web search and scraping tool for AI agents and the people who work "
      "with them. Use it to search the web, to scrape pages to clean markdown, or to do both in "
      "one step.";
  root->run = withStartup(s, runRoot);
  const RootFlags root_flags = declareRootFlags(root->PersistentFlags());
  root->persistent_pre_run = withStartup(s, rootPreRun, root_flags);
  root->persistent_post_run = withStartup(s, rootPostRun);
  addSearchCommand(*root, s, root_flags);
  addCodeCommand(*root, s, root_flags);
  addDocsCommand(*root, s, root_flags);
  addScrapeCommand(*root, s, root_flags);
  addCrawlCommand(*root, s, root_flags);
  addExtractCommand(*root, s, root_flags);
  addTagCommand(*root, s, root_flags);
  addCacheCommand(*root, s, root_flags);
  addConfigCommand(*root, s);
  addBrowserCommand(*root, s);
  addDoctorCommand(*root, s, root_flags);
  addMCPCommand(*root, s);
  root->version = shortVersion();
  root->version_template = "quarn {{.Version}}\n";
  root->AddCommand(newVersionCommand(s, root_flags));
  root->InitDefaultCommands();
  return root;
}

int Run(const Context& ctx, const Startup& startup, const Args& args,
        lib::base::OutputWriter& out) {
  auto root = NewRootCommand(startup);
  // A reader that has gone away ends the work whose output it was: the run's
  // context is cancelled, and the command ends quietly with success (a
  // pipeline such as `quarn crawl ... | head -1` asked for no more).
  auto [run_ctx, cancel] = lib::base::WithCancel(ctx);
  out.OnClosed(cancel);
  // Output that cannot be written for another reason (a full disk) ends the
  // work too, and the run fails with that write error.
  out.OnFailed(cancel);
  // Work that prints only at its end learns of a reader gone at once.
  lib::base::ReaderWatch watch(out);
  std::ostream os(&out);
  root->SetOut(&os);
  auto quiet = [&] { return out.Closed() && !ctx.Err(); };
  // The work's own error once the output failed is the cancellation that
  // failure caused: the write error is the one to tell.
  auto write_failed = [&] { return out.Failed() && !out.Closed() && !ctx.Err(); };
  root->run_error_filter = [&](const Error& e) -> Error {
    os.flush();
    if (write_failed()) return out.Err();
    if (quiet()) return Error();
    // The message shows no password of an address it names; the error keeps
    // what it wraps, so its exit code stays.
    std::string shown = lib::url::RedactPasswords(e.Message());
    return shown == e.Message() ? e : lib::base::WrapError(std::move(shown), {e});
  };
  Error err = root->ExecuteContext(run_ctx, args);
  os.flush();
  cancel();
  if (quiet()) return 0;
  // Any other output that could not be written fails the run, in every
  // output style.
  if (!err && out.Failed()) {
    err = out.Err();
    root->ErrOut() << "Error: " << err.Message() << "\n";
  }
  return ExitCode(err, ctx);
}

}  // namespace quarn::cmd
