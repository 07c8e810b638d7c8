/*
 * Connects the update check to the command tree in two ways: as a status function for the version
 * command, and as a pair of hooks around a command run. The prepare hook looks the status up and
 * parks it in pending_, and the print hook consumes it, so both must work on the same UpdateNotice
 * and in that order. Both ways share one checker, and lookup errors are dropped here instead of
 * reaching the command.
 */
#include "cmd/update.h"

#include <unistd.h>

#include <chrono>
#include <ostream>

#include "httpx/client.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"

namespace quarn::cmd {

namespace {
constexpr auto kNoticeTimeout = std::chrono::milliseconds(400);
constexpr auto kVersionTimeout = std::chrono::seconds(1);
}  // namespace

// The null tests come first because the rules below use the command and the checker. As pending_
// is only filled after this returned false, emitUpdateNotice can use the checker without testing
// it again.
bool UpdateNotice::shouldSkipPassiveUpdateNotice(const Command* c, bool json) const {
  if (!c || !o_.checker || o_.checker->Disabled()) return true;
  if (!o_.is_terminal || !o_.is_terminal(STDERR_FILENO)) return true;
  std::string name = c->Name();
  if (name == "version") return true;
  if (name == "help" || !c->Runnable()) return true;
  if (json) return true;
  // Trimming and lower-casing make " True " count as true, while another value such as "yes"
  // leaves the notice on.
  std::string ci = lib::base::ToLower(TrimSpace(o_.getenv("CI")));
  if (ci == "1" || ci == "true") return true;
  // The background crawl worker's streams go nowhere, `mcp serve` speaks a
  // protocol, and the shells' completion request hides its error stream:
  // a notice there would only be recorded as shown without being seen.
  if (!o_.getenv("QUARN_CRAWL_WORKER").empty()) return true;
  if (c->CommandPath() == "quarn mcp serve") return true;
  if (c->hidden || name.starts_with("__complete")) return true;
  return false;
}

void UpdateNotice::prepareUpdateNotice(Command& c, bool json) {
  // Drops a status left by an earlier call, so that an early return below cannot leave an old
  // notice to be printed.
  pending_.reset();
  if (shouldSkipPassiveUpdateNotice(&c, json)) return;
  auto [status, err] = o_.checker->GetStatus(c.Ctx(), o_.version, true, kNoticeTimeout);
  if (err || !status.available) return;
  if (o_.checker->ShouldNotify(status)) pending_ = std::move(status);
}

void UpdateNotice::emitUpdateNotice(Command& c) {
  if (!pending_) return;
  // Taken out before printing, so a second call prints nothing.
  updatecheck::Status status = std::move(*pending_);
  pending_.reset();
  std::string text = o_.checker->FormatNotice(status);
  if (text.empty()) return;
  c.ErrOut() << text << "\n";
  c.ErrOut().flush();
  // Not recording it only shows the notice once more.
  (void)o_.checker->MarkNotified(status);
}

UpdateReport updateReport(const updatecheck::Status& s) {
  UpdateReport r;
  // The JSON is built from the status as it came; only the plain-text fields below lose their
  // control characters.
  r.json = updatecheck::StatusJSON(s);
  r.available = s.available;
  r.latest_version = updatecheck::stripControls(s.latest_version);
  r.command = updatecheck::stripControls(s.command);
  r.release_url = updatecheck::stripControls(s.release_url);
  return r;
}

std::string updateCheckUserAgent() {
  return "quarn/" + toolchainVersion() + " (" + buildOS() + "/" + buildArch() + ")";
}

void attachUpdateCheck(Startup& s) {
  auto getenv = [env = s.env](std::string_view name) { return env.Get(name); };
  auto checker = std::make_shared<const updatecheck::Checker>(updatecheck::SystemOptions(
      updatecheck::BuiltinReleaseService(httpx::New(Duration::zero(), s.deps.proxies),
                                         updateCheckUserAgent(), getenv),
      s.env));
  s.update_status = [checker](const Context& ctx, const std::string& version) {
    auto [status, err] = checker->GetStatus(ctx, version, true, kVersionTimeout);
    // A failed lookup only leaves the update section out.
    (void)err;
    return updateReport(status);
  };
  auto notice = std::make_shared<UpdateNotice>(UpdateNoticeOptions{
      checker, currentVersion(), getenv, [](int fd) { return ::isatty(fd) == 1; }});
  s.prepare_notice = [notice](Command& c, bool json) { notice->prepareUpdateNotice(c, json); };
  s.print_notice = [notice](Command& c) { notice->emitUpdateNotice(c); };
}

}  // namespace quarn::cmd
