/*
 * Runs a tree of commands from a list of words. ExecuteContext starts at the root, adds the
 * default commands and flags, resets the flag sets, lets Find walk down by the leading non-flag
 * words and hands the remaining words to ExecuteFound, which parses flags, answers help or
 * version, checks arguments and calls the hooks and run. A parent owns its children and a child
 * points back at its parent; context, streams and persistent flags are looked up along those
 * pointers. Help text is built from the same tree and flag sets.
 */
#include "lib/cli/command.h"

#include <algorithm>
#include <iostream>
#include <sstream>

#include "lib/base/format.h"

namespace quarn::lib::cli {

using base::Errorf;
using base::Sprintf;

namespace {

std::string TrimRightSpace(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' ||
                        s.back() == '\r' || s.back() == '\v' || s.back() == '\f'))
    s.pop_back();
  return s;
}

std::string ToLower(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  return out;
}

bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// Whether a flag word takes the following word as its value when the set is
// searched for command names (unknown flags are assumed to take one).
bool TakesNextWord(const std::string& s, const FlagView& view) {
  if (s.find('=') != std::string::npos) return false;
  if (StartsWith(s, "--")) {
    // A flag with a no_opt_default can stand without a value, so the word after it may be a
    // command name.
    Flag* f = view.Lookup(std::string_view(s).substr(2));
    return !(f && !f->no_opt_default.empty());
  }
  // Just the two-character form counts: a longer word such as -ofile is taken to carry its value
  // already.
  if (s.size() == 2 && s[0] == '-') {
    Flag* f = view.LookupShort(s[1]);
    return !(f && !f->no_opt_default.empty());
  }
  return false;
}

// The non-flag words of args, as far as the command name search sees them.
Args StripFlags(const Args& args, const FlagView& view) {
  Args commands;
  for (size_t k = 0; k < args.size(); k++) {
    const std::string& s = args[k];
    if (s == "--") break;
    if (!s.empty() && s[0] == '-' && TakesNextWord(s, view)) {
      // With at most one word left after the flag, that word is its value and no command name can
      // follow.
      if (args.size() - k - 1 <= 1) break;
      k++;
      continue;
    }
    if (!s.empty() && s[0] != '-') commands.push_back(s);
  }
  return commands;
}

// Removes the first word equal to x that is neither a flag nor a flag's value. It must skip flag
// values just as StripFlags does with the same view, or it would drop the wrong word: if -o takes
// a value, the second get is removed from -o get get a, leaving -o get a.
Args ArgsMinusFirst(const Args& args, const std::string& x, const FlagView& view) {
  for (size_t k = 0; k < args.size(); k++) {
    const std::string& s = args[k];
    if (s == "--") break;
    if (!s.empty() && s[0] == '-' && TakesNextWord(s, view)) {
      k++;
      continue;
    }
    if ((s.empty() || s[0] != '-') && s == x) {
      Args out(args.begin(), args.begin() + static_cast<long>(k));
      out.insert(out.end(), args.begin() + static_cast<long>(k) + 1, args.end());
      return out;
    }
  }
  return args;
}

}  // namespace

ArgRule NoArgs() {
  return [](Command& c, const Args& a) -> Error {
    if (!a.empty()) return Errorf("unknown command %q for %q", a[0], c.CommandPath());
    return {};
  };
}

ArgRule ArbitraryArgs() {
  return [](Command&, const Args&) -> Error { return {}; };
}

ArgRule MinimumNArgs(int n) {
  return [n](Command&, const Args& a) -> Error {
    if (static_cast<int>(a.size()) < n)
      return Errorf("requires at least %d arg(s), only received %d", n, static_cast<int>(a.size()));
    return {};
  };
}

ArgRule ExactArgs(int n) {
  return [n](Command&, const Args& a) -> Error {
    if (static_cast<int>(a.size()) != n)
      return Errorf("accepts %d arg(s), received %d", n, static_cast<int>(a.size()));
    return {};
  };
}

ArgRule MaximumNArgs(int n) {
  return [n](Command&, const Args& a) -> Error {
    if (static_cast<int>(a.size()) > n)
      return Errorf("accepts at most %d arg(s), received %d", n, static_cast<int>(a.size()));
    return {};
  };
}

// Edit distance without regard to ASCII case, keeping two rows of the table. While row i is
// filled, prev[j] is the distance from the first i - 1 bytes of a to the first j bytes of b. Two
// swapped neighbours cost two edits: stauts against status gives 2.
int Levenshtein(std::string_view a0, std::string_view b0) {
  std::string a = ToLower(a0), b = ToLower(b0);
  std::vector<int> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = static_cast<int>(j);
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = static_cast<int>(i);
    for (size_t j = 1; j <= b.size(); j++) {
      int cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    std::swap(prev, cur);
  }
  return prev[b.size()];
}

// Takes ownership. The returned reference survives later additions, because the vector moves its
// unique_ptrs and not the commands. The child keeps this command's address, so a command must not
// move once it has children.
Command& Command::AddCommand(std::unique_ptr<Command> child) {
  child->parent_ = this;
  children_.push_back(std::move(child));
  return *children_.back();
}

Command& Command::AddCommand(std::string use, std::string short_help) {
  return AddCommand(std::make_unique<Command>(std::move(use), std::move(short_help)));
}

std::string Command::Name() const {
  auto sp = use.find(' ');
  return sp == std::string::npos ? use : use.substr(0, sp);
}

std::string Command::CommandPath() const {
  if (!parent_) return Name();
  return parent_->CommandPath() + " " + Name();
}

Command& Command::Root() {
  Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

const Command& Command::Root() const {
  const Command* c = this;
  while (c->parent_) c = c->parent_;
  return *c;
}

std::vector<Command*> Command::Commands() const {
  std::vector<Command*> out;
  for (auto& c : children_) out.push_back(c.get());
  std::stable_sort(out.begin(), out.end(),
                   [](Command* a, Command* b) { return a->Name() < b->Name(); });
  return out;
}

Command* Command::FindChild(std::string_view name) const {
  for (auto& c : children_)
    if (c->Name() == name) return c.get();
  return nullptr;
}

bool Command::IsAvailable() const {
  if (hidden) return false;
  // A bare help command does not count, so it alone does not make its parent look as if it had
  // subcommands to offer.
  if (parent_ && Name() == "help" && !HasSubCommands()) return false;
  return Runnable() || HasAvailableSubCommands();
}

bool Command::HasAvailableSubCommands() const {
  return std::any_of(children_.begin(), children_.end(), [](auto& c) { return c->IsAvailable(); });
}

// Own flags come first, then the nearest ancestor's persistent ones and so on to the root. An
// ancestor's non-persistent flags are left out, so they are unknown below it.
std::vector<const FlagSet*> Command::AllFlagSets() const {
  std::vector<const FlagSet*> sets{&flags_, &persistent_};
  for (const Command* p = parent_; p; p = p->parent_) sets.push_back(&p->persistent_);
  return sets;
}

const base::Context& Command::Ctx() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->has_ctx_) return c->ctx_;
  static const base::Context background;
  return background;
}

std::ostream& Command::Out() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->out_) return *c->out_;
  return std::cout;
}

std::ostream& Command::ErrOut() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->err_) return *c->err_;
  return std::cerr;
}

std::istream& Command::In() const {
  for (const Command* c = this; c; c = c->parent_)
    if (c->in_) return *c->in_;
  return std::cin;
}

// Can run repeatedly: the kept flag pointers stop a second registration, which matters as both
// ExecuteContext and HelpText call it. A help or version flag that the command already defines is
// adopted instead of added again.
void Command::EnsureHelpFlags() {
  if (!help_flag_) {
    help_flag_ = flags_.Lookup("help");
    if (!help_flag_) help_flag_ = &flags_.Bool("help", 'h', false, "help for " + Name());
  }
  if (!parent_ && !version.empty() && !version_flag_) {
    version_flag_ = flags_.Lookup("version");
    if (!version_flag_) {
      char sh = FlagView(AllFlagSets()).LookupShort('v') ? 0 : 'v';
      version_flag_ = &flags_.Bool("version", sh, false, "version for " + Name());
    }
  }
  for (auto& c : children_) c->EnsureHelpFlags();
}

void Command::ResetTree() {
  flags_.ResetAll();
  persistent_.ResetAll();
  for (auto& c : children_) c->ResetTree();
}

std::string Command::Suggestions(std::string_view word) const {
  std::vector<std::string> names;
  for (Command* c : Commands()) {
    if (!c->IsAvailable()) continue;
    std::string n = c->Name();
    // A prefix counts whatever its distance: st suggests status, although four letters are
    // missing.
    if (Levenshtein(word, n) <= 2 || StartsWith(ToLower(n), ToLower(word))) names.push_back(n);
  }
  if (names.empty()) return "";
  std::string out = "\n\nDid you mean this?\n";
  for (auto& n : names) out += "\t" + n + "\n";
  return out;
}

Command::Found Command::Find(const Args& args) {
  Command* c = this;
  Args rest = args;
  while (true) {
    // Rebuilt at each level, since a deeper command knows more flags and that changes which words
    // are values. Flags seen on the way stay in rest for ExecuteFound: if -q takes no value and b
    // has no child x, then -q a b x ends as -q x at command b.
    FlagView view(c->AllFlagSets());
    Args words = StripFlags(rest, view);
    if (words.empty()) break;
    Command* next = c->FindChild(words[0]);
    if (!next) break;
    rest = ArgsMinusFirst(rest, words[0], view);
    c = next;
  }
  Found found{c, rest, {}};
  // Just a root with subcommands and no args rule rejects a leftover word here; elsewhere it is
  // passed on as an argument, for the args rule or run to judge.
  if (!c->args && c->HasSubCommands() && !c->parent_) {
    Args words = StripFlags(rest, FlagView(c->AllFlagSets()));
    if (!words.empty()) {
      found.err = base::WrapError(Sprintf("unknown command %q for %q", words[0], c->CommandPath()) +
                                      c->Suggestions(words[0]),
                                  {});
    }
  }
  return found;
}

Error Command::ExecuteContext(const base::Context& ctx, const Args& args) {
  Command& root = Root();
  // The set-up has to come before Find and in this order: the default commands must exist to get
  // their help flags, and a flag that is not registered yet would be taken to swallow the next
  // word, hiding a command name.
  root.InitDefaultCommands();
  root.EnsureHelpFlags();
  root.ResetTree();
  root.ctx_ = ctx;
  root.has_ctx_ = true;
  Found found = root.Find(args);
  if (found.err) {
    root.ErrOut() << "Error: " << found.err.Message() << "\n";
    root.ErrOut() << "Run '" << root.CommandPath() << " --help' for usage.\n";
    return found.err;
  }
  Error err = found.cmd->ExecuteFound(root, found.rest);
  // The filter sees the error before it is printed and may replace or clear it; an unknown command
  // has returned above and does not pass through it.
  if (err && root.run_error_filter) err = root.run_error_filter(err);
  if (err) root.ErrOut() << "Error: " << err.Message() << "\n";
  root.Out().flush();
  return err;
}

Error Command::ExecuteFound(Command& root, const Args& raw) {
  Args args = raw;
  // With parsing disabled the words go to run untouched, so --help and --version get no special
  // treatment.
  if (!disable_flag_parsing) {
    auto parsed = FlagView(AllFlagSets()).Parse(raw);
    if (!parsed) return parsed.error();
    args = std::move(*parsed);
    // Help comes before the argument check, so it works even when required arguments are missing.
    // Parse errors still come first.
    if (IsSet(help_flag_)) {
      Out() << HelpText();
      return {};
    }
    if (!parent_ && !version.empty() && IsSet(version_flag_)) {
      std::string t = version_template;
      for (auto [key, val] :
           {std::pair<std::string, std::string>{"{{.Version}}", version}, {"{{.Name}}", Name()}}) {
        for (size_t p; (p = t.find(key)) != std::string::npos;) t.replace(p, key.size(), val);
      }
      Out() << t;
      return {};
    }
  }
  // A command without run is a mere group: it shows help and counts as success, so the args rule
  // and the hooks are skipped.
  if (!Runnable()) {
    Out() << HelpText();
    return {};
  }
  if (this->args)
    if (Error e = this->args(*this, args)) return e;
  (void)root;
  // One persistent_pre_run is called, that of the nearest command on the way to the root; those
  // further up are skipped. It receives the command being run, not its owner.
  Command* hook_owner = nullptr;
  for (Command* p = this; p; p = p->parent_)
    if (p->persistent_pre_run) {
      hook_owner = p;
      break;
    }
  if (hook_owner)
    if (Error e = hook_owner->persistent_pre_run(*this, args)) return e;
  if (pre_run)
    if (Error e = pre_run(*this, args)) return e;
  if (Error e = run(*this, args)) return e;
  // Reached after a run without error; again the nearest hook alone is called, then the loop ends.
  for (Command* p = this; p; p = p->parent_)
    if (p->persistent_post_run) {
      if (Error e = p->persistent_post_run(*this, args)) return e;
      break;
    }
  return {};
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use : use;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

std::vector<Flag*> Command::LocalFlagList() const {
  std::vector<Flag*> out;
  for (Flag* f : flags_.Sorted()) out.push_back(f);
  for (Flag* f : persistent_.Sorted())
    if (!flags_.Lookup(f->name)) out.push_back(f);
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

// Walks outward from the parent, so a name defined here or by a nearer ancestor hides the same
// name further up.
std::vector<Flag*> Command::InheritedFlagList() const {
  std::vector<Flag*> out;
  for (const Command* p = parent_; p; p = p->parent_)
    for (Flag* f : p->persistent_.Sorted()) {
      if (flags_.Lookup(f->name) || persistent_.Lookup(f->name)) continue;
      if (std::any_of(out.begin(), out.end(), [&](Flag* g) { return g->name == f->name; }))
        continue;
      out.push_back(f);
    }
  std::sort(out.begin(), out.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
  return out;
}

// Works in two passes: the first builds the left column and finds its greatest width, the second
// pads to it. With a widest head of 12, a head of 9 gets 12 - 9 + 3 = 6 blanks before its usage
// text.
std::string FlagUsages(const std::vector<Flag*>& flags) {
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t maxlen = 0;
  for (Flag* f : flags) {
    if (f->hidden) continue;
    Line l;
    l.head =
        f->shorthand ? std::string("  -") + f->shorthand + ", --" + f->name : "      --" + f->name;
    std::string type = f->TypeName();
    if (!type.empty()) l.head += " " + type;
    if (!f->no_opt_default.empty() && f->kind != FlagKind::Bool) {
      l.head += f->kind == FlagKind::String ? "[=\"" + f->no_opt_default + "\"]"
                                            : "[=" + f->no_opt_default + "]";
    }
    maxlen = std::max(maxlen, l.head.size());
    l.usage = f->usage;
    if (!f->DefaultIsZero()) {
      l.usage += f->kind == FlagKind::String ? " (default " + base::Quote(f->def_text) + ")"
                                             : " (default " + f->def_text + ")";
    }
    lines.push_back(std::move(l));
  }
  std::string out;
  for (auto& l : lines) {
    std::string line = l.head + std::string(maxlen - l.head.size() + 3, ' ') + l.usage;
    out += TrimRightSpace(line) + "\n";
  }
  return out;
}

std::string Command::UsageText() {
  std::ostringstream o;
  o << "Usage:";
  if (Runnable()) o << "\n  " << UseLine();
  if (HasAvailableSubCommands()) o << "\n  " << CommandPath() << " [command]";
  if (!example.empty()) o << "\n\nExamples:\n" << example;
  if (HasAvailableSubCommands()) {
    size_t pad = 11;
    for (auto& c : children_)
      if (!c->hidden) pad = std::max(pad, c->Name().size());
    o << "\n\nAvailable Commands:";
    for (Command* c : Commands()) {
      // The help command is listed by name because IsAvailable turns it down when it has no
      // subcommands.
      if (!(c->IsAvailable() || c->Name() == "help")) continue;
      std::string n = c->Name();
      o << "\n  " << n << std::string(pad - n.size(), ' ') << " " << c->short_help;
    }
  }
  auto local = LocalFlagList();
  if (std::any_of(local.begin(), local.end(), [](Flag* f) { return !f->hidden; }))
    o << "\n\nFlags:\n" << TrimRightSpace(FlagUsages(local));
  auto inherited = InheritedFlagList();
  if (std::any_of(inherited.begin(), inherited.end(), [](Flag* f) { return !f->hidden; }))
    o << "\n\nGlobal Flags:\n" << TrimRightSpace(FlagUsages(inherited));
  std::vector<Command*> topics;
  for (Command* c : Commands())
    if (!c->Runnable() && !c->HasSubCommands() && !c->hidden && c->Name() != "help")
      topics.push_back(c);
  if (!topics.empty()) {
    size_t pad = 0;
    for (Command* c : topics) pad = std::max(pad, c->CommandPath().size());
    o << "\n\nAdditional help topics:";
    for (Command* c : topics)
      o << "\n  " << c->CommandPath() << std::string(pad - c->CommandPath().size(), ' ') << " "
        << c->short_help;
  }
  if (HasAvailableSubCommands())
    o << "\n\nUse \"" << CommandPath()
      << " [command] --help\" for more information about a command.";
  o << "\n";
  return o.str();
}

std::string Command::HelpText() {
  // Help can be asked for without ExecuteContext, so the flags are registered here for the usage
  // text to list them.
  EnsureHelpFlags();
  std::string out;
  std::string text = long_help.empty() ? short_help : long_help;
  text = TrimRightSpace(text);
  if (!text.empty()) out += text + "\n\n";
  if (Runnable() || HasSubCommands()) out += UsageText();
  return out;
}

}  // namespace quarn::lib::cli
