/*
 * Builds what the fetching and research commands run on, and turns failures into errors with an
 * exit-code kind or into warning lines. The main path is openFetchSession: the flags are laid over
 * a copy of the configuration to make the scraper, then the page cache is opened, then the tag
 * recorder is tied to that cache. During a run, record sends bookmark writes through the recorder
 * and counts failures, which tagWriteFailure can sum up as one error once the writes are over. The
 * rest stands apart: text helpers for one-line output, line reading, flushed writes and range
 * checks on flags.
 */
#include "cmd/shared.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>

#include "cmd/command.h"
#include "cmd/root.h"
#include "extract/post.h"
#include "lib/base/format.h"
#include "lib/base/fs.h"
#include "lib/base/output.h"
#include "lib/base/stderr.h"
#include "lib/base/strings.h"
#include "lib/json/json.h"
#include "lib/url/url.h"
#include "ops/ops.h"
#include "research/frontend.h"
#include "research/kind.h"
#include "scrape/scrape.h"

namespace quarn::cmd {

namespace json = lib::json;
using lib::base::Sprintf;

// Keeps a --minimal row whole: a tab or line feed inside a title would otherwise start a new
// column or row. "a\tb\nc\r\nd" gives "a b c d"; blank input gives an empty string.
std::string minimalField(std::string_view s) {
  std::string out;
  for (const auto& w : Fields(s)) {
    if (!out.empty()) out += ' ';
    out += w;
  }
  return out;
}

std::string firstLine(std::string_view s) {
  while (true) {
    size_t nl = s.find('\n');
    // Without a further line feed nl is npos and substr takes the whole rest, so an unterminated
    // last line is still examined before the npos test ends the loop.
    std::string_view line = TrimSpace(s.substr(0, nl));
    if (!line.empty()) return std::string(line);
    if (nl == std::string_view::npos) return "";
    s.remove_prefix(nl + 1);
  }
}

int wordCount(std::string_view s) {
  return extract::WordCount(s);
}

FetchFlags declareFetchFlags(lib::cli::FlagSet& f, const ops::Param& cookie_file,
                             const ops::Param& user_agent) {
  // Filled by position, so the order must follow the struct: both handles have the same type, and
  // a swap would compile.
  return FetchFlags{lib::cli::StringFlag(declareFlag(f, cookie_file)),
                    lib::cli::StringFlag(declareFlag(f, user_agent))};
}

Result<std::shared_ptr<scrape::Scraper>> newScraper(const Startup& startup,
                                                    const FetchFlags& flags) {
  // A copy, so the overrides reach this scraper and leave the shared start-up configuration as it
  // was. The test is changed(), not emptiness: a flag given with an empty value still replaces the
  // configured one.
  settings::Config cfg = startup.config;
  if (flags.cookie_file.changed()) cfg.cookie_file = *flags.cookie_file;
  if (flags.user_agent.changed()) cfg.user_agent = *flags.user_agent;
  scrape::Hooks hooks;
  scrape::ApplyDeps(hooks, startup.deps);
  auto s = scrape::Scraper::NewFromConfig(cfg, std::move(hooks));
  if (!s) {
    // A refused --user-agent is the command line's own mistake.
    const bool bad_input =
        flags.user_agent.changed() && lib::base::Is(s.error(), scrape::ErrInvalidUserAgent);
    // The kind sets the exit code: a user agent refused from the flag is kInvalid (2), while the
    // same refusal of a configured one stays kPrecondition (5).
    return Fail(research::WithKind(
        bad_input ? research::Kind::kInvalid : research::Kind::kPrecondition, s.error()));
  }
  return *s;
}

ResultFlags declareResultFlags(lib::cli::FlagSet& f, const ops::Param& limit_opt,
                               const ops::Param& tag_opt, const ops::Param& minimal_opt,
                               int64_t limit, std::string_view columns) {
  return ResultFlags{
      declareIntFlag(f, limit_opt, limit), lib::cli::StringFlag(declareFlag(f, tag_opt)),
      lib::cli::BoolFlag(declareFlag(f, minimal_opt, {{"columns", std::string(columns)}}))};
}

cache::Cache newPageCache(const Startup& startup, bool js, bool no_cache) {
  if (no_cache) return {};
  cache::Cache pages = cache::Cache::NewFromConfig(startup.config);
  if (!pages) return {};
  // The flag and the sink are captured by value because the handler stays with the cache after
  // this call. It receives just the error, so its diagnostics carry an empty tag and URL.
  return pages.WithTagErrorHandler(
      [js, warn = startup.deps.warn](const Error& err) { warnTagWrite(warn, js, "", "", err); });
}

fetchSession::~fetchSession() {
  pages.Close();
  if (scraper) scraper->Close();
}

Result<std::unique_ptr<fetchSession>> openFetchSession(const Startup& startup,
                                                       const FetchFlags& flags, bool json,
                                                       bool no_cache, const std::string& tag) {
  auto built = newScraper(startup, flags);
  if (!built) return Fail(built.error());
  auto session = std::make_unique<fetchSession>();
  session->scraper = std::move(*built);
  session->pages = newPageCache(startup, json, no_cache);
  // Must follow the line above: the recorder's index is built over session->pages as it stands at
  // this moment.
  session->recorder = newTagWriter(startup, json, tag, session->pages);
  return session;
}

lib::base::Duration tagTTL(const Startup& startup) {
  return startup.config.CacheTTL();
}

tagWriterPtr newTagWriter(const Startup& startup, bool json, const std::string& tag,
                          const cache::Cache& pages) {
  if (tag.empty()) return nullptr;
  auto w = std::make_shared<tagWriter>();
  w->tag = tag;
  w->c = cache::NewTagIndex(startup.env, tagTTL(startup), pages);
  w->json = json;
  w->warn = startup.deps.warn;
  return w;
}

void record(const Startup& startup, const tagWriter* w, bool json, const scrape::Scraper* s,
            const std::string& url, const scrape::Page* page, bool stored) {
  if (!page) return;
  if (!w && stored) return;  // the page's cache write refreshed its bookmarks
  // Without a recorder the back-fill goes through an index of its own.
  const cache::Cache index =
      w ? w->c : cache::NewTagIndex(startup.env, tagTTL(startup), cache::Cache{});
  if (w) w->tried++;
  // A failed write is warned about and counted but not returned, so the command goes on with the
  // page it has.
  if (Error err =
          research::RecordPage(index, w ? w->tag : "", tagCacheKey(s, url), url, *page, stored)) {
    if (w) {
      w->failed++;
      warnTagWrite(w->warn, w->json, w->tag, url, err);
    } else {
      warnTagWrite(startup.deps.warn, json, "", url, err);
    }
  }
}

Error tagWriteFailure(const tagWriter* w) {
  if (!w || w->failed == 0) return {};
  return research::Errorf(research::Kind::kPrecondition, "tag %q: %d of %d bookmark writes failed",
                          w->tag, w->failed.load(), w->tried.load());
}

void tagResults(const Startup& startup, bool json, const std::string& tag, const FetchFlags& flags,
                const std::vector<research::Bookmark>& hits) {
  // Also guards the code below: newTagWriter gives null for an empty tag, and w is used unchecked.
  if (tag.empty() || hits.empty()) return;
  std::shared_ptr<scrape::Scraper> s;
  // A scraper that cannot be built is no failure here: s stays null and tagCacheKey falls back to
  // the plain URL.
  if (auto built = newScraper(startup, flags)) s = *built;
  tagWriterPtr w = newTagWriter(startup, json, tag, cache::Cache{});
  research::RecordBookmarks(
      w->c, w->tag, hits, [&s](const std::string& url) { return tagCacheKey(s.get(), url); },
      [&w](const std::string& url, const Error& err) {
        warnTagWrite(w->warn, w->json, w->tag, url, err);
      });
}

void tagDiagnostic(const lib::base::TextSink& warn, bool js, std::string_view code,
                   const std::string& tag, const std::string& url, const std::string& message) {
  if (!js) {
    // Without --tag (a bookmark back-fill) there is no tag to name.
    warn(tag.empty() ? Sprintf("warn: %s\n", message)
                     : Sprintf("warn: tag %q: %s\n", tag, message));
    return;
  }
  // The line is put together in one string and handed over in one call, so warnings from
  // concurrent tasks do not mix. All four keys are present even when the tag or URL is empty; the
  // plain form above drops code and URL.
  std::string line = "{\"warning\":{\"code\":";
  json::AppendQuoted(line, code);
  line += ",\"message\":";
  json::AppendQuoted(line, message);
  line += ",\"tag\":";
  json::AppendQuoted(line, tag);
  line += ",\"url\":";
  json::AppendQuoted(line, url);
  line += "}}\n";
  warn(line);
}

void warnTagWrite(const lib::base::TextSink& warn, bool js, const std::string& tag,
                  const std::string& url, const Error& err) {
  tagDiagnostic(warn, js, "tag_write_failed", tag, url, Sprintf("bookmark update failed: %v", err));
}

Error validateTagName(const std::string& tag) {
  return research::CheckTagName(tag);
}

Error validateBookmarkURL(const std::string& url) {
  return research::CheckBookmarkURL(url);
}

lib::cli::RunFunc tagFlagCheck(lib::cli::StringFlag tag) {
  return [tag](Command&, const Args&) -> Error {
    // Read when the check runs, after parsing. An explicit --tag "" is changed and goes to
    // validateTagName, which refuses it; an absent flag passes.
    if (!tag->empty() || tag.changed()) return validateTagName(*tag);
    return {};
  };
}

bool stdinIsPipe() {
  struct stat st;
  if (fstat(0, &st) != 0) return false;
  return !S_ISCHR(st.st_mode);
}

std::vector<std::string> readLines(std::istream& in) {
  // A line with its line feed must fit in 64 KiB.
  constexpr size_t kMaxLine = lib::url::kMaxURLBytes + 1;
  std::vector<std::string> out;
  std::streambuf* sb = in.rdbuf();
  if (!sb) return out;
  std::string line;
  bool more = true;
  while (more) {
    line.clear();
    bool too_long = false;
    while (true) {
      int ch = sb->sbumpc();
      if (ch == std::char_traits<char>::eof()) {
        more = false;
        break;
      }
      if (ch == '\n') break;
      // Tested before the byte is added: with 65535 bytes held, another byte that is not a line
      // feed makes 65535 + 1 reach the limit of 65536. A carriage return counts too, as it is
      // removed later.
      if (line.size() + 1 >= kMaxLine) {
        too_long = true;
        break;
      }
      line.push_back(static_cast<char>(ch));
    }
    // The long line and everything after it are dropped, and the caller gets the earlier lines
    // with no error.
    if (too_long) break;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string_view t = TrimSpace(line);
    if (t.empty() || t.front() == '#') continue;
    out.emplace_back(t);
  }
  return out;
}

Error writeOut(std::ostream& out, std::string_view text) {
  out.write(text.data(), static_cast<std::streamsize>(text.size()));
  out.flush();
  if (!out) {
    // Saved first, since later calls may overwrite errno; clear() then lets a later write on this
    // stream be tried afresh.
    int e = errno;
    out.clear();
    // The program's own output knows the first failure; any other stream
    // gives what errno says.
    if (auto* w = dynamic_cast<lib::base::OutputWriter*>(out.rdbuf()); w && w->Failed())
      return w->Err();
    return lib::base::NewPathError("write", "/dev/stdout", e ? e : EIO);
  }
  return {};
}

Result<int> limitFlag(const lib::cli::IntFlag& limit) {
  return research::CheckLimit(*limit, ops::Flag(ops::kSearch.limit));  // alike on code and docs
}

Error checkConcurrency(const ops::Param& opt, int64_t v) {
  // Zero workers would leave the first task waiting for ever.
  if (v < 1)
    return research::Errorf(research::Kind::kInvalid, "%s must be at least 1", ops::Flag(opt));
  if (v > opt.flag_max)
    return research::Errorf(research::Kind::kInvalid, "%s must be at most %d", ops::Flag(opt),
                            opt.flag_max);
  return {};
}

}  // namespace quarn::cmd
