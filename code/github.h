// The GitHub code-search backend: GitHub's REST code search with text
// matches, plus one GraphQL request for the repositories' star counts.
//
// Needs a token (environment, configuration or the `gh` tool); reads the
// qualifiers users write into the query and refuses regular expressions.
// Error texts that quote GitHub's answer pass through a redactor over the
// token. A GitHub never changes and may serve concurrent searches.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "code/code.h"
#include "httpx/redact.h"
#include "lib/base/time.h"

namespace quarn::code {

inline constexpr std::string_view kGitHubAPI = "https://api.github.com";

struct ghMatchRange {
  std::vector<int64_t> indices;
  std::string text;
};

class GitHub : public Searcher {
 public:
  // clock tells how long a rate limit has left.
  GitHub(std::string token, lib::http::ClientPtr client,
         std::string apiBase = std::string(kGitHubAPI),
         lib::base::WallClock clock = lib::base::Now);
  Result<std::vector<Hit>> Search(const Context& ctx, const Query& q) const override;

  // The `q` parameter: term, then " language:<lang>" unless the term has
  // one, then " repo:<repo>".
  static std::string buildQuery(const std::string& term, const std::string& lang,
                                const std::string& repo);

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const Query& q) const;
  Result<std::map<std::string, int64_t>> fetchStars(const Context& ctx,
                                                    const std::vector<std::string>& ids) const;

  std::string token_;
  httpx::Redactor redact_;
  lib::http::ClientPtr client_;
  std::string api_base_;
  lib::base::WallClock clock_;
};

// The overall limit of one GitHub exchange when the client has none.
inline constexpr lib::base::Duration kGitHubTimeout = std::chrono::seconds(30);

// A GitHub over a copy of client (sharing its transport; a null client
// means the default transport) whose overall time-out is kGitHubTimeout
// unless client sets one of its own.
std::shared_ptr<GitHub> NewGitHub(std::string token, const lib::http::ClientPtr& client);

// The fragment's line holding the first match, or its first non-blank line.
std::string extractMatchedLine(std::string_view fragment, const std::vector<ghMatchRange>& matches);

using TokenSource = std::function<std::pair<std::string, std::string>()>;
health::Verdict ProbeGitHub(const Context& ctx, const lib::http::ClientPtr& client,
                            std::string_view apiBase, const TokenSource& source);

}  // namespace quarn::code
