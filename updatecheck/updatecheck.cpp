/*
 * Decides whether a newer release exists and whether to tell the user, keeping the result in a
 * small JSON state file between runs. GetStatus answers from that file while it is fresh and
 * otherwise, if allowed, fetches the latest release and rewrites it. ShouldNotify only reads the
 * file, so a caller that shows the text of FormatNotice has to call MarkNotified afterwards to
 * space out the next notice. Clock, environment, folders and fetching all come in through Options,
 * which SystemOptions fills with the real ones.
 */
#include "updatecheck/updatecheck.h"

#include <chrono>

#include "lib/base/fs.h"
#include "lib/base/process.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"

namespace quarn::updatecheck {

namespace base = lib::base;
namespace json = lib::json;

namespace {

// Age at which a stored check counts as stale.
constexpr auto kFreshFor = std::chrono::hours(24);
// Applies only once the stored check is stale: a failed fetch holds back the next one for this
// long.
constexpr auto kRetryAfterFailure = std::chrono::hours(6);
// Spaces out notices about the same version; a different version is announced without waiting.
constexpr auto kNoticeEvery = std::chrono::hours(24);
// The state file is a few hundred bytes; anything far larger is not ours.
constexpr int64_t kMaxStateBytes = 1 << 20;
constexpr const char* kStateFile = "update-check.json";

// The content of update-check.json.
struct cacheState {
  // GetStatus ignores a stored state whose number is not 1 and fetches anew if it may.
  int64_t schema_version = 1;
  std::string current_version;
  Time last_checked_at;
  Time last_check_failed_at;
  std::string latest_version;
  std::string release_url;
  bool update_available = false;
  std::string install_type;
  std::string update_command;
  Time last_notified_at;
  std::string last_notified_version;
};

// Times travel through JSON as RFC 3339 text; the zero time is
// "0001-01-01T00:00:00Z" and reads back as zero.
std::string TimeText(const Time& t) {
  return t.RFC3339Nano();
}

// One time member: its text while decoding, so a malformed time fails the
// whole file instead of reading as zero.
struct StateWire {
  // Encoding reads the times from s and ignores the three texts; decoding fills the texts, and
  // DecodeState then moves them into s.
  cacheState s;
  std::string checked, failed, notified;
};

// The setter cannot report an error, so it only keeps the text for ParseTime to judge later.
json::FieldDef<StateWire> TimeField(std::string name, Time cacheState::*t,
                                    std::string StateWire::*text) {
  return json::FieldFn<std::string, StateWire>(
      std::move(name), [t](const StateWire& w) { return TimeText(w.s.*t); },
      [text](StateWire& w, std::string v) { w.*text = std::move(v); });
}

template <class M>
json::FieldDef<StateWire> StateField(std::string name, M cacheState::*m, unsigned flags = 0) {
  return json::FieldFn<M, StateWire>(
      std::move(name), [m](const StateWire& w) { return w.s.*m; },
      [m](StateWire& w, M v) { w.s.*m = std::move(v); }, flags);
}

const json::Record<StateWire>& JsonRecord(const StateWire*) {
  static const json::Record<StateWire> r(
      "updatecheck.cacheState",
      {
          StateField("schema_version", &cacheState::schema_version),
          StateField("current_version", &cacheState::current_version, json::kOmitEmpty),
          TimeField("last_checked_at", &cacheState::last_checked_at, &StateWire::checked),
          TimeField("last_check_failed_at", &cacheState::last_check_failed_at, &StateWire::failed),
          StateField("latest_version", &cacheState::latest_version, json::kOmitEmpty),
          StateField("release_url", &cacheState::release_url, json::kOmitEmpty),
          StateField("update_available", &cacheState::update_available),
          StateField("install_type", &cacheState::install_type, json::kOmitEmpty),
          StateField("update_command", &cacheState::update_command, json::kOmitEmpty),
          TimeField("last_notified_at", &cacheState::last_notified_at, &StateWire::notified),
          StateField("last_notified_version", &cacheState::last_notified_version, json::kOmitEmpty),
      });
  return r;
}

Error ParseTime(const std::string& text, Time& out) {
  if (text.empty()) return {};  // absent or null: the zero time
  auto t = base::ParseRFC3339(text);
  if (!t) return t.error();
  out = *t;
  return {};
}

// All or nothing: one malformed time rejects the whole file, and callers then act as if there were
// no state.
Result<cacheState> DecodeState(std::string_view data) {
  StateWire w;
  if (Error err = json::Unmarshal(data, w)) return base::Fail(err);
  if (Error err = ParseTime(w.checked, w.s.last_checked_at)) return base::Fail(err);
  if (Error err = ParseTime(w.failed, w.s.last_check_failed_at)) return base::Fail(err);
  if (Error err = ParseTime(w.notified, w.s.last_notified_at)) return base::Fail(err);
  return w.s;
}

// The status record as callers see it.
struct StatusWire {
  // Borrowed, so the Status must outlive the encoding; StatusJSON encodes within the same
  // expression.
  const Status* s;
};

// The setter does nothing because this record is only ever written, never read back.
template <class M>
json::FieldDef<StatusWire> StatusField(std::string name, M Status::*m, unsigned flags = 0) {
  return json::FieldFn<M, StatusWire>(
      std::move(name), [m](const StatusWire& w) { return w.s->*m; }, [](StatusWire&, M) {}, flags);
}

const json::Record<StatusWire>& JsonRecord(const StatusWire*) {
  static const json::Record<StatusWire> r(
      "updatecheck.Status",
      {
          json::FieldFn<std::string, StatusWire>(
              "checked_at", [](const StatusWire& w) { return TimeText(w.s->checked_at); },
              [](StatusWire&, std::string) {}),
          StatusField("cache_stale", &Status::cache_stale),
          StatusField("available", &Status::available),
          StatusField("latest_version", &Status::latest_version, json::kOmitEmpty),
          StatusField("install_type", &Status::install_type, json::kOmitEmpty),
          StatusField("command", &Status::command, json::kOmitEmpty),
          StatusField("release_url", &Status::release_url, json::kOmitEmpty),
          StatusField("source", &Status::source, json::kOmitEmpty),
      });
  return r;
}

// The limit itself counts as old: exactly 24 hours passes a 24-hour test. A time ahead of now
// gives a negative age and is not old.
bool Older(const Time& t, const Time& now, Duration age) {
  return now.Sub(t) >= age;
}

}  // namespace

std::string StatusJSON(const Status& s) {
  auto out = json::Marshal(StatusWire{&s});
  return out ? *out : "{}";
}

// ---- versions ----

std::string normalizeVersion(std::string_view v) {
  std::string t(TrimSpace(v));
  if (t.empty()) return t;
  if (t[0] != 'v') t.insert(t.begin(), 'v');
  return t;
}

// Takes exactly three numeric parts, with or without the leading v. For 1.10.3-rc1 the suffix is
// cut, the pieces 1, 10 and 3 land at k = 0, 1 and 2, and the result is {1, 10, 3}. Development
// builds and malformed text give nullopt, which turns update checks off in GetStatus.
std::optional<std::array<uint64_t, 3>> parseVersion(std::string_view v) {
  std::string n = normalizeVersion(v);
  if (n.empty() || n == "vdev" || n == "v(devel)") return std::nullopt;
  std::string_view core = std::string_view(n).substr(1);
  // Without a suffix the search gives npos and the whole text is kept.
  core = core.substr(0, core.find_first_of("+-"));
  std::array<uint64_t, 3> out{};
  size_t k = 0;
  for (size_t start = 0;; k++) {
    size_t dot = core.find('.', start);
    std::string_view piece = core.substr(start, dot == std::string_view::npos ? dot : dot - start);
    // Checked before the write to out[k], so a fourth piece cannot run past the array; it also
    // rejects gaps as in 1..2.
    if (k >= 3 || piece.empty()) return std::nullopt;
    for (char c : piece)
      if (c < '0' || c > '9') return std::nullopt;
    // The digits are already checked, so what can still fail here is a number too large for 64
    // bits.
    auto num = base::ParseUint(piece, 10, 64);
    if (!num) return std::nullopt;
    out[k] = *num;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The loop breaks before k is raised, so k is the index of the last piece: 1.2 ends with k = 1
  // and is rejected.
  if (k != 2) return std::nullopt;
  return out;
}

// Compares as numbers, so 1.9.0 is below 1.10.0. Suffixes play no part: 1.2.0-rc1 equals 1.2.0. An
// unparsable side also gives 0, which is why callers test for exactly -1 before announcing an
// update.
int compareVersions(std::string_view a, std::string_view b) {
  auto pa = parseVersion(a), pb = parseVersion(b);
  if (!pa || !pb) return 0;
  for (size_t k = 0; k < 3; k++) {
    if ((*pa)[k] < (*pb)[k]) return -1;
    if ((*pa)[k] > (*pb)[k]) return 1;
  }
  return 0;
}

// Line breaks and tabs go as well, so the result stays on one line. Only the control bytes are
// dropped: an escape sequence loses its ESC but keeps the printable rest, such as [31m.
std::string stripControls(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t k = 0; k < s.size(); k++) {
    auto c = static_cast<unsigned char>(s[k]);
    if (c < 0x20 || c == 0x7f) continue;
    // C1 controls, U+0080 to U+009F, are 0xC2 0x80..0x9F in UTF-8.
    if (c == 0xc2 && k + 1 < s.size()) {
      auto d = static_cast<unsigned char>(s[k + 1]);
      if (d >= 0x80 && d <= 0x9f) {
        // Skips the second byte too; left alone, it would be stray, invalid UTF-8.
        k++;
        continue;
      }
    }
    out.push_back(static_cast<char>(c));
  }
  return out;
}

// ---- the checker ----

Checker::Checker(Options options) : o_(std::move(options)) {}

bool Checker::Disabled() const {
  std::string v = base::ToLower(TrimSpace(o_.getenv("QUARN_NO_UPDATE_NOTIFIER")));
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

// Prefers the cache folder and falls back to .quarn in the home folder. A missing callback, an
// error and an empty path all move on to the next choice.
Result<std::string> Checker::cachePath() const {
  if (o_.cache_dir)
    if (auto dir = o_.cache_dir(); dir && !dir->empty())
      return base::filepath::Join({*dir, "quarn", kStateFile});
  if (o_.home_dir)
    if (auto home = o_.home_dir(); home && !home->empty())
      return base::filepath::Join({*home, ".quarn", kStateFile});
  return base::Fail(base::NewError("cannot determine home or cache directory"));
}

namespace {

// A missing file is an error like any other here; callers treat every failure as having no state.
// Type and size are checked before reading, so an oversized file is not loaded into memory.
Result<cacheState> loadState(const Checker& c) {
  auto path = c.cachePath();
  if (!path) return base::Fail(path.error());
  auto info = base::Stat(*path);
  if (!info) return base::Fail(info.error());
  if (!info->IsRegular() || info->size > kMaxStateBytes)
    return base::Fail(base::Errorf("%s is not an update state file", *path));
  auto data = base::ReadFile(*path);
  if (!data) return base::Fail(data.error());
  return DecodeState(*data);
}

// Replaces the whole record, so a caller that changes one field must start from the loaded state
// or lose the others.
Error saveState(const Checker& c, const cacheState& s) {
  auto path = c.cachePath();
  if (!path) return path.error();
  if (Error err = base::MkdirAll(base::filepath::Dir(*path), 0700)) return err;
  auto text = json::MarshalIndent(StateWire{s, {}, {}, {}}, "", "  ");
  if (!text) return text.error();
  return base::AtomicWriteFile(*path, *text + "\n", 0600);
}

}  // namespace

std::pair<InstallType, std::string> Checker::detectInstall() const {
  InstallType kind = detectInstallType();
  return {kind, renderCommand(kind)};
}

// The user's own command wins over every install type.
std::string Checker::renderCommand(std::string_view kind) const {
  std::string custom(TrimSpace(o_.getenv("QUARN_UPDATE_COMMAND")));
  if (!custom.empty()) return custom;
  if (kind == kInstallHomebrew) return "brew upgrade quarn";
  // A build from source has no one-line upgrade: its command is the release
  // page, as for a downloaded executable.
  return o_.release_page;
}

// Status and error are independent: after a failed fetch or save the status still holds the best
// known answer, so callers can use it even when an error comes with it.
std::pair<Status, Error> Checker::GetStatus(const Context& ctx, std::string_view running_version,
                                            bool fetch_allowed, Duration timeout) const {
  auto [kind, command] = detectInstall();
  Status answer;
  answer.install_type = kind;
  answer.command = command;
  answer.release_url = o_.release_page;
  answer.source = "none";
  // With checks disabled or a running version that cannot be compared, neither the state file nor
  // the network is touched.
  if (Disabled() || !parseVersion(running_version)) return {answer, {}};

  auto fromState = [&](const cacheState& st) {
    Status s;
    s.checked_at = st.last_checked_at;
    // Computed anew instead of taken from update_available, because the executable may have been
    // upgraded since the file was written.
    s.available = compareVersions(running_version, st.latest_version) == -1;
    s.latest_version = normalizeVersion(st.latest_version);
    s.install_type = kind;
    s.command = command.empty() ? renderCommand(kind) : command;
    s.release_url = st.release_url.empty() ? o_.release_page : st.release_url;
    s.cache_stale = false;
    s.source = "cache";
    return s;
  };

  auto loaded = loadState(*this);
  bool usable = loaded && loaded->schema_version == 1;
  if (usable) {
    Time now = o_.now();
    answer = fromState(*loaded);
    // A zero time means no check has succeeded yet, as in a file first written by MarkNotified.
    bool stale = loaded->last_checked_at.IsZero() || Older(loaded->last_checked_at, now, kFreshFor);
    answer.cache_stale = stale;
    if (!stale || !fetch_allowed) return {answer, {}};
    const Time& failed = loaded->last_check_failed_at;
    // With a check 30 hours old, a failure 2 hours ago returns the stale answer, while one 7 hours
    // ago lets the fetch go ahead.
    if (!failed.IsZero() && !Older(failed, now, kRetryAfterFailure)) return {answer, {}};
  }
  if (!fetch_allowed) return {answer, {}};

  Context fetch_ctx = ctx;
  base::CancelFunc cancel;
  // A zero or negative timeout leaves only the caller's own limits in force.
  if (timeout > Duration::zero()) std::tie(fetch_ctx, cancel) = base::WithTimeout(ctx, timeout);
  Result<Release> release =
      o_.fetch ? o_.fetch(fetch_ctx) : base::Fail(base::NewError("no release service configured"));
  if (cancel) cancel();

  if (!release) {
    // Only the failure time changes, so the last known release stays available. Without a usable
    // state nothing is written.
    if (usable) {
      cacheState st = *loaded;
      st.last_check_failed_at = o_.now();
      // The failure time only spaces out the next attempts; losing it costs
      // one early retry.
      (void)saveState(*this, st);
      answer = fromState(st);
      answer.cache_stale = true;
    }
    return {answer, release.error()};
  }

  cacheState fresh;
  fresh.current_version = std::string(running_version);
  fresh.last_checked_at = o_.now();
  fresh.latest_version = release->latest_version;
  fresh.release_url = release->release_url;
  fresh.update_available = compareVersions(running_version, release->latest_version) == -1;
  fresh.install_type = kind;
  fresh.update_command = renderCommand(kind);
  // Read again because another process may have recorded a notice during the fetch; without these
  // two fields, each refresh would make the same notice due again.
  if (auto again = loadState(*this)) {
    fresh.last_notified_at = again->last_notified_at;
    fresh.last_notified_version = again->last_notified_version;
  }
  // Built before saving so that a failed write still returns the fetched release. Its source reads
  // "live" only once the save has succeeded.
  Status live = fromState(fresh);
  if (Error err = saveState(*this, fresh)) return {live, err};
  live.source = "live";
  return {live, {}};
}

// An unreadable state counts as never notified. Otherwise, a notice for v1.5.0 shown 3 hours ago
// silences v1.5.0 but not v1.6.0.
bool Checker::ShouldNotify(const Status& s) const {
  if (Disabled() || !s.available) return false;
  auto st = loadState(*this);
  if (!st) return true;
  if (st->last_notified_version == s.latest_version && !st->last_notified_at.IsZero())
    return Older(st->last_notified_at, o_.now(), kNoticeEvery);
  return true;
}

Error Checker::MarkNotified(const Status& s) const {
  if (!s.available || s.latest_version.empty()) return {};
  auto loaded = loadState(*this);
  cacheState st;
  if (loaded) {
    st = *loaded;
  } else {
    // The check time stays zero, so the next GetStatus treats this record as stale and may fetch.
    st.latest_version = s.latest_version;
    st.release_url = s.release_url;
    st.install_type = s.install_type;
    st.update_command = s.command;
  }
  st.last_notified_at = o_.now();
  st.last_notified_version = s.latest_version;
  return saveState(*this, st);
}

std::string Checker::FormatNotice(const Status& s) const {
  if (!s.available || s.latest_version.empty()) return "";
  std::string how = s.command;
  // Falls back from the command to the release's own page, then to the general one, so the notice
  // names a way to update whenever one is known.
  if (how.empty()) how = s.release_url.empty() ? o_.release_page : s.release_url;
  // Both texts can come from outside, through the release answer, the state file or the
  // environment, so control characters are removed before they reach a terminal.
  return "A newer quarn is available: " + stripControls(s.latest_version) +
         "\nUpdate: " + stripControls(how);
}

#ifndef QUARN_REPOSITORY_URL
// This and the two defaults below apply only when the build does not define its own value.
#define QUARN_REPOSITORY_URL "https://github.com/quarn/quarn"
#endif
#ifndef QUARN_RELEASE_API_URL
#define QUARN_RELEASE_API_URL "https://api.github.com"
#endif
#ifndef QUARN_INSTALL_BINDIR
#define QUARN_INSTALL_BINDIR "/usr/local/bin"
#endif

ReleaseService BuiltinReleaseService(lib::http::ClientPtr client, std::string user_agent,
                                     const std::function<std::string(std::string_view)>& getenv) {
  ReleaseService s;
  s.client = std::move(client);
  s.user_agent = std::move(user_agent);
  std::string_view repo = base::TrimRight(QUARN_REPOSITORY_URL, "/");
  s.release_page = std::string(repo) + "/releases/latest";
  // The owner/name is the last two pieces of the repository's address.
  size_t name = repo.rfind('/');
  // For an address ending in host/acme/tool, name is the slash before tool and owner the one
  // before acme, which leaves acme/tool. The test for 0 keeps name - 1 from wrapping around.
  size_t owner = name == std::string_view::npos || name == 0 ? std::string_view::npos
                                                             : repo.rfind('/', name - 1);
  s.repository = std::string(owner == std::string_view::npos ? repo : repo.substr(owner + 1));
  // The environment can redirect the API for a single run; blank text counts as unset.
  std::string api(TrimSpace(getenv ? getenv("QUARN_RELEASE_API_URL") : ""));
  s.api_base = api.empty() ? QUARN_RELEASE_API_URL : api;
  return s;
}

// Each callback holds its own copy of env, so the options stay valid after the caller's is gone.
Options SystemOptions(ReleaseService service, base::Environment env) {
  Options o;
  o.getenv = [env](std::string_view name) { return env.Get(name); };
  o.now = [] { return base::Now(); };
  o.cache_dir = [env] { return base::UserCacheDir(env); };
  o.home_dir = [env] { return base::UserHomeDir(env); };
  o.executable = [] { return base::Executable(); };
  o.eval_symlinks = [](const std::string& p) { return base::filepath::EvalSymlinks(p); };
  // Has to come before the next statement, which moves service into the fetch callback.
  o.release_page = service.release_page;
  o.fetch = [service = std::move(service)](const Context& ctx) {
    return FetchLatestRelease(ctx, service);
  };
  o.install_bin_dir = QUARN_INSTALL_BINDIR;
  return o;
}

}  // namespace quarn::updatecheck
