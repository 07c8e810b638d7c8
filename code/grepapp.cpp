// The grepapp code-search backend.

#include "code/grepapp.h"

#include <map>
#include <optional>

#include "code/rows.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"
#include "lib/http/body.h"

namespace quarn::code {

using lib::base::Errorf;

namespace {

// The longest stream line accepted, 8,388,608 bytes. An answer arrives as JSON on one data line,
// so this also caps the size of an answer; a longer line makes parseSSE fail with a stream error.
constexpr size_t kMaxLine = 8 << 20;

struct grepBlock {
  std::string type;
  std::string text;
};
struct grepResult {
  std::vector<grepBlock> content;
  bool is_error = false;
};
struct grepError {
  int64_t code = 0;
  std::string message;
};
// Both members are optional so that parseSSE can tell an absent key from an empty value: {} leaves
// both unset and is skipped, while a result with no content is a valid answer with zero hits.
struct grepMCPResponse {
  std::optional<grepResult> result;
  std::optional<grepError> error;
};

// The pointer only selects the overload by its type and is never read. The record is a
// function-local static, built once on first use, so the returned reference stays valid.
const lib::json::Record<grepBlock>& JsonRecord(const grepBlock*) {
  namespace json = lib::json;
  static const json::Record<grepBlock> r("code.grepBlock", {json::Field("type", &grepBlock::type),
                                                            json::Field("text", &grepBlock::text)});
  return r;
}
const lib::json::Record<grepResult>& JsonRecord(const grepResult*) {
  namespace json = lib::json;
  static const json::Record<grepResult> r("code.grepResult",
                                          {json::Field("content", &grepResult::content),
                                           json::Field("isError", &grepResult::is_error)});
  return r;
}
const lib::json::Record<grepError>& JsonRecord(const grepError*) {
  namespace json = lib::json;
  static const json::Record<grepError> r(
      "code.grepError",
      {json::Field("code", &grepError::code), json::Field("message", &grepError::message)});
  return r;
}
const lib::json::Record<grepMCPResponse>& JsonRecord(const grepMCPResponse*) {
  namespace json = lib::json;
  static const json::Record<grepMCPResponse> r("code.grepMCPResponse",
                                               {json::Field("result", &grepMCPResponse::result),
                                                json::Field("error", &grepMCPResponse::error)});
  return r;
}

// Keys must be lower case, because normalizeGrepLang lowercases the typed name before the lookup.
const std::map<std::string, std::string, std::less<>>& grepLangAliases() {
  static const std::map<std::string, std::string, std::less<>> m = {
      {"go", "Go"},         {"golang", "Go"},
      {"py", "Python"},     {"python", "Python"},
      {"js", "JavaScript"}, {"javascript", "JavaScript"},
      {"ts", "TypeScript"}, {"typescript", "TypeScript"},
      {"tsx", "TSX"},       {"jsx", "JSX"},
      {"rb", "Ruby"},       {"ruby", "Ruby"},
      {"rs", "Rust"},       {"rust", "Rust"},
      {"java", "Java"},     {"kt", "Kotlin"},
      {"kotlin", "Kotlin"}, {"c", "C"},
      {"cpp", "C++"},       {"c++", "C++"},
      {"cs", "C#"},         {"csharp", "C#"},
      {"php", "PHP"},       {"swift", "Swift"},
      {"scala", "Scala"},   {"sh", "Shell"},
      {"bash", "Shell"},    {"shell", "Shell"},
      {"html", "HTML"},     {"css", "CSS"},
      {"sql", "SQL"},
  };
  return m;
}

// The comma expression calls the function for its effect, so the map is built during static
// initialization and not at the first lookup.
[[maybe_unused]] const bool kAliasesReady = (grepLangAliases(), true);

std::string label(std::string_view rest) {
  return std::string(kGrepAppLabel) + " " + std::string(rest);
}

}  // namespace

GrepApp::GrepApp(std::string endpoint, lib::http::ClientPtr client)
    : endpoint_(std::move(endpoint)), client_(std::move(client)) {}

std::shared_ptr<GrepApp> NewGrepApp(const lib::http::ClientPtr& client) {
  return std::make_shared<GrepApp>(std::string(kGrepAppEndpoint), client);
}

// A known alias gives its table name: "TS" is looked up as "ts" and becomes "TypeScript". An
// unknown name only has its first letter raised, so "haskell-98" becomes "Haskell-98".
std::vector<std::string> normalizeGrepLang(std::string_view lang) {
  if (lang.empty()) return {};
  auto it = grepLangAliases().find(lib::base::ToLower(lang));
  if (it != grepLangAliases().end()) return {it->second};
  std::string s(lang);
  // Only ASCII a to z is changed, so "4d" passes as typed. The empty check at the top makes s[0]
  // valid.
  if (s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return {s};
}

std::string grepRequestBody(const Query& q, const std::string& repo) {
  lib::json::Writer w;
  w.BeginObject();
  w.Key("jsonrpc").String("2.0");
  // A fixed id is enough, since each POST carries one call and parseSSE does not compare ids.
  w.Key("id").Int(1);
  w.Key("method").String("tools/call");
  w.Key("params").BeginObject();
  w.Key("name").String("searchGitHub");
  w.Key("arguments").BeginObject();
  w.Key("query").String(q.term);
  // Optional arguments are left out when unset, not sent as empty values. The language goes as an
  // array although there is at most one name.
  auto langs = normalizeGrepLang(q.lang);
  if (!langs.empty()) {
    w.Key("language").BeginArray();
    for (const auto& l : langs) w.String(l);
    w.EndArray();
  }
  if (q.regexp) w.Key("useRegexp").Bool(true);
  if (!repo.empty()) w.Key("repo").String(repo);
  w.EndObject();
  w.EndObject();
  w.EndObject();
  return w.Take();
}

Result<std::vector<std::string>> parseSSE(lib::http::Body& body) {
  lib::http::LineReader reader(body, kMaxLine);
  for (;;) {
    auto line = reader.Next();
    if (!line) return Fail(Errorf("%s stream error: %w", kGrepAppLabel, line.error()));
    // The stream ended without an answer. This counts as an empty success, so Search returns no
    // hits and no error.
    if (!*line) return std::vector<std::string>{};
    auto data = lib::http::EventStreamField(**line, "data");
    if (!data || data->empty()) continue;
    std::string_view rest = *data;
    grepMCPResponse answer;
    // Unmarshal returns an error, so a true value means the line did not decode; it is skipped and
    // reading goes on.
    if (lib::json::Unmarshal(rest, answer)) continue;
    // The error is tested before the result, so an answer holding both fails.
    if (answer.error) return Fail(Errorf("%s error: %s", kGrepAppLabel, answer.error->message));
    if (!answer.result) continue;
    if (answer.result->is_error) return Fail(lib::base::NewError(label("search failed")));
    std::vector<std::string> texts;
    for (const auto& b : answer.result->content)
      if (b.type == "text" && !b.text.empty()) texts.push_back(b.text);
    return texts;
  }
}

int parseSnippetLine(std::string_view header) {
  auto at = header.find("(Line ");
  if (at == std::string_view::npos) return 0;
  auto rest = header.substr(at + 6);
  auto close = rest.find(')');
  if (close == std::string_view::npos) return 0;
  auto n = lib::base::Atoi(lib::base::TrimSpace(rest.substr(0, close)));
  return n ? static_cast<int>(*n) : 0;
}

// Picks the first line that contains the term, ignoring case, or else the first non-blank line.
// The term is matched as plain text, so a regular expression that does not occur literally gets
// that fallback. With no non-blank line before the next snippet header the answer is an empty
// string and 0.
std::pair<std::string, int> extractGrepSnippet(const std::vector<std::string>& lines, int start,
                                               std::string_view term) {
  const std::string needle = lib::base::ToLower(term);
  std::optional<std::pair<std::string, int>> first;
  int number = start;
  for (const auto& raw : lines) {
    if (lib::base::HasPrefix(raw, "--- Snippet")) break;
    // The number advances before the blank check, because blank lines count too: with start 42 and
    // the lines "", "import x", "func Foo() {", the last one is 44.
    int n = number++;
    std::string line(lib::base::TrimSpace(raw));
    if (line.empty()) continue;
    if (lib::base::Contains(lib::base::ToLower(line), needle)) return {line, n};
    if (!first) first = std::pair<std::string, int>{line, n};
  }
  if (first) return *first;
  return {"", 0};
}

// A block needs a repository and a URL to be a hit; a missing path or snippet is accepted.
std::pair<bool, Hit> parseGrepBlock(std::string_view block, std::string_view term) {
  auto lines = lib::base::Split(block, "\n");
  Hit r;
  std::optional<size_t> header;
  int start = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view l = lines[i];
    if (lib::base::HasPrefix(l, "Repository:")) {
      // The offsets 11, 5 and 4 are the lengths of the labels with their colons and must change
      // with them.
      r.repo = std::string(lib::base::TrimSpace(l.substr(11)));
    } else if (lib::base::HasPrefix(l, "Path:")) {
      r.path = std::string(lib::base::TrimSpace(l.substr(5)));
    } else if (lib::base::HasPrefix(l, "URL:")) {
      r.url = std::string(lib::base::TrimSpace(l.substr(4)));
    } else if (!header && lib::base::HasPrefix(l, "--- Snippet")) {
      header = i;
      start = parseSnippetLine(l);
    }
  }
  if (r.repo.empty() || r.url.empty()) return {false, {}};
  if (header) {
    // The + 1 skips the header itself; extractGrepSnippet stops at a snippet header and would
    // otherwise find nothing.
    std::vector<std::string> after(lines.begin() + static_cast<std::ptrdiff_t>(*header) + 1,
                                   lines.end());
    auto [snippet, line] = extractGrepSnippet(after, start, term);
    r.snippet = std::move(snippet);
    r.line = line;
  }
  r.source = "grepapp";
  return {true, std::move(r)};
}

// The repository is checked first, so an invalid one fails before a request is made.
Result<std::vector<Hit>> GrepApp::Search(const Context& ctx, const Query& q) const {
  auto repo = q.NormalizedRepo();
  if (!repo) return Fail(repo.error());
  auto req = lib::http::NewRequest(ctx, "POST", endpoint_, grepRequestBody(q, *repo));
  if (!req) return Fail(req.error());
  req->header.Set("Content-Type", "application/json");
  req->header.Set("Accept", "application/json, text/event-stream");
  auto resp = client_->Do(*req);
  if (!resp) return Fail(Errorf("%s request failed: %w", kGrepAppLabel, resp.error()));
  // Closes the body on every return below, including when parseSSE stops with the stream
  // unfinished.
  lib::http::BodyCloser closer{*resp};
  if (resp->status_code != 200)
    return Fail(Errorf("%s returned status %d", kGrepAppLabel, resp->status_code));
  auto blocks = parseSSE(*resp->body);
  if (!blocks) return Fail(blocks.error());
  std::vector<Hit> out;
  for (const auto& b : *blocks) {
    // The clamp keeps a negative limit from turning into a huge size_t. Blocks rejected below do
    // not count toward the limit.
    if (out.size() >= static_cast<size_t>(std::max(q.limit, 0))) break;
    auto [hit, r] = parseGrepBlock(b, q.term);
    if (!hit) continue;
    // Keeps only the repository asked for; case is ignored, so "OWNER/Name" passes for
    // "owner/name".
    if (!repo->empty() && !lib::base::EqualFold(r.repo, *repo)) continue;
    // parseGrepBlock finds no language, so the hit repeats the one typed: "golang", not "Go".
    r.language = q.lang;
    out.push_back(std::move(r));
  }
  return out;
}

Provider grepappProvider() {
  Provider p;
  p.id = "grepapp";
  p.name = "Grep (" + std::string(kGrepAppHost) + ")";
  p.cli_name =
      "Grep (" + std::string(kGrepAppHost) + "; no token, literal/regex over 1M+ public repos)";
  p.regexp = true;
  // Read by Provider::MayLackRepo, which then treats an empty answer for a named repository as a
  // possible gap in the index.
  p.partial_index = true;
  p.usable = [](const Config&) { return true; };
  p.make = [](const Config&, const lib::http::ClientPtr& client) -> Result<SearcherPtr> {
    return NewGrepApp(client);
  };
  p.probe = [](const Context& ctx, const lib::http::ClientPtr& client, const Config&) {
    return health::ProbeMCP(ctx, *client, kGrepAppEndpoint, kGrepAppLabel);
  };
  return p;
}

}  // namespace quarn::code
