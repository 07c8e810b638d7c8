// Health checks of every surface: the web-search, code-search and
// documentation backends, the configured browser, the PDF reader's
// character maps, the cookie file, the page cache and the tag index.
//
// Run builds one check per surface and backend from the configuration,
// starts all of them at once (one thread each, no limit), gives each its own
// deadline (the time-out, or a backend's larger minimum) and returns one
// verdict per check in a fixed order, whatever the order of completion:
// the automatic chain's summary (only when `backend` is "auto"), the
// web-search rows (hidden ones too), the code-search rows and the visible
// documentation rows in registry order, then browser, pdf, cookies, cache,
// tags.
// A check never fails Run: every problem is a verdict. The checks change no
// stored data: the cache check creates the cache folder and one temporary
// file in it, removed at once, and the cache and tag checks each try a
// write transaction that is rolled back (creating a missing lock file, as
// any write would). Details never carry a configured secret.
//
// Thread safety: Run may be called from any thread; it returns only after
// every check it started has ended.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "health/health.h"
#include "httpx/deps.h"
#include "lib/base/context.h"
#include "lib/base/format.h"
#include "lib/http/http.h"
#include "lib/json/json.h"
#include "settings/config.h"

namespace quarn::doctor {

using lib::base::Duration;

// One verdict.
struct Check {
  std::string surface;  // search, code, docs, browser, pdf, cookies, cache, tags
  // Registry ID, "auto", the browser setting or "none", "built-in" or
  // "external" (pdf), "jar", kStoreKind.
  std::string backend;
  health::Status status;
  std::string detail;      // omitted from JSON when empty
  int64_t latency_ms = 0;  // whole milliseconds, truncated; 0 for the chain summary
  bool required = false;   // not written: whether a bad verdict blocks

  // Neither "ok" nor "skipped".
  bool Bad() const;
  // Required and bad: a row that makes doctor exit 5.
  bool Blocking() const { return required && Bad(); }
};

// {surface, backend, status, detail (omitted when empty), latency_ms,
// blocking}; blocking is read-only (decoding leaves it out).
const lib::json::Record<Check>& JsonRecord(const Check*);

// The kind of store behind the page cache and the tag index.
inline constexpr std::string_view kStoreKind = "sqlite";

// The time-out that the command line gives every check.
inline constexpr Duration kDefaultTimeout = std::chrono::seconds(3);

// Runs every check; each registry's probes use that registry's client from
// deps (search, code, docs). A time-out of 0 or less is kDefaultTimeout.
std::vector<Check> Run(const Context& ctx, const settings::Config& cfg, Duration timeout,
                       const httpx::Deps& deps);

// The diagnosis of a page cache or tag index that could not be read for
// another reason than a lock held elsewhere, in the words of
// cache::explainStoreError: a damaged file "unreadable: <err> (remove <path>
// to reset it)" and "tag index unreadable: <err> (move <path> aside ...)",
// another program's database named as such; any other failure "unreadable:
// <err> (remove <path> to reset it)" and "cannot open tag index: <err>". The
// cache command words it the same.
std::string cacheUnreadable(const Error& err, const std::string& path);
std::string tagsUnreadable(const Error& err);

// "%d B" below 1024 (negatives too), "%.1f KB" below 1 MiB, else "%.1f MB".
std::string formatBytes(int64_t n);

}  // namespace quarn::doctor
