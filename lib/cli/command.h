// The command tree.
//
// A Command is one record of the tree: its use line ("search <query>"),
// short and long help, examples, an argument rule, an optional action, local
// and persistent flags, and hooks. Execute finds the command from the leading
// words (flags may stand anywhere; "--" ends them), parses its flags, answers
// -h/--help and the root's -v/--version, prints the help of a group without
// an action, checks the argument rule and then runs, in order, the nearest
// persistent pre-run hook, the command's own pre-run hook, the action and,
// after success only, the nearest persistent post-run hook. A failure is
// printed once on the error stream as "Error: <text>"; no usage follows it,
// except that an unknown command adds "Run '<root> --help' for usage.".
//
// Help output, the "help" and "completion" commands and the hidden
// completion request command are derived from the same records, so what the
// parser accepts, what help shows and what the shells complete cannot drift.
//
// An action reads its flags through the typed handles its declarations gave
// (lib/cli/flags.h); the tree offers no lookup by name.
//
// A tree is built once and executed from one thread; Execute resets every
// flag first, so a tree may be executed again (tests do).
#pragma once

#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/cli/flags.h"

namespace quarn::lib::cli {

class Command;
using Args = std::vector<std::string>;
using RunFunc = std::function<Error(Command&, const Args&)>;
using ArgRule = std::function<Error(Command&, const Args&)>;

// Argument rules with the parser's own texts.
ArgRule NoArgs();             // "unknown command %q for %q"
ArgRule ArbitraryArgs();      // accepts anything
ArgRule MinimumNArgs(int n);  // "requires at least %d arg(s), only received %d"
ArgRule ExactArgs(int n);     // "accepts %d arg(s), received %d"
ArgRule MaximumNArgs(int n);  // "accepts at most %d arg(s), received %d"

class Command {
 public:
  Command() = default;
  Command(std::string use, std::string short_help)
      : use(std::move(use)), short_help(std::move(short_help)) {}
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  std::string use;
  std::string short_help;
  std::string long_help;
  std::string example;
  bool hidden = false;
  // Empty: any words, except that the root refuses a first word that names
  // no command ("unknown command" with suggestions).
  ArgRule args;
  // Empty: a group; running it prints its help.
  RunFunc run;
  RunFunc pre_run;
  RunFunc persistent_pre_run;
  RunFunc persistent_post_run;
  // Root only: a non-empty version adds -v/--version, which prints the
  // template with {{.Version}} and {{.Name}} replaced.
  std::string version;
  std::string version_template = "{{.Name}} version {{.Version}}\n";
  // The action gets every word unparsed (the completion request command).
  bool disable_flag_parsing = false;
  // Static candidates for positional words in shell completion.
  std::vector<std::string> valid_args;
  // Root only: when set, the error of a command that ran (its flags, hooks
  // or action) passes through it first; what it gives back is printed and
  // returned, and no error prints nothing. Errors of finding the command do
  // not pass through it.
  std::function<Error(const Error&)> run_error_filter;

  // Adds a child and returns it.
  Command& AddCommand(std::unique_ptr<Command> child);
  Command& AddCommand(std::string use, std::string short_help);

  FlagSet& Flags() { return flags_; }
  FlagSet& PersistentFlags() { return persistent_; }
  const FlagSet& Flags() const { return flags_; }
  const FlagSet& PersistentFlags() const { return persistent_; }

  std::string Name() const;
  std::string CommandPath() const;
  Command* Parent() const { return parent_; }
  Command& Root();
  const Command& Root() const;
  // Children in byte order of their names.
  std::vector<Command*> Commands() const;
  Command* FindChild(std::string_view name) const;
  bool Runnable() const { return static_cast<bool>(run); }
  bool HasSubCommands() const { return !children_.empty(); }
  bool HasAvailableSubCommands() const;
  bool IsAvailable() const;

  // The command's context (set by Execute) and streams (inherited from the
  // root when not set; standard streams by default).
  const base::Context& Ctx() const;
  std::ostream& Out() const;
  std::ostream& ErrOut() const;
  std::istream& In() const;
  void SetOut(std::ostream* s) { out_ = s; }
  void SetErr(std::ostream* s) { err_ = s; }
  void SetIn(std::istream* s) { in_ = s; }

  // Runs the tree from the root with these words (without the program
  // name). Returns the error of the command that ran, already printed.
  Error ExecuteContext(const base::Context& ctx, const Args& args);

  // Finds the command named by the leading words and the remaining words.
  struct Found {
    Command* cmd;
    Args rest;
    Error err;
  };
  Found Find(const Args& args);

  std::string HelpText();
  std::string UsageText();
  std::string UseLine() const;

  // Adds the generated "help" and "completion" commands and the hidden
  // completion request command; called by ExecuteContext when missing.
  void InitDefaultCommands();

 private:
  friend struct CompletionAccess;
  Error ExecuteFound(Command& root, const Args& args);
  void EnsureHelpFlags();
  void ResetTree();
  std::vector<const FlagSet*> AllFlagSets() const;
  std::vector<Flag*> LocalFlagList() const;
  std::vector<Flag*> InheritedFlagList() const;
  std::string Suggestions(std::string_view word) const;

  // Whether f is a boolean flag that is set.
  static bool IsSet(const Flag* f) { return f && f->kind == FlagKind::Bool && f->b; }

  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> children_;
  // The -h/--help and the root's -v/--version flags, once EnsureHelpFlags
  // has declared them (or found the command's own flag of that name).
  Flag* help_flag_ = nullptr;
  Flag* version_flag_ = nullptr;
  FlagSet flags_;
  FlagSet persistent_;
  base::Context ctx_;
  bool has_ctx_ = false;
  std::ostream* out_ = nullptr;
  std::ostream* err_ = nullptr;
  std::istream* in_ = nullptr;
  bool defaults_added_ = false;
};

// Renders flag lines the way help shows them (sorted, aligned, defaults).
std::string FlagUsages(const std::vector<Flag*>& flags);

// Case-insensitive Levenshtein distance.
int Levenshtein(std::string_view a, std::string_view b);

// The shell scripts of "quarn completion <shell>", for a program name.
std::string BashCompletion(const std::string& name, bool descriptions);
std::string ZshCompletion(const std::string& name, bool descriptions);
std::string FishCompletion(const std::string& name, bool descriptions);
std::string PowerShellCompletion(const std::string& name, bool descriptions);

}  // namespace quarn::lib::cli
