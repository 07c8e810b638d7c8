// The Sourcegraph streaming code search.

#include "code/sourcegraph.h"

#include "code/rows.h"
#include "httpx/origin.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/http/body.h"
#include "lib/re/re.h"
#include "lib/url/url.h"

namespace quarn::code {

using lib::base::Errorf;

namespace {

// The longest stream line accepted, 16,777,216 bytes. A matches event carries its whole array on
// one data line, so this bounds one batch; a longer line ends the search with the stream error.
constexpr size_t kMaxLine = 16 << 20;
namespace json = lib::json;

struct sseLineMatch {
  std::string line;
  int64_t line_number = 0;
};
const json::Record<sseLineMatch>& JsonRecord(const sseLineMatch*) {
  static const json::Record<sseLineMatch> r(
      "code.sseLineMatch", {json::Field("line", &sseLineMatch::line),
                            json::Field("lineNumber", &sseLineMatch::line_number)});
  return r;
}
// One entry of a matches event. Only entries of type "content" with at least one line match become
// hits.
struct sseContentMatch {
  std::string type, repository, path, language;
  int64_t repo_stars = 0;
  std::vector<sseLineMatch> line_matches;
};
const json::Record<sseContentMatch>& JsonRecord(const sseContentMatch*) {
  static const json::Record<sseContentMatch> r(
      "code.sseContentMatch", {json::Field("type", &sseContentMatch::type),
                               json::Field("repository", &sseContentMatch::repository),
                               json::Field("path", &sseContentMatch::path),
                               json::Field("language", &sseContentMatch::language),
                               json::Field("repoStars", &sseContentMatch::repo_stars),
                               json::Field("lineMatches", &sseContentMatch::line_matches)});
  return r;
}
struct sseAlert {
  std::string title;
};
const json::Record<sseAlert>& JsonRecord(const sseAlert*) {
  static const json::Record<sseAlert> r("code.sseAlert", {json::Field("title", &sseAlert::title)});
  return r;
}

// Adds the content matches of one event; true when the limit was passed.
bool appendMatches(std::vector<Hit>& out, std::string_view data, int limit,
                   const std::string& base) {
  std::vector<sseContentMatch> matches;
  // A true value is a decoding error. The event is skipped, and false tells Search to keep
  // reading.
  if (json::Unmarshal(data, matches)) return false;
  for (const auto& m : matches) {
    if (m.type != "content" || m.line_matches.empty()) continue;
    // Tested before adding, and only for a usable match, so true means that one more hit existed
    // than was wanted. With limit 2 the third usable match stops the search; with a limit of 0 or
    // less the first one does.
    if (out.size() >= static_cast<size_t>(std::max(limit, 0))) return true;
    // Each file gives one hit, from its first line match. The emptiness check above makes front()
    // valid.
    const auto& lm = m.line_matches.front();
    Hit r;
    r.repo = m.repository;
    r.path = m.path;
    r.line = static_cast<int>(lm.line_number);
    r.snippet = lm.line;
    r.language = m.language;
    r.stars = static_cast<int>(m.repo_stars);
    r.url = lib::base::Sprintf("%s/%s/-/blob/%s#L%d", base, m.repository, m.path, lm.line_number);
    r.source = "sourcegraph";
    out.push_back(std::move(r));
  }
  return false;
}

}  // namespace

// The prefix lets the name follow a host part, and the "$" keeps "owner/name" from matching
// "owner/name-fork". Quoting makes a dot literal: "a/b.c" becomes "(^|/)a/b\.c$".
std::string sourcegraphRepoPattern(const std::string& repo) {
  return "(^|/)" + lib::re::QuoteMeta(repo) + "$";
}

// Archived repositories and forks are left out of a broad search but included when a repository is
// named, since that one may itself be either. Term "foo" with language "go" gives "foo lang:go
// archived:no fork:no"; with repository "a/b" it gives "foo lang:go repo:(^|/)a/b$ archived:yes
// fork:yes".
std::string Sourcegraph::buildQuery(const std::string& term, const std::string& lang,
                                    const std::string& repo) {
  std::string q = term;
  if (!lang.empty()) q += " lang:" + lang;
  std::string flag = "no";
  if (!repo.empty()) {
    q += " repo:" + sourcegraphRepoPattern(repo);
    flag = "yes";
  }
  // A qualifier typed in the term wins: "foo fork:only" gets no second "fork:", only "
  // archived:no".
  if (!lib::base::Contains(q, "archived:")) q += " archived:" + flag;
  if (!lib::base::Contains(q, "fork:")) q += " fork:" + flag;
  return q;
}

Sourcegraph::Sourcegraph(std::string baseURL, lib::http::ClientPtr client, httpx::Redactor redact)
    : base_url_(std::move(baseURL)), client_(std::move(client)), redact_(std::move(redact)) {}

// Uses a default Redactor, with no header values given to it. The registry row calls the
// constructor directly to pass one built from the configured headers.
std::shared_ptr<Sourcegraph> NewSourcegraph(std::string baseURL,
                                            const lib::http::ClientPtr& client) {
  return std::make_shared<Sourcegraph>(std::move(baseURL), client, httpx::Redactor());
}

Result<std::vector<Hit>> Sourcegraph::Search(const Context& ctx, const Query& q) const {
  // Errors returned from here on go through redact_, either in this lambda or, for a broken
  // stream, just before they are wrapped.
  auto fail = [&](Error e) -> Result<std::vector<Hit>> { return Fail(redact_.Error(e)); };
  auto repo = q.NormalizedRepo();
  if (!repo) return fail(repo.error());
  std::string text = buildQuery(q.term, q.lang, *repo);
  if (q.regexp) text += " patterntype:regexp";
  // The query holds spaces, colons and pattern characters, so it must be escaped. The limit is
  // sent as display, but appendMatches still enforces it on what arrives.
  auto req =
      lib::http::NewRequest(ctx, "GET",
                            lib::base::Sprintf("%s/.api/search/stream?q=%s&display=%d", base_url_,
                                               lib::url::QueryEscape(text), q.limit));
  if (!req) return fail(req.error());
  req->header.Set("Accept", "text/event-stream");
  auto resp = client_->Do(*req);
  if (!resp) return fail(Errorf("sourcegraph request failed: %w", resp.error()));
  lib::http::BodyCloser closer{*resp};
  if (resp->status_code != 200)
    return fail(Errorf("sourcegraph returned status %d", resp->status_code));

  std::vector<Hit> out;
  lib::http::LineReader reader(*resp->body, kMaxLine);
  // The event name comes on an earlier line than its data, so it has to be kept between turns of
  // the loop.
  std::string event;
  for (;;) {
    auto line = reader.Next();
    if (!line) {
      // Hits read before the failure are not lost: they move into the error, and PartialResults
      // gets them back. The cause is redacted first, so this return does not use fail.
      Error cause = redact_.Error(Errorf("sourcegraph stream error: %w", line.error()));
      return Fail(lib::base::MakeError<PartialResultsError>(std::move(out), cause));
    }
    if (!*line) return out;
    if (auto name = lib::http::EventStreamField(**line, "event")) {
      event = std::string(*name);
      continue;
    }
    auto field = lib::http::EventStreamField(**line, "data");
    if (!field) continue;
    std::string_view data = *field;
    if (event == "alert") {
      // An alert matters only when a repository was named and no hit has arrived; otherwise the
      // results stand.
      if (repo->empty() || !out.empty()) continue;
      sseAlert alert;
      // Unmarshal returns an error, so the negation means the alert decoded. The title must match
      // exactly; other alerts are ignored and reading goes on.
      if (!json::Unmarshal(data, alert) && alert.title == "No repositories found")
        return fail(Errorf("%w: %s is not on %s", ErrRepoNotFound, *repo, base_url_));
    } else if (event == "matches") {
      // Returning here leaves the rest of the stream unread, and the closer above releases the
      // body.
      if (appendMatches(out, data, q.limit, base_url_)) return out;
    }
  }
}

Provider sourcegraphProvider() {
  Provider p;
  p.id = "sourcegraph";
  p.name = "Sourcegraph";
  p.regexp = true;
  p.qualifiers = true;
  p.usable = [](const Config&) { return true; };
  Setting s;
  s.key = "sourcegraph_url";
  s.default_value = std::string(kDefaultSourcegraphURL);
  p.settings = {settings::Placed(std::move(s))};
  // The client and the redactor are built from the same http_headers, so the values added to
  // requests are the ones the redactor knows. Headers that cannot be applied fail the
  // construction.
  p.make = [](const Config& c, const lib::http::ClientPtr& base) -> Result<SearcherPtr> {
    auto [client, err] = httpx::WithOriginHeaders(base, c.http_headers);
    if (err) return Fail(Errorf("http_headers: %w", err));
    return std::make_shared<Sourcegraph>(c.String("sourcegraph_url"), client,
                                         httpx::NewRedactor(c.http_headers));
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& base, const Config& c) {
    auto [client, err] = httpx::WithOriginHeaders(base, c.http_headers);
    // Bad headers are reported as a configuration problem, and the reachability probe is not run.
    if (err) return health::Verdict{health::StatusMisconfigured, "http_headers: " + err.Message()};
    std::string address = c.String("sourcegraph_url");
    auto v = health::ProbeReachableWithHeaders(ctx, *client, address, "sourcegraph",
                                               httpx::OriginHeaderNames(c.http_headers, address));
    // The detail may repeat text from the exchange, so it is redacted before it is returned.
    v.detail = httpx::NewRedactor(c.http_headers).String(v.detail);
    return v;
  };
  return p;
}

}  // namespace quarn::code
