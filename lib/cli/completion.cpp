// The generated "help" and "completion" commands and the hidden completion
// request command that the shell scripts call.
//
// Request protocol: `<prog> __complete <words...> <partial>` prints one
// candidate a line ("value\tdescription"; `__completeNoDesc` prints the value
// alone), then ":<directive>", a bit set: 1 error, 2 no space after the
// candidate, 4 no file completion when there is no candidate.
#include <algorithm>
#include <ostream>

#include "lib/base/format.h"
#include "lib/cli/command.h"

namespace quarn::lib::cli {

namespace {

// The shell scripts below test these bits as plain numbers, such as "directive & 4" in bash, so a
// changed value must be changed there too.
constexpr int kDirectiveError = 1;
constexpr int kDirectiveNoSpace = 2;
constexpr int kDirectiveNoFile = 4;

// substr cuts the count to what s holds, so an s shorter than p is simply unequal. An empty p
// matches everything, which is how an empty partial word lists all candidates.
bool StartsWith(std::string_view s, std::string_view p) {
  return s.substr(0, p.size()) == p;
}

// A list of words each backquoted where possible, else double-quoted.
std::string BackquoteList(const Args& a) {
  // {"tag", "nope"} becomes [`tag` `nope`], and an empty list becomes []. A word with a backquote,
  // or with a control character other than tab, is quoted by base::Quote instead.
  std::string out = "[";
  for (size_t k = 0; k < a.size(); k++) {
    if (k) out += " ";
    bool can = a[k].find('`') == std::string::npos;
    // The bytes are read as unsigned; where char is signed, the bytes of UTF-8 text would be
    // negative, count as below 0x20 and force the quoted form.
    for (unsigned char c : a[k])
      if ((c < 0x20 && c != '\t') || c == 0x7f) can = false;
    out += can ? "`" + a[k] + "`" : base::Quote(a[k]);
  }
  return out + "]";
}

// The protocol gives a candidate one line, so the rest of a longer usage text would be read by the
// shell as more candidates.
std::string FirstLine(const std::string& s) {
  auto nl = s.find('\n');
  return nl == std::string::npos ? s : s.substr(0, nl);
}

// Zero has no bit to name and is answered first. 6 gives "ShellCompDirectiveNoSpace,
// ShellCompDirectiveNoFileComp".
std::string DirectiveNames(int d) {
  if (d == 0) return "ShellCompDirectiveDefault";
  std::string out;
  auto add = [&](const char* n) { out += out.empty() ? n : std::string(", ") + n; };
  if (d & kDirectiveError) add("ShellCompDirectiveError");
  if (d & kDirectiveNoSpace) add("ShellCompDirectiveNoSpace");
  if (d & kDirectiveNoFile) add("ShellCompDirectiveNoFileComp");
  return out;
}

// value is the full text that replaces the partial word; an empty desc is printed without the tab.
struct Candidate {
  std::string value, desc;
};

// Whether the flag word `w` (no "=") still waits for its value.
Flag* FlagAwaitingValue(const std::string& w, const FlagView& view) {
  // Handles "--name" and a single "-n". A bundle such as "-ab" gives null, as does a word with
  // "=", which already carries its value.
  if (w.size() < 2 || w[0] != '-' || w.find('=') != std::string::npos) return nullptr;
  Flag* f = nullptr;
  if (StartsWith(w, "--")) {
    f = view.Lookup(std::string_view(w).substr(2));
  } else if (w.size() == 2) {
    f = view.LookupShort(w[1]);
  }
  // A flag with a no_opt_default is complete without a value, so the next word stands on its own.
  if (f && f->no_opt_default.empty()) return f;
  return nullptr;
}

// Appends the candidates to out and returns the directive. The cases are tried in a fixed order:
// the value of a flag, a flag name, a command path after "help", then child names and static
// words. A value comes first because it may look like any of the others.
int Complete(Command& root, const Args& all, std::vector<Candidate>& out) {
  // The last word is the one being typed and is kept apart, so it never selects a command: with
  // "tag" as the partial word the root's children are matched, and only "tag" followed by an empty
  // word lists those of tag.
  Args words(all.begin(), all.end() - (all.empty() ? 0 : 1));
  std::string partial = all.empty() ? "" : all.back();
  auto found = root.Find(words);
  if (found.err) return kDirectiveError;
  Command& cmd = *found.cmd;
  // The command's own flags come first, then the persistent flags of the command and of each
  // ancestor, the same set of flags that is listed as names further down.
  FlagView view([&] {
    std::vector<const FlagSet*> sets{&cmd.Flags(), &cmd.PersistentFlags()};
    for (Command* p = cmd.Parent(); p; p = p->Parent()) sets.push_back(&p->PersistentFlags());
    return sets;
  }());
  // After "--" a partial word that begins with "-" is an argument, so the flag cases below are
  // skipped.
  bool after_dashdash = std::find(found.rest.begin(), found.rest.end(), "--") != found.rest.end();
  // Besides giving the positional words, this marks the flags already set, which the listing of
  // names reads as changed. It may fail on an unfinished line, for example when the last word is a
  // flag without its value; completion then goes on.
  auto positional = view.Parse(found.rest);

  // The value of a flag: "--name=par" or "--name par".
  Flag* value_flag = nullptr;
  std::string value_prefix;
  std::string value_partial = partial;
  // For "--backend=d" eq is 9, so the name is the 7 characters from index 2, the prefix is
  // "--backend=" and the value part is "d". The prefix goes back in front of each candidate,
  // giving "--backend=ddg", because the shell replaces the whole word.
  if (!after_dashdash && StartsWith(partial, "--") && partial.find('=') != std::string::npos) {
    auto eq = partial.find('=');
    value_flag = view.Lookup(std::string_view(partial).substr(2, eq - 2));
    value_prefix = partial.substr(0, eq + 1);
    value_partial = partial.substr(eq + 1);
  } else if (!after_dashdash && !found.rest.empty()) {
    value_flag = FlagAwaitingValue(found.rest.back(), view);
  }
  // A flag without listed values returns 0, so the shell may offer file names. Either way the
  // function ends here, and no command name is offered as a value.
  if (value_flag) {
    for (auto& v : value_flag->completions)
      if (StartsWith(v, value_partial)) out.push_back({value_prefix + v, ""});
    return value_flag->completions.empty() ? 0 : kDirectiveNoFile;
  }

  if (!after_dashdash && StartsWith(partial, "-")) {
    std::vector<Flag*> flags;
    // Skips a name that is already in the list. Since the nearest set is added first, a command's
    // own flag hides an ancestor's flag of the same name.
    auto add = [&](const FlagSet& s) {
      for (Flag* f : s.Sorted())
        if (std::none_of(flags.begin(), flags.end(), [&](Flag* g) { return g->name == f->name; }))
          flags.push_back(f);
    };
    add(cmd.Flags());
    add(cmd.PersistentFlags());
    for (Command* p = cmd.Parent(); p; p = p->Parent()) add(p->PersistentFlags());
    // Each set is sorted by itself, but the joined list is not: the root's --json has to land
    // between the command's --help and --multi.
    std::sort(flags.begin(), flags.end(), [](Flag* a, Flag* b) { return a->name < b->name; });
    for (Flag* f : flags) {
      if (f->hidden) continue;
      // A flag that was given is not offered again, except for a list flag, which can be repeated.
      if (f->changed && f->kind != FlagKind::StringList) continue;
      std::string usage = FirstLine(f->usage);
      // "-" matches both forms, so --backend and -b are offered; "--s" matches only long names.
      if (StartsWith("--" + f->name, partial)) out.push_back({"--" + f->name, usage});
      if (f->shorthand && StartsWith(std::string("-") + f->shorthand, partial))
        out.push_back({std::string("-") + f->shorthand, usage});
    }
    return kDirectiveNoFile;
  }

  // A failed parse counts as no positional words, so child names may still be offered.
  Args pos = positional ? *positional : Args{};
  // "help <command path>" completes command names.
  if (cmd.Name() == "help" && cmd.Parent() && !cmd.Parent()->Parent()) {
    // Applies only to a "help" directly below the root. "help tag" with an empty partial word
    // walks to tag and lists its children; a word that names no child ends the walk without
    // candidates.
    Command* at = &root;
    for (auto& w : pos) {
      at = at->FindChild(w);
      if (!at) return kDirectiveNoFile;
    }
    for (Command* c : at->Commands())
      if (c->IsAvailable() && StartsWith(c->Name(), partial))
        out.push_back({c->Name(), c->short_help});
    return kDirectiveNoFile;
  }
  int directive = 0;
  // A child name can only come before the first argument, so once a positional word stands, none
  // is offered.
  if (pos.empty() && cmd.HasAvailableSubCommands()) {
    // "help" passes by its name whatever IsAvailable says; the hidden request commands stay out of
    // the list.
    for (Command* c : cmd.Commands())
      if ((c->IsAvailable() || c->Name() == "help") && StartsWith(c->Name(), partial))
        out.push_back({c->Name(), c->short_help});
    directive = kDirectiveNoFile;
  }
  // These are offered at every position, after any child names. Without either source the
  // directive stays 0 and the shell may complete files.
  for (auto& v : cmd.valid_args)
    if (StartsWith(v, partial)) out.push_back({v, ""});
  if (!cmd.valid_args.empty()) directive = kDirectiveNoFile;
  return directive;
}

// Returns success even when the words name no command, because a failing exit status would make
// the bash script drop the output before it reads the directive.
Error RunComplete(Command& c, const Args& args, bool descriptions) {
  std::vector<Candidate> cands;
  int directive = Complete(c.Root(), args, cands);
  for (auto& k : cands) {
    c.Out() << k.value;
    if (descriptions && !k.desc.empty()) c.Out() << "\t" << k.desc;
    c.Out() << "\n";
  }
  // Must follow the candidates, since the scripts take the last line as the directive and refuse
  // output that does not end with one.
  c.Out() << ":" << directive << "\n";
  // Goes to the error stream for a person who runs the request by hand; the scripts discard that
  // stream.
  c.ErrOut() << "Completion ended with directive: " << DirectiveNames(directive) << "\n";
  return {};
}

// Builds one child of "completion" for a shell; script is the function that makes the text, such
// as &BashCompletion.
std::unique_ptr<Command> ShellCommand(const std::string& shell, const std::string& prog,
                                      std::string long_help,
                                      std::string (*script)(const std::string&, bool)) {
  auto c = std::make_unique<Command>(shell, "Generate the autocompletion script for " + shell);
  c->long_help = std::move(long_help);
  c->args = NoArgs();
  BoolFlag no_descriptions(
      c->Flags().Bool("no-descriptions", 0, false, "disable completion descriptions"));
  // Everything is captured by value, because the action runs long after this function has
  // returned. The flag handle is read only then, when the command line has been parsed.
  c->run = [prog, script, no_descriptions](Command& cmd, const Args&) -> Error {
    cmd.Out() << script(prog, !*no_descriptions);
    return {};
  };
  return c;
}

}  // namespace

// Does nothing below the root or on a second call, so repeated runs of a tree add no duplicates. A
// command that the program itself has declared under one of these names is kept.
void Command::InitDefaultCommands() {
  if (parent_ || defaults_added_) return;
  defaults_added_ = true;
  const std::string prog = Name();
  if (!FindChild("help")) {
    auto help = std::make_unique<Command>("help [command]", "Help about any command");
    help->long_help = "Help provides help for any command in the application.\nSimply type " +
                      prog + " help [path to command] for full details.";
    help->run = [](Command& c, const Args& a) -> Error {
      Command& root = c.Root();
      auto found = root.Find(a);
      // Prints to the error stream but returns no error, so the run counts as successful. The
      // words are looked up from the root, not from "help", so a full path such as "help tag list"
      // works.
      if (found.err || !found.cmd) {
        c.ErrOut() << "Unknown help topic " << BackquoteList(a) << "\n";
        c.ErrOut() << root.UsageText();
        return {};
      }
      c.Out() << found.cmd->HelpText();
      return {};
    };
    AddCommand(std::move(help));
  }
  // Has no action of its own, so the command alone prints its help, which lists the four shells.
  if (!FindChild("completion")) {
    auto comp =
        std::make_unique<Command>("completion [bash|zsh|fish|powershell]",
                                  "Generate the autocompletion script for the specified shell");
    comp->long_help = "Generate the autocompletion script for " + prog +
                      " for the specified shell.\nSee each sub-command's help for details on how "
                      "to use the generated script.\n";
    comp->args = NoArgs();
    comp->AddCommand(ShellCommand(
        "bash", prog,
        "Generate the autocompletion script for the bash shell.\n\nTo load completions in your "
        "current shell session:\n\n\tsource <(" +
            prog +
            " completion bash)\n\nTo load "
            "completions for every new session, save the output to a file that your\n"
            "~/.bashrc sources, or into the bash-completion folder:\n\n\t" +
            prog + " completion bash > ~/.local/share/bash-completion/completions/" + prog +
            "\n\nYou will need to start a new shell for this setup to take effect.\n",
        &BashCompletion));
    // The file name needs the underscore: zsh loads a completion function from a file of the same
    // name, and the script defines _<prog>.
    comp->AddCommand(ShellCommand(
        "zsh", prog,
        "Generate the autocompletion script for the zsh shell.\n\nIf shell completion is not "
        "already enabled in your environment you will need\nto enable it. You can execute the "
        "following once:\n\n\techo \"autoload -U compinit; compinit\" >> ~/.zshrc\n\nTo load "
        "completions in your current shell session:\n\n\tsource <(" +
            prog +
            " completion zsh)\n\nTo load completions for every new session, save the output as _" +
            prog + "\nin a folder of your $fpath:\n\n\t" + prog +
            " completion zsh > \"${fpath[1]}/_" + prog +
            "\"\n\nYou will need to start a new shell for this setup to take effect.\n",
        &ZshCompletion));
    // The file is named after the program because fish looks for completions under the command's
    // name.
    comp->AddCommand(ShellCommand(
        "fish", prog,
        "Generate the autocompletion script for the fish shell.\n\nTo load completions in your "
        "current shell session:\n\n\t" +
            prog +
            " completion fish | source\n\nTo load "
            "completions for every new session, execute once:\n\n\t" +
            prog + " completion fish > ~/.config/fish/completions/" + prog +
            ".fish\n\nYou will need to start a new shell for this setup to take effect.\n",
        &FishCompletion));
    // Out-String joins the printed lines into one string, as Invoke-Expression runs a single
    // command text.
    comp->AddCommand(ShellCommand(
        "powershell", prog,
        "Generate the autocompletion script for powershell.\n\nTo load completions in your "
        "current shell session:\n\n\t" +
            prog +
            " completion powershell | Out-String | "
            "Invoke-Expression\n\nTo load completions for every new session, add the output of the "
            "above command\nto your powershell profile.\n",
        &PowerShellCompletion));
    AddCommand(std::move(comp));
  }
  // Both names share one action and differ only in whether descriptions are printed.
  for (const char* name : {"__complete", "__completeNoDesc"}) {
    if (FindChild(name)) continue;
    bool desc = std::string_view(name) == "__complete";
    auto c = std::make_unique<Command>(std::string(name) + " [command-line]",
                                       "Request shell completion choices for the specified "
                                       "command-line");
    c->hidden = true;
    // The words belong to the command line being completed. If they were parsed here, a partial
    // "--s" would be refused as an unknown flag of the request command.
    c->disable_flag_parsing = true;
    c->run = [desc](Command& cmd, const Args& a) { return RunComplete(cmd, a, desc); };
    AddCommand(std::move(c));
  }
}

std::string BashCompletion(const std::string& name, bool descriptions) {
  (void)descriptions;  // bash shows no descriptions
  // The script splits the line up to the cursor itself, because bash also breaks words at "=" and
  // ":". A line that ends in a blank gives an empty partial word. For "--backend=d" the answer
  // "--backend=ddg" is cut to "ddg", since bash replaces only the part after "=".
  std::string s =
      R"SH(# bash completion for @P@                                   -*- shell-script -*-
# Load it with: source <(@P@ completion bash)

__@P@_complete() {
    COMPREPLY=()
    local line=${COMP_LINE:0:COMP_POINT}
    local -a words
    read -r -a words <<<"$line"
    local cur=""
    if [[ -n $line && $line != *[[:space:]] ]]; then
        cur=${words[${#words[@]}-1]}
        unset 'words[${#words[@]}-1]'
    fi
    local prog=${words[0]:-@P@}
    local out
    out=$("$prog" __completeNoDesc "${words[@]:1}" "$cur" 2>/dev/null) || return 0
    local -a lines
    mapfile -t lines <<<"$out"
    local last=${lines[${#lines[@]}-1]}
    [[ $last == :* ]] || return 0
    local directive=${last#:}
    unset 'lines[${#lines[@]}-1]'
    (( directive & 1 )) && return 0
    local c
    for c in "${lines[@]}"; do
        [[ -n $c ]] && COMPREPLY+=("$c")
    done
    if (( ${#COMPREPLY[@]} == 0 )); then
        if (( (directive & 4) == 0 )); then
            compopt -o filenames 2>/dev/null
            mapfile -t COMPREPLY < <(compgen -f -- "$cur")
        fi
        return 0
    fi
    # Bash splits the word at "=" and ":"; hand back only what follows.
    if [[ $cur == *[=:]* && $COMP_WORDBREAKS == *[=:]* ]]; then
        local strip=${cur%"${cur##*[=:]}"}
        COMPREPLY=("${COMPREPLY[@]#"$strip"}")
    fi
    if (( directive & 2 )); then
        compopt -o nospace 2>/dev/null
    fi
    return 0
}

complete -F __@P@_complete @P@
)SH";
  // Puts the program name in place of each mark, also inside function names, so scripts of two
  // programs can be loaded together. The 3 is the length of the mark.
  for (size_t p; (p = s.find("@P@")) != std::string::npos;) s.replace(p, 3, name);
  return s;
}

std::string ZshCompletion(const std::string& name, bool descriptions) {
  // The inner function fills reply and REPLY, which are locals of its caller and visible to it
  // through zsh's dynamic scope. A colon in a value is escaped because _describe takes the first
  // plain one as the start of the description. At the end, a script loaded from $fpath runs at
  // once, while a sourced one registers itself with compdef.
  std::string s = R"SH(#compdef @P@
# zsh completion for @P@
# Load it with: source <(@P@ completion zsh), or save it as _@P@ in a folder of $fpath.

# Fills reply with the candidates ("value:description") and REPLY with the
# directive bits of the completion request.
__@P@_candidates() {
  local out line value desc
  local -a lines
  reply=()
  REPLY=0
  out=$(${words[1]} @REQ@ "${(@)words[2,CURRENT-1]}" "${words[CURRENT]}" 2>/dev/null)
  lines=("${(@f)out}")
  [[ ${lines[-1]} == :* ]] || return 1
  REPLY=${lines[-1]#:}
  for line in "${(@)lines[1,-2]}"; do
    [[ -z $line ]] && continue
    value=${line%%$'\t'*}
    desc=""
    [[ $line == *$'\t'* ]] && desc=${line#*$'\t'}
    value=${value//:/\\:}
    if [[ -n $desc ]]; then
      reply+=("$value:$desc")
    else
      reply+=("$value")
    fi
  done
  return 0
}

_@P@() {
  local REPLY
  local -a reply
  __@P@_candidates || return 1
  (( REPLY & 1 )) && return 1
  if (( ${#reply} )); then
    if (( REPLY & 2 )); then
      _describe -t values 'completions' reply -S ''
    else
      _describe -t values 'completions' reply
    fi
  elif (( ! (REPLY & 4) )); then
    _files
  fi
}

if [[ "${funcstack[1]}" == "_@P@" ]]; then
  _@P@ "$@"
elif (( $+functions[compdef] )); then
  compdef _@P@ @P@
fi
)SH";
  // The choice is fixed in the script when it is generated, so --no-descriptions has to be given
  // at that time.
  std::string req = descriptions ? "__complete" : "__completeNoDesc";
  for (size_t p; (p = s.find("@REQ@")) != std::string::npos;) s.replace(p, 5, req);
  for (size_t p; (p = s.find("@P@")) != std::string::npos;) s.replace(p, 3, name);
  return s;
}

std::string FishCompletion(const std::string& name, bool descriptions) {
  // Lines go to fish unchanged, because it reads a tab as the start of the description itself. The
  // bits are tested by arithmetic: for 4, 4 % 2 is 0, so there is no error, and floor(4 / 4) % 2
  // is 1, so no paths are added. The -f at the end turns off fish's own file completion, which
  // leaves that decision to the directive.
  std::string s = R"SH(# fish completion for @P@
# Load it with: @P@ completion fish | source

function __@P@_complete
    set -l tokens (commandline -opc)
    set -l current (commandline -ct)
    set -l prog $tokens[1]
    set -e tokens[1]
    set -l out ($prog @REQ@ $tokens $current 2>/dev/null)
    set -q out[1]; or return
    set -l last $out[-1]
    string match -q -- ':*' $last; or return
    set -l directive (string sub -s 2 -- $last)
    set -e out[-1]
    if test (math "$directive % 2") -eq 1
        return
    end
    if set -q out[1]
        printf '%s\n' $out
    else if test (math "floor($directive / 4) % 2") -eq 0
        __fish_complete_path $current
    end
end

complete -c @P@ -e
complete -c @P@ -f -a '(__@P@_complete)'
)SH";
  std::string req = descriptions ? "__complete" : "__completeNoDesc";
  for (size_t p; (p = s.find("@REQ@")) != std::string::npos;) s.replace(p, 5, req);
  for (size_t p; (p = s.find("@P@")) != std::string::npos;) s.replace(p, 3, name);
  return s;
}

std::string PowerShellCompletion(const std::string& name, bool descriptions) {
  // A word being typed is also the last element, so it is dropped from $words and passed once, as
  // the partial. Before 7.3 an empty argument would be lost on the way to the program, hence the
  // literal quotes. The blank after a value is added by the script unless bit 2 is set.
  std::string s = R"SH(# powershell completion for @P@
# Load it with: @P@ completion powershell | Out-String | Invoke-Expression

Register-ArgumentCompleter -CommandName '@P@' -Native -ScriptBlock {
    param($WordToComplete, $CommandAst, $CursorPosition)

    $elements = @($CommandAst.CommandElements | Where-Object { $_.Extent.EndOffset -le $CursorPosition } | ForEach-Object { $_.Extent.Text })
    $program = $elements[0]
    $words = @()
    if ($elements.Count -gt 1) { $words = $elements[1..($elements.Count - 1)] }
    if ($WordToComplete -ne '' -and $words.Count -gt 0) {
        if ($words.Count -gt 1) { $words = $words[0..($words.Count - 2)] } else { $words = @() }
    }
    $partial = $WordToComplete
    if ($partial -eq '' -and $PSVersionTable.PSVersion -lt [version]'7.3') { $partial = '""' }

    $out = @(& $program @REQ@ @words $partial 2>$null)
    if ($out.Count -eq 0) { return }
    $last = $out[-1]
    if (-not $last.StartsWith(':')) { return }
    $directive = [int]$last.Substring(1)
    if ($directive -band 1) { return }
    $candidates = @()
    if ($out.Count -gt 1) { $candidates = $out[0..($out.Count - 2)] }
    foreach ($c in $candidates) {
        $parts = $c -split "`t", 2
        $value = $parts[0]
        $desc = if ($parts.Count -gt 1 -and $parts[1] -ne '') { $parts[1] } else { $value }
        if ($directive -band 2) { $text = $value } else { $text = "$value " }
        [System.Management.Automation.CompletionResult]::new($text, $value, 'ParameterValue', $desc)
    }
}
)SH";
  // Without descriptions the lines have no tab, and the script shows the value itself as the
  // tooltip.
  std::string req = descriptions ? "__complete" : "__completeNoDesc";
  for (size_t p; (p = s.find("@REQ@")) != std::string::npos;) s.replace(p, 5, req);
  for (size_t p; (p = s.find("@P@")) != std::string::npos;) s.replace(p, 3, name);
  return s;
}

}  // namespace quarn::lib::cli
