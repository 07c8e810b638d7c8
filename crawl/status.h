// Crawl status files: the published progress of background crawls.
//
// A background crawl runs in a worker process that nobody watches; it
// records its progress and outcome in one small JSON file per crawl,
// <cache>/quarn/crawls/<id>.json, which `quarn crawl status` shows and
// `quarn crawl stop` consults. Identifiers are "c_" and eight lower-case
// hex digits; every operation that takes one refuses any other text before
// a path is formed. Files are replaced atomically (a synced temporary file
// renamed over the old one), so a reader in another process sees the old
// content or the new, never a part; they are private to the user (0600 in
// a 0700 folder), since a seed URL may carry credentials. A writer killed
// in the middle of a replace leaves its hidden temporary file behind;
// listing the folder removes such leftovers once they are older than any
// write takes. Files are read as regular files of bounded size, so a FIFO,
// a device or a huge file in the folder is refused rather than waited on
// or read whole.
//
// Thread safety: the functions keep no state; callers serialise the writes
// of one file (one writer per crawl at a time).
#pragma once

#include <string>
#include <vector>

#include "lib/base/error.h"
#include "lib/base/process.h"
#include "lib/base/time.h"
#include "lib/json/json.h"

namespace quarn::crawl {

struct CrawlStatus {
  std::string id;
  int64_t pid = 0;
  std::string seed;
  std::string status;  // starting, running, completed, failed, stopped
  int64_t pages = 0;
  int64_t new_pages = 0;
  int64_t changed = 0;  // always 0
  int64_t unchanged = 0;
  int64_t errors = 0;
  lib::base::Time started_at;
  lib::base::Time updated_at;
  std::string error;  // omitted when empty
  // What the crawl warned of (an excluded seed, the URL bound); omitted
  // when empty.
  std::vector<std::string> warnings;
};
const lib::json::Record<CrawlStatus>& JsonRecord(const CrawlStatus*);

// A new identifier from the secure random source.
std::string GenerateCrawlID();
// Whether id has the identifier's form.
bool ValidCrawlID(std::string_view id);
// The crawls folder in the cache folder of env (its XDG_CACHE_HOME or
// HOME); the cache-folder lookup's error unchanged. The functions below
// work in it.
quarn::Result<std::string> StatusDir(const lib::base::Environment& env);
// The file of id; "invalid crawl id %q" for any other form.
quarn::Result<std::string> StatusPath(const lib::base::Environment& env, std::string_view id);
// Stamps st.updated_at with the clock's time and replaces the file.
Error WriteStatus(const lib::base::Environment& env, CrawlStatus& st,
                  const lib::base::WallClock& clock = lib::base::Now);
// The largest status file read; a record is a few hundred bytes, a seed
// at most what a command line holds.
inline constexpr int64_t kMaxStatusFileSize = 1 << 20;
// A temporary file of a replace older than this was left by a writer that
// died (a write takes milliseconds).
inline constexpr lib::base::Duration kStaleTempAge = std::chrono::minutes(10);
// Errors: the bounded reader's (not a regular file, too large), the decoder's.
quarn::Result<CrawlStatus> ReadStatus(const lib::base::Environment& env, std::string_view id);
// Every readable status file, by file name; no folder gives none. Removes
// the stale temporary files of replaces first (see kStaleTempAge); their
// removal failing is not an error of the listing.
quarn::Result<std::vector<CrawlStatus>> ListStatuses(
    const lib::base::Environment& env, const lib::base::WallClock& clock = lib::base::Now);
// The file's text: two-space indented JSON and a newline.
quarn::Result<std::string> EncodeStatus(const CrawlStatus& st);

}  // namespace quarn::crawl
