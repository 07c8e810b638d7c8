// The DuckDuckGo HTML backend.

#include "search/ddg.h"

#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/html/parse.h"
#include "lib/html/selection.h"
#include "lib/html/selector.h"
#include "lib/http/body.h"
#include "lib/url/url.h"
#include "search/client.h"
#include "search/endpoints.h"
#include "search/rows.h"

namespace quarn::search {

using lib::base::Errorf;

namespace {

// Compiled on first use and then shared; the static's initialisation is thread-safe, so concurrent
// searches may call this.
const lib::html::Selector& resultSel() {
  static const auto s = lib::html::MustCompile(".result");
  return s;
}
// Matches a link inside the block's title element, not a result__a elsewhere in the block.
const lib::html::Selector& titleSel() {
  static const auto s = lib::html::MustCompile(".result__title .result__a");
  return s;
}
const lib::html::Selector& snippetSel() {
  static const auto s = lib::html::MustCompile(".result__snippet");
  return s;
}

}  // namespace

// An empty endpoint selects kDDGEndpoint; tests pass a short retryWait to keep the back-off quick.
DDG::DDG(lib::http::ClientPtr client, std::string endpoint, Duration retryWait)
    : client_(std::move(client)),
      endpoint_(endpoint.empty() ? std::string(kDDGEndpoint) : std::move(endpoint)),
      retry_wait_(retryWait) {}

std::shared_ptr<DDG> NewDDG(const lib::http::ClientPtr& client) {
  return std::make_shared<DDG>(client);
}

std::string extractDDGURL(std::string_view link) {
  auto u = lib::url::Parse(link);
  if (!u) return std::string(link);
  auto target = u->Query().Get("uddg");
  if (target.empty()) return std::string(link);
  return target;  // Query() has already decoded it
}

// Loops on a 202 alone: transport errors and other statuses fail at once. On success the response
// is returned with its body still open, and the caller has to close it.
Result<lib::http::Response> DDG::fetchResults(const Context& ctx, const std::string& query) const {
  const std::string address = endpoint_ + "?q=" + lib::url::QueryEscape(query);
  for (int attempt = 0; attempt < 3; ++attempt) {
    auto req = lib::http::NewRequest(ctx, "GET", address);
    if (!req) return Fail(Errorf("ddg request failed: %w", req.error()));
    req->header.Set("User-Agent", std::string(kDDGUserAgent));
    auto resp = client_->Do(*req);
    if (!resp) return Fail(Errorf("ddg request failed: %w", resp.error()));
    if (resp->status_code == 200) return resp;
    // The code is saved and the body closed before the status is judged, so neither a failure nor
    // a retry leaves this response open.
    int code = resp->status_code;
    if (resp->body) resp->body->Close();
    if (code != 202) return Fail(Errorf("ddg returned status %d", code));
    // An interrupt ends the back-off at once, failing as the next request would.
    if (Error err = ctx.WaitFor(retry_wait_)) return Fail(Errorf("ddg request failed: %w", err));
  }
  return Fail(lib::base::NewError("ddg rate limited after retries"));
}

Result<std::vector<Hit>> DDG::Search(const Context& ctx, const std::string& query,
                                     int limit) const {
  auto resp = fetchResults(ctx, query);
  if (!resp) return Fail(resp.error());
  // Closes the body on each return below, including a failed read.
  lib::http::BodyCloser closer{*resp};
  auto body = lib::http::ReadAll(*resp->body);
  if (!body) return Fail(Errorf("failed to parse ddg response: %w", body.error()));
  auto doc = lib::html::Parse(*body);
  std::vector<Hit> out;
  for (lib::html::Node* block : lib::html::Find(doc->Root(), resultSel())) {
    // Counts accepted hits, so skipped blocks don't use up the limit. A negative limit is raised
    // to 0 first; converted directly to size_t it would become a huge bound.
    if (out.size() >= static_cast<size_t>(std::max(limit, 0))) break;
    lib::html::Selection titles(lib::html::Find(block, titleSel()));
    std::string title(lib::base::TrimSpace(titles.Text()));
    // Without a title match there is no first node to read, so the link stays empty and the block
    // is skipped below.
    std::string link = titles.Empty() ? "" : titles.First().AttrOr("href", "");
    std::string snippet(
        lib::base::TrimSpace(lib::html::Selection(lib::html::Find(block, snippetSel())).Text()));
    // A hit needs both a title and a link; a missing snippet merely leaves the description empty.
    if (title.empty() || link.empty()) continue;
    Hit r;
    r.title = std::move(title);
    r.url = extractDDGURL(link);
    r.description = std::move(snippet);
    out.push_back(std::move(r));
  }
  return out;
}

// Sends one request without retrying. A 202 still counts as ok, since it shows the service
// answers.
health::Verdict ProbeDDG(const Context& ctx, const lib::http::ClientPtr& client,
                         std::string_view endpoint) {
  auto resp = health::Get(ctx, *client, std::string(endpoint) + "?q=quarn",
                          {{"User-Agent", std::string(kDDGUserAgent)}});
  if (!resp) return {health::StatusUnreachable, health::ErrorDetail(resp.error())};
  int code = resp->status_code;
  health::Drain(*resp);
  if (code == 200) return {health::StatusOK, ""};
  if (code == 202) return {health::StatusOK, "reachable (rate limited)"};
  return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", code)};
}

// Usable under any configuration because no key or address is needed; the configuration is ignored
// when building and probing alike.
Provider ddgProvider() {
  Provider p;
  p.id = "ddg";
  p.name = "DuckDuckGo";
  p.auto_rank = 120;
  p.usable = [](const Config&) { return true; };
  p.make = [](const Config&, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return NewDDG(client);
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config&) {
    return ProbeDDG(ctx, client, kDDGEndpoint);
  };
  return p;
}

}  // namespace quarn::search
