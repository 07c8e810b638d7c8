// The SearXNG backend: a SearXNG instance that the user runs or chooses, read
// through its JSON output. Per-origin headers from `http_headers` reach the
// instance, and their values are hidden in every error and probe detail.
// A result record that does not decode (a "url" that is a number, say) is
// skipped, and one warning line per search counts the skipped ones. A
// SearXNG never changes and may serve concurrent searches.
#pragma once

#include <string>
#include <vector>

#include "httpx/redact.h"
#include "lib/base/stderr.h"
#include "search/search.h"

namespace quarn::search {

class SearXNG : public Searcher {
 public:
  SearXNG(std::string baseURL, lib::http::ClientPtr client, httpx::Redactor redact,
          lib::base::TextSink warn = lib::base::StderrWrite);

  Result<std::vector<Hit>> Search(const Context& ctx, const std::string& query,
                                  int limit) const override;

 private:
  Result<std::vector<Hit>> search(const Context& ctx, const std::string& query, int limit) const;

  std::string base_url_;  // as configured: neither trimmed nor stripped of "/"
  lib::http::ClientPtr client_;
  httpx::Redactor redact_;
  lib::base::TextSink warn_;
};

std::shared_ptr<SearXNG> NewSearXNG(std::string baseURL, lib::http::ClientPtr client,
                                    httpx::Redactor redact);

health::Verdict probeSearxng(const Context& ctx, const lib::http::ClientPtr& client,
                             const std::string& address,
                             const std::vector<std::string>& headerNames);

}  // namespace quarn::search
