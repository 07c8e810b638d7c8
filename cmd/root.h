// The command tree of quarn and the start-up state it reads.
//
// Start-up fills a Startup record once, before any argument is parsed: the
// configuration's load error and the flag defaults and registry lists that
// help texts show, and the dependencies every command hands down. The entry
// owns it (main.cpp builds it from the configuration); tests build their own
// from BuiltinStartup() with fakes. NewRootCommand assembles the whole tree
// from it, and every action that reads it receives it as a parameter: the
// tree keeps a reference, so the record must outlive the tree and is only
// read once the tree exists.
//
// Thread safety: a built tree is executed from one thread; the record is
// not written while it runs, so actions may read it from worker threads.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "config/config.h"
#include "httpx/deps.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/lastwords.h"
#include "lib/base/output.h"
#include "lib/cli/command.h"
#include "settings/config.h"

namespace quarn::cmd {

using lib::cli::Args;
using lib::cli::Command;

// What the update check answers, as the version command shows it.
struct UpdateReport {
  std::string json;  // the status record as one JSON object
  bool available = false;
  std::string latest_version;
  std::string command;
  std::string release_url;
};

struct Startup {
  // The configuration's load error (file, environment or header problems,
  // one per line); no error when the configuration loaded cleanly.
  Error load_error;
  // The loaded configuration (file, defaults and environment overrides) and
  // the overrides that were applied.
  settings::Config config = settings::Defaults();
  std::vector<config::Override> overrides;

  // Flag defaults from the loaded configuration.
  std::string backend = config.backend;
  std::string code_backend = config.code_backend;
  std::string docs_backend = config.docs_backend;
  int64_t limit = config.limit;
  std::string searxng_url;

  // Registry lists, in registry order, visible rows only.
  std::vector<std::string> search_backends;  // without "auto"
  std::string search_description_names;      // display names in words
  std::vector<std::string> code_backends;
  std::string code_description_names;  // command-line descriptions in words
  std::vector<std::string> code_qualifier_backends;
  std::vector<std::string> code_regexp_backends;
  std::vector<std::string> docs_backends;
  std::string docs_names;          // display names joined by ", "
  std::string docs_library_names;  // library-capable display names, ", "

  // The process's variables, read once at start-up; nothing past start-up
  // reads the process's own.
  lib::base::Environment env;

  // The clients, User-Agent version and child environment every command
  // hands down to the backends and the scraper.
  httpx::Deps deps;

  // The update check: the status for `quarn version` (given the running
  // version; it may wait up to 1 second), the preparation of the passive
  // notice before a command and its printing after a successful one.
  std::function<UpdateReport(const Context&, const std::string& version)> update_status;
  // The preparation is told whether the run gives JSON output.
  std::function<void(Command&, bool json)> prepare_notice;
  std::function<void(Command&)> print_notice;

  // What commands still say when the process ends them after a stop
  // signal (see main): a crawl's summary or its final status.
  std::shared_ptr<lib::base::LastWords> last_words = std::make_shared<lib::base::LastWords>();
};

// The shipped registries' identifiers and the built-in configuration
// defaults, without a configuration file.
Startup BuiltinStartup();

// The whole tree under the root command "quarn", reading s; s must outlive
// the tree.
std::unique_ptr<Command> NewRootCommand(const Startup& s);

// Whether the configuration gate applies to the command.
bool commandUsesConfig(const Command& c);
// The configuration gate: exit 2 "invalid configuration:\n..." when the
// configuration failed to load and the gate applies to c; else none.
Error configGate(const Startup& s, const Command& c);

// The root's persistent flags, which every command inherits; a command
// that reads one keeps a copy of this record in its own flags.
struct RootFlags {
  lib::cli::BoolFlag json;  // --json: output as JSON
};

// Declares the root's flags on its persistent set.
RootFlags declareRootFlags(lib::cli::FlagSet& persistent);

// The overview screen of `quarn` without a command.
Error runRoot(const Startup& startup, Command& c, const Args& args);

// "a, b (default), c": the names joined by ", ", the one equal to def
// marked " (default)".
std::string joinWithDefault(const std::vector<std::string>& names, const std::string& def);

// Version texts (version.cpp).
struct BuildStamps {
  std::string version = "dev";
  std::string commit;
  std::string date;
};
// What the executable records about its own build.
struct BuildInfo {
  bool available = false;
  std::string main_version;                                   // "(devel)" for a development build
  std::vector<std::pair<std::string, std::string>> settings;  // vcs.revision, vcs.time
};
struct VersionInfo {
  std::string version, commit, date;
};
const BuildStamps& buildStamps();
const BuildInfo& buildInfo();
VersionInfo versionInfo(const BuildStamps& s, const BuildInfo& b);
VersionInfo versionInfo();
std::string currentVersion();
std::string shortVersion(const BuildStamps& s, const BuildInfo& b);
std::string shortVersion();
std::string userAgentVersion(const BuildStamps& s, const BuildInfo& b);
std::string userAgentVersion();
bool isPseudoVersion(std::string_view v);
// The toolchain that built the executable ("gcc-12.2.0") and the build's
// operating-system and architecture names ("linux", "amd64").
std::string toolchainVersion();
const char* buildOS();
const char* buildArch();
// The version command, asking startup's update check; --json comes from the
// root's flags.
std::unique_ptr<Command> newVersionCommand(const Startup& startup, const RootFlags& root);
// The report of `quarn version`, plain or JSON (one line).
std::string versionReport(const VersionInfo& v, const UpdateReport& update, bool json);

// Runs the command line over the start-up state with its output going to
// out; prints errors; returns the process exit code. A closed output ends
// the run quietly with 0; any other failed write is an error (exit 1).
int Run(const Context& ctx, const Startup& startup, const Args& args, lib::base::OutputWriter& out);

}  // namespace quarn::cmd
