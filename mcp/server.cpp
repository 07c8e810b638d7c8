/*
 * Puts the server together, registers its tools with the protocol server, and gives the tool
 * handlers their helpers for bookmarks, the page cache and the answer's size. The table in
 * registrations() decides which tools exist: registrableTools() takes its names from it, NewServer
 * filters the configured names by those, and registerTools() adds what remains. The handlers share
 * one scraper, page cache and tag index, which NewServer sets before registerTools() runs.
 * fitPages works on pointers into an answer and measures it through a callback, so emptying a text
 * there shrinks the answer itself.
 */
#include "mcp/server.h"

#include <algorithm>
#include <utility>

#include "config/config.h"
#include "ops/ops.h"
#include "research/scrape.h"
#include "research/search.h"

namespace quarn::mcp {

std::string leftOutWarning(size_t budget, const std::vector<std::string>& urls) {
  // Only whole multiples of 1048576 are given in MiB: 8388608 reads "8 MiB", 1000000 reads
  // "1000000 bytes".
  std::string size = budget % (size_t{1} << 20) == 0 ? lib::base::Sprintf("%d MiB", budget >> 20)
                                                     : lib::base::Sprintf("%d bytes", budget);
  std::string list;
  for (const std::string& u : urls) list += (list.empty() ? "" : ", ") + u;
  return warningText(research::Kind::kInvalid,
                     lib::base::Sprintf("answer size limit of %s reached: the text of %d page%s "
                                        "was left out (ask for fewer pages or set max_chars): %s",
                                        size, urls.size(), urls.size() == 1 ? "" : "s", list));
}

namespace {

// The bytes a text takes in an answer: quoted in the result's JSON, and
// that quoted form quoted again in the text content.
size_t answerCost(const std::string& text) {
  std::string once, twice;
  lib::json::AppendQuoted(once, text);
  // Escapes grow on the second pass: a quote in the text takes two bytes in once and four in
  // twice, so the text's plain length would come out too low.
  lib::json::AppendQuoted(twice, once, false);
  return once.size() + twice.size() - 4;
}

std::vector<std::string> leftOutURLs(const std::vector<AnswerPage>& pages) {
  std::vector<std::string> urls;
  for (const AnswerPage& p : pages)
    if (p.left_out) urls.push_back(p.url);
  return urls;
}

}  // namespace

std::vector<std::string> fitPages(
    size_t budget, std::vector<AnswerPage>& pages,
    const std::function<size_t(const std::vector<std::string>&)>& bytes) {
  // Pages marked left out before the call are named from the first measurement on.
  std::vector<std::string> urls = leftOutURLs(pages);
  size_t size = bytes(urls);
  size_t next = pages.size();  // the pages before it may still carry text
  // Each round drops by estimate, then measures. At 1500 bytes with a budget of 1000 the excess is
  // 500: last pages costing 300 and 250 are emptied before bytes runs again. next only falls, so
  // the loop ends, if need be with the size still above budget and no text left.
  while (size > budget && next > 0) {
    // Enough pages to cover the excess by their texts' cost, then measure
    // again: the warning grows with each URL it names.
    const size_t excess = size - budget;
    size_t saved = 0;
    while (next > 0 && saved < excess) {
      AnswerPage& p = pages[--next];
      // All strings of a page go together, even when the first one covers the excess.
      for (std::string* t : p.text) {
        if (t->empty()) continue;
        saved += answerCost(*t);
        // Swapping with a temporary releases the buffer at once; clear() could keep its capacity.
        std::string().swap(*t);
        // Reached only for a text that was not empty, so a page that had none is not named in the
        // warning.
        p.left_out = true;
      }
    }
    urls = leftOutURLs(pages);
    size = bytes(urls);
  }
  return urls;
}

lib::mcp::ToolAnnotations readOnlyOpenWorld() {
  lib::mcp::ToolAnnotations a;
  a.read_only_hint = true;
  a.open_world_hint = true;
  return a;
}

// The form for the tag tool, which writes bookmarks and makes no network requests.
lib::mcp::ToolAnnotations localMutating() {
  lib::mcp::ToolAnnotations a;
  a.read_only_hint = false;
  a.open_world_hint = false;
  return a;
}

Result<std::unique_ptr<Server>> NewServer(std::shared_ptr<const settings::Config> cfg,
                                          const std::string& version, ServerHooks hooks) {
  httpx::Deps deps = httpx::WithProgramDefaults(std::move(hooks.deps));
  // Must come before hooks.scraper is moved into the scraper's construction.
  scrape::ApplyDeps(hooks.scraper, deps);
  auto scraper = scrape::Scraper::NewFromConfig(*cfg, std::move(hooks.scraper));
  if (!scraper) return Fail(scraper.error());
  auto tools = config::NormalizeMCPTools(cfg->mcp_tools);
  if (!tools) return Fail(tools.error());  // the scraper closes as it goes
  // No configured names means every tool.
  if (tools->empty()) *tools = config::MCPToolNames();
  // Only tools that register are enabled, so that tools/list and the
  // instructions always tell the same story.
  std::erase_if(*tools, [](const std::string& t) {
    const auto& known = registrableTools();
    return std::find(known.begin(), known.end(), t) == known.end();
  });

  // The constructor is private: this friend can call it, std::make_unique cannot.
  std::unique_ptr<Server> s(new Server());
  s->deps_ = std::move(deps);
  s->cache_ = cache::Cache::NewFromConfig(*cfg);
  s->instructions_ = buildServerInstructions(*tools);
  lib::mcp::ServerOptions opts;
  opts.instructions = s->instructions_;
  opts.error_text = toolErrorText;
  s->mcp_ = std::make_unique<lib::mcp::Server>(lib::mcp::Implementation{"quarn", version},
                                               std::move(opts));
  s->cfg_ = std::move(cfg);
  s->tools_ = std::move(*tools);
  s->scraper_ = std::move(*scraper);
  s->crawl_budget_ = hooks.crawl_budget;
  s->answer_budget_ = hooks.answer_budget;
  s->progress_every_ = hooks.progress_every;
  // Needs cfg_ and cache_ set; the local cfg was moved from above.
  s->tags_ = cache::NewTagIndex(s->cfg_->Env(), s->cfg_->CacheTTL(), s->cache_);
  // Comes last, since registration reads tools_ and calls into mcp_.
  if (Error e = s->registerTools()) return Fail(e);  // the server closes as it goes
  return s;
}

Server::~Server() {
  Close();
}

Error Server::Run(const Context& ctx, lib::mcp::Transport t) {
  return mcp_->Run(ctx, t);
}

void Server::Close() {
  if (scraper_) scraper_->Close();
  // A server without a page cache has nothing to close here.
  if (cache_ && cache_.store()) cache_.Close();
}

const std::vector<std::string>& registrableTools() {
  // Built once, on first use, so the returned reference stays valid and concurrent first calls are
  // fine.
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (const auto& r : Server::registrations()) out.emplace_back(r.op->name);
    return out;
  }();
  return names;
}

// Registers in the order of tools_. The first failure stops the loop with earlier tools already
// added; NewServer then discards the whole server.
Error Server::registerTools() {
  for (const auto& name : tools_) {
    for (const auto& r : registrations()) {
      if (name != r.op->name) continue;
      if (Error e = (this->*r.fn)()) return e;
    }
  }
  return {};
}

const std::vector<Server::toolRegistration>& Server::registrations() {
  // A tool needs a row here to be enabled at all. Its name comes from the operation, so the row
  // holds no second copy of it.
  static const std::vector<toolRegistration> table = {
      {&ops::kSearch.op, &Server::registerSearchTool},
      {&ops::kCode.op, &Server::registerCodeTool},
      {&ops::kDocs.op, &Server::registerDocsTool},
      {&ops::kScrape.op, &Server::registerScrapeTool},
      {&ops::kCrawl.op, &Server::registerCrawlTool},
      {&ops::kTag.op, &Server::registerTagTool},
  };
  return table;
}

// Search hits, scraped pages and the tag tool's add all take their keys from here, so one URL has
// one key whichever tool records it.
std::string Server::bookmarkKey(const std::string& url) const {
  return research::BookmarkKey(scraper_.get(), url);
}

void Server::recordResults(const Call& call, const std::string& tag,
                           const std::vector<research::Bookmark>& hits) const {
  research::RecordBookmarks(
      tags_, tag, hits, [this](const std::string& url) { return bookmarkKey(url); },
      [&call](const std::string&, const Error& err) { reportTagError(call, err); });
}

void Server::recordTag(const Call& call, const std::string& tag, const std::string& url,
                       const scrape::Page* page, bool stored) const {
  if (!page) return;
  reportTagError(call, research::RecordPage(tags_, tag, bookmarkKey(url), url, *page, stored));
}

std::optional<cache::Cache> Server::pageCache(bool no_cache) const {
  if (no_cache || !cache_) return std::nullopt;
  return cache_;
}

std::optional<cache::Cache> Server::tagPageCache(const Call& call, bool no_cache) const {
  auto c = pageCache(no_cache);
  if (!c) return std::nullopt;
  // The handler holds its own copy of call, because the returned cache keeps it after this
  // function has ended.
  return c->WithTagErrorHandler([call](const Error& e) { reportTagError(call, e); });
}

}  // namespace quarn::mcp
