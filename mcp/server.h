// The MCP server: quarn's research tools offered to AI agents on standard
// input and output.
//
// NewServer builds the one Server of the process from the loaded
// configuration and the dependencies it is handed (ServerHooks::deps: the
// backends' clients, the scraper's environment): the scraper, the page
// cache (absent when it cannot be opened), the tag index (always present),
// the server instructions and the enabled tools. Run serves one session;
// the server's end (or Close) releases the scraper (and its browser) and the
// page store once Run has returned.
//
// Thread safety: nothing changes after NewServer returns. Tool calls run
// concurrently; the scraper, page cache and tag index are shared by them and
// safe for concurrent use, and per-call state travels in a Call.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cache/cache.h"
#include "httpx/deps.h"
#include "lib/base/context.h"
#include "lib/base/error.h"
#include "lib/mcp/server.h"
#include "mcp/code.h"
#include "mcp/crawl.h"
#include "mcp/docs.h"
#include "mcp/errors.h"
#include "mcp/scrape.h"
#include "mcp/search.h"
#include "mcp/tag.h"
#include "ops/ops.h"
#include "research/tag.h"
#include "scrape/page.h"
#include "scrape/scrape.h"
#include "settings/config.h"

namespace quarn::mcp {

// The most bytes of the answer message of one scrape or crawl call (or
// search call that scrapes its hits), as written: the result twice (its JSON as structured content,
// and that JSON again, escaped, as the text content), with the message's envelope (its request id
// aside). The pages past it are answered without their text, the last first, and a warning names
// them. Clients read a message into a bounded buffer (the official SDK's stdio transport takes at
// most 10 MiB and closes the session past it), so this leaves room to spare; it is far above what
// an agent reads in one answer, and it bounds what a call holds.
inline constexpr size_t kAnswerBudget = size_t{8} << 20;

// What the server is handed: the program's dependencies and, for tests,
// replaceable parts; empty members take the program's own.
struct ServerHooks {
  httpx::Deps deps;       // the backends' clients; the scraper's environment and User-Agent version
  scrape::Hooks scraper;  // takes deps by scrape::ApplyDeps
  // The crawl tool's time budget per call.
  lib::base::Duration crawl_budget = std::chrono::seconds(180);
  // The size budget of one scrape, crawl or scraping search answer.
  size_t answer_budget = kAnswerBudget;
  // How often a crawl or a batch scrape whose call asked for progress tells
  // the client how far it came, also while no page finishes.
  std::chrono::milliseconds progress_every = std::chrono::seconds(2);
};

class Server {
 public:
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Serves one session on t: no error when the input ended, the context's
  // error when ctx ended first, else the session's error. Does not Close.
  Error Run(const Context& ctx, lib::mcp::Transport t);
  // Closes the scraper, then the page store (its error is ignored); the
  // destructor does it too, and a second call does no harm.
  void Close();

  const std::vector<std::string>& tools() const { return tools_; }
  const std::string& instructions() const { return instructions_; }
  // The names registered with the protocol server, in name order.
  std::vector<std::string> registeredTools() const { return mcp_->ToolNames(); }

  // The tool handlers, as the protocol server calls them. A crawl and a
  // batch scrape report their progress through progress when it is set.
  Result<TagOutput> handleTag(const Context& ctx, const TagInput& in) const;
  Result<ScrapeOutput> handleScrape(const Context& ctx, const ScrapeInput& in,
                                    const lib::mcp::ProgressFunc& progress = {}) const;
  Result<SearchOutput> handleSearch(const Context& ctx, const SearchInput& in) const;
  Result<CodeOutput> handleCode(const Context& ctx, const CodeInput& in) const;
  Result<DocsOutput> handleDocs(const Context& ctx, const DocsInput& in) const;
  Result<CrawlOutput> handleCrawl(const Context& ctx, const CrawlInput& in,
                                  const lib::mcp::ProgressFunc& progress = {}) const;

  // Records the hits of a search, code or docs call under tag (nothing
  // without one); failed writes become the call's warnings.
  void recordResults(const Call& call, const std::string& tag,
                     const std::vector<research::Bookmark>& hits) const;
  // stored: the page was just written to the page cache, whose write
  // refreshed its bookmarks; without a tag there is nothing left to record.
  void recordTag(const Call& call, const std::string& tag, const std::string& url,
                 const scrape::Page* page, bool stored = false) const;
  // The page cache unless no_cache is set (none when the server has none).
  std::optional<cache::Cache> pageCache(bool no_cache) const;
  // pageCache, as a copy whose bookmark refresh reports into the call.
  std::optional<cache::Cache> tagPageCache(const Call& call, bool no_cache) const;

  const cache::Cache& tagIndex() const { return tags_; }
  const scrape::ScraperPtr& scraper() const { return scraper_; }

 private:
  friend Result<std::unique_ptr<Server>> NewServer(std::shared_ptr<const settings::Config>,
                                                   const std::string&, ServerHooks);
  Server() = default;

  // The registration of every tool this server offers, in canonical order.
  struct toolRegistration {
    const ops::Operation* op;
    Error (Server::*fn)();
  };
  static const std::vector<toolRegistration>& registrations();
  friend const std::vector<std::string>& registrableTools();
  Error registerTools();
  Error registerSearchTool();
  Error registerScrapeTool();
  Error registerTagTool();
  Error registerCodeTool();
  Error registerDocsTool();
  Error registerCrawlTool();

  std::string bookmarkKey(const std::string& url) const;

  Result<TagOutput> tagAdd(const TagInput& in) const;
  Result<TagOutput> tagShow(const TagInput& in) const;
  Result<TagOutput> tagListOp() const;
  Result<TagOutput> tagRemove(const TagInput& in) const;

  std::shared_ptr<const settings::Config> cfg_;
  httpx::Deps deps_;
  std::vector<std::string> tools_;
  std::string instructions_;
  std::unique_ptr<lib::mcp::Server> mcp_;
  scrape::ScraperPtr scraper_;
  cache::Cache tags_;
  cache::Cache cache_;  // missing when the page cache could not be opened
  lib::base::Duration crawl_budget_ = std::chrono::seconds(180);
  size_t answer_budget_ = kAnswerBudget;
  std::chrono::milliseconds progress_every_ = std::chrono::seconds(2);
};

// Builds the server for the configuration (kept by reference) with the
// version reported to clients. Errors: the scraper's construction error and
// the mcp_tools check's error, unchanged.
Result<std::unique_ptr<Server>> NewServer(std::shared_ptr<const settings::Config> cfg,
                                          const std::string& version, ServerHooks hooks = {});

// The tools this server can register, in canonical order: tools() is the
// enabled ones among them, and the instructions name exactly those.
const std::vector<std::string>& registrableTools();

// The server instructions for the enabled tools (canonical order).
std::string buildServerInstructions(const std::vector<std::string>& tools);
// "zero" to "ten", then decimal digits.
std::string countWord(size_t n);

// The warning of an answer whose pages at urls were sent without their
// text, the answer budget being reached.
std::string leftOutWarning(size_t budget, const std::vector<std::string>& urls);

// The bytes of the answer message that carries out, its request id aside.
template <class Out>
size_t answerBytes(const Out& out) {
  lib::json::Writer w;
  lib::json::Encode(w, out);
  return lib::mcp::ResultLineBytes(w.str());
}

// One page's text in an answer: the strings that carry it and the URL that
// names it in a warning.
struct AnswerPage {
  std::vector<std::string*> text;  // Markdown, raw HTML
  std::string url;
  bool left_out = false;  // its text was dropped already
};

// Drops the text of pages, the last first, until bytes (the answer's size
// with the warning of the given left-out URLs) is within budget or no text
// is left; gives the URLs of every page left out, in page order.
std::vector<std::string> fitPages(
    size_t budget, std::vector<AnswerPage>& pages,
    const std::function<size_t(const std::vector<std::string>&)>& bytes);

// Fits out (a scrape's or crawl's output, whose warnings are complete but
// for the left-out one) within budget: fitPages over its pages, then the
// warning naming those left out, if any.
template <class Out>
void fitAnswer(Out& out, std::vector<AnswerPage> pages, size_t budget) {
  const std::vector<std::string> warnings = out.warnings;
  auto with = [&](const std::vector<std::string>& urls) {
    out.warnings = warnings;
    if (!urls.empty()) out.warnings.push_back(leftOutWarning(budget, urls));
  };
  with(fitPages(budget, pages, [&](const std::vector<std::string>& urls) {
    with(urls);
    return answerBytes(out);
  }));
}

// The two forms of tool annotations.
lib::mcp::ToolAnnotations readOnlyOpenWorld();
lib::mcp::ToolAnnotations localMutating();

// A scraper's failure graded and worded as the scrape tool reports it.
Error classifyScrapeFailure(const Error& err);

}  // namespace quarn::mcp
