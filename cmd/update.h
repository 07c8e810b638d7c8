// The update check on the command line: the status that `quarn version`
// shows and the passive notice after successful commands.
//
// An UpdateNotice belongs to one run of the command tree. Before a command
// runs, prepareUpdateNotice asks the update check (within 400 ms, and only
// when a lookup is due) and keeps the status when a notice is due; after a
// command succeeded, emitUpdateNotice prints it on standard error and records
// it as shown. A command that fails prints nothing, so the notice stays due.
// The notice is skipped when standard error is not a terminal, for
// `version`, `help` and groups without an action, under --json, in CI, for
// `mcp serve`, for the shell-completion request and in the background crawl
// worker. Nothing here ever fails a command.
//
// An UpdateNotice is used from the thread that runs the tree.
//
// Thread safety: an UpdateNotice is used by the one thread that runs its
// command tree; the status functions keep no state of their own.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "cmd/root.h"
#include "updatecheck/updatecheck.h"

namespace quarn::cmd {

struct UpdateNoticeOptions {
  std::shared_ptr<const updatecheck::Checker> checker;
  // The running version (currentVersion()).
  std::string version;
  // The value of an environment variable, "" when unset.
  std::function<std::string(std::string_view)> getenv;
  // isInteractiveTerminal: whether the descriptor is a terminal.
  std::function<bool(int fd)> is_terminal;
};

class UpdateNotice {
 public:
  explicit UpdateNotice(UpdateNoticeOptions o) : o_(std::move(o)) {}

  // json: whether the run gives JSON output (the root's --json).
  bool shouldSkipPassiveUpdateNotice(const Command* c, bool json = false) const;
  void prepareUpdateNotice(Command& c, bool json);
  void emitUpdateNotice(Command& c);

 private:
  UpdateNoticeOptions o_;
  // The status prepared for this run, when its notice is due.
  std::optional<updatecheck::Status> pending_;
};

// The status as the version command shows it.
UpdateReport updateReport(const updatecheck::Status& s);

// "quarn/<toolchain version> (<os>/<arch>)", the release lookup's User-Agent.
std::string updateCheckUserAgent();

// Fills the update slots of the start-up state: the version command's status
// (within 1 second) and the passive notice, over this process's environment,
// terminal, clock and cache folder and the release service this build names.
void attachUpdateCheck(Startup& s);

}  // namespace quarn::cmd
