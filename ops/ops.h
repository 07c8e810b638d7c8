// The operations quarn offers, each described once for both front ends.
//
// An Operation is a command of the tree and, when it has a tool
// description, a tool of the MCP server: its name, its use line and summary
// on the command line, and as a tool its words in the server instructions
// and its description. A Param is one option of an operation: its value's
// type, its default and bounds, its spelling on each front end (the flag's
// long and one-letter name, the tool argument's name) and its text on each
// (the flag's help line, the argument's description). A front end declares
// its flags and its schema from these records, and the research steps word
// their messages with the spellings taken from them (research/frontend.cpp),
// so a name, a default or a bound is written here and nowhere else.
//
// Texts may hold holes: "{default}" is the parameter's default, "{max}" the
// most its front end takes (flag_max in a flag's help, arg_max in an
// argument's description), and any other "{name}" is a value the front end
// hands in (a registry's names, known only once the registries exist). A
// hole without a value is left as it is written; the tests fill every text.
//
// Operations() lists every command under the root in the order of the
// overview screen; ToolNames() the tools in the order the server offers and
// describes them.
//
// Thread safety: constant records and pure functions, read from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quarn::ops {

// The type of a parameter's value on both front ends.
enum class Type { kBool, kString, kInt, kStrings };

struct Param {
  std::string_view flag = {};  // the flag's long name ("max-chars"); empty: no flag
  char shorthand = 0;          // the flag's one-letter name; 0: none
  std::string_view arg = {};   // the tool argument ("max_chars"); empty: no argument
  Type type = Type::kString;
  // A list given on the command line as one comma-separated value, with the
  // value a bare flag gives ("--multi" is "--multi=all"); empty: a list flag
  // that may be repeated.
  std::string_view bare = {};
  int64_t def = 0;                 // an integer's default where the caller leaves it out
  int64_t flag_max = 0;            // the most the command line takes (refused beyond); 0: no bound
  int64_t arg_max = 0;             // the most a tool call takes (cut or refused); 0: none
  std::string_view flag_doc = {};  // the flag's help line
  std::string_view arg_doc = {};   // the argument's description
};

struct Operation {
  std::string_view name = {};     // the command's and the tool's name
  std::string_view use = {};      // the command's use line
  std::string_view summary = {};  // the command's one-line help
  // As a tool (an empty description: the operation is no tool).
  std::string_view tool_words = {};        // the tool in a few words, in the instructions
  std::string_view tool_guidance = {};     // when to prefer it; begins with its name
  std::string_view tool_description = {};  // the tool's description
};

// Values for the named holes of a text.
using Holes = std::map<std::string, std::string, std::less<>>;

// text with its holes filled: {default} and {max} from p (max: the bound of
// the front end whose text it is), the others from holes.
std::string FlagDoc(const Param& p, const Holes& holes = {});
std::string ArgDoc(const Param& p, const Holes& holes = {});
// A text's named holes filled from holes alone.
std::string Fill(std::string_view text, const Holes& holes);

// How a message names the option: "--max-chars", "-b", "max_chars".
std::string Flag(const Param& p);
std::string Short(const Param& p);
std::string Arg(const Param& p);

// The commands under the root in overview order; the tools in server order.
std::span<const Operation* const> Operations();
const std::vector<std::string>& ToolNames();
// The record of the tool or command name; null when none has that name.
const Operation* Find(std::string_view name);

// The most workers the command line lets a scrape batch or a crawl run
// (a larger --concurrency is refused). Each worker is a thread that may hold
// a page being fetched and extracted; a loopback batch is already limited by
// the cores well below this.
inline constexpr int64_t kCommandLineWorkers = 256;

// ---- The operations and their parameters --------------------------------

inline constexpr const char* kMaxCharsFlagDoc =
    "truncate markdown output to N chars (0 = disabled)";
inline constexpr const char* kTrimFlagDoc = "strip markdown formatting, keep content text only";
inline constexpr const char* kSelectFlagDoc =
    "CSS selector to extract specific elements (skips readability)";
inline constexpr const char* kCookieFileFlagDoc =
    "Netscape cookies.txt jar; matching cookies are sent with each fetch (overrides config "
    "cookie_file)";
inline constexpr const char* kUserAgentFlagDoc =
    "User-Agent override (overrides config user_agent; applies to HTTP and browser fetches; "
    "empty restores each fetch path's default)";
inline constexpr const char* kNoCacheDoc = "bypass the page cache";
inline constexpr const char* kResultTagFlagDoc =
    "record each result under this tag (see `quarn tag`)";
inline constexpr const char* kLimitFlagDoc = "max number of results";
// {columns}: the tab-separated columns ("url/title/snippet").
inline constexpr const char* kMinimalFlagDoc = "one result per line, tab-separated ({columns})";
inline constexpr const char* kLimitArgDoc = "max number of results (default: the configured limit)";

struct SearchOp {
  Operation op;
  Param query, backend, multi, random, limit, tag, minimal, searxng_url, scrape, trim, max_chars,
      cookie_file, user_agent;
};
inline constexpr SearchOp kSearch = {
    .op = {.name = "search",
           .use = "search <query>",
           .summary = "Search the web and return results",
           .tool_words = "web search",
           .tool_guidance = "search for the open web",
           // {names}: the backends as the description names them.
           .tool_description =
               "Search the web using {names} (default: the configured backend) and return "
               "results (title, url, description). Set scrape=true to also fetch each result and "
               "include its content as markdown. Set multi to query several backends at once and "
               "rank-fuse the results, or random to shuffle providers and fall back sequentially "
               "on errors."},
    .query = {.arg = "query", .arg_doc = "the search query"},
    // {label}: "search backend"; {names}: the backends it takes.
    .backend = {.flag = "backend",
                .shorthand = 'b',
                .arg = "backend",
                .flag_doc = "{label}: {names}",
                .arg_doc = "search backend: {names} (default: the configured backend)"},
    .multi = {.flag = "multi",
              .arg = "multi",
              .type = Type::kStrings,
              .bare = "all",
              .flag_doc = "federated search across backends: comma-separated list, or bare/=all "
                          "for every usable backend (use the = form, e.g. --multi=brave,exa)",
              .arg_doc = "federated search: backends to query and rank-fuse (reciprocal rank "
                         "fusion), e.g. [\"brave\",\"ddg\"]; use [\"all\"] for every usable "
                         "backend; mutually exclusive with backend and random; results gain a "
                         "backends field showing which engines returned each"},
    .random = {.flag = "random",
               .arg = "random",
               .type = Type::kStrings,
               .bare = "all",
               .flag_doc = "random provider with fallback: comma-separated list, or bare/=all for "
                           "every usable backend (use the = form, e.g. --random=brave,exa)",
               .arg_doc = "random provider selection with sequential fallback on errors, e.g. "
                          "[\"brave\",\"ddg\"]; use [\"all\"] for every usable backend; mutually "
                          "exclusive with backend and multi"},
    .limit = {.flag = "limit",
              .shorthand = 'l',
              .arg = "limit",
              .type = Type::kInt,
              .flag_doc = kLimitFlagDoc,
              .arg_doc = kLimitArgDoc},
    .tag = {.flag = "tag",
            .arg = "tag",
            .flag_doc = "record each result under this tag; with --scrape the entry gets the "
                        "fetched page's title and description (see `quarn tag`)",
            .arg_doc = "record each result under this tag; with scrape the entry gets the "
                       "fetched page's title and description"},
    .minimal = {.flag = "minimal", .type = Type::kBool, .flag_doc = kMinimalFlagDoc},
    .searxng_url = {.flag = "searxng-url",
                    .arg = "searxng_url",
                    .flag_doc = "SearXNG instance URL",
                    .arg_doc = "override the configured SearXNG instance URL (searxng backend "
                               "only)"},
    .scrape = {.flag = "scrape",
               .arg = "scrape",
               .type = Type::kBool,
               .flag_doc = "scrape full content from each result",
               .arg_doc = "also fetch each result URL and fill its content field with extracted "
                          "markdown"},
    .trim = {.flag = "trim",
             .arg = "trim",
             .type = Type::kBool,
             .flag_doc = kTrimFlagDoc,
             .arg_doc = "strip markdown formatting from scraped content, keep text only (with "
                        "scrape)"},
    .max_chars = {.flag = "max-chars",
                  .arg = "max_chars",
                  .type = Type::kInt,
                  .flag_doc = kMaxCharsFlagDoc,
                  .arg_doc = "truncate each result's scraped content to N characters (with "
                             "scrape; 0 = disabled)"},
    .cookie_file = {.flag = "cookie-file",
                    .flag_doc = "Netscape cookies.txt jar for --scrape fetches; matching cookies "
                                "are sent with each fetch (overrides config cookie_file)"},
    .user_agent = {.flag = "user-agent",
                   .flag_doc = "User-Agent override for --scrape fetches (overrides config "
                               "user_agent; applies to HTTP and browser fetches; empty restores "
                               "each fetch path's default)"},
};

struct CodeOp {
  Operation op;
  Param query, backend, lang, repo, regexp, limit, tag, minimal;
};
inline constexpr CodeOp kCode = {
    .op = {.name = "code",
           .use = "code <query>",
           .summary = "Search code across open-source repositories",
           .tool_words = "grep public OSS repos for real-world usage",
           .tool_guidance = "code for code examples",
           // {names}: the backends as the description names them.
           .tool_description = "Search code across open-source repositories using {names} "
                               "(default: the configured backend)."},
    .query = {.arg = "query", .arg_doc = "the code search query"},
    .backend = {.flag = "backend",
                .shorthand = 'b',
                .arg = "backend",
                .flag_doc = "{label}: {names}",
                .arg_doc = "code search backend: {names} (default: the configured backend)"},
    .lang = {.flag = "lang",
             .arg = "lang",
             .flag_doc = "language filter (appended to query)",
             .arg_doc = "language filter appended to the query"},
    .repo = {.flag = "repo",
             .arg = "repo",
             .flag_doc = "search one repository, owner/name (exact on every backend)",
             .arg_doc = "search one repository, owner/name (a github.com repository URL also "
                        "works); matched exactly on every backend"},
    // {names}: the backends that take a regular expression.
    .regexp = {.flag = "regex",
               .arg = "regexp",
               .type = Type::kBool,
               .flag_doc = "interpret query as a regular expression ({names})",
               .arg_doc = "interpret query as a regular expression ({names} only)"},
    .limit = {.flag = "limit",
              .shorthand = 'l',
              .arg = "limit",
              .type = Type::kInt,
              .flag_doc = kLimitFlagDoc,
              .arg_doc = kLimitArgDoc},
    .tag = {.flag = "tag",
            .arg = "tag",
            .flag_doc = kResultTagFlagDoc,
            .arg_doc = "record each result under this tag, retrievable later with the tag tool"},
    .minimal = {.flag = "minimal", .type = Type::kBool, .flag_doc = kMinimalFlagDoc},
};

struct DocsOp {
  Operation op;
  Param query, backend, library, tokens, resolve, limit, tag, minimal;
};
inline constexpr DocsOp kDocs = {
    .op = {.name = "docs",
           .use = "docs <query>",
           .summary = "Search library documentation",
           // {providers}: the documentation providers; {library_providers}:
           // those with library operations.
           .tool_words = "curated library/API documentation via {providers}",
           .tool_guidance = "docs for library references",
           .tool_description = "Search library documentation using {providers}. Supports "
                               "resolving a library name to a {library_providers} library ID, "
                               "and fetching docs directly from a known library ID."},
    .query = {.arg = "query",
              .arg_doc = "the docs search query, or a library name when resolve is true"},
    // {backends}: the implemented backends, as a clause.
    .backend = {.flag = "backend",
                .shorthand = 'b',
                .arg = "backend",
                .flag_doc = "{label}: {names}",
                .arg_doc = "docs backend (default: the configured backend); {backends}"},
    // {library_backends}: the backends with library operations.
    .library = {.flag = "library",
                .arg = "library",
                .flag_doc = "{library_providers} library ID (skip resolve step)",
                .arg_doc = "{library_providers} library ID to fetch docs from directly, skipping "
                           "the resolve step; requires the {library_backends} backend"},
    .tokens = {.flag = "tokens",
               .arg = "tokens",
               .type = Type::kInt,
               .def = 4000,
               .flag_doc = "{library_providers} token budget",
               .arg_doc = "{library_providers} token budget when library is set (default "
                          "{default})"},
    .resolve = {.flag = "resolve",
                .arg = "resolve",
                .type = Type::kBool,
                .flag_doc = "resolve library name instead of searching",
                .arg_doc = "resolve a library name to {library_providers} library IDs instead of "
                           "searching docs"},
    .limit = {.flag = "limit",
              .shorthand = 'l',
              .arg = "limit",
              .type = Type::kInt,
              .flag_doc = kLimitFlagDoc,
              .arg_doc = "max number of results (default: the configured limit; with library "
                         "set, unbounded unless given)"},
    .tag = {.flag = "tag",
            .arg = "tag",
            .flag_doc = kResultTagFlagDoc,
            .arg_doc = "record each result under this tag, retrievable later with the tag tool; "
                       "not with resolve"},
    .minimal = {.flag = "minimal", .type = Type::kBool, .flag_doc = kMinimalFlagDoc},
};

struct ScrapeOp {
  Operation op;
  Param url, urls, raw, no_cache, max_chars, trim, selector, no_llms_txt, concurrency,
      force_browser, tag, cookie_file, user_agent;
};
inline constexpr ScrapeOp kScrape = {
    .op = {.name = "scrape",
           .use = "scrape [url...] | [file] | [json-array]",
           .summary = "Scrape URLs and extract clean markdown",
           .tool_words = "fetch URLs as clean markdown",
           .tool_guidance = "scrape when you already have the URL",
           .tool_description =
               "Fetch one or more URLs, extract the main content, and convert it to clean "
               "markdown (or raw HTML with raw=true). Bare domains are auto-probed for /llms.txt "
               "first unless no_llms_txt is set. After configured URL rewrites, only absolute "
               "HTTP(S) fetch URLs are accepted; other schemes such as file:// are rejected. "
               "Private or internal HTTP(S) addresses remain fetchable when reachable from where "
               "the server runs."},
    .url = {.arg = "url", .arg_doc = "the URL to scrape (exactly one of url or urls)"},
    .urls = {.arg = "urls",
             .type = Type::kStrings,
             .arg_max = 100,
             .arg_doc = "URLs to scrape concurrently, at most {max}; failures come back as "
                        "per-URL error entries (exactly one of url or urls)"},
    .raw = {.flag = "raw",
            .arg = "raw",
            .type = Type::kBool,
            .flag_doc = "output raw HTML instead of markdown",
            .arg_doc = "return raw HTML in raw_html instead of extracted markdown"},
    .no_cache = {.flag = "no-cache",
                 .arg = "no_cache",
                 .type = Type::kBool,
                 .flag_doc = kNoCacheDoc,
                 .arg_doc = kNoCacheDoc},
    .max_chars = {.flag = "max-chars",
                  .arg = "max_chars",
                  .type = Type::kInt,
                  .flag_doc = kMaxCharsFlagDoc,
                  .arg_doc = "truncate markdown (or raw HTML) output to N characters per page (0 "
                             "= disabled)"},
    .trim = {.flag = "trim",
             .arg = "trim",
             .type = Type::kBool,
             .flag_doc = kTrimFlagDoc,
             .arg_doc = "strip markdown formatting, keep content text only (incompatible with "
                        "raw)"},
    .selector = {.flag = "select",
                 .arg = "selector",
                 .flag_doc = kSelectFlagDoc,
                 .arg_doc = "CSS selector to extract specific elements, skips readability "
                            "(incompatible with raw)"},
    .no_llms_txt = {.flag = "no-llms-txt",
                    .arg = "no_llms_txt",
                    .type = Type::kBool,
                    .flag_doc = "disable automatic /llms.txt detection for bare domains",
                    .arg_doc = "disable automatic /llms.txt detection for bare domain URLs"},
    .concurrency = {.flag = "concurrency",
                    .arg = "concurrency",
                    .type = Type::kInt,
                    .def = 5,
                    .flag_max = kCommandLineWorkers,
                    // A tool call is cut to it: one call is one agent's
                    // request among others the server runs.
                    .arg_max = 16,
                    .flag_doc = "max concurrent requests for multi-URL scraping (1 to {max})",
                    .arg_doc = "max concurrent fetches for multi-URL scrapes (default {default}, "
                               "capped at {max})"},
    .force_browser = {.flag = "force-browser",
                      .arg = "force_browser",
                      .type = Type::kBool,
                      .flag_doc = "always render via the configured browser, skipping JS-shell "
                                  "auto-detection",
                      .arg_doc = "always render via the configured headless browser, skipping "
                                 "JS-shell auto-detection (requires a configured browser)"},
    .tag = {.flag = "tag",
            .arg = "tag",
            .flag_doc = "record each fetched page under this tag (see `quarn tag`)",
            .arg_doc = "record each fetched page under this tag, retrievable later with the tag "
                       "tool"},
    .cookie_file = {.flag = "cookie-file", .flag_doc = kCookieFileFlagDoc},
    .user_agent = {.flag = "user-agent", .flag_doc = kUserAgentFlagDoc},
};

struct CrawlOp {
  Operation op;
  Param url, depth, concurrency, sitemap, max_pages, allow, deny, max_chars, no_cache, background,
      tag, cookie_file, user_agent;
};
inline constexpr CrawlOp kCrawl = {
    .op = {.name = "crawl",
           .use = "crawl <url>",
           .summary = "Crawl a site and extract pages",
           .tool_words = "bounded same-host multi-page crawl",
           .tool_guidance = "crawl only when one page is not enough",
           // {max_pages}, {max_pages_cap}: the page count's default and cap.
           .tool_description =
               "BFS-crawl a site from a seed URL (same host only) and return extracted markdown "
               "for each page. Synchronous and bounded: at most max_pages pages (default "
               "{max_pages}, cap {max_pages_cap}) within a 3-minute budget \u2014 large crawls "
               "belong to the CLI's background mode (quarn crawl --background), which is not "
               "exposed over MCP. After configured URL rewrites, only absolute HTTP(S) fetch "
               "URLs are accepted; other schemes such as file:// are rejected. Private or "
               "internal HTTP(S) addresses remain fetchable when reachable from where the server "
               "runs."},
    .url = {.arg = "url", .arg_doc = "seed URL to crawl (BFS, same host only)"},
    .depth = {.flag = "depth",
              .arg = "depth",
              .type = Type::kInt,
              .def = 3,
              .flag_doc = "max BFS depth",
              .arg_doc = "max BFS depth (default {default})"},
    .concurrency = {.flag = "concurrency",
                    .type = Type::kInt,
                    .def = 8,
                    .flag_max = kCommandLineWorkers,
                    .flag_doc = "worker pool size (1 to {max})"},
    .sitemap = {.flag = "sitemap",
                .arg = "sitemap",
                .type = Type::kBool,
                .flag_doc = "treat seed URL as sitemap",
                .arg_doc = "treat the seed URL as a sitemap"},
    .max_pages = {.arg = "max_pages",
                  .type = Type::kInt,
                  .def = 30,
                  .arg_max = 100,
                  .arg_doc = "stop after this many pages (default {default}, capped at {max})"},
    .allow = {.flag = "allow",
              .arg = "allow",
              .type = Type::kStrings,
              .flag_doc = "path substring filters (any match passes)",
              .arg_doc = "path substring filters; a URL must contain at least one to be crawled"},
    .deny = {.flag = "deny",
             .arg = "deny",
             .type = Type::kStrings,
             .flag_doc = "regex deny patterns",
             .arg_doc = "regex patterns; matching URLs are skipped"},
    .max_chars = {.arg = "max_chars",
                  .type = Type::kInt,
                  .arg_doc = "truncate each page's markdown to N characters (0 = disabled)"},
    .no_cache = {.flag = "no-cache",
                 .arg = "no_cache",
                 .type = Type::kBool,
                 .flag_doc = kNoCacheDoc,
                 .arg_doc = kNoCacheDoc},
    .background = {.flag = "background",
                   .type = Type::kBool,
                   .flag_doc = "run crawl in background, return immediately with crawl ID"},
    .tag = {.flag = "tag",
            .arg = "tag",
            .flag_doc = "record each crawled page under this tag (see `quarn tag`)",
            .arg_doc = "record each crawled page under this tag, retrievable later with the tag "
                       "tool"},
    .cookie_file = {.flag = "cookie-file", .flag_doc = kCookieFileFlagDoc},
    .user_agent = {.flag = "user-agent", .flag_doc = kUserAgentFlagDoc},
};

struct TagOp {
  Operation op;
  Param operation, tag, limit, minimal, urls;
};
inline constexpr TagOp kTag = {
    .op = {.name = "tag",
           .use = "tag",
           .summary = "Bookmark research sources for later sessions",
           .tool_words = "bookmark sources and revisit them across sessions",
           .tool_guidance = "tag to keep and revisit a working set instead of re-searching",
           // {limit}: the entries show gives by default.
           .tool_description =
               "Bookmark research sources under project or topic labels and revisit them across "
               "sessions. Keep a working set for a project: tag the docs and write-ups that "
               "proved useful (or pass tag to search, scrape or crawl while fetching), then "
               "later call operation=show to get an index of titles, URLs and descriptions "
               "instead of searching the web again. Operations: add (bookmark URLs, cached or "
               "not), show (newest {limit} by default; limit=0 for all), list (all tags), remove "
               "(drop a tag, or the given URLs from it). The index lives in independent storage "
               "and remains available when the page cache is locked. cache_status reports "
               "unavailable when cached flags could not be checked. Makes no network requests. "
               "The index is durable and outlives the cached page bodies: entries whose body has "
               "expired come back with cached=false and must be re-fetched with scrape, which "
               "restores them."},
    .operation = {.arg = "operation", .arg_doc = "one of: add, show, list, remove"},
    .tag = {.arg = "tag", .arg_doc = "the tag to act on; required for every operation except list"},
    .limit = {.flag = "limit",
              .arg = "limit",
              .type = Type::kInt,
              .def = 50,
              .flag_doc = "maximum entries, newest first (0 = all)",
              .arg_doc = "show only: maximum entries (default {default}; 0 = all)"},
    .minimal = {.flag = "minimal",
                .type = Type::kBool,
                .flag_doc = "one page per line, tab-separated"},
    .urls = {.arg = "urls",
             .type = Type::kStrings,
             .arg_max = 100,
             .arg_doc = "for add, the URLs to tag, at most {max} (a URL with no cached page is "
                        "still indexed; its title and description fill in once fetched); for "
                        "remove, the URLs to drop, at most {max} (omit to drop the whole tag)"},
};

// The commands that are no tool: their name, use line and summary.
inline constexpr Operation kBrowser = {
    .name = "browser", .use = "browser", .summary = "Manage browser for JS-rendered page support"};
inline constexpr Operation kCache = {
    .name = "cache", .use = "cache", .summary = "Show cache stats"};
inline constexpr Operation kConfig = {
    .name = "config", .use = "config", .summary = "Show or manage configuration"};
inline constexpr Operation kDoctor = {
    .name = "doctor",
    .use = "doctor",
    .summary = "Check the health of every backend, the browser, and the cache"};
inline constexpr Operation kExtract = {
    .name = "extract", .use = "extract", .summary = "Convert piped HTML to clean markdown"};
inline constexpr Operation kMCP = {
    .name = "mcp", .use = "mcp", .summary = "Run quarn as an MCP (Model Context Protocol) server"};
inline constexpr Operation kVersion = {
    .name = "version", .use = "version", .summary = "Print quarn version information"};

}  // namespace quarn::ops
