// The kit for declaring a command of the tree, and the commands themselves.
//
// Every command lives in one file: its flag record (in its header when
// tests or a sibling read it), its declaration with help texts and flag
// defaults (its add...Command function below) and its action. NewRootCommand
// (root.cpp) calls the add functions in the order of the help screen and
// holds nothing else of any command. A command that reads the start-up
// state binds its action with withStartup; the state outlives the tree.
//
// Thread safety: declaring runs once, on the thread that builds the tree.
#pragma once

#include <string>
#include <vector>

#include "cmd/exit.h"
#include "cmd/root.h"
#include "lib/base/strings.h"
#include "lib/cli/command.h"
#include "ops/ops.h"

namespace quarn::cmd {

using lib::cli::ExactArgs;
using lib::cli::MaximumNArgs;
using lib::cli::MinimumNArgs;
using lib::cli::NoArgs;

// An action that reads the start-up state, bound to the state of the tree
// being built (which outlives the tree).
using StartupAction = Error (*)(const Startup&, Command&, const Args&);
inline lib::cli::RunFunc withStartup(const Startup& s, StartupAction action) {
  return [&s, action](Command& c, const Args& args) { return action(s, c, args); };
}

// The same for an action that also reads its command's flags record.
template <class Flags>
using FlagsAction = Error (*)(const Startup&, Command&, const Args&, const Flags&);
template <class Flags>
lib::cli::RunFunc withStartup(const Startup& s, FlagsAction<Flags> action, Flags flags) {
  return [&s, action, flags = std::move(flags)](Command& c, const Args& args) {
    return action(s, c, args, flags);
  };
}

// A subcommand of parent.
inline Command& Sub(Command& parent, std::string use, std::string short_help) {
  return parent.AddCommand(std::move(use), std::move(short_help));
}

// The command of an operation under parent, with the record's use line and
// summary.
inline Command& Sub(Command& parent, const ops::Operation& op) {
  return parent.AddCommand(std::string(op.use), std::string(op.summary));
}

// Declares the flag of an option on f: its name, one-letter name, kind and
// help line (its holes filled from holes) from the record, with the
// record's default.
inline lib::cli::Flag& declareFlag(lib::cli::FlagSet& f, const ops::Param& p,
                                   const ops::Holes& holes = {}) {
  std::string name(p.flag);
  std::string help = ops::FlagDoc(p, holes);
  switch (p.type) {
    case ops::Type::kBool:
      return f.Bool(std::move(name), p.shorthand, p.def != 0, std::move(help));
    case ops::Type::kInt:
      return f.Int(std::move(name), p.shorthand, p.def, std::move(help));
    case ops::Type::kStrings:
      if (p.bare.empty()) return f.StringList(std::move(name), p.shorthand, {}, std::move(help));
      {
        lib::cli::Flag& list = f.String(std::move(name), p.shorthand, "", std::move(help));
        list.no_opt_default = std::string(p.bare);
        return list;
      }
    case ops::Type::kString:
      break;
  }
  return f.String(std::move(name), p.shorthand, "", std::move(help));
}

// The same for an option whose default the command is handed (a configured
// value): a string's or an integer's.
inline lib::cli::StringFlag declareStringFlag(lib::cli::FlagSet& f, const ops::Param& p,
                                              std::string def, const ops::Holes& holes = {}) {
  return lib::cli::StringFlag(
      f.String(std::string(p.flag), p.shorthand, std::move(def), ops::FlagDoc(p, holes)));
}
inline lib::cli::IntFlag declareIntFlag(lib::cli::FlagSet& f, const ops::Param& p, int64_t def) {
  return lib::cli::IntFlag(f.Int(std::string(p.flag), p.shorthand, def, ops::FlagDoc(p)));
}

// "auto" and the visible search backends, as --backend takes them.
std::vector<std::string> selectableBackends(const Startup& s);

// --backend (-b) of a searching command (its record p): the default, the
// help's label and the names it completes to.
inline lib::cli::StringFlag declareBackendFlag(lib::cli::FlagSet& f, const ops::Param& p,
                                               const std::string& fallback,
                                               const std::string& label,
                                               const std::vector<std::string>& names) {
  auto& backend =
      f.String(std::string(p.flag), p.shorthand, fallback,
               ops::FlagDoc(p, {{"label", label}, {"names", lib::base::Join(names, ", ")}}));
  backend.completions = names;
  return lib::cli::StringFlag(backend);
}

// The commands under the root, each declared in its own file.
void addSearchCommand(Command& root, const Startup& s, const RootFlags& root_flags);  // search.cpp
void addCodeCommand(Command& root, const Startup& s, const RootFlags& root_flags);    // code.cpp
void addDocsCommand(Command& root, const Startup& s, const RootFlags& root_flags);    // docs.cpp
void addScrapeCommand(Command& root, const Startup& s, const RootFlags& root_flags);  // scrape.cpp
void addCrawlCommand(Command& root, const Startup& s, const RootFlags& root_flags);   // crawl.cpp
void addExtractCommand(Command& root, const Startup& s,
                       const RootFlags& root_flags);                                  // extract.cpp
void addTagCommand(Command& root, const Startup& s, const RootFlags& root_flags);     // tag.cpp
void addCacheCommand(Command& root, const Startup& s, const RootFlags& root_flags);   // cache.cpp
void addConfigCommand(Command& root, const Startup& s);                               // config.cpp
void addBrowserCommand(Command& root, const Startup& s);                              // browser.cpp
void addDoctorCommand(Command& root, const Startup& s, const RootFlags& root_flags);  // doctor.cpp
void addMCPCommand(Command& root, const Startup& s);                                  // mcp.cpp

}  // namespace quarn::cmd
