// The commands that look after the local machine: `doctor` (the health
// checks of every surface), `cache` and `cache clear` (statistics of the page
// cache and the tag index, emptying the page cache) and `browser status` and
// `browser install`.
//
// Thread safety: the actions read the start-up configuration they are
// given only and keep no state; each runs on the thread that runs the
// command tree (doctor's probes run concurrently inside it).
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "doctor/doctor.h"
#include "lib/base/error.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "settings/config.h"

namespace quarn::cmd {

using lib::cli::Args;
using lib::cli::Command;

struct Startup;    // cmd/root.h
struct RootFlags;  // cmd/root.h

// The actions that read only the root's --json of the flags.
Error runDoctor(const Startup& startup, Command& c, const Args& args, const RootFlags& flags);
Error runCacheStats(const Startup& startup, Command& c, const Args& args, const RootFlags& flags);
Error runCacheClear(const Startup& startup, Command& c, const Args& args, const RootFlags& flags);
Error runBrowserInstall(const Startup& startup, Command& c, const Args& args);
Error runBrowserStatus(const Startup& startup, Command& c, const Args& args);

// The doctor's text report: the summary block, then one line per check with
// the configured default backend of each surface marked " (default)".
std::string doctorReport(const std::vector<doctor::Check>& checks, const settings::Config& cfg);

// The tag index in the statistics of `quarn cache`.
struct tagIndexStats {
  std::string path;  // empty when it cannot be determined
  std::optional<int64_t> count;
  std::optional<int64_t> entries;
  bool locked = false;  // another process held the index beyond the lock wait
  std::string problem;  // why counting failed otherwise, as doctor words it; omitted when empty
};
struct cacheStatsInfo {
  std::string path;
  std::optional<int64_t> entries;  // null when the cache could not be read
  int64_t size_bytes = 0;
  std::string size;
  std::string ttl;
  bool locked = false;  // another process held the file beyond the lock wait
  std::string problem;  // why reading failed otherwise, as doctor words it; omitted when empty
  tagIndexStats tags;
};
const lib::json::Record<tagIndexStats>& JsonRecord(const tagIndexStats*);
const lib::json::Record<cacheStatsInfo>& JsonRecord(const cacheStatsInfo*);

tagIndexStats tagIndexInfo(const lib::base::Environment& env);
cacheStatsInfo cacheStats(const settings::Config& cfg);
// The plain form of the statistics.
std::string cacheStatsText(const cacheStatsInfo& info);

}  // namespace quarn::cmd
