// The Context7 documentation client.

#include "docs/context7.h"

#include <mutex>
#include <utility>

#include "httpx/client.h"
#include "lib/base/format.h"
#include "lib/http/body.h"
#include "lib/url/url.h"
#include "ops/ops.h"

namespace quarn::docs {

using lib::base::Errorf;

namespace {

struct context7SearchResponse {
  std::vector<LibraryMatch> results;
};
// The unnamed pointer parameter only picks the overload for this type. The record is a
// function-local static, built on the first call and shared by later ones; C++ guarantees a single
// build even when several threads arrive at once.
const lib::json::Record<context7SearchResponse>& JsonRecord(const context7SearchResponse*) {
  static const lib::json::Record<context7SearchResponse> r(
      "docs.context7SearchResponse",
      {lib::json::Field("results", &context7SearchResponse::results)});
  return r;
}

struct context7CodeEntry {
  std::string language;
  std::string code;
};
const lib::json::Record<context7CodeEntry>& JsonRecord(const context7CodeEntry*) {
  static const lib::json::Record<context7CodeEntry> r(
      "docs.context7CodeEntry", {lib::json::Field("language", &context7CodeEntry::language),
                                 lib::json::Field("code", &context7CodeEntry::code)});
  return r;
}

struct context7CodeSnippet {
  std::string code_title, code_description, code_language, code_id;
  // May be empty. GetDocs takes the code of the first entry alone as the hit's snippet.
  std::vector<context7CodeEntry> code_list;
};
const lib::json::Record<context7CodeSnippet>& JsonRecord(const context7CodeSnippet*) {
  namespace json = lib::json;
  static const json::Record<context7CodeSnippet> r(
      "docs.context7CodeSnippet",
      {json::Field("codeTitle", &context7CodeSnippet::code_title),
       json::Field("codeDescription", &context7CodeSnippet::code_description),
       json::Field("codeLanguage", &context7CodeSnippet::code_language),
       json::Field("codeId", &context7CodeSnippet::code_id),
       json::Field("codeList", &context7CodeSnippet::code_list)});
  return r;
}

struct context7InfoSnippet {
  std::string page_id, breadcrumb, content;
};
const lib::json::Record<context7InfoSnippet>& JsonRecord(const context7InfoSnippet*) {
  namespace json = lib::json;
  static const json::Record<context7InfoSnippet> r(
      "docs.context7InfoSnippet", {json::Field("pageId", &context7InfoSnippet::page_id),
                                   json::Field("breadcrumb", &context7InfoSnippet::breadcrumb),
                                   json::Field("content", &context7InfoSnippet::content)});
  return r;
}

struct context7DocsResponse {
  std::vector<context7CodeSnippet> code_snippets;
  std::vector<context7InfoSnippet> info_snippets;
};
const lib::json::Record<context7DocsResponse>& JsonRecord(const context7DocsResponse*) {
  namespace json = lib::json;
  static const json::Record<context7DocsResponse> r(
      "docs.context7DocsResponse",
      {json::Field("codeSnippets", &context7DocsResponse::code_snippets),
       json::Field("infoSnippets", &context7DocsResponse::info_snippets)});
  return r;
}

// Decoded only for a 404 answer, where GetDocs uses the error text to tell "no snippets" from "no
// such library".
struct context7ErrorResponse {
  std::string error;
};
const lib::json::Record<context7ErrorResponse>& JsonRecord(const context7ErrorResponse*) {
  static const lib::json::Record<context7ErrorResponse> r(
      "docs.context7ErrorResponse", {lib::json::Field("error", &context7ErrorResponse::error)});
  return r;
}

// Shared by ResolveLibrary and GetDocs, so a 401 reads the same from either request.
const char* const kInvalidKey =
    "context7: invalid API key (set via: quarn config set context7_api_key <key>)";

// Decodes the first JSON value of the body into out.
template <class T>
Error decodeFirst(lib::http::Body& body, T& out) {
  // The body is read whole before parsing, so a broken transfer comes back as a read error rather
  // than a JSON one.
  auto data = lib::http::ReadAll(body);
  if (!data) return data.error();
  auto v = lib::json::ParseFirst(*data);
  if (!v) return v.error();
  return lib::json::Decode(*v, out);
}

}  // namespace

Context7::Context7(std::string apiKey, lib::http::ClientPtr client, std::string base)
    : api_key_(std::move(apiKey)), client_(std::move(client)), base_(std::move(base)) {}

// Passes no base, so the constructor's default, kContext7Base, applies.
std::shared_ptr<Context7> NewContext7(std::string apiKey, const lib::http::ClientPtr& client) {
  return std::make_shared<Context7>(std::move(apiKey), client);
}

// Makes two requests in order: ResolveLibrary picks one library, then GetDocs reads it for the
// same query. A failure of the first means the second is not sent.
Result<std::vector<Hit>> Context7::Search(const Context& ctx, const std::string& query,
                                          int limit) const {
  auto matches = ResolveLibrary(ctx, query, 1);
  if (!matches) return Fail(Errorf("context7 resolve failed: %w", matches.error()));
  // Calling front() on an empty vector is undefined, so a lookup without matches has to end here.
  if (matches->empty()) return Fail(Errorf("context7: no library found for %q", query));
  // A search reads the library's docs with the budget a lookup has by default.
  auto docs = GetDocs(ctx, matches->front().id, query, static_cast<int>(ops::kDocs.tokens.def));
  if (!docs) return docs;
  // GetDocs lists code snippets before info snippets, so a small limit drops the info ones first:
  // two of each with limit 3 leaves two code hits and one info hit. Zero or less keeps them all.
  return Truncate(std::move(*docs), limit);
}

// The limit is not sent to the service: the whole answer is decoded, then cut from the end, so the
// service's own order decides which matches stay.
Result<std::vector<LibraryMatch>> Context7::ResolveLibrary(const Context& ctx,
                                                           const std::string& query,
                                                           int limit) const {
  auto req = lib::http::NewRequest(ctx, "GET",
                                   base_ + "/api/v1/search?query=" + lib::url::QueryEscape(query));
  if (!req) return Fail(req.error());
  req->header.Set("Authorization", "Bearer " + api_key_);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("context7 resolve request failed: %w", resp.error()));
  // Declared before the status checks so that the body is closed on every return below.
  lib::http::BodyCloser closer{*resp};
  if (resp->status_code == 401) return Fail(lib::base::NewError(kInvalidKey));
  if (resp->status_code != 200)
    return Fail(Errorf("context7 resolve returned status %d", resp->status_code));
  context7SearchResponse out;
  if (Error e = decodeFirst(*resp->body, out))
    return Fail(Errorf("failed to decode context7 resolve response: %w", e));
  // Without the limit > 0 test a limit of 0 would empty the list instead of meaning "no limit".
  // With eight results, limit 5 leaves five and limit 0 leaves eight.
  if (limit > 0 && static_cast<size_t>(limit) < out.results.size()) out.results.resize(limit);
  // The vector is a member of a local, which C++ does not move implicitly on return; without
  // std::move it would be copied.
  return std::move(out.results);
}

Result<std::vector<Hit>> Context7::GetDocs(const Context& ctx, const std::string& libraryID,
                                           const std::string& query, int tokens) const {
  // Both texts are escaped so that their characters cannot split the query string:
  // "/facebook/react" is sent as "%2Ffacebook%2Freact".
  std::string address =
      lib::base::Sprintf("%s/api/v2/context?libraryId=%s&query=%s&type=json&tokens=%d", base_,
                         lib::url::QueryEscape(libraryID), lib::url::QueryEscape(query), tokens);
  auto req = lib::http::NewRequest(ctx, "GET", address);
  if (!req) return Fail(req.error());
  req->header.Set("Authorization", "Bearer " + api_key_);
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("context7 docs request failed: %w", resp.error()));
  lib::http::BodyCloser closer{*resp};
  if (resp->status_code == 401) return Fail(lib::base::NewError(kInvalidKey));
  // Has to come before the general status check, because a 404 has two meanings here: a known
  // library with nothing relevant, which is an empty success, or an unknown library, which is an
  // error.
  if (resp->status_code == 404) {
    auto data = lib::http::ReadAll(*resp->body);
    if (!data) return Fail(Errorf("failed to read context7 docs response: %w", data.error()));
    context7ErrorResponse er;
    // Unmarshal returns an Error, so the negation means the body decoded. A body that is not JSON
    // therefore falls through to the not-found error.
    if (!lib::json::Unmarshal(*data, er) && er.error == "no_relevant_snippets")
      return std::vector<Hit>{};
    // ErrNotFound is wrapped with %w, so callers can match it with lib::base::Is while the message
    // reads "library "lib" not found".
    return Fail(
        Errorf("context7: library %q %w (resolve the exact ID with: quarn docs --resolve <name>)",
               libraryID, ErrNotFound));
  }
  if (resp->status_code != 200)
    return Fail(Errorf("context7 docs returned status %d", resp->status_code));
  context7DocsResponse d;
  if (Error e = decodeFirst(*resp->body, d))
    return Fail(Errorf("failed to decode context7 docs response: %w", e));
  std::vector<Hit> out;
  for (const auto& c : d.code_snippets) {
    Hit r;
    r.library = libraryID;
    r.title = c.code_title;
    // An empty list leaves the snippet empty, but the hit is still returned with its title and
    // URL.
    if (!c.code_list.empty()) r.snippet = c.code_list.front().code;
    r.url = c.code_id;
    r.source = "context7";
    out.push_back(std::move(r));
  }
  for (const auto& i : d.info_snippets) {
    Hit r;
    r.library = libraryID;
    // Info snippets carry no title of their own, so the breadcrumb fills both fields.
    r.title = i.breadcrumb;
    r.breadcrumb = i.breadcrumb;
    r.snippet = i.content;
    r.url = i.page_id;
    r.source = "context7";
    out.push_back(std::move(r));
  }
  return out;
}

// Sends a small fixed search and judges the key and the service by the status code alone. Failures
// come back as a verdict, not as an error.
health::Verdict ProbeContext7(const Context& ctx, const lib::http::ClientPtr& client,
                              std::string_view base, std::string_view apiKey) {
  // Without a key the answer is known, so no request is sent.
  if (apiKey.empty())
    return {health::StatusNoKey,
            "API key not set (get one then: quarn config set context7_api_key <key>)"};
  auto resp = health::Get(ctx, *client, std::string(base) + "/api/v1/search?query=go",
                          {{"Authorization", "Bearer " + std::string(apiKey)}});
  if (!resp) return {health::StatusUnreachable, health::ErrorDetail(resp.error())};
  int code = resp->status_code;
  health::Drain(*resp);
  if (code == 200) return {health::StatusOK, ""};
  if (code == 401)
    return {health::StatusMisconfigured,
            "API key rejected (quarn config set context7_api_key <key>)"};
  // Any other status lands here, with its number in the detail: a 403 gives "returned status 403"
  // and not the rejected-key verdict.
  return {health::StatusUnreachable, lib::base::Sprintf("returned status %d", code)};
}

}  // namespace quarn::docs
