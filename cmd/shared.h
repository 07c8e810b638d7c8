// What the fetching and research commands share: their scraper and page
// cache (owned by a fetchSession), the result flags, the column helpers of --minimal output, the
// --tag recorder with its bookmark diagnostics, and the actions of the scrape, extract and tag
// commands that the command tree registers.
//
// Thread safety: the recorder and the cache's bookmark handler are called
// from the tasks of a batch scrape at once: a tagWriter never changes after
// it is made (its counters are atomic), and every diagnostic reaches
// standard error in one write. A fetchSession is made and ended on the
// command's thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <istream>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.h"
#include "lib/base/error.h"
#include "lib/base/stderr.h"
#include "lib/cli/command.h"
#include "lib/json/json.h"
#include "ops/ops.h"
#include "research/lookup.h"
#include "research/search.h"
#include "research/tag.h"

namespace quarn::scrape {
class Scraper;
}

namespace quarn::cmd {

using lib::cli::Args;
using lib::cli::Command;

struct Startup;    // cmd/root.h
struct RootFlags;  // cmd/root.h

// ---- text helpers of the --minimal styles ----

// The white-space-separated words joined by single spaces.
std::string minimalField(std::string_view s);
// The first line (split at "\n") that is not blank, trimmed; empty when
// there is none.
std::string firstLine(std::string_view s);
// The number of words, as the extractor counts them (extract::WordCount):
// each Han or kana character is one.
int wordCount(std::string_view s);

// ---- scraper and page cache of a command ----

// The result flags of the commands that list hits (search, code, docs).
struct ResultFlags {
  lib::cli::IntFlag limit;     // --limit/-l: the most results
  lib::cli::StringFlag tag;    // --tag: bookmark every result
  lib::cli::BoolFlag minimal;  // --minimal: one result per line
};
// Declares the --limit (defaulting to limit), --tag and --minimal options of
// an operation's records; --minimal's help names the tab-separated columns
// ("url/title/snippet").
ResultFlags declareResultFlags(lib::cli::FlagSet& f, const ops::Param& limit_opt,
                               const ops::Param& tag_opt, const ops::Param& minimal_opt,
                               int64_t limit, std::string_view columns);

// The fetch flags of a command that fetches pages; a command without one of
// them leaves its handle empty.
struct FetchFlags {
  lib::cli::StringFlag cookie_file;
  lib::cli::StringFlag user_agent;
};

// Declares --cookie-file and --user-agent on f with these help texts.
FetchFlags declareFetchFlags(lib::cli::FlagSet& f, const ops::Param& cookie_file,
                             const ops::Param& user_agent);

// The Scraper of the start-up configuration and dependencies, with the
// command's --cookie-file and --user-agent when given on the command line;
// a construction error has exit code 5.
Result<std::shared_ptr<scrape::Scraper>> newScraper(const Startup& startup,
                                                    const FetchFlags& flags);
// The page cache of the start-up configuration whose bookmark back-fill
// failures become the "tag_write_failed" diagnostic (a JSON line with json);
// the missing cache with --no-cache or when it cannot be prepared.
cache::Cache newPageCache(const Startup& startup, bool json, bool no_cache);

struct tagWriter;
using tagWriterPtr = std::shared_ptr<const tagWriter>;

// What a fetching command opens and owns for its run: its scraper, page
// cache and --tag recorder. Leaving the scope closes the page cache, then the
// scraper (and with it the browser it started); the recorder holds no open
// file. Whatever refers to them (the page recorder, a write-behind queue)
// must end first.
struct fetchSession {
  std::shared_ptr<scrape::Scraper> scraper;  // null only where the command goes on without one
  cache::Cache pages;                        // the missing cache with --no-cache
  tagWriterPtr recorder;                     // none without --tag

  fetchSession() = default;
  fetchSession(const fetchSession&) = delete;
  fetchSession& operator=(const fetchSession&) = delete;
  ~fetchSession();
};

// Opens a command's session: the scraper of newScraper (its error is the
// command's), then the page cache of newPageCache and the recorder of
// newTagWriter over it.
Result<std::unique_ptr<fetchSession>> openFetchSession(const Startup& startup,
                                                       const FetchFlags& flags, bool json,
                                                       bool no_cache, const std::string& tag);

// ---- the --tag recorder ----

// The recorder of a command with --tag. Commands without --tag have none
// (a null pointer), and recording then refreshes existing bookmarks.
struct tagWriter {
  std::string tag;  // never empty
  cache::Cache c;   // the tag index
  bool json = false;
  lib::base::TextSink warn;  // where failed bookmark updates are reported
  // The bookmark writes record tried and those that failed, from any thread.
  mutable std::atomic<int64_t> tried{0};
  mutable std::atomic<int64_t> failed{0};
};
using tagWriterPtr = std::shared_ptr<const tagWriter>;

// The page-cache TTL for tag indexes: the start-up configuration's cache_ttl.
lib::base::Duration tagTTL(const Startup& startup);
// None for an empty tag; otherwise a recorder over NewTagIndex(tagTTL, pages)
// whose warnings take the JSON form with json.
tagWriterPtr newTagWriter(const Startup& startup, bool json, const std::string& tag,
                          const cache::Cache& pages);
// The key a scrape of url would use, or url itself without a scraper.
inline std::string tagCacheKey(const scrape::Scraper* s, const std::string& url) {
  return research::BookmarkKey(s, url);
}
// Records a fetched page (before any post-processing); without a recorder
// refreshes existing bookmarks of url, unless stored says the page was just
// written to the page cache, whose write refreshed them. Nothing without a
// page. Failures become warnings; json picks their form when there is no
// recorder.
void record(const Startup& startup, const tagWriter* w, bool json, const scrape::Scraper* s,
            const std::string& url, const scrape::Page* page, bool stored);
// The command's failure when a bookmark write of w failed (each was warned
// about as it failed): kPrecondition, as `tag add` fails on a write, with
// the count. None without a recorder or a failure.
Error tagWriteFailure(const tagWriter* w);
// Records every hit under tag (none when empty), before the command prints
// (warnings take the JSON form with json);
// the scraper that names the bookmarks' keys is built with flags.
void tagResults(const Startup& startup, bool json, const std::string& tag, const FetchFlags& flags,
                const std::vector<research::Bookmark>& hits);

// Bookmark diagnostics to warn (standard error in the program): "warn: tag
// %q: %s" or, with json, {"warning":{"code","message","tag","url"}}.
void tagDiagnostic(const lib::base::TextSink& warn, bool json, std::string_view code,
                   const std::string& tag, const std::string& url, const std::string& message);
void warnTagWrite(const lib::base::TextSink& warn, bool json, const std::string& tag,
                  const std::string& url, const Error& err);

// Tag-name and bookmark-URL checks with exit code 2.
Error validateTagName(const std::string& tag);
Error validateBookmarkURL(const std::string& url);
// The pre-run check of a command's --tag flag.
lib::cli::RunFunc tagFlagCheck(lib::cli::StringFlag tag);

// ---- standard input ----

// Whether standard input is a pipe or a redirected file (not a terminal or
// another character device, and its status can be read).
bool stdinIsPipe();
// The stream's lines, trimmed, without empty lines and "#" comments; a line
// longer than 64 KiB ends the reading.
std::vector<std::string> readLines(std::istream& in);

// ---- actions ----

Error runTagAdd(const Startup& startup, Command& c, const Args& args, const RootFlags& root);
// The flags of tag show.
struct TagShowFlags {
  lib::cli::BoolFlag minimal;
  lib::cli::IntFlag limit;
  lib::cli::BoolFlag json;  // the root's --json
};
Error runTagShow(const Startup& startup, Command& c, const Args& args, const TagShowFlags& flags);
Error runTagList(const Startup& startup, Command& c, const Args& args, const RootFlags& root);
Error runTagRemove(const Startup& startup, Command& c, const Args& args, const RootFlags& root);

// Writes text to out; a failed write is the returned error.
Error writeOut(std::ostream& out, std::string_view text);

// v as one line of JSON on out.
template <class T>
Error emitJSON(std::ostream& out, const T& v) {
  auto text = lib::json::Marshal(v);
  if (!text) return text.error();
  text->push_back('\n');  // onto the text: a long document is not copied for its line end
  return writeOut(out, *text);
}

// The --limit of a research command when it passes the limit setting's
// check (its default, the configured limit, has passed it at start-up);
// else exit 2 with "--limit: " ahead of the check's message.
Result<int> limitFlag(const lib::cli::IntFlag& limit);

// A value of the concurrency option opt outside [1, its flag_max] as an
// exit-code-2 error; none when it is inside.
Error checkConcurrency(const ops::Param& opt, int64_t v);

}  // namespace quarn::cmd
