// The code-search registry and backend construction by name.

#include "settings/registry.h"

#include "code/rows.h"
#include "lib/base/format.h"
#include "lib/base/strings.h"

namespace quarn::code {

using lib::base::NewError;

// Callers recognize these errors with lib::base::Is, so code that adds detail should wrap them
// with %w, as Sourcegraph::Search does with ErrRepoNotFound.
const Error ErrUnknownBackend = NewError("unknown code backend");
const Error ErrInvalidRepo = NewError("repository must be owner/name");
const Error ErrRepoNotFound = NewError("repository not found");
const Error ErrRegexpUnsupported =
    NewError("regular expression search not supported by this backend");

const lib::json::Record<Hit>& JsonRecord(const Hit*) {
  namespace json = lib::json;
  static const json::Record<Hit> r("code.Result",
                                   {
                                       json::Field("repo", &Hit::repo),
                                       json::Field("path", &Hit::path),
                                       json::Field("line", &Hit::line, json::kOmitEmpty),
                                       json::Field("snippet", &Hit::snippet),
                                       json::Field("language", &Hit::language, json::kOmitEmpty),
                                       json::Field("stars", &Hit::stars, json::kOmitEmpty),
                                       json::Field("url", &Hit::url),
                                       json::Field("source", &Hit::source),
                                   });
  return r;
}

std::string BookmarkTitle(const Hit& r) {
  std::string title = r.repo;
  if (!r.path.empty()) title += " " + r.path;
  if (r.line > 0) title += ":" + std::to_string(r.line);
  return title;
}

namespace {

// The table is built on the first call, and C++ makes that initialization run once even when
// threads race. The functions below all read this one table.
const settings::Registry<Provider>& registry() {
  static const settings::Registry<Provider> rows(
      {grepappProvider(), sourcegraphProvider(), githubProvider()});
  return rows;
}

}  // namespace

Result<SearcherPtr> Provider::Build(const Config& c, const lib::http::ClientPtr& client) const {
  return settings::BuildRow(*this, c, client);
}

bool Provider::Required(const Config& c) const {
  return settings::RowRequired(*this, c, c.code_backend);
}

// True only when all three hold: the backend indexes just part of the repositories, the query
// named one, and nothing was found. The empty answer may then mean the repository is not indexed.
bool Provider::MayLackRepo(const Query& q, const std::vector<Hit>& results) const {
  return partial_index && !q.repo.empty() && results.empty();
}

// Recovers the hits that Sourcegraph::Search stores in its error when a stream breaks; another
// kind of error gives an empty list.
std::vector<Hit> PartialResults(const Error& err) {
  if (const auto* p = lib::base::As<PartialResultsError>(err)) return p->results();
  return {};
}

std::vector<Provider> Providers() {
  return registry().Rows();
}

const Provider* Lookup(std::string_view id) {
  return registry().Lookup(id);
}

std::vector<std::string> AvailableBackends() {
  return registry().IDs();
}

std::vector<std::string> Alternatives(std::string_view name) {
  std::vector<std::string> out;
  // The strings belong to a temporary list that lives until the loop ends, so they can be moved
  // out. An unknown name removes nothing.
  for (auto& id : AvailableBackends())
    if (id != name) out.push_back(std::move(id));
  return out;
}

std::vector<std::string> RegexpBackends() {
  std::vector<std::string> out;
  for (const auto& p : registry().Rows())
    if (p.regexp) out.push_back(p.id);
  return out;
}

std::vector<std::string> QualifierBackends() {
  std::vector<std::string> out;
  for (const auto& p : registry().Rows())
    if (!p.hidden && p.qualifiers) out.push_back(p.id);
  return out;
}

std::string DescriptionNames(bool cliNames) {
  std::vector<std::string> names;
  for (const auto& p : registry().Rows()) {
    if (p.hidden) continue;
    // A row without a cli_name falls back to its plain name, as the Sourcegraph row does.
    names.push_back(cliNames && !p.cli_name.empty() ? p.cli_name : p.name);
  }
  return settings::JoinNames(names);
}

Result<SearcherPtr> NewFromConfig(const Config& cfg, const std::string& name,
                                  const lib::http::ClientPtr& client) {
  return registry().Build(cfg, name, ErrUnknownBackend, client);
}

// Checks a name without needing a config or a client, and passes the same error value as
// NewFromConfig for an unknown one.
Error CheckBackend(std::string_view name) {
  return registry().Check(name, ErrUnknownBackend);
}

}  // namespace quarn::code
