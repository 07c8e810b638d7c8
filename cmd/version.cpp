// Version texts and the version command.
#include <ostream>

#include "cmd/root.h"
#include "cmd/shared.h"
#include "lib/base/format.h"
#include "lib/json/json.h"
#include "ops/ops.h"

#ifndef QUARN_STAMP_VERSION
// "dev" counts as not stamped: versionInfo then turns to what the build recorded.
#define QUARN_STAMP_VERSION "dev"
#endif
#ifndef QUARN_STAMP_COMMIT
#define QUARN_STAMP_COMMIT ""
#endif
#ifndef QUARN_STAMP_DATE
#define QUARN_STAMP_DATE ""
#endif
// What the build recorded from the source tree (empty when it was not a
// checkout): the module version ("(devel)" unless a release tag names the
// commit), the full commit and its time.
#ifndef QUARN_BUILD_MODULE_VERSION
#define QUARN_BUILD_MODULE_VERSION ""
#endif
#ifndef QUARN_BUILD_REVISION
#define QUARN_BUILD_REVISION ""
#endif
#ifndef QUARN_BUILD_TIME
#define QUARN_BUILD_TIME ""
#endif

namespace quarn::cmd {

namespace {

constexpr const char* kOS =
#if defined(__linux__)
    "linux";
#elif defined(__APPLE__)
    "darwin";
#elif defined(_WIN32)
    "windows";
#else
    "unknown";
#endif

constexpr const char* kArch =
#if defined(__x86_64__) || defined(_M_X64)
    "amd64";
#elif defined(__aarch64__)
    "arm64";
#elif defined(__i386__)
    "386";
#else
    "unknown";
#endif

}  // namespace

// Clang is tested first because it also defines __GNUC__ and would otherwise be reported as gcc.
std::string toolchainVersion() {
#if defined(__clang__)
  return lib::base::Sprintf("clang-%d.%d.%d", __clang_major__, __clang_minor__,
                            __clang_patchlevel__);
#elif defined(__GNUC__)
  return lib::base::Sprintf("gcc-%d.%d.%d", __GNUC__, __GNUC_MINOR__, __GNUC_PATCHLEVEL__);
#else
  return "unknown";
#endif
}
const char* buildOS() {
  return kOS;
}
const char* buildArch() {
  return kArch;
}

namespace {

std::string JSONString(std::string_view s) {
  return lib::json::Quote(s);
}

// The report for a start-up state without an update check. Its JSON is a full object, so the
// update key does not turn into null.
UpdateReport NoUpdate() {
  UpdateReport r;
  r.json =
      R"({"checked_at":"0001-01-01T00:00:00Z","cache_stale":false,"available":false,"source":"none"})";
  return r;
}

}  // namespace

const BuildStamps& buildStamps() {
  static const BuildStamps s{QUARN_STAMP_VERSION, QUARN_STAMP_COMMIT, QUARN_STAMP_DATE};
  return s;
}

const BuildInfo& buildInfo() {
  static const BuildInfo b = [] {
    BuildInfo b;
    std::string mod = QUARN_BUILD_MODULE_VERSION;
    std::string rev = QUARN_BUILD_REVISION;
    std::string time = QUARN_BUILD_TIME;
    // A build time alone does not make the record available; it takes a module version or a
    // revision.
    b.available = !mod.empty() || !rev.empty();
    b.main_version = mod;
    if (!time.empty()) b.settings.emplace_back("vcs.time", time);
    if (!rev.empty()) b.settings.emplace_back("vcs.revision", rev);
    return b;
  }();
  return b;
}

// A stamped version keeps the build record out altogether, even when the commit or date is empty.
// Otherwise the record fills the gaps: the stamp dev with module version v1.2.3 and a revision
// gives v1.2.3 with that revision, while "(devel)" leaves the version at dev.
VersionInfo versionInfo(const BuildStamps& s, const BuildInfo& b) {
  VersionInfo v{s.version, s.commit, s.date};
  if ((v.version.empty() || v.version == "dev") && b.available) {
    if (!b.main_version.empty() && b.main_version != "(devel)") v.version = b.main_version;
    for (auto& [key, value] : b.settings) {
      if (key == "vcs.time" && v.date.empty()) v.date = value;
      if (key == "vcs.revision" && v.commit.empty()) v.commit = value;
    }
  }
  return v;
}

VersionInfo versionInfo() {
  return versionInfo(buildStamps(), buildInfo());
}
std::string currentVersion() {
  return versionInfo().version;
}

// Only a version that is still dev or empty gets the commit: dev with 0123456789ab gives "dev
// (0123456)". With fewer than seven characters of commit the version is returned alone.
std::string shortVersion(const BuildStamps& s, const BuildInfo& b) {
  VersionInfo v = versionInfo(s, b);
  if (v.commit.size() >= 7 && (v.version == "dev" || v.version.empty()))
    return "dev (" + v.commit.substr(0, 7) + ")";
  return v.version;
}
std::string shortVersion() {
  return shortVersion(buildStamps(), buildInfo());
}

// Recognises a version made from a commit by the 14 digits between its first two dashes, with or
// without "0." before them. In 1.2.4-0.20260310090000-abcdef123456 that part is 0.20260310090000;
// without "0." it has 14 digits, so the result is true. 1.2.0-rc.1 has no second dash and gives
// false.
bool isPseudoVersion(std::string_view v) {
  auto dash = v.find('-');
  if (dash == std::string_view::npos) return false;
  std::string_view rest = v.substr(dash + 1);
  auto d2 = rest.find('-');
  if (d2 == std::string_view::npos) return false;
  std::string_view first = rest.substr(0, d2);
  if (auto dot = first.find('.'); dot != std::string_view::npos) {
    if (first.substr(0, dot) != "0") return false;
    first = first.substr(dot + 1);
  }
  if (first.size() != 14) return false;
  for (char c : first)
    if (c < '0' || c > '9') return false;
  return true;
}

// Stricter than versionInfo about the build record: a version with a plus sign or a pseudo-version
// falls back to dev. A stamped version is taken without these tests. One leading v is dropped, so
// v1.4.9 becomes 1.4.9.
std::string userAgentVersion(const BuildStamps& s, const BuildInfo& b) {
  auto strip_v = [](std::string t) { return !t.empty() && t[0] == 'v' ? t.substr(1) : t; };
  if (!s.version.empty() && s.version != "dev") return strip_v(s.version);
  if (b.available && !b.main_version.empty() && b.main_version != "(devel)" &&
      b.main_version.find('+') == std::string::npos) {
    std::string t = strip_v(b.main_version);
    if (!isPseudoVersion(t)) return t;
  }
  return "dev";
}
std::string userAgentVersion() {
  return userAgentVersion(buildStamps(), buildInfo());
}

std::string versionReport(const VersionInfo& v, const UpdateReport& update, bool json) {
  const std::string toolchain = toolchainVersion();
  // update.json goes in unquoted, so it must already be valid JSON; an empty one becomes null.
  if (json) {
    // Keys in byte order.
    return "{\"arch\":" + JSONString(kArch) + ",\"commit\":" + JSONString(v.commit) +
           ",\"date\":" + JSONString(v.date) + ",\"gcc\":" + JSONString(toolchain) +
           ",\"os\":" + JSONString(kOS) +
           ",\"update\":" + (update.json.empty() ? "null" : update.json) +
           ",\"version\":" + JSONString(v.version) + "}\n";
  }
  std::string out = "quarn " + v.version + "\n";
  if (!v.commit.empty()) out += "  commit: " + v.commit + "\n";
  if (!v.date.empty()) out += "  built:  " + v.date + "\n";
  out += "  gcc:    " + toolchain + " " + kOS + "/" + kArch + "\n";
  if (update.available) {
    out += "\nUpdate available: " + update.latest_version + "\n";
    // The release page replaces a missing command under the same label; with neither, the line is
    // left out.
    std::string how = !update.command.empty() ? update.command : update.release_url;
    if (!how.empty()) out += "  command: " + how + "\n";
  }
  return out;
}

std::unique_ptr<Command> newVersionCommand(const Startup& startup, const RootFlags& root) {
  auto c =
      std::make_unique<Command>(std::string(ops::kVersion.use), std::string(ops::kVersion.summary));
  c->args = lib::cli::NoArgs();
  // startup is held by reference and must outlive the command. The flag is read through its
  // pointer only when the command runs, so the value set by then counts and not the one at
  // construction.
  c->run = [&startup, json_flag = root.json](Command& cmd, const Args&) -> Error {
    VersionInfo v = versionInfo();
    bool json = *json_flag;
    // The update check is its own package; without it the report has none.
    UpdateReport update =
        startup.update_status ? startup.update_status(cmd.Ctx(), v.version) : NoUpdate();
    // The report is complete before anything is written, and a failed write becomes the command's
    // error.
    std::string text = versionReport(v, update, json);
    return writeOut(cmd.Out(), text);
  };
  return c;
}

}  // namespace quarn::cmd
