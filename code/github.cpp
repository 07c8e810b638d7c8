// The GitHub code-search backend.

#include "code/github.h"

#include <cmath>

#include "code/rows.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/base/time.h"
#include "lib/http/body.h"
#include "lib/url/url.h"

namespace quarn::code {

using lib::base::Errorf;
using lib::base::NewError;

namespace json = lib::json;

// Stands outside the unnamed namespace because its type is declared in the header. Like the other
// records here, it is built on the first call and shared afterwards.
const json::Record<ghMatchRange>& JsonRecord(const ghMatchRange*) {
  static const json::Record<ghMatchRange> r(
      "code.ghMatchRange",
      {json::Field("indices", &ghMatchRange::indices), json::Field("text", &ghMatchRange::text)});
  return r;
}

namespace {

struct ghTextMatch {
  std::string fragment;
  std::vector<ghMatchRange> matches;
};
const json::Record<ghTextMatch>& JsonRecord(const ghTextMatch*) {
  static const json::Record<ghTextMatch> r("code.ghTextMatch",
                                           {json::Field("fragment", &ghTextMatch::fragment),
                                            json::Field("matches", &ghTextMatch::matches)});
  return r;
}
// node_id is the key that joins a search hit to its star count in the GraphQL answer.
struct ghRepo {
  std::string full_name, html_url, node_id;
};
const json::Record<ghRepo>& JsonRecord(const ghRepo*) {
  static const json::Record<ghRepo> r("code.ghRepo", {json::Field("full_name", &ghRepo::full_name),
                                                      json::Field("html_url", &ghRepo::html_url),
                                                      json::Field("node_id", &ghRepo::node_id)});
  return r;
}
struct ghItem {
  std::string path, html_url;
  ghRepo repository;
  std::vector<ghTextMatch> text_matches;
};
const json::Record<ghItem>& JsonRecord(const ghItem*) {
  static const json::Record<ghItem> r(
      "code.ghItem",
      {json::Field("path", &ghItem::path), json::Field("html_url", &ghItem::html_url),
       json::Field("repository", &ghItem::repository),
       json::Field("text_matches", &ghItem::text_matches)});
  return r;
}
struct ghSearchResponse {
  int64_t total_count = 0;
  std::vector<ghItem> items;
};
const json::Record<ghSearchResponse>& JsonRecord(const ghSearchResponse*) {
  static const json::Record<ghSearchResponse> r(
      "code.ghSearchResponse", {json::Field("total_count", &ghSearchResponse::total_count),
                                json::Field("items", &ghSearchResponse::items)});
  return r;
}
// An entry that arrives without an id keeps the empty default, which fetchStars uses to skip it.
struct ghNode {
  std::string id;
  int64_t stargazer_count = 0;
};
const json::Record<ghNode>& JsonRecord(const ghNode*) {
  static const json::Record<ghNode> r(
      "code.ghNode",
      {json::Field("id", &ghNode::id), json::Field("stargazerCount", &ghNode::stargazer_count)});
  return r;
}
struct ghNodes {
  std::vector<ghNode> nodes;
};
const json::Record<ghNodes>& JsonRecord(const ghNodes*) {
  static const json::Record<ghNodes> r("code.ghNodes", {json::Field("nodes", &ghNodes::nodes)});
  return r;
}
struct ghStars {
  ghNodes data;
};
const json::Record<ghStars>& JsonRecord(const ghStars*) {
  static const json::Record<ghStars> r("code.ghStars", {json::Field("data", &ghStars::data)});
  return r;
}

// The ids travel as a variable, so the query text is constant. `nodes` returns the general Node
// interface, hence the inline fragment to reach stargazerCount, a field of Repository.
constexpr std::string_view kStarQuery =
    "query($ids: [ID!]!) {\n  nodes(ids: $ids) {\n    ... on Repository {\n      id\n      "
    "stargazerCount\n    }\n  }\n}";

// Reads the whole body, parses its first JSON value and decodes that into out. The first step that
// fails supplies the error; an empty Error means success.
template <class T>
Error decodeFirst(lib::http::Body& body, T& out) {
  auto data = lib::http::ReadAll(body);
  if (!data) return data.error();
  auto v = json::ParseFirst(*data);
  if (!v) return v.error();
  return json::Decode(*v, out);
}

// Words the answer to a 403 or 429. A reset header that is absent or not a number gives the short
// text with the status. Otherwise the header is Unix seconds: a reset of 1700000090 with the clock
// at 1700000000 gives "Resets in 1m30s", followed by the local time of day.
Error rateLimitError(const lib::http::Response& resp, const lib::base::WallClock& clock) {
  auto reset = lib::base::ParseInt(resp.header.Get("X-RateLimit-Reset"), 10, 64);
  if (!reset) return Errorf("github: rate limited (status %d)", resp.status_code);
  auto at = lib::base::Time::Unix(*reset).Local();
  auto until = at.Sub(clock());
  // Rounding to whole seconds keeps the clock's fractions out of the message.
  auto secs = std::llround(std::chrono::duration<double>(until).count());
  lib::base::Duration rounded = std::chrono::seconds(secs);
  return Errorf("github: rate limited (30 req/min on code search). Resets in %s at %s", rounded,
                lib::base::Sprintf("%02d:%02d:%02d", at.Hour(), at.Minute(), at.Second()));
}

}  // namespace

// Uses just the first offset of the first match. In "a\n  foo(bar)  \nb" with offset 4, the
// newline before it is at 1 and the next at 14, so bytes 2 to 13 are cut out and trimmed to
// "foo(bar)". A missing, negative or too large offset falls through to the first non-blank line.
std::string extractMatchedLine(std::string_view fragment,
                               const std::vector<ghMatchRange>& matches) {
  if (!matches.empty() && !matches.front().indices.empty()) {
    int64_t off = matches.front().indices.front();
    if (off >= 0 && static_cast<size_t>(off) < fragment.size()) {
      size_t o = static_cast<size_t>(off);
      // The search stops short of the offset, so a newline exactly at the offset ends the line and
      // does not start it.
      size_t nl = fragment.substr(0, o).rfind('\n');
      size_t start = nl == std::string_view::npos ? 0 : nl + 1;
      size_t end = fragment.find('\n', o);
      if (end == std::string_view::npos) end = fragment.size();
      return std::string(lib::base::TrimSpace(fragment.substr(start, end - start)));
    }
  }
  for (const auto& line : lib::base::Split(fragment, "\n")) {
    auto t = lib::base::TrimSpace(line);
    if (!t.empty()) return std::string(t);
  }
  return std::string(lib::base::TrimSpace(fragment));
}

// The redactor is built from token_, not from the parameter, which has already been moved from.
// This relies on token_ being declared before redact_ in the class.
GitHub::GitHub(std::string token, lib::http::ClientPtr client, std::string apiBase,
               lib::base::WallClock clock)
    : token_(std::move(token)),
      redact_(httpx::NewValueRedactor({token_})),
      client_(std::move(client)),
      api_base_(std::move(apiBase)),
      clock_(std::move(clock)) {}

std::shared_ptr<GitHub> NewGitHub(std::string token, const lib::http::ClientPtr& client) {
  // The REST API answers whole pages, so a client without an overall limit
  // (the streaming one code searches share) gets the program's usual 30 s.
  auto bounded =
      client ? std::make_shared<lib::http::Client>(*client) : std::make_shared<lib::http::Client>();
  // The limit is set on the copy, so the caller's streaming client keeps running without one.
  if (bounded->timeout <= lib::base::Duration::zero()) bounded->timeout = kGitHubTimeout;
  return std::make_shared<GitHub>(std::move(token), std::move(bounded));
}

// The test for "language:" is a plain, case-sensitive search of the term, so the user's own
// qualifier wins: "x language:go" with lang "rust" stays as it is. The repository is appended
// whenever it is given, and callers pass it in normalized form.
std::string GitHub::buildQuery(const std::string& term, const std::string& lang,
                               const std::string& repo) {
  std::string q = term;
  if (!lang.empty() && !lib::base::Contains(term, "language:")) q += " language:" + lang;
  if (!repo.empty()) q += " repo:" + repo;
  return q;
}

// Wraps search so that every error it returns passes the redactor in one place. Errors added to
// search need no redaction of their own as long as callers come through here.
Result<std::vector<Hit>> GitHub::Search(const Context& ctx, const Query& q) const {
  auto r = search(ctx, q);
  if (!r) return Fail(redact_.Error(r.error()));
  return r;
}

// Refuses a missing token, a regular expression and a bad repository before any request is made.
// Then it runs the code search, turns the answer into hits and adds star counts with a second
// request.
Result<std::vector<Hit>> GitHub::search(const Context& ctx, const Query& q) const {
  if (token_.empty()) return Fail(NewError("github: token required"));
  if (q.regexp) return Fail(ErrRegexpUnsupported);
  auto repo = q.NormalizedRepo();
  if (!repo) return Fail(repo.error());

  // A limit from 1 to 100 becomes the page size, 100 being the most GitHub gives on a page.
  // Anything else, such as 0 or 150, asks for 30. One page is fetched, with no follow-up.
  int perPage = (q.limit >= 1 && q.limit <= 100) ? q.limit : 30;
  auto req = lib::http::NewRequest(
      ctx, "GET",
      lib::base::Sprintf("%s/search/code?q=%s&per_page=%d", api_base_,
                         lib::url::QueryEscape(buildQuery(q.term, q.lang, *repo)), perPage));
  if (!req) return Fail(req.error());
  req->header.Set("Authorization", "Bearer " + token_);
  // GitHub sends text_matches only when this media type is asked for; without it every snippet
  // would be empty.
  req->header.Set("Accept", "application/vnd.github.text-match+json");
  req->header.Set("X-GitHub-Api-Version", "2022-11-28");
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("github request failed: %w", resp.error()));
  lib::http::BodyCloser closer{*resp};
  ghSearchResponse answer;
  switch (resp->status_code) {
    case 200:
      if (Error e = decodeFirst(*resp->body, answer))
        return Fail(Errorf("failed to decode github response: %w", e));
      break;
    case 401:
      return Fail(
          NewError("github: invalid token (token must have 'repo' scope; check: gh auth status)"));
    case 403:
    case 429:
      return Fail(rateLimitError(*resp, clock_));
    default: {
      std::string excerpt;
      // At most 512 bytes of an error body are quoted. A read may return less than asked for, so
      // the loop goes on until the buffer is full, the body ends or a read fails, and keeps what
      // it has by then.
      std::string buf(512, '\0');
      size_t got = 0;
      while (got < buf.size()) {
        auto n = resp->body->Read(buf.data() + got, buf.size() - got);
        if (!n || *n == 0) break;
        got += *n;
      }
      excerpt = buf.substr(0, got);
      // The phrase blames the repository only when the query pinned one; an unpinned search with
      // the same answer gets the general status error below.
      if (resp->status_code == 422 && !repo->empty() &&
          lib::base::Contains(excerpt, "cannot be searched"))
        return Fail(Errorf("%w: %s does not exist on GitHub, or the token cannot read it",
                           ErrRepoNotFound, *repo));
      return Fail(Errorf("github returned status %d: %s", resp->status_code,
                         lib::base::TrimSpace(excerpt)));
    }
  }

  std::vector<Hit> out;
  std::vector<std::string> ids;
  for (const auto& item : answer.items) {
    Hit r;
    r.repo = item.repository.full_name;
    r.path = item.path;
    if (!item.text_matches.empty())
      r.snippet =
          extractMatchedLine(item.text_matches.front().fragment, item.text_matches.front().matches);
    r.url = item.html_url;
    r.source = "github";
    out.push_back(std::move(r));
    // One id per hit, so a repository with several hits is repeated, and hits without an id are
    // skipped. The list may therefore be shorter than out, and stars are joined by id, not by
    // position.
    if (!item.repository.node_id.empty()) ids.push_back(item.repository.node_id);
    // Tested after the push, so a limit of 0 or less still keeps the first hit. The clamp stops a
    // negative limit from turning into a huge unsigned number.
    if (out.size() >= static_cast<size_t>(std::max(q.limit, 0))) break;
  }
  // Stars are a bonus: a failed lookup leaves them at 0.
  if (auto stars = fetchStars(ctx, ids)) {
    for (size_t i = 0; i < out.size(); ++i) {
      // Index i fits both lists because the loop above adds exactly one hit per item, in order,
      // before it may stop.
      const auto& node = answer.items[i].repository.node_id;
      if (auto it = stars->find(node); it != stars->end())
        out[i].stars = static_cast<int>(it->second);
    }
  }
  return out;
}

// Maps repository ids to star counts. No ids means an empty map without a request, so a search
// without hits costs one exchange. Errors go back to search, which drops them and keeps its hits.
Result<std::map<std::string, int64_t>> GitHub::fetchStars(
    const Context& ctx, const std::vector<std::string>& ids) const {
  std::map<std::string, int64_t> out;
  if (ids.empty()) return out;
  json::Writer w;
  w.BeginObject()
      .Key("query")
      .String(kStarQuery)
      .Key("variables")
      .BeginObject()
      .Key("ids")
      .BeginArray();
  for (const auto& id : ids) w.String(id);
  w.EndArray().EndObject().EndObject();
  auto req = lib::http::NewRequest(ctx, "POST", api_base_ + "/graphql", w.Take());
  if (!req) return Fail(req.error());
  req->header.Set("Authorization", "Bearer " + token_);
  req->header.Set("Content-Type", "application/json");
  auto resp = client_->Do(*req);
  if (!resp) return Fail(resp.error());
  lib::http::BodyCloser closer{*resp};
  if (resp->status_code != 200) return Fail(Errorf("graphql status %d", resp->status_code));
  ghStars stars;
  if (Error e = decodeFirst(*resp->body, stars)) return Fail(e);
  // Repeated ids collapse into one map entry.
  for (const auto& n : stars.data.nodes)
    if (!n.id.empty()) out[n.id] = n.stargazer_count;
  return out;
}

// Turns one authenticated request into a health verdict: no token is answered without any traffic,
// 200 is OK, 401 means a rejected token, and any other status or a transport failure counts as
// unreachable. GitHub does not charge /rate_limit against the caller's quota.
health::Verdict ProbeGitHub(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view apiBase, const TokenSource& source) {
  auto [token, from] = source();
  if (token.empty())
    return {health::StatusNoKey,
            "no token (quarn config set github_token <token>, $GITHUB_TOKEN, or gh auth login)"};
  // The transport error's text goes into the verdict, so the token is masked there as it is in
  // Search.
  auto redact = httpx::NewValueRedactor({token});
  auto resp =
      health::Get(ctx, *client, std::string(apiBase) + "/rate_limit",
                  {{"X-GitHub-Api-Version", "2022-11-28"}, {"Authorization", "Bearer " + token}});
  if (!resp) return {health::StatusUnreachable, redact.String(health::ErrorDetail(resp.error()))};
  int code = resp->status_code;
  // Drained ahead of the status tests so that every outcome below has dealt with the body.
  health::Drain(*resp);
  if (code == 200) return {health::StatusOK, "token via " + from};
  if (code == 401)
    return {health::StatusMisconfigured,
            lib::base::Sprintf("token rejected (source: %s; check: gh auth status)", from)};
  return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", code)};
}

Provider githubProvider() {
  Provider p;
  p.id = "github";
  p.name = "GitHub Code Search";
  p.qualifiers = true;
  p.setup =
      "github code search: no token found.\n"
      "  - explicit:   quarn config set github_token <token>\n"
      "  - env var:    export GITHUB_TOKEN=<token>\n"
      "  - or run:     gh auth login";
  // Asks the same resolver that make uses, so a row counts as usable exactly when that resolver
  // finds a token.
  p.usable = [](const Config& c) { return !c.ResolveGithubToken().first.empty(); };
  Setting s;
  s.key = "github_token";
  s.secret = true;
  s.token = true;
  s.manual_env = true;
  s.resolve = [](const Config& c) { return c.ResolveGithubToken(); };
  p.settings = {settings::Placed(std::move(s))};
  // The token is resolved at build time and stored in the searcher; a token changed later needs a
  // new searcher.
  p.make = [](const Config& c, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return NewGitHub(c.ResolveGithubToken().first, client);
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config& c) {
    // Capturing c by reference is enough because ProbeGitHub calls the source before it returns
    // and does not keep it.
    return ProbeGitHub(ctx, client, kGitHubAPI, [&c] { return c.ResolveGithubToken(); });
  };
  return p;
}

}  // namespace quarn::code
