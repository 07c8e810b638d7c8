// quarn cache and cache clear: statistics of the page cache and the tag
// index, and emptying the page cache.
#include "cache/cache.h"

#include "cache/store.h"
#include "cmd/command.h"
#include "cmd/root.h"
#include "cmd/shared.h"
#include "cmd/upkeep.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "research/kind.h"

namespace quarn::cmd {

namespace base = lib::base;
namespace json = lib::json;
using base::Sprintf;
using research::Kind;

// The record is built on the first call and shared afterwards. The pointer argument is unnamed and
// unread; its type alone selects the overload.
const json::Record<tagIndexStats>& JsonRecord(const tagIndexStats*) {
  static const json::Record<tagIndexStats> r(
      "cmd.tagIndexStats", {
                               json::Field("path", &tagIndexStats::path),
                               json::Field("count", &tagIndexStats::count),
                               json::Field("entries", &tagIndexStats::entries),
                               json::Field("locked", &tagIndexStats::locked),
                               json::Field("problem", &tagIndexStats::problem, json::kOmitEmpty),
                           });
  return r;
}

// The tag index goes in as a nested value under "tags", so its path, entries, locked and problem
// do not collide with the cache's own.
const json::Record<cacheStatsInfo>& JsonRecord(const cacheStatsInfo*) {
  static const json::Record<cacheStatsInfo> r(
      "cmd.cacheStatsInfo", {
                                json::Field("path", &cacheStatsInfo::path),
                                json::Field("entries", &cacheStatsInfo::entries),
                                json::Field("size_bytes", &cacheStatsInfo::size_bytes),
                                json::Field("size", &cacheStatsInfo::size),
                                json::Field("ttl", &cacheStatsInfo::ttl),
                                json::Field("locked", &cacheStatsInfo::locked),
                                json::Field("problem", &cacheStatsInfo::problem, json::kOmitEmpty),
                                json::Field("tags", &cacheStatsInfo::tags),
                            });
  return r;
}

// Returns what can be learned and never an error. count and entries stay unset when the path
// cannot be resolved or the index cannot be read, which keeps "unknown" apart from zero.
tagIndexStats tagIndexInfo(const base::Environment& env) {
  tagIndexStats out;
  auto path = cache::TagsPath(env);
  if (!path) return out;
  out.path = *path;
  // A file that does not exist is a known zero, not a problem, and returning here avoids opening
  // an index for it. Any other Stat failure falls through to TagCounts, whose error is then
  // classified.
  if (auto st = base::Stat(*path); !st && base::Is(st.error(), base::ErrNotExist)) {
    out.count = 0;
    out.entries = 0;
    return out;
  }
  auto counts = cache::NewTagIndex(env, base::Duration::zero(), cache::Cache()).TagCounts();
  if (!counts) {
    // Only a lock held elsewhere is "in use"; a damaged or unreadable index
    // gets doctor's diagnosis.
    if (base::Is(counts.error(), cache::ErrStoreTimeout))
      out.locked = true;
    else
      out.problem = doctor::tagsUnreadable(counts.error());
    return out;
  }
  out.count = counts->tags;
  out.entries = counts->bookmarks;
  return out;
}

cacheStatsInfo cacheStats(const settings::Config& cfg) {
  cacheStatsInfo info;
  // On failure the path stays empty, which the fallback below tests before it calls Stat.
  if (auto path = cache::DBPath(cfg.Env())) info.path = *path;
  info.ttl = cfg.cache_ttl.text;
  if (cache::Cache c = cache::Cache::NewReadOnly(cfg.Env())) {
    auto usage = c.Usage();
    // Taken before the error is examined, so the size Usage gives is reported for a locked or
    // unreadable cache too.
    info.size_bytes = usage.size;
    if (base::Is(usage.err, cache::ErrStoreTimeout)) {
      info.locked = true;
    } else if (usage.err) {
      info.problem = doctor::cacheUnreadable(usage.err, info.path);
    } else {
      // Set only after a successful read, so a failed one is not shown as an empty cache.
      info.entries = usage.entries;
    }
  } else if (!info.path.empty()) {
    // With no cache to ask, the size comes from the file itself; if Stat fails as well, size_bytes
    // keeps its initial value.
    if (auto st = base::Stat(info.path)) info.size_bytes = st->size;
  }
  // Formatted only here because either branch above may have set size_bytes.
  info.size = doctor::formatBytes(info.size_bytes);
  info.tags = tagIndexInfo(cfg.Env());
  return info;
}

// Prints a count only when it is known: an empty cache gives "entries: 0", while a locked one
// gives no entries line but a note saying why.
std::string cacheStatsText(const cacheStatsInfo& info) {
  std::string out = "---\n" + Sprintf("path: %s\n", info.path);
  if (info.entries) out += Sprintf("entries: %d\n", *info.entries);
  out += Sprintf("size: %s\nttl: %s\n", info.size, info.ttl);
  if (info.locked) out += "note: cache in use by another process\n";
  if (!info.problem.empty()) out += "note: cache " + info.problem + "\n";
  out += Sprintf("tags_path: %s\n", info.tags.path);
  if (info.tags.count && info.tags.entries)
    out += Sprintf("tags: %d\ntag_entries: %d\n", *info.tags.count, *info.tags.entries);
  if (info.tags.locked) out += "note: tag index in use by another process\n";
  if (!info.tags.problem.empty()) out += "note: " + info.tags.problem + "\n";
  return out + "---\n";
}

// A failed JSON write is returned to the caller, unlike a failed plain one, since a cut-off JSON
// document is of no use to a program reading it.
Error runCacheStats(const Startup& startup, Command& c, const Args&, const RootFlags& flags) {
  cacheStatsInfo info = cacheStats(startup.config);
  if (*flags.json) return emitJSON(c.Out(), info);
  (void)writeOut(c.Out(), cacheStatsText(info));  // plain output ignores write errors
  return {};
}

namespace {

// Written only after a successful clear; failures return an error instead, so the value never
// appears as false.
struct clearedJSON {
  bool cleared = true;
};
const json::Record<clearedJSON>& JsonRecord(const clearedJSON*) {
  static const json::Record<clearedJSON> r("cmd.clearedJSON",
                                           {json::Field("cleared", &clearedJSON::cleared)});
  return r;
}

// Why the page cache could not be opened for clearing, saying what stands
// in the cache file's place. Something other than a file there is never
// removed: it may be the user's.
Error cacheUnavailable(const base::Environment& env) {
  auto path = cache::DBPath(env);
  if (!path)
    return research::Errorf(Kind::kPrecondition, "cannot prepare the cache directory: %w",
                            path.error());
  // Only something that exists and is not a regular file is refused here; a missing file goes on
  // to the attempt below.
  if (auto st = base::Stat(*path); st && !st->IsRegular()) {
    const char* what = st->IsDir() ? "a directory" : "not a regular file";
    return research::Errorf(
        Kind::kPrecondition,
        "cannot clear the cache: %s is %s, not a cache file; move it away and try "
        "again",
        *path, std::string(what));
  }
  // The caller knows only that opening failed, so the store is opened once more to obtain the
  // error. Should this attempt succeed, the message below goes out without a cause.
  auto store = cache::NewFileStore(*path);
  if (!store)
    return research::Errorf(Kind::kPrecondition, "cannot prepare the cache directory: %w",
                            store.error());
  return research::Errorf(Kind::kPrecondition, "cannot prepare the cache directory");
}

}  // namespace

Error runCacheClear(const Startup& startup, Command& c, const Args&, const RootFlags& flags) {
  auto pages = cache::Cache::New(startup.env, startup.config.CacheTTL());
  if (!pages) return cacheUnavailable(startup.env);
  // Clear empties the file in one transaction: a store held by another
  // process beyond the lock wait loses nothing.
  if (Error e = pages.Clear()) {
    // Busy, or another program's file: said as the doctor says it.
    if (cache::storeProblem(e) != cache::StoreProblem::kOther)
      return research::WithKind(
          Kind::kPrecondition,
          cache::explainStoreError(e,
                                   cache::cacheStoreFile(cache::DBPath(startup.env).value_or(""))));
    return e;
  }
  // The JSON answer goes to standard output as the command's result, while the plain notice goes
  // to the error stream and leaves standard output empty.
  if (*flags.json) return emitJSON(c.Out(), clearedJSON{});
  (void)writeOut(c.ErrOut(), "cache cleared\n");  // the cache is cleared either way
  return {};
}

void addCacheCommand(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, ops::kCache);
  // Without a subcommand, cache prints the statistics. Both handlers take root_flags because they
  // look up the JSON switch when they run, not while the commands are being set up.
  c.run = withStartup(s, runCacheStats, root_flags);
  Sub(c, "clear", "Remove all cached pages").run = withStartup(s, runCacheClear, root_flags);
}

}  // namespace quarn::cmd
