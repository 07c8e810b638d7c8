// The update check: whether a newer release exists, how the running copy was
// installed and which command updates it.
//
// A Checker asks the release service for the latest release at most once a
// day (six hours after a failed attempt), remembers the answer in the state
// file update-check.json in the per-user cache folder, and rations the
// passive update notice to once a day per new version. Everything it touches
// from outside comes in through Options: the environment, the clock, the
// cache and home folders, the executable's path and the release lookup, so
// tests run it against fake folders, a fixed clock and a loopback server.
//
// No failure of the check is meant to reach users as an error: GetStatus
// always gives a usable Status and reports the fetch or write error beside
// it for callers that care. The state file is replaced whole on every write
// (a temporary file renamed over it, mode 0600), so a reader never meets a
// half-written file; a file that does not decode counts as absent and is
// replaced by the next successful lookup.
//
// A Checker holds no mutable state; its methods are safe to call from any
// thread, as far as the functions in its Options are. Two processes that
// write the state file at once leave one of the two contents.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/base/format.h"
#include "lib/base/process.h"
#include "lib/base/time.h"
#include "lib/http/http.h"

namespace quarn::updatecheck {

using lib::base::Context;
using lib::base::Duration;
using lib::base::Error;
using lib::base::Result;
using lib::base::Time;

// How the executable was installed: built from source and installed into the
// CMake install bin folder or ~/.local/bin, a downloaded executable, a
// Homebrew package, or not known.
using InstallType = std::string;
inline constexpr std::string_view kInstallSource = "source";
inline constexpr std::string_view kInstallManual = "manual";
inline constexpr std::string_view kInstallHomebrew = "homebrew";
inline constexpr std::string_view kInstallUnknown = "unknown";

// The answer given to callers.
struct Status {
  Time checked_at;           // last successful lookup; zero when never
  bool cache_stale = false;  // the stored answer was due for renewal
  bool available = false;    // the latest release is newer than the running version
  std::string latest_version;
  InstallType install_type;
  std::string command;      // the update command for this installation
  std::string release_url;  // the latest release's page
  std::string source;       // "none", "cache" or "live"
};

// The status as one compact JSON object (checked_at, cache_stale, available,
// then the non-empty texts latest_version, install_type, command,
// release_url and source).
std::string StatusJSON(const Status& s);

// The latest release as the release service names it.
struct Release {
  std::string latest_version;  // with a leading "v"
  std::string release_url;
};

// Where and how the latest release is asked for.
struct ReleaseService {
  // A client without an overall time-out: the caller's context bounds it.
  lib::http::ClientPtr client;
  std::string api_base;      // "https://api.github.com"
  std::string repository;    // "owner/name"
  std::string release_page;  // used when the answer names no page
  std::string user_agent;
};

// GET {api_base}/repos/{repository}/releases/latest. Errors: the transport's
// error unchanged, "release check failed: 404 Not Found" for a status other
// than 200, the JSON reader's error, "release answer too large" past the
// body cap, and "latest release version is not semver".
Result<Release> FetchLatestRelease(const Context& ctx, const ReleaseService& service);

// The largest release answer read; a larger one is refused.
inline constexpr size_t kMaxReleaseBodyBytes = 2u << 20;

struct Options {
  // The value of an environment variable, "" when unset.
  std::function<std::string(std::string_view)> getenv;
  std::function<Time()> now;
  // The per-user cache folder and the home folder.
  std::function<Result<std::string>()> cache_dir;
  std::function<Result<std::string>()> home_dir;
  // The running executable's path, and a path with symbolic links resolved.
  std::function<Result<std::string>()> executable;
  std::function<Result<std::string>(const std::string&)> eval_symlinks;
  // Looks up the latest release.
  std::function<Result<Release>(const Context&)> fetch;
  // The release page: the default of release_url and the update command of
  // the "source", "manual" and "unknown" kinds.
  std::string release_page;
  // The CMake install bin folder an installed build lands in ("" for none).
  std::string install_bin_dir;
};

// The release service this build names: the API address (the build setting,
// or QUARN_RELEASE_API_URL when set, for mirrors and tests), the repository's
// owner/name and its latest-release page, with the given client and
// User-Agent.
ReleaseService BuiltinReleaseService(lib::http::ClientPtr client, std::string user_agent,
                                     const std::function<std::string(std::string_view)>& getenv);

// Options over this process: the variables of env (read once at start-up),
// the system clock, the XDG cache folder and home of env, /proc/self/exe,
// realpath, this build's install folder and the given release service.
Options SystemOptions(ReleaseService service, lib::base::Environment env);

class Checker {
 public:
  explicit Checker(Options options);

  // QUARN_NO_UPDATE_NOTIFIER is 1, true, yes or on (trimmed, any case).
  bool Disabled() const;

  // The status for the running version. With fetch allowed, asks the release
  // service when the stored answer is missing or a day old (and no failure
  // was recorded in the last six hours), within timeout when it is positive.
  // The error is that of the lookup or of writing the state file; the
  // status is meaningful either way.
  std::pair<Status, Error> GetStatus(const Context& ctx, std::string_view running_version,
                                     bool fetch_allowed, Duration timeout) const;

  // Whether the notice for this status is due now.
  bool ShouldNotify(const Status& s) const;
  // Records that the notice for this status was shown now.
  Error MarkNotified(const Status& s) const;
  // "A newer quarn is available: v1.5.0\nUpdate: <command>", or "" when
  // there is nothing to announce. Control characters from the release
  // service are dropped.
  std::string FormatNotice(const Status& s) const;

  // The pieces GetStatus is made of, open to tests and diagnostics.
  // The install kind and its update command.
  std::pair<InstallType, std::string> detectInstall() const;
  InstallType detectInstallType() const;
  std::string renderCommand(std::string_view kind) const;
  // The state file's path.
  Result<std::string> cachePath() const;

 private:
  bool underToolchainBin(const std::string& exe) const;
  Options o_;
};

// Version helpers: "1.2.3" -> "v1.2.3"; {1, 2, 3} for "v1.2.3-rc.1+meta",
// nothing for "dev", "1.2" or "v(devel)"; -1, 0 or 1, and 0 when either side
// does not parse (pre-release suffixes are ignored).
std::string normalizeVersion(std::string_view v);
std::optional<std::array<uint64_t, 3>> parseVersion(std::string_view v);
int compareVersions(std::string_view a, std::string_view b);

// The install kind named by QUARN_INSTALL_METHOD, "unknown" for anything else.
InstallType parseInstallType(std::string_view v);
// Lower case with every backslash turned into "/".
std::string normalizePath(std::string_view p);

// The text with C0 and C1 control characters and DEL removed, for printing
// outside answers on a terminal.
std::string stripControls(std::string_view s);

}  // namespace quarn::updatecheck
