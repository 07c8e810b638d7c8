#include "cmd/root.h"

#include <algorithm>
#include <ostream>

#include "cmd/code.h"
#include "cmd/config.h"
#include "cmd/crawl.h"
#include "cmd/docs.h"
#include "cmd/exit.h"
#include "cmd/extract.h"
#include "cmd/scrape.h"
#include "cmd/search.h"
#include "cmd/shared.h"
#include "cmd/upkeep.h"
#include "code/code.h"
#include "docs/docs.h"
#include "lib/base/format.h"
#include "lib/cdp/download.h"
#include "research/kind.h"
#include "search/search.h"

namespace quarn::cmd {

// `mcp serve` (cmd/mcp.cpp).
Error runMCPServe(const Startup& startup, Command& c, const Args& a);

using lib::cli::ExactArgs;
using lib::cli::MaximumNArgs;
using lib::cli::MinimumNArgs;
using lib::cli::NoArgs;

namespace {

// An action that reads the start-up state, bound to the state of the tree
// being built (which outlives the tree).
using StartupAction = Error (*)(const Startup&, Command&, const Args&);
lib::cli::RunFunc withStartup(const Startup& s, StartupAction action) {
  return [&s, action](Command& c, const Args& args) { return action(s, c, args); };
}

// The same for an action that also reads its command's flags record.
template <class Flags>
using FlagsAction = Error (*)(const Startup&, Command&, const Args&, const Flags&);
template <class Flags>
lib::cli::RunFunc withStartup(const Startup& s, FlagsAction<Flags> action, Flags flags) {
  return [&s, action, flags = std::move(flags)](Command& c, const Args& args) {
    return action(s, c, args, flags);
  };
}

std::string Join(const std::vector<std::string>& v, std::string_view sep) {
  std::string out;
  for (size_t k = 0; k < v.size(); k++) {
    if (k) out += sep;
    out += v[k];
  }
  return out;
}

std::vector<std::string> SelectableBackends(const Startup& s) {
  std::vector<std::string> out{"auto"};
  out.insert(out.end(), s.search_backends.begin(), s.search_backends.end());
  return out;
}

Command& Sub(Command& parent, std::string use, std::string short_help) {
  return parent.AddCommand(std::move(use), std::move(short_help));
}

constexpr const char* kCookieFileHelp =
    "Netscape cookies.txt jar; matching cookies are sent with each fetch (overrides config "
    "cookie_file)";
constexpr const char* kUserAgentHelp =
    "User-Agent override (overrides config user_agent; applies to HTTP and browser fetches; "
    "empty restores each fetch path's default)";
constexpr const char* kDocsPage = "https://docs.python.org/3/library/asyncio.html";

void AddSearch(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "search <query>", "Search the web and return results");
  c.long_help = "Search the web using " + s.search_description_names +
                " (default: the configured backend; auto if unset).\n\nAdd --scrape to fetch and "
                "extract full content from results. Use --multi to query and rank-fuse several "
                "providers, or --random to shuffle providers and stop at the first successful "
                "response. --multi, --random, and --backend are mutually exclusive.";
  c.args = exitArgs(MinimumNArgs(1));
  auto& f = c.Flags();
  auto selectable = SelectableBackends(s);
  SearchFlags flags;
  auto& backend = f.String("backend", 'b', s.backend, "search backend: " + Join(selectable, ", "));
  backend.completions = selectable;
  flags.backend = lib::cli::StringFlag(backend);
  flags.limit = lib::cli::IntFlag(f.Int("limit", 'l', s.limit, "max number of results"));
  flags.scrape =
      lib::cli::BoolFlag(f.Bool("scrape", 0, false, "scrape full content from each result"));
  flags.searxng_url =
      lib::cli::StringFlag(f.String("searxng-url", 0, s.searxng_url, "SearXNG instance URL"));
  flags.max_chars = lib::cli::IntFlag(f.Int("max-chars", 0, 0, kMaxCharsHelp));
  flags.trim = lib::cli::BoolFlag(f.Bool("trim", 0, false, kTrimHelp));
  flags.minimal = lib::cli::BoolFlag(
      f.Bool("minimal", 0, false, "one result per line, tab-separated (url/title/snippet)"));
  auto& multi = f.String("multi", 0, "",
                         "federated search across backends: comma-separated list, or bare/=all "
                         "for every usable backend (use the = form, e.g. --multi=brave,exa)");
  multi.no_opt_default = "all";
  flags.multi = lib::cli::StringFlag(multi);
  auto& random = f.String("random", 0, "",
                          "random provider with fallback: comma-separated list, or bare/=all for "
                          "every usable backend (use the = form, e.g. --random=brave,exa)");
  random.no_opt_default = "all";
  flags.random = lib::cli::StringFlag(random);
  flags.tag = lib::cli::StringFlag(
      f.String("tag", 0, "",
               "record each result under this tag; with --scrape the entry gets the fetched "
               "page's title and description (see `quarn tag`)"));
  flags.fetch = declareFetchFlags(
      f,
      "Netscape cookies.txt jar for --scrape fetches; matching cookies are sent with each "
      "fetch (overrides config cookie_file)",
      "User-Agent override for --scrape fetches (overrides config user_agent; applies to "
      "HTTP and browser fetches; empty restores each fetch path's default)");
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.tag);
  c.run = [&s, flags](Command& c, const Args& a) { return runSearch(s, c, a, flags); };
}

void AddCode(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "code <query>", "Search code across open-source repositories");
  c.long_help = "Search code using " + s.code_description_names +
                " (default: the configured backend; grepapp if unset). --lang and --repo filter "
                "the same way on every backend; " +
                Join(s.code_qualifier_backends, " and ") + " also read their own query qualifiers.";
  c.args = exitArgs(MinimumNArgs(1));
  auto& f = c.Flags();
  CodeFlags flags;
  auto& backend = f.String("backend", 'b', s.code_backend,
                           "code search backend: " + Join(s.code_backends, ", "));
  backend.completions = s.code_backends;
  flags.backend = lib::cli::StringFlag(backend);
  flags.lang = lib::cli::StringFlag(f.String("lang", 0, "", "language filter (appended to query)"));
  flags.repo = lib::cli::StringFlag(
      f.String("repo", 0, "", "search one repository, owner/name (exact on every backend)"));
  flags.regex = lib::cli::BoolFlag(f.Bool(
      "regex", 0, false,
      "interpret query as a regular expression (" + Join(s.code_regexp_backends, ", ") + ")"));
  flags.limit = lib::cli::IntFlag(f.Int("limit", 'l', s.limit, "max number of results"));
  flags.tag = lib::cli::StringFlag(
      f.String("tag", 0, "", "record each result under this tag (see `quarn tag`)"));
  flags.minimal = lib::cli::BoolFlag(
      f.Bool("minimal", 0, false, "one result per line, tab-separated (url/repo/snippet)"));
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.tag);
  c.run = [&s, flags](Command& c, const Args& a) { return runCode(s, c, a, flags); };
}

void AddDocs(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "docs <query>", "Search library documentation");
  c.long_help = "Search library documentation using " + s.docs_names +
                " (default: the configured backend). Supports direct library ID lookup and "
                "library name resolution. A local FTS5 backend is planned but not yet "
                "implemented.";
  c.args = exitArgs(MinimumNArgs(1));
  auto& f = c.Flags();
  DocsFlags flags;
  auto& backend =
      f.String("backend", 'b', s.docs_backend, "docs backend: " + Join(s.docs_backends, ", "));
  backend.completions = s.docs_backends;
  flags.backend = lib::cli::StringFlag(backend);
  flags.library = lib::cli::StringFlag(
      f.String("library", 0, "", s.docs_library_names + " library ID (skip resolve step)"));
  flags.tokens =
      lib::cli::IntFlag(f.Int("tokens", 0, 4000, s.docs_library_names + " token budget"));
  flags.limit = lib::cli::IntFlag(f.Int("limit", 'l', s.limit, "max number of results"));
  flags.resolve =
      lib::cli::BoolFlag(f.Bool("resolve", 0, false, "resolve library name instead of searching"));
  flags.tag = lib::cli::StringFlag(
      f.String("tag", 0, "", "record each result under this tag (see `quarn tag`)"));
  flags.minimal = lib::cli::BoolFlag(
      f.Bool("minimal", 0, false, "one result per line, tab-separated (url/library/snippet)"));
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.tag);
  c.run = [&s, flags](Command& c, const Args& a) { return runDocs(s, c, a, flags); };
}

void AddScrape(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "scrape [url...] | [file] | [json-array]",
                "Scrape URLs and extract clean markdown");
  c.long_help =
      "Fetch one or more URLs, extract the main content, and convert to clean markdown.\n\n"
      "Input is detected automatically:\n"
      "  Multiple args:  quarn scrape url1 url2 url3\n"
      "  JSON array:     quarn scrape '[\"url1\",\"url2\"]'\n"
      "  File:           quarn scrape urls.txt\n"
      "  Stdin pipe:     printf 'url1\\nurl2\\n' | quarn scrape\n"
      "  Single URL:     quarn scrape url";
  auto& f = c.Flags();
  ScrapeFlags flags;
  flags.raw = lib::cli::BoolFlag(f.Bool("raw", 0, false, "output raw HTML instead of markdown"));
  flags.no_cache = lib::cli::BoolFlag(f.Bool("no-cache", 0, false, "bypass the page cache"));
  flags.max_chars = lib::cli::IntFlag(f.Int("max-chars", 0, 0, kMaxCharsHelp));
  flags.trim = lib::cli::BoolFlag(f.Bool("trim", 0, false, kTrimHelp));
  flags.select = lib::cli::StringFlag(f.String("select", 0, "", kSelectHelp));
  flags.no_llms_txt = lib::cli::BoolFlag(
      f.Bool("no-llms-txt", 0, false, "disable automatic /llms.txt detection for bare domains"));
  flags.concurrency = lib::cli::IntFlag(
      f.Int("concurrency", 0, 5, "max concurrent requests for multi-URL scraping (1 to 256)"));
  flags.force_browser = lib::cli::BoolFlag(
      f.Bool("force-browser", 0, false,
             "always render via the configured browser, skipping JS-shell auto-detection"));
  flags.fetch.cookie_file = lib::cli::StringFlag(f.String("cookie-file", 0, "", kCookieFileHelp));
  flags.tag = lib::cli::StringFlag(
      f.String("tag", 0, "", "record each fetched page under this tag (see `quarn tag`)"));
  flags.fetch.user_agent = lib::cli::StringFlag(f.String("user-agent", 0, "", kUserAgentHelp));
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.tag);
  c.run = withStartup(s, runScrape, flags);
}

void AddCrawl(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "crawl <url>", "Crawl a site and extract pages");
  c.long_help =
      "BFS crawl from a seed URL, extracting clean markdown from each discovered page. Streams "
      "results as they are found.";
  c.args = exitArgs(ExactArgs(1));
  auto& f = c.Flags();
  CrawlFlags flags;
  flags.depth = lib::cli::IntFlag(f.Int("depth", 0, 3, "max BFS depth"));
  flags.concurrency = lib::cli::IntFlag(f.Int("concurrency", 0, 8, "worker pool size (1 to 256)"));
  flags.allow = lib::cli::StringListFlag(
      f.StringList("allow", 0, {}, "path substring filters (any match passes)"));
  flags.deny = lib::cli::StringListFlag(f.StringList("deny", 0, {}, "regex deny patterns"));
  flags.sitemap = lib::cli::BoolFlag(f.Bool("sitemap", 0, false, "treat seed URL as sitemap"));
  flags.no_cache = lib::cli::BoolFlag(f.Bool("no-cache", 0, false, "bypass the page cache"));
  flags.background = lib::cli::BoolFlag(
      f.Bool("background", 0, false, "run crawl in background, return immediately with crawl ID"));
  flags.tag = lib::cli::StringFlag(
      f.String("tag", 0, "", "record each crawled page under this tag (see `quarn tag`)"));
  flags.fetch = declareFetchFlags(f, kCookieFileHelp, kUserAgentHelp);
  flags.json = root_flags.json;
  c.pre_run = tagFlagCheck(flags.tag);
  c.run = withStartup(s, runCrawl, flags);

  auto& status = Sub(c, "status [id]", "Show background crawl status");
  status.args = exitArgs(MaximumNArgs(1));
  status.run = withStartup(s, runCrawlStatusCmd, root_flags);
  auto& stop = Sub(c, "stop <id>", "Stop a running background crawl");
  stop.args = exitArgs(ExactArgs(1));
  stop.run = withStartup(s, runCrawlStopCmd);
}

void AddExtract(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "extract", "Convert piped HTML to clean markdown");
  c.long_help =
      "Read raw HTML from stdin, run quarn's extraction pipeline, and write\n"
      "clean markdown for LLM workflows. The extract_mode config key applies.\n\n"
      "Examples:\n"
      "  curl -s https://example.com/article | quarn extract\n"
      "  curl -s https://example.com/article | quarn extract --url https://example.com/article\n"
      "  cat page.html | quarn extract --select article --max-chars 4000\n"
      "  xclip -o -selection clipboard | quarn extract --trim --json\n\n"
      "For fetching URLs directly, use quarn scrape. extract never fetches,\n"
      "caches, renders a browser, or probes /llms.txt.";
  c.args = exitArgs(NoArgs());
  c.run = withStartup(s, runExtract, declareExtractFlags(c.Flags(), root_flags));
}

void AddTag(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "tag", "Bookmark research sources for later sessions");
  c.long_help =
      "Save sources under project or topic labels, then revisit them later.\n\n"
      "Bookmarks keep their URL, title and description after page-cache expiry or clear.\n"
      "Use --tag on search, code, docs, scrape or crawl, or tag add for known URLs.\n"
      "The independent tags.db uses the native configuration directory; QUARN_TAGS_PATH\n"
      "overrides its filename for labs and portable setups.\n\n"
      "Example: quarn tag show my-project --limit 20";

  auto& add = Sub(c, "add <tag> <url>...", "Bookmark URLs, whether cached or not");
  add.long_help = std::string(
                      "Bookmark one or more URLs without fetching them. Existing metadata is\n"
                      "preserved when a page is cold. Missing metadata fills in when the URL is "
                      "fetched.\n\nExample: quarn tag add my-project ") +
                  kDocsPage;
  add.args = exitArgs(MinimumNArgs(2));
  add.run = withStartup(s, runTagAdd, root_flags);

  auto& show = Sub(c, "show <tag>", "List the pages under a tag");
  show.long_help =
      "List the pages under a tag as an llms.txt-shaped index of titles, URLs\n"
      "and descriptions. Reads only local state and makes no network requests. Pages\n"
      "whose bodies have expired are still listed, marked \"not cached\" \u2014 the index\n"
      "knows the URL, so re-fetching one restores it. The newest 50 entries are shown\n"
      "by default; --limit 0 shows all.\n\n"
      "Example: quarn tag show my-project --json | jq .pages";
  show.args = exitArgs(ExactArgs(1));
  TagShowFlags show_flags;
  show_flags.minimal = lib::cli::BoolFlag(
      show.Flags().Bool("minimal", 0, false, "one page per line, tab-separated"));
  show_flags.limit = lib::cli::IntFlag(
      show.Flags().Int("limit", 0, 50, "maximum entries, newest first (0 = all)"));
  show_flags.json = root_flags.json;
  show.run = [&s, show_flags](Command& c, const Args& a) {
    return runTagShow(s, c, a, show_flags);
  };

  auto& list = Sub(c, "list", "List every tag");
  list.example = "  quarn tag list --json";
  list.args = NoArgs();
  list.run = withStartup(s, runTagList, root_flags);

  auto& remove = Sub(c, "remove <tag> [url...]", "Drop a whole tag, or single pages from it");
  remove.long_help = std::string(
                         "Drop a whole tag, or just the given pages from it.\n\n"
                         "Nothing expires the index, so this is how a tag ends. Removing a tag "
                         "does not\ntouch the cached pages themselves. URLs identify bookmarks "
                         "regardless of\ncookies or User-Agent settings.\n\n"
                         "Example: quarn tag remove my-project ") +
                     kDocsPage;
  remove.args = exitArgs(MinimumNArgs(1));
  remove.run = withStartup(s, runTagRemove, root_flags);
}

void AddCache(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "cache", "Show cache stats");
  c.run = withStartup(s, runCacheStats, root_flags);
  Sub(c, "clear", "Remove all cached pages").run = withStartup(s, runCacheClear, root_flags);
}

void AddConfig(Command& root, const Startup& s) {
  auto& c = Sub(root, "config", "Show or manage configuration");
  c.long_help =
      "Display effective configuration as JSON, or manage the config file. The default output "
      "is a discovery payload showing all effective settings and available backends.";
  c.run = withStartup(s, runConfigShow);
  Sub(c, "init", "Create a default config file").run = withStartup(s, runConfigInit);
  auto& set = Sub(c, "set <key> <value>", "Set a config value");
  set.args = exitArgs(ExactArgs(2));
  set.run = withStartup(s, runConfigSet);
  Sub(c, "path", "Print the config file path").run = runConfigPath;
}

void AddBrowser(Command& root, const Startup& s) {
  auto& c = Sub(root, "browser", "Manage browser for JS-rendered page support");
  auto& install = Sub(c, "install", "Download Chromium for headless rendering");
  install.run = withStartup(s, runBrowserInstall);
  if (!lib::cdp::PinnedBuild())
    install.long_help =
        "Download Chromium for headless rendering.\n\nThis build pins no browser to download: "
        "the command names the distribution's\nchromium package to install instead and exits "
        "with code 1.";
  Sub(c, "status", "Check browser configuration and availability").run =
      withStartup(s, runBrowserStatus);
}

void AddDoctor(Command& root, const Startup& s, const RootFlags& root_flags) {
  auto& c = Sub(root, "doctor", "Check the health of every backend, the browser, and the cache");
  c.long_help =
      "Run cheap live health checks against every quarn surface: search backends\n(" +
      Join(SelectableBackends(s), "/") + "), code backends\n(" + Join(s.code_backends, "/") +
      "), docs (" + Join(s.docs_backends, "/") +
      "), the configured browser binary,\nand the page cache.\n\nProbes run concurrently with a "
      "per-check timeout, are read-only (nothing is\nwritten to the cache), and each reports one "
      "of: ok, no_key, unreachable,\nmisconfigured (with a fix hint), or skipped.\n\nExit "
      "codes:\n  0  every applicable check is ok or cleanly skipped\n  5  at least one "
      "configured surface is broken \u2014 the default backend of a\n     surface, a backend "
      "with an API key explicitly set, the configured\n     browser, or the cache\n\nOptional "
      "backends that merely lack an API key (no_key) do not fail the run.";
  c.args = exitArgs(NoArgs());
  c.run = withStartup(s, runDoctor, root_flags);
}

void AddMCP(Command& root, const Startup& s) {
  auto& c = Sub(root, "mcp", "Run quarn as an MCP (Model Context Protocol) server");
  c.long_help =
      "Expose quarn's search, code, docs, scrape, crawl and tag capabilities as MCP tools, using "
      "the same config and backends as the CLI.";
  auto& serve = Sub(c, "serve", "Start the MCP server over stdio");
  serve.args = NoArgs();
  serve.run = withStartup(s, runMCPServe);
}

// Before every command: the update notice's preparation, then the
// configuration gate.
Error rootPreRun(const Startup& s, Command& c, const Args&, const RootFlags& flags) {
  if (s.prepare_notice) s.prepare_notice(c, *flags.json);
  // The MCP server applies the gate itself, after telling its client why.
  if (c.Name() == "serve" && c.Parent() && c.Parent()->Name() == "mcp") return {};
  return configGate(s, c);
}

Error rootPostRun(const Startup& s, Command& c, const Args&) {
  if (s.print_notice) s.print_notice(c);
  return {};
}

}  // namespace

Startup BuiltinStartup() {
  Startup s;
  s.deps = httpx::WithProgramDefaults({});
  s.deps.user_agent_version = userAgentVersion();
  s.search_backends = search::AvailableBackends();
  s.search_description_names = search::DescriptionNames();
  s.code_backends = code::AvailableBackends();
  s.code_description_names = code::DescriptionNames(true);
  s.code_qualifier_backends = code::QualifierBackends();
  s.code_regexp_backends = code::RegexpBackends();
  s.docs_backends = docs::AvailableBackends();
  s.docs_names = Join(docs::ProviderNames(), ", ");
  s.docs_library_names = Join(docs::LibraryProviderNames(), ", ");
  s.searxng_url = std::string(search::kDefaultSearxngURL);
  return s;
}

Error configGate(const Startup& s, const Command& c) {
  if (s.load_error && commandUsesConfig(c))
    return research::Errorf(research::Kind::kInvalid, "invalid configuration:\n%v", s.load_error);
  return {};
}

bool commandUsesConfig(const Command& c) {
  std::string name = c.Name();
  std::string parent = c.Parent() ? c.Parent()->Name() : "";
  if (name == "help" || name == "version" || name == "completion") return false;
  if (parent == "config" && (name == "init" || name == "path" || name == "set")) return false;
  if (parent == "completion") return false;
  return true;
}

RootFlags declareRootFlags(lib::cli::FlagSet& persistent) {
  return {lib::cli::BoolFlag(persistent.Bool("json", 0, false, "output as JSON"))};
}

std::string joinWithDefault(const std::vector<std::string>& names, const std::string& def) {
  std::string out;
  for (size_t k = 0; k < names.size(); k++) {
    if (k) out += ", ";
    out += names[k];
    if (names[k] == def) out += " (default)";
  }
  return out;
}

Error runRoot(const Startup& s, Command& c, const Args&) {
  std::ostream& o = c.Out();
  auto row = [&](const std::string& name, const std::string& text) {
    o << lib::base::Sprintf("  %-10s  %s\n", name, text);
  };
  o << "quarn \u2014 web search, code search, docs, and scrape in one binary.\n\n";
  o << "Commands:\n";
  const std::vector<std::string> fixed = {"search",  "code",  "docs",   "scrape", "crawl",
                                          "browser", "cache", "config", "doctor"};
  Command& root = c.Root();
  for (auto& n : fixed)
    if (Command* k = root.FindChild(n)) row(n, k->short_help);
  for (Command* k : root.Commands()) {
    std::string n = k->Name();
    if (k->hidden || n == "help" || n == "completion") continue;
    if (std::find(fixed.begin(), fixed.end(), n) != fixed.end()) continue;
    row(n, k->short_help);
  }
  o << "\nBackends:\n";
  row("search", joinWithDefault(SelectableBackends(s), s.backend));
  row("code", joinWithDefault(s.code_backends, s.code_backend));
  row("docs", joinWithDefault(s.docs_backends, s.docs_backend));
  o << "\nRun 'quarn <command> --help' for flags and examples.\n";
  return {};
}

std::unique_ptr<Command> NewRootCommand(const Startup& s) {
  auto root = std::make_unique<Command>("quarn", "Fast web search and scraping for agents");
  root->long_help =
      "quarn is a fast web search and scraping tool for AI agents and the people who work "
      "with them. Use it to search the web, to scrape pages to clean markdown, or to do both in "
      "one step.";
  root->run = withStartup(s, runRoot);
  const RootFlags root_flags = declareRootFlags(root->PersistentFlags());
  root->persistent_pre_run = withStartup(s, rootPreRun, root_flags);
  root->persistent_post_run = withStartup(s, rootPostRun);
  AddSearch(*root, s, root_flags);
  AddCode(*root, s, root_flags);
  AddDocs(*root, s, root_flags);
  AddScrape(*root, s, root_flags);
  AddCrawl(*root, s, root_flags);
  AddExtract(*root, s, root_flags);
  AddTag(*root, s, root_flags);
  AddCache(*root, s, root_flags);
  AddConfig(*root, s);
  AddBrowser(*root, s);
  AddDoctor(*root, s, root_flags);
  AddMCP(*root, s);
  root->version = shortVersion();
  root->version_template = "quarn {{.Version}}\n";
  root->AddCommand(newVersionCommand(s, root_flags));
  root->InitDefaultCommands();
  return root;
}

int Run(const Context& ctx, const Startup& startup, const Args& args,
        lib::base::OutputWriter& out) {
  auto root = NewRootCommand(startup);
  // A reader that has gone away ends the work whose output it was: the run's
  // context is cancelled, and the command ends quietly with success (a
  // pipeline such as `quarn crawl ... | head -1` asked for no more).
  auto [run_ctx, cancel] = lib::base::WithCancel(ctx);
  out.OnClosed(cancel);
  // Output that cannot be written for another reason (a full disk) ends the
  // work too, and the run fails with that write error.
  out.OnFailed(cancel);
  // Work that prints only at its end learns of a reader gone at once.
  lib::base::ReaderWatch watch(out);
  std::ostream os(&out);
  root->SetOut(&os);
  auto quiet = [&] { return out.Closed() && !ctx.Err(); };
  // The work's own error once the output failed is the cancellation that
  // failure caused: the write error is the one to tell.
  auto write_failed = [&] { return out.Failed() && !out.Closed() && !ctx.Err(); };
  root->run_error_filter = [&](const Error& e) -> Error {
    os.flush();
    if (write_failed()) return out.Err();
    return quiet() ? Error() : e;
  };
  Error err = root->ExecuteContext(run_ctx, args);
  os.flush();
  cancel();
  if (quiet()) return 0;
  // Any other output that could not be written fails the run, in every
  // output style.
  if (!err && out.Failed()) {
    err = out.Err();
    root->ErrOut() << "Error: " << err.Message() << "\n";
  }
  return ExitCode(err, ctx);
}

}  // namespace quarn::cmd
