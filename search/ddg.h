// The DuckDuckGo backend: DuckDuckGo's HTML results page, no key needed.
//
// The page is parsed as HTML5 and its result blocks read by CSS selectors;
// redirect links are unwrapped to their targets. A throttled answer (202)
// is tried again, at most three requests in all. A DDG never changes and
// may serve concurrent searches.
#pragma once

#include <string>
#include <vector>

#include "search/search.h"

namespace quarn::search {

// The browser identity of every request and probe.
inline constexpr std::string_view kDDGUserAgent =
    "Mozilla/5.0 (X11; Linux x86_64; rv:128.0) Gecko/20100101 Firefox/128.0";

class DDG : public Searcher {
 public:
  explicit DDG(lib::http::ClientPtr client, std::string endpoint = {},
               Duration retryWait = std::chrono::milliseconds(500));

  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;

 private:
  Result<lib::http::Response> fetchResults(const Context& ctx, const std::string& query) const;

  lib::http::ClientPtr client_;
  std::string endpoint_;
  Duration retry_wait_;
};

std::shared_ptr<DDG> NewDDG(const lib::http::ClientPtr& client);

// The target of a result link: its `uddg` parameter when there is one.
std::string extractDDGURL(std::string_view link);

health::Verdict ProbeDDG(const Context& ctx, const lib::http::ClientPtr& client,
                         std::string_view endpoint);

}  // namespace quarn::search
