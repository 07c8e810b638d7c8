#include "mcp/server.h"

#include <algorithm>
#include <climits>
#include <utility>

#include "config/config.h"

namespace quarn::mcp {

int clampInt(int64_t n) {
  return static_cast<int>(std::clamp<int64_t>(n, INT_MIN, INT_MAX));
}

lib::mcp::ToolAnnotations readOnlyOpenWorld() {
  lib::mcp::ToolAnnotations a;
  a.read_only_hint = true;
  a.open_world_hint = true;
  return a;
}

lib::mcp::ToolAnnotations localMutating() {
  lib::mcp::ToolAnnotations a;
  a.read_only_hint = false;
  a.open_world_hint = false;
  return a;
}

Result<std::unique_ptr<Server>> NewServer(std::shared_ptr<const configbase::Config> cfg,
                                          const std::string& version, ServerHooks hooks) {
  auto scraper = scrape::Scraper::NewFromConfig(*cfg, std::move(hooks.scraper));
  if (!scraper) return Fail(scraper.error());
  auto tools = config::NormalizeMCPTools(cfg->MCPTools);
  if (!tools) {
    (*scraper)->Close();
    return Fail(tools.error());
  }
  if (tools->empty()) *tools = config::MCPToolNames();

  std::unique_ptr<Server> s(new Server());
  s->cache_ = cache::Cache::NewFromConfig(*cfg);
  s->instructions_ = buildServerInstructions(*tools);
  lib::mcp::ServerOptions opts;
  opts.instructions = s->instructions_;
  s->mcp_ = std::make_unique<lib::mcp::Server>(lib::mcp::Implementation{"quarn", version},
                                               std::move(opts));
  s->cfg_ = std::move(cfg);
  s->tools_ = std::move(*tools);
  s->scraper_ = std::move(*scraper);
  s->tags_ = cache::NewTagIndex(cache::Cache::ParseTTL(s->cfg_->CacheTTL), s->cache_);
  if (Error e = s->registerTools()) {
    s->Close();
    return Fail(e);
  }
  return s;
}

Server::~Server() = default;

Error Server::Run(const Context& ctx, lib::mcp::Transport t) {
  return mcp_->Run(ctx, t);
}

void Server::Close() {
  if (scraper_) scraper_->Close();
  if (cache_ && cache_.store()) cache_.Close();
}

// The registration point of every tool; the names come in canonical order.
// A tool whose backend family is not built yet registers nothing.
Error Server::registerTools() {
  for (const auto& name : tools_) {
    Error e;
    if (name == "search")
      e = registerSearchTool();
    else if (name == "scrape")
      e = registerScrapeTool();
    else if (name == "tag")
      e = registerTagTool();
    else if (name == "code")
      e = registerCodeTool();
    else if (name == "docs")
      e = registerDocsTool();
    // crawl registers here as its tool lands.
    if (e) return e;
  }
  return {};
}

std::string Server::bookmarkKey(const std::string& url) const {
  return scraper_->CacheKey(scraper_->Rewrite(url));
}

void Server::recordResults(const Call& call, const std::string& tag,
                           const std::vector<taggedResult>& results) const {
  if (tag.empty()) return;
  for (const auto& r : results) {
    if (r.URL.empty()) continue;
    reportTagError(call, tags_.TagResult(tag, bookmarkKey(r.URL), r.URL, r.Title, r.Description));
  }
}

void Server::recordTag(const Call& call, const std::string& tag, const std::string& url,
                       const scrape::Page* page) const {
  if (!page) return;
  std::string key = bookmarkKey(url);
  if (!tag.empty())
    reportTagError(call, tags_.TagPage(tag, key, url, *page));
  else
    reportTagError(call, tags_.Backfill(key, url, page));
}

std::optional<cache::Cache> Server::pageCache(bool no_cache) const {
  if (no_cache || !cache_) return std::nullopt;
  return cache_;
}

std::optional<cache::Cache> Server::tagPageCache(const Call& call, bool no_cache) const {
  auto c = pageCache(no_cache);
  if (!c) return std::nullopt;
  return c->WithTagErrorHandler([call](const Error& e) { reportTagError(call, e); });
}

}  // namespace quarn::mcp
