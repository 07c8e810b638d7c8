// The checks of the local resources: browser, PDF reader, cookie file, page
// cache and tag index.
#include "cache/cache.h"
#include "cache/store.h"
#include "config/config.h"
#include "cookies/cookies.h"
#include "doctor/checks.h"
#include "extract/pdf.h"
#include "lib/base/fs.h"
#include "lib/base/strings.h"
#include "scrape/browser.h"

namespace quarn::doctor {

namespace base = lib::base;
using base::Sprintf;
using health::Verdict;

// Thresholds are tested on the raw count and rounding comes after: 1536 gives "1.5 KB", 1048576
// gives "1.0 MB", and 1048575, one byte short of a megabyte, still prints as "1024.0 KB". MB is
// the largest unit, so 5 GiB reads "5120.0 MB".
std::string formatBytes(int64_t n) {
  if (n >= 1048576) return Sprintf("%.1f MB", static_cast<double>(n) / 1048576);
  if (n < 1024) return Sprintf("%d B", n);
  return Sprintf("%.1f KB", static_cast<double>(n) / 1024);
}

// Removing the file is advised only for kOther, the errors the store code has no class for. A
// classified error gets the store's own explanation, which names the store file instead.
std::string cacheUnreadable(const Error& err, const std::string& path) {
  if (cache::storeProblem(err) == cache::StoreProblem::kOther)
    return Sprintf("unreadable: %v (remove %s to reset it)", err, path);
  return cache::explainStoreError(err, cache::cacheStoreFile(path)).Message();
}

// Only the damaged case needs "tag index " put before its message. kNone, kOther and a value not
// listed leave the switch for the general wording at the end.
std::string tagsUnreadable(const Error& err) {
  // The tag index explains its own store's failures.
  switch (cache::storeProblem(err)) {
    case cache::StoreProblem::kDamaged:
      return "tag index " + err.Message();
    case cache::StoreProblem::kNotOurs:
    case cache::StoreProblem::kBusy:
      return err.Message();
    case cache::StoreProblem::kNone:
    case cache::StoreProblem::kOther:
      break;
  }
  return Sprintf("cannot open tag index: %v", err);
}

// Only a process running as root tries a real start. For other users checkBrowser reports OK once
// the binary is resolved, without having run it.
bool browserCheckStarts(const std::string& setting) {
  return !setting.empty() && scrape::RunningAsRoot();
}

Verdict checkBrowser(const Context& ctx, const std::string& setting,
                     const std::vector<std::string>& child_env) {
  if (setting.empty())
    return {health::StatusSkipped, "not configured (browser rendering disabled; optional)"};
  // PATH comes from child_env, the environment the start test below also gets, so the lookup does
  // not depend on the doctor's own PATH.
  auto path = scrape::ResolveBrowserBin(setting, base::Environment(child_env).Get("PATH"));
  if (!path) return {health::StatusMisconfigured, path.error().Message()};
  if (browserCheckStarts(setting)) {
    if (Error e = scrape::CheckBrowserStarts(ctx, *path, child_env))
      return {health::StatusMisconfigured, e.Message()};
  }
  return {health::StatusOK, *path};
}

Verdict checkPDFReader(bool external, std::string_view data_dir) {
  if (external)
    return {health::StatusSkipped,
            "external converter configured (the built-in reader is not used)"};
  // An empty list means no map is missing; otherwise the names found here are joined into the
  // message so the user sees which ones.
  std::vector<std::string> missing = extract::MissingCharacterMaps(data_dir);
  if (missing.empty())
    return {health::StatusOK,
            Sprintf("character maps for Chinese, Japanese and Korean fonts in %s", data_dir)};
  return {health::StatusMisconfigured,
          Sprintf("poppler-data is not installed (no %s character maps in %s): Chinese, Japanese "
                  "and Korean PDFs whose fonts need them come out without their text; install "
                  "the Debian package poppler-data",
                  lib::base::Join(missing, ", "), data_dir)};
}

// Only a file that fails to load is misconfigured. Expired cookies and skipped lines are counted
// in the detail, and the status stays OK.
Verdict checkCookieFile(const std::string& path, const lib::base::Environment& env) {
  if (path.empty())
    return {health::StatusSkipped, "not configured (cookie injection disabled; optional)"};
  auto jar = cookies::Load(env, path);
  if (!jar) {
    return {health::StatusMisconfigured,
            Sprintf("cannot load cookie file: %v (fix the path or re-export cookies.txt)",
                    jar.error())};
  }
  std::string detail =
      Sprintf("configured (%d cookies, %d expired", (*jar)->Len(), (*jar)->Expired());
  // Lines whose cookie cannot be sent are left out of every request.
  if (const auto& skipped = (*jar)->Unsendable(); !skipped.empty())
    detail += Sprintf(", %d %s skipped: line %d %s", skipped.size(),
                      skipped.size() == 1 ? "line" : "lines", skipped.front().line,
                      skipped.front().reason);
  return {health::StatusOK, detail + ")"};
}

Verdict checkCache(const lib::base::Environment& env) {
  auto path = cache::DBPath(env);
  if (!path)
    return {health::StatusMisconfigured, Sprintf("cannot resolve cache path: %v", path.error())};
  // The probe goes into the database's own directory, since that is where the write permission
  // matters.
  auto probe = base::CreateTemp(base::filepath::Dir(*path), ".doctor-*");
  if (!probe)
    return {health::StatusMisconfigured, Sprintf("cache dir not writable: %v", probe.error())};
  std::string probe_name = probe->Name();
  (void)probe->Close();            // an empty file: nothing to lose
  (void)base::Remove(probe_name);  // a leftover is harmless and hidden
  // What a page write needs, tried without storing anything: a lock file
  // that opens, and a transaction that writes its journal and rolls back.
  auto store = cache::NewFileStoreReadOnly(*path);
  // The result is held back, not returned at once: a missing database words it differently, and a
  // failed read below explains more than a failed write would.
  Error write = store->ProbeWrite();
  // Only "does not exist" counts as an empty cache. Another Stat failure, such as a denied
  // permission, goes on to the read below.
  if (auto st = base::Stat(*path); !st && base::Is(st.error(), base::ErrNotExist)) {
    if (write) return {health::StatusMisconfigured, Sprintf("pages cannot be stored: %v", write)};
    return {health::StatusOK, Sprintf("writable, empty (no cache database yet at %s)", *path)};
  }
  cache::Cache c = cache::Cache::NewReadOnly(env);
  if (!c) return {health::StatusMisconfigured, Sprintf("cannot prepare cache dir for %s", *path)};
  auto usage = c.Usage();
  if (usage.err) {
    // A timeout means another process holds the store, which is normal use, so it must be told
    // apart before cacheUnreadable turns the error into a misconfiguration.
    if (base::Is(usage.err, cache::ErrStoreTimeout))
      return {health::StatusOK, Sprintf("busy in another process (%s)", formatBytes(usage.size))};
    return {health::StatusMisconfigured, cacheUnreadable(usage.err, *path)};
  }
  // The read can succeed while the earlier write probe timed out. This test has to precede the
  // general one on write, or a busy cache would be reported as unable to store pages.
  if (base::Is(write, cache::ErrStoreTimeout))
    return {health::StatusOK, Sprintf("busy in another process (%s)", formatBytes(usage.size))};
  if (write) return {health::StatusMisconfigured, Sprintf("pages cannot be stored: %v", write)};
  return {health::StatusOK, Sprintf("%d entries, %s", usage.entries, formatBytes(usage.size))};
}

// Follows the order of checkCache: probe the write, look for the file, read, and only then judge
// the probe's result.
Verdict checkTags(const lib::base::Environment& env) {
  auto path = cache::TagsPath(env);
  if (!path)
    return {health::StatusMisconfigured,
            Sprintf("cannot resolve tag index path: %v", path.error())};
  // What a bookmark write needs, tried without storing anything.
  Error write = cache::defaultTagDB(env).ProbeWrite();
  if (auto st = base::Stat(*path); !st && base::Is(st.error(), base::ErrNotExist)) {
    if (write)
      return {health::StatusMisconfigured, Sprintf("bookmarks cannot be saved: %v", write)};
    // Having no bookmarks is a feature not in use, so this is Skipped where the missing page cache
    // is OK.
    return {health::StatusSkipped, Sprintf("not configured (no bookmarks saved yet; %s)", *path)};
  }
  // Held elsewhere is no fault, as for the cache.
  const std::string busy = Sprintf("busy in another process (%s)", *path);
  auto counts = cache::NewTagIndex(env, Duration::zero(), cache::Cache()).TagCounts();
  if (!counts) {
    if (base::Is(counts.error(), cache::ErrStoreTimeout)) return {health::StatusOK, busy};
    // A read error is reported ahead of a write error, so a damaged index gets the wording of
    // tagsUnreadable even when the probe failed too.
    return {health::StatusMisconfigured, tagsUnreadable(counts.error())};
  }
  if (base::Is(write, cache::ErrStoreTimeout)) return {health::StatusOK, busy};
  if (write) return {health::StatusMisconfigured, Sprintf("bookmarks cannot be saved: %v", write)};
  return {health::StatusOK,
          Sprintf("%s: %d %s, %d %s", *path, counts->tags, counts->tags == 1 ? "tag" : "tags",
                  counts->bookmarks, counts->bookmarks == 1 ? "entry" : "entries")};
}

}  // namespace quarn::doctor
